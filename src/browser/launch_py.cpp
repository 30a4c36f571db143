// The browser module functions: launch_chrome, ensure_tab, is_blank_page,
// blank_html.
#include "browser/launch.hpp"
#include "lib/devtools_port.hpp"
#include "lib/py/args.hpp"
#include "lib/py/host_code.hpp"
#include "lib/py/web_dir.hpp"

namespace an::py {

namespace body {

PyObject* launch_chrome(Args& a) {
  // Argument 0 is the DevTools port, defaulting to kDefaultDevToolsPort. Argument 1 is headless,
  // default false, and argument 2 is an optional profile path.
  const auto port = a.to_int<std::uint16_t>(0, kDefaultDevToolsPort);
  const bool headless = a.to_bool(1, false);
  const std::optional<std::string> profile = a.to_opt_str(2);
  // The system would stop reading the path at the NUL and use another directory.
  if (profile && profile->find('\0') != std::string::npos)
    unwrap(Status(fail(ErrorKind::Value, "embedded null byte")));
  browser::LaunchHooks hooks = browser::default_launch_hooks();
  // The launch checks for signals through check_signals_briefly instead of the default hook.
  hooks.check_signals = check_signals_briefly;
  // Runs with the GIL released; unwrap turns a failed result into a raised error only after the
  // GIL is back.
  auto launched = without_gil([&] { return browser::launch_or_attach_chrome(port, headless, profile, hooks); });
  return boolean(unwrap(std::move(launched)));
}

PyObject* ensure_tab(Args& a) {
  // The port defaults to 0 here, unlike in launch_chrome.
  const auto port = a.to_int<std::uint16_t>(0, 0);
  auto opened = without_gil([&] { return browser::ensure_tab(port); });
  return boolean(unwrap(std::move(opened)));
}

PyObject* is_blank_page(Args& a) {
  PyObject* url = a.object_or_null(0);
  // No url argument counts as a blank page.
  if (!url) return boolean(true);
  // Any object is converted with str() first, so a non-string url is judged by its text.
  Ref text = check(host::str(url));
  return boolean(browser::is_blank_url(utf8(text.get())));
}

PyObject* blank_html(PyObject*) {
  auto web = unwrap(resolve_web_dir());
  // The logo page lives in logo/logo.html under the parent of the web directory.
  auto logo = browser::parent_dir(web) / "logo" / "logo.html";
  // release_ref hands the new reference to the caller.
  return str(browser::read_html_one_line(logo)).release_ref();
}

}  // namespace body
}  // namespace an::py
