// The text side of run_script: what the model's script is cleaned to, how
// it is probed and wrapped before it runs, how the value it hands back is
// capped, and the words the model reads about it. Pure functions; the page
// round trips live in run_script.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace an::controller {

// Limits of one script run. The page-side numbers are written into the
// script texts; the CDP time-outs are the waits of run_script.cpp.
struct ScriptLimits {
  std::int64_t page_ms = 10000;        // the promise race and Runtime.evaluate's own `timeout`
  std::int64_t stated_seconds = 10;    // the limit as the messages state it
  std::size_t max_chars = 30000;       // cap of a result (scalar values natively, UTF-16 units in the page)
  std::int64_t probe_ms = 5000;        // syntax probe, terminateExecution, releaseObject
  std::int64_t evaluate_ms = 15000;    // the evaluation and the value conversion
};

// The model's script with trailing comment lines, a trailing "//" comment
// after a final ";" and the final run of ";" removed, so that a single
// expression written as a statement still reads as one expression.
// `trimmed` is the script already trimmed of Unicode white space.
std::string clean_script(std::string_view trimmed);

// The expression that compiles `cleaned` as a parenthesised function body
// without running it: it throws exactly when `cleaned` is not one expression.
std::string syntax_probe_expression(std::string_view cleaned);

// The evaluated text: an expression in parentheses, or statements (the
// script as the model wrote it) inside an async arrow so that `return` and
// `await` work; either raced against a timer that rejects after the limit.
std::string wrapped_script(bool is_expression, std::string_view cleaned, std::string_view original,
                           const ScriptLimits& limits = {});

// The function run on the script's returned object: turns it into plain
// data inside the page (DOM nodes, windows and functions named, cycles and
// deep nesting marked) and cuts a text longer than the cap.
std::string value_converter_script(const ScriptLimits& limits = {});

// One line describing the exception of a Runtime.evaluate or
// Runtime.callFunctionOn result; none when it carries no exceptionDetails.
std::optional<std::string> describe_script_exception(const Json& result);

// The script's value out of the reply: `result.value`, else a string
// `result.unserializableValue` ("NaN", "-0", a big integer), else null.
Json script_result_value(const Json& result);

struct CappedValue {
  Json value;
  std::uint64_t dropped = 0;  // characters cut off (UTF-16 units for a cut made in the page)
};

// The value within the cap: the converter's cut marker becomes its text, a
// string or JSON text longer than the cap its first `max_chars` scalar values.
CappedValue cap_script_value(Json value, const ScriptLimits& limits = {});

// The success message of a run in tab [tab].
std::string script_success_message(std::int64_t tab, const CappedValue& capped, const ScriptLimits& limits = {});

// The failure texts.
std::string script_error_message(std::int64_t tab, std::string_view description);
std::string endless_loop_message(const ScriptLimits& limits = {});
inline constexpr std::string_view kNoScriptText = "run_script needs JavaScript in `value`";

}  // namespace an::controller
