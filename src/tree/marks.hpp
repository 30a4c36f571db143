// The screenshot for the model: numbered boxes drawn on the capture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "tree/records.hpp"

namespace an::tree {

struct Rgb {
  std::uint8_t r, g, b;
};
inline constexpr Rgb kMarkPalette[6] = {{225, 29, 72}, {14, 165, 233}, {22, 163, 74},
                                        {217, 119, 6}, {124, 58, 237}, {8, 145, 178}};

// Draws the marks of every numbered record but the page onto an RGB image
// (three bytes a pixel, rows top to bottom). Pixels off the image are left
// out; boxes with coordinates that are not finite are passed over.
void draw_marks_rgb(std::uint8_t* rgb, int width, int height, const std::vector<ElementRecord>& records);

// The model's JPEG: the capture itself when marks are off or when anything
// about the image fails.
std::string draw_marks(const std::string& raw_jpeg, const std::vector<ElementRecord>& records, bool marks);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

}  // namespace an::tree
