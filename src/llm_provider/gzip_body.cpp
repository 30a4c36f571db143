#include "llm_provider/gzip_body.hpp"

#include <zlib.h>

#include <algorithm>

namespace an::llm {

struct GzipDecoder::Stream {
  z_stream z{};
  bool ready = false;
  ~Stream() {
    if (ready) inflateEnd(&z);
  }
};

GzipDecoder::GzipDecoder() : z_(std::make_unique<Stream>()) {
  // 16 + 15: gzip framing only (no zlib or raw deflate), the largest window.
  z_->ready = inflateInit2(&z_->z, 16 + MAX_WBITS) == Z_OK;
  if (!z_->ready) {
    failed_ = true;
    error_ = "the decoder could not start";
  }
}

GzipDecoder::~GzipDecoder() = default;

GzipDecoder::Step GzipDecoder::feed(std::string_view in, std::string& out, std::size_t limit) {
  if (failed_) return Step::Broken;
  z_stream& z = z_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  // Pieces come from the transfer's write callback (at most a few hundred
  // kilobytes); a larger view is fed in slices that fit zlib's counters.
  std::string_view rest = in.substr(z.avail_in);
  unsigned char buf[16384];
  bool full = false;  // the last round filled buf: zlib may hold more output
  for (;;) {
    if (z.avail_in == 0 && !full) {
      if (rest.empty()) return Step::Ok;
      const std::size_t take = std::min<std::size_t>(rest.size(), 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      z.avail_in = static_cast<uInt>(take);
      rest.remove_prefix(take);
    }
    if (z.avail_in > 0) in_member_ = true;
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = sizeof buf - z.avail_out;
    full = z.avail_out == 0;
    if (got > limit || out.size() > limit - got) {
      failed_ = true;
      return Step::TooLarge;
    }
    out.append(reinterpret_cast<const char*>(buf), got);
    if (rc == Z_STREAM_END) {
      // A member ends with its trailer checked; what follows must be
      // another whole member.
      in_member_ = false;
      full = false;
      if (inflateReset(&z) != Z_OK) {
        failed_ = true;
        error_ = "the decoder could not start";
        return Step::Broken;
      }
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && got == 0 && z.avail_in == 0) continue;  // waits for more input
    failed_ = true;
    error_ = z.msg ? z.msg : "invalid data";
    return Step::Broken;
  }
}

bool GzipDecoder::finish() {
  if (failed_) return false;
  if (in_member_) {
    failed_ = true;
    error_ = "the data ends before the end of its stream and checksum";
    return false;
  }
  return true;
}

}  // namespace an::llm
