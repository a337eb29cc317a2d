// The WAVE627 and WAVE677 encoder cores: what differs between them.
#include "source_format.h"
#include "wave_encoder.h"

// clang-format off
const WaveEncoderTraits kWave627EncoderTraits = {
  /*product_id=*/VPU_PRODUCT_WAVE627,
  /*name=*/"wave627_encoder",
  /*set_param_words=*/111,
  /*pic_words=*/36,
  /*seq_result_words=*/64,
  /*max_chroma_format_idc=*/1,
  /*min_chroma_format_idc=*/1,
  /*pre_processing_crop=*/false,
  /*source_fence_timeout_ms=*/10000,
  /*av1_set_param_word25=*/0,
  /*av1_set_param_word44=*/0,
  /*intra_nxn_word=*/17,
  /*color_coef_word=*/26,
  /*color_coef=*/{0x00DA02DC, 0x004A0075, 0x018B01D1, 0x002F0080},
  /*pic_constant_bits=*/true,
  /*source=*/{/*luma=*/10, /*cb=*/11, /*cr=*/12, /*strides=*/13, /*flags=*/14},
  /*extended_source_flags=*/false,
  /*deep_coef_word=*/-1,
  /*compression_word=*/23,
  /*create_cmd=*/VPU_CMD_WAVE627_CREATE_INSTANCE,
  /*set_param_cmd=*/VPU_CMD_WAVE627_SET_PARAM,
  /*set_fb_cmd=*/VPU_CMD_WAVE627_SET_FB,
  /*enc_pic_cmd=*/VPU_CMD_WAVE627_ENC_PIC,
  /*destroy_cmd=*/VPU_CMD_WAVE627_DESTROY_INSTANCE,
  /*work_buffer_size=*/0x21000,
  /*temporal_buffer_size=*/0x200000,
  /*source_formats=*/kWave627SourceFormats,
  /*source_format_count=*/kWave627SourceFormatCount,
  /*last_rgb_order_format=*/CODEC_PIX_FMT_QTSIC_32X2_RGB32D_11,
  /*compressed_read_in_place=*/true,
};

const WaveEncoderTraits kWave677EncoderTraits = {
  /*product_id=*/VPU_PRODUCT_WAVE677,
  /*name=*/"wave677_encoder",
  /*set_param_words=*/113,
  /*pic_words=*/41,
  /*seq_result_words=*/56,
  /*max_chroma_format_idc=*/3,
  /*min_chroma_format_idc=*/0,
  /*pre_processing_crop=*/true,
  /*source_fence_timeout_ms=*/1000,
  /*av1_set_param_word25=*/1,
  /*av1_set_param_word44=*/0x11,
  /*intra_nxn_word=*/16,
  /*color_coef_word=*/25,
  /*color_coef=*/{0x09420032, 0x3B6C00E0, 0x0F4403DC, 0x01800080},
  /*pic_constant_bits=*/false,
  /*source=*/{/*luma=*/9, /*cb=*/10, /*cr=*/11, /*strides=*/12, /*flags=*/13},
  /*extended_source_flags=*/true,
  /*deep_coef_word=*/28,
  /*compression_word=*/22,
  /*create_cmd=*/VPU_CMD_WAVE677_CREATE_INSTANCE,
  /*set_param_cmd=*/VPU_CMD_WAVE677_SET_PARAM,
  /*set_fb_cmd=*/VPU_CMD_WAVE677_SET_FB,
  /*enc_pic_cmd=*/VPU_CMD_WAVE677_ENC_PIC,
  /*destroy_cmd=*/VPU_CMD_WAVE677_DESTROY_INSTANCE,
  /*work_buffer_size=*/0x40000,
  /*temporal_buffer_size=*/0xF00000,
  /*source_formats=*/kWave677SourceFormats,
  /*source_format_count=*/kWave677SourceFormatCount,
  /*last_rgb_order_format=*/CODEC_PIX_FMT_YUV444PK_DEEP2_11,
  /*compressed_read_in_place=*/false,
};
// clang-format on

Wave627Encoder::Wave627Encoder(CodecType const& codec, std::shared_ptr<VpuDeviceInteraction> device,
                               ChipDevice* chip_device)
    : WaveEncoder(kWave627EncoderTraits, codec, std::move(device), chip_device) {}

Wave677Encoder::Wave677Encoder(CodecType const& codec, std::shared_ptr<VpuDeviceInteraction> device,
                               ChipDevice* chip_device)
    : WaveEncoder(kWave677EncoderTraits, codec, std::move(device), chip_device) {}
