// Text helpers of the element tree: white-space collapsing with a budget,
// clipping by Unicode scalar values, CSS pixel numbers, lower-casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/unicode.hpp"

namespace an::tree {

// Nothing but Unicode white space.
bool is_blank(std::string_view s);

// Number of Unicode scalar values of valid UTF-8.
std::size_t count_scalars(std::string_view s);

// Scalar values of a line's text as if its kept spaces and line breaks were
// collapsed: the indentation of code does not make a text long.
std::size_t count_words_scalars(std::string_view s);

// Splits on Unicode white space and joins the pieces with single spaces.
// Appends to a collapsed `out`; stops once `out` holds more than `budget`
// scalar values (the rest could only matter past a clipping limit).
class Collapser {
 public:
  explicit Collapser(std::size_t budget = SIZE_MAX) : budget_(budget) {}
  void add(std::string_view text);
  bool full() const { return scalars_ > budget_; }
  std::size_t scalars() const { return scalars_; }
  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::size_t scalars_ = 0;
  std::size_t budget_;
  bool pending_space_ = false;
};

// How an element lays out the white space of its text (its computed
// `white-space`): runs collapsed to one space, line breaks kept (pre-line),
// or spaces and line breaks kept (pre, pre-wrap, break-spaces).
enum class WhiteSpace : std::uint8_t { kCollapse, kKeepBreaks, kKeepAll };

// Where a piece of text stands on the page: its box (of a text node, all
// its lines), unknown when the piece does not say.
// Space as HTML text has it in ASCII: space, tab, line feed, vertical tab,
// form feed, carriage return.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

struct TextEdge {
  double left = 0, right = 0, top = 0, bottom = 0;
  bool known = false;
};

// Whether a reader sees `next` set apart from `prev`: on one line, with a
// gap between them wider than a fifth of the text's height (a margin,
// padding, a border or a flex or grid gap); pieces that touch, as a word's
// bold half and the rest, run on.
bool set_apart(const TextEdge& prev, const TextEdge& next);

// Whether `next` starts on a line below the one `prev` ends on.
bool on_a_later_line(const TextEdge& prev, const TextEdge& next);

// A piece of text laid out as the page shows it: collapsible white space
// made single spaces, kept spaces and line breaks ("\n") as they are. A
// collapsible space at either edge is held as a flag rather than written,
// so that the piece can still meet its neighbours: "leave from " and
// "platform" read "leave from platform", "un" and "done" read "undone".
// The edges of its first and last piece on the page let a piece that
// follows on the same line tell whether the two stand apart.
struct Flow {
  std::string text;
  std::size_t scalars = 0;
  bool lead = false, trail = false;
  TextEdge first, last;
};

// Lays pieces of text out one after the other into a Flow. Stops taking
// text once it holds more than `budget` scalar values.
class FlowText {
 public:
  explicit FlowText(std::size_t budget = SIZE_MAX) : budget_(budget) {}
  // `editor_line`: the text of an editor's line, whose leading white space
  // is its indentation where it shows. An editor draws the spaces it keeps
  // in text that collapses with no-break spaces: there each one is a space
  // of the line's own, neither run together with the spaces beside it nor
  // dropped at the line's start, while ordinary spaces that start a line
  // do not show and are none of it. Elsewhere a no-break space is white
  // space like any other ("&nbsp;Browse" reads as the word "Browse"). The
  // controller's read-back of an editor's lines after `input` reads their
  // white space by the same rule: change both together.
  void add(std::string_view text, WhiteSpace ws = WhiteSpace::kCollapse, bool editor_line = false);
  // A piece with where it stands: a space goes before it when it is set
  // apart from the piece before.
  void add(std::string_view text, WhiteSpace ws, const TextEdge& at, bool editor_line = false);
  void add(const Flow& piece);
  void add_break();  // a <br>
  // The edge of a box of its own (an inline-block, a flex item) between the
  // pieces before and after: where the layout starts a new line there, the
  // two are set apart, as two boxes are however close the wrap sets them.
  // Inside one run of text a line may break with no space (after a <wbr>,
  // between two ideographs), and the words it splits stay one.
  void box_edge() { box_edge_ = true; }
  bool full() const { return f_.scalars > budget_; }
  bool empty() const { return f_.text.empty() && !f_.lead && !pending_; }
  Flow take() {
    f_.trail = pending_;
    return std::move(f_);
  }

 private:
  void space();
  void put(std::string_view s, std::size_t scalars);
  void meet(const TextEdge& first, const TextEdge& last);
  void lay(std::string_view s, WhiteSpace ws, bool editor_line);
  Flow f_;
  bool pending_ = false;
  bool started_ = false;  // a piece was added
  bool box_edge_ = false;  // a box's edge stands before the next piece
  std::size_t budget_;
};

// Whether an accessible name is an element's own words on one line, as the
// page lays them out (`own`), but for the spaces between them: the name
// runs words together that a margin or a gap sets apart on the page. A
// space the name has and the words lack (two blocks) makes them differ.
bool names_its_words(std::string_view name, std::string_view own);

// Whether each word of `laid` (a name's words as the layout sets them) lies
// inside one word of `name`: the layout split the name's words, and joined
// none that the name keeps apart.
bool only_splits_words(std::string_view laid, std::string_view name);

// A Flow as a line shows it: no white space at its end, no line break at its
// start (kept leading spaces stay: they are the indentation of code), at
// most n scalar values, a longer one ending with "…".
std::string clip_flow(const Flow& f, std::uint64_t n);

// Collapsed text of at most n scalar values; a longer one keeps n - 1 and
// ends with "…".
std::string clip_text(std::string_view text, std::uint64_t n);

// Clips text that is already collapsed.
std::string clip_collapsed(std::string text, std::size_t scalars, std::uint64_t n);

// A computed-style length: trailing "px" removed, trimmed, read as a number.
std::optional<double> try_parse_css_px(std::string_view text);
inline double parse_css_px(std::string_view text) { return try_parse_css_px(text).value_or(1.0); }

// Whether an element's computed `clip` and `clip-path` leave nothing of its
// box (w by h CSS pixels) to show: a `clip` rectangle, which cuts only a box
// positioned absolutely or fixed, or a `clip-path` shape that encloses no
// area: an inset() that closes, a circle() or ellipse() of radius 0, a
// polygon() or path() whose points lie on one line. A circle that grows
// from nothing is a common way to reveal a menu. Other shapes (an arc, an
// SVG clip path) and values it cannot read are taken to leave something.
bool clip_leaves_nothing(std::string_view clip, std::string_view clip_path, bool absolutely_positioned, double w,
                         double h);

bool is_inline_tag(std::string_view lower_tag);

// Whether a control of this role takes a press anywhere in its box as its
// own (a button, a link, a menu item, an option), unlike a list, a group or
// a field that tells its parts apart.
bool takes_press_as_one(std::string_view role);

}  // namespace an::tree
