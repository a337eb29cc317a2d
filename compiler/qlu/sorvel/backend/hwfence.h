/*
 * The four numberings of an instruction's fence, and the conversions between
 * them, so that no caller writes a bare fence number:
 *   - the intermediate instruction's sSetFence kind (INST_FENCE_*);
 *   - a hardware record's SETFENCE_TYPE (ISA_SETFENCE_*) with SETFENCE_NUM;
 *   - the 3-bit code the encoder places in the instruction words.
 * The hardware has ISA_STALL_COUNTER_COUNT stall counters (waited for through
 * STALL_MASK) and ISA_DESCHED_COUNTER_COUNT deschedule counters
 * (DESCHED_MASK).
 */
#ifndef QLU_BACKEND_HWFENCE_H
#define QLU_BACKEND_HWFENCE_H

#include <stdint.h>

enum {
    ISA_STALL_COUNTER_COUNT = 2,
    ISA_DESCHED_COUNTER_COUNT = 3,
    ISA_STALL_MASK_LIMIT = 1u << ISA_STALL_COUNTER_COUNT,
    ISA_DESCHED_MASK_LIMIT = 1u << ISA_DESCHED_COUNTER_COUNT,
};

/* INST::sSetFence.eKind: the counter an intermediate instruction sets. */
enum {
    INST_FENCE_NONE = 0,
    INST_FENCE_STALL = 1,
    INST_FENCE_DESCHED = 2,
};

/* SETFENCE_TYPE of a hardware record. */
enum {
    ISA_SETFENCE_STALL = 0,
    ISA_SETFENCE_DESCHED = 1,
    ISA_SETFENCE_NONE = 2,
    ISA_SETFENCE_TYPE_COUNT = 3,
};

/* The encoded fence code: no fence, or one counter of a type. */
enum {
    ISA_FENCE_CODE_NONE = 0,
    ISA_FENCE_CODE_STALL0 = 1,
    ISA_FENCE_CODE_DESCHED0 = 2,
    ISA_FENCE_CODE_STALL1 = 3,
    ISA_FENCE_CODE_DESCHED1 = 4,
    ISA_FENCE_CODE_DESCHED2 = 6,
};

/* The largest SETFENCE_NUM a SETFENCE_TYPE takes (type below
 * ISA_SETFENCE_TYPE_COUNT). */
static inline uint32_t IsaSetFenceNumLimit(uint32_t uSetFenceType)
{
    /* In SETFENCE_TYPE order: stall, deschedule, none. */
    static const uint32_t auLimit[ISA_SETFENCE_TYPE_COUNT] = {ISA_STALL_COUNTER_COUNT - 1,
                                                              ISA_DESCHED_COUNTER_COUNT - 1, 0};
    return auLimit[uSetFenceType];
}

/* SETFENCE_TYPE for an intermediate fence kind; ISA_SETFENCE_TYPE_COUNT for a
 * kind that is none of the three. */
static inline uint32_t IsaSetFenceTypeFromInst(uint32_t eInstFenceKind)
{
    switch (eInstFenceKind) {
    case INST_FENCE_NONE:
        return ISA_SETFENCE_NONE;
    case INST_FENCE_STALL:
        return ISA_SETFENCE_STALL;
    case INST_FENCE_DESCHED:
        return ISA_SETFENCE_DESCHED;
    default:
        return ISA_SETFENCE_TYPE_COUNT;
    }
}

/* The encoded code of a valid SETFENCE_TYPE and SETFENCE_NUM pair. */
static inline uint32_t IsaFenceCode(uint32_t uSetFenceType, uint32_t uSetFenceNum)
{
    static const uint32_t auCode[ISA_SETFENCE_TYPE_COUNT][ISA_DESCHED_COUNTER_COUNT] = {
        /* ISA_SETFENCE_STALL */ {ISA_FENCE_CODE_STALL0, ISA_FENCE_CODE_STALL1, 0},
        /* ISA_SETFENCE_DESCHED */
        {ISA_FENCE_CODE_DESCHED0, ISA_FENCE_CODE_DESCHED1, ISA_FENCE_CODE_DESCHED2},
        /* ISA_SETFENCE_NONE */ {ISA_FENCE_CODE_NONE, 0, 0},
    };
    return auCode[uSetFenceType][uSetFenceNum];
}

#endif /* QLU_BACKEND_HWFENCE_H */
