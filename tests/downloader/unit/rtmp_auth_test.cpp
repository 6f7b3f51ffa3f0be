// MD5 and base64 against their RFCs' vectors; the two authentication schemes step by step,
// with answers worked out independently (Python's hashlib and base64).
#include "rtmp/base64.h"
#include "rtmp/md5.h"
#include "rtmp/rtmp_auth.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

// The two longest texts cross a block edge: 62 bytes leave no room for the padding and length in
// the first 64-byte block, and 80 bytes fill one block and start another.
TEST(Md5, Rfc1321Vectors) {
  const struct {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.hex) << c.text;
}

TEST(Md5, PiecesHashLikeTheWhole) {
  // Split at every point around the 56- and 64-byte block edges.
  const std::string text(130, 'x');
  // The bound is inclusive, so the first piece is empty at split 0 and the second at 130, and an
  // empty Update() must change nothing. The 130 bytes make two full blocks and two bytes over, so
  // a piece may end inside a block, on its edge or past it.
  for (size_t split = 0; split <= text.size(); ++split) {
    CMd5 md5;
    md5.Update(text.substr(0, split));
    md5.Update(text.substr(split));
    EXPECT_EQ(md5.Finish(), Md5Of(text)) << split;
  }
}

// The lengths run through all remainders of three: one byte left over gives two padding signs, two
// bytes give one, and none gives no padding.
TEST(Base64, Rfc4648Vectors) {
  const char* cases[][2] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    const std::string text = c[0];
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size()), c[1]) << text;
  }
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the last two of the alphabet,
  // which must come out as + and / and not as their URL-safe substitutes.
  const uint8_t high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(Base64Encode(high, sizeof high), "+/+/");
}

// The key xsalt stands before salt, so a plain search for "salt=" would return "no". A value ends
// at a space or an ampersand, and a missing key gives an empty string. Keys are found both in the
// bracketed part and after the question mark.
TEST(QueryValue, FindsWholeKeysOnly) {
  const std::string description =
      "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=needauth&user=u&xsalt=no&salt=S1";
  EXPECT_EQ(QueryValue(description, "authmod"), "adobe");
  EXPECT_EQ(QueryValue(description, "reason"), "needauth");
  EXPECT_EQ(QueryValue(description, "salt"), "S1");
  EXPECT_EQ(QueryValue(description, "opaque"), "");
  EXPECT_EQ(QueryValue("[ code=403 need auth; authmod=llnw ]", "authmod"), "llnw");
}

constexpr uint32_t kSeed = 0xbeef;  // our challenge: "0000beef"
constexpr char kRejectAdobe[] = "[ AccessManager.Reject ] : [ authmod=adobe ] : ";

// Each rejection moves the login on one step, and query() then holds what the next connect must
// carry: nothing at first, then the user name, then the answer to the challenge. A refusal after
// the answer ends it.
TEST(RtmpAuth, AdobeNamesTheUserThenAnswersTheChallenge) {
  // The salt and challenge are the same in both rounds but the responses differ, so an opaque
  // value must enter the hash as well as be sent back.
  for (const bool withOpaque : {true, false}) {
    CRtmpAuth auth("alice", "s3cret:pw", "live", kSeed);
    EXPECT_EQ(auth.query(), "");
    ASSERT_EQ(auth.OnRejected("[ code=403 need auth; authmod=adobe ]"), EAuthVerdict::kConnectAgain);
    EXPECT_EQ(auth.query(), "?authmod=adobe&user=alice");
    const std::string challenge = std::string(kRejectAdobe) + "?reason=needauth&user=alice" +
                                  "&salt=Qx9salt&challenge=Ch4ll" + (withOpaque ? "&opaque=0paq" : "");
    ASSERT_EQ(auth.OnRejected(challenge), EAuthVerdict::kConnectAgain);
    // The challenge sent here is our own, the seed as eight hex digits; the server's Ch4ll is not
    // repeated.
    const std::string start = "?authmod=adobe&user=alice&challenge=0000beef&response=";
    // The Base64 response goes in as it is, its +, / and = not percent-encoded, unlike the user
    // name.
    EXPECT_EQ(auth.query(),
              withOpaque ? start + "R3+RMazInrFmK+DAVerJIA==&opaque=0paq" : start + "cvbvqP/LTyylKDoXHOnWdg==");
    // The password may only enter the hash, never the query in plain text.
    EXPECT_EQ(auth.query().find("s3cret"), std::string::npos);
    EXPECT_EQ(auth.OnRejected(std::string(kRejectAdobe) + "?reason=authfailed"), EAuthVerdict::kFailed);
  }
}

// The two cases differ only in the application, so its full name with the instance must be part of
// the hash. The response is 32 hex digits here, not Base64 as in the Adobe scheme, and the
// server's nonce is sent back beside our own cnonce.
TEST(RtmpAuth, LlnwAnswersTheNonceForTheApplicationAndItsInstance) {
  const struct {
    const char* app;
    const char* response;
  } cases[] = {{"live", "77b547600565492f58be3a4d1b218080"}, {"live/inst", "fdae4a4d5b5c7454f40996530bc054eb"}};
  for (const auto& c : cases) {
    CRtmpAuth auth("alice", "s3cret:pw", c.app, kSeed);
    ASSERT_EQ(auth.OnRejected("[ code=403 need auth; authmod=llnw ]"), EAuthVerdict::kConnectAgain);
    const char* challenge = "[ AccessManager.Reject ] : [ authmod=llnw ] : ?reason=needauth&user=alice&nonce=n0nce42";
    ASSERT_EQ(auth.OnRejected(challenge), EAuthVerdict::kConnectAgain);
    const std::string start = "?authmod=llnw&user=alice&nonce=n0nce42&cnonce=0000beef&nc=00000001&response=";
    EXPECT_EQ(auth.query(), start + c.response);
  }
}

// A text that asks for no login is told apart from one that names an unknown scheme. A challenge
// that lacks a value the answer needs fails at once, as does any reason other than needauth.
TEST(RtmpAuth, VerdictsOnOtherRejections) {
  const struct {
    const char* first;  // an earlier rejection, or nullptr
    const char* second;
    EAuthVerdict verdict;
  } cases[] = {
      {nullptr, "Application not found", EAuthVerdict::kNotAsked},
      {nullptr, "[ code=403 need auth; authmod=digest ]", EAuthVerdict::kUnsupported},
      {nullptr, "?reason=needauth&authmod=adobe&salt=S", EAuthVerdict::kFailed},           // no challenge or opaque
      {nullptr, "[ authmod=llnw ] : ?reason=needauth&user=alice", EAuthVerdict::kFailed},  // no nonce
      {nullptr, "[ authmod=adobe ] : ?reason=nosuchuser", EAuthVerdict::kFailed},
      // asking for the user again after it was named: the server refuses
      {"[ code=403 need auth; authmod=adobe ]", "[ code=403 need auth; authmod=adobe ]", EAuthVerdict::kFailed},
  };
  for (const auto& c : cases) {
    CRtmpAuth auth("alice", "pw", "live", kSeed);
    // The first verdict is not checked: the call only brings the object to the state where the
    // user has been named. The same text that gives kConnectAgain on a new object must then give
    // kFailed.
    if (c.first != nullptr) auth.OnRejected(c.first);
    EXPECT_EQ(auth.OnRejected(c.second), c.verdict) << c.second;
  }
}

// A challenge is answered even if the user was not named in an earlier step. Getting it again
// means the answer was not accepted, and failing here keeps the caller from connecting over and
// over.
TEST(RtmpAuth, AnAnsweredChallengeIsNotAnsweredTwice) {
  CRtmpAuth auth("alice", "pw", "live", kSeed);
  const char* challenge = "[ authmod=adobe ] : ?reason=needauth&user=alice&salt=S&challenge=C";
  ASSERT_EQ(auth.OnRejected(challenge), EAuthVerdict::kConnectAgain);
  EXPECT_EQ(auth.OnRejected(challenge), EAuthVerdict::kFailed);
}

// An unencoded ampersand would end the user name at "a b" and start another key.
TEST(RtmpAuth, UserNamesArePercentEncodedInTheQuery) {
  CRtmpAuth auth("a b&c@d", "pw", "live", kSeed);
  ASSERT_EQ(auth.OnRejected("[ code=403 need auth; authmod=adobe ]"), EAuthVerdict::kConnectAgain);
  EXPECT_EQ(auth.query(), "?authmod=adobe&user=a%20b%26c%40d");
}

// An application token from the URL (app?token=t) stays, and the login's query joins it.
TEST(RtmpAuth, TheLoginQueryJoinsATokenTheApplicationCarries) {
  const struct {
    const char* target;
    const char* query;
    const char* joined;
  } cases[] = {
      {"live", "?authmod=adobe&user=u", "live?authmod=adobe&user=u"},
      {"live?token=t", "?authmod=adobe&user=u", "live?token=t&authmod=adobe&user=u"},
      {"rtmp://h/live?token=t", "?authmod=llnw&user=u", "rtmp://h/live?token=t&authmod=llnw&user=u"},
      {"live?token=t", "", "live?token=t"},
  };
  // The question mark that opens the login query becomes an ampersand when the target already has
  // one, and an empty query leaves the target unchanged.
  for (const auto& c : cases) EXPECT_EQ(CRtmpAuth::WithQuery(c.target, c.query), c.joined) << c.target;
  // Everything from the question mark on is cut, while an instance after the slash stays part of
  // the name.
  EXPECT_EQ(CRtmpAuth::WithoutQuery("live?token=t"), "live");
  EXPECT_EQ(CRtmpAuth::WithoutQuery("live/inst"), "live/inst");
}

}  // namespace
}  // namespace zarn
