/*
 * Source modifiers: negate, absolute value, floor, clamp to 0..1 and a
 * component select on the sources of the instruction types that have them,
 * their composition, the modifiers the hardware accepts per opcode, and the
 * exchange of sources together with their modifiers.
 */
#ifndef QLU_INST_SRCMOD_H
#define QLU_INST_SRCMOD_H

#include <stdint.h>

#include "inst.h"

/* The record of a source, or none when its instruction type has none. */
SOURCE_MODIFIER *GetSourceModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx);
void InitSourceModifier(SOURCE_MODIFIER *psMod);
bool IsSourceModifierUsed(const SOURCE_MODIFIER *psMod);

bool HasAnySourceModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx);
bool InstHasAnySourceModifier(COMPILER_STATE *psState, const INST *psInst);
bool HasAbsoluteOrFloorModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx);

bool GetSourceNegate(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx);
bool GetSourceAbsolute(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx);
bool GetSourceFloor(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx);
void SetSourceNegate(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx, bool bValue);
void SetSourceAbsolute(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx, bool bValue);
void SetSourceFloor(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx, bool bValue);
void InvertSourceNegate(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx);
void SetSourceNegateIfPresent(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx, bool bValue);

uint32_t GetComponentSelect(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx);
void SetComponentSelect(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx, uint32_t uComponent);

void SetSourceModifier(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx,
                       const SOURCE_MODIFIER *psMod);
void MoveSourceModifier(COMPILER_STATE *psState, INST *psToInst, uint32_t uToIdx, INST *psFromInst,
                        uint32_t uFromIdx);
bool EqualSourceModifiers(COMPILER_STATE *psState, const INST *psInst1, uint32_t uArg1,
                          const INST *psInst2, uint32_t uArg2);
bool EqualSrcArgsWithModifiers(COMPILER_STATE *psState, const INST *psInst1, uint32_t uInst1SrcIdx,
                               const INST *psInst2, uint32_t uInst2SrcIdx);

/* A float constant read through a modifier: floor, absolute value, clamp,
 * then negation. */
float ApplyFloatSourceModifiers(const SOURCE_MODIFIER *psMod, float fValue);
float ApplySourceModifierToConstant(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx,
                                    float fValue);

bool GetIntInstSaturate(COMPILER_STATE *psState, const INST *psInst);
void SetIntInstSaturate(COMPILER_STATE *psState, INST *psInst);

/* The single modifier that reading through psFirst and then psSecond amounts
 * to (a missing modifier is none); false when no single modifier does. */
bool CombineSourceModifiers(const SOURCE_MODIFIER *psFirst, const SOURCE_MODIFIER *psSecond,
                            SOURCE_MODIFIER *psOut);
bool CanApplySourceModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx,
                            const SOURCE_MODIFIER *psMod, SOURCE_MODIFIER *psOut);
void ApplySourceModifier(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx,
                         const SOURCE_MODIFIER *psMod);
/* Whether the hardware accepts the modifier on that source of the opcode. */
bool IsValidSourceModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg, bool bNegate,
                           bool bAbsolute, bool bFlr, uint32_t uComponent);

void SwapInstSources(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc1Idx, uint32_t uSrc2Idx);
void CommuteSrc01(COMPILER_STATE *psState, INST *psInst);
void MoveSrcAndModifierSameType(COMPILER_STATE *psState, INST *psDestInst, uint32_t uDestArgIdx,
                                INST *psSrcInst, uint32_t uSrcArgIdx);
void CopySrcAndModifier(COMPILER_STATE *psState, INST *psDestInst, uint32_t uDestArgIdx,
                        INST *psSrcInst, uint32_t uSrcArgIdx);

#endif /* QLU_INST_SRCMOD_H */
