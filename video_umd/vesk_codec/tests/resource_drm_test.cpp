/*
 * Drives VPUResourceManagerDRM through creating, importing, locking, copying and exporting
 * buffers, with a fake libdrm and a simulated VPU node in place of the drivers. The fake records
 * each DRM request and can be told to fail the next one, while the simulator supplies the dma-bufs
 * and tracks imports, waits and DMA transfers. A test calls Start() to build the manager and
 * Create() to get a buffer. It then compares the fields of the buffer's record with what the fake
 * and the simulator saw.
 */
#include "resource_drm.h"

#include <drm.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffer_test_support.h"
#include "fake_drm_client.h"

using vesk_sim::SimCall;
using vesk_sim::SimVpu;

namespace {

constexpr int kDrmFd = 77;  // never used as a descriptor: the fake answers

// Copies the bytes instead of casting the pointer, because a byte array gives no alignment
// guarantee for a 32-bit read.
uint32_t U32(const uint8_t* bytes, size_t offset) {
  uint32_t v;
  std::memcpy(&v, bytes + offset, 4);
  return v;
}

// Matches the fake's callback form. The context must be the SimVpu passed to set_dmabuf_factory,
// so that shared buffers come from the same simulator that the manager's node uses.
int MakeDmaBuf(uint32_t size, void* context) {
  return static_cast<SimVpu*>(context)->CreateDmaBuf(size);
}

class DrmManagerTest : public SimNodeTest {
 protected:
  // The fake's control object lives outside the fixture, so settings and requests of an earlier
  // test are cleared before this test's own are made.
  void SetUp() override {
    SimNodeTest::SetUp();
    drm.reset();
    drm.set_dmabuf_factory(MakeDmaBuf, &sim);
    OfferLibdrm({"libdrm.so.2"}, FAKE_DRM_PATH);
  }

  // Destroying a resource through the manager leaves the record itself allocated, so each record
  // is deleted here, exactly once.
  void TearDown() override {
    for (_VPUResource* r : m_records) delete r;
  }

  // The manager's constructor loads libdrm, so the library must have been offered before this
  // runs.
  void Start() { manager = std::make_unique<VPUResourceManagerDRM>(kDrmFd, Device(false)); }

  // A record as the chip device lays it out before handing it over.
  _VPUResource* Record(uint32_t size) {
    auto* r = new _VPUResource();
    r->size = size;
    r->flags = VPU_RESOURCE_FLAG_DRM;
    m_records.push_back(r);
    return r;
  }

  // Points r at a new record and passes its address on, since the manager may replace the pointer.
  // The meaning of external depends on kind: a descriptor, a GEM name or the address of the
  // initial data. Do not use this for an import that returns an existing record: the manager frees
  // the new one, and TearDown would delete it again.
  int Create(_VPUResource*& r, uint32_t size, uint32_t kind = VPU_RESOURCE_SOURCE_NEW,
             uint64_t external = 0) {
    r = Record(size);
    _CREATE_VPU_RESOURCE_ARGS args = {};
    args.size = size;
    args.width = 16;
    args.height = 8;
    args.format = CODEC_PIX_FMT_NV12;
    args.resource = &r;
    // The source kind shares the flags word with the DRM flag and sits at its own shift.
    args.flags = VPU_RESOURCE_FLAG_DRM | (kind << VPU_RESOURCE_SOURCE_SHIFT);
    args.external = external;
    return manager->CreateVPUResource(args);
  }

  // Collects from the whole test so far, so the counts expected after later steps include the
  // earlier requests.
  std::vector<fake_drm_request_t> Requests(unsigned long request) {
    std::vector<fake_drm_request_t> found;
    for (int i = 0; i < drm.request_count(); i++)
      if (drm.request_at(i).request == request) found.push_back(drm.request_at(i));
    return found;
  }

  const fake_drm_control_t& drm = FakeDrm(FAKE_DRM_PATH);
  std::unique_ptr<VPUResourceManagerDRM> manager;

 private:
  std::vector<_VPUResource*> m_records;
};

TEST_F(DrmManagerTest, LoadsTheFirstLibdrmItFinds) {
  Start();
  // The names are tried in this order, and the search stops at the first that loads, here the
  // third.
  EXPECT_EQ(TriedLibdrmNames(),
            (std::vector<std::string>{"libdrm.so", "libdrm.so.1", "libdrm.so.2"}));

  OfferLibdrm({}, FAKE_DRM_PATH);
  try {
    // Loading fails inside the constructor, so the failure arrives as an exception and no manager
    // exists.
    VPUResourceManagerDRM missing(kDrmFd, Device(false));
    ADD_FAILURE() << "no exception without libdrm";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "dlopen fail");
  }
  EXPECT_EQ(TriedLibdrmNames().size(), 10u);
  EXPECT_TRUE(sim.SyslogContains("load libdrm error:"));

  // This library loads but lacks a needed function, which gives a different exception text from a
  // library that is not found.
  OfferLibdrm({"libdrm.so"}, FAKE_DRM_PARTIAL_PATH);
  try {
    VPUResourceManagerDRM partial(kDrmFd, Device(false));
    ADD_FAILURE() << "no exception without drmIoctl";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "can not find symble");
  }
  EXPECT_TRUE(sim.SyslogContains("load function error:"));
}

TEST_F(DrmManagerTest, CreatesGemBuffersSharedAsDmaBufs) {
  Start();
  for (uint8_t flag : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(flag));
    // The flag is changed between two creations on the same manager, so the chip information must
    // be asked for each time and not remembered.
    drm.set_chip(13, flag);
    int before = drm.request_count();
    _VPUResource* r = nullptr;
    ASSERT_EQ(Create(r, 4096), 0);
    // A new buffer takes exactly three requests, in this order: chip information, creation,
    // sharing as a dma-buf.
    ASSERT_EQ(drm.request_count(), before + 3);
    fake_drm_request_t chip = drm.request_at(before);
    fake_drm_request_t create = drm.request_at(before + 1);
    fake_drm_request_t prime = drm.request_at(before + 2);
    EXPECT_EQ(chip.request, FAKE_DRM_IOCTL_CHIP_INFO);
    EXPECT_EQ(U32(chip.arg, 0), 0u);  // asked with a zeroed record
    EXPECT_EQ(create.request, FAKE_DRM_IOCTL_GEM_CREATE);
    EXPECT_EQ(U32(create.arg, 0), 4096u);
    // The chip's flag decides this word of the request: 10 with the flag set, 8 without it.
    EXPECT_EQ(U32(create.arg, 8), flag ? 10u : 8u);
    EXPECT_EQ(prime.request, FAKE_DRM_PRIME_HANDLE_TO_FD);
    EXPECT_EQ(prime.flags, 0x80002u);
    EXPECT_EQ(r->gem_handle, prime.handle);
    EXPECT_EQ(r->dmabuf_fd, prime.prime_fd);
    // Creation does not import the buffer into the VPU node; that is left to the transfers.
    EXPECT_EQ(r->buffer, nullptr);
  }
}

TEST_F(DrmManagerTest, FullPlacementIsRetriedOnceWithTheOther) {
  Start();
  drm.set_chip(13, 1);
  drm.fail(FAKE_DRM_IOCTL_GEM_CREATE, ENOMEM, 1);
  _VPUResource* r = nullptr;
  // The first attempt uses 10 and runs out of memory, the second uses 8 and succeeds, so the
  // caller sees no error.
  ASSERT_EQ(Create(r, 4096), 0);
  auto creates = Requests(FAKE_DRM_IOCTL_GEM_CREATE);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(U32(creates[0].arg, 8), 10u);
  EXPECT_EQ(U32(creates[1].arg, 8), 8u);

  // Without the chip's flag there is nothing else to try.
  drm.set_chip(13, 0);
  drm.fail(FAKE_DRM_IOCTL_GEM_CREATE, ENOMEM, 1);
  EXPECT_EQ(Create(r, 4096), -ENOMEM);
  // Two requests came from the retried creation above and one from this failure, which shows that
  // no second attempt was made.
  EXPECT_EQ(Requests(FAKE_DRM_IOCTL_GEM_CREATE).size(), 3u);
  EXPECT_TRUE(sim.SyslogContains("failed to m_drm_gem_create:"));

  // A buffer that cannot be shared is not kept by the GPU driver either.
  int handles = drm.open_handles();
  drm.fail(FAKE_DRM_PRIME_HANDLE_TO_FD, EMFILE, 1);
  EXPECT_EQ(Create(r, 4096), -EMFILE);
  // An unchanged handle count means that the new GEM handle was closed again when sharing failed.
  EXPECT_EQ(drm.open_handles(), handles);

  drm.fail(FAKE_DRM_IOCTL_CHIP_INFO, EIO, 1);
  // A failed chip query gives a plain -1, while the failures above return the negative errno.
  EXPECT_EQ(Create(r, 4096), -1);
  EXPECT_TRUE(sim.SyslogContains("failed to get chip info:"));
}

TEST_F(DrmManagerTest, ImportsDmaBufsAndGemNames) {
  Start();
  // A dma-buf of another driver, its size taken from the descriptor.
  int foreign = sim.CreateDmaBuf(12288);
  _VPUResource* r = nullptr;
  ASSERT_EQ(Create(r, 0, VPU_RESOURCE_SOURCE_DMABUF, foreign), 0);
  // The caller passed size 0, so this value can only come from the descriptor.
  EXPECT_EQ(r->size, 12288u);
  EXPECT_EQ(r->dmabuf_fd, foreign);
  EXPECT_EQ(r->width, 16u);
  EXPECT_EQ(r->format, CODEC_PIX_FMT_NV12);
  // A dma-buf from elsewhere is imported into the VPU node at creation and stays so until it is
  // destroyed, unlike the buffers that the manager creates.
  ASSERT_NE(r->buffer, nullptr);
  EXPECT_EQ(sim.LiveImports(), 1);
  ASSERT_EQ(manager->DestroyVPUResource({r}), 0);
  EXPECT_EQ(sim.LiveImports(), 0);
  EXPECT_EQ(sim.PendingFences(foreign), 0);  // still open: the caller's descriptor

  // A GEM name of another process.
  drm.add_named(55, 8192);
  ASSERT_EQ(Create(r, 0, VPU_RESOURCE_SOURCE_GEM_NAME, 55), 0);
  EXPECT_EQ(r->size, 8192u);
  // The opened name is also shared as a dma-buf, which gives the transfers below a descriptor to
  // work with.
  EXPECT_GE(r->dmabuf_fd, 0);
  EXPECT_EQ(Requests(DRM_IOCTL_GEM_OPEN).size(), 1u);
  auto bytes = Pattern(8192, 4);
  ASSERT_EQ(manager->WriteResource(r, bytes.data(), 8192), 0);
  std::vector<uint8_t> read(8192);
  ASSERT_EQ(manager->ReadResource(read.data(), r, 8192), 0);
  EXPECT_EQ(read, bytes);
  // A buffer opened by name is imported for each transfer only, so nothing is left after the write
  // and the read.
  EXPECT_EQ(sim.LiveImports(), 0);

  // Name 56 was not registered with the fake, so opening it fails.
  EXPECT_EQ(Create(r, 0, VPU_RESOURCE_SOURCE_GEM_NAME, 56), -1);
  EXPECT_TRUE(sim.SyslogContains("DRM_IOCTL_GEM_OPEN error"));
  drm.fail(FAKE_DRM_PRIME_FD_TO_HANDLE, EBADF, 1);
  EXPECT_EQ(Create(r, 0, VPU_RESOURCE_SOURCE_DMABUF, foreign), -1);
  EXPECT_TRUE(sim.SyslogContains("drmPrimeFDToHandle error"));
}

TEST_F(DrmManagerTest, ImportOfItsOwnBufferSharesIt) {
  Start();
  _VPUResource* created = nullptr;
  ASSERT_EQ(Create(created, 4096), 0);
  // The manager releases the caller's new record when it hands out the
  // shared one, so this record is not the fixture's to free.
  _VPUResource* imported = new _VPUResource();
  _CREATE_VPU_RESOURCE_ARGS args = {};
  args.resource = &imported;
  args.flags = VPU_RESOURCE_FLAG_DRM | (VPU_RESOURCE_SOURCE_DMABUF << VPU_RESOURCE_SOURCE_SHIFT);
  args.external = static_cast<uint64_t>(created->dmabuf_fd);
  ASSERT_EQ(manager->CreateVPUResource(args), 0);
  // The manager recognises its own buffer and replaces the caller's pointer with the existing
  // record.
  EXPECT_EQ(imported, created);
  // The count covers the additional user only: one import gives 1, not 2.
  EXPECT_EQ(created->share_count.load(), 1);
  EXPECT_EQ(sim.LiveImports(), 0);

  // Once destroyed, the buffer is no longer found by its handle.
  ASSERT_EQ(manager->DestroyVPUResource({created}), 0);
  EXPECT_EQ(Requests(DRM_IOCTL_GEM_CLOSE).size(), 1u);
  bool closed = false;
  // Searches the recorded close calls for the buffer's descriptor. The record can still be read
  // here because destroying the resource does not free it.
  for (const auto& call : sim.CallsOf(SimCall::kClose)) closed |= call.fd == created->dmabuf_fd;
  EXPECT_TRUE(closed);
}

TEST_F(DrmManagerTest, LockMapsTheBufferForTheProcessor) {
  Start();
  _VPUResource* r = nullptr;
  ASSERT_EQ(Create(r, 4096), 0);
  void* address = nullptr;
  ASSERT_EQ(manager->Lock({r, &address, 0}), 0);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address, r->mapped_addr);
  auto prepare = Requests(FAKE_DRM_IOCTL_CPU_PREPARE);
  ASSERT_EQ(prepare.size(), 1u);
  EXPECT_EQ(U32(prepare[0].arg, 0), r->gem_handle);
  EXPECT_EQ(U32(prepare[0].arg, 4), 3u);
  auto bytes = Pattern(4096, 8);
  std::memcpy(address, bytes.data(), bytes.size());

  ASSERT_EQ(manager->Unlock({r, 0}), 0);
  // Unlock clears the address, which marks the buffer as unmapped for a later Unlock.
  EXPECT_EQ(r->mapped_addr, nullptr);
  auto finish = Requests(FAKE_DRM_IOCTL_CPU_FINISH);
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(U32(finish[0].arg, 0), r->gem_handle);
  EXPECT_EQ(U32(finish[0].arg, 4), 0u);
  std::vector<uint8_t> read(2048);
  // Data written through the mapping must be visible to a read through the VPU node.
  ASSERT_EQ(manager->ReadResource(read.data(), r, 2048), 0);
  EXPECT_EQ(read, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2048));

  // Unlocking what is not mapped only ends the CPU access.
  sim.ClearRecords();
  EXPECT_EQ(manager->Unlock({r, 0}), 0);
  // The second request comes from this call and the first from the Unlock above. No munmap may
  // accompany it, because no mapping is left.
  EXPECT_EQ(Requests(FAKE_DRM_IOCTL_CPU_FINISH).size(), 2u);
  EXPECT_TRUE(sim.CallsOf(SimCall::kMunmap).empty());

  // A buffer still busy is not handed out.
  sim.InjectPollTimeout();
  // Starts from a non-null address, so the null found after the failure proves that Lock cleared
  // it.
  address = &read;
  // A wait that times out returns -ETIME, while a refused prepare request below returns -1.
  EXPECT_EQ(manager->Lock({r, &address, 0}), -ETIME);
  EXPECT_EQ(address, nullptr);
  drm.fail(FAKE_DRM_IOCTL_CPU_PREPARE, EIO, 1);
  EXPECT_EQ(manager->Lock({r, &address, 0}), -1);
  EXPECT_EQ(address, nullptr);
  EXPECT_TRUE(sim.SyslogContains("drm_gem_cpu_prepare error"));
}

TEST_F(DrmManagerTest, TransfersImportTheBufferForTheCallOnly) {
  Start();
  struct Case {
    bool write;
    uint32_t len;
    bool dma;
  };
  // The pairs sit on both sides of the limits: a write of up to 65536 bytes is copied by the
  // processor and 65537 goes by DMA, while a read switches between 2048 and 2049.
  const Case cases[] = {
      {true, 65536, false}, {true, 65537, true}, {false, 2048, false}, {false, 2049, true}};
  uint8_t seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.write ? "write " : "read ") << c.len);
    _VPUResource* r = nullptr;
    ASSERT_EQ(Create(r, 128 * 1024), 0);
    auto bytes = Pattern(c.len, ++seed);
    // Keeps the counts below to this one case.
    sim.ClearRecords();
    if (c.write) {
      ASSERT_EQ(manager->WriteResource(r, bytes.data(), static_cast<int>(c.len)), 0);
    } else {
      // The contents are placed through the mapping, because WriteResource would add an import of
      // its own to the single one expected below.
      void* address = nullptr;
      ASSERT_EQ(manager->Lock({r, &address, 0}), 0);
      std::memcpy(address, bytes.data(), c.len);
      ASSERT_EQ(manager->Unlock({r, 0}), 0);
      std::vector<uint8_t> read(c.len);
      ASSERT_EQ(manager->ReadResource(read.data(), r, static_cast<int>(c.len)), 0);
      EXPECT_EQ(read, bytes);
    }
    EXPECT_EQ(DmaCount(), c.dma ? 1u : 0u);
    // One import per transfer, gone again when the call returns, and the record keeps no reference
    // to it.
    EXPECT_EQ(sim.IoctlsOf(VDI_IOCTL_IMPORT_DMA_BUFFER).size(), 1u);
    EXPECT_EQ(sim.LiveImports(), 0);
    EXPECT_EQ(r->buffer, nullptr);
    if (c.write) {
      void* address = nullptr;
      ASSERT_EQ(manager->Lock({r, &address, 0}), 0);
      // The written data is checked through the mapping, so the result does not depend on
      // ReadResource.
      EXPECT_EQ(std::memcmp(address, bytes.data(), c.len), 0);
      manager->Unlock({r, 0});
    }
  }

  _VPUResource* r = nullptr;
  ASSERT_EQ(Create(r, 4096), 0);
  // One byte more than the buffer holds is refused in both directions.
  std::vector<uint8_t> big(4097);
  EXPECT_EQ(manager->WriteResource(r, big.data(), 4097), -1);
  EXPECT_EQ(manager->ReadResource(big.data(), r, 4097), -1);
  EXPECT_TRUE(sim.SyslogContains("Check Copy_info : copy_size = 4097 dest_buf_size = 4096"));
  sim.InjectPollTimeout();
  // The wait fails inside the transfer, which reports -1 here rather than the -ETIME of Lock. The
  // temporary import must be released on this path too.
  EXPECT_EQ(manager->WriteResource(r, big.data(), 16), -1);
  EXPECT_TRUE(sim.SyslogContains("sync error"));
  EXPECT_EQ(sim.LiveImports(), 0);
}

TEST_F(DrmManagerTest, NewBufferWithInitialData) {
  Start();
  auto bytes = Pattern(4096, 21);
  _VPUResource* r = nullptr;
  // The address of the data travels as an integer in external, so the vector must stay alive
  // during the call.
  ASSERT_EQ(
      Create(r, 4096, VPU_RESOURCE_SOURCE_INIT_DATA, reinterpret_cast<uintptr_t>(bytes.data())), 0);
  void* address = nullptr;
  ASSERT_EQ(manager->Lock({r, &address, 0}), 0);
  EXPECT_EQ(std::memcmp(address, bytes.data(), bytes.size()), 0);
  manager->Unlock({r, 0});

  // A buffer that could not be filled is not handed out.
  int handles = drm.open_handles();
  // The GEM buffer already exists when this import fails during the filling, so it has to be
  // released for the handle count to match.
  sim.InjectError(SimCall::kIoctl, EBADF, 1, VDI_IOCTL_IMPORT_DMA_BUFFER);
  EXPECT_EQ(
      Create(r, 4096, VPU_RESOURCE_SOURCE_INIT_DATA, reinterpret_cast<uintptr_t>(bytes.data())),
      -1);
  EXPECT_EQ(drm.open_handles(), handles);
}

TEST_F(DrmManagerTest, ExportAndChipType) {
  Start();
  _VPUResource* r = nullptr;
  ASSERT_EQ(Create(r, 4096), 0);
  int fd = -1;
  ASSERT_EQ(manager->ExportVPUResource({r, &fd}), 0);
  // Export returns the same descriptor that the record holds, not a second one for the caller to
  // keep apart.
  EXPECT_EQ(fd, r->dmabuf_fd);
  EXPECT_EQ(Requests(FAKE_DRM_PRIME_HANDLE_TO_FD).back().flags, 0x80002u);
  drm.fail(FAKE_DRM_PRIME_HANDLE_TO_FD, EBADF, 1);
  // The error shows that export asks libdrm again instead of just returning the stored descriptor.
  EXPECT_EQ(manager->ExportVPUResource({r, &fd}), -EBADF);

  drm.set_chip(7, 0);
  EXPECT_EQ(manager->GetDetectChipID(), 7);
  drm.fail(FAKE_DRM_IOCTL_CHIP_INFO, EIO, 1);
  // A failed query yields the fixed value 17, not a negative code, so callers cannot detect the
  // failure by sign.
  EXPECT_EQ(manager->GetDetectChipID(), 17);
}

}  // namespace
