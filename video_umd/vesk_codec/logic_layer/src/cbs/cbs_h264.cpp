// H.264 HRD and VUI packing (hrd_parameters() and vui_parameters() of the
// H.264 Annex E syntax). The core takes the packed bits as they are, so every
// value is range-checked before a bit is written.
#include "cbs_h264.h"

#include "cbs_vui_common.h"
#include "log.h"

// Turns caller-filled HRD and VUI records into H.264 syntax bits, refusing a record before the
// first write if a checked value is out of range. The VUI packer inherits the HRD packer, which
// inherits the bit writer, so a nested HRD is appended right after its present flag in the same
// buffer. Both build methods check, start the writer, put fields in syntax order and report a
// failed write through alloc_failed. The size assertions stop the build if a record's layout
// changes under its callers.
static_assert(sizeof(H264RawHRD) == 296, "H264RawHRD is laid out for callers");
static_assert(sizeof(H264RawVUI) == 640, "H264RawVUI is laid out for callers");

namespace {

constexpr uint32_t kMaxCpbCntMinus1 = 31;
constexpr uint32_t kMaxChromaSampleLocType = 5;
constexpr uint32_t kMaxRestrictionValue = 16;

}  // namespace

bool H264HrdBitstream::CheckHrdParamValid(H264RawHRD& hrd) {
  // Tested first because this count bounds the loop below; 0 still means one entry.
  if (hrd.cpb_cnt_minus1 > kMaxCpbCntMinus1) {
    LOGIC_LOG(VPU_LOG_ERROR, "cpb_cnt_minus1:%u out of range [0,31] \n", hrd.cpb_cnt_minus1);
    return false;
  }
  for (uint32_t i = 0; i <= hrd.cpb_cnt_minus1; i++) {
    // An Exp-Golomb field ends at 2^32 - 2 in the syntax, so UINT32_MAX is the one 32-bit value to
    // refuse.
    if (hrd.bit_rate_value_minus1[i] == UINT32_MAX) {
      LOGIC_LOG(VPU_LOG_ERROR, "bit_rate_value_minus1:%u out of range [0, UINT32_MAX - 1] %d\n",
                hrd.bit_rate_value_minus1[i], i);
      return false;
    }
    if (hrd.cpb_size_value_minus1[i] == UINT32_MAX) {
      LOGIC_LOG(VPU_LOG_ERROR, "cpb_size_value_minus1:%u out of range [0, UINT32_MAX - 1] %d\n",
                hrd.cpb_size_value_minus1[i], i);
      return false;
    }
  }
  return true;
}

bool H264HrdBitstream::BuildPackedHrdBitStream(H264RawHRD& hrd) {
  if (!CheckHrdParamValid(hrd)) {
    return false;
  }
  // Does nothing when the VUI packer has already started the writer, so the bits written so far
  // stay in front.
  BitstreamStart();
  BitstreamPutUe(hrd.cpb_cnt_minus1);
  // The put takes the low 4 bits of the scale.
  BitstreamPutUi(hrd.bit_rate_scale, 4);
  BitstreamPutUi(hrd.cpb_size_scale, 4);
  // Writes cpb_cnt_minus1 + 1 entries, the number a decoder derives from the count sent above.
  for (uint32_t i = 0; i <= hrd.cpb_cnt_minus1; i++) {
    BitstreamPutUe(hrd.bit_rate_value_minus1[i]);
    BitstreamPutUe(hrd.cpb_size_value_minus1[i]);
    BitstreamPutUi(hrd.cbr_flag[i], 1);
  }
  BitstreamPutUi(hrd.initial_cpb_removal_delay_length_minus1, 5);
  BitstreamPutUi(hrd.cpb_removal_delay_length_minus1, 5);
  BitstreamPutUi(hrd.dpb_output_delay_length_minus1, 5);
  BitstreamPutUi(hrd.time_offset_length, 5);
  BitstreamEnd();
  // The puts return nothing, so a failed allocation anywhere above shows up only here.
  return !alloc_failed;
}

bool H264VuiBitstream::CheckVuiParamValid(H264RawVUI& vui) {
  // A group's values are checked only when its flag is set, since the packer leaves them out
  // otherwise.
  if (vui.chroma_loc_info_present_flag) {
    if (vui.chroma_sample_loc_type_bottom_field > kMaxChromaSampleLocType) {
      LOGIC_LOG(VPU_LOG_ERROR, "chroma_sample_loc_type_bottom_field:%u out of range [0,5] \n",
                vui.chroma_sample_loc_type_bottom_field);
      return false;
    }
    if (vui.chroma_sample_loc_type_top_field > kMaxChromaSampleLocType) {
      LOGIC_LOG(VPU_LOG_ERROR, "chroma_sample_loc_type_top_field:%u out of range [0,5] \n",
                vui.chroma_sample_loc_type_top_field);
      return false;
    }
  }
  if (vui.timing_info_present_flag) {
    if (vui.num_units_in_tick == 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "num_units_in_tick:%u out of range [1,UINT32_MAX] \n", vui.num_units_in_tick);
      return false;
    }
    if (vui.time_scale == 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "time_scale:%u out of range [1,UINT32_MAX] \n", vui.time_scale);
      return false;
    }
  }
  if (vui.bitstream_restriction_flag) {
    // Pairs each value with its own message so that one loop can apply the shared limit of 16.
    const struct {
      const char* format;
      uint8_t value;
    } restrictions[] = {
        {"max_bytes_per_pic_denom:%u out of range [0,16] \n", vui.max_bytes_per_pic_denom},
        {"max_bits_per_mb_denom:%u out of range [0,16] \n", vui.max_bits_per_mb_denom},
        {"log2_max_mv_length_horizontal:%u out of range [0,16] \n", vui.log2_max_mv_length_horizontal},
        {"log2_max_mv_length_vertical:%u out of range [0,16] \n", vui.log2_max_mv_length_vertical},
        {"max_num_reorder_frames:%u out of range [0,16] \n", vui.max_num_reorder_frames},
        {"max_dec_frame_buffering:%u out of range [0,16] \n", vui.max_dec_frame_buffering},
    };
    for (const auto& r : restrictions) {
      if (r.value > kMaxRestrictionValue) {
        LOGIC_LOG(VPU_LOG_ERROR, r.format, r.value);
        return false;
      }
    }
  }
  // The HRDs are checked here as well as in their own packer, so a bad one is refused before any
  // VUI bit is written.
  if (vui.nal_hrd_parameters_present_flag && !CheckHrdParamValid(vui.nal_hrd_parameters)) {
    return false;
  }
  if (vui.vcl_hrd_parameters_present_flag && !CheckHrdParamValid(vui.vcl_hrd_parameters)) {
    return false;
  }
  return true;
}

bool H264VuiBitstream::BuildPackedVuiBitstream(H264RawVUI& vui) {
  if (!CheckVuiParamValid(vui)) {
    return false;
  }
  BitstreamStart();
  // The matrix value is passed apart from the record because the H.264 and H.265 records name that
  // field differently.
  PutVuiVideoDescription(*this, vui, vui.matrix_coefficients);
  BitstreamPutUi(vui.timing_info_present_flag, 1);
  if (vui.timing_info_present_flag) {
    BitstreamPutUi(vui.num_units_in_tick, 32);
    BitstreamPutUi(vui.time_scale, 32);
    BitstreamPutUi(vui.fixed_frame_rate_flag, 1);
  }
  BitstreamPutUi(vui.nal_hrd_parameters_present_flag, 1);
  // The HRD bits must directly follow their flag. Its values have passed the check by now, so a
  // false here comes from a failed write.
  if (vui.nal_hrd_parameters_present_flag && !BuildPackedHrdBitStream(vui.nal_hrd_parameters)) {
    return false;
  }
  BitstreamPutUi(vui.vcl_hrd_parameters_present_flag, 1);
  if (vui.vcl_hrd_parameters_present_flag && !BuildPackedHrdBitStream(vui.vcl_hrd_parameters)) {
    return false;
  }
  // One flag serves both HRDs and is in the stream only if at least one of them is.
  if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag) {
    BitstreamPutUi(vui.low_delay_hrd_flag, 1);
  }
  BitstreamPutUi(vui.pic_struct_present_flag, 1);
  BitstreamPutUi(vui.bitstream_restriction_flag, 1);
  if (vui.bitstream_restriction_flag) {
    BitstreamPutUi(vui.motion_vectors_over_pic_boundaries_flag, 1);
    // These take Exp-Golomb codes of varying length: 0 is the single bit 1, while 16 takes 9 bits
    // (0000 10001).
    BitstreamPutUe(vui.max_bytes_per_pic_denom);
    BitstreamPutUe(vui.max_bits_per_mb_denom);
    BitstreamPutUe(vui.log2_max_mv_length_horizontal);
    BitstreamPutUe(vui.log2_max_mv_length_vertical);
    BitstreamPutUe(vui.max_num_reorder_frames);
    BitstreamPutUe(vui.max_dec_frame_buffering);
  }
  // No trailing bits or alignment are added, so the string may end inside a byte and total gives
  // its exact length.
  BitstreamEnd();
  return !alloc_failed;
}
