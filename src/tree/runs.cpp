// Runs of like elements, and how the numbers left past the limit are shared
// among them.
#include <algorithm>

#include "tree/records.hpp"

namespace an::tree {

namespace {

// Slots for 64-bit keys, handed out in the order the keys are first met:
// open addressing over a table at least twice the keys' number.
class KeySlots {
 public:
  explicit KeySlots(std::size_t keys) {
    std::size_t cap = 16;
    while (cap < 2 * keys) cap <<= 1;
    keys_.assign(cap, 0);
    slots_.assign(cap, 0);
    mask_ = cap - 1;
  }

  // The slot of `key`; `fresh` tells whether it was handed out just now.
  std::uint32_t slot(std::uint64_t key, bool& fresh) {
    if (!key) key = 0x9E3779B97F4A7C15ull;  // 0 marks a free entry
    for (std::size_t at = (key * 0xBF58476D1CE4E5B9ull) >> 17 & mask_;; at = (at + 1) & mask_) {
      if (keys_[at] == key) {
        fresh = false;
        return slots_[at];
      }
      if (!keys_[at]) {
        keys_[at] = key;
        slots_[at] = next_++;
        fresh = true;
        return slots_[at];
      }
    }
  }

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::uint32_t next_ = 0;
};

// A group of one level: how many records it holds, and how it is made of
// the groups of the level below.
struct Group {
  std::size_t first = 0;  // its first record
  std::uint32_t total = 0, largest = 0, second = 0, parts = 0;
  std::uint32_t up = 0;  // the group of the level above
  bool alike = true;     // its parts are alike (and theirs, all the way down)

  void add(std::uint32_t part) {
    total += part;
    ++parts;
    if (part > largest) second = largest, largest = part;
    else if (part > second) second = part;
  }
  bool joins() const { return parts <= 1 || largest <= 2 * second + 2; }
};

}  // namespace

std::vector<std::uint32_t> group_runs(const std::vector<ElementRecord>& records,
                                      const std::vector<std::uint8_t>& among) {
  const std::size_t n = records.size();
  std::vector<std::uint32_t> run(n, kNoRun);
  std::size_t count = 0;
  for (std::size_t k = 0; k < n && k < among.size(); ++k) count += among[k] != 0;
  if (!count) return run;
  // Level 0: the records of one box with one tag and role.
  std::vector<std::uint32_t> in_group(n, kNoRun);
  std::vector<Group> levels[kRunLevels];
  {
    KeySlots slots(count);
    for (std::size_t k = 0; k < n && k < among.size(); ++k) {
      if (!among[k]) continue;
      bool fresh = false;
      const std::uint32_t g = slots.slot(records[k].run_keys[0], fresh);
      if (fresh) levels[0].push_back(Group{k});
      levels[0][g].add(1);
      in_group[k] = g;
    }
  }
  // Each level above joins the groups below under its key, where they are
  // alike all the way down.
  for (int level = 1; level < kRunLevels; ++level) {
    auto& below = levels[level - 1];
    auto& here = levels[level];
    KeySlots slots(below.size());
    for (auto& g : below) {
      bool fresh = false;
      const std::uint32_t up = slots.slot(records[g.first].run_keys[level], fresh);
      if (fresh) here.push_back(Group{g.first});
      g.up = up;
      here[up].add(g.total);
      here[up].alike = here[up].alike && g.alike && g.joins();
    }
  }
  // A record's run: its highest group whose parts are all alike.
  std::vector<std::uint32_t> ids[kRunLevels];
  for (int level = 0; level < kRunLevels; ++level) ids[level].assign(levels[level].size(), kNoRun);
  std::uint32_t next = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (in_group[k] == kNoRun) continue;
    int level = 0;
    std::uint32_t g = in_group[k];
    for (std::uint32_t up = levels[0][g].up; level + 1 < kRunLevels; up = levels[level][g].up) {
      const Group& above = levels[level + 1][up];
      if (!above.alike || !above.joins()) break;
      ++level, g = up;
    }
    std::uint32_t& id = ids[level][g];
    if (id == kNoRun) id = next++;
    run[k] = id;
  }
  return run;
}

std::vector<std::uint8_t> fill_runs(const std::vector<std::uint32_t>& run_of, std::size_t room) {
  const std::size_t n = run_of.size();
  if (n <= room) return std::vector<std::uint8_t>(n, 1);
  std::vector<std::uint8_t> keep(n, 0);
  // An element of no run stands alone: a run of its own.
  std::uint32_t runs = 0;
  for (auto r : run_of)
    if (r != kNoRun) runs = std::max(runs, r + 1);
  std::vector<std::uint32_t> run(run_of);
  for (auto& r : run)
    if (r == kNoRun) r = runs++;
  std::vector<std::size_t> size(runs, 0);
  for (auto r : run) ++size[r];
  std::vector<std::size_t> sizes;
  for (auto s : size)
    if (s) sizes.push_back(s);
  std::sort(sizes.begin(), sizes.end());
  // The largest c with the sum of min(size, c) over the runs within room.
  std::size_t c = sizes.back(), before = 0;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const std::size_t rest = sizes.size() - k;
    if (before + sizes[k] * rest > room) {
      c = (room - before) / rest;
      break;
    }
    before += sizes[k];
  }
  std::vector<std::size_t> quota(runs, 0);
  std::size_t used = 0;
  for (std::uint32_t r = 0; r < runs; ++r) used += quota[r] = std::min(size[r], c);
  std::size_t left = room - used;
  for (std::size_t k = 0; k < n && left; ++k) {
    const auto r = run[k];
    if (size[r] > c && quota[r] == c) {
      ++quota[r];
      --left;
    }
  }
  std::vector<std::size_t> seen(runs, 0);
  for (std::size_t k = 0; k < n; ++k) keep[k] = seen[run[k]]++ < quota[run[k]];
  return keep;
}

}  // namespace an::tree
