/*
 * Looks up what a pixel format implies: the plane geometry of a 4:2:0 picture, or the
 * component-order code of an RGB or packed 4:4:4 format. Both lookups read constant tables and
 * take no lock. A format that is not listed raises an exception in the geometry lookup but gives a
 * plain 0 in the order lookup.
 */
#include "pix_fmt_layout.h"

#include <stdexcept>
#include <unordered_map>

namespace {

// The strategies hold no data, so formats with the same sample size and plane count share one
// object. For width 5 a chroma row takes 3 bytes in g_planar8, 6 in g_semi_planar8 and 12 in
// g_semi_planar16. NV21 uses NV12's object because the order of Cb and Cr changes no size.
const Planar420Strategy<1> g_planar8;
const Planar420Strategy<2> g_planar16;
const SemiPlanar420Strategy<1> g_semi_planar8;
const SemiPlanar420Strategy<2> g_semi_planar16;

// Built at load, before any entry point runs, and read-only afterwards.
const std::unordered_map<uint32_t, const IPixFmtLayout*> g_layouts = {
    {CODEC_PIX_FMT_I420, &g_planar8},
    {CODEC_PIX_FMT_NV12, &g_semi_planar8},
    {CODEC_PIX_FMT_NV21, &g_semi_planar8},
    {CODEC_PIX_FMT_I420_DEEP1, &g_planar16},
    {CODEC_PIX_FMT_I420_DEEP2, &g_planar16},
    {CODEC_PIX_FMT_NV12_DEEP1, &g_semi_planar16},
    {CODEC_PIX_FMT_NV12_DEEP2, &g_semi_planar16},
};

}  // namespace

const IPixFmtLayout& IPixFmtLayout::Layout(CodecPixFmt format) {
  auto it = g_layouts.find(format);
  if (it == g_layouts.end()) {
    throw std::invalid_argument("invalid pixel format to get pixel calc strategy");
  }
  return *it->second;
}

namespace {

// Component-order codes of the members of each family, by member index.
const uint8_t kOrderRgb32[] = {0, 1, 4, 5, 2, 3, 12, 13, 10, 11, 8, 9};
const uint8_t kOrderRgb6[] = {0, 1, 4, 5, 2, 3};
const uint8_t kOrderRgb6Swapped[] = {8, 9, 12, 13, 10, 11};
const uint8_t kOrderRgb8A[] = {0, 1, 4, 5, 10, 11, 8, 9, 12, 13, 2, 3};
const uint8_t kOrderRgb16F[] = {2, 0, 1, 10, 9, 8};
const uint8_t kOrderRgb8B[] = {2, 0, 1};
const uint8_t kOrderPacked444[] = {0, 1, 4, 5, 3, 2, 8, 9, 12, 13, 11, 10};

struct OrderFamily {
  uint32_t first;
  const uint8_t* codes;
  uint32_t count;
};

// sizeof gives the member count only because the codes are one-byte elements of a real array; a
// pointer or a wider element would break the range test.
#define ORDER_FAMILY(first, codes) \
  { first, codes, sizeof(codes) }
const OrderFamily kOrderFamilies[] = {
    ORDER_FAMILY(CODEC_PIX_FMT_RGB32_00, kOrderRgb32),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB32D_00, kOrderRgb32),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB32DS_00, kOrderRgb32),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB24_00, kOrderRgb6),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB16A_00, kOrderRgb6),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB16B_00, kOrderRgb6),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB16C_00, kOrderRgb6Swapped),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB16D_00, kOrderRgb6),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB16E_00, kOrderRgb6Swapped),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB8A_00, kOrderRgb8A),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB16F_00, kOrderRgb16F),
    ORDER_FAMILY(CODEC_PIX_FMT_RGB8B_00, kOrderRgb8B),
    ORDER_FAMILY(CODEC_PIX_FMT_QTSIC_8X8_RGB32_00, kOrderRgb32),
    ORDER_FAMILY(CODEC_PIX_FMT_QTSIC_8X8_RGB32D_00, kOrderRgb32),
    ORDER_FAMILY(CODEC_PIX_FMT_QTSIC_16X4_RGB32_00, kOrderRgb32),
    ORDER_FAMILY(CODEC_PIX_FMT_QTSIC_16X4_RGB32D_00, kOrderRgb32),
    ORDER_FAMILY(CODEC_PIX_FMT_QTSIC_32X2_RGB32_00, kOrderRgb32),
    ORDER_FAMILY(CODEC_PIX_FMT_QTSIC_32X2_RGB32D_00, kOrderRgb32),
    ORDER_FAMILY(CODEC_PIX_FMT_YUV444PK_00, kOrderPacked444),
    ORDER_FAMILY(CODEC_PIX_FMT_YUV444PK_DEEP1_00, kOrderPacked444),
    ORDER_FAMILY(CODEC_PIX_FMT_YUV444PK_DEEP2_00, kOrderPacked444),
};
#undef ORDER_FAMILY

}  // namespace

uint32_t PixFmtComponentOrder(CodecPixFmt format) {
  for (const OrderFamily& family : kOrderFamilies) {
    // The values of a family must be consecutive from first. CODEC_PIX_FMT_RGB24_00 + 4 has index
    // 4 of 6 and gives 2; index 6 is out of range and moves on to the next family.
    if (format >= family.first && format - family.first < family.count) {
      return family.codes[format - family.first];
    }
  }
  // 0 is also the code of the first member of several families, so it does not prove that a format
  // is unknown.
  return 0;
}
