/*
 * Pairing the rows of a small square weight matrix with distinct columns so
 * that the chosen weights sum to the most possible: the bitwise-group former
 * places operands on source slots with it, and the register allocator's
 * bank-conflict repair does the same for an instruction's sources.
 */
#ifndef QLU_OPT_MATCHING_H
#define QLU_OPT_MATCHING_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

typedef struct _MATCHING_GRAPH {
    /* n: the number of rows and of columns. */
    uint32_t uVertexCount;
    /* n x n weights, row-major: pairing row r with column c weighs
     * puWeights[r * n + c]. */
    const uint32_t *puWeights;
} MATCHING_GRAPH;

/*
 * Fills auMatch[r] (n entries) with the column paired with row r, or
 * QLU_UNDEF when row r could only be paired through a weight of 0. Ties go
 * to the lower index. The working arrays come from the compile's pool.
 */
void FindMaximumWeightMatching(COMPILER_STATE *psState, const MATCHING_GRAPH *psGraph,
                               uint32_t *auMatch);

#endif
