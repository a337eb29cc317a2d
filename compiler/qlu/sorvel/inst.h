/*
 * The intermediate instruction and its arguments.
 *
 * No pass writes the sources, destinations, old destinations or predicate of
 * an INST directly: the services below keep every argument's use or
 * definition record on the chain of the register it names (usedef.h).
 */
#ifndef QLU_INST_H
#define QLU_INST_H

#include <stddef.h>
#include <stdint.h>

#include "compiler_state.h"
#include "data/smallcontainers.h"
#include "ir/opcodes.h"
#include "ir/srcposition.h"
#include "usedef.h"

/* Register types of an ARG. */
typedef enum _QLU_REGTYPE {
    QLU_REGTYPE_TEMP = 0,
    QLU_REGTYPE_VERTEX_INPUT = 1,
    QLU_REGTYPE_COEFFICIENT = 2,
    QLU_REGTYPE_SHARED = 3,
    QLU_REGTYPE_PIXEL_OUTPUT = 4,
    QLU_REGTYPE_SPECIAL_CONSTANT = 5,
    QLU_REGTYPE_SPECIAL_REGISTER = 6,
    QLU_REGTYPE_OUTPUT = 7, /* outputs of vertex-generating programs */
    QLU_REGTYPE_INTERNAL = 8,
    QLU_REGTYPE_SLOT = 9,
    QLU_REGTYPE_HWTEMP = 10,
    QLU_REGTYPE_HWPREDICATE = 11,
    QLU_REGTYPE_LOCAL_MEM = 12,
    QLU_REGTYPE_IMMEDIATE = 13,
    QLU_REGTYPE_PREDICATE = 14,
    QLU_REGTYPE_DUMMY = 15,
    QLU_REGTYPE_REGARRAY = 16,
    QLU_REGTYPE_UNUSEDSOURCE = 17,
    QLU_REGTYPE_UNUSEDDEST = 18,
    QLU_REGTYPE_NOINDEX = 19,
    QLU_REGTYPE_UNINITIALIZED = 20,
    QLU_REGTYPE_EXECPRED = 21,
    QLU_REGTYPE_WHOLEARRAY = 22,
    QLU_REGTYPE_EMC = 23,
    QLU_REGTYPE_IFEXITPRED = 25,
    QLU_REGTYPE_WCACHE = 26, /* the one-entry W cache of perspective iterations */
    QLU_REGTYPE_MAXIMUM = 29,
    QLU_REGTYPE_UNDEF = 30,
} QLU_REGTYPE;

/* Number of the hardware constant registers. */
#define ISA_C_ECOUNT 128u

struct _ARG {
    uint32_t uType;
    uint32_t uNumber;
    VREGISTER *psRegister;
    uint32_t uArrayOffset;
};

/* Modifier of one float source, kept in the parameter blocks that have them. */
typedef struct _SOURCE_MODIFIER {
    uint8_t bNegate;
    uint8_t bAbsolute;
    uint8_t bFlr;
    uint32_t uComponent;
    uint8_t bClamp;
} SOURCE_MODIFIER;

/* Bits of INST::auFlag. */
#define INST_PRED_NEG 1u
#define INST_NO_LATENCY 2u
#define INST_LOCAL0 3u
#define INST_IN_CONVERT_LIST 4u
#define INST_LOWP 5u
#define INST_IN_UNUSED_DEST_LIST 6u
/* An IMOV that is not a plain copy of its source. */
#define INST_MOV_NOT_COPY 7u
#define INST_ALWAYS_EXECUTE 8u
#define INST_SECONDARY_RESULT 10u
#define INST_PRECISE 11u
#define INST_PRECISE2 12u

/* Weak references: records elsewhere pointing at an instruction or block that may be freed. */
#define WEAK_REF_TYPE_INST 0u
#define WEAK_REF_TYPE_BLOCK 1u

typedef struct _WEAK_REF WEAK_REF;

struct _WEAK_REF_LIST {
    WEAK_REF *psHead;
    WEAK_REF *psTail;
};

typedef struct _WEAK_REF_LINK {
    WEAK_REF *psPrev;
    WEAK_REF *psNext;
} WEAK_REF_LINK;

struct _WEAK_REF {
    uint32_t eType;
    union {
        INST *psInst;
        CODEBLOCK *psBlock;
        void *pvTarget;
    } u;
    WEAK_REF_LINK sTargetLink;
    WEAK_REF_LIST *psOwner;
    WEAK_REF_LINK sOwnerLink;
    /* The target's own list of references to it. */
    WEAK_REF_LIST *psTargetList;
};

/* One bit per source, on an inline word while 32 bits suffice. */
typedef struct _SMALL_BIT_VECTOR {
    uint32_t *puVec;
    uint32_t uLength;
    uint32_t auSmallVec[1];
} SMALL_BIT_VECTOR;

/* Parameter blocks of the instruction types (ir/insttab.h). */
typedef struct _MODIFIER_PARAMS MODIFIER_PARAMS;
typedef struct _SMP_PARAMS SMP_PARAMS;
typedef struct _LDST_PARAMS LDST_PARAMS;
typedef struct _LOADCONST_PARAMS LOADCONST_PARAMS;
typedef struct _CALL_PARAMS CALL_PARAMS;
typedef struct _EMIT_PARAMS EMIT_PARAMS;
typedef struct _FLAG_WORD_PARAMS FLAG_WORD_PARAMS;
typedef struct _UNPCK_PARAMS UNPCK_PARAMS;
typedef struct _MOVHW_PARAMS MOVHW_PARAMS;
typedef struct _PCKMASK_PARAMS PCKMASK_PARAMS;
typedef struct _PCKTO_PARAMS PCKTO_PARAMS;
typedef struct _WORD_PARAMS WORD_PARAMS;
typedef struct _LDSTARRAY_PARAMS LDSTARRAY_PARAMS;
typedef struct _FLAG_PARAMS FLAG_PARAMS;
typedef struct _PHI_PARAMS PHI_PARAMS;
typedef struct _ELEMMOV_PARAMS ELEMMOV_PARAMS;
typedef struct _ITERATION_PARAMS ITERATION_PARAMS;
typedef struct _INTCOMPARE_PARAMS INTCOMPARE_PARAMS;
typedef struct _FLTCOMPARE_PARAMS FLTCOMPARE_PARAMS;
typedef struct _CNDSWITCH_PARAMS CNDSWITCH_PARAMS;
typedef struct _ISPFEEDBACK_PARAMS ISPFEEDBACK_PARAMS;
typedef struct _PHAS_PARAMS PHAS_PARAMS;
typedef struct _DEPFLAG_PARAMS DEPFLAG_PARAMS;
typedef struct _IDF_PARAMS IDF_PARAMS;
typedef struct _MEMATOMIC_PARAMS MEMATOMIC_PARAMS;
typedef struct _SINCOS_PARAMS SINCOS_PARAMS;
typedef struct _CND_PARAMS CND_PARAMS;
typedef struct _IDXRW_PARAMS IDXRW_PARAMS;
typedef struct _MEMDEPS_PARAMS MEMDEPS_PARAMS;
typedef struct _LMATOM_PARAMS LMATOM_PARAMS;
typedef struct _LOADPHASOFFSET_PARAMS LOADPHASOFFSET_PARAMS;
typedef struct _PAIR_FLAGS_PARAMS PAIR_FLAGS_PARAMS;
typedef struct _MEMBARRIER_PARAMS MEMBARRIER_PARAMS;
typedef struct _AF32_PARAMS AF32_PARAMS;
typedef struct _INTHW_PARAMS INTHW_PARAMS;
typedef struct _FOP_PARAMS FOP_PARAMS;
typedef struct _PSB_BLEND_PARAMS PSB_BLEND_PARAMS;
typedef struct _POUTWRITE_PARAMS POUTWRITE_PARAMS;
typedef struct _TWO_WORD_PARAMS TWO_WORD_PARAMS;
typedef struct _BITWISE_GROUP_PARAMS BITWISE_GROUP_PARAMS;
typedef struct _PREDCOMBINE_PARAMS PREDCOMBINE_PARAMS;
typedef struct _DOT8_PARAMS DOT8_PARAMS;
typedef struct _MOV_PARAMS MOV_PARAMS;
typedef struct _DOT_INTRIN_PARAMS DOT_INTRIN_PARAMS;
typedef struct _UNORM8_TO_F16_PARAMS UNORM8_TO_F16_PARAMS;

/*
 * An instruction's place in the list of its opcode. The links live in blocks
 * of their own rather than in the instruction: a walk over one opcode's
 * instructions then follows links that lie together, and its loads of the
 * instructions it visits do not wait on one another, where links inside the
 * scattered records made each step of the walk one more dependent miss.
 */
typedef struct _OPCODE_LIST_NODE {
    SAFE_LIST_ENTRY sLink;
    INST *psInst;
} OPCODE_LIST_NODE;

/*
 * The fields are ordered for the walks: what nearly every pass reads of an
 * instruction (its opcode, counts, argument arrays and place in its block)
 * fills the first 64 bytes, the records and parameters of its arguments the
 * second line; the whole takes five lines, which the pool's class of its
 * size keeps aligned.
 */
struct _INST {
    uint32_t eOpcode;
    uint32_t auFlag[1];
    uint32_t uDestCount;
    uint32_t uArgumentCount;
    ARG *asDest;
    ARG *asArg;
    struct {
        QLU_LIST_ENTRY sEntry;
        uint64_t uPosition;
    } sBlockListLink;
    CODEBLOCK *psBlock;

    USEDEF *asDestUseDef;
    USEDEF *asArgUseDef;
    union {
        void *pvNULL;
        MODIFIER_PARAMS *psModifier;
        MODIFIER_PARAMS *psInt816;
        SMP_PARAMS *psSmp;
        LDST_PARAMS *psLdSt;
        LOADCONST_PARAMS *psLoadConst;
        CALL_PARAMS *psCall;
        EMIT_PARAMS *psEmit;
        FLAG_WORD_PARAMS *psFlagWord;
        UNPCK_PARAMS *psUnpck;
        MOVHW_PARAMS *psMovHw;
        PCKMASK_PARAMS *psPckMask;
        PCKTO_PARAMS *psPckTo;
        WORD_PARAMS *psWord;
        LDSTARRAY_PARAMS *psLdStArray;
        FLAG_PARAMS *psFlag;
        PHI_PARAMS *psPhi;
        FLAG_PARAMS *psMovp;
        ELEMMOV_PARAMS *psElemMov;
        ITERATION_PARAMS *psIteration;
        INTCOMPARE_PARAMS *psIntCompare;
        FLTCOMPARE_PARAMS *psFltCompare;
        CNDSWITCH_PARAMS *psCndSwitch;
        ISPFEEDBACK_PARAMS *psISPFeedback;
        PHAS_PARAMS *psPhas;
        DEPFLAG_PARAMS *psDepFlag;
        IDF_PARAMS *psIdf;
        MEMATOMIC_PARAMS *psMemAtomic;
        FLAG_PARAMS *psEPJump;
        SINCOS_PARAMS *psSinCos;
        CND_PARAMS *psCnd;
        IDXRW_PARAMS *psIdxRW;
        MEMDEPS_PARAMS *psMemDepsOnly;
        LMATOM_PARAMS *psLMAtom;
        LOADPHASOFFSET_PARAMS *psLoadPHASOffset;
        PAIR_FLAGS_PARAMS *psPairFlags;
        MEMBARRIER_PARAMS *psMemBarrier;
        AF32_PARAMS *psAF32;
        INTHW_PARAMS *psIntHw;
        FOP_PARAMS *psFOP;
        PSB_BLEND_PARAMS *psPsbBlend;
        POUTWRITE_PARAMS *psPOutWrite;
        TWO_WORD_PARAMS *psTwoWord;
        BITWISE_GROUP_PARAMS *psGroupBitwise;
        PREDCOMBINE_PARAMS *psPredCombine;
        DOT8_PARAMS *psDot8;
        MOV_PARAMS *psMov;
        DOT_INTRIN_PARAMS *psDot_Intrin;
        DOT_INTRIN_PARAMS *psDot_F16;
        UNORM8_TO_F16_PARAMS *psUNorm8_To_F16;
    } u;
    uint32_t uId;
    uint32_t uGlobalId;
    ARG sPredSrc;
    ARG **apsOldDest;

    USEDEF **apsOldDestUseDef;
    uint8_t *abDestLive;
    /* Per destination: the list of its symbolic-debug entries. */
    QLU_LIST *apsDestDbgData;
    /* What a free reads besides follows the destination arrays, which it reads too, so that
     * freeing an instruction reads its first three lines only: the predicate's record after them
     * is read only for a predicated instruction, and the fields after that not at all. */
    OPCODE_LIST_NODE *psOpcodeNode; /* NULL while the opcode is unlisted */
    WEAK_REF_LIST sWeakRefList;
    SMALL_BIT_VECTOR sArgGrouped;
    USEDEF sPredSrcUseDef;
    struct {
        uint32_t eKind;
        uint32_t uNum;
    } sSetFence;
    uint32_t uDeschedFenceMask;
    uint32_t uStallFenceMask;
    SOURCE_POSITION sSrcPosition;
    struct {
        INST *psPrev;
        INST *psNext;
    } sWorkListLink;
};

static_assert(sizeof(INST) > 256 && sizeof(INST) <= 320, "an instruction takes five cache lines");
static_assert(offsetof(INST, sArgGrouped) + sizeof(SMALL_BIT_VECTOR) <= 3 * 64,
              "what a free reads lies in an instruction's first three lines");

/* Flag bits. */
inline bool GetBit(const uint32_t *puArray, uint32_t uBit)
{
    return (puArray[uBit / 32] & (1u << (uBit % 32))) != 0;
}
inline void SetBit(uint32_t *puArray, uint32_t uBit, bool bValue)
{
    if (bValue)
        puArray[uBit / 32] |= 1u << (uBit % 32);
    else
        puArray[uBit / 32] &= ~(1u << (uBit % 32));
}

/* Arguments (the record itself). */
inline uint32_t GetArgumentCount(const INST *psInst)
{
    return psInst->uArgumentCount;
}
void InitArg(ARG *psArg);
ARG MakeArg(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber);
void MakeConstArg(COMPILER_STATE *psState, uint32_t uValue, ARG *psArg);
void MakeSpecialConstArg(COMPILER_STATE *psState, uint32_t uValue, ARG *psArg);
void MakeFixedRegArg(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx, ARG *psArg);
bool EqualArgs(const ARG *psArg1, const ARG *psArg2);
int32_t CompareArgs(const ARG *psArg1, const ARG *psArg2);

/* Weak references. */
void WeakRefListAddInst(COMPILER_STATE *psState, WEAK_REF_LIST *psList, INST *psInst);
void WeakRefListAddTarget(COMPILER_STATE *psState, WEAK_REF_LIST *psList, uint32_t eType, void *pvTarget,
                          WEAK_REF_LIST *psTargetList);
bool WeakRefListPop(COMPILER_STATE *psState, WEAK_REF_LIST *psList, INST **ppsInst, CODEBLOCK **ppsBlock);
/* Drops every reference to a target that is about to be freed. */
void WeakRefFreeAllToTarget(COMPILER_STATE *psState, WEAK_REF_LIST *psTargetList);

/* Creation and shape. */
INST *AllocInst(COMPILER_STATE *psState, const INST *psModel);
INST *CreateMoveInst(COMPILER_STATE *psState, const ARG *psDest, const ARG *psSrc, const INST *psModel);
/* A move of psSrc, modelled on psFrom, that takes over psFrom's destination 0. */
INST *CreateMoveTakingDest(COMPILER_STATE *psState, const ARG *psSrc, INST *psFrom);
INST *DuplicateInst(COMPILER_STATE *psState, INST *psModel);
INST *DuplicateInstWithDests(COMPILER_STATE *psState, INST *psModel);
void SetOpcodeAndDestCount(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode, uint32_t uDestCount);
void SetOpcode(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode);
uint32_t GetDefaultDestCount(uint32_t eOpcode);
void ModifyOpcode(COMPILER_STATE *psState, INST *psInst, uint32_t eNewOpcode);
void ModifyOpcodeKeepFlag(COMPILER_STATE *psState, INST *psInst, uint32_t eNewOpcode);
void ClearInstParams(COMPILER_STATE *psState, INST *psInst);
void SetArgumentCount(COMPILER_STATE *psState, INST *psInst, uint32_t uCount);
void SetDestCount(COMPILER_STATE *psState, INST *psInst, uint32_t uCount);
void SetStoreSourceArray(COMPILER_STATE *psState, INST *psInst, uint32_t uArrayNum, uint32_t uArrayOffset);
void SetLoadDestArray(COMPILER_STATE *psState, INST *psInst, uint32_t uArrayNum, uint32_t uArrayOffset);
void CopyInst(COMPILER_STATE *psState, INST *psDest, INST *psSrc);
void MoveAllDestsAndPredicate(COMPILER_STATE *psState, INST *psDest, INST *psSrc);
void SetDestFromInstDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, INST *psFrom, uint32_t uFromIdx);
void ExpandOldDestsToMoves(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWeakRefList);
void SetCallTarget(COMPILER_STATE *psState, INST *psCallInst, FUNC *psFunc);
/* Makes psInst, where it stands, what a new instruction modelled on it would be once given
 * eOpcode, uDestCount destinations, psInst's predicate, and moved over from psInst its sources
 * auArgFrom[i] (one entry for each of eOpcode's default arguments) and its destinations with
 * their old destinations auDestFrom[i] (QLU_UNDEF leaves a slot as a new instruction's, each old
 * slot taken once), and psInst then freed: it takes the next instruction number, and its records
 * sort in their chains as the new instruction's would. No instruction is allocated or freed. */
void RenewInstInPlace(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode, uint32_t uDestCount,
                      const uint32_t *auArgFrom, const uint32_t *auDestFrom);
void FreeInst(COMPILER_STATE *psState, INST *psInst);
void RemoveAndFreeInst(COMPILER_STATE *psState, INST *psInst);
void ProcessUnusedDestWorkList(COMPILER_STATE *psState);

/* Compile set-up and teardown of the instruction records. */
void SetupInstructionState(COMPILER_STATE *psState);
/* Frees every instruction that is in no block (at the end of a compile). */
void FreeUnplacedInsts(COMPILER_STATE *psState);

/* Per-opcode lists. */
typedef struct _OPCODE_INST_ITERATOR {
    SAFE_LIST_ITERATOR sIter;
} OPCODE_INST_ITERATOR;
typedef void (*PFN_INST_CALLBACK)(COMPILER_STATE *psState, INST *psInst, void *pvData);

void OpcodeInstIterator_Init(COMPILER_STATE *psState, uint32_t eOpType, OPCODE_INST_ITERATOR *psIter);
bool OpcodeInstIterator_Continue(const OPCODE_INST_ITERATOR *psIter);
INST *OpcodeInstIterator_Current(const OPCODE_INST_ITERATOR *psIter);
void OpcodeInstIterator_Next(OPCODE_INST_ITERATOR *psIter);
void OpcodeInstIterator_Finalise(OPCODE_INST_ITERATOR *psIter);
bool ProgramHasOpcode(COMPILER_STATE *psState, uint32_t eOpcode);
/* The instruction of an entry of asOpcodeInstList; NULL for NULL. */
inline INST *InstOfOpcodeLink(SAFE_LIST_ENTRY *psEntry)
{
    return psEntry != NULL ? QLU_CONTAINER_OF(psEntry, OPCODE_LIST_NODE, sLink)->psInst : NULL;
}
void ForEachInstWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode, PFN_INST_CALLBACK pfnCallback, void *pvData);
void ForEachInstWithOpcodes(COMPILER_STATE *psState, uint32_t uCount, const uint32_t *peOpcodes,
                            PFN_INST_CALLBACK pfnCallback, void *pvData);

/* Destinations. */
void ClearDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx);
void SetDestFromArg(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, const ARG *psArg);
void SetDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, uint32_t uType, uint32_t uNumber);
void SetDestUnused(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx);
void SetDestRegArrayElement(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, uint32_t uArrayNum,
                            uint32_t uArrayOffset);
void SetDestWholeArray(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, uint32_t uArrayNum);
void MoveDest(COMPILER_STATE *psState, INST *psMoveToInst, uint32_t uMoveToIdx, INST *psMoveFromInst,
              uint32_t uMoveFromIdx);
void MoveDestWithOldDest(COMPILER_STATE *psState, INST *psTo, uint32_t uToIdx, INST *psFrom, uint32_t uFromIdx);

/* Old destinations. */
void SetOldDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, const ARG *psArg);
void MoveOldDest(COMPILER_STATE *psState, INST *psTo, uint32_t uToIdx, INST *psFrom, uint32_t uFromIdx);
void MoveOldDestToSrc(COMPILER_STATE *psState, INST *psMoveToInst, uint32_t uMoveToIdx, INST *psMoveFromInst,
                      uint32_t uMoveFromIdx);

/* Sources. */
void SetSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t uType, uint32_t uNumber);
void SetSrcFromArg(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, const ARG *psArg);
void SetSrcRegArrayElement(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t uArrayNum,
                           uint32_t uArrayOffset);
void SetSrcWholeArray(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t uArrayNum);
void SetSrcUnused(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx);
void SetSrcSpecialConst(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t uValue);
void SetSrcSpecialConstFloat(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, float fValue);
void ChangeImmediateSrcValue(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t uValue);
void CopySrc(COMPILER_STATE *psState, INST *psCopyToInst, uint32_t uCopyToIdx, INST *psCopyFromInst,
             uint32_t uCopyFromIdx);
void MoveSrc(COMPILER_STATE *psState, INST *psMoveToInst, uint32_t uMoveToIdx, INST *psMoveFromInst,
             uint32_t uMoveFromIdx);
void SwapArgsBetweenInsts(COMPILER_STATE *psState, INST *psInst1, uint32_t uSrc1Idx, INST *psInst2,
                          uint32_t uSrc2Idx);

/* Immediates and hardware constants. */
uint32_t GetHardwareConstantValue(COMPILER_STATE *psState, uint32_t uConstIdx);
bool IsImmediateOrSpecialConstArg(const ARG *psArg);
bool IsImmediateSrc(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puValue);
bool IsImmediateSrcOfValue(COMPILER_STATE *psState, const ARG *psArg, uint32_t uValue);
bool IsZeroImmediateSrc(COMPILER_STATE *psState, const ARG *psArg);
int32_t FindFirstImmediateSrc(COMPILER_STATE *psState, INST *psInst, uint32_t *puValue);
int32_t FindIntegerImmediateSrc(COMPILER_STATE *psState, INST *psInst, uint64_t *puValue);
bool GetIntegerImmediateSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint64_t *puValue);
int32_t FindIntegerImmediateSrc0Or1(COMPILER_STATE *psState, INST *psInst, uint64_t *puValue);

/* Predicates. */
void SetInstPredicate(COMPILER_STATE *psState, INST *psInst, const ARG *psPred, bool bNegate);
void ClearInstPredicate(COMPILER_STATE *psState, INST *psInst);
void CopyInstPredicate(COMPILER_STATE *psState, INST *psDest, const INST *psSrc);
void GetInstPredicate(const INST *psInst, uint32_t *puPredNum, bool *pbNegate);
/* Whether the instruction is predicated on the negation of its predicate register. */
bool IsPredicateNegate(const INST *psInst);
int32_t ComparePredicates(const INST *psInst1, const INST *psInst2);
bool EqualPredicates(const INST *psInst1, const INST *psInst2);
bool PredicatesComplementary(const INST *psInst1, const INST *psInst2);
bool DestHasUseOutsidePredicate(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx);

/* The few properties and modifier services the life cycle relies on. */
void ClearSourceModifier(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx);
bool InstHasSideEffects(const INST *psInst);
bool InstKeepsUnusedDests(const INST *psInst);

/* Integer data types of the integer instructions. */
typedef struct _INTEGER_DATA_TYPE {
    uint32_t aeArithOpcodes[4]; /* move, add, multiply, multiply-add */
    uint32_t eCompareOpcode;
    uint32_t eCompareMaskOpcode;
    uint32_t uBitWidth;
    uint32_t bSigned;
    uint32_t uMaxUnsignedValue;
    uint32_t uReserved0;
    uint32_t auMinSignedValue[2]; /* 64-bit, low word first */
    uint32_t auMaxSignedValue[2];
    uint32_t uMaxValueIfUnsigned; /* 0 for a signed type */
    uint32_t uByteMask;
    uint32_t eOtherSignedness;
    uint32_t uReserved1;
} INTEGER_DATA_TYPE;

#define INTEGER_DATA_TYPE_U8 0u
#define INTEGER_DATA_TYPE_S8 1u
#define INTEGER_DATA_TYPE_U16 2u
#define INTEGER_DATA_TYPE_S16 3u
#define INTEGER_DATA_TYPE_U32 4u
#define INTEGER_DATA_TYPE_S32 5u
#define INTEGER_DATA_TYPE_COUNT 6u
#define INTEGER_DATA_TYPE_NONE 7u

extern const INTEGER_DATA_TYPE g_asIntegerDataType[INTEGER_DATA_TYPE_COUNT];
uint32_t GetInstIntegerDataTypeIndex(const INST *psInst);
const INTEGER_DATA_TYPE *GetInstIntegerDataType(COMPILER_STATE *psState, const INST *psInst);

/* Whether any destination of the instruction carries symbolic-debug entries. */
bool InstHasDestDbgData(const INST *psInst);

#endif /* QLU_INST_H */
