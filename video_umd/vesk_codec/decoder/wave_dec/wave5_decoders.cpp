/*
 * Drives the WAVE517 and WAVE511 decoder cores by filling register images and sending them as
 * commands; a traits record holds the command numbers, image sizes and mode switches that differ.
 * A session creates the instance, starts the sequence, registers frame buffers and then decodes
 * pictures, in that order, because InitSeq supplies the picture size and stride that the later
 * steps use. GenerateSendCmd is the common way out: sequence and picture commands are queued, the
 * others are waited for. The state carried between pictures is the input ring index and the
 * picture count.
 */
#include "wave5_decoders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug_dump.h"
#include "decoder_command.h"
#include "device_interaction.h"
#include "log.h"
#include "pix_fmt_layout.h"
#include "vesk_sync.h"

namespace {

constexpr uint32_t kCodecH264 = 0;

// Words of the register images (word j goes to the j-th register of the
// command's range in the core's register table).
enum CreateWord : uint32_t {
  CREATE_WORK_ADDR = 0,  // 0x114
  CREATE_WORK_SIZE = 1,  // 0x118
  CREATE_OPTION = 4,     // 0x124, low 4 bits
  CREATE_CONST_13C = 6,  // 0x13c
};
constexpr uint32_t kCreateConst13c = 3;
constexpr uint32_t kCreateOptionMask = 0xF;

enum InitSeqWord : uint32_t {
  SEQ_START = 0,         // 0x104
  SEQ_STREAM_START = 1,  // 0x118
  SEQ_STREAM_END = 2,    // 0x11c
  SEQ_OPTION = 3,        // 0x120
  SEQ_VAPARAM = 4,       // 0x138
  SEQ_WORDS = 9,
};
constexpr uint32_t kStreamOption = 0x80000001;
constexpr uint32_t kStreamOptionFlag0 = 2;  // set by bit 0 of the input's option flags

enum QueryWord : uint32_t {
  QUERY_KIND = 0,          // 0x104
  QUERY_BIT_DEPTH = 6,     // 0x124: bits 0-3 luma, 4-7 chroma
  QUERY_FB_COUNT = 11,     // 0x138: bits 0-4
  QUERY_EXTRA_FB = 12,     // 0x13c: bits 0-4
  QUERY_PIC_SIZE = 16,     // 0x14c: height 0-15, width 16-31
  QUERY_TASK_UNIT_A = 38,  // 0x1b0
  QUERY_TASK_UNIT_B = 39,  // 0x1b4
  QUERY_SUCCESS = 49,      // 0x1dc
  QUERY_WORDS = 52,
};
constexpr uint32_t kQueryKindResult = 2;

enum SetFbWord : uint32_t {
  FB_GROUP = 0,      // 0x104
  FB_FORMAT = 1,     // 0x118
  FB_PIC_SIZE = 2,   // 0x11c
  FB_INDEXES = 3,    // 0x120
  // Eight slots of five words fill words 4 to 43 (slot 7 starts at 4 + 5 * 7 = 39), right up to
  // FB_MV_BASE; its eight words end at 51, just before the task words. Changing kFbSlots or the
  // step would make these ranges overlap.
  FB_SLOT_BASE = 4,  // 0x134 + 16s: luma, Cb, Cr/Y table twice, C table
  FB_SLOT_STEP = 5,
  FB_MV_BASE = 44,    // 0x1b4 + 4s
  FB_TASK_ADDR = 52,  // 0x1d4
  FB_TASK_SIZE = 53,  // 0x1d8
};
constexpr uint32_t kFbGroupFirst = 1u << 3;
constexpr uint32_t kFbGroupLast = 1u << 4;
constexpr uint32_t kFbStrideMask = 0xFFFF;
constexpr uint32_t kFbInterleaveShift = 16;
constexpr uint32_t kFbFormatShift = 20;
constexpr uint32_t kFbLinear = (1u << 23) | (1u << 28);
constexpr uint32_t kFbFormatDeep1 = 1;
constexpr uint32_t kFbFormatDeep2 = 5;
constexpr uint32_t kFbIndexMask = 31;
constexpr uint32_t kFbFirstIndexShift = 8;
constexpr int kFbSlots = 8;

enum UpdateFbWord : uint32_t {
  UPD_START = 0,     // 0x104
  UPD_STRIDE = 1,    // 0x118, bits 16-31
  UPD_PIC_SIZE = 2,  // 0x11c
  UPD_INDEXES = 3,   // 0x120
  UPD_LUMA = 4,      // 0x134, then Cb and Cr
  UPD_WORDS = 14,
};
constexpr uint32_t kUpdateIndexes = 0x00FF00FF;  // 0xff around the slot byte
constexpr uint32_t kUpdateSlotShift = 8;

enum PicWord : uint32_t {
  PIC_STREAM_START = 1,    // 0x118
  PIC_STREAM_END = 2,      // 0x11c
  PIC_OPTION = 3,          // 0x120
  PIC_FLAGS = 5,           // 0x128
  PIC_SELECT = 7,          // 0x130
  PIC_POOL_SMALL = 8,      // 0x134
  PIC_VAPARAM = 15,        // 0x138, extended image only
  PIC_SLICE_NUM = 16,      // 0x13c
  // Word 17 is also the flag word of the WAVE511 image. The two do not collide because this one is
  // written only for the extended image, whose flag word is 14.
  PIC_RENDER_TARGET = 17,  // 0x140
  PIC_OUT_LUMA = 18,       // 0x158, then Cb and Cr
};

constexpr uint32_t kAddressAlign = 16;

// Rounds up by division, so a need not be a power of two but must not be zero: AlignUp(100, 16) is
// 115 / 16 * 16 = 112.
uint32_t AlignUp(uint32_t x, uint32_t a) { return (x + a - 1) / a * a; }
// An image word has 32 bits, so only the low half of a device address goes into a register.
uint32_t Low32(uint64_t address) { return static_cast<uint32_t>(address); }
// A missing resource or buffer record gives address 0, so callers can store the result in an image
// without testing first.
uint32_t DevAddr(const _VPUResource* r) {
  return r != nullptr && r->buffer != nullptr ? Low32(r->buffer->dev_addr) : 0;
}
int FdOf(const _VPUResource* r) { return r != nullptr && r->buffer != nullptr ? r->buffer->fd : -1; }

bool IsDeep(CodecPixFmt format) {
  return format == CODEC_PIX_FMT_I420_DEEP1 || format == CODEC_PIX_FMT_I420_DEEP2 ||
         format == CODEC_PIX_FMT_NV12_DEEP1 || format == CODEC_PIX_FMT_NV12_DEEP2;
}

// Zero stands for every format that is not deep, so a new deep format has to be added both here
// and in IsDeep.
uint32_t LinearFormatCode(CodecPixFmt format) {
  if (format == CODEC_PIX_FMT_I420_DEEP1 || format == CODEC_PIX_FMT_NV12_DEEP1) return kFbFormatDeep1;
  if (format == CODEC_PIX_FMT_I420_DEEP2 || format == CODEC_PIX_FMT_NV12_DEEP2) return kFbFormatDeep2;
  return 0;
}

}  // namespace

// This core takes the extended picture image, which carries the VA-parameter words, and can have a
// single frame-buffer slot redirected through its update command.
const WaveCoreTraits kWave517Traits = {
    .product_id = VPU_PRODUCT_WAVE517,
    .create_cmd = VPU_CMD_WAVE517_CREATE_INSTANCE,
    .init_seq_cmd = VPU_CMD_WAVE517_INIT_SEQ,
    .update_fb_cmd = VPU_CMD_WAVE517_UPDATE_FB,
    .set_fb_cmd = VPU_CMD_WAVE517_SET_FB,
    .dec_pic_cmd = VPU_CMD_WAVE517_DEC_PIC,
    .query_cmd = VPU_CMD_WAVE517_GET_RESULT,
    .destroy_cmd = VPU_CMD_WAVE517_DESTROY_INSTANCE,
    .create_words = 12,
    .create_mode_word = 8,
    .create_flag_word = 9,
    .set_fb_words = 56,
    .pic_words = 24,
    .pic_flag_word = 14,
    .pic_extended = true,
    .small_pool_output_kind = VPU_REF_DEC_OUTPUT_CORE,
    .sources_always = false,
    .imports_output_always = false,
    .feature_flags = 0x00010101,
};

// The -1 entries switch steps off: CreateInstance writes no mode word and UpdateFb refuses to run.
// In exchange, the two "always" switches make the linear buffers sources and import each output
// whatever the input mode is.
const WaveCoreTraits kWave511Traits = {
    .product_id = VPU_PRODUCT_WAVE511,
    .create_cmd = VPU_CMD_WAVE511_CREATE_INSTANCE,
    .init_seq_cmd = VPU_CMD_WAVE511_INIT_SEQ,
    .update_fb_cmd = -1,
    .set_fb_cmd = VPU_CMD_WAVE511_SET_FB,
    .dec_pic_cmd = VPU_CMD_WAVE511_DEC_PIC,
    .query_cmd = VPU_CMD_WAVE511_GET_RESULT,
    .destroy_cmd = VPU_CMD_WAVE511_DESTROY_INSTANCE,
    .create_words = 10,
    .create_mode_word = -1,
    .create_flag_word = 7,
    .set_fb_words = 59,
    .pic_words = 18,
    .pic_flag_word = 17,
    .pic_extended = false,
    .small_pool_output_kind = VPU_REF_DEC_OUTPUT_A,
    .sources_always = true,
    .imports_output_always = true,
    .feature_flags = 0x00010000,
};

// m_traits is kept as a reference, so the record must outlive the decoder; the two records above
// are globals and do. The result size is in bytes and gives the result-reading stream 256 words.
WaveCoreDecoder::WaveCoreDecoder(std::shared_ptr<VpuDeviceInteraction> device, const WaveCoreTraits& traits)
    : WaveDecoder(std::move(device)), m_traits(traits) {
  m_product_id = traits.product_id;
  m_result_size = 1024;
}

Wave517Decoder::Wave517Decoder(std::shared_ptr<VpuDeviceInteraction> device)
    : WaveCoreDecoder(std::move(device), kWave517Traits) {}

Wave511Decoder::Wave511Decoder(std::shared_ptr<VpuDeviceInteraction> device)
    : WaveCoreDecoder(std::move(device), kWave511Traits) {}

// The record is cleared first, so fields not set here read as zero whatever the caller left in
// them. Both cores report the same size limits and differ only in feature_flags.
int WaveCoreDecoder::GetCapability(CapabilityInfo_t& info) {
  info = CapabilityInfo_t{};
  info.max_width = 8192;
  info.max_height = 8192;
  info.min_width = 256;
  info.min_height = 128;
  info.width_align = 32;
  info.height_align = 16;
  info.limit_a = 15;
  info.limit_b = 31;
  info.feature_flags = m_traits.feature_flags;
  return CODEC_RET_SUCCESS;
}

// Any codec type other than kCodecH264 is treated as HEVC, so an unsupported type has to be
// rejected before it gets here.
uint32_t WaveCoreDecoder::CodecCode() const { return m_codec_type == kCodecH264 ? CODEC_AVC_DEC : CODEC_HEVC_DEC; }

cmd_layer_info_msg WaveCoreDecoder::InfoFor(vpu_cmd_type command) const {
  return cmd_layer_info_msg{static_cast<uint32_t>(command), CodecCode(), static_cast<uint32_t>(m_instance_index),
                            m_traits.product_id};
}

// The result of the write is ignored, so a dump that cannot be created does not make decoding
// fail.
void WaveCoreDecoder::DumpImage(const std::string& path, const void* data, size_t size) {
  if (m_debug_dump_enabled != 0) DebugDumpWrite(path, data, size);
}

// Encodes image into the shared command buffer and sends it. Sequence and picture commands return
// as soon as the node accepts them; the others return after execution, with the read-back words
// already stored in image. Any failure to encode, send or read back gives CODEC_RET_FAILURE.
int WaveCoreDecoder::GenerateSendCmd(vpu_cmd_type command, uint32_t* image, uint32_t words) {
  if (m_cmd_buffer == nullptr || m_patch_buffer == nullptr || m_mirror_buffer == nullptr) return CODEC_RET_FAILURE;
  std::memset(m_cmd_buffer, 0, m_cmd_buffer_size * sizeof(uint32_t));
  // The same number serves in two units: m_cmd_buffer_size is words for the stream but bytes for
  // the patch list, so the patch buffer must hold at least that many bytes.
  std::memset(m_patch_buffer, 0, m_cmd_buffer_size);
  const cmd_layer_info_msg info = InfoFor(command);
  const DecoderStreamBuffer stream{m_cmd_buffer, m_cmd_buffer_size,
                                   reinterpret_cast<cmd_layer_patch_entry*>(m_patch_buffer), m_cmd_buffer_size};
  const uint32_t length = BuildDecoderStream(info, image, words, stream);
  if (length == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "generate_render_cmd generate render cmd failed\n");
    return CODEC_RET_FAILURE;
  }

  // Only these two commands are queued, and they need the list of buffers they use. A command
  // added to the traits takes the synchronous path below unless it is named here.
  if (command == m_traits.init_seq_cmd || command == m_traits.dec_pic_cmd) {
    vpu_buffer_ref_t refs[3] = {};
    uint32_t ref_count = 0;
    const int slot = static_cast<int>(m_ring_index);
    refs[ref_count++] = {VPU_REF_BITSTREAM, slot, FdOf(m_vaparam_buffers[m_ring_index]), 0};
    AsyncDecoderCommand message{static_cast<uint32_t>(command), m_cmd_buffer, length, refs, 0};
    if (command == m_traits.dec_pic_cmd) {
      refs[ref_count++] = {VPU_REF_BITSTREAM, slot, FdOf(m_bitstream_buffers[m_ring_index]), 0};
      // The kind tells the driver how the output is used. With a small pool it depends on the
      // core; otherwise it is VPU_REF_DEC_OUTPUT_B for both.
      const uint32_t kind = m_output_pool_small != 0 ? m_traits.small_pool_output_kind : VPU_REF_DEC_OUTPUT_B;
      // DecodeOneFrame sets m_current_output just before sending; without it the reference would
      // carry descriptor -1.
      refs[ref_count++] = {kind, 0, m_current_output != nullptr ? m_current_output->dmabuf_fd : -1, 0};
    } else {
      // The driver runs this stream after the command and leaves the result
      // registers in the same buffer, where InitSeq reads them.
      _VPUResource* result = m_result_buffers[0];
      uint32_t query[QUERY_WORDS] = {};
      query[QUERY_KIND] = kQueryKindResult;
      // An unmapped result buffer is passed on as a null stream, for which BuildDecoderStream
      // returns 0, so the missing buffer is reported by the length test below.
      const bool mapped = result != nullptr && result->buffer != nullptr && result->buffer->virt_addr != 0;
      const DecoderStreamBuffer result_stream{
          mapped ? reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(result->buffer->virt_addr)) : nullptr,
          m_result_size / static_cast<uint32_t>(sizeof(uint32_t)), nullptr, 0};
      message.result_length = BuildDecoderStream(InfoFor(m_traits.query_cmd), query, QUERY_WORDS, result_stream);
      if (message.result_length == 0) {
        LOGIC_LOG(VPU_LOG_ERROR, "generate_render_cmd generate render cmd failed\n");
        return CODEC_RET_FAILURE;
      }
      // A nonzero length proves that result and its buffer record exist, so neither is tested
      // again.
      message.result_fd = result->buffer->fd;
    }
    message.ref_count = ref_count;
    // refs and query are locals of this call: message points at refs, which therefore has to stay
    // in scope until the send returns.
    return SendAsyncDecoderCommand(*m_vpu_device, message) ? CODEC_RET_SUCCESS : CODEC_RET_FAILURE;
  }

  switch (
      RunSyncDecoderCommand(*m_vpu_device, info, image, words, m_cmd_buffer, length, m_mirror_buffer, m_mirror_size)) {
    case SyncCommandResult::kDone:
      return CODEC_RET_SUCCESS;
    case SyncCommandResult::kNotExecuted:
      return CODEC_RET_FAILURE;
    case SyncCommandResult::kNotAnalysed:
      LOGIC_LOG(VPU_LOG_ERROR, "analysis_render_cmd failed\n");
      return CODEC_RET_FAILURE;
  }
  return CODEC_RET_FAILURE;
}

// Fills image with the result registers that the driver left in the result buffer. Image must have
// room for QUERY_WORDS words, and the command that writes the buffer must have finished, which
// InitSeq ensures by waiting first.
bool WaveCoreDecoder::AnalysisResultBuffer(uint32_t* image, _VPUResource* result) {
  const void* mirror = result != nullptr && result->buffer != nullptr
                           ? reinterpret_cast<const void*>(static_cast<uintptr_t>(result->buffer->virt_addr))
                           : nullptr;
  bool analysed = ReadDecoderMirror(InfoFor(m_traits.query_cmd), image, QUERY_WORDS, mirror, m_result_size);
  if (!analysed) LOGIC_LOG(VPU_LOG_ERROR, " analysis render cmd faield cmd_type :%d", m_traits.query_cmd);
  return analysed;
}

int WaveCoreDecoder::CreateInstance() {
  LOGIC_LOG(VPU_LOG_INFO, "CreateInstance\n");
  // The image is sized from the traits because its length differs per core, 12 words against 10;
  // words not set below stay zero.
  std::vector<uint32_t> image(m_traits.create_words, 0);
  image[CREATE_WORK_ADDR] = DevAddr(m_work_buffer);
  image[CREATE_WORK_SIZE] = m_work_buffer != nullptr ? m_work_buffer->size : 0;
  image[CREATE_OPTION] = m_create_option & kCreateOptionMask;
  image[CREATE_CONST_13C] = kCreateConst13c;
  // The WAVE511 record has -1 here, which must not be used as an index.
  if (m_traits.create_mode_word >= 0) image[m_traits.create_mode_word] = m_use_vaparam;
  image[m_traits.create_flag_word] = 1;
  int code = GenerateSendCmd(m_traits.create_cmd, image.data(), m_traits.create_words);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "error");
    return code;
  }
  // The dump is made after the synchronous command, so it shows the image with any words read
  // back, and only for a creation that succeeded.
  DumpImage(DebugDumpPath("%s/cinst_%d.bin", m_debug_dump_folder.c_str(), m_instance_index), image.data(),
            image.size() * sizeof(uint32_t));
  return CODEC_RET_SUCCESS;
}

// The image is two zero words: the instance is identified by m_instance_index, which InfoFor puts
// into the command information.
int WaveCoreDecoder::DestroyInstance() {
  uint32_t image[2] = {0, 0};
  int code = GenerateSendCmd(m_traits.destroy_cmd, image, 2);
  if (code != 0) LOGIC_LOG(VPU_LOG_ERROR, "error");
  return code;
}

// Queues the sequence command together with a result-reading stream, waits for the result buffer,
// then takes the picture size, bit depths and buffer counts from it. The members are changed only
// after the core reports success, so a failed call leaves the earlier values in place.
int WaveCoreDecoder::InitSeq() {
  LOGIC_LOG(VPU_LOG_INFO, "InitSequence\n");
  uint32_t image[SEQ_WORDS] = {};
  image[SEQ_START] = 1;
  // Without VA parameters the core reads the stream itself, so it needs the start and an end
  // rounded up to 16 bytes. With them both words stay zero and the parameter buffer's address is
  // given instead.
  if (m_use_vaparam == 0 && m_init_buffer != nullptr) {
    image[SEQ_STREAM_START] = DevAddr(m_init_buffer);
    image[SEQ_STREAM_END] = image[SEQ_STREAM_START] + AlignUp(m_init_buffer->size, kAddressAlign);
  }
  image[SEQ_OPTION] = kStreamOption;
  // The ring index is not advanced in this method, so the first picture after it uses the same
  // slot.
  if (m_use_vaparam != 0) image[SEQ_VAPARAM] = DevAddr(m_vaparam_buffers[m_ring_index]);
  int code = GenerateSendCmd(m_traits.init_seq_cmd, image, SEQ_WORDS);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "error");
    return code;
  }
  uint32_t query[QUERY_WORDS] = {};
  // GenerateSendCmd has only queued the command. Reading the buffer before this wait ends could
  // pick up the words of the result-reading stream, which share the buffer with the results.
  if (Sync(m_sync_timeout_ms, FdOf(m_result_buffers[0])) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "sync error %s\n", strerror(errno));
    return CODEC_RET_FAILURE;
  }
  if (!AnalysisResultBuffer(query, m_result_buffers[0])) {
    LOGIC_LOG(VPU_LOG_ERROR, "ReadResource error\n");
    return CODEC_RET_NO_RESOURCE;
  }
  // The command can run to its end and still fail to start the sequence, so the core's own success
  // word is tested apart from the transport errors and has its own return code.
  if (query[QUERY_SUCCESS] != 1) {
    LOGIC_LOG(VPU_LOG_ERROR, "get result error\n");
    return CODEC_RET_SEQ_FAILED;
  }
  LOGIC_LOG(VPU_LOG_INFO, "FinshSequence\n");
  DumpImage(DebugDumpPath("%s/query_seqinit_%d_%ld.bin", m_debug_dump_folder.c_str(), m_instance_index,
                          static_cast<long>(m_picture_count)),
            query, sizeof(query));
  // Width sits in the upper half and height in the lower: 0x07800440 gives 1920 by 1088.
  m_pic_width = query[QUERY_PIC_SIZE] >> 16;
  m_pic_height = query[QUERY_PIC_SIZE] & 0xFFFF;
  m_linear_stride = PixFmtAlign(m_pic_width, m_stride_align);
  // Deep formats take twice the bytes per row, so an aligned width of 1920 gives a stride of 3840.
  // SetFrameBuffer and UpdateFb send this value, so InitSeq has to come before them.
  if (IsDeep(m_pixel_format)) m_linear_stride *= 2;
  LOGIC_LOG(VPU_LOG_DEBUG, "width=%d, height=%d\n", static_cast<int>(m_pic_width), static_cast<int>(m_pic_height));
  // Luma and chroma depths share one byte, four bits each: 0x8A means 10 bits luma and 8 bits
  // chroma.
  m_luma_bit_depth = query[QUERY_BIT_DEPTH] & 0xF;
  m_chroma_bit_depth = (query[QUERY_BIT_DEPTH] >> 4) & 0xF;
  m_seq_fb_count = query[QUERY_FB_COUNT] & 0x1F;
  m_seq_extra_fb_count = query[QUERY_EXTRA_FB] & 0x1F;
  m_task_unit_a = query[QUERY_TASK_UNIT_A];
  m_task_unit_b = query[QUERY_TASK_UNIT_B];
  return CODEC_RET_SUCCESS;
}

// Lays the planes one after another, each starting where the sizes of the earlier ones end. Planes
// the layout does not have stay 0, so a two-plane format has no third base; without a layout only
// the first base is set.
void WaveCoreDecoder::PlaneBases(uint32_t base, uint32_t bases[3]) const {
  bases[0] = base;
  bases[1] = bases[2] = 0;
  const IPixFmtLayout* layout = Layout();
  if (layout == nullptr) return;
  uint32_t offset = 0;
  for (uint32_t p = 0; p < layout->PlaneNum() && p < 3; p++) {
    bases[p] = base + offset;
    offset += layout->PlaneSize(p, layout->PlaneStride(p, m_pic_width, m_stride_align), m_pic_height, m_height_align);
  }
}

// The slot is the position within one image, 0 to 7, not the buffer's overall index. As in the
// setters below, a slot outside that range is ignored and the return value is still 0.
int WaveCoreDecoder::SetFbLumaBase(uint32_t* image, int slot, uint32_t value) {
  if (slot >= 0 && slot < kFbSlots) image[FB_SLOT_BASE + FB_SLOT_STEP * slot] = value;
  return 0;
}

int WaveCoreDecoder::SetFbCbBase(uint32_t* image, int slot, uint32_t value) {
  if (slot >= 0 && slot < kFbSlots) image[FB_SLOT_BASE + FB_SLOT_STEP * slot + 1] = value;
  return 0;
}

int WaveCoreDecoder::SetFbCrBase(uint32_t* image, int slot, uint32_t value) {
  if (slot >= 0 && slot < kFbSlots) {
    // The value goes into two neighbouring words of the slot, and SetFbFbcYOffset relies on the
    // same pair for its table address.
    image[FB_SLOT_BASE + FB_SLOT_STEP * slot + 2] = value;
    image[FB_SLOT_BASE + FB_SLOT_STEP * slot + 3] = value;
  }
  return 0;
}

// The core reads the luma offset table where a linear buffer has its Cr base.
int WaveCoreDecoder::SetFbFbcYOffset(uint32_t* image, int slot, uint32_t value) {
  return SetFbCrBase(image, slot, value);
}

int WaveCoreDecoder::SetFbFbcCOffset(uint32_t* image, int slot, uint32_t value) {
  if (slot >= 0 && slot < kFbSlots) image[FB_SLOT_BASE + FB_SLOT_STEP * slot + 4] = value;
  return 0;
}

int WaveCoreDecoder::SetFbMvCol(uint32_t* image, int slot, uint32_t value) {
  if (slot >= 0 && slot < kFbSlots) image[FB_MV_BASE + slot] = value;
  return 0;
}

// Registers the linear buffers (FB_TYPE_BWB) or, for any other type, the compressed ones with
// their tables. One image describes up to eight buffers, so larger sets go out as several
// commands. A failing command ends the loop at once, with the earlier groups already sent. A count
// of zero sends nothing and succeeds.
int WaveCoreDecoder::SetFrameBuffer(CodecFbTypes type) {
  LOGIC_LOG(VPU_LOG_INFO, "SetFrameBuffer type=%d\n", static_cast<int>(type));
  const bool linear = type == FB_TYPE_BWB;
  const uint32_t count = linear ? m_linear_count : m_fbc_count;
  const IPixFmtLayout* layout = Layout();
  if (layout == nullptr) return CODEC_RET_INVALID_PARAM;
  // With a small pool or VA parameters, WAVE517 writes into the caller's output, so its linear
  // buffers are not needed as copy sources.
  if (linear && (m_traits.sources_always || (m_use_vaparam == 0 && m_output_pool_small == 0))) {
    // The driver copies a finished picture out of these, by slot number.
    for (uint32_t i = 0; i < count; i++) {
      if (m_linear_buffers[i] != nullptr)
        m_vpu_device->ConfigSourceBuffer(*m_linear_buffers[i]->buffer, static_cast<int>(i));
    }
  }
  // Rounds up: 10 buffers make (10 + 7) / 8 = 2 groups, the first with 8 buffers and the second
  // with 2.
  const uint32_t groups = (count + kFbSlots - 1) / kFbSlots;
  std::vector<uint32_t> image(m_traits.set_fb_words);
  for (uint32_t g = 0; g < groups; g++) {
    const uint32_t k0 = g * kFbSlots;
    const uint32_t n = count - k0 < static_cast<uint32_t>(kFbSlots) ? count - k0 : kFbSlots;
    // The same image is reused for each group, so slots filled by the previous one must be cleared
    // before a shorter last group.
    std::fill(image.begin(), image.end(), 0);
    // The core is told where the set begins and ends. A single group carries both bits, 0x18; a
    // middle group carries none.
    image[FB_GROUP] = (g == 0 ? kFbGroupFirst : 0) | (g == groups - 1 ? kFbGroupLast : 0);
    // For a linear, interleaved picture that is neither deep nor NV21, a stride of 1920 gives
    // 0x780 | 0x10000 | 0x10800000 = 0x10810780. The mask keeps a large stride out of the format
    // bits.
    image[FB_FORMAT] = ((linear ? m_linear_stride : m_fbc_stride) & kFbStrideMask) |
                       ((m_nv21 * 2 + m_cbcr_interleave) << kFbInterleaveShift) |
                       (linear ? (LinearFormatCode(m_pixel_format) << kFbFormatShift) | kFbLinear : 0);
    image[FB_PIC_SIZE] = (m_pic_width << 16) | (m_pic_height & 0xFFFF);
    // Holds the last index in the low byte and the first in the next one. For the second group of
    // 10 buffers, k0 = 8 and n = 2 give 9 | 8 << 8 = 0x809.
    image[FB_INDEXES] = ((k0 + n - 1) & kFbIndexMask) | ((k0 & kFbIndexMask) << kFbFirstIndexShift);
    for (uint32_t s = 0; s < n; s++) {
      const uint32_t k = k0 + s;
      const int slot = static_cast<int>(s);
      uint32_t bases[3] = {0, 0, 0};
      if (!linear) {
        bases[0] = DevAddr(m_fbc_buffers[k]);
        // Chroma starts right after the luma plane, whose size is worked out from the compressed
        // stride rather than the picture width.
        bases[1] = bases[0] + layout->PlaneSize(0, layout->PlaneStride(0, m_fbc_stride, m_stride_align), m_pic_height,
                                                m_height_align);
        SetFbFbcYOffset(image.data(), slot, DevAddr(m_fbc_y_tables[k]));
        SetFbFbcCOffset(image.data(), slot, DevAddr(m_fbc_c_tables[k]));
        SetFbMvCol(image.data(), slot, DevAddr(m_mv_col_buffers[k]));
      } else {
        // With VA parameters the linear bases stay zero here; on WAVE517 the output addresses
        // travel in each picture image instead.
        if (m_use_vaparam == 0) PlaneBases(DevAddr(m_linear_buffers[k]), bases);
        SetFbCrBase(image.data(), slot, bases[2]);
        SetFbFbcCOffset(image.data(), slot, 0);
        SetFbMvCol(image.data(), slot, 0);
      }
      SetFbLumaBase(image.data(), slot, bases[0]);
      SetFbCbBase(image.data(), slot, bases[1]);
    }
    if (!linear) {
      image[FB_TASK_ADDR] = DevAddr(m_task_buffer);
      image[FB_TASK_SIZE] = m_task_buffer != nullptr ? m_task_buffer->size : 0;
    }
    int code = GenerateSendCmd(m_traits.set_fb_cmd, image.data(), m_traits.set_fb_words);
    if (code != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "error");
      return code;
    }
  }
  return CODEC_RET_SUCCESS;
}

// Gives a caller's dma-buf a buffer record with a device address. An output that already has a
// record is left alone, so repeated calls import it once.
bool WaveCoreDecoder::ImportOutput(_VPUResource* output) {
  if (output->buffer != nullptr) return true;
  // The record starts zeroed and must be released with free, which matches calloc. On success it
  // belongs to output.
  auto* record = static_cast<vpudrv_buffer_t*>(calloc(1, sizeof(vpudrv_buffer_t)));
  if (record == nullptr) return false;
  record->fd = output->dmabuf_fd;
  record->size = output->size;
  if (!m_vpu_device->ImportDmaBuffer(*record, output->size)) {
    // output->buffer is still null at this point, so a later call can try the import again.
    free(record);
    return false;
  }
  // Set again because the import receives the record by reference and may have changed the size.
  record->size = output->size;
  output->buffer = record;
  output->mapped_addr = reinterpret_cast<void*>(static_cast<uintptr_t>(record->virt_addr));
  return true;
}

// Points one linear slot of the core at the caller's buffer, so that the next picture is written
// there without a copy. Only WAVE517 has the command. The picture size and stride must be known
// from InitSeq.
int WaveCoreDecoder::UpdateFb(_VPUResource* output, int slot) {
  if (m_traits.update_fb_cmd < 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "wave511 not support UpdateFb");
    return CODEC_RET_FAILURE;
  }
  // Waits on the output's descriptor before its address is handed to the core, so that work still
  // pending on the buffer comes first.
  if (Sync(m_sync_timeout_ms, output->dmabuf_fd) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "sync error %s\n", strerror(errno));
    return CODEC_RET_FAILURE;
  }
  // The core writes into the caller's buffer: it needs its device address.
  if (!ImportOutput(output)) {
    LOGIC_LOG(VPU_LOG_ERROR, "error");
    return CODEC_RET_FAILURE;
  }
  uint32_t image[UPD_WORDS] = {};
  image[UPD_START] = 1;
  image[UPD_STRIDE] = m_linear_stride << 16;
  image[UPD_PIC_SIZE] = (m_pic_width << 16) | (m_pic_height & 0xFFFF);
  // Only the byte between the two 0xff values changes: slot 2 gives 0x00FF02FF.
  image[UPD_INDEXES] = kUpdateIndexes | (static_cast<uint32_t>(slot & 0xFF) << kUpdateSlotShift);
  // Writes three consecutive words, UPD_LUMA and the Cb and Cr bases after it.
  PlaneBases(Low32(output->buffer->dev_addr), &image[UPD_LUMA]);
  int code = GenerateSendCmd(static_cast<vpu_cmd_type>(m_traits.update_fb_cmd), image, UPD_WORDS);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "error");
    return code;
  }
  return CODEC_RET_SUCCESS;
}

// Prepares the output for the current mode, fills the picture image and queues it. The stream
// bytes are not copied here: they must already be in the bitstream buffer of the current ring
// slot, and param.input.data is used only for the dump. A failure leaves the ring index and
// picture count unchanged, so the next call uses the same slot.
int WaveCoreDecoder::DecodeOneFrame(DecodeParam_t& param) {
  std::vector<uint32_t> image(m_traits.pic_words, 0);
  _VPUResource* output = param.output;
  // Set for GenerateSendCmd, which puts the output's descriptor into the reference list. Each way
  // out below clears it, so no pointer to the caller's output is kept after the call.
  m_current_output = output;
  if (m_traits.imports_output_always && !ImportOutput(output)) {
    LOGIC_LOG(VPU_LOG_ERROR, "error");
    m_current_output = nullptr;
    return CODEC_RET_FAILURE;
  }
  uint32_t out[3] = {0, 0, 0};
  if (m_use_vaparam != 0) {
    if (Sync(m_sync_timeout_ms, output->dmabuf_fd) != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "sync error %s\n", strerror(errno));
      m_current_output = nullptr;
      return CODEC_RET_FAILURE;
    }
    if (!ImportOutput(output)) {
      LOGIC_LOG(VPU_LOG_ERROR, "error");
      m_current_output = nullptr;
      return CODEC_RET_FAILURE;
    }
    const uint32_t base = Low32(output->buffer->dev_addr);
    // Here the plane offsets come from the caller's surface, not from the output layout that
    // PlaneBases uses.
    for (int p = 0; p < 3; p++) out[p] = base + output->offset[p];
    if (out[0] == 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "Get surface info failed, dma_fd=%d, render_target=%d\n", output->buffer->fd,
                static_cast<int>(param.render_target));
      m_current_output = nullptr;
      return CODEC_RET_FAILURE;
    }
    LOGIC_LOG(VPU_LOG_INFO, "debug, dma_fd=%d, render_target=%d, size=%d, y_addr=0x%x, cb_addr=0x%x, cr_addr=0x%x,\n",
              output->dmabuf_fd, static_cast<int>(param.render_target), static_cast<int>(output->buffer->size), out[0],
              out[1], out[2]);
  } else if (m_output_pool_small != 0 && m_traits.update_fb_cmd >= 0) {
    // Slots are taken in turn by picture number: with 4 linear buffers, picture 6 goes to slot 2.
    // This has to precede the picture command, which does not carry the output address in this
    // mode.
    int code = UpdateFb(output, static_cast<int>(m_picture_count % m_linear_count));
    if (code != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "error");
      m_current_output = nullptr;
      return code;
    }
  }

  const uint32_t stream = DevAddr(m_bitstream_buffers[m_ring_index]);
  image[PIC_STREAM_START] = stream;
  // The end is rounded up to 16 bytes, so a picture of 100 bytes ends at stream + 112 and the
  // buffer needs room for that padding.
  image[PIC_STREAM_END] = stream + AlignUp(param.input.len, kAddressAlign);
  image[PIC_OPTION] = kStreamOption + ((param.input.option_flags & 1) != 0 ? kStreamOptionFlag0 : 0);
  const bool ext = m_traits.pic_extended;
  image[PIC_FLAGS] = (ext ? m_pic_flag_15 << 15 : 0) | (m_pic_flag_16 << 16) | (ext ? m_pic_flag_17 << 17 : 0) |
                     (m_pic_flag_18 << 18) | (m_pic_flag_19 << 19);
  const int32_t picked = m_pic_opt_select != 0 ? m_pic_opt_value_b : m_pic_opt_value_a;
  // The values are sent plus one, so -1 becomes 0. A picked value of 2 with the select bit set and
  // a third value of -1 gives 3 | 0x100 = 0x103.
  image[PIC_SELECT] = (static_cast<uint32_t>(picked + 1) & 0xFF) | (static_cast<uint32_t>(m_pic_opt_select & 1) << 8) |
                      (ext ? (static_cast<uint32_t>(m_pic_opt_value_c + 1) & 7) << 9 : 0);
  image[PIC_POOL_SMALL] = m_output_pool_small;
  image[m_traits.pic_flag_word] = 1;
  std::vector<uint32_t> addresses = {image[PIC_STREAM_START], image[PIC_STREAM_END]};
  // These words lie at 15 to 20, which fits the 24-word image; the 18-word image of WAVE511 has no
  // room for them.
  if (ext && m_use_vaparam != 0) {
    image[PIC_VAPARAM] = DevAddr(m_vaparam_buffers[m_ring_index]);
    image[PIC_SLICE_NUM] = param.slice_num;
    image[PIC_RENDER_TARGET] = param.render_target;
    for (int p = 0; p < 3; p++) image[PIC_OUT_LUMA + p] = out[p];
    addresses.insert(addresses.end(), {image[PIC_VAPARAM], out[0], out[1], out[2]});
  }
  for (uint32_t address : addresses) {
    // A misaligned address is only logged, and the command is sent all the same.
    if (address % kAddressAlign != 0) LOGIC_LOG(VPU_LOG_ERROR, "addr not align 0x%x\n", address);
  }
  // Success means the node has accepted the picture, not that it has been decoded; the output must
  // be waited for separately.
  int code = GenerateSendCmd(m_traits.dec_pic_cmd, image.data(), m_traits.pic_words);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "error");
    m_current_output = nullptr;
    return code;
  }
  if (m_debug_dump_enabled != 0) {
    const char* folder = m_debug_dump_folder.c_str();
    const long count = static_cast<long>(m_picture_count);
    // Names carry the picture number before it is incremented, so the first picture's files end in
    // 0, and the three dumps of one picture share a number.
    DumpImage(DebugDumpPath("%s/decpic_%d_%ld.bin", folder, m_instance_index, count), image.data(),
              image.size() * sizeof(uint32_t));
    DumpImage(DebugDumpPath("%s/decpic_bits_%d_%ld.bin", folder, m_instance_index, count), param.input.data,
              param.input.len);
    if (m_use_vaparam != 0)
      DumpImage(DebugDumpPath("%s/decpic_va_%d_%ld.bin", folder, m_instance_index, count), param.vaparam.data,
                param.vaparam.len);
  }
  m_current_output = nullptr;
  // Steps to the next input slot and wraps to 0 after the last: with 4 buffers the order is 0, 1,
  // 2, 3, 0. The bitstream and VA-parameter buffers share this index, so both sets need the same
  // number of slots.
  m_ring_index = m_ring_index + 1 >= m_bitstream_count ? 0 : m_ring_index + 1;
  m_picture_count++;
  return CODEC_RET_SUCCESS;
}
