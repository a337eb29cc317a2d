/*
 * Instructions built inside a compile state whose intermediate code is under
 * way: use-def chains are kept, and one function with one block receives the
 * instructions the tests make.
 */
#ifndef QLU_TEST_IR_FIXTURE_H
#define QLU_TEST_IR_FIXTURE_H

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cfg/cfg.h"
#include "compile_state_fixture.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "usedef.h"

class IrTest : public CompileStateTest {
protected:
    void SetUp() override
    {
        CompileStateTest::SetUp();
        Do([&] {
            psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
            CreateVRegisterTables(psState);
            psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID;
            psFunc = AllocFunction(psState, nullptr);
            psFunc->eProgram = PROGRAM_MAIN;
            psBlock = AllocateBlock(psState, &psFunc->sCfg);
        });
    }

    /* A new instruction of the opcode at the end of the test block. */
    INST *Place(uint32_t eOpcode, CODEBLOCK *psTo = nullptr)
    {
        INST *psInst = nullptr;
        Do([&] {
            psInst = AllocInst(psState, nullptr);
            SetOpcode(psState, psInst, eOpcode);
            AppendInst(psState, psTo != nullptr ? psTo : psBlock, psInst);
        });
        return psInst;
    }

    /* A move of temporary uSrc into temporary uDest at the end of the test block (or psTo). */
    INST *PlaceMov(uint32_t uDest, uint32_t uSrc, CODEBLOCK *psTo = nullptr)
    {
        INST *psInst = Place(IMOV, psTo);
        Do([&] {
            SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, uDest);
            SetSrc(psState, psInst, 0, QLU_REGTYPE_TEMP, uSrc);
        });
        return psInst;
    }

    /* A memory instruction of the opcode at the end of the test block, depending on one memory
     * buffer. */
    /* An IMOV of sSrc into sDest at the end of the test block, under psPred when given. */
    INST *PlaceCopy(const ARG &sDest, const ARG &sSrc, const ARG *psPred = nullptr)
    {
        INST *psInst = Place(IMOV);
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetSrcFromArg(psState, psInst, 0, &sSrc);
            if (psPred != nullptr)
                SetInstPredicate(psState, psInst, psPred, false);
        });
        return psInst;
    }

    INST *PlaceMemory(uint32_t eOpcode, uint32_t uBuffer)
    {
        INST *psInst = nullptr;
        Do([&] {
            psInst = CreateMemoryInst(psState, nullptr, eOpcode);
            AppendInst(psState, psBlock, psInst);
            AddInstMemDep(psState, psInst, LDST_BUFFER_TYPE_MEMORY, uBuffer);
        });
        return psInst;
    }

    static ARG Reg(uint32_t eType, uint32_t uNumber)
    {
        ARG sArg;
        InitArg(&sArg);
        sArg.uType = eType;
        sArg.uNumber = uNumber;
        return sArg;
    }

    ARG Temp()
    {
        ARG sArg{};
        Do([&] { sArg = MakeNewTempArg(psState); });
        return sArg;
    }

    /* The whole program as text, for failure messages. */
    std::string Dump()
    {
        TEXT_BUFFER sBuffer = {nullptr, 0, 0, 1};
        Do([&] { DumpIntermediateProgram(psState, &sBuffer); });
        std::string s = sBuffer.pszData != nullptr ? sBuffer.pszData : "";
        std::free(sBuffer.pszData);
        return s;
    }

    /* The records on a register's chain: owner instruction, kind and place. */
    struct Record {
        const INST *psInst;
        uint32_t eType;
        uint32_t uLocation;
        bool operator==(const Record &o) const
        {
            return psInst == o.psInst && eType == o.eType && uLocation == o.uLocation;
        }
        bool operator<(const Record &o) const
        {
            return eType != o.eType ? eType < o.eType : uLocation < o.uLocation;
        }
    };
    /* Whether a register's chain holds exactly these records, in any order. */
    bool ChainIs(const ARG &sArg, std::vector<Record> asExpected)
    {
        std::vector<Record> asChain = Chain(sArg);
        std::sort(asChain.begin(), asChain.end());
        std::sort(asExpected.begin(), asExpected.end());
        return asChain == asExpected;
    }
    std::vector<Record> Chain(const ARG &sArg)
    {
        std::vector<Record> asRecords;
        Do([&] {
            USEDEF_ITERATOR sIter;
            for (UseDefIteratorInit(UseDefGetChain(psState, sArg.uType, sArg.uNumber), &sIter);
                 sIter.psCurrent != nullptr; UseDefIteratorNext(&sIter)) {
                const USEDEF *psRecord = sIter.psCurrent;
                bool bInst = psRecord->eType == DEF_TYPE_INST ||
                             (psRecord->eType >= USE_TYPE_FIRSTINSTUSE && psRecord->eType <= USE_TYPE_LASTINSTUSE);
                asRecords.push_back({bInst ? psRecord->u.psInst : nullptr, psRecord->eType, psRecord->uLocation});
            }
        });
        return asRecords;
    }

    FUNC *psFunc = nullptr;
    CODEBLOCK *psBlock = nullptr;
};

#endif /* QLU_TEST_IR_FIXTURE_H */
