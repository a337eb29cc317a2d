/*
 * Conversion tests: a Uniflex program converted in a compile state of one
 * shader type, with the program's instructions and its dump at hand. An
 * aborted conversion leaves its state to the allocator, as the compile
 * entry releases it as a whole.
 */
#ifndef QLU_TESTS_CONVERT_FIXTURE_H
#define QLU_TESTS_CONVERT_FIXTURE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_fixture.h"
#include "ir/fixedreg.h"
#include "uniflex_builder.h"

template <uint32_t SHADER_TYPE> class ConvertTest : public InstTest {
protected:
    uint32_t ShaderType() const override { return SHADER_TYPE; }

    void SetUp() override
    {
        InstTest::SetUp();
        psState->uFlags &= ~QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        psState->uTotalLines = QLU_UNDEF;
    }

    void TearDown() override
    {
        if (!bAborted)
            InstTest::TearDown();
    }

    UF_ERR Convert(const UfProgram &p)
    {
        f.alloc.printed.clear();
        UF_ERR eResult = f.Run([&] { ConvertUniflexProgram(p.First(), psState); });
        bAborted |= eResult != UF_OK;
        return eResult;
    }

    /* The main function's instructions of one opcode, in block order. */
    std::vector<INST *> Insts(uint32_t eOpcode)
    {
        std::vector<INST *> v;
        CFG *psCfg = &psState->psMainFirstFragment->sCfg;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
            for (INST *ps = GetFirstInst(psCfg->apsAllBlocks[uBlock]); ps != nullptr;
                 ps = GetNextInst(ps))
                if (ps->eOpcode == eOpcode)
                    v.push_back(ps);
        return v;
    }

    std::string Dump()
    {
        TEXT_BUFFER sBuffer = {nullptr, 0, 0, 1};
        Do([&] { DumpIntermediateProgram(psState, &sBuffer); });
        std::string s = sBuffer.pszData != nullptr ? sBuffer.pszData : "";
        std::free(sBuffer.pszData);
        return s;
    }

    /* The fixed registers of every program at one location. */
    std::vector<FIXED_REG *> FixedRegs(uint32_t eLocation)
    {
        std::vector<FIXED_REG *> v;
        ForAllFixedRegs(
            psState,
            [](COMPILER_STATE *, FIXED_REG *ps, void *pv) {
                static_cast<std::vector<FIXED_REG *> *>(pv)->push_back(ps);
            },
            &v);
        std::vector<FIXED_REG *> vAt;
        for (FIXED_REG *ps : v)
            if (ps->eLocation == eLocation)
                vAt.push_back(ps);
        return vAt;
    }

    bool bAborted = false;
};

#endif /* QLU_TESTS_CONVERT_FIXTURE_H */
