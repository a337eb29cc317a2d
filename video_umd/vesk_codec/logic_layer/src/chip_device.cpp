/*
 * Opens the card's VPU node, picks a capabilities object for its chip type, and creates, moves and
 * frees buffers for the caller. A create request is sized by CalculateFormatResource, which takes
 * alignments from the capabilities and plane factors from a layout table, and then goes to the DRM
 * or VPU manager that ManagerFor selects by flag. The flags stay in the resource record, so later
 * locks, reads, writes and destruction reach the same manager. Both managers share one device
 * interaction, so the destructor drops codec objects first, then managers, then the device.
 */
#include <cstdint>
#include <string>

#include "capabilities/chip_caps_classes.h"
#include "device_interaction.h"
#include "log.h"
#include "resource_drm.h"
#include "resource_ipcmodel.h"
#include "resource_vpu.h"
#include "vesk_chip_device.h"
#include "vpu_node_env.h"
#include "vpu_node_manager.h"

namespace {

constexpr int kSyncTimeoutMs = 10000;

// Plane layout of a format in multiples of the aligned pitch P and of H x P:
// plane i has pitch P x pitch[i] / 2 and starts at H x P x offset[i] / 4; the
// buffer takes H x P x size / 2 bytes.
struct FormatLayout {
  // Only the first planes entries of pitch and offset are read; the zeros after them are padding,
  // and the matching entries of the resource are not written.
  uint32_t planes;
  uint32_t pitch[3];
  uint32_t offset[3];
  uint32_t size;
};

// With H = 1088 and P = 1920, H x P is 2088960: the pitches are 1920, 960 and 960, the offsets 0,
// 2088960 and 2611200, and the size is 3133440, which is where the last plane ends.
constexpr FormatLayout kPlanar420 = {3, {2, 1, 1}, {0, 4, 5}, 3};
constexpr FormatLayout kSemiPlanar420 = {2, {2, 2, 0}, {0, 4, 0}, 3};
// The deep layouts double each factor of their plain counterparts, because P counts samples and a
// sample takes two bytes here.
constexpr FormatLayout kPlanar420Deep = {3, {4, 2, 2}, {0, 8, 10}, 6};
constexpr FormatLayout kSemiPlanar420Deep = {2, {4, 4, 0}, {0, 8, 0}, 6};
constexpr FormatLayout kPlanar422 = {3, {2, 1, 1}, {0, 4, 6}, 4};
constexpr FormatLayout kPacked422 = {1, {4, 0, 0}, {0, 0, 0}, 4};
constexpr FormatLayout kRgb32 = {1, {8, 0, 0}, {0, 0, 0}, 8};

bool InRange(uint32_t format, uint32_t first, uint32_t last) {
  return format >= first && format <= last;
}

// Formats the chip device gives no layout: their size is the caller's.
bool IsOpaque(uint32_t format) {
  // The ranges rest on the order of the enumerators: a format inserted between two bounds becomes
  // opaque without any change here. The last range spans several tile shapes at once.
  return format == CODEC_PIX_FMT_NONE ||
         InRange(format, CODEC_PIX_FMT_QTSIC_8X8_RGB32_00, CODEC_PIX_FMT_QTSIC_8X8_RGB32_11) ||
         InRange(format, CODEC_PIX_FMT_QTSIC_16X4_RGB32_00, CODEC_PIX_FMT_QTSIC_16X4_RGB32_11) ||
         InRange(format, CODEC_PIX_FMT_QTSIC_32X2_RGB32_00, CODEC_PIX_FMT_QTSIC_32X2_RGB32_11) ||
         InRange(format, CODEC_PIX_FMT_QTSIC_8X8_YUV_C56, CODEC_PIX_FMT_QTSIC_32X2_YUV_C57);
}

const FormatLayout* LayoutOf(uint32_t format) {
  switch (format) {
    case CODEC_PIX_FMT_I420:
    case CODEC_PIX_FMT_YV12:
      return &kPlanar420;
    case CODEC_PIX_FMT_NV12:
    case CODEC_PIX_FMT_NV21:
      return &kSemiPlanar420;
    case CODEC_PIX_FMT_I420_DEEP1:
    case CODEC_PIX_FMT_I420_DEEP2:
      return &kPlanar420Deep;
    case CODEC_PIX_FMT_NV12_DEEP1:
    case CODEC_PIX_FMT_NV12_DEEP2:
      return &kSemiPlanar420Deep;
    case CODEC_PIX_FMT_I422:
    case CODEC_PIX_FMT_YV16:
      return &kPlanar422;
    default:
      break;
  }
  if (InRange(format, CODEC_PIX_FMT_YUYV, CODEC_PIX_FMT_VYUY)) {
    return &kPacked422;
  }
  if (InRange(format, CODEC_PIX_FMT_RGB32_00, CODEC_PIX_FMT_RGB32DS_11)) {
    return &kRgb32;
  }
  return nullptr;
}

// align must be a power of two, since the mask clears the low bits: 1080 aligned to 16 is 1095
// with its low four bits cleared, 1088. An align of 0 gives 0.
uint64_t AlignUp(uint64_t value, uint64_t align) { return (value + align - 1) & ~(align - 1); }

}  // namespace

// The card's bus number picks the nodes of the caller's board for the codec
// objects; the device's own node is found by VPU_NODE or is node 0.
ChipDevice::ChipDevice(int drm_fd, uint32_t card_bus_number) : m_drm_fd(drm_fd), m_card_bus_number(card_bus_number) {
  // A rejected "VPU_NODE" opens nothing rather than a node nobody asked for.
  std::string path = VpuNodePath(0);
  int node = 0;
  switch (ReadVpuNodeSetting(node)) {
    case VpuNodeSetting::kNode:
      path = VpuNodePath(node);
      break;
    case VpuNodeSetting::kRejected:
      // The empty path makes the open in VpuDeviceInit fail, so the descriptor stays -1.
      path.clear();
      break;
    case VpuNodeSetting::kUnset:
      break;
  }
  m_vpu_device = std::make_shared<VpuDeviceInteraction>(path);
  m_vpu_device->VpuDeviceInit();

  switch (m_vpu_device->GetChipInfo().chip_type) {
    case KT4N_CHIP_JX5:
      m_chip_caps = std::make_shared<ChipJx5kCaps>();
      break;
    case KT4N_CHIP_JX6Q:
      m_chip_caps = std::make_shared<ChipJx6qCaps>();
      break;
    case KT4N_CHIP_JX5W:
      m_chip_caps = std::make_shared<ChipJx5wCaps>();
      break;
    case KT4N_CHIP_JX8_SOC:
    case KT4N_CHIP_JX8_PAL:
    case KT4N_CHIP_JX8_NE:
      m_chip_caps = std::make_shared<ChipJx8Caps>();
      break;
    // While m_chip_caps is empty, GetChipCapabilites fails, and with it CalculateFormatResource,
    // so no resource can be created.
    default:
      break;
  }

  m_node_manager = std::make_shared<VpuNodeManager>();
  m_vpu_resource_manager = std::make_unique<VPUResourceManagerVPU>(kSyncTimeoutMs, m_vpu_device);
  // Without a DRM descriptor, requests flagged DRM find no manager and fail, and CodecNodePath
  // takes the caller's node index instead of asking the node manager.
  if (drm_fd < 0) {
    m_no_drm_device = 1;
    return;
  }
  m_drm_resource_manager = std::make_unique<VPUResourceManagerDRM>(drm_fd, m_vpu_device);
  m_no_drm_device = 0;
}

// The argument only selects this overload, which serves the simulator: there is no device
// interaction, node manager or DRM manager, and the capabilities are fixed instead of read from a
// chip.
ChipDevice::ChipDevice(uint64_t) {
  m_vpu_resource_manager = std::make_unique<VPUResourceManagerIPCModel>();
  m_chip_caps = std::make_shared<ChipJx6qCaps>();
  m_no_drm_device = 1;
}

// The codec objects go before the managers: an encoder left alive gives its
// buffers back through them as it is destroyed.
ChipDevice::~ChipDevice() {
  DestroyCodecObjects();
  // The managers were built on m_vpu_device, so they are released before this object gives up its
  // own reference to it.
  m_drm_resource_manager.reset();
  m_vpu_resource_manager.reset();
  m_node_manager.reset();
  m_chip_caps.reset();
  m_vpu_device.reset();
}

// Zero means success; callers test for nonzero, so the 3 for a missing capabilities object counts
// as a failure like any other.
int ChipDevice::GetChipCapabilites(CapsIndexType index, void* value) {
  if (!m_chip_caps) {
    LOGIC_LOG(VPU_LOG_ERROR, "no capabilities for this chip\n");
    return 3;
  }
  return m_chip_caps->GetChipCapabilites(index, value);
}

// Fills the record with aligned dimensions, plane pitches, offsets and total size, and writes the
// computed size back to args. On failure the record may be partly filled, so the caller has to
// discard it.
int ChipDevice::CalculateFormatResource(CodecPixFmt format, _CREATE_VPU_RESOURCE_ARGS& args,
                                        _VPUResource& resource) {
  uint32_t pitchAlign = 0;
  uint32_t widthAlign = 0;
  uint32_t heightAlign = 0;
  if (GetChipCapabilites(CAPS_INDEX_PITCH_ALIGN, &pitchAlign) != 0 ||
      GetChipCapabilites(CAPS_INDEX_WIDTH_ALIGN, &widthAlign) != 0 ||
      GetChipCapabilites(CAPS_INDEX_HEIGHT_ALIGN, &heightAlign) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "GetChipCapabilites align failed\n");
    return -1;
  }

  // Computed wide: sizes that wrap in 32 bits would describe a buffer
  // smaller than its own planes.
  uint64_t width = AlignUp(args.width, widthAlign);
  uint64_t height = AlignUp(args.height, heightAlign);
  // The pitch starts from the already aligned width: a width of 1920 with a pitch alignment of 256
  // gives 2048.
  uint64_t pitch = AlignUp(width, pitchAlign);
  if (width > UINT32_MAX || height > UINT32_MAX) {
    LOGIC_LOG(VPU_LOG_ERROR, "picture too large: %ux%u\n", args.width, args.height);
    return -1;
  }
  // Set before the opaque case returns, so opaque resources carry aligned dimensions and flags
  // too, though no pitches or offsets.
  resource.width = static_cast<uint32_t>(width);
  resource.height = static_cast<uint32_t>(height);
  resource.format = format;
  resource.flags = args.flags;

  if (IsOpaque(format)) {
    resource.size = args.size;
    return 0;
  }
  const FormatLayout* layout = LayoutOf(format);
  if (layout == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "unsupported format:%d\n", static_cast<int>(format));
    return -1;
  }
  uint64_t plane = height * pitch;
  if (plane * layout->size / 2 > UINT32_MAX) {
    LOGIC_LOG(VPU_LOG_ERROR, "picture too large: %ux%u\n", args.width, args.height);
    return -1;
  }
  for (uint32_t i = 0; i < layout->planes; i++) {
    resource.pitch[i] = static_cast<uint32_t>(pitch * layout->pitch[i] / 2);
    resource.offset[i] = static_cast<uint32_t>(plane * layout->offset[i] / 4);
  }
  resource.size = static_cast<uint32_t>(plane * layout->size / 2);
  args.size = resource.size;
  return 0;
}

// DRM wins when both flags are set, and there is no fallback to the VPU manager if the DRM one is
// absent. Null means that the request cannot be served, and callers turn it into -1.
IVPUResourceManager* ChipDevice::ManagerFor(uint32_t flags) const {
  if (flags & VPU_RESOURCE_FLAG_DRM) {
    return m_drm_resource_manager.get();
  }
  if (flags & VPU_RESOURCE_FLAG_VPU) {
    return m_vpu_resource_manager.get();
  }
  return nullptr;
}

// Allocates the record, publishes it through args.resource and lets the manager back it with
// memory. If sizing or the manager fails, the record is deleted and the caller's pointer is set to
// null. args is a copy, so the aligned sizes written to it reach the manager but not the caller.
int ChipDevice::CreateVPUResource(_CREATE_VPU_RESOURCE_ARGS args) {
  if (args.resource == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "CreateVPUResource failed.\n");
    return -1;
  }
  auto* resource = new _VPUResource();
  if (CalculateFormatResource(args.format, args, *resource) != 0) {
    delete resource;
    *args.resource = nullptr;
    return -1;
  }
  args.size = resource->size;
  args.width = resource->width;
  args.height = resource->height;
  *args.resource = resource;

  IVPUResourceManager* manager = ManagerFor(args.flags);
  int ret = manager != nullptr ? manager->CreateVPUResource(args) : -1;
  if (ret >= 0) {
    return ret;
  }
  delete resource;
  *args.resource = nullptr;
  LOGIC_LOG(VPU_LOG_ERROR, "CreateVPUResource failed.\n");
  return ret;
}

int ChipDevice::DestroyVPUResource(_DESTROY_VPU_RESOURCE_ARGS args) {
  _VPUResource* resource = args.resource;
  if (resource == nullptr) {
    return -1;
  }
  if (resource->flags & VPU_RESOURCE_FLAG_DRM) {
    // A shared DRM buffer lives on while others still use it.
    int32_t users = resource->share_count.load();
    // share_count holds the users beyond the last one: at 2, two calls return here and the third
    // destroys the buffer. A failed exchange reloads users, so concurrent calls cannot take the
    // same count or push it below zero.
    while (users > 0) {
      if (resource->share_count.compare_exchange_weak(users, users - 1)) {
        return 0;
      }
    }
  }
  IVPUResourceManager* manager = ManagerFor(resource->flags);
  int ret = manager != nullptr ? manager->DestroyVPUResource(args) : -1;
  if (ret < 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "DestroyVPUResource %pfailed.\n", static_cast<void*>(resource));
  }
  // The record goes even if the manager failed, so the caller must not use or destroy it again
  // after an error.
  delete resource;
  return ret;
}

// The flags stored at creation choose the manager, so they must not change during the resource's
// life.
int ChipDevice::Lock(_LOCK_ARGS args) {
  IVPUResourceManager* manager =
      args.resource != nullptr ? ManagerFor(args.resource->flags) : nullptr;
  return manager != nullptr ? manager->Lock(args) : -1;
}

int ChipDevice::Unlock(_UNLOCK_ARGS args) {
  IVPUResourceManager* manager =
      args.resource != nullptr ? ManagerFor(args.resource->flags) : nullptr;
  return manager != nullptr ? manager->Unlock(args) : -1;
}

// Without a manager nothing is moved, which is a failure, not a success.
int ChipDevice::ReadResource(void* dst, _VPUResource* resource, int len) {
  IVPUResourceManager* manager = resource != nullptr ? ManagerFor(resource->flags) : nullptr;
  return manager != nullptr ? manager->ReadResource(dst, resource, len) : -1;
}

int ChipDevice::WriteResource(_VPUResource* resource, void* src, int len) {
  IVPUResourceManager* manager = resource != nullptr ? ManagerFor(resource->flags) : nullptr;
  return manager != nullptr ? manager->WriteResource(resource, src, len) : -1;
}

// Goes to the VPU manager whatever the flags of the two resources say.
int ChipDevice::CopyResource(_VPUResource* dst, _VPUResource* src, int len) {
  return m_vpu_resource_manager ? m_vpu_resource_manager->CopyResource(dst, src, len) : -1;
}

// Needs the DRM manager, so it fails on a device built without a DRM descriptor or on the
// simulator.
int ChipDevice::ExportVPUResource(_EXPORT_VPU_RESOURCE_ARGS args) {
  if (!m_drm_resource_manager) {
    LOGIC_LOG(VPU_LOG_ERROR, "no DRM resource manager to export from\n");
    return -1;
  }
  return m_drm_resource_manager->ExportVPUResource(args);
}

int ChipDevice::EndFrame(_END_FRAME_ARGS) { return -1; }
