/*
 * Reaching definitions of the source variables, after allocation and
 * finalisation. Every destination that writes a register carrying a
 * variable field is a definition, one per field of its set, and so is every
 * field that starts the program in a constant, a fixed register or a packed
 * constant; a write of such a register with an empty set only kills. A forward problem over
 * each function gives each block the definitions that reach its start; the
 * layout reads them at every block start to decide where the fields are.
 *
 * The secondary program is solved first; the definitions that reach its end
 * in the registers of its results start the main program with them.
 *
 * A call block applies its callee's summary, exact for this problem: what
 * reaches the callee's exit from an empty entry, and what passes from a full
 * one. A callee's own blocks are solved from the union of the sets that
 * reach its calls.
 */
#include <string.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dbgloc.h"
#include "dwarf/dwarf.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/regpack.h"
#include "pool.h"

namespace {

/* A set of definition numbers: ascending, each once. The sets that reach a block are the
 * definitions live there, a small part of all of them, so lists cost what they hold. */
typedef std::vector<uint32_t> DEFSET;
typedef std::pair<uint32_t, uint32_t> REG_KEY;
typedef std::pair<const SRC_VARIABLE *, uint32_t> FIELD_KEY;

/* sTo |= sFrom; whether sTo grew. */
bool UnionInto(DEFSET &sTo, const DEFSET &sFrom)
{
    if (sFrom.empty())
        return false;
    DEFSET sUnion;
    sUnion.reserve(sTo.size() + sFrom.size());
    std::set_union(sTo.begin(), sTo.end(), sFrom.begin(), sFrom.end(), std::back_inserter(sUnion));
    const bool bGrew = sUnion.size() != sTo.size();
    sTo.swap(sUnion);
    return bGrew;
}

/* What a block does to the definitions that reach it: those of the registers and fields it
 * writes die, except the ones it makes last (its gen). */
struct BLOCK_EFFECT {
    DEFSET sGen;
    std::vector<REG_KEY> asRegs;     /* ascending */
    std::vector<FIELD_KEY> asFields; /* ascending */
};

struct ANALYSIS {
    COMPILER_STATE *psState;
    DEBUG_LOCATIONS *psLoc;
    std::set<REG_KEY> sTrackedRegs;
    std::set<uint32_t> sTrackedWords;
    std::vector<RD_DEF> asDefs;
    /* Writes of tracked registers that define no field: they only kill, so they need no
     * number (no block start could place a field by them). In instruction order. */
    std::vector<std::pair<const INST *, REG_KEY>> asPureKills;
    std::map<REG_KEY, std::vector<uint32_t>> sRegDefs;
    std::map<FIELD_KEY, std::vector<uint32_t>> sFieldDefs;
    /* Per global block index: its effect, and the definitions that reach its start. */
    std::vector<BLOCK_EFFECT> asEffects;
    std::vector<DEFSET> asIn;

    /* The block's out-set for an in-set. */
    DEFSET Transfer(const BLOCK_EFFECT &sEffect, const DEFSET &sIn) const
    {
        DEFSET sOut;
        sOut.reserve(sIn.size() + sEffect.sGen.size());
        for (uint32_t uDef : sIn) {
            const RD_DEF &sDef = asDefs[uDef];
            if (std::binary_search(sEffect.asRegs.begin(), sEffect.asRegs.end(),
                                   REG_KEY(sDef.uRegType, sDef.uRegNumber)))
                continue;
            if (sDef.psSrcDef != NULL &&
                std::binary_search(sEffect.asFields.begin(), sEffect.asFields.end(),
                                   FIELD_KEY(sDef.psSrcDef->psVariable, sDef.psSrcDef->uField)))
                continue;
            sOut.push_back(uDef);
        }
        UnionInto(sOut, sEffect.sGen);
        return sOut;
    }
};

template <typename FN> void ForEachBlock(COMPILER_STATE *psState, FN fn)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            fn(psFunc, psFunc->sCfg.apsAllBlocks[uBlock]);
}

bool IsLdStWithWords(const INST *psInst)
{
    return g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_LDST && psInst->u.psLdSt != NULL;
}

uint32_t SetLength(const SRC_DEF_SET *psSet)
{
    uint32_t uCount = 0;
    for (const QLU_LIST_ENTRY *ps = psSet != NULL ? psSet->psHead : NULL; ps != NULL;
         ps = ps->psNext)
        uCount++;
    return uCount;
}

void AddDef(ANALYSIS &s, uint32_t eType, const INST *psInst, uint32_t uDest, SRC_DEF *psSrcDef,
            uint32_t uRegType, uint32_t uRegNumber)
{
    const uint32_t uNumber = (uint32_t)s.asDefs.size();
    s.asDefs.push_back({eType, psInst, uDest, psSrcDef, uRegType, uRegNumber});
    s.sRegDefs[{uRegType, uRegNumber}].push_back(uNumber);
    if (psSrcDef != NULL)
        s.sFieldDefs[{psSrcDef->psVariable, psSrcDef->uField}].push_back(uNumber);
}

/* The register a field starts in, for the kinds that start the program in one. */
bool EntryRegister(COMPILER_STATE *psState, const QLU_LOCATION *psLocation, uint32_t *puType,
                   uint32_t *puNumber)
{
    switch (psLocation->eKind) {
    case QLU_LOC_CONSTANT:
        *puType = QLU_REGTYPE_IMMEDIATE;
        *puNumber = psLocation->u.uConstant;
        return true;
    case QLU_LOC_FIXED_REG: {
        const FIXED_REG *psFixedReg = psLocation->u.sFixedReg.psFixedReg;
        QLU_ASSERT(psState, psLocation->u.sFixedReg.uOffset < psFixedReg->uConsecutiveRegsCount);
        FixedRegRegister(psFixedReg, psLocation->u.sFixedReg.uOffset, puType, puNumber);
        return true;
    }
    case QLU_LOC_CONST_BUFFER:
        return FindPackedConstant(psState, psLocation->u.sConst.uFirst,
                                  psLocation->u.sConst.uBuffer, puType, puNumber);
    default:
        return false;
    }
}

/* The program-entry definitions, then one definition per field of every tracked destination. */
void NumberDefinitions(ANALYSIS &s)
{
    COMPILER_STATE *psState = s.psState;
    DEBUG_STATE *psDebug = DebugState(psState);
    SOURCE_POSITION sEntryPosition;
    memset(&sEntryPosition, 0, sizeof(sEntryPosition));
    sEntryPosition.uLine = (uint32_t)-2;

    for (SRC_VARIABLE *psVariable = psDebug->psTrackedHead; psVariable != NULL;
         psVariable = psVariable->sTrackedLink.psNext) {
        for (uint32_t uField = 0;
             psVariable->asEntryLocation != NULL && uField < psVariable->uNumFields; uField++) {
            uint32_t uType, uNumber;
            if (!EntryRegister(psState, &psVariable->asEntryLocation[uField], &uType, &uNumber))
                continue;
            SRC_DEF *psSrcDef = NewSrcDef(psState, &sEntryPosition, psVariable, uField);
            AddDef(s, RD_DEF_TYPE_ENTRY, NULL, 0, psSrcDef, uType, uNumber);
            if (uType != QLU_REGTYPE_IMMEDIATE)
                s.sTrackedRegs.insert({uType, uNumber});
        }
    }
    s.psLoc->uNumEntryDefs = (uint32_t)s.asDefs.size();

    ForEachBlock(psState, [&](FUNC *, CODEBLOCK *psBlock) {
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                if (psInst->apsDestDbgData == NULL || ListIsEmpty(&psInst->apsDestDbgData[uDest]))
                    continue;
                const ARG *psDest = &psInst->asDest[uDest];
                QLU_ASSERT(psState, psDest->uType != QLU_REGTYPE_DUMMY);
                s.sTrackedRegs.insert({psDest->uType, psDest->uNumber});
            }
            if (IsLdStWithWords(psInst)) {
                SRC_DEF_SET *asSets;
                uint32_t uFirstWord;
                const uint32_t uWords = GetLdStWordSets(psInst->u.psLdSt, &asSets, &uFirstWord);
                for (uint32_t uWord = 0; uWord < uWords; uWord++)
                    if (!ListIsEmpty(&asSets[uWord]))
                        s.sTrackedWords.insert(uFirstWord + uWord);
            }
        }
    });

    ForEachBlock(psState, [&](FUNC *, CODEBLOCK *psBlock) {
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                const ARG *psDest = &psInst->asDest[uDest];
                if (psDest->uType == QLU_REGTYPE_DUMMY ||
                    s.sTrackedRegs.count({psDest->uType, psDest->uNumber}) == 0)
                    continue;
                const SRC_DEF_SET *psSet =
                    psInst->apsDestDbgData != NULL ? &psInst->apsDestDbgData[uDest] : NULL;
                if (SetLength(psSet) == 0)
                    s.asPureKills.push_back({psInst, {psDest->uType, psDest->uNumber}});
                for (const QLU_LIST_ENTRY *ps = psSet != NULL ? psSet->psHead : NULL; ps != NULL;
                     ps = ps->psNext)
                    AddDef(s, RD_DEF_TYPE_INST_DEST, psInst, uDest, SetEntryDef(ps), psDest->uType,
                           psDest->uNumber);
            }
            if (!IsLdStWithWords(psInst))
                continue;
            SRC_DEF_SET *asSets;
            uint32_t uFirstWord;
            const uint32_t uWords = GetLdStWordSets(psInst->u.psLdSt, &asSets, &uFirstWord);
            for (uint32_t uWord = 0; uWord < uWords; uWord++) {
                const uint32_t uMemoryWord = uFirstWord + uWord;
                if (s.sTrackedWords.count(uMemoryWord) == 0)
                    continue;
                if (ListIsEmpty(&asSets[uWord]))
                    s.asPureKills.push_back({psInst, {QLU_REGTYPE_MEMORY_WORD, uMemoryWord}});
                for (const QLU_LIST_ENTRY *ps = asSets[uWord].psHead; ps != NULL; ps = ps->psNext)
                    AddDef(s, RD_DEF_TYPE_MEMORY, psInst, uMemoryWord, SetEntryDef(ps),
                           QLU_REGTYPE_MEMORY_WORD, uMemoryWord);
            }
        }
    });
}

/* Gen and kill of every block. An instruction kills every other definition of the registers it
 * writes and of the fields it defines, so a block generates the definitions that no later
 * instruction of the block overwrites (found walking it backwards) and kills every other
 * definition of the registers and fields it writes: each register or field once per block,
 * however often the block writes it. */
void ComputeGenKill(ANALYSIS &s, uint32_t uNumBlocks)
{
    s.asEffects.assign(uNumBlocks, BLOCK_EFFECT());
    /* Each instruction's definitions and pure kills, as ranges of the two arrays. */
    struct INST_DEFS {
        uint32_t uFirstDef, uEndDef, uFirstKill, uEndKill;
    };
    std::vector<INST_DEFS> asInsts;
    std::set<REG_KEY> sSeenRegs;
    std::set<FIELD_KEY> sSeenFields;
    uint32_t uDef = s.psLoc->uNumEntryDefs, uPureKill = 0;
    ForEachBlock(s.psState, [&](FUNC *, CODEBLOCK *psBlock) {
        BLOCK_EFFECT &sEffect = s.asEffects[psBlock->uGlobalIdx];
        asInsts.clear();
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
            INST_DEFS sInst = {uDef, uDef, uPureKill, uPureKill};
            while (uDef < s.asDefs.size() && s.asDefs[uDef].psInst == psInst)
                uDef++;
            while (uPureKill < s.asPureKills.size() && s.asPureKills[uPureKill].first == psInst)
                uPureKill++;
            sInst.uEndDef = uDef;
            sInst.uEndKill = uPureKill;
            if (sInst.uFirstDef != sInst.uEndDef || sInst.uFirstKill != sInst.uEndKill)
                asInsts.push_back(sInst);
        }
        sSeenRegs.clear();
        sSeenFields.clear();
        for (auto it = asInsts.rbegin(); it != asInsts.rend(); ++it) {
            for (uint32_t u = it->uFirstDef; u < it->uEndDef; u++) {
                const RD_DEF &sDef = s.asDefs[u];
                const bool bRegWritten = sSeenRegs.count({sDef.uRegType, sDef.uRegNumber}) != 0;
                const bool bFieldWritten =
                    sDef.psSrcDef != NULL &&
                    sSeenFields.count({sDef.psSrcDef->psVariable, sDef.psSrcDef->uField}) != 0;
                if (!bRegWritten && !bFieldWritten)
                    sEffect.sGen.push_back(u);
            }
            for (uint32_t u = it->uFirstDef; u < it->uEndDef; u++) {
                const RD_DEF &sDef = s.asDefs[u];
                sSeenRegs.insert({sDef.uRegType, sDef.uRegNumber});
                if (sDef.psSrcDef != NULL)
                    sSeenFields.insert({sDef.psSrcDef->psVariable, sDef.psSrcDef->uField});
            }
            for (uint32_t u = it->uFirstKill; u < it->uEndKill; u++)
                sSeenRegs.insert(s.asPureKills[u].second);
        }
        std::sort(sEffect.sGen.begin(), sEffect.sGen.end());
        sEffect.asRegs.assign(sSeenRegs.begin(), sSeenRegs.end());
        sEffect.asFields.assign(sSeenFields.begin(), sSeenFields.end());
    });
    QLU_ASSERT(s.psState, uDef == s.asDefs.size());
    QLU_ASSERT(s.psState, uPureKill == s.asPureKills.size());
}

/* What a call does to the definitions that reach it: out = (in & passed) | generated, exact
 * for a problem of this kind (each definition reaches the exit along some path or not). */
struct CALL_SUMMARY {
    DEFSET sPassed;    /* the exit's out-set when everything reaches the entry */
    DEFSET sGenerated; /* the exit's out-set when nothing does */
};

/* Solves one function from an entry set: the in-set and out-set of each of its blocks (by index
 * in the function), with each call block applying its callee's summary. */
typedef std::function<const CALL_SUMMARY &(const FUNC *)> PFN_SUMMARY;

void SolveFunction(ANALYSIS &s, const FUNC *psFunc, const DEFSET &sEntry,
                   const PFN_SUMMARY &fnSummary, std::vector<DEFSET> &asIn,
                   std::vector<DEFSET> &asOut)
{
    COMPILER_STATE *psState = s.psState;
    const CFG *psCfg = &psFunc->sCfg;
    asIn.assign(psCfg->uNumBlocks, DEFSET());
    asOut.assign(psCfg->uNumBlocks, DEFSET());
    for (bool bChanged = true; bChanged;) {
        bChanged = false;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
            QLU_ASSERT(psState, psBlock->uIdx == uBlock);
            DEFSET sIn = psBlock == psCfg->psEntry ? sEntry : DEFSET();
            for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
                const CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
                QLU_ASSERT(psState, psPred->psOwner == psCfg);
                UnionInto(sIn, asOut[psPred->uIdx]);
            }
            DEFSET sOut;
            INST *psCall;
            if (IsCall(psState, psBlock, &psCall) && psCall->u.psCall->psTarget != NULL) {
                const CALL_SUMMARY &sSummary = fnSummary(psCall->u.psCall->psTarget);
                std::set_intersection(sIn.begin(), sIn.end(), sSummary.sPassed.begin(),
                                      sSummary.sPassed.end(), std::back_inserter(sOut));
                UnionInto(sOut, sSummary.sGenerated);
            } else {
                sOut = s.Transfer(s.asEffects[psBlock->uGlobalIdx], sIn);
            }
            asIn[uBlock] = sIn;
            if (sOut != asOut[uBlock]) {
                asOut[uBlock].swap(sOut);
                bChanged = true;
            }
        }
    }
}

const DEFSET &ExitOut(const FUNC *psFunc, const std::vector<DEFSET> &asOut)
{
    return asOut[psFunc->sCfg.psExit->uIdx];
}

/* Every function's in-sets: a callee is summarised when a call first needs it; the secondary
 * program runs from nothing, then the main program from its entry definitions (and what the
 * secondary program leaves in its results' registers), its second fragment from the first's end,
 * and every other function from the union of the sets that reach its calls. */
void SolveProgram(ANALYSIS &s, const DEFSET &sMainEntry)
{
    COMPILER_STATE *psState = s.psState;
    std::vector<FUNC *> apsFuncs;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        if (psFunc->sCfg.uNumBlocks != 0 && psFunc->sCfg.psExit != NULL)
            apsFuncs.push_back(psFunc);

    /* Summaries are made when a call first needs them, callees' before their callers'. */
    std::map<const FUNC *, CALL_SUMMARY> sSummaries;
    std::set<const FUNC *> sSummarising;
    DEFSET sAll(s.asDefs.size());
    for (uint32_t uDef = 0; uDef < sAll.size(); uDef++)
        sAll[uDef] = uDef;
    PFN_SUMMARY fnSummary = [&](const FUNC *psCallee) -> const CALL_SUMMARY & {
        auto sFound = sSummaries.find(psCallee);
        if (sFound != sSummaries.end())
            return sFound->second;
        QLU_ASSERT(psState, psCallee->sCfg.psExit != NULL);
        QLU_ASSERT(psState, sSummarising.insert(psCallee).second); /* no recursion */
        std::vector<DEFSET> asCalleeIn, asCalleeOut;
        CALL_SUMMARY sSummary;
        SolveFunction(s, psCallee, DEFSET(), fnSummary, asCalleeIn, asCalleeOut);
        sSummary.sGenerated = ExitOut(psCallee, asCalleeOut);
        SolveFunction(s, psCallee, sAll, fnSummary, asCalleeIn, asCalleeOut);
        sSummary.sPassed = ExitOut(psCallee, asCalleeOut);
        return sSummaries.emplace(psCallee, sSummary).first->second;
    };
    std::vector<DEFSET> asIn, asOut;

    std::map<const FUNC *, DEFSET> sEntrySets;
    auto Solve = [&](FUNC *psFunc) {
        auto sEntry = sEntrySets.find(psFunc);
        SolveFunction(s, psFunc, sEntry != sEntrySets.end() ? sEntry->second : DEFSET(), fnSummary,
                      asIn, asOut);
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
            s.asIn[psBlock->uGlobalIdx] = asIn[uBlock];
            INST *psCall;
            if (IsCall(psState, psBlock, &psCall) && psCall->u.psCall->psTarget != NULL) {
                UnionInto(sEntrySets[psCall->u.psCall->psTarget], asIn[uBlock]);
            }
        }
    };

    FUNC *psFirst = psState->psMainFirstFragment, *psLast = psState->psMainLastFragment;
    FUNC *psSecondary = GetProgramFunction(psState, PROGRAM_SECONDARY);
    if (psFirst != NULL)
        sEntrySets[psFirst] = sMainEntry;
    if (psSecondary != NULL && psSecondary != psFirst && psSecondary->sCfg.psExit != NULL &&
        psFirst != NULL) {
        Solve(psSecondary);
        std::set<REG_KEY> sResultRegs;
        for (const SAPROG_RESULT *psResult = psState->sConstCalcProg.psResultHead; psResult != NULL;
             psResult = psResult->sListEntry.psNext) {
            const FIXED_REG *psOut = psResult->psOutFixedReg;
            for (uint32_t uReg = 0; psOut != NULL && uReg < psOut->uConsecutiveRegsCount; uReg++)
                sResultRegs.insert({psOut->uVRegType, psOut->auVRegNum[uReg]});
        }
        DEFSET sCarried;
        for (uint32_t uDef : ExitOut(psSecondary, asOut)) {
            const RD_DEF &sDef = s.asDefs[uDef];
            if (sDef.eType == RD_DEF_TYPE_MEMORY)
                continue;
            QLU_ASSERT(psState, sDef.eType == RD_DEF_TYPE_INST_DEST);
            if (sResultRegs.count({sDef.uRegType, sDef.uRegNumber}) != 0)
                sCarried.push_back(uDef);
        }
        UnionInto(sEntrySets[psFirst], sCarried);
    }
    if (psFirst != NULL && psFirst->sCfg.psExit != NULL) {
        Solve(psFirst);
        if (psLast != NULL && psLast != psFirst && psLast->sCfg.psExit != NULL) {
            sEntrySets[psLast] = ExitOut(psFirst, asOut);
            Solve(psLast);
        }
    }
    /* The other functions, until the sets reaching their calls settle. */
    std::map<const FUNC *, DEFSET> sSolvedWith;
    for (bool bChanged = true; bChanged;) {
        bChanged = false;
        for (FUNC *psFunc : apsFuncs) {
            if (psFunc == psFirst || psFunc == psLast || psFunc == psSecondary)
                continue;
            auto sEntry = sEntrySets.find(psFunc);
            const DEFSET sWith = sEntry != sEntrySets.end() ? sEntry->second : DEFSET();
            auto sSolved = sSolvedWith.find(psFunc);
            if (sSolved != sSolvedWith.end() && sSolved->second == sWith)
                continue;
            sSolvedWith[psFunc] = sWith;
            Solve(psFunc);
            bChanged = true;
        }
    }
}

} // namespace

void ComputeReachingDefinitions(COMPILER_STATE *psState)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DEBUG_LOCATIONS *psLoc =
        static_cast<DEBUG_LOCATIONS *>(PoolAlloc(psState, (uint32_t)sizeof(DEBUG_LOCATIONS)));
    memset(psLoc, 0, sizeof(*psLoc));
    psDebug->psLocations = psLoc;

    ANALYSIS s;
    s.psState = psState;
    s.psLoc = psLoc;
    NumberDefinitions(s);

    uint32_t uNumBlocks = psState->uGlobalBlockCount;
    ForEachBlock(psState, [&](FUNC *, CODEBLOCK *psBlock) {
        if (psBlock->uGlobalIdx >= uNumBlocks)
            uNumBlocks = psBlock->uGlobalIdx + 1;
    });
    ComputeGenKill(s, uNumBlocks);
    s.asIn.assign(uNumBlocks, DEFSET());
    DEFSET sMainEntry(psLoc->uNumEntryDefs);
    for (uint32_t uDef = 0; uDef < psLoc->uNumEntryDefs; uDef++)
        sMainEntry[uDef] = uDef;
    SolveProgram(s, sMainEntry);

    psLoc->uNumDefs = (uint32_t)s.asDefs.size();
    psLoc->uNumInSets = uNumBlocks;
    if (psLoc->uNumDefs != 0) {
        psLoc->asDefs =
            static_cast<RD_DEF *>(PoolAlloc(psState, psLoc->uNumDefs * (uint32_t)sizeof(RD_DEF)));
        memcpy(psLoc->asDefs, s.asDefs.data(), psLoc->uNumDefs * sizeof(RD_DEF));
    }
    uint64_t uTotal = 0;
    for (const std::vector<uint32_t> &auIn : s.asIn)
        uTotal += auIn.size();
    if (uTotal > 0x3FFFFFF0u || uNumBlocks > 0x3FFFFFF0u)
        QLU_ABORT(psState, UF_ERR_NO_MEMORY, "The debug locations of the program are too large.");
    psLoc->auInSetStart =
        static_cast<uint32_t *>(PoolAlloc(psState, (uNumBlocks + 1) * (uint32_t)sizeof(uint32_t)));
    if (uTotal != 0)
        psLoc->auInSetDefs = static_cast<uint32_t *>(
            PoolAlloc(psState, (uint32_t)uTotal * (uint32_t)sizeof(uint32_t)));
    uint32_t uAt = 0;
    for (uint32_t uBlock = 0; uBlock < uNumBlocks; uBlock++) {
        psLoc->auInSetStart[uBlock] = uAt;
        if (!s.asIn[uBlock].empty())
            memcpy(&psLoc->auInSetDefs[uAt], s.asIn[uBlock].data(),
                   s.asIn[uBlock].size() * sizeof(uint32_t));
        uAt += (uint32_t)s.asIn[uBlock].size();
    }
    psLoc->auInSetStart[uNumBlocks] = uAt;
}

void PrepareLayoutDebugLocations(COMPILER_STATE *psState)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    ComputeReachingDefinitions(psState);
    for (SRC_VARIABLE *psVariable = psDebug->psTrackedHead; psVariable != NULL;
         psVariable = psVariable->sTrackedLink.psNext) {
        const uint32_t uFields = psVariable->uNumFields;
        if (uFields == 0)
            continue;
        const uint32_t uLocationBytes = uFields * (uint32_t)sizeof(QLU_LOCATION);
        psVariable->asCurrentLocation =
            static_cast<QLU_LOCATION *>(PoolAlloc(psState, uLocationBytes));
        psVariable->asTempLocation =
            static_cast<QLU_LOCATION *>(PoolAlloc(psState, uLocationBytes));
        psVariable->apsTempSrcDef =
            static_cast<SRC_DEF **>(PoolAlloc(psState, uFields * (uint32_t)sizeof(SRC_DEF *)));
        memset(psVariable->asCurrentLocation, 0, uLocationBytes);
        memset(psVariable->asTempLocation, 0, uLocationBytes);
        memset(psVariable->apsTempSrcDef, 0, uFields * sizeof(SRC_DEF *));
        psVariable->uRangeStart = 0;
        psVariable->uRangeEnd = 0;
    }
}
