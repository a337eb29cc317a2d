// The fixture of the AXI DMA controller tests: the jx8 board with its first
// AXI controller registered as a platform device and probed, its register
// writes read back from the journal.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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
        pdev_info info = {};
        info.parent = hal->dev;
        info.name = "vesk-dma";
        info.id = VESK_PLATFORM_DEVID_AUTO;
        info.data = &hdata;
        info.size_data = sizeof(hdata);
        pdev = kt4n_vesk_platform_device_register_full(&info);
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
    std::vector<std::string> Writes()
    {
        std::vector<std::string> out;
        vesk_sim_access a;
        for (size_t i = 0; vesk_sim_journal_get(i, &a); i++) {
            if (a.window != hal->regs || a.op != VESK_SIM_WRITE)
                continue;
            char buf[64];
            snprintf(buf, sizeof buf, "%#llx=%#llx", (unsigned long long)(a.offset - Reg(0)),
                     (unsigned long long)a.value);
            out.push_back(buf);
        }
        return out;
    }
    static bool Logged(const char *s) { return vesk_sim_log_find(s) >= 0; }
    // True when the whole DMA sub-zone is free again.
    bool FillBufferBack()
    {
        uint64_t a = dma_alloc_vram(hal->dev, 0, SimBoard::kDmaZoneLen);
        if (a)
            dma_free_vram(hal->dev, 0, a);
        return a != 0;
    }

    SimBoard *hal = nullptr;
    long live = 0;
    axi_dma_hdata hdata{};
    vesk_platform_device *pdev = nullptr;
    axi_dma_chip *chip = nullptr;
};

} // namespace ktest
