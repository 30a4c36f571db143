#include "tree/drawn_control.hpp"

namespace an::tree {

namespace {

bool holds_point(const Box& b, double x, double y) { return b.x <= x && x <= b.x + b.w && b.y <= y && y <= b.y + b.h; }

}  // namespace

// A person operates a hidden control through what is drawn for it, so it is
// listed there; where nothing is drawn for it, a person cannot reach it,
// and a press meant for it must not reach anything else.
Drawing drawn_place(const HiddenControl& c, ControlSurroundings& around) {
  if (!c.drawable_kind || c.hidden || c.sight == ControlSight::kOutOfSight) return {};
  std::optional<DrawingElement> label = around.label();
  // A label around two fields draws neither for sure.
  if (label && label->holds_other_control) label.reset();
  if (c.sight == ControlSight::kNotRendered)
    return label ? Drawing{true, label->node, true, label->shown} : Drawing{};
  // Out of the tab order with no label in sight: a form's trap for robots.
  if (!label && !c.in_tab_order) return {};
  // A transparent box lies over what is drawn for it, so that presses reach
  // it there; over nothing painted it is a trap with its label elsewhere.
  if (c.sight == ControlSight::kTransparent) return around.painted_at_place() ? Drawing{true} : Drawing{};
  if (label) return Drawing{true, label->node, true, label->shown};
  // An editor around its text field: only where the field lies, and only
  // when a press on it can reach no other control.
  const std::optional<DrawingElement> a = around.shown_ancestor();
  if (!a || a->holds_other_control) return {};
  if (!holds_point(a->shown, c.place.x + 0.5 * c.place.w, c.place.y + 0.5 * c.place.h)) return {};
  return Drawing{true, a->node, false, a->shown};
}

}  // namespace an::tree
