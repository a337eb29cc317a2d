// The codec library's device object driving veskvpu through the glue, on
// cores played by the firmware model: a session from open to close that
// leaves the driver holding nothing, two processes' files that cannot reach
// each other's buffers, hostile requests refused with nothing changed, and
// the library's WAVE517 and BODA955 decoder and WAVE677 encoder classes
// running whole sessions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boda955/render_command_boda955.h"
#include "boda955_decoder.h"
#include "device_interaction.h"
#include "vpu_glue.h"
#include "vpu_session.h"
#include "wave517/render_command_wave517.h"
#include "wave5_decoders.h"
#include "wave_encoder.h"

namespace {

constexpr char kNode[] = "/dev/vpu0";
constexpr uint32_t kChip = KT4N_CHIP_JX8_SOC;
// The core's create-instance command (the model answers any command).
constexpr uint32_t kW5CreateInstance = 0x0008;
constexpr uint32_t kBufferBytes = 0x1000;
constexpr int32_t kOtherProcess = 2000;

class GlueSession : public VpuTest {
 protected:
  void SetUp() override {
    VpuTest::SetUp();
    // The driver's threads need real time to pick commands up before a
    // timed wait lets the fake clock jump to its deadline.
    vesk_sim_set_wait_grace_ms(1000);
    session = std::make_unique<vtest::Session>(chip, 0, product);
    // The library refuses a node with less than 250 MiB free; the board's
    // VPU heap holds 16 MiB, which is all this session allocates.
    session->rig.board.rec->vram_layout.vpu_total_size = 512ull << 20;
    glue = std::make_unique<vpu_glue::VpuGlue>();
    glue->AddNode(kNode, session->ctx());
  }
  void TearDown() override {
    glue.reset();
    session.reset();
    VpuTest::TearDown();
  }

  std::shared_ptr<VpuDeviceInteraction> Device() {
    auto device = std::make_shared<VpuDeviceInteraction>(kNode);
    EXPECT_TRUE(device->VpuDeviceInit());
    return device;
  }
  vpudrv_buffer_t Buffer(VpuDeviceInteraction& device) {
    vpudrv_buffer_t vb{};
    vb.size = kBufferBytes;
    vb.domain = VPU_DOMAIN_VISIBLE;
    EXPECT_TRUE(device.AllocDmaBuffer(vb, MEM_ATTR_DEC_WORK));
    return vb;
  }
  std::vector<uint32_t> Stream(uint32_t cmd, uint32_t instance) { return session->Stream(cmd, instance, true); }
  // Runs a synchronous command with a mirror of the driver's size, left in
  // mirror.
  bool RunSync(VpuDeviceInteraction& device, const std::vector<uint32_t>& stream, int type, uint32_t codec = 0) {
    uint32_t cmd_words = 0, mirror_bytes = 0;
    vpu_get_cmd_mirror_buffer_size(session->ctx(), &cmd_words, &mirror_bytes);
    mirror.assign(mirror_bytes, 0);
    return device.ExecuteSyncCmd(stream.empty() ? nullptr : stream.data(), static_cast<uint32_t>(stream.size()),
                                 mirror.data(), mirror_bytes, type, codec);
  }
  // A transfer of all of host's bytes from a VPU buffer into host.
  static vpu_dma_info_t ReadBack(const vpudrv_buffer_t& vb, std::vector<uint8_t>& host) {
    vpu_dma_info_t dma{};
    dma.src = vb;
    dma.dst.virt_addr = reinterpret_cast<uint64_t>(host.data());
    dma.size = static_cast<uint32_t>(host.size());
    dma.direction = VPU_DMA_FROM_DEVICE;
    return dma;
  }
  // An asynchronous command of type over stream, naming count references.
  static VpuAsyncCmdMsg Command(const std::vector<uint32_t>& stream, uint32_t type, vpu_buffer_ref_t* refs,
                                uint32_t count) {
    VpuAsyncCmdMsg message{};
    message.cmd_buf = reinterpret_cast<uint64_t>(stream.data());
    message.cmd_size = static_cast<uint32_t>(stream.size());
    message.refs = refs;
    message.ref_count = count;
    message.cmd_type = type;
    message.timing_fd = UINT32_MAX;
    message.result_fd = -1;
    return message;
  }
  // After the last file closed: no instance, buffer, dma-buf, mapping or
  // held lock is left.
  void ExpectDriverHoldsNothing() {
    EXPECT_EQ(glue->DriverInstances(kNode), 0u);
    EXPECT_EQ(glue->DriverBuffers(kNode), 0u);
    EXPECT_EQ(glue->LiveDmaBufs(), 0u);
    EXPECT_EQ(glue->LiveMappings(), 0u);
    EXPECT_EQ(LockWord(), 0u);
    EXPECT_EQ(session->ctx()->open_count, 0u);
  }
  uint32_t SuccessWord() {
    uint32_t word = 0;
    std::memcpy(&word, mirror.data() + session->rig.WinOff(W5_RET_SUCCESS), 4);
    return word;
  }
  uint32_t& LockWord() { return session->rig.core.LockWord(VPU_LOCK_CORE); }

  std::vector<uint8_t> mirror;
  uint32_t chip = kChip;
  uint32_t product = VPU_PRODUCT_WAVE517;
  std::unique_ptr<vtest::Session> session;
  std::unique_ptr<vpu_glue::VpuGlue> glue;
};

class Wave677GlueSession : public GlueSession {
 protected:
  Wave677GlueSession() { product = VPU_PRODUCT_WAVE677; }
};

class Boda955GlueSession : public GlueSession {
 protected:
  Boda955GlueSession() {
    chip = KT4N_CHIP_JX5;
    product = VPU_PRODUCT_BODA955;
  }
};

TEST_F(GlueSession, SessionFromOpenToCloseLeavesTheDriverHoldingNothing) {
  auto device = Device();
  EXPECT_EQ(device->GetProductId(), static_cast<uint32_t>(VPU_PRODUCT_WAVE517));
  EXPECT_EQ(device->GetChipType(), chip);

  int index = -1;
  ASSERT_TRUE(device->OpenInstanceId(index));
  ASSERT_GE(index, 0);
  vpudrv_buffer_t vb = Buffer(*device);
  ASSERT_NE(vb.virt_addr, 0u);
  EXPECT_EQ(vb.inst_id, index);

  // Written through the mapping, read back by DMA into process memory.
  std::memset(reinterpret_cast<void*>(vb.virt_addr), 0x5A, kBufferBytes);
  EXPECT_EQ(session->rig.board.Mem(vb.dev_addr)[kBufferBytes - 1], 0x5A);
  std::vector<uint8_t> back(kBufferBytes, 0);
  vpu_dma_info_t dma = ReadBack(vb, back);
  ASSERT_TRUE(device->DmaTransferData(dma));
  EXPECT_EQ(back, std::vector<uint8_t>(kBufferBytes, 0x5A));

  // Create and destroy run on the core; the mirror carries its answer.
  auto create = Stream(kW5CreateInstance, static_cast<uint32_t>(index));
  ASSERT_TRUE(RunSync(*device, create, VPU_CMD_WAVE517_CREATE_INSTANCE));
  EXPECT_EQ(SuccessWord(), 1u);
  EXPECT_EQ(session->rig.commands, std::vector<uint32_t>{kW5CreateInstance});
  EXPECT_EQ(session->rig.core.InstWord(static_cast<uint32_t>(index), VPU_INST_IN_USE), 1u);

  auto destroy = Stream(W5_CMD_DESTROY_INSTANCE, static_cast<uint32_t>(index));
  ASSERT_TRUE(RunSync(*device, destroy, VPU_CMD_WAVE517_DESTROY_INSTANCE));
  EXPECT_EQ(session->rig.commands.back(), static_cast<uint32_t>(W5_CMD_DESTROY_INSTANCE));

  ASSERT_TRUE(device->FreeDmaBuffer(vb));
  ASSERT_TRUE(device->CloseInstanceId(index));
  device->VpuDeviceDeinit();
  ExpectDriverHoldsNothing();
  EXPECT_EQ(session->rig.core.InstWord(0, VPU_INST_IN_USE), 0u);
  EXPECT_EQ(session->ctx()->open_count, 0u);
}

// A picture command through the asynchronous request: the bitstream waits
// for its CPU producer's fence, the core's completion interrupt releases the
// command, the result-reading stream the library left in the result buffer
// runs and its mirror lands there, and every buffer named polls ready.
TEST_F(GlueSession, AsynchronousPictureCommandDeliversItsResult) {
  auto device = Device();
  int index = -1;
  ASSERT_TRUE(device->OpenInstanceId(index));
  const auto inst = static_cast<uint32_t>(index);
  auto create = Stream(kW5CreateInstance, inst);
  ASSERT_TRUE(RunSync(*device, create, VPU_CMD_WAVE517_CREATE_INSTANCE));

  vpudrv_buffer_t bitstream{}, result{};
  bitstream.size = kBufferBytes;
  result.size = kBufferBytes;
  ASSERT_TRUE(device->ExportDmaBuffer(bitstream));
  ASSERT_TRUE(device->ExportDmaBuffer(result));
  ASSERT_NE(bitstream.virt_addr, 0u);
  EXPECT_EQ(OsCalls().Lseek(bitstream.fd, 0, SEEK_END), static_cast<off_t>(kBufferBytes));

  // The CPU fills the bitstream under its own fence.
  ASSERT_TRUE(device->DmaFenceCreate(bitstream.fd, false));
  EXPECT_NE(Sync(0, bitstream.fd), 0);
  std::memset(reinterpret_cast<void*>(bitstream.virt_addr), 0x42, kBufferBytes);
  const uint32_t info_offset = session->rig.WinOff(W5_RET_DEC_INFO);
  const std::vector<uint32_t> read_result = {vtest::R, info_offset, 0, 0};
  std::memcpy(reinterpret_cast<void*>(result.virt_addr), read_result.data(), read_result.size() * 4);
  session->rig.on_command = [&](uint32_t) {
    session->rig.SetReg(W5_RET_DEC_INFO, 0xC0DE);
    session->rig.SetReg(W5_RET_DEC_SUCCESS, 1);
  };

  std::vector<uint32_t> picture = session->Stream(vtest::kPicCmd, inst, false);
  vpu_buffer_ref_t refs[1] = {{VPU_REF_BITSTREAM, 0, bitstream.fd, 0}};
  VpuAsyncCmdMsg message = Command(picture, VPU_CMD_WAVE517_DEC_PIC, refs, 1);
  message.result_cmd_size = static_cast<uint32_t>(read_result.size());
  message.result_fd = result.fd;
  ASSERT_TRUE(device->SendAsyncCmd(message));
  EXPECT_NE(Sync(0, result.fd), 0);  // the command waits for the producer
  EXPECT_TRUE(session->rig.commands.size() == 1);
  device->DmaFenceSignal(bitstream.fd, false);

  ASSERT_EQ(Sync(4000, result.fd), 0);
  ASSERT_EQ(Sync(4000, bitstream.fd), 0);
  EXPECT_EQ(session->rig.commands.back(), vtest::kPicCmd);
  uint32_t delivered = 0;
  std::memcpy(&delivered, reinterpret_cast<uint8_t*>(result.virt_addr) + info_offset, 4);
  EXPECT_EQ(delivered, 0xC0DEu);

  // Closing a descriptor the driver still references leaves the buffer.
  EXPECT_EQ(OsCalls().Close(bitstream.fd), 0);
  EXPECT_EQ(glue->LiveDmaBufs(), 2u);
  EXPECT_TRUE(device->DestroyDmaBuffer(bitstream));
  EXPECT_TRUE(device->DestroyDmaBuffer(result));
  device->VpuDeviceDeinit();
  ExpectDriverHoldsNothing();
}

// A process that dies with a created instance and buffers: closing its file
// destroys the instance on the core and gives everything back.
TEST_F(GlueSession, ClosingAFileReleasesWhatItLeft) {
  auto device = Device();
  int index = -1;
  ASSERT_TRUE(device->OpenInstanceId(index));
  vpudrv_buffer_t vb = Buffer(*device);
  auto create = Stream(kW5CreateInstance, static_cast<uint32_t>(index));
  ASSERT_TRUE(RunSync(*device, create, VPU_CMD_WAVE517_CREATE_INSTANCE));
  LockWord() = static_cast<uint32_t>(index) + 1;  // it died holding the core's lock
  (void)vb;

  device->VpuDeviceDeinit();
  ExpectDriverHoldsNothing();
  EXPECT_EQ(session->rig.core.InstWord(static_cast<uint32_t>(index), VPU_INST_IN_USE), 0u);
}

// Two processes' files on one node: neither reaches the other's buffers or
// instance, and the owner's buffer keeps its bytes.
TEST_F(GlueSession, OneFileCannotTouchAnothersBuffers) {
  auto owner = Device();
  int owner_index = -1;
  ASSERT_TRUE(owner->OpenInstanceId(owner_index));
  vpudrv_buffer_t mine = Buffer(*owner);
  std::memset(reinterpret_cast<void*>(mine.virt_addr), 0x11, kBufferBytes);
  EXPECT_EQ(mine.pid, static_cast<int32_t>(getpid()));

  glue->SetProcess(kOtherProcess);
  auto other = Device();
  int other_index = -1;
  ASSERT_TRUE(other->OpenInstanceId(other_index));
  EXPECT_NE(other_index, owner_index);
  vpudrv_buffer_t theirs = Buffer(*other);
  EXPECT_EQ(theirs.pid, kOtherProcess);

  std::vector<uint8_t> junk(kBufferBytes, 0xEE);
  vpu_dma_info_t write{};
  write.src.virt_addr = reinterpret_cast<uint64_t>(junk.data());
  write.dst = mine;
  write.size = kBufferBytes;
  write.direction = VPU_DMA_TO_DEVICE;
  EXPECT_FALSE(other->DmaTransferData(write));
  vpu_dma_info_t copy{};
  copy.src = theirs;
  copy.dst = mine;
  copy.size = kBufferBytes;
  copy.direction = VPU_DMA_DEVICE_DEVICE;
  EXPECT_FALSE(other->DmaTransferData(copy));
  EXPECT_FALSE(other->ConfigSourceBuffer(mine, 1));
  vpudrv_buffer_t steal = mine;
  steal.virt_addr = 0;
  EXPECT_FALSE(other->FreeDmaBuffer(steal));
  int foreign = owner_index;
  EXPECT_FALSE(other->CloseInstanceId(foreign));
  void* peek = OsCalls().Mmap(nullptr, kBufferBytes, PROT_READ, MAP_SHARED, other->GetVpuFd(),
                              static_cast<off_t>(mine.phys_addr));
  EXPECT_EQ(peek, MAP_FAILED);

  // A dma-buf of the owner's, named by descriptor without importing it.
  vpudrv_buffer_t shared{};
  shared.size = kBufferBytes;
  ASSERT_TRUE(owner->ExportDmaBuffer(shared));
  EXPECT_FALSE(other->DmaFenceCreate(shared.fd, false));
  vpudrv_buffer_t forged = shared;
  EXPECT_FALSE(other->DestroyDmaBuffer(forged));
  std::vector<uint32_t> picture = session->Stream(vtest::kPicCmd, static_cast<uint32_t>(other_index), false);
  vpu_buffer_ref_t refs[1] = {{VPU_REF_BITSTREAM, 0, shared.fd, 0}};
  VpuAsyncCmdMsg message = Command(picture, VPU_CMD_WAVE517_DEC_PIC, refs, 1);
  EXPECT_FALSE(other->SendAsyncCmd(message));
  message.ref_count = 0;
  message.result_fd = shared.fd;
  EXPECT_FALSE(other->SendAsyncCmd(message));
  EXPECT_TRUE(session->rig.commands.empty());
  EXPECT_TRUE(owner->DestroyDmaBuffer(shared));

  EXPECT_EQ(session->rig.board.Mem(mine.dev_addr)[0], 0x11);
  EXPECT_EQ(glue->DriverBuffers(kNode), 2u);
  EXPECT_EQ(glue->DriverInstances(kNode), 2u);

  // The core's lock word, which every process can write, names the owner:
  // closing the other file leaves it, closing the owner's clears it.
  LockWord() = static_cast<uint32_t>(owner_index) + 1;
  other->VpuDeviceDeinit();
  EXPECT_EQ(LockWord(), static_cast<uint32_t>(owner_index) + 1);
  EXPECT_EQ(glue->DriverBuffers(kNode), 1u);
  EXPECT_EQ(glue->DriverInstances(kNode), 1u);
  EXPECT_EQ(session->rig.board.Mem(mine.dev_addr)[0], 0x11);
  owner->VpuDeviceDeinit();
  ExpectDriverHoldsNothing();
}

// Hostile requests straight at the node: each is refused with an error and
// the driver's lists, the core and the buffer's bytes stay as they were.
TEST_F(GlueSession, HostileRequestsAreRefusedWithNothingChanged) {
  auto device = Device();
  int index = -1;
  ASSERT_TRUE(device->OpenInstanceId(index));
  vpudrv_buffer_t vb = Buffer(*device);
  std::memset(reinterpret_cast<void*>(vb.virt_addr), 0x33, kBufferBytes);
  const int fd = device->GetVpuFd();
  const uint32_t inst = static_cast<uint32_t>(index);
  std::vector<uint8_t> mirror(2048, 0);
  std::vector<uint8_t> host(2 * kBufferBytes, 0);

  auto sync = [&](std::vector<uint32_t> stream, uint32_t words, uint32_t mirror_bytes) {
    static std::vector<uint32_t> kept;
    kept = std::move(stream);
    vpu_sync_cmd_info_t cmd{};
    cmd.cmd_buf = reinterpret_cast<uint64_t>(kept.data());
    cmd.cmd_size = words;
    cmd.mirror_buf = reinterpret_cast<uint64_t>(mirror.data());
    cmd.mirror_size = mirror_bytes;
    cmd.cmd_type = VPU_CMD_WAVE517_CREATE_INSTANCE;
    return OsCalls().Ioctl(fd, VDI_IOCTL_EXEC_SYNC_CMD, &cmd);
  };
  auto stream = [&](uint32_t last_offset) {
    auto s = Stream(kW5CreateInstance, inst);
    s[s.size() - 3] = last_offset;  // the last instruction's offset
    return s;
  };
  auto transfer = [&](vpudrv_buffer_t vram, uint32_t size, int direction) {
    vpu_dma_info_t dma{};
    (direction == VPU_DMA_TO_DEVICE ? dma.dst : dma.src) = vram;
    (direction == VPU_DMA_TO_DEVICE ? dma.src : dma.dst).virt_addr = reinterpret_cast<uint64_t>(host.data());
    dma.size = size;
    dma.direction = direction;
    return OsCalls().Ioctl(fd, VDI_IOCTL_DMA_TRANSFER, &dma);
  };
  vpudrv_buffer_t past_end = vb;
  past_end.phys_addr += kBufferBytes / 2;
  vpudrv_buffer_t zone = vb;
  zone.phys_addr = session->rig.board.VpuZoneDev() - vb.dev_addr + vb.phys_addr + 0x800000;

  struct Case {
    const char* what;
    std::function<int()> request;
    int error;
  };
  const auto window = static_cast<uint32_t>(session->ctx()->reg_size);
  const std::vector<uint32_t> valid = Stream(kW5CreateInstance, inst);
  const Case cases[] = {
      {"no argument record", [&] { return OsCalls().Ioctl(fd, VDI_IOCTL_GET_CHIP_INFO, nullptr); }, EFAULT},
      {"unknown request", [&] { return OsCalls().Ioctl(fd, VDI_IOCTL_NR(0x7f), &mirror[0]); }, ENOTTY},
      {"stream past the window", [&] { return sync(stream(window), 24, 1024); }, EINVAL},
      {"unaligned register", [&] { return sync(stream(2), 24, 1024); }, EINVAL},
      {"read past the mirror", [&] { return sync(valid, 24, 4); }, EINVAL},
      {"stream longer than the driver's buffer", [&] { return sync(std::vector<uint32_t>(2048, 0), 2048, 1024); },
       EINVAL},
      {"partial instruction", [&] { return sync(valid, 23, 1024); }, EINVAL},
      {"unknown instruction",
       [&] {
         return sync(std::vector<uint32_t>{0x12345678u, 0, 0, 0}, 4, 1024);
       },
       EINVAL},
      {"stream address missing", [&] { return sync({}, 24, 1024); }, EFAULT},
      {"transfer past the buffer", [&] { return transfer(past_end, kBufferBytes, VPU_DMA_TO_DEVICE); }, EFAULT},
      {"transfer into the zone, no buffer of ours", [&] { return transfer(zone, kBufferBytes, VPU_DMA_TO_DEVICE); },
       EFAULT},
      {"transfer from a process buffer of no one",
       [&] {
         vpudrv_buffer_t side = vb;
         side.domain = VPU_DOMAIN_PROCESS;
         return transfer(side, kBufferBytes, VPU_DMA_FROM_DEVICE);
       },
       EFAULT},
      {"bad direction", [&] { return transfer(vb, kBufferBytes, 7); }, EINVAL},
      {"device copy to a foreign device address behind an owned CPU address",
       [&] {
         vpu_dma_info_t dma{};
         dma.src = vb;
         dma.dst = vb;
         dma.dst.dev_addr = session->rig.board.VpuZoneDev() + 0x800000;
         dma.size = kBufferBytes;
         dma.direction = VPU_DMA_DEVICE_DEVICE;
         return OsCalls().Ioctl(fd, VDI_IOCTL_DMA_TRANSFER, &dma);
       },
       EFAULT},
      {"free of a buffer never allocated", [&] { return OsCalls().Ioctl(fd, VDI_IOCTL_FREE_DMA_BUFFER, &past_end); },
       EINVAL},
      {"zero-sized buffer",
       [&] {
         vpudrv_buffer_t none{};
         none.domain = VPU_DOMAIN_VISIBLE;
         return OsCalls().Ioctl(fd, VDI_IOCTL_ALLOC_DMA_BUFFER, &none);
       },
       EINVAL},
      {"second instance on one file",
       [&] {
         vpu_inst_id_info_t info{};
         return OsCalls().Ioctl(fd, VDI_IOCTL_OPEN_INSTANCE_ID, &info);
       },
       EBUSY},
      {"instance slot of another core",
       [&] {
         vpu_inst_id_info_t info{};
         info.kind = 1;
         info.inst_idx = index;
         return OsCalls().Ioctl(fd, VDI_IOCTL_CLOSE_INSTANCE_ID, &info);
       },
       EINVAL},
      {"async command (not built in the glue)",
       [&] {
         vpu_async_cmd_info_t cmd{};
         return OsCalls().Ioctl(fd, VDI_IOCTL_SEND_ASYNC_CMD, &cmd);
       },
       ENOTTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t writes = session->rig.Writes(W5_COMMAND);
    errno = 0;
    EXPECT_EQ(c.request(), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(session->rig.Writes(W5_COMMAND), writes);
    EXPECT_TRUE(session->rig.commands.empty());
    EXPECT_EQ(glue->DriverBuffers(kNode), 1u);
    EXPECT_EQ(glue->DriverInstances(kNode), 1u);
    EXPECT_EQ(session->rig.board.Mem(vb.dev_addr)[kBufferBytes - 1], 0x33);
    EXPECT_EQ(session->rig.board.Mem(session->rig.board.VpuZoneDev() + 0x800000)[0], 0);
  }
  // Mappings outside the caller's buffers.
  for (uint64_t offset : {vb.phys_addr + kBufferBytes, vb.phys_addr - 0x1000, uint64_t{0}}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(OsCalls().Mmap(nullptr, kBufferBytes, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset)), MAP_FAILED);
  }
  EXPECT_EQ(glue->LiveMappings(), 1u);  // the buffer's own

  // A mirror larger than the driver's runs and receives the driver's size.
  std::fill(mirror.begin(), mirror.end(), 0xEE);
  EXPECT_EQ(sync(valid, 24, 2048), 0);
  EXPECT_EQ(session->rig.commands, std::vector<uint32_t>{kW5CreateInstance});
  EXPECT_EQ(mirror[session->rig.WinOff(W5_RET_SUCCESS)], 1);
  EXPECT_EQ(mirror[1024], 0xEE);
  device->VpuDeviceDeinit();
}

// BODA955 under the library's command types: READ_18 starts the instance,
// the DEC_PIC picture command copies the source buffer its result names
// into the output reference (selector B: result word 1), and DESTROY ends
// the instance's fence processing.
TEST_F(Boda955GlueSession, PictureReachesTheOutputBufferAndDestroyEndsTheInstance) {
  auto device = Device();
  int index = -1;
  ASSERT_TRUE(device->OpenInstanceId(index));
  const auto inst = static_cast<uint32_t>(index);
  ASSERT_TRUE(RunSync(*device, {}, VPU_CMD_BODA955_READ_18));
  ASSERT_NE(session->ctx()->fence_slot[inst].task, nullptr);

  constexpr int kDisplayKey = 6;
  vpudrv_buffer_t frame = Buffer(*device);
  std::memset(reinterpret_cast<void*>(frame.virt_addr), 0x21, kBufferBytes);
  ASSERT_TRUE(device->ConfigSourceBuffer(frame, kDisplayKey));
  vpudrv_buffer_t output{};
  output.size = kBufferBytes;
  ASSERT_TRUE(device->ExportDmaBuffer(output));
  session->rig.pic_reason = 0x2;
  session->rig.SetReg(B9_RET_WORD4, kDisplayKey);
  session->rig.SetReg(B9_BIT_FRM_DIS_FLG, 0xff);

  // clang-format off
  const std::vector<uint32_t> picture = {
      vtest::W, session->rig.WinOff(B9_BIT_RUN_INDEX),   inst,           0,
      vtest::W, session->rig.WinOff(B9_BIT_BUSY_FLAG),   1,              0,
      vtest::W, session->rig.WinOff(B9_BIT_RUN_COMMAND), vtest::kPicCmd, 0};
  // clang-format on
  vpu_buffer_ref_t refs[1] = {{VPU_REF_DEC_OUTPUT_B, -1, output.fd, 0}};
  VpuAsyncCmdMsg message = Command(picture, VPU_CMD_BODA955_DEC_PIC, refs, 1);
  ASSERT_TRUE(device->SendAsyncCmd(message));
  ASSERT_EQ(Sync(4000, output.fd), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(output.virt_addr)[kBufferBytes - 1], 0x21);
  EXPECT_EQ(session->rig.Reg(B9_BIT_FRM_DIS_FLG), 0xffu & ~(1u << kDisplayKey));

  ASSERT_TRUE(RunSync(*device, {}, VPU_CMD_BODA955_DESTROY));
  EXPECT_EQ(session->ctx()->fence_slot[inst].task, nullptr);
  EXPECT_TRUE(device->DestroyDmaBuffer(output));
  ASSERT_TRUE(device->FreeDmaBuffer(frame));
  ASSERT_TRUE(device->CloseInstanceId(index));
  device->VpuDeviceDeinit();
  ExpectDriverHoldsNothing();
}

// An encoder's picture: the output reference (kind 2) is headed by the
// driver with the picture record, the bytes and type the core reported.
TEST_F(Wave677GlueSession, EncodedPictureRecordHeadsTheOutputBuffer) {
  auto device = Device();
  int index = -1;
  ASSERT_TRUE(device->OpenInstanceId(index));
  auto create = session->Stream(W6_CMD_CREATE_INSTANCE, 4u << 16, true);
  ASSERT_TRUE(RunSync(*device, create, VPU_CMD_WAVE677_CREATE_INSTANCE, 4));
  session->rig.SetReg(W6_RET_PIC_BYTES, 1234);
  session->rig.SetReg(W6_RET_PIC_TYPE, 2);

  vpudrv_buffer_t output{};
  output.size = kBufferBytes;
  ASSERT_TRUE(device->ExportDmaBuffer(output));
  std::memset(reinterpret_cast<void*>(output.virt_addr), 0xff, 48);
  // Picture commands name the instance by the codec index the core gave it.
  const uint32_t codec_index = session->rig.next_codec_index - 1;
  std::vector<uint32_t> picture = session->Stream(vtest::kPicCmd, codec_index, false);
  vpu_buffer_ref_t refs[1] = {{VPU_REF_ENC_OUTPUT, -1, output.fd, 0}};
  VpuAsyncCmdMsg message = Command(picture, VPU_CMD_WAVE677_ENC_PIC, refs, 1);
  ASSERT_TRUE(device->SendAsyncCmd(message));
  ASSERT_EQ(Sync(4000, output.fd), 0);
  const uint32_t want[4] = {1234, 0, 0, 2};
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(output.virt_addr), want, sizeof(want)), 0);

  EXPECT_TRUE(device->DestroyDmaBuffer(output));
  device->VpuDeviceDeinit();
  ExpectDriverHoldsNothing();
}

// The library's own decoder classes on the driver: the core model answers
// the library's commands in the registers its streams name, by window
// offset, and its pictures land in the frame buffer the driver copies out.
class LibraryDecoderSession : public GlueSession {
 protected:
  void TearDown() override {
    decoder.reset();
    if (device) {
      if (output.buffer != nullptr) {
        EXPECT_TRUE(device->DestroyDmaBuffer(*output.buffer));
        free(output.buffer);
      }
      EXPECT_TRUE(device->DestroyDmaBuffer(caller_output));
      device->VpuDeviceDeinit();
      ExpectDriverHoldsNothing();
    }
    device.reset();
    GlueSession::TearDown();
  }

  // The caller's output buffer: a dma-buf of its own that the library imports.
  void MakeOutput(uint32_t bytes) {
    caller_output = {};
    caller_output.size = bytes;
    ASSERT_TRUE(device->ExportDmaBuffer(caller_output));
    output.dmabuf_fd = caller_output.fd;
    output.size = bytes;
  }
  DecodeParam_t Picture() {
    DecodeParam_t param{};
    param.input = {coded.data(), static_cast<uint32_t>(coded.size()), 0};
    param.output = &output;
    return param;
  }
  // The core decodes the next picture into the frame buffer the driver
  // keeps under key: every byte of picture n is kFill + n.
  void DecodeInto(int32_t key) {
    vpu_src_buffer_info_t src{};
    src.key = key;
    vpu_find_source_buffer(session->ctx(), &src, 0);
    ++pictures;
    if (src.buffer.size != 0)
      std::memset(session->rig.board.Mem(src.buffer.dev_addr), kFill + pictures, src.buffer.size);
  }
  // Creates the decoder on a new file, with the caller's output buffer.
  template <class Decoder>
  void Create(const InitialParam_t& init, uint32_t frame_bytes) {
    device = Device();
    decoder = std::make_unique<Decoder>(device);
    MakeOutput(frame_bytes);
    ASSERT_EQ(decoder->CreateDecoder(init), 0);
    EXPECT_EQ(glue->DriverInstances(kNode), 1u);
  }
  // Decodes count pictures, each of which lands whole in the caller's
  // buffer; check runs after each.
  void DecodePictures(int count, const std::function<void()>& check = {}) {
    for (int i = 1; i <= count; i++) {
      SCOPED_TRACE(i);
      DecodeParam_t param = Picture();
      ASSERT_EQ(decoder->Decode(param), 0);
      ASSERT_EQ(Sync(4000, output.dmabuf_fd), 0);
      EXPECT_EQ(pictures, i);
      EXPECT_EQ(OutputBytes()[0], kFill + i);
      EXPECT_EQ(OutputBytes()[output.size - 1], kFill + i);
      if (check) check();
    }
  }
  static constexpr uint8_t kFill = 0xA0;
  const uint8_t* OutputBytes() const { return reinterpret_cast<const uint8_t*>(caller_output.virt_addr); }

  std::shared_ptr<VpuDeviceInteraction> device;
  std::unique_ptr<IDecoder> decoder;
  vpudrv_buffer_t caller_output{};
  _VPUResource output{};
  std::vector<uint8_t> coded = std::vector<uint8_t>(100, 0x5A);
  int pictures = 0;  // decoded by the core
};

// Window offsets of what the WAVE517 sequence query reads back.
constexpr uint32_t kW517SeqBitDepth = 0x124;  // bits 0-3 luma, 4-7 chroma
constexpr uint32_t kW517SeqFbCount = 0x138;
constexpr uint32_t kW517SeqExtraFb = 0x13C;
constexpr uint32_t kW517SeqPicSize = 0x14C;  // width << 16 | height
constexpr uint32_t kW517SeqTaskUnitA = 0x1B0;
constexpr uint32_t kW517SeqTaskUnitB = 0x1B4;

// A WAVE517 core with a 256x128 stream of two frame buffers and one extra,
// showing frame buffer kDisplayKey after every picture.
class Wave517LibrarySession : public LibraryDecoderSession {
 protected:
  static constexpr uint32_t kWidth = 256, kHeight = 128, kFrame = kWidth * kHeight * 3 / 2;
  static constexpr int32_t kDisplayKey = 0;
  void SetUp() override {
    LibraryDecoderSession::SetUp();
    session->rig.irq_commands = {W517_VPU_INIT_SEQ, W517_VPU_DEC_PIC};
    session->rig.on_command = [this](uint32_t cmd) {
      if (cmd == W517_VPU_DEC_PIC) DecodeInto(kDisplayKey);
      if (cmd != W517_VPU_QUERY) return;
      session->rig.SetWindow(kW517SeqBitDepth, 0x88);
      session->rig.SetWindow(kW517SeqFbCount, 2);
      session->rig.SetWindow(kW517SeqExtraFb, 1);
      session->rig.SetWindow(kW517SeqPicSize, (kWidth << 16) | kHeight);
      session->rig.SetWindow(kW517SeqTaskUnitA, 0x1000);
      session->rig.SetWindow(kW517SeqTaskUnitB, 0x800);
      session->rig.SetReg(W5_RET_DEC_SUCCESS, 1);
      session->rig.SetReg(W5_RET_RESULT_IDX_B, kDisplayKey);
    };
  }
};

TEST_F(Wave517LibrarySession, DecoderClassDecodesPicturesThroughTheDriver) {
  Create<Wave517Decoder>(InitialParam_t{0, CODEC_PIX_FMT_NV12, 0, 1}, kFrame);
  DecodePictures(3);
  EXPECT_EQ(decoder->GetStatus(), 0);
  EXPECT_EQ(decoder->Destroy(), 0);
  EXPECT_EQ(session->rig.commands.back(), static_cast<uint32_t>(W517_VPU_DESTROY_INSTANCE));
  decoder.reset();
}

// Another process's file on the same node cannot free, map, destroy or read
// a decoding process's buffers, and the decoder goes on undisturbed.
TEST_F(Wave517LibrarySession, AnotherProcessCannotReachADecodersBuffers) {
  Create<Wave517Decoder>(InitialParam_t{0, CODEC_PIX_FMT_NV12, 0, 1}, kFrame);
  DecodePictures(1);
  vpu_src_buffer_info_t frame{};
  frame.key = kDisplayKey;
  vpu_find_source_buffer(session->ctx(), &frame, 0);
  ASSERT_NE(frame.buffer.size, 0u);
  const size_t buffers = glue->DriverBuffers(kNode);

  glue->SetProcess(kOtherProcess);
  auto other = Device();
  for (const vpudrv_buffer_t& theirs : {caller_output, frame.buffer}) {
    SCOPED_TRACE(theirs.dev_addr);
    vpudrv_buffer_t forged = theirs;
    EXPECT_FALSE(other->FreeDmaBuffer(forged));
    EXPECT_FALSE(other->DestroyDmaBuffer(forged));
    EXPECT_EQ(
        OsCalls().Mmap(nullptr, kFrame, PROT_READ, MAP_SHARED, other->GetVpuFd(), static_cast<off_t>(theirs.phys_addr)),
        MAP_FAILED);
    std::vector<uint8_t> host(kFrame, 0);
    vpu_dma_info_t read = ReadBack(theirs, host);
    EXPECT_FALSE(other->DmaTransferData(read));
    EXPECT_EQ(host[0], 0);
  }
  other->VpuDeviceDeinit();
  EXPECT_EQ(glue->DriverBuffers(kNode), buffers);
  EXPECT_EQ(glue->DriverInstances(kNode), 1u);

  DecodeParam_t param = Picture();
  ASSERT_EQ(decoder->Decode(param), 0);
  ASSERT_EQ(Sync(4000, output.dmabuf_fd), 0);
  EXPECT_EQ(OutputBytes()[kFrame - 1], kFill + 2);
  EXPECT_EQ(decoder->Destroy(), 0);
  decoder.reset();
}

class Boda955LibrarySession : public LibraryDecoderSession {
 protected:
  Boda955LibrarySession() {
    chip = KT4N_CHIP_JX5;
    product = VPU_PRODUCT_BODA955;
  }
  // The core's common memory takes the top of the VPU zone, out of the
  // buffer heap's reach, the way the module reserves it at load.
  void SetUp() override {
    LibraryDecoderSession::SetUp();
    constexpr uint64_t kCommonBytes = 0x300000;
    auto& heap = session->rig.board.vis;
    heap.len -= kCommonBytes;
    vpudrv_buffer_t& common = session->ctx()->common_memory;
    common.size = kCommonBytes;
    common.dev_addr = heap.base + heap.len;
    common.phys_addr = common.dev_addr - ktest::SimBoard::kVramDevBase + ktest::SimBoard::kVramBarPhys;
  }
};

// Window offsets of what the BODA955 sequence result reads back.
constexpr uint32_t kB955SeqPicSize = 0x1C4;  // width << 16 | height
constexpr uint32_t kB955SeqFbCount = 0x1CC;
constexpr uint32_t kB955SeqDelay = 0x1D0;
constexpr uint32_t kB955SeqProfile = 0x1EC;
// Codec 2: no slice or motion buffers, so that the session fits the
// board's 16 MiB of VPU memory next to the 10 MiB bitstream buffer.
constexpr uint32_t kB955SmallCodec = 2;

TEST_F(Boda955LibrarySession, DecoderClassDecodesPicturesThroughTheDriver) {
  constexpr uint32_t kWidth = 176, kHeight = 144, kFrame = 192 * kHeight * 3 / 2;
  constexpr int32_t kDisplayKey = 1;
  session->rig.irq_commands = {BODA955_VPU_INIT_SEQ, BODA955_VPU_DEC_PIC};
  session->rig.pic_reason = 0x2;
  session->rig.on_command = [&](uint32_t cmd) {
    switch (cmd) {
      case BODA955_VPU_INIT_SEQ:
        session->rig.SetReg(B9_RET_WORD0, 1);
        session->rig.SetWindow(kB955SeqPicSize, (kWidth << 16) | kHeight);
        session->rig.SetWindow(kB955SeqFbCount, 3);
        session->rig.SetWindow(kB955SeqDelay, 1);
        session->rig.SetWindow(kB955SeqProfile, 0);
        break;
      case BODA955_VPU_SET_FB:
        session->rig.SetReg(B9_RET_WORD0, 0);  // registered
        break;
      case BODA955_VPU_DEC_PIC:
        DecodeInto(kDisplayKey);
        session->rig.SetReg(B9_RET_WORD4, kDisplayKey);
        session->rig.SetReg(B9_BIT_FRM_DIS_FLG, 1u << kDisplayKey);
        break;
      default:
        break;
    }
  };
  Create<Boda955Decoder>(InitialParam_t{kB955SmallCodec, CODEC_PIX_FMT_NV12, 0, 1}, kFrame);
  // The driver clears the display flag of the frame it copied out.
  DecodePictures(3, [&] { EXPECT_EQ(session->rig.Reg(B9_BIT_FRM_DIS_FLG), 0u); });
  EXPECT_EQ(decoder->Destroy(), 0);
  EXPECT_EQ(session->rig.commands.back(), static_cast<uint32_t>(BODA955_VPU_DESTROY));
  EXPECT_EQ(session->ctx()->fence_slot[0].task, nullptr);
  decoder.reset();
}

// The library's WAVE677 encoder class on the driver. The core model answers
// the library's streams at the window offsets they name: the sequence result
// (read back into the encoder's result buffer by the driver), and for each
// picture a bitstream written where the picture command points, whose length
// and type the driver puts into the segment header of the caller's buffer.
class Wave677LibraryEncoderSession : public GlueSession {
 protected:
  Wave677LibraryEncoderSession() { product = VPU_PRODUCT_WAVE677; }
  static constexpr uint32_t kWidth = 256, kHeight = 128, kFrame = kWidth * kHeight * 3 / 2;
  static constexpr uint32_t kOutputBytes = 0x4000;
  // Window offsets of the SET_PARAM answer (result words 36, 3, 4 and 51)
  // and of the picture command's bitstream address (picture word 0).
  static constexpr uint32_t kSeqSuccess = 0x3B4, kSeqFbCount = 0x308, kSeqMinSources = 0x30C, kSeqMvCount = 0x404;
  static constexpr uint32_t kPicBitstream = 0x300;
  // The firmware commands.
  static constexpr uint32_t kSetParam = 0x200, kEncPic = 0x100;

  void SetUp() override {
    GlueSession::SetUp();
    // The core's temporal memory alone takes 15 MiB: the VPU heap gets the
    // rest of the VRAM BAR above its zone.
    session->rig.board.vis.len = ktest::SimBoard::kVramBarLen - ktest::SimBoard::kVpuZone;
    // Both asynchronous commands end with the core's interrupt.
    session->rig.irq_commands = {kSetParam, kEncPic};
    session->rig.on_command = [this](uint32_t cmd) {
      if (cmd == kSetParam) {
        session->rig.SetWindow(kSeqSuccess, 1);
        session->rig.SetWindow(kSeqFbCount, 2);
        session->rig.SetWindow(kSeqMinSources, 2);
        session->rig.SetWindow(kSeqMvCount, 2);
      } else if (cmd == kEncPic) {
        EncodeOne();
      }
    };
  }
  void TearDown() override {
    encoder.reset();
    if (device) {
      for (vpudrv_buffer_t* b : {&caller_output, &caller_input}) {
        if (b->size != 0) {
          EXPECT_TRUE(device->DestroyDmaBuffer(*b));
        }
      }
      device->VpuDeviceDeinit();
      ExpectDriverHoldsNothing();
    }
    device.reset();
    GlueSession::TearDown();
  }
  // The core writes picture n's bitstream, n * 100 bytes of kFill + n, at
  // the address the picture command names (its low 32 bits).
  void EncodeOne() {
    ++pictures;
    const uint32_t address = ReadWindow(kPicBitstream);
    const uint64_t dev = (ktest::SimBoard::kVramDevBase & ~0xFFFFFFFFull) | address;
    std::memset(session->rig.board.Mem(dev), kFill + pictures, Bytes(pictures));
    session->rig.SetReg(W6_RET_PIC_BYTES, Bytes(pictures));
    session->rig.SetReg(W6_RET_PIC_TYPE, pictures == 1 ? 0 : 1);
  }
  uint32_t ReadWindow(uint32_t offset) { return vesk_sim_peek32(session->rig.board.regs, session->rig.base + offset); }
  static uint32_t Bytes(int n) { return static_cast<uint32_t>(n) * 100; }
  static constexpr uint8_t kFill = 0x40;

  std::shared_ptr<VpuDeviceInteraction> device;
  std::unique_ptr<WaveEncoder> encoder;
  vpudrv_buffer_t caller_output{}, caller_input{};
  _VPUResource output{}, input{};
  int pictures = 0;
};

TEST_F(Wave677LibraryEncoderSession, EncoderClassEncodesPicturesThroughTheDriver) {
  device = Device();
  encoder = std::make_unique<Wave677Encoder>(CodecType{CODEC_STD_H265}, device, nullptr);
  EncoderBasicParamEx basic{};
  basic.pic_width = kWidth;
  basic.pic_height = kHeight;
  basic.frame_rate = 30;
  basic.chroma_format_idc = 1;
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_BASIC, &basic), 0);
  ASSERT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 0);
  EXPECT_EQ(glue->DriverInstances(kNode), 1u);
  const vpu_load_info_t load = glue->LoadOf(device->GetVpuFd());
  EXPECT_EQ(std::vector<uint32_t>(load.value, load.value + 4),
            std::vector<uint32_t>({kWidth, kHeight, 30, CODEC_HEVC_ENC}));

  // The caller's picture and bitstream buffers: dma-bufs the library imports.
  caller_input.size = kFrame;
  ASSERT_TRUE(device->ExportDmaBuffer(caller_input));
  std::memset(reinterpret_cast<void*>(caller_input.virt_addr), 0x80, kFrame);
  input.dmabuf_fd = caller_input.fd;
  input.size = kFrame;
  input.width = kWidth;
  input.height = kHeight;
  input.format = CODEC_PIX_FMT_NV12;
  input.pitch[0] = input.pitch[1] = kWidth;
  input.offset[1] = kWidth * kHeight;
  caller_output.size = kOutputBytes;
  ASSERT_TRUE(device->ExportDmaBuffer(caller_output));
  output.dmabuf_fd = caller_output.fd;
  output.size = kOutputBytes;
  const auto* bytes = reinterpret_cast<const uint8_t*>(caller_output.virt_addr);

  for (int i = 1; i <= 3; i++) {
    SCOPED_TRACE(i);
    EncodeInfoEx info{};
    info.input_resource = &input;
    info.output_resource = &output;
    info.src_format = CODEC_PIX_FMT_NV12;
    info.frame_poc = static_cast<uint32_t>(i - 1);
    ASSERT_EQ(encoder->Encode(info), 0);
    ASSERT_EQ(Sync(4000, caller_output.fd), 0);
    EXPECT_EQ(pictures, i);
    uint32_t header[4] = {};
    std::memcpy(header, bytes, sizeof(header));
    EXPECT_EQ(header[0], Bytes(i));
    EXPECT_EQ(header[3], i == 1 ? 0u : 1u);
    EXPECT_EQ(bytes[48], kFill + i);
    EXPECT_EQ(bytes[48 + Bytes(i) - 1], kFill + i);
  }
  EXPECT_EQ(encoder->DestroyEncoder(), 0);
  EXPECT_EQ(session->rig.commands.back(), static_cast<uint32_t>(W6_CMD_DESTROY_INSTANCE));
  EXPECT_EQ(glue->DriverInstances(kNode), 0u);
}

}  // namespace
