/*
 * Cost of the debug-image writers: generated entry trees of 4,000 to
 * 256,000 entries (subprograms of 64 variables, each with a name, a type
 * reference and a location list of four ranges), a line row per entry and
 * one FDE per subprogram, written as a whole ELF image, allocated from the
 * compile's pool as in a compile; and the merging of two sorted
 * location-entry lists of that many entries. Prints the time per
 * entry and the growth exponent; a linear cost stays near 1. The merge itself is
 * linear (the lists it is given are already sorted by begin address); it runs on the C
 * allocator here, since the pool's free of a block of unknown size searches the pool's chunks
 * and would measure the pool rather than the merge. The layout's location tracking moves variable
 * fields between registers for that many placed instructions and finishes their lists; the
 * reaching definitions run over programs of that many instructions in diamonds. The line table
 * of a program of that many placed instructions is built from their source positions (a sort
 * finds the first position of each line, file and scope, so n log n is its honest bound) and
 * written.
 */
#include <cstring>
#include <string>
#include <vector>

#include "bench_state.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dbgloc.h"
#include "dwarf/dwarf.h"
#include "dwarf/tarnikdwarf.h"
#include "growth_bench.h"
#include "pool.h"

namespace {

void *PoolAllocCallback(void *pvUser, uint64_t uSize)
{
    return PoolAlloc(static_cast<COMPILER_STATE *>(pvUser), (uint32_t)uSize);
}

void PoolFreeCallback(void *pvUser, void *pv)
{
    PoolFreeUnsized(static_cast<COMPILER_STATE *>(pvUser), &pv);
}

void *Malloc(void *, uint64_t uSize)
{
    return malloc(uSize);
}

void Free(void *, void *pv)
{
    free(pv);
}

struct Producer {
    ELF_IMAGE sImage;
    ELF_WRITER sWriter;
    DWARF_PRODUCER sProducer;
    DWARF_COMPILATION_UNIT *psUnit;

    explicit Producer(COMPILER_STATE *psState, bool bPool = true)
    {
        InitDwarfProducer(&sProducer, &sWriter, &sImage, bPool ? PoolAllocCallback : Malloc,
                          bPool ? PoolFreeCallback : Free, psState, psState);
        psUnit = static_cast<DWARF_COMPILATION_UNIT *>(
            DwarfAlloc(&sProducer, sizeof(DWARF_COMPILATION_UNIT)));
        psUnit->uVersion = 4;
        psUnit->uAddressSize = 8;
        psUnit->uOffset = ELF_UNSET;
        psUnit->uLength = ELF_UNSET;
        psUnit->psRoot = DwarfNewDIE(&sProducer, DW_TAG_compile_unit);
        sProducer.psCompilationUnits = psUnit;
    }
};

DWARF_LOC_ENTRY *NewEntry(DWARF_PRODUCER *psProducer, uint32_t uBegin, uint32_t uEnd,
                          DWARF_EXPR_OP *psExpr)
{
    DWARF_LOC_ENTRY *psEntry =
        static_cast<DWARF_LOC_ENTRY *>(DwarfAlloc(psProducer, sizeof(DWARF_LOC_ENTRY)));
    psEntry->uBegin = uBegin;
    psEntry->uEnd = uEnd;
    psEntry->psExpr = psExpr;
    return psEntry;
}

GrowthSample WriteImage(uint32_t uEntries)
{
    BenchState s;
    GrowthSample sSample = {-1, false};
    std::vector<uint8_t> auCode(uEntries * 8u, 0);
    s.f.Run([&] {
        Producer p(s.psState);
        DWARF_PRODUCER *psProducer = &p.sProducer;
        DWARF_DIE *psRoot = p.psUnit->psRoot;
        DwarfAddAttribute(psRoot, DwarfNewStringAttribute(psProducer, DW_AT_name, "bench"));
        DWARF_DIE *psType = DwarfNewDIE(psProducer, DW_TAG_base_type);
        DwarfAddAttribute(psType, DwarfNewStringAttribute(psProducer, DW_AT_name, "F32"));
        DwarfAddChild(psRoot, psType);
        DWARF_LINE_PROGRAM *psLine = DwarfNewLineProgram(psProducer);
        DWARF_LINE_ROW sRow;
        DwarfInitLineRow(psLine, &sRow);
        DWARF_FRAME_GROUP *psGroup = DwarfNewFrameGroup(psProducer);
        DWARF_CIE *psCIE = DwarfNewDriverCIE(psProducer, psGroup);
        DWARF_LOC_LIST **ppsLocTail = &p.psUnit->psLocLists;

        auto sStart = std::chrono::steady_clock::now();
        DWARF_DIE *psFunc = NULL;
        for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++) {
            uint32_t uAddress = uEntry * 8;
            if (uEntry % 64 == 0) {
                psFunc = DwarfNewDIE(psProducer, DW_TAG_subprogram);
                DwarfAddAttribute(psFunc, DwarfNewStringAttribute(psProducer, DW_AT_name, "L"));
                DwarfAddChild(psRoot, psFunc);
                DWARF_FDE *psFDE = DwarfNewFDE(psProducer, psGroup, psCIE, uAddress);
                psFDE->uAddressRange = 64 * 8;
            }
            DWARF_DIE *psVar = DwarfNewDIE(psProducer, DW_TAG_variable);
            DwarfAddAttribute(psVar, DwarfNewStringAttribute(psProducer, DW_AT_name, "v"));
            DwarfAddAttribute(psVar, DwarfNewRefAttribute(psProducer, DW_AT_type, psType));
            DWARF_LOC_LIST *psList =
                static_cast<DWARF_LOC_LIST *>(DwarfAlloc(psProducer, sizeof(DWARF_LOC_LIST)));
            DWARF_LOC_ENTRY **ppsEntryTail = &psList->psEntries;
            for (uint32_t uRange = 0; uRange < 4; uRange++) {
                *ppsEntryTail =
                    NewEntry(psProducer, uAddress + 2 * uRange, uAddress + 2 * uRange + 2,
                             DwarfNewExprOp(psProducer, DW_OP_regx, 40000 + uEntry % 512));
                ppsEntryTail = &(*ppsEntryTail)->psNext;
            }
            *ppsLocTail = psList;
            ppsLocTail = &psList->psNext;
            DwarfAddAttribute(psVar,
                              DwarfNewAttribute(psProducer, DW_AT_location, DW_FORM_sec_offset,
                                                DWARF_SECTION_LOC, psList));
            DwarfAddChild(psFunc, psVar);
            sRow.uAddress = uAddress;
            sRow.uLine = 1 + uEntry % 300;
            DwarfAppendLineRow(psProducer, psLine, &sRow);
        }
        uint64_t uSize = 0;
        uint8_t *puImage = WriteDwarfElfFile(psProducer, auCode.data(), (uint32_t)auCode.size(),
                                             NULL, 0, Malloc, NULL, &uSize);
        sSample.dSeconds = SecondsSince(sStart);
        sSample.bAccepted = puImage != NULL && uSize > uEntries;
        free(puImage);
    });
    return sSample;
}

GrowthSample MergeRanges(uint32_t uEntries)
{
    BenchState s;
    GrowthSample sSample = {-1, false};
    s.f.Run([&] {
        Producer p(s.psState, false);
        DWARF_PRODUCER *psProducer = &p.sProducer;
        /* Two interleaved lists whose ranges overlap in pairs: half the entries are merged away.
         * The small sizes merge several pairs of lists, so that they time more than the clock's
         * grain; every pair is fresh memory (the merged lists are freed at the end, since lists
         * rebuilt from freed blocks would measure the allocator's scattering), and only the
         * merges are timed. */
        double dSeconds = 0;
        bool bAccepted = true;
        const uint32_t uRounds = uEntries < 64000 ? 64000 / uEntries : 1;
        std::vector<DWARF_LOC_ENTRY *> apsMerged;
        for (uint32_t uRound = 0; uRound < uRounds; uRound++) {
            DWARF_LOC_ENTRY *psA = NULL, *psB = NULL, **ppsA = &psA, **ppsB = &psB;
            for (uint32_t u = 0; u < uEntries; u++) {
                *ppsA = NewEntry(psProducer, u * 16, u * 16 + 6, NULL);
                ppsA = &(*ppsA)->psNext;
                *ppsB = NewEntry(psProducer, u * 16 + 4, u * 16 + 8, NULL);
                ppsB = &(*ppsB)->psNext;
            }
            auto sStart = std::chrono::steady_clock::now();
            DWARF_LOC_ENTRY *psMerged = DwarfMergeLocEntries(psProducer, psA, psB);
            dSeconds += SecondsSince(sStart);
            apsMerged.push_back(psMerged);
        }
        for (DWARF_LOC_ENTRY *psMerged : apsMerged) {
            uint32_t uCount = 0;
            while (psMerged != NULL) {
                DWARF_LOC_ENTRY *psNext = psMerged->psNext;
                DwarfFreeLocEntry(psProducer, psMerged);
                psMerged = psNext;
                uCount++;
            }
            bAccepted = bAccepted && uCount == uEntries;
        }
        sSample.dSeconds = dSeconds / uRounds; /* one merge */
        sSample.bAccepted = bAccepted;
    });
    return sSample;
}

/* The layout's location tracking: placed instructions each define one field of one of 64
 * four-field variables into one of 16 registers in turn, so every instruction moves a field and
 * takes another from the register's previous holder; then the lists are finished. */
GrowthSample TrackLocations(uint32_t uEntries)
{
    BenchState s;
    GrowthSample sSample = {-1, false};
    s.f.Run([&] {
        COMPILER_STATE *psState = s.psState;
        CreateDebugInfoState(psState);
        const uint32_t uVariables = 64, uFields = 4;
        std::vector<SRC_VARIABLE *> apsVariables;
        std::vector<SRC_DEF_SET> asSets(uVariables * uFields);
        SOURCE_POSITION sPosition = {};
        for (uint32_t uVariable = 0; uVariable < uVariables; uVariable++) {
            SRC_VARIABLE *psVariable = NewSrcVariable(psState, NULL, uFields);
            TrackSrcVariable(psState->psDwarfState, psVariable);
            apsVariables.push_back(psVariable);
            for (uint32_t uField = 0; uField < uFields; uField++) {
                asSets[uVariable * uFields + uField] = SRC_DEF_SET{};
                AddSrcDefToSet(psState, &asSets[uVariable * uFields + uField],
                               NewSrcDef(psState, &sPosition, psVariable, uField));
            }
        }
        PrepareLayoutDebugLocations(psState);

        auto sStart = std::chrono::steady_clock::now();
        for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++) {
            const uint32_t uVariable = uEntry % uVariables;
            const uint32_t uField = (uEntry / uVariables) % uFields;
            LayoutDestDefs(psState, 8 * uEntry + 8, QLU_REGTYPE_TEMP, uEntry % 16,
                           &asSets[uVariable * uFields + uField]);
        }
        uint32_t uRanges = 0;
        for (SRC_VARIABLE *psVariable : apsVariables)
            for (const DWARF_LOC_ENTRY *ps = psVariable->psLocHead; ps != NULL; ps = ps->psNext)
                uRanges++;
        FinishDebugLocations(psState, 8 * uEntries + 8);
        sSample.dSeconds = SecondsSince(sStart);
        sSample.bAccepted = uRanges >= uEntries / 2;

        for (SRC_DEF_SET &sSet : asSets)
            FreeSrcDefSet(psState, &sSet);
        FreeDebugInfoState(psState);
    });
    return sSample;
}

/* The reaching definitions of a program of diamonds: each side writes one of 16 registers with a
 * field of one of 64 variables, each join writes one of them with no field; uInsts instructions
 * in all (four a diamond). */
GrowthSample ReachDefinitions(uint32_t uInsts)
{
    BenchState s;
    GrowthSample sSample = {-1, false};
    s.f.Run([&] {
        COMPILER_STATE *psState = s.psState;
        CreateDebugInfoState(psState);
        std::vector<SRC_VARIABLE *> apsVariables;
        for (uint32_t uVariable = 0; uVariable < 64; uVariable++) {
            apsVariables.push_back(NewSrcVariable(psState, NULL, 1));
            TrackSrcVariable(psState->psDwarfState, apsVariables.back());
        }
        FUNC *psMain = NewBenchMainFunction(psState);
        CODEBLOCK *psCurrent = AllocateBlock(psState, &psMain->sCfg);
        psMain->sCfg.psEntry = psCurrent;
        const ARG sImm = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
        SOURCE_POSITION sPosition = {};
        auto Write = [&](CODEBLOCK *psBlock, uint32_t uRegister, SRC_VARIABLE *psVariable) {
            INST *psInst = EmitBenchInst(psState, psBlock, IMOV,
                                         MakeArg(psState, QLU_REGTYPE_TEMP, uRegister), sImm, sImm);
            if (psVariable != NULL)
                AddSrcDefToSet(psState, &psInst->apsDestDbgData[0],
                               NewSrcDef(psState, &sPosition, psVariable, 0));
        };
        for (uint32_t uDiamond = 0; uDiamond < uInsts / 4 + 1; uDiamond++) {
            BenchDiamond sDiamond = AddBenchDiamond(psState, psMain, psCurrent);
            Write(sDiamond.psLeft, uDiamond % 16, apsVariables[uDiamond % 64]);
            Write(sDiamond.psRight, (uDiamond + 1) % 16, apsVariables[(uDiamond + 7) % 64]);
            Write(sDiamond.psJoin, (uDiamond + 2) % 16, NULL);
            psCurrent = sDiamond.psJoin;
        }
        SetBlockUncond(psState, psCurrent, psMain->sCfg.psExit);

        auto sStart = std::chrono::steady_clock::now();
        PrepareLayoutDebugLocations(psState);
        sSample.dSeconds = SecondsSince(sStart);
        sSample.bAccepted = psState->psDwarfState->psLocations->uNumDefs >= uInsts / 2;
        FreeDebugInfoState(psState);
    });
    return sSample;
}

/* Positions on 300 lines in four scopes, as the layout records them (last placed first). */
GrowthSample BuildLineTable(uint32_t uEntries)
{
    BenchState s;
    GrowthSample sSample = {-1, false};
    UNIFLEX_HW sHw;
    std::memset(&sHw, 0, sizeof(sHw));
    s.f.Run([&] {
        COMPILER_STATE *psState = s.psState;
        CreateDebugInfoState(psState);
        DEBUG_STATE *psDebug = psState->psDwarfState;
        DWARF_PRODUCER *psProducer = psDebug->psProducer;
        psDebug->psEntries->psRoot = DwarfNewDIE(psProducer, DW_TAG_compile_unit);
        DwarfFindOrAddName(psDebug->psEntries, "bench");
        psState->uTotalLines = 301;
        static int aiScopes[4];
        const UNIFLEX_CONTEXT *psContext = psState->psContext;
        for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++) {
            UNIFLEX_HW_LINE_RECORD *psRecord = static_cast<UNIFLEX_HW_LINE_RECORD *>(
                psContext->pfnAlloc(psContext->pvUserData, sizeof(UNIFLEX_HW_LINE_RECORD)));
            psRecord->uPosition = 8ull * uEntry;
            psRecord->uLine = 1 + (uEntry * 7) % 300;
            psRecord->uFile = 1;
            psRecord->pvDebugScope = &aiScopes[(uEntry / 16) % 4];
            psRecord->psNext = sHw.psLineList;
            sHw.psLineList = psRecord;
        }
        sHw.uMainCodeSize = 8 * uEntries;

        auto sStart = std::chrono::steady_clock::now();
        BuildDebugLineProgram(psState, &sHw);
        uint32_t uSize = DwarfWriteLineProgram(psProducer, NULL, NULL, psProducer->psLinePrograms);
        std::vector<uint8_t> auSection(uSize);
        uint8_t *puCursor = auSection.data();
        uint32_t uWritten =
            DwarfWriteLineProgram(psProducer, &puCursor, NULL, psProducer->psLinePrograms);
        sSample.dSeconds = SecondsSince(sStart);
        sSample.bAccepted = uWritten == uSize && uSize > uEntries;
        FreeDebugInfoState(psState);
    });
    QTSCleanupUniflexHw(s.psState->psContext, &sHw);
    return sSample;
}

} // namespace

int main()
{
    RunGrowthSeries("debug image", "entries", 4000, 256000, WriteImage);
    RunGrowthSeries("range merging", "entries", 4000, 256000, MergeRanges);
    RunGrowthSeries("variable locations", "instructions", 4000, 256000, TrackLocations);
    RunGrowthSeries("reaching definitions", "instructions", 4000, 256000, ReachDefinitions);
    RunGrowthSeries("line table", "positions", 4000, 256000, BuildLineTable);
    return 0;
}
