/*
 * Answers synchronous command ioctls by running each register stream on a simulated core and
 * keeping one execution record per command. Waits that expire show up only in that record, since
 * the ioctl still returns 0.
 */
#include "sim_register_node.h"

#include <cerrno>

namespace vesk_sim {

SimRegisterNode::SimRegisterNode(SimVpu& sim, SimCoreLayout layout)
    : m_state(std::make_shared<State>(std::move(layout))) {
  std::shared_ptr<State> state = m_state;
  sim.SetIoctlHandler(VDI_IOCTL_EXEC_SYNC_CMD, [state](SimVpu& vpu, int fd, void* arg) {
    if (arg == nullptr) return -EFAULT;
    // As the driver: a command needs the instance opened on its descriptor.
    if (vpu.InstanceOf(fd) < 0) return -EINVAL;
    const auto* info = static_cast<const vpu_sync_cmd_info_t*>(arg);
    const auto* stream = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(info->cmd_buf));
    auto* mirror = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(info->mirror_buf));
    // A null mirror is passed with size 0, so mirror reads are logged as out of range and nothing
    // is written.
    state->executions.push_back(
        ExecuteRegisterStream(state->core, stream, info->cmd_size, mirror, mirror != nullptr ? info->mirror_size : 0));
    return 0;
  });
}

}  // namespace vesk_sim
