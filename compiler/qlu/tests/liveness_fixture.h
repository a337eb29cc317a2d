/*
 * Programs of a few blocks for the liveness and dead-code tests: the main
 * function built from a table of successors, instructions placed by a terse
 * builder, and a dump of the whole program (with the liveness marks) printed
 * when a test fails.
 */
#ifndef QLU_TEST_LIVENESS_FIXTURE_H
#define QLU_TEST_LIVENESS_FIXTURE_H

#include <sstream>

#include "frontend/icvt.h"
#include "ir/fixedreg.h"
#include "ir_fixture.h"
#include "opt/liveness.h"

class LivenessTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        psState->psMainFirstFragment = psFunc;
        psState->psMainLastFragment = psFunc;
    }

    void TearDown() override
    {
        if (bComputed)
            Do([&] { FreeLiveness(psState, &sLiveness); });
        if (HasFailure())
            std::cerr << Dump();
        IrTest::TearDown();
    }

    /* The main function with a shape: block i has the listed successors;
     * the first is the fixture's block, the last the exit. Liveness cleans
     * the graph up first, so tests find blocks through their instructions. A block with two
     * successors branches on a predicate made in it by an IMOVPRED. */
    void Shape(const std::vector<std::vector<uint32_t>> &aauSuccs)
    {
        Do([&] {
            apsBlocks.assign(aauSuccs.size(), nullptr);
            apsBlocks[0] = psBlock;
            psFunc->sCfg.psEntry = psBlock;
            apsBlocks.back() = psFunc->sCfg.psExit;
            for (size_t uBlock = 1; uBlock + 1 < aauSuccs.size(); uBlock++)
                apsBlocks[uBlock] = AllocateBlock(psState, &psFunc->sCfg);
            for (size_t uBlock = 0; uBlock + 1 < aauSuccs.size(); uBlock++) {
                const std::vector<uint32_t> &auSuccs = aauSuccs[uBlock];
                if (auSuccs.size() == 1) {
                    SetBlockUncond(psState, apsBlocks[uBlock], apsBlocks[auSuccs[0]]);
                } else {
                    ARG sPred = MakeNewPredicateArg(psState);
                    INST *psMovp = AllocInst(psState, nullptr);
                    SetOpcode(psState, psMovp, IMOVPRED);
                    SetDestFromArg(psState, psMovp, 0, &sPred);
                    SetSrc(psState, psMovp, 0, QLU_REGTYPE_IMMEDIATE, 1);
                    AppendInst(psState, apsBlocks[uBlock], psMovp);
                    apsBranchPred.push_back(psMovp);
                    SetBlockConditional(psState, apsBlocks[uBlock], &sPred, apsBlocks[auSuccs[0]],
                                        apsBlocks[auSuccs[1]], false);
                }
            }
        });
    }

    /* A subroutine of one block, called from the end of each listed block. */
    FUNC *Subroutine(std::vector<CODEBLOCK *> apsCallers, std::vector<INST *> *papsCalls)
    {
        FUNC *psCallee = nullptr;
        Do([&] {
            psCallee = AllocFunction(psState, nullptr);
            psCallee->eProgram = PROGRAM_MAIN;
            CODEBLOCK *psBody = AllocateBlock(psState, &psCallee->sCfg);
            psCallee->sCfg.psEntry = psBody;
            SetBlockUncond(psState, psBody, psCallee->sCfg.psExit);
            for (CODEBLOCK *psCaller : apsCallers) {
                INST *psCall = AllocInst(psState, nullptr);
                SetOpcodeAndDestCount(psState, psCall, ICALL, 0);
                SetArgumentCount(psState, psCall, 0);
                SetCallTarget(psState, psCall, psCallee);
                AppendInst(psState, psCaller, psCall);
                papsCalls->push_back(psCall);
            }
        });
        return psCallee;
    }

    /* dest = opcode(sources) at the end of a block. */
    INST *Emit(CODEBLOCK *psTo, uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrcs)
    {
        INST *psInst = Place(eOpcode, psTo);
        Do([&] {
            SetArgumentCount(psState, psInst, (uint32_t)asSrcs.size());
            SetDestFromArg(psState, psInst, 0, &sDest);
            for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
                SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
        });
        return psInst;
    }

    /* A single iteration of one coefficient set in temporaries, at the end of the first block. */
    INST *Iteration(const ARG &sResult, bool bF16Dest)
    {
        std::vector<ARG> asSrcs(FITERATION_COEFF_ARG_START + COEFFICIENT_SET_SIZE,
                                Reg(QLU_REGTYPE_UNUSEDSOURCE, 0));
        for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++)
            asSrcs[FITERATION_COEFF_ARG_START + uPart] = Temp();
        INST *psItr = Emit(psBlock, IFITERATION, sResult, asSrcs);
        psItr->u.psIteration->uRepeat = 1;
        psItr->u.psIteration->bF16Dest = bF16Dest;
        psItr->u.psIteration->uIndexAlignment = QLU_UNDEF;
        return psItr;
    }

    /* PHI arguments for a join of two predecessors: sFrom along the edge
     * from psFrom, sOther along the other. */
    static std::vector<ARG> JoinArgs(const CODEBLOCK *psJoin, const CODEBLOCK *psFrom,
                                     const ARG &sFrom, const ARG &sOther)
    {
        std::vector<ARG> asArgs(2);
        for (uint32_t uPred = 0; uPred < 2; uPred++)
            asArgs[uPred] = psJoin->asPreds[uPred].psDest == psFrom ? sFrom : sOther;
        return asArgs;
    }

    static ARG Imm(uint32_t uValue) { return Reg(QLU_REGTYPE_IMMEDIATE, uValue); }

    /* The temporary is read by the next stage. */
    void Output(const ARG &sTemp)
    {
        Do([&] {
            AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                            QLU_REGTYPE_PIXEL_OUTPUT, uNextOutput++, 1, sTemp.uNumber, QLU_UNDEF,
                            0);
        });
    }

    void Compute()
    {
        Do([&] { ComputeLiveness(psState, &sLiveness, false, false); });
        bComputed = true;
    }

    /* Whether the register is in the block's sLiveIn (BLOCK_LIVE_IN) or sLiveOut. */
    bool Live(CODEBLOCK *psAt, const ARG &sArg, uint32_t uWhich)
    {
        bool bLive = false;
        Do([&] {
            bLive = LiveSet_CheckRegister(psState,
                                          LookupBlockLiveSet(psState, &sLiveness, psAt, uWhich),
                                          sArg.uType, sArg.uNumber, 0);
        });
        return bLive;
    }
    bool LiveOut(CODEBLOCK *psAt, const ARG &sArg) { return Live(psAt, sArg, BLOCK_LIVE_OUT); }
    bool LiveIn(CODEBLOCK *psAt, const ARG &sArg) { return Live(psAt, sArg, BLOCK_LIVE_IN); }

    /* The instructions of the main function, block by block. */
    std::vector<INST *> Insts()
    {
        std::vector<INST *> apsInsts;
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *psAt = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psAt != nullptr;
                 psAt = GetNextInst(psAt))
                apsInsts.push_back(psAt);
        return apsInsts;
    }
    std::vector<INST *> Phis()
    {
        std::vector<INST *> apsPhis;
        for (INST *psInst : Insts())
            if (psInst->eOpcode == IPHI)
                apsPhis.push_back(psInst);
        return apsPhis;
    }
    /* Whether source uArg of the instruction is on the chain of the register it names. */
    bool SourceOnChain(const INST *psInst, uint32_t uArg)
    {
        bool bOnChain = false;
        for (const Record &sRecord : Chain(psInst->asArg[uArg]))
            bOnChain |= sRecord.psInst == psInst && sRecord.eType == USE_TYPE_SRC &&
                        sRecord.uLocation == uArg;
        return bOnChain;
    }

    /* The block's record (a blank one when it has none, after a failure). */
    BLOCK_LIVE_INOUT *Sets(CODEBLOCK *psAt)
    {
        static BLOCK_LIVE_INOUT sBlank{};
        BLOCK_LIVE_INOUT *psSets = &sBlank;
        Do([&] { psSets = GetBlockLiveInOutRecord(psState, &sLiveness, psAt, false); });
        return psSets;
    }

    /* Whether the instruction is still in some block of the main function. */
    bool Present(const INST *psInst)
    {
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *psAt = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psAt != nullptr;
                 psAt = GetNextInst(psAt))
                if (psAt == psInst)
                    return true;
        return false;
    }

    /* The instruction that defines the register now (none when nothing does). */
    INST *DefOf(const ARG &sArg)
    {
        INST *psDef = nullptr;
        Do([&] { psDef = GetRegisterDefInst(psState, sArg.uType, sArg.uNumber, nullptr); });
        return psDef;
    }

    std::string Dump()
    {
        std::ostringstream sOut;
        sOut << "program:\n";
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            CODEBLOCK *psAt = psFunc->sCfg.apsAllBlocks[uBlock];
            sOut << "  block " << psAt->uGlobalIdx << " type " << psAt->eType << " ->";
            for (uint32_t uSucc = 0; uSucc < psAt->uNumSuccs; uSucc++)
                sOut << ' ' << psAt->asSuccs[uSucc].psDest->uGlobalIdx;
            sOut << '\n';
            for (INST *psInst = GetFirstInst(psAt); psInst != nullptr;
                 psInst = GetNextInst(psInst)) {
                sOut << "    op " << psInst->eOpcode;
                for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                    sOut << " d" << psInst->asDest[uDest].uType << ':'
                         << psInst->asDest[uDest].uNumber
                         << (psInst->abDestLive[uDest] ? "(live)" : "(dead)");
                for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
                    sOut << " s" << psInst->asArg[uArg].uType << ':' << psInst->asArg[uArg].uNumber;
                sOut << '\n';
            }
        }
        return sOut.str();
    }

    std::vector<CODEBLOCK *> apsBlocks;
    std::vector<INST *> apsBranchPred; /* the IMOVPRED of each conditional block, in order */
    LIVENESS_INFO sLiveness{};
    bool bComputed = false;
    uint32_t uNextOutput = 0;
};

#endif /* QLU_TEST_LIVENESS_FIXTURE_H */
