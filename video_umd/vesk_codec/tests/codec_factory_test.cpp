// The codec factory as a table: the node's product identity and the request
// choose the class, or a refusal; and the device's teardown gives back what
// its encoders still hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <typeinfo>

#include "boda955_decoder.h"
#include "encoder_test_support.h"
#include "ipcmodel_encoder.h"
#include "log_capture.h"
#include "vesk_chip_device.h"
#include "wave5_decoders.h"

namespace {

struct FactoryCase {
  uint32_t product;
  int is_decoder;
  uint32_t codec;
  const std::type_info* made;  // null: refused
};

class CodecFactoryTest : public ::testing::TestWithParam<FactoryCase> {
 protected:
  void SetUp() override {
    vesk_sim::NodeConfig own;
    own.chip_type = KT4N_CHIP_JX8_SOC;
    sim.AddNode("/dev/vpu0", own);
  }
  vesk_sim::SimVpu sim;
};

TEST_P(CodecFactoryTest, ProductAndCodecChooseTheClass) {
  const FactoryCase& c = GetParam();
  vesk_sim::NodeConfig node;
  node.product_id = c.product;
  sim.AddNode("/dev/vpu2", node);
  ChipDevice chip(-1, 0);
  void* object = nullptr;
  _CREATE_DEVICE_ARGS args{c.is_decoder, CodecType{c.codec}, &object, nullptr, 2};
  LogCapture::Get().Clear();
  int result = chip.CreateCodecDevice(args);
  if (c.made == nullptr) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(object, nullptr);
    char message[80];
    snprintf(message, sizeof(message), "ProductID:%d unsupprot CodecType:%d", c.product, c.codec);
    EXPECT_TRUE(LogCapture::Get().Saw(message)) << message;
    return;
  }
  ASSERT_EQ(result, 0);
  ASSERT_NE(object, nullptr);
  // The node named by the index was opened, whatever the node list says.
  bool opened = false;
  for (const auto& call : sim.CallsOf(vesk_sim::SimCall::kOpen)) opened = opened || call.path == "/dev/vpu2";
  EXPECT_TRUE(opened);
  // The product alone decides: a decoder request on an encoder node gets the encoder.
  if (c.product != VPU_PRODUCT_WAVE627 && c.product != VPU_PRODUCT_WAVE677) {
    auto* decoder = static_cast<IDecoder*>(object);
    EXPECT_EQ(typeid(*decoder), *c.made);
  } else {
    auto* encoder = static_cast<IEncoder*>(object);
    EXPECT_EQ(typeid(*encoder), *c.made);
  }
  // Destroyed with the request's own flag, even where it names the other
  // kind; a second destroy finds nothing to delete.
  EXPECT_EQ(chip.DestroyCodecDevice({c.is_decoder, object}), 0);
  EXPECT_EQ(chip.DestroyCodecDevice({c.is_decoder, object}), -1);
}

INSTANTIATE_TEST_SUITE_P(Table, CodecFactoryTest,
                         ::testing::Values(FactoryCase{VPU_PRODUCT_WAVE511, 1, 0, &typeid(Wave511Decoder)},
                                           FactoryCase{VPU_PRODUCT_WAVE517, 1, 12, &typeid(Wave517Decoder)},
                                           FactoryCase{VPU_PRODUCT_WAVE517, 0, 0, &typeid(Wave517Decoder)},
                                           FactoryCase{VPU_PRODUCT_BODA955, 1, 3, &typeid(Boda955Decoder)},
                                           FactoryCase{VPU_PRODUCT_WAVE627, 0, 0, &typeid(Wave627Encoder)},
                                           FactoryCase{VPU_PRODUCT_WAVE627, 0, 12, &typeid(Wave627Encoder)},
                                           FactoryCase{VPU_PRODUCT_WAVE677, 0, 16, &typeid(Wave677Encoder)},
                                           FactoryCase{VPU_PRODUCT_WAVE677, 1, 12, &typeid(Wave677Encoder)},
                                           FactoryCase{VPU_PRODUCT_WAVE627, 0, 1, nullptr},
                                           FactoryCase{VPU_PRODUCT_WAVE677, 0, 19, nullptr},
                                           FactoryCase{VPU_PRODUCT_WAVE5_JX6, 1, 0, nullptr},
                                           FactoryCase{VPU_PRODUCT_IPCMODEL, 0, 0, nullptr}));

TEST(CodecFactory, RefusalsThatOpenNothingUsable) {
  vesk_sim::SimVpu sim;
  sim.AddNode("/dev/vpu0");
  ChipDevice chip(-1, 0);
  void* object = nullptr;
  // No such node.
  EXPECT_EQ(chip.CreateCodecDevice({1, CodecType{0}, &object, nullptr, 7}), -1);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(chip.DestroyCodecDevice({0, nullptr}), 0);
}

// A simulator encoder asked of a hardware device opens no node; it has no
// simulator behind the hardware's manager, so every operation fails.
TEST(CodecFactory, SimulatorEncoderOnHardwareDeviceRefusesEverything) {
  vesk_sim::SimVpu sim;
  sim.AddNode("/dev/vpu0");
  ChipDevice chip(-1, 0);
  for (uint32_t codec : {CODEC_STD_SIM_ENCODE_A, CODEC_STD_SIM_ENCODE_B}) {
    sim.ClearRecords();
    void* object = nullptr;
    ASSERT_EQ(chip.CreateCodecDevice({0, CodecType{codec}, &object, nullptr, 0}), 0);
    EXPECT_TRUE(sim.CallsOf(vesk_sim::SimCall::kOpen).empty());
    auto* encoder = static_cast<IEncoder*>(object);
    EXPECT_EQ(typeid(*encoder), typeid(IPCModelEncoder));
    EncodeInfoEx info{};
    void* image = nullptr;
    LogCapture::Get().Clear();
    EXPECT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 1);
    EXPECT_EQ(encoder->Encode(info), 1);
    EXPECT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_SET_PARAM_IMAGE, &image), 1);
    EXPECT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_SET_PARAM_IMAGE, &image), 1);
    EXPECT_EQ(encoder->DestroyEncoder(), 1);
    EXPECT_EQ(image, nullptr);
    EXPECT_TRUE(LogCapture::Get().Saw("no ipcmodel_libh!"));
    EXPECT_EQ(chip.DestroyCodecDevice({0, object}), 0);
  }
}

// The device's destructor destroys the encoders the framework left alive,
// so their kernel instance indexes go back at once.
TEST(CodecFactory, DeviceTeardownDestroysLiveEncoders) {
  vesk_sim::SimVpu sim;
  vesk_sim::NodeConfig encoderNode;
  encoderNode.product_id = VPU_PRODUCT_WAVE627;
  sim.AddNode("/dev/vpu0");
  sim.AddNode("/dev/vpu1", encoderNode);
  int index = -1;
  {
    ChipDevice chip(-1, 0);
    void* object = nullptr;
    ASSERT_EQ(chip.CreateCodecDevice({0, CodecType{CODEC_STD_H264}, &object, nullptr, 1}), 0);
    auto* encoder = static_cast<WaveEncoder*>(static_cast<IEncoder*>(object));
    ASSERT_TRUE(WaveEncoderTestAccess::OpenKernelIndex(*encoder));
    index = encoder->VpuInstanceId();
    ASSERT_GE(index, 0);
    sim.ClearRecords();
  }
  auto closes = sim.IoctlsOf(VDI_IOCTL_CLOSE_INSTANCE_ID);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(static_cast<int>(vesk_sim::U32At(closes[0].in, 4)), index);
}

}  // namespace
