/* Format-conversion folding of the early passes. */
#ifndef QLU_OPT_FOLD_FORMAT_CONVERSION_H
#define QLU_OPT_FOLD_FORMAT_CONVERSION_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* What the unpack-pack callback looks for at each reader of an unpacked half: a pack of that
 * same half (uByteOffset) by opcode eOpcode. */
typedef struct _UNPACK_PACK_CONTEXT {
    uint32_t uByteOffset;
    uint32_t eOpcode;
} UNPACK_PACK_CONTEXT;

/* The per-reader callback of EliminateMoveByReplacingUses for an unpack of a half-precision half:
 * the reader must pack the value back into the same half; applied (the unpack's source already in
 * place), the pack becomes an element move of that half or a move. pvCtx: UNPACK_PACK_CONTEXT. */
bool FoldUnpackPackCallback(COMPILER_STATE *psState, INST *psUser, const uint8_t *abReads,
                            bool bOldDest, bool bCheckOnly, void *pvCtx);
/* Halves unpacked to single precision only to be packed back into the same half move there
 * directly. True when something changed. */
bool MergePackConversionChains(COMPILER_STATE *psState);
/* Packs that rebuild a whole register from its unpacked channels become
 * moves of it. True when something changed. */
bool FoldRepackedRegisters(COMPILER_STATE *psState);
/* Packs whose channels are known immediates, alone or beside unpacks of one
 * register, become constants or element moves. True when something changed. */
bool FoldConstantPacks(COMPILER_STATE *psState);

#endif /* QLU_OPT_FOLD_FORMAT_CONVERSION_H */
