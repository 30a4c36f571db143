// A DOMSnapshot.captureSnapshot reply, read into columns and walked into the
// element tree text and its mapping, as a scan does.
#include "fuzz_target.hpp"
#include "tree/element_config.hpp"
#include "tree/mapping.hpp"
#include "tree/records.hpp"
#include "tree/snapshot.hpp"

using namespace an::tree;

AN_FUZZ_TARGET(snapshot) {
  static const ScanSettings settings = resolve_settings(default_element_config());
  std::string reply(an::fuzz::bytes(data, size));
  ReplyReader reader;
  Snapshot snap;
  if (!reader.read_snapshot(reply, snap)) return 0;
  AxMap ax;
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
  const std::string text = filter_landmark_lines(write_tree_text(records));
  (void)build_element_mapping(text);
  return 0;
}
