/*
 * The images the road's image programs load, store and do atomics on, one
 * model for both interpreters. Image N of a run is the run's ROAD_IMAGE N,
 * and the image-state word a program passes names it (RoadImageStateWord), as
 * texture index 0 names the road's texture: the state words' layout is the
 * driver's. Its texels
 * lie in the run's memory from uBase on, row after row and layer after layer,
 * each of its format's size, so that what the two interpreters leave in
 * memory compares word by word.
 *
 * A program that asks an image's size reads its state words from the
 * driver's table (RoadImageStateWords), whose address the driver loads as
 * the 64-bit address of constant buffer 40; RoadImageFill writes each road
 * image's state there beside its texels.
 *
 * The hardware's texel address carries the image's format code in bits 18-25
 * of its high word, and the code chooses how a texel store packs its data.
 * The codes and pack formats are the hardware's; the road takes these: a
 * format's code and pack format are those of a row of the back end's format
 * tables, and the texel memory starts at an address whose high word already
 * holds the code, so that a texel address is a plain memory address.
 */
#ifndef QLU_TESTS_ROAD_IMAGE_H
#define QLU_TESTS_ROAD_IMAGE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

enum class RoadImageFormat {
    RGBA32F, /* four floats */
    RGBA8,   /* four unsigned normalised bytes, red first */
    R32F,
    R32UI,
    R32I,
    RGBA16F, /* four halves, two a word, red in the low half of the first */
};

struct ROAD_IMAGE {
    RoadImageFormat eFormat = RoadImageFormat::RGBA32F;
    uint32_t uWidth = 1, uHeight = 1, uDepth = 1; /* depth: the layers or the volume's slices */
    uint32_t uCoords =
        2; /* the coordinates an access gives: 1 for a buffer, 3 for a volume or a 2D array */
    uint64_t uBase = 0; /* low 32 bits; the high word is RoadImageHigh */
};

/* The format's code in a texel address, and the pack format a texel store of float data packs
 * it with (0: the words as they are). */
inline uint32_t RoadImageFormatCode(RoadImageFormat e)
{
    switch (e) {
    case RoadImageFormat::RGBA32F:
        return 34;
    case RoadImageFormat::RGBA8:
        return 0;
    case RoadImageFormat::R32F:
        return 18;
    case RoadImageFormat::R32UI:
        return 24;
    case RoadImageFormat::R32I:
        return 25;
    case RoadImageFormat::RGBA16F:
        return 28;
    }
    return 0;
}

/* The pack formats that write unsigned normalised bytes (the F32 row of code 0) and halves
 * (the F32 row of code 28). */
const uint32_t ROAD_PACK_FORMAT_U8888 = 59;
const uint32_t ROAD_PACK_FORMAT_F16F16 = 15;

const uint32_t ROAD_IMAGE_CODE_SHIFT = 18;

/* Where image texels live: the high word of every road image's memory. */
inline uint64_t RoadImageAddress(const ROAD_IMAGE &s)
{
    return (uint64_t)(1u | RoadImageFormatCode(s.eFormat) << ROAD_IMAGE_CODE_SHIFT) << 32 |
           (uint32_t)s.uBase;
}

inline uint32_t RoadImageTexelBytes(RoadImageFormat e)
{
    return e == RoadImageFormat::RGBA32F ? 16 : e == RoadImageFormat::RGBA16F ? 8 : 4;
}

inline bool RoadImageIsInteger(RoadImageFormat e)
{
    return e == RoadImageFormat::R32UI || e == RoadImageFormat::R32I;
}

/* The texel's address, or false when (x, y, z) is outside the image. */
inline bool RoadImageTexelAddress(const ROAD_IMAGE &s, int32_t iX, int32_t iY, int32_t iZ,
                                  uint64_t *puAddress)
{
    if (iX < 0 || iY < 0 || iZ < 0 || (uint32_t)iX >= s.uWidth || (uint32_t)iY >= s.uHeight ||
        (uint32_t)iZ >= s.uDepth)
        return false;
    uint64_t uTexel = ((uint64_t)iZ * s.uHeight + (uint32_t)iY) * s.uWidth + (uint32_t)iX;
    *puAddress = RoadImageAddress(s) + uTexel * RoadImageTexelBytes(s.eFormat);
    return true;
}

inline float RoadImageFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

inline uint32_t RoadImageBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

/* A float as a half, rounded to nearest even (below the smallest normal half it flushes to a
 * signed zero, which the road's values never reach), and a half as a float. */
inline uint32_t RoadHalf(float f)
{
    uint32_t u = RoadImageBits(f), uSign = (u >> 16) & 0x8000u;
    int32_t iExp = (int32_t)((u >> 23) & 0xFF) - 127 + 15;
    uint32_t uMantissa = u & 0x7FFFFFu;
    if (((u >> 23) & 0xFF) == 0xFF)
        return uSign | 0x7C00u | (uMantissa != 0 ? 0x200u : 0u);
    if (iExp <= 0)
        return uSign;
    uint32_t uHalf = ((uint32_t)iExp << 10) | (uMantissa >> 13), uRest = uMantissa & 0x1FFFu;
    if (uRest > 0x1000u || (uRest == 0x1000u && (uHalf & 1) != 0))
        uHalf++;
    return uHalf >= 0x7C00u ? uSign | 0x7C00u : uSign | uHalf;
}

inline float RoadHalfFloat(uint32_t uHalf)
{
    uint32_t uSign = (uHalf & 0x8000u) << 16, uExp = (uHalf >> 10) & 0x1F,
             uMantissa = uHalf & 0x3FF;
    if (uExp == 0x1F)
        return RoadImageFloat(uSign | 0x7F800000u | (uMantissa << 13));
    if (uExp == 0)
        return (uSign != 0 ? -1.0f : 1.0f) * std::ldexp((float)uMantissa, -24);
    return RoadImageFloat(uSign | ((uExp - 15 + 127) << 23) | (uMantissa << 13));
}

/* A float channel as an unsigned normalised byte: clamped to [0, 1], rounded to nearest. */
inline uint32_t RoadUnorm8(float f)
{
    float fClamped = std::isnan(f) ? 0.0f : std::fmin(std::fmax(f, 0.0f), 1.0f);
    return (uint32_t)std::lround(fClamped * 255.0f);
}

/* The texel's four channels as a load returns them: floats (unused channels 0, alpha 1) or
 * integers (unused channels 0, alpha 1), as bit patterns. */
inline void RoadImageDecode(RoadImageFormat e, const uint32_t auWords[4], uint32_t auOut[4])
{
    const uint32_t ONE = 0x3F800000u;
    switch (e) {
    case RoadImageFormat::RGBA32F:
        for (uint32_t u = 0; u < 4; u++)
            auOut[u] = auWords[u];
        return;
    case RoadImageFormat::RGBA8:
        for (uint32_t u = 0; u < 4; u++)
            auOut[u] = RoadImageBits((float)((auWords[0] >> (8 * u)) & 0xFF) / 255.0f);
        return;
    case RoadImageFormat::R32F:
        auOut[0] = auWords[0];
        auOut[1] = auOut[2] = 0;
        auOut[3] = ONE;
        return;
    case RoadImageFormat::RGBA16F:
        for (uint32_t u = 0; u < 4; u++)
            auOut[u] = RoadImageBits(RoadHalfFloat((auWords[u / 2] >> (16 * (u % 2))) & 0xFFFF));
        return;
    case RoadImageFormat::R32UI:
    case RoadImageFormat::R32I:
        auOut[0] = auWords[0];
        auOut[1] = auOut[2] = 0;
        auOut[3] = 1;
        return;
    }
}

/* A pack by a selector word, as a texel store's data is packed: bits 16-31 put the four
 * channels in order (a nibble a channel, 0x3210 keeping them), bits 0-15 the pack format: 0
 * keeps the words, ROAD_PACK_FORMAT_U8888 makes one word of four unsigned normalised bytes of
 * the float channels; the road's images need no other. */
inline void RoadImagePack(uint32_t uSelector, const uint32_t auIn[4], uint32_t auOut[4])
{
    uint32_t auOrdered[4];
    for (uint32_t u = 0; u < 4; u++) {
        auOrdered[u] = auIn[(uSelector >> (16 + 4 * u)) & 3];
        auOut[u] = 0;
    }
    switch (uSelector & 0xFFFF) {
    case 0:
        for (uint32_t u = 0; u < 4; u++)
            auOut[u] = auOrdered[u];
        return;
    case ROAD_PACK_FORMAT_U8888:
        for (uint32_t u = 0; u < 4; u++)
            auOut[0] |= RoadUnorm8(RoadImageFloat(auOrdered[u])) << (8 * u);
        return;
    case ROAD_PACK_FORMAT_F16F16:
        for (uint32_t u = 0; u < 4; u++)
            auOut[u / 2] |= RoadHalf(RoadImageFloat(auOrdered[u])) << (16 * (u % 2));
        return;
    default:
        throw std::runtime_error("a pack to pack format " + std::to_string(uSelector & 0xFFFF));
    }
}

/* The selector a driver gives for a store into the format (channels kept in order). */
inline uint32_t RoadImageSelector(RoadImageFormat e)
{
    uint32_t uPackFormat = e == RoadImageFormat::RGBA8     ? ROAD_PACK_FORMAT_U8888
                           : e == RoadImageFormat::RGBA16F ? ROAD_PACK_FORMAT_F16F16
                                                           : 0u;
    return 0x3210u << 16 | uPackFormat;
}

/* The words a store of the four channels (floats, or integers for the integer formats) writes,
 * and their count. */
inline uint32_t RoadImageEncode(RoadImageFormat e, const uint32_t auData[4], uint32_t auWords[4])
{
    RoadImagePack(RoadImageSelector(e), auData, auWords);
    return RoadImageTexelBytes(e) / 4;
}

/* The image-state word of image N: 2 N, the index of its state words in the driver's table,
 * whose steps are 16 bytes, half a state. */
inline uint32_t RoadImageStateWord(uint32_t uImage)
{
    return 2 * uImage;
}

/* Where the driver's table of state words lies, and its buffer: a state word's index steps 16
 * bytes from the table's address, which is the 64-bit address of that buffer. */
const uint64_t ROAD_IMAGE_STATE_TABLE = 0x40000000ull;
const uint32_t ROAD_IMAGE_STATE_TABLE_BUFFER = 40;

/* The eight state words of an image as the back end reads its fields: pair 0 (words 0-1) holds
 * the format code from bit 15, width - 1 from bit 27 and height - 1 from bit 42, pair 1 (words
 * 2-3) the depth or the layers - 1 from bit 48, pair 2 (words 4-5) the level count - 1 from
 * bit 10 and a buffer's size in elements from bit 14 (the type, base level and samples are 0:
 * a plain image of one level). */
inline void RoadImageStateWords(const ROAD_IMAGE &s, uint32_t auWords[8])
{
    uint64_t auPair[4] = {(uint64_t)RoadImageFormatCode(s.eFormat) << 15 |
                              (uint64_t)(s.uWidth - 1) << 27 | (uint64_t)(s.uHeight - 1) << 42,
                          (uint64_t)(s.uDepth - 1) << 48, (uint64_t)s.uWidth << 14, 0};
    for (uint32_t u = 0; u < 8; u++)
        auWords[u] = (uint32_t)(auPair[u / 2] >> (32 * (u % 2)));
}

/* The image a state word names. */
inline const ROAD_IMAGE &RoadImageNamed(const std::vector<ROAD_IMAGE> *psImages, uint32_t uWord)
{
    if (psImages == nullptr || uWord % 2 != 0 || uWord / 2 >= psImages->size())
        throw std::runtime_error("an access through image-state word " + std::to_string(uWord) +
                                 ", which names none of the road's images");
    return (*psImages)[uWord / 2];
}

/* The image whose texels hold the address, with the texel's first byte. */
inline const ROAD_IMAGE *RoadImageAt(const std::vector<ROAD_IMAGE> *psImages, uint64_t uAddress)
{
    for (size_t u = 0; psImages != nullptr && u < psImages->size(); u++) {
        const ROAD_IMAGE &s = (*psImages)[u];
        uint64_t uFirst = RoadImageAddress(s);
        uint64_t uBytes =
            (uint64_t)s.uWidth * s.uHeight * s.uDepth * RoadImageTexelBytes(s.eFormat);
        if (uAddress >= uFirst && uAddress < uFirst + uBytes)
            return &s;
    }
    return nullptr;
}

/* Reads a texel's words from memory (an unwritten word is a fault of the run). */
inline void RoadImageReadWords(const std::map<uint64_t, uint32_t> &sMemory, uint64_t uAddress,
                               uint32_t uWords, uint32_t auWords[4])
{
    for (uint32_t u = 0; u < 4; u++) {
        auWords[u] = 0;
        if (u >= uWords)
            continue;
        auto it = sMemory.find(uAddress + 4 * u);
        if (it == sMemory.end())
            throw std::runtime_error("a load of an unwritten texel at " + std::to_string(uAddress));
        auWords[u] = it->second;
    }
}

/* The channels a load of the texel at the coordinates returns: decoded by the image's format,
 * every channel 0 outside the image. */
inline void RoadImageLoad(const std::map<uint64_t, uint32_t> &sMemory, const ROAD_IMAGE &s,
                          const int32_t aiAt[3], uint32_t auTexel[4])
{
    uint64_t uAddress = 0;
    uint32_t auWords[4] = {0, 0, 0, 0};
    for (uint32_t u = 0; u < 4; u++)
        auTexel[u] = 0;
    if (!RoadImageTexelAddress(s, aiAt[0], aiAt[1], aiAt[2], &uAddress))
        return;
    RoadImageReadWords(sMemory, uAddress, RoadImageTexelBytes(s.eFormat) / 4, auWords);
    RoadImageDecode(s.eFormat, auWords, auTexel);
}

/* The words of every texel of the images, each from fnTexel(image, x, y, z) (format-encoded
 * channels), and every image's state words in the driver's table, into memory. */
template <typename FN>
void RoadImageFill(const std::vector<ROAD_IMAGE> &asImages, std::map<uint64_t, uint32_t> *psMemory,
                   FN fnTexel)
{
    for (uint32_t uImage = 0; uImage < asImages.size(); uImage++) {
        const ROAD_IMAGE &s = asImages[uImage];
        uint32_t auState[8];
        RoadImageStateWords(s, auState);
        for (uint32_t u = 0; u < 8; u++)
            (*psMemory)[ROAD_IMAGE_STATE_TABLE + 16 * RoadImageStateWord(uImage) + 4 * u] =
                auState[u];
        for (uint32_t uZ = 0; uZ < s.uDepth; uZ++)
            for (uint32_t uY = 0; uY < s.uHeight; uY++)
                for (uint32_t uX = 0; uX < s.uWidth; uX++) {
                    uint64_t uAddress = 0;
                    RoadImageTexelAddress(s, (int32_t)uX, (int32_t)uY, (int32_t)uZ, &uAddress);
                    uint32_t auData[4], auWords[4];
                    fnTexel(uImage, uX, uY, uZ, auData);
                    uint32_t uWords = RoadImageEncode(s.eFormat, auData, auWords);
                    for (uint32_t u = 0; u < uWords; u++)
                        (*psMemory)[uAddress + 4 * u] = auWords[u];
                }
    }
}

#endif /* QLU_TESTS_ROAD_IMAGE_H */
