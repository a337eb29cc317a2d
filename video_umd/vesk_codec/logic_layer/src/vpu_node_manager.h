#ifndef VESK_VPU_NODE_MANAGER_H
#define VESK_VPU_NODE_MANAGER_H

#include <cstdint>
#include <string>
#include <vector>

struct VpuNodeInfo {
  int inst = 0;      // open instances, as last reported by the node
  int workload = 0;  // the node's workload figure, as last reported
  int node_index = 0;
  uint32_t product_code = 0;
  std::string path;
  bool support_decode = false;
  bool support_encode = false;
};

// The VPU nodes of the system, found once, and the choice of a node for each
// new codec object: the least loaded node of the right kind on the caller's
// board, unless "VPU_NODE" names one.
class VpuNodeManager {
 public:
  VpuNodeManager();

  // 0 when every node answered, otherwise the failing request's result.
  int ScanVpuDevice();

  // The path of the chosen node, or an empty string when there is none.
  std::string ChooseVpuNode(bool decoder, unsigned card_bus_number);

  int NodeCount() const { return node_count; }
  const std::vector<VpuNodeInfo>& Nodes() const { return nodes; }

 private:
  std::string ChooseNamedNode(bool decoder, int index);

  int node_count = 0;
  std::vector<VpuNodeInfo> nodes;
};

#endif
