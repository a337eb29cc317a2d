/*
 * The erratum workarounds: memory atomics duplicated under a branch on the
 * region bit of their address, checked by running both shapes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir_fixture.h"
#include "opt/psb.h"
#include "validate/validate.h"

class MemAtomErratumTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
    }

    /* An atomic on buffer kind uBuffer at the address (sLow, sHigh), its result in sResult or
     * unused. */
    INST *PlaceAtomic(const ARG &sLow, const ARG &sHigh, const ARG *psResult, uint32_t uBuffer)
    {
        INST *psAtom = Place(IMEMATOM);
        Do([&] {
            AddInstMemDep(psState, psAtom, uBuffer, 0);
            SetSrcFromArg(psState, psAtom, 0, &sLow);
            SetSrcFromArg(psState, psAtom, 1, &sHigh);
            if (psResult != nullptr)
                SetDestFromArg(psState, psAtom, 0, psResult);
            else
                SetDestUnused(psState, psAtom, 0);
        });
        return psAtom;
    }

    /* A fresh function of one block for the next case. */
    void NewFunction()
    {
        Do([&] {
            psFunc = AllocFunction(psState, nullptr);
            psFunc->eProgram = PROGRAM_MAIN;
            psBlock = AllocateBlock(psState, &psFunc->sCfg);
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
    }

    /* The instructions of the opcode in the current function. */
    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); ps != nullptr;
                 ps = GetNextInst(ps))
                uCount += ps->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }
};

/* Before and after the workaround the program returns what one atomic returns, and runs exactly
 * one atomic, whichever region the address points into. */
TEST_F(MemAtomErratumTest, DuplicatedAtomicRunsOnceOnEitherRegion)
{
    for (bool bUsed : {true, false}) {
        SCOPED_TRACE(bUsed ? "result used" : "result unused");
        NewFunction();
        ARG sLow = Temp(), sHigh = Temp(), sResult = Temp();
        PlaceAtomic(sLow, sHigh, bUsed ? &sResult : nullptr, 7);
        auto Evaluate = [&](uint32_t uHigh, uint32_t *puResult) {
            InstEvaluator sEval(psState);
            uint32_t uAtomics = 0;
            sEval.fnOther = [&](INST *ps) {
                if (ps->eOpcode != IMEMATOM)
                    return false;
                uAtomics++;
                if (ps->asDest[0].uType != QLU_REGTYPE_UNUSEDDEST)
                    sEval.Set(ps->asDest[0].uType, ps->asDest[0].uNumber,
                              sEval.Temp(ps->asArg[0].uNumber) ^ sEval.Temp(ps->asArg[1].uNumber));
                return true;
            };
            sEval.SetTemp(sLow.uNumber, 0x1000u);
            sEval.SetTemp(sHigh.uNumber, uHigh);
            sEval.Run(psFunc);
            *puResult = bUsed ? sEval.Temp(sResult.uNumber) : 0;
            return uAtomics;
        };
        const uint32_t auHigh[] = {0, 1u << 26, 0xFFFFFFFFu, ~(1u << 26)};
        uint32_t auBefore[4];
        for (uint32_t i = 0; i < 4; i++)
            ASSERT_EQ(Evaluate(auHigh[i], &auBefore[i]), 1u);
        Do([&] { ApplyMemAtomErratum(psState); });
        EXPECT_EQ(Count(IMEMATOM), 2u) << Dump();
        EXPECT_EQ(Count(IPHI), bUsed ? 1u : 0u) << Dump();
        for (uint32_t i = 0; i < 4; i++) {
            uint32_t uAfter = 0;
            EXPECT_EQ(Evaluate(auHigh[i], &uAfter), 1u) << Dump();
            EXPECT_EQ(uAfter, auBefore[i]) << Dump();
        }
    }
}

/* Which atomics are left alone: other memory, and addresses computed from uniform operands by one
 * address computation; a computation over a non-uniform operand does not make it safe. */
TEST_F(MemAtomErratumTest, OnlyAtomicsOfTheAffectedMemoryWithoutAUniformAddressAreSplit)
{
    const struct {
        const char *pszName;
        uint32_t uBuffer;
        bool bComputed, bUniform, bSplit;
    } asRows[] = {{"other memory", LDST_BUFFER_TYPE_MEMORY, false, false, false},
                  {"plain address", 7, false, false, true},
                  {"uniform address computation", 7, true, true, false},
                  {"non-uniform address computation", 7, true, false, true}};
    for (const auto &sRow : asRows) {
        SCOPED_TRACE(sRow.pszName);
        NewFunction();
        ARG sLow = Temp(), sHigh = Temp(), sResult = Temp();
        if (sRow.bComputed) {
            INST *psAddr = Place(ITEXELADDR);
            Do([&] {
                SetDestCount(psState, psAddr, 2);
                SetDestFromArg(psState, psAddr, 0, &sLow);
                SetDestFromArg(psState, psAddr, 1, &sHigh);
                for (uint32_t uArg = 0; uArg < GetArgumentCount(psAddr); uArg++) {
                    ARG sSrc =
                        sRow.bUniform ? MakeNewUniformTempArg(psState) : MakeNewTempArg(psState);
                    SetSrcFromArg(psState, psAddr, uArg, &sSrc);
                }
            });
        }
        PlaceAtomic(sLow, sHigh, &sResult, sRow.uBuffer);
        Do([&] { ApplyMemAtomErratum(psState); });
        EXPECT_EQ(Count(IMEMATOM), sRow.bSplit ? 2u : 1u) << Dump();
    }
}

/* The accumulation-buffer output erratum when the first phase runs per sample: outputs written by
 * different instructions only set the state flag; one writer, or no request for the workaround,
 * leaves the shader as it is. */
class OutputErratumTest : public IrTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }

    /* Two output registers written by one instruction or by two. */
    void BuildOutputs(bool bOneWriter)
    {
        Do([&] {
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
            ARG sA = MakeNewTempArg(psState), sB = MakeNewTempArg(psState);
            INST *psWrite = AllocInst(psState, nullptr);
            SetOpcodeAndDestCount(psState, psWrite, IMOV, bOneWriter ? 2 : 1);
            SetDestFromArg(psState, psWrite, 0, &sA);
            if (bOneWriter)
                SetDestFromArg(psState, psWrite, 1, &sB);
            SetSrc(psState, psWrite, 0, QLU_REGTYPE_IMMEDIATE, 1);
            AppendInst(psState, psBlock, psWrite);
            if (!bOneWriter) {
                INST *psOther = AllocInst(psState, nullptr);
                SetOpcode(psState, psOther, IMOV);
                SetDestFromArg(psState, psOther, 0, &sB);
                SetSrc(psState, psOther, 0, QLU_REGTYPE_IMMEDIATE, 2);
                AppendInst(psState, psBlock, psOther);
            }
            FIXED_REG *psOut = AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                           QLU_REGTYPE_PIXEL_OUTPUT, 0, 2);
            psOut->uVRegType = QLU_REGTYPE_TEMP;
            psOut->auVRegNum[0] = sA.uNumber;
            psOut->auVRegNum[1] = sB.uNumber;
            UseDefAddFixedRegUse(psState, psOut, 0);
            UseDefAddFixedRegUse(psState, psOut, 1);
            psState->sShader.psPS->psOutAccumBufferFixedReg = psOut;
            psState->sShader.psPS->eFirstPhaseMode = QLU_MSAA_MODE_PIXEL + 1;
        });
    }
};

TEST_F(OutputErratumTest, OutputsWrittenApartAreRecorded)
{
    const struct {
        const char *pszName;
        bool bOneWriter;
        bool bWorkaround;
        bool bFlagged;
    } asCases[] = {
        {"two writers", false, true, true},
        {"one writer", true, true, false},
        {"workaround not asked for", false, false, false},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        BuildOutputs(c.bOneWriter);
        if (c.bWorkaround)
            psState->uCompilerFlags |= UF_MSAA_RT;
        uint32_t uInsts = psBlock->uInstCount;
        Do([&] { ApplyBRN71237Workaround(psState); });
        EXPECT_EQ((psState->uFlags & QLU_FLAGS_OUTPUTS_WRITTEN_APART) != 0, c.bFlagged);
        EXPECT_EQ(psBlock->uInstCount, uInsts);
    }
}

/*
 * Outputs written apart with the first phase per pixel (or a request for it) are written again
 * together: after an undefined value, one blend per output register that writes the register
 * with the value it holds, at the start of the program when the last phase runs per pixel, and
 * at the end of the block leading into the sample-rate phase when the program is split.
 */
TEST_F(OutputErratumTest, OutputsWrittenApartAreWrittenAgainTogether)
{
    for (bool bSplit : {false, true}) {
        SCOPED_TRACE(bSplit ? "split at the sample rate" : "per pixel");
        TearDown();
        SetUp();
        BuildOutputs(false);
        CODEBLOCK *psPlace = psBlock, *psExit = nullptr;
        Do([&] {
            PIXELSHADER_STATE *psPS = psState->sShader.psPS;
            psPS->eFirstPhaseMode = QLU_MSAA_MODE_PIXEL;
            psPS->eLastPhaseMode = QLU_MSAA_MODE_PIXEL;
            psState->psMainFirstFragment = psState->psMainLastFragment = psFunc;
            if (bSplit) {
                psPS->eLastPhaseMode = QLU_MSAA_MODE_PIXEL + 1;
                psState->uFlags2 |= QLU_FLAGS2_PHASE_SPLIT;
                FUNC *psSampleRate = AllocFunction(psState, nullptr);
                psSampleRate->eProgram = PROGRAM_MAIN_SAMPLERATE;
                psState->psMainLastFragment = psSampleRate;
                psExit = psFunc->sCfg.psExit;
                INST *psPhase = AllocInst(psState, nullptr);
                SetOpcode(psState, psPhase, IPHAS);
                AppendInst(psState, psExit, psPhase);
            }
        });
        const FIXED_REG *psOut = psState->sShader.psPS->psOutAccumBufferFixedReg;
        INST *psFirstBefore = GetFirstInst(psPlace);
        psState->uCompilerFlags |= UF_MSAA_RT;
        Do([&] { ApplyBRN71237Workaround(psState); });
        EXPECT_EQ(psState->uFlags & QLU_FLAGS_OUTPUTS_WRITTEN_APART, 0u);

        /* The undefined value and the two blends, first in the program or last in the block. */
        INST *psUndefined =
            bSplit ? GetPrevInst(GetPrevInst(GetLastInst(psPlace))) : GetFirstInst(psPlace);
        ASSERT_NE(psUndefined, nullptr) << Dump();
        ASSERT_EQ(psUndefined->eOpcode, IUNINIT) << Dump();
        if (bSplit) {
            EXPECT_EQ(GetFirstInst(psPlace), psFirstBefore) << Dump();
        } else {
            EXPECT_EQ(GetNextInst(GetNextInst(GetNextInst(psUndefined))), psFirstBefore) << Dump();
        }
        INST *psBlend = GetNextInst(psUndefined);
        for (uint32_t uReg = 0; uReg < 2; uReg++, psBlend = GetNextInst(psBlend)) {
            SCOPED_TRACE(uReg);
            ASSERT_NE(psBlend, nullptr) << Dump();
            ASSERT_EQ(psBlend->eOpcode, IPSB_BLEND) << Dump();
            ASSERT_EQ(psBlend->uDestCount, 3u);
            EXPECT_EQ(psBlend->asDest[0].uNumber, psOut->auVRegNum[uReg]);
            EXPECT_EQ(psBlend->asDest[1].uType, QLU_REGTYPE_UNUSEDDEST);
            EXPECT_EQ(psBlend->asDest[2].uType, QLU_REGTYPE_DUMMY);
            EXPECT_TRUE(EqualArgs(&psBlend->asArg[PSB_BLEND_ARG_SRC], &psUndefined->asDest[0]));
            EXPECT_EQ(psBlend->asArg[PSB_BLEND_ARG_POUT].uNumber, psOut->auVRegNum[uReg]);
            for (uint32_t uArg = 0; uArg < GetArgumentCount(psBlend); uArg++) {
                if (uArg != PSB_BLEND_ARG_SRC && uArg != PSB_BLEND_ARG_POUT) {
                    EXPECT_EQ(psBlend->asArg[uArg].uType, QLU_REGTYPE_UNUSEDSOURCE) << uArg;
                }
            }
            /* Every channel, alpha too, is the destination's: none comes from the undefined
             * source. */
            const PSB_BLEND_PARAMS *psParams = psBlend->u.psPsbBlend;
            EXPECT_EQ(psParams->uChanCount, 4u);
            const PIXEL_BLEND &sBlend = psParams->sBlend;
            EXPECT_EQ(sBlend.eColourOperation, QLU_ALPHA_BLEND_OPERATION_ADD);
            EXPECT_EQ(sBlend.eAlphaOperation, QLU_ALPHA_BLEND_OPERATION_ADD);
            for (const UNIFLEX_BLEND_FACTOR *psFactor :
                 {&sBlend.sSrcColourFactor, &sBlend.sSrcAlphaFactor})
                EXPECT_TRUE(psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO &&
                            !psFactor->bComplement);
            for (const UNIFLEX_BLEND_FACTOR *psFactor :
                 {&sBlend.sDestColourFactor, &sBlend.sDestAlphaFactor})
                EXPECT_TRUE(psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO &&
                            psFactor->bComplement);
        }
        if (bSplit) {
            EXPECT_EQ(GetFirstInst(psExit)->eOpcode, IPHAS);
        }
    }
}

/* A program still in one piece whose last phase runs per sample is split at its start first: the
 * rewrite then ends the pixel-rate phase, right before the phase change. */
TEST_F(OutputErratumTest, AnUnsplitPerSampleProgramIsSplitForTheRewrite)
{
    BuildOutputs(false);
    Do([&] {
        PIXELSHADER_STATE *psPS = psState->sShader.psPS;
        psPS->eFirstPhaseMode = QLU_MSAA_MODE_PIXEL;
        psPS->eLastPhaseMode = QLU_MSAA_MODE_SELECTIVE;
        psState->psMainFirstFragment = psState->psMainLastFragment = psFunc;
    });
    INST *psFirstWrite = GetFirstInst(psBlock);
    psState->uCompilerFlags |= UF_MSAA_RT;
    Do([&] { ApplyBRN71237Workaround(psState); });
    ASSERT_NE(psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT, 0u) << Dump();
    FUNC *psPixelRate = psState->psMainFirstFragment, *psSampleRate = psState->psMainLastFragment;
    ASSERT_NE(psPixelRate, psSampleRate) << Dump();
    EXPECT_EQ(psPixelRate->eProgram, PROGRAM_MAIN);
    EXPECT_EQ(psSampleRate->eProgram, PROGRAM_MAIN_SAMPLERATE);
    /* The writes run per sample; the pixel-rate phase holds the rewrite and the phase change. */
    EXPECT_EQ(psFirstWrite->psBlock->psOwner, &psSampleRate->sCfg) << Dump();
    CODEBLOCK *psExit = psPixelRate->sCfg.psExit;
    ASSERT_NE(GetFirstInst(psExit), nullptr) << Dump();
    EXPECT_EQ(GetFirstInst(psExit)->eOpcode, IPHAS);
    ASSERT_EQ(psExit->uNumPreds, 1u);
    INST *psLast = GetLastInst(psExit->asPreds[0].psDest);
    ASSERT_NE(psLast, nullptr) << Dump();
    EXPECT_EQ(psLast->eOpcode, IPSB_BLEND) << Dump();
}

/* A split program whose pixel-rate phase does not end at the phase change has no place for the
 * rewrite. */
TEST_F(OutputErratumTest, SplitProgramWithoutItsPhaseChangeIsRefused)
{
    BuildOutputs(false);
    Do([&] {
        PIXELSHADER_STATE *psPS = psState->sShader.psPS;
        psPS->eFirstPhaseMode = QLU_MSAA_MODE_PIXEL;
        psPS->eLastPhaseMode = QLU_MSAA_MODE_PIXEL + 1;
        psState->uFlags2 |= QLU_FLAGS2_PHASE_SPLIT;
        psState->psMainFirstFragment = psState->psMainLastFragment = psFunc;
    });
    psState->uCompilerFlags |= UF_MSAA_RT;
    ExpectInternalError([&] { ApplyBRN71237Workaround(psState); }, "IPHAS");
}
