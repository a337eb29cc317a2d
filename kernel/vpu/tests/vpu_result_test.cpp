// Results of finished commands, end to end on the core model: the result
// stream runs, the mirror comes back to the result buffer, the decoder's
// picture is copied to the output buffer and its display flag cleared, the
// encoder's per-picture record is written and its reference buffers given
// back, and the fences signal.
#include "vpu_session.h"

namespace {

using vtest::kPicCmd;
using vtest::R;
using vtest::Session;
using vtest::W;

class VpuResultTest : public VpuTest {
protected:
    void SetUp() override
    {
        VpuTest::SetUp();
        vesk_sim_set_wait_grace_ms(200);
    }
    // A VRAM buffer of the VPU zone filled with a pattern.
    static vpudrv_buffer_t Vram(Session &s, uint32_t size, uint8_t seed)
    {
        vpudrv_buffer_t vb = {};
        vb.size = size;
        vb.domain = VPU_DOMAIN_VISIBLE;
        EXPECT_EQ(vpu_alloc_dma_buffer(&vb, s.ctx()), 0);
        uint8_t *p = s.rig.board.Mem(vb.dev_addr);
        for (uint32_t i = 0; i < size; i++)
            p[i] = (uint8_t)(seed + i * 3);
        return vb;
    }
    static uint32_t Word(const std::vector<uint8_t> &buf, uint32_t off)
    {
        uint32_t v;
        std::memcpy(&v, buf.data() + off, 4);
        return v;
    }
};

TEST_F(VpuResultTest, DecodedPictureIsCopiedAndItsFlagCleared)
{
    Session s(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    int file = 0;
    uint32_t inst = s.Open(&file);
    s.Sync(inst, VPU_CMD_WAVE517_CREATE_INSTANCE, 1);
    s.rig.SetReg(W5_RET_DEC_SUCCESS, 1);
    s.rig.SetReg(W5_RET_RESULT_IDX_A, 5);
    s.rig.SetReg(W5_RET_RESULT_IDX_B, 2);
    s.rig.SetReg(W5_RET_FW_DONE_TICK, 500);

    vpu_src_buffer_info_t src = {};
    src.key = 5;
    src.buffer = Vram(s, 0x1000, 0x40);
    vpu_add_source_buffer(s.ctx(), &src, inst);
    vpudrv_buffer_t out = Vram(s, 0x1000, 0);

    // The result stream the library leaves in the result buffer: read the
    // result indices into the mirror.
    std::vector<uint8_t> result(2048);
    uint32_t stream[] = {R, s.rig.WinOff(W5_RET_RESULT_IDX_A), 0, 0,
                         R, s.rig.WinOff(W5_RET_RESULT_IDX_B), 0, 0};
    std::memcpy(result.data(), stream, sizeof(stream));

    cmd_message *m = s.Async(inst, &file, inst, 0);
    m->result_fence = s.Fence();
    vpu_dma_buf_signal(-1, 0, m->result_fence); // the producer is done with it
    m->result_va = result.data();
    m->result_buf.size = (uint32_t)result.size();
    m->result_cmd_size = 8;
    m->output = out;
    m->output_select = VPU_REF_DEC_OUTPUT_A;
    uint64_t main = (uint64_t)(uintptr_t)m->main_fence;
    ASSERT_EQ(vpu_submit_async_cmd(s.ctx(), m), 0);
    ASSERT_TRUE(Session::Signalled(main));

    EXPECT_EQ(
        std::memcmp(s.rig.board.Mem(out.dev_addr), s.rig.board.Mem(src.buffer.dev_addr), 0x1000),
        0);
    EXPECT_EQ(Word(result, s.rig.WinOff(W5_RET_RESULT_IDX_A)), 5u); // the mirror came back
    EXPECT_EQ(Word(result, s.rig.WinOff(W5_RET_RESULT_IDX_B)), 2u);
    EXPECT_EQ(s.rig.Reg(W5_CLR_DISP_MASK), 1u << 2);
    EXPECT_EQ(kt4n_vesk_atomic64_read(&s.ctx()->tick_stats[2]), 500);
    EXPECT_EQ(s.ctx()->inst_error[inst], 0u);
}

TEST_F(VpuResultTest, FailedDecodeMarksTheInstanceAndCopiesNothing)
{
    Session s(KT4N_CHIP_JX8_SOC, 1, VPU_PRODUCT_WAVE517);
    int file = 0;
    uint32_t inst = s.Open(&file);
    s.Sync(inst, VPU_CMD_WAVE517_CREATE_INSTANCE, 1);
    s.rig.SetReg(W5_RET_DEC_SUCCESS, 0);
    s.rig.SetReg(W5_RET_ERR_REASON, 0x77);
    vpudrv_buffer_t out = Vram(s, 0x100, 9);
    std::vector<uint8_t> before(s.rig.board.Mem(out.dev_addr),
                                s.rig.board.Mem(out.dev_addr) + 0x100);
    cmd_message *m = s.Async(inst, &file, inst, 0);
    m->output = out;
    m->output_select = VPU_REF_DEC_OUTPUT_A;
    uint64_t main = (uint64_t)(uintptr_t)m->main_fence;
    ASSERT_EQ(vpu_submit_async_cmd(s.ctx(), m), 0);
    ASSERT_TRUE(Session::Signalled(main));
    EXPECT_TRUE(Logged("get result error 0x77"));
    EXPECT_EQ(s.ctx()->inst_error[inst], 1u);
    EXPECT_EQ(std::memcmp(s.rig.board.Mem(out.dev_addr), before.data(), 0x100), 0);
}

TEST_F(VpuResultTest, EncoderWritesItsPictureRecord)
{
    Session s(KT4N_CHIP_JX8_SOC, 0, VPU_PRODUCT_WAVE677);
    int file = 0;
    uint32_t inst = s.Open(&file);
    s.Sync(inst, VPU_CMD_WAVE677_CREATE_INSTANCE, 4,
           s.Stream(W6_CMD_CREATE_INSTANCE, 4u << 16, true));
    s.rig.SetReg(W6_RET_PIC_BYTES, 1234);
    s.rig.SetReg(W6_RET_PIC_TYPE, 2);
    uint32_t record[12];
    std::memset(record, 0xff, sizeof(record));
    cmd_message *m = s.Async(inst, &file, 3, 0);
    m->output_va = record;
    m->output.size = sizeof(record);
    uint64_t main = (uint64_t)(uintptr_t)m->main_fence;
    ASSERT_EQ(vpu_submit_async_cmd(s.ctx(), m), 0);
    ASSERT_TRUE(Session::Signalled(main));
    const uint32_t want[12] = {1234, 0, 0, 2};
    EXPECT_EQ(std::memcmp(record, want, sizeof(want)), 0);
    EXPECT_EQ(s.rig.Reg(W6_QUERY_OPTION), (uint32_t)W6_QUERY_ENC_RESULT); // WAVE677 queries
}

// WAVE627: results on the exec thread; a reference buffer is held by the
// instance until the core names it released.
TEST_F(VpuResultTest, Wave627GivesBackTheReferenceBufferTheCoreReleased)
{
    Session s(KT4N_CHIP_JX6Q, 0, VPU_PRODUCT_WAVE627);
    int file = 0;
    uint32_t inst = s.Open(&file);
    s.Sync(inst, VPU_CMD_WAVE627_CREATE_INSTANCE, 4,
           s.Stream(W6_CMD_CREATE_INSTANCE, 4u << 16, true));
    s.rig.SetReg(W6_RET_PIC_BYTES, 99);

    struct Case {
        uint32_t success, released;
        bool ref_back, record;
    } cases[] = {{1, 7, false, true}, {1, 4, true, true}, {0, 4, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.released);
        s.rig.SetReg(W6_RET_RELEASED_IDX, c.released);
        s.rig.answers = {{c.success, c.success ? 0u : 0x30u}};
        uint64_t ref = s.Fence();
        vpu_dma_buf_signal(-1, 0, ref);
        uint32_t record[12] = {};
        cmd_message *m = s.Async(inst, &file, 3, ref);
        m->refs[0].kind = 1;
        m->refs[0].buf_idx = 4;
        m->output_va = record;
        m->output.size = sizeof(record);
        uint64_t main = (uint64_t)(uintptr_t)m->main_fence;
        ASSERT_EQ(vpu_submit_async_cmd(s.ctx(), m), 0);
        ASSERT_TRUE(Session::Signalled(main));
        // One signal from the producer; a second when the buffer came back.
        EXPECT_EQ(Session::SignalCount(ref, c.ref_back ? 2 : 1), c.ref_back ? 2u : 1u);
        EXPECT_EQ(record[0], c.record ? 99u : 0u);
        veskvpu_wave6_release_buffer(s.ctx(), inst, 0, false, true);
    }
    EXPECT_TRUE(Logged("failed reason:0x30"));
}

// BODA955: results on the exec thread; selector 4 picks result word 1.
TEST_F(VpuResultTest, Boda955SessionDeliversThePicture)
{
    Session s(KT4N_CHIP_JX5, 1, VPU_PRODUCT_BODA955);
    int file = 0;
    uint32_t inst = s.Open(&file);
    s.Sync(inst, VPU_CMD_BODA955_READ_18, 0); // starts the instance
    ASSERT_NE(s.ctx()->fence_slot[inst].task, nullptr);
    s.rig.pic_reason = 0x2;
    s.rig.on_command = [](uint32_t) { vesk_sim_clock_advance_ns(1000000); }; // a 1 ms picture
    s.rig.SetReg(B9_RET_WORD4, 6);          // result word 1: display index
    s.rig.SetReg(B9_BIT_FRM_DIS_FLG, 0xff); // display flags
    vpu_src_buffer_info_t src = {};
    src.key = 6;
    src.buffer = Vram(s, 0x800, 0x21);
    vpu_add_source_buffer(s.ctx(), &src, inst);
    vpudrv_buffer_t out = Vram(s, 0x800, 0);

    cmd_message *m = s.Async(inst, &file, inst, 0);
    const uint32_t stream[] = {W, s.rig.WinOff(B9_BIT_RUN_INDEX),   inst,    0,
                               W, s.rig.WinOff(B9_BIT_BUSY_FLAG),   1,       0,
                               W, s.rig.WinOff(B9_BIT_RUN_COMMAND), kPicCmd, 0};
    std::memcpy((void *)(uintptr_t)m->cmd.cmd_buf, stream, sizeof(stream));
    m->cmd.cmd_size = 12;
    m->cmd_type = VPU_CMD_BODA955_DEC_PIC;
    m->output = out;
    m->output_select = VPU_REF_DEC_OUTPUT_B;
    uint64_t main = (uint64_t)(uintptr_t)m->main_fence;
    ASSERT_EQ(vpu_submit_async_cmd(s.ctx(), m), 0);
    ASSERT_TRUE(Session::Signalled(main));
    EXPECT_EQ(
        std::memcmp(s.rig.board.Mem(out.dev_addr), s.rig.board.Mem(src.buffer.dev_addr), 0x800), 0);
    EXPECT_EQ(s.rig.Reg(B9_BIT_FRM_DIS_FLG), 0xffu & ~(1u << 6));
    EXPECT_GE(kt4n_vesk_atomic64_read(&s.ctx()->tick_stats[5]), 1000000); // busy time, ns
    s.Sync(inst, VPU_CMD_BODA955_DESTROY, 0);                             // its destroy
    EXPECT_EQ(s.ctx()->fence_slot[inst].task, nullptr);
}

} // namespace
