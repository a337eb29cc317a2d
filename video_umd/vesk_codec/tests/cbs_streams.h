// Builders of small H.264 and H.265 Annex B streams around packed VUI and
// HRD bits, and a reader of the field values an outside parser (ffmpeg's
// trace_headers bitstream filter) reports for them.
#ifndef VESK_TEST_CBS_STREAMS_H
#define VESK_TEST_CBS_STREAMS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "vesk_bitstream.h"

// A writer that frees its buffer.
struct OwnedWriter : BitstreamOperate {
  OwnedWriter() { BitstreamStart(); }
  ~OwnedWriter() { free(data); }
  OwnedWriter(const OwnedWriter&) = delete;
  OwnedWriter& operator=(const OwnedWriter&) = delete;
};

// A packer that frees what it packed.
template <typename Packer>
struct Packed : Packer {
  ~Packed() { free(this->data); }
};

// The bits of a writer as a string of '0' and '1'.
inline std::string BitString(const BitstreamOperate& w) {
  std::string bits;
  for (int32_t i = 0; i < w.total; i++) {
    bits += ((w.data[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  }
  return bits;
}

inline void AppendBits(BitstreamOperate& to, const BitstreamOperate& from) {
  for (int32_t i = 0; i < from.total; i++) {
    to.BitstreamPutUi((from.data[i / 8] >> (7 - i % 8)) & 1, 1);
  }
}

// The whole bytes of a writer with emulation-prevention bytes inserted.
inline std::vector<uint8_t> EscapedBytes(const BitstreamOperate& rbsp) {
  std::vector<uint8_t> bytes;
  int zeros = 0;
  for (int32_t i = 0; i < rbsp.total / 8; i++) {
    uint8_t byte = rbsp.data[i];
    if (zeros == 2 && byte <= 3) {
      bytes.push_back(3);
      zeros = 0;
    }
    bytes.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return bytes;
}

// One NAL unit of a finished RBSP writer (header included) after a start code.
inline void AppendNal(std::vector<uint8_t>& stream, const BitstreamOperate& rbsp) {
  static const uint8_t kStartCode[] = {0, 0, 0, 1};
  stream.insert(stream.end(), kStartCode, kStartCode + 4);
  std::vector<uint8_t> bytes = EscapedBytes(rbsp);
  stream.insert(stream.end(), bytes.begin(), bytes.end());
}

// An H.264 baseline SPS of 320x240 carrying vui_bits, and
// its PPS.
inline void AppendH264ParameterSets(std::vector<uint8_t>& stream, const BitstreamOperate& vui_bits) {
  OwnedWriter sps;
  sps.NalHeader(3, 7);
  sps.BitstreamPutUi(66, 8);  // profile_idc
  sps.BitstreamPutUi(0, 8);   // constraint flags
  sps.BitstreamPutUi(30, 8);  // level_idc
  sps.BitstreamPutUe(0);      // seq_parameter_set_id
  sps.BitstreamPutUe(0);      // log2_max_frame_num_minus4
  sps.BitstreamPutUe(2);      // pic_order_cnt_type
  sps.BitstreamPutUe(1);      // max_num_ref_frames
  sps.BitstreamPutUi(0, 1);   // gaps_in_frame_num_allowed_flag
  sps.BitstreamPutUe(19);     // pic_width_in_mbs_minus1
  sps.BitstreamPutUe(14);     // pic_height_in_map_units_minus1
  sps.BitstreamPutUi(1, 1);   // frame_mbs_only_flag
  sps.BitstreamPutUi(1, 1);   // direct_8x8_inference_flag
  sps.BitstreamPutUi(0, 1);   // frame_cropping_flag
  sps.BitstreamPutUi(1, 1);   // vui_parameters_present_flag
  AppendBits(sps, vui_bits);
  sps.RbspTrailingBits();
  AppendNal(stream, sps);

  OwnedWriter pps;
  pps.NalHeader(3, 8);
  pps.BitstreamPutUe(0);     // pic_parameter_set_id
  pps.BitstreamPutUe(0);     // seq_parameter_set_id
  pps.BitstreamPutUi(0, 2);  // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
  pps.BitstreamPutUe(0);     // num_slice_groups_minus1
  pps.BitstreamPutUe(0);     // num_ref_idx_l0_default_active_minus1
  pps.BitstreamPutUe(0);     // num_ref_idx_l1_default_active_minus1
  pps.BitstreamPutUi(0, 3);  // weighted_pred_flag, weighted_bipred_idc
  pps.BitstreamPutSe(0);     // pic_init_qp_minus26
  pps.BitstreamPutSe(0);     // pic_init_qs_minus26
  pps.BitstreamPutSe(-2);    // chroma_qp_index_offset
  pps.BitstreamPutUi(1, 1);  // deblocking_filter_control_present_flag
  pps.BitstreamPutUi(0, 2);  // constrained_intra_pred_flag, redundant_pic_cnt_present_flag
  pps.RbspTrailingBits();
  AppendNal(stream, pps);
}

// profile_tier_level(1, sub_layers_minus1) of the Main profile, with every
// sub-layer's level present.
inline void PutH265ProfileTierLevel(BitstreamOperate& w, uint32_t sub_layers_minus1) {
  w.BitstreamPutUi(0, 2);            // general_profile_space
  w.BitstreamPutUi(0, 1);            // general_tier_flag
  w.BitstreamPutUi(1, 5);            // general_profile_idc
  w.BitstreamPutUi(0x60000000, 32);  // compatibility flags 1 and 2
  w.BitstreamPutUi(0x9, 4);          // progressive, interlaced, non-packed, frame-only
  w.BitstreamPutUi(0, 32);           // 43 reserved bits
  w.BitstreamPutUi(0, 11);
  w.BitstreamPutUi(0, 1);   // general_inbld_flag
  w.BitstreamPutUi(93, 8);  // general_level_idc
  for (uint32_t i = 0; i < sub_layers_minus1; i++) {
    w.BitstreamPutUi(0, 1);  // sub_layer_profile_present_flag
    w.BitstreamPutUi(1, 1);  // sub_layer_level_present_flag
  }
  if (sub_layers_minus1 > 0) {
    for (uint32_t i = sub_layers_minus1; i < 8; i++) {
      w.BitstreamPutUi(0, 2);
    }
  }
  for (uint32_t i = 0; i < sub_layers_minus1; i++) {
    w.BitstreamPutUi(90 - 3 * i, 8);  // sub_layer_level_idc
  }
}

inline void PutH265NalHeader(BitstreamOperate& w, uint32_t type) {
  w.BitstreamPutUi(0, 1);
  w.BitstreamPutUi(type, 6);
  w.BitstreamPutUi(0, 6);  // nuh_layer_id
  w.BitstreamPutUi(1, 3);  // nuh_temporal_id_plus1
}

struct H265SpsShape {
  uint32_t sub_layers_minus1 = 0;
  bool ordering_info = true;
  uint32_t width = 176;
  uint32_t height = 144;
};

// An H.265 SPS NAL (header to trailing bits) with the given VUI bits; no
// VUI when vui_bits is null.
inline void PutH265Sps(BitstreamOperate& sps, const H265SpsShape& shape, const BitstreamOperate* vui_bits) {
  PutH265NalHeader(sps, 33);
  sps.BitstreamPutUi(0, 4);  // sps_video_parameter_set_id
  sps.BitstreamPutUi(shape.sub_layers_minus1, 3);
  sps.BitstreamPutUi(1, 1);  // sps_temporal_id_nesting_flag
  PutH265ProfileTierLevel(sps, shape.sub_layers_minus1);
  sps.BitstreamPutUe(0);  // sps_seq_parameter_set_id
  sps.BitstreamPutUe(1);  // chroma_format_idc
  sps.BitstreamPutUe(shape.width);
  sps.BitstreamPutUe(shape.height);
  sps.BitstreamPutUi(1, 1);  // conformance_window_flag
  for (uint32_t offset : {0u, 2u, 0u, 4u}) {
    sps.BitstreamPutUe(offset);
  }
  sps.BitstreamPutUe(2);  // bit_depth_luma_minus8
  sps.BitstreamPutUe(2);  // bit_depth_chroma_minus8
  sps.BitstreamPutUe(4);  // log2_max_pic_order_cnt_lsb_minus4
  sps.BitstreamPutUi(shape.ordering_info ? 1 : 0, 1);
  for (uint32_t i = shape.ordering_info ? 0 : shape.sub_layers_minus1; i <= shape.sub_layers_minus1; i++) {
    sps.BitstreamPutUe(4 + i);  // sps_max_dec_pic_buffering_minus1
    sps.BitstreamPutUe(i);      // sps_max_num_reorder_pics
    sps.BitstreamPutUe(0);      // sps_max_latency_increase_plus1
  }
  sps.BitstreamPutUe(0);     // log2_min_luma_coding_block_size_minus3
  sps.BitstreamPutUe(3);     // log2_diff_max_min_luma_coding_block_size
  sps.BitstreamPutUe(0);     // log2_min_luma_transform_block_size_minus2
  sps.BitstreamPutUe(3);     // log2_diff_max_min_luma_transform_block_size
  sps.BitstreamPutUe(1);     // max_transform_hierarchy_depth_inter
  sps.BitstreamPutUe(2);     // max_transform_hierarchy_depth_intra
  sps.BitstreamPutUi(0, 1);  // scaling_list_enabled_flag
  sps.BitstreamPutUi(0, 3);  // amp, sample_adaptive_offset, pcm
  sps.BitstreamPutUe(0);     // num_short_term_ref_pic_sets
  sps.BitstreamPutUi(0, 3);  // long_term_ref_pics_present, sps_temporal_mvp, strong_intra_smoothing
  sps.BitstreamPutUi(vui_bits ? 1 : 0, 1);
  if (vui_bits) {
    AppendBits(sps, *vui_bits);
  }
  sps.BitstreamPutUi(0, 1);  // sps_extension_present_flag
  sps.RbspTrailingBits();
}

// VPS, SPS (with the VUI bits) and PPS of an H.265 stream.
inline void AppendH265ParameterSets(std::vector<uint8_t>& stream, const H265SpsShape& shape,
                                    const BitstreamOperate* vui_bits) {
  OwnedWriter vps;
  PutH265NalHeader(vps, 32);
  vps.BitstreamPutUi(0, 4);  // vps_video_parameter_set_id
  vps.BitstreamPutUi(3, 2);  // base layer internal and available
  vps.BitstreamPutUi(0, 6);  // vps_max_layers_minus1
  vps.BitstreamPutUi(shape.sub_layers_minus1, 3);
  vps.BitstreamPutUi(1, 1);  // vps_temporal_id_nesting_flag
  vps.BitstreamPutUi(0xFFFF, 16);
  PutH265ProfileTierLevel(vps, shape.sub_layers_minus1);
  vps.BitstreamPutUi(1, 1);  // vps_sub_layer_ordering_info_present_flag
  for (uint32_t i = 0; i <= shape.sub_layers_minus1; i++) {
    vps.BitstreamPutUe(4 + i);
    vps.BitstreamPutUe(i);
    vps.BitstreamPutUe(0);
  }
  vps.BitstreamPutUi(0, 6);  // vps_max_layer_id
  vps.BitstreamPutUe(0);     // vps_num_layer_sets_minus1
  vps.BitstreamPutUi(0, 2);  // vps_timing_info_present_flag, vps_extension_flag
  vps.RbspTrailingBits();
  AppendNal(stream, vps);

  OwnedWriter sps;
  PutH265Sps(sps, shape, vui_bits);
  AppendNal(stream, sps);

  OwnedWriter pps;
  PutH265NalHeader(pps, 34);
  pps.BitstreamPutUe(0);     // pps_pic_parameter_set_id
  pps.BitstreamPutUe(0);     // pps_seq_parameter_set_id
  pps.BitstreamPutUi(0, 7);  // dependent slices, output flag, extra bits, sign hiding, cabac init
  pps.BitstreamPutUe(0);     // num_ref_idx_l0_default_active_minus1
  pps.BitstreamPutUe(0);     // num_ref_idx_l1_default_active_minus1
  pps.BitstreamPutSe(3);     // init_qp_minus26
  pps.BitstreamPutUi(0, 3);  // constrained intra, transform skip, cu_qp_delta
  pps.BitstreamPutSe(-1);    // pps_cb_qp_offset
  pps.BitstreamPutSe(1);     // pps_cr_qp_offset
  pps.BitstreamPutUi(0, 9);  // slice chroma offsets .. lists modification
  pps.BitstreamPutUe(0);     // log2_parallel_merge_level_minus2
  pps.BitstreamPutUi(0, 2);  // slice header extension, pps extension
  pps.RbspTrailingBits();
  AppendNal(stream, pps);
}

inline bool HaveFfmpeg() { return system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

// The (name, value) pairs ffmpeg's trace_headers filter reports for a raw
// Annex B stream of the given format ("h264" or "hevc"), in stream order.
inline std::vector<std::pair<std::string, long long>> TraceHeaders(const std::vector<uint8_t>& stream,
                                                                   const char* format) {
  std::vector<std::pair<std::string, long long>> fields;
  char path[] = "/tmp/vesk_cbs_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return fields;
  FILE* file = fdopen(fd, "wb");
  fwrite(stream.data(), 1, stream.size(), file);
  fclose(file);
  std::string command = std::string("ffmpeg -hide_banner -nostdin -v info -f ") + format + " -i " + path +
                        " -c:v copy -bsf:v trace_headers -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  char line[512];
  while (pipe && fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    size_t tag = text.find("[trace_headers @");
    size_t equals = text.rfind(" = ");
    if (tag == std::string::npos || equals == std::string::npos) continue;
    size_t after_tag = text.find(']', tag) + 1;
    char name[128];
    long long position = 0;
    if (sscanf(text.c_str() + after_tag, "%lld %127s", &position, name) != 2) continue;
    fields.emplace_back(name, atoll(text.c_str() + equals + 3));
  }
  if (pipe) pclose(pipe);
  remove(path);
  return fields;
}

#endif  // VESK_TEST_CBS_STREAMS_H
