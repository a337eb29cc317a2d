/*
 * Reaching definitions of the source variables, after allocation and
 * finalisation. Every destination that writes a register carrying a
 * variable field is a definition (one per field of its set, or a pure kill
 * when its set is empty), and so is every field that starts the program in
 * a constant, a fixed register or a packed constant. A forward problem over
 * each function gives each block the definitions that reach its start; the
 * layout reads them at every block start to decide where the fields are.
 *
 * The secondary program is solved first; the definitions that reach its end
 * in the registers of its results start the main program with them.
 *
 * A call block passes its in-set to its callee's entry and takes the
 * callee's exit out-set; callees are solved once for the union of their
 * call sites, which can only let more definitions reach a block, so a field
 * the sites disagree on has no location rather than a wrong one.
 */
#include <string.h>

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

typedef std::vector<uint64_t> BITS;
typedef std::pair<uint32_t, uint32_t> REG_KEY;
typedef std::pair<const SRC_VARIABLE *, uint32_t> FIELD_KEY;

void SetBit(BITS &s, uint32_t u)
{
    s[u / 64] |= 1ull << (u % 64);
}

/* Copies a set, reporting whether it changed. */
bool Assign(BITS &sTo, const BITS &sFrom)
{
    if (sTo == sFrom)
        return false;
    sTo = sFrom;
    return true;
}

struct ANALYSIS {
    COMPILER_STATE *psState;
    DEBUG_LOCATIONS *psLoc;
    std::set<REG_KEY> sTrackedRegs;
    std::set<uint32_t> sTrackedWords;
    std::vector<RD_DEF> asDefs;
    std::map<REG_KEY, std::vector<uint32_t>> sRegDefs;
    std::map<FIELD_KEY, std::vector<uint32_t>> sFieldDefs;
    uint32_t uWords = 0;
    /* Per global block index. */
    std::vector<BITS> asGen, asKill, asIn, asOut;
    std::map<const FUNC *, BITS> sEntrySets;

    BITS Empty() const { return BITS(uWords, 0); }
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
                    AddDef(s, RD_DEF_TYPE_INST_DEST, psInst, uDest, NULL, psDest->uType,
                           psDest->uNumber);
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
                    AddDef(s, RD_DEF_TYPE_MEMORY, psInst, uMemoryWord, NULL,
                           QLU_REGTYPE_MEMORY_WORD, uMemoryWord);
                for (const QLU_LIST_ENTRY *ps = asSets[uWord].psHead; ps != NULL; ps = ps->psNext)
                    AddDef(s, RD_DEF_TYPE_MEMORY, psInst, uMemoryWord, SetEntryDef(ps),
                           QLU_REGTYPE_MEMORY_WORD, uMemoryWord);
            }
        }
    });
    s.uWords = ((uint32_t)s.asDefs.size() + 63) / 64;
}

/* Gen and kill of every block, from its instructions in order: an instruction kills every other
 * definition of the registers it writes and of the fields it defines. */
void ComputeGenKill(ANALYSIS &s, uint32_t uNumBlocks)
{
    s.asGen.assign(uNumBlocks, s.Empty());
    s.asKill.assign(uNumBlocks, s.Empty());
    uint32_t uDef = s.psLoc->uNumEntryDefs;
    std::vector<uint32_t> auKilled;
    ForEachBlock(s.psState, [&](FUNC *, CODEBLOCK *psBlock) {
        BITS &sGen = s.asGen[psBlock->uGlobalIdx];
        BITS &sKill = s.asKill[psBlock->uGlobalIdx];
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
            const uint32_t uFirst = uDef;
            auKilled.clear();
            for (; uDef < s.asDefs.size() && s.asDefs[uDef].psInst == psInst; uDef++) {
                const RD_DEF &sDef = s.asDefs[uDef];
                const std::vector<uint32_t> &auRegDefs =
                    s.sRegDefs[{sDef.uRegType, sDef.uRegNumber}];
                auKilled.insert(auKilled.end(), auRegDefs.begin(), auRegDefs.end());
                if (sDef.psSrcDef != NULL) {
                    const std::vector<uint32_t> &auFieldDefs =
                        s.sFieldDefs[{sDef.psSrcDef->psVariable, sDef.psSrcDef->uField}];
                    auKilled.insert(auKilled.end(), auFieldDefs.begin(), auFieldDefs.end());
                }
            }
            /* kill = (kill | killed) - gen, gen = (gen - killed) | gen, the instruction's own
             * definitions being its gen. */
            for (uint32_t uKilled : auKilled) {
                if (uKilled >= uFirst && uKilled < uDef)
                    continue;
                sKill[uKilled / 64] |= 1ull << (uKilled % 64);
                sGen[uKilled / 64] &= ~(1ull << (uKilled % 64));
            }
            for (uint32_t uGen = uFirst; uGen < uDef; uGen++) {
                sGen[uGen / 64] |= 1ull << (uGen % 64);
                sKill[uGen / 64] &= ~(1ull << (uGen % 64));
            }
        }
    });
    QLU_ASSERT(s.psState, uDef == s.asDefs.size());
}

/* One pass over every function; true when some out-set or entry set changed. */
bool SolvePass(ANALYSIS &s)
{
    COMPILER_STATE *psState = s.psState;
    bool bChanged = false;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
            const uint32_t uIdx = psBlock->uGlobalIdx;
            BITS sIn = s.Empty();
            if (psBlock == psFunc->sCfg.psEntry) {
                auto sEntry = s.sEntrySets.find(psFunc);
                if (sEntry != s.sEntrySets.end())
                    sIn = sEntry->second;
            }
            for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
                const BITS &sPredOut = s.asOut[psBlock->asPreds[uPred].psDest->uGlobalIdx];
                for (uint32_t uWord = 0; uWord < s.uWords; uWord++)
                    sIn[uWord] |= sPredOut[uWord];
            }
            BITS sOut = s.Empty();
            INST *psCall;
            if (IsCall(psState, psBlock, &psCall) && psCall->u.psCall->psTarget != NULL) {
                const FUNC *psCallee = psCall->u.psCall->psTarget;
                BITS &sCalleeEntry = s.sEntrySets.emplace(psCallee, s.Empty()).first->second;
                for (uint32_t uWord = 0; uWord < s.uWords; uWord++) {
                    bChanged |= (sIn[uWord] & ~sCalleeEntry[uWord]) != 0;
                    sCalleeEntry[uWord] |= sIn[uWord];
                }
                sOut = s.asOut[psCallee->sCfg.psExit->uGlobalIdx];
            } else {
                for (uint32_t uWord = 0; uWord < s.uWords; uWord++)
                    sOut[uWord] = (sIn[uWord] & ~s.asKill[uIdx][uWord]) | s.asGen[uIdx][uWord];
            }
            s.asIn[uIdx] = sIn;
            bChanged |= Assign(s.asOut[uIdx], sOut);
        }
    }
    /* A main program split in two runs its second fragment after its first. */
    FUNC *psFirst = psState->psMainFirstFragment, *psLast = psState->psMainLastFragment;
    if (psFirst != NULL && psLast != NULL && psLast != psFirst) {
        BITS &sEntry = s.sEntrySets.emplace(psLast, s.Empty()).first->second;
        const BITS &sFirstOut = s.asOut[psFirst->sCfg.psExit->uGlobalIdx];
        for (uint32_t uWord = 0; uWord < s.uWords; uWord++) {
            bChanged |= (sFirstOut[uWord] & ~sEntry[uWord]) != 0;
            sEntry[uWord] |= sFirstOut[uWord];
        }
    }
    return bChanged;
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
    s.asIn.assign(uNumBlocks, s.Empty());
    s.asOut.assign(uNumBlocks, s.Empty());
    if (psState->psMainFirstFragment != NULL) {
        BITS sEntry = s.Empty();
        for (uint32_t uDef = 0; uDef < psLoc->uNumEntryDefs; uDef++)
            SetBit(sEntry, uDef);
        s.sEntrySets[psState->psMainFirstFragment] = sEntry;
    }
    /* The secondary program runs first, from nothing: what reaches its end in the registers
     * that hold its results is where those fields are when the main program starts. */
    FUNC *psSecondary = GetProgramFunction(psState, PROGRAM_SECONDARY);
    if (psSecondary != NULL && psSecondary->sCfg.psExit != NULL &&
        psState->psMainFirstFragment != NULL && psSecondary != psState->psMainFirstFragment) {
        while (SolvePass(s)) {
        }
        std::set<REG_KEY> sResultRegs;
        for (const SAPROG_RESULT *psResult = psState->sConstCalcProg.psResultHead; psResult != NULL;
             psResult = psResult->sListEntry.psNext) {
            const FIXED_REG *psOut = psResult->psOutFixedReg;
            for (uint32_t uReg = 0; psOut != NULL && uReg < psOut->uConsecutiveRegsCount; uReg++)
                sResultRegs.insert({psOut->uVRegType, psOut->auVRegNum[uReg]});
        }
        const BITS &sExitOut = s.asOut[psSecondary->sCfg.psExit->uGlobalIdx];
        BITS &sMainEntry = s.sEntrySets[psState->psMainFirstFragment];
        for (uint32_t uDef = 0; uDef < s.asDefs.size(); uDef++) {
            const RD_DEF &sDef = s.asDefs[uDef];
            if ((sExitOut[uDef / 64] & (1ull << (uDef % 64))) == 0 ||
                sDef.eType == RD_DEF_TYPE_MEMORY)
                continue;
            QLU_ASSERT(psState, sDef.eType == RD_DEF_TYPE_INST_DEST);
            if (sResultRegs.count({sDef.uRegType, sDef.uRegNumber}) != 0)
                SetBit(sMainEntry, uDef);
        }
    }
    while (SolvePass(s)) {
    }

    psLoc->uNumDefs = (uint32_t)s.asDefs.size();
    psLoc->uNumInSets = uNumBlocks;
    psLoc->uSetWords = s.uWords;
    if (psLoc->uNumDefs != 0) {
        psLoc->asDefs =
            static_cast<RD_DEF *>(PoolAlloc(psState, psLoc->uNumDefs * (uint32_t)sizeof(RD_DEF)));
        memcpy(psLoc->asDefs, s.asDefs.data(), psLoc->uNumDefs * sizeof(RD_DEF));
    }
    const uint64_t uSetBytes = (uint64_t)uNumBlocks * s.uWords * sizeof(uint64_t);
    if (uSetBytes > 0xFFFFFFF0u)
        QLU_ABORT(psState, UF_ERR_NO_MEMORY, "The debug locations of the program are too large.");
    if (uSetBytes != 0) {
        psLoc->auInSets = static_cast<uint64_t *>(PoolAlloc(psState, (uint32_t)uSetBytes));
        for (uint32_t uBlock = 0; uBlock < uNumBlocks; uBlock++)
            memcpy(&psLoc->auInSets[(uint64_t)uBlock * s.uWords], s.asIn[uBlock].data(),
                   s.uWords * sizeof(uint64_t));
    }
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
