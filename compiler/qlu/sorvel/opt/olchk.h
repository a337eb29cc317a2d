/* Overlap checks of pixel shaders: which instructions must wait for overlapping work, and the
 * IOLCHK waits that cover them. */
#ifndef QLU_OPT_OLCHK_H
#define QLU_OPT_OLCHK_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _FUNC FUNC;

/* The waits of one instruction or one check point. */
typedef struct _INST_OLCHK {
    uint8_t bWaitISP;     /* the ISP has finished with overlapping work */
    uint8_t bWaitPS;      /* the pixel shaders of overlapping work have finished */
    uint8_t bWaitPSUMask; /* only for the output registers in uPSUMask */
    uint32_t uPSUMask;
} INST_OLCHK;

/* Where IOLCHK keeps its INST_OLCHK in its parameter block (PAIR_FLAGS_PARAMS): the two
 * waits as flags, the mask as a word (a non-zero mask is the mask wait). */
#define WAIT_ISP_FLAG 0u
#define WAIT_PS_FLAG 1u
#define WAIT_PSUMASK_WORD 0u

/* Input registers whose reads wait for overlapping pixel shaders. */
#define OLCHK_INPUT_REG_FIRST_A 17u
#define OLCHK_INPUT_REG_LAST_A 24u
#define OLCHK_INPUT_REG_FIRST_B 38u
#define OLCHK_INPUT_REG_LAST_B 45u

/* The waits psInst needs; asLabelOLChk (by function label) is read only for calls. */
void GetInstOLChk(COMPILER_STATE *psState, const INST *psInst, const INST_OLCHK *asLabelOLChk,
                  INST_OLCHK *psOLChk);
/* Places the requested waits of psFunc, outside loops, each dominating what needs it; true
 * when it inserted at least one. *pbCoversExit: one of them dominates the end of the exit. */
bool InsertOverlapChecks(COMPILER_STATE *psState, FUNC *psFunc, const INST_OLCHK *psRequested,
                         const INST_OLCHK *asLabelOLChk, bool *pbCoversExit);

#endif /* QLU_OPT_OLCHK_H */
