/*
 * Whole-tree operations on debugging-information entries: scope address
 * ranges gathered up the tree, and the two cloning modes of inlining.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/rbtree.h"
#include "dwarf/srcdef.h"
#include "dwarf_fixture.h"

namespace {

// Tests here build small trees of entries by hand, run one whole-tree operation on them and
// compare the result as text. Child and GiveRanges set up the input, while Ranges and Codes turn a
// DIE's range list or attribute list into a string, so that one comparison covers both content and
// order. Calls that allocate through the producer are made inside Do. The tests that build trees
// outside a unit free them at their end, starting with the map that points into them.
class DwarfDIETest : public DwarfTest {
protected:
    // Creates a DIE and links it under the parent at once. The clone tests depend on children
    // being kept in the order of these calls.
    DWARF_DIE *Child(DWARF_DIE *psParent, uint32_t uTag)
    {
        DWARF_DIE *psDIE = DwarfNewDIE(&sProducer, uTag);
        DwarfAddChild(psParent, psDIE);
        return psDIE;
    }

    /* Gives a DIE a range list of its own, as the layout does for the scope of an
     * instruction. */
    void GiveRanges(DWARF_COMPILATION_UNIT *psUnit, DWARF_DIE *psDIE,
                    std::initializer_list<std::pair<uint32_t, uint32_t>> ranges)
    {
        // Neither psEntries nor the last entry's psNext is set to null here, so the walk in Ranges
        // relies on DwarfAlloc returning zeroed memory.
        DWARF_LOC_LIST *psList =
            static_cast<DWARF_LOC_LIST *>(DwarfAlloc(&sProducer, sizeof(DWARF_LOC_LIST)));
        DWARF_LOC_ENTRY **ppsTail = &psList->psEntries;
        for (auto r : ranges) {
            DWARF_LOC_ENTRY *ps =
                static_cast<DWARF_LOC_ENTRY *>(DwarfAlloc(&sProducer, sizeof(DWARF_LOC_ENTRY)));
            ps->uBegin = r.first;
            ps->uEnd = r.second;
            *ppsTail = ps;
            // Moving the tail pointer to the new entry's link keeps the entries in the order
            // given, with no special case for the first one.
            ppsTail = &ps->psNext;
        }
        // The list is reachable from two places: the unit's chain, where the newest list comes
        // first, and the attribute added to the DIE.
        psList->psNext = psUnit->psRangeLists;
        psUnit->psRangeLists = psList;
        DwarfAddAttribute(psDIE, DwarfNewRangesAttribute(&sProducer, psList));
    }

    // Writes the ranges as half-open intervals, such as "[4,8)[12,16)". A DIE without the
    // attribute gives "none", while one with an empty list would give an empty string, so the two
    // cases stay apart.
    static std::string Ranges(const DWARF_DIE *psDIE)
    {
        const DWARF_ATTR *psAttr = DwarfFindAttribute(psDIE, DW_AT_ranges);
        if (psAttr == nullptr)
            return "none";
        std::string s;
        for (const DWARF_LOC_ENTRY *ps =
                 static_cast<const DWARF_LOC_LIST *>(psAttr->sValue.sSecOffset.pvTarget)->psEntries;
             ps != nullptr; ps = ps->psNext)
            s += "[" + std::to_string(ps->uBegin) + "," + std::to_string(ps->uEnd) + ")";
        return s;
    }

    // Writes the attribute codes in decimal, in list order, with a space after each. A name (3)
    // followed by a declaration line (59) gives "3 59 ".
    static std::string Codes(const DWARF_DIE *psDIE)
    {
        std::string s;
        for (const DWARF_ATTR *ps = psDIE->psAttrs; ps != nullptr; ps = ps->psNext)
            s += std::to_string(ps->uAttribute) + " ";
        return s;
    }
};

TEST_F(DwarfDIETest, ScopeRangesGatherUpToTheCompileUnit)
{
    DWARF_COMPILATION_UNIT *psUnit = NewUnit();
    DWARF_DIE *psRoot = psUnit->psRoot, *psMain = nullptr, *psBlock = nullptr, *psOther = nullptr;
    DWARF_DIE *psEmpty = nullptr, *psVar = nullptr;
    Do([&] {
        // The tree has a function with a nested block, a second function, and a third one without
        // code. The block's ranges lie outside its parent's own [0,4), so the parent can only
        // cover them by gathering from its child.
        psMain = Child(psRoot, DW_TAG_subprogram);
        GiveRanges(psUnit, psMain, {{0, 4}});
        psBlock = Child(psMain, DW_TAG_lexical_block);
        GiveRanges(psUnit, psBlock, {{4, 8}, {12, 16}});
        psVar = Child(psBlock, DW_TAG_variable);
        psOther = Child(psRoot, DW_TAG_subprogram);
        GiveRanges(psUnit, psOther, {{20, 24}});
        psEmpty = Child(psRoot, DW_TAG_subprogram);
        // The call on the root returns null, so the results are read from the attributes it leaves
        // on the DIEs.
        EXPECT_EQ(ComputeScopeRanges(&sProducer, psUnit, psRoot), nullptr);
    });
    EXPECT_EQ(Ranges(psBlock), "[4,8)[12,16)");
    // The function's own [0,4) touches the block's [4,8), and the two join into [0,8). The gap
    // from 8 to 12 is kept, so [12,16) stays separate.
    EXPECT_EQ(Ranges(psMain), "[0,8)[12,16)");
    EXPECT_EQ(Ranges(psOther), "[20,24)");
    // Where neither a DIE nor its children have ranges, no empty attribute is added.
    EXPECT_EQ(Ranges(psEmpty), "none");
    EXPECT_EQ(Ranges(psVar), "none");
    // The root had no ranges of its own and takes those of both functions in address order. 16 and
    // 20 do not touch, so [20,24) stays separate.
    EXPECT_EQ(Ranges(psRoot), "[0,8)[12,16)[20,24)");
    // Besides its ranges the root has a low pc of 0 in address form.
    const DWARF_ATTR *psLowPc = DwarfFindAttribute(psRoot, DW_AT_low_pc);
    ASSERT_NE(psLowPc, nullptr);
    EXPECT_EQ(psLowPc->eForm, (uint32_t)DW_FORM_addr);
    EXPECT_EQ(psLowPc->sValue.uConstant, 0u);
}

TEST_F(DwarfDIETest, AnAbstractCloneTakesThePerInstanceParts)
{
    DWARF_DIE *psFunc = nullptr, *psVar = nullptr, *psInlined = nullptr, *psBlock = nullptr,
              *psMember = nullptr, *psClone = nullptr;
    RBTREE *psMap = nullptr;
    Do([&] {
        psFunc = DwarfNewDIE(&sProducer, DW_TAG_subprogram);
        DwarfAddAttribute(psFunc, DwarfNewStringAttribute(&sProducer, DW_AT_name, "f"));
        DwarfAddAttribute(psFunc, DwarfNewUDataAttribute(&sProducer, DW_AT_decl_line, 7));
        // A low pc differs between instances, while the name and line above it are common to them.
        // The DIE thus has attributes of both kinds for the clone to split.
        DwarfAddAttribute(psFunc,
                          DwarfNewAttribute(&sProducer, DW_AT_low_pc, DW_FORM_addr, 16, nullptr));
        psVar = Child(psFunc, DW_TAG_variable);
        DwarfAddAttribute(psVar, DwarfNewStringAttribute(&sProducer, DW_AT_name, "v"));
        DwarfAddAttribute(psVar, DwarfNewAttribute(&sProducer, DW_AT_location, DW_FORM_exprloc, 0,
                                                   DwarfNewExprOp(&sProducer, DW_OP_regx, 3)));
        // The last three children have no attributes, so what happens to them in the clone depends
        // on their tags alone.
        psInlined = Child(psFunc, DW_TAG_inlined_subroutine);
        psBlock = Child(psFunc, DW_TAG_lexical_block);
        psMember = Child(psFunc, DW_TAG_member);
        psMap = CreateDebugMap(psState);
        // Passing true selects the mode that moves attributes out of the original. The map records
        // which clone stands for which original.
        psClone = CloneDIETree(&sProducer, psFunc, true, psMap);
    });
    ASSERT_NE(psClone, nullptr);
    /* The original keeps what every instance shares; the clone gets the rest and a way back. */
    EXPECT_EQ(Codes(psFunc), "3 59 ");
    // 17 is the low pc, taken over from the original, and 49 is the abstract origin, which is
    // added last.
    EXPECT_EQ(Codes(psClone), "17 49 ");
    EXPECT_EQ(DwarfFindAttribute(psClone, DW_AT_abstract_origin)->sValue.psDIE, psFunc);
    EXPECT_EQ(Codes(psVar), "3 ");

    std::vector<DWARF_DIE *> cloneChildren, funcChildren;
    for (DWARF_DIE *ps = psClone->psFirstChild; ps != nullptr; ps = ps->psNextSibling)
        cloneChildren.push_back(ps);
    for (DWARF_DIE *ps = psFunc->psFirstChild; ps != nullptr; ps = ps->psNextSibling)
        funcChildren.push_back(ps);
    // Four children went in and three come out, because the member gets no clone.
    ASSERT_EQ(cloneChildren.size(), 3u);
    EXPECT_EQ(cloneChildren[0]->uTag, (uint32_t)DW_TAG_variable);
    // The variable is split like the function: its location (2) moves to the clone and its name
    // stays behind, with an origin link (49) leading back.
    EXPECT_EQ(Codes(cloneChildren[0]), "2 49 ");
    EXPECT_EQ(cloneChildren[1], psInlined); /* moved, not cloned, and given no origin */
    EXPECT_EQ(Codes(psInlined), "");
    EXPECT_EQ(psInlined->psParent, psClone);
    // The block had no attributes either, yet it is cloned where the member is not.
    EXPECT_EQ(cloneChildren[2]->uTag, (uint32_t)DW_TAG_lexical_block);
    /* The empty member had nothing to give and stays only in the original. */
    EXPECT_EQ(funcChildren, (std::vector<DWARF_DIE *>{psVar, psBlock, psMember}));

    // Looks up the clone recorded for a DIE. Only the key matters for the search, so the value in
    // the search element can stay null. A DIE without an entry also gives null.
    auto Image = [&](DWARF_DIE *psKey) -> void * {
        DEBUG_MAP_ELEMENT sKey = {psKey, nullptr};
        auto *ps = static_cast<DEBUG_MAP_ELEMENT *>(RBTree_Find(psMap, &sKey));
        return ps != nullptr ? ps->pvValue : nullptr;
    };
    EXPECT_EQ(Image(psFunc), psClone);
    EXPECT_EQ(Image(psVar), cloneChildren[0]);
    EXPECT_EQ(Image(psBlock), cloneChildren[2]);
    EXPECT_EQ(Image(psMember), nullptr);
    // The inlined subroutine was moved, so there is no second DIE for the map to record.
    EXPECT_EQ(Image(psInlined), nullptr);
    Do([&] {
        // The two trees are freed from their roots. The inlined subroutine now hangs under the
        // clone and no longer under the function, so it is reached through one tree only.
        RBTree_Destroy(psState, psMap);
        DwarfFreeDIE(&sProducer, psClone);
        DwarfFreeDIE(&sProducer, psFunc);
    });
}

TEST_F(DwarfDIETest, ACopyingCloneDuplicatesEveryAttribute)
{
    DWARF_DIE *psFunc = nullptr, *psInlined = nullptr, *psClone = nullptr;
    RBTREE *psMap = nullptr;
    static uint8_t auBytes[2] = {5, 6};
    Do([&] {
        psFunc = DwarfNewDIE(&sProducer, DW_TAG_subprogram);
        DwarfAddAttribute(psFunc, DwarfNewStringAttribute(&sProducer, DW_AT_name, "f"));
        // For this operation the first operand is the length in bytes and the second holds the
        // address of a separate data block, cast to an integer. That makes it a good test of copy
        // depth, since copying the operands alone would share the block.
        DWARF_EXPR_OP *psValue = DwarfNewExprOp(&sProducer, DW_OP_implicit_value, 2);
        psValue->uOperand2 = (uint64_t)(uintptr_t)DwarfAlloc(&sProducer, 2);
        memcpy((void *)(uintptr_t)psValue->uOperand2, auBytes, 2);
        DwarfAddAttribute(
            psFunc, DwarfNewAttribute(&sProducer, DW_AT_location, DW_FORM_exprloc, 0, psValue));
        psInlined = Child(psFunc, DW_TAG_inlined_subroutine);
        DwarfAddAttribute(psInlined, DwarfNewUDataAttribute(&sProducer, DW_AT_decl_line, 3));
        psMap = CreateDebugMap(psState);
        // Passing false selects the copying mode, where the original must keep all it had.
        psClone = CloneDIETree(&sProducer, psFunc, false, psMap);
    });
    ASSERT_NE(psClone, nullptr);
    EXPECT_EQ(Codes(psClone), Codes(psFunc));
    // A full copy stands on its own, so it has no link back to the original.
    EXPECT_EQ(DwarfFindAttribute(psClone, DW_AT_abstract_origin), nullptr);
    const DWARF_ATTR *psName = DwarfFindAttribute(psClone, DW_AT_name);
    // The text is equal but the storage is not, so freeing one tree leaves the other's name
    // intact.
    EXPECT_NE(psName->sValue.sBlock.puData,
              DwarfFindAttribute(psFunc, DW_AT_name)->sValue.sBlock.puData);
    EXPECT_STREQ((const char *)psName->sValue.sBlock.puData, "f");
    const DWARF_ATTR *psLoc = DwarfFindAttribute(psClone, DW_AT_location);
    const DWARF_ATTR *psOldLoc = DwarfFindAttribute(psFunc, DW_AT_location);
    EXPECT_NE(psLoc->sValue.psExpr, psOldLoc->sValue.psExpr);
    // The expressions count as equal although their second operands hold different addresses, as
    // the next check shows. The comparison therefore looks at the bytes of the block and not at
    // the pointer.
    EXPECT_TRUE(DwarfExprsEqual(psLoc->sValue.psExpr, psOldLoc->sValue.psExpr));
    EXPECT_NE(psLoc->sValue.psExpr->uOperand2, psOldLoc->sValue.psExpr->uOperand2);
    ASSERT_NE(psClone->psFirstChild, nullptr);
    // In this mode an inlined subroutine is duplicated like its parent, whereas the abstract clone
    // takes the original DIE away.
    EXPECT_NE(psClone->psFirstChild, psInlined);
    EXPECT_EQ(psFunc->psFirstChild, psInlined);
    EXPECT_EQ(Codes(psClone->psFirstChild), "59 ");
    Do([&] {
        RBTree_Destroy(psState, psMap);
        DwarfFreeDIE(&sProducer, psClone);
        DwarfFreeDIE(&sProducer, psFunc);
    });
}

TEST_F(DwarfDIETest, RegisterNumbersByBank)
{
    // Each expected value is the start of the type's bank plus the register number. Temporaries
    // and hardware temporaries share the bank at 40000, so TEMP 0 gives 40000 and HWTEMP 1 gives
    // 40001. The last row uses 9999, the highest number that fits in a bank.
    struct {
        uint32_t uType, uNumber, uExpected;
    } asCases[] = {
        {QLU_REGTYPE_TEMP, 0, 40000},
        {QLU_REGTYPE_HWTEMP, 1, 40001},
        {QLU_REGTYPE_VERTEX_INPUT, 2, 50002},
        {QLU_REGTYPE_COEFFICIENT, 3, 60003},
        {QLU_REGTYPE_SHARED, 4, 70004},
        {QLU_REGTYPE_PIXEL_OUTPUT, 5, 30005},
        {QLU_REGTYPE_SPECIAL_CONSTANT, 6, 80006},
        {QLU_REGTYPE_SPECIAL_REGISTER, 7, 100007},
        {QLU_REGTYPE_OUTPUT, 8, 170008},
        {QLU_REGTYPE_INTERNAL, 9, 10009},
        {QLU_REGTYPE_SLOT, 10, 20010},
        {QLU_REGTYPE_HWPREDICATE, 11, 160011},
        {QLU_REGTYPE_LOCAL_MEM, 9999, 99999},
    };
    for (const auto &c : asCases) {
        uint32_t uNumber = 0;
        Do([&] { uNumber = DwarfRegisterNumber(psState, c.uType, c.uNumber); });
        EXPECT_EQ(uNumber, c.uExpected) << "type " << c.uType;
    }
    // A bank holds 10000 numbers. Without the check, temporary 10000 would become 50000, which is
    // already vertex input 0.
    ExpectInternalError([&] { DwarfRegisterNumber(psState, QLU_REGTYPE_TEMP, 10000); },
                        "uNumber < REG_BANK_SIZE");
    // These register types have no bank, so even number 0 must be refused.
    for (uint32_t uType : {(uint32_t)QLU_REGTYPE_IMMEDIATE, (uint32_t)QLU_REGTYPE_PREDICATE,
                           (uint32_t)QLU_REGTYPE_REGARRAY})
        ExpectInternalError([&] { DwarfRegisterNumber(psState, uType, 0); },
                            "no debug register numbers");
}

// Adds a DEBUG_ENTRIES bound to a new unit's root, so that types and variables made through it
// become children of that root. Its tests use the tree building and the text helpers of the base
// class.
class DebugEntriesTest : public DwarfDIETest {
protected:
    void SetUp() override
    {
        // The base class has to run first, since NewUnit and the pointer to sProducer below depend
        // on its set-up.
        DwarfDIETest::SetUp();
        psUnit = NewUnit();
        sEntries.psProducer = &sProducer;
        // MakeVariableDIE accepts this language only, as the end of the array test shows.
        sEntries.eLang = DW_LANG_ZUL_UniFlex;
        sEntries.psRoot = psUnit->psRoot;
    }
    void TearDown() override
    {
        // The entries are freed before the base class is torn down, because they still point to
        // its producer.
        Do([&] { FreeDebugEntries(&sEntries); });
        DwarfDIETest::TearDown();
    }

    // A missing attribute is reported as a failure and then read as all ones, so the test goes on
    // without reading a null pointer.
    static uint64_t UData(const DWARF_DIE *psDIE, uint32_t uAttribute)
    {
        const DWARF_ATTR *ps = DwarfFindAttribute(psDIE, uAttribute);
        EXPECT_NE(ps, nullptr) << "attribute " << uAttribute;
        return ps != nullptr ? ps->sValue.uConstant : ~0ull;
    }
    // A missing name and an empty one both give an empty string. A test that needs to tell them
    // apart has to look for the attribute itself.
    static std::string Name(const DWARF_DIE *psDIE)
    {
        const DWARF_ATTR *ps = DwarfFindAttribute(psDIE, DW_AT_name);
        return ps != nullptr ? (const char *)ps->sValue.sBlock.puData : "";
    }

    DWARF_COMPILATION_UNIT *psUnit = nullptr;
    DEBUG_ENTRIES sEntries{};
};

TEST_F(DebugEntriesTest, BaseTypesByFormatIndex)
{
    // Most types state their size in bytes, but ten bits are not a whole number of bytes, so C10
    // uses the bit-size attribute. The size attribute is therefore a column of the table.
    struct {
        uint32_t uIndex;
        const char *pszName;
        uint32_t uSizeAttribute;
        uint64_t uSize, uEncoding;
    } asCases[] = {
        {DEBUG_TYPE_F32, "F32", DW_AT_byte_size, 4, 7},
        {DEBUG_TYPE_F16, "F16", DW_AT_byte_size, 2, 4},
        {DEBUG_TYPE_C10, "C10", DW_AT_bit_size, 10, 13},
        {DEBUG_TYPE_U8, "U8", DW_AT_byte_size, 1, 14},
        {DEBUG_TYPE_I32, "I32", DW_AT_byte_size, 4, 5},
        {DEBUG_TYPE_U32, "U32", DW_AT_byte_size, 4, 7},
        {DEBUG_TYPE_I16, "I16", DW_AT_byte_size, 2, 5},
        {DEBUG_TYPE_U16, "U16", DW_AT_byte_size, 2, 7},
        {DEBUG_TYPE_U32_2, "U32", DW_AT_byte_size, 4, 7},
        {DEBUG_TYPE_I8_UN, "I8_UN", DW_AT_byte_size, 1, 5},
        {DEBUG_TYPE_U8_UN, "U8_UN", DW_AT_byte_size, 1, 7},
        {DEBUG_TYPE_EMPTY, "", DW_AT_byte_size, 0, 0},
        {DEBUG_TYPE_P, "P", DW_AT_byte_size, 1, 2},
    };
    for (const auto &c : asCases) {
        DWARF_DIE *psType = nullptr, *psAgain = nullptr;
        Do([&] {
            psType = GetTypeDIE(&sEntries, c.uIndex);
            // Asking twice must give the same DIE, so that a type used by many variables appears
            // in the tree once.
            psAgain = GetTypeDIE(&sEntries, c.uIndex);
        });
        SCOPED_TRACE(c.uIndex);
        EXPECT_EQ(psType, psAgain);
        EXPECT_EQ(psType->uTag, (uint32_t)DW_TAG_base_type);
        EXPECT_EQ(psType->psParent, psUnit->psRoot);
        EXPECT_EQ(Name(psType), c.pszName);
        EXPECT_EQ(UData(psType, c.uSizeAttribute), c.uSize);
        EXPECT_EQ(UData(psType, DW_AT_encoding), c.uEncoding);
    }
    // The count is the first index past the valid types, so this tests the exact limit.
    ExpectInternalError([&] { GetTypeDIE(&sEntries, DEBUG_TYPE_COUNT); },
                        "uIndex < DEBUG_TYPE_COUNT");
}

TEST_F(DebugEntriesTest, VectorTypesHaveFourChannels)
{
    // Each pair holds a vector type and the size of one channel in bytes: 4 for F32 and 1 for P.
    for (auto c : {std::make_pair((uint32_t)DEBUG_TYPE_VEC4_F32, 4u),
                   std::make_pair((uint32_t)DEBUG_TYPE_VEC4_P, 1u)}) {
        DWARF_DIE *psVector = nullptr;
        Do([&] { psVector = GetTypeDIE(&sEntries, c.first); });
        EXPECT_EQ(psVector->uTag, (uint32_t)DW_TAG_structure_type);
        EXPECT_EQ(DwarfFindAttribute(psVector, DW_AT_name), nullptr);
        EXPECT_EQ(UData(psVector, DW_AT_byte_size), 4u * c.second);
        // The test never asks for the scalar type itself. Making the vector has to create it and
        // store it in apsTypes, where it is found here.
        const DWARF_DIE *psElement =
            sEntries.apsTypes[c.first == DEBUG_TYPE_VEC4_F32 ? DEBUG_TYPE_F32 : DEBUG_TYPE_P];
        std::string sNames;
        uint32_t uChannel = 0;
        for (const DWARF_DIE *ps = psVector->psFirstChild; ps != nullptr;
             ps = ps->psNextSibling, uChannel++) {
            sNames += Name(ps);
            EXPECT_EQ(ps->uTag, (uint32_t)DW_TAG_member);
            // Channels are packed without gaps: F32 members start at 0, 4, 8 and 12, and P members
            // at 0, 1, 2 and 3.
            EXPECT_EQ(UData(ps, DW_AT_data_member_location), uChannel * c.second);
            EXPECT_EQ(DwarfFindAttribute(ps, DW_AT_type)->sValue.psDIE, psElement);
        }
        // One comparison covers the number of members, their names and their order.
        EXPECT_EQ(sNames, "rgba");
    }
}

TEST_F(DebugEntriesTest, ArraysAndVariables)
{
    DWARF_DIE *psVector = nullptr, *psFixed = nullptr, *psOpen = nullptr, *psTemp = nullptr,
              *psPlain = nullptr, *psLong = nullptr;
    std::string sLongName(150, 'n');
    Do([&] {
        psVector = GetTypeDIE(&sEntries, DEBUG_TYPE_VEC4_F32);
        psFixed = MakeArrayType(&sEntries, psVector, 8);
        // A length of -1 stands for an array of unknown size.
        psOpen = MakeArrayType(&sEntries, psVector, -1);
        psTemp = MakeVariableDIE(&sEntries, "TEMPARRAY", 3, psFixed);
        // An index of -1 leaves the name as it is, while the 3 in the call above is appended to
        // it.
        psPlain = MakeVariableDIE(&sEntries, "c", -1, psVector);
        psLong = MakeVariableDIE(&sEntries, sLongName.c_str(), 12, psVector);
    });
    const DWARF_DIE *psRange = psFixed->psFirstChild;
    ASSERT_NE(psRange, nullptr);
    EXPECT_EQ(psRange->uTag, (uint32_t)DW_TAG_subrange_type);
    EXPECT_EQ(UData(psRange, DW_AT_lower_bound), 0u);
    EXPECT_EQ(UData(psRange, DW_AT_count), 8u);
    EXPECT_EQ(DwarfFindAttribute(psRange, DW_AT_type)->sValue.psDIE,
              sEntries.apsTypes[DEBUG_TYPE_U32]);
    // The open array still has its subrange child. Only the count is left out, since a count of 0
    // would describe an empty array.
    EXPECT_EQ(DwarfFindAttribute(psOpen->psFirstChild, DW_AT_count), nullptr);
    EXPECT_EQ(DwarfFindAttribute(psFixed, DW_AT_type)->sValue.psDIE, psVector);

    EXPECT_EQ(Name(psTemp), "TEMPARRAY3");
    EXPECT_EQ(DwarfFindAttribute(psTemp, DW_AT_type)->sValue.psDIE, psFixed);
    EXPECT_EQ(Name(psPlain), "c");
    // The name is cut to 99 characters, and the index 12 that would have followed is lost with the
    // rest.
    EXPECT_EQ(Name(psLong), std::string(99, 'n'));
    EXPECT_EQ(psLong->psParent, psUnit->psRoot);

    // This comes last because the changed language makes further calls to MakeVariableDIE fail.
    sEntries.eLang = 0x1d;
    ExpectInternalError([&] { MakeVariableDIE(&sEntries, "x", 0, psVector); },
                        "eLang == DW_LANG_ZUL_UniFlex");
}

TEST_F(DebugEntriesTest, FileNamesAreNumberedInOrderOfFirstUse)
{
    Do([&] {
        // Numbering starts at 1. The repeated name further down gets its old number back and uses
        // up none, so the next new name is 3.
        EXPECT_EQ(DwarfFindOrAddName(&sEntries, "<.debug.source.1>"), 1u);
        EXPECT_EQ(DwarfFindOrAddName(&sEntries, "b.ufx"), 2u);
        EXPECT_EQ(DwarfFindOrAddName(&sEntries, "<.debug.source.1>"), 1u);
        EXPECT_EQ(DwarfFindOrAddName(&sEntries, "c.ufx"), 3u);
    });
}

} // namespace
