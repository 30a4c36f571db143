// From the element tree text to what the controller resolves element
// numbers with: the landmark line filter and the element mapping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "tree/scan.hpp"

namespace an::tree {

// Drops landmark lines that hold no numbered line; trims the text.
std::string filter_landmark_lines(std::string_view tree_text);

// MappingEntry objects keyed by element number text, from the tree lines.
Json build_element_mapping(std::string_view tree_text);

// Adds "rect" and "point" in CSS pixels to the entries that were boxed, and
// "node" (with "session" and "origin" for a frame in a renderer of its
// own) to those whose DOM node is known, and "control" to those whose node
// draws a control of its own node (a label, an editor).
void add_entry_boxes(Json& mapping, const std::vector<ElementEntry>& entries, double dpr);

std::string scan_summary(const ScanResult& r);

}  // namespace an::tree
