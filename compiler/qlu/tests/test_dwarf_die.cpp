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

class DwarfDIETest : public DwarfTest {
protected:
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
        DWARF_LOC_LIST *psList =
            static_cast<DWARF_LOC_LIST *>(DwarfAlloc(&sProducer, sizeof(DWARF_LOC_LIST)));
        DWARF_LOC_ENTRY **ppsTail = &psList->psEntries;
        for (auto r : ranges) {
            DWARF_LOC_ENTRY *ps =
                static_cast<DWARF_LOC_ENTRY *>(DwarfAlloc(&sProducer, sizeof(DWARF_LOC_ENTRY)));
            ps->uBegin = r.first;
            ps->uEnd = r.second;
            *ppsTail = ps;
            ppsTail = &ps->psNext;
        }
        psList->psNext = psUnit->psRangeLists;
        psUnit->psRangeLists = psList;
        DwarfAddAttribute(psDIE, DwarfNewRangesAttribute(&sProducer, psList));
    }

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
        psMain = Child(psRoot, DW_TAG_subprogram);
        GiveRanges(psUnit, psMain, {{0, 4}});
        psBlock = Child(psMain, DW_TAG_lexical_block);
        GiveRanges(psUnit, psBlock, {{4, 8}, {12, 16}});
        psVar = Child(psBlock, DW_TAG_variable);
        psOther = Child(psRoot, DW_TAG_subprogram);
        GiveRanges(psUnit, psOther, {{20, 24}});
        psEmpty = Child(psRoot, DW_TAG_subprogram);
        EXPECT_EQ(ComputeScopeRanges(&sProducer, psUnit, psRoot), nullptr);
    });
    EXPECT_EQ(Ranges(psBlock), "[4,8)[12,16)");
    EXPECT_EQ(Ranges(psMain), "[0,8)[12,16)");
    EXPECT_EQ(Ranges(psOther), "[20,24)");
    EXPECT_EQ(Ranges(psEmpty), "none");
    EXPECT_EQ(Ranges(psVar), "none");
    EXPECT_EQ(Ranges(psRoot), "[0,8)[12,16)[20,24)");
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
        DwarfAddAttribute(psFunc,
                          DwarfNewAttribute(&sProducer, DW_AT_low_pc, DW_FORM_addr, 16, nullptr));
        psVar = Child(psFunc, DW_TAG_variable);
        DwarfAddAttribute(psVar, DwarfNewStringAttribute(&sProducer, DW_AT_name, "v"));
        DwarfAddAttribute(psVar, DwarfNewAttribute(&sProducer, DW_AT_location, DW_FORM_exprloc, 0,
                                                   DwarfNewExprOp(&sProducer, DW_OP_regx, 3)));
        psInlined = Child(psFunc, DW_TAG_inlined_subroutine);
        psBlock = Child(psFunc, DW_TAG_lexical_block);
        psMember = Child(psFunc, DW_TAG_member);
        psMap = CreateDebugMap(psState);
        psClone = CloneDIETree(&sProducer, psFunc, true, psMap);
    });
    ASSERT_NE(psClone, nullptr);
    /* The original keeps what every instance shares; the clone gets the rest and a way back. */
    EXPECT_EQ(Codes(psFunc), "3 59 ");
    EXPECT_EQ(Codes(psClone), "17 49 ");
    EXPECT_EQ(DwarfFindAttribute(psClone, DW_AT_abstract_origin)->sValue.psDIE, psFunc);
    EXPECT_EQ(Codes(psVar), "3 ");

    std::vector<DWARF_DIE *> cloneChildren, funcChildren;
    for (DWARF_DIE *ps = psClone->psFirstChild; ps != nullptr; ps = ps->psNextSibling)
        cloneChildren.push_back(ps);
    for (DWARF_DIE *ps = psFunc->psFirstChild; ps != nullptr; ps = ps->psNextSibling)
        funcChildren.push_back(ps);
    ASSERT_EQ(cloneChildren.size(), 3u);
    EXPECT_EQ(cloneChildren[0]->uTag, (uint32_t)DW_TAG_variable);
    EXPECT_EQ(Codes(cloneChildren[0]), "2 49 ");
    EXPECT_EQ(cloneChildren[1], psInlined); /* moved, not cloned, and given no origin */
    EXPECT_EQ(Codes(psInlined), "");
    EXPECT_EQ(psInlined->psParent, psClone);
    EXPECT_EQ(cloneChildren[2]->uTag, (uint32_t)DW_TAG_lexical_block);
    /* The empty member had nothing to give and stays only in the original. */
    EXPECT_EQ(funcChildren, (std::vector<DWARF_DIE *>{psVar, psBlock, psMember}));

    auto Image = [&](DWARF_DIE *psKey) -> void * {
        DEBUG_MAP_ELEMENT sKey = {psKey, nullptr};
        auto *ps = static_cast<DEBUG_MAP_ELEMENT *>(RBTree_Find(psMap, &sKey));
        return ps != nullptr ? ps->pvValue : nullptr;
    };
    EXPECT_EQ(Image(psFunc), psClone);
    EXPECT_EQ(Image(psVar), cloneChildren[0]);
    EXPECT_EQ(Image(psBlock), cloneChildren[2]);
    EXPECT_EQ(Image(psMember), nullptr);
    EXPECT_EQ(Image(psInlined), nullptr);
    Do([&] {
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
        DWARF_EXPR_OP *psValue = DwarfNewExprOp(&sProducer, DW_OP_implicit_value, 2);
        psValue->uOperand2 = (uint64_t)(uintptr_t)DwarfAlloc(&sProducer, 2);
        memcpy((void *)(uintptr_t)psValue->uOperand2, auBytes, 2);
        DwarfAddAttribute(
            psFunc, DwarfNewAttribute(&sProducer, DW_AT_location, DW_FORM_exprloc, 0, psValue));
        psInlined = Child(psFunc, DW_TAG_inlined_subroutine);
        DwarfAddAttribute(psInlined, DwarfNewUDataAttribute(&sProducer, DW_AT_decl_line, 3));
        psMap = CreateDebugMap(psState);
        psClone = CloneDIETree(&sProducer, psFunc, false, psMap);
    });
    ASSERT_NE(psClone, nullptr);
    EXPECT_EQ(Codes(psClone), Codes(psFunc));
    EXPECT_EQ(DwarfFindAttribute(psClone, DW_AT_abstract_origin), nullptr);
    const DWARF_ATTR *psName = DwarfFindAttribute(psClone, DW_AT_name);
    EXPECT_NE(psName->sValue.sBlock.puData,
              DwarfFindAttribute(psFunc, DW_AT_name)->sValue.sBlock.puData);
    EXPECT_STREQ((const char *)psName->sValue.sBlock.puData, "f");
    const DWARF_ATTR *psLoc = DwarfFindAttribute(psClone, DW_AT_location);
    const DWARF_ATTR *psOldLoc = DwarfFindAttribute(psFunc, DW_AT_location);
    EXPECT_NE(psLoc->sValue.psExpr, psOldLoc->sValue.psExpr);
    EXPECT_TRUE(DwarfExprsEqual(psLoc->sValue.psExpr, psOldLoc->sValue.psExpr));
    EXPECT_NE(psLoc->sValue.psExpr->uOperand2, psOldLoc->sValue.psExpr->uOperand2);
    ASSERT_NE(psClone->psFirstChild, nullptr);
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
    ExpectInternalError([&] { DwarfRegisterNumber(psState, QLU_REGTYPE_TEMP, 10000); },
                        "uNumber < REG_BANK_SIZE");
    for (uint32_t uType : {(uint32_t)QLU_REGTYPE_IMMEDIATE, (uint32_t)QLU_REGTYPE_PREDICATE,
                           (uint32_t)QLU_REGTYPE_REGARRAY})
        ExpectInternalError([&] { DwarfRegisterNumber(psState, uType, 0); },
                            "no debug register numbers");
}

} // namespace
