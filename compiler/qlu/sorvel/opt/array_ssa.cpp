/*
 * Register arrays to SSA form.
 *
 * An array that is only ever addressed with constant element offsets is a
 * set of independent variables, one per element. Each element is converted
 * like a temporary: PHIs where definitions meet (not pruned; dead-code
 * elimination removes the dead ones later), a fresh temporary per
 * definition, and every read names the definition that reaches it. Instead
 * of walking every block once per element, each element's references are
 * sorted in dominator-tree order and renamed with a stack of the dominating
 * blocks, so the cost follows the number of references.
 */
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "compiler_state.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "opt/array_ssa.h"
#include "opt/dce.h"
#include "opt/livemaint.h"
#include "opt/liveness.h"
#include "opt/optpasses.h"
#include "opt/ssa.h"
#include "usedef.h"

void ReplaceUseDefWithNeutralArg(COMPILER_STATE *psState, USEDEF *psUseDef)
{
    ARG sNeutral = UseDefIsDef(psUseDef) ? MakeArg(psState, QLU_REGTYPE_UNUSEDDEST, 0)
                                         : MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    UseDefReplaceRegister(psState, psUseDef, &sNeutral);
}

uint32_t GetUseDefArrayElement(COMPILER_STATE *psState, const USEDEF *psUseDef)
{
    switch (psUseDef->eType) {
    case USE_TYPE_FIXEDREG:
    case DEF_TYPE_FIXEDREG: {
        const FIXED_REG *psFixedReg = psUseDef->u.psFixedReg;
        QLU_ASSERT(psState, psFixedReg->uRegArrayIdx != QLU_UNDEF);
        QLU_ASSERT(psState,
                   psFixedReg->uRegArrayIdx == psUseDef->psUseDefChain->psRegister->uNumber);
        return psFixedReg->uRegArrayOffset + psUseDef->uLocation;
    }
    case DEF_TYPE_FUNCINPUT:
    case USE_TYPE_FUNCOUTPUT: {
        const FUNC_INOUT *psArgArray = psUseDef->eType == DEF_TYPE_FUNCINPUT
                                           ? &psUseDef->u.psFunc->sIn
                                           : &psUseDef->u.psFunc->sOut;
        QLU_ASSERT(psState, psUseDef->uLocation < psArgArray->uCount);
        return psArgArray->asArray[psUseDef->uLocation].uArrayOffset;
    }
    default:
        return UseDefGetArg(psState, const_cast<USEDEF *>(psUseDef))->uArrayOffset;
    }
}

namespace {

/* The array context's callbacks: an element is variable uVar. */
void GetArrayElementArg(void *, const SSA_CONTEXT *psContext, uint32_t uVar, ARG *psArg)
{
    InitArg(psArg);
    psArg->uType = QLU_REGTYPE_REGARRAY;
    psArg->uNumber = psContext->uArrayNum;
    psArg->uArrayOffset = uVar;
}

/* Where in its block a reference takes effect. */
enum REF_POSITION : uint32_t {
    REF_BEFORE_BLOCK = 0,
    REF_AT_INST = 1,
    REF_AT_BLOCK_END = 2,
};

typedef struct _ARRAY_REF {
    USEDEF *psUseDef;
    CODEBLOCK *psBlock;
    uint32_t ePosition;
    uint32_t uInstOrder; /* REF_AT_INST: the instruction's place in the block */
    bool bDef;
    bool bFixedRegDef;
} ARRAY_REF;

/* Pre-order numbers over a function's dominator tree, and the last number
 * of each block's subtree: A dominates B when pre(A) <= pre(B) <= last(A). */
struct DOM_NUMBERING {
    std::vector<uint32_t> auPre;
    std::vector<uint32_t> auLast;

    void Build(const CFG *psCfg)
    {
        auPre.assign(psCfg->uNumBlocks, QLU_UNDEF);
        auLast.assign(psCfg->uNumBlocks, QLU_UNDEF);
        uint32_t uNext = 0;
        /* The entry's tree first; blocks it does not reach head trees of their own. */
        std::vector<CODEBLOCK *> apsRoots{psCfg->psEntry};
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
            if (psCfg->apsAllBlocks[uIdx]->sDom.psParent == NULL)
                apsRoots.push_back(psCfg->apsAllBlocks[uIdx]);
        for (CODEBLOCK *psRoot : apsRoots) {
            if (psRoot == NULL || auPre[psRoot->uIdx] != QLU_UNDEF)
                continue;
            /* (block, next child) pairs */
            std::vector<std::pair<CODEBLOCK *, uint32_t>> asStack{{psRoot, 0}};
            auPre[psRoot->uIdx] = uNext++;
            while (!asStack.empty()) {
                auto &sTop = asStack.back();
                CODEBLOCK *psBlock = sTop.first;
                if (sTop.second < psBlock->sDom.uNumChildren) {
                    CODEBLOCK *psChild = psBlock->sDom.apsChildren[sTop.second++];
                    auPre[psChild->uIdx] = uNext++;
                    asStack.push_back({psChild, 0});
                } else {
                    auLast[psBlock->uIdx] = uNext - 1;
                    asStack.pop_back();
                }
            }
        }
    }
    bool Dominates(const CODEBLOCK *psA, const CODEBLOCK *psB) const
    {
        return auPre[psA->uIdx] <= auPre[psB->uIdx] && auPre[psB->uIdx] <= auLast[psA->uIdx];
    }
};

bool CompareArrayReferences(const ARRAY_REF &sA, const ARRAY_REF &sB,
                            const DOM_NUMBERING &sNumbering)
{
    /* Fixed-register definitions first, in chain order (the sort is stable). */
    if (sA.bFixedRegDef || sB.bFixedRegDef)
        return sA.bFixedRegDef && !sB.bFixedRegDef;
    if (sA.psBlock != sB.psBlock)
        return sNumbering.auPre[sA.psBlock->uIdx] < sNumbering.auPre[sB.psBlock->uIdx];
    if (sA.ePosition != sB.ePosition)
        return sA.ePosition < sB.ePosition;
    if (sA.ePosition == REF_AT_INST && sA.uInstOrder != sB.uInstOrder)
        return sA.uInstOrder < sB.uInstOrder;
    /* At the same place a use reads the value from before the definition. */
    return !sA.bDef && sB.bDef;
}

/* The function a reference belongs to. */
FUNC *ReferenceFunction(COMPILER_STATE *psState, const USEDEF *psUseDef)
{
    switch (UseDefOwnerKind(psUseDef->eType)) {
    case USEDEF_OWNER_FIXEDREG:
        return GetProgramFunction(psState, psUseDef->u.psFixedReg->eProgram);
    case USEDEF_OWNER_FUNC:
        return psUseDef->u.psFunc;
    default: {
        CODEBLOCK *psBlock = UseDefGetBlock(psUseDef);
        QLU_ASSERT(psState, psBlock != NULL && psBlock->psOwner != NULL);
        return psBlock->psOwner->psFunc;
    }
    }
}

class ArrayToSSA {
public:
    ArrayToSSA(COMPILER_STATE *psState, uint32_t uArrayNum) : m_psState(psState)
    {
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrayNum];
        m_psChain = &psArray->sVRegister.sUseDefChain;
        m_sContext.uOrigNumTemps = 0;
        m_sContext.uOrigNumPreds = 0;
        m_sContext.uNumVars = psArray->uNumRegs;
        m_sContext.psLiveness = NULL;
        m_sContext.pfnGetVarArg = GetArrayElementArg;
        m_sContext.uArrayNum = uArrayNum;
        m_sContext.bEnterPhiRecords = true;
        m_asVars.assign(psArray->uNumRegs, SSA_VAR{NULL, NULL, 0, 0});
        m_sContext.asVars = m_asVars.data();
    }
    ~ArrayToSSA()
    {
        if (m_bSubroutines)
            FreeLiveness(m_psState, &m_sLiveness);
        FreeRenameStacks(m_psState, &m_sContext);
        for (SSA_VAR &sVar : m_asVars) {
            for (SSA_DEF_BLOCK *psNode = sVar.psDefBlocks; psNode != NULL;) {
                SSA_DEF_BLOCK *psNext = psNode->psNext;
                PoolFree(m_psState, &psNode, sizeof(SSA_DEF_BLOCK));
                psNode = psNext;
            }
        }
    }

    std::vector<USEDEF *> References() const
    {
        std::vector<USEDEF *> apsRefs;
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(m_psChain, &sIter); sIter.psCurrent != NULL;
             UseDefIteratorNext(&sIter))
            apsRefs.push_back(sIter.psCurrent);
        return apsRefs;
    }

    void Run()
    {
        const uint32_t uArrayNum = m_sContext.uArrayNum;
        FUNC *psSecondary = GetProgramFunction(m_psState, PROGRAM_SECONDARY);
        bool bSubroutines = false;
        for (USEDEF *psUseDef : References()) {
            FUNC *psUseFunc = ReferenceFunction(m_psState, psUseDef);
            QLU_ASSERT(m_psState, psUseFunc != psSecondary);
            bSubroutines |= IsSubroutine(m_psState, psUseFunc);
        }
        if (bSubroutines) {
            /* Elements become subroutine inputs and outputs where they are
             * live: that needs the liveness, on code without dead references. */
            EliminateDeadCode(m_psState, &m_sLiveness);
            m_bSubroutines = true;
        }
        for (USEDEF *psUseDef : References()) {
            if (psUseDef->eType != DEF_TYPE_INST)
                continue;
            INST *psDefInst = psUseDef->u.psInst;
            QLU_ASSERT(m_psState, psUseDef->uLocation < psDefInst->uDestCount);
            const ARG *psDef = &psDefInst->asDest[psUseDef->uLocation];
            QLU_ASSERT(m_psState, psDef->uType == QLU_REGTYPE_REGARRAY);
            QLU_ASSERT(m_psState, psDef->uNumber == uArrayNum);
            if (psDef->uArrayOffset < m_sContext.uNumVars)
                AddDefBlock(m_psState, &m_asVars[psDef->uArrayOffset], psDefInst->psBlock);
        }
        if (m_bSubroutines)
            MakeElementsSubroutineArgs();
        for (FUNC *psFunc = m_psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
            if (m_bSubroutines || ProgramStartedBy(m_psState, psFunc) != QLU_UNDEF)
                ConvertFunction(psFunc);
    }

private:
    /* The elements each subroutine reads and writes become its inputs and
     * outputs. A write that need not happen (its block does not dominate the
     * exit) passes the old value through, so it counts as a use too. */
    void MakeElementsSubroutineArgs()
    {
        const uint32_t uNumFuncs = m_psState->uMaxLabel;
        const uint32_t uWords = (m_sContext.uNumVars + 31) / 32;
        std::vector<uint32_t> auBits(2 * (size_t)uNumFuncs * uWords, 0);
        std::vector<FUNC_REGISTER_USE> asUse(uNumFuncs, FUNC_REGISTER_USE{});
        for (uint32_t uLabel = 0; uLabel < uNumFuncs; uLabel++) {
            asUse[uLabel].sDefined.puElements = &auBits[(2 * (size_t)uLabel) * uWords];
            asUse[uLabel].sUsed.puElements = &auBits[(2 * (size_t)uLabel + 1) * uWords];
        }
        for (FUNC *psFunc = m_psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
            if (IsSubroutine(m_psState, psFunc))
                UpdateDominators(m_psState, &psFunc->sCfg);
        for (USEDEF *psUseDef : References()) {
            FUNC *psFunc = ReferenceFunction(m_psState, psUseDef);
            if (!IsSubroutine(m_psState, psFunc))
                continue;
            uint32_t uElement = GetUseDefArrayElement(m_psState, psUseDef);
            if (uElement >= m_sContext.uNumVars)
                continue;
            QLU_ASSERT(m_psState, psFunc->uLabel < uNumFuncs);
            FUNC_REGISTER_USE *psUse = &asUse[psFunc->uLabel];
            const uint32_t uBit = 1u << (uElement % 32);
            if (psUseDef->eType == DEF_TYPE_INST) {
                psUse->sDefined.puElements[uElement / 32] |= uBit;
                if (!Dominates(m_psState, psUseDef->u.psInst->psBlock, psFunc->sCfg.psExit))
                    psUse->sUsed.puElements[uElement / 32] |= uBit;
            } else {
                QLU_ASSERT(m_psState,
                           psUseDef->eType >= USE_TYPE_FIRST && psUseDef->eType <= USE_TYPE_LAST);
                psUse->sUsed.puElements[uElement / 32] |= uBit;
            }
        }
        m_sContext.psLiveness = &m_sLiveness;
        MakeImplicitArrayArgsExplicit(m_psState, &m_sContext, asUse.data());
        m_sContext.psLiveness = NULL;
    }

    void ConvertFunction(FUNC *psFunc)
    {
        CFG *psCfg = &psFunc->sCfg;
        /* A PHI cannot go into a call block: joins that are get an empty predecessor. */
        std::vector<CODEBLOCK *> apsBlocks(psCfg->apsAllBlocks,
                                           psCfg->apsAllBlocks + psCfg->uNumBlocks);
        UpdateLivenessForInsertedPredecessors(m_psState, NULL, apsBlocks.data(),
                                              (uint32_t)apsBlocks.size());
        UpdateDominators(m_psState, psCfg);
        DOMINANCE_FRONTIER *asFrontiers = ComputeDominanceFrontiers(m_psState, psCfg);
        InsertPHIs(m_psState, psFunc, asFrontiers, &m_sContext, false);
        FreeDominanceFrontiers(m_psState, psCfg, asFrontiers);

        std::vector<std::vector<ARRAY_REF>> aasRefs(m_sContext.uNumVars);
        bool bAny = false;
        for (USEDEF *psUseDef : References()) {
            if (ReferenceFunction(m_psState, psUseDef) != psFunc)
                continue;
            uint32_t uElement = GetUseDefArrayElement(m_psState, psUseDef);
            if (uElement >= m_sContext.uNumVars) {
                ReplaceUseDefWithNeutralArg(m_psState, psUseDef);
                continue;
            }
            aasRefs[uElement].push_back(MakeReference(psFunc, psUseDef));
            bAny = true;
        }
        if (!bAny)
            return;

        DOM_NUMBERING sNumbering;
        sNumbering.Build(psCfg);
        for (uint32_t uElement = 0; uElement < m_sContext.uNumVars; uElement++) {
            std::vector<ARRAY_REF> &asRefs = aasRefs[uElement];
            for (ARRAY_REF &sRef : asRefs)
                if (sRef.ePosition == REF_AT_INST)
                    sRef.uInstOrder = InstOrder(UseDefGetInst(sRef.psUseDef));
            std::stable_sort(asRefs.begin(), asRefs.end(),
                             [&](const ARRAY_REF &sA, const ARRAY_REF &sB) {
                                 return CompareArrayReferences(sA, sB, sNumbering);
                             });
            RenameElement(uElement, asRefs, sNumbering);
        }
    }

    ARRAY_REF MakeReference(FUNC *psFunc, USEDEF *psUseDef)
    {
        ARRAY_REF sRef = {psUseDef, NULL, REF_AT_INST, 0, UseDefIsDef(psUseDef), false};
        switch (psUseDef->eType) {
        case DEF_TYPE_FIXEDREG:
            sRef.psBlock = psFunc->sCfg.psEntry;
            sRef.ePosition = REF_BEFORE_BLOCK;
            sRef.bFixedRegDef = true;
            break;
        case DEF_TYPE_FUNCINPUT:
            sRef.psBlock = psFunc->sCfg.psEntry;
            sRef.ePosition = REF_BEFORE_BLOCK;
            break;
        case USE_TYPE_FIXEDREG:
        case USE_TYPE_FUNCOUTPUT:
            sRef.psBlock = psFunc->sCfg.psExit;
            sRef.ePosition = REF_AT_BLOCK_END;
            break;
        case USE_TYPE_SWITCH:
        case USE_TYPE_COND:
        case USE_TYPE_BRLT:
            sRef.psBlock = psUseDef->u.psBlock;
            sRef.ePosition = REF_AT_BLOCK_END;
            break;
        default: {
            QLU_ASSERT(m_psState, UseDefOwnerKind(psUseDef->eType) == USEDEF_OWNER_INST);
            INST *psInst = psUseDef->u.psInst;
            if (psInst->eOpcode == IPHI && psUseDef->eType == USE_TYPE_SRC) {
                CODEBLOCK *psPhiBlock = psInst->psBlock;
                QLU_ASSERT(m_psState, psUseDef->uLocation < psPhiBlock->uNumPreds);
                sRef.psBlock = psPhiBlock->asPreds[psUseDef->uLocation].psDest;
                sRef.ePosition = REF_AT_BLOCK_END;
            } else {
                sRef.psBlock = psInst->psBlock;
            }
            break;
        }
        }
        return sRef;
    }

    /* An instruction's place in its block, numbered once per block. */
    uint32_t InstOrder(INST *psInst)
    {
        auto sFound = m_sInstOrder.find(psInst);
        if (sFound != m_sInstOrder.end())
            return sFound->second;
        uint32_t uOrder = 0;
        for (INST *psWalk = GetFirstInst(psInst->psBlock); psWalk != NULL;
             psWalk = GetNextInst(psWalk))
            m_sInstOrder[psWalk] = uOrder++;
        return m_sInstOrder.at(psInst);
    }

    void RenameElement(uint32_t uElement, const std::vector<ARRAY_REF> &asRefs,
                       const DOM_NUMBERING &sNumbering)
    {
        SSA_VAR *psVar = &m_asVars[uElement];
        /* (block, pushes made while in it) for the blocks dominating the current one */
        std::vector<std::pair<CODEBLOCK *, uint32_t>> asDomStack;
        for (const ARRAY_REF &sRef : asRefs) {
            CODEBLOCK *psBlock = sRef.psBlock;
            if (asDomStack.empty() || asDomStack.back().first != psBlock) {
                while (!asDomStack.empty() &&
                       !sNumbering.Dominates(asDomStack.back().first, psBlock)) {
                    QLU_ASSERT(m_psState, psVar->uStackDepth >= asDomStack.back().second);
                    psVar->uStackDepth -= asDomStack.back().second;
                    asDomStack.pop_back();
                }
                asDomStack.push_back({psBlock, 0});
            }
            uint32_t uDepthBefore = psVar->uStackDepth;
            USEDEF *psUseDef = sRef.psUseDef;
            if (sRef.bDef) {
                RenameDef(m_psState, &m_sContext, psUseDef, QLU_REGTYPE_TEMP, uElement, NULL);
            } else if (psUseDef->eType == USE_TYPE_OLDDEST || psUseDef->eType == USE_TYPE_SRC) {
                if (!RenameUse(m_psState, &m_sContext, psUseDef, QLU_REGTYPE_TEMP, uElement,
                               true)) {
                    if (psUseDef->eType == USE_TYPE_OLDDEST) {
                        SetOldDest(m_psState, psUseDef->u.psInst, psUseDef->uLocation, NULL);
                    } else {
                        ARG sUndef = MakeArg(m_psState, QLU_REGTYPE_UNINITIALIZED, 0);
                        UseDefReplaceRegister(m_psState, psUseDef, &sUndef);
                    }
                }
            } else {
                RenameUse(m_psState, &m_sContext, psUseDef, QLU_REGTYPE_TEMP, uElement, false);
            }
            /* A use without a reaching definition pushes the register it
             * made up: it is undone with the block like a definition. */
            asDomStack.back().second += psVar->uStackDepth - uDepthBefore;
        }
        psVar->uStackDepth = 0;
    }

    COMPILER_STATE *m_psState;
    USEDEF_CHAIN *m_psChain;
    SSA_CONTEXT m_sContext;
    std::vector<SSA_VAR> m_asVars;
    std::unordered_map<INST *, uint32_t> m_sInstOrder;
    /* Subroutines reference the array: the liveness their arguments come from. */
    bool m_bSubroutines = false;
    LIVENESS_INFO m_sLiveness{};
};

void ForgetArrayInFixedReg(COMPILER_STATE *, FIXED_REG *psFixedReg, void *pvArrayNum)
{
    /* The fixed register's virtual registers now name temporaries, and its use-def records are
     * theirs (the offset is what says that a binding's records belong to an array). */
    if (psFixedReg->uRegArrayIdx == *static_cast<uint32_t *>(pvArrayNum)) {
        psFixedReg->uRegArrayIdx = QLU_UNDEF;
        psFixedReg->uRegArrayOffset = QLU_UNDEF;
    }
}

} // namespace

void ConvertRegisterArrayToSSA(COMPILER_STATE *psState, uint32_t uArrayNum)
{
    QLU_ASSERT(psState, uArrayNum < psState->uNumVecArrayRegs);
    QLU_ASSERT(psState, psState->apsVecArrayReg[uArrayNum] != NULL);
    {
        ArrayToSSA sConversion(psState, uArrayNum);
        if (psState->apsVecArrayReg[uArrayNum]->uNumRegs == 0) {
            /* Nothing to convert to: every access is neutralised, the array stays. */
            for (USEDEF *psUseDef : sConversion.References())
                ReplaceUseDefWithNeutralArg(psState, psUseDef);
            return;
        }
        sConversion.Run();
    }
    ForAllFixedRegs(psState, ForgetArrayInFixedReg, &uArrayNum);
    FreeVecArrayReg(psState, uArrayNum);
}
