/*
 * Answers the codec library's OS calls from in-memory state. The constructor installs a table of
 * thunks that forward to the one live SimVpu, and the path, descriptor or address of a call
 * decides whether the simulation or the C library handles it. An ioctl on a node runs from Ioctl
 * to Answer, where a registered handler takes precedence over the built-in reply in AnswerLocked.
 * Buffers are owned by m_buffers under their device address while nodes and dma-bufs hold raw
 * pointers to them, so a released buffer moves to m_released instead of being freed. The private
 * helpers take no lock themselves and rely on the caller holding m_mutex.
 */
#include "sim_vpu.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace vesk_sim {

namespace {

// Device addresses are handed out in steps of this size, so two buffers never share a page.
constexpr uint64_t kPage = 4096;
constexpr int kSlots = 32;
// Longer streams are recorded as empty. The bound of 1048576 words keeps one record's copy at 4
// MiB or less.
constexpr uint32_t kMaxRecordedStreamWords = 1u << 20;
// An eventfd counter at this value refuses another write: POLLOUT not ready.
constexpr uint64_t kEventfdFull = 0xfffffffffffffffeull;

// The call table holds plain functions with no context argument, so the thunks find the simulation
// through this pointer. It is set exactly while a SimVpu lives.
SimVpu* g_sim = nullptr;

int ThunkOpen(const char* path, int flags, mode_t mode) { return g_sim->Open(path, flags, mode); }
int ThunkClose(int fd) { return g_sim->Close(fd); }
int ThunkIoctl(int fd, unsigned long request, void* arg) { return g_sim->Ioctl(fd, request, arg); }
void* ThunkMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return g_sim->Mmap(addr, length, prot, flags, fd, offset);
}
int ThunkMunmap(void* addr, size_t length) { return g_sim->Munmap(addr, length); }
int ThunkPoll(struct pollfd* fds, nfds_t nfds, int timeout_ms) { return g_sim->Poll(fds, nfds, timeout_ms); }
void ThunkSyslog(int priority, const char* message) { g_sim->Syslog(priority, message); }
DIR* ThunkOpenDir(const char* path) { return g_sim->OpenDir(path); }
struct dirent* ThunkReadDir(DIR* dir) { return g_sim->ReadDir(dir); }
int ThunkCloseDir(DIR* dir) { return g_sim->CloseDir(dir); }
off_t ThunkLseek(int fd, off_t offset, int whence) { return g_sim->Lseek(fd, offset, whence); }

// Gives the argument size that Ioctl copies before and after a call. For a request that yields 0,
// Ioctl records neither argument bytes nor a stream, so a new request needs an entry here to be
// recorded fully.
size_t RecordSize(unsigned long request) {
  switch (request) {
    case VDI_IOCTL_ALLOC_DMA_BUFFER:
    case VDI_IOCTL_FREE_DMA_BUFFER:
    case VDI_IOCTL_GET_COMMON_MEMORY:
    case VDI_IOCTL_EXPORT_DMA_BUFFER:
    case VDI_IOCTL_IMPORT_DMA_BUFFER:
    case VDI_IOCTL_DESTROY_DMA_BUFFER:
      return sizeof(vpudrv_buffer_t);
    case VDI_IOCTL_OPEN_INSTANCE_ID:
    case VDI_IOCTL_CLOSE_INSTANCE_ID:
      return sizeof(vpu_inst_id_info_t);
    case VDI_IOCTL_DMA_FENCE_SIGNAL:
    case VDI_IOCTL_DMA_FENCE_CREATE:
      return sizeof(vpu_fence_info_t);
    case VDI_IOCTL_DMA_TRANSFER:
      return sizeof(vpu_dma_info_t);
    case VDI_IOCTL_GET_CHIP_INFO:
      return sizeof(vpu_chip_info_t);
    case VDI_IOCTL_INCREASE_LOAD:
      return sizeof(vpu_load_info_t);
    case VDI_IOCTL_EXEC_SYNC_CMD:
      return sizeof(vpu_sync_cmd_info_t);
    case VDI_IOCTL_SEND_ASYNC_CMD:
      return sizeof(vpu_async_cmd_info_t);
    case VDI_IOCTL_GET_WORKLOAD:
      return sizeof(vpu_workload_info_t);
    case VDI_IOCTL_CONFIG_SOURCE_BUFFER:
      return sizeof(vpu_src_buffer_info_t);
    case VDI_IOCTL_GET_MEM_INFO:
      return sizeof(vpu_mem_info_t);
    case VDI_IOCTL_GET_BUSINFO:
      return sizeof(int32_t);
    default:
      return 0;
  }
}

// Copies the instruction words a command request points to, so the record stays intact when the
// caller reuses its buffer. cmd_buf is read as a process address and must be readable for cmd_size
// 32-bit words at the time of the ioctl; requests other than the two commands give an empty
// stream.
std::vector<uint32_t> StreamOf(unsigned long request, const void* arg) {
  uint64_t address = 0;
  uint32_t words = 0;
  if (request == VDI_IOCTL_EXEC_SYNC_CMD) {
    const auto* info = static_cast<const vpu_sync_cmd_info_t*>(arg);
    address = info->cmd_buf;
    words = info->cmd_size;
  } else if (request == VDI_IOCTL_SEND_ASYNC_CMD) {
    const auto* info = static_cast<const vpu_async_cmd_info_t*>(arg);
    address = info->cmd_buf;
    words = info->cmd_size;
  }
  if (address == 0 || words == 0 || words > kMaxRecordedStreamWords) return {};
  const auto* stream = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(address));
  return std::vector<uint32_t>(stream, stream + words);
}

// Matches by prefix, so "/dev/vpu7" counts even when no such node was added.
bool IsVpuNodePath(const char* path) { return std::strncmp(path, "/dev/vpu", 8) == 0; }

}  // namespace

// State of one simulated device. It is keyed by path in SimVpu, so descriptors opened on the same
// path share its memory counters and instance slots.
struct SimVpu::Node {
  std::string path;
  NodeConfig config;
  uint64_t used_visible = 0;
  uint64_t used_invisible = 0;
  // First index is the instance kind (0 or 1), second the instance number; true means taken.
  bool slots[2][kSlots] = {};
  std::map<int, std::vector<vpu_src_buffer_info_t>> sources;  // by instance
  // Made by the first GET_COMMON_MEMORY request and handed out again by later ones.
  Buffer* common = nullptr;
};

// One block of VPU memory. The vector is sized once in NewBuffer and must not be resized
// afterwards, because mappings and the memory accessors hand out pointers into it.
struct SimVpu::Buffer {
  Node* owner;          // node whose memory it counts against; nullptr: not counted
  uint64_t dev_addr;
  uint64_t phys_addr;
  uint32_t size;
  bool visible;
  std::vector<uint8_t> memory;
};

// Links an eventfd to a buffer without owning the buffer, so closing the descriptor leaves the
// memory in place for imports and mappings.
struct SimVpu::DmaBuf {
  int fd;
  Buffer* buffer;
  int pending = 0;
};

// Copies the bytes instead of casting the pointer, so offset needs no alignment. There is no range
// check: offset + 4 must lie within bytes.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + offset, sizeof(v));
  return v;
}

uint64_t U64At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t v;
  std::memcpy(&v, bytes.data() + offset, sizeof(v));
  return v;
}

SimVpu::SimVpu() {
  // Thrown before any state is set. The destructor does not run for a failed construction, so the
  // simulation already installed stays in place.
  if (g_sim != nullptr) throw std::logic_error("one SimVpu at a time");
  g_sim = this;
  // Entries are matched by position and must follow the field order of OsCallTable.
  // SecureExecution is the one entry taken over from the C library.
  m_table = {ThunkOpen,   ThunkClose,   ThunkIoctl,   ThunkMmap,     ThunkMunmap, ThunkPoll,
             ThunkSyslog, ThunkOpenDir, ThunkReadDir, ThunkCloseDir, ThunkLseek,  LibcOsCalls().SecureExecution};
  SetOsCallTable(&m_table);
}

SimVpu::~SimVpu() {
  // The table is taken out first so that calls made from here on no longer reach an object being
  // torn down. No other thread may still be inside a call.
  SetOsCallTable(nullptr);
  g_sim = nullptr;
  // Descriptors the test left open are closed directly, without records or injected faults.
  for (auto& entry : m_node_fds) ::close(entry.first);
  for (auto& entry : m_dmabufs) ::close(entry.first);
}

void SimVpu::AddNode(const std::string& path, const NodeConfig& config) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto node = std::make_unique<Node>();
  node->path = path;
  node->config = config;
  m_nodes[path] = std::move(node);
  // Listing names omit the directory: "/dev/vpu0" is stored as "vpu0".
  if (path.compare(0, 5, "/dev/") == 0) m_dev_entries.push_back(path.substr(5));
}

// The reference is used after the lock is gone, so change it only while no other thread is calling
// into the node. Most fields are read again on each request and take effect at once; an unknown
// path throws std::out_of_range.
NodeConfig& SimVpu::Config(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_nodes.at(path)->config;
}

// Queues a fault that TakeInjection uses up. With skip 1 and times 2, the first matching call
// passes, the second and third fail, and the fourth is normal again. error is a positive errno,
// and a times below 1 still faults once.
void SimVpu::InjectError(SimCall call, int error, int times, unsigned long request, int skip) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_injections.push_back({call, request, error, times, false, skip});
}

void SimVpu::InjectPollTimeout(int times) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The timeout flag makes Poll return 0 instead of -1, so the error field is not used.
  m_injections.push_back({SimCall::kPoll, 0, 0, times, true, 0});
}

// Finds the first queued fault that fits the call and uses up one of its skips or times. Request 0
// on an ioctl fault fits any request, and the request is ignored for other calls. The outputs are
// written only when it returns true.
bool SimVpu::TakeInjection(SimCall call, unsigned long request, int* error, bool* poll_timeout) {
  for (auto it = m_injections.begin(); it != m_injections.end(); ++it) {
    if (it->call != call || (call == SimCall::kIoctl && it->request != 0 && it->request != request)) continue;
    // A skipped call ends the search, so a later fault for the same call neither fires nor counts
    // down its own skip until this one is used up.
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    *error = it->error;
    *poll_timeout = it->poll_timeout;
    if (--it->times <= 0) m_injections.erase(it);
    return true;
  }
  return false;
}

// Creates zeroed memory at the next device address and counts it against node, or against nobody
// when node is null. Addresses only grow and are never reused, so a stale address cannot hit a
// newer buffer. The first visible buffer gets device address 0x100000 and physical address
// 0x4000100000.
SimVpu::Buffer* SimVpu::NewBuffer(Node* node, uint32_t size, bool visible) {
  auto buffer = std::make_unique<Buffer>();
  buffer->owner = node;
  buffer->dev_addr = m_next_dev_addr;
  buffer->phys_addr = (visible ? kVisiblePhysBase : kInvisiblePhysBase) + m_next_dev_addr;
  buffer->size = size;
  buffer->visible = visible;
  buffer->memory.assign(size, 0);
  // Rounds up to whole pages: a size of 5000 advances by 8192, so the buffer after 0x100000 starts
  // at 0x102000.
  m_next_dev_addr += (static_cast<uint64_t>(size) + kPage - 1) / kPage * kPage;
  // Accounting uses the exact size, not the rounded one; ReleaseBuffer subtracts the same amount.
  if (node != nullptr) (visible ? node->used_visible : node->used_invisible) += size;
  Buffer* raw = buffer.get();
  m_buffers[raw->dev_addr] = std::move(buffer);
  return raw;
}

// Takes a buffer out of address lookup but keeps its memory until the simulation is destroyed, so
// pointers from Mmap, DeviceMemory or a dma-buf can still be read. The buffer must be live in
// m_buffers, as the lookup result is used unchecked.
void SimVpu::ReleaseBuffer(Buffer* buffer) {
  if (buffer->owner != nullptr) (buffer->visible ? buffer->owner->used_visible : buffer->owner->used_invisible) -= buffer->size;
  auto it = m_buffers.find(buffer->dev_addr);
  // Ownership moves out before the erase, which would otherwise free the buffer.
  m_released.push_back(std::move(it->second));
  m_buffers.erase(it);
}

// Finds the last buffer starting at or below dev_addr, then checks that the range ends inside it.
// With buffers at 0x100000 and 0x102000, address 0x101000 makes upper_bound return the second, and
// the entry before it is the candidate. With length 0, the address just past the end also passes.
SimVpu::Buffer* SimVpu::BufferAtDevice(uint64_t dev_addr, size_t length) {
  auto it = m_buffers.upper_bound(dev_addr);
  if (it == m_buffers.begin()) return nullptr;
  Buffer* buffer = std::prev(it)->second.get();
  if (dev_addr + length > buffer->dev_addr + buffer->size) return nullptr;
  return buffer;
}

// Scans every buffer because the map is ordered by device address. It finds CPU-invisible buffers
// too, so a caller that cares, such as Mmap, checks visible itself.
SimVpu::Buffer* SimVpu::BufferAtCpu(uint64_t phys_addr, size_t length) {
  for (auto& entry : m_buffers) {
    Buffer* buffer = entry.second.get();
    if (phys_addr >= buffer->phys_addr && phys_addr + length <= buffer->phys_addr + buffer->size) return buffer;
  }
  return nullptr;
}

uint8_t* SimVpu::DeviceMemory(uint64_t dev_addr, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Buffer* buffer = BufferAtDevice(dev_addr, length);
  return buffer == nullptr ? nullptr : buffer->memory.data() + (dev_addr - buffer->dev_addr);
}

uint8_t* SimVpu::CpuMemory(uint64_t phys_addr, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Buffer* buffer = BufferAtCpu(phys_addr, length);
  return buffer == nullptr ? nullptr : buffer->memory.data() + (phys_addr - buffer->phys_addr);
}

// Wraps a buffer in a new eventfd and returns the descriptor or a negative errno. The counter
// starts at 0, which polls as writable and so means no pending fence; EFD_NONBLOCK keeps the fence
// reads and writes from ever blocking.
int SimVpu::NewDmaBufLocked(Buffer* buffer) {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return -errno;
  m_dmabufs[fd] = std::make_unique<DmaBuf>(DmaBuf{fd, buffer, 0});
  return fd;
}

int SimVpu::CreateDmaBuf(uint32_t size, bool cpu_visible) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A null owner keeps the memory out of every node's accounting, and also makes the FREE and
  // DESTROY requests leave the buffer alone.
  return NewDmaBufLocked(NewBuffer(nullptr, size, cpu_visible));
}

SimVpu::DmaBuf* SimVpu::DmaBufOf(int fd) {
  auto it = m_dmabufs.find(fd);
  return it == m_dmabufs.end() ? nullptr : it->second.get();
}

// Touches the eventfd only when the count leaves or reaches zero. Going 0 to 1 fills the counter
// so POLLOUT goes away, 1 to 2 and 2 to 1 change only the number, and 1 to 0 reads the counter
// back to 0 so pollers wake.
void SimVpu::SetFencesLocked(DmaBuf& dmabuf, int pending) {
  if (dmabuf.pending == 0 && pending > 0) {
    uint64_t full = kEventfdFull;
    if (::write(dmabuf.fd, &full, sizeof(full)) != sizeof(full)) throw std::runtime_error("fence write");
  } else if (dmabuf.pending > 0 && pending == 0) {
    uint64_t drained;
    if (::read(dmabuf.fd, &drained, sizeof(drained)) != sizeof(drained)) throw std::runtime_error("fence read");
  }
  dmabuf.pending = pending;
}

void SimVpu::AddFence(int dmabuf_fd) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A descriptor that is not a dma-buf of the simulation throws std::out_of_range.
  DmaBuf& dmabuf = *m_dmabufs.at(dmabuf_fd);
  SetFencesLocked(dmabuf, dmabuf.pending + 1);
}

void SimVpu::SignalFence(int dmabuf_fd) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  DmaBuf& dmabuf = *m_dmabufs.at(dmabuf_fd);
  // Surplus signals are ignored, so the count never drops below zero.
  if (dmabuf.pending > 0) SetFencesLocked(dmabuf, dmabuf.pending - 1);
}

int SimVpu::PendingFences(int dmabuf_fd) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_dmabufs.at(dmabuf_fd)->pending;
}

// Takes the same path as a close by the library, so it is recorded and can use up an injected
// close fault.
void SimVpu::CloseFd(int fd) { Close(fd); }

// Returns a copy taken under the lock, so the result stays stable while other threads keep making
// calls.
std::vector<IoctlRecord> SimVpu::Ioctls() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_ioctls;
}

std::vector<IoctlRecord> SimVpu::IoctlsOf(unsigned long request) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<IoctlRecord> matching;
  for (const auto& r : m_ioctls)
    if (r.request == request) matching.push_back(r);
  return matching;
}

std::vector<CallRecord> SimVpu::Calls() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_calls;
}

std::vector<CallRecord> SimVpu::CallsOf(SimCall call) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<CallRecord> matching;
  for (const auto& r : m_calls)
    if (r.call == call) matching.push_back(r);
  return matching;
}

std::vector<std::pair<int, std::string>> SimVpu::SyslogLines() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_syslog;
}

bool SimVpu::SyslogContains(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& line : m_syslog)
    if (line.second.find(text) != std::string::npos) return true;
  return false;
}

// Drops the records only. Nodes, buffers, queued faults and handlers stay as they are.
void SimVpu::ClearRecords() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_ioctls.clear();
  m_calls.clear();
  m_syslog.clear();
}

// Importing the same dma-buf twice counts as two, since each import needs its own DESTROY request.
int SimVpu::LiveImports() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<int>(m_imports.size());
}

uint64_t SimVpu::UsedBytes(const std::string& path, bool visible) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Node& node = *m_nodes.at(path);
  return visible ? node.used_visible : node.used_invisible;
}

uint8_t* SimVpu::DmaBufMemory(int fd, uint32_t* size) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  DmaBuf* dmabuf = DmaBufOf(fd);
  // *size is left untouched when the descriptor is no dma-buf.
  if (dmabuf == nullptr) return nullptr;
  *size = dmabuf->buffer->size;
  return dmabuf->buffer->memory.data();
}

std::string SimVpu::NodePath(int fd) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_node_fds.find(fd);
  return it == m_node_fds.end() ? std::string() : it->second;
}

// Gives the instance number without its kind.
int SimVpu::InstanceOf(int node_fd) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_fd_instance.find(node_fd);
  return it == m_fd_instance.end() ? -1 : it->second.index;
}

// Entries come in the order they were configured; the list is dropped when the instance closes.
std::vector<vpu_src_buffer_info_t> SimVpu::SourceBuffers(const std::string& path, int instance) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Node& node = *m_nodes.at(path);
  auto it = node.sources.find(instance);
  return it == node.sources.end() ? std::vector<vpu_src_buffer_info_t>() : it->second;
}

// Replaces any earlier handler for the request. Handlers run with m_mutex held: they may call the
// accessors from the same thread, but waiting there for another thread that calls into the
// simulation would deadlock.
void SimVpu::SetIoctlHandler(unsigned long request, IoctlHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_handlers[request] = std::move(handler);
}

SimVpu::Node* SimVpu::NodeOfFd(int fd) {
  auto it = m_node_fds.find(fd);
  return it == m_node_fds.end() ? nullptr : m_nodes.at(it->second).get();
}

// Tries an injected fault first, then the added nodes, then refuses any other VPU path, and only
// then asks the C library. Every outcome is recorded, including opens of ordinary files.
int SimVpu::Open(const char* path, int flags, mode_t mode) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CallRecord record{SimCall::kOpen, path, -1, 0, 0, 0, -1};
  int error = 0;
  bool unused;
  int result;
  if (TakeInjection(SimCall::kOpen, 0, &error, &unused)) {
    result = -1;
  } else if (m_nodes.count(path) != 0) {
    result = eventfd(0, EFD_CLOEXEC);
    if (result < 0) error = errno;
    else m_node_fds[result] = path;
  } else if (IsVpuNodePath(path)) {
    // Never reach a real VPU from a test.
    error = ENOENT;
    result = -1;
  } else {
    result = LibcOsCalls().Open(path, flags, mode);
    if (result < 0) error = errno;
  }
  record.fd = record.result = result;
  m_calls.push_back(record);
  // errno is set last because the bookkeeping above may change it.
  if (result < 0) errno = error;
  return result;
}

// Releases whatever the simulation ties to the descriptor before closing it. An injected failure
// touches nothing, so the descriptor stays open with its instance and a second close can succeed.
int SimVpu::Close(int fd) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CallRecord record{SimCall::kClose, "", fd, 0, 0, 0, 0};
  int error = 0;
  bool unused;
  int result;
  if (TakeInjection(SimCall::kClose, 0, &error, &unused)) {
    result = -1;
  } else if (Node* node = NodeOfFd(fd)) {
    // Closing a node releases the instance still open on it, as the driver
    // does when the file goes away.
    auto inst = m_fd_instance.find(fd);
    if (inst != m_fd_instance.end()) {
      node->slots[inst->second.kind][inst->second.index] = false;
      node->sources.erase(inst->second.index);
      m_fd_instance.erase(inst);
    }
    m_node_fds.erase(fd);
    result = ::close(fd);
  } else if (m_dmabufs.count(fd) != 0) {
    // Only the link and its fence count go away; the buffer stays in m_buffers until it is
    // released by request.
    m_dmabufs.erase(fd);
    result = ::close(fd);
  } else {
    result = LibcOsCalls().Close(fd);
    if (result < 0) error = errno;
  }
  record.result = result;
  m_calls.push_back(record);
  if (result < 0) errno = error;
  return result;
}

// Records a request around its answer. Descriptors that are not nodes go straight to the C library
// and leave no record.
int SimVpu::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (NodeOfFd(fd) == nullptr) return LibcOsCalls().Ioctl(fd, request, arg);
  size_t size = RecordSize(request);
  IoctlRecord record{fd, request, {}, {}, {}, 0, 0};
  if (arg != nullptr && size != 0) {
    const auto* bytes = static_cast<const uint8_t*>(arg);
    // The argument and stream are copied before answering because the answer is written into the
    // same record.
    record.in.assign(bytes, bytes + size);
    record.stream = StreamOf(request, arg);
  }
  int error = 0;
  bool unused;
  int answer;
  // An injected fault bypasses handlers and built-in answers, so the argument and the simulated
  // state stay unchanged.
  if (TakeInjection(SimCall::kIoctl, request, &error, &unused))
    answer = -error;
  else
    answer = Answer(fd, request, arg);
  if (arg != nullptr && size != 0) {
    const auto* bytes = static_cast<const uint8_t*>(arg);
    record.out.assign(bytes, bytes + size);
  }
  // Turns the internal convention into that of ioctl: -ENOMEM becomes result -1 with ENOMEM in
  // both the record and errno, while 0 or more passes through.
  record.result = answer < 0 ? -1 : answer;
  record.error = answer < 0 ? -answer : 0;
  m_ioctls.push_back(record);
  if (answer < 0) errno = -answer;
  return record.result;
}

// The handler is consulted before the null check, so it must cope with a null arg itself; the
// built-in answers refuse null with EFAULT.
int SimVpu::Answer(int fd, unsigned long request, void* arg) {
  auto handler = m_handlers.find(request);
  if (handler != m_handlers.end()) return handler->second(*this, fd, arg);
  if (arg == nullptr) return -EFAULT;
  return AnswerLocked(*NodeOfFd(fd), fd, request, arg);
}

// Resolves one end of a transfer to host memory. The process side is the caller's own virt_addr;
// for VPU memory the INVISIBLE bit selects lookup by device address, otherwise the physical
// address is used. nullptr means the range is not inside one live buffer.
uint8_t* SimVpu::TransferSide(const vpudrv_buffer_t& side, uint32_t size, bool process_side) {
  if (process_side) return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(side.virt_addr));
  // Process memory handed over as a scatter list is not simulated.
  if (side.domain == VPU_DOMAIN_PROCESS) return nullptr;
  Buffer* buffer = (side.domain & VPU_DOMAIN_INVISIBLE) != 0 ? BufferAtDevice(side.dev_addr, size)
                                                             : BufferAtCpu(side.phys_addr, size);
  if (buffer == nullptr) return nullptr;
  uint64_t offset = (side.domain & VPU_DOMAIN_INVISIBLE) != 0 ? side.dev_addr - buffer->dev_addr
                                                              : side.phys_addr - buffer->phys_addr;
  return buffer->memory.data() + offset;
}

// Built-in driver behaviour, returning 0 or a negative errno. arg must be non-null and point to
// the record type that belongs to the request.
int SimVpu::AnswerLocked(Node& node, int fd, unsigned long request, void* arg) {
  const NodeConfig& config = node.config;
  const bool small_bar = (config.chip_flags & VPU_CHIP_FLAG_SMALL_BAR) != 0;
  switch (request) {
    case VDI_IOCTL_GET_CHIP_INFO: {
      vpu_chip_info_t info{};
      info.cpu_visible_limit = config.cpu_visible_limit;
      info.chip_type = config.chip_type;
      info.chip_flags = config.chip_flags;
      info.node_number = config.node_number;
      info.product_id = config.product_id;
      std::memcpy(arg, &info, sizeof(info));
      return 0;
    }
    case VDI_IOCTL_GET_MEM_INFO: {
      vpu_mem_info_t info{};
      info.is_smallbar = small_bar ? 1 : 0;
      // Free space is rounded down to whole MiB: 512 MiB with 5000 bytes in use reports 511.
      info.visiblemem_free = ((config.visible_mib << 20) - node.used_visible) >> 20;
      info.invisiblemem_free = ((config.invisible_mib << 20) - node.used_invisible) >> 20;
      std::memcpy(arg, &info, sizeof(info));
      return 0;
    }
    case VDI_IOCTL_ALLOC_DMA_BUFFER:
    case VDI_IOCTL_EXPORT_DMA_BUFFER: {
      auto* buffer = static_cast<vpudrv_buffer_t*>(arg);
      // Invisible memory is used only on a small-BAR node and only when VISIBLE is not requested
      // as well; all other requests draw on the visible zone.
      bool invisible = small_bar && (buffer->domain & VPU_DOMAIN_INVISIBLE) != 0 &&
                       (buffer->domain & VPU_DOMAIN_VISIBLE) == 0;
      uint64_t zone = (invisible ? config.invisible_mib : config.visible_mib) << 20;
      uint64_t used = invisible ? node.used_invisible : node.used_visible;
      // Filling the zone exactly is allowed. With a 1 MiB zone and 1000000 bytes used, 50000 more
      // would reach 1050000, above 1048576, and is refused.
      if (buffer->size == 0 || used + buffer->size > zone) return -ENOMEM;
      Buffer* made = NewBuffer(&node, buffer->size, !invisible);
      buffer->phys_addr = buffer->base = made->phys_addr;
      buffer->dev_addr = made->dev_addr;
      if (request == VDI_IOCTL_EXPORT_DMA_BUFFER) {
        int dmabuf = NewDmaBufLocked(made);
        if (dmabuf < 0) return dmabuf;
        buffer->fd = dmabuf;
      }
      return 0;
    }
    case VDI_IOCTL_FREE_DMA_BUFFER: {
      auto* buffer = static_cast<vpudrv_buffer_t*>(arg);
      // A zero base marks a record that was never allocated, and freeing it succeeds without
      // effect.
      if (buffer->base == 0) return 0;
      Buffer* held = BufferAtDevice(buffer->dev_addr, 0);
      // The lookup accepts any address within a buffer, so the start address and owner are
      // compared too. A mismatch frees nothing yet still returns 0.
      if (held != nullptr && held->owner == &node && held->dev_addr == buffer->dev_addr) ReleaseBuffer(held);
      return 0;
    }
    // Hands back the exporter's own addresses and size, so both sides work on the same memory. The
    // import is not charged to the node's free memory.
    case VDI_IOCTL_IMPORT_DMA_BUFFER: {
      auto* buffer = static_cast<vpudrv_buffer_t*>(arg);
      DmaBuf* dmabuf = DmaBufOf(buffer->fd);
      if (dmabuf == nullptr) return -EBADF;
      buffer->phys_addr = dmabuf->buffer->phys_addr;
      buffer->dev_addr = dmabuf->buffer->dev_addr;
      buffer->size = dmabuf->buffer->size;
      m_imports.insert(buffer->dev_addr);
      return 0;
    }
    // Ends an import if there is one, otherwise releases an exported or allocated buffer. For a
    // buffer exported and imported once, the first call drops the import, the second releases the
    // memory and a third gets EINVAL.
    case VDI_IOCTL_DESTROY_DMA_BUFFER: {
      auto* buffer = static_cast<vpudrv_buffer_t*>(arg);
      auto import = m_imports.find(buffer->dev_addr);
      if (import != m_imports.end()) {
        // Erasing by iterator removes a single import; erasing by value would drop all imports of
        // that buffer.
        m_imports.erase(import);
        return 0;
      }
      auto held = m_buffers.find(buffer->dev_addr);
      if (held == m_buffers.end() || held->second->owner == nullptr) return -EINVAL;
      ReleaseBuffer(held->second.get());
      return 0;
    }
    case VDI_IOCTL_GET_COMMON_MEMORY: {
      // The configured size is read only here, so changing it after the first request has no
      // effect. The null owner keeps this memory out of the node's accounting.
      if (node.common == nullptr) node.common = NewBuffer(nullptr, config.common_memory_size, true);
      vpudrv_buffer_t buffer{};
      buffer.phys_addr = buffer.base = node.common->phys_addr;
      buffer.dev_addr = node.common->dev_addr;
      buffer.size = node.common->size;
      buffer.domain = VPU_DOMAIN_VISIBLE;
      std::memcpy(arg, &buffer, sizeof(buffer));
      return 0;
    }
    case VDI_IOCTL_OPEN_INSTANCE_ID: {
      auto* info = static_cast<vpu_inst_id_info_t*>(arg);
      if (info->kind > 1) return -EINVAL;
      // Takes the lowest free number, so a closed instance's number is the first to come back.
      // When all 32 of the kind are taken the answer is EBUSY.
      for (int i = 0; i < kSlots; ++i) {
        if (node.slots[info->kind][i]) continue;
        node.slots[info->kind][i] = true;
        info->inst_idx = i;
        m_fd_instance[fd] = {info->kind, i};
        return 0;
      }
      return -EBUSY;
    }
    case VDI_IOCTL_CLOSE_INSTANCE_ID: {
      auto* info = static_cast<vpu_inst_id_info_t*>(arg);
      if (info->kind > 1 || info->inst_idx < 0 || info->inst_idx >= kSlots) return -EINVAL;
      node.slots[info->kind][info->inst_idx] = false;
      node.sources.erase(info->inst_idx);
      auto inst = m_fd_instance.find(fd);
      // The descriptor loses its instance only if it is the one being closed, matched by both kind
      // and number.
      if (inst != m_fd_instance.end() && inst->second.kind == info->kind && inst->second.index == info->inst_idx)
        m_fd_instance.erase(inst);
      return 0;
    }
    case VDI_IOCTL_CONFIG_SOURCE_BUFFER: {
      // The instance comes from the descriptor, so one must have been opened on it first.
      auto inst = m_fd_instance.find(fd);
      if (inst == m_fd_instance.end()) return -EINVAL;
      node.sources[inst->second.index].push_back(*static_cast<vpu_src_buffer_info_t*>(arg));
      return 0;
    }
    case VDI_IOCTL_DMA_TRANSFER: {
      const auto* info = static_cast<const vpu_dma_info_t*>(arg);
      if (info->direction < VPU_DMA_TO_DEVICE || info->direction > VPU_DMA_DEVICE_DEVICE) return -EINVAL;
      // Process memory on both sides is an invalid request. With just one such side the direction
      // is accepted, but TransferSide yields nullptr and the answer is EFAULT.
      if (info->direction == VPU_DMA_DEVICE_DEVICE && info->src.domain == VPU_DOMAIN_PROCESS &&
          info->dst.domain == VPU_DOMAIN_PROCESS)
        return -EINVAL;
      uint8_t* from = TransferSide(info->src, info->size, info->direction == VPU_DMA_TO_DEVICE);
      uint8_t* to = TransferSide(info->dst, info->size, info->direction == VPU_DMA_FROM_DEVICE);
      if (from == nullptr || to == nullptr) return -EFAULT;
      // memmove, because both ranges may lie in the same buffer and overlap.
      std::memmove(to, from, info->size);
      return 0;
    }
    case VDI_IOCTL_DMA_FENCE_CREATE:
    case VDI_IOCTL_DMA_FENCE_SIGNAL: {
      DmaBuf* dmabuf = DmaBufOf(static_cast<const vpu_fence_info_t*>(arg)->fd);
      if (dmabuf == nullptr) return -EBADF;
      if (request == VDI_IOCTL_DMA_FENCE_CREATE)
        SetFencesLocked(*dmabuf, dmabuf->pending + 1);
      else if (dmabuf->pending > 0)
        SetFencesLocked(*dmabuf, dmabuf->pending - 1);
      return 0;
    }
    case VDI_IOCTL_GET_BUSINFO:
      std::memcpy(arg, &config.bus_number, sizeof(int32_t));
      return 0;
    case VDI_IOCTL_GET_WORKLOAD: {
      vpu_workload_info_t info{};
      // Counts the taken slots of both kinds together.
      for (const auto& kind : node.slots)
        for (bool used : kind) info.inst_count += used ? 1 : 0;
      info.product_id = config.product_id;
      info.workload = config.workload;
      std::memcpy(arg, &info, sizeof(info));
      return 0;
    }
    case VDI_IOCTL_INCREASE_LOAD:
      return 0;
    case VDI_IOCTL_EXEC_SYNC_CMD:
      // The driver refuses a command on a descriptor without an instance.
      return m_fd_instance.count(fd) != 0 ? 0 : -EINVAL;
    // Accepted without looking for an instance, unlike the synchronous command.
    case VDI_IOCTL_SEND_ASYNC_CMD:
      return 0;
    default:
      return -ENOTTY;
  }
}

// Returns a pointer straight into the buffer's backing memory, so writes through it are seen by
// transfers and accessors at once. addr, prot and flags matter only for calls passed on to the C
// library.
void* SimVpu::Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (NodeOfFd(fd) == nullptr && DmaBufOf(fd) == nullptr)
    return LibcOsCalls().Mmap(addr, length, prot, flags, fd, offset);
  CallRecord record{SimCall::kMmap, "", fd, length, static_cast<uint64_t>(offset), 0, 0};
  int error = 0;
  bool unused;
  void* result = MAP_FAILED;
  if (!TakeInjection(SimCall::kMmap, 0, &error, &unused)) {
    Buffer* buffer = BufferAtCpu(static_cast<uint64_t>(offset), length);
    if (DmaBuf* dmabuf = DmaBufOf(fd)) {
      // A dma-buf maps from its own start, whatever memory holds it.
      buffer = static_cast<uint64_t>(offset) + length <= dmabuf->buffer->size ? dmabuf->buffer : nullptr;
      // Rebases to a physical address so the subtraction below serves both cases: offset 0x1000 in
      // a dma-buf at 0x4000100000 becomes 0x4000101000 and ends up 0x1000 into the memory. The
      // record already holds the caller's offset.
      offset += buffer != nullptr ? static_cast<off_t>(buffer->phys_addr) : 0;
    }
    // A CPU-invisible buffer can be mapped through its dma-buf but not through a node.
    if (buffer != nullptr && (buffer->visible || DmaBufOf(fd) != nullptr)) {
      result = buffer->memory.data() + (static_cast<uint64_t>(offset) - buffer->phys_addr);
      m_mappings[result] = length;
    } else {
      error = EINVAL;
    }
  }
  record.result = result == MAP_FAILED ? -1 : 0;
  m_calls.push_back(record);
  if (result == MAP_FAILED) errno = error;
  return result;
}

// Recognises simulated mappings by their start address. They must not reach the real munmap, as
// they point into heap memory; only the bookkeeping entry is removed. length is recorded but not
// compared.
int SimVpu::Munmap(void* addr, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto mapping = m_mappings.find(addr);
  if (mapping == m_mappings.end()) return LibcOsCalls().Munmap(addr, length);
  CallRecord record{SimCall::kMunmap, "", -1, length, 0, 0, 0};
  int error = 0;
  bool unused;
  // An injected failure keeps the mapping, so it can be unmapped again later.
  if (TakeInjection(SimCall::kMunmap, 0, &error, &unused)) {
    record.result = -1;
  } else {
    m_mappings.erase(mapping);
  }
  m_calls.push_back(record);
  if (record.result < 0) errno = error;
  return record.result;
}

// Takes the lock twice, briefly, around the wait. An injected result returns at once with all
// revents cleared, whatever the timeout.
int SimVpu::Poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) {
  int error = 0;
  bool timeout = false;
  bool injected;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    injected = TakeInjection(SimCall::kPoll, 0, &error, &timeout);
  }
  int result;
  if (injected) {
    result = timeout ? 0 : -1;
    for (nfds_t i = 0; i < nfds; ++i) fds[i].revents = 0;
  } else {
    // Waits without the lock: another thread may signal meanwhile.
    result = LibcOsCalls().Poll(fds, nfds, timeout_ms);
    // Saved at once, since recording the call below may overwrite errno.
    error = errno;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Only the first descriptor of the set is recorded, or -1 for an empty set.
    m_calls.push_back({SimCall::kPoll, "", nfds > 0 ? fds[0].fd : -1, 0, 0, timeout_ms, result});
  }
  if (result < 0) errno = error;
  return result;
}

// Keeps the line for SyslogLines and sends nothing to the system log.
void SimVpu::Syslog(int priority, const char* message) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_syslog.emplace_back(priority, message);
}

off_t SimVpu::Lseek(int fd, off_t offset, int whence) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  DmaBuf* dmabuf = DmaBufOf(fd);
  if (dmabuf == nullptr) return LibcOsCalls().Lseek(fd, offset, whence);
  // Only the size query, a seek to the end with offset 0, is supported; even rewinding with
  // SEEK_SET fails with EINVAL.
  if (whence != SEEK_END || offset != 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<off_t>(dmabuf->buffer->size);
}

}  // namespace vesk_sim
