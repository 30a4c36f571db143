// Occlusion: records hidden under a large box painted above them are dropped.
#include <algorithm>
#include <unordered_map>

#include "tree/records.hpp"

namespace an::tree {

namespace {

// Marks in `hit` the records covered by an occluder of their frame: one
// painted above them whose box holds their centre and that is neither their
// ancestor nor their descendant. A sweep from left to right keeps the
// occluders whose x range holds the sweep line in a segment tree over the y
// values, each node a heap by paint order; a record's centre then meets
// only the occluders above it in paint order, best first, and looks past
// one only when it is related to the record (at most 39 ancestors each
// way), so many occluders cost no comparisons with every record.
template <class Related>
void sweep_occluded(const std::vector<ElementRecord>& records, const std::vector<std::size_t>& occluders,
                    Related related, std::vector<std::uint8_t>& hit) {
  // Occluders by frame; records are looked up in the group of their frame.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_frame;
  for (auto o : occluders) by_frame[records[o].frame].push_back(o);
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> queries;
  for (std::size_t k = 0; k < records.size(); ++k)
    if (by_frame.contains(records[k].frame)) queries[records[k].frame].push_back(k);

  for (auto& [frame, occ] : by_frame) {
    auto& rs = queries[frame];
    struct Span {
      double x0, x1, y0, y1;
      std::size_t rec;
    };
    std::vector<Span> spans;
    std::vector<double> ys;
    for (auto o : occ) {
      const auto& b = records[o];
      const Span sp{b.x, b.x + b.w, b.y, b.y + b.h, o};
      // A box whose far edge is not at or past its near one (or is not a
      // number) holds no point.
      if (!(sp.x0 <= sp.x1) || !(sp.y0 <= sp.y1)) continue;
      spans.push_back(sp);
      ys.push_back(sp.y0);
      ys.push_back(sp.y1);
    }
    if (spans.empty()) continue;
    struct Centre {
      double cx, cy;
      std::size_t rec;
    };
    std::vector<Centre> centres;
    for (auto k : rs) {
      const auto& r = records[k];
      const double cx = r.x + 0.5 * r.w, cy = r.y + 0.5 * r.h;
      if (std::isnan(cx) || std::isnan(cy)) continue;
      centres.push_back({cx, cy, k});
      ys.push_back(cy);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    auto y_at = [&](double y) { return static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), y) - ys.begin()); };

    std::size_t size = 1;
    while (size < ys.size()) size <<= 1;
    using Entry = std::pair<std::int64_t, std::uint32_t>;  // paint order, span
    std::vector<std::vector<Entry>> heaps(2 * size);
    std::vector<std::uint8_t> active(spans.size(), 0);

    // Events along x: at one x, occluders start before centres are looked
    // at and end after them (both edges belong to the box).
    struct Event {
      double x;
      int order;  // 0 start, 1 centre, 2 end
      std::uint32_t item;
    };
    std::vector<Event> events;
    events.reserve(2 * spans.size() + centres.size());
    for (std::uint32_t k = 0; k < spans.size(); ++k) {
      events.push_back({spans[k].x0, 0, k});
      events.push_back({spans[k].x1, 2, k});
    }
    for (std::uint32_t k = 0; k < centres.size(); ++k) events.push_back({centres[k].cx, 1, k});
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      return a.x < b.x || (!(b.x < a.x) && a.order < b.order);
    });

    std::vector<std::pair<std::size_t, Entry>> put_back;
    for (const auto& ev : events) {
      if (ev.order == 2) {
        active[ev.item] = 0;  // left in the heaps, dropped when met on top
        continue;
      }
      if (ev.order == 0) {
        const Span& sp = spans[ev.item];
        active[ev.item] = 1;
        const Entry e{records[sp.rec].paint_order, ev.item};
        std::size_t l = y_at(sp.y0) + size, r = static_cast<std::size_t>(std::upper_bound(ys.begin(), ys.end(), sp.y1) - ys.begin()) + size;
        for (; l < r; l >>= 1, r >>= 1) {
          if (l & 1) {
            heaps[l].push_back(e);
            std::push_heap(heaps[l].begin(), heaps[l].end());
            ++l;
          }
          if (r & 1) {
            --r;
            heaps[r].push_back(e);
            std::push_heap(heaps[r].begin(), heaps[r].end());
          }
        }
        continue;
      }
      const Centre& c = centres[ev.item];
      const std::int64_t paint = records[c.rec].paint_order;
      const std::size_t leaf = y_at(c.cy) + size;
      bool covered = false;
      while (!covered) {
        // The best occluder left among the nodes over the centre's y.
        std::size_t best = 0;
        for (std::size_t node = leaf; node >= 1; node >>= 1) {
          auto& h = heaps[node];
          while (!h.empty() && !active[h.front().second]) {
            std::pop_heap(h.begin(), h.end());
            h.pop_back();
          }
          if (!h.empty() && (best == 0 || heaps[best].front() < h.front())) best = node;
        }
        if (best == 0 || !(heaps[best].front().first > paint)) break;
        const Entry top = heaps[best].front();
        const std::size_t o = spans[top.second].rec;
        if (o != c.rec && !related(c.rec, o)) {
          covered = true;
          break;
        }
        std::pop_heap(heaps[best].begin(), heaps[best].end());
        heaps[best].pop_back();
        put_back.emplace_back(best, top);
      }
      for (auto& [node, e] : put_back) {
        heaps[node].push_back(e);
        std::push_heap(heaps[node].begin(), heaps[node].end());
      }
      put_back.clear();
      if (covered) hit[c.rec] = 1;
    }
  }
}

}  // namespace

std::uint64_t remove_occluded(std::vector<ElementRecord>& records, double W, double H, const ScanSettings& s,
                              std::size_t sweep_above) {
  if (!s.occlusion) return 0;
  const double threshold = W * s.occluder_fraction * H;
  std::vector<std::size_t> occluders;
  for (std::size_t k = 0; k < records.size(); ++k)
    if (records[k].w * records[k].h >= threshold) occluders.push_back(k);
  if (occluders.empty()) return 0;
  RecordIndex index(records);
  // Whether `target` is `from` or one of its first 39 ancestors.
  auto reaches = [&](std::size_t from, std::size_t target) {
    std::int64_t cur = static_cast<std::int64_t>(from);
    if (static_cast<std::size_t>(cur) == target) return true;
    for (int lookups = 1; lookups <= 40; ++lookups) {
      cur = index.parent_of(records[static_cast<std::size_t>(cur)]);
      if (cur < 0 || lookups == 40) return false;
      if (static_cast<std::size_t>(cur) == target) return true;
    }
    return false;
  };
  std::vector<std::uint8_t> hit(records.size(), 0);
  if (occluders.size() > sweep_above / std::max<std::size_t>(records.size(), 1)) {
    sweep_occluded(records, occluders, [&](std::size_t r, std::size_t o) { return reaches(r, o) || reaches(o, r); },
                   hit);
  } else {
    for (std::size_t k = 0; k < records.size(); ++k) {
      const auto& r = records[k];
      const double cx = r.x + 0.5 * r.w, cy = r.y + 0.5 * r.h;
      for (auto o : occluders) {
        const auto& ob = records[o];
        if (o == k || ob.frame != r.frame || !(ob.paint_order > r.paint_order)) continue;
        if (!(ob.x <= cx && cx <= ob.x + ob.w && ob.y <= cy && cy <= ob.y + ob.h)) continue;
        if (reaches(k, o) || reaches(o, k)) continue;
        hit[k] = 1;
        break;
      }
    }
  }
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (!hit[k]) continue;
    ++count;
    if (records[k].kind == 'a') records[k].kind = records[k].name.empty() ? 'x' : 't';
  }
  std::erase_if(records, [](const ElementRecord& r) { return r.kind == 'x'; });
  return count;
}

}  // namespace an::tree
