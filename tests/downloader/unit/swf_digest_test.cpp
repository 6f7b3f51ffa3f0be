#include "rtmp/swf_digest.h"

#include "hex_digest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

using Bytes = std::vector<uint8_t>;

// A player file of 3008 bytes: "FWS", version 10, its length, then a pattern. Its hash was
// computed apart from this code (Python's hmac, keyed "Genuine Adobe Flash Player 001").
constexpr char kExpectedHash[] = "5edd3100e06d11a2c40868e54553dd4f0f1cfd49f9767caa3438b44b5e0cd075";
constexpr uint32_t kExpectedSize = 3008;

Bytes Body(size_t size, bool pattern = true) {
  Bytes body(size);
  for (size_t i = 0; i < size; ++i) body[i] = pattern ? static_cast<uint8_t>(i * 7) : 0;
  return body;
}

Bytes Header(char signature, uint32_t length) {
  return {static_cast<uint8_t>(signature),
          'W',
          'S',
          10,
          static_cast<uint8_t>(length),
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 24)};
}

Bytes Fws(const Bytes& body) {
  Bytes file = Header('F', static_cast<uint32_t>(8 + body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

Bytes Cws(const Bytes& body) {
  Bytes file = Header('C', static_cast<uint32_t>(8 + body.size()));
  uLongf packedSize = compressBound(static_cast<uLong>(body.size()));
  Bytes packed(packedSize);
  EXPECT_EQ(Z_OK, compress(packed.data(), &packedSize, body.data(), static_cast<uLong>(body.size())));
  file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
  return file;
}

// Feeds file in pieces of step bytes (all at once when step is 0), then ends it.
ESwfDetail Digest(CSwfDigest& digest, const Bytes& file, size_t step) {
  if (step == 0) step = file.size();
  for (size_t at = 0; at < file.size(); at += step) {
    const ESwfDetail added = digest.Add(file.data() + at, std::min(step, file.size() - at));
    if (added != kSwfDetailNone) return added;
  }
  return digest.Finish();
}

TEST(SwfDigest, HashesThePlainAndTheInflatedFileAlike) {
  Bytes cwsWithTail = Cws(Body(3000));
  cwsWithTail.insert(cwsWithTail.end(), {'j', 'u', 'n', 'k'});  // after the zlib stream: not the file's
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {{"FWS", Fws(Body(3000))}, {"CWS", Cws(Body(3000))}, {"CWS and bytes after it", cwsWithTail}};
  for (const auto& c : cases) {
    for (size_t step : {size_t(0), size_t(1), size_t(7), size_t(4096)}) {
      CSwfDigest digest;
      ASSERT_EQ(kSwfDetailNone, Digest(digest, c.file, step)) << c.name << " step " << step;
      EXPECT_EQ(kExpectedHash, Hex(digest.hash())) << c.name << " step " << step;
      EXPECT_EQ(kExpectedSize, digest.size()) << c.name << " step " << step;
    }
  }
}

// The size is what inflated, as the server's player would count it, not what the header says.
TEST(SwfDigest, SizeIsTheBytesHashedNotTheHeadersLength) {
  Bytes file = Cws(Body(3000));
  file[4] = 1;  // a declared length of a few bytes
  CSwfDigest digest;
  ASSERT_EQ(kSwfDetailNone, Digest(digest, file, 0));
  EXPECT_EQ(kExpectedSize, digest.size());
}

TEST(SwfDigest, RefusesWhatGivesNoHash) {
  Bytes cws = Cws(Body(3000));
  Bytes cut(cws.begin(), cws.end() - 10);
  Bytes corrupt = cws;
  corrupt[8] ^= 0xff;  // the zlib header's check fails
  Bytes damaged = cws;
  for (size_t i = 12; i < 40; ++i) damaged[i] = 0xff;  // a block that does not decode
  const struct {
    const char* name;
    Bytes file;
    ESwfDetail expected;
  } cases[] = {
      {"ZWS", Header('Z', 3008), kSwfDetailLzma},
      {"no SWF", Bytes{'<', 'h', 't', 'm', 'l', '>', ' ', ' ', ' '}, kSwfDetailNotSwf},
      {"FWX", Bytes{'F', 'W', 'X', 10, 0, 0, 0, 0}, kSwfDetailNotSwf},
      {"empty", Bytes{}, kSwfDetailTruncated},
      {"header cut", Bytes{'F', 'W', 'S', 10}, kSwfDetailTruncated},
      {"zlib stream cut", cut, kSwfDetailTruncated},
      {"zlib header broken", corrupt, kSwfDetailCorrupt},
      {"zlib data broken", damaged, kSwfDetailCorrupt},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t(0), size_t(1)}) {
      CSwfDigest digest;
      EXPECT_EQ(c.expected, Digest(digest, c.file, step)) << c.name << " step " << step;
      // A failure stays: nothing after it gives a hash.
      if (!c.file.empty()) {
        EXPECT_EQ(c.expected, digest.Add(c.file.data(), 1)) << c.name;
      }
    }
  }
}

// A file inflating past the limit is refused however small it arrives (a zlib bomb included),
// and one exactly at the limit is taken.
TEST(SwfDigest, RefusesAFileOverItsLimit) {
  const size_t limit = 64 * 1024;
  const struct {
    const char* name;
    Bytes file;
    ESwfDetail expected;
  } cases[] = {
      {"FWS at the limit", Fws(Body(limit - 8)), kSwfDetailNone},
      {"FWS a byte over", Fws(Body(limit - 7)), kSwfDetailTooLarge},
      {"CWS at the limit", Cws(Body(limit - 8, false)), kSwfDetailNone},
      {"CWS of zeros far over", Cws(Body(16 * limit, false)), kSwfDetailTooLarge},
  };
  for (const auto& c : cases) {
    CSwfDigest digest(limit);
    EXPECT_EQ(c.expected, Digest(digest, c.file, 0)) << c.name;
    if (c.expected == kSwfDetailNone) {
      EXPECT_EQ(limit, digest.size()) << c.name;
    }
  }
}

}  // namespace
}  // namespace zarn
