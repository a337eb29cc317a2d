/*
 * 16-bit float conversions shared by the test evaluators and the road interpreters, so that
 * every side of a comparison rounds alike.
 */
#ifndef QLU_TESTS_HALF_FLOAT_H
#define QLU_TESTS_HALF_FLOAT_H

#include <algorithm>
#include <cmath>
#include <cstdint>

/* A half float's value. */
inline float HalfToFloat(uint32_t uHalf)
{
    uint32_t uExponent = (uHalf >> 10) & 0x1Fu, uMantissa = uHalf & 0x3FFu;
    float f = uExponent == 0x1Fu ? (uMantissa != 0 ? NAN : INFINITY)
              : uExponent == 0   ? std::ldexp((float)uMantissa, -24)
                                 : std::ldexp((float)(uMantissa | 0x400u), (int)uExponent - 25);
    return (uHalf & 0x8000u) != 0 ? -f : f;
}

/* The half float nearest a value (ties to even), infinity beyond the largest. */
inline uint32_t FloatToNearestHalf(float f)
{
    uint32_t uSign = std::signbit(f) ? 0x8000u : 0;
    if (std::isnan(f))
        return uSign | 0x7E00u;
    double d = std::fabs((double)f);
    if (d >= 65520.0)
        return uSign | 0x7C00u;
    int iExponent;
    std::frexp(d, &iExponent);
    /* Halves near d lie 2^(e - 11) apart, those below the normals 2^-24. */
    double dRounded = std::nearbyint(std::ldexp(d, -std::max(iExponent - 11, -24)));
    uint32_t uSteps = (uint32_t)dRounded;
    if (iExponent - 1 < -14 || uSteps == 0)
        return uSign | uSteps; /* below the normals the steps are the mantissa */
    if (uSteps == 0x800u) {    /* rounded up to the next power of two */
        uSteps = 0x400u;
        iExponent++;
    }
    return uSign | (uint32_t)(iExponent - 1 + 15) << 10 | (uSteps & 0x3FFu);
}

#endif /* QLU_TESTS_HALF_FLOAT_H */
