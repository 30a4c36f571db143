#include "tree/records.hpp"

#include "tree/text.hpp"

namespace an::tree {

bool is_unnamed_generic(const ElementRecord& r) {
  return r.name.empty() && !r.href && !r.value &&
         (r.role.empty() || r.role == "none" || r.role == "generic" || r.role == "presentation");
}

RecordIndex::RecordIndex(const std::vector<ElementRecord>& records) {
  map_.reserve(records.size() * 2);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const auto& r = records[k];
    if (r.node < 0) continue;
    map_.emplace(Key{r.frame, r.snapshot_document, r.node}, static_cast<std::int64_t>(k));
  }
}

std::int64_t RecordIndex::parent_of(const ElementRecord& r) const {
  if (r.parent < 0) return -1;
  auto it = map_.find(Key{r.frame, r.snapshot_document, r.parent});
  return it == map_.end() ? -1 : it->second;
}

std::uint64_t remove_noise(std::vector<ElementRecord>& records, const ScanSettings& s) {
  if (!s.noise || (!s.drop_nested_unnamed && !s.drop_nested_same_name && !s.drop_unnamed_generic)) return 0;
  RecordIndex index(records);
  std::vector<std::uint8_t> drop(records.size(), 0);
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const auto& r = records[k];
    // A field is kept, named or not: a box a person types into (an empty
    // editable region, a rich-text editor's body) is where typing goes.
    if (r.kind != 'a' || r.editable || r.tag == "input" || r.tag == "textarea" || r.tag == "select") continue;
    bool d = false;
    if (s.drop_unnamed_generic && is_unnamed_generic(r)) {
      d = true;
    } else {
      std::int64_t cur = static_cast<std::int64_t>(k), anc = -1;
      for (int lookups = 0; lookups < 64; ++lookups) {
        std::int64_t p = index.parent_of(records[static_cast<std::size_t>(cur)]);
        if (p < 0 || p == cur) break;
        if (records[static_cast<std::size_t>(p)].kind == 'a') {
          anc = p;
          break;
        }
        cur = p;
      }
      if (anc >= 0) {
        const auto& a = records[static_cast<std::size_t>(anc)];
        if (!r.href || a.href == r.href) {
          if (r.name.empty() && s.drop_nested_unnamed) d = true;
          else if (s.drop_nested_same_name && a.name == r.name) d = true;
        }
      }
    }
    if (d) {
      drop[k] = 1;
      ++count;
    }
  }
  if (!count) return 0;
  std::vector<std::int64_t> new_parent(records.size(), -1);
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (drop[k]) continue;
    std::int64_t cur = static_cast<std::int64_t>(k);
    for (int lookups = 0; lookups < 200; ++lookups) {
      std::int64_t p = index.parent_of(records[static_cast<std::size_t>(cur)]);
      if (p < 0 || p == cur) break;
      if (!drop[static_cast<std::size_t>(p)]) {
        new_parent[k] = records[static_cast<std::size_t>(p)].node;
        break;
      }
      cur = p;
    }
  }
  std::size_t out = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (drop[k]) continue;
    records[k].parent = new_parent[k];
    if (out != k) records[out] = std::move(records[k]);
    ++out;
  }
  records.resize(out);
  return count;
}

std::uint64_t number_records(std::vector<ElementRecord>& records, double W, double H, std::uint64_t max_elements) {
  ElementRecord page;
  page.id = 1;
  page.tag = "page";
  page.parent = -1;
  page.node = -1;
  page.w = W;
  page.h = H;
  page.paint_order = -1;
  page.kind = 'v';
  records.insert(records.begin(), std::move(page));
  std::uint64_t n = 1;
  for (std::size_t k = 1; k < records.size(); ++k) {
    auto& r = records[k];
    if (r.kind == 'a') {
      if (n < max_elements) r.id = ++n;
      else r.kind = 't';
    } else if (r.kind == 't') {
      if (count_words_scalars(r.name) >= 12 && r.w >= 40 && r.h >= 12 && r.w * r.h >= 800 && n < max_elements) r.id = ++n;
    }
  }
  return n;
}

}  // namespace an::tree
