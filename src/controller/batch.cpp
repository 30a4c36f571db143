// One turn of actions: a single action, or a batch run in order with the
// stop checks, the not-run records after a failure and the waits between
// actions.
#include <fmt/format.h>

#include "controller/controller.hpp"
#include "controller/router.hpp"
#include "lib/sliced_wait.hpp"

namespace an::controller {

namespace {

Json batch_record(std::string_view status, Json results) {
  Json r = Json::object();
  r["status"] = std::string(status);
  r["action"] = "multiple";
  r["results"] = std::move(results);
  return r;
}

Json type_of(const Json& action) {
  const Json* type = member(action, "type");
  return type ? *type : Json();
}

Json stopped_record(const Json& action) {
  Json r = Json::object();
  r["status"] = "stopped";
  r["tool"] = type_of(action);
  r["message"] = "stopped by user";
  return r;
}

Json not_run_record(const Json& action, std::size_t failed_at, const Json& failed_result) {
  const Json* tool = member(failed_result, "tool");
  Json r = Json::object();
  r["status"] = "not_run";
  r["tool"] = type_of(action);
  r["message"] = fmt::format(
      "not run - stopped by the failure of action {} ({}). The page may have changed, so re-read the latest "
      "element_tree before retrying.",
      failed_at, display_value(tool ? *tool : Json()));
  return r;
}

bool is_success(const Json& result) {
  const std::string* status = string_member(result, "status");
  return status && *status == "success";
}

// Whether the record is the action's own, not one the batch wrote in place
// of an action it did not run (a stop, or a failure before it).
bool was_run(const Json& record) {
  const std::string* status = string_member(record, "status");
  return !status || (*status != "stopped" && *status != "not_run");
}

// Whether a successful wait at 1-based position i of `count` actions is
// slept here (see wait_left_to_caller).
bool wait_slept_here(std::size_t i, std::size_t count) { return i < count; }

// A stop ends the wait early and leaves it a success.
Status sleep_wait(ActionController& c, const Json& duration) {
  if (!duration.is_number()) return {};
  return sliced_wait(duration.get<double>(), kBatchWaitSlice, [&] { return stop_requested(c.stop_event.get()); },
                     [&](std::chrono::duration<double> d) { pause(c, d); });
}

bool is_wait(const Json& result) {
  const std::string* tool = string_member(result, "tool");
  return tool && *tool == "wait";
}

Result<Json> run_single(ActionController& c, const Json& action) {
  auto result = route_action_with_notes(c, action);
  if (!result) return result;
  settle_after_action(c, *result);
  return result;
}

Result<Json> run_batch(ActionController& c, const Json& actions) {
  Json results = Json::array();
  bool failed = false, stopped = false;
  std::size_t failed_at = 0;
  Json failed_result;
  const std::size_t count = actions.size();
  for (std::size_t i = 1; i <= count; ++i) {
    const Json& action = actions[i - 1];
    auto stop = stop_requested(c.stop_event.get());
    if (!stop) return std::unexpected(stop.error());
    if (*stop) {
      results.push_back(stopped_record(action));
      stopped = true;
      continue;
    }
    if (failed) {
      results.push_back(not_run_record(action, failed_at, failed_result));
      continue;
    }
    auto result = route_action_with_notes(c, action);
    if (!result) return result;
    if (is_success(*result) && is_wait(*result)) {
      if (wait_slept_here(i, count)) {
        const Json* duration = member(*result, "duration");
        if (auto slept = sleep_wait(c, duration ? *duration : Json()); !slept)
          return std::unexpected(slept.error());
      }
    } else {
      settle_after_action(c, *result);
    }
    if (!is_success(*result)) {
      failed = true;
      failed_at = i;
      failed_result = *result;
    }
    results.push_back(std::move(*result));
  }
  return batch_record(stopped ? "stopped" : failed ? "error" : "success", std::move(results));
}

}  // namespace

const Json* wait_left_to_caller(const Json& result) {
  const Json* record = nullptr;
  if (is_wait(result)) {
    record = &result;
  } else if (const std::string* action = string_member(result, "action"); action && *action == "multiple") {
    const Json* results = member(result, "results");
    // The last record answers to the batch's last action, whose wait the
    // batch never sleeps; it is left to the caller only when it ran (not
    // stopped, not skipped after a failure).
    if (results && results->is_array() && !results->empty() && is_wait(results->back()) && was_run(results->back()))
      record = &results->back();
  }
  const Json* d = record ? member(*record, "duration") : nullptr;
  return d && d->is_number() && d->get<double>() > 0 ? d : nullptr;
}

Result<Json> execute_actions(ActionController& c, const Json& actions) {
  if (actions.is_object()) return run_single(c, actions);
  if (actions.is_array() && actions.size() == 1) return run_single(c, actions[0]);
  if (actions.is_array() && actions.size() >= 2) return run_batch(c, actions);
  return batch_record("success", Json::array());
}

}  // namespace an::controller
