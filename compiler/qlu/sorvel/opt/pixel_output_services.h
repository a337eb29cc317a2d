/* Services of the pixel-output combining: whether two pixel-output accesses of a register pair
 * can meet at one program point, the pixel-output reads of a register, and pooled bit vectors. */
#ifndef QLU_OPT_PIXEL_OUTPUT_SERVICES_H
#define QLU_OPT_PIXEL_OUTPUT_SERVICES_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _FIXED_REG FIXED_REG;
typedef struct _USEDEF_CHAIN USEDEF_CHAIN;
typedef struct _BIT_VECTOR_TREE BIT_VECTOR_TREE;

/* Two pixel-output instructions, the first earlier in program order, each handling register
 * pair base + its offset (0 or 1) of the binding. */
typedef struct _POUT_INST_PAIR {
    INST *psFirstInst;
    uint32_t uFirstRegOffset;
    INST *psSecondInst;
    uint32_t uSecondRegOffset;
} POUT_INST_PAIR;

/* Pixel-output reads of one register; the caller frees apsInst for uMaxCount pointers. */
typedef struct _POUT_INST_LIST {
    INST **apsInst;
    uint32_t uCount;
    uint32_t uMaxCount;
} POUT_INST_LIST;

/* Whether an instruction strictly between the two points (CFG_POINT_TYPE_*) defines, or, without
 * bDefsOnly, reads virtual register uRegIndex of the binding. Points in different blocks always
 * count as accessed. */
bool IsFixedRegAccessedBetween(COMPILER_STATE *psState, const FIXED_REG *psFixedReg,
                               uint32_t uRegIndex, CODEBLOCK *psStartBlock, uint32_t eStartType,
                               INST *psStartInst, CODEBLOCK *psEndBlock, uint32_t eEndType,
                               INST *psEndInst, bool bDefsOnly);

/* Whether the two instructions of the pair cannot both move to the point. */
bool IsPOutPairBlocked(COMPILER_STATE *psState, const FIXED_REG *psFixedReg, uint32_t uPairBase,
                       const POUT_INST_PAIR *psPair, CODEBLOCK *psPointBlock, uint32_t ePointType,
                       INST *psPointInst, bool bDefsOnly);

/* The pixel-output reads among the uses of the chain's register, in chain order. */
void GetPOutReadInsts(COMPILER_STATE *psState, const USEDEF_CHAIN *psUseDefChain,
                      POUT_INST_LIST *psList);

/* An empty bit vector from the compiler pool. */
BIT_VECTOR_TREE *BitVectorTree_Create(COMPILER_STATE *psState);

#endif /* QLU_OPT_PIXEL_OUTPUT_SERVICES_H */
