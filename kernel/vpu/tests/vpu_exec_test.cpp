// Command execution end to end on the core model: the exec, DPC and fence
// threads of a core, synchronous and asynchronous commands with fences, the
// release of messages with their timestamps, the refusal of hostile
// asynchronous messages, and waits that give up without freeing what a
// thread still uses.
#include "vpu_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using vtest::CoreRig;
using vtest::kPicCmd;
using vtest::Session;
using vtest::SimBoard;

// Threads need real time to pick their work up: timed waits keep the
// default grace before the fake clock jumps to their deadline.
class VpuExecTest : public VpuTest {
protected:
    void SetUp() override
    {
        VpuTest::SetUp();
        vesk_sim_set_wait_grace_ms(200);
    }
};

struct Family {
    uint32_t chip, core, product;
    int32_t create, destroy;
};

// A whole session per core family: create, one synchronous and several
// asynchronous commands behind input fences, completions, close.
TEST_F(VpuExecTest, ScriptedSessionPerCoreFamily)
{
    const Family families[] = {
        {KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517, VPU_CMD_WAVE517_CREATE_INSTANCE,
         VPU_CMD_WAVE517_DESTROY_INSTANCE},
        {KT4N_CHIP_JX5, 0, VPU_PRODUCT_WAVE511, VPU_CMD_WAVE511_CREATE_INSTANCE,
         VPU_CMD_WAVE511_DESTROY_INSTANCE},
        {KT4N_CHIP_JX8_SOC, 0, VPU_PRODUCT_WAVE677, VPU_CMD_WAVE677_CREATE_INSTANCE,
         VPU_CMD_WAVE677_DESTROY_INSTANCE},
    };
    for (const Family &f : families) {
        SCOPED_TRACE(f.product);
        vesk_sim_reset();
        vesk_sim_set_wait_grace_ms(200);
        Session s(f.chip, f.core, f.product);
        int file = 0;
        uint32_t inst = s.Open(&file);
        bool w6 = s.rig.Wave6();

        s.Sync(inst, f.create, 7, s.Stream(w6 ? W6_CMD_CREATE_INSTANCE : 0x0008, 7u << 16, true));
        EXPECT_EQ(s.rec->status, (uint32_t)VPU_INST_CREATED);
        EXPECT_EQ(s.rig.core.InstWord(inst, VPU_INST_CODEC_MODE), 7u);
        uint32_t ok_off = s.rig.WinOff(w6 ? (int32_t)W6_RET_SUCCESS : (int32_t)W5_RET_SUCCESS);
        EXPECT_EQ(*reinterpret_cast<uint32_t *>(&s.mirror[ok_off]), 1u); // the mirror came back
        int32_t codec = (int32_t)s.rig.core.InstWord(inst, VPU_INST_CODEC_INDEX);
        if (w6) {
            EXPECT_EQ(codec, 3);
        }
        uint32_t info = w6 ? (uint32_t)codec : inst;

        // Three pictures, each behind its own input fence, with timestamps.
        std::vector<cmd_message *> msgs;
        std::vector<uint64_t> inputs, mains;
        uint64_t ts[3][3] = {};
        for (int i = 0; i < 3; i++) {
            inputs.push_back(s.Fence());
            cmd_message *m = s.Async(inst, &file, info, inputs.back());
            m->ts_requested = 1;
            m->ts_va = ts[i];
            mains.push_back((uint64_t)(uintptr_t)m->main_fence);
            ASSERT_EQ(vpu_submit_async_cmd(s.ctx(), m), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(std::count(s.rig.commands.begin(), s.rig.commands.end(), kPicCmd), 0);
        for (uint64_t in : inputs)
            vpu_dma_buf_signal(-1, 0, in);
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(Session::Signalled(mains[i]));
            EXPECT_NE(ts[i][1], 0u);
            EXPECT_GE(ts[i][2], ts[i][1]);
            EXPECT_EQ(Session::SignalCount(inputs[i], 2), 2u); // the producer's, then the release's
        }
        EXPECT_EQ(std::count(s.rig.commands.begin(), s.rig.commands.end(), kPicCmd), 3);
        // The threads that ran them lowered their nice value by 10.
        EXPECT_EQ(vesk_sim_task_nice(s.ctx()->exec_thread), -10);
        EXPECT_EQ(vesk_sim_task_nice(s.ctx()->dpc_thread), -10);
        EXPECT_EQ(vesk_sim_task_nice(s.ctx()->fence_slot[inst].task), -10);

        s.Sync(inst, f.destroy, 0);
        EXPECT_EQ(s.rec->status, (uint32_t)VPU_INST_DESTROYED);
        EXPECT_EQ(s.ctx()->fence_slot[inst].task, nullptr);
        EXPECT_FALSE(Logged("not run after"));
        EXPECT_EQ(kt4n_vesk_atomic64_read(&s.ctx()->async_pending), 0);
        EXPECT_EQ(kt4n_vesk_atomic64_read(&s.ctx()->dpc_pending), 0);
    }
}

// WAVE627, BODA955 and the jx6 core have no DPC stage: their markers and
// messages are released by the exec thread, so a synchronisation returns.
TEST_F(VpuExecTest, CoresWithoutDpcReleaseMarkers)
{
    for (uint32_t product : {VPU_PRODUCT_WAVE627, VPU_PRODUCT_BODA955, VPU_PRODUCT_WAVE5_JX6}) {
        SCOPED_TRACE(product);
        vesk_sim_log_clear();
        uint32_t chip = product == VPU_PRODUCT_WAVE627   ? KT4N_CHIP_JX6Q
                        : product == VPU_PRODUCT_BODA955 ? KT4N_CHIP_JX5
                                                         : KT4N_CHIP_JX6;
        Session s(chip, product == VPU_PRODUCT_BODA955 ? 1 : 0, product);
        int file = 0;
        uint32_t inst = s.Open(&file);
        uint64_t t0 = vesk_sim_clock_ns();
        vpu_sync_dpc_thread(s.ctx(), inst);
        EXPECT_LT(vesk_sim_clock_ns() - t0, 1000000000ull);
        EXPECT_FALSE(Logged("not run after"));
    }
}

// Addresses of an asynchronous message come from user space: each one must
// lie in a buffer of the calling file or in the VPU zone, or the message is
// refused before anything is written.
TEST_F(VpuExecTest, HostileAsyncMessagesAreRefusedWithNothingWritten)
{
    Session s(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    int file = 0, other = 0;
    uint32_t inst = s.Open(&file);
    s.Sync(inst, VPU_CMD_WAVE517_CREATE_INSTANCE, 1);
    uint64_t zone_cpu = SimBoard::kVramBarPhys + SimBoard::kVpuZone;
    uint64_t outside = SimBoard::kVramBarPhys + 0x3200000; // GPU memory
    struct Case {
        const char *what;
        std::function<void(cmd_message *)> set;
        int want;
    } cases[] = {
        {"result outside",
         [&](cmd_message *m) {
             m->result_fence = s.Fence();
             m->result_buf.phys_addr = outside;
             m->result_buf.size = 4096;
         },
         -VESK_EFAULT},
        {"result too small",
         [&](cmd_message *m) {
             m->result_fence = s.Fence();
             m->result_buf.phys_addr = zone_cpu;
             m->result_buf.size = 512;
         },
         -VESK_EFAULT},
        {"result past zone end",
         [&](cmd_message *m) {
             m->result_fence = s.Fence();
             m->result_buf.phys_addr = zone_cpu + SimBoard::kVpuZoneLen - 512;
             m->result_buf.size = 4096;
         },
         -VESK_EFAULT},
        {"output outside",
         [&](cmd_message *m) {
             m->output.dev_addr = s.rig.board.DevOfCpu(outside);
             m->output.size = 0x1000;
         },
         -VESK_EFAULT},
        {"timestamp outside",
         [&](cmd_message *m) {
             m->ts_requested = 1;
             m->ts_phys = outside;
             m->ts_map_size = 24;
         },
         -VESK_EFAULT},
        {"timestamp short",
         [&](cmd_message *m) {
             m->ts_requested = 1;
             m->ts_phys = zone_cpu;
             m->ts_map_size = 8;
         },
         -VESK_EFAULT},
        {"instance out of range", [&](cmd_message *m) { m->instance = 32; }, -VESK_EINVAL},
        {"instance not created", [&](cmd_message *m) { m->instance = inst + 1; }, -VESK_EINVAL},
    };
    (void)other;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmd_message *m = s.Async(inst, &file, inst, 0);
        c.set(m);
        uint64_t main = (uint64_t)(uintptr_t)m->main_fence;
        EXPECT_EQ(vpu_submit_async_cmd(s.ctx(), m), c.want);
        EXPECT_EQ(vesk_sim_fence_signals(main), 0u);
        if (m->result_fence) {
            EXPECT_EQ(vesk_sim_fence_signals(m->result_fence), 0u);
        }
        kt4n_vesk_vfree((void *)(uintptr_t)m->cmd.cmd_buf);
        kt4n_vesk_vfree(m);
    }
    EXPECT_TRUE(s.rig.commands.empty() ||
                std::count(s.rig.commands.begin(), s.rig.commands.end(), kPicCmd) == 0);

    // The same message inside the zone goes through.
    cmd_message *m = s.Async(inst, &file, inst, 0);
    m->ts_requested = 1;
    m->ts_phys = zone_cpu + 0x100;
    m->ts_map_size = 24;
    uint64_t main = (uint64_t)(uintptr_t)m->main_fence;
    ASSERT_EQ(vpu_submit_async_cmd(s.ctx(), m), 0);
    ASSERT_TRUE(Session::Signalled(main));
    uint64_t words[3];
    std::memcpy(words,
                static_cast<uint8_t *>(vesk_sim_window_mem(s.rig.board.vram)) + SimBoard::kVpuZone +
                    0x100,
                24);
    EXPECT_NE(words[1], 0u);
    EXPECT_GE(words[2], words[1]);
}

// The WAVE677 DPC stage waits on the slot of the instance's codec index,
// read from the user-writable pool: a word past the slots drops the command
// (its fences still signal) instead of indexing the kernel's arrays.
TEST_F(VpuExecTest, Wave677DpcRefusesAnOutOfRangeCodecIndex)
{
    Session s(KT4N_CHIP_JX8_SOC, 0, VPU_PRODUCT_WAVE677);
    int file = 0;
    uint32_t inst = s.Open(&file);
    s.Sync(inst, VPU_CMD_WAVE677_CREATE_INSTANCE, 1,
           s.Stream(W6_CMD_CREATE_INSTANCE, 1u << 16, true));
    for (uint32_t bad : {32u, 0x80000000u}) {
        SCOPED_TRACE(bad);
        vesk_sim_log_clear();
        s.rig.core.InstWord(inst, VPU_INST_CODEC_INDEX) = bad;
        cmd_message *m = s.Async(inst, &file, 3, 0);
        uint64_t main = (uint64_t)(uintptr_t)m->main_fence;
        ASSERT_EQ(vpu_submit_async_cmd(s.ctx(), m), 0);
        ASSERT_TRUE(Session::Signalled(main));
        EXPECT_TRUE(Logged("get_instance_pool_handle faield"));
    }
}

// A synchronous command whose waiter gives up while the exec thread is
// still running it: the message lives until the thread is done with it.
TEST_F(VpuExecTest, TimedOutWaiterLeavesTheMessageToTheThread)
{
    long live0 = vesk_sim_alloc_live();
    {
        Session s(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
        int file = 0;
        uint32_t inst = s.Open(&file);
        std::promise<void> go;
        std::shared_future<void> gate = go.get_future().share();
        std::atomic<bool> entered{false};
        s.rig.on_command = [&](uint32_t) {
            entered = true;
            gate.wait(); // the core takes as long as the test says
        };
        std::vector<uint32_t> stream = s.Stream(0x0010, inst, true);
        std::thread caller([&] { s.Sync(inst, VPU_CMD_WAVE517_INIT_SEQ, 0, stream); });
        while (!entered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Let the caller's 60 s run out on the fake clock.
        caller.join();
        EXPECT_TRUE(Logged("not run after"));
        go.set_value();
        vpu_sync_dpc_thread(s.ctx(), inst); // the thread has finished with it
        vesk_list_del_init(&s.rec->link);
        kt4n_vesk_kfree(s.rec);
    }
    EXPECT_EQ(vesk_sim_alloc_live(), live0);
}

// A file that closes with a created instance on a hung core: what it queued
// is released, the instance is destroyed, the core is reset to get it
// closed, and the index is free again.
TEST_F(VpuExecTest, ClosingFileResetsAHungCoreAndFreesTheInstance)
{
    Session s(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    int file = 0;
    uint32_t inst = s.Open(&file);
    s.Sync(inst, VPU_CMD_WAVE517_CREATE_INSTANCE, 1);
    cmd_message *m = s.Async(inst, &file, inst, s.Fence()); // its input never signals
    uint64_t main = (uint64_t)(uintptr_t)m->main_fence;
    ASSERT_EQ(vpu_submit_async_cmd(s.ctx(), m), 0);

    // destroy: still running; output information: a hung core; then the
    // reset (sleep, wake) and a destroy that succeeds.
    s.rig.SetReg(W5_RET_ERR_REASON, 0x20000000);
    s.rig.answers = {{0, W5_FAIL_STILL_RUNNING}, {1, 0}};
    EXPECT_EQ(vpu_free_instances(s.ctx(), &file), 1);
    EXPECT_EQ(vesk_sim_fence_signals(main), 1u); // released, not run
    std::vector<uint32_t> want = {W5_CMD_DESTROY_INSTANCE, W5_CMD_QUERY, W5_CMD_SLEEP_VPU,
                                  W5_CMD_WAKEUP_VPU, W5_CMD_DESTROY_INSTANCE};
    std::vector<uint32_t> tail(s.rig.commands.end() - std::min(s.rig.commands.size(), want.size()),
                               s.rig.commands.end());
    EXPECT_EQ(tail, want);
    EXPECT_EQ(std::count(s.rig.commands.begin(), s.rig.commands.end(), kPicCmd), 0);
    EXPECT_EQ(s.rig.core.InstWord(inst, VPU_INST_IN_USE), 0u);
    EXPECT_EQ(s.ctx()->fence_slot[inst].task, nullptr);
    EXPECT_TRUE(vesk_list_empty(&s.ctx()->inst_list));
    EXPECT_EQ(vpu_capture_inst_index(s.ctx(), 0), (int)inst);
}

// A synchronous command nobody runs is taken back from the queue.
TEST_F(VpuExecTest, CommandsForUnknownOrUncreatedInstancesAreRefused)
{
    Session s(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    int file = 0;
    uint32_t inst = s.Open(&file);
    s.Sync(inst + 1, VPU_CMD_WAVE517_INIT_SEQ, 0);
    EXPECT_TRUE(Logged("not opened"));
    s.Sync(inst, VPU_CMD_WAVE517_DESTROY_INSTANCE, 0);
    EXPECT_TRUE(Logged("not created status 0"));
    EXPECT_TRUE(s.rig.commands.empty());
}

} // namespace
