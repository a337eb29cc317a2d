/*
 * Lists the entries of /dev that start with vpu, asks each node for its product and load, and
 * picks one path for a new codec. The constructor's scan fills the node list that later choices
 * search. An automatic choice asks the nodes again for board and load, while a named node is
 * checked only against what the scan recorded. Each request opens the device and closes it again,
 * so no descriptor is held between calls.
 */
#include "vpu_node_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "os_calls.h"
#include "uapi/vpu_kernel_interface.h"
#include "vpu_node_env.h"

namespace {

constexpr char kDevDir[] = "/dev";
constexpr char kNodePrefix[] = "vpu";

// Opens the node for one request and closes it again.
int NodeRequest(const std::string& path, unsigned long request, void* arg) {
  int fd = OsCalls().Open(path.c_str(), O_RDWR, 0);
  int ret = OsCalls().Ioctl(fd, request, arg);
  // Saved before the close, which may change errno; callers print it after a failed request.
  int err = errno;
  if (fd >= 0) {
    OsCalls().Close(fd);
  }
  errno = err;
  return ret;
}

}  // namespace

VpuNodeManager::VpuNodeManager() { ScanVpuDevice(); }

int VpuNodeManager::ScanVpuDevice() {
  DIR* dir = OsCalls().OpenDir(kDevDir);
  if (dir == nullptr) {
    return 0;
  }
  const size_t prefixLen = strlen(kNodePrefix);
  while (struct dirent* entry = OsCalls().ReadDir(dir)) {
    // Something must follow the prefix: vpu0 passes, plain vpu does not.
    if (strncmp(entry->d_name, kNodePrefix, prefixLen) != 0 || entry->d_name[prefixLen] == '\0') {
      continue;
    }
    VpuNodeInfo info;
    info.path = std::string(kDevDir) + "/" + entry->d_name;
    info.node_index = static_cast<int>(strtol(entry->d_name + prefixLen, nullptr, 10));
    nodes.push_back(info);
    node_count++;
  }
  OsCalls().CloseDir(dir);

  for (VpuNodeInfo& node : nodes) {
    vpu_workload_info_t workload = {};
    // In the constructor's scan, the first failure ends the loop. That node and those after it
    // stay listed with both support flags false, so they are not chosen.
    int ret = NodeRequest(node.path, VDI_IOCTL_GET_WORKLOAD, &workload);
    if (ret != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "VDI_IOCTL_GET_WORKLOAD error:%s\n", strerror(errno));
      return ret;
    }
    node.inst = static_cast<int>(workload.inst_count);
    node.workload = static_cast<int>(workload.workload);
    node.product_code = workload.product_id;
    switch (node.product_code) {
      case VPU_PRODUCT_WAVE511:
      case VPU_PRODUCT_WAVE517:
      case VPU_PRODUCT_BODA955:
        node.support_decode = true;
        break;
      case VPU_PRODUCT_WAVE627:
      case VPU_PRODUCT_WAVE677:
        node.support_encode = true;
        break;
      // An unknown product does not stop the scan: the node is counted, but without a support flag
      // neither way of choosing takes it.
      default:
        LOGIC_LOG(VPU_LOG_ERROR, "unsupport product_code 0x%x\n", node.product_code);
        break;
    }
  }
  return 0;
}

std::string VpuNodeManager::ChooseNamedNode(bool decoder, int index) {
  auto node = std::find_if(nodes.begin(), nodes.end(),
                           [index](const VpuNodeInfo& n) { return n.node_index == index; });
  if (node == nodes.end()) {
    LOGIC_LOG(VPU_LOG_ERROR, "vpu%d not found\n", index);
    return "";
  }
  if (decoder && !node->support_decode) {
    LOGIC_LOG(VPU_LOG_ERROR, "vpu%d not support decode\n", index);
    return "";
  }
  if (!decoder && !node->support_encode) {
    LOGIC_LOG(VPU_LOG_ERROR, "vpu%d not support encode\n", index);
    return "";
  }
  return VpuNodePath(index);
}

std::string VpuNodeManager::ChooseVpuNode(bool decoder, unsigned card_bus_number) {
  int named = 0;
  // A named node skips the board, load and BODA955 tests below. A rejected value gives no node
  // instead of falling back to the automatic choice.
  switch (ReadVpuNodeSetting(named)) {
    case VpuNodeSetting::kNode:
      return ChooseNamedNode(decoder, named);
    case VpuNodeSetting::kRejected:
      return "";
    case VpuNodeSetting::kUnset:
      break;
  }

  std::vector<VpuNodeInfo> candidates;
  // Taken by reference, so the fresh load figures are also kept in the member list; candidates
  // holds copies.
  for (VpuNodeInfo& node : nodes) {
    if (!(decoder ? node.support_decode : node.support_encode)) {
      continue;
    }
    // The BODA955 core is only used when a node is named.
    if (node.product_code == VPU_PRODUCT_BODA955) {
      continue;
    }
    int bus = 0;
    // A failed request here or below gives up the whole choice, even if earlier nodes already
    // qualified.
    if (NodeRequest(node.path, VDI_IOCTL_GET_BUSINFO, &bus) != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "VDI_IOCTL_GET_BUSINFO error:%s\n", strerror(errno));
      return "";
    }
    if (static_cast<unsigned>(bus) != card_bus_number) {
      LOGIC_LOG(VPU_LOG_DEBUG, "vpu%d busnumber:%u != cardbusnumber:%u\n", node.node_index,
                static_cast<unsigned>(bus), card_bus_number);
      continue;
    }
    vpu_workload_info_t workload = {};
    if (NodeRequest(node.path, VDI_IOCTL_GET_WORKLOAD, &workload) != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "VDI_IOCTL_GET_WORKLOAD error:%s\n", strerror(errno));
      return "";
    }
    node.inst = static_cast<int>(workload.inst_count);
    node.workload = static_cast<int>(workload.workload);
    candidates.push_back(node);
    LOGIC_LOG(VPU_LOG_DEBUG, "vpu%d inst %d workload %d\n", node.node_index, node.inst,
              node.workload);
  }
  if (candidates.empty()) {
    return "";
  }
  // Least loaded first; ties go to fewer instances, then the lower number.
  auto best = std::min_element(candidates.begin(), candidates.end(),
                               [](const VpuNodeInfo& a, const VpuNodeInfo& b) {
                                 // For example, with vpu0 at workload 10 and 3 instances, and vpu1
                                 // and vpu2 both at workload 10 and 1 instance, vpu1 wins: the
                                 // instance count drops vpu0 and the index settles the rest.
                                 if (a.workload != b.workload) {
                                   return a.workload < b.workload;
                                 }
                                 if (a.inst != b.inst) {
                                   return a.inst < b.inst;
                                 }
                                 return a.node_index < b.node_index;
                               });
  return best->path;
}
