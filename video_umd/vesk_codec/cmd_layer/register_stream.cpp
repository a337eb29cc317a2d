/*
 * Builds command streams from a core's tables and copies results back out of a register image.
 * GenerateCommandType looks up the range and command for a type, and BuildStream then appends
 * register writes, the send sequence and register reads in that order. AnalyseCommandType uses the
 * same lookup but ends in ReadResults, which fills the parameter image. The phases share the
 * caller's buffer message: each one appends at cmd_current_location and advances it, so their
 * order is the order of execution. A failure is logged and returned as false, with whatever was
 * already appended left in place.
 */
#include "register_stream.h"

#include <cstring>

#include "cmd_layer_log.h"

namespace vesk_cmd_layer {

namespace {

// Longest send sequence of any core, with room to spare.
constexpr uint32_t kSendScratchWords = 32;

// Positions are compared in 64 bits so that a caller's position close to the
// top of the 32-bit range cannot wrap past a capacity check.
bool RoomFor(uint32_t location, uint32_t words, uint32_t capacity) {
  // The comparison is strict, so a stream may not fill its buffer completely: at position 96 with
  // 4 words to add, a capacity of 100 is refused and 101 is accepted.
  return static_cast<uint64_t>(location) + words < capacity;
}

// Gatekeeper for both building and reading. The null tests come first because the later phases
// dereference buf unconditionally. A missing image is tolerated just for a one-register range,
// where AppendWrites treats it as having size 0. Checking `last` alone is enough for the table
// bound, since callers set consults_rows only when first <= last.
bool Validate(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info,
              const cmd_layer_buffer_msg* buf, uint32_t first, uint32_t last, bool consults_rows) {
  bool valid = buf != nullptr && buf->cmd_buffer != nullptr && (buf->param != nullptr || first == last);
  if (valid && core.checks_identity) {
    valid = info.instance_index < kMaxInstances && ListContains(core.codecs, core.codec_count, info.codec_type);
  }
  // The range comes from the caller of the exported builders: never read past the table.
  if (valid && consults_rows && last >= core.row_count) valid = false;
  if (!valid) CMD_LAYER_LOG_ERROR(core.source, function, "paramters is invalid\n");
  return valid;
}

// An empty range (first > last) gives false on every core, so BuildStream then emits the send
// sequence alone. A one-register range counts only if the core asks for it.
bool SerialisesRange(const CoreCommandSet& core, uint32_t first, uint32_t last) {
  return first < last || (core.single_register_phases && first == last);
}

// Used by all three phases. It has no row index to report, which is why the decoder branch of the
// write phase formats its own message.
void LogStreamFull(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info,
                   const cmd_layer_buffer_msg* buf, uint32_t first, uint32_t last) {
  if (core.style == MessageStyle::kDecoder) {
    CMD_LAYER_LOG_ERROR(core.source, function,
                        "out of cmd_buffer_size:%u cmd_type:%d start_register:%d end_register:%d "
                        "cmd_current_location:%u\n",
                        buf->cmd_buffer_size, static_cast<int>(info.cmd_type), static_cast<int>(first),
                        static_cast<int>(last), buf->cmd_current_location);
  } else {
    CMD_LAYER_LOG_ERROR(core.source, function, "out of cmd_buffer_size:%u cmd_type:%d cmd_current_location:%u\n",
                        buf->cmd_buffer_size, static_cast<int>(info.cmd_type), buf->cmd_current_location);
  }
}

// Write phase: every written register gets its image word. A write of the
// placeholder value to a patchable register is recorded for the caller.
bool AppendWrites(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info, cmd_layer_buffer_msg* buf,
                  uint32_t first, uint32_t last) {
  const bool decoder = core.style == MessageStyle::kDecoder;
  const int type = static_cast<int>(info.cmd_type);
  // Without an image there is no word to write, whatever size the caller claims.
  const uint32_t param_size = buf->param != nullptr ? buf->param_size : 0;
  for (uint32_t i = first; i <= last; ++i) {
    const RegisterRow& row = core.rows[i];
    if (row.direction != kWrite && row.direction != kReadWrite) continue;
    // The image index follows the row, not the number of writes made so far. A skipped read-only
    // row still uses up its word: if row first + 1 is read-only, param[1] is ignored and row first
    // + 2 takes param[2].
    const uint32_t j = i - first;
    if (j >= param_size) {
      if (decoder) {
        CMD_LAYER_LOG_ERROR(
            core.source, function, "out of param_size:%u cmd_type:%d start_register:%d end_register:%d i:%d\n",
            buf->param_size, type, static_cast<int>(first), static_cast<int>(last), static_cast<int>(i));
      } else {
        CMD_LAYER_LOG_ERROR(core.source, function, "out of param_size:%u cmd_type:%d\n", buf->param_size, type);
      }
      return false;
    }
    if (!RoomFor(buf->cmd_current_location, VPU_INSTR_WORDS, buf->cmd_buffer_size)) {
      if (decoder) {
        CMD_LAYER_LOG_ERROR(core.source, function,
                            "out of cmd_buffer_size:%u cmd_type:%d start_register:%d end_register:%d i:%d "
                            "cmd_current_location:%u\n",
                            buf->cmd_buffer_size, type, static_cast<int>(first), static_cast<int>(last),
                            static_cast<int>(i), buf->cmd_current_location);
      } else {
        LogStreamFull(core, function, info, buf, first, last);
      }
      return false;
    }
    const uint32_t value = buf->param[j];
    buf->cmd_current_location +=
        generate_write_register_cmd(buf->cmd_buffer + buf->cmd_current_location, row.offset, value);
    if (!core.records_patches || buf->patch_buffer == nullptr || row.patchable != kPatch || value != kPatchPlaceholder)
      continue;
    // Unlike the command buffer, whose size is compared in words, the patch buffer's size is in
    // bytes. The last slot stays unused: a buffer sized for four entries accepts three. The
    // product is taken in 64 bits so that a large position cannot wrap.
    if ((static_cast<uint64_t>(buf->patch_current_location) + 1) * sizeof(cmd_layer_patch_entry) >=
        buf->patch_buffer_size) {
      if (decoder) {
        CMD_LAYER_LOG_ERROR(core.source, function,
                            "out of patch_buffer_size:%u patch_current_location:%u cmd_type:%d start_register:%d "
                            "end_register:%d i:%d\n",
                            buf->patch_buffer_size, buf->patch_current_location, type, static_cast<int>(first),
                            static_cast<int>(last), static_cast<int>(i));
      } else {
        CMD_LAYER_LOG_ERROR(core.source, function,
                            "out of patch_buffer_size:%u cmd_type:%d patch_current_location:%u\n",
                            buf->patch_buffer_size, type, buf->patch_current_location);
      }
      return false;
    }
    cmd_layer_patch_entry& entry = buf->patch_buffer[buf->patch_current_location++];
    // The position has already moved past the write, and the entry points two words back from it,
    // counted from the start of cmd_buffer. If the write ended at position 103, the entry holds
    // 101.
    entry.location = static_cast<int32_t>(buf->cmd_current_location - 2);
    entry.value = kPatchPlaceholder;
  }
  return true;
}

// Appends the core's send sequence between the writes and the reads. On a core that honours the
// no-command code, that code succeeds without adding anything, even when the stream is full.
bool AppendSend(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info, cmd_layer_buffer_msg* buf,
                uint32_t first, uint32_t last, uint32_t command) {
  if (core.honours_no_command && command == kNoCommand) return true;
  // The sequence is measured by writing it, so that the room check holds for
  // any command code, not only the ones the core lists.
  uint32_t scratch[kSendScratchWords] = {};
  // The send writer is given no capacity, so each core's sequence has to fit in kSendScratchWords.
  // Nothing reaches the caller's buffer until the length is known to fit.
  const uint32_t words = core.send(scratch, static_cast<CODEC_TYPE_E>(info.codec_type), info.instance_index, command);
  if (!RoomFor(buf->cmd_current_location, words, buf->cmd_buffer_size)) {
    LogStreamFull(core, function, info, buf, first, last);
    return false;
  }
  std::memcpy(buf->cmd_buffer + buf->cmd_current_location, scratch, words * sizeof(uint32_t));
  buf->cmd_current_location += words;
  return true;
}

// Emits instructions that read registers once the send sequence has run; the values themselves are
// fetched later through ReadResults. Rows marked kReadWrite appear here as well as in the write
// phase.
bool AppendReads(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info, cmd_layer_buffer_msg* buf,
                 uint32_t first, uint32_t last) {
  for (uint32_t i = first; i <= last; ++i) {
    const RegisterRow& row = core.rows[i];
    if (row.direction != kRead && row.direction != kReadWrite) continue;
    if (!RoomFor(buf->cmd_current_location, VPU_INSTR_WORDS, buf->cmd_buffer_size)) {
      LogStreamFull(core, function, info, buf, first, last);
      return false;
    }
    buf->cmd_current_location += generate_read_register_cmd(buf->cmd_buffer + buf->cmd_current_location, row.offset);
  }
  return true;
}

}  // namespace

bool ListContains(const uint32_t* values, uint32_t count, uint32_t value) {
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i] == value) return true;
  }
  return false;
}

// Returns the first match as a pointer into the given table, so it stays valid as long as that
// table does. Null means that the type is not listed.
const CommandRange* FindCommandRange(const CommandRange* ranges, uint32_t count, uint32_t cmd_type) {
  for (uint32_t i = 0; i < count; ++i) {
    if (ranges[i].cmd_type == cmd_type) return &ranges[i];
  }
  return nullptr;
}

// Meant for codes that arrive from a caller. GenerateCommandType does not pass through here,
// because its code comes from the core's own range table.
bool KnownCommand(const CoreCommandSet& core, const char* function, uint32_t command, const uint32_t* listed,
                  uint32_t listed_count) {
  if ((core.honours_no_command && command == kNoCommand) || ListContains(listed, listed_count, command)) return true;
  CMD_LAYER_LOG_ERROR(core.source, function, "unknown command code 0x%x", command);
  return false;
}

void LogUnsupportedType(const char* source, const char* function, uint32_t cmd_type) {
  CMD_LAYER_LOG_ERROR(source, function, "unsupported cmd_type :%d", static_cast<int>(cmd_type));
}

// Each phase runs only if the one before it succeeded. After a false return, the position and the
// patch list may already have advanced, so a caller that wants to reuse the buffer has to restore
// them itself.
bool BuildStream(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info, cmd_layer_buffer_msg* buf,
                 uint32_t first, uint32_t last, uint32_t command) {
  const bool serialise = SerialisesRange(core, first, last);
  if (!Validate(core, function, info, buf, first, last, serialise)) return false;
  if (serialise && !AppendWrites(core, function, info, buf, first, last)) return false;
  if (!AppendSend(core, function, info, buf, first, last, command)) return false;
  return !serialise || AppendReads(core, function, info, buf, first, last);
}

// Here cmd_buffer is read as a register image indexed by offset, not as an instruction stream. A
// range with fewer than two registers succeeds without copying anything.
bool ReadResults(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info, cmd_layer_buffer_msg* buf,
                 uint32_t first, uint32_t last) {
  if (!Validate(core, function, info, buf, first, last, first < last)) return false;
  if (first >= last) return true;
  const int type = static_cast<int>(info.cmd_type);
  // Walks from last down to first: for 70 to 76 it visits 76 first and 70 last. The highest image
  // index is therefore tested first, so an image that is too small is refused before any word is
  // stored. The sum cannot wrap, since Validate has bounded `last` by the row count.
  for (uint32_t i = last + 1; i-- > first;) {
    const RegisterRow& row = core.rows[i];
    // The caller chooses which one-way rows to copy through result_direction; kReadWrite rows are
    // copied in either case.
    if (row.direction != kReadWrite && row.direction != buf->result_direction) continue;
    // Registers are four bytes wide, so offset 0x110 is word 68 of the image.
    const uint32_t word = row.offset / 4;
    if (word >= buf->cmd_buffer_size) {
      CMD_LAYER_LOG_ERROR(core.source, function, "out of cmd_buffer_size:%u cmd_type:%d cmd_current_location:%u\n",
                          buf->cmd_buffer_size, type, buf->cmd_current_location);
      return false;
    }
    const uint32_t j = i - first;
    if (j >= buf->param_size) {
      if (core.style == MessageStyle::kDecoder) {
        CMD_LAYER_LOG_ERROR(core.source, function, "out of param_size:%u cmd_type:%d  i:%d\n", buf->param_size, type,
                            static_cast<int>(i));
      } else {
        CMD_LAYER_LOG_ERROR(core.source, function, "out of param_size:%u cmd_type:%d\n", buf->param_size, type);
      }
      return false;
    }
    buf->param[j] = buf->cmd_buffer[word];
  }
  return true;
}

// The lookup comes before any check of buf, so an unlisted type is reported without touching the
// buffer. For a listed type the range also fixes the image layout: rows 14 to 38 take 25 words.
bool GenerateCommandType(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info,
                         cmd_layer_buffer_msg* buf) {
  const CommandRange* range = FindCommandRange(core.ranges, core.range_count, info.cmd_type);
  if (range == nullptr) {
    LogUnsupportedType(core.source, function, info.cmd_type);
    return false;
  }
  return BuildStream(core, function, info, buf, range->first, range->last, range->command);
}

bool AnalyseCommandType(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info,
                        cmd_layer_buffer_msg* buf) {
  const CommandRange* range = FindCommandRange(core.ranges, core.range_count, info.cmd_type);
  if (range == nullptr) {
    LogUnsupportedType(core.source, function, info.cmd_type);
    return false;
  }
  return ReadResults(core, function, info, buf, range->first, range->last);
}

// Finds the length in words by running the real writer into a scratch array, so it cannot drift
// from what is actually sent. Instance 0 serves as a filler, as the words are discarded.
uint32_t ListedSendLength(SendWriter send, CODEC_TYPE_E codec, uint32_t command, const uint32_t* listed,
                          uint32_t listed_count) {
  if (!ListContains(listed, listed_count, command)) return 0;
  uint32_t scratch[kSendScratchWords] = {};
  return send(scratch, codec, 0, command);
}

namespace {

// Register offsets shared by the WAVE cores.
constexpr uint32_t kWaveRunFlag = 0x70;
constexpr uint32_t kWaveStart = 0x38;
constexpr uint32_t kWaveCoreCommandFlag = 0x6C;
// Decoder and encoder sequences use different command and instance registers; WriteWaveStart
// receives the pair as arguments and shares the rest.
constexpr uint32_t kWaveDecoderCommand = 0x100;
constexpr uint32_t kWaveDecoderInstance = 0x110;
constexpr uint32_t kWaveEncoderCommand = 0x200;
constexpr uint32_t kWaveEncoderInstance = 0x210;
// Core-level commands, addressed to no instance.
constexpr uint32_t kWaveCoreCommand1 = 0x1;
constexpr uint32_t kWaveCoreCommand2 = 0x2;
constexpr uint32_t kWaveCreateInstance = 0x8;

bool IsCoreLevel(uint32_t command) { return command == kWaveCoreCommand1 || command == kWaveCoreCommand2; }

uint32_t InstanceWord(CODEC_TYPE_E codec, uint32_t instance) {
  // The codec goes in the upper half and the instance in the lower: codec 12 with instance 3 gives
  // 0x000C0003. Masking keeps a large index out of the codec bits.
  return (static_cast<uint32_t>(codec) << 16) | (instance & 0xFFFF);
}

// Run flag, command, then either the core-level flag or the instance word and start.
uint32_t WriteWaveStart(uint32_t* at, uint32_t command_register, uint32_t instance_register, CODEC_TYPE_E codec,
                        uint32_t instance, uint32_t command) {
  // Set before anything that can start the core, so that a later wait for 0 does not pass on a
  // value left from an earlier command.
  uint32_t words = generate_write_register_cmd(at, kWaveRunFlag, 1);
  words += generate_write_register_cmd(at + words, command_register, command);
  // Core-level commands end here after three writes, without touching the instance or start
  // registers; other commands take four.
  if (IsCoreLevel(command)) return words + generate_write_register_cmd(at + words, kWaveCoreCommandFlag, 1);
  words += generate_write_register_cmd(at + words, instance_register, InstanceWord(codec, instance));
  return words + generate_write_register_cmd(at + words, kWaveStart, 1);
}

}  // namespace

// Ends in a wait for every command, core-level ones included. The caller must provide room at
// `at`, as no size is checked.
uint32_t WriteWaveDecoderSend(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance, uint32_t command) {
  uint32_t words = WriteWaveStart(at, kWaveDecoderCommand, kWaveDecoderInstance, codec, instance, command);
  return words +
         generate_wait_register_cmd(at + words, kWaveRunFlag, 0, CMD_LAYER_WAIT_TIMEOUT_MS, CMD_LAYER_WAIT_LOOPS);
}

// Differs from the decoder sequence in its ending: closing_wait decides per command whether a wait
// follows, and may add no words at all.
uint32_t WriteWaveEncoderSend(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance, uint32_t command,
                              uint32_t (*closing_wait)(uint32_t* at, uint32_t command)) {
  if (command == kNoCommand) return 0;
  // The core assigns the index of a new instance itself.
  if (command == kWaveCreateInstance) instance = 0;
  uint32_t words = WriteWaveStart(at, kWaveEncoderCommand, kWaveEncoderInstance, codec, instance, command);
  return words + closing_wait(at + words, command);
}

// A command outside `waits` leaves `at` untouched and yields length 0, which callers can add to
// their word count without a special case.
uint32_t WriteClosingWait(uint32_t* at, uint32_t offset, uint32_t command, const uint32_t* waits, uint32_t wait_count) {
  if (!ListContains(waits, wait_count, command)) return 0;
  return generate_wait_register_cmd(at, offset, 0, CMD_LAYER_WAIT_TIMEOUT_MS, CMD_LAYER_WAIT_LOOPS);
}

}  // namespace vesk_cmd_layer
