// The module glue of the VPU driver, in user space: VPU nodes that the codec
// library opens in-process through its OS call table, each request handed to
// veskvpu's entry points with the identity of the calling file.
//
// Constructing a VpuGlue installs a table whose open, close, ioctl, mmap,
// munmap, poll and lseek answer for the glue's nodes and dma-bufs and pass every other path, descriptor
// and address to the C library; destroying it closes the files left open and
// puts the C library back. One VpuGlue may exist at a time.
//
// What a real glue must check is checked here before the driver sees a
// request: the argument record is present, addresses the request names lie
// in buffers of the calling file, a stream fits the driver's buffer (a
// larger mirror than the driver's receives the driver's size), every instruction of a register stream stays inside the
// core's register window, and an mmap offset lies inside one of the caller's CPU-visible buffers or the core's common
// memory. A refused request returns -1 with errno set and leaves the driver as it was.
//
// Each open is a new file; SetProcess names the process that the next opens
// belong to, so that a test can play two processes with one glue.
//
// dma-bufs: an export allocates VPU memory and hands it out as a new
// descriptor; an import gives a file the addresses of a dma-buf the glue
// made; each exporter and importer holds a reference, and the memory goes
// back when the last one destroys its reference or closes its node file.
// Closing a dma-buf's descriptor leaves it to those references; its number
// is given back with the last of them.
// Fences: a dma-buf has at most one pending fence; poll reports POLLOUT once
// it is signalled. An asynchronous command waits for each referenced
// buffer's pending fence (unless its flag says not to) and becomes the
// pending fence of all of them until the driver releases it.
//
// Not built yet (refused with ENOTTY): load accounting and timing buffers.
#ifndef KT4N_VPU_GLUE_H
#define KT4N_VPU_GLUE_H

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os_calls.h"

extern "C" {
#include "vpu_drv.h"
}

namespace vpu_glue {

struct NodeConfig {
  int32_t bus_number = 0;
  uint64_t cpu_visible_limit = ~0ull;  // highest CPU-physical address the library may map
};

class VpuGlue {
 public:
  VpuGlue();
  ~VpuGlue();
  VpuGlue(const VpuGlue&) = delete;
  VpuGlue& operator=(const VpuGlue&) = delete;

  // A node over a driver context the caller set up (and keeps alive longer
  // than the glue).
  void AddNode(const std::string& path, vpu_drv_context* ctx, const NodeConfig& config = {});
  // The process the files of the following opens belong to.
  void SetProcess(int32_t pid) { m_pid = pid; }

  // The driver's file identity of an open node descriptor, nullptr for none.
  void* FileOf(int fd);
  // What the driver still holds on a node: open instances, buffers.
  size_t DriverInstances(const std::string& path);
  size_t DriverBuffers(const std::string& path);
  // The load the file of an open node descriptor last announced
  // (VDI_IOCTL_INCREASE_LOAD); zeros for none.
  vpu_load_info_t LoadOf(int fd);
  // Mappings the glue handed out and nobody unmapped.
  size_t LiveMappings();

  int Open(const char* path, int flags, mode_t mode);
  int Close(int fd);
  int Ioctl(int fd, unsigned long request, void* arg);
  void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
  int Munmap(void* addr, size_t length);
  int Poll(struct pollfd* fds, nfds_t nfds, int timeout_ms);
  off_t Lseek(int fd, off_t offset, int whence);
  // dma-bufs the glue made that are still alive.
  size_t LiveDmaBufs();

 private:
  struct Node {
    vpu_drv_context* ctx;
    NodeConfig config;
  };
  struct File {
    Node* node;
    int32_t pid;
    vpu_load_info_t load;  // the last load the file announced
  };
  struct Mapping {
    File* file;
    size_t length;
  };
  struct DmaBuf {
    vpudrv_buffer_t vb;
    int refs;              // the exporter's and each importer's entry
    vpu_drv_context* ctx;  // the node whose memory it is
    uint64_t pending;      // fence a poll waits for, 0 none
    uint64_t user_fence;   // the last fence a fence request made, 0 none
  };

  int Answer(File& file, unsigned long request, void* arg);
  int AllocBuffer(File& file, vpudrv_buffer_t* vb, vpu_buffer_entry** made = nullptr);
  int FreeBuffer(File& file, const vpudrv_buffer_t* vb);
  int OpenInstance(File& file, vpu_inst_id_info_t* info);
  int CloseInstance(File& file, const vpu_inst_id_info_t* info);
  int SyncCommand(File& file, const vpu_sync_cmd_info_t* cmd);
  int SourceBuffer(File& file, const vpu_src_buffer_info_t* info);
  int Transfer(File& file, const vpu_dma_info_t* info);
  int ExportBuffer(File& file, vpudrv_buffer_t* vb);
  int ImportBuffer(File& file, vpudrv_buffer_t* vb);
  int DestroyBuffer(File& file, const vpudrv_buffer_t* vb);
  int Fence(File& file, unsigned long request, const vpu_fence_info_t* info);
  int AsyncCommand(File& file, const vpu_async_cmd_info_t* info);
  bool CheckStream(File& file, uint64_t address, uint32_t words, uint32_t mirror_bytes);
  vpu_buffer_entry* EntryOf(File& file, const DmaBuf* dmabuf);
  DmaBuf* HeldDmaBuf(File& file, int fd);
  void Unlink(vpu_drv_context* ctx, vpu_buffer_entry* entry);
  void DropEntry(vpu_drv_context* ctx, vpu_buffer_entry* entry);
  uint64_t NewFence();
  bool OwnsRange(File& file, uint64_t addr, uint64_t size, bool dev_space);
  int InstanceOf(File& file);
  void Release(File& file);

  std::mutex m_mutex;
  OsCallTable m_table;
  int32_t m_pid;
  std::map<std::string, std::unique_ptr<Node>> m_nodes;
  std::map<int, std::unique_ptr<File>> m_files;  // by descriptor
  std::map<void*, Mapping> m_mappings;
  std::map<int, std::unique_ptr<DmaBuf>> m_dmabufs;  // by descriptor
  std::map<vpu_buffer_entry*, int> m_shared;         // driver entry of a dma-buf -> its descriptor
  std::vector<uint64_t> m_fences;                    // every fence made, destroyed with the glue
};

}  // namespace vpu_glue

#endif  // KT4N_VPU_GLUE_H
