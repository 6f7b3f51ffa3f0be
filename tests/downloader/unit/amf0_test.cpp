/*
 * Checks the AMF0 reader against hand-made bytes and against what the AMF0 writer produces. The
 * fixed encodings matter because a mistake shared by reader and writer would cancel out in a round
 * trip. The remaining tests feed the reader cut, oversized and deeply nested input and expect a
 * refusal. ReadOne uses a fresh reader per call; tests that look at position, end or value budget
 * build their own, since that state belongs to the reader.
 */
#include "amf/amf0_reader.h"
#include "amf/amf0_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

// Takes ints so that hex bytes and character literals can mix in one list without narrowing
// errors.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

// On a failed read the returned value means nothing; pass ok to tell. Callers use the result after
// the temporary input bytes are gone, so a value must own its text and properties.
SAmfValue ReadOne(const std::vector<uint8_t>& bytes, bool* ok = nullptr) {
  CAmf0Reader reader(bytes.data(), bytes.size());
  SAmfValue value;
  const bool read = reader.Read(value);
  if (ok != nullptr) *ok = read;
  return value;
}

// Encodings written out by hand from the AMF0 specification.
TEST(Amf0Reader, DecodesEveryMarker) {
  bool ok = false;
  // Big-endian IEEE double: 0x3FF0 holds sign 0 and exponent 1023, which is the bias, so the value
  // is 2^0 = 1.
  EXPECT_EQ(ReadOne(Bytes({0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), &ok).number, 1.0);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(ReadOne(Bytes({0x01, 0x01})).boolean);
  EXPECT_EQ(ReadOne(Bytes({0x02, 0x00, 0x02, 'a', 'b'})).text, "ab");
  EXPECT_EQ(ReadOne(Bytes({0x0C, 0, 0, 0, 3, 'x', 'y', 'z'})).text, "xyz");
  EXPECT_EQ(ReadOne(Bytes({0x05})).kind, EAmfKind::Null);
  EXPECT_EQ(ReadOne(Bytes({0x06})).kind, EAmfKind::Undefined);

  // One property, k = false; the empty name (0, 0) followed by 0x09 closes the object.
  const SAmfValue object = ReadOne(Bytes({0x03, 0, 1, 'k', 0x01, 0x00, 0, 0, 0x09}));
  ASSERT_EQ(object.kind, EAmfKind::Object);
  ASSERT_NE(object.find("k"), nullptr);
  EXPECT_FALSE(object.find("k")->boolean);

  // The ECMA array's count is a hint only: 5 announced, 1 present.
  const SAmfValue ecma = ReadOne(Bytes({0x08, 0, 0, 0, 5, 0, 1, 'n', 0x05, 0, 0, 0x09}));
  ASSERT_EQ(ecma.kind, EAmfKind::EcmaArray);
  EXPECT_EQ(ecma.properties.size(), 1u);

  const SAmfValue strict = ReadOne(Bytes({0x0A, 0, 0, 0, 2, 0x05, 0x01, 0x01}));
  ASSERT_EQ(strict.kind, EAmfKind::StrictArray);
  ASSERT_EQ(strict.elements.size(), 2u);
  EXPECT_TRUE(strict.elements[1].boolean);

  // The double 0x4000000000000000 is 2.0; the zone is a signed 16-bit number, so 0xFFC4 = 65476 -
  // 65536 = -60.
  const SAmfValue date = ReadOne(Bytes({0x0B, 0x40, 0x00, 0, 0, 0, 0, 0, 0, 0xFF, 0xC4}));
  ASSERT_EQ(date.kind, EAmfKind::Date);
  EXPECT_EQ(date.number, 2.0);
  EXPECT_EQ(date.timeZone, -60);
}

TEST(Amf0Writer, RoundTripsANestedValue) {
  SAmfValue root;
  root.kind = EAmfKind::EcmaArray;
  SAmfValue inner;
  inner.kind = EAmfKind::Object;
  // 70000 is above 65535, the most a 16-bit length holds, so this needs the form with a 32-bit
  // length.
  inner.properties.emplace_back("s", SAmfValue::MakeString(std::string(70000, 'q')));  // long string
  inner.properties.emplace_back("n", SAmfValue::MakeNumber(-0.5));
  SAmfValue list;
  list.kind = EAmfKind::StrictArray;
  list.elements.push_back(SAmfValue::MakeNumber(3));
  list.elements.emplace_back();  // undefined
  SAmfValue date;
  date.kind = EAmfKind::Date;
  date.number = 1.5e12;
  date.timeZone = 120;
  list.elements.push_back(date);
  root.properties.emplace_back("inner", inner);
  root.properties.emplace_back("list", list);
  SAmfValue null;
  null.kind = EAmfKind::Null;
  root.properties.emplace_back("null", null);

  std::vector<uint8_t> bytes;
  CAmf0Writer(bytes).Value(root);
  CAmf0Reader reader(bytes.data(), bytes.size());
  SAmfValue back;
  ASSERT_TRUE(reader.Read(back));
  // Bytes left over would mean that writer and reader disagree on some length.
  EXPECT_TRUE(reader.atEnd());
  ASSERT_EQ(back.kind, EAmfKind::EcmaArray);
  const SAmfValue* backInner = back.find("inner");
  ASSERT_NE(backInner, nullptr);
  EXPECT_EQ(backInner->stringOf("s").size(), 70000u);
  EXPECT_EQ(backInner->find("n")->number, -0.5);
  const SAmfValue* backList = back.find("list");
  ASSERT_NE(backList, nullptr);
  ASSERT_EQ(backList->elements.size(), 3u);
  EXPECT_EQ(backList->elements[1].kind, EAmfKind::Undefined);
  EXPECT_EQ(backList->elements[2].number, 1.5e12);
  EXPECT_EQ(backList->elements[2].timeZone, 120);
  EXPECT_EQ(back.find("null")->kind, EAmfKind::Null);
}

// Every truncation of a valid encoding is refused and leaves the position where it was.
TEST(Amf0Reader, RefusesEveryTruncation) {
  std::vector<uint8_t> bytes;
  CAmf0Writer writer(bytes);
  writer.ObjectBegin();
  writer.PropertyName("a");
  writer.Number(1);
  writer.PropertyName("b");
  writer.String("text");
  writer.ObjectEnd();
  // Stops one short of the full size, as the whole encoding is valid; size 0 covers empty input.
  for (size_t size = 0; size < bytes.size(); ++size) {
    CAmf0Reader reader(bytes.data(), size);
    SAmfValue value;
    EXPECT_FALSE(reader.Read(value)) << size;
    EXPECT_EQ(reader.position(), 0u);
  }
}

TEST(Amf0Reader, RefusesHostileCountsAndNesting) {
  bool ok = true;
  ReadOne(Bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05}), &ok);  // four billion elements announced
  EXPECT_FALSE(ok);
  std::vector<uint8_t> deep;
  // Each level is an array of one element, and the innermost holds a null, so the input is
  // complete and only its depth is left to refuse.
  for (int i = 0; i < 1000; ++i) deep.push_back(0x0A), deep.insert(deep.end(), {0, 0, 0, 1});
  deep.push_back(0x05);
  ReadOne(deep, &ok);
  EXPECT_FALSE(ok);
  ReadOne(Bytes({0x11, 0x02}), &ok);  // an AMF3 switch is not AMF0
  EXPECT_FALSE(ok);
}

// Values are counted across one reader, nested ones included; arrays grow only as their
// elements are read, so a count that matches the bytes left costs no more than the bytes.
TEST(Amf0Reader, YieldsABoundedNumberOfValues) {
  struct SCase {
    uint32_t nulls;
    bool fits;
  };
  // The array itself counts as a value: kMaxValues - 1 nulls plus the array just reach the limit,
  // one more null passes it.
  for (const SCase& c : {SCase{CAmf0Reader::kMaxValues - 1, true}, SCase{CAmf0Reader::kMaxValues, false}}) {
    std::vector<uint8_t> bytes = {0x0A, uint8_t(c.nulls >> 24), uint8_t(c.nulls >> 16), uint8_t(c.nulls >> 8),
                                  uint8_t(c.nulls)};
    bytes.insert(bytes.end(), c.nulls, 0x05);
    CAmf0Reader reader(bytes.data(), bytes.size());
    SAmfValue value;
    EXPECT_EQ(reader.Read(value), c.fits) << c.nulls;
    // overLimit tells a spent budget from malformed bytes, which Read also answers with false.
    EXPECT_EQ(reader.overLimit(), !c.fits) << c.nulls;
    if (c.fits) {
      EXPECT_EQ(value.elements.size(), c.nulls);
    }
  }
  // The budget is the reader's, not the value's: two arrays of half the limit do not both fit.
  std::vector<uint8_t> two;
  for (int i = 0; i < 2; ++i) {
    // Each array costs n + 1 values. With a limit of 100, say, the first takes 51 and the second
    // would bring the total to 102.
    const uint32_t n = CAmf0Reader::kMaxValues / 2;
    two.insert(two.end(), {0x0A, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    two.insert(two.end(), n, 0x05);
  }
  CAmf0Reader reader(two.data(), two.size());
  SAmfValue value;
  EXPECT_TRUE(reader.Read(value));
  EXPECT_FALSE(reader.Read(value));
  EXPECT_TRUE(reader.overLimit());
}

}  // namespace
}  // namespace zarn
