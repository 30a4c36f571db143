// run_script in the page: the syntax probe, the guarded evaluation, and the
// conversion of the returned object into plain data inside the page. Every
// command goes to the session of the named tab, which need not be the bound
// one; the binding never changes here.
//
// Waits (ScriptLimits): the probe, terminateExecution and releaseObject 5 s;
// the evaluation and the conversion 15 s. The page itself gives up after
// 10 s (the promise race and Runtime.evaluate's own `timeout`), so the 15 s
// only run out when the page is stuck in synchronous code.
#include <fmt/format.h>

#include "browser/tab_model.hpp"
#include "controller/coerce.hpp"
#include "controller/run_script/script_text.hpp"
#include "controller/tab_tools.hpp"
#include "lib/unicode.hpp"

namespace an::controller {

using browser::CdpConnection;
using browser::CdpFailure;
using browser::ScannerState;
using std::chrono::milliseconds;

namespace {

// Whether the script was still running when the command ended: the
// browser reports its internal error when Runtime.evaluate's own `timeout`
// ended the script; our own wait runs out when the page is stuck.
bool still_running(const Error& e) {
  const CdpFailure f = browser::cdp_failure(e);
  return f == CdpFailure::Internal || f == CdpFailure::TimedOut;
}

// Ends whatever script runs in the session. Best effort: when it fails the
// page was not running one, or it is gone.
void terminate_execution(CdpConnection& c, const std::string& session, const ScriptLimits& limits) {
  (void)c.send_command("Runtime.terminateExecution", Json::object(), session, milliseconds(limits.probe_ms));
}

// Frees the page object the evaluation made. Best effort: a page that lost
// the object (navigated, crashed) has nothing left to free.
void release_object(CdpConnection& c, const std::string& session, const std::string& object_id,
                    const ScriptLimits& limits) {
  (void)c.send_command("Runtime.releaseObject", Json{{"objectId", object_id}}, session, milliseconds(limits.probe_ms));
}

// Whether the browser compiles the cleaned script as one expression.
Result<bool> is_one_expression(CdpConnection& c, const std::string& session, std::string_view cleaned,
                               const ScriptLimits& limits) {
  Json params = Json::object();
  params["expression"] = syntax_probe_expression(cleaned);
  params["returnByValue"] = true;
  auto probe = c.send_command("Runtime.evaluate", params, session, milliseconds(limits.probe_ms));
  if (!probe) return std::unexpected(probe.error());
  return member(*probe, "exceptionDetails") == nullptr;
}

// The returned object as plain data; the conversion's reply. A getter that
// never returns keeps the page busy until its execution is terminated.
Result<Json> convert_object(CdpConnection& c, const std::string& session, const std::string& object_id,
                            std::int64_t tab, const ScriptLimits& limits) {
  Json params = Json::object();
  params["objectId"] = object_id;
  params["functionDeclaration"] = value_converter_script(limits);
  params["returnByValue"] = true;
  auto converted = c.send_command("Runtime.callFunctionOn", params, session, milliseconds(limits.evaluate_ms));
  if (!converted && browser::cdp_failure(converted.error()) == CdpFailure::TimedOut) {
    terminate_execution(c, session, limits);
    release_object(c, session, object_id, limits);
    return tool_failure(script_error_message(
        tab, fmt::format("reading the returned value did not finish within {}s - return plain data (the fields "
                         "you need) instead of the object",
                         limits.evaluate_ms / 1000)));
  }
  release_object(c, session, object_id, limits);
  return converted;
}

// The reply that describes the script's outcome: the evaluation's, or the
// conversion's when the script handed back an object.
Result<Json> run_in_tab(ScannerState& s, std::int64_t tab, std::string_view cleaned, std::string_view original,
                        const ScriptLimits& limits) {
  auto target = browser::resolve_tab_number(s, tab);
  if (!target) return std::unexpected(target.error());
  auto& c = s.connection;
  auto session = c.attach_target(*target);
  if (!session) return std::unexpected(session.error());
  auto expression = is_one_expression(c, *session, cleaned, limits);
  if (!expression) return std::unexpected(expression.error());

  Json params = Json::object();
  params["expression"] = wrapped_script(*expression, cleaned, original, limits);
  params["returnByValue"] = false;
  params["awaitPromise"] = true;
  params["userGesture"] = true;
  params["timeout"] = limits.page_ms;
  auto reply = c.send_command("Runtime.evaluate", params, *session, milliseconds(limits.evaluate_ms));
  if (!reply) {
    if (still_running(reply.error())) {
      terminate_execution(c, *session, limits);
      return tool_failure(endless_loop_message(limits));
    }
    return std::unexpected(reply.error());
  }
  if (describe_script_exception(*reply)) return reply;
  const Json* result = member(*reply, "result");
  const std::string* object_id = result ? string_member(*result, "objectId") : nullptr;
  if (!object_id) return reply;
  return convert_object(c, *session, *object_id, tab, limits);
}

}  // namespace

HandlerOutcome run_script_tool(ActionController& c, const Json& action) { return run_script_tool(c, action, {}); }

HandlerOutcome run_script_tool(ActionController& c, const Json& action, const ScriptLimits& limits) {
  const Json id = get_arg(action, "id");
  const Json value = get_arg(action, "value");
  auto tab = json_as_int(id);
  if (!tab) return tool_failure(invalid_tab_number_text(id));
  const std::string original = value.is_null() ? std::string() : display_value(value);
  const std::string_view trimmed = trim_unicode_space(original);
  if (trimmed.empty()) return tool_failure(std::string(kNoScriptText));
  const std::string cleaned = clean_script(trimmed);

  auto reply = with_scanner(c, [&](ScannerState& s) { return run_in_tab(s, *tab, cleaned, original, limits); });
  if (!reply) return std::unexpected(reply.error());
  if (auto thrown = describe_script_exception(*reply)) return tool_failure(script_error_message(*tab, *thrown));
  CappedValue capped = cap_script_value(script_result_value(*reply), limits);
  std::string message = script_success_message(*tab, capped, limits);
  Json r = Json::object();
  r["status"] = "success";
  r["tool"] = "run_script";
  r["id"] = *tab;
  r["result"] = std::move(capped.value);
  r["message"] = std::move(message);
  return r;
}

}  // namespace an::controller
