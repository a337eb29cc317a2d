// The bit writer and reader: codes checked bit by bit, a table of fields
// written and read back, buffer growth, emulation prevention and the reader's
// bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cbs_streams.h"
#include "vesk_bitstream.h"

namespace {

// The reader points into bytes without copying, so the vector must outlive it and must not be
// resized meanwhile. It starts on the first byte with all 8 bits unread.
BitstreamReadValue ReaderOver(const std::vector<uint8_t>& bytes) {
  BitstreamReadValue r;
  r.cur = r.start = bytes.data();
  r.end = bytes.data() + bytes.size();
  r.avail = 8;
  r.zero_count = 0;
  return r;
}

enum class Code { kFixed, kUe, kSe, kAlignOnes, kAlignZeros };

struct FieldCase {
  Code code;
  // 64 bits wide, so one type holds both the unsigned value 0xFFFFFFFE and the negative INT32_MIN
  // + 1.
  int64_t value;
  int width;         // kFixed only
  const char* bits;  // the code alone; null where only the round trip matters
};

std::string Zeros(size_t n) { return std::string(n, '0'); }

void Put(BitstreamOperate& w, const FieldCase& c) {
  switch (c.code) {
    case Code::kFixed:
      w.BitstreamPutUi(static_cast<uint32_t>(c.value), c.width);
      break;
    case Code::kUe:
      w.BitstreamPutUe(static_cast<uint32_t>(c.value));
      break;
    case Code::kSe:
      w.BitstreamPutSe(static_cast<int32_t>(c.value));
      break;
    case Code::kAlignOnes:
      w.BitstreamByteAligning(1);
      break;
    case Code::kAlignZeros:
      w.BitstreamByteAligning(0);
      break;
  }
}

// The order matters for the round trip. The first eight fields take 52 bits, so aligning with ones
// adds four. Three 63-bit codes and a single 1 then end at bit 246, so aligning with zeros adds
// two.
const FieldCase kFields[] = {
    {Code::kUe, 0, 0, "1"},
    {Code::kUe, 4, 0, "00101"},
    {Code::kSe, -2, 0, "00101"},
    {Code::kSe, 2, 0, "00100"},
    {Code::kSe, 0, 0, "1"},
    {Code::kFixed, 5, 3, "101"},
    {Code::kFixed, 0xABCDEF01, 32, "10101011110011011110111100000001"},
    {Code::kFixed, 7, 0, ""},
    {Code::kAlignOnes, 0, 0, nullptr},
    {Code::kUe, 0xFFFFFFFE, 0, nullptr},
    {Code::kSe, INT32_MIN + 1, 0, nullptr},
    {Code::kSe, INT32_MAX, 0, nullptr},
    {Code::kFixed, 1, 1, "1"},
    {Code::kAlignZeros, 0, 0, nullptr},
    {Code::kAlignZeros, 0, 0, ""},  // already aligned: nothing
    {Code::kUe, 255, 0, "00000000100000000"},
};

TEST(BitstreamWriter, WritesEachCodeBitByBit) {
  for (const FieldCase& c : kFields) {
    if (c.bits == nullptr) continue;
    // A fresh writer for each case, so the expected bits start at bit 0 and the alignment case
    // finds nothing to fill.
    OwnedWriter w;
    Put(w, c);
    EXPECT_EQ(BitString(w), c.bits) << "value " << c.value;
  }
  OwnedWriter w;
  // Value plus one is 2^32, which needs 33 bits, and 32 zeros go in front: 65 bits in all.
  w.BitstreamPutUe(0xFFFFFFFF);  // the one code wider than 64 bits
  EXPECT_EQ(BitString(w), Zeros(32) + "1" + Zeros(32));
}

TEST(BitstreamWriter, FieldsReadBackInOrder) {
  OwnedWriter w;
  for (const FieldCase& c : kFields) Put(w, c);
  // Fills the last byte: the fields end at bit 265 and seven zeros bring them to 272, or 34 bytes
  // before escaping.
  w.BitstreamByteAligning(0);
  std::vector<uint8_t> bytes = EscapedBytes(w);
  BitstreamReadValue r = ReaderOver(bytes);
  for (const FieldCase& c : kFields) {
    switch (c.code) {
      case Code::kFixed: {
        // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined. Width 0
        // gives mask 0, so the field with value 7 must read back as 0.
        uint32_t mask = c.width == 32 ? ~0u : (1u << c.width) - 1;
        EXPECT_EQ(r.BitstreamReadU(c.width), static_cast<uint32_t>(c.value) & mask);
        break;
      }
      case Code::kUe:
        EXPECT_EQ(r.BitstreamReadUe(), static_cast<uint32_t>(c.value));
        break;
      case Code::kSe:
        EXPECT_EQ(r.BitstreamReadSe(), c.value);
        break;
      case Code::kAlignOnes:
      case Code::kAlignZeros:
        // The padding length depends on the fields before it, so it is read until the boundary; an
        // already aligned position reads nothing.
        while (!r.BitstreamByteAligned()) {
          EXPECT_EQ(r.BitstreamReadU1(), c.code == Code::kAlignOnes ? 1u : 0u);
        }
        break;
    }
  }
  while (!r.BitstreamByteAligned()) EXPECT_EQ(r.BitstreamReadU1(), 0u);
  EXPECT_TRUE(r.BitstreamEof());
}

TEST(BitstreamWriter, GrowsAndKeepsWhatWasWritten) {
  OwnedWriter w;
  w.BitstreamPutUi(0x5, 3);
  w.BitstreamStart();  // a second packer joins: the bits stay
  EXPECT_EQ(BitString(w), "101");
  w.BitstreamByteAligning(0);
  // With the padded first byte this makes exactly 4096 bytes, which must fit without growth; one
  // more byte must double the capacity.
  for (int i = 0; i < 4095; i++) w.BitstreamPutUi(0xA5, 8);
  EXPECT_EQ(w.capacity, 4096);
  w.BitstreamPutUi(0x3C, 8);  // byte 4097
  EXPECT_EQ(w.capacity, 8192);
  EXPECT_EQ(w.total, 4097 * 8);
  EXPECT_EQ(w.data[4096], 0x3C);
  // Memory gained by growing must be zero beyond the written bytes.
  EXPECT_EQ(w.data[4097], 0);
  EXPECT_FALSE(w.alloc_failed);

  OwnedWriter t;
  // On an empty writer the stop bit and its padding give 0x80. The header 3, 7 packs as 0 11
  // 00111, which is 0x67, and the last data bit plus the stop bit give 0xC0.
  t.RbspTrailingBits();
  t.NalStartCodePrefix();
  t.NalHeader(3, 7);
  t.BitstreamPutUi(1, 1);
  t.RbspTrailingBits();
  EXPECT_EQ(std::vector<uint8_t>(t.data, t.data + t.total / 8), (std::vector<uint8_t>{0x80, 0, 0, 0, 1, 0x67, 0xC0}));
}

TEST(BitstreamReader, DropsEmulationPreventionBytes) {
  // bytes is the raw stream and read_bytes what the reader must return. In the third case each 03
  // after two zeros is dropped, and the zero count starts again after the first, so the second
  // pair of zeros is recognised on its own.
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> read_bytes;
  } cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x03, 0x01}, {0x00, 0x03, 0x01}},  // one zero byte: the 03 is data
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x02}},
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},  // the second 03 follows no zeros
      {{0x00, 0x00, 0x03}, {0x00, 0x00}},              // an emulation byte at the very end
  };
  for (const Case& c : cases) {
    BitstreamReadValue r = ReaderOver(c.bytes);
    for (uint32_t expected : c.read_bytes) EXPECT_EQ(r.BitstreamReadU8(), expected);
    EXPECT_EQ(r.BitstreamReadU8(), 0u);  // past the end: zeros, nothing read
    EXPECT_TRUE(r.BitstreamEof()) << c.bytes.size() << " bytes";
    EXPECT_EQ(r.BitstreamPeekU1(), 0u);
  }
}

TEST(BitstreamReader, StartCodesPeeksAndSkips) {
  // The prefix must begin at the current position: {1, 0, 0, 1} is not searched further. advance
  // is 3 or 4 bytes for a match and 0 otherwise, since a failed search must not move the reader.
  struct Case {
    std::vector<uint8_t> bytes;
    bool found;
    long advance;
  } cases[] = {
      {{0, 0, 1, 0x67}, true, 3}, {{0, 0, 0, 1, 0x67}, true, 4}, {{0, 0, 2, 0x67}, false, 0},
      {{0, 0}, false, 0},         {{0, 0, 0}, false, 0},         {{1, 0, 0, 1}, false, 0},
  };
  for (const Case& c : cases) {
    BitstreamReadValue r = ReaderOver(c.bytes);
    EXPECT_EQ(r.FindNalStartPrefix(), c.found);
    EXPECT_EQ(r.cur - r.start, c.advance);
  }

  std::vector<uint8_t> bytes = {0xB4, 0x0F};
  BitstreamReadValue r = ReaderOver(bytes);
  // 0xB4 is 10110100. The peek and the zero-width read consume nothing, so skipping 101 leaves
  // 10100, which is 0x14.
  EXPECT_EQ(r.BitstreamPeekU1(), 1u);
  EXPECT_EQ(r.BitstreamReadU(0), 0u);
  r.BitstreamSkipU(3);
  EXPECT_EQ(r.BitstreamReadU(5), 0x14u);
  EXPECT_TRUE(r.BitstreamByteAligned());
  r.BitstreamSkipU(100);  // stops at the end
  EXPECT_TRUE(r.BitstreamEof());
  EXPECT_EQ(r.cur, r.end);
}

TEST(BitstreamReader, ExpGolombAtAndPastTheEnd) {
  // 40 leading zeros: beyond 32 bits the value saturates.
  OwnedWriter w;
  // Written in two halves because one fixed field holds at most 32 bits of value.
  w.BitstreamPutUi(0, 20);
  w.BitstreamPutUi(0, 20);
  w.BitstreamPutUi(1, 1);
  w.BitstreamPutUi(0xFFFFFFFF, 32);  // the 40 bits after the 1
  w.BitstreamPutUi(0xFF, 8);
  w.BitstreamPutUi(0xA5, 8);
  w.BitstreamByteAligning(1);
  // The bytes are used unescaped: the five zero bytes are followed by 0xFF, so the reader finds no
  // 03 to drop.
  std::vector<uint8_t> raw(w.data, w.data + w.total / 8);
  BitstreamReadValue r = ReaderOver(raw);
  EXPECT_EQ(r.BitstreamReadUe(), UINT32_MAX);
  // Reading 0xA5 next shows that all 40 bits after the 1 were consumed although the value
  // saturated.
  EXPECT_EQ(r.BitstreamReadU(8), 0xA5u);

  // All zeros: the count stops at the end of data.
  std::vector<uint8_t> zeros(64, 0);
  BitstreamReadValue z = ReaderOver(zeros);
  // No 1 bit ever ends the run of 512 zeros, so the end of the data must stop the count, and the
  // result is the saturated value.
  EXPECT_EQ(z.BitstreamReadUe(), UINT32_MAX);
  EXPECT_TRUE(z.BitstreamEof());
  // With nothing left to read, a signed code must give 0, unlike the saturated unsigned read
  // before it.
  EXPECT_EQ(z.BitstreamReadSe(), 0);

  std::vector<uint8_t> small = {0x40};  // ue 010 -> 1, se 1
  BitstreamReadValue s = ReaderOver(small);
  EXPECT_EQ(s.BitstreamReadSe(), 1);
}

}  // namespace
