// The stand-in simulator on its own: the simulated memory hands out and takes
// back bounded blocks and refuses every range it did not hand out, and the
// simulated core answers a stream with mirror entries per instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vesk_ipcmodel_sim.h"

extern "C" {
// With C linkage the symbol names carry no parameter types, so the linker will not notice if these
// declarations drift from the definitions; change both together.
int VeskCVIPCModelDDRAdapterInit(void** context);
void VeskCVIPCModelDDRAdapterFini(void* context);
int VeskCVIPCModelDDRAdapterOps(vpu_ipcmodel_mem_req_t* request);
int VeskCVIPCModelAdapterInit(void** context, void* memory_context);
void VeskCVIPCModelAdapterFini(void* context);
int VeskCVIPCModelAdapterOps(vpu_ipcmodel_enc_req_t* request);
}

namespace {

// Gives each test one fresh memory context and checks afterwards that nothing stayed alive. A test
// that opens another context or an encoder has to finish it itself.
class IpcModelSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model is shared by the whole process, so without this the 8192-byte limit of one test
    // and its journal would carry over into the next.
    vesk_ipcmodel_sim_reset();
    ASSERT_EQ(VeskCVIPCModelDDRAdapterInit(&memory), 0);
  }
  void TearDown() override {
    // Finishing comes before the counts because it has to release blocks a test left allocated,
    // such as the two 4096-byte ones in MemoryIsBounded.
    VeskCVIPCModelDDRAdapterFini(memory);
    EXPECT_EQ(vesk_ipcmodel_sim_live_allocations(), 0u);
    EXPECT_EQ(vesk_ipcmodel_sim_live_contexts(), 0u);
  }

  // Sends one memory request, on the fixture's context unless another is given. The address and
  // size are read back from the request, which is how an allocation reports its block. Each call
  // overwrites last_dev, so save it before the next one.
  int Op(uint32_t op, uint64_t dev, uint32_t size, void* host = nullptr, void* context = nullptr) {
    vpu_ipcmodel_mem_req_t request{};
    request.context = reinterpret_cast<uintptr_t>(context != nullptr ? context : memory);
    request.operation = op;
    request.host_addr = reinterpret_cast<uintptr_t>(host);
    request.dev_addr = dev;
    request.size = size;
    int result = VeskCVIPCModelDDRAdapterOps(&request);
    last_dev = request.dev_addr;
    last_size = request.size;
    return result;
  }

  void* memory = nullptr;
  uint64_t last_dev = 0;
  uint32_t last_size = 0;
};

TEST_F(IpcModelSim, MemoryRoundTripAndRefusals) {
  ASSERT_EQ(Op(VPU_IPCMODEL_MEM_ALLOC, 0, 100), 0);
  uint64_t block = last_dev;
  EXPECT_EQ(last_size, 100u);
  std::vector<uint8_t> host(100, 0x5A);
  // UNLOCK carries host bytes into the block and LOCK carries them out, so the filled buffer goes
  // in first.
  EXPECT_EQ(Op(VPU_IPCMODEL_MEM_UNLOCK, block, 100, host.data()), 0);
  std::vector<uint8_t> back(100, 0);
  // Bytes 10 to 99 end exactly at the block's end, the furthest range that is still accepted; the
  // first refusal below reaches one byte further.
  EXPECT_EQ(Op(VPU_IPCMODEL_MEM_LOCK, block + 10, 90, back.data()), 0);
  EXPECT_EQ(back[0], 0x5A);

  void* other = nullptr;
  ASSERT_EQ(VeskCVIPCModelDDRAdapterInit(&other), 0);
  struct {
    const char* what;
    uint32_t op;
    uint64_t dev;
    uint32_t size;
    void* context;
  } refusals[] = {
      {"past the end", VPU_IPCMODEL_MEM_LOCK, block + 1, 100, nullptr},
      {"unknown address", VPU_IPCMODEL_MEM_UNLOCK, block + 0x100000, 4, nullptr},
      {"before the first block", VPU_IPCMODEL_MEM_LOCK, 0x1000, 4, nullptr},
      {"another context's block", VPU_IPCMODEL_MEM_LOCK, block, 4, other},
      {"free inside a block", VPU_IPCMODEL_MEM_FREE, block + 4, 0, nullptr},
      {"nothing asked", VPU_IPCMODEL_MEM_ALLOC, 0, 0, nullptr},
      {"more than the memory", VPU_IPCMODEL_MEM_ALLOC, 0, 65u << 20, nullptr},
      {"unknown operation", 9, block, 4, nullptr},
  };
  // No row asks for more than the 100 bytes back can hold, except the allocation row, which is
  // refused on size: 65 MiB against the default 64 MiB.
  for (const auto& r : refusals) EXPECT_EQ(Op(r.op, r.dev, r.size, back.data(), r.context), -1) << r.what;
  // A context that is not one is refused, not followed.
  int not_a_context = 0;
  EXPECT_EQ(Op(VPU_IPCMODEL_MEM_ALLOC, 0, 4, nullptr, &not_a_context), -1);

  EXPECT_EQ(Op(VPU_IPCMODEL_MEM_FREE, block, 0), 0);
  // The second free and the lock after it show that a freed address is forgotten.
  EXPECT_EQ(Op(VPU_IPCMODEL_MEM_FREE, block, 0), -1);
  EXPECT_EQ(Op(VPU_IPCMODEL_MEM_LOCK, block, 4, back.data()), -1);
  // Finishing a context gives its memory back.
  ASSERT_EQ(Op(VPU_IPCMODEL_MEM_ALLOC, 0, 8, nullptr, other), 0);
  // The 8-byte block is left allocated on purpose; if this call kept it, the count in TearDown
  // would not be 0.
  VeskCVIPCModelDDRAdapterFini(other);
}

TEST_F(IpcModelSim, MemoryIsBounded) {
  // Room for exactly two blocks of 4096, so even one more byte is refused until the first block is
  // freed.
  vesk_ipcmodel_sim_set_memory_limit(8192);
  ASSERT_EQ(Op(VPU_IPCMODEL_MEM_ALLOC, 0, 4096), 0);
  uint64_t first = last_dev;
  ASSERT_EQ(Op(VPU_IPCMODEL_MEM_ALLOC, 0, 4096), 0);
  EXPECT_EQ(Op(VPU_IPCMODEL_MEM_ALLOC, 0, 1), -1);
  EXPECT_EQ(Op(VPU_IPCMODEL_MEM_FREE, first, 0), 0);
  EXPECT_EQ(Op(VPU_IPCMODEL_MEM_ALLOC, 0, 4096), 0);
}

// Appends one instruction.
void Instr(std::vector<uint32_t>& s, uint32_t opcode, uint32_t offset, uint32_t value, uint32_t arg = 0) {
  s.insert(s.end(), {opcode, offset, value, arg});
}

TEST_F(IpcModelSim, QueryStreamLeavesMirrorEntriesPerInstruction) {
  void* encoder = nullptr;
  ASSERT_EQ(VeskCVIPCModelAdapterInit(&encoder, memory), 0);
  std::vector<uint32_t> create;
  Instr(create, VPU_INSTR_WV2R, VPU_IPCMODEL_REG_COMMAND, VPU_IPCMODEL_CMD_CREATE_INSTANCE);
  // The only write to the start register, and the second instruction; the shortened stream further
  // down depends on that position.
  Instr(create, VPU_INSTR_WV2R, VPU_IPCMODEL_REG_START, 1);
  Instr(create, VPU_INSTR_WR2V, VPU_IPCMODEL_REG_RUN_FLAG, 0);
  Instr(create, VPU_INSTR_RR2M, VPU_IPCMODEL_REG_STATUS, 0);
  std::vector<vpu_ipcmodel_mirror_entry_t> mirror(VPU_IPCMODEL_MIRROR_ENTRIES);
  vpu_ipcmodel_enc_req_t request{};
  request.context = reinterpret_cast<uintptr_t>(encoder);
  request.operation = VPU_IPCMODEL_ENC_CREATE_INSTANCE;
  request.cmd_addr = reinterpret_cast<uintptr_t>(create.data());
  // Counted in words, not bytes: four instructions of four words give 16.
  request.cmd_size = static_cast<uint32_t>(create.size());
  request.mirror_addr = reinterpret_cast<uintptr_t>(mirror.data());
  ASSERT_EQ(VeskCVIPCModelAdapterOps(&request), 0);
  // Entries sit at the index of their instruction, not packed together, so the read in fourth
  // place answers in mirror[3]. Its value 1 is the create status a reset scripts by default.
  EXPECT_EQ(mirror[3].opcode, VPU_INSTR_RR2M);
  EXPECT_EQ(mirror[3].offset, VPU_IPCMODEL_REG_STATUS);
  EXPECT_EQ(mirror[3].value, 1u);
  EXPECT_EQ(mirror[0].opcode, 0u);

  // The completed command is waited for once.
  vpu_ipcmodel_enc_req_t wait{};
  wait.context = request.context;
  wait.operation = VPU_IPCMODEL_ENC_WAIT_INTERRUPT_DONE;
  // This wait uses up the pending completion, so the next one has nothing to wait for.
  EXPECT_EQ(VeskCVIPCModelAdapterOps(&wait), 0);
  EXPECT_EQ(VeskCVIPCModelAdapterOps(&wait), -1);

  // A stream whose command is not the one its operation names, and one that
  // starts nothing, are refused.
  request.operation = VPU_IPCMODEL_ENC_PIC;
  EXPECT_EQ(VeskCVIPCModelAdapterOps(&request), -1);
  request.operation = VPU_IPCMODEL_ENC_CREATE_INSTANCE;
  // Keeps just the first instruction, which sets the command code but cuts off the start write.
  request.cmd_size = VPU_INSTR_WORDS;
  EXPECT_EQ(VeskCVIPCModelAdapterOps(&request), -1);

  vesk_ipcmodel_sim_record_t record{};
  // Since the reset in SetUp only the two Init calls ran before the create request, which puts it
  // at index 2. Another call added earlier would shift it.
  ASSERT_EQ(vesk_ipcmodel_sim_journal_entry(2, &record), 0);
  EXPECT_EQ(record.kind, VESK_IPCMODEL_SIM_ENCODER);
  EXPECT_EQ(record.operation, static_cast<uint32_t>(VPU_IPCMODEL_ENC_CREATE_INSTANCE));
  EXPECT_EQ(vesk_ipcmodel_sim_journal_stream(2, nullptr, 0), create.size());
  VeskCVIPCModelAdapterFini(encoder);
}

}  // namespace
