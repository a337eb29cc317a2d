// The stand-in's shared state and the test controls of vesk_ipcmodel_sim.h.
#include "ipcmodel_model.h"

#include <algorithm>
#include <cstring>

namespace ipcmodel_sim {

namespace {

// 64 MiB, or 67108864 bytes; the refusal test asks for 65 MiB to land just above it.
constexpr uint64_t kDefaultMemoryLimit = 64ull << 20;
// Only the first call of State() puts this into next_addr. ResetScripts leaves next_addr alone, so
// a reset does not rewind device addresses.
constexpr uint64_t kFirstDeviceAddress = 0x40000000ull;
constexpr uint32_t kDefaultFrameBuffers = 2;
constexpr uint32_t kDefaultBitstreamBytes = 100;

}  // namespace

// A static object, not a leaked one: the codec library unloads the stand-in
// when it unloads, and the model goes with it.
Model& State() {
  // The language runs each of these two initializers once, even when two threads arrive together,
  // so the defaults are in place before a caller can take the lock inside the model.
  static Model model;
  static bool ready = [] {
    model.next_addr = kFirstDeviceAddress;
    ResetScripts(model);
    return true;
  }();
  (void)ready;
  return model;
}

// Does not lock: the entry point calling it holds the lock already, and std::mutex must not be
// taken twice by one thread. Memory, the used count, the next address and the live contexts are
// left as they are, so blocks survive a reset and still have to be freed.
void ResetScripts(Model& model) {
  model.limit = kDefaultMemoryLimit;
  model.shortfall = 0;
  model.failures.clear();
  model.create_status = 1;
  model.create_reason = 0;
  // The fill must come before the two named words are set, or it would wipe them.
  std::fill(std::begin(model.set_param_script), std::end(model.set_param_script), 0);
  model.set_param_script[VPU_IPCMODEL_SET_PARAM_RESULT_FB_COUNT] = kDefaultFrameBuffers;
  model.set_param_script[VPU_IPCMODEL_SET_PARAM_RESULT_SUCCESS] = 1;
  std::fill(std::begin(model.pic_script), std::end(model.pic_script), 0);
  model.pic_script[VPU_IPCMODEL_PIC_RESULT_BS_SIZE] = kDefaultBitstreamBytes;
  model.pic_script[VPU_IPCMODEL_PIC_RESULT_SUCCESS] = 1;
  // One past the last valid index, so no mirror entry is planted; the old contents of planted stay
  // but no longer matter.
  model.planted_entry = VPU_IPCMODEL_MIRROR_ENTRIES;
  model.fence_completion = true;
  model.result_completion = true;
  model.journal.clear();
  model.streams.clear();
}

// Lets skip matching requests pass, then reports count failures. With skip 1 and count 2 the
// answers are false, true, true, then false from there on. Each call may use up a step, so ask
// once per request.
bool FailureDue(Model& model, int kind, uint32_t operation) {
  auto it = model.failures.find({kind, operation});
  // A spent entry stays in the map with count 0 and is caught here.
  if (it == model.failures.end() || it->second.count == 0) return false;
  if (it->second.skip > 0) {
    it->second.skip--;
    return false;
  }
  it->second.count--;
  return true;
}

// Pushes to both lists even when the stream is empty, because index i must name the same request
// in journal and streams.
void Journal(Model& model, const vesk_ipcmodel_sim_record_t& record, std::vector<uint32_t> stream) {
  model.journal.push_back(record);
  model.streams.push_back(std::move(stream));
}

// The block before the first one starting above addr is the only one that can hold it. For a
// 100-byte block, offset 10 with size 90 fits, while offset 1 with size 100 fails since only 99
// bytes remain. The pointer aims into the block's vector, so use it under the lock and before the
// block is freed.
uint8_t* Bytes(Model& model, uint64_t addr, uint64_t size, const void* context) {
  auto it = model.memory.upper_bound(addr);
  if (it == model.memory.begin()) return nullptr;
  --it;
  Allocation& allocation = it->second;
  uint64_t offset = addr - it->first;
  // Testing the offset first keeps the subtraction from wrapping, and addr + size is never formed,
  // so a huge size cannot wrap either.
  if (offset > allocation.bytes.size() || size > allocation.bytes.size() - offset) return nullptr;
  if (context != nullptr && allocation.context != context) return nullptr;
  return allocation.bytes.data() + offset;
}

}  // namespace ipcmodel_sim

using namespace ipcmodel_sim;

VESK_IPCMODEL_EXPORT void vesk_ipcmodel_sim_reset(void) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  ResetScripts(model);
}

VESK_IPCMODEL_EXPORT void vesk_ipcmodel_sim_set_memory_limit(uint64_t bytes) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  model.limit = bytes;
}

VESK_IPCMODEL_EXPORT void vesk_ipcmodel_sim_set_alloc_shortfall(uint32_t bytes) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  model.shortfall = bytes;
}

// Replaces what was left of an earlier setting for the same kind and operation; a count of 0
// switches it off.
VESK_IPCMODEL_EXPORT void vesk_ipcmodel_sim_fail(int kind, uint32_t operation, unsigned skip, unsigned count) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  model.failures[{kind, operation}] = {skip, count};
}

VESK_IPCMODEL_EXPORT void vesk_ipcmodel_sim_script_create(uint32_t status, uint32_t reason) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  model.create_status = status;
  model.create_reason = reason;
}

// The array parameter is really a pointer, so the caller must supply the full number of words.
// They are copied and need not outlive the call.
VESK_IPCMODEL_EXPORT void vesk_ipcmodel_sim_script_set_param_result(
    const uint32_t words[VPU_IPCMODEL_SET_PARAM_RESULT_WORDS]) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  std::copy(words, words + VPU_IPCMODEL_SET_PARAM_RESULT_WORDS, model.set_param_script);
}

VESK_IPCMODEL_EXPORT void vesk_ipcmodel_sim_script_pic_result(const uint32_t words[VPU_IPCMODEL_PIC_RESULT_WORDS]) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  std::copy(words, words + VPU_IPCMODEL_PIC_RESULT_WORDS, model.pic_script);
}

VESK_IPCMODEL_EXPORT void vesk_ipcmodel_sim_plant_mirror_entry(uint32_t entry, uint32_t offset, uint32_t value) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  // Every out-of-range entry becomes the "none" value, which is also how a planted entry is
  // removed.
  model.planted_entry = entry < VPU_IPCMODEL_MIRROR_ENTRIES ? entry : VPU_IPCMODEL_MIRROR_ENTRIES;
  model.planted = {VPU_INSTR_RR2M, offset, value, 0};
}

VESK_IPCMODEL_EXPORT void vesk_ipcmodel_sim_set_completion(int fence, int result_words) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  model.fence_completion = fence != 0;
  model.result_completion = result_words != 0;
}

VESK_IPCMODEL_EXPORT size_t vesk_ipcmodel_sim_journal_count(void) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  return model.journal.size();
}

// On -1 the output is left untouched.
VESK_IPCMODEL_EXPORT int vesk_ipcmodel_sim_journal_entry(size_t i, vesk_ipcmodel_sim_record_t* out) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  if (i >= model.journal.size() || out == nullptr) return -1;
  *out = model.journal[i];
  return 0;
}

// Returns the full length even when max cuts the copy short, so a caller can pass null first to
// learn the size. A return of 0 means either an empty stream or an index past the end.
VESK_IPCMODEL_EXPORT size_t vesk_ipcmodel_sim_journal_stream(size_t i, uint32_t* words, size_t max) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  if (i >= model.streams.size()) return 0;
  const std::vector<uint32_t>& stream = model.streams[i];
  if (words != nullptr) std::copy_n(stream.begin(), std::min(max, stream.size()), words);
  return stream.size();
}

VESK_IPCMODEL_EXPORT int vesk_ipcmodel_sim_read(uint64_t dev_addr, void* dst, uint32_t size) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  // The null context lets a test read a block of any memory context.
  const uint8_t* bytes = Bytes(model, dev_addr, size, nullptr);
  if (bytes == nullptr || dst == nullptr) return -1;
  std::memcpy(dst, bytes, size);
  return 0;
}

VESK_IPCMODEL_EXPORT int vesk_ipcmodel_sim_write(uint64_t dev_addr, const void* src, uint32_t size) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  // The whole range is checked before copying, so a refused write changes no byte.
  uint8_t* bytes = Bytes(model, dev_addr, size, nullptr);
  if (bytes == nullptr || src == nullptr) return -1;
  std::memcpy(bytes, src, size);
  return 0;
}

VESK_IPCMODEL_EXPORT size_t vesk_ipcmodel_sim_live_allocations(void) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  return model.memory.size();
}

VESK_IPCMODEL_EXPORT size_t vesk_ipcmodel_sim_live_contexts(void) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  return model.memory_contexts.size() + model.encoder_contexts.size();
}
