// Power of a core on the core model: the start dispatch by product register,
// suspend and resume with the VPU's VRAM saved and restored byte for byte,
// thaw and power off, and the load report.
#include "vpu_core_model.h"

#include <algorithm>

#include "kt4n_hal_device.h"

namespace {

using vtest::CoreRig;
using vtest::SimBoard;

// Runs suspend, resume, thaw, power off, start and load accounting against the core model. The
// memory tests build a Powered, which puts two patterned buffers in VRAM, then overwrite them
// after suspend and compare snapshots to see whether the saved bytes came back. The other tests
// use a bare CoreRig and check the commands it recorded or the counters in the context.
class VpuPowerTest : public VpuTest {
protected:
    // A started core with its common memory and one buffer of a file in
    // VRAM, both filled with a pattern.
    struct Powered {
        explicit Powered(uint32_t chip, uint32_t core, uint32_t product) : rig(chip, core, product)
        {
            vpu_drv_context &c = rig.core.ctx;
            c.save_memory_supported = 1;
            c.irq_id = 3;
            // Makes irq_id 3 a valid entry of the board's interrupt table, which the tests
            // inspect.
            rig.board.rec->chip.irq_count = 8;
            c.bit_firmware_info.size = 1040;
            rig.SetReg(W5_PRODUCT_CODE, product);
            c.common_memory.size = VPU_COMMON_MEMORY_SIZE;
            c.common_memory.domain = VPU_DOMAIN_VISIBLE;
            EXPECT_EQ(vpu_alloc_dma_buffer(&c.common_memory, &c), 0);
            buf.vb.size = 0x2000;
            buf.vb.domain = VPU_DOMAIN_VISIBLE;
            EXPECT_EQ(vpu_alloc_dma_buffer(&buf.vb, &c), 0);
            buf.filp = &file;
            // Linked by hand, and the entry is a member rather than a heap record, so the
            // destructor has to unlink it.
            vesk_list_add_tail(&buf.link, &c.vbp_list);
            Fill(0x11);
        }
        // Runs before any member is destroyed. Since buf goes before rig, a link left in place
        // would have the context's list point into a dead object while rig is torn down.
        ~Powered() { vesk_list_del_init(&buf.link); }
        uint8_t *Bytes(const vpudrv_buffer_t &vb) { return rig.board.Mem(vb.dev_addr); }
        void Fill(uint8_t seed)
        {
            // The i * 7 term repeats every 256 bytes, so i >> 12 is added to tell 4 KiB pages
            // apart. With seed 0x11, byte 0 is 0x11, byte 1 is 0x18 and byte 0x1000 is 0x12, so a
            // page restored to the wrong place shows up.
            for (const vpudrv_buffer_t *vb : {&rig.core.ctx.common_memory, &buf.vb})
                for (uint32_t i = 0; i < vb->size; i++)
                    Bytes(*vb)[i] = (uint8_t)(seed + i * 7 + (i >> 12));
        }
        std::vector<uint8_t> Snapshot()
        {
            std::vector<uint8_t> out;
            // Common memory first, then the file's buffer; the fixed order makes two snapshots
            // comparable.
            for (const vpudrv_buffer_t *vb : {&rig.core.ctx.common_memory, &buf.vb})
                out.insert(out.end(), Bytes(*vb), Bytes(*vb) + vb->size);
            return out;
        }
        CoreRig rig;
        vpu_buffer_entry buf{};
        int file = 0;
    };
};

TEST_F(VpuPowerTest, SuspendAndResumeRestoreTheVramByteForByte)
{
    Powered p(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    std::vector<uint8_t> before = p.Snapshot();

    ASSERT_EQ(vpu_suspend(&p.rig.core.ctx), 0);
    // Compares the whole list, so an extra command fails the test as well as a missing one.
    EXPECT_EQ(p.rig.commands, std::vector<uint32_t>{W5_CMD_SLEEP_VPU});
    EXPECT_FALSE(p.rig.board.rec->irq_table[3].enabled);
    p.Fill(0xA5); // what the chip holds after power came back
    // Guards the test itself: if the refill had changed nothing, the comparison after resume would
    // pass without any restore.
    ASSERT_NE(p.Snapshot(), before);

    ASSERT_EQ(vpu_resume(&p.rig.core.ctx), 0);
    EXPECT_TRUE(p.Snapshot() == before);
    EXPECT_EQ(p.rig.commands.back(), (uint32_t)W5_CMD_WAKEUP_VPU);
    // The saved copies are gone once they have been written back.
    EXPECT_TRUE(vesk_list_empty(&p.rig.core.ctx.pmbuf_list));
    EXPECT_TRUE(p.rig.board.rec->irq_table[3].enabled);
}

TEST_F(VpuPowerTest, ThawDropsTheCopiesAndPowerOffResets)
{
    Powered p(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    ASSERT_EQ(vpu_suspend(&p.rig.core.ctx), 0);
    p.Fill(0x5A);
    // Taken after the refill, so a thaw that restored the 0x11 pattern would differ from it.
    std::vector<uint8_t> now = p.Snapshot();
    EXPECT_EQ(vpu_thaw(&p.rig.core.ctx), 0);
    EXPECT_TRUE(p.Snapshot() == now); // nothing restored
    EXPECT_TRUE(vesk_list_empty(&p.rig.core.ctx.pmbuf_list));
    EXPECT_EQ(vpu_poweroff(&p.rig.core.ctx), 0);
    EXPECT_EQ(p.rig.commands.back(), (uint32_t)W5_CMD_SLEEP_VPU);
}

TEST_F(VpuPowerTest, SuspendWithoutMemorySavingTouchesNothing)
{
    Powered p(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    p.rig.core.ctx.save_memory_supported = 0;
    // Drops the entries made while Powered was set up, so that the count below covers the suspend
    // call alone.
    vesk_sim_journal_clear();
    EXPECT_EQ(vpu_suspend(&p.rig.core.ctx), -1);
    EXPECT_EQ(vesk_sim_journal_count(), 0u);
    EXPECT_TRUE(p.rig.commands.empty());
}

// A core that cannot sleep stays running: its interrupt is enabled again.
TEST_F(VpuPowerTest, FailedSleepLeavesTheCoreRunning)
{
    Powered p(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    // The model answers the sleep command with success word 0 and reason 0x5. Suspend must then
    // return an error and also drop the copies it made.
    p.rig.answers = {{0, 0x5}};
    EXPECT_EQ(vpu_suspend(&p.rig.core.ctx), -VESK_EINVAL);
    EXPECT_TRUE(p.rig.board.rec->irq_table[3].enabled);
    EXPECT_TRUE(vesk_list_empty(&p.rig.core.ctx.pmbuf_list));
}

// The start follows the product register. A WAVE677 core starts with the
// WAVE6 sequence; the jx6 core has no firmware here.
TEST_F(VpuPowerTest, StartDispatchesOnTheProductRegister)
{
    struct Case {
        uint32_t chip, core, product;
        int want;
        // 0 means that no command may reach the core.
        uint32_t cmd;
    } cases[] = {
        {KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517, 0, W5_CMD_INIT_VPU},
        {KT4N_CHIP_JX8_SOC, 0, VPU_PRODUCT_WAVE677, 0, W6_CMD_INIT_VPU},
        {KT4N_CHIP_JX6Q, 0, VPU_PRODUCT_WAVE627, 0, W6_CMD_INIT_VPU},
        {KT4N_CHIP_JX6, 0, VPU_PRODUCT_WAVE5_JX6, VPU_RET_NO_POOL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.product);
        // A new rig for each case, so the recorded commands start out empty.
        CoreRig rig(c.chip, c.core, c.product);
        rig.SetReg(W5_PRODUCT_CODE, c.product);
        EXPECT_EQ(vpu_init_vpu(&rig.core.ctx), c.want);
        if (c.cmd) {
            EXPECT_EQ(rig.commands, std::vector<uint32_t>{c.cmd});
        } else {
            EXPECT_TRUE(rig.commands.empty());
            EXPECT_TRUE(Logged("Unknown product id : 0000521c"));
        }
    }
}

TEST_F(VpuPowerTest, LoadOfAWindowInHundredthsOfAPercent)
{
    // A full 10 ms window is about 25391 ticks. Load is rounded down: 12695 ticks give 4999.8,
    // stored as 4999. Percent is rounded up, so 4999 reads as 50 and a load of 1 still reads as 1.
    // Ticks beyond a full window are capped at 10000.
    struct Case {
        uint64_t ticks;
        int64_t load, percent;
    } cases[] = {
        {12696, 5000, 50}, {12695, 4999, 50}, {3, 1, 1}, {10000000, 10000, 100}, {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ticks);
        CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
        vpu_drv_context &ctx = rig.core.ctx;
        veskvpu_workload_update(&ctx); // opens the window
        // Sets the window's length to 10 ms; the second workload update below closes it and
        // computes the load.
        vesk_sim_clock_advance_ns(10000000);
        // Only the distance between the two ticks counts, so the start of 100 does not affect the
        // result.
        veskvpu_tick_update(&ctx, 100, (uint32_t)(100 + c.ticks), 0);
        veskvpu_workload_update(&ctx);
        EXPECT_EQ(kt4n_vesk_atomic64_read(&ctx.workload), c.load);
        // Index 1 is the core number the rig was made with.
        EXPECT_EQ(kt4n_vesk_atomic64_read(&rig.board.rec->vpu_usage[1]), c.percent);
    }
}

TEST_F(VpuPowerTest, OverlappingCommandsAreCountedOnce)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    vpu_drv_context &ctx = rig.core.ctx;
    veskvpu_tick_update(&ctx, 100, 200, 0);
    veskvpu_tick_update(&ctx, 150, 260, 1); // 60 new ticks
    veskvpu_tick_update(&ctx, 300, 250, 1); // ends before it starts: ignored
    // 100 ticks from the first command plus 60 from the second, whose part from 150 to 200 was
    // already counted; adding both lengths in full would give 210.
    EXPECT_EQ(kt4n_vesk_atomic64_read(&ctx.tick_stats[2]), 160);
}

} // namespace
