// A codec core's register window in memory, and the executor that runs a
// register-instruction stream against it the way the kernel VPU driver does:
// at most 200 instructions, run-flag read-back, waits that only log when they
// expire, and a mirror written up to and including its last word, never past it.
//
// Time is simulated: polls advance a clock instead of sleeping, so a wait
// that never ends costs no real time.
#ifndef VESK_CODEC_TESTS_SIM_REGISTER_CORE_H
#define VESK_CODEC_TESTS_SIM_REGISTER_CORE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Where a core family keeps its run flag and what starts a command.
struct SimCoreLayout {
  uint32_t run_flag;                      // set by the stream, cleared by the core when done
  uint32_t command_register;              // the code of the command being started
  std::vector<uint32_t> start_registers;  // a write of a non-zero value starts the command
};

SimCoreLayout SimWaveDecoderLayout();  // WAVE511, WAVE517
SimCoreLayout SimWaveEncoderLayout();  // WAVE627, WAVE677 and the simulator path
SimCoreLayout SimBoda955Layout();

class SimRegisterCore {
 public:
  explicit SimRegisterCore(SimCoreLayout layout);

  uint32_t Peek(uint32_t offset) const;
  void Poke(uint32_t offset, uint32_t value);

  // Called when a command starts, with the command code. By default the core
  // finishes at once (clears the run flag); a handler decides itself.
  std::function<void(SimRegisterCore&, uint32_t command)> on_command;

  struct Write {
    uint32_t offset;
    uint32_t value;
  };
  const std::vector<Write>& writes() const { return m_writes; }
  const std::vector<uint32_t>& commands() const { return m_commands; }
  const SimCoreLayout& layout() const { return m_layout; }

  // Bus access as the executor sees it.
  uint32_t BusRead(uint32_t offset) const { return Peek(offset); }
  void BusWrite(uint32_t offset, uint32_t value);

 private:
  SimCoreLayout m_layout;
  std::map<uint32_t, uint32_t> m_registers;
  std::vector<Write> m_writes;
  std::vector<uint32_t> m_commands;
};

struct SimExecution {
  uint32_t instructions = 0;  // instructions carried out
  uint32_t timeouts = 0;      // waits and run-flag polls that expired
  uint64_t elapsed_us = 0;    // simulated time spent polling
  std::vector<std::string> log;
  bool Logged(const std::string& needle) const;
};

// Runs `words` words of `stream`; `mirror` receives the "rr2m" reads.
SimExecution ExecuteRegisterStream(SimRegisterCore& core, const uint32_t* stream, uint32_t words, uint8_t* mirror,
                                   uint32_t mirror_size);

#endif  // VESK_CODEC_TESTS_SIM_REGISTER_CORE_H
