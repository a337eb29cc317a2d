// How an encoder talks to its core: every command goes through
// GenerateSendCmd, which runs it synchronously (results back in the image) or
// queues it with the buffers it names and, when results are wanted, a second
// stream whose registers the driver leaves in the result buffer. On top of
// it: the per-picture submission, the parameter-change command that only
// sends what changed since the last picture, and the optional delay log.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "debug_dump.h"
#include "decoder_command.h"
#include "device_interaction.h"
#include "image_fields.h"
#include "log.h"
#include "wave_encoder.h"

namespace {

constexpr uint32_t kCmdWords = 1024;
constexpr uint32_t kMirrorBytes = 2048;
// Both the result buffer and the mirror hold 2048 bytes.
constexpr uint32_t kResultWords = 512;

// SET_PARAM word 1: the change-enable bits.
constexpr uint32_t kSpChangeEnable = 1;
// SET_PARAM word 0 bits 0-1: 1 in an image that changes parameters.
constexpr uint32_t kSpChangeMarkMask = 0x3u;

// Which SET_PARAM words a change bit stands for.
struct ChangeRule {
  uint32_t bit;
  uint8_t words[4];
  uint8_t count;
  uint8_t h264_word;  // the word H.264 compares instead of words[0]; 0 none
  bool not_av1;
};

// clang-format off
const ChangeRule kChangeRules[] = {
  {0,  {5},                1, 0, false},
  {1,  {6},                1, 0, false},
  {2,  {7},                1, 8, false},
  {4,  {97, 98, 99, 100},  4, 0, false},
  {5,  {11},               1, 0, false},
  {6,  {12},               1, 0, true},
  {10, {16},               1, 0, false},
  {11, {17},               1, 0, false},
  {12, {14, 21},           2, 0, false},
  {13, {19},               1, 0, false},
  {14, {20},               1, 0, false},
  {15, {26, 27},           2, 0, false},
  {20, {29, 30, 31},       3, 0, true},
  {22, {28},               1, 0, false},
  {26, {32},               1, 0, false},
  {27, {33, 34},           2, 0, false},
};
// clang-format on

}  // namespace

// The 0xFF fill makes unset fields, the unused refs among them, read as all ones, which is -1 in a
// signed field. The count has to be zeroed afterwards because EncodingOperate uses it as the next
// free slot.
CmdBufferMessage NoBufferMessage() {
  CmdBufferMessage message;
  std::memset(&message, 0xFF, sizeof(message));
  message.ref_count = 0;
  message.result_fd = -1;
  message.timing_fd = -1;
  return message;
}

cmd_layer_info_msg WaveEncoder::InfoFor(vpu_cmd_type command) const {
  const int32_t index = CoreInstanceIndex();
  return cmd_layer_info_msg{static_cast<uint32_t>(command), m_codec_std, static_cast<uint32_t>(index < 0 ? 0 : index),
                            m_traits.product_id};
}

void WaveEncoder::DumpImage(const std::string& path, const void* data, size_t size) {
  if (m_debug_dump != 0) DebugDumpWrite(path, data, size);
}

// Holds m_cmd_mutex throughout because all commands share m_cmd_buffer and the mirror.
// EncodingParamChange calls in with m_state_mutex held, so the lock order is state first, then
// command; code under m_cmd_mutex must not take m_state_mutex.
int WaveEncoder::GenerateSendCmd(vpu_cmd_type command, uint32_t* image, uint32_t words, CmdBufferMessage& message) {
  std::lock_guard<std::mutex> lock(m_cmd_mutex);
  if (!EnsureCommandBuffers(m_cmd_buffer, kCmdWords, m_reg_mirror_buffer, kMirrorBytes)) return CODEC_RET_FAILURE;
  // Zeroing both buffers keeps words of an earlier command out of this stream and out of the
  // registers read back.
  std::memset(m_cmd_buffer.get(), 0, kCmdWords * sizeof(uint32_t));
  std::memset(m_reg_mirror_buffer.get(), 0, kMirrorBytes);

  // The core decides; these only leave a trace of a caller out of order.
  const int32_t index = CoreInstanceIndex();
  if (index != -1 && command == m_traits.create_cmd) {
    LOGIC_LOG(VPU_LOG_CRITICAL, "create instance already executed\n");
  }
  if (index < 0 && command != m_traits.create_cmd) {
    LOGIC_LOG(VPU_LOG_CRITICAL, "create instance is not executed %d\n", static_cast<int>(command));
  }

  const cmd_layer_info_msg info = InfoFor(command);
  const uint32_t length = BuildDecoderStream(info, image, words, {m_cmd_buffer.get(), kCmdWords, nullptr, 0});
  if (length == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "generate_render_cmd generate render cmd failed\n");
    return CODEC_RET_FAILURE;
  }

  // These two commands are queued, so success here means the submission worked, not that the core
  // has finished, and image receives no results. A parameter change is checked later, in
  // ReadSetParamResult.
  if (command == m_traits.set_param_cmd || command == m_traits.enc_pic_cmd) {
    AsyncDecoderCommand async{static_cast<uint32_t>(command), m_cmd_buffer.get(), length, message.refs,
                              message.ref_count};
    async.timing_fd = static_cast<uint32_t>(message.timing_fd);
    async.result_fd = message.result_fd;
    // A negative result_fd asks for no results, as picture commands do, and result_length then
    // keeps its default. Otherwise the query stream is built in place in the mapped result buffer,
    // whose 512 words are the 2048 bytes that AnalysisResultBuffer parses.
    if (message.result_fd >= 0) {
      uint32_t query[kEncSeqResultMaxWords] = {};
      query[0] = m_traits.get_result_word0;
      const uint64_t cpu = m_result_buffer ? m_result_buffer->GetBufferResourceVirAddr() : 0;
      const DecoderStreamBuffer out{reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(cpu)), kResultWords, nullptr, 0};
      async.result_length = BuildDecoderStream(InfoFor(m_traits.get_result_cmd), query, m_traits.seq_result_words, out);
      if (async.result_length == 0) {
        LOGIC_LOG(VPU_LOG_ERROR, "generate_render_cmd generate render cmd failed\n");
        return CODEC_RET_FAILURE;
      }
    }
    return SendAsyncDecoderCommand(*m_device_interaction, async) ? CODEC_RET_SUCCESS : CODEC_RET_FAILURE;
  }

  // The result registers are read back whether or not the node ran the
  // command, so the image never keeps stale results.
  const bool executed = m_device_interaction->ExecuteSyncCmd(m_cmd_buffer.get(), length, m_reg_mirror_buffer.get(),
                                                             kMirrorBytes, static_cast<int>(command), m_codec_std);
  if (!ReadDecoderMirror(info, image, words, m_reg_mirror_buffer.get(), kMirrorBytes)) {
    LOGIC_LOG(VPU_LOG_ERROR, " analysis render cmd faield cmd_type :%d", static_cast<int>(command));
    return CODEC_RET_FAILURE;
  }
  return executed ? CODEC_RET_SUCCESS : CODEC_RET_FAILURE;
}

// Parses the buffer with the same command and word count that GenerateSendCmd built the query
// from, so the two must stay in step. The caller waits on the buffer's fence first, and image
// needs room for seq_result_words words.
bool WaveEncoder::AnalysisResultBuffer(uint32_t* image) {
  const uint64_t cpu = m_result_buffer ? m_result_buffer->GetBufferResourceVirAddr() : 0;
  const bool done = ReadDecoderMirror(InfoFor(m_traits.get_result_cmd), image, m_traits.seq_result_words,
                                      reinterpret_cast<const void*>(static_cast<uintptr_t>(cpu)), kMirrorBytes);
  if (!done) {
    LOGIC_LOG(VPU_LOG_ERROR, " analysis render cmd faield cmd_type :%d", static_cast<int>(m_traits.get_result_cmd));
  }
  return done;
}

// Turns the differences between the new image and m_last_set_param into change bits in word 1 and
// sends a command if some bit is set. The state mutex stays held through the send and the fence
// wait, so other users of that state block for as long.
int WaveEncoder::EncodingParamChange(EncSetParamImage& set_param) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  uint32_t result[kEncSeqResultMaxWords] = {};
  // Before creation, just the bits the caller put in word 1 count. Afterwards computed bits are
  // added to those: a change in word 16 alone adds bit 10, which is 0x400.
  if (Created()) {
    for (const ChangeRule& rule : kChangeRules) {
      if (rule.not_av1 && IsCodec(CODEC_STD_AV1)) continue;
      bool differs = false;
      for (uint32_t i = 0; i < rule.count; i++) {
        const uint32_t word = i == 0 && rule.h264_word != 0 && IsCodec(CODEC_STD_H264) ? rule.h264_word : rule.words[i];
        // One differing word is enough for a rule: word 14 or word 21 raises bit 12. On H.264,
        // word 8 decides bit 2 and word 7 is not looked at.
        differs = differs || set_param[word] != m_last_set_param[word];
      }
      if (differs) set_param[kSpChangeEnable] |= 1u << rule.bit;
    }
  }
  // The copy is taken before the change mark and the crop swap below, so the next comparison does
  // not run against swapped words.
  m_last_set_param = set_param;
  // With no bit set, the picture goes out without a parameter command or its fence wait.
  if (set_param[kSpChangeEnable] == 0) return CODEC_RET_SUCCESS;

  LOGIC_LOG(VPU_LOG_INFO,
            "change enable:%u pps:%u intra param:%u rdo param:%u slice:%u quant_param_1:%u quant_param_2:%u",
            set_param[1], set_param[5], set_param[7], set_param[11], set_param[12], set_param[33], set_param[34]);
  // "vcl_param" shows word 4, which holds the coding tools of the sequence.
  LOGIC_LOG(VPU_LOG_INFO,
            "vcl_param:%u intra_min_max_qp:%u target_rate:%u rc_param:%u max_bitrate:%u max_intra_pic_bit:%u "
            "max_inter_pic_bit:%u",
            set_param[4], set_param[14], set_param[16], set_param[17], set_param[19], set_param[26], set_param[27]);
  set_param[0] = (set_param[0] & ~kSpChangeMarkMask) | 1u;
  const bool crop = m_traits.pre_processing_crop && (set_param[SP_CROP_ENABLE] & 1u) != 0;
  if (crop) SwapCropWords(set_param);

  CmdBufferMessage message = NoBufferMessage();
  message.result_fd = m_result_buffer ? m_result_buffer->GetBufferFd() : -1;
  int code = GenerateSendCmd(m_traits.set_param_cmd, set_param.data(), m_traits.set_param_words, message);
  if (m_debug_dump) {
    DumpImage(DebugDumpPath("%s/setparam_%d_%ld.bin", m_debug_dump_folder.c_str(), CoreInstanceIndex(),
                            static_cast<long>(m_frame_counter)),
              set_param.data(), m_traits.set_param_words * sizeof(uint32_t));
  }
  if (code != CODEC_RET_SUCCESS) {
    // Change bits belong to one command. They are merged with OR above, so left in place they
    // would be sent again if the image were reused.
    set_param[kSpChangeEnable] = 0;
    return code;
  }
  if (ReadSetParamResult(result) != CODEC_RET_SUCCESS) return CODEC_RET_FAILURE;
  set_param[kSpChangeEnable] = 0;
  return CODEC_RET_SUCCESS;
}

int WaveEncoder::ReadSetParamResult(uint32_t* result) {
  // The command was only queued, so the result buffer cannot be read until its fence signals.
  if (!m_result_buffer->fence_wait(m_traits.fence_timeout_ms, true)) {
    LOGIC_LOG(VPU_LOG_ERROR, "fence_wait failed\n");
    return CODEC_RET_FAILURE;
  }
  if (!AnalysisResultBuffer(result)) {
    LOGIC_LOG(VPU_LOG_ERROR, "result_buffer AnalysisResultBuffer failed\n");
    return CODEC_RET_FAILURE;
  }
  const EncResultWords& words = m_traits.result;
  if ((result[words.success] & words.success_mask) != 0) return CODEC_RET_SUCCESS;
  LOGIC_LOG(VPU_LOG_ERROR,
            m_traits.product_id == VPU_PRODUCT_WAVE627 ? "WAVE627_ENC_SET_PARAM_ENUM fail reason:0x%x\n"
                                                       : "WAVE677_ENC_SET_PARAM_ENUM fail reason:0x%x\n",
            result[words.reason]);
  return CODEC_RET_FAILURE;
}

// Parameters go first, in their own command, and a failure there stops the picture from being
// submitted. The picture command asks for no result, so the return code tells whether it was
// queued, not whether encoding succeeded.
int WaveEncoder::EncodingOperate(WaveEncodeParams& record) {
  int code = EncodingParamChange(record.set_param);
  if (code != CODEC_RET_SUCCESS) {
    LOGIC_LOG(VPU_LOG_ERROR, "change param failed\n");
    return code;
  }
  CmdBufferMessage message = NoBufferMessage();
  const int32_t source_index = static_cast<int32_t>(record.pic_param[m_traits.pic_source_index_word]);
  // Fills the next slot and advances ref_count, so an absent buffer leaves no hole: with output
  // and source alone, they take slots 0 and 1.
  auto add = [&message](const std::shared_ptr<BufferResource>& buffer, uint32_t kind, int32_t index) {
    vpu_buffer_ref_t& ref = message.refs[message.ref_count++];
    ref.kind = kind;
    ref.index = index;
    ref.fd = buffer->GetBufferFd();
    // Bytes 13-15 keep their 0xFF.
    ref.flag = (ref.flag & ~VPU_REF_FLAG_SKIP_FENCE) | (buffer->GetBufferSkipFenceTrack() ? 1u : 0u);
  };
  if (record.input_buffer) add(record.input_buffer, VPU_REF_BITSTREAM, source_index);
  if (record.output_buffer) add(record.output_buffer, VPU_REF_ENC_OUTPUT, -1);
  if (record.src_buffer) add(record.src_buffer, VPU_REF_BITSTREAM, source_index);

  // Counted before EncodeTimeCostRecord, which sets the count back to 0 when it closes the log.
  m_encode_count += 1;
  EncodeTimeCostRecord();
  if (m_delay_log != nullptr) {
    // The pool lock ends with this block, before GenerateSendCmd takes m_cmd_mutex, so the two are
    // not nested here.
    std::lock_guard<std::mutex> lock(m_pool_mutex);
    auto pool = m_buffer_pools.find(MEM_ATTR_ENC_TIMING);
    if (pool != m_buffer_pools.end() && !pool->second.empty()) {
      const size_t length = pool->second.size();
      if (m_delay_ring_index < length && pool->second[m_delay_ring_index]) {
        BufferResource& timing = *pool->second[m_delay_ring_index];
        message.timing_fd = timing.GetBufferFd();
        auto* times = reinterpret_cast<uint64_t*>(static_cast<uintptr_t>(timing.GetBufferResourceVirAddr()));
        if (times != nullptr) {
          // A slot comes round again after length pictures, and its times are written out before
          // it is reused. With 4 buffers, what picture 1 stored is printed at picture 5, since 5 >
          // 4. The zero test skips a slot that holds no picture number.
          if (times[0] != 0 && m_encode_count > length) {
            std::fprintf(m_delay_log, "%llu,%llu,%llu\n", static_cast<unsigned long long>(times[0]),
                         static_cast<unsigned long long>(times[1] / 1000),
                         static_cast<unsigned long long>(times[2] / 1000));
            std::fflush(m_delay_log);
          }
          times[0] = m_encode_count;
          times[1] = 0;
          times[2] = 0;
        }
      }
      // The index moves on even when the slot has no buffer, so an empty slot does not stall the
      // ring.
      m_delay_ring_index = (m_delay_ring_index + 1) % static_cast<uint32_t>(length);
    }
  }

  code = GenerateSendCmd(m_traits.enc_pic_cmd, record.pic_param.data(), m_traits.pic_words, message);
  if (m_debug_dump) {
    EncSetParamImage live = SetParamImage();
    DumpImage(DebugDumpPath("%s/encpic_%d_%ld.bin", m_debug_dump_folder.c_str(), CoreInstanceIndex(),
                            static_cast<long>(m_frame_counter)),
              live.data(), m_traits.set_param_words * sizeof(uint32_t));
    // Advances only while dumping is on, so it numbers dumped pictures. A setparam file written
    // earlier for the same picture carries the same number.
    m_frame_counter += 1;
  }
  return code;
}

// Runs for each picture that gets past the parameter step, so the environment variable is read
// again each time: 1 opens the log; 0, unset or non-numeric text closes it; other numbers leave it
// as it is.
void WaveEncoder::EncodeTimeCostRecord() {
  const char* value = std::getenv("CODEC_SAVE_ENC_DEALY_LOG");
  const int wanted = value != nullptr ? static_cast<int>(std::strtol(value, nullptr, 10)) : 0;
  if (wanted == 1) {
    if (m_delay_log != nullptr) return;
    char path[64];
    // Node 0 and instance 2 give ./delay02.csv, and the "w" mode below empties an existing file of
    // that name.
    std::snprintf(path, sizeof(path), "./delay%u%d.csv", m_device_interaction->GetChipInfo().node_number,
                  CoreInstanceIndex());
    m_delay_log = std::fopen(path, "w");
    if (m_delay_log == nullptr) LOGIC_LOG(VPU_LOG_ERROR, "fopen ERROR:%s %s\n", path, std::strerror(errno));
    LOGIC_LOG(VPU_LOG_INFO, "fopen:%s \n", path);
    return;
  }
  if (wanted != 0 || m_delay_log == nullptr) return;
  m_encode_count = 0;
  std::fclose(m_delay_log);
  m_delay_log = nullptr;
}
