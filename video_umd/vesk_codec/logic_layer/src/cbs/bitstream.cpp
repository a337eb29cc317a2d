// The bit writer and reader of the parameter-set packers and the SPS parser.
// The reader takes its bytes from callers and from streams we do not
// control, so no read reaches `end`: bits there read as zeros.
#include "vesk_bitstream.h"

#include <cstdlib>
#include <cstring>

namespace {

// Packs values bit by bit, most significant bit first, into a heap buffer that grows in 4096-byte
// steps, and reads such bits back from a NAL unit held by the caller. On the writing side the
// other put methods end in BitstreamPutUi, which counts bits in total and leaves alloc_failed set
// once memory or the count runs out, so a packer can check that flag once at its end. On the
// reading side cur and avail mark the next bit, and BitstreamReadU1 drops emulation-prevention
// bytes as it enters a byte.
constexpr int32_t kWriterChunk = 4096;
constexpr uint32_t kEmulationPreventionByte = 0x03;

}  // namespace

bool BitstreamOperate::Grow() {
  if (alloc_failed || capacity > INT32_MAX - kWriterChunk) {
    alloc_failed = true;
    return false;
  }
  int32_t grown = capacity + kWriterChunk;
  auto* bigger = static_cast<uint8_t*>(realloc(data, static_cast<size_t>(grown)));
  if (bigger == nullptr) {
    alloc_failed = true;
    return false;
  }
  // BitstreamPutUi only ORs ones in, so the new bytes must start as zeros.
  memset(bigger + capacity, 0, kWriterChunk);
  data = bigger;
  capacity = grown;
  return true;
}

void BitstreamOperate::BitstreamStart() {
  // A started writer keeps its buffer and position, which lets a nested packer call this again and
  // append.
  if (data != nullptr) {
    return;
  }
  data = static_cast<uint8_t*>(calloc(kWriterChunk, 1));
  if (data == nullptr) {
    alloc_failed = true;
    return;
  }
  total = 0;
  capacity = kWriterChunk;
}

void BitstreamOperate::BitstreamEnd() {}

void BitstreamOperate::BitstreamPutUi(uint32_t value, int n) {
  if (n > 32) {
    n = 32;
  }
  for (int bit = n - 1; bit >= 0; bit--) {
    if (total == INT32_MAX) {
      alloc_failed = true;
    }
    if (alloc_failed || (total / 8 >= capacity && !Grow())) {
      return;
    }
    if ((value >> bit) & 1u) {
      data[total / 8] |= static_cast<uint8_t>(0x80u >> (total % 8));
    }
    total++;
  }
}

namespace {

// Exp-Golomb code of code_num (up to 2^32): L zeros, then code_num + 1 in
// L + 1 bits, whose top bit is the 1.
void PutExpGolomb(BitstreamOperate& writer, uint64_t code_num) {
  // For code_num 3 the value is 4 (binary 100) and length is 2, giving 00, 1, 00. Code 2^32 needs
  // 33 bits after its zeros, more than one put takes, so the top 1 has its own call.
  uint64_t value = code_num + 1;
  int length = 0;
  while ((value >> (length + 1)) != 0) {
    length++;
  }
  writer.BitstreamPutUi(0, length);
  writer.BitstreamPutUi(1, 1);
  writer.BitstreamPutUi(static_cast<uint32_t>(value & 0xFFFFFFFFu), length);
}

}  // namespace

void BitstreamOperate::BitstreamPutUe(uint32_t v) { PutExpGolomb(*this, v); }

void BitstreamOperate::BitstreamPutSe(int32_t v) {
  // Maps 1, -1, 2 to 1, 2, 3. The 64 bits are needed because INT32_MIN becomes 2^32.
  int64_t wide = v;
  PutExpGolomb(*this, static_cast<uint64_t>(wide > 0 ? 2 * wide - 1 : -2 * wide));
}

void BitstreamOperate::BitstreamByteAligning(int bit) {
  int used = total % 8;
  if (used != 0) {
    BitstreamPutUi(bit != 0 ? 0xFFu : 0u, 8 - used);
  }
}

void BitstreamOperate::RbspTrailingBits() {
  BitstreamPutUi(1, 1);
  BitstreamByteAligning(0);
}

void BitstreamOperate::NalStartCodePrefix() { BitstreamPutUi(1, 32); }

void BitstreamOperate::NalHeader(int nal_ref_idc, int nal_unit_type) {
  BitstreamPutUi(0, 1);
  BitstreamPutUi(static_cast<uint32_t>(nal_ref_idc), 2);
  BitstreamPutUi(static_cast<uint32_t>(nal_unit_type), 5);
}

bool BitstreamReadValue::FindNalStartPrefix() {
  if (cur == nullptr || end - cur < 3 || cur[0] != 0 || cur[1] != 0) {
    return false;
  }
  if (cur[2] == 1) {
    cur += 3;
    return true;
  }
  if (end - cur >= 4 && cur[2] == 0 && cur[3] == 1) {
    cur += 4;
    return true;
  }
  return false;
}

void BitstreamReadValue::BitstreamNalToRbsp() {
  while (cur < end) {
    // In 00 00 03 01 the two zeros bring zero_count to 2, the 03 is dropped and 01 is the next
    // byte read.
    if (*cur == 0) {
      zero_count++;
      return;
    }
    bool emulation = zero_count == 2 && *cur == kEmulationPreventionByte;
    zero_count = 0;
    if (!emulation) {
      return;
    }
    cur++;
  }
}

void BitstreamReadValue::Advance() {
  if (--avail == 0) {
    cur++;
    avail = 8;
  }
}

uint32_t BitstreamReadValue::BitstreamReadU1() {
  if (avail == 8) {
    // This may move cur up to end, so the end test has to follow it.
    BitstreamNalToRbsp();
  }
  if (cur >= end) {
    return 0;
  }
  uint32_t bit = (*cur >> (avail - 1)) & 1u;
  Advance();
  return bit;
}

uint32_t BitstreamReadValue::BitstreamReadU(uint32_t n) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; i++) {
    value = (value << 1) | BitstreamReadU1();
  }
  return value;
}

uint32_t BitstreamReadValue::BitstreamReadU8() { return BitstreamReadU(8); }

uint32_t BitstreamReadValue::BitstreamReadUe() {
  uint32_t leading_zeros = 0;
  // Without the end test, the zeros returned past end would keep this loop running forever.
  while (!BitstreamEof() && BitstreamReadU1() == 0) {
    leading_zeros++;
  }
  // 31 zeros reach at most 2^32 - 2, so UINT32_MAX is free to mark a longer code, whose suffix is
  // still consumed.
  if (leading_zeros > 31) {
    for (uint32_t i = 0; i < leading_zeros; i++) {
      BitstreamReadU1();
    }
    return UINT32_MAX;
  }
  return ((1u << leading_zeros) - 1) + BitstreamReadU(leading_zeros);
}

int32_t BitstreamReadValue::BitstreamReadSe() {
  uint32_t k = BitstreamReadUe();
  if (k & 1u) {
    return k == UINT32_MAX ? INT32_MAX : static_cast<int32_t>(k / 2 + 1);
  }
  return -static_cast<int32_t>(k / 2);
}

void BitstreamReadValue::BitstreamSkipU1() {
  if (cur < end) {
    Advance();
  }
}

void BitstreamReadValue::BitstreamSkipU(uint32_t n) {
  for (uint32_t i = 0; i < n && cur < end; i++) {
    Advance();
  }
}

uint32_t BitstreamReadValue::BitstreamPeekU1() const {
  if (cur >= end) {
    return 0;
  }
  return (*cur >> (avail - 1)) & 1u;
}

bool BitstreamReadValue::BitstreamByteAligned() const { return avail == 8; }

bool BitstreamReadValue::BitstreamEof() const { return cur >= end; }
