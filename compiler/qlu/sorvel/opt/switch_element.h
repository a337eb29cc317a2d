/* Element switching and format-conversion folding: values read where they already sit inside
 * another register. */
#ifndef QLU_OPT_SWITCH_ELEMENT_H
#define QLU_OPT_SWITCH_ELEMENT_H

#include <stdint.h>

typedef struct _ARG ARG;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* The unpack component that starts at the byte offset of its source; -1 when a channel does not
 * start there. */
int32_t GetUNPCKElementForByteOffset(COMPILER_STATE *psState, const INST *psUnpckInst,
                                     uint32_t uByteOffset);
/* Whether every reader of the register could read the same bytes at the offset inside another
 * register instead (8- and 16-bit integer component selects, unpack components). */
bool CanSwitchElementUses(COMPILER_STATE *psState, const ARG *psArg, uint32_t uByteOffset);
/* Makes them do so; the caller then renames the register. */
void SwitchElementUses(COMPILER_STATE *psState, const ARG *psArg, uint32_t uByteOffset);

/* Removes an IELEMMOV whose element its source 1 already holds through a chain of partial
 * writes; psContext may be none. */
void FoldElemMovChain(COMPILER_STATE *psState, INST *psInst, void *psContext);

#endif /* QLU_OPT_SWITCH_ELEMENT_H */
