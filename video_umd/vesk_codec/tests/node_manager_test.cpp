/*
 * Runs VpuNodeManager against simulated /dev/vpuN nodes and checks how it scans them and which one
 * it chooses. The fixture owns the simulator, and a test adds its nodes before it constructs the
 * manager, because the constructor does the scan. ChooseVpuNode then works on the nodes found,
 * with VPU_NODE as an override. The simulator records calls, requests and syslog lines, and tests
 * clear these records just before the step they check. The same records show whether the manager
 * closed what it opened.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "os_calls.h"
#include "sim_vpu.h"
#include "vpu_node_manager.h"

using vesk_sim::NodeConfig;
using vesk_sim::SimCall;
using vesk_sim::SimVpu;

namespace {

// Initialised before main runs, so the debug level is set before a test body can create a logger.
const bool kDebugLines = LogEverything();

constexpr uint32_t kWave517 = VPU_PRODUCT_WAVE517;
constexpr uint32_t kWave511 = VPU_PRODUCT_WAVE511;
constexpr uint32_t kWave627 = VPU_PRODUCT_WAVE627;
constexpr uint32_t kWave677 = VPU_PRODUCT_WAVE677;
constexpr uint32_t kBoda955 = VPU_PRODUCT_BODA955;

// Describes one simulated node by the properties that the choice looks at: kind, bus, workload and
// open instances.
struct NodeSetup {
  int number;
  uint32_t product;
  int32_t bus;
  uint32_t workload;
  int instances;  // opened on the node before the choice
};

// Fields not set here keep the defaults of NodeConfig.
NodeConfig ConfigOf(const NodeSetup& setup) {
  NodeConfig config;
  config.product_id = setup.product;
  config.bus_number = setup.bus;
  config.workload = setup.workload;
  return config;
}

std::string PathOf(int number) { return "/dev/vpu" + std::to_string(number); }

class NodeManagerTest : public ::testing::Test {
 protected:
  // A VPU_NODE inherited from the caller's shell would override the choice and change the results.
  void SetUp() override { unsetenv("VPU_NODE"); }
  void TearDown() override {
    CloseInstances();
    unsetenv("VPU_NODE");
  }

  // The descriptors belong to the current simulator, so this must run before that simulator is
  // replaced. Emptying the list keeps TearDown from closing them a second time.
  void CloseInstances() {
    for (int fd : m_instance_fds) sim().Close(fd);
    m_instance_fds.clear();
  }

  // A system without nodes, in place of the current one.
  void Fresh() {
    CloseInstances();
    // Destroys the old simulator before the new one is built. A plain assignment would construct
    // the new one first and have both alive for a moment.
    m_sim.reset();
    m_sim = std::make_unique<SimVpu>();
  }

  SimVpu& sim() { return *m_sim; }

  void AddNodes(const std::vector<NodeSetup>& setups) {
    for (const NodeSetup& setup : setups) sim().AddNode(PathOf(setup.number), ConfigOf(setup));
    // Instances are held open on descriptors of their own, as codec
    // objects of other processes would.
    for (const NodeSetup& setup : setups) {
      for (int i = 0; i < setup.instances; i++) {
        int fd = sim().Open(PathOf(setup.number).c_str(), O_RDWR, 0);
        vpu_inst_id_info_t info{};
        // This request is what makes the descriptor count as an instance on its node; the
        // descriptor then stays open until CloseInstances.
        sim().Ioctl(fd, VDI_IOCTL_OPEN_INSTANCE_ID, &info);
        m_instance_fds.push_back(fd);
      }
    }
  }

  // Every node descriptor the manager opened is closed again.
  void ExpectNoDescriptorLeft() {
    // Compares totals since the last ClearRecords, not single descriptors. A failed open has a
    // negative result and nothing to close, so it is not counted. Tests with held instances must
    // clear the records after AddNodes, or those open descriptors would upset the balance.
    int opened = 0;
    int closed = 0;
    for (const auto& call : sim().Calls()) {
      opened += call.call == SimCall::kOpen && call.result >= 0;
      closed += call.call == SimCall::kClose;
    }
    EXPECT_EQ(opened, closed);
  }

 private:
  std::unique_ptr<SimVpu> m_sim = std::make_unique<SimVpu>();
  std::vector<int> m_instance_fds;
};

TEST_F(NodeManagerTest, ScanFindsNodesAndClassifiesCores) {
  AddNodes({{0, kWave517, 0, 0, 0},
            {1, kWave627, 0, 0, 0},
            {12, kBoda955, 0, 0, 0},
            {3, kWave677, 0, 0, 0},
            {4, kWave511, 0, 0, 0},
            {5, 0x1234, 0, 0, 0}});
  // Neither name is "vpu" followed by a number, so the count must stay at six.
  sim().AddDevEntry("vpu");
  sim().AddDevEntry("video0");
  sim().ClearRecords();

  VpuNodeManager manager;
  ASSERT_EQ(manager.NodeCount(), 6);
  struct Expected {
    int index;
    bool decode, encode;
  };
  const Expected expected[] = {{0, true, false}, {1, false, true}, {12, true, false},
                               {3, false, true}, {4, true, false}, {5, false, false}};
  for (size_t i = 0; i < 6; i++) {
    // Nodes keep the order in which they were added, and the index comes from the name: the third
    // entry is node 12, not node 2.
    const VpuNodeInfo& node = manager.Nodes()[i];
    EXPECT_EQ(node.node_index, expected[i].index);
    EXPECT_EQ(node.path, PathOf(expected[i].index));
    EXPECT_EQ(node.support_decode, expected[i].decode) << node.path;
    EXPECT_EQ(node.support_encode, expected[i].encode) << node.path;
  }
  EXPECT_EQ(manager.Nodes()[1].product_code, kWave627);
  // An unknown product still counts as a node, but it supports neither direction.
  EXPECT_TRUE(sim().SyslogContains("unsupport product_code 0x1234"));
  ExpectNoDescriptorLeft();
}

TEST_F(NodeManagerTest, FailedWorkloadQueryStopsTheScan) {
  AddNodes({{0, kWave517, 0, 0, 0}, {1, kWave517, 0, 0, 0}, {2, kWave517, 0, 0, 0}});
  // The first workload query fails and ends the scan. All three nodes are still counted, but none
  // becomes available as a decoder.
  sim().InjectError(SimCall::kIoctl, EIO, 1, VDI_IOCTL_GET_WORKLOAD);
  sim().ClearRecords();

  VpuNodeManager manager;
  EXPECT_EQ(manager.NodeCount(), 3);
  EXPECT_FALSE(manager.Nodes()[0].support_decode);
  EXPECT_FALSE(manager.Nodes()[1].support_decode);
  EXPECT_TRUE(sim().SyslogContains("VDI_IOCTL_GET_WORKLOAD error:"));
  // Kind and bus would match here, so the empty result comes from the unfinished scan alone.
  EXPECT_EQ(manager.ChooseVpuNode(true, 0), "");
  ExpectNoDescriptorLeft();

  // A scan that fails on the second node leaves it and the third unused.
  sim().InjectError(SimCall::kIoctl, EIO, 1, VDI_IOCTL_GET_WORKLOAD);
  // The constructor cannot return a code, so the failure value is checked by scanning again
  // directly.
  EXPECT_EQ(manager.ScanVpuDevice(), -1);
}

// One choice and its outcome; an empty expected path means that no node is chosen.
struct ChoiceCase {
  const char* name;
  std::vector<NodeSetup> nodes;
  bool decoder;
  unsigned bus;
  const char* env;  // "VPU_NODE", or null
  const char* expected;
  const char* message;  // a line the choice logs, or null
};

TEST_F(NodeManagerTest, ChoosesByKindBusAndLoad) {
  // Kind and bus filter first: a decoder with workload 50 wins over an idle encoder. Among the
  // rest the lower workload wins, 10 against 30, then the fewer instances, 1 against 2, then the
  // lower number, so vpu2 beats vpu4 although vpu4 was added first. A node named by VPU_NODE skips
  // the bus and load rules, but it must still exist and support the wanted direction.
  const ChoiceCase cases[] = {
      {"least workload",
       {{0, kWave517, 3, 30, 0}, {1, kWave517, 3, 10, 0}},
       true,
       3,
       nullptr,
       "/dev/vpu1",
       nullptr},
      {"fewer instances",
       {{0, kWave517, 3, 10, 2}, {1, kWave517, 3, 10, 1}},
       true,
       3,
       nullptr,
       "/dev/vpu1",
       nullptr},
      {"lower number",
       {{4, kWave517, 3, 10, 1}, {2, kWave517, 3, 10, 1}},
       true,
       3,
       nullptr,
       "/dev/vpu2",
       nullptr},
      {"right kind",
       {{0, kWave627, 3, 0, 0}, {1, kWave517, 3, 50, 0}},
       true,
       3,
       nullptr,
       "/dev/vpu1",
       nullptr},
      {"right bus",
       {{0, kWave677, 2, 0, 0}, {1, kWave677, 3, 90, 0}},
       false,
       3,
       nullptr,
       "/dev/vpu1",
       "vpu0 busnumber:2 != cardbusnumber:3"},
      {"encoder on another bus",
       {{0, kWave677, 2, 0, 0}, {1, kWave517, 3, 0, 0}},
       false,
       3,
       nullptr,
       "",
       "vpu0 busnumber:2 != cardbusnumber:3"},
      {"BODA955 is never chosen", {{0, kBoda955, 3, 0, 0}}, true, 3, nullptr, "", nullptr},
      {"BODA955 when named", {{0, kBoda955, 3, 0, 0}}, true, 3, "0", "/dev/vpu0", nullptr},
      {"named node on any bus",
       {{5, kWave627, 9, 99, 0}, {1, kWave627, 3, 0, 0}},
       false,
       3,
       "5",
       "/dev/vpu5",
       nullptr},
      {"named node missing", {{0, kWave517, 3, 0, 0}}, true, 3, "7", "", "vpu7 not found"},
      {"named node cannot encode",
       {{0, kWave517, 3, 0, 0}},
       false,
       3,
       "0",
       "",
       "vpu0 not support encode"},
      {"named node cannot decode",
       {{0, kWave627, 3, 0, 0}},
       true,
       3,
       "0",
       "",
       "vpu0 not support decode"},
      {"named node not a number",
       {{0, kWave517, 3, 0, 0}},
       true,
       3,
       "0/../../x",
       "",
       "VPU_NODE must be a decimal node number"},
      {"no nodes", {}, true, 3, nullptr, "", nullptr},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    AddNodes(c.nodes);
    VpuNodeManager manager;
    // Set after the manager exists, which shows that the variable is read when choosing and not
    // when scanning.
    if (c.env != nullptr) setenv("VPU_NODE", c.env, 1);
    sim().ClearRecords();
    // The log capture is shared by the whole process. Two cases expect the same bus message, so a
    // line left over from the first would satisfy the second.
    LogCapture::Get().Clear();

    EXPECT_EQ(manager.ChooseVpuNode(c.decoder, c.bus), c.expected);
    if (c.message != nullptr) {
      // A message may arrive through the simulated syslog or through glog, and either one is
      // accepted.
      EXPECT_TRUE(sim().SyslogContains(c.message) || LogCapture::Get().Saw(c.message)) << c.message;
    }
    if (c.env != nullptr) {
      // A named node is taken as it is: no request reaches any node.
      EXPECT_TRUE(sim().Ioctls().empty());
    }
    ExpectNoDescriptorLeft();
    unsetenv("VPU_NODE");
  }
}

TEST_F(NodeManagerTest, ChoiceRefreshesLoadAndStopsAtASilentNode) {
  AddNodes({{0, kWave517, 3, 40, 0}, {1, kWave517, 3, 20, 0}, {2, kWave517, 3, 10, 0}});
  VpuNodeManager manager;
  // Node 0 had the highest workload during the scan, 40. It wins with 5 only if the choice reads
  // the load again.
  sim().Config("/dev/vpu0").workload = 5;
  EXPECT_EQ(manager.ChooseVpuNode(true, 3), "/dev/vpu0");
  EXPECT_EQ(manager.Nodes()[0].workload, 5);

  // One node that does not answer its bus query ends the whole choice.
  sim().ClearRecords();
  sim().InjectError(SimCall::kIoctl, EIO, 1, VDI_IOCTL_GET_BUSINFO);
  EXPECT_EQ(manager.ChooseVpuNode(true, 3), "");
  EXPECT_TRUE(sim().SyslogContains("VDI_IOCTL_GET_BUSINFO error:"));
  // A single bus query shows that the nodes after the silent one were not asked.
  EXPECT_EQ(sim().IoctlsOf(VDI_IOCTL_GET_BUSINFO).size(), 1u);

  sim().ClearRecords();
  // The workload query behaves the same way: one failure gives an empty path, although other nodes
  // could serve.
  sim().InjectError(SimCall::kIoctl, EIO, 1, VDI_IOCTL_GET_WORKLOAD);
  EXPECT_EQ(manager.ChooseVpuNode(true, 3), "");
  EXPECT_TRUE(sim().SyslogContains("VDI_IOCTL_GET_WORKLOAD error:"));
  ExpectNoDescriptorLeft();
}

}  // namespace
