// The simulated encoder's entry points: each context runs the register
// streams it is given over a register file of its own and answers the
// commands they start from the scripts, completing them in simulated memory
// (result words, then the fence) when the image names the addresses.
#include <algorithm>
#include <cstring>
#include <new>

#include "ipcmodel_model.h"

using namespace ipcmodel_sim;

namespace {

// Stream sizes are counted in 32-bit words, so the command buffer's byte size is divided by 4
// before a request's cmd_size is compared with it.
constexpr uint32_t kStreamCapacityWords = VPU_IPCMODEL_CMD_BUFFER_BYTES / 4;

// Joins two neighbouring image words, low half first: 0x1000 followed by 0x1 gives 0x100001000.
// Both words must exist, so callers check the image's length before they call this.
uint64_t Address(const std::vector<uint32_t>& image, uint32_t word) {
  return image[word] | static_cast<uint64_t>(image[word + 1]) << 32;
}

// Both queries share one command value, so the command register alone cannot tell which result is
// wanted; Execute takes that from the request's operation.
uint32_t ExpectedCommand(uint32_t operation) {
  switch (operation) {
    case VPU_IPCMODEL_ENC_CREATE_INSTANCE:
      return VPU_IPCMODEL_CMD_CREATE_INSTANCE;
    case VPU_IPCMODEL_ENC_SET_PARAM:
      return VPU_IPCMODEL_CMD_SET_PARAM;
    case VPU_IPCMODEL_ENC_PIC:
      return VPU_IPCMODEL_CMD_ENC_PIC;
    case VPU_IPCMODEL_ENC_QUERY_SET_PARAM_RESULT:
    case VPU_IPCMODEL_ENC_QUERY_ENC_PIC_RESULT:
      return VPU_IPCMODEL_CMD_QUERY;
    default:
      return 0;
  }
}

// Writes the result words, then steps the fence; false when an address the
// image names is not the context's memory.
bool Complete(Model& model, EncoderContext& ctx, const uint32_t* words, uint32_t count, uint64_t result_addr,
              uint64_t fence_addr) {
  // A zero address means the image asks for no result words in memory.
  if (result_addr != 0 && model.result_completion) {
    uint8_t* at = Bytes(model, result_addr, count * 4ull, ctx.memory);
    if (at == nullptr) return false;
    std::memcpy(at, words, count * 4ull);
  }
  // The fence is stepped after the result words are in place, so whoever sees it move can already
  // read them. The value goes through memcpy because the simulated memory is a byte array.
  if (fence_addr != 0 && model.fence_completion) {
    uint8_t* at = Bytes(model, fence_addr, 4, ctx.memory);
    if (at == nullptr) return false;
    uint32_t fence;
    std::memcpy(&fence, at, 4);
    fence += VPU_IPCMODEL_FENCE_STEP;
    std::memcpy(at, &fence, 4);
  }
  return true;
}

// success and error are indices into result, not values. Every other word is zeroed as well, so a
// failed picture reports a bitstream size of 0.
void Fail(uint32_t* result, uint32_t count, uint32_t success, uint32_t error, uint32_t why) {
  std::fill(result, result + count, 0);
  result[error] = why;
  result[success] = 0;
}

// Status of the command: 1 success, 0 failure.
uint32_t SetParam(Model& model, EncoderContext& ctx) {
  // Points into the context, so whatever is stored here, scripted or failed, is what a later query
  // returns.
  uint32_t* result = ctx.set_param_result;
  std::copy(std::begin(model.set_param_script), std::end(model.set_param_script), result);
  // A short image has no reliable address words, so the failure is only kept for the query and
  // nothing is completed in memory.
  if (ctx.image.size() < VPU_IPCMODEL_SET_PARAM_WORDS) {
    Fail(result, VPU_IPCMODEL_SET_PARAM_RESULT_WORDS, VPU_IPCMODEL_SET_PARAM_RESULT_SUCCESS,
         VPU_IPCMODEL_SET_PARAM_RESULT_ERROR, VESK_IPCMODEL_SIM_ERROR_BAD_ADDRESS);
    return 0;
  }
  if (!Complete(model, ctx, result, VPU_IPCMODEL_SET_PARAM_RESULT_WORDS,
                Address(ctx.image, VPU_IPCMODEL_SET_PARAM_RESULT_ADDR),
                Address(ctx.image, VPU_IPCMODEL_SET_PARAM_FENCE_ADDR))) {
    return 0;
  }
  // Any nonzero success word becomes status 1.
  return result[VPU_IPCMODEL_SET_PARAM_RESULT_SUCCESS] != 0;
}

uint32_t EncodePicture(Model& model, EncoderContext& ctx) {
  uint32_t* result = ctx.pic_result;
  std::copy(std::begin(model.pic_script), std::end(model.pic_script), result);
  const std::vector<uint32_t>& image = ctx.image;
  if (image.size() < VPU_IPCMODEL_PIC_WORDS) {
    Fail(result, VPU_IPCMODEL_PIC_RESULT_WORDS, VPU_IPCMODEL_PIC_RESULT_SUCCESS, VPU_IPCMODEL_PIC_RESULT_ERROR,
         VESK_IPCMODEL_SIM_ERROR_BAD_ADDRESS);
    return 0;
  }
  uint64_t bs_addr = Address(image, VPU_IPCMODEL_PIC_BS_ADDR);
  uint32_t bs_area = image[VPU_IPCMODEL_PIC_BS_SIZE];
  uint64_t fb_addr = Address(image, VPU_IPCMODEL_PIC_FB_ADDR);
  // The whole bitstream area has to lie in one allocation of the context's memory, whereas the
  // source and the frame buffer are probed by their first byte only. A frame buffer address of 0
  // is accepted as absent.
  uint8_t* bitstream = Bytes(model, bs_addr, bs_area, ctx.memory);
  bool addresses = bitstream != nullptr && Bytes(model, Address(image, VPU_IPCMODEL_PIC_SRC_Y_ADDR), 1, ctx.memory) &&
                   (fb_addr == 0 || Bytes(model, fb_addr, 1, ctx.memory) != nullptr);
  // The size comes from the script, not from encoding. With 100 scripted bytes, an area of 100 is
  // enough and one of 99 takes the bitstream-full branch.
  uint32_t bs_size = result[VPU_IPCMODEL_PIC_RESULT_BS_SIZE];
  if (!addresses) {
    Fail(result, VPU_IPCMODEL_PIC_RESULT_WORDS, VPU_IPCMODEL_PIC_RESULT_SUCCESS, VPU_IPCMODEL_PIC_RESULT_ERROR,
         VESK_IPCMODEL_SIM_ERROR_BAD_ADDRESS);
  } else if (bs_size > bs_area) {
    Fail(result, VPU_IPCMODEL_PIC_RESULT_WORDS, VPU_IPCMODEL_PIC_RESULT_SUCCESS, VPU_IPCMODEL_PIC_RESULT_ERROR,
         VESK_IPCMODEL_SIM_ERROR_BITSTREAM_FULL);
  } else {
    // The count is used before it is stepped, so the first picture starts with byte 0xA0 and the
    // second with 0xA7. Pictures that fail the checks above do not advance it.
    for (uint32_t i = 0; i < bs_size; i++) bitstream[i] = vesk_ipcmodel_sim_bitstream_byte(ctx.pictures, i);
    ctx.pictures++;
  }
  // Pictures that failed the checks above are completed too, so a caller waiting on the fence
  // wakes up and finds the error word.
  if (!Complete(model, ctx, result, VPU_IPCMODEL_PIC_RESULT_WORDS, Address(image, VPU_IPCMODEL_PIC_RESULT_ADDR),
                Address(image, VPU_IPCMODEL_PIC_FENCE_ADDR))) {
    return 0;
  }
  return result[VPU_IPCMODEL_PIC_RESULT_SUCCESS] != 0;
}

// Runs the command in the command register; false when it is not the one the
// request's operation names.
bool Execute(Model& model, EncoderContext& ctx, uint32_t operation) {
  uint32_t command = ctx.regs[VPU_IPCMODEL_REG_COMMAND];
  // Checked before any register or result changes, so a mismatched command leaves no status and no
  // interrupt behind.
  if (command != ExpectedCommand(operation)) return false;
  // Queries keep these defaults and so report success even when the result they fetch describes a
  // failed command.
  uint32_t status = 1;
  uint32_t reason = 0;
  switch (operation) {
    case VPU_IPCMODEL_ENC_CREATE_INSTANCE:
      status = model.create_status;
      reason = model.create_reason;
      break;
    case VPU_IPCMODEL_ENC_SET_PARAM:
      status = SetParam(model, ctx);
      break;
    case VPU_IPCMODEL_ENC_PIC:
      status = EncodePicture(model, ctx);
      break;
    case VPU_IPCMODEL_ENC_QUERY_SET_PARAM_RESULT:
      for (uint32_t k = 0; k < VPU_IPCMODEL_SET_PARAM_RESULT_WORDS; k++)
        ctx.regs[VPU_IPCMODEL_RESULT_REG(k)] = ctx.set_param_result[k];
      break;
    case VPU_IPCMODEL_ENC_QUERY_ENC_PIC_RESULT:
      for (uint32_t k = 0; k < VPU_IPCMODEL_PIC_RESULT_WORDS; k++)
        ctx.regs[VPU_IPCMODEL_RESULT_REG(k)] = ctx.pic_result[k];
      break;
  }
  // Set before Run goes on to the next instruction, so a wait on the run flag or a read of the
  // status later in the same stream sees the finished command. A status of 0 still counts as an
  // executed command: the interrupt is raised and true is returned.
  ctx.regs[VPU_IPCMODEL_REG_STATUS] = status;
  ctx.regs[VPU_IPCMODEL_REG_REASON] = reason;
  ctx.regs[VPU_IPCMODEL_REG_RUN_FLAG] = 0;
  ctx.interrupt_pending = true;
  return true;
}

// Runs the stream; false when it is malformed or starts no command, or
// starts one its operation does not name.
bool Run(Model& model, EncoderContext& ctx, const vpu_ipcmodel_enc_req_t& request, uint32_t& timeouts) {
  const auto* stream = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(request.cmd_addr));
  auto* mirror = reinterpret_cast<vpu_ipcmodel_mirror_entry_t*>(static_cast<uintptr_t>(request.mirror_addr));
  bool started = false;
  bool command_written = false;
  // The image holds the values of one request only, while the registers carry over from stream to
  // stream.
  ctx.image.clear();
  for (uint32_t k = 0; k < request.cmd_size / VPU_INSTR_WORDS; k++) {
    const uint32_t* instr = stream + k * VPU_INSTR_WORDS;
    uint32_t offset = instr[1];
    uint32_t value = instr[2];
    switch (instr[0]) {
      case VPU_INSTR_WV2R:
        ctx.regs[offset] = value;
        // The flag is set before the value would be collected, which keeps the command itself and
        // all later writes out of the image. Writing 5, 7, the command and then the start register
        // leaves an image of 5, 7.
        if (offset == VPU_IPCMODEL_REG_COMMAND) command_written = true;
        if (!command_written) ctx.image.push_back(value);
        // The command runs right here, inside the loop, so its parameters must come earlier in the
        // stream. A second start in one stream fails the request.
        if (offset == VPU_IPCMODEL_REG_START && value == 1) {
          if (started || !Execute(model, ctx, request.operation)) return false;
          started = true;
        }
        break;
      case VPU_INSTR_WR2V:
        // No other party changes the registers while the stream runs, so a mismatch now would last
        // for ever. It is counted and the stream continues.
        if (ctx.regs[offset] != value) timeouts++;
        break;
      case VPU_INSTR_RR2M:
        // The slot is the instruction's index in the stream, not a count of reads: a read that is
        // the third instruction answers in entry 2.
        if (k < VPU_IPCMODEL_MIRROR_ENTRIES) mirror[k] = {VPU_INSTR_RR2M, offset, ctx.regs[offset], 0};
        break;
      default:
        return false;
    }
  }
  // Planted after the loop so that it overrides an answer the stream itself put there. A stream
  // rejected midway returns earlier and gets no plant.
  if (model.planted_entry < VPU_IPCMODEL_MIRROR_ENTRIES) mirror[model.planted_entry] = model.planted;
  return started;
}

}  // namespace

VESK_IPCMODEL_EXPORT int VeskCVIPCModelAdapterInit(void** context, void* memory_context) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  int result = -1;
  EncoderContext* ctx = nullptr;
  // The injected failure is consulted last, so only requests that would otherwise be accepted
  // reach it.
  if (context != nullptr && model.memory_contexts.count(memory_context) != 0 &&
      !FailureDue(model, VESK_IPCMODEL_SIM_ENCODER_INIT, 0)) {
    ctx = new (std::nothrow) EncoderContext();
  }
  if (ctx != nullptr) {
    // Every address in this encoder's images is later looked up as memory of this context.
    ctx->memory = memory_context;
    model.encoder_contexts.insert(ctx);
    *context = ctx;
    result = 0;
  }
  vesk_ipcmodel_sim_record_t record{};
  record.kind = VESK_IPCMODEL_SIM_ENCODER_INIT;
  // A failed attempt is journalled with context 0.
  record.context = reinterpret_cast<uintptr_t>(ctx);
  record.result = result;
  Journal(model, record);
  return result;
}

VESK_IPCMODEL_EXPORT void VeskCVIPCModelAdapterFini(void* context) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  auto* ctx = static_cast<EncoderContext*>(context);
  // The set decides whether the pointer is deleted, so a null, unknown or already finished context
  // is ignored.
  if (model.encoder_contexts.erase(ctx) != 0) delete ctx;
}

VESK_IPCMODEL_EXPORT int VeskCVIPCModelAdapterOps(vpu_ipcmodel_enc_req_t* request) {
  if (request == nullptr) return -1;
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  auto* ctx = reinterpret_cast<EncoderContext*>(static_cast<uintptr_t>(request->context));
  vesk_ipcmodel_sim_record_t record{};
  record.kind = VESK_IPCMODEL_SIM_ENCODER;
  record.operation = request->operation;
  record.context = request->context;
  record.size = request->cmd_size;
  std::vector<uint32_t> stream;
  int result = -1;
  // The handle is only compared with the live set here; it is not dereferenced unless it was
  // found.
  bool live = model.encoder_contexts.count(ctx) != 0;
  if (request->operation == VPU_IPCMODEL_ENC_WAIT_INTERRUPT_DONE) {
    // The wait never blocks: it succeeds once per raised interrupt and fails if none is pending.
    // An injected failure is tested first and leaves the interrupt for the next wait.
    if (live && !FailureDue(model, VESK_IPCMODEL_SIM_ENCODER, request->operation) && ctx->interrupt_pending) {
      ctx->interrupt_pending = false;
      result = 0;
    }
  } else if (request->cmd_addr != 0 && request->mirror_addr != 0 && request->cmd_size <= kStreamCapacityWords) {
    const auto* words = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(request->cmd_addr));
    // Copied before the stream runs, so the journal also holds streams that fail or name an
    // unknown context.
    stream.assign(words, words + request->cmd_size);
    if (live && !FailureDue(model, VESK_IPCMODEL_SIM_ENCODER, request->operation) &&
        Run(model, *ctx, *request, record.timeouts)) {
      result = 0;
    }
  }
  record.result = result;
  Journal(model, record, std::move(stream));
  return result;
}
