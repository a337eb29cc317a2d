// Which source formats each encoder core reads, and how a source buffer of
// each is laid out: the tables fill the source-buffer description (which
// sizes and fills the encoder's own source buffers) and the source words of
// the live picture image.
//
// The 4:2:2 rows differ from a plain reading of the cores' defaults in one
// respect: a chroma plane's stride, its offset and the frame size agree. A
// semi-planar 4:2:2 chroma plane has as many rows as luma, so the frame holds
// both planes, and a planar 4:2:2 chroma plane of half the luma pitch has
// that pitch as its stride, as its Cr offset already assumes.
#include <cinttypes>
#include <mutex>

#include "log.h"
#include "pix_fmt_layout.h"
#include "source_format.h"
#include "wave_encoder.h"

namespace {

// The arrangement sits in the lowest bits of the flags word and needs no shift;
// FormatConfigureSourceParam later extracts it with SRC_FMT_ARRANGEMENT_MASK to count chroma
// planes.
constexpr uint32_t A(uint32_t arrangement) { return arrangement; }
// These three helpers move a code into its own field, so a table row can combine them with the
// single-bit flags by OR. A code too wide for its field would spill into the neighbouring one.
constexpr uint32_t C(uint32_t code) { return code << SRC_FMT_CODE_SHIFT; }
constexpr uint32_t D(uint32_t code) { return code << SRC_FMT_D_SHIFT; }
constexpr uint32_t F(uint32_t code) { return code << SRC_FMT_F_SHIFT; }
// This bit does more than program the core: the feeding code reads it back from the live flags
// word to decide whether the caller's plane 1 is Cb or Cr.
constexpr uint32_t B2 = SRC_FMT_CR_FIRST;
constexpr uint32_t B3 = SRC_FMT_CHROMA_FIRST_PACKED;
constexpr uint32_t B4 = SRC_FMT_DEEP;
constexpr uint32_t B6 = SRC_FMT_DEEP2;
constexpr uint32_t B20 = SRC_FMT_RGB;
constexpr uint32_t B24 = SRC_FMT_PACKED444;

// The unit decides how a row of pixels becomes U, the base of every stride and size in a table
// row: kS rounds the width up to 32, kT rounds it up to 64, and kR rounds four times the width up
// to 64.
constexpr SrcUnit S = SrcUnit::kS;
constexpr SrcUnit T = SrcUnit::kT;
constexpr SrcUnit R = SrcUnit::kR;

// Optional last argument of ROW. Rows that omit it expand to "+ 0" and get 0, rows that give it
// get 1, and the field is then tested as deep_coef to decide whether the deep coefficient word is
// written.
constexpr uint8_t W28 = 1;

// Rounds up to a multiple of a, which must not be zero but need not be a power of two. With a =
// 32, 1920 stays 1920 and 1921 becomes 1952.
uint64_t AlignUp(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }

}  // namespace

// clang-format off
// first, last, unit, luma stride (U/2), Cb, Cr (UH/4), chroma stride (U/2),
// frame, plane 0, plane 1 (UH/4), flags, deep-source word
#define ROW(first, last, unit, luma, cb, cr, cs, frame, p0, p1, flags, ...) \
  {first, last, unit, luma, cb, cr, cs, frame, p0, p1, flags, __VA_ARGS__ + 0}
// Format ranges are inclusive and do not overlap, and numbers between them, such as 7 and 8, are
// unsupported. For row 1 at 1920x1080, U*H is 2073600: the luma stride is 1920, the chroma stride
// 960, Cb starts at 2073600, Cr at 5/4 of that, 2592000, and the frame takes 6/4, 3110400. Packed
// RGB uses the pixel unit too, so a luma factor of 8 means four bytes a pixel and 6 means three.
const SourceFormatRow kWave627SourceFormats[] = {
  ROW(1, 1,     S, 2, 4, 5, 1,  6, 4, 1, A(0) | C(15)),
  ROW(2, 2,     S, 2, 4, 4, 2,  6, 4, 1, A(2) | C(15)),
  ROW(3, 3,     S, 2, 4, 4, 2,  6, 4, 1, A(2) | B2 | C(15)),
  ROW(4, 4,     S, 2, 5, 4, 1,  6, 4, 1, A(0) | B2 | C(15)),
  ROW(5, 5,     S, 4, 8, 10, 2, 12, 8, 2, A(0) | B4 | C(14)),
  ROW(6, 6,     S, 4, 8, 10, 2, 12, 8, 2, A(0) | B4 | B6 | C(14)),
  ROW(9, 9,     S, 4, 8, 8, 4,  12, 8, 2, A(2) | B4 | C(14)),
  ROW(10, 10,   S, 4, 8, 8, 4,  12, 8, 2, A(2) | B4 | B6 | C(14)),
  ROW(13, 13,   S, 4, 8, 8, 4,  12, 8, 2, A(2) | B2 | B4 | C(14)),
  ROW(14, 14,   S, 4, 8, 8, 4,  12, 8, 2, A(2) | B2 | B4 | B6 | C(14)),
  ROW(17, 17,   S, 4, 10, 8, 2, 12, 8, 2, A(0) | B4 | C(14)),
  ROW(18, 18,   S, 4, 10, 8, 2, 12, 8, 2, A(0) | B4 | B6 | C(14)),
  ROW(21, 21,   S, 2, 4, 6, 1,  8, 4, 2, A(0) | C(15)),
  ROW(22, 22,   S, 2, 4, 4, 2,  8, 4, 4, A(2) | C(15)),
  ROW(23, 23,   S, 2, 4, 4, 2,  8, 4, 4, A(2) | B2 | C(15)),
  ROW(24, 24,   S, 2, 6, 4, 1,  8, 4, 2, A(0) | C(15)),
  ROW(25, 25,   S, 4, 8, 8, 2,  8, 8, 0, A(1) | C(15)),
  ROW(26, 26,   S, 4, 8, 8, 2,  8, 8, 0, A(1) | B2 | C(15)),
  ROW(27, 27,   S, 4, 8, 8, 2,  8, 8, 0, A(1) | B3 | C(15)),
  ROW(28, 28,   S, 4, 8, 8, 2,  8, 8, 0, A(1) | B2 | B3 | C(15)),
  ROW(29, 29,   S, 4, 8, 12, 2, 16, 8, 4, A(0) | B4 | C(15)),
  ROW(30, 30,   S, 4, 8, 12, 2, 16, 8, 4, A(0) | B4 | B6 | C(15)),
  ROW(33, 33,   S, 4, 8, 8, 4,  16, 8, 8, A(2) | B4 | C(15)),
  ROW(34, 34,   S, 4, 8, 8, 4,  16, 8, 8, A(2) | B4 | B6 | C(15)),
  ROW(37, 37,   S, 4, 8, 8, 4,  16, 8, 8, A(2) | B2 | B4 | C(15)),
  ROW(38, 38,   S, 4, 8, 8, 4,  16, 8, 8, A(2) | B2 | B4 | B6 | C(15)),
  ROW(41, 41,   S, 4, 12, 8, 2, 16, 8, 4, A(0) | B4 | C(15)),
  ROW(42, 42,   S, 4, 12, 8, 2, 16, 8, 4, A(0) | B4 | B6 | C(15)),
  ROW(45, 45,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B4 | C(15)),
  ROW(46, 46,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B4 | B6 | C(15)),
  ROW(49, 49,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B2 | B4 | C(15)),
  ROW(50, 50,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B2 | B4 | B6 | C(15)),
  ROW(53, 53,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B3 | B4 | C(15)),
  ROW(54, 54,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B3 | B4 | B6 | C(15)),
  ROW(57, 57,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B2 | B3 | B4 | C(15)),
  ROW(58, 58,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B2 | B3 | B4 | B6 | C(15)),
  ROW(61, 72,   S, 8, 16, 16, 0, 16, 16, 0, A(0) | C(15) | B20),
  ROW(73, 96,   S, 8, 16, 16, 0, 16, 16, 0, A(0) | B4 | B6 | C(15) | B20),
  ROW(97, 102,  S, 6, 12, 12, 0, 12, 12, 0, A(0) | C(15) | B20),
  ROW(103, 132, S, 4, 8, 8, 0,  8, 8, 0,   A(0) | C(15) | B20),
  ROW(133, 144, S, 2, 4, 4, 0,  4, 4, 0,   A(0) | C(15) | B20),
  ROW(145, 150, S, 4, 8, 8, 0,  8, 8, 0,   A(0) | C(15) | B20),
  ROW(151, 153, S, 2, 4, 4, 0,  4, 4, 0,   A(0) | C(15) | B20),
  ROW(154, 243, S, 2, 0, 0, 0,  0, 0, 0,   A(0) | C(15)),
};
// Derived from the array, so a row added to the table is searched without any other change.
const size_t kWave627SourceFormatCount = sizeof(kWave627SourceFormats) / sizeof(kWave627SourceFormats[0]);

// Most planar rows use the 64-pixel unit here, which changes their strides: a width of 1056 stays
// 1056 under kS but becomes 1088 under kT. RGB rows use kR, whose unit is already in bytes, so a
// luma factor of 2 gives the full stride. Single formats such as 167 and 177 have rows of their
// own, and the ranges around them are split so that no number matches twice.
const SourceFormatRow kWave677SourceFormats[] = {
  ROW(1, 1,     T, 2, 4, 5, 1,  6, 4, 1, A(0) | C(15) | D(0) | F(1)),
  ROW(2, 2,     T, 2, 4, 4, 2,  6, 4, 1, A(2) | C(15) | D(0) | F(1)),
  ROW(3, 3,     T, 2, 4, 4, 2,  6, 4, 1, A(2) | B2 | C(15) | D(0) | F(1)),
  ROW(4, 4,     T, 2, 5, 4, 1,  6, 4, 1, A(0) | C(15) | D(0) | F(1)),
  ROW(5, 5,     T, 4, 8, 10, 2, 12, 8, 2, A(0) | B4 | C(14) | D(0) | F(1), W28),
  ROW(6, 6,     T, 4, 8, 10, 2, 12, 8, 2, A(0) | B4 | B6 | C(14) | D(0) | F(1), W28),
  ROW(9, 9,     T, 4, 8, 8, 4,  12, 8, 2, A(2) | B4 | C(14) | D(0) | F(1), W28),
  ROW(10, 10,   T, 4, 8, 8, 4,  12, 8, 2, A(2) | B4 | B6 | C(14) | D(0) | F(1), W28),
  ROW(13, 13,   T, 4, 8, 8, 4,  12, 8, 2, A(2) | B2 | B4 | C(14) | D(0) | F(1), W28),
  ROW(14, 14,   T, 4, 8, 8, 4,  12, 8, 2, A(2) | B2 | B4 | B6 | C(14) | D(0) | F(1), W28),
  ROW(17, 17,   T, 4, 10, 8, 2, 12, 8, 2, A(0) | B4 | C(14) | D(0) | F(1), W28),
  ROW(18, 18,   T, 4, 10, 8, 2, 12, 8, 2, A(0) | B4 | B6 | C(14) | D(0) | F(1), W28),
  ROW(21, 21,   T, 2, 4, 6, 1,  8, 4, 2, A(0) | C(15) | D(0) | F(2)),
  ROW(22, 22,   T, 2, 4, 4, 2,  8, 4, 4, A(2) | C(15) | D(0) | F(2)),
  ROW(23, 23,   T, 2, 4, 4, 2,  8, 4, 4, A(2) | B2 | C(15) | D(0) | F(2)),
  ROW(24, 24,   T, 2, 6, 4, 1,  8, 4, 2, A(0) | C(15) | D(0) | F(2)),
  ROW(25, 25,   S, 4, 8, 8, 0,  8, 8, 0, A(1) | C(15) | D(0) | F(2)),
  ROW(26, 26,   S, 4, 8, 8, 0,  8, 8, 0, A(1) | B2 | C(15) | D(0) | F(2)),
  ROW(27, 27,   S, 4, 8, 8, 0,  8, 8, 0, A(1) | B3 | C(15) | D(0) | F(2)),
  ROW(28, 28,   S, 4, 8, 8, 0,  8, 8, 0, A(1) | B2 | B3 | C(15) | D(0) | F(2)),
  ROW(29, 29,   T, 4, 8, 12, 2, 16, 8, 4, A(0) | B4 | C(14) | D(0) | F(2), W28),
  ROW(30, 30,   T, 4, 8, 12, 2, 16, 8, 4, A(0) | B4 | B6 | C(14) | D(0) | F(2), W28),
  ROW(33, 33,   T, 4, 8, 8, 4,  16, 8, 8, A(2) | B4 | C(14) | D(0) | F(2), W28),
  ROW(34, 34,   T, 4, 8, 8, 4,  16, 8, 8, A(2) | B4 | B6 | C(14) | D(0) | F(2), W28),
  ROW(37, 37,   T, 4, 8, 8, 4,  16, 8, 8, A(2) | B2 | B4 | C(14) | D(0) | F(2), W28),
  ROW(38, 38,   T, 4, 8, 8, 4,  16, 8, 8, A(2) | B2 | B4 | B6 | C(14) | D(0) | F(2), W28),
  ROW(41, 41,   T, 4, 12, 8, 2, 16, 8, 4, A(0) | B4 | C(14) | D(0) | F(2), W28),
  ROW(42, 42,   T, 4, 12, 8, 2, 16, 8, 4, A(0) | B4 | B6 | C(14) | D(0) | F(2), W28),
  ROW(45, 45,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B4 | C(15) | D(0) | F(2), W28),
  ROW(46, 46,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B4 | B6 | C(15) | D(0) | F(2), W28),
  ROW(49, 49,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B2 | B4 | C(15) | D(0) | F(2), W28),
  ROW(50, 50,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B2 | B4 | B6 | C(15) | D(0) | F(2), W28),
  ROW(53, 53,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B3 | B4 | C(15) | D(0) | F(2), W28),
  ROW(54, 54,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B3 | B4 | B6 | C(15) | D(0) | F(2), W28),
  ROW(57, 57,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B2 | B3 | B4 | C(15) | D(0) | F(2), W28),
  ROW(58, 58,   S, 8, 16, 16, 4, 16, 16, 0, A(1) | B2 | B3 | B4 | B6 | C(15) | D(0) | F(2), W28),
  ROW(61, 72,   R, 2, 4, 4, 0,  4, 4, 0, A(0) | C(15) | B20 | D(0) | F(4)),
  ROW(73, 96,   R, 2, 4, 4, 0,  4, 4, 0, A(0) | B4 | B6 | C(12) | B20 | D(0) | F(4), W28),
  ROW(154, 166, S, 2, 0, 0, 0,  0, 0, 0, A(0) | C(15) | D(0) | F(0)),
  ROW(167, 167, S, 0, 0, 0, 0,  0, 0, 0, A(0) | B4 | C(0) | D(1) | F(1), W28),
  ROW(168, 176, S, 2, 0, 0, 0,  0, 0, 0, A(0) | C(15) | D(0) | F(0)),
  ROW(177, 177, S, 0, 0, 0, 0,  0, 0, 0, A(0) | B4 | C(0) | D(1) | F(1), W28),
  ROW(178, 190, S, 2, 0, 0, 0,  0, 0, 0, A(0) | C(15) | D(0) | F(0)),
  ROW(191, 191, S, 0, 0, 0, 0,  0, 0, 0, A(0) | B4 | C(0) | D(1) | F(1), W28),
  ROW(192, 200, S, 2, 0, 0, 0,  0, 0, 0, A(0) | C(15) | D(0) | F(0)),
  ROW(201, 201, S, 0, 0, 0, 0,  0, 0, 0, A(0) | B4 | C(0) | D(1) | F(1), W28),
  ROW(202, 214, S, 2, 0, 0, 0,  0, 0, 0, A(0) | C(15) | D(0) | F(0)),
  ROW(215, 215, S, 0, 0, 0, 0,  0, 0, 0, A(0) | B4 | C(0) | D(1) | F(1), W28),
  ROW(216, 224, S, 2, 0, 0, 0,  0, 0, 0, A(0) | C(15) | D(0) | F(0)),
  ROW(225, 225, S, 0, 0, 0, 0,  0, 0, 0, A(0) | B4 | C(0) | D(1) | F(1), W28),
  ROW(226, 243, S, 2, 0, 0, 0,  0, 0, 0, A(0) | C(15) | D(0) | F(0)),
  ROW(247, 247, T, 2, 4, 8, 2,  12, 4, 4, A(0) | C(15) | D(0) | F(3)),
  ROW(248, 248, T, 2, 8, 4, 2,  12, 4, 4, A(0) | C(15) | D(0) | F(3)),
  ROW(249, 249, T, 2, 0, 4, 2,  12, 4, 4, A(0) | C(15) | D(0) | F(3)),
  ROW(250, 250, T, 2, 0, 8, 2,  12, 4, 4, A(0) | C(15) | D(0) | F(3)),
  ROW(251, 251, T, 2, 4, 0, 2,  12, 4, 4, A(0) | C(15) | D(0) | F(3)),
  ROW(252, 252, T, 2, 8, 0, 2,  12, 4, 4, A(0) | C(15) | D(0) | F(3)),
  ROW(253, 264, R, 2, 0, 0, 0,  4, 4, 0, A(1) | C(12) | B20 | B24 | D(3) | F(3)),
  ROW(265, 265, T, 2, 0, 0, 0,  4, 4, 0, A(0) | C(15) | D(0) | F(0)),
  ROW(266, 266, T, 4, 8, 16, 4, 24, 8, 8, A(0) | B4 | C(14) | D(0) | F(3), W28),
  ROW(267, 267, T, 4, 16, 8, 4, 24, 8, 8, A(0) | B4 | C(14) | D(0) | F(3), W28),
  ROW(268, 268, T, 4, 0, 8, 4,  24, 8, 8, A(0) | B4 | C(14) | D(0) | F(3), W28),
  ROW(269, 269, T, 4, 0, 16, 4, 24, 8, 8, A(0) | B4 | C(14) | D(0) | F(3), W28),
  ROW(270, 270, T, 4, 8, 0, 4,  24, 8, 8, A(0) | B4 | C(14) | D(0) | F(3), W28),
  ROW(271, 271, T, 4, 16, 0, 4, 24, 8, 8, A(0) | B4 | C(14) | D(0) | F(3), W28),
  ROW(272, 283, R, 2, 0, 0, 0,  4, 4, 0, A(1) | B4 | C(12) | B20 | B24 | D(3) | F(3), W28),
  ROW(284, 284, T, 4, 0, 0, 0,  8, 8, 0, A(0) | B4 | C(15) | D(0) | F(0), W28),
  ROW(285, 285, T, 4, 8, 16, 4, 24, 8, 8, A(0) | B4 | B6 | C(14) | D(0) | F(3), W28),
  ROW(286, 286, T, 4, 16, 8, 4, 24, 8, 8, A(0) | B4 | B6 | C(14) | D(0) | F(3), W28),
  ROW(287, 287, T, 4, 0, 8, 4,  24, 8, 8, A(0) | B4 | B6 | C(14) | D(0) | F(3), W28),
  ROW(288, 288, T, 4, 0, 16, 4, 24, 8, 8, A(0) | B4 | B6 | C(14) | D(0) | F(3), W28),
  ROW(289, 289, T, 4, 8, 0, 4,  24, 8, 8, A(0) | B4 | B6 | C(14) | D(0) | F(3), W28),
  ROW(290, 290, T, 4, 16, 0, 4, 24, 8, 8, A(0) | B4 | B6 | C(14) | D(0) | F(3), W28),
  ROW(291, 302, R, 2, 0, 0, 0,  4, 4, 0, A(1) | B4 | C(12) | B20 | B24 | D(3) | F(3), W28),
  ROW(303, 303, T, 4, 0, 0, 0,  8, 8, 0, A(0) | B4 | B6 | C(14) | D(0) | F(0), W28),
  ROW(304, 315, S, 0, 0, 0, 0,  0, 0, 0, A(0) | C(15) | D(2) | F(2)),
  ROW(316, 327, S, 2, 0, 0, 0,  0, 0, 0, A(0) | C(15) | D(0) | F(0)),
};
// The traits carry a row count beside the table pointer, and FindSourceFormat trusts it as the
// loop bound, so it has to follow the array's real length.
const size_t kWave677SourceFormatCount = sizeof(kWave677SourceFormats) / sizeof(kWave677SourceFormats[0]);
#undef ROW
// clang-format on

const SourceFormatRow* WaveEncoder::FindSourceFormat(uint32_t format) const {
  // Linear search through the table of the current core, with both ends of a range included. The
  // first match is returned, which is unambiguous as long as the ranges stay disjoint; a format in
  // no range gives null, and callers must test for it.
  for (size_t i = 0; i < m_traits.source_format_count; i++) {
    const SourceFormatRow& row = m_traits.source_formats[i];
    if (format >= row.first && format <= row.last) {
      return &row;
    }
  }
  return nullptr;
}

// The result is an error code and not a truth value: 0 means the core reads the format, 1 means it
// does not.
int WaveEncoder::CheckSrcFormatSupport(const CodecPixFmt& format) {
  if (FindSourceFormat(format) == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "unsupport format:%d", static_cast<int>(format));
    return 1;
  }
  return 0;
}

// Gives the component order for the RGB order field of the flags word. Formats below the first
// listed one or above the core's own upper limit yield 0, so YUV formats outside that range leave
// the field zero.
uint32_t WaveEncoder::FormatGetRgbOrder(const CodecPixFmt& format) {
  if (format < CODEC_PIX_FMT_RGB32_01 || format > m_traits.last_rgb_order_format) {
    return 0;
  }
  return PixFmtComponentOrder(format);
}

// Translates a table row into two places that must agree: the source-buffer description, used to
// size and fill the encoder's buffers, and the source words of the live picture image. An
// unsupported format returns early and leaves both as they were.
void WaveEncoder::FormatConfigureSourceParam(const CodecPixFmt& format, unsigned width, unsigned height) {
  const SourceFormatRow* row = FindSourceFormat(format);
  if (row == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "unsupport format:%d", static_cast<int>(format));
    return;
  }
  // Sizes are computed in 64 bits so that the limit check below sees the true values and not ones
  // that have already wrapped.
  uint64_t unit = 0;
  switch (row->unit) {
    case SrcUnit::kS:
      unit = AlignUp(width, 32);
      break;
    case SrcUnit::kT:
      unit = AlignUp(width, 64);
      break;
    case SrcUnit::kR:
      // The ull suffix makes the multiplication itself 64-bit. The result is in bytes: a width of
      // 1000 gives 4000, rounded up to 4032.
      unit = AlignUp(4ull * width, 64);
      break;
  }
  // U*H, the quantity that the quarter-based columns multiply. U is a multiple of 32 whichever
  // unit applies, so the divisions by 4 and by 2 below are exact.
  uint64_t plane = unit * height;
  uint64_t frame = plane * row->frame / 4;
  // The stride limit comes from the strides word, which gives each stride 16 bits. At four bytes a
  // pixel in 32-pixel units, width 16352 gives 65408 and fits, while 16384 gives 65536 and is
  // refused, even if the frame size itself would fit.
  if (frame > UINT32_MAX || unit * row->luma_stride / 2 > 0xFFFF) {
    // The core's fields cannot describe it: leave an empty frame, which no
    // source buffer can be made for.
    LOGIC_LOG(VPU_LOG_ERROR, "source %ux%u too large for format:%d\n", width, height, static_cast<int>(format));
    frame = 0;
  }
  uint32_t luma_stride = static_cast<uint32_t>(unit * row->luma_stride / 2);
  uint32_t chroma_stride = static_cast<uint32_t>(unit * row->chroma_stride / 2);
  m_src_buffer_info.frame_size = static_cast<uint32_t>(frame);
  {
    // The offsets, strides and flags are written in one locked section, so a reader that takes the
    // same mutex cannot see the offsets of one format with the strides of another.
    std::lock_guard<std::mutex> lock(m_state_mutex);
    const EncSourceWords& w = m_traits.source;
    // The three plane words are offsets from the start of a buffer at this stage. FeedInPlace and
    // SourceAddresses later add the base address in the record's own image.
    m_pic_param[w.luma] = 0;
    m_pic_param[w.cb] = static_cast<uint32_t>(plane * row->cb / 4);
    m_pic_param[w.cr] = static_cast<uint32_t>(plane * row->cr / 4);
    // Chroma goes in the low half and luma in the high half. Strides of 1920 and 960 give (1920 <<
    // 16) | 960, and the feeding code recovers the 960 with a 0xFFFF mask.
    m_pic_param[w.strides] = (chroma_stride & 0xFFFF) | (luma_stride << 16);
    bool extended = m_traits.extended_source_flags;
    // The set of flag bits this function may change, which is different for the two kinds of core.
    // Bits outside it belong to other settings and have to survive a format change.
    uint32_t owned = extended ? kSrcFmtWave677Bits : kSrcFmtWave627Bits;
    uint32_t flags = row->flags;
    if (extended) {
      // The order is ORed into the row's flags, which works because the table rows leave that
      // field empty; the shared row itself is not modified, only the local copy.
      flags |= FormatGetRgbOrder(format) << SRC_FMT_RGB_ORDER_SHIFT;
      if (row->deep_coef) {
        m_pic_param[m_traits.deep_coef_word] = kSrcFmtDeepCoefWord;
      }
    }
    // The old owned bits are cleared before the new ones are set. A plain OR would leave flags of
    // the previous format, such as the RGB bit, switched on after a change to YUV.
    m_pic_param[w.flags] = (m_pic_param[w.flags] & ~owned) | flags;
  }
  // These two sizes become the expected plane offsets in EncodeFeedBuffer, so they have to agree
  // with the Cb and Cr columns. For row 1, plane 0 is 4/4 and plane 1 is 1/4, which puts the third
  // plane at 5/4, exactly the Cr entry.
  m_src_buffer_info.plane0_size = static_cast<uint32_t>(plane * row->plane0 / 4);
  m_src_buffer_info.plane1_size = static_cast<uint32_t>(plane * row->plane1 / 4);
  m_src_buffer_info.stride = luma_stride;
  m_src_buffer_info.width = width;
  m_src_buffer_info.height = height;
  // Conditions for reading the caller's buffer in place: a pitch that is a multiple of 32 and a
  // height that is a multiple of 8. A height of 1080 passes, 1084 does not.
  m_src_buffer_info.pitch_align = 32;
  m_src_buffer_info.height_align = 8;
  uint32_t arrangement = row->flags & SRC_FMT_ARRANGEMENT_MASK;
  // RGB is tested first because many RGB rows carry arrangement 0, the same as planar YUV, and the
  // arrangement alone could not tell them apart. A count of 0 makes SourceAddresses mark both
  // chroma words as absent.
  if ((row->flags & SRC_FMT_RGB) != 0 || arrangement == SRC_FMT_PACKED) {
    m_src_buffer_info.chroma_planes = 0;
  } else if (arrangement == SRC_FMT_TWO_PLANES) {
    m_src_buffer_info.chroma_planes = 1;
  } else {
    // The remaining rows count as planar only if they give plane 1 a size. Rows without one, such
    // as 154 to 243 in the first table, get no chroma planes, so the feeding code does not look
    // for chroma offsets in the caller's buffer.
    m_src_buffer_info.chroma_planes = row->plane1 != 0 ? 2 : 0;
  }
}
