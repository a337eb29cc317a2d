// Packers of the H.264 HRD and VUI records into RBSP bit strings, each after
// a range check of its record. A packer appends to its own writer (the base
// class), so a VUI and the HRDs inside it land in one buffer.
#ifndef VESK_CBS_H264_H
#define VESK_CBS_H264_H

#include "vesk_cbs.h"

class H264HrdBitstream : public BitstreamOperate {
 public:
  bool CheckHrdParamValid(H264RawHRD& hrd);
  bool BuildPackedHrdBitStream(H264RawHRD& hrd);
};

class H264VuiBitstream : public H264HrdBitstream {
 public:
  bool CheckVuiParamValid(H264RawVUI& vui);
  bool BuildPackedVuiBitstream(H264RawVUI& vui);
};

#endif  // VESK_CBS_H264_H
