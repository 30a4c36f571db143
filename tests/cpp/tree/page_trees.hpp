// The walk's pure tail for the tree tests: a page built with SnapBuilder,
// walked into records, thinned, numbered and written as the tree text; and
// the table row most tree tests are made of, a small page and the lines its
// tree must read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "snap_builder.hpp"
#include "tree/element_config.hpp"
#include "tree/records.hpp"
#include "tree/snapshot.hpp"

namespace an::tree::testing {

struct Walked {
  std::vector<ElementRecord> records;
  OwnerBoxes owners;
};

inline Walked walk(SnapBuilder& b, const std::string& ax = "", double dpr = 1.0,
                   ScanSettings s = resolve_settings(default_element_config())) {
  std::string reply = b.reply();
  ReplyReader rr, ar;
  Snapshot snap;
  EXPECT_TRUE(rr.read_snapshot(reply, snap));
  AxMap axm;
  std::string axs = ax;
  if (!axs.empty()) {
    EXPECT_TRUE(ar.read_ax_tree(axs, axm));
  }
  Walked w;
  WalkInput in;
  in.snapshot = &snap;
  in.ax = &axm;
  in.settings = &s;
  in.clip = Box{0, 0, 1280, 800};
  in.dpr = dpr;
  collect_element_records(in, w.records, w.owners);
  return w;
}

inline std::string tree_of(std::vector<ElementRecord> records, double W = 1280, double H = 800) {
  auto s = resolve_settings(default_element_config());
  remove_occluded(records, W, H, s);
  remove_noise(records, s);
  number_records(records, W, H, s.max_elements);
  return write_tree_text(records);
}

// html > body, the usual frame of a page.
inline int page(SnapBuilder& b) {
  int html = b.el(-1, "html", {0, 0, 1280, 800});
  return b.el(html, "body", {0, 0, 1280, 800});
}

// A small page built into the body, and the lines of its tree between the
// page line and the end.
struct PageCase {
  const char* trace;
  std::function<void(SnapBuilder&, int body, std::vector<AxNode>&)> build;
  std::vector<std::string> lines;
};

struct PageTrees {
  std::string got, want;
};

// The tree the case's page reads as, and the tree its lines describe.
inline PageTrees trees_of(const PageCase& c) {
  SnapBuilder b;
  int body = page(b);
  std::vector<AxNode> ax;
  c.build(b, body, ax);
  PageTrees t;
  t.want = "<element>\n  [1] <page scrollable>the whole page</page>\n";
  for (const auto& l : c.lines) t.want += l + "\n";
  t.want += "</element>";
  t.got = tree_of(walk(b, ax.empty() ? std::string() : ax_reply(ax)).records);
  return t;
}

}  // namespace an::tree::testing
