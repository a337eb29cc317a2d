// The generic half of every core's command builder and result reader.
//
// A core is described by data alone: a register table (offset, direction and
// patch mark per register index), the map from command type to a range of
// that table and a command code, the codec codes it accepts and its send
// sequence. The functions here serialise a register image through such a
// description; the per-core sources only hold the data and the send sequence.
#ifndef VESK_CODEC_CMD_LAYER_REGISTER_STREAM_H
#define VESK_CODEC_CMD_LAYER_REGISTER_STREAM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "cmd_layer_cores.h"
#include "render_command.h"

namespace vesk_cmd_layer {

// Register direction: read back after the command, written before it, or both.
constexpr uint32_t kRead = 0;
constexpr uint32_t kWrite = 1;
constexpr uint32_t kReadWrite = 2;

// A write of this value to a patchable register is recorded in the patch list,
// so that the caller can put a per-request value there later.
constexpr uint32_t kPatchPlaceholder = 16;
constexpr uint32_t kPatch = 1;

// The command code that sends nothing: the command only writes or reads.
constexpr uint32_t kNoCommand = 0x10000;

constexpr uint32_t kMaxInstances = 32;

struct RegisterRow {
  uint32_t offset;
  uint32_t direction;
  uint32_t patchable;
};

// Rows index, index + 1, ... hold the offsets from, from + 4, ..., to.
struct RegisterRun {
  uint32_t index;
  uint32_t from;
  uint32_t to;
  uint32_t direction;
  uint32_t patchable;
};

struct CommandRange {
  uint32_t cmd_type;
  uint32_t first;
  uint32_t last;
  uint32_t command;
};

constexpr uint32_t RunLength(const RegisterRun& run) { return (run.to - run.from) / 4 + 1; }

// Runs must lie inside the table, step by whole registers and never overlap.
template <std::size_t Runs>
constexpr bool RegisterRunsAreSound(const RegisterRun (&runs)[Runs], std::size_t rows) {
  uint32_t next_free = 0;
  for (const RegisterRun& run : runs) {
    if (run.to < run.from || (run.to - run.from) % 4 != 0 || run.index < next_free) return false;
    if (run.direction > kReadWrite || run.patchable > 1) return false;
    next_free = run.index + RunLength(run);
    if (next_free > rows) return false;
  }
  return true;
}

template <std::size_t Rows, std::size_t Runs>
constexpr std::array<RegisterRow, Rows> ExpandRegisterRuns(const RegisterRun (&runs)[Runs]) {
  std::array<RegisterRow, Rows> rows{};
  for (const RegisterRun& run : runs) {
    uint32_t index = run.index;
    for (uint32_t offset = run.from; offset <= run.to; offset += 4) {
      rows[index++] = RegisterRow{offset, run.direction, run.patchable};
    }
  }
  return rows;
}

// Every row a command consults must be described by a run. A single-register
// range is consulted only by cores that serialise it (`single_register_phases`).
template <std::size_t Ranges, std::size_t Runs>
constexpr bool CommandRangesAreCovered(const CommandRange (&ranges)[Ranges], const RegisterRun (&runs)[Runs],
                                       bool single_register_phases) {
  for (const CommandRange& range : ranges) {
    if (range.first > range.last) return false;
    if (range.first == range.last && !single_register_phases) continue;
    for (uint32_t index = range.first; index <= range.last; ++index) {
      bool covered = false;
      for (const RegisterRun& run : runs) {
        if (index >= run.index && index < run.index + RunLength(run)) covered = true;
      }
      if (!covered) return false;
    }
  }
  return true;
}

enum class MessageStyle {
  kDecoder,  // bounds messages name the register range and index
  kEncoder,  // short bounds messages
};

using SendWriter = uint32_t (*)(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance, uint32_t command);

struct CoreCommandSet {
  const char* source;  // source file named in log lines
  const RegisterRow* rows;
  uint32_t row_count;
  const CommandRange* ranges;
  uint32_t range_count;
  const uint32_t* codecs;
  uint32_t codec_count;
  MessageStyle style;
  bool single_register_phases;  // write and read a one-register range too
  bool honours_no_command;      // kNoCommand sends nothing
  bool checks_identity;         // refuse unknown codec codes and instance indexes
  bool records_patches;
  SendWriter send;
};

// Command type -> range and command, then build or read.
bool GenerateCommandType(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info,
                         cmd_layer_buffer_msg* buf);
bool AnalyseCommandType(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info,
                        cmd_layer_buffer_msg* buf);

bool BuildStream(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info, cmd_layer_buffer_msg* buf,
                 uint32_t first, uint32_t last, uint32_t command);
bool ReadResults(const CoreCommandSet& core, const char* function, cmd_layer_info_msg info, cmd_layer_buffer_msg* buf,
                 uint32_t first, uint32_t last);

const CommandRange* FindCommandRange(const CommandRange* ranges, uint32_t count, uint32_t cmd_type);
bool ListContains(const uint32_t* values, uint32_t count, uint32_t value);

// Length of the send sequence for a command the core lists, 0 for any other.
uint32_t ListedSendLength(SendWriter send, CODEC_TYPE_E codec, uint32_t command, const uint32_t* listed,
                          uint32_t listed_count);

// The send sequences shared by two cores each.
uint32_t WriteWaveDecoderSend(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance, uint32_t command);
uint32_t WriteWaveEncoderSend(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance, uint32_t command,
                              uint32_t (*closing_wait)(uint32_t* at, uint32_t command));
// The wait for the run flag at `offset` to clear, when `command` is in `waits`.
uint32_t WriteClosingWait(uint32_t* at, uint32_t offset, uint32_t command, const uint32_t* waits, uint32_t wait_count);

void LogUnsupportedType(const char* source, const char* function, uint32_t cmd_type);

// Whether `command` is one of the core's listed codes (or the no-command code
// of a core that honours it); logs the refusal of any other.
bool KnownCommand(const CoreCommandSet& core, const char* function, uint32_t command, const uint32_t* listed,
                  uint32_t listed_count);

enum class CoreFamily { kWaveDecoder, kWaveEncoder, kBoda, kModel };

template <typename... Codes>
constexpr std::array<uint32_t, sizeof...(Codes)> CodecSet(Codes... codes) {
  return {static_cast<uint32_t>(codes)...};
}

// One traits record per line of the core list (cmd_layer_cores.h):
// vesk_cmd_layer::<core>_traits.
#define VESK_CMD_LAYER_TRAITS_(product, core, Command, family, codecs, sizing_codec, message_style, core_flags, \
                               wait_register)                                                                   \
  struct core##_traits {                                                                                        \
    using CommandCode = Command;                                                                                \
    static constexpr uint32_t kProduct = product;                                                               \
    static constexpr CoreFamily kFamily = CoreFamily::k##family;                                                \
    static constexpr auto kCodecs = CodecSet codecs;                                                            \
    static constexpr CODEC_TYPE_E kSizingCodec = sizing_codec;                                                  \
    static constexpr MessageStyle kStyle = MessageStyle::message_style;                                         \
    static constexpr uint32_t kFlags = core_flags;                                                              \
    static constexpr uint32_t kWaitRegister = wait_register;                                                    \
  };
VESK_CMD_LAYER_CORES(VESK_CMD_LAYER_TRAITS_)
#undef VESK_CMD_LAYER_TRAITS_

// The command set of a core from its traits and the data of its source.
template <typename Traits, std::size_t Rows, std::size_t Ranges>
constexpr CoreCommandSet MakeCoreCommandSet(const char* source, const std::array<RegisterRow, Rows>& rows,
                                            const CommandRange (&ranges)[Ranges], SendWriter send) {
  return CoreCommandSet{
      source,
      rows.data(),
      static_cast<uint32_t>(Rows),
      ranges,
      static_cast<uint32_t>(Ranges),
      Traits::kCodecs.data(),
      static_cast<uint32_t>(Traits::kCodecs.size()),
      Traits::kStyle,
      (Traits::kFlags & VESK_CMD_LAYER_SINGLE_REGISTER_PHASES) != 0,
      (Traits::kFlags & VESK_CMD_LAYER_HONOURS_NO_COMMAND) != 0,
      (Traits::kFlags & VESK_CMD_LAYER_CHECKS_IDENTITY) != 0,
      (Traits::kFlags & VESK_CMD_LAYER_RECORDS_PATCHES) != 0,
      send,
  };
}

}  // namespace vesk_cmd_layer

// ---- The shared tail of a core's source -------------------------------------
//
// A core's source defines, in an unnamed namespace, kRowCount, kRuns and
// kCommands, and for a core with a send sequence kSendCommands (and
// kWaitCommands when it has a closing wait); then it ends with the tail of its
// family, VESK_CMD_LAYER_<family>_CORE(core). The tail checks the data,
// expands the register table, builds the command set kCore from the traits
// and defines the entry points the core list declares.

// The checks, the expanded table and kCore, with `send` as the send sequence.
#define VESK_CMD_LAYER_COMMAND_SET_(core, family, send)                                                              \
  namespace {                                                                                                        \
  static_assert(vesk_cmd_layer::core##_traits::kFamily == vesk_cmd_layer::CoreFamily::k##family,                     \
                "the core list gives " #core " another family");                                                     \
  static_assert(vesk_cmd_layer::RegisterRunsAreSound(kRuns, kRowCount), "register runs overlap or leave the table"); \
  static_assert(vesk_cmd_layer::CommandRangesAreCovered(kCommands, kRuns,                                            \
                                                        (vesk_cmd_layer::core##_traits::kFlags &                     \
                                                         VESK_CMD_LAYER_SINGLE_REGISTER_PHASES) != 0),               \
                "a command range has undescribed registers");                                                        \
  constexpr std::array<vesk_cmd_layer::RegisterRow, kRowCount> kRegisters =                                          \
      vesk_cmd_layer::ExpandRegisterRuns<kRowCount>(kRuns);                                                          \
  constexpr vesk_cmd_layer::CoreCommandSet kCore =                                                                   \
      vesk_cmd_layer::MakeCoreCommandSet<vesk_cmd_layer::core##_traits>(__FILE__, kRegisters, kCommands, send);      \
  }

// The builder and reader entry points over kCore.
#define VESK_CMD_LAYER_RENDER_ENTRY_POINTS_(core)                                                    \
  extern "C" bool generate_render_##core##_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf) { \
    return vesk_cmd_layer::GenerateCommandType(kCore, __func__, info, buf);                          \
  }                                                                                                  \
  extern "C" bool analysis_render_##core##_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf) { \
    return vesk_cmd_layer::AnalyseCommandType(kCore, __func__, info, buf);                           \
  }

// The range entry points and the send length of a core with a send sequence.
#define VESK_CMD_LAYER_SENDING_CORE_(core, family)                                                                   \
  VESK_CMD_LAYER_COMMAND_SET_(core, family, generate_send_##core##_cmd)                                              \
  VESK_CMD_LAYER_RENDER_ENTRY_POINTS_(core)                                                                          \
  extern "C" bool generate_##core##_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first,          \
                                        uint32_t last, uint32_t command) {                                           \
    return vesk_cmd_layer::KnownCommand(kCore, __func__, command, kSendCommands, std::size(kSendCommands)) &&        \
           vesk_cmd_layer::BuildStream(kCore, __func__, info, buf, first, last, command);                            \
  }                                                                                                                  \
  extern "C" bool analysis_##core##_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first,          \
                                        uint32_t last, uint32_t command) {                                           \
    return vesk_cmd_layer::KnownCommand(kCore, __func__, command, kSendCommands, std::size(kSendCommands)) &&        \
           vesk_cmd_layer::ReadResults(kCore, __func__, info, buf, first, last);                                     \
  }                                                                                                                  \
  extern "C" uint32_t get_send_##core##_cmd_size(uint32_t command) {                                                 \
    return vesk_cmd_layer::ListedSendLength(generate_send_##core##_cmd, vesk_cmd_layer::core##_traits::kSizingCodec, \
                                            command, kSendCommands, std::size(kSendCommands));                       \
  }

// The closing wait on the core's wait register for the commands in kWaitCommands.
#define VESK_CMD_LAYER_CLOSING_WAIT_(core)                                                                            \
  extern "C" uint32_t generate_common_##core##_cmd(uint32_t* at, uint32_t command) {                                  \
    return vesk_cmd_layer::WriteClosingWait(at, vesk_cmd_layer::core##_traits::kWaitRegister, command, kWaitCommands, \
                                            std::size(kWaitCommands));                                                \
  }

// WAVE decoders: the shared decoder send sequence.
#define VESK_CMD_LAYER_WaveDecoder_CORE(core)                                                         \
  VESK_CMD_LAYER_SENDING_CORE_(core, WaveDecoder)                                                     \
  extern "C" uint32_t generate_send_##core##_cmd(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance, \
                                                 uint32_t command) {                                  \
    if (!vesk_cmd_layer::ListContains(kSendCommands, std::size(kSendCommands), command)) return 0;    \
    return vesk_cmd_layer::WriteWaveDecoderSend(at, codec, instance, command);                        \
  }

// WAVE encoders: the shared encoder send sequence, closed by the wait.
#define VESK_CMD_LAYER_WaveEncoder_CORE(core)                                                                \
  VESK_CMD_LAYER_SENDING_CORE_(core, WaveEncoder)                                                            \
  VESK_CMD_LAYER_CLOSING_WAIT_(core)                                                                         \
  extern "C" uint32_t generate_send_##core##_cmd(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance,        \
                                                 uint32_t command) {                                         \
    if (!vesk_cmd_layer::ListContains(kSendCommands, std::size(kSendCommands), command)) return 0;           \
    return vesk_cmd_layer::WriteWaveEncoderSend(at, codec, instance, command, generate_common_##core##_cmd); \
  }

// BODA: the core's source writes its own send sequence (generate_send_<core>_cmd).
#define VESK_CMD_LAYER_Boda_CORE(core)     \
  VESK_CMD_LAYER_SENDING_CORE_(core, Boda) \
  VESK_CMD_LAYER_CLOSING_WAIT_(core)

// The simulator model: the source's own send sequence `send`; no reader.
#define VESK_CMD_LAYER_Model_CORE(core, send)                                                        \
  VESK_CMD_LAYER_COMMAND_SET_(core, Model, send)                                                     \
  extern "C" bool generate_render_##core##_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf) { \
    return vesk_cmd_layer::GenerateCommandType(kCore, __func__, info, buf);                          \
  }                                                                                                  \
  extern "C" bool analysis_render_##core##_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg*) {     \
    vesk_cmd_layer::LogUnsupportedType(__FILE__, __func__, info.cmd_type);                           \
    return false;                                                                                    \
  }

#endif  // VESK_CODEC_CMD_LAYER_REGISTER_STREAM_H
