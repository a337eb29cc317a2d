// Working directories for the simulator library's loading rules: the codec
// library loads it only when its trigger file is reachable from the working
// directory.
#ifndef VESK_TEST_IPCMODEL_TEST_SUPPORT_H
#define VESK_TEST_IPCMODEL_TEST_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "uapi/vpu_ipcmodel_interface.h"

// Paths the helpers made, removed newest first at exit.
inline void RemoveAtExit(const std::string& path) {
  static std::vector<std::string>* paths = new std::vector<std::string>;
  static bool registered = std::atexit([] {
                             for (auto it = paths->rbegin(); it != paths->rend(); ++it) std::remove(it->c_str());
                           }) == 0;
  (void)registered;
  paths->push_back(path);
}

// A file with text in it.
inline bool WriteTestFile(const std::string& path, const char* text) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fputs(text, file);
  RemoveAtExit(path);
  return std::fclose(file) == 0;
}

inline bool MakeTestDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) return false;
  RemoveAtExit(path);
  return true;
}

// A new directory; with trigger it holds the trigger file.
inline std::string MakeIpcModelDirectory(bool trigger) {
  char name[] = "/tmp/vesk_ipcmodel_XXXXXX";
  if (mkdtemp(name) == nullptr) return std::string();
  std::string dir = name;
  RemoveAtExit(dir);
  if (trigger && (!MakeTestDirectory(dir + "/drv") || !WriteTestFile(dir + "/" VPU_IPCMODEL_TRIGGER_FILE, ""))) {
    return std::string();
  }
  return dir;
}

#endif  // VESK_TEST_IPCMODEL_TEST_SUPPORT_H
