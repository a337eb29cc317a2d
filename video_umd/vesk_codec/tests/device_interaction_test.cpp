/*
 * Runs VpuDeviceInteraction against a simulated driver and checks both sides of the exchange: the
 * bytes of the requests it sends, and what it writes back into the caller's buffers and indexes.
 * The fixture adds a node to the simulator, initialises a device on it and clears the records, so
 * that a test sees just the traffic it causes. Expected requests are built as byte images with
 * explicit offsets, which pins the layout shared with the driver. Failures are injected into the
 * simulator for a chosen system call or request; the tests then look at the result, the log text
 * and whatever memory or imports are still held.
 */
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "device_interaction.h"
#include "os_calls.h"
#include "sim_vpu.h"

using vesk_sim::ByteImage;
using vesk_sim::IoctlRecord;
using vesk_sim::NodeConfig;
using vesk_sim::SimCall;
using vesk_sim::SimVpu;
using vesk_sim::U32At;
using vesk_sim::U64At;

namespace {

constexpr char kNode[] = "/dev/vpu0";

// Default node with just the small-bar flag added. With the flag, an allocation is placed by its
// attribute and an export keeps the caller's domain; without it both go to visible memory.
NodeConfig SmallBar() {
  NodeConfig config;
  config.chip_flags = VPU_CHIP_FLAG_SMALL_BAR;
  return config;
}

// Copies n raw bytes of an object, so that a whole struct can be compared at once with the input
// recorded for a request.
std::vector<uint8_t> BytesOf(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

class DeviceTest : public ::testing::Test {
 protected:
  // The node has to be registered before the init, which opens it by path. Clearing the records
  // afterwards drops the open and the two information requests, so they don't count in the test's
  // own checks.
  void Open(const NodeConfig& config = NodeConfig()) {
    sim.AddNode(kNode, config);
    device = std::make_unique<VpuDeviceInteraction>(kNode);
    ASSERT_TRUE(device->VpuDeviceInit());
    sim.ClearRecords();
  }

  // The one request of this kind issued since the last ClearRecords.
  IoctlRecord Only(unsigned long request) {
    auto records = sim.IoctlsOf(request);
    // A wrong count is a non-fatal failure, shown with the request number in hex. With no record
    // at all an empty one is returned, so the caller's comparison fails too instead of reading
    // past the end of the vector.
    EXPECT_EQ(records.size(), 1u) << std::hex << request;
    return records.empty() ? IoctlRecord{} : records.front();
  }

  // fd is -1 because 0 would be a valid descriptor. The -1 travels to the driver at offset 36 of
  // allocation and export requests, and an import refuses it before sending anything.
  vpudrv_buffer_t NewBuffer(uint32_t size) {
    vpudrv_buffer_t buffer{};
    buffer.size = size;
    buffer.fd = -1;
    return buffer;
  }

  // A descriptor naming a dma-buf to import.
  vpudrv_buffer_t ToImport(int dmabuf) {
    // Size stays 0: the import fills it in from the driver's answer.
    vpudrv_buffer_t buffer = NewBuffer(0);
    buffer.fd = dmabuf;
    return buffer;
  }

  // Declared before the device, so it is destroyed after it; whatever the device's destructor
  // still calls finds the simulator alive.
  SimVpu sim;
  std::unique_ptr<VpuDeviceInteraction> device;
};

// --- opening and the free-memory gate -------------------------------------

TEST_F(DeviceTest, InitReadsChipInformationWithZeroedRecords) {
  // Three different values, so that a mix-up between the fields would show.
  NodeConfig config;
  config.chip_type = 7;
  config.product_id = 0x6270;
  config.node_number = 3;
  sim.AddNode(kNode, config);
  VpuDeviceInteraction dev(kNode);
  ASSERT_TRUE(dev.VpuDeviceInit());
  EXPECT_GE(dev.GetVpuFd(), 0);
  EXPECT_EQ(dev.GetChipType(), 7u);
  EXPECT_EQ(dev.GetProductId(), 0x6270u);
  EXPECT_EQ(dev.GetChipInfo().node_number, 3u);
  EXPECT_EQ(dev.GetChipInfo().cpu_visible_limit, config.cpu_visible_limit);
  // Both information requests must go in as zeros, 64 and 24 bytes long, so no leftover stack
  // content reaches the driver.
  EXPECT_EQ(Only(VDI_IOCTL_GET_CHIP_INFO).in, std::vector<uint8_t>(64, 0));
  EXPECT_EQ(Only(VDI_IOCTL_GET_MEM_INFO).in, std::vector<uint8_t>(24, 0));
  ASSERT_EQ(sim.CallsOf(SimCall::kOpen).size(), 1u);
  EXPECT_EQ(sim.CallsOf(SimCall::kOpen)[0].path, kNode);

  // Read before the deinit, which resets the member to -1; the saved value proves that the
  // descriptor closed is the one that was opened.
  int fd = dev.GetVpuFd();
  dev.VpuDeviceDeinit();
  EXPECT_EQ(dev.GetVpuFd(), -1);
  auto closes = sim.CallsOf(SimCall::kClose);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].fd, fd);
}

// No node is added, so the open itself fails. The device then keeps its initial state, chip type 0
// and descriptor -1, and no request is sent.
TEST_F(DeviceTest, MissingNodeFailsWithoutRequests) {
  VpuDeviceInteraction dev("/dev/vpu5");
  EXPECT_FALSE(dev.VpuDeviceInit());
  EXPECT_TRUE(sim.SyslogContains("open /dev/vpu5 failed"));
  EXPECT_EQ(dev.GetChipType(), 0u);
  EXPECT_EQ(dev.GetVpuFd(), -1);
  EXPECT_TRUE(sim.Ioctls().empty());
}

// The cases sit on both sides of the limits. Without a small bar, 250 MiB of visible memory is
// enough and 249 is not, even with 1000 invisible. With one, 50 visible and 200 invisible are
// needed together: 49/200, 50/199 and 1000/0 are refused.
TEST_F(DeviceTest, FreeMemoryGate) {
  struct Case {
    bool small_bar;
    uint64_t visible_mib;
    uint64_t invisible_mib;
    bool usable;
  };
  const Case cases[] = {
      {false, 250, 0, true},  {false, 249, 1000, false}, {true, 50, 200, true},
      {true, 49, 200, false}, {true, 50, 199, false},    {true, 1000, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // The memory figures belong to the node, so the cases use separate paths, /dev/vpu10 to
    // /dev/vpu15. The trace printed for a failure is the number before the increment: trace 0 is
    // vpu10.
    std::string path = "/dev/vpu" + std::to_string(10 + n++);
    NodeConfig config;
    config.chip_flags = c.small_bar ? VPU_CHIP_FLAG_SMALL_BAR : 0;
    config.visible_mib = c.visible_mib;
    config.invisible_mib = c.invisible_mib;
    sim.AddNode(path, config);
    // Must drop the log text as well as the requests: the second case logs a refusal and the third
    // expects none.
    sim.ClearRecords();
    VpuDeviceInteraction dev(path);
    EXPECT_EQ(dev.VpuDeviceInit(), c.usable);
    EXPECT_EQ(sim.SyslogContains("fail: memory is not enough"), !c.usable);
    // A refused node stays open, its chip information read.
    EXPECT_GE(dev.GetVpuFd(), 0);
    EXPECT_EQ(dev.GetChipType(), config.chip_type);
  }
}

// A false result from the init does not mean that no descriptor is held. Only the failed open
// leaves -1; after a failed information request the descriptor is still there.
TEST_F(DeviceTest, InitFailuresAfterOpenLeaveTheNodeOpen) {
  sim.AddNode(kNode);
  struct Case {
    unsigned long request;
    const char* message;
  };
  const Case cases[] = {{VDI_IOCTL_GET_CHIP_INFO, "fail VDI_IOCTL_GET_CHIP_INFO"},
                        {VDI_IOCTL_GET_MEM_INFO, "fail VDI_IOCTL_GET_MEM_INFO"}};
  for (const Case& c : cases) {
    sim.ClearRecords();
    // One EIO for this request alone. In the second pass the chip information therefore succeeds
    // and the failure comes from the memory query.
    sim.InjectError(SimCall::kIoctl, EIO, 1, c.request);
    VpuDeviceInteraction dev(kNode);
    EXPECT_FALSE(dev.VpuDeviceInit());
    EXPECT_TRUE(sim.SyslogContains(c.message)) << c.message;
    EXPECT_GE(dev.GetVpuFd(), 0);
  }
}

// --- allocation and release ---------------------------------------------------

TEST_F(DeviceTest, AllocMapsVisibleBufferAndSendsDescriptor) {
  Open();
  // On a node without a small bar the attribute has no say: the decoder frame goes to visible
  // memory here, while the small-bar test expects the same attribute in domain 2.
  vpudrv_buffer_t buffer = NewBuffer(8192);
  ASSERT_TRUE(device->AllocDmaBuffer(buffer, MEM_ATTR_DEC_FRAME));
  // The 56-byte descriptor carries size at offset 32, fd at 36 and domain at 40; the rest must be
  // zero, as addresses are the driver's to fill in.
  EXPECT_EQ(Only(VDI_IOCTL_ALLOC_DMA_BUFFER).in,
            ByteImage(56).U32(32, 8192).I32(36, -1).U32(40, VPU_DOMAIN_VISIBLE).bytes());
  EXPECT_EQ(buffer.domain, VPU_DOMAIN_VISIBLE);
  auto maps = sim.CallsOf(SimCall::kMmap);
  ASSERT_EQ(maps.size(), 1u);
  // The buffer's physical address serves as the mmap offset on the node's descriptor; that is how
  // the driver knows which buffer to map.
  EXPECT_EQ(maps[0].offset, buffer.phys_addr);
  EXPECT_EQ(maps[0].length, 8192u);
  EXPECT_EQ(maps[0].fd, device->GetVpuFd());
  ASSERT_NE(buffer.virt_addr, 0u);
  // The mapping reaches the VPU memory behind the buffer.
  std::memcpy(reinterpret_cast<void*>(buffer.virt_addr + 100), "pic", 3);
  EXPECT_EQ(std::memcmp(sim.DeviceMemory(buffer.dev_addr + 100, 3), "pic", 3), 0);

  sim.ClearRecords();
  // Copied before the call, since a successful free wipes all 56 bytes of the caller's descriptor
  // and leaves nothing to compare with.
  vpudrv_buffer_t expected_free = buffer;
  expected_free.virt_addr = 0;  // unmapped before the driver sees it
  ASSERT_TRUE(device->FreeDmaBuffer(buffer));
  EXPECT_EQ(Only(VDI_IOCTL_FREE_DMA_BUFFER).in, BytesOf(&expected_free, sizeof(expected_free)));
  ASSERT_EQ(sim.CallsOf(SimCall::kMunmap).size(), 1u);
  EXPECT_EQ(sim.CallsOf(SimCall::kMunmap)[0].length, 8192u);
  EXPECT_EQ(BytesOf(&buffer, sizeof(buffer)), std::vector<uint8_t>(56, 0));
  EXPECT_EQ(sim.UsedBytes(kNode, true), 0u);
}

// Domain 1 is visible to the CPU and gets mapped, domain 2 is not and keeps virt_addr at 0. A
// bitstream buffer thus gives one mmap call, a decoder work buffer none.
TEST_F(DeviceTest, SmallBarPlacesByAttribute) {
  Open(SmallBar());
  struct Case {
    MemAttribute attribute;
    uint32_t domain;
  };
  const Case cases[] = {
      {MEM_ATTR_DEC_WORK, 2},      {MEM_ATTR_DEC_BITSTREAM, 1}, {MEM_ATTR_DEC_FRAME, 2},
      {MEM_ATTR_ENC_BITSTREAM, 1}, {MEM_ATTR_ENC_SOURCE, 1},    {MEM_ATTR_ENC_MV, 2},
      {MEM_ATTR_ENC_HEADER, 1},    {MEM_ATTR_ENC_AR_TABLE, 2},  {MEM_ATTR_ENC_SEI, 1},
      {MEM_ATTR_ENC_HRD, 1},       {MEM_ATTR_ENC_TIMING, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    sim.ClearRecords();
    vpudrv_buffer_t buffer = NewBuffer(4096);
    ASSERT_TRUE(device->AllocDmaBuffer(buffer, c.attribute));
    // Offset 40 is the domain field of the descriptor, read from what was sent and not from what
    // came back.
    EXPECT_EQ(U32At(Only(VDI_IOCTL_ALLOC_DMA_BUFFER).in, 40), c.domain);
    EXPECT_EQ(sim.CallsOf(SimCall::kMmap).size(), c.domain == 1 ? 1u : 0u);
    EXPECT_EQ(buffer.virt_addr != 0, c.domain == 1);
    EXPECT_TRUE(device->FreeDmaBuffer(buffer));
  }
  // Both pools are added up, so a buffer returned to neither of them shows, whichever domain it
  // had.
  EXPECT_EQ(sim.UsedBytes(kNode, true) + sim.UsedBytes(kNode, false), 0u);
}

// Counts what goes through the replaceable slots.
class CountingDevice : public VpuDeviceInteraction {
 public:
  using VpuDeviceInteraction::VpuDeviceInteraction;
  // Counts, then forwards to the base class, so the memory is still released and the usage checks
  // hold. The count shows that the library's own cleanup goes through the virtual call and not
  // around it.
  bool FreeDmaBuffer(vpudrv_buffer_t& buffer) override {
    ++frees;
    return VpuDeviceInteraction::FreeDmaBuffer(buffer);
  }
  bool DestroyDmaBuffer(vpudrv_buffer_t& buffer) override {
    ++destroys;
    return VpuDeviceInteraction::DestroyDmaBuffer(buffer);
  }
  int frees = 0;
  int destroys = 0;
};

// The driver has already handed out memory when the mapping fails, so the library must give it
// back itself. An allocation does so through FreeDmaBuffer, an export through DestroyDmaBuffer;
// otherwise 4096 bytes would stay in use.
TEST_F(DeviceTest, FailedMappingReleasesThroughTheSlots) {
  sim.AddNode(kNode);
  CountingDevice dev(kNode);
  ASSERT_TRUE(dev.VpuDeviceInit());

  sim.InjectError(SimCall::kMmap, ENOMEM);
  vpudrv_buffer_t buffer = NewBuffer(4096);
  EXPECT_FALSE(dev.AllocDmaBuffer(buffer, MEM_ATTR_DEC_FRAME));
  // The colon after "domain" is a full-width character, as in the logged text; an ASCII colon
  // would not match.
  EXPECT_TRUE(sim.SyslogContains("fail to mmap size=4096, domain：1"));
  EXPECT_EQ(dev.frees, 1);
  EXPECT_EQ(buffer.virt_addr, 0u);
  EXPECT_EQ(sim.UsedBytes(kNode, true), 0u);

  sim.InjectError(SimCall::kMmap, ENOMEM);
  vpudrv_buffer_t exported = NewBuffer(4096);
  EXPECT_FALSE(dev.ExportDmaBuffer(exported));
  EXPECT_TRUE(sim.SyslogContains("importDmaBuffer MAP_FAILED"));
  EXPECT_EQ(dev.destroys, 1);
  EXPECT_EQ(sim.UsedBytes(kNode, true), 0u);
}

// A buffer of size 0 is turned down before any request goes out, and the log names its physical
// address.
TEST_F(DeviceTest, ReleaseChecksAndFailures) {
  Open();
  vpudrv_buffer_t empty = NewBuffer(0);
  empty.phys_addr = 0x1234;
  EXPECT_FALSE(device->FreeDmaBuffer(empty));
  EXPECT_TRUE(sim.SyslogContains("invalid buffer to free address = 0x1234"));
  EXPECT_TRUE(sim.Ioctls().empty());

  vpudrv_buffer_t buffer = NewBuffer(4096);
  ASSERT_TRUE(device->AllocDmaBuffer(buffer, MEM_ATTR_DEC_FRAME));
  // Both steps of the release fail at once. Both messages are expected, so a failed unmap must not
  // keep the free request from being sent.
  sim.InjectError(SimCall::kMunmap, EINVAL);
  sim.InjectError(SimCall::kIoctl, EIO, 1, VDI_IOCTL_FREE_DMA_BUFFER);
  uint64_t dev_addr = buffer.dev_addr;
  EXPECT_FALSE(device->FreeDmaBuffer(buffer));
  EXPECT_TRUE(sim.SyslogContains("fail to vdi_free_dma_memory virtial address"));
  EXPECT_TRUE(sim.SyslogContains("DMABUF_DESTROY failed buf fd:-1"));
  // The failed release keeps the descriptor, without its mapping.
  EXPECT_EQ(buffer.dev_addr, dev_addr);
  EXPECT_EQ(buffer.virt_addr, 0u);
  // The retry works because the failed call kept the device address and the injected error was
  // used up. Wiping the descriptor on failure would leave the memory without an owner.
  EXPECT_TRUE(device->FreeDmaBuffer(buffer));
}

// The node exists but the init is never called, so there is no descriptor. The four calls must
// fail on that check, before any request.
TEST_F(DeviceTest, ClosedNodeRefusesBufferWork) {
  sim.AddNode(kNode);
  VpuDeviceInteraction dev(kNode);
  vpudrv_buffer_t buffer = NewBuffer(4096);
  EXPECT_FALSE(dev.AllocDmaBuffer(buffer, MEM_ATTR_DEC_FRAME));
  EXPECT_FALSE(dev.FreeDmaBuffer(buffer));
  EXPECT_FALSE(dev.ExportDmaBuffer(buffer));
  EXPECT_FALSE(dev.GetCommonMemory(buffer));
  EXPECT_TRUE(sim.SyslogContains("device not be opened"));
  EXPECT_TRUE(sim.Ioctls().empty());
}

// --- sharing: import, export, destroy ----------------------------------------------

TEST_F(DeviceTest, ImportMapsListsAndDeinitDestroys) {
  Open();
  int dmabuf = sim.CreateDmaBuf(8192);
  vpudrv_buffer_t buffer = ToImport(dmabuf);
  // The minimum size, 4096, is checked in the library and not sent: the request holds nothing but
  // the dma-buf descriptor at offset 36. The driver answers with the real size, 8192, which
  // passes.
  ASSERT_TRUE(device->ImportDmaBuffer(buffer, 4096));
  EXPECT_EQ(Only(VDI_IOCTL_IMPORT_DMA_BUFFER).in, ByteImage(56).I32(36, dmabuf).bytes());
  EXPECT_EQ(buffer.size, 8192u);
  ASSERT_NE(buffer.virt_addr, 0u);
  EXPECT_EQ(sim.LiveImports(), 1);

  sim.ClearRecords();
  // The caller never destroys the import. The device keeps its own copy in a list, and the deinit
  // releases what is still on it.
  device->VpuDeviceDeinit();
  auto destroy = Only(VDI_IOCTL_DESTROY_DMA_BUFFER);
  // In the descriptor offset 24 is the device address, which tells the driver which import to
  // drop, and offset 16 the virtual address.
  EXPECT_EQ(U64At(destroy.in, 24), buffer.dev_addr);
  EXPECT_EQ(U64At(destroy.in, 16), 0u);  // the listed copy was unmapped first
  EXPECT_EQ(sim.CallsOf(SimCall::kMunmap).size(), 1u);
  EXPECT_EQ(sim.LiveImports(), 0);
  sim.CloseFd(dmabuf);
}

// A destroy by the caller must also take the buffer off the device's list. If it stayed there, the
// deinit would send a second destroy for the same import.
TEST_F(DeviceTest, DestroyedImportLeavesTheList) {
  Open();
  int dmabuf = sim.CreateDmaBuf(4096);
  vpudrv_buffer_t buffer = ToImport(dmabuf);
  ASSERT_TRUE(device->ImportDmaBuffer(buffer, 0));
  ASSERT_TRUE(device->DestroyDmaBuffer(buffer));
  EXPECT_EQ(sim.LiveImports(), 0);
  sim.ClearRecords();
  device->VpuDeviceDeinit();
  EXPECT_TRUE(sim.IoctlsOf(VDI_IOCTL_DESTROY_DMA_BUFFER).empty());
  sim.CloseFd(dmabuf);
}

// A buffer beyond the CPU-visible limit is a successful import without a mapping. Callers have to
// look at virt_addr before they touch the memory; true alone does not promise an address.
TEST_F(DeviceTest, ImportAboveVisibleLimitStaysUnmapped) {
  Open();
  int dmabuf = sim.CreateDmaBuf(4096, /*cpu_visible=*/false);
  vpudrv_buffer_t buffer = ToImport(dmabuf);
  ASSERT_TRUE(device->ImportDmaBuffer(buffer, 4096));
  EXPECT_GT(buffer.phys_addr, device->GetChipInfo().cpu_visible_limit);
  EXPECT_EQ(buffer.virt_addr, 0u);
  EXPECT_TRUE(sim.CallsOf(SimCall::kMmap).empty());
  sim.CloseFd(dmabuf);
}

TEST_F(DeviceTest, RefusedImportsAreNotLeftInTheDriver) {
  Open();
  // Its fd is -1, so the import stops before the driver is asked.
  vpudrv_buffer_t no_fd = NewBuffer(0);
  EXPECT_FALSE(device->ImportDmaBuffer(no_fd, 0));
  EXPECT_TRUE(sim.Ioctls().empty());

  // Smaller than the caller needs: given back at once, and not listed.
  int dmabuf = sim.CreateDmaBuf(4096);
  vpudrv_buffer_t small = ToImport(dmabuf);
  // One byte more than the buffer has. The size is known only once the driver has imported it, so
  // the refusal has to undo finished work: one unmap and one destroy request.
  EXPECT_FALSE(device->ImportDmaBuffer(small, 4097));
  EXPECT_EQ(sim.LiveImports(), 0);
  EXPECT_EQ(sim.IoctlsOf(VDI_IOCTL_DESTROY_DMA_BUFFER).size(), 1u);
  EXPECT_EQ(sim.CallsOf(SimCall::kMunmap).size(), 1u);

  // A mapping failure inside the import releases it without deadlocking on
  // the list lock.
  sim.InjectError(SimCall::kMmap, ENOMEM);
  vpudrv_buffer_t unmappable = ToImport(dmabuf);
  EXPECT_FALSE(device->ImportDmaBuffer(unmappable, 0));
  EXPECT_EQ(sim.LiveImports(), 0);

  // Here the driver itself says no, so there is nothing to give back.
  sim.InjectError(SimCall::kIoctl, EBADF, 1, VDI_IOCTL_IMPORT_DMA_BUFFER);
  vpudrv_buffer_t refused = ToImport(dmabuf);
  EXPECT_FALSE(device->ImportDmaBuffer(refused, 0));
  EXPECT_TRUE(sim.SyslogContains("cannot create vpu import buffer"));

  sim.ClearRecords();
  // The deinit doubles as a look at the private list: no destroy request means that none of the
  // refused imports was left on it.
  device->VpuDeviceDeinit();
  EXPECT_TRUE(sim.IoctlsOf(VDI_IOCTL_DESTROY_DMA_BUFFER).empty());
  sim.CloseFd(dmabuf);
}

// Without a small bar the library overwrites the caller's domain with the visible one and maps the
// buffer. With it the caller's choice goes to the driver as it is, and an invisible buffer stays
// unmapped.
TEST_F(DeviceTest, ExportSetsDomainOnlyWithoutSmallBar) {
  struct Case {
    bool small_bar;
    uint32_t sent_domain;
    bool mapped;
  };
  const Case cases[] = {{false, VPU_DOMAIN_VISIBLE, true}, {true, VPU_DOMAIN_INVISIBLE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.small_bar);
    std::string path = c.small_bar ? "/dev/vpu1" : "/dev/vpu2";
    sim.AddNode(path, c.small_bar ? SmallBar() : NodeConfig());
    VpuDeviceInteraction dev(path);
    ASSERT_TRUE(dev.VpuDeviceInit());
    sim.ClearRecords();
    vpudrv_buffer_t buffer = NewBuffer(4096);
    // Both cases ask for invisible memory, so that the overwrite in the first one can be told from
    // a value passed through.
    buffer.domain = VPU_DOMAIN_INVISIBLE;
    ASSERT_TRUE(dev.ExportDmaBuffer(buffer));
    EXPECT_EQ(Only(VDI_IOCTL_EXPORT_DMA_BUFFER).in,
              ByteImage(56).U32(32, 4096).I32(36, -1).U32(40, c.sent_domain).bytes());
    EXPECT_GE(buffer.fd, 0);
    EXPECT_EQ(buffer.virt_addr != 0, c.mapped);
    // The exported descriptor is separate from the device memory: the destroy brings the usage to
    // 0 while the descriptor is still open, and the test closes it afterwards.
    int dmabuf = buffer.fd;
    EXPECT_TRUE(dev.DestroyDmaBuffer(buffer));
    EXPECT_EQ(sim.UsedBytes(path, !c.small_bar), 0u);
    OsCalls().Close(dmabuf);
  }
  // A size of 0 is refused before any request, as it is for a free.
  vpudrv_buffer_t empty = NewBuffer(0);
  sim.AddNode("/dev/vpu3");
  VpuDeviceInteraction dev("/dev/vpu3");
  ASSERT_TRUE(dev.VpuDeviceInit());
  sim.ClearRecords();
  EXPECT_FALSE(dev.ExportDmaBuffer(empty));
  EXPECT_TRUE(sim.Ioctls().empty());
}

TEST_F(DeviceTest, CommonMemoryIsDescribedNotMapped) {
  Open();
  // The driver describes the region on its own: the request goes in as zeros and comes back with
  // the size and the physical address. No mapping is made, so virt_addr stays 0.
  vpudrv_buffer_t buffer{};
  ASSERT_TRUE(device->GetCommonMemory(buffer));
  EXPECT_EQ(Only(VDI_IOCTL_GET_COMMON_MEMORY).in, std::vector<uint8_t>(56, 0));
  EXPECT_EQ(buffer.size, 0x300000u);
  EXPECT_NE(buffer.phys_addr, 0u);
  EXPECT_EQ(buffer.virt_addr, 0u);
  EXPECT_TRUE(sim.CallsOf(SimCall::kMmap).empty());
}

// --- instances, load, commands ---------------------------------------------------

TEST_F(DeviceTest, InstanceIndexesOpenAndClose) {
  Open();
  // A value that must not leak out: the request is still 16 zero bytes, and the index is purely an
  // output.
  int index = 99;
  ASSERT_TRUE(device->OpenInstanceId(index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Only(VDI_IOCTL_OPEN_INSTANCE_ID).in, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(sim.InstanceOf(device->GetVpuFd()), 0);

  // A second device on the same node gets the next index, 1, so the numbering belongs to the node
  // and not to the descriptor.
  VpuDeviceInteraction second(kNode);
  ASSERT_TRUE(second.VpuDeviceInit());
  int other = -1;
  ASSERT_TRUE(second.OpenInstanceId(other));
  EXPECT_EQ(other, 1);

  sim.ClearRecords();
  ASSERT_TRUE(second.CloseInstanceId(other));
  EXPECT_EQ(other, -1);
  // The index sits at offset 4 of the 16-byte record. It must be read before the caller's variable
  // is set to -1.
  EXPECT_EQ(Only(VDI_IOCTL_CLOSE_INSTANCE_ID).in, ByteImage(16).I32(4, 1).bytes());

  // Refused or not, the caller's index is gone afterwards.
  sim.InjectError(SimCall::kIoctl, EINVAL, 1, VDI_IOCTL_CLOSE_INSTANCE_ID);
  EXPECT_FALSE(device->CloseInstanceId(index));
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(sim.SyslogContains("fail to deliver close instance num inst_idx=0"));
}

// The 32 devices stay alive in the vector, so indexes 0 to 31 are held together. The fixture's
// device has opened the node but taken no index; its request is the 33rd and is refused.
TEST_F(DeviceTest, InstanceSlotsRunOut) {
  Open();
  std::vector<std::unique_ptr<VpuDeviceInteraction>> devices;
  for (int i = 0; i < 32; ++i) {
    devices.push_back(std::make_unique<VpuDeviceInteraction>(kNode));
    ASSERT_TRUE(devices.back()->VpuDeviceInit());
    int index = -1;
    ASSERT_TRUE(devices.back()->OpenInstanceId(index));
    EXPECT_EQ(index, i);
  }
  int index = 7;
  EXPECT_FALSE(device->OpenInstanceId(index));
  // A refusal overwrites the caller's 7 with -1, so an old index cannot be mistaken for a granted
  // one. The log shows 0, the value in the request, not the 7.
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(sim.SyslogContains("fail to deliver open instance num inst_idx=0"));
}

TEST_F(DeviceTest, LoadRecordCarriesTheFourValues) {
  Open();
  // Four different numbers, so that two swapped fields would show. They go out in argument order
  // at offsets 0, 4, 8 and 12.
  device->IncreaseInstanceLoad(1920, 1080, 30, 12);
  EXPECT_EQ(Only(VDI_IOCTL_INCREASE_LOAD).in, ByteImage(16).U32(0, 1920).U32(4, 1080).U32(8, 30).U32(12, 12).bytes());
}

TEST_F(DeviceTest, SyncCommandRecord) {
  Open();
  int index = -1;
  // Needed first: the driver turns down a synchronous command on a descriptor without an instance,
  // as the end of the test shows.
  ASSERT_TRUE(device->OpenInstanceId(index));
  const uint32_t stream[8] = {0x72327677, 0x100, 1, 0, 0x6d327272, 0x104, 0, 0};
  uint8_t mirror[1024] = {};
  ASSERT_TRUE(device->ExecuteSyncCmd(stream, 8, mirror, sizeof(mirror), 45, 12));
  auto record = Only(VDI_IOCTL_EXEC_SYNC_CMD);
  // The record holds the addresses of the stream and the mirror, not their contents. The units
  // differ: 8 counts 32-bit words of the stream, 1024 counts bytes of the mirror.
  EXPECT_EQ(record.in, ByteImage(32)
                           .U64(0, reinterpret_cast<uintptr_t>(stream))
                           .U64(8, reinterpret_cast<uintptr_t>(mirror))
                           .U32(16, 8)
                           .U32(20, 1024)
                           .I32(24, 45)
                           .U32(28, 12)
                           .bytes());
  // The driver side can follow the address while the call runs, so the stream must stay valid
  // until it returns.
  EXPECT_EQ(record.stream, std::vector<uint32_t>(stream, stream + 8));

  // The driver refuses a command on a node without an instance.
  VpuDeviceInteraction bare(kNode);
  ASSERT_TRUE(bare.VpuDeviceInit());
  EXPECT_FALSE(bare.ExecuteSyncCmd(stream, 8, mirror, sizeof(mirror), 45, 12));
}

TEST_F(DeviceTest, AsyncCommandReferencesAndTerminator) {
  Open();
  const uint32_t stream[4] = {0x72327677, 0x100, 1, 0};
  vpu_buffer_ref_t refs[5];
  // The entries differ from one another, so a reference copied to the wrong slot would show.
  for (int i = 0; i < 5; ++i) refs[i] = {static_cast<uint32_t>(i + 1), i * 10, 40 + i, 0};

  // The record has four reference slots of 16 bytes, from offset 12 to 76. Counts 0 and 2 leave
  // room for a terminator, 4 fills the slots exactly, and 5 is cut to 4 while the call still
  // succeeds.
  for (uint32_t count : {0u, 2u, 4u, 5u}) {
    SCOPED_TRACE(count);
    sim.ClearRecords();
    VpuAsyncCmdMsg message{};
    message.cmd_buf = reinterpret_cast<uintptr_t>(stream);
    message.cmd_size = 4;
    message.patch_list = 0xdead;  // stays in the library
    message.patch_count = 3;
    message.refs = refs;
    message.ref_count = count;
    message.cmd_type = 24;
    message.timing_fd = 0xffffffffu;
    message.result_cmd_size = 19;
    message.result_fd = 33;
    ASSERT_TRUE(device->SendAsyncCmd(message));

    ByteImage expected(96);
    expected.U64(0, reinterpret_cast<uintptr_t>(stream)).U32(8, 4);
    uint32_t copied = std::min(count, 4u);
    for (uint32_t i = 0; i < copied; ++i) expected.Bytes(12 + 16 * i, &refs[i], 16);
    // The terminator is a handle of 0 followed by two -1 values. For two references it starts at
    // 12 + 32 = 44, with the -1 values at 48 and 52. With four it would land on offset 76, which
    // belongs to the result size, so none is written.
    if (copied < 4) expected.U32(12 + 16 * copied, 0).I32(16 + 16 * copied, -1).I32(20 + 16 * copied, -1);
    // The fixed fields follow the slots: result size at 76, result descriptor at 80, command type
    // at 84, timing descriptor at 88. The patch count of 3 appears nowhere, just like the patch
    // list.
    expected.U32(76, 19).I32(80, 33).U32(84, 24).U32(88, 0xffffffffu);
    auto record = Only(VDI_IOCTL_SEND_ASYNC_CMD);
    EXPECT_EQ(record.in, expected.bytes());
    EXPECT_EQ(record.stream, std::vector<uint32_t>(stream, stream + 4));
  }

  sim.ClearRecords();
  VpuAsyncCmdMsg dangling{};
  // One reference announced but no array behind it: the library has to refuse before it copies
  // from the null pointer.
  dangling.ref_count = 1;
  EXPECT_FALSE(device->SendAsyncCmd(dangling));
  EXPECT_TRUE(sim.Ioctls().empty());
}

TEST_F(DeviceTest, SourceBufferRecord) {
  Open();
  int index = -1;
  // The simulator files source buffers under the instance, so the index has to be open before the
  // registration can be looked up.
  ASSERT_TRUE(device->OpenInstanceId(index));
  vpudrv_buffer_t buffer = NewBuffer(4096);
  ASSERT_TRUE(device->AllocDmaBuffer(buffer, MEM_ATTR_ENC_SOURCE));
  sim.ClearRecords();
  ASSERT_TRUE(device->ConfigSourceBuffer(buffer, 5));
  // The caller's number, 5, is at offset 0 and the full 56-byte descriptor starts at 8, which
  // makes 64 bytes in all.
  EXPECT_EQ(Only(VDI_IOCTL_CONFIG_SOURCE_BUFFER).in, ByteImage(64).I32(0, 5).Bytes(8, &buffer, 56).bytes());
  auto registered = sim.SourceBuffers(kNode, index);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].buffer.dev_addr, buffer.dev_addr);
}

// --- DMA transfers -----------------------------------------------------------

TEST_F(DeviceTest, DmaTransfersMoveDataBothWays) {
  // A small bar puts the reconstruction buffer in invisible memory. The CPU has no mapping of it,
  // so the text can get in and out only by transfer.
  Open(SmallBar());
  vpudrv_buffer_t hidden = NewBuffer(4096);
  ASSERT_TRUE(device->AllocDmaBuffer(hidden, MEM_ATTR_ENC_RECON));
  ASSERT_EQ(hidden.domain, VPU_DOMAIN_INVISIBLE);
  vpudrv_buffer_t shown = NewBuffer(4096);
  ASSERT_TRUE(device->AllocDmaBuffer(shown, MEM_ATTR_ENC_SOURCE));

  char host[16] = "to the device";
  vpu_dma_info_t up{};
  // The host side of a transfer is given by its virtual address alone; the device side is a whole
  // buffer descriptor.
  up.src.virt_addr = reinterpret_cast<uintptr_t>(host);
  up.dst = hidden;
  up.size = sizeof(host);
  up.direction = VPU_DMA_TO_DEVICE;
  sim.ClearRecords();
  ASSERT_TRUE(device->DmaTransferData(up));
  // The caller's struct must reach the driver unchanged, so it is compared as raw bytes.
  EXPECT_EQ(Only(VDI_IOCTL_DMA_TRANSFER).in, BytesOf(&up, sizeof(up)));

  // Copies into the mapped buffer, so the first transfer can be checked through virt_addr. All 16
  // bytes move, including the zeros after the text, which the string comparison needs.
  vpu_dma_info_t across{};
  across.src = hidden;
  across.dst = shown;
  across.size = sizeof(host);
  across.direction = VPU_DMA_DEVICE_DEVICE;
  ASSERT_TRUE(device->DmaTransferData(across));
  EXPECT_STREQ(reinterpret_cast<const char*>(shown.virt_addr), "to the device");

  char back[16] = {};
  vpu_dma_info_t down{};
  down.src = hidden;
  down.dst.virt_addr = reinterpret_cast<uintptr_t>(back);
  down.size = sizeof(back);
  down.direction = VPU_DMA_FROM_DEVICE;
  ASSERT_TRUE(device->DmaTransferData(down));
  EXPECT_STREQ(back, "to the device");

  // Otherwise a valid transfer, so the direction alone causes the failure. The message is the one
  // for a failed request: the library passes the value on and the driver refuses it.
  vpu_dma_info_t wrong = down;
  wrong.direction = 3;
  EXPECT_FALSE(device->DmaTransferData(wrong));
  EXPECT_TRUE(sim.SyslogContains("VDI_IOCTL_DMA_TRANSFER failed"));
}

// --- fences --------------------------------------------------------------------

TEST_F(DeviceTest, FenceRequestsAndTheirChecks) {
  Open();
  int dmabuf = sim.CreateDmaBuf(4096);
  ASSERT_TRUE(device->DmaFenceCreate(dmabuf, true));
  // The fence record is 8 bytes: the dma-buf descriptor at offset 0 and the flag as a single byte
  // at 4. The signal uses the same layout, with the flag at 0.
  EXPECT_EQ(Only(VDI_IOCTL_DMA_FENCE_CREATE).in, ByteImage(8).I32(0, dmabuf).U8(4, 1).bytes());
  EXPECT_EQ(sim.PendingFences(dmabuf), 1);
  EXPECT_EQ(Sync(0, dmabuf), -1);  // not signalled yet
  device->DmaFenceSignal(dmabuf, false);
  EXPECT_EQ(Only(VDI_IOCTL_DMA_FENCE_SIGNAL).in, ByteImage(8).I32(0, dmabuf).bytes());
  EXPECT_EQ(Sync(0, dmabuf), 0);

  sim.ClearRecords();
  // The signal returns nothing, so a refused descriptor can be noticed only by the log line and
  // the absence of a request.
  device->DmaFenceSignal(-1, false);
  EXPECT_FALSE(device->DmaFenceCreate(-1, false));
  EXPECT_TRUE(sim.Ioctls().empty());
  EXPECT_TRUE(sim.SyslogContains("device not be opened or fd < 0 m_fd:"));

  // Now the dma-buf is valid and the node is not open. The log prints both descriptors, so m_fd:-1
  // tells this cause from the one before.
  VpuDeviceInteraction closed(kNode);
  EXPECT_FALSE(closed.DmaFenceCreate(dmabuf, false));
  EXPECT_TRUE(sim.SyslogContains("device not be opened or fd < 0 m_fd:-1 fd:"));
  EXPECT_TRUE(sim.Ioctls().empty());
  sim.CloseFd(dmabuf);
}

// --- every request path reports a driver failure ---------------------------------

TEST_F(DeviceTest, EveryRequestPathReportsInjectedErrors) {
  Open();
  // Valid objects are prepared before any error is injected, so that the calls get past the
  // library's own checks and reach their request. A free of an empty buffer, for one, would stop
  // earlier.
  int index = -1;
  ASSERT_TRUE(device->OpenInstanceId(index));
  int dmabuf = sim.CreateDmaBuf(4096);
  vpudrv_buffer_t allocated = NewBuffer(4096);
  ASSERT_TRUE(device->AllocDmaBuffer(allocated, MEM_ATTR_DEC_FRAME));
  vpudrv_buffer_t imported = ToImport(dmabuf);
  ASSERT_TRUE(device->ImportDmaBuffer(imported, 0));
  const uint32_t stream[4] = {};
  uint8_t mirror[64];

  struct Case {
    unsigned long request;
    std::function<bool()> fails;  // true when the failure was reported
    const char* message;          // nullptr: reported by the result only
  };
  VpuDeviceInteraction* d = device.get();
  // The order matters little because a failed call keeps its objects: the buffer whose free fails
  // is used again for the source registration, and the close works on a copy of the index. Calls
  // without a result return true here and are judged by their message.
  const Case cases[] = {
      {VDI_IOCTL_ALLOC_DMA_BUFFER, [&] { vpudrv_buffer_t b = NewBuffer(4096); return !d->AllocDmaBuffer(b, MEM_ATTR_DEC_FRAME); },
       "fail to vdi_allocate_dma_memory size=4096"},
      {VDI_IOCTL_FREE_DMA_BUFFER, [&] { return !d->FreeDmaBuffer(allocated); }, "DMABUF_DESTROY failed"},
      {VDI_IOCTL_GET_COMMON_MEMORY, [&] { vpudrv_buffer_t b{}; return !d->GetCommonMemory(b); },
       "fail VDI_IOCTL_GET_COMMON_MEMORY"},
      {VDI_IOCTL_OPEN_INSTANCE_ID, [&] { int i = 3; return !d->OpenInstanceId(i) && i == -1; },
       "fail to deliver open instance"},
      {VDI_IOCTL_CLOSE_INSTANCE_ID, [&] { int i = index; return !d->CloseInstanceId(i) && i == -1; },
       "fail to deliver close instance"},
      {VDI_IOCTL_EXPORT_DMA_BUFFER, [&] { vpudrv_buffer_t b = NewBuffer(4096); return !d->ExportDmaBuffer(b); },
       "cannot create vpu import buffer"},
      {VDI_IOCTL_IMPORT_DMA_BUFFER, [&] { vpudrv_buffer_t b = ToImport(dmabuf); return !d->ImportDmaBuffer(b, 0); },
       "cannot create vpu import buffer"},
      {VDI_IOCTL_DESTROY_DMA_BUFFER, [&] { return !d->DestroyDmaBuffer(imported); }, "DMABUF_DESTROY failed"},
      {VDI_IOCTL_DMA_FENCE_SIGNAL, [&] { d->DmaFenceSignal(dmabuf, false); return true; }, "dma buf sync error"},
      {VDI_IOCTL_DMA_FENCE_CREATE, [&] { return !d->DmaFenceCreate(dmabuf, false); }, "dma buf sync error"},
      {VDI_IOCTL_DMA_TRANSFER, [&] { return !d->DmaTransferData(vpu_dma_info_t{}); }, "VDI_IOCTL_DMA_TRANSFER failed"},
      {VDI_IOCTL_INCREASE_LOAD, [&] { d->IncreaseInstanceLoad(1, 2, 3, 4); return true; },
       "fail to VDI_IOCTL_INCREASE_LOAD \n"},
      {VDI_IOCTL_EXEC_SYNC_CMD, [&] { return !d->ExecuteSyncCmd(stream, 4, mirror, sizeof(mirror), 0, 0); }, nullptr},
      {VDI_IOCTL_SEND_ASYNC_CMD, [&] { VpuAsyncCmdMsg m{}; m.result_fd = -1; return !d->SendAsyncCmd(m); }, nullptr},
      {VDI_IOCTL_CONFIG_SOURCE_BUFFER, [&] { return !d->ConfigSourceBuffer(allocated, 1); },
       "VDI_IOCTL_CONFIG_SOURCE_BUFFER failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.request));
    sim.ClearRecords();
    // A single error, bound to this request, so any other request made by the same call still goes
    // through.
    sim.InjectError(SimCall::kIoctl, EIO, 1, c.request);
    EXPECT_TRUE(c.fails());
    // Exactly one request: a failure is reported at once and not retried.
    EXPECT_EQ(sim.IoctlsOf(c.request).size(), 1u);
    if (c.message != nullptr) {
      EXPECT_TRUE(sim.SyslogContains(c.message)) << c.message;
    }
  }
  sim.CloseFd(dmabuf);
}

}  // namespace
