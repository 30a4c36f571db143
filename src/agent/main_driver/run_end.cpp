/*
 * Maps how a run ended to the status, message and optional closing event text the host sees. An
 * absent outcome, meaning no end was recorded, reads as "incomplete" with the interrupted event,
 * the same as a user stop. Only an absent outcome, Stopped and Error carry an event.
 */
#include "agent/main_driver/run_end.hpp"

#include <fmt/format.h>

#include "agent/main_driver/user_message.hpp"

namespace an::agent {

namespace {

constexpr std::string_view kInterruptedEvent = "agent interrupted";
constexpr std::string_view kErrorEvent = "llm service not responding";

}  // namespace

RunEndTexts run_end_texts(const std::optional<RunOutcome>& outcome) {
  if (!outcome) return {"incomplete", "Agent stopped before completing the task", std::string(kInterruptedEvent)};
  switch (outcome->end) {
    case RunEnd::Done: return {"success", outcome->detail, std::nullopt};
    case RunEnd::Stopped: return {"incomplete", "Stopped by user", std::string(kInterruptedEvent)};
    case RunEnd::StepLimit:
      // The message reports the step limit from kMaxStepsPerRun, the same constant step_limit_line
      // prints.
      return {"incomplete", fmt::format("Reached the {}-step limit without finishing", kMaxStepsPerRun), std::nullopt};
    case RunEnd::Strikes: return {"incomplete", outcome->detail, std::nullopt};
    case RunEnd::Error: return {"error", outcome->detail, std::string(kErrorEvent)};
  }
  // This is reached only if end holds a value outside the listed enumerators; such a value is
  // reported as an error using detail.
  return {"error", outcome->detail, std::string(kErrorEvent)};
}

std::string step_limit_line() {
  return fmt::format("\nMax step limit reached ({}). Exiting agent loop.\n", kMaxStepsPerRun);
}

}  // namespace an::agent
