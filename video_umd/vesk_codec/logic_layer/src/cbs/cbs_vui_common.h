// The leading part of vui_parameters() that H.264 and H.265 share: aspect
// ratio, overscan, video signal type and chroma sample location.
#ifndef VESK_CBS_VUI_COMMON_H
#define VESK_CBS_VUI_COMMON_H

#include "vesk_bitstream.h"

constexpr uint32_t kVuiExtendedSar = 255;

// matrix is the record's matrix coefficients field, whose name differs
// between the two standards' records.
template <typename Vui>
void PutVuiVideoDescription(BitstreamOperate& w, const Vui& vui, uint8_t matrix) {
  w.BitstreamPutUi(vui.aspect_ratio_info_present_flag, 1);
  if (vui.aspect_ratio_info_present_flag) {
    w.BitstreamPutUi(vui.aspect_ratio_idc, 8);
    if (vui.aspect_ratio_idc == kVuiExtendedSar) {
      w.BitstreamPutUi(vui.sar_width, 16);
      w.BitstreamPutUi(vui.sar_height, 16);
    }
  }
  w.BitstreamPutUi(vui.overscan_info_present_flag, 1);
  if (vui.overscan_info_present_flag) {
    w.BitstreamPutUi(vui.overscan_appropriate_flag, 1);
  }
  w.BitstreamPutUi(vui.video_signal_type_present_flag, 1);
  if (vui.video_signal_type_present_flag) {
    w.BitstreamPutUi(vui.video_format, 3);
    w.BitstreamPutUi(vui.video_full_range_flag, 1);
    w.BitstreamPutUi(vui.colour_description_present_flag, 1);
    if (vui.colour_description_present_flag) {
      w.BitstreamPutUi(vui.colour_primaries, 8);
      w.BitstreamPutUi(vui.transfer_characteristics, 8);
      w.BitstreamPutUi(matrix, 8);
    }
  }
  w.BitstreamPutUi(vui.chroma_loc_info_present_flag, 1);
  if (vui.chroma_loc_info_present_flag) {
    w.BitstreamPutUe(vui.chroma_sample_loc_type_top_field);
    w.BitstreamPutUe(vui.chroma_sample_loc_type_bottom_field);
  }
}

#endif  // VESK_CBS_VUI_COMMON_H
