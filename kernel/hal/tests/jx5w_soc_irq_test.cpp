// jx5w interrupts and raw synchronisation: the id mapping (bad ids are
// refused), the top-level handler's masking, the mailbox response check,
// and the raw sync polls as register traces.
#include "jx6_fixture.h"

extern "C" {
#include "jx5w_soc.h"
}

namespace halt {
namespace {

// Exercises interrupt delivery and raw synchronisation against simulated registers. In the first
// fixture a test installs and enables callbacks, pokes the status and mask registers, and calls
// the top-level handler directly; the journal then shows the order of mask writes. The second
// fixture switches raw sync on before the chip is made and feeds status words to the poll. Two
// groups of status and mask registers are used, and a set mask bit blocks its source.
constexpr uint32_t kSys = KT4N_HAL_MOD_SYS;
constexpr int32_t kStatus0 = 19, kStatus1 = 20, kMask0 = 23, kMask1 = 24;
constexpr int32_t kRawReq = 131, kRawStatus = 132, kRawClear = 133;

class Jx5wIrqTest : public Jx6Test {
protected:
    void SetUp() override
    {
        Jx6Test::SetUp();
        make_chip(KT4N_CHIP_JX5W);
        // A fatal failure inside make_chip() returns only from that helper, so it has to be
        // checked before the hooks are used.
        if (HasFatalFailure())
            return;
        rec_->chip.ops.irq_init(rec_);
        // irq_init() writes registers too; clearing here keeps those writes out of the traces the
        // tests compare.
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
    }
    int handle() { return rec_->chip.ops.irq_handler(0, rec_); }
};

// The callbacks are plain functions without a context argument in use, so they share this counter
// and self_dev. A test resets the counter before it installs them.
int calls = 0;
void count_call(void *) { calls++; }
struct vesk_device *self_dev = nullptr;
// Disables its own interrupt from inside the callback, the case where the handler must not unmask
// the source again on its way out.
void disable_self(void *) { calls++, kt4n_hal_dev_disable_irq(self_dev, 0); }

TEST_F(Jx5wIrqTest, IdsMapToSlotsAndBadIdsAreRefused)
{
    const struct {
        int id, slot;
    } cases[] = {{0, 0}, {3, 3}, {4, 4}, {8, 4}, {12, 5}, {18, 9}, {20, 12}, {21, 13}, {30, 15}, {9, -1}, {121, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(rec_->chip.ops.find_chip_irq(rec_, c.id), c.slot) << c.id;
    EXPECT_GE(line("irqId:9 invalid !"), 0);

    // Enabling a bad id must not unmask display controller 0.
    poke(kSys, kMask0, 0xffffffffu);
    EXPECT_EQ(kt4n_hal_dev_enable_irq(rec_->dev, 9), -22);
    EXPECT_EQ(rec_->irq_table[0].enabled, 0);
    EXPECT_EQ(sys(kMask0), 0xffffffffu);
    EXPECT_EQ(kt4n_hal_dev_enable_irq(rec_->dev, 8), 0);
    // Id 8 owns bit 0 of the first mask, and enabling it clears just that bit. The refused id 9
    // before it left the mask at all ones.
    EXPECT_EQ(sys(kMask0), 0xfffffffeu);
    EXPECT_EQ(rec_->irq_desc[10].bit_mask, 0u);
    EXPECT_EQ(rec_->chip.ops.get_gpu_irq(rec_, 3), 4u);
}

TEST_F(Jx5wIrqTest, HandlerCallsPendingSourcesAndUnmasksEnabledOnes)
{
    calls = 0;
    self_dev = rec_->dev;
    ASSERT_EQ(kt4n_hal_set_irq_handler(rec_->dev, 8, count_call, nullptr), 0);
    ASSERT_EQ(kt4n_hal_dev_enable_irq(rec_->dev, 8), 0);
    ASSERT_EQ(kt4n_hal_set_irq_handler(rec_->dev, 0, disable_self, nullptr), 0);
    ASSERT_EQ(kt4n_hal_dev_enable_irq(rec_->dev, 0), 0);
    ASSERT_EQ(kt4n_hal_set_irq_handler(rec_->dev, 30, count_call, nullptr), 0);
    ASSERT_EQ(kt4n_hal_dev_enable_irq(rec_->dev, 30), 0);
    // GPU and display 0 pending; the mailbox is enabled but masked.
    poke(kSys, kStatus0, 0x201);
    poke(kSys, kMask0, 0x201);
    poke(kSys, kMask1, 0x100000);
    vesk_sim_journal_clear();
    vesk_sim_log_clear();
    EXPECT_EQ(handle(), kt4n_VESK_IRQ_HANDLED);
    // Two sources are pending, bit 0 for id 8 and bit 9 for id 0. Id 30 is enabled but has no
    // status bit set, so its callback does not run.
    EXPECT_EQ(calls, 2);
    // Masked while the callbacks ran, then the saved masks less every
    // enabled source; the slot that disabled itself stays masked, without
    // a warning.
    EXPECT_EQ(writes_to(kSys, kMask0), (std::vector<uint32_t>{0xffffffffu, 0xffffffffu, 0x200u}));
    EXPECT_EQ(writes_to(kSys, kMask1), (std::vector<uint32_t>{0xffffffffu, 0x0u}));
    EXPECT_EQ(line("intr_mask[0] maybe invalid, irq-0"), -1);
    EXPECT_GE(line("intr_mask[0] maybe invalid, irq-4 is enabled, but mask is: 0x201"), 0);
    EXPECT_GE(line("intr_mask[1] maybe invalid, irq-15 is enabled, but mask is: 0x100000"), 0);
    EXPECT_TRUE(writes_to(kSys, kStatus0).empty()); // sources are acknowledged by their callbacks
}

// The register model below is installed with a null context, so its callback finds the window, the
// record and the status offset through these globals, which the test must set first.
struct vesk_sim_window *g_regs = nullptr;
kt4n_hal_rec *g_rec = nullptr;
uint64_t g_status1_off = 0;
// The mailbox raise reaches the driver as an interrupt of group 1.
uint64_t raise_mailbox(void *, vesk_sim_window *, uint64_t, unsigned, uint64_t written, uint64_t)
{
    // The handler runs inside the register write itself, so the response has arrived before the
    // writing code goes on to wait for it.
    if (written & 1) {
        vesk_sim_poke32(g_regs, g_status1_off, 0x100000);
        g_rec->chip.ops.irq_handler(0, g_rec);
    }
    return written;
}

TEST_F(Jx5wIrqTest, MailboxResponsePicksTheMode)
{
    g_regs = regs_;
    g_rec = rec_;
    g_status1_off = off(kSys, kStatus1);
    ASSERT_EQ(vesk_sim_reg_model(regs_, off(KT4N_HAL_MOD_PCIE, 194), nullptr, raise_mailbox, nullptr), 0);
    EXPECT_TRUE(rec_->chip.ops.check_pcie_irq_response(rec_));
    EXPECT_EQ(rec_->pcie_irq_done, 1);
    EXPECT_EQ(rec_->pcie_irq_completion, nullptr);
    EXPECT_EQ(rec_->irq_table[15].enabled, 0);
    EXPECT_EQ(peek(KT4N_HAL_MOD_PCIE, 193) & 1, 1u); // cleared by the handler
    // Without the model a write to the register raises nothing, which sets up the unanswered case
    // that follows.
    vesk_sim_reg_model_remove(regs_, off(KT4N_HAL_MOD_PCIE, 194));

    vesk_sim_set_wait_grace_ms(0);
    // The first half left this bit set. Zeroing it lets the last check show that the time-out path
    // sets it as well.
    poke(KT4N_HAL_MOD_PCIE, 193, 0);
    vesk_sim_log_clear();
    EXPECT_FALSE(rec_->chip.ops.check_pcie_irq_response(rec_));
    EXPECT_GE(line("pcie irq not response,timeout :5000ms"), 0);
    EXPECT_EQ(rec_->irq_table[15].enabled, 0);
    // Both outcomes leave the same state behind: slot 15 disabled and the mailbox bit written.
    EXPECT_EQ(peek(KT4N_HAL_MOD_PCIE, 193) & 1, 1u);
}

TEST_F(Jx5wIrqTest, McuDoorbell)
{
    EXPECT_EQ(rec_->chip.ops.mcufw_comm_irq_trigger(rec_), 0);
    EXPECT_EQ(sys(26) & (1u << 29), 1u << 29);
    EXPECT_EQ(peek(KT4N_HAL_MOD_BMC, 63) & 0x100, 0x100u);
}

class Jx5wRawTest : public Jx6Test {
protected:
    void SetUp() override
    {
        Jx6Test::SetUp();
        // The flag must be set before make_chip(), because chip init decides by it whether the raw
        // sync hook is filled in; with the flag off the hook stays null.
        jx5w_raw_enable = 1;
        make_chip(KT4N_CHIP_JX5W);
        if (HasFatalFailure())
            return;
        poke(kSys, 1, 0xffffffffu);
        jx5w_raw_init(rec_);
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, so the global flag does not leak into tests
        // that expect the hook to be null.
        jx5w_raw_enable = 0;
        Jx6Test::TearDown();
    }
};

TEST_F(Jx5wRawTest, InitBaseAndBadArguments)
{
    EXPECT_NE(rec_->chip.ops.sync_raw_intr, nullptr);
    EXPECT_EQ(peek(KT4N_HAL_MOD_C2D, 10), 2u);
    EXPECT_EQ(peek(KT4N_HAL_MOD_C2D, 11), 0u);
    EXPECT_EQ(peek(KT4N_HAL_MOD_LPDDR1, 1), 0x1fff0e05u);
    EXPECT_EQ(sys(kRawReq), 0xfc0u);
    EXPECT_EQ(sys(135), 0xffffu);
    EXPECT_EQ(jx5w_set_gpu_raw_base(rec_, 0x123456000ull), 1);
    // The address is stored in 4 KiB pages with bit 28 set: 0x123456000 >> 12 is 0x123456, which
    // gives 0x10123456.
    EXPECT_EQ(sys(136), 0x10123456u);

    vesk_sim_journal_clear();
    // Masters and actions both run from 0 to 2, so 3 is the first refused value of each.
    jx5w_sync_raw_intr(rec_, 3, 0);
    jx5w_sync_raw_intr(rec_, 0, 3);
    EXPECT_TRUE(writes().empty());
    EXPECT_GE(line("raw error master type"), 0);
    EXPECT_GE(line("raw error action type"), 0);
}

// Action 0 is a read, 1 a write and 2 both. For master m the request bit is m for a write and 3 +
// m for a read. The status word uses the same bits for done, then 6 + m for a write time-out and 9
// + m for a read time-out. Master 1 with action 2 therefore requests 0x12 on top of 0xfc0, giving
// 0xfd2, and 0x90 means read done with write timed out.
struct RawCase {
    const char *what;
    uint32_t master, action, status, want_request, want_clear;
    const char *log;
};

TEST_F(Jx5wRawTest, SyncAnswers)
{
    const RawCase cases[] = {
        {"write done", 1, 1, 0x2, 0xfc2, 0x2, nullptr},
        {"read done", 2, 0, 0x20, 0xfe0, 0x20, nullptr},
        {"write time-out", 0, 1, 0x40, 0xfc1, 0x40, "raw sync W Timeout 1 total:1"},
        {"read time-out", 0, 0, 0x200, 0xfc8, 0x200, nullptr},
        {"both done at once", 0, 2, 0x9, 0xfc9, 0x9, nullptr},
        {"read done, write time-out", 1, 2, 0x10 | 0x80, 0xfd2, 0x90, nullptr},
    };
    for (const RawCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Bit 11 marks the access as posted; without it no request bit is set, as the next test
        // shows.
        poke(KT4N_HAL_MOD_LPDDR0, 1, 0x800);
        poke(kSys, kRawReq, 0xfc0);
        // The answer is in place before the call, so the poll finds it at once. The expected clear
        // value repeats exactly the bits answered.
        poke(kSys, kRawStatus, c.status);
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
        jx5w_sync_raw_intr(rec_, c.master, c.action);
        EXPECT_EQ(sys(kRawReq), c.want_request);
        EXPECT_EQ(writes_to(kSys, kRawClear), std::vector<uint32_t>{c.want_clear});
        if (c.log) {
            EXPECT_GE(line(c.log), 0);
        }
    }
}

TEST_F(Jx5wRawTest, UnpostedAndUnansweredPollsAreBounded)
{
    // Not posted: no request bit, but the poll runs; a read time-out with
    // no write result logs on every poll until the bound.
    poke(KT4N_HAL_MOD_LPDDR0, 1, 0);
    poke(kSys, kRawStatus, 0x200);
    // Action 2 needs a result for both directions. The read time-out alone does not end the poll,
    // so the status is read 1001 times and nothing is cleared.
    jx5w_sync_raw_intr(rec_, 0, 2);
    EXPECT_EQ(sys(kRawReq), 0xfc0u);
    EXPECT_TRUE(writes_to(kSys, kRawClear).empty());
    EXPECT_EQ(vesk_sim_log_count_matching("raw sync R timeout"), 1001u);
    EXPECT_GE(line("raw_intr_status fail !!! action:2"), 0);
    EXPECT_EQ(reads_of(kSys, kRawStatus), 1001u);
}

} // namespace
} // namespace halt
