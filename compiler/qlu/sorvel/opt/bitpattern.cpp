/*
 * Arithmetic and bit-pattern rewrites: each recognises a small group of
 * instructions computing something the shader core does more directly
 * (a linear interpolation in two instructions, a reciprocal of a reciprocal,
 * a 64-bit product shifted back into 32 bits, a shift read only by unpacks
 * or comparisons, single-channel packs joined by shifts and ORs, two halves
 * of a register put back together) and replaces it.
 */
#include "opt/bitpattern.h"

#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/floathw.h"
#include "opt/inthw.h"
#include "opt/iselect.h"
#include "opt/moveelim.h"
#include "opt/simplifiers.h"
#include "usedef.h"

#define FLOAT32_ONE 0x3F800000u

/* ---- Linear interpolation ---- */

static bool SameShape(const INST *psA, const INST *psB)
{
    return EqualPredicates(psA, psB) &&
           GetBit(psA->auFlag, INST_LOWP) == GetBit(psB->auFlag, INST_LOWP);
}

/* Whether psAdd is 1.0 + (-x); the negated source's index in *puNegSrc. */
static bool IsOneMinus(COMPILER_STATE *psState, const INST *psAdd, uint32_t *puNegSrc)
{
    // The addition may hold the constant in either source, so both orders are tried. The 1.0 must
    // carry no modifier, and the other source must be negated without absolute or floor, because
    // the caller matches that argument directly as x.
    for (uint32_t uOne = 0; uOne < 2; uOne++) {
        uint32_t uOther = 1 - uOne;
        if (IsImmediateSrcOfValue(psState, &psAdd->asArg[uOne], FLOAT32_ONE) &&
            !HasAnySourceModifier(psState, psAdd, uOne) &&
            GetSourceNegate(psState, psAdd, uOther) &&
            !HasAbsoluteOrFloorModifier(psState, psAdd, uOther)) {
            *puNegSrc = uOther;
            return true;
        }
    }
    return false;
}

// Turns x*y + (1-x)*z into x*(y-z) + z. With x = 0.25, y = 8 and z = 4, the old form gives 2 + 3 =
// 5 and the new one 0.25*4 + 4 = 5. The three instructions 1-x, product and MAD become a
// subtraction and a MAD, provided nothing else reads 1-x. Returns false with nothing changed when
// the pattern does not match.
static bool RewriteInterpolationAt(COMPILER_STATE *psState, INST *psMad)
{
    // A negate or absolute on a MAD source would break the identity, so the pattern is accepted
    // only with plain sources.
    for (uint32_t uSrc = 0; uSrc < 3; uSrc++)
        if (HasAnySourceModifier(psState, psMad, uSrc))
            return false;
    INST *psMul = GetArgDefInst(psState, &psMad->asArg[2], NULL);
    if (psMul == NULL || psMul->eOpcode != IFMUL || !SameShape(psMul, psMad))
        return false;
    uint32_t uUseSrc = 0;
    // The product is freed below, so this MAD must be its only reader, and must read it as the
    // addend.
    if (GetSingleUseSrcInst(psState, &psMul->asDest[0], &uUseSrc) != psMad || uUseSrc != 2)
        return false;
    if (HasAnySourceModifier(psState, psMul, 0) || HasAnySourceModifier(psState, psMul, 1))
        return false;
    // Either factor of the product may be the 1-x term; the remaining one is then z.
    for (uint32_t uFactor = 0; uFactor < 2; uFactor++) {
        INST *psAdd = GetArgDefInst(psState, &psMul->asArg[uFactor], NULL);
        uint32_t uNeg = 0;
        if (psAdd == NULL || psAdd->eOpcode != IFADD || !SameShape(psAdd, psMul) ||
            !IsOneMinus(psState, psAdd, &uNeg))
            continue;
        // The x inside 1-x must also be one of the two factors of the MAD, and the factor left
        // over is y. If neither matches, the other factor of the product still gets its turn.
        int32_t iX = -1;
        for (uint32_t uMadSrc = 0; uMadSrc < 2 && iX < 0; uMadSrc++)
            if (EqualArgs(&psAdd->asArg[uNeg], &psMad->asArg[uMadSrc]))
                iX = (int32_t)uMadSrc;
        if (iX < 0)
            continue;
        uint32_t uY = 1 - (uint32_t)iX, uZ = 1 - uFactor;
        /* t = y - z takes over the product's destination, predicate and precision. */
        ARG sNew = MakeNewTempArg(psState);
        INST *psSub = EmitInst2Src(psState, psMad->psBlock, psMul, psMad, IFADD, &sNew,
                                   &psMad->asArg[uY], &psMul->asArg[uZ]);
        SetSourceNegate(psState, psSub, 1, true);
        MoveDestWithOldDest(psState, psSub, 0, psMul, 0);
        CopyInstPredicate(psState, psSub, psMul);
        SetBit(psSub->auFlag, INST_LOWP, GetBit(psMul->auFlag, INST_LOWP));
        // Read after the destination has been moved, so sT names the product's old destination and
        // not the placeholder sNew.
        ARG sT = psSub->asDest[0];
        ARG sZ = psMul->asArg[uZ];
        SetSrcFromArg(psState, psMad, uY, &sT);
        SetSrcFromArg(psState, psMad, 2, &sZ);
        RemoveAndFreeInst(psState, psMul);
        if (psAdd->asDest[0].uType == QLU_REGTYPE_TEMP) {
            USEDEF_CHAIN *psChain =
                UseDefGetChain(psState, QLU_REGTYPE_TEMP, psAdd->asDest[0].uNumber);
            // Other instructions may still read 1-x, so the addition goes only when no channel of
            // its result is live any more.
            if (UseDefChainGetLiveChanMask(psState, psChain) == 0) {
                ClearDestSrcDefSet(psState, psAdd, 0);
                RemoveAndFreeInst(psState, psAdd);
            }
        }
        return true;
    }
    return false;
}

// Sets *pbChanged on a rewrite but never clears it, so a caller can gather the outcome of several
// blocks in one flag.
void RewriteLinearInterpolation(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbChanged)
{
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;) {
        INST *psNext = GetNextInst(psInst);
        if (psInst->eOpcode == IFMAD && RewriteInterpolationAt(psState, psInst))
            *pbChanged = true;
        psInst = psNext;
    }
}

static void RewriteInterpolationInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    bool bChanged = false;
    RewriteLinearInterpolation(psState, psBlock, &bChanged);
}

void RewriteLinearInterpolationInBlocks(COMPILER_STATE *psState)
{
    ForEachBlockInProgram(psState, NULL, RewriteInterpolationInBlock, false, NULL);
}

/* ---- Reciprocal of a reciprocal ---- */

static bool IsF32Result(COMPILER_STATE *psState, INST *psInst)
{
    return GetAF32Params(psState, psInst)->auFormat[1] == FLOAT_FMT_F32;
}

// Turns each 1/(1/x) that reads psInst into a move of x, then tries to remove that move. psInst
// itself stays, since users that fail the tests still read it.
void FoldReciprocalOfReciprocal(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFRCP);
    // The fold drops two roundings and so can change the last bits of the result, which is why
    // precise instructions are left alone, here and among the users.
    if (InstIsPrecise(psInst) || !IsF32Result(psState, psInst) ||
        psInst->asDest[0].uType != QLU_REGTYPE_TEMP)
        return;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, psInst->asDest[0].uNumber);
    // Rewriting a user changes its source and with it the chain being walked, so the users are
    // gathered before the first one is touched.
    std::vector<INST *> apsUsers;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse->eType != USE_TYPE_SRC || psUse->u.psInst->eOpcode != IFRCP ||
            InstIsPrecise(psUse->u.psInst))
            continue;
        QLU_ASSERT(psState, psUse->uLocation == 0);
        apsUsers.push_back(psUse->u.psInst);
    }
    for (INST *psUser : apsUsers) {
        // A modifier on the user's source sits between the two reciprocals: 1/(-(1/x)) is -x, not
        // x, so such users are skipped. A modifier on the inner source is kept, because it is
        // copied along with that source below.
        if (!PredicateContains(psState, psInst, psUser) ||
            HasAnySourceModifier(psState, psUser, 0) || !IsF32Result(psState, psUser))
            continue;
        SetOpcode(psState, psUser, IFMOV);
        CopySrcAndModifier(psState, psUser, 0, psInst, 0);
        TryEliminateFMOV(psState, psUser, NULL);
    }
}

/* ---- 64-bit products by powers of two ---- */

static bool IsShiftByImm(COMPILER_STATE *psState, const INST *psInst, uint32_t eOpcode,
                         uint32_t uCount)
{
    // Accepts a null instruction, so callers can pass the result of a failed lookup straight in.
    return psInst != NULL && psInst->eOpcode == eOpcode &&
           IsImmediateSrcOfValue(psState, &psInst->asArg[1], uCount);
}

// Recognises (low >> k) | (high << (32-k)), where low and high are the halves of x * 2^k, and
// replaces the OR's result by x. For k = 4 and x = 0xABCDEF12 the low half is 0xBCDEF120 and the
// high half 0xA; the shifts give 0x0BCDEF12 and 0xA0000000, and their OR is x again.
static void FoldWideMultiply(COMPILER_STATE *psState, INST *psMul, void *)
{
    if (psMul->uDestCount != 2)
        return;
    uint32_t uValue = 0;
    int32_t iImm = FindFirstImmediateSrc(psState, psMul, &uValue);
    // Zero is tested separately because it passes the power-of-two test, and the search for uK
    // below would then find no matching bit.
    if (iImm < 0 || uValue == 0 || (uValue & (uValue - 1)) != 0)
        return;
    uint32_t uK = 0;
    while ((1u << uK) != uValue)
        uK++;
    uint32_t uLowSrc = 0, uHighSrc = 0;
    INST *psLow = GetSingleUseSrcInstSamePredicate(psState, psMul, &psMul->asDest[0], &uLowSrc);
    INST *psHigh = GetSingleUseSrcInstSamePredicate(psState, psMul, &psMul->asDest[1], &uHighSrc);
    // Each half must be the value being shifted, source 0, and not the shift count.
    if (!IsShiftByImm(psState, psLow, ISHR, uK) || uLowSrc != 0 ||
        !IsShiftByImm(psState, psHigh, ISHL, 32 - uK) || uHighSrc != 0)
        return;
    uint32_t uLowUse = 0, uHighUse = 0;
    INST *psOr = GetSingleUseSrcInstSamePredicate(psState, psLow, &psLow->asDest[0], &uLowUse);
    INST *psOr2 = GetSingleUseSrcInstSamePredicate(psState, psHigh, &psHigh->asDest[0], &uHighUse);
    if (psOr == NULL || psOr != psOr2 || psOr->eOpcode != IOR)
        return;
    // Both shifts feed the same OR and each is read once, so they must occupy its two different
    // sources.
    QLU_ASSERT(psState, uLowUse == (1 - uHighUse));
    ARG sX = psMul->asArg[1 - (uint32_t)iImm];
    ReplaceAllUsesOfTemp(psState, &psOr->asDest[0], &sX);
}

void FoldPowerOfTwoWideMultiply(COMPILER_STATE *psState)
{
    ForEachInstWithOpcode(psState, IUMUL32, FoldWideMultiply, NULL);
}

/* ---- Shifts into their users ---- */

bool FoldShiftIntoUnpack(COMPILER_STATE *psState, INST *psShiftInst, uint32_t uShift,
                         INST *psUnpackInst, bool bCheckOnly)
{
    QLU_ASSERT(psState, psShiftInst->eOpcode == ISHL || psShiftInst->eOpcode == ISHR);
    QLU_ASSERT(psState, psUnpackInst->eOpcode == IUNPCK);
    uint32_t uWidth = GetUNPCKElemBitWidth(psState, psUnpackInst);
    // Only a shift by whole elements maps one component onto another; a shift by 4 would straddle
    // two.
    if ((uWidth != 8 && uWidth != 16) || uShift % uWidth != 0)
        return false;
    uint32_t uChans = uShift / uWidth, uComponent = GetUNPCKComponent(psState, psUnpackInst);
    uint32_t uNew;
    if (psShiftInst->eOpcode == ISHR) {
        uNew = uComponent + uChans;
        // The component must lie inside the 32-bit source. Component 2 of x >> 16 would be
        // component 4 of x, where the shift had brought in zeros.
        if ((uNew + 1) * uWidth > 32)
            return false;
    } else {
        // The lowest uChans components of a left shift are zeros that exist nowhere in x, so
        // reading them cannot be expressed as an unpack of x.
        if (uComponent < uChans)
            return false;
        uNew = uComponent - uChans;
    }
    if (!bCheckOnly) {
        CopySrc(psState, psUnpackInst, 0, psShiftInst, 0);
        SetUNPCKComponent(psState, psUnpackInst, uNew);
    }
    return true;
}

// Turns an equality test of x << 16 or x << 24 against a constant into a 16-bit or 8-bit
// comparison of x. The shift discards exactly the upper bits that the narrower comparison ignores.
// With bCheckOnly set nothing is modified.
bool FoldShiftIntoComparison(COMPILER_STATE *psState, INST *psShiftInst, uint32_t uShift,
                             INST *psCompInst, uint32_t uSrcIdx, bool bCheckOnly)
{
    if (psShiftInst->eOpcode == ISHR)
        return false;
    QLU_ASSERT(psState, psShiftInst->eOpcode == ISHL);
    QLU_ASSERT(psState, psCompInst->eOpcode == IICOMP32 || psCompInst->eOpcode == IICOMPMASK32);
    uint32_t eTest = GetInstTestType(psState, psCompInst);
    // Only equality and inequality are taken, and only the counts that leave 16 or 8 bits of x,
    // the widths the narrower comparisons offer.
    if ((eTest != TEST_TYPE_EQ && eTest != TEST_TYPE_NEQ) || (uShift != 16 && uShift != 24) ||
        uSrcIdx > 1)
        return false;
    uint32_t uOther = 0;
    // The shifted value has zeros in its low uShift bits, so the constant must have them too;
    // otherwise its low bits would be lost when it is shifted down.
    if (!IsImmediateSrc(psState, &psCompInst->asArg[1 - uSrcIdx], &uOther) ||
        (uOther & ((1u << uShift) - 1)) != 0)
        return false;
    if (!bCheckOnly) {
        CopySrc(psState, psCompInst, uSrcIdx, psShiftInst, 0);
        const INTEGER_DATA_TYPE *psType =
            &g_asIntegerDataType[uShift == 16 ? INTEGER_DATA_TYPE_S16 : INTEGER_DATA_TYPE_S8];
        // A comparison producing a mask must stay one, and likewise one producing a predicate, so
        // the narrow opcode comes from the matching column of the type table.
        uint32_t eOpcode = psCompInst->eOpcode == IICOMPMASK32 ? psType->eCompareMaskOpcode
                                                               : psType->eCompareOpcode;
        ModifyOpcode(psState, psCompInst, eOpcode);
        // The constant moves down with the value: x << 16 == 0x00120000 becomes a 16-bit test of x
        // against 0x12.
        SetSrc(psState, psCompInst, 1 - uSrcIdx, QLU_REGTYPE_IMMEDIATE, uOther >> uShift);
    }
    return true;
}

// Routes one use of the shift to the fold for its opcode. With bCheckOnly set it is a dry run; the
// caller relies on a successful dry run being followed by a successful fold of the same use.
static bool FoldShiftIntoUse(COMPILER_STATE *psState, INST *psShift, uint32_t uShift, USEDEF *psUse,
                             bool bCheckOnly)
{
    INST *psUser = psUse->u.psInst;
    if (psUse->eType != USE_TYPE_SRC || !PredicateContains(psState, psShift, psUser))
        return false;
    if (psUser->eOpcode == IUNPCK)
        return FoldShiftIntoUnpack(psState, psShift, uShift, psUser, bCheckOnly);
    if (psUser->eOpcode == IICOMP32 || psUser->eOpcode == IICOMPMASK32)
        return FoldShiftIntoComparison(psState, psShift, uShift, psUser, psUse->uLocation,
                                       bCheckOnly);
    return false;
}

// Folds a shift by an immediate into its readers, all or none. A first pass checks every use
// without changing anything, a second applies the folds, and the shift is then removed.
static void FoldShiftIntoUses(COMPILER_STATE *psState, INST *psShift, void *)
{
    QLU_ASSERT(psState, psShift->eOpcode == ISHR || psShift->eOpcode == ISHL);
    QLU_ASSERT(psState, psShift->uDestCount == 1);
    uint32_t uCount = 0;
    // The users will read the shift's source at their own position, so it must be a value that is
    // not rewritten in between.
    if (IsNonSSAArg(psState, psShift, &psShift->asArg[0]) ||
        !IsImmediateSrc(psState, &psShift->asArg[1], &uCount) ||
        psShift->asDest[0].uType != QLU_REGTYPE_TEMP)
        return;
    // Only the low five bits of the count are used, so a count of 40 is handled as 8.
    uint32_t uShift = uCount & 31;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, psShift->asDest[0].uNumber);
    std::vector<USEDEF *> apsUses;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        // The chain also holds the record of the definition itself, which is not a reader.
        if (psUse == psChain->psDef) {
            QLU_ASSERT(psState, psUse->u.psInst == psShift && psUse->uLocation == 0);
            continue;
        }
        // A single reader that cannot take the fold still needs the shift, and folding only the
        // others would save nothing, so everything is left as it was.
        if (!FoldShiftIntoUse(psState, psShift, uShift, psUse, true))
            return;
        apsUses.push_back(psUse);
    }
    /* Folding a use takes its record off the chain: collect the users first. */
    std::vector<std::pair<INST *, uint32_t>> asUsers;
    for (USEDEF *psUse : apsUses)
        asUsers.push_back({psUse->u.psInst, psUse->uLocation});
    for (const auto &sUser : asUsers) {
        // The original record may no longer be valid at this point, so an equivalent one is built
        // from the saved instruction and source index.
        USEDEF sRecord = {};
        sRecord.u.psInst = sUser.first;
        sRecord.eType = USE_TYPE_SRC;
        sRecord.uLocation = sUser.second;
        bool bRet = FoldShiftIntoUse(psState, psShift, uShift, &sRecord, false);
        QLU_ASSERT(psState, bRet);
    }
    RemoveAndFreeInst(psState, psShift);
}

void FoldShiftsIntoUses(COMPILER_STATE *psState)
{
    ForEachInstWithOpcode(psState, ISHL, FoldShiftIntoUses, NULL);
    ForEachInstWithOpcode(psState, ISHR, FoldShiftIntoUses, NULL);
}

/* ---- Single-channel packs ---- */

#define PCK_FORMAT_U8888 0u
#define PCK_FORMAT_U1616 2u
#define PCK_FORMAT_U32 4u
#define PCK_FORMAT_S32 5u
#define PCK_FORMAT_U1010102 6u
#define PCK_FORMAT_COUNT 15u

// Channel widths in bits, lowest channel first, with 0 for a channel the format lacks. Other
// formats give NULL. CombinePacksFrom uses the result unchecked because GetSingleChannelPack
// reports only these three formats.
static const uint32_t *GetChannelBits(uint32_t eFormat)
{
    static const uint32_t auU8888[4] = {8, 8, 8, 8};
    static const uint32_t auU1616[4] = {16, 16, 0, 0};
    static const uint32_t auU1010102[4] = {10, 10, 10, 2};
    switch (eFormat) {
    case PCK_FORMAT_U8888:
        return auU8888;
    case PCK_FORMAT_U1616:
        return auU1616;
    case PCK_FORMAT_U1010102:
        return auU1010102;
    default:
        return NULL;
    }
}

// Reports the source and the narrow format of a pack that writes one unscaled channel. Narrow
// formats are returned as they are. For a 32-bit pack the code climbs through the minimum and
// maximum feeding it, and a clamp to 0..255, 0..1023 or 0..65535 selects the 8, 10 or 16 bit
// format, with the unclamped value as source. *psArg and *peFormat mean something only when the
// result is true.
bool GetSingleChannelPack(COMPILER_STATE *psState, INST *psInst, ARG *psArg, uint32_t *peFormat)
{
    if (psInst == NULL || psInst->eOpcode != IPCK || GetPCKToScale(psState, psInst) ||
        GetPCKToChanCount(psState, psInst) != 1)
        return false;
    uint32_t eFormat = GetPCKToDestFormat(psState, psInst);
    if (eFormat == PCK_FORMAT_U8888 || eFormat == PCK_FORMAT_U1616 ||
        eFormat == PCK_FORMAT_U1010102) {
        *psArg = psInst->asArg[0];
        *peFormat = eFormat;
        return true;
    }
    if (eFormat != PCK_FORMAT_U32 && eFormat != PCK_FORMAT_S32)
        return false;
    QLU_ASSERT(psState, psInst->uArgumentCount == 1);
    bool bMin = false, bMax = false;
    float fLower = 0.0f, fUpper = 0.0f;
    INST *psUser = psInst;
    uint32_t uSrc = 0;
    for (;;) {
        INST *psDef = GetArgDefInstSamePredicate(psState, psUser, &psUser->asArg[uSrc], NULL);
        if (psDef == NULL || (psDef->eOpcode != IFMIN && psDef->eOpcode != IFMAX))
            break;
        float fValue = 0.0f;
        int32_t iImm = -1;
        // The limit may be in either source; the climb goes on through the other one. Without an
        // immediate limit the climb ends here.
        for (uint32_t uArg = 0; uArg < 2 && iImm < 0; uArg++)
            if (GetImmediateFloatSrcValue(psState, psDef, uArg, &fValue))
                iImm = (int32_t)uArg;
        if (iImm < 0)
            break;
        if (psDef->eOpcode == IFMIN) {
            // The limits nearest the pack are the ones that count. A second minimum ends the
            // climb, and the value it produces becomes the candidate source if both limits have
            // been found.
            if (bMin)
                break;
            bMin = true;
            fUpper = fValue;
        } else {
            if (bMax) {
                if (bMin)
                    break;
                return false;
            }
            bMax = true;
            fLower = fValue;
        }
        psUser = psDef;
        uSrc = 1 - (uint32_t)iImm;
    }
    // Both limits are required and the lower one must be 0, as the narrow formats chosen below are
    // unsigned.
    if (!bMin || !bMax || fLower != 0.0f || psUser == psInst)
        return false;
    const ARG *psValue = &psUser->asArg[uSrc];
    if (IsNonSSAArg(psState, psUser, psValue) || HasAnySourceModifier(psState, psUser, uSrc))
        return false;
    if (fUpper == 255.0f)
        *peFormat = PCK_FORMAT_U8888;
    else if (fUpper == 1023.0f)
        *peFormat = PCK_FORMAT_U1010102;
    else if (fUpper == 65535.0f)
        *peFormat = PCK_FORMAT_U1616;
    else
        return false;
    *psArg = *psValue;
    return true;
}

// Starts at the pack of the lowest channel and follows its result through ORs, each adding another
// pack shifted to the next free bit position. For 8-bit channels, a | (b << 8) | (c << 16) | (d <<
// 24) becomes one pack of four sources. A lone pack is rewritten too, with its clamp absorbed into
// the format.
static void CombinePacksFrom(COMPILER_STATE *psState, INST *psPack, void *)
{
    ARG asChans[4];
    uint32_t eFormat = 0;
    if (!GetSingleChannelPack(psState, psPack, &asChans[0], &eFormat))
        return;
    QLU_ASSERT(psState, eFormat < PCK_FORMAT_COUNT);
    QLU_ASSERT(psState, psPack->uDestCount == 1);
    const uint32_t *auBits = GetChannelBits(eFormat);
    uint32_t uOffset = auBits[0], uCount = 1;
    INST *psLast = psPack, *psFinal = psPack;
    std::vector<INST *> apsRemove;
    for (;;) {
        INST *psOr = GetSingleUseSrcInstSamePredicate(psState, psLast, &psLast->asDest[0], NULL);
        if (psOr == NULL || psOr->eOpcode != IOR)
            break;
        // One source of the OR is the value gathered so far, so the shifted pack has to be the
        // other.
        uint32_t uOther = EqualArgs(&psOr->asArg[0], &psLast->asDest[0]) ? 1 : 0;
        INST *psShl = GetSrcSingleUseDefInstSamePredicate(psState, psOr, uOther, NULL);
        // The shift must place the new channel exactly behind those already gathered, since a
        // multi-channel pack leaves no gaps.
        if (psShl == NULL || psShl->eOpcode != ISHL ||
            !IsImmediateSrcOfValue(psState, &psShl->asArg[1], uOffset))
            break;
        INST *psNextPack = GetSrcSingleUseDefInstSamePredicate(psState, psShl, 0, NULL);
        uint32_t eNextFormat = 0;
        if (!GetSingleChannelPack(psState, psNextPack, &asChans[uCount], &eNextFormat) ||
            eNextFormat != eFormat)
            break;
        /* The shifted pack and what joined it go; the final OR goes once the pack takes its
         * destination. */
        if (psFinal != psPack)
            apsRemove.push_back(psFinal);
        apsRemove.push_back(psShl);
        apsRemove.push_back(psNextPack);
        psFinal = psOr;
        uCount++;
        // Leaves before auBits[uCount] below could be read past its four entries.
        if (uCount == 4)
            break;
        uOffset += auBits[uCount - 1];
        // Channels must fit in 32 bits and share the width of the first. The 10-bit format stops
        // after three channels, at offset 30, because its fourth is 2 bits wide; the 16-bit format
        // stops after two, where the next width is 0.
        if (uOffset + auBits[uCount] > 32 || auBits[uCount] != auBits[0])
            break;
        QLU_ASSERT(psState, psOr->uDestCount == 1);
        psLast = psOr;
    }
    SetPCKToChanCount(psState, psPack, uCount);
    SetArgumentCount(psState, psPack, uCount);
    SetPCKToDestFormat(psState, psPack, eFormat);
    // asChans holds copies of the arguments, so the sources can be set whichever of the collected
    // packs is freed afterwards.
    for (uint32_t uChan = 0; uChan < uCount; uChan++)
        SetSrcFromArg(psState, psPack, uChan, &asChans[uChan]);
    for (INST *psRemove : apsRemove)
        RemoveAndFreeInst(psState, psRemove);
    if (psFinal != psPack) {
        MoveDestWithOldDest(psState, psPack, 0, psFinal, 0);
        CopyInstPredicate(psState, psPack, psFinal);
        // The sources of the later channels may be defined after the first pack, so the pack moves
        // down to the final OR, where all of them are available.
        MoveInstBefore(psState, psPack, psFinal);
        RemoveAndFreeInst(psState, psFinal);
    }
}

void CombineSingleChannelPacks(COMPILER_STATE *psState)
{
    ForEachInstWithOpcode(psState, IPCK, CombinePacksFrom, NULL);
}

/* ---- Two halves put back together ---- */

static void FoldHalves(COMPILER_STATE *psState, INST *psOr, void *)
{
    const ARG *psLow = NULL, *psHigh = NULL;
    for (uint32_t uSrc = 0; uSrc < psOr->uArgumentCount; uSrc++) {
        INST *psDef = GetArgDefInstSamePredicate(psState, psOr, &psOr->asArg[uSrc], NULL);
        if (psDef == NULL)
            return;
        if (psDef->eOpcode == IAND) {
            uint32_t uMask = 0;
            int32_t iImm = FindFirstImmediateSrc(psState, psDef, &uMask);
            if (iImm < 0)
                return;
            if (uMask == 0xFFFF0000u)
                psHigh = &psDef->asArg[1 - iImm];
            else if (uMask == 0x0000FFFFu)
                psLow = &psDef->asArg[1 - iImm];
        } else if (IsShiftByImm(psState, psDef, ISHL, 16)) {
            INST *psShr = GetArgDefInst(psState, &psDef->asArg[0], NULL);
            if (!IsShiftByImm(psState, psShr, ISHR, 16))
                return;
            psHigh = &psShr->asArg[0];
        } else {
            return;
        }
    }
    // Any other mask leaves a half unset, and so does finding the same half twice. Both halves
    // must come from the same value.
    if (psLow == NULL || psHigh == NULL || !EqualArgs(psLow, psHigh))
        return;
    ARG sValue = *psLow;
    SetOpcode(psState, psOr, IMOV);
    SetArgumentCount(psState, psOr, 1);
    SetSrcFromArg(psState, psOr, 0, &sValue);
    EliminateMoveInst(psState, psOr, NULL);
}

void FoldHalfRecombination(COMPILER_STATE *psState)
{
    ForEachInstWithOpcode(psState, IOR, FoldHalves, NULL);
}

/* ---- Services of the combining ---- */

bool FoldShiftPairToMask(COMPILER_STATE *psState, INST *psShiftInst, INST *psNextInst)
{
    uint32_t uCount = 0;
    if (!IsImmediateSrc(psState, &psShiftInst->asArg[1], &uCount) ||
        !PredicateContains(psState, psShiftInst, psNextInst))
        return false;
    uint32_t uShift = uCount & 31;
    int32_t iOperand = -1;
    if (psNextInst->eOpcode == ISHL) {
        // The multiplication matches a left shift only in its low 32 bits and only without
        // saturation, hence the tests on the second destination and on saturation in the other
        // branch.
        if (IsImmediateSrcOfValue(psState, &psNextInst->asArg[1], uShift))
            iOperand = 0;
    } else if ((psNextInst->eOpcode == IUMUL32 || psNextInst->eOpcode == IIMUL32) &&
               !Int32ModWritesSecondDest(psState, psNextInst) &&
               !GetIntInstSaturate(psState, psNextInst)) {
        uint64_t uValue = 0;
        int32_t iImm = FindIntegerImmediateSrc(psState, psNextInst, &uValue);
        if (iImm >= 0 && iImm < 2 && uValue == (1ull << uShift) &&
            !HasAnySourceModifier(psState, psNextInst, 1 - (uint32_t)iImm))
            iOperand = 1 - iImm;
    }
    if (iOperand < 0 ||
        !IsSingleUseInSrc(psState, psNextInst, (uint32_t)iOperand, &psShiftInst->asDest[0]))
        return false;
    SetOpcode(psState, psShiftInst, IAND);
    SetSrc(psState, psShiftInst, 1, QLU_REGTYPE_IMMEDIATE, ~((1u << uShift) - 1));
    CombineInstructions(psState, psShiftInst, psNextInst);
    SetDestCount(psState, psShiftInst, 1);
    return true;
}

// Chooses how to obtain the opposite of a comparison. The type returned is also stored in
// psInvertParams->eType, and sTest holds the inverted test when one was found.
uint32_t ChooseComparisonInversion(COMPILER_STATE *psState, INST *psCompInst,
                                   uint32_t eNextInstType, const ARG *psPredicate,
                                   bool bNextPredicated, INVERT_PARAMS *psInvertParams)
{
    psInvertParams->eType = INVERT_TYPE_IMPOSSIBLE;
    psInvertParams->sTest = {};
    if (GetInvertedTest(psState, psCompInst, &psInvertParams->sTest)) {
        psInvertParams->eType = INVERT_TYPE_TEST;
        // An inverted test that leaves the sources as they are is taken at once. One that needs
        // them swapped or negated is kept as a fallback while the other ways are considered.
        if (!psInvertParams->sTest.bSwapSources && !psInvertParams->sTest.bNegateSources)
            return INVERT_TYPE_TEST;
    }
    if (eNextInstType == COMPARISON_RESULT_MASK) {
        psInvertParams->eType = INVERT_TYPE_MASK;
        return INVERT_TYPE_MASK;
    }
    QLU_ASSERT(psState, eNextInstType == COMPARISON_RESULT_PRED);
    // The fallback test is used when the next instruction is predicated, in which case the
    // predicate's uses are not even examined, or when those uses cannot be inverted.
    if ((bNextPredicated || !InvertPredicateUses(psState, psPredicate, true)) &&
        psInvertParams->eType == INVERT_TYPE_TEST)
        return INVERT_TYPE_TEST;
    psInvertParams->eType = INVERT_TYPE_PREDICATE_USES;
    return INVERT_TYPE_PREDICATE_USES;
}

// Walks back from the last of several partial writes to one register, through the source that
// supplies the bytes each leaves alone, until the starting value is known. The caller must pass an
// empty chain, since counts and byte masks are only added to. After a false return the chain may
// be partly filled and must not be used.
bool CollectPartialWriteChain(COMPILER_STATE *psState, INST *psInst, PARTIAL_WRITE_CHAIN *psChain)
{
    for (;;) {
        uint32_t uBytes = 0, uMaskSrc = QLU_UNDEF, uCount = 0;
        switch (psInst->eOpcode) {
        case IPCKF16F32:
            uBytes = GetPCKF16F32DestMask(psState, psInst);
            uMaskSrc = 0;
            break;
        case IINTHW:
            uBytes = GetINTHWDestByteMask(psState, psInst);
            uMaskSrc = IsINTHWMaskSrcPassThrough(psState, psInst);
            QLU_ASSERT(psState, uMaskSrc != QLU_UNDEF);
            break;
        case ISHL: {
            if (!IsImmediateSrc(psState, &psInst->asArg[1], &uCount) || uCount % 8 != 0)
                return false;
            // Moves the byte mask along with the value. An AND keeping byte 0, mask 0x1, shifted
            // left by 16 bits writes byte 2, mask 0x4. Without an AND all four source bytes count
            // as present.
            uint32_t uByteShift = (uCount / 8) % 4;
            INST *psAnd = GetSrcDefInst(psState, psInst, 0, NULL);
            uint32_t uSource =
                psAnd != NULL && psAnd->eOpcode == IAND ? GetIANDByteMask(psState, psAnd) : 0xFu;
            uBytes = (uSource << uByteShift) & 0xFu;
            break;
        }
        case IAND:
            uBytes = GetIANDByteMask(psState, psInst);
            break;
        default:
            return false;
        }
        // A write of all four bytes is no partial write, and the chain takes at most four
        // instructions.
        if (uBytes == 0xFu || psChain->uInstCount == 4)
            return false;
        psChain->apsInsts[psChain->uInstCount++] = psInst;
        psChain->uWrittenBytes |= uBytes;
        // An AND or a left shift passes no older value through: the bytes outside its mask are
        // zero, so the chain starts from 0.
        if (uMaskSrc == QLU_UNDEF) {
            psChain->uBaseValue = 0;
            return true;
        }
        const ARG *psMask = &psInst->asArg[uMaskSrc];
        uint32_t uValue = 0;
        if (IsImmediateSrc(psState, psMask, &uValue)) {
            psChain->uBaseValue = uValue;
            psChain->bBaseKnown = 1;
            return true;
        }
        if (psMask->uType != QLU_REGTYPE_TEMP)
            return false;
        uint32_t uDestIdx = 0;
        // An earlier write can join only if this instruction is the sole reader of its result,
        // under the same predicate; otherwise the intermediate value is still needed elsewhere.
        INST *psDef = GetSrcSingleUseDefInstSamePredicate(psState, psInst, uMaskSrc, &uDestIdx);
        if (psDef == NULL || uDestIdx != 0)
            return false;
        psInst = psDef;
    }
}
