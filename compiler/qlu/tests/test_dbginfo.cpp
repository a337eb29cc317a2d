/*
 * The debug description of a converted program: the compile unit a program
 * without debug records gets, one subprogram per function, the scopes of the
 * code, and the tree built from a writer's debug records with its refusals.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "debug_info_fixture.h"
#include "dwarf/dbgdata.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dwarf.h"
#include "dwarf/tarnikdwarf.h"
#include "qlu.h"

using namespace uf;

namespace {

// Converts small programs through Describe, with or without a list of caller records, and inspects
// what that leaves in psState->psDwarfState: the entry tree under Root(), the functions and the
// source positions of the instructions. The variable tests then run DescribeVariablesForDebugger,
// which needs the converted program, and follow the variable list, the tracked list and the
// definition sets on instruction destinations. The fixed register test needs no program and edits
// entry locations directly. The refusal cases send malformed records down the same Describe path
// and expect an error code together with a printed reason.
class DebugInfoTest : public DebugDescriptionTest {
protected:
    /* A program calling the function of label 3. */
    static UfProgram WithACall()
    {
        // Each added instruction takes the next source line: the main label is 1, the call 2, its
        // return 3, label 3 is 4 and the last return 5. The declaration line checks depend on this
        // count, so inserting an instruction here shifts them.
        UfProgram p;
        p.Main();
        p.Add(UFOP_CALL, Reg(UFREG_TYPE_TEMP, 0, UF_REGFORMAT_F32), {Label(3)});
        p.Add(UFOP_RET);
        p.Label(3);
        p.Add(UFOP_RET);
        return p;
    }
};

TEST_F(DebugInfoTest, AProgramWithoutRecordsGetsAUniflexUnitWithASubprogramPerFunction)
{
    // No record list is passed, so the unit, its name and its subprograms must all be made up from
    // the program itself.
    ASSERT_EQ(Describe(WithACall()), UF_OK) << f.alloc.printed;
    DWARF_DIE *psRoot = Root();
    ASSERT_NE(psRoot, nullptr);
    EXPECT_EQ(psRoot->uTag, (uint32_t)DW_TAG_compile_unit);
    EXPECT_EQ(Name(psRoot), "<.debug.source.1>");
    const DWARF_ATTR *psLang = DwarfFindAttribute(psRoot, DW_AT_language);
    ASSERT_NE(psLang, nullptr);
    EXPECT_EQ(psLang->sValue.uConstant, 0xFEB0u);
    const DWARF_ATTR *psProducer = DwarfFindAttribute(psRoot, DW_AT_producer);
    ASSERT_NE(psProducer, nullptr);
    // The producer string is held as a block attribute, so its bytes are read through sBlock; the
    // comparison also needs the terminating zero to be stored with them.
    EXPECT_STREQ(reinterpret_cast<const char *>(psProducer->sValue.sBlock.puData),
                 "ZUL QLU Compiler");

    std::vector<DWARF_DIE *> apsSubs = Children(psRoot, DW_TAG_subprogram);
    ASSERT_EQ(apsSubs.size(), 2u);
    /* Ascending line order: the main program's label is line 1, label 3's line 4. */
    EXPECT_EQ(Name(apsSubs[0]), "MAIN");
    // Only the entry function may carry this attribute; the check on the second subprogram below
    // is the other half of the rule.
    EXPECT_NE(DwarfFindAttribute(apsSubs[0], DW_AT_main_subprogram), nullptr);
    EXPECT_EQ(Name(apsSubs[1]), "L3");
    EXPECT_EQ(DwarfFindAttribute(apsSubs[1], DW_AT_main_subprogram), nullptr);
    const DWARF_ATTR *psLine = DwarfFindAttribute(apsSubs[1], DW_AT_decl_line);
    ASSERT_NE(psLine, nullptr);
    EXPECT_EQ(psLine->sValue.uConstant, 4u);
    const DWARF_ATTR *psFile = DwarfFindAttribute(apsSubs[1], DW_AT_decl_file);
    ASSERT_NE(psFile, nullptr);
    // File 1 is the unit's own name, the first entry of the file table, because nothing in this
    // program names another file.
    EXPECT_EQ(psFile->sValue.uConstant, 1u);

    /* Every instruction is in its function's scope, in the unit's file. */
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc) {
        // Goes from the compiler's function to its debug counterpart, whose out-of-line instance
        // is the scope expected on all of its code.
        SRC_FUNCTION *psFunction = FindSrcFunction(psState, psFunc);
        ASSERT_NE(psFunction, nullptr);
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
            // Despite its name, pvFile on a block's position holds the scope entry, the same
            // pointer the instructions keep in psDebugScope.
            EXPECT_EQ(psBlock->sDebugPos.pvFile, psFunction->psOutOfLineInstance);
            for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
                EXPECT_EQ(ps->sSrcPosition.psDebugScope, psFunction->psOutOfLineInstance);
                EXPECT_EQ(ps->sSrcPosition.uFile, 1u);
            }
        }
    }
    // The unit has to be registered with the producer as well as reachable from the debug state,
    // and both must lead to the same root entry.
    ASSERT_NE(psState->psDwarfState->psProducer->psCompilationUnits, nullptr);
    EXPECT_EQ(psState->psDwarfState->psProducer->psCompilationUnits->psRoot, psRoot);
    ASSERT_NE(psState->psDwarfState->psFrameGroup, nullptr);
    // Frame descriptions are created against a CIE, so the group must already hold one before any
    // code is laid out.
    EXPECT_NE(psState->psDwarfState->psFrameGroup->psCIEs, nullptr);
}

TEST_F(DebugInfoTest, RecordsBecomeATreeOrderedByRecordIndexWithTheirScopes)
{
    // The arguments of Add are the record's index, its parent's index and its tag. Unit() is
    // record 1, so the tree here is 1 over 2 and 6, and 2 over 5 and 4.
    Records r;
    UNIFLEX_DIE *psUnit = r.Unit();
    UNIFLEX_DIE *psSub = r.Add(2, 1, DW_TAG_subprogram);
    r.String(psSub, DW_AT_name, "kernel");
    // Only the subprogram names a file other than the unit's; every later expectation of file
    // index 2 comes from this string.
    r.String(psSub, DW_AT_decl_file, "inc.h");
    r.Value(psSub, DW_AT_external, UNIFLEX_DIE_ATTR_FORM_UDATA, 1);
    /* Listed out of index order, under one parent. */
    UNIFLEX_DIE *psLate = r.Add(5, 2, DW_TAG_lexical_block);
    UNIFLEX_DIE *psEarly = r.Add(4, 2, DW_TAG_lexical_block);
    // Record 4 alone gets a line, which is how the two otherwise similar blocks are told apart
    // after the conversion.
    r.Value(psEarly, DW_AT_decl_line, UNIFLEX_DIE_ATTR_FORM_UDATA, 7);
    UNIFLEX_DIE *psType = r.Add(6, 1, DW_TAG_base_type);
    // The reference is by record index and points to a record with a higher index than its own, so
    // it can only be resolved to an entry once record 6 has one.
    r.Value(psLate, DW_AT_type, UNIFLEX_DIE_ATTR_FORM_REF, 6);
    (void)psUnit;
    (void)psType;

    UfProgram p;
    p.Main();
    // uSrcPos2 selects a scope by record index. The label's scope is block 5, not a subprogram, so
    // finding the function's entry means climbing from 5 to its parent 2.
    p.insts.back().uSrcPos2 = 5; /* the main program's scope: the later block */
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0), {Src(UFREG_TYPE_VSINPUT, 0)}).uSrcPos2 = 4;
    p.Add(UFOP_RET);
    ASSERT_EQ(Describe(p, r.apsRecords.front().get()), UF_OK) << f.alloc.printed;

    DWARF_DIE *psRoot = Root();
    EXPECT_EQ(Name(psRoot), "shader.cl");
    std::vector<DWARF_DIE *> apsSubs = Children(psRoot, DW_TAG_subprogram);
    ASSERT_EQ(apsSubs.size(), 1u);
    DWARF_DIE *psKernel = apsSubs[0];
    /* Not a Uniflex unit: no subprograms of its own. */
    EXPECT_EQ(Name(psKernel), "kernel");
    const DWARF_ATTR *psExternal = DwarfFindAttribute(psKernel, DW_AT_external);
    ASSERT_NE(psExternal, nullptr);
    // The record gave the number 1 in a data form; the tree turns it into a flag whose mere
    // presence means true.
    EXPECT_EQ(psExternal->eForm, (uint32_t)DW_FORM_flag_present);
    const DWARF_ATTR *psFile = DwarfFindAttribute(psKernel, DW_AT_decl_file);
    ASSERT_NE(psFile, nullptr);
    // The file was given as a string and is written as an index into the file table.
    EXPECT_EQ(psFile->eForm, (uint32_t)DW_FORM_udata);
    EXPECT_EQ(psFile->sValue.uConstant, 2u); /* after the unit's own name */

    std::vector<DWARF_DIE *> apsBlocks = Children(psKernel, DW_TAG_lexical_block);
    ASSERT_EQ(apsBlocks.size(), 2u);
    EXPECT_NE(DwarfFindAttribute(apsBlocks[0], DW_AT_decl_line), nullptr) << "index 4 first";
    const DWARF_ATTR *psTypeRef = DwarfFindAttribute(apsBlocks[1], DW_AT_type);
    ASSERT_NE(psTypeRef, nullptr);
    // The attribute now points to the entry built for record 6 and no longer holds the number 6.
    EXPECT_EQ(psTypeRef->sValue.psDIE->uTag, (uint32_t)DW_TAG_base_type);

    /* The main program's function sits in the subprogram above its scope record. */
    SRC_FUNCTION *psMain = FindSrcFunction(psState, psState->psMainFirstFragment);
    ASSERT_NE(psMain, nullptr);
    EXPECT_EQ(psMain->psOutOfLineInstance, psKernel);
    EXPECT_EQ(psMain->psScope, psRoot);
    EXPECT_EQ(psMain->uFileIndex, 2u);
    /* What the move of line 2 became is in the earlier block's scope. */
    uint32_t uAtLine2 = 0;
    CFG *psCfg = &psState->psMainFirstFragment->sCfg;
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
        for (INST *ps = GetFirstInst(psCfg->apsAllBlocks[uBlock]); ps != nullptr;
             ps = GetNextInst(ps))
            if (ps->sSrcPosition.uLine == 2) {
                uAtLine2++;
                EXPECT_EQ(ps->sSrcPosition.psDebugScope, apsBlocks[0]);
                // Block 4 names no file of its own; 2 is the index of the file named by the
                // subprogram around it.
                EXPECT_EQ(ps->sSrcPosition.uFile, 2u);
            }
    EXPECT_GT(uAtLine2, 0u) << Dump();
}

/* The variables of a Uniflex unit: the registers the program writes, its static constants by
 * groups of four; the instructions that write a variable's register define its field. */
TEST_F(DebugInfoTest, WrittenRegistersAndConstantsBecomeVariablesDefinedByTheirWriters)
{
    // Has to be set before Describe, because the register map is kept or dropped during the
    // conversion and the variables are described from it afterwards.
    psState->uCompilerFlags2 |= UF2_ENABLE_DEBUG_TABLES; /* the conversion keeps its register map */
    // One bit per constant, so a single word covers all eight. Bits 5 and 6 are set, and 5 / 4 and
    // 6 / 4 both give 1, hence one variable c1 that starts at constant 4.
    static const uint32_t auFlags[1] = {(1u << 5) | (1u << 6)};
    static const uint32_t auValues[8] = {0, 0, 0, 0, 0, 0x3F800000u, 0x40000000u, 0};
    // Static because psState keeps the address and outlives the locals of this test body.
    static const UNIFLEX_STATIC_CONST_MAP sMap = {8, auFlags, auValues};
    psState->psStaticConstMap = &sMap;
    UfProgram p;
    p.Main();
    // Writes r1.x here and r1.y in the next instruction; z and w are never written, which
    // separates the size of the variable from the fields that get definitions.
    p.Add(UFOP_MOV, TD(1, "x"), {Src(UFREG_TYPE_VSINPUT, 0, "x")});
    p.Add(UFOP_ADD, TD(1, "y"), {TS(1, "x"), TS(1, "x")});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0), {TS(1, "xyyy")});
    p.Add(UFOP_RET);
    ASSERT_EQ(Describe(p), UF_OK) << f.alloc.printed;
    ASSERT_EQ(f.Run([&] { DescribeVariablesForDebugger(psState); }), UF_OK) << f.alloc.printed;

    std::map<std::string, SRC_VARIABLE *> byName;
    for (SRC_VARIABLE *ps = psState->psDwarfState->psVariableHead; ps != nullptr;
         ps = ps->sListLink.psNext)
        byName[Name(static_cast<DWARF_DIE *>(ps->psDIE))] = ps;

    /* Constants 5 and 6 are one variable of the four at 4 to 7. */
    ASSERT_EQ(byName.count("c1"), 1u);
    // Constants 0 to 3 have no bit set, so c0 must not appear, and c2 would begin at constant 8,
    // past the end of the map.
    EXPECT_EQ(byName.count("c0") + byName.count("c2"), 0u);
    const QLU_LOCATION &sConst = byName["c1"]->asEntryLocation[0];
    EXPECT_EQ(sConst.eKind, (uint32_t)QLU_LOC_CONST_BUFFER);
    EXPECT_EQ(sConst.u.sConst.uFirst, 4u);
    EXPECT_EQ(sConst.u.sConst.uBuffer, 18u);
    EXPECT_EQ(sConst.u.sConst.uCount, 4u);

    /* The written temporary: four fields, tracked, no entry location, defined by its writers. */
    ASSERT_EQ(byName.count("r1"), 1u) << "variables: " << byName.size();
    SRC_VARIABLE *psR1 = byName["r1"];
    // The variable covers the whole register, although the program writes only two of its
    // channels.
    EXPECT_EQ(psR1->uNumFields, 4u);
    bool bTracked = false;
    for (SRC_VARIABLE *ps = psState->psDwarfState->psTrackedHead; ps != nullptr;
         ps = ps->sTrackedLink.psNext)
        bTracked |= ps == psR1;
    EXPECT_TRUE(bTracked);
    // A temporary has no value on entry, so its location can only come from the definitions in the
    // code.
    EXPECT_EQ(psR1->asEntryLocation[0].eKind, (uint32_t)QLU_LOC_NONE);
    /* r1.x and r1.y are defined where they are written; the output's four fields where it is. */
    std::map<SRC_VARIABLE *, std::set<uint32_t>> fieldsDefined;
    CFG *psCfg = &psState->psMainFirstFragment->sCfg;
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
        for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
             psInst = GetNextInst(psInst))
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                for (QLU_LIST_ENTRY *psLink = psInst->apsDestDbgData[uDest].psHead;
                     psLink != nullptr; psLink = psLink->psNext) {
                    // The set links entries through an embedded member, so the entry is recovered
                    // from its link before its definition can be read.
                    const SRC_DEF *psDef =
                        QLU_CONTAINER_OF(psLink, SRC_DEF_SET_ENTRY, sLink)->psSrcDef;
                    fieldsDefined[psDef->psVariable].insert(psDef->uField);
                }
    EXPECT_EQ(fieldsDefined[psR1], (std::set<uint32_t>{0, 1}));
    // The two variables are r1 and the output register; a third would mean that an instruction
    // defines something the program does not write.
    ASSERT_EQ(fieldsDefined.size(), 2u);
    for (const auto &sEntry : fieldsDefined) {
        if (sEntry.first != psR1) {
            EXPECT_EQ(sEntry.second, (std::set<uint32_t>{0, 1, 2, 3}));
        }
    }
    /* The maps are gone once the sets are seeded. */
    EXPECT_EQ(psState->psDwarfState->apsRegisterMaps, nullptr);
}

/* A variable record's register decides where it lives: an immediate is a constant for the
 * whole program, a temporary is followed through the code from the writers of its channels. */
TEST_F(DebugInfoTest, VariableRecordsTakeTheirLocationsFromTheirRegisters)
{
    psState->uCompilerFlags2 |= UF2_ENABLE_DEBUG_TABLES; /* the conversion keeps its register map */
    Records r;
    r.Unit();
    // The optional last arguments of Variable are a register count and a buffer count, both 1 when
    // left out, as the refusal cases below show.
    r.Variable(2, "k", Reg(UFREG_TYPE_IMMEDIATE, 7, UF_REGFORMAT_F32));
    r.Variable(3, "t", TD(0, "yz"), 2);
    r.Variable(4, "c", Reg(UFREG_TYPE_CONST, 3, UF_REGFORMAT_F32), 2, 2);
    UfProgram p;
    p.Main();
    p.Add(UFOP_MOV, TD(0, "yz"), {Src(UFREG_TYPE_VSINPUT, 0, "xy")});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0), {TS(0, "yyzz")});
    p.Add(UFOP_RET);
    ASSERT_EQ(Describe(p, r.apsRecords.front().get()), UF_OK) << f.alloc.printed;
    ASSERT_EQ(f.Run([&] { DescribeVariablesForDebugger(psState); }), UF_OK) << f.alloc.printed;

    std::map<std::string, SRC_VARIABLE *> byName;
    std::set<SRC_VARIABLE *> tracked;
    for (SRC_VARIABLE *ps = psState->psDwarfState->psVariableHead; ps != nullptr;
         ps = ps->sListLink.psNext)
        byName[Name(static_cast<DWARF_DIE *>(ps->psDIE))] = ps;
    for (SRC_VARIABLE *ps = psState->psDwarfState->psTrackedHead; ps != nullptr;
         ps = ps->sTrackedLink.psNext)
        tracked.insert(ps);
    ASSERT_EQ(byName.size(), 3u);

    SRC_VARIABLE *psK = byName["k"];
    ASSERT_EQ(psK->uNumFields, 1u);
    EXPECT_EQ(psK->asEntryLocation[0].eKind, (uint32_t)QLU_LOC_CONSTANT);
    EXPECT_EQ(psK->asEntryLocation[0].u.uConstant, 7u);
    // A constant holds for the whole program, so there is nothing to follow through the code and
    // the variable stays off the tracked list.
    EXPECT_EQ(tracked.count(psK), 0u);

    /* Both buffers' two constants are one field's location. */
    SRC_VARIABLE *psC = byName["c"];
    ASSERT_EQ(psC->uNumFields, 1u);
    EXPECT_EQ(psC->asEntryLocation[0].eKind, (uint32_t)QLU_LOC_CONST_BUFFER);
    // Register 3 begins at constant 12, as each constant register holds four: 3 * 4 = 12.
    EXPECT_EQ(psC->asEntryLocation[0].u.sConst.uFirst, 12u);
    EXPECT_EQ(psC->asEntryLocation[0].u.sConst.uCount, 2u);
    EXPECT_EQ(psC->asEntryLocation[0].u.sConst.uBufferCount, 2u);

    /* r0.y and r0.z are the two fields, defined by what writes them. */
    SRC_VARIABLE *psT = byName["t"];
    ASSERT_EQ(psT->uNumFields, 2u);
    EXPECT_EQ(tracked.count(psT), 1u);
    EXPECT_EQ(psT->asEntryLocation[0].eKind, (uint32_t)QLU_LOC_NONE);
    // Reads the definitions from the variable's own list, not from the instructions. Fields are
    // numbered by position within the variable, so r0.y is field 0 and r0.z is field 1.
    std::set<uint32_t> fields;
    for (const SRC_DEF *psDef = psT->psDefHead; psDef != nullptr;
         psDef = psDef->sVariableLink.psNext)
        fields.insert(psDef->uField);
    EXPECT_EQ(fields, (std::set<uint32_t>{0, 1}));
}

/* A fixed register that drops its last registers, or hands a run to another record, takes the
 * entry locations in them along; locations in other records stay. */
TEST_F(DebugInfoTest, EntryLocationsFollowTheirFixedRegisters)
{
    // Left empty on purpose: the locations refer to these registers by address, and the checks
    // compare only those addresses and the offsets.
    FIXED_REG sFrom{}, sTo{}, sOther{};
    SRC_VARIABLE *psVariable = nullptr;
    Do([&] { psVariable = NewSrcVariable(psState, nullptr, 5); });
    for (uint32_t uField = 0; uField < 5; uField++) {
        QLU_LOCATION &sLocation = psVariable->asEntryLocation[uField];
        sLocation.eKind = QLU_LOC_FIXED_REG;
        // Fields 0 to 3 lie at offsets 0 to 3 of sFrom. Field 4 lies at offset 3 of sOther, the
        // same offset that is cleared in sFrom, so matching by offset alone would be caught.
        sLocation.u.sFixedReg.psFixedReg = uField < 4 ? &sFrom : &sOther;
        sLocation.u.sFixedReg.uOffset = uField < 4 ? uField : 3;
    }
    Do([&] {
        // Moves the run of two registers from offset 1 of sFrom to the start of sTo: field 1 goes
        // from offset 1 to 0 and field 2 from 2 to 1. The call is given no variable, so the
        // locations must be found through psState.
        MoveFixedRegDebugLocations(psState, &sFrom, &sTo, 1, 2);
        // Drops what lies at offset 3 or above in sFrom. Field 3 loses its location, while field 0
        // at offset 0 keeps its own.
        ClearFixedRegDebugLocations(psState, &sFrom, 3);
    });
    const struct {
        uint32_t eKind;
        const FIXED_REG *psFixedReg;
        uint32_t uOffset;
    } asExpected[] = {{QLU_LOC_FIXED_REG, &sFrom, 0},
                      {QLU_LOC_FIXED_REG, &sTo, 0},
                      {QLU_LOC_FIXED_REG, &sTo, 1},
                      {QLU_LOC_NONE, nullptr, 0},
                      {QLU_LOC_FIXED_REG, &sOther, 3}};
    for (uint32_t uField = 0; uField < 5; uField++) {
        SCOPED_TRACE(uField);
        const QLU_LOCATION &sLocation = psVariable->asEntryLocation[uField];
        EXPECT_EQ(sLocation.eKind, asExpected[uField].eKind);
        // The register and offset mean something only for this kind of location, so the cleared
        // field is checked by its kind alone.
        if (sLocation.eKind == QLU_LOC_FIXED_REG) {
            EXPECT_EQ(sLocation.u.sFixedReg.psFixedReg, asExpected[uField].psFixedReg);
            EXPECT_EQ(sLocation.u.sFixedReg.uOffset, asExpected[uField].uOffset);
        }
    }
}

/* The records come from the caller: what does not make a tree is the caller's error. */
struct REFUSAL_CASE {
    // Also becomes the test's name once all but letters and digits are removed, so two cases must
    // still differ after that.
    const char *pszCase;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Each must add
    // at least one record, since the test passes the first one on.
    void (*pfnBuild)(Records &);
    // A fragment of the printed message, enough to show that the intended check refused the
    // records and not some other one.
    const char *pszMessage;
};

// Each case breaks one rule and keeps the rest of its records valid, so that the expected message
// is the one reached.
const REFUSAL_CASE g_asRefusals[] = {
    {"no compile unit", [](Records &r) { r.Add(2, 1, DW_TAG_subprogram); },
     "not among the records"},
    {"a missing parent",
     [](Records &r) {
         r.Unit();
         r.Add(2, 9, DW_TAG_subprogram);
     },
     "not among the records"},
    {"two units",
     [](Records &r) {
         r.Unit();
         // A parent index of 0 marks a record without a parent, as the unit itself has.
         r.Add(2, 0, DW_TAG_compile_unit);
     },
     "two compile units"},
    {"a cycle",
     [](Records &r) {
         r.Unit();
         // Records 2 and 3 are each other's parent. Both parents exist, so the lookup succeeds,
         // but climbing from either one never reaches the unit.
         r.Add(2, 3, DW_TAG_lexical_block);
         r.Add(3, 2, DW_TAG_lexical_block);
     },
     "cycle"},
    {"one index twice",
     [](Records &r) {
         r.Unit();
         r.Add(2, 1, DW_TAG_subprogram);
         r.Add(2, 1, DW_TAG_subprogram);
     },
     "one index"},
    {"a huge index",
     [](Records &r) {
         r.Unit();
         // Still positive as a signed 32-bit number, so it takes an upper limit to refuse it, not
         // a test of the sign.
         r.Add(0x7FFFFFF0, 1, DW_TAG_subprogram);
     },
     "out of range"},
    {"a reference to nothing",
     [](Records &r) {
         UNIFLEX_DIE *ps = r.Unit();
         r.Value(ps, DW_AT_type, UNIFLEX_DIE_ATTR_FORM_REF, 77);
     },
     "refers to a record"},
    /* Locations a register cannot give. */
    {"a location of no buffers",
     [](Records &r) {
         r.Unit();
         r.Variable(2, "v", TD(0, "x"), 1, 0);
     },
     "cannot have"},
    {"a location of more fields than registers",
     [](Records &r) {
         r.Unit();
         // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits; the request must be refused
         // even though such a product looks small.
         r.Variable(2, "v", TD(0, "x"), 0x10000, 0x10000);
     },
     "cannot have"},
    {"a temporary over several buffers",
     [](Records &r) {
         r.Unit();
         // Two buffers are accepted for a constant register, as variable c above shows, but a
         // temporary does not live in a buffer.
         r.Variable(2, "v", TD(0, "x"), 1, 2);
     },
     "cannot have"},
    {"a temporary as the base of an indexed variable",
     [](Records &r) {
         r.Unit();
         // Variable returns the attribute it made, and the case rewrites it into the indexed
         // memory form, filling in the address, base and count that this form uses.
         UNIFLEX_DIE_ATTR *ps = r.Variable(2, "v", TD(0, "x"));
         ps->eForm = UNIFLEX_DIE_ATTR_FORM_MEMORY;
         ps->u.sIndexed.sAddress = TD(1, "x");
         ps->u.sIndexed.sBase = TD(0, "x");
         ps->u.sIndexed.uCount = 1;
     },
     "cannot have"},
    {"a unit without a language",
     [](Records &r) {
         // Adds the unit by hand because Unit() supplies a language, which is just what has to be
         // absent here.
         UNIFLEX_DIE *ps = r.Add(1, 0, DW_TAG_compile_unit);
         r.String(ps, DW_AT_name, "a");
     },
     "no language"},
};

class DebugRecordRefusalTest : public DebugInfoTest,
                               public ::testing::WithParamInterface<REFUSAL_CASE> {};

TEST_P(DebugRecordRefusalTest, RecordsThatMakeNoTreeAreRefused)
{
    Records r;
    // Must run before apsRecords.front() is used; the list handed to Describe starts at whichever
    // record the case added first, which need not be a unit.
    GetParam().pfnBuild(r);
    UfProgram p;
    p.Main();
    p.Add(UFOP_RET);
    // The program itself is valid, so the error can only come from the records.
    EXPECT_EQ(Describe(p, r.apsRecords.front().get()), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find(GetParam().pszMessage), std::string::npos) << f.alloc.printed;
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugRecordRefusalTest, ::testing::ValuesIn(g_asRefusals),
                         [](const ::testing::TestParamInfo<REFUSAL_CASE> &info) {
                             std::string s;
                             for (const char *pc = info.param.pszCase; *pc != 0; pc++)
                                 if (isalnum((unsigned char)*pc))
                                     s += *pc;
                             return s;
                         });

} // namespace
