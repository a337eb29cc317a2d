/*
 * Sends the library's system calls through a table of function pointers that can be swapped at run
 * time. OsCalls() loads the table pointer afresh, so a newly installed table serves the next
 * OsCalls(), while a reference taken earlier still names the old one. The wrappers pass results
 * through and leave errno as the C library set it.
 */
#include "os_calls.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>

namespace {

int LibcOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int LibcClose(int fd) { return ::close(fd); }
int LibcIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
void* LibcMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return ::mmap(addr, length, prot, flags, fd, offset);
}
int LibcMunmap(void* addr, size_t length) { return ::munmap(addr, length); }
int LibcPoll(struct pollfd* fds, nfds_t nfds, int timeout_ms) { return ::poll(fds, nfds, timeout_ms); }
void LibcSyslog(int priority, const char* message) { ::syslog(priority, "%s", message); }
DIR* LibcOpenDir(const char* path) { return ::opendir(path); }
struct dirent* LibcReadDir(DIR* dir) { return ::readdir(dir); }
int LibcCloseDir(DIR* dir) { return ::closedir(dir); }
off_t LibcLseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
bool LibcSecureExecution() { return ::getauxval(AT_SECURE) != 0; }

// Filled by position, so the entries must follow the member order of OsCallTable; a member left
// off the end would be null.
const OsCallTable kLibcTable = {LibcOpen,   LibcClose,   LibcIoctl,   LibcMmap,     LibcMunmap, LibcPoll,
                                LibcSyslog, LibcOpenDir, LibcReadDir, LibcCloseDir, LibcLseek,  LibcSecureExecution};

// Constant-initialised, so OsCalls() already works in static constructors of other files.
std::atomic<const OsCallTable*> g_table{&kLibcTable};

}  // namespace

const OsCallTable& OsCalls() { return *g_table.load(); }

const OsCallTable& LibcOsCalls() { return kLibcTable; }

void SetOsCallTable(const OsCallTable* table) { g_table.store(table != nullptr ? table : &kLibcTable); }
