/*
 * The DWARF producer's encodings, byte for byte where the DWARF 4 standard
 * fixes them: LEB128, constant pushes at each size boundary, the other
 * expression operations, entries with their abbreviations and references,
 * location lists, line-number programs, call-frame instructions and the
 * driver's CIE; and the ELF model's string tables and symbol order.
 */
#include <gtest/gtest.h>

#include <string>

#include "dwarf_fixture.h"

namespace {

// Each byte becomes two lower-case digits and a space, which with the terminator just fills the
// four characters of sz. The last space is dropped, so expected strings must not end in one, and
// no bytes give an empty string.
std::string Hex(const Bytes &sBytes)
{
    std::string s;
    char sz[4];
    for (uint8_t u : sBytes) {
        snprintf(sz, sizeof(sz), "%02x ", u);
        s += sz;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

/* ---- LEB128 ---- */

TEST_F(DwarfTest, LEB128MatchesTheStandardsExamples)
{
    // Each byte holds seven bits, lowest first, with the top bit set on all but the last. 624485
    // is 0x98765: 0x65, 0x0e and 0x26 become e5 8e 26. The largest 64-bit value needs ten bytes,
    // nine for 63 bits and one for the last.
    struct {
        uint64_t uValue;
        const char *pszBytes;
    } asUnsigned[] = {
        {0, "00"},
        {2, "02"},
        {127, "7f"},
        {128, "80 01"},
        {129, "81 01"},
        {12857, "b9 64"},
        {624485, "e5 8e 26"},
        {~0ull, "ff ff ff ff ff ff ff ff ff 01"},
    };
    for (const auto &c : asUnsigned)
        EXPECT_EQ(Hex(Write([&](DWARF_CURSOR pp) { return DwarfWriteULEB128(pp, c.uValue); })),
                  c.pszBytes)
            << c.uValue;

    // The signed form may stop only when bit 6 of the last byte agrees with the sign. 63 fits in
    // 3f, but 64 alone would be 40, which reads as -64, so it takes a second byte: c0 00.
    struct {
        int64_t iValue;
        const char *pszBytes;
    } asSigned[] = {
        {2, "02"},
        {-2, "7e"},
        {63, "3f"},
        {64, "c0 00"},
        {-64, "40"},
        {-65, "bf 7f"},
        {127, "ff 00"},
        {-127, "81 7f"},
        {128, "80 01"},
        {-128, "80 7f"},
        {-123456, "c0 bb 78"},
        {INT64_MIN, "80 80 80 80 80 80 80 80 80 7f"},
    };
    for (const auto &c : asSigned)
        EXPECT_EQ(Hex(Write([&](DWARF_CURSOR pp) { return DwarfWriteSLEB128(pp, c.iValue); })),
                  c.pszBytes)
            << c.iValue;
}

/* ---- Expressions ---- */

TEST_F(DwarfTest, ConstantPushesTakeTheShortestFormAtEachBoundary)
{
    // Values up to 31 become a literal opcode, and the one- and two-byte forms follow. Beyond
    // those, the LEB128 form is used only where it is strictly shorter: 65536 takes 4 bytes
    // against 5, but 1 << 21 needs 5 either way and keeps the fixed four-byte form. The same tie
    // at 1 << 49 picks the eight-byte form.
    struct {
        uint64_t uValue;
        const char *pszBytes;
    } asUnsigned[] = {
        {31, "4f"},
        {32, "08 20"},
        {255, "08 ff"},
        {256, "0a 00 01"},
        {65535, "0a ff ff"},
        {65536, "10 80 80 04"},
        {(1u << 21) - 1, "10 ff ff 7f"},
        {1u << 21, "0c 00 00 20 00"},
        {0xFFFFFFFFu, "0c ff ff ff ff"},
        {1ull << 32, "10 80 80 80 80 10"},
        {1ull << 49, "0e 00 00 00 00 00 00 02 00"},
    };
    for (const auto &c : asUnsigned)
        EXPECT_EQ(Hex(WriteExpr(Op(DW_OP_constu, c.uValue))), c.pszBytes) << c.uValue;

    // The signed boundaries lie one bit lower because of the sign. 1 << 20 already needs four
    // LEB128 bytes, which ties with the fixed form and loses, whereas 1 << 21 is the first such
    // tie for unsigned values.
    struct {
        int64_t iValue;
        const char *pszBytes;
    } asSigned[] = {
        {-128, "09 80"},
        {127, "09 7f"},
        {128, "0b 80 00"},
        {32767, "0b ff 7f"},
        {32768, "11 80 80 02"},
        {1 << 20, "0d 00 00 10 00"},
        {INT32_MIN, "0d 00 00 00 80"},
        {-(1ll << 40), "11 80 80 80 80 80 60"},
        {INT64_MIN, "0f 00 00 00 00 00 00 00 80"},
    };
    for (const auto &c : asSigned)
        EXPECT_EQ(Hex(WriteExpr(Op(DW_OP_consts, (uint64_t)c.iValue))), c.pszBytes) << c.iValue;
}

// Registers below 32 are folded into the opcode, so register 31 gives 6f and register 32 gives 90
// 20. A sized dereference loses its operand when the size equals the address size. References use
// two, four or eight bytes, whichever first holds the offset.
TEST_F(DwarfTest, OtherOperationsAndTheirCompactForms)
{
    struct {
        uint32_t eOp;
        uint64_t uOperand1, uOperand2;
        // Changes the output for plain addresses, whose operand has this many bytes, and for sized
        // dereferences, which are compared with it.
        uint32_t uAddressSize;
        const char *pszBytes;
    } asCases[] = {
        {DW_OP_regx, 31, 0, 8, "6f"},
        {DW_OP_regx, 32, 0, 8, "90 20"},
        {DW_OP_regx, 150000, 0, 8, "90 f0 93 09"},
        {DW_OP_bregx, 3, (uint64_t)-8, 8, "73 78"},
        {DW_OP_bregx, 40000, 0, 8, "92 c0 b8 02 00"},
        {DW_OP_deref_size, 8, 0, 8, "06"},
        {DW_OP_deref_size, 4, 0, 8, "94 04"},
        {DW_OP_xderef_size, 4, 0, 4, "18"},
        {DW_OP_piece, 4, 0, 8, "93 04"},
        {DW_OP_plus_uconst, 300, 0, 8, "23 ac 02"},
        {DW_OP_bit_piece, 3, 5, 8, "9d 03 05"},
        {DW_OP_pick, 2, 0, 8, "15 02"},
        {DW_OP_skip, 0xFFFE, 0, 8, "2f fe ff"},
        {DW_OP_fbreg, (uint64_t)-2, 0, 8, "91 7e"},
        {DW_OP_call_ref, 0x1234, 0, 8, "98 34 12"},
        {DW_OP_call_ref, 0x12345, 0, 8, "99 45 23 01 00"},
        {DW_OP_call_ref, 1ull << 32, 0, 8, "9a 00 00 00 00 01 00 00 00"},
        {DW_OP_addr, 0x1122, 0, 8, "03 22 11 00 00 00 00 00 00"},
        {DW_OP_addr, 0x1122, 0, 4, "03 22 11 00 00"},
        {DW_OP_stack_value, 0, 0, 8, "9f"},
        {DW_OP_plus, 0, 0, 8, "22"},
        {DW_OP_shl, 0, 0, 8, "24"},
        {DW_OP_ne, 0, 0, 8, "2e"},
    };
    for (const auto &c : asCases)
        EXPECT_EQ(Hex(WriteExpr(Op(c.eOp, c.uOperand1, c.uOperand2), c.uAddressSize)), c.pszBytes)
            << "operation " << c.eOp;

    // The second operand of an implicit value is a host pointer carried in an integer, and the
    // first is the number of bytes behind it, so the array must still exist when the expression is
    // written.
    static uint8_t auValue[3] = {1, 2, 3};
    EXPECT_EQ(Hex(WriteExpr(Op(DW_OP_implicit_value, 3, (uint64_t)(uintptr_t)auValue))),
              "9e 03 01 02 03");
}

// Compact forms are reached only through their general operation: a literal 3 is asked for as
// DW_OP_constu with 3, and register 0 as DW_OP_regx with 0.
TEST_F(DwarfTest, AnOperationOutsideTheWritersTableEndsTheCompile)
{
    /* A plain dereference or a literal code asked for directly would otherwise have to be
     * guessed at; it must never become a constant push. */
    for (uint32_t eOp : {(uint32_t)DW_OP_deref, (uint32_t)DW_OP_lit0 + 3, (uint32_t)DW_OP_reg0,
                         (uint32_t)DW_OP_const4u, 0xE0u}) {
        DWARF_EXPR_OP *psOp = Op(eOp, 5);
        // The cursor is null here, so the refusal must come from looking up the operation and not
        // from writing its bytes.
        ExpectInternalError([&] { DwarfWriteExpr(&sProducer, nullptr, 8, psOp); },
                            "IsLoneOperation");
    }
}

TEST_F(DwarfTest, ExpressionEqualityComparesTheOperandsOfEachClass)
{
    // Links the operations in the order given. ppsTail points at the link to fill next, so the
    // first operation needs no special case, and an empty list would give null.
    auto Expr = [&](std::initializer_list<DWARF_EXPR_OP *> ops) {
        DWARF_EXPR_OP *psHead = nullptr, **ppsTail = &psHead;
        for (DWARF_EXPR_OP *ps : ops) {
            *ppsTail = ps;
            ppsTail = &ps->psNext;
        }
        return psHead;
    };
    EXPECT_TRUE(DwarfExprsEqual(Expr({Op(DW_OP_regx, 7), Op(DW_OP_piece, 4)}),
                                Expr({Op(DW_OP_regx, 7), Op(DW_OP_piece, 4)})));
    // Besides differing operands, a list that is merely the start of the other must compare as
    // different.
    EXPECT_FALSE(DwarfExprsEqual(Expr({Op(DW_OP_regx, 7)}), Expr({Op(DW_OP_regx, 8)})));
    EXPECT_FALSE(
        DwarfExprsEqual(Expr({Op(DW_OP_regx, 7)}), Expr({Op(DW_OP_regx, 7), Op(DW_OP_piece, 4)})));
    EXPECT_FALSE(DwarfExprsEqual(Expr({Op(DW_OP_bregx, 1, 4)}), Expr({Op(DW_OP_bregx, 1, 8)})));
    EXPECT_FALSE(
        DwarfExprsEqual(Expr({Op(DW_OP_bit_piece, 1, 4)}), Expr({Op(DW_OP_bit_piece, 1, 8)})));
    /* Operations without operands ignore whatever their operand words hold. */
    EXPECT_TRUE(
        DwarfExprsEqual(Expr({Op(DW_OP_stack_value, 1)}), Expr({Op(DW_OP_stack_value, 2)})));
    // The lengths agree, so only the second operand can tell the two values apart; the blocks
    // differ in their last byte.
    static uint8_t au1[2] = {1, 2}, au2[2] = {1, 3};
    EXPECT_FALSE(DwarfExprsEqual(Expr({Op(DW_OP_implicit_value, 2, (uint64_t)(uintptr_t)au1)}),
                                 Expr({Op(DW_OP_implicit_value, 2, (uint64_t)(uintptr_t)au2)})));
    // Two absent expressions count as equal, so callers may compare entries that have none.
    EXPECT_TRUE(DwarfExprsEqual(nullptr, nullptr));
}

// Ranges are half open, so [0,4) and [4,6) touch and become [0,6). [9,10) vanishes inside [8,12),
// [20,24) stands alone and is sorted between its neighbours, and [30,40) with [35,50) gives
// [30,50).
TEST_F(DwarfTest, MergedEntryListsAreSortedWithOverlapsAndTouchingRangesJoined)
{
    // Builds a list in the order given. psNext of the last entry is not set here, so the list
    // relies on DwarfAlloc handing out zeroed memory.
    auto List = [&](std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
        DWARF_LOC_ENTRY *psHead = nullptr, **ppsTail = &psHead;
        Do([&] {
            for (auto r : ranges) {
                DWARF_LOC_ENTRY *ps =
                    static_cast<DWARF_LOC_ENTRY *>(DwarfAlloc(&sProducer, sizeof(DWARF_LOC_ENTRY)));
                ps->uBegin = r.first;
                ps->uEnd = r.second;
                *ppsTail = ps;
                ppsTail = &ps->psNext;
            }
        });
        return psHead;
    };
    auto Text = [](const DWARF_LOC_ENTRY *ps) {
        std::string s;
        for (; ps != nullptr; ps = ps->psNext)
            s += "[" + std::to_string(ps->uBegin) + "," + std::to_string(ps->uEnd) + ")";
        return s;
    };
    DWARF_LOC_ENTRY *psMerged = nullptr;
    Do([&] {
        psMerged = DwarfMergeLocEntries(&sProducer, List({{0, 4}, {8, 12}, {30, 40}}),
                                        List({{4, 6}, {9, 10}, {20, 24}, {35, 50}}));
    });
    EXPECT_EQ(Text(psMerged), "[0,6)[8,12)[20,24)[30,50)");
    // Merging with an empty list must change nothing, in particular not the order or the joins
    // already made.
    Do([&] { psMerged = DwarfMergeLocEntries(&sProducer, psMerged, nullptr); });
    EXPECT_EQ(Text(psMerged), "[0,6)[8,12)[20,24)[30,50)");
    Do([&] {
        for (DWARF_LOC_ENTRY *ps = psMerged; ps != nullptr;) {
            // The link is read before the entry is released, since it lives in the memory being
            // freed.
            DWARF_LOC_ENTRY *psNext = ps->psNext;
            DwarfFreeLocEntry(&sProducer, ps);
            ps = psNext;
        }
    });
}

/* ---- Entries and abbreviations ---- */

TEST_F(DwarfTest, AUnitWithItsAbbreviationsByteForByte)
{
    // The symbol table has to exist before a section is written, because the writer creates a
    // section symbol for it, which is checked below.
    MakeSymtab();
    DWARF_COMPILATION_UNIT *psUnit = NewUnit();
    Do([&] {
        DWARF_DIE *psRoot = psUnit->psRoot;
        DwarfAddAttribute(psRoot, DwarfNewStringAttribute(&sProducer, DW_AT_name, "a"));
        DWARF_DIE *psBase = DwarfNewDIE(&sProducer, DW_TAG_base_type);
        DwarfAddAttribute(psBase, DwarfNewStringAttribute(&sProducer, DW_AT_name, "b"));
        DwarfAddChild(psRoot, psBase);
        DWARF_DIE *psVar = DwarfNewDIE(&sProducer, DW_TAG_variable);
        // The type is added before the name, yet the abbreviation lists name (03) before type
        // (49), because attributes are kept sorted by code.
        DwarfAddAttribute(psVar, DwarfNewRefAttribute(&sProducer, DW_AT_type, psBase));
        DwarfAddAttribute(psVar, DwarfNewStringAttribute(&sProducer, DW_AT_name, "v"));
        DwarfAddChild(psRoot, psVar);
        uint32_t uCounter = 0;
        // This walk must come before the abbreviations are written: it may change the form of a
        // reference, and the form is part of the abbreviation.
        DwarfWalkDIEs(&sProducer, psRoot, DwarfFixForwardRefs, &uCounter);
        DwarfWriteAbbrevSection(&sProducer);
    });

    ELF_SECTION *psAbbrev = FindSection(".debug_abbrev");
    ASSERT_NE(psAbbrev, nullptr);
    // Each line is a code, a tag, a children flag and pairs of attribute and form, closed by two
    // zeros. Only the root, tag 11, has the children flag set. The lone final zero ends the table.
    EXPECT_EQ(Hex(Bytes(psAbbrev->puContents, psAbbrev->puContents + psAbbrev->uSize)),
              "01 11 01 03 08 00 00 "
              "02 24 00 03 08 00 00 "
              "03 34 00 03 08 49 15 00 00 "
              "00");
    ASSERT_NE(sProducer.psAbbrevSymbol, nullptr);
    EXPECT_EQ(sProducer.psAbbrevSymbol->uType, ELF_STT_SECTION);

    /* 64-bit DWARF: a 12-byte unit length; the reference to the earlier base type is its
     * offset as unsigned LEB128; the root's children end with a null entry, the leaves have
     * none. */
    EXPECT_EQ(Hex(Write([&](DWARF_CURSOR pp) {
                  return DwarfWriteCompilationUnit(&sProducer, pp, nullptr, psUnit, 0);
              })),
              "ff ff ff ff 16 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 00 00 08 "
              "01 61 00 "
              "02 62 00 "
              "03 76 00 1a "
              "00");
}

// Entries share an abbreviation when tag, attributes and forms agree, whatever the values are. A
// reference to an entry further on gets a fixed eight-byte form, because the size of a LEB128
// offset would depend on a position not yet known.
TEST_F(DwarfTest, SharedAndDistinctAbbreviationsAndForwardReferences)
{
    MakeSymtab();
    DWARF_COMPILATION_UNIT *psUnit = NewUnit();
    DWARF_DIE *psVarA = nullptr, *psVarB = nullptr, *psVarC = nullptr, *psBase = nullptr;
    Do([&] {
        DWARF_DIE *psRoot = psUnit->psRoot;
        psBase = DwarfNewDIE(&sProducer, DW_TAG_base_type);
        DwarfAddAttribute(psBase, DwarfNewUDataAttribute(&sProducer, DW_AT_byte_size, 4));
        /* A refers forward to the base type, B and C back to it; C's size is a data1. */
        psVarA = DwarfNewDIE(&sProducer, DW_TAG_variable);
        DwarfAddAttribute(psVarA, DwarfNewRefAttribute(&sProducer, DW_AT_type, psBase));
        DwarfAddChild(psRoot, psVarA);
        DwarfAddChild(psRoot, psBase);
        psVarB = DwarfNewDIE(&sProducer, DW_TAG_variable);
        DwarfAddAttribute(psVarB, DwarfNewRefAttribute(&sProducer, DW_AT_type, psBase));
        DwarfAddChild(psRoot, psVarB);
        psVarC = DwarfNewDIE(&sProducer, DW_TAG_variable);
        DwarfAddAttribute(psVarC, DwarfNewRefAttribute(&sProducer, DW_AT_type, psBase));
        DwarfAddChild(psRoot, psVarC);
        DWARF_DIE *psBase2 = DwarfNewDIE(&sProducer, DW_TAG_base_type);
        DwarfAddAttribute(psBase2, DwarfNewUDataAttribute(&sProducer, DW_AT_byte_size, 8));
        DwarfAddChild(psRoot, psBase2);
        DWARF_DIE *psBase3 = DwarfNewDIE(&sProducer, DW_TAG_base_type);
        DwarfAddAttribute(
            psBase3, DwarfNewAttribute(&sProducer, DW_AT_byte_size, DW_FORM_data1, 2, nullptr));
        DwarfAddChild(psRoot, psBase3);
        uint32_t uCounter = 0;
        DwarfWalkDIEs(&sProducer, psRoot, DwarfFixForwardRefs, &uCounter);
        // Counts the root and its six children, so the walk must visit each entry exactly once.
        EXPECT_EQ(uCounter, 7u);
        DwarfWriteAbbrevSection(&sProducer);
    });
    EXPECT_EQ(psVarA->psAttrs->eForm, (uint32_t)DW_FORM_ref8);
    EXPECT_EQ(psVarB->psAttrs->eForm, (uint32_t)DW_FORM_ref_udata);
    EXPECT_NE(psVarA->uAbbrevCode, psVarB->uAbbrevCode);
    EXPECT_EQ(psVarB->uAbbrevCode, psVarC->uAbbrevCode);
    // Children keep the order in which they were added, so the entry after C is the base type of
    // size 8. It shares its code with the one of size 4, while the next, which uses data1, must
    // not.
    DWARF_DIE *psBase2 = psVarC->psNextSibling;
    EXPECT_EQ(psBase->uAbbrevCode, psBase2->uAbbrevCode);
    EXPECT_NE(psBase2->uAbbrevCode, psBase2->psNextSibling->uAbbrevCode);

    /* The forward reference carries the base type's offset in eight bytes. */
    Bytes sUnit = Write([&](DWARF_CURSOR pp) {
        return DwarfWriteCompilationUnit(&sProducer, pp, nullptr, psUnit, 0);
    });
    // The abbreviation code takes one byte here, so the reference begins one byte into the entry.
    // It is put together from its lowest byte up and must equal the offset recorded for the base
    // type.
    uint32_t uRefField = psVarA->uOffset + 1;
    uint64_t uRef = 0;
    for (uint32_t u = 0; u < 8; u++)
        uRef |= (uint64_t)sUnit[uRefField + u] << (8 * u);
    EXPECT_EQ(uRef, psBase->uOffset);
}

// The expected order follows the DWARF codes: location 02, name 03, type 49. Among equal codes a
// new attribute goes in front, so a lookup that stops at the first match finds the latest one.
TEST_F(DwarfTest, AttributesStaySortedByCodeWithTheNewestFirstAmongEquals)
{
    DWARF_DIE *psDIE = nullptr;
    DWARF_ATTR *psFirst = nullptr, *psSecond = nullptr;
    Do([&] {
        psDIE = DwarfNewDIE(&sProducer, DW_TAG_variable);
        DwarfAddAttribute(psDIE, DwarfNewUDataAttribute(&sProducer, DW_AT_type, 1));
        psFirst = DwarfNewUDataAttribute(&sProducer, DW_AT_name, 1);
        DwarfAddAttribute(psDIE, psFirst);
        psSecond = DwarfNewUDataAttribute(&sProducer, DW_AT_name, 2);
        DwarfAddAttribute(psDIE, psSecond);
        DwarfAddAttribute(psDIE, DwarfNewUDataAttribute(&sProducer, DW_AT_location, 1));
    });
    std::vector<uint32_t> codes;
    for (DWARF_ATTR *ps = psDIE->psAttrs; ps != nullptr; ps = ps->psNext)
        codes.push_back(ps->uAttribute);
    EXPECT_EQ(codes, (std::vector<uint32_t>{DW_AT_location, DW_AT_name, DW_AT_name, DW_AT_type}));
    EXPECT_EQ(DwarfFindAttribute(psDIE, DW_AT_name), psSecond);
    EXPECT_EQ(DwarfFindAttribute(psDIE, DW_AT_producer), nullptr);
    Do([&] { DwarfFreeDIE(&sProducer, psDIE); });
}

/* ---- Location and range lists ---- */

class DwarfListTest : public DwarfTest {
protected:
    // Appends a list with a single entry to the unit's location or range lists. It goes to the end
    // of the chain, so the lists appear in the section in the order of the calls, which the
    // expected offsets depend on.
    DWARF_LOC_LIST *AddList(DWARF_COMPILATION_UNIT *psUnit, bool bLoc, uint32_t uBegin,
                            uint32_t uEnd)
    {
        DWARF_LOC_LIST *psList = nullptr;
        Do([&] {
            psList = static_cast<DWARF_LOC_LIST *>(DwarfAlloc(&sProducer, sizeof(DWARF_LOC_LIST)));
            // Marks the list as not yet placed; writing the section replaces this with the list's
            // offset.
            psList->uOffset = ELF_UNSET;
            DWARF_LOC_ENTRY *psEntry =
                static_cast<DWARF_LOC_ENTRY *>(DwarfAlloc(&sProducer, sizeof(DWARF_LOC_ENTRY)));
            psEntry->uBegin = uBegin;
            psEntry->uEnd = uEnd;
            if (bLoc)
                psEntry->psExpr = DwarfNewExprOp(&sProducer, DW_OP_regx, 5);
            psList->psEntries = psEntry;
            DWARF_LOC_LIST **ppsHead = bLoc ? &psUnit->psLocLists : &psUnit->psRangeLists;
            while (*ppsHead != nullptr)
                ppsHead = &(*ppsHead)->psNext;
            *ppsHead = psList;
        });
        return psList;
    }

    std::string SectionHex(const char *pszName)
    {
        ELF_SECTION *ps = FindSection(pszName);
        // A missing section gives the word none, which differs from the empty string of a section
        // without contents.
        return ps == nullptr ? "none" : Hex(Bytes(ps->puContents, ps->puContents + ps->uSize));
    }
};

// Addresses are written less the unit's low pc: 0x110 to 0x120 becomes 0x10 to 0x20 with a base of
// 0x100. Being relative, they need no relocations.
TEST_F(DwarfListTest, ListsRelativeToTheUnitsLowPc)
{
    MakeSymtab();
    DWARF_COMPILATION_UNIT *psUnit = NewUnit();
    Do([&] {
        DwarfAddAttribute(psUnit->psRoot, DwarfNewAttribute(&sProducer, DW_AT_low_pc, DW_FORM_addr,
                                                            0x100, nullptr));
    });
    AddList(psUnit, true, 0x110, 0x120);
    DWARF_LOC_LIST *psSecond = AddList(psUnit, true, 0x130, 0x138);
    Do([&] { DwarfWriteListSection(&sProducer, true); });
    EXPECT_EQ(SectionHex(".debug_loc"), "10 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00 01 00 55 "
                                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                        "30 00 00 00 00 00 00 00 38 00 00 00 00 00 00 00 01 00 55 "
                                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // The first list takes 16 bytes of addresses, 2 of expression length, 1 of expression and 16
    // of terminator, so the second starts at 35.
    EXPECT_EQ(psSecond->uOffset, 35u);
    EXPECT_EQ(FindSection(".debug_loc")->sRelocs.psHead, nullptr);
    ASSERT_NE(sProducer.psLocSymbol, nullptr);
}

// With no low pc to count from, an entry of all ones comes first, followed by the base address.
// The base is relocated against the text symbol, and the ranges after it count from there, so one
// relocation serves the whole list.
TEST_F(DwarfListTest, WithoutALowPcEachListStartsWithABaseSelectionEntry)
{
    MakeSymtab();
    Do([&] {
        // The relocation refers to this symbol, so it must be created and added to the table
        // before the lists are written.
        sProducer.psTextSymbol =
            ElfNewSymbol(&sWriter, ".text", nullptr, 0, ELF_STB_LOCAL, ELF_STT_SECTION);
        ElfAddSymbol(sProducer.psSymtab, sProducer.psTextSymbol);
    });
    DWARF_COMPILATION_UNIT *psUnit = NewUnit();
    AddList(psUnit, false, 0x10, 0x20);
    Do([&] { DwarfWriteListSection(&sProducer, false); });
    EXPECT_EQ(SectionHex(".debug_ranges"), "ff ff ff ff ff ff ff ff 00 00 00 00 00 00 00 00 "
                                           "10 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00 "
                                           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    const DWARF_RELOC *psReloc = FindSection(".debug_ranges")->sRelocs.psHead;
    ASSERT_NE(psReloc, nullptr);
    // The relocated field is the second word of the base selection entry, after the eight bytes of
    // all ones.
    EXPECT_EQ(psReloc->uOffset, 8u);
    EXPECT_EQ(psReloc->psSymbol, sProducer.psTextSymbol);
    EXPECT_EQ(psReloc->uAddend, 0u);
    EXPECT_EQ(psReloc->uType, 2u);
    EXPECT_EQ(psReloc->psNext, nullptr);
}

// A unit exists but has no lists. The writers must then create nothing, since an unused section
// symbol would still end up in the symbol table.
TEST_F(DwarfListTest, NoListsMakeNoSectionAndNoSymbol)
{
    MakeSymtab();
    NewUnit();
    Do([&] {
        DwarfWriteListSection(&sProducer, true);
        DwarfWriteListSection(&sProducer, false);
    });
    EXPECT_EQ(FindSection(".debug_loc"), nullptr);
    EXPECT_EQ(FindSection(".debug_ranges"), nullptr);
    EXPECT_EQ(sProducer.psLocSymbol, nullptr);
    EXPECT_EQ(sProducer.psRangesSymbol, nullptr);
    EXPECT_EQ(sProducer.psSymtab->psSymbols, nullptr);
}

/* ---- Line-number programs ---- */

TEST_F(DwarfTest, LineRowsUseSpecialOpcodesAdvancesAndConstAddPc)
{
    DWARF_LINE_PROGRAM *psProgram = nullptr;
    Do([&] {
        psProgram = DwarfNewLineProgram(&sProducer);
        DWARF_LINE_ROW sRow;
        DwarfInitLineRow(psProgram, &sRow);
        struct {
            uint64_t uAddress;
            // Each row aims at a different path. A special opcode is 13 + 10 * bytes + (lines +
            // 3), for line steps from -3 to 6 and results up to 255, so 2 bytes and 6 lines give
            // 13 + 20 + 9 = 42, or 2a.
            uint32_t uLine;
        } asRows[] = {{0, 1}, {4, 8}, {28, 14}, {77, 14}, {77, 11}, {79, 17}};
        for (const auto &r : asRows) {
            sRow.uAddress = r.uAddress;
            sRow.uLine = r.uLine;
            DwarfAppendLineRow(&sProducer, psProgram, &sRow);
        }
        sRow.uAddress = 80;
        sRow.bEndSequence = 1;
        DwarfAppendLineRow(&sProducer, psProgram, &sRow);
    });
    Bytes sOut = Write(
        [&](DWARF_CURSOR pp) { return DwarfWriteLineProgram(&sProducer, pp, nullptr, psProgram); });

    /* Header: 64-bit unit length, version 4, header length 20, then the parameters, the twelve
     * standard operand counts and the empty directory and file lists. */
    const uint32_t uHeader = 12 + 2 + 8 + 20;
    ASSERT_GT(sOut.size(), uHeader);
    EXPECT_EQ(Hex(Bytes(sOut.begin(), sOut.begin() + uHeader)),
              "ff ff ff ff 3b 00 00 00 00 00 00 00 04 00 14 00 00 00 00 00 00 00 "
              "01 01 00 fd 0a 0d 00 01 01 01 01 00 00 00 01 00 00 01 00 00");
    // From 4 to 28 the step of 24 bytes and 6 lines would need opcode 262. const_add_pc covers
    // exactly 24 bytes, (255 - 13) / 10, leaving 22, or 16 in hex. A step of 49 leaves 25 after
    // that, still too much, so advance_pc carries it all.
    EXPECT_EQ(Hex(Bytes(sOut.begin() + uHeader, sOut.end())),
              "00 09 02 00 00 00 00 00 00 00 00 " /* set_address 0 */
              "10 "                               /* line 1, address 0 */
              "03 07 38 "                         /* +7 lines is out of range: advance_line */
              "08 16 "                            /* +24 bytes, +6 lines: const_add_pc */
              "02 31 10 "                         /* +49 bytes: advance_pc */
              "0d "                               /* -3 lines: in range */
              "2a "                               /* +6 lines, +2 bytes */
              "03 00 02 01 00 01 01");            /* end of sequence at 80 */
    // The recorded length leaves out the 12 bytes of the length field itself: 71 bytes in all give
    // 59, the 3b in the header.
    EXPECT_EQ(psProgram->uUnitLength, sOut.size() - 12);
}

// The same row is appended twice. The first append has to write each register that differs from
// its default, and the second only a special opcode, which proves that the writer tracks the state
// and repeats nothing.
TEST_F(DwarfTest, LineRowFlagsFilesAndColumns)
{
    DWARF_LINE_PROGRAM *psProgram = nullptr;
    Do([&] {
        psProgram = DwarfNewLineProgram(&sProducer);
        DWARF_LINE_FILE *psFile =
            static_cast<DWARF_LINE_FILE *>(DwarfAlloc(&sProducer, sizeof(DWARF_LINE_FILE)));
        psFile->pszName = DwarfStrdup(&sProducer, "a");
        psProgram->psFiles = psFile;
        DWARF_LINE_ROW sRow;
        DwarfInitLineRow(psProgram, &sRow);
        sRow.uDiscriminator = 3;
        sRow.uIsa = 2;
        sRow.bPrologueEnd = 1;
        // The header's default for is_stmt is 0, so setting it to 1 makes the writer emit the
        // opcode that flips it.
        sRow.bIsStmt = 1;
        sRow.uColumn = 5;
        sRow.uFile = 2;
        DwarfAppendLineRow(&sProducer, psProgram, &sRow);
        /* The one-row flags were cleared by the append; the rest carry over unchanged. */
        EXPECT_EQ(sRow.uDiscriminator, 0u);
        // The discriminator and the prologue flag apply to one row only; if they stayed set, the
        // second row would emit them again.
        EXPECT_EQ(sRow.bPrologueEnd, 0);
        EXPECT_EQ(sRow.uIsa, 2);
        DwarfAppendLineRow(&sProducer, psProgram, &sRow);
    });
    Bytes sOut = Write(
        [&](DWARF_CURSOR pp) { return DwarfWriteLineProgram(&sProducer, pp, nullptr, psProgram); });
    const uint32_t uHeader = 12 + 2 + 8 + 20 + 5; /* "a", directory 0, time 0, length 0 */
    // One byte before this range is the end of the empty directory list. The range itself is the
    // file entry and the zero that closes the file list.
    EXPECT_EQ(Hex(Bytes(sOut.begin() + 12 + 2 + 8 + 19, sOut.begin() + uHeader)),
              "61 00 00 00 00 00");
    // The first 11 bytes of the program set the address and are skipped. The two bytes 10 at the
    // end are the two rows.
    EXPECT_EQ(Hex(Bytes(sOut.begin() + uHeader + 11, sOut.end())),
              "00 02 04 03 " /* discriminator 3 */
              "0c 02 "       /* isa 2 */
              "0a "          /* prologue end */
              "06 "          /* is_stmt */
              "05 05 "       /* column 5 */
              "04 02 "       /* file 2 */
              "10 10");
}

/* ---- Call-frame entries ---- */

TEST_F(DwarfTest, CallFrameInstructionsTakeTheirCompactFactoredForms)
{
    // The instruction writer needs a CIE for its data alignment factor, so one is made here and
    // shared by the cases, each of which sets its own factor.
    DWARF_CIE *psCIE = nullptr;
    Do([&] {
        DWARF_FRAME_GROUP *psGroup = DwarfNewFrameGroup(&sProducer);
        psCIE = DwarfNewDriverCIE(&sProducer, psGroup);
    });
    struct {
        uint8_t uOp;
        // Holds the first operand whatever its meaning: a distance for an advance, the offset for
        // def_cfa_offset, and a register number elsewhere.
        uint64_t uRegister;
        int64_t iOffset;
        int32_t iDataAlign;
        const char *pszBytes;
    } asCases[] = {
        {DW_CFA_advance_loc4, 10, 0, 1, "4a"},
        {DW_CFA_advance_loc4, 63, 0, 1, "7f"},
        {DW_CFA_advance_loc4, 100, 0, 1, "02 64"},
        {DW_CFA_advance_loc4, 300, 0, 1, "03 2c 01"},
        {DW_CFA_advance_loc4, 70000, 0, 1, "04 70 11 01 00"},
        {DW_CFA_offset_extended, 3, 16, 1, "83 10"},
        {DW_CFA_offset_extended, 3, 16, -8, "11 03 7e"},
        {DW_CFA_offset_extended, 70, 16, 1, "05 46 10"},
        {DW_CFA_offset_extended, 3, -8, 1, "11 03 78"},
        {DW_CFA_restore_extended, 5, 0, 1, "c5"},
        {DW_CFA_restore_extended, 64, 0, 1, "06 40"},
        {DW_CFA_undefined, 150000, 0, 1, "07 f0 93 09"},
        {DW_CFA_same_value, 2, 0, 1, "08 02"},
        {DW_CFA_def_cfa_register, 2, 0, 1, "0d 02"},
        {DW_CFA_register, 1, 2, 1, "09 01 02"},
        {DW_CFA_remember_state, 0, 0, 1, "0a"},
        {DW_CFA_restore_state, 0, 0, 1, "0b"},
        {DW_CFA_def_cfa, 1, 8, 1, "0c 01 08"},
        {DW_CFA_def_cfa, 1, -8, 4, "12 01 7e"},
        {DW_CFA_def_cfa_offset, 16, 0, 1, "0e 10"},
        {DW_CFA_def_cfa_offset, (uint64_t)-16, 0, 1, "13 70"},
        {DW_CFA_val_offset, 4, 8, 1, "14 04 08"},
        {DW_CFA_val_offset, 4, -8, 1, "15 04 78"},
        {DW_CFA_offset_extended, 3, 16, 0, "83 00"},
    };
    for (const auto &c : asCases) {
        DWARF_CFA_OP *psOps = nullptr;
        Do([&] { DwarfNewCFAOp(&sProducer, &psOps, c.uOp, c.uRegister, c.iOffset); });
        psCIE->iDataAlign = c.iDataAlign;
        // The factor is read from the CIE when the instruction is written, so it has to be set
        // before this call; creating the instruction stores the plain offset.
        EXPECT_EQ(Hex(Write([&](DWARF_CURSOR pp) {
                      return DwarfWriteCFAOps(&sProducer, pp, psCIE, psOps);
                  })),
                  c.pszBytes)
            << "instruction " << (unsigned)c.uOp << " register " << c.uRegister;
        Do([&] {
            while (psOps != nullptr) {
                DWARF_CFA_OP *psNext = psOps->psNext;
                DwarfFree(&sProducer, psOps);
                psOps = psNext;
            }
        });
    }
    psCIE->iDataAlign = 1;
}

// The text symbol is set up first because the location in the FDE is relocated against the code.
TEST_F(DwarfTest, TheDriversCIEAndAnFDEArePaddedToTheAddressSize)
{
    MakeSymtab();
    DWARF_FRAME_GROUP *psGroup = nullptr;
    Do([&] {
        sProducer.psTextSymbol =
            ElfNewSymbol(&sWriter, ".text", nullptr, 0, ELF_STB_LOCAL, ELF_STT_SECTION);
        ElfAddSymbol(sProducer.psSymtab, sProducer.psTextSymbol);
        psGroup = DwarfNewFrameGroup(&sProducer);
        DWARF_CIE *psCIE = DwarfNewDriverCIE(&sProducer, psGroup);
        DWARF_FDE *psFDE = DwarfNewFDE(&sProducer, psGroup, psCIE, 0x40);
        psFDE->uAddressRange = 0x20;
    });
    DWARF_RELOC_LIST sRelocs = {nullptr, nullptr};
    Bytes sOut;
    Do([&] {
        // The first call has no cursor and only returns the size. The second writes into a buffer
        // of that size and must return the same number, or the two passes disagree on the padding.
        uint32_t uSize =
            DwarfWriteFrameEntries(&sProducer, nullptr, nullptr, psGroup->psCIEs, psGroup->psFDEs);
        // Filled with a non-zero byte, so padding that is counted but never written shows up in
        // the comparison.
        sOut.assign(uSize, 0xEE);
        uint8_t *pu = sOut.data();
        EXPECT_EQ(
            DwarfWriteFrameEntries(&sProducer, &pu, &sRelocs, psGroup->psCIEs, psGroup->psFDEs),
            uSize);
    });
    /* CIE: 29 bytes (12-byte length, all-ones id, version 4, no augmentation, address size 8,
     * segment size 0, factors 1 and 1, return-address register 150000) and 3 bytes of padding.
     * FDE: length, CIE pointer 0, the location (relocated, so 0), the range and 4 bytes of
     * padding. */
    EXPECT_EQ(Hex(sOut), "ff ff ff ff 14 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff "
                         "04 00 08 00 01 01 f0 93 09 00 00 00 "
                         "ff ff ff ff 1c 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                         "00 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00 00 00 00 00");
    ASSERT_NE(sRelocs.psHead, nullptr);
    // The FDE follows the 32 bytes of the CIE, and its location comes after a 12-byte length and
    // an 8-byte CIE pointer. The function's start goes into the addend, while the field itself
    // stays zero.
    EXPECT_EQ(sRelocs.psHead->uOffset, 32u + 20u);
    EXPECT_EQ(sRelocs.psHead->uAddend, 0x40u);
    // The relocation list belongs to the test and not to a section, so its entries are released
    // here.
    Do([&] {
        for (DWARF_RELOC *ps = sRelocs.psHead; ps != nullptr;) {
            DWARF_RELOC *psNext = ps->psNext;
            DwarfFree(&sProducer, ps);
            ps = psNext;
        }
    });
}

// Uses the 32-bit format, where the length and the id take four bytes each. 17 + 6 = 23 bytes are
// rounded up to 24, and the length field says 24 - 4 = 20, or 14 in hex. The padding byte 00 is a
// call-frame instruction that does nothing.
TEST_F(DwarfTest, A23ByteCIEGetsOneByteOfPadding)
{
    sProducer.uFormat64 = 0;
    DWARF_FRAME_GROUP *psGroup = nullptr;
    Do([&] {
        psGroup = DwarfNewFrameGroup(&sProducer);
        DWARF_CIE *psCIE = DwarfNewDriverCIE(&sProducer, psGroup);
        /* 17 bytes of CIE in the 32-bit format, and six of initial instructions. */
        DwarfNewCFAOp(&sProducer, &psCIE->psInitialOps, DW_CFA_def_cfa, 1, 8);
        // Each instruction goes to the end of the list; the output below has them in the order of
        // these calls.
        DwarfNewCFAOp(&sProducer, &psCIE->psInitialOps, DW_CFA_def_cfa_offset, 16, 0);
        DwarfNewCFAOp(&sProducer, &psCIE->psInitialOps, DW_CFA_remember_state, 0, 0);
    });
    Bytes sOut = Write([&](DWARF_CURSOR pp) {
        return DwarfWriteFrameEntries(&sProducer, pp, nullptr, psGroup->psCIEs, nullptr);
    });
    EXPECT_EQ(Hex(sOut), "14 00 00 00 ff ff ff ff 04 00 08 00 01 01 f0 93 09 "
                         "0c 01 08 0e 10 0a 00");
}

/* ---- ELF model ---- */

TEST_F(DwarfTest, StringTablesShareTailsAndGrow)
{
    // An all-zero table is a valid empty one, and the first addition also lays down the leading
    // zero byte that gives the empty string offset 0.
    ELF_STRTAB sTable = {nullptr, 0, 0};
    Do([&] {
        EXPECT_EQ(ElfStrtabAdd(&sWriter, &sTable, ""), 0u);
        EXPECT_EQ(ElfStrtabAdd(&sWriter, &sTable, ".rela.debug_line"), 1u);
        // The string is the tail of the first one, five characters in, so it costs no space: 1 + 5
        // = 6. In the same way line is found at 13.
        EXPECT_EQ(ElfStrtabAdd(&sWriter, &sTable, ".debug_line"), 6u);
        EXPECT_EQ(ElfStrtabAdd(&sWriter, &sTable, "line"), 13u);
        // Though .debug occurs inside the first string, it is not followed by a terminator there,
        // so it is stored anew at 18 and takes the length to 25.
        EXPECT_EQ(ElfStrtabAdd(&sWriter, &sTable, ".debug"), 18u);
        EXPECT_EQ(sTable.uLength, 25u);
        std::string sLong(600, 'x');
        EXPECT_EQ(ElfStrtabAdd(&sWriter, &sTable, sLong.c_str()), 25u);
        EXPECT_EQ(sTable.uLength, 626u);
        EXPECT_GE(sTable.uCapacity, 626u);
        // After the table has grown, earlier strings must still be found at their old offsets,
        // since those may already have been handed out.
        EXPECT_EQ(ElfStrtabAdd(&sWriter, &sTable, ".debug"), 18u);
        EXPECT_EQ(memcmp(sTable.puData, "\0.rela.debug_line\0.debug\0", 25), 0);
        ElfFree(&sWriter, sTable.puData);
    });
}

// ELF requires local symbols to come before all others. The binding is the argument before the
// last, 0 for local and 1 for global. A new symbol goes to the front of its own group, hence l2
// before l1 and g2 before g1, although g1 was added first.
TEST_F(DwarfTest, LocalSymbolsStayAheadOfTheOthers)
{
    MakeSymtab();
    Do([&] {
        ElfAddSymbol(sProducer.psSymtab, ElfNewSymbol(&sWriter, "g1", nullptr, 0, 1, 2));
        ElfAddSymbol(sProducer.psSymtab, ElfNewSymbol(&sWriter, "l1", nullptr, 0, 0, 2));
        ElfAddSymbol(sProducer.psSymtab, ElfNewSymbol(&sWriter, "g2", nullptr, 0, 1, 2));
        ElfAddSymbol(sProducer.psSymtab, ElfNewSymbol(&sWriter, "l2", nullptr, 0, 0, 3));
    });
    std::string sOrder;
    for (ELF_SYMBOL *ps = sProducer.psSymtab->psSymbols; ps != nullptr; ps = ps->psNext)
        sOrder += std::string(ps->pszName) + " ";
    EXPECT_EQ(sOrder, "l2 l1 g2 g1 ");
}

} // namespace
