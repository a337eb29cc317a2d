// The PCIe DMA controller: probe, the register sequences of start, set-up
// and stop, interrupt decoding, and its descriptor chains compared word for
// word, then run by the engine model and checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controller_util.h"
#include "dma_engine_model.h"
#include "sim_board.h"

extern "C" {
#include "kt4n_veskdma_pcie.h"
#include "veskdma_utils.h"
}

namespace {

using ktest::PcieEngineModel;
using ktest::SimBoard;

constexpr uint32_t kModule = KT4N_HAL_MOD_PCIE_DMA;
// The engine sees VRAM through the PCIe window.
constexpr uint64_t kWindow = SimBoard::kVramPcieBase - SimBoard::kVramDevBase;

// Gives each test a fresh simulator and board. Probing is left to the test, so that it can change
// hdata or the registers first; the fixture takes down whatever was probed and then checks that no
// allocation is left.
class PcieDmacTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vesk_sim_reset();
        // The baseline is taken before the board exists, so the comparison in TearDown covers the
        // board's own allocations as well as the driver's.
        live = vesk_sim_alloc_live();
        hal = new SimBoard();
        hal->rec->chip.irq_count = 64;
        hdata.nr_channels = 16;
        hdata.dev_base = SimBoard::kVramDevBase;
        hdata.bus_base = SimBoard::kVramPcieBase;
    }
    void TearDown() override
    {
        // The controller goes before the board, because the chip and its platform device were set
        // up on the board's device and registers.
        Remove();
        delete hal;
        EXPECT_EQ(vesk_sim_alloc_live(), live);
    }
    // A refused init returns null but leaves pdev registered, so Remove is needed after a failed
    // probe too.
    pcie_dma_chip *Probe()
    {
        pdev = ktest::RegisterController(hal, "vesk-pdma", &hdata, sizeof(hdata));
        EXPECT_FALSE(kt4n_vesk_is_err_or_null(pdev));
        chip = pcie_dmac_rsc_init(pdev);
        return chip;
    }
    void Remove()
    {
        // The two pointers are tested separately because a refused probe leaves a platform device
        // without a chip. Clearing them afterwards lets a test call Remove itself and TearDown
        // call it again without releasing anything twice.
        if (chip)
            pcie_dmac_rsc_remove(chip);
        if (pdev)
            kt4n_vesk_platform_device_unregister(pdev);
        chip = nullptr;
        pdev = nullptr;
    }
    pcie_dma_chan *Chan(uint32_t i)
    {
        return (pcie_dma_chan *)vesk_pcie_dma_get_chan_private(pcie_dmac_get_chan(chip)[i]);
    }
    // Register offset in the BAR. For a per-channel register the entity gives the position for a
    // zero channel offset, and the block from ChanBlock is added to it.
    uint64_t Reg(int32_t entity, uint32_t chan_offset = 0)
    {
        return hal->RegOffset(kModule, entity) + chan_offset;
    }
    static uint32_t ChanBlock(uint32_t c)
    {
        // Write channels 0 to 7 and read channels from 8 up take alternate 0x100-byte blocks.
        // Channel 0 is at 0x200, channel 8 at 0x300, channel 1 at 0x400 and channel 9 at 0x500, up
        // to channel 7 at 0x1000.
        return c < 8 ? 0x200 + c * 0x200 : 0x300 + (c - 8) * 0x200;
    }
    // Sets what a channel's control and transfer-size registers show.
    void ChanState(uint32_t c, uint32_t ctl, uint32_t size)
    {
        vesk_sim_poke32(hal->regs, Reg(PCIE_CH_REG_CTL, ChanBlock(c)), ctl);
        vesk_sim_poke32(hal->regs, Reg(PCIE_CH_REG_XFER_SIZE, ChanBlock(c)), size);
    }
    std::vector<std::string> Writes() { return ktest::RegWrites(hal, Reg(0)); }
    static bool Logged(const char *s) { return vesk_sim_log_find(s) >= 0; }

    SimBoard *hal = nullptr;
    long live = 0;
    pcie_dma_hdata hdata{};
    vesk_platform_device *pdev = nullptr;
    pcie_dma_chip *chip = nullptr;
};

using Strings = std::vector<std::string>;

TEST_F(PcieDmacTest, ProbeLaysOutTheChannels)
{
    // 16 is the largest accepted count and 17 the first one refused; 9 gives a single read channel
    // next to the eight write channels.
    struct Case {
        uint32_t channels;
        bool ok;
    } cases[] = {{16, true}, {9, true}, {0, false}, {17, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        hdata.nr_channels = c.channels;
        // Without this, a message logged by an earlier case could satisfy the check for the
        // refusal.
        vesk_sim_log_clear();
        ASSERT_EQ(Probe() != nullptr, c.ok);
        if (!c.ok) {
            EXPECT_TRUE(Logged("nr_channels"));
        } else {
            EXPECT_EQ(pcie_dmac_get_chancnt(chip), c.channels);
            EXPECT_EQ(chip->chip_family, (uint32_t)DMA_CHIP_JX8);
            EXPECT_EQ(chip->dw->hdata.bus_base, SimBoard::kVramPcieBase);
            EXPECT_EQ(kt4n_vesk_platform_get_drvdata(pdev), chip);
            ASSERT_EQ(chip->regif.count, 44);
            EXPECT_EQ(chip->regif.regs[PCIE_CH_REG_LLP_HI],
                      kt4n_hal_get_reg_addr(hal->dev, kModule, PCIE_CH_REG_LLP_HI));
            for (uint32_t i = 0; i < c.channels; i++) {
                SCOPED_TRACE(i);
                EXPECT_EQ(Chan(i)->index, i);
                EXPECT_EQ(is_write_chan(Chan(i)), i < 8);
                // Only the offset for the channel's own direction is compared; the other field is
                // not looked at.
                EXPECT_EQ(i < 8 ? Chan(i)->wr_reg_offset : Chan(i)->rd_reg_offset, ChanBlock(i));
            }
            EXPECT_EQ(Chan(7)->wr_reg_offset, 0x1000u);
            EXPECT_EQ(Chan(8)->rd_reg_offset, 0x300u);
        }
        // Each case registers its own platform device, so this one has to go before the next Probe
        // overwrites pdev and chip.
        Remove();
    }
}

TEST_F(PcieDmacTest, StartWritesTheSequenceInOrder)
{
    // Each expected string is a register offset and the value written to it. For channel 7 the
    // block is 0x1000, so the control word goes to 0x1000 and the two halves of the chain address
    // to 0x101c and 0x1020. The doorbell comes last, once everything the engine will read is in
    // place.
    struct Case {
        uint32_t chan;
        bool engines_on;
        Strings writes;
    } cases[] = {
        // A write channel with both engines already on: the doorbell rings
        // with the index.
        {7,
         true,
         {"0x90=0x1", "0xc4=0x1", "0x1000=0x300", "0x101c=0x89abcdef", "0x1020=0x12", "0x10=0x7"}},
        // A read channel: its block at 0x300, the read doorbell with index - 8;
        // an engine that is off is switched on first, the other kept on.
        {8,
         false,
         {"0xc=0x1", "0x2c=0x1", "0x90=0x1", "0xc4=0x1", "0x300=0x300", "0x31c=0x89abcdef",
          "0x320=0x12", "0x30=0"}},
        {9,
         true,
         {"0x90=0x1", "0xc4=0x1", "0x500=0x300", "0x51c=0x89abcdef", "0x520=0x12", "0x30=0x1"}},
    };
    ASSERT_NE(Probe(), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chan);
        // The write engine's state varies by case while the read engine is on throughout, so the
        // case with an engine off shows that both enables are written even if just one is missing.
        vesk_sim_poke32(hal->regs, Reg(PCIE_DMA_REG_WR_ENGINE_EN), c.engines_on ? 1 : 0);
        vesk_sim_poke32(hal->regs, Reg(PCIE_DMA_REG_RD_ENGINE_EN), 1);
        ChanState(c.chan, 0x3 << 5, 0); // stopped after an earlier chain
        pcie_dma_desc desc = {};
        // The descriptor's address is chosen so that adding the window gives 0x1289abcdef: low
        // word 0x89abcdef, high word 0x12. The arithmetic is unsigned 64-bit, so this holds even
        // if the subtraction wraps.
        desc.chan = Chan(c.chan);
        // Device address; the engine is given it through the PCIe window.
        desc.lli_dev_addr = 0x1289abcdefull - kWindow;
        // Cleared after the set-up above, so that the list compared below holds the writes of the
        // start call alone.
        vesk_sim_journal_clear();
        pcie_chan_block_xfer_start(&desc);
        EXPECT_EQ(Writes(), c.writes);
    }
}

TEST_F(PcieDmacTest, IdleMeansStoppedWithNothingLeft)
{
    // Bits 5 and 6 of the control word hold the channel state. States 0 and 3 count as idle if the
    // transfer size is zero; states 1 and 2 are busy even with size 0, and a size left over is
    // busy even in state 0 or 3. Other bits, such as 0x318, play no part.
    struct Case {
        uint32_t ctl, size;
        bool busy;
    } cases[] = {
        {0, 0, false},     {3 << 5, 0, false},       {3 << 5, 0x10, true}, {1 << 5, 0, true},
        {2 << 5, 0, true}, {0x18 | 0x300, 0, false}, {0, 1, true},
    };
    ASSERT_NE(Probe(), nullptr);
    for (const Case &c : cases) {
        // Folds both inputs into one number for the trace: control 0x60 with size 0 shows as
        // 96000, with size 0x10 as 96016.
        SCOPED_TRACE(c.ctl * 1000 + c.size);
        ChanState(3, c.ctl, c.size);
        EXPECT_EQ(pcie_dmac_chan_is_available(Chan(3)), c.busy ? -1 : 0);
        pcie_dma_desc desc = {};
        desc.chan = Chan(3);
        desc.lli_dev_addr = SimBoard::kVramDevBase;
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
        pcie_chan_block_xfer_start(&desc);
        EXPECT_EQ(Writes().empty(), c.busy); // a busy channel is not touched
        // The start call has no result to check, so a refusal shows only in this message and in
        // the absence of writes.
        EXPECT_EQ(Logged("chan3 is non-idle!"), c.busy);
    }
}

TEST_F(PcieDmacTest, ReleaseStopsABusyChannel)
{
    ASSERT_NE(Probe(), nullptr);
    // A stop is the doorbell value with bit 31 set and the index within the direction in the low
    // bits. Channel 3 writes 0x80000003 to 0x10; channel 10 is read channel 2, so it writes
    // 0x80000002 to 0x30 and its block is at 0x700.
    struct Case {
        uint32_t chan, ctl;
        Strings writes;
    } cases[] = {
        // Stopped through its doorbell, then its interrupt enables cleared.
        {3, 1 << 5 | 0x18, {"0x10=0x80000003", "0x800=0", "0x808=0", "0x800=0"}},
        {10, 1 << 5 | 0x18, {"0x30=0x80000002", "0x700=0", "0x708=0", "0x700=0"}},
        // Idle: only the interrupt enables go.
        {4, 0x18 | 0x300, {"0xa00=0x300"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chan);
        ChanState(c.chan, c.ctl, 0x40);
        // A size left over would by itself make the channel look busy, so the case with state 0
        // needs the size cleared to be idle. Its control word then goes from 0x318 to 0x300,
        // losing just the 0x18 bits.
        if (!(c.ctl & 0x60))
            ChanState(c.chan, c.ctl, 0);
        vesk_sim_journal_clear();
        EXPECT_EQ(pcie_dmac_chan_release(Chan(c.chan)), 0);
        EXPECT_EQ(Writes(), c.writes);
    }
    EXPECT_EQ(pcie_dmac_chan_pause(Chan(1)), 0);
    EXPECT_EQ(pcie_dmac_get_chan_tx_stat(Chan(1)), 0);
}

// Write channels report in the low 32 bits of the status and read channels in the high 32. Within
// a half, bit n means done for the n-th channel of that direction and bit n + 16 means an error.
TEST_F(PcieDmacTest, ChannelStatusDecodes)
{
    ASSERT_NE(Probe(), nullptr);
    // The results are 0 for done, -1 for an error and 1 when the status holds nothing for this
    // channel. An error wins over done: channel 15 is read channel 7, and 0x800080 in the high
    // half sets both its bits, giving -1.
    struct Case {
        uint32_t chan;
        uint64_t status;
        int result;
    } cases[] = {
        {0, 0x10001, -1},
        {0, 0x1, 0},
        {0, 0, 1},
        {0, 0x2, 1},
        {7, 0x80, 0},
        {7, 0x800000, -1},
        {9, 0x2ull << 32, 0},
        {9, 0x20000ull << 32, -1},
        {9, 0x2, 1},
        {9, 0x1ull << 32, 1}, // only its own bit, in the read half
        {15, 0x80ull << 32, 0},
        {15, 0x800080ull << 32, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.chan) + " " + std::to_string(c.status));
        EXPECT_EQ(pcie_dmac_irq_process(Chan(c.chan), c.status), c.result);
    }
}

TEST_F(PcieDmacTest, ControllerStatusIsReadAndCleared)
{
    ASSERT_NE(Probe(), nullptr);
    // The error flags follow bits 16 and up of each status word. 0x10001 has bit 16 set, so the
    // write error register is read; 0x81 has done bits only, so it is not.
    struct Case {
        uint32_t wr, rd;
        bool wr_err, rd_err;
    } cases[] = {{0, 0, false, false},
                 {0x81, 0x2, false, false},
                 {0x10001, 0x40000, true, true},
                 {0x4, 0x800000, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wr);
        vesk_sim_poke32(hal->regs, Reg(PCIE_DMA_REG_WR_INT_STATUS), c.wr);
        vesk_sim_poke32(hal->regs, Reg(PCIE_DMA_REG_RD_INT_STATUS), c.rd);
        vesk_sim_journal_clear();
        // The write status fills the low half and the read status the high half, the layout that
        // pcie_dmac_irq_process takes apart.
        EXPECT_EQ(pcie_dmac_get_irq_status(chip), (uint64_t)c.rd << 32 | c.wr);
        char w[32], r[32];
        snprintf(w, sizeof w, "0x58=%#x", c.wr);
        snprintf(r, sizeof r, "0xac=%#x", c.rd);
        if (!c.wr)
            snprintf(w, sizeof w, "0x58=0");
        if (!c.rd)
            snprintf(r, sizeof r, "0xac=0");
        // Each status is written back to its clear register with the very bits that were read,
        // write side first. The write happens even when the value is zero.
        EXPECT_EQ(Writes(), (Strings{w, r}));
        // Counting reads shows that the error registers are left alone unless their half reported
        // an error.
        auto reads = [&](int32_t e) {
            return vesk_sim_journal_count_for(hal->regs, Reg(e), VESK_SIM_READ);
        };
        EXPECT_EQ(reads(PCIE_DMA_REG_WR_ERR_STATUS), c.wr_err ? 1u : 0u);
        EXPECT_EQ(reads(PCIE_DMA_REG_RD_ERR_STATUS_LO), c.rd_err ? 1u : 0u);
        EXPECT_EQ(reads(PCIE_DMA_REG_RD_ERR_STATUS_HI), c.rd_err ? 1u : 0u);
    }
}

TEST_F(PcieDmacTest, SetUpPowerAndInterrupt)
{
    // Two channels keep the expected write lists short; both are write channels, with blocks at
    // 0x200 and 0x400.
    hdata.nr_channels = 2;
    ASSERT_NE(Probe(), nullptr);
    auto handler = [](void *) {};
    EXPECT_EQ(pcie_dmac_irq_init(chip, handler), 0);
    // The init call must have installed a handler in the board's interrupt table, not merely
    // returned success.
    EXPECT_NE(hal->rec->irq_table[PCIE_DMA_IRQ_ID].handler, nullptr);

    // Channel 1 still runs: its interrupt enables go, then it is stopped.
    ChanState(1, 1 << 5 | 0x18, 0x100);
    vesk_sim_journal_clear();
    // Channel 1 starts with 0x38. Clearing the 0x18 bits leaves 0x20, which still reads as
    // running, so the stop doorbell 0x80000001 follows and then its control word goes to 0.
    // Channel 0 already reads 0 and needs no stop. The engines are switched on before any of this.
    EXPECT_EQ(pcie_dmac_hw_init(chip), 0);
    EXPECT_EQ(Writes(), (Strings{"0xc=0x1", "0x2c=0x1", "0x200=0", "0x400=0x20", "0x10=0x80000001",
                                 "0x400=0", "0x408=0", "0x54=0", "0xa8=0"}));

    // Channel 0 is idle with its interrupt enables set, so suspend should turn 0x318 into 0x300
    // without a stop. The engines go off only after both channels are dealt with.
    ChanState(0, 0x318, 0);
    vesk_sim_journal_clear();
    pcie_dmac_suspend(chip);
    EXPECT_EQ(Writes(), (Strings{"0x200=0x300", "0x400=0", "0xc=0", "0x2c=0"}));
    vesk_sim_journal_clear();
    // Resuming at run time switches the engines back on and touches no channel register.
    pcie_dmac_runtime_resume(chip);
    EXPECT_EQ(Writes(), (Strings{"0xc=0x1", "0x2c=0x1"}));
    EXPECT_EQ(pcie_dmac_resume(chip), 0);
    pcie_dmac_irq_remove(chip);

    vesk_sim_log_clear();
    // Channel 0 was left at 0x300 with size 0, which has state 0 and nothing remaining, hence
    // idle.
    pcie_dmac_dump_hw_info(Chan(0));
    EXPECT_TRUE(Logged("pcie dma chan status:idle"));
}

// The controller with the VRAM descriptor pool open and an engine model
// that runs the chains it builds.
class PcieLliTest : public PcieDmacTest {
protected:
    // The base fixture has to run first because the pool needs its board. The block size is a
    // global shared with other tests, so the old value is kept for TearDown, and it is set before
    // the pool is opened.
    void SetUp() override
    {
        PcieDmacTest::SetUp();
        saved_block = dma_mem_block_size;
        dma_mem_block_size = 4 * kMiB;
        hal->rec->chip.mixed_mem_size = 64 * kMiB;
        ASSERT_EQ(kt4n_hal_vram_dma_mem_pool_init(hal->dev), 0);
        ASSERT_NE(Probe(), nullptr);
        // The member starts with a null board, since none exists when the fixture is constructed;
        // the usable engine is assigned here.
        engine = PcieEngineModel(hal, kWindow);
    }
    void TearDown() override
    {
        // A chain that a failed assertion left behind has to go back before its pool is closed.
        // The base TearDown comes last because it deletes the board that the pool calls need.
        if (head)
            pcie_dmac_desc_put(head);
        kt4n_hal_vram_dma_mem_pool_deinit(hal->dev);
        dma_mem_block_size = saved_block;
        PcieDmacTest::TearDown();
    }
    struct Item {
        uint64_t src, dst;
        uint32_t size;
    };
    static std::string Show(const std::vector<pcie_dma_lli> &items)
    {
        std::string s;
        char buf[160];
        for (const pcie_dma_lli &l : items) {
            snprintf(buf, sizeof buf,
                     "  ctl %u size %#x src %#x:%08x dst %#x:%08x link %u next %#llx\n", l.ctl,
                     l.size, l.sar_hi, l.sar_lo, l.dar_hi, l.dar_lo, l.link_ctl,
                     (unsigned long long)l.next);
            s += buf;
        }
        return s;
    }
    // The chain of head word for word: control words, sizes, addresses;
    // the whole chain is printed on a mismatch.
    std::vector<pcie_dma_lli> ExpectItems(const std::vector<Item> &want)
    {
        // The chain is read the way the engine would, from the head's device address moved into
        // the PCIe window.
        std::vector<pcie_dma_lli> got = engine.Items(head->lli_dev_addr + kWindow);
        SCOPED_TRACE("chain:\n" + Show(got));
        EXPECT_EQ(got.size(), want.size());
        // Bounded by both lists, so a chain of the wrong length is reported by the size check
        // above and not read past its end.
        for (size_t i = 0; i < want.size() && i < got.size(); i++) {
            bool last = i + 1 == want.size();
            // The final item differs from the others in both control words: 9 in place of 1, and 4
            // in place of 5. A chain of one item therefore shows 9 and 4 alone.
            EXPECT_EQ(got[i].ctl, last ? 9u : 1u) << i;
            EXPECT_EQ(got[i].link_ctl, last ? 4u : 5u) << i;
            EXPECT_EQ(got[i].size, want[i].size) << i;
            EXPECT_EQ((uint64_t)got[i].sar_hi << 32 | got[i].sar_lo, want[i].src) << i;
            EXPECT_EQ((uint64_t)got[i].dar_hi << 32 | got[i].dar_lo, want[i].dst) << i;
            EXPECT_EQ(got[i].reserved, 0u) << i;
        }
        return got;
    }
    void Pattern(uint64_t dev, uint64_t len)
    {
        // Since 7 is odd, the byte values go through all 256 before repeating, so data displaced
        // by fewer than 256 bytes does not compare equal.
        for (uint64_t i = 0; i < len; i++)
            hal->Mem(dev)[i] = (uint8_t)(i * 7 + 3);
    }
    int PoolLeft() { return kt4n_vesk_atomic_read(&hal->rec->dma_pool.left); }

    static constexpr uint64_t kMiB = 1ull << 20;
    PcieEngineModel engine{nullptr, kWindow};
    pcie_dma_desc *head = nullptr;
    uint64_t saved_block = 0;
    const uint64_t base = SimBoard::kVramDevBase + SimBoard::kVpuZone;
};

TEST_F(PcieLliTest, CopiesAreBuiltAndMoveTheBytes)
{
    struct Case {
        const char *name;
        uint64_t src, dst, len; // offsets from base
    } cases[] = {
        {"page", 0x1000, 0x200000, 0x1000},
        {"odd length and addresses", 0x1003, 0x200001, 0x101},
        {"one byte", 0x10, 0x20, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pattern(base + c.src, c.len);
        // 64 bytes more than the copy are cleared, so that the byte just past its end is known to
        // be zero before the engine runs.
        std::memset(hal->Mem(base + c.dst), 0, c.len + 64);
        // The destination comes before the source in this call, the reverse of the order in Case.
        head = pcie_dmac_chan_prep_dma_memcpy(Chan(8), base + c.dst, base + c.src, c.len);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->contiguous, 0);
        std::vector<pcie_dma_lli> got =
            ExpectItems({{base + c.src, base + c.dst, (uint32_t)c.len}});
        EXPECT_EQ(got[0].next, 0u);
        ASSERT_EQ(engine.Run(head->lli_dev_addr + kWindow), 1) << engine.error();
        EXPECT_EQ(std::memcmp(hal->Mem(base + c.dst), hal->Mem(base + c.src), c.len), 0);
        EXPECT_EQ(hal->Mem(base + c.dst)[c.len], 0); // nothing past the end
        // Head is cleared once it is given back, or TearDown would put the same chain a second
        // time.
        pcie_dmac_desc_put(head);
        head = nullptr;
    }
}

TEST_F(PcieLliTest, LongCopiesAreSplitIntoChainedItems)
{
    // 4 GiB and more cannot go in one 32-bit transfer size: 2 GiB items,
    // each its own descriptor, linked through the PCIe window.
    const uint64_t src = 0x100000000000ull, dst = 0x200000000000ull, len = (5ull << 30) + 0x10;
    // The length is 5 GiB plus 16 bytes, so two items of 0x80000000 leave 0x40000010 for the
    // third. The addresses need no memory behind them, because the chain is only read and never
    // run.
    head = pcie_dmac_chan_prep_dma_memcpy(Chan(0), dst, src, len);
    ASSERT_NE(head, nullptr);
    std::vector<pcie_dma_lli> got =
        ExpectItems({{src, dst, 0x80000000u},
                     {src + (2ull << 30), dst + (2ull << 30), 0x80000000u},
                     {src + (4ull << 30), dst + (4ull << 30), 0x40000010u}});
    // Fatal, because the lines below index three items and follow two links.
    ASSERT_EQ(got.size(), 3u);
    ASSERT_NE(head->next, nullptr);
    ASSERT_NE(head->next->next, nullptr);
    EXPECT_EQ(got[0].next, head->next->lli_dev_addr + kWindow);
    EXPECT_EQ(got[1].next, head->next->next->lli_dev_addr + kWindow);
    EXPECT_EQ(got[2].next, 0u);
    vesk_sim_log_clear();
    pcie_dmac_dump_lli_info(Chan(0), head);
    // Of the three items the first two carry link word 5 and the last alone has control word 9,
    // hence the counts 2 and 1.
    EXPECT_EQ(vesk_sim_log_count_matching("LLP_CTL: 0x5"), 2u);
    EXPECT_EQ(vesk_sim_log_count_matching("CTL: 0x9 "), 1u);
}

TEST_F(PcieLliTest, ScatterGatherToAndFromADeviceWindow)
{
    struct Case {
        const char *name;
        int direction;
        std::vector<vesk_sim_sg_entry> entries; // dma_address: offset from base
        uint64_t first_page_offset;
    } cases[] = {
        {"one entry", VESK_DMA_MEM_TO_DEV, {{0, 0x1000, 0x300, 0}}, 0},
        {"three entries, offset",
         VESK_DMA_MEM_TO_DEV,
         {{0, 0x1000, 0x1000, 0}, {0, 0x4000, 0x100, 0}, {0, 0x8000, 0x21, 0}},
         0x10},
        {"to memory", VESK_DMA_DEV_TO_MEM, {{0, 0x1000, 0x200, 0}, {0, 0x3000, 0x7, 0}}, 0x8},
    };
    // The device side of each copy, set far enough above base that the 0x10000 bytes filled at
    // either place do not overlap.
    const uint64_t window = base + 0x400000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool to_dev = c.direction == VESK_DMA_MEM_TO_DEV;
        uint8_t cfg[64] = {};
        // Memory to device: the device address in the destination field and
        // the first-page offset in the source field; the reverse otherwise.
        std::memcpy(cfg + (to_dev ? 8 : 0), &window, 8);
        std::memcpy(cfg + (to_dev ? 0 : 8), &c.first_page_offset, 8);
        pcie_dmac_slave_config(Chan(9), cfg);
        std::vector<vesk_sim_sg_entry> e = c.entries;
        // The case table holds offsets, since base is a member of the fixture; the driver is given
        // full addresses.
        for (vesk_sim_sg_entry &x : e)
            x.dma_address += base;
        vesk_scatterlist *sg = vesk_sim_sg_create(e.data(), (unsigned)e.size());
        Pattern(base, 0x10000);
        Pattern(window, 0x10000);
        // The pattern went to both sides, so the side about to be written is wiped; otherwise the
        // final comparison would pass without any copy.
        std::memset(to_dev ? hal->Mem(window) : hal->Mem(base), 0, 0x10000);

        head = pcie_dmac_chan_prep_slave_sg(Chan(9), sg, (uint32_t)e.size(), c.direction);
        ASSERT_NE(head, nullptr);
        // One entry is built as a single descriptor, several as one contiguous block.
        EXPECT_EQ(head->contiguous, e.size() > 1);
        std::vector<Item> want;
        // The offset trims the first entry only, while the device side advances by the bytes
        // really moved. With offset 0x10 the lengths 0x1000, 0x100 and 0x21 become 0xff0, 0x100
        // and 0x21, at window positions 0, 0xff0 and 0x10f0.
        uint64_t done = 0, offset = c.first_page_offset;
        for (const vesk_sim_sg_entry &x : e) {
            // Only the device side is moved into the PCIe window; the addresses from the list are
            // expected as they were given.
            uint64_t mem = x.dma_address + offset, dev = window + kWindow + done;
            uint32_t len = x.length - (uint32_t)offset;
            want.push_back(to_dev ? Item{mem, dev, len} : Item{dev, mem, len});
            done += len;
            offset = 0;
        }
        // Items are 40 bytes apart. Three of them link to head + 40, head + 80 and 0, while a lone
        // item links to head + 40.
        std::vector<pcie_dma_lli> got = ExpectItems(want);
        // Back to back in one block; a single item keeps the address past it.
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(got[i].next, i + 1 == got.size() && got.size() > 1
                                       ? 0
                                       : head->lli_dev_addr + kWindow + 40 * (i + 1));
        // The engine reports how many items it ran, so this also shows that it stopped at the last
        // one.
        ASSERT_EQ(engine.Run(head->lli_dev_addr + kWindow), (int)e.size()) << engine.error();
        for (const Item &i : want)
            EXPECT_EQ(std::memcmp(engine.Bytes(i.dst, i.size), engine.Bytes(i.src, i.size), i.size),
                      0);
        pcie_dmac_desc_put(head);
        head = nullptr;
        vesk_sim_sg_free(sg);
    }
}

TEST_F(PcieLliTest, BadRangesAreRefusedBeforeAnyItem)
{
    // The pool level is compared at the end, so a refusal that kept a descriptor would show.
    int left = PoolLeft();
    // One copy is empty and the other two run past the top of the 64-bit address space, first by
    // the destination and then by the source: 0x100 bytes from 0x10 below the maximum wrap round.
    struct Copy {
        uint64_t dst, src, len;
    } copies[] = {
        {base, base + 0x1000, 0}, {~0ull - 0x10, base, 0x100}, {base, ~0ull - 0x10, 0x100}};
    for (const Copy &c : copies)
        EXPECT_EQ(pcie_dmac_chan_prep_dma_memcpy(Chan(0), c.dst, c.src, c.len), nullptr);

    // Each list breaks one rule: an entry of length 0, an entry of 0x10 bytes wholly used up by an
    // offset of 0x10, a count of 2 for a list of one, and an entry whose end wraps.
    struct Sg {
        const char *name;
        std::vector<vesk_sim_sg_entry> entries;
        uint32_t count;
        uint64_t offset;
    } lists[] = {
        {"empty entry", {{0, base, 0x100, 0}, {0, base + 0x1000, 0, 0}}, 2, 0},
        {"entry no longer than the offset", {{0, base, 0x10, 0}}, 1, 0x10},
        {"count beyond the list", {{0, base, 0x100, 0}}, 2, 0},
        {"wrapping entry", {{0, ~0ull - 0x10, 0x100, 0}}, 1, 0},
    };
    for (const Sg &s : lists) {
        SCOPED_TRACE(s.name);
        uint8_t cfg[64] = {};
        uint64_t window = base + 0x400000;
        // The direction is memory to device, so the first field carries the page offset and the
        // second the device address.
        std::memcpy(cfg, &s.offset, 8);
        std::memcpy(cfg + 8, &window, 8);
        pcie_dmac_slave_config(Chan(1), cfg);
        vesk_scatterlist *sg = vesk_sim_sg_create(s.entries.data(), (unsigned)s.entries.size());
        EXPECT_EQ(pcie_dmac_chan_prep_slave_sg(Chan(1), sg, s.count, VESK_DMA_MEM_TO_DEV), nullptr);
        vesk_sim_sg_free(sg);
    }
    EXPECT_EQ(PoolLeft(), left);
}

TEST_F(PcieLliTest, FailedChainGivesBackWhatItBuilt)
{
    // A copy of more 2 GiB items than a 256 KiB pool holds.
    pcie_dmac_desc_put(head);
    head = nullptr;
    // The pool is closed and opened again because the smaller block size has to be set before
    // init. TearDown closes this one and restores the size.
    kt4n_hal_vram_dma_mem_pool_deinit(hal->dev);
    dma_mem_block_size = 0x40000;
    ASSERT_EQ(kt4n_hal_vram_dma_mem_pool_init(hal->dev), 0);
    int left = PoolLeft();
    vesk_sim_log_clear();
    // 2^44 bytes in 2 GiB pieces make 8192 items, while 0x40000 bytes have room for at most 6553
    // items of 40 bytes. The build must therefore fail part-way, with descriptors already taken.
    EXPECT_EQ(pcie_dmac_chan_prep_dma_memcpy(Chan(0), 1ull << 50, 0x1000, 1ull << 44), nullptr);
    EXPECT_TRUE(Logged("chan0: no memory for lli"));
    // Equal levels mean that every descriptor taken before the failure was returned.
    EXPECT_EQ(PoolLeft(), left);
}

} // namespace
