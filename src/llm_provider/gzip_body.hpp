// Strict gzip decoding of an answer body, fed piece by piece as it arrives.
// Every member must end with its checksum trailer: data that stops early,
// fails its CRC or length check, or goes on with bytes that are not another
// member is an error, never a shorter body. Output is bounded by the caller's
// limit while decoding, so a small body cannot expand without bound.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace an::llm {

class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  enum class Step { Ok, Broken, TooLarge };
  // Appends the decoded bytes of `in` to `out`, which may not grow beyond
  // `limit` bytes. After Broken or TooLarge the decoder takes nothing more.
  Step feed(std::string_view in, std::string& out, std::size_t limit);
  // After the last piece: true when the data ended right after a member's
  // trailer (or there was no data at all).
  bool finish();
  // Why the data is broken ("" while it is not).
  const std::string& error() const { return error_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> z_;
  bool in_member_ = false;  // between a member's first byte and its trailer
  bool failed_ = false;
  std::string error_;
};

}  // namespace an::llm
