/*
 * Comparison tests of the compare instructions, and the total order on
 * instructions by which passes find instructions that compute the same value.
 */
#ifndef QLU_IR_COMPARISON_H
#define QLU_IR_COMPARISON_H

#include <stdint.h>

#include <vector>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _RBTREE RBTREE;

/* The test a compare instruction makes between its first two sources. */
typedef enum _TEST_TYPE {
    TEST_TYPE_INVALID = 0,
    TEST_TYPE_GT = 1,
    TEST_TYPE_GE = 2,
    TEST_TYPE_EQ = 3,
    TEST_TYPE_LT = 4,
    TEST_TYPE_LE = 5,
    TEST_TYPE_NEQ = 6,
    /* The tests of a float minimum (A < B) and maximum (A >= B), each the
     * negation of the other; they cannot be expressed with the operands
     * exchanged. */
    TEST_TYPE_MIN = 7,
    TEST_TYPE_MAX = 8,
    TEST_TYPE_COUNT = 9,
} TEST_TYPE;

/* The logical negation of a test. */
uint32_t InvertTestType(COMPILER_STATE *psState, uint32_t eTestType);
/* The test that gives the same result with the two operands exchanged. */
uint32_t SwapTestType(COMPILER_STATE *psState, uint32_t eTestType);

/* The test of an integer or float compare instruction. */
uint32_t GetInstTestType(COMPILER_STATE *psState, const INST *psInst);
void SetInstTestType(COMPILER_STATE *psState, INST *psInst, uint32_t eTestType);
void InvertInstTest(COMPILER_STATE *psState, INST *psInst);
/* Whether the instruction's test may be replaced by its negation without
 * changing results (not for float compares when special values matter). */
bool CanInvertComparison(COMPILER_STATE *psState, const INST *psInst);

/* Opcodes that honour the reduced-precision flag. */
bool OperationSupportsLowP(uint32_t eOpcode);

/* Signed order of two instructions by opcode, parameters and sources; 0 when
 * they compute the same value (destinations and predicates not compared). */
int32_t CompareInsts(COMPILER_STATE *psState, const INST *psInst1, const INST *psInst2);
/* The order of instruction trees: CompareInsts, then old destinations,
 * predicates where they matter, and the program each instruction is in. */
int32_t CompareInstsForTree(COMPILER_STATE *psState, INST *const *ppsInst1, INST *const *ppsInst2);

/* An instruction tree element: the instruction first, then the user's word. */
typedef struct _INST_TREE_ELEMENT {
    INST *psInst;
    uint64_t uUserData;
} INST_TREE_ELEMENT;

/* An empty tree of INST_TREE_ELEMENTs ordered by CompareInstsForTree. */
RBTREE *CreateInstTree(COMPILER_STATE *psState);

/*
 * A set of instructions, one of each kind, searched by a hash of what the comparison of two
 * instructions looks at first (opcode, precision, sources): a search reads one place of one
 * array and the instructions it compares with, where an ordered tree compares with about log n
 * instructions lying anywhere in memory. Start from {}.
 */
typedef struct _INST_KIND_SLOT {
    uint64_t uHash;
    INST *psInst;
} INST_KIND_SLOT;

typedef struct _INST_KINDS {
    std::vector<INST_KIND_SLOT> asSlots;
    uint32_t uCount;
} INST_KINDS;

/* The place of the instruction of psKinds equal to psInst by CompareInstsForTree (with
 * bWithOldDests) or by CompareInsts, or none. */
INST **FindInstKind(COMPILER_STATE *psState, INST_KINDS *psKinds, INST *psInst, bool bWithOldDests);
/* Adds psInst, of a kind the set does not hold. */
void AddInstKind(INST_KINDS *psKinds, INST *psInst);

#endif /* QLU_IR_COMPARISON_H */
