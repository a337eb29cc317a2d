// Bringing an encoder up on its core: the create-instance command with the
// work memory, the sequence parameters (SET_PARAM) whose answer says how many
// frame, motion-vector and source buffers the core needs, the registration
// of the reconstructed and reference frame buffers (SET_FB), and the
// source-buffer sets the picture flow cycles through. Every device buffer
// the encoder uses is allocated here, so the picture flow never allocates.
#include <algorithm>
#include <cstring>

#include "debug_dump.h"
#include "device_interaction.h"
#include "image_fields.h"
#include "log.h"
#include "pending.h"
#include "wave_encoder.h"

namespace {

// One word more than the highest index used, CI_RET_INDEX. The answer comes back in the same array
// as the request.
constexpr uint32_t kCreateWords = 17;
// Only the positions shared by the cores are named here; the others come from m_traits.create.
enum : uint32_t {
  CI_WORK_ADDRESS = 0,
  CI_WORK_SIZE = 1,
  CI_ENABLES = 2,  // bits 0-3
  CI_CONSTANT_A = 9,
  CI_CONSTANT_B = 10,
  CI_RET_STATUS = 14,  // bits 0-1
  CI_RET_REASON = 15,
  CI_RET_INDEX = 16,
};
constexpr uint32_t kCreateEnables = 0xF;
constexpr uint32_t kCreateFlagsLow = 0x11;
constexpr uint32_t kCreateConstantA = 0x60000000;
constexpr uint32_t kCreateConstantB = 0x00100000;
constexpr uint32_t kArTableBytes = 0x1000;
constexpr uint32_t kStatusMask = 0x3;
constexpr int32_t kMaxCoreInstance = 31;

// SET_PARAM word 0 bits 0-1: set to 1 only in parameter-change images.
enum : uint32_t { SP_MARK = 0 };
// Picture-image bit that marks a 10-bit source.
constexpr uint32_t kPicTenBit = 1u << 4;

// SET_FB image.
enum : uint32_t {
  FB_OPTIONS = 0,
  FB_LUMA_STRIDE = 1,
  FB_PIC_SIZE = 2,  // bits 0-15 height, 16-31 width
  FB_COUNTS = 3,
  FB_STRIDES = 4,
  // Sixteen groups of six words fill words 5 to 100, just short of FB_DEFAULT_CDF.
  FB_GROUP = 5,  // 6 words per frame buffer
  FB_DEFAULT_CDF = 102,
  // Sixteen pairs fill words 105 to 136, inside the 139-word image.
  FB_CR_GROUP = 105,  // WAVE677: 2 words per frame buffer
};
constexpr uint32_t kFbOptions = 0x00100018;
constexpr uint32_t kFbGroupWords = 6;
constexpr uint32_t kFbMaxBuffers = 16;
// FBG_MV is filled from the motion-vector buffers, which are counted separately from the frame
// buffers that fill the other five words of a group.
enum : uint32_t { FBG_LUMA = 0, FBG_CHROMA = 1, FBG_LUMA_TABLE = 2, FBG_CHROMA_TABLE = 3, FBG_MV = 4, FBG_SUB = 5 };
constexpr uint32_t kDefaultCdfBufferBytes = 0xC000;

// The source-buffer set: one of each, element i of every pool in set i.
constexpr uint32_t kHeaderDataBytes = 0x4000;
constexpr uint32_t kTimingRecordBytes = 24;

// Per transform code (4 x mirror + rotation / 90), which of the offsets
// top (0), bottom (1), left (2) and right (3) lands in each of them.
// clang-format off
constexpr uint8_t kCropPermutation[16][4] = {
  {0, 1, 2, 3}, {3, 2, 0, 1}, {1, 0, 3, 2}, {2, 3, 1, 0},
  {1, 0, 2, 3}, {2, 3, 0, 1}, {0, 1, 3, 2}, {3, 2, 1, 0},
  {0, 1, 3, 2}, {3, 2, 1, 0}, {1, 0, 2, 3}, {2, 3, 0, 1},
  {1, 0, 3, 2}, {2, 3, 1, 0}, {0, 1, 2, 3}, {3, 2, 0, 1},
};
// clang-format on

uint32_t AlignUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

// No rotation and no mirror, or the two that cancel out.
bool IdentityTransform(int32_t rotation, int32_t mirror) {
  // The second pair has transform code 4 * 3 + 180 / 90 = 14, and row 14 of kCropPermutation is
  // indeed the unchanged order.
  return (rotation == 0 && mirror == 0) || (rotation == 180 && mirror == 3);
}
// The command images hold 32-bit words, so only the low half of the device address is passed on.
// The buffer must not be null.
uint32_t Low32(const std::shared_ptr<BufferResource>& b) {
  return static_cast<uint32_t>(b->GetBufferResourceDevAddr());
}

}  // namespace

// Reads m_pic_param without locking, so the callers hold m_state_mutex.
bool WaveEncoder::SourceIs10Bit(bool second_word_counts) const {
  const bool first = (m_pic_param[m_traits.source.flags] & kPicTenBit) != 0;
  // A negative ten_bit_extra_word means the core has no second word. The test has to come before
  // the cast, which would turn it into a huge index.
  const bool second = second_word_counts && m_traits.ten_bit_extra_word >= 0 &&
                      (m_pic_param[static_cast<uint32_t>(m_traits.ten_bit_extra_word)] & kPicTenBit) != 0;
  return first || second;
}

// Allocates the work, temporal and table buffers, puts their addresses and sizes into the command
// image, and reads the instance index from the same image after sending. An unsupported codec is
// turned down before anything is allocated.
int WaveEncoder::CreateEncoderInstanceCmd() {
  uint32_t image[kCreateWords] = {};
  if (IsCodec(CODEC_STD_H265)) {
    m_codec_std = CODEC_HEVC_ENC;
  } else if (IsCodec(CODEC_STD_AV1)) {
    m_codec_std = CODEC_AV1_ENC;
  } else if (IsCodec(CODEC_STD_H264)) {
    m_codec_std = CODEC_AVC_ENC;
  } else {
    LOGIC_LOG(VPU_LOG_ERROR,
              m_traits.product_id == VPU_PRODUCT_WAVE627 ? "codecType:%d unsupportted for wave627\n"
                                                         : "codecType:%d unsupportted for wave677\n",
              static_cast<int>(m_codec_type));
    return CODEC_RET_FAILURE;
  }
  const EncCreateWords& w = m_traits.create;
  auto work = CreateNewBufferResource(m_traits.work_buffer_size, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_WORK);
  if (!work) {
    LOGIC_LOG(VPU_LOG_ERROR, "work_buf alloc failed \n");
    return CODEC_RET_FAILURE;
  }
  // The buffers the core keeps for the whole instance are marked this way; the source sets made in
  // InitEncoderSequenceCmd are left unmarked.
  work->SetBufferStatus(true);
  image[CI_WORK_ADDRESS] = Low32(work);
  image[CI_WORK_SIZE] = m_traits.work_buffer_size;
  auto temporal = CreateNewBufferResource(m_traits.temporal_buffer_size, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_TEMPORAL);
  if (!temporal) {
    LOGIC_LOG(VPU_LOG_ERROR, "temp_buf alloc failed \n");
    return CODEC_RET_FAILURE;
  }
  temporal->SetBufferStatus(true);
  image[w.temp_address] = Low32(temporal);
  image[w.temp_size] = m_traits.temporal_buffer_size;
  image[CI_ENABLES] = kCreateEnables;
  // The core-specific part sits above the low byte: a flags_high of 2 gives 0x211.
  image[w.flags] = kCreateFlagsLow | (w.flags_high << 8);
  auto ar_table = CreateNewBufferResource(kArTableBytes, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_AR_TABLE);
  if (!ar_table) {
    LOGIC_LOG(VPU_LOG_ERROR, "ar_table_buf alloc failed \n");
    return CODEC_RET_FAILURE;
  }
  ar_table->SetBufferStatus(true);
  image[w.ar_table] = Low32(ar_table);
  if (w.constants) {
    image[CI_CONSTANT_A] = kCreateConstantA;
    image[CI_CONSTANT_B] = kCreateConstantB;
  }

  CmdBufferMessage message = NoBufferMessage();
  int code = GenerateSendCmd(m_traits.create_cmd, image, kCreateWords, message);
  if (code == CODEC_RET_SUCCESS) {
    // A delivered command can still be refused. Status bits of zero mean refusal, and the reason
    // is in the word after the status.
    if ((image[CI_RET_STATUS] & kStatusMask) == 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "create_inst fail reason:0x%x\n", image[CI_RET_REASON]);
      code = CODEC_RET_CORE_REFUSED;
    } else {
      // The signed cast turns values from 0x80000000 up into negative numbers, which the range
      // check below rejects as well.
      const int32_t index = static_cast<int32_t>(image[CI_RET_INDEX]);
      // Kept even when out of range, so that the undo destroys it.
      m_core_instance_index.store(index, std::memory_order_release);
      if (index < 0 || index > kMaxCoreInstance) {
        LOGIC_LOG(VPU_LOG_CRITICAL, "instance id  :%d failed out of range [0,31]\n", index);
        code = CODEC_RET_CORE_REFUSED;
      }
    }
  }
  // Written after the command and also when it failed, so the dump shows the answer words next to
  // the request.
  if (m_debug_dump) {
    DumpImage(DebugDumpPath("%s/cinst_%d.bin", m_debug_dump_folder.c_str(), CoreInstanceIndex()), image, sizeof(image));
  }
  return code;
}

// Called with the state mutex held (or before any other thread can set).
void WaveEncoder::SetEncCropInfo() {
  // Done before the early return below, so the mark is cleared for every codec and transform.
  m_set_param[SP_MARK] &= ~kStatusMask;
  // The padding depends on the size that is really encoded: the crop size when cropping is on and
  // the core supports it, otherwise the picture size.
  const bool crop = m_traits.pre_processing_crop && (m_set_param[SP_CROP_ENABLE] & 1u) != 0;
  const uint32_t size = m_set_param[crop ? SP_CROP_SIZE : SP_PIC_SIZE];
  const uint16_t width = static_cast<uint16_t>(size & 0xFFFF);
  const uint16_t height = static_cast<uint16_t>(size >> 16);
  const uint16_t unit = IsCodec(CODEC_STD_H264) ? 16 : 32;
  const uint16_t aligned_w = static_cast<uint16_t>(AlignUp(width, unit));
  const uint16_t aligned_h = static_cast<uint16_t>(AlignUp(height, unit));
  // Values outside the supported ones count as no transform, which keeps the table index below
  // within 0 to 15.
  const int32_t rotation = m_rotation == 90 || m_rotation == 180 || m_rotation == 270 ? m_rotation : 0;
  const int32_t mirror = m_mirror >= 1 && m_mirror <= 3 ? m_mirror : 0;
  // Mirror 1 with rotation 90 gives 5, mirror 3 with rotation 270 gives 15.
  const int32_t code = 4 * mirror + rotation / 90;
  // Codes 0 and 14 leave the picture as it is, so other codecs keep their window. H.264 goes on
  // even then, because its padding to 16 must still be added to the bottom and right offsets: a
  // height of 1080 becomes 1088 and adds 8 to the bottom.
  if (!IsCodec(CODEC_STD_H264) && ((mirror == 0 && rotation == 0) || code == 14)) return;

  // The window is replaced in place, so a second call on the same words would add the padding and
  // permute the sides again.
  const uint16_t t = static_cast<uint16_t>(m_set_param[SP_CONF_WIN_TB] & 0xFFFF);
  const uint16_t b = static_cast<uint16_t>((m_set_param[SP_CONF_WIN_TB] >> 16) + aligned_h - height);
  const uint16_t l = static_cast<uint16_t>(m_set_param[SP_CONF_WIN_LR] & 0xFFFF);
  const uint16_t r = static_cast<uint16_t>((m_set_param[SP_CONF_WIN_LR] >> 16) + aligned_w - width);
  const uint16_t offsets[4] = {t, b, l, r};
  // For HEVC at 1920x1080 with rotation 90 and an empty window, the offsets are 0, 8, 0, 0. Row 1
  // is {3, 2, 0, 1}, so the 8 lines of bottom padding end up as the right offset, in the upper
  // half of SP_CONF_WIN_LR.
  const uint8_t* from = kCropPermutation[code];
  m_set_param[SP_CONF_WIN_TB] = offsets[from[0]] | (static_cast<uint32_t>(offsets[from[1]]) << 16);
  m_set_param[SP_CONF_WIN_LR] = offsets[from[2]] | (static_cast<uint32_t>(offsets[from[3]]) << 16);
}

// Sends the sequence parameters, reads the buffer counts the core answers with, registers the
// frame buffers from them, and then builds the source sets. Each step needs the result of the one
// before, and a failure ends the sequence at once.
int WaveEncoder::InitEncoderSequenceCmd() {
  uint32_t result[kEncSeqResultMaxWords] = {};
  // The result buffer is initialised once; later calls find m_result_buffer_ready set and reuse
  // it.
  if (!m_result_buffer || (!m_result_buffer_ready && !m_result_buffer->BufferResourceInit())) {
    LOGIC_LOG(VPU_LOG_ERROR, "cmd result buffer alloc failed \n");
    return CODEC_RET_FAILURE;
  }
  m_result_buffer_ready = true;
  int code = CODEC_RET_SUCCESS;
  {
    // Held while the image is adjusted, sent and restored, so no setter sees or changes the
    // temporary crop layout. The block must end before RegisterFrameBufferCmd, which locks the
    // same non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_state_mutex);
    // Without a DRM device the transform comes from the parameter word: the two-bit rotation
    // counts quarter turns, so 3 becomes 270. This must precede SetEncCropInfo, which reads both
    // members.
    const uint32_t field = m_set_param[SP_ROT_MIRROR];
    if (m_chip_device != nullptr && m_chip_device->NoDrmDevice() != 0 && (field & kRotMirrorEnable) != 0) {
      m_mirror = static_cast<int32_t>((field >> kMirrorShift) & 0x3);
      m_rotation = static_cast<int32_t>((field >> kRotationShift) & 0x3) * 90;
    }
    SetEncCropInfo();
    // Only raises the depth to 10; for other sources the configured depth is left alone.
    if (SourceIs10Bit(true)) {
      m_set_param[SP_CODING] = (m_set_param[SP_CODING] & ~kBitDepthMask) | (10u << kBitDepthShift);
    }
    const bool crop = m_traits.pre_processing_crop && (m_set_param[SP_CROP_ENABLE] & 1u) != 0;
    // The core takes the crop size as the picture size and the full size in
    // word 107.
    if (crop) SwapCropWords(m_set_param);
    CmdBufferMessage message = NoBufferMessage();
    message.result_fd = m_result_buffer->GetBufferFd();
    code = GenerateSendCmd(m_traits.set_param_cmd, m_set_param.data(), m_traits.set_param_words, message);
    // Swapped back before the copy, so m_set_param and m_last_set_param both keep the layout the
    // setters use.
    if (crop) SwapCropWords(m_set_param);
    m_last_set_param = m_set_param;
    if (m_debug_dump) {
      DumpImage(DebugDumpPath("%s/setparam_%d_%ld.bin", m_debug_dump_folder.c_str(), CoreInstanceIndex(),
                              static_cast<long>(m_frame_counter)),
                m_set_param.data(), m_traits.set_param_words * sizeof(uint32_t));
    }
  }
  if (code != CODEC_RET_SUCCESS) return code;
  if (ReadSetParamResult(result) != CODEC_RET_SUCCESS) return CODEC_RET_FAILURE;
  const EncResultWords& rw = m_traits.result;
  code = RegisterFrameBufferCmd(result);
  if (code != CODEC_RET_SUCCESS) {
    LOGIC_LOG(VPU_LOG_ERROR, "RegisterFrameBufferCmd failed\n");
    return code;
  }

  const EncSetParamImage image = SetParamImage();
  const uint32_t gop = GetField(image, kSpGopSize);
  const uint32_t min_sources = result[rw.min_src_count];
  // Too few sources is only worth a warning, because the number of sets below adds the GOP size to
  // the core's minimum.
  if (min_sources < gop) {
    LOGIC_LOG(VPU_LOG_WARNING, "CMD_ENC_GET_RESULT_MIN_SRC_BUF_NUM :%d < CUSTOM_GOP_SIZE :%d\n",
              static_cast<int>(min_sources), static_cast<int>(gop));
  }
  // From here on this is the depth of the reorder queue in the picture flow and part of the number
  // of drain rounds.
  m_gop_size = gop;
  if ((image[SP_ROT_MIRROR] & kRotMirrorEnable) != 0 && IsCodec(CODEC_STD_H265)) {
    // The format being created: the description's own format is still the
    // previous one until creation succeeds.
    const uint32_t width = AlignUp(image[SP_PIC_SIZE] & 0xFFFF, 32) & 0x1FFFF;
    // A height of 1080 becomes 1088. The mask has 17 bits because 65535 rounds up to 65536, which
    // would not fit in 16.
    const uint32_t height = AlignUp(image[SP_PIC_SIZE] >> 16, 32) & 0x1FFFF;
    FormatConfigureSourceParam(static_cast<CodecPixFmt>(m_creating_format), width, height);
  }

  // A core minimum of 5, a GOP size of 4 and 2 extra sets would give 11 sets.
  const uint32_t sets = min_sources + gop + m_traits.extra_source_sets;
  const uint32_t map_bytes = IsCodec(CODEC_STD_H264) ? 0x40000 : 0x10000;
  for (uint32_t i = 0; i < sets; i++) {
    auto source = CreateNewBufferResource(m_src_buffer_info.frame_size, CODEC_MEM_EXPORTED, MEM_ATTR_ENC_SOURCE);
    auto sei = CreateNewBufferResource(kHeaderDataBytes, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_SEI);
    auto vui = CreateNewBufferResource(kHeaderDataBytes, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_VUI);
    auto hrd = CreateNewBufferResource(kHeaderDataBytes, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_HRD);
    auto map = CreateNewBufferResource(map_bytes, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_CUSTOM_MAP);
    auto timing = CreateNewBufferResource(kTimingRecordBytes, CODEC_MEM_EXPORTED, MEM_ATTR_ENC_TIMING);
    // Checked on its own because the zeroing happens before the joint null check that follows.
    if (timing) {
      uint8_t zeros[kTimingRecordBytes] = {};
      CopyResourceFromVirt(timing, 0, zeros, kTimingRecordBytes);
    }
    if (!source || !sei || !vui || !hrd || !map || !timing) {
      LOGIC_LOG(VPU_LOG_ERROR, "src buffer or sei buffer or roi buffer vui hrd alloc failed\n");
      return CODEC_RET_FAILURE;
    }
    // Only HEVC has this additional pool. The returned pointer is tested and not kept, just as the
    // other locals are dropped at the end of each pass.
    if (IsCodec(CODEC_STD_H265) &&
        !CreateNewBufferResource(kHeaderDataBytes, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_SEI_SUFFIX)) {
      LOGIC_LOG(VPU_LOG_ERROR, "sei suffix buffer alloc failed\n");
      return CODEC_RET_FAILURE;
    }
  }
  // Stored last, so a failed start leaves the earlier results in place.
  std::copy(result, result + kEncSeqResultMaxWords, m_seq_result.begin());
  return CODEC_RET_SUCCESS;
}

// Fills the SET_FB image in an order that matters: the picture size goes in before
// SetFbDpbBufferAddr, which reads it back from the image to size the buffers.
int WaveEncoder::RegisterFrameBufferCmd(const uint32_t* result) {
  // 6 * 16 + 43 = 139 words, room for the highest positions used by either core.
  uint32_t image[kFbGroupWords * kFbMaxBuffers + 43] = {};
  static_assert(sizeof(image) / sizeof(image[0]) >= 139, "SET_FB image of the larger core");
  if (IsCodec(CODEC_STD_AV1)) {
    auto cdf = CreateNewBufferResource(kDefaultCdfBufferBytes, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_DEFAULT_CDF);
    if (!cdf) {
      LOGIC_LOG(VPU_LOG_ERROR, "def_cdf_buffer alloc failed \n");
      return CODEC_RET_FAILURE;
    }
    cdf->SetBufferStatus(true);
    // The buffer's address is passed for AV1 on both cores, but the driver writes the table only
    // where the traits ask for it. A missing table and a failed copy share one return code.
    if (m_traits.fills_default_cdf) {
      const void* table = Av1DefaultCdfTable();
      if (table == nullptr || !CopyResourceFromVirt(cdf, 0, const_cast<void*>(table), kAv1DefaultCdfBytes)) {
        LOGIC_LOG(VPU_LOG_ERROR, "def_cdf_buffer CopyResourceFromVirt size:%d", static_cast<int>(kAv1DefaultCdfBytes));
        return CODEC_RET_TABLE_COPY_FAILED;
      }
    }
    image[FB_DEFAULT_CDF] = Low32(cdf);
  }
  image[FB_OPTIONS] = kFbOptions;

  EncSetParamImage sp{};
  int32_t rotation = 0;
  int32_t mirror = 0;
  {
    // Image, rotation and mirror are taken together, so the sizes below cannot mix old and new
    // settings. The lock is released again before SetFbDpbBufferAddr, which takes it too.
    std::lock_guard<std::mutex> lock(m_state_mutex);
    sp = m_set_param;
    rotation = m_rotation;
    mirror = m_mirror;
  }
  const bool crop = m_traits.pre_processing_crop && (sp[SP_CROP_ENABLE] & 1u) != 0;
  const uint32_t size = sp[crop ? SP_CROP_SIZE : SP_PIC_SIZE];
  const uint32_t width = size & 0xFFFF;
  const uint32_t height = size >> 16;
  const bool identity = IdentityTransform(rotation, mirror);
  const bool swapped = rotation == 90 || rotation == 270;
  // H.264 aligns to 16, other codecs to 8 when the picture keeps its orientation and to 32
  // otherwise. The swap follows the alignment: HEVC 1920x1080 turned by 90 becomes 1920x1088, then
  // 1088x1920, stored as 0x04400780.
  const uint32_t unit = IsCodec(CODEC_STD_H264) ? 16 : identity ? 8 : 32;
  uint32_t pic_w = AlignUp(width, unit);
  uint32_t pic_h = AlignUp(height, unit);
  if (swapped) std::swap(pic_w, pic_h);
  image[FB_PIC_SIZE] = (pic_h & 0xFFFF) | (pic_w << 16);
  uint16_t first = 0;
  uint16_t second = 0;
  // Without a transform the strides come from the unaligned width. For 1920 the first is (1982 >>
  // 1) & 0xFFF0 = 976 and the second is 2046 & 0xFFC0 = 1984, stored as 0x07C003D0.
  if (identity) {
    first = static_cast<uint16_t>(static_cast<uint16_t>((width + 62) >> 1) & 0xFFF0);
    second = static_cast<uint16_t>(static_cast<uint16_t>(width + 126) & 0xFFC0);
  } else {
    // With a transform the width is the aligned one after the swap, and the rounding of the second
    // stride depends on the core.
    first = static_cast<uint16_t>(static_cast<uint16_t>((pic_w + 62) >> 1) & 0xFFF0);
    second = static_cast<uint16_t>(static_cast<uint16_t>(pic_w + m_traits.fb_second_stride_add) &
                                   m_traits.fb_second_stride_mask);
  }
  image[FB_STRIDES] = first | (static_cast<uint32_t>(second) << 16);

  const uint32_t fb_count = result[m_traits.result.fb_count];
  const uint32_t mv_count = result[m_traits.result.mv_count];
  // The image has room for 16 of each; the core asking for more cannot be
  // served.
  if (fb_count > kFbMaxBuffers || mv_count > kFbMaxBuffers) {
    LOGIC_LOG(VPU_LOG_ERROR, "frame buffer count:%u or mv buffer count:%u above %u\n", fb_count, mv_count,
              kFbMaxBuffers);
    return CODEC_RET_FAILURE;
  }
  // Counts are stored minus one: 6 frame buffers and 5 motion-vector buffers give 0x00050004. The
  // top field stays 0 for any count from 1 to 16.
  image[FB_COUNTS] =
      ((mv_count - 1) & 0x3FF) | (((fb_count - 1) & 0x1F) << 16) | ((((fb_count - 1) >> 8) & 0x1F) << 24);
  int code = SetFbDpbBufferAddr(image, fb_count, mv_count);
  if (code != CODEC_RET_SUCCESS) return code;

  CmdBufferMessage message = NoBufferMessage();
  code = GenerateSendCmd(m_traits.set_fb_cmd, image, m_traits.set_fb_words, message);
  // The answer is in the sent image. A refusal is reported as failure whatever the send returned;
  // otherwise the code from the send is passed on.
  if ((image[m_traits.set_fb_status_word] & kStatusMask) == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "SET_FB failed reason:0x%x\n", image[m_traits.set_fb_status_word + 1]);
    return CODEC_RET_FAILURE;
  }
  return code;
}

// Derives all sizes from the picture size already in the image, allocates the buffers, and writes
// their addresses into the groups. The caller must have limited both counts to 16, since the loops
// write without checking.
int WaveEncoder::SetFbDpbBufferAddr(uint32_t* image, uint32_t fb_count, uint32_t mv_count) {
  const uint32_t pic_w = image[FB_PIC_SIZE] >> 16;
  const uint32_t pic_h = image[FB_PIC_SIZE] & 0xFFFF;
  // Setters of other threads may run meanwhile: one consistent view.
  EncSetParamImage sp{};
  bool ten_bit = false;
  int32_t rotation = 0;
  int32_t mirror = 0;
  {
    std::lock_guard<std::mutex> lock(m_state_mutex);
    sp = m_set_param;
    ten_bit = SourceIs10Bit(false);
    rotation = m_rotation;
    mirror = m_mirror;
  }
  // A quarter of k is the number of bytes per sample: 4 / 4 for 8 bits, 5 / 4 for packed 10 bits.
  const uint32_t k = ten_bit ? 5 : 4;

  uint32_t luma_stride = 0;
  uint32_t luma_size = 0;
  uint32_t chroma_size = 0;
  // For 1920x1080 this is 1024 * 1088 / 32 = 34816 bytes. The three-plane layouts with more chroma
  // multiply it below.
  uint32_t chroma_table = (AlignUp(pic_w >> 1, 256) * AlignUp(pic_h, 64)) >> 5;
  if (!m_traits.three_plane_fb) {
    // A width of 1920 gives a stride of 1920 for 8 bits and 2400 for 10 bits. The chroma stride is
    // half of that here, so chroma takes half the luma size.
    luma_stride = AlignUp(((AlignUp(pic_w, 16) * k + 31) >> 2) & ~7u, 32);
    const uint32_t chroma_stride = AlignUp(((AlignUp(pic_w >> 1, 16) * k + 31) >> 2) & ~7u, 32);
    luma_size = luma_stride * pic_h;
    chroma_size = chroma_stride * pic_h;
  } else {
    uint32_t w = pic_w;
    uint32_t h = pic_h;
    // The size in the image is the crop size, but the frame buffers of this core are sized for the
    // full picture. It therefore has to repeat the same alignment and swap on SP_PIC_SIZE.
    if (m_traits.pre_processing_crop && (sp[SP_CROP_ENABLE] & 1u) != 0) {
      const bool identity = IdentityTransform(rotation, mirror);
      const uint32_t unit = IsCodec(CODEC_STD_H264) ? 16 : identity ? 8 : 32;
      w = AlignUp(sp[SP_PIC_SIZE] & 0xFFFF, unit);
      h = AlignUp(sp[SP_PIC_SIZE] >> 16, unit);
      if (rotation == 90 || rotation == 270) std::swap(w, h);
    }
    luma_stride = ten_bit ? ((AlignUp(w, 16) * 5 + 127) >> 2) & ~31u : AlignUp(w, 32);
    luma_size = luma_stride * h;
    const uint32_t c = luma_stride >> 1;
    const uint32_t rows = AlignUp(h, 16);
    // chroma_size covers both chroma planes. At 1920x1080 with 8 bits the rows are 1088: formats 0
    // and 1 need 960 * 1088 bytes, format 2 twice that, and the rest four times that. The table
    // grows by the same factors.
    switch ((sp[SP_CODING] & kChromaFormatMask) >> kChromaFormatShift) {
      case 0:
      case 1:
        chroma_size = (AlignUp(c * k, 128) * rows) >> 2;
        break;
      case 2:
        chroma_size = (AlignUp(c * k, 128) * rows) >> 1;
        chroma_table *= 2;
        break;
      default:
        chroma_size = ten_bit ? (AlignUp(luma_stride * 5, 128) * rows) >> 1 : (luma_stride * 4 * rows) >> 1;
        chroma_table *= 4;
        break;
    }
  }
  image[FB_LUMA_STRIDE] = luma_stride;

  // The fixed size remains for AV1. At 1920x1088 H.264 needs 4 * 68 * 16 = 4352 bytes, and HEVC
  // needs 30 * 17 * 128 = 65280, one 128-byte entry per 64x64 block.
  uint32_t mv_bytes = 0x3000;
  if (IsCodec(CODEC_STD_H264)) {
    mv_bytes = ((pic_w + 511) >> 9) * ((pic_h + 15) >> 4) * 16;
  } else if (IsCodec(CODEC_STD_H265)) {
    mv_bytes = ((pic_w + 63) >> 6) * ((pic_h + 63) >> 6) * 128;
  }
  for (uint32_t i = 0; i < mv_count; i++) {
    auto mv = CreateNewBufferResource(mv_bytes, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_MV);
    if (!mv) {
      LOGIC_LOG(VPU_LOG_ERROR, "mov_col_buffer alloc failed \n");
      return CODEC_RET_FAILURE;
    }
    mv->SetBufferStatus(true);
    // Group i gets this word even when i is beyond the number of frame buffers; the two counts are
    // independent.
    image[FB_GROUP + kFbGroupWords * i + FBG_MV] = Low32(mv);
  }
  // At 1920x1080 the luma table is 2048 * 1088 / 32 = 69632 bytes, and the quarter-size picture is
  // 480 * 288 = 138240 bytes.
  const uint32_t luma_table = (AlignUp(pic_w, 256) * AlignUp(pic_h, 64)) >> 5;
  const uint32_t sub_sampled = AlignUp(pic_w >> 2, 16) * AlignUp(pic_h >> 2, 32);
  for (uint32_t j = 0; j < fb_count; j++) {
    // Luma and chroma share one allocation, so the chroma address is the buffer's address plus
    // luma_size. Changing either size moves every plane after it.
    auto recon = CreateNewBufferResource(luma_size + chroma_size, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_RECON);
    auto ltable = CreateNewBufferResource(luma_table, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_LUMA_TABLE);
    auto ctable = CreateNewBufferResource(chroma_table, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_CHROMA_TABLE);
    auto sub = CreateNewBufferResource(sub_sampled, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_SUBSAMPLED);
    if (!recon || !ltable || !ctable || !sub) return CODEC_RET_FAILURE;
    // Loops over pointers to the four handles, so no shared_ptr is copied.
    for (auto* b : {&recon, &ltable, &ctable, &sub}) (*b)->SetBufferStatus(true);
    uint32_t* group = image + FB_GROUP + kFbGroupWords * j;
    group[FBG_LUMA] = Low32(recon);
    group[FBG_CHROMA] = Low32(recon) + luma_size;
    group[FBG_LUMA_TABLE] = Low32(ltable);
    group[FBG_CHROMA_TABLE] = Low32(ctable);
    group[FBG_SUB] = Low32(sub);
    // The second chroma plane and its table begin halfway through their areas. With 2073600 luma
    // and 1044480 chroma bytes, the plane starts at 2073600 + 522240 = 2595840.
    if (m_traits.three_plane_fb) {
      image[FB_CR_GROUP + 2 * j] = Low32(recon) + luma_size + chroma_size / 2;
      image[FB_CR_GROUP + 2 * j + 1] = Low32(ctable) + chroma_table / 2;
    }
  }
  return CODEC_RET_SUCCESS;
}
