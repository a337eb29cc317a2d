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
#include <cstdio>
#include <forward_list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "render_command.h"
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

// Words of the result image: the answer to SET_PARAM and to the result read.
struct EncResultWords {
  uint32_t success;  // accepted when any bit of success_mask is set
  uint32_t success_mask;
  uint32_t reason;
  uint32_t fb_count;       // frame buffers the core needs
  uint32_t min_src_count;  // source buffers the core needs at least
  uint32_t mv_count;       // co-located motion-vector buffers
};

// Words of the create-instance image in which the cores differ.
struct EncCreateWords {
  uint32_t flags;  // low byte 0x11, bits 8-10 flags_high
  uint32_t flags_high;
  uint32_t temp_address;
  uint32_t temp_size;
  uint32_t ar_table;
  bool constants;  // words 9 and 10 hold the core's two constants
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
  int fence_timeout_ms;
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
  // Command submission, creation and the picture flow.
  vpu_cmd_type get_result_cmd;
  uint32_t get_result_word0;  // the result read's word 0: 2 issues a query
  EncResultWords result;
  EncCreateWords create;
  uint32_t set_fb_words;
  uint32_t set_fb_status_word;    // the reason follows it
  int ten_bit_extra_word;         // a second picture word whose bit 4 marks 10-bit; -1 none
  uint32_t extra_source_sets;     // source-buffer sets beyond S + G
  bool three_plane_fb;            // Cr plane and chroma formats 4:0:0 to 4:4:4
  uint32_t fb_second_stride_add;  // word 4 second stride without the identity
  uint32_t fb_second_stride_mask;
  bool fills_default_cdf;
  uint32_t pic_source_index_word;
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

// One picture on its way to the core: frozen copies of the images, the
// caller's input while the core reads it in place, the buffer that receives
// the bitstream and the encoder's source buffer the picture was copied into.
struct WaveEncodeParams {
  EncSetParamImage set_param{};
  EncPicImage pic_param{};
  int32_t frame_poc = 0;
  std::shared_ptr<BufferResource> input_buffer;
  std::shared_ptr<BufferResource> output_buffer;
  std::shared_ptr<BufferResource> src_buffer;
};

// GOP presets with B pictures: their pictures wait in the reorder queue, so
// the core reads them later than Encode returns and a caller's buffer may
// not serve as their source.
inline bool GopPresetReorders(uint32_t preset) {
  return preset == 4 || preset == 5 || preset == 8 || preset == 13 || preset == 15;
}

// The buffers an asynchronous command names, and where its results and
// times go. Every reference not filled holds 0xFF in every byte.
struct CmdBufferMessage {
  vpu_buffer_ref_t refs[4];
  uint32_t ref_count;
  int32_t result_fd;  // the result buffer when the command leaves its result registers there
  int32_t timing_fd;  // a timing buffer while the delay log is open
};

// A message that names no buffer.
CmdBufferMessage NoBufferMessage();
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
  int Encode(EncodeInfoEx const& info) override;  // enc_picture.cpp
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
  // A buffer kept out of the pools lives as long as its holders.
  std::shared_ptr<BufferResource> CreateNewBufferResource(unsigned size, CodecMemTypes type, MemAttribute attribute,
                                                          bool pooled = true);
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

  // Command submission and results (enc_command.cpp).
  int GenerateSendCmd(vpu_cmd_type command, uint32_t* image, uint32_t words, CmdBufferMessage& message);
  int EncodingOperate(WaveEncodeParams& record);
  int EncodingParamChange(EncSetParamImage& set_param);
  bool AnalysisResultBuffer(uint32_t* image);
  // Waits for the answer to a SET_PARAM and checks it; 0 when accepted.
  int ReadSetParamResult(uint32_t* result);
  void EncodeTimeCostRecord();

  // Creation and sequence set-up (enc_sequence.cpp).
  int CreateEncoderInstanceCmd();
  int InitEncoderSequenceCmd();
  int RegisterFrameBufferCmd(const uint32_t* result);
  int SetFbDpbBufferAddr(uint32_t* image, uint32_t fb_count, uint32_t mv_count);
  void SetEncCropInfo();

  // Picture flow (enc_picture.cpp).
  void ConfigureEncodingParameters(EncPicImage& pic, EncSetParamImage& set_param);
  int OperateReorderFrame(WaveEncodeParams& record, bool last);
  int EncodeLastPictureOperate(WaveEncodeParams& record);

  int32_t CoreInstanceIndex() const { return m_core_instance_index.load(std::memory_order_acquire); }
  int32_t VpuInstanceId() const { return m_vpu_instance_id; }
  bool Created() const { return m_created.load(std::memory_order_acquire); }

 private:
  friend class WaveEncoderTestAccess;

  // Later steps of the creation sequence and the command path.
  int CreateWaveEncoder(const CodecPixFmt& format);
  cmd_layer_info_msg InfoFor(vpu_cmd_type command) const;
  // Reads the live picture image: call with the state mutex held.
  bool SourceIs10Bit(bool second_word_counts) const;
  void DumpImage(const std::string& path, const void* data, size_t size);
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
  bool m_result_buffer_ready = false;
  // The format CreateEncoder is bringing up, until it is the created one.
  uint32_t m_creating_format = CODEC_PIX_FMT_NONE;
  FILE* m_delay_log = nullptr;
  uint64_t m_encode_count = 0;
  uint32_t m_delay_ring_index = 0;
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
