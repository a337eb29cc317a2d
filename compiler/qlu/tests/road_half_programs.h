/*
 * Whole Uniflex programs computing in half precision (registers of the F16
 * format), each with the end it reaches through the compile entry, as in
 * road_programs.h: texture coordinates computed in half precision, half
 * arithmetic into a colour, and a half value carried round a loop.
 */
#ifndef QLU_TESTS_ROAD_HALF_PROGRAMS_H
#define QLU_TESTS_ROAD_HALF_PROGRAMS_H

#include "road_programs.h"

namespace road {

const UF_REGFORMAT F16 = UF_REGFORMAT_F16;

inline void PixelHalfTexture(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2, "xy", F16), {Src(UFREG_TYPE_VARYING, 0, "xyzw", F16)});
    p.Add(UFOP_ADD, TD(4, "xy", F16), {TS(2, "xyyy", F16), TS(2, "yxxx", F16)});
    p.Add(UFOP_LD, TD(3),
          {TS(4, "xyyy", F16), Src(UFREG_TYPE_CONST, 0), Imm(0), Imm(0),
           Dim(UNIFLEX_DIMENSIONALITY_TYPE_2D), Imm(0)});
    p.Add(UFOP_MOV, ColourOut(), {TS(3)});
    p.Add(UFOP_RET);
}

/* What a mediump fragment shader sampling at uv * 2.0 + 0.5 gives: the coordinates are computed
 * in halves of one register end to end. */
inline void PixelHalfScaledCoordinates(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(5, "xy", F16), {Src(UFREG_TYPE_VARYING, 0, "xyyy", F16)});
    p.Add(UFOP_MUL, TD(6, "xy", F16), {TS(5, "xyyy", F16), ImmF(2.0f)});
    p.Add(UFOP_ADD, TD(7, "xy", F16), {TS(6, "xyyy", F16), ImmF(0.5f)});
    p.Add(UFOP_LD, TD(8),
          {TS(7, "xyyy", F16), Src(UFREG_TYPE_CONST, 0), Imm(0), Imm(0),
           Dim(UNIFLEX_DIMENSIONALITY_TYPE_2D), Imm(0)});
    p.Add(UFOP_MOV, ColourOut(), {TS(8)});
    p.Add(UFOP_RET);
}

inline void PixelHalfArithmetic(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2, "xyzw", F16), {Src(UFREG_TYPE_VARYING, 0, "xyzw", F16)});
    p.Add(UFOP_MUL, TD(3, "xyzw", F16), {TS(2, "xyzw", F16), TS(2, "wzyx", F16)});
    p.Add(UFOP_ADD, TD(3, "xyzw", F16), {TS(3, "xyzw", F16), TS(2, "xyzw", F16)});
    p.Add(UFOP_MOV, ColourOut(), {TS(3, "xyzw", F16)});
    p.Add(UFOP_RET);
}

inline void VertexHalfLoop(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2, "xyzw", F16), {Src(UFREG_TYPE_VSINPUT, 0, "xyzw", F16)});
    CountedLoop(p, 4, [&] {
        p.Add(UFOP_ADD, TD(2, "xyzw", F16), {TS(2, "xyzw", F16), TS(2, "yzwx", F16)});
    });
    p.Add(UFOP_MOV, Out(0), {TS(2, "xyzw", F16)});
    p.Add(UFOP_RET);
}

} // namespace road

const ROAD_PROGRAM g_asRoadHalfPrograms[] = {
    {"PixelHalfTexture", QLU_SHADERTYPE_PIXEL, road::PixelHalfTexture, nullptr, 0},
    {"PixelHalfScaledCoordinates", QLU_SHADERTYPE_PIXEL, road::PixelHalfScaledCoordinates, nullptr,
     0},
    {"PixelHalfArithmetic", QLU_SHADERTYPE_PIXEL, road::PixelHalfArithmetic, nullptr, 0},
    {"VertexHalfLoop", QLU_SHADERTYPE_VERTEX, road::VertexHalfLoop, nullptr, 0},
};

#endif /* QLU_TESTS_ROAD_HALF_PROGRAMS_H */
