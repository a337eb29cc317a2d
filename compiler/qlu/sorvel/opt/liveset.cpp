/*
 * Live register sets and the per-instruction byte queries liveness rests on.
 *
 * A set keeps one sparse bit vector per tracked register type; register
 * array elements share the vector of the array's register type, so a write
 * through an array and a direct write of the same register meet. Untracked
 * types (immediates, hardware constants, execution predicates ...) always
 * read as live: a set can be too large, never too small.
 */
#include "opt/liveset.h"

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/floathw.h"
#include "opt/fop.h"

#define LIVESET_LEAF_BITS 1024u

/* Slot of each tracked type in REGISTER_LIVESET::asVectors. */
static const uint32_t g_aeDeclaredTypes[LIVESET_TYPE_COUNT] = {
    QLU_REGTYPE_PREDICATE, QLU_REGTYPE_VERTEX_INPUT, QLU_REGTYPE_SHARED, QLU_REGTYPE_TEMP,
    QLU_REGTYPE_INTERNAL,  QLU_REGTYPE_SLOT,         QLU_REGTYPE_OUTPUT, QLU_REGTYPE_HWTEMP,
};

const uint32_t g_aeLivesetTypes[LIVESET_TYPE_COUNT] = {
    QLU_REGTYPE_TEMP,     QLU_REGTYPE_HWTEMP, QLU_REGTYPE_VERTEX_INPUT, QLU_REGTYPE_SHARED,
    QLU_REGTYPE_INTERNAL, QLU_REGTYPE_SLOT,   QLU_REGTYPE_OUTPUT,       QLU_REGTYPE_PREDICATE,
};

const uint32_t g_auComponentChanMask[4] = {3u, QLU_UNDEF, 12u, QLU_UNDEF};

/* The live sets only ever read their vectors, but the vector services keep a
 * cursor in the tree. */
static BIT_VECTOR_TREE *MutableVectors(const REGISTER_LIVESET *psSet)
{
    return const_cast<BIT_VECTOR_TREE *>(psSet->asVectors);
}

static BIT_VECTOR_TREE *GetTypeVector(const REGISTER_LIVESET *psSet, uint32_t uType)
{
    for (uint32_t uSlot = 0; uSlot < LIVESET_TYPE_COUNT; uSlot++) {
        if (g_aeDeclaredTypes[uSlot] == uType)
            return &MutableVectors(psSet)[uSlot];
    }
    return NULL;
}

void LiveSet_InitTypes(COMPILER_STATE *, REGISTER_LIVESET *psSet)
{
    for (BIT_VECTOR_TREE &sVector : psSet->asVectors)
        BitVectorTree_Init(&sVector, LIVESET_LEAF_BITS, 0);
}

void LiveSet_Init(COMPILER_STATE *psState, REGISTER_LIVESET *psSet)
{
    if (psSet != NULL)
        LiveSet_InitTypes(psState, psSet);
}

void LiveSet_DeinitTypes(COMPILER_STATE *psState, REGISTER_LIVESET *psSet)
{
    for (BIT_VECTOR_TREE &sVector : psSet->asVectors)
        BitVectorTree_Clear(psState, &sVector);
}

void LiveSet_Deinit(COMPILER_STATE *psState, REGISTER_LIVESET *psSet)
{
    if (psSet != NULL)
        LiveSet_DeinitTypes(psState, psSet);
}

REGISTER_LIVESET *LiveSet_Alloc(COMPILER_STATE *psState)
{
    REGISTER_LIVESET *psSet =
        static_cast<REGISTER_LIVESET *>(PoolAlloc(psState, sizeof(REGISTER_LIVESET)));
    LiveSet_InitTypes(psState, psSet);
    return psSet;
}

void LiveSet_Free(COMPILER_STATE *psState, REGISTER_LIVESET *psSet)
{
    if (psSet == NULL)
        return;
    LiveSet_DeinitTypes(psState, psSet);
    PoolFree(psState, &psSet, sizeof(REGISTER_LIVESET));
}

void LiveSet_CopyTypes(COMPILER_STATE *psState, const REGISTER_LIVESET *psSource,
                       REGISTER_LIVESET *psDest)
{
    for (uint32_t uSlot = 0; uSlot < LIVESET_TYPE_COUNT; uSlot++)
        BitVectorTree_Copy(psState, &MutableVectors(psSource)[uSlot], &psDest->asVectors[uSlot]);
}

void LiveSet_Copy(COMPILER_STATE *psState, const REGISTER_LIVESET *psSource,
                  REGISTER_LIVESET *psDest)
{
    if (psSource != NULL && psDest != NULL)
        LiveSet_CopyTypes(psState, psSource, psDest);
}

void LiveSet_Combine(COMPILER_STATE *psState, REGISTER_LIVESET *psDest,
                     const REGISTER_LIVESET *psOther, uint32_t uOp)
{
    uint32_t uVectorOp = BVT_OP_AND_NOT;
    if (uOp == LIVESET_OP_INTERSECT)
        uVectorOp = BVT_OP_AND;
    else if (uOp == LIVESET_OP_UNION)
        uVectorOp = BVT_OP_OR;
    else
        QLU_ASSERT(psState, uOp == LIVESET_OP_DIFFERENCE);
    for (uint32_t uSlot = 0; uSlot < LIVESET_TYPE_COUNT; uSlot++) {
        BIT_VECTOR_TREE *psDestVector = &psDest->asVectors[uSlot];
        BitVectorTree_SetOperation(psState, uVectorOp, psDestVector, psDestVector,
                                   &MutableVectors(psOther)[uSlot]);
    }
}

void LiveSet_Union(COMPILER_STATE *psState, REGISTER_LIVESET *psDest,
                   const REGISTER_LIVESET *psOther)
{
    LiveSet_Combine(psState, psDest, psOther, LIVESET_OP_UNION);
}

bool LiveSet_Equal(COMPILER_STATE *psState, const REGISTER_LIVESET *psA,
                   const REGISTER_LIVESET *psB)
{
    for (uint32_t uSlot = 0; uSlot < LIVESET_TYPE_COUNT; uSlot++) {
        if (!BitVectorTree_Equal(psState, &MutableVectors(psA)[uSlot], &MutableVectors(psB)[uSlot]))
            return false;
    }
    return true;
}

uint32_t LiveSet_CountDifference(COMPILER_STATE *psState, const REGISTER_LIVESET *psBase,
                                 const REGISTER_LIVESET *psSubtract, uint32_t uType)
{
    BIT_VECTOR_TREE *psBaseVector = GetTypeVector(psBase, uType);
    BIT_VECTOR_TREE *psSubtractVector = GetTypeVector(psSubtract, uType);
    QLU_ASSERT(psState, psBaseVector != NULL && psSubtractVector != NULL);

    if (!BitVectorTree_NodesOverlap(psBaseVector->psRoot, psSubtractVector->psRoot)) {
        uint32_t uCount = 0;
        for (BIT_VECTOR_TREE_NODE *psLeaf = psBaseVector->psFirstLeaf; psLeaf != NULL;
             psLeaf = psLeaf->psNextLeaf)
            uCount += BitVectorTree_LeafBitCount(psState, psBaseVector, psLeaf);
        return uCount;
    }
    /* Word by word, without building the difference. */
    uint32_t uCount = 0;
    BIT_VECTOR_TREE_NODE *psCursor = psSubtractVector->psCursor;
    BitVectorTree_ForEachStoredWord(psBaseVector, [&](uint32_t uFirst, uint64_t uWord) {
        if (uWord == 0)
            return;
        const uint64_t *puOther =
            BitVectorTree_FindWord(&psCursor, &psSubtractVector->psRoot, uFirst);
        uCount +=
            static_cast<uint32_t>(__builtin_popcountll(uWord & ~(puOther != NULL ? *puOther : 0)));
    });
    return uCount;
}

void LiveSet_ForEachInDifference(COMPILER_STATE *psState, const REGISTER_LIVESET *psBase,
                                 const REGISTER_LIVESET *psSubtract, uint32_t uType,
                                 void (*pfnVisit)(void *pvContext, uint32_t uNumber),
                                 void *pvContext)
{
    const BIT_VECTOR_TREE *psBaseVector = GetTypeVector(psBase, uType);
    BIT_VECTOR_TREE *psSubtractVector =
        psSubtract != NULL ? GetTypeVector(psSubtract, uType) : NULL;
    QLU_ASSERT(psState, psBaseVector != NULL && (psSubtract == NULL || psSubtractVector != NULL));
    /* A word the subtracted set does not store reads as its fill, as a single look-up would. */
    const uint64_t uSubtractFill =
        psSubtractVector != NULL && (psSubtractVector->uFill & 1) != 0 ? ~0ull : 0;
    BIT_VECTOR_TREE_NODE *psCursor = psSubtractVector != NULL ? psSubtractVector->psCursor : NULL;
    BitVectorTree_ForEachStoredWord(psBaseVector, [&](uint32_t uFirst, uint64_t uWord) {
        if (uWord != 0 && psSubtractVector != NULL) {
            const uint64_t *puOther =
                BitVectorTree_FindWord(&psCursor, &psSubtractVector->psRoot, uFirst);
            uWord &= ~(puOther != NULL ? *puOther : uSubtractFill);
        }
        for (; uWord != 0; uWord &= uWord - 1)
            pfnVisit(pvContext, uFirst + static_cast<uint32_t>(__builtin_ctzll(uWord)));
    });
}

void LiveSet_ReadTypeBits(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet, uint32_t uType,
                          uint32_t uCount, std::vector<bool> *pabBits)
{
    (void)psState;
    const BIT_VECTOR_TREE *psVector = GetTypeVector(psSet, uType);
    /* A type without bits reads as live; a word no leaf stores reads as the fill. */
    pabBits->assign(uCount, psVector == NULL || (psVector->uFill & 1) != 0);
    if (psVector == NULL)
        return;
    BitVectorTree_ForEachStoredWord(psVector, [&](uint32_t uFirst, uint64_t uWord) {
        for (uint32_t uBit = 0; uBit < 64 && uFirst + uBit < uCount; uBit++)
            (*pabBits)[uFirst + uBit] = ((uWord >> uBit) & 1) != 0;
    });
}

void LiveSet_ClearSortedRegisters(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                                  const std::vector<uint32_t> &auNumbers)
{
    BIT_VECTOR_TREE *psVector = GetTypeVector(psSet, uType);
    if (psVector == NULL || auNumbers.empty())
        return;
    /* Clearing a bit of a word the vector does not store changes nothing unless its fill is
     * live; then every register is cleared on its own. */
    if ((psVector->uFill & 1) != 0) {
        for (uint32_t uNumber : auNumbers)
            BitVectorTree_SetBit(psState, psVector, uNumber, 0);
        return;
    }
    std::vector<uint32_t> auStored;
    size_t uNext = 0;
    BitVectorTree_ForEachStoredWord(psVector, [&](uint32_t uFirst, uint64_t) {
        while (uNext < auNumbers.size() && auNumbers[uNext] < uFirst)
            uNext++;
        for (; uNext < auNumbers.size() && auNumbers[uNext] - uFirst < 64; uNext++)
            auStored.push_back(auNumbers[uNext]);
    });
    /* After the walk: a word that becomes empty may free its leaf. */
    for (uint32_t uNumber : auStored)
        BitVectorTree_SetBit(psState, psVector, uNumber, 0);
}

bool LiveSet_GetArrayElementBit(COMPILER_STATE *psState, REGISTER_LIVESET *psSet,
                                uint32_t uArrayNum, uint32_t uElement, BIT_VECTOR_TREE **ppsVector,
                                uint32_t *puBit)
{
    QLU_ASSERT(psState, uArrayNum < psState->uNumVecArrayRegs);
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrayNum];
    QLU_ASSERT(psState, psArray != NULL);
    if (uElement >= psArray->uNumRegs || psArray->uRegType == QLU_REGTYPE_OUTPUT)
        return false;
    BIT_VECTOR_TREE *psVector = GetTypeVector(psSet, psArray->uRegType);
    if (psVector == NULL)
        return false;
    *ppsVector = psVector;
    *puBit = psArray->uBaseReg + uElement;
    return true;
}

bool LiveSet_GetRegisterBit(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                            uint32_t uNumber, uint32_t uArrayOffset, BIT_VECTOR_TREE **ppsVector,
                            uint32_t *puBit)
{
    if (uType == QLU_REGTYPE_REGARRAY)
        return LiveSet_GetArrayElementBit(psState, psSet, uNumber, uArrayOffset, ppsVector, puBit);
    BIT_VECTOR_TREE *psVector = GetTypeVector(psSet, uType);
    if (psVector == NULL)
        return false;
    *ppsVector = psVector;
    *puBit = uNumber;
    return true;
}

bool LiveSet_CheckRegisterBit(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet,
                              uint32_t uType, uint32_t uNumber, uint32_t uArrayOffset)
{
    BIT_VECTOR_TREE *psVector;
    uint32_t uBit;
    if (!LiveSet_GetRegisterBit(psState, const_cast<REGISTER_LIVESET *>(psSet), uType, uNumber,
                                uArrayOffset, &psVector, &uBit))
        return true;
    return VectorGet(psState, psVector, uBit) != 0;
}

bool LiveSet_CheckRegister(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet, uint32_t uType,
                           uint32_t uNumber, uint32_t uArrayOffset)
{
    if (uType == QLU_REGTYPE_UNUSEDDEST)
        return false;
    return LiveSet_CheckRegisterBit(psState, psSet, uType, uNumber, uArrayOffset);
}

static void WriteRegister(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                          uint32_t uNumber, uint32_t uArrayOffset, uint32_t uValue)
{
    BIT_VECTOR_TREE *psVector;
    uint32_t uBit;
    if (LiveSet_GetRegisterBit(psState, psSet, uType, uNumber, uArrayOffset, &psVector, &uBit))
        BitVectorTree_SetBit(psState, psVector, uBit, uValue);
}

void LiveSet_SetRegister(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                         uint32_t uNumber, uint32_t uArrayOffset)
{
    WriteRegister(psState, psSet, uType, uNumber, uArrayOffset, 1);
}

void LiveSet_ClearRegister(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                           uint32_t uNumber, uint32_t uArrayOffset)
{
    WriteRegister(psState, psSet, uType, uNumber, uArrayOffset, 0);
}

void LiveSet_SetArg(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, const ARG *psArg)
{
    LiveSet_SetRegister(psState, psSet, psArg->uType, psArg->uNumber, psArg->uArrayOffset);
}

void LiveSet_ClearRegisterList(COMPILER_STATE *psState, const FIXED_REG *psFixedReg,
                               REGISTER_LIVESET *psSet)
{
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
        LiveSet_ClearRegister(psState, psSet, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg],
                              0);
}

/* The registers an indexed argument may reach: a vector and a range in it.
 * False when it reaches no tracked register (bUntrackedLive: whether that
 * means "always live"). */
static bool GetIndexedRange(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet,
                            const ARG *psArg, BIT_VECTOR_TREE **ppsVector, uint32_t *puFirst,
                            uint32_t *puCount, bool *pbUntrackedLive)
{
    *pbUntrackedLive = false;
    switch (psArg->uType) {
    case QLU_REGTYPE_COEFFICIENT:
        return false;
    case QLU_REGTYPE_SHARED:
        QLU_ASSERT(psState, psState->psSAOffsets != NULL);
        *ppsVector = GetTypeVector(psSet, QLU_REGTYPE_SHARED);
        *puFirst = psState->psSAOffsets->uInRegisterConstantOffset;
        *puCount = psState->psSAOffsets->uInRegisterConstantLimit;
        return true;
    case QLU_REGTYPE_REGARRAY:
    case QLU_REGTYPE_WHOLEARRAY: {
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
        QLU_ASSERT(psState, psArray != NULL);
        *ppsVector = GetTypeVector(psSet, psArray->uRegType);
        if (*ppsVector == NULL) {
            *pbUntrackedLive = true;
            return false;
        }
        *puFirst = psArray->uBaseReg;
        *puCount = psArray->uNumRegs;
        return true;
    }
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "indexed argument of an unexpected register type");
    }
}

void LiveSet_SetArgOrArray(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, const ARG *psArg,
                           bool bIndexed)
{
    if (!bIndexed) {
        LiveSet_SetArg(psState, psSet, psArg);
        return;
    }
    BIT_VECTOR_TREE *psVector;
    uint32_t uFirst, uCount;
    bool bUntrackedLive;
    if (!GetIndexedRange(psState, psSet, psArg, &psVector, &uFirst, &uCount, &bUntrackedLive) ||
        uCount == 0)
        return;
    BitVectorTree_SetRange(psState, psVector, uFirst + uCount - 1, uFirst);
}

bool LiveSet_IsArgOrArrayLive(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet,
                              const ARG *psArg, bool bIndexed)
{
    if (!bIndexed) {
        if (psArg->uType == QLU_REGTYPE_UNUSEDDEST)
            return false;
        return LiveSet_CheckRegisterBit(psState, psSet, psArg->uType, psArg->uNumber,
                                        psArg->uArrayOffset);
    }
    BIT_VECTOR_TREE *psVector;
    uint32_t uFirst, uCount;
    bool bUntrackedLive;
    if (!GetIndexedRange(psState, psSet, psArg, &psVector, &uFirst, &uCount, &bUntrackedLive))
        return bUntrackedLive;
    for (uint32_t uReg = 0; uReg < uCount; uReg++) {
        if (VectorGet(psState, psVector, uFirst + uReg) != 0)
            return true;
    }
    return false;
}

/* ---- Iteration ---- */

void LiveSetIterator_SelectType(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                                BIT_VECTOR_ITERATOR *psInner)
{
    BIT_VECTOR_TREE *psVector = GetTypeVector(psSet, uType);
    QLU_ASSERT(psState, psVector != NULL);
    BitVectorTree_IteratorInit(psVector, psInner);
}

void LiveSetIterator_NextType(LIVESET_ITERATOR *psIter)
{
    while (psIter->uTypeIndex < LIVESET_TYPE_COUNT &&
           BitVectorTree_IteratorCurrent(&psIter->sInner) == BVT_ITERATOR_END) {
        psIter->uTypeIndex++;
        if (psIter->uTypeIndex < LIVESET_TYPE_COUNT)
            LiveSetIterator_SelectType(psIter->psState, psIter->psSet,
                                       g_aeLivesetTypes[psIter->uTypeIndex], &psIter->sInner);
    }
}

void LiveSetIterator_Init(COMPILER_STATE *psState, REGISTER_LIVESET *psSet,
                          LIVESET_ITERATOR *psIter)
{
    psIter->psState = psState;
    psIter->psSet = psSet;
    psIter->uTypeIndex = 0;
    LiveSetIterator_SelectType(psState, psSet, g_aeLivesetTypes[0], &psIter->sInner);
    LiveSetIterator_NextType(psIter);
}

bool LiveSetIterator_Continue(const LIVESET_ITERATOR *psIter)
{
    return psIter->uTypeIndex < LIVESET_TYPE_COUNT;
}

void LiveSetIterator_Next(LIVESET_ITERATOR *psIter)
{
    BitVectorTree_IteratorNext(&psIter->sInner);
    LiveSetIterator_NextType(psIter);
}

uint32_t LiveSetIterator_CurrentType(const LIVESET_ITERATOR *psIter)
{
    return g_aeLivesetTypes[psIter->uTypeIndex];
}

uint32_t LiveSetIterator_CurrentNumber(const LIVESET_ITERATOR *psIter)
{
    return BitVectorTree_IteratorCurrent(&psIter->sInner);
}

/* ---- Bytes an instruction reads ---- */

/* The bytes of a 32-bit word that are not zero. */
static uint32_t NonZeroBytes(uint32_t uValue)
{
    uint32_t uMask = 0;
    for (uint32_t uByte = 0; uByte < 4; uByte++) {
        if ((uValue >> (8 * uByte)) & 0xFFu)
            uMask |= 1u << uByte;
    }
    return uMask;
}

static uint32_t ShiftSourceChans(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    uint32_t uShift;
    if (uArg != 0 || !IsImmediateSrc(psState, &psInst->asArg[1], &uShift))
        return LIVE_CHANS_ALL;
    uShift &= 31u;
    /* A left shift never reads the top bytes it pushes out; a right shift
     * never reads the bottom ones. */
    uint32_t uRead = psInst->eOpcode == ISHL ? 0xFFFFFFFFu >> uShift : 0xFFFFFFFFu << uShift;
    return NonZeroBytes(uRead);
}

static uint32_t Add64SourceChans(const INST *psInst, uint32_t uArg, COMPILER_STATE *psState)
{
    if ((uArg % 2) == 0)
        return LIVE_CHANS_ALL;
    if (psInst->uDestCount > 1 && psInst->abDestLive[1])
        return LIVE_CHANS_ALL;
    return GetSourceAbsolute(psState, psInst, uArg - 1) ? LIVE_CHANS_ALL : 0;
}

namespace {

/* What the factors of a blend call each of its three inputs: the colour and alpha factor types
 * that read it. */
typedef struct _BLEND_INPUT {
    uint32_t eColourType;
    uint32_t eAlphaType;
    uint32_t eFormat;
    bool bColourNeeded;
    bool bAlphaNeeded;
    bool bSaturatedAlphaReads; /* the saturated source-alpha factor reads its alpha */
} BLEND_INPUT;

/* Sources of IPSB_BLEND: the source colour, the constant colour and the destination colour,
 * two registers each; the one after them is read whole. */
const uint32_t BLEND_INPUT_REGISTERS = 2;
const uint32_t BLEND_WHOLE_ARGINDEX = 6;

bool FactorReads(const BLEND_FACTOR *psFactor)
{
    return psFactor->eType != QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO || psFactor->bComplement;
}

/*
 * The bytes of one blend source that the blend reads: which channels of its input the factors
 * and operations need, then where those channels sit in the source register. Sources 0 to 3
 * hold half-precision channels; the destination colour has the output's format. The byte flag
 * is taken as the source colour's always-read flag.
 */
uint32_t GetPSBBlendLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    if (uArg == BLEND_WHOLE_ARGINDEX)
        return LIVE_CHANS_ALL;
    const PSB_BLEND_PARAMS *psParams = psInst->u.psPsbBlend;
    const PIXEL_BLEND *psBlend = &psParams->sBlend;
    uint32_t uChanCount = psParams->uChanCount;
    QLU_ASSERT(psState, uChanCount <= 4);
    bool bHasAlpha = uChanCount > 3;
    bool bAlwaysRead = psParams->bFlag != 0;
    BLEND_INPUT sInput;
    switch (uArg / BLEND_INPUT_REGISTERS) {
    case 0:
        sInput = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR,
                  QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA,
                  FLOAT_FMT_F16,
                  bAlwaysRead || FactorReads(&psBlend->sSrcColourFactor),
                  bHasAlpha && (bAlwaysRead || FactorReads(&psBlend->sSrcAlphaFactor)),
                  true};
        break;
    case 1:
        sInput = {QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR,
                  QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA,
                  FLOAT_FMT_F16,
                  false,
                  false,
                  false};
        break;
    case 2: {
        /* Only for a UNORM8 output do the factors and operations decide what is read. */
        bool bUnorm = psParams->ePOutFmt == FLOAT_FMT_UNORM8;
        const uint32_t eMinOperation = 3;
        sInput = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR,
                  QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA,
                  psParams->ePOutFmt,
                  !bUnorm || psBlend->eColourOperation == eMinOperation ||
                      FactorReads(&psBlend->sDestColourFactor),
                  bHasAlpha && (!bUnorm || psBlend->eAlphaOperation == eMinOperation ||
                                FactorReads(&psBlend->sDestAlphaFactor)),
                  true};
        break;
    }
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an IPSB_BLEND source past the destination colour");
    }
    uint32_t aeColourTypes[] = {psBlend->sSrcColourFactor.eType, psBlend->sDestColourFactor.eType};
    uint32_t aeAlphaTypes[] = {psBlend->sSrcAlphaFactor.eType, psBlend->sDestAlphaFactor.eType};
    bool bAlphaFactorReads = false;
    for (uint32_t uFactor = 0; uFactor < 2; uFactor++) {
        uint32_t eColour = aeColourTypes[uFactor], eAlpha = aeAlphaTypes[uFactor];
        sInput.bColourNeeded |= eColour == sInput.eColourType;
        sInput.bAlphaNeeded |=
            eColour == sInput.eAlphaType ||
            (sInput.bSaturatedAlphaReads && eColour == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT);
        bAlphaFactorReads |= eAlpha == sInput.eColourType || eAlpha == sInput.eAlphaType;
    }
    uint32_t uChans = sInput.bColourNeeded ? ((1u << uChanCount) - 1) & 7u : 0;
    if (sInput.bAlphaNeeded || (bHasAlpha && bAlphaFactorReads))
        uChans |= 8u;
    uint32_t uRegister = uArg % BLEND_INPUT_REGISTERS;
    if (sInput.eFormat == FLOAT_FMT_F16) {
        uint32_t uPair = (uChans >> (2 * uRegister)) & 3u;
        return ((uPair & 1u) != 0 ? 3u : 0u) | ((uPair & 2u) != 0 ? 12u : 0u);
    }
    QLU_ASSERT(psState, sInput.eFormat == FLOAT_FMT_UNORM8);
    return uRegister == 0 ? uChans : 0u;
}

} // namespace

static uint32_t GetOpcodeLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    switch (g_psInstDesc[psInst->eOpcode].eType) {
    case QLU_INST_TYPE_PHI:
        return psInst->u.psPhi->uLiveBytes;
    case QLU_INST_TYPE_FOP:
        return GetFOPLiveChansInArg(psState, psInst, uArg);
    case QLU_INST_TYPE_MOV:
        return GetLiveBytesInDest(psState, psInst, 0);
    case QLU_INST_TYPE_INT8ALU: {
        uint32_t uComponent = GetComponentSelect(psState, psInst, uArg);
        QLU_ASSERT(psState, uComponent <= 3);
        return 1u << uComponent;
    }
    case QLU_INST_TYPE_INT16ALU: {
        uint32_t uComponent = GetComponentSelect(psState, psInst, uArg);
        QLU_ASSERT(psState, uComponent <= 3 && g_auComponentChanMask[uComponent] != QLU_UNDEF);
        return g_auComponentChanMask[uComponent];
    }
    default:
        break;
    }

    switch (psInst->eOpcode) {
    case IELEMMOV: {
        uint32_t uLive = GetLiveBytesInDest(psState, psInst, 0);
        uint32_t uElem = GetElemMovByteMask(psState, psInst);
        if (uArg == 0)
            return uLive & uElem;
        QLU_ASSERT(psState, uArg == 1);
        return uLive & ~uElem & LIVE_CHANS_ALL;
    }
    case IIDXLOAD:
    case IIDXSTORE:
        if (uArg == 0) {
            uint32_t uTotalCopySize = GetIdxRWCopySize(psState, psInst);
            QLU_ASSERT(psState, uTotalCopySize <= LONG_SIZE);
            return (1u << uTotalCopySize) - 1;
        }
        return uArg <= 2 ? 3u : LIVE_CHANS_ALL;
    case IPCKF16F32: {
        uint32_t uLive = GetLiveBytesInDest(psState, psInst, 0);
        uint32_t uWritten = GetPCKF16F32DestMask(psState, psInst);
        if (uArg == 0)
            return uLive & ~uWritten & LIVE_CHANS_ALL;
        QLU_ASSERT(psState, uArg == 1);
        return (uLive & uWritten) != 0 ? LIVE_CHANS_ALL : 0;
    }
    case ISHL:
    case ISHR:
        return ShiftSourceChans(psState, psInst, uArg);
    case IAND: {
        QLU_ASSERT(psState, uArg < 2);
        uint32_t uValue;
        if (IsImmediateSrc(psState, &psInst->asArg[1 - uArg], &uValue))
            return NonZeroBytes(uValue);
        return LIVE_CHANS_ALL;
    }
    case IASR16:
        return uArg == 0 ? 3u : LIVE_CHANS_ALL;
    case IADD64:
    case IUADD6432:
    case ISADD6432:
        return Add64SourceChans(psInst, uArg, psState);
    case IUNPCKU32U16:
    case IUNPCKS32S16:
    case IUCOMPMASK16:
    case IICOMPMASK16:
    case IUCOMP16:
    case IICOMP16:
    case IIDIV16:
        return 3u;
    case IUCOMPMASK8:
    case IICOMPMASK8:
    case IUCOMP8:
    case IICOMP8:
        return 1u;
    case IPSB_BLEND:
        return GetPSBBlendLiveChansInArg(psState, psInst, uArg);
    case IFNRM:
        if (uArg == 3)
            return psInst->uDestCount == 4 && psInst->abDestLive[3] ? LIVE_CHANS_ALL : 0;
        return LIVE_CHANS_ALL;
    default:
        /* Every other instruction reads whole registers, as far as is known
         * here: reading too much only keeps a value alive longer. */
        return LIVE_CHANS_ALL;
    }
}

uint32_t GetLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    if (psInst->eOpcode == ICALL) {
        FUNC *psTarget = psInst->u.psCall->psTarget;
        QLU_ASSERT(psState, uArg < psTarget->sIn.uCount);
        return psTarget->sIn.asArray[uArg].uChanMask;
    }
    if (psInst->eOpcode == IEMIT)
        return LIVE_CHANS_ALL;
    return GetOpcodeLiveChansInArg(psState, psInst, uArg);
}

uint32_t GetSourceChanMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrcIdx)
{
    return GetLiveChansInArg(psState, psInst, uSrcIdx);
}

uint32_t GetOldDestLiveBytes(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx)
{
    QLU_ASSERT(psState, uDestIdx < psInst->uDestCount);
    /* Only a predicated write, or a write that names the value it keeps,
     * lets the old value show through. */
    bool bPredicated = psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY;
    bool bKeepsOldValue = psInst->apsOldDest != NULL && psInst->apsOldDest[uDestIdx] != NULL;
    if (!bPredicated && !bKeepsOldValue)
        return 0;
    return GetLiveBytesInDest(psState, psInst, uDestIdx);
}
