// The session's action controller behind the seam the run uses.
#include "agent/main_driver/service_py.hpp"

namespace an::agent {

Result<ActionSeam> make_action_seam(const std::filesystem::path& base, const std::optional<std::string>& session,
                                    bool single_tab, const browser::SharedScanner& state, PyObject* stop_event) {
  ActionSeam seam;
  std::filesystem::path dir = base / "scratchpad";
  if (session) dir /= *session;
  seam.todo_path = dir / "todo" / "todo.md";
  seam.milestone_path = dir / "milestone" / "milestone.md";
  // The mapping setter ignores its input, and every execute_actions call returns a NotImplemented
  // failure, so a run gets an error result instead of actions.
  seam.set_element_mapping = [](const Json&) {};
  seam.execute_actions = [](const Json&) -> Result<Json> {
    return fail(ErrorKind::NotImplemented, "the action controller is not available in this build yet");
  };
  return seam;
}

}  // namespace an::agent
