/*
 * Drives the BODA955 core as a stateful decoder: each operation fills a small register image,
 * which GenerateSendCmd turns into an instruction stream and hands to the driver. CreateDecoder
 * comes first, as it allocates the buffers and opens the instance. The first Decode also runs the
 * sequence start, which learns picture size and frame count and then registers frame buffers and
 * writes their tables to common memory. Sequence and picture commands are queued and observed
 * through buffer fences, while the others finish within the call. Destroy ends the instance; the
 * buffers outlive it.
 */
#include "boda955_decoder.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "decoder_command.h"
#include "device_interaction.h"
#include "log.h"
#include "os_calls.h"

namespace {

// Also the limit for one input, as Decode refuses more bytes than this. In KiB it is 10240, which
// fits the 14-bit size field of the sequence command (at most 16383).
constexpr uint32_t kStreamBufSize = 0xA00000;  // 10 MiB
// Holds the result stream first and the register values afterwards. 2048 bytes are 512 words, room
// for 128 instructions.
constexpr uint32_t kResultBufSize = 2048;
constexpr uint32_t kCmdWords = 1024;
constexpr uint32_t kMirrorBytes = 2048;
constexpr int kFenceWaitMs = 1000;
constexpr uint32_t kOtherWorkSize = 81920;

// Words of the register images (word j goes to the j-th register of the
// command's range in the core's register table).
enum InitSeqWord : uint32_t {
  SEQ_BS_START = 0,       // 0x180
  SEQ_BS_SIZE = 1,        // 0x184: bits 0-13, KiB
  SEQ_OPTION = 2,         // 0x188
  SEQ_AVC_FLAGS = 4,      // 0x19C
  SEQ_AVC_SPACE = 5,      // 0x1A0
  SEQ_WORK = 8,           // 0x104
  SEQ_READ_PTR = 9,       // 0x120
  SEQ_WRITE_PTR = 10,     // 0x124
  SEQ_STREAM_CTRL = 12,   // 0x114
  SEQ_FRAME_FORMAT = 13,  // 0x110
  SEQ_WORDS = 15,
};
constexpr uint32_t kBsSizeMask = 0x3FFF;
constexpr uint32_t kSeqOptionOutputPool = 1u << 1;
constexpr uint32_t kSeqAvcFlag = 1;
constexpr uint32_t kSeqAvcSpace = 1024;
constexpr uint32_t kStreamCtrl = 0x10;  // bits 3-4 = 2

// FB_STATUS is an output: it is looked at after the command has run. Words without a name stay
// zero because the image is zero-initialised.
enum SetFbWord : uint32_t {
  FB_COUNT = 0,            // 0x180
  FB_STRIDE = 1,           // 0x184: bits 5-10
  FB_SLICE_ADDR = 2,       // 0x188
  FB_SLICE_SIZE = 3,       // 0x18C: KiB, bits 0-15
  FB_SEC_AXI = 4,          // 0x190 to 0x1A4, SecAxiInfo in order
  FB_MAX_STRIDE = 11,      // 0x1AC
  FB_SLICE_ADDR_ALT = 12,  // 0x1B0
  FB_DELAY = 14,           // 0x1BC
  FB_STATUS = 15,          // 0x1C0, read back
  FB_WORK = 16,            // 0x104
  FB_FRAME_FORMAT = 17,    // 0x110
  FB_WORDS = 18,
};
constexpr uint32_t kFbStrideMask = 0x7E0;
// The largest value the stride field can hold: bits 5 to 10 all set are 0x7E0, or 2016.
constexpr uint32_t kFbMaxStride = 2016;
constexpr uint32_t kFbAccessViolation = 1u << 31;

// Numbered by position in the command's register range, not by offset, so 0x194 comes before
// 0x104. The unnamed words stay zero, since Decode starts from a cleared image.
enum DecPicWord : uint32_t {
  PIC_OPTION = 5,         // 0x194
  PIC_WORK = 14,          // 0x104
  PIC_READ_PTR = 15,      // 0x120
  PIC_WRITE_PTR = 16,     // 0x124
  PIC_STREAM_CTRL = 18,   // 0x114
  PIC_FRAME_FORMAT = 19,  // 0x110
  PIC_INTERRUPT = 20,     // 0x140
  PIC_WORDS = 21,
};
constexpr uint32_t kPicOption = 0x400;
constexpr uint32_t kPicInterrupts = 0xF0F;

enum DestroyWord : uint32_t {
  DESTROY_STATUS = 0,  // 0x1C0, read back
  DESTROY_WORK = 1,    // 0x104
  DESTROY_WORDS = 2,
};

constexpr uint32_t kPicResultWords = 38;

// Chroma bits of the frame-format register.
constexpr uint32_t kFormatBase = 1u << 15;
constexpr uint32_t kFormatInterleave = 1u << 2;
constexpr uint32_t kFormatCrFirst = 1u << 3;

// The frame-buffer tables of common memory. Each is built in a scratch
// area padded to whole 8-byte groups: the core reads 64-bit big-endian
// groups, and the last entry of the 372-byte and the 124-byte tables ends
// in the middle of one. The padding lies in the gap before the next table.
constexpr uint32_t kMaxFrameBuffers = 31;
constexpr uint32_t kSwapGroup = 8;
// Rounds up to a multiple of 8: 372 becomes 376 and 124 becomes 128.
constexpr uint32_t Padded(uint32_t bytes) { return (bytes + kSwapGroup - 1) / kSwapGroup * kSwapGroup; }
constexpr uint32_t kFrameTableOffset = 0xB9800;
constexpr uint32_t kFrameTableBytes = kMaxFrameBuffers * 12;
constexpr uint32_t kMotionTableOffset = 0xB9980;
constexpr uint32_t kMotionTableBytes = kMaxFrameBuffers * 4;
constexpr uint32_t kScaleTableOffset = 0xB9A00;
constexpr uint32_t kScaleTableBytes = kMaxFrameBuffers * 12;
constexpr uint32_t kScaleValue = 160;
// The padded frame table ends at 0xB9978, eight bytes short of the motion table, and the motion
// table ends exactly where the scale table starts. There is room for 32 entries at most before the
// offsets have to move.
static_assert(kFrameTableOffset + Padded(kFrameTableBytes) <= kMotionTableOffset, "frame table overlaps");
static_assert(kMotionTableOffset + Padded(kMotionTableBytes) <= kScaleTableOffset, "motion table overlaps");
// End of the last table, 0xB9B78. ConfigSrcBuffer refuses a smaller common memory, so no table is
// written past its end.
constexpr uint32_t kCommonMemoryNeeded = kScaleTableOffset + Padded(kScaleTableBytes);

constexpr uint64_t kSecAxiBase = 0x20000;
constexpr uint64_t kArea5Align = 256;

// Which motion buffers the second table lists.
enum class MotionTable { kNone, kEveryFrame, kFirstOnly };

// Everything that depends on the interface codec type: its standard code,
// its buffers and its secondary-memory areas (bytes per macroblock column).
struct Boda955Codec {
  // Search key, not the array index: 8 and 10 have no entry, so the positions of the last two rows
  // differ from their numbers.
  uint32_t codec_type;
  CODEC_TYPE_E standard;
  uint32_t work_size;
  uint32_t slice_size;        // 0: no slice buffer
  bool slice_in_first_words;  // words 2 and 3, else word 12
  bool avc_sequence;          // words 4 and 5 of the sequence initialisation
  MotionTable motion;
  uint32_t area1;
  bool area1_on_mb_groups;  // area 1 counts macroblock columns rounded up to 4
  uint32_t area2;
  uint32_t area3;
  uint32_t area3_profile;  // the profile that gives area 3 the size below
  uint32_t area3_for_profile;
  bool areas_4_and_5;
};

// Marks codecs whose area 3 has one size for all profiles.
constexpr uint32_t kNoProfile = 0xFFFFFFFF;

// clang-format off
constexpr Boda955Codec kCodecs[] = {
  {0,  CODEC_AVC_DEC,        0x15C000,       0x6C0000, true,  true,  MotionTable::kEveryFrame, 144, false, 64,  128, 66, 64,  false},
  {1,  CODEC_BODA955_STD_1,  kOtherWorkSize, 0,        false, false, MotionTable::kFirstOnly,  64,  false, 128, 128, 2,  256, true},
  {2,  CODEC_BODA955_STD_2,  kOtherWorkSize, 0,        false, false, MotionTable::kNone,       0,   false, 0,   64,  kNoProfile, 0, false},
  {3,  CODEC_BODA955_STD_3,  kOtherWorkSize, 0,        false, false, MotionTable::kFirstOnly,  16,  false, 128, 64,  kNoProfile, 0, false},
  {4,  CODEC_BODA955_STD_4,  kOtherWorkSize, 0,        false, false, MotionTable::kNone,       16,  false, 128, 64,  kNoProfile, 0, false},
  {5,  CODEC_BODA955_STD_5,  kOtherWorkSize, 0,        false, false, MotionTable::kNone,       16,  false, 128, 64,  kNoProfile, 0, false},
  {6,  CODEC_BODA955_STD_6,  kOtherWorkSize, 0,        false, false, MotionTable::kFirstOnly,  128, false, 64,  128, kNoProfile, 0, false},
  {7,  CODEC_BODA955_STD_7,  kOtherWorkSize, 0,        false, false, MotionTable::kFirstOnly,  32,  true,  64,  64,  kNoProfile, 0, false},
  {9,  CODEC_BODA955_STD_9,  kOtherWorkSize, 0x264000, false, false, MotionTable::kNone,       0,   false, 64,  128, kNoProfile, 0, false},
  {11, CODEC_BODA955_STD_11, kOtherWorkSize, 0x264000, false, false, MotionTable::kNone,       0,   false, 64,  128, kNoProfile, 0, false},
};
// clang-format on

const Boda955Codec* CodecOf(uint32_t codec_type) {
  for (const Boda955Codec& codec : kCodecs)
    if (codec.codec_type == codec_type) return &codec;
  return nullptr;
}

// Before CreateDecoder accepted a codec, the buffers are sized as H.264's.
const Boda955Codec& CodecOrDefault(uint32_t codec_type) {
  const Boda955Codec* codec = CodecOf(codec_type);
  // Relies on the H.264 entry staying first in kCodecs.
  return codec != nullptr ? *codec : kCodecs[0];
}

// Rounds up by division, so the step need not be a power of two, but it must not be zero.
// Align(1080, 32) is 1088.
uint32_t Align(uint32_t x, uint32_t a) { return (x + a - 1) / a * a; }
uint64_t Align64(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }
// Registers and table entries are 32 bits wide, so a device address is cut to its low word.
uint32_t Low32(uint64_t address) { return static_cast<uint32_t>(address); }
// An absent buffer gives address 0 here and descriptor -1 in FdOf; GenerateSendCmd likewise takes
// a negative descriptor as none.
uint32_t DevAddr(const std::shared_ptr<BufferResource>& b) { return b ? Low32(b->GetBufferResourceDevAddr()) : 0; }
int FdOf(const std::shared_ptr<BufferResource>& b) { return b ? b->GetBufferFd() : -1; }

void PutBigEndian(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

void PutLittleEndian(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

// The core's common memory, mapped through the node while the tables are written.
class CommonMemoryMap {
 public:
  // The physical address is passed as the file offset, which selects the memory to map. A failed
  // map leaves m_base null, so Mapped has to be asked before WriteTable, which does no check of
  // its own.
  CommonMemoryMap(int node_fd, const vpudrv_buffer_t& common) : m_size(common.size) {
    void* at = OsCalls().Mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, node_fd,
                              static_cast<off_t>(common.phys_addr));
    m_base = at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
  }
  ~CommonMemoryMap() {
    if (m_base != nullptr) OsCalls().Munmap(m_base, m_size);
  }
  // A copy would unmap the same range a second time.
  CommonMemoryMap(const CommonMemoryMap&) = delete;
  CommonMemoryMap& operator=(const CommonMemoryMap&) = delete;

  bool Mapped() const { return m_base != nullptr; }
  // Swaps the table into the core's byte order and copies it in.
  void WriteTable(uint32_t offset, uint8_t* table, uint32_t padded_bytes) {
    // Works in place, so the caller's scratch table is left swapped and must not be written twice.
    // The length has to be a multiple of 8, or the tail would not be reversed as a full group.
    Boda955Decoder::Boda955DataSwap(table, static_cast<int>(padded_bytes));
    std::memcpy(m_base + offset, table, padded_bytes);
  }

 private:
  uint32_t m_size;
  uint8_t* m_base = nullptr;
};

}  // namespace

Boda955Decoder::Boda955Decoder(std::shared_ptr<VpuDeviceInteraction> device) : m_vpu_device(std::move(device)) {}

// Sends no command and closes no instance; that is the task of Destroy, which has to be called
// before. The device reference goes last because the buffers were created on that device.
Boda955Decoder::~Boda955Decoder() {
  m_reg_mirror_buffer.reset();
  m_cmd_buffer.reset();
  ReleaseAll(m_mv_col_buffers);
  ReleaseAll(m_frame_buffers);
  m_result_buffer.reset();
  m_work_buffer.reset();
  m_bs_buffer.reset();
  m_slice_buffer.reset();
  m_vpu_device.reset();
}

void Boda955Decoder::ReleaseAll(std::vector<std::shared_ptr<BufferResource>>& list) { list.clear(); }

int Boda955Decoder::GetStatus() { return CODEC_RET_SUCCESS; }

int Boda955Decoder::GetCapability(CapabilityInfo_t&) { return CODEC_RET_SUCCESS; }

bool Boda955Decoder::CheckSupportCodecType(const uint32_t& codec) {
  const Boda955Codec* found = CodecOf(codec);
  if (found == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "unsupport CodecType:%d", static_cast<int>(codec));
    return false;
  }
  // More than a check: the standard code stored here goes into the info of each later command
  // through InfoFor.
  m_codec_std = found->standard;
  return true;
}

bool Boda955Decoder::CheckSupportPixFmt(const CodecPixFmt& format) {
  switch (format) {
    case CODEC_PIX_FMT_I420:
    case CODEC_PIX_FMT_NV12:
    case CODEC_PIX_FMT_NV21:
    case CODEC_PIX_FMT_YV12:
      return true;
    default:
      LOGIC_LOG(VPU_LOG_ERROR, "unsupport CodecPixFmt:%d", static_cast<int>(format));
      return false;
  }
}

// I420 and YV12 give 0x8000, NV12 gives 0x8004 and NV21 gives 0x800C. YV12 needs no bit of its
// own, because ConfigSrcBuffer exchanges the two chroma addresses in the frame table instead.
uint32_t Boda955Decoder::ChromaBits() const {
  uint32_t bits = kFormatBase;
  if (m_pixel_format == CODEC_PIX_FMT_NV12 || m_pixel_format == CODEC_PIX_FMT_NV21) bits |= kFormatInterleave;
  if (m_pixel_format == CODEC_PIX_FMT_NV21) bits |= kFormatCrFirst;
  return bits;
}

uint32_t Boda955Decoder::WorkAddress() const { return DevAddr(m_work_buffer); }

cmd_layer_info_msg Boda955Decoder::InfoFor(vpu_cmd_type type) const {
  return cmd_layer_info_msg{static_cast<uint32_t>(type), m_codec_std, static_cast<uint32_t>(m_instance_index),
                            VPU_PRODUCT_BODA955};
}

int Boda955Decoder::CreateDecoder(const InitialParam_t& param) {
  // Both are checked, so that each refused value is named.
  const bool codec_ok = CheckSupportCodecType(param.codec_type);
  const bool format_ok = CheckSupportPixFmt(param.pixel_format);
  if (!codec_ok || !format_ok) return CODEC_RET_INVALID_PARAM;
  // Has to be set before the memory is made: the size of the work buffer depends on the codec,
  // 0x15C000 bytes for H.264 and 81920 for the others.
  m_codec_type = param.codec_type;
  m_pixel_format = param.pixel_format;
  m_use_output_pool = param.use_output_pool != 0;
  if (!CreateDecodingMemory()) {
    LOGIC_LOG(VPU_LOG_ERROR, "CreateDecodingMemory failed\n");
    return CODEC_RET_MEMORY_FAILED;
  }
  // Opened before the first command is sent, since the index is part of each command's info.
  if (!m_vpu_device->OpenInstanceId(m_instance_index)) {
    LOGIC_LOG(VPU_LOG_ERROR, "get instance index failed\n");
    return CODEC_RET_NO_RESOURCE;
  }
  // Runs synchronously. The image is not looked at afterwards; the outcome of the command alone
  // decides whether creation succeeded.
  uint32_t image[1] = {0};
  return GenerateSendCmd(VPU_CMD_BODA955_READ_18, image, 1, -1, -1);
}

bool Boda955Decoder::CreateDecodingMemory() {
  m_bs_buffer = CreateBufferResource(kStreamBufSize, CODEC_MEM_EXPORTED, MEM_ATTR_DEC_BITSTREAM);
  m_work_buffer = CreateBufferResource(CodecOrDefault(m_codec_type).work_size, CODEC_MEM_INTERNAL, MEM_ATTR_DEC_WORK);
  m_result_buffer = CreateBufferResource(kResultBufSize, CODEC_MEM_EXPORTED, MEM_ATTR_DEC_RESULT);
  return m_bs_buffer && m_work_buffer && m_result_buffer;
}

std::shared_ptr<BufferResource> Boda955Decoder::CreateBufferResource(unsigned size, CodecMemTypes memtype,
                                                                     MemAttribute attribute) {
  // The non-throwing new gives null when memory is short, which then takes the same error path as
  // a failed BufferResourceInit. The caller gets either an initialised buffer or null.
  std::shared_ptr<BufferResource> buffer(new (std::nothrow)
                                             BufferResource(m_vpu_device, memtype, attribute, nullptr, size));
  if (buffer && buffer->BufferResourceInit()) {
    LOGIC_LOG(VPU_LOG_DEBUG, "buffer alloc success memtype:%d attribute:%d\n", static_cast<int>(memtype),
              static_cast<int>(attribute));
    return buffer;
  }
  LOGIC_LOG(VPU_LOG_ERROR, "buffer failed memtype:%d attribute:%d\n", static_cast<int>(memtype),
            static_cast<int>(attribute));
  return nullptr;
}

int Boda955Decoder::Decode(DecodeParam_t& param) {
  // The picture command names the output: one that is missing is refused
  // here rather than read, as is data that is not there.
  if (param.output == nullptr || (param.input.data == nullptr && param.input.len != 0)) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid decode param output:%p input:%p\n", static_cast<void*>(param.output),
              static_cast<const void*>(param.input.data));
    return CODEC_RET_INVALID_PARAM;
  }
  if (!m_bs_buffer || !m_work_buffer || !m_result_buffer) {
    LOGIC_LOG(VPU_LOG_ERROR, "decoder not created\n");
    return CODEC_RET_NOT_READY;
  }
  if (param.input.len > kStreamBufSize) {
    LOGIC_LOG(VPU_LOG_ERROR, "kStreamBufSize:%u input_size:%u\n", kStreamBufSize, param.input.len);
    return CODEC_RET_NO_RESOURCE;
  }
  // The previous command has finished with the bitstream buffer.
  if (!m_bs_buffer->fence_wait(kFenceWaitMs, true)) {
    LOGIC_LOG(VPU_LOG_ERROR, "fence_wait failed fd:%d\n", m_bs_buffer->GetBufferFd());
    return CODEC_RET_NO_RESOURCE;
  }
  // The first call passes its data through the sequence start, which copies it into the bitstream
  // buffer. The same data is then decoded as a picture, so no second copy is made. If the start
  // fails the flag stays false, and the next call tries it again with its own data.
  if (!m_seq_initialised) {
    int code = Boda955DecInitSeq(param.input);
    if (code != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "InitSequence Failed, error code = %d\n", code);
      return code;
    }
    m_seq_initialised = true;
  } else if (!m_bs_buffer->CopyResourceFromVirt(0, const_cast<uint8_t*>(param.input.data),
                                                static_cast<int>(param.input.len))) {
    LOGIC_LOG(VPU_LOG_ERROR, "m_bs_buffer copy failed\n");
    return CODEC_RET_FAILURE;
  }
  uint32_t image[PIC_WORDS] = {};
  const uint32_t stream = DevAddr(m_bs_buffer);
  image[PIC_OPTION] = kPicOption;
  image[PIC_WORK] = WorkAddress();
  image[PIC_READ_PTR] = stream;
  // End of the data, not of the buffer; with empty input the read and write pointers are equal.
  image[PIC_WRITE_PTR] = stream + param.input.len;
  image[PIC_STREAM_CTRL] = kStreamCtrl;
  image[PIC_FRAME_FORMAT] = ChromaBits();
  image[PIC_INTERRUPT] = kPicInterrupts;
  // This command is queued, so success means that it was sent, not that the picture is ready. The
  // next Decode waits for the bitstream fence before it overwrites the data.
  return GenerateSendCmd(VPU_CMD_BODA955_DEC_PIC, image, PIC_WORDS, -1, param.output->dmabuf_fd);
}

// Takes the stream start through dependent steps: copy the data, queue the command with the result
// buffer attached, wait for that buffer's fence, then read the sequence values and size the frame
// buffers from them. Reading before the fence could see the instructions GenerateSendCmd put there
// instead of register values. The caller must already have waited for the bitstream buffer.
int Boda955Decoder::Boda955DecInitSeq(const BitsBufInfo_t& bits) {
  if (bits.len > kStreamBufSize) {
    LOGIC_LOG(VPU_LOG_ERROR, "bits_buf.size:%u > kStreamBufSize:%u error\n", bits.len, kStreamBufSize);
    return CODEC_RET_NO_RESOURCE;
  }
  if (!m_bs_buffer->CopyResourceFromVirt(0, const_cast<uint8_t*>(bits.data), static_cast<int>(bits.len))) {
    LOGIC_LOG(VPU_LOG_ERROR, "m_bs_buffer copy failed\n");
    return CODEC_RET_FAILURE;
  }
  const Boda955Codec& codec = CodecOrDefault(m_codec_type);
  const uint32_t stream = DevAddr(m_bs_buffer);
  uint32_t image[SEQ_WORDS] = {};
  image[SEQ_BS_START] = stream;
  image[SEQ_BS_SIZE] = (kStreamBufSize / 1024) & kBsSizeMask;
  image[SEQ_OPTION] = m_use_output_pool ? kSeqOptionOutputPool : 0;
  if (codec.avc_sequence) {
    image[SEQ_AVC_FLAGS] = kSeqAvcFlag;
    image[SEQ_AVC_SPACE] = kSeqAvcSpace;
  }
  image[SEQ_WORK] = WorkAddress();
  image[SEQ_READ_PTR] = stream;
  image[SEQ_WRITE_PTR] = stream + bits.len;
  image[SEQ_STREAM_CTRL] = kStreamCtrl;
  image[SEQ_FRAME_FORMAT] = ChromaBits();
  int code = GenerateSendCmd(VPU_CMD_BODA955_INIT_SEQ, image, SEQ_WORDS, m_result_buffer->GetBufferFd(), -1);
  if (code != 0) return code;
  if (!m_result_buffer->fence_wait(kFenceWaitMs, true)) {
    LOGIC_LOG(VPU_LOG_ERROR, "fence_wait failed\n");
    return CODEC_RET_FAILURE;
  }
  BODA955_GET_DEC_SEQ_STRUCT_U seq{};
  if (!AnalysisResultBuffer(seq.words, BODA955_GET_DEC_SEQ_STRUCT_U::kWords, VPU_CMD_BODA955_SEQ_RESULT)) {
    LOGIC_LOG(VPU_LOG_ERROR, "m_result_buffer CopyResourceToVirt error\n");
    return CODEC_RET_NO_RESOURCE;
  }
  return Boda955RegisterFrameBuffer(seq);
}

// Puts the tables into common memory first and then issues SET_FB, so that the core finds them in
// place. The image doubles as input and output: addresses and sizes go in, the status word comes
// back.
int Boda955Decoder::Boda955RegisterFrameBuffer(const BODA955_GET_DEC_SEQ_STRUCT_U& seq) {
  if (!ConfigSrcBuffer(seq)) {
    LOGIC_LOG(VPU_LOG_ERROR, "ConfigSrcBuffer error\n");
    return CODEC_RET_NO_RESOURCE;
  }
  uint32_t image[FB_WORDS] = {};
  image[FB_COUNT] = seq.FbCount();
  // Rounds up to a multiple of 32 and keeps bits 5 to 10: a width of 1080 gives 1111, masked to
  // 1088, the same stride that ConfigSrcBuffer uses to size the frames.
  image[FB_STRIDE] = (seq.Width() + 31) & kFbStrideMask;
  image[FB_MAX_STRIDE] = kFbMaxStride;
  image[FB_DELAY] = seq.FbDelay();
  const Boda955Codec& codec = CodecOrDefault(m_codec_type);
  if (codec.slice_size != 0) {
    // Let go before the new one is made, so that a repeated set-up does not need memory for two
    // slice buffers at once.
    m_slice_buffer.reset();
    m_slice_buffer = CreateBufferResource(codec.slice_size, CODEC_MEM_INTERNAL, MEM_ATTR_DEC_SLICE);
    if (!m_slice_buffer) {
      LOGIC_LOG(VPU_LOG_ERROR, "m_slice_buffer CreateBufferResource error\n");
      return CODEC_RET_NO_RESOURCE;
    }
    if (codec.slice_in_first_words) {
      image[FB_SLICE_ADDR] = DevAddr(m_slice_buffer);
      // In KiB: the 0x6C0000 bytes of H.264 become 6912.
      image[FB_SLICE_SIZE] = (codec.slice_size / 1024) & 0xFFFF;
    } else {
      image[FB_SLICE_ADDR_ALT] = DevAddr(m_slice_buffer);
    }
  }
  image[FB_FRAME_FORMAT] = ChromaBits();
  image[FB_WORK] = WorkAddress();
  SecAxiInfo layout{};
  ConfigSexAxiCoda(seq, layout);
  // Register order, not numeric order: area 4 precedes area 3, and the end of area 5 precedes its
  // start. Sorting the list would send addresses to the wrong registers of 0x190 to 0x1A4.
  const uint64_t areas[] = {layout.area1_start, layout.area2_start, layout.area4_start,
                            layout.area3_start, layout.area5_end,   layout.area5_start};
  for (uint32_t i = 0; i < 6; i++) image[FB_SEC_AXI + i] = Low32(areas[i]);
  int code = GenerateSendCmd(VPU_CMD_BODA955_SET_FB, image, FB_WORDS, -1, -1);
  // The command has finished and its read-back registers are in the image by now. Bit 31 of the
  // status word counts as failure even when the command itself succeeded.
  const int violation = (image[FB_STATUS] & kFbAccessViolation) != 0 ? 1 : 0;
  if (code != 0 || violation != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "MEMORY_ACCESS_VIOLATION:%d or GenerateSendCmd failed\n", violation);
    return CODEC_RET_MEMORY_FAILED;
  }
  return CODEC_RET_SUCCESS;
}

// Makes the frame and motion buffers and writes the frame, motion and scale tables that describe
// them. Each table is built whole in a zeroed scratch array and swapped once as it is copied, so
// entries beyond the frame count reach the core as zeros.
bool Boda955Decoder::ConfigSrcBuffer(const BODA955_GET_DEC_SEQ_STRUCT_U& seq) {
  // The driver copies out of registered frame buffers until the instance is
  // closed: only then may an earlier set-up's buffers go. A set-up retried
  // on the same instance adds to them; one after Destroy replaces them.
  if (!m_sources_registered) {
    ReleaseAll(m_frame_buffers);
    ReleaseAll(m_mv_col_buffers);
  }
  uint8_t frame_table[Padded(kFrameTableBytes)] = {};
  uint8_t motion_table[Padded(kMotionTableBytes)] = {};
  uint8_t scale_table[Padded(kScaleTableBytes)] = {};
  vpudrv_buffer_t common{};
  if (!m_vpu_device->GetCommonMemory(common)) {
    LOGIC_LOG(VPU_LOG_ERROR, "GetCommonMemory failed\n");
    return false;
  }
  if (common.size < kCommonMemoryNeeded) {
    LOGIC_LOG(VPU_LOG_ERROR, "common memory size:%u below %u\n", common.size, kCommonMemoryNeeded);
    return false;
  }
  CommonMemoryMap map(m_vpu_device->GetVpuFd(), common);
  if (!map.Mapped()) {
    LOGIC_LOG(VPU_LOG_ERROR, "[VDI] fail to map common memory phyaddr=0x%x, size = %d\n", Low32(common.phys_addr),
              static_cast<int>(common.size));
    return false;
  }
  // Capped at 31, the number of entries the scratch tables have; a higher count would write past
  // them.
  const uint32_t n = std::min(seq.FbCount(), kMaxFrameBuffers);
  // For 1920x1080 luma is 2073600 bytes, the whole 4:2:0 frame 3110400, and the second chroma
  // plane starts at 2592000. The width is aligned to 32, the height is taken as it is.
  const uint32_t luma = Align(seq.Width(), 32) * seq.Height();
  const uint32_t frame_size = luma * 3 / 2;
  const uint32_t second_chroma = luma + luma / 4;
  for (uint32_t j = 0; j < n; j++) {
    std::shared_ptr<BufferResource> frame = CreateBufferResource(frame_size, CODEC_MEM_INTERNAL, MEM_ATTR_DEC_FRAME);
    if (!frame) {
      // The buffers made so far are registered already: they stay.
      LOGIC_LOG(VPU_LOG_ERROR, "CreateBufferResource failed\n");
      return false;
    }
    const uint32_t y = DevAddr(frame);
    uint32_t cb = y + luma;
    // Stays 0 for NV12 and NV21, whose chroma is one interleaved plane at cb. YV12 stores its
    // chroma planes in the opposite order to I420, so the two offsets trade places below.
    uint32_t cr = 0;
    if (m_pixel_format == CODEC_PIX_FMT_I420) cr = y + second_chroma;
    if (m_pixel_format == CODEC_PIX_FMT_YV12) {
      cb = y + second_chroma;
      cr = y + luma;
    }
    PutBigEndian(frame_table + 12 * j, y);
    PutBigEndian(frame_table + 12 * j + 4, cb);
    PutBigEndian(frame_table + 12 * j + 8, cr);
    m_frame_buffers.push_back(frame);
    // The driver copies a finished picture out of the buffer registered
    // under the frame index the core reports.
    m_vpu_device->ConfigSourceBuffer(frame->GetCodecBuffer(), static_cast<int>(j));
    // Set with the first registered buffer rather than after the loop, so that a failure on a
    // later frame still keeps the earlier ones alive through a retry.
    m_sources_registered = true;
  }
  map.WriteTable(kFrameTableOffset, frame_table, sizeof(frame_table));

  const MotionTable motion = CodecOrDefault(m_codec_type).motion;
  if (motion != MotionTable::kNone) {
    // A fifth of the 4:2:0 size of the picture, with both sides aligned to 32, rounded up to whole
    // bytes and then to 8. For 1920x1080 that is 1920 * 1088 * 3 / 2 / 5 = 626688.
    const uint32_t motion_size = Align((Align(seq.Width(), 32) * Align(seq.Height(), 32) * 3 / 2 + 4) / 5, 8);
    for (uint32_t j = 0; j < n; j++) {
      std::shared_ptr<BufferResource> buffer =
          CreateBufferResource(motion_size, CODEC_MEM_INTERNAL, MEM_ATTR_DEC_FRAME_AUX);
      if (!buffer) {
        LOGIC_LOG(VPU_LOG_ERROR, "CreateBufferResource failed\n");
        // Unlike the frames, motion buffers are not registered with the driver, so they can go at
        // once.
        ReleaseAll(m_mv_col_buffers);
        return false;
      }
      m_mv_col_buffers.push_back(buffer);
      // With kFirstOnly a buffer is still made for each frame, but just the first address is
      // listed and the other entries stay zero.
      if (motion == MotionTable::kEveryFrame || j == 0) PutBigEndian(motion_table + 4 * j, DevAddr(buffer));
    }
    map.WriteTable(kMotionTableOffset, motion_table, sizeof(motion_table));
  }

  // Stored little-endian, unlike the two address tables, so after the swap in WriteTable each word
  // lies in memory as 00 00 00 A0.
  for (uint32_t j = 0; j < n; j++)
    for (uint32_t k = 0; k < 3; k++) PutLittleEndian(scale_table + 12 * j + 4 * k, kScaleValue);
  map.WriteTable(kScaleTableOffset, scale_table, sizeof(scale_table));
  return true;
}

// Lays the areas end to end from 0x20000, each sized per macroblock column. H.264 at 1920x1080 has
// 120 columns: area 1 takes 17280 bytes, area 2 takes 7680 and area 3 takes 15360, or 7680 for
// profile 66. So area 2 starts at 148352, area 3 at 156032 and, in the general case, area 4 at
// 171392.
bool Boda955Decoder::ConfigSexAxiCoda(const BODA955_GET_DEC_SEQ_STRUCT_U& seq, SecAxiInfo& layout) {
  const Boda955Codec& codec = CodecOrDefault(m_codec_type);
  const uint64_t mbw = (seq.Width() + 15) / 16;
  const uint64_t mbh = (seq.Height() + 15) / 16;
  // Codec type 7 counts columns in groups of four: 45 columns become 48, which at 32 bytes each is
  // 1536.
  const uint64_t area1 = codec.area1 * (codec.area1_on_mb_groups ? Align64(mbw, 4) : mbw);
  const uint64_t area2 = codec.area2 * mbw;
  const uint64_t area3 = (seq.Profile() == codec.area3_profile ? codec.area3_for_profile : codec.area3) * mbw;
  layout.area1_start = kSecAxiBase;
  layout.area2_start = layout.area1_start + area1;
  layout.area3_start = layout.area2_start + area2;
  layout.area4_start = layout.area3_start + area3;
  layout.area5_start = 0;
  layout.area5_end = 0;
  // Area 4 is as large as area 3, and area 5 holds three aligned rows behind it. For 120 by 68
  // macroblocks a row is 2 * (8 * 68 + 1) = 1090, aligned to 1280, so area 5 spans 3840 bytes.
  // Codecs without these areas report 0 for both ends of area 5, while area4_start still marks the
  // end of area 3.
  if (codec.areas_4_and_5) {
    const uint64_t area4_end = layout.area4_start + area3;
    const uint64_t row = Align64(2 * (((mbw + 15) / 16) * mbh + 1), kArea5Align);
    layout.area5_start = Align64(area4_end, kArea5Align);
    layout.area5_end = layout.area5_start + 3 * row;
  }
  return true;
}

// Swaps neighbouring bytes, then pairs, then halves, which reverses each full group of eight: 0 1
// 2 3 4 5 6 7 becomes 7 6 5 4 3 2 1 0. Two big-endian words thereby trade places and become
// little-endian, so a little-endian 64-bit read sees the first word in its upper half. A second
// run over the same groups restores them.
void Boda955Decoder::Boda955DataSwap(unsigned char* data, int len) {
  if (data == nullptr || len <= 0) return;
  const size_t n = static_cast<size_t>(len);
  for (size_t i = 0; i + 2 <= n; i += 2) std::swap(data[i], data[i + 1]);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    std::swap(data[i], data[i + 2]);
    std::swap(data[i + 1], data[i + 3]);
  }
  // Only whole groups: a trailing half group has no partner inside the
  // buffer, and the bytes after it belong to somebody else.
  for (size_t i = 0; i + kSwapGroup <= n; i += kSwapGroup)
    std::swap_ranges(data + i, data + i + kSwapGroup / 2, data + i + kSwapGroup / 2);
}

// Builds and sends one command. The lock is held from building to sending because all commands
// share one stream buffer and one mirror. For synchronous commands the image also receives the
// registers read back, so it has to stay writable and hold the given number of words. A descriptor
// of -1 means that there is no such buffer.
int Boda955Decoder::GenerateSendCmd(vpu_cmd_type type, uint32_t* image, uint32_t words, int result_fd, int output_fd) {
  std::lock_guard<std::mutex> lock(m_cmd_mutex);
  if (!EnsureCommandBuffers(m_cmd_buffer, kCmdWords, m_reg_mirror_buffer, kMirrorBytes)) return CODEC_RET_FAILURE;
  // The buffer is shared by successive commands; clearing it keeps words of a longer earlier
  // stream from remaining behind the new one.
  std::memset(m_cmd_buffer.get(), 0, kCmdWords * sizeof(uint32_t));
  if (m_instance_index < 0)
    LOGIC_LOG(VPU_LOG_CRITICAL, "m_instance_index is less than zero cmd_type: %d\n", static_cast<int>(type));
  const cmd_layer_info_msg info = InfoFor(type);
  const uint32_t length = BuildDecoderStream(info, image, words, {m_cmd_buffer.get(), kCmdWords, nullptr, 0});
  // The builder signals failure through a length of zero, so nothing is sent then.
  if (length == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "generate_render_cmd generate render cmd failed\n");
    return CODEC_RET_FAILURE;
  }

  // These two work on the bitstream buffer and are queued with a reference to it. The others take
  // the synchronous path below, on whose read-back callers rely, as with the status word of
  // SET_FB.
  if (type == VPU_CMD_BODA955_INIT_SEQ || type == VPU_CMD_BODA955_DEC_PIC) {
    vpu_buffer_ref_t refs[2] = {};
    uint32_t ref_count = 0;
    refs[ref_count++] = {VPU_REF_BITSTREAM, 0, FdOf(m_bs_buffer), 0};
    if (output_fd >= 0)
      refs[ref_count++] = {m_use_output_pool ? VPU_REF_DEC_OUTPUT_B : VPU_REF_DEC_OUTPUT_A, -1, output_fd, 0};
    AsyncDecoderCommand message{static_cast<uint32_t>(type), m_cmd_buffer.get(), length, refs, ref_count};
    if (result_fd >= 0) {
      // The driver runs this stream after the command and leaves the
      // result registers in the same buffer, at their register offsets.
      const bool sequence = type == VPU_CMD_BODA955_INIT_SEQ;
      // A blank image, needed just to build the stream. The real values arrive in the result
      // buffer, from where AnalysisResultBuffer fetches them.
      std::vector<uint32_t> result(sequence ? BODA955_GET_DEC_SEQ_STRUCT_U::kWords : kPicResultWords, 0);
      const uint64_t cpu = m_result_buffer ? m_result_buffer->GetBufferResourceVirAddr() : 0;
      const DecoderStreamBuffer out{reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(cpu)),
                                    kResultBufSize / static_cast<uint32_t>(sizeof(uint32_t)), nullptr, 0};
      message.result_length =
          BuildDecoderStream(InfoFor(sequence ? VPU_CMD_BODA955_SEQ_RESULT : VPU_CMD_BODA955_PIC_RESULT), result.data(),
                             static_cast<uint32_t>(result.size()), out);
      if (message.result_length == 0) {
        LOGIC_LOG(VPU_LOG_ERROR, "generate_render_cmd generate render cmd failed\n");
        return CODEC_RET_FAILURE;
      }
      message.result_fd = result_fd;
    }
    return SendAsyncDecoderCommand(*m_vpu_device, message) ? CODEC_RET_SUCCESS : CODEC_RET_FAILURE;
  }

  switch (RunSyncDecoderCommand(*m_vpu_device, info, image, words, m_cmd_buffer.get(), length,
                                m_reg_mirror_buffer.get(), kMirrorBytes)) {
    case SyncCommandResult::kDone:
      return CODEC_RET_SUCCESS;
    case SyncCommandResult::kNotExecuted:
      return CODEC_RET_FAILURE;
    case SyncCommandResult::kNotAnalysed:
      LOGIC_LOG(VPU_LOG_ERROR, " analysis render cmd faield cmd_type :%d", static_cast<int>(type));
      return CODEC_RET_FAILURE;
  }
  // Reached if the result is none of the three cases above, which counts as failure.
  return CODEC_RET_FAILURE;
}

// Call this after waiting for the fence of the result buffer, as before that it may still hold the
// stream itself. The type must be the result type that GenerateSendCmd used, since it decides
// which register goes to which image word.
bool Boda955Decoder::AnalysisResultBuffer(uint32_t* image, uint32_t words, vpu_cmd_type type) {
  const uint64_t cpu = m_result_buffer ? m_result_buffer->GetBufferResourceVirAddr() : 0;
  const bool analysed = ReadDecoderMirror(InfoFor(type), image, words,
                                          reinterpret_cast<const void*>(static_cast<uintptr_t>(cpu)), kResultBufSize);
  if (!analysed) LOGIC_LOG(VPU_LOG_ERROR, " analysis render cmd faield cmd_type :%d", static_cast<int>(type));
  return analysed;
}

int Boda955Decoder::Destroy() {
  // With no open instance there is nothing to end, so a repeated call succeeds without sending a
  // command.
  if (m_instance_index < 0) return CODEC_RET_SUCCESS;
  // Makes the first Decode on a new instance run the sequence start again.
  m_seq_initialised = false;
  uint32_t image[DESTROY_WORDS] = {};
  image[DESTROY_WORK] = WorkAddress();
  const int code = GenerateSendCmd(VPU_CMD_BODA955_DESTROY, image, DESTROY_WORDS, -1, -1);
  // The frame buffers become replaceable once the close has succeeded. If it fails the flag stays
  // set, and the next set-up keeps them because the driver may still copy from them. The index is
  // given up either way, and the returned code is that of the destroy command, not of the close.
  if (!m_vpu_device->CloseInstanceId(m_instance_index))
    LOGIC_LOG(VPU_LOG_ERROR, "CloseInstanceId instance id failed\n");
  else
    m_sources_registered = false;
  m_instance_index = -1;
  return code;
}
