// The simulator device, its resource manager and the simulator-backed
// encoder against the stand-in simulator library, whose journal shows every
// request and stream it received. The process starts in a directory with the
// trigger file, so the first simulator device loads the stand-in, which the
// test program links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "ipcmodel_encoder.h"
#include "ipcmodel_test_support.h"
#include "log_capture.h"
#include "resource_ipcmodel.h"
#include "sim_vpu.h"
#include "vesk_chip_device.h"
#include "vesk_ipcmodel_sim.h"

// Overwrites the mode flags of a live encoder, so a test can change how pictures complete between
// two Encode calls without creating the encoder again. It stands outside the unnamed namespace
// below, so its name has external linkage.
class IPCModelEncoderTestAccess {
 public:
  static void SetFlags(IPCModelEncoder& encoder, uint32_t flags) { encoder.m_flags = flags; }
};

namespace {

using Record = vesk_ipcmodel_sim_record_t;

// Evaluated during static initialisation, before main and so before any test can build a device or
// a manager. A failure only leaves false here, and SetUp turns that into a failed test. The helper
// returns an empty path when it could not make the directory, and chdir is then skipped.
const bool kInTriggerDirectory = [] {
  std::string dir = MakeIpcModelDirectory(true);
  return !dir.empty() && chdir(dir.c_str()) == 0;
}();

// With these three flags a picture costs a single encoder request, ENC_PIC: the fence replaces the
// interrupt wait and the result buffer replaces the query.
constexpr uint32_t kAll = IPCModelEncoder::FLAGS_SKIP_INTERRUPT_WAIT | IPCModelEncoder::FLAGS_ENABLE_FENCE_SYNC |
                          IPCModelEncoder::FLAGS_USE_RESULT_BUFFER;
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;
// 64 * 32 * 4 = 8192 bytes, the size expected of each frame buffer. The tests find buffers in the
// journal by ALLOC size, so this must stay different from the 64-byte fence, the 1024-byte result
// buffer and the 65536-byte output.
constexpr uint32_t kFrameBytes = kWidth * kHeight * 4;
constexpr uint32_t kOutputBytes = 0x10000;
// The output buffer starts with a header whose first four bytes hold the bitstream length, and the
// bitstream itself starts here. That leaves 65536 - 4096 = 61440 bytes for it.
constexpr uint32_t kBitstreamOffset = 4096;

// Names a request for the failure dump. The operation number is the index into the table, so the
// order of the strings has to follow the numbering of the interface header, and a new operation
// needs both a new string and a larger bound. Numbers past the bound print as "memory?" or
// "encoder?" and are not used as an index.
const char* OpName(const Record& r) {
  static const char* memory[] = {"ALLOC", "FREE", "LOCK", "UNLOCK"};
  static const char* encoder[] = {"SET_PARAM",           "ENC_PIC",         "QUERY_SET_PARAM_RESULT",
                                  "WAIT_INTERRUPT_DONE", "CREATE_INSTANCE", "QUERY_ENC_PIC_RESULT"};
  switch (r.kind) {
    case VESK_IPCMODEL_SIM_MEMORY:
      return r.operation < 4 ? memory[r.operation] : "memory?";
    case VESK_IPCMODEL_SIM_ENCODER:
      return r.operation < 6 ? encoder[r.operation] : "encoder?";
    case VESK_IPCMODEL_SIM_MEMORY_INIT:
      return "DDR_INIT";
    default:
      return "INIT";
  }
}

// Returns a copy taken at the time of the call. Requests made afterwards do not appear in it, so
// the tests call this again after each step.
std::vector<Record> Journal() {
  std::vector<Record> records(vesk_ipcmodel_sim_journal_count());
  for (size_t i = 0; i < records.size(); i++) vesk_ipcmodel_sim_journal_entry(i, &records[i]);
  return records;
}

// The journal as text, one request per line, from entry `from`.
std::string JournalText(size_t from = 0) {
  std::ostringstream out;
  std::vector<Record> records = Journal();
  for (size_t i = from; i < records.size(); i++) {
    const Record& r = records[i];
    // std::hex stays in force on a stream, so decimal is restored before the size; otherwise the
    // result and the next line's index would come out in hex as well.
    out << i << ": " << OpName(r) << " dev=0x" << std::hex << r.dev_addr << std::dec << " size=" << r.size
        << " result=" << r.result << "\n";
  }
  return out.str();
}

// Indexes of the encoder requests with the operation, from entry `from`.
std::vector<size_t> Requests(uint32_t operation, size_t from = 0) {
  // The indexes are positions in the whole journal, not offsets from `from`, so they can be passed
  // straight to ImageOf.
  std::vector<size_t> found;
  std::vector<Record> records = Journal();
  for (size_t i = from; i < records.size(); i++) {
    if (records[i].kind == VESK_IPCMODEL_SIM_ENCODER && records[i].operation == operation) found.push_back(i);
  }
  return found;
}

// The encoder operations requested from entry `from`, in order.
std::vector<uint32_t> EncoderOps(size_t from) {
  // Memory requests and context set-ups are left out, so the lists the tests compare with do not
  // change when the encoder locks or allocates buffers along the way.
  std::vector<uint32_t> ops;
  std::vector<Record> records = Journal();
  for (size_t i = from; i < records.size(); i++) {
    if (records[i].kind == VESK_IPCMODEL_SIM_ENCODER) ops.push_back(records[i].operation);
  }
  return ops;
}

// The device addresses handed out for ALLOCs of size bytes.
std::vector<uint64_t> Allocations(uint32_t size) {
  // This is a history, not the set of live buffers: an address stays listed after its FREE.
  // Refused ALLOCs have a non-zero result and are skipped.
  std::vector<uint64_t> found;
  for (const Record& r : Journal()) {
    if (r.kind == VESK_IPCMODEL_SIM_MEMORY && r.operation == VPU_IPCMODEL_MEM_ALLOC && r.size == size &&
        r.result == 0) {
      found.push_back(r.dev_addr);
    }
  }
  return found;
}

// The image the simulator saw: the values request i's stream wrote before
// its command register.
std::vector<uint32_t> ImageOf(size_t i) {
  // The first call, with no buffer, only asks for the length in words; the second copies the
  // stream into a vector of that length.
  std::vector<uint32_t> stream(vesk_ipcmodel_sim_journal_stream(i, nullptr, 0));
  vesk_ipcmodel_sim_journal_stream(i, stream.data(), stream.size());
  std::vector<uint32_t> image;
  // An instruction is VPU_INSTR_WORDS words long: opcode, register, value. The bound is written as
  // an addition so that an empty or cut-off stream ends the loop without reading past the end or
  // wrapping an unsigned subtraction.
  for (size_t k = 0; k + VPU_INSTR_WORDS <= stream.size(); k += VPU_INSTR_WORDS) {
    if (stream[k] != VPU_INSTR_WV2R) continue;
    // Only the command register is told apart. The other writes are collected in stream order
    // whatever their register, so word n of the image is simply the nth value written, and the
    // encoder has to write the image in word order for the tests' indexes to hold.
    if (stream[k + 1] == VPU_IPCMODEL_REG_COMMAND) break;
    image.push_back(stream[k + 2]);
  }
  return image;
}

// Joins two image words, low half first: 0x1000 followed by 0x1 gives 0x100001000. The high word
// is widened before the shift, because shifting a 32-bit value by 32 is undefined. at() throws
// when the image is too short, which fails the test instead of reading past the end.
uint64_t AddressAt(const std::vector<uint32_t>& image, uint32_t word) {
  return image.at(word) | static_cast<uint64_t>(image.at(word + 1)) << 32;
}

class IpcModelTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so nothing runs from the wrong
  // directory. The reset comes before any device exists, which lets tests count journal entries
  // from zero.
  void SetUp() override {
    ASSERT_TRUE(kInTriggerDirectory);
    vesk_ipcmodel_sim_reset();
    LogCapture::Get().Clear();
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "simulator journal:\n" << JournalText();
  }

  // Makes a buffer in one of two ways: a picture format with width and height and size 0, where
  // the device works out the size, or CODEC_PIX_FMT_NONE with an explicit size. Failure is
  // recorded but not fatal, since the fatal macros cannot be used in a function that returns a
  // value. The caller has to destroy the resource through the same device.
  _VPUResource* Buffer(ChipDevice& chip, CodecPixFmt format, uint32_t width, uint32_t height, uint32_t size) {
    _VPUResource* resource = nullptr;
    _CREATE_VPU_RESOURCE_ARGS args{};
    args.width = width;
    args.height = height;
    args.format = format;
    args.size = size;
    args.resource = &resource;
    args.flags = VPU_RESOURCE_FLAG_VPU;
    args.domain = 1;
    EXPECT_EQ(chip.CreateVPUResource(args), 0);
    return resource;
  }
};

// ---- The simulator resource manager --------------------------------------

TEST_F(IpcModelTest, ManagerLocksAndUnlocksThroughTheSimulatorOnlyWhenAskedToSync) {
  VPUResourceManagerIPCModel manager;
  ASSERT_NE(manager.LibraryHandle(), nullptr);
  _VPUResource resource;
  // The manager is given a record that already exists, passed as a pointer to a pointer. The
  // fixture's Buffer starts from a null pointer instead and receives its record from the device.
  _VPUResource* record = &resource;
  _CREATE_VPU_RESOURCE_ARGS args{};
  args.size = 100;
  args.resource = &record;
  ASSERT_EQ(manager.CreateVPUResource(args), 0);
  ASSERT_NE(resource.buffer, nullptr);
  const uint64_t dev = resource.buffer->phys_addr;
  EXPECT_EQ(resource.buffer->size, 100u);
  EXPECT_EQ(resource.buffer->fd, -1);
  EXPECT_EQ(resource.dmabuf_fd, -1);
  EXPECT_EQ(Allocations(100), std::vector<uint64_t>{dev});

  // Entries from this index on belong to the calls that follow. The same pattern is used in the
  // later tests.
  size_t mark = vesk_ipcmodel_sim_journal_count();
  void* host = nullptr;
  ASSERT_EQ(manager.Lock({&resource, &host, 0}), 0);
  ASSERT_NE(host, nullptr);
  std::memset(host, 0x11, 100);
  EXPECT_EQ(manager.Unlock({&resource, 0}), 0);
  EXPECT_EQ(vesk_ipcmodel_sim_journal_count(), mark) << "sync 0 reaches the simulator";
  uint8_t device[100];
  ASSERT_EQ(vesk_ipcmodel_sim_read(dev, device, 100), 0);
  // The host copy already holds 0x11, yet the simulator's memory still reads zero: with sync 0,
  // Unlock moved nothing.
  EXPECT_EQ(device[0], 0);

  EXPECT_EQ(manager.Unlock({&resource, 1}), 0);
  ASSERT_EQ(vesk_ipcmodel_sim_read(dev, device, 100), 0);
  EXPECT_EQ(device[99], 0x11);
  // The device side is changed behind the host copy so that the two differ. A lock with sync 0
  // must then still show the old 0x11, and a lock with sync 1 must bring in 0x22 at the same host
  // address.
  std::memset(device, 0x22, 100);
  ASSERT_EQ(vesk_ipcmodel_sim_write(dev, device, 100), 0);
  void* again = nullptr;
  ASSERT_EQ(manager.Lock({&resource, &again, 0}), 0);
  EXPECT_EQ(static_cast<uint8_t*>(again)[0], 0x11);
  ASSERT_EQ(manager.Lock({&resource, &again, 1}), 0);
  EXPECT_EQ(again, host);
  EXPECT_EQ(static_cast<uint8_t*>(again)[99], 0x22);
  std::vector<Record> records = Journal();
  // Exactly two entries: the Unlock and the Lock that had sync 1. The test's own direct reads and
  // writes of simulator memory leave no journal entry.
  ASSERT_EQ(records.size(), mark + 2);
  EXPECT_EQ(records[mark].operation, static_cast<uint32_t>(VPU_IPCMODEL_MEM_UNLOCK));
  EXPECT_EQ(records[mark + 1].operation, static_cast<uint32_t>(VPU_IPCMODEL_MEM_LOCK));
  for (const Record& r : {records[mark], records[mark + 1]}) {
    EXPECT_EQ(r.host_addr, reinterpret_cast<uintptr_t>(host));
    EXPECT_EQ(r.dev_addr, dev);
    EXPECT_EQ(r.size, 100u);
  }

  EXPECT_EQ(manager.GetDetectChipID(), 16);
  EXPECT_EQ(manager.ExportVPUResource({&resource, nullptr}), -1);
  EXPECT_EQ(manager.ReadResource(device, &resource, 4), 0);
  // The text is matched letter for letter as the library logs it, spelling included.
  EXPECT_TRUE(LogCapture::Get().Saw("function not implememt"));

  EXPECT_EQ(manager.DestroyVPUResource({&resource}), 0);
  EXPECT_EQ(resource.buffer, nullptr);
  EXPECT_EQ(Journal().back().operation, static_cast<uint32_t>(VPU_IPCMODEL_MEM_FREE));
  EXPECT_EQ(Journal().back().dev_addr, dev);
  EXPECT_EQ(vesk_ipcmodel_sim_live_allocations(), 0u);
  // After the first destroy the buffer pointer is null, so a second one succeeds without sending a
  // FREE for an address that was already given back.
  mark = vesk_ipcmodel_sim_journal_count();
  EXPECT_EQ(manager.DestroyVPUResource({&resource}), 0);
  EXPECT_EQ(vesk_ipcmodel_sim_journal_count(), mark);
}

// Each round makes one memory operation fail once and then runs a whole buffer life: create, lock,
// unlock, destroy. Only the chosen step may return -1, and the other steps must still work around
// it.
TEST_F(IpcModelTest, ManagerReportsEachFailedOperation) {
  struct Case {
    uint32_t operation;
    const char* message;
  } cases[] = {
      {VPU_IPCMODEL_MEM_ALLOC, "VeskCVIPCModelDDRAdapterOps: ALLOC failed!"},
      {VPU_IPCMODEL_MEM_LOCK, "VeskCVIPCModelDDRAdapterOps: LOCK failed!"},
      {VPU_IPCMODEL_MEM_UNLOCK, "VeskCVIPCModelDDRAdapterOps: UNLOCK failed!"},
      {VPU_IPCMODEL_MEM_FREE, "VeskCVIPCModelDDRAdapterOps: FREE failed!"},
  };
  VPUResourceManagerIPCModel manager;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture::Get().Clear();
    _VPUResource resource;
    _VPUResource* record = &resource;
    _CREATE_VPU_RESOURCE_ARGS args{};
    args.size = 64;
    args.resource = &record;
    // Arms a single failure, skipping no earlier request: the next request with this operation is
    // refused and later ones succeed again.
    vesk_ipcmodel_sim_fail(VESK_IPCMODEL_SIM_MEMORY, c.operation, 0, 1);
    int created = manager.CreateVPUResource(args);
    EXPECT_EQ(created, c.operation == VPU_IPCMODEL_MEM_ALLOC ? -1 : 0);
    if (created == 0) {
      void* host = nullptr;
      int locked = manager.Lock({&resource, &host, 1});
      EXPECT_EQ(locked, c.operation == VPU_IPCMODEL_MEM_LOCK ? -1 : 0);
      // The host pointer is written only on success, so a caller never receives an address from a
      // failed lock.
      EXPECT_EQ(host == nullptr, locked != 0);
      EXPECT_EQ(manager.Unlock({&resource, 1}), c.operation == VPU_IPCMODEL_MEM_UNLOCK ? -1 : 0);
      // A refused FREE is reported, and the host side goes all the same.
      EXPECT_EQ(manager.DestroyVPUResource({&resource}), c.operation == VPU_IPCMODEL_MEM_FREE ? -1 : 0);
      EXPECT_EQ(resource.buffer, nullptr);
    }
    EXPECT_EQ(resource.buffer, nullptr);
    EXPECT_TRUE(LogCapture::Get().Saw(c.message));
  }
}

// The host copy and the recorded size are what was asked for, so LOCK and
// UNLOCK never move bytes past either; a smaller block is refused.
TEST_F(IpcModelTest, ManagerRefusesABlockSmallerThanAskedFor) {
  VPUResourceManagerIPCModel manager;
  // The simulator now hands out ten bytes fewer than requested, so an ALLOC of 100 succeeds with a
  // block of 90.
  vesk_ipcmodel_sim_set_alloc_shortfall(10);
  _VPUResource resource;
  _VPUResource* record = &resource;
  _CREATE_VPU_RESOURCE_ARGS args{};
  args.size = 100;
  args.resource = &record;
  EXPECT_EQ(manager.CreateVPUResource(args), -1);
  EXPECT_EQ(resource.buffer, nullptr);
  EXPECT_TRUE(LogCapture::Get().Saw("ALLOC gave 90 of 100 bytes"));
  std::vector<Record> records = Journal();
  // The last two entries must be the short ALLOC and the FREE of the same address, which shows
  // that the refused block was given back. This check also guards the size() - 2 index below.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.back().operation, static_cast<uint32_t>(VPU_IPCMODEL_MEM_FREE));
  EXPECT_EQ(records.back().dev_addr, records[records.size() - 2].dev_addr);
  EXPECT_EQ(vesk_ipcmodel_sim_live_allocations(), 0u);
}

// A memory context the library refuses leaves the manager without it.
TEST_F(IpcModelTest, ManagerWithoutAMemoryContextRefusesEverything) {
  // The failure is armed before the manager is constructed because the constructor is what opens
  // the memory context.
  vesk_ipcmodel_sim_fail(VESK_IPCMODEL_SIM_MEMORY_INIT, 0, 0, 1);
  VPUResourceManagerIPCModel manager;
  EXPECT_TRUE(LogCapture::Get().Saw("VeskCVIPCModelDDRAdapterInit failed!"));
  _VPUResource resource;
  _VPUResource* record = &resource;
  _CREATE_VPU_RESOURCE_ARGS args{};
  args.size = 64;
  args.resource = &record;
  EXPECT_EQ(manager.CreateVPUResource(args), -1);
  void* host = nullptr;
  EXPECT_EQ(manager.Lock({&resource, &host, 0}), -1);
  EXPECT_TRUE(LogCapture::Get().Saw("invalid gIPCmodelLibCtx!"));
}

// ---- The simulator device -------------------------------------------------

TEST_F(IpcModelTest, SimulatorDeviceOpensNoNodeAndKeepsBuffersInTheSimulator) {
  // Records the calls made to device nodes, so an empty list of opens shows that the simulator
  // device never touched one.
  vesk_sim::SimVpu sim;
  {
    ChipDevice chip(uint64_t{0});
    EXPECT_TRUE(sim.CallsOf(vesk_sim::SimCall::kOpen).empty());
    EXPECT_EQ(chip.NoDrmDevice(), 1);
    uint32_t align = 0;
    EXPECT_EQ(chip.GetChipCapabilites(CAPS_INDEX_PITCH_ALIGN, &align), 0);
    _VPUResource* picture = Buffer(chip, CODEC_PIX_FMT_NV12, kWidth, kHeight, 0);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->buffer, nullptr);
    // The size was worked out by the device from the format and dimensions. One matching ALLOC
    // proves that the picture lives in the simulator.
    EXPECT_EQ(Allocations(picture->size), std::vector<uint64_t>{picture->buffer->phys_addr});
    void* host = nullptr;
    ASSERT_EQ(chip.Lock({picture, &host, 1}), 0);
    std::memset(host, 0x7E, picture->size);
    ASSERT_EQ(chip.Unlock({picture, 1}), 0);
    uint8_t last = 0;
    // Reading the very last byte shows that Unlock moved the full size and not just the start of
    // the picture.
    ASSERT_EQ(vesk_ipcmodel_sim_read(picture->buffer->phys_addr + picture->size - 1, &last, 1), 0);
    EXPECT_EQ(last, 0x7E);
    int fd = -1;
    EXPECT_EQ(chip.ExportVPUResource({picture, &fd}), -1);
    // Nothing here is the DRM manager's.
    _VPUResource* drm = nullptr;
    _CREATE_VPU_RESOURCE_ARGS args{};
    args.size = 64;
    args.resource = &drm;
    args.flags = VPU_RESOURCE_FLAG_DRM;
    EXPECT_EQ(chip.CreateVPUResource(args), -1);
    EXPECT_EQ(chip.DestroyVPUResource({picture}), 0);
  }
  // Checked after the inner scope has ended, so the device's destructor is covered too and must
  // have closed its memory context.
  EXPECT_TRUE(sim.CallsOf(vesk_sim::SimCall::kOpen).empty());
  EXPECT_EQ(vesk_ipcmodel_sim_live_allocations(), 0u);
  EXPECT_EQ(vesk_ipcmodel_sim_live_contexts(), 0u);
}

// ---- The simulator-backed encoder -----------------------------------------

class IpcModelEncoderTest : public IpcModelTest {
 protected:
  // The order matters: the base class resets the simulator, then come the device, the encoder and
  // the two buffers, and the baseline is taken last. Whatever is live beyond the baseline
  // afterwards belongs to the encoder.
  void SetUp() override {
    IpcModelTest::SetUp();
    chip = std::make_unique<ChipDevice>(uint64_t{0});
    void* object = nullptr;
    ASSERT_EQ(chip->CreateCodecDevice({0, CodecType{CODEC_STD_SIM_ENCODE_A}, &object, nullptr, 0}), 0);
    // The void pointer carries an IEncoder address, so it is first turned back into that type and
    // only then cast down. Going directly to the derived class could give a wrong address if the
    // base does not sit at its start.
    encoder = static_cast<IPCModelEncoder*>(static_cast<IEncoder*>(object));
    ASSERT_EQ(typeid(*static_cast<IEncoder*>(object)), typeid(IPCModelEncoder));
    input = Buffer(*chip, CODEC_PIX_FMT_NV12, kWidth, kHeight, 0);
    output = Buffer(*chip, CODEC_PIX_FMT_NONE, 0, 0, kOutputBytes);
    baseline = vesk_ipcmodel_sim_live_allocations();
  }

  // Takes things down in the reverse order: the encoder first, so that the baseline check sees
  // only its leftovers, then the buffers while their device still exists, then the device. The
  // base class runs last so that a failure found here also prints the journal.
  void TearDown() override {
    if (encoder != nullptr) {
      EXPECT_EQ(chip->DestroyCodecDevice({0, encoder}), 0);
    }
    EXPECT_EQ(vesk_ipcmodel_sim_live_allocations(), baseline) << "the encoder left buffers behind";
    chip->DestroyVPUResource({input});
    chip->DestroyVPUResource({output});
    chip.reset();
    EXPECT_EQ(vesk_ipcmodel_sim_live_allocations(), 0u);
    EXPECT_EQ(vesk_ipcmodel_sim_live_contexts(), 0u);
    IpcModelTest::TearDown();
  }

  // Sets the picture size in the parameter image and marks it changed.
  void ChangeSize(uint32_t width, uint32_t height) {
    // The returned pointer leads into the encoder's own image, which is edited in place. The size
    // is packed as width in the low half and height in the high half, so 64x32 becomes 0x00200040.
    // Without the changed mark, the next picture would go out without a SET_PARAM.
    uint32_t* image = nullptr;
    ASSERT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_SET_PARAM_IMAGE, &image), 0);
    image[VPU_IPCMODEL_SET_PARAM_SIZE] = width | height << VPU_IPCMODEL_SIZE_HEIGHT_SHIFT;
    image[VPU_IPCMODEL_SET_PARAM_CHANGED] = 1;
  }

  // The size has to be in the image before creation, because CreateEncoder sends the image and
  // sizes the frame buffers from it. A fatal failure in here ends only this helper, and the
  // calling test goes on.
  void Create() {
    ChangeSize(kWidth, kHeight);
    ASSERT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 0);
  }

  // Either resource may be null, which the refusal test relies on. The tests expect 0 for success,
  // 3 when the arguments are refused up front, and 1 when the encoder is not created or a request
  // or wait fails.
  int Encode(_VPUResource* in, _VPUResource* out) {
    EncodeInfoEx info{};
    info.input_resource = in;
    info.output_resource = out;
    info.src_format = CODEC_PIX_FMT_NV12;
    return encoder->Encode(info);
  }

  // The output buffer as the simulator holds it.
  std::vector<uint8_t> OutputBytes() {
    // Reads the simulator's memory directly instead of locking the buffer, so a header that was
    // written only to the host copy and never synced would show up as missing.
    std::vector<uint8_t> bytes(kOutputBytes);
    EXPECT_EQ(vesk_ipcmodel_sim_read(output->buffer->phys_addr, bytes.data(), kOutputBytes), 0);
    return bytes;
  }

  // Checks the length word, the zero bytes 4 to 47 of the header, and the bitstream at offset
  // 4096. The picture argument is the simulator's count of encoded pictures, starting at 0,
  // because the expected bytes depend on it. Bytes 48 to 4095 are not checked.
  void ExpectBitstream(uint32_t picture, uint32_t size) {
    std::vector<uint8_t> bytes = OutputBytes();
    uint32_t first;
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(first, size);
    for (uint32_t i = 4; i < 48; i++) ASSERT_EQ(bytes[i], 0) << "header byte " << i;
    for (uint32_t i = 0; i < size; i++) {
      ASSERT_EQ(bytes[kBitstreamOffset + i], vesk_ipcmodel_sim_bitstream_byte(picture, i)) << "bitstream byte " << i;
    }
  }

  std::unique_ptr<ChipDevice> chip;
  IPCModelEncoder* encoder = nullptr;
  _VPUResource* input = nullptr;
  _VPUResource* output = nullptr;
  size_t baseline = 0;
};

TEST_F(IpcModelEncoderTest, SessionSendsTheImagesAndFillsTheOutput) {
  Create();
  // Create, then the parameters; completion by fence and result buffer
  // needs neither an interrupt wait nor a query.
  EXPECT_EQ(EncoderOps(0), (std::vector<uint32_t>{VPU_IPCMODEL_ENC_CREATE_INSTANCE, VPU_IPCMODEL_ENC_SET_PARAM}));
  // The fence buffer and the result buffer are recognised by their sizes, 64 and 1024 bytes. The
  // addresses found here are compared with those in the images sent later.
  std::vector<uint64_t> fence = Allocations(64);
  std::vector<uint64_t> result = Allocations(1024);
  ASSERT_EQ(fence.size(), 1u);
  ASSERT_EQ(result.size(), 1u);
  // Two buffers of 8192 bytes, matching the frame buffer count in the parameter result checked
  // further down.
  std::vector<uint64_t> frames = Allocations(kFrameBytes);
  EXPECT_EQ(frames.size(), 2u) << "the simulator asked for two frame buffers";
  std::vector<uint32_t> set_param = ImageOf(Requests(VPU_IPCMODEL_ENC_SET_PARAM).at(0));
  ASSERT_EQ(set_param.size(), static_cast<size_t>(VPU_IPCMODEL_SET_PARAM_WORDS));
  EXPECT_EQ(set_param[VPU_IPCMODEL_SET_PARAM_CHANGED], 1u);
  EXPECT_EQ(set_param[VPU_IPCMODEL_SET_PARAM_SIZE], kWidth | kHeight << 16);
  EXPECT_EQ(AddressAt(set_param, VPU_IPCMODEL_SET_PARAM_FENCE_ADDR), fence[0]);
  EXPECT_EQ(AddressAt(set_param, VPU_IPCMODEL_SET_PARAM_RESULT_ADDR), result[0]);
  EXPECT_TRUE(LogCapture::Get().Saw("wait fence sync: SET_PARAM done"));
  uint32_t* sequence = nullptr;
  ASSERT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_SEQUENCE_RESULT, &sequence), 0);
  EXPECT_EQ(sequence[VPU_IPCMODEL_SET_PARAM_RESULT_FB_COUNT], 2u);
  EXPECT_EQ(sequence[VPU_IPCMODEL_SET_PARAM_RESULT_SUCCESS], 1u);
  uint32_t* image = nullptr;
  ASSERT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_SET_PARAM_IMAGE, &image), 0);
  // The mark is cleared in the encoder's image once it has been sent, while the captured stream
  // above still shows the 1 that went out. This is what lets the next picture skip SET_PARAM.
  EXPECT_EQ(image[VPU_IPCMODEL_SET_PARAM_CHANGED], 0u);

  // An unchanged parameter image sends no SET_PARAM.
  size_t mark = vesk_ipcmodel_sim_journal_count();
  ASSERT_EQ(Encode(input, output), 0);
  EXPECT_EQ(EncoderOps(mark), std::vector<uint32_t>{VPU_IPCMODEL_ENC_PIC});
  std::vector<uint32_t> pic = ImageOf(Requests(VPU_IPCMODEL_ENC_PIC, mark).at(0));
  ASSERT_EQ(pic.size(), static_cast<size_t>(VPU_IPCMODEL_PIC_WORDS));
  const uint64_t source = input->buffer->phys_addr;
  EXPECT_EQ(AddressAt(pic, VPU_IPCMODEL_PIC_SRC_Y_ADDR), source);
  // Plane addresses are the buffer's base plus the plane offsets the device worked out when it
  // created the picture.
  EXPECT_EQ(AddressAt(pic, VPU_IPCMODEL_PIC_SRC_CB_ADDR), source + input->offset[1]);
  EXPECT_EQ(AddressAt(pic, VPU_IPCMODEL_PIC_SRC_CR_ADDR), source + input->offset[2]);
  EXPECT_EQ(pic[VPU_IPCMODEL_PIC_SRC_STRIDE_Y], input->pitch[0]);
  EXPECT_EQ(pic[VPU_IPCMODEL_PIC_SRC_STRIDE_C], input->pitch[1]);
  EXPECT_EQ(AddressAt(pic, VPU_IPCMODEL_PIC_BS_ADDR), output->buffer->phys_addr + kBitstreamOffset);
  EXPECT_EQ(pic[VPU_IPCMODEL_PIC_BS_SIZE], kOutputBytes - kBitstreamOffset);
  EXPECT_EQ(AddressAt(pic, VPU_IPCMODEL_PIC_FB_ADDR), frames.at(0));
  EXPECT_EQ(AddressAt(pic, VPU_IPCMODEL_PIC_FENCE_ADDR), fence[0]);
  EXPECT_EQ(AddressAt(pic, VPU_IPCMODEL_PIC_RESULT_ADDR), result[0]);
  // No result was scripted for this picture, so the length of 100 is the simulator's own default.
  ExpectBitstream(0, 100);
  for (const Record& r : Journal()) EXPECT_EQ(r.timeouts, 0u) << "a stream waited for a register in vain";

  // A changed image goes out before the next picture.
  ChangeSize(32, 16);
  uint32_t script[VPU_IPCMODEL_PIC_RESULT_WORDS] = {0, 0, 333, 0, 0, 0, 1};
  // Word 2 of a picture result is the bitstream length, so this script makes the next picture 333
  // bytes long.
  vesk_ipcmodel_sim_script_pic_result(script);
  mark = vesk_ipcmodel_sim_journal_count();
  ASSERT_EQ(Encode(input, output), 0);
  EXPECT_EQ(EncoderOps(mark), (std::vector<uint32_t>{VPU_IPCMODEL_ENC_SET_PARAM, VPU_IPCMODEL_ENC_PIC}));
  EXPECT_EQ(ImageOf(Requests(VPU_IPCMODEL_ENC_SET_PARAM, mark).at(0))[VPU_IPCMODEL_SET_PARAM_SIZE], 32u | 16u << 16);
  ExpectBitstream(1, 333);

  // Destroying gives back every buffer of the encoder, frame buffers too.
  EXPECT_EQ(encoder->DestroyEncoder(), 0);
  // DestroyEncoder gives back the buffers and the encoder's context, but the object itself lives
  // on until DestroyCodecDevice in TearDown.
  EXPECT_EQ(vesk_ipcmodel_sim_live_allocations(), baseline);
  EXPECT_EQ(vesk_ipcmodel_sim_live_contexts(), 1u) << "only the device's memory context is left";
}

// Completion by interrupt wait or fence, results from the result buffer or
// from the mirror's "rr2m" entries: each mode flag asks for its own requests.
TEST_F(IpcModelEncoderTest, EachModeCompletesAndReadsResultsItsOwnWay) {
  // The flags act separately. Skipping the interrupt wait removes WAIT_INTERRUPT_DONE and using
  // the result buffer removes the query, while fence sync changes only the stream. So the third
  // row still waits for the interrupt and still queries, and the fourth sends ENC_PIC alone.
  struct Mode {
    uint32_t flags;
    std::vector<uint32_t> picture_ops;
  } modes[] = {
      {kAll, {VPU_IPCMODEL_ENC_PIC}},
      {0, {VPU_IPCMODEL_ENC_PIC, VPU_IPCMODEL_ENC_WAIT_INTERRUPT_DONE, VPU_IPCMODEL_ENC_QUERY_ENC_PIC_RESULT}},
      {IPCModelEncoder::FLAGS_ENABLE_FENCE_SYNC,
       {VPU_IPCMODEL_ENC_PIC, VPU_IPCMODEL_ENC_WAIT_INTERRUPT_DONE, VPU_IPCMODEL_ENC_QUERY_ENC_PIC_RESULT}},
      {IPCModelEncoder::FLAGS_SKIP_INTERRUPT_WAIT | IPCModelEncoder::FLAGS_USE_RESULT_BUFFER, {VPU_IPCMODEL_ENC_PIC}},
  };
  Create();
  // An answer past the stream's instructions is not the simulator's answer
  // to this stream: it must not be read.
  vesk_ipcmodel_sim_plant_mirror_entry(VPU_IPCMODEL_MIRROR_ENTRIES - 1, VPU_IPCMODEL_RESULT_REG(2), 0xDEAD);
  // Serves both as the simulator's picture number and as part of the length. The four rounds use
  // 50, 51, 52 and 53 bytes, so a result left over from an earlier round cannot pass for the
  // current one.
  uint32_t picture = 0;
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.flags);
    IPCModelEncoderTestAccess::SetFlags(*encoder, mode.flags);
    uint32_t script[VPU_IPCMODEL_PIC_RESULT_WORDS] = {0, 0, 50 + picture, 0, 0, 0, 1};
    vesk_ipcmodel_sim_script_pic_result(script);
    // Cleared in each round because the checks below also require certain messages to be absent.
    LogCapture::Get().Clear();
    size_t mark = vesk_ipcmodel_sim_journal_count();
    ASSERT_EQ(Encode(input, output), 0);
    EXPECT_EQ(EncoderOps(mark), mode.picture_ops);
    std::vector<uint32_t> pic = ImageOf(Requests(VPU_IPCMODEL_ENC_PIC, mark).at(0));
    bool fence = mode.flags & IPCModelEncoder::FLAGS_ENABLE_FENCE_SYNC;
    bool result = mode.flags & IPCModelEncoder::FLAGS_USE_RESULT_BUFFER;
    // A mode that is switched off shows in the image as a zero address for its buffer.
    EXPECT_EQ(AddressAt(pic, VPU_IPCMODEL_PIC_FENCE_ADDR) != 0, fence);
    EXPECT_EQ(AddressAt(pic, VPU_IPCMODEL_PIC_RESULT_ADDR) != 0, result);
    EXPECT_EQ(LogCapture::Get().Saw("wait fence sync: ENC_PIC done"), fence);
    EXPECT_EQ(LogCapture::Get().Saw("wait interrupt: ENC_PIC done"),
              !(mode.flags & IPCModelEncoder::FLAGS_SKIP_INTERRUPT_WAIT));
    char rr2m[64];
    // Register 0x108 is where result word 2, the length, is read back. In the second round the
    // length is 51, so the line must end in VAL[0x33]. It may appear only when results are
    // queried.
    snprintf(rr2m, sizeof(rr2m), "RR2M: REG[0x108] VAL[0x%x]", 50 + picture);
    EXPECT_EQ(LogCapture::Get().Saw(rr2m), !result);
    ExpectBitstream(picture, 50 + picture);
    picture++;
  }

  // The parameter result read by query: the mirror entries of the result
  // registers give the words.
  IPCModelEncoderTestAccess::SetFlags(*encoder, 0);
  uint32_t set_param[VPU_IPCMODEL_SET_PARAM_RESULT_WORDS] = {1, 0x11, 0x22, 0x33, 1};
  vesk_ipcmodel_sim_script_set_param_result(set_param);
  // Marking the image changed makes the following Encode send SET_PARAM, which takes up the
  // scripted parameter result. The explicit SendCmdGetResult afterwards then reads that result by
  // query.
  ChangeSize(kWidth, kHeight);
  ASSERT_EQ(Encode(input, output), 0);
  size_t mark = vesk_ipcmodel_sim_journal_count();
  ASSERT_EQ(encoder->SendCmdGetResult(), 0);
  EXPECT_EQ(EncoderOps(mark), std::vector<uint32_t>{VPU_IPCMODEL_ENC_QUERY_SET_PARAM_RESULT});
  uint32_t* sequence = nullptr;
  ASSERT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_SEQUENCE_RESULT, &sequence), 0);
  EXPECT_EQ(std::vector<uint32_t>(sequence, sequence + VPU_IPCMODEL_SET_PARAM_RESULT_WORDS),
            (std::vector<uint32_t>{1, 0x11, 0x22, 0, 1}))
      << "word 3 is not one the encoder takes";
}

// Refusals of pictures the encoder cannot describe to the simulator: nothing
// is sent for them.
TEST_F(IpcModelEncoderTest, RefusesPicturesWithoutUsableBuffers) {
  Create();
  // Exactly as large as the bitstream offset, which leaves 0 bytes for the bitstream.
  _VPUResource* small = Buffer(*chip, CODEC_PIX_FMT_NONE, 0, 0, kBitstreamOffset);
  _VPUResource foreign;  // not a buffer of the simulator
  struct Case {
    const char* what;
    _VPUResource* in;
    _VPUResource* out;
    const char* message;
  } cases[] = {
      {"no input", nullptr, output, "needs an input and an output buffer"},
      {"no output", input, nullptr, "needs an input and an output buffer"},
      {"input not in the simulator", &foreign, output, "needs an input and an output buffer"},
      {"output no larger than the offset", input, small, "output buffer of 4096 bytes has no room"},
  };
  for (const Case& c : cases) {
    LogCapture::Get().Clear();
    size_t mark = vesk_ipcmodel_sim_journal_count();
    EXPECT_EQ(Encode(c.in, c.out), 3) << c.what;
    EXPECT_TRUE(LogCapture::Get().Saw(c.message)) << c.what;
    // An unchanged journal means that not even a LOCK was sent before the refusal.
    EXPECT_EQ(vesk_ipcmodel_sim_journal_count(), mark) << c.what;
  }
  // Has to go before TearDown, since the baseline was taken before this buffer existed.
  chip->DestroyVPUResource({small});
}

// The bitstream area is the buffer after the offset: a bitstream that fits
// the buffer but not the area is the simulator's to refuse, and one that
// fills the area exactly is accepted.
TEST_F(IpcModelEncoderTest, BitstreamAreaEndsWithTheOutputBuffer) {
  Create();
  // 4100 - 4096 = 4 bytes. A length of 4 fills the area exactly, and 5 is one too many although it
  // is far below the buffer's 4100 bytes.
  const uint32_t area = 4100 - kBitstreamOffset;
  _VPUResource* tight = Buffer(*chip, CODEC_PIX_FMT_NONE, 0, 0, 4100);
  uint32_t fits[VPU_IPCMODEL_PIC_RESULT_WORDS] = {0, 0, area, 0, 0, 0, 1};
  vesk_ipcmodel_sim_script_pic_result(fits);
  EXPECT_EQ(Encode(input, tight), 0);
  uint32_t too_long[VPU_IPCMODEL_PIC_RESULT_WORDS] = {0, 0, area + 1, 0, 0, 0, 1};
  vesk_ipcmodel_sim_script_pic_result(too_long);
  // The result is 1, not the 3 of an up-front refusal, because the picture was sent and the
  // simulator's answer reported the failure.
  EXPECT_EQ(Encode(input, tight), 1);
  EXPECT_TRUE(LogCapture::Get().Saw("enc pic failed! error info[0xe002]"));
  chip->DestroyVPUResource({tight});
}

TEST_F(IpcModelEncoderTest, RefusesFrameBuffersThatDoNotFitThirtyTwoBits) {
  // 65535 * 65535 is 4294836225, which still fits in 32 bits. Only the factor of four bytes per
  // pixel takes it over, to 17179344900, so a check on the pixel count alone would miss this case.
  ChangeSize(0xFFFF, 0xFFFF);
  EXPECT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 1);
  EXPECT_TRUE(LogCapture::Get().Saw("frame buffer of 65535x65535 does not fit!"));
  // Only the fence-sync and result buffers were asked for.
  size_t allocs = 0;
  // Operation 0 is ALLOC. Each comparison adds 1 or 0 to the count, and the input and output made
  // in SetUp are counted too.
  for (const Record& r : Journal()) allocs += r.kind == VESK_IPCMODEL_SIM_MEMORY && r.operation == 0;
  EXPECT_EQ(allocs, 2u + 2u) << "input, output, fence sync and result";
}

TEST_F(IpcModelEncoderTest, CreationRefusesASecondCreateAndReportsSetParamFailure) {
  Create();
  size_t mark = vesk_ipcmodel_sim_journal_count();
  EXPECT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 1);
  EXPECT_TRUE(LogCapture::Get().Saw("encoder already created: DestroyEncoder first!"));
  EXPECT_EQ(vesk_ipcmodel_sim_journal_count(), mark);
  EXPECT_EQ(encoder->DestroyEncoder(), 0);
  EXPECT_EQ(vesk_ipcmodel_sim_live_allocations(), baseline);

  // After a destroy it may be created again; here the parameters fail.
  uint32_t refused[VPU_IPCMODEL_SET_PARAM_RESULT_WORDS] = {2, 0, 0x55, 0, 0};
  // The last word of this result, the success word, is 0, and word 2 is the value that the log
  // reports as error info. Word 0 still asks for two frame buffers, which must not be allocated
  // for a failed result.
  vesk_ipcmodel_sim_script_set_param_result(refused);
  ChangeSize(kWidth, kHeight);
  // The journal still lists the frame buffers of the first creation even though they have been
  // freed, so the check compares with this earlier count and not with zero.
  size_t frames = Allocations(kFrameBytes).size();
  EXPECT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 1);
  EXPECT_TRUE(LogCapture::Get().Saw("set param failed! error info[0x55]"));
  EXPECT_TRUE(LogCapture::Get().Saw("SendCmdGetResult failed!"));
  EXPECT_EQ(Allocations(kFrameBytes).size(), frames);
}

// Each request the simulator refuses fails the slot with its messages, and
// destroying afterwards gives back whatever was made.
TEST_F(IpcModelEncoderTest, InjectedFailuresFailTheirSlot) {
  // The skip counts start when the failure is armed. For the second frame buffer, three ALLOCs
  // pass first: fence, result and the first frame. For the output unlock, one earlier UNLOCK of
  // the same picture passes first.
  struct Case {
    const char* what;
    int kind;
    uint32_t operation;
    unsigned skip;  // requests of that kind and operation that succeed first
    bool during_encode;
    uint32_t flags;  // for the picture
    std::vector<const char*> messages;
  } cases[] = {
      {"encoder context", VESK_IPCMODEL_SIM_ENCODER_INIT, 0, 0, false, kAll, {"VeskCVIPCModeldapterInit failed!"}},
      {"fence-sync buffer",
       VESK_IPCMODEL_SIM_MEMORY,
       VPU_IPCMODEL_MEM_ALLOC,
       0,
       false,
       kAll,
       {"CreateVPUResource failed!", "SendCmdCreateInstance failed!"}},
      {"create",
       VESK_IPCMODEL_SIM_ENCODER,
       VPU_IPCMODEL_ENC_CREATE_INSTANCE,
       0,
       false,
       kAll,
       {"VeskCVIPCModelAdapterOps: CREATE_INSTANCE failed!", "SendCmdCreateInstance failed!"}},
      {"parameters",
       VESK_IPCMODEL_SIM_ENCODER,
       VPU_IPCMODEL_ENC_SET_PARAM,
       0,
       false,
       kAll,
       {"VeskCVIPCModelAdapterOps: SET_PARAM failed!", "SendCmdSetParam failed!"}},
      {"second frame buffer",
       VESK_IPCMODEL_SIM_MEMORY,
       VPU_IPCMODEL_MEM_ALLOC,
       3,
       false,
       kAll,
       {"CreateVPUResource failed!", "SendCmdGetResult failed!"}},
      {"picture",
       VESK_IPCMODEL_SIM_ENCODER,
       VPU_IPCMODEL_ENC_PIC,
       0,
       true,
       kAll,
       {"VeskCVIPCModelAdapterOps: ENC_PIC failed!", "SendCmdEncPic failed!"}},
      {"interrupt wait",
       VESK_IPCMODEL_SIM_ENCODER,
       VPU_IPCMODEL_ENC_WAIT_INTERRUPT_DONE,
       0,
       true,
       0,
       {"VeskCVIPCModelAdapterOps: WAIT_INTERRUPT_DONE failed!", "SendCmdEncPic failed!"}},
      {"picture query",
       VESK_IPCMODEL_SIM_ENCODER,
       VPU_IPCMODEL_ENC_QUERY_ENC_PIC_RESULT,
       0,
       true,
       0,
       {"VeskCVIPCModelAdapterOps: QUERY_ENC_PIC_RESULT failed!", "SendCmdGetEncPicResult failed!"}},
      {"fence lock",
       VESK_IPCMODEL_SIM_MEMORY,
       VPU_IPCMODEL_MEM_LOCK,
       0,
       true,
       kAll,
       {"Lock failed!", "SendCmdEncPic failed!"}},
      {"output unlock", VESK_IPCMODEL_SIM_MEMORY, VPU_IPCMODEL_MEM_UNLOCK, 1, true, kAll, {"Unlock failed!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Picture cases first need a creation that succeeds, so the failure is armed only afterwards.
    // Creation cases only prepare the image and leave CreateEncoder to meet the failure.
    if (c.during_encode) {
      Create();
      IPCModelEncoderTestAccess::SetFlags(*encoder, c.flags);
    } else {
      ChangeSize(kWidth, kHeight);
    }
    // Drops the messages of the creation above, so that the expected ones can only come from the
    // failing step.
    LogCapture::Get().Clear();
    vesk_ipcmodel_sim_fail(c.kind, c.operation, c.skip, 1);
    EXPECT_EQ(c.during_encode ? Encode(input, output) : encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 1);
    for (const char* message : c.messages) EXPECT_TRUE(LogCapture::Get().Saw(message)) << message;
    // Destroying must succeed even when creation stopped halfway, including the first case, where
    // not even the encoder context was made.
    EXPECT_EQ(encoder->DestroyEncoder(), 0);
    EXPECT_EQ(vesk_ipcmodel_sim_live_allocations(), baseline);
    // The next round starts from a reset simulator, with the encoder already destroyed. The input
    // and output buffers survive the reset: later rounds still encode with them and compare
    // against the same baseline.
    vesk_ipcmodel_sim_reset();
  }
}

TEST_F(IpcModelEncoderTest, ParameterSlots) {
  uint64_t product = 0;
  ASSERT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_PRODUCT_INFO, &product), 0);
  // The value needs more than 32 bits, so the caller has to provide a 64-bit variable for this
  // slot.
  EXPECT_EQ(product, 0x1'0000'FFFFull);
  void* image = nullptr;
  ASSERT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_PIC_IMAGE, &image), 0);
  EXPECT_NE(image, nullptr);
  for (EncodeParamIndexType index : {ENCODE_PARAM_GOP, ENCODE_PARAM_PICTURE, ENCODE_PARAM_NONE}) {
    LogCapture::Get().Clear();
    image = nullptr;
    EXPECT_EQ(encoder->GetEncodeParam(index, &image), 3);
    // A refused index leaves the caller's pointer as it was, which is why it is set to null before
    // each call.
    EXPECT_EQ(image, nullptr);
    EXPECT_TRUE(LogCapture::Get().Saw("unsupport encoding param index :" + std::to_string(index)));
  }
  EXPECT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_SET_PARAM_IMAGE, nullptr), 3);
  // Nothing is set this way: the caller learns so.
  EXPECT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_SET_PARAM_IMAGE, &image), 3);
  EXPECT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_GOP, &image), 3);
  // Before creation a picture is refused without a request.
  size_t mark = vesk_ipcmodel_sim_journal_count();
  // Both buffers are usable here, so the result is 1 for the missing creation and not the 3 given
  // for unusable arguments.
  EXPECT_EQ(Encode(input, output), 1);
  EXPECT_EQ(vesk_ipcmodel_sim_journal_count(), mark);
}

TEST_F(IpcModelEncoderTest, UnsignalledFenceFailsThePicture) {
  Create();
  // Set only after Create, because creation waits on the fence for SET_PARAM as well and would
  // otherwise fail first. The picture request itself goes through; it is the wait for its fence
  // that gives up.
  vesk_ipcmodel_sim_set_completion(0, 1);
  EXPECT_EQ(Encode(input, output), 1);
  EXPECT_TRUE(LogCapture::Get().Saw("wait fence sync failed!"));
  EXPECT_TRUE(LogCapture::Get().Saw("SendCmdEncPic failed!"));
}

// A device left with a live encoder destroys it before its manager.
TEST_F(IpcModelTest, DeviceTeardownDestroysLiveSimulatorEncoders) {
  {
    ChipDevice chip(uint64_t{0});
    void* object = nullptr;
    ASSERT_EQ(chip.CreateCodecDevice({0, CodecType{CODEC_STD_SIM_ENCODE_B}, &object, nullptr, 0}), 0);
    uint32_t* image = nullptr;
    auto* encoder = static_cast<IEncoder*>(object);
    ASSERT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_SET_PARAM_IMAGE, &image), 0);
    image[VPU_IPCMODEL_SET_PARAM_SIZE] = kWidth | kHeight << 16;
    image[VPU_IPCMODEL_SET_PARAM_CHANGED] = 1;
    // The encoder is deliberately left created when the scope ends, so the device's destructor has
    // to free its fence, result and frame buffers and close its context while the memory manager
    // still works.
    ASSERT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 0);
  }
  EXPECT_EQ(vesk_ipcmodel_sim_live_allocations(), 0u);
  EXPECT_EQ(vesk_ipcmodel_sim_live_contexts(), 0u);
}

}  // namespace
