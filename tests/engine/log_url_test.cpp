#include "engine/log_url.h"

#include <gtest/gtest.h>

namespace qvl::engine {
namespace {

TEST(MaskUrlPassword, HidesOnlyThePasswordOfTheUserInformation) {
  struct Case {
    const wchar_t* url;
    const wchar_t* logged;
  } cases[] = {
      {L"rtmp://user:secret@host/app", L"rtmp://user:***@host/app"},
      {L"rtmp://user:secret@host:1935/app/x", L"rtmp://user:***@host:1935/app/x"},
      {L"rtmp://user:p@ss@host/app", L"rtmp://user:***@host/app"},  // '@' inside the password
      {L"rtmp://:secret@host", L"rtmp://:***@host"},
      {L"rtmp://user@host:1935/app", L"rtmp://user@host:1935/app"},  // no password
      {L"rtmp://host:1935/app?u=a:b@c", L"rtmp://host:1935/app?u=a:b@c"},  // '@' after the authority
      {L"rtmp://host/app/a:b@c", L"rtmp://host/app/a:b@c"},
      {L"no scheme user:pw@host", L"no scheme user:pw@host"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskUrlPassword(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace qvl::engine
