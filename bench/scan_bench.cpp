// Scans one tab of a running headless Chromium again and again and reports
// the scanner's own CPU time per scan (thread CPU time, image work apart),
// the image work, the browser's own time for the snapshot and accessibility
// commands, their ratio, and the peak memory a scan adds beside its largest
// reply. bench/run.py starts the browser and opens the pages.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser/cdp_connection.hpp"
#include "tree/element_config.hpp"
#include "tree/scan_page.hpp"

namespace {

// A field of /proc/self/status in kB (VmRSS, VmHWM).
long status_kb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long v = 0;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') v = std::atol(line + n + 1);
  std::fclose(f);
  return v;
}

// Starts the peak (VmHWM) afresh from the present size.
void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace an;
  if (argc < 4) {
    std::fprintf(stderr, "usage: scan_bench PORT TARGET_ID RUNS\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string target = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  browser::CdpConnection conn(port);
  auto session = conn.attach_target(target);
  if (!session) {
    std::fprintf(stderr, "attach failed: %s\n", session.error().message.c_str());
    return 1;
  }
  for (const char* m : {"Page.enable", "DOM.enable", "Accessibility.enable", "Network.enable"})
    (void)conn.send_command(m, Json::object(), *session, std::chrono::seconds(30));
  tree::ConnectionChannel channel(conn);
  const Json config = tree::default_element_config();
  long extra_kb = 0;  // the most one scan added to what the process held before it
  std::vector<double> cpu, img, browser;
  std::uint64_t largest = 0, numbered = 0, tree_bytes = 0;
  tree::ScanBuffers buffers;  // kept between scans, as the scanner state keeps them
  for (int k = 0; k < runs; ++k) {
    conn.events().clear();
    reset_peak();
    const long before = status_kb("VmRSS");
    tree::ScanRequest req{&channel, *session, config, &conn.frame_targets()};
    req.buffers = &buffers;
    auto r = tree::build_element_tree(req, true);
    if (!r) {
      std::fprintf(stderr, "scan failed: %s\n", r.error().message.c_str());
      return 1;
    }
    extra_kb = std::max(extra_kb, status_kb("VmHWM") - before);
    cpu.push_back(r->cost.cpu_ns / 1e6);
    img.push_back(r->cost.image_cpu_ns / 1e6);
    browser.push_back(r->cost.browser_wall_ns / 1e6);
    largest = std::max(largest, r->cost.largest_reply);
    numbered = r->interactive;
    tree_bytes = r->text.size();
  }
  const double extra = static_cast<double>(extra_kb) * 1024.0;
  const double c = median(cpu), b = median(browser);
  std::printf(
      "scanner cpu %7.2f ms   image %5.2f ms   browser %8.1f ms   ratio %5.2f%%   "
      "largest reply %6.1f MB   peak extra %6.1f MB (%.2fx the reply, itself included)   numbered %llu   "
      "tree %llu bytes\n",
      c, median(img), b, b > 0 ? 100.0 * c / b : 0.0, largest / 1048576.0, extra / 1048576.0,
      largest ? extra / static_cast<double>(largest) : 0.0, static_cast<unsigned long long>(numbered),
      static_cast<unsigned long long>(tree_bytes));
  return 0;
}
