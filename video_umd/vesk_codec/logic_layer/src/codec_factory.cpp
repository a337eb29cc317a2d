// The codec factory: every decoder and encoder gets a VPU node of its own,
// and the node's product identity alone decides the class that drives it.
#include <algorithm>
#include <new>

#include "boda955_decoder.h"
#include "capabilities/chip_caps_classes.h"
#include "device_interaction.h"
#include "ipcmodel_encoder.h"
#include "log.h"
#include "vesk_chip_device.h"
#include "vesk_decoder.h"
#include "vesk_encoder.h"
#include "vpu_node_env.h"
#include "vpu_node_manager.h"
#include "wave5_decoders.h"
#include "wave_encoder.h"

namespace {

using Interaction = std::shared_ptr<VpuDeviceInteraction>;

template <class Decoder>
IDecoder* MakeDecoder(const Interaction& device) {
  return new (std::nothrow) Decoder(device);
}

template <class Encoder>
IEncoder* MakeEncoder(const CodecType& codec, const Interaction& device, ChipDevice* chip) {
  return new (std::nothrow) Encoder(codec, device, chip);
}

struct CodecClassRow {
  uint32_t product_id;
  IDecoder* (*make_decoder)(const Interaction&);
  IEncoder* (*make_encoder)(const CodecType&, const Interaction&, ChipDevice*);
};

// A decoder row makes its class whatever the request asked for: the decoder
// checks the codec at its own creation.
const CodecClassRow kCodecClasses[] = {
    {VPU_PRODUCT_WAVE511, MakeDecoder<Wave511Decoder>, nullptr},
    {VPU_PRODUCT_WAVE517, MakeDecoder<Wave517Decoder>, nullptr},
    {VPU_PRODUCT_BODA955, MakeDecoder<Boda955Decoder>, nullptr},
    {VPU_PRODUCT_WAVE627, nullptr, MakeEncoder<Wave627Encoder>},
    {VPU_PRODUCT_WAVE677, nullptr, MakeEncoder<Wave677Encoder>},
};

bool EncoderCodec(uint32_t codec) {
  return codec == CODEC_STD_H264 || codec == CODEC_STD_H265 || codec == CODEC_STD_AV1;
}

}  // namespace

std::string ChipDevice::CodecNodePath(const _CREATE_DEVICE_ARGS& args) const {
  if (m_no_drm_device) {
    return VpuNodePath(args.vpu_node_index);
  }
  return m_node_manager ? m_node_manager->ChooseVpuNode(args.is_decoder != 0, m_card_bus_number) : std::string();
}

int ChipDevice::CreateCodecDevice(_CREATE_DEVICE_ARGS args) {
  if (args.codec_device == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "codec_device is nullptr\n");
    return -1;
  }
  uint32_t codec = args.codec_type.type;
  if (args.is_decoder == 0 && (codec == CODEC_STD_SIM_ENCODE_A || codec == CODEC_STD_SIM_ENCODE_B)) {
    // On the simulator device the manager is the simulator's; on any other
    // the encoder has no simulator and refuses every operation.
    IEncoder* encoder = new (std::nothrow) IPCModelEncoder(m_vpu_resource_manager.get());
    if (encoder == nullptr) {
      return -1;
    }
    m_encoders.push_front(encoder);
    *args.codec_device = encoder;
    return 0;
  }

  auto device = std::make_shared<VpuDeviceInteraction>(CodecNodePath(args));
  if (!device->VpuDeviceInit()) {
    LOGIC_LOG(VPU_LOG_ERROR, "vpu device init failed\n");
    return -1;
  }
  uint32_t product = device->GetProductId();
  auto row = std::find_if(std::begin(kCodecClasses), std::end(kCodecClasses),
                          [product](const CodecClassRow& r) { return r.product_id == product; });
  void* object = nullptr;
  if (row != std::end(kCodecClasses)) {
    if (row->make_decoder != nullptr) {
      IDecoder* decoder = row->make_decoder(device);
      if (decoder != nullptr) {
        m_decoders.push_back(decoder);
      }
      object = decoder;
    } else if (EncoderCodec(codec)) {
      IEncoder* encoder = row->make_encoder(args.codec_type, device, this);
      if (encoder != nullptr) {
        m_encoders.push_front(encoder);
      }
      object = encoder;
    }
  }
  if (object == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "ProductID:%d unsupprot CodecType:%d\n", product, codec);
    return -1;
  }
  *args.codec_device = object;
  if (args.vpu_device_interaction != nullptr) {
    LOGIC_LOG(VPU_LOG_WARNING, "User supplied VpuDeviceInteraction, make sure this is test only.\n");
    m_chip_caps = std::make_shared<ChipJx6qCaps>();
  }
  return 0;
}

int ChipDevice::DestroyCodecDevice(_DESTROY_DEVICE_ARGS args) {
  if (args.codec_device == nullptr) {
    return 0;
  }
  // The object is deleted as the type of the list that holds it, whatever the
  // caller's flag says: an encoder node answers a decoder request with an
  // encoder, and a pointer this device never handed out is not deleted.
  for (IDecoder* decoder : m_decoders) {
    if (static_cast<void*>(decoder) == args.codec_device) {
      m_decoders.remove(decoder);
      delete decoder;
      return 0;
    }
  }
  for (IEncoder* encoder : m_encoders) {
    if (static_cast<void*>(encoder) == args.codec_device) {
      m_encoders.remove(encoder);
      delete encoder;
      return 0;
    }
  }
  LOGIC_LOG(VPU_LOG_ERROR, "codec_device %p was not created by this device\n", args.codec_device);
  return -1;
}

void ChipDevice::DestroyCodecObjects() {
  for (IDecoder* decoder : m_decoders) {
    delete decoder;
  }
  m_decoders.clear();
  // An encoder's destructor sends nothing: without DestroyEncoder its core
  // instance and kernel instance index would stay taken until the node closes.
  for (IEncoder* encoder : m_encoders) {
    if (encoder != nullptr) {
      encoder->DestroyEncoder();
      delete encoder;
    }
  }
  m_encoders.clear();
}
