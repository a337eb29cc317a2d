// Firmware loading on the core model: the image lands in the common memory
// in VRAM, the core starts, a second load reuses the memory, and a product
// without an image leaves nothing behind. The images stand in for the ones
// supplied with the hardware: a few marker bytes, zeros after them.
#include "vpu_core_model.h"

extern "C" {
extern const uint8_t FW517_CODE[906752] = {0x17, 0x05, 0xAA, 0x55};
extern const uint8_t FW677_CODE[532992] = {0x77, 0x06};
extern const uint8_t FW955_CODE[0x39000] = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
}

namespace {

using vtest::CoreRig;

class VpuFirmwareTest : public VpuTest {
protected:
    // A core whose pool and common memory the load has to create.
    static void Bare(CoreRig &rig)
    {
        rig.SetReg(W5_PRODUCT_CODE, rig.core.ctx.product_code);
        rig.core.ctx.instance_pool = {};
        rig.core.ctx.common_memory = {};
    }
    static void Unload(CoreRig &rig)
    {
        kt4n_vesk_vfree((void *)(uintptr_t)rig.core.ctx.instance_pool.base);
        vpu_free_dma_buffer(&rig.core.ctx.common_memory, &rig.core.ctx);
        rig.core.ctx.instance_pool = {};
    }
    static uint8_t *Common(CoreRig &rig)
    {
        return rig.board.Mem(rig.core.ctx.common_memory.dev_addr);
    }
};

TEST_F(VpuFirmwareTest, ImageIsCopiedAndTheCoreStarts)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    Bare(rig);
    ASSERT_EQ(vpu_register_request_firmware(&rig.core.ctx), 0);
    EXPECT_EQ(rig.core.ctx.bit_firmware_info.size, 1040u);
    EXPECT_EQ(rig.core.ctx.instance_pool.size, VPU_INSTANCE_POOL_SIZE);
    EXPECT_EQ(rig.core.ctx.common_memory.size, VPU_COMMON_MEMORY_SIZE);
    EXPECT_EQ(std::memcmp(Common(rig), FW517_CODE, sizeof(FW517_CODE)), 0);
    EXPECT_EQ(rig.commands, std::vector<uint32_t>{W5_CMD_INIT_VPU});
    EXPECT_EQ(rig.Reg(W5_CODE_BASE), (uint32_t)rig.core.ctx.common_memory.dev_addr);

    // A second load keeps the memory and copies the image again.
    uint64_t dev = rig.core.ctx.common_memory.dev_addr;
    Common(rig)[0] = 0;
    ASSERT_EQ(vpu_register_request_firmware(&rig.core.ctx), 0);
    EXPECT_TRUE(Logged("common_memory exist before firmware loading."));
    EXPECT_EQ(rig.core.ctx.common_memory.dev_addr, dev);
    EXPECT_EQ(Common(rig)[0], 0x17);
    Unload(rig);
}

// The WAVE677 starts with the WAVE6 initialisation.
TEST_F(VpuFirmwareTest, Wave677Starts)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 0, VPU_PRODUCT_WAVE677);
    Bare(rig);
    ASSERT_EQ(vpu_register_request_firmware(&rig.core.ctx), 0);
    EXPECT_EQ(rig.commands, std::vector<uint32_t>{W6_CMD_INIT_VPU});
    EXPECT_EQ(Common(rig)[0], 0x77);
    Unload(rig);
}

TEST_F(VpuFirmwareTest, Boda955ImageIsStoredReversedAndBooted)
{
    CoreRig rig(KT4N_CHIP_JX5, 1, VPU_PRODUCT_BODA955);
    Bare(rig);
    ASSERT_EQ(vpu_register_request_firmware(&rig.core.ctx), 0);
    const uint8_t reversed[8] = {0x44, 0x44, 0x33, 0x33, 0x22, 0x22, 0x11, 0x11};
    EXPECT_EQ(std::memcmp(Common(rig), reversed, 8), 0);
    EXPECT_EQ(rig.core.ctx.bit_firmware_info.bit_code[3], 0x4444);
    EXPECT_EQ(rig.Reg(B9_BIT_INT_ENABLE), 0xE40Au);
    Unload(rig);
}

// Nothing is left behind by a load that fails.
TEST_F(VpuFirmwareTest, FailedLoadsLeaveNoPoolOrMemory)
{
    struct Case {
        uint32_t chip, core, product;
        const char *log;
    } cases[] = {
        {KT4N_CHIP_JX6, 0, VPU_PRODUCT_WAVE5_JX6, "unsupport product 0x521c"},
        {KT4N_CHIP_JX5, 0, VPU_PRODUCT_WAVE511, "firmware image FW511_CODE is not built in"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.product);
        CoreRig rig(c.chip, c.core, c.product);
        Bare(rig);
        uint64_t vis = kt4n_vesk_atomic64_read(&rig.core.ctx.vis_alloc_bytes);
        EXPECT_EQ(vpu_register_request_firmware(&rig.core.ctx), -VESK_EINVAL);
        EXPECT_TRUE(Logged(c.log));
        EXPECT_EQ(rig.core.ctx.instance_pool.base, 0u);
        EXPECT_EQ(rig.core.ctx.common_memory.base, 0u);
        EXPECT_EQ(kt4n_vesk_atomic64_read(&rig.core.ctx.vis_alloc_bytes), (int64_t)vis);
        EXPECT_EQ(rig.core.ctx.bit_firmware_info.size, 0u);
        EXPECT_TRUE(rig.commands.empty());
    }
    // A core that does not start gives its memory back too.
    CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    Bare(rig);
    rig.answers = {{0, 0x9}};
    EXPECT_EQ(vpu_register_request_firmware(&rig.core.ctx), -VESK_EINVAL);
    EXPECT_EQ(rig.core.ctx.common_memory.base, 0u);
    EXPECT_EQ(rig.core.ctx.bit_firmware_info.size, 0u);
}

} // namespace
