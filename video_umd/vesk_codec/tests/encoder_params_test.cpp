// The encoders' parameter groups by index: tables of (core, codec, index,
// record) -> the words the setter leaves in the images, or the refusal with
// its message and images left bit for bit as they were; then the getters,
// the read-only indexes, and the header and map uploads.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cbs/cbs_h265.h"
#include "cbs_streams.h"
#include "encoder_test_support.h"
#include "log_capture.h"

namespace {

// Room for the largest record of any index.
union AnyParam {
  // The members share storage, so bytes written for one group are still there when another is
  // used. Tests that reuse a union clear it between groups.
  GopParamEx gop;
  RateControlParamEx rate_control;
  BackgroundParamEx background;
  QuantizationParamEx quantization;
  MultiSliceParamEx multi_slice;
  IntraParamEx intra;
  InterExtraParamEx inter_extra;
  FilterParamEx filter;
  TimingParamEx timing;
  NualParamEx nual;
  SeiParamEx sei;
  VuiParamEx vui;
  HrdParamEx hrd;
  CustomEncodingParamEx custom;
  EncodePictureParamEx picture;
};

// Expected bits of one image word after a setter.
struct WordBits {
  bool picture;  // picture image, else SET_PARAM
  uint32_t word;
  // The comparison is (actual & mask) == value, so value must have no bits outside mask. Bits
  // outside it are not checked; ~0u checks the whole word.
  uint32_t mask;
  uint32_t value;
};

struct SetCase {
  const char* name;
  uint32_t product;
  uint32_t codec;
  EncodeParamIndexType index;
  // A std::function and not a plain function pointer, because the custom GOP cases pass lambdas
  // that capture their entries.
  std::function<void(AnyParam&)> fill;
  int result;
  std::vector<const char*> messages;  // every one must be logged
  std::vector<WordBits> words;        // checked after a success
};

constexpr uint32_t W627 = VPU_PRODUCT_WAVE627;
constexpr uint32_t W677 = VPU_PRODUCT_WAVE677;
constexpr uint32_t AVC = CODEC_STD_H264;
constexpr uint32_t HEVC = CODEC_STD_H265;
constexpr uint32_t AV1 = CODEC_STD_AV1;

// A quantisation record that every codec accepts.
void ValidQuant(AnyParam& a) {
  // The setter wants min_qp <= qp <= max_qp, here 8, 30 and 51. The rounding offsets 171 and 85
  // are the pair that leaves custom rounding off, so cases built on this record do not touch that
  // bit by accident.
  QuantizationParamEx& q = a.quantization;
  q.qp = 30;
  q.min_qp = 8;
  q.max_qp = 51;
  q.qround_intra = 171;
  q.qround_inter = 85;
}

// Base for the rate control cases: mode 3 is the one that sets bit 13 of word 17 there, and the
// initial QP and scale lie inside the stricter ranges that WAVE677 checks.
void ValidRateControl(AnyParam& a) {
  RateControlParamEx& r = a.rate_control;
  r.rate_control_mode = 3;
  r.bitrate = 5000000;
  r.vbv_buffer_size = 3000;
  r.hvs_qp_scale_div2 = 2;
  r.rc_initial_qp = 30;
}

std::string Dump(const char* title, const uint32_t* words, size_t count) {
  std::string text = std::string(title) + ":";
  char item[32];
  for (size_t i = 0; i < count; i++) {
    // Every eighth word starts a new indented line, beginning with word 0, which puts the first
    // row under the title.
    snprintf(item, sizeof(item), "%s[%zu]=%08x", i % 8 ? " " : "\n  ", i, words[i]);
    text += item;
  }
  return text + "\n";
}

class EncoderParamTest : public EncoderNodeTest {
 protected:
  void RunCases(const std::vector<SetCase>& cases) {
    for (const SetCase& c : cases) {
      // A new encoder for every case, so the words start from the defaults of that core and codec
      // and the order of the table does not matter.
      Open(c.product, c.codec);
      auto param = std::make_unique<AnyParam>();
      // Fields that a case does not fill must read 0, since several cases depend on it: the intra
      // case with an empty filler is refused for the refresh argument 0.
      memset(param.get(), 0, sizeof(*param));
      c.fill(*param);
      EncSetParamImage set_before = encoder->SetParamImage();
      EncPicImage pic_before = encoder->PicParamImage();
      LogCapture::Get().Clear();
      EXPECT_EQ(encoder->SetEncodeParam(c.index, param.get()), c.result) << c.name;
      for (const char* message : c.messages) EXPECT_TRUE(LogCapture::Get().Saw(message)) << c.name << ": " << message;
      EncSetParamImage set_after = encoder->SetParamImage();
      EncPicImage pic_after = encoder->PicParamImage();
      // Both images are compared whole, so a setter that writes some words before it finds a bad
      // field fails here, even when it returns the right code and message.
      if (c.result != 0) {
        EXPECT_EQ(set_after, set_before) << c.name << ": a refused record changed the SET_PARAM image";
        EXPECT_EQ(pic_after, pic_before) << c.name << ": a refused record changed the picture image";
      }
      // The refusal cases list no words, so this loop does work only for accepted records.
      for (const WordBits& w : c.words) {
        uint32_t actual = w.picture ? pic_after[w.word] : set_after[w.word];
        EXPECT_EQ(actual & w.mask, w.value)
            << c.name << ": " << (w.picture ? "picture" : "SET_PARAM") << " word " << w.word << "\n"
            << Dump("SET_PARAM", set_after.data(), set_after.size()) << Dump("picture", pic_after.data(), 41);
      }
    }
  }
};

TEST_F(EncoderParamTest, GopGroup) {
  auto custom = [](int size, std::vector<std::pair<int, int>> poc_and_tid) {
    // Captures by value, because the lambda returned here runs later in RunCases, after the
    // arguments of custom are gone. Preset 0 is what makes the setter use the custom entries.
    return [=](AnyParam& a) {
      a.gop.gop_preset = 0;
      a.gop.customGopSize = size;
      // The stated size and the number of entries are independent, which lets a case claim 9
      // pictures but fill two. That one must log both the bad size and the bad entry, so checking
      // goes on after the size is refused.
      for (size_t i = 0; i < poc_and_tid.size(); i++) {
        // Entry i lands in word 36 + i: the type from bit 0, the POC offset from bit 2, picBits7
        // from bit 7 and the temporal id from bit 26. In the custom GOP of 3, entry 2 has offset 3
        // and layer 2, so word 38 is 1 | 3 << 2 | 0x3F << 7 | 2 << 26, and word 39 stays 0.
        a.gop.picParam[i].pocOffset = poc_and_tid[i].first;
        // For H.264 a temporal layer is accepted only when the offsets are in order: offsets 2, 1
        // with layer 1 on the second entry are refused, while 1, 2 with the same layers pass.
        a.gop.picParam[i].temporalId = poc_and_tid[i].second;
        a.gop.picParam[i].picType = 1;
        a.gop.picParam[i].picBits7 = 0x3F;
      }
    };
  };
  RunCases({
      {"avc intra period 2047 fits its 11 bits",
       W627,
       AVC,
       ENCODE_PARAM_GOP,
       [](AnyParam& a) {
         // H.264 packs three fields above the QP: the intra period in bits 6 to 16, the IDR period
         // in bits 17 to 27 and the flags from bit 28. Words 7 and 8 must both carry them. 2047 is
         // the largest value that 11 bits hold.
         a.gop.gop_preset = 2;
         a.gop.intra_period = 2047;
         a.gop.idr_period = 600;
         a.gop.intra_param_flags = 2;
       },
       0,
       {},
       {{false, 8, 0x3FFFFFC0, (2047u << 6) | (600u << 17) | (2u << 28)},
        {false, 7, 0x3FFFFFC0, (2047u << 6) | (600u << 17) | (2u << 28)}}},
      // Stored in 11 bits, 3000 would reach the core as 952.
      {"avc intra period 3000",
       W627,
       AVC,
       ENCODE_PARAM_GOP,
       [](AnyParam& a) {
         a.gop.gop_preset = 2;
         a.gop.intra_period = 3000;
       },
       3,
       {"intra_period:3000 out of range [0,2047] for avc"},
       {}},
      {"avc idr period 2048",
       W677,
       AVC,
       ENCODE_PARAM_GOP,
       [](AnyParam& a) {
         // 2048 is 1 << 11, the first value that no longer fits; its low 11 bits are all zero, so
         // it would be stored as 0.
         a.gop.gop_preset = 2;
         a.gop.idr_period = 2048;
       },
       3,
       {"idr_period:2048 out of range [0,2047] for avc"},
       {}},
      {"intra period 70000",
       W627,
       HEVC,
       ENCODE_PARAM_GOP,
       [](AnyParam& a) {
         // The limit for H.265 is that of a 16-bit field, 65535, so 3000 is fine in the next case
         // although H.264 refuses it.
         a.gop.gop_preset = 2;
         a.gop.intra_period = 70000;
       },
       3,
       {"intra_period:70000 out of range [0,65535] for avc/av1"},
       {}},
      {"hevc intra period 3000 and refresh type 2",
       W677,
       HEVC,
       ENCODE_PARAM_GOP,
       [](AnyParam& a) {
         // The intra period takes the upper half of words 7 and 8 and the refresh type the low
         // three bits. The IDR period 9999 is above the H.264 limit but is accepted for H.265.
         // Preset 5 also leaves 4 in the low bits of word 35, the field that holds customGopSize
         // for a custom GOP.
         a.gop.gop_preset = 5;
         a.gop.intra_period = 3000;
         a.gop.idr_period = 9999;
         a.gop.decodingRefreshType = 2;
         a.gop.enable_long_term = 1;
       },
       0,
       {},
       {{false, 7, 0xFFFF0007, (3000u << 16) | 2u},
        {false, 8, 0xFFFF0007, (3000u << 16) | 2u},
        {false, 35, 0x1F, 4},
        {false, 6, 0xFF, 5},
        {false, 4, 1u << 21, 1u << 21}}},
      {"intra period 1 needs preset 1",
       W627,
       HEVC,
       ENCODE_PARAM_GOP,
       [](AnyParam& a) {
         a.gop.gop_preset = 2;
         a.gop.intra_period = 1;
       },
       3,
       {"intraPeriod: 1, gopPreset: 2"},
       {}},
      {"custom gop of 3",
       W627,
       HEVC,
       ENCODE_PARAM_GOP,
       custom(3, {{1, 0}, {2, 1}, {3, 2}}),
       0,
       {},
       {{false, 35, 0x1F, 3},
        {false, 36, ~0u, 1u | (1u << 2) | (0x3Fu << 7)},
        {false, 38, ~0u, 1u | (3u << 2) | (0x3Fu << 7) | (2u << 26)},
        {false, 39, ~0u, 0}}},
      {"custom gop of 0", W627, HEVC, ENCODE_PARAM_GOP, custom(0, {{9, 9}}), 3, {"customGopSize: 0"}, {}},
      {"custom gop of 9 still checks its entries",
       W627,
       HEVC,
       ENCODE_PARAM_GOP,
       custom(9, {{1, 0}, {1, 7}}),
       3,
       {"customGopSize: 9", "picParam[1].temporalId: 7"},
       {}},
      {"avc unordered custom gop with a temporal layer",
       W627,
       AVC,
       ENCODE_PARAM_GOP,
       custom(2, {{2, 0}, {1, 1}}),
       3,
       {"codec_type: 0, picParam[1].temporalId: 1"},
       {}},
      {"avc ordered custom gop with a temporal layer",
       W627,
       AVC,
       ENCODE_PARAM_GOP,
       custom(2, {{1, 0}, {2, 1}}),
       0,
       {},
       {{false, 35, 0x1F, 2}}},
      {"av1 refresh type",
       W677,
       AV1,
       ENCODE_PARAM_GOP,
       [](AnyParam& a) {
         a.gop.gop_preset = 1;
         a.gop.decodingRefreshType = 1;
         a.gop.enable_long_term = 2;
         // This replaces the preset 1 set above, so the record breaks three rules at once. All
         // three messages are expected, which means the check must not stop at the first.
         a.gop.gop_preset = 18;
       },
       3,
       {"decodingRefreshType:1 out of range [0,0] for avc/av1", "enable_long_term:2 out of range [0,1]",
        "gop_preset:18 out of range"},
       {}},
  });
}

TEST_F(EncoderParamTest, RateControlBackgroundAndQuantisationGroups) {
  RunCases({
      {"cbr rate control",
       W627,
       HEVC,
       ENCODE_PARAM_RATE_CONTROL,
       ValidRateControl,
       0,
       {},
       {{false, 16, ~0u, 5000000},
        {false, 20, ~0u, 3000},
        {false, 17, (1u << 13) | 1u | (0x3Fu << 14), (1u << 13) | 1u | (30u << 14)}}},
      {"wave627 initial qp -1 and scale 0",
       W627,
       HEVC,
       ENCODE_PARAM_RATE_CONTROL,
       [](AnyParam& a) {
         // WAVE627 accepts an initial QP of -1: in its six bits it becomes 63. Mode 2 leaves bit
         // 13 of word 17 clear, where mode 3 in the case before sets it.
         ValidRateControl(a);
         a.rate_control.rc_initial_qp = -1;
         a.rate_control.hvs_qp_scale_div2 = 0;
         a.rate_control.rate_control_mode = 2;
       },
       0,
       {},
       {{false, 17, (1u << 13) | 1u | (0x3Fu << 14), 1u | (63u << 14)}, {false, 18, 0xF, 0}}},
      {"wave677 initial qp -1 and scale 0",
       W677,
       HEVC,
       ENCODE_PARAM_RATE_CONTROL,
       [](AnyParam& a) {
         // Much the same record is refused on WAVE677. Its message gives the QP as 63, not -1,
         // because the check looks at the six-bit value.
         ValidRateControl(a);
         a.rate_control.rc_initial_qp = -1;
         a.rate_control.hvs_qp_scale_div2 = 0;
       },
       3,
       {"hvs_qp_scale_div2:0 out of range [1,4]", "rc_initial_qp:63 out of range [0,51]"},
       {}},
      {"rate control limits",
       W627,
       AVC,
       ENCODE_PARAM_RATE_CONTROL,
       [](AnyParam& a) {
         // Three limits are broken together, and each must be logged.
         ValidRateControl(a);
         a.rate_control.vbv_buffer_size = 9;
         a.rate_control.rate_control_mode = 4;
         a.rate_control.bitrate = 1500000001;
       },
       3,
       {"bitrate:1500000001 out of range", "rate_control_mode:4 out of range", "vbv_buffer_size:9 out of range"},
       {}},
      {"background delta -16",
       W677,
       AVC,
       ENCODE_PARAM_BACKGROUND,
       [](AnyParam& a) {
         // The delta is signed in six bits from bit 24, so -16 is stored as 64 - 16 = 48. The two
         // thresholds start at bits 1 and 10, above the enable bit.
         a.background.enable_background_detect = 1;
         a.background.background_threshold_max_diff = 255;
         a.background.background_threshold_mean_diff = 7;
         a.background.background_delta_qp = -16;
       },
       0,
       {},
       {{false, 28, 0x3F03FFFF, 1u | (255u << 1) | (7u << 10) | (48u << 24)}}},
      {"background delta 16",
       W627,
       AVC,
       ENCODE_PARAM_BACKGROUND,
       [](AnyParam& a) { a.background.background_delta_qp = 16; },
       3,
       {"background_delta_qp:16 out of range [-16,15]"},
       {}},
      {"hevc quantisation",
       W627,
       HEVC,
       ENCODE_PARAM_QUANTIZATION,
       [](AnyParam& a) {
         // For H.265 the QP starts at bit 3 of words 7 and 8; for H.264, in the next case, it
         // starts at bit 0. The chroma offsets are signed in five bits: 12 is stored as it is from
         // bit 14, and -12 as 32 - 12 = 20 from bit 19. The QP limits go once into word 14 and
         // twice into word 21.
         ValidQuant(a);
         a.quantization.cb_qp_offset = 12;
         a.quantization.cr_qp_offset = -12;
         a.quantization.scaling_list = 1;
       },
       0,
       {},
       {{false, 7, 0x3F << 3, 30u << 3},
        {false, 8, 0x3F << 3, 30u << 3},
        {false, 14, 0xFFF, 8u | (51u << 6)},
        {false, 21, 0xFFFFFF, 8u | (51u << 6) | (8u << 12) | (51u << 18)},
        {false, 5, 0x3FFu << 14, (12u << 14) | ((32u - 12u) << 19)},
        {false, 4, 1u << 31, 1u << 31}}},
      {"avc qp goes to the avc intra word",
       W677,
       AVC,
       ENCODE_PARAM_QUANTIZATION,
       ValidQuant,
       0,
       {},
       {{false, 8, 0x3F, 30}, {false, 7, 0x3F, 30}}},
      {"qp below min",
       W627,
       HEVC,
       ENCODE_PARAM_QUANTIZATION,
       [](AnyParam& a) {
         ValidQuant(a);
         a.quantization.min_qp = 32;
       },
       3,
       {"min_qp:32 qp:30 max_qp:51 is invalid"},
       {}},
      {"hevc offset 13",
       W627,
       HEVC,
       ENCODE_PARAM_QUANTIZATION,
       [](AnyParam& a) {
         ValidQuant(a);
         a.quantization.cb_qp_offset = 13;
       },
       3,
       {"cb_qp_offset:13  cr_qp_offset:0 out of range [-12, 12]"},
       {}},
      {"av1 deltas -64 and 63",
       W677,
       AV1,
       ENCODE_PARAM_QUANTIZATION,
       [](AnyParam& a) {
         // The two ends of the accepted range. Each delta is stored as a signed byte, so -64 reads
         // 0xC0 and 63 reads 0x3F.
         ValidQuant(a);
         a.quantization.y_dc_qp_delta = -64;
         a.quantization.cr_ac_qp_delta = 63;
       },
       0,
       {},
       {{false, 34, 0xFF, 0xC0}, {false, 33, 0xFF, 63}}},
      {"av1 delta -65 and an offset",
       W677,
       AV1,
       ENCODE_PARAM_QUANTIZATION,
       [](AnyParam& a) {
         // -65 is one below the range. The chroma offset of 1 is refused too, since AV1 takes only
         // 0 there and uses the separate deltas; both messages must appear.
         ValidQuant(a);
         a.quantization.cb_ac_qp_delta = -65;
         a.quantization.cr_qp_offset = 1;
       },
       3,
       {"cb_qp_offset:0  cr_qp_offset:1 out of range [0, 0] for av1", "cb_ac_qp_delta:-65"},
       {}},
  });
}

TEST_F(EncoderParamTest, CustomRoundingFollowsTheRoundingOffsets) {
  Open(W627, HEVC);
  AnyParam a{};
  ValidQuant(a);
  a.quantization.qround_intra = 100;
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_QUANTIZATION, &a), 0);
  EXPECT_EQ(encoder->SetParamImage()[11] & (1u << 17), 1u << 17);
  // The intra offset starts at bit 2 and the inter offset at bit 13. The default word 0x000AA2AC
  // is the usual pair in the same layout: 171 << 2 is 0x2AC and 85 << 13 is 0xAA000.
  EXPECT_EQ(encoder->SetParamImage()[32] & 0xFFFFFC, (100u << 2) | (85u << 13));
  // Back to the core's own offsets: custom rounding is off again.
  a.quantization.qround_intra = 171;
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_QUANTIZATION, &a), 0);
  EXPECT_EQ(encoder->SetParamImage()[11] & (1u << 17), 0u);
}

TEST_F(EncoderParamTest, CodingToolAndPictureGroups) {
  RunCases({
      {"av1 tiles 2 x 16",
       W677,
       AV1,
       ENCODE_PARAM_MULTI_SLICE,
       [](AnyParam& a) {
         // Both counts are accepted, but the low byte of word 44 reads just 2: the column count
         // fills the low four bits, and 16 is 0x10, whose own low four bits are zero.
         a.multi_slice.col_tile_num = 2;
         a.multi_slice.row_tile_num = 16;
       },
       0,
       {},
       {{false, 44, 0xFF, 2}}},
      {"avc slice arg 3",
       W627,
       AVC,
       ENCODE_PARAM_MULTI_SLICE,
       [](AnyParam& a) {
         // Slice mode 1 needs an argument of at least 4 for H.264. The next case shows that mode 2
         // accepts 0 and leaves only the mode itself in word 12.
         a.multi_slice.slice_mode = 1;
         a.multi_slice.slice_arg = 3;
       },
       3,
       {"slice_arg:3 out of range [4, 262143] for avc in slice_mode:1"},
       {}},
      {"slice mode 2 arg 0",
       W627,
       HEVC,
       ENCODE_PARAM_MULTI_SLICE,
       [](AnyParam& a) { a.multi_slice.slice_mode = 2; },
       0,
       {},
       {{false, 12, ~0u, 2}}},
      {"intra refresh arg 0",
       W627,
       HEVC,
       ENCODE_PARAM_INTRA,
       [](AnyParam&) {},
       3,
       {"intra_refresh_arg:0 out of range [1, 511]"},
       {}},
      {"hevc intra tools",
       W677,
       HEVC,
       ENCODE_PARAM_INTRA,
       [](AnyParam& a) {
         // 511 is the top of the accepted range and goes above the refresh mode, from bit 16. The
         // three tools show up as bits 25 and 27 of word 4 and bit 1 of word 5; bit 26 is in the
         // mask to prove that it stays clear.
         a.intra.intra_refresh_arg = 511;
         a.intra.intra_refresh_mode = 3;
         a.intra.strong_intra_smoothing = 1;
         a.intra.intra_trans_skip = 1;
         a.intra.constrained_intra_prediction = 1;
       },
       0,
       {},
       {{false, 13, ~0u, 3u | (511u << 16)}, {false, 4, 0xEu << 24, (1u << 25) | (1u << 27)}, {false, 5, 2u, 2u}}},
      {"avc inter tools",
       W627,
       AVC,
       ENCODE_PARAM_INTER_EXTRA,
       [](AnyParam& a) {
         // The H.264 default of word 5 has bits 29 and 30 both set. Only bit 30 may remain after
         // this record, so the setter has to clear a tool that is 0 and not just add the ones that
         // are on.
         a.inter_extra.CABAC = 1;
         a.inter_extra.me_center = 1;
       },
       0,
       {},
       {{false, 5, 3u << 29, 1u << 30}, {false, 11, 1u << 21, 1u << 21}}},
      {"hevc deblocking off and offsets",
       W627,
       HEVC,
       ENCODE_PARAM_FILTER,
       [](AnyParam& a) {
         // Bit 5 has the opposite sense of the field: it is set when deblocking is off. The
         // offsets are signed in four bits, so beta 6 is stored as 6 from bit 6 and tc -6 as 16 -
         // 6 = 10 from bit 10.
         a.filter.enable_debloking_fliter = 0;
         a.filter.beta_offset_div2 = 6;
         a.filter.tc_offset_div2 = -6;
         a.filter.enable_sao = 1;
       },
       0,
       {},
       {{false, 5, 0x3FE0, (1u << 5) | (6u << 6) | (10u << 10)}, {false, 4, 1u << 24, 1u << 24}}},
      {"hevc beta 7",
       W627,
       HEVC,
       ENCODE_PARAM_FILTER,
       [](AnyParam& a) { a.filter.beta_offset_div2 = 7; },
       3,
       {"beta_offset_div2:7 tc_offset_div2:0 out of range [-6, 6]"},
       {}},
      {"avc sao",
       W627,
       AVC,
       ENCODE_PARAM_FILTER,
       [](AnyParam& a) { a.filter.enable_sao = 1; },
       3,
       {"enable_sao:1 out of range [0, 0] for AV1/avc"},
       {}},
      {"av1 wiener and unchecked tc",
       W677,
       AV1,
       ENCODE_PARAM_FILTER,
       [](AnyParam& a) {
         // For AV1 the Wiener filter uses bit 24 of word 4, the bit that SAO takes for H.265. With
         // deblocking on, bit 5 of word 5 must be clear, leaving only tc 5 from bit 10.
         a.filter.enable_wiener = 1;
         a.filter.enable_debloking_fliter = 1;
         a.filter.tc_offset_div2 = 5;
       },
       0,
       {},
       {{false, 4, 1u << 24, 1u << 24}, {false, 5, 0x3C20, 5u << 10}}},
      {"wave677 lambda SAD 128",
       W677,
       HEVC,
       ENCODE_PARAM_CUSTOM_ENCODING,
       [](AnyParam& a) {
         a.custom.enable_qp_map = 1;
         // 128 needs eight bits, while the SAD value has seven below the SSD value. WAVE677 checks
         // the table even though this record does not switch custom lambdas on.
         a.custom.customLambdaSAD[5] = 128;
       },
       3,
       {"customLambdaSAD[5]: 128"},
       {}},
      {"wave627 lambda unchecked",
       W627,
       HEVC,
       ENCODE_PARAM_CUSTOM_ENCODING,
       [](AnyParam& a) {
         // Word 45 packs the first pair, SAD 5 in the low bits and SSD 300 from bit 7. Of the
         // three enable bits in the mask only bit 22 may be set, as the record turns on nothing
         // else.
         a.custom.enable_custom_lambda = 1;
         a.custom.customLambdaSAD[0] = 5;
         a.custom.customLambdaSSD[0] = 300;
       },
       0,
       {},
       {{false, 11, (1u << 19) | (1u << 20) | (1u << 22), 1u << 22}, {false, 45, ~0u, 5u | (300u << 7)}}},
      {"picture type 3 and forced qps",
       W627,
       HEVC,
       ENCODE_PARAM_PICTURE,
       [](AnyParam& a) {
         // The type goes to bit 21, the force bit to 20 and the I QP to bit 2. intraNxN -1 ends up
         // as 3 in the two bits from 28, which is also how the getter returns it. Zero
         // coefficients are written as well, so word 26 keeps nothing of its default beside 0x3FF
         // << 16.
         a.picture.picture_type = 3;
         a.picture.force_picture_type_enable = 1;
         a.picture.force_picture_qp_I = 20;
         a.picture.intraNxN = -1;
         a.picture.picture_flag_1 = 1;
         a.picture.color_coef[0] = 0x3FF;
         a.picture.color_coef[9] = 5;
       },
       0,
       {},
       {{true, 17, 0x30FFFFFF, (3u << 21) | (1u << 20) | (20u << 2) | (3u << 28)},
        {true, 18, 3, 2},
        {true, 26, ~0u, 0x3FFu << 16},
        {true, 29, 0x3FF, 5}}},
      {"wave677 colour coefficients",
       W677,
       AV1,
       ENCODE_PARAM_PICTURE,
       [](AnyParam& a) {
         // WAVE677 puts three coefficients in a word, from bits 20, 10 and 0, starting at word 25.
         // Index 3 is therefore the top of word 26, index 5 its bottom, and index 11 the bottom of
         // word 28. WAVE627 uses another layout, where index 0 starts at bit 16.
         a.picture.color_coef[3] = 1;
         a.picture.color_coef[5] = 2;
         a.picture.color_coef[11] = 3;
       },
       0,
       {},
       {{true, 26, ~0u, (1u << 20) | 2u}, {true, 28, ~0u, 3u}}},
      {"picture type 2",
       W627,
       HEVC,
       ENCODE_PARAM_PICTURE,
       [](AnyParam& a) { a.picture.picture_type = 2; },
       3,
       {"picture_type:2 out of range I, P , IDR"},
       {}},
      {"wave677 intraNxN 1",
       W677,
       HEVC,
       ENCODE_PARAM_PICTURE,
       [](AnyParam& a) { a.picture.intraNxN = 1; },
       3,
       {"intraNxN:1 out of range [0, 3] for hevc/av1"},
       {}},
      // The map would be read from a null pointer.
      {"map enabled without a map",
       W627,
       HEVC,
       ENCODE_PARAM_PICTURE,
       [](AnyParam& a) { a.picture.custom_map_enable_0 = 1; },
       3,
       {"custom_map is nullptr"},
       {}},
  });
}

TEST_F(EncoderParamTest, Wave677SliceArgIsBoundByThePictureBlocks) {
  // The limit is the number of coding blocks in a 1920 x 1080 picture, with partial blocks
  // counted. H.265 blocks of 64 give 30 x 17 = 510, and H.264 blocks of 16 give 120 x 68 = 8160.
  // Each codec is tried at its limit and one above.
  struct Case {
    uint32_t codec;
    uint32_t slice_arg;
    const char* message;
  } cases[] = {
      {HEVC, 510, nullptr},
      {HEVC, 511, "slice_arg:511 mb: 510"},
      {AVC, 8160, nullptr},
      {AVC, 8161, "slice_arg:8161 mb: 8160"},
  };
  for (const Case& c : cases) {
    Open(W677, c.codec);
    void* image = nullptr;
    ASSERT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_SET_PARAM_IMAGE, &image), 0);
    // The pointer leads to the encoder's own image, so this sets the picture size without the
    // basic group: width in the low half, height in the high half. The slice check then reads the
    // size from there.
    static_cast<uint32_t*>(image)[2] = 1920u | (1080u << 16);
    MultiSliceParamEx p{1, c.slice_arg, 0, 0};
    LogCapture::Get().Clear();
    EXPECT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_MULTI_SLICE, &p), c.message ? 3 : 0) << c.slice_arg;
    if (c.message) {
      EXPECT_TRUE(LogCapture::Get().Saw(c.message)) << c.message;
    }
  }
}

TEST_F(EncoderParamTest, HeaderGroups) {
  // Not every unsupported setting is refused: a suffix SEI on H.264 returns success and leaves
  // words 21 and 22 at 0, while a VUI on AV1 returns 3.
  RunCases({
      {"timing 65535",
       W627,
       HEVC,
       ENCODE_PARAM_TIMING_INFO,
       [](AnyParam& a) {
         // The largest tick count accepted; the next case, one higher, is refused.
         a.timing.num_units_in_tick = 65535;
         a.timing.time_scale = 1;
       },
       0,
       {},
       {{false, 23, ~0u, 65535}, {false, 24, ~0u, 1}}},
      {"timing 65536",
       W677,
       AVC,
       ENCODE_PARAM_TIMING_INFO,
       [](AnyParam& a) { a.timing.num_units_in_tick = 65536; },
       3,
       {"num_uints_in_tick:65536 out of range [0, 65535] for HEVC"},
       {}},
      {"nal units",
       W677,
       HEVC,
       ENCODE_PARAM_NUAL,
       [](AnyParam& a) {
         // The two settings go to different images: the AUD bit is bit 0 of SET_PARAM word 29, the
         // EOB bit is bit 7 of picture word 15. Bit 6 is in the mask to show that the EOS setting
         // stays off.
         a.nual.enable_aud = 1;
         a.nual.enable_eob = 1;
       },
       0,
       {},
       {{false, 29, 1, 1}, {true, 15, 0xC0, 0x80}}},
      {"nal units all 2",
       W627,
       HEVC,
       ENCODE_PARAM_NUAL,
       [](AnyParam& a) {
         a.nual = NualParamEx{2, 2, 2};
       },
       3,
       {"enable_aud:2 out of range", "enable_eos:2 out of range", "enable_eob:2 out of range"},
       {}},
      {"avc suffix sei is ignored",
       W627,
       AVC,
       ENCODE_PARAM_SEI,
       [](AnyParam& a) { a.sei.enable_suffix_sei = 1; },
       0,
       {},
       {{true, 21, ~0u, 0}, {true, 22, ~0u, 0}}},
      {"prefix sei of size 0",
       W627,
       HEVC,
       ENCODE_PARAM_SEI,
       [](AnyParam& a) { a.sei.enable_prefix_sei = 1; },
       3,
       {"prefix sei setting failed prefix_size:0"},
       {}},
      {"sei enable 2",
       W627,
       HEVC,
       ENCODE_PARAM_SEI,
       [](AnyParam& a) { a.sei.enable_prefix_sei = 2; },
       3,
       {"enable_suffix_sei  enable_prefix_sei out of range[0,1]"},
       {}},
      {"av1 vui",
       W677,
       AV1,
       ENCODE_PARAM_VUI,
       [](AnyParam& a) { a.vui.enable_rbsp_vui = 1; },
       3,
       {"codec_type:16 unsupported vui"},
       {}},
      {"vui enable 2",
       W677,
       HEVC,
       ENCODE_PARAM_VUI,
       [](AnyParam& a) { a.vui.enable_rbsp_vui = 2; },
       3,
       {"enable_rbsp_vui out of range[0,1]"},
       {}},
      {"hrd with eight sub-layers",
       W627,
       HEVC,
       ENCODE_PARAM_HRD,
       [](AnyParam& a) {
         a.hrd.enable_rbsp_hrd = 1;
         // The field counts from zero, so 7 means eight sub-layers, one more than allowed. Both
         // the reason from the packing step and the setter's own message must be logged.
         a.hrd.h265_hrd.max_num_sub_layers_minus1 = 7;
       },
       3,
       {"max_num_sub_layers_minus1:7 out of range [0,6]", "h265_hrd_param BuildPackedHrdBitStream failed"},
       {}},
  });
}

TEST_F(EncoderParamTest, IndexesWithoutAGroup) {
  for (uint32_t product : {W627, W677}) {
    Open(product, HEVC);
    uint32_t info[2] = {0, 0};
    EXPECT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_PRODUCT_INFO, info), 0);
    EXPECT_EQ(info[0], product);
    EXPECT_EQ(info[1], 7u);
    // For the image and result indexes the getter writes a pointer, not a copy, so it is given the
    // address of a pointer.
    void* image = nullptr;
    EXPECT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_SET_PARAM_IMAGE, &image), 0);
    EXPECT_EQ(static_cast<uint32_t*>(image)[6], encoder->SetParamImage()[6]);
    EXPECT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_PIC_IMAGE, &image), 0);
    EXPECT_EQ(static_cast<uint32_t*>(image)[encoder->Traits().color_coef_word], encoder->Traits().color_coef[0]);
    EXPECT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_SEQUENCE_RESULT, &image), 0);
    EXPECT_NE(image, nullptr);
    uint32_t untouched = 0xA5A5A5A5;
    // The index NONE succeeds without writing anything, which the marker value proves.
    EXPECT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_NONE, &untouched), 0);
    EXPECT_EQ(untouched, 0xA5A5A5A5u);

    // Unknown indexes, and setting the read-only ones, are refused.
    EncSetParamImage before = encoder->SetParamImage();
    LogCapture::Get().Clear();
    EXPECT_EQ(encoder->GetEncodeParam(static_cast<EncodeParamIndexType>(21), &untouched), 3);
    EXPECT_TRUE(LogCapture::Get().Saw("unsupport encoding param index :21"));
    // The range starts at the read-only indexes, which the getter above accepts, and ends with 21,
    // which neither direction knows. The setter must treat them alike and leave the image as it
    // was.
    for (uint32_t index = ENCODE_PARAM_SET_PARAM_IMAGE; index <= 21; index++) {
      LogCapture::Get().Clear();
      EXPECT_EQ(encoder->SetEncodeParam(static_cast<EncodeParamIndexType>(index), &untouched), 3) << index;
      EXPECT_TRUE(LogCapture::Get().Saw("unsupport encoding param index :" + std::to_string(index)));
    }
    EXPECT_EQ(encoder->SetParamImage(), before);
  }
}

TEST_F(EncoderParamTest, GettersReadBackWhatTheSettersWrote) {
  Open(W627, AVC);
  AnyParam a{};
  a.gop.gop_preset = 2;
  a.gop.intra_period = 2000;
  a.gop.idr_period = 30;
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_GOP, &a), 0);
  AnyParam back{};
  encoder->GetEncodeParam(ENCODE_PARAM_GOP, &back);
  EXPECT_EQ(back.gop.intra_period, 2000);
  EXPECT_EQ(back.gop.idr_period, 30);
  EXPECT_EQ(back.gop.gop_preset, 2);

  memset(&a, 0, sizeof(a));
  ValidRateControl(a);
  // Off and mode 1 are the same to the getter, so this value does not survive a round trip.
  a.rate_control.rate_control_mode = 0;
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_RATE_CONTROL, &a), 0);
  encoder->GetEncodeParam(ENCODE_PARAM_RATE_CONTROL, &back);
  EXPECT_EQ(back.rate_control.rate_control_mode, 1);  // rate control off reads as mode 1
  EXPECT_EQ(back.rate_control.rc_initial_qp, 30);

  memset(&a, 0, sizeof(a));
  // Negative values must be sign-extended on the way back. This one is stored as 48 in six bits;
  // the chroma offset -3 below is 29 in five bits and the beta offset -6 is 10 in four.
  a.background = BackgroundParamEx{1, 3, 4, -16};
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_BACKGROUND, &a), 0);
  encoder->GetEncodeParam(ENCODE_PARAM_BACKGROUND, &back);
  EXPECT_EQ(back.background.background_delta_qp, -16);

  memset(&a, 0, sizeof(a));
  ValidQuant(a);
  a.quantization.cb_qp_offset = -3;
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_QUANTIZATION, &a), 0);
  encoder->GetEncodeParam(ENCODE_PARAM_QUANTIZATION, &back);
  EXPECT_EQ(back.quantization.qp, 30u);
  EXPECT_EQ(back.quantization.cb_qp_offset, -3);
  EXPECT_EQ(back.quantization.qround_intra, 171u);

  memset(&a, 0, sizeof(a));
  a.filter.enable_debloking_fliter = 0;
  a.filter.beta_offset_div2 = -6;
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_FILTER, &a), 0);
  encoder->GetEncodeParam(ENCODE_PARAM_FILTER, &back);
  EXPECT_EQ(back.filter.enable_debloking_fliter, 0u);
  EXPECT_EQ(back.filter.beta_offset_div2, -6);

  Open(W627, HEVC);
  memset(&a, 0, sizeof(a));
  a.picture.intraNxN = -1;
  a.picture.custom_map_enable_1 = 1;
  a.picture.color_coef[4] = 9;
  a.picture.color_coef[5] = 9;  // not kept by this core
  uint8_t map[16] = {};
  a.picture.custom_map = map;
  a.picture.custom_map_size = sizeof(map);
  // The result is 1 and not the 3 of a refused record, and the picture fields were already
  // written: the reads below find intraNxN and coefficient 4 in place. This failure does not
  // restore the image as a refusal does.
  EXPECT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_PICTURE, &a), 1);  // no map buffer yet
  encoder->GetEncodeParam(ENCODE_PARAM_PICTURE, &back);
  EXPECT_EQ(back.picture.intraNxN, 3);
  EXPECT_EQ(back.picture.color_coef[4], 9);
  EXPECT_EQ(back.picture.color_coef[5], 0);
  EXPECT_EQ(back.picture.custom_map_enable_1, 0u);  // the failed upload left no map enabled
}

class EncoderUploadTest : public EncoderParamTest {
 protected:
  // One source-buffer set with its companion buffers.
  void MakeSet(std::initializer_list<MemAttribute> companions) {
    ASSERT_TRUE(encoder->CreateNewBufferResource(4096, CODEC_MEM_EXPORTED, MEM_ATTR_ENC_SOURCE));
    for (MemAttribute attribute : companions) {
      // The companions are 64 bytes, and the tests below depend on it: a 64-byte map just fits, a
      // 128-byte one does not.
      ASSERT_TRUE(encoder->CreateNewBufferResource(64, CODEC_MEM_INTERNAL, attribute));
    }
  }
};

TEST_F(EncoderUploadTest, CustomMapUploadsAndAFailedOneStaysOff) {
  Open(W677, HEVC);
  MakeSet({MEM_ATTR_ENC_CUSTOM_MAP});
  // The word indexes are taken from the core's traits because the picture layout differs between
  // the cores.
  uint32_t map_word = encoder->Traits().pic_words_of.map_enable;
  uint32_t address_word = encoder->Traits().pic_words_of.map_address;
  AnyParam a{};
  uint8_t map[64] = {1, 2, 3};
  a.picture.custom_map = map;
  a.picture.custom_map_size = sizeof(map);
  a.picture.custom_map_enable_0 = 2;  // lowest bit 0: enable bit clear, the map still goes up
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_PICTURE, &a), 0);
  EXPECT_EQ(encoder->PicParamImage()[map_word] & 3, 0u);
  uint32_t address = encoder->PicParamImage()[address_word];
  EXPECT_NE(address, 0u);

  a.picture.custom_map_enable_0 = 1;
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_PICTURE, &a), 0);
  EXPECT_EQ(encoder->PicParamImage()[map_word] & 3, 1u);

  // A map larger than the buffer does not reach it: no stale map stays on.
  uint8_t big[128] = {};
  a.picture.custom_map = big;
  a.picture.custom_map_size = sizeof(big);
  LogCapture::Get().Clear();
  EXPECT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_PICTURE, &a), 3);
  EXPECT_TRUE(LogCapture::Get().Saw("custom_map CopyResourceFromVirt size:128"));
  // The earlier call had left the map enabled with a valid address. Both must be cleared, or the
  // next picture would be coded with the old map.
  EXPECT_EQ(encoder->PicParamImage()[map_word] & 3, 0u);
  EXPECT_EQ(encoder->PicParamImage()[address_word], 0u);
}

TEST_F(EncoderUploadTest, SeiPayloadsGoToTheNextPicture) {
  Open(W627, HEVC);
  MakeSet({MEM_ATTR_ENC_SEI, MEM_ATTR_ENC_SEI_SUFFIX});
  const EncPicParamWords& words = encoder->Traits().pic_words_of;
  uint8_t prefix[10] = {5};
  uint8_t suffix[20] = {6};
  AnyParam a{};
  a.sei = SeiParamEx{1, sizeof(prefix), 1, sizeof(suffix), prefix, 0, suffix, 0};
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_SEI, &a), 0);
  EncPicImage image = encoder->PicParamImage();
  // Bit 0 enables the payload and the upper half gives its size in bytes, 10 here and 20 for the
  // suffix.
  EXPECT_EQ(image[words.prefix_sei], 1u | (10u << 16));
  EXPECT_EQ(image[words.suffix_sei], 1u | (20u << 16));
  EXPECT_NE(image[words.prefix_sei_address], 0u);
  // The addresses must differ, since the two payloads belong to separate companion buffers and
  // would otherwise overwrite each other.
  EXPECT_NE(image[words.suffix_sei_address], image[words.prefix_sei_address]);
  AnyParam back{};
  encoder->GetEncodeParam(ENCODE_PARAM_SEI, &back);
  EXPECT_EQ(back.sei.enable_prefix_sei, 1u);
  EXPECT_EQ(back.sei.enable_suffix_sei, 1u);
  // Only the enable bits are read back; the size comes back as 0 although 10 was set.
  EXPECT_EQ(back.sei.prefix_size, 0u);

  // The size field holds 16 bits.
  std::vector<uint8_t> huge(0x10000);
  // 0x10000 is the first size whose low 16 bits are all zero, so without the check it would be
  // stored as 0 with the enable bit on.
  a.sei = SeiParamEx{1, 0x10000, 0, 0, huge.data(), 0, nullptr, 0};
  LogCapture::Get().Clear();
  EXPECT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_SEI, &a), 3);
  EXPECT_TRUE(LogCapture::Get().Saw("prefix sei setting failed prefix_size:65536"));
}

// Every sub-layer and CPB of an H.265 HRD at its largest values: tens of
// thousands of bits, which the 16 KiB buffer holds but the 14-bit length
// field of word 29 cannot describe.
void FillHugeHrd(H265RawHRDParameters& h) {
  memset(&h, 0, sizeof(h));
  h.nal_hrd_parameters_present_flag = 1;
  h.vcl_hrd_parameters_present_flag = 1;
  // The sub-picture flag makes the two du values part of the stream; without it they would be left
  // out and the result would be much shorter.
  h.sub_pic_hrd_params_present_flag = 1;
  h.max_num_sub_layers_minus1 = 6;
  for (uint32_t i = 0; i < kH265MaxSubLayers; i++) {
    h.cpb_cnt_minus1[i] = 31;
    for (H265RawSubLayerHRDParameters* sub : {&h.nal_sub_layer_hrd_parameters[i], &h.vcl_sub_layer_hrd_parameters[i]}) {
      for (uint32_t c = 0; c < kCbsMaxCpbCount; c++) {
        // As Exp-Golomb codes, 0x7FFFFFFF takes 63 bits and 0x3FFFFF takes 45, so one CPB needs
        // 216 bits and a flag. With 32 CPBs, 7 sub-layers and both lists that is 217 x 448 = 97216
        // bits: about 12 KiB, but far above 16383.
        sub->bit_rate_value_minus1[c] = 0x7FFFFFFF;
        sub->cpb_size_value_minus1[c] = 0x7FFFFFFF;
        sub->cpb_size_du_value_minus1[c] = 0x3FFFFF;
        sub->bit_rate_du_value_minus1[c] = 0x3FFFFF;
      }
    }
  }
}

TEST_F(EncoderUploadTest, VuiAndHrdArePackedUploadedAndBounded) {
  Open(W677, HEVC);
  auto a = std::make_unique<AnyParam>();
  memset(a.get(), 0, sizeof(*a));
  a->hrd.enable_rbsp_hrd = 1;
  a->hrd.h265_hrd.vcl_hrd_parameters_present_flag = 1;
  a->hrd.h265_hrd.bit_rate_scale = 2;
  a->hrd.h265_hrd.cpb_cnt_minus1[0] = 1;
  // The same packer is run separately to learn the expected bit count, so the test does not need a
  // fixed number for the HRD.
  Packed<H265HrdBitstream> expected;
  ASSERT_TRUE(expected.BuildPackedHrdBitStream(a->hrd.h265_hrd));
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_HRD, a.get()), 0);  // before creation: a buffer of its own
  EncSetParamImage image = encoder->SetParamImage();
  EXPECT_EQ(image[29] & 4u, 4u);
  // The HRD length fills the top 14 bits of word 29, so the shift needs no mask. The VUI length
  // lies below it in bits 4 to 17, and the enable bits are 1 for the VUI and 2 for the HRD.
  EXPECT_EQ(image[29] >> 18, static_cast<uint32_t>(expected.total));
  EXPECT_NE(image[31], 0u);
  EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_HEADER), 1u);
  AnyParam* back = new AnyParam;
  encoder->GetEncodeParam(ENCODE_PARAM_HRD, back);
  EXPECT_EQ(back->hrd.enable_rbsp_hrd, 1u);
  // The getter reports whether an HRD is on but not its contents: the scale was set to 2 and comes
  // back as 0.
  EXPECT_EQ(back->hrd.h265_hrd.bit_rate_scale, 0);
  delete back;

  a->vui.enable_rbsp_vui = 1;
  // The VUI record shares its storage with the HRD filled in above, so the old bytes must be
  // cleared before the few timing fields are set.
  memset(&a->vui.h265_vui, 0, sizeof(a->vui.h265_vui));
  a->vui.h265_vui.vui_timing_info_present_flag = 1;
  a->vui.h265_vui.vui_num_units_in_tick = 1;
  a->vui.h265_vui.vui_time_scale = 30;
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_VUI, a.get()), 0);
  image = encoder->SetParamImage();
  EXPECT_EQ(image[29] & 2u, 2u);
  EXPECT_EQ((image[29] >> 4) & 0x3FFF, 76u);  // 10 flags, 64 timing bits, 2 more flags
  EXPECT_NE(image[30], 0u);

  // Too long for the 14-bit length: refused, the earlier HRD stays in place.
  FillHugeHrd(a->hrd.h265_hrd);
  // Has to be set again, because the VUI record has used the same storage since the first HRD.
  a->hrd.enable_rbsp_hrd = 1;
  LogCapture::Get().Clear();
  EXPECT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_HRD, a.get()), 3);
  EXPECT_TRUE(LogCapture::Get().Saw("out of range [0,16383]"));
  EXPECT_TRUE(LogCapture::Get().Saw("h265_hrd_param BuildPackedHrdBitStream failed"));
  // The image was taken after the VUI was set, so this shows that the refused HRD disturbed
  // neither the VUI nor the first HRD.
  EXPECT_EQ(encoder->SetParamImage(), image);

  // Turning the VUI off clears only its enable bit.
  a->vui.enable_rbsp_vui = 0;
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_VUI, a.get()), 0);
  // The length and address of the VUI are expected to stay, so only bit 1 is removed from the
  // copy. The record still holds bytes of the huge HRD, and with the enable field at 0 the setter
  // must not try to pack them.
  image[29] &= ~2u;
  EXPECT_EQ(encoder->SetParamImage(), image);
}

}  // namespace
