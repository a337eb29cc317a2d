// Packers of the H.265 sub-layer HRD, HRD and VUI records into RBSP bit
// strings, each after a range check of its record; nested packers append to
// one writer (the base class).
#ifndef VESK_CBS_H265_H
#define VESK_CBS_H265_H

#include "vesk_cbs.h"

class H265SubHrdBitstream : public BitstreamOperate {
 public:
  bool CheckSubHrdParamValid(H265RawSubLayerHRDParameters& sub, uint8_t cpb_cnt_minus1,
                             uint8_t sub_pic_hrd_params_present_flag);
  bool BuildPackedSubHrdBitStream(H265RawSubLayerHRDParameters& sub, uint8_t cpb_cnt_minus1,
                                  uint8_t sub_pic_hrd_params_present_flag);
};

class H265HrdBitstream : public H265SubHrdBitstream {
 public:
  bool CheckHrdParamValid(H265RawHRDParameters& hrd);
  bool BuildPackedHrdBitStream(H265RawHRDParameters& hrd);
};

class H265VuiBitstream : public H265HrdBitstream {
 public:
  bool CheckVuiParamValid(H265RawVUI& vui);
  bool BuildPackedVuiBitstream(H265RawVUI& vui);
};

#endif  // VESK_CBS_H265_H
