// "VPU_NODE" forces the VPU node the library uses. The value comes from
// outside the program and becomes a device path, so only a plain decimal
// node number is taken from it.
#ifndef VESK_VPU_NODE_ENV_H
#define VESK_VPU_NODE_ENV_H

#include <string>

enum class VpuNodeSetting {
  kUnset,     // no node forced
  kNode,      // node number given
  kRejected,  // set, but not a plain decimal number: use no node at all
};

// Reads "VPU_NODE" (not honoured in set-user-id or set-group-id programs).
// Fills node for kNode; logs an error for kRejected.
VpuNodeSetting ReadVpuNodeSetting(int& node);

// "/dev/vpu" followed by node in decimal.
std::string VpuNodePath(int node);

#endif  // VESK_VPU_NODE_ENV_H
