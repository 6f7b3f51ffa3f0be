// CLogRec against a sender whose answer to IsEnabled the test controls.
#include "logger/log_rec.h"

#include "logger/log_sender.h"
#include "sys/win.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qvl::logger {
namespace {

// Runs CLogRec on a fake sender that stores what it is sent and lets a test switch the level off
// and on in the middle of a record. A record takes a reference when built, gathers text through
// its inserts, and commits and gives the reference back when destroyed. The tests therefore build
// it in an inner scope or as a temporary and read the sent lines only after it has gone. The
// sender is declared first so that it outlives its records.
class FakeSender final : public ILogSenderBase {
 public:
  int64_t AddRef() override { return ++count; }
  int64_t Release() override { return --count; }
  // An exact match, not a threshold: with enabledLevel at kLevelError a kLevelTrace record is off,
  // and with 5 only level 5 is on.
  bool IsEnabled(int level) override { return enabled && level == enabledLevel; }
  void Send(const SLogLine& line) override { sent.push_back(line); }

  bool enabled = true;
  int enabledLevel = kLevelError;
  int64_t count = 0;
  std::vector<SLogLine> sent;
};

// Gives the current local time, not UTC, as one 64-bit FILETIME value, so that it can be compared
// directly with the time of a line.
uint64_t LocalNow() {
  SYSTEMTIME local = {};
  ::GetLocalTime(&local);
  FILETIME stamp = {};
  ::SystemTimeToFileTime(&local, &stamp);
  return (static_cast<uint64_t>(stamp.dwHighDateTime) << 32) | stamp.dwLowDateTime;
}

// The text one record sends when fill has inserted its pieces.
std::wstring SentText(const std::function<void(ILogRecBase&)>& fill) {
  FakeSender sender;
  {
    CLogRec rec(&sender, kLevelError, L"T");
    fill(rec);
  }
  EXPECT_EQ(sender.sent.size(), 1u);
  // The expectation above does not stop the test, so an empty list must be caught here before the
  // first element is read.
  return sender.sent.empty() ? L"<nothing sent>" : sender.sent[0].text;
}

TEST(LogRecTest, EachInsertPrintsItsType) {
  // The variable's own address serves as a valid pointer value. Its expected text comes from a
  // wide stream, because the printed form of a pointer is up to the run-time.
  const void* pointer = &pointer;
  std::wostringstream pointerText;
  pointerText << pointer;

  struct Case {
    const char* what;
    std::function<void(ILogRecBase&)> fill;
    std::wstring expected;
  } cases[] = {
      {"pointer", [&](ILogRecBase& r) { r << pointer; }, pointerText.str()},
      {"long double", [](ILogRecBase& r) { r << 1.25L; }, L"1.25"},
      {"double", [](ILogRecBase& r) { r << 2.5; }, L"2.5"},
      {"float", [](ILogRecBase& r) { r << 0.5f; }, L"0.5"},
      {"uint64", [](ILogRecBase& r) { r << UINT64_MAX; }, L"18446744073709551615"},
      {"int64", [](ILogRecBase& r) { r << INT64_MIN; }, L"-9223372036854775808"},
      {"unsigned long", [](ILogRecBase& r) { r << static_cast<unsigned long>(ULONG_MAX); }, L"4294967295"},
      {"long", [](ILogRecBase& r) { r << -1L; }, L"-1"},
      {"unsigned", [](ILogRecBase& r) { r << 7u; }, L"7"},
      {"int", [](ILogRecBase& r) { r << -7; }, L"-7"},
      {"unsigned short", [](ILogRecBase& r) { r << static_cast<unsigned short>(65535); }, L"65535"},
      {"short", [](ILogRecBase& r) { r << static_cast<short>(-32768); }, L"-32768"},
      {"bool", [](ILogRecBase& r) { r << true << false; }, L"10"},
      {"wide string", [](ILogRecBase& r) { r << std::wstring(L"w s"); }, L"w s"},
      {"wide text", [](ILogRecBase& r) { r << L"a" << static_cast<const wchar_t*>(nullptr) << L"b"; }, L"ab"},
      {"wide character", [](ILogRecBase& r) { r << L'"' << L'x'; }, L"\"x"},
      // e-acute, euro sign and a character outside the basic plane (a surrogate pair).
      {"utf-8 string", [](ILogRecBase& r) { r << std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"); },
       L"\u00E9\u20AC\U0001F600"},
      {"utf-8 text", [](ILogRecBase& r) { r << "/stop \xC3\xA9" << static_cast<const char*>(nullptr) << "!"; },
       L"/stop \u00E9!"},
  };
  // The name of the case goes into the message, as the line number is the same for all of them.
  for (const auto& c : cases) EXPECT_EQ(SentText(c.fill), c.expected) << c.what;
}

TEST(LogRecTest, ManipulatorsStayForTheRestOfTheRecordOnly) {
  struct Case {
    const char* what;
    std::function<void(ILogRecBase&)> fill;
    std::wstring expected;
  } cases[] = {
      {"hex", [](ILogRecBase& r) { r << hex << 255 << L" " << 10u << L" " << uint64_t(0xABCDEF012345); },
       L"ff a abcdef012345"},
      {"hex then dec", [](ILogRecBase& r) { r << hex << 255 << dec << L" " << 255; }, L"ff 255"},
      {"std::hex", [](ILogRecBase& r) { r << std::hex << 255 << std::dec << L" " << 255; }, L"ff 255"},
      {"fixed", [](ILogRecBase& r) { r << fixed << 1.5 << L" " << 2.0; }, L"1.500000 2.000000"},
      {"scientific", [](ILogRecBase& r) { r << std::scientific << 1.5; }, L"1.500000e+00"},
      {"end line", [](ILogRecBase& r) { r << L"a" << endl
                                          << L"b" << std::endl; }, L"a\nb\n"},
      {"operations",
       [](ILogRecBase& r) {
         // The member calls must match the manipulators: 31 prints as 1f in hex, the line feed
         // follows, and after Dec the same 31 prints as 31.
         r.Hex();
         r << 31;
         r.EndLine();
         r.Dec();
         r << 31;
       },
       L"1f\n31"},
  };
  for (const auto& c : cases) EXPECT_EQ(SentText(c.fill), c.expected) << c.what;

  // The next record starts with the default flags again.
  EXPECT_EQ(SentText([](ILogRecBase& r) { r << hex << 255; }), L"ff");
  // The flags belong to the record, so a new one prints 255 in decimal and 1.5 without fixed
  // digits, whatever the record before it had set.
  EXPECT_EQ(SentText([](ILogRecBase& r) { r << 255 << L" " << 1.5; }), L"255 1.5");
}

TEST(LogRecTest, OnlyTextInsertsActWhileTheLevelIsOff) {
  FakeSender sender;
  {
    CLogRec rec(&sender, kLevelError, L"T");
    // The level goes off after the record is built, so each insert has to ask the sender again.
    // The texts a, b, c and d are kept, while the numbers, the bool, the pointer, hex and the line
    // feed are dropped. Once the level is on again, 255 is added in decimal.
    sender.enabled = false;
    rec << L"a" << 1 << 2u << 3.0 << true << static_cast<const void*>(&sender) << hex << "b" << std::string("c")
        << std::wstring(L"d");
    rec.EndLine();
    sender.enabled = true;
    rec << 255;
  }
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].text, L"abcd255");  // hex never applied, no line feed
}

TEST(LogRecTest, SendsOnlyWhenEnabledAtCommit) {
  FakeSender sender;
  sender.enabledLevel = kLevelError;
  { CLogRec(&sender, kLevelTrace, L"T") << L"trace"; }
  EXPECT_TRUE(sender.sent.empty());
  { CLogRec(&sender, kLevelError, L"T") << L"error"; }
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].text, L"error");
  EXPECT_EQ(sender.count, 0);  // every record gave its reference back
}

TEST(LogRecTest, LineCarriesLevelTagIdsAndCommitTime) {
  FakeSender sender;
  sender.enabledLevel = 5;
  const uint64_t before = LocalNow();
  DWORD otherThread = 0;
  {
    CLogRec rec(&sender, 5, L"Mgr");
    EXPECT_EQ(sender.count, 1);
    rec << L"x";
  }
  // The join makes the second record commit before the list is read, and it keeps the two threads
  // from using the unlocked list at once. It also fixes the order: the line of the main thread
  // comes first.
  std::thread([&] {
    otherThread = ::GetCurrentThreadId();
    CLogRec(&sender, 5, L"Item") << L"y";
  }).join();
  const uint64_t after = LocalNow();

  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].level, 5);
  EXPECT_EQ(sender.sent[0].tag, L"Mgr");
  EXPECT_EQ(sender.sent[0].processId, ::GetCurrentProcessId());
  EXPECT_EQ(sender.sent[0].threadId, ::GetCurrentThreadId());
  EXPECT_EQ(sender.sent[1].threadId, otherThread);
  // The two clock readings enclose both commits, so the times must satisfy before <= first <=
  // second <= after.
  EXPECT_GE(sender.sent[0].time, before);
  EXPECT_LE(sender.sent[1].time, after);
  EXPECT_LE(sender.sent[0].time, sender.sent[1].time);
}

TEST(LogRecTest, EveryCommitSendsTheWholeTextSoFar) {
  FakeSender sender;
  {
    CLogRec rec(&sender, kLevelError, L"T");
    rec << L"a";
    // Commit sends the text without clearing it, so the destructor's commit sends ab and not just
    // b.
    rec.Commit();
    rec << L"b";
  }
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].text, L"a");
  EXPECT_EQ(sender.sent[1].text, L"ab");
}

TEST(LogRecTest, NullSenderRecordIsInert) {
  CLogRec rec(nullptr, kLevelError, L"T");
  // There is nothing to compare here: the test passes if no insert, manipulator or commit uses the
  // null sender.
  rec << L"a" << 1 << hex << 2 << "b" << std::string("c") << 1.5 << static_cast<const void*>(&rec);
  rec.EndLine();
  rec.Commit();
}

TEST(LogRecTest, ManipulatorResultIsWhatTheInsertReturns) {
  FakeSender sender;
  FakeSender otherSender;
  CLogRec other(&otherSender, kLevelError, L"T");
  // Static, so that the lambda below can name it without a capture. Only a lambda without captures
  // converts to a plain function pointer.
  static CLogRec* target = nullptr;
  target = &other;
  {
    CLogRec rec(&sender, kLevelError, L"T");
    rec << [](ILogRecBase&) -> ILogRecBase& { return *target; } << L"into other";
  }
  ASSERT_EQ(sender.sent.size(), 1u);
  // The text after the manipulator went to the other record, yet this one still sends a line at
  // its end: an empty text does not suppress the commit.
  EXPECT_EQ(sender.sent[0].text, L"");
  // This record lives to the end of the test, so its line has to be committed by hand before it
  // can be checked.
  other.Commit();
  ASSERT_EQ(otherSender.sent.size(), 1u);
  EXPECT_EQ(otherSender.sent[0].text, L"into other");
}

}  // namespace
}  // namespace qvl::logger
