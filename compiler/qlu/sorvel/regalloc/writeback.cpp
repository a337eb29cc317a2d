/*
 * Writing colours back: once a colouring attempt leaves nothing uncoloured,
 * every instruction, block terminator and fixed binding of the program reads
 * and writes the hardware registers of its temporaries' colours, moves that
 * became self-moves disappear, and the program's register counts grow to
 * cover what it uses.
 */
#include <initializer_list>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "data/intfgraph.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "opt/liveness.h"
#include "regalloc/regstate.h"
#include "usedef.h"

namespace {

/* The colour of a live register (temporaries only; others have none here). */
COLOUR LiveRegisterColour(const REGALLOC_STATE *psRegState, uint32_t uType, uint32_t uNumber)
{
    // Nodes of temporaries start at uTempStart, so the number must be below uNumRegisters to keep
    // the index inside asNodes. Other register types get no colour, which SameColour treats as a
    // match for nothing.
    if (uType != QLU_REGTYPE_TEMP || uNumber >= psRegState->psState->uNumRegisters)
        return {COLOUR_TYPE_NONE, QLU_UNDEF};
    const REGALLOC_NODE *psNode = &psRegState->asNodes[psRegState->uTempStart + uNumber];
    // A node outside allocation reports no colour, so PreserveSharedColourInFOP does not take it
    // for a holder of the destination's register.
    if ((psNode->auFlags & NODE_FLAG_NONALLOC) != 0)
        return {COLOUR_TYPE_NONE, QLU_UNDEF};
    return psNode->sColour;
}

bool IsPredicated(const INST *psInst)
{
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psInst, &uPredNum, &bNegate);
    return uPredNum != QLU_UNDEF;
}

// Two registers without a colour are not the same colour: only sA's type is tested for
// COLOUR_TYPE_NONE, since the equality of types then covers sB.
bool SameColour(COLOUR sA, COLOUR sB)
{
    return sA.eType != COLOUR_TYPE_NONE && sA.eType == sB.eType && sA.uNum == sB.uNum;
}

// Block terminators keep their operands in the block rather than in an instruction, so SetSrc and
// SetDest cannot reach them. The operand is overwritten directly and its use or definition record
// is handled by hand.
void MapTerminatorArg(REGALLOC_STATE *psRegState, ARG *psArg, USEDEF *psUseDef)
{
    ARG sHw;
    if (!MapTempToHwReg(psRegState, psArg->uType, psArg->uNumber, true, &sHw))
        return;
    // The record belongs to the temporary the operand named, so it is dropped before that name is
    // overwritten. An operand that does not map keeps both its name and its record.
    UseDefDrop(psRegState->psState, psUseDef);
    *psArg = sHw;
}

} // namespace

// Returns true with the hardware register in psOut, or false for an operand that must stay as it
// is. On false psOut is left untouched, and RewriteBlockRegisters relies on this by filling its
// old destination beforehand. With bCount the usage counts grow as well.
bool MapTempToHwReg(REGALLOC_STATE *psRegState, uint32_t uType, uint32_t uNumber, bool bCount,
                    ARG *psOut)
{
    COMPILER_STATE *psState = psRegState->psState;
    if (uType != QLU_REGTYPE_TEMP)
        return false;
    const REGALLOC_NODE *psNode =
        &psRegState->asNodes[GetNodeForRegister(psRegState, QLU_REGTYPE_TEMP, uNumber)];
    if (psNode->sColour.eType == COLOUR_TYPE_SHARED && psRegState->eProgram != PROGRAM_SECONDARY) {
        /* Its value comes from the secondary program's shared register. */
        QLU_ASSERT(psState, (psNode->auFlags & NODE_FLAG_NONALLOC) != 0);
        return false;
    }
    InitArg(psOut);
    ColourToHwReg(psRegState, psNode->sColour, &psOut->uType, &psOut->uNumber);
    // Callers pass false where a mention of the register should not enlarge the program's counts:
    // instructions flagged INST_NOEMIT and the fixed bindings in FinishFixedRegisters.
    if (!bCount)
        return true;
    switch (psOut->uType) {
    // The count is one more than the highest register number seen, so mapping to register 5 raises
    // a count of 3 to 6, and a later mapping to register 2 leaves it at 6.
    case QLU_REGTYPE_HWTEMP:
        if (psRegState->uNumTempsUsed < psOut->uNumber + 1)
            psRegState->uNumTempsUsed = psOut->uNumber + 1;
        break;
    case QLU_REGTYPE_VERTEX_INPUT:
        if (psRegState->uNumInputsUsed < psOut->uNumber + 1)
            psRegState->uNumInputsUsed = psOut->uNumber + 1;
        break;
    case QLU_REGTYPE_SHARED: {
        QLU_ASSERT(psState, psRegState->eProgram == PROGRAM_SECONDARY);
        uint32_t uOffset = psState->psSAOffsets->uInRegisterConstantOffset;
        uint32_t uCount = psState->sConstCalcProg.uInRegisterConstantCount;
        // Only shared registers inside the constant range count. With offset 8 and count 4,
        // register 10 gives 2, which is below 4, so each entry smaller than 3 becomes 3. Testing
        // against uOffset first keeps the unsigned subtraction from wrapping.
        if (psOut->uNumber >= uOffset && psOut->uNumber - uOffset < uCount)
            for (uint32_t &uWritten : psState->sHWRegs.auSecondaryConstRegsWritten)
                if (uWritten < psOut->uNumber - uOffset + 1)
                    uWritten = psOut->uNumber - uOffset + 1;
        break;
    }
    default:
        break;
    }
    return true;
}

// The read-only counterpart of MapTempToHwReg: it goes through GetArgColour and raises no counts.
// An operand without a colour gives QLU_REGTYPE_UNDEF as the type and QLU_UNDEF as the number, so
// callers have to test for that.
uint32_t GetArgHwReg(const REGALLOC_STATE *psRegState, const ARG *psArg, uint32_t *puNumber)
{
    COLOUR sColour = GetArgColour(psRegState, psArg);
    if (sColour.eType == COLOUR_TYPE_NONE) {
        *puNumber = QLU_UNDEF;
        return QLU_REGTYPE_UNDEF;
    }
    uint32_t uType;
    ColourToHwReg(psRegState, sColour, &uType, puNumber);
    return uType;
}

uint32_t CountNeighboursWithinPools(const REGALLOC_STATE *psRegState, uint32_t uNode,
                                    uint64_t ePools)
{
    uint32_t uCount = 0;
    ADJACENCY_LIST_ITERATOR sIter;
    // A neighbour counts only if its pools lie entirely inside ePools. With ePools 0x3, flags 0x1
    // and 0x3 count but 0x5 does not, because bit 2 lies outside. A neighbour with no pool flags
    // counts too.
    for (AdjacencyListIterator_Initialize(&psRegState->psIntfGraph->asVertices[uNode].sNeighbours,
                                          &sIter);
         AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter))
        if ((psRegState->asNodes[AdjacencyListIterator_Current(&sIter)].ePoolFlags & ~ePools) == 0)
            uCount++;
    return uCount;
}

bool FOPPreserveSourceIsFree(const INST *psInst)
{
    // The argument count is tested before asArg is indexed, as not every FOP need have a source at
    // FOP_MASKDEST_SOURCE_IDX. An UNUSEDSOURCE there means that nothing has claimed the slot.
    return g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_FOP &&
           GetArgumentCount(psInst) > FOP_MASKDEST_SOURCE_IDX &&
           psInst->asArg[FOP_MASKDEST_SOURCE_IDX].uType == QLU_REGTYPE_UNUSEDSOURCE;
}

// Finds FOPs whose destination has the colour of another register that is live after them, and
// names that register as the preserve source so that its part of the shared hardware register
// survives the write. The names looked up are temporaries, so this has to run before
// RewriteBlockRegisters replaces them.
void PreserveSharedColourInFOP(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvRegState)
{
    REGALLOC_STATE *psRegState = static_cast<REGALLOC_STATE *>(pvRegState);
    REGISTER_LIVESET sLive;
    LiveSet_Init(psState, &sLive);
    GetBlockEndLiveSet(psState, &psRegState->psLiveness[0], psBlock, &sLive);
    // The walk goes backwards from the block's end. When an instruction is examined, sLive still
    // holds what is live after it, and only then is the set stepped back over it.
    for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
        if (FOPPreserveSourceIsFree(psInst)) {
            const ARG *psDest = &psInst->asDest[0];
            COLOUR sDestColour = GetArgColour(psRegState, psDest);
            if (sDestColour.eType != COLOUR_TYPE_NONE) {
                LIVESET_ITERATOR sIter;
                for (LiveSetIterator_Init(psState, &sLive, &sIter);
                     LiveSetIterator_Continue(&sIter); LiveSetIterator_Next(&sIter)) {
                    uint32_t uType = LiveSetIterator_CurrentType(&sIter);
                    uint32_t uNumber = LiveSetIterator_CurrentNumber(&sIter);
                    // The destination itself is usually live here and trivially has its own
                    // colour; without this skip the FOP would be made to preserve the value it is
                    // defining.
                    if (uType == psDest->uType && uNumber == psDest->uNumber)
                        continue;
                    if (SameColour(LiveRegisterColour(psRegState, uType, uNumber), sDestColour)) {
                        QLU_ASSERT(psState, sDestColour.eType != COLOUR_TYPE_SLOT);
                        SetSrc(psState, psInst, FOP_MASKDEST_SOURCE_IDX, uType, uNumber);
                    }
                }
            }
        }
        // A PHI reads its sources on the incoming edges, not at its place in the block, so
        // stepping over it as over an ordinary instruction would make them live in the wrong
        // place.
        if (psInst->eOpcode != IPHI)
            LiveSetStepBackOverInst(psState, psInst, &sLive);
    }
    LiveSet_Deinit(psState, &sLive);
}

namespace {

/*
 * An undefined source may read any register its slot takes: register 0 of the first kind the
 * slot reads. A slot that is a later member of a run of consecutive sources (a store burst whose
 * merged members stored nothing defined) takes no register 0; it carries the run on from the
 * register before it.
 */
void ReplaceUninitialisedSrc(REGALLOC_STATE *psRegState, INST *psInst, uint32_t uArg, bool bCount)
{
    COMPILER_STATE *psState = psRegState->psState;
    for (uint32_t eType : {(uint32_t)QLU_REGTYPE_SPECIAL_CONSTANT, (uint32_t)QLU_REGTYPE_INTERNAL,
                           (uint32_t)QLU_REGTYPE_HWTEMP, (uint32_t)QLU_REGTYPE_SLOT})
        if (CanUseSrc(psState, psInst, uArg, eType, 0)) {
            SetSrc(psState, psInst, uArg, eType, 0);
            return;
        }
    bool bReplaced = false;
    if (uArg > 0) {
        // RewriteBlockRegisters visits sources in ascending order, so the previous source already
        // names a hardware register. If it is HWTEMP 4, this slot becomes HWTEMP 5 and the
        // temporaries count is raised to at least 6.
        const ARG sPrev = psInst->asArg[uArg - 1];
        bool bRegister = sPrev.uType == QLU_REGTYPE_SPECIAL_CONSTANT ||
                         sPrev.uType == QLU_REGTYPE_INTERNAL || sPrev.uType == QLU_REGTYPE_HWTEMP ||
                         sPrev.uType == QLU_REGTYPE_SLOT;
        uint32_t uNext = sPrev.uNumber + 1;
        if (bRegister && CanUseSrc(psState, psInst, uArg, sPrev.uType, uNext)) {
            SetSrc(psState, psInst, uArg, sPrev.uType, uNext);
            if (bCount && sPrev.uType == QLU_REGTYPE_HWTEMP &&
                psRegState->uNumTempsUsed < uNext + 1)
                psRegState->uNumTempsUsed = uNext + 1;
            bReplaced = true;
        }
    }
    // A slot that takes neither a register 0 nor the successor of its predecessor has no
    // replacement, and that includes slot 0, which has no predecessor.
    QLU_ASSERT(psState, bReplaced);
}

} // namespace

// Rewrites destinations, then sources, then judges the instruction by its final registers, and
// treats the block's terminator last. Preserve sources must already be set, since the temporaries'
// names are gone afterwards.
void RewriteBlockRegisters(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvRegState)
{
    REGALLOC_STATE *psRegState = static_cast<REGALLOC_STATE *>(pvRegState);
    INST *psNext;
    for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
        // The successor is fetched first because the instruction may be freed at the end of the
        // iteration.
        psNext = GetNextInst(psInst);
        bool bCount = !GetBit(psInst->auFlag, INST_NOEMIT);
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            ARG sHw;
            const ARG *psDest = &psInst->asDest[uDest];
            bool bTemp = psDest->uType == QLU_REGTYPE_TEMP;
            if (!MapTempToHwReg(psRegState, psDest->uType, psDest->uNumber, bCount, &sHw))
                continue;
            const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
            if (psOld != nullptr) {
                // Starts as a copy of the old destination, so one that is not a temporary passes
                // through unchanged when the mapping returns false.
                ARG sOldHw = *psOld;
                MapTempToHwReg(psRegState, psOld->uType, psOld->uNumber, bCount, &sOldHw);
                // The old destination is the value kept where the write does not happen. Hardware
                // keeps it only in the register being written, so both must have received the same
                // register.
                QLU_ASSERT(psState, EqualArgs(&sOldHw, &sHw));
                SetOldDest(psState, psInst, uDest, &sOldHw);
            } else if (bTemp && IsPredicated(psInst)) {
                /* A predicated write keeps the register's previous value. */
                SetOldDest(psState, psInst, uDest, &sHw);
            }
            SetDestFromArg(psState, psInst, uDest, &sHw);
        }
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
            const ARG *psArg = &psInst->asArg[uArg];
            if (psArg->uType == QLU_REGTYPE_UNINITIALIZED) {
                ReplaceUninitialisedSrc(psRegState, psInst, uArg, bCount);
                continue;
            }
            ARG sHw;
            if (MapTempToHwReg(psRegState, psArg->uType, psArg->uNumber, bCount, &sHw))
                SetSrcFromArg(psState, psInst, uArg, &sHw);
        }
        // The test needs the rewritten operands: a move from temporary 30 to temporary 12, both
        // coloured to HWTEMP 3, is now HWTEMP 3 to itself and does nothing. IUNINIT only marks a
        // value as undefined and needs no instruction either.
        bool bSelfMove = (psInst->eOpcode == IMOV || psInst->eOpcode == IMOVUNIFORM) &&
                         EqualArgs(&psInst->asDest[0], &psInst->asArg[0]);
        if (bSelfMove || psInst->eOpcode == IUNINIT)
            RemoveAndFreeInst(psState, psInst);
    }
    if (psBlock->eType == CBTYPE_SWITCH) {
        MapTerminatorArg(psRegState, &psBlock->u.sSwitch.sSwitchArg,
                         &psBlock->u.sSwitch.sSwitchArgUse);
    } else if (psBlock->eType == CBTYPE_BRLT) {
        // This terminator both defines and reads a register, so each operand is mapped with its
        // own record.
        MapTerminatorArg(psRegState, &psBlock->u.sBRLT.sDest, &psBlock->u.sBRLT.sDestDef);
        MapTerminatorArg(psRegState, &psBlock->u.sBRLT.sSource, &psBlock->u.sBRLT.sSourceUse);
    }
}

void FinishFixedRegisters(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uTree)
{
    QLU_ASSERT(psState, uTree < PROGRAM_MAX);
    ForEachFixedRegInTree(psState->apsProgram[uTree], [&](FIXED_REG *psFixedReg) {
        if (psFixedReg->uVRegType != QLU_REGTYPE_TEMP)
            return;
        // A binding without consecutive registers has no numbers to rewrite, so switching its type
        // is enough.
        if (psFixedReg->uConsecutiveRegsCount == 0) {
            psFixedReg->uVRegType = psFixedReg->sPReg.uType;
            return;
        }
        QLU_ASSERT(psState, psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT ||
                                psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT ||
                                psFixedReg->eLocation == FIXED_REG_LOCATION_SAMPLE_RATE_INPUT);
        QLU_ASSERT(psState, psFixedReg->sPReg.uNumber != QLU_UNDEF);
        for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
            UseDefDrop(psState, &psFixedReg->asVRegUseDef[uReg]);
            ARG sHw;
            InitArg(&sHw);
            // The allocator must have given every temporary of the run the register the binding
            // demands. With sPReg number 4 and a count of 3, they have to sit in 4, 5 and 6; a
            // mapping to UNUSEDDEST is exempt from the number check.
            bool bMapped = MapTempToHwReg(psRegState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg],
                                          false, &sHw);
            QLU_ASSERT(psState, bMapped && sHw.uType == psFixedReg->sPReg.uType);
            QLU_ASSERT(psState, sHw.uType == QLU_REGTYPE_UNUSEDDEST ||
                                    sHw.uNumber == psFixedReg->sPReg.uNumber + uReg);
            // The number comes from sPReg rather than from sHw, so an unused member also gets its
            // consecutive place in the run.
            psFixedReg->auVRegNum[uReg] = psFixedReg->sPReg.uNumber + uReg;
        }
        psFixedReg->uVRegType = psFixedReg->sPReg.uType;
    });
}

void ReplaceSharedResultUses(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, const ARG *psShared)
{
    /* Only a value read outside the secondary program must sit in a shared register: a binding
     * the secondary program alone reads (a special register it takes as input) has nothing to
     * hand over. A special register the secondary program binds and the others read too (the
     * core's index, from which scratch addresses start) is read where the hardware keeps it,
     * as spill code reads it; without extracted calculations there is no secondary code to copy
     * it into a shared register. Elements of an array are shared registers only. */
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != nullptr;
         UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        // Only instruction sources are redirected; definitions and other kinds of use on the chain
        // stay as they are.
        if (psUse->eType != USE_TYPE_SRC)
            continue;
        if (UseDefGetRefProgram(psState, psUse) == PROGRAM_SECONDARY)
            continue;
        INST *psInst = psUse->u.psInst;
        const ARG *psArg = &psInst->asArg[psUse->uLocation];
        // An array element adds its offset to the base: with shared register 20 and array offset 3
        // the source becomes shared register 23.
        uint32_t uNumber = psShared->uNumber;
        if (psArg->uType == QLU_REGTYPE_REGARRAY) {
            QLU_ASSERT(psState, psShared->uType == QLU_REGTYPE_SHARED);
            uNumber += psArg->uArrayOffset;
        }
        SetSrc(psState, psInst, psUse->uLocation, psShared->uType, uNumber);
    }
}
