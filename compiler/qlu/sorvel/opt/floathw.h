/*
 * Float operation operand rules: the formats a floating-point operand can
 * take, which source modifiers and formats each IFOP source slot accepts, and
 * which bytes of a register an operand of a format and element occupies.
 */
#ifndef QLU_OPT_FLOATHW_H
#define QLU_OPT_FLOATHW_H

#include <stdint.h>

#include "inst.h"
#include "ir/insttab.h"

/* Two F16 values share a register, element 0 in the low half. */
#define FLOAT_FMT_F16 1u
#define FLOAT_FMT_F32 2u
#define FLOAT_FMT_UNORM8 3u
/* Two bytes at byte offset 0, 1 or 2. */
#define FLOAT_FMT_BYTE_PAIR 4u

/* The halves of a register holding two F16 values. */
#define F16_ELEMENT_LOW 0u
#define F16_ELEMENT_HIGH 1u
#define F16_PER_REGISTER 2u

/* Whether source slot uSrc (0 to 2) of eOpcode, which must be IFOP, takes the format and the
 * modifiers of psMod. */
bool FOP_IsSourceModifierSupported(COMPILER_STATE *psState, uint32_t eOpcode, uint32_t uSrc,
                                   const FLOAT_SOURCE_MODIFIER *psMod);
/* The bytes of a 32-bit register (bit i: byte i) an operand of format eFmt and element uElement
 * occupies; an F16 operand without an element (QLU_UNDEF) covers the whole register. */
uint32_t FOP_GetFormatByteMask(COMPILER_STATE *psState, uint32_t eFmt, uint32_t uElement);

/*
 * Removes the IMOV psMove by renaming one of its registers to the other: the
 * destination to the source, or, when the destination belongs to a register
 * group, the source (a temporary in no group) to the destination. A move with
 * an old destination, into anything but a temporary, or from non-SSA data
 * stays, and so does one whose immediate source cannot reach a function
 * output through a hardware constant or a shared register. With psWorkList,
 * every instruction of eOpcode that now reads or writes the replacement is put
 * on it once (flag INST_LOCAL0). Whether the move was removed.
 */
bool ForwardMoveToUses(COMPILER_STATE *psState, uint32_t eOpcode, WEAK_REF_LIST *psWorkList,
                       INST *psMove);

#endif /* QLU_OPT_FLOATHW_H */
