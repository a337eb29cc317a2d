/*
 * The blend of a pixel's colour with the colour already in its render target,
 * one evaluation for both interpreters: result = source x source factor (op)
 * destination x destination factor, the colour channels (X, Y, Z) by the
 * colour operation and factors and the alpha channel (W) by the alpha ones,
 * in single precision, and the packing of the results into the target's
 * 8-bit normalised or half-float pairs. The render target of the road's
 * pixel programs holds fixed values (RoadTargetWord).
 */
#ifndef QLU_TESTS_ROAD_BLEND_H
#define QLU_TESTS_ROAD_BLEND_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "half_float.h"
#include "uniflex.h"

struct ROAD_BLEND {
    uint32_t eColourOperation = 0, eAlphaOperation = 0;
    /* The source colour, source alpha, destination colour and destination alpha factors. */
    UNIFLEX_BLEND_FACTOR asFactor[4] = {};
};

/* The factors' places in ROAD_BLEND::asFactor. */
enum { ROAD_BLEND_SRC_COLOUR, ROAD_BLEND_SRC_ALPHA, ROAD_BLEND_DEST_COLOUR, ROAD_BLEND_DEST_ALPHA };

/* The fields of a Uniflex blend word. */
inline ROAD_BLEND RoadDecodeBlendWord(uint32_t uWord)
{
    auto Field = [&](uint32_t uShift, uint32_t uBits) {
        return (uWord >> uShift) & ((1u << uBits) - 1);
    };
    ROAD_BLEND s;
    s.eColourOperation = Field(UF_PIXEL_BLEND_COLOUR_OP_SHIFT, UF_PIXEL_BLEND_OP_BITS);
    s.eAlphaOperation = Field(UF_PIXEL_BLEND_ALPHA_OP_SHIFT, UF_PIXEL_BLEND_OP_BITS);
    const uint32_t auShift[4] = {
        UF_PIXEL_BLEND_SRC_COLOUR_FACTOR_SHIFT, UF_PIXEL_BLEND_SRC_ALPHA_FACTOR_SHIFT,
        UF_PIXEL_BLEND_DEST_COLOUR_FACTOR_SHIFT, UF_PIXEL_BLEND_DEST_ALPHA_FACTOR_SHIFT};
    for (uint32_t u = 0; u < 4; u++) {
        s.asFactor[u].eType = Field(auShift[u], UF_PIXEL_BLEND_FACTOR_TYPE_BITS);
        s.asFactor[u].bComplement = (uint8_t)Field(auShift[u] + UF_PIXEL_BLEND_FACTOR_TYPE_BITS, 1);
    }
    return s;
}

/* Channel c of the blend of afSrc with afDest (afConst the constant colour). */
inline float RoadBlendChannel(const ROAD_BLEND &s, uint32_t uChan, const float afSrc[4],
                              const float afDest[4], const float afConst[4])
{
    bool bAlpha = uChan == 3;
    auto Factor = [&](const UNIFLEX_BLEND_FACTOR &sFactor) {
        float f;
        switch (sFactor.eType) {
        case QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO:
            f = 0.0f;
            break;
        case QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR:
            f = afSrc[uChan];
            break;
        case QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA:
            f = afSrc[3];
            break;
        case QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR:
            f = afDest[uChan];
            break;
        case QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA:
            f = afDest[3];
            break;
        case QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR:
            f = afConst[uChan];
            break;
        case QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA:
            f = afConst[3];
            break;
        default: /* SRCALPHASAT */
            if (sFactor.bComplement)
                throw std::runtime_error("a complemented saturated source alpha factor");
            f = bAlpha ? 1.0f : std::fmin(afSrc[3], 1.0f - afDest[3]);
            break;
        }
        return sFactor.bComplement ? 1.0f - f : f;
    };
    /* A zero factor's term is 0 and a one's the value itself, whatever the value: a colour the
     * blend does not need need not be a number. */
    auto Term = [&](float fValue, const UNIFLEX_BLEND_FACTOR &sFactor) {
        if (sFactor.eType == QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO)
            return sFactor.bComplement ? fValue : 0.0f;
        return fValue * Factor(sFactor);
    };
    float fS =
        Term(afSrc[uChan], s.asFactor[bAlpha ? ROAD_BLEND_SRC_ALPHA : ROAD_BLEND_SRC_COLOUR]);
    float fD =
        Term(afDest[uChan], s.asFactor[bAlpha ? ROAD_BLEND_DEST_ALPHA : ROAD_BLEND_DEST_COLOUR]);
    switch (bAlpha ? s.eAlphaOperation : s.eColourOperation) {
    case QLU_ALPHA_BLEND_OPERATION_ADD:
        return fS + fD;
    case QLU_ALPHA_BLEND_OPERATION_SUB:
        return fS - fD;
    case QLU_ALPHA_BLEND_OPERATION_RSUB:
        return fD - fS;
    case QLU_ALPHA_BLEND_OPERATION_MIN:
        return std::fmin(fS, fD);
    case QLU_ALPHA_BLEND_OPERATION_MAX:
        return std::fmax(fS, fD);
    default:
        throw std::runtime_error("a blend operation of " +
                                 std::to_string(bAlpha ? s.eAlphaOperation : s.eColourOperation));
    }
}

/* An 8-bit normalised channel of a value: clamped to [0, 1], scaled to 255 and rounded to
 * nearest. */
inline uint32_t RoadPackUnorm8(float f)
{
    return (uint32_t)std::nearbyint(std::min(std::max(f, 0.0f), 1.0f) * 255.0f);
}

inline float RoadUnpackUnorm8(uint32_t uWord, uint32_t uChan)
{
    return (float)((uWord >> (8 * uChan)) & 0xFFu) / 255.0f;
}

/* The render target's register n before the program writes it: 8-bit channels or half floats
 * of an ordinary colour, different in each register and pixel. */
inline uint32_t RoadTargetWord(uint32_t uPixel, uint32_t uReg)
{
    return 0x3C204080u + 0x00101010u * uPixel + 0x01000301u * uReg;
}

#endif /* QLU_TESTS_ROAD_BLEND_H */
