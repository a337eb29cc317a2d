/*
 * Whole Uniflex programs of every shader stage and of every control-flow
 * shape the conversion accepts, each with the end it reaches through the
 * compile entry: the name of the first pass the library does not build yet,
 * "check:" and the text of the internal check a known fault of a built pass
 * stops it at, or null once the program compiles. When a pass lands or a
 * fault is mended, the programs that stopped there move on to the next end.
 */
#ifndef QLU_TESTS_ROAD_PROGRAMS_H
#define QLU_TESTS_ROAD_PROGRAMS_H

#include <cstring>
#include <ostream>
#include <vector>

#include "uniflex_builder.h"

struct ROAD_PROGRAM {
    const char *pszName;
    uint32_t eShaderType;
    void (*pfnBody)(UfProgram &p); /* everything after the main label */
    const char *pszStandIn;        /* where the compile ends; null: it compiles */
    uint32_t uCompilerFlags;
    uint32_t uCompilerFlags2 = 0;
    /* The vertex inputs the program reads at a computed index, in scalars; none when first and
     * end are both 0. */
    UNIFLEX_RANGE sInputRange = {0, 0};
    /* The driver's limit of instructions an if is flattened under (0: none is). */
    uint32_t uMaxALUInstsToFlatten = 0;
};

/* The tessellation the hull and domain programs are compiled for: a quad
 * whose outer factors are patch constant 0 and inner factors 1.xy. */
const UNIFLEX_TESS_DESC g_sRoadTessDesc = {
    .eDomain = UNIFLEX_TESS_DOMAIN_QUAD,
    .auOuterFactorLocation = {0, 1, 2, 3},
    .auInnerFactorLocation = {4, 5},
    .uRegisterBlockCount = 2,
    .uOutputControlPointStride = 4,
    .uInputControlPointSize = 4,
    .uInputControlPointOffset = 0,
};

namespace road {

using namespace uf;

const uint32_t COMPOP_LT = 4;
const uint32_t COMPOP_GE = 3;

inline UNIFLEX_REGISTER Out(uint32_t uNum, const char *pszMask = "xyzw")
{
    return Dst(UFREG_TYPE_OUTPUT, uNum, pszMask);
}
inline UNIFLEX_REGISTER ColourOut(const char *pszMask = "xyzw")
{
    return Dst(UFREG_TYPE_PSOUTPUT, UFREG_OUTPUT_MC0, pszMask);
}
inline UNIFLEX_REGISTER Int(uint32_t uValue)
{
    return Imm(uValue, UF_REGFORMAT_I32);
}
inline UNIFLEX_REGISTER TI(uint32_t uNum, const char *pszSwiz = "xxxx")
{
    return TS(uNum, pszSwiz, UF_REGFORMAT_I32);
}
inline UNIFLEX_REGISTER TDI(uint32_t uNum, const char *pszMask = "x")
{
    return TD(uNum, pszMask, UF_REGFORMAT_I32);
}

/* r1.x counts from 0 while it stays below uTimes; body runs each time. */
template <typename F> void CountedLoop(UfProgram &p, uint32_t uTimes, F body)
{
    p.Add(UFOP_MOV, TDI(1), {Int(0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(1), CompOp(COMPOP_GE), Int(uTimes)});
    body();
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(1)});
    p.Add(UFOP_GLSLENDLOOP);
}

inline void VertexPassThrough(UfProgram &p)
{
    p.Add(UFOP_MOV, Out(0), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_RET);
}

/* (x << 3) >> 13 arithmetically: one shift that sign-extends from bit 28, whose width (an
 * immediate no hardware constant holds) the bit unit reads in a slot that takes no shared
 * register. */
inline void VertexShiftSignExtend(UfProgram &p)
{
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", UF_REGFORMAT_I32)});
    p.Add(UFOP_SHL, TDI(1, "xyzw"), {TI(1, "xyzw"), Int(3)});
    p.Add(UFOP_ASR, Dst(UFREG_TYPE_OUTPUT, 0, "xyzw", UF_REGFORMAT_I32), {TI(1, "xyzw"), Int(13)});
    p.Add(UFOP_RET);
}

/* Float pairs the combining fuses: a value less its floor, a sum times a constant, a clamp
 * to [0, 1] and a product of two constants' worth, a negated multiply-add. */
inline void VertexFloatPairsFused(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_FLR, TD(3), {TS(2)});
    p.Add(UFOP_ADD, TD(3), {TS(2), Neg(TS(3))});
    p.Add(UFOP_ADD, TD(4), {TS(2, "yzwx"), ImmF(2.0f)});
    p.Add(UFOP_MUL, TD(4), {TS(4), ImmF(3.0f)});
    p.Add(UFOP_MAX, TD(5), {TS(2, "zwxy"), ImmF(0.0f)});
    p.Add(UFOP_MIN, TD(5), {TS(5), ImmF(1.0f)});
    p.Add(UFOP_MUL, TD(6), {TS(2, "wxyz"), ImmF(2.0f)});
    p.Add(UFOP_MUL, TD(6), {TS(6), ImmF(4.0f)});
    p.Add(UFOP_MAD, TD(7), {TS(2), TS(3), TS(4)});
    p.Add(UFOP_MOV, TD(7), {Neg(TS(7))});
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_MOV, Out(4), {TS(4)});
    p.Add(UFOP_MOV, Out(8), {TS(5)});
    p.Add(UFOP_MOV, Out(12), {TS(6)});
    p.Add(UFOP_MOV, Out(16), {TS(7)});
    p.Add(UFOP_RET);
}

/* Integer pairs the combining fuses: a shift into a multiplier's constant, one shifted left
 * less one (a bit mask), that mask shifted on. */
inline void VertexIntegerPairsFused(UfProgram &p)
{
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", UF_REGFORMAT_I32)});
    p.Add(UFOP_SHL, TDI(2, "xyzw"), {TI(1, "xyzw"), Int(3)});
    p.Add(UFOP_MUL, TDI(2, "xyzw"), {TI(2, "xyzw"), Int(5)});
    p.Add(UFOP_AND, TDI(3, "xyzw"), {TI(1, "yzwx"), Int(15)});
    p.Add(UFOP_SHL, TDI(3, "xyzw"), {Int(1), TI(3, "xyzw")});
    p.Add(UFOP_ADD, TDI(3, "xyzw"), {TI(3, "xyzw"), Int(0xFFFFFFFFu)});
    p.Add(UFOP_SHL, TDI(4, "xyzw"), {TI(3, "xyzw"), Int(4)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "xyzw", UF_REGFORMAT_I32), {TI(2, "xyzw")});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 4, "xyzw", UF_REGFORMAT_I32), {TI(4, "xyzw")});
    p.Add(UFOP_RET);
}

/* Integer selects by comparisons of sums and products: the integer pipeline takes each
 * comparison as the test of the instruction it compares and the choice as its select. */
inline void VertexIntegerSelectsOnTests(UfProgram &p)
{
    const UF_REGFORMAT I = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", I)});
    p.Add(UFOP_ADD, TDI(2, "x"), {TI(1, "xxxx"), TI(1, "yyyy")});
    p.Add(UFOP_SETBLT, TDI(3, "x"), {TI(2, "xxxx"), TI(1, "zzzz")});
    p.Add(UFOP_MOVCBIT, TDI(4, "x"), {TI(3, "xxxx"), TI(1, "xxxx"), TI(1, "wwww")});
    p.Add(UFOP_MUL, TDI(2, "y"), {TI(1, "zzzz"), Int(3)});
    p.Add(UFOP_SETBEQ, TDI(3, "y"), {TI(2, "yyyy"), Int(0)});
    p.Add(UFOP_MOVCBIT, TDI(4, "y"), {TI(3, "yyyy"), Int(5), TI(1, "yyyy")});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "xy", I), {TI(4, "xyyy")});
    p.Add(UFOP_RET);
}

/* Fields of shifted values: a sum and a multiply-add of which only one byte is kept, and a
 * comparison of a value shifted up by 16 with an immediate of no low half. */
inline void VertexShiftedFieldsNarrowed(UfProgram &p)
{
    const UF_REGFORMAT I = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", I)});
    p.Add(UFOP_SHL, TDI(2, "x"), {TI(1, "xxxx"), Int(8)});
    p.Add(UFOP_ADD, TDI(2, "x"), {TI(2, "xxxx"), Int(0x1234)});
    p.Add(UFOP_AND, TDI(3, "x"), {TI(2, "xxxx"), Int(0xFF00)});
    p.Add(UFOP_MAD, TDI(2, "y"), {TI(1, "yyyy"), Int(16), Int(0x50)});
    p.Add(UFOP_AND, TDI(3, "y"), {TI(2, "yyyy"), Int(0xFF0)});
    p.Add(UFOP_SHL, TDI(2, "z"), {TI(1, "zzzz"), Int(16)});
    p.Add(UFOP_SETBLT, TDI(2, "w"), {TI(2, "zzzz"), Int(0x50000)});
    p.Add(UFOP_MOVCBIT, TDI(3, "z"), {TI(2, "wwww"), TI(1, "xxxx"), TI(1, "wwww")});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "xyz", I), {TI(3, "xyzw")});
    p.Add(UFOP_RET);
}

/* A signed top byte moved up by 8 and compared with a signed immediate, and bytes cut out by a
 * shift and a mask or by a signed field extraction and added: the integer pipeline compares
 * bytes and reads the fields of the registers themselves. */
inline void VertexSignedBytesAndFieldsRead(UfProgram &p)
{
    const UF_REGFORMAT I = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", I)});
    p.Add(UFOP_ASR, TDI(2, "x"), {TI(1, "xxxx"), Int(24)});
    p.Add(UFOP_SHL, TDI(2, "x"), {TI(2, "xxxx"), Int(8)});
    p.Add(UFOP_SETBLT, TDI(2, "y"), {TI(2, "xxxx"), Int(0x2000)});
    p.Add(UFOP_MOVCBIT, TDI(3, "x"), {TI(2, "yyyy"), TI(1, "yyyy"), TI(1, "zzzz")});
    p.Add(UFOP_SHR, TDI(2, "z"), {TI(1, "yyyy"), Int(8)});
    p.Add(UFOP_AND, TDI(2, "z"), {TI(2, "zzzz"), Int(0xFF)});
    p.Add(UFOP_ADD, TDI(3, "y"), {TI(2, "zzzz"), TI(1, "wwww")});
    p.Add(UFOP_SHL, TDI(2, "w"), {TI(1, "zzzz"), Int(8)});
    p.Add(UFOP_ASR, TDI(2, "w"), {TI(2, "wwww"), Int(24)});
    p.Add(UFOP_ADD, TDI(3, "z"), {TI(2, "wwww"), TI(1, "xxxx")});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "xyz", I), {TI(3, "xyzw")});
    p.Add(UFOP_RET);
}

/* The maximum and the minimum of the same two integers, signed and unsigned, which the integer
 * pipeline computes as one pair. */
inline void VertexMinimumAndMaximumPaired(UfProgram &p)
{
    const UF_REGFORMAT I = UF_REGFORMAT_I32, U = UF_REGFORMAT_U32;
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", I)});
    p.Add(UFOP_MAX, TDI(2, "x"), {TI(1, "xxxx"), TI(1, "yyyy")});
    p.Add(UFOP_MIN, TDI(2, "y"), {TI(1, "xxxx"), TI(1, "yyyy")});
    p.Add(UFOP_MIN, TD(2, "z", U), {TS(1, "zzzz", U), TS(1, "wwww", U)});
    p.Add(UFOP_MAX, TD(2, "w", U), {TS(1, "wwww", U), TS(1, "zzzz", U)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "xyzw", I), {TI(2, "xyzw")});
    p.Add(UFOP_RET);
}

/* Integer sums kept where a float comparison holds, else an input: the integer pipeline chooses
 * by the comparison's predicate itself. */
inline void VertexSumsChosenByAFloatTest(UfProgram &p)
{
    const UF_REGFORMAT I = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", I)});
    p.Add(UFOP_SETBLT, TDI(2, "x"),
          {Src(UFREG_TYPE_VSINPUT, 1, "yyyy"), Src(UFREG_TYPE_VSINPUT, 1, "xxxx")});
    p.Add(UFOP_ADD, TDI(3, "x"), {TI(1, "xxxx"), Int(7)});
    p.Add(UFOP_MOVCBIT, TDI(4, "x"), {TI(2, "xxxx"), TI(3, "xxxx"), TI(1, "yyyy")});
    p.Add(UFOP_MUL, TDI(3, "y"), {TI(1, "zzzz"), TI(1, "wwww")});
    p.Add(UFOP_MOVCBIT, TDI(4, "y"), {TI(2, "xxxx"), TI(3, "yyyy"), Int(9)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "xy", I), {TI(4, "xyyy")});
    p.Add(UFOP_RET);
}

/* A difference tested against an immediate that chooses between its subtrahend and another
 * input: the integer pipeline subtracts, tests and chooses in one instruction, the subtrahend
 * read negated by the subtraction and whole by the choice. */
inline void VertexDifferenceChoosesItsSubtrahend(UfProgram &p)
{
    const UF_REGFORMAT I = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", I)});
    p.Add(UFOP_SUB, TDI(2, "x"), {TI(1, "xxxx"), TI(1, "yyyy")});
    p.Add(UFOP_SETBLT, TDI(3, "x"), {TI(2, "xxxx"), Int(0x3CAA6A)});
    p.Add(UFOP_MOVCBIT, TDI(4, "x"), {TI(3, "xxxx"), TI(1, "zzzz"), TI(1, "yyyy")});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "x", I), {TI(4, "xxxx")});
    p.Add(UFOP_RET);
}

/* A difference or its subtrahend, chosen by a comparison of another input: the choice goes
 * into the subtraction as a select by the comparison's predicate, the subtrahend read negated
 * by the subtraction and whole by the choice. */
inline void VertexDifferenceOrItsSubtrahendByAnotherTest(UfProgram &p)
{
    const UF_REGFORMAT I = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", I)});
    p.Add(UFOP_SUB, TDI(2, "x"), {TI(1, "xxxx"), TI(1, "yyyy")});
    p.Add(UFOP_SETBLT, TDI(3, "x"), {Int(0xF9D9FDD), TI(1, "wwww")});
    p.Add(UFOP_MOVCBIT, TDI(4, "x"), {TI(3, "xxxx"), TI(2, "xxxx"), TI(1, "yyyy")});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "x", I), {TI(4, "xxxx")});
    p.Add(UFOP_RET);
}

/* A rounding in front of a pack to bytes, which the pack makes itself. */
inline void VertexRoundedBytePack(UfProgram &p)
{
    /* The bytes the pack keeps. */
    p.Add(UFOP_MOV, TD(2, "x", UF_REGFORMAT_U32), {Imm(0x89ABCDEFu)});
    p.Add(UFOP_RND, TD(1, "xy"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw")});
    p.Add(UFOP_PACKF32, TD(2, "x", UF_REGFORMAT_U32),
          {TS(1, "xyyy"), Imm(0, UF_REGFORMAT_F32), Imm(0, UF_REGFORMAT_F32),
           Imm(0, UF_REGFORMAT_F32)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "x", UF_REGFORMAT_U32),
          {TS(2, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_RET);
}

/* Chains of logic operations and shifts, each of which the bit pipeline computes in one
 * instruction: a three-input table, a complemented operand shifted left, a shift right by a
 * masked count, an arithmetic shift right, and the highest set bit of a value shifted left. */
inline void VertexBitwiseChains(UfProgram &p)
{
    const UNIFLEX_REGISTER sA = Src(UFREG_TYPE_VSINPUT, 0, "xyzw", UF_REGFORMAT_I32);
    const UNIFLEX_REGISTER sB = Src(UFREG_TYPE_VSINPUT, 1, "xyzw", UF_REGFORMAT_I32);
    p.Add(UFOP_AND, TDI(1, "xyzw"), {sA, sB});
    p.Add(UFOP_OR, TDI(1, "xyzw"),
          {TI(1, "xyzw"), Src(UFREG_TYPE_VSINPUT, 0, "yzwx", UF_REGFORMAT_I32)});
    p.Add(UFOP_XOR, Dst(UFREG_TYPE_OUTPUT, 0, "xyzw", UF_REGFORMAT_I32),
          {TI(1, "xyzw"), Int(0x00FF00FFu)});
    p.Add(UFOP_NOT, TDI(2, "xyzw"), {sB});
    p.Add(UFOP_AND, TDI(2, "xyzw"), {sA, TI(2, "xyzw")});
    p.Add(UFOP_SHL, Dst(UFREG_TYPE_OUTPUT, 1, "xyzw", UF_REGFORMAT_I32), {TI(2, "xyzw"), Int(3)});
    p.Add(UFOP_AND, TDI(3, "xyzw"), {sB, Int(7)});
    p.Add(UFOP_OR, TDI(4, "xyzw"), {sA, sB});
    p.Add(UFOP_SHR, Dst(UFREG_TYPE_OUTPUT, 2, "xyzw", UF_REGFORMAT_I32),
          {TI(4, "xyzw"), TI(3, "xyzw")});
    p.Add(UFOP_XOR, TDI(5, "xy"), {sA, sB});
    p.Add(UFOP_ASR, Dst(UFREG_TYPE_OUTPUT, 3, "xy", UF_REGFORMAT_I32), {TI(5, "xyyy"), Int(9)});
    p.Add(UFOP_SHL, TDI(6, "zw"), {sA, Int(4)});
    p.Add(UFOP_LASTSETBIT, Dst(UFREG_TYPE_OUTPUT, 3, "zw", UF_REGFORMAT_I32), {TI(6, "zzzw")});
    p.Add(UFOP_RET);
}

/* Bit-pipeline constants the hardware constants hold only in part: a left shift by 25 within a
 * logic group, whose count (five bits) lies in no constant's low byte but in another byte of
 * one, and a mask whose complement is a constant. */
inline void VertexBitwiseConstantBytes(UfProgram &p)
{
    const UNIFLEX_REGISTER sA = Src(UFREG_TYPE_VSINPUT, 0, "xyzw", UF_REGFORMAT_I32);
    const UNIFLEX_REGISTER sB = Src(UFREG_TYPE_VSINPUT, 1, "xyzw", UF_REGFORMAT_I32);
    p.Add(UFOP_SHL, TDI(1, "xyzw"), {sA, Int(25)});
    p.Add(UFOP_AND, Dst(UFREG_TYPE_OUTPUT, 0, "xyzw", UF_REGFORMAT_I32), {TI(1, "xyzw"), sB});
    p.Add(UFOP_AND, Dst(UFREG_TYPE_OUTPUT, 1, "xyzw", UF_REGFORMAT_I32), {sB, Int(0xC07FFFFFu)});
    p.Add(UFOP_RET);
}

/* Rotates of four bytes and of four halves as OpenCL C writes them, the counts taken below the
 * width: the narrow rotates read their value from the bit unit's fourth slot, which no input
 * register reaches. */
inline void VertexNarrowRotates(UfProgram &p)
{
    const UF_REGFORMAT I = UF_REGFORMAT_I32, U8 = UF_REGFORMAT_U8_UN, I16 = UF_REGFORMAT_I16;
    /* The inputs' low halves are zero: the high halves give the values and counts. */
    p.Add(UFOP_SHR, TDI(1, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", I), Int(16)});
    p.Add(UFOP_SHR, TDI(2, "xyzw"), {Src(UFREG_TYPE_VSINPUT, 1, "xyzw", I), Int(19)});
    p.Add(UFOP_AND, TDI(5, "xyzw"), {TI(2, "xyzw"), Int(7)});
    p.Add(UFOP_AND, TDI(6, "xyzw"), {TI(2, "wzyx"), Int(15)});
    p.Add(UFOP_ROL, TD(3, "xyzw", U8), {TS(1, "xyzw", U8), TS(5, "xyzw", U8)});
    p.Add(UFOP_ROL, TD(4, "xyzw", I16), {TS(1, "yzwx", I16), TS(6, "xyzw", I16)});
    p.Add(UFOP_AND, Dst(UFREG_TYPE_OUTPUT, 0, "xyzw", I), {TI(3, "xyzw"), Int(0xFF)});
    p.Add(UFOP_AND, Dst(UFREG_TYPE_OUTPUT, 4, "xyzw", I), {TI(4, "xyzw"), Int(0xFFFF)});
    p.Add(UFOP_RET);
}

/* A branch on whether two inputs share a set bit: the test of the logic result against zero is
 * the bit pipeline's own predicate result. */
inline void VertexBitTestBranch(UfProgram &p)
{
    const uint32_t COMPOP_NE = 5;
    p.Add(UFOP_AND, TDI(1, "x"),
          {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32),
           Src(UFREG_TYPE_VSINPUT, 1, "xxxx", UF_REGFORMAT_I32)});
    p.Add(UFOP_IFC, TD(0, ""), {TI(1, "x"), CompOp(COMPOP_NE), Int(0)});
    p.Add(UFOP_MOV, Out(0), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_ELSE);
    p.Add(UFOP_MOV, Out(0), {Src(UFREG_TYPE_VSINPUT, 1)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_RET);
}

/* A select by sign whose chosen value is a negated absolute value. */
inline void VertexSelectNegatedAbsolute(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(3), {Src(UFREG_TYPE_VSINPUT, 0)});
    UNIFLEX_REGISTER sNegAbs = TS(3, "wwww");
    sNegAbs.byMod = UFREG_SOURCE_NEGATE | UFREG_SOURCE_ABS;
    p.Add(UFOP_CMP, TD(4, "y"), {TS(3, "xxxx"), sNegAbs, TS(3, "zzzz")});
    p.Add(UFOP_MOV, Out(0), {TS(4, "yyyy")});
    p.Add(UFOP_RET);
}

inline void PixelConstantColour(UfProgram &p)
{
    p.Add(UFOP_MOV, ColourOut(), {ImmF(0.25f)});
    p.Add(UFOP_RET);
}

/* Coarse derivatives of a varying, one of them read through a negation. */
inline void PixelCoarseDerivatives(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(1), {Src(UFREG_TYPE_VARYING, 0)});
    UNIFLEX_REGISTER sNegated = TS(1, "xxxx");
    sNegated.byMod = UFREG_SOURCE_NEGATE;
    p.Add(UFOP_DSX_COARSE, TD(2, "x"), {sNegated});
    p.Add(UFOP_DSY_COARSE, TD(2, "y"), {TS(1, "yyyy")});
    p.Add(UFOP_MOV, ColourOut("xy"), {TS(2)});
    p.Add(UFOP_RET);
}

/* Fine, fastest and coarse derivatives of a product of two varyings, which changes from row to
 * row and column to column of a quad, so that each form's pixels differ. */
inline void PixelDerivativesOfAProduct(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(1), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_MUL, TD(1, "x"), {TS(1, "xxxx"), TS(1, "yyyy")});
    p.Add(UFOP_DSX_FINE, TD(2, "x"), {TS(1, "xxxx")});
    p.Add(UFOP_DSY_FINE, TD(2, "y"), {TS(1, "xxxx")});
    p.Add(UFOP_DSX_FASTEST, TD(2, "z"), {TS(1, "xxxx")});
    p.Add(UFOP_DSY_COARSE, TD(2, "w"), {TS(1, "xxxx")});
    p.Add(UFOP_DSX_COARSE, TD(3, "x"), {TS(1, "xxxx")});
    p.Add(UFOP_DSY_FASTEST, TD(3, "y"), {TS(1, "xxxx")});
    p.Add(UFOP_ADD, TD(2, "zw"), {TS(2), TS(3, "xxxy")});
    p.Add(UFOP_MOV, ColourOut(), {TS(2)});
    p.Add(UFOP_RET);
}

/* Stores channel x of temporary 2 to the instance's word of the output buffer, whose address
 * constant buffer 0 gives (low word in z, high word in w), so that a run has something to
 * compare. */
inline void StoreSumOfTemporary2(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_MOV, TD(3, "xyzw", U32), {Src(UFREG_TYPE_CONST, 0, "xyzw", U32)});
    p.Add(UFOP_SHL, TD(4, "x", U32), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", U32), Imm(2)});
    p.Add(UFOP_ADD, TD(8, "x", U32), {TS(3, "zzzz", U32), TS(4, "xxxx", U32)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(3, "wwww", U32), TS(8, "xxxx", U32), Imm(1), Imm(0), TS(2, "xxxx"), Imm(0), Imm(0),
           Imm(0)});
}

inline void ComputeCountedLoop(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {ImmF(0.0f)});
    CountedLoop(p, 4, [&] { p.Add(UFOP_ADD, TD(2), {TS(2), ImmF(1.0f)}); });
    StoreSumOfTemporary2(p);
    p.Add(UFOP_RET);
}

/* An image store whose pack selector is a word a driver gives as an immediate: too wide for the
 * pack's immediate field, it reaches the pack in a register. */
inline void PixelImageStoreWithSelector(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    const UF_REGFORMAT I32 = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, TD(1, "xy", I32), {Src(UFREG_TYPE_VARYING, 0, "xyzw", I32)});
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VARYING, 1)});
    p.Add(UFOP_MOV, TD(3, "y", U32), {Imm(0x32107F3Bu)});
    p.Add(UFOP_TEXWRITE, TD(0, ""),
          {TS(1, "xyzw", I32), TS(2), Imm(0), Src(UFREG_TYPE_CONST, 0), Imm(0), TS(3, "yyyy", U32),
           Imm(1), Src(UFREG_TYPE_IMAGE_DIMENSIONALITY, 1)});
    p.Add(UFOP_MOV, ColourOut(), {TS(2)});
    p.Add(UFOP_RET);
}

inline void VertexNestedIfElse(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_MOV, TD(2, "z"), {ImmF(1.0f)});
    p.Add(UFOP_ELSE);
    p.Add(UFOP_MOV, TD(2, "z"), {ImmF(2.0f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_ELSE);
    p.Add(UFOP_MUL, TD(2), {TS(2), ImmF(0.5f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
}

/* A value set before an if and changed in an inner if, read after the inner if. */
inline void VertexInnerIfChangesAValue(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(4), {Src(UFREG_TYPE_VSINPUT, 2)});
    p.Add(UFOP_MOV, TD(5), {Src(UFREG_TYPE_VSINPUT, 3)});
    p.Add(UFOP_SGE, TD(4, "y"), {TS(4, "zzzz"), TS(4, "zzzz")});
    p.Add(UFOP_IFC, TD(0, ""), {TS(5, "x"), CompOp(COMPOP_LT), ImmF(-2.0f)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(5, "w"), CompOp(COMPOP_GE), ImmF(1.0f)});
    p.Add(UFOP_MOV, TD(4, "y"), {ImmF(1.625f)});
    p.Add(UFOP_ENDIF);
    UNIFLEX_REGISTER sAbs = TS(4, "yyyy");
    sAbs.byMod = UFREG_SOURCE_ABS;
    p.Add(UFOP_ADD, TD(5, "x"), {sAbs, ImmF(0.5f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, Out(0), {TS(5)});
    p.Add(UFOP_RET);
}

/* A loop whose instances continue and break at different iterations: the continue skips the
 * rest of the body but not the loop tail, which counts. */
inline void VertexLoopContinueBreak(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {ImmF(0.0f)});
    p.Add(UFOP_MOV, TDI(1), {Int(0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(1), CompOp(COMPOP_GE), Int(6)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_ADD, TD(3, "y"), {TS(3, "y"), TS(2, "yyyy")});
    p.Add(UFOP_GLSLCONTINUE);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_ADD, TD(3, "x"), {TS(3, "x"), TS(2, "zzzz")});
    p.Add(UFOP_BREAKC, TD(0, ""), {TS(3, "x"), CompOp(COMPOP_GE), ImmF(4.0f)});
    p.Add(UFOP_MUL, TD(3, "z"), {TS(3, "x"), TS(2, "wwww")});
    p.Add(UFOP_GLSLLOOPTAIL);
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(1)});
    p.Add(UFOP_ADD, TD(2, "x"), {TS(2, "x"), ImmF(0.75f)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_MOV, Out(4), {TS(2)});
    p.Add(UFOP_RET);
}

/* An inner loop that continues where an instance's value is negative inside an outer loop that
 * some instances leave early; the inner trip count follows the outer counter. */
inline void VertexNestedLoopsContinue(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {Src(UFREG_TYPE_VSINPUT, 1)});
    CountedLoop(p, 4, [&] {
        p.Add(UFOP_MOV, TDI(5), {Int(0)});
        p.Add(UFOP_GLSLLOOP);
        p.Add(UFOP_BREAKC, TD(0, ""), {TI(5), CompOp(COMPOP_GE), TI(1)});
        p.Add(UFOP_ADD, TDI(5), {TI(5), Int(1)});
        p.Add(UFOP_ADD, TD(2, "y"), {TS(2, "y"), ImmF(0.5f)});
        p.Add(UFOP_IFC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_LT), ImmF(0.0f)});
        p.Add(UFOP_GLSLCONTINUE);
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_MAD, TD(3), {TS(3), ImmF(0.5f), TS(2)});
        p.Add(UFOP_GLSLENDLOOP);
        p.Add(UFOP_BREAKC, TD(0, ""), {TS(3, "x"), CompOp(COMPOP_GE), ImmF(6.0f)});
    });
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_MOV, Out(4), {TS(2)});
    p.Add(UFOP_RET);
}

/* An output whose value on each side of an if is computed before it: the write of one value
 * may not stand for the other. */
inline void VertexOutputValuesBeforeAnIf(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {Src(UFREG_TYPE_VSINPUT, 1)});
    UNIFLEX_REGISTER sAbs = TS(2, "yyyy");
    sAbs.byMod = UFREG_SOURCE_ABS;
    p.Add(UFOP_ADD, TD(4, "x"), {sAbs, ImmF(0.5f)});
    p.Add(UFOP_MIN, TD(4, "y"), {TS(2, "zzzz"), ImmF(0.875f)});
    p.Add(UFOP_MOV, TD(6), {TS(2)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(3, "x"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_MOV, TD(5, "x"), {TS(4, "yyyy")});
    p.Add(UFOP_MUL, TD(6), {TS(3), TS(3)});
    p.Add(UFOP_ELSE);
    p.Add(UFOP_MOV, TD(5, "x"), {TS(4, "xxxx")});
    p.Add(UFOP_IFC, TD(0, ""), {TS(3, "y"), CompOp(COMPOP_GE), ImmF(1.0f)});
    p.Add(UFOP_ADD, TD(6), {TS(3), TS(2)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, Out(0, "x"), {TS(5, "xxxx")});
    p.Add(UFOP_MOV, Out(4), {TS(6)});
    p.Add(UFOP_RET);
}

/* Ifs nested three deep that end together, the innermost with an else: an instance that left
 * at the second if must stay off through the else of the third. */
inline void VertexNestedIfsWithInnerElse(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {Src(UFREG_TYPE_VSINPUT, 1)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(2.0f)});
    p.Add(UFOP_ADD, TD(3, "x"), {TS(3, "x"), ImmF(1.0f)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_ADD, TD(3, "y"), {TS(3, "y"), ImmF(1.0f)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "z"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_MUL, TD(3, "z"), {TS(3, "z"), ImmF(2.0f)});
    p.Add(UFOP_ELSE);
    p.Add(UFOP_MUL, TD(3, "w"), {TS(3, "w"), ImmF(4.0f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_RET);
}

/* An if on a constant that fails around an if whose value of t5.x folds to the one before
 * both: that PHI becomes a move while the other PHIs of the join still wait for the failing
 * if's edges to go. */
inline void VertexConstantIfAroundAPhiThatFolds(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(3), {Src(UFREG_TYPE_VSINPUT, 1)});
    p.Add(UFOP_SLT, TD(4, "x"), {ImmF(1.25f), ImmF(-1.75f)});
    p.Add(UFOP_MOV, TD(5, "x"), {TS(4, "xxxx")});
    p.Add(UFOP_IFC, TD(0, ""), {TS(4, "x"), CompOp(COMPOP_GE), ImmF(2.0f)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(3, "x"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_FLR, TD(5, "x"), {TS(4, "xxxx")});
    p.Add(UFOP_MUL, TD(3), {TS(3), TS(3)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_MOV, Out(4), {TS(5, "xxxx")});
    p.Add(UFOP_RET);
}

/* A loop that always breaks after its inner loop: the inner loop's break then leaves the outer
 * loop as well, deeper than one counter move, and the inner loop is saved and restored around
 * its start and its exit. */
inline void VertexInnerLoopThenBreak(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {Src(UFREG_TYPE_VSINPUT, 1)});
    p.Add(UFOP_MOV, TDI(10), {Int(0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(10), CompOp(COMPOP_GE), Int(2)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_GE), ImmF(0.5f)});
    p.Add(UFOP_GLSLCONTINUE);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_GE), ImmF(-0.5f)});
    p.Add(UFOP_GLSLCONTINUE);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, TDI(11), {Int(0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(11), CompOp(COMPOP_GE), Int(3)});
    p.Add(UFOP_ADD, TD(3, "x"), {TS(3, "x"), ImmF(1.0f)});
    p.Add(UFOP_GLSLLOOPTAIL);
    p.Add(UFOP_ADD, TDI(11), {TI(11), Int(1)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_BREAK);
    p.Add(UFOP_GLSLLOOPTAIL);
    p.Add(UFOP_ADD, TDI(10), {TI(10), Int(1)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_RET);
}

/* An inner loop of ifs that break or continue, one after another: each jump nests the code after
 * it, and the breaks leave more levels than one counter move covers, so an if is saved and
 * restored first and later the if around it. */
inline void VertexInnerLoopOfJumps(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {Src(UFREG_TYPE_VSINPUT, 1)});
    p.Add(UFOP_MOV, TD(4), {Src(UFREG_TYPE_VSINPUT, 2)});
    p.Add(UFOP_MOV, TD(5), {Src(UFREG_TYPE_VSINPUT, 3)});
    p.Add(UFOP_MOV, TDI(10), {Int(0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(10), CompOp(COMPOP_GE), Int(2)});
    p.Add(UFOP_MOV, TDI(11), {Int(0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(11), CompOp(COMPOP_GE), Int(1)});
    auto IfJump = [&](uint32_t uTemp, const char *pszChannel, uint32_t eTest, float fValue,
                      UFOP eJump) {
        p.Add(UFOP_IFC, TD(0, ""), {TS(uTemp, pszChannel), CompOp(eTest), ImmF(fValue)});
        p.Add(eJump);
        p.Add(UFOP_ENDIF);
    };
    IfJump(3, "y", COMPOP_GE, 0.5f, UFOP_BREAK);
    IfJump(2, "x", COMPOP_GE, 2.0f, UFOP_BREAK);
    IfJump(3, "z", COMPOP_LT, -1.0f, UFOP_GLSLCONTINUE);
    IfJump(2, "z", COMPOP_LT, 1.0f, UFOP_GLSLCONTINUE);
    p.Add(UFOP_FRC, TD(3, "y"), {TS(5, "yyyy")});
    IfJump(2, "z", COMPOP_GE, 2.0f, UFOP_BREAK);
    IfJump(5, "y", COMPOP_LT, -1.5f, UFOP_GLSLCONTINUE);
    IfJump(5, "x", COMPOP_LT, -1.5f, UFOP_BREAK);
    IfJump(4, "z", COMPOP_LT, 1.5f, UFOP_BREAK);
    p.Add(UFOP_ADD, TD(3, "x"), {TS(3, "x"), ImmF(1.0f)});
    p.Add(UFOP_GLSLLOOPTAIL);
    p.Add(UFOP_ADD, TDI(11), {TI(11), Int(1)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_GLSLLOOPTAIL);
    p.Add(UFOP_ADD, TDI(10), {TI(10), Int(1)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_RET);
}

/* An inner loop, in an outer one, whose instances continue from inside two ifs and break from
 * inside two others. */
inline void VertexInnerLoopDeepJumps(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {Src(UFREG_TYPE_VSINPUT, 1)});
    p.Add(UFOP_MOV, TDI(10), {Int(0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(10), CompOp(COMPOP_GE), Int(3)});
    p.Add(UFOP_MOV, TDI(11), {Int(0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(11), CompOp(COMPOP_GE), Int(4)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_LT), ImmF(1.5f)});
    for (const char *pszChan : {"x", "w"}) {
        p.Add(UFOP_IFC, TD(0, ""), {TS(3, pszChan), CompOp(COMPOP_LT), ImmF(0.0f)});
        p.Add(UFOP_GLSLCONTINUE);
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_ADD, TD(3), {TS(3), ImmF(0.5f)});
    }
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_BREAKC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_LT), ImmF(-0.5f)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(3, "w"), CompOp(COMPOP_LT), ImmF(1.0f)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(3, "x"), CompOp(COMPOP_GE), ImmF(2.0f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MUL, TD(2), {TS(2), ImmF(1.5f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_GLSLLOOPTAIL);
    p.Add(UFOP_ADD, TDI(11), {TI(11), Int(1)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_GLSLLOOPTAIL);
    p.Add(UFOP_ADD, TDI(10), {TI(10), Int(1)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_MOV, Out(4), {TS(3)});
    p.Add(UFOP_RET);
}

/* A loop inside an if that every instance leaves by a break in its first trip: after the loop
 * test no instance runs (the if's level still holds them), and the branch back must not be
 * taken. */
inline void VertexLoopEveryInstanceBreaks(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {Src(UFREG_TYPE_VSINPUT, 1)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "z"), CompOp(COMPOP_GE), ImmF(-100.0f)});
    CountedLoop(p, 3, [&] {
        p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_GE), ImmF(-100.0f)});
        p.Add(UFOP_IFC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_LT), ImmF(100.0f)});
        p.Add(UFOP_BREAK);
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_ADD, TD(3), {TS(3), TS(2)});
    });
    p.Add(UFOP_MUL, TD(3), {TS(3), ImmF(2.0f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_RET);
}

/* The counter steps in the loop's tail, which a continue runs too: stepped in the body, the
 * first odd count would be continued past for ever. */
inline void PixelLoopBreakContinue(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {ImmF(0.0f)});
    p.Add(UFOP_MOV, TDI(1), {Int(0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(1), CompOp(COMPOP_GE), Int(8)});
    p.Add(UFOP_AND, TDI(3), {TI(1), Int(1)});
    p.Add(UFOP_CONTINUENZBIT, TD(0, ""), {TI(3)});
    p.Add(UFOP_ADD, TD(2), {TS(2), ImmF(0.125f)});
    p.Add(UFOP_BREAKC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_GE), ImmF(0.5f)});
    p.Add(UFOP_GLSLLOOPTAIL);
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(1)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_MOV, ColourOut(), {TS(2)});
    p.Add(UFOP_RET);
}

inline void VertexCallSubroutine(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
    p.Label(7);
    p.Add(UFOP_MAD, TD(2), {TS(2), ImmF(2.0f), ImmF(1.0f)});
    p.Add(UFOP_RET);
}

inline void PixelSwitch(UfProgram &p)
{
    p.Add(UFOP_MOV, TDI(1), {Src(UFREG_TYPE_HW_CONST, 0, "xxxx", UF_REGFORMAT_I32)});
    p.Add(UFOP_MOV, TD(2), {ImmF(0.0f)});
    p.Add(UFOP_SWITCH, TD(0, ""), {TI(1)});
    p.Add(UFOP_CASE, TD(0, ""), {Imm(1)});
    p.Add(UFOP_MOV, TD(2), {ImmF(1.0f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_CASE, TD(0, ""), {Imm(2)});
    p.Add(UFOP_CASE, TD(0, ""), {Imm(5)});
    p.Add(UFOP_MOV, TD(2), {ImmF(0.5f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_DEFAULT);
    p.Add(UFOP_MOV, TD(2), {ImmF(0.25f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_ENDSWITCH);
    p.Add(UFOP_MOV, ColourOut(), {TS(2)});
    p.Add(UFOP_RET);
}

inline void GeometryEmitCut(UfProgram &p)
{
    CountedLoop(p, 3, [&] {
        p.Add(UFOP_MOV, Out(0), {ImmF(1.0f)});
        p.Add(UFOP_EMIT);
    });
    p.Add(UFOP_CUT);
    p.Add(UFOP_RET);
}

inline void HullPatchConstants(UfProgram &p)
{
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_PATCHCONSTANT, 0), {ImmF(1.0f)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_PATCHCONSTANT, 1, "xy"), {ImmF(2.0f)});
    p.Add(UFOP_RET);
}

/* The shape the front library writes: labelled blocks ended by jumps and
 * two-way branches, here a loop r1 = 0 .. 3 around a condition. */
inline void PixelLabelledBlocks(UfProgram &p)
{
    p.Add(UFOP_MOV, TDI(1), {Int(0)});
    p.Add(UFOP_MOV, TD(2), {ImmF(0.0f)});
    p.Add(UFOP_JUMP, TD(0, ""), {Label(10)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(10)});
    p.Add(UFOP_SETBLT, TDI(3), {TI(1), Int(3)});
    p.Add(UFOP_BRANCH, TD(0, ""), {TI(3), Label(11), Label(13)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(11)});
    p.Add(UFOP_AND, TDI(4), {TI(1), Int(1)});
    p.Add(UFOP_BRANCH, TD(0, ""), {TI(4), Label(12), Label(14)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(12)});
    p.Add(UFOP_ADD, TD(2), {TS(2), ImmF(1.0f)});
    p.Add(UFOP_JUMP, TD(0, ""), {Label(14)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(14)});
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(1)});
    p.Add(UFOP_JUMP, TD(0, ""), {Label(10)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(13)});
    p.Add(UFOP_MOV, ColourOut(), {TS(2)});
    p.Add(UFOP_RET);
}

/* Float inputs converted to integers and back: towards zero by MOV and to nearest even by
 * MOV_RTE, signed and, of the input's absolute value, unsigned. The integers go out as they are
 * and converted to floats again (output 1 the other way round from output 0's rounding). */
inline void VertexFloatIntegerConversions(UfProgram &p)
{
    const UF_REGFORMAT I32 = UF_REGFORMAT_I32, U32 = UF_REGFORMAT_U32;
    UNIFLEX_REGISTER sAbs = Src(UFREG_TYPE_VSINPUT, 0, "zwzw");
    sAbs.byMod = UFREG_SOURCE_ABS;
    p.Add(UFOP_MOV, TD(2, "x", I32), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx")});
    p.Add(UFOP_MOV_RTE, TD(2, "y", I32), {Src(UFREG_TYPE_VSINPUT, 0, "yyyy")});
    p.Add(UFOP_MOV, TD(3, "x", U32), {sAbs});
    p.Add(UFOP_MOV_RTE, TD(3, "y", U32), {sAbs});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "xy", I32), {TS(2, "xyxy", I32)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 2, "xy", U32), {TS(3, "xyxy", U32)});
    p.Add(UFOP_MOV, Out(4, "x"), {TS(2, "yyyy", I32)});
    p.Add(UFOP_MOV_RTE, Out(4, "y"), {TS(2, "xxxx", I32)});
    p.Add(UFOP_MOV, Out(4, "z"), {TS(3, "yyyy", U32)});
    p.Add(UFOP_MOV_RTE, Out(4, "w"), {TS(3, "xxxx", U32)});
    p.Add(UFOP_RET);
}

/* Two blocks that jump into each other, entered at either: a loop with two
 * entries, which the compile makes reducible. */
inline void VertexIrreducibleLoop(UfProgram &p)
{
    p.Add(UFOP_MOV, TDI(1), {Int(0)});
    p.Add(UFOP_MOV, TDI(3), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32)});
    p.Add(UFOP_BRANCH, TD(0, ""), {TI(3), Label(20), Label(21)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(20)});
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(1)});
    p.Add(UFOP_SETBLT, TDI(4), {TI(1), Int(5)});
    p.Add(UFOP_BRANCH, TD(0, ""), {TI(4), Label(21), Label(22)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(21)});
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(2)});
    p.Add(UFOP_SETBLT, TDI(4), {TI(1), Int(7)});
    p.Add(UFOP_BRANCH, TD(0, ""), {TI(4), Label(20), Label(22)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(22)});
    p.Add(UFOP_MOV, Out(0), {TS(1, "xxxx", UF_REGFORMAT_I32)});
    p.Add(UFOP_RET);
}

/* A loop in a loop; the inner one leaves the function early. */
inline void VertexNestedLoopsReturn(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    CountedLoop(p, 3, [&] {
        p.Add(UFOP_MOV, TDI(5), {Int(0)});
        p.Add(UFOP_GLSLLOOP);
        p.Add(UFOP_BREAKC, TD(0, ""), {TI(5), CompOp(COMPOP_GE), TI(1)});
        p.Add(UFOP_MUL, TD(2), {TS(2), ImmF(0.5f)});
        p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.001f)});
        p.Add(UFOP_MOV, Out(0), {TS(2)});
        p.Add(UFOP_RET);
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_ADD, TDI(5), {TI(5), Int(1)});
        p.Add(UFOP_GLSLENDLOOP);
    });
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
}

/* A static loop that calls a subroutine when a bit is set and returns early
 * from the subroutine. */
inline void GeometryStaticLoopConditionalCall(UfProgram &p)
{
    p.Add(UFOP_MOV, TDI(1), {Int(0)});
    p.Add(UFOP_GLSLSTATICLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(1), CompOp(COMPOP_GE), Int(2)});
    p.Add(UFOP_AND, TDI(3), {TI(1), Int(1)});
    p.Add(UFOP_CALLNZBIT, TD(0, ""), {Label(9), TI(3)});
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(1)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_RET);
    p.Label(9);
    p.Add(UFOP_MOV, Out(0), {ImmF(1.0f)});
    p.Add(UFOP_RETNZBIT, TD(0, ""), {TI(1)});
    p.Add(UFOP_EMIT);
    p.Add(UFOP_RET);
}

/* A discard under a condition. */
inline void PixelDiscard(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.5f)});
    p.Add(UFOP_KPLT, TD(0, ""), {TS(2)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, ColourOut(), {TS(2)});
    p.Add(UFOP_RET);
}

/* A discard at the start and a loop after it: the feedback can be reported before the loop. */
inline void PixelDiscardBeforeLoop(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_KPLT, TD(0, ""), {TS(2)});
    p.Add(UFOP_MOV, TD(3), {ImmF(0.0f)});
    CountedLoop(p, 4, [&] { p.Add(UFOP_ADD, TD(3), {TS(3), TS(2)}); });
    p.Add(UFOP_MOV, ColourOut(), {TS(3)});
    p.Add(UFOP_RET);
}

/* Two varyings interpolated with their division by W, read at one position. */
inline void PixelTwoVaryingsDividedByW(UfProgram &p)
{
    p.Add(UFOP_MUL, ColourOut(), {Src(UFREG_TYPE_VARYING, 0), Src(UFREG_TYPE_VARYING, 1)});
    p.Add(UFOP_RET);
}

inline void DomainPassThrough(UfProgram &p)
{
    p.Add(UFOP_MOV, Out(0), {ImmF(1.0f)});
    p.Add(UFOP_RET);
}

/* A domain program reading a control point the hull program wrote, which
 * the front end names as the hull's output, scaled by the first outer
 * tessellation level: a quad evaluation shader's reads. */
inline void DomainReadsControlPoints(UfProgram &p)
{
    p.Add(UFOP_GETOCP, TD(1),
          {Src(UFREG_TYPE_CONTROLPOINT, 1), Src(UFREG_TYPE_CONTROLPOINTDATA, 0)});
    p.Add(UFOP_MUL, TD(1), {TS(1), Src(UFREG_TYPE_PATCHCONSTANT, 0, "xxxx")});
    p.Add(UFOP_MOV, Out(0), {TS(1)});
    p.Add(UFOP_RET);
}

/* A domain program's location (u, v and a quad's third coordinate 0) scaled by one per-patch
 * value and offset by another. */
inline void DomainLocationOnThePatch(UfProgram &p)
{
    const uint32_t MISC_TESS_COORD = 11;
    p.Add(UFOP_MOV, TD(1), {Src(UFREG_TYPE_MISC, MISC_TESS_COORD, "xyzz")});
    p.Add(UFOP_MAD, Out(0),
          {TS(1), Src(UFREG_TYPE_PATCHCONSTANT, 6, "xxxx"), Src(UFREG_TYPE_PATCHCONSTANT, 7)});
    p.Add(UFOP_RET);
}

/* A loop holding a condition, a call and a switch, in one function. */
inline void ComputeEveryShape(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {ImmF(0.0f)});
    CountedLoop(p, 5, [&] {
        p.Add(UFOP_IFC, TD(0, ""), {TI(1), CompOp(COMPOP_LT), Int(2)});
        p.Add(UFOP_CALL, TD(0, ""), {Label(3)});
        p.Add(UFOP_ELSE);
        p.Add(UFOP_SWITCH, TD(0, ""), {TI(1)});
        p.Add(UFOP_CASE, TD(0, ""), {Imm(3)});
        p.Add(UFOP_ADD, TD(2), {TS(2), ImmF(3.0f)});
        p.Add(UFOP_BREAK);
        p.Add(UFOP_DEFAULT);
        p.Add(UFOP_BREAK);
        p.Add(UFOP_ENDSWITCH);
        p.Add(UFOP_ENDIF);
    });
    StoreSumOfTemporary2(p);
    p.Add(UFOP_RET);
    p.Label(3);
    p.Add(UFOP_ADD, TD(2), {TS(2), ImmF(1.0f)});
    p.Add(UFOP_RET);
}

/* coordinates in r2, sampler 0, no LOD bias or offsets */
inline void PixelTexture(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_LD, TD(3),
          {TS(2), Src(UFREG_TYPE_CONST, 0), Imm(0), Imm(0), Dim(UNIFLEX_DIMENSIONALITY_TYPE_2D),
           Imm(0)});
    p.Add(UFOP_MOV, ColourOut(), {TS(3)});
    p.Add(UFOP_RET);
}

/* Samples of the road's texture with a bias, projected, and compared with a reference: the
 * texture has one level, so the bias changes nothing; the projection divides by a W that is
 * never near 0. */
inline void PixelBiasedProjectedComparedSamples(UfProgram &p)
{
    const uint32_t DIM_2D = UNIFLEX_DIMENSIONALITY_TYPE_2D;
    UNIFLEX_REGISTER sSampler = Src(UFREG_TYPE_CONST, 0), sW = TS(2, "wwww");
    sW.byMod = UFREG_SOURCE_ABS;
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_LDB, TD(3), {TS(2), sSampler, Imm(0), ImmF(0.5f), Imm(0), Dim(DIM_2D), Imm(0)});
    p.Add(UFOP_MOV, TD(5), {TS(2)});
    p.Add(UFOP_ADD, TD(5, "w"), {sW, ImmF(1.0f)});
    p.Add(UFOP_LDP, TD(4), {TS(5), sSampler, Imm(0), Imm(0), Dim(DIM_2D), Imm(0)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDC, TD(4), {TS(2), sSampler, Imm(0), TS(2, "wwww"), Imm(0), Dim(DIM_2D), Imm(0)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_MOV, ColourOut(), {TS(3)});
    p.Add(UFOP_RET);
}

inline void VertexTexture(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_LDL, TD(3),
          {TS(2), Src(UFREG_TYPE_CONST, 0), ImmF(0.0f), Imm(0), Imm(0),
           Dim(UNIFLEX_DIMENSIONALITY_TYPE_2D), Imm(0)});
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_RET);
}

/* Integer divides and remainders of every width, by constants (one a remainder test), by
 * varying values and by uniform ones from a constant buffer, and 64-bit divides and remainders
 * on register pairs. */
/* A texture read from one varying, multiplied by another. */
inline void PixelTextureTimesVarying(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_LD, TD(3),
          {TS(2), Src(UFREG_TYPE_CONST, 0), Imm(0), Imm(0), Dim(UNIFLEX_DIMENSIONALITY_TYPE_2D),
           Imm(0)});
    p.Add(UFOP_MOV, TD(4), {Src(UFREG_TYPE_VARYING, 1)});
    p.Add(UFOP_MUL, TD(5), {TS(3), TS(4)});
    p.Add(UFOP_MOV, ColourOut(), {TS(5)});
    p.Add(UFOP_RET);
}

inline void PixelIntegerDivision(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32, I16 = UF_REGFORMAT_I16, U16 = UF_REGFORMAT_U16;
    const UF_REGFORMAT U8 = UF_REGFORMAT_U8_UN, I8 = UF_REGFORMAT_I8_UN;
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_MOV, TDI(8, "xyzw"), {Src(UFREG_TYPE_CONST, 0, "xyzw", UF_REGFORMAT_I32)});
    p.Add(UFOP_DIV2, TDI(2, "x"), {TI(1, "xxxx"), Int(7)}).sDest2 = TDI(2, "y");
    p.Add(UFOP_DIV2, TD(2, "z", U32), {TS(1, "xxxx", U32), TS(8, "yyyy", U32)}).sDest2 =
        TD(2, "w", U32);
    p.Add(UFOP_DIV2, TDI(3, "x"), {TI(1, "zzzz"), TI(1, "wwww")}).sDest2 = TDI(3, "y");
    p.Add(UFOP_DIV, TD(3, "z", I16), {TS(1, "xxxx", I16), Imm(10, I16)});
    p.Add(UFOP_DIV, TD(3, "w", U16), {TS(1, "yyyy", U16), TS(8, "zzzz", U16)});
    p.Add(UFOP_DIV, TD(4, "x", U8), {TS(1, "xxxx", U8), Imm(3, U8)});
    p.Add(UFOP_DIV2, TD(4, "y", I8), {TS(1, "yyyy", I8), TS(1, "wwww", I8)}).sDest2 =
        TD(4, "z", I8);
    /* x mod 6 == 5: only the remainder is read, by one comparison */
    p.Add(UFOP_DIV2, TD(0, ""), {TS(1, "xxxx", U32), Imm(6)}).sDest2 = TD(5, "x", U32);
    p.Add(UFOP_SETBEQ, TDI(5, "y"), {TS(5, "xxxx", U32), Imm(5)});
    /* (x, y) / (z, w) and (x, y) mod 10, 64 bits */
    p.Add(UFOP_DIV64, TDI(6, "x"), {TI(1, "xxxx"), TI(1, "yyyy"), TI(8, "zzzz"), TI(8, "wwww")})
        .sDest2 = TDI(6, "y");
    p.Add(UFOP_REM64, TD(6, "z", U32), {TS(1, "xxxx", U32), TS(1, "yyyy", U32), Imm(10), Imm(0)})
        .sDest2 = TD(6, "w", U32);
    p.Add(UFOP_ADD, TDI(7, "xyzw"), {TI(2, "xyzw"), TI(3, "xyzw")});
    p.Add(UFOP_ADD, TDI(7, "xyzw"), {TI(7, "xyzw"), TI(4, "xyzx")});
    p.Add(UFOP_ADD, TDI(7, "xyzw"), {TI(7, "xyzw"), TI(6, "xyzw")});
    p.Add(UFOP_ADD, TDI(7, "xy"), {TI(7, "xyzw"), TI(5, "xyxy")});
    p.Add(UFOP_MOV, ColourOut(), {TS(7, "xyzw", UF_REGFORMAT_I32)});
    p.Add(UFOP_RET);
}

/* Sampling of every kind a pixel program takes: a bias, a comparison on an array, explicit
 * gradients on a cube, a projection, a gather, the level query and the size query, with their
 * results summed into the colour. */
inline void PixelSampling(UfProgram &p)
{
    const uint32_t DIM_2D = UNIFLEX_DIMENSIONALITY_TYPE_2D;
    const uint32_t DIM_2D_ARRAY = UNIFLEX_DIMENSIONALITY_TYPE_2D | UNIFLEX_DIMENSIONALITY_ARRAY;
    UNIFLEX_REGISTER sSampler = Src(UFREG_TYPE_CONST, 0), sTexture = Imm(1);
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_LDB, TD(3), {TS(2), sSampler, sTexture, ImmF(0.5f), Imm(0), Dim(DIM_2D), Imm(1)});
    p.Add(UFOP_LDC, TD(4),
          {TS(2), sSampler, sTexture, TS(2, "wwww"), Imm(0x41), Dim(DIM_2D_ARRAY), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDD, TD(4),
          {TS(2), sSampler, sTexture, TS(2, "yzxw"), TS(2, "zxyw"), Imm(0),
           Dim(UNIFLEX_DIMENSIONALITY_TYPE_CUBE), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDP, TD(4), {TS(2), sSampler, sTexture, Imm(0), Dim(DIM_2D), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDGATHER4, TD(4),
          {TS(2), sSampler, sTexture, Imm(0), Dim(DIM_2D), ChannelSelect(1), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDLOD, TD(4, "xy"), {TS(2), sSampler, sTexture, Imm(0), Dim(DIM_2D), Imm(1)});
    p.Add(UFOP_ADD, TD(3, "xy"), {TS(3), TS(4)});
    p.Add(UFOP_TEXDIM, TDI(5, "xy"), {sTexture, Int(0), Imm(0), Dim(DIM_2D)});
    p.Add(UFOP_MOV, ColourOut(), {TS(3)});
    p.Add(UFOP_RET);
}

/* A sample whose linear filtering the shader does itself. */
inline void PixelFilterEmulation(UfProgram &p)
{
    const uint32_t SAMPLE_FLAG_LINEAR_FILTER = 1u << 26;
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_LD, TD(3),
          {TS(2), Src(UFREG_TYPE_CONST, 0), Imm(0), Imm(0), Dim(UNIFLEX_DIMENSIONALITY_TYPE_2D),
           Imm(0)});
    p.insts.back().uFlags |= SAMPLE_FLAG_LINEAR_FILTER;
    p.Add(UFOP_MOV, ColourOut(), {TS(3)});
    p.Add(UFOP_RET);
}

/* Depth-comparing samples: the plain comparison on each kind of texture (a cube array takes its
 * reference from a register of its own), at an explicit level, with texel offsets, projected,
 * and through samplers of their own. */
inline void Shadow(UfProgram &p, UNIFLEX_REGISTER sIn, UNIFLEX_REGISTER sOut)
{
    const uint32_t DIM_1D = UNIFLEX_DIMENSIONALITY_TYPE_1D, DIM_2D = UNIFLEX_DIMENSIONALITY_TYPE_2D;
    const uint32_t DIM_CUBE = UNIFLEX_DIMENSIONALITY_TYPE_CUBE;
    const uint32_t DIM_2D_ARRAY = DIM_2D | UNIFLEX_DIMENSIONALITY_ARRAY;
    const uint32_t SAMPLE_FLAG_COMPARE = 1u << 3;
    UNIFLEX_REGISTER sSampler = Src(UFREG_TYPE_CONST, 0), sRef = TS(2, "wwww");
    p.Add(UFOP_MOV, TD(2), {sIn});
    p.Add(UFOP_LDC, TD(3, "x"), {TS(2), sSampler, Imm(0), sRef, Imm(0), Dim(DIM_1D), Imm(0)});
    p.Add(UFOP_LDC, TD(3, "y"), {TS(2), sSampler, Imm(1), sRef, Imm(0), Dim(DIM_2D), Imm(1)});
    p.Add(UFOP_LDC, TD(3, "z"), {TS(2), sSampler, Imm(2), sRef, Imm(0), Dim(DIM_CUBE), Imm(2)});
    p.Add(UFOP_LDC, TD(3, "w"), {TS(2), sSampler, Imm(3), sRef, Imm(0), Dim(DIM_2D_ARRAY), Imm(3)});
    p.Add(UFOP_LDCL, TD(4, "x"),
          {TS(2), sSampler, Imm(1), sRef, ImmF(1.0f), Imm(0), Dim(DIM_2D), Imm(1)});
    /* Offsets (1, -1). */
    p.Add(UFOP_LDC, TD(4, "y"), {TS(2), sSampler, Imm(1), sRef, Imm(0xFC1), Dim(DIM_2D), Imm(1)});
    p.Add(UFOP_LDP, TD(4, "z"), {TS(2, "xyzz"), sSampler, Imm(1), Imm(0), Dim(DIM_2D), Imm(1)});
    p.insts.back().uFlags |= SAMPLE_FLAG_COMPARE;
    p.Add(UFOP_LDC, TD(4, "w"),
          {TS(2), Src(UFREG_TYPE_CONST, 1), Imm(4), sRef, Imm(0),
           Dim(DIM_1D | UNIFLEX_DIMENSIONALITY_ARRAY), Imm(4)});
    p.Add(UFOP_MOV, TD(5), {sIn});
    p.Add(UFOP_LDC, TD(6, "x"),
          {TS(2), Src(UFREG_TYPE_CONST, 2), Imm(5), TS(5, "xxxx"), Imm(0),
           Dim(DIM_CUBE | UNIFLEX_DIMENSIONALITY_ARRAY), Imm(5)});
    p.Add(UFOP_LDC, TD(6, "y"),
          {TS(2), Src(UFREG_TYPE_CONST, 3), Imm(6), sRef, Imm(0), Dim(DIM_2D), Imm(6)});
    p.Add(UFOP_MOV, TD(6, "zw"), {TS(3, "xxxx")});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(6)});
    p.Add(UFOP_MOV, sOut, {TS(3)});
    p.Add(UFOP_RET);
}

/* A depth comparison at coordinates read as 16-bit signed integers: each is widened to 32 bits
 * by an extension that has no instruction of its own and must be rewritten before the fences
 * are placed. */
inline void ShadowAtShortCoordinates(UfProgram &p, UNIFLEX_REGISTER sIn, UNIFLEX_REGISTER sOut)
{
    p.Add(UFOP_MOV, TD(2), {sIn});
    p.Add(UFOP_LDC, TD(3, "w"),
          {TS(2, "xyzw", UF_REGFORMAT_I16), Src(UFREG_TYPE_CONST, 0), Imm(1), TS(2, "wwww"), Imm(0),
           Dim(UNIFLEX_DIMENSIONALITY_TYPE_2D), Imm(1)});
    p.Add(UFOP_MOV, sOut, {TS(3, "wwww")});
    p.Add(UFOP_RET);
}

/* A depth comparison whose reference is read straight from a varying array, next to a coordinate
 * iterated into a register: the scheduler groups the two iterations and gives one of them a
 * register the group can take, copying it back to the register the program reads. */
inline void ShadowReferenceFromAVaryingArray(UfProgram &p, UNIFLEX_REGISTER sIn,
                                             UNIFLEX_REGISTER sOut)
{
    p.Add(UFOP_MOV, TD(2), {sIn});
    p.Add(UFOP_LDC, TD(3, "x"),
          {TS(2), Src(UFREG_TYPE_CONST, 0), Imm(0), Src(UFREG_TYPE_VARYING_ARRAY, 5, "xxxx"),
           Imm(0), Dim(UNIFLEX_DIMENSIONALITY_TYPE_CUBE | UNIFLEX_DIMENSIONALITY_ARRAY), Imm(0)});
    p.Add(UFOP_MOV, sOut, {TS(3, "xxxx")});
    p.Add(UFOP_RET);
}

/* A sample whose depth reference is a point-sprite coordinate read through an address register:
 * the coordinates' array stays, and their sets are numbered from it. */
inline void ShadowReferenceFromAnIndexedSpriteCoordinate(UfProgram &p, UNIFLEX_REGISTER sIn,
                                                         UNIFLEX_REGISTER sOut)
{
    UNIFLEX_REGISTER sSprite = Src(UFREG_TYPE_VARYING_ARRAY, 5, "xxxx");
    sSprite.eRelativeIndex = UFREG_RELATIVEINDEX_A0Y;
    p.Add(UFOP_MOV, TD(2), {sIn});
    p.Add(UFOP_LDC, TD(3, "x"),
          {TS(2), Src(UFREG_TYPE_CONST, 0), Imm(0), sSprite, Imm(0),
           Dim(UNIFLEX_DIMENSIONALITY_TYPE_CUBE | UNIFLEX_DIMENSIONALITY_ARRAY), Imm(0)});
    p.Add(UFOP_MOV, sOut, {TS(3, "xxxx")});
    p.Add(UFOP_RET);
}

/* The same read with an index every instance shares: the iteration unit takes the set itself. */
inline void ShadowReferenceFromASpriteCoordinateIndexedByAConstant(UfProgram &p,
                                                                   UNIFLEX_REGISTER sIn,
                                                                   UNIFLEX_REGISTER sOut)
{
    p.Add(UFOP_MOVA_TRC, Dst(UFREG_TYPE_ADDRESS, 0, "y"), {Src(UFREG_TYPE_CONST, 1)});
    ShadowReferenceFromAnIndexedSpriteCoordinate(p, sIn, sOut);
}

/* Sprite coordinates summed in a loop whose counter indexes them: the index is the same in every
 * instance of a round, though not known when compiling. */
inline void PixelSpriteCoordinatesSummedInALoop(UfProgram &p)
{
    UNIFLEX_REGISTER sSprite = Src(UFREG_TYPE_VARYING_ARRAY, 5, "xxxx");
    sSprite.eRelativeIndex = UFREG_RELATIVEINDEX_A0Y;
    p.Add(UFOP_MOV, TD(3), {ImmF(0.0f)});
    p.Add(UFOP_MOV, TD(4, "x"), {ImmF(0.0f)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TS(4, "x"), CompOp(COMPOP_GE), ImmF(4.0f)});
    p.Add(UFOP_MOVA_TRC, Dst(UFREG_TYPE_ADDRESS, 0, "y"), {TS(4, "xxxx")});
    p.Add(UFOP_ADD, TD(3), {TS(3), sSprite});
    p.Add(UFOP_GLSLLOOPTAIL);
    p.Add(UFOP_ADD, TD(4, "x"), {TS(4, "x"), ImmF(1.0f)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_MOV, ColourOut(), {TS(3)});
    p.Add(UFOP_RET);
}

/* A depth comparison asked for by the instruction's flag, whose sampler and texture indices are
 * read from a constant into an integer register first. */
inline void StateInRegisters(UfProgram &p, UNIFLEX_REGISTER sIn, UNIFLEX_REGISTER sOut)
{
    const uint32_t SAMPLE_FLAG_COMPARE = 1u << 3;
    p.Add(UFOP_MOV, TDI(3, "x"), {Src(UFREG_TYPE_CONST, 0, "xxxx", UF_REGFORMAT_I32)});
    p.Add(UFOP_MOV, TDI(3, "y"), {Src(UFREG_TYPE_CONST, 0, "yyyy", UF_REGFORMAT_I32)});
    p.Add(UFOP_MOV, TD(5), {sIn});
    p.Add(UFOP_LD, TD(6, "x"),
          {TS(5), TI(3, "yyyy"), TI(3, "xxxx"), Imm(0), Dim(UNIFLEX_DIMENSIONALITY_TYPE_2D),
           Imm(0xFFFFFFFFu)});
    p.insts.back().uFlags |= SAMPLE_FLAG_COMPARE;
    p.Add(UFOP_ADD, TD(7), {TS(6, "xxxx"), TS(5)});
    p.Add(UFOP_MOV, sOut, {TS(7)});
    p.Add(UFOP_RET);
}

/* One value in every channel of the colour, as a vector made of one comparison result is. */
inline void PixelSplatColour(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_MUL, TD(3, "x"), {TS(2), TS(2)});
    p.Add(UFOP_MOV, ColourOut(), {TS(3, "xxxx")});
    p.Add(UFOP_RET);
}

/* Gathers with immediate offsets, with offsets in registers, comparing, of a cube, of integers;
 * texel offsets on the plain, explicit-level, gradient, projected and integer-coordinate forms. */
inline void GatherOffsets(UfProgram &p, UNIFLEX_REGISTER sIn, UNIFLEX_REGISTER sOut)
{
    const uint32_t DIM_2D = UNIFLEX_DIMENSIONALITY_TYPE_2D;
    const uint32_t DIM_2D_ARRAY = DIM_2D | UNIFLEX_DIMENSIONALITY_ARRAY;
    UNIFLEX_REGISTER sSampler = Src(UFREG_TYPE_CONST, 0), sTexture = Imm(1);
    p.Add(UFOP_MOV, TD(2), {sIn});
    p.Add(UFOP_MOV, TDI(5, "xy"), {Int(1)});
    /* Offsets (-2, 3) and (1, 1). */
    p.Add(UFOP_LD, TD(3), {TS(2), sSampler, sTexture, Imm(0xFE), Dim(DIM_2D), Imm(1)});
    p.Add(UFOP_LDL, TD(4), {TS(2), sSampler, sTexture, ImmF(1.0f), Imm(0x41), Dim(DIM_2D), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDGATHER4, TD(4),
          {TS(2), sSampler, sTexture, Imm(0x1), Dim(DIM_2D), ChannelSelect(2), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDGATHER4_PO, TD(4),
          {TS(2), sSampler, sTexture, TI(5, "xyzw"), Dim(DIM_2D), ChannelSelect(0), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(
        UFOP_LDGATHER4_C, TD(4),
        {TS(2), sSampler, sTexture, TS(2, "wwww"), Imm(0), Dim(DIM_2D), ChannelSelect(0), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDGATHER4, TD(4),
          {TS(2), sSampler, sTexture, Imm(0x41), Dim(DIM_2D_ARRAY), ChannelSelect(1), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDGATHER4, TD(4),
          {TS(2), sSampler, sTexture, Imm(0), Dim(UNIFLEX_DIMENSIONALITY_TYPE_CUBE),
           ChannelSelect(0), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(
        UFOP_LDD, TD(4),
        {TS(2), sSampler, sTexture, TS(2, "yzxw"), TS(2, "zxyw"), Imm(0xFC0), Dim(DIM_2D), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDP, TD(4), {TS(2), sSampler, sTexture, Imm(0x82), Dim(DIM_2D), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_MOV, TDI(7, "xy"), {Int(2)});
    p.Add(UFOP_LDL, TD(4),
          {TI(7, "xyyy"), sSampler, sTexture, Int(0), Imm(0x1), Dim(DIM_2D), Imm(1)});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_LDGATHER4, TDI(8, "xyzw"),
          {TS(2), sSampler, Imm(2), Imm(0), Dim(DIM_2D), ChannelSelect(3), Imm(2)});
    p.Add(UFOP_MOV, TD(4), {TS(8, "xyzw")});
    p.Add(UFOP_ADD, TD(3), {TS(3), TS(4)});
    p.Add(UFOP_MOV, sOut, {TS(3)});
    p.Add(UFOP_RET);
}

/* A body that reads one input vector and writes one output vector, in a pixel program (a
 * varying to the colour) or a vertex program (a vertex input to output 0). */
typedef void (*PFN_IN_OUT_BODY)(UfProgram &p, UNIFLEX_REGISTER sIn, UNIFLEX_REGISTER sOut);
template <PFN_IN_OUT_BODY pfnBody> void InPixel(UfProgram &p)
{
    pfnBody(p, Src(UFREG_TYPE_VARYING, 0), ColourOut());
}
template <PFN_IN_OUT_BODY pfnBody> void InVertex(UfProgram &p)
{
    pfnBody(p, Src(UFREG_TYPE_VSINPUT, 0), Out(0));
}

/* An image store by texel address, guarded by the address's out-of-bounds predicate, and the
 * image's sample count. */
inline void ComputeImageStore(UfProgram &p)
{
    const uint32_t DIM_2D = UNIFLEX_DIMENSIONALITY_TYPE_2D;
    p.Add(UFOP_MOV, TDI(2, "xy"), {Int(3)});
    UNIFLEX_INPUT_INST &sAddr = p.Add(UFOP_TEXELADDR, TD(3, "xy", UF_REGFORMAT_U32),
                                      {TI(2, "xyzw"), Imm(0), Imm(4), Int(0), Dim(DIM_2D)});
    sAddr.sDest2 = PD(0, "x");
    p.Add(UFOP_IMAGESAMPLES, TD(4, "x", UF_REGFORMAT_U32), {Imm(4)});
    p.Add(UFOP_TEXELST, TD(0, ""),
          {TS(3, "xxxx", UF_REGFORMAT_U32), TS(3, "yyyy", UF_REGFORMAT_U32),
           TS(4, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_RET);
}

/* A fetch by integer coordinates from a layer of an image array, stored to another image; the
 * compile asks for Vulkan range checks, so the fetch is checked against the image first. */
inline void ComputeTexelFetchRangeChecked(UfProgram &p)
{
    const uint32_t DIM_2D = UNIFLEX_DIMENSIONALITY_TYPE_2D;
    const uint32_t DIM_2D_ARRAY = DIM_2D | UNIFLEX_DIMENSIONALITY_ARRAY;
    p.Add(UFOP_MOV, TDI(2, "xyz"), {Int(3)});
    p.Add(UFOP_LDL, TD(5, "xyzw", UF_REGFORMAT_U32),
          {TI(2, "xyzw"), Imm(0), Imm(5), Int(1), Imm(0), Dim(DIM_2D_ARRAY), Imm(5)});
    UNIFLEX_INPUT_INST &sAddr = p.Add(UFOP_TEXELADDR, TD(3, "xy", UF_REGFORMAT_U32),
                                      {TI(2, "xyzw"), Imm(0), Imm(4), Int(0), Dim(DIM_2D)});
    sAddr.sDest2 = PD(0, "x");
    p.Add(UFOP_TEXELST, TD(0, ""),
          {TS(3, "xxxx", UF_REGFORMAT_U32), TS(3, "yyyy", UF_REGFORMAT_U32),
           TS(5, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_RET);
}

/* A range-checked fetch by integer coordinates from level 1 of a 2D image, drawn as the colour:
 * each check of the level and the coordinates writes its predicate under the previous one's. */
inline void PixelTexelFetchRangeChecked(UfProgram &p)
{
    p.Add(UFOP_MOV, TDI(2, "xyz"), {Int(3)});
    p.Add(UFOP_LDL, TD(3, "xyzw", UF_REGFORMAT_U32),
          {TI(2, "xyzw"), Imm(0), Imm(5), Int(1), Imm(0), Dim(UNIFLEX_DIMENSIONALITY_TYPE_2D),
           Imm(5)});
    p.Add(UFOP_MOV, ColourOut(), {TS(3)});
    p.Add(UFOP_RET);
}

/* Local-memory and buffer atomics, a barrier, a mutex and the subgroup
 * operations of one compute program. */
inline void ComputeAtomicsSubgroups(UfProgram &p)
{
    UNIFLEX_REGISTER sLocal = Src(UFREG_TYPE_LOCAL, 0, "xxxx", UF_REGFORMAT_U32);
    p.Add(UFOP_MOV, TD(2, "xy", UF_REGFORMAT_U32), {Imm(64)});
    p.Add(UFOP_ATOM_ADD, TD(3, "x", UF_REGFORMAT_U32), {sLocal, TS(2, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_BARRIER, TD(0, ""), {sLocal});
    p.Add(UFOP_MEM_MAX, TD(3, "y", UF_REGFORMAT_U32),
          {TS(2, "yyyy", UF_REGFORMAT_U32), TS(2, "xxxx", UF_REGFORMAT_U32),
           TS(3, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_LOCK, TD(0, ""), {Imm(1)});
    p.Add(UFOP_ATOM_XCHG, TD(3, "z", UF_REGFORMAT_U32), {sLocal, TS(3, "yyyy", UF_REGFORMAT_U32)});
    p.Add(UFOP_RELEASE, TD(0, ""), {Imm(1)});
    UNIFLEX_INPUT_INST &sScan = p.Add(UFOP_SUBGROUP_ADD, TD(4, "x", UF_REGFORMAT_U32),
                                      {TS(3, "zzzz", UF_REGFORMAT_U32), Imm(2), Imm(32), Imm(8)});
    sScan.sDest2 = TD(4, "x", UF_REGFORMAT_U32);
    sScan.sDest2.uNum = 5;
    p.Add(UFOP_SUBGROUP_BALLOT, TD(6, "xy", UF_REGFORMAT_U32), {TS(5, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_SUBGROUP_BROADCAST, TD(7, "x", UF_REGFORMAT_U32),
          {TS(6, "xxxx", UF_REGFORMAT_U32), Imm(3), Imm(16)});
    p.Add(UFOP_RET);
}

/* Two declared local-memory regions: a work-group value written, fenced and
 * read back, and an atomic on the other region. */
inline void ComputeLocalMemoryRegions(UfProgram &p)
{
    UNIFLEX_REGISTER sStore = Dst(UFREG_TYPE_LOCAL, 1, "x", UF_REGFORMAT_U32);
    sStore.uArrayTag = 1;
    UNIFLEX_REGISTER sLoad = Src(UFREG_TYPE_LOCAL, 1, "xxxx", UF_REGFORMAT_U32);
    sLoad.uArrayTag = 1;
    UNIFLEX_REGISTER sCounter = Src(UFREG_TYPE_LOCAL, 0, "xxxx", UF_REGFORMAT_U32);
    sCounter.uArrayTag = 2;
    p.Add(UFOP_MOV, TD(2, "x", UF_REGFORMAT_U32), {Imm(7)});
    p.Add(UFOP_MOV, sStore, {TS(2, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_BARRIER, TD(0, ""), {sLoad});
    p.Add(UFOP_MOV, TD(3, "x", UF_REGFORMAT_U32), {sLoad});
    p.Add(UFOP_ATOM_ADD, TD(3, "y", UF_REGFORMAT_U32), {sCounter, TS(3, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_RET);
}

/* reg indexed by r<uIndexTemp>.x, in 32-bit words per unit */
inline UNIFLEX_REGISTER IndexedBy(UNIFLEX_REGISTER sReg, uint32_t uIndexTemp, uint32_t uStride)
{
    sReg.eRelativeIndex = UFREG_RELATIVEINDEX_REGISTER;
    sReg.eIndexRegType = UFREG_TYPE_TEMP;
    sReg.uIndexRegNum = uIndexTemp;
    sReg.uIndexStride = uStride;
    return sReg;
}

/* A shared array written and read at run-time indices on either side of a
 * barrier, and a counter in a second region. */
inline void ComputeLocalArrayIndexedBarrier(UfProgram &p)
{
    UNIFLEX_REGISTER sStore = IndexedBy(Dst(UFREG_TYPE_LOCAL, 0, "x", UF_REGFORMAT_U32), 1, 4);
    sStore.uArrayTag = 1;
    UNIFLEX_REGISTER sLoad = IndexedBy(Src(UFREG_TYPE_LOCAL, 0, "xxxx", UF_REGFORMAT_U32), 2, 4);
    sLoad.uArrayTag = 1;
    UNIFLEX_REGISTER sCounter = Src(UFREG_TYPE_LOCAL, 0, "xxxx", UF_REGFORMAT_U32);
    sCounter.uArrayTag = 2;
    p.Add(UFOP_MOV, TD(1, "x", UF_REGFORMAT_U32), {Imm(3, UF_REGFORMAT_U32)});
    p.Add(UFOP_MOV, sStore, {Imm(7, UF_REGFORMAT_U32)});
    p.Add(UFOP_BARRIER, TD(0, ""), {sCounter});
    p.Add(UFOP_XOR, TD(2, "x", UF_REGFORMAT_U32),
          {TS(1, "xxxx", UF_REGFORMAT_U32), Imm(1, UF_REGFORMAT_U32)});
    p.Add(UFOP_MOV, TD(3, "x", UF_REGFORMAT_U32), {sLoad});
    p.Add(UFOP_ATOM_ADD, TD(3, "y", UF_REGFORMAT_U32), {sCounter, TS(3, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_RET);
}

/* Each instance's word of the input buffer into its element of the shared array (region 1),
 * then a barrier (counting in region 2): temporary 2 holds the buffers' addresses, temporary 4
 * the instance's byte offset and temporary 6 its word. */
inline void ShareEachInstancesWord(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    UNIFLEX_REGISTER sStore = Dst(UFREG_TYPE_LOCAL, 0, "x", U32);
    sStore.uArrayTag = 1;
    UNIFLEX_REGISTER sCounter = Src(UFREG_TYPE_LOCAL, 0, "xxxx", U32);
    sCounter.uArrayTag = 2;
    p.Add(UFOP_MOV, TD(2, "xyzw", U32), {Src(UFREG_TYPE_CONST, 0, "xyzw", U32)});
    p.Add(UFOP_SHL, TD(4, "x", U32), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", U32), Imm(2)});
    p.Add(UFOP_ADD, TD(5, "x", U32), {TS(2, "xxxx", U32), TS(4, "xxxx", U32)});
    p.Add(UFOP_MEMLD, TD(6, "x", U32),
          {TS(2, "yyyy", U32), TS(5, "xxxx", U32), Imm(0), Imm(0), Imm(1), Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_LOCALCOPY, sStore, {TS(6, "xxxx", U32), TS(4, "xxxx", U32), Imm(1)});
    p.Add(UFOP_BARRIER, TD(0, ""), {sCounter});
}

/* Temporary 8's channel x into the instance's word of the output buffer. */
inline void StoreTemporary8ForTheInstance(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_ADD, TD(9, "x", U32), {TS(2, "zzzz", U32), TS(4, "xxxx", U32)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(2, "wwww", U32), TS(9, "xxxx", U32), Imm(1), Imm(0), TS(8, "xxxx", U32), Imm(0),
           Imm(0), Imm(0)});
}

/* Each instance copies its input word into a shared array at its local id, waits at a barrier,
 * and stores the word its neighbour (local id xor 1) copied: the instances of a work-group must
 * all have written before any reads. */
inline void ComputeNeighbourThroughLocalMemory(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    UNIFLEX_REGISTER sLoad = Src(UFREG_TYPE_LOCAL, 0, "xxxx", U32);
    sLoad.uArrayTag = 1;
    ShareEachInstancesWord(p);
    p.Add(UFOP_XOR, TD(7, "x", U32), {TS(4, "xxxx", U32), Imm(4)});
    p.Add(UFOP_LOCALCOPY, TD(8, "x", U32), {sLoad, TS(7, "xxxx", U32), Imm(1)});
    StoreTemporary8ForTheInstance(p);
    p.Add(UFOP_RET);
}

/* Each instance puts its word in a shared array and, after a barrier, offers to exchange the
 * array's first word for its offset when that word is its own: instance 0's exchange is taken,
 * the others see the offset it left (unless their word equals it) and change nothing. Each
 * stores the old word it saw. */
inline void ComputeLocalCompareExchange(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    UNIFLEX_REGISTER sFirst = Src(UFREG_TYPE_LOCAL, 0, "xxxx", U32);
    sFirst.uArrayTag = 1;
    ShareEachInstancesWord(p);
    p.Add(UFOP_ATOM_CMPXCHG, TD(8, "x", U32), {sFirst, TS(6, "xxxx", U32), TS(4, "xxxx", U32)});
    StoreTemporary8ForTheInstance(p);
    p.Add(UFOP_RET);
}

/* A local array of the pixel program written at the loop counter and read
 * at an index computed from it. */
inline void PixelIndexedTempArray(UfProgram &p)
{
    UNIFLEX_REGISTER sWrite =
        IndexedBy(Dst(UFREG_TYPE_INDEXABLETEMP, 0, "x", UF_REGFORMAT_I32), 1, 4);
    sWrite.uArrayTag = 1;
    CountedLoop(p, 8, [&] { p.Add(UFOP_MOV, sWrite, {TI(1)}); });
    p.Add(UFOP_AND, TDI(2), {TI(1), Int(3)});
    UNIFLEX_REGISTER sRead =
        IndexedBy(Src(UFREG_TYPE_INDEXABLETEMP, 0, "xxxx", UF_REGFORMAT_I32), 2, 4);
    sRead.uArrayTag = 1;
    p.Add(UFOP_MOV, ColourOut(), {sRead});
    p.Add(UFOP_RET);
}

/* A local array of constants, as a shader's constant-initialised array, read
 * at an index computed from a varying: the array becomes a constant range. */
inline void PixelConstantArrayAtComputedIndex(UfProgram &p)
{
    static const char *const s_apszChannels[] = {"x", "y", "z", "w"};
    for (uint32_t uElement = 0; uElement < 9; uElement++) {
        UNIFLEX_REGISTER sWrite =
            Dst(UFREG_TYPE_INDEXABLETEMP, uElement / 4, s_apszChannels[uElement % 4]);
        sWrite.uArrayTag = 1;
        p.Add(UFOP_MOV, sWrite, {ImmF((float)uElement - 4.0f)});
    }
    p.Add(UFOP_MOV, TDI(1), {Src(UFREG_TYPE_VARYING, 0, "xxxx", UF_REGFORMAT_I32)});
    p.Add(UFOP_AND, TDI(2), {TI(1), Int(7)});
    UNIFLEX_REGISTER sRead = IndexedBy(Src(UFREG_TYPE_INDEXABLETEMP, 0, "xxxx"), 2, 1);
    sRead.uArrayTag = 1;
    p.Add(UFOP_MOV, ColourOut(), {sRead});
    p.Add(UFOP_RET);
}

/* A vertex-input array of two elements, registers 2 and 3 (the compile's input range), read at
 * an index computed from input 0, in two swizzles. No operand names register 3 itself: only the
 * range says the program reads it. */
inline void VertexInputArrayAtComputedIndex(UfProgram &p)
{
    p.Add(UFOP_AND, TDI(1), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32), Int(1)});
    p.Add(UFOP_MOV, Out(0), {IndexedBy(Src(UFREG_TYPE_VSINPUT, 2), 1, 4)});
    p.Add(UFOP_ADD, Out(1),
          {IndexedBy(Src(UFREG_TYPE_VSINPUT, 2, "wzyx"), 1, 4), Src(UFREG_TYPE_VSINPUT, 1)});
    p.Add(UFOP_RET);
}

/* A local array filled at the loop counter, read at a static element far past its end that a
 * negative run-time index brings back into it (as a private array read at a[i + 1023] with i
 * negative becomes). */
inline void VertexIndexedArrayReadFromPastItsEnd(UfProgram &p)
{
    UNIFLEX_REGISTER sWrite =
        IndexedBy(Dst(UFREG_TYPE_INDEXABLETEMP, 0, "x", UF_REGFORMAT_I32), 1, 4);
    sWrite.uArrayTag = 1;
    CountedLoop(p, 4, [&] { p.Add(UFOP_MUL, sWrite, {TI(1), Int(3)}); });
    p.Add(UFOP_AND, TDI(2), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32), Int(3)});
    p.Add(UFOP_ADD, TDI(2), {TI(2), Int(0xFFFFFF38u)});
    UNIFLEX_REGISTER sRead =
        IndexedBy(Src(UFREG_TYPE_INDEXABLETEMP, 200, "xxxx", UF_REGFORMAT_I32), 2, 4);
    sRead.uArrayTag = 1;
    UNIFLEX_REGISTER sOut = Out(0, "x");
    sOut.eFormat = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, sOut, {sRead});
    p.Add(UFOP_RET);
}

/* Register sReg of array uTag at the index temporary uIndexTemp holds, a register a step. */
inline UNIFLEX_REGISTER TaggedElement(UNIFLEX_REGISTER sReg, uint32_t uIndexTemp, uint32_t uTag)
{
    sReg = IndexedBy(sReg, uIndexTemp, 1);
    sReg.uArrayTag = uTag;
    return sReg;
}

/* Local arrays read and written at run-time indices, more than fit the
 * registers kept for arrays, as a control stage's arrays of matrices copied to
 * a patch output: the loads that replace the reads of the arrays left in
 * memory take over their destinations. */
inline void HullIndexedArraysInMemory(UfProgram &p)
{
    const uint32_t uArrays = 8;
    CountedLoop(p, 4, [&] {
        for (uint32_t uTag = 1; uTag <= uArrays; uTag++)
            p.Add(UFOP_MOV,
                  TaggedElement(Dst(UFREG_TYPE_INDEXABLETEMP, 0, "z", UF_REGFORMAT_U32), 1, uTag),
                  {TI(1)});
    });
    p.Add(UFOP_MOV, TD(2), {ImmF(0.0f)});
    for (uint32_t uTag = 1; uTag <= uArrays; uTag++) {
        p.Add(UFOP_MOV, TD(3, "y"),
              {TaggedElement(Src(UFREG_TYPE_INDEXABLETEMP, 0, "zzzz"), 1, uTag)});
        p.Add(UFOP_ADD, TD(2, "x"), {TS(2, "xxxx"), TS(3, "yyyy")});
    }
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_PATCHCONSTANT, 3, "x"), {TS(2, "xxxx")});
    p.Add(UFOP_RET);
}

/* The same arrays in a vertex program, each filled with the counter plus its tag and read at
 * an index from the input, so that both interpreters can run it: the scratch addresses start
 * from the core's index, which only the secondary program binds. */
inline void VertexIndexedArraysInMemory(UfProgram &p)
{
    const uint32_t uArrays = 8;
    CountedLoop(p, 4, [&] {
        for (uint32_t uTag = 1; uTag <= uArrays; uTag++)
            p.Add(UFOP_ADD,
                  TaggedElement(Dst(UFREG_TYPE_INDEXABLETEMP, 0, "z", UF_REGFORMAT_I32), 1, uTag),
                  {TI(1), Int(uTag * 16)});
    });
    p.Add(UFOP_AND, TDI(2), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32), Int(3)});
    p.Add(UFOP_MOV, TDI(4), {Int(0)});
    for (uint32_t uTag = 1; uTag <= uArrays; uTag++) {
        p.Add(UFOP_MOV, TDI(3, "y"),
              {TaggedElement(Src(UFREG_TYPE_INDEXABLETEMP, 0, "zzzz", UF_REGFORMAT_I32), 2, uTag)});
        p.Add(UFOP_MUL, TDI(4), {TI(4), Int(3)});
        p.Add(UFOP_ADD, TDI(4), {TI(4), TI(3, "yyyy")});
    }
    UNIFLEX_REGISTER sOut = Out(0, "x");
    sOut.eFormat = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, sOut, {TI(4)});
    p.Add(UFOP_RET);
}

/* A local array filled at the loop counter and read at a computed index
 * while more values are live than the program has temporaries. */
inline void VertexIndexedArrayUnderPressure(UfProgram &p)
{
    UNIFLEX_REGISTER sWrite = IndexedBy(Dst(UFREG_TYPE_INDEXABLETEMP, 0, "xyzw"), 1, 4);
    sWrite.uArrayTag = 1;
    CountedLoop(p, 4, [&] { p.Add(UFOP_MOV, sWrite, {Src(UFREG_TYPE_VSINPUT, 0)}); });
    const uint32_t uValues = 40;
    p.Add(UFOP_MOV, TD(3), {Src(UFREG_TYPE_VSINPUT, 0)});
    for (uint32_t u = 1; u < uValues; u++)
        p.Add(UFOP_MAD, TD(3 + u), {TS(2 + u), Src(UFREG_TYPE_VSINPUT, 1), ImmF((float)u)});
    p.Add(UFOP_AND, TDI(2), {TI(1), Int(3)});
    UNIFLEX_REGISTER sRead = IndexedBy(Src(UFREG_TYPE_INDEXABLETEMP, 0), 2, 4);
    sRead.uArrayTag = 1;
    p.Add(UFOP_MOV, TD(2), {sRead});
    for (uint32_t u = uValues - 1; u-- > 0;)
        p.Add(UFOP_MAD, TD(2), {TS(2), ImmF(0.5f), TS(3 + u)});
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
}

/* The colour a blend program blends: the fraction of varying 0, inside the target's range, so
 * that the blend's results are not clamped to its ends. */
inline void ColourFromVarying(UfProgram &p)
{
    p.Add(UFOP_FRC, TD(2), {Src(UFREG_TYPE_VARYING, 0)});
}

/* An alpha blend of the shader's colour with the target's, packed U8888, of the red channel
 * only: the target's word is read into a temporary first, whose other bytes the blend keeps. */
inline void PixelBlendAlpha(UfProgram &p)
{
    UNIFLEX_PIXEL_BLEND sBlend = {};
    sBlend.sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 0};
    sBlend.sDestColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 1};
    sBlend.sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    UNIFLEX_REGISTER sWord;
    QTSUniFlexEncodePixelBlendParams(&sWord, &sBlend);
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    ColourFromVarying(p);
    p.Add(UFOP_MOV, TD(4, "x", U32), {Src(UFREG_TYPE_PSOUTPUT, UFREG_OUTPUT_MC0, "xxxx", U32)});
    p.Add(UFOP_MOV, TD(3, "x", U32), {TS(4, "xxxx", U32)});
    p.Add(UFOP_PIXEL_BLEND, TD(3, "x"),
          {TS(2), ImmF(0.0f), TS(4, "xyzw", U32), sWord, Imm(UF_PCK_FORMAT_U8888)});
    p.Add(UFOP_MOV, ColourOut("x"), {TS(3)});
    p.Add(UFOP_RET);
}

/* An alpha blend of the shader's colour over the target's, done by the blend unit: the
 * destination colour is the colour output's own value. The alpha is the source's, or blended
 * the same way. */
inline void PixelHardwareBlend(UfProgram &p, uint32_t eFormat, const char *pszMask,
                               bool bBlendAlpha)
{
    UNIFLEX_PIXEL_BLEND sBlend = {};
    sBlend.uBlendMode = UNIFLEX_PIXEL_BLEND_MODE_HARDWARE;
    sBlend.sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 0};
    sBlend.sDestColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 1};
    sBlend.sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    if (bBlendAlpha) {
        sBlend.sSrcAlphaFactor = sBlend.sSrcColourFactor;
        sBlend.sDestAlphaFactor = sBlend.sDestColourFactor;
    }
    UNIFLEX_REGISTER sWord;
    QTSUniFlexEncodePixelBlendParams(&sWord, &sBlend);
    ColourFromVarying(p);
    p.Add(UFOP_PIXEL_BLEND, ColourOut(pszMask),
          {TS(2), ImmF(0.0f), Src(UFREG_TYPE_PSOUTPUT, UFREG_OUTPUT_MC0, "xyzw", UF_REGFORMAT_U32),
           sWord, Imm(eFormat)});
    p.Add(UFOP_RET);
}
/* The shader's colour weighted by a constant colour (words 8 to 11 of constant buffer 0, past
 * the sampler's state), added to the target's. The blend unit takes the colour as half-float
 * pairs in shared registers, so the program is compiled with its uniform work moved into the
 * secondary program, which packs them; packed in the main program, the pairs would differ per
 * instance and the blend would become arithmetic. */
inline void PixelHardwareBlendConstant(UfProgram &p)
{
    UNIFLEX_PIXEL_BLEND sBlend = {};
    sBlend.uBlendMode = UNIFLEX_PIXEL_BLEND_MODE_HARDWARE;
    sBlend.sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR, 0};
    sBlend.sDestColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    sBlend.sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    UNIFLEX_REGISTER sWord;
    QTSUniFlexEncodePixelBlendParams(&sWord, &sBlend);
    ColourFromVarying(p);
    p.Add(UFOP_PIXEL_BLEND, ColourOut(),
          {TS(2), Src(UFREG_TYPE_CONST, 2),
           Src(UFREG_TYPE_PSOUTPUT, UFREG_OUTPUT_MC0, "xyzw", UF_REGFORMAT_U32), sWord,
           Imm(UF_PCK_FORMAT_U8888)});
    p.Add(UFOP_RET);
}
/* The varying's colour blended with the target's by sBlend, packed as eFormat. */
inline void EmitVaryingBlend(UfProgram &p, const UNIFLEX_PIXEL_BLEND &sBlend, uint32_t eFormat)
{
    UNIFLEX_REGISTER sWord;
    QTSUniFlexEncodePixelBlendParams(&sWord, &sBlend);
    ColourFromVarying(p);
    p.Add(UFOP_PIXEL_BLEND, ColourOut(),
          {TS(2), ImmF(0.0f), Src(UFREG_TYPE_PSOUTPUT, UFREG_OUTPUT_MC0, "xyzw", UF_REGFORMAT_U32),
           sWord, Imm(eFormat)});
    p.Add(UFOP_RET);
}
/* The shader's colour blended with the target's in arithmetic: the program computes the blend
 * itself, and the blend unit takes it over. Over U8888, the colour over the target's by the
 * source alpha; over F16F16, the colour times the target's, packed as F16 pairs. */
inline void PixelArithmeticBlend(UfProgram &p, uint32_t eFormat)
{
    UNIFLEX_PIXEL_BLEND sBlend = {};
    if (eFormat == UF_PCK_FORMAT_U8888) {
        sBlend.sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 0};
        sBlend.sDestColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 1};
        sBlend.sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 0};
        sBlend.sDestAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 1};
    } else {
        /* The blend unit is not asked: it would want a destination factor. */
        sBlend.uBlendMode = UNIFLEX_PIXEL_BLEND_MODE_HARDWARE;
        sBlend.sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR, 0};
        sBlend.sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA, 0};
    }
    EmitVaryingBlend(p, sBlend, eFormat);
}
/* S x D + D x D on a U8888 target: the destination colour cannot be its own factor, so the
 * arithmetic stays and reads the target through an unpack of both its halves. */
inline void PixelDestinationSquaredU8888(UfProgram &p)
{
    UNIFLEX_PIXEL_BLEND sBlend = {};
    sBlend.sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR, 0};
    sBlend.sDestColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR, 0};
    sBlend.sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR, 0};
    sBlend.sDestAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR, 0};
    EmitVaryingBlend(p, sBlend, UF_PCK_FORMAT_U8888);
}
inline void PixelArithmeticBlendF16(UfProgram &p)
{
    PixelArithmeticBlend(p, UF_PCK_FORMAT_F16F16);
}
inline void PixelArithmeticBlendU8888(UfProgram &p)
{
    PixelArithmeticBlend(p, UF_PCK_FORMAT_U8888);
}
/* The colour packed U8888 and written as it is: the blend unit's plain write. */
inline void PixelPackedColourU8888(UfProgram &p)
{
    UNIFLEX_PIXEL_BLEND sBlend = {};
    sBlend.sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    sBlend.sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    EmitVaryingBlend(p, sBlend, UF_PCK_FORMAT_U8888);
}
/* The target's colour written back as it is: nothing folds its unpacking into a blend, so the
 * conversion of the target's bytes reads the pixel-output register itself. */
inline void PixelCopiesItsTargetU8888(UfProgram &p)
{
    UNIFLEX_PIXEL_BLEND sBlend = {};
    sBlend.sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
    sBlend.sDestColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    sBlend.sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
    sBlend.sDestAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    UNIFLEX_REGISTER sWord;
    QTSUniFlexEncodePixelBlendParams(&sWord, &sBlend);
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_PIXEL_BLEND, ColourOut(),
          {TS(2), ImmF(0.0f), Src(UFREG_TYPE_PSOUTPUT, UFREG_OUTPUT_MC0, "xyzw", UF_REGFORMAT_U32),
           sWord, Imm(UF_PCK_FORMAT_U8888)});
    p.Add(UFOP_RET);
}
inline void PixelHardwareBlendU8888(UfProgram &p)
{
    PixelHardwareBlend(p, UF_PCK_FORMAT_U8888, "xyzw", false);
}
inline void PixelHardwareBlendF16(UfProgram &p)
{
    PixelHardwareBlend(p, UF_PCK_FORMAT_F16F16, "xyzw", true);
}

/* Outputs written on both sides of a branch and in a loop. */
inline void VertexOutputsBranchLoop(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_ELSE);
    p.Add(UFOP_MUL, Out(0), {TS(2), ImmF(2.0f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, TD(3), {ImmF(0.0f)});
    CountedLoop(p, 3, [&] { p.Add(UFOP_ADD, TD(3), {TS(3), ImmF(1.0f)}); });
    p.Add(UFOP_MOV, Out(1), {TS(3)});
    p.Add(UFOP_RET);
}

/* A loop whose header is a switch on the iteration count, with a break and
 * a continue inside its cases. */
inline void VertexSwitchLoopHeader(UfProgram &p)
{
    p.Add(UFOP_MOV, TDI(1), {Int(0)});
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_SWITCH, TD(0, ""), {TI(1)});
    p.Add(UFOP_CASE, TD(0, ""), {Imm(0)});
    p.Add(UFOP_ADD, TD(2), {TS(2), ImmF(1.0f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_CASE, TD(0, ""), {Imm(2)});
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(1)});
    p.Add(UFOP_GLSLCONTINUE);
    p.Add(UFOP_DEFAULT);
    p.Add(UFOP_MUL, TD(2), {TS(2), ImmF(0.5f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_ENDSWITCH);
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(1)});
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(1), CompOp(COMPOP_GE), Int(5)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
}

/* A switch on a value that differs between instances, dense enough for a
 * jump table, with a conditional inside one case. */
inline void VertexSerialSwitch(UfProgram &p)
{
    p.Add(UFOP_AND, TDI(1), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32), Int(3)});
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_SWITCH, TD(0, ""), {TI(1)});
    p.Add(UFOP_CASE, TD(0, ""), {Imm(0)});
    p.Add(UFOP_ADD, TD(2), {TS(2), ImmF(1.0f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_CASE, TD(0, ""), {Imm(1)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_MUL, TD(2), {TS(2), ImmF(0.5f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_BREAK);
    p.Add(UFOP_CASE, TD(0, ""), {Imm(2)});
    p.Add(UFOP_MUL, TD(2), {TS(2), ImmF(4.0f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_CASE, TD(0, ""), {Imm(3)});
    p.Add(UFOP_ADD, TD(2), {TS(2), ImmF(-2.0f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_DEFAULT);
    p.Add(UFOP_MOV, TD(2), {ImmF(0.25f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_ENDSWITCH);
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
}

/* A switch like the serial one, whose cases start at 5: the table index is
 * the value less the first case. */
inline void VertexSwitchFromFive(UfProgram &p)
{
    p.Add(UFOP_AND, TDI(1), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32), Int(3)});
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(5)});
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_SWITCH, TD(0, ""), {TI(1)});
    p.Add(UFOP_CASE, TD(0, ""), {Imm(5)});
    p.Add(UFOP_ADD, TD(2), {TS(2), ImmF(1.0f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_CASE, TD(0, ""), {Imm(6)});
    p.Add(UFOP_MUL, TD(2), {TS(2), ImmF(0.5f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_CASE, TD(0, ""), {Imm(7)});
    p.Add(UFOP_MUL, TD(2), {TS(2), ImmF(4.0f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_DEFAULT);
    p.Add(UFOP_MOV, TD(2), {ImmF(0.25f)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_ENDSWITCH);
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
}

/* More values live at once than the program has temporaries: forty vectors,
 * each made from the one before, read back in the opposite order. */
/* Only two channels of the colour are written, from values a loop carries. */
inline void PixelPartialColour(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2, "xy"), {ImmF(0.0f)});
    CountedLoop(p, 3, [&] { p.Add(UFOP_ADD, TD(2, "xy"), {TS(2), ImmF(0.25f)}); });
    p.Add(UFOP_MOV, ColourOut("xy"), {TS(2)});
    p.Add(UFOP_RET);
}

/* Square roots and sines of the inputs, each result read at once by the next instruction. */
inline void VertexSquareRootSine(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_SQRT, TD(4, "x"), {TS(2, "yyyy")});
    p.Add(UFOP_ADD, TD(4, "x"), {TS(4, "xxxx"), TS(2, "wwww")});
    p.Add(UFOP_SIN, TD(4, "y"), {TS(4, "xxxx")});
    p.Add(UFOP_MAD, TD(2, "y"), {TS(4, "yyyy"), TS(2, "xxxx"), TS(4, "xxxx")});
    p.Add(UFOP_SQRT, TD(3, "x"), {TS(2, "xxxx")});
    p.Add(UFOP_SIN, TD(3, "y"), {TS(3, "xxxx")});
    p.Add(UFOP_SQRT, TD(3, "z"), {TS(2, "zzzz")});
    p.Add(UFOP_SIN, TD(3, "w"), {TS(3, "zzzz")});
    p.Add(UFOP_MUL, TD(3), {TS(3), TS(2)});
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_RET);
}

/* Atomic additions to a buffer at an address computed from a constant, the first result added
 * to the address of the second. */
inline void ComputeBufferAtomicAdd(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2, "xy", UF_REGFORMAT_U32),
          {Src(UFREG_TYPE_CONST, 0, "xyzw", UF_REGFORMAT_U32)});
    p.Add(UFOP_ADD, TD(2, "x", UF_REGFORMAT_U32), {TS(2, "xxxx", UF_REGFORMAT_U32), Int(16)});
    p.Add(UFOP_MEM_ADD, TD(3, "x", UF_REGFORMAT_U32),
          {TS(2, "yyyy", UF_REGFORMAT_U32), TS(2, "xxxx", UF_REGFORMAT_U32), Int(1)});
    p.Add(UFOP_ADD, TD(2, "x", UF_REGFORMAT_U32),
          {TS(2, "xxxx", UF_REGFORMAT_U32), TS(3, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_MEM_ADD, TD(3, "y", UF_REGFORMAT_U32),
          {TS(2, "yyyy", UF_REGFORMAT_U32), TS(2, "xxxx", UF_REGFORMAT_U32),
           TS(3, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_RET);
}

/* A buffer atomic whose address is checked against a range starting at the address, its size
 * from a constant. */
inline void ComputeRangeCheckedBufferAtomic(UfProgram &p)
{
    const uint32_t ATOMIC_FLAG_RANGE_CHECK = 1u << 25;
    p.Add(UFOP_MOV, TD(2, "xyzw", UF_REGFORMAT_U32),
          {Src(UFREG_TYPE_CONST, 0, "xyzw", UF_REGFORMAT_U32)});
    p.Add(UFOP_ADD, TD(2, "x", UF_REGFORMAT_U32), {TS(2, "xxxx", UF_REGFORMAT_U32), Int(16)});
    p.Add(UFOP_MEM_ADD, TD(3, "x", UF_REGFORMAT_U32),
          {TS(2, "yyyy", UF_REGFORMAT_U32), TS(2, "xxxx", UF_REGFORMAT_U32), Int(1),
           TS(2, "xyxy", UF_REGFORMAT_U32), Src(UFREG_TYPE_CONST, 1, "xxxx", UF_REGFORMAT_U32)});
    p.insts.back().uFlags |= ATOMIC_FLAG_RANGE_CHECK;
    p.Add(UFOP_RET);
}

/* Three range-checked atomics on the input buffer's words 4 and 5: one whose range starts a
 * word past its address, one whose range ends a byte short of its value's end (both skipped,
 * returning 0), and one whose range ends exactly at its value's end. The two skipped results'
 * sum goes to the output buffer's first word. */
inline void ComputeRangeCheckedAtomicsAtTheirBounds(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    const uint32_t ATOMIC_FLAG_RANGE_CHECK = 1u << 25;
    p.Add(UFOP_MOV, TD(2, "xyzw", U32), {Src(UFREG_TYPE_CONST, 0, "xyzw", U32)});
    p.Add(UFOP_ADD, TD(6, "x", U32), {TS(2, "xxxx", U32), Int(16)});
    p.Add(UFOP_MOV, TD(6, "y", U32), {TS(2, "yyyy", U32)});
    p.Add(UFOP_ADD, TD(4, "x", U32), {TS(2, "xxxx", U32), Int(20)});
    p.Add(UFOP_MOV, TD(4, "y", U32), {TS(2, "yyyy", U32)});
    p.Add(UFOP_ADD, TD(5, "x", U32), {TS(2, "xxxx", U32), Int(12)});
    p.Add(UFOP_MOV, TD(5, "y", U32), {TS(2, "yyyy", U32)});
    p.Add(UFOP_MOV, TD(7, "xy", U32), {Int(7)});
    p.Add(UFOP_MOV, TD(7, "y", U32), {Int(8)});
    auto Atomic = [&](const char *pszDest, uint32_t uStart, const char *pszSize) {
        p.Add(UFOP_MEM_ADD, TD(3, pszDest, U32),
              {TS(6, "yyyy", U32), TS(6, "xxxx", U32), Int(1), TS(uStart, "xyxy", U32),
               TS(7, pszSize, U32)});
        p.insts.back().uFlags |= ATOMIC_FLAG_RANGE_CHECK;
    };
    Atomic("x", 4, "yyyy");
    Atomic("y", 5, "xxxx");
    Atomic("z", 5, "yyyy");
    p.Add(UFOP_ADD, TD(8, "x", U32), {TS(3, "xxxx", U32), TS(3, "yyyy", U32)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(2, "wwww", U32), TS(2, "zzzz", U32), Imm(1), Imm(0), TS(8, "xxxx", U32), Imm(0),
           Imm(0), Imm(0)});
    p.Add(UFOP_RET);
}

/* Under strict floating-point rules a quotient by a constant keeps its reciprocal, which the
 * extracted constant calculations compute into a shared register the reciprocal cannot write. */
inline void ComputeStrictQuotientStored(UfProgram &p)
{
    p.Add(UFOP_DIV, TD(2, "x"), {TS(1, "xxxx"), ImmF(7.0f)});
    p.Add(UFOP_ADD, TD(3, "x"), {TS(2, "xxxx"), TS(1, "yyyy")});
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(4, "yyyy", UF_REGFORMAT_I32), TS(4, "xxxx", UF_REGFORMAT_I32), Imm(1), Imm(3),
           TS(3, "xxxx"), Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_RET);
}

/* A switch in a loop whose case values lie too far apart for a jump table: each value is tested
 * by an integer compare, whose second source takes no immediate. The value the loop leaves goes
 * to the output buffer's first word. */
inline void ComputeSparseSwitchInLoop(UfProgram &p)
{
    p.Add(UFOP_MOV, TDI(2), {Src(UFREG_TYPE_CONST, 0, "xxxx", UF_REGFORMAT_I32)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(10)});
    p.Add(UFOP_SWITCH, TD(0, ""), {TI(2)});
    p.Add(UFOP_CASE, TD(0, ""), {Imm(0)});
    p.Add(UFOP_ADD, TDI(2), {TI(2), Int(0x7f800000)});
    p.Add(UFOP_JUMP, TD(0, ""), {Label(10)});
    p.Add(UFOP_CASE, TD(0, ""), {Imm(0x7f800000)});
    p.Add(UFOP_ENDSWITCH);
    p.Add(UFOP_MEMST, TD(0, ""),
          {Src(UFREG_TYPE_CONST, 0, "wwww", UF_REGFORMAT_I32),
           Src(UFREG_TYPE_CONST, 0, "zzzz", UF_REGFORMAT_I32), Imm(1), Imm(3), TI(2), Imm(0),
           Imm(0), Imm(0)});
    p.Add(UFOP_RET);
}

/* Stores a value at the instance's word of the output buffer (whose address constant buffer 0
 * holds in words 2 and 3), by the local id, and ends the program. */
inline void StoreAtInstanceWord(UfProgram &p, const UNIFLEX_REGISTER &sValue)
{
    p.Add(UFOP_SHL, TD(5, "x", UF_REGFORMAT_U32),
          {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32), Imm(2)});
    p.Add(UFOP_ADD, TD(5, "x", UF_REGFORMAT_U32),
          {Src(UFREG_TYPE_CONST, 0, "zzzz", UF_REGFORMAT_U32), TS(5, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {Src(UFREG_TYPE_CONST, 0, "wwww", UF_REGFORMAT_I32), TS(5, "xxxx", UF_REGFORMAT_I32),
           Imm(1), Imm(0), sValue, Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_RET);
}

/* Votes across the instances (all, any, all equal): each becomes a branch on the group's
 * condition before the program reaches its hardware form. They vote on values of the local id
 * (every one true, some true, and true for some only), and each instance stores their sum at
 * its word of the output buffer. */
inline void ComputeInstanceVotes(UfProgram &p)
{
    const UNIFLEX_REGISTER sId = Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32);
    p.Add(UFOP_ADD, TD(1, "x", UF_REGFORMAT_I32), {sId, Int(1)});
    p.Add(UFOP_AND, TD(1, "y", UF_REGFORMAT_I32), {sId, Int(1)});
    p.Add(UFOP_AND, TD(1, "z", UF_REGFORMAT_I32), {sId, Int(2)});
    p.Add(UFOP_SETALLINSTANCESTRUE, TDI(2), {TI(1)});
    p.Add(UFOP_SETANYINSTANCESTRUE, TDI(3), {TI(1, "yyyy")});
    p.Add(UFOP_SETALLINSTANCESEQUAL, TDI(4), {TI(1, "zzzz")});
    p.Add(UFOP_ADD, TDI(2), {TI(2), TI(3)});
    p.Add(UFOP_ADD, TDI(2), {TI(2), TI(4)});
    StoreAtInstanceWord(p, TI(2));
}

/* Votes inside a branch the odd instances take: only they vote (ids 1 and 3), so a vote on
 * being below 2 fails for both, one on being below 4 holds for both, and the even instances
 * store 5. */
inline void ComputeVoteInABranch(UfProgram &p)
{
    const UNIFLEX_REGISTER sId = Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32);
    p.Add(UFOP_MOV, TDI(2), {Int(5)});
    p.Add(UFOP_AND, TD(1, "x", UF_REGFORMAT_I32), {sId, Int(1)});
    p.Add(UFOP_IFNZBIT, TD(0, ""), {TI(1, "x")});
    p.Add(UFOP_SETBLT, TD(1, "y", UF_REGFORMAT_I32), {sId, Int(2)});
    p.Add(UFOP_SETBLT, TD(1, "z", UF_REGFORMAT_I32), {sId, Int(4)});
    p.Add(UFOP_SETALLINSTANCESTRUE, TD(3, "x", UF_REGFORMAT_I32), {TI(1, "yyyy")});
    p.Add(UFOP_SETALLINSTANCESTRUE, TD(3, "y", UF_REGFORMAT_I32), {TI(1, "zzzz")});
    p.Add(UFOP_AND, TD(3, "y", UF_REGFORMAT_I32), {TI(3, "yyyy"), Int(16)});
    p.Add(UFOP_ADD, TDI(2), {TI(3, "xxxx"), TI(3, "yyyy")});
    p.Add(UFOP_ENDIF);
    StoreAtInstanceWord(p, TI(2));
}

/* A vote of the odd instances on being below 2, which instance 1 passes and instance 3 fails,
 * compiled with short ifs flattened: both store the group's answer (0), not their own test. */
inline void ComputeVoteAgainstOwnTest(UfProgram &p)
{
    const UNIFLEX_REGISTER sId = Src(UFREG_TYPE_VSINPUT, 0, "xxxx", UF_REGFORMAT_I32);
    p.Add(UFOP_MOV, TDI(2), {Int(5)});
    p.Add(UFOP_SETBLT, TD(1, "y", UF_REGFORMAT_I32), {sId, Int(2)});
    p.Add(UFOP_AND, TD(1, "x", UF_REGFORMAT_I32), {sId, Int(1)});
    p.Add(UFOP_IFNZBIT, TD(0, ""), {TI(1, "x")});
    p.Add(UFOP_SETALLINSTANCESTRUE, TDI(2), {TI(1, "yyyy")});
    p.Add(UFOP_ENDIF);
    StoreAtInstanceWord(p, TI(2));
}

/* Votes on values every instance shares, a literal and a constant: folded, they must still write
 * all bits set for true, so the masks keep their bits. */
inline void ComputeVoteOnASharedValue(UfProgram &p)
{
    const UF_REGFORMAT I32 = UF_REGFORMAT_I32;
    p.Add(UFOP_SETALLINSTANCESTRUE, TD(1, "x", I32), {Int(1)});
    p.Add(UFOP_OR, TD(1, "y", I32), {Src(UFREG_TYPE_CONST, 0, "zzzz", I32), Int(1)});
    p.Add(UFOP_SETANYINSTANCESTRUE, TD(1, "y", I32), {TI(1, "yyyy")});
    p.Add(UFOP_AND, TD(1, "x", I32), {TI(1, "xxxx"), Int(16)});
    p.Add(UFOP_AND, TD(1, "y", I32), {TI(1, "yyyy"), Int(32)});
    p.Add(UFOP_ADD, TDI(2), {TI(1, "xxxx"), TI(1, "yyyy")});
    StoreAtInstanceWord(p, TI(2));
}

/* A flat load of a 64-bit address that a store then uses: the flat load's source 6 becomes the
 * predicate saying whether its address is global memory. */
inline void ComputeFlatLoadedAddress(UfProgram &p)
{
    p.Add(UFOP_FLAT_MEMLD, TD(5, "xy", UF_REGFORMAT_I32),
          {TS(4, "yyyy", UF_REGFORMAT_I32), TS(4, "xxxx", UF_REGFORMAT_I32), Imm(2)});
    UNIFLEX_INPUT_INST &sAddress =
        p.Add(UFOP_MAD64, TDI(12), {TI(8), Imm(4), TI(5), TI(5, "yyyy")});
    sAddress.sDest2 = TDI(12, "y");
    p.Add(UFOP_MEMST, TD(0, ""),
          {TI(12, "yyyy"), TI(12), Imm(1), Imm(3), TI(3), Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_RET);
}

/* The scaling of ComputeScaleBuffer below once temporary 2 holds the four address words. */
inline void ComputeScaleFromAddresses(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_SHL, TD(4, "x", U32), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", U32), Imm(2)});
    p.Add(UFOP_ADD, TD(9, "x", U32), {TS(2, "xxxx", U32), TS(4, "xxxx", U32)});
    p.Add(UFOP_MEMLD, TD(5, "x"),
          {TS(2, "yyyy", U32), TS(9, "xxxx", U32), Imm(0), Imm(0), Imm(1), Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_MAD, TD(5, "x"),
          {TS(5, "xxxx"), Src(UFREG_TYPE_CONST, 1, "xxxx"), Src(UFREG_TYPE_CONST, 1, "yyyy")});
    p.Add(UFOP_ADD, TD(8, "x", U32), {TS(2, "zzzz", U32), TS(4, "xxxx", U32)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(2, "wwww", U32), TS(8, "xxxx", U32), Imm(1), Imm(0), TS(5, "xxxx"), Imm(0), Imm(0),
           Imm(0)});
    p.Add(UFOP_RET);
}

/* out[id] = in[id] * factor + bias for the local id x: the two buffers' base addresses, the
 * factor and the bias come from constant buffer 0 (in low, in high, out low, out high; factor,
 * bias); each access names its address by high word and low word, the low word the base's
 * plus the offset of the element. */
inline void ComputeScaleBuffer(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2, "xyzw", UF_REGFORMAT_U32),
          {Src(UFREG_TYPE_CONST, 0, "xyzw", UF_REGFORMAT_U32)});
    ComputeScaleFromAddresses(p);
}

/* The same scaling with the two buffers' addresses in explicit constant buffer 31, as a
 * shader's descriptors are: the driver loads them where the compiled program's layout says. */
inline void ComputeScaleExplicitBuffer(UfProgram &p)
{
    UNIFLEX_REGISTER sAddresses = Src(UFREG_TYPE_CONST, 0, "xyzw", UF_REGFORMAT_U32);
    sAddresses.uArrayTag = UF_CONSTBUFFERID_EXPLICIT_FIRST;
    p.Add(UFOP_MOV, TD(2, "xyzw", UF_REGFORMAT_U32), {sAddresses});
    ComputeScaleFromAddresses(p);
}

/* in[1] of a constant char pointer: the byte's 64-bit address is made from the argument's
 * address pair and loaded as one signed byte, then stored to the second argument's address. */
inline void ComputeByteLoadFromOddAddress(UfProgram &p)
{
    const UF_REGFORMAT I32 = UF_REGFORMAT_I32, I8 = UF_REGFORMAT_I8_UN;
    p.Add(UFOP_ADD6432, TD(0, "x", I32),
          {Src(UFREG_TYPE_CONST, 0, "xxxx", I32), Src(UFREG_TYPE_CONST, 0, "yyyy", I32),
           Imm(1, I32)})
        .sDest2 = TD(0, "y", I32);
    p.Add(UFOP_MEMLD, TD(2, "x", I8),
          {TS(0, "yyyy", I32), TS(0, "xxxx", I32), Imm(0), Imm(1), Imm(1), Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_SHR, TD(1, "x", I8), {TS(2, "xxxx", I8), Imm(0)});
    p.Add(UFOP_AND, TD(1, "x", I8), {TS(1, "xxxx", I8), Imm(255)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {Src(UFREG_TYPE_CONST, 1, "yyyy", I32), Src(UFREG_TYPE_CONST, 1, "xxxx", I32), Imm(1),
           Imm(3), TS(1, "xxxx", I8), Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_RET);
}

/* A byte from the input buffer's fourth byte and a 16-bit element from its seventh (the
 * seeded words' upper halves, where they differ) stored to the output buffer's second byte and
 * its seventh: each access takes its own lanes of a word. */
inline void ComputeNarrowLoadsAndStoresAtByteAddresses(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32, U8 = UF_REGFORMAT_U8_UN, I16 = UF_REGFORMAT_I16;
    p.Add(UFOP_MOV, TD(2, "xyzw", U32), {Src(UFREG_TYPE_CONST, 0, "xyzw", U32)});
    p.Add(UFOP_ADD, TD(3, "x", U32), {TS(2, "xxxx", U32), Int(3)});
    p.Add(UFOP_MEMLD, TD(4, "x", U8),
          {TS(2, "yyyy", U32), TS(3, "xxxx", U32), Imm(0), Imm(1), Imm(1), Imm(0), Imm(0), Imm(0)});
    /* element 1 of 16 bits past the input buffer's fifth byte */
    p.Add(UFOP_ADD, TD(3, "y", U32), {TS(2, "xxxx", U32), Int(4)});
    p.Add(UFOP_MEMLD, TD(5, "x", I16),
          {TS(2, "yyyy", U32), TS(3, "yyyy", U32), Imm(1), Imm(1), Imm(1), Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_ADD, TD(3, "z", U32), {TS(2, "zzzz", U32), Int(1)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(2, "wwww", U32), TS(3, "zzzz", U32), Imm(1), Imm(0), TS(4, "xxxx", U8), Imm(0),
           Imm(0), Imm(0)});
    p.Add(UFOP_ADD, TD(3, "w", U32), {TS(2, "zzzz", U32), Int(6)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(2, "wwww", U32), TS(3, "wwww", U32), Imm(1), Imm(0), TS(5, "xxxx", I16), Imm(0),
           Imm(0), Imm(0)});
    p.Add(UFOP_RET);
}

/* One of three words of constant buffer 0 chosen by a switch on a run-time index, twice in a
 * row (as get_global_offset(j) + get_global_offset(j + 1) becomes, there from the driver's
 * buffer), the default case giving 0. Optimised, the scheduler once placed the second switch's
 * index calculation ahead of the first merge's four-way PHI; the clean-up before register
 * allocation, which finds PHIs from a block's head, then folded the emptied case edges into one
 * and left the PHI with four arguments in a block of one predecessor. The sum goes to the
 * output buffer's first word. */
inline void ComputeTwoSwitchesOnADynamicIndex(UfProgram &p)
{
    const UF_REGFORMAT I32 = UF_REGFORMAT_I32, U32 = UF_REGFORMAT_U32;
    auto Offset = [](const char *pszSwizzle) {
        return Src(UFREG_TYPE_CONST, 4, pszSwizzle, UF_REGFORMAT_U32);
    };
    auto Choose = [&](uint32_t uDest, UNIFLEX_REGISTER sIndex) {
        p.Add(UFOP_SWITCH, TD(0, ""), {sIndex});
        const char *apszWords[] = {"xxxx", "yyyy", "zzzz"};
        for (uint32_t u = 0; u < 3; u++) {
            p.Add(UFOP_CASE, TD(0, ""), {Imm(u)});
            p.Add(UFOP_MOV, TD(uDest, "x", U32), {Offset(apszWords[u])});
            p.Add(UFOP_BREAK);
        }
        p.Add(UFOP_DEFAULT);
        p.Add(UFOP_MOV, TD(uDest, "x", U32), {Imm(0)});
        p.Add(UFOP_BREAK);
        p.Add(UFOP_ENDSWITCH);
    };
    Choose(0, Src(UFREG_TYPE_CONST, 1, "xxxx", I32));
    p.Add(UFOP_ADD, TD(1, "x", I32), {Src(UFREG_TYPE_CONST, 1, "xxxx", I32), Imm(1, I32)});
    Choose(2, TS(1, "xxxx", I32));
    p.Add(UFOP_ADD, TD(3, "x", I32), {TS(2, "xxxx", U32), TS(0, "xxxx", U32)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {Src(UFREG_TYPE_CONST, 0, "wwww", I32), Src(UFREG_TYPE_CONST, 0, "zzzz", I32), Imm(1),
           Imm(3), TS(3, "xxxx", I32), Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_RET);
}

/* A counter every instance adds one to: the first word of the input buffer counts, and each
 * instance stores the count it saw at its local id's word of the output buffer. */
inline void ComputeAtomicCounter(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_MOV, TD(2, "xyzw", U32), {Src(UFREG_TYPE_CONST, 0, "xyzw", U32)});
    p.Add(UFOP_MEM_ADD, TD(3, "x", U32), {TS(2, "yyyy", U32), TS(2, "xxxx", U32), Imm(1)});
    p.Add(UFOP_SHL, TD(4, "x", U32), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", U32), Imm(2)});
    p.Add(UFOP_ADD, TD(5, "x", U32), {TS(2, "zzzz", U32), TS(4, "xxxx", U32)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(2, "wwww", U32), TS(5, "xxxx", U32), Imm(1), Imm(0), TS(3, "xxxx", U32), Imm(0),
           Imm(0), Imm(0)});
    p.Add(UFOP_RET);
}

/* Compare-exchange and 64-bit atomics, each instance on words of its own so that the order in
 * which instances run does not matter: it exchanges its input word for its byte offset when the
 * word still holds what it loaded (it does), then tries the same once more (which fails unless
 * the word held that offset); on a pair of input words further on it adds a 64-bit value whose
 * low half carries, then exchanges the pair for its offsets when it holds the sum it loads back.
 * The old values go to the instance's eight words of the output buffer. */
inline void ComputeCompareExchangeAndWideAtomics(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_MOV, TD(2, "xyzw", U32), {Src(UFREG_TYPE_CONST, 0, "xyzw", U32)});
    p.Add(UFOP_SHL, TD(4, "x", U32), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", U32), Imm(2)});
    p.Add(UFOP_SHL, TD(4, "y", U32), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", U32), Imm(3)});
    p.Add(UFOP_SHL, TD(4, "z", U32), {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", U32), Imm(5)});
    p.Add(UFOP_ADD, TD(9, "x", U32), {TS(2, "xxxx", U32), TS(4, "xxxx", U32)});
    p.Add(UFOP_MEMLD, TD(5, "x", U32),
          {TS(2, "yyyy", U32), TS(9, "xxxx", U32), Imm(0), Imm(0), Imm(1), Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_MEM_CMPXCHG, TD(13, "x", U32),
          {TS(2, "yyyy", U32), TS(9, "xxxx", U32), TS(5, "xxxx", U32), TS(4, "xxxx", U32)});
    p.Add(UFOP_MEM_CMPXCHG, TD(13, "y", U32),
          {TS(2, "yyyy", U32), TS(9, "xxxx", U32), TS(5, "xxxx", U32), TS(4, "yyyy", U32)});
    /* Words 32 + 2 x id and the one after. */
    p.Add(UFOP_ADD, TD(10, "x", U32), {TS(2, "xxxx", U32), Imm(128)});
    p.Add(UFOP_ADD, TD(9, "y", U32), {TS(10, "xxxx", U32), TS(4, "yyyy", U32)});
    p.Add(UFOP_MOV, TD(11, "x", U32), {Imm(0xFFFFFFFFu)});
    p.Add(UFOP_MOV, TD(11, "y", U32), {Imm(1)});
    p.Add(UFOP_MEM_ADD64, TD(12, "xy", U32),
          {TS(2, "yyyy", U32), TS(9, "yyyy", U32), TS(11, "xyyy", U32)});
    p.Add(UFOP_MOV, TD(13, "zw", U32), {TS(12, "xxxy", U32)});
    p.Add(UFOP_MEMLD, TD(6, "xy", U32),
          {TS(2, "yyyy", U32), TS(9, "yyyy", U32), Imm(0), Imm(0), Imm(2), Imm(0), Imm(0), Imm(0)});
    p.Add(UFOP_MEM_CMPXCHG64, TD(14, "xy", U32),
          {TS(2, "yyyy", U32), TS(9, "yyyy", U32), TS(6, "xyyy", U32), TS(4, "xyyy", U32)});
    p.Add(UFOP_ADD, TD(8, "x", U32), {TS(2, "zzzz", U32), TS(4, "zzzz", U32)});
    p.Add(UFOP_ADD, TD(8, "y", U32), {TS(8, "xxxx", U32), Imm(16)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(2, "wwww", U32), TS(8, "xxxx", U32), Imm(4), Imm(0), TS(13, "xyzw", U32), Imm(0),
           Imm(0), Imm(0)});
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(2, "wwww", U32), TS(8, "yyyy", U32), Imm(2), Imm(0), TS(14, "xyyy", U32), Imm(0),
           Imm(0), Imm(0)});
    p.Add(UFOP_RET);
}

/* The integer built-ins' searches and counts over the input words, negative ones among them:
 * the lowest set bit, the highest bit unlike the sign, the set bits, the reversal. */
inline void VertexBitSearches(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32, I32 = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, TD(1, "xyzw", U32), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", U32)});
    p.Add(UFOP_LASTSETBIT_S_D3D, TD(2, "xyzw", I32), {TS(1, "xyzw", I32)});
    p.Add(UFOP_FIRSTSETBIT, TD(3, "xyzw", U32), {TS(1, "xyzw", U32)});
    p.Add(UFOP_COUNTBITS, TD(4, "xyzw", U32), {TS(1, "xyzw", U32)});
    p.Add(UFOP_BITREV, TD(5, "xyzw", U32), {TS(1, "xyzw", U32)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "xyzw", U32), {TS(2, "xyzw", U32)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 4, "xyzw", U32), {TS(3, "xyzw", U32)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 8, "xyzw", U32), {TS(4, "xyzw", U32)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 12, "xyzw", U32), {TS(5, "xyzw", U32)});
    p.Add(UFOP_RET);
}

/* An add whose carry goes to another channel than its sum, from sources that channel reads
 * the same (the conversion then copies the carry from the sum's channel), and the signed form,
 * whose second word is the sum's sign. The input words are floats: large unsigned values. */
inline void VertexAddWithCarry(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32, I32 = UF_REGFORMAT_I32;
    UNIFLEX_INPUT_INST &sAdd =
        p.Add(UFOP_ADD2, TD(2, "x", U32),
              {Src(UFREG_TYPE_VSINPUT, 0, "xxxx", U32), Src(UFREG_TYPE_VSINPUT, 0, "yyyy", U32)});
    sAdd.sDest2 = TD(2, "y", U32);
    UNIFLEX_INPUT_INST &sSigned =
        p.Add(UFOP_ADD2, TD(2, "z", I32),
              {Src(UFREG_TYPE_VSINPUT, 1, "zzzz", I32), Src(UFREG_TYPE_VSINPUT, 1, "wwww", I32)});
    sSigned.sDest2 = TD(2, "w", I32);
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "xyzw", U32), {TS(2, "xyzw", U32)});
    p.Add(UFOP_RET);
}

inline void VertexManyLiveValues(UfProgram &p)
{
    const uint32_t uValues = 40;
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    for (uint32_t u = 1; u < uValues; u++)
        p.Add(UFOP_MAD, TD(2 + u), {TS(1 + u), Src(UFREG_TYPE_VSINPUT, 1), ImmF((float)u)});
    p.Add(UFOP_MOV, TD(1), {TS(1 + uValues)});
    for (uint32_t u = uValues - 1; u-- > 0;)
        p.Add(UFOP_MAD, TD(1), {TS(1), ImmF(0.5f), TS(2 + u)});
    p.Add(UFOP_MOV, Out(0), {TS(1)});
    p.Add(UFOP_RET);
}

/* Forty values live across a loop whose instances leave it at different times and across a
 * call: too many for the temporaries, so they are kept in scratch memory over both. */
inline void VertexManyLiveValuesAcrossLoopAndCall(UfProgram &p)
{
    const uint32_t uValues = 40, uSum = 60, uCallee = 7;
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    for (uint32_t u = 1; u < uValues; u++)
        p.Add(UFOP_MAD, TD(2 + u), {TS(1 + u), Src(UFREG_TYPE_VSINPUT, 1), ImmF((float)u)});
    p.Add(UFOP_MOV, TD(uSum), {TS(1 + uValues)});
    CountedLoop(p, 3, [&] {
        p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.0f)});
        p.Add(UFOP_BREAK);
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_ADD, TD(uSum), {TS(uSum), TS(2)});
        p.Add(UFOP_MAD, TD(uSum), {TS(uSum), ImmF(0.5f), TS(10)});
    });
    p.Add(UFOP_CALL, TD(0, ""), {Label(uCallee)});
    for (uint32_t u = uValues - 1; u-- > 0;)
        p.Add(UFOP_MAD, TD(uSum), {TS(uSum), ImmF(0.5f), TS(2 + u)});
    p.Add(UFOP_MOV, Out(0), {TS(uSum)});
    p.Add(UFOP_RET);
    p.Label(uCallee);
    p.Add(UFOP_MAD, TD(uSum), {TS(uSum), ImmF(2.0f), ImmF(1.0f)});
    p.Add(UFOP_RET);
}

/* Ceiling and rounding, for which the hardware has no instruction, of values of either sign
 * with a fraction: 2 to 4 from the input's sign and low bits, and those times 16. Every mask
 * is a hardware constant, so the code reads no constant the secondary program loads. */
inline void VertexCeilRound(UfProgram &p)
{
    const UNIFLEX_REGISTER sIn = Src(UFREG_TYPE_VSINPUT, 0, "xyzw", UF_REGFORMAT_I32);
    p.Add(UFOP_AND, TDI(1, "xyzw"), {sIn, Int(0x0000FFFFu)});
    p.Add(UFOP_SHL, TDI(1, "xyzw"), {TI(1, "xyzw"), Int(7)});
    p.Add(UFOP_AND, TDI(2, "xyzw"), {sIn, Int(0x80000000u)});
    p.Add(UFOP_OR, TDI(1, "xyzw"), {TI(1, "xyzw"), TI(2, "xyzw")});
    p.Add(UFOP_OR, TDI(1, "xyzw"), {TI(1, "xyzw"), Int(0x40000000u)});
    p.Add(UFOP_MUL, TD(2, "zw"), {TS(1, "xyzw"), ImmF(16.0f)});
    p.Add(UFOP_CEIL, Out(0, "x"), {TS(1, "xyzw")});
    p.Add(UFOP_RND, Out(0, "y"), {TS(1, "xyzw")});
    p.Add(UFOP_CEIL, Out(0, "z"), {TS(2, "xyzw")});
    p.Add(UFOP_RND, Out(0, "w"), {TS(2, "xyzw")});
    p.Add(UFOP_RET);
}

/* Special input values (two of those held in special registers) read by float multiplies,
 * which cannot take a special register: each is first moved through the bit pipeline. */
inline void PixelBuiltInInputProduct(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(1, "x"), {Src(UFREG_TYPE_VARYING, 0)});
    p.Add(UFOP_MUL, TD(1, "x"), {Src(UFREG_TYPE_MISC, 4, "xxxx"), TS(1, "xxxx")});
    p.Add(UFOP_MUL, TD(1, "x"), {Src(UFREG_TYPE_MISC, 5, "xxxx"), TS(1, "xxxx")});
    p.Add(UFOP_MOV, ColourOut("x"), {TS(1, "xxxx")});
    p.Add(UFOP_RET);
}

/* Subgroup shuffles of a varying value by a varying selector, one per mode (by index in
 * subgroups of 32, by exclusive or, down and up), each to a colour channel. The selectors are
 * masked so that every instance reads one of the quad's: an index or a mask below 4, a distance
 * down of bits the lane has, and up of bits its distance to lane 3 has. */
inline void PixelSubgroupShuffles(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    const UNIFLEX_REGISTER sLane = Src(UFREG_TYPE_MISC, 10, "xxxx", U32);
    p.Add(UFOP_MOV, TD(1, "xy", U32), {Src(UFREG_TYPE_VARYING, 0, "xyzw", U32)});
    p.Add(UFOP_AND, TD(3, "xy", U32), {TS(1, "yyyy", U32), Imm(3)});
    p.Add(UFOP_AND, TD(3, "z", U32), {TS(1, "yyyy", U32), sLane});
    p.Add(UFOP_XOR, TD(3, "w", U32), {sLane, Imm(3)});
    p.Add(UFOP_AND, TD(3, "w", U32), {TS(1, "yyyy", U32), TS(3, "wwww", U32)});
    for (uint32_t uMode = 0; uMode < 4; uMode++)
        p.Add(
            UFOP_SUBGROUP_SHUFFLE, TD(2, &"xyzw"[uMode], U32),
            {TS(1, "xxxx", U32), TS(3, &"xxxxyyyyzzzzwwww"[4 * uMode], U32), Imm(uMode), Imm(32)});
    p.Add(UFOP_MOV, ColourOut(), {TS(2)});
    p.Add(UFOP_RET);
}

/* A shuffle with the neighbour across the quad's x axis: one direct quad exchange. */
inline void PixelSubgroupQuadExchange(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_MOV, TD(1, "x", U32), {Src(UFREG_TYPE_VARYING, 0, "xxxx", U32)});
    p.Add(UFOP_SUBGROUP_SHUFFLE, TD(2, "x", U32), {TS(1, "xxxx", U32), Imm(1), Imm(1), Imm(32)});
    p.Add(UFOP_MOV, ColourOut("x"), {TS(2, "xxxx")});
    p.Add(UFOP_RET);
}

/* A shuffle by index with size 0, whose index is a lane of the whole slot (as a quad swap
 * computes it: the lane's neighbour across the quad's x axis). */
inline void PixelSubgroupShuffleInTheSlot(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_MOV, TD(1, "xy", U32), {Src(UFREG_TYPE_VARYING, 0, "xyzw", U32)});
    p.Add(UFOP_XOR, TD(1, "y", U32), {Src(UFREG_TYPE_MISC, 10, "xxxx", U32), Imm(1)});
    p.Add(UFOP_SUBGROUP_SHUFFLE, TD(2, "x", U32),
          {TS(1, "xxxx", U32), TS(1, "yyyy", U32), Imm(0), Imm(0)});
    p.Add(UFOP_MOV, ColourOut("x"), {TS(2, "xxxx")});
    p.Add(UFOP_RET);
}

/* The three votes over the slot (all true, any true, all equal) of a varying value. */
inline void PixelSubgroupVotes(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_MOV, TD(1, "x", U32), {Src(UFREG_TYPE_VARYING, 0, "xxxx", U32)});
    p.Add(UFOP_SETALLINSTANCESTRUE, TD(2, "x", U32), {TS(1, "xxxx", U32)});
    p.Add(UFOP_SETANYINSTANCESTRUE, TD(2, "y", U32), {TS(1, "xxxx", U32)});
    p.Add(UFOP_SETALLINSTANCESEQUAL, TD(2, "z", U32), {TS(1, "xxxx", U32)});
    p.Add(UFOP_MOV, ColourOut("xyz"), {TS(2)});
    p.Add(UFOP_RET);
}

/* The value of instance 3 of the whole slot. */
inline void PixelSubgroupBroadcast(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_MOV, TD(1, "x", U32), {Src(UFREG_TYPE_VARYING, 0, "xxxx", U32)});
    p.Add(UFOP_SUBGROUP_BROADCAST, TD(2, "x", U32), {TS(1, "xxxx", U32), Imm(3), Imm(0)});
    p.Add(UFOP_MOV, ColourOut("x"), {TS(2, "xxxx")});
    p.Add(UFOP_RET);
}

/* One integer channel chosen by another's bits: the select's one predicate is the first one. */
inline void PixelIntegerSelect(UfProgram &p)
{
    const UF_REGFORMAT I = UF_REGFORMAT_I32;
    p.Add(UFOP_MOV, TDI(1, "xyzw"), {Src(UFREG_TYPE_VARYING, 0, "xyzw", I)});
    p.Add(UFOP_MOV, TDI(2, "xyzw"), {Src(UFREG_TYPE_VARYING, 1, "xyzw", I)});
    p.Add(UFOP_MOVCBIT, TDI(4, "x"), {TI(1, "zzzz"), TI(1, "xxxx"), TI(2, "xxxx")});
    p.Add(UFOP_MOV, ColourOut("x"), {TS(4, "xxxx")});
    p.Add(UFOP_RET);
}

/* The packing built-ins as the GLSL writer lowers them: the pack format,
 * the scale flag and the rounding mode are plain numbers in immediates of
 * F32 format (2 is U1616, 3 S1616, 0 U8888, 1 S8888, 9 F16F16). */
inline void PixelPackUnpackFormats(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_MOV, TD(1), {Src(UFREG_TYPE_VARYING, 0)});
    /* What the one-channel packs keep: three bytes, and a half of 1.5 above the packed one. */
    p.Add(UFOP_MOV, TD(3, "x", U32), {Imm(0x40C08000u)});
    p.Add(UFOP_MOV, TD(4, "x", U32), {Imm(0x3E00ABCDu)});
    p.Add(UFOP_PACKF32, TD(2, "xy", U32),
          {TS(1, "xyzw"), Imm(2, UF_REGFORMAT_F32), Imm(1, UF_REGFORMAT_F32),
           Imm(0, UF_REGFORMAT_F32)});
    p.Add(UFOP_PACKF32, TD(3, "x", U32),
          {TS(1, "xyzw"), Imm(1, UF_REGFORMAT_F32), Imm(1, UF_REGFORMAT_F32),
           Imm(0, UF_REGFORMAT_F32)});
    p.Add(UFOP_PACKF32, TD(4, "x", U32),
          {TS(1, "xyzw"), Imm(9, UF_REGFORMAT_F32), Imm(0, UF_REGFORMAT_F32),
           Imm(2, UF_REGFORMAT_F32)});
    p.Add(UFOP_UNPACKF32, TD(5, "xy"),
          {TS(2, "xyzw", U32), Imm(3, UF_REGFORMAT_F32), Imm(1, UF_REGFORMAT_F32),
           Imm(0, UF_REGFORMAT_F32)});
    p.Add(UFOP_UNPACKF32, TD(6),
          {TS(3, "xyzw", U32), Imm(0, UF_REGFORMAT_F32), Imm(1, UF_REGFORMAT_F32),
           Imm(0, UF_REGFORMAT_F32)});
    p.Add(UFOP_UNPACKF32, TD(7, "xy"),
          {TS(4, "xyzw", U32), Imm(9, UF_REGFORMAT_F32), Imm(0, UF_REGFORMAT_F32),
           Imm(0, UF_REGFORMAT_F32)});
    p.Add(UFOP_ADD, TD(8), {TS(5, "xyxy"), TS(6)});
    p.Add(UFOP_ADD, ColourOut(), {TS(8), TS(7, "xyxy")});
    p.Add(UFOP_RET);
}

/* A break from inside five ifs that differ between instances, in a loop:
 * the jump leaves more levels than one counter move covers. Each if holds
 * for most inputs, so that some instances break and others go round. */
inline void VertexDeepBreak(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {ImmF(0.0f)});
    CountedLoop(p, 4, [&] {
        for (uint32_t uDepth = 0; uDepth < 5; uDepth++) {
            p.Add(UFOP_IFC, TD(0, ""),
                  {TS(2, &"xyzwx"[uDepth]), CompOp(COMPOP_GE), ImmF(-1.5f + 0.25f * uDepth)});
            p.Add(UFOP_ADD, TD(3), {TS(3), TS(2)});
        }
        p.Add(UFOP_BREAK);
        for (uint32_t uDepth = 0; uDepth < 5; uDepth++) {
            p.Add(UFOP_ENDIF);
            p.Add(UFOP_MUL, TD(3), {TS(3), TS(2)});
        }
    });
    p.Add(UFOP_MOV, Out(0), {TS(3)});
    p.Add(UFOP_RET);
}

/* Single components of packed bytes and halves, each unpacked on its own:
 * moves of one element whose component is not their own. */
inline void PixelUnpackSingleComponents(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    const UNIFLEX_REGISTER sF0 = Imm(0, UF_REGFORMAT_F32);
    p.Add(UFOP_MOV, TD(1, "xy", U32), {Src(UFREG_TYPE_VARYING, 0, "xyyy", U32)});
    p.Add(UFOP_UNPACKF32, TD(2), {TS(1, "xxxx", U32), sF0, Imm(1, UF_REGFORMAT_F32), sF0});
    p.Add(UFOP_UNPACKF32, TD(3, "xy"), {TS(1, "yyyy", U32), Imm(9, UF_REGFORMAT_F32), sF0, sF0});
    p.Add(UFOP_MUL, TD(4), {TS(2, "yzwy"), TS(3, "yyyy")});
    p.Add(UFOP_MOV, ColourOut(), {TS(4)});
    p.Add(UFOP_RET);
}

/* One component of an unpack of packed bytes whose source is a whole
 * register, each of its channels the same word. */
inline void PixelUnpackOneOfWholeRegister(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    const UNIFLEX_REGISTER sF0 = Imm(0, UF_REGFORMAT_F32);
    p.Add(UFOP_MOV, TD(1, "xyzw", U32), {Src(UFREG_TYPE_VARYING, 0, "xxxx", U32)});
    p.Add(UFOP_UNPACKF32, TD(2), {TS(1, "xyzw", U32), sF0, Imm(1, UF_REGFORMAT_F32), sF0});
    p.Add(UFOP_MOV, ColourOut("w"), {TS(2, "wwww")});
    p.Add(UFOP_RET);
}

/* Layers of an image array copied one to the next, twice: the second load
 * reads what the first store wrote, so a fence goes between them. The
 * image's state words are in a register, as the GLSL writer gives them. */
inline void ImageLayerCopies(UfProgram &p, uint32_t uLoadFlags)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    const uint32_t DIM_2D_ARRAY = UNIFLEX_DIMENSIONALITY_TYPE_2D | UNIFLEX_DIMENSIONALITY_ARRAY;
    p.Add(UFOP_MOV, TD(1), {Src(UFREG_TYPE_CONST, 4)});
    p.Add(UFOP_MOV, TD(1, "x", U32), {Src(UFREG_TYPE_CONST, 13, "zzzz", U32)});
    p.Add(UFOP_MOV, TD(1, "z", U32), {Src(UFREG_TYPE_CONST, 13, "wwww", U32)});
    p.Add(UFOP_MOV, TDI(2, "xy"), {Int(3)});
    for (uint32_t uLayer = 0; uLayer < 2; uLayer++) {
        p.Add(UFOP_MOV, TDI(2, "z"), {Int(uLayer)});
        p.Add(UFOP_MOV, TDI(3, "xy"), {TI(2, "xyxy")});
        p.Add(UFOP_MOV, TDI(3, "z"), {Int(uLayer + 1)});
        p.Add(UFOP_LDL, TD(4),
              {TI(2, "xyzx"), TS(1, "zzzz", U32), TS(1, "xxxx", U32), ImmF(0.0f), Imm(0),
               Dim(DIM_2D_ARRAY), Imm(0xFFFFFFFFu)})
            .uFlags = uLoadFlags;
        p.Add(UFOP_TEXWRITE, TD(0, ""),
              {TI(3, "xyzx"), TS(4), Imm(0), TS(1, "xxxx", U32), Int(0), TS(1, "zzzz", U32), Int(1),
               Dim(DIM_2D_ARRAY)});
    }
    p.Add(UFOP_RET);
}

inline void ComputeImageLayerCopies(UfProgram &p)
{
    ImageLayerCopies(p, 0x40000000u);
}

/* The same copies with the loads' results cached: every memory barrier is doubled. */
inline void ComputeImageLayerCopiesCached(UfProgram &p)
{
    ImageLayerCopies(p, 0x40000025u);
}

/* 64-bit equality of a varying's two word pairs as a mask, combined with
 * another varying's word and turned into a colour. */
inline void PixelCompare64Mask(UfProgram &p)
{
    const UF_REGFORMAT U32 = UF_REGFORMAT_U32;
    p.Add(UFOP_MOV, TD(1, "xyzw", U32), {Src(UFREG_TYPE_VARYING, 0, "xyzw", U32)});
    p.Add(UFOP_MOV, TD(3, "x", U32), {Src(UFREG_TYPE_VARYING, 1, "xxxx", U32)});
    p.Add(UFOP_SETBEQ64, TDI(2, "x"), {TI(1, "xxxx"), TI(1, "yyyy"), TI(1, "zzzz"), TI(1, "wwww")});
    p.Add(UFOP_OR, TD(4, "x", U32), {TS(2, "xxxx", U32), TS(3, "xxxx", U32)});
    p.Add(UFOP_MOV, ColourOut("x"), {TS(4, "xxxx", U32)});
    p.Add(UFOP_RET);
}

} // namespace road

const ROAD_PROGRAM g_asRoadPrograms[] = {
    {"VertexPassThrough", QLU_SHADERTYPE_VERTEX, road::VertexPassThrough, nullptr, 0},
    {"VertexPassThroughRedirected", QLU_SHADERTYPE_VERTEX, road::VertexPassThrough, nullptr,
     UF_REDIRECTVSOUTPUTS},
    {"VertexCeilRound", QLU_SHADERTYPE_VERTEX, road::VertexCeilRound, nullptr, 0},
    {"VertexShiftSignExtend", QLU_SHADERTYPE_VERTEX, road::VertexShiftSignExtend, nullptr, 0},
    {"VertexFloatPairsFused", QLU_SHADERTYPE_VERTEX, road::VertexFloatPairsFused, nullptr, 0},
    {"VertexIntegerPairsFused", QLU_SHADERTYPE_VERTEX, road::VertexIntegerPairsFused, nullptr, 0},
    {"VertexIntegerSelectsOnTests", QLU_SHADERTYPE_VERTEX, road::VertexIntegerSelectsOnTests,
     nullptr, 0},
    {"VertexShiftedFieldsNarrowed", QLU_SHADERTYPE_VERTEX, road::VertexShiftedFieldsNarrowed,
     nullptr, 0},
    {"VertexRoundedBytePack", QLU_SHADERTYPE_VERTEX, road::VertexRoundedBytePack, nullptr, 0},
    {"VertexSumsChosenByAFloatTest", QLU_SHADERTYPE_VERTEX, road::VertexSumsChosenByAFloatTest,
     nullptr, 0},
    {"VertexMinimumAndMaximumPaired", QLU_SHADERTYPE_VERTEX, road::VertexMinimumAndMaximumPaired,
     nullptr, 0},
    {"VertexSignedBytesAndFieldsRead", QLU_SHADERTYPE_VERTEX, road::VertexSignedBytesAndFieldsRead,
     nullptr, 0},
    {"VertexBitwiseChains", QLU_SHADERTYPE_VERTEX, road::VertexBitwiseChains, nullptr, 0},
    {"VertexBitTestBranch", QLU_SHADERTYPE_VERTEX, road::VertexBitTestBranch, nullptr, 0},
    {"VertexBitwiseConstantBytes", QLU_SHADERTYPE_VERTEX, road::VertexBitwiseConstantBytes, nullptr,
     0},
    {"VertexNarrowRotates", QLU_SHADERTYPE_VERTEX, road::VertexNarrowRotates, nullptr, 0},
    {"VertexSelectNegatedAbsolute", QLU_SHADERTYPE_VERTEX, road::VertexSelectNegatedAbsolute,
     nullptr, 0},
    {"PixelBuiltInInputProduct", QLU_SHADERTYPE_PIXEL, road::PixelBuiltInInputProduct, nullptr, 0},
    {"PixelSubgroupShuffles", QLU_SHADERTYPE_PIXEL, road::PixelSubgroupShuffles, nullptr, 0},
    {"PixelSubgroupQuadExchange", QLU_SHADERTYPE_PIXEL, road::PixelSubgroupQuadExchange, nullptr,
     0},
    {"PixelSubgroupShuffleInTheSlot", QLU_SHADERTYPE_PIXEL, road::PixelSubgroupShuffleInTheSlot,
     nullptr, 0},
    {"PixelSubgroupVotes", QLU_SHADERTYPE_PIXEL, road::PixelSubgroupVotes, nullptr, 0},
    {"PixelSubgroupBroadcast", QLU_SHADERTYPE_PIXEL, road::PixelSubgroupBroadcast, nullptr, 0},
    {"PixelConstantColour", QLU_SHADERTYPE_PIXEL, road::PixelConstantColour, nullptr, 0},
    {"PixelCoarseDerivatives", QLU_SHADERTYPE_PIXEL, road::PixelCoarseDerivatives, nullptr, 0},
    {"PixelDerivativesOfAProduct", QLU_SHADERTYPE_PIXEL, road::PixelDerivativesOfAProduct, nullptr,
     0},
    {"ComputeCountedLoop", QLU_SHADERTYPE_COMPUTE, road::ComputeCountedLoop, nullptr, 0},
    {"PixelImageStoreWithSelector", QLU_SHADERTYPE_PIXEL, road::PixelImageStoreWithSelector,
     nullptr, 0},
    {"VertexNestedIfElse", QLU_SHADERTYPE_VERTEX, road::VertexNestedIfElse, nullptr, 0},
    {"VertexInnerIfChangesAValue", QLU_SHADERTYPE_VERTEX, road::VertexInnerIfChangesAValue, nullptr,
     0},
    {"VertexLoopContinueBreak", QLU_SHADERTYPE_VERTEX, road::VertexLoopContinueBreak, nullptr, 0},
    {"VertexNestedLoopsContinue", QLU_SHADERTYPE_VERTEX, road::VertexNestedLoopsContinue, nullptr,
     0},
    {"VertexOutputValuesBeforeAnIf", QLU_SHADERTYPE_VERTEX, road::VertexOutputValuesBeforeAnIf,
     nullptr, 0},
    {"VertexNestedIfsWithInnerElse", QLU_SHADERTYPE_VERTEX, road::VertexNestedIfsWithInnerElse,
     nullptr, 0},
    {"VertexConstantIfAroundAPhiThatFolds", QLU_SHADERTYPE_VERTEX,
     road::VertexConstantIfAroundAPhiThatFolds, nullptr, 0},
    {"VertexInnerLoopThenBreak", QLU_SHADERTYPE_VERTEX, road::VertexInnerLoopThenBreak, nullptr, 0},
    {"VertexInnerLoopOfJumps", QLU_SHADERTYPE_VERTEX, road::VertexInnerLoopOfJumps, nullptr, 0},
    {"VertexDifferenceChoosesItsSubtrahend", QLU_SHADERTYPE_VERTEX,
     road::VertexDifferenceChoosesItsSubtrahend, nullptr, 0},
    {"VertexDifferenceOrItsSubtrahendByAnotherTest", QLU_SHADERTYPE_VERTEX,
     road::VertexDifferenceOrItsSubtrahendByAnotherTest, nullptr, 0},
    {"VertexInnerLoopDeepJumps", QLU_SHADERTYPE_VERTEX, road::VertexInnerLoopDeepJumps, nullptr, 0},
    {"VertexLoopEveryInstanceBreaks", QLU_SHADERTYPE_VERTEX, road::VertexLoopEveryInstanceBreaks,
     nullptr, 0},
    {"PixelLoopBreakContinue", QLU_SHADERTYPE_PIXEL, road::PixelLoopBreakContinue, nullptr, 0},
    {"VertexCallSubroutine", QLU_SHADERTYPE_VERTEX, road::VertexCallSubroutine, nullptr, 0},
    {"VertexBitSearches", QLU_SHADERTYPE_VERTEX, road::VertexBitSearches, nullptr, 0},
    {"VertexAddWithCarry", QLU_SHADERTYPE_VERTEX, road::VertexAddWithCarry, nullptr, 0},
    /* The same calls kept as calls: the hardware code calls and returns through a slot. */
    {"VertexCallSubroutineNotInlined", QLU_SHADERTYPE_VERTEX, road::VertexCallSubroutine, nullptr,
     0, UF2_NO_INLINING},
    {"PixelSwitch", QLU_SHADERTYPE_PIXEL, road::PixelSwitch, nullptr, 0},
    {"GeometryEmitCut", QLU_SHADERTYPE_GEOMETRY, road::GeometryEmitCut, nullptr, 0},
    {"HullPatchConstants", QLU_SHADERTYPE_HULL, road::HullPatchConstants, nullptr, 0},
    {"PixelLabelledBlocks", QLU_SHADERTYPE_PIXEL, road::PixelLabelledBlocks, nullptr, 0},
    {"VertexIrreducibleLoop", QLU_SHADERTYPE_VERTEX, road::VertexIrreducibleLoop, nullptr, 0},
    {"VertexFloatIntegerConversions", QLU_SHADERTYPE_VERTEX, road::VertexFloatIntegerConversions,
     nullptr, 0},
    {"VertexNestedLoopsReturn", QLU_SHADERTYPE_VERTEX, road::VertexNestedLoopsReturn, nullptr, 0},
    {"GeometryStaticLoopConditionalCall", QLU_SHADERTYPE_GEOMETRY,
     road::GeometryStaticLoopConditionalCall, nullptr, 0},
    {"PixelDiscard", QLU_SHADERTYPE_PIXEL, road::PixelDiscard, nullptr, 0},
    {"PixelDiscardBeforeLoop", QLU_SHADERTYPE_PIXEL, road::PixelDiscardBeforeLoop, nullptr, 0},
    {"PixelTwoVaryingsDividedByW", QLU_SHADERTYPE_PIXEL, road::PixelTwoVaryingsDividedByW, nullptr,
     0},
    {"DomainPassThrough", QLU_SHADERTYPE_DOMAIN, road::DomainPassThrough, nullptr, 0},
    {"DomainReadsControlPoints", QLU_SHADERTYPE_DOMAIN, road::DomainReadsControlPoints, nullptr, 0},
    {"DomainLocationOnThePatch", QLU_SHADERTYPE_DOMAIN, road::DomainLocationOnThePatch, nullptr, 0},
    {"ComputeEveryShape", QLU_SHADERTYPE_COMPUTE, road::ComputeEveryShape, nullptr, 0},
    {"ComputeEveryShapeNotInlined", QLU_SHADERTYPE_COMPUTE, road::ComputeEveryShape, nullptr, 0,
     UF2_NO_INLINING},
    {"PixelTexture", QLU_SHADERTYPE_PIXEL, road::PixelTexture, nullptr, 0},
    {"PixelBiasedProjectedComparedSamples", QLU_SHADERTYPE_PIXEL,
     road::PixelBiasedProjectedComparedSamples, nullptr, 0},
    {"PixelTextureTimesVarying", QLU_SHADERTYPE_PIXEL, road::PixelTextureTimesVarying, nullptr, 0},
    {"VertexTexture", QLU_SHADERTYPE_VERTEX, road::VertexTexture, nullptr, 0},
    /* The cube gradients call a helper function. */
    {"PixelSampling", QLU_SHADERTYPE_PIXEL, road::PixelSampling, nullptr, 0},
    {"ComputeImageStore", QLU_SHADERTYPE_COMPUTE, road::ComputeImageStore, nullptr, 0},
    {"PixelShadow", QLU_SHADERTYPE_PIXEL, road::InPixel<road::Shadow>, nullptr,
     UF_SMPIMMCOORDOFFSETS},
    {"PixelShadowReferenceFromAVaryingArray", QLU_SHADERTYPE_PIXEL,
     road::InPixel<road::ShadowReferenceFromAVaryingArray>, nullptr, 0},
    {"PixelShadowReferenceFromAnIndexedSpriteCoordinate", QLU_SHADERTYPE_PIXEL,
     road::InPixel<road::ShadowReferenceFromAnIndexedSpriteCoordinate>, nullptr, 0},
    {"PixelShadowReferenceFromASpriteCoordinateIndexedByAConstant", QLU_SHADERTYPE_PIXEL,
     road::InPixel<road::ShadowReferenceFromASpriteCoordinateIndexedByAConstant>, nullptr, 0},
    {"PixelSpriteCoordinatesSummedInALoop", QLU_SHADERTYPE_PIXEL,
     road::PixelSpriteCoordinatesSummedInALoop, nullptr, 0},
    {"PixelShadowAtShortCoordinates", QLU_SHADERTYPE_PIXEL,
     road::InPixel<road::ShadowAtShortCoordinates>, nullptr, 0},
    {"PixelGatherOffsets", QLU_SHADERTYPE_PIXEL, road::InPixel<road::GatherOffsets>, nullptr,
     UF_SMPIMMCOORDOFFSETS},
    {"PixelStateInRegisters", QLU_SHADERTYPE_PIXEL, road::InPixel<road::StateInRegisters>, nullptr,
     0},
    /* The colour's channels end as one register of the output group. */
    {"PixelSplatColour", QLU_SHADERTYPE_PIXEL, road::PixelSplatColour, nullptr, 0},
    {"VertexStateInRegisters", QLU_SHADERTYPE_VERTEX, road::InVertex<road::StateInRegisters>,
     nullptr, 0},
    {"VertexShadow", QLU_SHADERTYPE_VERTEX, road::InVertex<road::Shadow>, nullptr,
     UF_SMPIMMCOORDOFFSETS},
    {"VertexGatherOffsets", QLU_SHADERTYPE_VERTEX, road::InVertex<road::GatherOffsets>, nullptr,
     UF_SMPIMMCOORDOFFSETS},
    {"PixelFilterEmulation", QLU_SHADERTYPE_PIXEL, road::PixelFilterEmulation, nullptr, 0},
    {"PixelIntegerDivision", QLU_SHADERTYPE_PIXEL, road::PixelIntegerDivision, nullptr, 0},
    {"ComputeAtomicsSubgroups", QLU_SHADERTYPE_COMPUTE, road::ComputeAtomicsSubgroups, nullptr, 0},
    {"ComputeTexelFetchRangeChecked", QLU_SHADERTYPE_COMPUTE, road::ComputeTexelFetchRangeChecked,
     nullptr, UF_VULKAN | UF_ENABLERANGECHECK},
    {"PixelBlendAlpha", QLU_SHADERTYPE_PIXEL, road::PixelBlendAlpha, nullptr, 0},
    {"PixelHardwareBlendU8888", QLU_SHADERTYPE_PIXEL, road::PixelHardwareBlendU8888, nullptr, 0},
    {"PixelHardwareBlendF16", QLU_SHADERTYPE_PIXEL, road::PixelHardwareBlendF16, nullptr, 0},
    {"PixelHardwareBlendConstant", QLU_SHADERTYPE_PIXEL, road::PixelHardwareBlendConstant, nullptr,
     UF_EXTRACTCONSTANTCALCS},
    {"PixelArithmeticBlendF16", QLU_SHADERTYPE_PIXEL, road::PixelArithmeticBlendF16, nullptr, 0},
    {"PixelArithmeticBlendU8888", QLU_SHADERTYPE_PIXEL, road::PixelArithmeticBlendU8888, nullptr,
     0},
    {"PixelPackedColourU8888", QLU_SHADERTYPE_PIXEL, road::PixelPackedColourU8888, nullptr, 0},
    /* The unpack of the target is read from a register, its two results from temporaries. */
    {"PixelDestinationSquaredU8888", QLU_SHADERTYPE_PIXEL, road::PixelDestinationSquaredU8888,
     nullptr, 0},
    {"PixelCopiesItsTargetU8888", QLU_SHADERTYPE_PIXEL, road::PixelCopiesItsTargetU8888, nullptr,
     0},
    {"PixelTexelFetchRangeChecked", QLU_SHADERTYPE_PIXEL, road::PixelTexelFetchRangeChecked,
     nullptr, UF_VULKAN | UF_ENABLERANGECHECK},
    {"VertexOutputsBranchLoop", QLU_SHADERTYPE_VERTEX, road::VertexOutputsBranchLoop, nullptr, 0},
    {"VertexSwitchLoopHeader", QLU_SHADERTYPE_VERTEX, road::VertexSwitchLoopHeader, nullptr, 0},
    {"VertexSerialSwitch", QLU_SHADERTYPE_VERTEX, road::VertexSerialSwitch, nullptr, 0},
    {"VertexSwitchFromFive", QLU_SHADERTYPE_VERTEX, road::VertexSwitchFromFive, nullptr, 0},
    {"PixelPartialColour", QLU_SHADERTYPE_PIXEL, road::PixelPartialColour, nullptr, 0},
    {"VertexManyLiveValues", QLU_SHADERTYPE_VERTEX, road::VertexManyLiveValues, nullptr, 0},
    {"VertexManyLiveValuesAcrossLoopAndCall", QLU_SHADERTYPE_VERTEX,
     road::VertexManyLiveValuesAcrossLoopAndCall, nullptr, 0},
    /* The call kept as a call: the values and the scratch offset live across it. */
    {"VertexManyLiveValuesAcrossLoopAndCallNotInlined", QLU_SHADERTYPE_VERTEX,
     road::VertexManyLiveValuesAcrossLoopAndCall, nullptr, 0, UF2_NO_INLINING},
    {"VertexSquareRootSine", QLU_SHADERTYPE_VERTEX, road::VertexSquareRootSine, nullptr, 0},
    {"ComputeBufferAtomicAdd", QLU_SHADERTYPE_COMPUTE, road::ComputeBufferAtomicAdd, nullptr, 0},
    /* The range's start is the address itself: one 64-bit comparison guards the atomic. */
    {"ComputeRangeCheckedBufferAtomic", QLU_SHADERTYPE_COMPUTE,
     road::ComputeRangeCheckedBufferAtomic, nullptr, 0},
    {"ComputeRangeCheckedAtomicsAtTheirBounds", QLU_SHADERTYPE_COMPUTE,
     road::ComputeRangeCheckedAtomicsAtTheirBounds, nullptr, 0},
    {"PixelIntegerSelect", QLU_SHADERTYPE_PIXEL, road::PixelIntegerSelect, nullptr, 0},
    {"PixelPackUnpackFormats", QLU_SHADERTYPE_PIXEL, road::PixelPackUnpackFormats, nullptr, 0},
    {"PixelUnpackSingleComponents", QLU_SHADERTYPE_PIXEL, road::PixelUnpackSingleComponents,
     nullptr, 0},
    /* The break's region is saved and restored around it. */
    {"VertexDeepBreak", QLU_SHADERTYPE_VERTEX, road::VertexDeepBreak, nullptr, 0},
    {"ComputeStrictQuotientStored", QLU_SHADERTYPE_COMPUTE, road::ComputeStrictQuotientStored,
     nullptr, UF_EXTRACTCONSTANTCALCS, UF2_STRICT_FPMATH},
    {"ComputeSparseSwitchInLoop", QLU_SHADERTYPE_COMPUTE, road::ComputeSparseSwitchInLoop, nullptr,
     0},
    {"ComputeInstanceVotes", QLU_SHADERTYPE_COMPUTE, road::ComputeInstanceVotes, nullptr, 0},
    {"ComputeVoteInABranch", QLU_SHADERTYPE_COMPUTE, road::ComputeVoteInABranch, nullptr, 0},
    {"ComputeVoteAgainstOwnTest",
     QLU_SHADERTYPE_COMPUTE,
     road::ComputeVoteAgainstOwnTest,
     nullptr,
     0,
     0,
     {0, 0},
     8},
    {"ComputeVoteOnASharedValue", QLU_SHADERTYPE_COMPUTE, road::ComputeVoteOnASharedValue, nullptr,
     0},
    {"ComputeScaleBuffer", QLU_SHADERTYPE_COMPUTE, road::ComputeScaleBuffer, nullptr, 0},
    {"ComputeAtomicCounter", QLU_SHADERTYPE_COMPUTE, road::ComputeAtomicCounter, nullptr, 0},
    {"ComputeCompareExchangeAndWideAtomics", QLU_SHADERTYPE_COMPUTE,
     road::ComputeCompareExchangeAndWideAtomics, nullptr, 0},
    {"ComputeFlatLoadedAddress", QLU_SHADERTYPE_COMPUTE, road::ComputeFlatLoadedAddress, nullptr,
     0},
    {"ComputeByteLoadFromOddAddress", QLU_SHADERTYPE_COMPUTE, road::ComputeByteLoadFromOddAddress,
     nullptr, UF_EXTRACTCONSTANTCALCS},
    {"ComputeNarrowLoadsAndStoresAtByteAddresses", QLU_SHADERTYPE_COMPUTE,
     road::ComputeNarrowLoadsAndStoresAtByteAddresses, nullptr, 0},
    {"ComputeTwoSwitchesOnADynamicIndex", QLU_SHADERTYPE_COMPUTE,
     road::ComputeTwoSwitchesOnADynamicIndex, nullptr, UF_EXTRACTCONSTANTCALCS},
    {"PixelUnpackOneOfWholeRegister", QLU_SHADERTYPE_PIXEL, road::PixelUnpackOneOfWholeRegister,
     nullptr, 0},
    {"ComputeImageLayerCopies", QLU_SHADERTYPE_COMPUTE, road::ComputeImageLayerCopies, nullptr, 0},
    {"ComputeImageLayerCopiesCached", QLU_SHADERTYPE_COMPUTE, road::ComputeImageLayerCopiesCached,
     nullptr, 0},
    {"PixelCompare64Mask", QLU_SHADERTYPE_PIXEL, road::PixelCompare64Mask, nullptr, 0},
};

/* Programs whose operands name declared local-memory regions, indexable
 * temporary arrays or explicit constant buffers by array tag, or that need an input range, which
 * the fuzz target's compact form does not carry: kept out of its corpus. */
const ROAD_PROGRAM g_asRoadRegionPrograms[] = {
    {"ComputeLocalMemoryRegions", QLU_SHADERTYPE_COMPUTE, road::ComputeLocalMemoryRegions, nullptr,
     0},
    {"ComputeScaleExplicitBuffer", QLU_SHADERTYPE_COMPUTE, road::ComputeScaleExplicitBuffer,
     nullptr, 0},
    {"ComputeLocalArrayIndexedBarrier", QLU_SHADERTYPE_COMPUTE,
     road::ComputeLocalArrayIndexedBarrier, nullptr, 0},
    {"ComputeNeighbourThroughLocalMemory", QLU_SHADERTYPE_COMPUTE,
     road::ComputeNeighbourThroughLocalMemory, nullptr, 0},
    {"ComputeLocalCompareExchange", QLU_SHADERTYPE_COMPUTE, road::ComputeLocalCompareExchange,
     nullptr, 0},
    {"PixelIndexedTempArray", QLU_SHADERTYPE_PIXEL, road::PixelIndexedTempArray, nullptr, 0},
    {"PixelConstantArrayAtComputedIndex", QLU_SHADERTYPE_PIXEL,
     road::PixelConstantArrayAtComputedIndex, nullptr, 0},
    {"VertexIndexedArrayUnderPressure", QLU_SHADERTYPE_VERTEX,
     road::VertexIndexedArrayUnderPressure, nullptr, 0},
    {"VertexIndexedArrayReadFromPastItsEnd", QLU_SHADERTYPE_VERTEX,
     road::VertexIndexedArrayReadFromPastItsEnd, nullptr, 0},
    {"HullIndexedArraysInMemory", QLU_SHADERTYPE_HULL, road::HullIndexedArraysInMemory, nullptr, 0},
    {"VertexIndexedArraysInMemory", QLU_SHADERTYPE_VERTEX, road::VertexIndexedArraysInMemory,
     nullptr, 0},
    /* Extracted, the scratch base's 64-bit multiply-add moves into the secondary program, both
     * words becoming shared results that the integer unit cannot write as one pair. */
    {"VertexIndexedArraysInMemoryExtracted", QLU_SHADERTYPE_VERTEX,
     road::VertexIndexedArraysInMemory, nullptr, UF_EXTRACTCONSTANTCALCS},
    {"VertexInputArrayAtComputedIndex",
     QLU_SHADERTYPE_VERTEX,
     road::VertexInputArrayAtComputedIndex,
     nullptr,
     0,
     0,
     {8, 16}},
};

/* A failing case names itself rather than printing its bytes. */
inline void PrintTo(const ROAD_PROGRAM &sCase, std::ostream *psOut)
{
    *psOut << sCase.pszName;
}

/* The local-memory words between two instances' redirected vertex outputs. */
const uint32_t ROAD_REDIRECTED_OUTPUT_WORDS = 16;

/* The program and the compile parameters of one case. */
inline void BuildRoadProgram(const ROAD_PROGRAM &sCase, UfProgram *psProgram,
                             UNIFLEX_SA_OFFSETS *psParams, UNIFLEX_RENDER_TARGET_SETUP *psSetup,
                             UNIFLEX_MRT_RESOURCE *asResources)
{
    std::memset(psParams, 0, sizeof(*psParams));
    std::memset(psSetup, 0, sizeof(*psSetup));
    std::memset(asResources, 0, sizeof(UNIFLEX_MRT_RESOURCE) * UNIFLEX_MAX_OUT_SURFACES);
    psParams->eShaderType = sCase.eShaderType;
    psParams->uNumAvailableTemporaries = 100;
    /* Room for the constants a program needs, as a driver gives it. */
    psParams->uInRegisterConstantLimit = 128;
    /* As the driver sets them: per-pixel execution with one sample. The back end defines no mode
       0, and a zero factor leaves a sample-rate phase no temporaries. */
    psParams->eMSAAMode = QLU_MSAA_MODE_PIXEL;
    psParams->uMSAAFactor = 1;
    psParams->uCompilerFlags = sCase.uCompilerFlags;
    psParams->uMaxALUInstsToFlatten = sCase.uMaxALUInstsToFlatten;
    psParams->uCompilerFlags2 = sCase.uCompilerFlags2;
    /* A tessellation program's constants (the patches' stride and base) are the driver's: with
     * no words declared they would all read as 0. */
    if (sCase.eShaderType == QLU_SHADERTYPE_HULL || sCase.eShaderType == QLU_SHADERTYPE_DOMAIN) {
        psParams->psTessDesc = &g_sRoadTessDesc;
        psParams->asConstBuffDesc[UF_CONSTBUFFERID_TESSELLATION].uSizeInDwords = 8;
    }
    /* A compute program's constant buffer 0 and explicit buffer 31 hold 64 words each (past the
     * end a word reads as 0). */
    if (sCase.eShaderType == QLU_SHADERTYPE_COMPUTE) {
        psParams->asConstBuffDesc[0].uSizeInDwords = 64;
        psParams->asConstBuffDesc[UF_CONSTBUFFERID_EXPLICIT_FIRST].uSizeInDwords = 64;
    }
    /* A pixel program that moves its uniform work into the secondary program reads constant
     * buffer 0 of 64 words there; the others are given none, so that their reads fold to 0. */
    if (sCase.eShaderType == QLU_SHADERTYPE_PIXEL &&
        (sCase.uCompilerFlags & UF_EXTRACTCONSTANTCALCS) != 0)
        psParams->asConstBuffDesc[0].uSizeInDwords = 64;
    /* Redirected vertex outputs go to the words of local memory from the instance's base (its
     * special register times this offset) on. */
    if ((sCase.uCompilerFlags & UF_REDIRECTVSOUTPUTS) != 0)
        psParams->uRedirectedOutputOffset = ROAD_REDIRECTED_OUTPUT_WORDS;
    if (sCase.sInputRange.uRangeEnd != 0) {
        psParams->uInputRangeCount = 1;
        psParams->psInputRanges = &sCase.sInputRange;
    }
    psProgram->Main();
    sCase.pfnBody(*psProgram);
    /* A compute program gets a region of 64 words for every array tag its local-memory
     * operands name. */
    static std::vector<UNIFLEX_LOCAL_MEMORY_REGION> s_asRegions;
    s_asRegions.clear();
    if (sCase.eShaderType == QLU_SHADERTYPE_COMPUTE) {
        auto Declare = [&](const UNIFLEX_REGISTER &sReg) {
            if (sReg.eType != UFREG_TYPE_LOCAL || sReg.uArrayTag == 0)
                return;
            for (const UNIFLEX_LOCAL_MEMORY_REGION &sRegion : s_asRegions)
                if (sRegion.uTag == sReg.uArrayTag)
                    return;
            s_asRegions.push_back({sReg.uArrayTag, 64, 0xFFFFFFFFu, 0, 0});
        };
        for (const UNIFLEX_INPUT_INST &sInst : psProgram->insts) {
            Declare(sInst.sDest);
            for (const UNIFLEX_REGISTER &sSrc : sInst.asSrc)
                Declare(sSrc);
        }
    }
    if (!s_asRegions.empty()) {
        psParams->uLocalMemoryCount = (uint32_t)s_asRegions.size();
        psParams->asLocalMem = s_asRegions.data();
        psParams->uWorkGroupValueRegion = 0xFFFFFFFFu;
    }
    /* An indexable-temporary array of 16 components for every array tag the program names. */
    static std::vector<UNIFLEX_INDEXABLE_TEMP_SIZE> s_asTempArrays;
    s_asTempArrays.clear();
    auto DeclareTempArray = [&](const UNIFLEX_REGISTER &sReg) {
        if (sReg.eType != UFREG_TYPE_INDEXABLETEMP)
            return;
        for (const UNIFLEX_INDEXABLE_TEMP_SIZE &sArray : s_asTempArrays)
            if (sArray.uTag == sReg.uArrayTag)
                return;
        s_asTempArrays.push_back({sReg.uArrayTag, 16});
    };
    for (const UNIFLEX_INPUT_INST &sInst : psProgram->insts) {
        DeclareTempArray(sInst.sDest);
        for (const UNIFLEX_REGISTER &sSrc : sInst.asSrc)
            DeclareTempArray(sSrc);
    }
    psParams->uIndexableTempArrayCount = (uint32_t)s_asTempArrays.size();
    psParams->psIndexableTempArraySize = s_asTempArrays.empty() ? nullptr : s_asTempArrays.data();
    /* The caller says which outputs it reads: here every channel the program writes. Outputs
     * are numbered in scalars: channel c of output register n is output n + c. */
    for (const UNIFLEX_INPUT_INST &sInst : psProgram->insts) {
        if (sInst.sDest.eType != UFREG_TYPE_OUTPUT)
            continue;
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            uint32_t uOutput = sInst.sDest.uNum + uChan;
            if (uOutput < 8 * 32 && ((sInst.sDest.u.byMask >> uChan) & 1))
                psParams->auUsedOutputMask[uOutput / 32] |= 1u << (uOutput % 32);
        }
    }
}

#endif /* QLU_TESTS_ROAD_PROGRAMS_H */
