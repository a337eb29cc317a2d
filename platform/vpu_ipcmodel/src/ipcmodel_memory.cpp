// The simulated memory's entry points: a bounded device memory handed out in
// page-aligned blocks, and copies between it and the callers' host copies.
#include <cstring>
#include <new>

#include "ipcmodel_model.h"

using namespace ipcmodel_sim;

namespace {

constexpr uint64_t kPage = 4096;

// Only the address of a token matters: it is the handle callers hold and the owner mark on each
// allocation.
struct MemoryToken {
  int unused;
};

int Alloc(Model& model, vpu_ipcmodel_mem_req_t& request, const void* context) {
  uint64_t size = request.size;
  // Clamped at 0 instead of wrapping: 100 bytes asked with a shortfall of 128 hands out 0.
  uint32_t handed = request.size > model.shortfall ? request.size - model.shortfall : 0;
  // The limit can be lowered below what is already in use, so that case is tested before the
  // subtraction, which would otherwise wrap to a huge remainder.
  if (size == 0 || model.used > model.limit || handed > model.limit - model.used) return -1;
  uint64_t addr = model.next_addr;
  // Advances by the size asked for, rounded up to whole pages: 5000 bytes take 8192 addresses.
  // Freed addresses are not handed out again here, while the limit counts only the bytes really
  // handed out.
  model.next_addr += (size + kPage - 1) / kPage * kPage;
  model.memory[addr] = Allocation{context, std::vector<uint8_t>(handed)};
  model.used += handed;
  request.dev_addr = addr;
  request.size = handed;
  return 0;
}

int Free(Model& model, const vpu_ipcmodel_mem_req_t& request, const void* context) {
  // Looks up the exact start address, so an address inside a block is refused.
  auto it = model.memory.find(request.dev_addr);
  if (it == model.memory.end() || it->second.context != context) return -1;
  model.used -= it->second.bytes.size();
  model.memory.erase(it);
  return 0;
}

int Copy(Model& model, const vpu_ipcmodel_mem_req_t& request, const void* context) {
  uint8_t* device = Bytes(model, request.dev_addr, request.size, context);
  auto* host = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request.host_addr));
  if (device == nullptr || host == nullptr) return -1;
  // LOCK brings device bytes to the host copy; UNLOCK, the only other operation passed in, writes
  // them back.
  if (request.operation == VPU_IPCMODEL_MEM_LOCK) {
    std::memcpy(host, device, request.size);
  } else {
    std::memcpy(device, host, request.size);
  }
  return 0;
}

}  // namespace

VESK_IPCMODEL_EXPORT int VeskCVIPCModelDDRAdapterInit(void** context) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  int result = -1;
  auto* token = context != nullptr && !FailureDue(model, VESK_IPCMODEL_SIM_MEMORY_INIT, 0) ? new (std::nothrow)
                                                                                                 MemoryToken()
                                                                                           : nullptr;
  // On failure the caller's handle is left untouched.
  if (token != nullptr) {
    model.memory_contexts.insert(token);
    *context = token;
    result = 0;
  }
  vesk_ipcmodel_sim_record_t record{};
  record.kind = VESK_IPCMODEL_SIM_MEMORY_INIT;
  record.context = reinterpret_cast<uintptr_t>(token);
  record.result = result;
  Journal(model, record);
  return result;
}

// Gives back the context's memory with it.
VESK_IPCMODEL_EXPORT void VeskCVIPCModelDDRAdapterFini(void* context) {
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  // An unknown or already finished context ends here, before anything is released.
  if (model.memory_contexts.erase(context) == 0) return;
  for (auto it = model.memory.begin(); it != model.memory.end();) {
    if (it->second.context == context) {
      model.used -= it->second.bytes.size();
      // erase returns the following element, which keeps the walk valid while blocks are removed.
      it = model.memory.erase(it);
    } else {
      ++it;
    }
  }
  delete static_cast<MemoryToken*>(context);
}

VESK_IPCMODEL_EXPORT int VeskCVIPCModelDDRAdapterOps(vpu_ipcmodel_mem_req_t* request) {
  if (request == nullptr) return -1;
  Model& model = State();
  std::lock_guard<std::mutex> guard(model.lock);
  const void* context = reinterpret_cast<const void*>(static_cast<uintptr_t>(request->context));
  vesk_ipcmodel_sim_record_t record{};
  record.kind = VESK_IPCMODEL_SIM_MEMORY;
  record.operation = request->operation;
  record.context = request->context;
  record.host_addr = request->host_addr;
  record.dev_addr = request->dev_addr;
  // Taken before the operation because Alloc overwrites the request's size with the bytes handed
  // out, and the journal keeps the bytes asked for.
  record.size = request->size;
  int result = -1;
  if (model.memory_contexts.count(context) != 0 && !FailureDue(model, VESK_IPCMODEL_SIM_MEMORY, request->operation)) {
    switch (request->operation) {
      case VPU_IPCMODEL_MEM_ALLOC:
        result = Alloc(model, *request, context);
        // Alloc has now filled in the new address; after a failed one this is still the value the
        // request came with.
        record.dev_addr = request->dev_addr;
        break;
      case VPU_IPCMODEL_MEM_FREE:
        result = Free(model, *request, context);
        break;
      case VPU_IPCMODEL_MEM_LOCK:
      case VPU_IPCMODEL_MEM_UNLOCK:
        result = Copy(model, *request, context);
        break;
      // Unknown operations keep the result of -1 and are journalled like the rest.
      default:
        break;
    }
  }
  record.result = result;
  Journal(model, record);
  return result;
}
