// Loading the simulator library. It is looked for only when a simulator
// device is built, never merely because a process that links the codec
// library starts in a directory that holds the trigger file; and never in a
// process with elevated privileges, whose working directory and library
// search path are not to be trusted.
#include "ipcmodel_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <mutex>

#include "log.h"
#include "os_calls.h"

namespace {

IpcModelLibrary g_library = {};
const IpcModelLibrary* g_loaded = nullptr;

void* Symbol(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "dlsym %s failed! %s\n", name, dlerror());
  }
  return symbol;
}

void Load() {
  if (access(VPU_IPCMODEL_TRIGGER_FILE, F_OK) != 0) {
    return;
  }
  if (OsCalls().SecureExecution()) {
    LOGIC_LOG(VPU_LOG_ERROR, "%s not loaded: the process runs with elevated privileges\n", VPU_IPCMODEL_LIBRARY_NAME);
    return;
  }
  void* handle = dlopen(VPU_IPCMODEL_LIBRARY_NAME, RTLD_NOW);
  if (handle == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "dlopen %s failed! %s\n", VPU_IPCMODEL_LIBRARY_NAME, dlerror());
    return;
  }
  // A library without one of the entry points would be called through null.
  IpcModelLibrary library = {handle,
                             reinterpret_cast<vpu_ipcmodel_ddr_init_fn>(Symbol(handle, VPU_IPCMODEL_DDR_INIT_SYMBOL)),
                             reinterpret_cast<vpu_ipcmodel_ddr_fini_fn>(Symbol(handle, VPU_IPCMODEL_DDR_FINI_SYMBOL)),
                             reinterpret_cast<vpu_ipcmodel_ddr_ops_fn>(Symbol(handle, VPU_IPCMODEL_DDR_OPS_SYMBOL))};
  if (library.ddr_init == nullptr || library.ddr_fini == nullptr || library.ddr_ops == nullptr) {
    dlclose(handle);
    return;
  }
  const char* path = VPU_IPCMODEL_LIBRARY_NAME;
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr && *map->l_name) {
    path = map->l_name;
  }
  LOGIC_LOG(VPU_LOG_WARNING, "simulator library loaded from %s\n", path);
  g_library = library;
  g_loaded = &g_library;
}

// Closes the library when the codec library is unloaded.
__attribute__((destructor)) void UnloadIpcModelLibrary() {
  if (g_loaded != nullptr) {
    g_loaded = nullptr;
    dlclose(g_library.handle);
    g_library = {};
  }
}

}  // namespace

const IpcModelLibrary* LoadIpcModelLibrary() {
  static std::once_flag once;
  std::call_once(once, Load);
  return g_loaded;
}
