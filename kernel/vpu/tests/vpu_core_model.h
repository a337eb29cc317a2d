// A codec core on the simulated board, played by a small firmware model over
// the register window: a command started through the host-interrupt or
// core-start register clears busy, answers success or a scripted failure,
// hands out codec indices for WAVE6 creates and, for picture commands,
// raises the completion interrupt the way the core reports it.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include "sim_board.h"
#include "vpu_fixture.h"

namespace vtest {

using ktest::SimBoard;

// Firmware command the model treats as a picture command (it completes
// with an interrupt); the driver never issues it itself.
constexpr uint32_t kPicCmd = 0x100;

struct Answer {
    uint32_t success = 1;
    uint32_t fail_reason = 0;
};

class CoreRig {
public:
    CoreRig(uint32_t chip, uint32_t core_idx, uint32_t product) : board(chip), core(product)
    {
        vpu_drv_context &c = core.ctx;
        c.hal_dev = board.dev;
        c.dev = c.log_dev = board.dev;
        c.chip_type = chip;
        c.core_idx = core_idx;
        module = core_idx < 4 ? KT4N_HAL_MOD_VPU0 + core_idx : KT4N_HAL_MOD_VPU4 + (core_idx - 4);
        base = board.RegOffset(module, 0);
        c.reg_base = static_cast<uint8_t *>(board.rec->reg_base) + base;
        c.reg_size = 0x8000;
        c.common_memory.dev_addr = board.VpuZoneDev();
        Install();
    }
    ~CoreRig()
    {
        for (uint64_t off : models)
            vesk_sim_reg_model_remove(board.regs, off);
        core.ctx.reg_base = nullptr;
    }

    // Every read of the busy register takes 100 ms of the fake clock, so
    // that a hung core reaches its time-out after a few polls.
    void SlowBusy()
    {
        int32_t busy = Boda()    ? B9_BIT_BUSY_FLAG
                       : Wave6() ? (int32_t)W6_BUSY_STATUS
                                 : (int32_t)W5_VPU_BUSY_STATUS;
        auto slow = [](void *, vesk_sim_window *, uint64_t, unsigned, uint64_t stored) -> uint64_t {
            vesk_sim_clock_advance_ns(100000000ull);
            return stored;
        };
        vesk_sim_reg_model(board.regs, Off(busy), slow, nullptr, nullptr);
        models.push_back(Off(busy));
    }
    bool Wave6() const
    {
        return core.ctx.product_code == VPU_PRODUCT_WAVE627 ||
               core.ctx.product_code == VPU_PRODUCT_WAVE677;
    }
    bool Boda() const { return core.ctx.product_code == VPU_PRODUCT_BODA955; }
    uint64_t Off(int32_t index) { return board.RegOffset(module, index); }
    // Byte offset of a register inside the core's window (for streams).
    uint32_t WinOff(int32_t index) { return (uint32_t)(Off(index) - base); }
    uint32_t Reg(int32_t index) { return vesk_sim_peek32(board.regs, Off(index)); }
    void SetReg(int32_t index, uint32_t v) { vesk_sim_poke32(board.regs, Off(index), v); }
    // A register by its byte offset in the window, as a command stream names it.
    void SetWindow(uint32_t offset, uint32_t v) { vesk_sim_poke32(board.regs, base + offset, v); }
    size_t Writes(int32_t index)
    {
        return vesk_sim_journal_count_for(board.regs, Off(index), VESK_SIM_WRITE);
    }

    // Commands the firmware saw, in order, and the answers still scripted.
    std::vector<uint32_t> commands;
    std::deque<Answer> answers;
    // Commands that complete with an interrupt, and its reason.
    std::vector<uint32_t> irq_commands = {kPicCmd};
    uint32_t pic_reason = W5_INT_DEC_PIC;
    bool hang = false; // commands never clear busy
    uint32_t next_codec_index = 3;
    std::function<void(uint32_t)> on_command;
    // FIO writes: address and value.
    std::vector<std::pair<uint32_t, uint32_t>> fio_writes;

    SimBoard board;
    VpuContext core;
    uint32_t module = 0;
    uint64_t base = 0;

private:
    void Install()
    {
        int32_t starts[2];
        if (Boda()) {
            Model(B9_BIT_RUN_COMMAND);
            Model(B9_BIT_CODE_RUN);
            vesk_sim_reg_poll_completes(board.regs, Off(B9_PRE_RESET_ACK), ~0u, 0x77, 0);
            models.push_back(Off(B9_PRE_RESET_ACK));
            return;
        }
        starts[0] = Wave6() ? (int32_t)W6_HOST_INT_REQ : (int32_t)W5_VPU_HOST_INT_REQ;
        starts[1] = Wave6() ? (int32_t)W6_REMAP_CORE_START : (int32_t)W5_VPU_REMAP_CORE_START;
        Model(starts[0]);
        Model(starts[1]);
        if (!Wave6()) {
            // The FIO side channel answers at once; every bus reads idle.
            vesk_sim_reg_model(board.regs, Off(W5_FIO_CTRL_INDEX), nullptr, &CoreRig::OnFio, this);
            models.push_back(Off(W5_FIO_CTRL_INDEX));
        }
    }
    static constexpr int32_t W5_FIO_CTRL_INDEX = 8, W5_FIO_DATA_INDEX = 9;
    static uint64_t OnFio(void *arg, vesk_sim_window *, uint64_t, unsigned, uint64_t written,
                          uint64_t)
    {
        auto *rig = static_cast<CoreRig *>(arg);
        uint32_t addr = (uint32_t)written & 0xffff;
        if (written & 0x10000)
            rig->fio_writes.push_back({addr, rig->Reg(W5_FIO_DATA_INDEX)});
        else
            rig->SetReg(W5_FIO_DATA_INDEX, 0x3f);
        return written | 0x80000000u;
    }
    void Model(int32_t index)
    {
        vesk_sim_reg_model(board.regs, Off(index), nullptr, &CoreRig::OnStart, this);
        models.push_back(Off(index));
    }
    static uint64_t OnStart(void *arg, vesk_sim_window *, uint64_t offset, unsigned,
                            uint64_t written, uint64_t)
    {
        static_cast<CoreRig *>(arg)->Run(offset, (uint32_t)written);
        return written;
    }
    void Run(uint64_t offset, uint32_t written)
    {
        if (Boda()) {
            if (offset == Off(B9_BIT_CODE_RUN) && written != 1)
                return;
            uint32_t cmd = offset == Off(B9_BIT_RUN_COMMAND) ? written : 0;
            commands.push_back(cmd);
            if (on_command)
                on_command(cmd);
            if (!hang)
                SetReg(B9_BIT_BUSY_FLAG, 0);
            if (Interrupts(cmd)) {
                SetReg(B9_BIT_INT_STS, 1);
                SetReg(B9_BIT_INT_REASON, pic_reason);
                vpu_handle_irq(&core.ctx);
            }
            return;
        }
        if (written != 1)
            return;
        bool w6 = Wave6();
        uint32_t cmd = Reg(w6 ? (int32_t)W6_COMMAND : (int32_t)W5_COMMAND);
        commands.push_back(cmd);
        Answer a;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        SetReg(w6 ? (int32_t)W6_RET_SUCCESS : (int32_t)W5_RET_SUCCESS, a.success);
        SetReg(w6 ? (int32_t)W6_RET_FAIL_REASON : (int32_t)W5_RET_FAIL_REASON, a.fail_reason);
        if (w6 && cmd == W6_CMD_CREATE_INSTANCE && a.success)
            SetReg(W6_RET_CODEC_INDEX, next_codec_index++);
        if (on_command)
            on_command(cmd);
        if (!hang)
            SetReg(w6 ? (int32_t)W6_BUSY_STATUS : (int32_t)W5_VPU_BUSY_STATUS, 0);
        if (Interrupts(cmd))
            RaisePicDone();
    }
    bool Interrupts(uint32_t cmd) const
    {
        return std::find(irq_commands.begin(), irq_commands.end(), cmd) != irq_commands.end();
    }
    void RaisePicDone()
    {
        if (Wave6()) {
            uint32_t codec = Reg(W6_CMD_INSTANCE_INFO) & 0xffff;
            SetReg(W6_VPU_INT_STS, 1);
            SetReg(W6_VPU_INT_REASON, pic_reason);
            if (core.ctx.product_code == VPU_PRODUCT_WAVE677)
                SetReg(W6_RET_FW_DONE_TICK, Reg(W6_RET_FW_DONE_TICK) | 1u << (codec & 31));
        } else {
            uint32_t inst = Reg(W5_CMD_INSTANCE_INFO) & 0xffff;
            SetReg(W5_VPU_VPU_INT_STS, 1);
            SetReg(W5_VPU_VINT_REASON, pic_reason);
            SetReg(W5_RET_DONE_INST, Reg(W5_RET_DONE_INST) | 1u << (inst & 31));
        }
        vpu_handle_irq(&core.ctx);
    }
    std::vector<uint64_t> models;
};

} // namespace vtest
