// The user-mode side of the VPU kernel interface: one object per open VPU
// node, issuing every request the library makes of the VPU driver.
#ifndef VESK_DEVICE_INTERACTION_H
#define VESK_DEVICE_INTERACTION_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "uapi/vpu_kernel_interface.h"
#include "vesk_buffer_types.h"
#include "vesk_sync.h"

class BufferResource;

// An asynchronous command as the codec objects describe it. The patch list
// stays in the library: the request carries the stream as written.
struct VpuAsyncCmdMsg {
  uint64_t cmd_buf;      // address of the instruction stream
  uint32_t cmd_size;     // words
  uint64_t patch_list;   // address of the patch list
  uint32_t patch_count;
  vpu_buffer_ref_t* refs;
  uint32_t ref_count;
  uint32_t cmd_type;
  uint32_t timing_fd;    // timing-buffer descriptor, or all ones
  uint32_t result_cmd_size;
  int32_t result_fd;     // buffer holding the result-reading stream; -1 none
  uint32_t unused;
};

// Free memory a node needs before the library uses it, in MiB.
constexpr uint64_t kMinVisibleFreeMiB = 250;
constexpr uint64_t kMinSmallBarInvisibleFreeMiB = 200;
constexpr uint64_t kMinSmallBarVisibleFreeMiB = 50;

class VpuDeviceInteraction {
 public:
  explicit VpuDeviceInteraction(const std::string& node_path);
  virtual ~VpuDeviceInteraction();

  virtual uint32_t GetProductId() const;
  virtual int GetVpuFd() const;
  virtual vpu_chip_info_t GetChipInfo() const;
  virtual bool OpenInstanceId(int& index);
  virtual bool CloseInstanceId(int& index);
  virtual bool AllocDmaBuffer(vpudrv_buffer_t& buffer, MemAttribute attribute);
  virtual bool FreeDmaBuffer(vpudrv_buffer_t& buffer);
  virtual bool ImportDmaBuffer(vpudrv_buffer_t& buffer, uint32_t least_size);
  virtual bool ExportDmaBuffer(vpudrv_buffer_t& buffer);
  virtual bool DestroyDmaBuffer(vpudrv_buffer_t& buffer);
  virtual bool DmaTransferData(const vpu_dma_info_t& info);
  virtual bool DmaTransferData(std::shared_ptr<BufferResource> source,
                               std::shared_ptr<BufferResource> destination, int direction);
  virtual void IncreaseInstanceLoad(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  // stream_size in words, mirror_size in bytes; codec is the code of the
  // instance the command belongs to. The mirror holds the result registers
  // when the call returns.
  virtual bool ExecuteSyncCmd(const uint32_t* stream, uint32_t stream_size, uint8_t* mirror,
                              uint32_t mirror_size, int cmd_type, uint32_t codec);
  virtual void DmaFenceSignal(int fd, bool flag);
  virtual bool DmaFenceCreate(int fd, bool flag);
  virtual bool SendAsyncCmd(VpuAsyncCmdMsg& message);
  virtual bool GetCommonMemory(vpudrv_buffer_t& buffer);
  virtual bool ConfigSourceBuffer(vpudrv_buffer_t buffer, int key);
  virtual uint32_t GetChipType() const;

  // Opens the node, reads its chip information and checks its free memory.
  // A failure after the open leaves the node open.
  bool VpuDeviceInit();
  // Destroys the imported buffers still listed and closes the node.
  void VpuDeviceDeinit();

 private:
  bool SharedDmaBuffer(vpudrv_buffer_t& buffer, unsigned long request);
  bool ReleaseBuffer(vpudrv_buffer_t& buffer, unsigned long request);
  // Logs and answers false while the node is closed.
  bool NodeOpen() const;
  bool MapBuffer(vpudrv_buffer_t& buffer);
  bool FenceRequest(unsigned long request, int fd, bool flag);

  std::mutex m_buffer_list_lock;
  std::list<vpudrv_buffer_t> m_imported_buffers;
  std::string m_node_path;
  std::atomic<int> m_fd;
  vpu_chip_info_t m_chip_info;
};

// Does nothing; marks the stages of a wait for tracing.
void TraceWrite(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The domain a buffer of attribute gets on a node with chip_flags.
uint32_t DomainForAttribute(uint32_t chip_flags, MemAttribute attribute);

// Whether a node with this memory information may be used.
bool EnoughFreeMemory(const vpu_mem_info_t& info);

#endif  // VESK_DEVICE_INTERACTION_H
