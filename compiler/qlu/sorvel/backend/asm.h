/*
 * Instruction assembly: one register-allocated intermediate instruction
 * becomes one hardware instruction record. These are the operand
 * conversions every emitter shares, and two small services that earlier
 * phases call.
 */
#ifndef QLU_BACKEND_ASM_H
#define QLU_BACKEND_ASM_H

#include <stdint.h>

#include "backend/hwinst.h"
#include "compiler_state.h"

typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _SOURCE_MODIFIER SOURCE_MODIFIER;

/* The hardware bank of an intermediate register type; other types (temporaries, predicates, arrays,
 * unused operands) end the compile. */
void EncodeIsaRegister(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber,
                       ISA_REGISTER *psOut);
/* A whole coefficient set: the number must be a coefficient register at the start of a set. */
void EncodeCoeffSet(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber, ISA_REGISTER *psOut);
/* One coefficient element: its set, and the element in *puElem; any other register as
 * EncodeIsaRegister, leaving *puElem alone. */
void EncodeRegisterOrCoeffElem(COMPILER_STATE *psState, const ARG *psIn, uint32_t *puElem,
                               ISA_REGISTER *psOut);

/* The execution condition of the instruction (every kind but ISA_CTRL). */
void EncodeExecCond(COMPILER_STATE *psState, const INST *psIn, uint32_t *peExecCond);
/* The select moves take their condition from argument 1; every other opcode as EncodeExecCond. */
void EncodeSelectExecCond(COMPILER_STATE *psState, const INST *psIn, uint32_t *peExecCond);

/*
 * Fills psHwInst for the register-allocated instruction psIn. The layout
 * state turns branch targets into labels. This assembler builds the
 * floating-point unit's moves, predicate moves, arithmetic, comparisons,
 * selects and half-precision packs, the transcendental operations, the byte
 * dot product, the move unit, memory, sampling and atomics, control flow and
 * conditional execution; every other opcode ends the compile.
 */
typedef struct _LAYOUT_STATE LAYOUT_STATE;
void AssembleInst(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, INST *psIn, HW_INST *psHwInst);
/* The longer of the two encodings of an ISA_PSB_WR record, with and without its last-write
 * flag. */
uint32_t GetPsbWriteMaxLength(COMPILER_STATE *psState, const HW_INST *psOut);

/* The immediate load of an ILOADIMM or ILOAD_PHAS_OFFSET into its slot register; the layout
 * puts the next phase's address into a phase-offset load later. */
void EncodeLoadImmediate(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst);

/* Argument uArgIdx of psIn into source slot uSlot (0-2) of an ISA_FOP record, with its modifiers.
 */
void EncodeFopSource(COMPILER_STATE *psState, const INST *psIn, uint32_t uArgIdx,
                     ISA_INST_FOP *psFop, uint32_t uSlot);
/* A slot's format (whole register) and modifier flags; psSrcMod may be NULL for slot 0 only. */
void EncodeFopSourceModifier(COMPILER_STATE *psState, ISA_INST_FOP *psFop, uint32_t uSlot,
                             const SOURCE_MODIFIER *psSrcMod);

/* Whether no byte of the argument's register from byte uByte upward is live; false without a chain.
 */
bool RegisterHasNoLiveBytesFrom(COMPILER_STATE *psState, const ARG *psArg, uint32_t uByte);

/*
 * A new predicate that is psPred (or nothing when it is QLU_REGTYPE_DUMMY)
 * OR (the bit field of the state words at uFieldPos, uFieldMask is not
 * zero); the comparison goes before psBefore in psBlock.
 */
ARG EmitStateFieldNonZeroTest(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                              const ARG asStateWords[2], const ARG *psPred, uint32_t uFieldPos,
                              uint32_t uFieldMask);

#endif /* QLU_BACKEND_ASM_H */
