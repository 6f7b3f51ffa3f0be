#include "app/output_path.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// A name without an extension gets ".flv"; a name Windows opens as a device (the file would
// vanish into NUL, or fail on CON) is renamed; names that only begin like one are files and stay.
TEST(OutputPath, AddsTheFlvExtensionWhereThereIsNoneAndNeverNamesADevice) {
  struct SCase {
    const wchar_t* in;
    const wchar_t* out;
  };
  const SCase cases[] = {
      {L"C:\\v\\clip", L"C:\\v\\clip.flv"},
      {L"C:\\v\\clip.", L"C:\\v\\clip.flv"},
      {L"C:\\v\\clip.flv", L"C:\\v\\clip.flv"},
      {L"C:\\v\\clip.mp4", L"C:\\v\\clip.mp4"},
      {L"C:\\v.d\\clip", L"C:\\v.d\\clip.flv"},
      {L"clip", L"clip.flv"},
      {L"C:\\v\\", L"C:\\v\\"},
      {L"C:clip", L"C:clip.flv"},
      // Devices.
      {L"C:\\v\\NUL", L"C:\\v\\NUL_.flv"},
      {L"C:\\v\\NUL.flv", L"C:\\v\\NUL_.flv"},
      {L"C:\\v\\aux.flv", L"C:\\v\\aux_.flv"},
      {L"C:\\v\\con", L"C:\\v\\con_.flv"},
      {L"C:\\v\\Prn.tar.flv", L"C:\\v\\Prn_.tar.flv"},
      {L"C:\\v\\COM1.flv", L"C:\\v\\COM1_.flv"},
      {L"C:\\v\\lpt9.", L"C:\\v\\lpt9_.flv"},
      {L"C:\\v\\COM\u00B9.flv", L"C:\\v\\COM\u00B9_.flv"},
      {L"C:\\v\\NUL .flv", L"C:\\v\\NUL_ .flv"},
      {L"C:\\v\\conout$.flv", L"C:\\v\\conout$_.flv"},
      {L"nul", L"nul_.flv"},
      {L"C:nul.flv", L"C:nul_.flv"},
      // Files, not devices.
      {L"C:\\v\\NULL.flv", L"C:\\v\\NULL.flv"},
      {L"C:\\v\\COM10.flv", L"C:\\v\\COM10.flv"},
      {L"C:\\v\\console.flv", L"C:\\v\\console.flv"},
      {L"C:\\nul\\clip.flv", L"C:\\nul\\clip.flv"},
      {L"C:\\v\\my nul.flv", L"C:\\v\\my nul.flv"},
  };
  for (const SCase& c : cases) EXPECT_EQ(FixOutputPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zarn
