// The order in which siblings that a page places on screen by position
// stand there: a data grid that reuses its row nodes stacks them in any
// document order, and the tree reads them as the screen shows them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "tree/records.hpp"

namespace an::tree {

// Positions into `boxes` in screen order: top to bottom, and left to right
// among boxes that share a band of the screen. Empty when the boxes already
// stand in their given order, and when two of them overlap: layers drawn
// over each other have no reading order of their own, so they keep the
// page's.
std::vector<std::size_t> screen_order(std::span<const Box> boxes);

}  // namespace an::tree
