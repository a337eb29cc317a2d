/*
 * The texture the road's sampling programs read, one evaluation for both
 * interpreters: 4 x 4 texels of four float channels, fixed values in eighths,
 * one level, coordinates wrapping at the edges, read at the nearest texel or
 * filtered bilinearly between the four around the position (texel centres at
 * half-texel positions). Every texture and sampler index names it; the sampler
 * chooses the filter and the comparison, as a driver's sampler state would.
 */
#ifndef QLU_TESTS_ROAD_TEXTURE_H
#define QLU_TESTS_ROAD_TEXTURE_H

#include <cmath>
#include <cstdint>

const uint32_t ROAD_TEXTURE_SIZE = 4;

inline float RoadTexel(uint32_t uX, uint32_t uY, uint32_t uChan)
{
    return (float)((uY * ROAD_TEXTURE_SIZE + uX) * 4 + uChan) / 8.0f - 3.0f;
}

/* The four channels at normalised coordinates (fU, fV) of the texels pfnTexel(x, y, channel)
 * gives. */
template <typename TEXEL>
inline void FilterRoadTexture(bool bLinear, float fU, float fV, TEXEL pfnTexel, float afOut[4])
{
    auto Wrap = [](int64_t i) {
        int64_t iSize = ROAD_TEXTURE_SIZE;
        return (uint32_t)(((i % iSize) + iSize) % iSize);
    };
    float fX = fU * (float)ROAD_TEXTURE_SIZE, fY = fV * (float)ROAD_TEXTURE_SIZE;
    if (!bLinear) {
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            afOut[uChan] =
                pfnTexel(Wrap((int64_t)std::floor(fX)), Wrap((int64_t)std::floor(fY)), uChan);
        return;
    }
    fX -= 0.5f;
    fY -= 0.5f;
    float fX0 = std::floor(fX), fY0 = std::floor(fY);
    float fA = fX - fX0, fB = fY - fY0;
    uint32_t uX0 = Wrap((int64_t)fX0), uX1 = Wrap((int64_t)fX0 + 1);
    uint32_t uY0 = Wrap((int64_t)fY0), uY1 = Wrap((int64_t)fY0 + 1);
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        float fTop = pfnTexel(uX0, uY0, uChan) * (1.0f - fA) + pfnTexel(uX1, uY0, uChan) * fA;
        float fBottom = pfnTexel(uX0, uY1, uChan) * (1.0f - fA) + pfnTexel(uX1, uY1, uChan) * fA;
        afOut[uChan] = fTop * (1.0f - fB) + fBottom * fB;
    }
}

/* The four channels at normalised coordinates (fU, fV). */
inline void SampleRoadTexture(bool bLinear, float fU, float fV, float afOut[4])
{
    FilterRoadTexture(bLinear, fU, fV, RoadTexel, afOut);
}

/* A comparing sample: each texel gives 1 where the reference is at most its channel X (the
 * road sampler's comparison, as a driver's state would choose it), else 0, filtered as a
 * sample is; every channel holds the result. */
inline void SampleRoadTextureCompared(bool bLinear, float fU, float fV, float fReference,
                                      float afOut[4])
{
    FilterRoadTexture(
        bLinear, fU, fV,
        [&](uint32_t uX, uint32_t uY, uint32_t) {
            return fReference <= RoadTexel(uX, uY, 0) ? 1.0f : 0.0f;
        },
        afOut);
}

#endif /* QLU_TESTS_ROAD_TEXTURE_H */
