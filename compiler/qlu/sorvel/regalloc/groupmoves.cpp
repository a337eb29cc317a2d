/*
 * Register-group moves. The move-capable instructions write two
 * destinations in one issue, so a pair of moves, or an ALU instruction and a
 * later move, becomes one instruction: the later write moves up to the
 * earlier instruction when nothing in between reads or writes what it
 * touches. Inside allocation the pass picks which destination becomes the
 * second one (an internal or slot register) and narrows the allocator's
 * pools, refusing a pair that would raise the pressure on those few registers
 * past what colouring can meet; after allocation it only pairs neighbours
 * whose hardware registers already fit.
 */
#include <algorithm>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "data/intfgraph.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/liveness.h"
#include "opt/liveset.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"
#include "usedef.h"

namespace {

/* The pools whose pressure the pass watches, and their pool groups. */
const uint64_t POOL_INTERNAL = REG_POOL_FLAG(INTERNAL);
const uint64_t POOL_SLOT = REG_POOL_FLAG(SLOT);
const uint64_t POOL_INTERNAL_OR_SLOT = POOL_INTERNAL | POOL_SLOT;
// PoolGroupOf numbers the groups: 0 for nodes that take internal registers alone, 1 for slot
// registers alone, 2 for nodes that may take either.
const uint32_t POOL_GROUP_COUNT = 3;
/* The pools a consecutive register pair can take. */
const uint64_t POOL_PAIRABLE = REG_POOL_FLAG(VERTEX_INPUT) | REG_POOL_MASK_TEMP;
/* An unused destination has no node and admits every pool. */
const uint64_t POOL_MISSING_NODE = REG_POOL_MASK_ALLOCATABLE;

/* Flag-word bit 9: no pass sets it today, but an instruction carrying it keeps its place. */
const uint32_t INST_FLAG_WORD_BIT9 = 9u;

// The kind settles the opcode of the result: GROUP_MOVE_FMOV makes an IFOP, the two INTHW kinds
// make an IINTHW, and GROUP_MOVE_ALU keeps the opcode of the ALU instruction it extends.
enum GROUP_MOVE_KIND : uint32_t {
    GROUP_MOVE_INTHW = 0,      /* two moves, one an IMOV_BIT */
    GROUP_MOVE_FMOV = 1,       /* two IMOVs */
    GROUP_MOVE_ALU = 2,        /* an ALU instruction and a later IMOV */
    GROUP_MOVE_INTHW_PAIR = 3, /* as GROUP_MOVE_INTHW, into consecutive registers */
};

/* Inside allocation a move may pair with any earlier instruction of its block, which makes the
 * search quadratic in the block's length. Pairs further apart than this are not tried: moving a
 * write that far up only lengthens its value's life, and the bound keeps the cost linear. */
const uint32_t GROUP_MOVE_SCAN_LIMIT = 128;

/* The IFOP source that destination 0 of a two-destination move copies. */
const uint32_t FOP_MOVE_D0_SOURCE = 2;

/* The per-block pressure of the watched pool groups, by instruction uId. */
struct BLOCK_PRESSURE {
    // The counts are built only when LargestPressure first asks for them, since many blocks are
    // decided without them.
    bool bBuilt = false;
    // Indexed by pool group, then by uId. BuildBlockPressure numbers the instructions from the end
    // of the block, so the last one has uId 0.
    std::vector<uint32_t> aauCount[POOL_GROUP_COUNT];
};

// One pass covers one block and one opcode of the later move. CombineMovesInBlock makes a new one
// each time, so pressure counted in the IMOV_BIT sweep is not carried into the IMOV sweep, after
// instructions have been merged and removed.
struct GROUP_MOVES_PASS {
    COMPILER_STATE *psState;
    GROUP_MOVES_CONTEXT *psContext;
    CODEBLOCK *psBlock;
    BLOCK_PRESSURE sPressure;
};

bool IsBasicMove(const INST *psInst)
{
    return psInst->eOpcode == IMOV || psInst->eOpcode == IMOV_BIT;
}

bool IsPredicated(const INST *psInst)
{
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psInst, &uPredNum, &bNegate);
    return uPredNum != QLU_UNDEF;
}

bool KeepsItsPlace(const INST *psInst)
{
    return GetBit(psInst->auFlag, INST_NO_LATENCY) || GetBit(psInst->auFlag, INST_FLAG_WORD_BIT9);
}

/* A plain reference to an argument (a predicate or an old value). */
INDEX_DETAILS PlainRef(const ARG *psArg)
{
    // The reference covers a single four-byte unit with no dynamic index, so it can be compared
    // through ArgRefsOverlap like any indexed operand.
    INDEX_DETAILS sRef = {};
    sRef.psBaseArg = psArg;
    sRef.psDynIndex = NULL;
    sRef.uUnitSizeInBytes = 4;
    sRef.uIndexMultiplier = 1;
    sRef.uUnitCount = 1;
    return sRef;
}

/* Whether the instruction reads the reference: a source, an old value or its predicate. */
bool InstReadsRef(COMPILER_STATE *psState, const INST *psInst, const INDEX_DETAILS *psRef)
{
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        INDEX_DETAILS sSrc;
        GetSrcIndexDetails(psState, psInst, uSrc, &sSrc);
        if (ArgRefsOverlap(psState, &sSrc, psRef))
            return true;
    }
    // A destination that is written only in part, or under a predicate, takes the rest of its
    // value from the old destination. That makes the old value a read, though it is not among the
    // sources.
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->apsOldDest[uDest] == NULL)
            continue;
        INDEX_DETAILS sOld = PlainRef(psInst->apsOldDest[uDest]);
        if (ArgRefsOverlap(psState, &sOld, psRef))
            return true;
    }
    if (IsPredicated(psInst)) {
        INDEX_DETAILS sPred = PlainRef(&psInst->sPredSrc);
        if (ArgRefsOverlap(psState, &sPred, psRef))
            return true;
    }
    return false;
}

/* A block's order numbers run round a circle from its base, so only their distances from the base
 * compare. */
uint64_t InstPosition(const INST *psInst)
{
    // The subtraction is unsigned, so an instruction whose number has wrapped past the top to a
    // small value still gets a larger distance than those before it. Comparing the raw numbers
    // would put it first. Only instructions of the same block may be compared, as each block has
    // its own base.
    return psInst->sBlockListLink.uPosition - psInst->psBlock->sInstList.uBaseOrder;
}

// Tells FindRangeStart that no instruction in the range can change the register, so a read of it
// may move freely. Shared registers qualify except in the psSecAttrProg function, where they are
// treated as writable.
bool IsUnchangingRegister(COMPILER_STATE *psState, const INST *psRangeEnd, const ARG *psArg)
{
    switch (psArg->uType) {
    case QLU_REGTYPE_SPECIAL_CONSTANT:
    case QLU_REGTYPE_IMMEDIATE:
    case QLU_REGTYPE_DUMMY:
    case QLU_REGTYPE_UNUSEDSOURCE:
        return true;
    case QLU_REGTYPE_SHARED:
        return psRangeEnd->psBlock->psOwner->psFunc != psState->psSecAttrProg;
    default:
        return false;
    }
}

/* The earliest instruction from which a write (bArgWritten) or read of the reference could move
 * down to psRangeEnd: the last one at or after psRangeStart that defines it (*pbDefined set) or,
 * for a write, reads it; psRangeStart when none does. */
INST *FindRangeStart(COMPILER_STATE *psState, INST *psRangeEnd, const INDEX_DETAILS *psRef,
                     bool bArgWritten, INST *psRangeStart, bool *pbDefined)
{
    // The range narrows from psRangeStart towards psRangeEnd. A caller that moves a write must
    // step past the result when *pbDefined is set, because two writes of one register cannot share
    // an instruction, but may merge with an instruction that only reads it.
    const ARG *psArg = psRef->psBaseArg;
    *pbDefined = false;
    // A move that touches a pixel output may join only the instruction directly before it,
    // whatever lies further up. The result is NULL when there is none.
    if (GetHWRegisterType(psState, psArg).eType == QLU_REGTYPE_PIXEL_OUTPUT)
        return GetPrevInst(psRangeEnd);

    // Registers with a use-def chain are answered from its records, without visiting every
    // instruction between the two ends. The others fall through to the backward walk below.
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
    if (psChain != NULL) {
        QLU_ASSERT(psState, psRangeStart != NULL && psRangeEnd != NULL);
        QLU_ASSERT(psState, psRangeStart->psBlock == psRangeEnd->psBlock);
        for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL;
             psRecord = UseDefChainNext(psRecord)) {
            bool bDef = psRecord->eType == DEF_TYPE_INST;
            bool bUse =
                psRecord->eType >= USE_TYPE_FIRSTINSTUSE && psRecord->eType <= USE_TYPE_LASTINSTUSE;
            if (!bDef && !bUse)
                continue;
            INST *psInst = psRecord->u.psInst;
            // psRangeStart moves down as records are accepted, so this test also drops whatever
            // lies above the best limit so far. The result is therefore the last limiting
            // instruction, in whatever order the chain lists its records.
            if (psInst->psBlock != psRangeEnd->psBlock ||
                InstPosition(psInst) < InstPosition(psRangeStart) ||
                InstPosition(psInst) >= InstPosition(psRangeEnd))
                continue;
            // A definition limits both reads and writes. The overlap test matters for indexed or
            // grouped destinations, whose record may belong to the same register while the parts
            // written do not touch the reference.
            if (bDef) {
                INDEX_DETAILS sDest;
                GetDestIndexDetails(psState, psInst, psRecord->uLocation, &sDest);
                if (ArgRefsOverlap(psState, &sDest, psRef)) {
                    psRangeStart = psInst;
                    *pbDefined = true;
                }
                continue;
            }
            // Reads do not limit the move of another read. For a write, a use in the instruction
            // that is already the limit is skipped, so that it cannot clear *pbDefined after the
            // same instruction was found to define the register.
            if (!bArgWritten || psInst == psRangeStart)
                continue;
            // Only source operands are checked for overlap. Any other use by an instruction counts
            // as a read of the whole register, which can only shorten the range.
            if (psRecord->eType == USE_TYPE_SRC) {
                INDEX_DETAILS sSrc;
                GetSrcIndexDetails(psState, psInst, psRecord->uLocation, &sSrc);
                if (!ArgRefsOverlap(psState, &sSrc, psRef))
                    continue;
            }
            psRangeStart = psInst;
            *pbDefined = false;
        }
        return psRangeStart;
    }

    // Nothing in the block can redefine such a register, so the whole range stays open. With a
    // dynamic index the operand is not settled by its register type alone and goes through the
    // walk instead.
    if (IsUnchangingRegister(psState, psRangeEnd, psArg) && psRef->psDynIndex == NULL) {
        QLU_ASSERT(psState, !bArgWritten);
        return psRangeStart;
    }
    // The definition test comes before the test for psRangeStart, so a definition in psRangeStart
    // itself is still reported. NULL comes back only when the walk runs off the top of the block
    // without meeting psRangeStart.
    for (INST *psInst = GetPrevInst(psRangeEnd); psInst != NULL; psInst = GetPrevInst(psInst)) {
        if (InstDestOverlapsArgRef(psState, psInst, psRef)) {
            *pbDefined = true;
            return psInst;
        }
        if ((bArgWritten && InstReadsRef(psState, psInst, psRef)) || psInst == psRangeStart)
            return psInst;
    }
    return NULL;
}

/* ---- Making the two-destination instruction ---- */

void TakeDest(COMPILER_STATE *psState, INST *psNew, uint32_t uTo, INST *psFrom)
{
    // psFrom is a plain move here, so its only result is destination 0. The old value has to
    // travel with it, or a partial write would lose the bytes it leaves alone.
    MoveDestWithOldDest(psState, psNew, uTo, psFrom, 0);
    MoveDestSrcDefSet(psState, psNew, uTo, psFrom, 0);
}

void SetINTHWTwoDestMove(INST *psInst, uint32_t uD1Source, bool bDestPair)
{
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    psParams->eOp = INTHW_OPCODE_MOV;
    psParams->eResultFormat = INTHW_FORMAT_U32;
    // Sources and result share one 32-bit integer format, so the bits are copied without
    // conversion.
    for (INTHW_SOURCE_MODIFIER &sMod : psParams->asSrcMod)
        sMod.eFormat = INTHW_FORMAT_U32;
    psParams->uWriteMask = 1;
    psParams->eMOVC = ISA_INT_MOVC_NONE;
    psParams->eTestOp = INTHW_TEST_NONE;
    // Destination 0 copies source 0. Destination 1 copies the source named by uD1Source, which is
    // also 0 when both moves read the same value and INTHW_SOURCE1 otherwise.
    psParams->uBypass0 = 0;
    psParams->uBypass1 = uD1Source;
    psParams->uTestRHS = 1;
    psParams->bDestPair = bDestPair;
}

// Builds one instruction from two moves. uD1Inst says which of them supplies destination 1; the
// other supplies destination 0. With uD1Inst 0, the later move's source goes into the slot for
// destination 0 and the earlier one's into the other slot. The originals stay in the block until
// CombineMove frees them.
INST *MakeMovePair(COMPILER_STATE *psState, INST *const apsRange[2], uint32_t uD1Inst,
                   uint32_t eKind)
{
    QLU_ASSERT(psState, uD1Inst < 2);
    INST *psFirst = apsRange[0], *psSecond = apsRange[1];
    bool bFOP = eKind == GROUP_MOVE_FMOV;
    INST *psNew = AllocInst(psState, psFirst);
    SetOpcodeAndDestCount(psState, psNew, bFOP ? IFOP : IINTHW, 2);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psNew); uArg++)
        SetSrcUnused(psState, psNew, uArg);
    // With differing predicates the new instruction carries none and performs both writes.
    // CombineMove lets such a pair through only when neither predicate is effective and neither
    // move is a predicated write that WritesSlotRegister reports.
    if (EqualPredicates(psFirst, psSecond))
        CopyInstPredicate(psState, psNew, psFirst);

    /* A second move of the first one's result copies the first one's source. */
    ARG asSrc[2] = {psFirst->asArg[0], psSecond->asArg[0]};
    // For example, r1 = r0 followed by r2 = r1 must become r1 = r0, r2 = r0. The merged
    // instruction reads its sources before it writes r1, so reading r1 would fetch the value from
    // before the first move.
    if (EqualArgs(&psSecond->asArg[0], &psFirst->asDest[0]))
        asSrc[1] = psFirst->asArg[0];
    uint32_t uD0Source = bFOP ? FOP_MOVE_D0_SOURCE : 0;
    uint32_t uOtherSource = bFOP ? 0 : INTHW_SOURCE1;
    QLU_ASSERT(psState, !bFOP || uD0Source == FOP_MOVE_D0_SOURCE);
    SetSrcFromArg(psState, psNew, uD0Source, &asSrc[1 - uD1Inst]);
    uint32_t uD1Source = uOtherSource;
    // Equal sources need only one slot. The other slot stays unused, and both destinations select
    // the slot of destination 0.
    if (EqualArgs(&asSrc[0], &asSrc[1]))
        uD1Source = uD0Source;
    else
        SetSrcFromArg(psState, psNew, uOtherSource, &asSrc[uD1Inst]);

    TakeDest(psState, psNew, 0, apsRange[1 - uD1Inst]);
    TakeDest(psState, psNew, 1, apsRange[uD1Inst]);
    if (bFOP) {
        FOP_PARAMS *psParams = psNew->u.psFOP;
        for (FOP_SOURCE &sSrc : psParams->asSrcMod)
            sSrc.sMod.eFmt = FLOAT_FMT_F32;
        SetFOPTwoDestMove(psState, psNew, uD1Source);
    } else {
        SetINTHWTwoDestMove(psNew, uD1Source, eKind == GROUP_MOVE_INTHW_PAIR);
    }
    return psNew;
}

uint32_t AluSourceCount(const INST *psInst)
{
    // An IFOP can have operands beyond its ALU sources. Those cannot be selected for destination 1
    // and must not be taken as a free slot.
    return psInst->eOpcode == IFOP ? FOP_ALU_SOURCE_COUNT : GetArgumentCount(psInst);
}

/* The operand's node keeps only the pools eMask allows (RestrictGroupPoolMask takes the pools to
 * take away). */
void RestrictArgPool(REGALLOC_STATE *psRegState, const ARG *psArg, uint64_t eMask)
{
    // After allocation there is no psRegState and the registers are final, so there is nothing to
    // narrow. The same holds for operands the allocator does not colour.
    if (psRegState == NULL || !IsRegisterAllocatable(psRegState, psArg))
        return;
    RestrictGroupPoolMask(psRegState, GetArgNode(psRegState, psArg), ~eMask);
}

/* Whether the value, read in the free slot, would still have a pool its node may take: the slot
 * narrows the node's pools, and a node left with none could not be coloured. */
bool SlotKeepsAPool(COMPILER_STATE *psState, const REGALLOC_STATE *psRegState, const INST *psALU,
                    uint32_t uSlot, const ARG *psValue)
{
    if (psRegState == NULL || !IsRegisterAllocatable(psRegState, psValue))
        return true;
    // For example, a value that may only sit in an internal register cannot use a slot that
    // accepts temporaries alone: the two masks share no bit, and the free slot is turned down
    // before anything is changed.
    return (psRegState->asNodes[GetArgNode(psRegState, psValue)].ePoolFlags &
            GetSrcPoolMask(psState, psALU, uSlot, 0)) != 0;
}

/* The ALU instruction also writes the move's destination as its destination 1, a copy of one
 * of its sources or of its result; none when the move's value is not at hand. */
INST *MakeALUWithMove(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, INST *psALU, INST *psMOV,
                      bool bApply)
{
    // Both failure returns come before the duplicate is made and before any pool is narrowed, so a
    // refused pair leaves the block and the allocator's state as they were, and CombineMove can go
    // on to the next candidate.
    bool bFOP = psALU->eOpcode == IFOP;
    uint32_t uLive = GetLiveBytesInDest(psState, psMOV, 0);
    const ARG *psValue = &psMOV->asArg[0];
    uint32_t uSelector = QLU_UNDEF;
    uint32_t uFreeSlot = QLU_UNDEF;
    if (EqualArgs(psValue, &psALU->asDest[0])) {
        // An IFOP may write only some bytes of its result. With uLive 0xF and an ALU write of 0x3,
        // bytes 0xC of the move would not come from this instruction, so the pair is refused.
        if (bFOP && (uLive & ~GetFOPALUBytesWritten(psState, psALU)) != 0)
            return NULL;
        uSelector = FOP_MASK_FROM_ALU_RESULT;
    } else {
        // A source that already holds the value is preferred. Until one turns up, the first unused
        // slot that accepts the value is remembered as a fallback.
        for (uint32_t uSrc = 0; uSrc < AluSourceCount(psALU) && uSelector == QLU_UNDEF; uSrc++) {
            const ARG *psSrc = &psALU->asArg[uSrc];
            if (EqualArgs(psSrc, psValue)) {
                // An IFOP source may read only part of its register. If the move needs bytes 0xC
                // and the source delivers 0x3, the register matches but the data does not, so the
                // search goes on.
                if (!bFOP || (GetFOPLiveChansInArg(psState, psALU, uSrc) & uLive) == uLive)
                    uSelector = uSrc;
            } else if (uFreeSlot == QLU_UNDEF && psSrc->uType == QLU_REGTYPE_UNUSEDSOURCE &&
                       CanUseSrcArg(psState, psALU, uSrc, psValue) &&
                       SlotKeepsAPool(psState, psRegState, psALU, uSrc, psValue)) {
                uFreeSlot = uSrc;
            }
        }
        if (uSelector == QLU_UNDEF) {
            if (uFreeSlot == QLU_UNDEF)
                return NULL;
            uSelector = uFreeSlot;
        } else {
            // A free slot may have been noted before the matching source was reached. It is
            // dropped here so that the value is not loaded a second time.
            uFreeSlot = QLU_UNDEF;
        }
    }
    QLU_ASSERT(psState, uSelector <= FOP_MASK_FROM_ALU_RESULT);

    INST *psNew = DuplicateInstWithDests(psState, psALU);
    for (uint32_t uDest = 0; uDest < psALU->uDestCount; uDest++)
        if (psALU->apsOldDest[uDest] != NULL)
            SetOldDest(psState, psNew, uDest, psALU->apsOldDest[uDest]);
    if (!EqualPredicates(psALU, psMOV))
        ClearInstPredicate(psState, psNew);
    // The ALU instruction may have a single destination. Slot 1 has to exist before the move's
    // destination is put into it.
    if (psNew->uDestCount < 2)
        SetDestCount(psState, psNew, 2);
    TakeDest(psState, psNew, 1, psMOV);
    ClearDestSrcDefSet(psState, psALU, 0);
    if (bFOP)
        psNew->u.psFOP->eMaskMode = uSelector;
    else
        psNew->u.psDot8->uWord = uSelector;

    // Only a value that came from neither the result nor an existing source is loaded here. The
    // selector set above already points at this slot.
    if (uFreeSlot != QLU_UNDEF) {
        SetSrcFromArg(psState, psNew, uFreeSlot, psValue);
        if (bFOP) {
            FOP_SOURCE *psSrcMod = &psNew->u.psFOP->asSrcMod[uFreeSlot];
            psSrcMod->sMod = FLOAT_SOURCE_MODIFIER{};
            const uint32_t uLowHalf = 0x3u, uHighHalf = 0xCu;
            // Live bytes in both halves need the full 32-bit read: uLive 0x6 gives F32. Otherwise
            // one 16-bit half is enough: 0x3 selects the low element and 0xC the high one.
            if ((uLive & uLowHalf) != 0 && (uLive & uHighHalf) != 0) {
                psSrcMod->sMod.eFmt = FLOAT_FMT_F32;
            } else {
                psSrcMod->sMod.eFmt = FLOAT_FMT_F16;
                psSrcMod->uElement = (uLive & uLowHalf) == 0 ? F16_ELEMENT_HIGH : F16_ELEMENT_LOW;
            }
        }
        // The value now also has to sit in a register this slot can read. SlotKeepsAPool was
        // checked when the slot was picked, so the value's own node is not left without a pool.
        if (bApply)
            RestrictArgPool(psRegState, psValue, GetSrcPoolMask(psState, psNew, uFreeSlot, 0));
    }
    return psNew;
}

INST *MakeGroupMove(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, INST *const apsRange[2],
                    uint32_t uD1Inst, uint32_t eKind, bool bApply)
{
    switch (eKind) {
    case GROUP_MOVE_INTHW:
    case GROUP_MOVE_FMOV:
    case GROUP_MOVE_INTHW_PAIR:
        return MakeMovePair(psState, apsRange, uD1Inst, eKind);
    case GROUP_MOVE_ALU:
        // The ALU result has to stay in destination 0, so in this kind the later move is the only
        // one that can supply destination 1.
        QLU_ASSERT(psState, uD1Inst == 1);
        return MakeALUWithMove(psState, psRegState, apsRange[0], apsRange[1], bApply);
    default:
        QLU_ASSERT(psState, !"an unknown kind of group move");
        return NULL;
    }
}

/* ---- The choice of pairs ---- */

bool IsFoldableALU(COMPILER_STATE *psState, const INST *psInst)
{
    // Folding puts the move into destination 1, so that destination must still be free. For an
    // IFOP the same question is whether it already writes its mask destination.
    if (psInst->eOpcode == IUDOT8)
        return psInst->uDestCount < 2 || psInst->asDest[1].uType == QLU_REGTYPE_UNUSEDDEST;
    if (psInst->eOpcode == IFOP)
        return !FOP_WritesMaskDest(psState, psInst);
    return false;
}

bool WritesSlotRegister(COMPILER_STATE *psState, const INST *psInst, bool bVirtualRegisters)
{
    // A move from a constant, an immediate or a shared register is not reported, even when its
    // destination is a slot register.
    if (psInst->eOpcode == IMOV) {
        uint32_t eSrcType = GetHWRegisterType(psState, &psInst->asArg[0]).eType;
        if (eSrcType == QLU_REGTYPE_SPECIAL_CONSTANT || eSrcType == QLU_REGTYPE_IMMEDIATE ||
            eSrcType == QLU_REGTYPE_SHARED)
            return false;
    }
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        // Inside allocation a slot value is still a temporary that carries a valid slot
        // assignment; afterwards it has a register type of its own.
        if (bVirtualRegisters ? psDest->uType == QLU_REGTYPE_TEMP && IsArgRegisterSlotValid(psDest)
                              : psDest->uType == QLU_REGTYPE_SLOT)
            return true;
    }
    return false;
}

bool IsInternalOrSlot(uint32_t eType)
{
    return eType == QLU_REGTYPE_INTERNAL || eType == QLU_REGTYPE_SLOT;
}

/* Table of the after-allocation choices: false when the pair does not fit. */
bool ChooseAfterAllocation(const INST *psFirst, const INST *psSecond, uint32_t *peKind,
                           uint32_t *puD1Inst)
{
    const ARG &sFirst = psFirst->asDest[0], &sSecond = psSecond->asDest[0];
    bool bFirstInternal = sFirst.uType == QLU_REGTYPE_INTERNAL;
    bool bSecondInternal = sSecond.uType == QLU_REGTYPE_INTERNAL;
    // Destination 1 of an ALU instruction must be an internal register, and destination 0 must not
    // be one as well.
    if (!IsBasicMove(psFirst)) {
        if (!bSecondInternal || bFirstInternal)
            return false;
        *peKind = GROUP_MOVE_ALU;
        *puD1Inst = 1;
        return true;
    }
    // Exactly one of the two results must be internal, and it becomes destination 1 whichever move
    // wrote it. Two internal results or none cannot be paired this way.
    if (psFirst->eOpcode == IMOV && psSecond->eOpcode == IMOV) {
        if (bFirstInternal == bSecondInternal)
            return false;
        *peKind = GROUP_MOVE_FMOV;
        *puD1Inst = bSecondInternal ? 1 : 0;
        return true;
    }
    // The lower register goes to destination 0. If the first move writes register 5 and the second
    // register 4, *puD1Inst is 0: register 4 becomes destination 0 and register 5 destination 1.
    if (sFirst.uType == sSecond.uType &&
        (sFirst.uType == QLU_REGTYPE_HWTEMP || sFirst.uType == QLU_REGTYPE_VERTEX_INPUT) &&
        (sFirst.uNumber + 1 == sSecond.uNumber || sSecond.uNumber + 1 == sFirst.uNumber)) {
        *peKind = GROUP_MOVE_INTHW_PAIR;
        *puD1Inst = sFirst.uNumber < sSecond.uNumber ? 1 : 0;
        return true;
    }
    // When both results are internal or slot registers, the earlier move supplies destination 1,
    // because it is tested first.
    if (IsInternalOrSlot(sFirst.uType)) {
        *peKind = GROUP_MOVE_INTHW;
        *puD1Inst = 0;
        return true;
    }
    if (IsInternalOrSlot(sSecond.uType)) {
        *peKind = GROUP_MOVE_INTHW;
        *puD1Inst = 1;
        return true;
    }
    return false;
}

// Only these exact masks form a group. A node that may also take another pool gets QLU_UNDEF,
// which must not be used as an index into the counts.
uint32_t PoolGroupOf(uint64_t eMask)
{
    if (eMask == POOL_INTERNAL)
        return 0;
    if (eMask == POOL_SLOT)
        return 1;
    if (eMask == POOL_INTERNAL_OR_SLOT)
        return 2;
    return QLU_UNDEF;
}

// The registers available to a node limited to eMask. For a mask with both pools this is the
// internal count plus REGALLOC_SLOT_REG_COUNT; other pools add nothing.
uint32_t PoolRegisterCount(const REGALLOC_STATE *psRegState, uint64_t eMask)
{
    return ((eMask & POOL_INTERNAL) != 0 ? psRegState->sInternalRegs.uCount : 0) +
           ((eMask & POOL_SLOT) != 0 ? REGALLOC_SLOT_REG_COUNT : 0);
}

bool HasNeighbourInPool(const REGALLOC_STATE *psRegState, uint32_t uNode, uint64_t ePool)
{
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(&psRegState->psIntfGraph->asVertices[uNode].sNeighbours,
                                          &sIter);
         AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter))
        if ((psRegState->asNodes[AdjacencyListIterator_Current(&sIter)].ePoolFlags & ePool) != 0)
            return true;
    return false;
}

// Updates the live set and the counts for one operand while the block is walked backwards: a read
// starts a life and a definition ends it. Nodes that belong to a register group, or that could be
// placed in another pool, are left out.
void CountPoolGroupReference(GROUP_MOVES_PASS *psPass, LIVE_NODE_SET *psLive, const ARG *psArg,
                             bool bDefinition, uint32_t auCount[POOL_GROUP_COUNT])
{
    REGALLOC_STATE *psRegState = psPass->psContext->psRegState;
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return;
    uint32_t uNode = GetNodeForRegister(psRegState, psArg->uType, psArg->uNumber);
    if (uNode == QLU_UNDEF || GetNodeGroup(psRegState, uNode) != NULL)
        return;
    uint64_t eMask = psRegState->asNodes[uNode].ePoolFlags;
    // An empty mask would pass the next test and reach PoolGroupOf, which has no group for it, and
    // the count would then be indexed with QLU_UNDEF.
    QLU_ASSERT(psPass->psState, eMask != 0);
    if ((eMask & ~POOL_INTERNAL_OR_SLOT) != 0)
        return;
    uint32_t uGroup = PoolGroupOf(eMask);
    bool bLive = LiveNodeSet_Contains(psLive, uNode);
    // The count changes only when the live set does. A second read of a live node adds nothing,
    // and a definition of a node that is not live takes nothing away, so the count cannot drop
    // below zero.
    if (!bDefinition && !bLive) {
        LiveNodeSet_Add(psPass->psState, psLive, uNode, 0xFu, 0);
        auCount[uGroup]++;
    } else if (bDefinition && bLive) {
        LiveNodeSet_Remove(psLive, uNode);
        auCount[uGroup]--;
    }
}

void BuildBlockPressure(GROUP_MOVES_PASS *psPass)
{
    COMPILER_STATE *psState = psPass->psState;
    REGALLOC_STATE *psRegState = psPass->psContext->psRegState;
    CODEBLOCK *psBlock = psPass->psBlock;
    BLOCK_PRESSURE &sPressure = psPass->sPressure;
    for (std::vector<uint32_t> &auCount : sPressure.aauCount)
        auCount.assign(psBlock->uInstCount, 0);
    sPressure.bBuilt = true;

    LIVE_NODE_SET sLive;
    LiveNodeSet_Init(psState, &sLive, psRegState->uNrRegisters);
    uint32_t auCount[POOL_GROUP_COUNT] = {};
    REGISTER_LIVESET sOut;
    LiveSet_Init(psState, &sOut);
    GetBlockEndLiveSet(psState, &psRegState->psLiveness[0], psBlock, &sOut);
    LIVESET_ITERATOR sIter;
    for (LiveSetIterator_Init(psState, &sOut, &sIter); LiveSetIterator_Continue(&sIter);
         LiveSetIterator_Next(&sIter)) {
        ARG sReg = MakeArg(psState, LiveSetIterator_CurrentType(&sIter),
                           LiveSetIterator_CurrentNumber(&sIter));
        // Registers live at the end of the block are entered as if read there, which gives the
        // counts their starting value for the backward walk.
        CountPoolGroupReference(psPass, &sLive, &sReg, false, auCount);
    }
    LiveSet_Deinit(psState, &sOut);

    uint32_t uId = 0;
    for (INST *psInst = GetLastInst(psBlock); psInst != NULL; psInst = GetPrevInst(psInst)) {
        QLU_ASSERT(psState, uId < psBlock->uInstCount);
        psInst->uId = uId;
        // The count is stored before the instruction's own operands are applied, so it is the
        // pressure just after the instruction, where its results are already live.
        for (uint32_t uGroup = 0; uGroup < POOL_GROUP_COUNT; uGroup++)
            sPressure.aauCount[uGroup][uId] = auCount[uGroup];
        // A predicated instruction may leave its destination unwritten, so it does not end the
        // life of the value there.
        if (!IsPredicated(psInst))
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                CountPoolGroupReference(psPass, &sLive, &psInst->asDest[uDest], true, auCount);
        // Definitions are taken out before reads are put in. In r1 = r1 + r2 the old r1 must be
        // live above the instruction; the reverse order would remove it again.
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            if (psInst->apsOldDest[uDest] != NULL)
                CountPoolGroupReference(psPass, &sLive, psInst->apsOldDest[uDest], false, auCount);
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++)
            CountPoolGroupReference(psPass, &sLive, &psInst->asArg[uSrc], false, auCount);
        uId++;
    }
    LiveNodeSet_Free(psState, &sLive);
}

/* The largest count of the pool group over psFirst up to the instruction before psSecond. */
uint32_t LargestPressure(GROUP_MOVES_PASS *psPass, INST *psFirst, INST *psSecond, uint32_t uGroup)
{
    if (!psPass->sPressure.bBuilt)
        BuildBlockPressure(psPass);
    uint32_t uLargest = 0;
    // These are the points where the later move's result becomes live once it is written at
    // psFirst. With psFirst at uId 7 and psSecond at uId 4, the counts of 7, 6 and 5 are compared.
    // After psSecond the result was live already.
    for (INST *psInst = psFirst; psInst != psSecond; psInst = GetNextInst(psInst))
        uLargest = std::max(uLargest, psPass->sPressure.aauCount[uGroup][psInst->uId]);
    return uLargest;
}

bool IsPlainTemp(COMPILER_STATE *psState, const INST *psInst)
{
    // An indexed destination does not name one register, so there is no single node whose pools
    // could be narrowed.
    return psInst->asDest[0].uType == QLU_REGTYPE_TEMP && !IsDestIndexed(psState, psInst, 0);
}

/* The pools of the new instruction's destinations narrow their nodes' masks. */
void RestrictNewInstPools(GROUP_MOVES_PASS *psPass, INST *psNew, INST *psFirst, INST *psSecond)
{
    COMPILER_STATE *psState = psPass->psState;
    REGALLOC_STATE *psRegState = psPass->psContext->psRegState;
    const ARG *psD1 = &psNew->asDest[1];
    // This has to run before the narrowing below, because it compares the node's old mask with the
    // new one.
    if (IsRegisterAllocatable(psRegState, psD1)) {
        uint64_t eMask = psRegState->asNodes[GetArgNode(psRegState, psD1)].ePoolFlags;
        uint64_t eNarrowed = eMask & GetDestPoolMask(psState, psNew, 1, 0);
        uint32_t uGroup = PoolGroupOf(eNarrowed);
        // A node that only now falls into a watched group was not counted in it, so its life over
        // the range is added and later pairs in the block see it. If the counts are not built yet,
        // nothing is added: BuildBlockPressure will read the narrowed mask itself.
        if (eNarrowed != eMask && uGroup != QLU_UNDEF && psPass->sPressure.bBuilt)
            for (INST *psInst = psFirst; psInst != psSecond; psInst = GetNextInst(psInst))
                psPass->sPressure.aauCount[uGroup][psInst->uId]++;
    }
    for (uint32_t uDest = 0; uDest < 2; uDest++)
        RestrictArgPool(psRegState, &psNew->asDest[uDest],
                        GetDestPoolMask(psState, psNew, uDest, 0));
}

/* Inside allocation: which destination becomes D1, and the new instruction; none when the pair
 * would not fit the pools. */
INST *ChooseAndMakeInsideAllocation(GROUP_MOVES_PASS *psPass, INST *const apsRange[2])
{
    COMPILER_STATE *psState = psPass->psState;
    REGALLOC_STATE *psRegState = psPass->psContext->psRegState;
    INST *psFirst = apsRange[0], *psSecond = apsRange[1];
    bool bALU = !IsBasicMove(psFirst);
    uint32_t eKind = bALU                                                    ? GROUP_MOVE_ALU
                     : psFirst->eOpcode == IMOV && psSecond->eOpcode == IMOV ? GROUP_MOVE_FMOV
                                                                             : GROUP_MOVE_INTHW;
    // An ALU instruction may have nothing in destination 0. It then has no node to look up, and
    // its mask is set to every allocatable pool so that it puts no limit on the pair.
    bool bFirstUnused = bALU && psFirst->asDest[0].uType == QLU_REGTYPE_UNUSEDDEST;
    if ((!bFirstUnused && !IsPlainTemp(psState, psFirst)) || !IsPlainTemp(psState, psSecond))
        return NULL;
    uint32_t auNode[2] = {bFirstUnused ? QLU_UNDEF : GetArgNode(psRegState, &psFirst->asDest[0]),
                          GetArgNode(psRegState, &psSecond->asDest[0])};
    uint64_t aeMask[2];
    for (uint32_t uIdx = 0; uIdx < 2; uIdx++)
        aeMask[uIdx] = auNode[uIdx] == QLU_UNDEF ? POOL_MISSING_NODE
                                                 : psRegState->asNodes[auNode[uIdx]].ePoolFlags;

    // The IFOP and ALU kinds can put destination 1 only in an internal register. The IINTHW kind
    // can also use a slot register, so its pools are widened further down.
    uint64_t eD1Pools = POOL_INTERNAL;
    if (eKind == GROUP_MOVE_INTHW) {
        uint32_t uPairD1 = QLU_UNDEF;
        // Both orders are tried, as either move may hold the lower register. uPairD1 names the
        // move with the higher one. This form is taken first because it uses none of the few
        // internal or slot registers.
        if ((aeMask[0] & aeMask[1] & POOL_PAIRABLE) != 0) {
            if (RegistersAreConsecutive(psState, &psFirst->asDest[0], &psSecond->asDest[0],
                                        REG_GROUP_PRI_MANDATORY))
                uPairD1 = 1;
            else if (RegistersAreConsecutive(psState, &psSecond->asDest[0], &psFirst->asDest[0],
                                             REG_GROUP_PRI_MANDATORY))
                uPairD1 = 0;
        }
        if (uPairD1 != QLU_UNDEF) {
            INST *psNew =
                MakeGroupMove(psState, psRegState, apsRange, uPairD1, GROUP_MOVE_INTHW_PAIR, true);
            LookupNodeGroup(psRegState, auNode[0]);
            LookupNodeGroup(psRegState, auNode[1]);
            RequireConsecutiveRegisters(psState, &psNew->asDest[0], &psNew->asDest[1],
                                        REG_GROUP_PRI_MANDATORY);
            RestrictNewInstPools(psPass, psNew, psFirst, psSecond);
            return psNew;
        }
        eD1Pools = POOL_INTERNAL_OR_SLOT;
    }

    bool abEligible[2];
    for (uint32_t uIdx = 0; uIdx < 2; uIdx++) {
        // The result of the ALU instruction is fixed as destination 0, so only the move can be
        // chosen. This also keeps an unused result, which has no node, away from the lookups
        // below.
        if (uIdx == 0 && bALU) {
            abEligible[uIdx] = false;
            continue;
        }
        uint32_t uNode = auNode[uIdx];
        QLU_ASSERT(psState, uNode != QLU_UNDEF);
        abEligible[uIdx] =
            GetNodeGroup(psRegState, uNode) == NULL && (aeMask[uIdx] & eD1Pools) != 0;
        // Such a node could still be placed in a slot register. As destination 1 it would lose
        // that choice and compete with its neighbour for an internal register.
        if (abEligible[uIdx] && eKind != GROUP_MOVE_INTHW && (aeMask[uIdx] & POOL_SLOT) != 0 &&
            HasNeighbourInPool(psRegState, uNode, POOL_INTERNAL))
            abEligible[uIdx] = false;
    }

    uint32_t uD1Inst = QLU_UNDEF;
    bool bTwoDestKind = eKind == GROUP_MOVE_FMOV || eKind == GROUP_MOVE_ALU;
    bool bDecided = false;
    // A first result that fits only an internal register has to be destination 1, as destination 0
    // cannot be internal in these kinds. If the second result is bound to internal registers too,
    // one of them would have no place.
    if (bTwoDestKind && aeMask[0] == POOL_INTERNAL) {
        if (aeMask[1] == POOL_INTERNAL || !abEligible[0])
            return NULL;
        uD1Inst = 0;
        bDecided = true;
    } else if (bTwoDestKind && aeMask[1] == POOL_INTERNAL) {
        abEligible[0] = false;
    }
    if (!bDecided) {
        // A node whose pools all lie within those of destination 1 gives up nothing by going
        // there, so it is chosen before any node that would have to be narrowed. The first result
        // wins when both qualify.
        if (abEligible[0] && (aeMask[0] & ~eD1Pools) == 0) {
            uD1Inst = 0;
        } else if (abEligible[1] && (aeMask[1] & ~eD1Pools) == 0) {
            uD1Inst = 1;
        } else {
            uint64_t aeWithin[2] = {aeMask[0] & eD1Pools, aeMask[1] & eD1Pools};
            // A node with fewer neighbours in its pools than those pools have registers can always
            // be coloured: with three registers and two neighbours, one is left. The first result
            // stays where it was written, so its present neighbours are all that counts.
            if (abEligible[0] && CountNeighboursWithinPools(psRegState, auNode[0], aeWithin[0]) <
                                     PoolRegisterCount(psRegState, aeWithin[0])) {
                uD1Inst = 0;
            } else {
                if (!abEligible[1])
                    return NULL;
                uint32_t uGroup = PoolGroupOf(aeWithin[1]);
                QLU_ASSERT(psState, uGroup != QLU_UNDEF);
                // The second result will live from psFirst onwards, so its present neighbours are
                // not enough. With three registers, two neighbours and a largest pressure of
                // three, some point in the range has no register left and the pair is refused.
                uint32_t uLargest = LargestPressure(psPass, psFirst, psSecond, uGroup);
                uint32_t uNeighbours =
                    CountNeighboursWithinPools(psRegState, auNode[1], aeWithin[1]);
                if (std::max(uNeighbours, uLargest) >= PoolRegisterCount(psRegState, aeWithin[1]))
                    return NULL;
                uD1Inst = 1;
            }
        }
    }
    INST *psNew = MakeGroupMove(psState, psRegState, apsRange, uD1Inst, eKind, true);
    // An ALU pair can still fail here when the move's value cannot be reached. In that case no
    // pool may be narrowed.
    if (psNew != NULL)
        RestrictNewInstPools(psPass, psNew, psFirst, psSecond);
    return psNew;
}

// Tested only on the later move, the one whose write travels up. CombineMove applies its own tests
// to the earlier instruction.
bool IsCandidate(const INST *psInst, uint32_t eOpcode)
{
    return psInst->eOpcode == eOpcode && !GetBit(psInst->auFlag, INST_ALWAYS_EXECUTE) &&
           !KeepsItsPlace(psInst);
}

/* Tries to merge psSecond with an earlier instruction; the instruction the walk resumes at when
 * it did, else none. */
INST *CombineMove(GROUP_MOVES_PASS *psPass, INST *psSecond)
{
    COMPILER_STATE *psState = psPass->psState;
    GROUP_MOVES_CONTEXT *psContext = psPass->psContext;
    CODEBLOCK *psBlock = psPass->psBlock;
    bool bVirtual = psContext->bVirtualRegisters != 0;
    // Inside allocation the search may reach back to the start of the block; afterwards only the
    // direct neighbour is considered.
    INST *psStart = bVirtual ? GetFirstInst(psBlock) : GetPrevInst(psSecond);

    bool bDefined;
    INDEX_DETAILS sDest, sSrc;
    GetDestIndexDetails(psState, psSecond, 0, &sDest);
    // Three limits are applied in turn, each starting from the one before: the move's destination,
    // its source and its predicate. The range can only shrink, and every instruction left in it is
    // a place the write could move to.
    INST *psX = FindRangeStart(psState, psSecond, &sDest, true, psStart, &bDefined);
    // The write must stay below an earlier definition of its register. If that definition is
    // directly above the move, the range is empty and the search ends.
    if (psX != NULL && bDefined)
        psX = GetNextInst(psX);
    if (psX == NULL || psX == psSecond)
        return NULL;
    GetSrcIndexDetails(psState, psSecond, 0, &sSrc);
    // The instruction that defines the source stays in the range, because a pair can copy that
    // instruction's own source or its ALU result instead of reading the register.
    INST *psY = FindRangeStart(psState, psSecond, &sSrc, false, psX, &bDefined);
    if (psY == NULL || psY == psSecond)
        return NULL;
    INDEX_DETAILS sPred = PlainRef(&psSecond->sPredSrc);
    bool bLimitDefinesPredicate = false;
    INST *psRange = psY;
    if (IsPredicated(psSecond))
        psRange = FindRangeStart(psState, psSecond, &sPred, false, psY, &bLimitDefinesPredicate);
    if (psRange == NULL || GetBit(psSecond->auFlag, INST_NO_LATENCY))
        return NULL;

    INST *psScanFrom = GetPrevInst(psSecond);
    // The first step was taken above and the loop adds at most 127, so the scan starts no more
    // than 128 instructions before the move. It then runs forwards, which makes the furthest
    // instruction that fits the partner.
    for (uint32_t uSteps = 1; psScanFrom != psRange && uSteps < GROUP_MOVE_SCAN_LIMIT; uSteps++)
        psScanFrom = GetPrevInst(psScanFrom);
    for (INST *psFirst = psScanFrom; psFirst != psSecond; psFirst = GetNextInst(psFirst)) {
        if (GetBit(psFirst->auFlag, INST_NO_LATENCY))
            continue;
        // Two basic moves can pair in any mix, but only an IMOV can be folded into an ALU
        // instruction.
        if (!IsBasicMove(psFirst) &&
            (!IsFoldableALU(psState, psFirst) || psSecond->eOpcode != IMOV))
            continue;
        bool bSamePredicate = EqualPredicates(psFirst, psSecond);
        if (!bSamePredicate &&
            ((IsPredicated(psFirst) && WritesSlotRegister(psState, psFirst, bVirtual)) ||
             (IsPredicated(psSecond) && WritesSlotRegister(psState, psSecond, bVirtual))))
            continue;
        if (IsEffectivePredicate(psFirst) || IsEffectivePredicate(psSecond)) {
            QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_ASSIGNED_PREDICATE_REGNUMS) != 0);
            // psRange is the instruction that sets the move's predicate. Merged with it, the move
            // would be tested before its predicate has been written.
            if (bLimitDefinesPredicate && psFirst == psRange &&
                (IsEffectivePredicate(psSecond) || !bSamePredicate))
                continue;
            if (!bSamePredicate)
                continue;
        }
        INST *const apsRange[2] = {psFirst, psSecond};
        INST *psNew = NULL;
        if (bVirtual) {
            psNew = ChooseAndMakeInsideAllocation(psPass, apsRange);
        } else {
            uint32_t eKind, uD1Inst;
            if (ChooseAfterAllocation(psFirst, psSecond, &eKind, &uD1Inst))
                psNew = MakeGroupMove(psState, NULL, apsRange, uD1Inst, eKind, false);
        }
        if (psNew == NULL)
            continue;
        InsertInstBefore(psState, psBlock, psNew, psFirst);
        // The pressure counts are indexed by uId, so the new instruction takes over the entry of
        // the one it replaces. Without it, a later search across this place would read the wrong
        // count.
        psNew->uId = psFirst->uId;
        // Neighbours merge without passing any instruction. The flag is set only when a write has
        // moved up past others, which cannot happen after allocation, where the partner is the
        // direct neighbour.
        if (GetNextInst(psFirst) != psSecond)
            psContext->bChanged = 1;
        // Fetched before psSecond is freed, since its link to the next instruction goes with it.
        INST *psResume = GetNextInst(psSecond);
        RemoveAndFreeInst(psState, psFirst);
        RemoveAndFreeInst(psState, psSecond);
        // The walk goes back to the instruction below the pair, so moves already passed get
        // another chance now that their surroundings have changed. Each merge leaves one
        // instruction fewer, so the repeated walk comes to an end.
        return psResume != NULL ? psResume : GetLastInst(psBlock);
    }
    return NULL;
}

void CombineMovesInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         GROUP_MOVES_CONTEXT *psContext, uint32_t eOpcode)
{
    GROUP_MOVES_PASS sPass{psState, psContext, psBlock, {}};
    INST *psInst = GetLastInst(psBlock);
    while (psInst != NULL) {
        INST *psPrev = GetPrevInst(psInst);
        INST *psResume = NULL;
        // The first instruction of a block has nothing above it to pair with, and CombineMove
        // relies on there being a previous instruction.
        if (psPrev != NULL && IsCandidate(psInst, eOpcode))
            psResume = CombineMove(&sPass, psInst);
        psInst = psResume != NULL ? psResume : psPrev;
    }
}

} // namespace

void CombineBlockMoves(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
    GROUP_MOVES_CONTEXT *psContext = static_cast<GROUP_MOVES_CONTEXT *>(pvContext);
    // The IMOV_BIT sweep comes first, so these moves choose their partners among the earlier moves
    // before the IMOV sweep can use them up. The second sweep sees the instructions the first one
    // made.
    CombineMovesInBlock(psState, psBlock, psContext, IMOV_BIT);
    CombineMovesInBlock(psState, psBlock, psContext, IMOV);
}
