// Gives the simulated VPU a codec core: the synchronous commands sent to its
// nodes run on a simulated register window, so that the registers a stream
// reads back arrive in the caller's mirror as they would from the driver.
#ifndef VESK_SIM_REGISTER_NODE_H
#define VESK_SIM_REGISTER_NODE_H

#include <memory>
#include <vector>

#include "sim_register_core.h"
#include "sim_vpu.h"

namespace vesk_sim {

class SimRegisterNode {
 public:
  // Installs the answer to synchronous commands on `sim`; the core behind it
  // lives as long as the answer, even past this object.
  SimRegisterNode(SimVpu& sim, SimCoreLayout layout);

  SimRegisterCore& Core() { return m_state->core; }
  // One entry per synchronous command the core ran.
  const std::vector<SimExecution>& Executions() const { return m_state->executions; }

 private:
  struct State {
    explicit State(SimCoreLayout layout) : core(std::move(layout)) {}
    SimRegisterCore core;
    std::vector<SimExecution> executions;
  };
  std::shared_ptr<State> m_state;
};

}  // namespace vesk_sim

#endif  // VESK_SIM_REGISTER_NODE_H
