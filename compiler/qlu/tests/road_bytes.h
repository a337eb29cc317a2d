/*
 * Memory accesses of any length and alignment over the road's memory, which holds 4-byte
 * words by aligned byte address: a transfer's bytes go to or from consecutive 32-bit values
 * (registers or channels), four to a value, the lowest address in the low byte. Both road
 * interpreters move narrow elements through these, so that they can only differ in the
 * address and length they ask for.
 */
#ifndef QLU_TESTS_ROAD_BYTES_H
#define QLU_TESTS_ROAD_BYTES_H

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

/* The values a load of uBytes bytes at uAddress fills; the bytes past the transfer in the last
 * value read 0 (what a register keeps above a narrow element is no concern of the programs
 * that load one: each masks or stores the element alone). */
inline std::vector<uint32_t> RoadLoadBytes(const std::map<uint64_t, uint32_t> &words,
                                           uint64_t uAddress, uint32_t uBytes)
{
    std::vector<uint32_t> auValues((uBytes + 3) / 4, 0);
    for (uint32_t u = 0; u < uBytes; u++) {
        uint64_t uAt = uAddress + u;
        auto it = words.find(uAt & ~3ull);
        if (it == words.end())
            throw std::runtime_error("a load of unwritten memory at " + std::to_string(uAt));
        uint32_t uByte = (it->second >> (8 * (uAt & 3))) & 0xFFu;
        auValues[u / 4] |= uByte << (8 * (u % 4));
    }
    return auValues;
}

/* A store of the first uBytes bytes of auValues at uAddress. A word it writes only part of keeps
 * its other bytes, or has them 0 when it was unwritten (on both sides alike). */
inline void RoadStoreBytes(std::map<uint64_t, uint32_t> *psWords, uint64_t uAddress,
                           uint32_t uBytes, const std::vector<uint32_t> &auValues)
{
    for (uint32_t u = 0; u < uBytes; u++) {
        uint64_t uAt = uAddress + u;
        uint32_t &uWord = (*psWords)[uAt & ~3ull];
        uint32_t uShift = 8 * (uAt & 3);
        uint32_t uByte = (auValues[u / 4] >> (8 * (u % 4))) & 0xFFu;
        uWord = (uWord & ~(0xFFu << uShift)) | uByte << uShift;
    }
}

#endif
