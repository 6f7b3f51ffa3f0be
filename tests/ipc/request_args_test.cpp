#include "ipc/request_args.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>

namespace qvl::ipc {
namespace {

struct IntCase {
  std::wstring text;
  const wchar_t* key;
  int32_t expected;
};

TEST(RequestArgs, FindsKeysAndTheirValues) {
  const IntCase cases[] = {
      {L"-PROGRESS 50", L"progress", 50},
      {L"/progress 50", L"PROGRESS", 50},
      {L"/progress -5", L"progress", 0},  // a value never begins with '-'
      {L"/progress -5 7", L"5", 7},       // ... the token is examined as a key instead
      {L"/progress /speed 3", L"speed", 3},
      {L"/speed 3 /progress", L"progress", 0},  // trailing key without value
      {L"--progress 5", L"progress", 0},
      {L"/progress:5", L"progress", 0},
      {L"progress 5", L"progress", 0},
      {L"/progress 1 /progress 2", L"progress", 2},     // last value wins
      {L"/progress 1 /progress", L"progress", 1},       // a key without value keeps the earlier one
      {L"/progress 1 /progress \"\"", L"progress", 0},  // an empty token is a value
      {L"", L"progress", 0},
      {L"   ", L"progress", 0},
      {std::wstring(L"/param 1\0/param 2", 17), L"param", 1},  // the text ends at a zero unit
      {L"\"/param\" 4", L"param", 4},                          // quotes are removed before the key is matched
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(CRequestArgs(c.text).getInt(c.key), c.expected)
        << std::string(c.text.begin(), c.text.end()) << " key " << std::string(c.key, c.key + wcslen(c.key));
  }
}

TEST(RequestArgs, SplitsLikeACommandLine) {
  const CRequestArgs args(L"/param 1 /output \"C:\\My Videos\\a b.flv\" /value 0A0B");
  EXPECT_EQ(args.getText(L"output"), L"C:\\My Videos\\a b.flv");
  EXPECT_EQ(args.getText(L"value"), L"0A0B");
  EXPECT_EQ(args.getText(L"missing"), L"");

  // Backslashes before a quote follow the argument rules also in the first token, which a
  // program name would not: here \" is a literal quote, so the quoted span runs to the end.
  const CRequestArgs first(L"\"C:\\dir\\\" /param 3");
  ASSERT_EQ(first.tokens().size(), 1u);
  EXPECT_EQ(first.tokens()[0], L"C:\\dir\" /param 3");
  EXPECT_EQ(first.getInt(L"param"), 0);

  const CRequestArgs escaped(L"/output a\\\\\"b c\" /x \\\\server\\share");
  EXPECT_EQ(escaped.getText(L"output"), L"a\\b c");
  EXPECT_EQ(escaped.getText(L"x"), L"\\\\server\\share");
}

TEST(RequestArgs, IntegersConvertLikeWtoiAndSaturate) {
  const struct {
    const wchar_t* text;
    int32_t expected;
  } cases[] = {
      {L"42", 42},
      {L"+7", 7},
      {L"12abc", 12},
      {L"abc", 0},
      {L"\t 9", 9},
      {L"2147483647", INT_MAX},
      {L"2147483648", INT_MAX},
      {L"99999999999999999999", INT_MAX},
      {L"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.text), c.expected) << c.text;
  EXPECT_EQ(ParseInt32(L" -2147483648"), INT_MIN);
  EXPECT_EQ(ParseInt32(L"-2147483649"), INT_MIN);

  EXPECT_EQ(ParseInt64(L"9223372036854775807"), LLONG_MAX);
  EXPECT_EQ(ParseInt64(L"18446744073709551615"), LLONG_MAX);
  EXPECT_EQ(ParseInt64(L"-9223372036854775809"), LLONG_MIN);
  EXPECT_EQ(CRequestArgs(L"/downloadedbytes 1048576").getInt64(L"downloadedbytes"), 1048576);
  EXPECT_EQ(CRequestArgs(L"/downloadedbytes 5000000000").getInt64(L"downloadedbytes"), 5000000000LL);
}

// Error details are unsigned 32-bit numbers: a certificate status such as 0x800B0109 must
// arrive whole, not cut to INT_MAX.
TEST(RequestArgs, UnsignedIntegersKeepTheFullThirtyTwoBits) {
  const struct {
    const wchar_t* text;
    uint32_t expected;
  } cases[] = {
      {L"2148204809", 0x800B0109u},
      {L"4294967295", 0xFFFFFFFFu},
      {L"4294967296", 0xFFFFFFFFu},
      {L"99999999999999999999", 0xFFFFFFFFu},
      {L"10054", 10054u},
      {L"-1", 0xFFFFFFFFu},
      {L"-2147483648", 0x80000000u},
      {L"x", 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUint32(c.text), c.expected) << c.text;
  EXPECT_EQ(CRequestArgs(L"/error2 2148204809").getUint32(L"error2"), 2148204809u);
  EXPECT_EQ(CRequestArgs(L"/error1 7").getUint32(L"error2"), 0u);
}

TEST(RequestArgs, FloatsReadDecimalWithAPointAndDropOutOfRange) {
  const struct {
    std::wstring text;
    float expected;
  } cases[] = {
      {L"12.5", 12.5f},
      {L"65536.5", 65536.5f},
      {L" +2.5e1x", 25.0f},
      {L"-0.25", -0.25f},
      {L".5", 0.5f},
      {L"1,5", 1.0f},  // ',' is never the decimal point
      {L"abc", 0.0f},
      {L"inf", 0.0f},
      {L"nan", 0.0f},
      {L"1e39", 0.0f},  // beyond a float
      {L"3.4e38", 3.4e38f},
      {L"", 0.0f},
      {L"\u0131\u0132", 12.0f},                // each unit narrowed to its low byte
      {std::wstring(255, L'0') + L"7", 0.0f},  // only the first 255 units count
      {std::wstring(254, L'0') + L"7", 7.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFloat(c.text), c.expected) << std::string(c.text.begin(), c.text.end());

  const CRequestArgs progress(L"/downloadedbytes 1048576 /progress 12.5 /time 30 /speed 65536.5");
  EXPECT_EQ(progress.getFloat(L"progress"), 12.5f);
  EXPECT_EQ(progress.getFloat(L"time"), 30.0f);
  EXPECT_EQ(progress.getFloat(L"speed"), 65536.5f);
  EXPECT_EQ(progress.getFloat(L"other"), 0.0f);
}

}  // namespace
}  // namespace qvl::ipc
