/*
 * Lines of the small programs the combining tests build: an opcode, a
 * destination named by a letter, its sources (registers by letter or
 * immediates) and, for a comparison or select, its test type.
 */
#ifndef QLU_TESTS_COMBINE_LINES_H
#define QLU_TESTS_COMBINE_LINES_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/vregister.h"
#include "opt/iselect.h"
#include "ssa_block_fixture.h"

namespace combine_lines {

/* A source: a register named by a letter or an immediate. */
struct Src {
    char cReg;
    uint32_t uImm;
};
inline Src R(char cReg)
{
    return {cReg, 0};
}
inline Src I(uint32_t uImm)
{
    return {0, uImm};
}
struct Line {
    uint32_t eOpcode;
    char cDest;
    std::vector<Src> asSrcs;
    uint32_t eTest = TEST_TYPE_INVALID;
};

/* A block built from lines; registers are made on first mention, predicates for lower-case
 * letters, temporaries for the others. */
class LineProgramTest : public SsaBlockTest {
protected:
    std::map<char, ARG> mRegs;

    ARG RegOf(char c)
    {
        if (mRegs.count(c) == 0) {
            if (c >= 'a' && c <= 'z')
                Do([&] { mRegs[c] = MakeNewPredicateArg(psState); });
            else
                mRegs[c] = Temp();
        }
        return mRegs[c];
    }

    /* Empties the block and builds the lines into it, X and Y first. */
    std::vector<INST *> Build(const std::vector<Line> &asProgram)
    {
        Clear();
        mRegs.clear();
        RegOf('X');
        RegOf('Y');
        std::vector<INST *> apsInsts;
        for (const Line &sLine : asProgram) {
            std::vector<ARG> asSrcs;
            for (const Src &sSrc : sLine.asSrcs)
                asSrcs.push_back(sSrc.cReg != 0 ? RegOf(sSrc.cReg) : Imm(sSrc.uImm));
            apsInsts.push_back(Op(sLine.eOpcode, RegOf(sLine.cDest), asSrcs));
            if (sLine.eTest != TEST_TYPE_INVALID)
                Do([&] { SetInstTestType(psState, apsInsts.back(), sLine.eTest); });
        }
        return apsInsts;
    }
};

inline uint32_t F(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

/* A source modifier to set: instruction, source, negate, absolute. */
struct Mod {
    uint32_t uInst, uSrc;
    bool bNegate, bAbsolute = false;
};

/* A producer (line uFirst) and its user (the line after) offered as a pair; the value is O. */
struct PairCase {
    const char *pszName;
    std::vector<Line> asProgram;
    /* The block's opcodes afterwards; empty when nothing may change. */
    std::vector<uint32_t> aeAfter;
    std::vector<Mod> asMods = {};
    /* Compiler flags of the second word (strict math, no contraction). */
    uint32_t uFlags2 = 0;
    /* Anything else the case sets up: parameters, precise flags, hardware constants. */
    std::function<void(COMPILER_STATE *, std::vector<INST *> &)> fnSetup = nullptr;
    uint32_t uFirst = 0;
    /* Compiler flags of the first word. */
    uint32_t uFlags = 0;
    /* A fold of operations the hardware approximates compares within this relative error. */
    float fTolerance = 0.0f;
};

/* Runs pair cases on X, Y and Z before and after the combining. Float inputs of a fold are small
 * multiples of 1/4, where every result is exact, and a fold may give a zero of the other sign
 * (the folds run only where the program does not ask for special values); the refusals also see
 * NaN, infinities, signed zeros and the largest finite values, and keep every bit. Integer
 * inputs are edge words and random words, compared bit for bit. */
class PairCombineTest : public LineProgramTest {
protected:
    std::mt19937 rng{107};
    bool bFloatInputs = true;

    uint32_t RandomInput(bool bSpecial)
    {
        if (!bFloatInputs) {
            const uint32_t auEdge[] = {0,    1,    0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu,
                                       0xFF, 0x80, 0xFFFF,      0x8000,      0x12345678u};
            return rng() % 3 == 0 ? auEdge[rng() % 10] : rng() % 2 ? rng() % 512 : (uint32_t)rng();
        }
        const float afEdge[] = {0.0f,          -0.0f,          NAN, INFINITY, -INFINITY,
                                3.4028235e38f, -3.4028235e38f, 1.0f};
        if (bSpecial && rng() % 3 == 0)
            return F(afEdge[rng() % 8]);
        return F((float)((int32_t)(rng() % 129) - 64) / 4.0f);
    }

    void Check(const PairCase &sCase)
    {
        SCOPED_TRACE(sCase.pszName);
        psState->uCompilerFlags2 = sCase.uFlags2;
        psState->uCompilerFlags = sCase.uFlags;
        std::vector<INST *> apsInsts = Build(sCase.asProgram);
        Do([&] {
            for (const Mod &sMod : sCase.asMods) {
                SetSourceNegate(psState, apsInsts[sMod.uInst], sMod.uSrc, sMod.bNegate);
                SetSourceAbsolute(psState, apsInsts[sMod.uInst], sMod.uSrc, sMod.bAbsolute);
            }
            if (sCase.fnSetup)
                sCase.fnSetup(psState, apsInsts);
        });
        ARG sOut = RegOf('O');
        Output(sOut);
        const bool bSpecial = sCase.aeAfter.empty();
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
        for (int i = 0; i < 60; i++) {
            std::vector<std::pair<ARG, uint32_t>> asIn;
            for (char c : {'X', 'Y', 'Z'})
                if (mRegs.count(c) != 0)
                    asIn.push_back({mRegs[c], RandomInput(bSpecial)});
            aasInputs.push_back(asIn);
        }
        std::vector<uint32_t> auBefore;
        for (const auto &asIn : aasInputs)
            auBefore.push_back(Run(asIn, sOut));
        std::vector<uint32_t> aeBefore = Opcodes();

        bool bChanged = false;
        Do([&] {
            bChanged = TryCombineInstPair(psState, nullptr, apsInsts[sCase.uFirst],
                                          apsInsts[sCase.uFirst + 1]);
        });
        EXPECT_EQ(bChanged, !sCase.aeAfter.empty());
        EXPECT_EQ(Opcodes(), sCase.aeAfter.empty() ? aeBefore : sCase.aeAfter);
        for (size_t u = 0; u < aasInputs.size(); u++) {
            uint32_t uAfter = Run(aasInputs[u], sOut);
            if (bFloatInputs) {
                float fBefore, fAfter;
                std::memcpy(&fBefore, &auBefore[u], 4);
                std::memcpy(&fAfter, &uAfter, 4);
                if ((std::isnan(fBefore) && std::isnan(fAfter)) ||
                    (!bSpecial && (fBefore == fAfter || std::fabs(fAfter - fBefore) <=
                                                            sCase.fTolerance * std::fabs(fBefore))))
                    continue;
            }
            EXPECT_EQ(uAfter, auBefore[u]) << "input " << u;
        }
        psState->uCompilerFlags2 = 0;
        psState->uCompilerFlags = 0;
    }

    std::vector<uint32_t> Opcodes()
    {
        std::vector<uint32_t> aeOpcodes;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            aeOpcodes.push_back(psInst->eOpcode);
        return aeOpcodes;
    }
};

} // namespace combine_lines

#endif /* QLU_TESTS_COMBINE_LINES_H */
