// The part of the WAVE511 and WAVE517 decoders that does not depend on the
// core: parameter checks, the buffer set and its sizes, the per-picture flow,
// the copies of input data into VPU memory and the instance bookkeeping. The
// register images, command numbers and sending are the core's (wave5_decoders.h).
#ifndef VESK_DECODER_WAVE_DECODER_H
#define VESK_DECODER_WAVE_DECODER_H

#include <cstdint>
#include <memory>
#include <string>

#include "vesk_decoder.h"

class IPixFmtLayout;
class VPUResourceManagerVPU;
class VpuDeviceInteraction;

enum CodecFbTypes : uint32_t {
  FB_TYPE_FBC = 0,  // compressed reference pictures with their tables
  FB_TYPE_BWB = 1,  // linear pictures for output
};

class WaveDecoder : public IDecoder {
 public:
  explicit WaveDecoder(std::shared_ptr<VpuDeviceInteraction> device);
  ~WaveDecoder() override;
  WaveDecoder(const WaveDecoder&) = delete;
  WaveDecoder& operator=(const WaveDecoder&) = delete;

  int CreateDecoder(const InitialParam_t& param) override;
  int Decode(DecodeParam_t& param) override;
  int Destroy() override;
  int GetStatus() override;

  virtual int CreateInstance() = 0;
  virtual int DestroyInstance() = 0;
  virtual int InitSeq() = 0;
  virtual int SetFrameBuffer(CodecFbTypes type) = 0;
  virtual int UpdateFb(_VPUResource* output, int slot) = 0;
  virtual int DecodeOneFrame(DecodeParam_t& param) = 0;

  virtual int ConvertInitParam(const InitialParam_t& param);
  virtual int InitSequence(const VaParamBufInfo_t& vaparam, const BitsBufInfo_t& input);
  virtual int AllocInitialInterBuf();
  virtual int ConvertDecodeParam(const DecodeParam_t& param);
  virtual int CopyDataFromInput(const DecodeParam_t& param);
  virtual int AllocDecInterBuf();

  int CheckInitParamValid(const InitialParam_t& param);
  int CheckDecodeParamValid(const DecodeParam_t& param);
  int CalcMvColSize(uint32_t width, uint32_t height);
  int CalcFbcYTblSize(uint32_t width, uint32_t height);
  int CalcFbcCTblSize(uint32_t width, uint32_t height);
  int WriteResource(_VPUResource* resource, const void* data, unsigned size);
  int WriteResourceOffset(_VPUResource* resource, unsigned offset, const void* data, unsigned size);
  int Wave517MemSetSubS(_VPUResource* resource);
  int ClearWorkBuffer();
  static int WhetherCbCrInterleave(CodecPixFmt format);
  static int WhetherNv21(CodecPixFmt format);

  // Debug helpers; the decoder does not call them itself.
  int ReadFileToBuffer(void* buffer, unsigned size, const char* path);
  void DumpVPUResource(_VPUResource* resource, const char* path);
  int DebugDumpFile(const void* data, unsigned size, int kind);

 protected:
  static constexpr int kMaxFrameBuffers = 32;
  static constexpr int kRingSize = 4;

  // A buffer of the decoder's set in domain; false (and slot null) on failure.
  bool CreateBuffer(_VPUResource*& slot, uint32_t size, uint32_t domain);
  void ReleaseBuffer(_VPUResource*& slot);
  void ReleaseAllBuffers();
  // Replaces slot by a buffer of exactly size bytes when it is smaller.
  bool GrowBuffer(_VPUResource*& slot, uint32_t size);
  // The layout of m_pixel_format, or null for a format without one.
  const IPixFmtLayout* Layout() const;
  // Input bytes into a VPU buffer, in whole 32-byte granules on WAVE511.
  struct CopyMessages {
    const char* plain;
    const char* aligned;
    const char* remaining;
  };
  int CopyInput(_VPUResource* resource, const uint8_t* data, uint32_t len, const CopyMessages& messages);
  bool UsesGranules() const;
  uint32_t InputSize(uint32_t len) const;

  uint32_t m_create_option = 15;
  uint32_t m_use_vaparam = 1;
  uint32_t m_product_id = 0;
  uint32_t m_codec_type = 0;
  CodecPixFmt m_pixel_format = CODEC_PIX_FMT_NONE;
  uint32_t m_nv21 = 0;
  uint32_t m_cbcr_interleave = 0;
  uint32_t m_pic_width = 0;
  uint32_t m_pic_height = 0;
  uint32_t m_seq_fb_count = 0;
  uint32_t m_seq_extra_fb_count = 0;
  uint32_t m_luma_bit_depth = 0;
  uint32_t m_chroma_bit_depth = 0;
  uint32_t m_task_unit_a = 0;
  uint32_t m_task_unit_b = 0;
  uint32_t m_linear_stride = 0;
  uint32_t m_fbc_stride = 0;
  int32_t m_pic_opt_select = 0;
  int32_t m_pic_opt_value_a = 0;
  int32_t m_pic_opt_value_b = 0;
  int32_t m_pic_opt_value_c = 0;
  uint32_t m_pic_flag_15 = 0;
  uint32_t m_pic_flag_16 = 0;
  uint32_t m_pic_flag_17 = 0;
  uint32_t m_pic_flag_18 = 0;
  uint32_t m_pic_flag_19 = 0;
  uint8_t m_output_pool_small = 0;
  VPUResourceManagerVPU* m_resource_manager = nullptr;
  std::shared_ptr<VpuDeviceInteraction> m_vpu_device;
  _VPUResource* m_work_buffer = nullptr;
  _VPUResource* m_task_buffer = nullptr;
  _VPUResource* m_linear_buffers[kMaxFrameBuffers] = {};
  _VPUResource* m_fbc_buffers[kMaxFrameBuffers] = {};
  _VPUResource* m_fbc_y_tables[kMaxFrameBuffers] = {};
  _VPUResource* m_fbc_c_tables[kMaxFrameBuffers] = {};
  _VPUResource* m_mv_col_buffers[kMaxFrameBuffers] = {};
  _VPUResource* m_bitstream_buffers[kRingSize] = {};
  _VPUResource* m_vaparam_buffers[kRingSize] = {};
  _VPUResource* m_result_buffers[kRingSize] = {};
  _VPUResource* m_current_output = nullptr;
  _VPUResource* m_init_buffer = nullptr;
  uint32_t m_vaparam_count = 0;
  uint32_t m_fbc_count = 0;
  uint32_t m_bitstream_count = 0;
  uint32_t m_linear_count = 0;
  uint32_t m_linear_size = 0;
  uint32_t m_fbc_size = 0;
  uint32_t m_fbc_y_table_size = 0;
  uint32_t m_fbc_c_table_size = 0;
  uint32_t m_mv_col_size = 0;
  uint32_t m_bitstream_size = 0;
  uint32_t m_vaparam_size = 0;
  uint32_t m_result_size = 0;
  uint32_t m_ring_index = 0;
  int m_instance_index = -1;
  uint8_t m_seq_initialised = 0;
  uint8_t m_instance_created = 0;
  uint32_t* m_cmd_buffer = nullptr;
  uint8_t* m_mirror_buffer = nullptr;
  uint8_t* m_patch_buffer = nullptr;
  uint32_t m_work_buffer_size = 0x200000;
  uint32_t m_vaparam_buffer_size = 0x200000;
  uint32_t m_cmd_buffer_size = 1024;
  uint32_t m_mirror_size = 1024;
  uint32_t m_stride_align = 32;
  uint32_t m_height_align = 16;
  uint32_t m_sync_timeout_ms = 10000;
  uint32_t m_dump_counters[3] = {0, 0, 0};
  uint64_t m_picture_count = 0;
  uint32_t m_debug_dump_enabled = 0;
  std::string m_debug_dump_folder;
};

#endif  // VESK_DECODER_WAVE_DECODER_H
