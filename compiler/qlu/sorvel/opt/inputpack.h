/* Input register packing and the link-register services it uses. */
#ifndef QLU_OPT_INPUTPACK_H
#define QLU_OPT_INPUTPACK_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _FIXED_REG FIXED_REG;

/* Sets each stage's input-register counts, drops link registers nothing
 * uses and, when asked, packs a vertex program's inputs. */
void PackInputRegisters(COMPILER_STATE *psState);

/* Whether the temporary has a use or definition other than a binding's. */
bool IsTempUsedOutsideFixedRegs(COMPILER_STATE *psState, uint32_t uTemp);
/* Whether the program uses a one-register link binding: through anything
 * but the bindings of its own hardware register. */
bool IsLinkRegUsed(COMPILER_STATE *psState, const FIXED_REG *psFixedReg);
/* Marks in auMask (when given) the inputs below uCount whose link-in or
 * link-out (apsLinkOut may be NULL) is used; *puUsedCount is one past the
 * highest used input. */
void GetUsedInputs(COMPILER_STATE *psState, uint32_t *auMask, uint32_t *puUsedCount,
                   uint32_t uCount, FIXED_REG *const *apsLinkIn, FIXED_REG *const *apsLinkOut);
/* Drops the trailing registers of a link pair that nothing uses. */
void TrimLinkFixedRegs(COMPILER_STATE *psState, FIXED_REG *psIn, FIXED_REG *psOut);
/* Frees the link bindings of every input from uFirst on. */
void FreeLinkRegsFrom(COMPILER_STATE *psState, uint32_t uFirst, FIXED_REG **apsLinkIn,
                      FIXED_REG **apsLinkOut);
/* Moves a vertex input's binding to another, empty, slot of the table. */
void MoveVertexInput(COMPILER_STATE *psState, FIXED_REG **apsLinkTable, uint32_t uOld,
                     uint32_t uNew);

#endif /* QLU_OPT_INPUTPACK_H */
