/*
 * The debug ELF image of a hand-built debug state: its header, section order,
 * symbol table and relocation sections, and the standard ELF and DWARF
 * readers' view of it (relocated fields read as 0: the machine is unknown to
 * them, and every section here starts at 0 in its own section).
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "dwarf_fixture.h"
#include "image_reader.h"

namespace {

// BuildState makes a small debug state in memory, WriteImage turns it into an ELF file in puImage
// and uSize, and the tests then look at that file in two ways. Some read its bytes directly
// through Read and SectionNames, while others pass it to readelf or llvm-dwarfdump through Run.
// The state must be built before the image is written, and an image must exist before it is read.
// The addresses in the state all fit the 16 bytes of code that WriteImage supplies.
class ElfImageTest : public DwarfTest {
protected:
    void TearDown() override
    {
        // The image comes from malloc through the callback and belongs to the fixture. After a
        // failed allocation the pointer is null, which free accepts.
        free(puImage);
        DwarfTest::TearDown();
    }

    // Both callbacks ignore their first argument, the context pointer, for which WriteImage passes
    // null.
    static void *Malloc(void *, uint64_t uSize) { return malloc(uSize); }
    static void *NoMemory(void *, uint64_t) { return nullptr; }

    DWARF_LOC_LIST *NewList(DWARF_LOC_LIST **ppsHead)
    {
        DWARF_LOC_LIST *psList =
            static_cast<DWARF_LOC_LIST *>(DwarfAlloc(&sProducer, sizeof(DWARF_LOC_LIST)));
        // Offset 0 is a real position in a section, so a new list starts with ELF_UNSET instead.
        psList->uOffset = ELF_UNSET;
        // Walks to the end of the chain, so that lists keep the order in which they were made.
        while (*ppsHead != nullptr)
            ppsHead = &(*ppsHead)->psNext;
        *ppsHead = psList;
        return psList;
    }

    DWARF_LOC_ENTRY *AddEntry(DWARF_LOC_LIST *psList, uint32_t uBegin, uint32_t uEnd,
                              DWARF_EXPR_OP *psExpr)
    {
        DWARF_LOC_ENTRY *psEntry =
            static_cast<DWARF_LOC_ENTRY *>(DwarfAlloc(&sProducer, sizeof(DWARF_LOC_ENTRY)));
        psEntry->uBegin = uBegin;
        psEntry->uEnd = uEnd;
        psEntry->psExpr = psExpr;
        // Entries are also added at the end. The tests give them in rising address order, and they
        // stay that way.
        DWARF_LOC_ENTRY **pps = &psList->psEntries;
        while (*pps != nullptr)
            pps = &(*pps)->psNext;
        *pps = psEntry;
        return psEntry;
    }

    /* One compile unit with a subprogram over the first 16 bytes, a variable in a register and
     * then a constant, its base type after it, a line program with three rows and one FDE. */
    void BuildState(bool bWithLists)
    {
        DWARF_COMPILATION_UNIT *psUnit = NewUnit();
        Do([&] {
            DWARF_DIE *psRoot = psUnit->psRoot;
            DwarfAddAttribute(psRoot,
                              DwarfNewUDataAttribute(&sProducer, 0x13, DW_LANG_ZUL_UniFlex));
            DwarfAddAttribute(
                psRoot, DwarfNewStringAttribute(&sProducer, DW_AT_producer, "ZUL QLU Compiler"));
            DwarfAddAttribute(psRoot,
                              DwarfNewStringAttribute(&sProducer, DW_AT_name, "<.debug.source.1>"));
            // Both lists made below begin at address 0 as well, so their entries need no other
            // base address.
            DwarfAddAttribute(
                psRoot, DwarfNewAttribute(&sProducer, DW_AT_low_pc, DW_FORM_addr, 0, nullptr));

            psLine = DwarfNewLineProgram(&sProducer);
            DWARF_LINE_FILE *psFile =
                static_cast<DWARF_LINE_FILE *>(DwarfAlloc(&sProducer, sizeof(DWARF_LINE_FILE)));
            psFile->pszName = DwarfStrdup(&sProducer, "<.debug.source.1>");
            psLine->psFiles = psFile;
            // The attribute names a section and points to the line program itself, because the
            // offset within the section is not known while the tree is being built.
            DwarfAddAttribute(psRoot,
                              DwarfNewAttribute(&sProducer, DW_AT_stmt_list, DW_FORM_sec_offset,
                                                DWARF_SECTION_LINE, psLine));
            DWARF_LINE_ROW sRow;
            DwarfInitLineRow(psLine, &sRow);
            sRow.uLine = 3;
            DwarfAppendLineRow(&sProducer, psLine, &sRow);
            sRow.uAddress = 8;
            sRow.uLine = 4;
            DwarfAppendLineRow(&sProducer, psLine, &sRow);
            sRow.uAddress = 16;
            // The closing row gives the address just past the code, 16, and not that of the last
            // instruction.
            sRow.bEndSequence = 1;
            DwarfAppendLineRow(&sProducer, psLine, &sRow);

            DWARF_DIE *psMain = DwarfNewDIE(&sProducer, DW_TAG_subprogram);
            DwarfAddAttribute(psMain, DwarfNewStringAttribute(&sProducer, DW_AT_name, "MAIN"));
            DwarfAddAttribute(psMain, DwarfNewFlagAttribute(&sProducer, DW_AT_main_subprogram));
            DwarfAddAttribute(psMain, DwarfNewUDataAttribute(&sProducer, DW_AT_decl_file, 1));
            DwarfAddAttribute(psMain, DwarfNewUDataAttribute(&sProducer, DW_AT_decl_line, 3));
            DwarfAddChild(psRoot, psMain);

            DWARF_DIE *psVar = DwarfNewDIE(&sProducer, DW_TAG_variable);
            DwarfAddAttribute(psVar, DwarfNewStringAttribute(&sProducer, DW_AT_name, "x"));
            DwarfAddChild(psMain, psVar);
            DWARF_DIE *psType = DwarfNewDIE(&sProducer, DW_TAG_base_type);
            DwarfAddAttribute(psType, DwarfNewStringAttribute(&sProducer, DW_AT_name, "F32"));
            DwarfAddAttribute(psType, DwarfNewUDataAttribute(&sProducer, DW_AT_byte_size, 4));
            DwarfAddAttribute(psType, DwarfNewUDataAttribute(&sProducer, DW_AT_encoding, 7));
            DwarfAddChild(psRoot, psType);
            // The type comes after the variable in the tree, so this reference points forward to a
            // DIE whose offset is not yet known when the variable is reached.
            DwarfAddAttribute(psVar, DwarfNewRefAttribute(&sProducer, DW_AT_type, psType));

            if (bWithLists) {
                DWARF_LOC_LIST *psRanges = NewList(&psUnit->psRangeLists);
                // A range entry has no expression, hence the null. It covers the whole code, from
                // 0 up to but not including 16.
                AddEntry(psRanges, 0, 16, nullptr);
                DwarfAddAttribute(psMain, DwarfNewRangesAttribute(&sProducer, psRanges));

                DWARF_LOC_LIST *psLoc = NewList(&psUnit->psLocLists);
                // 40001 is number 1 in the bank of temporaries that starts at 40000. The dump
                // shows it in hexadecimal as 0x9c41.
                AddEntry(psLoc, 0, 8, DwarfNewExprOp(&sProducer, DW_OP_regx, 40001));
                DWARF_EXPR_OP *psConst = DwarfNewExprOp(&sProducer, DW_OP_constu, 7);
                // The second operation makes the 7 the value of the variable. Without it, 7 would
                // be read as an address in memory.
                psConst->psNext = DwarfNewSimpleExprOp(&sProducer, DW_OP_stack_value);
                AddEntry(psLoc, 8, 16, psConst);
                DwarfAddAttribute(psVar,
                                  DwarfNewAttribute(&sProducer, DW_AT_location, DW_FORM_sec_offset,
                                                    DWARF_SECTION_LOC, psLoc));
            } else {
                // A location that holds for the whole scope is stored in the attribute itself, so
                // no list is made and the list sections have nothing to contain.
                DwarfAddAttribute(psVar,
                                  DwarfNewAttribute(&sProducer, DW_AT_location, DW_FORM_exprloc, 0,
                                                    DwarfNewExprOp(&sProducer, DW_OP_regx, 40001)));
            }

            DWARF_FRAME_GROUP *psGroup = DwarfNewFrameGroup(&sProducer);
            DWARF_CIE *psCIE = DwarfNewDriverCIE(&sProducer, psGroup);
            DWARF_FDE *psFDE = DwarfNewFDE(&sProducer, psGroup, psCIE, 0);
            // The range matches the code size and shows up in the frame dump as pc 0 to 0x10.
            psFDE->uAddressRange = 16;
        });
    }

    void WriteImage(PFN_DWARF_ALLOC pfnAlloc = Malloc)
    {
        static const uint8_t auCode[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        // The fields are the name, the offset in the code and whether the symbol is external. MAIN
        // is local and L3 external, so both parts of the symbol table have a function in them.
        static const ELF_FUNCTION_SYMBOL asFunctions[] = {{"MAIN", 0, false}, {"L3", 8, true}};
        Do([&] {
            // The fixture holds a single image, so a test may call this once. A second call would
            // overwrite the pointer that TearDown has to free.
            puImage = WriteDwarfElfFile(&sProducer, auCode, sizeof(auCode), asFunctions, 2,
                                        pfnAlloc, nullptr, &uSize);
        });
    }

    /* Runs a reader on the image; the exit status and what it printed. */
    int Run(const std::string &sCommand, std::string *psOutput)
    {
        return sFile.Run(puImage, uSize, sCommand, psOutput);
    }

    uint64_t Read(uint64_t uOffset, uint32_t uBytes) const
    {
        uint64_t uValue = 0;
        // Puts the value together from its lowest byte upwards, whatever the byte order of the
        // host. The bytes 0x52 0x4D read as 2 give 0x4D52. uBytes may be at most 8.
        for (uint32_t u = 0; u < uBytes; u++)
            uValue |= (uint64_t)puImage[uOffset + u] << (8 * u);
        return uValue;
    }

    /* Section names in file order, read back from the section headers. */
    std::vector<std::string> SectionNames() const
    {
        // In a 64-bit ELF header, 0x28 holds the offset of the section headers, 0x3C their number
        // and 0x3E the index of the one for the section names.
        uint64_t uShOff = Read(0x28, 8);
        uint32_t uCount = (uint32_t)Read(0x3C, 2), uShStr = (uint32_t)Read(0x3E, 2);
        // A section header takes 64 bytes, and the file offset of its contents is stored 24 bytes
        // in. The name, read below, is a 4-byte offset at its start.
        uint64_t uStrOff = Read(uShOff + 64 * uShStr + 24, 8);
        std::vector<std::string> names;
        for (uint32_t u = 0; u < uCount; u++)
            names.push_back(reinterpret_cast<const char *>(puImage) + uStrOff +
                            Read(uShOff + 64 * u, 4));
        return names;
    }

    DWARF_LINE_PROGRAM *psLine = nullptr;
    uint8_t *puImage = nullptr;
    // The zero matters to the failed-allocation test, which checks that nothing was stored here.
    uint64_t uSize = 0;
    ImageFile sFile;
};

TEST_F(ElfImageTest, HeaderAndSectionOrder)
{
    BuildState(true);
    WriteImage();
    ASSERT_NE(puImage, nullptr);
    // After the magic bytes, 2 means 64-bit, the first 1 means little-endian and the second is the
    // version. The bytes not listed are zero and are compared too.
    static const uint8_t auIdent[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    EXPECT_EQ(memcmp(puImage, auIdent, 16), 0);
    EXPECT_EQ(Read(0x10, 2), 1u);      /* relocatable */
    EXPECT_EQ(Read(0x12, 2), 0x4D52u); /* machine */
    EXPECT_EQ(Read(0x14, 4), 1u);
    EXPECT_EQ(Read(0x18, 8), 0u); /* entry */
    EXPECT_EQ(Read(0x20, 8), 0u); /* program headers */
    // These are the sizes of the file header, of a program header and of a section header. The
    // program header count between the last two is 0.
    EXPECT_EQ(Read(0x34, 2), 64u);
    EXPECT_EQ(Read(0x36, 2), 56u);
    EXPECT_EQ(Read(0x38, 2), 0u);
    EXPECT_EQ(Read(0x3A, 2), 64u);
    // The section headers come last in the file. With the 14 sections expected below they take 896
    // bytes and must end exactly at the image size.
    EXPECT_EQ(Read(0x28, 8) + 64 * Read(0x3C, 2), uSize);

    /* The lists start at the unit's low pc, so neither needs a base-selection entry nor a
     * relocation. */
    EXPECT_EQ(SectionNames(),
              (std::vector<std::string>{"", ".debug_info", ".debug_abbrev", ".debug_ranges",
                                        ".debug_loc", ".debug_frame", ".debug_line", ".text",
                                        ".shstrtab", ".strtab", ".symtab", ".rela.debug_line",
                                        ".rela.debug_frame", ".rela.debug_info"}));
}

TEST_F(ElfImageTest, WithoutListsThereAreNoListSectionsOrTheirSymbols)
{
    BuildState(false);
    WriteImage();
    ASSERT_NE(puImage, nullptr);
    EXPECT_EQ(SectionNames(), (std::vector<std::string>{
                                  "", ".debug_info", ".debug_abbrev", ".debug_frame", ".debug_line",
                                  ".text", ".shstrtab", ".strtab", ".symtab", ".rela.debug_line",
                                  ".rela.debug_frame", ".rela.debug_info"}));
    std::string sOut;
    EXPECT_EQ(Run("readelf -s", &sOut), 0) << sOut;
    // Looking at the symbols as well makes sure that no symbol is left behind for a section that
    // was not written.
    EXPECT_EQ(sOut.find(".debug_loc"), std::string::npos) << sOut;
    EXPECT_EQ(sOut.find(".debug_ranges"), std::string::npos) << sOut;
}

TEST_F(ElfImageTest, SymbolTableListsTheNullSymbolThenLocalsThenExternals)
{
    BuildState(true);
    WriteImage();
    ASSERT_NE(puImage, nullptr);
    // This looks at the section record kept in memory after writing, while the readelf run further
    // down checks the same table in the file.
    ELF_SECTION *psSymtab = FindSection(".symtab");
    ASSERT_NE(psSymtab, nullptr);
    std::vector<std::string> names;
    for (ELF_SYMBOL *ps = psSymtab->psSymbols; ps != nullptr; ps = ps->psNext)
        names.push_back(ps->pszName != nullptr ? ps->pszName : "");
    EXPECT_EQ(names, (std::vector<std::string>{"", "MAIN", ".debug_abbrev", ".debug_ranges",
                                               ".debug_loc", ".debug_line", ".text", "L3"}));
    // ELF requires this field to hold the index of the first symbol that is not local. Seven local
    // symbols take 0 to 6, so L3 is number 7.
    EXPECT_EQ(psSymtab->uInfo, 7u);
    // Eight symbols of 24 bytes each make 192 bytes.
    EXPECT_EQ(psSymtab->uSize, 8u * 24);

    std::string sOut;
    EXPECT_EQ(Run("readelf -s", &sOut), 0) << sOut;
    // The 7 is the section index of .text, so adding or moving a section before it changes this
    // text. The spaces follow readelf's columns.
    EXPECT_NE(sOut.find("FUNC    GLOBAL DEFAULT    7 L3"), std::string::npos) << sOut;
    EXPECT_NE(sOut.find("FUNC    LOCAL  DEFAULT    7 MAIN"), std::string::npos) << sOut;
}

TEST_F(ElfImageTest, StandardReadersParseTheImage)
{
    BuildState(true);
    WriteImage();
    ASSERT_NE(puImage, nullptr);

    std::string sOut;
    EXPECT_EQ(Run("readelf -a -wi -wl -wf", &sOut), 0) << sOut;
    // readelf can print a warning and still exit with 0, so its output is searched for complaints
    // as well.
    EXPECT_EQ(ReaderComplaints(sOut), std::vector<std::string>{}) << sOut;
    EXPECT_NE(sOut.find("ZUL QLU Compiler"), std::string::npos) << sOut;

    EXPECT_EQ(Run("llvm-dwarfdump-14 --verify", &sOut), 0) << sOut;
    EXPECT_NE(sOut.find("No errors."), std::string::npos) << sOut;

    EXPECT_EQ(Run("llvm-dwarfdump-14 --debug-info", &sOut), 0) << sOut;
    // The strings follow from BuildState: encoding 7 is printed as DW_ATE_unsigned, and the
    // constant 7 appears as DW_OP_lit7 because the writer uses the short form for it.
    for (const char *psz :
         {"DW_TAG_compile_unit", "DW_AT_producer\t(\"ZUL QLU Compiler\")",
          "DW_AT_name\t(\"<.debug.source.1>\")", "DW_TAG_subprogram", "DW_AT_name\t(\"MAIN\")",
          "DW_AT_main_subprogram\t(true)", "DW_AT_name\t(\"x\")", "DW_AT_type\t(", "\"F32\")",
          "DW_AT_encoding\t(DW_ATE_unsigned)", "[0x0000000000000000, 0x0000000000000010)",
          "[0x0000000000000000, 0x0000000000000008): DW_OP_regx 0x9c41",
          "[0x0000000000000008, 0x0000000000000010): DW_OP_lit7, DW_OP_stack_value"})
        EXPECT_NE(sOut.find(psz), std::string::npos) << psz << "\n" << sOut;

    EXPECT_EQ(Run("llvm-dwarfdump-14 --debug-line", &sOut), 0) << sOut;
    for (const char *psz :
         {"0x0000000000000000      3      0      1   0             0",
          "0x0000000000000008      4      0      1   0             0",
          "0x0000000000000010      4      0      1   0             0  end_sequence"})
        EXPECT_NE(sOut.find(psz), std::string::npos) << psz << "\n" << sOut;

    EXPECT_EQ(Run("llvm-dwarfdump-14 --debug-frame", &sOut), 0) << sOut;
    // BuildState does not set the return address column; it comes from the CIE that
    // DwarfNewDriverCIE makes.
    EXPECT_NE(sOut.find("Return address column: 150000"), std::string::npos) << sOut;
    EXPECT_NE(sOut.find("pc=00000000...00000010"), std::string::npos) << sOut;
}

TEST_F(ElfImageTest, AFailedImageAllocationStoresNoSize)
{
    BuildState(true);
    // Only the allocation of the image fails; the debug state is complete. The writer has to
    // return null to the caller and leave the size alone.
    WriteImage(NoMemory);
    EXPECT_EQ(puImage, nullptr);
    EXPECT_EQ(uSize, 0u);
}

} // namespace
