// Sending a register image to a codec core, the same for every decoder and
// encoder:
// the command layer turns the image into an instruction stream, which goes
// to the node either synchronously (the registers it reads come back in a
// mirror and are copied into the image's read-back words) or asynchronously
// (with the buffers it uses and, optionally, a result-reading stream that the
// driver runs after the command and whose mirror it leaves in the buffer
// that held the stream).
#ifndef VESK_DECODER_DECODER_COMMAND_H
#define VESK_DECODER_DECODER_COMMAND_H

#include <cstdint>
#include <memory>

#include "render_command.h"

class VpuDeviceInteraction;

// Where a stream is written: host words and their capacity, and the patch
// list, which may be absent.
struct DecoderStreamBuffer {
  uint32_t* words;
  uint32_t capacity;  // in words
  cmd_layer_patch_entry* patches;
  uint32_t patch_bytes;
};

// Creates, on first use, a core's stream buffer of cmd_words and its mirror
// of mirror_bytes; false (after the message) when either is missing.
bool EnsureCommandBuffers(std::shared_ptr<uint32_t>& cmd, uint32_t cmd_words, std::shared_ptr<uint8_t>& mirror,
                          uint32_t mirror_bytes);

// Writes the stream of image from the start of out; its length in words, or
// 0 when the command layer refuses the command.
uint32_t BuildDecoderStream(const cmd_layer_info_msg& info, uint32_t* image, uint32_t words,
                            const DecoderStreamBuffer& out);

// Copies the read-back registers of a mirror of mirror_bytes into image.
bool ReadDecoderMirror(const cmd_layer_info_msg& info, uint32_t* image, uint32_t words, const void* mirror,
                       uint32_t mirror_bytes);

enum class SyncCommandResult {
  kDone,
  kNotExecuted,  // the node refused or failed the command
  kNotAnalysed,  // the read-back registers could not be taken from the mirror
};

// Runs length words of stream and waits for it; the mirror is cleared first.
SyncCommandResult RunSyncDecoderCommand(VpuDeviceInteraction& device, const cmd_layer_info_msg& info, uint32_t* image,
                                        uint32_t words, const uint32_t* stream, uint32_t length, uint8_t* mirror,
                                        uint32_t mirror_bytes);

constexpr uint32_t kNoTimingBuffer = 0xFFFFFFFFu;

// An asynchronous command as the node queues it.
struct AsyncDecoderCommand {
  uint32_t cmd_type;
  const uint32_t* stream;
  uint32_t length;  // words
  vpu_buffer_ref_t* refs;
  uint32_t ref_count;
  uint32_t result_length = 0;  // words of the result-reading stream
  int result_fd = -1;          // buffer holding that stream; -1 none
  // Where the driver leaves the command's times (the encoders' delay log);
  // all ones for none.
  uint32_t timing_fd = kNoTimingBuffer;
};

bool SendAsyncDecoderCommand(VpuDeviceInteraction& device, const AsyncDecoderCommand& command);

#endif  // VESK_DECODER_DECODER_COMMAND_H
