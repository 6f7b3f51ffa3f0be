/*
 * Pins the exact bytes of a frame and the exact spelling of pipe names, since two processes must
 * agree on both. Frames are checked by encoding to hex, by a round trip through DecodeFrameText
 * and at the length limit; names are compared with full literals.
 */
#include "ipc/frame.h"

#include "ipc/hex.h"
#include "ipc/pipe_names.h"
#include "sys/win.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvl::ipc {
namespace {

// EncodeFrame is given no buffer size, so the buffer must have room for the longest frame.
std::wstring EncodedHex(uint16_t type, const std::wstring& text) {
  std::vector<uint8_t> buffer(kFrameBufferSize);
  const size_t size = EncodeFrame(type, text, buffer.data());
  return hexEncode(buffer.data(), size);
}

TEST(Frame, EncodesLittleEndianHeaderAndBigEndianText) {
  struct Case {
    uint16_t type;
    std::wstring text;
    const wchar_t* hex;
  };
  // For "/stop", type 3 gives 0300 and the length of 5 units, 10 bytes, gives 0A00; then '/'
  // follows as 002F. The length counts text bytes only, so an empty text has length 0.
  const Case cases[] = {
      {3, L"/stop", L"03000A00002F00730074006F0070"},
      {26, L"", L"1A000000"},
      {0x1234, L"\u00e9", L"3412020000E9"},
      {1000, L"\u20ac\u0180", L"E803040020AC0180"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodedHex(c.type, c.text), c.hex);
}

TEST(Frame, LongestTextFillsAllButOneByte) {
  std::vector<uint8_t> buffer(kFrameBufferSize);
  // 4 + 2 * 32765 = 65534. One more unit would need 65536 bytes, and EncodeFrame refuses it by
  // returning 0.
  EXPECT_EQ(EncodeFrame(1, std::wstring(32765, L'x'), buffer.data()), 65534u);
  EXPECT_EQ(EncodeFrame(1, std::wstring(32766, L'x'), buffer.data()), 0u);
}

// The embedded zero must not end the text, and the lone surrogate 0xD800 must pass through, as
// units are copied without being interpreted.
TEST(Frame, DecodesEveryUnitUnchanged) {
  // High bytes at and above 0x80 must not be sign-extended into the unit.
  const std::wstring text = {L'\u00e9', L'\u20ac', L'\u0180', L'\uffff', L'\0', static_cast<wchar_t>(0xD800), L'A'};
  std::vector<uint8_t> buffer(kFrameBufferSize);
  const size_t size = EncodeFrame(2, text, buffer.data());
  ASSERT_EQ(size, 4 + 2 * text.size());
  EXPECT_EQ(GetU16LE(buffer.data()), 2);
  EXPECT_EQ(GetU16LE(buffer.data() + 2), 2 * text.size());
  EXPECT_EQ(DecodeFrameText(buffer.data() + 4, 2 * text.size()), text);
}

TEST(Frame, OddLengthIgnoresTheLastByte) {
  // Five bytes hold two whole units, 0041 and 20AC; the 0xFF is left over. A single byte holds
  // none.
  const uint8_t bytes[] = {0x00, 0x41, 0x20, 0xAC, 0xFF};
  EXPECT_EQ(DecodeFrameText(bytes, 5), L"A\u20ac");
  EXPECT_EQ(DecodeFrameText(bytes, 1), L"");
}

TEST(PipeNames, JoinPrefixProcessDownloadAndFixedIdentifier) {
  EXPECT_EQ(CallbackPipeName(4321, 7), L"PIPE_4321_7_AB98BBBE-84B0-41FA-8DD2-2F10E5E5C6F2");
  EXPECT_EQ(CommandPipeName(4321, 7), L"PIPE_4321_7_AE8EAE8A-0555-40CA-AA21-F77DD3274A07");
  EXPECT_EQ(CallbackPipeName(0, 0), L"PIPE_0_0_AB98BBBE-84B0-41FA-8DD2-2F10E5E5C6F2");
  // The largest 32-bit and 64-bit values show that neither number is narrowed or printed as
  // signed.
  EXPECT_EQ(CommandPipeName(4294967295u, 18446744073709551615ull),
            L"PIPE_4294967295_18446744073709551615_AE8EAE8A-0555-40CA-AA21-F77DD3274A07");
}

TEST(PipeNames, PathForms) {
  EXPECT_EQ(LocalPipePath(L"PIPE_1"), L"\\\\.\\pipe\\PIPE_1");
  EXPECT_EQ(ComputerPipePath(L"HOST", L"PIPE_1"), L"\\\\HOST\\pipe\\PIPE_1");
  // An empty computer name is not replaced by the local one; only the overload with one argument
  // looks that up.
  EXPECT_EQ(ComputerPipePath(L"", L"PIPE_1"), L"\\\\\\pipe\\PIPE_1");

  wchar_t computer[16] = {};
  DWORD size = 16;
  ASSERT_TRUE(::GetComputerNameW(computer, &size));
  EXPECT_EQ(ComputerPipePath(L"PIPE_1"), L"\\\\" + std::wstring(computer) + L"\\pipe\\PIPE_1");
}

}  // namespace
}  // namespace qvl::ipc
