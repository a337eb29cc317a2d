#ifndef VESK_RESOURCE_IPCMODEL_H
#define VESK_RESOURCE_IPCMODEL_H

#include "ipcmodel_library.h"
#include "resource_manager.h"

// The resource manager of a simulator device: every buffer is a block of the
// simulator library's memory plus a host copy of the same size, brought up to
// date by Lock and written back by Unlock when the caller asks for a sync.
// Without the simulator library every operation fails.
class VPUResourceManagerIPCModel : public IVPUResourceManager {
 public:
  VPUResourceManagerIPCModel();
  ~VPUResourceManagerIPCModel() override;

  VPUResourceManagerIPCModel(const VPUResourceManagerIPCModel&) = delete;
  VPUResourceManagerIPCModel& operator=(const VPUResourceManagerIPCModel&) = delete;

  int CreateVPUResource(_CREATE_VPU_RESOURCE_ARGS args) override;
  int DestroyVPUResource(_DESTROY_VPU_RESOURCE_ARGS args) override;
  int ExportVPUResource(_EXPORT_VPU_RESOURCE_ARGS args) override;
  int Lock(_LOCK_ARGS args) override;
  int Unlock(_UNLOCK_ARGS args) override;
  int GetDetectChipID() override;

  // The simulator library, null when it is not loaded; and the memory
  // context the simulator-backed encoders share.
  void* LibraryHandle() const { return m_library != nullptr ? m_library->handle : nullptr; }
  void* MemoryContext() const { return m_context; }

 private:
  // The library when it can be used; logs and gives null otherwise.
  const IpcModelLibrary* Library() const;
  int MemoryOp(uint32_t operation, vpudrv_buffer_t& buffer) const;

  void* m_context = nullptr;
  const IpcModelLibrary* m_library = nullptr;
};

#endif  // VESK_RESOURCE_IPCMODEL_H
