/* Float operation operand rules: the formats a floating-point operand can take. */
#ifndef QLU_OPT_FLOATHW_H
#define QLU_OPT_FLOATHW_H

/* Two F16 values share a register, element 0 in the low half. */
#define FLOAT_FMT_F16 1u
#define FLOAT_FMT_F32 2u
#define FLOAT_FMT_UNORM8 3u

#endif /* QLU_OPT_FLOATHW_H */
