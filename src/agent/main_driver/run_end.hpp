// How a run ended, as a value: the model turn, the action phase and the loop
// say which end they reached, and one function gives the texts the host sees
// for it (the result's status and message, and the closing "error" event).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace an::agent {

enum class RunEnd { Done, Stopped, StepLimit, Strikes, Error };

struct RunOutcome {
  RunEnd end = RunEnd::Stopped;
  // Done: the summary; Strikes: the message of the counter that ran out;
  // Error: the message. Unused for the others, whose texts are fixed.
  std::string detail;
};

struct RunEndTexts {
  std::string status;                // "success", "incomplete" or "error"
  std::string message;
  std::optional<std::string> event;  // the text of the closing "error" event
};

// The texts of a run's end; nothing (no end reached) gives the message a run
// starts with.
RunEndTexts run_end_texts(const std::optional<RunOutcome>& outcome);

// The console line of a run that used up its steps.
std::string step_limit_line();

}  // namespace an::agent
