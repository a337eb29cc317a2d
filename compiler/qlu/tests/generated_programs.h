/*
 * Large generated vertex programs in three shapes, for the whole-compile benchmark and for the
 * tests that compile such programs through the export: one straight run of float and integer
 * arithmetic over sixteen temporaries, each instruction reading the value it overwrites so that
 * every one stays live to the outputs; the same arithmetic inside ifs and elses nested up to
 * three deep; and the same arithmetic inside counted loops nested two deep. Every temporary is
 * written to an output at the end.
 */
#ifndef QLU_TESTS_GENERATED_PROGRAMS_H
#define QLU_TESTS_GENERATED_PROGRAMS_H

#include <cstring>
#include <random>
#include <vector>

#include "qlu.h"
#include "uniflex_builder.h"

namespace generated {

using namespace uf;

const uint32_t COMPOP_LT = 4, COMPOP_GE = 3;

inline UNIFLEX_REGISTER Out(uint32_t uNum)
{
    return Dst(UFREG_TYPE_OUTPUT, uNum, "xyzw");
}
inline UNIFLEX_REGISTER Int(uint32_t uValue)
{
    return Imm(uValue, UF_REGFORMAT_I32);
}
inline UNIFLEX_REGISTER TI(uint32_t uNum)
{
    return TS(uNum, "xxxx", UF_REGFORMAT_I32);
}
inline UNIFLEX_REGISTER TDI(uint32_t uNum)
{
    return TD(uNum, "x", UF_REGFORMAT_I32);
}

enum PROGRAM_SHAPE { SHAPE_STRAIGHT, SHAPE_BRANCHY, SHAPE_LOOPS };

/* Temporaries 2 to 9 hold floats and 10 to 17 integers; 20 and 21 count loops. */
const uint32_t FIRST_FLOAT = 2, FIRST_INT = 10, VALUE_TEMPS = 8, FIRST_COUNTER = 20;

struct ProgramGenerator {
    UfProgram &p;
    std::mt19937 sRandom;
    uint32_t Pick(uint32_t uCount) { return (uint32_t)(sRandom() % uCount); }

    ProgramGenerator(UfProgram &sProgram, uint32_t uSeed) : p(sProgram), sRandom(uSeed) {}

    const char *Swiz()
    {
        static const char *apsz[] = {"xyzw", "yzwx", "wzyx", "xxyy", "zwxy", "xyxy"};
        return apsz[Pick(6)];
    }
    const char *Mask()
    {
        static const char *apsz[] = {"x", "y", "zw", "xyz", "xyzw", "yw"};
        return apsz[Pick(6)];
    }
    UNIFLEX_REGISTER FloatSrc()
    {
        if (Pick(6) == 0)
            return ImmF((float)((int32_t)Pick(33) - 16) / 8.0f);
        UNIFLEX_REGISTER s = TS(FIRST_FLOAT + Pick(VALUE_TEMPS), Swiz());
        if (Pick(4) == 0)
            s.byMod |= UFREG_SOURCE_NEGATE;
        return s;
    }
    UNIFLEX_REGISTER IntSrc()
    {
        if (Pick(6) == 0)
            return Int((uint32_t)sRandom() >> Pick(32));
        return TS(FIRST_INT + Pick(VALUE_TEMPS), Swiz(), UF_REGFORMAT_I32);
    }

    /* One arithmetic instruction (two for a select, which needs its mask first). */
    uint32_t AddArithmetic()
    {
        if (Pick(2) == 0) {
            static const UFOP aeFloat[] = {UFOP_ADD,  UFOP_SUB, UFOP_MUL,  UFOP_MAD, UFOP_MIN,
                                           UFOP_MAX,  UFOP_FRC, UFOP_FLR,  UFOP_CMP, UFOP_DOT3,
                                           UFOP_DOT4, UFOP_SLT, UFOP_RSQRT};
            UFOP eOp = aeFloat[Pick(sizeof(aeFloat) / sizeof(aeFloat[0]))];
            uint32_t uDest = FIRST_FLOAT + Pick(VALUE_TEMPS);
            UNIFLEX_REGISTER sDest = TD(uDest, Mask()), sOld = TS(uDest);
            if (eOp == UFOP_MAD || eOp == UFOP_CMP)
                p.Add(eOp, sDest, {sOld, FloatSrc(), FloatSrc()});
            else if (eOp == UFOP_FRC || eOp == UFOP_FLR || eOp == UFOP_RSQRT)
                p.Add(eOp, sDest, {eOp == UFOP_RSQRT ? Abs(sOld) : sOld});
            else
                p.Add(eOp, sDest, {sOld, FloatSrc()});
            return 1;
        }
        static const UFOP aeInt[] = {UFOP_ADD, UFOP_SUB,    UFOP_MUL,    UFOP_AND,
                                     UFOP_OR,  UFOP_XOR,    UFOP_SHL,    UFOP_SHR,
                                     UFOP_ASR, UFOP_SETBLT, UFOP_SETBEQ, UFOP_MOVCBIT};
        UFOP eOp = aeInt[Pick(sizeof(aeInt) / sizeof(aeInt[0]))];
        uint32_t uDest = FIRST_INT + Pick(VALUE_TEMPS - 1);
        UNIFLEX_REGISTER sDest = TD(uDest, Mask(), UF_REGFORMAT_I32);
        UNIFLEX_REGISTER sOld = TS(uDest, "xyzw", UF_REGFORMAT_I32);
        if (eOp == UFOP_MOVCBIT) {
            UNIFLEX_REGISTER sMask = TD(FIRST_INT + VALUE_TEMPS - 1, "xyzw", UF_REGFORMAT_I32);
            p.Add(UFOP_SETBLT, sMask, {IntSrc(), IntSrc()});
            p.Add(eOp, sDest,
                  {TS(FIRST_INT + VALUE_TEMPS - 1, Swiz(), UF_REGFORMAT_I32), sOld, IntSrc()});
            return 2;
        }
        if (eOp == UFOP_SHL || eOp == UFOP_SHR || eOp == UFOP_ASR)
            p.Add(eOp, sDest, {sOld, Int(Pick(32))});
        else
            p.Add(eOp, sDest, {sOld, IntSrc()});
        return 1;
    }

    void AddTest(UFOP eOp)
    {
        static const char *apszChannels[] = {"x", "y", "z", "w"};
        p.Add(eOp, TD(0, ""),
              {TS(FIRST_FLOAT + Pick(VALUE_TEMPS), apszChannels[Pick(4)]),
               CompOp(Pick(2) == 0 ? COMPOP_LT : COMPOP_GE),
               ImmF((float)((int32_t)Pick(9) - 4) / 2.0f)});
    }

    /* A body of about uInsts instructions in the given shape, after the loads of the inputs and
     * before the output writes. */
    void Build(PROGRAM_SHAPE eShape, uint32_t uInsts)
    {
        for (uint32_t u = 0; u < VALUE_TEMPS; u++) {
            p.Add(UFOP_MOV, TD(FIRST_FLOAT + u), {Src(UFREG_TYPE_VSINPUT, u % 4, Swiz())});
            p.Add(UFOP_MOV, TD(FIRST_INT + u, "xyzw", UF_REGFORMAT_I32),
                  {Src(UFREG_TYPE_VSINPUT, 3 - u % 4, Swiz(), UF_REGFORMAT_I32)});
        }
        uint32_t uAdded = 2 * VALUE_TEMPS;
        std::vector<char> acOpen; /* 'i' an if, 'e' past its else, 'l' a loop */
        uint32_t uLoopDepth = 0;
        auto CloseLoop = [&] {
            uLoopDepth--;
            p.Add(UFOP_ADD, TDI(FIRST_COUNTER + uLoopDepth),
                  {TI(FIRST_COUNTER + uLoopDepth), Int(1)});
            p.Add(UFOP_GLSLENDLOOP);
            uAdded += 2;
        };
        while (uAdded < uInsts) {
            if (eShape == SHAPE_BRANCHY) {
                uint32_t uBranch = Pick(6);
                if (uBranch == 0 && acOpen.size() < 3) {
                    AddTest(UFOP_IFC);
                    acOpen.push_back('i');
                    uAdded++;
                } else if (uBranch == 1 && !acOpen.empty() && acOpen.back() == 'i') {
                    p.Add(UFOP_ELSE);
                    acOpen.back() = 'e';
                    uAdded++;
                } else if (uBranch == 2 && !acOpen.empty()) {
                    p.Add(UFOP_ENDIF);
                    acOpen.pop_back();
                    uAdded++;
                }
            } else if (eShape == SHAPE_LOOPS) {
                uint32_t uLoop = Pick(12);
                if (uLoop == 0 && uLoopDepth < 2) {
                    p.Add(UFOP_MOV, TDI(FIRST_COUNTER + uLoopDepth), {Int(0)});
                    p.Add(UFOP_GLSLLOOP);
                    p.Add(UFOP_BREAKC, TD(0, ""),
                          {TI(FIRST_COUNTER + uLoopDepth), CompOp(COMPOP_GE), Int(2 + Pick(6))});
                    uLoopDepth++;
                    uAdded += 3;
                } else if (uLoop == 1 && uLoopDepth > 0) {
                    CloseLoop();
                } else if (uLoop == 2 && uLoopDepth > 0) {
                    AddTest(UFOP_BREAKC);
                    uAdded++;
                }
            }
            uAdded += AddArithmetic();
        }
        for (; !acOpen.empty(); acOpen.pop_back())
            p.Add(UFOP_ENDIF);
        while (uLoopDepth > 0)
            CloseLoop();
        for (uint32_t u = 0; u < VALUE_TEMPS; u++) {
            p.Add(UFOP_MOV, Out(4 * u), {TS(FIRST_FLOAT + u)});
            p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 4 * (VALUE_TEMPS + u), "xyzw", UF_REGFORMAT_I32),
                  {TS(FIRST_INT + u, "xyzw", UF_REGFORMAT_I32)});
        }
        p.Add(UFOP_RET);
    }
};

/* The program of uInsts instructions of the shape, its instruction choices drawn from uSeed,
 * and the parameters a driver gives a vertex program: room for temporaries and constants,
 * per-pixel execution with one sample, every output read. */
inline void BuildGeneratedProgram(PROGRAM_SHAPE eShape, uint32_t uInsts, uint32_t uSeed,
                                  UfProgram *psProgram, UNIFLEX_SA_OFFSETS *psParams)
{
    psProgram->Main();
    ProgramGenerator(*psProgram, uSeed).Build(eShape, uInsts);
    std::memset(psParams, 0, sizeof(*psParams));
    psParams->eShaderType = QLU_SHADERTYPE_VERTEX;
    psParams->uNumAvailableTemporaries = 100;
    psParams->uInRegisterConstantLimit = 128;
    psParams->eMSAAMode = QLU_MSAA_MODE_PIXEL;
    psParams->uMSAAFactor = 1;
    for (uint32_t uOutput = 0; uOutput < 2 * VALUE_TEMPS * 4; uOutput++)
        psParams->auUsedOutputMask[uOutput / 32] |= 1u << (uOutput % 32);
}

} // namespace generated

#endif /* QLU_TESTS_GENERATED_PROGRAMS_H */
