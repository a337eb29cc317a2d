// Driver state of a core: product tables, the instance pool and its index
// life cycle, command bookkeeping, and what a closing file leaves behind.
#include "vpu_fixture.h"

namespace {

// Adds nothing to the base fixture. The tests build their own VpuContext, so pools, lists and
// counters don't carry over from one test to the next.
class VpuCommonTest : public VpuTest {};

// The lookup needs both numbers, because one core index means different products on different
// chips: core 3 is 0x521C on chip 1, 0x6270 on chip 7 and 0x5170 on chip 14. The last row is a
// chip the table doesn't know, which gives 0.
TEST_F(VpuCommonTest, ProductCodesByChipAndCore)
{
    struct Case {
        uint32_t chip, core, product;
    } cases[] = {
        {1, 3, 0x521C},  {4, 0, 0x5110},  {4, 1, 0x9800},  {7, 3, 0x6270},  {7, 4, 0x5170},
        {10, 5, 0x5170}, {13, 0, 0x6770}, {14, 3, 0x5170}, {15, 4, 0x6770}, {15, 5, 0x5170},
        {2, 0, 0},
    };
    VpuContext core;
    for (const Case &c : cases) {
        core.ctx.chip_type = c.chip;
        core.ctx.core_idx = c.core;
        EXPECT_EQ(vpu_get_product_code_manual(&core.ctx), c.product) << c.chip << "/" << c.core;
    }
    EXPECT_TRUE(Logged("Invalid chip type"));

    // Indexed by core_idx on chip type 14. Index 6 is one past the end of this table and must give
    // -1 with a log line.
    const uint32_t ppu[] = {9, 4, 10, 5, 11, 6};
    core.ctx.chip_type = 14;
    for (uint32_t i = 0; i < 6; i++) {
        core.ctx.core_idx = i;
        EXPECT_EQ(vpu_get_ppu_id(&core.ctx), (int)ppu[i]);
    }
    core.ctx.core_idx = 6;
    EXPECT_EQ(vpu_get_ppu_id(&core.ctx), -1);
    EXPECT_TRUE(Logged("unsupported vpu_id = 6"));
    // core_idx is still 6 here, so the 0 comes from the chip type and not from a core index that
    // happens to be in range.
    core.ctx.chip_type = 10;
    EXPECT_EQ(vpu_get_ppu_id(&core.ctx), 0);
}

TEST_F(VpuCommonTest, ProductKindsAndSizes)
{
    struct Case {
        uint32_t product;
        int type, loads;
        uint32_t cmd, mirror;
    } cases[] = {
        {0x5110, 1, 1, 1024, 1024}, {0x5170, 1, 1, 1024, 1024}, {0x521C, 0, 0, 1024, 1024},
        {0x6270, 2, 1, 1024, 2048}, {0x6770, 2, 1, 1024, 2048}, {0x9800, 1, 1, 2048, 1024},
    };
    VpuContext core;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(vpu_get_type(c.product), c.type);
        EXPECT_EQ(vpu_load_firmware_and_INIT_VPU(c.product), c.loads);
        core.ctx.product_code = c.product;
        // Zeroed for each row, so sizes left from the previous product can't satisfy the checks.
        uint32_t cmd = 0, mirror = 0;
        vpu_get_cmd_mirror_buffer_size(&core.ctx, &cmd, &mirror);
        EXPECT_EQ(cmd, c.cmd);
        EXPECT_EQ(mirror, c.mirror);
    }
    // Comes from the 0x521C row: type 0 is the answer for a product that vpu_get_type doesn't
    // know, and it is logged.
    EXPECT_TRUE(Logged("vpu_get_type: unknow product_code:521c"));
}

TEST_F(VpuCommonTest, CommandClassification)
{
    // Runs over all types from 0 to 79, so the types not listed are checked to be in neither
    // group. No type is in both.
    for (uint32_t t = 0; t < 80; t++) {
        bool create = t == 0 || t == 19 || t == 34 || t == 45 || t == 60;
        bool picture = t == 6 || t == 24 || t == 40 || t == 50 || t == 67;
        EXPECT_EQ(vpu_is_creat_inst_cmd(t), create) << t;
        EXPECT_EQ(vpu_is_decpic_or_encpic_cmd(t), picture) << t;
    }
}

TEST_F(VpuCommonTest, InstanceIndicesAreCapturedAndReleased)
{
    VpuContext core;
    // Captures hand out the lowest free index, so 32 calls on a fresh pool give 0 to 31 in order.
    // A codec index of -1 marks a slot that has no codec yet.
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(vpu_capture_inst_index(&core.ctx, 0), i);
        EXPECT_EQ(core.InstWord(i, VPU_INST_IN_USE), 1u);
        EXPECT_EQ((int32_t)core.InstWord(i, VPU_INST_CODEC_INDEX), -1);
    }
    // The whole pool is compared, because a capture that fails on a full pool must not alter any
    // slot.
    std::vector<uint8_t> before = core.pool;
    EXPECT_EQ(vpu_capture_inst_index(&core.ctx, 0), -1);
    EXPECT_EQ(core.pool, before);

    // Two words that release treats differently: the first is wiped, the second survives.
    core.InstWord(7, VPU_INST_CLEARED) = 0x55;
    core.InstWord(7, VPU_INST_CODEC_MODE) = 3;
    EXPECT_EQ(vpu_release_inst_index(&core.ctx, 0, 7), 0);
    EXPECT_EQ(core.InstWord(7, VPU_INST_IN_USE), 0u);
    EXPECT_EQ(core.InstWord(7, VPU_INST_CLEARED), 0u);
    EXPECT_EQ(core.InstWord(7, VPU_INST_CODEC_MODE), 3u); // the library's word
    // All the other slots are still taken, so the capture can succeed only by reusing the one just
    // released.
    EXPECT_EQ(vpu_capture_inst_index(&core.ctx, 0), 7);

    EXPECT_EQ(vpu_release_inst_index(&core.ctx, 0, 32), -1);
    EXPECT_EQ(vpu_capture_inst_index(&core.ctx, 2), -1);
    EXPECT_EQ(vpu_release_inst_index(&core.ctx, 2, 0), -1);
}

// The pool is 0x10000 bytes per core it was made for; a core beyond it has
// no area (it would lie past the end of the allocation).
TEST_F(VpuCommonTest, PoolAreasOnlyForTheCoresThePoolHolds)
{
    VpuContext one(VPU_PRODUCT_WAVE517, 1);
    EXPECT_EQ(get_instance_pool_handle(1, &one.ctx), nullptr);
    EXPECT_EQ(vpu_capture_inst_index(&one.ctx, 1), -1);
    EXPECT_EQ(vpu_release_inst_index(&one.ctx, 1, 0), -1);

    VpuContext two(VPU_PRODUCT_WAVE517, 2);
    // Core 1's area starts one area size, 0x10000 bytes, after core 0's.
    EXPECT_EQ(get_instance_pool_handle(1, &two.ctx), two.pool.data() + 0x10000);
    EXPECT_EQ(vpu_capture_inst_index(&two.ctx, 1), 0);
    // Read by raw pool offset, which shows that the capture marked core 1's area and not core 0's.
    EXPECT_EQ(two.PoolWord(0x10000), 1u);
    EXPECT_EQ(get_instance_pool_handle(2, &two.ctx), nullptr);

    VpuContext none;
    // A zero base means there is no pool: captures fail with -1, and the decoder check answers 0
    // instead of reading a slot.
    none.ctx.instance_pool.base = 0;
    EXPECT_EQ(vpu_capture_inst_index(&none.ctx, 0), -1);
    EXPECT_EQ(vpu_check_is_decoder(0, 0, &none.ctx), 0);
}

TEST_F(VpuCommonTest, DecoderFlagAndCodecIndexRecords)
{
    VpuContext core(VPU_PRODUCT_WAVE677);
    // Only the value 1 counts as a decoder; 2 is non-zero but must still give 0.
    core.InstWord(4, VPU_INST_IS_DECODER) = 1;
    core.InstWord(5, VPU_INST_IS_DECODER) = 2;
    EXPECT_EQ(vpu_check_is_decoder(0, 4, &core.ctx), 1);
    EXPECT_EQ(vpu_check_is_decoder(0, 5, &core.ctx), 0);

    // An entry left in FIFO 9 by earlier use must be gone once codec index 9 is assigned, or the
    // new user would read it as its own. The codec index picks the FIFO, the instance picks the
    // pool slot.
    uint32_t stale = 0xdead;
    kt4n_vesk_kfifo_in(core.ctx.intr_kfifo[9], &stale, sizeof(stale));
    vpu_codeIndex_configure(&core.ctx, 9, 4, 0x12);
    EXPECT_EQ(core.InstWord(4, VPU_INST_CODEC_MODE), 0x12u);
    EXPECT_EQ(core.InstWord(4, VPU_INST_CODEC_INDEX), 9u);
    EXPECT_TRUE(kt4n_vesk_kfifo_is_empty(core.ctx.intr_kfifo[9]));

    // A codec index outside 0..31 is stored but names no FIFO.
    vpu_codeIndex_configure(&core.ctx, 40, 4, 0x12);
    EXPECT_EQ(core.InstWord(4, VPU_INST_CODEC_INDEX), 40u);
    vpu_codeIndex_configure(&core.ctx, -1, 33, 0x12);
    EXPECT_TRUE(Logged("instance 33 out of range"));

    core.ctx.instance_pool.base = 0;
    vpu_codeIndex_configure(&core.ctx, 1, 4, 0);
    EXPECT_TRUE(Logged("get_instance_pool_handle faield"));
}

TEST_F(VpuCommonTest, SyncCommandsRecordTheCodecModeOfCreatedInstances)
{
    VpuContext core;
    struct Case {
        int32_t type;
        uint32_t value, mode;
    } cases[] = {{0, 0x21, 0x21}, {45, 0x22, 0x22}, {16, 0x23, 0}, {56, 0x24, 0}, {74, 5, 0}, {29, 6, 0}};
    // Types 0 and 45 create an instance, so their codec value is stored as the mode. For the other
    // types the mode becomes 0 although the command carries a value. The codec index is reset to
    // -1 in all cases.
    for (const Case &c : cases) {
        // Seeded with values that no case expects, so a word left unwritten fails the check.
        core.InstWord(2, VPU_INST_CODEC_MODE) = 0x99;
        core.InstWord(2, VPU_INST_CODEC_INDEX) = 3;
        vpu_sync_cmd_info_t cmd = {};
        cmd.cmd_type = c.type;
        cmd.codec = c.value;
        vpu_special_handle_sync_command(&cmd, &core.ctx, 2);
        EXPECT_EQ(core.InstWord(2, VPU_INST_CODEC_MODE), c.mode) << c.type;
        EXPECT_EQ((int32_t)core.InstWord(2, VPU_INST_CODEC_INDEX), -1) << c.type;
    }
}

TEST_F(VpuCommonTest, ClosingAFileWithoutInstanceChangesNothing)
{
    VpuContext core;
    // Only the address matters: it stands for the open file and is what instance records are
    // matched by.
    int file;
    // Slot 0 is in use but no record ties it to this file, so the close must leave it alone.
    core.InstWord(0, VPU_INST_IN_USE) = 1;
    std::vector<uint8_t> before = core.pool;
    EXPECT_EQ(vpu_free_instances(&core.ctx, &file), 1);
    EXPECT_EQ(core.pool, before);
    EXPECT_EQ(core.ctx.open_count, 0u);
}

TEST_F(VpuCommonTest, ClosingAFileReleasesWhatItsInstanceHeld)
{
    VpuContext core(VPU_PRODUCT_WAVE517);
    int file, other;
    ASSERT_EQ(vpu_capture_inst_index(&core.ctx, 0), 0);
    ASSERT_EQ(vpu_capture_inst_index(&core.ctx, 0), 1);
    open_instance_record *rec = core.Open(&file, 1);
    // The closing instance accounts for 10 x 20 x 3 = 600 of the workload, so 1000 must drop to
    // 400.
    rec->load[0] = 10;
    rec->load[1] = 20;
    rec->load[2] = 3;
    core.Open(&other, 0);
    kt4n_vesk_atomic64_write(&core.ctx.workload, 1000);
    // The lock word holds the instance index plus one, so that 0 can mean unlocked.
    core.LockWord(0) = 2; // instance 1 held the core
    vpu_lock_info_t req = {1, 5};
    ASSERT_EQ(vpu_lock_enqueue(&core.ctx, &req), 0);
    // Queued twice, so the close has to drain the whole list and not just its first entry.
    ASSERT_EQ(vpu_lock_enqueue(&core.ctx, &req), 0);
    vpu_src_buffer_info_t src = {};
    vpu_add_source_buffer(&core.ctx, &src, 1);

    EXPECT_EQ(vpu_free_instances(&core.ctx, &file), 1);
    EXPECT_EQ(core.InstWord(1, VPU_INST_IN_USE), 0u);
    EXPECT_EQ(core.InstWord(0, VPU_INST_IN_USE), 1u);
    EXPECT_EQ(core.LockWord(0), 0u);
    EXPECT_TRUE(vesk_list_empty(&core.ctx.inst_lock_info_head[1]));
    EXPECT_TRUE(vesk_list_empty(&core.ctx.src_buf_list[1]));
    EXPECT_EQ(core.ctx.open_count, 1u);
    EXPECT_EQ(kt4n_vesk_atomic64_read(&core.ctx.workload), 400);
    // Only the other file's instance is left.
    ASSERT_FALSE(vesk_list_empty(&core.ctx.inst_list));
    // The list is circular: with one entry left, the entry after the first is the head again.
    EXPECT_EQ(core.ctx.inst_list.next->next, &core.ctx.inst_list);
    EXPECT_EQ(vpu_free_instances(&core.ctx, &other), 1);
    EXPECT_TRUE(vesk_list_empty(&core.ctx.inst_list));
}

// A created instance of a closing file: its queued asynchronous commands are
// taken off the queue and released; synchronous ones stay for the exec
// thread.
TEST_F(VpuCommonTest, ClosingACreatedInstanceDropsItsQueuedAsyncCommands)
{
    VpuContext core(VPU_PRODUCT_WAVE517);
    int file;
    ASSERT_EQ(vpu_capture_inst_index(&core.ctx, 0), 0);
    core.Open(&file, 0, VPU_INST_CREATED);
    // Asynchronous messages come from the glue's allocator: release frees them.
    auto *async1 = static_cast<cmd_message *>(kt4n_vesk_vzalloc(sizeof(cmd_message)));
    auto *async2 = static_cast<cmd_message *>(kt4n_vesk_vzalloc(sizeof(cmd_message)));
    // Lives on the stack, so the close must neither free it nor take it off the queue.
    cmd_message sync{};
    sync.sync = 1;
    // The synchronous message sits between the two asynchronous ones, so removal has to pick by
    // kind and relink on both sides.
    for (cmd_message *m : {async1, &sync, async2})
        vesk_list_add_tail(&m->link, &core.ctx.cmd_queue[0]);
    // The messages were linked by hand, so the pending count is set to match. The close must lower
    // it once for each message dropped.
    kt4n_vesk_atomic64_write(&core.ctx.async_pending, 2);

    EXPECT_EQ(vpu_free_instances(&core.ctx, &file), 1);
    EXPECT_EQ(core.ctx.cmd_queue[0].next, &sync.link);
    EXPECT_EQ(sync.link.next, &core.ctx.cmd_queue[0]);
    EXPECT_EQ(kt4n_vesk_atomic64_read(&core.ctx.async_pending), 0);
    EXPECT_EQ(core.InstWord(0, VPU_INST_IN_USE), 0u);
    // Unlinked before it goes out of scope, as core is destroyed after it and its queue would
    // otherwise point at a dead message.
    vesk_list_del_init(&sync.link);
}

TEST_F(VpuCommonTest, FirmwareInstancesOnlyForTheEncoderCores)
{
    VpuContext core;
    for (uint32_t product : {VPU_PRODUCT_WAVE511, VPU_PRODUCT_WAVE517, VPU_PRODUCT_BODA955}) {
        core.ctx.product_code = product;
        EXPECT_EQ(vpu_create_instance(&core.ctx, 1), 0) << product;
        EXPECT_EQ(vpu_destroy_instance(&core.ctx, 1), 0) << product;
    }
    core.ctx.product_code = VPU_PRODUCT_WAVE5_JX6;
    EXPECT_EQ(vpu_create_instance(&core.ctx, 1), -1);
    EXPECT_EQ(vpu_destroy_instance(&core.ctx, 1), -1);
    // One line for each of the two refused calls; the three accepted products must not log it.
    EXPECT_EQ(LoggedCount("invalid product_code"), 2u);
}

TEST_F(VpuCommonTest, BuffersGetTheOwnersInstanceAndPid)
{
    VpuContext core;
    int file, other;
    core.Open(&file, 12);
    vesk_sim_set_current_tgid(4321);
    vpudrv_buffer_t vb = {};
    vpu_set_vb_pid_and_inst_id_info(&core.ctx, &vb, &file);
    EXPECT_EQ(vb.inst_id, 12);
    EXPECT_EQ(vb.pid, 4321);
    // The same vb is passed again, so the 12 from the first call must be overwritten with -1 for a
    // file that has no instance.
    vpu_set_vb_pid_and_inst_id_info(&core.ctx, &vb, &other);
    EXPECT_EQ(vb.inst_id, -1);
    vpu_free_instances(&core.ctx, &file);
}

TEST_F(VpuCommonTest, SourceBuffersAreKeptPerInstance)
{
    VpuContext core;
    uint32_t size = 100;
    for (int key : {4, 7, 4}) {
        // Gone at the end of each pass, yet later lookups must still find its size, so the list
        // can't depend on the caller's struct. The sizes are 100 and 300 for key 4, and 200 for
        // key 7.
        vpu_src_buffer_info_t s = {};
        s.key = key;
        s.buffer.size = size;
        size += 100;
        vpu_add_source_buffer(&core.ctx, &s, 3);
    }
    vpu_src_buffer_info_t q = {};
    q.key = 4;
    vpu_find_source_buffer(&core.ctx, &q, 3);
    EXPECT_EQ(q.buffer.size, 100u); // the first registered under the key
    q = {};
    q.key = 7;
    vpu_find_source_buffer(&core.ctx, &q, 5);
    EXPECT_EQ(q.buffer.size, 0u); // other instance: unchanged
    q.key = 8;
    // A non-zero start value shows that a lookup without a match leaves the caller's buffer as it
    // was.
    q.buffer.size = 9;
    vpu_find_source_buffer(&core.ctx, &q, 3);
    EXPECT_EQ(q.buffer.size, 9u);

    vpu_src_buffer_info_t s = {};
    vpu_add_source_buffer(&core.ctx, &s, 32);
    EXPECT_TRUE(Logged("instance 32 out of range"));
    vpu_add_source_buffer(&core.ctx, nullptr, 3);
    EXPECT_TRUE(Logged("vpu_drv_ctx or buffer_info is null"));

    long live = vesk_sim_alloc_live();
    vpu_release_source_buffer(&core.ctx, 3);
    EXPECT_TRUE(vesk_list_empty(&core.ctx.src_buf_list[3]));
    // One allocation for each of the three accepted buffers, including the second one under key 4.
    EXPECT_EQ(vesk_sim_alloc_live(), live - 3);
}

} // namespace
