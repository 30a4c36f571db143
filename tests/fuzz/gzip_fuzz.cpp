// A gzip-encoded answer body, arriving in two pieces: decoded strictly, with
// its decoded size bounded.
#include "fuzz_target.hpp"
#include "llm_provider/gzip_body.hpp"

using an::llm::GzipDecoder;

AN_FUZZ_TARGET(gzip) {
  const std::string_view in = an::fuzz::bytes(data, size);
  const std::size_t cut = in.empty() ? 0 : static_cast<unsigned char>(in[0]) % (in.size() + 1);
  GzipDecoder d;
  std::string out;
  const std::size_t limit = 1 << 20;
  if (d.feed(in.substr(0, cut), out, limit) == GzipDecoder::Step::Ok &&
      d.feed(in.substr(cut), out, limit) == GzipDecoder::Step::Ok)
    (void)d.finish();
  if (out.size() > limit) __builtin_trap();
  return 0;
}
