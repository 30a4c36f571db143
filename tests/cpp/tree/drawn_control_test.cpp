// Which element draws a control the page keeps out of sight: the rule on its
// own, with the facts around the control given by each case.
#include <gtest/gtest.h>

#include "tree/drawn_control.hpp"

#include "page_trees.hpp"

namespace an::tree {
namespace {

// Answers drawn_place's three questions from fields each case sets: the control's label, its shown
// ancestor, and whether anything is painted at its place.
struct Around final : ControlSurroundings {
  std::optional<DrawingElement> label_, ancestor_;
  bool painted_ = false;
  std::optional<DrawingElement> label() override { return label_; }
  std::optional<DrawingElement> shown_ancestor() override { return ancestor_; }
  bool painted_at_place() override { return painted_; }
};

// The ids a Drawing's `by` must carry when the label or the ancestor draws the control.
constexpr std::int64_t kLabel = 7, kEditor = 3;
const DrawingElement kShownLabel{kLabel, {0, 0, 300, 20}, false};
// The same label with the third flag set; the case using it expects nothing listed where
// kShownLabel gives on_label.
const DrawingElement kLabelWithTwoFields{kLabel, {0, 0, 300, 20}, true};
const DrawingElement kEditorBox{kEditor, {0, 0, 500, 120}, false};
// It shares kEditor's id with kEditorBox, and only its flag and box differ. That flag alone turns
// "an editor's text field of no size" from on_editor into none.
const DrawingElement kFormWithAField{kEditor, {0, 0, 442, 63}, true};

struct Case {
  const char* trace;
  HiddenControl control;
  std::optional<DrawingElement> label, ancestor;
  bool painted;
  Drawing want;
};

// A drawable control, in the tab order unless told otherwise, at a point inside both test boxes.
// The case placed at x 900 lies past the editor's 500 width and gets none.
HiddenControl hidden(ControlSight sight, bool tab = true, Box place = {10, 10, 0, 0}) {
  HiddenControl c;
  c.sight = sight;
  c.drawable_kind = true;
  c.in_tab_order = tab;
  c.place = place;
  return c;
}

// Traced from the table: a transparent control is listed on its own box only where something is
// painted at its place, label or not. One of no size goes to a shown label whose flag is clear, in
// or out of the tab order. Without such a label, it goes to a shown ancestor with a clear flag
// that holds its place, and only while in the tab order. A control that is not rendered goes only
// to its label. Out of sight, hidden, or of a kind that is not drawable, it is never listed.
TEST(DrawnControl, AHiddenControlIsListedWhereSomethingIsDrawnForItAndNowhereElse) {
  using enum ControlSight;
  HiddenControl button = hidden(kNoSize);
  button.drawable_kind = false;
  HiddenControl invisible = hidden(kTransparent);
  invisible.hidden = true;
  // own lists the control on its own box with no `by`; none leaves it out. on_label and on_editor
  // copy the drawing element's id and shown box, and only on_label is marked as a label.
  const Drawing own{true}, none{}, on_label{true, kLabel, true, kShownLabel.shown},
      on_editor{true, kEditor, false, kEditorBox.shown};
  const Case cases[] = {
      {"a transparent box over a drawn square", hidden(kTransparent), {}, {}, true, own},
      {"a transparent box under its label's drawing", hidden(kTransparent), kShownLabel, {}, true, own},
      {"a bot trap with its label shown elsewhere and nothing painted at its place", hidden(kTransparent, false),
       kShownLabel, {}, false, none},
      {"a transparent field in the tab order over nothing painted", hidden(kTransparent), {}, {}, false, none},
      {"a transparent box out of the tab order over what a wrapper draws for it", hidden(kTransparent, false), {},
       {}, true, own},
      {"a bot trap out of the tab order with no label shown and nothing painted at its place",
       hidden(kTransparent, false), {}, {}, false, none},
      {"a switch of no size drawn by its label", hidden(kNoSize), kShownLabel, kEditorBox, false, on_label},
      {"a box of no size in a label that holds a link", hidden(kNoSize, false), kShownLabel, {}, false, on_label},
      {"a field of no size in a label with another field", hidden(kNoSize), kLabelWithTwoFields, kFormWithAField,
       false, none},
      {"an editor's text field of no size", hidden(kNoSize), {}, kEditorBox, false, on_editor},
      {"a field of no size beside a labelled field in a form", hidden(kNoSize), {}, kFormWithAField, false, none},
      {"a field of no size the page moved away from the editor", hidden(kNoSize, true, {900, 10, 0, 0}), {},
       kEditorBox, false, none},
      {"a field of no size with nothing shown around it", hidden(kNoSize), {}, {}, false, none},
      {"a field of no size out of the tab order, no label", hidden(kNoSize, false), {}, kEditorBox, false, none},
      {"a check box not rendered, drawn by its label", hidden(kNotRendered, false), kShownLabel, {}, false,
       on_label},
      {"a check box not rendered, with no label shown", hidden(kNotRendered), {}, kEditorBox, true, none},
      {"a field of a usable size in a closed section", hidden(kOutOfSight), kShownLabel, kEditorBox, true, none},
      {"a hidden field", invisible, kShownLabel, {}, true, none},
      {"a button", button, kShownLabel, kEditorBox, true, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    Around around;
    around.label_ = c.label;
    around.ancestor_ = c.ancestor;
    around.painted_ = c.painted;
    // Only four parts are compared, and the box only by width, which is enough to tell the label's
    // 300 from the editor's 500.
    const Drawing got = drawn_place(c.control, around);
    EXPECT_EQ(got.listed, c.want.listed);
    EXPECT_EQ(got.by, c.want.by);
    EXPECT_EQ(got.by_label, c.want.by_label);
    EXPECT_EQ(got.box.w, c.want.box.w);
  }
}

}  // namespace
}  // namespace an::tree

namespace an::tree {
namespace {

using testing::AxNode;
using testing::PageCase;
using testing::SnapBuilder;

// Accessibility properties marking a node focusable, with an "editable" token when one is given;
// check boxes pass none and show no editable in their lines.
Json focusable_field(const char* editable = nullptr) {
  Json p = Json::array({{{"name", "focusable"}, {"value", {{"type", "booleanOrUndefined"}, {"value", true}}}}});
  if (editable) p.push_back({{"name", "editable"}, {"value", {{"type", "token"}, {"value", editable}}}});
  return p;
}

// An editor's text field, cut to a point by a wrapper at the editor's top
// left corner, as code editors hide theirs.
void editor_keys(SnapBuilder& b, int editor, std::vector<AxNode>& ax) {
  // The wrapper is 3 by 0 at the editor's top left and hides overflow; being positioned, it
  // contains the absolute 1000-wide textarea, so it cuts that textarea to nothing.
  int wrap = b.el(editor, "div", {4, 4, 3, 0});
  b.node(wrap).styles = {{kOverflowX, "hidden"}, {kOverflowY, "hidden"}, {kPosition, "relative"}};
  int keys = b.el(wrap, "textarea", {4, 4, 1000, 16});
  b.node(keys).styles = {{kPosition, "absolute"}};
  // An empty input means the editor's value in the expected lines has to come from its drawn
  // lines.
  b.node(keys).input = "";
  ax.push_back({100 + keys, "textbox", "", focusable_field("plaintext")});
}

// One line of an editor's text at height y, as pre-formatted text.
void code_line(SnapBuilder& b, int parent, double x, double y, const char* text) {
  // Both the pre and its text keep white-space pre, so leading spaces like those of "  FROM t"
  // survive into the value.
  int pre = b.el(parent, "pre", {x, y, 400, 16});
  b.node(pre).styles = {{kWhiteSpace, "pre"}};
  b.node(b.text(pre, text, {x, y, 80, 16})).styles = {{kWhiteSpace, "pre"}};
}

// The walk's side of the rule: what the snapshot says of a hidden control
// and of what is around it, on small pages.
TEST(DrawnControl, TheWalkListsAHiddenControlOnlyWhereItIsDrawn) {
  // Each case builds a small snapshot and the accessibility nodes that go with it, then gives the
  // tree lines it must produce; every node here is paired by 100 plus the index b.el returned.
  const PageCase cases[] = {
      {"an editor's text field of a size, cut to a point by its wrapper, is the editor's field",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int ed = b.el(body, "div", {0, 0, 500, 120});
         editor_keys(b, ed, ax);
         int lines = b.el(ed, "div", {4, 20, 400, 32});
         // Two lines, 16 apart; the value joins them with a line break and keeps the second line's
         // two spaces.
         for (int k = 0; k < 2; ++k) code_line(b, lines, 4, 20.0 + 16 * k, k ? "  FROM t" : "SELECT 1");
       },
       {R"(  [2] <textarea role="textbox" value="SELECT 1\n  FROM t" editable />)"}},
      {"an editor's scroll area that listens for presses, holding nothing but its lines, is its drawing",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int ed = b.el(body, "div", {0, 0, 500, 300});
         editor_keys(b, ed, ax);
         int scroll = b.el(ed, "div", {0, 0, 550, 350});
         // A scroll area larger than the editor itself, listening for presses and painted, holding
         // only the lines.
         b.node(scroll).clickable = true;
         b.node(scroll).paint = 2;
         code_line(b, scroll, 4, 4, "SELECT 1");
       },
       {R"(  [2] <textarea role="textbox" value="SELECT 1" editable />)"}},
      {"an editor's text is its lines, empty ones too, not the line numbers it hides from assistive technology",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int ed = b.el(body, "div", {0, 0, 500, 120});
         editor_keys(b, ed, ax);
         // The middle line holds only a zero-width space and comes out as an empty line between
         // the other two.
         const char* lines[] = {"select title", "\u200b", "from books"};
         for (int k = 0; k < 3; ++k) {
           const double y = 4.0 + 16 * k;
           int line = b.el(ed, "div", {0, y, 500, 16});
           int gutter = b.el(line, "div", {0, y, 20, 16});
           // The gutter is hidden from assistive technology, and its numbers stay out of the
           // value.
           b.node(gutter).attrs = {{"aria-hidden", "true"}};
           b.text(gutter, std::to_string(k + 1), {4, y, 8, 16});
           code_line(b, line, 30, y, lines[k]);
         }
       },
       {R"(  [2] <textarea role="textbox" value="select title\n\nfrom books" editable />)"}},
      {"nor the line numbers that show the arrow beside lines that show the text cursor, hidden or not",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int ed = b.el(body, "div", {0, 0, 500, 120});
         editor_keys(b, ed, ax);
         for (int k = 0; k < 2; ++k) {
           const double y = 4.0 + 16 * k;
           int line = b.el(ed, "div", {0, y, 500, 16});
           b.node(line).styles = {{kCursor, "text"}};
           int gutter = b.el(line, "div", {0, y, 20, 16});
           // Here the gutter is not hidden; it shows the arrow and is placed apart, inside lines
           // that show the text cursor, and its numbers still stay out.
           b.node(gutter).styles = {{kCursor, "default"}, {kPosition, "absolute"}};
           b.text(gutter, std::to_string(k + 1), {4, y, 8, 16});
           code_line(b, line, 30, y, k ? "from books" : "select id");
         }
       },
       {R"(  [2] <textarea role="textbox" value="select id\nfrom books" editable />)"}},
      {"an editor's own lines that show the arrow are its text, in the flow or placed apart, digits alone too",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int ed = b.el(body, "div", {0, 0, 500, 120});
         // The editor shows the text cursor while its lines show the arrow; both lines, in the
         // flow and placed apart, and the lone "42" are kept as text.
         b.node(ed).styles = {{kCursor, "text"}};
         editor_keys(b, ed, ax);
         int lines = b.el(ed, "div", {4, 20, 400, 48});
         b.node(lines).styles = {{kCursor, "default"}};
         code_line(b, lines, 4, 20, "select id");
         int placed = b.el(lines, "div", {4, 36, 400, 16});
         b.node(placed).styles = {{kCursor, "default"}, {kPosition, "absolute"}};
         code_line(b, placed, 4, 36, "from books");
         int digits = b.el(lines, "div", {4, 52, 400, 16});
         b.node(digits).styles = {{kCursor, "text"}};
         int number = b.el(digits, "div", {4, 52, 400, 16});
         b.node(number).styles = {{kCursor, "default"}};
         code_line(b, number, 4, 52, "42");
       },
       {R"(  [2] <textarea role="textbox" value="select id\nfrom books\n42" editable />)"}},
      {"an editor that hides its lines from assistive technology, its field speaking for them, keeps them as its "
       "text, without its line numbers",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int ed = b.el(body, "div", {0, 0, 500, 120});
         int margin = b.el(ed, "div", {0, 0, 60, 120});
         // The margin of numbers and the lines are both hidden from assistive technology; the
         // lines stay in the value, and the numbers do not.
         b.node(margin).attrs = {{"aria-hidden", "true"}};
         b.node(margin).styles = {{kPosition, "absolute"}};
         for (int k = 0; k < 2; ++k) {
           int number = b.el(margin, "div", {0, 16.0 * k, 40, 16});
           b.node(number).styles = {{kCursor, "default"}, {kPosition, "absolute"}};
           b.text(number, std::to_string(k + 1), {30, 16.0 * k, 8, 16});
         }
         int lines = b.el(ed, "div", {60, 0, 440, 120});
         b.node(lines).attrs = {{"aria-hidden", "true"}};
         b.node(lines).styles = {{kCursor, "text"}, {kPosition, "absolute"}};
         for (int k = 0; k < 2; ++k) {
           int line = b.el(lines, "div", {60, 16.0 * k, 440, 16});
           b.node(line).styles = {{kCursor, "text"}, {kPosition, "absolute"}};
           b.text(line, k ? "from books" : "select title", {60, 16.0 * k, 90, 16});
         }
         // A 1 by 1 textarea whose input already holds the two lines.
         int keys = b.el(ed, "textarea", {60, 0, 1, 1});
         b.node(keys).styles = {{kPosition, "absolute"}, {kCursor, "text"}};
         b.node(keys).input = "select title\nfrom books";
         ax.push_back({100 + keys, "textbox", "", focusable_field("plaintext")});
       },
       {R"(  [2] <textarea role="textbox" value="select title\nfrom books" editable />)"}},
      {"an editor that shows the arrow all over keeps its lines",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int ed = b.el(body, "div", {0, 0, 500, 120});
         // The arrow shows over the whole editor, and its line still makes up the value.
         b.node(ed).styles = {{kCursor, "default"}};
         editor_keys(b, ed, ax);
         int lines = b.el(ed, "div", {4, 20, 400, 32});
         b.node(lines).styles = {{kCursor, "default"}};
         code_line(b, lines, 4, 20, "SELECT 1");
       },
       {R"(  [2] <textarea role="textbox" value="SELECT 1" editable />)"}},
      {"a transparent text area the size of a point is the field of the box that focuses it, after its view",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int box = b.el(body, "div", {0, 0, 402, 62});
         b.node(box).clickable = true;
         // A bordered box that listens for presses; its transparent 7 by 7 textarea becomes the
         // listed field, with the accessible name "Message" as its text.
         b.node(box).styles = {{kBorderLeft, "1px"}, {kBorderTop, "1px"}, {kPosition, "relative"}};
         b.text(b.el(box, "div", {1, 1, 400, 18}), "hello there", {1, 1, 80, 18});
         int keys = b.el(box, "textarea", {1, 1, 7, 7});
         b.node(keys).styles = {{kOpacity, "0"}, {kPosition, "absolute"}};
         b.node(keys).input = "hello there";
         ax.push_back({100 + keys, "textbox", "Message", focusable_field("plaintext")});
       },
       {R"(  [2] <textarea role="textbox" value="hello there" editable>Message</textarea>)"}},
      {"an editable region in a box, empty, is listed, and the box stands for no field of no size beside it",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int box = b.el(body, "div", {0, 0, 402, 82});
         b.node(box).styles = {{kBorderLeft, "1px"}, {kBorderTop, "1px"}, {kPosition, "relative"}};
         int region = b.el(box, "div", {1, 1, 400, 60});
         b.node(region).attrs = {{"contenteditable", "true"}};
         b.node(region).clickable = true;
         int keys = b.el(box, "textarea", {1, 1, 0, 0});
         b.node(keys).styles = {{kPosition, "absolute"}};
         b.node(keys).input = "";
         // The editable region is listed as an editable generic; the zero-size textarea beside it
         // gets no line of its own.
         ax.push_back({100 + region, "generic", "", focusable_field("richtext")});
         ax.push_back({100 + keys, "textbox", "", focusable_field("plaintext")});
       },
       {R"(  [2] <div role="generic" editable />)"}},
      {"a field of a size in a closed section stays out",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int box = b.el(body, "div", {0, 0, 800, 40});
         // A section 0 high that hides overflow closes over the 200 by 20 input; the text outside
         // the section stays listed.
         int closed = b.el(box, "div", {0, 0, 800, 0});
         b.node(closed).styles = {{kOverflowX, "hidden"}, {kOverflowY, "hidden"}};
         int field = b.el(closed, "input", {0, 0, 200, 20});
         b.text(box, "Closed section", {0, 0, 120, 20});
         ax.push_back({100 + field, "textbox", "Note", focusable_field("plaintext")});
       },
       {"  [2] <text>Closed section</text>"}},
      {"two check boxes of no size in one box: neither stands for the box",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int box = b.el(body, "div", {0, 0, 300, 40});
         b.text(box, "Options", {10, 10, 60, 20});
         for (int k = 0; k < 2; ++k) {
           // Two check boxes of no size in one box; the box stands for neither, so only its text
           // is left, with no number.
           int c = b.el(box, "input", {80.0 + 10 * k, 20, 0, 0});
           b.node(c).attrs = {{"type", "checkbox"}};
           ax.push_back({100 + c, "checkbox", "", focusable_field()});
         }
       },
       {"  Options"}},
      {"a transparent field with its label elsewhere and nothing painted at its place stays out",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int p = b.el(body, "p", {0, 16, 800, 18});
         int label = b.el(p, "label", {0, 16, 60, 18});
         b.node(label).attrs = {{"for", "hp"}};
         b.text(label, "Website", {0, 16, 60, 18});
         int hp = b.el(body, "input", {500, 260, 150, 20});
         // Out of the tab order, transparent and placed at 500,260, away from its label and over
         // nothing painted, so only the label's text remains.
         b.node(hp).attrs = {{"id", "hp"}, {"tabindex", "-1"}};
         b.node(hp).styles = {{kOpacity, "0"}, {kPosition, "absolute"}};
         ax.push_back({100 + hp, "textbox", "Website", focusable_field("plaintext")});
       },
       {"  Website"}},
      {"a transparent box over a bordered square beside it is listed on its box",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int box = b.el(body, "input", {0, 0, 16, 16});
         b.node(box).attrs = {{"type", "checkbox"}};
         b.node(box).styles = {{kOpacity, "0"}, {kPosition, "absolute"}};
         // A bordered span at the check box's own place is something painted there, so the check
         // box is listed on its box.
         int square = b.el(body, "span", {0, 0, 16, 16});
         b.node(square).styles = {{kBorderLeft, "1px"}, {kBorderTop, "1px"}};
         ax.push_back({100 + box, "checkbox", "Watch", focusable_field()});
       },
       {R"(  [2] <input type="checkbox" role="checkbox">Watch</input>)"}},
      {"a check box the page does not render is its label's line, with its state",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         // Added with no box, this check box is not rendered; its clickable label draws it, and
         // the line carries the checked state and the label's text.
         testing::Node box;
         box.parent = body;
         box.name = "input";
         box.attrs = {{"type", "checkbox"}, {"id", "persist"}};
         box.checked = true;
         b.add(box);
         int label = b.el(body, "label", {0, 0, 300, 20});
         b.node(label).attrs = {{"for", "persist"}};
         b.node(label).clickable = true;
         b.text(label, "Keep me logged in this browser", {22, 0, 260, 20});
         ax.push_back({100 + label, "LabelText", "Keep me logged in this browser", Json::array()});
       },
       {R"(  [2] <input type="checkbox" role="checkbox" checked>Keep me logged in this browser</input>)"}},
      {"a radio button a clip leaves nothing of is the line of its label drawn as a button",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int radio = b.el(body, "input", {0, 0, 13, 13});
         b.node(radio).attrs = {{"type", "radio"}, {"id", "s1"}};
         // An absolute box cut by a zero rect is one a clip leaves nothing of, so the radio's line
         // is drawn by its label and keeps checked.
         b.node(radio).styles = {
             {kPosition, "absolute"}, {kClip, "rect(0px, 0px, 0px, 0px)"}, {kPointerEvents, "none"}};
         b.node(radio).checked = true;
         int label = b.el(body, "label", {0, 0, 80, 38});
         b.node(label).attrs = {{"for", "s1"}};
         b.node(label).clickable = true;
         b.text(label, "Small", {20, 8, 40, 22});
         ax.push_back({100 + radio, "radio", "Small", focusable_field()});
         ax.push_back({100 + label, "LabelText", "Small", Json::array()});
       },
       {R"(  [2] <input type="radio" role="radio" checked>Small</input>)"}},
      {"a field in a panel that clip-path closes stays out, and so does the panel's text",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         b.text(body, "Choose a city", {0, 0, 120, 20});
         int panel = b.el(body, "div", {0, 30, 200, 150});
         // inset(100%) closes the whole panel, so both the field and "Hanoi" stay out and only the
         // heading is listed.
         b.node(panel).styles = {{kClipPath, "inset(100%)"}};
         int field = b.el(panel, "input", {0, 30, 180, 20});
         b.text(panel, "Hanoi", {0, 60, 60, 20});
         ax.push_back({100 + field, "textbox", "", focusable_field("plaintext")});
       },
       {"  [2] <text>Choose a city</text>"}},
      {"a transparent box out of the tab order over its wrapper's drawing is listed on its box",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int wrap = b.el(body, "span", {0, 0, 16, 16});
         b.node(wrap).styles = {{kPosition, "relative"}};
         int box = b.el(wrap, "input", {0, 0, 16, 16});
         b.node(box).attrs = {{"type", "checkbox"}, {"tabindex", "-1"}};
         b.node(box).styles = {{kOpacity, "0"}, {kPosition, "absolute"}};
         // The pseudo-element draws a bordered square at the check box's place inside the
         // positioned wrapper, which lists the check box though it is out of the tab order.
         int drawn = b.el(wrap, "::after", {0, 0, 16, 16});
         b.node(drawn).styles = {{kBorderLeft, "1px"}, {kBorderTop, "1px"}, {kPosition, "absolute"}};
         ax.push_back({100 + box, "checkbox", "Select row", focusable_field()});
       },
       {R"(  [2] <input type="checkbox" role="checkbox">Select row</input>)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    // trees_of gives the lines the walk produced and the lines the case expects, compared as a
    // whole.
    const auto t = testing::trees_of(c);
    EXPECT_EQ(t.got, t.want);
  }
}

}  // namespace
}  // namespace an::tree
