// The scan's pure tail for the tree fuzz targets: a snapshot and an
// accessibility map walked into records, thinned, numbered and written as
// the tree text and its mapping.
#pragma once

#include "tree/element_config.hpp"
#include "tree/mapping.hpp"
#include "tree/records.hpp"
#include "tree/snapshot.hpp"

namespace an::fuzz {

inline void walk_to_tree(const tree::Snapshot& snap, const tree::AxMap& ax) {
  using namespace an::tree;
  static const ScanSettings settings = resolve_settings(default_element_config());
  WalkInput in;
  in.snapshot = &snap;
  in.ax = &ax;
  in.settings = &settings;
  in.clip = Box{-50, -50, 1380, 900};
  std::vector<ElementRecord> records;
  OwnerBoxes owners;
  collect_element_records(in, records, owners);
  remove_occluded(records, 1280, 800, settings);
  remove_noise(records, settings);
  number_records(records, 1280, 800, settings.max_elements);
  (void)build_element_mapping(filter_landmark_lines(write_tree_text(records)));
}

}  // namespace an::fuzz
