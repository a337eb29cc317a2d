/*
 * Source modifiers.
 */
#include "inst_srcmod.h"

#include <math.h>
#include <string.h>

#include "inst_props.h"
#include "ir/insttab.h"

// These four bits pack a modifier's flags into a number from 0 to 15 that indexes the combination
// table, and the table's entries use the same packing. An absolute value followed by a negate
// within one modifier is 1 + 4 = 5. Changing a bit means reordering both the rows and the columns
// of the table.
#define MOD_INDEX_ABSOLUTE 1u
#define MOD_INDEX_CLAMP 2u
#define MOD_INDEX_NEGATE 4u
#define MOD_INDEX_FLOOR 8u
// Negative, so it can't be confused with a packed result, which lies between 0 and 15.
#define MOD_CANNOT_COMBINE (-16)

// Packs the flags for the table lookup. The component select is left out, so a caller that needs
// it has to carry it separately.
static uint32_t SourceModifierIndex(const SOURCE_MODIFIER *psMod)
{
    // No record means no modifier, which is index 0: the row and column that leave the other
    // modifier unchanged.
    if (psMod == NULL)
        return 0;
    return (psMod->bAbsolute ? MOD_INDEX_ABSOLUTE : 0) | (psMod->bClamp ? MOD_INDEX_CLAMP : 0) |
           (psMod->bNegate ? MOD_INDEX_NEGATE : 0) | (psMod->bFlr ? MOD_INDEX_FLOOR : 0);
}

/*
 * Row: the modifier applied first; column: the one applied to its result.
 * An entry is the single modifier with the same effect. Floor and clamp act
 * on the value as the earlier modifiers left it, so e.g. a clamp followed by
 * an absolute value is a clamp, but an absolute value after a negated clamp
 * is not expressible. One modifier floors before anything else, so a floor
 * applied after an absolute value, negation or clamp (floor(-x), floor(|x|))
 * has no single form either.
 */
#define X MOD_CANNOT_COMBINE
/* clang-format off */
static const int32_t g_aiCombineSourceModifiers[16 * 16] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    1,  1,  3,  3,  5,  5,  7,  7,  X,  X,  X,  X,  X,  X,  X,  X,
    2,  X,  2,  X,  6,  X,  6,  X,  10, X,  10, X,  14, X,  14, X,
    3,  X,  3,  X,  7,  X,  7,  X,  X,  X,  X,  X,  X,  X,  X,  X,
    4,  1,  X,  3,  0,  5,  X,  7,  X,  X,  X,  X,  X,  X,  X,  X,
    5,  1,  X,  3,  1,  5,  X,  7,  X,  X,  X,  X,  X,  X,  X,  X,
    6,  X,  X,  X,  2,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,
    7,  X,  X,  X,  3,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,
    8,  X,  X,  X,  X,  X,  X,  X,  8,  X,  X,  X,  X,  X,  X,  X,
    9,  9,  X,  X,  X,  X,  X,  X,  9,  9,  X,  X,  X,  X,  X,  X,
    10, X,  X,  X,  X,  X,  X,  X,  10, X,  X,  X,  X,  X,  X,  X,
    11, X,  X,  X,  X,  X,  X,  X,  11, X,  X,  X,  X,  X,  X,  X,
    12, X,  X,  X,  X,  X,  X,  X,  12, X,  X,  X,  X,  X,  X,  X,
    13, X,  X,  X,  X,  X,  X,  X,  13, X,  X,  X,  X,  X,  X,  X,
    14, X,  X,  X,  X,  X,  X,  X,  14, X,  X,  X,  X,  X,  X,  X,
    15, X,  X,  X,  X,  X,  X,  X,  15, X,  X,  X,  X,  X,  X,  X,
};
/* clang-format on */
#undef X

// The type selects which parameter block of the instruction's union is in use, so the functions
// below switch on it before they touch the union.
static uint32_t InstType(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    return g_psInstDesc[psInst->eOpcode].eType;
}

// Finds the modifier record of one source inside the parameter block that matches the instruction
// type, or returns NULL if that source has none. The result points into the block itself, so
// writing through it changes the instruction even though psInst is const. The other accessors go
// through here and inherit its rules on the index.
SOURCE_MODIFIER *GetSourceModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx)
{
    switch (InstType(psState, psInst)) {
    case QLU_INST_TYPE_MODIFIER:
    case QLU_INST_TYPE_INT32MOD:
        // For these block types an index past the array is a caller error and asserts, whereas the
        // compare, sincos, AF32 and FOP cases answer NULL.
        QLU_ASSERT(psState, uArgIdx < MAX_MODIFIER_SOURCES);
        return &psInst->u.psModifier->asSrcMod[uArgIdx];
    case QLU_INST_TYPE_INT8ALU:
    case QLU_INST_TYPE_INT16ALU:
        QLU_ASSERT(psState, uArgIdx < MAX_MODIFIER_SOURCES);
        return &psInst->u.psInt816->asSrcMod[uArgIdx];
    case QLU_INST_TYPE_FLTCOMPARE:
        // Compare instructions can have sources beyond the modifier array, and those report no
        // record.
        return uArgIdx < MAX_FLTCOMPARE_MODIFIER_SOURCES ? &psInst->u.psFltCompare->asSrcMod[uArgIdx]
                                                         : NULL;
    case QLU_INST_TYPE_SINCOS:
        return uArgIdx == 0 ? &psInst->u.psSinCos->sAF32.sSrcMod : NULL;
    case QLU_INST_TYPE_AF32:
        return uArgIdx == 0 ? &psInst->u.psAF32->sSrcMod : NULL;
    case QLU_INST_TYPE_FOP:
        /* Only the ALU sources have modifiers; the mask and predicate sources have none. */
        return uArgIdx < FOP_ALU_SOURCE_COUNT ? &psInst->u.psFOP->asSrcMod[uArgIdx].sMod.sMod
                                              : NULL;
    default:
        return NULL;
    }
}

// Resets the component select along with the flags, so the record afterwards packs to index 0 and
// selects component 0.
void InitSourceModifier(SOURCE_MODIFIER *psMod)
{
    psMod->bNegate = 0;
    psMod->bAbsolute = 0;
    psMod->bFlr = 0;
    psMod->uComponent = 0;
    psMod->bClamp = 0;
}

// The component select doesn't count: a source that only selects component 2 is reported as
// unmodified.
bool IsSourceModifierUsed(const SOURCE_MODIFIER *psMod)
{
    return psMod->bNegate || psMod->bAbsolute || psMod->bFlr || psMod->bClamp;
}

bool HasAnySourceModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx)
{
    QLU_ASSERT(psState, uArgIdx < GetArgumentCount(psInst));
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArgIdx);
    return psMod != NULL && IsSourceModifierUsed(psMod);
}

// Visits each argument of the instruction, so for block types that assert on the index the
// argument count must not exceed MAX_MODIFIER_SOURCES.
bool InstHasAnySourceModifier(COMPILER_STATE *psState, const INST *psInst)
{
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        if (HasAnySourceModifier(psState, psInst, uArg))
            return true;
    return false;
}

// Tests only the two flags named. A source that is merely negated or clamped gives false.
bool HasAbsoluteOrFloorModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx)
{
    QLU_ASSERT(psState, uArgIdx < GetArgumentCount(psInst));
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArgIdx);
    return psMod != NULL && (psMod->bAbsolute || psMod->bFlr);
}

// A source without a modifier record reads as not negated, so callers need not check the
// instruction type first. The absolute and floor getters below behave the same way.
bool GetSourceNegate(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx)
{
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArgIdx);
    return psMod != NULL && psMod->bNegate;
}

bool GetSourceAbsolute(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx)
{
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArgIdx);
    return psMod != NULL && psMod->bAbsolute;
}

bool GetSourceFloor(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx)
{
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArgIdx);
    return psMod != NULL && psMod->bFlr;
}

// Lookup for the setters: unlike the getters, they have nowhere to store a value if the source has
// no record, so that case asserts.
static SOURCE_MODIFIER *RequireSourceModifier(COMPILER_STATE *psState, const INST *psInst,
                                              uint32_t uArgIdx)
{
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArgIdx);
    QLU_ASSERT(psState, psMod != NULL);
    return psMod;
}

void SetSourceNegate(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx, bool bValue)
{
    RequireSourceModifier(psState, psInst, uArgIdx)->bNegate = bValue;
}

void SetSourceAbsolute(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx, bool bValue)
{
    RequireSourceModifier(psState, psInst, uArgIdx)->bAbsolute = bValue;
}

void SetSourceFloor(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx, bool bValue)
{
    RequireSourceModifier(psState, psInst, uArgIdx)->bFlr = bValue;
}

// Flips the flag that is applied last, so the source's value changes sign whatever other modifiers
// it has: -|x| becomes |x|.
void InvertSourceNegate(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx)
{
    SOURCE_MODIFIER *psMod = RequireSourceModifier(psState, psInst, uArgIdx);
    psMod->bNegate = !psMod->bNegate;
}

// Lenient form of SetSourceNegate. Without a record the request is dropped silently, even when
// bValue is true, so the caller must be able to live with that.
void SetSourceNegateIfPresent(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx, bool bValue)
{
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArgIdx);
    if (psMod != NULL)
        psMod->bNegate = bValue;
}

// Compare and FOP sources have modifier records too, but their types aren't listed here, so their
// component select is reported as 0 without being read.
uint32_t GetComponentSelect(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx)
{
    switch (InstType(psState, psInst)) {
    case QLU_INST_TYPE_MODIFIER:
    case QLU_INST_TYPE_INT8ALU:
    case QLU_INST_TYPE_INT16ALU:
    case QLU_INST_TYPE_INT32MOD:
    case QLU_INST_TYPE_SINCOS:
    case QLU_INST_TYPE_AF32: {
        const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArgIdx);
        return psMod != NULL ? psMod->uComponent : 0;
    }
    default:
        return 0;
    }
}

// Mirrors GetComponentSelect: the same types store the value. Elsewhere component 0 is accepted as
// a no-op, because that is what the getter reports anyway, and a nonzero component asserts.
void SetComponentSelect(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx, uint32_t uComponent)
{
    SOURCE_MODIFIER *psMod = NULL;
    switch (InstType(psState, psInst)) {
    case QLU_INST_TYPE_MODIFIER:
    case QLU_INST_TYPE_INT8ALU:
    case QLU_INST_TYPE_INT16ALU:
    case QLU_INST_TYPE_INT32MOD:
    case QLU_INST_TYPE_SINCOS:
    case QLU_INST_TYPE_AF32:
        psMod = GetSourceModifier(psState, psInst, uArgIdx);
        break;
    default:
        break;
    }
    if (psMod != NULL)
        psMod->uComponent = uComponent;
    else
        QLU_ASSERT(psState, uComponent == 0);
}

// Overwrites the whole record, component select included. Whatever was there is lost;
// ApplySourceModifier is the one that merges.
void SetSourceModifier(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx,
                       const SOURCE_MODIFIER *psMod)
{
    SOURCE_MODIFIER *psTempSrcMod = GetSourceModifier(psState, psInst, uArgIdx);
    QLU_ASSERT(psState, psTempSrcMod != NULL);
    *psTempSrcMod = *psMod;
}

// Transfers the record and leaves the origin with no modifier. Only the modifier moves; the source
// arguments themselves stay where they are.
void MoveSourceModifier(COMPILER_STATE *psState, INST *psToInst, uint32_t uToIdx, INST *psFromInst,
                        uint32_t uFromIdx)
{
    SOURCE_MODIFIER *psFromSrcMod = GetSourceModifier(psState, psFromInst, uFromIdx);
    QLU_ASSERT(psState, psFromSrcMod != NULL);
    SOURCE_MODIFIER *psToSrcMod = GetSourceModifier(psState, psToInst, uToIdx);
    QLU_ASSERT(psState, psToSrcMod != NULL);
    // With both ends on the same slot, the reset below would wipe the modifier that was meant to
    // be kept.
    if (psToSrcMod == psFromSrcMod)
        return;
    *psToSrcMod = *psFromSrcMod;
    InitSourceModifier(psFromSrcMod);
}

bool EqualSourceModifiers(COMPILER_STATE *psState, const INST *psInst1, uint32_t uArg1,
                          const INST *psInst2, uint32_t uArg2)
{
    const SOURCE_MODIFIER *psMod1 = GetSourceModifier(psState, psInst1, uArg1);
    QLU_ASSERT(psState, psMod1 != NULL);
    const SOURCE_MODIFIER *psMod2 = GetSourceModifier(psState, psInst2, uArg2);
    QLU_ASSERT(psState, psMod2 != NULL);
    return psMod1->bNegate == psMod2->bNegate && psMod1->bAbsolute == psMod2->bAbsolute &&
           psMod1->bFlr == psMod2->bFlr && psMod1->uComponent == psMod2->uComponent;
}

// The arguments are compared first, so differing arguments give false without a modifier lookup.
// If they are equal, both sources must have modifier records, since EqualSourceModifiers asserts
// on a missing one.
bool EqualSrcArgsWithModifiers(COMPILER_STATE *psState, const INST *psInst1, uint32_t uInst1SrcIdx,
                               const INST *psInst2, uint32_t uInst2SrcIdx)
{
    QLU_ASSERT(psState, uInst1SrcIdx < GetArgumentCount(psInst1));
    QLU_ASSERT(psState, uInst2SrcIdx < GetArgumentCount(psInst2));
    return EqualArgs(&psInst1->asArg[uInst1SrcIdx], &psInst2->asArg[uInst2SrcIdx]) &&
           EqualSourceModifiers(psState, psInst1, uInst1SrcIdx, psInst2, uInst2SrcIdx);
}

// Evaluates a modifier on a constant in the fixed order floor, absolute, clamp, negate. With all
// four set, -1.5 goes to -2, 2, 1 and finally -1. The combination table assumes this order, so the
// steps can't be rearranged on their own.
float ApplyFloatSourceModifiers(const SOURCE_MODIFIER *psMod, float fValue)
{
    if (psMod->bFlr)
        fValue = floorf(fValue);
    if (psMod->bAbsolute)
        fValue = fabsf(fValue);
    // A NaN fails both comparisons and passes through the clamp unchanged.
    if (psMod->bClamp) {
        if (fValue < 0.0f)
            fValue = 0.0f;
        else if (fValue > 1.0f)
            fValue = 1.0f;
    }
    // Negation comes after the clamp, so a negated clamp yields values from -1 to 0 rather than
    // being cut off at 0.
    if (psMod->bNegate)
        fValue = -fValue;
    return fValue;
}

// Only the flags are applied. The component select is ignored, so fValue must already be the value
// of the selected component. A source without a record returns it unchanged.
float ApplySourceModifierToConstant(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx,
                                    float fValue)
{
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArgIdx);
    return psMod != NULL ? ApplyFloatSourceModifiers(psMod, fValue) : fValue;
}

// Lists the types whose block is read through psModifier for bSaturate. The 8-bit and 16-bit types
// otherwise use psInt816, so the flag has to sit at the same place in both blocks.
static bool HasSaturateFlag(uint32_t eInstType)
{
    return eInstType == QLU_INST_TYPE_MODIFIER || eInstType == QLU_INST_TYPE_INT8ALU ||
           eInstType == QLU_INST_TYPE_INT16ALU || eInstType == QLU_INST_TYPE_INT32MOD;
}

bool GetIntInstSaturate(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < ARRAY_SIZE(g_psInstDesc));
    if (!HasSaturateFlag(g_psInstDesc[psInst->eOpcode].eType))
        return false;
    return psInst->u.psModifier->bSaturate != 0;
}

// Can only turn saturation on. Types without the flag abort here, while GetIntInstSaturate simply
// answers false for them.
void SetIntInstSaturate(COMPILER_STATE *psState, INST *psInst)
{
    if (!HasSaturateFlag(InstType(psState, psInst)))
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    psInst->u.psModifier->bSaturate = 1;
}

// Looks up the single modifier equal to applying psFirst and then psSecond. Either may be NULL,
// meaning no modifier. Negate then absolute is entry 4 * 16 + 1, which holds 1, since |-x| is |x|.
// The order matters: absolute then negate is entry 1 * 16 + 4 and gives 5, or -|x|.
bool CombineSourceModifiers(const SOURCE_MODIFIER *psFirst, const SOURCE_MODIFIER *psSecond,
                            SOURCE_MODIFIER *psOut)
{
    int32_t iResult =
        g_aiCombineSourceModifiers[SourceModifierIndex(psFirst) * 16 + SourceModifierIndex(psSecond)];
    // A failed combination leaves psOut untouched.
    if (iResult == MOD_CANNOT_COMBINE)
        return false;
    // A NULL psOut turns the call into a pure test of whether the two can be merged.
    if (psOut != NULL) {
        // The result takes its component select from psSecond; the one in psFirst is dropped.
        uint32_t uComponent = psSecond != NULL ? psSecond->uComponent : 0;
        psOut->bAbsolute = (iResult & MOD_INDEX_ABSOLUTE) != 0;
        psOut->bClamp = (iResult & MOD_INDEX_CLAMP) != 0;
        psOut->bNegate = (iResult & MOD_INDEX_NEGATE) != 0;
        psOut->bFlr = (iResult & MOD_INDEX_FLOOR) != 0;
        psOut->uComponent = uComponent;
    }
    return true;
}

// Asks whether psMod can be slipped in beneath the modifier the source already has, without
// changing the instruction. FOP sources are refused although they have records, because their type
// isn't in the list.
bool CanApplySourceModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx,
                            const SOURCE_MODIFIER *psMod, SOURCE_MODIFIER *psOut)
{
    switch (InstType(psState, psInst)) {
    case QLU_INST_TYPE_MODIFIER:
    case QLU_INST_TYPE_INT8ALU:
    case QLU_INST_TYPE_INT16ALU:
    case QLU_INST_TYPE_INT32MOD:
    case QLU_INST_TYPE_FLTCOMPARE:
    case QLU_INST_TYPE_SINCOS:
    case QLU_INST_TYPE_AF32:
        break;
    default:
        return false;
    }
    const SOURCE_MODIFIER *psExisting = GetSourceModifier(psState, psInst, uArgIdx);
    if (psExisting == NULL)
        return true;
    // psMod goes first because it acts on the raw value and the existing modifier then acts on
    // that result. Swapping the arguments would change the answer for pairs such as negate and
    // absolute.
    return CombineSourceModifiers(psMod, psExisting, psOut);
}

// Merges psMod into the source so that it takes effect before the modifier already there. With |x|
// on the source, applying a negate leaves |x|. The source needs a record and the pair must be
// combinable, which CanApplySourceModifier can tell beforehand.
void ApplySourceModifier(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx,
                         const SOURCE_MODIFIER *psMod)
{
    SOURCE_MODIFIER *psExistingSourceMod = GetSourceModifier(psState, psInst, uArgIdx);
    QLU_ASSERT(psState, psExistingSourceMod != NULL);
    // The combined result is written into the very record that serves as the second operand, so
    // the operand is read from a copy.
    SOURCE_MODIFIER sExisting = *psExistingSourceMod;
    bool bRet = CombineSourceModifiers(psMod, &sExisting, psExistingSourceMod);
    QLU_ASSERT(psState, bRet);
}

/* Hardware-accepted modifiers, per source: */
#define SRCMOD_ABS 0x01u
// These bits are numbered differently from MOD_INDEX_*: negate is 2 here and 4 there, so the two
// sets can't be mixed. Clamp has no bit in this set.
#define SRCMOD_NEG 0x02u
#define SRCMOD_FLR 0x04u
// Gives 0x10, 0x20 and 0x40 for 1, 2 and 3. Component 0 must not be passed, as the shift count
// would be negative; it needs no permission bit.
#define SRCMOD_COMPONENT(n) (0x10u << ((n)-1)) /* component select 1 to 3 */

#define SRCMOD_AN (SRCMOD_ABS | SRCMOD_NEG)
#define SRCMOD_ANF (SRCMOD_ABS | SRCMOD_NEG | SRCMOD_FLR)
#define SRCMOD_INT816 (SRCMOD_AN | SRCMOD_COMPONENT(1) | SRCMOD_COMPONENT(2) | SRCMOD_COMPONENT(3))

/* The masks of an opcode's sources; count 0 where no modifier is allowed. */
static uint32_t GetValidSourceModifierMasks(COMPILER_STATE *psState, const INST *psInst,
                                            uint32_t auMask[3])
{
    // Only the entries below the returned count are written, so the caller must check its source
    // index against that count before reading the array.
    switch (psInst->eOpcode) {
    case IFMOV:
        auMask[0] = SRCMOD_ANF;
        return 1;
    case IFADD:
        // The two sources differ: floor is accepted on source 1 but not on source 0.
        auMask[0] = SRCMOD_AN;
        auMask[1] = SRCMOD_ANF;
        return 2;
    case IFMUL:
    case IFMAD:
        auMask[0] = SRCMOD_AN;
        auMask[1] = SRCMOD_AN;
        // Floor is accepted only on the third source here.
        auMask[2] = SRCMOD_ANF;
        return 3;
    case IFFRC:
        auMask[0] = SRCMOD_AN;
        return 1;
    case IUMOV8:
    case IIMOV8:
    case IUMOV16:
    case IIMOV16:
        auMask[0] = SRCMOD_INT816;
        return 1;
    case IUADD8:
    case IUMUL8:
    case IIADD8:
    case IIMUL8:
    case IUADD16:
    case IUMUL16:
    case IIADD16:
    case IIMUL16:
        auMask[0] = auMask[1] = SRCMOD_INT816;
        return 2;
    case IUMAD8:
    case IIMAD8:
    case IUMAD16:
    case IIMAD16:
        auMask[0] = auMask[1] = auMask[2] = SRCMOD_INT816;
        return 3;
    case IFPOW:
        auMask[0] = auMask[1] = SRCMOD_AN;
        return 2;
    default:
        break;
    }
    // The range tests here and below depend on the order of the opcode enumeration. An opcode
    // inserted between the two ends picks up these masks without further notice.
    if ((psInst->eOpcode >= IFRCP && psInst->eOpcode <= IFCOS) || psInst->eOpcode == IFATAN_HP) {
        const AF32_PARAMS *psAF32 = GetAF32ParamsConst(psState, psInst);
        // Component select 2 is allowed only when the first format field is 1; selects 1 and 3 are
        // refused in either case.
        auMask[0] = psAF32->auFormat[0] == 1 ? (SRCMOD_AN | SRCMOD_COMPONENT(2)) : SRCMOD_AN;
        return 1;
    }
    if (psInst->eOpcode >= IADD64 && psInst->eOpcode <= ISMADD64) {
        auMask[0] = auMask[1] = auMask[2] = SRCMOD_AN;
        return 3;
    }
    return 0;
}

// Checks a proposed set of modifiers against what the opcode accepts for that source. For IFADD,
// floor on source 0 fails because its mask lacks 0x04, while the same request on source 1 passes.
bool IsValidSourceModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg, bool bNegate,
                           bool bAbsolute, bool bFlr, uint32_t uComponent)
{
    // Having no modifier is valid for any opcode and any source, so this returns before the table
    // lookup and its assertion on the index.
    if (!bNegate && !bAbsolute && !bFlr && uComponent == 0)
        return true;
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    uint32_t auMask[3];
    uint32_t uModCount = GetValidSourceModifierMasks(psState, psInst, auMask);
    if (uModCount == 0)
        return false;
    // Once an opcode accepts modifiers at all, asking about a source beyond its masks asserts
    // instead of returning false.
    QLU_ASSERT(psState, uArg < uModCount);
    uint32_t uMask = auMask[uArg];
    if ((bNegate && (uMask & SRCMOD_NEG) == 0) || (bAbsolute && (uMask & SRCMOD_ABS) == 0) ||
        (bFlr && (uMask & SRCMOD_FLR) == 0))
        return false;
    // The upper bound is tested first, so the shift in SRCMOD_COMPONENT never sees a value above
    // 3.
    if (uComponent != 0)
        return uComponent <= 3 && (uMask & SRCMOD_COMPONENT(uComponent)) != 0;
    return true;
}

static void SwapModifierRecords(SOURCE_MODIFIER *psA, SOURCE_MODIFIER *psB)
{
    SOURCE_MODIFIER sTemp = *psA;
    *psA = *psB;
    *psB = sTemp;
}

/* A source index held in the block follows its source to the other slot. */
static void SwapSourceIndexField(uint32_t *puField, uint32_t uSrc1Idx, uint32_t uSrc2Idx)
{
    // The second test must remain an else: run on its own, it would see the value just stored and
    // switch it straight back. A field that names neither source is left alone.
    if (*puField == uSrc1Idx)
        *puField = uSrc2Idx;
    else if (*puField == uSrc2Idx)
        *puField = uSrc1Idx;
}

// Exchanges two sources together with the block data tied to their positions, so that modifiers
// stay with the argument they belong to. It doesn't check that the operation gives the same result
// afterwards; CommuteSrc01 does that for sources 0 and 1.
void SwapInstSources(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc1Idx, uint32_t uSrc2Idx)
{
    SwapArgsBetweenInsts(psState, psInst, uSrc1Idx, psInst, uSrc2Idx);

    switch (InstType(psState, psInst)) {
    case QLU_INST_TYPE_MODIFIER:
    case QLU_INST_TYPE_INT32MOD:
    case QLU_INST_TYPE_INT8ALU:
    case QLU_INST_TYPE_INT16ALU:
        QLU_ASSERT(psState, uSrc1Idx < MAX_MODIFIER_SOURCES);
        QLU_ASSERT(psState, uSrc2Idx < MAX_MODIFIER_SOURCES);
        // The 8-bit and 16-bit types are also reached through psModifier here, so asSrcMod must be
        // laid out identically in both blocks.
        SwapModifierRecords(&psInst->u.psModifier->asSrcMod[uSrc1Idx],
                            &psInst->u.psModifier->asSrcMod[uSrc2Idx]);
        break;
    case QLU_INST_TYPE_FLTCOMPARE:
        // Both sources must lie inside the modifier array or both outside it. A mixed pair would
        // leave a modifier with no slot to move to, so it asserts.
        if (uSrc1Idx < MAX_FLTCOMPARE_MODIFIER_SOURCES) {
            QLU_ASSERT(psState, uSrc2Idx < MAX_FLTCOMPARE_MODIFIER_SOURCES);
            SwapModifierRecords(&psInst->u.psFltCompare->asSrcMod[uSrc1Idx],
                                &psInst->u.psFltCompare->asSrcMod[uSrc2Idx]);
        } else {
            QLU_ASSERT(psState, uSrc2Idx >= MAX_FLTCOMPARE_MODIFIER_SOURCES);
        }
        break;
    case QLU_INST_TYPE_INTHW: {
        QLU_ASSERT(psState, uSrc1Idx < INTHW_SOURCE_COUNT);
        QLU_ASSERT(psState, uSrc2Idx < INTHW_SOURCE_COUNT);
        INTHW_PARAMS *psIntHw = psInst->u.psIntHw;
        INTHW_SOURCE_MODIFIER sTemp = psIntHw->asSrcMod[uSrc1Idx];
        psIntHw->asSrcMod[uSrc1Idx] = psIntHw->asSrcMod[uSrc2Idx];
        psIntHw->asSrcMod[uSrc2Idx] = sTemp;
        // These fields hold source indices, not values. After swapping sources 0 and 2, a field
        // holding 0 becomes 2 and so still refers to the same argument.
        SwapSourceIndexField(&psIntHw->uBypass0, uSrc1Idx, uSrc2Idx);
        SwapSourceIndexField(&psIntHw->uBypass1, uSrc1Idx, uSrc2Idx);
        SwapSourceIndexField(&psIntHw->uTestRHS, uSrc1Idx, uSrc2Idx);
        break;
    }
    case QLU_INST_TYPE_DOT8:
        QLU_ASSERT(psState, uSrc1Idx < 2);
        QLU_ASSERT(psState, uSrc2Idx < 2);
        // Flips uWord between 0 and 1. Values above 1 are kept, and so is the field when the first
        // destination is unused.
        if (psInst->asDest[0].uType != QLU_REGTYPE_UNUSEDDEST && psInst->u.psDot8->uWord <= 1)
            psInst->u.psDot8->uWord = 1 - psInst->u.psDot8->uWord;
        break;
    default:
        break;
    }
}

// Exchanges sources 0 and 1 for opcodes whose descriptor marks them as commutable. The modifiers
// travel with them through SwapInstSources.
void CommuteSrc01(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    QLU_ASSERT(psState, g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SRC01COMMUTE);
    SwapInstSources(psState, psInst, 0, 1);
}

// Moves a source and copies its modifier record between instructions of the same type. Only the
// 8-bit, 16-bit and INT32MOD types are accepted; others abort, and by then the argument has
// already been moved. Unlike MoveSourceModifier, it doesn't reset the record it copied from.
void MoveSrcAndModifierSameType(COMPILER_STATE *psState, INST *psDestInst, uint32_t uDestArgIdx,
                                INST *psSrcInst, uint32_t uSrcArgIdx)
{
    QLU_ASSERT(psState, uDestArgIdx < GetArgumentCount(psDestInst));
    QLU_ASSERT(psState, uSrcArgIdx < GetArgumentCount(psSrcInst));
    MoveSrc(psState, psDestInst, uDestArgIdx, psSrcInst, uSrcArgIdx);

    uint32_t eDestType = InstType(psState, psDestInst);
    QLU_ASSERT(psState, eDestType == g_psInstDesc[psSrcInst->eOpcode].eType);
    if (eDestType != QLU_INST_TYPE_INT8ALU && eDestType != QLU_INST_TYPE_INT16ALU &&
        eDestType != QLU_INST_TYPE_INT32MOD)
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    QLU_ASSERT(psState, uSrcArgIdx < MAX_MODIFIER_SOURCES);
    QLU_ASSERT(psState, uDestArgIdx < MAX_MODIFIER_SOURCES);
    psDestInst->u.psModifier->asSrcMod[uDestArgIdx] = psSrcInst->u.psModifier->asSrcMod[uSrcArgIdx];
}

// Copies the argument and its modifier record without changing psSrcInst. The records are found
// through GetSourceModifier, so the two instructions may be of different types as long as both
// sources have one. The record is copied whole, without checking that the destination opcode
// accepts it; IsValidSourceModifier answers that.
void CopySrcAndModifier(COMPILER_STATE *psState, INST *psDestInst, uint32_t uDestArgIdx,
                        INST *psSrcInst, uint32_t uSrcArgIdx)
{
    QLU_ASSERT(psState, uDestArgIdx < GetArgumentCount(psDestInst));
    QLU_ASSERT(psState, uSrcArgIdx < GetArgumentCount(psSrcInst));
    SetSrcFromArg(psState, psDestInst, uDestArgIdx, &psSrcInst->asArg[uSrcArgIdx]);
    const SOURCE_MODIFIER *psSrcModifier = GetSourceModifier(psState, psSrcInst, uSrcArgIdx);
    QLU_ASSERT(psState, psSrcModifier != NULL);
    SOURCE_MODIFIER *psDestModifier = GetSourceModifier(psState, psDestInst, uDestArgIdx);
    QLU_ASSERT(psState, psDestModifier != NULL);
    *psDestModifier = *psSrcModifier;
}
