// One picture from the framework to the core: the readiness checks, the
// import of the caller's output and input, the per-picture record that
// freezes the register images, the reorder queue that holds pictures back
// for GOP structures with B pictures, and the end-of-stream drain that chains
// every remaining picture's segment into the caller's buffer.
//
// Every output buffer begins with a 48-byte segment header (byte count at 0,
// picture type at 12, the header's own physical address at 24 in a drained
// chain); the driver fills it when the picture is done.
#include <cstring>
#include <iterator>

#include "image_fields.h"
#include "log.h"
#include "wave_encoder.h"

namespace {

constexpr uint32_t kSegmentHeaderBytes = 48;
constexpr uint32_t kHeaderChainAddress = 24;
// The space handed to the core in Encode is rounded down to this unit, and the drain's temporary
// buffer is rounded up to it.
constexpr uint32_t kBitstreamAlign = 16;
// OperateReorderFrame: the picture waits in the queue.
constexpr int kPictureQueued = 32;

// Picture-image words of the bitstream, both cores.
enum : uint32_t { PIC_BITSTREAM_ADDRESS = 0, PIC_BITSTREAM_SPACE = 1 };
// Code-option bits.
constexpr uint32_t kCodeWithSource = 0x3u;
constexpr uint32_t kCodeNoSource = (1u << 3) | (1u << 4);
constexpr uint32_t kCodeNoSourceHevc = 1u << 2;
constexpr uint32_t kCodeEndFlags = (1u << 6) | (1u << 7);
constexpr uint32_t kOneShotWordsFrom = 0;  // after the intraNxN word: six words
constexpr uint32_t kOneShotWordCount = 6;
constexpr uint32_t kIntraNxNShift = 28;
constexpr uint32_t kIntraNxNMask = 0x3u << kIntraNxNShift;
constexpr uint32_t kSpChangeEnable = 1;
constexpr uint32_t kNoSourceIndex = 0xFFFFFFFFu;

// Integer division drops the remainder, so AlignDown(952, 16) gives 59 * 16 = 944. The unit must
// not be zero.
uint32_t AlignDown(uint32_t value, uint32_t unit) { return value / unit * unit; }

// The first queued picture replaces the record's; the record keeps the
// buffer its bitstream goes to.
void TakeFirstQueued(std::forward_list<WaveEncodeParams>& queue, WaveEncodeParams& record) {
  // The queue must not be empty. The reference dies with pop_front, so every field has to be taken
  // before that call.
  WaveEncodeParams& first = queue.front();
  record.pic_param = first.pic_param;
  record.set_param = first.set_param;
  record.frame_poc = first.frame_poc;
  record.input_buffer = std::move(first.input_buffer);
  record.src_buffer = std::move(first.src_buffer);
  queue.pop_front();
}

}  // namespace

// Takes both register images in one locked step, so a setter on another thread cannot change half
// of a picture's settings. The copies go to the caller; the resets below touch only the members,
// which serve the next picture.
void WaveEncoder::ConfigureEncodingParameters(EncPicImage& pic, EncSetParamImage& set_param) {
  std::lock_guard<std::mutex> lock(m_state_mutex);
  set_param = m_set_param;
  // Cleared after the copy, so the record still carries the change bits while the next picture
  // starts without them. Clearing first would lose the pending change.
  m_set_param[kSpChangeEnable] = 0;
  pic = m_pic_param;
  // The one-shot settings belong to this picture only.
  const EncPicParamWords& w = m_traits.pic_words_of;
  m_pic_param[w.map_enable] = 0;
  m_pic_param[w.map_address] = 0;
  m_pic_param[w.end_flags] &= ~kCodeEndFlags;
  for (uint32_t i = kOneShotWordsFrom; i < kOneShotWordCount; i++) m_pic_param[m_traits.intra_nxn_word + i] = 0;
  // The codec decides this two-bit field: HEVC stores 3, which lands as 0x30000000, AV1 stores 2
  // and H.264 stores 0.
  const uint32_t intra_nxn = IsCodec(CODEC_STD_H265) ? 3 : IsCodec(CODEC_STD_AV1) ? 2 : 0;
  uint32_t& word = m_pic_param[m_traits.intra_nxn_word];
  word = (word & ~kIntraNxNMask) | (intra_nxn << kIntraNxNShift);
}

// The record is both input and output. When the picture is held, a copy of it stays in the queue
// and kPictureQueued is returned. On success the record describes the front picture of the queue,
// which is often not the one passed in.
int WaveEncoder::OperateReorderFrame(WaveEncodeParams& record, bool last) {
  auto& queue = m_encode_params_list;
  const int32_t poc = record.frame_poc;
  if (queue.empty()) {
    queue.push_front(record);
  } else if (poc == 0) {
    // A frame_poc of 0 starts a new group, so it goes behind everything still waiting from the
    // group before. A forward_list has no tail access, hence the walk.
    auto tail = queue.begin();
    while (std::next(tail) != queue.end()) ++tail;
    queue.insert_after(tail, record);
  } else {
    // The anchor is the last entry with frame_poc 0, or the front when there is none. Sorting
    // starts from it, so a picture never moves into an earlier group.
    auto anchor = queue.begin();
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (it->frame_poc == 0) anchor = it;
    }
    // This happens only when the front is not the start of a group: with 4 queued, 2 goes ahead of
    // it. With 0, 4 queued, 2 is placed by the walk below and gives 0, 2, 4.
    if (poc < anchor->frame_poc && anchor == queue.begin()) {
      queue.push_front(record);
    } else {
      // Equal values keep their arrival order.
      auto at = anchor;
      while (std::next(at) != queue.end() && std::next(at)->frame_poc <= poc) ++at;
      queue.insert_after(at, record);
    }
  }
  const size_t count = static_cast<size_t>(std::distance(queue.begin(), queue.end()));
  // A picture leaves once the queue holds a full GOP, when a group start is in front, or at the
  // end of the stream. With a GOP size of 4, picture 0 leaves at once; 4, 2 and 1 are held; then 3
  // makes the count four and picture 1 leaves.
  if (count != m_gop_size && queue.front().frame_poc != 0 && !last) return kPictureQueued;
  TakeFirstQueued(queue, record);
  return CODEC_RET_SUCCESS;
}

// Imports the output first, then the input, lets the queue choose which picture is encoded now,
// and only then ties the output to it. A held picture also returns success; its output buffer then
// contains just the zeroed header.
int WaveEncoder::Encode(EncodeInfoEx const& info) {
  if (!Created() || m_src_buffer_info.src_format != static_cast<uint32_t>(info.src_format) ||
      info.output_resource == nullptr) {
    // The message names one format: the encoder's.
    LOGIC_LOG(VPU_LOG_WARNING, "instance is not created or m_src_buffer_info.src_format:%d != src_format\n",
              static_cast<int>(m_src_buffer_info.src_format));
    return CODEC_RET_NOT_READY;
  }
  WaveEncodeParams record;
  ConfigureEncodingParameters(record.pic_param, record.set_param);

  auto output = std::make_shared<BufferResource>(m_device_interaction, CODEC_MEM_EXTERNAL, MEM_ATTR_ENC_BITSTREAM,
                                                 info.output_resource, 0);
  if (!output->BufferResourceInit()) {
    LOGIC_LOG(VPU_LOG_ERROR, "output buffer import failed fd:%d size:%u \n", info.output_resource->dmabuf_fd,
              info.output_resource->size);
    return CODEC_RET_FAILURE;
  }
  // Zeroing the header up front means a byte count of 0 is found there until a picture is written.
  // The size test runs before the copy, and it also keeps the later subtraction of the header size
  // from wrapping.
  uint8_t zeros[kSegmentHeaderBytes] = {};
  if (output->GetBufferSize() < kSegmentHeaderBytes || !CopyResourceFromVirt(output, 0, zeros, kSegmentHeaderBytes)) {
    LOGIC_LOG(VPU_LOG_ERROR, "output buffer fd:%d size:%u va_coded_buffer_segment_copy:%d\n", output->GetBufferFd(),
              output->GetBufferSize(), static_cast<int>(kSegmentHeaderBytes));
    return CODEC_RET_FAILURE;
  }

  // Read from the record's frozen image rather than the live one, so a setter running meanwhile
  // cannot change the decision within this call.
  const bool reorders = GopPresetReorders(GetField(record.set_param, kSpGopPreset));
  const bool no_drm = m_chip_device != nullptr && m_chip_device->NoDrmDevice() != 0;
  uint32_t& code_option = record.pic_param[m_traits.pic_words_of.end_flags];
  uint32_t& source_index = record.pic_param[m_traits.pic_source_index_word];
  // Without a DRM device the last call carries no picture, so an input resource is not looked at.
  // With the last flag set, the queue hands out its front entry, and the record then describes
  // that picture.
  if (no_drm && info.last_picture) {
    source_index = kNoSourceIndex;
    code_option |= kCodeWithSource;
    record.frame_poc = static_cast<int32_t>(info.frame_poc);
    if (reorders && OperateReorderFrame(record, true) == kPictureQueued) {
      LOGIC_LOG(VPU_LOG_DEBUG, "reorder frames frame_poc:%d", static_cast<int>(info.frame_poc));
      return CODEC_RET_SUCCESS;
    }
  } else if (info.input_resource == nullptr) {
    // Bits 3 and 4 give 0x18, and HEVC adds bit 2 for 0x1C. This path skips the reorder queue, so
    // the record goes on unchanged.
    code_option |= kCodeNoSource | (IsCodec(CODEC_STD_H265) ? kCodeNoSourceHevc : 0);
  } else {
    auto input = std::make_shared<BufferResource>(m_device_interaction, CODEC_MEM_EXTERNAL, MEM_ATTR_ENC_SOURCE,
                                                  info.input_resource, 0);
    if (!input->BufferResourceInit()) {
      const vpudrv_buffer_t* buffer = info.input_resource->buffer;
      LOGIC_LOG(VPU_LOG_ERROR, "input buffer import failed fd:%d size:%u \n",
                buffer != nullptr ? buffer->fd : info.input_resource->dmabuf_fd,
                buffer != nullptr ? static_cast<unsigned>(buffer->size) : info.input_resource->size);
      return CODEC_RET_FAILURE;
    }
    // GetValidBuffer reports the slot it chose through index, and the picture image names the
    // source by that number.
    unsigned index = 0;
    std::shared_ptr<BufferResource> source = GetValidBuffer(index, MEM_ATTR_ENC_SOURCE);
    source_index = index;
    code_option |= kCodeWithSource;
    // The input may still be being written by its producer, so its fence has to signal within the
    // core's timeout before the content is used.
    if (!source || !input->fence_wait(m_traits.fence_timeout_ms, true)) {
      LOGIC_LOG(VPU_LOG_ERROR, "input_buffer fence_wait failed or src_buffer is nullptr\n");
      return CODEC_RET_FAILURE;
    }
    if (!EncodeFeedBuffer(input, source, record)) {
      LOGIC_LOG(VPU_LOG_ERROR, "EncodeFeedBuffer failed\n");
      return CODEC_RET_FAILURE;
    }
    record.frame_poc = static_cast<int32_t>(info.frame_poc);
    record.src_buffer = source;
    if (reorders) {
      // The fences must exist before the record is copied into the queue, because a held picture
      // outlives this call. input_buffer may be empty here, hence the null test.
      if (!source->fence_create(false)) {
        LOGIC_LOG(VPU_LOG_ERROR, "fence_wait or fence_create failed  src_buffer fd:%d", source->GetBufferFd());
        return CODEC_RET_FAILURE;
      }
      if (record.input_buffer && !record.input_buffer->fence_create(false)) {
        LOGIC_LOG(VPU_LOG_ERROR, "fence_wait or fence_create failed  input_buffer fd:%d",
                  record.input_buffer->GetBufferFd());
        return CODEC_RET_FAILURE;
      }
      if (OperateReorderFrame(record, info.last_picture) == kPictureQueued) {
        LOGIC_LOG(VPU_LOG_DEBUG, "reorder frames frame_poc:%d", static_cast<int>(info.frame_poc));
        return CODEC_RET_SUCCESS;
      }
    }
  }

  // Set after the queue has chosen, because TakeFirstQueued replaces pic_param. Writing the
  // address and space words earlier would lose them to the released picture's image.
  record.output_buffer = output;
  record.pic_param[PIC_BITSTREAM_ADDRESS] =
      static_cast<uint32_t>(output->GetBufferResourceDevAddr()) + kSegmentHeaderBytes;
  // A 1000-byte buffer leaves 952 bytes after the header, and 944 are offered to the core.
  record.pic_param[PIC_BITSTREAM_SPACE] = AlignDown(output->GetBufferSize() - kSegmentHeaderBytes, kBitstreamAlign);
  int code = CODEC_RET_SUCCESS;
  // With a GOP size of at most 1 nothing waits for a drain, so a last call without a source has
  // nothing to encode. Larger GOPs send the last call into the drain, with the record as its first
  // round.
  if (m_gop_size <= 1) {
    if (no_drm && info.last_picture) return CODEC_RET_SUCCESS;
    code = EncodingOperate(record);
  } else {
    if (info.last_picture) return EncodeLastPictureOperate(record);
    code = EncodingOperate(record);
  }
  if (code != CODEC_RET_SUCCESS) LOGIC_LOG(VPU_LOG_ERROR, "EncodingOperate failed\n");
  return code;
}

// Encodes round after round into one temporary buffer, waits for each, and appends the finished
// segment to the caller's buffer. The first round uses the record as Encode prepared it.
int WaveEncoder::EncodeLastPictureOperate(WaveEncodeParams& record) {
  std::shared_ptr<BufferResource> caller = record.output_buffer;
  const size_t queued = static_cast<size_t>(std::distance(m_encode_params_list.begin(), m_encode_params_list.end()));
  const EncSetParamImage sp = SetParamImage();
  const uint32_t pixels = (sp[SP_PIC_SIZE] & 0xFFFF) * (sp[SP_PIC_SIZE] >> 16);
  const uint32_t temp_bytes = (pixels * 2 + kBitstreamAlign - 1) / kBitstreamAlign * kBitstreamAlign;
  std::shared_ptr<BufferResource> temp =
      CreateNewBufferResource(temp_bytes, CODEC_MEM_EXPORTED, MEM_ATTR_ENC_BITSTREAM, false);
  if (!temp) {
    LOGIC_LOG(VPU_LOG_ERROR, "temp_output_buffer alloc failed \n");
    return CODEC_RET_FAILURE;
  }
  record.output_buffer = temp;
  // Round 0 is the record, the next rounds empty the queue, and the remaining m_gop_size - 1
  // rounds have no source. Three queued pictures and a GOP size of 4 make 1 + 3 + 3 = 7 rounds.
  const size_t rounds = queued + m_gop_size;
  uint64_t offset = 0;
  for (size_t round = 0; round < rounds; round++) {
    if (temp->GetBufferSize() <= kSegmentHeaderBytes) {
      LOGIC_LOG(VPU_LOG_ERROR, "output buffer import failed fd:%d size:%u \n", temp->GetBufferFd(),
                temp->GetBufferSize());
      return CODEC_RET_FAILURE;
    }
    // Written again in each round because taking a queued picture replaces the whole picture
    // image, these two words included.
    record.pic_param[PIC_BITSTREAM_ADDRESS] =
        static_cast<uint32_t>(temp->GetBufferResourceDevAddr()) + kSegmentHeaderBytes;
    record.pic_param[PIC_BITSTREAM_SPACE] = temp->GetBufferSize() - kSegmentHeaderBytes;
    int code = EncodingOperate(record);
    if (code != CODEC_RET_SUCCESS) {
      LOGIC_LOG(VPU_LOG_ERROR, "EncodingOperate failed\n");
      return code;
    }
    // The temporary buffer is reused by the next round, so its segment must be complete and copied
    // out before the loop goes on.
    if (!temp->fence_wait(m_traits.fence_timeout_ms, true)) {
      LOGIC_LOG(VPU_LOG_ERROR, "fence_wait failed\n");
      return CODEC_RET_FAILURE;
    }
    uint8_t header[kSegmentHeaderBytes];
    if (!CopyResourceFromDma(temp, header, kSegmentHeaderBytes)) {
      LOGIC_LOG(VPU_LOG_ERROR, "CopyResourceFromDma failed\n");
      return CODEC_RET_FAILURE;
    }
    uint32_t bytes = 0;
    std::memcpy(&bytes, header, sizeof(bytes));
    // The segment and the zero header that closes the chain must both fit:
    // a segment that left no room for the closing header would end the
    // chain with a failed write. The core's count must fit the temporary
    // buffer as well.
    const uint64_t segment = static_cast<uint64_t>(bytes) + kSegmentHeaderBytes;
    // With a caller's buffer of 100000 bytes and an offset of 60000, a count of 39904 just fits:
    // 60000 + 39952 + 48. A full buffer still returns success, since the chain so far already ends
    // in a zero header. The 64-bit sum keeps a huge count from wrapping.
    if (segment > temp->GetBufferSize() || offset + segment + kSegmentHeaderBytes > caller->GetBufferSize()) {
      LOGIC_LOG(VPU_LOG_WARNING, "output buffer is full\n");
      return CODEC_RET_SUCCESS;
    }
    const uint64_t chain_address = caller->GetBufferResourcePhyAddr() + offset;
    std::memcpy(header + kHeaderChainAddress, &chain_address, sizeof(chain_address));
    // The address is patched into the temporary buffer first, so the single copy that follows
    // moves header and payload together.
    if (!CopyResourceFromVirt(temp, 0, header, kSegmentHeaderBytes)) {
      LOGIC_LOG(VPU_LOG_WARNING, "CopyResourceFromVirt failed\n");
      return CODEC_RET_FAILURE;
    }
    if (!CopyResourceFromGddr(temp, 0, caller, static_cast<unsigned>(offset), bytes + kSegmentHeaderBytes)) {
      LOGIC_LOG(VPU_LOG_WARNING, "CopyResourceFromGddr failed\n");
      return CODEC_RET_FAILURE;
    }
    // Segments follow each other without padding: a first segment of 1000 bytes puts the next
    // header at 1048. The zero header written there closes the chain until the next round
    // overwrites it.
    offset += bytes + kSegmentHeaderBytes;
    uint8_t zeros[kSegmentHeaderBytes] = {};
    if (!CopyResourceFromVirt(caller, static_cast<unsigned>(offset), zeros, kSegmentHeaderBytes)) {
      LOGIC_LOG(VPU_LOG_WARNING, "CopyResourceFromVirt failed\n");
      return CODEC_RET_FAILURE;
    }
    if (round + 1 == rounds) break;
    if (!m_encode_params_list.empty()) {
      TakeFirstQueued(m_encode_params_list, record);
    } else {
      // The other picture words stay as the previous round left them; only the source references
      // and the source index are withdrawn.
      record.input_buffer.reset();
      record.src_buffer.reset();
      record.pic_param[m_traits.pic_source_index_word] = kNoSourceIndex;
    }
  }
  return CODEC_RET_SUCCESS;
}
