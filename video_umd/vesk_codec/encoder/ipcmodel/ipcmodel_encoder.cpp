// The simulator-backed encoder. Each command is a register image turned into
// a stream by the command layer and handed to the simulator library's
// encoder entry point with a cleared mirror. Completion comes from the
// simulator's interrupt wait, from a fence word in simulator memory, or both;
// results from a result buffer in simulator memory or from the "rr2m"
// entries the simulator leaves in the mirror.
#include "ipcmodel_encoder.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

#include "log.h"
#include "render_command.h"
#include "resource_ipcmodel.h"

namespace {

// The command layer counts the buffer in 32-bit words, while the memset in RunCommand needs the
// byte size.
constexpr uint32_t kCmdWords = VPU_IPCMODEL_CMD_BUFFER_BYTES / 4;
constexpr uint32_t kCreateImageWords = 2;
// SendCmdCreateInstance assigns this set. With it, completion rests on the fence word without an
// interrupt wait, and results come from the result buffer instead of the mirror.
constexpr uint32_t kAllModes = IPCModelEncoder::FLAGS_SKIP_INTERRUPT_WAIT | IPCModelEncoder::FLAGS_ENABLE_FENCE_SYNC |
                               IPCModelEncoder::FLAGS_USE_RESULT_BUFFER;

// The fence-sync and result buffers in simulator memory.
constexpr uint32_t kFenceWidth = 4;
constexpr uint32_t kFenceHeight = 16;
// Has to match width times height, 4 * 16 here and 1 * 1024 for the result buffer, which thus
// holds 256 words.
constexpr uint32_t kFenceBytes = 64;
constexpr uint32_t kResultWidth = 1;
constexpr uint32_t kResultHeight = 1024;
constexpr uint32_t kResultBytes = 1024;
constexpr uint32_t kFrameBufferBytesPerPixel = 4;
constexpr uint32_t kCpuVisible = 1;

// The output buffer: a header whose first word is the bitstream size, and the
// bitstream from kBitstreamOffset.
constexpr uint32_t kOutputHeaderBytes = 48;
constexpr uint32_t kBitstreamOffset = 4096;
static_assert(kOutputHeaderBytes <= kBitstreamOffset, "the header lies before the bitstream");

// The words of each result the encoder takes.
constexpr uint32_t Bit(uint32_t word) { return 1u << word; }
// Words outside these masks are not copied. They stay 0, because the result arrays are cleared
// before each read.
constexpr uint32_t kSetParamResultTaken =
    Bit(0) | Bit(1) | Bit(VPU_IPCMODEL_SET_PARAM_RESULT_ERROR) | Bit(VPU_IPCMODEL_SET_PARAM_RESULT_SUCCESS);
constexpr uint32_t kPicResultTaken = Bit(0) | Bit(1) | Bit(VPU_IPCMODEL_PIC_RESULT_BS_SIZE) | Bit(3) |
                                     Bit(VPU_IPCMODEL_PIC_RESULT_ERROR) | Bit(VPU_IPCMODEL_PIC_RESULT_SUCCESS);

// Product information: 0xFFFF in the low word and 1 in the high word.
constexpr uint64_t kProductInfo = static_cast<uint64_t>(1) << 32 | VPU_PRODUCT_IPCMODEL;

// Splits an address over two neighbouring words, low half first: 0x123456000 is stored as
// 0x23456000 and then 0x1. The image must have room for word + 1.
void PutAddress(uint32_t* image, uint32_t word, uint64_t address) {
  image[word] = static_cast<uint32_t>(address);
  image[word + 1] = static_cast<uint32_t>(address >> 32);
}

// A resource without a buffer gives 0, which the images also use to mean that no address is named.
uint64_t DeviceAddress(const _VPUResource& resource) {
  return resource.buffer != nullptr ? resource.buffer->phys_addr : 0;
}

// A missing symbol is logged and returned as null; the caller has to check before calling through
// it.
template <class Fn>
Fn Resolve(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "dlsym %s failed! %s\n", name, dlerror());
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

IPCModelEncoder::IPCModelEncoder(IVPUResourceManager* resource_manager) : m_resource_manager(resource_manager) {
  // A null manager or one of another type gives null here, and the encoder is then built but
  // unusable. The library handle is borrowed from the manager and is not closed by this class.
  auto* simulator = dynamic_cast<VPUResourceManagerIPCModel*>(resource_manager);
  void* handle = simulator != nullptr ? simulator->LibraryHandle() : nullptr;
  if (handle == nullptr) {
    return;
  }
  m_init = Resolve<vpu_ipcmodel_init_fn>(handle, VPU_IPCMODEL_INIT_SYMBOL);
  m_fini = Resolve<vpu_ipcmodel_fini_fn>(handle, VPU_IPCMODEL_FINI_SYMBOL);
  m_ops = Resolve<vpu_ipcmodel_ops_fn>(handle, VPU_IPCMODEL_OPS_SYMBOL);
  // A library without one of them would be called through null.
  if (m_init != nullptr && m_fini != nullptr && m_ops != nullptr) {
    // Set last, once all three entry points are known. LibraryLoaded tests this one pointer, so
    // the public methods need no check of their own for each function.
    m_libh = handle;
    m_memory_context = simulator->MemoryContext();
  }
}

// Releases simulator memory through m_resource_manager, so the manager must outlive the encoder.
// If the library was not usable, DestroyEncoder returns early and there is nothing to free, as
// creation is refused in that case too.
IPCModelEncoder::~IPCModelEncoder() { DestroyEncoder(); }

bool IPCModelEncoder::LibraryLoaded() const {
  if (m_libh == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "no ipcmodel_libh!\n");
    return false;
  }
  return true;
}

// With sync 1 the host copy is refreshed from simulator memory before it is handed out; with 0 it
// is handed out as it stands, which suits a caller that is about to write.
int IPCModelEncoder::Lock(_VPUResource& resource, uint32_t sync, void** address) {
  if (m_resource_manager->Lock({&resource, address, sync}) != 0 || *address == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "Lock failed!\n");
    return -1;
  }
  return 0;
}

// With sync 1 the host copy is written back to simulator memory; with 0 it is not, as after a
// plain read. A reader therefore pairs Lock 1 with Unlock 0, and FenceStep, which just writes,
// pairs Lock 0 with Unlock 1.
int IPCModelEncoder::Unlock(_VPUResource& resource, uint32_t sync) {
  if (m_resource_manager->Unlock({&resource, sync}) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "Unlock failed!\n");
    return -1;
  }
  return 0;
}

// Passes the manager the address of an existing record, so the same code serves the two member
// resources and the frame records made with new. Failure is 1 here and -1 in most other helpers;
// callers test for non-zero.
int IPCModelEncoder::CreateResource(_VPUResource& resource, uint32_t width, uint32_t height, uint32_t size) {
  resource.width = width;
  resource.height = height;
  resource.size = size;
  resource.flags = VPU_RESOURCE_FLAG_VPU;
  _VPUResource* record = &resource;
  _CREATE_VPU_RESOURCE_ARGS args = {};
  args.width = width;
  args.height = height;
  args.size = size;
  args.resource = &record;
  args.flags = VPU_RESOURCE_FLAG_VPU;
  args.domain = kCpuVisible;
  if (m_resource_manager->CreateVPUResource(args) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "CreateVPUResource failed!\n");
    return 1;
  }
  return 0;
}

// Skips a record that did not receive a buffer, which lets clean-up run after a creation that
// stopped partway.
void IPCModelEncoder::DestroyResource(_VPUResource& resource) {
  if (resource.buffer != nullptr) {
    m_resource_manager->DestroyVPUResource({&resource});
  }
}

// Common path of the commands: builds the stream from the image, then passes it to the simulator
// with the mirror for its answers. The context and both host buffers must exist. Returning 0 means
// that the simulator accepted the operation; whether the work succeeded is checked separately
// through the fence and the result words.
int IPCModelEncoder::RunCommand(uint32_t cmd_type, uint32_t operation, uint32_t* image, uint32_t words,
                                const char* generator_failed, const char* ops_failed) {
  // Cleared so that no words of an earlier, longer command remain behind the new stream.
  memset(m_cmd_buf, 0, VPU_IPCMODEL_CMD_BUFFER_BYTES);
  cmd_layer_info_msg info = {cmd_type, 0, 0, VPU_PRODUCT_IPCMODEL};
  cmd_layer_buffer_msg buf = {};
  buf.param = image;
  buf.param_size = words;
  buf.cmd_buffer = m_cmd_buf;
  buf.cmd_buffer_size = kCmdWords;
  if (!generate_render_cmd(info, &buf)) {
    LOGIC_LOG(VPU_LOG_ERROR, "%s", generator_failed);
    return -1;
  }
  // The number of words actually generated. The simulator gets it as the stream length, and
  // ReadMirror uses it to limit the entries it looks at.
  m_cmd_words = buf.cmd_current_location;
  // Without this, answers from the previous command could be taken for answers to this one.
  memset(m_result_buf, 0, VPU_IPCMODEL_MIRROR_BYTES);
  vpu_ipcmodel_enc_req_t request = {};
  request.context = reinterpret_cast<uintptr_t>(m_context);
  request.operation = operation;
  request.cmd_addr = reinterpret_cast<uintptr_t>(m_cmd_buf);
  request.cmd_size = m_cmd_words;
  request.mirror_addr = reinterpret_cast<uintptr_t>(m_result_buf);
  if (m_ops(&request) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "%s", ops_failed);
    return -1;
  }
  return 0;
}

// Only entries that answer an instruction of the last stream are read: the
// rest of the mirror is not the simulator's answer.
void IPCModelEncoder::ReadMirror(uint32_t* result, uint32_t count, uint32_t take) {
  // There is one mirror entry for an instruction, so the stream length in words is divided by the
  // instruction length and then capped at what the mirror holds.
  uint32_t entries = m_cmd_words / VPU_INSTR_WORDS;
  if (entries > VPU_IPCMODEL_MIRROR_ENTRIES) {
    entries = VPU_IPCMODEL_MIRROR_ENTRIES;
  }
  for (uint32_t k = 0; k < entries; k++) {
    vpu_ipcmodel_mirror_entry_t entry;
    // The mirror is a plain byte array, so the entry is copied out instead of being read through a
    // cast pointer.
    memcpy(&entry, m_result_buf + k * sizeof(entry), sizeof(entry));
    if (entry.opcode != VPU_INSTR_RR2M) {
      continue;
    }
    LOGIC_LOG(VPU_LOG_WARNING, "RR2M: REG[0x%x] VAL[0x%x]\n", entry.offset, entry.value);
    // With a null result the entries are just logged. Offsets below the register image are refused
    // before the subtraction, which would otherwise wrap to a huge word number.
    if (result == nullptr || entry.offset < VPU_IPCMODEL_REG_IMAGE || entry.offset % 4 != 0) {
      continue;
    }
    uint32_t word = (entry.offset - VPU_IPCMODEL_REG_IMAGE) / 4;
    // The count is tested before the mask, so the shift in Bit stays in range as long as count is
    // at most 32. An offset 12 bytes into the image is word 3.
    if (word < count && (take & Bit(word)) != 0) {
      result[word] = entry.value;
    }
  }
}

// Copies the words chosen by take and leaves the others alone. count must not exceed 32, for the
// mask, which also keeps it well inside the 256 words of the buffer.
int IPCModelEncoder::ReadResultBuffer(uint32_t* result, uint32_t count, uint32_t take) {
  void* at = nullptr;
  if (Lock(m_result_resource, 1, &at) != 0) {
    return -1;
  }
  const auto* words = static_cast<const uint32_t*>(at);
  for (uint32_t word = 0; word < count; word++) {
    if ((take & Bit(word)) != 0) {
      result[word] = words[word];
    }
  }
  return Unlock(m_result_resource, 0);
}

// Has to run before RunCommand, because it writes the fence and result addresses into the image
// from which the stream is generated.
int IPCModelEncoder::FenceStep(uint32_t* image, uint32_t fence_word, uint32_t result_word) {
  uint64_t fence = 0;
  if (m_flags & FLAGS_ENABLE_FENCE_SYNC) {
    if (m_fence_sync_resource.buffer == nullptr) {
      LOGIC_LOG(VPU_LOG_ERROR, "no m_fence_sync_resource when FLAGS_ENABLE_FENCE_SYNC\n");
      return -1;
    }
    void* at = nullptr;
    if (Lock(m_fence_sync_resource, 0, &at) != 0) {
      return -1;
    }
    // The fence is put back to m_fence_before, 1, ahead of the command. A later value of
    // m_fence_after, 2, then belongs to this command and is not left over from the previous one.
    memcpy(at, &m_fence_before, sizeof(m_fence_before));
    if (Unlock(m_fence_sync_resource, 1) != 0) {
      return -1;
    }
    fence = DeviceAddress(m_fence_sync_resource);
  }
  uint64_t result = 0;
  if (m_flags & FLAGS_USE_RESULT_BUFFER) {
    if (m_result_resource.buffer == nullptr) {
      LOGIC_LOG(VPU_LOG_ERROR, "no m_result_resource when FLAGS_USE_RESULT_BUFFER\n");
      return -1;
    }
    result = DeviceAddress(m_result_resource);
  }
  // A mode that is off names no address: the simulator writes nothing there.
  PutAddress(image, fence_word, fence);
  PutAddress(image, result_word, result);
  return 0;
}

// Waits for the interrupt unless that is skipped, then checks the fence if it is enabled. With the
// interrupt skipped and the fence off it returns 0 without checking anything.
int IPCModelEncoder::CompletionStep(const char* interrupt_done, const char* fence_done) {
  if ((m_flags & FLAGS_SKIP_INTERRUPT_WAIT) == 0) {
    vpu_ipcmodel_enc_req_t request = {};
    request.context = reinterpret_cast<uintptr_t>(m_context);
    request.operation = VPU_IPCMODEL_ENC_WAIT_INTERRUPT_DONE;
    if (m_ops(&request) != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "VeskCVIPCModelAdapterOps: WAIT_INTERRUPT_DONE failed!\n");
      return -1;
    }
    LOGIC_LOG(VPU_LOG_WARNING, "%s", interrupt_done);
  }
  if (m_flags & FLAGS_ENABLE_FENCE_SYNC) {
    void* at = nullptr;
    if (Lock(m_fence_sync_resource, 1, &at) != 0) {
      return -1;
    }
    uint32_t fence;
    memcpy(&fence, at, sizeof(fence));
    if (Unlock(m_fence_sync_resource, 0) != 0) {
      return -1;
    }
    // The fence is read once, without polling, so any value other than m_fence_after at this
    // moment counts as a failure.
    if (fence != m_fence_after) {
      LOGIC_LOG(VPU_LOG_ERROR, "wait fence sync failed!\n");
      return -1;
    }
    LOGIC_LOG(VPU_LOG_WARNING, "%s", fence_done);
  }
  return 0;
}

// Makes the fence and result buffers first, since the commands that follow put their addresses
// into their images. This command itself uses no fence and counts as done when RunCommand
// succeeds. The flags are assigned here, so a value set earlier is lost.
int IPCModelEncoder::SendCmdCreateInstance() {
  m_fence_before = 1;
  m_fence_after = 2;
  m_flags = kAllModes;
  if (CreateResource(m_fence_sync_resource, kFenceWidth, kFenceHeight, kFenceBytes) != 0) {
    return 1;
  }
  if ((m_flags & FLAGS_USE_RESULT_BUFFER) &&
      CreateResource(m_result_resource, kResultWidth, kResultHeight, kResultBytes) != 0) {
    return 1;
  }
  uint32_t image[kCreateImageWords] = {};
  if (RunCommand(VPU_CMD_IPCMODEL_CREATE_INSTANCE, VPU_IPCMODEL_ENC_CREATE_INSTANCE, image, kCreateImageWords,
                 "createInstance generate_render_cmd failed!\n",
                 "VeskCVIPCModelAdapterOps: CREATE_INSTANCE failed!\n") != 0) {
    return -1;
  }
  LOGIC_LOG(VPU_LOG_WARNING, "CREATE_INSTANCE done\n");
  return 0;
}

int IPCModelEncoder::SendCmdSetParam() {
  // An unchanged image is not sent again, and that counts as success. This is why Encode can call
  // this method for each picture.
  if (m_set_param[VPU_IPCMODEL_SET_PARAM_CHANGED] == 0) {
    return 0;
  }
  if (FenceStep(m_set_param, VPU_IPCMODEL_SET_PARAM_FENCE_ADDR, VPU_IPCMODEL_SET_PARAM_RESULT_ADDR) != 0 ||
      RunCommand(VPU_CMD_IPCMODEL_SET_PARAM, VPU_IPCMODEL_ENC_SET_PARAM, m_set_param, VPU_IPCMODEL_SET_PARAM_WORDS,
                 "SetEncodeParam generate_render_cmd failed!\n",
                 "VeskCVIPCModelAdapterOps: SET_PARAM failed!\n") != 0) {
    return -1;
  }
  LOGIC_LOG(VPU_LOG_WARNING, "SET_PARAM done\n");
  ReadMirror(nullptr, 0, 0);
  if (CompletionStep("wait interrupt: SET_PARAM done\n", "wait fence sync: SET_PARAM done\n") != 0) {
    return -1;
  }
  // Cleared after completion was confirmed. If an earlier step fails, the word stays set and the
  // next call sends the parameters again.
  m_set_param[VPU_IPCMODEL_SET_PARAM_CHANGED] = 0;
  return 0;
}

// Reads the answer to the parameters and then creates as many frame buffers as it asks for. It is
// called at creation, while Encode sends changed parameters without coming back here.
int IPCModelEncoder::SendCmdGetResult() {
  uint32_t* result = m_set_param_result;
  // Cleared first, so a success word that does not arrive reads as 0 and is reported as a failure.
  memset(m_set_param_result, 0, sizeof(m_set_param_result));
  if (m_flags & FLAGS_USE_RESULT_BUFFER) {
    if (ReadResultBuffer(result, VPU_IPCMODEL_SET_PARAM_RESULT_WORDS, kSetParamResultTaken) != 0) {
      return -1;
    }
    LOGIC_LOG(VPU_LOG_WARNING, "SET_PARAM result buffer returns: 0x%x, 0x%x, 0x%x, 0x%x\n", result[0], result[1],
              result[2], result[4]);
  } else {
    uint32_t image[VPU_IPCMODEL_SET_PARAM_RESULT_WORDS] = {};
    if (RunCommand(VPU_CMD_IPCMODEL_SET_PARAM_RESULT, VPU_IPCMODEL_ENC_QUERY_SET_PARAM_RESULT, image,
                   VPU_IPCMODEL_SET_PARAM_RESULT_WORDS, "QUERY_SET_PARAM_RESULT generate_render_cmd failed!\n",
                   "VeskCVIPCModelAdapterOps: QUERY_SET_PARAM_RESULT failed!\n") != 0) {
      return -1;
    }
    ReadMirror(result, VPU_IPCMODEL_SET_PARAM_RESULT_WORDS, kSetParamResultTaken);
  }
  if (result[VPU_IPCMODEL_SET_PARAM_RESULT_SUCCESS] == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "set param failed! error info[0x%x]\n", result[VPU_IPCMODEL_SET_PARAM_RESULT_ERROR]);
    return -1;
  }
  // 16-bit sides times 4 bytes can pass 32 bits: computed wide and refused
  // rather than wrapped into a buffer smaller than the picture.
  uint32_t size_word = m_set_param[VPU_IPCMODEL_SET_PARAM_SIZE];
  uint32_t width = size_word & VPU_IPCMODEL_SIZE_WIDTH_MASK;
  uint32_t height = size_word >> VPU_IPCMODEL_SIZE_HEIGHT_SHIFT;
  // 1920x1080 gives 8294400 bytes, while 40000x40000 gives 6400000000, above the 32-bit limit, and
  // is refused. With a count of 0 nothing is allocated, so the size does not matter.
  uint64_t bytes = static_cast<uint64_t>(width) * height * kFrameBufferBytesPerPixel;
  uint32_t count = result[VPU_IPCMODEL_SET_PARAM_RESULT_FB_COUNT];
  if (count != 0 && (bytes == 0 || bytes > UINT32_MAX)) {
    LOGIC_LOG(VPU_LOG_ERROR, "frame buffer of %ux%u does not fit!\n", width, height);
    return 1;
  }
  for (uint32_t i = 0; i < count; i++) {
    auto* frame = new (std::nothrow) _VPUResource();
    if (frame == nullptr) {
      LOGIC_LOG(VPU_LOG_ERROR, "CreateVPUResource failed!\n");
      return 1;
    }
    if (CreateResource(*frame, width, height, static_cast<uint32_t>(bytes)) != 0) {
      delete frame;
      return 1;
    }
    // Added once its buffer exists. A record that failed is deleted on the spot, and those already
    // in the list are left for DestroyEncoder.
    m_frame_buffers.push_back(frame);
  }
  return 0;
}

int IPCModelEncoder::SendCmdEncPic() {
  // The || runs FenceStep first and drops the command if it fails, so a stream with outdated
  // addresses is not sent.
  if (FenceStep(m_pic_param, VPU_IPCMODEL_PIC_FENCE_ADDR, VPU_IPCMODEL_PIC_RESULT_ADDR) != 0 ||
      RunCommand(VPU_CMD_IPCMODEL_ENC_PIC, VPU_IPCMODEL_ENC_PIC, m_pic_param, VPU_IPCMODEL_PIC_WORDS,
                 "SetEncodeParam generate_render_cmd failed!\n", "VeskCVIPCModelAdapterOps: ENC_PIC failed!\n") != 0) {
    return -1;
  }
  return CompletionStep("wait interrupt: ENC_PIC done\n", "wait fence sync: ENC_PIC done\n");
}

// In result-buffer mode this must run before another command is sent: SET_PARAM and ENC_PIC name
// the same result buffer, so a later answer would replace this one.
int IPCModelEncoder::SendCmdGetEncPicResult() {
  memset(m_pic_result, 0, sizeof(m_pic_result));
  if (m_flags & FLAGS_USE_RESULT_BUFFER) {
    if (ReadResultBuffer(m_pic_result, VPU_IPCMODEL_PIC_RESULT_WORDS, kPicResultTaken) != 0) {
      return -1;
    }
  } else {
    uint32_t image[VPU_IPCMODEL_PIC_RESULT_WORDS] = {};
    if (RunCommand(VPU_CMD_IPCMODEL_ENC_RESULT, VPU_IPCMODEL_ENC_QUERY_ENC_PIC_RESULT, image,
                   VPU_IPCMODEL_PIC_RESULT_WORDS, "QUERY_ENC_PIC_RESULT generate_render_cmd failed!\n",
                   "VeskCVIPCModelAdapterOps: QUERY_ENC_PIC_RESULT failed!\n") != 0) {
      return -1;
    }
    ReadMirror(m_pic_result, VPU_IPCMODEL_PIC_RESULT_WORDS, kPicResultTaken);
  }
  if (m_pic_result[VPU_IPCMODEL_PIC_RESULT_SUCCESS] == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "enc pic failed! error info[0x%x]\n", m_pic_result[VPU_IPCMODEL_PIC_RESULT_ERROR]);
    return -1;
  }
  return 0;
}

// A second creation would overwrite the simulator context and the buffers of
// the first: the caller destroys first.
int IPCModelEncoder::CreateEncoder(CodecPixFmt) {
  if (!LibraryLoaded()) {
    return CODEC_RET_FAILURE;
  }
  // Either pointer also marks a creation that failed partway, because the failures below leave
  // what they made in place. DestroyEncoder has to come before a new attempt then too.
  if (m_context != nullptr || m_cmd_buf != nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "encoder already created: DestroyEncoder first!\n");
    return CODEC_RET_FAILURE;
  }
  if (m_init(&m_context, m_memory_context) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "VeskCVIPCModeldapterInit failed!\n");
    // Nothing was created in this case, so the pointer is reset and CreateEncoder can be tried
    // again straight away.
    m_context = nullptr;
    return CODEC_RET_FAILURE;
  }
  m_cmd_buf = new (std::nothrow) uint32_t[kCmdWords]();
  if (m_cmd_buf == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "malloc m_cmd_buf failed!\n");
    return CODEC_RET_FAILURE;
  }
  m_result_buf = new (std::nothrow) uint8_t[VPU_IPCMODEL_MIRROR_BYTES]();
  if (m_result_buf == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "malloc m_result_buf failed!\n");
    return CODEC_RET_FAILURE;
  }
  // Needs both host buffers from above, as RunCommand clears and fills them. The three commands
  // have to go in this order: the instance, its parameters, then the answer that sets the number
  // of frame buffers.
  if (SendCmdCreateInstance() != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "SendCmdCreateInstance failed!\n");
    return CODEC_RET_FAILURE;
  }
  if (SendCmdSetParam() != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "SendCmdSetParam failed!\n");
    return CODEC_RET_FAILURE;
  }
  if (SendCmdGetResult() != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "SendCmdGetResult failed!\n");
    return CODEC_RET_FAILURE;
  }
  return CODEC_RET_SUCCESS;
}

int IPCModelEncoder::Encode(EncodeInfoEx const& info) {
  if (!LibraryLoaded()) {
    return CODEC_RET_FAILURE;
  }
  if (m_cmd_buf == nullptr || m_result_buf == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "Encode before CreateEncoder!\n");
    return CODEC_RET_FAILURE;
  }
  // Everything the picture image names is checked before anything is sent.
  _VPUResource* input = info.input_resource;
  _VPUResource* output = info.output_resource;
  if (input == nullptr || output == nullptr || input->buffer == nullptr || output->buffer == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "Encode needs an input and an output buffer of the simulator!\n");
    return CODEC_RET_INVALID_PARAM;
  }
  uint32_t output_size = output->buffer->size;
  // Guarantees at least one byte after the offset, so the subtractions of kBitstreamOffset below
  // cannot wrap. A buffer of 1048576 bytes leaves 1044480 for the bitstream.
  if (output_size <= kBitstreamOffset) {
    LOGIC_LOG(VPU_LOG_ERROR, "output buffer of %u bytes has no room after the %u-byte offset!\n", output_size,
              kBitstreamOffset);
    return CODEC_RET_INVALID_PARAM;
  }
  // Parameters the caller has changed since the last call go out before the picture; otherwise
  // this sends nothing.
  if (SendCmdSetParam() != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "SendCmdSetParam failed!\n");
    return CODEC_RET_FAILURE;
  }

  uint64_t source = input->buffer->phys_addr;
  // All planes lie in one buffer, with chroma found through the resource's offsets. The image has
  // a single chroma stride, taken from pitch[1], so both chroma planes must share it.
  PutAddress(m_pic_param, VPU_IPCMODEL_PIC_SRC_Y_ADDR, source);
  PutAddress(m_pic_param, VPU_IPCMODEL_PIC_SRC_CB_ADDR, source + input->offset[1]);
  PutAddress(m_pic_param, VPU_IPCMODEL_PIC_SRC_CR_ADDR, source + input->offset[2]);
  m_pic_param[VPU_IPCMODEL_PIC_SRC_STRIDE_Y] = input->pitch[0];
  m_pic_param[VPU_IPCMODEL_PIC_SRC_STRIDE_C] = input->pitch[1];
  // The bitstream area is what follows the offset, not the whole buffer.
  PutAddress(m_pic_param, VPU_IPCMODEL_PIC_BS_ADDR, output->buffer->phys_addr + kBitstreamOffset);
  m_pic_param[VPU_IPCMODEL_PIC_BS_SIZE] = output_size - kBitstreamOffset;
  // Names just the first frame buffer, or address 0 when the parameters asked for none.
  PutAddress(m_pic_param, VPU_IPCMODEL_PIC_FB_ADDR,
             m_frame_buffers.empty() ? 0 : DeviceAddress(*m_frame_buffers.front()));

  if (SendCmdEncPic() != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "SendCmdEncPic failed!\n");
    return CODEC_RET_FAILURE;
  }
  if (SendCmdGetEncPicResult() != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "SendCmdGetEncPicResult failed!\n");
    return CODEC_RET_FAILURE;
  }
  uint32_t bitstream = m_pic_result[VPU_IPCMODEL_PIC_RESULT_BS_SIZE];
  // The size comes from the simulator and is checked before it goes into the header, where a
  // reader would use it to decide how far to read.
  if (bitstream > output_size - kBitstreamOffset) {
    LOGIC_LOG(VPU_LOG_ERROR, "bitstream of %u bytes does not fit the output buffer!\n", bitstream);
    return CODEC_RET_FAILURE;
  }
  // The host copy is refreshed first: writing the stale copy back would put
  // it over the bitstream the simulator wrote.
  void* at = nullptr;
  if (Lock(*output, 1, &at) != 0) {
    return CODEC_RET_FAILURE;
  }
  // Clears the 48 header bytes and puts the size in the first four. The bitstream starts at byte
  // 4096 and is not touched.
  memset(at, 0, kOutputHeaderBytes);
  memcpy(at, &bitstream, sizeof(bitstream));
  if (Unlock(*output, 1) != 0) {
    return CODEC_RET_FAILURE;
  }
  return CODEC_RET_SUCCESS;
}

int IPCModelEncoder::DestroyEncoder() {
  if (!LibraryLoaded()) {
    return CODEC_RET_FAILURE;
  }
  // The simulator context is closed before the memory whose addresses it was given is released.
  // The pointers are nulled along the way, which is what lets CreateEncoder pass its check again
  // afterwards.
  if (m_context != nullptr) {
    m_fini(m_context);
    m_context = nullptr;
  }
  delete[] m_cmd_buf;
  m_cmd_buf = nullptr;
  delete[] m_result_buf;
  m_result_buf = nullptr;
  DestroyResource(m_fence_sync_resource);
  DestroyResource(m_result_resource);
  for (_VPUResource* frame : m_frame_buffers) {
    DestroyResource(*frame);
    // The frame records came from new in SendCmdGetResult. The fence and result records are
    // members, so for them just the buffers are released.
    delete frame;
  }
  m_frame_buffers.clear();
  return CODEC_RET_SUCCESS;
}

// The caller changes parameters by writing the image it is given here and
// setting its "changed" word.
int IPCModelEncoder::GetEncodeParam(EncodeParamIndexType index, void* param) {
  if (!LibraryLoaded()) {
    return CODEC_RET_FAILURE;
  }
  if (param != nullptr) {
    // For the three array cases param is the address of a pointer variable, which receives a live
    // pointer into this object, valid while the encoder exists. A null param ends in the same
    // error as an unknown index.
    switch (index) {
      case ENCODE_PARAM_SET_PARAM_IMAGE:
        *static_cast<void**>(param) = m_set_param;
        return CODEC_RET_SUCCESS;
      // Encode overwrites the source, bitstream and frame buffer words of this image, and
      // FenceStep its fence and result addresses. What the caller writes into those words is lost,
      // while the other words are sent as they stand.
      case ENCODE_PARAM_PIC_IMAGE:
        *static_cast<void**>(param) = m_pic_param;
        return CODEC_RET_SUCCESS;
      case ENCODE_PARAM_PRODUCT_INFO:
        // Copies 8 bytes by value instead of handing out a pointer, so param must point to that
        // much room.
        memcpy(param, &kProductInfo, sizeof(kProductInfo));
        return CODEC_RET_SUCCESS;
      case ENCODE_PARAM_SEQUENCE_RESULT:
        *static_cast<void**>(param) = m_set_param_result;
        return CODEC_RET_SUCCESS;
      default:
        break;
    }
  }
  LOGIC_LOG(VPU_LOG_ERROR, "unsupport encoding param index :%d\n", static_cast<int>(index));
  return CODEC_RET_INVALID_PARAM;
}

// Nothing can be set this way: parameters go through the image.
int IPCModelEncoder::SetEncodeParam(EncodeParamIndexType index, void*) {
  if (!LibraryLoaded()) {
    return CODEC_RET_FAILURE;
  }
  LOGIC_LOG(VPU_LOG_ERROR, "unsupport encoding param index :%d\n", static_cast<int>(index));
  return CODEC_RET_INVALID_PARAM;
}
