/*
 * What a 32-bit memory atomic leaves in memory, for the interpreters of
 * Uniflex programs and of hardware code: each names its operations its own
 * way and both compute them here.
 */
#ifndef QLU_TESTS_ATOMIC_EVAL_H
#define QLU_TESTS_ATOMIC_EVAL_H

#include <algorithm>
#include <cstdint>

enum class AtomicOp { ADD, SUB, XCHG, UMIN, IMIN, UMAX, IMAX, AND, OR, XOR };

inline uint32_t AtomicResult(AtomicOp eOp, uint32_t uOld, uint32_t uData)
{
    switch (eOp) {
    case AtomicOp::ADD:
        return uOld + uData;
    case AtomicOp::SUB:
        return uOld - uData;
    case AtomicOp::XCHG:
        return uData;
    case AtomicOp::UMIN:
        return std::min(uOld, uData);
    case AtomicOp::IMIN:
        return (uint32_t)std::min((int32_t)uOld, (int32_t)uData);
    case AtomicOp::UMAX:
        return std::max(uOld, uData);
    case AtomicOp::IMAX:
        return (uint32_t)std::max((int32_t)uOld, (int32_t)uData);
    case AtomicOp::AND:
        return uOld & uData;
    case AtomicOp::OR:
        return uOld | uData;
    default:
        return uOld ^ uData;
    }
}

#endif /* QLU_TESTS_ATOMIC_EVAL_H */
