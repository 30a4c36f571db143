// Which element draws a control that the page keeps out of sight, and so
// stands for it in the tree and takes the presses meant for it: the rule
// (drawn_place), and the facts it needs read from one snapshot document
// (DrawnControls), lazily, since the answer is needed only for the rare
// hidden control. The walk (walk.cpp) asks where it meets such a control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tree/records.hpp"

namespace an::tree {

struct DocView;

// How much of a hidden control the page lets show.
enum class ControlSight : std::uint8_t {
  // A box with area that is transparent: whatever is painted at its place
  // is what a person sees and presses.
  kTransparent,
  // Of no size, or of a size but cut down to a point by its ancestors (an
  // editor's text field in a wrapper of 3 by 0 pixels).
  kNoSize,
  // Not laid out at all (display: none), or laid out but of which a clip
  // leaves nothing (a choice drawn as a button): only a label draws it.
  kNotRendered,
  // Of a usable size, but a panel cuts it away (a closed section, a list
  // scrolled past it) or it lies beyond the view, or a clip leaves nothing
  // of it: nothing draws it where it stands.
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

// The tags of the controls pages hide and draw with other elements.
inline bool drawable_tag(std::string_view tag) { return tag == "input" || tag == "textarea"; }

// The hidden controls of one snapshot document (doc_view.hpp): where each is
// listed, and what the line of one listed on another element reads.
class DrawnControls {
 public:
  explicit DrawnControls(DocView& doc) : doc_(doc) {}

  void find_drawing_labels(const std::vector<std::size_t>& unseen);
  // Whether a label draws a control the user cannot see: only then
  // does an element that shows need asking about.
  bool any_drawing_label() const { return !drawn_by_label_.empty(); }
  Drawing drawing_for(std::size_t i, std::int32_t L, bool seen, bool own_part, const Box& own_shown,
                      std::size_t& control);
  // Before the walk: whether the hidden text field `field` is drawn by an
  // editor around it, which then stands for it (field_drawn_by).
  void find_drawing_editor(std::size_t field, std::int32_t L, bool own_part, const Box& own_shown);
  // The hidden field an editor draws; -1 when it draws none.
  std::int64_t field_drawn_by(std::size_t editor) const {
    if (field_of_editor_.empty()) return -1;
    const auto it = field_of_editor_.find(editor);
    return it == field_of_editor_.end() ? -1 : static_cast<std::int64_t>(it->second);
  }
  void take_drawn_place(ElementRecord& r, std::size_t drawn) const;
  void speak_as_control(ElementRecord& r, std::size_t control);
  std::optional<std::string> editor_text(std::size_t editor, std::size_t control);

 private:
  class Surroundings;

  std::int64_t visible_label(std::size_t i, Box& b);
  bool in_tab_order(std::size_t i, const AxInfo& ax) const;
  HiddenControl hidden_control(std::size_t i, std::int32_t L, bool own_part, const Box& own_shown);
  const Box* cut_to_point(std::size_t i) const;
  bool is_point(double w, double h) const;
  bool holds_control(std::size_t v, std::size_t control, bool fields_only);
  bool related(std::size_t v, std::size_t control) const;
  bool painted_at(std::size_t control, const Box& place);
  bool draws(std::size_t v, std::int32_t L, const Box& box, const Box& place);
  bool has_border(std::int32_t L) const;
  bool turns_cursor(std::size_t v, std::string_view cursor) const;
  bool is_gutter(std::size_t v);
  bool holds_letter(std::size_t v);

  DocView& doc_;
  // The labels that name a control by its id, gathered when a hidden
  // control first asks for them.
  std::unordered_multimap<std::string_view, std::size_t> labels_for_;
  bool labels_read_ = false;
  // Labels that draw a check box or radio button the user cannot see,
  // with that control.
  std::unordered_map<std::size_t, std::size_t> drawn_by_label_;
  // The editors found before the walk, with the field each draws, and where
  // those fields are listed.
  std::unordered_map<std::size_t, std::size_t> field_of_editor_;
  std::unordered_map<std::size_t, Drawing> editor_fields_;
};

}  // namespace an::tree
