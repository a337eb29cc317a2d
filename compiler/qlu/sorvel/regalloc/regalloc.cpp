/*
 * The register allocator's state for one program: node numbering, colour
 * configurations, register pools and the first half of building the state
 * (the second half, pool constraints and the interference graphs, follows
 * it). Every program of a compile is coloured separately with its own
 * state; a state is reused between the passes of one program while its
 * node count stays the same, so that spilling and rebuilding do not
 * reallocate the node arrays.
 */
#include "regalloc/regstate.h"

#include <string.h>

#include <initializer_list>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "compiler_state.h"
#include "data/adjacency_list.h"
#include "data/intfgraph.h"
#include "data/rbtree.h"
#include "dwarf/rasupport.h"
#include "inst_alloc.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/livemaint.h"
#include "opt/liveness.h"
#include "opt/liveset.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "qlu_pipeline.h"
#include "regalloc/regalloc.h"
#include "regalloc/spill.h"
#include "usedef.h"

// Works on true arrays such as asRegPool in the state; a pointer argument would compile and give a
// wrong count.
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

namespace {

// uBit is the pool's position in the 64-bit pool masks, so the pool's flag is 1ull << uBit. uLast
// is the last colour number in the pool, inclusive. The first number is not stored: pools of one
// colour type follow one another, and a pool starts where the one before it ended.
struct POOL_DESC {
    uint32_t uBit;
    uint32_t eColourType;
    uint32_t uLast;
};

/* clang-format off */
const POOL_DESC g_asPoolDescs[] = {
#define REG_POOL(name, bit, type, last) { .uBit = bit, .eColourType = COLOUR_TYPE_##type, .uLast = last },
#include "regalloc/reg_pools.def"
#undef REG_POOL
};

/* Indexed by colour type: the list is in value order (checked below). */
const uint32_t g_auColourTypeRegType[COLOUR_TYPE_COUNT] = {
#define COLOUR_TYPE(name, value, regtype) regtype,
#include "regalloc/colour_types.def"
#undef COLOUR_TYPE
};
/* clang-format on */

constexpr uint32_t g_auColourTypeOrder[] = {
#define COLOUR_TYPE(name, value, regtype) value,
#include "regalloc/colour_types.def"
#undef COLOUR_TYPE
};
// Evaluated at compile time for the assertion below. g_auColourTypeRegType is filled in list order
// but indexed by colour type value, so an entry out of place would give a type another type's
// register kind.
constexpr bool ColourTypesInValueOrder()
{
    for (uint32_t uIdx = 0; uIdx < sizeof(g_auColourTypeOrder) / sizeof(g_auColourTypeOrder[0]);
         uIdx++)
        if (g_auColourTypeOrder[uIdx] != uIdx)
            return false;
    // The length is compared too, because a list that stops early would pass the order test and
    // leave zeroes at the end of g_auColourTypeRegType.
    return sizeof(g_auColourTypeOrder) / sizeof(g_auColourTypeOrder[0]) == COLOUR_TYPE_COUNT;
}
static_assert(ColourTypesInValueOrder(), "colour_types.def must list the types in value order");

// Linear search by bit number; null when no pool in the list uses the bit, which InitColourConfig
// turns into an assertion.
const POOL_DESC *FindPoolDesc(uint32_t uBit)
{
    for (const POOL_DESC &sDesc : g_asPoolDescs)
        if (sDesc.uBit == uBit)
            return &sDesc;
    return nullptr;
}

/* One past a pool's last colour number. A pool without an upper end wraps to
 * 0 here, so its limit is 0 and its count (0 minus its first number) wraps
 * too: the colourability estimate then never counts on it, which keeps the
 * unbounded shared registers out of the estimate while such a pool is in a
 * node's mask. */
uint32_t PoolEnd(const POOL_DESC *psDesc)
{
    return psDesc->uLast + 1u;
}

// True when the program has no function, or exactly one function made of a single block. Two
// functions of one block each give false, since the count alone already rules them out.
bool SingleBlockOrder(COMPILER_STATE *psState, uint32_t eProgram)
{
    uint32_t uFuncs = 0;
    FUNC *psOnly = nullptr;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc) {
        if (psFunc->eProgram != eProgram)
            continue;
        uFuncs++;
        psOnly = psFunc;
    }
    return uFuncs == 0 || (uFuncs == 1 && psOnly->sCfg.uNumBlocks == 1);
}

// Frees what is sized by the node count and leaves the state itself alive. The sizes come from
// uNrRegisters, so this must run before that field is given a new value.
void FreeNodeArrays(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    // The nodes own their clash partner trees, so the trees go first, while the node array that
    // points to them still exists.
    if (psRegState->asNodes != nullptr) {
        for (uint32_t uNode = 0; uNode < psRegState->uNrRegisters; uNode++)
            if (psRegState->asNodes[uNode].psClashPartners != nullptr)
                RBTree_Destroy(psState, psRegState->asNodes[uNode].psClashPartners);
        PoolFree(psState, &psRegState->asNodes,
                 psRegState->uNrRegisters * (uint32_t)sizeof(REGALLOC_NODE));
        PoolFree(psState, reinterpret_cast<void **>(&psRegState->pbInGraphs),
                 psRegState->uNrRegisters);
    }
    IntfGraph_Free(psState, psRegState->psIntfGraph);
    IntfGraph_Free(psState, psRegState->psSlotIntfGraph);
    // InitRegNodes frees both graphs again on its way to new ones, so the pointers must not keep
    // naming the graphs released here.
    psRegState->psIntfGraph = nullptr;
    psRegState->psSlotIntfGraph = nullptr;
    // The array holds borrowed pointers: the register groups belong to the program and outlive the
    // state.
    if (psRegState->apsGroupNodes != nullptr)
        PoolFree(psState, &psRegState->apsGroupNodes,
                 psRegState->uNrRegisters * (uint32_t)sizeof(REGISTER_GROUP *));
}

// Brings the configurations back to an unconfigured state before each build. A colour type that is
// not set up afterwards keeps no registers, no pools and the dummy register type.
void ResetConfigs(REGALLOC_STATE *psRegState)
{
    for (COLOUR_CONFIG &sConfig : psRegState->asColourConfig) {
        sConfig.uMaxAvailRegs = 0;
        sConfig.uCurrentAvailRegs = 0;
        sConfig.eRegisterClass = REGISTER_CLASS_ONE_BANK;
        sConfig.uRegType = QLU_REGTYPE_DUMMY;
        sConfig.uRegNumOffset = QLU_UNDEF;
        sConfig.psFirstPool = nullptr;
        sConfig.uPoolCount = 0;
    }
    // The pool entries are handed out from the front by uRegPoolCount, so entries and counter are
    // cleared together. InitTempConfig also relies on the zeroes for a pool it leaves empty.
    memset(psRegState->asRegPool, 0, sizeof(psRegState->asRegPool));
    psRegState->uRegPoolCount = 0;
}

/* The TEMP pools start above the common temporaries, which belong to their
 * own colour type. */
void InitTempConfig(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uAvail,
                    uint32_t uCommon)
{
    COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[COLOUR_TYPE_TEMP];
    psConfig->uMaxAvailRegs = uAvail;
    psConfig->uCurrentAvailRegs = uAvail;
    // Colouring starts with a window smaller than the full supply, and the common temporaries
    // count against it. If the window were 32, 8 common and 40 available temporaries would give a
    // start of 24, while 20 available would leave the start at 20.
    if (uCommon < REGALLOC_TEMP_START_WINDOW && REGALLOC_TEMP_START_WINDOW - uCommon < uAvail)
        psConfig->uCurrentAvailRegs = REGALLOC_TEMP_START_WINDOW - uCommon;
    // Two banks are modelled unless the flag turns bank clash handling off, in which case the
    // temporaries count as one bank.
    psConfig->eRegisterClass = (psState->uCompilerFlags2 & UF2_NO_BANKCLASH_HANDLING) != 0
                                   ? REGISTER_CLASS_ONE_BANK
                                   : REGISTER_CLASS_TWO_BANKS;
    psConfig->uRegType = QLU_REGTYPE_HWTEMP;
    // TEMP colours are numbered from 0 while the hardware temporaries below uCommon are taken, so
    // the offset is added when a colour becomes a register. With 8 common temporaries, colour 3 is
    // hardware temporary 11.
    psConfig->uRegNumOffset = uCommon;
    psConfig->psFirstPool = &psRegState->asRegPool[psRegState->uRegPoolCount];
    psConfig->uPoolCount = 0;
    uint32_t uStart = 0;
    for (uint32_t uBit : {(uint32_t)REG_POOL_TEMP_LOW, (uint32_t)REG_POOL_TEMP_HIGH}) {
        const POOL_DESC *psDesc = FindPoolDesc(uBit);
        QLU_ASSERT(psState, psRegState->uRegPoolCount < REG_POOL_ENTRY_COUNT);
        REG_POOL *psPool = &psRegState->asRegPool[psRegState->uRegPoolCount++];
        psPool->ePoolFlag = 1ull << uBit;
        // A pool that lies under the common temporaries is skipped here and keeps the zeroes from
        // ResetConfigs, so it is empty, yet it is still counted in uPoolCount.
        if (uCommon < psDesc->uLast) {
            // The pool begins after the previous pool or after the common temporaries, whichever
            // is higher. If the pools ended at 63 and 127, 8 common temporaries would give the
            // first pool 8 to 63, 56 registers, and the second 64 to 127, 64 registers.
            psPool->uFirst = uStart > uCommon ? uStart : uCommon;
            psPool->uCount = psPool->uLimit = psDesc->uLast - psPool->uFirst + 1u;
        }
        psConfig->uPoolCount++;
        uStart = PoolEnd(psDesc);
    }
}

// These colour types get no pools and no available registers; they need only a register type and a
// zero offset, so that ColourToHwReg can translate a colour that a fixed binding put on a node.
void SetFixedOnlyType(REGALLOC_STATE *psRegState, uint32_t eType)
{
    psRegState->asColourConfig[eType].uRegType = g_auColourTypeRegType[eType];
    psRegState->asColourConfig[eType].uRegNumOffset = 0;
}

void SetNodeUsed(REGALLOC_STATE *psRegState, uint32_t uNode)
{
    psRegState->asNodes[uNode].auFlags |= NODE_FLAG_USED;
}

// Includes the null test, so callers may pass empty slots of the array table directly. Arrays
// already moved to another register type do not match.
bool IsTempArrayElementBase(const VEC_ARRAY_REG *psArray)
{
    return psArray != nullptr && psArray->uRegType == QLU_REGTYPE_TEMP;
}

// Takes temporaries without any use or definition out of the allocation. Elements of register
// arrays are exempt, because an array is placed as one run and an unreferenced element still
// occupies its place in it.
void MarkUnusedTemps(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    /* The temporaries of register arrays are one block of the index space. */
    BIT_VECTOR_TREE sArrayTemps;
    BitVectorTree_Init(&sArrayTemps, 64, 0);
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        // The range is given as last register, then first. The length test keeps an empty array
        // from wrapping uNumRegs - 1.
        if (IsTempArrayElementBase(psArray) && psArray->uNumRegs > 0)
            BitVectorTree_SetRange(psState, &sArrayTemps, psArray->uBaseReg + psArray->uNumRegs - 1,
                                   psArray->uBaseReg);
    }
    for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
        if (VectorGet(psState, &sArrayTemps, uTemp) != 0)
            continue;
        const USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
        if (psChain == nullptr || psChain->uUseDefCount == 0)
            psRegState->asNodes[psRegState->uTempStart + uTemp].auFlags |= NODE_FLAG_NONALLOC;
    }
    BitVectorTree_Clear(psState, &sArrayTemps);
}

// Temporaries that the secondary program delivers to the others are not coloured here. They are
// found in two places: fixed registers bound one by one in the secondary program's tree, and the
// register arrays of the two secondary kinds.
void MarkSharedResultTemps(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    ForEachFixedRegInTree(psState->apsProgram[PROGRAM_SECONDARY], [&](const FIXED_REG *psFixedReg) {
        // Bindings that belong to a register array are passed over, since the walk over the arrays
        // below covers the array elements.
        if (psFixedReg->uVRegType != QLU_REGTYPE_TEMP || psFixedReg->uRegArrayIdx != QLU_UNDEF)
            return;
        for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
            MarkSharedResultTemp(psRegState, psFixedReg->auVRegNum[uReg]);
    });
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        if (!IsTempArrayElementBase(psArray) ||
            (psArray->eArrayType != ARRAY_TYPE_CONST_RANGE &&
             psArray->eArrayType != ARRAY_TYPE_EXPLICIT_SECATTR))
            continue;
        for (uint32_t uReg = 0; uReg < psArray->uNumRegs; uReg++)
            MarkSharedResultTemp(psRegState, psArray->uBaseReg + uReg);
    }
}

// Builds the map from node to group member, so that GetNodeGroup is an array read. Group links
// made after this point appear in it only through LookupNodeGroup or the next build.
void FillGroupNodes(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    memset(psRegState->apsGroupNodes, 0, psRegState->uNrRegisters * sizeof(REGISTER_GROUP *));
    if (psState->psRegisterGroups == nullptr)
        return;
    // The outer walk goes over the group heads and the inner one over the members of each group. A
    // member whose register is at or beyond uNumRegisters has no node and is dropped, which keeps
    // the index inside the array.
    for (REGISTER_GROUP *psHead = psState->psRegisterGroups->psHeadListHead; psHead != nullptr;
         psHead = psHead->sHeadListEntry.psNext)
        for (REGISTER_GROUP *psMember = psHead; psMember != nullptr; psMember = psMember->psNext)
            if (psMember->uRegister < psState->uNumRegisters)
                psRegState->apsGroupNodes[psRegState->uTempStart + psMember->uRegister] = psMember;
}

} // namespace

// An unknown class yields 0, not a default bank count.
uint32_t GetRegisterClassBankCount(uint32_t eRegisterClass)
{
    switch (eRegisterClass) {
    case REGISTER_CLASS_ONE_BANK:
        return 1;
    case REGISTER_CLASS_FOUR_BANKS:
        return MAXIMUM_REGISTER_BANK_SIZE;
    case REGISTER_CLASS_TWO_BANKS:
        return 2;
    default:
        return 0;
    }
}

// Lays out the pools of one colour type in ascending bit order, each starting where the last one
// ended. Their ends must therefore rise with the bit number. Pools ending at 127 and without an
// end would get first numbers 0 and 128. The entries of a type must lie together in asRegPool, so
// two types cannot be set up in alternation.
void InitColourConfig(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uRegType,
                      COLOUR_CONFIG *psConfig, uint32_t uMaxAvail, uint64_t ePoolMask,
                      uint32_t eRegisterClass)
{
    psConfig->uMaxAvailRegs = uMaxAvail;
    psConfig->uCurrentAvailRegs = uMaxAvail;
    psConfig->eRegisterClass = eRegisterClass;
    psConfig->uRegType = uRegType;
    psConfig->uRegNumOffset = 0;
    psConfig->psFirstPool = &psRegState->asRegPool[psRegState->uRegPoolCount];
    psConfig->uPoolCount = 0;
    uint32_t uStart = 0;
    for (uint32_t uBit = 0; uBit < 64; uBit++) {
        if ((ePoolMask & (1ull << uBit)) == 0)
            continue;
        QLU_ASSERT(psState, psRegState->uRegPoolCount < ARRAY_SIZE(psRegState->asRegPool));
        const POOL_DESC *psDesc = FindPoolDesc(uBit);
        QLU_ASSERT(psState, psDesc != nullptr);
        uint32_t uEnd = PoolEnd(psDesc);
        REG_POOL *psPool = &psRegState->asRegPool[psRegState->uRegPoolCount++];
        psPool->ePoolFlag = 1ull << uBit;
        psPool->uFirst = uStart;
        psPool->uCount = uEnd - uStart; /* wraps for a pool without an upper end */
        // uCount is the full size of the pool, while uLimit stops at what the program may use. A
        // pool ending at 127 with 40 registers available has a count of 128 and a limit of 40.
        psPool->uLimit = uEnd < uMaxAvail ? uEnd : uMaxAvail;
        psConfig->uPoolCount++;
        uStart = uEnd;
    }
}

// The node keeps an undefined colour number, because the actual register comes from the secondary
// program's own allocation. InitRegNodes must have reset the node before this call, or the reset
// would wipe both the flag and the colour type.
void MarkSharedResultTemp(REGALLOC_STATE *psRegState, uint32_t uTemp)
{
    uint32_t uNode = GetNodeForRegister(psRegState, QLU_REGTYPE_TEMP, uTemp);
    psRegState->asNodes[uNode].auFlags |= NODE_FLAG_NONALLOC;
    psRegState->asNodes[uNode].sColour.eType = COLOUR_TYPE_SHARED;
}

namespace {

/* Steps 1 to 11: numbering, colours, pools and fixed registers. */
void InitRegNodes(COMPILER_STATE *psState, REGALLOC_STATE **ppsRegState, uint32_t eProgram,
                  LIVENESS_INFO *psLivenessPair, bool bFewMerges)
{
    const UNIFLEX_SA_OFFSETS *psParams = psState->psSAOffsets;
    uint32_t uAvail = psParams->uNumAvailableTemporaries;
    uint32_t uInputs = psState->auInputRegCounts[INPUT_REG_COUNT_USED];
    uint32_t uCommon = psState->sHWRegs.uNumCommonTemporaryRegisters;
    // Without internal registers they get no nodes, and their pool is also taken out of the
    // default mask below.
    uint32_t uInternal = (psState->uCompilerFlags2 & UF2_NO_INTERNALREGS_ALLOC) != 0
                             ? 0
                             : REGALLOC_INTERNAL_REG_COUNT;
    uint32_t uShared = 0;
    uint64_t eDefaultMask = REG_POOL_MASK_DEFAULT_TEMP;

    /* 1. Program parameters. */
    switch (eProgram) {
    case PROGRAM_SECONDARY:
        // Shared registers get nodes in the secondary program alone. The count runs from register
        // 0 to the end of the constants, so the offset is part of it and a node's position in the
        // range equals its register number.
        uShared = psParams->uInRegisterConstantOffset + psParams->uInRegisterConstantLimit;
        uInputs = 0;
        uCommon = 0;
        eDefaultMask = REG_POOL_MASK_ALLOCATABLE;
        break;
    case PROGRAM_LOCAL_MEMORY_UPDATE:
        uInputs = 0;
        uCommon = 0;
        break;
    // The common temporaries hold values from the pixel-rate phase, so they are taken off first
    // and the rest is divided among the samples. With 100 temporaries, 12 common, an MSAA factor
    // of 4 and an FSR factor of 2, each instance gets (100 - 12) / 8 = 11.
    case PROGRAM_MAIN_SAMPLERATE: {
        QLU_ASSERT(psState, uCommon <= uAvail);
        uint32_t uFactor = psParams->uMSAAFactor;
        uint32_t uMultiplier = psParams->uFSRFactor;
        // This FSR setting is a marker and not a multiplier: the divisor becomes the fixed
        // maximum, and the assertion makes sure that this never lowers it below the MSAA factor.
        if (uMultiplier == FSR_FACTOR_MAXIMUM_REDUCTION) {
            QLU_ASSERT(psState, uFactor <= KVT_QLU_MAX_MSAA_FSR_TEMP_REDUCTION);
            uFactor = KVT_QLU_MAX_MSAA_FSR_TEMP_REDUCTION;
        } else if (uMultiplier != 0) {
            uFactor *= uMultiplier;
        }
        // A zero factor must not be divided by; it gives no registers, which the assertion after
        // it then reports.
        uAvail = uFactor == 0 ? 0 : (uAvail - uCommon) / uFactor;
        QLU_ASSERT(psState, uAvail > 0);
        break;
    }
    default:
        uCommon = 0;
        break;
    }
    // A node allowed into a pool with no registers could be counted as colourable there, so the
    // mask must agree with the count chosen above.
    if (uInternal == 0)
        eDefaultMask &= ~REG_POOL_FLAG(INTERNAL);

    /* 2. The node count, and the arrays sized by it. */
    uint32_t uNrRegisters =
        psState->uNumRegisters + uInputs + uShared + uInternal + REGALLOC_SLOT_REG_COUNT;
    // On a rebuild the caller's state comes back in. Fields that are not reset below, such as
    // bCoalescingDone and the allocator's set of temporaries, carry over from round to round.
    REGALLOC_STATE *psRegState = *ppsRegState;
    if (psRegState == nullptr) {
        psRegState = static_cast<REGALLOC_STATE *>(PoolAlloc(psState, sizeof(REGALLOC_STATE)));
        memset(psRegState, 0, sizeof(*psRegState));
        BitVectorTree_Init(&psRegState->sAllocatorTemps, 64, 0);
        BitVectorTree_Init(&psRegState->sSpillChangedBlocks, 64, 0);
        InitArg(&psRegState->sInstanceOffset);
        psRegState->sInstanceOffset.uType = QLU_REGTYPE_DUMMY;
        *ppsRegState = psRegState;
    } else if (psRegState->uNrRegisters != uNrRegisters) {
        // Spill code or copies have changed the number of temporaries, so the arrays no longer
        // fit. This releases them under the old count and keeps the state; the test below then
        // allocates them again.
        FreeRegState(psState, &psRegState, false);
    }
    if (psRegState->asNodes == nullptr) {
        psRegState->uNrRegisters = uNrRegisters;
        psRegState->asNodes = static_cast<REGALLOC_NODE *>(
            PoolAlloc(psState, uNrRegisters * (uint32_t)sizeof(REGALLOC_NODE)));
        // The zeroes matter to the node loop further down, which destroys a clash partner tree
        // wherever the pointer is not null.
        memset(psRegState->asNodes, 0, uNrRegisters * sizeof(REGALLOC_NODE));
        psRegState->pbInGraphs = static_cast<uint8_t *>(PoolAlloc(psState, uNrRegisters));
        psRegState->apsGroupNodes = static_cast<REGISTER_GROUP **>(
            PoolAlloc(psState, uNrRegisters * (uint32_t)sizeof(REGISTER_GROUP *)));
    }
    psRegState->psState = psState;
    psRegState->eProgram = eProgram;
    psRegState->psLiveness = psLivenessPair;

    /* 3. */
    psRegState->bSingleBlockOrder = SingleBlockOrder(psState, eProgram);

    /* 4, 5. Colour configurations and pools. */
    ResetConfigs(psRegState);
    // Each call takes the next free pool entries, so the order of these calls fixes where a type's
    // pools lie in asRegPool.
    InitColourConfig(psState, psRegState, QLU_REGTYPE_VERTEX_INPUT,
                     &psRegState->asColourConfig[COLOUR_TYPE_VERTEX_INPUT], uInputs,
                     REG_POOL_FLAG(VERTEX_INPUT), REGISTER_CLASS_TWO_BANKS);
    InitColourConfig(psState, psRegState, QLU_REGTYPE_SHARED,
                     &psRegState->asColourConfig[COLOUR_TYPE_SHARED], uShared, REG_POOL_MASK_SHARED,
                     REGISTER_CLASS_FOUR_BANKS);
    InitTempConfig(psState, psRegState, uAvail, uCommon);
    InitColourConfig(psState, psRegState, QLU_REGTYPE_INTERNAL,
                     &psRegState->asColourConfig[COLOUR_TYPE_INTERNAL], uInternal,
                     REG_POOL_FLAG(INTERNAL), REGISTER_CLASS_ONE_BANK);
    InitColourConfig(psState, psRegState, QLU_REGTYPE_SLOT,
                     &psRegState->asColourConfig[COLOUR_TYPE_SLOT], REGALLOC_SLOT_REG_COUNT,
                     REG_POOL_FLAG(SLOT), REGISTER_CLASS_ONE_BANK);
    for (uint32_t eType :
         {COLOUR_TYPE_PIXEL_OUTPUT, COLOUR_TYPE_OUTPUT, COLOUR_TYPE_COEFFICIENT,
          COLOUR_TYPE_SPECIAL, COLOUR_TYPE_EMC, COLOUR_TYPE_TYPE27, COLOUR_TYPE_LOCAL_MEM})
        SetFixedOnlyType(psRegState, eType);
    // Common temporaries and TEMP colours share the hardware temporary file. The common ones use
    // numbers 0 to uCommon - 1 with offset 0, and TEMP starts after them through its own offset.
    COLOUR_CONFIG *psCommon = &psRegState->asColourConfig[COLOUR_TYPE_COMMON_TEMP];
    psCommon->uMaxAvailRegs = psCommon->uCurrentAvailRegs = uCommon;
    psCommon->uRegType = QLU_REGTYPE_HWTEMP;
    psCommon->uRegNumOffset = 0;

    // The ranges lie back to back with the temporaries last, an order GetNodeRegister depends on.
    // With 4 inputs, no shared registers, and 3 internal and 2 slot registers for the sake of the
    // example, they start at 0, 4, 4 and 7, and the temporaries at 9.
    psRegState->sInputRegs = {0, uInputs};
    psRegState->sSharedRegs = {uInputs, uShared};
    psRegState->sInternalRegs = {uInputs + uShared, uInternal};
    psRegState->sSlotRegs = {uInputs + uShared + uInternal, REGALLOC_SLOT_REG_COUNT};
    psRegState->uTempStart = uInputs + uShared + uInternal + REGALLOC_SLOT_REG_COUNT;
    // Inputs and temporaries are separate files and a group lies in one of them, so the longer
    // file gives the bound.
    psRegState->uMaxGroupLength = uInputs > uAvail ? uInputs : uAvail;
    psRegState->eDefaultTempPoolFlags = eDefaultMask;
    psRegState->apsFixedRegTrees[0] = psState->apsProgram[eProgram];
    /* A split shader's sample-rate phase writes the outputs and reads the
     * common temporaries, both bound in the main program's tree. */
    psRegState->apsFixedRegTrees[1] =
        eProgram == PROGRAM_MAIN_SAMPLERATE ? psState->apsProgram[PROGRAM_MAIN] : nullptr;

    /* 7. Nodes and graphs. */
    FillGroupNodes(psState, psRegState);
    IntfGraph_Free(psState, psRegState->psIntfGraph);
    IntfGraph_Free(psState, psRegState->psSlotIntfGraph);
    // Once coalescing is finished, or when few merges are expected, the graphs are created in the
    // form that does not prepare for merging. bCoalescingDone outlives the rebuilds, so later
    // rounds take this form too.
    INTFGRAPH *(*pfnCreateGraph)(COMPILER_STATE *, uint32_t) =
        psRegState->bCoalescingDone || bFewMerges ? IntfGraph_CreateUnmerged : IntfGraph_Create;
    psRegState->psIntfGraph = pfnCreateGraph(psState, uNrRegisters);
    psRegState->psSlotIntfGraph = pfnCreateGraph(psState, uNrRegisters);
    memset(psRegState->pbInGraphs, 1, uNrRegisters);
    // Reused nodes still carry the colours, list links and clash trees of the previous round; all
    // of that is cleared here. The steps below add flags and narrow pools, so they have to come
    // after this loop.
    for (uint32_t uNode = 0; uNode < uNrRegisters; uNode++) {
        REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
        psNode->auFlags = 0;
        psNode->sColour = {COLOUR_TYPE_NONE, QLU_UNDEF};
        psNode->sTentativeColour = {COLOUR_TYPE_NONE, QLU_UNDEF};
        psNode->uPrevNode = psNode->uNextNode = QLU_UNDEF;
        psNode->ePoolFlags = eDefaultMask;
        if (psNode->psClashPartners != nullptr)
            RBTree_Destroy(psState, psNode->psClashPartners);
        psNode->psClashPartners = nullptr;
        psNode->uFirstDefOrder = -1;
    }
    // The lists are threaded through the nodes' own links, which were just cleared, so their heads
    // must be emptied as well.
    psRegState->sUncoloured = {QLU_UNDEF, QLU_UNDEF};
    psRegState->sSpilled = {QLU_UNDEF, QLU_UNDEF};

    /* 8. Temporaries without uses, and those written by the secondary program. */
    MarkUnusedTemps(psState, psRegState);
    // The secondary program itself colours these temporaries, so the mark applies when one of the
    // other programs is being allocated.
    if (eProgram != PROGRAM_SECONDARY)
        MarkSharedResultTemps(psState, psRegState);

    /* 9. Each shared register keeps its own number. */
    for (uint32_t uReg = 0; uReg < uShared; uReg++)
        psRegState->asNodes[psRegState->sSharedRegs.uFirst + uReg].ePoolFlags =
            GetColourPool(psState, {COLOUR_TYPE_SHARED, uReg});

    /* 10. Used flags. */
    for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
        REGALLOC_NODE *psNode = &psRegState->asNodes[psRegState->uTempStart + uTemp];
        // Nodes ruled out in step 8 do not get the used flag here. ApplyFixedRegisters may still
        // set it afterwards for a temporary with a fixed binding.
        if ((psNode->auFlags & NODE_FLAG_NONALLOC) != 0)
            continue;
        const USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
        // A chain covers the whole compile, so a temporary counts as used only if this program
        // refers to it; one that belongs to another program keeps its node but stays unused.
        if (psChain != nullptr && UseDefChainUsedInProgram(psState, psChain, eProgram))
            psNode->auFlags |= NODE_FLAG_USED;
    }

    /* 11. Fixed registers. */
    for (RBTREE *psTree : psRegState->apsFixedRegTrees)
        if (psTree != nullptr)
            ApplyFixedRegisters(psState, psRegState, psTree);
}

} // namespace

void InitRegState(COMPILER_STATE *psState, REGALLOC_STATE **ppsRegState, uint32_t eProgram,
                  LIVENESS_INFO *psLivenessPair, bool bFewMerges)
{
    /* Fitting operands to their pools may add copies; the state is then
     * built again on the changed program until nothing more moves, within
     * the same bound as the allocation rounds. */
    for (uint32_t uRound = 0;; uRound++) {
        // With a bound of N the program is built at most N times. The state is released before the
        // abort because the abort does not come back here.
        if (uRound == REGALLOC_MAX_ITERATIONS) {
            FreeRegState(psState, ppsRegState, true);
            QLU_ABORT(psState, UF_ERR_GENERIC,
                      "Register allocation did not settle: operand pools keep changing");
        }
        // The state is built from scratch each round because the copies add temporaries, which
        // changes both the node count and the use chains that the used flags come from.
        InitRegNodes(psState, ppsRegState, eProgram, psLivenessPair, bFewMerges);
        /* 12, 14: operand pool constraints of groups (a repair is not available yet). */
        bool bChanged = ApplyGroupPoolConstraints(psState, *ppsRegState);
        /* 13: register arrays. */
        bChanged = FitRegisterArrays(psState, *ppsRegState) || bChanged;
        // Both constraint steps run in each round: FitRegisterArrays stands to the left of the ||,
        // so a change already found does not skip it.
        if (!bChanged)
            break;
        /* 15: the copies changed what is live. */
        for (uint32_t uPass = 0; uPass < REGALLOC_LIVENESS_COUNT; uPass++)
            ComputeProgramLiveness(psState, eProgram, &psLivenessPair[uPass], uPass == 0);
    }
    // Left until nothing moves any more, so that the costly graph building is done once, on
    // settled code and current liveness.
    BuildInterferenceGraphs(psState, *ppsRegState);
}

// With bFreeAll false just the arrays sized by the node count and the graphs go, and the state
// stays usable for the next build. With true the state is freed and the caller's pointer becomes
// null, so a second call does nothing.
void FreeRegState(COMPILER_STATE *psState, REGALLOC_STATE **ppsRegState, bool bFreeAll)
{
    REGALLOC_STATE *psRegState = *ppsRegState;
    if (psRegState == nullptr)
        return;
    FreeNodeArrays(psState, psRegState);
    if (!bFreeAll)
        return;
    BitVectorTree_Clear(psState, &psRegState->sAllocatorTemps);
    BitVectorTree_Clear(psState, &psRegState->sSpillChangedBlocks);
    PoolFree(psState, ppsRegState, (uint32_t)sizeof(REGALLOC_STATE));
    *ppsRegState = nullptr;
}

// Carries the fixed bindings of one program's tree over to the nodes. Each bound temporary is
// marked used and narrowed to the pool that holds its register. What follows depends on the colour
// type: some types are coloured on the spot, while a TEMP binding just widens the current supply.
void ApplyFixedRegisters(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, RBTREE *psTree)
{
    ForEachFixedRegInTree(psTree, [&](const FIXED_REG *psFixedReg) {
        if (psFixedReg->uVRegType == QLU_REGTYPE_SHARED) {
            // Register numbers outside the range are ignored. Outside the secondary program the
            // range is empty, so bindings of shared registers have no effect there.
            for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
                if (psFixedReg->auVRegNum[uReg] < psRegState->sSharedRegs.uCount)
                    SetNodeUsed(psRegState,
                                psRegState->sSharedRegs.uFirst + psFixedReg->auVRegNum[uReg]);
            return;
        }
        if (psFixedReg->uVRegType != QLU_REGTYPE_TEMP)
            return;
        for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
            uint32_t uNode =
                GetNodeForRegister(psRegState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]);
            REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
            psNode->auFlags |= NODE_FLAG_USED;
            QLU_ASSERT(psState, psFixedReg->sPReg.uNumber != QLU_UNDEF);
            // Consecutive members of a binding take consecutive hardware registers. A run can
            // start in the common temporaries and go on into the TEMP colours, so the colour is
            // worked out member by member.
            COLOUR sColour =
                HwRegToColour(psState, &psRegState->asColourConfig[COLOUR_TYPE_COMMON_TEMP],
                              psFixedReg->sPReg.uType, psFixedReg->sPReg.uNumber + uReg);
            psNode->ePoolFlags = GetColourPool(psState, sColour);
            if (sColour.eType == COLOUR_TYPE_TEMP) {
                COLOUR_CONFIG *psTemp = &psRegState->asColourConfig[COLOUR_TYPE_TEMP];
                QLU_ASSERT(psState, sColour.uNum < psTemp->uMaxAvailRegs);
                // The starting window may be too small for a bound register. With 16 registers
                // current and a binding to colour 20, the supply grows to 21, so that the colour
                // exists when the node is coloured.
                if (psTemp->uCurrentAvailRegs < sColour.uNum + 1)
                    psTemp->uCurrentAvailRegs = sColour.uNum + 1;
            } else if (sColour.eType >= COLOUR_TYPE_PIXEL_OUTPUT) {
                // Colour types from PIXEL_OUTPUT upwards are not coloured by the allocator: the
                // binding decides the colour and the node leaves the allocation. The comparison
                // depends on the value order of the colour types.
                psNode->auFlags |= NODE_FLAG_NONALLOC;
                psNode->sColour = sColour;
            } else if (sColour.eType == COLOUR_TYPE_SHARED) {
                psNode->sColour = sColour;
            }
        }
    });
}

// Maps a register to its node, the inverse of GetNodeRegister. A temporary created after the state
// was built gets a node only at the next InitRegState, so its number must not be passed in before
// then.
uint32_t GetNodeForRegister(const REGALLOC_STATE *psRegState, uint32_t uType, uint32_t uNumber)
{
    COMPILER_STATE *psState = psRegState->psState;
    const NODE_RANGE *psRange;
    switch (uType) {
    case QLU_REGTYPE_TEMP:
        QLU_ASSERT(psState, uNumber < psState->uNumRegisters);
        return psRegState->uTempStart + uNumber;
    case QLU_REGTYPE_VERTEX_INPUT:
        psRange = &psRegState->sInputRegs;
        break;
    case QLU_REGTYPE_SHARED:
        psRange = &psRegState->sSharedRegs;
        break;
    case QLU_REGTYPE_INTERNAL:
        psRange = &psRegState->sInternalRegs;
        break;
    case QLU_REGTYPE_SLOT:
        psRange = &psRegState->sSlotRegs;
        break;
    default:
        QLU_ASSERT(psState, !"register type without allocator nodes");
        return QLU_UNDEF;
    }
    QLU_ASSERT(psState, uNumber < psRange->uCount);
    return psRange->uFirst + uNumber;
}

// Tests the range starts in ascending order. An empty range has the same start as the next one, so
// no node number falls into it and it needs no special case.
void GetNodeRegister(const REGALLOC_STATE *psRegState, uint32_t uNode, uint32_t *puType,
                     uint32_t *puNumber)
{
    QLU_ASSERT(psRegState->psState, uNode < psRegState->uNrRegisters);
    if (uNode < psRegState->sSharedRegs.uFirst) {
        *puType = QLU_REGTYPE_VERTEX_INPUT;
        *puNumber = uNode;
    } else if (uNode < psRegState->sInternalRegs.uFirst) {
        *puType = QLU_REGTYPE_SHARED;
        *puNumber = uNode - psRegState->sSharedRegs.uFirst;
    } else if (uNode < psRegState->sSlotRegs.uFirst) {
        *puType = QLU_REGTYPE_INTERNAL;
        *puNumber = uNode - psRegState->sInternalRegs.uFirst;
    } else if (uNode < psRegState->uTempStart) {
        *puType = QLU_REGTYPE_SLOT;
        *puNumber = uNode - psRegState->sSlotRegs.uFirst;
    } else {
        *puType = QLU_REGTYPE_TEMP;
        *puNumber = uNode - psRegState->uTempStart;
    }
}

/* The register array of temporaries an array argument names. */
static const VEC_ARRAY_REG *GetTempArray(COMPILER_STATE *psState, const ARG *psArg)
{
    // The argument's number indexes the table of arrays and is not a register number. The register
    // type is not checked here, as one caller asserts it and the other handles different types.
    QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
    QLU_ASSERT(psState, psArray != nullptr);
    return psArray;
}

// For an array element the node is that of the array's base register plus the element offset. This
// works because an array's temporaries are consecutive and temporaries map to nodes in number
// order.
uint32_t GetArgNode(const REGALLOC_STATE *psRegState, const ARG *psArg)
{
    COMPILER_STATE *psState = psRegState->psState;
    if (psArg->uType == QLU_REGTYPE_REGARRAY) {
        const VEC_ARRAY_REG *psArray = GetTempArray(psState, psArg);
        QLU_ASSERT(psState, psArray->uRegType == QLU_REGTYPE_TEMP);
        QLU_ASSERT(psState, psArg->uArrayOffset <= psArray->uNumRegs);
        return GetNodeForRegister(psRegState, QLU_REGTYPE_TEMP, psArray->uBaseReg) +
               psArg->uArrayOffset;
    }
    return GetNodeForRegister(psRegState, psArg->uType, psArg->uNumber);
}

static bool IsTempNodeAllocatable(const REGALLOC_STATE *psRegState, uint32_t uTemp)
{
    // Numbers past the last temporary answer false instead of failing, so this can be asked about
    // registers the allocator does not know.
    if (uTemp >= psRegState->psState->uNumRegisters)
        return false;
    uint32_t uNode = psRegState->uTempStart + uTemp;
    return (psRegState->asNodes[uNode].auFlags & NODE_FLAG_NONALLOC) == 0;
}

// Tells whether an operand's register is coloured in this run. An array is judged by its base
// register alone, since its elements are handled as one block.
bool IsRegisterAllocatable(const REGALLOC_STATE *psRegState, const ARG *psArg)
{
    COMPILER_STATE *psState = psRegState->psState;
    switch (psArg->uType) {
    case QLU_REGTYPE_TEMP:
        return IsTempNodeAllocatable(psRegState, psArg->uNumber);
    case QLU_REGTYPE_REGARRAY:
    case QLU_REGTYPE_WHOLEARRAY: {
        const VEC_ARRAY_REG *psArray = GetTempArray(psState, psArg);
        return psArray->uRegType == QLU_REGTYPE_TEMP &&
               IsTempNodeAllocatable(psRegState, psArray->uBaseReg);
    }
    case QLU_REGTYPE_SHARED:
        // Shared registers are given out by the secondary program; to the others they are fixed
        // inputs.
        return psRegState->eProgram == PROGRAM_SECONDARY &&
               psArg->uNumber < psRegState->asColourConfig[COLOUR_TYPE_SHARED].uMaxAvailRegs;
    // Hardware registers appear in operands only after FinishAllocation has rewritten them, so
    // meeting one here means the caller came too late.
    case QLU_REGTYPE_VERTEX_INPUT:
    case QLU_REGTYPE_INTERNAL:
    case QLU_REGTYPE_SLOT:
    case QLU_REGTYPE_HWTEMP:
        QLU_ASSERT(psState, !"hardware register in an operand before allocation");
        return false;
    default:
        return false;
    }
}

// Reads the map filled at build time. Null means that the node is ungrouped or is a hardware
// register node, which have no groups.
REGISTER_GROUP *GetNodeGroup(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    QLU_ASSERT(psRegState->psState, uNode < psRegState->uNrRegisters);
    if (uNode < psRegState->uTempStart)
        return nullptr;
    return psRegState->apsGroupNodes[uNode];
}

// Unlike GetNodeGroup this creates a group for a lone temporary and stores it in the map, so the
// result is not null for a node in range. It accepts temporaries only.
REGISTER_GROUP *LookupNodeGroup(REGALLOC_STATE *psRegState, uint32_t uNode)
{
    COMPILER_STATE *psState = psRegState->psState;
    QLU_ASSERT(psState, uNode >= psRegState->uTempStart && uNode < psRegState->uNrRegisters);
    if (psRegState->apsGroupNodes[uNode] == nullptr)
        psRegState->apsGroupNodes[uNode] =
            FindOrCreateRegisterGroup(psState, uNode - psRegState->uTempStart);
    return psRegState->apsGroupNodes[uNode];
}

bool AreNodesInSameGroup(const REGALLOC_STATE *psRegState, uint32_t uNode1, uint32_t uNode2)
{
    COMPILER_STATE *psState = psRegState->psState;
    QLU_ASSERT(psState, uNode1 < psRegState->uNrRegisters && uNode2 < psRegState->uNrRegisters);
    if (uNode1 == uNode2)
        return true;
    const REGISTER_GROUP *psGroup1 = GetNodeGroup(psRegState, uNode1);
    const REGISTER_GROUP *psGroup2 = GetNodeGroup(psRegState, uNode2);
    // Two nodes without groups must not compare as equal, so a missing group means false. The same
    // node was already answered above, even when it has no group.
    if (psGroup1 == nullptr || psGroup2 == nullptr)
        return false;
    /* Members of one group share their head. */
    return psGroup1->psHead == psGroup2->psHead;
}

static uint32_t GroupMemberNode(const REGALLOC_STATE *psRegState, const REGISTER_GROUP *psMember)
{
    return psRegState->uTempStart + psMember->uRegister;
}

// Returns the first node and prepares the iterator for the rest. For a grouped node the walk
// starts at the group's head, not at the node passed in, so the first result may differ from
// uNode. An ungrouped node is its own whole walk.
uint32_t GroupNodeIterator_Init(const REGALLOC_STATE *psRegState, uint32_t uNode,
                                GROUP_NODE_ITERATOR *psIter)
{
    psIter->psRegState = psRegState;
    REGISTER_GROUP *psGroup = GetNodeGroup(psRegState, uNode);
    if (psGroup == nullptr) {
        psIter->psNext = nullptr;
        psIter->uLoneNode = QLU_UNDEF;
        return uNode;
    }
    psIter->psNext = psGroup->psHead->psNext;
    psIter->uLoneNode = QLU_UNDEF;
    return GroupMemberNode(psRegState, psGroup->psHead);
}

// Gives the next member's node, or QLU_UNDEF at the end. The iterator reads the live group links,
// so members must not be linked or unlinked during a walk.
uint32_t GroupNodeIterator_Next(GROUP_NODE_ITERATOR *psIter)
{
    if (psIter->psNext == nullptr)
        return QLU_UNDEF;
    uint32_t uNode = GroupMemberNode(psIter->psRegState, psIter->psNext);
    psIter->psNext = psIter->psNext->psNext;
    return uNode;
}

// Hardware temporaries are split at the common count: with 8 common temporaries, number 5 becomes
// COMMON_TEMP 5 and number 11 becomes TEMP 3. The configuration passed in must therefore already
// hold the common count.
COLOUR HwRegToColour(COMPILER_STATE *psState, const COLOUR_CONFIG *psCommonTempConfig,
                     uint32_t uRegType, uint32_t uNumber)
{
    if (uRegType == QLU_REGTYPE_HWTEMP) {
        uint32_t uCommon = psCommonTempConfig->uMaxAvailRegs;
        if (uNumber < uCommon)
            return {COLOUR_TYPE_COMMON_TEMP, uNumber};
        return {COLOUR_TYPE_TEMP, uNumber - uCommon};
    }
    // The two temporary types are left out because both stand for hardware temporaries and were
    // settled above. Other register types keep their number unchanged.
    for (uint32_t eType = 0; eType < COLOUR_TYPE_COUNT; eType++)
        if (eType != COLOUR_TYPE_TEMP && eType != COLOUR_TYPE_COMMON_TEMP &&
            g_auColourTypeRegType[eType] == uRegType)
            return {eType, uNumber};
    QLU_ASSERT(psState, !"hardware register type without a colour type");
    return {COLOUR_TYPE_NONE, QLU_UNDEF};
}

void ColourToHwReg(const REGALLOC_STATE *psRegState, COLOUR sColour, uint32_t *puRegType,
                   uint32_t *puNumber)
{
    COMPILER_STATE *psState = psRegState->psState;
    QLU_ASSERT(psState, sColour.eType < COLOUR_TYPE_COUNT);
    const COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[sColour.eType];
    // A common colour beyond the common count would translate to a hardware temporary that belongs
    // to the TEMP colours.
    QLU_ASSERT(psState,
               sColour.eType != COLOUR_TYPE_COMMON_TEMP || sColour.uNum < psConfig->uMaxAvailRegs);
    *puRegType = psConfig->uRegType;
    *puNumber = psConfig->uRegNumOffset + sColour.uNum;
}

uint64_t GetColourPool(COMPILER_STATE *psState, COLOUR sColour)
{
    QLU_ASSERT(psState, sColour.eType < COLOUR_TYPE_COUNT);
    // Takes the first pool in table order that reaches the number, so the pools of one type must
    // be listed with rising ends. If a type's pools ended at 63 and 127, colour 70 would fail the
    // first test and land in the second pool.
    for (const POOL_DESC &sDesc : g_asPoolDescs)
        if (sDesc.eColourType == sColour.eType && sColour.uNum <= sDesc.uLast)
            return 1ull << sDesc.uBit;
    QLU_ASSERT(psState, !"colour beyond its type's pools");
    return 0;
}

/* IMOVHW: the index type (second parameter word) whose data sources may be shared registers. */
#define MOVHW_INDEX_TYPE_SHARED_DATA 1u
/* IMOVHW: the first data source. */
#define MOVHW_FIRST_DATA_SRC 3u

/* The operand mask fitted to a member of a run: the whole run for a member
 * inside it, else the banks a member at that offset can start in. */
static uint64_t FitMaskToGroupOffset(uint64_t eMask, uint32_t uRunLength, uint32_t uGroupOffset)
{
    eMask &= REG_POOL_MASK_ALLOCATABLE;
    if (uGroupOffset < uRunLength)
        return WidenBankMask(eMask, uRunLength);
    // The member lies behind the instruction's own run, so the operand says nothing about the
    // member itself, only about where a register at that distance from the operand can be.
    if (uGroupOffset != 0)
        return NarrowBankMask(eMask, uGroupOffset);
    return eMask;
}

uint64_t GetSrcPoolMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg,
                        uint32_t uGroupOffset)
{
    uint32_t uRunLength = 0;
    uint64_t eMask = FitMaskToGroupOffset(GetSrcHwRegMask(psState, psInst, uArg, &uRunLength),
                                          uRunLength, uGroupOffset);
    // Added after the fit, so that cutting the mask to the allocatable pools and adapting it to
    // the offset cannot take the shared pools away again.
    if ((psInst->eOpcode == IOPCODE_11 || psInst->eOpcode == IIDXLOAD) && uArg == 0)
        eMask |= REG_POOL_MASK_SHARED;
    if (psInst->eOpcode == IMOVHW &&
        psInst->u.psMovHw->eIndexType == MOVHW_INDEX_TYPE_SHARED_DATA &&
        uArg >= MOVHW_FIRST_DATA_SRC)
        eMask |= REG_POOL_MASK_SHARED;
    return eMask;
}

uint64_t GetDestPoolMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest,
                         uint32_t uGroupOffset)
{
    uint32_t uRunLength = 0;
    return FitMaskToGroupOffset(GetDestHwRegMask(psState, psInst, uDest, &uRunLength), uRunLength,
                                uGroupOffset);
}

// eMask names the pools to remove, not the ones to keep. The removal covers the whole run of
// mandatory links around the node, because its members are placed together and a limit on one of
// them holds for the run. Members joined by weaker links are left alone.
void RestrictGroupPoolMask(REGALLOC_STATE *psRegState, uint32_t uNode, uint64_t eMask)
{
    REGISTER_GROUP *psGroup = GetNodeGroup(psRegState, uNode);
    if (psGroup == nullptr) {
        psRegState->asNodes[uNode].ePoolFlags &= ~eMask;
        return;
    }
    // A member's priority describes its link to the next member, so the way back is decided by the
    // previous member's priority and the way forward, below, by the member's own.
    while (psGroup->psPrev != nullptr && psGroup->psPrev->ePriority == REG_GROUP_PRI_MANDATORY)
        psGroup = psGroup->psPrev;
    for (;;) {
        psRegState->asNodes[GroupMemberNode(psRegState, psGroup)].ePoolFlags &= ~eMask;
        if (psGroup->psNext == nullptr || psGroup->ePriority != REG_GROUP_PRI_MANDATORY)
            break;
        psGroup = psGroup->psNext;
    }
}

// Colouring a node also puts it back into both graphs, so that its neighbours see the colour.
// pbInGraphs has to change together with the graphs.
void SetNodeColour(REGALLOC_STATE *psRegState, uint32_t uNode, COLOUR sColour)
{
    psRegState->asNodes[uNode].sColour = sColour;
    IntfGraph_ShowVertex(psRegState->psState, psRegState->psIntfGraph, uNode);
    IntfGraph_ShowVertex(psRegState->psState, psRegState->psSlotIntfGraph, uNode);
    psRegState->pbInGraphs[uNode] = 1;
}

/* Colouring reads only which nodes are in the graphs (its neighbour counts are its own), so
 * taking a node out or back leaves the graphs' degrees to be recounted if ever read. */
void RemoveNodeFromGraphs(REGALLOC_STATE *psRegState, uint32_t uNode)
{
    IntfGraph_HideVertex(psRegState->psState, psRegState->psIntfGraph, uNode);
    IntfGraph_HideVertex(psRegState->psState, psRegState->psSlotIntfGraph, uNode);
    psRegState->pbInGraphs[uNode] = 0;
}

bool IsNodeRemovedFromGraphs(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    bool bMain = psRegState->psIntfGraph->asVertices[uNode].uDegree == 0;
    bool bSlot = psRegState->psSlotIntfGraph->asVertices[uNode].uDegree == 0;
    QLU_ASSERT(psRegState->psState,
               bMain == bSlot && bMain == (psRegState->pbInGraphs[uNode] == 0));
    return bMain;
}

COLOUR GetArgColour(const REGALLOC_STATE *psRegState, const ARG *psArg)
{
    // Asked first, because GetNodeForRegister asserts on register types that have no nodes.
    // Operands outside the allocation and temporaries unused in this program both report no
    // colour.
    if (IsRegisterAllocatable(psRegState, psArg)) {
        const REGALLOC_NODE *psNode = &psRegState->asNodes[GetArgNode(psRegState, psArg)];
        if ((psNode->auFlags & NODE_FLAG_USED) != 0)
            return psNode->sColour;
    }
    return {COLOUR_TYPE_NONE, QLU_UNDEF};
}

// Returns the table index of the array whose register range contains the temporary, end excluded,
// or QLU_UNDEF. Arrays already moved to hardware registers are not found.
uint32_t FindTempRegisterArray(COMPILER_STATE *psState, uint32_t uTemp)
{
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        if (psArray != nullptr && psArray->uRegType == QLU_REGTYPE_TEMP &&
            uTemp >= psArray->uBaseReg && uTemp < psArray->uBaseReg + psArray->uNumRegs)
            return uArray;
    }
    return QLU_UNDEF;
}

// The links are stored in the nodes, so a node can be in one list at a time and must really be in
// psList. Removing an end node moves the head or tail; removing the sole node empties the list.
void NodeList_Remove(REGALLOC_STATE *psRegState, NODE_LIST *psList, uint32_t uNode)
{
    REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
    if (psNode->uPrevNode != QLU_UNDEF)
        psRegState->asNodes[psNode->uPrevNode].uNextNode = psNode->uNextNode;
    else
        psList->uFirst = psNode->uNextNode;
    if (psNode->uNextNode != QLU_UNDEF)
        psRegState->asNodes[psNode->uNextNode].uPrevNode = psNode->uPrevNode;
    else
        psList->uLast = psNode->uPrevNode;
    psNode->uPrevNode = psNode->uNextNode = QLU_UNDEF;
}

// Overwrites the node's links without looking at them, so the node must have been removed from any
// other list first.
void NodeList_Append(REGALLOC_STATE *psRegState, NODE_LIST *psList, uint32_t uNode)
{
    REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
    psNode->uPrevNode = psList->uLast;
    psNode->uNextNode = QLU_UNDEF;
    if (psList->uLast != QLU_UNDEF)
        psRegState->asNodes[psList->uLast].uNextNode = uNode;
    else
        psList->uFirst = uNode;
    psList->uLast = uNode;
}

/*
 * The allocation driver: build the state, coalesce (first round only),
 * colour, and spill what did not fit, until a colouring succeeds; then turn
 * colours into hardware registers and record the program's register counts.
 * The state is rebuilt rather than patched after every change.
 */
namespace {

// Such a value needs a different kind of register. The spill code treats it by splitting its live
// range, since a copy in a temporary can be enough.
bool CannotLiveInTemps(uint64_t ePools)
{
    return (ePools & REG_POOL_MASK_TEMP) == 0;
}

/* Nodes that can only be slot registers interfere in the slot graph. */
const INTFGRAPH *NodeGraph(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    uint64_t ePools = psRegState->asNodes[uNode].ePoolFlags;
    // A node with an empty pool mask also takes the slot graph, since nothing is left after the
    // slot pool is removed.
    return (ePools & ~REG_POOL_FLAG(SLOT)) == 0 ? psRegState->psSlotIntfGraph
                                                : psRegState->psIntfGraph;
}

/* A neighbour whose spill frees a register the uncoloured node can take;
 * with bSplit one that cannot live in temporaries either is preferred. */
uint32_t ChooseNeighbourToSpill(REGALLOC_STATE *psRegState, uint32_t uNode, bool bSplit,
                                bool *pbNeighbourSplit)
{
    COMPILER_STATE *psState = psRegState->psState;
    const INTFGRAPH *psGraph = NodeGraph(psRegState, uNode);
    uint64_t ePools = psRegState->asNodes[uNode].ePoolFlags;
    // The fallback for a split: the first suitable neighbour that may live in temporaries. It is
    // used when the walk finds no neighbour of the preferred kind, and it is then spilled without
    // a split.
    uint32_t uFirstInTemps = QLU_UNDEF;
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(&psGraph->asVertices[uNode].sNeighbours, &sIter);
         AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter)) {
        uint32_t uOther = AdjacencyListIterator_Current(&sIter);
        QLU_ASSERT(psState, uOther != uNode);
        /* Precoloured hardware registers are never spilled. */
        if (uOther < psRegState->uTempStart)
            continue;
        // A candidate must be used in this program, not yet spilled in this pass, and share a pool
        // with the node, or else its register would be of no help.
        const REGALLOC_NODE *psOther = &psRegState->asNodes[uOther];
        if ((psOther->auFlags & (NODE_FLAG_SPILL | NODE_FLAG_USED)) != NODE_FLAG_USED ||
            (psOther->ePoolFlags & ePools) == 0 || !IsNodeSpillable(psRegState, uOther, bSplit))
            continue;
        if (!bSplit || CannotLiveInTemps(psOther->ePoolFlags)) {
            *pbNeighbourSplit = bSplit;
            return uOther;
        }
        if (uFirstInTemps == QLU_UNDEF)
            uFirstInTemps = uOther;
    }
    *pbNeighbourSplit = false;
    return uFirstInTemps;
}

/* A group member is spilled together with the run its mandatory links
 * join, from the run's base. */
uint32_t MandatoryRunBase(REGALLOC_STATE *psRegState, uint32_t uNode)
{
    REGISTER_GROUP *psGroup = GetNodeGroup(psRegState, uNode);
    if (psGroup == nullptr)
        return uNode;
    while (psGroup->psPrev != nullptr && psGroup->psPrev->ePriority == REG_GROUP_PRI_MANDATORY)
        psGroup = psGroup->psPrev;
    // The base may lie outside the temporaries that have nodes; QLU_UNDEF tells the caller to
    // leave this neighbour alone.
    if (psGroup->uRegister >= psRegState->psState->uNumRegisters)
        return QLU_UNDEF;
    return GetNodeForRegister(psRegState, QLU_REGTYPE_TEMP, psGroup->uRegister);
}

/* Whether spill code written earlier in this pass joined the node's temporary into a run of
 * consecutive registers that the state does not know of: spilling a member rewrites its
 * instruction's run as a mandatory group (a load's results, say) that the state did not hold
 * when it was built. Spilling the temporary alone would then cut that run, so it waits for the
 * next round, whose state holds the run and spills it from its base. */
bool JoinedByThisPassesSpillCode(REGALLOC_STATE *psRegState, uint32_t uNode)
{
    // Compares the program's current groups with those recorded in the state, so the answer can
    // change from one node to the next while spill code is being written.
    const REGISTER_GROUP *psLive =
        FindRegisterGroup(psRegState->psState, uNode - psRegState->uTempStart);
    if (psLive == nullptr)
        return false;
    /* The state's own mandatory runs are spilled from their base, never from a later member. */
    if (psLive->psPrev != nullptr && psLive->psPrev->ePriority == REG_GROUP_PRI_MANDATORY)
        return true;
    // The node heads a mandatory run now but had no group when the state was built, so the run is
    // new. A group the state already knew is left to normal spilling.
    return GetNodeGroup(psRegState, uNode) == nullptr && psLive->psNext != nullptr &&
           psLive->ePriority == REG_GROUP_PRI_MANDATORY;
}

/* One pass over the uncoloured list; true when something was spilled. */
bool SpillUncolouredNodes(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    // The list of spilled nodes describes one pass; the driver uses it afterwards to take these
    // temporaries out of the live sets.
    psRegState->sSpilled = {QLU_UNDEF, QLU_UNDEF};
    bool bSpilled = false;
    /* When values that may live in temporaries did not fit either, a split's long range would
     * take a temporary from one of them; each such range pushed several values out in the next
     * round, so that rounds grew with the program. It goes to memory instead. */
    bool bTempsFull = false;
    // Scans the whole list before the main loop starts to empty it, so the answer holds for the
    // pass and does not depend on the order of the nodes.
    for (uint32_t uNode = psRegState->sUncoloured.uFirst; uNode != QLU_UNDEF && !bTempsFull;
         uNode = psRegState->asNodes[uNode].uNextNode)
        bTempsFull = !CannotLiveInTemps(psRegState->asNodes[uNode].ePoolFlags);
    while (psRegState->sUncoloured.uFirst != QLU_UNDEF) {
        uint32_t uNode = psRegState->sUncoloured.uFirst;
        REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
        // Taken off the list before anything else is decided, so the loop ends even when the node
        // turns out to have nothing to spill.
        NodeList_Remove(psRegState, &psRegState->sUncoloured, uNode);
        psNode->auFlags &= ~NODE_FLAG_UNCOLOURED;
        QLU_ASSERT(psState, (psNode->auFlags & NODE_FLAG_SPILL) == 0);
        bool bSplit = CannotLiveInTemps(psNode->ePoolFlags);
        if (JoinedByThisPassesSpillCode(psRegState, uNode))
            continue;
        if (IsNodeSpillable(psRegState, uNode, bSplit)) {
            // The move to memory is for ranges that would otherwise sit in a temporary while
            // temporaries are short. When the compile must not spill, the ordinary split is tried
            // even then.
            if (bSplit && bTempsFull && (psState->uCompilerFlags2 & UF2_NEVER_SPILL) == 0)
                bSpilled = SplitNodeLiveRangeToMemory(psState, psRegState, uNode) || bSpilled;
            else
                bSpilled = SpillNode(psState, psRegState, uNode, bSplit) || bSpilled;
            continue;
        }
        bool bNeighbourSplit = false;
        // The node itself cannot be spilled, for instance because it came from earlier spill code,
        // so room is made by spilling a node that interferes with it.
        uint32_t uChosen = ChooseNeighbourToSpill(psRegState, uNode, bSplit, &bNeighbourSplit);
        if (uChosen == QLU_UNDEF)
            continue;
        uChosen = MandatoryRunBase(psRegState, uChosen);
        // Several uncoloured nodes may pick neighbours from the same run, and the base may already
        // have been spilled for one of them earlier in this pass.
        if (uChosen == QLU_UNDEF || (psRegState->asNodes[uChosen].auFlags & NODE_FLAG_SPILL) != 0 ||
            JoinedByThisPassesSpillCode(psRegState, uChosen))
            continue;
        // SpillNode stands to the left of the ||, so it runs even when an earlier node in the pass
        // has already been spilled.
        bSpilled = SpillNode(psState, psRegState, uChosen, bNeighbourSplit) || bSpilled;
    }
    return bSpilled;
}

/* The failures a caller sees give the allocator's memory back first, so that
 * nothing but the program is left for the compile's clean-up. */
[[noreturn]] void FailAllocation(COMPILER_STATE *psState, REGALLOC_STATE **ppsRegState,
                                 UF_ERR eStatus, const char *pszMessage)
{
    FreeRegState(psState, ppsRegState, true);
    QLU_ABORT(psState, eStatus, pszMessage);
}

void CheckIterationBound(COMPILER_STATE *psState, REGALLOC_STATE **ppsRegState, uint32_t uIteration,
                         uint32_t uMaxIterations)
{
    // Callers pass the count already increased, so with a limit of 3 the first two rounds pass and
    // the third one fails.
    if (uIteration >= uMaxIterations)
        FailAllocation(psState, ppsRegState, UF_ERR_GENERIC,
                       "Register allocation did not settle: too many spill and rebuild rounds");
}

/* Whether the register array takes part in the allocation of eProgram. */
bool ArrayBelongsToProgram(COMPILER_STATE *psState, const VEC_ARRAY_REG *psArray, uint32_t eProgram)
{
    bool bSecondaryKind = psArray->eArrayType == ARRAY_TYPE_CONST_RANGE ||
                          psArray->eArrayType == ARRAY_TYPE_EXPLICIT_SECATTR;
    // Constant ranges and explicit secondary attributes belong to the secondary program and to no
    // other, and that program has no other arrays. One test settles both directions.
    if (bSecondaryKind || eProgram == PROGRAM_SECONDARY)
        return bSecondaryKind && eProgram == PROGRAM_SECONDARY;
    if (psArray->eArrayType != ARRAY_TYPE_NORMAL &&
        psArray->eArrayType != ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT)
        return true;
    /* Arrays of one program: the program that references them. */
    if (UseDefChainUsedInProgram(psState, &psArray->sVRegister.sUseDefChain, eProgram))
        return true;
    // An array can be used through its elements alone, without a reference to the array as a
    // whole, so the element chains are searched as well.
    for (uint32_t uReg = 0; uReg < psArray->uNumRegs; uReg++) {
        const USEDEF_CHAIN *psChain =
            UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psArray->uBaseReg + uReg);
        if (psChain != nullptr && UseDefChainUsedInProgram(psState, psChain, eProgram))
            return true;
    }
    return false;
}

// Replaces the temporary base of each array of this program by the hardware register its base node
// was coloured with. Colours must be final by now. The register counts are raised to the end of
// the array, because indexed accesses can reach elements that have no colour of their own in the
// count.
void PlaceRegisterArrays(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        if (psArray == nullptr || psArray->uRegType != QLU_REGTYPE_TEMP ||
            !ArrayBelongsToProgram(psState, psArray, psRegState->eProgram))
            continue;
        // The base register stands for the whole array. The length is tested first, so that an
        // empty array's base is not looked up.
        bool bUsed =
            psArray->uNumRegs != 0 &&
            (psRegState
                 ->asNodes[GetNodeForRegister(psRegState, QLU_REGTYPE_TEMP, psArray->uBaseReg)]
                 .auFlags &
             NODE_FLAG_USED) != 0;
        if (!bUsed) {
            // The dummy type makes later walks over the arrays, which look for temporaries, pass
            // over this one.
            psArray->uRegType = QLU_REGTYPE_DUMMY;
            psArray->uBaseReg = QLU_UNDEF;
            continue;
        }
        ARG sHw{};
        if (MapTempToHwReg(psRegState, QLU_REGTYPE_TEMP, psArray->uBaseReg, true, &sHw)) {
            psArray->uRegType = sHw.uType;
            psArray->uBaseReg = sHw.uNumber;
        }
        // With base 10 and 4 elements the end is 14, so at least 14 registers count as used in the
        // file the array landed in.
        uint32_t uEnd = psArray->uBaseReg + psArray->uNumRegs;
        if (psArray->uRegType == QLU_REGTYPE_HWTEMP && uEnd > psRegState->uNumTempsUsed)
            psRegState->uNumTempsUsed = uEnd;
        if (psArray->uRegType == QLU_REGTYPE_VERTEX_INPUT && uEnd > psRegState->uNumInputsUsed)
            psRegState->uNumInputsUsed = uEnd;
    }
}

/* The secondary program hands its results to the others in shared
 * registers: their readers take the hardware registers now. */
void FinishSecondaryResults(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        if (psArray == nullptr || (psArray->eArrayType != ARRAY_TYPE_CONST_RANGE &&
                                   psArray->eArrayType != ARRAY_TYPE_EXPLICIT_SECATTR))
            continue;
        QLU_ASSERT(psState, psArray->uRegType == QLU_REGTYPE_SHARED);
        ARG sShared{};
        InitArg(&sShared);
        sShared.uType = QLU_REGTYPE_SHARED;
        sShared.uNumber = psArray->uBaseReg;
        ReplaceSharedResultUses(psState, &psArray->sVRegister.sUseDefChain, &sShared);
    }
    ForEachFixedRegInTree(psState->apsProgram[PROGRAM_SECONDARY], [&](FIXED_REG *psFixedReg) {
        // Elements of arrays were redirected by the loop above, and a binding to an EMC register
        // keeps its temporaries.
        if (psFixedReg->uVRegType != QLU_REGTYPE_TEMP || psFixedReg->uRegArrayIdx != QLU_UNDEF ||
            psFixedReg->sPReg.uType == QLU_REGTYPE_EMC)
            return;
        psFixedReg->uVRegType = psFixedReg->sPReg.uType;
        for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
            // Read before the end of the loop body replaces it with the hardware number. The
            // virtual number is still needed to find the use chain and the node's colour.
            uint32_t uTemp = psFixedReg->auVRegNum[uReg];
            USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
            QLU_ASSERT(psState, psChain != nullptr);
            ARG sHw{};
            InitArg(&sHw);
            ColourToHwReg(
                psRegState,
                psRegState->asNodes[GetNodeForRegister(psRegState, QLU_REGTYPE_TEMP, uTemp)]
                    .sColour,
                &sHw.uType, &sHw.uNumber);
            ReplaceSharedResultUses(psState, psChain, &sHw);
            psFixedReg->auVRegNum[uReg] = psFixedReg->sPReg.uNumber + uReg;
        }
    });
}

// Ends the run in a fixed order: count registers, insert the copies that depend on colours, place
// the arrays, then rewrite the operands. After the rewrite the operands no longer name
// temporaries, so nothing that looks up nodes by operand may follow it.
void FinishAllocation(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    uint32_t eProgram = psRegState->eProgram;
    // Colours count from 0, so a highest colour of 11 means 12 registers. Common temporaries have
    // their own colour type and are not counted here.
    for (uint32_t uNode = 0; uNode < psRegState->uNrRegisters; uNode++) {
        const COLOUR *psColour = &psRegState->asNodes[uNode].sColour;
        if (psColour->eType == COLOUR_TYPE_TEMP && psColour->uNum + 1 > psRegState->uNumTempsUsed)
            psRegState->uNumTempsUsed = psColour->uNum + 1;
    }
    ForEachBlockInSubProgram(psState, nullptr, PreserveSharedColourInFOP, psRegState, eProgram);
    // The copies are placed while operands still name temporaries. Without internal registers no
    // value can sit in one, and the walk is skipped.
    if (psRegState->sInternalRegs.uCount != 0) {
        IREG_COPY_CONTEXT sContext = {psRegState, psRegState->sInternalRegs.uCount, 0};
        ForEachBlockInSubProgram(psState, nullptr, InsertIRegCopies, &sContext, eProgram);
    }
    PlaceRegisterArrays(psState, psRegState);

    if (eProgram != PROGRAM_SECONDARY) {
        // The flag goes up before the operands change, so code called during the rewrite already
        // sees the program as using hardware registers.
        psState->uFlags2 |= QLU_FLAGS2_HW_REGISTERS_ASSIGNED;
        ForEachBlockInSubProgram(psState, nullptr, RewriteBlockRegisters, psRegState, eProgram);
        switch (eProgram) {
        case PROGRAM_LOCAL_MEMORY_UPDATE:
            psState->sHWRegs.uUpdateTemporaryRegisterCount = psRegState->uNumTempsUsed;
            break;
        case PROGRAM_MAIN_SAMPLERATE:
            psState->sHWRegs.uSampleRateTemporaryRegisterCount = psRegState->uNumTempsUsed;
            break;
        default:
            FinishFixedRegisters(psState, psRegState, PROGRAM_MAIN);
            psState->sHWRegs.uTemporaryRegisterCount = psRegState->uNumTempsUsed;
            break;
        }
        return;
    }
    psState->uFlags |= QLU_FLAGS_SECONDARY_HW_REGISTERS_ASSIGNED;
    ForEachBlockInSubProgram(psState, nullptr, RewriteBlockRegisters, psRegState, eProgram);
    // Must run while the node colours still exist, since the registers given to the readers are
    // taken from them.
    FinishSecondaryResults(psState, psRegState);
    FinishFixedRegisters(psState, psRegState, PROGRAM_SECONDARY);
    psState->sHWRegs.uSecondaryTemporaryRegisterCount = psRegState->uNumTempsUsed;
}

bool HasUncoloured(const REGALLOC_STATE *psRegState)
{
    return psRegState->sUncoloured.uFirst != QLU_UNDEF;
}

} // namespace

// Runs in two phases: rebuild and coalesce until nothing merges, then colour and spill until
// everything has a colour. Each phase counts its rounds separately against uMaxIterations. The
// liveness pair is read by the builds and updated by them and by spilling, so it must describe
// this program on entry.
void AllocateProgramRegistersWith(COMPILER_STATE *psState, uint32_t eProgram,
                                  LIVENESS_INFO *psLivenessPair, uint32_t uMaxIterations)
{
    REGALLOC_STATE *psRegState = nullptr;
    uint32_t uIteration = 0;
    bool bRestart = false;

    /* The first round: coalesce until nothing more merges, then colour
     * without spilling; a failure only asks for a second attempt. The
     * preparation coalesced the main programs already, so the graphs built
     * here find a few merges at most and need not pay up front for them. */
    bool bFewMerges = eProgram == PROGRAM_MAIN || eProgram == PROGRAM_MAIN_SAMPLERATE;
    for (;;) {
        // A merge changes the program and makes the graphs out of date, so the state is built
        // again after each successful coalescing round. The loop leaves with a state that matches
        // the code.
        InitRegState(psState, &psRegState, eProgram, psLivenessPair, bFewMerges);
        if (!CoalesceProgramRegisters(psState, psRegState))
            break;
        CheckIterationBound(psState, &psRegState, ++uIteration, uMaxIterations);
    }
    // Set before the next build, which then creates the graphs without preparing for merges. Later
    // rounds do not coalesce again, so spill code is not merged away.
    psRegState->bCoalescingDone = true;
    uIteration = 0;
    if (psState->uOptimisationLevel != 0) {
        GROUP_MOVES_CONTEXT sMoves = {psRegState, 1, 0};
        ForEachBlockInSubProgram(psState, LoopDepthOrder, CombineBlockMoves, &sMoves, eProgram);
        // Combined moves change instructions and with them the interference; without a change the
        // state from the loop above is still valid and is coloured as it is.
        if (sMoves.bChanged)
            InitRegState(psState, &psRegState, eProgram, psLivenessPair);
    }
    /* The first colouring's state is already a fresh build of the program as it stands, and
     * colouring is deterministic: a rebuild and a second attempt before spilling would find the
     * same uncoloured values at the cost of a whole round, so they are spilled at once. */
    ColourGraph(psState, psRegState, &bRestart);
    while (HasUncoloured(psRegState) || bRestart) {
        if (HasUncoloured(psRegState)) {
            // Nothing is coloured and nothing could be spilled, so another round would meet the
            // same program. It is an expected failure when spilling is forbidden and an internal
            // error otherwise.
            if (!SpillUncolouredNodes(psState, psRegState)) {
                if ((psState->uCompilerFlags2 & UF2_NEVER_SPILL) != 0)
                    FailAllocation(psState, &psRegState, UF_ERR_GENERIC, "Spilling");
                QLU_ABORT(psState, UF_ERR_INTERNAL, nullptr);
            }
            // The spilled temporaries are gone from the code but still present in the live sets.
            // They are removed before the rebuild, or they would keep interfering with values they
            // no longer meet.
            if (psRegState->sSpilled.uFirst != QLU_UNDEF) {
                SPILLED_TEMPS sSpilled;
                CollectSpilledTemps(psRegState, &sSpilled);
                ForEachBlockInSubProgram(psState, nullptr, RemoveSpilledTempsFromLiveSets,
                                         &sSpilled, eProgram);
            }
            // Some spill code needs liveness solved anew. The request flag lives in the state,
            // which survives the rebuild, so it has to be cleared here.
            if (psRegState->bRecomputeLiveness) {
                SolveSpillLiveness(psState, psRegState);
                psRegState->bRecomputeLiveness = 0;
            }
        }
        CheckIterationBound(psState, &psRegState, ++uIteration, uMaxIterations);
        // A requested restart also comes through here without any spilling: the state is rebuilt
        // and coloured again on unchanged code.
        InitRegState(psState, &psRegState, eProgram, psLivenessPair);
        bRestart = false;
        ColourGraph(psState, psRegState, &bRestart);
    }

    // An optional check by the caller, placed here because colours are final while operands still
    // name temporaries; FinishAllocation removes the latter.
    if (psState->pfnCheckColouring != nullptr)
        psState->pfnCheckColouring(psState, psRegState, psState->pvCheckColouring);
    FinishAllocation(psState, psRegState);
    FreeRegState(psState, &psRegState, true);
    if (psState->uOptimisationLevel != 0) {
        // The moves are combined once more on the finished code. The state has been freed, so this
        // pass gets a null state and works without nodes or graphs.
        GROUP_MOVES_CONTEXT sMoves = {nullptr, 0, 0};
        ForEachBlockInSubProgram(psState, LoopDepthOrder, CombineBlockMoves, &sMoves, eProgram);
    }
}

// The normal entry: uses the compile's own liveness and the standard round limit, and requires the
// liveness to have been computed.
void AllocateProgramRegisters(COMPILER_STATE *psState, uint32_t eProgram)
{
    QLU_ASSERT(psState, psState->asProgramLiveness != nullptr);
    AllocateProgramRegistersWith(psState, eProgram, psState->asProgramLiveness,
                                 REGALLOC_MAX_ITERATIONS);
}

/*
 * Common temporaries of a split pixel shader. Values live across the phase
 * boundary (the IPHAS at the start of the pixel-rate fragment's exit block)
 * must sit in hardware temporaries both phases see: the first
 * uNumCommonTemporaryRegisters. Each such value (or register group) gets a
 * run of them below the highest number every sample-rate reader can
 * address, and one sample-rate input binding pins them all. Where the
 * sample-rate phase writes the value, or cannot read it from any common
 * temporary, it works on a copy of its own instead.
 */
namespace {

/* The highest common number when no reader limits it. */
const uint32_t COMMON_TEMP_NO_LIMIT = 254;

// One value or group waiting for a place: uRegister is its first member, from which the other
// members are looked up again, and uLimit bounds the hardware numbers its run may take. A limit of
// 0 cannot be met.
typedef struct _COMMON_TEMP_REQUEST {
    uint32_t uRegister;
    uint32_t uLimit;
} COMMON_TEMP_REQUEST;

// Fixed register bindings are excluded: they tie a value to a register but are not instructions of
// the sample-rate phase.
bool RefInSampleRateProgram(COMPILER_STATE *psState, const USEDEF *psRef)
{
    return UseDefOwnerKind(psRef->eType) != USEDEF_OWNER_FIXEDREG &&
           UseDefGetRefProgram(psState, psRef) == PROGRAM_MAIN_SAMPLERATE;
}

/* The members of the group from its first one, or the temporary alone. */
std::vector<uint32_t> GroupMembersFromFirst(COMPILER_STATE *psState, uint32_t uTemp)
{
    REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTemp);
    if (psGroup == nullptr)
        return {uTemp};
    // The walk goes back to the front first, so the same list results whichever member is passed
    // in. Positions in the list are offsets within the run.
    while (psGroup->psPrev != nullptr)
        psGroup = psGroup->psPrev;
    std::vector<uint32_t> auMembers;
    for (; psGroup != nullptr; psGroup = psGroup->psNext)
        auMembers.push_back(psGroup->uRegister);
    return auMembers;
}

/* The hardware temporary a member's group is bound to (QLU_UNDEF: none). */
uint32_t FixedHwTemp(COMPILER_STATE *psState, uint32_t uTemp)
{
    const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTemp);
    if (psGroup == nullptr || psGroup->psFixedReg == nullptr ||
        psGroup->psFixedReg->sPReg.uType != QLU_REGTYPE_HWTEMP)
        return QLU_UNDEF;
    // The binding names the first register of its run, and the offset gives this member's place in
    // it: a run bound at 4 puts the member at offset 2 in temporary 6.
    return psGroup->psFixedReg->sPReg.uNumber + psGroup->uFixedRegOffset;
}

/* One more than the highest hardware temporary every sample-rate reader of
 * the temporary can address. */
uint32_t SampleRateReadLimit(COMPILER_STATE *psState, uint32_t uTemp)
{
    uint32_t uLimit = COMMON_TEMP_NO_LIMIT;
    const USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, uTemp);
    for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
         psRef = UseDefChainNext(psRef)) {
        // Only source operands restrict the register number. A write in the sample-rate phase is
        // handled separately, by giving that phase its own copy.
        if (psRef->eType != USE_TYPE_SRC || !RefInSampleRateProgram(psState, psRef))
            continue;
        uint32_t uMax = 0;
        // When an operand cannot take a hardware temporary at all, the result is 0 and the caller
        // has the phase read a copy instead.
        if (!CanUseSrcRegister(psState, psRef->u.psInst, psRef->uLocation, QLU_REGTYPE_HWTEMP,
                               ANY_REG_NUMBER, &uMax))
            return 0;
        if (uMax + 1 < uLimit)
            uLimit = uMax + 1;
    }
    return uLimit;
}

// Turns the limits of the members into one for the run's start: a member at position p sits p
// registers higher, so p is taken off. Limits of 10 and 8 for two members give 10 and 7, so the
// result is 7. A limit not above its position gives 0, meaning that no start works.
uint32_t GroupLimit(COMPILER_STATE *psState, const std::vector<uint32_t> &auMembers)
{
    uint32_t uLimit = COMMON_TEMP_NO_LIMIT;
    for (uint32_t uPos = 0; uPos < auMembers.size(); uPos++) {
        uint32_t uMember = SampleRateReadLimit(psState, auMembers[uPos]);
        uint32_t uRoom = uMember > uPos ? uMember - uPos : 0;
        if (uRoom < uLimit)
            uLimit = uRoom;
    }
    return uLimit;
}

/* The sample-rate phase works on new temporaries of its own in place of the
 * members; where a member crosses the boundary its new temporary starts as
 * a copy of it. */
void DecoupleSampleRateSide(COMPILER_STATE *psState, LIVENESS_INFO *psLivenessPair,
                            const std::vector<uint32_t> &auMembers,
                            const REGISTER_LIVESET *psBoundaryLive)
{
    FUNC *psSampleRate = GetProgramFunction(psState, PROGRAM_MAIN_SAMPLERATE);
    QLU_ASSERT(psState, psSampleRate != nullptr);
    uint32_t uPrevNew = QLU_UNDEF;
    for (uint32_t uMember : auMembers) {
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, uMember);
        ARG sOld{};
        InitArg(&sOld);
        sOld.uType = QLU_REGTYPE_TEMP;
        sOld.uNumber = uMember;
        sOld.psRegister = GetVRegister(psState, QLU_REGTYPE_TEMP, uMember);
        ARG sNew{};
        MakeNewTempArgSameUniformity(psState, &sOld, &sNew);
        // Determined before the references move, because afterwards the old chain has no
        // sample-rate definitions left.
        bool bDefined = IsDefinedInSampleRateProgram(psState, psChain);
        // The references are gathered first, since replacing a register moves the reference to
        // another chain and would break a walk in progress.
        std::vector<USEDEF *> apsRefs;
        for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
             psRef = UseDefChainNext(psRef)) {
            if (RefInSampleRateProgram(psState, psRef)) {
                apsRefs.push_back(psRef);
                continue;
            }
            if (psRef->eType != USE_TYPE_FIXEDREG)
                continue;
            FIXED_REG *psFixedReg = psRef->u.psFixedReg;
            // An input binding delivers the value before the phase change, so it stays with the
            // old temporary. An output binding moves along, because the value leaves the shader
            // from the sample-rate side.
            if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT)
                continue;
            QLU_ASSERT(psState, psFixedReg->eProgram == PROGRAM_MAIN &&
                                    psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT);
            apsRefs.push_back(psRef);
        }
        for (USEDEF *psRef : apsRefs) {
            if (psRef->eType == USE_TYPE_FIXEDREG) {
                REGISTER_GROUP *psOldGroup = FindRegisterGroup(psState, uMember);
                REGISTER_GROUP *psNewGroup = FindOrCreateRegisterGroup(psState, sNew.uNumber);
                // The binding is recorded in the use chain and in the group. The new temporary's
                // group takes it over with the same offset, and the old group must let go of it,
                // or the old temporary would still count as bound.
                psNewGroup->psFixedReg = psRef->u.psFixedReg;
                psNewGroup->uFixedRegOffset = psRef->uLocation;
                if (psOldGroup != nullptr && psOldGroup->psFixedReg == psRef->u.psFixedReg) {
                    psOldGroup->psFixedReg = nullptr;
                    psOldGroup->uFixedRegOffset = QLU_UNDEF;
                }
            }
            UseDefReplaceRegister(psState, psRef, &sNew);
        }
        for (uint32_t uBlock = 0; uBlock < psSampleRate->sCfg.uNumBlocks; uBlock++)
            for (uint32_t uPass = 0; uPass < REGALLOC_LIVENESS_COUNT; uPass++)
                for (uint32_t uWhich : {BLOCK_LIVE_IN, BLOCK_LIVE_OUT})
                    RenameRegisterInBlockLiveSet(psState, &psLivenessPair[uPass],
                                                 psSampleRate->sCfg.apsAllBlocks[uBlock], uWhich,
                                                 &sOld, &sNew);
        // Looked up in the boundary's live set, which belongs to the pixel-rate fragment's exit
        // block. The renaming above touched the sample-rate blocks alone, so the old temporary is
        // still listed.
        bool bLive = LiveSet_CheckRegister(psState, psBoundaryLive, QLU_REGTYPE_TEMP, uMember, 0);
        // Members that the phase neither writes nor receives are left out of the new run. The
        // others are linked in their original order, since instructions may use them as
        // consecutive registers.
        if (bDefined || bLive) {
            if (uPrevNew != QLU_UNDEF)
                LinkRegisterGroupNodes(psState, uPrevNew, nullptr, sNew.uNumber, nullptr, false,
                                       REG_GROUP_PRI_MANDATORY);
            uPrevNew = sNew.uNumber;
        }
        // The copy is made after the references were moved; made earlier, its own source would
        // have been renamed to the new temporary as well. It goes to the very start of the phase,
        // ahead of all readers.
        if (bLive) {
            CODEBLOCK *psEntry = psSampleRate->sCfg.psEntry;
            INST *psCopy = CreateMoveInst(psState, &sNew, &sOld, nullptr);
            InsertInstBefore(psState, psEntry, psCopy, GetFirstInst(psEntry));
        }
    }
}

} // namespace

bool IsDefinedInSampleRateProgram(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain)
{
    for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
         psRef = UseDefChainNext(psRef))
        if (UseDefIsDef(psRef) && RefInSampleRateProgram(psState, psRef))
            return true;
    return false;
}

// Works in three steps: collect the values live into the exit block as requests, find each one a
// run of low hardware temporaries, then bind the whole block with one fixed register. It returns
// false when an array is written in the sample-rate phase or no free run is left. Changes made by
// decoupling before that point stay in the program.
bool AssignCommonTemporaries(COMPILER_STATE *psState, LIVENESS_INFO *psLivenessPair)
{
    FUNC *psPixelRate = psState->psMainFirstFragment;
    QLU_ASSERT(psState, psPixelRate != nullptr && psPixelRate->sCfg.psExit != nullptr);
    CODEBLOCK *psExit = psPixelRate->sCfg.psExit;
    GetPhaseChangeInst(psState, psExit);
    // The assignment is done once per compile: a nonzero count would mean that common temporaries
    // are already bound.
    QLU_ASSERT(psState, psState->sHWRegs.uNumCommonTemporaryRegisters == 0);

    uint32_t uAvail = psState->psSAOffsets->uNumAvailableTemporaries;
    // The occupancy map: the temporary placed in each hardware register, or QLU_UNDEF for a free
    // one. Existing bindings are entered during the collection, and the free places are filled
    // afterwards.
    std::vector<uint32_t> auHwTempToVReg(uAvail, QLU_UNDEF);
    std::vector<bool> abHandled(psState->uNumRegisters, false);
    std::vector<COMMON_TEMP_REQUEST> asRequests;
    const REGISTER_LIVESET *psBoundaryLive =
        LookupBlockLiveSet(psState, &psLivenessPair[0], psExit, BLOCK_LIVE_IN);
    QLU_ASSERT(psState, psBoundaryLive != nullptr);

    /* The live temporaries in increasing number (the walk below may add new ones). */
    std::vector<uint32_t> auLive;
    for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++)
        if (LiveSet_CheckRegister(psState, psBoundaryLive, QLU_REGTYPE_TEMP, uTemp, 0))
            auLive.push_back(uTemp);

    for (uint32_t uLive : auLive) {
        if (abHandled[uLive])
            continue;
        REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uLive);
        if (psGroup != nullptr) {
            bool bOtherFixed = false;
            for (uint32_t uMember : GroupMembersFromFirst(psState, uLive)) {
                const REGISTER_GROUP *psMember = FindRegisterGroup(psState, uMember);
                bOtherFixed =
                    bOtherFixed || (psMember->psFixedReg != nullptr &&
                                    psMember->psFixedReg->sPReg.uType != QLU_REGTYPE_HWTEMP);
            }
            // A group tied to another kind of register already has its place and takes no common
            // temporary. Its other members lead to the same test and are skipped too.
            if (bOtherFixed)
                continue;
            // Done before the members are listed, because the split can shorten the group. The
            // shorter the run, the easier it is to place.
            SplitGroupForColouring(psState, psGroup);
        }
        uint32_t uArray = FindTempRegisterArray(psState, uLive);
        if (uArray != QLU_UNDEF) {
            const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
            QLU_ASSERT(psState, psGroup != nullptr);
            // A register array cannot be replaced by a copy the way single temporaries are, so a
            // write from the sample-rate phase makes the assignment give up.
            if (IsDefinedInSampleRateProgram(psState, &psArray->sVRegister.sUseDefChain))
                return false;
        }
        std::vector<uint32_t> auMembers = GroupMembersFromFirst(psState, uLive);
        for (uint32_t uMember : auMembers) {
            uint32_t uHw = FixedHwTemp(psState, uMember);
            if (uHw != QLU_UNDEF) {
                // Two values bound to the same hardware temporary cannot both be live across the
                // boundary.
                QLU_ASSERT(psState, uHw < uAvail && auHwTempToVReg[uHw] == QLU_UNDEF);
                auHwTempToVReg[uHw] = uMember;
            }
            // All members are marked, so a group with several live members produces one request.
            abHandled[uMember] = true;
        }
        uint32_t uLimit = GroupLimit(psState, auMembers);
        bool bDefinedThere = false;
        for (uint32_t uMember : auMembers)
            bDefinedThere =
                bDefinedThere || IsDefinedInSampleRateProgram(
                                     psState, UseDefGetChain(psState, QLU_REGTYPE_TEMP, uMember));
        // A shared common temporary must not be changed by one sample while others still read it,
        // and a limit of 0 means that some reader cannot reach it anywhere. Both cases are solved
        // by giving the phase its own temporaries.
        if (bDefinedThere || uLimit == 0) {
            QLU_ASSERT(psState, uArray == QLU_UNDEF);
            DecoupleSampleRateSide(psState, psLivenessPair, auMembers, psBoundaryLive);
            /* The sample-rate side now reads only the copies. */
            uLimit = GroupLimit(psState, auMembers);
        }
        asRequests.push_back({auMembers[0], uLimit});
    }

    /* Place the requests, the last pushed first. */
    uint32_t uCommon = 0;
    // Starts from the highest existing binding plus one. The gaps below it can still be filled by
    // the requests without raising the count.
    for (uint32_t uHw = 0; uHw < uAvail; uHw++)
        if (auHwTempToVReg[uHw] != QLU_UNDEF)
            uCommon = uHw + 1;
    for (auto it = asRequests.rbegin(); it != asRequests.rend(); ++it) {
        std::vector<uint32_t> auMembers = GroupMembersFromFirst(psState, it->uRegister);
        // A bound group already entered its registers in the map during the collection. The first
        // member is enough to tell.
        if (FixedHwTemp(psState, auMembers[0]) != QLU_UNDEF)
            continue;
        uint32_t uLength = (uint32_t)auMembers.size();
        uint32_t uLimit = it->uLimit < uAvail ? it->uLimit : uAvail;
        uint32_t uFound = QLU_UNDEF;
        // First fit from the bottom, which keeps the common block small. With 0 and 3 taken, a run
        // of 2 and a limit of 8, start 0 fails and start 1 fits in registers 1 and 2; the count
        // stays at 4 because register 3 is in use already. A run longer than its limit does not
        // enter the loop.
        for (uint32_t uStart = 0; uStart + uLength <= uLimit && uFound == QLU_UNDEF; uStart++) {
            bool bFree = true;
            for (uint32_t u = 0; u < uLength && bFree; u++)
                bFree = auHwTempToVReg[uStart + u] == QLU_UNDEF;
            if (bFree)
                uFound = uStart;
        }
        if (uFound == QLU_UNDEF)
            return false;
        for (uint32_t u = 0; u < uLength; u++)
            auHwTempToVReg[uFound + u] = auMembers[u];
        if (uFound + uLength > uCommon)
            uCommon = uFound + uLength;
    }
    QLU_ASSERT(psState, uCommon <= uAvail);

    // One binding covers the whole block from register 0, so both phases agree on every common
    // temporary through a single record.
    FIXED_REG *psFixedReg = AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_SAMPLE_RATE_INPUT,
                                        QLU_REGTYPE_HWTEMP, 0, uCommon);
    psFixedReg->uVRegType = QLU_REGTYPE_TEMP;
    for (uint32_t uHw = 0; uHw < uCommon; uHw++) {
        uint32_t uTemp = auHwTempToVReg[uHw];
        // The binding needs a temporary for each of its registers, so a gap that no request filled
        // gets a new one.
        if (uTemp == QLU_UNDEF)
            uTemp = GetNextTempRegister(psState);
        psFixedReg->auVRegNum[uHw] = uTemp;
        UseDefAddFixedRegUse(psState, psFixedReg, uHw);
        REGISTER_GROUP *psGroup = FindOrCreateRegisterGroup(psState, uTemp);
        // A group that was bound earlier keeps its binding; it must merely name the same hardware
        // register that this block gives it.
        if (psGroup->psFixedReg == nullptr) {
            psGroup->psFixedReg = psFixedReg;
            psGroup->uFixedRegOffset = uHw;
        } else {
            QLU_ASSERT(psState, FixedHwTemp(psState, uTemp) == uHw);
        }
    }
    const uint32_t uGranule = KVT_QLUINST_PHAS_COMMON_TEMP_ALLOCATION_GRANULARITY;
    // The hardware allocates common temporaries in whole granules, so the recorded count is
    // rounded up: if the granule were 4, 5 registers would be recorded as 8. The binding itself
    // covers just the registers in use.
    psState->sHWRegs.uNumCommonTemporaryRegisters = (uCommon + uGranule - 1) / uGranule * uGranule;
    psState->uFlags2 |= QLU_FLAGS2_COMMON_TEMPS_ASSIGNED;
    return true;
}

// Despite its general name, this assigns the common temporaries with the compile's own liveness
// and passes the result on. The liveness must have been computed before.
bool FixRegisterGroups(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->asProgramLiveness != nullptr);
    return AssignCommonTemporaries(psState, psState->asProgramLiveness);
}
