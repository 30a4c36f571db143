// Replays the replies a scan asks for (captured from headless Chromium by
// capture.py) through the scanner and reports its own CPU time per scan,
// the image work, and the ratio to the browser's time for the same replies.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "tree/element_config.hpp"
#include "tree/scan.hpp"

namespace {

using namespace an;
using namespace an::tree;

class Replay : public ScanChannel {
 public:
  explicit Replay(std::string dir) : dir_(std::move(dir)) {}
  Result<std::string> send_raw(std::string_view method, const Json&, std::optional<std::string_view>,
                               std::chrono::milliseconds) override {
    std::string path = dir_ + "/" + std::string(method) + ".json";
    auto it = cache_.find(path);
    if (it == cache_.end()) {
      std::ifstream in(path, std::ios::binary);
      if (!in) return fail(ErrorKind::Scanner, std::string(method) + " -> {\"code\":-32601}");
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      it = cache_.emplace(path, std::move(bytes)).first;
    }
    std::string copy;
    copy.reserve(it->second.size() + 64);
    copy = it->second;
    return copy;
  }
  void pump_events(std::chrono::milliseconds) override {}
  std::vector<Json> take_events(std::string_view, std::optional<std::string_view>) override { return {}; }
  void discard_events() override {}
  bool connected() override { return true; }
  bool session_dead(std::string_view) override { return false; }
  std::uint64_t epoch() override { return 0; }

 private:
  std::string dir_;
  std::map<std::string, std::string> cache_;
};

long peak_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scan_bench DIR BROWSER_MS [RUNS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const double browser_ms = std::atof(argv[2]);
  const int runs = argc > 3 ? std::atoi(argv[3]) : 15;
  Replay ch(dir);
  Json config = default_element_config();
  // Warm the reply cache so that file reading is not counted in memory.
  (void)ch.send_raw("DOMSnapshot.captureSnapshot", Json(), {}, {});
  (void)ch.send_raw("Accessibility.getFullAXTree", Json(), {}, {});
  (void)ch.send_raw("Page.captureScreenshot", Json(), {}, {});
  const long rss_before = peak_rss_kb();
  std::vector<double> cpu, img;
  std::uint64_t largest = 0, lines = 0, interactive = 0;
  for (int k = 0; k < runs; ++k) {
    ScanRequest req{&ch, "S", config, nullptr};
    auto r = build_element_tree(req, true);
    if (!r) {
      std::fprintf(stderr, "scan failed: %s\n", r.error().message.c_str());
      return 1;
    }
    cpu.push_back(r->cost.cpu_ns / 1e6);
    img.push_back(r->cost.image_cpu_ns / 1e6);
    largest = r->cost.largest_reply;
    lines = static_cast<std::uint64_t>(std::count(r->text.begin(), r->text.end(), '\n')) + 1;
    interactive = r->interactive;
    if (k == 0 && std::getenv("AN_BENCH_PRINT")) std::printf("%s\n%s\n", r->text.c_str(), r->url.c_str());
  }
  std::sort(cpu.begin(), cpu.end());
  std::sort(img.begin(), img.end());
  const double cpu_med = cpu[cpu.size() / 2], img_med = img[img.size() / 2];
  // The replies of one scan are held by the replay itself (and counted
  // before the scans began), so the growth is the scanner's own memory,
  // plus the copy of the reply it is handed, as the connection would.
  const double extra_mb = (peak_rss_kb() - rss_before) / 1024.0;
  std::printf(
      "scan cpu %.2f ms (median of %d)  image %.2f ms  browser %.1f ms  ratio %.2f%%  "
      "largest reply %.1f MB  peak extra %.1f MB (%.2fx)  lines %llu  numbered %llu\n",
      cpu_med, runs, img_med, browser_ms, browser_ms > 0 ? 100.0 * cpu_med / browser_ms : 0.0, largest / 1048576.0,
      extra_mb, largest ? extra_mb * 1048576.0 / static_cast<double>(largest) : 0.0,
      static_cast<unsigned long long>(lines), static_cast<unsigned long long>(interactive));
  return 0;
}
