/*
 * Repair of a register group whose operands leave it no common pool: every
 * reference of the group's members moves to one of a few alternative sets
 * of fresh temporaries, each set holding the references whose operands
 * share a pool, and copies after every definition keep all sets holding
 * the same values. The state is then built again on the changed program.
 */
#include <set>
#include <vector>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_groups.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"
#include "usedef.h"

namespace {

/* The most alternative sets one group is split into. */
#define ALT_SET_COUNT 5u

// One of the alternatives that replace the group. A set owns a temporary for each member,
// including members none of whose references land in it, because the copies later carry every
// member's value into it.
typedef struct _ALT_SET {
    // Intersection of the pool masks of all references given to this set. It only narrows, and it
    // stays non-zero because a reference joins only when its mask overlaps.
    uint64_t ePools;
    std::vector<ARG> asTemps;       /* one per member */
    std::vector<bool> abOutputRefs; /* members an output binding reads */
    bool bFixedRef;
} ALT_SET;

// Working state of one repair. The member index, meaning the position in auMembers, also selects
// the entry in each set's asTemps and abOutputRefs and the chain in the parallel iterator, so the
// order of auMembers must not change once sets exist.
typedef struct _ALT_SETS {
    REGALLOC_STATE *psRegState;
    std::vector<uint32_t> auMembers; /* temporaries */
    // True only when every member is known to be uniform. It decides which kind of temporary the
    // sets get and whether references may keep the SLOT pool.
    bool bAllUniform;
    uint32_t uCount;
    ALT_SET asSets[ALT_SET_COUNT];
} ALT_SETS;

USEDEF_CHAIN *TempChain(COMPILER_STATE *psState, uint32_t uTemp)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
    QLU_ASSERT(psState, psChain != nullptr);
    return psChain;
}

// The new temporary takes its uniformity from the group as a whole, not from the member: one
// non-uniform member makes all replacements non-uniform. The member's mark in sAllocatorTemps is
// carried over to its replacement.
ARG NewSetTemp(COMPILER_STATE *psState, const ALT_SETS *psSets, uint32_t uMember)
{
    ARG sTemp = psSets->bAllUniform ? MakeNewUniformTempArg(psState) : MakeNewTempArg(psState);
    REGALLOC_STATE *psRegState = psSets->psRegState;
    if (VectorGet(psState, &psRegState->sAllocatorTemps, psSets->auMembers[uMember]) != 0)
        BitVectorTree_SetBit(psState, &psRegState->sAllocatorTemps, sTemp.uNumber, 1);
    return sTemp;
}

/* The binding's registers record which group node carries it. */
void MoveFixedRegBinding(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uOldTemp)
{
    // The old node gives the binding up only if it still carries this one; a different binding on
    // that node is left alone.
    REGISTER_GROUP *psOld = FindRegisterGroup(psState, uOldTemp);
    if (psOld != nullptr && psOld->psFixedReg == psFixedReg)
        psOld->psFixedReg = nullptr;
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
        // Called after the reference has been replaced, so auVRegNum is read in its rewritten
        // form. A binding with several member registers comes through here once per reference, and
        // nodes claimed on an earlier pass go through the checks below.
        REGISTER_GROUP *psNode = FindOrCreateRegisterGroup(psState, psFixedReg->auVRegNum[uReg]);
        if (psNode->psFixedReg == nullptr) {
            psNode->psFixedReg = psFixedReg;
            psNode->uFixedRegOffset = uReg;
            continue;
        }
        // A register may be shared by two bindings only if both put it in the same physical
        // register. For example, a binding starting at 4 with offset 1 agrees with one starting at
        // 3 with uReg 2, since both give 5.
        const FIXED_REG *psOther = psNode->psFixedReg;
        QLU_ASSERT(psState, psOther->sPReg.uType == psFixedReg->sPReg.uType);
        QLU_ASSERT(psState, psOther->sPReg.uNumber + psNode->uFixedRegOffset ==
                                psFixedReg->sPReg.uNumber + uReg);
    }
}

/* Gives the member's reference to the first set whose pools meet ePools, or to a new one. */
void AssignAltSet(COMPILER_STATE *psState, ALT_SETS *psSets, uint32_t uMember, USEDEF *psRef,
                  uint64_t ePools)
{
    // Without a uniform group the SLOT pool is not usable for the new temporaries. A reference
    // that allowed nothing else is left with an empty mask and stops at the assertion.
    if (!psSets->bAllUniform)
        ePools &= ~REG_POOL_FLAG(SLOT);
    QLU_ASSERT(psState, ePools != 0);
    ALT_SET *psSet = nullptr;
    // First fit, with the set then narrowed. With one set at 011, a reference with 110 joins and
    // leaves 010; a following 001 no longer overlaps and opens a second set. References with equal
    // masks land in the same set, since the sets passed over can only narrow and the chosen one
    // stays within the mask.
    for (uint32_t uSet = 0; uSet < psSets->uCount && psSet == nullptr; uSet++)
        if ((psSets->asSets[uSet].ePools & ePools) != 0)
            psSet = &psSets->asSets[uSet];
    if (psSet != nullptr) {
        psSet->ePools &= ePools;
    } else {
        QLU_ASSERT(psState, psSets->uCount < ALT_SET_COUNT);
        psSet = &psSets->asSets[psSets->uCount++];
        psSet->ePools = ePools;
        // Temporaries are made for all members at once, so the set can be linked as a complete
        // group and can receive copies of members that are referenced only through other sets.
        for (uint32_t uOther = 0; uOther < psSets->auMembers.size(); uOther++)
            psSet->asTemps.push_back(NewSetTemp(psState, psSets, uOther));
        psSet->abOutputRefs.assign(psSets->auMembers.size(), false);
        psSet->bFixedRef = false;
    }
    // The kind of reference and its binding are read out before the replacement below, so nothing
    // has to be read from psRef afterwards.
    bool bFixed = psRef->eType == USE_TYPE_FIXEDREG || psRef->eType == DEF_TYPE_FIXEDREG;
    FIXED_REG *psFixedReg = bFixed ? psRef->u.psFixedReg : nullptr;
    if (bFixed) {
        psSet->bFixedRef = true;
        // Remembered so that the end of the repair can point the member's leftover references at
        // the set which the output binding reads.
        if (psRef->eType == USE_TYPE_FIXEDREG && psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT)
            psSet->abOutputRefs[uMember] = true;
    }
    UseDefReplaceRegister(psState, psRef, &psSet->asTemps[uMember]);
    if (bFixed)
        MoveFixedRegBinding(psState, psFixedReg, psSets->auMembers[uMember]);
}

/* Every member's references at one instruction. */
void AssignInstRefs(COMPILER_STATE *psState, ALT_SETS *psSets, PARALLEL_USEDEF_ITERATOR *psIter,
                    INST *psInst)
{
    REGALLOC_STATE *psRegState = psSets->psRegState;
    // Operand positions whose register changes here. RegroupInstArgs uses them to rebuild only the
    // runs that were touched.
    std::vector<bool> abDests(psInst->uDestCount, false), abSrcs(psInst->uArgumentCount, false);
    for (uint32_t uMember = 0; uMember < psSets->auMembers.size(); uMember++) {
        for (USEDEF *psRef; (psRef = ParallelUseDefIterator_GetUseDef(psIter, uMember)) != nullptr;
             ParallelUseDefIterator_AdvanceChain(psIter, uMember)) {
            uint64_t ePools;
            switch (psRef->eType) {
            case USE_TYPE_SRC:
                ePools = GetSrcPoolMask(psState, psInst, psRef->uLocation, 0);
                abSrcs[psRef->uLocation] = true;
                break;
            // The old value of a destination is constrained by the destination's own pools, so it
            // is asked for and flagged as that destination, not as a source.
            case USE_TYPE_OLDDEST:
            case DEF_TYPE_INST:
                ePools = GetDestPoolMask(psState, psInst, psRef->uLocation, 0);
                abDests[psRef->uLocation] = true;
                break;
            default:
                QLU_ABORT(psState, UF_ERR_INTERNAL,
                          "a group member referenced by an instruction "
                          "other than as source or destination");
            }
            AssignAltSet(psState, psSets, uMember, psRef,
                         ePools & psRegState->eDefaultTempPoolFlags);
        }
    }
    // Waits until all members have been moved: a run can hold several members, and linking it
    // earlier would mix old and new temporaries in one group.
    RegroupInstArgs(psState, psInst, abDests, abSrcs);
}

/* The references of the members, owner by owner, go to alternative sets. */
void AssignAllRefs(COMPILER_STATE *psState, ALT_SETS *psSets)
{
    REGALLOC_STATE *psRegState = psSets->psRegState;
    std::vector<USEDEF_CHAIN *> apsChains;
    for (uint32_t uTemp : psSets->auMembers)
        apsChains.push_back(TempChain(psState, uTemp));
    PARALLEL_USEDEF_ITERATOR *psIter =
        ParallelUseDefIterator_Create(psState, (uint32_t)apsChains.size(), apsChains.data());
    for (; ParallelUseDefIterator_Continue(psIter); ParallelUseDefIterator_Next(psIter)) {
        switch (psIter->uOwnerKind) {
        case USEDEF_OWNER_INST: {
            INST *psInst = static_cast<INST *>(psIter->pvOwner);
            uint32_t eProgram = GetFuncProgram(psState, GetBlockFunc(psState, psInst->psBlock));
            // Only a state built for the secondary program may meet instructions of another
            // program. Their references stay on the old temporaries for now;
            // RepairGroupPoolConflict redirects them at its end if an output binding reads the
            // member.
            if (eProgram != psRegState->eProgram) {
                QLU_ASSERT(psState, psRegState->eProgram == PROGRAM_SECONDARY);
                continue;
            }
            AssignInstRefs(psState, psSets, psIter, psInst);
            break;
        }
        case USEDEF_OWNER_BLOCK: {
            const CODEBLOCK *psBlock = static_cast<const CODEBLOCK *>(psIter->pvOwner);
            QLU_ASSERT(psState, psBlock->eType == CBTYPE_SWITCH || psBlock->eType == CBTYPE_BRLT);
            // One mask serves all references of the block, whether it reads the member or, as a
            // CBTYPE_BRLT block can, defines it.
            uint64_t ePools = BlockUsePoolMask(psState);
            for (uint32_t uMember = 0; uMember < psSets->auMembers.size(); uMember++)
                for (USEDEF *psRef;
                     (psRef = ParallelUseDefIterator_GetUseDef(psIter, uMember)) != nullptr;
                     ParallelUseDefIterator_AdvanceChain(psIter, uMember))
                    AssignAltSet(psState, psSets, uMember, psRef, ePools);
            break;
        }
        case USEDEF_OWNER_FIXEDREG: {
            const FIXED_REG *psFixedReg = static_cast<const FIXED_REG *>(psIter->pvOwner);
            for (uint32_t uMember = 0; uMember < psSets->auMembers.size(); uMember++)
                for (USEDEF *psRef;
                     (psRef = ParallelUseDefIterator_GetUseDef(psIter, uMember)) != nullptr;
                     ParallelUseDefIterator_AdvanceChain(psIter, uMember)) {
                    QLU_ASSERT(psState, psRef->uLocation < psFixedReg->uConsecutiveRegsCount);
                    // The mask depends on both the place in the binding and the member's place in
                    // the group, so two registers of one binding may end up in different sets.
                    AssignAltSet(psState, psSets, uMember, psRef,
                                 FixedRegGroupPoolMask(psState, psRegState, psFixedReg,
                                                       psRef->uLocation, uMember));
                }
            break;
        }
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "a group member referenced by a function");
        }
    }
    ParallelUseDefIterator_Free(psState, psIter);
}

/* After every definition of psFrom a copy into psTo. */
void CopyAfterDefinitions(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psTo,
                          std::set<const INST *> *psCopies)
{
    // The walk covers psFrom's chain while copies are being added. A copy reads psFrom and writes
    // psTo, so it adds only a use to this chain, which the definition test skips.
    USEDEF_CHAIN *psChain = TempChain(psState, psFrom->uNumber);
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != nullptr;
         UseDefIteratorNext(&sIter)) {
        const USEDEF *psDef = sIter.psCurrent;
        if (!UseDefIsDef(psDef))
            continue;
        switch (psDef->eType) {
        case DEF_TYPE_INST: {
            INST *psInst = psDef->u.psInst;
            // A copy made earlier is itself a definition of psFrom when the sets are taken the
            // other way round. Copying after it would send the same value back to where it came
            // from, so it is passed over.
            if (psCopies->count(psInst) != 0)
                break;
            psCopies->insert(EmitDestBankMove(psState, psInst->psBlock, psInst, GetNextInst(psInst),
                                              psTo, psFrom));
            break;
        }
        case DEF_TYPE_FIXEDREG: {
            const FIXED_REG *psFixedReg = psDef->u.psFixedReg;
            QLU_ASSERT(psState, psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT);
            // An input binding has its value on entry to the program, with no defining instruction
            // to follow, so the copy goes to the head of the entry block.
            CODEBLOCK *psEntry = GetProgramFunction(psState, psFixedReg->eProgram)->sCfg.psEntry;
            psCopies->insert(
                EmitDestBankMove(psState, psEntry, nullptr, GetFirstInst(psEntry), psTo, psFrom));
            break;
        }
        case DEF_TYPE_BLOCK: {
            CODEBLOCK *psBlock = psDef->u.psBlock;
            QLU_ASSERT(psState, psBlock->eType == CBTYPE_BRLT && psBlock->uNumSuccs == 2);
            CODEBLOCK *psSucc = psBlock->asSuccs[0].psDest;
            // The copy belongs to the edge towards successor 0. If that block can also be reached
            // from elsewhere, a copy at its head would overwrite psTo on the other paths too, so
            // the edge gets a block of its own.
            if (psSucc->uNumPreds > 1)
                psSucc = SplitEdge(psState, psSucc, psBlock->asSuccs[0].uDestIdx);
            psCopies->insert(
                EmitDestBankMove(psState, psSucc, nullptr, GetFirstInst(psSucc), psTo, psFrom));
            break;
        }
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "a group member defined by a function input");
        }
    }
}

/* Non-uniform groups: a scalar immediate load writes a uniform temporary,
 * which a move hands to the member. */
void MoveImmediateLoadsToUniformTemps(COMPILER_STATE *psState, const ALT_SETS *psSets)
{
    for (uint32_t uTemp : psSets->auMembers) {
        USEDEF_CHAIN *psChain = TempChain(psState, uTemp);
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != nullptr;
             UseDefIteratorNext(&sIter)) {
            const USEDEF *psDef = sIter.psCurrent;
            // Uses and other definitions are skipped. The moves emitted below also define the
            // member, but their opcode is IMOV, so they are not taken for loads again.
            if (psDef->eType != DEF_TYPE_INST || psDef->u.psInst->eOpcode != ILOADIMM)
                continue;
            QLU_ASSERT(psState, psDef->uLocation == 0);
            INST *psLoad = psDef->u.psInst;
            ARG sUniform = MakeNewUniformTempArg(psState);
            /* The move takes over the member (and its old value), the load writes U. */
            INST *psMove = EmitInst1Src(psState, psLoad->psBlock, psLoad, GetNextInst(psLoad), IMOV,
                                        &sUniform, &sUniform);
            MoveDestWithOldDest(psState, psMove, 0, psLoad, 0);
            SetDestFromArg(psState, psLoad, 0, &sUniform);
            // Under a predicate the move has to write the member in exactly the cases where the
            // load did, otherwise it would replace the old value when the load is skipped.
            CopyInstPredicate(psState, psMove, psLoad);
        }
    }
}

/* Whether the run's registers can become one group as they are: each must be able to follow
 * the one before, and none may already lead, through links the run keeps, back to one before
 * it (the links made one by one would then close a cycle the pairwise test cannot see). */
bool RunLinksAsItIs(COMPILER_STATE *psState, const ARG *asArgs, uint32_t uCount)
{
    for (uint32_t uArg = 1; uArg < uCount; uArg++) {
        if (!RegistersAreConsecutive(psState, &asArgs[uArg - 1], &asArgs[uArg],
                                     REG_GROUP_PRI_MANDATORY))
            return false;
        // With a run a, b, c where c is already followed by a, both neighbouring pairs may pass,
        // yet the walk from c reaches a and rejects the run. The walk begins at the register's own
        // node, so a register repeated in the run is rejected as well. A register without a node
        // has no links to follow.
        for (const REGISTER_GROUP *psWalk = FindRegisterGroup(psState, asArgs[uArg].uNumber);
             psWalk != nullptr; psWalk = psWalk->psNext)
            for (uint32_t uEarlier = 0; uEarlier < uArg; uEarlier++)
                if (psWalk->uRegister == asArgs[uEarlier].uNumber)
                    return false;
    }
    return true;
}

/* A run whose registers already keep places elsewhere (a member of another mandatory group, a
 * bound register) cannot be linked as it is: the instruction reads (or writes) copies instead,
 * which belong to no group yet. */
void MoveRunToCopies(COMPILER_STATE *psState, INST *psInst, bool bDest, uint32_t uStart,
                     uint32_t uCount)
{
    for (uint32_t uArg = uStart; uArg < uStart + uCount; uArg++) {
        // Taken by value, because the operand is overwritten before or after the move that still
        // needs the old register. A destination is moved from the copy after the instruction; a
        // source is moved into the copy ahead of it.
        ARG sOld = bDest ? psInst->asDest[uArg] : psInst->asArg[uArg];
        ARG sCopy;
        MakeNewTempArgSameUniformity(psState, &sOld, &sCopy);
        if (bDest) {
            SetDestFromArg(psState, psInst, uArg, &sCopy);
            EmitDestBankMove(psState, psInst->psBlock, psInst, GetNextInst(psInst), &sOld, &sCopy);
        } else {
            EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &sCopy, &sOld);
            SetSrcFromArg(psState, psInst, uArg, &sCopy);
        }
    }
}

} // namespace

// Links the operands that the instruction needs in consecutive registers into mandatory groups,
// for those runs in which at least one flagged operand lies. Destinations are handled first, then
// sources.
void RegroupInstArgs(COMPILER_STATE *psState, INST *psInst, const std::vector<bool> &abDests,
                     const std::vector<bool> &abSrcs)
{
    for (bool bDest : {true, false}) {
        ARGUMENT_RUNS sRuns;
        if (bDest)
            GetDestRegisterGroups(psState, psInst, &sRuns);
        else
            GetSrcRegisterGroups(psState, psInst, &sRuns);
        const std::vector<bool> &abModified = bDest ? abDests : abSrcs;
        for (uint32_t uRun = 0; uRun < sRuns.uCount; uRun++) {
            const ARGUMENT_RUN *psRun = &sRuns.asGroups[uRun];
            // A single operand at position 0 is passed over. A single operand further along still
            // goes on, so its alignment is recorded.
            if (psRun->uCount < 2 && psRun->uStart == 0)
                continue;
            bool bTouched = false;
            // A flag vector may be shorter than the operand list; positions beyond its end count
            // as unchanged.
            for (uint32_t uArg = psRun->uStart; uArg < psRun->uStart + psRun->uCount; uArg++)
                bTouched = bTouched || (uArg < abModified.size() && abModified[uArg]);
            if (!bTouched)
                continue;
            // Points into the instruction's own operands, so after MoveRunToCopies the group is
            // built from the copies and not from the registers that could not be linked.
            const ARG *asRun =
                bDest ? &psInst->asDest[psRun->uStart] : &psInst->asArg[psRun->uStart];
            if (!RunLinksAsItIs(psState, asRun, psRun->uCount))
                MoveRunToCopies(psState, psInst, bDest, psRun->uStart, psRun->uCount);
            MakeRegisterGroupFromArgs(psState, asRun, psRun->uCount, REG_GROUP_PRI_MANDATORY,
                                      psRun->uSHAlignLog2);
        }
    }
}

// The order of steps matters: the old group is split and its members listed, immediate loads are
// rewritten while the members still have their references, references are then distributed, and
// only afterwards are copies added, since they follow the definitions as distributed.
void RepairGroupPoolConflict(COMPILER_STATE *psState, REGALLOC_STATE *psRegState,
                             uint32_t uHeadNode)
{
    REGISTER_GROUP *psGroup = GetNodeGroup(psRegState, uHeadNode);
    if (psGroup != nullptr)
        SplitGroupForColouring(psState, psGroup);

    ALT_SETS sSets;
    sSets.psRegState = psRegState;
    sSets.uCount = 0;
    sSets.bAllUniform = true;
    GROUP_NODE_ITERATOR sIter;
    for (uint32_t uNode = GroupNodeIterator_Init(psRegState, uHeadNode, &sIter); uNode != QLU_UNDEF;
         uNode = GroupNodeIterator_Next(&sIter)) {
        uint32_t uType, uTemp;
        GetNodeRegister(psRegState, uNode, &uType, &uTemp);
        sSets.auMembers.push_back(uTemp);
        // A member without register information counts as non-uniform, which makes the whole group
        // non-uniform.
        const VREGISTER *psRegister = TempChain(psState, uTemp)->psRegister;
        if (psRegister == nullptr || !psRegister->bUniform)
            sSets.bAllUniform = false;
    }
    if (!sSets.bAllUniform)
        MoveImmediateLoadsToUniformTemps(psState, &sSets);

    AssignAllRefs(psState, &sSets);
    // A fixed binding needs the complete set in consecutive registers. Other sets are linked only
    // as far as the runs of single instructions ask, which RegroupInstArgs has already done.
    for (uint32_t uSet = 0; uSet < sSets.uCount; uSet++)
        if (sSets.asSets[uSet].bFixedRef)
            MakeRegisterGroupFromArgs(psState, sSets.asSets[uSet].asTemps.data(),
                                      (uint32_t)sSets.auMembers.size(), REG_GROUP_PRI_MANDATORY, 0);

    /* Every set holds every member's value: copies after each definition. */
    std::set<const INST *> sCopies;
    // All ordered pairs are visited because definitions may be spread over the sets. With three
    // sets, a definition in set 0 gets one copy into set 1 and one into set 2; with a single set
    // nothing is copied.
    for (uint32_t uFrom = 0; uFrom < sSets.uCount; uFrom++)
        for (uint32_t uTo = 0; uTo < sSets.uCount; uTo++) {
            if (uFrom == uTo)
                continue;
            // Each copy goes directly behind the definition, ahead of copies placed there before.
            // Counting down therefore leaves them in member order: for an instruction defining
            // members 0, 1 and 2, inserting 2, 1, 0 yields copies 0, 1, 2.
            for (uint32_t uMember = (uint32_t)sSets.auMembers.size(); uMember-- > 0;)
                CopyAfterDefinitions(psState, &sSets.asSets[uFrom].asTemps[uMember],
                                     &sSets.asSets[uTo].asTemps[uMember], &sCopies);
        }

    /* What an output binding reads, the set it reads from holds everywhere. */
    for (uint32_t uSet = 0; uSet < sSets.uCount; uSet++)
        for (uint32_t uMember = 0; uMember < sSets.auMembers.size(); uMember++) {
            if (!sSets.asSets[uSet].abOutputRefs[uMember])
                continue;
            USEDEF_CHAIN *psChain = TempChain(psState, sSets.auMembers[uMember]);
            USEDEF_ITERATOR sRefs;
            // What is left on the old temporary are references AssignAllRefs skipped as belonging
            // to another program, hence the assertion. They must name the same temporary as the
            // output binding, or the value handed over by the secondary program would not reach
            // them.
            for (UseDefIteratorInit(psChain, &sRefs); sRefs.psCurrent != nullptr;
                 UseDefIteratorNext(&sRefs)) {
                QLU_ASSERT(psState,
                           UseDefGetRefProgram(psState, sRefs.psCurrent) != PROGRAM_SECONDARY);
                UseDefReplaceRegister(psState, sRefs.psCurrent,
                                      &sSets.asSets[uSet].asTemps[uMember]);
            }
        }
}
