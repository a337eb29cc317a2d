/*
 * Wraps one VPU device node: opens it, checks its chip and free memory, and turns buffer,
 * instance, command and fence requests into ioctls on its descriptor. VpuDeviceInit has to come
 * first, since it sets the descriptor and the chip flags that decide where buffers are placed.
 * Buffers the CPU can reach are mapped when obtained and unmapped on release; imported ones are
 * also kept in a locked list, which VpuDeviceDeinit empties before closing the node. Sync stands
 * apart and polls a descriptor given by the caller.
 */
#include "device_interaction.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "log.h"
#include "os_calls.h"

namespace {

// Zero and positive results both count as success.
bool Succeeded(int ioctl_result) { return ioctl_result >= 0; }

}  // namespace

// Without the small-BAR flag everything is CPU-visible. With it, only the listed encoder and
// bitstream buffers are; the rest go to invisible memory, which AllocDmaBuffer leaves unmapped. A
// new attribute whose buffer the CPU must touch needs a case here.
uint32_t DomainForAttribute(uint32_t chip_flags, MemAttribute attribute) {
  if ((chip_flags & VPU_CHIP_FLAG_SMALL_BAR) == 0) return VPU_DOMAIN_VISIBLE;
  switch (attribute) {
    case MEM_ATTR_DEC_BITSTREAM:
    case MEM_ATTR_ENC_BITSTREAM:
    case MEM_ATTR_ENC_SOURCE:
    case MEM_ATTR_ENC_HEADER:
    case MEM_ATTR_ENC_SEI:
    case MEM_ATTR_ENC_CUSTOM_MAP:
    case MEM_ATTR_ENC_RESULT:
    case MEM_ATTR_ENC_SEI_SUFFIX:
    case MEM_ATTR_ENC_VUI:
    case MEM_ATTR_ENC_HRD:
      return VPU_DOMAIN_VISIBLE;
    default:
      return VPU_DOMAIN_INVISIBLE;
  }
}

// On a small-BAR chip both pools must reach their minimum, as buffers are split between them;
// otherwise only the visible pool counts. A value equal to the minimum is enough.
bool EnoughFreeMemory(const vpu_mem_info_t& info) {
  if (info.is_smallbar != 0)
    return info.invisiblemem_free >= kMinSmallBarInvisibleFreeMiB &&
           info.visiblemem_free >= kMinSmallBarVisibleFreeMiB;
  return info.visiblemem_free >= kMinVisibleFreeMiB;
}

// Opens nothing: until VpuDeviceInit succeeds in opening the node, the descriptor is -1 and the
// chip info is zeroed.
VpuDeviceInteraction::VpuDeviceInteraction(const std::string& node_path)
    : m_node_path(node_path), m_fd(-1), m_chip_info() {}

VpuDeviceInteraction::~VpuDeviceInteraction() { VpuDeviceDeinit(); }

uint32_t VpuDeviceInteraction::GetProductId() const { return m_chip_info.product_id; }

int VpuDeviceInteraction::GetVpuFd() const { return m_fd; }

vpu_chip_info_t VpuDeviceInteraction::GetChipInfo() const { return m_chip_info; }

uint32_t VpuDeviceInteraction::GetChipType() const { return m_chip_info.chip_type; }

bool VpuDeviceInteraction::VpuDeviceInit() {
  int fd = OsCalls().Open(m_node_path.c_str(), O_RDWR, 0);
  if (fd < 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "open %s failed\n", m_node_path.c_str());
    return false;
  }
  // Stored before the queries below, so that if one of them fails the destructor still closes the
  // node. A false result therefore does not mean that the node is closed.
  m_fd = fd;

  vpu_chip_info_t chip_info{};
  if (!Succeeded(OsCalls().Ioctl(fd, VDI_IOCTL_GET_CHIP_INFO, &chip_info))) {
    LOGIC_LOG(VPU_LOG_ERROR, "fail VDI_IOCTL_GET_CHIP_INFO\n");
    return false;
  }
  m_chip_info = chip_info;

  vpu_mem_info_t mem_info{};
  if (!Succeeded(OsCalls().Ioctl(fd, VDI_IOCTL_GET_MEM_INFO, &mem_info))) {
    LOGIC_LOG(VPU_LOG_ERROR, "fail VDI_IOCTL_GET_MEM_INFO\n");
    return false;
  }
  LOGIC_LOG(VPU_LOG_DEBUG, "meminfo: invisiblemem_free: %luM, visiblemem_free: %luM\n",
            static_cast<unsigned long>(mem_info.invisiblemem_free),
            static_cast<unsigned long>(mem_info.visiblemem_free));
  if (!EnoughFreeMemory(mem_info)) {
    LOGIC_LOG(VPU_LOG_ERROR,
              "fail: memory is not enough, is_smallbar:%d, invisiblemem_free: %luM, visiblemem_free: %luM\n",
              mem_info.is_smallbar, static_cast<unsigned long>(mem_info.invisiblemem_free),
              static_cast<unsigned long>(mem_info.visiblemem_free));
    return false;
  }
  return true;
}

// Imported buffers are released first because their ioctl needs the open node. ReleaseBuffer is
// called directly, since DestroyDmaBuffer would lock the mutex already held here. A second call
// finds an empty list and a descriptor of -1 and does nothing.
void VpuDeviceInteraction::VpuDeviceDeinit() {
  std::lock_guard<std::mutex> lock(m_buffer_list_lock);
  for (vpudrv_buffer_t& buffer : m_imported_buffers) ReleaseBuffer(buffer, VDI_IOCTL_DESTROY_DMA_BUFFER);
  m_imported_buffers.clear();
  int fd = m_fd;
  if (fd >= 0) {
    OsCalls().Close(fd);
    m_fd = -1;
  }
}

bool VpuDeviceInteraction::NodeOpen() const {
  if (m_fd >= 0) return true;
  LOGIC_LOG(VPU_LOG_ERROR, "device not be opened\n");
  return false;
}

// The physical address serves as the mmap offset that tells the driver which buffer to map. On
// failure virt_addr is 0, which ReleaseBuffer takes as nothing to unmap.
bool VpuDeviceInteraction::MapBuffer(vpudrv_buffer_t& buffer) {
  void* address = OsCalls().Mmap(nullptr, buffer.size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd,
                                 static_cast<off_t>(buffer.phys_addr));
  if (address == MAP_FAILED) {
    buffer.virt_addr = 0;
    return false;
  }
  buffer.virt_addr = reinterpret_cast<uintptr_t>(address);
  return true;
}

// Picks the domain from the attribute, asks the driver for memory and maps it if it is visible. A
// buffer in the invisible domain succeeds without a mapping made here.
bool VpuDeviceInteraction::AllocDmaBuffer(vpudrv_buffer_t& buffer, MemAttribute attribute) {
  if (!NodeOpen()) return false;
  buffer.domain = DomainForAttribute(m_chip_info.chip_flags, attribute);
  if (!Succeeded(OsCalls().Ioctl(m_fd, VDI_IOCTL_ALLOC_DMA_BUFFER, &buffer))) {
    LOGIC_LOG(VPU_LOG_ERROR, "fail to vdi_allocate_dma_memory size=%d, domain：%d\n",
              static_cast<int>(buffer.size), static_cast<int>(buffer.domain));
    return false;
  }
  if (buffer.domain == VPU_DOMAIN_VISIBLE && !MapBuffer(buffer)) {
    LOGIC_LOG(VPU_LOG_ERROR, "fail to mmap size=%d, domain：%d\n", static_cast<int>(buffer.size),
              static_cast<int>(buffer.domain));
    // The driver has already allocated the memory, so it must be handed back; this also clears the
    // caller's record.
    FreeDmaBuffer(buffer);
    return false;
  }
  return true;
}

bool VpuDeviceInteraction::FreeDmaBuffer(vpudrv_buffer_t& buffer) {
  return ReleaseBuffer(buffer, VDI_IOCTL_FREE_DMA_BUFFER);
}

// Shared end of every buffer: unmaps it, then passes it to the driver with the free or destroy
// request that matches how it was obtained. Takes no lock, so it can run with the buffer list lock
// held.
bool VpuDeviceInteraction::ReleaseBuffer(vpudrv_buffer_t& buffer, unsigned long request) {
  if (!NodeOpen()) return false;
  if (buffer.size == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid buffer to free address = 0x%x\n", static_cast<unsigned>(buffer.phys_addr));
    return false;
  }
  if (buffer.virt_addr != 0) {
    if (OsCalls().Munmap(reinterpret_cast<void*>(buffer.virt_addr), buffer.size) < 0)
      LOGIC_LOG(VPU_LOG_ERROR, "fail to vdi_free_dma_memory virtial address = 0x%x\n",
                static_cast<unsigned>(buffer.virt_addr));
    // Cleared even if the unmap failed, so that a retry after a failed ioctl does not unmap the
    // same address again.
    buffer.virt_addr = 0;
  }
  if (!Succeeded(OsCalls().Ioctl(m_fd, request, &buffer))) {
    LOGIC_LOG(VPU_LOG_ERROR, "DMABUF_DESTROY failed buf fd:%d\n", buffer.fd);
    return false;
  }
  // A zeroed record has size 0, so a second release of it stops at the size check instead of
  // reaching the driver.
  std::memset(&buffer, 0, sizeof(buffer));
  return true;
}

// Common part of import and export: the driver fills in the record, then the buffer is mapped if
// the CPU can reach it. The two differ in their cleanup, because only an import holds the list
// lock.
bool VpuDeviceInteraction::SharedDmaBuffer(vpudrv_buffer_t& buffer, unsigned long request) {
  if (!NodeOpen()) return false;
  if (!Succeeded(OsCalls().Ioctl(m_fd, request, &buffer))) {
    LOGIC_LOG(VPU_LOG_ERROR, "cannot create vpu import buffer\n");
    return false;
  }
  // Memory beyond the CPU's reach is still a success, with virt_addr 0, so callers must check the
  // address before using it. An address equal to the limit is mapped.
  if (buffer.phys_addr > m_chip_info.cpu_visible_limit) {
    buffer.virt_addr = 0;
    return true;
  }
  if (!MapBuffer(buffer)) {
    LOGIC_LOG(VPU_LOG_ERROR, "importDmaBuffer MAP_FAILED\n");
    // An import runs under the buffer list lock, which DestroyDmaBuffer takes.
    if (request == VDI_IOCTL_IMPORT_DMA_BUFFER)
      ReleaseBuffer(buffer, VDI_IOCTL_DESTROY_DMA_BUFFER);
    else
      DestroyDmaBuffer(buffer);
    return false;
  }
  return true;
}

// The size is compared only after the import, because the driver reports it in the record. The
// lock covers both the import and the listing.
bool VpuDeviceInteraction::ImportDmaBuffer(vpudrv_buffer_t& buffer, uint32_t least_size) {
  if (buffer.fd < 0) return false;
  std::lock_guard<std::mutex> lock(m_buffer_list_lock);
  if (!SharedDmaBuffer(buffer, VDI_IOCTL_IMPORT_DMA_BUFFER)) return false;
  if (buffer.size < least_size) {
    // Refused: give it back to the driver at once, or nobody would ever
    // destroy it.
    LOGIC_LOG(VPU_LOG_ERROR, "import buffer size:%u less than %u\n", buffer.size, least_size);
    ReleaseBuffer(buffer, VDI_IOCTL_DESTROY_DMA_BUFFER);
    return false;
  }
  // The list keeps a copy of the record, mapping included, so VpuDeviceDeinit can release the
  // buffer without the caller's record.
  m_imported_buffers.push_front(buffer);
  return true;
}

// A size of 0 marks an empty or already released record and is refused. Exported buffers are not
// listed, so VpuDeviceDeinit does not release them; the caller has to.
bool VpuDeviceInteraction::ExportDmaBuffer(vpudrv_buffer_t& buffer) {
  if (buffer.size == 0) return false;
  if ((m_chip_info.chip_flags & VPU_CHIP_FLAG_SMALL_BAR) == 0) buffer.domain = VPU_DOMAIN_VISIBLE;
  return SharedDmaBuffer(buffer, VDI_IOCTL_EXPORT_DMA_BUFFER);
}

bool VpuDeviceInteraction::DestroyDmaBuffer(vpudrv_buffer_t& buffer) {
  std::lock_guard<std::mutex> lock(m_buffer_list_lock);
  // Matched by device address, as the list holds copies. This has to come before the release,
  // which zeroes the address on success; an entry left behind would be released again by
  // VpuDeviceDeinit. A buffer that is not listed, such as an exported one, is still released.
  auto listed = std::find_if(m_imported_buffers.begin(), m_imported_buffers.end(),
                             [&](const vpudrv_buffer_t& b) { return b.dev_addr == buffer.dev_addr; });
  if (listed != m_imported_buffers.end()) m_imported_buffers.erase(listed);
  return ReleaseBuffer(buffer, VDI_IOCTL_DESTROY_DMA_BUFFER);
}

bool VpuDeviceInteraction::GetCommonMemory(vpudrv_buffer_t& buffer) {
  if (!NodeOpen()) return false;
  if (!Succeeded(OsCalls().Ioctl(m_fd, VDI_IOCTL_GET_COMMON_MEMORY, &buffer))) {
    LOGIC_LOG(VPU_LOG_ERROR, "fail VDI_IOCTL_GET_COMMON_MEMORY\n");
    return false;
  }
  return true;
}

bool VpuDeviceInteraction::OpenInstanceId(int& index) {
  vpu_inst_id_info_t info{};
  if (!Succeeded(OsCalls().Ioctl(m_fd, VDI_IOCTL_OPEN_INSTANCE_ID, &info))) {
    LOGIC_LOG(VPU_LOG_ERROR, "fail to deliver open instance num inst_idx=%d\n", info.inst_idx);
    index = -1;
    return false;
  }
  index = info.inst_idx;
  LOGIC_LOG(VPU_LOG_DEBUG, "open inst_index:%d\n", index);
  return true;
}

// The caller's index becomes -1 before the ioctl, so it is given up even if the close fails; info
// keeps the number for the driver and the log.
bool VpuDeviceInteraction::CloseInstanceId(int& index) {
  vpu_inst_id_info_t info{};
  info.inst_idx = index;
  index = -1;
  if (!Succeeded(OsCalls().Ioctl(m_fd, VDI_IOCTL_CLOSE_INSTANCE_ID, &info))) {
    LOGIC_LOG(VPU_LOG_ERROR, "fail to deliver close instance num inst_idx=%d\n", info.inst_idx);
    return false;
  }
  LOGIC_LOG(VPU_LOG_DEBUG, "close inst_index success\n");
  return true;
}

void VpuDeviceInteraction::IncreaseInstanceLoad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  vpu_load_info_t info{};
  info.value[0] = a;
  info.value[1] = b;
  info.value[2] = c;
  info.value[3] = d;
  if (!Succeeded(OsCalls().Ioctl(m_fd, VDI_IOCTL_INCREASE_LOAD, &info)))
    LOGIC_LOG(VPU_LOG_ERROR, "fail to VDI_IOCTL_INCREASE_LOAD \n");
}

bool VpuDeviceInteraction::ExecuteSyncCmd(const uint32_t* stream, uint32_t stream_size, uint8_t* mirror,
                                          uint32_t mirror_size, int cmd_type, uint32_t codec) {
  vpu_sync_cmd_info_t info{};
  info.cmd_buf = reinterpret_cast<uintptr_t>(stream);
  info.mirror_buf = reinterpret_cast<uintptr_t>(mirror);
  info.cmd_size = stream_size;
  info.mirror_size = mirror_size;
  info.cmd_type = cmd_type;
  info.codec = codec;
  return Succeeded(OsCalls().Ioctl(m_fd, VDI_IOCTL_EXEC_SYNC_CMD, &info));
}

// Copies the message into the driver's fixed-size record. refs may be null only when ref_count is
// 0.
bool VpuDeviceInteraction::SendAsyncCmd(VpuAsyncCmdMsg& message) {
  if (message.ref_count > 0 && message.refs == nullptr) return false;
  vpu_async_cmd_info_t info{};
  info.cmd_buf = message.cmd_buf;
  info.cmd_size = message.cmd_size;
  uint32_t count = std::min<uint32_t>(message.ref_count, VPU_ASYNC_MAX_REFS);
  std::copy(message.refs, message.refs + count, info.refs);
  // An entry of kind VPU_REF_NONE ends a list shorter than the array: with two references it is
  // refs[2]. A full array has no room for one and is ended by its length.
  if (count < VPU_ASYNC_MAX_REFS) {
    info.refs[count].kind = VPU_REF_NONE;
    info.refs[count].index = -1;
    info.refs[count].fd = -1;
  }
  info.result_cmd_size = message.result_cmd_size;
  info.result_fd = message.result_fd;
  info.cmd_type = message.cmd_type;
  info.timing_fd = message.timing_fd;
  return Succeeded(OsCalls().Ioctl(m_fd, VDI_IOCTL_SEND_ASYNC_CMD, &info));
}

bool VpuDeviceInteraction::DmaTransferData(const vpu_dma_info_t& info) {
  // The ioctl gets a local copy, so anything the driver writes back does not reach the caller's
  // const record.
  vpu_dma_info_t request = info;
  if (!Succeeded(OsCalls().Ioctl(m_fd, VDI_IOCTL_DMA_TRANSFER, &request))) {
    LOGIC_LOG(VPU_LOG_ERROR, "VDI_IOCTL_DMA_TRANSFER failed\n");
    return false;
  }
  return true;
}

// Sends a create or signal request for the buffer descriptor fd. The node descriptor is read once,
// so the check, the log and the ioctl use the same value.
bool VpuDeviceInteraction::FenceRequest(unsigned long request, int fd, bool flag) {
  int node_fd = m_fd;
  if (node_fd < 0 || fd < 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "device not be opened or fd < 0 m_fd:%d fd:%d\n", node_fd, fd);
    return false;
  }
  vpu_fence_info_t info{};
  info.fd = fd;
  info.flag = flag ? 1 : 0;
  if (!Succeeded(OsCalls().Ioctl(node_fd, request, &info))) {
    LOGIC_LOG(VPU_LOG_ERROR, "dma buf sync error\n");
    return false;
  }
  return true;
}

bool VpuDeviceInteraction::DmaFenceCreate(int fd, bool flag) {
  return FenceRequest(VDI_IOCTL_DMA_FENCE_CREATE, fd, flag);
}

// The result is dropped, so a failed signal shows only in the log.
void VpuDeviceInteraction::DmaFenceSignal(int fd, bool flag) { FenceRequest(VDI_IOCTL_DMA_FENCE_SIGNAL, fd, flag); }

bool VpuDeviceInteraction::ConfigSourceBuffer(vpudrv_buffer_t buffer, int key) {
  vpu_src_buffer_info_t info{};
  info.key = key;
  info.buffer = buffer;
  if (!Succeeded(OsCalls().Ioctl(m_fd, VDI_IOCTL_CONFIG_SOURCE_BUFFER, &info))) {
    LOGIC_LOG(VPU_LOG_ERROR, "VDI_IOCTL_CONFIG_SOURCE_BUFFER failed\n");
    return false;
  }
  return true;
}

// Discards its arguments; the calls in Sync have no effect.
void TraceWrite(const char* /*format*/, ...) {}

// Waits until fd is writable and returns 0. On failure the result is negative, with errno ETIME
// for a time-out and EINVAL for an error event. A timeout of 0 polls once without waiting.
int Sync(uint64_t timeout_ms, int fd) {
  using Clock = std::chrono::steady_clock;
  TraceWrite("poll start\n");
  // poll takes an int: a longer wait goes in slices of at most INT_MAX ms
  // against a deadline, never as a truncated (possibly negative) time-out.
  const Clock::time_point start = Clock::now();
  // The longest wait the clock can represent from now. Capping the time-out to it keeps the
  // deadline from overflowing for values such as UINT64_MAX.
  const uint64_t max_wait_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start).count());
  const Clock::time_point deadline = start + std::chrono::milliseconds(std::min(timeout_ms, max_wait_ms));
  for (;;) {
    // Rounded up, so that 0.4 ms left still polls for 1 ms; rounding down would poll with 0 and
    // report a time-out before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    uint64_t remaining = left > 0 ? static_cast<uint64_t>(left) : 0;
    int slice = remaining > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(remaining);
    struct pollfd entry = {fd, POLLOUT, 0};
    int result = OsCalls().Poll(&entry, 1, slice);
    if (result < 0) {
      // An interrupted poll starts again with the time left recomputed from the fixed deadline, so
      // repeated signals do not extend the wait.
      if (errno == EINTR || errno == EAGAIN) continue;
      return result;
    }
    if (result == 0) {
      // True only if the slice was cut to INT_MAX. A wait of 3000000000 ms first polls for
      // 2147483647 ms, comes back here and polls for the 852516353 ms or so that remain.
      if (remaining > static_cast<uint64_t>(slice)) continue;
      errno = ETIME;
      LOGIC_LOG(VPU_LOG_ERROR, "poll timeout revents %d\n", entry.revents);
      return -1;
    }
    if (entry.revents & (POLLERR | POLLNVAL)) {
      errno = EINVAL;
      LOGIC_LOG(VPU_LOG_ERROR, "poll error revents %d\n", entry.revents);
      return -1;
    }
    TraceWrite("poll end\n");
    return 0;
  }
}
