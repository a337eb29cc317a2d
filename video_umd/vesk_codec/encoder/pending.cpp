// Stand-ins for the encoder services that later work builds: each fails
// loudly with the result its callers check, so nothing pretends that a core
// was created, configured or sent a picture.
#include "pending.h"
#include "log.h"
#include "wave_encoder.h"

int WaveEncoder::CreateEncoderInstanceCmd() {
  LOGIC_LOG(VPU_LOG_ERROR, "%s: core instance creation is not built yet\n", m_traits.name);
  return CODEC_RET_FAILURE;
}

int WaveEncoder::InitEncoderSequenceCmd() {
  LOGIC_LOG(VPU_LOG_ERROR, "%s: sequence set-up is not built yet\n", m_traits.name);
  return CODEC_RET_FAILURE;
}

int WaveEncoder::GenerateSendCmd(vpu_cmd_type command, uint32_t*, uint32_t) {
  LOGIC_LOG(VPU_LOG_ERROR, "%s: command %d not sent: command submission is not built yet\n", m_traits.name,
            static_cast<int>(command));
  return CODEC_RET_FAILURE;
}

int WaveEncoder::Encode(EncodeInfoEx const&) {
  LOGIC_LOG(VPU_LOG_ERROR, "%s: picture encoding is not built yet\n", m_traits.name);
  return CODEC_RET_FAILURE;
}

IEncoder* NewSimulatorEncoder(CodecType const& codec, ChipDevice*) {
  LOGIC_LOG(VPU_LOG_ERROR, "simulator encoder for CodecType:%u is not built yet\n", codec.type);
  return nullptr;
}
