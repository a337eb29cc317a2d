#ifndef VESK_CHIP_DEVICE_H
#define VESK_CHIP_DEVICE_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "vesk_chip_caps.h"
#include "vesk_export.h"
#include "vesk_pix_fmt.h"
#include "vesk_resource.h"

class IDecoder;
class IEncoder;
class IVPUResourceManager;
class VpuDeviceInteraction;
class VpuNodeManager;

// The codec standards the library gives meaning to.
enum CodecStandard : uint32_t {
  CODEC_STD_H264 = 0,
  CODEC_STD_H265 = 12,
  CODEC_STD_AV1 = 16,
  CODEC_STD_SIM_ENCODE_A = 17,  // with an encoder request: the simulator-backed encoder
  CODEC_STD_SIM_ENCODE_B = 18,
};

struct CodecType {
  uint32_t type;  // a CodecStandard, or a further BODA955 standard
};

struct _CREATE_DEVICE_ARGS {
  int32_t is_decoder;  // non-zero: a decoder; 0: an encoder
  CodecType codec_type;
  void** codec_device;                           // receives the IDecoder* or IEncoder*
  VpuDeviceInteraction* vpu_device_interaction;  // non-null only in tests
  int32_t vpu_node_index;                        // /dev/vpuN when there is no DRM descriptor
};

struct _DESTROY_DEVICE_ARGS {
  int32_t is_decoder;
  void* codec_device;
};

// No field of it is read.
struct _END_FRAME_ARGS {
  uint32_t reserved;
};

// The entry object of the library, one per GPU: it opens a VPU node of its
// own, knows the chip's capabilities and serves the framework's picture and
// bitstream buffers through its resource managers.
class VESK_EXPORT ChipDevice {
 public:
  // drm_fd may be negative: the device then has no DRM resource manager.
  // Throws std::logic_error when a DRM descriptor is given but libdrm cannot
  // be loaded.
  ChipDevice(int drm_fd, uint32_t card_bus_number);
  // The simulator device, for tests: it opens no node, and its buffers live
  // in the simulator library's memory. The argument is not used.
  explicit ChipDevice(uint64_t simulator);
  ~ChipDevice();

  ChipDevice(const ChipDevice&) = delete;
  ChipDevice& operator=(const ChipDevice&) = delete;

  // Lays out a picture buffer of format by the chip's alignments; 0 or -1.
  int CalculateFormatResource(CodecPixFmt format, _CREATE_VPU_RESOURCE_ARGS& args,
                              _VPUResource& resource);

  int CreateVPUResource(_CREATE_VPU_RESOURCE_ARGS args);
  int DestroyVPUResource(_DESTROY_VPU_RESOURCE_ARGS args);
  int Lock(_LOCK_ARGS args);
  int Unlock(_UNLOCK_ARGS args);
  int ReadResource(void* dst, _VPUResource* resource, int len);
  int WriteResource(_VPUResource* resource, void* src, int len);
  int CopyResource(_VPUResource* dst, _VPUResource* src, int len);
  int ExportVPUResource(_EXPORT_VPU_RESOURCE_ARGS args);

  // Opens a node for a new decoder or encoder and constructs the class its
  // product identity selects; 0, or -1 with nothing stored.
  int CreateCodecDevice(_CREATE_DEVICE_ARGS args);
  // Removes the object from the device's lists and deletes it; always 0.
  int DestroyCodecDevice(_DESTROY_DEVICE_ARGS args);

  int GetChipCapabilites(CapsIndexType index, void* value);
  int EndFrame(_END_FRAME_ARGS args);

  // Whether the device was made without a DRM descriptor; the encoders read it.
  int NoDrmDevice() const { return m_no_drm_device; }

 private:
  IVPUResourceManager* ManagerFor(uint32_t flags) const;
  std::string CodecNodePath(const _CREATE_DEVICE_ARGS& args) const;
  // Destroys and deletes the codec objects still alive.
  void DestroyCodecObjects();

  int m_no_drm_device = 0;
  int m_drm_fd = -1;
  uint32_t m_card_bus_number = 0;
  std::unique_ptr<IVPUResourceManager> m_drm_resource_manager;
  std::unique_ptr<IVPUResourceManager> m_vpu_resource_manager;
  std::list<IDecoder*> m_decoders;  // oldest first
  std::list<IEncoder*> m_encoders;  // newest first
  std::shared_ptr<VpuDeviceInteraction> m_vpu_device;
  std::shared_ptr<IChipCaps> m_chip_caps;
  std::shared_ptr<VpuNodeManager> m_node_manager;
};

#endif
