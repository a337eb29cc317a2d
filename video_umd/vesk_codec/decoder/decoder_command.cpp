/*
 * Turns a register image into an instruction stream and runs it on a codec core.
 * BuildDecoderStream encodes the image into host words; the stream then goes out through
 * RunSyncDecoderCommand, which waits and lets ReadDecoderMirror fill the image's read-back words,
 * or through SendAsyncDecoderCommand, which only queues it. Nothing is kept here between calls:
 * the device and all buffers come from the caller.
 */
#include "decoder_command.h"

#include <cstring>

#include <new>

#include "device_interaction.h"
#include "log.h"

bool EnsureCommandBuffers(std::shared_ptr<uint32_t>& cmd, uint32_t cmd_words, std::shared_ptr<uint8_t>& mirror,
                          uint32_t mirror_bytes) {
  // The nothrow form gives null instead of an exception, which the next test turns into false. A
  // buffer made by an earlier call is kept, so a retry allocates only what is still missing.
  if (!cmd) cmd.reset(new (std::nothrow) uint32_t[cmd_words], std::default_delete<uint32_t[]>());
  if (!cmd) {
    LOGIC_LOG(VPU_LOG_ERROR, "cmd buffer alloc failed size:%d\n", static_cast<int>(cmd_words));
    return false;
  }
  if (!mirror) mirror.reset(new (std::nothrow) uint8_t[mirror_bytes], std::default_delete<uint8_t[]>());
  if (!mirror) {
    LOGIC_LOG(VPU_LOG_ERROR, "register mirror buffer alloc failed size:%d\n", static_cast<int>(mirror_bytes));
    return false;
  }
  return true;
}

uint32_t BuildDecoderStream(const cmd_layer_info_msg& info, uint32_t* image, uint32_t words,
                            const DecoderStreamBuffer& out) {
  if (out.words == nullptr) return 0;
  cmd_layer_buffer_msg buf{};
  buf.param = image;
  buf.param_size = words;
  buf.cmd_buffer = out.words;
  buf.cmd_buffer_size = out.capacity;
  buf.patch_buffer = out.patches;
  buf.patch_buffer_size = out.patches != nullptr ? out.patch_bytes : 0;
  if (!generate_render_cmd(info, &buf)) return 0;
  return buf.cmd_current_location;
}

bool ReadDecoderMirror(const cmd_layer_info_msg& info, uint32_t* image, uint32_t words, const void* mirror,
                       uint32_t mirror_bytes) {
  if (mirror == nullptr) return false;
  cmd_layer_buffer_msg buf{};
  buf.param = image;
  buf.param_size = words;
  // The reader only reads the mirror.
  buf.cmd_buffer = const_cast<uint32_t*>(static_cast<const uint32_t*>(mirror));
  // The capacity is counted in words: a mirror of 1024 bytes gives 256.
  buf.cmd_buffer_size = mirror_bytes / sizeof(uint32_t);
  return analysis_render_cmd(info, &buf);
}

SyncCommandResult RunSyncDecoderCommand(VpuDeviceInteraction& device, const cmd_layer_info_msg& info, uint32_t* image,
                                        uint32_t words, const uint32_t* stream, uint32_t length, uint8_t* mirror,
                                        uint32_t mirror_bytes) {
  // Registers left by the previous command could otherwise be copied into the image. The mirror
  // must not be null here, since ReadDecoderMirror tests it only after the command has run.
  std::memset(mirror, 0, mirror_bytes);
  if (!device.ExecuteSyncCmd(stream, length, mirror, mirror_bytes, static_cast<int>(info.cmd_type), info.codec_type))
    return SyncCommandResult::kNotExecuted;
  if (!ReadDecoderMirror(info, image, words, mirror, mirror_bytes)) return SyncCommandResult::kNotAnalysed;
  return SyncCommandResult::kDone;
}

bool SendAsyncDecoderCommand(VpuDeviceInteraction& device, const AsyncDecoderCommand& command) {
  VpuAsyncCmdMsg message{};
  message.cmd_buf = reinterpret_cast<uintptr_t>(command.stream);
  message.cmd_size = command.length;
  message.cmd_type = command.cmd_type;
  message.timing_fd = command.timing_fd;
  message.refs = command.refs;
  message.ref_count = command.ref_count;
  // Without a result buffer the length is forced to zero, so a leftover result_length is not sent
  // along with descriptor -1.
  message.result_cmd_size = command.result_fd >= 0 ? command.result_length : 0;
  message.result_fd = command.result_fd;
  return device.SendAsyncCmd(message);
}
