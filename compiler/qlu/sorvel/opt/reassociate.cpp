/*
 * Multiply reassociation. A tree of IFMUL, IIMUL32 or IUMUL32 whose interior
 * results are used only inside the tree is flattened into its leaves; the
 * leaves are sorted constants first, then uniform values, then the rest in
 * block order; constant factors are multiplied out at compile time, and the
 * product is rebuilt pairwise, its new instructions spread over the other
 * arithmetic just before the root. Uniform factors multiplied together first
 * can then move to the constant-calculation program as one product.
 */
#include "opt/reassociate.h"

#include <algorithm>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_flags.h"
#include "compiler_state.h"
#include "data/smallcontainers.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/constcalc.h"
#include "usedef.h"

// Shares its bit with INST_SECONDARY_RESULT, so setting or clearing either name on an instruction
// changes the other.
#define INST_CONSTCALC INST_SECONDARY_RESULT
#define ARRAY_TYPE_UNIFORM 5u

// The numeric order is the sort key in CompareReassocArgs, so renumbering changes which leaves get
// multiplied together first. REASSOC_CLASS_PRODUCT is assigned only after sorting, to results
// built by Rebuild.
enum {
    REASSOC_CLASS_CONSTANT = 0,
    REASSOC_CLASS_UNIFORM = 1,
    REASSOC_CLASS_CONSTCALC_OTHER_BLOCK = 2,
    REASSOC_CLASS_CONSTCALC_THIS_BLOCK = 3,
    REASSOC_CLASS_OUTSIDE = 4,
    REASSOC_CLASS_IN_BLOCK = 5,
    REASSOC_CLASS_PRODUCT = 6,
};

// One factor of the product. sMod never carries a negate, because AddLeaf moves signs into the
// tree-wide count. psDefInst is NULL when no defining instruction was found.
typedef struct _REASSOC_ARG {
    ARG sArg;
    SOURCE_MODIFIER sMod;
    uint32_t eClass;
    INST *psDefInst;
} REASSOC_ARG;

// State for one tree, filled by CollectReassocTree and consumed by Rebuild. A tree with n interior
// multiplies has n + 2 leaves, since the root is not counted as interior.
typedef struct _REASSOC_INFO {
    std::vector<REASSOC_ARG> asArgs;
    std::vector<INST *> apsInterior;
    uint32_t uNegations;
    uint32_t uConstantLeaves;
    uint32_t uConstCalcLeaves;
    uint32_t uSharedInputLeaves;
    // Instructions that define leaves. Rebuild may not place a new multiply above any of them in
    // the root's block.
    std::vector<INST *> apsNonReassoc;
    uint32_t eOpcode;
} REASSOC_INFO;

static bool IsConstCalc(const INST *psInst)
{
    return GetBit(psInst->auFlag, INST_CONSTCALC);
}

// A temporary also counts as uniform when its definition is a fixed register held in the shared
// bank, not just direct shared registers and uniform arrays.
static bool IsUniformInput(COMPILER_STATE *psState, const ARG *psArg)
{
    if (psArg->uType == QLU_REGTYPE_SHARED)
        return true;
    if (psArg->uType == QLU_REGTYPE_REGARRAY) {
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        uint32_t eType = psState->apsVecArrayReg[psArg->uNumber]->eArrayType;
        return eType == ARRAY_TYPE_UNIFORM || eType == ARRAY_TYPE_EXPLICIT_SECATTR;
    }
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return false;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL || psChain->psDef == NULL || psChain->psDef->eType != DEF_TYPE_FIXEDREG)
        return false;
    return psChain->psDef->u.psFixedReg->sPReg.uType == QLU_REGTYPE_SHARED;
}

static void AddLeaf(COMPILER_STATE *psState, REASSOC_INFO *psInfo, INST *psInst, uint32_t uSrc)
{
    REASSOC_ARG sLeaf = {};
    sLeaf.sArg = psInst->asArg[uSrc];
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
    if (psMod != NULL)
        sLeaf.sMod = *psMod;
    else
        InitSourceModifier(&sLeaf.sMod);
    // The sign is pulled out of the factor and only counted, so leaves can be reordered and
    // constants multiplied without tracking it. For -|x| the leaf keeps |x| and the count goes up
    // by one.
    if (sLeaf.sMod.bNegate) {
        sLeaf.sMod.bNegate = 0;
        psInfo->uNegations++;
    }
    INST *psDef = GetSrcDefInst(psState, psInst, uSrc, NULL);
    // The order of the tests matters: a leaf lands in the first class that fits and bumps at most
    // one counter, so the sum in IsWorthReassociating counts no leaf twice.
    if (IsImmediateSrc(psState, &sLeaf.sArg, NULL)) {
        sLeaf.eClass = REASSOC_CLASS_CONSTANT;
        psInfo->uConstantLeaves++;
    } else if (IsUniformInput(psState, &sLeaf.sArg)) {
        sLeaf.eClass = REASSOC_CLASS_UNIFORM;
        psInfo->uSharedInputLeaves++;
    } else if (psDef != NULL && IsConstCalc(psDef)) {
        sLeaf.eClass = psDef->psBlock == psInst->psBlock ? REASSOC_CLASS_CONSTCALC_THIS_BLOCK
                                                         : REASSOC_CLASS_CONSTCALC_OTHER_BLOCK;
        psInfo->uConstCalcLeaves++;
    } else if (psDef == NULL || psDef->psBlock != psInst->psBlock) {
        sLeaf.eClass = REASSOC_CLASS_OUTSIDE;
    } else {
        sLeaf.eClass = REASSOC_CLASS_IN_BLOCK;
    }
    sLeaf.psDefInst = psDef;
    psInfo->asArgs.push_back(sLeaf);
}

// Walks down from one source of psInst. A source that can be dissolved into the tree is replaced
// by its own two sources; anything else becomes a leaf. For (a*b) * -(c*d) this yields leaves a,
// b, c, d, two interior multiplies and one negation.
static void CollectReassocTree(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc,
                               REASSOC_INFO *psInfo)
{
    INST *psDef = GetSrcDefInst(psState, psInst, uSrc, NULL);
    // A definition may be absorbed only if deleting it is invisible elsewhere: same block and
    // opcode, one destination, read just here, and executed whenever its user is. Absolute value
    // or floor on the source blocks it, because floor(a*b) cannot be spread over a and b. Precise
    // multiplies keep their written order.
    bool bExtends = !IsConstCalc(psInst) && !HasAbsoluteOrFloorModifier(psState, psInst, uSrc) &&
                    psDef != NULL && !IsConstCalc(psDef) && !InstIsPrecise(psDef) &&
                    psDef->psBlock == psInst->psBlock && psDef->eOpcode == psInfo->eOpcode &&
                    psDef->uDestCount == 1 &&
                    IsSingleUseInSrc(psState, psInst, uSrc, &psDef->asDest[0]) &&
                    PredicateContains(psState, psDef, psInst) &&
                    (!OperationSupportsLowP(psInfo->eOpcode) ||
                     GetBit(psDef->auFlag, INST_LOWP) == GetBit(psInst->auFlag, INST_LOWP));
    if (!bExtends) {
        if (psDef != NULL)
            psInfo->apsNonReassoc.push_back(psDef);
        AddLeaf(psState, psInfo, psInst, uSrc);
        return;
    }
    // The sign on an interior result belongs to the whole subproduct, so it joins the count:
    // -(a*b) contributes one negation.
    if (GetSourceNegate(psState, psInst, uSrc))
        psInfo->uNegations++;
    for (uint32_t uDefSrc = 0; uDefSrc < 2; uDefSrc++)
        CollectReassocTree(psState, psDef, uDefSrc, psInfo);
    psInfo->apsInterior.push_back(psDef);
}

// Within the two classes defined in the root's block, earlier definitions sort first, so values
// available early are combined early. Other ties fall back to CompareArgs.
static bool CompareReassocArgs(const REASSOC_ARG &sA, const REASSOC_ARG &sB)
{
    if (sA.eClass != sB.eClass)
        return sA.eClass < sB.eClass;
    if ((sA.eClass == REASSOC_CLASS_CONSTCALC_THIS_BLOCK || sA.eClass == REASSOC_CLASS_IN_BLOCK) &&
        sA.psDefInst != NULL && sB.psDefInst != NULL)
        return GetListEntryOrder(sA.psDefInst->psBlock->sInstList.uBaseOrder,
                                 sA.psDefInst->sBlockListLink.uPosition,
                                 sB.psDefInst->sBlockListLink.uPosition) < 0;
    return CompareArgs(&sA.sArg, &sB.sArg) < 0;
}

static bool IsInFamily(uint32_t eTreeOpcode, uint32_t eOpcode)
{
    switch (eTreeOpcode) {
    case IFMUL:
        return eOpcode == IFADD || eOpcode == IFMUL || eOpcode == IFMAD;
    case IIMUL32:
        return eOpcode == IIADD32 || eOpcode == IIMUL32 || eOpcode == IIMAD32;
    default:
        return eOpcode == IUADD32 || eOpcode == IUMUL32 || eOpcode == IUMAD32;
    }
}

static bool Contains(const std::vector<INST *> &apsInsts, const INST *psInst)
{
    return std::find(apsInsts.begin(), apsInsts.end(), psInst) != apsInsts.end();
}

/* The product of two constant leaves as a new constant; false when it does not fit. */
static bool MultiplyConstants(COMPILER_STATE *psState, uint32_t eOpcode, const REASSOC_ARG &sA,
                              const REASSOC_ARG &sB, uint32_t *puProduct)
{
    uint32_t uA = 0, uB = 0;
    IsImmediateSrc(psState, &sA.sArg, &uA);
    IsImmediateSrc(psState, &sB.sArg, &uB);
    // Denormals are flushed on both inputs and on the result, so the folded value never is a
    // denormal.
    if (eOpcode == IFMUL) {
        float fA = ApplyFloatSourceModifiers(&sA.sMod, BitsToFloat(FlushDenormalToZero(uA)));
        float fB = ApplyFloatSourceModifiers(&sB.sMod, BitsToFloat(FlushDenormalToZero(uB)));
        *puProduct = FlushDenormalToZero(FloatToBits(fA * fB));
        return true;
    }
    if (eOpcode == IIMUL32) {
        // Widening to 64 bits keeps the absolute value of INT32_MIN and the full product
        // representable, so the range test sees the true result. 65536 * 32768 = 2147483648 is one
        // above INT32_MAX and is refused.
        int64_t iA = (int32_t)uA, iB = (int32_t)uB;
        if (sA.sMod.bAbsolute && iA < 0)
            iA = -iA;
        if (sB.sMod.bAbsolute && iB < 0)
            iB = -iB;
        int64_t iProduct = iA * iB;
        if (iProduct < INT32_MIN || iProduct > INT32_MAX)
            return false;
        *puProduct = (uint32_t)(int32_t)iProduct;
        return true;
    }
    // 65536 * 65535 = 4294901760 fits, while 65536 * 65536 = 4294967296 needs a 33rd bit and is
    // refused.
    uint64_t uProduct = (uint64_t)uA * uB;
    if (uProduct >= (1ull << 32))
        return false;
    *puProduct = (uint32_t)uProduct;
    return true;
}

// Overwrites the operand's old modifier as well. On the root this drops the original negate, which
// was already counted in uNegations and would otherwise apply twice.
static void SetLeafAsSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc,
                         const REASSOC_ARG &sLeaf)
{
    SetSrcFromArg(psState, psInst, uSrc, &sLeaf.sArg);
    if (GetSourceModifier(psState, psInst, uSrc) != NULL)
        SetSourceModifier(psState, psInst, uSrc, &sLeaf.sMod);
}

static void Rebuild(COMPILER_STATE *psState, INST *psRoot, REASSOC_INFO *psInfo)
{
    bool bECC = (psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) != 0;
    /* Insertion points: the run of other arithmetic of the family just before the root. */
    std::vector<INST *> apsPoints;
    // Stopping at the first interior multiply, leaf definition or unrelated opcode means that the
    // leaves are already defined at every point collected. At most one point per interior multiply
    // is gathered.
    for (INST *psAt = GetPrevInst(psRoot);
         psAt != NULL && apsPoints.size() < psInfo->apsInterior.size(); psAt = GetPrevInst(psAt)) {
        if (Contains(psInfo->apsInterior, psAt) || Contains(psInfo->apsNonReassoc, psAt) ||
            !IsInFamily(psInfo->eOpcode, psAt->eOpcode))
            break;
        apsPoints.push_back(psAt);
    }
    // Collected walking backwards, so reversed into block order: later products may read earlier
    // ones and must not be placed above them.
    std::reverse(apsPoints.begin(), apsPoints.end());
    uint32_t uSpacing =
        apsPoints.empty() ? 0 : (uint32_t)(psInfo->apsInterior.size() / apsPoints.size());
    uint32_t uNewInsts = 0, uNextPoint = 0;
    INST *psPoint = NULL;

    std::vector<REASSOC_ARG> &asArgs = psInfo->asArgs;
    uint32_t uMoves = 0;
    // Each fold or new multiply replaces two entries by one. The loop stops at two because the
    // root itself performs the last multiplication.
    while (asArgs.size() > 2) {
        if (asArgs[0].eClass == REASSOC_CLASS_CONSTANT) {
            if (asArgs[1].eClass == REASSOC_CLASS_CONSTANT) {
                uint32_t uProduct = 0;
                // When the product does not fit, control drops through and the two constants are
                // multiplied by an emitted instruction instead.
                if (MultiplyConstants(psState, psInfo->eOpcode, asArgs[0], asArgs[1], &uProduct)) {
                    REASSOC_ARG sLeaf = {};
                    sLeaf.sArg = asArgs[0].sArg;
                    sLeaf.sArg.uType = QLU_REGTYPE_IMMEDIATE;
                    sLeaf.sArg.uNumber = uProduct;
                    InitSourceModifier(&sLeaf.sMod);
                    sLeaf.eClass = REASSOC_CLASS_CONSTANT;
                    asArgs.erase(asArgs.begin(), asArgs.begin() + 2);
                    asArgs.insert(asArgs.begin(), sLeaf);
                    // A fold also uses up a slot in the spacing count, although it emits nothing.
                    uNewInsts++;
                    continue;
                }
            } else if ((asArgs[1].eClass != REASSOC_CLASS_UNIFORM || !bECC) &&
                       uMoves < asArgs.size()) {
                /* A constant factor is applied last, where it folds into the final multiply. */
                REASSOC_ARG sLeaf = asArgs[0];
                asArgs.erase(asArgs.begin());
                asArgs.push_back(sLeaf);
                uMoves++;
                continue;
            }
        }
        // With 5 interior multiplies and 2 points the spacing is 2: products 0 and 1 go to the
        // first point, 2 and 3 to the second, and 4 to the root once the points run out.
        if (psPoint == NULL || (uSpacing != 0 && uNewInsts % uSpacing == 0)) {
            psPoint = uNextPoint < apsPoints.size() ? apsPoints[uNextPoint++] : psRoot;
            QLU_ASSERT(psState, psPoint->psBlock == psRoot->psBlock);
        }
        ARG sDest = MakeNewTempArg(psState);
        INST *psNew = EmitInst2Src(psState, psRoot->psBlock, psRoot, psPoint, psInfo->eOpcode,
                                   &sDest, &asArgs[0].sArg, &asArgs[1].sArg);
        SetLeafAsSrc(psState, psNew, 0, asArgs[0]);
        SetLeafAsSrc(psState, psNew, 1, asArgs[1]);
        SetBit(psNew->auFlag, INST_LOWP, GetBit(psRoot->auFlag, INST_LOWP));
        // Must run before the product is put back in the list, since its position depends on the
        // flag this may set.
        if (psState->psConstCalcState != NULL)
            TryMarkConstCalcInst(psState, psState->psConstCalcState, psNew);
        uNewInsts++;
        REASSOC_ARG sProduct = {};
        sProduct.sArg = sDest;
        InitSourceModifier(&sProduct.sMod);
        sProduct.eClass = REASSOC_CLASS_PRODUCT;
        sProduct.psDefInst = psNew;
        asArgs.erase(asArgs.begin(), asArgs.begin() + 2);
        // A constant-calculation product returns to the front to absorb the next uniform: c, u1,
        // u2, x becomes c*u1, then (c*u1)*u2, leaving x for the root. Other products go behind the
        // next two entries, so a, b, c, d gives a*b and c*d, a balanced tree of depth two instead
        // of three.
        size_t uAt = IsConstCalc(psNew) ? 0 : std::min<size_t>(2, asArgs.size());
        asArgs.insert(asArgs.begin() + (ptrdiff_t)uAt, sProduct);
    }
    SetLeafAsSrc(psState, psRoot, 0, asArgs[0]);
    SetLeafAsSrc(psState, psRoot, 1, asArgs[1]);
    // Pairs of negations cancel, so only an odd count leaves a sign. It must be applied after the
    // sources are set, as SetLeafAsSrc replaces the modifier.
    if ((psInfo->uNegations & 1) != 0)
        InvertSourceNegate(psState, psRoot, 0);
    // The root now reads the rebuilt operands, and each interior result had its single use inside
    // the old tree, so no remaining instruction needs them.
    for (INST *psInterior : psInfo->apsInterior) {
        ClearDestSrcDefSet(psState, psInterior, 0);
        RemoveAndFreeInst(psState, psInterior);
    }
}

// Integer and low precision trees qualify once they have four leaves. Other float trees, when
// constant calculations are extracted and fewer than two constants exist, need at least three
// uniform leaves and one that is not: 3 of 4 passes, 2 of 4 and 4 of 4 do not.
static bool IsWorthReassociating(COMPILER_STATE *psState, const INST *psRoot,
                                 const REASSOC_INFO *psInfo)
{
    uint32_t uLeaves = (uint32_t)psInfo->asArgs.size();
    if (uLeaves <= 3)
        return false;
    uint32_t uUniform =
        psInfo->uConstantLeaves + psInfo->uConstCalcLeaves + psInfo->uSharedInputLeaves;
    return psInfo->eOpcode != IFMUL || GetBit(psRoot->auFlag, INST_LOWP) ||
           psInfo->uConstantLeaves >= 2 ||
           (psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) == 0 ||
           (uUniform > 2 && uUniform < uLeaves);
}

void ReassociateMultiplies(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    /* Temporaries numbered from here on are the products this run builds. */
    uint32_t uFirstNewTemp = psState->uNumRegisters;
    for (uint32_t eOpcode : {IFMUL, IIMUL32, IUMUL32}) {
        // Going backwards meets a root before its interior multiplies, so the largest tree is
        // tried first. If it is rejected, its interior multiplies are later tried as roots of
        // smaller trees. The root is rewritten in place, so stepping to its predecessor stays
        // valid after Rebuild.
        for (INST *psRoot = GetLastInst(psBlock); psRoot != NULL; psRoot = GetPrevInst(psRoot)) {
            if (psRoot->eOpcode != eOpcode || InstIsPrecise(psRoot) || psRoot->uDestCount != 1)
                continue;
            const ARG *psDest = &psRoot->asDest[0];
            // New products sit above the root and are reached next by this walk; skipping them
            // keeps a finished tree from being taken apart again.
            if (psDest->uType == QLU_REGTYPE_TEMP && psDest->uNumber >= uFirstNewTemp)
                continue;
            REASSOC_INFO sInfo = {};
            sInfo.eOpcode = eOpcode;
            for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
                CollectReassocTree(psState, psRoot, uSrc, &sInfo);
            if (!IsWorthReassociating(psState, psRoot, &sInfo))
                continue;
            std::stable_sort(sInfo.asArgs.begin(), sInfo.asArgs.end(), CompareReassocArgs);
            Rebuild(psState, psRoot, &sInfo);
        }
    }
}

static void ReassociateBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    ReassociateMultiplies(psState, psBlock);
}

void ReassociateMultipliesInBlocks(COMPILER_STATE *psState)
{
    ForEachBlockInProgram(psState, NULL, ReassociateBlock, false, NULL);
}
