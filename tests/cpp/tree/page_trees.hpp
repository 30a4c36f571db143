// The walk's pure tail for the tree tests: a page built with SnapBuilder,
// walked into records, thinned, numbered and written as the tree text; and
// the table row most tree tests are made of, a small page and the lines its
// tree must read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/regex.hpp"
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

// Every mark in the tree that is not escaped is the tree's own: with each
// escaped character taken out, every line is a wrapper line, an element
// line (its number first, a tag, attributes, its words and the same tag
// closing) or loose text with no "<"; a number opens a line and no
// fullwidth or small twin of a mark is left; the page marker is there once.
// Returns the first line that breaks this, or nothing.
inline std::string stray_mark(const std::string& text) {
  static const Regex element(
      R"re(^ *(?:\[\d+\] )?<([a-zA-Z0-9_-]+\x{2026}?)(?: [a-z]+(?:="[^"]*")?)*(?:>[^<]*</\1>| />|>)$)re");
  static const Regex loose(R"(^[^<]*$)");
  static const Regex number(R"([\[\x{ff3b}\x{fe47}]\d|[\x{ff1c}\x{fe64}])");
  std::string plain;  // the text with each escaped character as "_"
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      plain += text[i];
      continue;
    }
    plain += '_';
    ++i;
    while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
  }
  std::vector<std::string_view> g;
  std::size_t pages = 0;
  for (std::size_t start = 0; start <= plain.size();) {
    std::size_t end = plain.find('\n', start);
    if (end == std::string::npos) end = plain.size();
    const std::string_view line = std::string_view(plain).substr(start, end - start);
    start = end + 1;
    const std::string_view t = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (t == "<element>" || t == "</element>" || t == "<frame>") continue;
    if (t.find("<page ") != std::string_view::npos) ++pages;
    const bool is_element = element.match(line, g);
    const std::string_view words = is_element && t.starts_with('[') ? t.substr(t.find(']') + 1) : t;
    if ((!is_element && !loose.match(line, g)) || number.match(words, g)) return std::string(line);
  }
  return pages == 1 ? std::string() : "the page marker " + std::to_string(pages) + " times";
}

}  // namespace an::tree::testing
