// Gives the simulated VPU the driver's side of a decoder instance, scripted
// by the test: synchronous commands run on a register core (creation starts
// the instance, destruction of an instance never created is refused),
// asynchronous commands run with their result-reading stream, whose mirror
// lands in the result buffer, a picture's output is copied from the source
// buffer the test names, and every referenced buffer's fence is signalled.
#ifndef VESK_SIM_DECODER_NODE_H
#define VESK_SIM_DECODER_NODE_H

#include <memory>
#include <string>
#include <vector>

#include "sim_register_core.h"
#include "sim_vpu.h"

namespace vesk_sim {

struct SimCommand {
  int cmd_type;
  std::vector<uint32_t> stream;
  // Asynchronous commands only.
  std::vector<vpu_buffer_ref_t> refs;
  std::vector<uint32_t> result_stream;
  int result_fd = -1;
  bool run = false;  // false: refused or left queued
};

class SimDecoderNode {
 public:
  // mirror_size: bytes of the driver's mirror of a result-reading stream
  // (1024 for the WAVE decoders, 2048 for BODA955).
  SimDecoderNode(SimVpu& sim, SimCoreLayout layout, uint32_t mirror_size);

  SimRegisterCore& Core() { return m_state->core; }
  const std::vector<SimCommand>& Commands() const { return m_state->commands; }
  std::vector<int> CommandTypes() const;
  const std::vector<std::string>& DriverLog() const { return m_state->log; }
  // The source-buffer key whose buffer a picture's output receives; -1 none.
  void SetDisplayIndex(int key) { m_state->display_index = key; }

 private:
  struct State {
    explicit State(SimCoreLayout layout) : core(std::move(layout)) {}
    SimRegisterCore core;
    uint32_t mirror_size = 1024;
    std::vector<SimCommand> commands;
    std::vector<std::string> log;
    std::vector<std::pair<std::string, int>> created;  // node path, instance
    int display_index = -1;
  };
  std::shared_ptr<State> m_state;
};

}  // namespace vesk_sim

#endif  // VESK_SIM_DECODER_NODE_H
