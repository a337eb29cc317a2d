/*
 * Sends one WAVE627 create-instance command along the whole path. A parameter image is turned into
 * a register stream, the device submits it by ioctl to a simulated node, and the register mirror
 * that comes back is analysed into the same image. The device must be initialised and an instance
 * opened before the command is built, since the index goes into the command info.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device_interaction.h"
#include "render_command.h"
#include "sim_register_node.h"
#include "sim_vpu.h"

namespace {

constexpr char kNode[] = "/dev/vpu0";

// The calling order of one synchronous command, through a node: image ->
// stream -> ioctl -> core -> mirror -> image.
TEST(CmdLayerNode, SynchronousCreateInstanceRoundTrip) {
  vesk_sim::SimVpu sim;
  vesk_sim::NodeConfig config;
  config.chip_type = 7;
  config.product_id = VPU_PRODUCT_WAVE627;
  sim.AddNode(kNode, config);
  vesk_sim::SimRegisterNode node(sim, SimWaveEncoderLayout());
  // The core takes the instance, reports success and the index it assigned.
  node.Core().on_command = [](SimRegisterCore& core, uint32_t) {
    core.Poke(0x208, 1);
    core.Poke(0x20C, 0);
    core.Poke(0x220, 5);
    // The stream waits for 0x70 to read 0, so the core has to clear it or the wait would time out.
    core.Poke(0x70, 0);
  };

  VpuDeviceInteraction device(kNode);
  ASSERT_TRUE(device.VpuDeviceInit());
  int index = -1;
  ASSERT_TRUE(device.OpenInstanceId(index));

  // Seventeen words: 0 to 13 are written to registers, 14 to 16 receive the results.
  std::vector<uint32_t> image(17, 0);
  image[0] = 0x1234;  // 0x300
  std::vector<uint32_t> stream(256, 0);
  std::vector<uint32_t> mirror(256, 0);
  const cmd_layer_info_msg info = {VPU_CMD_WAVE627_CREATE_INSTANCE, CODEC_HEVC_ENC, static_cast<uint32_t>(index),
                                   VPU_PRODUCT_WAVE627};
  cmd_layer_buffer_msg buf{};
  buf.param = image.data();
  buf.param_size = static_cast<uint32_t>(image.size());
  buf.cmd_buffer = stream.data();
  buf.cmd_buffer_size = static_cast<uint32_t>(stream.size());
  ASSERT_TRUE(generate_render_cmd(info, &buf));
  // Saved before buf is pointed at the mirror for the analysis.
  const uint32_t words = buf.cmd_current_location;

  // The mirror's length is given in bytes: 256 words are 1024 bytes.
  ASSERT_TRUE(device.ExecuteSyncCmd(stream.data(), words, reinterpret_cast<uint8_t*>(mirror.data()), 1024,
                                    VPU_CMD_WAVE627_CREATE_INSTANCE, CODEC_HEVC_ENC));
  auto records = sim.IoctlsOf(VDI_IOCTL_EXEC_SYNC_CMD);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].stream, std::vector<uint32_t>(stream.begin(), stream.begin() + words));
  ASSERT_EQ(node.Executions().size(), 1u);
  EXPECT_EQ(node.Executions()[0].timeouts, 0u);
  EXPECT_EQ(node.Core().commands(), std::vector<uint32_t>{0x8});
  EXPECT_EQ(node.Core().Peek(0x300), 0x1234u);
  // The upper half holds 1 for HEVC encoding; a create command leaves the lower, instance half at
  // zero.
  EXPECT_EQ(node.Core().Peek(0x210), 0x10000u);

  buf.cmd_buffer = mirror.data();
  buf.cmd_buffer_size = static_cast<uint32_t>(mirror.size());
  ASSERT_TRUE(analysis_render_cmd(info, &buf));
  EXPECT_EQ(image[14], 1u);  // 0x208: success
  EXPECT_EQ(image[15], 0u);  // 0x20C: reason
  EXPECT_EQ(image[16], 5u);  // 0x220: the index the core assigned
  EXPECT_EQ(image[0], 0x1234u);
}

}  // namespace
