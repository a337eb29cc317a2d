// The values read from the environment: VPU_NODE through the codec's node
// setting, and app hints through the hint reader, in both hint types. The
// input is the value; its first byte picks which reader gets it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "srv_um_kt4n.h"
#include "vpu_node_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 256) return 0;
  std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  value = value.c_str();  // an environment value ends at its first NUL
  if (data[0] & 1) {
    setenv("VPU_NODE", value.c_str(), 1);
    int node = -1;
    if (ReadVpuNodeSetting(node) == VpuNodeSetting::kNode) VpuNodePath(node);
    unsetenv("VPU_NODE");
    return 0;
  }
  setenv("KT4NFuzzHint", value.c_str(), 1);
  void* state = nullptr;
  QTSSRVCreateAppHintState(0, nullptr, &state);
  uint32_t word_default = 7, word = 0;
  QTSSRVGetAppHint(state, "KT4NFuzzHint", QTSSRV_APPHINT_TYPE_UINT32, &word_default, &word);
  uint8_t flag_default = 0, flag = 0;
  QTSSRVGetAppHint(state, "KT4NFuzzHint", QTSSRV_APPHINT_TYPE_BOOL, &flag_default, &flag);
  QTSSRVFreeAppHintState(0, state);
  unsetenv("KT4NFuzzHint");
  return 0;
}
