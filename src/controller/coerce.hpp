// Element lookup and argument coercion: the model names elements by the
// numbers of the element tree and passes loosely typed arguments (an id as a
// number, a float or a text with blanks around it). These turn them into
// what the handlers need and word the refusals that send the model back to
// the latest tree. Pure functions; nothing here fails other than with a
// message for the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/page_hooks.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::controller {

// The refusal for element [1] (the page) in a tool that needs an element;
// the placeholder is the tool name.
inline constexpr std::string_view PAGE_ID_REFUSAL =
    "[1] is the page itself, not an element — `{}` needs a real [id] from <element_tree>. Use [1] with `scroll` only.";
std::string page_id_refusal(std::string_view tool);

// "history entry has no id".
std::string no_history_id_error();

// A copy of the action's member `key`, or null when the action is not an
// object or has no such member.
Json get_arg(const Json& action, std::string_view key);

// Integers as they are (unsigned values past the signed range saturate),
// floats truncated toward zero and saturated (NaN gives none), true/false
// 1/0, strings of an optional sign and ASCII digits once trimmed (within
// range); anything else none.
std::optional<std::int64_t> json_as_int(const Json& v);

// The display text (display_value) of a truthy value, else "".
std::string json_text_if_truthy(const Json& v);

// The shortest digits that read back to the same double, always positional
// (1e-7 -> "0.0000001", 1e16 -> "10000000000000000.0"), ".0" added to whole
// numbers, "inf"/"-inf"/"nan" for the rest. Message text, unlike the
// exponent-writing format_float_text of lib/json.hpp.
std::string format_positional_float(double d);

// The element number named by `id`: any integer when the mapping is empty
// (no scan yet), else one the mapping holds. Fails with the not-valid or
// the no-such-element text (which names the range of ids on offer).
Result<std::int64_t> lookup_element(const Json& mapping, const Json& id);

// The box [x, y, w, h] of element n in CSS pixels, or the no-geometry text.
Result<browser::Rect> element_rect(const Json& mapping, std::int64_t n);

// "(name)", "(role)" or "(tag)": the first of them that is present and
// truthy; "" when none is, or there is no such element.
std::string element_label(const Json& mapping, std::int64_t n);

// "[n] (label)" trimmed, as the handlers' messages name an element.
std::string element_mention(const Json& mapping, std::int64_t n);

}  // namespace an::controller
