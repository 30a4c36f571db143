// Element records: what the walk of one frame's snapshot keeps (walk.cpp),
// the passes that clean them up (occlusion.cpp; the noise pass and the
// numbering in records.cpp), and the element tree text (tree_text.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tree/element_config.hpp"
#include "tree/snapshot.hpp"

namespace an::tree {

// How many boxes around a record its run keys reach: an index's entry
// stands in its item, list, column, row, table body, table and the page's
// text, and the index reads as one list up to there.
inline constexpr int kRunLevels = 8;

struct ElementRecord {
  std::optional<std::uint64_t> id;
  std::string tag, role, name;
  std::optional<std::string> type, href, value;
  std::int64_t parent = -1;
  std::int64_t node = -1;
  std::uint64_t snapshot_document = 0;
  std::uint64_t frame = 0;
  double x = 0, y = 0, w = 0, h = 0;
  std::int64_t paint_order = 0;
  // 'a' interactive, 'd' a disabled control (shown, never numbered),
  // 'l' landmark, 't' text, 'v' page, 'x' dropped
  char kind = 't';
  bool checked = false, editable = false;
  std::uint8_t expanded = 2;
  // The element that draws a hidden control for the user and takes the
  // presses meant for it (its label, the editor around it); -1 when the
  // control shows itself. `node` stays the control's own, also for a check
  // box the page does not render at all, whose label's line is its line.
  // Which element that is: tree/drawn_control.hpp.
  std::int64_t drawn_by = -1;
  // The box out of the page's flow (absolutely positioned or fixed) nearest
  // around the record, as the first and last of its nodes in document order:
  // what floats over the page (a menu, a dialog, a banner) rather than a
  // block of the page's own flow. -1 when the record stands in the flow.
  std::int64_t float_first = -1, float_last = -1;
  // Lies in a box stuck to the screen's edge (fixed, or sticky and stuck
  // there) that leaves most of the screen to the page: a bar or a banner the
  // page keeps in view whatever is scrolled under it.
  bool pinned = false;
  // Where the record stands among like elements: the boxes around it,
  // nearest first, each with the tags on the way up to it and the record's
  // own tag and role. Records with one key at a level are like elements of
  // one box (cells of a row, rows of a grid, links of a list, the columns
  // of an index); see `group_runs`.
  std::uint64_t run_keys[kRunLevels] = {};
};

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// Unclipped boxes of walked elements in screenshot pixels, keyed by frame
// index and backend node id (ids repeat across renderer processes).
class OwnerBoxes {
 public:
  void set(std::uint64_t frame, std::int64_t backend, const Box& b) { map_[key(frame, backend)] = b; }
  const Box* find(std::uint64_t frame, std::int64_t backend) const {
    auto it = map_.find(key(frame, backend));
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  struct Key {
    std::uint64_t frame;
    std::int64_t backend;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>()(k.frame * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.backend));
    }
  };
  static Key key(std::uint64_t f, std::int64_t b) { return Key{f, b}; }
  std::unordered_map<Key, Box, Hash> map_;
};

struct WalkInput {
  const Snapshot* snapshot = nullptr;
  const AxMap* ax = nullptr;  // of the frame's own document
  // The accessibility data of a same-process frame's document (the index in
  // the snapshot), asked for once when the walk reaches that document;
  // nullptr means none. Unset: every document reads `ax`.
  std::function<const AxMap*(std::size_t document)> document_ax;
  const ScanSettings* settings = nullptr;
  std::uint64_t frame = 0;
  Box clip;
  // The frame's viewport in screenshot pixels (the clip where it has no
  // area).
  Box view;
  double ox = 0, oy = 0;
  double dpr = 1.0;  // computed border widths are CSS pixels
};

// A record with nothing to say: no name, link or value, and a role that
// means nothing of its own.
bool is_unnamed_generic(const ElementRecord& r);

// Appends the records of the frame's first document (and of the same-process
// frames inside it).
void collect_element_records(const WalkInput& in, std::vector<ElementRecord>& records, OwnerBoxes& owner_boxes);

// Above `sweep_above` record-occluder pairs the covered records are found
// with a sweep over the occluders instead of pair by pair; the result is
// the same.
inline constexpr std::size_t kOcclusionSweepPairs = std::size_t{1} << 22;
std::uint64_t remove_occluded(std::vector<ElementRecord>& records, double W, double H, const ScanSettings& s,
                              std::size_t sweep_above = kOcclusionSweepPairs);
std::uint64_t remove_noise(std::vector<ElementRecord>& records, const ScanSettings& s);
std::uint64_t number_records(std::vector<ElementRecord>& records, double W, double H, std::uint64_t max_elements);

// The runs of like elements among the records marked in `among`: one run
// id per record (counting from 0 in the order of each run's first record;
// unmarked records get kNoRun). A level's key joins the groups of the level
// below only where they are alike (the largest at most twice the next one
// and two more), so a link alone in its box stays apart from a long list in
// a box like it, while the rows of a grid and the weeks of a month join.
inline constexpr std::uint32_t kNoRun = UINT32_MAX;
std::vector<std::uint32_t> group_runs(const std::vector<ElementRecord>& records, const std::vector<std::uint8_t>& among);

// Which of a list of elements keep a number when only `room` are left, each
// given by its run (in list order): every run keeps its first c members, c
// the largest that fits, so the longest runs lose their tails and an
// element alone in its place keeps its number; what room is left goes one
// each to the runs cut at c, in list order.
std::vector<std::uint8_t> fill_runs(const std::vector<std::uint32_t>& run_of, std::size_t room);

std::string write_tree_text(const std::vector<ElementRecord>& records);

// Position of each record by (frame, document, node); a negative node never
// resolves, so the page record cannot become anyone's parent.
class RecordIndex {
 public:
  explicit RecordIndex(const std::vector<ElementRecord>& records);
  // Position of r's parent record, or -1.
  std::int64_t parent_of(const ElementRecord& r) const;

 private:
  struct Key {
    std::uint64_t frame, doc;
    std::int64_t node;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const noexcept {
      std::uint64_t h = k.frame * 0x9E3779B97F4A7C15ull;
      h ^= k.doc * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
      h ^= static_cast<std::uint64_t>(k.node) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
      return static_cast<std::size_t>(h);
    }
  };
  std::unordered_map<Key, std::int64_t, Hash> map_;
};

}  // namespace an::tree
