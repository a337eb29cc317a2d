/*
 * Holds an exclusive flock on a file, through a descriptor the object opens when built and keeps
 * until it is destroyed.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "log.h"
#include "vesk_file_lock.h"

FileLock::FileLock(std::string path) : m_fd(-1), m_path(std::move(path)) {
  // Read access is all flock needs; nobody executes the file.
  m_fd = open(m_path.c_str(), O_RDONLY | O_CREAT, 0644);
  if (m_fd < 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "open %s failed\n", m_path.c_str());
  }
}

FileLock::~FileLock() {
  if (m_fd >= 0) {
    // Closing the last descriptor of this open file also releases a lock still held through it.
    close(m_fd);
  }
}

void FileLock::Lock() {
  int ret;
  // A signal can interrupt the blocking wait; EINTR therefore waits again instead of returning
  // without the lock.
  do {
    ret = flock(m_fd, LOCK_EX);
  } while (ret != 0 && errno == EINTR);
  if (ret == 0) {
    LOGIC_LOG(VPU_LOG_DEBUG, "the file %s was locked\n", m_path.c_str());
  } else {
    LOGIC_LOG(VPU_LOG_ERROR, "the file %s locked fail\n", m_path.c_str());
  }
}

void FileLock::Unlock() {
  if (flock(m_fd, LOCK_UN) == 0) {
    LOGIC_LOG(VPU_LOG_DEBUG, "the file %s was unlocked\n", m_path.c_str());
  } else {
    LOGIC_LOG(VPU_LOG_ERROR, "the file %s unlocked failed\n", m_path.c_str());
  }
}
