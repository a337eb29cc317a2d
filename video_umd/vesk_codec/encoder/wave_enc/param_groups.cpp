// The parameter groups of the encoders reached by index: the dispatch of
// GetEncodeParam and SetEncodeParam, and the GOP, rate-control, background
// and quantisation groups. A check logs every rule that fails and gives 3;
// a setter writes only after its check passed, under the state mutex, and
// touches only its own bits; a getter clears the record and reads back.
#include <cstring>
#include <mutex>

#include "image_fields.h"
#include "log.h"
#include "wave_encoder.h"

namespace {

// Routes a parameter index and an untyped record pointer to the matching getter or setter, and
// implements the GOP, rate-control, background and quantisation groups. Those four keep no copy of
// the caller's record: its values live as bit fields in m_set_param and are rebuilt from there on
// reading. Plain unsigned members go through binding tables or PutField, while signed ones are cut
// to the field width and sign-extended on the way back. The GOP and quantisation groups share the
// intra words 7 and 8, so each changes only its own bits there and then copies the word of the
// current codec over the other one.
constexpr uint32_t kMaxQp = 51;
// Also the ceiling for the maximum bitrate and for the largest intra and inter picture sizes in
// bits.
constexpr uint32_t kMaxBitrate = 1500000000;
// The largest value that the 16-bit intra period field of word 7 can hold.
constexpr int32_t kMaxPeriod = 65535;
// The H.264 intra word keeps the intra and IDR periods in 11 bits each.
constexpr uint32_t kMaxAvcPeriod = 2047;
// Also sizes kPresetGopSize. If this is raised without a new table entry, the added element is 0
// and SetGopSizeParam leaves the GOP size alone for that preset.
constexpr int32_t kMaxGopPreset = 17;
// Modes from this one upwards set the rate-control enable bit; kRcModeCbr sets the CBR bit as
// well.
constexpr uint32_t kRcModeOn = 2;
constexpr int32_t kRcModeCbr = 3;
// The value -1 cut to the six bits of the initial QP field: 0xFFFFFFFF & 0x3F is 63.
constexpr uint32_t kRcInitialQpMinus1 = 63;
constexpr uint32_t kDefaultQroundInter = 85;
constexpr uint32_t kDefaultQroundIntra = 171;
constexpr uint32_t kProductInfoConstant = 7;

// The GOP size of each built-in preset, by preset; 0 where the preset (the
// custom GOP) leaves it alone.
constexpr uint32_t kPresetGopSize[kMaxGopPreset + 1] = {0, 1, 1, 1, 2, 4, 4, 4, 8, 1, 2, 4, 4, 3, 3, 8, 8, 2};

// The fields that the rate-control setter stores as they are; the mode and
// the initial QP take their own steps.
const FieldBinding<RateControlParamEx> kRateControlFields[] = {
    {&RateControlParamEx::bitrate, kSpBitrate},
    {&RateControlParamEx::max_bitrate, kSpMaxBitrate},
    {&RateControlParamEx::vbv_buffer_size, kSpVbvBufferSize},
    {&RateControlParamEx::max_intra_pic_bit, kSpMaxIntraPicBit},
    {&RateControlParamEx::max_inter_pic_bit, kSpMaxInterPicBit},
    {&RateControlParamEx::en_hvs_qp, kSpEnHvsQp},
    {&RateControlParamEx::hvs_qp_scale_div2, kSpHvsQpScaleDiv2},
    {&RateControlParamEx::hvs_max_delta_qp, kSpHvsMaxDeltaQp},
    {&RateControlParamEx::culevel_rate_control, kSpCuLevelRc},
    {&RateControlParamEx::clip_vbv_buffer_level, kSpClipVbvLevel},
    {&RateControlParamEx::pic_rc_max_dqp, kSpPicRcMaxDqp},
    {&RateControlParamEx::rc_init_level, kSpRcInitLevel},
    {&RateControlParamEx::rc_update_speed, kSpRcUpdateSpeed},
};

// The delta QP is missing here because it is signed: UnpackFields would return it without sign
// extension, so the setter and the getter handle it by themselves.
const FieldBinding<BackgroundParamEx> kBackgroundFields[] = {
    {&BackgroundParamEx::enable_background_detect, kSpBackgroundEnable},
    {&BackgroundParamEx::background_threshold_max_diff, kSpBackgroundMaxDiff},
    {&BackgroundParamEx::background_threshold_mean_diff, kSpBackgroundMeanDiff},
};

}  // namespace

// The caller must pass a record of exactly the type that belongs to the index, since a cast from
// void* cannot check it. Locking is left to the group getters.
int WaveEncoder::GetEncodeParamGroup(EncodeParamIndexType index, void* param) {
  switch (index) {
    case ENCODE_PARAM_GOP:
      return GetEncodeGopParam(*static_cast<GopParamEx*>(param));
    case ENCODE_PARAM_RATE_CONTROL:
      return GetEncodeRateControlParam(*static_cast<RateControlParamEx*>(param));
    case ENCODE_PARAM_BACKGROUND:
      return GetEncodeBackGroundParam(*static_cast<BackgroundParamEx*>(param));
    case ENCODE_PARAM_QUANTIZATION:
      return GetEncodeQuantizationParam(*static_cast<QuantizationParamEx*>(param));
    case ENCODE_PARAM_MULTI_SLICE:
      return GetEncodeMultiSliceParam(*static_cast<MultiSliceParamEx*>(param));
    case ENCODE_PARAM_INTRA:
      return GetEncodeIntraParam(*static_cast<IntraParamEx*>(param));
    case ENCODE_PARAM_INTER_EXTRA:
      return GetEncodeInterExtraParam(*static_cast<InterExtraParamEx*>(param));
    case ENCODE_PARAM_FILTER:
      return GetFilterParam(*static_cast<FilterParamEx*>(param));
    case ENCODE_PARAM_TIMING_INFO:
      return GetTimingInfoParam(*static_cast<TimingParamEx*>(param));
    case ENCODE_PARAM_NUAL:
      return GetNualParam(*static_cast<NualParamEx*>(param));
    case ENCODE_PARAM_SEI:
      return GetSeiParam(*static_cast<SeiParamEx*>(param));
    case ENCODE_PARAM_VUI:
      return GetVuiParam(*static_cast<VuiParamEx*>(param));
    case ENCODE_PARAM_HRD:
      return GetHrdParam(*static_cast<HrdParamEx*>(param));
    case ENCODE_PARAM_CUSTOM_ENCODING:
      return GetCustomEncodingParam(*static_cast<CustomEncodingParamEx*>(param));
    case ENCODE_PARAM_BASIC:
      return GetBasicParam(*static_cast<EncoderBasicParamEx*>(param));
    case ENCODE_PARAM_PICTURE:
      return GetEncodePictureParam(*static_cast<EncodePictureParamEx*>(param));
    // For the image indexes param is the address of a pointer. It receives the address of the live
    // array, not a copy, so later setter calls change what the caller sees through it.
    case ENCODE_PARAM_SET_PARAM_IMAGE:
      *static_cast<void**>(param) = m_set_param.data();
      return CODEC_RET_SUCCESS;
    case ENCODE_PARAM_PIC_IMAGE:
      *static_cast<void**>(param) = m_pic_param.data();
      return CODEC_RET_SUCCESS;
    // Writes two 32-bit words, so param must have room for eight bytes.
    case ENCODE_PARAM_PRODUCT_INFO: {
      uint32_t info[2] = {m_traits.product_id, kProductInfoConstant};
      memcpy(param, info, sizeof(info));
      return CODEC_RET_SUCCESS;
    }
    case ENCODE_PARAM_SEQUENCE_RESULT:
      *static_cast<void**>(param) = m_seq_result.data();
      return CODEC_RET_SUCCESS;
    // Succeeds without touching param.
    case ENCODE_PARAM_NONE:
      return CODEC_RET_SUCCESS;
  }
  // The switch has no default, so an index value without a case of its own ends up here.
  LOGIC_LOG(VPU_LOG_ERROR, "unsupport encoding param index :%d\n", static_cast<int>(index));
  return CODEC_RET_INVALID_PARAM;
}

// The same pairing of index and record type applies as in GetEncodeParamGroup. Each group setter
// does its own check and locking, and its result is passed on unchanged.
int WaveEncoder::SetEncodeParamGroup(EncodeParamIndexType index, void* param) {
  switch (index) {
    case ENCODE_PARAM_GOP:
      return SetEncodeGopParam(*static_cast<GopParamEx*>(param));
    case ENCODE_PARAM_RATE_CONTROL:
      return SetEncodeRateControlParam(*static_cast<RateControlParamEx*>(param));
    case ENCODE_PARAM_BACKGROUND:
      return SetEncodeBackGroundParam(*static_cast<BackgroundParamEx*>(param));
    case ENCODE_PARAM_QUANTIZATION:
      return SetEncodeQuantizationParam(*static_cast<QuantizationParamEx*>(param));
    case ENCODE_PARAM_MULTI_SLICE:
      return SetEncodeMultiSliceParam(*static_cast<MultiSliceParamEx*>(param));
    case ENCODE_PARAM_INTRA:
      return SetEncodeIntraParam(*static_cast<IntraParamEx*>(param));
    case ENCODE_PARAM_INTER_EXTRA:
      return SetEncodeInterExtraParam(*static_cast<InterExtraParamEx*>(param));
    case ENCODE_PARAM_FILTER:
      return SetFilterParam(*static_cast<FilterParamEx*>(param));
    case ENCODE_PARAM_TIMING_INFO:
      return SetTimingInfoParam(*static_cast<TimingParamEx*>(param));
    case ENCODE_PARAM_NUAL:
      return SetNualParam(*static_cast<NualParamEx*>(param));
    case ENCODE_PARAM_SEI:
      return SetSeiParam(*static_cast<SeiParamEx*>(param));
    case ENCODE_PARAM_VUI:
      return SetVuiParam(*static_cast<VuiParamEx*>(param));
    case ENCODE_PARAM_HRD:
      return SetHrdParam(*static_cast<HrdParamEx*>(param));
    case ENCODE_PARAM_CUSTOM_ENCODING:
      return SetCustomEncodingParam(*static_cast<CustomEncodingParamEx*>(param));
    case ENCODE_PARAM_BASIC:
      return SetBasicParam(*static_cast<EncoderBasicParamEx*>(param));
    case ENCODE_PARAM_PICTURE:
      return SetEncodePictureParam(*static_cast<EncodePictureParamEx*>(param));
    // ENCODE_PARAM_NONE lands here as well and is refused, although the getter accepts it.
    default:
      break;
  }
  // The images, the product and the set-up result are read-only: a caller
  // that tries to set them learns that nothing was set.
  LOGIC_LOG(VPU_LOG_ERROR, "unsupport encoding param index :%d\n", static_cast<int>(index));
  return CODEC_RET_INVALID_PARAM;
}

// Tests the general GOP values first and the custom picture list only for preset 0. Most rules are
// tested even after an earlier one failed, so one call can log several. It reads the record and
// the codec but not the image, which is why the setter can call it before locking.
int WaveEncoder::CheckGopParamRange(GopParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  bool avc = IsCodec(CODEC_STD_H264);
  if (IsCodec(CODEC_STD_H265)) {
    // H.265 accepts the refresh types 0 to 2; the other codecs have to leave the value at 0.
    if (p.decodingRefreshType > 2) {
      PARAM_RULE_FAILED("decodingRefreshType:%d out of range [0,2] for hevc\n", p.decodingRefreshType);
    }
  } else if (p.decodingRefreshType != 0) {
    PARAM_RULE_FAILED("decodingRefreshType:%d out of range [0,0] for avc/av1\n", p.decodingRefreshType);
  }
  // H.264 has a second, tighter limit because its period field has 11 bits: 3000 passes the first
  // test and fails the second. The unsigned cast there also catches negative values, as -1 becomes
  // 4294967295.
  if (p.intra_period > kMaxPeriod) {
    PARAM_RULE_FAILED("intra_period:%d out of range [0,65535] for avc/av1\n", p.intra_period);
  } else if (avc && static_cast<uint32_t>(p.intra_period) > kMaxAvcPeriod) {
    PARAM_RULE_FAILED("intra_period:%d out of range [0,2047] for avc\n", p.intra_period);
  }
  // A period of 1 is tied to preset 1, whose GOP size is 1. The reverse is not demanded: preset 1
  // may be used with other periods.
  if (p.intra_period == 1 && p.gop_preset != 1) {
    PARAM_RULE_FAILED("intraPeriod: %d, gopPreset: %d\n", p.intra_period, p.gop_preset);
  }
  // Only H.264 stores an IDR period of its own, so only there does it get the 11-bit limit and the
  // rule about preset 1.
  if (avc) {
    if (p.idr_period > kMaxPeriod) {
      PARAM_RULE_FAILED("idr_period:%d out of range [0,65535] for avc\n", p.idr_period);
    } else if (static_cast<uint32_t>(p.idr_period) > kMaxAvcPeriod) {
      PARAM_RULE_FAILED("idr_period:%d out of range [0,2047] for avc\n", p.idr_period);
    }
    if (p.idr_period == 1 && p.gop_preset != 1) {
      PARAM_RULE_FAILED("idr_period: %d, gopPreset: %d\n", p.idr_period, p.gop_preset);
    }
  } else if (p.idr_period > kMaxPeriod) {
    PARAM_RULE_FAILED("idr_period: %d out of range [0,65535] for hevc/av1\n", p.idr_period);
  }
  if (p.enable_long_term > 1) {
    PARAM_RULE_FAILED("enable_long_term:%d out of range [0,1]\n", p.enable_long_term);
  }
  if (p.gop_preset > kMaxGopPreset) {
    PARAM_RULE_FAILED("gop_preset:%d out of range\n", p.gop_preset);
  }
  // For the built-in presets the custom GOP size and picture list are ignored, whatever they
  // contain.
  if (p.gop_preset != 0) {
    return result;
  }
  int32_t size = p.customGopSize;
  // The count is capped so that the loops below do not read past kMaxCustomGopSize entries when
  // the caller's size is too large. With a negative size they do not run at all.
  int32_t entries = size < static_cast<int32_t>(kMaxCustomGopSize) ? size : kMaxCustomGopSize;
  // Stays true while the POC offsets never decrease along the list. Offsets 1, 2, 3, 4 are
  // ordered; 4, 2, 1, 3 are not, because 2 follows 4. The result matters for H.264 only.
  bool ordered = true;
  for (int32_t i = 1; i < entries; i++) {
    if (static_cast<uint32_t>(p.picParam[i].pocOffset) < static_cast<uint32_t>(p.picParam[i - 1].pocOffset)) {
      ordered = false;
    }
  }
  if (size < 1 || size > static_cast<int32_t>(kMaxCustomGopSize)) {
    PARAM_RULE_FAILED("customGopSize: %d\n", size);
    // With size 0 there are no entries to look at. For other bad sizes the check goes on with the
    // capped count, so that faulty entries are logged too.
    if (size == 0) {
      return result;
    }
  }
  for (int32_t i = 0; i < entries; i++) {
    const GopPicParam& pic = p.picParam[i];
    // The unsigned casts in this loop fold the lower bound into one comparison: a negative value
    // turns into a very large one and fails.
    if (static_cast<uint32_t>(pic.picType) > 2) {
      PARAM_RULE_FAILED("picParam[%d].picType: %d\n", i, pic.picType);
    }
    // Offsets count from 1 within the GOP, so a GOP of 4 pictures accepts 1 to 4.
    if (pic.pocOffset < 1 || pic.pocOffset > size) {
      PARAM_RULE_FAILED("picParam[%d].pocOffset: %d\n", i, pic.pocOffset);
    }
    if (static_cast<uint32_t>(pic.useMultiRefP) > 1) {
      PARAM_RULE_FAILED("picParam[%d].useMultiRefP: %d\n", i, pic.useMultiRefP);
    }
    if (static_cast<uint32_t>(pic.temporalId) > 3) {
      PARAM_RULE_FAILED("picParam[%d].temporalId: %d\n", i, pic.temporalId);
    }
  }
  // H.264 may use temporal layers only if the pictures are listed in order. With offsets 4, 2, 1,
  // 3 each temporal id must be 0, and each entry that breaks this is logged.
  if (avc && !ordered) {
    for (int32_t i = 0; i < entries; i++) {
      if (p.picParam[i].temporalId > 0) {
        PARAM_RULE_FAILED("codec_type: %d, picParam[%d].temporalId: %d\n", static_cast<int>(m_codec_type), i,
                          p.picParam[i].temporalId);
      }
    }
  }
  return result;
}

// Stores the GOP size of a built-in preset, for example 8 for preset 8. Preset 0 has table entry 0
// and returns without writing, as its size comes from the caller. The range tests must stay in
// front of the table lookup, and the caller must hold m_state_mutex.
void WaveEncoder::SetGopSizeParam(GopPreset& preset) {
  if (preset < 0 || preset > kMaxGopPreset || kPresetGopSize[preset] == 0) {
    return;
  }
  PutField(m_set_param, kSpGopSize, kPresetGopSize[preset]);
}

// Once the check has passed, the values fit their fields and the loop over the custom pictures
// stays within its limit. If it fails, the image is not touched.
int WaveEncoder::SetEncodeGopParam(GopParamEx& p) {
  if (CheckGopParamRange(p) != 0) {
    return CODEC_RET_INVALID_PARAM;
  }
  std::lock_guard<std::mutex> lock(m_state_mutex);
  uint32_t hevc_word = kSpHevcIntraPeriod.word;
  uint32_t avc_word = kSpAvcIntraPeriod.word;
  if (IsCodec(CODEC_STD_H264)) {
    // Only the period and flag bits change, so the QP that the quantisation setter put into bits 0
    // to 5 survives. An intra period of 30 adds 30 << 6 = 1920, and an IDR period of 60 adds 60 <<
    // 17 = 7864320.
    PutField(m_set_param, kSpAvcIntraPeriod, static_cast<uint32_t>(p.intra_period));
    PutField(m_set_param, kSpAvcIdrPeriod, static_cast<uint32_t>(p.idr_period));
    PutField(m_set_param, kSpAvcIntraFlags, p.intra_param_flags);
    // The raw word is copied, QP bits included. Word 7 then has the H.264 layout, so reading it
    // through the kSpHevc fields would give wrong values; the getters pick their fields by codec
    // for this reason.
    m_set_param[hevc_word] = m_set_param[avc_word];
  } else {
    // The IDR period has no field in this layout and is not stored; GetEncodeGopParam reports the
    // intra period in its place.
    PutField(m_set_param, kSpHevcRefreshType, p.decodingRefreshType);
    PutField(m_set_param, kSpHevcIntraFlags, p.intra_param_flags);
    PutField(m_set_param, kSpHevcIntraPeriod, static_cast<uint32_t>(p.intra_period));
    m_set_param[avc_word] = m_set_param[hevc_word];
  }
  SetGopSizeParam(p.gop_preset);
  PutField(m_set_param, kSpGopPreset, static_cast<uint32_t>(p.gop_preset));
  PutField(m_set_param, kSpEnableLongTerm, p.enable_long_term);
  if (p.gop_preset == 0) {
    // SetGopSizeParam wrote nothing for preset 0, so the size is stored here.
    PutField(m_set_param, kSpGopSize, static_cast<uint32_t>(p.customGopSize));
    for (int32_t i = 0; i < p.customGopSize; i++) {
      const GopPicParam& pic = p.picParam[i];
      uint32_t word = kSpCustomGopWord + static_cast<uint32_t>(i);
      // The kGop fields are declared with word 0 and give just bit positions; At(word) moves them
      // to the word of the current picture.
      const struct {
        ImageField field;
        int32_t value;
      } fields[] = {
          {kGopPicType, pic.picType},           {kGopPocOffset, pic.pocOffset}, {kGopPicBits7, pic.picBits7},
          {kGopUseMultiRefP, pic.useMultiRefP}, {kGopPicBits14, pic.picBits14}, {kGopPicBits20, pic.picBits20},
          {kGopTemporalId, pic.temporalId},
      };
      // The seven fields cover all 32 bits, so nothing of an earlier GOP remains in this word.
      // Picture type 1, offset 4 and temporal id 1, with the rest 0, give 1 + (4 << 2) + (1 << 26)
      // = 0x04000011. Words beyond customGopSize keep their old content.
      m_set_param[word] = 0;
      for (const auto& f : fields) {
        PutField(m_set_param, f.field.At(word), static_cast<uint32_t>(f.value));
      }
    }
  }
  return CODEC_RET_SUCCESS;
}

// The custom GOP size and picture list are not read back and stay zero. A caller that changes a
// record read with preset 0 and sets it again has to fill them in first.
int WaveEncoder::GetEncodeGopParam(GopParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  p.gop_preset = static_cast<GopPreset>(GetField(m_set_param, kSpGopPreset));
  if (IsCodec(CODEC_STD_H264)) {
    p.idr_period = static_cast<int32_t>(GetField(m_set_param, kSpAvcIdrPeriod));
    p.intra_period = static_cast<int32_t>(GetField(m_set_param, kSpAvcIntraPeriod));
    p.intra_param_flags = GetField(m_set_param, kSpAvcIntraFlags);
  } else {
    p.intra_period = static_cast<int32_t>(GetField(m_set_param, kSpHevcIntraPeriod));
    // This layout holds a single period, so it is reported for both members.
    p.idr_period = p.intra_period;
    p.decodingRefreshType = GetField(m_set_param, kSpHevcRefreshType);
    p.intra_param_flags = GetField(m_set_param, kSpHevcIntraFlags);
  }
  p.enable_long_term = GetField(m_set_param, kSpEnableLongTerm);
  return CODEC_RET_SUCCESS;
}

// For many members the limit is also what keeps PutField from cutting the value: 15 fills the four
// bits of the initial level, and 255 the eight bits of the update speed.
int WaveEncoder::CheckRateControlParamRange(RateControlParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  if (p.bitrate > kMaxBitrate) PARAM_RULE_FAILED("bitrate:%d out of range [0,1500000000]\n", p.bitrate);
  if (p.en_hvs_qp > 1) PARAM_RULE_FAILED("en_hvs_qp:%d out of range [0,1]\n", p.en_hvs_qp);
  if (p.hvs_max_delta_qp > 12) PARAM_RULE_FAILED("hvs_max_delta_qp:%d out of range [0,12]\n", p.hvs_max_delta_qp);
  // The lower bound differs between cores and comes from the traits; the upper bound of 4 is
  // common.
  if (p.hvs_qp_scale_div2 < m_traits.min_hvs_qp_scale_div2 || p.hvs_qp_scale_div2 > 4) {
    PARAM_RULE_FAILED("hvs_qp_scale_div2:%d out of range [%u,4]\n", p.hvs_qp_scale_div2,
                      m_traits.min_hvs_qp_scale_div2);
  }
  if (p.max_bitrate > kMaxBitrate) PARAM_RULE_FAILED("max_bitrate:%d out of range [0,1500000000]\n", p.max_bitrate);
  if (p.max_inter_pic_bit > kMaxBitrate) {
    PARAM_RULE_FAILED("max_inter_pic_bit:%d out of range [0,1500000000]\n", p.max_inter_pic_bit);
  }
  if (p.max_intra_pic_bit > kMaxBitrate) {
    PARAM_RULE_FAILED("max_intra_pic_bit:%d out of range [0,1500000000]\n", p.max_intra_pic_bit);
  }
  if (p.rate_control_mode > kRcModeCbr) {
    PARAM_RULE_FAILED("rate_control_mode:%d out of range [RATE_CONTROL_CQP_MODE,RATE_CONTROL_CBR_MODE]\n",
                      p.rate_control_mode);
  }
  if (p.pic_rc_max_dqp > kMaxQp) PARAM_RULE_FAILED("pic_rc_max_dqp:%d out of range [0,51]\n", p.pic_rc_max_dqp);
  if (p.clip_vbv_buffer_level > 1) {
    PARAM_RULE_FAILED("clip_vbv_buffer_level:%d out of range [0,1]\n", p.clip_vbv_buffer_level);
  }
  if (p.culevel_rate_control > 1) {
    PARAM_RULE_FAILED("culevel_rate_control:%d out of range [0,1]\n", p.culevel_rate_control);
  }
  if (p.rc_init_level > 15) PARAM_RULE_FAILED("rc_init_level:%d out of range [0,15]\n", p.rc_init_level);
  // The QP is judged by the six bits that PutField will store. -1 turns into 63 and passes only if
  // the core's traits allow it, while 52 to 62 fail on every core.
  uint32_t initial_qp = static_cast<uint32_t>(p.rc_initial_qp) & 0x3F;
  if (initial_qp > kMaxQp && !(m_traits.rc_initial_qp_minus1 && initial_qp == kRcInitialQpMinus1)) {
    if (m_traits.rc_initial_qp_minus1) {
      PARAM_RULE_FAILED("rc_initial_qp:%d out of range [-1,51]\n", initial_qp);
    } else {
      PARAM_RULE_FAILED("rc_initial_qp:%d out of range [0,51]\n", initial_qp);
    }
  }
  if (p.rc_update_speed > 255) PARAM_RULE_FAILED("rc_update_speed:%d out of range [0,255]\n", p.rc_update_speed);
  // The lower bound means that a record which was merely zeroed does not pass: the buffer size has
  // to be filled in.
  if (p.vbv_buffer_size < 10 || p.vbv_buffer_size > 100000) {
    PARAM_RULE_FAILED("vbv_buffer_size:%d out of range [10,100000]\n", p.vbv_buffer_size);
  }
  return result;
}

int WaveEncoder::SetEncodeRateControlParam(RateControlParamEx& p) {
  if (CheckRateControlParamRange(p) != 0) {
    return CODEC_RET_INVALID_PARAM;
  }
  std::lock_guard<std::mutex> lock(m_state_mutex);
  // Writes the members that need no conversion; the mode and the initial QP follow by hand because
  // they are not plain copies.
  PackFields(m_set_param, p, kRateControlFields);
  // The mode is split into two bits: modes 0 and 1 give enable 0 and CBR 0, mode 2 gives 1 and 0,
  // and mode 3 gives 1 and 1.
  PutField(m_set_param, kSpRcEnable, p.rate_control_mode >= static_cast<int32_t>(kRcModeOn) ? 1 : 0);
  PutField(m_set_param, kSpCbr, p.rate_control_mode == kRcModeCbr ? 1 : 0);
  PutField(m_set_param, kSpRcInitialQp, static_cast<uint32_t>(p.rc_initial_qp));
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::GetEncodeRateControlParam(RateControlParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  UnpackFields(m_set_param, p, kRateControlFields);
  // Modes 0 and 1 leave the same bits behind, so a caller that set 0 reads back 1.
  if (GetField(m_set_param, kSpRcEnable) == 0) {
    p.rate_control_mode = 1;
  } else {
    p.rate_control_mode = GetField(m_set_param, kSpCbr) ? kRcModeCbr : static_cast<int32_t>(kRcModeOn);
  }
  p.rc_initial_qp = GetSignedField(m_set_param, kSpRcInitialQp);
  return CODEC_RET_SUCCESS;
}

// The signed delta has to lie in [-16, 15], which is narrower than its six-bit field, able to hold
// -32 to 31.
int WaveEncoder::CheckBackGroundParam(BackgroundParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  if (p.background_delta_qp < -16 || p.background_delta_qp > 15) {
    PARAM_RULE_FAILED("background_delta_qp:%d out of range [-16,15]\n", p.background_delta_qp);
  }
  // The field for this threshold has 9 bits, so 255 is a limit of the check; the field for the
  // mean difference has 8 bits and is filled by it.
  if (p.background_threshold_max_diff > 255) {
    PARAM_RULE_FAILED("background_threshold_max_diff:%d out of range [0,255]\n", p.background_threshold_max_diff);
  }
  if (p.background_threshold_mean_diff > 255) {
    PARAM_RULE_FAILED("background_threshold_mean_diff:%d out of range [0,255]\n", p.background_threshold_mean_diff);
  }
  if (p.enable_background_detect > 1) {
    PARAM_RULE_FAILED("enable_background_detect:%d out of range [0,1]\n", p.enable_background_detect);
  }
  return result;
}

int WaveEncoder::SetEncodeBackGroundParam(BackgroundParamEx& p) {
  if (CheckBackGroundParam(p) != 0) {
    return CODEC_RET_INVALID_PARAM;
  }
  std::lock_guard<std::mutex> lock(m_state_mutex);
  PackFields(m_set_param, p, kBackgroundFields);
  // The cast gives the two's-complement pattern and the mask in PutField keeps the low six bits:
  // -16 becomes 0xFFFFFFF0 and is stored as 0x30. The upper sign bits do not spill into the rest
  // of the word.
  PutField(m_set_param, kSpBackgroundDeltaQp, static_cast<uint32_t>(p.background_delta_qp));
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::GetEncodeBackGroundParam(BackgroundParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  UnpackFields(m_set_param, p, kBackgroundFields);
  // Undoes the cut to six bits: 0x30 is 48, 48 ^ 32 is 16, and 16 - 32 gives -16 again.
  p.background_delta_qp = GetSignedField(m_set_param, kSpBackgroundDeltaQp);
  return CODEC_RET_SUCCESS;
}

// The chroma adjustments depend on the codec: AV1 uses the AC and DC deltas and needs both offsets
// at 0, while H.264 and H.265 use the offsets and need all five deltas at 0.
int WaveEncoder::CheckQuantizationParam(QuantizationParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  if (p.qp > kMaxQp) PARAM_RULE_FAILED("qp:%d out of range [0, 51]\n", p.qp);
  if (p.min_qp > kMaxQp) PARAM_RULE_FAILED("min_qp:%d out of range [0, 51]\n", p.min_qp);
  if (p.max_qp > kMaxQp) PARAM_RULE_FAILED("max_qp:%d out of range [0, 51]\n", p.max_qp);
  // This also rejects a minimum above the maximum, since no QP can satisfy both comparisons then.
  if (p.qp < p.min_qp || p.qp > p.max_qp) {
    PARAM_RULE_FAILED("min_qp:%d qp:%d max_qp:%d is invalid\n", p.min_qp, p.qp, p.max_qp);
  }
  // The order matters: the log calls below print the elements by position under the matching
  // names.
  int32_t deltas[] = {p.cb_ac_qp_delta, p.cb_dc_qp_delta, p.cr_ac_qp_delta, p.cr_dc_qp_delta, p.y_dc_qp_delta};
  if (IsCodec(CODEC_STD_AV1)) {
    if (p.cb_qp_offset != 0 || p.cr_qp_offset != 0) {
      PARAM_RULE_FAILED("cb_qp_offset:%d  cr_qp_offset:%d out of range [0, 0] for av1\n", p.cb_qp_offset,
                        p.cr_qp_offset);
    }
    bool bad = false;
    // Collects the verdict over all five deltas so that a single message shows them together. The
    // range fits the signed eight-bit fields.
    for (int32_t d : deltas) bad = bad || d < -64 || d > 63;
    if (bad) {
      PARAM_RULE_FAILED(
          "cb_ac_qp_delta:%d  cb_dc_qp_delta:%d cr_ac_qp_delta:%d  cr_dc_qp_delta:%d  y_dc_qp_delta:%d out of range "
          "[-64, 63] for av1\n",
          deltas[0], deltas[1], deltas[2], deltas[3], deltas[4]);
    }
  } else {
    if (p.cb_qp_offset < -12 || p.cb_qp_offset > 12 || p.cr_qp_offset < -12 || p.cr_qp_offset > 12) {
      PARAM_RULE_FAILED("cb_qp_offset:%d  cr_qp_offset:%d out of range [-12, 12] for hevc/avc\n", p.cb_qp_offset,
                        p.cr_qp_offset);
    }
    bool bad = false;
    for (int32_t d : deltas) bad = bad || d != 0;
    if (bad) {
      PARAM_RULE_FAILED(
          "cb_ac_qp_delta:%d  cb_dc_qp_delta:%d cr_ac_qp_delta:%d  cr_dc_qp_delta:%d  y_dc_qp_delta:%d out of range "
          "[0, 0] for hevc/avc\n",
          deltas[0], deltas[1], deltas[2], deltas[3], deltas[4]);
    }
  }
  if (p.scaling_list > 1) PARAM_RULE_FAILED("scaling_list:%d out of range [0, 1]\n", p.scaling_list);
  if (p.adaptive_round > 1) PARAM_RULE_FAILED("adaptive_round:%d out of range [0, 1]\n", p.adaptive_round);
  // The fields have 11 bits each, so the limit of 255 comes from this rule and not from the width.
  if (p.qround_intra > 255 || p.qround_inter > 255) {
    PARAM_RULE_FAILED("qround_intra:%d  qround_inter:%d out of range [0, 255]\n", p.qround_intra, p.qround_inter);
  }
  if (p.disable_coef_clear > 1) PARAM_RULE_FAILED("disable_coef_clear:%d out of range [0, 1]\n", p.disable_coef_clear);
  return result;
}

int WaveEncoder::SetEncodeQuantizationParam(QuantizationParamEx& p) {
  if (CheckQuantizationParam(p) != 0) {
    return CODEC_RET_INVALID_PARAM;
  }
  std::lock_guard<std::mutex> lock(m_state_mutex);
  // The QP sits at bit 0 of word 8 for H.264 but at bit 3 of word 7 for the others: QP 30 is
  // stored as 30 or as 30 << 3 = 240. The periods and flags in the same word, written by
  // SetEncodeGopParam, are kept, and the whole word is then copied to its twin.
  if (IsCodec(CODEC_STD_H264)) {
    PutField(m_set_param, kSpAvcQp, p.qp);
    m_set_param[kSpHevcQp.word] = m_set_param[kSpAvcQp.word];
  } else {
    PutField(m_set_param, kSpHevcQp, p.qp);
    m_set_param[kSpAvcQp.word] = m_set_param[kSpHevcQp.word];
  }
  PutField(m_set_param, kSpMinQp, p.min_qp);
  PutField(m_set_param, kSpMaxQp, p.max_qp);
  PutField(m_set_param, kSpMinQpI, p.min_qp);
  PutField(m_set_param, kSpMaxQpI, p.max_qp);
  PutField(m_set_param, kSpMinQpP, p.min_qp);
  PutField(m_set_param, kSpMaxQpP, p.max_qp);
  // Negative values are stored in two's complement, cut to the width of the field: -12 in five
  // bits is 20.
  PutField(m_set_param, kSpCbQpOffset, static_cast<uint32_t>(p.cb_qp_offset));
  PutField(m_set_param, kSpCrQpOffset, static_cast<uint32_t>(p.cr_qp_offset));
  PutField(m_set_param, kSpCrAcQpDelta, static_cast<uint32_t>(p.cr_ac_qp_delta));
  PutField(m_set_param, kSpCbAcQpDelta, static_cast<uint32_t>(p.cb_ac_qp_delta));
  PutField(m_set_param, kSpCrDcQpDelta, static_cast<uint32_t>(p.cr_dc_qp_delta));
  PutField(m_set_param, kSpCbDcQpDelta, static_cast<uint32_t>(p.cb_dc_qp_delta));
  PutField(m_set_param, kSpYDcQpDelta, static_cast<uint32_t>(p.y_dc_qp_delta));
  PutField(m_set_param, kSpQuantParam2Bits8, static_cast<uint32_t>(p.quant_param_2_bits8));
  PutField(m_set_param, kSpQuantParam2Bits14, static_cast<uint32_t>(p.quant_param_2_bits14));
  PutField(m_set_param, kSpScalingList, p.scaling_list);
  PutField(m_set_param, kSpQroundIntra, p.qround_intra);
  PutField(m_set_param, kSpQroundInter, p.qround_inter);
  // Custom rounding is on exactly while the offsets differ from the core's
  // own; going back to them turns it off again.
  bool custom = p.qround_inter != kDefaultQroundInter || p.qround_intra != kDefaultQroundIntra;
  // 171 for intra and 85 for inter give 0, while 171 and 84 give 1. A record with both offsets
  // left at 0 also switches custom rounding on.
  PutField(m_set_param, kSpCustomRounding, custom ? 1 : 0);
  PutField(m_set_param, kSpAdaptiveRound, p.adaptive_round);
  PutField(m_set_param, kSpDisableCoefClear, p.disable_coef_clear);
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::GetEncodeQuantizationParam(QuantizationParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  // The field must match the codec, because the other intra word is a raw copy in which the QP
  // does not sit at the position its own field names.
  p.qp = GetField(m_set_param, IsCodec(CODEC_STD_H264) ? kSpAvcQp : kSpHevcQp);
  p.min_qp = GetField(m_set_param, kSpMinQp);
  p.max_qp = GetField(m_set_param, kSpMaxQp);
  // Sign extension from five bits: a stored 20 becomes 20 ^ 16 = 4, and 4 - 16 = -12. The
  // eight-bit deltas below work the same way with 128, so 192 becomes -64.
  p.cb_qp_offset = GetSignedField(m_set_param, kSpCbQpOffset);
  p.cr_qp_offset = GetSignedField(m_set_param, kSpCrQpOffset);
  p.cr_ac_qp_delta = GetSignedField(m_set_param, kSpCrAcQpDelta);
  p.cb_ac_qp_delta = GetSignedField(m_set_param, kSpCbAcQpDelta);
  p.cr_dc_qp_delta = GetSignedField(m_set_param, kSpCrDcQpDelta);
  p.cb_dc_qp_delta = GetSignedField(m_set_param, kSpCbDcQpDelta);
  p.y_dc_qp_delta = GetSignedField(m_set_param, kSpYDcQpDelta);
  p.quant_param_2_bits8 = GetSignedField(m_set_param, kSpQuantParam2Bits8);
  p.quant_param_2_bits14 = GetSignedField(m_set_param, kSpQuantParam2Bits14);
  p.scaling_list = GetField(m_set_param, kSpScalingList);
  // The custom rounding bit has no member in the record; the setter derives it again from these
  // two offsets.
  p.qround_intra = GetField(m_set_param, kSpQroundIntra);
  p.qround_inter = GetField(m_set_param, kSpQroundInter);
  p.adaptive_round = GetField(m_set_param, kSpAdaptiveRound);
  p.disable_coef_clear = GetField(m_set_param, kSpDisableCoefClear);
  return CODEC_RET_SUCCESS;
}
