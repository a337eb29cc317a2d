#ifndef VESK_RESOURCE_MANAGER_H
#define VESK_RESOURCE_MANAGER_H

#include "vesk_resource.h"

// One owner of picture and bitstream buffers behind the chip device. Results
// are 0 (or non-negative) for success and negative for failure, except where
// a manager documents otherwise.
class IVPUResourceManager {
 public:
  virtual ~IVPUResourceManager() = default;

  virtual int CreateVPUResource(_CREATE_VPU_RESOURCE_ARGS args) = 0;
  virtual int DestroyVPUResource(_DESTROY_VPU_RESOURCE_ARGS args) = 0;
  virtual int ExportVPUResource(_EXPORT_VPU_RESOURCE_ARGS args) = 0;
  virtual int Lock(_LOCK_ARGS args) = 0;
  virtual int Unlock(_UNLOCK_ARGS args) = 0;
  // A manager that cannot move bytes keeps these: they warn and move nothing.
  virtual int ReadResource(void* dst, _VPUResource* resource, int len);
  virtual int WriteResource(_VPUResource* resource, void* src, int len);
  virtual int CopyResource(_VPUResource* dst, _VPUResource* src, int len);
  virtual int GetDetectChipID() = 0;
};

#endif
