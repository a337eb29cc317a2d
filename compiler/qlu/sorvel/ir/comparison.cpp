/*
 * Comparison tests and the order on instructions.
 */
#include "ir/comparison.h"

#include "cfg/cfg.h"
#include "data/rbtree.h"
#include "inst.h"
#include "ir/insttab.h"

/* Per test: its negation and its form with the operands exchanged
 * (TEST_TYPE_INVALID where there is none). */
static const struct {
    // Row n belongs to the test with value n, so the rows must stay in the order of the TEST_TYPE
    // enum. Negating twice gives the first test back: GT gives LE, and LE gives GT.
    uint32_t eInverted;
    uint32_t eSwapped;
} g_asTestTypeInfo[TEST_TYPE_COUNT] = {
    /* INVALID */ {TEST_TYPE_INVALID, TEST_TYPE_INVALID},
    /* GT */ {TEST_TYPE_LE, TEST_TYPE_LT},
    /* GE */ {TEST_TYPE_LT, TEST_TYPE_LE},
    /* EQ */ {TEST_TYPE_NEQ, TEST_TYPE_EQ},
    /* LT */ {TEST_TYPE_GE, TEST_TYPE_GT},
    /* LE */ {TEST_TYPE_GT, TEST_TYPE_GE},
    /* NEQ */ {TEST_TYPE_EQ, TEST_TYPE_NEQ},
    /* 7 */ {TEST_TYPE_MAX, TEST_TYPE_INVALID},
    /* 8 */ {TEST_TYPE_MIN, TEST_TYPE_INVALID},
};

uint32_t InvertTestType(COMPILER_STATE *psState, uint32_t eTestType)
{
    // The range check has to come first, because the second condition already indexes the table
    // with the same value.
    if (eTestType >= TEST_TYPE_COUNT || g_asTestTypeInfo[eTestType].eInverted == TEST_TYPE_INVALID)
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    return g_asTestTypeInfo[eTestType].eInverted;
}

// Exchanging the operands mirrors the ordering tests and keeps the symmetric ones: A > B is B < A,
// so GT gives LT, while EQ gives EQ. TEST_TYPE_MIN and TEST_TYPE_MAX abort here although
// InvertTestType accepts them.
uint32_t SwapTestType(COMPILER_STATE *psState, uint32_t eTestType)
{
    if (eTestType >= TEST_TYPE_COUNT || g_asTestTypeInfo[eTestType].eSwapped == TEST_TYPE_INVALID)
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    return g_asTestTypeInfo[eTestType].eSwapped;
}

// Returns the address of the test inside the instruction's parameters, so that the getter and the
// setter share one choice between integer and float compares. The result is writable although
// psInst is const, because the parameters lie behind a pointer.
static uint32_t *InstTestTypeField(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    switch (g_psInstDesc[psInst->eOpcode].eType) {
    case QLU_INST_TYPE_INTCOMPARE:
        return &psInst->u.psIntCompare->eTestType;
    case QLU_INST_TYPE_FLTCOMPARE:
        return &psInst->u.psFltCompare->eTestType;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    }
}

uint32_t GetInstTestType(COMPILER_STATE *psState, const INST *psInst)
{
    return *InstTestTypeField(psState, psInst);
}

void SetInstTestType(COMPILER_STATE *psState, INST *psInst, uint32_t eTestType)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    // A stored TEST_TYPE_INVALID would only show up later, as an abort in InvertTestType or
    // SwapTestType.
    QLU_ASSERT(psState, eTestType != TEST_TYPE_INVALID);
    QLU_ASSERT(psState, eTestType < TEST_TYPE_COUNT);
    *InstTestTypeField(psState, psInst) = eTestType;
}

// Replaces the test in place and leaves the sources alone. It does not ask CanInvertComparison, so
// that check is up to the caller.
void InvertInstTest(COMPILER_STATE *psState, INST *psInst)
{
    SetInstTestType(psState, psInst, InvertTestType(psState, GetInstTestType(psState, psInst)));
}

bool CanInvertComparison(COMPILER_STATE *psState, const INST *psInst)
{
    // This is a range test on opcode values, so any opcode placed between these two in the enum is
    // accepted as well.
    if (psInst->eOpcode >= IUCOMP8 && psInst->eOpcode <= IICOMP64_PRED)
        return true;
    // With a NaN operand both A < B and A >= B are false, so LT and GE are then no negations of
    // each other.
    if (psInst->eOpcode == IFCOMP)
        return (psState->uCompilerFlags & UF_FPMATH_SPECIAL_VALUES) == 0;
    return false;
}

// CompareInsts and HashInstSources both ask this before they look at INST_LOWP, which keeps the
// hash in step with the comparison when an opcode is added.
bool OperationSupportsLowP(uint32_t eOpcode)
{
    switch (eOpcode) {
    case IFMOV:
    case IFADD:
    case IFMUL:
    case IFMAD:
    case IFMIN:
    case IFMAX:
    case IFCEIL:
    case IFROUND:
        return true;
    default:
        return false;
    }
}

/* The difference of two unsigned numbers, read as a signed order. */
static int32_t SignedDifference(uint32_t uA, uint32_t uB)
{
    // The subtraction wraps: 3 and 5 give 0xFFFFFFFE, read as -2. The sign follows the unsigned
    // order only while the two values are less than 2^31 apart.
    return (int32_t)(uA - uB);
}

static uint32_t InstBlockIndex(const INST *psInst)
{
    return psInst->psBlock != NULL ? psInst->psBlock->uIdx : QLU_UNDEF;
}

// The first difference decides, so later steps build on earlier ones: equal opcodes let one
// descriptor serve both instructions, and equal argument counts let one loop walk both source
// arrays.
int32_t CompareInsts(COMPILER_STATE *psState, const INST *psInst1, const INST *psInst2)
{
    if (psInst1->eOpcode != psInst2->eOpcode)
        return SignedDifference(psInst1->eOpcode, psInst2->eOpcode);

    // Where the opcode supports the flag, the instruction that has it set sorts last. For other
    // opcodes a difference in the flag is ignored.
    if (OperationSupportsLowP(psInst1->eOpcode)) {
        QLU_ASSERT(psState, OperationSupportsLowP(psInst2->eOpcode));
        bool bLowP1 = GetBit(psInst1->auFlag, INST_LOWP);
        bool bLowP2 = GetBit(psInst2->auFlag, INST_LOWP);
        if (bLowP1 != bLowP2)
            return bLowP1 ? 1 : -1;
    }

    QLU_ASSERT(psState, psInst1->eOpcode < IOPCODE_MAX);
    uint32_t eInstType = g_psInstDesc[psInst1->eOpcode].eType;
    QLU_ASSERT(psState, eInstType < ARRAY_SIZE(g_asInstType));
    QLU_ASSERT(psState, g_asInstType[eInstType].pfCompareInst != NULL);
    int32_t iCmp = g_asInstType[eInstType].pfCompareInst(psState, psInst1, psInst2);
    if (iCmp != 0)
        return iCmp;

    // For these opcodes the block is part of the identity. A phi picks its source by the edge
    // through which its block was entered, so equal sources in two blocks need not give equal
    // values.
    if (psInst1->eOpcode == ISHADERGROUP || psInst1->eOpcode == IPHI ||
        psInst1->eOpcode == ISELECT_FIRST_VALID) {
        uint32_t uIdx1 = InstBlockIndex(psInst1);
        uint32_t uIdx2 = InstBlockIndex(psInst2);
        if (uIdx1 != uIdx2)
            return SignedDifference(uIdx1, uIdx2);
    }

    uint32_t uArgCount = GetArgumentCount(psInst1);
    if (uArgCount != GetArgumentCount(psInst2))
        return SignedDifference(uArgCount, GetArgumentCount(psInst2));
    // Sources are compared position by position, so exchanged operands count as different here
    // even for a commutative operation.
    for (uint32_t uArg = 0; uArg < uArgCount; uArg++) {
        iCmp = CompareArgs(&psInst1->asArg[uArg], &psInst2->asArg[uArg]);
        if (iCmp != 0)
            return iCmp;
    }
    return 0;
}

/* The program kind of the function that holds an instruction; an instruction
 * in no block sorts after every program. */
static uint32_t InstProgram(const INST *psInst)
{
    if (psInst->psBlock == NULL || psInst->psBlock->psOwner == NULL ||
        psInst->psBlock->psOwner->psFunc == NULL)
        return PROGRAM_MAX;
    return psInst->psBlock->psOwner->psFunc->eProgram;
}

int32_t CompareInstsForTree(COMPILER_STATE *psState, INST *const *ppsInst1, INST *const *ppsInst2)
{
    const INST *psInst1 = *ppsInst1;
    const INST *psInst2 = *ppsInst2;

    int32_t iCmp = CompareInsts(psState, psInst1, psInst2);
    if (iCmp != 0)
        return iCmp;

    // Becomes true once a pair of old destinations has been compared and found equal, which makes
    // the predicates count below.
    bool bComparedOldDest = false;
    uint32_t uDestCount = psInst1->uDestCount < psInst2->uDestCount ? psInst1->uDestCount
                                                                     : psInst2->uDestCount;
    for (uint32_t uDest = 0; uDest < uDestCount; uDest++) {
        if (psInst1->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST ||
            psInst2->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        const ARG *psOld1 = psInst1->apsOldDest[uDest];
        const ARG *psOld2 = psInst2->apsOldDest[uDest];
        if (psOld1 == NULL && psOld2 == NULL)
            continue;
        if (psOld1 == NULL || psOld2 == NULL)
            return psOld1 != NULL ? 1 : -1;
        iCmp = CompareArgs(psOld1, psOld2);
        if (iCmp != 0)
            return iCmp;
        bComparedOldDest = true;
    }

    // In the remaining cases predicates are left out, and two instructions that differ only in
    // their predicate can still compare equal.
    if (bComparedOldDest || (g_psInstDesc[psInst1->eOpcode].uFlags & DESC_FLAGS_MEMLOAD) != 0 ||
        psInst1->eOpcode == ISHADERGROUP || psInst1->eOpcode == ISELECT_FIRST_VALID) {
        iCmp = ComparePredicates(psInst1, psInst2);
        if (iCmp != 0)
            return iCmp;
    }

    return SignedDifference(InstProgram(psInst1), InstProgram(psInst2));
}

static int32_t CompareInstTreeElements(void *pvUserData, const void *pvA, const void *pvB)
{
    // An INST_TREE_ELEMENT begins with its psInst, so a pointer to the element also points to the
    // instruction pointer. The cast depends on that field staying first.
    return CompareInstsForTree((COMPILER_STATE *)pvUserData, (INST *const *)pvA, (INST *const *)pvB);
}

RBTREE *CreateInstTree(COMPILER_STATE *psState)
{
    return RBTree_Create(psState, sizeof(INST_TREE_ELEMENT), CompareInstTreeElements, psState);
}

/* ------------------------------------------------------------------------------------------ */
/* Sets of instructions by kind. */

/* What the comparison of two instructions looks at before their parameters: equal instructions
 * hash alike. */
static uint64_t HashInstSources(const INST *psInst)
{
    // Type-specific parameters and the block are not mixed in. Instructions that differ only there
    // share a hash and are told apart by the comparison in FindInstKind.
    uint64_t uHash = 0xcbf29ce484222325ull;
    auto Mix = [&uHash](uint64_t uValue) {
        uHash ^= uValue;
        uHash *= 0x100000001b3ull;
    };
    Mix(psInst->eOpcode);
    if (OperationSupportsLowP(psInst->eOpcode))
        Mix(GetBit(psInst->auFlag, INST_LOWP) ? 1 : 0);
    uint32_t uArgCount = GetArgumentCount(psInst);
    Mix(uArgCount);
    for (uint32_t uArg = 0; uArg < uArgCount; uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        Mix(((uint64_t)psArg->uType << 32) | psArg->uNumber);
        Mix(psArg->uArrayOffset);
    }
    /* The places are taken from the low bits: every input bit should reach them. */
    uHash ^= uHash >> 31;
    // A multiplication carries bits only upwards, so the right shifts around it are what bring the
    // high bits down.
    uHash *= 0xbf58476d1ce4e5b9ull;
    uHash ^= uHash >> 29;
    return uHash;
}

// Probes linearly from the hash's place until a match or an empty slot. The result points into
// asSlots, so it must not be kept across AddInstKind, which may replace the array.
INST **FindInstKind(COMPILER_STATE *psState, INST_KINDS *psKinds, INST *psInst, bool bWithOldDests)
{
    if (psKinds->asSlots.empty())
        return NULL;
    uint64_t uHash = HashInstSources(psInst);
    // The size is a power of two (64, then doubled), so the mask keeps an index inside the array
    // and wraps the probe. The loop ends because at least half of the slots are empty.
    size_t uMask = psKinds->asSlots.size() - 1;
    for (size_t uAt = uHash & uMask; psKinds->asSlots[uAt].psInst != NULL;
         uAt = (uAt + 1) & uMask) {
        INST_KIND_SLOT *psSlot = &psKinds->asSlots[uAt];
        // The stored hash is checked first, so that most unequal instructions need not be read at
        // all.
        if (psSlot->uHash == uHash &&
            (bWithOldDests ? CompareInstsForTree(psState, &psSlot->psInst, &psInst)
                           : CompareInsts(psState, psSlot->psInst, psInst)) == 0)
            return &psSlot->psInst;
    }
    return NULL;
}

// Needs a free slot to stop at and does not look for an equal instruction already present.
static void PlaceKind(std::vector<INST_KIND_SLOT> *pasSlots, uint64_t uHash, INST *psInst)
{
    size_t uMask = pasSlots->size() - 1;
    size_t uAt = uHash & uMask;
    while ((*pasSlots)[uAt].psInst != NULL)
        uAt = (uAt + 1) & uMask;
    (*pasSlots)[uAt] = INST_KIND_SLOT{uHash, psInst};
}

/* The array stays at most half full. */
void AddInstKind(INST_KINDS *psKinds, INST *psInst)
{
    // With 64 slots the 32nd instruction still fits (2 * 32 = 64), while the 33rd gives 66 and
    // doubles the array to 128.
    if (2 * (size_t)(psKinds->uCount + 1) > psKinds->asSlots.size()) {
        std::vector<INST_KIND_SLOT> asGrown(
            psKinds->asSlots.empty() ? 64 : 2 * psKinds->asSlots.size(), INST_KIND_SLOT{0, NULL});
        // Doubling widens the mask and so changes places, which is why each entry is placed anew
        // from its stored hash instead of being copied across.
        for (const INST_KIND_SLOT &sSlot : psKinds->asSlots)
            if (sSlot.psInst != NULL)
                PlaceKind(&asGrown, sSlot.uHash, sSlot.psInst);
        psKinds->asSlots.swap(asGrown);
    }
    // The hash is taken from the sources as they are now. If they change while the instruction is
    // in the set, a search by the new sources may miss it.
    PlaceKind(&psKinds->asSlots, HashInstSources(psInst), psInst);
    psKinds->uCount++;
}
