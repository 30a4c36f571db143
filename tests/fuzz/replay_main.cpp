// Runs fuzz targets over files, without fuzzing: the suites replay the seed
// corpora (and any finding added to them) through every target this way.
//
//   fuzz_replay TARGET PATH...   (a PATH may be a directory of inputs)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_target.hpp"
#include "lib/files.hpp"

namespace an::fuzz {

std::map<std::string, Target>& targets() {
  static std::map<std::string, Target> t;
  return t;
}

bool register_target(const char* name, Target target) {
  targets()[name] = target;
  return true;
}

}  // namespace an::fuzz

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 3 || !an::fuzz::targets().contains(argv[1])) {
    std::fprintf(stderr, "usage: fuzz_replay TARGET PATH...; targets:");
    for (const auto& [name, _] : an::fuzz::targets()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const an::fuzz::Target run = an::fuzz::targets()[argv[1]];
  std::vector<fs::path> files;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.emplace_back(argv[i]);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 2;
  }
  for (const auto& f : files) {
    auto text = an::read_file(f);
    if (!text) {
      std::fprintf(stderr, "%s: cannot read\n", f.c_str());
      return 2;
    }
    run(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], files.size());
  return 0;
}
