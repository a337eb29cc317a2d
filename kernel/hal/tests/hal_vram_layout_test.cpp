// BARs, VRAM totals, the zone layout and the address translations.
#include "hal_fixture.h"

namespace halt {
namespace {

constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;

// The accessors go through rec_ on each call instead of keeping a reference, so they stay right
// when a test calls bring_up again. Most tests set the chip's shares, run
// kt4n_hal_init_vram_total_size to fix the totals, and then hal_vram_init to divide them into
// zones; the second step works from the totals of the first.
class HalLayout : public HalTest {
protected:
    struct kt4n_hal_vram_layout &L() { return rec_->vram_layout; }
    struct kt4n_hal_vram_zone &Z(int k) { return rec_->vram_layout.zones[k]; }
};

int four_gib(kt4n_hal_rec *) { return 4; }
// More than the 16 GiB BAR used below, so the BAR length has to cap it.
int lots_of_gib(kt4n_hal_rec *) { return 64; }

TEST_F(HalLayout, BarsAreMappedAndSized)
{
    // A non-zero parameter, in MiB, decides alone. Otherwise the length is the smaller of the BAR
    // and the hook's answer in GiB, or the whole BAR without a hook: 4 GiB in a 16 GiB BAR gives
    // 4, and 64 gives 16.
    struct {
        int (*memsize)(kt4n_hal_rec *);
        int param_mib;
        uint64_t bar, want;
    } cases[] = {
        {nullptr, 0, 16 * GiB, 16 * GiB},   {four_gib, 0, 16 * GiB, 4 * GiB},
        {lots_of_gib, 0, 16 * GiB, 16 * GiB}, {four_gib, 256, 16 * GiB, 256 * MiB},
        {nullptr, 256, 128 * MiB, 256 * MiB}, // the parameter wins even over a smaller BAR
    };
    for (const auto &c : cases) {
        make(13, c.bar);
        rec_->chip.vram_bar = 2;
        rec_->chip.sys_reg_offset = 0x600000;
        rec_->chip.ops.get_memsize = c.memsize;
        g_param_bar_len = c.param_mib;
        EXPECT_EQ(hal_init_all_bars(rec_), 0);
        EXPECT_EQ(rec_->vram_bar_len, c.want) << c.param_mib;
        EXPECT_EQ(kt4n_hal_get_ddrbase(dev_), kVramBarPhys);
        EXPECT_EQ(kt4n_hal_get_bar0_reg_paddr(dev_), kRegBarPhys);
        EXPECT_EQ(kt4n_hal_get_bar0_reg_base(dev_), vesk_sim_window_mem(regs_));
        // The system registers lie inside the register BAR, at an offset from its mapping. That is
        // why one mapping is enough for both pointers, and one unmapping brings the count back to
        // 0.
        EXPECT_EQ(kt4n_hal_get_sys_reg_base(dev_), static_cast<uint8_t *>(vesk_sim_window_mem(regs_)) + 0x600000);
        EXPECT_EQ(rec_->reg_bar_len, kRegBarLen);
        EXPECT_EQ(vesk_sim_window_mappings(regs_), 1);
        hal_deinit_sys_bar(rec_);
        EXPECT_EQ(vesk_sim_window_mappings(regs_), 0);
        EXPECT_EQ(rec_->reg_base, nullptr);
        // Each round builds its own device with its own BAR size, so the old one goes first and no
        // stale pointer is kept.
        vesk_sim_pci_destroy(pci_);
        pci_ = nullptr;
        // Clears the length parameter, which would otherwise override the next case.
        vesk_sim_modparams_reset();
    }
}

TEST_F(HalLayout, UnmappableRegisterBarFails)
{
    make(13);
    rec_->chip.reg_bar = 2; // the VRAM BAR of this device is not backed
    EXPECT_EQ(hal_init_all_bars(rec_), -5);
    EXPECT_EQ(level_of("Failed to map bar0"), 3);
    EXPECT_EQ(rec_->reg_base, nullptr);
    // This pointer is the register base plus an offset. Computed after a failed mapping, it would
    // be non-null and pass for a valid address.
    EXPECT_EQ(rec_->sys_reg_base, nullptr);
}

// Differs from the host base 0x2000000000, so a mix-up of CPU and bus addresses shows in the
// results.
uint64_t other_pcie_base(kt4n_hal_rec *) { return 0x3000000000ull; }

TEST_F(HalLayout, TotalsFromChipDefaultsOrParameters)
{
    bring_up(1 * GiB, 0x1400000, 0x4000000, 0x8000000, 0x1000000);
    gpu_vram_num = 2;
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    EXPECT_EQ(level_of("kt4n_hal_init_vram_total_size callback is NULL\n"), 4);
    EXPECT_EQ(L().dma_total_size, 0x1400000u);
    EXPECT_EQ(L().dpu_total_size, 0x4000000u);
    // The GPU gets what the other shares leave. 0x1400000 is taken off twice, once for the DMA
    // share and once for the range in front of it, which leaves 0x30800000 of 1 GiB.
    EXPECT_EQ(L().gpu_total_size, GiB - 0x1400000 - 0x4000000 - 0x8000000 - 0x1000000 - 0x1400000);
    // gpu_vram_num divides the VRAM into equal regions, here two of 512 MiB.
    EXPECT_EQ(L().vram_region_size, GiB / 2);
    EXPECT_EQ(L().vram_dev_base, 0x1000000000u);

    // From here the sizes come from the parameters instead of the chip record; mixed_mem_size
    // becomes the DMA share.
    memsize_en = 1;
    mixed_mem_size = 0x2000000;
    dpu_mem_total_size = 0x1000000;
    vpu_mem_total_size = 0x2000000;
    apu_mem_total_size = 0;
    rec_->chip.ops.get_vram_pcie_base = other_pcie_base;
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    EXPECT_EQ(L().dma_total_size, 0x2000000u);
    EXPECT_EQ(L().vpu_total_size, 0x2000000u);
    EXPECT_EQ(L().vram_pcie_base, 0x3000000000u);
    EXPECT_GE(line("host base is different from pcie base, host:0x2000000000, pcie:0x3000000000\n"), 0);

    rec_->chip.is_sharing_gpu_heap = 1; // one heap: no display, VPU or APU shares
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    EXPECT_EQ(L().dpu_total_size + L().vpu_total_size + L().apu_total_size, 0u);

    dpu_mem_total_size = GiB;
    // Sharing has to be off again, since it sets the display share to 0 and the oversized value
    // would go unnoticed.
    rec_->chip.is_sharing_gpu_heap = 0;
    vesk_sim_log_clear();
    EXPECT_EQ(kt4n_hal_init_vram_total_size(dev_), -12);
    // The first number is the VRAM size, the second the sum of the shares: 0x40000000 display,
    // 0x2000000 DMA, 0x2000000 VPU and the 0x1400000 in front of the DMA range make 0x45400000.
    EXPECT_EQ(level_of("Invalid vram total size, 40000000, 45400000\n"), 3);
}

TEST_F(HalLayout, ZoneCountPerMultiCoreMode)
{
    // Mode 1 gives each core a zone. Mode 2 gives 2 zones for 4 cores and still 1 for a single
    // core. Mode 4 has one zone and warns when there are 2 cores. An unknown mode leaves no zones.
    struct {
        int mode, cores;
        uint8_t zones;
        const char *message;
    } cases[] = {
        {1, 4, 4, nullptr},  {1, 1, 1, nullptr}, {2, 4, 2, nullptr},
        {2, 1, 1, nullptr},  {4, 1, 1, nullptr}, {4, 2, 1, "invalid gpu_core_num:2 in MC4"},
        {3, 2, 0, "invalid gpu mode:3"},
    };
    for (const auto &c : cases) {
        bring_up(4 * GiB, 0x1400000, 0x4000000, 0x8000000);
        gpu_vram_num = 4;
        ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
        vesk_sim_log_clear();
        // The call returns 0 even for a bad mode, so the zone count and the log are what tell the
        // cases apart.
        EXPECT_EQ(hal_vram_init(&L(), 0, c.mode, c.cores), 0);
        EXPECT_EQ(L().zone_nums, c.zones) << c.mode << "/" << c.cores;
        EXPECT_EQ(L().mc_mode, c.mode);
        if (c.message)
            EXPECT_EQ(level_of(c.message), 4) << c.message;
        else
            EXPECT_EQ(lines(), 0u);
        EXPECT_EQ(Z(0).dma.vis_size, 0x1400000u); // the DMA sub-zone is there in every case
        vesk_sim_pci_destroy(pci_);
        pci_ = nullptr;
    }
}

TEST_F(HalLayout, RefusedLayoutsKeepTheZoneCount)
{
    bring_up(1 * GiB, 0x1400000, 0x4000000, 0x8000000);
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    // A valid layout first, so that there is a zone count for the refused calls to leave alone.
    ASSERT_EQ(hal_vram_init(&L(), 0, 1, 1), 0);
    ASSERT_EQ(L().zone_nums, 1);
    struct {
        uint32_t work;
        int cores;
        const char *message;
        int level;
    } cases[] = {{0, 0, "invalid gpu_core_num:0", 3}, {0, 5, "invalid gpu_core_num:5", 3},
                 {4, 1, "invalid system work mode:4", 4}, {2, 1, nullptr, 0}};
    for (const auto &c : cases) {
        vesk_sim_log_clear();
        // A refusal is not visible in the return value either. Work mode 2 does not even log.
        EXPECT_EQ(hal_vram_init(&L(), c.work, 1, c.cores), 0);
        EXPECT_EQ(L().zone_nums, 1);
        if (c.message)
            EXPECT_EQ(level_of(c.message), c.level);
        else
            EXPECT_EQ(lines(), 0u);
    }
    // shares larger than a zone: the GPU size would be negative
    L().dpu_total_size = 2 * GiB;
    vesk_sim_log_clear();
    EXPECT_EQ(hal_vram_init(&L(), 0, 1, 1), 0);
    // Just the start of the message is matched; the size printed after it is left open.
    EXPECT_GE(line("invalid gpu size:0x"), 0);
    EXPECT_EQ(L().zone_nums, 1);
}

TEST_F(HalLayout, OneZoneWithTheDisplayAtTheBottom)
{
    bring_up(1 * GiB, 0x1400000, 0x4000000, 0x8000000, 0x1000000);
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    ASSERT_EQ(hal_vram_init(&L(), 0, 1, 1), 0);
    const uint64_t bar = kVramBarPhys;
    // Each sub-zone starts where the one before ends. DMA begins 0x1400000 into the BAR and is as
    // long, so the display starts at 0x2800000; adding 0x4000000 gives the VPU at 0x6800000, then
    // 0x8000000 more the APU at 0xe800000, and 0x1000000 more the GPU.
    EXPECT_EQ(Z(0).dma.vis_base, bar + 0x1400000);
    EXPECT_EQ(Z(0).dpu[0].vis_base, bar + 0x2800000);
    EXPECT_EQ(Z(0).dpu[0].vis_size, 0x4000000u);
    EXPECT_EQ(Z(0).vpu[0].vis_base, bar + 0x6800000);
    EXPECT_EQ(Z(0).apu.vis_base, bar + 0xe800000);
    EXPECT_EQ(Z(0).gpu.vis_base, bar + 0xf800000);
    EXPECT_EQ(Z(0).gpu.vis_base + Z(0).gpu.vis_size, bar + GiB); // the zone ends at the region end
    EXPECT_EQ(Z(0).dpu_heap_count, 1u);
    // every sub-zone has its lock and a free list over its range
    for (int list = 0; list < 5; list++) {
        EXPECT_NE(Z(0).locks[list], nullptr);
        // The list is empty when its head points straight at its tail: nothing has been allocated
        // yet.
        EXPECT_EQ(Z(0).blocks[list].head.next, &Z(0).blocks[list].tail);
    }
    // The tail node holds the base address of the range that the list manages.
    EXPECT_EQ(Z(0).blocks[KT4N_ZONE_LIST_GPU].tail.addr, Z(0).gpu.vis_base);
}

TEST_F(HalLayout, ZonesTileTheRegions)
{
    bring_up(4 * GiB, 0x1400000, 0x4000000, 0x8000000);
    gpu_vram_num = 4;
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    ASSERT_EQ(hal_vram_init(&L(), 0, 1, 2), 0);
    ASSERT_EQ(L().zone_nums, 2);
    // Four regions shared by two zones.
    const uint64_t span = 2 * GiB; // two regions of 1 GiB per zone
    for (int k = 0; k < 2; k++) {
        // Both zones leave 0x1400000 free at their start, but only zone 0 also holds the DMA
        // range. Its display therefore starts at 0x2800000, while that of zone 1 starts 0x1400000
        // past the 2 GiB boundary.
        uint64_t start = kVramBarPhys + 0x1400000 + (k == 0 ? 0x1400000 : 0) + k * span;
        EXPECT_EQ(Z(k).dpu[0].vis_base, start) << k;
        EXPECT_EQ(Z(k).dpu[0].vis_size, 0x2000000u) << k; // display share split over the zones
        EXPECT_EQ(Z(k).vpu[0].vis_size, 0x4000000u) << k;
        // The GPU range absorbs the difference between the zones, so each ends exactly where the
        // next begins.
        EXPECT_EQ(Z(k).gpu.vis_base + Z(k).gpu.vis_size, kVramBarPhys + (k + 1) * span) << k;
    }
}

TEST_F(HalLayout, DisplayAtTheTop)
{
    bring_up(4 * GiB, 0x1400000, 0x4000000, 0x8000000);
    gpu_vram_num = 4;
    dpu_mem_right = 1;
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    ASSERT_EQ(hal_vram_init(&L(), 0, 1, 1), 0);
    const uint64_t dma_base = kVramBarPhys + 0x1400000;
    // With the display moved away, the VPU comes directly after the DMA range.
    EXPECT_EQ(Z(0).vpu[0].vis_base, dma_base + 0x1400000);
    EXPECT_EQ(Z(0).dpu[0].vis_base, dma_base + 2 * GiB);
    // This is 0x75800000. Counted from the end of the VPU share at BAR offset 0xa800000, it
    // reaches the 2 GiB offset, 0x1400000 before the display starts.
    EXPECT_EQ(Z(0).gpu.vis_size, 2 * GiB - 0x1400000 - 0x8000000 - 0x1400000);
}

TEST_F(HalLayout, DisplayAndVpuMergeBelowTheFourGibLine)
{
    // One zone of 8 GiB: the display share would end above 4 GiB.
    bring_up(8 * GiB, 0x1400000, 0xf0000000, 0x20000000);
    // Turns on the limit. Display and VPU together would end at 0x2800000 + 0xf0000000 +
    // 0x20000000 = 0x112800000 from the BAR start, past the 4 GiB offset, so they are merged.
    is_need_limit_vpu_and_dpu = 1;
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    ASSERT_EQ(hal_vram_init(&L(), 0, 1, 1), 0);
    EXPECT_EQ(Z(0).vpu_dpu_limited, 1);
    const uint64_t vpu = kVramBarPhys + 0x2800000;
    EXPECT_EQ(Z(0).dpu[0].vis_base, vpu);
    // The merged range is booked on the VPU; the display keeps the same base with size 0, so code
    // must not take its base as a range of its own.
    EXPECT_EQ(Z(0).dpu[0].vis_size, 0u);
    EXPECT_EQ(Z(0).vpu[0].vis_base, vpu);
    // 0xfd800000 bytes, from offset 0x2800000 up to the 4 GiB offset. The GPU takes all the rest
    // of the 8 GiB.
    EXPECT_EQ(Z(0).vpu[0].vis_size, 4 * GiB - 0x1400000 - 0x1400000); // the room below the line
    EXPECT_EQ(Z(0).gpu.vis_base + Z(0).gpu.vis_size, kVramBarPhys + 8 * GiB);

    // small shares stay apart
    bring_up(8 * GiB, 0x1400000, 0x4000000, 0x8000000);
    is_need_limit_vpu_and_dpu = 1;
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    ASSERT_EQ(hal_vram_init(&L(), 0, 1, 1), 0);
    // Here the two shares end at offset 0xe800000, far below the line, so the limit changes
    // nothing.
    EXPECT_EQ(Z(0).vpu_dpu_limited, 0);
    EXPECT_EQ(Z(0).dpu[0].vis_size, 0x4000000u);
}

TEST_F(HalLayout, InvisibleSharesFollowTheVisibleOnes)
{
    bring_up(1 * GiB, 0x1400000, 0x4000000, 0x8000000);
    rec_->chip.has_inv_mem = 1;
    rec_->chip.vram_total_size = 3 * GiB;
    rec_->chip.inv_dpu_mem_size = 0x10000000;
    rec_->chip.inv_vpu_mem_size = 0x20000000;
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    // 3 GiB in total less the 1 GiB BAR leaves 2 GiB that the CPU cannot reach. The display and
    // VPU shares come off that, leaving 0x50000000.
    EXPECT_EQ(L().inv_gpu_total_size, 2 * GiB - 0x30000000);
    gpu_vram_num = 2;
    // Run again because the region count has changed, and the layout below reads the totals from
    // this step.
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    ASSERT_EQ(hal_vram_init(&L(), 0, 1, 2), 0);
    // Invisible memory has no CPU address, so its bases are device addresses, unlike the visible
    // ones in the tests above.
    const uint64_t t0 = 0x1000000000ull + GiB; // device address of the first invisible byte
    const uint64_t step = GiB;                 // 2 GiB over two zones
    for (int k = 0; k < 2; k++) {
        uint64_t t = t0 + k * step;
        EXPECT_EQ(Z(k).dpu[0].inv_base, t);
        EXPECT_EQ(Z(k).dpu[0].inv_size, 0x8000000u);
        EXPECT_EQ(Z(k).vpu[0].inv_base, t + 0x8000000);
        // Per zone the shares are halved: 0x8000000 for the display and 0x10000000 for the VPU, so
        // the GPU starts at 0x18000000. The two GPU parts of 0x28000000 add up to the 0x50000000
        // total. Nothing is held back between the ranges.
        EXPECT_EQ(Z(k).gpu.inv_base, t + 0x18000000);
        EXPECT_EQ(Z(k).gpu.inv_size, GiB - 0x18000000);
        EXPECT_EQ(Z(k).inv_vpu_dpu_limited, 0);
    }
}

TEST_F(HalLayout, AddressesTranslateBothWays)
{
    bring_up(1 * GiB, 0x1400000, 0x4000000, 0x8000000);
    rec_->chip.has_inv_mem = 1;
    rec_->chip.vram_total_size = 2 * GiB;
    rec_->chip.ops.get_vram_pcie_base = other_pcie_base;
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    vesk_sim_log_clear();
    const uint64_t dev_base = 0x1000000000ull;
    // The first byte, one inside and the last byte of the visible range, so an off-by-one at
    // either end is caught.
    for (uint64_t off : {uint64_t{0}, uint64_t{0x1234}, GiB - 1}) {
        uint64_t cpu = kVramBarPhys + off;
        uint64_t d = kt4n_cpu_paddr_to_dev_paddr(dev_, cpu);
        EXPECT_EQ(d, dev_base + off);
        EXPECT_EQ(kt4n_dev_paddr_to_cpu_paddr(dev_, d), cpu);
        uint64_t bus = kt4n_cpu_paddr_to_pcie_paddr(dev_, cpu);
        EXPECT_EQ(bus, 0x3000000000ull + off);
        EXPECT_EQ(kt4n_pcie_paddr_to_cpu_paddr(dev_, bus), cpu);
        EXPECT_TRUE(kt4n_hal_is_visible_vram(dev_, d));
        EXPECT_FALSE(kt4n_hal_is_invisible_vram(dev_, d));
    }
    // Valid translations log nothing, which also makes the message below certain to come from the
    // invisible address.
    EXPECT_EQ(lines(), 0u);
    const uint64_t first_invisible = dev_base + GiB;
    // There is no CPU address to give, so the result is 0, with a message and a stack dump to
    // point at the caller.
    EXPECT_EQ(kt4n_dev_paddr_to_cpu_paddr(dev_, first_invisible), 0u);
    EXPECT_GE(line("dev_paddr 0x1040000000 is invisible vram, cannot convert to cpu_paddr. inv_vram_base:0x1040000000, "
                   "inv_vram_end:1080000000"),
              0);
    EXPECT_EQ(vesk_sim_stack_dumps(), 1u);
    EXPECT_TRUE(kt4n_hal_is_invisible_vram(dev_, first_invisible));
    EXPECT_FALSE(kt4n_hal_is_visible_vram(dev_, first_invisible));
    EXPECT_FALSE(kt4n_hal_is_invisible_vram(dev_, dev_base + 2 * GiB)); // beyond all VRAM
    EXPECT_EQ(kt4n_hal_get_inv_mem_total_size(dev_), GiB);
    EXPECT_EQ(kt4n_hal_get_visable_mem_total_size(dev_), GiB);
    // With the flag off, all of the 2 GiB counts as visible and the same address changes sides.
    rec_->chip.has_inv_mem = 0;
    EXPECT_TRUE(kt4n_hal_is_visible_vram(dev_, first_invisible));
    EXPECT_EQ(kt4n_hal_get_inv_mem_total_size(dev_), 0u);
    EXPECT_EQ(kt4n_hal_get_visable_mem_total_size(dev_), 2 * GiB);
}

// Sets one high bit, which cpu_of clears again: 0x5000 becomes 0x800000005000 and comes back as
// 0x5000.
uint64_t gtt_of(kt4n_hal_rec *, uint64_t cpu) { return cpu | 0x800000000000ull; }
uint64_t cpu_of(kt4n_hal_rec *, uint64_t gtt) { return gtt & ~0x800000000000ull; }
bool any_gtt(kt4n_hal_rec *, uint64_t) { return true; }
// Installed as the is_left_vram hook. It answers true for odd addresses, so its effect is easy to
// tell from the default.
bool right_half(kt4n_hal_rec *, uint64_t addr) { return addr & 1; }

TEST_F(HalLayout, GttAndSideQueries)
{
    bring_up(1 * GiB, 0x1400000, 0x4000000, 0x8000000);
    EXPECT_EQ(kt4n_cpu_paddr_to_gtt_paddr(dev_, 0x5000), 0u); // no hook
    EXPECT_FALSE(kt4n_hal_is_gtt_mem(dev_, 0x5000));
    // Without a hook the answer is true, whereas the GTT queries default to 0 and false.
    EXPECT_TRUE(kt4n_hal_is_left_vram(dev_, 0x5001));
    rec_->chip.ops.get_gtt_dev_addr = gtt_of;
    rec_->chip.ops.get_cpu_paddr_by_gtt_paddr = cpu_of;
    rec_->chip.ops.is_gtt_mem = any_gtt;
    rec_->chip.ops.is_left_vram = right_half;
    EXPECT_EQ(kt4n_gtt_paddr_to_cpu_paddr(dev_, kt4n_cpu_paddr_to_gtt_paddr(dev_, 0x5000)), 0x5000u);
    // The hook says yes to everything, so each false must come from the BAR range checks made
    // before it. Both ranges include their end address; the first address that can be GTT is one
    // past it.
    struct {
        uint64_t addr;
        bool gtt;
    } cases[] = {{kRegBarPhys, false},           {kRegBarPhys + kRegBarLen, false}, // the end is included
                 {kRegBarPhys + kRegBarLen + 1, true}, {kVramBarPhys + GiB, false},
                 {kVramBarPhys + GiB + 1, true},  {0x5000, true}};
    for (const auto &c : cases)
        EXPECT_EQ(kt4n_hal_is_gtt_mem(dev_, c.addr), c.gtt) << std::hex << c.addr;
    EXPECT_FALSE(kt4n_hal_is_left_vram(dev_, 0x5000));

    struct vesk_device *none = vesk_sim_device_create("no-record", nullptr);
    vesk_sim_log_clear();
    // A device with no record behind it: the queries must return neutral values and not follow the
    // null pointer.
    EXPECT_EQ(kt4n_hal_get_sys_reg_base(none), nullptr);
    EXPECT_EQ(kt4n_hal_get_bar0_reg_paddr(none), 0u);
    EXPECT_EQ(kt4n_hal_is_sharing_gpu_heap(none), 0);
    EXPECT_EQ(kt4n_hal_get_vram_pcie_base(none), 0u);
    EXPECT_FALSE(kt4n_hal_is_left_vram(none, 1));
    // Five queries, three messages. The exact count also catches a query that starts to log or
    // falls silent.
    ASSERT_EQ(lines(), 3u);
    EXPECT_STREQ(vesk_sim_log_text(0), "pdev_rsrc is NULL in kt4n_hal_get_sys_reg_base()");
    EXPECT_STREQ(vesk_sim_log_text(1), "pdev_rsrc bar0_reg is NULL in kt4n_hal_get_bar0_reg_paddr()");
    EXPECT_NE(std::string(vesk_sim_log_text(2)).find("invalid dev param"), std::string::npos);
    vesk_sim_device_destroy(none);
}

} // namespace
} // namespace halt
