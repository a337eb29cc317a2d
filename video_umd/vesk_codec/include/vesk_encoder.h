// The encoder interface the media framework drives: create an encoder for a
// source format, encode one picture per call, read and change its settings
// one parameter group at a time, destroy it.
#ifndef VESK_ENCODER_H
#define VESK_ENCODER_H

#include <cstdint>

#include "vesk_codec_result.h"
#include "vesk_export.h"
#include "vesk_pix_fmt.h"
#include "vesk_resource.h"

// The parameter groups of GetEncodeParam and SetEncodeParam.
enum EncodeParamIndexType : uint32_t {
  ENCODE_PARAM_GOP = 0,
  ENCODE_PARAM_RATE_CONTROL = 1,
  ENCODE_PARAM_BACKGROUND = 2,
  ENCODE_PARAM_QUANTIZATION = 3,
  ENCODE_PARAM_MULTI_SLICE = 4,
  ENCODE_PARAM_INTRA = 5,
  ENCODE_PARAM_INTER_EXTRA = 6,
  ENCODE_PARAM_FILTER = 7,
  ENCODE_PARAM_TIMING_INFO = 8,
  ENCODE_PARAM_NUAL = 9,
  ENCODE_PARAM_SEI = 10,
  ENCODE_PARAM_VUI = 11,
  ENCODE_PARAM_HRD = 12,
  ENCODE_PARAM_CUSTOM_ENCODING = 13,
  ENCODE_PARAM_BASIC = 14,
  ENCODE_PARAM_PICTURE = 15,
  ENCODE_PARAM_SET_PARAM_IMAGE = 16,
  ENCODE_PARAM_PIC_IMAGE = 17,
  ENCODE_PARAM_PRODUCT_INFO = 18,
  ENCODE_PARAM_SEQUENCE_RESULT = 19,
  ENCODE_PARAM_NONE = 20,
};

// One picture handed to Encode.
struct EncodeInfoEx {
  _VPUResource* input_resource;   // the source picture; may be null
  uint64_t input_reserved;        // the framework's; not read
  _VPUResource* output_resource;  // the bitstream buffer; never null
  uint64_t output_reserved;       // the framework's; not read
  CodecPixFmt src_format;         // must be the format given to CreateEncoder
  uint32_t frame_poc;
  bool last_picture;
};

struct EncoderConfWin {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct EncoderCropWin {
  uint32_t left;
  uint32_t top;
  uint32_t right;   // exclusive
  uint32_t bottom;  // exclusive
};

// The basic parameter group, ENCODE_PARAM_BASIC.
struct EncoderBasicParamEx {
  uint32_t pic_width;
  uint32_t pic_height;
  uint32_t frame_rate;
  uint32_t rotation_mode;  // 0, 90, 180 or 270 degrees
  uint32_t mirror_mode;    // 0 none, 1-3 the core's mirror code
  EncoderConfWin confWin;
  uint32_t profile;
  uint8_t level;
  uint8_t tier_idc;
  uint32_t chroma_format_idc;
  uint8_t pre_processing_crop_enable;  // WAVE677 only
  EncoderCropWin pre_conf_win;         // WAVE677 only
};

class VESK_EXPORT IEncoder {
 public:
  virtual ~IEncoder() = default;
  virtual int CreateEncoder(CodecPixFmt format) = 0;
  virtual int Encode(EncodeInfoEx const& info) = 0;
  // Gives the core instance and the kernel instance index back.
  virtual int DestroyEncoder() = 0;
  virtual int GetEncodeParam(EncodeParamIndexType index, void* param) = 0;
  virtual int SetEncodeParam(EncodeParamIndexType index, void* param) = 0;
};

#endif  // VESK_ENCODER_H
