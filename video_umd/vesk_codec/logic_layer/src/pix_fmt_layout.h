#ifndef VESK_PIX_FMT_LAYOUT_H
#define VESK_PIX_FMT_LAYOUT_H

#include <cstdint>

#include "vesk_pix_fmt.h"

// Plane geometry of a 4:2:0 picture: how many planes, how wide and high each
// is, and how many bytes the frame takes for given alignments. The decoders
// split their frame buffers with it.
class IPixFmtLayout {
 public:
  virtual ~IPixFmtLayout() = default;

  virtual uint32_t PlaneNum() const = 0;
  virtual uint32_t FrameSize(uint32_t width, uint32_t height, uint32_t strideAlign,
                             uint32_t heightAlign) const = 0;
  virtual uint32_t PlaneStride(uint32_t plane, uint32_t width, uint32_t strideAlign) const = 0;
  virtual uint32_t PlaneSize(uint32_t plane, uint32_t stride, uint32_t height,
                             uint32_t heightAlign) const = 0;
  virtual uint32_t PlaneWidth(uint32_t plane, uint32_t width) const = 0;
  virtual uint32_t PlaneHeight(uint32_t plane, uint32_t height, uint32_t heightAlign) const = 0;

  // The layout of a format; throws std::invalid_argument for a format that
  // has none (everything but the 8-bit and the first two deep variants of
  // I420, NV12 and NV21).
  static const IPixFmtLayout& Layout(CodecPixFmt format);
};

// The component-order code of an RGB or packed 4:4:4 format, which the
// encoders program; 0 for every other format.
uint32_t PixFmtComponentOrder(CodecPixFmt format);

// Rounds x up to a multiple of a; 0 when a is 0 or not a power of two, so that
// an unusable alignment shows as an empty plane instead of a wrong size.
inline uint32_t PixFmtAlign(uint32_t x, uint32_t a) {
  if (a == 0 || (a & (a - 1)) != 0) {
    return 0;
  }
  return (x + a - 1) & ~(a - 1);
}

// Shared arithmetic of the two 4:2:0 strategies; they differ in the number of
// chroma planes and in the width of a chroma row.
template <uint32_t BytesPerSample, uint32_t Planes>
class Yuv420Layout : public IPixFmtLayout {
 public:
  uint32_t PlaneNum() const override { return Planes; }

  uint32_t PlaneWidth(uint32_t plane, uint32_t width) const override {
    if (plane == 0) {
      return width * BytesPerSample;
    }
    return plane < Planes ? ChromaWidth(width) : 0;
  }

  uint32_t PlaneHeight(uint32_t plane, uint32_t height, uint32_t heightAlign) const override {
    uint32_t h = PixFmtAlign(height, heightAlign);
    if (plane == 0) {
      return h;
    }
    return plane < Planes ? (h + 1) / 2 : 0;
  }

  uint32_t PlaneStride(uint32_t plane, uint32_t width, uint32_t strideAlign) const override {
    if (plane >= Planes) {
      return 0;
    }
    return PixFmtAlign(PlaneWidth(plane, width), strideAlign);
  }

  uint32_t PlaneSize(uint32_t plane, uint32_t stride, uint32_t height,
                     uint32_t heightAlign) const override {
    return stride * PlaneHeight(plane, height, heightAlign);
  }

  uint32_t FrameSize(uint32_t width, uint32_t height, uint32_t strideAlign,
                     uint32_t heightAlign) const override {
    uint32_t size = 0;
    for (uint32_t plane = 0; plane < Planes; plane++) {
      size += PlaneStride(plane, width, strideAlign) * PlaneHeight(plane, height, heightAlign);
    }
    return size;
  }

 protected:
  virtual uint32_t ChromaWidth(uint32_t width) const = 0;
};

// Y, then Cb and Cr planes of half width.
template <uint32_t BytesPerSample>
class Planar420Strategy final : public Yuv420Layout<BytesPerSample, 3> {
 protected:
  uint32_t ChromaWidth(uint32_t width) const override { return ((width + 1) / 2) * BytesPerSample; }
};

// Y, then one plane of interleaved chroma pairs, one pair per two luma pixels.
template <uint32_t BytesPerSample>
class SemiPlanar420Strategy final : public Yuv420Layout<BytesPerSample, 2> {
 protected:
  uint32_t ChromaWidth(uint32_t width) const override {
    return ((width + 1) & ~1u) * BytesPerSample;
  }
};

#endif
