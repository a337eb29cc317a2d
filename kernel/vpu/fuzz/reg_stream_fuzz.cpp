// The register-instruction interpreter on any stream: the input is the
// stream's words (the first word picks the mirror size and the command type),
// run against a simulated core register window on the fake clock. Every
// register a wait names costs 100 ms of fake time per read, so that waits run
// to their limits in few steps (each step also sleeps briefly in real time).
#include <cstring>
#include <vector>

#include "vpu_fixture.h"

namespace {

uint64_t ClockStepOnRead(void *, vesk_sim_window *, uint64_t, unsigned, uint64_t stored)
{
    vesk_sim_clock_advance_ns(100000000);
    return stored;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 4 * 4 * 256)
        return 0;
    std::vector<uint32_t> words(size / 4);
    std::memcpy(words.data(), data, words.size() * 4);
    uint32_t mirror_size = words[0] & 0xfff;

    vesk_sim_reset();
    vesk_sim_set_wait_grace_ms(0);
    vesk_sim_journal_enable(false);
    {
        VpuContext core;
        core.MapRegisters();
        for (size_t i = 1; i + 3 < words.size(); i += VPU_INSTR_WORDS)
            if (words[i] == VPU_INSTR_WR2V && words[i + 1] < VpuContext::kRegSize)
                vesk_sim_reg_model(core.window, words[i + 1] & ~3u, ClockStepOnRead, nullptr,
                                   nullptr);
        std::vector<uint8_t> mirror(mirror_size);
        cmd_message msg{};
        vpu_cmd_exec(&core.ctx, words.data() + 1, mirror.data(), (uint32_t)(words.size() - 1),
                     mirror_size, words[0] >> 16, &msg);
    }
    return 0;
}
