/*
 * Drives ChipDevice against a simulated VPU and a fake libdrm, so node selection, capabilities,
 * picture layout and buffer life can be checked without hardware. The fixture resets the fake DRM
 * and the environment before a test; a test then adds a node, builds a device on it and judges the
 * device by its return codes and by what the simulator and the fake recorded. Node set-up has to
 * come before the device is constructed, because construction opens the node. Passing -1 as the
 * first constructor argument gives a device without a DRM manager, while kDrmFd gives one that has
 * it.
 */
#include <drm.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "buffer_test_support.h"
#include "fake_drm_client.h"
#include "sim_vpu.h"
#include "vesk_chip_device.h"

using vesk_sim::NodeConfig;
using vesk_sim::SimCall;
using vesk_sim::SimVpu;

namespace {

constexpr int kDrmFd = 77;

// The fake libdrm takes a plain function and an opaque pointer, so the simulator travels as the
// context and is cast back here. The context must therefore be a SimVpu, as SetUp passes it.
int MakeDmaBuf(uint32_t size, void* context) {
  return static_cast<SimVpu*>(context)->CreateDmaBuf(size);
}

NodeConfig Chip(uint32_t chipType) {
  NodeConfig config;
  config.chip_type = chipType;
  return config;
}

class ChipDeviceTest : public ::testing::Test {
 protected:
  // The environment and the fake DRM control outlive a single test, so both are cleared here. The
  // factory receives the address of this fixture's own simulator, which dies with the fixture, and
  // so has to be installed again for each test.
  void SetUp() override {
    unsetenv("VPU_NODE");
    drm.reset();
    drm.set_dmabuf_factory(MakeDmaBuf, &sim);
    OfferLibdrm({"libdrm.so.2"}, FAKE_DRM_PATH);
  }
  // Runs even when an ASSERT has left a test body early, so a VPU_NODE set inside a loop cannot
  // leak into the next test.
  void TearDown() override { unsetenv("VPU_NODE"); }

  // Fields not assigned here, such as size and external, stay zero from the value initialisation;
  // a test that needs them sets them on the returned copy. The result argument is the address that
  // CreateVPUResource writes the new resource to, and may be null for a pure layout calculation.
  _CREATE_VPU_RESOURCE_ARGS Args(CodecPixFmt format, uint32_t width, uint32_t height,
                                 uint32_t flags, _VPUResource** result) {
    _CREATE_VPU_RESOURCE_ARGS args = {};
    args.width = width;
    args.height = height;
    args.format = format;
    args.resource = result;
    args.flags = flags;
    args.domain = VPU_DOMAIN_VISIBLE;
    return args;
  }

  SimVpu sim;
  const fake_drm_control_t& drm = FakeDrm(FAKE_DRM_PATH);
};

TEST_F(ChipDeviceTest, OpensTheNodeThatVpuNodeNames) {
  struct Case {
    const char* env;
    const char* path;  // the device's own node; "" for none
  };
  // An unset variable selects node 0 and "3" selects node 3. The last two names are not decimal
  // numbers, so no node is opened for them even though /dev/vpu0 exists: a bad name does not fall
  // back to the default.
  const Case cases[] = {{nullptr, "/dev/vpu0"}, {"3", "/dev/vpu3"}, {"x", ""}, {"../x", ""}};
  sim.AddNode("/dev/vpu0", Chip(7));
  sim.AddNode("/dev/vpu3", Chip(13));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env == nullptr ? "unset" : c.env);
    if (c.env != nullptr) setenv("VPU_NODE", c.env, 1);
    // Drops the opens of earlier cases, so that the first recorded open belongs to the device
    // built next.
    sim.ClearRecords();
    ChipDevice device(-1, 0);
    auto opens = sim.CallsOf(SimCall::kOpen);
    // Calling front() on an empty vector is undefined, so the test stops here if nothing was
    // recorded. A rejected name is still expected to leave an open record, one with an empty path.
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.front().path, c.path);
    uint32_t align = 0;
    // A device without a usable node still constructs; the failure shows only as result 3 from the
    // capability query.
    EXPECT_EQ(device.GetChipCapabilites(CAPS_INDEX_PITCH_ALIGN, &align), c.path[0] ? 0 : 3);
    unsetenv("VPU_NODE");
  }
  EXPECT_TRUE(sim.SyslogContains("VPU_NODE must be a decimal node number"));
}

TEST_F(ChipDeviceTest, ChipTypeSelectsTheCapabilities) {
  struct Case {
    uint32_t chipType;
    int result;
    uint32_t widthAlign;
  };
  // Type 4 aligns widths to 16 and the other known types to 32. Types 1 and 0 have no
  // capabilities: the query returns 3 and leaves the caller's value at the 0 it was seeded with.
  const Case cases[] = {{4, 0, 16},  {7, 0, 32},  {10, 0, 32}, {13, 0, 32},
                        {14, 0, 32}, {15, 0, 32}, {1, 3, 0},   {0, 3, 0}};
  sim.AddNode("/dev/vpu0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chipType);
    // The type is changed in place on the one node, and a new device is built afterwards so that
    // it meets the new value.
    sim.Config("/dev/vpu0").chip_type = c.chipType;
    ChipDevice device(-1, 0);
    uint32_t align = 0;
    EXPECT_EQ(device.GetChipCapabilites(CAPS_INDEX_WIDTH_ALIGN, &align), c.result);
    EXPECT_EQ(align, c.widthAlign);
    _VPUResource resource;
    auto args = Args(CODEC_PIX_FMT_NV12, 64, 64, VPU_RESOURCE_FLAG_VPU, nullptr);
    // Layout depends on the alignments, so a chip type without capabilities makes this call fail
    // too, though with -1 rather than the query's 3.
    EXPECT_EQ(device.CalculateFormatResource(CODEC_PIX_FMT_NV12, args, resource),
              c.result == 0 ? 0 : -1);
  }
  EXPECT_TRUE(sim.SyslogContains("GetChipCapabilites align failed"));
}

// One picture and the layout expected for it. Pitches and offsets are in bytes, and a plane the
// format does not have is listed as kKeep, meaning its entry must not be written. For refused
// cases the fields after result are placeholders that are not compared.
struct LayoutCase {
  const char* name;
  uint32_t chipType;
  CodecPixFmt format;
  uint32_t width, height;
  int result;
  uint32_t w, h;
  uint32_t pitch[3];
  uint32_t offset[3];
  uint32_t size;
};

constexpr uint32_t kKeep = 0xAAAAAAAA;  // what the caller's record held

TEST_F(ChipDeviceTest, LaysOutPicturesByTheChipsAlignments) {
  // For 1080p the height rounds up from 1080 to 1088, so luma takes 1920 * 1088 = 2088960 bytes.
  // Each I420 chroma plane adds 960 * 544 = 522240, which puts the third plane at 2611200 and the
  // end at 3133440. Chip type 4 keeps width 1936, a multiple of 16, yet its pitch still rounds to
  // 1952, a multiple of 32. The wrapping cases fail because 0xFFFFFFF0 rounded up to 32 and 65536
  // * 4 * 16384 both reach 2^32, which no longer fits in 32 bits.
  const LayoutCase cases[] = {
      {"NV12 1080p",
       7,
       CODEC_PIX_FMT_NV12,
       1920,
       1080,
       0,
       1920,
       1088,
       {1920, 1920, kKeep},
       {0, 2088960, kKeep},
       3133440},
      {"I420 1080p",
       7,
       CODEC_PIX_FMT_I420,
       1920,
       1080,
       0,
       1920,
       1088,
       {1920, 960, 960},
       {0, 2088960, 2611200},
       3133440},
      {"YV12", 13, CODEC_PIX_FMT_YV12, 64, 32, 0, 64, 32, {64, 32, 32}, {0, 2048, 2560}, 3072},
      {"NV21 on jx5k keeps 1936",
       4,
       CODEC_PIX_FMT_NV21,
       1936,
       1080,
       0,
       1936,
       1088,
       {1952, 1952, kKeep},
       {0, 1088 * 1952, kKeep},
       1088 * 1952 * 3 / 2},
      {"NV12 on jx6q widens 1936",
       7,
       CODEC_PIX_FMT_NV12,
       1936,
       1080,
       0,
       1952,
       1088,
       {1952, 1952, kKeep},
       {0, 1088 * 1952, kKeep},
       1088 * 1952 * 3 / 2},
      {"I420 deep, odd size",
       7,
       CODEC_PIX_FMT_I420_DEEP1,
       33,
       17,
       0,
       64,
       32,
       {128, 64, 64},
       {0, 4096, 5120},
       6144},
      {"NV12 deep, odd size",
       10,
       CODEC_PIX_FMT_NV12_DEEP2,
       33,
       17,
       0,
       64,
       32,
       {128, 128, kKeep},
       {0, 4096, kKeep},
       6144},
      {"I422", 7, CODEC_PIX_FMT_I422, 33, 17, 0, 64, 32, {64, 32, 32}, {0, 2048, 3072}, 4096},
      {"YV16", 7, CODEC_PIX_FMT_YV16, 64, 32, 0, 64, 32, {64, 32, 32}, {0, 2048, 3072}, 4096},
      {"VYUY",
       7,
       CODEC_PIX_FMT_VYUY,
       33,
       17,
       0,
       64,
       32,
       {128, kKeep, kKeep},
       {0, kKeep, kKeep},
       4096},
      {"first RGB32",
       7,
       CODEC_PIX_FMT_RGB32_00,
       100,
       50,
       0,
       128,
       64,
       {512, kKeep, kKeep},
       {0, kKeep, kKeep},
       32768},
      {"last RGB32DS",
       7,
       CODEC_PIX_FMT_RGB32DS_11,
       100,
       50,
       0,
       128,
       64,
       {512, kKeep, kKeep},
       {0, kKeep, kKeep},
       32768},
      {"opaque",
       7,
       CODEC_PIX_FMT_NONE,
       100,
       50,
       0,
       128,
       64,
       {kKeep, kKeep, kKeep},
       {kKeep, kKeep, kKeep},
       1000},
      {"compressed RGB32",
       7,
       CODEC_PIX_FMT_QTSIC_32X2_RGB32_11,
       8,
       8,
       0,
       32,
       16,
       {kKeep, kKeep, kKeep},
       {kKeep, kKeep, kKeep},
       1000},
      {"compressed YUV",
       7,
       CODEC_PIX_FMT_QTSIC_32X2_YUV_C57,
       8,
       8,
       0,
       32,
       16,
       {kKeep, kKeep, kKeep},
       {kKeep, kKeep, kKeep},
       1000},
      {"NV16", 7, CODEC_PIX_FMT_NV16, 64, 32, -1, 0, 0, {}, {}, 0},
      {"compressed RGB32D", 7, CODEC_PIX_FMT_QTSIC_8X8_RGB32D_00, 64, 32, -1, 0, 0, {}, {}, 0},
      {"compressed YUV C94", 7, CODEC_PIX_FMT_QTSIC_8X8_YUV_C94, 64, 32, -1, 0, 0, {}, {}, 0},
      {"RGB24", 7, CODEC_PIX_FMT_RGB24_00, 64, 32, -1, 0, 0, {}, {}, 0},
      {"width wraps", 7, CODEC_PIX_FMT_NV12, 0xFFFFFFF0u, 16, -1, 0, 0, {}, {}, 0},
      {"size wraps", 7, CODEC_PIX_FMT_RGB32_00, 65536, 16384, -1, 0, 0, {}, {}, 0},
  };
  sim.AddNode("/dev/vpu0");
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Config("/dev/vpu0").chip_type = c.chipType;
    ChipDevice device(-1, 0);
    _VPUResource resource;
    // Seeds every plane entry with the marker, so a write to a plane the format lacks shows up as
    // a changed value.
    for (int i = 0; i < 3; i++) resource.pitch[i] = resource.offset[i] = kKeep;
    auto args = Args(c.format, c.width, c.height, VPU_RESOURCE_FLAG_VPU, nullptr);
    // Opaque and compressed formats have no computable size, so they take over this 1000. For the
    // other formats the calculation replaces it, and the check on args.size below proves that the
    // result is written back to the caller.
    args.size = 1000;
    ASSERT_EQ(device.CalculateFormatResource(c.format, args, resource), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(resource.width, c.w);
    EXPECT_EQ(resource.height, c.h);
    EXPECT_EQ(resource.format, c.format);
    EXPECT_EQ(resource.flags, VPU_RESOURCE_FLAG_VPU);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(resource.pitch[i], c.pitch[i]) << "pitch " << i;
      EXPECT_EQ(resource.offset[i], c.offset[i]) << "offset " << i;
    }
    EXPECT_EQ(resource.size, c.size);
    EXPECT_EQ(args.size, c.size);
  }
  EXPECT_TRUE(sim.SyslogContains("unsupported format:22"));
}

TEST_F(ChipDeviceTest, BufferLifeThroughTheVpuManager) {
  sim.AddNode("/dev/vpu0", Chip(7));
  ChipDevice device(-1, 0);
  _VPUResource* a = nullptr;
  // A 60 x 30 request rounds up to 64 x 32, giving 64 * 32 = 2048 bytes of luma and 3072 in total.
  ASSERT_EQ(device.CreateVPUResource(Args(CODEC_PIX_FMT_NV12, 60, 30, VPU_RESOURCE_FLAG_VPU, &a)),
            0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->buffer, nullptr);
  EXPECT_EQ(a->width, 64u);
  EXPECT_EQ(a->height, 32u);
  EXPECT_EQ(a->pitch[1], 64u);
  EXPECT_EQ(a->offset[1], 2048u);
  EXPECT_EQ(a->size, 3072u);
  EXPECT_EQ(a->buffer->size, 3072u);
  EXPECT_EQ(sim.UsedBytes("/dev/vpu0", true), 3072u);

  void* address = nullptr;
  ASSERT_EQ(device.Lock({a, &address, 0}), 0);
  // Fills the whole buffer through the mapped address, then reads it back by the other route,
  // ReadResource, so the two paths are checked against each other.
  auto bytes = Pattern(3072, 2);
  std::memcpy(address, bytes.data(), bytes.size());
  ASSERT_EQ(device.Unlock({a, 0}), 0);
  std::vector<uint8_t> read(3072);
  ASSERT_EQ(device.ReadResource(read.data(), a, 3072), 0);
  EXPECT_EQ(read, bytes);

  _VPUResource* b = nullptr;
  ASSERT_EQ(device.CreateVPUResource(Args(CODEC_PIX_FMT_NV12, 64, 32, VPU_RESOURCE_FLAG_VPU, &b)),
            0);
  auto other = Pattern(3072, 5);
  ASSERT_EQ(device.WriteResource(b, other.data(), 3072), 0);
  // The first argument is the destination: afterwards a holds the pattern that was written to b.
  // Both have the same 3072-byte layout, so the copy covers them completely.
  ASSERT_EQ(device.CopyResource(a, b, 3072), 0);
  ASSERT_EQ(device.ReadResource(read.data(), a, 3072), 0);
  EXPECT_EQ(read, other);
  // One byte more than the buffers hold must be refused, not shortened.
  EXPECT_EQ(device.CopyResource(a, b, 3073), -1);

  EXPECT_EQ(device.DestroyVPUResource({a}), 0);
  EXPECT_EQ(device.DestroyVPUResource({b}), 0);
  EXPECT_EQ(sim.UsedBytes("/dev/vpu0", true), 0u);
}

TEST_F(ChipDeviceTest, BufferLifeThroughTheDrmManager) {
  sim.AddNode("/dev/vpu0", Chip(13));
  ChipDevice device(kDrmFd, 0);
  _VPUResource* r = nullptr;
  ASSERT_EQ(
      device.CreateVPUResource(Args(CODEC_PIX_FMT_I420, 1920, 1080, VPU_RESOURCE_FLAG_DRM, &r)), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size, 3133440u);
  EXPECT_EQ(r->pitch[2], 960u);
  // The creation request is expected second in the log, so the count is asserted before index 1 is
  // read.
  ASSERT_GE(drm.request_count(), 2);
  fake_drm_request_t create = drm.request_at(1);
  ASSERT_EQ(create.request, FAKE_DRM_IOCTL_GEM_CREATE);
  uint64_t size;
  // The leading eight bytes of the recorded argument carry the requested size. Copying them out
  // avoids reading a 64-bit value through a cast pointer.
  std::memcpy(&size, create.arg, 8);
  EXPECT_EQ(size, 3133440u);

  auto bytes = Pattern(65536, 3);
  ASSERT_EQ(device.WriteResource(r, bytes.data(), 65536), 0);
  void* address = nullptr;
  ASSERT_EQ(device.Lock({r, &address, 0}), 0);
  EXPECT_EQ(std::memcmp(address, bytes.data(), bytes.size()), 0);
  ASSERT_EQ(device.Unlock({r, 0}), 0);
  std::vector<uint8_t> read(4096);
  ASSERT_EQ(device.ReadResource(read.data(), r, 4096), 0);
  EXPECT_EQ(read, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4096));

  // The framework shares the buffer and gets it back as the same resource.
  int fd = -1;
  ASSERT_EQ(device.ExportVPUResource({r, &fd}), 0);
  _VPUResource* shared = nullptr;
  // The flags word also carries the buffer's source, shifted above the manager bits. With a
  // dma-buf source the descriptor comes in through external, and format and dimensions stay empty
  // because the existing resource already has them.
  auto args = Args(
      CODEC_PIX_FMT_NONE, 0, 0,
      VPU_RESOURCE_FLAG_DRM | (VPU_RESOURCE_SOURCE_DMABUF << VPU_RESOURCE_SOURCE_SHIFT), &shared);
  args.external = static_cast<uint64_t>(fd);
  ASSERT_EQ(device.CreateVPUResource(args), 0);
  EXPECT_EQ(shared, r);
  EXPECT_EQ(r->share_count.load(), 1);

  // Taken after the import, so the two destroy calls below can be told apart: the first lowers the
  // share count and closes nothing, the second closes exactly one handle.
  int handles = drm.open_handles();
  EXPECT_EQ(device.DestroyVPUResource({shared}), 0);  // only drops the share
  EXPECT_EQ(drm.open_handles(), handles);
  EXPECT_EQ(r->share_count.load(), 0);
  EXPECT_EQ(device.DestroyVPUResource({r}), 0);
  EXPECT_EQ(drm.open_handles(), handles - 1);
}

TEST_F(ChipDeviceTest, CallsThatNameNoManagerFail) {
  sim.AddNode("/dev/vpu0", Chip(7));
  ChipDevice device(-1, 0);
  // A non-null marker that is never dereferenced. It shows that a failed creation sets the
  // caller's pointer to null instead of leaving it alone.
  _VPUResource* r = reinterpret_cast<_VPUResource*>(0x1);
  EXPECT_EQ(device.CreateVPUResource(Args(CODEC_PIX_FMT_NV12, 64, 32, 0, &r)), -1);
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(sim.SyslogContains("CreateVPUResource failed."));
  r = reinterpret_cast<_VPUResource*>(0x1);
  // Here the flags do name a manager, but NV16 has no layout, so creation fails before a resource
  // exists and the pointer must again end up null.
  EXPECT_EQ(device.CreateVPUResource(Args(CODEC_PIX_FMT_NV16, 64, 32, VPU_RESOURCE_FLAG_VPU, &r)),
            -1);
  EXPECT_EQ(r, nullptr);
  // Without a DRM descriptor there is no DRM manager to reach.
  EXPECT_EQ(device.CreateVPUResource(Args(CODEC_PIX_FMT_NV12, 64, 32, VPU_RESOURCE_FLAG_DRM, &r)),
            -1);
  int fd = -1;
  EXPECT_EQ(device.ExportVPUResource({r, &fd}), -1);

  // Nothing moves without a manager, and that is no success.
  auto* loose = new _VPUResource();
  loose->size = 64;
  uint8_t bytes[64] = {};
  void* address = nullptr;
  EXPECT_EQ(device.ReadResource(bytes, loose, 64), -1);
  EXPECT_EQ(device.WriteResource(loose, bytes, 64), -1);
  EXPECT_EQ(device.Lock({loose, &address, 0}), -1);
  EXPECT_EQ(device.Unlock({loose, 0}), -1);
  EXPECT_EQ(device.DestroyVPUResource({loose}), -1);  // frees the record all the same
  EXPECT_EQ(device.EndFrame({}), -1);
}

TEST_F(ChipDeviceTest, DeviceWithoutLibdrmCannotBeBuilt) {
  sim.AddNode("/dev/vpu0", Chip(7));
  // Replaces the offer made by SetUp with an empty list, so no libdrm can be loaded. That is fatal
  // only for a device that is given a DRM descriptor.
  OfferLibdrm({}, FAKE_DRM_PATH);
  EXPECT_THROW(ChipDevice(kDrmFd, 0), std::logic_error);
  ChipDevice withoutDrm(-1, 0);  // needs no libdrm
}

}  // namespace
