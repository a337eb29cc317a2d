/*
 * Low-level workarounds the module glue installs through its fix-up hook:
 * user-space reads of the GPU's PCI configuration header and capability
 * chain answered from a copy taken at start-up, and the emulation of
 * unaligned loads and stores to device memory that fault on AArch64.
 */
#ifndef KT4N_HAL_FIXUP_H
#define KT4N_HAL_FIXUP_H

#include "kt4n_hal_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the header and the capability chain when the chip asks for it:
 * 0, or the failing read's error (the fix-up then stays off). */
KT4N_EXPORT int fixup_pcie_pre(kt4n_hal_rec *rec);
/* Installs the two configuration-read handlers when the chip asks for it. */
KT4N_EXPORT void fixup_pcie_init(struct vesk_device *dev);
KT4N_EXPORT int fixup_pci_user_read_config_dword(struct vesk_pci_dev *pdev, int where, uint32_t *val);
KT4N_EXPORT int fixup_pci_user_read_config_byte(struct vesk_pci_dev *pdev, int where, uint8_t *val);

/* Installs fixup_alignment as the alignment-fault handler. */
KT4N_EXPORT void fixup_alignment_init(void);
/* 0 when the access at addr was emulated and the program counter moved past
 * it; 1 when the fault is not handled here. */
KT4N_EXPORT int fixup_alignment(uint64_t addr, struct vesk_pt_regs *regs);
/* Instruction fields: immediates by kind 0..11 (ADR, imm26, imm19, imm16,
 * imm14, imm12, imm9, imm7, imm6, imms, immr, N) and registers by kind 0..5
 * (Rt, Rn, Rt2, Rm, Rd, Ra); an unknown kind logs and gives 0. */
KT4N_EXPORT uint64_t aarch64_insn_decode_immediate2(int kind, uint32_t insn);
KT4N_EXPORT uint32_t aarch64_insn_decode_register2(int kind, uint32_t insn);
/* One 64-bit half (0 low, 1 high) of SIMD&FP register n of this CPU. */
KT4N_EXPORT uint64_t get_vn_dt(int n, int half);
KT4N_EXPORT void set_vn_dt(int n, int half, uint64_t value);
/* Accesses of 1, 2, 4 or 8 bytes, little-endian: below the task size
 * through the user accessors, one byte at a time, else as device memory.
 * 0, or 1 for another size or a failed access. */
KT4N_EXPORT int align_load(uint64_t addr, int size, uint64_t *out);
KT4N_EXPORT int align_store(uint64_t addr, int size, uint64_t value);

#ifdef __cplusplus
}
#endif

#endif /* KT4N_HAL_FIXUP_H */
