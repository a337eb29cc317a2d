#include "pix_fmt_layout.h"

#include <stdexcept>
#include <unordered_map>

namespace {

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
