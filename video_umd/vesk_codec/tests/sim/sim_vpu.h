// A simulated VPU for the codec library's tests.
//
// The library reaches the VPU only through its OS call table (os_calls.h).
// Constructing a SimVpu installs a table whose open, close, ioctl, mmap,
// munmap and poll answer for the simulated nodes and pass every other
// descriptor and address on to the C library; destroying it puts the C
// library back. One SimVpu may exist at a time.
//
// What it simulates:
// - Nodes: AddNode("/dev/vpu0", config). Opening the path gives a real
//   descriptor (an eventfd), so descriptor numbers never clash with real ones.
// - The VPU driver's requests, answered as the driver does: chip and memory
//   information, VPU memory allocation and release with per-node free-memory
//   accounting, export, import and destruction of dma-bufs, common memory,
//   instance slots (32 per kind and node; the instance opened on a
//   descriptor is the one its commands and source buffers apply to), source
//   buffers, DMA transfers between process memory and VPU memory, fences,
//   bus number, workload, load, and synchronous and asynchronous commands
//   (recorded, with their instruction streams; their effect is left to
//   handlers, see SetIoctlHandler).
// - VPU memory: every buffer is backed by host memory. CPU-visible buffers
//   can be mapped through the node at their phys_addr, as the driver allows;
//   CPU-invisible ones (small-BAR boards) cannot, but DMA reaches them.
// - dma-bufs: real descriptors (eventfds) whose fences behave under poll:
//   POLLOUT is ready exactly when no fence is pending. Tests make their own
//   with CreateDmaBuf, as another driver would.
// - /dev: listing it shows the nodes added under /dev, in the order added,
//   with further names from AddDevEntry. A dma-buf's size is the end of its
//   descriptor (lseek), and a dma-buf can be mapped at offset 0.
// - Recording: every ioctl with its argument bytes before and after, and
//   every other call with its arguments.
// - Faults: InjectError fails the next call(s) of a kind (or of one ioctl
//   request) with an errno; InjectPollTimeout makes polls time out at once.
//
// Extending it: SetIoctlHandler replaces the answer to one request (for
// example to run instruction streams against a register model); the handler
// sees the argument record and may use the accessors below. Descriptors the
// simulation made must be closed through OsCalls().Close (or CloseFd), never
// with ::close, or the simulation loses track of them.
#ifndef VESK_SIM_VPU_H
#define VESK_SIM_VPU_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "os_calls.h"
#include "uapi/vpu_kernel_interface.h"

namespace vesk_sim {

// Where the simulation places VPU memory in the CPU-physical address space.
constexpr uint64_t kVisiblePhysBase = 0x4000000000ull;
constexpr uint64_t kInvisiblePhysBase = 0x8000000000ull;

enum class SimCall { kOpen, kClose, kIoctl, kMmap, kMunmap, kPoll };

struct NodeConfig {
  uint32_t chip_type = 13;
  uint32_t product_id = VPU_PRODUCT_WAVE517;
  uint32_t chip_flags = 0;  // VPU_CHIP_FLAG_SMALL_BAR for a small-BAR board
  uint32_t node_number = 0;
  uint64_t cpu_visible_limit = kInvisiblePhysBase - 1;
  uint64_t visible_mib = 512;    // CPU-visible VPU memory of the node
  uint64_t invisible_mib = 512;  // CPU-invisible VPU memory (small BAR only)
  int32_t bus_number = 0;
  uint32_t workload = 0;
  uint32_t common_memory_size = 0x300000;
};

struct IoctlRecord {
  int fd;
  unsigned long request;
  std::vector<uint8_t> in;        // the argument record as passed
  std::vector<uint8_t> out;       // and as handed back
  std::vector<uint32_t> stream;   // command requests: the instruction stream
  int result;                     // what ioctl returned
  int error;                      // errno when it failed
};

struct CallRecord {
  SimCall call;
  std::string path;   // open
  int fd;             // open (the result), close, mmap, poll
  size_t length;      // mmap, munmap
  uint64_t offset;    // mmap
  int timeout_ms;     // poll
  int result;
};

// Answers one request: returns 0 or more, or a negative errno.
class SimVpu;
using IoctlHandler = std::function<int(SimVpu& sim, int fd, void* arg)>;

class SimVpu {
 public:
  SimVpu();
  ~SimVpu();
  SimVpu(const SimVpu&) = delete;
  SimVpu& operator=(const SimVpu&) = delete;

  void AddNode(const std::string& path, const NodeConfig& config = {});
  // A further name in the listing of /dev that is no node.
  void AddDevEntry(const std::string& name);
  // The configuration of a node, to change before or while it is used.
  NodeConfig& Config(const std::string& path);

  // Faults. request 0 with kIoctl means any request; the first `skip`
  // matching calls pass before the fault.
  void InjectError(SimCall call, int error, int times = 1, unsigned long request = 0, int skip = 0);
  void InjectPollTimeout(int times = 1);

  // dma-bufs made by "another driver": a real descriptor with host memory,
  // CPU-visible (mappable through a node) or not.
  int CreateDmaBuf(uint32_t size, bool cpu_visible = true);
  void AddFence(int dmabuf_fd);
  void SignalFence(int dmabuf_fd);
  int PendingFences(int dmabuf_fd);
  void CloseFd(int fd);

  // State.
  std::vector<IoctlRecord> Ioctls();
  std::vector<IoctlRecord> IoctlsOf(unsigned long request);
  std::vector<CallRecord> Calls();
  std::vector<CallRecord> CallsOf(SimCall call);
  // Lines the library's loggers sent to syslog (warnings and worse).
  std::vector<std::pair<int, std::string>> SyslogLines();
  bool SyslogContains(const std::string& text);
  void ClearRecords();
  // Buffers the driver holds for imports not yet destroyed.
  int LiveImports();
  // Allocated or exported VPU memory of a node still in use, in bytes.
  uint64_t UsedBytes(const std::string& path, bool visible);
  // Host memory behind VPU memory, by device or CPU-physical address;
  // nullptr when [address, address + length) is not inside one buffer.
  uint8_t* DeviceMemory(uint64_t dev_addr, size_t length);
  uint8_t* CpuMemory(uint64_t phys_addr, size_t length);
  // Host memory behind a dma-buf descriptor, nullptr for none; *size its bytes.
  uint8_t* DmaBufMemory(int fd, uint32_t* size);
  // The path of an open node descriptor, "" for none.
  std::string NodePath(int fd);
  // The instance opened on a node descriptor, -1 for none.
  int InstanceOf(int node_fd);
  std::vector<vpu_src_buffer_info_t> SourceBuffers(const std::string& path, int instance);

  void SetIoctlHandler(unsigned long request, IoctlHandler handler);

  // The calls behind the installed table.
  int Open(const char* path, int flags, mode_t mode);
  int Close(int fd);
  int Ioctl(int fd, unsigned long request, void* arg);
  void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
  int Munmap(void* addr, size_t length);
  int Poll(struct pollfd* fds, nfds_t nfds, int timeout_ms);
  void Syslog(int priority, const char* message);
  DIR* OpenDir(const char* path);
  struct dirent* ReadDir(DIR* dir);
  int CloseDir(DIR* dir);
  off_t Lseek(int fd, off_t offset, int whence);

 private:
  struct Buffer;
  struct Node;
  struct DmaBuf;
  struct Injection {
    SimCall call;
    unsigned long request;
    int error;
    int times;
    bool poll_timeout;
    int skip;
  };

  bool TakeInjection(SimCall call, unsigned long request, int* error, bool* poll_timeout);
  int Answer(int fd, unsigned long request, void* arg);
  int AnswerLocked(Node& node, int fd, unsigned long request, void* arg);
  Buffer* NewBuffer(Node* node, uint32_t size, bool visible);
  void ReleaseBuffer(Buffer* buffer);
  Buffer* BufferAtDevice(uint64_t dev_addr, size_t length);
  Buffer* BufferAtCpu(uint64_t phys_addr, size_t length);
  uint8_t* TransferSide(const vpudrv_buffer_t& side, uint32_t size, bool process_side);
  int NewDmaBufLocked(Buffer* buffer);
  void SetFencesLocked(DmaBuf& dmabuf, int pending);
  DmaBuf* DmaBufOf(int fd);
  Node* NodeOfFd(int fd);

  std::recursive_mutex m_mutex;  // handlers may call the accessors
  OsCallTable m_table;
  std::map<std::string, std::unique_ptr<Node>> m_nodes;
  std::map<int, std::string> m_node_fds;  // open node descriptor -> path
  struct Instance {
    uint32_t kind;
    int index;
  };
  std::map<int, Instance> m_fd_instance;  // open node descriptor -> its instance
  std::map<uint64_t, std::unique_ptr<Buffer>> m_buffers;  // live, by dev_addr
  std::multiset<uint64_t> m_imports;                     // dev_addr of each live import
  std::vector<std::unique_ptr<Buffer>> m_released;        // kept for late readers
  std::map<int, std::unique_ptr<DmaBuf>> m_dmabufs;       // by descriptor
  std::map<void*, size_t> m_mappings;
  std::map<unsigned long, IoctlHandler> m_handlers;
  std::vector<Injection> m_injections;
  std::vector<IoctlRecord> m_ioctls;
  std::vector<CallRecord> m_calls;
  std::vector<std::pair<int, std::string>> m_syslog;
  struct DevListing {
    std::vector<std::string> names;
    size_t next = 0;
    struct dirent entry;
  };
  std::vector<std::string> m_dev_entries;
  std::map<DIR*, std::unique_ptr<DevListing>> m_listings;
  uint64_t m_next_dev_addr = 0x100000;
};

// Builds an expected argument record byte by byte, at the offsets the
// interface gives; everything not set is 0.
class ByteImage {
 public:
  explicit ByteImage(size_t size) : m_bytes(size, 0) {}
  ByteImage& U8(size_t offset, uint8_t v) { return Put(offset, &v, 1); }
  ByteImage& U32(size_t offset, uint32_t v) { return Put(offset, &v, 4); }
  ByteImage& I32(size_t offset, int32_t v) { return Put(offset, &v, 4); }
  ByteImage& U64(size_t offset, uint64_t v) { return Put(offset, &v, 8); }
  ByteImage& Bytes(size_t offset, const void* p, size_t n) { return Put(offset, p, n); }
  const std::vector<uint8_t>& bytes() const { return m_bytes; }

 private:
  ByteImage& Put(size_t offset, const void* p, size_t n) {
    std::memcpy(m_bytes.data() + offset, p, n);  // little-endian host, as the interface
    return *this;
  }
  std::vector<uint8_t> m_bytes;
};

// Reads a little-endian field of a recorded record.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset);
uint64_t U64At(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace vesk_sim

#endif  // VESK_SIM_VPU_H
