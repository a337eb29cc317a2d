/*
 * The last two debug steps of a compile, once the code is written: the line
 * table built from the source position of every placed instruction, and the
 * debug image that goes back with the compiled program. The image step
 * finishes what the layout left open (variable locations, scope ranges,
 * out-of-line copies of inlined functions no code remains for, the last
 * call-frame entry) before the ELF file is written.
 */
#include <string.h>

#include <algorithm>
#include <functional>

#include "check.h"
#include "compiler_state.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dbginline.h"
#include "dwarf/dbgloc.h"
#include "dwarf/dwarf.h"
#include "dwarf/tarnikdwarf.h"
#include "pool.h"
#include "qlu.h"

namespace {

UNIFLEX_HW_LINE_RECORD *ReverseLineList(UNIFLEX_HW_LINE_RECORD *psList)
{
    UNIFLEX_HW_LINE_RECORD *psReversed = NULL;
    while (psList != NULL) {
        UNIFLEX_HW_LINE_RECORD *psNext = psList->psNext;
        psList->psNext = psReversed;
        psReversed = psList;
        psList = psNext;
    }
    return psReversed;
}

/* Ascending start address; functions never placed last, in their former order. */
void SortSrcFunctionsByAddress(COMPILER_STATE *psState, DEBUG_STATE *psDebug)
{
    uint32_t uCount = 0;
    for (SRC_FUNCTION *ps = psDebug->psFunctionHead; ps != NULL; ps = ps->sLink.psNext)
        uCount++;
    if (uCount < 2)
        return;
    const uint32_t uBytes = uCount * (uint32_t)sizeof(SRC_FUNCTION *);
    SRC_FUNCTION **apsFunctions = static_cast<SRC_FUNCTION **>(PoolAlloc(psState, uBytes));
    uint32_t u = 0;
    for (SRC_FUNCTION *ps = psDebug->psFunctionHead; ps != NULL; ps = ps->sLink.psNext)
        apsFunctions[u++] = ps;
    std::stable_sort(apsFunctions, apsFunctions + uCount,
                     [](const SRC_FUNCTION *a, const SRC_FUNCTION *b) {
                         return a->uStartAddress < b->uStartAddress;
                     });
    psDebug->psFunctionHead = apsFunctions[0];
    psDebug->psFunctionTail = apsFunctions[uCount - 1];
    for (u = 0; u < uCount; u++) {
        apsFunctions[u]->sLink.psPrev = u > 0 ? apsFunctions[u - 1] : NULL;
        apsFunctions[u]->sLink.psNext = u + 1 < uCount ? apsFunctions[u + 1] : NULL;
    }
    PoolFree(psState, &apsFunctions, uBytes);
}

/* The line program's copy of the unit's file names: the program frees its own. */
void CopyFileNames(DWARF_PRODUCER *psProducer, const DEBUG_ENTRIES *psEntries,
                   DWARF_LINE_PROGRAM *psProgram)
{
    DWARF_LINE_FILE **ppsTail = &psProgram->psFiles;
    for (const DWARF_LINE_FILE *psFrom = psEntries->psFiles; psFrom != NULL;
         psFrom = psFrom->psNext) {
        DWARF_LINE_FILE *psFile =
            static_cast<DWARF_LINE_FILE *>(DwarfAlloc(psProducer, sizeof(DWARF_LINE_FILE)));
        psFile->pszName = DwarfStrdup(psProducer, psFrom->pszName);
        *ppsTail = psFile;
        ppsTail = &psFile->psNext;
    }
}

/* The place of a position in the line table: the line, or 0 (in file 1) outside the program's
 * lines. */
struct LINE_KEY {
    uint32_t uLine;
    uint32_t uFile;
    const void *pvScope;
    uint32_t uOrder;
};

void LineKeyOf(const UNIFLEX_HW_LINE_RECORD *psRecord, uint32_t uLines, uint32_t uOrder,
               LINE_KEY *psKey)
{
    bool bOutside = psRecord->uLine == 0 || psRecord->uLine >= uLines;
    psKey->uLine = bOutside ? 0 : psRecord->uLine;
    psKey->uFile = bOutside ? 1 : psRecord->uFile;
    psKey->pvScope = psRecord->pvDebugScope;
    psKey->uOrder = uOrder;
}

/* Marks the positions that are the first of their line, file and scope: those rows start a
 * statement. */
void MarkFirstOfEachLine(COMPILER_STATE *psState, const UNIFLEX_HW_LINE_RECORD *psList,
                         uint32_t uCount, uint32_t uLines, uint8_t *abFirst)
{
    const uint32_t uBytes = uCount * (uint32_t)sizeof(LINE_KEY);
    LINE_KEY *asKeys = static_cast<LINE_KEY *>(PoolAlloc(psState, uBytes));
    uint32_t u = 0;
    for (const UNIFLEX_HW_LINE_RECORD *ps = psList; u < uCount; ps = ps->psNext, u++)
        LineKeyOf(ps, uLines, u, &asKeys[u]);
    auto fnBefore = [](const LINE_KEY &a, const LINE_KEY &b) {
        if (a.uLine != b.uLine)
            return a.uLine < b.uLine;
        if (a.uFile != b.uFile)
            return a.uFile < b.uFile;
        if (a.pvScope != b.pvScope)
            return std::less<const void *>()(a.pvScope, b.pvScope);
        return a.uOrder < b.uOrder;
    };
    std::sort(asKeys, asKeys + uCount, fnBefore);
    memset(abFirst, 0, uCount);
    for (u = 0; u < uCount; u++)
        abFirst[asKeys[u].uOrder] = u == 0 || asKeys[u].uLine != asKeys[u - 1].uLine ||
                                    asKeys[u].uFile != asKeys[u - 1].uFile ||
                                    asKeys[u].pvScope != asKeys[u - 1].pvScope;
    PoolFree(psState, &asKeys, uBytes);
}

/* Whether an address is one a function's layout recorded (all ones: never). */
bool AtAddress(uint32_t uRecorded, uint64_t uAddress)
{
    return uRecorded != QLU_UNDEF && uRecorded == uAddress;
}

/* Step 5 of the image: the entry points' FDEs go (the hardware starts them, no frame leads
 * there), every other one loses the layout's mark: the segment 1 it gives a program fragment's
 * entry (the unit's segment selectors are not written). */
void DropEntryPointFDEs(DWARF_PRODUCER *psProducer)
{
    for (DWARF_FRAME_GROUP *psGroup = psProducer->psFrameGroups; psGroup != NULL;
         psGroup = psGroup->psNext) {
        DWARF_FDE **ppsLink = &psGroup->psFDEs;
        psGroup->psLastFDE = NULL;
        while (*ppsLink != NULL) {
            DWARF_FDE *psFDE = *ppsLink;
            if (psFDE->uSegment == 1) {
                *ppsLink = psFDE->psNext;
                DwarfFreeFDE(psProducer, psFDE);
                continue;
            }
            psFDE->uSegment = ~(uint64_t)0;
            psGroup->psLastFDE = psFDE;
            ppsLink = &psFDE->psNext;
        }
    }
}

/* Step 4: an inlined function whose out-of-line code is all gone keeps only its abstract
 * instance. */
void DropUnusedOutOfLineInstances(COMPILER_STATE *psState, DEBUG_STATE *psDebug)
{
    for (SRC_FUNCTION *psFunction = psDebug->psFunctionHead; psFunction != NULL;
         psFunction = psFunction->sLink.psNext) {
        DWARF_DIE *psInstance = static_cast<DWARF_DIE *>(psFunction->psOutOfLineInstance);
        if (psFunction->psAbstractInstance == NULL || psInstance == NULL ||
            DwarfFindAttribute(psInstance, DW_AT_ranges) != NULL)
            continue;
        bool bRemoved =
            psInstance->psParent != NULL && DwarfRemoveChild(psInstance->psParent, psInstance);
        QLU_ASSERT(psState, bRemoved);
        DwarfFreeDIE(psDebug->psProducer, psInstance);
        psFunction->psOutOfLineInstance = NULL;
    }
}

/* Step 13: a symbol for every placed function that has an entry, named by its linkage name or
 * its name (an instance copied from an abstract one finds them there). */
uint32_t CollectFunctionSymbols(COMPILER_STATE *psState, DEBUG_STATE *psDebug,
                                ELF_FUNCTION_SYMBOL *asSymbols)
{
    uint32_t uCount = 0;
    for (SRC_FUNCTION *psFunction = psDebug->psFunctionHead; psFunction != NULL;
         psFunction = psFunction->sLink.psNext) {
        const DWARF_DIE *psDIE = static_cast<const DWARF_DIE *>(psFunction->psOutOfLineInstance);
        if (psDIE == NULL || psFunction->uStartAddress == QLU_UNDEF)
            continue;
        const DWARF_ATTR *psName = FindInheritedAttribute(psDIE, DW_AT_linkage_name);
        if (psName == NULL)
            psName = FindInheritedAttribute(psDIE, DW_AT_name);
        /* A function the debug records leave unnamed has nothing to be called in the table. */
        if (psName == NULL)
            continue;
        if (psName->eForm != DW_FORM_string)
            QLU_ABORT(psState, UF_ERR_GENERIC, "A function's debug name is not a string.");
        ELF_FUNCTION_SYMBOL *psSymbol = &asSymbols[uCount++];
        psSymbol->pszName = reinterpret_cast<const char *>(psName->sValue.sBlock.puData);
        psSymbol->uStart = psFunction->uStartAddress;
        psSymbol->bExternal = FindInheritedAttribute(psDIE, DW_AT_external) != NULL;
    }
    return uCount;
}

/* The image is the caller's: it comes from the context's allocator, which takes no size beyond
 * what the record's 32-bit size field holds. */
void *ContextAlloc(void *pvState, uint64_t uSize)
{
    const UNIFLEX_CONTEXT *psContext = static_cast<COMPILER_STATE *>(pvState)->psContext;
    if (uSize == 0 || uSize > UINT32_MAX)
        return NULL;
    return psContext->pfnAlloc(psContext->pvUserData, uSize);
}

} // namespace

void BuildDebugLineProgram(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DWARF_PRODUCER *psProducer = psDebug->psProducer;
    DWARF_DIE *psRoot = psDebug->psEntries->psRoot;
    QLU_ASSERT(psState, psRoot != NULL);

    psHw->psLineList = ReverseLineList(psHw->psLineList);
    DWARF_LINE_PROGRAM *psProgram = DwarfNewLineProgram(psProducer);
    CopyFileNames(psProducer, psDebug->psEntries, psProgram);
    DwarfAddAttribute(psRoot, DwarfNewAttribute(psProducer, DW_AT_stmt_list, DW_FORM_sec_offset,
                                                DWARF_SECTION_LINE, psProgram));
    SortSrcFunctionsByAddress(psState, psDebug);

    uint32_t uCount = 0;
    for (const UNIFLEX_HW_LINE_RECORD *ps = psHw->psLineList; ps != NULL; ps = ps->psNext)
        uCount++;
    const uint32_t uLines = psState->uTotalLines;
    uint8_t *abFirst = NULL;
    if (uCount > 0) {
        abFirst = static_cast<uint8_t *>(PoolAlloc(psState, uCount));
        MarkFirstOfEachLine(psState, psHw->psLineList, uCount, uLines, abFirst);
    }

    DWARF_LINE_ROW sRow;
    DwarfInitLineRow(psProgram, &sRow);
    psDebug->uCodeRangeStart = 0;
    const SRC_FUNCTION *psCurrent = NULL, *psNextFunction = psDebug->psFunctionHead;
    bool bAnyRow = false;
    uint32_t uOrder = 0;
    for (const UNIFLEX_HW_LINE_RECORD *psRecord = psHw->psLineList; psRecord != NULL;
         psRecord = psRecord->psNext, uOrder++) {
        const uint64_t uAddress = psRecord->uPosition;
        /* The secondary program's positions follow the main program's from address 0 again:
         * the table covers the main code only. */
        if (uOrder > 0 && uAddress < sRow.uAddress)
            break;
        if (uOrder == 0)
            psDebug->uCodeRangeStart = (uint32_t)uAddress;
        while (psNextFunction != NULL && psNextFunction->uStartAddress != QLU_UNDEF &&
               psNextFunction->uStartAddress <= uAddress) {
            psCurrent = psNextFunction;
            psNextFunction = psNextFunction->sLink.psNext;
        }
        LINE_KEY sKey;
        LineKeyOf(psRecord, uLines, uOrder, &sKey);
        const bool bPrologueEnd =
            psCurrent != NULL && AtAddress(psCurrent->uPrologueEndAddress, uAddress);
        const bool bEpilogueBegin =
            psCurrent != NULL && AtAddress(psCurrent->uEpilogueBeginAddress, uAddress);
        /* The first position always opens the table, so the code before the first change of
         * line still has one. */
        if (!bAnyRow || sKey.uLine != sRow.uLine || sKey.uFile != sRow.uFile || bPrologueEnd ||
            bEpilogueBegin) {
            sRow.uAddress = uAddress;
            sRow.uLine = sKey.uLine;
            sRow.uFile = sKey.uFile;
            sRow.bIsStmt = sKey.uLine != 0 && abFirst[uOrder];
            sRow.bPrologueEnd = bPrologueEnd;
            sRow.bEpilogueBegin = bEpilogueBegin;
            DwarfAppendLineRow(psProducer, psProgram, &sRow);
            bAnyRow = true;
        }
        /* The walk's position, which a later position may not go below. */
        sRow.uAddress = uAddress;
    }
    if (abFirst != NULL)
        PoolFree(psState, &abFirst, uCount);

    sRow.uLine = uLines != QLU_UNDEF ? uLines : 0;
    sRow.bIsStmt = 0;
    sRow.bEndSequence = 1;
    sRow.uAddress = psHw->uMainCodeSize;
    DwarfAppendLineRow(psProducer, psProgram, &sRow);
    psDebug->uCodeRangeEnd = psHw->uMainCodeSize;

    /* Back to the caller's order, without the compile's scope entries. */
    psHw->psLineList = ReverseLineList(psHw->psLineList);
    for (UNIFLEX_HW_LINE_RECORD *ps = psHw->psLineList; ps != NULL; ps = ps->psNext)
        ps->pvDebugScope = NULL;
}

void WriteDebugElfImage(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    FinishDebugLocations(psState, psDebug->uCodeRangeEnd);
    CloseLastFDE(psState, psDebug->uCodeRangeEnd);
    WriteDebugImageOfLayout(psState, psHw);
}

void WriteDebugImageOfLayout(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DWARF_PRODUCER *psProducer = psDebug->psProducer;
    DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits;
    QLU_ASSERT(psState, psUnit != NULL && psUnit->psRoot != NULL);

    const DWARF_LOC_ENTRY *psRange = ComputeScopeRanges(psProducer, psUnit, psUnit->psRoot);
    QLU_ASSERT(psState, psRange == NULL);
    DropUnusedOutOfLineInstances(psState, psDebug);
    DropEntryPointFDEs(psProducer);

    uint32_t uFunctions = 0;
    for (SRC_FUNCTION *ps = psDebug->psFunctionHead; ps != NULL; ps = ps->sLink.psNext)
        uFunctions++;
    const uint32_t uBytes = std::max(uFunctions, 1u) * (uint32_t)sizeof(ELF_FUNCTION_SYMBOL);
    ELF_FUNCTION_SYMBOL *asSymbols = static_cast<ELF_FUNCTION_SYMBOL *>(PoolAlloc(psState, uBytes));
    uint32_t uSymbols = CollectFunctionSymbols(psState, psDebug, asSymbols);

    uint64_t uSize = 0;
    psHw->puByteArray = WriteDwarfElfFile(psProducer, psHw->puMainCode, psHw->uMainCodeSize,
                                          asSymbols, uSymbols, ContextAlloc, psState, &uSize);
    psHw->uByteArrayCount = (uint32_t)uSize;
    PoolFree(psState, &asSymbols, uBytes);
}
