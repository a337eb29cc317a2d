/*
 * Answers the simulated VPU's synchronous and asynchronous command ioctls by running their
 * register streams on one shared core. Creation commands register an instance under its node path
 * and number, and synchronous destruction removes it. An asynchronous command runs its own stream,
 * then its result stream, then delivers the picture, and signals fences last, so that a waiter
 * finds finished data. Refused and queued commands are recorded as well, with their run flag
 * false. The handlers share ownership of the state, so they keep working after the node object is
 * gone.
 */
#include "sim_decoder_node.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace vesk_sim {

namespace {

// Commands that start an instance's fence processing, and those that end it.
bool IsCreate(int type) {
  return type == VPU_CMD_WAVE517_CREATE_INSTANCE || type == VPU_CMD_WAVE511_CREATE_INSTANCE ||
         type == VPU_CMD_WAVE627_CREATE_INSTANCE || type == VPU_CMD_WAVE677_CREATE_INSTANCE ||
         type == VPU_CMD_BODA955_INIT_SEQ;
}

bool IsDestroy(int type) {
  return type == VPU_CMD_WAVE517_DESTROY_INSTANCE || type == VPU_CMD_WAVE511_DESTROY_INSTANCE ||
         type == VPU_CMD_WAVE627_DESTROY_INSTANCE || type == VPU_CMD_WAVE677_DESTROY_INSTANCE;
}

// BODA955 instances are not started by a synchronous creation.
bool NeedsCreatedInstance(int type) { return type < VPU_CMD_BODA955_INIT_SEQ || type > VPU_CMD_BODA955_CLR_DISP; }

// The count is in words, not bytes. The words are copied, so a recorded command stays readable
// after the caller frees or reuses its buffer.
std::vector<uint32_t> Words(uint64_t address, uint32_t count) {
  const auto* words = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(address));
  return words == nullptr ? std::vector<uint32_t>() : std::vector<uint32_t>(words, words + count);
}

}  // namespace

SimDecoderNode::SimDecoderNode(SimVpu& sim, SimCoreLayout layout, uint32_t mirror_size)
    : m_state(std::make_shared<State>(std::move(layout))) {
  m_state->mirror_size = mirror_size;
  std::shared_ptr<State> state = m_state;
  // Returns an iterator rather than a bool, so the destroy path can erase what it found. The node
  // path is part of the key: the same instance number on another node is a different instance.
  auto created = [state](SimVpu& vpu, int fd) {
    auto key = std::make_pair(vpu.NodePath(fd), vpu.InstanceOf(fd));
    return std::find(state->created.begin(), state->created.end(), key);
  };

  sim.SetIoctlHandler(VDI_IOCTL_EXEC_SYNC_CMD, [state, created](SimVpu& vpu, int fd, void* arg) {
    if (arg == nullptr) return -EFAULT;
    const auto* info = static_cast<const vpu_sync_cmd_info_t*>(arg);
    const int instance = vpu.InstanceOf(fd);
    if (instance < 0) return -EINVAL;
    SimCommand command{info->cmd_type, Words(info->cmd_buf, info->cmd_size), {}, {}, -1, false};
    auto found = created(vpu, fd);
    // The refused destroy is still recorded, so a test can see both the attempt and the driver's
    // log line.
    if (IsDestroy(info->cmd_type) && found == state->created.end()) {
      char line[96];
      std::snprintf(line, sizeof(line), "instance_id %d not created status %d\n", instance, 0);
      state->log.emplace_back(line);
      state->commands.push_back(command);
      return -EINVAL;
    }
    if (IsCreate(info->cmd_type) && found == state->created.end())
      state->created.emplace_back(vpu.NodePath(fd), instance);
    // The iterator is valid here: a destroy without a match has already returned, and the
    // insertion above, which could invalidate it, happens only for creation commands.
    if (IsDestroy(info->cmd_type)) state->created.erase(found);
    auto* mirror = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(info->mirror_buf));
    // With no mirror the size becomes 0, so the executor's range check rejects every mirror read
    // instead of writing through null.
    ExecuteRegisterStream(state->core, command.stream.data(), info->cmd_size, mirror,
                          mirror != nullptr ? info->mirror_size : 0);
    command.run = true;
    state->commands.push_back(command);
    return 0;
  });

  sim.SetIoctlHandler(VDI_IOCTL_SEND_ASYNC_CMD, [state, created](SimVpu& vpu, int fd, void* arg) {
    if (arg == nullptr) return -EFAULT;
    const auto* info = static_cast<const vpu_async_cmd_info_t*>(arg);
    const int instance = vpu.InstanceOf(fd);
    if (instance < 0) return -EINVAL;
    SimCommand command{
        static_cast<int>(info->cmd_type), Words(info->cmd_buf, info->cmd_size), {}, {}, info->result_fd, false};
    for (const auto& ref : info->refs) {
      // The list ends at the first empty entry; anything after it is ignored.
      if (ref.kind == VPU_REF_NONE) break;
      command.refs.push_back(ref);
    }
    uint32_t result_size = 0;
    uint8_t* result = info->result_fd >= 0 ? vpu.DmaBufMemory(info->result_fd, &result_size) : nullptr;
    // The result stream arrives inside the result buffer and must be copied out now, because the
    // mirror later overwrites that same memory. Its size is in words: 100 words occupy 400 bytes.
    if (result != nullptr && info->result_cmd_size * 4 <= result_size)
      command.result_stream.assign(reinterpret_cast<uint32_t*>(result),
                                   reinterpret_cast<uint32_t*>(result) + info->result_cmd_size);
    // Registered before the check below, so a creation command does not end up queued for its own
    // missing instance.
    if (IsCreate(command.cmd_type) && created(vpu, fd) == state->created.end())
      state->created.emplace_back(vpu.NodePath(fd), instance);
    // Without the fence processing creation starts, the command stays queued.
    if (NeedsCreatedInstance(command.cmd_type) && created(vpu, fd) == state->created.end()) {
      // The caller gets success, but nothing runs and no fence is signalled, so a wait on these
      // buffers is not released by this command.
      state->log.emplace_back("queued for an instance not created\n");
      state->commands.push_back(command);
      return 0;
    }
    // Register reads in the command stream land in a mirror that is thrown away; only the result
    // stream's reads go back to the caller.
    std::vector<uint8_t> scratch(state->mirror_size, 0);
    ExecuteRegisterStream(state->core, command.stream.data(), info->cmd_size, scratch.data(), state->mirror_size);
    if (result != nullptr && !command.result_stream.empty()) {
      std::vector<uint8_t> mirror(state->mirror_size, 0);
      ExecuteRegisterStream(state->core, command.result_stream.data(), info->result_cmd_size, mirror.data(),
                            state->mirror_size);
      // Copies the smaller of the two sizes: a 1024-byte mirror changes only the first 1024 bytes
      // of a 4096-byte result buffer.
      std::copy(mirror.begin(), mirror.begin() + std::min<size_t>(mirror.size(), result_size), result);
    }
    for (const auto& ref : command.refs) {
      if (ref.kind != VPU_REF_DEC_OUTPUT_A && ref.kind != VPU_REF_DEC_OUTPUT_B) continue;
      if (state->display_index < 0 || ref.fd < 0) continue;
      uint32_t out_size = 0;
      uint8_t* out = vpu.DmaBufMemory(ref.fd, &out_size);
      for (const auto& source : vpu.SourceBuffers(vpu.NodePath(fd), instance)) {
        // The whole output buffer is filled, so a source smaller than it is skipped rather than
        // read past its end.
        if (source.key != state->display_index || out == nullptr || source.buffer.size < out_size) continue;
        const uint8_t* from = vpu.DeviceMemory(source.buffer.dev_addr, out_size);
        if (from != nullptr) std::copy(from, from + out_size, out);
      }
    }
    // The size variable serves only as a throwaway output here; its earlier value is no longer
    // needed.
    for (const auto& ref : command.refs)
      if (ref.fd >= 0 && vpu.DmaBufMemory(ref.fd, &result_size) != nullptr) vpu.SignalFence(ref.fd);
    if (info->result_fd >= 0 && result != nullptr) vpu.SignalFence(info->result_fd);
    command.run = true;
    state->commands.push_back(command);
    return 0;
  });
}

std::vector<int> SimDecoderNode::CommandTypes() const {
  std::vector<int> types;
  for (const auto& c : m_state->commands) types.push_back(c.cmd_type);
  return types;
}

}  // namespace vesk_sim
