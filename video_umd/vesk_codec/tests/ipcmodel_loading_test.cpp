// When the codec library loads the simulator library: each case runs in a
// fresh process started in a prepared working directory with a prepared
// library search path. The process first loads libvesk_codec.so itself,
// which must load nothing, then builds two simulator devices, of which the
// first decides for the process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "fresh_process.h"
#include "ipcmodel_test_support.h"
#include "log_capture.h"
#include "os_calls.h"
#include "vesk_chip_device.h"
#include "vesk_encoder.h"

namespace {

enum class Library { kStandIn, kBroken, kNone };

struct LoadCase {
  const char* name;
  bool trigger;  // the trigger file in the working directory
  Library library;
  bool elevated;  // the process runs with elevated privileges
  bool loads;
  const char* message;  // a line the first device logs
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

bool StandInLoaded() {
  void* handle = dlopen(VPU_IPCMODEL_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

bool ElevatedPrivileges() { return true; }

// The fresh process's checks; the exit code names the first that failed.
int LoadInFreshProcess(const LoadCase& c) {
  if (StandInLoaded()) return 10;
  if (dlopen(VESK_CODEC_SO, RTLD_NOW | RTLD_LOCAL) == nullptr) return 11;
  if (StandInLoaded()) return 12;
  static OsCallTable table = LibcOsCalls();
  if (c.elevated) table.SecureExecution = ElevatedPrivileges;
  SetOsCallTable(&table);
  LogCapture::Get().Clear();
  ChipDevice first(uint64_t{0});
  if (StandInLoaded() != c.loads) return 13;
  if (c.message != nullptr && !LogCapture::Get().Saw(c.message)) return 14;
  ChipDevice second(uint64_t{0});
  if (LogCapture::Get().Count("simulator library loaded from") != (c.loads ? 1 : 0)) return 15;
  // Without the library the device exists, but its buffers cannot.
  _VPUResource* resource = nullptr;
  _CREATE_VPU_RESOURCE_ARGS args{};
  args.size = 256;
  args.resource = &resource;
  args.flags = VPU_RESOURCE_FLAG_VPU;
  args.domain = 1;
  int created = second.CreateVPUResource(args);
  if ((created == 0) != c.loads) return 16;
  if (!c.loads && !LogCapture::Get().Saw("invalid gIPCmodelLibCtx!")) return 17;
  if (created == 0 && second.DestroyVPUResource({resource}) != 0) return 18;
  // Nor can its encoders do anything.
  void* object = nullptr;
  if (second.CreateCodecDevice({0, CodecType{CODEC_STD_SIM_ENCODE_A}, &object, nullptr, 0}) != 0) return 19;
  if (!c.loads) {
    if (static_cast<IEncoder*>(object)->CreateEncoder(CODEC_PIX_FMT_NV12) != 1) return 20;
    if (!LogCapture::Get().Saw("no ipcmodel_libh!")) return 21;
  }
  return 0;
}

class IpcModelLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(IpcModelLoading, FirstSimulatorDeviceDecides) {
  const LoadCase& c = GetParam();
  std::string dir = MakeIpcModelDirectory(c.trigger);
  ASSERT_FALSE(dir.empty());
  std::string library_dir = IPCMODEL_STAND_IN_DIR;
  if (c.library != Library::kStandIn) {
    library_dir = MakeIpcModelDirectory(false);
    if (c.library == Library::kBroken) {
      ASSERT_TRUE(WriteTestFile(library_dir + "/" VPU_IPCMODEL_LIBRARY_NAME, "not a shared object\n"));
    }
  }
  // The loader reads the search path as a process starts: the fresh process
  // gets it from here, and starts in the directory.
  const char* old_path = std::getenv("LD_LIBRARY_PATH");
  std::string saved_path = old_path != nullptr ? old_path : "";
  char* saved_dir = getcwd(nullptr, 0);
  std::string search = old_path != nullptr && *old_path ? library_dir + ":" + saved_path : library_dir;
  ASSERT_EQ(setenv("LD_LIBRARY_PATH", search.c_str(), 1), 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_IN_FRESH_PROCESS(LoadInFreshProcess(c), 0);
  EXPECT_EQ(chdir(saved_dir), 0);
  free(saved_dir);
  if (old_path != nullptr) {
    setenv("LD_LIBRARY_PATH", saved_path.c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
}

const std::string kLoadedFrom = std::string("simulator library loaded from ") + IPCMODEL_STAND_IN_DIR;

INSTANTIATE_TEST_SUITE_P(
    Cases, IpcModelLoading,
    ::testing::Values(LoadCase{"NoTriggerFile", false, Library::kStandIn, false, false, nullptr},
                      LoadCase{"TriggerFileAndStandIn", true, Library::kStandIn, false, true, kLoadedFrom.c_str()},
                      LoadCase{"TriggerFileWithoutLoadableLibrary", true, Library::kBroken, false, false,
                               "dlopen libveskvpu_ipcmodel.so failed!"},
                      LoadCase{"TriggerFileWithoutAnyLibrary", true, Library::kNone, false, false,
                               "dlopen libveskvpu_ipcmodel.so failed!"},
                      LoadCase{"ElevatedPrivileges", true, Library::kStandIn, true, false,
                               "libveskvpu_ipcmodel.so not loaded: the process runs with elevated privileges"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

}  // namespace
