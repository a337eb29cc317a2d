/*
 * The debug side of inlining and the last debug steps of a compile, on
 * converted programs whose debug description is built as a compile builds it:
 * an inlined call's entries, variables and definition sets; the line table of
 * the placed instructions; and the image of an inlined program, read by the
 * standard ELF and DWARF readers. Where the layout would report addresses, the
 * test places every instruction itself, four bytes each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/inline.h"
#include "debug_info_fixture.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dbginline.h"
#include "dwarf/dwarf.h"
#include "dwarf/tarnikdwarf.h"
#include "image_reader.h"
#include "qlu.h"
#include "qlu_intcode.h"
#include "ssa_program_fixture.h"

using namespace uf;

namespace {

class DebugImageTest : public DebugDescriptionTest {
protected:
    void SetUp() override
    {
        DebugDescriptionTest::SetUp();
        std::memset(&sHw, 0, sizeof(sHw));
    }

    void TearDown() override
    {
        QTSCleanupUniflexHw(psState->psContext, &sHw);
        DebugDescriptionTest::TearDown();
    }

    /* The shape the early passes give a converted program, with its functions' inputs. */
    UF_ERR Prepare()
    {
        UF_ERR eResult = f.Run([&] {
            PrepareIntermediateProgram(psState);
            CleanupAllCFGs(psState);
            SettleProgramShape(psState);
            BindExitWritesAsOutputs(psState);
        });
        bAborted |= eResult != UF_OK;
        return eResult;
    }

    /* Every call inlined. */
    UF_ERR InlineAll()
    {
        f.params.eInliningMode = 2;
        UF_ERR eResult = f.Run([&] { InlineCallSites(psState, 0); });
        bAborted |= eResult != UF_OK;
        return eResult;
    }

    /* The main program calling label 3 twice, with the lines of the calls. */
    static UfProgram TwoCalls(uint32_t uScope = 0, uint32_t uCalleeScope = 0)
    {
        UfProgram p;
        p.Main();
        p.insts.back().uSrcPos2 = uScope;
        p.Add(UFOP_MOV, TD(0), {Src(UFREG_TYPE_VSINPUT, 0)}).uSrcPos2 = uScope;
        p.Add(UFOP_CALL, TD(0, ""), {Label(3)}).uSrcPos2 = uScope;
        p.Add(UFOP_CALL, TD(0, ""), {Label(3)}).uSrcPos2 = uScope;
        p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0), {TS(0)}).uSrcPos2 = uScope;
        p.Add(UFOP_RET).uSrcPos2 = uScope;
        p.Label(3);
        p.insts.back().uSrcPos2 = uCalleeScope;
        p.Add(UFOP_ADD, TD(0), {TS(0), ImmF(1.0f)}).uSrcPos2 = uCalleeScope;
        p.Add(UFOP_RET).uSrcPos2 = uCalleeScope;
        return p;
    }

    DEBUG_STATE *Debug() const { return psState->psDwarfState; }
    DWARF_PRODUCER *Producer() const { return Debug()->psProducer; }

    SRC_FUNCTION *FunctionOfLabel(int32_t iLabel) const
    {
        for (SRC_FUNCTION *ps = Debug()->psFunctionHead; ps != nullptr; ps = ps->sLink.psNext)
            if (ps->iLabel == iLabel)
                return ps;
        return nullptr;
    }

    static uint64_t Value(const DWARF_DIE *psDIE, uint32_t uAttribute)
    {
        const DWARF_ATTR *psAttr = DwarfFindAttribute(psDIE, uAttribute);
        EXPECT_NE(psAttr, nullptr) << "attribute " << uAttribute;
        return psAttr != nullptr ? psAttr->sValue.uConstant : ~0ull;
    }

    static DWARF_DIE *Origin(const DWARF_DIE *psDIE)
    {
        const DWARF_ATTR *psAttr = DwarfFindAttribute(psDIE, DW_AT_abstract_origin);
        return psAttr != nullptr ? psAttr->sValue.psDIE : nullptr;
    }

    template <typename F> void ForEachInst(FUNC *psFunc, F fn)
    {
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); ps != nullptr;
                 ps = GetNextInst(ps))
                fn(ps);
    }

    /* What the layout records of one placed instruction: its source position, at the front of
     * the program's list. */
    void AddPosition(uint64_t uAddress, uint32_t uLine, uint32_t uFile, void *pvScope)
    {
        UNIFLEX_HW_LINE_RECORD *ps = static_cast<UNIFLEX_HW_LINE_RECORD *>(
            psState->psContext->pfnAlloc(psState->psContext->pvUserData, sizeof(*ps)));
        ps->uPosition = uAddress;
        ps->uLine = uLine;
        ps->uFile = uFile;
        ps->pvDebugScope = pvScope;
        ps->psNext = sHw.psLineList;
        sHw.psLineList = ps;
    }

    void AllocateCode(uint32_t uSize)
    {
        sHw.puMainCode = static_cast<uint8_t *>(
            psState->psContext->pfnAlloc(psState->psContext->pvUserData, uSize));
        std::memset(sHw.puMainCode, 0, uSize);
        sHw.uMainCodeSize = uSize;
    }

    /* The range the layout gives an instruction's scope. */
    void AddRange(DWARF_DIE *psScope, uint32_t uBegin, uint32_t uEnd)
    {
        DWARF_PRODUCER *psProducer = Producer();
        DWARF_LOC_ENTRY *psEntry =
            static_cast<DWARF_LOC_ENTRY *>(DwarfAlloc(psProducer, sizeof(DWARF_LOC_ENTRY)));
        psEntry->uBegin = uBegin;
        psEntry->uEnd = uEnd;
        DWARF_ATTR *psRanges = DwarfFindAttribute(psScope, DW_AT_ranges);
        if (psRanges != nullptr) {
            DWARF_LOC_LIST *psList =
                static_cast<DWARF_LOC_LIST *>(psRanges->sValue.sSecOffset.pvTarget);
            psList->psEntries = DwarfMergeLocEntries(psProducer, psList->psEntries, psEntry);
            return;
        }
        DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits;
        DWARF_LOC_LIST *psList =
            static_cast<DWARF_LOC_LIST *>(DwarfAlloc(psProducer, sizeof(DWARF_LOC_LIST)));
        psList->uOffset = ELF_UNSET;
        psList->psEntries = psEntry;
        psList->psNext = psUnit->psRangeLists;
        psUnit->psRangeLists = psList;
        DwarfAddAttribute(psScope, DwarfNewRangesAttribute(psProducer, psList));
    }

    /* Places the main program's instructions from address 0, as the layout reports them: the
     * function's start, each instruction's source position and its scope's range, and an FDE
     * for the entry point (segment 1, a program fragment's), which the image drops. */
    void PlaceMainProgram()
    {
        uint32_t uAddress = 0;
        FUNC *psMain = psState->psMainFirstFragment;
        SRC_FUNCTION *psFunction = FindSrcFunction(psState, psMain);
        ASSERT_NE(psFunction, nullptr);
        Do([&] {
            psFunction->uStartAddress = 0;
            ForEachInst(psMain, [&](INST *ps) {
                void *pvScope = ps->sSrcPosition.psDebugScope != nullptr
                                    ? ps->sSrcPosition.psDebugScope
                                    : psFunction->psOutOfLineInstance;
                AddRange(static_cast<DWARF_DIE *>(pvScope), uAddress, uAddress + 4);
                AddPosition(uAddress, ps->sSrcPosition.uLine, ps->sSrcPosition.uFile, pvScope);
                uAddress += 4;
            });
            DWARF_FDE *psFDE =
                DwarfNewFDE(Producer(), Debug()->psFrameGroup, Debug()->psFrameGroup->psCIEs, 0);
            psFDE->uAddressRange = uAddress;
            psFDE->uSegment = 1;
        });
        AllocateCode(uAddress);
    }

    typedef std::tuple<uint64_t, uint32_t, uint32_t, int, int, int> ROW; /* address, line,
                                                                          * file, is_stmt,
                                                                          * prologue_end,
                                                                          * end_sequence */
    std::vector<ROW> Rows() const
    {
        std::vector<ROW> v;
        const DWARF_LINE_PROGRAM *psProgram = Producer()->psLinePrograms;
        EXPECT_NE(psProgram, nullptr);
        for (const DWARF_LINE_ROW *ps = psProgram != nullptr ? psProgram->psRowHead : nullptr;
             ps != nullptr; ps = ps->psNext)
            v.emplace_back(ps->uAddress, ps->uLine, ps->uFile, ps->bIsStmt, ps->bPrologueEnd,
                           ps->bEndSequence);
        return v;
    }

    /* Runs a reader on the image with its relocations applied. */
    int Read(const std::string &sCommand, std::string *psOut)
    {
        if (aRelocated.empty())
            aRelocated = ApplyRelocations(sHw.puByteArray, sHw.uByteArrayCount);
        return sFile.Run(aRelocated.data(), aRelocated.size(), sCommand, psOut);
    }

    static size_t Count(const std::string &sText, const std::string &sWhat)
    {
        size_t uCount = 0;
        for (size_t uAt = sText.find(sWhat); uAt != std::string::npos;
             uAt = sText.find(sWhat, uAt + 1))
            uCount++;
        return uCount;
    }

    UNIFLEX_HW sHw;
    std::vector<uint8_t> aRelocated;
    ImageFile sFile;
};

/*
 * A function inlined at two calls of a unit from debug records: its entry becomes the abstract
 * instance, a concrete clone stands for the out-of-line code, and each call gets an inlined
 * subroutine under the call's scope whose parameter is a variable of its own, defined by that
 * copy's instructions alone.
 */
TEST_F(DebugImageTest, EachInlinedCallGetsItsOwnEntryVariablesAndDefinitions)
{
    Records r;
    r.Unit();
    UNIFLEX_DIE *psMainRecord = r.Add(2, 1, DW_TAG_subprogram);
    r.String(psMainRecord, DW_AT_name, "main");
    r.String(psMainRecord, DW_AT_decl_file, "k.cl");
    UNIFLEX_DIE *psHelperRecord = r.Add(3, 1, DW_TAG_subprogram);
    r.String(psHelperRecord, DW_AT_name, "helper");
    r.Value(psHelperRecord, DW_AT_entry_pc, UNIFLEX_DIE_ATTR_FORM_UDATA, 3);
    r.Value(psHelperRecord, DW_AT_inline, UNIFLEX_DIE_ATTR_FORM_UDATA, 2);
    r.String(r.Add(4, 3, DW_TAG_formal_parameter), DW_AT_name, "x");
    ASSERT_EQ(Describe(TwoCalls(2, 3), r.apsRecords.front().get()), UF_OK) << f.alloc.printed;
    ASSERT_EQ(Prepare(), UF_OK) << f.alloc.printed;

    SRC_FUNCTION *psHelper = FunctionOfLabel(3);
    ASSERT_NE(psHelper, nullptr);
    DWARF_DIE *psAbstract = static_cast<DWARF_DIE *>(psHelper->psOutOfLineInstance);
    ASSERT_NE(psAbstract, nullptr);
    DWARF_DIE *psParamDIE = psAbstract->psFirstChild;
    ASSERT_NE(psParamDIE, nullptr);
    SRC_VARIABLE *psParam = Debug()->psVariableHead;
    ASSERT_NE(psParam, nullptr);
    ASSERT_EQ(psParam->psDIE, psParamDIE);
    IntrusiveListAppend(Debug()->psTrackedHead, Debug()->psTrackedTail, psParam,
                        &SRC_VARIABLE::sTrackedLink);
    psParam->asEntryLocation[0].eKind = QLU_LOC_CONSTANT;
    psParam->asEntryLocation[0].u.uConstant = 7;

    /* The parameter is defined by the callee's first addition. */
    FUNC *psCallee = psHelper->psFunc;
    std::vector<SRC_DEF *> apsOldDefs;
    Do([&] {
        ForEachInst(psCallee, [&](INST *ps) {
            if (apsOldDefs.empty() && ps->eOpcode == IFADD) {
                apsOldDefs.push_back(NewSrcDef(psState, &ps->sSrcPosition, psParam, 0));
                AddSrcDefToSet(psState, &ps->apsDestDbgData[0], apsOldDefs.back());
            }
        });
    });
    ASSERT_EQ(apsOldDefs.size(), 1u) << Dump();
    std::vector<uint32_t> auCallLines;
    ForEachInst(psState->psMainFirstFragment, [&](INST *ps) {
        if (ps->eOpcode == ICALL)
            auCallLines.push_back(ps->sSrcPosition.uLine);
    });
    ASSERT_EQ(auCallLines.size(), 2u);

    ASSERT_EQ(InlineAll(), UF_OK) << f.alloc.printed << Dump();

    /* The abstract instance keeps the name and is declared inlined; the concrete clone next to it
     * refers back and holds the old parameter. */
    EXPECT_EQ(psHelper->psAbstractInstance, psAbstract);
    EXPECT_EQ(Value(psAbstract, DW_AT_inline), 3u);
    DWARF_DIE *psConcrete = static_cast<DWARF_DIE *>(psHelper->psOutOfLineInstance);
    ASSERT_NE(psConcrete, psAbstract);
    EXPECT_EQ(psConcrete->psParent, psAbstract->psParent);
    EXPECT_EQ(Origin(psConcrete), psAbstract);
    EXPECT_EQ(DwarfFindAttribute(psConcrete, DW_AT_name), nullptr);
    ASSERT_NE(psParam->psDIE, psParamDIE);
    EXPECT_EQ(static_cast<DWARF_DIE *>(psParam->psDIE)->psParent, psConcrete);

    /* Two inlined subroutines under the calls' scope, the main subprogram. */
    SRC_FUNCTION *psMain = FunctionOfLabel(-1);
    DWARF_DIE *psMainDIE = static_cast<DWARF_DIE *>(psMain->psOutOfLineInstance);
    std::vector<DWARF_DIE *> apsInlined = Children(psMainDIE, DW_TAG_inlined_subroutine);
    ASSERT_EQ(apsInlined.size(), 2u);
    std::vector<uint32_t> auLines;
    for (DWARF_DIE *psInlined : apsInlined) {
        EXPECT_EQ(Origin(psInlined), psAbstract);
        EXPECT_EQ(Value(psInlined, DW_AT_call_file), Value(psMainDIE, DW_AT_decl_file));
        auLines.push_back((uint32_t)Value(psInlined, DW_AT_call_line));
        ASSERT_NE(psInlined->psFirstChild, nullptr);
        EXPECT_EQ(Origin(psInlined->psFirstChild), psParamDIE);
    }
    std::sort(auLines.begin(), auLines.end());
    std::sort(auCallLines.begin(), auCallLines.end());
    EXPECT_EQ(auLines, auCallLines);

    /* Each copy's instructions are in its subroutine's scope and define its own parameter; the
     * old definitions are held by nothing. */
    std::set<SRC_VARIABLE *> asVariables;
    uint32_t uDefined = 0;
    ForEachInst(psState->psMainFirstFragment, [&](INST *ps) {
        for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++) {
            for (QLU_LIST_ENTRY *psLink = ps->apsDestDbgData[uDest].psHead; psLink != nullptr;
                 psLink = psLink->psNext) {
                SRC_DEF *psDef = QLU_CONTAINER_OF(psLink, SRC_DEF_SET_ENTRY, sLink)->psSrcDef;
                SRC_VARIABLE *psVariable = psDef->psVariable;
                ASSERT_NE(psVariable, psParam);
                DWARF_DIE *psScope = static_cast<DWARF_DIE *>(psVariable->psDIE)->psParent;
                EXPECT_TRUE(psScope == apsInlined[0] || psScope == apsInlined[1]);
                EXPECT_EQ(ps->sSrcPosition.psDebugScope, psScope);
                EXPECT_EQ(psDef->uNumRefs, 1u);
                asVariables.insert(psVariable);
                uDefined++;
            }
        }
    });
    EXPECT_EQ(uDefined, 2u) << "the addition of each copy\n" << Dump();
    EXPECT_EQ(asVariables.size(), 2u);
    for (SRC_VARIABLE *psVariable : asVariables) {
        ASSERT_EQ(psVariable->uNumFields, 1u);
        EXPECT_EQ(psVariable->asEntryLocation[0].eKind, (uint32_t)QLU_LOC_CONSTANT);
        EXPECT_EQ(psVariable->asEntryLocation[0].u.uConstant, 7u);
        bool bTracked = false;
        for (SRC_VARIABLE *ps = Debug()->psTrackedHead; ps != nullptr; ps = ps->sTrackedLink.psNext)
            bTracked |= ps == psVariable;
        EXPECT_TRUE(bTracked);
    }
    for (SRC_DEF *psDef : apsOldDefs)
        EXPECT_EQ(psDef->uNumRefs, 0u) << "definition " << psDef->uId;
}

/* A variable's set: definitions of the callee's own variables are shared, another's are made
 * anew; a set already there is refused. */
TEST_F(DebugImageTest, ANewInstructionSharesOnlyTheCalleesOwnDefinitions)
{
    ASSERT_EQ(Describe(TwoCalls()), UF_OK) << f.alloc.printed;
    SRC_FUNCTION *psHelper = FunctionOfLabel(3);
    INST *psInst = Insts(IMOV).front();
    SRC_VARIABLE *psOwn = nullptr, *psOther = nullptr;
    SRC_DEF *psOwnDef = nullptr, *psOtherDef = nullptr;
    SRC_DEF_SET sList = {nullptr, nullptr};
    Do([&] {
        DWARF_DIE *psOwnDIE = DwarfNewDIE(Producer(), DW_TAG_variable);
        DwarfAddChild(static_cast<DWARF_DIE *>(psHelper->psOutOfLineInstance), psOwnDIE);
        psOwn = NewSrcVariable(psState, psOwnDIE, 1);
        psOther = NewSrcVariable(psState, Debug()->psEntries->psRoot, 2);
        SOURCE_POSITION sPos = {5, 1, 0, nullptr};
        psOwnDef = NewSrcDef(psState, &sPos, psOwn, 0);
        psOtherDef = NewSrcDef(psState, &sPos, psOther, 1);
        AddSrcDefToSet(psState, &sList, psOwnDef);
        AddSrcDefToSet(psState, &sList, psOtherDef);
        ClearInstSrcDefSets(psState, psInst);
        CopySrcDefSetToNewInst(psState, psInst, 0, &sList, psHelper);
    });
    std::vector<SRC_DEF *> apsSet;
    for (QLU_LIST_ENTRY *ps = psInst->apsDestDbgData[0].psHead; ps != nullptr; ps = ps->psNext)
        apsSet.push_back(QLU_CONTAINER_OF(ps, SRC_DEF_SET_ENTRY, sLink)->psSrcDef);
    ASSERT_EQ(apsSet.size(), 2u);
    EXPECT_EQ(apsSet[0], psOwnDef);
    EXPECT_NE(apsSet[1], psOtherDef);
    EXPECT_EQ(apsSet[1]->psVariable, psOther);
    EXPECT_EQ(apsSet[1]->uField, 1u);
    EXPECT_EQ(apsSet[1]->sSrcPosition.uLine, 5u);
    EXPECT_EQ(psOwnDef->uNumRefs, 2u);

    ExpectInternalError([&] { CopySrcDefSetToNewInst(psState, psInst, 0, &sList, psHelper); },
                        "ListIsEmpty(&psToInst->apsDestDbgData[uToDestIdx])");
    Do([&] {
        FreeSrcDefSet(psState, &sList);
        ClearInstSrcDefSets(psState, psInst);
    });
}

/*
 * The line table of the placed instructions: a row where the line or file changes, a statement
 * at the first row of each line, file and scope, a prologue end where the function's prologue
 * ends, lines outside the program as line 0, the secondary program's positions left out, and
 * the end of the main code closing the sequence.
 */
TEST_F(DebugImageTest, LineTableRowsFollowThePlacedInstructions)
{
    ASSERT_EQ(Describe(TwoCalls()), UF_OK) << f.alloc.printed;
    const uint32_t uLines = psState->uTotalLines;
    ASSERT_GT(uLines, 4u);
    ASSERT_NE(uLines, QLU_UNDEF);
    SRC_FUNCTION *psMain = FunctionOfLabel(-1), *psHelper = FunctionOfLabel(3);
    void *pvMain = psMain->psOutOfLineInstance, *pvHelper = psHelper->psOutOfLineInstance;
    psMain->uStartAddress = 0;
    psHelper->uStartAddress = 24;
    psHelper->uPrologueEndAddress = 28;

    AddPosition(0, 2, 1, pvMain);
    AddPosition(4, 2, 1, pvMain); /* same line: no row */
    AddPosition(8, 3, 1, pvMain);
    AddPosition(12, 0, 1, pvMain);      /* no line */
    AddPosition(16, uLines, 1, pvMain); /* beyond the program's lines: line 0 as well */
    AddPosition(20, 2, 1, pvMain);      /* line 2 again: no statement */
    AddPosition(24, 3, 1, pvHelper);    /* line 3 in another scope: a statement */
    AddPosition(28, 3, 1, pvHelper);    /* the helper's prologue ends here */
    AddPosition(0, 4, 1, pvMain);       /* the secondary program's code */
    AllocateCode(32);
    ASSERT_EQ(f.Run([&] { BuildDebugLineProgram(psState, &sHw); }), UF_OK) << f.alloc.printed;

    EXPECT_EQ(Rows(), (std::vector<ROW>{{0, 2, 1, 1, 0, 0},
                                        {8, 3, 1, 1, 0, 0},
                                        {12, 0, 1, 0, 0, 0},
                                        {20, 2, 1, 0, 0, 0},
                                        {24, 3, 1, 1, 0, 0},
                                        {28, 3, 1, 0, 1, 0},
                                        {32, uLines, 1, 0, 0, 1}}));
    EXPECT_EQ(Debug()->uCodeRangeStart, 0u);
    EXPECT_EQ(Debug()->uCodeRangeEnd, 32u);
    const DWARF_ATTR *psStmtList = DwarfFindAttribute(Debug()->psEntries->psRoot, DW_AT_stmt_list);
    ASSERT_NE(psStmtList, nullptr);
    EXPECT_EQ(psStmtList->sValue.sSecOffset.pvTarget, Producer()->psLinePrograms);
    ASSERT_NE(Producer()->psLinePrograms->psFiles, nullptr);
    EXPECT_STREQ(Producer()->psLinePrograms->psFiles->pszName, "<.debug.source.1>");

    /* The caller's list is as the layout left it, without the compile's scopes. */
    std::vector<uint64_t> auAddresses;
    for (const UNIFLEX_HW_LINE_RECORD *ps = sHw.psLineList; ps != nullptr; ps = ps->psNext) {
        auAddresses.push_back(ps->uPosition);
        EXPECT_EQ(ps->pvDebugScope, nullptr);
    }
    EXPECT_EQ(auAddresses, (std::vector<uint64_t>{0, 28, 24, 20, 16, 12, 8, 4, 0}));
}

/*
 * The image of a program whose function was inlined at both its calls: no out-of-line code of
 * it remains, so only its abstract instance is described; the readers find the inlined
 * subroutines, the line table and a symbol for the main program, and verify the whole (once the
 * relocations are applied: every list offset is one).
 */
TEST_F(DebugImageTest, TheImageOfAnInlinedProgramPassesTheReaders)
{
    ASSERT_EQ(Describe(TwoCalls()), UF_OK) << f.alloc.printed;
    ASSERT_EQ(Prepare(), UF_OK) << f.alloc.printed;
    ASSERT_EQ(InlineAll(), UF_OK) << f.alloc.printed << Dump();
    SRC_FUNCTION *psHelper = FunctionOfLabel(3);
    DWARF_DIE *psConcrete = static_cast<DWARF_DIE *>(psHelper->psOutOfLineInstance);
    ASSERT_NE(psConcrete, nullptr);
    PlaceMainProgram();
    /* A subroutine's FDE, which stays. */
    DWARF_FDE *psSubroutineFDE = nullptr;
    Do([&] {
        psSubroutineFDE =
            DwarfNewFDE(Producer(), Debug()->psFrameGroup, Debug()->psFrameGroup->psCIEs, 0);
        psSubroutineFDE->uAddressRange = 8;
    });
    ASSERT_EQ(f.Run([&] {
        BuildDebugLineProgram(psState, &sHw);
        WriteDebugImageOfLayout(psState, &sHw);
    }),
              UF_OK)
        << f.alloc.printed;

    DWARF_DIE *psRoot = Debug()->psEntries->psRoot;
    EXPECT_EQ(psHelper->psOutOfLineInstance, nullptr);
    for (DWARF_DIE *ps = psRoot->psFirstChild; ps != nullptr; ps = ps->psNextSibling)
        EXPECT_NE(ps, psConcrete) << "the out-of-line instance without code stays";
    EXPECT_EQ(Debug()->psFrameGroup->psFDEs, psSubroutineFDE) << "the entry point's FDE stays";
    EXPECT_EQ(psSubroutineFDE->psNext, nullptr);
    EXPECT_EQ(Debug()->psFrameGroup->psLastFDE, psSubroutineFDE);
    EXPECT_EQ(psSubroutineFDE->uSegment, ~0ull);
    ASSERT_NE(sHw.puByteArray, nullptr);
    ASSERT_GT(sHw.uByteArrayCount, 64u);

    std::string sOut;
    EXPECT_EQ(Read("readelf -a -wi -wl -wf", &sOut), 0) << sOut;
    EXPECT_EQ(ReaderComplaints(sOut), std::vector<std::string>{}) << sOut;
    EXPECT_EQ(Read("llvm-dwarfdump-14 --verify", &sOut), 0) << sOut;
    EXPECT_NE(sOut.find("No errors."), std::string::npos) << sOut;

    EXPECT_EQ(Read("llvm-dwarfdump-14 --debug-info", &sOut), 0) << sOut;
    EXPECT_EQ(Count(sOut, "DW_TAG_inlined_subroutine"), 2u) << sOut;
    EXPECT_EQ(Count(sOut, "DW_AT_abstract_origin"), 2u) << sOut;
    EXPECT_EQ(Count(sOut, "DW_AT_call_line"), 2u) << sOut;
    for (const char *psz : {"DW_AT_inline\t(DW_INL_inlined)", "DW_AT_name\t(\"L3\")",
                            "DW_AT_name\t(\"MAIN\")", "DW_AT_stmt_list"})
        EXPECT_NE(sOut.find(psz), std::string::npos) << psz << "\n" << sOut;

    EXPECT_EQ(Read("llvm-dwarfdump-14 --debug-frame", &sOut), 0) << sOut;
    EXPECT_EQ(Count(sOut, " FDE "), 1u) << sOut;
    EXPECT_EQ(Read("llvm-dwarfdump-14 --debug-line", &sOut), 0) << sOut;
    EXPECT_NE(sOut.find("end_sequence"), std::string::npos) << sOut;
    EXPECT_EQ(Read("readelf -s", &sOut), 0) << sOut;
    size_t uMain = sOut.find(" MAIN\n");
    ASSERT_NE(uMain, std::string::npos) << sOut;
    std::string sMainLine =
        sOut.substr(sOut.rfind('\n', uMain) + 1, uMain - sOut.rfind('\n', uMain));
    EXPECT_NE(sMainLine.find("FUNC    LOCAL  DEFAULT"), std::string::npos) << sMainLine;
    EXPECT_EQ(sOut.find(" L3"), std::string::npos) << "a symbol for code that is not there";
}

/* A function's name comes from the caller's records: one that is not a string is refused, not
 * written. */
TEST_F(DebugImageTest, AFunctionNamedByANumberIsRefused)
{
    Records r;
    r.Unit();
    UNIFLEX_DIE *psMainRecord = r.Add(2, 1, DW_TAG_subprogram);
    r.Value(psMainRecord, DW_AT_name, UNIFLEX_DIE_ATTR_FORM_UDATA, 12);
    ASSERT_EQ(Describe(TwoCalls(2, 2), r.apsRecords.front().get()), UF_OK) << f.alloc.printed;
    FunctionOfLabel(-1)->uStartAddress = 0;
    AllocateCode(8);
    EXPECT_EQ(f.Run([&] {
        BuildDebugLineProgram(psState, &sHw);
        WriteDebugImageOfLayout(psState, &sHw);
    }),
              UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("A function's debug name is not a string."), std::string::npos)
        << f.alloc.printed;
    EXPECT_EQ(sHw.puByteArray, nullptr);
    bAborted = true;
}

} // namespace
