// H.265 sub-layer HRD, HRD and VUI packing (Annex E syntax of H.265), and
// the parser of profile_tier_level() and the leading fields of an SPS. The
// parser reads bytes from outside callers: every read stays inside the
// buffer, and the sub-layer counts it meets are bounded by the records.
#include "cbs_h265.h"

#include <cstring>

#include "cbs_vui_common.h"
#include "log.h"

// Writes H.265 HRD and VUI records as syntax bits, and reads the start of an SPS back into a
// record. The packers form a chain of classes over one bit writer: the VUI packer calls the HRD
// packer, which calls the sub-layer packer for each sub-layer, and all append to the same buffer.
// Each packer runs its check before its own first write, and the outer checks cover the nested
// records too. The parser runs on a local reader that yields zeros past the end, so it reads
// straight through and tests for exhausted data once, after its last field.
static_assert(sizeof(H265RawSubLayerHRDParameters) == 544, "H265RawSubLayerHRDParameters is laid out for callers");
static_assert(sizeof(H265RawHRDParameters) == 7672, "H265RawHRDParameters is laid out for callers");
static_assert(sizeof(H265RawVUI) == 7736, "H265RawVUI is laid out for callers");
static_assert(sizeof(H265RawProfileTierLevel) == 422, "H265RawProfileTierLevel is laid out for callers");

namespace {

// The limits here are inclusive: the checks refuse a value only when it is greater.
constexpr uint32_t kMaxCpbCntMinus1 = 31;
// Gives 6, the highest index into the records' 7 sub-layer entries.
constexpr uint32_t kMaxSubLayersMinus1 = kH265MaxSubLayers - 1;
constexpr uint32_t kMaxElementalDuration = 2047;
constexpr uint32_t kMaxChromaSampleLocType = 5;
constexpr uint32_t kMaxDisplayWindowOffset = 16384;
constexpr uint32_t kMaxMinSpatialSegmentation = 4095;
constexpr uint32_t kMaxRestrictionValue = 16;
constexpr uint32_t kNalTypeSps = 33;
constexpr uint32_t kChromaFormat444 = 3;

}  // namespace

bool H265SubHrdBitstream::CheckSubHrdParamValid(H265RawSubLayerHRDParameters& sub, uint8_t cpb_cnt_minus1,
                                                uint8_t sub_pic_hrd_params_present_flag) {
  // A count above 31 is passed without looking at the arrays, and the packer below then writes
  // nothing and also reports success. CheckHrdParamValid refuses such a count itself before it
  // comes here.
  if (cpb_cnt_minus1 > kMaxCpbCntMinus1) {
    return true;
  }
  for (int i = 0; i <= cpb_cnt_minus1; i++) {
    // The table is built anew for each entry i. The two du values count only with the sub-picture
    // flag set, because the packer writes them only then.
    const struct {
      const char* format;
      uint32_t value;
      bool checked;
    } values[] = {
        {"bit_rate_value_minus1:%u out of range [0,UINT32_MAX - 1] i:%d sub_layer_count:%d\n",
         sub.bit_rate_value_minus1[i], true},
        {"cpb_size_value_minus1:%u out of range [0,UINT32_MAX - 1] i:%d sub_layer_count:%d\n",
         sub.cpb_size_value_minus1[i], true},
        {"cpb_size_du_value_minus1:%u out of range [0,UINT32_MAX - 1] i:%d sub_layer_count:%d\n",
         sub.cpb_size_du_value_minus1[i], sub_pic_hrd_params_present_flag != 0},
        {"bit_rate_du_value_minus1:%u out of range [0,UINT32_MAX - 1] i:%d sub_layer_count:%d\n",
         sub.bit_rate_du_value_minus1[i], sub_pic_hrd_params_present_flag != 0},
    };
    for (const auto& v : values) {
      // UINT32_MAX is the one 32-bit value outside the range of these Exp-Golomb fields.
      if (v.checked && v.value == UINT32_MAX) {
        LOGIC_LOG(VPU_LOG_ERROR, v.format, v.value, i, cpb_cnt_minus1);
        return false;
      }
    }
  }
  return true;
}

bool H265SubHrdBitstream::BuildPackedSubHrdBitStream(H265RawSubLayerHRDParameters& sub, uint8_t cpb_cnt_minus1,
                                                     uint8_t sub_pic_hrd_params_present_flag) {
  if (!CheckSubHrdParamValid(sub, cpb_cnt_minus1, sub_pic_hrd_params_present_flag)) {
    return false;
  }
  if (cpb_cnt_minus1 > kMaxCpbCntMinus1) {
    return true;
  }
  // Keeps the bits already written when the HRD packer calls this in the middle of its own output.
  BitstreamStart();
  // Runs cpb_cnt_minus1 + 1 times, so a count field of 0 still writes one entry.
  for (int i = 0; i <= cpb_cnt_minus1; i++) {
    BitstreamPutUe(sub.bit_rate_value_minus1[i]);
    BitstreamPutUe(sub.cpb_size_value_minus1[i]);
    // The du pair sits between the sizes and the cbr flag of the same entry, so it cannot be moved
    // to a loop of its own.
    if (sub_pic_hrd_params_present_flag) {
      BitstreamPutUe(sub.cpb_size_du_value_minus1[i]);
      BitstreamPutUe(sub.bit_rate_du_value_minus1[i]);
    }
    BitstreamPutUi(sub.cbr_flag[i], 1);
  }
  BitstreamEnd();
  return !alloc_failed;
}

bool H265HrdBitstream::CheckHrdParamValid(H265RawHRDParameters& hrd) {
  // The record holds 7 sub-layers: an eighth would be read from past them.
  if (hrd.max_num_sub_layers_minus1 > kMaxSubLayersMinus1) {
    LOGIC_LOG(VPU_LOG_ERROR, "max_num_sub_layers_minus1:%u out of range [0,6]\n", hrd.max_num_sub_layers_minus1);
    return false;
  }
  for (uint32_t i = 0; i <= hrd.max_num_sub_layers_minus1; i++) {
    // The duration is written only when the within flag is set, so a stale value under a clear
    // flag is no error.
    if (hrd.fixed_pic_rate_within_cvs_flag[i] && hrd.elemental_duration_in_tc_minus1[i] > kMaxElementalDuration) {
      LOGIC_LOG(VPU_LOG_ERROR, "elemental_duration_in_tc_minus1:%u out of range [0,2047]\n",
                hrd.elemental_duration_in_tc_minus1[i]);
      return false;
    }
    // Must come before the sub-layer checks, which let a larger count through. It applies to every
    // sub-layer in use, even where low_delay_hrd_flag keeps the count out of the stream.
    if (hrd.cpb_cnt_minus1[i] > kMaxCpbCntMinus1) {
      LOGIC_LOG(VPU_LOG_ERROR, "cpb_cnt_minus1:%u out of range [0,31]\n", hrd.cpb_cnt_minus1[i]);
      return false;
    }
    // NAL and VCL entries of a sub-layer share its one cpb_cnt_minus1, so both are checked against
    // the same count.
    if (hrd.nal_hrd_parameters_present_flag &&
        !CheckSubHrdParamValid(hrd.nal_sub_layer_hrd_parameters[i], hrd.cpb_cnt_minus1[i],
                               hrd.sub_pic_hrd_params_present_flag)) {
      return false;
    }
    if (hrd.vcl_hrd_parameters_present_flag &&
        !CheckSubHrdParamValid(hrd.vcl_sub_layer_hrd_parameters[i], hrd.cpb_cnt_minus1[i],
                               hrd.sub_pic_hrd_params_present_flag)) {
      return false;
    }
  }
  return true;
}

// Writes the fields common to all sub-layers first, then one block per sub-layer. The order of the
// puts is the stream syntax itself: moving one shifts the meaning of all bits after it. After a
// false return the buffer may hold part of the HRD, unless the check at the top refused it.
bool H265HrdBitstream::BuildPackedHrdBitStream(H265RawHRDParameters& hrd) {
  if (!CheckHrdParamValid(hrd)) {
    return false;
  }
  BitstreamStart();
  BitstreamPutUi(hrd.nal_hrd_parameters_present_flag, 1);
  BitstreamPutUi(hrd.vcl_hrd_parameters_present_flag, 1);
  // With neither HRD present the common fields are left out, but the per-sub-layer timing fields
  // below are still written.
  if (hrd.nal_hrd_parameters_present_flag || hrd.vcl_hrd_parameters_present_flag) {
    BitstreamPutUi(hrd.sub_pic_hrd_params_present_flag, 1);
    if (hrd.sub_pic_hrd_params_present_flag) {
      BitstreamPutUi(hrd.tick_divisor_minus2, 8);
      BitstreamPutUi(hrd.du_cpb_removal_delay_increment_length_minus1, 5);
      BitstreamPutUi(hrd.sub_pic_cpb_params_in_pic_timing_sei_flag, 1);
      BitstreamPutUi(hrd.dpb_output_delay_du_length_minus1, 5);
    }
    BitstreamPutUi(hrd.bit_rate_scale, 4);
    BitstreamPutUi(hrd.cpb_size_scale, 4);
    // The same flag is tested a second time because the du scale has its place after the two
    // general scales, not with the other sub-picture fields.
    if (hrd.sub_pic_hrd_params_present_flag) {
      BitstreamPutUi(hrd.cpb_size_du_scale, 4);
    }
    BitstreamPutUi(hrd.initial_cpb_removal_delay_length_minus1, 5);
    BitstreamPutUi(hrd.au_cpb_removal_delay_length_minus1, 5);
    BitstreamPutUi(hrd.dpb_output_delay_length_minus1, 5);
  }
  // Covers max_num_sub_layers_minus1 + 1 sub-layers: a value of 2 writes the blocks of sub-layers
  // 0, 1 and 2.
  for (uint32_t i = 0; i <= hrd.max_num_sub_layers_minus1; i++) {
    BitstreamPutUi(hrd.fixed_pic_rate_general_flag[i], 1);
    // With the general flag set, a decoder takes the within flag as 1, so it is not sent.
    if (!hrd.fixed_pic_rate_general_flag[i]) {
      BitstreamPutUi(hrd.fixed_pic_rate_within_cvs_flag[i], 1);
    }
    // The stored within flag decides also when the general flag is set: a
    // record with the general flag set must carry the within flag set too.
    if (hrd.fixed_pic_rate_within_cvs_flag[i]) {
      BitstreamPutUe(hrd.elemental_duration_in_tc_minus1[i]);
    } else {
      BitstreamPutUi(hrd.low_delay_hrd_flag[i], 1);
    }
    // This tests the stored flag even where the branch above did not write it. A decoder takes an
    // unsent flag as 0 and expects a count, so a record with the within flag set must carry 0
    // here. Likewise an unsent count is taken as 0, so a low-delay sub-layer must carry
    // cpb_cnt_minus1 0.
    if (!hrd.low_delay_hrd_flag[i]) {
      BitstreamPutUe(hrd.cpb_cnt_minus1[i]);
    }
    // The NAL entries of this sub-layer come before its VCL entries. The values were checked at
    // the top of this method, so a false here comes from a failed write.
    if (hrd.nal_hrd_parameters_present_flag &&
        !BuildPackedSubHrdBitStream(hrd.nal_sub_layer_hrd_parameters[i], hrd.cpb_cnt_minus1[i],
                                    hrd.sub_pic_hrd_params_present_flag)) {
      return false;
    }
    if (hrd.vcl_hrd_parameters_present_flag &&
        !BuildPackedSubHrdBitStream(hrd.vcl_sub_layer_hrd_parameters[i], hrd.cpb_cnt_minus1[i],
                                    hrd.sub_pic_hrd_params_present_flag)) {
      return false;
    }
  }
  BitstreamEnd();
  return !alloc_failed;
}

bool H265VuiBitstream::CheckVuiParamValid(H265RawVUI& vui) {
  // As in the packer, each group is looked at only under its own flag, so unused fields may hold
  // anything.
  if (vui.chroma_loc_info_present_flag) {
    if (vui.chroma_sample_loc_type_top_field > kMaxChromaSampleLocType) {
      LOGIC_LOG(VPU_LOG_ERROR, "chroma_sample_loc_type_top_field:%u out of range [0,5]\n",
                vui.chroma_sample_loc_type_top_field);
      return false;
    }
    if (vui.chroma_sample_loc_type_bottom_field > kMaxChromaSampleLocType) {
      LOGIC_LOG(VPU_LOG_ERROR, "chroma_sample_loc_type_bottom_field:%u out of range [0,5]\n",
                vui.chroma_sample_loc_type_bottom_field);
      return false;
    }
  }
  if (vui.default_display_window_flag) {
    // Pairs each offset with its message, so one loop applies the shared limit.
    const struct {
      const char* format;
      uint16_t value;
    } offsets[] = {
        {"def_disp_win_left_offset:%u out of range [0,16384]\n", vui.def_disp_win_left_offset},
        {"def_disp_win_right_offset:%u out of range [0,16384]\n", vui.def_disp_win_right_offset},
        {"def_disp_win_top_offset:%u out of range [0,16384]\n", vui.def_disp_win_top_offset},
        {"def_disp_win_bottom_offset:%u out of range [0,16384]\n", vui.def_disp_win_bottom_offset},
    };
    for (const auto& o : offsets) {
      if (o.value > kMaxDisplayWindowOffset) {
        LOGIC_LOG(VPU_LOG_ERROR, o.format, o.value);
        return false;
      }
    }
  }
  if (vui.vui_timing_info_present_flag) {
    // Zero is refused because the two timing values form a ratio, which has no meaning with a zero
    // on either side.
    if (vui.vui_num_units_in_tick == 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "vui_num_units_in_tick:%u out of range [1,UINT32_MAX]\n", vui.vui_num_units_in_tick);
      return false;
    }
    if (vui.vui_time_scale == 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "vui_time_scale:%u out of range [1,UINT32_MAX]\n", vui.vui_time_scale);
      return false;
    }
    // The tick count is written only under the proportional flag, so only then does UINT32_MAX
    // matter.
    if (vui.vui_poc_proportional_to_timing_flag && vui.vui_num_ticks_poc_diff_one_minus1 == UINT32_MAX) {
      LOGIC_LOG(VPU_LOG_ERROR, "vui_num_ticks_poc_diff_one_minus1:%u out of range [0,UINT32_MAX-1]\n",
                vui.vui_num_ticks_poc_diff_one_minus1);
      return false;
    }
    // Nested in the timing group because the HRD has its place there in the stream: with the
    // timing flag clear, vui_hrd_parameters_present_flag is ignored both here and in the packer.
    if (vui.vui_hrd_parameters_present_flag && !CheckHrdParamValid(vui.hrd_parameters)) {
      return false;
    }
  }
  if (vui.bitstream_restriction_flag) {
    // Kept out of the table below because its limit is 4095 and not 16.
    if (vui.min_spatial_segmentation_idc > kMaxMinSpatialSegmentation) {
      LOGIC_LOG(VPU_LOG_ERROR, "min_spatial_segmentation_idc:%u out of range [0,4095]\n",
                vui.min_spatial_segmentation_idc);
      return false;
    }
    const struct {
      const char* format;
      uint8_t value;
    } restrictions[] = {
        {"max_bytes_per_pic_denom:%u out of range [0,16]\n", vui.max_bytes_per_pic_denom},
        {"max_bits_per_min_cu_denom:%u out of range [0,16]\n", vui.max_bits_per_min_cu_denom},
        {"log2_max_mv_length_horizontal:%u out of range [0,16]\n", vui.log2_max_mv_length_horizontal},
        {"log2_max_mv_length_vertical:%u out of range [0,16]\n", vui.log2_max_mv_length_vertical},
    };
    for (const auto& r : restrictions) {
      if (r.value > kMaxRestrictionValue) {
        LOGIC_LOG(VPU_LOG_ERROR, r.format, r.value);
        return false;
      }
    }
  }
  return true;
}

// Checks the whole record, the nested HRD included, before the first put, so an invalid record
// leaves the writer as it was. A write that fails later leaves a partial string, and the false
// result tells the caller not to use it.
bool H265VuiBitstream::BuildPackedVuiBitstream(H265RawVUI& vui) {
  if (!CheckVuiParamValid(vui)) {
    return false;
  }
  BitstreamStart();
  // Writes the leading part that H.264 and H.265 share. The matrix value is handed over separately
  // because this record calls it matrix_coeffs.
  PutVuiVideoDescription(*this, vui, vui.matrix_coeffs);
  BitstreamPutUi(vui.neutral_chroma_indication_flag, 1);
  BitstreamPutUi(vui.field_seq_flag, 1);
  BitstreamPutUi(vui.frame_field_info_present_flag, 1);
  BitstreamPutUi(vui.default_display_window_flag, 1);
  // The offsets are Exp-Golomb codes, so the window's length in bits depends on its values: an
  // offset of 0 takes 1 bit and one of 8 takes 7.
  if (vui.default_display_window_flag) {
    BitstreamPutUe(vui.def_disp_win_left_offset);
    BitstreamPutUe(vui.def_disp_win_right_offset);
    BitstreamPutUe(vui.def_disp_win_top_offset);
    BitstreamPutUe(vui.def_disp_win_bottom_offset);
  }
  BitstreamPutUi(vui.vui_timing_info_present_flag, 1);
  if (vui.vui_timing_info_present_flag) {
    // Two full 32-bit fields, which is the widest single put the writer takes.
    BitstreamPutUi(vui.vui_num_units_in_tick, 32);
    BitstreamPutUi(vui.vui_time_scale, 32);
    BitstreamPutUi(vui.vui_poc_proportional_to_timing_flag, 1);
    if (vui.vui_poc_proportional_to_timing_flag) {
      BitstreamPutUe(vui.vui_num_ticks_poc_diff_one_minus1);
    }
    BitstreamPutUi(vui.vui_hrd_parameters_present_flag, 1);
    // Appends to this same writer. The number of sub-layers comes from the HRD record's own
    // max_num_sub_layers_minus1, which a decoder takes from the SPS, so the two must agree.
    if (vui.vui_hrd_parameters_present_flag && !BuildPackedHrdBitStream(vui.hrd_parameters)) {
      return false;
    }
  }
  BitstreamPutUi(vui.bitstream_restriction_flag, 1);
  if (vui.bitstream_restriction_flag) {
    BitstreamPutUi(vui.tiles_fixed_structure_flag, 1);
    BitstreamPutUi(vui.motion_vectors_over_pic_boundaries_flag, 1);
    BitstreamPutUi(vui.restricted_ref_pic_lists_flag, 1);
    BitstreamPutUe(vui.min_spatial_segmentation_idc);
    BitstreamPutUe(vui.max_bytes_per_pic_denom);
    BitstreamPutUe(vui.max_bits_per_min_cu_denom);
    BitstreamPutUe(vui.log2_max_mv_length_horizontal);
    BitstreamPutUe(vui.log2_max_mv_length_vertical);
  }
  // The string ends at the last flag or code, with no trailing bits or padding, so total and not
  // the byte count gives its length.
  BitstreamEnd();
  return !alloc_failed;
}

namespace {

// One profile block of profile_tier_level(): the general one or a
// sub-layer's, whose fields live in the sub-layer arrays.
struct ProfileFields {
  // The members refer straight into the caller's record, so a ProfileFields passed by value still
  // fills that record, and it must not outlive it.
  uint8_t& profile_space;
  uint8_t& tier_flag;
  uint8_t& profile_idc;
  uint8_t* compatibility_flag;  // 32 entries
  uint8_t& progressive_source_flag;
  uint8_t& interlaced_source_flag;
  uint8_t& non_packed_constraint_flag;
  uint8_t& frame_only_constraint_flag;
  // Pointers and not references because C++ has no arrays of references.
  uint8_t* constraint_flags[9];  // max_12bit .. lower_bit_rate, in stream order
  uint8_t& max_14bit_constraint_flag;
  // The same field is also an entry of constraint_flags. The stream carries it in one of two
  // places depending on the profile, and both end up here.
  uint8_t& one_picture_only_constraint_flag;
  uint8_t& inbld_flag;
};

// Meant for n up to 8; the cast would drop the upper bits of a wider field.
uint8_t ReadU8Field(BitstreamReadValue& r, uint32_t n) { return static_cast<uint8_t>(r.BitstreamReadU(n)); }

// Reserved bits go through the emulation-prevention step like any others.
void DropBits(BitstreamReadValue& r, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    r.BitstreamReadU1();
  }
}

// True when the profile code or its compatibility flag names one of the
// given profiles.
bool ProfileIn(const ProfileFields& p, std::initializer_list<uint32_t> profiles) {
  for (uint32_t profile : profiles) {
    // The listed codes also index the 32 compatibility flags, so they must stay below 32, and the
    // flags must have been read before this is asked.
    if (p.profile_idc == profile || p.compatibility_flag[profile]) {
      return true;
    }
  }
  return false;
}

// Takes exactly 88 bits whatever the profile: 8 for space, tier and code, 32 compatibility flags,
// 4 source and constraint flags, 43 bits that depend on the profile, and 1 last bit. A branch that
// took another number would misplace the level and all fields after it. Flags that the profile
// does not carry are left as they were.
void ReadProfile(BitstreamReadValue& r, ProfileFields p) {
  p.profile_space = ReadU8Field(r, 2);
  p.tier_flag = ReadU8Field(r, 1);
  p.profile_idc = ReadU8Field(r, 5);
  // Read before the first ProfileIn call, since a stream may name a profile only through these
  // flags.
  for (uint32_t j = 0; j < 32; j++) {
    p.compatibility_flag[j] = ReadU8Field(r, 1);
  }
  p.progressive_source_flag = ReadU8Field(r, 1);
  p.interlaced_source_flag = ReadU8Field(r, 1);
  p.non_packed_constraint_flag = ReadU8Field(r, 1);
  p.frame_only_constraint_flag = ReadU8Field(r, 1);
  // Here the 43 bits are 9 flags and then either 1 flag and 33 reserved bits or 34 reserved bits.
  if (ProfileIn(p, {4, 5, 6, 7, 8, 9, 10, 11})) {
    for (uint8_t* flag : p.constraint_flags) {
      *flag = ReadU8Field(r, 1);
    }
    if (ProfileIn(p, {5, 9, 10, 11})) {
      p.max_14bit_constraint_flag = ReadU8Field(r, 1);
      DropBits(r, 33);
    } else {
      DropBits(r, 34);
    }
  } else if (ProfileIn(p, {2})) {
    // Profile 2 has a single flag among its 43 bits: 7 reserved, the flag, 35 reserved.
    DropBits(r, 7);
    p.one_picture_only_constraint_flag = ReadU8Field(r, 1);
    DropBits(r, 35);
  } else {
    DropBits(r, 43);
  }
  // The last bit is taken either way; the profile only decides whether it is stored or dropped.
  if (ProfileIn(p, {1, 2, 3, 4, 5, 9, 11})) {
    p.inbld_flag = ReadU8Field(r, 1);
  } else {
    DropBits(r, 1);
  }
}

}  // namespace

bool ParseH265ProfileTierLevel(H265RawProfileTierLevel& ptl, BitstreamReadValue& reader, int profilePresentFlag,
                               int maxNumSubLayersMinus1) {
  // The count bounds the indexes into the sub-layer arrays below, so it is refused before anything
  // is read or stored.
  if (maxNumSubLayersMinus1 < 0 || maxNumSubLayersMinus1 > static_cast<int>(kMaxSubLayersMinus1)) {
    LOGIC_LOG(VPU_LOG_ERROR, "maxNumSubLayersMinus1:%d out of range [0,6]\n", maxNumSubLayersMinus1);
    return false;
  }
  H265RawProfileTierLevel& t = ptl;
  // Without the profile the stream goes straight on to the level, and the general profile fields
  // keep what the caller had in them.
  if (profilePresentFlag) {
    ReadProfile(reader,
                ProfileFields{t.general_profile_space,
                              t.general_tier_flag,
                              t.general_profile_idc,
                              t.general_profile_compatibility_flag,
                              t.general_progressive_source_flag,
                              t.general_interlaced_source_flag,
                              t.general_non_packed_constraint_flag,
                              t.general_frame_only_constraint_flag,
                              {&t.general_max_12bit_constraint_flag, &t.general_max_10bit_constraint_flag,
                               &t.general_max_8bit_constraint_flag, &t.general_max_422chroma_constraint_flag,
                               &t.general_max_420chroma_constraint_flag, &t.general_max_monochrome_constraint_flag,
                               &t.general_intra_constraint_flag, &t.general_one_picture_only_constraint_flag,
                               &t.general_lower_bit_rate_constraint_flag},
                              t.general_max_14bit_constraint_flag,
                              t.general_one_picture_only_constraint_flag,
                              t.general_inbld_flag});
  }
  // The general level is in the stream even when the profile is not.
  t.general_level_idc = ReadU8Field(reader, 8);
  // The flag pairs of all sub-layers come first and their data afterwards, which is why there are
  // two loops. The highest sub-layer has no pair, because the general fields describe it.
  for (int i = 0; i < maxNumSubLayersMinus1; i++) {
    t.sub_layer_profile_present_flag[i] = ReadU8Field(reader, 1);
    t.sub_layer_level_present_flag[i] = ReadU8Field(reader, 1);
  }
  if (maxNumSubLayersMinus1 > 0) {
    // Reserved pairs fill the flags up to 8 pairs: with a count of 2, the loop above takes 4 bits
    // and this one drops 12, making 16. With a count of 0 the stream holds neither flags nor
    // filler.
    for (int i = maxNumSubLayersMinus1; i < 8; i++) {
      DropBits(reader, 2);
    }
  }
  for (int i = 0; i < maxNumSubLayersMinus1; i++) {
    // A sub-layer without its own profile or level keeps the caller's values, so a caller that
    // wants zeros there must clear the record first, as ParseH265SpsBitstream does.
    if (t.sub_layer_profile_present_flag[i]) {
      ReadProfile(
          reader,
          ProfileFields{t.sub_layer_profile_space[i],
                        t.sub_layer_tier_flag[i],
                        t.sub_layer_profile_idc[i],
                        t.sub_layer_profile_compatibility_flag[i],
                        t.sub_layer_progressive_source_flag[i],
                        t.sub_layer_interlaced_source_flag[i],
                        t.sub_layer_non_packed_constraint_flag[i],
                        t.sub_layer_frame_only_constraint_flag[i],
                        {&t.sub_layer_max_12bit_constraint_flag[i], &t.sub_layer_max_10bit_constraint_flag[i],
                         &t.sub_layer_max_8bit_constraint_flag[i], &t.sub_layer_max_422chroma_constraint_flag[i],
                         &t.sub_layer_max_420chroma_constraint_flag[i], &t.sub_layer_max_monochrome_constraint_flag[i],
                         &t.sub_layer_intra_constraint_flag[i], &t.sub_layer_one_picture_only_constraint_flag[i],
                         &t.sub_layer_lower_bit_rate_constraint_flag[i]},
                        t.sub_layer_max_14bit_constraint_flag[i],
                        t.sub_layer_one_picture_only_constraint_flag[i],
                        t.sub_layer_inbld_flag[i]});
    }
    if (t.sub_layer_level_present_flag[i]) {
      t.sub_layer_level_idc[i] = ReadU8Field(reader, 8);
    }
  }
  // Also returned when the data ran out on the way, as the missing bits read as zeros. Telling
  // that apart is left to the caller, through BitstreamEof.
  return true;
}

// Fills the record as it reads, so after a false return some fields may already be overwritten and
// the record should not be used. Fields whose presence flag is clear keep the caller's values,
// except in profile_tier_level, which is cleared first. Reading stops at scaling_list_enabled_flag
// and the rest of the SPS is not looked at.
bool ParseH265SpsBitstream(H265RawSPS& sps, signed char* data, unsigned length) {
  if (data == nullptr || length == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "input buffer nullptr or buffer_size is zero");
    return false;
  }
  BitstreamReadValue r;
  // The bytes are viewed as unsigned so that shifting a bit out of a byte of 0x80 or more does not
  // involve a sign. The reader only points into the caller's buffer and does not own it.
  r.cur = r.start = reinterpret_cast<const uint8_t*>(data);
  r.end = r.start + length;
  // 8 unread bits means the reader stands at the start of a byte, which is also what triggers the
  // emulation-prevention step.
  r.avail = 8;
  r.zero_count = 0;
  // The start code must be at the very first byte, as there is no search further on. It is stepped
  // over without counting its zeros, so zero_count is still 0 at the NAL header.
  if (!r.FindNalStartPrefix()) {
    LOGIC_LOG(VPU_LOG_ERROR, "FindNalStartPrefix failed\n");
    return false;
  }
  // The header is 1 + 6 + 6 + 3 = 16 bits. The bytes 42 01 (hex) give forbidden bit 0, type 33,
  // layer 0 and temporal id plus one 1.
  sps.forbidden_zero_bit = ReadU8Field(r, 1);
  sps.nal_unit_type = ReadU8Field(r, 6);
  sps.nuh_layer_id = ReadU8Field(r, 6);
  sps.nuh_temporal_id_plus1 = ReadU8Field(r, 3);
  // The fields below have a meaning only in an SPS, so other NAL types are turned away before
  // their payload is read.
  if (sps.nal_unit_type != kNalTypeSps) {
    LOGIC_LOG(VPU_LOG_ERROR, "nal_unit_type is not equal to HEVC_NAL_SPS\n");
    return false;
  }
  sps.sps_video_parameter_set_id = ReadU8Field(r, 4);
  sps.sps_max_sub_layers_minus1 = ReadU8Field(r, 3);
  sps.sps_temporal_id_nesting_flag = ReadU8Field(r, 1);
  // The standard allows 7 sub-layers, and the ordering arrays hold 7.
  if (sps.sps_max_sub_layers_minus1 > kMaxSubLayersMinus1) {
    LOGIC_LOG(VPU_LOG_ERROR, "sps_max_sub_layers_minus1:%u out of range [0,6]\n", sps.sps_max_sub_layers_minus1);
    return false;
  }
  // The parser stores only what the stream carries, so this keeps values of an earlier SPS from
  // showing through.
  memset(&sps.profile_tier_level, 0, sizeof(sps.profile_tier_level));
  // The result can be ignored: it is false only for a sub-layer count out of range, and that was
  // ruled out above.
  ParseH265ProfileTierLevel(sps.profile_tier_level, r, 1, sps.sps_max_sub_layers_minus1);
  sps.sps_seq_parameter_set_id = static_cast<uint8_t>(r.BitstreamReadUe());
  sps.chroma_format_idc = static_cast<uint8_t>(r.BitstreamReadUe());
  // Only 4:4:4 streams carry this bit. Reading it for other formats would shift the picture size
  // and all that follows.
  if (sps.chroma_format_idc == kChromaFormat444) {
    sps.separate_colour_plane_flag = ReadU8Field(r, 1);
  }
  sps.pic_width_in_luma_samples = static_cast<uint16_t>(r.BitstreamReadUe());
  sps.pic_height_in_luma_samples = static_cast<uint16_t>(r.BitstreamReadUe());
  sps.conformance_window_flag = ReadU8Field(r, 1);
  if (sps.conformance_window_flag) {
    sps.conf_win_left_offset = static_cast<uint16_t>(r.BitstreamReadUe());
    sps.conf_win_right_offset = static_cast<uint16_t>(r.BitstreamReadUe());
    sps.conf_win_top_offset = static_cast<uint16_t>(r.BitstreamReadUe());
    sps.conf_win_bottom_offset = static_cast<uint16_t>(r.BitstreamReadUe());
  }
  // Stored as in the stream, less 8: a value of 2 means 10-bit samples.
  sps.bit_depth_luma_minus8 = static_cast<uint8_t>(r.BitstreamReadUe());
  sps.bit_depth_chroma_minus8 = static_cast<uint8_t>(r.BitstreamReadUe());
  sps.log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint8_t>(r.BitstreamReadUe());
  sps.sps_sub_layer_ordering_info_present_flag = ReadU8Field(r, 1);
  // With the flag clear, the stream sends one set of values, stored at the highest sub-layer. For
  // sps_max_sub_layers_minus1 of 2 that fills entry 2 alone and leaves entries 0 and 1 as they
  // were; with the flag set, entries 0 to 2 are filled.
  uint32_t first = sps.sps_sub_layer_ordering_info_present_flag ? 0 : sps.sps_max_sub_layers_minus1;
  for (uint32_t i = first; i <= sps.sps_max_sub_layers_minus1; i++) {
    sps.sps_max_dec_pic_buffering_minus1[i] = static_cast<uint8_t>(r.BitstreamReadUe());
    sps.sps_max_num_reorder_pics[i] = static_cast<uint8_t>(r.BitstreamReadUe());
    sps.sps_max_latency_increase_plus1[i] = r.BitstreamReadUe();
  }
  // Block sizes are kept as logarithms with an offset: a minimum of 0 here means 8 samples (2^3),
  // and a difference of 3 then gives a largest block of 64 (2^6).
  sps.log2_min_luma_coding_block_size_minus3 = static_cast<uint8_t>(r.BitstreamReadUe());
  sps.log2_diff_max_min_luma_coding_block_size = static_cast<uint8_t>(r.BitstreamReadUe());
  sps.log2_min_luma_transform_block_size_minus2 = static_cast<uint8_t>(r.BitstreamReadUe());
  sps.log2_diff_max_min_luma_transform_block_size = static_cast<uint8_t>(r.BitstreamReadUe());
  sps.max_transform_hierarchy_depth_inter = static_cast<uint8_t>(r.BitstreamReadUe());
  sps.max_transform_hierarchy_depth_intra = static_cast<uint8_t>(r.BitstreamReadUe());
  sps.scaling_list_enabled_flag = ReadU8Field(r, 1);
  // An SPS goes on after this flag (at least its trailing bits): data used up
  // here means the fields above were read from past its end.
  if (r.BitstreamEof()) {
    LOGIC_LOG(VPU_LOG_ERROR, "sps truncated before scaling_list_enabled_flag\n");
    return false;
  }
  return true;
}
