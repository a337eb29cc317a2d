// The source formats the encoder cores read: the flags word of the picture
// image and one table row per run of formats, giving the layout of a source
// buffer in units of the picture's row pitch.
#ifndef VESK_ENCODER_SOURCE_FORMAT_H
#define VESK_ENCODER_SOURCE_FORMAT_H

#include <cstddef>
#include <cstdint>

// Source format flags (picture image, EncSourceWords::flags).
enum : uint32_t {
  SRC_FMT_ARRANGEMENT_MASK = 0x3u,  // 0 three planes or one RGB plane, 1 packed, 2 luma + interleaved chroma
  SRC_FMT_CR_FIRST = 1u << 2,
  SRC_FMT_CHROMA_FIRST_PACKED = 1u << 3,  // UYVY and VYUY orders
  SRC_FMT_DEEP = 1u << 4,                 // 16-bit sample containers
  SRC_FMT_DEEP2 = 1u << 6,
  SRC_FMT_CODE_SHIFT = 12,
  SRC_FMT_CODE_MASK = 0xFu << SRC_FMT_CODE_SHIFT,
  SRC_FMT_RGB_ORDER_SHIFT = 16,  // WAVE677
  SRC_FMT_RGB_ORDER_MASK = 0xFu << SRC_FMT_RGB_ORDER_SHIFT,
  SRC_FMT_RGB = 1u << 20,
  SRC_FMT_PACKED444 = 1u << 24,  // WAVE677
  SRC_FMT_D_SHIFT = 26,          // WAVE677
  SRC_FMT_D_MASK = 0x3u << SRC_FMT_D_SHIFT,
  SRC_FMT_F_SHIFT = 28,  // WAVE677
  SRC_FMT_F_MASK = 0x7u << SRC_FMT_F_SHIFT,
};

enum : uint32_t {
  SRC_FMT_THREE_PLANES = 0,
  SRC_FMT_PACKED = 1,
  SRC_FMT_TWO_PLANES = 2,
};

// The flag bits FormatConfigureSourceParam owns on each core.
constexpr uint32_t kSrcFmtWave627Bits = SRC_FMT_ARRANGEMENT_MASK | SRC_FMT_CR_FIRST | SRC_FMT_CHROMA_FIRST_PACKED |
                                        SRC_FMT_DEEP | SRC_FMT_DEEP2 | SRC_FMT_CODE_MASK | SRC_FMT_RGB;
constexpr uint32_t kSrcFmtWave677Bits =
    kSrcFmtWave627Bits | SRC_FMT_RGB_ORDER_MASK | SRC_FMT_PACKED444 | SRC_FMT_D_MASK | SRC_FMT_F_MASK;

// The picture word a deep source sets on WAVE677.
constexpr uint32_t kSrcFmtDeepCoefWord = 0x6000200;

// Row pitch unit of a row: W rounded up to 32 (S) or 64 (T), 4 W rounded up
// to 64 (R), or none (a layout the compression unit gives).
enum class SrcUnit : uint8_t { kS, kT, kR };

// Formats first..last: strides in halves of the unit U, offsets and sizes in
// quarters of U x H.
struct SourceFormatRow {
  uint16_t first;
  uint16_t last;
  SrcUnit unit;
  uint8_t luma_stride;
  uint8_t cb;
  uint8_t cr;
  uint8_t chroma_stride;
  uint8_t frame;
  uint8_t plane0;
  uint8_t plane1;
  uint32_t flags;
  uint8_t deep_coef;  // WAVE677: set the deep-source picture word
};

extern const SourceFormatRow kWave627SourceFormats[];
extern const size_t kWave627SourceFormatCount;
extern const SourceFormatRow kWave677SourceFormats[];
extern const size_t kWave677SourceFormatCount;

#endif  // VESK_ENCODER_SOURCE_FORMAT_H
