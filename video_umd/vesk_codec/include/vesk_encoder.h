// The encoder interface the media framework drives: create an encoder for a
// source format, encode one picture per call, read and change its settings
// one parameter group at a time, destroy it.
#ifndef VESK_ENCODER_H
#define VESK_ENCODER_H

#include <cstdint>

#include "vesk_cbs.h"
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

// GOP presets: 0 is the custom GOP of GopParamEx::picParam, 1-17 built-in.
using GopPreset = int32_t;
constexpr uint32_t kMaxCustomGopSize = 8;

struct GopPicParam {
  int32_t picType;    // 0-2
  int32_t pocOffset;  // 1 to customGopSize
  int32_t picBits7;
  int32_t useMultiRefP;  // 0-1
  int32_t picBits14;
  int32_t picBits20;
  int32_t temporalId;  // 0-3
};

// ENCODE_PARAM_GOP.
struct GopParamEx {
  uint32_t decodingRefreshType;  // H.265 0-2, else 0
  int32_t idr_period;            // H.264 only
  int32_t intra_period;
  GopPreset gop_preset;
  uint32_t enable_long_term;
  uint32_t intra_param_flags;
  int32_t customGopSize;  // 1-8 with preset 0
  GopPicParam picParam[kMaxCustomGopSize];
};

// ENCODE_PARAM_RATE_CONTROL.
struct RateControlParamEx {
  int32_t rate_control_mode;  // 0-1 off, 2 on, 3 on with CBR
  uint32_t bitrate;
  uint32_t vbv_buffer_size;
  uint32_t culevel_rate_control;
  uint32_t en_hvs_qp;
  uint32_t hvs_qp_scale_div2;
  uint32_t hvs_max_delta_qp;
  int32_t rc_initial_qp : 6;
  uint32_t rc_update_speed;
  uint32_t pic_rc_max_dqp;
  uint32_t max_bitrate;
  uint32_t rc_init_level;
  uint32_t max_intra_pic_bit;
  uint32_t max_inter_pic_bit;
  uint32_t clip_vbv_buffer_level;
};

// ENCODE_PARAM_QUANTIZATION.
struct QuantizationParamEx {
  uint32_t qp;
  uint32_t min_qp;
  uint32_t max_qp;
  int32_t cb_qp_offset : 5;
  int32_t cr_qp_offset : 5;
  int32_t y_dc_qp_delta : 8;
  int32_t cb_dc_qp_delta : 8;
  int32_t cr_dc_qp_delta : 8;
  int32_t cb_ac_qp_delta : 8;
  int32_t cr_ac_qp_delta : 8;
  uint32_t scaling_list;
  uint32_t adaptive_round;
  uint32_t qround_intra;
  uint32_t qround_inter;
  uint32_t disable_coef_clear;
  int32_t quant_param_2_bits8 : 6;
  int32_t quant_param_2_bits14 : 6;
};

// ENCODE_PARAM_BACKGROUND.
struct BackgroundParamEx {
  uint32_t enable_background_detect;
  uint32_t background_threshold_max_diff;
  uint32_t background_threshold_mean_diff;
  int32_t background_delta_qp;  // -16..15
};

// ENCODE_PARAM_MULTI_SLICE.
struct MultiSliceParamEx {
  uint32_t slice_mode;
  uint32_t slice_arg;
  uint32_t row_tile_num;  // AV1
  uint32_t col_tile_num;  // AV1
};

// ENCODE_PARAM_INTRA.
struct IntraParamEx {
  uint32_t strong_intra_smoothing;
  uint32_t constrained_intra_prediction;
  uint32_t intra_refresh_mode;
  uint32_t intra_refresh_arg;
  uint32_t intra_trans_skip;
};

// ENCODE_PARAM_INTER_EXTRA.
struct InterExtraParamEx {
  uint32_t enable_temporal_mvp;
  uint32_t me_center;
  uint32_t CABAC;
  uint32_t transform8x8;
};

// ENCODE_PARAM_FILTER.
struct FilterParamEx {
  uint32_t loop_fliter_across_slice_boundaries_flag;
  uint32_t enable_debloking_fliter;
  int8_t beta_offset_div2 : 4;
  int8_t tc_offset_div2 : 4;
  uint32_t fliter_sharpness;  // AV1
  uint32_t enable_sao;        // H.265
  uint32_t enable_cdef;       // AV1
  uint32_t enable_wiener;     // AV1
};

constexpr uint32_t kCustomLambdaEntries = 52;

// ENCODE_PARAM_CUSTOM_ENCODING.
struct CustomEncodingParamEx {
  uint32_t enable_qp_map;
  uint32_t enable_mode_map;
  uint32_t enable_custom_lambda;
  uint32_t customLambdaSSD[kCustomLambdaEntries];
  uint32_t customLambdaSAD[kCustomLambdaEntries];
};

// ENCODE_PARAM_PICTURE: settings of the next picture only.
struct EncodePictureParamEx {
  uint32_t force_picture_type_enable;
  uint32_t picture_type;  // 0 I, 1 P, 3 IDR
  uint32_t force_picture_qp_enable;
  uint32_t force_picture_qp_I;
  uint32_t force_picture_qp_P;
  uint32_t force_picture_qp_B;
  uint32_t skip_picture;
  uint32_t picture_flag_1;
  uint32_t picture_flag_0;
  int32_t intraNxN;
  uint16_t color_coef[12];
  uint32_t custom_map_enable_0;
  uint32_t custom_map_enable_1;
  void* custom_map;
  uint64_t custom_map_reserved;
  uint32_t custom_map_size;
};

// ENCODE_PARAM_TIMING_INFO.
struct TimingParamEx {
  uint32_t num_units_in_tick;
  uint32_t time_scale;
};

// ENCODE_PARAM_NUAL: access-unit delimiter, end of sequence, end of bitstream.
struct NualParamEx {
  uint32_t enable_aud;
  uint32_t enable_eos;
  uint32_t enable_eob;
};

// ENCODE_PARAM_SEI: payloads placed before and after the next picture.
struct SeiParamEx {
  uint32_t enable_prefix_sei;
  uint32_t prefix_size;
  uint32_t enable_suffix_sei;  // H.265 only
  uint32_t suffix_sei_size;
  void* prefix_sei_data;
  uint64_t prefix_reserved;  // zeroed by the getter, not read
  void* suffix_sei_data;
  uint64_t suffix_reserved;
};

// ENCODE_PARAM_VUI: the record of the encoder's codec.
struct VuiParamEx {
  uint32_t enable_rbsp_vui;
  union {
    H264RawVUI h264_vui;
    H265RawVUI h265_vui;
  };
};

// ENCODE_PARAM_HRD: the record of the encoder's codec.
struct HrdParamEx {
  uint32_t enable_rbsp_hrd;
  union {
    H264RawHRD h264_hrd;
    H265RawHRDParameters h265_hrd;
  };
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
