// The three core back-ends and the interrupt demultiplexer against the core
// model on the simulated board: firmware commands and their answers, the
// close and software-reset sequences, the BODA955 download, and how
// completions reach the instances' FIFOs.
#include "vpu_core_model.h"

#include <algorithm>

namespace {

using vtest::Answer;
using vtest::CoreRig;

class VpuBackendTest : public VpuTest {
protected:
    // Drains the slot's FIFO and returns its reasons, oldest first. Reading consumes them, so a
    // second call for the same slot sees only what arrived in between.
    static std::vector<uint32_t> Fifo(CoreRig &rig, uint32_t slot)
    {
        std::vector<uint32_t> out;
        uint32_t r;
        // Anything less than a whole 4-byte reason ends the loop, which includes an empty FIFO.
        while (kt4n_vesk_kfifo_out(rig.core.ctx.intr_kfifo[slot], &r, 4) == 4)
            out.push_back(r);
        return out;
    }
};

TEST_F(VpuBackendTest, Wave5InitProgramsTheCodeAndStartsTheCore)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    uint64_t b = rig.core.ctx.common_memory.dev_addr;

    EXPECT_EQ(vpu5_init_vpu(&rig.core.ctx), 0);
    EXPECT_EQ(rig.commands, std::vector<uint32_t>{W5_CMD_INIT_VPU});
    // The registers take the low 32 bits of the device address. The temporary area begins 0x200000
    // bytes (2 MiB) above the code.
    EXPECT_EQ(rig.Reg(W5_CODE_BASE), (uint32_t)b);
    EXPECT_EQ(rig.Reg(W5_TEMP_BASE), (uint32_t)(b + 0x200000));
    EXPECT_EQ(rig.Reg(W5_VPU_VINT_ENABLE), 0x8340u);
    EXPECT_EQ(rig.Reg(W5_SEC_AXI_SIZE), 0u);
    EXPECT_TRUE(Logged("unsupport chip type : 13"));

    // A common memory without a device address must be refused. The address is put back at once,
    // because the cases below need to get past this check.
    rig.core.ctx.common_memory.dev_addr = 0;
    EXPECT_EQ(vpu5_init_vpu(&rig.core.ctx), VPU_RET_FAILURE);
    rig.core.ctx.common_memory.dev_addr = b;
    // An answer is a success flag followed by a reason code. Success 0 makes init fail, and the
    // reason 0x77 has to show up in the log.
    rig.answers = {{0, 0x77}};
    EXPECT_EQ(vpu5_init_vpu(&rig.core.ctx), VPU_RET_FAILURE);
    EXPECT_TRUE(Logged("REASON CODE(00000077)"));
    // A core that stays busy must give the timeout code, so that callers can tell it from a
    // command the firmware refused.
    rig.hang = true;
    rig.SlowBusy();
    EXPECT_EQ(vpu5_init_vpu(&rig.core.ctx), VPU_RET_TIMEOUT);
}

TEST_F(VpuBackendTest, Wave5SleepReportsARunningInstance)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    // Answers are used up in order, one per command, and a command without one succeeds. The first
    // sleep thus meets "still running", the second an ordinary failure, and the third goes
    // through.
    rig.answers = {{0, W5_FAIL_STILL_RUNNING}, {0, 0x5}};
    EXPECT_EQ(vpu5_sleep_wake(0, 1, &rig.core.ctx), VPU_RET_STILL_RUNNING);
    EXPECT_EQ(vpu5_sleep_wake(0, 1, &rig.core.ctx), VPU_RET_FAILURE);
    EXPECT_EQ(vpu5_sleep_wake(0, 1, &rig.core.ctx), 0);
    // The second argument chooses the direction: 1 sleeps, 0 wakes, as the last command confirms.
    EXPECT_EQ(vpu5_sleep_wake(0, 0, &rig.core.ctx), 0);
    EXPECT_EQ(rig.commands.back(), (uint32_t)W5_CMD_WAKEUP_VPU);
}

// A destroy answered "still running" asks for the output information; an
// error reason above 0x0FFFFFFF means the core hangs and is reset.
TEST_F(VpuBackendTest, Wave5CloseResetsAHungCoreOnly)
{
    // The two reasons are neighbours on either side of the limit, so a comparison that is off by
    // one fails one of the cases.
    struct Case {
        uint32_t err_reason;
        bool reset;
    } cases[] = {{0x0FFFFFFF, false}, {0x10000000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err_reason);
        CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
        // Set before the close, which reads the reason after its query to decide whether the core
        // hangs.
        rig.SetReg(W5_RET_ERR_REASON, c.err_reason);
        // destroy: still running; query: success (decode success 0); then
        // (reset: sleep, wake) destroy: success.
        rig.answers = {{0, W5_FAIL_STILL_RUNNING}, {1, 0}};
        // The reset sends a sleep and a wake of its own, and these take answers before the second
        // destroy does. That destroy finds the list empty in both cases and so succeeds.
        if (c.reset)
            rig.answers.insert(rig.answers.end(), {{1, 0}, {1, 0}});
        // Cleared so that the register writes counted below belong to the close and not to the
        // setup.
        vesk_sim_journal_clear();
        EXPECT_EQ(vpu5_close_instance(0, 4, &rig.core.ctx), 0);
        std::vector<uint32_t> want = {W5_CMD_DESTROY_INSTANCE, W5_CMD_QUERY};
        if (c.reset)
            want.insert(want.end(), {W5_CMD_SLEEP_VPU, W5_CMD_WAKEUP_VPU});
        want.push_back(W5_CMD_DESTROY_INSTANCE);
        EXPECT_EQ(rig.commands, want);
        // One reset writes the request register twice; a close without a reset must leave it
        // alone.
        EXPECT_EQ(rig.Writes(W5_VPU_RESET_REQ), c.reset ? 2u : 0u);
        if (c.reset) {
            // jx8: configuration A bit 16 clear blocks through FIO 0xCB.
            std::vector<std::pair<uint32_t, uint32_t>> fio = {{0xCB, 0x100}, {0xCB, 0}};
            EXPECT_EQ(rig.fio_writes, fio);
        }
        // Whichever way the close went, both locks must be free and the pool must no longer name
        // an instance as being reset. A leftover value would hold up the other users of the core.
        EXPECT_EQ(rig.core.LockWord(VPU_LOCK_CORE), 0u);
        EXPECT_EQ(rig.core.LockWord(VPU_LOCK_SW_RESET), 0u);
        EXPECT_EQ(rig.core.PoolWord(VPU_POOL_SW_RESET_INST_IDX), 0u);
    }
}

TEST_F(VpuBackendTest, Wave5CloseThatCannotTakeTheLockReportsIt)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    // A lock word holds the owner's instance number plus one, which leaves 0 to mean free. The
    // close below is for instance 4, so the lock belongs to someone else.
    rig.core.LockWord(VPU_LOCK_CORE) = 7; // held by instance 6
    vesk_sim_journal_enable(false);
    // The wait for the lock runs out and its error is handed up unchanged, before a single command
    // has been sent.
    EXPECT_EQ(vpu5_close_instance(0, 4, &rig.core.ctx), -VESK_ETIME);
    EXPECT_TRUE(rig.commands.empty());
    // The owner's value must survive: a close that failed to take the lock may not release it on
    // the way out.
    EXPECT_EQ(rig.core.LockWord(VPU_LOCK_CORE), 7u);
    vesk_sim_journal_enable(true);
}

TEST_F(VpuBackendTest, Wave5DecoderResultAndDisplayFlag)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    // The model does not compute results, so the registers the query's answer is read from are
    // filled in beforehand.
    rig.SetReg(W5_RET_DEC_SUCCESS, 1);
    rig.SetReg(W5_RET_RESULT_IDX_B, 5);
    rig.SetReg(W5_RET_RESULT_IDX_A, 2);
    rig.SetReg(W5_RET_FW_DONE_TICK, 900);
    vpu5_dec_result res{};
    vpu5_dec_get_result(&rig.core.ctx, &res, 3, true);
    EXPECT_EQ(rig.commands, std::vector<uint32_t>{W5_CMD_QUERY});
    EXPECT_EQ(res.result_idx_b, 5);
    EXPECT_EQ(res.result_idx_a, 2);
    EXPECT_EQ(res.fw_done_tick, 900u);
    vpu5_dec_clear_display(&rig.core.ctx, &res, 3);
    // The display flag is a bit mask made from result_idx_b: index 5 becomes 1 << 5, which is
    // 0x20.
    EXPECT_EQ(rig.Reg(W5_CLR_DISP_MASK), 1u << 5);
    // A negative index names no frame and cannot be shifted into a mask, so the call must return
    // without sending a command.
    res.result_idx_b = -1;
    size_t before = rig.commands.size();
    vpu5_dec_clear_display(&rig.core.ctx, &res, 3);
    EXPECT_EQ(rig.commands.size(), before);
}

TEST_F(VpuBackendTest, Wave6CreateAndDestroyFollowTheCodecIndex)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 0, VPU_PRODUCT_WAVE677);
    rig.core.InstWord(2, VPU_INST_CODEC_MODE) = 12;
    // -1 marks an instance that has no codec index yet. Destroying it counts as success, so a
    // close after a failed create does no harm.
    rig.core.InstWord(2, VPU_INST_CODEC_INDEX) = (uint32_t)-1;
    EXPECT_EQ(vpu6_destroy_instance(2, &rig.core.ctx), 0); // nothing to destroy
    EXPECT_TRUE(rig.commands.empty());

    EXPECT_EQ(vpu6_create_instance(2, &rig.core.ctx), 0);
    // The codec mode goes into the upper half of the word: 12 << 16 is 0xc0000. There is no index
    // to put in the lower half until the create has answered.
    EXPECT_EQ(rig.Reg(W6_CMD_INSTANCE_INFO), 12u << 16);
    // The codec index (3) is a number of its own and differs from the instance number (2). Later
    // commands and the completion slots go by the codec index.
    EXPECT_EQ(rig.core.InstWord(2, VPU_INST_CODEC_INDEX), 3u);

    // Three "still running" answers, then success: the close goes through.
    rig.answers = {
        {0, W6_FAIL_STILL_RUNNING}, {0, W6_FAIL_STILL_RUNNING}, {0, W6_FAIL_STILL_RUNNING}};
    // Puts the index back at every destroy, so that each retry still finds an instance to destroy.
    // If it were gone after the first attempt, the later ones would end early as "nothing to
    // destroy".
    rig.on_command = [&](uint32_t cmd) {
        if (cmd == W6_CMD_DESTROY_INSTANCE)
            rig.core.InstWord(2, VPU_INST_CODEC_INDEX) = 3; // the firmware keeps it
    };
    EXPECT_EQ(vpu6_close_instance(0, 2, &rig.core.ctx), 0);
    // Three refused attempts and the one that succeeds.
    EXPECT_EQ(
        std::count(rig.commands.begin(), rig.commands.end(), (uint32_t)W6_CMD_DESTROY_INSTANCE), 4);
    // A destroy carries mode and index together: 12 << 16 | 3 is 0xc0003.
    EXPECT_EQ(rig.Reg(W6_CMD_INSTANCE_INFO), 12u << 16 | 3);
    EXPECT_EQ(rig.core.LockWord(VPU_LOCK_CORE), 0u);
}

// The codec index comes from the user-writable pool: one past the kernel's
// slots is refused before any FIFO or register is touched.
TEST_F(VpuBackendTest, Wave6DestroyRefusesAnOutOfRangeCodecIndex)
{
    // 32 is the first index past the slots 0 to 31, and 0x7fffffff the largest that is still
    // positive as a signed number. Unlike -1, which means "none", these are errors.
    for (uint32_t bad : {32u, 0x7fffffffu}) {
        CoreRig rig(KT4N_CHIP_JX8_SOC, 0, VPU_PRODUCT_WAVE677);
        rig.core.InstWord(1, VPU_INST_CODEC_INDEX) = bad;
        EXPECT_EQ(vpu6_destroy_instance(1, &rig.core.ctx), VPU_RET_FAILURE);
        EXPECT_TRUE(rig.commands.empty());
        EXPECT_EQ(rig.Writes(W6_CMD_INSTANCE_INFO), 0u);
    }
}

TEST_F(VpuBackendTest, Wave6InitSleepAndWake)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 0, VPU_PRODUCT_WAVE677);
    EXPECT_EQ(vpu6_init_vpu(&rig.core.ctx), 0);
    EXPECT_EQ(rig.Reg(W6_VINT_ENABLE), 0x8340u);
    // Set only after init has run, since init would otherwise take this answer for its own
    // command.
    rig.answers = {{0, W6_FAIL_STILL_RUNNING}};
    EXPECT_EQ(vpu6_sleep_wake(0, 1, &rig.core.ctx), VPU_RET_STILL_RUNNING);
    EXPECT_EQ(vpu6_sleep_wake(0, 1, &rig.core.ctx), 0);
    EXPECT_EQ(vpu6_sleep_wake(0, 0, &rig.core.ctx), 0);
    EXPECT_TRUE(Logged("unsupport chip type : 13"));
    EXPECT_EQ(rig.Reg(W6_SEC_AXI_SIZE), 0u);
    // The refused sleep appears as well, because a command is recorded when it is issued, whatever
    // its answer.
    std::vector<uint32_t> want = {W6_CMD_INIT_VPU, W6_CMD_SLEEP_VPU, W6_CMD_SLEEP_VPU,
                                  W6_CMD_WAKEUP_VPU};
    EXPECT_EQ(rig.commands, want);
}

TEST_F(VpuBackendTest, Boda955StoresTheImageReversedAndDownloadsTheBootCode)
{
    CoreRig rig(KT4N_CHIP_JX5, 1, VPU_PRODUCT_BODA955);
    std::vector<uint8_t> image(B9_IMAGE_BYTES);
    // Gives each 16-bit word its own index as value, low byte first, so that any word in the
    // output tells where it came from. Indexes above 0xffff lose their top bit: word 0x1c7ff holds
    // 0xc7ff.
    for (size_t i = 0; i < image.size() / 2; i++) {
        image[2 * i] = (uint8_t)i;
        image[2 * i + 1] = (uint8_t)(i >> 8);
    }
    const uint16_t group[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    // Byte 8 is the start of the second group of four words. Four distinct values there make the
    // order within a group visible.
    std::memcpy(image.data() + 8, group, 8);
    std::vector<uint8_t> work(B9_IMAGE_BYTES);
    vesk_sim_journal_clear();
    EXPECT_EQ(vpu9_load_firmware(&rig.core.ctx, work.data(), image.data(), B9_IMAGE_BYTES), 0);
    uint16_t stored[4];
    std::memcpy(stored, work.data() + 8, 8);
    // The words are reversed within their group of four, while the group itself stays at the same
    // offset.
    EXPECT_EQ(stored[0], 0x4444);
    EXPECT_EQ(stored[3], 0x1111);
    // The last group checks that the reversal reaches the very end of the image.
    const uint16_t last[4] = {0xc7ff, 0xc7fe, 0xc7fd, 0xc7fc}; // words 0x1c7fc..0x1c7ff
    EXPECT_EQ(std::memcmp(work.data() + B9_IMAGE_BYTES - 8, last, 8), 0);
    EXPECT_EQ(rig.Writes(B9_BIT_CODE_DOWN), 2048u);
    // Each write packs the word's index into the upper half and its value into the lower half. The
    // last of the 2048 words is number 2047 with value 2047, so the download uses the image's own
    // order and not the reversed copy.
    EXPECT_EQ(rig.Reg(B9_BIT_CODE_DOWN), 2047u << 16 | 2047u);

    vesk_sim_journal_clear();
    EXPECT_EQ(vpu9_sleep_wake(1, 1, &rig.core.ctx), 0);
    EXPECT_EQ(vpu9_sleep_wake(1, 0, &rig.core.ctx), 0);
    // A sleep and a wake together download just the first 512 words again, the last being number
    // 511.
    EXPECT_EQ(rig.Writes(B9_BIT_CODE_DOWN), 512u);
    EXPECT_EQ(rig.Reg(B9_BIT_CODE_DOWN), 511u << 16 | 511u);

    EXPECT_EQ(vpu9_init_vpu(&rig.core.ctx), 0);
    EXPECT_EQ(rig.Reg(B9_BIT_INT_ENABLE), 0xE40Au);
    EXPECT_EQ(rig.Reg(B9_BIT_WORK_BUF_ADDR),
              (uint32_t)rig.core.ctx.common_memory.dev_addr + 0x44000);
    EXPECT_EQ(vpu9_close_instance(0, 0, &rig.core.ctx), 0);
    EXPECT_EQ(rig.commands.back(), B9_CMD_DESTROY);
}

// ---- Interrupts --------------------------------------------------------------

TEST_F(VpuBackendTest, Wave511CompletionsGoToTheirInstances)
{
    CoreRig rig(KT4N_CHIP_JX5, 0, VPU_PRODUCT_WAVE511);
    // A size other than zero is what tells the handler that firmware is loaded.
    rig.core.ctx.bit_firmware_info.size = 1040;
    rig.SetReg(W5_VPU_VPU_INT_STS, 1);
    // Two reason bits are raised, 0x100 and 0x40. The instance map 0x5 has bits 0 and 2 set, so
    // slots 0 and 2 receive the completion.
    rig.SetReg(W5_VPU_VINT_REASON, 0x140);
    rig.SetReg(W5_RET_DONE_INST, 0x5);
    vpu_handle_irq(&rig.core.ctx);
    // Only the bit that goes with this map is queued, not the whole reason word.
    EXPECT_EQ(Fifo(rig, 0), std::vector<uint32_t>{0x100});
    EXPECT_EQ(Fifo(rig, 2), std::vector<uint32_t>{0x100});
    // The handled map is cleared, so the next interrupt does not deliver the same completions
    // again. All of 0x140 is acknowledged, including the bit that queued nothing.
    EXPECT_EQ(rig.Reg(W5_RET_DONE_INST), 0u);
    EXPECT_EQ(rig.Reg(W5_VPU_INT_REASON_CLEAR), 0x140u);
    EXPECT_EQ(rig.core.ctx.interrupt_flag[0], 1u);
    EXPECT_EQ(rig.core.ctx.interrupt_flag[1], 0u);

    // Every interrupt signals the asynchronous-notification queue when the
    // glue gave one, also one taken before the firmware was loaded.
    int queue = 0;
    rig.core.ctx.fasync_queue = &queue;
    vpu_handle_irq(&rig.core.ctx);
    rig.core.ctx.bit_firmware_info.size = 0;
    vpu_handle_irq(&rig.core.ctx);
    EXPECT_EQ(vesk_sim_fasync_signals(&queue), 2u);
    // The queue is a local that goes away before the rig does, so the context must not keep its
    // address.
    rig.core.ctx.fasync_queue = nullptr;
}

// A sequence-done reason on WAVE511 is acknowledged once, not pushed for
// every one of the 32 rounds.
TEST_F(VpuBackendTest, Wave511SequenceDoneIsAcknowledgedOnce)
{
    CoreRig rig(KT4N_CHIP_JX5, 0, VPU_PRODUCT_WAVE511);
    rig.core.ctx.bit_firmware_info.size = 1040;
    rig.SetReg(W5_VPU_VPU_INT_STS, 1);
    rig.SetReg(W5_VPU_VINT_REASON, 0x200);
    rig.SetReg(W5_RET_SEQ_DONE_INST, 1u << 3);
    vpu_handle_irq(&rig.core.ctx);
    // Exactly one entry: if the reason stayed set between the rounds, the FIFO would fill with
    // copies of it.
    EXPECT_EQ(Fifo(rig, 3), std::vector<uint32_t>{0x200});
    EXPECT_EQ(rig.Reg(W5_RET_SEQ_DONE_INST), 0u);
    EXPECT_FALSE(Logged("INTERRUPT REASON REMAINED"));

    // A reason whose instance map is empty is logged and left.
    rig.SetReg(W5_VPU_VINT_REASON, 0x8000);
    vpu_handle_irq(&rig.core.ctx);
    EXPECT_TRUE(Logged("INTERRUPT REASON REMAINED: 00008000"));
}

TEST_F(VpuBackendTest, Wave677CompletionsGoToCodecIndexSlots)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 0, VPU_PRODUCT_WAVE677);
    rig.core.ctx.bit_firmware_info.size = 1040;
    rig.SetReg(W6_VPU_INT_STS, 1);
    rig.SetReg(W6_VPU_INT_REASON, 0x100);
    // On this core the handler takes this register as the map of finished slots: bits 4 and 9
    // stand for codec indexes 4 and 9.
    rig.SetReg(W6_RET_FW_DONE_TICK, (1u << 4) | (1u << 9));
    vpu_handle_irq(&rig.core.ctx);
    EXPECT_EQ(Fifo(rig, 4), std::vector<uint32_t>{0x100});
    EXPECT_EQ(Fifo(rig, 9), std::vector<uint32_t>{0x100});
    EXPECT_EQ(rig.Reg(W6_RET_FW_DONE_TICK), 0u);
    EXPECT_EQ(rig.Reg(W6_VPU_VINT_CLEAR), 1u);
}

TEST_F(VpuBackendTest, InterruptBeforeFirmwareOnlyWakesQueuedWaiters)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    uint32_t r = 0x100;
    // A reason is already waiting in slot 6 when the interrupt comes, while the firmware size is
    // still zero.
    kt4n_vesk_kfifo_in(rig.core.ctx.intr_kfifo[6], &r, 4);
    rig.SetReg(W5_VPU_VPU_INT_STS, 1);
    vpu_handle_irq(&rig.core.ctx);
    EXPECT_TRUE(Logged("bit_firmware_info[core].size is zero"));
    // Without firmware the handler leaves the interrupt registers alone, and just wakes the slot
    // whose FIFO has something in it.
    EXPECT_EQ(rig.Writes(W5_VPU_VINT_CLEAR), 0u);
    EXPECT_EQ(rig.core.ctx.interrupt_flag[6], 1u);
    EXPECT_EQ(vpu_wait_interruptible(&rig.core.ctx, 6), 0);
    // A successful wait consumes the flag, so the next wait needs a new interrupt.
    EXPECT_EQ(rig.core.ctx.interrupt_flag[6], 0u);
}

TEST_F(VpuBackendTest, CompletionWaitEndsAtItsDeadline)
{
    CoreRig rig(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    uint32_t r = 0x1;
    // The FIFO has an entry but no interrupt has set the flag, so the wait must run its full
    // length.
    kt4n_vesk_kfifo_in(rig.core.ctx.intr_kfifo[2], &r, 4);
    uint64_t t0 = vesk_sim_clock_ns();
    EXPECT_EQ(vpu_wait_interruptible(&rig.core.ctx, 2), -VESK_ETIME);
    // Ten seconds on the simulated clock, in nanoseconds.
    EXPECT_GE(vesk_sim_clock_ns() - t0, 10000000000ull);

    // A flag left set over an empty FIFO does not keep the wait from ending.
    rig.core.ctx.interrupt_flag[3] = 1;
    EXPECT_EQ(vpu_wait_interruptible(&rig.core.ctx, 3), -VESK_ETIME);
    // The slots run from 0 to 31. A number past them is refused before it is used as an index.
    EXPECT_EQ(vpu_wait_interruptible(&rig.core.ctx, 32), -VESK_EINVAL);
}

} // namespace
