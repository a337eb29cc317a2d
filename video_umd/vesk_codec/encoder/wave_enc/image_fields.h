// Named bit fields of the encoders' register images: each parameter group
// says which field it writes by name, and the word, first bit and width of
// a field are written once, here. Word numbers are those of both cores
// unless a core's traits give them.
#ifndef VESK_ENCODER_IMAGE_FIELDS_H
#define VESK_ENCODER_IMAGE_FIELDS_H

#include <array>
#include <cstdint>
#include <utility>

#include "log.h"
#include "vesk_codec_result.h"

// Logs one failed rule of a parameter check and marks the check failed (in
// its local `result`); the message carries the check's own name.
#define PARAM_RULE_FAILED(...)             \
  do {                                     \
    LOGIC_LOG(VPU_LOG_ERROR, __VA_ARGS__); \
    result = CODEC_RET_INVALID_PARAM;      \
  } while (0)

struct ImageField {
  uint32_t word;
  uint32_t shift;
  uint32_t width;

  uint32_t Mask() const { return (width >= 32 ? ~0u : (1u << width) - 1) << shift; }
  // The same field in another word (the per-core picture words).
  ImageField At(uint32_t other_word) const { return {other_word, shift, width}; }
};

template <size_t N>
void PutField(std::array<uint32_t, N>& image, ImageField f, uint32_t value) {
  image[f.word] = (image[f.word] & ~f.Mask()) | ((value << f.shift) & f.Mask());
}

template <size_t N>
uint32_t GetField(const std::array<uint32_t, N>& image, ImageField f) {
  return (image[f.word] & f.Mask()) >> f.shift;
}

// A field read back as a two's-complement value of its width.
template <size_t N>
int32_t GetSignedField(const std::array<uint32_t, N>& image, ImageField f) {
  uint32_t value = GetField(image, f);
  uint32_t sign = 1u << (f.width - 1);
  return static_cast<int32_t>(value ^ sign) - static_cast<int32_t>(sign);
}

// One 32-bit member of a parameter record and the image field it lives in:
// a group's list of bindings serves both its setter and its getter.
template <typename Record>
struct FieldBinding {
  uint32_t Record::*member;
  ImageField field;
};

template <typename Record, size_t Count, size_t N>
void PackFields(std::array<uint32_t, N>& image, const Record& record, const FieldBinding<Record> (&bindings)[Count]) {
  for (const FieldBinding<Record>& b : bindings) PutField(image, b.field, record.*b.member);
}

template <typename Record, size_t Count, size_t N>
void UnpackFields(const std::array<uint32_t, N>& image, Record& record, const FieldBinding<Record> (&bindings)[Count]) {
  for (const FieldBinding<Record>& b : bindings) record.*b.member = GetField(image, b.field);
}

// SET_PARAM words of the basic group and of the sequence set-up.
enum : uint32_t {
  SP_PIC_SIZE = 2,      // bits 0-15 width, 16-31 height
  SP_CODING = 4,        // profile, level, tier, chroma format, bit depth
  SP_CONF_WIN_TB = 9,   // bits 0-15 top, 16-31 bottom
  SP_CONF_WIN_LR = 10,  // bits 0-15 left, 16-31 right
  SP_FRAME_RATE = 15,
  SP_ROT_MIRROR = 22,
  SP_CROP_ENABLE = 105,  // WAVE677: bit 0
  SP_CROP_POS = 106,     // WAVE677: bits 0-15 top, 16-31 left
  SP_CROP_SIZE = 107,    // WAVE677: bits 0-15 width, 16-31 height
};

// Word 4.
inline constexpr uint32_t kProfileMask = 0x7u;
inline constexpr uint32_t kLevelShift = 3;
inline constexpr uint32_t kLevelMask = 0x1FFu << kLevelShift;
inline constexpr uint32_t kTierShift = 12;
inline constexpr uint32_t kTierMask = 0x3u << kTierShift;
inline constexpr uint32_t kChromaFormatShift = 19;
inline constexpr uint32_t kChromaFormatMask = 0x3u << kChromaFormatShift;

// Word 22: the rotation-and-mirror field.
inline constexpr uint32_t kRotMirrorEnable = 1u << 0;
inline constexpr uint32_t kRotationShift = 1;
inline constexpr uint32_t kRotationMask = 0x3u << kRotationShift;
inline constexpr uint32_t kMirrorShift = 3;
inline constexpr uint32_t kMirrorMask = 0x3u << kMirrorShift;
// With the pre-processing crop the core takes the crop size as the picture
// size and the full size in the crop word: the two words trade places
// around every SET_PARAM sent.
template <size_t N>
void SwapCropWords(std::array<uint32_t, N>& image) {
  std::swap(image[SP_PIC_SIZE], image[SP_CROP_SIZE]);
}

// Word 4 bits 14-18: the coding bit depth.
inline constexpr uint32_t kBitDepthShift = 14;
inline constexpr uint32_t kBitDepthMask = 0x1Fu << kBitDepthShift;

// clang-format off
// SET_PARAM image.
constexpr ImageField kSpEnableLongTerm       = {4, 21, 1};
constexpr ImageField kSpTemporalMvpOrCdef    = {4, 23, 1};  // H.265 temporal MVP, AV1 CDEF
constexpr ImageField kSpSaoOrWiener          = {4, 24, 1};  // H.265 SAO, AV1 Wiener
constexpr ImageField kSpIntraTransSkip       = {4, 25, 2};
constexpr ImageField kSpStrongIntraSmoothing = {4, 27, 1};
constexpr ImageField kSpScalingList          = {4, 31, 1};
constexpr ImageField kSpConstrainedIntra     = {5, 1, 1};
constexpr ImageField kSpLoopFilterAcross     = {5, 2, 1};
constexpr ImageField kSpDeblockingOff        = {5, 5, 1};
constexpr ImageField kSpBetaOrSharpness      = {5, 6, 4};   // H.264/H.265 beta offset, AV1 sharpness
constexpr ImageField kSpTcOffset             = {5, 10, 4};
constexpr ImageField kSpCbQpOffset           = {5, 14, 5};
constexpr ImageField kSpCrQpOffset           = {5, 19, 5};
constexpr ImageField kSpTransform8x8         = {5, 29, 1};
constexpr ImageField kSpCabac                = {5, 30, 1};
constexpr ImageField kSpGopPreset            = {6, 0, 8};
// The H.265/AV1 intra word; the H.264 one follows it, and each setter copies
// the codec's word over the other.
constexpr ImageField kSpHevcRefreshType      = {7, 0, 3};
constexpr ImageField kSpHevcQp               = {7, 3, 6};
constexpr ImageField kSpHevcIntraFlags       = {7, 9, 2};
constexpr ImageField kSpHevcIntraPeriod      = {7, 16, 16};
constexpr ImageField kSpAvcQp                = {8, 0, 6};
constexpr ImageField kSpAvcIntraPeriod       = {8, 6, 11};
constexpr ImageField kSpAvcIdrPeriod         = {8, 17, 11};
constexpr ImageField kSpAvcIntraFlags        = {8, 28, 2};
constexpr ImageField kSpEnHvsQp              = {11, 2, 1};
constexpr ImageField kSpAdaptiveRound        = {11, 3, 1};
constexpr ImageField kSpDisableCoefClear     = {11, 4, 1};
constexpr ImageField kSpCustomRounding       = {11, 17, 1};
constexpr ImageField kSpEnableModeMap        = {11, 19, 1};
constexpr ImageField kSpEnableQpMap          = {11, 20, 1};
constexpr ImageField kSpMeCenter             = {11, 21, 1};
constexpr ImageField kSpEnableCustomLambda   = {11, 22, 1};
constexpr ImageField kSpSliceMode            = {12, 0, 3};
constexpr ImageField kSpSliceArg             = {12, 3, 29};
constexpr ImageField kSpIntraRefreshMode     = {13, 0, 3};
constexpr ImageField kSpIntraRefreshArg      = {13, 16, 16};
constexpr ImageField kSpMinQp                = {14, 0, 6};
constexpr ImageField kSpMaxQp                = {14, 6, 6};
constexpr ImageField kSpBitrate              = {16, 0, 32};
constexpr ImageField kSpRcEnable             = {17, 0, 1};
constexpr ImageField kSpCuLevelRc            = {17, 1, 1};
constexpr ImageField kSpClipVbvLevel         = {17, 2, 1};
constexpr ImageField kSpPicRcMaxDqp          = {17, 7, 6};
constexpr ImageField kSpCbr                  = {17, 13, 1};
constexpr ImageField kSpRcInitialQp          = {17, 14, 6};
constexpr ImageField kSpRcInitLevel          = {17, 20, 4};
constexpr ImageField kSpRcUpdateSpeed        = {17, 24, 8};
constexpr ImageField kSpHvsQpScaleDiv2       = {18, 0, 4};
constexpr ImageField kSpHvsMaxDeltaQp        = {18, 12, 6};
constexpr ImageField kSpMaxBitrate           = {19, 0, 32};
constexpr ImageField kSpVbvBufferSize        = {20, 0, 32};
constexpr ImageField kSpMinQpI               = {21, 0, 6};
constexpr ImageField kSpMaxQpI               = {21, 6, 6};
constexpr ImageField kSpMinQpP               = {21, 12, 6};
constexpr ImageField kSpMaxQpP               = {21, 18, 6};
constexpr ImageField kSpNumUnitsInTick       = {23, 0, 32};
constexpr ImageField kSpTimeScale            = {24, 0, 32};
constexpr ImageField kSpMaxIntraPicBit       = {26, 0, 32};
constexpr ImageField kSpMaxInterPicBit       = {27, 0, 32};
constexpr ImageField kSpBackgroundEnable     = {28, 0, 1};
constexpr ImageField kSpBackgroundMaxDiff    = {28, 1, 9};
constexpr ImageField kSpBackgroundMeanDiff   = {28, 10, 8};
constexpr ImageField kSpBackgroundDeltaQp    = {28, 24, 6};
constexpr ImageField kSpEnableAud            = {29, 0, 1};
constexpr ImageField kSpEnableVui            = {29, 1, 1};
constexpr ImageField kSpEnableHrd            = {29, 2, 1};
constexpr ImageField kSpVuiBits              = {29, 4, 14};
constexpr ImageField kSpHrdBits              = {29, 18, 14};
constexpr ImageField kSpVuiAddress           = {30, 0, 32};
constexpr ImageField kSpHrdAddress           = {31, 0, 32};
constexpr ImageField kSpQroundIntra          = {32, 2, 11};
constexpr ImageField kSpQroundInter          = {32, 13, 11};
constexpr ImageField kSpCrAcQpDelta          = {33, 0, 8};
constexpr ImageField kSpCbAcQpDelta          = {33, 8, 8};
constexpr ImageField kSpCrDcQpDelta          = {33, 16, 8};
constexpr ImageField kSpCbDcQpDelta          = {33, 24, 8};
constexpr ImageField kSpYDcQpDelta           = {34, 0, 8};
constexpr ImageField kSpQuantParam2Bits8     = {34, 8, 6};
constexpr ImageField kSpQuantParam2Bits14    = {34, 14, 6};
constexpr ImageField kSpGopSize              = {35, 0, 5};
constexpr uint32_t kSpCustomGopWord          = 36;  // eight words, one per custom GOP picture
constexpr ImageField kSpColTileNum           = {44, 0, 4};
constexpr ImageField kSpRowTileNum           = {44, 4, 4};
constexpr uint32_t kSpCustomLambdaWord       = 45;  // 52 words, one per QP
constexpr ImageField kLambdaSad              = {0, 0, 7};
constexpr ImageField kLambdaSsd              = {0, 7, 25};

// Fields of a custom GOP picture word.
constexpr ImageField kGopPicType             = {0, 0, 2};
constexpr ImageField kGopPocOffset           = {0, 2, 5};
constexpr ImageField kGopPicBits7            = {0, 7, 6};
constexpr ImageField kGopUseMultiRefP        = {0, 13, 1};
constexpr ImageField kGopPicBits14           = {0, 14, 6};
constexpr ImageField kGopPicBits20           = {0, 20, 6};
constexpr ImageField kGopTemporalId          = {0, 26, 6};

// Picture image: bit positions; the words come from the core's traits.
constexpr ImageField kPicMapEnable0          = {0, 0, 1};
constexpr ImageField kPicMapEnable1          = {0, 1, 1};
constexpr ImageField kPicMapAddress          = {0, 0, 32};
constexpr ImageField kPicSkip                = {0, 0, 1};
constexpr ImageField kPicForceQpEnable       = {0, 1, 1};
constexpr ImageField kPicForceQpI            = {0, 2, 6};
constexpr ImageField kPicForceQpP            = {0, 8, 6};
constexpr ImageField kPicForceQpB            = {0, 14, 6};
constexpr ImageField kPicForceTypeEnable     = {0, 20, 1};
constexpr ImageField kPicType                = {0, 21, 3};
constexpr ImageField kPicIntraNxN            = {0, 28, 2};
constexpr ImageField kPicFlag0               = {0, 0, 1};
constexpr ImageField kPicFlag1               = {0, 1, 1};
constexpr ImageField kPicEndOfSequence       = {0, 6, 1};
constexpr ImageField kPicEndOfBitstream      = {0, 7, 1};
constexpr ImageField kPicSeiAddress          = {0, 0, 32};
constexpr ImageField kPicSeiEnable           = {0, 0, 1};
constexpr ImageField kPicSeiSize             = {0, 16, 16};
// clang-format on

#endif  // VESK_ENCODER_IMAGE_FIELDS_H
