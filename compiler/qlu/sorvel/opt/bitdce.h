/* Bit-level dead-code elimination. */
#ifndef QLU_OPT_BITDCE_H
#define QLU_OPT_BITDCE_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _BITDCE_STATE BITDCE_STATE;

/* Works out which bits of every temporary can reach a result and folds the masks, shifts, half
 * packs and element moves whose effect lies wholly in dead or wholly in live bits. */
void EliminateDeadBits(COMPILER_STATE *psState);
/* Adds to the temporaries psInst reads the bits it needs when uLiveBits of its result are live
 * (all ones when unknown). */
void TransferLiveBits(COMPILER_STATE *psState, BITDCE_STATE *psBitDCEState, INST *psInst,
                      uint32_t uLiveBits);
/* The opcodes whose result liveness narrows what they read. */
bool IsBitDCETrackedOpcode(uint32_t eOpcode);
/* Block callback: a switch selector is live in every bit. */
void MarkSwitchSelectorLive(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvBitDCEState);

#endif /* QLU_OPT_BITDCE_H */
