/*
 * Conversions between 32-bit integers and floats, for the interpreters of
 * Uniflex programs and of hardware code: each names them its own way and
 * both compute them here.
 */
#ifndef QLU_TESTS_CONVERT_EVAL_H
#define QLU_TESTS_CONVERT_EVAL_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

/* The float nearest to the integer, or the nearest towards zero. */
inline uint32_t ConvertIntegerToFloat(uint32_t uValue, bool bSigned, bool bTowardsZero)
{
    double d = bSigned ? (double)(int32_t)uValue : (double)uValue;
    float f = (float)d;
    if (bTowardsZero && std::fabs((double)f) > std::fabs(d))
        f = std::nextafter(f, 0.0f);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

/* The integer of a float, truncated or rounded to nearest even. What the conversion gives for a
 * NaN or a value outside the integer's range is not written down, so those stop the run rather
 * than being guessed. */
inline uint32_t ConvertFloatToInteger(uint32_t uValue, bool bSigned, bool bTowardsZero)
{
    float f;
    std::memcpy(&f, &uValue, 4);
    double d = bTowardsZero ? std::trunc((double)f) : std::nearbyint((double)f);
    double dLow = bSigned ? -2147483648.0 : 0.0, dHigh = bSigned ? 2147483647.0 : 4294967295.0;
    if (std::isnan(d) || d < dLow || d > dHigh)
        throw std::runtime_error("a conversion of " + std::to_string(f) +
                                 " outside the integer's range");
    return bSigned ? (uint32_t)(int32_t)d : (uint32_t)d;
}

#endif /* QLU_TESTS_CONVERT_EVAL_H */
