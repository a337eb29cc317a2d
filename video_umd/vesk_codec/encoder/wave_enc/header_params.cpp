// The header groups of the encoders: timing information, the access-unit
// delimiter and end NAL units, caller SEI payloads for the next picture, and
// caller VUI and HRD structures, which are packed into bit strings here and
// handed to the core in device buffers whose addresses and bit lengths the
// SET_PARAM image carries.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "cbs/cbs_h264.h"
#include "cbs/cbs_h265.h"
#include "debug_dump.h"
#include "image_fields.h"
#include "log.h"
#include "wave_encoder.h"

// Translates caller records for timing, NAL unit, SEI, VUI and HRD settings into bit fields of two
// register images, m_set_param for the sequence and m_pic_param for the picture, and reads them
// back. Timing and NAL unit values go straight into the images. SEI payloads are copied unchanged
// into a device buffer by UploadSei, while VUI and HRD structures share SetPackedHeader, which
// packs them by codec and uploads the result. In both upload paths the enable bit is set only
// after the copy succeeded and the address was stored. Image access happens under m_state_mutex,
// which the public setters and getters take themselves.
static_assert(sizeof(SeiParamEx) == 48, "SeiParamEx is laid out for callers");
static_assert(sizeof(VuiParamEx) == 7740, "VuiParamEx is laid out for callers");
static_assert(sizeof(HrdParamEx) == 7676, "HrdParamEx is laid out for callers");

namespace {

// Both timing fields of the image are 32 bits wide, so this limit is kept by CheckTimingInfoParam
// alone and not by the field width.
constexpr uint32_t kMaxTimingValue = 65535;
// In bytes, 16384. The longest string that the 14-bit length field can announce is 16383 bits,
// which rounds up to 2048 bytes and so fits.
constexpr unsigned kHeaderBufferSize = 0x4000;
constexpr uint32_t kMaxSeiSize = 0xFFFF;  // bits 16-31 of the SEI word

}  // namespace

// What tells the VUI upload from the HRD upload.
struct PackedHeaderKind {
  const char* enable_message;
  const char* no_buffer_message;
  // The failure texts come in pairs, and SetPackedHeader picks the one for the codec in use.
  const char* avc_pack_failed;
  const char* hevc_pack_failed;
  // Unlike the messages above, which are printed through "%s", the copy messages are format
  // strings themselves and must take exactly one integer, the byte count.
  const char* avc_copy_failed;
  const char* hevc_copy_failed;
  // Receives the dump folder, the core instance index and the frame counter as a long, in that
  // order.
  const char* dump_format;
  MemAttribute attribute;
  ImageField enable;
  // The width of this field also sets the longest packed string that SetPackedHeader accepts.
  ImageField bits;
  ImageField address;
};

namespace {

// The initialisers are matched to the members by position, so a new member of PackedHeaderKind
// must be added at the same place in both tables.
const PackedHeaderKind kVuiHeader = {
    "enable_rbsp_vui out of range[0,1]\n",
    "there is no vui buffer\n",
    "h264_vui BuildPackedVuiBitstream failed\n",
    "h265_vui BuildPackedVuiBitstream failed\n",
    "h264_vui CopyResourceFromVirt size:%d",
    "h265_vui CopyResourceFromVirt size:%d",
    "%s/vui_%d_%ld.bin",
    MEM_ATTR_ENC_VUI,
    kSpEnableVui,
    kSpVuiBits,
    kSpVuiAddress,
};

const PackedHeaderKind kHrdHeader = {
    "enable_rbsp_hrd out of range[0,1]\n",
    "there is no hrd buffer\n",
    "h264_hrd_param BuildPackedHrdBitStream failed\n",
    "h265_hrd_param BuildPackedHrdBitStream failed\n",
    "h264_hrd_param CopyResourceFromVirt size:%d",
    "h265_hrd_param CopyResourceFromVirt size:%d",
    "%s/hrd_%d_%ld.bin",
    MEM_ATTR_ENC_HRD,
    kSpEnableHrd,
    kSpHrdBits,
    kSpHrdAddress,
};

// Runs a packer and hands its buffer to `out`, which then owns it.
template <typename Packer, typename Record, typename Build>
bool PackInto(BitstreamOperate& out, Record& record, Build build) {
  Packer packer;
  bool packed = (packer.*build)(record);
  // Only the base part of the packer is copied out, and this happens whether or not the packing
  // succeeded. The caller therefore has to free the data after a failure too.
  out = static_cast<BitstreamOperate&>(packer);
  return packed;
}

}  // namespace

// The limits are inclusive: 65535 passes and 65536 fails. Zero is accepted for both values.
int WaveEncoder::CheckTimingInfoParam(TimingParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  if (p.num_units_in_tick > kMaxTimingValue) {
    PARAM_RULE_FAILED("num_uints_in_tick:%d out of range [0, 65535] for HEVC\n", p.num_units_in_tick);
  }
  if (p.time_scale > kMaxTimingValue)
    PARAM_RULE_FAILED("time_scale:%d out of range [0, 65535] for HEVC\n", p.time_scale);
  return result;
}

int WaveEncoder::SetTimingInfoParam(TimingParamEx& p) {
  if (CheckTimingInfoParam(p) != 0) return CODEC_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(m_state_mutex);
  PutField(m_set_param, kSpNumUnitsInTick, p.num_units_in_tick);
  PutField(m_set_param, kSpTimeScale, p.time_scale);
  return CODEC_RET_SUCCESS;
}

// The record is not cleared first, unlike in the SEI, VUI and HRD getters; just these two members
// are written.
int WaveEncoder::GetTimingInfoParam(TimingParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  p.num_units_in_tick = GetField(m_set_param, kSpNumUnitsInTick);
  p.time_scale = GetField(m_set_param, kSpTimeScale);
  return CODEC_RET_SUCCESS;
}

// Each flag ends up in a one-bit field, where PutField would mask a 2 down to 0 and turn the
// request off without notice. Values above 1 are therefore refused here.
int WaveEncoder::CheckNualParam(NualParamEx& p) {
  int result = CODEC_RET_SUCCESS;
  if (p.enable_aud > 1) PARAM_RULE_FAILED("enable_aud:%d out of range [0, 1] \n", p.enable_aud);
  if (p.enable_eos > 1) PARAM_RULE_FAILED("enable_eos:%d out of range [0, 1]\n", p.enable_eos);
  if (p.enable_eob > 1) PARAM_RULE_FAILED("enable_eob:%d out of range [0, 1]\n", p.enable_eob);
  return result;
}

// The three flags are spread over both images: the delimiter flag belongs to the sequence image,
// the two end flags to the picture image, in a word that the core's traits name.
int WaveEncoder::SetNualParam(NualParamEx& p) {
  if (CheckNualParam(p) != 0) return CODEC_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(m_state_mutex);
  uint32_t end_word = m_traits.pic_words_of.end_flags;
  PutField(m_set_param, kSpEnableAud, p.enable_aud);
  PutField(m_pic_param, kPicEndOfSequence.At(end_word), p.enable_eos);
  PutField(m_pic_param, kPicEndOfBitstream.At(end_word), p.enable_eob);
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::GetNualParam(NualParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  uint32_t end_word = m_traits.pic_words_of.end_flags;
  p.enable_aud = GetField(m_set_param, kSpEnableAud);
  p.enable_eos = GetField(m_pic_param, kPicEndOfSequence.At(end_word));
  p.enable_eob = GetField(m_pic_param, kPicEndOfBitstream.At(end_word));
  return CODEC_RET_SUCCESS;
}

// Call with m_state_mutex held, as SetSeiParam does: the picture image is written here without
// taking the lock. On failure the image is left as it was.
int WaveEncoder::UploadSei(bool prefix, uint32_t size, void* data) {
  const EncPicParamWords& words = m_traits.pic_words_of;
  const char* setting_failed =
      prefix ? "prefix sei setting failed prefix_size:%u" : "suffix sei setting failed suffix_sei_size:%u";
  unsigned index = 0;
  std::shared_ptr<BufferResource> buffer = GetValidBuffer(index, prefix ? MEM_ATTR_ENC_SEI : MEM_ATTR_ENC_SEI_SUFFIX);
  // The size goes into 16 bits of the SEI word: a larger payload would be
  // announced with a wrong length.
  if (!buffer || size == 0 || size > kMaxSeiSize || data == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, setting_failed, size);
    return CODEC_RET_INVALID_PARAM;
  }
  if (!CopyResourceFromVirt(buffer, 0, data, size)) {
    LOGIC_LOG(VPU_LOG_ERROR,
              prefix ? "prefix sei CopyResourceFromVirt prefix_size:%u"
                     : "suffix sei CopyResourceFromVirt suffix_sei_size:%u",
              size);
    return CODEC_RET_INVALID_PARAM;
  }
  // Prefix and suffix SEI use the same bit layout in different words, so the kPicSei fields are
  // moved with At() to the words chosen here.
  uint32_t address_word = prefix ? words.prefix_sei_address : words.suffix_sei_address;
  uint32_t sei_word = prefix ? words.prefix_sei : words.suffix_sei;
  PutField(m_pic_param, kPicSeiAddress.At(address_word), static_cast<uint32_t>(buffer->GetBufferResourceDevAddr()));
  if (m_debug_dump) {
    DebugDumpWrite(DebugDumpPath(prefix ? "%s/prefix_%d_%ld.bin" : "%s/suffix_%d_%ld.bin", m_debug_dump_folder.c_str(),
                                 CoreInstanceIndex(), static_cast<long>(m_frame_counter)),
                   data, size);
  }
  // Enable bit and size share one word. A size of 100 sets the upper half to 100 and bit 0 to 1,
  // which gives 0x00640001 if the bits between are clear.
  PutField(m_pic_param, kPicSeiEnable.At(sei_word), 1);
  PutField(m_pic_param, kPicSeiSize.At(sei_word), size);
  return CODEC_RET_SUCCESS;
}

// A flag of 0 leaves the words of that SEI untouched. The prefix is handled first: if it fails,
// the suffix is not tried, and if the suffix fails, the prefix that was already stored stays in
// the image.
int WaveEncoder::SetSeiParam(SeiParamEx& p) {
  if (p.enable_prefix_sei > 1 || p.enable_suffix_sei > 1) {
    LOGIC_LOG(VPU_LOG_ERROR, "enable_suffix_sei  enable_prefix_sei out of range[0,1]\n");
    return CODEC_RET_INVALID_PARAM;
  }
  std::lock_guard<std::mutex> lock(m_state_mutex);
  if (p.enable_prefix_sei) {
    int result = UploadSei(true, p.prefix_size, p.prefix_sei_data);
    if (result != CODEC_RET_SUCCESS) return result;
  }
  // Suffix SEI exists in H.265 only; other codecs ignore the request.
  if (p.enable_suffix_sei && IsCodec(CODEC_STD_H265)) {
    return UploadSei(false, p.suffix_sei_size, p.suffix_sei_data);
  }
  return CODEC_RET_SUCCESS;
}

// Only the two flags are read back; sizes and data pointers are returned as zero.
int WaveEncoder::GetSeiParam(SeiParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  p.enable_prefix_sei = GetField(m_pic_param, kPicSeiEnable.At(m_traits.pic_words_of.prefix_sei));
  p.enable_suffix_sei = GetField(m_pic_param, kPicSeiEnable.At(m_traits.pic_words_of.suffix_sei));
  return CODEC_RET_SUCCESS;
}

// Common path of SetVuiParam and SetHrdParam. The pack callbacks run with m_state_mutex held, so
// they must not call a method that takes it, because std::mutex is not recursive. A failure leaves
// the enable, length and address fields as they were, so a header set earlier stays in force.
int WaveEncoder::SetPackedHeader(const PackedHeaderKind& kind, uint32_t enable,
                                 const std::function<bool(BitstreamOperate&)>& pack_avc,
                                 const std::function<bool(BitstreamOperate&)>& pack_hevc) {
  if (enable > 1) {
    LOGIC_LOG(VPU_LOG_ERROR, "%s", kind.enable_message);
    return CODEC_RET_INVALID_PARAM;
  }
  std::lock_guard<std::mutex> lock(m_state_mutex);
  if (enable == 0) {
    // Switching off clears just the enable bit. It needs no buffer and succeeds for any codec,
    // since the codec test comes later.
    PutField(m_set_param, kind.enable, 0);
    return CODEC_RET_SUCCESS;
  }
  std::shared_ptr<BufferResource> buffer;
  // Once the encoder is created, the buffer is requested by the attribute of this header kind.
  // Before that, a new one is made with the general header attribute.
  if (Created()) {
    unsigned index = 0;
    buffer = GetValidBuffer(index, kind.attribute);
  } else {
    buffer = CreateNewBufferResource(kHeaderBufferSize, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_HEADER);
  }
  if (!buffer) {
    LOGIC_LOG(VPU_LOG_ERROR, "%s", kind.no_buffer_message);
    return CODEC_RET_INVALID_PARAM;
  }
  // Only H.264 and H.265 have packers here. Other codecs are refused before anything is packed, so
  // this return has no packed data to free.
  bool avc = IsCodec(CODEC_STD_H264);
  if (!avc && !IsCodec(CODEC_STD_H265)) {
    LOGIC_LOG(VPU_LOG_ERROR, "codec_type:%d unsupported vui\n", static_cast<int>(m_codec_type));
    return CODEC_RET_INVALID_PARAM;
  }
  BitstreamOperate packed;
  bool ok = avc ? pack_avc(packed) : pack_hevc(packed);
  // The length field of word 29 holds 14 bits: a longer string would reach
  // the core with a wrong length.
  uint32_t max_bits = kind.bits.Mask() >> kind.bits.shift;
  int result = CODEC_RET_SUCCESS;
  // For both kinds max_bits is 16383: the VUI mask 0x3FFF0 shifted right by 4 and the HRD mask
  // 0xFFFC0000 shifted right by 18 both give 0x3FFF.
  if (!ok || packed.total < 0 || static_cast<uint32_t>(packed.total) > max_bits) {
    if (ok) LOGIC_LOG(VPU_LOG_ERROR, "packed length:%d bits out of range [0,%u]\n", packed.total, max_bits);
    LOGIC_LOG(VPU_LOG_ERROR, "%s", avc ? kind.avc_pack_failed : kind.hevc_pack_failed);
    result = CODEC_RET_INVALID_PARAM;
  } else {
    // Rounds up to whole bytes: 21 bits give 28 / 8 = 3. An empty string gives 0 bytes, so the
    // copy and the dump are skipped, yet the header is still enabled with length 0.
    unsigned bytes = static_cast<unsigned>(packed.total + 7) / 8;
    if (bytes > 0 && !CopyResourceFromVirt(buffer, 0, packed.data, bytes)) {
      LOGIC_LOG(VPU_LOG_ERROR, avc ? kind.avc_copy_failed : kind.hevc_copy_failed, bytes);
      result = CODEC_RET_INVALID_PARAM;
    } else {
      PutField(m_set_param, kind.bits, static_cast<uint32_t>(packed.total));
      PutField(m_set_param, kind.address, static_cast<uint32_t>(buffer->GetBufferResourceDevAddr()));
      if (m_debug_dump && bytes > 0) {
        DebugDumpWrite(DebugDumpPath(kind.dump_format, m_debug_dump_folder.c_str(), CoreInstanceIndex(),
                                     static_cast<long>(m_frame_counter)),
                       packed.data, bytes);
      }
      PutField(m_set_param, kind.enable, 1);
    }
  }
  // Success and failure both come through here. A return added between the packing and this line
  // would leak the packed data.
  free(packed.data);
  return result;
}

// The callbacks capture the record by reference, which works because SetPackedHeader runs them
// before it returns and does not keep them.
int WaveEncoder::SetVuiParam(VuiParamEx& p) {
  return SetPackedHeader(
      kVuiHeader, p.enable_rbsp_vui,
      [&p](BitstreamOperate& out) {
        return PackInto<H264VuiBitstream>(out, p.h264_vui, &H264VuiBitstream::BuildPackedVuiBitstream);
      },
      [&p](BitstreamOperate& out) {
        return PackInto<H265VuiBitstream>(out, p.h265_vui, &H265VuiBitstream::BuildPackedVuiBitstream);
      });
}

int WaveEncoder::SetHrdParam(HrdParamEx& p) {
  return SetPackedHeader(
      kHrdHeader, p.enable_rbsp_hrd,
      [&p](BitstreamOperate& out) {
        return PackInto<H264HrdBitstream>(out, p.h264_hrd, &H264HrdBitstream::BuildPackedHrdBitStream);
      },
      [&p](BitstreamOperate& out) {
        return PackInto<H265HrdBitstream>(out, p.h265_hrd, &H265HrdBitstream::BuildPackedHrdBitStream);
      });
}

// The structures cannot be recovered from the image, which holds just a length and an address, so
// all but the enable flag comes back as zero.
int WaveEncoder::GetVuiParam(VuiParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  p.enable_rbsp_vui = GetField(m_set_param, kSpEnableVui);
  return CODEC_RET_SUCCESS;
}

// As with the VUI getter, only the enable flag carries a value.
int WaveEncoder::GetHrdParam(HrdParamEx& p) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  memset(&p, 0, sizeof(p));
  p.enable_rbsp_hrd = GetField(m_set_param, kSpEnableHrd);
  return CODEC_RET_SUCCESS;
}
