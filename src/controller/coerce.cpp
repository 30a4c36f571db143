/*
 * Turns the model's loosely typed tool arguments into the values the handlers need, and writes the
 * refusal texts that send the model back to the latest element tree. Element numbers are resolved
 * against the mapping of the last scan, which is a JSON object keyed by each number's decimal
 * text. The id check runs first through lookup_element. Geometry, labels and mentions are then
 * read from that number's entry, and any of them falls back to a failure or an empty text when the
 * entry lacks what it needs.
 */
#include "controller/coerce.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "lib/number_text.hpp"
#include "lib/unicode.hpp"

namespace an::controller {

// The refusal template is a runtime string_view rather than a literal, so fmt::runtime is needed
// to format it, and a malformed template fails when formatted, not at compile time.
std::string page_id_refusal(std::string_view tool) { return fmt::format(fmt::runtime(PAGE_ID_REFUSAL), tool); }

std::string no_history_id_error() { return "history entry has no id"; }

Json get_arg(const Json& action, std::string_view key) {
  const Json* v = member(action, key);
  return v ? *v : Json();
}

std::optional<std::int64_t> json_as_int(const Json& v) { return json_lenient_int(v); }

std::string json_text_if_truthy(const Json& v) { return is_truthy(v) ? display_value(v) : std::string(); }

std::string format_positional_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest text that reads back
  // to the same double; 1.8e308 needs 309 digits.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out(buf, static_cast<std::size_t>(r.ptr - buf));
  // Fixed notation writes whole numbers without a point, so 3.0 comes out as "3" and becomes "3.0"
  // here.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

namespace {

// A mapping key made only of ASCII digits that fits a signed 64-bit number.
std::optional<std::int64_t> element_key_number(std::string_view key) {
  auto n = parse_decimal_u64(key);
  // A key past the signed range, such as "9223372036854775808", counts as no element number rather
  // than wrapping negative.
  if (!n || *n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}

// "lowest-highest" of the element numbers on offer, or "none".
std::string id_range_text(const Json& mapping) {
  std::vector<std::int64_t> ids;
  for (const auto& [key, entry] : mapping.items())
    if (auto n = element_key_number(key)) ids.push_back(*n);
  if (ids.empty()) return "none";
  // Keys that are not plain digits are skipped, so keys "2", "7" and "5" give "2-7".
  auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
  return fmt::format("{}-{}", *lo, *hi);
}

// The key is the canonical decimal text of n, so an entry stored under "07" is never found for 7.
const Json* entry_of(const Json& mapping, std::int64_t n) { return member(mapping, std::to_string(n)); }

}  // namespace

Result<std::int64_t> lookup_element(const Json& mapping, const Json& id) {
  auto n = json_as_int(id);
  if (!n) return failf(ErrorKind::Value, "'{}' is not a valid element id", display_value(id));
  // A mapping that is not an object or is empty accepts any integer. A float id such as 3.9 is
  // truncated to 3 before the key check.
  if (!mapping.is_object() || mapping.empty() || mapping.contains(std::to_string(*n))) return *n;
  return failf(ErrorKind::Value,
               "no element [{}] in the current element_tree (available ids: {}). Ids are re-assigned on every scan "
               "— re-read the latest tree and use an id from it.",
               *n, id_range_text(mapping));
}

Result<browser::Rect> element_rect(const Json& mapping, std::int64_t n) {
  const Json* entry = entry_of(mapping, n);
  const Json* rect = entry ? member(*entry, "rect") : nullptr;
  // Only an array of exactly four numbers counts as geometry; a missing entry, a missing rect or a
  // non-number gives the same failure.
  if (rect && rect->is_array() && rect->size() == 4 &&
      std::all_of(rect->begin(), rect->end(), [](const Json& v) { return v.is_number(); }))
    return browser::Rect{(*rect)[0].get<double>(), (*rect)[1].get<double>(), (*rect)[2].get<double>(),
                         (*rect)[3].get<double>()};
  return failf(ErrorKind::Value, "element [{}] has no geometry in the current scan — rescan before acting on it", n);
}

std::string element_label(const Json& mapping, std::int64_t n) {
  const Json* entry = entry_of(mapping, n);
  if (!entry || !entry->is_object()) return "";
  // The name is tried first, then the role, then the tag; the first truthy one wins.
  for (const char* key : {"name", "role", "tag"})
    if (const Json* v = member(*entry, key); v && is_truthy(*v)) return fmt::format("({})", display_value(*v));
  return "";
}

std::string element_mention(const Json& mapping, std::int64_t n) {
  // Trimming drops the trailing space left when the label is empty, so "[5] " becomes "[5]".
  return std::string(trim_unicode_space(fmt::format("[{}] {}", n, element_label(mapping, n))));
}

}  // namespace an::controller
