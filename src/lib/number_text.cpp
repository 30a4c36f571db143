/*
 * Strict parsing of number text: unsigned decimals with an overflow check, floats including the
 * inf and nan words, and a lenient conversion of any Json value to int64 that clamps or rejects.
 * parse_float_text checks the whole shape with decimal_form before calling from_chars, so trailing
 * text is refused rather than ignored. For strings, json_lenient_int strips the sign itself and
 * reads the magnitude with parse_decimal_u64.
 */
#include "lib/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "lib/unicode.hpp"

namespace an {

namespace {

// Whether `body` is digits with an optional fraction and exponent.
bool decimal_form(std::string_view body) {
  std::size_t i = 0, digits = 0;
  auto is_digit = [&](std::size_t k) { return k < body.size() && body[k] >= '0' && body[k] <= '9'; };
  while (is_digit(i)) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (is_digit(i)) ++i, ++digits;
  }
  // At least one digit must appear on one side of the point: ".5" and "5." pass, "." fails.
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (is_digit(i)) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == body.size();
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text, DecimalRules rules) {
  // After an allowed '+' is removed, "+" alone is empty and fails below.
  if (rules.plus_sign && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // "0" passes, while "007" is refused unless leading zeros are allowed.
  if (!rules.leading_zeros && text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checks that v*10+d fits before computing it; "18446744073709551616" fails on its last digit.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<double> parse_float_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  // The words match in any case and take the sign, so "-INF" gives negative infinity.
  if (ascii_iequal(body, "inf") || ascii_iequal(body, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (ascii_iequal(body, "nan")) return sign * std::numeric_limits<double>::quiet_NaN();
  if (!decimal_form(body)) return std::nullopt;
  // from_chars reads in the C locale whatever the host has set.
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    const auto e = body.find_first_of("eE");
    // decimal_form guarantees digits after the exponent letter, so the exponent's sign decides:
    // "1e-400" becomes 0.0 and "1e400" becomes infinity.
    const bool tiny = e != std::string_view::npos && body[e + 1] == '-';
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return sign * v;
}

std::optional<std::int64_t> json_lenient_int(const Json& v) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  switch (v.type()) {
    // true becomes 1 and false becomes 0.
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // Unsigned values above the int64 maximum clamp to that maximum.
      return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) return std::nullopt;
      // Truncates toward zero (2.9 to 2, -2.9 to -2), then clamps values outside the int64 range.
      d = std::trunc(d);
      if (d >= 9223372036854775808.0) return kMax;  // 2^63
      if (d <= -9223372036854775808.0) return kMin;
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: {
      // Surrounding Unicode space is trimmed, so " 42 " gives 42.
      std::string_view s = trim_unicode_space(v.get_ref<const std::string&>());
      bool negative = false;
      if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
      }
      // The magnitude is read unsigned so that the most negative value fits.
      const auto read = parse_decimal_u64(s);
      if (!read) return std::nullopt;
      const std::uint64_t mag = *read;
      if (negative) {
        if (mag > static_cast<std::uint64_t>(kMax) + 1) return std::nullopt;
        // A magnitude of 2^63 fits only when negative and maps to the minimum, whose negation as
        // int64 would overflow.
        return mag == static_cast<std::uint64_t>(kMax) + 1 ? kMin : -static_cast<std::int64_t>(mag);
      }
      if (mag > static_cast<std::uint64_t>(kMax)) return std::nullopt;
      return static_cast<std::int64_t>(mag);
    }
    default: return std::nullopt;
  }
}

}  // namespace an
