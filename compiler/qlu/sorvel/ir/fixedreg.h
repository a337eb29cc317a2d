/*
 * A binding of virtual registers to a run of consecutive hardware registers
 * at an edge of a program: an input binding defines each bound register, an
 * output binding uses it.
 */
#ifndef QLU_IR_FIXEDREG_H
#define QLU_IR_FIXEDREG_H

#include <stdint.h>

#include "data/rbtree.h"
#include "inst.h"

#define FIXED_REG_LOCATION_INPUT 0u
#define FIXED_REG_LOCATION_OUTPUT 1u
#define FIXED_REG_LOCATION_SAMPLE_RATE_INPUT 2u

struct _FIXED_REG {
    uint32_t uVRegType;
    uint32_t *auVRegNum;
    USEDEF *asVRegUseDef;
    ARG sPReg;
    uint32_t eLocation;
    uint32_t eProgram;
    uint32_t uConsecutiveRegsCount;
    uint32_t uRegArrayIdx;
    uint32_t uRegArrayOffset;
    RBTREE_NODE sTreeLink;
    uint32_t uFixedRegId;
    /* Four valid-byte bits per register, eight registers a word; none: every byte valid. */
    uint32_t *auValidByteMask;
};

inline uint32_t GetFixedRegChanMask(const FIXED_REG *psFixedReg, uint32_t uReg)
{
    if (psFixedReg->auValidByteMask == NULL)
        return 0xFu;
    return (psFixedReg->auValidByteMask[uReg / 8] >> (4 * (uReg % 8))) & 0xFu;
}

/*
 * A new binding of uCount hardware registers from (uPRegType, uPRegNumber) in
 * program eProgram, in that program's tree. The caller sets uVRegType and the
 * auVRegNum entries and puts each use-def record on its register's chain.
 */
FIXED_REG *AddFixedReg(COMPILER_STATE *psState, uint32_t eProgram, uint32_t eLocation,
                       uint32_t uPRegType, uint32_t uPRegNumber, uint32_t uCount);
/* Moves the binding to other hardware registers, keeping the tree ordered. */
/* A binding of uCount consecutive temporaries from uFirstTemp, entered as
 * its definitions (input) or uses (output) on the temporaries' chains, then
 * tied to register array uRegArrayIdx from uRegArrayOffset unless that is
 * QLU_UNDEF. */
FIXED_REG *AddTempFixedReg(COMPILER_STATE *psState, uint32_t eProgram, uint32_t eLocation,
                           uint32_t uPRegType, uint32_t uPRegNumber, uint32_t uCount,
                           uint32_t uFirstTemp, uint32_t uRegArrayIdx, uint32_t uRegArrayOffset);
void SetFixedRegPReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uPRegType,
                     uint32_t uPRegNumber);
/* Keeps the first uNewCount registers of the binding. */
void TruncateFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uNewCount);
void FreeFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg);

/* Calls fn(binding) for every binding of one program's tree, in order; a
 * NULL tree has none. */
template <typename F> void ForEachFixedRegInTree(RBTREE *psTree, F fn)
{
    if (psTree == NULL)
        return;
    RBTREE_ITERATOR sIter;
    for (RBTree_IteratorInitialize(psTree, &sIter); RBTree_IteratorContinue(&sIter);
         RBTree_IteratorNext(&sIter))
        fn(*static_cast<FIXED_REG **>(RBTree_NodeElement(RBTree_IteratorCurrent(&sIter))));
}

/* Calls pfnCallback for every binding of programs 0 to 3, each tree in
 * order; the callback may free the binding it is given. */
typedef void (*PFN_FIXED_REG_CALLBACK)(COMPILER_STATE *psState, FIXED_REG *psFixedReg, void *pvUser);
void ForAllFixedRegs(COMPILER_STATE *psState, PFN_FIXED_REG_CALLBACK pfnCallback, void *pvUser);

/* Special registers that only the secondary (constant-calculation) program
 * may read. */
bool IsConstCalcSpecialRegister(uint32_t uSpecialRegNum);

/*
 * The virtual register that holds a hardware special, shared or EMC register
 * in a program; the input binding is made on first use and shared by every
 * later request. With bArray the register is a one-element register array.
 */
/* The special register that holds the instance's number within its task. */
#define SPECIAL_REG_INSTANCE_NUMBER 14u
/* The special registers holding the core's index (vertex-pipeline stages use
 * the first) and the instance's slot in the core's private scratch area. */
#define SPECIAL_REG_CORE_INDEX_VERTEX_STAGES 0u
#define SPECIAL_REG_CORE_INDEX 58u
#define SPECIAL_REG_SCRATCH_INSTANCE 32u
/* The special registers that read the coverage, depth and stencil a feedback changes. */
#define SPECIAL_REG_FEEDBACK_FIRST 48u
#define SPECIAL_REG_FEEDBACK_LAST 55u

void GetSpecialRegisterFixedReg(COMPILER_STATE *psState, uint32_t eSpecialRegType,
                                uint32_t uSpecialRegNum, uint32_t eProgram, ARG *psArgOut,
                                bool bArray);
/* The per-instance condition of pixel shaders that memory writes obey. */
void GetMainSpecialRegisterArg(COMPILER_STATE *psState, ARG *psArgOut);

#endif /* QLU_IR_FIXEDREG_H */
