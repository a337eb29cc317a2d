/*
 * Creates, imports, maps and copies buffers that live as GEM objects behind one DRM descriptor,
 * using libdrm functions resolved at run time. A buffer is either allocated here and exported as a
 * dma-buf, or brought in by GEM name or dma-buf descriptor; m_buffers, under its lock, lets an
 * import recognise a buffer allocated here. CPU access goes through Lock and Unlock, which must be
 * paired. ReadResource and WriteResource share MoveBytes, which makes sure the VPU driver knows
 * the dma-buf and then copies through a mapping or by DMA.
 */
#include "resource_drm.h"

#include <dlfcn.h>
#include <drm.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "buffer_copy.h"
#include "device_interaction.h"
#include "log.h"
#include "os_calls.h"

namespace {

// DRM_RDWR is needed because Lock maps the descriptor shared and writable; DRM_CLOEXEC keeps it
// out of programs started by exec.
constexpr uint32_t kPrimeFlags = DRM_CLOEXEC | DRM_RDWR;
constexpr uint32_t kPlacementBase = 8;
constexpr uint32_t kPlacementAlternate = 2;
constexpr uint32_t kCpuAccessReadWrite = 3;
constexpr int kMaxLibdrmVersion = 9;

// Passed to the driver as raw memory, so field order and size are part of the ioctl contract;
// handle is filled in by the call.
struct GemCreateRecord {
  uint64_t size;
  uint32_t placement;
  uint32_t handle;
};
static_assert(sizeof(GemCreateRecord) == 16, "GEM creation record");

struct CpuAccessRecord {
  uint32_t handle;
  uint32_t flags;
};
static_assert(sizeof(CpuAccessRecord) == 8, "CPU access record");

}  // namespace

VPUResourceManagerDRM::VPUResourceManagerDRM(int drmFd,
                                             std::shared_ptr<VpuDeviceInteraction> device)
    : m_drm_fd(drmFd), m_device(std::move(device)) {
  static_assert(sizeof(ChipRecord) == 16, "chip information record");

  // Tries libdrm.so, then libdrm.so.1 up to libdrm.so.9, and keeps the first that loads. The
  // unversioned name is often installed only with development packages.
  std::string name = "libdrm.so";
  m_libdrm = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
  for (int version = 1; m_libdrm == nullptr && version <= kMaxLibdrmVersion; version++) {
    m_libdrm = dlopen((name + "." + std::to_string(version)).c_str(), RTLD_NOW | RTLD_GLOBAL);
  }
  if (m_libdrm == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "load libdrm error: %s\n", dlerror());
    throw std::logic_error("dlopen fail");
  }

  m_prime_handle_to_fd = reinterpret_cast<PrimeHandleToFdFn>(dlsym(m_libdrm, "drmPrimeHandleToFD"));
  // Each lookup runs only when the one before succeeded, so m_drm_ioctl stays null if any of the
  // three is missing and one test covers them all. It also leaves dlerror describing the symbol
  // that failed.
  if (m_prime_handle_to_fd != nullptr) {
    m_prime_fd_to_handle =
        reinterpret_cast<PrimeFdToHandleFn>(dlsym(m_libdrm, "drmPrimeFDToHandle"));
  }
  if (m_prime_fd_to_handle != nullptr) {
    m_drm_ioctl = reinterpret_cast<IoctlFn>(dlsym(m_libdrm, "drmIoctl"));
  }
  if (m_drm_ioctl == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "load function error: %s\n", dlerror());
    // The destructor does not run for an object whose constructor throws, so the library is closed
    // here.
    dlclose(m_libdrm);
    m_libdrm = nullptr;
    throw std::logic_error("can not find symble");
  }
}

VPUResourceManagerDRM::~VPUResourceManagerDRM() {
  if (m_libdrm != nullptr) {
    dlclose(m_libdrm);
  }
}

bool VPUResourceManagerDRM::QueryChip(ChipRecord& record) {
  memset(&record, 0, sizeof(record));
  if (m_drm_ioctl(m_drm_fd, m_ioctl_chip_info, &record) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "failed to get chip info: %s\n", strerror(errno));
    return false;
  }
  return true;
}

// Allocates a GEM object, exports it as a dma-buf and records descriptor and handle in the
// caller's resource, which must already exist. A failed allocation or export returns the negated
// errno; a failed chip query or initial write returns -1.
int VPUResourceManagerDRM::CreateVPUResource(_CREATE_VPU_RESOURCE_ARGS args) {
  if (args.resource == nullptr || *args.resource == nullptr) {
    return -1;
  }
  uint32_t kind = VpuResourceSourceKind(args.flags);
  if (kind == VPU_RESOURCE_SOURCE_GEM_NAME || kind == VPU_RESOURCE_SOURCE_DMABUF) {
    return CreateVPUResourceFromExternal(args);
  }
  _VPUResource* resource = *args.resource;

  ChipRecord chip;
  if (!QueryChip(chip)) {
    return -1;
  }
  GemCreateRecord create = {};
  create.size = args.size;
  // With placement_flag set the first attempt uses 8 | 2 = 10, and the retry after ENOMEM flips
  // the 2 to give 8. With it clear the value is 8 from the start and there is no retry.
  create.placement = kPlacementBase | (chip.placement_flag != 0 ? kPlacementAlternate : 0);
  int ret = m_drm_ioctl(m_drm_fd, m_ioctl_gem_create, &create);
  if (ret != 0 && errno == ENOMEM && chip.placement_flag != 0) {
    // The preferred placement is full; the other one may still have room.
    create.placement ^= kPlacementAlternate;
    ret = m_drm_ioctl(m_drm_fd, m_ioctl_gem_create, &create);
  }
  if (ret != 0) {
    int err = errno;
    LOGIC_LOG(VPU_LOG_ERROR, "failed to m_drm_gem_create: %s\n", strerror(err));
    return -err;
  }

  int fd = -1;
  if (m_prime_handle_to_fd(m_drm_fd, create.handle, kPrimeFlags, &fd) != 0) {
    int err = errno;
    LOGIC_LOG(VPU_LOG_ERROR, "cfailed to obtain handle from fd: %s\n", strerror(err));
    // The GEM handle would otherwise hold the memory until the DRM descriptor closes.
    drm_gem_close gemClose = {create.handle, 0};
    m_drm_ioctl(m_drm_fd, DRM_IOCTL_GEM_CLOSE, &gemClose);
    return -err;
  }
  resource->dmabuf_fd = fd;
  resource->gem_handle = create.handle;

  // For this kind args.external carries a host address; for a GEM name or a dma-buf the same field
  // carries the name or the descriptor.
  if (kind == VPU_RESOURCE_SOURCE_INIT_DATA) {
    void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(args.external));
    // A buffer that did not receive its initial data is not handed out.
    if (WriteResource(resource, data, static_cast<int>(resource->size)) != 0) {
      drm_gem_close gemClose = {resource->gem_handle, 0};
      m_drm_ioctl(m_drm_fd, DRM_IOCTL_GEM_CLOSE, &gemClose);
      OsCalls().Close(resource->dmabuf_fd);
      resource->dmabuf_fd = -1;
      return -1;
    }
  }

  // Listed only once the buffer is complete, so a concurrent import cannot pick up one whose
  // initial data failed.
  std::lock_guard<std::mutex> guard(m_buffers_lock);
  m_buffers.push_back(resource);
  return 0;
}

// Turns the external reference into a GEM handle, then either hands back an existing resource or
// fills the caller's. In the first case the object behind *args.resource is deleted and the
// pointer replaced, so it must come from new and the caller must keep no other copy of the
// pointer. A dma-buf is also imported into the VPU driver, with its record kept in
// resource->buffer; a GEM name gets a descriptor of its own instead.
int VPUResourceManagerDRM::CreateVPUResourceFromExternal(_CREATE_VPU_RESOURCE_ARGS& args) {
  uint32_t kind = VpuResourceSourceKind(args.flags);
  uint32_t handle = 0;
  uint64_t size = args.size;
  if (kind == VPU_RESOURCE_SOURCE_GEM_NAME) {
    drm_gem_open open = {};
    open.name = static_cast<uint32_t>(args.external);
    if (m_drm_ioctl(m_drm_fd, DRM_IOCTL_GEM_OPEN, &open) != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "DRM_IOCTL_GEM_OPEN error %s\n", strerror(errno));
      return -1;
    }
    handle = open.handle;
    size = open.size;
  } else if (m_prime_fd_to_handle(m_drm_fd, static_cast<int>(args.external), &handle) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "drmPrimeFDToHandle error %s\n", strerror(errno));
    return -1;
  }

  {
    // A buffer this manager created comes back as itself, shared.
    std::lock_guard<std::mutex> guard(m_buffers_lock);
    // Comparing handles works for a dma-buf because PRIME import of an object already known on
    // this DRM descriptor gives back the handle it has.
    auto found = std::find_if(m_buffers.begin(), m_buffers.end(),
                              [handle](const _VPUResource* r) { return r->gem_handle == handle; });
    if (found != m_buffers.end()) {
      (*found)->share_count++;
      delete *args.resource;
      *args.resource = *found;
      return 0;
    }
  }

  int fd = static_cast<int>(args.external);
  if (kind == VPU_RESOURCE_SOURCE_GEM_NAME &&
      m_prime_handle_to_fd(m_drm_fd, handle, kPrimeFlags, &fd) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "drmPrimeHandleToFD error %s\n", strerror(errno));
    return -1;
  }
  // Seeking to the end of a dma-buf yields its size; a failed seek leaves the size at 0.
  if (size == 0) {
    off_t end = OsCalls().Lseek(fd, 0, SEEK_END);
    size = end > 0 ? static_cast<uint64_t>(end) : 0;
  }

  vpudrv_buffer_t* record = nullptr;
  if (kind == VPU_RESOURCE_SOURCE_DMABUF) {
    vpudrv_buffer_t imported = {};
    imported.fd = fd;
    imported.domain = VPU_DOMAIN_VISIBLE;
    imported.size = static_cast<uint32_t>(size);
    if (!m_device->ImportDmaBuffer(imported, static_cast<uint32_t>(size))) {
      LOGIC_LOG(VPU_LOG_ERROR, "ImportDmaBuffer error\n");
      return -1;
    }
    // This copy lives until DestroyVPUResource releases it with free, so it must come from malloc.
    // A failure undoes the import and returns 12, a positive value, so callers have to test for
    // non-zero.
    record = static_cast<vpudrv_buffer_t*>(malloc(sizeof(vpudrv_buffer_t)));
    if (record == nullptr) {
      LOGIC_LOG(VPU_LOG_ERROR, "malloc error\n");
      m_device->DestroyDmaBuffer(imported);
      return 12;
    }
    *record = imported;
  }

  _VPUResource* resource = *args.resource;
  resource->dmabuf_fd = fd;
  resource->buffer = record;
  resource->width = args.width;
  resource->height = args.height;
  resource->format = args.format;
  resource->size = static_cast<uint32_t>(size);
  resource->gem_handle = handle;
  resource->flags = args.flags;
  return 0;
}

// Cleanup goes on after a failed GEM close, whose result is returned at the end. The resource
// object itself is not freed.
int VPUResourceManagerDRM::DestroyVPUResource(_DESTROY_VPU_RESOURCE_ARGS args) {
  _VPUResource* resource = args.resource;
  if (resource == nullptr) {
    return -1;
  }
  drm_gem_close gemClose = {resource->gem_handle, 0};
  int ret = m_drm_ioctl(m_drm_fd, DRM_IOCTL_GEM_CLOSE, &gemClose);
  if (ret != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "DRM_IOCTL_GEM_CLOSE %d failed : %s\n",
              static_cast<int>(resource->gem_handle), strerror(errno));
  }
  {
    std::lock_guard<std::mutex> guard(m_buffers_lock);
    m_buffers.remove(resource);
  }
  if (resource->buffer != nullptr) {
    // The import made at creation would otherwise stay in the VPU driver
    // until the device closes.
    m_device->DestroyDmaBuffer(*resource->buffer);
    free(resource->buffer);
    resource->buffer = nullptr;
  }
  // For a dma-buf import dmabuf_fd is the caller's own descriptor, stored as given, so it is left
  // open. Descriptors made by drmPrimeHandleToFD belong to this manager.
  if (resource->dmabuf_fd > 0 &&
      VpuResourceSourceKind(resource->flags) != VPU_RESOURCE_SOURCE_DMABUF) {
    OsCalls().Close(resource->dmabuf_fd);
  }
  return ret;
}

int VPUResourceManagerDRM::ExportVPUResource(_EXPORT_VPU_RESOURCE_ARGS args) {
  if (args.resource == nullptr || args.fd == nullptr) {
    return -1;
  }
  // Each successful call makes a descriptor that the caller has to close; the resource's own
  // dmabuf_fd is untouched.
  if (m_prime_handle_to_fd(m_drm_fd, args.resource->gem_handle, kPrimeFlags, args.fd) != 0) {
    int err = errno;
    LOGIC_LOG(VPU_LOG_ERROR, "failed to obtain handle from fd: %s\n", strerror(err));
    return -err;
  }
  return 0;
}

// Waits on the dma-buf through Sync, maps the whole buffer and then announces the CPU access to
// the driver. Only when all three succeed is mapped_addr recorded for Unlock; a failed prepare
// undoes the mapping. A failure after the argument check leaves *args.address null.
int VPUResourceManagerDRM::Lock(_LOCK_ARGS args) {
  if (args.resource == nullptr || args.address == nullptr) {
    return -1;
  }
  _VPUResource* resource = args.resource;
  *args.address = nullptr;
  if (Sync(static_cast<uint64_t>(m_sync_timeout_ms), resource->dmabuf_fd) != 0) {
    int err = errno;
    LOGIC_LOG(VPU_LOG_WARNING, "%s:%d: Error wait buffer %d : %s %d.\n", __FILE__, __LINE__,
              static_cast<int>(resource->gem_handle), strerror(err), resource->dmabuf_fd);
    return -err;
  }
  void* address = OsCalls().Mmap(nullptr, resource->size, PROT_READ | PROT_WRITE, MAP_SHARED,
                                 resource->dmabuf_fd, 0);
  if (address == MAP_FAILED) {
    LOGIC_LOG(VPU_LOG_ERROR, "%s:%d: Error mapping buffer %d: %s .\n", __FILE__, __LINE__,
              static_cast<int>(resource->gem_handle), strerror(errno));
    return -1;
  }
  CpuAccessRecord access = {resource->gem_handle, kCpuAccessReadWrite};
  if (m_drm_ioctl(m_drm_fd, m_ioctl_cpu_prepare, &access) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "drm_gem_cpu_prepare error %s\n", strerror(errno));
    OsCalls().Munmap(address, resource->size);
    return -1;
  }
  resource->mapped_addr = address;
  *args.address = address;
  LOGIC_LOG(VPU_LOG_DEBUG, "VPUResourceManagerDRM LockDRM: %d  -> %p\n",
            static_cast<int>(resource->gem_handle), address);
  return 0;
}

int VPUResourceManagerDRM::Unlock(_UNLOCK_ARGS args) {
  _VPUResource* resource = args.resource;
  if (resource == nullptr) {
    return -1;
  }
  // CPU access is ended before the mapping goes. If either step fails, mapped_addr stays set so
  // the address is not lost.
  CpuAccessRecord access = {resource->gem_handle, 0};
  if (m_drm_ioctl(m_drm_fd, m_ioctl_cpu_finish, &access) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "drm_gem_cpu_prepare error %s\n", strerror(errno));
    return -1;
  }
  if (resource->mapped_addr != nullptr) {
    if (OsCalls().Munmap(resource->mapped_addr, resource->size) != 0) {
      perror("munmap failed");
      return -1;
    }
    resource->mapped_addr = nullptr;
  }
  return 0;
}

// A buffer without a descriptor record is imported into the VPU driver for
// the one call that moves its bytes.
int VPUResourceManagerDRM::ImportForCall(_VPUResource* resource, bool& imported) {
  // Tells MoveBytes whether to release the import afterwards: a record kept since creation, as for
  // external dma-bufs, is reused and must survive the call.
  imported = false;
  if (resource->buffer != nullptr) {
    return 0;
  }
  auto* record = static_cast<vpudrv_buffer_t*>(calloc(1, sizeof(vpudrv_buffer_t)));
  if (record == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "malloc error\n");
    return 12;
  }
  record->fd = resource->dmabuf_fd;
  // A dma-buf is reached through its mapping when it has one; the driver
  // leaves the domain as given.
  record->domain = VPU_DOMAIN_VISIBLE;
  if (!m_device->ImportDmaBuffer(*record, resource->size)) {
    LOGIC_LOG(VPU_LOG_ERROR, "ImportDmaBuffer error\n");
    free(record);
    return -1;
  }
  record->size = resource->size;
  resource->buffer = record;
  imported = true;
  return 0;
}

bool VPUResourceManagerDRM::ReleaseCallImport(_VPUResource* resource) {
  bool released = m_device->DestroyDmaBuffer(*resource->buffer);
  if (!released) {
    LOGIC_LOG(VPU_LOG_ERROR, "DestroyDmaBuffer error\n");
  }
  // The record goes even when the driver refuses, so that the next call imports afresh instead of
  // using a stale one.
  free(resource->buffer);
  resource->buffer = nullptr;
  return released;
}

int VPUResourceManagerDRM::TransferCall(_VPUResource* resource, void* host, int len, bool write) {
  const vpudrv_buffer_t& buffer = *resource->buffer;
  if (Sync(static_cast<uint64_t>(m_sync_timeout_ms), buffer.fd) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "sync error %s\n", strerror(errno));
    return -1;
  }
  uint32_t count = static_cast<uint32_t>(len);
  // Reads and writes have separate limits; a count equal to the limit is still copied directly.
  uint32_t limit = write ? kDirectWriteLimit : kDirectReadLimit;
  // Direct copies need a mapping, which a buffer above the CPU-visible
  // limit does not get.
  if (buffer.domain == VPU_DOMAIN_VISIBLE && buffer.virt_addr != 0 && count <= limit) {
    void* mapped = reinterpret_cast<void*>(buffer.virt_addr);
    memcpy(write ? mapped : host, write ? host : mapped, count);
    return 0;
  }
  bool copied =
      write ? DmaCopy(*m_device, DmaHostSide(host, count), buffer, count, VPU_DMA_TO_DEVICE)
            : DmaCopy(*m_device, buffer, DmaHostSide(host, count), count, VPU_DMA_FROM_DEVICE);
  if (!copied) {
    LOGIC_LOG(VPU_LOG_ERROR, "dma transfer error %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

int VPUResourceManagerDRM::MoveBytes(_VPUResource* resource, void* host, int len, bool write) {
  if (resource == nullptr) {
    return -1;
  }
  // For a 4096-byte buffer, 4096 passes and 4097 fails. The sign is tested first because the cast
  // would turn -1 into 4294967295.
  if (len < 0 || static_cast<uint32_t>(len) > resource->size) {
    LOGIC_LOG(VPU_LOG_ERROR, "Check Copy_info : copy_size = %d dest_buf_size = %d\n", len,
              static_cast<int>(resource->size));
    return -1;
  }
  bool imported = false;
  int ret = ImportForCall(resource, imported);
  if (ret != 0) {
    return ret;
  }
  ret = TransferCall(resource, host, len, write);
  // A write that reached the buffer stands even when the import cannot be
  // released; a read reports it.
  if (imported && !ReleaseCallImport(resource) && !write) {
    ret = -1;
  }
  return ret;
}

int VPUResourceManagerDRM::WriteResource(_VPUResource* resource, void* src, int len) {
  return MoveBytes(resource, src, len, true);
}

int VPUResourceManagerDRM::ReadResource(void* dst, _VPUResource* resource, int len) {
  return MoveBytes(resource, dst, len, false);
}

int VPUResourceManagerDRM::GetDetectChipID() {
  ChipRecord chip;
  if (!QueryChip(chip)) {
    // A failed query gives no negative code but 17, the value VPUResourceManagerVPU reports.
    return 17;
  }
  return static_cast<int>(chip.chip_type);
}
