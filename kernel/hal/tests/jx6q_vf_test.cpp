// The jx6q virtual function: VRAM grants through the init-data block and
// mailbox interrupts, bounded by the VRAM BAR, with the extension callback
// out of interrupt context; the VF dispatcher.
#include "jx6_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace halt {
namespace {

constexpr uint64_t kBar = 0x10000000ull; // 256 MiB VRAM BAR
constexpr uint64_t kMiB = 1ull << 20;

// The callback runs from deferred work on another thread while the test waits, so all values it
// hands over are atomic.
std::atomic<int> extensions{0};
std::atomic<uint64_t> last_growth{0}, last_addr{0};
std::atomic<bool> ran_in_interrupt{false};
void extend(struct vesk_platform_device *, uint64_t growth, uint64_t addr)
{
    ran_in_interrupt = kt4n_vesk_in_interrupt();
    last_growth = growth;
    last_addr = addr;
    // Counted last on purpose: once the test sees the new count, the growth, address and context
    // stored above are visible as well.
    extensions++;
}

class Jx6qVfTest : public Jx6Test {
protected:
    void SetUp() override
    {
        Jx6Test::SetUp();
        // Chip init is left out because the VF init below takes its place. The VRAM is backed with
        // memory so that block() can write the init data.
        make_chip(KT4N_CHIP_JX6Q, false, kBar, true);
        vram_ = vesk_sim_pci_bar_window(pci_, 2);
        jx6q_soc_vf_chip_init(rec_);
        // This needs sys_reg_offset, which the VF init fills in, so it cannot move above that
        // call.
        rec_->sys_reg_base = static_cast<uint8_t *>(rec_->reg_base) + rec_->chip.sys_reg_offset;
        rec_->vram_bar_len = kBar;
        rec_->vram_layout.vram_dev_base = 0x1000000000ull;
        extensions = 0;
    }
    void TearDown() override
    {
        if (rec_ && rec_->irq_en_lock) {
            kt4n_vesk_spinlock_free(rec_->irq_en_lock);
            rec_->irq_en_lock = nullptr;
        }
        Jx6Test::TearDown();
    }
    // Plays the host's side of the shared block: type at byte 0, size in MiB at 8 and VF id at 12.
    // Type 0 is init data and type 1 a later VRAM grant.
    void block(uint32_t type, uint32_t size_mib, uint32_t id)
    {
        vesk_sim_poke32(vram_, 0, type);
        vesk_sim_poke32(vram_, 8, size_mib);
        vesk_sim_poke32(vram_, 12, id);
    }
    void irq_setup()
    {
        rec_->irq_en_lock = kt4n_vesk_spinlock_alloc();
        rec_->chip.ops.irq_init(rec_);
    }
    // Raises mailbox bit 0 and runs the dispatcher at once on the calling thread. The block has to
    // be filled before this, because the handler reads it during the call.
    int mailbox()
    {
        poke(KT4N_HAL_MOD_SYS, 0, 1);
        return rec_->chip.ops.irq_handler(0, rec_);
    }
    // Waits at most 200 * 5 ms, about one second. The final comparison is for equality, so one
    // callback too many fails as well.
    bool wait_extensions(int n)
    {
        for (int i = 0; i < 200 && extensions < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return extensions == n;
    }
    struct vesk_sim_window *vram_ = nullptr;
};

TEST_F(Jx6qVfTest, InitDataGrantsVramAndVfId)
{
    EXPECT_EQ(rec_->chip.vram_reserved_size, hal_get_modparam_vram_reserved_size() + 4096);
    EXPECT_EQ(rec_->chip.ops.setpll, nullptr);
    EXPECT_EQ(rec_->chip.ops.mask_interrupt, nullptr);
    EXPECT_EQ(rec_->chip.ops.getpll(rec_, 3), 1000);
    struct Case {
        uint32_t size, id;
        uint64_t len, gtt;
    };
    // The second case goes from 128 down to 64 MiB: init data may shrink the length, which a
    // mailbox grant may not.
    const Case cases[] = {{128, 4, 128 * kMiB, 0x9800000000ull}, {64, 3, 64 * kMiB, 0x1800000000ull}};
    for (const Case &c : cases) {
        block(0, c.size, c.id);
        rec_->chip.has_gtt_mem = 1;
        jx6q_request_init_data(rec_);
        EXPECT_EQ(rec_->vram_bar_len, c.len);
        EXPECT_EQ(rec_->vf_id, c.id);
        EXPECT_EQ(rec_->chip.gtt_dev_base, c.gtt);
        EXPECT_NE(rec_->vf_init_data, nullptr);
    }
    // No data and a hostile size word both leave the record as it was.
    void *mapping = rec_->vf_init_data;
    // 0 stands for no data and 257 is one MiB above the 256 MiB BAR. The block also carries id 6,
    // so a vf_id still at 3 proves that nothing was taken over from a refused block.
    for (uint32_t size : {0u, 0xffffffffu, 257u}) {
        block(0, size, 6);
        jx6q_request_init_data(rec_);
        EXPECT_EQ(rec_->vram_bar_len, 64 * kMiB);
        EXPECT_EQ(rec_->vf_id, 3u);
        EXPECT_EQ(rec_->vf_init_data, mapping);
    }
    EXPECT_GE(line("exceeds the vram bar"), 0);
    EXPECT_EQ(vesk_sim_window_mappings(vram_), 1); // the kept init-data mapping only

    // 64 MiB of a 2 GiB layout: the invisible zone sizes.
    rec_->chip.ops.init_vram_total_size(rec_, dev_);
    EXPECT_EQ(rec_->chip.vram_total_size, 0x80000000ull);
    EXPECT_EQ(rec_->chip.has_inv_mem, 1);
    EXPECT_EQ(rec_->chip.inv_vpu_mem_size, 0x1e000000ull);
}

TEST_F(Jx6qVfTest, MailboxGrantsReachTheCallbackOutOfInterruptContext)
{
    block(0, 128, 2);
    jx6q_request_init_data(rec_);
    irq_setup();
    EXPECT_EQ(vesk_sim_peek32(regs_, 0xbe0), 1u);
    rec_->chip.ops.mailbox_handler = extend;

    block(1, 192, 2);
    EXPECT_EQ(mailbox(), kt4n_VESK_IRQ_HANDLED);
    // The new length is in place as soon as the handler returns; only the callback is deferred.
    EXPECT_EQ(rec_->vram_bar_len, 192 * kMiB);
    EXPECT_EQ(sys(0) & 1, 0u);
    ASSERT_TRUE(wait_extensions(1));
    EXPECT_FALSE(ran_in_interrupt);
    // The growth is 192 - 128 = 64 MiB, and the added zone begins where the old one ended, at the
    // device base plus 128 MiB.
    EXPECT_EQ(last_growth, 64 * kMiB);
    EXPECT_EQ(last_addr, 0x1000000000ull + 128 * kMiB);
    EXPECT_GE(line("msg type:UPDATE_VRAM_SIZE"), 0);

    // A grant beyond the BAR, and one that does not grow, are refused.
    for (uint32_t size : {0xffffffffu, 257u, 192u, 100u}) {
        // The first two exceed the BAR, 192 equals the present size and 100 is below it.
        block(1, size, 2);
        mailbox();
        EXPECT_EQ(rec_->vram_bar_len, 192 * kMiB);
    }
    EXPECT_GE(line("exceeds the vram bar"), 0);
    EXPECT_GE(line("error: extern vram size < old vram size"), 0);
    // Gives wrongly queued work time to run before the count is checked; without the pause a late
    // extra callback would go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(extensions, 1);

    // Without a callback the growth is kept and logged from the work.
    rec_->chip.ops.mailbox_handler = nullptr;
    // 256 MiB is exactly the BAR length, so the bound includes its end.
    block(1, 256, 2);
    mailbox();
    EXPECT_EQ(rec_->vram_bar_len, 256 * kMiB);
    for (int i = 0; i < 200 && line("vf_extern_gpu_heap is NULL") < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(line("vf_extern_gpu_heap is NULL"), 0);
}

TEST_F(Jx6qVfTest, MailboxBeforeInitDataOnlyAcknowledges)
{
    irq_setup();
    rec_->chip.ops.mailbox_handler = extend;
    // Of 0xffff0003 only 0x2 may remain: bit 0 is acknowledged, bit 1 is left pending and the
    // upper half is not kept.
    poke(KT4N_HAL_MOD_SYS, 0, 0xffff0003u);
    rec_->chip.ops.irq_handler(0, rec_);
    EXPECT_EQ(sys(0), 0x2u);
    EXPECT_EQ(rec_->vram_bar_len, kBar);
    EXPECT_EQ(extensions, 0);
}

TEST_F(Jx6qVfTest, DispatcherOrderAndInvalidStatus)
{
    irq_setup();
    // Static because the handler is passed as a plain function pointer, which a lambda with
    // captures cannot become. It outlives the test, hence the clear.
    static std::vector<int> seen;
    seen.clear();
    for (int id : {8, 12, 13, 19, 20}) {
        kt4n_hal_set_irq_handler(
            dev_, id, [](void *d) { seen.push_back(static_cast<int>(reinterpret_cast<intptr_t>(d))); },
            reinterpret_cast<void *>(static_cast<intptr_t>(id)));
        kt4n_hal_dev_enable_irq(dev_, id);
    }
    // 0x13 sets bits 0, 1 and 4. The unknown bit 4 is logged but must not keep the two valid
    // sources from being served.
    poke(KT4N_HAL_MOD_SYS, 9, 0x13);
    poke(KT4N_HAL_MOD_SYS, 10, 0x55);
    vesk_sim_journal_clear();
    EXPECT_EQ(rec_->chip.ops.irq_handler(0, rec_), kt4n_VESK_IRQ_HANDLED);
    EXPECT_EQ(seen, (std::vector<int>{8, 12})); // bits 0 and 1; bit 4 is no source
    EXPECT_GE(line("INVAILD IRQ Status: 0x13"), 0);
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_SYS, 10), (std::vector<uint32_t>{0xffffffffu, 0x55}));

    // 0x6 sets bits 1 and 2, and id 13 is served before id 12, so dispatch does not simply follow
    // the bit order.
    poke(KT4N_HAL_MOD_SYS, 9, 0x6);
    seen.clear();
    rec_->chip.ops.irq_handler(0, rec_);
    EXPECT_EQ(seen, (std::vector<int>{13, 12}));

    // With nothing pending the interrupt is reported as not ours, yet the mask is still closed and
    // restored, which accounts for the two writes.
    poke(KT4N_HAL_MOD_SYS, 9, 0);
    vesk_sim_journal_clear();
    EXPECT_EQ(rec_->chip.ops.irq_handler(0, rec_), kt4n_VESK_IRQ_NONE);
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_SYS, 10).size(), 2u);

    gpu_mc_mode = 2;
    EXPECT_EQ(rec_->chip.ops.get_gpu_irq(rec_, 0), 11u);
    // The value already in the register has to survive: 0x20000 becomes 0x20200.
    poke(KT4N_HAL_MOD_SYS, 164, 0x20000);
    EXPECT_EQ(rec_->chip.ops.pdp_video_set(rec_, 1, 6), 0);
    EXPECT_EQ(sys(164), 0x20200u);
}

TEST_F(Jx6qVfTest, QuickTestStaysInsideTheGrant)
{
    // The quick test has to compare its highest address with the granted length before it starts,
    // since the BAR itself is larger and the access would otherwise go through.
    rec_->vram_bar_len = 0x8000000; // below the test's last word
    vesk_sim_journal_clear();
    rec_->chip.ops.quick_test(rec_);
    EXPECT_GE(line("too small for the ddr test"), 0);
    EXPECT_EQ(vesk_sim_journal_count_for(vram_, UINT64_MAX, -1), 0u);
}

} // namespace
} // namespace halt
