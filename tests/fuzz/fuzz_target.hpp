// One fuzz target: a function of the input bytes that must neither crash,
// nor hang, nor trip a sanitizer, whatever the bytes are.
//
//   AN_FUZZ_TARGET(snapshot) { ... use data, size ...; return 0; }
//
// Built with AN_LIBFUZZER (scripts/fuzz.sh) it is libFuzzer's entry point;
// otherwise it registers itself with the replay runner (replay_main.cpp),
// which the test suites use to run every file of the seed corpora.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef AN_LIBFUZZER
#define AN_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#else
namespace an::fuzz {
using Target = int (*)(const std::uint8_t* data, std::size_t size);
bool register_target(const char* name, Target target);
}  // namespace an::fuzz
#define AN_FUZZ_TARGET(name)                                                                     \
  static int an_fuzz_##name(const std::uint8_t* data, std::size_t size);                          \
  [[maybe_unused]] static const bool an_fuzz_registered_##name =                                  \
      ::an::fuzz::register_target(#name, &an_fuzz_##name);                                        \
  static int an_fuzz_##name(const std::uint8_t* data, std::size_t size)
#endif

namespace an::fuzz {
inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
}  // namespace an::fuzz
