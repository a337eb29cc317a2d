#include "sim_register_core.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "render_command.h"

namespace {

constexpr uint32_t kMaxInstructions = 200;
constexpr uint64_t kRunFlagLimitUs = 1000000;  // one second
constexpr uint32_t kRunFlagSpins = 10;
constexpr uint64_t kRunFlagFirstSleepUs = 1;
constexpr uint64_t kRunFlagLongestSleepUs = 100;
constexpr uint64_t kWaitPollUs = 10;
// A wait with no limit waits for ever on a real core; here it gives up after
// this much simulated time, so that a broken stream cannot hang a test.
constexpr uint64_t kEndlessWaitUs = 60ull * 1000 * 1000;

void Log(SimExecution& run, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Log(SimExecution& run, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  run.log.emplace_back(text);
}

// The write is read back; the run flag is polled until it holds what was
// written, spinning first and then sleeping longer each time.
void WriteRegister(SimRegisterCore& core, SimExecution& run, uint32_t offset, uint32_t value) {
  core.BusWrite(offset, value);
  if (offset != core.layout().run_flag) return;
  uint32_t retries = 0;
  uint64_t sleep_us = kRunFlagFirstSleepUs;
  uint64_t waited_us = 0;
  while (core.BusRead(offset) != value) {
    if (waited_us >= kRunFlagLimitUs) {
      Log(run, "write register 0x%x value 0x%x read back 0x%x after %u retries", offset, value, core.BusRead(offset),
          retries);
      ++run.timeouts;
      break;
    }
    if (++retries > kRunFlagSpins) {
      waited_us += sleep_us;
      sleep_us = std::min(sleep_us * 2, kRunFlagLongestSleepUs);
    }
  }
  run.elapsed_us += waited_us;
}

// Nothing in the simulated window changes while a wait polls, so a wait
// either holds at once or runs out its whole limit.
void WaitRegister(SimRegisterCore& core, SimExecution& run, uint32_t offset, uint32_t value, uint32_t argument) {
  if (core.BusRead(offset) == value) return;
  const uint64_t timeout_ms = argument & 0xFFFF;
  const uint64_t loops = argument >> 16;
  const uint64_t limit_ms = loops != 0 ? timeout_ms * loops : timeout_ms;
  const uint64_t limit_us = limit_ms != 0 ? limit_ms * 1000 : kEndlessWaitUs;
  run.elapsed_us += limit_us + kWaitPollUs;
  ++run.timeouts;
  Log(run, "timeout happened");
}

void ReadToMirror(SimRegisterCore& core, SimExecution& run, uint32_t offset, uint8_t* mirror, uint32_t mirror_size) {
  // The driver's bound: a word that ends exactly at the mirror's end is copied.
  if (static_cast<uint64_t>(offset) + 4 > mirror_size) {
    Log(run, "READ_REGISTER_TO_MIRROR out of range offset:%u mirror_size:%u", offset, mirror_size);
    return;
  }
  const uint32_t value = core.BusRead(offset);
  std::memcpy(mirror + offset, &value, sizeof(value));
}

}  // namespace

SimCoreLayout SimWaveDecoderLayout() { return {0x70, 0x100, {0x38, 0x6C}}; }
SimCoreLayout SimWaveEncoderLayout() { return {0x70, 0x200, {0x38, 0x6C}}; }
SimCoreLayout SimBoda955Layout() { return {0x160, 0x164, {0x164}}; }

SimRegisterCore::SimRegisterCore(SimCoreLayout layout) : m_layout(std::move(layout)) {}

uint32_t SimRegisterCore::Peek(uint32_t offset) const {
  auto found = m_registers.find(offset);
  return found == m_registers.end() ? 0 : found->second;
}

void SimRegisterCore::Poke(uint32_t offset, uint32_t value) { m_registers[offset] = value; }

void SimRegisterCore::BusWrite(uint32_t offset, uint32_t value) {
  Poke(offset, value);
  m_writes.push_back({offset, value});
  const auto& starts = m_layout.start_registers;
  if (value == 0 || std::find(starts.begin(), starts.end(), offset) == starts.end()) return;
  const uint32_t command = Peek(m_layout.command_register);
  m_commands.push_back(command);
  if (on_command) {
    on_command(*this, command);
  } else {
    Poke(m_layout.run_flag, 0);
  }
}

bool SimExecution::Logged(const std::string& needle) const {
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string& line) { return line.find(needle) != std::string::npos; });
}

SimExecution ExecuteRegisterStream(SimRegisterCore& core, const uint32_t* stream, uint32_t words, uint8_t* mirror,
                                   uint32_t mirror_size) {
  SimExecution run;
  uint32_t count = words / VPU_INSTR_WORDS;
  if (count > kMaxInstructions - 1) {
    Log(run, "too many instructions: %u, running %u", count, kMaxInstructions);
    count = kMaxInstructions;
  }
  for (uint32_t position = 0; position < count; ++position) {
    const uint32_t* instruction = stream + position * VPU_INSTR_WORDS;
    switch (instruction[0]) {
      case VPU_INSTR_WV2R:
        WriteRegister(core, run, instruction[1], instruction[2]);
        break;
      case VPU_INSTR_WR2V:
        WaitRegister(core, run, instruction[1], instruction[2], instruction[3]);
        break;
      case VPU_INSTR_RR2M:
        ReadToMirror(core, run, instruction[1], mirror, mirror_size);
        break;
      default:
        Log(run, "unknown cmd %d (position %d)", static_cast<int>(instruction[0]), static_cast<int>(position));
        break;
    }
    ++run.instructions;
  }
  return run;
}
