// The glue keeps no state of its own about instances or buffers: it records
// them in the driver's lists (inst_list, vbp_list) with the calling file as
// owner, so that what the driver checks and what the glue checks are the
// same records. Its own maps only tie descriptors to files and mappings to
// their owners.
#include "vpu_glue.h"

#include <algorithm>

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include "kt4n_kernel_sim.h"
}

namespace vpu_glue {
namespace {

VpuGlue* g_glue = nullptr;

int ThunkOpen(const char* path, int flags, mode_t mode) { return g_glue->Open(path, flags, mode); }
int ThunkClose(int fd) { return g_glue->Close(fd); }
int ThunkIoctl(int fd, unsigned long request, void* arg) { return g_glue->Ioctl(fd, request, arg); }
void* ThunkMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return g_glue->Mmap(addr, length, prot, flags, fd, offset);
}
int ThunkMunmap(void* addr, size_t length) { return g_glue->Munmap(addr, length); }
int ThunkPoll(struct pollfd* fds, nfds_t nfds, int timeout_ms) { return g_glue->Poll(fds, nfds, timeout_ms); }
off_t ThunkLseek(int fd, off_t offset, int whence) { return g_glue->Lseek(fd, offset, whence); }

bool Inside(uint64_t addr, uint64_t size, uint64_t base, uint64_t len) {
  return base != 0 && addr >= base && addr - base <= len && size <= len - (addr - base);
}

template <typename Record>
Record* As(void* arg) {
  return static_cast<Record*>(arg);
}

// The first buffer entry of file's on the node that match accepts, under
// the driver's list lock.
template <typename Match>
vpu_buffer_entry* FindEntry(vpu_drv_context* ctx, const void* file, Match match) {
  vpu_buffer_entry* found = nullptr;
  kt4n_vesk_spin_lock(ctx->inst_list_lock);
  for (vesk_list_head* n = ctx->vbp_list.next; n != &ctx->vbp_list && !found; n = n->next) {
    auto* e = vesk_list_entry(n, vpu_buffer_entry, link);
    if (e->filp == file && match(*e)) found = e;
  }
  kt4n_vesk_spin_unlock(ctx->inst_list_lock);
  return found;
}

size_t ListLength(vpu_drv_context* ctx, const vesk_list_head* head) {
  size_t count = 0;
  kt4n_vesk_spin_lock(ctx->inst_list_lock);
  for (const vesk_list_head* n = head->next; n != head; n = n->next) count++;
  kt4n_vesk_spin_unlock(ctx->inst_list_lock);
  return count;
}

}  // namespace

VpuGlue::VpuGlue() : m_pid(static_cast<int32_t>(getpid())) {
  m_table = LibcOsCalls();
  m_table.Open = ThunkOpen;
  m_table.Close = ThunkClose;
  m_table.Ioctl = ThunkIoctl;
  m_table.Mmap = ThunkMmap;
  m_table.Munmap = ThunkMunmap;
  m_table.Poll = ThunkPoll;
  m_table.Lseek = ThunkLseek;
  g_glue = this;
  SetOsCallTable(&m_table);
}

VpuGlue::~VpuGlue() {
  SetOsCallTable(nullptr);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_files) {
    Release(*entry.second);
    ::close(entry.first);
  }
  m_files.clear();
  for (uint64_t fence : m_fences) vesk_sim_fence_destroy(fence);
  g_glue = nullptr;
}

void VpuGlue::AddNode(const std::string& path, vpu_drv_context* ctx, const NodeConfig& config) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nodes[path] = std::make_unique<Node>(Node{ctx, config});
}

void* VpuGlue::FileOf(int fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_files.find(fd);
  return it == m_files.end() ? nullptr : it->second.get();
}

vpu_load_info_t VpuGlue::LoadOf(int fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_files.find(fd);
  return it == m_files.end() ? vpu_load_info_t{} : it->second->load;
}

size_t VpuGlue::DriverInstances(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  vpu_drv_context* ctx = m_nodes.at(path)->ctx;
  return ListLength(ctx, &ctx->inst_list);
}

size_t VpuGlue::DriverBuffers(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  vpu_drv_context* ctx = m_nodes.at(path)->ctx;
  return ListLength(ctx, &ctx->vbp_list);
}

size_t VpuGlue::LiveMappings() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mappings.size();
}

int VpuGlue::Open(const char* path, int flags, mode_t mode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto node = m_nodes.find(path);
  if (node == m_nodes.end()) return LibcOsCalls().Open(path, flags, mode);
  // A real descriptor, so that numbers never clash with the C library's.
  int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return -1;
  m_files[fd] = std::make_unique<File>(File{node->second.get(), m_pid, {}});
  return fd;
}

int VpuGlue::Close(int fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A dma-buf's descriptor stays open while the driver holds references to
  // it, so that its number is not handed out again under them.
  if (m_dmabufs.count(fd) != 0) return 0;
  auto it = m_files.find(fd);
  if (it == m_files.end()) return LibcOsCalls().Close(fd);
  Release(*it->second);
  m_files.erase(it);
  return ::close(fd);
}

// What the driver's release of a file does: its lock words, its instance
// (destroyed on the core first if it was created), its buffers, its
// mappings.
void VpuGlue::Release(File& file) {
  vpu_drv_context* ctx = file.node->ctx;
  vesk_sim_set_current_tgid(file.pid);
  vpu_free_lock(ctx, &file);
  vpu_free_instances(ctx, &file);
  while (vpu_buffer_entry* owned = FindEntry(ctx, &file, [](vpu_buffer_entry&) { return true; })) {
    Unlink(ctx, owned);
    DropEntry(ctx, owned);
  }
  for (auto it = m_mappings.begin(); it != m_mappings.end();) {
    if (it->second.file == &file) {
      kt4n_vesk_iounmap(it->first);
      it = m_mappings.erase(it);
    } else {
      ++it;
    }
  }
}

int VpuGlue::Ioctl(int fd, unsigned long request, void* arg) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto it = m_files.find(fd);
  if (it == m_files.end()) {
    lock.unlock();
    return LibcOsCalls().Ioctl(fd, request, arg);
  }
  // Asynchronous commands and fence requests never wait for the core, so
  // holding the glue's lock across the driver call serialises only
  // synchronous commands of different files, as one core does anyway.
  int answer = arg == nullptr ? -EFAULT : Answer(*it->second, request, arg);
  if (answer < 0) {
    errno = -answer;
    return -1;
  }
  return answer;
}

int VpuGlue::Answer(File& file, unsigned long request, void* arg) {
  vpu_drv_context* ctx = file.node->ctx;
  vesk_sim_set_current_tgid(file.pid);
  switch (request) {
    case VDI_IOCTL_GET_CHIP_INFO: {
      vpu_chip_info_t info{};
      info.cpu_visible_limit = file.node->config.cpu_visible_limit;
      info.chip_type = ctx->chip_type;
      info.chip_flags = (ctx->bar_flags & 1) ? VPU_CHIP_FLAG_SMALL_BAR : 0;
      info.node_number = ctx->core_idx;
      info.product_id = ctx->product_code;
      *As<vpu_chip_info_t>(arg) = info;
      return 0;
    }
    case VDI_IOCTL_GET_MEM_INFO: {
      vpu_mem_info_t info{};
      info.is_smallbar = (ctx->bar_flags & 1) ? 1 : 0;
      info.visiblemem_free = vpu_get_free_mem_size(ctx) >> 20;
      *As<vpu_mem_info_t>(arg) = info;
      return 0;
    }
    case VDI_IOCTL_GET_BUSINFO:
      *As<int32_t>(arg) = file.node->config.bus_number;
      return 0;
    case VDI_IOCTL_GET_WORKLOAD: {
      vpu_workload_info_t info{};
      info.inst_count = ctx->open_count;
      info.product_id = ctx->product_code;
      info.workload = static_cast<uint32_t>(kt4n_vesk_atomic64_read(&ctx->workload));
      *As<vpu_workload_info_t>(arg) = info;
      return 0;
    }
    case VDI_IOCTL_INCREASE_LOAD:
      // The module's request handling keeps the announced load; the driver
      // has no entry of its own for it.
      file.load = *As<vpu_load_info_t>(arg);
      return 0;
    case VDI_IOCTL_GET_COMMON_MEMORY:
      *As<vpudrv_buffer_t>(arg) = ctx->common_memory;
      return 0;
    case VDI_IOCTL_ALLOC_DMA_BUFFER:
      return AllocBuffer(file, As<vpudrv_buffer_t>(arg));
    case VDI_IOCTL_FREE_DMA_BUFFER:
      return FreeBuffer(file, As<vpudrv_buffer_t>(arg));
    case VDI_IOCTL_OPEN_INSTANCE_ID:
      return OpenInstance(file, As<vpu_inst_id_info_t>(arg));
    case VDI_IOCTL_CLOSE_INSTANCE_ID:
      return CloseInstance(file, As<vpu_inst_id_info_t>(arg));
    case VDI_IOCTL_EXEC_SYNC_CMD:
      return SyncCommand(file, As<vpu_sync_cmd_info_t>(arg));
    case VDI_IOCTL_CONFIG_SOURCE_BUFFER:
      return SourceBuffer(file, As<vpu_src_buffer_info_t>(arg));
    case VDI_IOCTL_DMA_TRANSFER:
      return Transfer(file, As<vpu_dma_info_t>(arg));
    case VDI_IOCTL_EXPORT_DMA_BUFFER:
      return ExportBuffer(file, As<vpudrv_buffer_t>(arg));
    case VDI_IOCTL_IMPORT_DMA_BUFFER:
      return ImportBuffer(file, As<vpudrv_buffer_t>(arg));
    case VDI_IOCTL_DESTROY_DMA_BUFFER:
      return DestroyBuffer(file, As<vpudrv_buffer_t>(arg));
    case VDI_IOCTL_DMA_FENCE_CREATE:
    case VDI_IOCTL_DMA_FENCE_SIGNAL:
      return Fence(file, request, As<vpu_fence_info_t>(arg));
    case VDI_IOCTL_SEND_ASYNC_CMD:
      return AsyncCommand(file, As<vpu_async_cmd_info_t>(arg));
    default:
      return -ENOTTY;
  }
}

int VpuGlue::InstanceOf(File& file) {
  vpu_drv_context* ctx = file.node->ctx;
  kt4n_vesk_spin_lock(ctx->inst_list_lock);
  int index = -1;
  for (vesk_list_head* n = ctx->inst_list.next; n != &ctx->inst_list && index < 0; n = n->next) {
    auto* rec = vesk_list_entry(n, open_instance_record, link);
    if (rec->filp == &file) index = static_cast<int>(rec->inst_idx);
  }
  kt4n_vesk_spin_unlock(ctx->inst_list_lock);
  return index;
}

bool VpuGlue::OwnsRange(File& file, uint64_t addr, uint64_t size, bool dev_space) {
  vpu_drv_context* ctx = file.node->ctx;
  const bool owned = FindEntry(ctx, &file, [&](vpu_buffer_entry& e) {
                       return Inside(addr, size, dev_space ? e.vb.dev_addr : e.vb.phys_addr, e.vb.size);
                     }) != nullptr;
  const vpudrv_buffer_t& common = ctx->common_memory;
  return owned || Inside(addr, size, dev_space ? common.dev_addr : common.phys_addr, common.size);
}

int VpuGlue::AllocBuffer(File& file, vpudrv_buffer_t* vb, vpu_buffer_entry** made_entry) {
  vpu_drv_context* ctx = file.node->ctx;
  if (vb->size == 0 || !(vb->domain & (VPU_DOMAIN_VISIBLE | VPU_DOMAIN_INVISIBLE)) ||
      (vb->domain & ~(VPU_DOMAIN_VISIBLE | VPU_DOMAIN_INVISIBLE)))
    return -EINVAL;
  vpudrv_buffer_t made = *vb;
  made.virt_addr = 0;
  if (vpu_alloc_dma_buffer(&made, ctx)) return -ENOMEM;
  vpu_set_vb_pid_and_inst_id_info(ctx, &made, &file);
  auto* entry = static_cast<vpu_buffer_entry*>(kt4n_vesk_kzalloc_kernel(sizeof(vpu_buffer_entry)));
  if (!entry) {
    vpu_free_dma_buffer(&made, ctx);
    return -ENOMEM;
  }
  entry->vb = made;
  entry->filp = &file;
  kt4n_vesk_spin_lock(ctx->inst_list_lock);
  vesk_list_add_tail(&entry->link, &ctx->vbp_list);
  kt4n_vesk_spin_unlock(ctx->inst_list_lock);
  *vb = made;
  if (made_entry) *made_entry = entry;
  return 0;
}

int VpuGlue::FreeBuffer(File& file, const vpudrv_buffer_t* vb) {
  vpu_drv_context* ctx = file.node->ctx;
  vpu_buffer_entry* found = FindEntry(ctx, &file, [&](vpu_buffer_entry& e) {
    return e.vb.phys_addr == vb->phys_addr && e.vb.dev_addr == vb->dev_addr && m_shared.count(&e) == 0;
  });
  if (!found) return -EINVAL;
  Unlink(ctx, found);
  vpu_free_dma_buffer(&found->vb, ctx);
  kt4n_vesk_kfree(found);
  return 0;
}

// The index word of the request names the core of the node a slot is taken
// on; a node drives one core, so only 0 is meaningful.
int VpuGlue::OpenInstance(File& file, vpu_inst_id_info_t* info) {
  vpu_drv_context* ctx = file.node->ctx;
  if (info->kind != 0) return -EINVAL;
  if (InstanceOf(file) >= 0) return -EBUSY;
  int index = vpu_capture_inst_index(ctx, 0);
  if (index < 0) return -EBUSY;
  auto* rec = static_cast<open_instance_record*>(kt4n_vesk_kzalloc_kernel(sizeof(open_instance_record)));
  if (!rec) {
    vpu_release_inst_index(ctx, 0, static_cast<uint32_t>(index));
    return -ENOMEM;
  }
  rec->inst_idx = static_cast<uint32_t>(index);
  rec->filp = &file;
  rec->status = VPU_INST_OPENED;
  kt4n_vesk_spin_lock(ctx->inst_list_lock);
  vesk_list_add_tail(&rec->link, &ctx->inst_list);
  ctx->open_count++;
  kt4n_vesk_spin_unlock(ctx->inst_list_lock);
  info->inst_idx = index;
  return 0;
}

int VpuGlue::CloseInstance(File& file, const vpu_inst_id_info_t* info) {
  int index = InstanceOf(file);
  if (index < 0 || info->inst_idx != index || info->kind != 0) return -EINVAL;
  vpu_free_lock(file.node->ctx, &file);
  vpu_free_instances(file.node->ctx, &file);
  return 0;
}

int VpuGlue::SyncCommand(File& file, const vpu_sync_cmd_info_t* cmd) {
  vpu_drv_context* ctx = file.node->ctx;
  int index = InstanceOf(file);
  if (index < 0) return -EINVAL;
  uint32_t cmd_words = 0, mirror_bytes = 0;
  vpu_get_cmd_mirror_buffer_size(ctx, &cmd_words, &mirror_bytes);
  if (cmd->cmd_size > cmd_words) return -EINVAL;
  if (cmd->mirror_size && !cmd->mirror_buf) return -EFAULT;
  // A module glue copies the mirror back from a kernel buffer of the
  // driver's size: a larger caller mirror (the library's BODA955 decoder
  // passes 2048 bytes where the driver keeps 1024) receives that much and
  // keeps the rest of its bytes.
  vpu_sync_cmd_info_t run = *cmd;
  run.mirror_size = std::min(cmd->mirror_size, mirror_bytes);
  if (!CheckStream(file, run.cmd_buf, run.cmd_size, run.mirror_size)) return run.cmd_buf ? -EINVAL : -EFAULT;
  vpu_exec_sync_cmd(ctx, &run, static_cast<uint32_t>(index), 0);
  return 0;
}

int VpuGlue::SourceBuffer(File& file, const vpu_src_buffer_info_t* info) {
  int index = InstanceOf(file);
  if (index < 0) return -EINVAL;
  const vpudrv_buffer_t& vb = info->buffer;
  bool invisible = (vb.domain & VPU_DOMAIN_INVISIBLE) != 0;
  if (!OwnsRange(file, invisible ? vb.dev_addr : vb.phys_addr, vb.size, invisible)) return -EFAULT;
  vpu_add_source_buffer(file.node->ctx, info, static_cast<uint32_t>(index));
  return 0;
}

// The driver lets a transfer reach anything in the core's VPU zone, where
// every file's buffers live; the glue narrows each VPU-memory side to the
// caller's own buffers and the common memory.
int VpuGlue::Transfer(File& file, const vpu_dma_info_t* info) {
  // Each side is checked at the address the driver will use: dev_addr for
  // a copy between two VPU buffers and for device-only memory, phys_addr
  // otherwise. Domain 4 names a dma-buf of scattered process memory by its
  // descriptor; this glue makes none, so such a side is never the caller's.
  auto owned = [&](const vpudrv_buffer_t& side) {
    if (side.domain == VPU_DOMAIN_PROCESS) return false;
    bool dev_space = info->direction == VPU_DMA_DEVICE_DEVICE || (side.domain & VPU_DOMAIN_INVISIBLE) != 0;
    return OwnsRange(file, dev_space ? side.dev_addr : side.phys_addr, info->size, dev_space);
  };
  bool ok = false;
  switch (info->direction) {
    case VPU_DMA_TO_DEVICE:
      ok = info->src.virt_addr != 0 && owned(info->dst);
      break;
    case VPU_DMA_FROM_DEVICE:
      ok = info->dst.virt_addr != 0 && owned(info->src);
      break;
    case VPU_DMA_DEVICE_DEVICE:
      ok = owned(info->src) && owned(info->dst);
      break;
    default:
      return -EINVAL;
  }
  if (!ok) return -EFAULT;
  int ret = vpu_dma_transfer(file.node->ctx, info, &file);
  return ret < 0 ? -EIO : 0;
}

void* VpuGlue::Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto it = m_files.find(fd);
  if (it == m_files.end()) {
    lock.unlock();
    return LibcOsCalls().Mmap(addr, length, prot, flags, fd, offset);
  }
  File& file = *it->second;
  vpu_drv_context* ctx = file.node->ctx;
  const uint64_t start = static_cast<uint64_t>(offset);
  // The core's common memory is every file's: the BODA955 decoder writes its
  // frame-buffer tables there.
  const bool inside =
      FindEntry(ctx, &file,
                [&](vpu_buffer_entry& e) {
                  bool visible = !(e.vb.domain & VPU_DOMAIN_INVISIBLE) || (e.vb.domain & VPU_DOMAIN_VISIBLE);
                  return visible && Inside(start, length, e.vb.phys_addr, e.vb.size);
                }) != nullptr ||
      (ctx->common_memory.size != 0 && Inside(start, length, ctx->common_memory.phys_addr, ctx->common_memory.size));
  void* mapped = inside && length ? kt4n_vesk_ioremap_nocache(start, length) : nullptr;
  if (!mapped) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  m_mappings[mapped] = Mapping{&file, length};
  return mapped;
}

int VpuGlue::Munmap(void* addr, size_t length) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto it = m_mappings.find(addr);
  if (it == m_mappings.end()) {
    lock.unlock();
    return LibcOsCalls().Munmap(addr, length);
  }
  kt4n_vesk_iounmap(addr);
  m_mappings.erase(it);
  return 0;
}

// The driver's command buffer holds cmd_words 32-bit words and its mirror
// mirror_bytes bytes, the units of the requests' sizes. A stream is checked
// whole before the driver runs any of it, so that a stream refused at its
// last instruction has written nothing.
bool VpuGlue::CheckStream(File& file, uint64_t address, uint32_t words, uint32_t mirror_bytes) {
  const vpu_drv_context* ctx = file.node->ctx;
  uint32_t cmd_words = 0, mirror_limit = 0;
  vpu_get_cmd_mirror_buffer_size(file.node->ctx, &cmd_words, &mirror_limit);
  if (words > cmd_words || words % VPU_INSTR_WORDS != 0 || (words != 0 && address == 0)) return false;
  const auto* instr = reinterpret_cast<const vpu_reg_instr_t*>(static_cast<uintptr_t>(address));
  for (uint32_t i = 0; i < words / VPU_INSTR_WORDS; i++) {
    const vpu_reg_instr_t& in = instr[i];
    if (in.opcode != VPU_INSTR_WV2R && in.opcode != VPU_INSTR_RR2M && in.opcode != VPU_INSTR_WR2V) return false;
    if (in.offset % 4 != 0 || uint64_t{in.offset} + 4 > ctx->reg_size) return false;
    if (in.opcode == VPU_INSTR_RR2M && uint64_t{in.offset} + 4 > mirror_bytes) return false;
  }
  return true;
}

void VpuGlue::Unlink(vpu_drv_context* ctx, vpu_buffer_entry* entry) {
  kt4n_vesk_spin_lock(ctx->inst_list_lock);
  vesk_list_del_init(&entry->link);
  kt4n_vesk_spin_unlock(ctx->inst_list_lock);
}

// Frees an entry taken off the driver's list; a dma-buf's memory goes back
// with its last reference.
void VpuGlue::DropEntry(vpu_drv_context* ctx, vpu_buffer_entry* entry) {
  auto shared = m_shared.find(entry);
  if (shared == m_shared.end()) {
    vpu_free_dma_buffer(&entry->vb, ctx);
    kt4n_vesk_kfree(entry);
    return;
  }
  const int fd = shared->second;
  m_shared.erase(shared);
  kt4n_vesk_kfree(entry);
  auto found = m_dmabufs.find(fd);
  DmaBuf& dmabuf = *found->second;
  if (--dmabuf.refs > 0) return;
  vpu_free_dma_buffer(&dmabuf.vb, dmabuf.ctx);
  m_dmabufs.erase(found);
  ::close(fd);
}

vpu_buffer_entry* VpuGlue::EntryOf(File& file, const DmaBuf* dmabuf) {
  for (const auto& shared : m_shared) {
    auto found = m_dmabufs.find(shared.second);
    if (shared.first->filp == &file && found != m_dmabufs.end() && found->second.get() == dmabuf) return shared.first;
  }
  return nullptr;
}

// A dma-buf the file exported or imported on this node, nullptr otherwise.
VpuGlue::DmaBuf* VpuGlue::HeldDmaBuf(File& file, int fd) {
  auto found = m_dmabufs.find(fd);
  if (found == m_dmabufs.end() || EntryOf(file, found->second.get()) == nullptr) return nullptr;
  return found->second.get();
}

// A driver thread may still be inside its signal of a fence when a poller
// sees it signalled and its buffer is destroyed; the simulated fences count
// no references, so every fence lives as long as the glue.
uint64_t VpuGlue::NewFence() {
  uint64_t fence = vesk_sim_fence_create();
  m_fences.push_back(fence);
  return fence;
}

int VpuGlue::ExportBuffer(File& file, vpudrv_buffer_t* vb) {
  vpu_buffer_entry* entry = nullptr;
  int ret = AllocBuffer(file, vb, &entry);
  if (ret) return ret;
  int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0) {
    Unlink(file.node->ctx, entry);
    DropEntry(file.node->ctx, entry);
    return -EMFILE;
  }
  vb->fd = fd;
  entry->vb.fd = fd;
  m_dmabufs[fd] = std::make_unique<DmaBuf>(DmaBuf{*vb, 1, file.node->ctx, 0, 0});
  m_shared[entry] = fd;
  return 0;
}

int VpuGlue::ImportBuffer(File& file, vpudrv_buffer_t* vb) {
  vpu_drv_context* ctx = file.node->ctx;
  auto found = m_dmabufs.find(vb->fd);
  // Only dma-bufs of this node's memory: another node's would need a
  // mapping into this core's address space, which no board here has.
  if (found == m_dmabufs.end() || found->second->ctx != ctx) return -EINVAL;
  DmaBuf& dmabuf = *found->second;
  auto* entry = static_cast<vpu_buffer_entry*>(kt4n_vesk_kzalloc_kernel(sizeof(vpu_buffer_entry)));
  if (!entry) return -ENOMEM;
  entry->vb = dmabuf.vb;
  entry->filp = &file;
  kt4n_vesk_spin_lock(ctx->inst_list_lock);
  vesk_list_add_tail(&entry->link, &ctx->vbp_list);
  kt4n_vesk_spin_unlock(ctx->inst_list_lock);
  m_shared[entry] = vb->fd;
  dmabuf.refs++;
  *vb = dmabuf.vb;
  vb->virt_addr = 0;
  return 0;
}

int VpuGlue::DestroyBuffer(File& file, const vpudrv_buffer_t* vb) {
  DmaBuf* dmabuf = HeldDmaBuf(file, vb->fd);
  vpu_buffer_entry* entry = dmabuf ? EntryOf(file, dmabuf) : nullptr;
  if (!entry || entry->vb.dev_addr != vb->dev_addr) return -EINVAL;
  Unlink(file.node->ctx, entry);
  DropEntry(file.node->ctx, entry);
  return 0;
}

// A fence request makes a fence the holder signals itself (a CPU producer's
// or consumer's); a command's completion fence is never the holder's to
// signal.
int VpuGlue::Fence(File& file, unsigned long request, const vpu_fence_info_t* info) {
  DmaBuf* dmabuf = HeldDmaBuf(file, info->fd);
  if (!dmabuf) return -EINVAL;
  const bool busy = dmabuf->pending != 0 && vesk_sim_fence_signals(dmabuf->pending) == 0;
  if (request == VDI_IOCTL_DMA_FENCE_CREATE) {
    if (busy) return -EBUSY;
    dmabuf->pending = dmabuf->user_fence = NewFence();
    return 0;
  }
  if (!dmabuf->user_fence || vesk_sim_fence_signals(dmabuf->user_fence) != 0) return -EINVAL;
  vpu_dma_buf_signal(info->fd, 0, dmabuf->user_fence);
  return 0;
}

// The record's references become the message's: each buffer's pending fence
// is what the command waits for (unless the reference's flag says not to),
// and the command's completion fence becomes the pending fence of every
// buffer it names. The library's reference kinds map onto the driver's:
// a decoder's output kinds 3 and 4 name the buffer the picture is copied
// to and which frame index selects it, an encoder's output (kind 2) is the
// buffer the driver heads with the picture record and the driver's tracked
// buffer kind 1, and the others are plain references.
int VpuGlue::AsyncCommand(File& file, const vpu_async_cmd_info_t* info) {
  vpu_drv_context* ctx = file.node->ctx;
  const int index = InstanceOf(file);
  if (index < 0) return -EINVAL;
  if (info->timing_fd != UINT32_MAX) return -ENOTTY;
  uint32_t cmd_words = 0, mirror_bytes = 0;
  vpu_get_cmd_mirror_buffer_size(ctx, &cmd_words, &mirror_bytes);
  if (!CheckStream(file, info->cmd_buf, info->cmd_size, mirror_bytes) || info->cmd_size == 0)
    return info->cmd_buf ? -EINVAL : -EFAULT;
  if (info->result_cmd_size > cmd_words) return -EINVAL;

  const bool encoder = vpu_get_type(ctx->product_code) == 2;
  std::vector<DmaBuf*> named;
  auto* msg = static_cast<cmd_message*>(kt4n_vesk_vzalloc(sizeof(cmd_message)));
  if (!msg) return -ENOMEM;
  for (int i = 0; i < VPU_ASYNC_MAX_REFS && info->refs[i].kind != VPU_REF_NONE; i++) {
    const vpu_buffer_ref_t& ref = info->refs[i];
    DmaBuf* dmabuf = HeldDmaBuf(file, ref.fd);
    if (!dmabuf || ref.kind > VPU_REF_DEC_OUTPUT_B) {
      kt4n_vesk_vfree(msg);
      return dmabuf ? -EINVAL : -EFAULT;
    }
    msg->refs[i].kind = encoder && ref.kind == VPU_REF_ENC_OUTPUT ? 1 : 0;
    msg->refs[i].buf_idx = ref.index;
    msg->refs[i].no_wait = (ref.flag & VPU_REF_FLAG_SKIP_FENCE) != 0;
    msg->refs[i].fence = dmabuf->pending;
    if (encoder && ref.kind == VPU_REF_ENC_OUTPUT) {
      msg->output = dmabuf->vb;
    } else if (!encoder && (ref.kind == VPU_REF_DEC_OUTPUT_A || ref.kind == VPU_REF_DEC_OUTPUT_B)) {
      msg->output = dmabuf->vb;
      msg->output_select = ref.kind;
    }
    named.push_back(dmabuf);
  }
  if (info->result_fd >= 0) {
    DmaBuf* result = HeldDmaBuf(file, info->result_fd);
    if (!result || uint64_t{info->result_cmd_size} * 4 > result->vb.size) {
      kt4n_vesk_vfree(msg);
      return result ? -EINVAL : -EFAULT;
    }
    msg->result_buf = result->vb;
    msg->result_cmd_size = info->result_cmd_size;
    msg->result_fence = result->pending;
    if (!msg->result_fence) {
      // Nothing to wait for: a fence already signalled, so the driver
      // still knows the message has a result buffer.
      msg->result_fence = NewFence();
      vpu_dma_buf_signal(info->result_fd, 0, msg->result_fence);
    }
    named.push_back(result);
  }
  void* stream = kt4n_vesk_vmalloc(size_t{info->cmd_size} * 4);
  if (!stream) {
    kt4n_vesk_vfree(msg);
    return -ENOMEM;
  }
  std::memcpy(stream, reinterpret_cast<const void*>(static_cast<uintptr_t>(info->cmd_buf)), size_t{info->cmd_size} * 4);
  msg->cmd.cmd_buf = reinterpret_cast<uint64_t>(stream);
  msg->cmd.cmd_size = info->cmd_size;
  msg->cmd.cmd_type = static_cast<int32_t>(info->cmd_type);
  msg->cmd_type = info->cmd_type;
  msg->instance = static_cast<uint32_t>(index);
  msg->filp = &file;
  const uint64_t done = NewFence();
  msg->main_fence = reinterpret_cast<void*>(static_cast<uintptr_t>(done));
  int ret = vpu_submit_async_cmd(ctx, msg);
  if (ret < 0) {
    kt4n_vesk_vfree(stream);
    kt4n_vesk_vfree(msg);
    return ret;
  }
  for (DmaBuf* dmabuf : named) dmabuf->pending = done;
  return 0;
}

int VpuGlue::Poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (nfds_t i = 0; i < nfds; i++)
    if (m_dmabufs.count(fds[i].fd) == 0) {
      lock.unlock();
      return LibcOsCalls().Poll(fds, nfds, timeout_ms);
    }
  // The driver's threads signal fences: wait in short real-time steps.
  for (int waited = 0;; waited++) {
    int ready = 0;
    for (nfds_t i = 0; i < nfds; i++) {
      const DmaBuf& dmabuf = *m_dmabufs[fds[i].fd];
      bool idle = dmabuf.pending == 0 || vesk_sim_fence_signals(dmabuf.pending) != 0;
      fds[i].revents = idle ? static_cast<short>(fds[i].events & (POLLOUT | POLLIN)) : 0;
      if (fds[i].revents) ready++;
    }
    if (ready > 0 || (timeout_ms >= 0 && waited >= timeout_ms)) return ready;
    lock.unlock();
    usleep(1000);
    lock.lock();
  }
}

off_t VpuGlue::Lseek(int fd, off_t offset, int whence) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto found = m_dmabufs.find(fd);
  if (found == m_dmabufs.end()) {
    lock.unlock();
    return LibcOsCalls().Lseek(fd, offset, whence);
  }
  const off_t size = static_cast<off_t>(found->second->vb.size);
  return whence == SEEK_END ? size + offset : offset;
}

size_t VpuGlue::LiveDmaBufs() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dmabufs.size();
}

}  // namespace vpu_glue
