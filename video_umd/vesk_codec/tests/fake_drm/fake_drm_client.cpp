#include "fake_drm_client.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

using DlopenFn = void* (*)(const char*, int);

std::mutex g_lock;
std::vector<std::string> g_offered;
std::vector<std::string> g_tried;
std::string g_path;

DlopenFn RealDlopen() {
  static DlopenFn real = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
  return real;
}

bool IsLibdrmName(const char* file) {
  return file != nullptr && std::strncmp(file, "libdrm.so", 9) == 0;
}

}  // namespace

// The test program's own dlopen: the library's requests for libdrm are
// answered from the offer; everything else goes to the C library.
extern "C" void* dlopen(const char* file, int mode) {
  if (!IsLibdrmName(file)) return RealDlopen()(file, mode);
  std::string path;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_tried.push_back(file);
    for (const std::string& name : g_offered)
      if (name == file) path = g_path;
  }
  if (path.empty()) {
    // Fails, leaving a message for dlerror as a missing library would.
    return RealDlopen()((std::string("/nonexistent/") + file).c_str(), mode);
  }
  return RealDlopen()(path.c_str(), mode);
}

void OfferLibdrm(const std::vector<std::string>& names, const char* path) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_offered = names;
  g_path = path;
  g_tried.clear();
}

std::vector<std::string> TriedLibdrmNames() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_tried;
}

const fake_drm_control_t& FakeDrm(const char* path) {
  void* handle = RealDlopen()(path, RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) throw std::runtime_error(dlerror());
  auto control =
      reinterpret_cast<const fake_drm_control_t* (*)()>(dlsym(handle, "fake_drm_control"));
  if (control == nullptr) throw std::runtime_error("fake libdrm without controls");
  return *control();
}
