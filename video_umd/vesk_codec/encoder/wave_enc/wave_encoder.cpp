// The encoder object shared by the WAVE627 and WAVE677 cores: construction
// with the codec's default register images, the basic parameter group, the
// buffer pools with the round-robin choice of a source-buffer set, and the
// creation and destruction of the core instance.
#include "wave_encoder.h"

#include <new>

#include "debug_dump.h"
#include "device_interaction.h"
#include "image_fields.h"
#include "log.h"

namespace {

constexpr uint32_t kResultBufferSize = 2048;

// One row of the default set-parameter image: the index of a word and its value for each codec. A
// word with no row starts at zero, because SetDefaultEncodingSetParam clears the image before it
// applies the table.
struct DefaultWord {
  uint32_t word;
  uint32_t h264;
  uint32_t h265;
  uint32_t av1;  // the cores' own AV1 values of words 25 and 44 come from the traits
};

// clang-format off
const DefaultWord kSetParamDefaults[] = {
  {3,  0x0000000F, 0x0000000F, 0x0000000F},
  {4,  0x000A0000, 0x0B8A0000, 0x038A0000},
  {5,  0x60000004, 0x00000004, 0x00000000},
  {6,  0x00010009, 0x00010009, 0x00010009},
  {7,  0x000002F0, 0x000002F1, 0x000002F0},
  {8,  0x1000001E, 0x1000001E, 0x1000001E},
  {11, 0x00000008, 0x00200008, 0x00200008},
  {12, 0x00000008, 0x00000008, 0x00000000},
  {13, 0x00010000, 0x00010000, 0x00010000},
  {14, 0x00000CC0, 0x00000CC0, 0x00000CC0},
  {17, 0x108FC186, 0x108FC186, 0x108FC186},
  {18, 0x0000A002, 0x0000A002, 0x0000A002},
  {20, 0x000003E8, 0x000003E8, 0x000003E8},
  {21, 0x00CC0CC0, 0x00CC0CC0, 0x00CC0CC0},
  {25, 0x00000001, 0x00000001, 0x00000000},
  {28, 0x05000410, 0x05000410, 0x05000410},
  {32, 0x000AA2AC, 0x000AA2AC, 0x000AA2AC},
  {35, 0x00000001, 0x00000001, 0x00000001},
};
// clang-format on

uint32_t SetField(uint32_t word, uint32_t mask, uint32_t shift, uint32_t value) {
  // Both halves are masked, so a value too wide for its field loses its high bits instead of
  // spilling into the neighbouring field. With word 0xFF, mask 0xF0, shift 4 and value 0x12 the
  // result is 0x2F.
  return (word & ~mask) | ((value << shift) & mask);
}

// The core's rotation code for 90, 180 and 270 degrees, 0 for none.
uint32_t RotationCode(uint32_t degrees) { return degrees / 90; }

}  // namespace

// The traits are stored in the initializer list because both default-image builders called in the
// body read them. An instance id of -1 means that none is open; CreateWaveEncoder opens one later.
WaveEncoder::WaveEncoder(const WaveEncoderTraits& traits, CodecType const& codec,
                         std::shared_ptr<VpuDeviceInteraction> device, ChipDevice* chip_device)
    : m_traits(traits), m_codec_type(codec.type), m_device_interaction(std::move(device)), m_chip_device(chip_device) {
  SetDefaultEncodingSetParam();
  SetDefaultEncodingPicParam();
  m_encode_params_list.clear();
  m_gop_size = 0;
  m_vpu_instance_id = -1;
  m_src_buffer_info = EncSrcBufferInfo{};
  m_src_buffer_info.src_format = CODEC_PIX_FMT_I420;
  // This buffer is held directly and not through a pool, so DestoryBufferManager does not release
  // it. Unlike CreateNewBufferResource, the constructor does not call BufferResourceInit on it.
  m_result_buffer = std::make_shared<BufferResource>(m_device_interaction, CODEC_MEM_EXPORTED, MEM_ATTR_ENC_RESULT,
                                                     nullptr, kResultBufferSize);
  if (DebugDumpFolder(m_debug_dump_folder)) {
    m_debug_dump = 1;
    LOGIC_LOG(VPU_LOG_INFO, "enable m_debug_dump_folder[%s]\n", m_debug_dump_folder.c_str());
  }
}

// Drops the references held on the host side. The body sends no destroy command and closes no
// instance id; DestroyEncoder is the method that does both.
WaveEncoder::~WaveEncoder() {
  if (m_delay_log != nullptr) std::fclose(m_delay_log);
  m_cmd_buffer.reset();
  m_reg_mirror_buffer.reset();
  m_device_interaction.reset();
  m_result_buffer.reset();
  DestoryBufferManager();
}

// Rebuilds the whole image, so settings made earlier are lost. It takes m_state_mutex, which is
// not recursive, and must not be called with that lock held.
void WaveEncoder::SetDefaultEncodingSetParam() {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  m_set_param.fill(0);
  for (const DefaultWord& d : kSetParamDefaults) {
    // A codec that is neither H.264 nor H.265 takes the AV1 column.
    m_set_param[d.word] = IsCodec(CODEC_STD_H264) ? d.h264 : IsCodec(CODEC_STD_H265) ? d.h265 : d.av1;
  }
  // This has to follow the table loop, which writes word 25 from the shared AV1 column. WAVE677
  // ends up with 1 in word 25 and 0x11 in word 44, while WAVE627 has 0 in both.
  if (IsCodec(CODEC_STD_AV1)) {
    m_set_param[25] = m_traits.av1_set_param_word25;
    m_set_param[44] = m_traits.av1_set_param_word44;
  }
}

void WaveEncoder::SetDefaultEncodingPicParam() {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  m_pic_param.fill(0);
  // The code sits in the top bits of its word: H.265 gives 0x30000000, AV1 gives 0x20000000 and
  // H.264 leaves it zero. The traits choose the word, 17 on WAVE627 and 16 on WAVE677.
  uint32_t intra_nxn = IsCodec(CODEC_STD_H265) ? 3 : IsCodec(CODEC_STD_AV1) ? 2 : 0;
  m_pic_param[m_traits.intra_nxn_word] = intra_nxn << 28;
  // Fills four consecutive words, 26 to 29 on WAVE627 and 25 to 28 on WAVE677. Word 28 is also the
  // one WAVE677 names as its deep_coef_word.
  for (uint32_t i = 0; i < 4; i++) {
    m_pic_param[m_traits.color_coef_word + i] = m_traits.color_coef[i];
  }
  // Set on WAVE627 only. The bits are ORed in, so they keep whatever else words 2 and 3 hold.
  if (m_traits.pic_constant_bits) {
    m_pic_param[2] |= 1u << 6;
    m_pic_param[3] |= 0x3u;
  }
}

// Returns a copy made under the lock, so the caller can read it freely, but later parameter
// changes do not show in it.
EncSetParamImage WaveEncoder::SetParamImage() {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  return m_set_param;
}

EncPicImage WaveEncoder::PicParamImage() {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  return m_pic_param;
}

// Copies both images under a single lock, so the record holds a matching pair. Calling
// SetParamImage and PicParamImage one after the other would let a setter run in between.
void WaveEncoder::FreezeImages(WaveEncodeParams& record) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  record.set_param = m_set_param;
  record.pic_param = m_pic_param;
}

// Runs on after a failed check, so one call logs each problem it finds, and then returns a single
// error code. It only reads the group and leaves the images alone, so it needs no lock.
int WaveEncoder::CheckBasicParam(EncoderBasicParamEx& p) {
  int failed = 0;
  auto fail = [&failed]() { failed = 1; };
  if (p.chroma_format_idc < m_traits.min_chroma_format_idc || p.chroma_format_idc > m_traits.max_chroma_format_idc) {
    LOGIC_LOG(VPU_LOG_ERROR, "chroma_format_idc:%d out of range [%u, %u] \n", p.chroma_format_idc,
              m_traits.min_chroma_format_idc, m_traits.max_chroma_format_idc);
    fail();
  }
  const EncoderConfWin& c = p.confWin;
  // ORing the four offsets tests them for oddness at once: 8, 0, 3 and 0 give 11, whose low bit is
  // set, so the window is refused.
  if (((c.left | c.top | c.right | c.bottom) & 1) || c.left > 8192 || c.top > 8192 || c.right > 8192 ||
      c.bottom > 8192) {
    LOGIC_LOG(VPU_LOG_ERROR, "confWin.left: %d, confWin.top: %d, confWin.right: %d, confWin.bottom: %d\n", c.left,
              c.top, c.right, c.bottom);
    fail();
  }
  if (static_cast<uint32_t>(c.left) + static_cast<uint32_t>(c.right) > p.pic_width) {
    LOGIC_LOG(VPU_LOG_ERROR, "confWin.left: %d, confWin.right: %d, pic_width: %d\n", c.left, c.right, p.pic_width);
    fail();
  }
  if (static_cast<uint32_t>(c.top) + static_cast<uint32_t>(c.bottom) > p.pic_height) {
    LOGIC_LOG(VPU_LOG_ERROR, "confWin.top: %d, confWin.bottom: %d, pic_height: %d\n", c.top, c.bottom, p.pic_height);
    fail();
  }
  if (p.pic_height < 128 || p.pic_height > 8192) {
    LOGIC_LOG(VPU_LOG_ERROR, "pic_height:%d out of range [128, 8192]\n", p.pic_height);
    fail();
  }
  if (p.pic_width < 256 || p.pic_width > 8192) {
    LOGIC_LOG(VPU_LOG_ERROR, "pic_width:%d out of range [256, 8192]\n", p.pic_width);
    fail();
  }
  // A height of 1080 passes, being 135 times 8, while 1078 is refused.
  if (p.pic_width % 8 != 0 || p.pic_height % 8 != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "pic_width: %d, pic_height: %d ALIGN(8)\n", p.pic_width, p.pic_height);
    fail();
  }
  if (p.frame_rate < 1 || p.frame_rate > 960) {
    LOGIC_LOG(VPU_LOG_ERROR, "frame_rate: %d, out of range [1,960]\n", p.frame_rate);
    fail();
  }
  if (p.rotation_mode != 0 && p.rotation_mode != 90 && p.rotation_mode != 180 && p.rotation_mode != 270) {
    LOGIC_LOG(VPU_LOG_ERROR, "rotation_mode: %d, out of range\n", p.rotation_mode);
    fail();
  }
  if (p.mirror_mode > 3) {
    LOGIC_LOG(VPU_LOG_ERROR, "mirror_mode: %d, out of range\n", p.mirror_mode);
    fail();
  }
  if (IsCodec(CODEC_STD_H265)) {
    // H.265 accepts 0 or 8 to 10, the range that SetBasicParam maps to the core's own codes. H.264
    // accepts 0 to 5, and any other codec only 0.
    if (p.profile != 0 && (p.profile < 8 || p.profile > 10)) {
      LOGIC_LOG(VPU_LOG_ERROR, "profile: %d, out of range for hevc\n", p.profile);
      fail();
    }
    if (p.tier_idc > 1) {
      LOGIC_LOG(VPU_LOG_ERROR, "tier_idc: %d, out of range for hevc\n", p.tier_idc);
      fail();
    }
  } else if (IsCodec(CODEC_STD_H264)) {
    if (p.profile > 5) {
      LOGIC_LOG(VPU_LOG_ERROR, "profile: %d, out of range for avc\n", p.profile);
      fail();
    }
  } else if (p.profile != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "profile: %d, out of range for ave\n", p.profile);
    fail();
  }
  // On a core without this feature the crop fields are neither checked here nor read by
  // SetBasicParam, so values in them have no effect and raise no error.
  if (m_traits.pre_processing_crop) {
    const EncoderCropWin& w = p.pre_conf_win;
    if (p.pre_processing_crop_enable > 1) {
      LOGIC_LOG(VPU_LOG_ERROR, "pre_processing_crop_enable: %d, out of range[0,1]\n", p.pre_processing_crop_enable);
      fail();
    }
    if (p.pre_processing_crop_enable != 0) {
      if (w.right > p.pic_width || w.bottom > p.pic_height) {
        LOGIC_LOG(VPU_LOG_ERROR, "pre_conf_win.right: %d, pic_width:%d pre_conf_win.bottom:%d pic_height:%d\n", w.right,
                  p.pic_width, w.bottom, p.pic_height);
        fail();
      }
      if ((w.left | w.top | w.right | w.bottom) == 0) {
        LOGIC_LOG(VPU_LOG_ERROR, "pre_conf_win is zero\n");
        fail();
      }
      if ((w.right - w.left) % 8 != 0 || (w.bottom - w.top) % 8 != 0) {
        LOGIC_LOG(VPU_LOG_ERROR, "pre_crop_width:%d pre_crop_height:%d\n", w.right - w.left, w.bottom - w.top);
        fail();
      }
      // Rotation or mirroring tightens the alignment of the crop origin from 2 to 32. A left edge
      // of 34 is accepted for an upright picture but refused once mirror_mode is set.
      if (p.rotation_mode != 0 || p.mirror_mode != 0) {
        if (w.left % 32 != 0 || w.top % 32 != 0) {
          LOGIC_LOG(VPU_LOG_ERROR, "left:%d top:%d cropPosAlignSize:32\n", w.left, w.top);
          fail();
        }
      } else if (w.left % 2 != 0 || w.top % 2 != 0) {
        LOGIC_LOG(VPU_LOG_ERROR, "left:%d top:%d cropPosAlignSize:2\n", w.left, w.top);
        fail();
      }
    }
  }
  return failed ? CODEC_RET_INVALID_PARAM : CODEC_RET_SUCCESS;
}

// Checks the whole group before it writes a word, so a refused call leaves the image, m_mirror and
// m_rotation as they were. The words are then updated under one lock, and a reader that takes the
// lock cannot see half a group.
int WaveEncoder::SetBasicParam(EncoderBasicParamEx& p) {
  if (CheckBasicParam(p) != 0) {
    return CODEC_RET_INVALID_PARAM;
  }
  uint32_t profile = 0;
  if (IsCodec(CODEC_STD_H265)) {
    // Maps 8, 9 and 10 to 1, 2 and 3, and leaves 0 as 0. GetBasicParam adds the 7 back, so the two
    // must change together.
    profile = p.profile >= 8 && p.profile <= 10 ? p.profile - 7 : 0;
  } else if (IsCodec(CODEC_STD_H264)) {
    profile = p.profile <= 5 ? p.profile : 0;
  } else {
    p.profile = 0;
  }
  std::lock_guard<std::mutex> lock(m_state_mutex);
  // Width goes in the low half and height in the high half, so 1920x1080 becomes 0x04380780. The
  // limit of 8192 checked above keeps both within 16 bits.
  m_set_param[SP_PIC_SIZE] = (p.pic_width & 0xFFFF) | (p.pic_height << 16);
  uint32_t coding = m_set_param[SP_CODING];
  // For AV1 the profile bits keep the value they had in the image.
  if (!IsCodec(CODEC_STD_AV1)) {
    coding = SetField(coding, kProfileMask, 0, profile);
  }
  coding = SetField(coding, kLevelMask, kLevelShift, p.level);
  if (IsCodec(CODEC_STD_H265)) {
    coding = SetField(coding, kTierMask, kTierShift, p.tier_idc);
  }
  m_set_param[SP_CODING] = SetField(coding, kChromaFormatMask, kChromaFormatShift, p.chroma_format_idc);
  m_set_param[SP_CONF_WIN_TB] =
      (static_cast<uint32_t>(p.confWin.top) & 0xFFFF) | (static_cast<uint32_t>(p.confWin.bottom) << 16);
  m_set_param[SP_CONF_WIN_LR] =
      (static_cast<uint32_t>(p.confWin.left) & 0xFFFF) | (static_cast<uint32_t>(p.confWin.right) << 16);
  m_set_param[SP_FRAME_RATE] = p.frame_rate;
  // The field says what the group asks for now: a second call replaces the
  // first rotation and mirror rather than adding to them.
  uint32_t field = (RotationCode(p.rotation_mode) << kRotationShift) | (p.mirror_mode << kMirrorShift);
  // The enable bit is set only when there is something to do, so 0 degrees without a mirror turns
  // the stage off. For 270 degrees the rotation code is 3.
  if (field != 0) {
    field |= kRotMirrorEnable;
  }
  m_set_param[SP_ROT_MIRROR] = (m_set_param[SP_ROT_MIRROR] & ~(kRotMirrorEnable | kRotationMask | kMirrorMask)) | field;
  if (m_traits.pre_processing_crop) {
    // With the crop off, the position and size words keep their last values, and GetBasicParam
    // still reports that window beside an enable of 0.
    m_set_param[SP_CROP_ENABLE] = (m_set_param[SP_CROP_ENABLE] & ~1u) | p.pre_processing_crop_enable;
    if (p.pre_processing_crop_enable != 0) {
      const EncoderCropWin& w = p.pre_conf_win;
      // The core takes an origin and a size, not two corners. Left 32, top 64, right 1952 and
      // bottom 1144 give a position word of 0x00200040 and a size word of 0x04380780.
      m_set_param[SP_CROP_POS] = (w.top & 0xFFFF) | (w.left << 16);
      m_set_param[SP_CROP_SIZE] = ((w.right - w.left) & 0xFFFF) | ((w.bottom - w.top) << 16);
    }
  }
  // These copies keep the caller's values, so m_rotation is in degrees and not the core's code.
  m_mirror = static_cast<int32_t>(p.mirror_mode);
  m_rotation = static_cast<int32_t>(p.rotation_mode);
  return CODEC_RET_SUCCESS;
}

// Decodes the group from the image rather than from a saved copy, reversing the packing in
// SetBasicParam. The structure is reset first, so fields that do not apply, such as the tier
// outside H.265 or the crop on WAVE627, come back with their defaults.
int WaveEncoder::GetBasicParam(EncoderBasicParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  p = EncoderBasicParamEx{};
  p.pic_width = m_set_param[SP_PIC_SIZE] & 0xFFFF;
  p.pic_height = m_set_param[SP_PIC_SIZE] >> 16;
  p.frame_rate = m_set_param[SP_FRAME_RATE];
  p.confWin.top = static_cast<int32_t>(m_set_param[SP_CONF_WIN_TB] & 0xFFFF);
  p.confWin.bottom = static_cast<int32_t>(m_set_param[SP_CONF_WIN_TB] >> 16);
  p.confWin.left = static_cast<int32_t>(m_set_param[SP_CONF_WIN_LR] & 0xFFFF);
  p.confWin.right = static_cast<int32_t>(m_set_param[SP_CONF_WIN_LR] >> 16);
  uint32_t coding = m_set_param[SP_CODING];
  p.chroma_format_idc = (coding & kChromaFormatMask) >> kChromaFormatShift;
  p.level = static_cast<uint8_t>((coding & kLevelMask) >> kLevelShift);
  uint32_t profile = coding & kProfileMask;
  if (IsCodec(CODEC_STD_H265)) {
    p.tier_idc = static_cast<uint8_t>((coding & kTierMask) >> kTierShift);
    p.profile = profile >= 1 && profile <= 3 ? profile + 7 : 0;
  } else if (IsCodec(CODEC_STD_H264)) {
    p.profile = profile <= 5 ? profile : 0;
  }
  uint32_t field = m_set_param[SP_ROT_MIRROR];
  p.mirror_mode = (field & kMirrorMask) >> kMirrorShift;
  p.rotation_mode = ((field & kRotationMask) >> kRotationShift) * 90;
  if (m_traits.pre_processing_crop) {
    p.pre_processing_crop_enable = static_cast<uint8_t>(m_set_param[SP_CROP_ENABLE] & 1);
    p.pre_conf_win.top = m_set_param[SP_CROP_POS] & 0xFFFF;
    p.pre_conf_win.left = m_set_param[SP_CROP_POS] >> 16;
    // The image stores a size, so the right and bottom edges are rebuilt from the origin, which
    // has to be decoded first.
    p.pre_conf_win.right = p.pre_conf_win.left + (m_set_param[SP_CROP_SIZE] & 0xFFFF);
    p.pre_conf_win.bottom = p.pre_conf_win.top + (m_set_param[SP_CROP_SIZE] >> 16);
  }
  return CODEC_RET_SUCCESS;
}

// The index decides what param must point to: for ENCODE_PARAM_BASIC that is an
// EncoderBasicParamEx, which is overwritten. Other indexes go to GetEncodeParamGroup.
int WaveEncoder::GetEncodeParam(EncodeParamIndexType index, void* param) {
  if (param == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "param is nullptr\n");
    return CODEC_RET_INVALID_PARAM;
  }
  if (index == ENCODE_PARAM_BASIC) {
    return GetBasicParam(*static_cast<EncoderBasicParamEx*>(param));
  }
  return GetEncodeParamGroup(index, param);
}

// Mirrors GetEncodeParam, with the same pairing of index and structure. Only the basic group is
// handled here.
int WaveEncoder::SetEncodeParam(EncodeParamIndexType index, void* param) {
  if (param == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "param is nullptr\n");
    return CODEC_RET_INVALID_PARAM;
  }
  if (index == ENCODE_PARAM_BASIC) {
    return SetBasicParam(*static_cast<EncoderBasicParamEx*>(param));
  }
  return SetEncodeParamGroup(index, param);
}

// Returns null if the allocation or BufferResourceInit fails, and a failed buffer never enters a
// pool. A pooled buffer is shared between the pool and the caller; otherwise the caller gets the
// only reference kept here.
std::shared_ptr<BufferResource> WaveEncoder::CreateNewBufferResource(unsigned size, CodecMemTypes type,
                                                                     MemAttribute attribute, bool pooled) {
  std::shared_ptr<BufferResource> buffer(new (std::nothrow)
                                             BufferResource(m_device_interaction, type, attribute, nullptr, size));
  if (!buffer || !buffer->BufferResourceInit()) {
    LOGIC_LOG(VPU_LOG_ERROR, "buffer failed memtype:%d attribute:%d\n", static_cast<int>(type),
              static_cast<int>(attribute));
    return nullptr;
  }
  if (!pooled) return buffer;
  std::lock_guard<std::mutex> lock(m_pool_mutex);
  // Order of creation matters: GetValidBuffer pairs buffers of different attributes by their
  // position in their pools.
  m_buffer_pools[attribute].push_back(buffer);
  return buffer;
}

// Picks the buffer at the current source position from the pool asked for, after waiting on the
// source buffer's fence whichever attribute is wanted. Only a request for MEM_ATTR_ENC_SOURCE
// moves the position on, so the other buffers of a set have to be fetched before its source. The
// result is null if the wait fails or a pool has no such entry.
std::shared_ptr<BufferResource> WaveEncoder::GetValidBuffer(unsigned& index, MemAttribute attribute) {
  // The fence wait runs without the pool lock, so a slow source fence holds
  // up only this caller; the set is taken only if nobody took it meanwhile.
  for (;;) {
    std::shared_ptr<BufferResource> waited;
    uint32_t cursor = 0;
    {
      std::lock_guard<std::mutex> lock(m_pool_mutex);
      auto sources = m_buffer_pools.find(MEM_ATTR_ENC_SOURCE);
      // Also covers an empty pool, since position 0 is not below size 0, and returns before
      // anything is waited on.
      if (sources == m_buffer_pools.end() || m_src_buffer_index >= sources->second.size()) {
        return nullptr;
      }
      cursor = m_src_buffer_index;
      // The copied pointer keeps the buffer alive during the unlocked wait, even if
      // DestoryBufferManager clears the pools meanwhile.
      waited = sources->second[cursor];
    }
    if (!waited || !waited->fence_wait(m_traits.fence_timeout_ms, true)) {
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_pool_mutex);
    // The earlier iterator cannot be reused, because the pools may have been changed or cleared
    // while the lock was free.
    auto sources = m_buffer_pools.find(MEM_ATTR_ENC_SOURCE);
    if (sources == m_buffer_pools.end() || cursor >= sources->second.size()) {
      return nullptr;
    }
    // Comparing the position catches another caller taking this set, and comparing the pointer
    // catches a rebuilt pool with a different buffer in the same place. Either way the loop starts
    // again from the current position.
    if (m_src_buffer_index != cursor || sources->second[cursor] != waited) {
      continue;
    }
    index = cursor;
    if (attribute == MEM_ATTR_ENC_SOURCE) {
      // Wraps round at the end: with three source buffers, position 2 is followed by 0.
      m_src_buffer_index = (cursor + 1) % sources->second.size();
      return waited;
    }
    std::vector<std::shared_ptr<BufferResource>>& pool = m_buffer_pools[attribute];
    return cursor < pool.size() ? pool[cursor] : nullptr;
  }
}

// Drops only the pools' references; a buffer that someone else still holds lives on until that
// reference goes.
void WaveEncoder::DestoryBufferManager() {
  std::lock_guard<std::mutex> lock(m_pool_mutex);
  m_buffer_pools.clear();
}

size_t WaveEncoder::PoolSize(MemAttribute attribute) {
  std::lock_guard<std::mutex> lock(m_pool_mutex);
  // Uses find rather than the index operator, so asking for an unknown attribute does not add an
  // empty pool.
  auto pool = m_buffer_pools.find(attribute);
  return pool == m_buffer_pools.end() ? 0 : pool->second.size();
}

// Wraps CreateWaveEncoder and undoes a partial creation. If the core already has an instance,
// DestroyEncoder undoes everything; otherwise only the instance id and the pools need releasing.
// The caller gets the error of the creation, not that of the cleanup.
int WaveEncoder::CreateEncoder(CodecPixFmt format) {
  int result = CreateWaveEncoder(format);
  if (result == CODEC_RET_SUCCESS) {
    return result;
  }
  if (CoreInstanceIndex() >= 0) {
    DestroyEncoder();
    return result;
  }
  if (m_vpu_instance_id >= 0 && !m_device_interaction->CloseInstanceId(m_vpu_instance_id)) {
    LOGIC_LOG(VPU_LOG_ERROR, "CloseInstanceId instance id failed\n");
  }
  m_vpu_instance_id = -1;
  DestoryBufferManager();
  return result;
}

// Takes the steps in order of dependence: format check, instance id, core instance, source layout,
// then sequence start. On failure it returns at once and leaves what it acquired for CreateEncoder
// to release.
int WaveEncoder::CreateWaveEncoder(const CodecPixFmt& format) {
  if (CoreInstanceIndex() != -1 || m_vpu_instance_id != -1) {
    LOGIC_LOG(VPU_LOG_CRITICAL, "instance id already created\n");
  }
  // Comes first so that an unsupported format is refused before an instance id is opened.
  int result = CheckSrcFormatSupport(format);
  if (result != 0) {
    return result;
  }
  if (!m_device_interaction->OpenInstanceId(m_vpu_instance_id)) {
    LOGIC_LOG(VPU_LOG_ERROR, "get instance index failed\n");
    return CODEC_RET_NO_RESOURCE;
  }
  result = CreateEncoderInstanceCmd();
  if (result != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "create instance failed\n");
    return result;
  }
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frame_rate = 0;
  {
    // The values are copied out so that the lock is not held over the calls and commands that
    // follow.
    std::lock_guard<std::mutex> lock(m_state_mutex);
    width = m_set_param[SP_PIC_SIZE] & 0xFFFF;
    height = m_set_param[SP_PIC_SIZE] >> 16;
    frame_rate = m_set_param[SP_FRAME_RATE];
  }
  FormatConfigureSourceParam(format, width, height);
  FormatConfigureQtsicParam(format);
  m_device_interaction->IncreaseInstanceLoad(width, height, frame_rate, m_codec_std);
  // Set before the sequence command, whereas m_src_buffer_info.src_format takes the format only
  // once that command has succeeded.
  m_creating_format = format;
  result = InitEncoderSequenceCmd();
  if (result != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "init param failed\n");
    return result;
  }
  m_src_buffer_info.src_format = format;
  // Stored last and with release order, so a thread that reads true with an acquire load also sees
  // the format written above.
  m_created.store(true, std::memory_order_release);
  return CODEC_RET_SUCCESS;
}

// Without a core instance it reports CODEC_RET_NOT_READY but still closes an open instance id. A
// second call therefore does no harm beyond a warning and that code.
int WaveEncoder::DestroyEncoder() {
  int result = CODEC_RET_SUCCESS;
  if (CoreInstanceIndex() < 0) {
    LOGIC_LOG(VPU_LOG_WARNING, "DO not destory instance due to instace id -1\n");
    result = CODEC_RET_NOT_READY;
  } else {
    // Cleared before the destroy command goes out, so the encoder no longer counts as created
    // while the core tears it down.
    m_created.store(false, std::memory_order_release);
    uint32_t image[2] = {0, 0};
    CmdBufferMessage message = NoBufferMessage();
    result = GenerateSendCmd(m_traits.destroy_cmd, image, 2, message);
    // The image is read back after the command: the low two bits of word 0 hold the run status and
    // word 1 the reason. A failure is only logged, and the index and the pools are given up all
    // the same.
    if (result != 0 || (image[0] & 0x3) == 0) {
      LOGIC_LOG(VPU_LOG_CRITICAL, "destory instance failed reason:0x%x run_cmd_status:%d\n", image[1], image[0] & 0x3);
    }
    m_core_instance_index.store(-1, std::memory_order_release);
    DestoryBufferManager();
  }
  if (m_vpu_instance_id >= 0) {
    if (!m_device_interaction->CloseInstanceId(m_vpu_instance_id)) {
      LOGIC_LOG(VPU_LOG_ERROR, "CloseInstanceId instance id failed\n");
    }
    m_vpu_instance_id = -1;
  }
  return result;
}
