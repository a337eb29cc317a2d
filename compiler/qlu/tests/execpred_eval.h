/*
 * Runs an execution-predicated function over several instances at once, so
 * that tests compare what each instance computes before and after the
 * conversion. Every instance keeps its own registers (an InstEvaluator) and
 * its own execution-mask counter; an ordinary instruction runs for the
 * instances whose counter is 0. The control instructions move the counters
 * as the conversion relies on (the hardware's own encoding is not modelled):
 *
 *   "holds"       = condition (a predicate, or the immediate) XOR sense
 *   ICNDST a      active: 0 if holds else a; inactive: + a, inside a
 *                 folded nest (source limit set) only while the counter is
 *                 at most the limit
 *   ICNDEF        active: 1; at 1: 0 if holds; else unchanged
 *   ICNDSM a      active and holds: a
 *   ICNDSTLOOP a  as ICNDST
 *   ICNDEFLOOP a  counters 1 .. a + 1 become 0 (instances that continued)
 *   ICNDLT a      active and not holds: a; its predicate is "some instance is
 *                 active"; when that is false every counter drops by a
 *   ICNDEND a, ICNDENDFUNC a, ICNDENDSWITCH a
 *                 the counter drops by a, not below 0
 *   ICNDSTSWITCH a   as ICNDST
 *   ICNDSMSWITCH a   as ICNDSM (parks the instances another round serves)
 *   ICNDLPCSWITCH    a round's instances (0) wait for the switch end (2),
 *                 the parked ones (1) become active; the block goes round
 *                 again while any instance is active
 *   IRESETEMC     saves the counter in destination 1; a disabled instance
 *                 drops to source 1
 *   IRESTOREEMC   brings a saved count back; an instance active at the
 *                 save that arrives by a break (3) or a return (4) takes
 *                 the amount in source 3 or 4
 *   ICLEAREMC     every counter becomes 0 (a counter-starting ICNDST reads
 *                 none: it starts from 0 as the runner's counters do)
 *   ISELECT_FIRST_VALID  every instance gets the first active one's value
 *
 * A switch with a jump table branches on a table entry. The runner holds
 * each table as the layout would fill it: SeedJumpTables puts kJumpToken +
 * i in entry i, and the branch resolves entry i to the successor of case
 * value (smallest + i), the last entry and the values no case names to the
 * default. The active instances must agree on the entry.
 *
 * Control instructions marked INST_NOEMIT do nothing. The branches on the
 * execution predicate skip ahead as the hardware does when no instance
 * runs: a conditional block on it goes to successor 1, a block that
 * jumping instances leave to its re-enable point (successor 2); while some
 * instance runs both go on along successor 0. Code skipped that a waiting
 * instance needed shows as a wrong output. A branch on a real predicate is
 * taken by the active instances together; they must agree (a static
 * decision).
 */
#ifndef QLU_TESTS_EXECPRED_EVAL_H
#define QLU_TESTS_EXECPRED_EVAL_H

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "execpred/execpred.h"
#include "inst_eval.h"
#include "ir/insttab.h"

class ExecPredEvaluator {
public:
    ExecPredEvaluator(COMPILER_STATE *psState, uint32_t uInstances)
        : psState(psState), asInstances(uInstances, InstEvaluator(psState)), auEMC(uInstances, 0)
    {
    }

    static constexpr uint32_t kJumpToken = 0x4A540000u;

    InstEvaluator &Instance(uint32_t uInstance) { return asInstances[uInstance]; }

    /* Fills the jump table of every switch of the function that has one. */
    void SeedJumpTables(FUNC *psFunc)
    {
        const CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
            if (psBlock->eType != CBTYPE_SWITCH ||
                psBlock->u.sSwitch.sSH.uSwitchConstArrayIdx == QLU_UNDEF)
                continue;
            const VEC_ARRAY_REG *psArray =
                psState->apsVecArrayReg[psBlock->u.sSwitch.sSH.uSwitchConstArrayIdx];
            for (uint32_t uEntry = 0; uEntry < psArray->uNumRegs; uEntry++)
                for (InstEvaluator &sInstance : asInstances)
                    sInstance.SetTemp(psArray->uBaseReg + uEntry, kJumpToken + uEntry);
        }
    }
    uint32_t Counter(uint32_t uInstance) const { return auEMC[uInstance]; }
    /* The largest count any instance's counter reached. */
    uint32_t MaxCounter() const { return uMaxEMC; }

    void Run(FUNC *psFunc)
    {
        CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
        for (uint32_t uSteps = 0; psBlock != nullptr; uSteps++) {
            if (uSteps > 100000)
                throw std::runtime_error("the converted program does not end");
            for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
                Exec(ps);
                for (uint32_t uEMC : auEMC)
                    uMaxEMC = std::max(uMaxEMC, uEMC);
            }
            psBlock = Next(psBlock);
        }
    }

private:
    COMPILER_STATE *psState;
    std::vector<InstEvaluator> asInstances;
    std::vector<uint32_t> auEMC;
    uint32_t uMaxEMC = 0;

    uint32_t Imm(const INST *ps, uint32_t uArg) const
    {
        if (ps->asArg[uArg].uType != QLU_REGTYPE_IMMEDIATE)
            throw std::runtime_error("a control instruction with a register where an immediate "
                                     "belongs, opcode " +
                                     std::to_string(ps->eOpcode));
        return ps->asArg[uArg].uNumber;
    }

    bool Holds(const INST *ps, uint32_t uInstance)
    {
        const ARG &sCond = ps->asArg[CND_SRC_CONDITION];
        bool bCond = sCond.uType == QLU_REGTYPE_IMMEDIATE
                         ? sCond.uNumber != 0
                         : asInstances[uInstance].Get(sCond.uType, sCond.uNumber) != 0;
        return bCond != (Imm(ps, CND_SRC_SENSE) != 0);
    }

    bool AnyActive() const
    {
        for (uint32_t uEMC : auEMC)
            if (uEMC == 0)
                return true;
        return false;
    }

    void Drop(uint32_t uAdjust)
    {
        for (uint32_t &uEMC : auEMC)
            uEMC = uEMC > uAdjust ? uEMC - uAdjust : 0;
    }

    void Exec(INST *ps)
    {
        bool bControl = (g_psInstDesc[ps->eOpcode].uFlags2 & DESC_FLAGS2_EXECPRED) != 0;
        if (ps->eOpcode == ISELECT_FIRST_VALID) {
            uint32_t uFirst = 0;
            while (uFirst < auEMC.size() && auEMC[uFirst] != 0)
                uFirst++;
            const ARG &sSrc = ps->asArg[0];
            uint32_t uValue = uFirst == auEMC.size() || sSrc.uType == QLU_REGTYPE_IMMEDIATE
                                  ? sSrc.uNumber
                                  : asInstances[uFirst].Get(sSrc.uType, sSrc.uNumber);
            for (InstEvaluator &sInstance : asInstances)
                sInstance.Set(ps->asDest[0].uType, ps->asDest[0].uNumber, uValue);
            return;
        }
        if (!bControl) {
            for (uint32_t u = 0; u < asInstances.size(); u++)
                if (auEMC[u] == 0)
                    asInstances[u].Step(ps);
            return;
        }
        if (GetBit(ps->auFlag, INST_NOEMIT))
            return;
        switch (ps->eOpcode) {
        case ICNDST:
        case ICNDSTSWITCH:
        case ICNDSTLOOP: {
            uint32_t uAdjust = Imm(ps, CND_SRC_ADJUST);
            bool bInNest = ps->u.psCnd->abFlags[CND_FLAG_SRC_LIMIT_SET] != 0;
            for (uint32_t u = 0; u < auEMC.size(); u++) {
                if (auEMC[u] == 0)
                    auEMC[u] = Holds(ps, u) ? 0 : uAdjust;
                else if (!bInNest || auEMC[u] <= ps->u.psCnd->uWord)
                    auEMC[u] += uAdjust;
            }
            return;
        }
        case ICNDEF:
            for (uint32_t u = 0; u < auEMC.size(); u++) {
                if (auEMC[u] == 0)
                    auEMC[u] = 1;
                else if (auEMC[u] == 1 && Holds(ps, u))
                    auEMC[u] = 0;
            }
            return;
        case ICNDSM:
        case ICNDSMSWITCH:
            for (uint32_t u = 0; u < auEMC.size(); u++)
                if (auEMC[u] == 0 && Holds(ps, u))
                    auEMC[u] = Imm(ps, CND_SRC_ADJUST);
            return;
        case ICNDEFLOOP:
            for (uint32_t &uEMC : auEMC)
                if (uEMC != 0 && uEMC <= Imm(ps, CND_SRC_ADJUST) + 1)
                    uEMC = 0;
            return;
        case ICNDLT: {
            uint32_t uAdjust = Imm(ps, CND_SRC_ADJUST);
            for (uint32_t u = 0; u < auEMC.size(); u++)
                if (auEMC[u] == 0 && !Holds(ps, u))
                    auEMC[u] = uAdjust;
            bool bAgain = AnyActive();
            const ARG &sPred = ps->asDest[CNDLT_DEST_PRED];
            for (InstEvaluator &sInstance : asInstances)
                sInstance.Set(sPred.uType, sPred.uNumber, bAgain ? 1 : 0);
            if (!bAgain)
                Drop(uAdjust);
            return;
        }
        case ICNDEND:
        case ICNDENDSWITCH:
        case ICNDENDFUNC:
            Drop(Imm(ps, CNDEND_SRC_ADJUST));
            return;
        case ICNDLPCSWITCH:
            for (uint32_t &uEMC : auEMC)
                uEMC = uEMC == 0 ? 2 : (uEMC == 1 ? 0 : uEMC);
            return;
        case ICNDEND_NOEMIT: /* the end of an enclosing level closes this one too */
            return;
        case ICLEAREMC:
            for (uint32_t &uEMC : auEMC)
                uEMC = 0;
            return;
        case IRESETEMC:
            for (uint32_t u = 0; u < auEMC.size(); u++) {
                asInstances[u].Set(ps->asDest[1].uType, ps->asDest[1].uNumber, auEMC[u]);
                auEMC[u] = auEMC[u] > 0 ? Imm(ps, 1) : 0;
            }
            return;
        case IRESTOREEMC:
            for (uint32_t u = 0; u < auEMC.size(); u++) {
                uint32_t uSaved = asInstances[u].Get(ps->asArg[1].uType, ps->asArg[1].uNumber);
                if (uSaved != 0)
                    auEMC[u] = uSaved;
                else if (auEMC[u] == 3)
                    auEMC[u] = Imm(ps, 3);
                else if (auEMC[u] == 4)
                    auEMC[u] = Imm(ps, 4);
            }
            return;
        default:
            throw std::runtime_error("a control instruction the runner does not know: " +
                                     std::to_string(ps->eOpcode));
        }
    }

    /* The successor a switch takes for the active instances. */
    CODEBLOCK *SwitchTarget(CODEBLOCK *psBlock)
    {
        const BLOCK_SWITCH &s = psBlock->u.sSwitch;
        bool bTable = s.sSH.uSwitchConstArrayIdx != QLU_UNDEF;
        bool bAny = false;
        uint32_t uValue = 0;
        for (uint32_t u = 0; u < asInstances.size(); u++) {
            if (auEMC[u] != 0)
                continue;
            uint32_t uThis = asInstances[u].Get(s.sSwitchArg.uType, s.sSwitchArg.uNumber);
            if (bAny && uThis != uValue)
                throw std::runtime_error("active instances disagree on a switch");
            bAny = true;
            uValue = uThis;
        }
        if (!bAny)
            return psBlock->asSuccs[s.uDefaultSucc].psDest;
        if (bTable) {
            uint64_t uSize = GetSwitchTableSize(&s);
            uint32_t uEntry = uValue - kJumpToken;
            if (uValue < kJumpToken || uEntry >= uSize)
                throw std::runtime_error("a jump through something not a table entry");
            if (uEntry + 1 == uSize)
                return psBlock->asSuccs[s.uDefaultSucc].psDest;
            uint32_t uMin = s.auCaseValues[0];
            for (uint32_t u = 1; u < s.uNumCases; u++)
                uMin = std::min(uMin, s.auCaseValues[u]);
            uValue = uMin + uEntry;
        }
        for (uint32_t u = 0; u < s.uNumCases; u++)
            if (s.auCaseValues[u] == uValue)
                return psBlock->asSuccs[s.auCaseSuccIdx[u]].psDest;
        return psBlock->asSuccs[s.uDefaultSucc].psDest;
    }

    CODEBLOCK *Next(CODEBLOCK *psBlock)
    {
        const INST *psFirst = GetFirstInst(psBlock);
        if (psFirst != nullptr && psFirst->eOpcode == ICNDLPCSWITCH &&
            !GetBit(psFirst->auFlag, INST_NOEMIT) && psBlock->uNumSuccs == 2)
            return psBlock->asSuccs[AnyActive() ? 0 : 1].psDest;
        switch (psBlock->eType) {
        case CBTYPE_SWITCH:
            return SwitchTarget(psBlock);
        case CBTYPE_UNCOND:
            return psBlock->asSuccs[0].psDest;
        case CBTYPE_EXECPRED_COND:
            return psBlock->asSuccs[AnyActive() ? 0 : 2].psDest;
        case CBTYPE_COND: {
            const ARG &sPred = psBlock->u.sCond.sPredSrc;
            if (sPred.uType == QLU_REGTYPE_EXECPRED)
                return psBlock->asSuccs[AnyActive() ? 0 : 1].psDest;
            int iTaken = -1;
            for (uint32_t u = 0; u < asInstances.size(); u++) {
                if (auEMC[u] != 0)
                    continue;
                int iThis = asInstances[u].Get(sPred.uType, sPred.uNumber) != 0 ? 0 : 1;
                if (iTaken >= 0 && iThis != iTaken)
                    throw std::runtime_error("active instances disagree on a static branch");
                iTaken = iThis;
            }
            /* With no instance active, nothing runs either way. */
            return psBlock->asSuccs[iTaken < 0 ? 1 : iTaken].psDest;
        }
        case CBTYPE_EXIT:
            return nullptr;
        default:
            throw std::runtime_error("a block kind the runner does not follow: " +
                                     std::to_string(psBlock->eType));
        }
    }
};

#endif /* QLU_TESTS_EXECPRED_EVAL_H */
