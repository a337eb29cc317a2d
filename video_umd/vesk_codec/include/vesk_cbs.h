// H.264 and H.265 header records: the VUI and HRD structures that callers
// hand the encoders (packed into bit strings inside the library), and the
// H.265 sequence-parameter-set parser with its record. Field names are the
// syntax element names of the two standards.
#ifndef VESK_CBS_H
#define VESK_CBS_H

#include <cstdint>

#include "vesk_bitstream.h"
#include "vesk_export.h"

// Sub-layers an H.265 record holds; the standards allow no more.
constexpr uint32_t kH265MaxSubLayers = 7;
// Both standards limit cpb_cnt_minus1 to 0-31, so 32 entries cover every legal count in the
// per-CPB arrays below.
constexpr uint32_t kCbsMaxCpbCount = 32;

// H.264 hrd_parameters().
struct H264RawHRD {
  // One less than the number of entries used: 0 uses only entry 0, 31 fills the arrays. The byte
  // can hold up to 255, so keep it at 31 or less before using it as a loop bound.
  uint8_t cpb_cnt_minus1;
  // A rate in bits per second is (bit_rate_value_minus1 + 1) << (6 + bit_rate_scale): 15624 with
  // scale 0 gives 15625 * 64 = 1000000.
  uint8_t bit_rate_scale;
  // The shift base here is 4, not 6: a cpb_size_value_minus1 of 62499 with scale 0 gives 62500 *
  // 16 = 1000000 bits.
  uint8_t cpb_size_scale;
  uint32_t bit_rate_value_minus1[kCbsMaxCpbCount];
  uint32_t cpb_size_value_minus1[kCbsMaxCpbCount];
  uint8_t cbr_flag[kCbsMaxCpbCount];
  uint8_t initial_cpb_removal_delay_length_minus1;
  uint8_t cpb_removal_delay_length_minus1;
  uint8_t dpb_output_delay_length_minus1;
  // Unlike the three lengths above, this is the bit count itself, and 0 means that no time offset
  // is sent.
  uint8_t time_offset_length;
};

// H.264 vui_parameters().
struct H264RawVUI {
  uint8_t aspect_ratio_info_present_flag;
  uint8_t aspect_ratio_idc;
  // The two SAR fields count only when aspect_ratio_idc is 255; other values select a predefined
  // ratio.
  uint16_t sar_width;
  uint16_t sar_height;
  uint8_t overscan_info_present_flag;
  uint8_t overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag;
  uint8_t video_format;
  uint8_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  // The three colour codes are nested under both video_signal_type_present_flag and
  // colour_description_present_flag. Unspecified is 2, not 0, so a zeroed record with both flags
  // set does not mean "unknown".
  uint8_t colour_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;
  uint8_t chroma_loc_info_present_flag;
  uint8_t chroma_sample_loc_type_top_field;
  uint8_t chroma_sample_loc_type_bottom_field;
  uint8_t timing_info_present_flag;
  // H.264 ticks count fields, so the frame rate is time_scale / (2 * num_units_in_tick): 30 frames
  // per second is 1 and 60.
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  uint8_t fixed_frame_rate_flag;
  uint8_t nal_hrd_parameters_present_flag;
  H264RawHRD nal_hrd_parameters;
  uint8_t vcl_hrd_parameters_present_flag;
  H264RawHRD vcl_hrd_parameters;
  // Part of the syntax only when at least one of the two HRD structures is present; it must be 0
  // when fixed_frame_rate_flag is 1.
  uint8_t low_delay_hrd_flag;
  uint8_t pic_struct_present_flag;
  uint8_t bitstream_restriction_flag;
  uint8_t motion_vectors_over_pic_boundaries_flag;
  uint8_t max_bytes_per_pic_denom;
  uint8_t max_bits_per_mb_denom;
  uint8_t log2_max_mv_length_horizontal;
  uint8_t log2_max_mv_length_vertical;
  // Must not exceed max_dec_frame_buffering, since frames waiting for reordering occupy that
  // buffer.
  uint8_t max_num_reorder_frames;
  uint8_t max_dec_frame_buffering;
};

// H.265 sub_layer_hrd_parameters().
struct H265RawSubLayerHRDParameters {
  // How many entries are valid is not recorded here: it is cpb_cnt_minus1[i] + 1 in the enclosing
  // H265RawHRDParameters, for the same sub-layer i.
  uint32_t bit_rate_value_minus1[kCbsMaxCpbCount];
  uint32_t cpb_size_value_minus1[kCbsMaxCpbCount];
  // The two _du_ arrays apply only when sub_pic_hrd_params_present_flag is set in the enclosing
  // record.
  uint32_t cpb_size_du_value_minus1[kCbsMaxCpbCount];
  uint32_t bit_rate_du_value_minus1[kCbsMaxCpbCount];
  uint8_t cbr_flag[kCbsMaxCpbCount];
};

// H.265 hrd_parameters(1, max_num_sub_layers_minus1).
struct H265RawHRDParameters {
  uint8_t nal_hrd_parameters_present_flag;
  uint8_t vcl_hrd_parameters_present_flag;
  uint8_t sub_pic_hrd_params_present_flag;
  uint8_t tick_divisor_minus2;
  uint8_t du_cpb_removal_delay_increment_length_minus1;
  uint8_t sub_pic_cpb_params_in_pic_timing_sei_flag;
  uint8_t dpb_output_delay_du_length_minus1;
  uint8_t bit_rate_scale;
  uint8_t cpb_size_scale;
  uint8_t cpb_size_du_scale;
  uint8_t initial_cpb_removal_delay_length_minus1;
  uint8_t au_cpb_removal_delay_length_minus1;
  uint8_t dpb_output_delay_length_minus1;
  // The standard passes it as an argument; here the record carries it.
  uint8_t max_num_sub_layers_minus1;
  uint8_t fixed_pic_rate_general_flag[kH265MaxSubLayers];
  // Coded only when the general flag of the same sub-layer is 0; a general flag of 1 implies 1
  // here.
  uint8_t fixed_pic_rate_within_cvs_flag[kH265MaxSubLayers];
  uint16_t elemental_duration_in_tc_minus1[kH265MaxSubLayers];
  // Coded only when fixed_pic_rate_within_cvs_flag is 0, in place of the elemental duration. When
  // it is 1, cpb_cnt_minus1 is not coded and counts as 0, meaning one CPB.
  uint8_t low_delay_hrd_flag[kH265MaxSubLayers];
  uint8_t cpb_cnt_minus1[kH265MaxSubLayers];
  // Each element takes 4 * 128 + 32 = 544 bytes, so the NAL and VCL arrays together add 7616 bytes
  // to every record that embeds this one.
  H265RawSubLayerHRDParameters nal_sub_layer_hrd_parameters[kH265MaxSubLayers];
  H265RawSubLayerHRDParameters vcl_sub_layer_hrd_parameters[kH265MaxSubLayers];
};

// H.265 vui_parameters().
struct H265RawVUI {
  uint8_t aspect_ratio_info_present_flag;
  uint8_t aspect_ratio_idc;
  uint16_t sar_width;
  uint16_t sar_height;
  uint8_t overscan_info_present_flag;
  uint8_t overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag;
  uint8_t video_format;
  uint8_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  uint8_t colour_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coeffs;
  uint8_t chroma_loc_info_present_flag;
  uint8_t chroma_sample_loc_type_top_field;
  uint8_t chroma_sample_loc_type_bottom_field;
  uint8_t neutral_chroma_indication_flag;
  uint8_t field_seq_flag;
  uint8_t frame_field_info_present_flag;
  uint8_t default_display_window_flag;
  // Offsets are in chroma sample units: in 4:2:0 a left offset of 4 hides 8 luma columns. They add
  // to the SPS conformance window rather than replace it.
  uint16_t def_disp_win_left_offset;
  uint16_t def_disp_win_right_offset;
  uint16_t def_disp_win_top_offset;
  uint16_t def_disp_win_bottom_offset;
  uint8_t vui_timing_info_present_flag;
  // Ticks count pictures here, without H.264's factor of two: 30 pictures per second is 1 and 30.
  uint32_t vui_num_units_in_tick;
  uint32_t vui_time_scale;
  uint8_t vui_poc_proportional_to_timing_flag;
  uint32_t vui_num_ticks_poc_diff_one_minus1;
  // Nested under vui_timing_info_present_flag: without timing information the syntax has no place
  // for the HRD.
  uint8_t vui_hrd_parameters_present_flag;
  H265RawHRDParameters hrd_parameters;
  uint8_t bitstream_restriction_flag;
  uint8_t tiles_fixed_structure_flag;
  uint8_t motion_vectors_over_pic_boundaries_flag;
  uint8_t restricted_ref_pic_lists_flag;
  // Ranges up to 4095, hence 16 bits among byte-sized neighbours.
  uint16_t min_spatial_segmentation_idc;
  uint8_t max_bytes_per_pic_denom;
  uint8_t max_bits_per_min_cu_denom;
  uint8_t log2_max_mv_length_horizontal;
  uint8_t log2_max_mv_length_vertical;
};

// H.265 profile_tier_level() without its reserved bits.
struct H265RawProfileTierLevel {
  uint8_t general_profile_space;
  uint8_t general_tier_flag;
  uint8_t general_profile_idc;
  // Indexed by profile number, one byte per flag; several may be set, so a compatibility test
  // should not look at general_profile_idc alone.
  uint8_t general_profile_compatibility_flag[32];
  uint8_t general_progressive_source_flag;
  uint8_t general_interlaced_source_flag;
  uint8_t general_non_packed_constraint_flag;
  uint8_t general_frame_only_constraint_flag;
  uint8_t general_max_12bit_constraint_flag;
  uint8_t general_max_10bit_constraint_flag;
  uint8_t general_max_8bit_constraint_flag;
  uint8_t general_max_422chroma_constraint_flag;
  uint8_t general_max_420chroma_constraint_flag;
  uint8_t general_max_monochrome_constraint_flag;
  uint8_t general_intra_constraint_flag;
  uint8_t general_one_picture_only_constraint_flag;
  uint8_t general_lower_bit_rate_constraint_flag;
  uint8_t general_max_14bit_constraint_flag;
  uint8_t general_inbld_flag;
  // Thirty times the level number: level 4 is 120 and level 5.1 is 153.
  uint8_t general_level_idc;
  // Sub-layer entries describe only the layers below the highest, which the general fields cover.
  // With maxNumSubLayersMinus1 at 6, entries 0-5 apply.
  uint8_t sub_layer_profile_present_flag[kH265MaxSubLayers];
  uint8_t sub_layer_level_present_flag[kH265MaxSubLayers];
  uint8_t sub_layer_profile_space[kH265MaxSubLayers];
  uint8_t sub_layer_tier_flag[kH265MaxSubLayers];
  uint8_t sub_layer_profile_idc[kH265MaxSubLayers];
  uint8_t sub_layer_profile_compatibility_flag[kH265MaxSubLayers][32];
  uint8_t sub_layer_progressive_source_flag[kH265MaxSubLayers];
  uint8_t sub_layer_interlaced_source_flag[kH265MaxSubLayers];
  uint8_t sub_layer_non_packed_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_frame_only_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_max_12bit_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_max_10bit_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_max_8bit_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_max_422chroma_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_max_420chroma_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_max_monochrome_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_intra_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_one_picture_only_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_lower_bit_rate_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_max_14bit_constraint_flag[kH265MaxSubLayers];
  uint8_t sub_layer_inbld_flag[kH265MaxSubLayers];
  uint8_t sub_layer_level_idc[kH265MaxSubLayers];
};

// The leading fields of an H.265 seq_parameter_set_rbsp(), up to
// scaling_list_enabled_flag. Values wider than their field are cut.
struct H265RawSPS {
  uint8_t forbidden_zero_bit;
  uint8_t nal_unit_type;
  uint8_t nuh_layer_id;
  uint8_t nuh_temporal_id_plus1;
  uint8_t sps_video_parameter_set_id;
  uint8_t sps_max_sub_layers_minus1;
  uint8_t sps_temporal_id_nesting_flag;
  H265RawProfileTierLevel profile_tier_level;
  uint8_t sps_seq_parameter_set_id;
  uint8_t chroma_format_idc;
  uint8_t separate_colour_plane_flag;
  // The coded size, a multiple of the minimum coding block, not the display size: 1080 lines with
  // 16-sample blocks are coded as 1088.
  uint16_t pic_width_in_luma_samples;
  uint16_t pic_height_in_luma_samples;
  uint8_t conformance_window_flag;
  uint16_t conf_win_left_offset;
  uint16_t conf_win_right_offset;
  uint16_t conf_win_top_offset;
  // In chroma units, like the other three offsets: for 4:2:0, 4 crops 8 luma rows, turning 1088
  // into 1080.
  uint16_t conf_win_bottom_offset;
  uint8_t bit_depth_luma_minus8;
  uint8_t bit_depth_chroma_minus8;
  uint8_t log2_max_pic_order_cnt_lsb_minus4;
  // When 0, the stream carries one set of the three values below, for the highest sub-layer, and
  // it applies to the lower ones too.
  uint8_t sps_sub_layer_ordering_info_present_flag;
  uint8_t sps_max_dec_pic_buffering_minus1[kH265MaxSubLayers];
  uint8_t sps_max_num_reorder_pics[kH265MaxSubLayers];
  // 0 means no latency limit; otherwise the limit is sps_max_num_reorder_pics + this value - 1
  // pictures, so 2 and 4 give 5.
  uint32_t sps_max_latency_increase_plus1[kH265MaxSubLayers];
  uint8_t log2_min_luma_coding_block_size_minus3;
  // Added to the minimum's exponent: a minus3 value of 0 and a difference of 3 give 8-sample
  // minimum blocks and 64-sample coding tree blocks.
  uint8_t log2_diff_max_min_luma_coding_block_size;
  uint8_t log2_min_luma_transform_block_size_minus2;
  uint8_t log2_diff_max_min_luma_transform_block_size;
  uint8_t max_transform_hierarchy_depth_inter;
  uint8_t max_transform_hierarchy_depth_intra;
  uint8_t scaling_list_enabled_flag;
};

// Reads profile_tier_level() into ptl. The records hold 7 sub-layers, as the
// standard allows: a maxNumSubLayersMinus1 outside 0-6 reads nothing and
// gives false.
VESK_EXPORT bool ParseH265ProfileTierLevel(H265RawProfileTierLevel& ptl, BitstreamReadValue& reader,
                                           int profilePresentFlag, int maxNumSubLayersMinus1);

// Reads an SPS NAL unit that starts with its start code. False for a null or
// empty buffer, a missing start code, another NAL type, more than 7
// sub-layers, or data that ends before scaling_list_enabled_flag was read.
VESK_EXPORT bool ParseH265SpsBitstream(H265RawSPS& sps, signed char* data, unsigned length);

#endif  // VESK_CBS_H
