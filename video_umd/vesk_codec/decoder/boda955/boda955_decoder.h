// The decoder of the BODA955 core. Unlike the WAVE cores it keeps one
// bitstream, one work and one result buffer, writes its frame-buffer tables
// into the core's common memory, registers its frame buffers with the driver
// as the sources of the output copy, and runs the sequence initialisation and
// the pictures asynchronously: the driver copies each decoded picture into
// the caller's output buffer and signals that buffer's fence.
#ifndef VESK_DECODER_BODA955_DECODER_H
#define VESK_DECODER_BODA955_DECODER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "render_command.h"
#include "vesk_buffer_resource.h"
#include "vesk_decoder.h"

class VpuDeviceInteraction;

// The sequence result (command VPU_CMD_BODA955_SEQ_RESULT): one word per
// register of the command's range; the decoder reads the named ones.
union BODA955_GET_DEC_SEQ_STRUCT_U {
  enum : uint32_t {
    kPicSizeWord = 7,   // 0x1C4: height in bits 0-15, width in bits 16-31
    kFbCountWord = 9,   // 0x1CC: bits 0-4, the frame buffers the sequence needs
    kFbDelayWord = 10,  // 0x1D0: bits 0-4, handed on to the registration
    kProfileWord = 18,  // 0x1EC: bits 0-7
    kWords = 19,
  };
  uint32_t words[kWords];

  uint32_t Width() const { return words[kPicSizeWord] >> 16; }
  uint32_t Height() const { return words[kPicSizeWord] & 0xFFFF; }
  uint32_t FbCount() const { return words[kFbCountWord] & 0x1F; }
  uint32_t FbDelay() const { return words[kFbDelayWord] & 0x1F; }
  uint32_t Profile() const { return words[kProfileWord] & 0xFF; }
};

class Boda955Decoder : public IDecoder {
 public:
  // The core's secondary memory, as the registration hands it over: the
  // starts of areas 1, 2, 4 and 3, then the end and the start of area 5.
  struct SecAxiInfo {
    uint64_t area1_start;
    uint64_t area2_start;
    uint64_t area4_start;
    uint64_t area3_start;
    uint64_t area5_end;
    uint64_t area5_start;
  };

  explicit Boda955Decoder(std::shared_ptr<VpuDeviceInteraction> device);
  ~Boda955Decoder() override;
  Boda955Decoder(const Boda955Decoder&) = delete;
  Boda955Decoder& operator=(const Boda955Decoder&) = delete;

  int CreateDecoder(const InitialParam_t& param) override;
  int Decode(DecodeParam_t& param) override;
  int Destroy() override;
  int GetStatus() override;
  int GetCapability(CapabilityInfo_t& info) override;

  bool CheckSupportCodecType(const uint32_t& codec);
  bool CheckSupportPixFmt(const CodecPixFmt& format);
  bool CreateDecodingMemory();
  std::shared_ptr<BufferResource> CreateBufferResource(unsigned size, CodecMemTypes memtype, MemAttribute attribute);
  int Boda955DecInitSeq(const BitsBufInfo_t& bits);
  int Boda955RegisterFrameBuffer(const BODA955_GET_DEC_SEQ_STRUCT_U& seq);
  bool ConfigSrcBuffer(const BODA955_GET_DEC_SEQ_STRUCT_U& seq);
  bool ConfigSexAxiCoda(const BODA955_GET_DEC_SEQ_STRUCT_U& seq, SecAxiInfo& layout);
  // Reverses every whole 8-byte group of the first len bytes; bytes at len
  // and beyond are never touched.
  static void Boda955DataSwap(unsigned char* data, int len);
  int GenerateSendCmd(vpu_cmd_type type, uint32_t* image, uint32_t words, int result_fd, int output_fd);
  bool AnalysisResultBuffer(uint32_t* image, uint32_t words, vpu_cmd_type type);

 private:
  cmd_layer_info_msg InfoFor(vpu_cmd_type type) const;
  uint32_t ChromaBits() const;
  uint32_t WorkAddress() const;
  // Releases every buffer of list.
  static void ReleaseAll(std::vector<std::shared_ptr<BufferResource>>& list);

  uint32_t m_codec_type = 0;
  std::shared_ptr<VpuDeviceInteraction> m_vpu_device;
  CodecPixFmt m_pixel_format = CODEC_PIX_FMT_I420;
  int m_instance_index = -1;
  bool m_use_output_pool = true;
  std::shared_ptr<BufferResource> m_slice_buffer;
  std::shared_ptr<BufferResource> m_bs_buffer;
  std::shared_ptr<BufferResource> m_work_buffer;
  std::shared_ptr<BufferResource> m_result_buffer;
  std::vector<std::shared_ptr<BufferResource>> m_frame_buffers;
  std::vector<std::shared_ptr<BufferResource>> m_mv_col_buffers;
  std::mutex m_cmd_mutex;
  std::shared_ptr<uint32_t> m_cmd_buffer;
  std::shared_ptr<uint8_t> m_reg_mirror_buffer;
  uint32_t m_codec_std = CODEC_AVC_DEC;
  bool m_seq_initialised = false;
  // Frame buffers are registered with the open instance as copy sources.
  bool m_sources_registered = false;
};

#endif  // VESK_DECODER_BODA955_DECODER_H
