/*
 * What a 32- or 64-bit memory atomic leaves in memory, for the interpreters of
 * Uniflex programs and of hardware code: each names its operations its own
 * way and both compute them here.
 */
#ifndef QLU_TESTS_ATOMIC_EVAL_H
#define QLU_TESTS_ATOMIC_EVAL_H

#include <algorithm>
#include <cstdint>

enum class AtomicOp { ADD, SUB, XCHG, UMIN, IMIN, UMAX, IMAX, AND, OR, XOR, CMPXCHG };

/* The value an atomic on uBits (32 or 64) leaves: compare-exchange writes the data only where
 * the old value is the compared one. */
inline uint64_t AtomicResultWide(AtomicOp eOp, uint64_t uOld, uint64_t uData, uint64_t uCompare,
                                 uint32_t uBits)
{
    uint64_t uMask = uBits == 64 ? ~(uint64_t)0 : ((uint64_t)1 << uBits) - 1;
    auto Signed = [&](uint64_t u) {
        return uBits == 64 ? (int64_t)u : (int64_t)(int32_t)(uint32_t)u;
    };
    uint64_t uResult;
    switch (eOp) {
    case AtomicOp::ADD:
        uResult = uOld + uData;
        break;
    case AtomicOp::SUB:
        uResult = uOld - uData;
        break;
    case AtomicOp::XCHG:
        uResult = uData;
        break;
    case AtomicOp::UMIN:
        uResult = std::min(uOld & uMask, uData & uMask);
        break;
    case AtomicOp::IMIN:
        uResult = (uint64_t)std::min(Signed(uOld), Signed(uData));
        break;
    case AtomicOp::UMAX:
        uResult = std::max(uOld & uMask, uData & uMask);
        break;
    case AtomicOp::IMAX:
        uResult = (uint64_t)std::max(Signed(uOld), Signed(uData));
        break;
    case AtomicOp::AND:
        uResult = uOld & uData;
        break;
    case AtomicOp::OR:
        uResult = uOld | uData;
        break;
    case AtomicOp::CMPXCHG:
        uResult = ((uOld ^ uCompare) & uMask) == 0 ? uData : uOld;
        break;
    default:
        uResult = uOld ^ uData;
        break;
    }
    return uResult & uMask;
}

inline uint32_t AtomicResult(AtomicOp eOp, uint32_t uOld, uint32_t uData)
{
    return (uint32_t)AtomicResultWide(eOp, uOld, uData, 0, 32);
}

#endif /* QLU_TESTS_ATOMIC_EVAL_H */
