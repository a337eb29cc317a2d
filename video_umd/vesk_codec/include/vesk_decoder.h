// The decoder interface the media framework drives: create a decoder for a
// codec and an output format, decode one coded picture per call into a
// caller-supplied buffer, destroy it.
#ifndef VESK_DECODER_H
#define VESK_DECODER_H

#include <cstdint>

#include "vesk_codec_result.h"
#include "vesk_export.h"
#include "vesk_pix_fmt.h"
#include "vesk_resource.h"

struct InitialParam_t {
  uint32_t codec_type;  // CodecType: 0 H.264, 12 H.265, further values on BODA955
  CodecPixFmt pixel_format;
  uint8_t use_vaparam;      // VA-parameter input; honoured by WAVE517 only
  uint8_t use_output_pool;  // decode into an own pool the driver copies out of
};

struct BitsBufInfo_t {
  const uint8_t* data;
  uint32_t len;
  uint8_t option_flags;  // bit 0 goes to the core with the picture command
};

struct VaParamBufInfo_t {
  const uint8_t* data;
  uint32_t len;
};

struct DecodeParam_t {
  BitsBufInfo_t input;
  _VPUResource* output;  // receives the picture; wait on its dmabuf_fd before reading
  uint32_t render_target;
  VaParamBufInfo_t vaparam;
  uint32_t slice_num;
};

struct CapabilityInfo_t {
  uint32_t max_width;
  uint32_t max_height;
  uint32_t min_width;
  uint32_t min_height;
  uint32_t width_align;
  uint32_t height_align;
  uint32_t limit_a;
  uint32_t limit_b;
  uint32_t reserved[8];
  uint32_t feature_flags;  // four flag bytes, lowest first
};

class VESK_EXPORT IDecoder {
 public:
  virtual ~IDecoder() = default;
  virtual int CreateDecoder(const InitialParam_t& param) = 0;
  // Queues the picture; the output is ready when its fence signals.
  virtual int Decode(DecodeParam_t& param) = 0;
  virtual int Destroy() = 0;
  virtual int GetStatus() = 0;
  virtual int GetCapability(CapabilityInfo_t& info) = 0;
};

#endif  // VESK_DECODER_H
