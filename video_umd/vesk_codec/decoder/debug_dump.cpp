/*
 * Lets debug data be dumped to disk: an environment variable names the folder, a printf-style
 * helper builds paths, and a writer stores one buffer per new file.
 */
#include "debug_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "os_calls.h"

namespace {
constexpr char kDumpFolderVariable[] = "VESK_CV_DEBUG_DUMP_FOLDER";
constexpr size_t kMaxDumpPath = 256;
}  // namespace

bool DebugDumpFolder(std::string& folder) {
  // Also null in secure-execution mode, such as set-user-ID programs, even when the variable is
  // set.
  const char* value = secure_getenv(kDumpFolderVariable);
  if (value == nullptr) return false;
  folder = value;
  return true;
}

bool DebugDumpWrite(const std::string& path, const void* data, size_t size) {
  // O_EXCL makes an existing path fail, so every dump needs a fresh name.
  int fd = OsCalls().Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // A write may be partial, so the loop resumes at done.
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  OsCalls().Close(fd);
  return done == size;
}

std::string DebugDumpPath(const char* format, ...) {
  char path[kMaxDumpPath];
  va_list args;
  va_start(args, format);
  // Output is cut to 255 characters plus the terminator.
  std::vsnprintf(path, sizeof(path), format, args);
  va_end(args);
  return path;
}
