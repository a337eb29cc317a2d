// The simulator library (uapi/vpu_ipcmodel_interface.h), loaded once per
// process when the first simulator device asks for it.
#ifndef VESK_IPCMODEL_LIBRARY_H
#define VESK_IPCMODEL_LIBRARY_H

#include "uapi/vpu_ipcmodel_interface.h"

struct IpcModelLibrary {
  void* handle;
  vpu_ipcmodel_ddr_init_fn ddr_init;
  vpu_ipcmodel_ddr_fini_fn ddr_fini;
  vpu_ipcmodel_ddr_ops_fn ddr_ops;
};

// The loaded library, or null. The first call decides for the whole process:
// it loads the library only when the trigger file is reachable from the
// working directory, the process does not run with elevated privileges and
// the library has all three memory entry points; it logs what it loaded or
// why it did not.
const IpcModelLibrary* LoadIpcModelLibrary();

#endif  // VESK_IPCMODEL_LIBRARY_H
