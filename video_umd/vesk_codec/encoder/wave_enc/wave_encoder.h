// The WAVE627 and WAVE677 encoders: one implementation of the encoder object
// (register images and their defaults, the basic parameter group, buffer
// pools, source formats and source feeding), parameterised by a record per
// core that holds the word numbers, sizes and time-outs in which the two
// cores differ.
#ifndef VESK_ENCODER_WAVE_ENCODER_H
#define VESK_ENCODER_WAVE_ENCODER_H

#include <array>
#include <atomic>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "uapi/vpu_kernel_interface.h"
#include "vesk_buffer_resource.h"
#include "vesk_chip_device.h"
#include "vesk_encoder.h"

class VpuDeviceInteraction;
class BitstreamOperate;
struct PackedHeaderKind;
struct SourceFormatRow;

// Image sizes of the larger core; a core uses the first words its traits name.
constexpr uint32_t kEncSetParamMaxWords = 113;
constexpr uint32_t kEncPicMaxWords = 41;
constexpr uint32_t kEncSeqResultMaxWords = 64;

using EncSetParamImage = std::array<uint32_t, kEncSetParamMaxWords>;
using EncPicImage = std::array<uint32_t, kEncPicMaxWords>;

// Words of the picture image that describe the source (word numbers per core).
struct EncSourceWords {
  uint32_t luma;  // luma offset, or address in a queued picture; Cb and Cr follow
  uint32_t cb;
  uint32_t cr;
  uint32_t strides;  // bits 0-15 chroma stride, 16-31 luma stride
  uint32_t flags;    // source format flags (source_format.h)
};

// Words of the picture image that the parameter groups write (word numbers
// per core; the bit layouts are the same).
struct EncPicParamWords {
  uint32_t map_enable;  // bits 0-1 the two custom-map enables
  uint32_t map_address;
  uint32_t flags;      // the two picture flags
  uint32_t end_flags;  // bit 6 end of sequence, bit 7 end of bitstream
  uint32_t prefix_sei_address;
  uint32_t prefix_sei;  // bit 0 enable, bits 16-31 size
  uint32_t suffix_sei_address;
  uint32_t suffix_sei;
};

// Where a colour-conversion coefficient lives: a word after the core's first
// colour word, and the first bit of its 10-bit field; word -1 for one the
// core does not keep.
struct ColorCoefSlot {
  int8_t word;
  uint8_t shift;
};
constexpr uint32_t kColorCoefCount = 12;

// What differs between the two encoder cores.
struct WaveEncoderTraits {
  uint32_t product_id;
  const char* name;  // message file name
  uint32_t set_param_words;
  uint32_t pic_words;
  uint32_t seq_result_words;
  uint32_t max_chroma_format_idc;
  uint32_t min_chroma_format_idc;
  bool pre_processing_crop;  // SET_PARAM words 105-107
  int source_fence_timeout_ms;
  uint32_t av1_set_param_word25;
  uint32_t av1_set_param_word44;
  uint32_t intra_nxn_word;   // picture image: skip, forced QPs and type, intraNxN in bits 28-29
  uint32_t color_coef_word;  // first of four picture words
  uint32_t color_coef[4];
  bool pic_constant_bits;  // word 2 bit 6 and word 3 bits 0-1 of the picture image
  EncSourceWords source;
  bool extended_source_flags;  // component order, packed 4:4:4 and the codes of bits 26-30
  int deep_coef_word;          // picture word set for deep sources; -1 none
  uint32_t compression_word;   // picture word of the compression unit's fields
  vpu_cmd_type create_cmd;
  vpu_cmd_type set_param_cmd;
  vpu_cmd_type set_fb_cmd;
  vpu_cmd_type enc_pic_cmd;
  vpu_cmd_type destroy_cmd;
  uint32_t work_buffer_size;
  uint32_t temporal_buffer_size;
  const SourceFormatRow* source_formats;
  size_t source_format_count;
  uint32_t last_rgb_order_format;
  bool compressed_read_in_place;  // compressed sources are always read in place
  EncPicParamWords pic_words_of;
  ColorCoefSlot color_coef_slots[kColorCoefCount];
  uint32_t min_hvs_qp_scale_div2;
  bool rc_initial_qp_minus1;     // the 6-bit pattern 63 (-1) is accepted
  bool intra_nxn_1;              // intraNxN 1 is accepted for H.265/AV1
  bool slice_arg_within_blocks;  // slice mode 1 counts no more blocks than the picture has
  bool custom_lambda_range_checked;
};

extern const WaveEncoderTraits kWave627EncoderTraits;
extern const WaveEncoderTraits kWave677EncoderTraits;

// The source-buffer description: how the encoder's own source buffers are
// laid out, and what a caller's input must match to be copied in one piece.
struct EncSrcBufferInfo {
  uint32_t frame_size;
  uint32_t src_format;
  uint32_t plane0_size;  // also the offset of the first chroma plane
  uint32_t plane1_size;
  uint32_t stride;
  uint32_t width;
  uint32_t height;
  uint32_t expected_pitch[3];
  uint32_t expected_offset[3];
  uint32_t pitch_align;
  uint32_t height_align;
  uint32_t chroma_planes;  // 0 (packed, RGB, luma only), 1 (interleaved) or 2
};

// One picture on its way to the core: frozen copies of the images and the
// caller's input while the core reads it in place.
struct WaveEncodeParams {
  EncSetParamImage set_param{};
  EncPicImage pic_param{};
  std::shared_ptr<BufferResource> input_buffer;
};
using Wave627EncodeParams = WaveEncodeParams;
using Wave677EncodeParams = WaveEncodeParams;

class WaveEncoder : public IEncoder {
 public:
  WaveEncoder(const WaveEncoderTraits& traits, CodecType const& codec, std::shared_ptr<VpuDeviceInteraction> device,
              ChipDevice* chip_device);
  ~WaveEncoder() override;

  WaveEncoder(const WaveEncoder&) = delete;
  WaveEncoder& operator=(const WaveEncoder&) = delete;

  int CreateEncoder(CodecPixFmt format) override;
  int Encode(EncodeInfoEx const& info) override;
  int DestroyEncoder() override;
  int GetEncodeParam(EncodeParamIndexType index, void* param) override;
  int SetEncodeParam(EncodeParamIndexType index, void* param) override;

  const WaveEncoderTraits& Traits() const { return m_traits; }

  // Register images.
  void SetDefaultEncodingSetParam();
  void SetDefaultEncodingPicParam();
  EncSetParamImage SetParamImage();
  EncPicImage PicParamImage();
  // Copies of the live images for one picture.
  void FreezeImages(WaveEncodeParams& record);

  // The basic group.
  int CheckBasicParam(EncoderBasicParamEx& param);
  int GetBasicParam(EncoderBasicParamEx& param);
  int SetBasicParam(EncoderBasicParamEx& param);

  // GOP, rate control, background and quantisation (param_groups.cpp).
  int CheckGopParamRange(GopParamEx& param);
  int GetEncodeGopParam(GopParamEx& param);
  int SetEncodeGopParam(GopParamEx& param);
  void SetGopSizeParam(GopPreset& preset);
  int CheckRateControlParamRange(RateControlParamEx& param);
  int GetEncodeRateControlParam(RateControlParamEx& param);
  int SetEncodeRateControlParam(RateControlParamEx& param);
  int CheckBackGroundParam(BackgroundParamEx& param);
  int GetEncodeBackGroundParam(BackgroundParamEx& param);
  int SetEncodeBackGroundParam(BackgroundParamEx& param);
  int CheckQuantizationParam(QuantizationParamEx& param);
  int GetEncodeQuantizationParam(QuantizationParamEx& param);
  int SetEncodeQuantizationParam(QuantizationParamEx& param);

  // Coding tools and the picture group (coding_tool_params.cpp).
  int CheckMultiSliceParam(MultiSliceParamEx& param);
  int GetEncodeMultiSliceParam(MultiSliceParamEx& param);
  int SetEncodeMultiSliceParam(MultiSliceParamEx& param);
  int CheckEncodeIntraParam(IntraParamEx& param);
  int GetEncodeIntraParam(IntraParamEx& param);
  int SetEncodeIntraParam(IntraParamEx& param);
  int CheckInterExtraParam(InterExtraParamEx& param);
  int GetEncodeInterExtraParam(InterExtraParamEx& param);
  int SetEncodeInterExtraParam(InterExtraParamEx& param);
  int CheckFilterParam(FilterParamEx& param);
  int GetFilterParam(FilterParamEx& param);
  int SetFilterParam(FilterParamEx& param);
  int GetCustomEncodingParam(CustomEncodingParamEx& param);
  int SetCustomEncodingParam(CustomEncodingParamEx& param);
  int CheckEncodePictureParam(EncodePictureParamEx& param);
  int GetEncodePictureParam(EncodePictureParamEx& param);
  int SetEncodePictureParam(EncodePictureParamEx& param);

  // Header groups (header_params.cpp).
  int CheckTimingInfoParam(TimingParamEx& param);
  int GetTimingInfoParam(TimingParamEx& param);
  int SetTimingInfoParam(TimingParamEx& param);
  int CheckNualParam(NualParamEx& param);
  int GetNualParam(NualParamEx& param);
  int SetNualParam(NualParamEx& param);
  int GetSeiParam(SeiParamEx& param);
  int SetSeiParam(SeiParamEx& param);
  int GetVuiParam(VuiParamEx& param);
  int SetVuiParam(VuiParamEx& param);
  int GetHrdParam(HrdParamEx& param);
  int SetHrdParam(HrdParamEx& param);

  // Buffer pools.
  std::shared_ptr<BufferResource> CreateNewBufferResource(unsigned size, CodecMemTypes type, MemAttribute attribute);
  std::shared_ptr<BufferResource> GetValidBuffer(unsigned& index, MemAttribute attribute);
  void DestoryBufferManager();
  size_t PoolSize(MemAttribute attribute);

  // Source formats (source_format.cpp, compressed_source.cpp).
  int CheckSrcFormatSupport(const CodecPixFmt& format);
  uint32_t FormatGetRgbOrder(const CodecPixFmt& format);
  void FormatConfigureSourceParam(const CodecPixFmt& format, unsigned width, unsigned height);
  void FormatConfigureQtsicParam(const CodecPixFmt& format);
  const EncSrcBufferInfo& SrcBufferInfo() const { return m_src_buffer_info; }

  // Source feeding and copies (source_feed.cpp).
  bool EncodeFeedBuffer(std::shared_ptr<BufferResource>& input, std::shared_ptr<BufferResource> source,
                        WaveEncodeParams& record);
  bool CopyResourceFromVirt(std::shared_ptr<BufferResource>& destination, unsigned offset, void* data, unsigned size);
  bool CopyResourceFromDma(std::shared_ptr<BufferResource>& source, void* data, unsigned size);
  bool CopyResourceFromGddr(std::shared_ptr<BufferResource>& source, unsigned source_offset,
                            std::shared_ptr<BufferResource>& destination, unsigned destination_offset, unsigned size);

  int32_t CoreInstanceIndex() const { return m_core_instance_index.load(std::memory_order_acquire); }
  int32_t VpuInstanceId() const { return m_vpu_instance_id; }
  bool Created() const { return m_created.load(std::memory_order_acquire); }

 private:
  friend class WaveEncoderTestAccess;

  // Later steps of the creation sequence and the command path.
  int CreateWaveEncoder(const CodecPixFmt& format);
  int CreateEncoderInstanceCmd();
  int InitEncoderSequenceCmd();
  int GenerateSendCmd(vpu_cmd_type command, uint32_t* image, uint32_t words);
  int GetEncodeParamGroup(EncodeParamIndexType index, void* param);
  int SetEncodeParamGroup(EncodeParamIndexType index, void* param);

  // Header uploads (header_params.cpp); called with the state mutex held.
  int UploadSei(bool prefix, uint32_t size, void* data);
  int SetPackedHeader(const PackedHeaderKind& kind, uint32_t enable,
                      const std::function<bool(BitstreamOperate&)>& pack_avc,
                      const std::function<bool(BitstreamOperate&)>& pack_hevc);

  const SourceFormatRow* FindSourceFormat(uint32_t format) const;
  bool IsCodec(uint32_t standard) const { return m_codec_type == standard; }

  // Source feeding steps.
  bool SwapSourceWords(std::shared_ptr<BufferResource>& source, uint32_t size);
  bool FeedInPlace(std::shared_ptr<BufferResource>& input, WaveEncodeParams& record, uint32_t flags);
  bool FeedPlanes(std::shared_ptr<BufferResource>& input, std::shared_ptr<BufferResource>& source, uint32_t flags);
  bool FeedRows(std::shared_ptr<BufferResource>& input, std::shared_ptr<BufferResource>& source, uint32_t flags);
  bool SourceAddresses(std::shared_ptr<BufferResource>& source, WaveEncodeParams& record);

  const WaveEncoderTraits& m_traits;
  std::mutex m_state_mutex;
  std::mutex m_cmd_mutex;
  uint32_t m_codec_type;
  uint32_t m_codec_std = 255;
  std::atomic<int32_t> m_core_instance_index{-1};
  std::atomic<bool> m_created{false};
  uint32_t m_src_buffer_index = 0;
  int32_t m_rotation = 0;
  int32_t m_mirror = 0;
  EncSetParamImage m_set_param{};
  EncSetParamImage m_last_set_param{};
  EncPicImage m_pic_param{};
  std::shared_ptr<BufferResource> m_result_buffer;
  std::shared_ptr<uint32_t> m_cmd_buffer;
  std::shared_ptr<uint8_t> m_reg_mirror_buffer;
  std::shared_ptr<VpuDeviceInteraction> m_device_interaction;
  ChipDevice* m_chip_device;
  std::mutex m_pool_mutex;
  std::unordered_map<uint32_t, std::vector<std::shared_ptr<BufferResource>>> m_buffer_pools;
  EncSrcBufferInfo m_src_buffer_info{};
  std::forward_list<WaveEncodeParams> m_encode_params_list;
  uint32_t m_gop_size = 0;
  int32_t m_vpu_instance_id = -1;
  std::array<uint32_t, kEncSeqResultMaxWords> m_seq_result{};
  int32_t m_debug_dump = 0;
  std::string m_debug_dump_folder;
  int64_t m_frame_counter = 0;
  int64_t m_encode_time_total = 0;
  int64_t m_encode_time_max = 0;
  uint32_t m_encode_time_count = 0;
};

class Wave627Encoder : public WaveEncoder {
 public:
  Wave627Encoder(CodecType const& codec, std::shared_ptr<VpuDeviceInteraction> device, ChipDevice* chip_device);
};

class Wave677Encoder : public WaveEncoder {
 public:
  Wave677Encoder(CodecType const& codec, std::shared_ptr<VpuDeviceInteraction> device, ChipDevice* chip_device);
};

#endif  // VESK_ENCODER_WAVE_ENCODER_H
