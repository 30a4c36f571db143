/*
 * Decodes a JPEG capture with libjpeg-turbo, draws a two-pixel outline and a filled number label
 * for each numbered record onto the RGB pixels, and re-encodes the result at quality 80 with 4:2:0
 * subsampling. draw_marks owns the decoding and encoding and returns the input bytes unchanged on
 * every failure path. draw_marks_rgb does the drawing through Canvas, which checks every pixel
 * write against the image bounds. Padded Base64 encoding and decoding sit alongside.
 */
#include "tree/marks.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <turbojpeg.h>

namespace an::tree {

namespace {

// Five rows per digit, top to bottom; in each row the 4 bit is the left column, 2 the middle and 1
// the right, as the label loop reads them.
constexpr std::uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Coordinates are kept within a margin around the image so that huge or
// hostile boxes cost nothing and never overflow.
constexpr double kSlack = 1 << 20;

// A view over a packed RGB buffer that it does not own; p must hold w*h*3 bytes.
struct Canvas {
  std::uint8_t* p;
  long w, h;
  void put(long x, long y, Rgb c) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::uint8_t* q = p + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
    q[0] = c.r, q[1] = c.g, q[2] = c.b;
  }
  void fill(long x0, long y0, long x1, long y1, Rgb c) const {  // inclusive-exclusive
    x0 = std::max(x0, 0L), y0 = std::max(y0, 0L), x1 = std::min(x1, w), y1 = std::min(y1, h);
    for (long y = y0; y < y1; ++y)
      for (long x = x0; x < x1; ++x) put(x, y, c);
  }
  // Both ends are inclusive, unlike fill. Clamping x to [0, w-1] keeps the loop short when an edge
  // lies up to kSlack off the image.
  void hline(long x0, long x1, long y, Rgb c) const {
    if (y < 0 || y >= h) return;
    for (long x = std::max(x0, 0L); x <= std::min(x1, w - 1); ++x) put(x, y, c);
  }
  void vline(long x, long y0, long y1, Rgb c) const {
    if (x < 0 || x >= w) return;
    for (long y = std::max(y0, 0L); y <= std::min(y1, h - 1); ++y) put(x, y, c);
  }
};

// Clamping before rounding keeps the cast to long within the image size plus or minus 2^20.
long round_clamped(double v, double lo, double hi) {
  return static_cast<long>(std::round(std::clamp(v, lo, hi)));
}

// Destroys the handle on every return path; a null handle from a failed init is left alone.
struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle x) : h(x) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

}  // namespace

void draw_marks_rgb(std::uint8_t* rgb, int width, int height, const std::vector<ElementRecord>& records) {
  const Canvas cv{rgb, width, height};
  const double lo_x = -kSlack, hi_x = width + kSlack, lo_y = -kSlack, hi_y = height + kSlack;
  for (const auto& r : records) {
    if (!r.id || r.kind == 'v') continue;
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h)) continue;
    const std::uint64_t id = *r.id;
    // The colour cycles through the six palette entries by number, e.g. 13 % 6 = 1 picks the
    // second.
    const Rgb c = kMarkPalette[id % 6];
    const long x0 = round_clamped(r.x, lo_x, hi_x), y0 = round_clamped(r.y, lo_y, hi_y);
    const long x1 = round_clamped(r.x + r.w, lo_x, hi_x), y1 = round_clamped(r.y + r.h, lo_y, hi_y);
    // The outer edges first, then the same edges one pixel inward, which makes the outline two
    // pixels thick.
    cv.hline(x0, x1, y0, c);
    cv.hline(x0, x1, y1, c);
    cv.vline(x0, y0, y1, c);
    cv.vline(x1, y0, y1, c);
    cv.hline(x0, x1, y0 + 1, c);
    cv.hline(x0, x1, y1 - 1, c);
    cv.vline(x0 + 1, y0, y1, c);
    cv.vline(x1 - 1, y0, y1, c);

    const std::string digits = std::to_string(id);
    const long n = static_cast<long>(digits.size());
    const long bw = x1 - x0, bh = y1 - y0;
    long scale, lw, lh;
    // Each digit takes 4 cells (3 lit columns plus a gap), with one cell of margin around the
    // label, so a label is (4n+2) by 7 cells. At scale 2 this is 8n+4 by 14, e.g. 20×14 for id 42.
    // A smaller box scales the label down: with a height of 10, s = 10/14 ≈ 0.71, scale =
    // round(1.43) = 1, and the label is 10×7.
    if (bh >= 14 && bw >= 8 * n + 4) {
      scale = 2, lw = 8 * n + 4, lh = 14;
    } else {
      double s = std::min(static_cast<double>(std::max(bw, 1L)) / static_cast<double>(8 * n + 4),
                          static_cast<double>(std::max(bh, 1L)) / 14.0);
      s = std::clamp(s, 0.35, 1.0);
      scale = std::max(1L, static_cast<long>(std::round(2 * s)));
      lw = (4 * n + 2) * scale, lh = 7 * scale;
    }
    // The label is anchored at the box's top-left corner and may overhang a small box.
    cv.fill(x0, y0, x0 + lw, y0 + lh, c);
    const Rgb white{255, 255, 255};
    for (long k = 0; k < n; ++k) {
      const auto& glyph = kDigits[digits[static_cast<std::size_t>(k)] - '0'];
      for (long row = 0; row < 5; ++row)
        for (long col = 0; col < 3; ++col)
          if (glyph[row] & (4 >> col)) {
            // Digit k starts at cell 1+4k and row r at cell 1+r; each lit cell is a white square
            // of scale×scale pixels.
            const long px = x0 + scale * (1 + 4 * k + col), py = y0 + scale * (1 + row);
            cv.fill(px, py, px + scale, py + scale, white);
          }
    }
  }
}

std::string draw_marks(const std::string& raw, const std::vector<ElementRecord>& records, bool marks) {
  if (!marks || raw.empty()) return raw;
  TjHandle dec(tjInitDecompress());
  if (!dec.h) return raw;
  int w = 0, h = 0, sub = 0, space = 0;
  auto* src = reinterpret_cast<const unsigned char*>(raw.data());
  if (tjDecompressHeader3(dec.h, src, static_cast<unsigned long>(raw.size()), &w, &h, &sub, &space) != 0) return raw;
  // Caps the RGB buffer at 512 MiB before allocating. The 64-bit product keeps large header sizes
  // from overflowing int.
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 3 > (512ull << 20)) return raw;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  if (tjDecompress2(dec.h, src, static_cast<unsigned long>(raw.size()), rgb.data(), w, 0, h, TJPF_RGB, TJFLAG_FASTDCT) != 0)
    return raw;
  draw_marks_rgb(rgb.data(), w, h, records);
  TjHandle enc(tjInitCompress());
  if (!enc.h) return raw;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(enc.h, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 80, TJFLAG_FASTDCT) != 0) {
    if (out) tjFree(out);
    return raw;
  }
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return jpeg;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::string_view in) {
  std::string out;
  // Every three input bytes, the last group rounded up, become four characters, e.g. 4 bytes give
  // 8.
  out.resize((in.size() + 2) / 3 * 4);
  auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0, o = 0;
  for (; i + 2 < in.size(); i += 3) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out[o++] = kB64[v >> 18];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = kB64[(v >> 6) & 63];
    out[o++] = kB64[v & 63];
  }
  // One leftover byte gives two characters and "==", and two leftover bytes give three characters
  // and "=".
  if (i < in.size()) {
    std::uint32_t v = p[i] << 16;
    if (i + 1 < in.size()) v |= p[i + 1] << 8;
    out[o++] = kB64[v >> 18];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view in) {
  // Built once. Bytes outside the alphabet map to -1, '=' included, so padding is handled
  // separately.
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(kB64[k])] = static_cast<std::int8_t>(k);
    return t;
  }();
  if (in.size() % 4 != 0) return fail(ErrorKind::Scanner, "Invalid base64 length");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int pad = 0;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      // '=' is accepted only in the third or fourth place of the final quartet. The shift keeps
      // the data bits aligned, and any non-'=' character after padding fails.
      if (c == '=' && last && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      if (pad || table[c] < 0)
        return failf(ErrorKind::Scanner, "Invalid base64 symbol {} at offset {}", static_cast<int>(c), i + static_cast<std::size_t>(k));
      v = (v << 6) | static_cast<std::uint32_t>(table[c]);
    }
    // A quartet yields 3 - pad bytes, e.g. "QQ==" has pad 2 and yields one byte.
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

}  // namespace an::tree
