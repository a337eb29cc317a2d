// The VUI and HRD packers and the H.265 SPS parser. Packed structures are
// wrapped into parameter sets and handed to an outside parser (ffmpeg's
// trace_headers filter), whose field values must be the record's; the SPS
// parser reads the same streams and a table of damaged ones.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cbs/cbs_h264.h"
#include "cbs/cbs_h265.h"
#include "cbs_streams.h"
#include "log_capture.h"
#include "vesk_cbs.h"

namespace {

using Fields = std::vector<std::pair<std::string, long long>>;

// Turns the whole parsed trace into text, one "name = value" line per field. It sits on the right
// of the assertion streams below, so it runs only when an assertion fails.
std::string Dump(const Fields& fields) {
  std::string text;
  for (const auto& f : fields) text += f.first + " = " + std::to_string(f.second) + "\n";
  return text;
}

// Each expected field must appear, in this order, with its value.
void ExpectFieldsInOrder(const Fields& actual, const Fields& expected) {
  // The cursor only moves forward, which lets one name occur several times: cpb_cnt_minus1 is
  // matched first in the NAL HRD and then in the VCL HRD. Fields in the trace that the caller did
  // not list are skipped, so an expected list may have gaps but not a different order.
  size_t at = 0;
  for (const auto& e : expected) {
    while (at < actual.size() && actual[at].first != e.first) at++;
    // A missing name has already driven the cursor to the end, so every later lookup would fail
    // too. ASSERT ends this helper at that point; the calling test keeps running.
    ASSERT_LT(at, actual.size()) << "no " << e.first << " after the fields before it; ffmpeg read:\n" << Dump(actual);
    // A wrong value is reported, but the field still counts as found and the cursor steps past it.
    // The search does not go on to a later field of the same name that might hold the right value.
    EXPECT_EQ(actual[at].second, e.second) << e.first << "; ffmpeg read:\n" << Dump(actual);
    at++;
  }
}

// Builds a valid HRD whose entries all differ, so a swapped or skipped entry shows up as a wrong
// value. With cpb_cnt_minus1 2 and base 5000 the rates are 5000, 6000, 7000, the sizes 15000,
// 15001, 15002 and the cbr flags 0, 1, 0. cpb_cnt_minus1 must not exceed 31 here, because the loop
// writes one entry more than its value.
H264RawHRD SampleH264Hrd(uint8_t cpb_cnt_minus1, uint32_t base) {
  H264RawHRD hrd{};
  hrd.cpb_cnt_minus1 = cpb_cnt_minus1;
  hrd.bit_rate_scale = 4;
  hrd.cpb_size_scale = 5;
  for (uint32_t i = 0; i <= cpb_cnt_minus1; i++) {
    hrd.bit_rate_value_minus1[i] = base + 1000 * i;
    hrd.cpb_size_value_minus1[i] = base * 3 + i;
    hrd.cbr_flag[i] = i & 1;
  }
  hrd.initial_cpb_removal_delay_length_minus1 = 23;
  hrd.cpb_removal_delay_length_minus1 = 17;
  hrd.dpb_output_delay_length_minus1 = 9;
  hrd.time_offset_length = 24;
  return hrd;
}

// Lists the HRD in the order the syntax codes it: the count and scales once, then rate, size and
// cbr flag together for each entry, then the four lengths once. Names carry the index in brackets
// because the trace prints array elements that way. The expected values come from the record
// itself, so changing the sample needs no change here.
Fields H264HrdFields(const H264RawHRD& hrd) {
  Fields f = {{"cpb_cnt_minus1", hrd.cpb_cnt_minus1},
              {"bit_rate_scale", hrd.bit_rate_scale},
              {"cpb_size_scale", hrd.cpb_size_scale}};
  for (int i = 0; i <= hrd.cpb_cnt_minus1; i++) {
    std::string index = "[" + std::to_string(i) + "]";
    f.push_back({"bit_rate_value_minus1" + index, hrd.bit_rate_value_minus1[i]});
    f.push_back({"cpb_size_value_minus1" + index, hrd.cpb_size_value_minus1[i]});
    f.push_back({"cbr_flag" + index, hrd.cbr_flag[i]});
  }
  f.push_back({"initial_cpb_removal_delay_length_minus1", hrd.initial_cpb_removal_delay_length_minus1});
  f.push_back({"cpb_removal_delay_length_minus1", hrd.cpb_removal_delay_length_minus1});
  f.push_back({"dpb_output_delay_length_minus1", hrd.dpb_output_delay_length_minus1});
  f.push_back({"time_offset_length", hrd.time_offset_length});
  return f;
}

TEST(H264Packers, HrdBitsAndRanges) {
  Packed<H264HrdBitstream> w;
  H264RawHRD hrd = SampleH264Hrd(0, 0);
  ASSERT_TRUE(w.BuildPackedHrdBitStream(hrd));
  // The first nine bits, by hand: cpb_cnt_minus1 0 is the Exp-Golomb code "1", bit_rate_scale 4 is
  // "0100" in four bits and cpb_size_scale 5 is "0101". This check needs no ffmpeg, so the head of
  // the HRD is covered on every machine.
  EXPECT_EQ(BitString(w).substr(0, 9), "101000101");

  struct Case {
    uint8_t cpb_cnt_minus1;
    int bad_entry;  // -1 none
    // Chooses the array that gets the bad value: the bit rates if true, the CPB sizes if false. It
    // has no effect when bad_entry is -1.
    bool bad_rate;
    // The log text a refused build must leave; nullptr means the build must succeed.
    const char* message;
  } cases[] = {
      {31, -1, false, nullptr},
      {32, -1, false, "cpb_cnt_minus1:32 out of range [0,31]"},
      {3, 3, true, "bit_rate_value_minus1:4294967295 out of range [0, UINT32_MAX - 1] 3"},
      {3, 2, false, "cpb_size_value_minus1:4294967295 out of range [0, UINT32_MAX - 1] 2"},
      {2, 3, true, nullptr},  // past the count: not looked at
  };
  for (const Case& c : cases) {
    // The sample is filled with a count of at most 31 and the real count is put in afterwards.
    // Passing 32 straight through would make the sample builder write a 33rd entry before the
    // packer could refuse the count.
    H264RawHRD h = SampleH264Hrd(c.cpb_cnt_minus1 > 31 ? 31 : c.cpb_cnt_minus1, 7);
    h.cpb_cnt_minus1 = c.cpb_cnt_minus1;
    // UINT32_MAX is the one 32-bit value outside the accepted range, which ends at UINT32_MAX - 1.
    // In the last case it goes into entry 3 while the count covers entries 0 to 2, so the build
    // has to succeed.
    if (c.bad_entry >= 0) (c.bad_rate ? h.bit_rate_value_minus1 : h.cpb_size_value_minus1)[c.bad_entry] = UINT32_MAX;
    // The log is shared by all tests, so it is emptied before each build; otherwise a message from
    // an earlier case could satisfy this one.
    LogCapture::Get().Clear();
    Packed<H264HrdBitstream> p;
    EXPECT_EQ(p.BuildPackedHrdBitStream(h), c.message == nullptr) << int(c.cpb_cnt_minus1);
    if (c.message) {
      EXPECT_TRUE(LogCapture::Get().Saw(c.message)) << c.message;
      // A refused HRD must also leave no bits counted, not a partly written structure.
      EXPECT_EQ(p.total, 0);
    }
  }
}

// Switches on every optional group of the H.264 VUI, so each conditional branch of the packer
// writes something. The damage table further down relies on this: a bad value is only noticed
// while its group's present flag is set.
H264RawVUI SampleH264Vui() {
  H264RawVUI vui{};
  vui.aspect_ratio_info_present_flag = 1;
  // 255 is the extended aspect ratio code, the only one followed by an explicit sar_width and
  // sar_height in the stream.
  vui.aspect_ratio_idc = 255;
  vui.sar_width = 40;
  vui.sar_height = 33;
  vui.overscan_info_present_flag = 1;
  vui.overscan_appropriate_flag = 1;
  vui.video_signal_type_present_flag = 1;
  vui.video_format = 5;
  vui.video_full_range_flag = 1;
  vui.colour_description_present_flag = 1;
  vui.colour_primaries = 9;
  vui.transfer_characteristics = 16;
  vui.matrix_coefficients = 9;
  vui.chroma_loc_info_present_flag = 1;
  vui.chroma_sample_loc_type_top_field = 2;
  vui.chroma_sample_loc_type_bottom_field = 5;
  vui.timing_info_present_flag = 1;
  vui.num_units_in_tick = 1001;
  vui.time_scale = 60000;
  vui.fixed_frame_rate_flag = 1;
  vui.nal_hrd_parameters_present_flag = 1;
  // The two HRDs differ in both count and base, three entries from 5000 against one from 123456,
  // so writing one in place of the other cannot pass.
  vui.nal_hrd_parameters = SampleH264Hrd(2, 5000);
  vui.vcl_hrd_parameters_present_flag = 1;
  vui.vcl_hrd_parameters = SampleH264Hrd(0, 123456);
  // This bit is coded only when at least one of the two HRDs is present, so the outside parser
  // finds it right after the VCL HRD.
  vui.low_delay_hrd_flag = 0;
  vui.pic_struct_present_flag = 1;
  vui.bitstream_restriction_flag = 1;
  vui.motion_vectors_over_pic_boundaries_flag = 1;
  vui.max_bytes_per_pic_denom = 2;
  vui.max_bits_per_mb_denom = 1;
  vui.log2_max_mv_length_horizontal = 16;
  vui.log2_max_mv_length_vertical = 15;
  vui.max_num_reorder_frames = 0;
  vui.max_dec_frame_buffering = 1;
  return vui;
}

TEST(H264Packers, VuiWithBothHrdsReadsBackInAnOutsideParser) {
  // Without ffmpeg there is nothing to compare with, so the test is reported as skipped, not as
  // passed.
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  auto vui = std::make_unique<H264RawVUI>(SampleH264Vui());
  Packed<H264VuiBitstream> w;
  ASSERT_TRUE(w.BuildPackedVuiBitstream(*vui));
  std::vector<uint8_t> stream;
  AppendH264ParameterSets(stream, w);

  // The list starts with an SPS field that precedes the VUI, which shows that the wrapping SPS was
  // read correctly up to the point where the packed bits begin.
  Fields expected = {{"pic_height_in_map_units_minus1", 14},
                     {"vui_parameters_present_flag", 1},
                     {"aspect_ratio_idc", 255},
                     {"sar_width", 40},
                     {"sar_height", 33},
                     {"overscan_appropriate_flag", 1},
                     {"video_format", 5},
                     {"video_full_range_flag", 1},
                     {"colour_primaries", 9},
                     {"transfer_characteristics", 16},
                     {"matrix_coefficients", 9},
                     {"chroma_sample_loc_type_top_field", 2},
                     {"chroma_sample_loc_type_bottom_field", 5},
                     {"num_units_in_tick", 1001},
                     {"time_scale", 60000},
                     {"fixed_frame_rate_flag", 1},
                     {"nal_hrd_parameters_present_flag", 1}};
  Fields nal = H264HrdFields(vui->nal_hrd_parameters);
  expected.insert(expected.end(), nal.begin(), nal.end());
  expected.push_back({"vcl_hrd_parameters_present_flag", 1});
  Fields vcl = H264HrdFields(vui->vcl_hrd_parameters);
  expected.insert(expected.end(), vcl.begin(), vcl.end());
  // The list runs on past the VUI on purpose. VUI fields have no length marker, so one bit too
  // many or too few would shift what follows: the stop bit and then the PPS fields
  // chroma_qp_index_offset and redundant_pic_cnt_present_flag would read wrong or go missing.
  Fields tail = {{"low_delay_hrd_flag", 0},
                 {"pic_struct_present_flag", 1},
                 {"bitstream_restriction_flag", 1},
                 {"motion_vectors_over_pic_boundaries_flag", 1},
                 {"max_bytes_per_pic_denom", 2},
                 {"max_bits_per_mb_denom", 1},
                 {"log2_max_mv_length_horizontal", 16},
                 {"log2_max_mv_length_vertical", 15},
                 {"max_num_reorder_frames", 0},
                 {"max_dec_frame_buffering", 1},
                 {"rbsp_stop_one_bit", 1},
                 {"chroma_qp_index_offset", -2},
                 {"redundant_pic_cnt_present_flag", 0}};
  expected.insert(expected.end(), tail.begin(), tail.end());
  ExpectFieldsInOrder(TraceHeaders(stream, "h264"), expected);
}

TEST(H264Packers, VuiChecksStopAtTheFirstFailure) {
  struct Case {
    // Breaks a fresh copy of the valid sample. The lambdas capture nothing, which is what lets
    // them convert to this plain function pointer.
    void (*damage)(H264RawVUI&);
    const char* message;
  } cases[] = {
      {[](H264RawVUI& v) { v.chroma_sample_loc_type_bottom_field = 6; },
       "chroma_sample_loc_type_bottom_field:6 out of range [0,5]"},
      {[](H264RawVUI& v) { v.time_scale = 0; }, "time_scale:0 out of range [1,UINT32_MAX]"},
      {[](H264RawVUI& v) { v.max_bytes_per_pic_denom = 17; }, "max_bytes_per_pic_denom:17 out of range [0,16]"},
      {[](H264RawVUI& v) { v.max_dec_frame_buffering = 17; }, "max_dec_frame_buffering:17 out of range [0,16]"},
      {[](H264RawVUI& v) { v.vcl_hrd_parameters.cpb_cnt_minus1 = 40; }, "cpb_cnt_minus1:40 out of range [0,31]"},
      // Groups whose present flag is clear are not looked at.
      {[](H264RawVUI& v) {
         // Both groups hold values that are refused elsewhere in this table or in the HRD test, a
         // time_scale of 0 and a count of 40, but their present flags are cleared with them. The
         // build must succeed, because a caller may leave rubbish in groups it does not use.
         v.timing_info_present_flag = 0;
         v.time_scale = 0;
         v.nal_hrd_parameters_present_flag = 0;
         v.nal_hrd_parameters.cpb_cnt_minus1 = 40;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    // Each case starts from a new valid record, so damage does not add up and the message can only
    // come from the one change made.
    auto vui = std::make_unique<H264RawVUI>(SampleH264Vui());
    c.damage(*vui);
    LogCapture::Get().Clear();
    Packed<H264VuiBitstream> w;
    EXPECT_EQ(w.BuildPackedVuiBitstream(*vui), c.message == nullptr) << (c.message ? c.message : "valid");
    if (c.message) {
      EXPECT_TRUE(LogCapture::Get().Saw(c.message)) << c.message;
      // A refused VUI must leave no output buffer behind, so a caller cannot pick up a
      // half-written bitstream.
      EXPECT_EQ(w.data, nullptr);
    }
  }
}

// Fills all the CPB entries, not just those the sample's count uses, so a case can raise the count
// without meeting stray values. For base 40000 entry 0 is rate 40000, size 80000, sub-picture size
// 20000 and sub-picture rate 13333. The sample's bases are all even, so cbr_flag is 0 for even
// entries and 1 for odd ones.
void FillSubLayer(H265RawSubLayerHRDParameters& sub, uint32_t base) {
  for (uint32_t i = 0; i < kCbsMaxCpbCount; i++) {
    sub.bit_rate_value_minus1[i] = base + i;
    sub.cpb_size_value_minus1[i] = base * 2 + i;
    sub.cpb_size_du_value_minus1[i] = base / 2 + i;
    sub.bit_rate_du_value_minus1[i] = base / 3 + i;
    sub.cbr_flag[i] = (i + base) & 1;
  }
}

// Two sub-layers: the first with a fixed rate and two CPBs, the second with
// low delay and one CPB, both HRD kinds, sub-picture parameters on.
std::unique_ptr<H265RawHRDParameters> SampleH265Hrd() {
  auto hrd = std::make_unique<H265RawHRDParameters>();
  // Sub-layers 2 to 6 keep these zeros. The case that raises the sub-layer count to seven counts
  // on them being valid values.
  memset(hrd.get(), 0, sizeof(*hrd));
  hrd->nal_hrd_parameters_present_flag = 1;
  hrd->vcl_hrd_parameters_present_flag = 1;
  hrd->sub_pic_hrd_params_present_flag = 1;
  hrd->tick_divisor_minus2 = 98;
  hrd->du_cpb_removal_delay_increment_length_minus1 = 7;
  hrd->sub_pic_cpb_params_in_pic_timing_sei_flag = 1;
  hrd->dpb_output_delay_du_length_minus1 = 12;
  hrd->bit_rate_scale = 3;
  hrd->cpb_size_scale = 6;
  hrd->cpb_size_du_scale = 2;
  hrd->initial_cpb_removal_delay_length_minus1 = 22;
  hrd->au_cpb_removal_delay_length_minus1 = 15;
  hrd->dpb_output_delay_length_minus1 = 4;
  hrd->max_num_sub_layers_minus1 = 1;
  // With the general flag 0 the within-CVS flag is coded explicitly, and its value 1 brings in
  // elemental_duration_in_tc_minus1. 2047 is the largest duration the packer accepts.
  hrd->fixed_pic_rate_general_flag[0] = 0;
  hrd->fixed_pic_rate_within_cvs_flag[0] = 1;
  hrd->elemental_duration_in_tc_minus1[0] = 2047;
  hrd->cpb_cnt_minus1[0] = 1;
  // Both fixed-rate flags of sub-layer 1 are still zero, so the stream carries
  // low_delay_hrd_flag[1] in place of a duration. Its value must stay 0 here: a 1 would drop
  // cpb_cnt_minus1[1] from the stream, and the tests expect that field.
  hrd->low_delay_hrd_flag[1] = 0;
  hrd->cpb_cnt_minus1[1] = 0;
  for (uint32_t i = 0; i < 2; i++) {
    // The four tables get separate bases, NAL 40000 and 41000, VCL 30000 and 31000, so a mixed-up
    // layer or HRD kind gives a wrong value.
    FillSubLayer(hrd->nal_sub_layer_hrd_parameters[i], 40000 + 1000 * i);
    FillSubLayer(hrd->vcl_sub_layer_hrd_parameters[i], 30000 + 1000 * i);
  }
  return hrd;
}

// The sub-picture size and rate are always listed, so this fits only records with
// sub_pic_hrd_params_present_flag set; without it those two are not in the stream. The count is a
// parameter because it is stored in the parent HRD, not in the sub-layer.
Fields H265SubLayerFields(const H265RawSubLayerHRDParameters& sub, int cpb_cnt_minus1) {
  Fields f;
  for (int i = 0; i <= cpb_cnt_minus1; i++) {
    std::string index = "[" + std::to_string(i) + "]";
    f.push_back({"bit_rate_value_minus1" + index, sub.bit_rate_value_minus1[i]});
    f.push_back({"cpb_size_value_minus1" + index, sub.cpb_size_value_minus1[i]});
    f.push_back({"cpb_size_du_value_minus1" + index, sub.cpb_size_du_value_minus1[i]});
    f.push_back({"bit_rate_du_value_minus1" + index, sub.bit_rate_du_value_minus1[i]});
    f.push_back({"cbr_flag" + index, sub.cbr_flag[i]});
  }
  return f;
}

TEST(H265Packers, VuiWithHrdReadsBackInAnOutsideParser) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  auto vui = std::make_unique<H265RawVUI>();
  memset(vui.get(), 0, sizeof(*vui));
  vui->aspect_ratio_info_present_flag = 1;
  vui->aspect_ratio_idc = 1;
  vui->video_signal_type_present_flag = 1;
  vui->video_format = 2;
  vui->colour_description_present_flag = 1;
  vui->colour_primaries = 1;
  vui->transfer_characteristics = 14;
  vui->matrix_coeffs = 1;
  vui->chroma_loc_info_present_flag = 1;
  vui->chroma_sample_loc_type_top_field = 1;
  vui->chroma_sample_loc_type_bottom_field = 4;
  vui->field_seq_flag = 0;
  vui->frame_field_info_present_flag = 1;
  vui->default_display_window_flag = 1;
  vui->def_disp_win_left_offset = 2;
  vui->def_disp_win_right_offset = 6;
  vui->def_disp_win_top_offset = 4;
  vui->def_disp_win_bottom_offset = 8;
  vui->vui_timing_info_present_flag = 1;
  vui->vui_num_units_in_tick = 1;
  vui->vui_time_scale = 50;
  vui->vui_poc_proportional_to_timing_flag = 1;
  vui->vui_num_ticks_poc_diff_one_minus1 = 3;
  vui->vui_hrd_parameters_present_flag = 1;
  // Copies the sample into the VUI; the temporary that owns it lives until the end of this
  // statement.
  vui->hrd_parameters = *SampleH265Hrd();
  vui->bitstream_restriction_flag = 1;
  vui->tiles_fixed_structure_flag = 1;
  vui->restricted_ref_pic_lists_flag = 1;
  vui->min_spatial_segmentation_idc = 4095;
  vui->max_bytes_per_pic_denom = 16;
  vui->max_bits_per_min_cu_denom = 1;
  vui->log2_max_mv_length_horizontal = 15;
  vui->log2_max_mv_length_vertical = 14;
  Packed<H265VuiBitstream> w;
  ASSERT_TRUE(w.BuildPackedVuiBitstream(*vui));
  std::vector<uint8_t> stream;
  H265SpsShape shape;
  // Must equal max_num_sub_layers_minus1 of the HRD. The HRD syntax does not carry its own
  // sub-layer count, so a reader takes it from the SPS, and a mismatch would make it read too few
  // or too many sub-layers.
  shape.sub_layers_minus1 = 1;
  AppendH265ParameterSets(stream, shape, &w);

  const H265RawHRDParameters& hrd = vui->hrd_parameters;
  Fields expected = {{"sps_max_sub_layers_minus1", 1},
                     {"sub_layer_level_idc[0]", 90},
                     {"pic_width_in_luma_samples", 176},
                     {"conf_win_bottom_offset", 4},
                     {"sps_max_dec_pic_buffering_minus1[1]", 5},
                     {"max_transform_hierarchy_depth_intra", 2},
                     {"vui_parameters_present_flag", 1},
                     {"aspect_ratio_idc", 1},
                     {"video_format", 2},
                     {"transfer_characteristics", 14},
                     {"chroma_sample_loc_type_bottom_field", 4},
                     {"frame_field_info_present_flag", 1},
                     {"def_disp_win_left_offset", 2},
                     {"def_disp_win_bottom_offset", 8},
                     {"vui_time_scale", 50},
                     {"vui_num_ticks_poc_diff_one_minus1", 3},
                     {"vui_hrd_parameters_present_flag", 1},
                     {"sub_pic_hrd_params_present_flag", 1},
                     {"tick_divisor_minus2", 98},
                     {"dpb_output_delay_du_length_minus1", 12},
                     {"cpb_size_du_scale", 2},
                     {"initial_cpb_removal_delay_length_minus1", 22},
                     {"dpb_output_delay_length_minus1", 4},
                     {"fixed_pic_rate_general_flag[0]", 0},
                     {"fixed_pic_rate_within_cvs_flag[0]", 1},
                     {"elemental_duration_in_tc_minus1[0]", 2047},
                     {"cpb_cnt_minus1[0]", 1}};
  // The stream holds the sub-layers one after the other, each with its flags and count, then all
  // NAL entries, then all VCL entries. Flags and count of sub-layer 0 already end the list above,
  // so only sub-layer 1 adds them here.
  for (int layer = 0; layer < 2; layer++) {
    if (layer == 1) {
      Fields second = {{"fixed_pic_rate_general_flag[1]", 0},
                       {"fixed_pic_rate_within_cvs_flag[1]", 0},
                       {"low_delay_hrd_flag[1]", 0},
                       {"cpb_cnt_minus1[1]", 0}};
      expected.insert(expected.end(), second.begin(), second.end());
    }
    Fields nal = H265SubLayerFields(hrd.nal_sub_layer_hrd_parameters[layer], hrd.cpb_cnt_minus1[layer]);
    Fields vcl = H265SubLayerFields(hrd.vcl_sub_layer_hrd_parameters[layer], hrd.cpb_cnt_minus1[layer]);
    expected.insert(expected.end(), nal.begin(), nal.end());
    expected.insert(expected.end(), vcl.begin(), vcl.end());
  }
  // As in the H.264 test, the fields after the VUI prove its bit length:
  // sps_extension_present_flag follows it directly, then come the stop bit and values from the
  // PPS.
  Fields tail = {{"bitstream_restriction_flag", 1},
                 {"tiles_fixed_structure_flag", 1},
                 {"restricted_ref_pic_lists_flag", 1},
                 {"min_spatial_segmentation_idc", 4095},
                 {"max_bytes_per_pic_denom", 16},
                 {"log2_max_mv_length_horizontal", 15},
                 {"log2_max_mv_length_vertical", 14},
                 {"sps_extension_present_flag", 0},
                 {"rbsp_stop_one_bit", 1},
                 {"init_qp_minus26", 3},
                 {"pps_cb_qp_offset", -1}};
  expected.insert(expected.end(), tail.begin(), tail.end());
  ExpectFieldsInOrder(TraceHeaders(stream, "hevc"), expected);
}

TEST(H265Packers, HrdChecksBoundSubLayersAndValues) {
  struct Case {
    void (*damage)(H265RawHRDParameters&);
    // The number after sub_layer_count in these texts is the cpb_cnt_minus1 of the failing
    // sub-layer, not its index. Sub-layer 1 has the value 0 and reports "sub_layer_count:0", while
    // sub-layer 0 has 1 and reports "sub_layer_count:1".
    const char* message;
  } cases[] = {
      {[](H265RawHRDParameters&) {}, nullptr},
      // The record holds 7 sub-layers: an eighth is refused, not read past them.
      {[](H265RawHRDParameters& h) { h.max_num_sub_layers_minus1 = 7; },
       "max_num_sub_layers_minus1:7 out of range [0,6]"},
      {[](H265RawHRDParameters& h) {
         // Six is the highest value allowed and must pass. The low delay flag on the last
         // sub-layer also takes the branch in which no CPB count is coded.
         h.max_num_sub_layers_minus1 = 6;
         h.low_delay_hrd_flag[6] = 1;
       },
       nullptr},
      {[](H265RawHRDParameters& h) { h.elemental_duration_in_tc_minus1[0] = 2048; },
       "elemental_duration_in_tc_minus1:2048 out of range [0,2047]"},
      {[](H265RawHRDParameters& h) { h.elemental_duration_in_tc_minus1[1] = 2048; }, nullptr},  // within flag 0
      {[](H265RawHRDParameters& h) { h.cpb_cnt_minus1[1] = 32; }, "cpb_cnt_minus1:32 out of range [0,31]"},
      {[](H265RawHRDParameters& h) { h.vcl_sub_layer_hrd_parameters[1].bit_rate_du_value_minus1[0] = UINT32_MAX; },
       "bit_rate_du_value_minus1:4294967295 out of range [0,UINT32_MAX - 1] i:0 sub_layer_count:0"},
      {[](H265RawHRDParameters& h) {
         // Entry 1 is inside the count of sub-layer 0, so the cleared sub-picture flag is the only
         // reason its bad sub-picture size goes unnoticed.
         h.sub_pic_hrd_params_present_flag = 0;
         h.nal_sub_layer_hrd_parameters[0].cpb_size_du_value_minus1[1] = UINT32_MAX;
       },
       nullptr},
      {[](H265RawHRDParameters& h) { h.nal_sub_layer_hrd_parameters[0].cpb_size_value_minus1[1] = UINT32_MAX; },
       "cpb_size_value_minus1:4294967295 out of range [0,UINT32_MAX - 1] i:1 sub_layer_count:1"},
  };
  for (const Case& c : cases) {
    auto hrd = SampleH265Hrd();
    c.damage(*hrd);
    LogCapture::Get().Clear();
    Packed<H265HrdBitstream> w;
    EXPECT_EQ(w.BuildPackedHrdBitStream(*hrd), c.message == nullptr) << (c.message ? c.message : "valid");
    if (c.message) {
      EXPECT_TRUE(LogCapture::Get().Saw(c.message)) << c.message;
      EXPECT_EQ(w.data, nullptr);
    }
  }
}

TEST(H265Packers, VuiWithoutTimingNeitherChecksNorWritesItsHrd) {
  auto vui = std::make_unique<H265RawVUI>();
  memset(vui.get(), 0, sizeof(*vui));
  // The HRD flag is coded inside the timing group. With timing off neither the flag nor the HRD
  // may reach the stream, and the impossible sub-layer count of 9 would give away a packer that
  // looked at them anyway.
  vui->vui_hrd_parameters_present_flag = 1;
  vui->hrd_parameters.max_num_sub_layers_minus1 = 9;
  Packed<H265VuiBitstream> w;
  ASSERT_TRUE(w.BuildPackedVuiBitstream(*vui));
  EXPECT_EQ(BitString(w), "0000000000");  // ten absent-group flags, no HRD

  // The same record with timing on must now be refused. Tick and time scale are set to valid
  // values first, since a zero there would be refused as well and could hide the HRD message.
  vui->vui_timing_info_present_flag = 1;
  vui->vui_num_units_in_tick = 1;
  vui->vui_time_scale = 25;
  LogCapture::Get().Clear();
  Packed<H265VuiBitstream> refused;
  EXPECT_FALSE(refused.BuildPackedVuiBitstream(*vui));
  EXPECT_TRUE(LogCapture::Get().Saw("max_num_sub_layers_minus1:9 out of range [0,6]"));

  struct Case {
    void (*damage)(H265RawVUI&);
    const char* message;
  } cases[] = {
      {[](H265RawVUI& v) {
         // Each case sets its group's flag together with the bad value, because the record is
         // otherwise all zero and an absent group is not checked. The offset is one above its
         // limit of 16384.
         v.default_display_window_flag = 1;
         v.def_disp_win_top_offset = 16385;
       },
       "def_disp_win_top_offset:16385 out of range [0,16384]"},
      {[](H265RawVUI& v) {
         v.bitstream_restriction_flag = 1;
         v.min_spatial_segmentation_idc = 4096;
       },
       "min_spatial_segmentation_idc:4096 out of range [0,4095]"},
      {[](H265RawVUI& v) {
         // vui_time_scale is zero here too, but the message asked for is the one about the tick.
         v.vui_timing_info_present_flag = 1;
         v.vui_num_units_in_tick = 0;
       },
       "vui_num_units_in_tick:0 out of range [1,UINT32_MAX]"},
  };
  for (const Case& c : cases) {
    auto v = std::make_unique<H265RawVUI>();
    memset(v.get(), 0, sizeof(*v));
    c.damage(*v);
    LogCapture::Get().Clear();
    Packed<H265VuiBitstream> p;
    EXPECT_FALSE(p.BuildPackedVuiBitstream(*v)) << c.message;
    EXPECT_TRUE(LogCapture::Get().Saw(c.message)) << c.message;
  }
}

// The SPS NAL unit (start code included) of a stream of the given shape.
std::vector<uint8_t> H265SpsNal(const H265SpsShape& shape) {
  // The null argument leaves out the VUI, so these streams depend on the shape alone.
  OwnedWriter sps;
  PutH265Sps(sps, shape, nullptr);
  std::vector<uint8_t> nal;
  AppendNal(nal, sps);
  return nal;
}

// The parser takes a plain signed char pointer, so the bytes have to come in as a non-const
// vector.
bool Parse(H265RawSPS& sps, std::vector<uint8_t>& bytes) {
  return ParseH265SpsBitstream(sps, reinterpret_cast<signed char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

TEST(H265SpsParser, ReadsTheStreamsTheOutsideParserReads) {
  H265SpsShape shape;
  shape.sub_layers_minus1 = 2;
  shape.width = 1920;
  shape.height = 1080;
  std::vector<uint8_t> nal = H265SpsNal(shape);
  // Only this comparison depends on ffmpeg; the parser checks below run everywhere. It confirms
  // that the generated stream is valid before the parser is judged by it.
  if (HaveFfmpeg()) {
    std::vector<uint8_t> stream;
    AppendH265ParameterSets(stream, shape, nullptr);
    ExpectFieldsInOrder(TraceHeaders(stream, "hevc"), {{"sps_max_sub_layers_minus1", 2},
                                                       {"pic_width_in_luma_samples", 1920},
                                                       {"scaling_list_enabled_flag", 0},
                                                       {"rbsp_stop_one_bit", 1}});
  }
  H265RawSPS sps;
  // The pattern marks memory the parser did not write, so a field it forgets reads as 0xEE and not
  // as a believable zero.
  memset(&sps, 0xEE, sizeof(sps));
  ASSERT_TRUE(Parse(sps, nal));
  EXPECT_EQ(sps.nal_unit_type, 33);
  EXPECT_EQ(sps.nuh_temporal_id_plus1, 1);
  EXPECT_EQ(sps.sps_max_sub_layers_minus1, 2);
  EXPECT_EQ(sps.sps_temporal_id_nesting_flag, 1);
  const H265RawProfileTierLevel& ptl = sps.profile_tier_level;
  EXPECT_EQ(ptl.general_profile_idc, 1);
  EXPECT_EQ(ptl.general_profile_compatibility_flag[1], 1);
  EXPECT_EQ(ptl.general_profile_compatibility_flag[2], 1);
  EXPECT_EQ(ptl.general_profile_compatibility_flag[3], 0);
  EXPECT_EQ(ptl.general_progressive_source_flag, 1);
  EXPECT_EQ(ptl.general_frame_only_constraint_flag, 1);
  EXPECT_EQ(ptl.general_level_idc, 93);
  EXPECT_EQ(ptl.sub_layer_level_present_flag[1], 1);
  // Three sub-layers give two entries, since the highest one uses general_level_idc. The levels
  // 93, 90 and 87 all differ, so a shifted index is caught.
  EXPECT_EQ(ptl.sub_layer_level_idc[0], 90);
  EXPECT_EQ(ptl.sub_layer_level_idc[1], 87);
  EXPECT_EQ(sps.chroma_format_idc, 1);
  EXPECT_EQ(sps.pic_width_in_luma_samples, 1920);
  // The height is reported as coded, 1080, although the conformance window has a bottom offset;
  // any cropping is left to the caller.
  EXPECT_EQ(sps.pic_height_in_luma_samples, 1080);
  EXPECT_EQ(sps.conformance_window_flag, 1);
  EXPECT_EQ(sps.conf_win_right_offset, 2);
  EXPECT_EQ(sps.conf_win_bottom_offset, 4);
  EXPECT_EQ(sps.bit_depth_luma_minus8, 2);
  EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, 4);
  for (int i = 0; i < 3; i++) {
    // The values grow with the sub-layer, 4, 5, 6, to show that each one lands in its own slot.
    EXPECT_EQ(sps.sps_max_dec_pic_buffering_minus1[i], 4 + i);
    EXPECT_EQ(sps.sps_max_num_reorder_pics[i], i);
    EXPECT_EQ(sps.sps_max_latency_increase_plus1[i], 0u);
  }
  EXPECT_EQ(sps.log2_diff_max_min_luma_coding_block_size, 3);
  EXPECT_EQ(sps.max_transform_hierarchy_depth_inter, 1);
  EXPECT_EQ(sps.max_transform_hierarchy_depth_intra, 2);
  EXPECT_EQ(sps.scaling_list_enabled_flag, 0);

  // Without ordering information only the last sub-layer's entry is read.
  shape.ordering_info = false;
  nal = H265SpsNal(shape);
  memset(&sps, 0xEE, sizeof(sps));
  ASSERT_TRUE(Parse(sps, nal));
  EXPECT_EQ(sps.sps_max_dec_pic_buffering_minus1[2], 6);
  // The lower entries still hold the fill pattern: the parser neither copies the last entry down
  // nor clears the record, so a caller must not rely on them in this case.
  EXPECT_EQ(sps.sps_max_dec_pic_buffering_minus1[1], 0xEE);
  EXPECT_EQ(sps.sps_max_dec_pic_buffering_minus1[0], 0xEE);
}

TEST(H265SpsParser, RefusesDamagedInput) {
  std::vector<uint8_t> good = H265SpsNal(H265SpsShape{});
  // sps_max_sub_layers_minus1 is bits 4-6 of the byte after the NAL header.
  std::vector<uint8_t> eight_layers = good;
  // The start code takes bytes 0 to 3 and the NAL header bytes 4 and 5. 0x0E sets all three bits
  // of the field, giving 7, one more than the limit of 6.
  eight_layers[6] |= 0x0E;
  std::vector<uint8_t> vps = good;
  // The NAL type sits above the lowest bit of the first header byte, hence the shift. 32 is a VPS,
  // where an SPS has 33.
  vps[4] = 32 << 1;
  std::vector<uint8_t> no_start = good;
  // The bytes are now 1, 0, 0, 1, so a three-byte start code still follows at offset 1. The
  // expected failure shows that the parser accepts a start code only at the very beginning of the
  // buffer.
  no_start[0] = 1;

  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {{}, "input buffer nullptr or buffer_size is zero"},
      {no_start, "FindNalStartPrefix failed"},
      {{0, 0, 2, 0x42, 0x01}, "FindNalStartPrefix failed"},
      {vps, "nal_unit_type is not equal to HEVC_NAL_SPS"},
      {eight_layers, "sps_max_sub_layers_minus1:7 out of range [0,6]"},
      {{0, 0, 1}, "nal_unit_type is not equal to HEVC_NAL_SPS"},  // nothing after the start code
  };
  for (Case& c : cases) {
    LogCapture::Get().Clear();
    H265RawSPS sps{};
    // The empty case passes a literal null pointer with size zero, so the outcome does not depend
    // on what data() returns for an empty vector.
    bool parsed = c.bytes.empty() ? ParseH265SpsBitstream(sps, nullptr, 0) : Parse(sps, c.bytes);
    EXPECT_FALSE(parsed) << c.message;
    EXPECT_TRUE(LogCapture::Get().Saw(c.message)) << c.message;
  }

  // Every cut of a good SPS before its last byte fails; none reads past the
  // cut (the copy is exactly as long, so a sanitizer sees any overrun).
  for (size_t length = 4; length < good.size(); length++) {
    auto cut = std::make_unique<signed char[]>(length);
    memcpy(cut.get(), good.data(), length);
    H265RawSPS sps{};
    bool parsed = ParseH265SpsBitstream(sps, cut.get(), static_cast<unsigned>(length));
    // The last byte holds only the stop bit and the flags after the one
    // read last, so a cut there loses nothing the parser reads.
    EXPECT_EQ(parsed, length + 1 == good.size()) << "cut at " << length << " of " << good.size();
  }
}

}  // namespace
