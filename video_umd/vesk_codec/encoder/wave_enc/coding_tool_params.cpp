// The coding-tool groups of the encoders (multi-slice and tiles, intra and
// inter tools, loop filters, custom encoding) and the per-picture group,
// which also uploads the caller's QP/mode map into an encoder buffer.
#include <cstring>
#include <mutex>

#include "debug_dump.h"
#include "image_fields.h"
#include "log.h"
#include "wave_encoder.h"

namespace {

// Converts the caller's parameter structs to and from bit fields in two word arrays: m_set_param
// for the coding-tool groups and m_pic_param for the picture group. A setter validates first, by
// rules that depend on the codec and on the core's traits, so a refused struct leaves both arrays
// untouched; it then packs the values under m_state_mutex. A getter clears the struct and unpacks
// the same fields under that lock. Some fields carry a different tool for each codec, so a setter
// and its getter must branch on the codec alike. The picture setter also fills a map buffer and
// records its device address.
constexpr uint32_t kMaxQp = 51;
constexpr uint32_t kSliceModeByBlocks = 1;
constexpr uint32_t kMaxSliceArg = 262143;
constexpr uint32_t kMinAvcSliceArg = 4;
constexpr uint32_t kAvcBlockSize = 16;
constexpr uint32_t kHevcBlockSize = 64;
// The initializer order is word, shift, width. Both sizes share word 2, with the picture width in
// the low half and the height in the high half: 1920x1080 is stored as 0x04380780.
constexpr ImageField kSpPicWidth = {2, 0, 16};
constexpr ImageField kSpPicHeight = {2, 16, 16};
constexpr uint32_t kMaxLambdaSsd = 16383;
constexpr uint32_t kMaxLambdaSad = 127;
constexpr uint32_t kPictureTypeIdr = 3;
constexpr uint32_t kColorCoefWidth = 10;

// The field of colour coefficient i in the core's picture image; false for a
// coefficient the core does not keep.
bool ColorCoefField(const WaveEncoderTraits& traits, uint32_t i, ImageField& field) {
  const ColorCoefSlot& slot = traits.color_coef_slots[i];
  // The sign must be tested before the cast below. With a base word of 20, a slot word of -1 would
  // wrap to word 19, which lies before the coefficient words. On false, field is left unset, so
  // callers must not use it.
  if (slot.word < 0) return false;
  field = {traits.color_coef_word + static_cast<uint32_t>(slot.word), slot.shift, kColorCoefWidth};
  return true;
}

// Setter and getter both work from this one table, so a member added here is packed and unpacked
// at the same position without touching either method.
const FieldBinding<MultiSliceParamEx> kMultiSliceFields[] = {
    {&MultiSliceParamEx::slice_mode, kSpSliceMode},
    {&MultiSliceParamEx::slice_arg, kSpSliceArg},
    {&MultiSliceParamEx::col_tile_num, kSpColTileNum},
    {&MultiSliceParamEx::row_tile_num, kSpRowTileNum},
};

const FieldBinding<IntraParamEx> kIntraFields[] = {
    {&IntraParamEx::constrained_intra_prediction, kSpConstrainedIntra},
    {&IntraParamEx::intra_refresh_mode, kSpIntraRefreshMode},
    {&IntraParamEx::intra_refresh_arg, kSpIntraRefreshArg},
    {&IntraParamEx::intra_trans_skip, kSpIntraTransSkip},
    {&IntraParamEx::strong_intra_smoothing, kSpStrongIntraSmoothing},
};

}  // namespace

// Must be called without m_state_mutex held: the block-count rule below takes that mutex itself,
// and a std::mutex cannot be locked twice by one thread. The result changes only through
// PARAM_RULE_FAILED, and the setter turns any non-zero value into CODEC_RET_INVALID_PARAM.
int WaveEncoder::CheckMultiSliceParam(MultiSliceParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  // AV1 divides the picture by tiles and the other codecs by slices, so the two halves of the
  // struct exclude each other. The AV1 tile counts start at 1, which means a zero-filled struct is
  // refused here although it passes for H.264 and HEVC.
  if (IsCodec(CODEC_STD_AV1)) {
    if (p.slice_mode != 0 || p.slice_arg != 0) {
      PARAM_RULE_FAILED("slice_mode:%d  slice_arg:%d out of range [0, 0] for av1\n", p.slice_mode, p.slice_arg);
    }
    if (p.col_tile_num < 1 || p.col_tile_num > 2) {
      PARAM_RULE_FAILED("col_tile_num:%d   out of range [1, 2] for av1\n", p.col_tile_num);
    }
    if (p.row_tile_num < 1 || p.row_tile_num > 16) {
      PARAM_RULE_FAILED("row_tile_num:%d  out of range [1, 16] for av1\n", p.row_tile_num);
    }
    return result;
  }
  if (p.slice_mode > 2) PARAM_RULE_FAILED("slice_mode:%d out of range [0, 2]\n", p.slice_mode);
  // slice_arg is examined only in this mode; in modes 0 and 2 its value is stored as given.
  if (p.slice_mode == kSliceModeByBlocks) {
    if (p.slice_arg < 1 || p.slice_arg > kMaxSliceArg) {
      PARAM_RULE_FAILED("slice_arg:%d out of range [1, 262143]\n", p.slice_arg);
    }
    // Tightens the general minimum for H.264: a slice_arg of 3 passes the range test above but is
    // refused here, while HEVC accepts it.
    if (IsCodec(CODEC_STD_H264) && p.slice_arg < kMinAvcSliceArg) {
      PARAM_RULE_FAILED("slice_arg:%d out of range [4, 262143] for avc in slice_mode:1\n", p.slice_arg);
    }
    // On cores with this trait a slice may not hold more blocks than the picture has. The limit
    // comes from the size already stored in m_set_param, so the picture size has to be set before
    // this group. With a stored size of 0x0 the count is 0 and every slice_arg fails.
    if (m_traits.slice_arg_within_blocks) {
      uint32_t size = IsCodec(CODEC_STD_H264) ? kAvcBlockSize : kHevcBlockSize;
      uint32_t width = 0;
      uint32_t height = 0;
      {
        // The lock covers only the two reads, so that width and height belong to the same update.
        // It is released before the arithmetic and the logging.
        std::lock_guard<std::mutex> lock(m_state_mutex);
        width = GetField(m_set_param, kSpPicWidth);
        height = GetField(m_set_param, kSpPicHeight);
      }
      // Partial blocks at the right and bottom edges count as whole ones. For 1920x1080, H.264
      // gives 120 * 68 = 8160 blocks of 16x16, and HEVC gives 30 * 17 = 510 blocks of 64x64.
      uint32_t blocks = ((width + size - 1) / size) * ((height + size - 1) / size);
      if (p.slice_arg > blocks) PARAM_RULE_FAILED("slice_arg:%d mb: %u\n", p.slice_arg, blocks);
    }
  }
  if (p.col_tile_num != 0 || p.row_tile_num != 0) {
    PARAM_RULE_FAILED("col_tile_num:%d  row_tile_num:%d out of range [0, 0] for hevc/avc\n", p.col_tile_num,
                      p.row_tile_num);
  }
  return result;
}

int WaveEncoder::SetEncodeMultiSliceParam(MultiSliceParamEx& p) {
  // The check has to finish before the lock is taken, because it may lock m_state_mutex itself.
  if (CheckMultiSliceParam(p) != 0) return CODEC_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(m_state_mutex);
  PackFields(m_set_param, p, kMultiSliceFields);
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::GetEncodeMultiSliceParam(MultiSliceParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  UnpackFields(m_set_param, p, kMultiSliceFields);
  return CODEC_RET_SUCCESS;
}

// Reads nothing but the struct and the codec, so it needs no lock. Tools that a codec lacks must
// be 0 rather than being ignored, which tells the caller about a setting that could have no
// effect.
int WaveEncoder::CheckEncodeIntraParam(IntraParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  if (IsCodec(CODEC_STD_AV1)) {
    if (p.constrained_intra_prediction != 0) {
      PARAM_RULE_FAILED("constrained_intra_prediction:%d  out of range [0, 0] for AV1\n",
                        p.constrained_intra_prediction);
    }
  } else if (p.constrained_intra_prediction > 1) {
    PARAM_RULE_FAILED("constrained_intra_prediction:%d out of range [0, 1]\n", p.constrained_intra_prediction);
  }
  if (IsCodec(CODEC_STD_H265)) {
    if (p.strong_intra_smoothing > 1) {
      PARAM_RULE_FAILED("strong_intra_smoothing:%d out of range [0, 1] for hevc\n", p.strong_intra_smoothing);
    }
  } else if (p.strong_intra_smoothing != 0) {
    PARAM_RULE_FAILED("strong_intra_smoothing:%d out of range [0, 0] for avc/av1\n", p.strong_intra_smoothing);
  }
  if (p.intra_refresh_mode > 3) PARAM_RULE_FAILED("intra_refresh_mode:%d out of range [0, 3]\n", p.intra_refresh_mode);
  // This range applies whatever intra_refresh_mode is. Even with mode 0 the argument must be at
  // least 1, so a zero-filled IntraParamEx is refused.
  if (p.intra_refresh_arg < 1 || p.intra_refresh_arg > 511) {
    PARAM_RULE_FAILED("intra_refresh_arg:%d out of range [1, 511]\n", p.intra_refresh_arg);
  }
  // Only H.264 is barred from transform skip; the else branch accepts 0 or 1 for AV1 as well as
  // for HEVC.
  if (IsCodec(CODEC_STD_H264)) {
    if (p.intra_trans_skip != 0) {
      PARAM_RULE_FAILED("intra_trans_skip:%d out of range [0, 0] for avc\n", p.intra_trans_skip);
    }
  } else if (p.intra_trans_skip > 1) {
    PARAM_RULE_FAILED("intra_trans_skip:%d out of range [0, 1] for hevc\n", p.intra_trans_skip);
  }
  return result;
}

int WaveEncoder::SetEncodeIntraParam(IntraParamEx& p) {
  if (CheckEncodeIntraParam(p) != 0) return CODEC_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(m_state_mutex);
  PackFields(m_set_param, p, kIntraFields);
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::GetEncodeIntraParam(IntraParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  UnpackFields(m_set_param, p, kIntraFields);
  return CODEC_RET_SUCCESS;
}

// Each tool here belongs to some codecs only: CABAC and transform8x8 are free for H.264 and must
// be 0 elsewhere, and enable_temporal_mvp is free for HEVC alone. me_center has one range for all
// codecs.
int WaveEncoder::CheckInterExtraParam(InterExtraParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  if (p.me_center > 1) PARAM_RULE_FAILED("me_center:%d out of range [0, 1]\n", p.me_center);
  if (IsCodec(CODEC_STD_H264)) {
    if (p.CABAC > 1 || p.transform8x8 > 1) {
      PARAM_RULE_FAILED("transform8x8:%d CABAC:%d out of range [0, 1] for avc\n", p.transform8x8, p.CABAC);
    }
  } else if (p.CABAC != 0 || p.transform8x8 != 0) {
    PARAM_RULE_FAILED("transform8x8:%d CABAC:%d out of range [0, 0] for hevc/av1\n", p.transform8x8, p.CABAC);
  }
  if (IsCodec(CODEC_STD_H265)) {
    if (p.enable_temporal_mvp > 1) {
      PARAM_RULE_FAILED("enable_temporal_mvp:%d out of range [0, 1] for hevc\n", p.enable_temporal_mvp);
    }
  } else if (p.enable_temporal_mvp != 0) {
    PARAM_RULE_FAILED("enable_temporal_mvp:%d out of range [0, 0] for av1/avc\n", p.enable_temporal_mvp);
  }
  return result;
}

int WaveEncoder::SetEncodeInterExtraParam(InterExtraParamEx& p) {
  if (CheckInterExtraParam(p) != 0) return CODEC_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(m_state_mutex);
  PutField(m_set_param, kSpTransform8x8, p.transform8x8);
  PutField(m_set_param, kSpCabac, p.CABAC);
  PutField(m_set_param, kSpMeCenter, p.me_center);
  // This field holds the CDEF switch on AV1, written by SetFilterParam. Writing it for every codec
  // would let this call turn CDEF off again, since enable_temporal_mvp is forced to 0 on AV1.
  if (IsCodec(CODEC_STD_H265)) PutField(m_set_param, kSpTemporalMvpOrCdef, p.enable_temporal_mvp);
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::GetEncodeInterExtraParam(InterExtraParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  p.transform8x8 = GetField(m_set_param, kSpTransform8x8);
  p.CABAC = GetField(m_set_param, kSpCabac);
  p.me_center = GetField(m_set_param, kSpMeCenter);
  // Without the codec test an AV1 encoder with CDEF on would report temporal motion vector
  // prediction as enabled. For the other codecs the member keeps the 0 from the memset.
  if (IsCodec(CODEC_STD_H265)) p.enable_temporal_mvp = GetField(m_set_param, kSpTemporalMvpOrCdef);
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::CheckFilterParam(FilterParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  bool av1 = IsCodec(CODEC_STD_AV1);
  // Copied into signed 32-bit values so that the comparisons with -6 and the log output work on
  // the signed offsets.
  int32_t beta = p.beta_offset_div2;
  int32_t tc = p.tc_offset_div2;
  if (av1) {
    if (beta != 0) PARAM_RULE_FAILED("beta_offset_div2:%d out of range [0, 0] for av1\n", beta);
    if (p.loop_fliter_across_slice_boundaries_flag != 0) {
      PARAM_RULE_FAILED("loop_fliter_across_slice_boundaries_flag:%d out of range [0, 0] for av1\n",
                        p.loop_fliter_across_slice_boundaries_flag);
    }
  } else {
    if (beta < -6 || beta > 6 || tc < -6 || tc > 6) {
      PARAM_RULE_FAILED("beta_offset_div2:%d tc_offset_div2:%d out of range [-6, 6] for avc/hevc\n", beta, tc);
    }
    if (p.loop_fliter_across_slice_boundaries_flag > 1) {
      PARAM_RULE_FAILED("loop_fliter_across_slice_boundaries_flag:%d out of range [0, 1] for avc/hevc\n",
                        p.loop_fliter_across_slice_boundaries_flag);
    }
  }
  // CDEF, Wiener and sharpness exist for AV1 alone and must be 0 for the other codecs.
  // SetFilterParam relies on this, because it has no separate field to put them in for H.264 or
  // HEVC.
  if (av1) {
    if (p.enable_cdef > 1 || p.enable_wiener > 1 || p.fliter_sharpness > 7) {
      PARAM_RULE_FAILED("enable_cdef:%d  enable_wiener:%d out of range [0, 1] fliter_sharpness:%d range[0,7] for av1\n",
                        p.enable_cdef, p.enable_wiener, p.fliter_sharpness);
    }
  } else if (p.enable_cdef != 0 || p.enable_wiener != 0 || p.fliter_sharpness != 0) {
    PARAM_RULE_FAILED("enable_cdef:%d enable_wienerout:%d fliter_sharpness:%d of range [0, 0] for hevc/avc\n",
                      p.enable_cdef, p.enable_wiener, p.fliter_sharpness);
  }
  if (p.enable_debloking_fliter > 1) {
    PARAM_RULE_FAILED("enable_debloking_fliter:%d out of range [0, 1] for av1\n", p.enable_debloking_fliter);
  }
  // SAO shares its field with the AV1 Wiener switch, so a non-zero enable_sao is accepted for HEVC
  // only.
  if (IsCodec(CODEC_STD_H265)) {
    if (p.enable_sao > 1) PARAM_RULE_FAILED("enable_sao:%d out of range [0, 1] for HEVC\n", p.enable_sao);
  } else if (p.enable_sao != 0) {
    PARAM_RULE_FAILED("enable_sao:%d out of range [0, 0] for AV1/avc\n", p.enable_sao);
  }
  return result;
}

int WaveEncoder::SetFilterParam(FilterParamEx& p) {
  if (CheckFilterParam(p) != 0) return CODEC_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(m_state_mutex);
  // Three fields change meaning with the codec: temporal MVP or CDEF, SAO or Wiener, and beta
  // offset or sharpness. The HEVC temporal MVP value belongs to SetEncodeInterExtraParam and is
  // not touched in the else branch.
  if (IsCodec(CODEC_STD_AV1)) {
    PutField(m_set_param, kSpTemporalMvpOrCdef, p.enable_cdef);
    PutField(m_set_param, kSpSaoOrWiener, p.enable_wiener);
    PutField(m_set_param, kSpBetaOrSharpness, p.fliter_sharpness);
  } else {
    // A negative offset goes in as its two's complement bits, so -6 becomes 0xFFFFFFFA before
    // packing. GetFilterParam has to read it back with GetSignedField to recover the sign.
    PutField(m_set_param, kSpBetaOrSharpness, static_cast<uint32_t>(p.beta_offset_div2));
    if (IsCodec(CODEC_STD_H265)) PutField(m_set_param, kSpSaoOrWiener, p.enable_sao);
  }
  // The stored bit is inverted: it switches deblocking off. An enable value of 1 is stored as 0
  // and a value of 0 as 1, so a zeroed image means that deblocking is on.
  PutField(m_set_param, kSpDeblockingOff, p.enable_debloking_fliter != 1 ? 1 : 0);
  PutField(m_set_param, kSpLoopFilterAcross, p.loop_fliter_across_slice_boundaries_flag);
  PutField(m_set_param, kSpTcOffset, static_cast<uint32_t>(p.tc_offset_div2));
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::GetFilterParam(FilterParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  if (IsCodec(CODEC_STD_AV1)) {
    p.enable_cdef = GetField(m_set_param, kSpTemporalMvpOrCdef);
    p.enable_wiener = GetField(m_set_param, kSpSaoOrWiener);
    p.fliter_sharpness = GetField(m_set_param, kSpBetaOrSharpness);
  } else {
    // The same bits are read as signed here and as unsigned for the AV1 sharpness above, which is
    // why the codec must be known before the field is read.
    p.beta_offset_div2 = static_cast<int8_t>(GetSignedField(m_set_param, kSpBetaOrSharpness));
    if (IsCodec(CODEC_STD_H265)) p.enable_sao = GetField(m_set_param, kSpSaoOrWiener);
  }
  // Undoes the inversion made in SetFilterParam: a stored 1 gives 0 and a stored 0 gives 1.
  p.enable_debloking_fliter = 1 - GetField(m_set_param, kSpDeblockingOff);
  p.loop_fliter_across_slice_boundaries_flag = GetField(m_set_param, kSpLoopFilterAcross);
  p.tc_offset_div2 = static_cast<int8_t>(GetSignedField(m_set_param, kSpTcOffset));
  return CODEC_RET_SUCCESS;
}

// Validates in place and stops at the first bad value. All returns for bad input come before the
// lock and the first write, so a refused call changes no switch and no lambda word.
int WaveEncoder::SetCustomEncodingParam(CustomEncodingParamEx& p) {
  if (p.enable_qp_map > 1 || p.enable_mode_map > 1 || p.enable_custom_lambda > 1) {
    LOGIC_LOG(VPU_LOG_ERROR, "enable_qp_map enable_mode_map  enable_custom_lambda out of range[0,1]\n");
    return CODEC_RET_INVALID_PARAM;
  }
  // On cores with this trait the tables are checked even when enable_custom_lambda is 0, so a
  // caller that leaves the feature off must still pass entries within range.
  if (m_traits.custom_lambda_range_checked) {
    for (uint32_t i = 0; i < kCustomLambdaEntries; i++) {
      if (p.customLambdaSSD[i] > kMaxLambdaSsd) {
        LOGIC_LOG(VPU_LOG_ERROR, "customLambdaSSD[%d]: %d\n", i, p.customLambdaSSD[i]);
        return CODEC_RET_INVALID_PARAM;
      }
      if (p.customLambdaSAD[i] > kMaxLambdaSad) {
        LOGIC_LOG(VPU_LOG_ERROR, "customLambdaSAD[%d]: %d\n", i, p.customLambdaSAD[i]);
        return CODEC_RET_INVALID_PARAM;
      }
    }
  }
  std::lock_guard<std::mutex> lock(m_state_mutex);
  PutField(m_set_param, kSpEnableQpMap, p.enable_qp_map);
  PutField(m_set_param, kSpEnableModeMap, p.enable_mode_map);
  PutField(m_set_param, kSpEnableCustomLambda, p.enable_custom_lambda);
  // With the switch off, the lambda words keep what an earlier call stored; only the enable field
  // tells whether they count.
  if (p.enable_custom_lambda == 1) {
    for (uint32_t i = 0; i < kCustomLambdaEntries; i++) {
      uint32_t word = kSpCustomLambdaWord + i;
      // Each entry fills one whole word, with SAD in the low bits and SSD above it. The word is
      // assigned directly and nothing is masked, so an SAD value reaching into the SSD bits would
      // alter SSD. The SAD limit of 127 needs 7 bits and the SSD limit of 16383 needs 14.
      m_set_param[word] = p.customLambdaSAD[i] | (p.customLambdaSSD[i] << kLambdaSsd.shift);
    }
  }
  return CODEC_RET_SUCCESS;
}

// Reports the three switches only. The lambda members come back cleared, so the struct cannot be
// passed on to the setter as a full copy of the current state.
int WaveEncoder::GetCustomEncodingParam(CustomEncodingParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  p.enable_qp_map = GetField(m_set_param, kSpEnableQpMap);
  p.enable_mode_map = GetField(m_set_param, kSpEnableModeMap);
  p.enable_custom_lambda = GetField(m_set_param, kSpEnableCustomLambda);
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::CheckEncodePictureParam(EncodePictureParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  if (p.force_picture_type_enable > 1) {
    PARAM_RULE_FAILED("force_picture_type_enable:%d out of range [0, 1] \n", p.force_picture_type_enable);
  }
  if (p.force_picture_qp_enable > 1) {
    PARAM_RULE_FAILED("force_picture_qp_enable:%d out of range [0, 1] \n", p.force_picture_qp_enable);
  }
  if (p.skip_picture > 1) PARAM_RULE_FAILED("skip_picture:%d out of range [0, 1] \n", p.skip_picture);
  // The three forced QPs are checked even when force_picture_qp_enable is 0, so unused ones must
  // also lie within 0 to 51.
  if (p.force_picture_qp_I > kMaxQp) {
    PARAM_RULE_FAILED("force_picture_qp_I:%d out of range [0, 51] \n", p.force_picture_qp_I);
  }
  if (p.force_picture_qp_P > kMaxQp) {
    PARAM_RULE_FAILED("force_picture_qp_P:%d out of range [0, 51] \n", p.force_picture_qp_P);
  }
  if (p.force_picture_qp_B > kMaxQp) {
    PARAM_RULE_FAILED("force_picture_qp_B:%d out of range [0, 51] \n", p.force_picture_qp_B);
  }
  // The accepted codes are 0, 1 and 3. The values are not contiguous, so a plain upper bound would
  // let 2 through.
  if (p.picture_type != 0 && p.picture_type != 1 && p.picture_type != kPictureTypeIdr) {
    PARAM_RULE_FAILED("picture_type:%d out of range I, P , IDR \n", p.picture_type);
  }
  if (IsCodec(CODEC_STD_H264)) {
    if (p.intraNxN != 0) PARAM_RULE_FAILED("intraNxN:%d out of range [0, 0]  for avc \n", p.intraNxN);
  } else if (m_traits.intra_nxn_1) {
    if (p.intraNxN < -1 || p.intraNxN > 3) {
      PARAM_RULE_FAILED("intraNxN:%d out of range [-1, 3] for hevc/av1\n", p.intraNxN);
    }
  } else if (p.intraNxN < -1 || p.intraNxN > 3 || p.intraNxN == 1) {
    PARAM_RULE_FAILED("intraNxN:%d out of range [0, 3] for hevc/av1\n", p.intraNxN);
  }
  // The map is read from the caller's memory when a map is enabled.
  if ((p.custom_map_enable_0 != 0 || p.custom_map_enable_1 != 0) && p.custom_map == nullptr) {
    PARAM_RULE_FAILED("custom_map is nullptr with custom_map_enable_0:%u custom_map_enable_1:%u\n",
                      p.custom_map_enable_0, p.custom_map_enable_1);
  }
  return result;
}

// Stores the picture fields first and handles the map last. If the map step fails, the call
// returns an error but the other new values stay in m_pic_param; only the map is withdrawn.
int WaveEncoder::SetEncodePictureParam(EncodePictureParamEx& p) {
  if (CheckEncodePictureParam(p) != 0) return CODEC_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(m_state_mutex);
  const EncPicParamWords& words = m_traits.pic_words_of;
  // The position of these fields depends on the core. Skip, forced QP, forced type and intraNxN
  // all lie in the one word named by intra_nxn_word, while the flags and the map fields have words
  // of their own in pic_words_of.
  uint32_t force_word = m_traits.intra_nxn_word;
  PutField(m_pic_param, kPicSkip.At(force_word), p.skip_picture);
  PutField(m_pic_param, kPicForceQpEnable.At(force_word), p.force_picture_qp_enable);
  PutField(m_pic_param, kPicForceQpI.At(force_word), p.force_picture_qp_I);
  PutField(m_pic_param, kPicForceQpP.At(force_word), p.force_picture_qp_P);
  PutField(m_pic_param, kPicForceQpB.At(force_word), p.force_picture_qp_B);
  PutField(m_pic_param, kPicForceTypeEnable.At(force_word), p.force_picture_type_enable);
  PutField(m_pic_param, kPicType.At(force_word), p.picture_type);
  PutField(m_pic_param, kPicIntraNxN.At(force_word), static_cast<uint32_t>(p.intraNxN));
  PutField(m_pic_param, kPicFlag0.At(words.flags), p.picture_flag_0);
  PutField(m_pic_param, kPicFlag1.At(words.flags), p.picture_flag_1);
  PutField(m_pic_param, kPicMapEnable0.At(words.map_enable), p.custom_map_enable_0);
  PutField(m_pic_param, kPicMapEnable1.At(words.map_enable), p.custom_map_enable_1);
  for (uint32_t i = 0; i < kColorCoefCount; i++) {
    ImageField field;
    // A coefficient without a slot on this core is dropped without an error, and
    // GetEncodePictureParam then reports it as 0.
    if (ColorCoefField(m_traits, i, field)) PutField(m_pic_param, field, p.color_coef[i]);
  }
  // Both enable fields are already stored as 0 at this point. The address of an earlier map may
  // remain in the image, but no enable field refers to it.
  if (p.custom_map_enable_0 == 0 && p.custom_map_enable_1 == 0) {
    return CODEC_RET_SUCCESS;
  }
  // A map that did not reach the buffer must not stay enabled with the
  // address of an earlier map: the picture would be coded with stale data.
  auto drop_map = [&]() {
    PutField(m_pic_param, kPicMapEnable0.At(words.map_enable), 0);
    PutField(m_pic_param, kPicMapEnable1.At(words.map_enable), 0);
    PutField(m_pic_param, kPicMapAddress.At(words.map_address), 0);
  };
  unsigned index = 0;
  // The buffer is fetched and filled with m_state_mutex still held, so neither this call nor the
  // copy below may lock that mutex. Holding it keeps other users of the lock from seeing the maps
  // enabled before the address is in place.
  std::shared_ptr<BufferResource> buffer = GetValidBuffer(index, MEM_ATTR_ENC_CUSTOM_MAP);
  if (!buffer) {
    LOGIC_LOG(VPU_LOG_ERROR, "null roi buffer.\n");
    drop_map();
    return CODEC_RET_FAILURE;
  }
  // The two map errors differ for the caller: no buffer gives CODEC_RET_FAILURE, while a copy that
  // does not succeed, for instance because of custom_map_size, gives CODEC_RET_INVALID_PARAM.
  if (!CopyResourceFromVirt(buffer, 0, p.custom_map, p.custom_map_size)) {
    LOGIC_LOG(VPU_LOG_ERROR, "custom_map CopyResourceFromVirt size:%d", p.custom_map_size);
    drop_map();
    return CODEC_RET_INVALID_PARAM;
  }
  // Written only after the copy succeeded, so the address in the image always belongs to a buffer
  // that was filled. The field takes a 32-bit value.
  PutField(m_pic_param, kPicMapAddress.At(words.map_address),
           static_cast<uint32_t>(buffer->GetBufferResourceDevAddr()));
  // Dumps the caller's bytes, not the buffer's contents. The file name is built from the instance
  // index and the frame counter, so two calls at the same counter value produce the same name.
  if (m_debug_dump) {
    DebugDumpWrite(DebugDumpPath("%s/qpmap_%d_%ld.bin", m_debug_dump_folder.c_str(), CoreInstanceIndex(),
                                 static_cast<long>(m_frame_counter)),
                   p.custom_map, p.custom_map_size);
  }
  return CODEC_RET_SUCCESS;
}

// Reads the words chosen by the same traits as the setter. The map's enable fields are reported,
// but custom_map and custom_map_size come back cleared, because the image holds only a device
// address. After a failed map upload both enables read 0.
int WaveEncoder::GetEncodePictureParam(EncodePictureParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  const EncPicParamWords& words = m_traits.pic_words_of;
  uint32_t force_word = m_traits.intra_nxn_word;
  p.skip_picture = GetField(m_pic_param, kPicSkip.At(force_word));
  p.force_picture_qp_enable = GetField(m_pic_param, kPicForceQpEnable.At(force_word));
  p.force_picture_qp_I = GetField(m_pic_param, kPicForceQpI.At(force_word));
  p.force_picture_qp_P = GetField(m_pic_param, kPicForceQpP.At(force_word));
  p.force_picture_qp_B = GetField(m_pic_param, kPicForceQpB.At(force_word));
  p.force_picture_type_enable = GetField(m_pic_param, kPicForceTypeEnable.At(force_word));
  p.picture_type = GetField(m_pic_param, kPicType.At(force_word));
  p.intraNxN = static_cast<int32_t>(GetField(m_pic_param, kPicIntraNxN.At(force_word)));
  p.picture_flag_0 = GetField(m_pic_param, kPicFlag0.At(words.flags));
  p.picture_flag_1 = GetField(m_pic_param, kPicFlag1.At(words.flags));
  p.custom_map_enable_0 = GetField(m_pic_param, kPicMapEnable0.At(words.map_enable));
  p.custom_map_enable_1 = GetField(m_pic_param, kPicMapEnable1.At(words.map_enable));
  for (uint32_t i = 0; i < kColorCoefCount; i++) {
    ImageField field;
    // Coefficients without a slot are skipped and keep the 0 from the memset. The cast loses
    // nothing, since a coefficient field is 10 bits wide.
    if (ColorCoefField(m_traits, i, field)) p.color_coef[i] = static_cast<uint16_t>(GetField(m_pic_param, field));
  }
  return CODEC_RET_SUCCESS;
}
