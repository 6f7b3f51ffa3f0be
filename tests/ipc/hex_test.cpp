#include "ipc/hex.h"

#include <gtest/gtest.h>

namespace qvl::ipc {
namespace {

TEST(Hex, DecodesPairsAsAHexScanReadsThem) {
  const struct {
    const wchar_t* text;
    bool valid;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {L"0A0B0C", true, {0x0A, 0x0B, 0x0C}},
      {L"0a 0b", true, {0x0A, 0x0B}},
      {L"0 A", true, {0x0A}},  // white space also between the digits of a pair
      {L" \t0\r\nA\n", true, {0x0A}},
      {L"ABC", true, {0xAB}},  // a lone last digit is dropped
      {L"ABC  ", true, {0xAB}},
      {L"ZZ", false, {}},
      {L"0AZZ", false, {0x0A}},  // bytes before the bad pair stay
      {L"0Z", true, {0x00}},     // a pair that starts with a digit gives that digit
      {L"AZ", true, {0x0A}},
      {L"+A", true, {0x0A}},  // the scan takes a sign
      {L"-1", true, {0xFF}},
      {L"-Z", false, {}},
      {L"ff00", true, {0xFF, 0x00}},
      {L"", true, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = {0x55};
    EXPECT_EQ(hexDecode(c.text, bytes), c.valid) << std::string(c.text, c.text + wcslen(c.text));
    EXPECT_EQ(bytes, c.bytes) << std::string(c.text, c.text + wcslen(c.text));
  }
}

TEST(Hex, EncodesUpperCaseHighNibbleFirst) {
  const uint8_t bytes[] = {0x01, 0x02, 0xFF, 0xA0};
  EXPECT_EQ(hexEncode(bytes, 4), L"0102FFA0");
  EXPECT_EQ(hexEncode(bytes, 0), L"");

  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> back;
  ASSERT_TRUE(hexDecode(hexEncode(all.data(), all.size()), back));
  EXPECT_EQ(back, all);
}

}  // namespace
}  // namespace qvl::ipc
