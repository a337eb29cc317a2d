/*
 * A DWARF producer and ELF writer inside a compile state, allocating from the
 * compile's pool as a compile's debug information does, with helpers that
 * run a writer's sizing and writing passes and return the bytes.
 */
#ifndef QLU_TEST_DWARF_FIXTURE_H
#define QLU_TEST_DWARF_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "compile_state_fixture.h"
#include "dwarf/tarnikdwarf.h"
#include "pool.h"

typedef std::vector<uint8_t> Bytes;

class DwarfTest : public CompileStateTest {
protected:
    void SetUp() override
    {
        CompileStateTest::SetUp();
        InitDwarfProducer(&sProducer, &sWriter, &sImage, PoolAllocCallback, PoolFreeCallback,
                          psState, psState);
    }

    void TearDown() override
    {
        Do([&] {
            FreeElfImage(&sWriter);
            DwarfFreeProducerRecords(&sProducer);
        });
        CompileStateTest::TearDown();
    }

    static void *PoolAllocCallback(void *pvUser, uint64_t uSize)
    {
        return PoolAlloc(static_cast<COMPILER_STATE *>(pvUser), (uint32_t)uSize);
    }
    static void PoolFreeCallback(void *pvUser, void *pv)
    {
        PoolFreeUnsized(static_cast<COMPILER_STATE *>(pvUser), &pv);
    }

    /* Runs a writer twice, sizing and then writing; the two passes must agree. */
    Bytes Write(const std::function<uint32_t(DWARF_CURSOR)> &fnWrite)
    {
        Bytes sOut;
        Do([&] {
            uint32_t uSize = fnWrite(nullptr);
            sOut.assign(uSize + 1, 0xEE);
            uint8_t *puCursor = sOut.data();
            EXPECT_EQ(fnWrite(&puCursor), uSize);
            EXPECT_EQ(puCursor, sOut.data() + uSize);
            EXPECT_EQ(sOut.back(), 0xEE) << "wrote past the counted size";
            sOut.pop_back();
        });
        return sOut;
    }

    Bytes WriteExpr(DWARF_EXPR_OP *psExpr, uint32_t uAddressSize = 8)
    {
        return Write(
            [&](DWARF_CURSOR pp) { return DwarfWriteExpr(&sProducer, pp, uAddressSize, psExpr); });
    }

    DWARF_EXPR_OP *Op(uint32_t eOp, uint64_t uOperand1 = 0, uint64_t uOperand2 = 0)
    {
        DWARF_EXPR_OP *psOp = nullptr;
        Do([&] { psOp = DwarfNewExprOp(&sProducer, eOp, uOperand1); });
        psOp->uOperand2 = uOperand2;
        return psOp;
    }

    /* The producer's one compilation unit, with a compile-unit root. */
    DWARF_COMPILATION_UNIT *NewUnit()
    {
        DWARF_COMPILATION_UNIT *psUnit = nullptr;
        Do([&] {
            psUnit = static_cast<DWARF_COMPILATION_UNIT *>(
                DwarfAlloc(&sProducer, sizeof(DWARF_COMPILATION_UNIT)));
            psUnit->uVersion = sProducer.uInfoVersion;
            psUnit->uAddressSize = sProducer.uAddressSize;
            psUnit->uOffset = ELF_UNSET;
            psUnit->uLength = ELF_UNSET;
            psUnit->psRoot = DwarfNewDIE(&sProducer, DW_TAG_compile_unit);
            psUnit->psNext = sProducer.psCompilationUnits;
            sProducer.psCompilationUnits = psUnit;
        });
        return psUnit;
    }

    /* A .symtab for the section builders that file section symbols. */
    void MakeSymtab()
    {
        Do([&] {
            sProducer.psSymtab =
                ElfNewSection(&sWriter, ".symtab", ELF_SHT_SYMTAB, 0, 0, 0, 1, 0, nullptr);
            ElfAddSection(&sImage, sProducer.psSymtab);
        });
    }

    ELF_SECTION *FindSection(const char *pszName)
    {
        for (uint32_t uList = 0; uList < ELF_LIST_COUNT; uList++)
            for (ELF_SECTION *ps = sImage.apsLists[uList]; ps != nullptr; ps = ps->psNext)
                if (ps->pszName != nullptr && strcmp(ps->pszName, pszName) == 0)
                    return ps;
        return nullptr;
    }

    ELF_IMAGE sImage;
    ELF_WRITER sWriter;
    DWARF_PRODUCER sProducer;
};

#endif /* QLU_TEST_DWARF_FIXTURE_H */
