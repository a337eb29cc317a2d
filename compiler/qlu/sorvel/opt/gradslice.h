/*
 * The slice of a program that some instructions depend on: the registers
 * whose values reach them and the instructions that compute those values,
 * through data and through the conditions of the blocks they lie in.
 */
#ifndef QLU_OPT_GRADSLICE_H
#define QLU_OPT_GRADSLICE_H

#include <stdint.h>

#include <vector>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;

/* The slice work list owns the shared instruction mark while it runs. */
#define INST_IN_WORK_LIST INST_LOCAL0

typedef struct _GRADIENT_SLICE {
    std::vector<bool> abTemps;      /* by temporary number */
    std::vector<bool> abPredicates; /* by predicate number */
    std::vector<INST *> apsWorkList;
} GRADIENT_SLICE;

/* Marks a temporary or predicate and queues what defines it: its defining
 * instruction, or for a function input every call of the function. */
void MarkArgDefForGradientSlice(COMPILER_STATE *psState, GRADIENT_SLICE *psSlice, uint32_t eType,
                                uint32_t uNumber);
/* Marks the condition of a conditional or switch block. */
void MarkBlockConditionForGradientSlice(COMPILER_STATE *psState, GRADIENT_SLICE *psSlice,
                                        CODEBLOCK *psBlock);

#endif /* QLU_OPT_GRADSLICE_H */
