// The shared readers of number and protocol text, each row a caller's need:
// JSON ids (no leading zeros), header values and ports (a "+" allowed),
// element keys and task numbers (digits alone).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lib/number_text.hpp"
#include "lib/unicode.hpp"

namespace {

TEST(SharedText, DecimalNumbersReadUnderEachCallersRules) {
  struct Case {
    const char* text;
    an::DecimalRules rules;
    std::optional<std::uint64_t> want;
  };
  const an::DecimalRules plain{}, json{.leading_zeros = false}, header{.plus_sign = true};
  const Case cases[] = {
      {"0", plain, 0},
      {"42", plain, 42},
      {"007", plain, 7},
      {"18446744073709551615", plain, UINT64_MAX},
      {"18446744073709551616", plain, std::nullopt},  // one past the top
      {"000000000000000000000018446744073709551615", plain, UINT64_MAX},
      {"", plain, std::nullopt},
      {"+5", plain, std::nullopt},
      {"-5", plain, std::nullopt},
      {" 5", plain, std::nullopt},
      {"5 ", plain, std::nullopt},
      {"5.0", plain, std::nullopt},
      {"\xd9\xa5", plain, std::nullopt},  // an Arabic-Indic five is no ASCII digit
      {"0", json, 0},
      {"10", json, 10},
      {"07", json, std::nullopt},
      {"00", json, std::nullopt},
      {"+7", json, std::nullopt},
      {"+7", header, 7},
      {"+007", header, 7},
      {"+", header, std::nullopt},
      {"++7", header, std::nullopt},
      {"-7", header, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(an::parse_decimal_u64(c.text, c.rules), c.want) << "'" << c.text << "'";
}

TEST(SharedText, AsciiCaseFoldingLeavesOtherBytesAlone) {
  EXPECT_EQ(an::ascii_lowered("Content-LENGTH: \xc3\x89t\xc3\xa9 [Z@]"), "content-length: \xc3\x89t\xc3\xa9 [z@]");
  struct Case { const char* a; const char* b; bool equal; };
  const Case cases[] = {
      {"Content-Encoding", "content-encoding", true},
      {"INF", "inf", true},
      {"", "", true},
      {"\xc3\x89", "\xc3\xa9", false},  // not ASCII: compared as bytes
      {"abc", "abcd", false},
      {"[", "{", false},                // 0x5B and 0x7B differ by 0x20 but are no letters
  };
  for (const auto& c : cases) EXPECT_EQ(an::ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
