// Which element draws a control that the page keeps out of sight, and so
// stands for it in the tree and takes the presses meant for it. The walk
// (walk.cpp) reads the facts from the snapshot, lazily, since the answer
// is needed only for the rare hidden control; the rule lives here.
#pragma once

#include <cstdint>
#include <optional>

#include "tree/records.hpp"

namespace an::tree {

// How much of a hidden control the page lets show.
enum class ControlSight : std::uint8_t {
  // A box with area that is transparent: whatever is painted at its place
  // is what a person sees and presses.
  kTransparent,
  // Of no size, or of a size but cut down to a point by its ancestors (an
  // editor's text field in a wrapper of 3 by 0 pixels).
  kNoSize,
  // Not laid out at all (display: none): only a label draws it.
  kNotRendered,
  // Of a usable size, but a panel cuts it away (a closed section, a list
  // scrolled past it) or it lies beyond the view: nothing draws it.
  kOutOfSight,
};

struct HiddenControl {
  ControlSight sight = ControlSight::kOutOfSight;
  // A check box, radio button, switch or text field: the controls pages draw
  // with other elements.
  bool drawable_kind = false;
  bool hidden = false;  // visibility: hidden, drawn by nothing
  bool in_tab_order = false;
  // Where the control stands: its box, or the point its ancestors leave.
  Box place;
};

// An element that could draw the control: a label of it, or the nearest
// ancestor that shows.
struct DrawingElement {
  std::int64_t node = -1;
  Box shown;  // the part of it that shows
  // Another control inside it: a press on it could reach that one. For a
  // label only another field counts (a link in "I accept the terms" does
  // not); for an ancestor any control does.
  bool holds_other_control = false;
};

// The facts around the control, each asked for only when the rule needs it.
class ControlSurroundings {
 public:
  // A label of the control that shows: the label around it, else one that
  // names its id.
  virtual std::optional<DrawingElement> label() = 0;
  // The nearest ancestor below the body that shows.
  virtual std::optional<DrawingElement> shown_ancestor() = 0;
  // Whether something is painted at the control's own box (a drawn square,
  // a switch's bar, text under it).
  virtual bool painted_at_place() = 0;

 protected:
  ~ControlSurroundings() = default;
};

struct Drawing {
  bool listed = false;
  // The element that draws it; -1 when it is listed on its own box.
  std::int64_t by = -1;
  bool by_label = false;
  Box box;  // where it is listed, when another element draws it
};

// Where a hidden control is listed, if anywhere.
Drawing drawn_place(const HiddenControl& c, ControlSurroundings& around);

}  // namespace an::tree
