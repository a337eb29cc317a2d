/*
 * Converted Uniflex programs run on the instruction evaluator: the main
 * program's exit writes bound as outputs (so that dead-code elimination
 * keeps them), the early passes up to SSA form, and a run on seeded random
 * inputs in which a call runs its callee on the same registers.
 */
#ifndef QLU_TESTS_SSA_PROGRAM_FIXTURE_H
#define QLU_TESTS_SSA_PROGRAM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "inst_eval.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/dce.h"
#include "opt/liveness.h"
#include "opt/ssa.h"
#include "qlu_intcode.h"
#include "road_programs.h"
#include "test_state.h"
#include "usedef.h"

/* Binds the registers the main program's exit writes as its outputs, as the
 * output conversion later does, so that dead-code elimination keeps them. */
inline FIXED_REG *BindExitWritesAsOutputs(COMPILER_STATE *psState)
{
    std::vector<uint32_t> auRegs;
    for (INST *ps = GetFirstInst(psState->psMainFirstFragment->sCfg.psExit); ps != nullptr;
         ps = GetNextInst(ps))
        if (ps->uDestCount > 0 && ps->asDest[0].uType == QLU_REGTYPE_TEMP)
            auRegs.push_back(ps->asDest[0].uNumber);
    if (auRegs.empty())
        return nullptr;
    FIXED_REG *psOut = AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                   QLU_REGTYPE_OUTPUT, 0, (uint32_t)auRegs.size());
    psOut->uVRegType = QLU_REGTYPE_TEMP;
    for (uint32_t uReg = 0; uReg < auRegs.size(); uReg++) {
        psOut->auVRegNum[uReg] = auRegs[uReg];
        UseDefAddFixedRegUse(psState, psOut, uReg);
    }
    return psOut;
}

/* A Uniflex program converted into intermediate code as the early passes
 * receive it, with the main program's exit writes bound as outputs (none
 * when it writes none). */
inline FIXED_REG *ConvertProgram(COMPILER_STATE *psState, const UNIFLEX_SA_OFFSETS *psParams,
                                 const UNIFLEX_INPUT_INST *psProgram)
{
    SetupCompileState(psState, nullptr, psParams);
    SetupProgramStructures(psState);
    ConvertUniflexProgram(psProgram, psState);
    PrepareIntermediateProgram(psState);
    CleanupAllCFGs(psState);
    SettleProgramShape(psState);
    return BindExitWritesAsOutputs(psState);
}

/* Runs fn(f, psState, psOutputs) on the road program converted in a state
 * of its own; false, without calling fn, when it does not convert or
 * writes no outputs. */
template <typename F> bool ConvertRoadProgram(const ROAD_PROGRAM &sRoad, F fn)
{
    UfProgram sProgram;
    StateFixture f;
    UNIFLEX_RENDER_TARGET_SETUP sSetup;
    UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
    BuildRoadProgram(sRoad, &sProgram, &f.params, &sSetup, asResources);
    FIXED_REG *psOutputs = nullptr;
    if (f.Run([&] { psOutputs = ConvertProgram(f.state.get(), &f.params, sProgram.First()); }) !=
            UF_OK ||
        psOutputs == nullptr)
        return false;
    fn(f, f.state.get(), psOutputs);
    return true;
}

/* The same on every road program; those that do not convert are passed over. */
template <typename F> void ForEachConvertedRoadProgram(F fn)
{
    for (const ROAD_PROGRAM &sRoad : g_asRoadPrograms) {
        SCOPED_TRACE(sRoad.pszName);
        ConvertRoadProgram(sRoad, fn);
    }
}

/* The early passes up to SSA form. */
inline void ConvertProgramToSSA(COMPILER_STATE *psState)
{
    LIVENESS_INFO sLiveness;
    EliminateDeadCode(psState, &sLiveness);
    FreeInputRegisterMap(psState);
    BuildUseDefInfo(psState);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc)
        AddLoopPreHeaders(psState, psFunc);
    ConvertToSSA(psState, &sLiveness);
    FreeLiveness(psState, &sLiveness);
}

using REGISTERS = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;

/* Runs the main program on seeded inputs (a call runs its callee). */
inline REGISTERS RunMain(COMPILER_STATE *psState, uint32_t uSeed, const FIXED_REG *psOutputs,
                         std::vector<uint32_t> *pauOutputs)
{
    InstEvaluator sEval(psState);
    std::mt19937 sRandom(uSeed);
    std::uniform_real_distribution<float> sValue(-2.0f, 2.0f);
    for (uint32_t uReg = 0; uReg < psState->uNumRegisters; uReg++)
        sEval.SetTemp(uReg, InstEvaluator::U(sValue(sRandom)));
    sEval.Run(psState->psMainFirstFragment);
    pauOutputs->clear();
    for (uint32_t uReg = 0; uReg < psOutputs->uConsecutiveRegsCount; uReg++)
        pauOutputs->push_back(sEval.Get(psOutputs->uVRegType, psOutputs->auVRegNum[uReg]));
    return sEval.Registers();
}

inline std::string Dump(COMPILER_STATE *psState)
{
    TEXT_BUFFER sBuffer = {nullptr, 0, 0, 1};
    DumpIntermediateProgram(psState, &sBuffer);
    std::string sDump = sBuffer.pszData != nullptr ? sBuffer.pszData : "";
    std::free(sBuffer.pszData);
    return sDump;
}

/* Random inputs in every temporary of one instance, from its seed. */
inline void SeedRoadInstance(COMPILER_STATE *psState, InstEvaluator &sEval, uint32_t uSeed)
{
    std::mt19937 sRandom(uSeed);
    std::uniform_real_distribution<float> sValue(-2.0f, 2.0f);
    for (uint32_t uReg = 0; uReg < psState->uNumRegisters; uReg++)
        sEval.SetTemp(uReg, InstEvaluator::U(sValue(sRandom)));
}

/* The values of the registers an output binding reads. */
inline std::vector<uint32_t> RoadOutputs(InstEvaluator &sEval, const FIXED_REG *psOutputs)
{
    std::vector<uint32_t> auOutputs;
    for (uint32_t uReg = 0; uReg < psOutputs->uConsecutiveRegsCount; uReg++)
        auOutputs.push_back(sEval.Get(psOutputs->uVRegType, psOutputs->auVRegNum[uReg]));
    return auOutputs;
}

#endif /* QLU_TESTS_SSA_PROGRAM_FIXTURE_H */
