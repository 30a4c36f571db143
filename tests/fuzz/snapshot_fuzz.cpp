// A DOMSnapshot.captureSnapshot reply, read into columns and walked into the
// element tree text and its mapping, as a scan does.
#include "fuzz_target.hpp"
#include "tree_kit.hpp"

using namespace an::tree;

AN_FUZZ_TARGET(snapshot) {
  std::string reply(an::fuzz::bytes(data, size));
  ReplyReader reader;
  Snapshot snap;
  if (!reader.read_snapshot(reply, snap)) return 0;
  an::fuzz::walk_to_tree(snap, AxMap());
  return 0;
}
