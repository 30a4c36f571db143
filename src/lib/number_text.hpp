// Reading numbers out of text the model or a page wrote: one grammar for
// floating-point text (Python's float() without its underscores), so that a
// wait, a hold time, a rectangle item and a CSS length all read alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/json.hpp"

namespace an {

// An optional "+" or "-", then decimal digits with an optional fraction and
// exponent (at least one digit before or after the point), or one of the
// words inf, infinity and nan in any letter case; nothing else, not even
// white space (callers trim first). Values past the double range read as
// infinity, values too small for it as zero, as Python's float() reads them.
std::optional<double> parse_float_text(std::string_view text);

// How strict a decimal number's text is read; the default takes ASCII
// digits alone, leading zeros included.
struct DecimalRules {
  bool plus_sign = false;      // one leading "+" is allowed (header values, ports)
  bool leading_zeros = true;   // false: "0" itself, but never "07" (JSON text)
};

// One or more ASCII digits (after the "+" the rules allow) whose value fits
// 64 bits unsigned; no "-", no white space, nothing after the digits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text, DecimalRules rules = {});

// A loosely typed integer: integers as they are (unsigned values past the
// signed range saturate), floats truncated toward zero and saturated (NaN
// gives none), true/false 1/0, strings of an optional sign and ASCII digits
// once White_Space is trimmed (within range); anything else none.
std::optional<std::int64_t> json_lenient_int(const Json& v);

}  // namespace an
