// The fixture of the AXI DMA controller tests: the jx8 board with its first
// AXI controller registered as a platform device and probed, its register
// writes read back from the journal.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controller_util.h"
#include "dma_engine_model.h"
#include "dma_zone.h"
#include "sim_board.h"

extern "C" {
#include "kt4n_veskdma_axi.h"
#include "veskdma_utils.h"
}

namespace ktest {

constexpr uint32_t kModule = KT4N_HAL_MOD_AXI_DMA1;

class AxiDmacTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vesk_sim_reset();
        live = vesk_sim_alloc_live();
        hal = new SimBoard();
        hal->rec->chip.irq_count = 64;
        hdata.nr_channels = 8;
        hdata.nr_masters = 2;
        hdata.m_data_width = 4;
        hdata.axi_rw_burst_len = 16;
        hdata.reg_module = kModule;
        hdata.cmn_irq_id = 20;
        hdata.chan_irq_id = 21;
        for (int i = 0; i < AXI_DMA_MAX_CHANNELS; i++)
            hdata.priority[i] = (uint32_t)i;
    }
    void TearDown() override
    {
        Remove();
        // The descriptor pools are the GPU device's: they go with it.
        delete hal;
        EXPECT_EQ(vesk_sim_alloc_live(), live);
    }
    // Registers the controller's platform device and probes it.
    axi_dma_chip *Probe()
    {
        pdev = RegisterController(hal, "vesk-dma", &hdata, sizeof(hdata));
        EXPECT_FALSE(kt4n_vesk_is_err_or_null(pdev));
        chip = axi_dma_rsc_init(pdev);
        return chip;
    }
    void Remove()
    {
        if (chip)
            axi_dmac_rsc_remove(chip);
        if (pdev)
            kt4n_vesk_platform_device_unregister(pdev);
        chip = nullptr;
        pdev = nullptr;
    }
    axi_dma_chan *Chan(uint32_t i)
    {
        return (axi_dma_chan *)vesk_axi_dma_get_chan_private(axi_dmac_get_chan(chip)[i]);
    }
    uint64_t Reg(int32_t entity, uint32_t chan_offset = 0)
    {
        return hal->RegOffset(kModule, entity) + chan_offset;
    }
    // Every register write since the last clear, as "offset=value" against
    // the controller's register names.
    std::vector<std::string> Writes() { return RegWrites(hal, Reg(0)); }
    static bool Logged(const char *s) { return vesk_sim_log_find(s) >= 0; }
    bool FillBufferBack() { return DmaZoneFree(hal); }

    SimBoard *hal = nullptr;
    long live = 0;
    axi_dma_hdata hdata{};
    vesk_platform_device *pdev = nullptr;
    axi_dma_chip *chip = nullptr;
};

constexpr uint64_t MiB = 1ull << 20;

// An item as the table states it.
struct Item {
    uint64_t sar, dar;
    uint32_t block_ts, ctl_lo, ctl_hi;
};

inline std::string Show(const std::vector<axi_dma_lli> &items)
{
    std::string s;
    char buf[160];
    for (const axi_dma_lli &l : items) {
        snprintf(buf, sizeof buf, "  sar %#llx dar %#llx bts %#x ctl %#x:%08x llp %#llx\n",
                 (unsigned long long)l.sar, (unsigned long long)l.dar, l.block_ts, l.ctl_hi,
                 l.ctl_lo, (unsigned long long)l.llp);
        s += buf;
    }
    return s;
}

// The controller with the VRAM descriptor pool open, 32-byte transfers and
// an engine model that runs the chains it builds.
class AxiLliTest : public AxiDmacTest {
protected:
    void SetUp() override
    {
        AxiDmacTest::SetUp();
        saved_block = dma_mem_block_size;
        dma_mem_block_size = 4 * MiB;
        hal->rec->chip.mixed_mem_size = 64 * MiB;
        ASSERT_EQ(kt4n_hal_vram_dma_mem_pool_init(hal->dev), 0);
        hdata.m_data_width = 5;
        for (uint32_t &b : hdata.block_size)
            b = 0x8000;
        ASSERT_NE(Probe(), nullptr);
        engine = AxiEngineModel(hal);
    }
    void TearDown() override
    {
        if (head)
            axi_dmac_desc_put(head);
        kt4n_hal_vram_dma_mem_pool_deinit(hal->dev);
        dma_mem_block_size = saved_block;
        AxiDmacTest::TearDown();
    }
    // The chain of head as items, compared with the expected ones; the whole
    // chain is printed on a mismatch.
    void ExpectItems(const std::vector<Item> &want)
    {
        ASSERT_NE(head, nullptr);
        std::vector<axi_dma_lli> got = engine.Items(head->lli_dev_addr);
        SCOPED_TRACE("chain:\n" + Show(got));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(got[i].sar, want[i].sar) << i;
            EXPECT_EQ(got[i].dar, want[i].dar) << i;
            EXPECT_EQ(got[i].block_ts, want[i].block_ts) << i;
            EXPECT_EQ(got[i].ctl_lo, want[i].ctl_lo) << i;
            EXPECT_EQ(got[i].ctl_hi, want[i].ctl_hi) << i;
            EXPECT_EQ(got[i].reserved, 0u);
            EXPECT_EQ(got[i].llp == 0, i + 1 == want.size()) << i;
        }
    }
    void Pattern(uint64_t dev, uint64_t len)
    {
        for (uint64_t i = 0; i < len; i++)
            hal->Mem(dev)[i] = (uint8_t)(i * 7 + 3);
    }
    static uint32_t CtlLo(unsigned w) { return w << 8 | w << 11 | 0xCC000; }
    // Burst length 16 is stored as 15.
    static constexpr uint32_t kHi = 15u << 16 | 15u << 7 | 0x80008040u;
    static constexpr uint32_t kLast = 0x40000000u;

    AxiEngineModel engine{nullptr};
    axi_dma_desc *head = nullptr;
    uint64_t saved_block = 0;
    const uint64_t base = SimBoard::kVramDevBase + SimBoard::kVpuZone;
};

} // namespace ktest
