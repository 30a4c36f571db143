// Which element draws a control the page keeps out of sight: the rule on its
// own, with the facts around the control given by each case.
#include <gtest/gtest.h>

#include "tree/drawn_control.hpp"

namespace an::tree {
namespace {

struct Around final : ControlSurroundings {
  std::optional<DrawingElement> label_, ancestor_;
  bool painted_ = false;
  std::optional<DrawingElement> label() override { return label_; }
  std::optional<DrawingElement> shown_ancestor() override { return ancestor_; }
  bool painted_at_place() override { return painted_; }
};

constexpr std::int64_t kLabel = 7, kEditor = 3;
const DrawingElement kShownLabel{kLabel, {0, 0, 300, 20}, false};
const DrawingElement kLabelWithTwoFields{kLabel, {0, 0, 300, 20}, true};
const DrawingElement kEditorBox{kEditor, {0, 0, 500, 120}, false};
const DrawingElement kFormWithAField{kEditor, {0, 0, 442, 63}, true};

struct Case {
  const char* trace;
  HiddenControl control;
  std::optional<DrawingElement> label, ancestor;
  bool painted;
  Drawing want;
};

HiddenControl hidden(ControlSight sight, bool tab = true, Box place = {10, 10, 0, 0}) {
  HiddenControl c;
  c.sight = sight;
  c.drawable_kind = true;
  c.in_tab_order = tab;
  c.place = place;
  return c;
}

TEST(DrawnControl, AHiddenControlIsListedWhereSomethingIsDrawnForItAndNowhereElse) {
  using enum ControlSight;
  HiddenControl button = hidden(kNoSize);
  button.drawable_kind = false;
  HiddenControl invisible = hidden(kTransparent);
  invisible.hidden = true;
  const Drawing own{true}, none{}, on_label{true, kLabel, true, kShownLabel.shown},
      on_editor{true, kEditor, false, kEditorBox.shown};
  const Case cases[] = {
      {"a transparent box over a drawn square", hidden(kTransparent), {}, {}, true, own},
      {"a transparent box under its label's drawing", hidden(kTransparent), kShownLabel, {}, true, own},
      {"a bot trap with its label shown elsewhere and nothing painted at its place", hidden(kTransparent, false),
       kShownLabel, {}, false, none},
      {"a transparent field in the tab order over nothing painted", hidden(kTransparent), {}, {}, false, none},
      {"a bot trap out of the tab order with no label shown", hidden(kTransparent, false), {}, {}, true, none},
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
    const Drawing got = drawn_place(c.control, around);
    EXPECT_EQ(got.listed, c.want.listed);
    EXPECT_EQ(got.by, c.want.by);
    EXPECT_EQ(got.by_label, c.want.by_label);
    EXPECT_EQ(got.box.w, c.want.box.w);
  }
}

}  // namespace
}  // namespace an::tree
