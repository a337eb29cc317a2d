// The PCIe configuration copy over a simulated capability chain, and the
// alignment-fault handler over a simulated register set. Instruction words
// come from llvm-mc-14 (-triple=aarch64 -show-encoding); the forms it
// refuses to assemble (unpredictable ones) are built from a neighbour's word
// with the field named beside them.
#include "hal_fixture.h"

extern "C" {
#include "hal_internal.h"
#include "kt4n_hal_fixup.h"
}

#include <cstring>
#include <functional>
#include <vector>

namespace halt {
namespace {

// ---- PCIe configuration copy ---------------------------------------------------------

class FixupPcieTest : public HalTest {
protected:
    void SetUp() override
    {
        HalTest::SetUp();
        make(KT4N_CHIP_JX6Q);
        // This points at the simulator's own configuration space, so later writes through cfg_
        // change what the device answers.
        cfg_ = vesk_sim_pci_config(pci_);
        // Each header byte is 0xa0 plus its offset, so an expected value shows where it was read:
        // the little-endian dword at 0 is 0xa3a2a1a0.
        for (int i = 0; i < 64; i++)
            cfg_[i] = static_cast<uint8_t>(0xa0 + i);
        // Capabilities at 0x40 (id 0x01) -> 0x50 (id 0x05) -> 0x70 (id 0x10), then the end.
        cfg_[0x34] = 0x40;
        // The first byte of a capability is its id and the second the offset of the next one; a
        // next offset of 0 ends the list.
        cfg_[0x40] = 0x01, cfg_[0x41] = 0x50;
        cfg_[0x50] = 0x05, cfg_[0x51] = 0x70;
        cfg_[0x70] = 0x10, cfg_[0x71] = 0x00;
        rec_->chip.pcie_fixup_pre = 1;
    }
    uint8_t *cfg_ = nullptr;
};

TEST_F(FixupPcieTest, ReadsAreAnsweredFromTheCopy)
{
    ASSERT_EQ(fixup_pcie_pre(rec_), 0);
    EXPECT_EQ(rec_->chip.pcie_fixup_enable, 1);
    // The chain is kept as pairs of id and next offset, one byte per 32-bit entry. Three
    // capabilities fill six entries, and the seventh stays 0.
    const uint32_t chain[7] = {0x01, 0x50, 0x05, 0x70, 0x10, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(rec_->chip.pcie_cap_chain, chain, sizeof(chain)), 0);

    fixup_pcie_init(dev_);
    // The lookup result is cast back to the handler's own signature; the two ASSERTs below make
    // sure it is the expected function before it is called.
    auto byte_read = reinterpret_cast<int (*)(struct vesk_pci_dev *, int, uint8_t *)>(
        vesk_sim_fixup_handler(KT4N_FIXUP_PCI_CFG_BYTE));
    auto dword_read = reinterpret_cast<int (*)(struct vesk_pci_dev *, int, uint32_t *)>(
        vesk_sim_fixup_handler(KT4N_FIXUP_PCI_CFG_DWORD));
    ASSERT_EQ(byte_read, fixup_pci_user_read_config_byte);
    ASSERT_EQ(dword_read, fixup_pci_user_read_config_dword);

    // The device changes under the copy: what the copy holds keeps its old
    // value, everything else reads the device.
    std::memset(cfg_, 0xee, 0x80);
    struct DwordCase {
        int where;
        uint32_t value;
        bool from_copy;
    };
    // The copy holds the first 64 bytes as dwords, so 0x3c is the last offset it answers. 0x3a
    // lies inside that range too but is not dword-aligned, and goes to the device.
    const DwordCase dwords[] = {
        {0x00, 0xa3a2a1a0, true},
        {0x3c, 0xdfdedddc, true},
        {0x40, 0xeeeeeeee, false},
        {0x3a, 0xeeeeeeee, false},
    };
    for (const DwordCase &c : dwords) {
        SCOPED_TRACE(c.where);
        // The change in the device read counter shows where the answer came from, even if both
        // sources held the same value.
        unsigned before = vesk_sim_pci_user_config_reads(pci_);
        uint32_t v = 0;
        EXPECT_EQ(dword_read(pci_, c.where, &v), 0);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(vesk_sim_pci_user_config_reads(pci_) - before, c.from_copy ? 0u : 1u);
    }
    struct ByteCase {
        int where;
        uint8_t value;
        bool from_copy;
    };
    // Byte reads are answered from the capability chain only: the id and next bytes of each
    // capability. 0x42 is the third byte of one, and 0x34 belongs to the header, which the copy
    // serves for dwords but not for bytes.
    const ByteCase bytes[] = {
        {0x40, 0x01, true}, {0x41, 0x50, true},  {0x50, 0x05, true},  {0x71, 0xee, false}, // the end reads the device
        {0x70, 0x10, true}, {0x42, 0xee, false}, {0x34, 0xee, false},
    };
    for (const ByteCase &c : bytes) {
        SCOPED_TRACE(c.where);
        unsigned before = vesk_sim_pci_user_config_reads(pci_);
        uint8_t v = 0;
        EXPECT_EQ(byte_read(pci_, c.where, &v), 0);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(vesk_sim_pci_user_config_reads(pci_) - before, c.from_copy ? 0u : 1u);
    }
}

TEST_F(FixupPcieTest, CopyStopsAtTheSixteenthEntryOrAFailedRead)
{
    // A chain that loops on itself fills the sixteen entries and stops.
    cfg_[0x51] = 0x40;
    // The second capability now points back to the first, at 0x40. Eight pairs fill the sixteen
    // entries; the eighth is the one at 0x50, so the last entry is its next offset, 0x40.
    ASSERT_EQ(fixup_pcie_pre(rec_), 0);
    EXPECT_EQ(rec_->chip.pcie_cap_chain[15], 0x40u);
    // Sixteen dword reads for the 64-byte header and sixteen byte reads for the chain.
    EXPECT_EQ(vesk_sim_pci_user_config_reads(pci_), 16u + 16u);

    // Cleared by hand after the successful copy, so the check below shows that a failed copy does
    // not set it.
    rec_->chip.pcie_fixup_enable = 0;
    // The fault hits the id byte of the second capability, after the header and the first pair
    // were read.
    vesk_sim_pci_fail_user_config_read(pci_, 0x50, -VESK_EIO);
    EXPECT_EQ(fixup_pcie_pre(rec_), -VESK_EIO);
    EXPECT_EQ(rec_->chip.pcie_fixup_enable, 0);
    EXPECT_GE(line("[pcie]"), 0);
    EXPECT_GE(line("get 0x50 fail,return -5"), 0);
    // Without a complete copy every read goes to the device.
    uint32_t v;
    unsigned before = vesk_sim_pci_user_config_reads(pci_);
    EXPECT_EQ(fixup_pci_user_read_config_dword(pci_, 0, &v), 0);
    EXPECT_EQ(vesk_sim_pci_user_config_reads(pci_), before + 1);

    // A chip that does not ask for the fix-up copies nothing and installs
    // nothing.
    rec_->chip.pcie_fixup_pre = 0;
    EXPECT_EQ(fixup_pcie_pre(rec_), 0);
    fixup_pcie_init(dev_);
    EXPECT_EQ(vesk_sim_fixup_handler(KT4N_FIXUP_PCI_CFG_BYTE), nullptr);
}

TEST_F(FixupPcieTest, ConfigurationDumpForTheResumeDiagnostics)
{
    vesk_pci_cfgspace_dump(pci_, 0);
    // Without the full flag the dump covers 64 bytes in four rows of 16; with it, 256 bytes in
    // sixteen rows.
    EXPECT_EQ(vesk_sim_log_count_matching("[pci cfg]"), 4u);
    // The second dword ends in 40 instead of d4 because SetUp put the capability pointer at 0x34.
    EXPECT_GE(line("[pci cfg] 030: d3d2d1d0 d7d6d540 dbdad9d8 dfdedddc"), 0);
    EXPECT_EQ(level_of("[pci cfg] 000:"), 5);
    vesk_sim_log_clear();
    vesk_sim_pci_fail_user_config_read(pci_, 0, -VESK_EIO); // the dump reads as the kernel does
    vesk_pci_cfgspace_dump(pci_, 1);
    EXPECT_EQ(vesk_sim_log_count_matching("[pci cfg]"), 16u);
    EXPECT_GE(line("[pci cfg] 040: 00005001"), 0);
}

// ---- alignment faults ---------------------------------------------------------------------

constexpr uint64_t kKernelMode = 0x5; // EL1 with SP_EL1
constexpr uint64_t kUserMode = 0x0;

// Feeds single instruction words to the alignment handler. kernel_fault and user_fault place the
// instruction, set the mode and the task size and call the handler; a test then compares
// registers, memory and the access journal. Results of 0 mean the instruction was carried out, 1
// that it was refused.
class FixupAlignTest : public HalTest {
public:
    void SetUp() override
    {
        HalTest::SetUp();
        win_ = vesk_sim_window_create("vram", 0x40000000, 0x1000);
        ASSERT_NE(win_, nullptr);
        std::memset(user_, 0, sizeof(user_));
        // The vector registers are not part of regs_, so both 64-bit halves of all 32 are cleared
        // here to keep one test's values out of the next.
        for (int i = 0; i < 32; i++) {
            set_vn_dt(i, 0, 0);
            set_vn_dt(i, 1, 0);
        }
    }
    void TearDown() override
    {
        vesk_sim_window_destroy(win_);
        HalTest::TearDown();
    }
    uint64_t dev(uint64_t off) const { return reinterpret_cast<uint64_t>(vesk_sim_window_mem(win_)) + off; }
    uint64_t usr(uint64_t off) const { return reinterpret_cast<uint64_t>(user_) + off; }
    uint64_t user_end() const { return usr(sizeof(user_)); }

    // A kernel-mode fault: the device window lies at and above the task size.
    int kernel_fault(uint32_t insn, uint64_t addr)
    {
        code_ = insn;
        regs_.pc = reinterpret_cast<uint64_t>(&code_);
        regs_.pstate = kKernelMode;
        // With the task size at the start of the window, every device address counts as lying
        // outside user space.
        vesk_sim_set_task_size(dev(0));
        // Cleared right before the call, so that device_accesses() shows this fault alone and not
        // the memory a test prepared.
        vesk_sim_journal_clear();
        return fixup_alignment(addr, &regs_);
    }
    // A user-mode fault: the instruction and the data in the user buffer,
    // the task size at its end.
    int user_fault(uint32_t insn, uint64_t addr)
    {
        // The instruction takes the first four bytes of the buffer, so test data has to lie behind
        // them.
        std::memcpy(user_, &insn, 4);
        regs_.pc = usr(0);
        regs_.pstate = kUserMode;
        vesk_sim_set_task_size(user_end());
        return fixup_alignment(addr, &regs_);
    }
    uint64_t dev64(uint64_t off) const
    {
        uint64_t v;
        // Copied with memcpy because the offsets are mostly odd.
        std::memcpy(&v, static_cast<uint8_t *>(vesk_sim_window_mem(win_)) + off, 8);
        return v;
    }
    void set_dev64(uint64_t off, uint64_t v)
    {
        std::memcpy(static_cast<uint8_t *>(vesk_sim_window_mem(win_)) + off, &v, 8);
    }
    uint64_t user64(uint64_t off) const
    {
        uint64_t v;
        std::memcpy(&v, user_ + off, 8);
        return v;
    }
    // Bulk device accesses of the last fault: {op, offset, length}.
    std::vector<std::array<uint64_t, 3>> device_accesses() const
    {
        // Accesses to other windows are left out. For the bulk operations the journal's value
        // field carries the length.
        std::vector<std::array<uint64_t, 3>> out;
        for (size_t i = 0; i < vesk_sim_journal_count(); i++) {
            struct vesk_sim_access a;
            vesk_sim_journal_get(i, &a);
            if (a.window == win_)
                out.push_back({static_cast<uint64_t>(a.op), a.offset, a.value});
        }
        return out;
    }

    struct vesk_sim_window *win_ = nullptr;
    // The alignment makes the buffer exactly four 64-byte blocks, which the DC ZVA checks count
    // on.
    alignas(64) uint8_t user_[256];
    uint32_t code_ = 0;
    struct vesk_pt_regs regs_ = {};
};

using Access = std::array<uint64_t, 3>;
constexpr uint64_t R = VESK_SIM_BULK_READ, W = VESK_SIM_BULK_WRITE;

// Handled forms in a kernel-mode fault on device memory: the device copies
// made, the registers written and the program counter past the instruction.
TEST_F(FixupAlignTest, KernelFaultsOnDeviceMemory)
{
    struct Case {
        const char *text;
        uint32_t insn;
        std::function<void(FixupAlignTest &)> setup;
        std::vector<Access> accesses;
        std::function<void(FixupAlignTest &)> check;
    };
    const Case cases[] = {
        {"str x1, [x0] at an odd address",
         0xf9000001,
         [](FixupAlignTest &t) { t.regs_.regs[0] = t.dev(0x11), t.regs_.regs[1] = 0x0807060504030201; },
         {{W, 0x11, 8}},
         [](FixupAlignTest &t) { EXPECT_EQ(t.dev64(0x11), 0x0807060504030201u); }},
        {"ldp x1, x2, [x0]",
         0xa9400801,
         [](FixupAlignTest &t) {
             // The second element follows the first by its size: 0x21 and 0x29.
             t.regs_.regs[0] = t.dev(0x21);
             t.set_dev64(0x21, 11);
             t.set_dev64(0x29, 22);
         },
         {{R, 0x21, 8}, {R, 0x29, 8}},
         [](FixupAlignTest &t) {
             EXPECT_EQ(t.regs_.regs[1], 11u);
             EXPECT_EQ(t.regs_.regs[2], 22u);
         }},
        {"ldpsw x1, x2, [x0]",
         0x69400801,
         [](FixupAlignTest &t) {
             t.regs_.regs[0] = t.dev(0x31);
             // The low word is -2 and the high word 5. Each is sign-extended to 64 bits, so x1
             // becomes ~1 and x2 stays 5.
             t.set_dev64(0x31, 0x00000005fffffffe);
         },
         {{R, 0x31, 4}, {R, 0x35, 4}},
         [](FixupAlignTest &t) {
             EXPECT_EQ(t.regs_.regs[1], ~1ull);
             EXPECT_EQ(t.regs_.regs[2], 5u);
         }},
        {"ldr q0, [x1, x2, lsl #4]",
         0x3ce27820,
         [](FixupAlignTest &t) {
             // The index is scaled by the 16-byte access size: 0x3 + (2 << 4) = 0x23. A q register
             // is moved as two 8-byte halves.
             t.regs_.regs[1] = t.dev(0x3), t.regs_.regs[2] = 2;
             t.set_dev64(0x23, 0xaaaa);
             t.set_dev64(0x2b, 0xbbbb);
         },
         {{R, 0x23, 8}, {R, 0x2b, 8}},
         [](FixupAlignTest &) {
             EXPECT_EQ(get_vn_dt(0, 0), 0xaaaau);
             EXPECT_EQ(get_vn_dt(0, 1), 0xbbbbu);
         }},
        {"ldr w0, [x1, w2, sxtw] with w2 = -4",
         0xb862c820,
         [](FixupAlignTest &t) {
             // All ones beforehand, to show that a 32-bit load clears the upper half of x0.
             t.regs_.regs[0] = ~0ull;
             // Only the low half of x2 counts: 0xfffffffc sign-extends to -4, so the access goes
             // to 0x45 - 4 = 0x41. The rest of the register is noise that must be ignored.
             t.regs_.regs[1] = t.dev(0x45), t.regs_.regs[2] = 0xdeadbeeffffffffc;
             t.set_dev64(0x41, 0x1122334455667788);
         },
         {{R, 0x41, 4}},
         [](FixupAlignTest &t) { EXPECT_EQ(t.regs_.regs[0], 0x55667788u); }},
        {"ldrsh x3, [x4, #2] reading 0x8001",
         0x79800483,
         [](FixupAlignTest &t) {
             // The base is odd and the immediate adds 2: 0x4f + 2 = 0x51.
             t.regs_.regs[4] = t.dev(0x4f);
             t.set_dev64(0x51, 0x8001);
         },
         {{R, 0x51, 2}},
         [](FixupAlignTest &t) { EXPECT_EQ(t.regs_.regs[3], 0xffffffffffff8001u); }},
        {"ldrsb w5, [x0] keeps the upper word clear",
         0x39c00005,
         [](FixupAlignTest &t) {
             t.regs_.regs[0] = t.dev(0x61);
             // 0x80 is extended to 32 bits only, since the target is a w register; an x target
             // would get ones in the upper word as well.
             t.set_dev64(0x61, 0x80);
         },
         {{R, 0x61, 1}},
         [](FixupAlignTest &t) { EXPECT_EQ(t.regs_.regs[5], 0xffffff80u); }},
        {"stp q0, q1, [x0]: four halves, low first",
         0xad000400,
         [](FixupAlignTest &t) {
             t.regs_.regs[0] = t.dev(0x71);
             set_vn_dt(0, 0, 1), set_vn_dt(0, 1, 2), set_vn_dt(1, 0, 3), set_vn_dt(1, 1, 4);
         },
         {{W, 0x71, 8}, {W, 0x79, 8}, {W, 0x81, 8}, {W, 0x89, 8}},
         [](FixupAlignTest &t) {
             EXPECT_EQ(t.dev64(0x71), 1u);
             EXPECT_EQ(t.dev64(0x79), 2u);
             EXPECT_EQ(t.dev64(0x81), 3u);
             EXPECT_EQ(t.dev64(0x89), 4u);
         }},
        {"ldp s0, s1, [x0, #-8] clears the rest of the registers",
         0x2d7f0400,
         [](FixupAlignTest &t) {
             t.regs_.regs[0] = t.dev(0x99);
             t.set_dev64(0x91, 0x2222222211111111);
             // Old contents that must vanish: a load into s0 or s1 sets the whole vector register,
             // with zeros above the low 32 bits.
             set_vn_dt(0, 1, 7), set_vn_dt(1, 0, ~0ull);
         },
         {{R, 0x91, 4}, {R, 0x95, 4}},
         [](FixupAlignTest &) {
             EXPECT_EQ(get_vn_dt(0, 0), 0x11111111u);
             EXPECT_EQ(get_vn_dt(0, 1), 0u);
             EXPECT_EQ(get_vn_dt(1, 0), 0x22222222u);
         }},
        {"ldp d2, d3, [x0], #16 writes the base back",
         0x6cc10c02,
         [](FixupAlignTest &t) { t.regs_.regs[0] = t.dev(0xa1); },
         {{R, 0xa1, 8}, {R, 0xa9, 8}},
         [](FixupAlignTest &t) { EXPECT_EQ(t.regs_.regs[0], t.dev(0xb1)); }},
        {"ldr x1, [x0], #8",
         0xf8408401,
         [](FixupAlignTest &t) { t.regs_.regs[0] = t.dev(0xc1); },
         {{R, 0xc1, 8}},
         [](FixupAlignTest &t) { EXPECT_EQ(t.regs_.regs[0], t.dev(0xc9)); }},
        {"str x1, [x0, #-8]!",
         0xf81f8c01,
         [](FixupAlignTest &t) { t.regs_.regs[0] = t.dev(0xd9); },
         {{W, 0xd1, 8}},
         [](FixupAlignTest &t) { EXPECT_EQ(t.regs_.regs[0], t.dev(0xd1)); }},
        {"str x1, [sp, #8]",
         0xf90007e1,
         [](FixupAlignTest &t) { t.regs_.sp = t.dev(0xe1 - 8); },
         {{W, 0xe1, 8}},
         nullptr},
        {"ldp x1, x2, [x0, #16]! with sp untouched",
         0xa9c10801,
         [](FixupAlignTest &t) { t.regs_.regs[0] = t.dev(0xe9), t.regs_.sp = 5; },
         {{R, 0xf9, 8}, {R, 0x101, 8}},
         [](FixupAlignTest &t) {
             // Pre-indexed: the address 0xe9 + 16 = 0xf9 is used for the access and then written
             // back to x0. The odd value in sp shows that base register 0 is not mistaken for sp.
             EXPECT_EQ(t.regs_.regs[0], t.dev(0xf9));
             EXPECT_EQ(t.regs_.sp, 5u);
         }},
        {"stp w1, w2, [sp, #-16]!",
         0x29be0be1,
         [](FixupAlignTest &t) { t.regs_.sp = t.dev(0x121), t.regs_.regs[1] = 0x1111, t.regs_.regs[2] = 0x2222; },
         {{W, 0x111, 4}, {W, 0x115, 4}},
         [](FixupAlignTest &t) {
             // The offset is applied before the store, so sp ends at 0x121 - 16 = 0x111, where the
             // first word lies.
             EXPECT_EQ(t.regs_.sp, t.dev(0x111));
             EXPECT_EQ(t.dev64(0x111), 0x222200001111u);
         }},
        {"stur w1, [x0, #3]",
         0xb8003001,
         [](FixupAlignTest &t) { t.regs_.regs[0] = t.dev(0x130); },
         {{W, 0x133, 4}},
         nullptr},
        {"str h7, [x0, #2]",
         0x7d000407,
         [](FixupAlignTest &t) { t.regs_.regs[0] = t.dev(0x13f), set_vn_dt(7, 0, 0x12345678); },
         {{W, 0x141, 2}},
         [](FixupAlignTest &t) { EXPECT_EQ(t.dev64(0x141) & 0xffff, 0x5678u); }},
        {"ldrsw x1, [x0, x2, lsl #2]",
         0xb8a27801,
         [](FixupAlignTest &t) {
             // The index is shifted by 2 for a 4-byte access: 0x149 + (1 << 2) = 0x14d.
             t.regs_.regs[0] = t.dev(0x149), t.regs_.regs[2] = 1;
             t.set_dev64(0x14d, 0x80000000);
         },
         {{R, 0x14d, 4}},
         [](FixupAlignTest &t) { EXPECT_EQ(t.regs_.regs[1], 0xffffffff80000000u); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Only the general registers start afresh for each case. Vector registers and device
        // memory carry over, so a case presets what its check depends on.
        regs_ = {};
        c.setup(*this);
        uint64_t pc = reinterpret_cast<uint64_t>(&code_);
        // The fault address is the same for every case and differs from the access in the table,
        // so a match proves that the handler works out the address from the instruction and its
        // registers.
        EXPECT_EQ(kernel_fault(c.insn, dev(0)), 0);
        EXPECT_EQ(regs_.pc, pc + 4);
        EXPECT_EQ(device_accesses(), c.accesses);
        EXPECT_EQ(vesk_sim_user_accesses(), 0u);
        // Cases without a check of their own are covered by the journal and the program counter.
        if (c.check)
            c.check(*this);
    }
}

TEST_F(FixupAlignTest, RefusedFormsLeaveEverythingAlone)
{
    struct Case {
        const char *text;
        uint32_t insn;
    };
    // The first three are unpredictable forms: a pair load into one register twice, and write-back
    // to a base that is also transferred. The others are instructions or encodings the handler
    // does not emulate.
    const Case cases[] = {
        {"ldp x1, x1, [x0] (ldp x1, x2 with Rt2 = 1)", 0xa9400401},
        {"stp x0, x1, [x0, #16]! (stp x2, x1, [x0, #16]! with Rt = 0)", 0xa9810400},
        {"ldp x0, x1, [x0], #16 (post-indexed, base = Rt)", 0xa8c10400},
        {"pair with opc 3", 0xe9400801},
        {"stgp x1, x2, [x0] (general-purpose store with opc bit 0)", 0x69000801},
        {"ldr x0, [x0]", 0xf9400000},
        {"ldr d0, [x1, x2]: SIMD register offset below 16 bytes", 0xfc626820},
        {"ldtr x1, [x0]", 0xf8400801},
        {"prfm pldl1keep, [x0]", 0xf9800000},
        {"ldxr x1, [x0]", 0xc85f7c01},
        {"ldr x1, #8 (literal)", 0x58000041},
        {"add x1, x2, x3", 0x8b030041},
        {"dc civac, x5", 0xd50b7e25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        regs_ = {};
        // Every general register holds a valid device address, so a refusal comes from the
        // instruction's form and not from a bad address.
        for (uint32_t r = 0; r < 31; r++)
            regs_.regs[r] = dev(0x100 + r);
        struct vesk_pt_regs before = regs_;
        // kernel_fault sets these two fields itself, so the expected copy needs them before the
        // byte-wise comparison.
        before.pc = reinterpret_cast<uint64_t>(&code_);
        before.pstate = kKernelMode;
        EXPECT_EQ(kernel_fault(c.insn, dev(0x100)), 1);
        EXPECT_EQ(std::memcmp(&regs_, &before, sizeof(regs_)), 0);
        EXPECT_TRUE(device_accesses().empty());
    }
    // An instruction that cannot be fetched.
    regs_ = {};
    regs_.pstate = kKernelMode;
    // The program counter is 0 here, and the call bypasses kernel_fault, which would set it to a
    // readable instruction.
    EXPECT_EQ(fixup_alignment(dev(0), &regs_), 1);
    EXPECT_EQ(fixup_alignment(dev(0), nullptr), 1);
}

TEST_F(FixupAlignTest, DcZvaZeroesTheBlock)
{
    vesk_sim_set_cpuid(4); // DCZID_EL0.BS 4: 64-byte blocks
    std::memset(vesk_sim_window_mem(win_), 0xff, 0x200);
    regs_ = {};
    // The block is found by rounding the fault address down: 0x64 lies in 0x40 to 0x7f. Register
    // x5, which the instruction names, is 0 here, so the address does not come from it.
    EXPECT_EQ(kernel_fault(0xd50b7425, dev(0x64)), 0);
    EXPECT_EQ(device_accesses(), (std::vector<Access>{{VESK_SIM_BULK_SET, 0x40, 64}}));
    // The quadwords just before and just after the block must keep their ones.
    EXPECT_EQ(dev64(0x38), ~0ull);
    EXPECT_EQ(dev64(0x40), 0u);
    EXPECT_EQ(dev64(0x78), 0u);
    EXPECT_EQ(dev64(0x80), ~0ull);

    // In user mode one byte at a time.
    std::memset(user_, 0xff, sizeof(user_));
    regs_ = {};
    // 0x85 rounds down to 0x80, so bytes 0x80 to 0xbf are cleared.
    EXPECT_EQ(user_fault(0xd50b7425, usr(0x85)), 0);
    EXPECT_EQ(vesk_sim_user_accesses(), 1u + 64u); // the fetch, then the block
    EXPECT_EQ(user64(0x78), ~0ull);
    EXPECT_EQ(user64(0x80), 0u);
    EXPECT_EQ(user64(0xb8), 0u);
    EXPECT_EQ(user64(0xc0), ~0ull);
}

// A user-mode fault reaches only addresses below the task size: whatever
// part of an access lies at or above it refuses the whole instruction, and
// nothing is read or written.
TEST_F(FixupAlignTest, UserFaultsStayBelowTheTaskSize)
{
    // Inside the user buffer: byte-wise user accesses, no device copy.
    regs_ = {};
    std::memcpy(user_ + 0x41, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    regs_.regs[0] = usr(0x41);
    EXPECT_EQ(user_fault(0xf9400001, usr(0x41)), 0); // ldr x1, [x0]
    EXPECT_EQ(regs_.regs[1], 0x0807060504030201u);
    // One access for fetching the instruction and one for each of the eight bytes loaded.
    EXPECT_EQ(vesk_sim_user_accesses(), 1u + 8u);
    EXPECT_EQ(regs_.pc, usr(4));

    struct Case {
        const char *text;
        uint32_t insn;
        std::function<void(FixupAlignTest &)> setup;
    };
    // The buffer ends at offset 256, which is also the task size. A pair at 248 has its second
    // element start right there; one at 244 has it span 252 to 259; the q pair at 225 has its last
    // half span 249 to 256, one byte too far.
    const uint64_t end_off = sizeof(user_);
    const Case cases[] = {
        {"ldp x1, x2, [x0]: the second element at the task size", 0xa9400801,
         [=](FixupAlignTest &t) { t.regs_.regs[0] = t.usr(end_off - 8); }},
        {"stp x1, x2, [x0]: the second element crosses it", 0xa9000801,
         [=](FixupAlignTest &t) { t.regs_.regs[0] = t.usr(end_off - 12); }},
        {"ldr x1, [x0, x2]: the register offset reaches above", 0xf8626801,
         [=](FixupAlignTest &t) { t.regs_.regs[0] = t.usr(0x10), t.regs_.regs[2] = 0x10000000; }},
        {"str x1, [x0, #-8]!: the written-back address lies above", 0xf81f8c01,
         [=](FixupAlignTest &t) { t.regs_.regs[0] = t.usr(end_off + 8 + 4); }},
        {"stp q0, q1, [x0]: the last half crosses it", 0xad000400,
         [=](FixupAlignTest &t) { t.regs_.regs[0] = t.usr(end_off - 31); }},
        {"str x1, [x0]: a kernel address", 0xf9000001,
         [](FixupAlignTest &t) { t.regs_.regs[0] = 0xffff000000001000ull; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        regs_ = {};
        // A recognisable pattern, so that a load which wrote its target before being refused would
        // show up in the comparison.
        regs_.regs[1] = regs_.regs[2] = 0x5a5a5a5a5a5a5a5a;
        c.setup(*this);
        struct vesk_pt_regs before = regs_;
        // Only the program counter needs setting; the user-mode state is 0, which the cleared
        // registers already hold.
        before.pc = usr(0);
        std::vector<uint8_t> user_before(user_ + 4, user_ + sizeof(user_)); // past the instruction
        std::vector<uint8_t> dev_before(static_cast<uint8_t *>(vesk_sim_window_mem(win_)),
                                        static_cast<uint8_t *>(vesk_sim_window_mem(win_)) + 0x100);
        unsigned accesses = vesk_sim_user_accesses();
        vesk_sim_journal_clear();
        // The reported fault address lies well inside the buffer, so the refusal has to come from
        // the address computed for the access.
        EXPECT_EQ(user_fault(c.insn, usr(0x10)), 1);
        EXPECT_EQ(std::memcmp(&regs_, &before, sizeof(regs_)), 0);
        EXPECT_EQ(vesk_sim_user_accesses(), accesses + 1) << "only the instruction fetch";
        EXPECT_TRUE(device_accesses().empty());
        EXPECT_EQ(std::vector<uint8_t>(user_ + 4, user_ + sizeof(user_)), user_before);
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(vesk_sim_window_mem(win_)),
                                       static_cast<uint8_t *>(vesk_sim_window_mem(win_)) + 0x100),
                  dev_before);
    }

    // DC ZVA over a block that crosses the task size.
    vesk_sim_set_cpuid(4);
    regs_ = {};
    std::memset(user_, 0xff, sizeof(user_));
    // The last 64-byte block of the buffer, offsets 192 to 255.
    uint8_t *block = reinterpret_cast<uint8_t *>((user_end() - 1) & ~63ull);
    ASSERT_GE(block, user_);
    // One byte short of the buffer's end, so just the block's last byte is out of reach. The
    // handler is called directly because user_fault would move the limit back to the end.
    vesk_sim_set_task_size(user_end() - 1);
    // The DC ZVA word 0xd50b7425 in little-endian byte order.
    std::memcpy(user_, "\x25\x74\x0b\xd5", 4);
    regs_.pc = usr(0);
    EXPECT_EQ(fixup_alignment(user_end() - 2, &regs_), 1);
    // This byte is below the limit and still untouched: the block is refused as a whole, not
    // cleared up to the limit.
    EXPECT_EQ(user_[sizeof(user_) - 2], 0xff);

    // A fault address or an instruction at or above the task size.
    regs_ = {};
    EXPECT_EQ(user_fault(0xf9400001, user_end()), 1);
    regs_ = {};
    regs_.pc = user_end();
    regs_.pstate = kUserMode;
    // Called directly, since user_fault would put the program counter back at the start of the
    // buffer.
    EXPECT_EQ(fixup_alignment(usr(0x10), &regs_), 1);
}

TEST_F(FixupAlignTest, FieldDecodersAndAccessSizes)
{
    const uint32_t ldp = 0xa9c10801; // ldp x1, x2, [x0, #16]!
    // Types 0, 1 and 2 pick Rt, Rn and Rt2 out of the word: registers 1, 0 and 2.
    EXPECT_EQ(aarch64_insn_decode_register2(0, ldp), 1u);
    EXPECT_EQ(aarch64_insn_decode_register2(1, ldp), 0u);
    EXPECT_EQ(aarch64_insn_decode_register2(2, ldp), 2u);
    // The raw field is returned, not the byte offset: #16 is stored as 2 units of 8 bytes.
    EXPECT_EQ(aarch64_insn_decode_immediate2(7, ldp), 2u);
    // The two parts are joined as immhi * 4 + immlo, here 5 * 4 + 1 = 0x15.
    EXPECT_EQ(aarch64_insn_decode_immediate2(0, 0x30000000u | 0x5u << 5), 0x15u); // adr: immhi 5, immlo 1
    EXPECT_EQ(aarch64_insn_decode_immediate2(11, 1u << 22), 1u);
    // An unknown type returns 0, which is also a valid field value; the log line is what tells
    // them apart.
    EXPECT_EQ(aarch64_insn_decode_immediate2(12, ldp), 0u);
    EXPECT_GE(line("aarch64_insn_decode_immediate: unknown immediate encoding 12"), 0);
    EXPECT_EQ(aarch64_insn_decode_register2(6, ldp), 0u);
    EXPECT_GE(line("unknown register type encoding 6"), 0);

    uint64_t v = 0;
    // The address is valid in both calls, so it is the size that is refused: 3 is no access size,
    // and a 16-byte value has to be moved as two halves.
    EXPECT_EQ(align_load(dev(0), 3, &v), 1);
    EXPECT_EQ(align_store(dev(0), 16, 0), 1);
}

} // namespace
} // namespace halt
