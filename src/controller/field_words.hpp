// What the input tool asks the page about the element it was given, and how
// the answers are worded for the model. The page is asked through functions
// run on the element itself (so a same-process frame or a shadow tree needs
// no path to it); everything here is text in, text or JSON out, and sends
// nothing.
//
// Why it asks at all: the focus click alone proves nothing. A drop-down
// ignores inserted text, which then lands in whatever field had the focus
// before; a checkbox or button takes none; a click that a covering element
// swallows leaves the focus elsewhere. The input tool only types when the
// focus is on the element, inside it, or on the control its label names,
// and that focused element takes text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/page_hooks.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::controller {

// The element the model named, as the last scan found it: its backend node
// id, and for a frame in a renderer of its own that frame's session and the
// corner of its content box (CSS pixels of the tab's viewport).
struct NodeRef {
  std::int64_t backend = -1;
  std::optional<std::string> session;
  double origin_x = 0, origin_y = 0;
  // The control's own node when the element is one that draws a hidden
  // control (its label, the editor a hidden field feeds), in the same
  // document; -1 when the element is the control itself.
  std::int64_t control = -1;
};

// The node of mapping entry n, when the scan recorded one.
std::optional<NodeRef> element_node(const Json& mapping, std::int64_t n);

// Another numbered element that may lie inside the one pressed: its number,
// mention and node, and whether it draws a control of its own (a label that
// draws a hidden check box takes a press for that box).
struct InnerElement {
  std::int64_t n = 0;
  std::string mention;
  std::int64_t backend = -1;
  bool draws = false;
};

// The elements of the last scan, besides n and its text lines, whose boxes
// meet n's and whose nodes the scan read in n's renderer: at most this many,
// in number order.
inline constexpr std::size_t kInnerLimit = 50;
std::vector<InnerElement> inner_elements(const Json& mapping, std::int64_t n);

// Run on the element with "before" (prior to any click) or "after" (after
// the focus click), and the field it draws when it draws one (a label, an
// editor), which alone then counts as reached. The focus is followed into
// shadow trees and into the documents of frames. Answers {"gone": true},
// {"select": true} (before only: a drop-down, or a label naming one),
// {"refuse": what} ("a checkbox", "a read-only field", ...), {"ok": true},
// with "region": true when the focused field is an editable region. After
// the click, an answer that holds "elsewhere" (alone, or beside the refusal
// to give if it stays so) says the focus is not in the element yet.
extern const std::string_view kFieldCheckFunction;

// Run on a drop-down (or a label naming one) with the wanted text: chooses
// the first option whose text is the value exactly, else trimmed and
// without regard to case, else whose value attribute is it; a multiple
// drop-down ends with that one option chosen. Fires input and change when
// the choice changed. Answers {"chosen": text}, {"options": [texts]},
// {"refuse": what} or {"gone": true}.
extern const std::string_view kChooseOptionFunction;

// What a field check answered: whether typing may go on (into a text
// control, or into an editable region), or the failure.
enum class FieldVerdict { Type, Region, Select };
Result<FieldVerdict> read_field_check(const Json& answer, std::string_view mention);

// The chosen option as an answer writes it (its text quoted, or its
// length where the drop-down is masked), or the failure listing the
// options.
Result<std::string> read_choice(const Json& answer, std::string_view mention, std::string_view wanted);

std::string gone_text(std::string_view mention);
// Page text quoted in an answer: clipped to `limit` code points, then
// written as the tree writes page text inside quotes, so that nothing the
// page wrote reads as the answer's own words or closes the quote early.
std::string quoted_page_text(std::string_view text, std::size_t limit = std::string_view::npos);
std::string choice_message(std::string_view option, std::string_view mention, bool enter);
// The options shown in a no-match failure: at most this many, each clipped.
inline constexpr std::size_t kListedOptions = 25;
inline constexpr std::size_t kOptionTextLimit = 40;
std::string no_option_text(std::string_view mention, std::string_view wanted, const std::vector<std::string>& options,
                           bool masked = false);

// Run on the element with the control it draws, if any, the numbers of the
// inner elements passed ([{"n": 7, "draws": false}, ...]) and their nodes:
// what its clipping ancestors leave visible of it, by the scanner's rules,
// as the shares of its bounding box they cut from each side, and where in
// that part a press lands on the element itself (on it, inside it or on a
// label of it), as shares of its bounding box: the centre of the part, else
// the point nearest the centre that nothing else covers. A point on another
// numbered control inside it does not count (for a drawn control, or a
// check box, radio or switch, on any control inside it), and a toggle is
// pressed first on the part drawn as the control (a box inside it, or in
// its shadow tree, with no words). Answers {"cut": [left, top, right,
// bottom], "at": [x, y]} ("at" is missing where the page cannot tell: a part
// outside the frame's viewport), {"covered": what} when something else lies
// over every point tried, {"inside": n} when numbered control n inside it
// does, {"hidden": true} when the ancestors hide all of it, or {"gone":
// true}.
extern const std::string_view kVisiblePartFunction;

// Run on the element with another node: true when both are of one document
// (a call on the element can take that node).
extern const std::string_view kSameDocumentFunction;

// Run on a check box, radio or switch, or a label naming one: {"kind":
// "checkbox" | "radio" | "switch", "state": "checked" | "unchecked" | "on" |
// "off" | "mixed"}, {} for any other element, {"gone": true} once it left
// the page.
extern const std::string_view kToggleStateFunction;

// Run on the element with the text, the way it is read ("value": a native
// field's value; "drawn": the editor that draws `field`; "region": an
// editable region) and that field, first without `before`: answers what it
// holds then ({"old": text}, and for a drawn field {"shown": mark} of its
// drawing). Run again after the text went in with that first answer as
// `before`: {"ok": true} when the field reads as the text, else {"missing":
// why, "holds": what it holds} with why one of "joined", "joined order",
// "order", "empty" (extra empty lines), "blank" (empty lines left out, in
// an editable region), "changed" (the same words with lines, brackets or
// indentation of the page's), "indent" (the lines as typed but for the
// white space they start with, as it shows), "cut" (with "length", in
// characters), "old"
// (the old text kept beside it) or "none"; an editable region whose lines
// stand as the browser made them for the text answers {"ok": true, "made":
// true}, as the page may keep a model of its own; a masked field answers
// "masked": its length in characters in place of "holds". {"gone": true}
// when the field or the element left.
extern const std::string_view kTypedTextFunction;

// Run on the element after its typing is judged, whatever the answer: ends
// and removes what kTypedTextFunction keeps on the page between its first
// reading and its verdict (the watch on what the page adds, its timer).
// Answers {}.
extern const std::string_view kTypingEndFunction;

// Run on the element with the text and the field it draws, if any: gives
// the focused field inside it the text as a paste event the page may
// handle. {"handled": bool}, or {} when the focus is not in the element.
extern const std::string_view kPasteTextFunction;

// Run on the element after the focus click: selects a focused native text
// field's whole text by its own selection ({"selected": true}), or answers
// {} when the focus is on anything else.
extern const std::string_view kSelectTextFunction;

// A toggle's kind and state as kToggleStateFunction names them.
struct Toggle {
  std::string kind, state;
};
std::optional<Toggle> read_toggle(const Json& answer);
// A press is meant to change a toggle, except a radio button already chosen.
bool press_changes(const Toggle& before);
// `done` is the success wording of the press ("clicked [3] (Accept)").
std::string unchanged_text(std::string_view done, const Toggle& now);
// The failure of a text that did not go in as typed, saying how the field
// differs (a typed-text answer's "missing") and quoting what it holds, at
// most this many characters.
inline constexpr std::size_t kHeldTextLimit = 200;
std::string untaken_text(std::string_view mention, const Json& answer);

// Shares of a box's width (left, right) and height (top, bottom) cut away,
// and the point to press as shares of the box from its top left corner.
struct BoxCut {
  double left = 0, top = 0, right = 0, bottom = 0;
  std::optional<std::array<double, 2>> press;
};

// The cut a visible-part answer names; the "no longer shown" failure when
// the element is gone or hidden entirely, the covered failure naming what
// covers it (by its mention among `inner` when it is a numbered control
// inside the element). An answer that cannot be read cuts nothing and names
// no point.
Result<BoxCut> read_visible_part(const Json& answer, std::string_view mention,
                                 const std::vector<InnerElement>& inner = {});

// What covers an element, as the page names it, is clipped to this many
// characters in the failure text, its tag name to this many.
inline constexpr std::size_t kCoverTextLimit = 120;
inline constexpr std::size_t kCoverTagLimit = 40;
// The words for what covers an element from the page's answer ({"tag",
// "id" or "class", "said"}, or "masked": the length of words the page
// draws masked, never quoted).
std::string cover_words(const Json& cover);
std::string covered_text(std::string_view mention, std::string_view cover);
std::string covered_inside_text(std::string_view mention, std::string_view inner);

// Where to press an element, in CSS pixels of the tab's viewport.
struct PressTarget {
  browser::Rect box;  // the part of it in view
  double x = 0, y = 0;
};

// The place to press from quads of 8 numbers (x, y of four corners) relative
// to the node's frame: the largest quad's bounding box moved by the frame's
// corner, cut by `cut` (shares of the bounding box of all the quads) and to
// the viewport (CSS pixels), pressed at the cut's point when it lies in that
// box, else at the box's centre; none when there is no quad or nothing of it
// is left.
std::optional<PressTarget> box_from_quads(const Json& quads, const NodeRef& node, const BoxCut& cut, double view_w,
                                          double view_h);

}  // namespace an::controller
