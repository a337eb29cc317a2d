#ifndef VESK_FILE_LOCK_H
#define VESK_FILE_LOCK_H

#include <string>

#include "vesk_export.h"

// An advisory, cross-process lock on a file: a second process calling Lock on
// the same path waits until the first unlocks or closes it. The file is
// created when missing.
class VESK_EXPORT FileLock {
 public:
  explicit FileLock(std::string path);
  ~FileLock();

  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  void Lock();
  void Unlock();

 private:
  int m_fd;
  std::string m_path;
};

#endif
