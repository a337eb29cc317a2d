/*
 * Emulation of unaligned accesses to device memory. On AArch64 an unaligned
 * load or store to device memory (a mapped VRAM BAR, say) faults; the fault
 * path hands it here. The handler decodes the instruction at the program
 * counter, performs its access through byte-wise user accesses or device
 * copies, writes the results into the register set and steps over the
 * instruction. It covers DC ZVA and the load/store register and pair
 * classes, general-purpose and SIMD&FP; anything else is left to the fault
 * path (result 1).
 *
 * Which memory an access may reach follows the faulting mode: every address
 * a user-mode fault touches must lie below the task size, or the fault is
 * not handled and nothing is written. A kernel-mode fault chooses by the
 * address.
 */
#include "hal_internal.h"
#include "kt4n_hal_fixup.h"

#define MODULE "align"

#define DC_ZVA 0xd50b7420u
#define DCZID_BS_MASK 0xfu
#define REG_SP 31
#define REG_ZR 31
#define MAX_ACCESS 16

/* ---- instruction fields ------------------------------------------------------------- */

static uint32_t field(uint32_t insn, unsigned lo, unsigned width) { return (insn >> lo) & ((1u << width) - 1); }

static int64_t sign_extend(uint64_t v, unsigned bits)
{
    uint64_t m = 1ull << (bits - 1);
    return (int64_t)((v ^ m) - m);
}

uint64_t aarch64_insn_decode_immediate2(int kind, uint32_t insn)
{
    static const struct {
        uint8_t lo, width;
    } imm[] = {
        [1] = {0, 26}, [2] = {5, 19}, [3] = {5, 16}, [4] = {5, 14},  [5] = {10, 12}, [6] = {12, 9},
        [7] = {15, 7}, [8] = {10, 6}, [9] = {10, 6}, [10] = {16, 6}, [11] = {22, 1},
    };
    if (kind == 0) /* ADR: immhi (5..23) above immlo (29..30) */
        return (uint64_t)field(insn, 5, 19) << 2 | field(insn, 29, 2);
    if (kind < 1 || kind > 11) {
        kt4n_vesk_printk(VESK_KERN_ERR "aarch64_insn_decode_immediate: unknown immediate encoding %d\n", kind);
        return 0;
    }
    return field(insn, imm[kind].lo, imm[kind].width);
}

uint32_t aarch64_insn_decode_register2(int kind, uint32_t insn)
{
    static const uint8_t lo[] = {0, 5, 10, 16, 0, 10}; /* Rt, Rn, Rt2, Rm, Rd, Ra */
    if (kind < 0 || kind > 5) {
        kt4n_vesk_printk(VESK_KERN_ERR "%s: unknown register type encoding %d\n", __func__, kind);
        return 0;
    }
    return field(insn, lo[kind], 5);
}

enum { IMM_IMM12 = 5, IMM_IMM9 = 6, IMM_IMM7 = 7 };
enum { REG_RT = 0, REG_RN = 1, REG_RT2 = 2, REG_RM = 3 };

/* ---- registers ---------------------------------------------------------------------- */

uint64_t get_vn_dt(int n, int half) { return kt4n_vesk_fpsimd_read((unsigned)n, (unsigned)half); }

void set_vn_dt(int n, int half, uint64_t value) { kt4n_vesk_fpsimd_write((unsigned)n, (unsigned)half, value); }

/* A general-purpose register as a data operand: 31 is the zero register. */
static uint64_t xreg(const struct vesk_pt_regs *regs, uint32_t n) { return n == REG_ZR ? 0 : regs->regs[n]; }

static void set_xreg(struct vesk_pt_regs *regs, uint32_t n, uint64_t v)
{
    if (n != REG_ZR)
        regs->regs[n] = v;
}

/* A base register: 31 is the stack pointer. */
static uint64_t base_reg(const struct vesk_pt_regs *regs, uint32_t n) { return n == REG_SP ? regs->sp : regs->regs[n]; }

static void set_base_reg(struct vesk_pt_regs *regs, uint32_t n, uint64_t v)
{
    if (n == REG_SP)
        regs->sp = v;
    else
        regs->regs[n] = v;
}

/* ---- accesses ----------------------------------------------------------------------- */

static bool below_task_size(uint64_t addr, uint64_t size)
{
    uint64_t bound = kt4n_vesk_task_size();
    return addr < bound && size <= bound - addr;
}

int align_load(uint64_t addr, int size, uint64_t *out)
{
    if (size != 1 && size != 2 && size != 4 && size != 8)
        return 1;
    uint8_t bytes[8] = {0};
    if (below_task_size(addr, (uint64_t)size)) {
        for (int i = 0; i < size; i++)
            if (kt4n_vesk_get_user(&bytes[i], (const void *)(uintptr_t)(addr + (uint64_t)i), 1))
                return 1;
    } else {
        kt4n_vesk_memcpy_fromio(bytes, (const volatile void *)(uintptr_t)addr, (size_t)size);
    }
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; i--)
        v = v << 8 | bytes[i];
    *out = v;
    return 0;
}

int align_store(uint64_t addr, int size, uint64_t value)
{
    if (size != 1 && size != 2 && size != 4 && size != 8)
        return 1;
    uint8_t bytes[8];
    for (int i = 0; i < size; i++)
        bytes[i] = (uint8_t)(value >> (8 * i));
    if (below_task_size(addr, (uint64_t)size)) {
        for (int i = 0; i < size; i++)
            if (kt4n_vesk_put_user(&bytes[i], (void *)(uintptr_t)(addr + (uint64_t)i), 1))
                return 1;
    } else {
        kt4n_vesk_memcpy_toio((volatile void *)(uintptr_t)addr, bytes, (size_t)size);
    }
    return 0;
}

/* One transfer of up to 16 bytes: two 8-byte halves, low half first. */
static int load_bytes(uint64_t addr, unsigned size, uint64_t v[2])
{
    v[1] = 0;
    if (size == 16)
        return align_load(addr, 8, &v[0]) || align_load(addr + 8, 8, &v[1]);
    return align_load(addr, (int)size, &v[0]);
}

static int store_bytes(uint64_t addr, unsigned size, const uint64_t v[2])
{
    if (size == 16)
        return align_store(addr, 8, v[0]) || align_store(addr + 8, 8, v[1]);
    return align_store(addr, (int)size, v[0]);
}

static uint64_t low_bytes(uint64_t v, unsigned size) { return size >= 8 ? v : v & ((1ull << (8 * size)) - 1); }

/* The value a store of register t writes. */
static void store_value(const struct vesk_pt_regs *regs, bool simd, uint32_t t, unsigned size, uint64_t v[2])
{
    if (simd) {
        v[0] = low_bytes(get_vn_dt((int)t, 0), size);
        v[1] = size == 16 ? get_vn_dt((int)t, 1) : 0;
    } else {
        v[0] = low_bytes(xreg(regs, t), size);
        v[1] = 0;
    }
}

/* A SIMD&FP load writes the whole register: what a smaller load leaves
 * above it is zero. */
static void load_simd(uint32_t t, const uint64_t v[2])
{
    set_vn_dt((int)t, 0, v[0]);
    set_vn_dt((int)t, 1, v[1]);
}

/* ---- the emulated forms --------------------------------------------------------------- */

struct fault {
    struct vesk_pt_regs *regs;
    bool user;
};

/* In a user-mode fault every address must be a user address. */
static bool may_access(const struct fault *f, uint64_t addr, uint64_t size)
{
    return !f->user || below_task_size(addr, size);
}

static int dc_zva(const struct fault *f, uint64_t addr)
{
    uint64_t block = 4ull << (kt4n_vesk_read_cpuid() & DCZID_BS_MASK);
    uint64_t start = addr & ~(block - 1);
    if (!f->user) {
        kt4n_vesk_memset_io((volatile void *)(uintptr_t)start, 0, (size_t)block);
        return 0;
    }
    if (!may_access(f, start, block))
        return 1;
    for (uint64_t i = 0; i < block; i++)
        if (align_store(start + i, 1, 0))
            return 1;
    return 0;
}

/* LDP, STP, LDPSW, LDNP, STNP and their SIMD&FP S, D and Q forms. */
static int ldst_pair(const struct fault *f, uint32_t insn)
{
    struct vesk_pt_regs *regs = f->regs;
    uint32_t opc = field(insn, 30, 2), t = aarch64_insn_decode_register2(REG_RT, insn);
    uint32_t t2 = aarch64_insn_decode_register2(REG_RT2, insn), n = aarch64_insn_decode_register2(REG_RN, insn);
    bool simd = field(insn, 26, 1), load = field(insn, 22, 1);
    bool post = !field(insn, 24, 1) && field(insn, 23, 1), writeback = field(insn, 23, 1);
    if (opc == 3 || (!simd && !load && (opc & 1)) || (load && t == t2))
        return 1;
    if (!simd && writeback && n != REG_SP && (n == t || n == t2))
        return 1;
    unsigned size = simd ? 4u << opc : (opc & 2) ? 8 : 4;
    int64_t offset = sign_extend(aarch64_insn_decode_immediate2(IMM_IMM7, insn), 7) * (int64_t)size;
    uint64_t base = base_reg(regs, n), addr = post ? base : base + (uint64_t)offset;
    if (!may_access(f, addr, 2ull * size))
        return 1;

    uint64_t a[2], b[2];
    if (load) {
        if (load_bytes(addr, size, a) || load_bytes(addr + size, size, b))
            return 1;
        if (simd) {
            load_simd(t, a);
            load_simd(t2, b);
        } else {
            bool sign = opc == 1; /* LDPSW */
            set_xreg(regs, t, sign ? (uint64_t)sign_extend(a[0], 32) : a[0]);
            set_xreg(regs, t2, sign ? (uint64_t)sign_extend(b[0], 32) : b[0]);
        }
    } else {
        store_value(regs, simd, t, size, a);
        store_value(regs, simd, t2, size, b);
        if (store_bytes(addr, size, a) || store_bytes(addr + size, size, b))
            return 1;
    }
    if (writeback)
        set_base_reg(regs, n, base + (uint64_t)offset);
    return 0;
}

/* The index register of the register-offset form, extended and shifted. */
static uint64_t register_offset(const struct vesk_pt_regs *regs, uint32_t insn, unsigned size)
{
    uint64_t m = xreg(regs, aarch64_insn_decode_register2(REG_RM, insn));
    uint32_t option = field(insn, 13, 3);
    if (!(option & 1)) /* UXTW or SXTW: from 32 bits */
        m = option & 4 ? (uint64_t)sign_extend(m & 0xffffffffull, 32) : m & 0xffffffffull;
    if (field(insn, 12, 1))
        m <<= kt4n_vesk_fls(size) - 1;
    return m;
}

/* LDR, STR and the signed loads, general-purpose and SIMD&FP, in their
 * unsigned-offset, unscaled, pre-, post-indexed and register-offset forms. */
static int ldst_register(const struct fault *f, uint32_t insn)
{
    struct vesk_pt_regs *regs = f->regs;
    uint32_t sz = field(insn, 30, 2), opc = field(insn, 22, 2);
    uint32_t t = aarch64_insn_decode_register2(REG_RT, insn), n = aarch64_insn_decode_register2(REG_RN, insn);
    bool simd = field(insn, 26, 1);
    unsigned size;
    bool load, sign = false, sign32 = false;
    if (simd) {
        if ((opc & 2) && sz != 0)
            return 1;
        size = opc & 2 ? 16 : 1u << sz;
        load = opc & 1;
    } else {
        /* size 3 with opc 2 is a prefetch; opc 3 has no 64-bit or 32-bit
         * form. */
        if ((sz == 3 && opc >= 2) || (sz == 2 && opc == 3))
            return 1;
        size = 1u << sz;
        load = opc != 0;
        sign = opc >= 2;
        sign32 = opc == 3;
    }
    if (!simd && n == t && n != REG_SP)
        return 1;

    uint64_t base = base_reg(regs, n), addr;
    bool writeback = false;
    int64_t offset = 0;
    if (field(insn, 24, 1)) {
        addr = base + ((uint64_t)aarch64_insn_decode_immediate2(IMM_IMM12, insn) << (kt4n_vesk_fls(size) - 1));
    } else if (field(insn, 21, 1)) {
        if (field(insn, 10, 2) != 2 || (simd && size != 16))
            return 1;
        addr = base + register_offset(regs, insn, size);
    } else {
        uint32_t form = field(insn, 10, 2); /* 0 unscaled, 1 post, 3 pre; 2 is unprivileged */
        if (form == 2)
            return 1;
        offset = sign_extend(aarch64_insn_decode_immediate2(IMM_IMM9, insn), 9);
        writeback = form != 0;
        addr = form == 1 ? base : base + (uint64_t)offset;
    }
    if (!may_access(f, addr, size))
        return 1;

    uint64_t v[2];
    if (load) {
        if (load_bytes(addr, size, v))
            return 1;
        if (simd) {
            load_simd(t, v);
        } else {
            uint64_t x = sign ? (uint64_t)sign_extend(v[0], 8 * size) : v[0];
            set_xreg(regs, t, sign32 || (!sign && size <= 4) ? x & 0xffffffffull : x);
        }
    } else {
        store_value(regs, simd, t, size, v);
        if (store_bytes(addr, size, v))
            return 1;
    }
    if (writeback)
        set_base_reg(regs, n, base + (uint64_t)offset);
    return 0;
}

/* ---- the handler ---------------------------------------------------------------------- */

#define LDST_PAIR 2
#define LDST_REGISTER 3

int fixup_alignment(uint64_t addr, struct vesk_pt_regs *regs)
{
    if (!regs)
        return 1;
    struct fault f = {regs, kt4n_vesk_user_mode(regs)};
    uint8_t word[4];
    if (f.user) {
        if (!below_task_size(addr, 1) || !below_task_size(regs->pc, 4) ||
            kt4n_vesk_get_user(word, (const void *)(uintptr_t)regs->pc, 4))
            return 1;
    } else if (kt4n_vesk_probe_kernel_read(word, (const void *)(uintptr_t)regs->pc, 4)) {
        return 1;
    }
    /* Instructions are little-endian whatever the data order. */
    uint32_t insn = (uint32_t)word[0] | (uint32_t)word[1] << 8 | (uint32_t)word[2] << 16 | (uint32_t)word[3] << 24;
    int result = 1;
    switch (kt4n_aarch64_get_insn_class2(insn)) {
    case KT4N_INSN_CLASS_BR_SYS:
        if ((insn & ~0x1fu) == DC_ZVA)
            result = dc_zva(&f, addr);
        break;
    case KT4N_INSN_CLASS_LDST:
        if (field(insn, 28, 2) == LDST_PAIR)
            result = ldst_pair(&f, insn);
        else if (field(insn, 28, 2) == LDST_REGISTER)
            result = ldst_register(&f, insn);
        break;
    default:
        break;
    }
    if (result == 0)
        regs->pc += 4;
    return result;
}

void fixup_alignment_init(void) { kt4n_fixup_set_handler(KT4N_FIXUP_ALIGNMENT, (void *)fixup_alignment); }
