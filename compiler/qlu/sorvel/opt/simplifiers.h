/*
 * The per-opcode arithmetic-simplification routines that the rows of
 * g_psInstDesc point to. Each takes the instruction and the work list on
 * which it queues the instructions its change may help.
 */
#ifndef QLU_OPT_SIMPLIFIERS_H
#define QLU_OPT_SIMPLIFIERS_H

/* Declares a family of functions with one identical signature from a single list of names, so that
   a table can hold a pointer to any of them in the same column. The list macro is expanded once
   here with a macro that turns a name into a prototype, and it stays defined afterwards, so an
   includer can expand it again with a macro of its own. The three structures are used only through
   pointers, which is why forward declarations are enough and no other header is needed. */
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/* X is applied to each name in turn with nothing between the results, so the macro passed in must
   supply its own separator or terminator. The order has no effect on the prototypes made below.
   Each line but the last ends in a backslash: a name added at the end needs one on the line before
   it, and a // comment inside the list would swallow the names after it, because lines are joined
   before comments are removed. */
#define QLU_SIMPLIFIERS(X)                                                                         \
    X(EliminateMoveInst)                                                                           \
    X(TryEliminateMOVP)                                                                            \
    X(SimplifyUNINIT)                                                                              \
    X(TryEliminateFMOV)                                                                            \
    X(SimplifyFADD)                                                                                \
    X(SimplifyFMULOrFMAD)                                                                          \
    X(SimplifyFloatUnary)                                                                          \
    X(SimplifyAF32)                                                                                \
    X(SimplifyFMinMax)                                                                             \
    X(SimplifyFPOW)                                                                                \
    X(SimplifyFCOMP)                                                                               \
    X(SimplifyIntAddMulMad)                                                                        \
    X(SimplifyNarrowIntMove)                                                                       \
    X(SimplifyIntMove32)                                                                           \
    X(SimplifyMOV64)                                                                               \
    X(SimplifyUDOT8)                                                                               \
    X(SimplifyIntMinMax)                                                                           \
    X(SimplifyADD64)                                                                               \
    X(SimplifyMADD64)                                                                              \
    X(SimplifyIntDivide)                                                                           \
    X(SimplifyShift)                                                                               \
    X(SimplifyBitwise)                                                                             \
    X(SimplifyNOT)                                                                                 \
    X(SimplifyBitFieldExtract)                                                                     \
    X(SimplifyBitScan)                                                                             \
    X(SimplifyBitField4)                                                                           \
    X(SimplifyIntCompare)                                                                          \
    X(SimplifyMOVC)                                                                                \
    X(SimplifyMOVC_PRED)                                                                           \
    X(SimplifyPacking)                                                                             \
    X(SimplifyUnpack32To16)                                                                        \
    X(SimplifyProgPack)                                                                            \
    X(SimplifyIterationCoeffSet)                                                                   \
    X(SimplifyLocalMemAtomic)                                                                      \
    X(SimplifyLaneOp)                                                                              \
    X(SimplifyShaderGroupOrFeedback)                                                               \
    X(SimplifyMemAccess)                                                                           \
    X(SimplifyPHI)                                                                                 \
    X(SimplifyPSBBlend)

/* The semicolon is part of the macro because the list puts none between its entries:
   X(SimplifyNOT) becomes a complete prototype, void SimplifyNOT(...);. The void result means a
   routine cannot tell its caller directly whether it changed anything. */
#define QLU_DECLARE_SIMPLIFIER(name) void name(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList);
/* A definition has to match these parameter types exactly; in C++ a different list would make a
   separate overload and leave the function declared here undefined at link time. */
QLU_SIMPLIFIERS(QLU_DECLARE_SIMPLIFIER)
#undef QLU_DECLARE_SIMPLIFIER

#endif /* QLU_OPT_SIMPLIFIERS_H */
