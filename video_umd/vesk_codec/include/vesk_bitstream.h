// Bit-level access to H.264 and H.265 syntax: a writer that appends
// fixed-width and Exp-Golomb values to a growing buffer, and a reader that
// takes them from a NAL unit in memory, dropping emulation-prevention bytes.
// Bits go most significant first. Neither logs.
#ifndef VESK_BITSTREAM_H
#define VESK_BITSTREAM_H

#include <cstdint>

#include "vesk_export.h"

// The writer. Its buffer comes from the C allocator and is never freed here:
// whoever packed takes `data` and releases it with free(). Bytes start at
// zero, and bits are ORed in. The writer inserts no emulation-prevention
// bytes: what it holds is an RBSP fragment.
class VESK_EXPORT BitstreamOperate {
 public:
  uint8_t* data = nullptr;
  int32_t total = 0;     // bits written
  int32_t capacity = 0;  // bytes
  // Set when the buffer could not be allocated or grown; bits from then on
  // are dropped, so the packed result must not be used.
  bool alloc_failed = false;

  // Allocates the first buffer; keeps what is there, so several packers can
  // append to one buffer in turn.
  void BitstreamStart();
  void BitstreamEnd();
  // The n (0-32) least significant bits of value.
  void BitstreamPutUi(uint32_t value, int n);
  // ue(v) for every 32-bit v, 0xFFFFFFFF included (65 bits).
  void BitstreamPutUe(uint32_t v);
  void BitstreamPutSe(int32_t v);
  // Pads to the byte boundary with ones (bit != 0) or zeros.
  void BitstreamByteAligning(int bit);
  void RbspTrailingBits();
  void NalStartCodePrefix();
  // The one-byte H.264 NAL header.
  void NalHeader(int nal_ref_idc, int nal_unit_type);

 private:
  bool Grow();
};

// The reader. Its user points it at the data: cur = start = data,
// end = data + length, avail = 8, zero_count = 0. It never reads at or past
// `end`: reads there give zero bits.
class VESK_EXPORT BitstreamReadValue {
 public:
  const uint8_t* cur = nullptr;
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  int32_t avail = 8;       // bits not yet read in *cur
  int32_t zero_count = 0;  // zero bytes met in a row at byte boundaries

  // Consumes 00 00 01 or 00 00 00 01 at cur; false (nothing moved) otherwise.
  bool FindNalStartPrefix();
  // Drops an emulation-prevention byte at cur; runs once per byte, when the
  // reader first reaches it at a byte boundary.
  void BitstreamNalToRbsp();
  uint32_t BitstreamReadU1();
  // n bits (0-32), the first most significant.
  uint32_t BitstreamReadU(uint32_t n);
  uint32_t BitstreamReadU8();
  // A code with more than 31 leading zeros saturates at 0xFFFFFFFF.
  uint32_t BitstreamReadUe();
  int32_t BitstreamReadSe();
  void BitstreamSkipU1();
  void BitstreamSkipU(uint32_t n);
  uint32_t BitstreamPeekU1() const;
  bool BitstreamByteAligned() const;
  bool BitstreamEof() const;

 private:
  void Advance();
};

#endif  // VESK_BITSTREAM_H
