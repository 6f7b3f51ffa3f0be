#include "rtmp/handshake.h"
#include "rtmp/sha256.h"
#include "hex_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zarn {
namespace {

Sha256Digest Hash(const std::string& text) {
  CSha256 sha;
  sha.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return sha.Finish();
}

// FIPS 180-4 examples, plus lengths around the padding boundary checked by split feeding.
TEST(Sha256, MatchesPublishedVectors) {
  EXPECT_EQ(Hex(Hash("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Hash("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes in blocks of 1000, which is not a multiple of the 64-byte hash block: the
  // first Update leaves 40 bytes over, so later calls have to continue a partly filled block.
  CSha256 million;
  const std::string block(1000, 'a');
  for (int i = 0; i < 1000; ++i) million.Update(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  EXPECT_EQ(Hex(million.Finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, SplitUpdatesGiveTheSameDigest) {
  // Padding adds one marker byte and an 8-byte length: 55 + 9 = 64 still fits one block, while 56
  // bytes need a second one. The other sizes sit on or beside block ends, or well past them.
  for (size_t size : {55u, 56u, 63u, 64u, 65u, 127u, 128u, 200u}) {
    std::vector<uint8_t> data(size);
    // 7 is odd, so these values do not repeat within 200 bytes, and a piece that is lost or
    // misplaced changes the input.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    CSha256 whole;
    whole.Update(data.data(), data.size());
    CSha256 pieces;
    for (size_t i = 0; i < size; i += 5) pieces.Update(data.data() + i, std::min<size_t>(5, size - i));
    EXPECT_EQ(Hex(whole.Finish()), Hex(pieces.Finish())) << size;
  }
}

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block is hashed first).
TEST(HmacSha256, MatchesRfc4231) {
  const std::vector<uint8_t> key1(20, 0x0b);
  const std::string data1 = "Hi There";
  EXPECT_EQ(Hex(HmacSha256(key1.data(), key1.size(), reinterpret_cast<const uint8_t*>(data1.data()), data1.size())),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  const std::string key2 = "Jefe";
  const std::string data2 = "what do ya want for nothing?";
  // The message goes in as two ranges, 10 bytes and the rest, and must hash as if joined. The
  // digest helper below depends on this form to leave out a gap.
  EXPECT_EQ(Hex(HmacSha256(reinterpret_cast<const uint8_t*>(key2.data()), key2.size(),
                           reinterpret_cast<const uint8_t*>(data2.data()), 10,
                           reinterpret_cast<const uint8_t*>(data2.data()) + 10, data2.size() - 10)),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  const std::vector<uint8_t> key6(131, 0xaa);
  const std::string data6 = "Test Using Larger Than Block-Size Key - Hash Key First";
  EXPECT_EQ(Hex(HmacSha256(key6.data(), key6.size(), reinterpret_cast<const uint8_t*>(data6.data()), data6.size())),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// The public Flash handshake keys, written out here independently of the code under test.
const uint8_t kTail[32] = {0xF0, 0xEE, 0xC2, 0x4A, 0x80, 0x68, 0xBE, 0xE8, 0x2E, 0x00, 0xD0,
                           0xD1, 0x02, 0x9E, 0x7E, 0x57, 0x6E, 0xEC, 0x5D, 0x2D, 0x29, 0x80,
                           0x6F, 0xAB, 0x93, 0xB8, 0xE6, 0x36, 0xCF, 0xEB, 0x31, 0xAE};
// strlen leaves out the terminating zero, so the keys are 30 + 32 = 62 and 36 + 32 = 68 bytes.
// Digests use only the text part (30 or 36), signing keys the whole.
std::vector<uint8_t> Key(const char* text) {
  std::vector<uint8_t> key(text, text + std::strlen(text));
  key.insert(key.end(), kTail, kTail + 32);
  return key;
}
const std::vector<uint8_t> kPlayerKey = Key("Genuine Adobe Flash Player 001");
const std::vector<uint8_t> kServerKey = Key("Genuine Adobe Flash Media Server 001");

// The four bytes at base choose where the digest lies. A sum of 1020 gives 1020 % 728 = 292, so
// base 8 leads to offset 304. The largest offsets are 739 and 1503, so 32 digest bytes end before
// the second scheme's base or within the block.
size_t Offset(const uint8_t* block, size_t base) {
  return (size_t(block[base]) + block[base + 1] + block[base + 2] + block[base + 3]) % 728 + base + 4;
}

// A digest cannot cover itself, so the HMAC runs over the bytes before and after its 32-byte slot,
// 1504 in all, whatever that slot holds.
Sha256Digest Digest(const uint8_t* block, size_t offset, const std::vector<uint8_t>& key, size_t keySize) {
  return HmacSha256(key.data(), keySize, block, offset, block + offset + 32, 1536 - offset - 32);
}

TEST(Handshake, C1CarriesAPlayerDigestAtTheFirstSchemeOffset) {
  for (uint32_t seed : {1u, 77u, 123456u}) {
    CHandshake handshake(seed);
    const uint8_t* c0c1 = handshake.c0c1();
    EXPECT_EQ(c0c1[0], 3);
    const uint8_t* c1 = c0c1 + 1;
    EXPECT_NE(std::memcmp(c1 + 4, "\0\0\0\0", 4), 0) << "a zero version means no digest";
    // The position is worked out from the sent bytes, as a server would do it, so the test needs
    // no knowledge of how the seed fills the block.
    const size_t offset = Offset(c1, 8);
    const Sha256Digest expected = Digest(c1, offset, kPlayerKey, 30);
    EXPECT_EQ(std::memcmp(expected.data(), c1 + offset, 32), 0) << seed;
  }
}

// A server block with a valid digest under the given scheme base (8 or 772).
std::vector<uint8_t> DigestS0S1(size_t base, uint8_t fill) {
  std::vector<uint8_t> s0s1(1 + 1536);
  s0s1[0] = 3;
  for (size_t i = 1; i < s0s1.size(); ++i) s0s1[i] = static_cast<uint8_t>(i * 31 + fill);
  uint8_t* s1 = s0s1.data() + 1;
  // The fill must come first, since it supplies the four bytes that fix the offset. Writing the
  // digest leaves them alone, as the slot starts at base + 4 or later.
  const size_t offset = Offset(s1, base);
  const Sha256Digest digest = Digest(s1, offset, kServerKey, 36);
  std::memcpy(s1 + offset, digest.data(), 32);
  return s0s1;
}

TEST(Handshake, AnswersADigestServerWithASignedC2) {
  // Base 772 makes the client look in the second place too, as that block was given no digest for
  // base 8.
  for (size_t base : {8u, 772u}) {
    CHandshake handshake(9);
    const std::vector<uint8_t> s0s1 = DigestS0S1(base, 5);
    ASSERT_TRUE(handshake.AcceptS0S1(s0s1.data()));
    EXPECT_TRUE(handshake.serverUsesDigest()) << base;
    const uint8_t* s1 = s0s1.data() + 1;
    const size_t offset = Offset(s1, base);
    // Signing takes two steps: the full player key over the server's 32-byte digest gives a key
    // for this connection, which then signs the first 1504 bytes of C2. The signature fills the
    // last 32.
    const Sha256Digest signingKey = HmacSha256(kPlayerKey.data(), kPlayerKey.size(), s1 + offset, 32);
    const Sha256Digest signature = HmacSha256(signingKey.data(), 32, handshake.c2(), 1504);
    EXPECT_EQ(std::memcmp(signature.data(), handshake.c2() + 1504, 32), 0) << base;
  }
}

TEST(Handshake, EchoesAPlainServerAndRejectsOtherVersions) {
  std::vector<uint8_t> s0s1 = DigestS0S1(8, 1);
  // With this fill the four offset bytes sum to 24 + 55 + 86 + 117 = 282, so the digest sits at
  // 294 to 325. Bytes 700 and 40 are outside it but covered by it, so the stored digest no longer
  // matches.
  s0s1[1 + 700] ^= 0xFF;  // spoils the digest (it lies before or after byte 700 either way)
  s0s1[1 + 40] ^= 0xFF;
  CHandshake handshake(3);
  ASSERT_TRUE(handshake.AcceptS0S1(s0s1.data()));
  EXPECT_FALSE(handshake.serverUsesDigest());
  EXPECT_EQ(std::memcmp(handshake.c2(), s0s1.data() + 1, 1536), 0);

  s0s1[0] = 6;  // encrypted RTMPE, which we do not speak
  // The same block was accepted with version 3, so only the version byte can cause this refusal.
  EXPECT_FALSE(CHandshake(3).AcceptS0S1(s0s1.data()));
}

TEST(Handshake, AcceptsS2AsEchoOrServerSignatureOnly) {
  // AcceptS0S1 is not called here, so CheckS2 has to judge by C1 alone.
  CHandshake handshake(11);
  const uint8_t* c1 = handshake.c0c1() + 1;
  std::vector<uint8_t> echo(c1, c1 + 1536);
  echo[0] = 0x55;  // a server may put its own time in
  EXPECT_TRUE(handshake.CheckS2(echo.data()));

  // The constant fill is no echo of C1, so this reply can pass only by its signature: the C2
  // scheme mirrored, with the full server key over the digest in C1.
  std::vector<uint8_t> signedS2(1536, 0x42);
  const size_t offset = Offset(c1, 8);
  const Sha256Digest signingKey = HmacSha256(kServerKey.data(), kServerKey.size(), c1 + offset, 32);
  const Sha256Digest signature = HmacSha256(signingKey.data(), 32, signedS2.data(), 1504);
  std::memcpy(signedS2.data() + 1504, signature.data(), 32);
  EXPECT_TRUE(handshake.CheckS2(signedS2.data()));

  // Byte 100 lies in the signed 1504 bytes, so one flipped bit must invalidate the signature.
  signedS2[100] ^= 1;
  EXPECT_FALSE(handshake.CheckS2(signedS2.data()));
}

}  // namespace
}  // namespace zarn
