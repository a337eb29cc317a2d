// The WAVE517 and WAVE511 decoders: one implementation of the core-specific
// commands (register images, command numbers, sending, result reading,
// frame-buffer registration), parameterised by a record per core.
#ifndef VESK_DECODER_WAVE5_DECODERS_H
#define VESK_DECODER_WAVE5_DECODERS_H

#include "render_command.h"
#include "wave_decoder.h"

// What differs between the two cores.
struct WaveCoreTraits {
  uint32_t product_id;
  vpu_cmd_type create_cmd;
  vpu_cmd_type init_seq_cmd;
  int update_fb_cmd;  // -1: the core has no frame-buffer update
  vpu_cmd_type set_fb_cmd;
  vpu_cmd_type dec_pic_cmd;
  vpu_cmd_type query_cmd;
  vpu_cmd_type destroy_cmd;
  uint32_t create_words;
  int create_mode_word;  // word of the input mode in the creation image; -1 none
  uint32_t create_flag_word;
  uint32_t set_fb_words;
  uint32_t pic_words;
  uint32_t pic_flag_word;
  bool pic_extended;  // picture image with the VA-parameter words and the extra option bits
  vpu_ref_kind small_pool_output_kind;
  bool sources_always;         // registers its linear buffers as sources in every mode
  bool imports_output_always;  // imports an output without a buffer record in every mode
  uint32_t feature_flags;
};

extern const WaveCoreTraits kWave517Traits;
extern const WaveCoreTraits kWave511Traits;

class WaveCoreDecoder : public WaveDecoder {
 public:
  WaveCoreDecoder(std::shared_ptr<VpuDeviceInteraction> device, const WaveCoreTraits& traits);

  int GetCapability(CapabilityInfo_t& info) override;
  int CreateInstance() override;
  int DestroyInstance() override;
  int InitSeq() override;
  int SetFrameBuffer(CodecFbTypes type) override;
  int UpdateFb(_VPUResource* output, int slot) override;
  int DecodeOneFrame(DecodeParam_t& param) override;

  virtual int GenerateSendCmd(vpu_cmd_type command, uint32_t* image, uint32_t words);
  virtual int SetFbLumaBase(uint32_t* image, int slot, uint32_t value);
  virtual int SetFbCbBase(uint32_t* image, int slot, uint32_t value);
  virtual int SetFbCrBase(uint32_t* image, int slot, uint32_t value);
  virtual int SetFbFbcYOffset(uint32_t* image, int slot, uint32_t value);
  virtual int SetFbFbcCOffset(uint32_t* image, int slot, uint32_t value);
  virtual int SetFbMvCol(uint32_t* image, int slot, uint32_t value);

  bool AnalysisResultBuffer(uint32_t* image, _VPUResource* result);

 protected:
  cmd_layer_info_msg InfoFor(vpu_cmd_type command) const;
  uint32_t CodecCode() const;
  // Imports an output that has no buffer record yet.
  bool ImportOutput(_VPUResource* output);
  // Plane bases of a picture at base by the output layout.
  void PlaneBases(uint32_t base, uint32_t bases[3]) const;
  void DumpImage(const std::string& path, const void* data, size_t size);

  const WaveCoreTraits& m_traits;
};

class Wave517Decoder : public WaveCoreDecoder {
 public:
  explicit Wave517Decoder(std::shared_ptr<VpuDeviceInteraction> device);
};

class Wave511Decoder : public WaveCoreDecoder {
 public:
  explicit Wave511Decoder(std::shared_ptr<VpuDeviceInteraction> device);
};

#endif  // VESK_DECODER_WAVE5_DECODERS_H
