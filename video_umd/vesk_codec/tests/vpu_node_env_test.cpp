/*
 * Sets VPU_NODE to one value after another and checks how ReadVpuNodeSetting classifies it, which
 * path the parsed number gives, and whether an error line is logged.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "sim_vpu.h"
#include "vpu_node_env.h"

namespace {

TEST(VpuNodeEnv, OnlyPlainDecimalNumbersNameANode) {
  vesk_sim::SimVpu sim;  // collects the error lines
  struct Case {
    const char* value;
    VpuNodeSetting setting;
    const char* path;
  };
  // An unset variable and an empty one differ: only the latter is rejected. Leading zeros stay
  // decimal, and 2147483647, the largest 32-bit int, is the last number accepted.
  const Case cases[] = {
      {nullptr, VpuNodeSetting::kUnset, nullptr},
      {"3", VpuNodeSetting::kNode, "/dev/vpu3"},
      {"0", VpuNodeSetting::kNode, "/dev/vpu0"},
      {"12", VpuNodeSetting::kNode, "/dev/vpu12"},
      {"007", VpuNodeSetting::kNode, "/dev/vpu7"},
      {"2147483647", VpuNodeSetting::kNode, "/dev/vpu2147483647"},
      {"", VpuNodeSetting::kRejected, nullptr},
      {"-1", VpuNodeSetting::kRejected, nullptr},
      {"+3", VpuNodeSetting::kRejected, nullptr},
      {" 3", VpuNodeSetting::kRejected, nullptr},
      {"3\n", VpuNodeSetting::kRejected, nullptr},
      {"3a", VpuNodeSetting::kRejected, nullptr},
      {"0x3", VpuNodeSetting::kRejected, nullptr},
      {"3/../../tmp/x", VpuNodeSetting::kRejected, nullptr},
      {"../../etc/shadow", VpuNodeSetting::kRejected, nullptr},
      {"2147483648", VpuNodeSetting::kRejected, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    // Drops the line logged by an earlier rejected value, which would otherwise fail a later
    // accepted case.
    sim.ClearRecords();
    if (c.value == nullptr)
      unsetenv("VPU_NODE");
    else
      setenv("VPU_NODE", c.value, 1);
    int node = -5;
    EXPECT_EQ(ReadVpuNodeSetting(node), c.setting);
    if (c.path != nullptr) {
      EXPECT_EQ(VpuNodePath(node), c.path);
    }
    // Checked both ways: unset and valid values must log nothing.
    EXPECT_EQ(sim.SyslogContains("VPU_NODE must be a decimal node number"),
              c.setting == VpuNodeSetting::kRejected);
  }
  // The environment is shared by the whole process, so the last value must not reach other tests.
  unsetenv("VPU_NODE");
}

}  // namespace
