// jx8 power-domain transitions.
#include "jx8_fixture.h"

namespace halt {
namespace {

class Jx8PpuTest : public Jx8Test {
protected:
    void SetUp() override
    {
        Jx8Test::SetUp();
        make_jx8();
    }
};

enum Op { ON, OFF, RESET, RESET_AUTO_ON, CLK_OFF, FLR };

// Gives the differently shaped entry points one signature, so that a table row can name its
// operation. The two resets differ only in the last argument, which asks for the domain to be
// powered on again afterwards.
uint8_t run(kt4n_hal_rec *rec, Op op, uint32_t id)
{
    switch (op) {
    case ON: return jx8_soc_ppu_module_power_on(rec, id);
    case OFF: return jx8_soc_ppu_module_power_off(rec, id);
    case RESET: return jx8_soc_ppu_module_power_reset(rec, id, 0);
    case RESET_AUTO_ON: return jx8_soc_ppu_module_power_reset(rec, id, 1);
    case CLK_OFF: return jx8_soc_ppu_module_clk_off(rec, id);
    case FLR: return jx8_soc_ppu_module_flr_reset(rec, id);
    }
    return 0;
}

TEST_F(Jx8PpuTest, TransitionsByCapability)
{
    struct Case {
        Op op;
        uint32_t id;       // domain
        // The unit's module number is 69 plus the domain number: domain 23 is 92 and domain 7 is
        // 76.
        uint32_t module;   // its unit
        uint32_t start;    // status before
        uint8_t result;
        // A request is a single bit, and the status ends up as the same value: 1 on, 2 off, 4
        // reset, 8 clock gated, 16 function-level reset. RESET_AUTO_ON is the exception, as it
        // requests 4 and ends at 1.
        int32_t request;   // value written to register 1, -1: none
        uint32_t end;      // status after
        const char *line;  // a line that must be logged
    };
    // The rows cover three outcomes. A domain already in the wanted state succeeds without a
    // write, an operation its domain does not support returns 0 without a write, and the others
    // write one request. Status 6 is 4 and 2 together; since the highest bit names it a reset,
    // powering off still writes its request although the off bit is set.
    const Case cases[] = {
        {ON, 23, 92, 2, 1, 1, 1, "gpu power on transfer success."},
        {ON, 4, 73, 1, 1, -1, 1, "vdec0 current power status: power on"},     // already on: no write
        {ON, 4, 73, 0, 1, -1, 0, "vdec0 current power status: power on"},     // 0 counts as on
        {OFF, 23, 92, 1, 1, 2, 2, "gpu power down transfer success."},        // gpu may power off
        {CLK_OFF, 23, 92, 1, 0, -1, 1, "gpu ppu clk gate failed, not support!"},
        {CLK_OFF, 9, 78, 1, 1, 8, 8, "venc0 power Clk_gate transfer success."},
        {RESET, 7, 76, 1, 1, 4, 4, "aisr power reset transfer success."},
        {RESET_AUTO_ON, 7, 76, 1, 1, 4, 1, "aisr power reset transfer success."},
        {FLR, 15, 84, 1, 0, -1, 1, "hdmi0 ppu flr reset failed, not support!"},
        {FLR, 8, 77, 1, 1, 16, 16, "audio power flr_reset transfer success."},
        {OFF, 2, 71, 6, 1, 2, 2, "vesklink0 current power status: power reset"}, // 6: highest bit names it
        {OFF, 1, 70, 1, 0, -1, 1, "slc0_1 ppu power down failed, not support!"},
        {RESET, 0, 69, 4, 1, -1, 4, "lowspeed current power status: power reset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " domain " << c.id);
        set_domain_status(c.module, c.start);
        // Register 11 starts at zero, so bit 0x200 found there after an automatic power-on must
        // come from this row's operation.
        poke(c.module, 11, 0);
        // Journal and log are emptied after the starting state is in place, so that the checks
        // below see nothing left from the row before.
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
        EXPECT_EQ(run(rec_, c.op, c.id), c.result);
        std::vector<uint32_t> req = writes_to(c.module, 1);
        if (c.request < 0)
            EXPECT_TRUE(req.empty());
        else
            EXPECT_EQ(req, std::vector<uint32_t>{static_cast<uint32_t>(c.request)});
        EXPECT_EQ(peek(c.module, 2), c.end);
        EXPECT_TRUE(logged(c.line)) << c.line;
        if (c.op == RESET_AUTO_ON) {
            EXPECT_EQ(peek(c.module, 11) & 0x200, 0x200u);
        }
    }
}

TEST_F(Jx8PpuTest, FailuresAreLoggedTwice)
{
    // The unit does not reach the requested state.
    ppu_obeys = false;
    // Domain 21 is unit 90. It starts powered on, so the request to power it off is really made
    // and cannot be answered by the early return for a state already reached.
    set_domain_status(90, 1);
    EXPECT_EQ(jx8_soc_ppu_module_power_off(rec_, 21), 0);
    // One failure gives two lines at level 3: the first about the status read back, the second
    // about the whole operation.
    EXPECT_EQ(level_of("vga power status read back error."), 3);
    EXPECT_EQ(level_of("vga ppu module power down failed!"), 3);

    // Unknown domains and a missing record.
    EXPECT_EQ(jx8_soc_ppu_module_power_on(rec_, 24), 0);
    EXPECT_EQ(jx8_soc_ppu_module_power_on(nullptr, 1), 0);
    EXPECT_TRUE(logged("rsrc null"));
    // 32 is the bit just above 16, the highest status the transitions use, so it has no name of
    // its own.
    EXPECT_STREQ(jx8_ppu_status_name(32), "power unknown");
}

TEST_F(Jx8PpuTest, HooksReachTheDomains)
{
    // Domain 7, the aisr unit, takes part in each of these operations. They run in sequence on one
    // status: the automatic power-on after the reset brings it back to 1, and the last call must
    // bring it from the function-level reset to 1 again.
    set_domain_status(76, 1);
    EXPECT_EQ(kt4n_hal_set_module_power_reset(dev_, 7, 1), 1);
    EXPECT_EQ(peek(76, 2), 1u);
    EXPECT_EQ(kt4n_hal_set_module_power_off(dev_, 7), 1);
    EXPECT_EQ(kt4n_hal_set_module_clk_off(dev_, 7), 1);
    EXPECT_EQ(kt4n_hal_set_module_flr_reset(dev_, 7), 1);
    EXPECT_EQ(kt4n_hal_set_module_power_on(dev_, 7), 1);
    EXPECT_EQ(peek(76, 2), 1u);
}

TEST_F(Jx8PpuTest, GpuIsolationRelease)
{
    poke(92, 12, 0xfffff);
    jx8_soc_gpu_isolation_release(rec_);
    // The release clears the low ten bits and must keep the others: 0xfffff becomes 0xffc00.
    EXPECT_EQ(peek(92, 12), 0xffc00u);
    EXPECT_TRUE(logged("gpu isolation reset release success!"));

    // A register that keeps its isolation bits.
    vesk_sim_reg_model(regs_, off(92, 12), nullptr,
                       [](void *, struct vesk_sim_window *, uint64_t, unsigned, uint64_t, uint64_t) -> uint64_t {
                           // Whatever is written, the cell ends up holding 0x3ff, the ten
                           // isolation bits, so the comparison after the release has to fail.
                           return 0x3ff;
                       },
                       nullptr);
    jx8_soc_gpu_isolation_release(rec_);
    EXPECT_TRUE(logged("the value of reading back is error!"));
    EXPECT_TRUE(logged("gpu isolation reset release failed!"));
}

} // namespace
} // namespace halt
