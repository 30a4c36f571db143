#include "controller/pointer_tools.hpp"

#include <thread>

#include "controller/coerce.hpp"
#include "controller/pointer_actions.hpp"
#include "controller/pointer_words.hpp"

namespace an::controller {

namespace {

// The controller's way to the page: locked sections and pauses through its
// host. The hold of a press is slept inside a locked section, where the
// host's lock is already let go, so it is a plain sleep.
PointerSeam seam_of(ActionController& c) {
  PointerSeam seam;
  seam.locked = [&c](const std::function<Status(browser::ScannerState&)>& f) {
    return with_scanner(c, [&](browser::ScannerState& s) { return f(s); });
  };
  seam.pause = [&c](Seconds d) { pause(c, d); };
  seam.hold = [](Seconds d) {
    if (d > Seconds(0)) std::this_thread::sleep_for(d);
  };
  return seam;
}

// The element an element tool acts on: its number (never the page), its
// mention and its box.
Result<ElementRef> element_of(const Json& mapping, const Json& id, std::string_view tool) {
  auto n = lookup_element(mapping, id);
  if (!n) return std::unexpected(n.error());
  if (*n == 1) return tool_failure(page_id_refusal(tool));
  auto box = element_rect(mapping, *n);
  if (!box) return std::unexpected(box.error());
  return ElementRef{*n, element_mention(mapping, *n), *box, element_node(mapping, *n), inner_elements(mapping, *n)};
}

}  // namespace

HandlerOutcome click_tool(ActionController& c, const Json& action, const Json& mapping) {
  auto e = element_of(mapping, get_arg(action, "id"), "click");
  if (!e) return std::unexpected(e.error());
  return click_element(seam_of(c), *e, click_count(json_as_int(get_arg(action, "times"))));
}

HandlerOutcome hold_click_tool(ActionController& c, const Json& action, const Json& mapping) {
  auto e = element_of(mapping, get_arg(action, "id"), "hold_click");
  if (!e) return std::unexpected(e.error());
  return hold_element(seam_of(c), *e, hold_seconds(get_arg(action, "time")));
}

HandlerOutcome input_tool(ActionController& c, const Json& action, const Json& mapping) {
  auto e = element_of(mapping, get_arg(action, "id"), "input");
  if (!e) return std::unexpected(e.error());
  const Json value = get_arg(action, "value");
  const std::string text = value.is_null() ? std::string() : display_value(value);
  return type_into_element(seam_of(c), *e, text, is_truthy(get_arg(action, "enter")));
}

HandlerOutcome scroll_tool(ActionController& c, const Json& action, const Json& mapping) {
  const Json id = get_arg(action, "id");
  const Json direction = get_arg(action, "direction");
  auto n = lookup_element(mapping, id);
  if (!n) return std::unexpected(n.error());
  auto d = scroll_direction(direction);
  if (!d) return std::unexpected(d.error());
  return scroll_surface(seam_of(c), *n, element_mention(mapping, *n), element_rect(mapping, *n), *d);
}

HandlerOutcome keyboard_tool(ActionController& c, const Json& action) {
  return press_keys(seam_of(c), get_arg(action, "value"));
}

}  // namespace an::controller
