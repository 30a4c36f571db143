#include "tree/screen_order.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace an::tree {

namespace {

// Edges closer than this touch: layout rounds boxes to fractions of a pixel.
constexpr double kTouch = 0.5;

bool below(const Box& a, const Box& b) { return b.y >= a.y + a.h - kTouch; }
bool right_of(const Box& a, const Box& b) { return b.x >= a.x + a.w - kTouch; }

}  // namespace

std::vector<std::size_t> screen_order(std::span<const Box> boxes) {
  const std::size_t n = boxes.size();
  if (n < 2) return {};
  // The common case, checked in one pass: each box stands below the one
  // before, or beside it on its band.
  bool in_order = true;
  for (std::size_t k = 1; k < n && in_order; ++k)
    in_order = below(boxes[k - 1], boxes[k]) || (!below(boxes[k], boxes[k - 1]) && right_of(boxes[k - 1], boxes[k]));
  if (in_order) return {};
  for (const Box& b : boxes)
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.w) || !std::isfinite(b.h)) return {};

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return boxes[a].y < boxes[b].y; });
  // Bands: a box that starts above the lowest bottom of the band so far
  // shares its band. Within a band, left to right, and no two may overlap.
  std::size_t band = 0;
  double bottom = boxes[order[0]].y + boxes[order[0]].h;
  auto close_band = [&](std::size_t end) {
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(band), order.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](std::size_t a, std::size_t b) { return boxes[a].x < boxes[b].x; });
    for (std::size_t k = band + 1; k < end; ++k)
      if (!right_of(boxes[order[k - 1]], boxes[order[k]])) return false;
    return true;
  };
  for (std::size_t k = 1; k < n; ++k) {
    const Box& b = boxes[order[k]];
    if (b.y >= bottom - kTouch) {
      if (!close_band(k)) return {};
      band = k;
      bottom = b.y + b.h;
    } else {
      bottom = std::max(bottom, b.y + b.h);
    }
  }
  if (!close_band(n)) return {};
  for (std::size_t k = 0; k < n; ++k)
    if (order[k] != k) return order;
  return {};
}

}  // namespace an::tree
