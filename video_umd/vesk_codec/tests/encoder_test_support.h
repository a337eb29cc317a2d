// A simulated encoder node with an encoder of either core on it.
#ifndef VESK_TEST_ENCODER_TEST_SUPPORT_H
#define VESK_TEST_ENCODER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>

#include "device_interaction.h"
#include "sim_vpu.h"
#include "wave_encoder.h"

// Reaches the encoder's kernel instance index, which only the creation
// sequence opens.
class WaveEncoderTestAccess {
 public:
  static bool OpenKernelIndex(WaveEncoder& encoder) {
    return encoder.m_device_interaction->OpenInstanceId(encoder.m_vpu_instance_id);
  }
  static void SetSourceFormat(WaveEncoder& encoder, CodecPixFmt format) {
    encoder.m_src_buffer_info.src_format = format;
  }
  // Writes m_gop_size directly, so no encoder call runs or checks the value.
  static void SetReorderDepth(WaveEncoder& encoder, uint32_t depth) { encoder.m_gop_size = depth; }
  static void SetCreated(WaveEncoder& encoder, bool created) { encoder.m_created.store(created); }
  static const EncSetParamImage& LastSetParam(WaveEncoder& encoder) { return encoder.m_last_set_param; }
};

// Any product other than VPU_PRODUCT_WAVE627 gets a Wave677Encoder, so a wrong product value is
// not reported here.
inline std::unique_ptr<WaveEncoder> MakeWaveEncoder(uint32_t product, uint32_t codec,
                                                    std::shared_ptr<VpuDeviceInteraction> device) {
  CodecType type{codec};
  if (product == VPU_PRODUCT_WAVE627) return std::make_unique<Wave627Encoder>(type, device, nullptr);
  return std::make_unique<Wave677Encoder>(type, device, nullptr);
}

class EncoderNodeTest : public ::testing::Test {
 protected:
  static constexpr const char* kNode = "/dev/vpu0";

  // The node has to exist before the device is opened on it. A failed ASSERT_TRUE leaves only this
  // function, not the test that called it, and encoder is then still null. The records are cleared
  // last, so a test sees only the requests it causes itself.
  void Open(uint32_t product, uint32_t codec = CODEC_STD_H265) {
    vesk_sim::NodeConfig config;
    config.product_id = product;
    sim.AddNode(kNode, config);
    device = std::make_shared<VpuDeviceInteraction>(kNode);
    ASSERT_TRUE(device->VpuDeviceInit());
    encoder = MakeWaveEncoder(product, codec, device);
    sim.ClearRecords();
  }

  // Members are destroyed in reverse order: the encoder first, then the fixture's reference to the
  // device, then the simulator. Keep sim first, so that teardown still finds the simulated node.
  vesk_sim::SimVpu sim;
  std::shared_ptr<VpuDeviceInteraction> device;
  std::unique_ptr<WaveEncoder> encoder;
};

#endif  // VESK_TEST_ENCODER_TEST_SUPPORT_H
