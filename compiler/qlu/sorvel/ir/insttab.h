/*
 * What every intermediate opcode is: its row of g_psInstDesc (instruction
 * type, flags, default source count, pipe, simplifier), and per instruction
 * type the parameter block hanging from INST::u with the four callbacks of
 * g_asInstType that create, free, compare and copy it.
 */
#ifndef QLU_IR_INSTTAB_H
#define QLU_IR_INSTTAB_H

#include <stdint.h>

#include "inst.h"

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

/* INST_DESC::uFlags (DESC_FLAGS_*) and INST_DESC::uFlags2 (DESC_FLAGS2_*). */
enum : uint32_t {
#define QLU_DESC_FLAG(bit, name) DESC_FLAGS_##name = 1u << (bit),
#define QLU_DESC_FLAG2(bit, name) DESC_FLAGS2_##name = 1u << (bit),
#include "ir/instflags.def"
#undef QLU_DESC_FLAG
#undef QLU_DESC_FLAG2
};

/*
 * Execution pipes of INST_DESC::ePipe. GetInstPipe refines the table's pipe
 * per instruction into the _SLOT, _BUFFER1 and _ORDERED variants, which no
 * row names. Pipes 16, 17 and 19 are named for the opcodes that use them.
 */
typedef enum _INST_PIPE {
    INST_PIPE_FLOAT = 0,
    INST_PIPE_INTEGER = 1,
    INST_PIPE_MOVE = 2,
    INST_PIPE_MOVE_SLOT = 3,
    INST_PIPE_ITERATION = 4,
    INST_PIPE_MEMORY = 5,
    INST_PIPE_LOADSTORE = 6,
    INST_PIPE_MEMORY_BUFFER1 = 7,
    INST_PIPE_BARRIER = 8,
    INST_PIPE_BARRIER_ORDERED = 9,
    INST_PIPE_SAMPLE = 10,
    INST_PIPE_RESERVED_11 = 11,
    INST_PIPE_COMPLEX = 12,
    INST_PIPE_COMPLEX_SLOT = 13,
    INST_PIPE_CONTROL = 14,
    INST_PIPE_CONDITION = 15,
    INST_PIPE_SAMPLE_PAIR = 16,
    INST_PIPE_FEEDBACK = 17,
    INST_PIPE_LOCAL_ATOMIC = 18,
    INST_PIPE_OUTPUT_AUX = 19,
    INST_PIPE_PIXEL_OUTPUT = 20,
    INST_PIPE_COUNT = 21,
    INST_PIPE_UNDEF = 22, /* no pipe: pseudo-instructions */
} INST_PIPE;

typedef void (*PFN_SIMPLIFY_INST)(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList);

typedef struct _INST_DESC {
    uint32_t uFlags;
    uint32_t uFlags2;
    uint32_t uDefaultArgumentCount;
    uint8_t bCanBePredicated;
    uint32_t eType;
    PFN_SIMPLIFY_INST pfSimplify;
    uint32_t ePipe;
} INST_DESC;

extern const INST_DESC (&g_psInstDesc)[IOPCODE_MAX];

/* The opcode's name as ir/iopcodes.def writes it ("IMOV"), "?" for no opcode. */
const char *GetOpcodeName(uint32_t eOpcode);

typedef enum _QLU_INST_TYPE {
    QLU_INST_TYPE_NONE = 0,
    QLU_INST_TYPE_MODIFIER = 1,
    QLU_INST_TYPE_INT8ALU = 2,
    QLU_INST_TYPE_INT16ALU = 3,
    QLU_INST_TYPE_INT32MOD = 4,
    QLU_INST_TYPE_SMP = 5,
    QLU_INST_TYPE_LDST = 6,
    QLU_INST_TYPE_LOADCONST = 7,
    QLU_INST_TYPE_CALL = 8,
    QLU_INST_TYPE_EMIT = 9,
    QLU_INST_TYPE_FLAG_WORD = 10,
    QLU_INST_TYPE_UNPCK = 11,
    QLU_INST_TYPE_MOVHW = 12,
    QLU_INST_TYPE_PCKMASK = 13,
    QLU_INST_TYPE_PCKTO = 14,
    QLU_INST_TYPE_REGCOUNT = 15,
    QLU_INST_TYPE_LDSTARRAY = 16,
    QLU_INST_TYPE_BRANCH_FLAG = 17,
    QLU_INST_TYPE_PHI = 18,
    QLU_INST_TYPE_MOVP = 19,
    QLU_INST_TYPE_ELEMMOV = 20,
    QLU_INST_TYPE_ITERATION = 21,
    QLU_INST_TYPE_INTCOMPARE = 22,
    QLU_INST_TYPE_FLTCOMPARE = 23,
    QLU_INST_TYPE_CNDSWITCH = 24,
    QLU_INST_TYPE_ISPFEEDBACK = 25,
    QLU_INST_TYPE_PHAS = 26,
    QLU_INST_TYPE_DEPFLAG = 27,
    QLU_INST_TYPE_IDF = 28,
    QLU_INST_TYPE_MEMATOMIC = 29,
    QLU_INST_TYPE_EPJUMP = 30,
    QLU_INST_TYPE_WORD31 = 31,
    QLU_INST_TYPE_SHADERGROUP = 32,
    QLU_INST_TYPE_SINCOS = 33,
    QLU_INST_TYPE_CND = 34,
    QLU_INST_TYPE_IDXRW = 35,
    QLU_INST_TYPE_LMREADWRITE = 36,
    QLU_INST_TYPE_LMATOM = 37,
    QLU_INST_TYPE_LOADPHASOFFSET = 38,
    QLU_INST_TYPE_PAIR_FLAGS = 39,
    QLU_INST_TYPE_MEMBARRIER = 40,
    QLU_INST_TYPE_AF32 = 41,
    QLU_INST_TYPE_INTHW = 42,
    QLU_INST_TYPE_FOP = 43,
    QLU_INST_TYPE_PSB_BLEND = 44,
    QLU_INST_TYPE_POUTWRITE = 45,
    QLU_INST_TYPE_TWO_WORD = 46,
    QLU_INST_TYPE_GROUPBITWISE = 47,
    QLU_INST_TYPE_PREDCOMBINE = 48,
    QLU_INST_TYPE_TWO_FLAGS = 49,
    QLU_INST_TYPE_SHUFFLE = 50,
    QLU_INST_TYPE_DOT8 = 51,
    QLU_INST_TYPE_UNUSED52 = 52,
    QLU_INST_TYPE_MOV = 53,
    QLU_INST_TYPE_DOT_INTRIN = 54,
    QLU_INST_TYPE_DOT_F16 = 55,
    QLU_INST_TYPE_UNORM8_TO_F16 = 56,
    QLU_INST_TYPE_INVALID = 57,
    QLU_INST_TYPE_COUNT = 58,
} QLU_INST_TYPE;

typedef struct _INST_TYPE_CALLBACKS {
    void (*pfInitInst)(COMPILER_STATE *psState, INST *psInst);
    void (*pfClearInst)(COMPILER_STATE *psState, INST *psInst);
    int32_t (*pfCompareInst)(COMPILER_STATE *psState, const INST *psInst1, const INST *psInst2);
    void (*pfCopyInst)(COMPILER_STATE *psState, INST *psDestInst, const INST *psSrcInst);
} INST_TYPE_CALLBACKS;

extern const INST_TYPE_CALLBACKS g_asInstType[QLU_INST_TYPE_COUNT];

void CopyInstParams(COMPILER_STATE *psState, INST *psDestInst, const INST *psSrcInst);

/* Memory dependencies: which buffers an instruction may read or write. */
/* The per-instance private scratch area (register arrays and spilled values). */
#define LDST_BUFFER_TYPE_PRIVATE_SCRATCH 2u
#define LDST_BUFFER_TYPE_LOCALM 3u
/* The pixel's accumulation buffer, which a pixel program may load. */
#define LDST_BUFFER_TYPE_ACCUM_BUFFER 5u
#define LDST_BUFFER_TYPE_SAMPLER 8u
#define LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT 9u
#define MEMDEP_WHOLE_BUFFER 0xFFFFFFFFu

typedef struct _MEM_DEP {
    uint32_t eBufferType;
    uint32_t uIndex;
} MEM_DEP;

typedef struct _MEM_DEPS {
    uint32_t uCount;
    MEM_DEP *asBuffers;
} MEM_DEPS;

/* Ordering level, scope, cache persistence and access mode of a memory access. */
typedef struct _MEM_ACCESS_DETAILS {
    uint32_t eLevel;
    uint32_t eScope;
    uint32_t ePersistence;
    uint32_t eAccessMode;
} MEM_ACCESS_DETAILS;

typedef struct _MEM_ORDERING {
    uint32_t eLevel;
    uint32_t eScope;
} MEM_ORDERING;

#define MAX_MODIFIER_SOURCES 4u
#define MAX_FLTCOMPARE_MODIFIER_SOURCES 2u
#define INTHW_SOURCE_COUNT 5u
#define LONG_SIZE 4u

struct _MODIFIER_PARAMS { /* types 1 to 4 */
    uint8_t bSaturate;
    SOURCE_MODIFIER asSrcMod[MAX_MODIFIER_SOURCES];
};

struct _SMP_PARAMS { /* type 5 */
    uint32_t uDataSize;
    uint8_t bFloatResult;
    uint32_t uCoordCount;
    uint32_t uGradArgCount;
    int32_t iTextureIndex;
    uint32_t eImageType;
    uint32_t eReturnData;
    uint32_t eFilterMode;
    uint8_t bProjected;
    uint8_t bLookupOptionsFromOffsets;
    uint8_t bArrayIndex;
    uint8_t bUnnormalisedCoords;
    uint8_t bIntCoord;
    uint32_t uChannelCount;
    uint8_t bLookupOptionsFromSampleIdx;
    uint8_t bPackedF16Result;
    MEM_DEPS sMemDeps;
    MEM_ACCESS_DETAILS sDetails;
    uint8_t bPCF;
    uint8_t bF16Result;
    uint8_t bF16Coords;
    uint8_t bPackedCoords;
    uint8_t bPassFlag18;
    uint8_t bLinearFilterEmulation;
    uint8_t bReductionFilterEmulation;
    uint8_t bMinLOD;
    uint8_t bExtraResult;
    int32_t iGatherChannel;
    uint8_t bPassFlag30;
    /* The encoding waits for the result through the sample's own fence;
     * cleared where a later instruction waits on that fence anyway. */
    uint8_t bFenceWait;
    /* A fetch by integer coordinates whose range check is in place. */
    uint8_t bRangeChecked;
};

struct _LDST_PARAMS { /* type 6 */
    MEM_DEPS sMemDeps;
    uint32_t uBurstLengthInBytes;
    uint8_t abFlags[4];
    uint8_t bFlag5;
    MEM_ACCESS_DETAILS sDetails;
    uint32_t uWord;
    /* One debug-entry list per 32-bit word of the burst, or none. */
    QLU_LIST *asWordDbgData;
    const UNIFLEX_BUFFER_ACCESS_DESC *psBufferAccess;
};

struct _LOADCONST_PARAMS { /* type 7 */
    uint32_t uOffset;
    uint32_t uBuffer;
    uint32_t eFormat;
    uint32_t uStride;
};

struct _CALL_PARAMS { /* type 8 */
    INST *psNextCallSite;
    FUNC *psTarget;
    void *pvData;
};

/* Operations of an IEMIT. */
#define EMIT_OPERATION_EMIT 1u
#define EMIT_OPERATION_CUT 2u
#define EMIT_OPERATION_EMIT_THEN_CUT 3u

struct _EMIT_PARAMS { /* type 9 */
    uint32_t eOperation;
    uint32_t uStream;
};

struct _FLAG_WORD_PARAMS { /* type 10 */
    uint8_t bFlag;
    uint32_t uWord;
};

struct _UNPCK_PARAMS { /* type 11 */
    uint32_t uComponent;
    uint8_t bScale;
    uint8_t bRoundToZero;
    uint8_t bThird;
    uint32_t eSrcFormat;
};

/* eIndexType of MOVHW_PARAMS: which side of the move is indexed. */
#define MOVHW_INDEX_NONE 0u
#define MOVHW_INDEX_SRC 1u
#define MOVHW_INDEX_DST 2u

struct _MOVHW_PARAMS { /* type 12 */
    uint32_t uRegCount; /* elements copied */
    uint32_t eIndexType;
    uint32_t uSourceCopySizeInBytes; /* bytes read per element */
    uint32_t uDestCopySizeInBytes;   /* bytes written per element */
    /* Of the indexed read or write the move came from: the index alignment and the bytes it
     * copied (12 for a coefficient set); one index step covers their product. */
    uint32_t uIndexAlignment;
    uint32_t uIndexedCopySizeInBytes;
    MEM_DEPS sMemDeps;
    MEM_ORDERING sOrdering;
    uint32_t eConversion;
    uint32_t uSwizzle; /* the component selectors of source 0, element 0 in bits 0-3 */
    /* Where the data is a coefficient set: the position (0 to 2) of the addressed coefficient. */
    uint32_t uCoeffOffset;
};

struct _PCKMASK_PARAMS { /* type 13 */
    uint32_t uDestElem;
    uint32_t uLiveBytes;
    uint8_t bFlag;
};

struct _PCKTO_PARAMS { /* type 14 */
    uint32_t eDestFormat;
    uint32_t uChanCount;
    uint8_t bScale;
    uint32_t eRoundMode;
};

struct _WORD_PARAMS { /* types 15, 31, 32, 50 */
    uint32_t uWord;
};

struct _LDSTARRAY_PARAMS { /* type 16 */
    uint32_t uArrayNum;
    uint32_t uStaticOffset; /* in components */
    uint32_t uRelativeStrideInComponents;
};

struct _FLAG_PARAMS { /* types 17, 19, 30, 45, 56 */
    uint8_t bFlag;
};

struct _PHI_PARAMS { /* type 18 */
    uint32_t uLiveBytes;
    INST *psInst;
    QLU_LIST_ENTRY sPhiListLink;
};

struct _ELEMMOV_PARAMS { /* type 20 */
    uint32_t uElemStartInBytes;
    uint32_t uElemSizeInBytes;
    uint32_t uLiveBytes;
};

/* The W-cache mode of a perspective iteration (ITERATION_PARAMS::uWord): it may take part in the
 * cache, computes W and writes it to the cache, or reads W from the cache. */
#define ITERATION_WCACHE_MODE_ANY 1u
#define ITERATION_WCACHE_MODE_WRITE 2u
#define ITERATION_WCACHE_MODE_READ 3u

struct _ITERATION_PARAMS { /* type 21 */
    uint32_t uWord;
    uint8_t bF16Dest;
    uint32_t uMode; /* sample location: ITERATION_MODE_* */
    uint32_t uRepeat;
    uint8_t abFlags[2];
    /* 1 when argument 2 carries a dynamic index, QLU_UNDEF when unused. */
    uint32_t uIndexAlignment;
};

struct _INTCOMPARE_PARAMS { /* type 22 */
    uint32_t eTestType;
};

struct _FLTCOMPARE_PARAMS { /* type 23 */
    uint32_t eTestType;
    SOURCE_MODIFIER asSrcMod[MAX_FLTCOMPARE_MODIFIER_SOURCES];
};

struct _CNDSWITCH_PARAMS { /* type 24 */
    INST *psOtherInst;
};

/* Operands of IISPFEEDBACK and IISPCFB: destination 0 an optional predicate result, destination 1
 * and source 3 the feedback-state register that chains the feedbacks in program order. */
#define ISPCFB_PREDICATE_DESTINDEX 0u
#define ISPFEEDBACK_CFBORDER_DESTINDEX 1u
#define ISPFEEDBACK_PREDICATE_ARGINDEX 0u
#define ISPFEEDBACK_CFBORDER_ARGINDEX 3u
#define ISPFEEDBACK_DEST_COUNT 2u

struct _ISPFEEDBACK_PARAMS { /* type 25 */
    uint8_t bCoverage;
    uint8_t bDepth;
    uint8_t bStencil;
    uint8_t bFlag4;
    /* Copied from the pixel state's feedback inhibition; execution predication discards on its
     * negation, so a set flag may invert the sense of source 0. */
    uint8_t bFlag5;
};

struct _PHAS_PARAMS { /* type 26 */
    uint8_t bFlag;
    uint32_t uWord;
    INST *psLoadInst;
};

struct _DEPFLAG_PARAMS { /* type 27 */
    uint32_t uWord;
    uint8_t bFlag;
    MEM_DEPS sMemDeps;
};

struct _IDF_PARAMS { /* type 28 */
    uint8_t bFlag;
    MEM_DEPS sMemDeps;
    MEM_ORDERING sOrdering;
    uint8_t bFlag2;
};

struct _MEMATOMIC_PARAMS { /* type 29 */
    uint32_t eOperation;
    MEM_DEPS sMemDeps;
    MEM_ACCESS_DETAILS sDetails;
    uint8_t bFlag;
    uint8_t bRangeChecked;
    const UNIFLEX_BUFFER_ACCESS_DESC *psBufferAccess;
};

struct _AF32_PARAMS { /* type 41, and inside type 33 */
    SOURCE_MODIFIER sSrcMod;
    uint32_t auFormat[2];
    uint32_t uWord;
    uint32_t uLiveBytes;
};

struct _SINCOS_PARAMS { /* type 33 */
    uint8_t bFlag;
    AF32_PARAMS sAF32;
};

struct _CND_PARAMS { /* type 34 */
    uint8_t abFlags[2];
    uint32_t uWord;
};

/* Sources of IIDXLOAD and IIDXSTORE: the index in elements and its update. */
#define IDXRW_INDEX_ADDR_ARGINDEX 1u
#define IDXRW_INDEX_MOD_ARGINDEX 2u

struct _IDXRW_PARAMS { /* type 35 */
    uint32_t uCopySizeInBytes;
    uint32_t uIndexAlignment;
    /* Non-zero where the encoding takes register-array offsets above 255. */
    uint32_t bWideArrayOffset;
    MEM_DEPS sMemDeps;
    uint32_t eIdxOperation;
    uint32_t eTestOperation;
    uint32_t uElementCount;
    MEM_ORDERING sOrdering;
    uint8_t bTwelveBytes;
    uint32_t uIndexUnits;
};

struct _MEMDEPS_PARAMS { /* type 36 */
    MEM_DEPS sMemDeps;
};

struct _LMATOM_PARAMS { /* type 37 */
    uint32_t uWord;
    uint8_t bFlag;
    MEM_DEPS sMemDeps;
    uint8_t bReinitBarrier;
};

struct _LOADPHASOFFSET_PARAMS { /* type 38 */
    INST *psPHASInst;
};

struct _PAIR_FLAGS_PARAMS { /* type 39 */
    uint32_t auWord[2];
    uint8_t abFlags[2];
};

struct _MEMBARRIER_PARAMS { /* type 40 */
    MEM_DEPS sMemDeps;
    MEM_ORDERING sOrdering;
    uint32_t uWord;
    uint8_t abFlags[2];
};

/* Operand roles of IINTHW: four ALU slots (a 64-bit source takes slot s and s + 2), then the
 * predicate; D0 the result or its low half, D1 the high half, D2 the test's predicate. */
#define INTHW_ALU_SOURCE_COUNT 4u
/* The source slots of either pipelined instruction, IINTHW and IGROUPBITWISE. */
#define PIP_ALU_SOURCE_COUNT INTHW_ALU_SOURCE_COUNT
#define INTHW_SOURCE1 1u
#define INTHW_PREDICATE_SRCIDX 4u
#define INTHW_D0_DESTIDX 0u
#define INTHW_D1_DESTIDX 1u
#define INTHW_PREDICATE_DESTIDX 2u

/* eOp */
#define INTHW_OPCODE_MOV 1u
#define INTHW_OPCODE_MUL 2u
#define INTHW_OPCODE_ADD 3u
#define INTHW_OPCODE_MAD 4u

/* eMOVC: what a test or the predicate source selects between. */
#define ISA_INT_MOVC_NONE 0u
#define ISA_INT_MOVC_TB1B0 1u /* test: uBypass1, else uBypass0 */
#define ISA_INT_MOVC_TRB 2u   /* test: the ALU result, else uBypass0 */
#define ISA_INT_MOVC_PB1B0 3u /* predicate source: uBypass1, else uBypass0 */
#define ISA_INT_MOVC_PRB 4u   /* predicate source: the ALU result, else uBypass0 */

/* eTestOp: 0-2 compare the result with zero, 3-8 with the source uTestRHS names. */
#define INTHW_TEST_EQZ 0u
#define INTHW_TEST_GTZ 1u
#define INTHW_TEST_GEZ 2u
#define INTHW_TEST_EQ 3u
#define INTHW_TEST_GT 4u
#define INTHW_TEST_GE 5u
#define INTHW_TEST_NE 6u
#define INTHW_TEST_LT 7u
#define INTHW_TEST_LE 8u
#define INTHW_TEST_ALLBITS 9u /* every source bit matters */
#define INTHW_TEST_NONE 12u

/* The data types of IINTHW sources and results: INTEGER_DATA_TYPE extended by 64 bits. */
#define INTHW_FORMAT_U8 0u
#define INTHW_FORMAT_S8 1u
#define INTHW_FORMAT_U16 2u
#define INTHW_FORMAT_S16 3u
#define INTHW_FORMAT_U32 4u
#define INTHW_FORMAT_S32 5u
#define INTHW_FORMAT_U64 6u
#define INTHW_FORMAT_S64 7u
#define INTHW_FORMAT_COUNT 8u

typedef struct _INTHW_SOURCE_MODIFIER {
    uint32_t eFormat;
    uint8_t bNegate;
    uint8_t bAbsolute;
    uint32_t uElement; /* in units of eFormat's width; 0 for 32 and 64 bits */
} INTHW_SOURCE_MODIFIER;

struct _INTHW_PARAMS { /* type 42 */
    INTHW_SOURCE_MODIFIER asSrcMod[INTHW_SOURCE_COUNT];
    uint32_t eOp;
    uint8_t bSaturate;
    uint32_t uBypass0; /* also the bits of D0 a narrow result leaves */
    uint32_t uBypass1;
    uint32_t uWriteMask; /* elements of D0, in units of the result width */
    uint32_t eResultFormat;
    uint32_t eMOVC;
    uint32_t eTestOp;
    uint32_t ePredCombine;
    uint32_t uTestRHS;
    /* Set by the passes that tie an IINTHW to a neighbour; the hardware's FLAG0. The conversion
     * and the services here require it clear. */
    uint8_t bFlag;
    uint8_t bDestPair; /* D0 and D1 in consecutive registers */
};

/* The format and modifiers of one IFOP source. */
typedef struct _FLOAT_SOURCE_MODIFIER {
    uint32_t eFmt;
    SOURCE_MODIFIER sMod;
} FLOAT_SOURCE_MODIFIER;

/* Operand roles of IFOP. The ALU computes s0 x s1 + s2; each operation reads its own slots. */
#define FOP_ALU_SOURCE_COUNT 3u
#define FOP_MASKDEST_SOURCE_IDX 3u  /* the bytes of the destination the ALU does not write */
#define FOP_PREDICATE_SOURCE_IDX 4u /* read by FOP_OP_MOVC_PRED and the AND/OR test combination */
#define FOP_DST0_DEST_IDX 0u        /* the ALU result */
#define FOP_MASK_DEST_IDX 1u        /* the mask result */
#define FOP_PREDICATE_DEST_IDX 2u   /* the test result */

/* IFOP operations (eOp). */
enum : uint32_t {
    FOP_OP_FMAD = 1,      /* s0 x s1 + s2 */
    FOP_OP_FMUL = 2,      /* s0 x s1 */
    FOP_OP_FADD = 3,      /* s0 + s2 */
    FOP_OP_FMOV = 4,      /* s2 */
    FOP_OP_FRC = 5,       /* the fraction of s0 */
    FOP_OP_MOVC_PRED = 6, /* source 4 ? s2 : s0 */
    FOP_OP_FCOMP = 7,     /* no ALU result: the test of s0 against s2 */
    FOP_OP_MOVC = 8,      /* the test of s0 against s2, result chosen by eMovc */
};

/* IFOP tests (eTestOp0): 1 to 7 test the ALU result, 8 to 15 compare s0 with s2. */
enum : uint32_t {
    FOP_TEST_UNUSED = 0,
    FOP_TEST_ZERO = 1,
    FOP_TEST_NAN = 2,
    FOP_TEST_INF = 3,
    FOP_TEST_GTZ = 4,
    FOP_TEST_GEZ = 5,
    FOP_TEST_LEZ = 6,
    FOP_TEST_LTZ = 7,
    FOP_TEST_EQ = 8,
    FOP_TEST_MIN = 9,
    FOP_TEST_MAX = 10,
    FOP_TEST_GT = 11,
    FOP_TEST_GE = 12,
    FOP_TEST_LE = 13,
    FOP_TEST_LT = 14,
    FOP_TEST_NE = 15,
};

/* How the test combines with the predicate source (eTestOp1). */
enum : uint32_t {
    ISA_FOP_TST_OP1_TST = 0,     /* the test alone */
    ISA_FOP_TST_OP1_XOR_TST = 1, /* predicate source exclusive-or test */
    ISA_FOP_TST_OP1_AND_TST = 2,
    ISA_FOP_TST_OP1_OR_TST = 3,
};

/* What FOP_OP_MOVC selects (eMovc). */
enum : uint32_t {
    FOP_MOVC_UNDEF = 0, /* not representable */
    FOP_MOVC_ONE_ZERO = 1,
    FOP_MOVC_ZERO_ONE = 2,
    FOP_MOVC_SELECT_SWAPPED = 3, /* s2 when the test holds, else s0 */
    FOP_MOVC_SELECT = 4,         /* s0 when the test holds, else s2 */
};

/* eMaskMode: destination 1 copies the ALU result rather than a source. */
#define FOP_MASK_FROM_ALU_RESULT 3u

typedef struct _FOP_SOURCE {
    FLOAT_SOURCE_MODIFIER sMod;
    uint32_t uElement; /* the F16 element read when the format is F16 */
} FOP_SOURCE;

struct _FOP_PARAMS { /* type 43 */
    uint8_t bSaturate; /* clamp the result to 0.0..1.0 */
    uint32_t eDestFormat;
    uint32_t uDestElement; /* the F16 element written; 0 for F32 */
    /* What the mask result (destination 1) copies: ALU source 0 to 2, or
     * FOP_MASK_FROM_ALU_RESULT. */
    uint32_t eMaskMode;
    FOP_SOURCE asSrcMod[FOP_ALU_SOURCE_COUNT];
    uint32_t eOp;
    uint32_t eTestOp0;
    uint32_t eTestOp1;
    uint32_t eMovc;
    uint32_t auLiveBytesInDest[3];
};

/* A blend state: the caller's record, whose factor types and operations the Uniflex header
 * defines. */
typedef UNIFLEX_BLEND_FACTOR BLEND_FACTOR;
typedef UNIFLEX_PIXEL_BLEND PIXEL_BLEND;

/* IPSB_BLEND: sources 0 and 1 the source colour as four halves, 2 and 3 the constant colour,
 * 4 onward the destination colour; destination i is colour register i. */
#define PSB_BLEND_MODE_SIMPLE 1u
/* A register written again with its own value (the accumulation-buffer output erratum); blend
 * simplification leaves it alone. */
#define PSB_BLEND_MODE_REWRITE 3u
/* The alpha operation and alpha factors of a blend of fewer than four channels. */
#define PSB_BLEND_OP_ABSENT 5u
#define PSB_BLEND_FACTOR_NONE 8u
struct _PSB_BLEND_PARAMS { /* type 44 */
    uint32_t uMode;
    uint32_t ePOutFmt;
    PIXEL_BLEND sBlend;
    uint32_t uChanCount; /* channels R, G, B, A written, from R */
    uint8_t bFlag;
    uint8_t bLast; /* the program's last write of the pixel outputs */
    /* The equation leaves channels of sources 0 and 1 unread, and they hold finite values. */
    uint8_t bUnreadSrcChans;
};

struct _POUTWRITE_PARAMS { /* type 45 */
    uint8_t bLast;
};

struct _TWO_WORD_PARAMS { /* type 46 */
    uint32_t auWord[2];
};

/* A stage input of the bitwise pipeline: a source slot (or QLU_UNDEF) and which part of it. */
typedef struct _BITWISE_STAGE_SOURCE {
    uint32_t uSrc;
    int32_t iByte; /* the byte holding a 5-bit value, or the second word of the shifted value */
} BITWISE_STAGE_SOURCE;

/* Stage operations of the bitwise pipeline; the last value of each marks the stage unused. */
#define ISA_BIT_MSK_MLB_OP_BYP 1u
#define ISA_BIT_MSK_MLB_OP_ECOUNT 2u
#define ISA_BIT_SH_OP_SHL 2u
#define ISA_BIT_SH_OP_BYP 3u
#define ISA_BIT_SH_OP_ECOUNT 4u
#define ISA_BIT_CNT_G_SH 0u
#define ISA_BIT_CNT_G_E 1u
#define BITWISE_COUNT_IDLE 4u
#define BITWISE_FINAL_SHIFT_NONE 0u
#define BITWISE_FINAL_SHIFT_LAST 6u

/* Inputs of the bitwise pipeline's truth table: bit i of the table is the result when input j
 * holds bit j of i. */
#define LUT_INPUT_MSK 0u
#define LUT_INPUT_SH 1u
#define LUT_INPUT_F 2u
#define LUT_INPUT_S0 3u
#define LUT_INPUT_COUNT 4u
#define LUT_INPUT_UNDEF 5u

struct _BITWISE_GROUP_PARAMS {       /* type 47 */
    BITWISE_STAGE_SOURCE sMSK_MLB_A; /* the mask length */
    BITWISE_STAGE_SOURCE sMSK_MLB_B; /* the mask start, or the bypassed source */
    uint32_t eMSK_MLB_OP;
    BITWISE_STAGE_SOURCE sSH_C; /* the shift count */
    BITWISE_STAGE_SOURCE sSH_E; /* the shifted value */
    uint32_t eSH_OP;
    uint32_t uLUT_F; /* the slot feeding the table's input 2 directly */
    uint32_t uFlags; /* its low byte is the hardware's FLAG0 */
    uint32_t uLUT;
    uint8_t abLUTInputUsed[LUT_INPUT_COUNT];
    uint32_t eCNT_G;
    uint32_t eCountOp;
    uint32_t eShiftOp;     /* the final shift of the result by slot 0 */
    uint32_t uTestEnable;  /* D2 tests D0 when 1, D1 when 0 */
    uint32_t uTestKind;    /* 0: the result equals zero, 1: it does not */
    uint32_t ePredCombine; /* with argument 4; 0 for none */
};

/* How IPREDCOMBINE joins its two predicate sources (eCombineOp). */
enum : uint32_t {
    PREDCOMBINE_OP_AND = 1,
    PREDCOMBINE_OP_OR = 2,
    PREDCOMBINE_OP_XOR = 3,
};

struct _PREDCOMBINE_PARAMS { /* type 48 */
    uint32_t eCombineOp;
    uint8_t bNegateSource1; /* source 1 is read negated */
    uint32_t uWord2;
};

struct _DOT8_PARAMS { /* type 51 */
    uint32_t uWord;
};

struct _MOV_PARAMS { /* type 53 */
    uint32_t uLiveBytes;
};

struct _DOT_INTRIN_PARAMS { /* types 54 and 55 */
    uint32_t uWord;
    MEM_DEPS sMemDeps;
    MEM_ORDERING sOrdering;
};

struct _UNORM8_TO_F16_PARAMS { /* type 56 */
    uint8_t bGroupDests;
};

/* Memory-dependency lists of a parameter block. */
void MemDepsFree(COMPILER_STATE *psState, MEM_DEPS *psMemDeps);
void MemDepsCopy(COMPILER_STATE *psState, MEM_DEPS *psDest, const MEM_DEPS *psSrc);
void MemDepsAdd(COMPILER_STATE *psState, MEM_DEPS *psMemDeps, uint32_t eBufferType, uint32_t uIndex);

#endif /* QLU_IR_INSTTAB_H */
