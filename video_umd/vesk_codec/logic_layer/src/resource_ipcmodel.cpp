/*
 * Pairs each block of simulator memory with a host copy that callers read and write, and builds
 * every memory request in MemoryOp. Creation allocates the block and then the copy, a synced Lock
 * refreshes the copy, a synced Unlock stores it back, and destruction frees both. m_library stays
 * null unless loading and context setup both succeeded, so create, destroy, Lock and Unlock check
 * it first through Library(). Buffers have no dma-buf: their descriptors are -1 and export fails.
 */
#include "resource_ipcmodel.h"

#include <cstdint>
#include <new>

#include "log.h"

namespace {

uint8_t* HostCopy(const vpudrv_buffer_t& buffer) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(buffer.virt_addr));
}

}  // namespace

// A memory context that the library refuses leaves the manager without the
// library: its operations fail instead of naming a context that is not one.
VPUResourceManagerIPCModel::VPUResourceManagerIPCModel() {
  const IpcModelLibrary* library = LoadIpcModelLibrary();
  if (library == nullptr) {
    return;
  }
  if (library->ddr_init(&m_context) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "VeskCVIPCModelDDRAdapterInit failed!\n");
    m_context = nullptr;
    return;
  }
  m_library = library;
}

VPUResourceManagerIPCModel::~VPUResourceManagerIPCModel() {
  if (m_library != nullptr) {
    m_library->ddr_fini(m_context);
  }
}

const IpcModelLibrary* VPUResourceManagerIPCModel::Library() const {
  if (m_library == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid gIPCmodelLibCtx!\n");
  }
  return m_library;
}

// Needs m_library, which callers check through Library(). Only a successful ALLOC changes buffer:
// the device address and the size, which may differ from the one asked for, are copied back.
int VPUResourceManagerIPCModel::MemoryOp(uint32_t operation, vpudrv_buffer_t& buffer) const {
  vpu_ipcmodel_mem_req_t request = {};
  request.context = reinterpret_cast<uintptr_t>(m_context);
  request.operation = operation;
  request.host_addr = buffer.virt_addr;
  request.dev_addr = buffer.phys_addr;
  request.size = buffer.size;
  int result = m_library->ddr_ops(&request);
  if (result == 0 && operation == VPU_IPCMODEL_MEM_ALLOC) {
    buffer.phys_addr = request.dev_addr;
    buffer.size = request.size;
  }
  return result;
}

int VPUResourceManagerIPCModel::CreateVPUResource(_CREATE_VPU_RESOURCE_ARGS args) {
  if (Library() == nullptr) {
    return -1;
  }
  if (args.resource == nullptr || *args.resource == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "CreateVPUResource without a resource\n");
    return -1;
  }
  auto* buffer = new (std::nothrow) vpudrv_buffer_t();
  if (buffer == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "malloc CodecBuffer_t failed!\n");
    return -1;
  }
  buffer->size = args.size;
  if (MemoryOp(VPU_IPCMODEL_MEM_ALLOC, *buffer) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "VeskCVIPCModelDDRAdapterOps: ALLOC failed!\n");
    delete buffer;
    return -1;
  }
  // LOCK and UNLOCK move the recorded size through the host copy: both are
  // the size asked for, and the simulated block must hold that much.
  uint32_t allocated = buffer->size;
  // If 4096 bytes were asked for, a block of 8192 is recorded as 4096, while one of 2048 is given
  // back and creation fails.
  buffer->size = args.size;
  // The trailing () zeroes the copy, so a first Lock without sync shows zeros rather than stray
  // memory.
  auto* host = allocated >= args.size ? new (std::nothrow) uint8_t[args.size]() : nullptr;
  if (host == nullptr) {
    if (allocated < args.size) {
      LOGIC_LOG(VPU_LOG_ERROR, "VeskCVIPCModelDDRAdapterOps: ALLOC gave %u of %u bytes!\n", allocated, args.size);
    } else {
      LOGIC_LOG(VPU_LOG_ERROR, "malloc host copy of %u bytes failed!\n", args.size);
    }
    MemoryOp(VPU_IPCMODEL_MEM_FREE, *buffer);
    delete buffer;
    return -1;
  }
  buffer->virt_addr = reinterpret_cast<uintptr_t>(host);
  buffer->fd = -1;
  (*args.resource)->buffer = buffer;
  (*args.resource)->dmabuf_fd = -1;
  return 0;
}

int VPUResourceManagerIPCModel::DestroyVPUResource(_DESTROY_VPU_RESOURCE_ARGS args) {
  if (Library() == nullptr) {
    return -1;
  }
  // Destroying a resource without a buffer succeeds, which makes a second destroy a no-op.
  if (args.resource == nullptr || args.resource->buffer == nullptr) {
    return 0;
  }
  vpudrv_buffer_t* buffer = args.resource->buffer;
  // The host side goes whatever the library answers; a refused FREE is still
  // reported.
  int result = MemoryOp(VPU_IPCMODEL_MEM_FREE, *buffer);
  if (result != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "VeskCVIPCModelDDRAdapterOps: FREE failed!\n");
    result = -1;
  }
  // FREE is sent before this because its request carries the host address. The copy came from
  // new[] and the record from new, so neither may go to free, which the DRM and VPU managers use
  // for their records.
  delete[] HostCopy(*buffer);
  delete buffer;
  args.resource->buffer = nullptr;
  return result;
}

int VPUResourceManagerIPCModel::ExportVPUResource(_EXPORT_VPU_RESOURCE_ARGS) { return -1; }

int VPUResourceManagerIPCModel::Lock(_LOCK_ARGS args) {
  if (Library() == nullptr) {
    return -1;
  }
  if (args.resource == nullptr || args.resource->buffer == nullptr || args.address == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "Lock without a simulator buffer\n");
    return -1;
  }
  vpudrv_buffer_t& buffer = *args.resource->buffer;
  // Without sync the host copy is handed out as it stands, which may be older than the simulated
  // block.
  if (args.sync != 0 && MemoryOp(VPU_IPCMODEL_MEM_LOCK, buffer) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "VeskCVIPCModelDDRAdapterOps: LOCK failed!\n");
    *args.address = nullptr;
    return -1;
  }
  *args.address = HostCopy(buffer);
  return 0;
}

int VPUResourceManagerIPCModel::Unlock(_UNLOCK_ARGS args) {
  if (Library() == nullptr) {
    return -1;
  }
  if (args.resource == nullptr || args.resource->buffer == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "Unlock without a simulator buffer\n");
    return -1;
  }
  // Without sync, changes stay in the host copy and the simulated block keeps its old contents.
  if (args.sync != 0 && MemoryOp(VPU_IPCMODEL_MEM_UNLOCK, *args.resource->buffer) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "VeskCVIPCModelDDRAdapterOps: UNLOCK failed!\n");
    return -1;
  }
  return 0;
}

// Answers even without the library, since it does not go through Library().
int VPUResourceManagerIPCModel::GetDetectChipID() { return 16; }
