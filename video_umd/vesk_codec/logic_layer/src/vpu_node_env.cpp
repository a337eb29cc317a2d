/*
 * Reads VPU_NODE and builds device paths from node numbers. Parsing writes the caller's number
 * only after the whole text has passed, so a rejected value leaves it untouched.
 */
#include "vpu_node_env.h"

#include <climits>
#include <cstdlib>

#include "log.h"

namespace {

// Digits only: no sign, blank, base prefix or path characters.
bool ParseNodeNumber(const char* text, int& node) {
  if (*text == '\0') return false;
  long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Checked after each digit, so the next multiplication cannot overflow; 2147483648 is refused
    // at its tenth digit.
    if (value > INT_MAX) return false;
  }
  node = static_cast<int>(value);
  return true;
}

}  // namespace

VpuNodeSetting ReadVpuNodeSetting(int& node) {
  const char* value = secure_getenv("VPU_NODE");
  if (value == nullptr) return VpuNodeSetting::kUnset;
  if (!ParseNodeNumber(value, node)) {
    LOGIC_LOG(VPU_LOG_ERROR, "VPU_NODE must be a decimal node number; no node is used\n");
    return VpuNodeSetting::kRejected;
  }
  return VpuNodeSetting::kNode;
}

std::string VpuNodePath(int node) { return "/dev/vpu" + std::to_string(node); }
