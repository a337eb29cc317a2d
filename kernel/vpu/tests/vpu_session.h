// A core with its exec, DPC and fence threads running on the core model,
// and the glue's side of a session: opening instances, synchronous
// commands, asynchronous messages built the way the glue builds them.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include "vpu_core_model.h"

namespace vtest {

constexpr uint32_t W = VPU_INSTR_WV2R, R = VPU_INSTR_RR2M, T = VPU_INSTR_WR2V;

// A core with its threads running, set up the way the glue sets it up.
class Session {
public:
    Session(uint32_t chip, uint32_t core_idx, uint32_t product) : rig(chip, core_idx, product)
    {
        vpu_drv_context &c = rig.core.ctx;
        c.exec_wait_q = kt4n_vesk_waitqueue_head_alloc();
        c.dpc_wait_q = kt4n_vesk_waitqueue_head_alloc();
        c.dpc_kfifo = kt4n_vesk_kfifo_alloc(4096);
        c.dpc_kfifo_lock = kt4n_vesk_spinlock_alloc();
        c.result_buffer = result.data();
        c.bit_firmware_info.size = 1040;
        EXPECT_EQ(vpu_start_exec_thread(&c), 0);
    }
    ~Session()
    {
        vpu_drv_context &c = rig.core.ctx;
        for (uint32_t i = 0; i < VPU_MAX_NUM_INSTANCE; i++)
            vpu_fence_thread_deinit(&c, i);
        vpu_stop_exec_thread(&c);
        kt4n_vesk_waitqueue_head_free(c.exec_wait_q);
        kt4n_vesk_waitqueue_head_free(c.dpc_wait_q);
        kt4n_vesk_kfifo_free(c.dpc_kfifo);
        kt4n_vesk_spinlock_free(c.dpc_kfifo_lock);
        for (uint64_t f : fences)
            vesk_sim_fence_destroy(f);
    }

    vpu_drv_context *ctx() { return &rig.core.ctx; }
    uint64_t Fence()
    {
        fences.push_back(vesk_sim_fence_create());
        return fences.back();
    }
    // Opens an instance for a file and returns its index.
    uint32_t Open(void *filp)
    {
        int idx = vpu_capture_inst_index(ctx(), 0);
        EXPECT_GE(idx, 0);
        rec = rig.core.Open(filp, (uint32_t)idx);
        return (uint32_t)idx;
    }
    // A stream that starts firmware command cmd for an instance and, for a
    // synchronous command, waits for busy and reads the success word.
    std::vector<uint32_t> Stream(uint32_t cmd, uint32_t info, bool wait)
    {
        bool w6 = rig.Wave6();
        int32_t busy = w6 ? (int32_t)W6_BUSY_STATUS : (int32_t)W5_VPU_BUSY_STATUS;
        int32_t inst = w6 ? (int32_t)W6_CMD_INSTANCE_INFO : (int32_t)W5_CMD_INSTANCE_INFO;
        int32_t command = w6 ? (int32_t)W6_COMMAND : (int32_t)W5_COMMAND;
        int32_t start = w6 ? (int32_t)W6_HOST_INT_REQ : (int32_t)W5_VPU_HOST_INT_REQ;
        int32_t ok = w6 ? (int32_t)W6_RET_SUCCESS : (int32_t)W5_RET_SUCCESS;
        std::vector<uint32_t> s = {W, rig.WinOff(inst),    info, 0, W, rig.WinOff(busy),  1, 0,
                                   W, rig.WinOff(command), cmd,  0, W, rig.WinOff(start), 1, 0};
        if (wait)
            s.insert(s.end(),
                     {T, rig.WinOff(busy), 0, VPU_WAIT_ARG(100, 1), R, rig.WinOff(ok), 0, 0});
        return s;
    }
    void Sync(uint32_t inst, int32_t type, uint32_t codec, std::vector<uint32_t> stream = {})
    {
        mirror.assign(2048, 0);
        vpu_sync_cmd_info_t cmd = {};
        cmd.cmd_buf = (uint64_t)(uintptr_t)stream.data();
        cmd.cmd_size = (uint32_t)stream.size();
        cmd.mirror_buf = (uint64_t)(uintptr_t)mirror.data();
        cmd.mirror_size = (uint32_t)mirror.size();
        cmd.cmd_type = type;
        cmd.codec = codec;
        vpu_exec_sync_cmd(ctx(), &cmd, inst, 0);
    }
    // An asynchronous picture command the way the glue builds it.
    cmd_message *Async(uint32_t inst, void *filp, uint32_t info, uint64_t input_fence)
    {
        auto *m = static_cast<cmd_message *>(kt4n_vesk_vzalloc(sizeof(cmd_message)));
        std::vector<uint32_t> s = Stream(kPicCmd, info, false);
        void *copy = kt4n_vesk_vmalloc(s.size() * 4);
        std::memcpy(copy, s.data(), s.size() * 4);
        m->cmd.cmd_buf = (uint64_t)(uintptr_t)copy;
        m->cmd.cmd_size = (uint32_t)s.size();
        switch (rig.core.ctx.product_code) {
        case VPU_PRODUCT_WAVE627:
            m->cmd_type = VPU_CMD_WAVE627_ENC_PIC;
            break;
        case VPU_PRODUCT_WAVE677:
            m->cmd_type = VPU_CMD_WAVE677_ENC_PIC;
            break;
        case VPU_PRODUCT_WAVE511:
            m->cmd_type = VPU_CMD_WAVE511_DEC_PIC;
            break;
        default:
            m->cmd_type = VPU_CMD_WAVE517_DEC_PIC;
            break;
        }
        m->instance = inst;
        m->filp = filp;
        m->refs[0].fence = input_fence;
        m->main_fence = (void *)(uintptr_t)Fence();
        return m;
    }
    // Waits (really) for a fence the threads signal.
    static bool Signalled(uint64_t fence) { return SignalCount(fence, 1) != 0; }

    // A release signals the main fence before the reference fences, so a
    // test that has seen the main fence must still wait for the others.
    static uint32_t SignalCount(uint64_t fence, uint32_t want)
    {
        for (int i = 0; i < 4000 && vesk_sim_fence_signals(fence) < want; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return vesk_sim_fence_signals(fence);
    }

    CoreRig rig;
    std::vector<uint8_t> result = std::vector<uint8_t>(2048);
    std::vector<uint8_t> mirror;
    std::vector<uint64_t> fences;
    open_instance_record *rec = nullptr;
};

} // namespace vtest
