// The one door between libvesk_codec and the operating system for everything
// that touches a device or leaves the process: opening and closing nodes,
// ioctls, mappings, polls on dma-buf descriptors and the system log.
//
// Library code never calls these system functions directly; it calls
// OsCalls().Open(...) and so on. The table normally points at the C library.
// Tests install a table of their own with SetOsCallTable to put a simulated
// device behind the library (see tests/sim/sim_vpu.h); passing nullptr puts
// the C library back. The installed table must stay alive while installed.
//
// Code that needs a further system call adds an entry here, fills it in
// LibcOsCalls() and forwards it in the simulated device.
#ifndef VESK_OS_CALLS_H
#define VESK_OS_CALLS_H

#include <dirent.h>
#include <poll.h>
#include <sys/types.h>

#include <cstddef>

struct OsCallTable {
  int (*Open)(const char* path, int flags, mode_t mode);
  int (*Close)(int fd);
  int (*Ioctl)(int fd, unsigned long request, void* arg);
  void* (*Mmap)(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
  int (*Munmap)(void* addr, size_t length);
  int (*Poll)(struct pollfd* fds, nfds_t nfds, int timeout_ms);
  // Writes message (taken as it is, never as a format) with priority.
  void (*Syslog)(int priority, const char* message);
  // Listing of a directory (the VPU nodes under /dev).
  DIR* (*OpenDir)(const char* path);
  struct dirent* (*ReadDir)(DIR* dir);
  int (*CloseDir)(DIR* dir);
  // Position in a descriptor; a dma-buf's end is its size.
  off_t (*Lseek)(int fd, off_t offset, int whence);
  // Whether the process runs with elevated privileges (secure execution):
  // it then loads no library that its working directory asks for.
  bool (*SecureExecution)();
};

// The table in force.
const OsCallTable& OsCalls();

// The C library's functions.
const OsCallTable& LibcOsCalls();

// Installs table (nullptr: the C library). Not meant to race with calls in
// flight: tests install before they use the library and restore afterwards.
void SetOsCallTable(const OsCallTable* table);

#endif  // VESK_OS_CALLS_H
