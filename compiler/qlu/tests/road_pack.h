/*
 * Pack formats as both road interpreters read them: the channels of a
 * format, a float's field in one of them (clamped, scaled when asked,
 * rounded to nearest unless the rounding mode is towards zero) and a
 * field's value back as a float. One evaluation, so that the two sides
 * can only differ in where they place and read the fields.
 */
#ifndef QLU_TESTS_ROAD_PACK_H
#define QLU_TESTS_ROAD_PACK_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "road_blend.h"
#include "uniflex.h"

struct ROAD_PACK_FORMAT {
    uint32_t uPerRegister;
    int32_t aiWidth[4]; /* -1: no such channel */
    bool bSigned;
    /* A field converted one channel at a time (the whole-word and half formats). */
    bool bPerChannel;
};

inline ROAD_PACK_FORMAT RoadPackFormat(uint32_t eFormat)
{
    switch (eFormat) {
    case UF_PCK_FORMAT_U8888:
        return {4, {8, 8, 8, 8}, false, false};
    case UF_PCK_FORMAT_S8888:
        return {4, {8, 8, 8, 8}, true, false};
    case UF_PCK_FORMAT_U1616:
        return {2, {16, 16, 16, 16}, false, false};
    case UF_PCK_FORMAT_S1616:
        return {2, {16, 16, 16, 16}, true, false};
    case UF_PCK_FORMAT_U32:
        return {1, {32, 32, 32, 32}, false, true};
    case UF_PCK_FORMAT_S32:
        return {1, {32, 32, 32, 32}, true, true};
    case UF_PCK_FORMAT_F16F16:
        return {2, {16, 16, 16, 16}, false, true};
    case UF_PCK_FORMAT_F32:
        return {1, {32, 32, 32, 32}, false, true};
    default:
        throw std::runtime_error("pack format " + std::to_string(eFormat));
    }
}

/* The half nearer zero of the two around f; the largest finite half beyond the range. */
inline uint32_t RoadTruncatedHalf(float f)
{
    uint32_t uNearest = FloatToNearestHalf(f);
    if (std::isnan(f))
        return uNearest;
    if ((uNearest & 0x7FFFu) == 0x7C00u)
        return (uNearest & 0x8000u) | 0x7BFFu;
    if (std::fabs(HalfToFloat(uNearest)) > std::fabs(f))
        uNearest--;
    return uNearest;
}

/* Channel uChan's field of value f in eFormat, in its low bits. */
inline uint32_t RoadPackField(uint32_t eFormat, uint32_t uChan, bool bScale, bool bTowardsZero,
                              float f)
{
    const ROAD_PACK_FORMAT s = RoadPackFormat(eFormat);
    if (eFormat == UF_PCK_FORMAT_F32) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof(u));
        return u;
    }
    if (eFormat == UF_PCK_FORMAT_F16F16)
        return bTowardsZero ? RoadTruncatedHalf(f) : FloatToNearestHalf(f);
    if (eFormat == UF_PCK_FORMAT_U32)
        return f > 0.0f ? (f >= 4294967296.0f ? 0xFFFFFFFFu : (uint32_t)f) : 0u;
    if (eFormat == UF_PCK_FORMAT_S32)
        return (uint32_t)(f >= 2147483648.0f   ? INT32_MAX
                          : f < -2147483648.0f ? INT32_MIN
                                               : (int32_t)f);
    uint32_t uBits = (uint32_t)s.aiWidth[uChan];
    double dMax = s.bSigned ? (double)((1u << (uBits - 1)) - 1) : (double)((1u << uBits) - 1);
    double d = bScale ? (double)f * dMax : (double)f;
    if (std::isnan(d))
        return 0;
    d = std::fmin(d, dMax);
    double dMin = s.bSigned ? -(dMax + 1.0) : 0.0;
    d = std::fmax(d, dMin);
    if (!bTowardsZero)
        d += d > 0.0 || !s.bSigned ? 0.5 : -0.5;
    return (uint32_t)(int32_t)std::trunc(d) & ((1u << uBits) - 1);
}

/* The value of component uComp of eFormat in uWord (the component's register already chosen). */
inline float RoadUnpackField(uint32_t eFormat, uint32_t uComp, bool bScale, uint32_t uWord)
{
    const ROAD_PACK_FORMAT s = RoadPackFormat(eFormat);
    if (eFormat == UF_PCK_FORMAT_F32) {
        float f;
        std::memcpy(&f, &uWord, sizeof(f));
        return f;
    }
    if (eFormat == UF_PCK_FORMAT_F16F16)
        return HalfToFloat((uWord >> (16 * uComp)) & 0xFFFFu);
    if (eFormat == UF_PCK_FORMAT_U32)
        return bScale ? (float)uWord * std::ldexp(1.0f, -32) : (float)uWord;
    if (eFormat == UF_PCK_FORMAT_S32)
        return bScale ? (float)(int32_t)uWord * std::ldexp(1.0f, -31) : (float)(int32_t)uWord;
    uint32_t uBits = (uint32_t)s.aiWidth[uComp];
    uint32_t uField = (uWord >> (uBits * uComp)) & ((1u << uBits) - 1);
    int32_t iValue = (int32_t)uField;
    if (s.bSigned && (uField >> (uBits - 1)) != 0)
        iValue -= (int32_t)(1u << uBits);
    if (!bScale)
        return (float)iValue;
    float fMax = s.bSigned ? (float)((1u << (uBits - 1)) - 1) : (float)((1u << uBits) - 1);
    return (float)iValue / fMax;
}

#endif /* QLU_TESTS_ROAD_PACK_H */
