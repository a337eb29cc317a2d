/*
 * The per-compile state of the back end (psState throughout), the records it
 * owns, and the compile set-up services.
 *
 * Every unit of the back end includes this header. The fields here are those
 * that the compile entry point sets up and tears down; the units that build
 * further parts of the intermediate code add their own fields, with their
 * set-up and teardown beside the entry point's (qlu_compile.cpp).
 */
#ifndef QLU_COMPILER_STATE_H
#define QLU_COMPILER_STATE_H

#include <stdint.h>

#include "check.h"
#include "data/smallcontainers.h"
#include "inst_state.h"
#include "ir/opcodes.h"
#include "ir/vregister.h"
#include "pool.h"
#include "qlu.h"
#include "sparse_array.h"

/* Records of other parts of the back end that the state points to. */
typedef struct _FUNC FUNC;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _RBTREE RBTREE;
typedef struct _DWARF_STATE DWARF_STATE;
typedef struct _UF_CONVERT_STATE UF_CONVERT_STATE;
typedef struct _TEMP_VEC_ARRAY TEMP_VEC_ARRAY;
typedef struct _FIXED_REG FIXED_REG;
typedef struct _LIVENESS_INFO LIVENESS_INFO;

/* The inlining strategy's thresholds and growth limit, set once per compile
 * (cfg/inline.cpp). */
typedef struct _INLINING_PARAMS {
    uint32_t eStrategy;
    uint32_t uSmallComputeSize;
    uint32_t uSmallSize;
    uint32_t uSmallArgCost;
    uint32_t uTinySize;
    uint32_t uTinyArgCost;
    uint32_t uGrowthPercent;
    uint32_t uGrowthLimit;
    float fLoopFreqScale;
    float fMinCallFreq;
    uint32_t uMinMergeableInsts;
    uint32_t uAlwaysInlineCost;
    uint32_t uMaxInlineCost;
    uint8_t bSet; /* false until the first inlining call of the compile */
} INLINING_PARAMS;

/* uFlags */
/* The pixel-shader inputs have their hardware coefficient registers. */
#define QLU_FLAGS_COEFFICIENTS_ASSIGNED 0x00100000u
#define QLU_FLAGS_INTERMEDIATE_CODE_GENERATED 0x00010000u
/* The vertex outputs, or the pixel link outputs, are written through a register array. */
#define QLU_FLAGS_VS_OUTPUTS_INDEXED 0x00080000u
#define QLU_FLAGS_PS_LINK_OUTPUTS_INDEXED 0x08000000u
/* Set by the block layout: an IPHAS, an instruction whose description has DESC_FLAGS_QUAD_DEPENDENT
 * was placed. */
#define QLU_FLAGS_PHAS_PLACED 0x01000000u
/* Set by pixel-output validation: the program reads the accumulation buffer. Either way the
 * program waits for what earlier work wrote to the pixel, and the one program flag says so. */
#define QLU_FLAGS_ACCUM_BUFFER_READ QLU_FLAGS_PHAS_PLACED
/* The program has an ISP feedback. */
#define QLU_FLAGS_HAS_FEEDBACK 0x00000008u
#define QLU_FLAGS_QUAD_DEPENDENT_PLACED 0x80000000u
/* uFlags2 */
/* Register arrays live in the registers they were mapped onto. */
#define QLU_FLAGS2_VEC_ARRAYS_MAPPED 0x00000001u
/* The main program is to be split into phases before allocation. */
#define QLU_FLAGS2_PHASE_SPLIT 0x00000002u
/* The values live across the phase split have common temporaries, pinned
 * by the main program's sample-rate input binding. */
#define QLU_FLAGS2_COMMON_TEMPS_ASSIGNED 0x00020000u
/* SSA construction has run once: later dead-code runs neither report nor
 * initialise uninitialised registers. Unlike QLU_FLAGS2_SSA_FORM it stays
 * set after the program leaves SSA form. */
#define QLU_FLAGS2_SSA_CONVERTED 0x00000040u
#define QLU_FLAGS2_SSA_FORM 0x00000080u
#define QLU_FLAGS2_WORK_LIST_ACTIVE 0x00100000u
/* A pixel program that runs per sample. */
#define QLU_FLAGS2_SAMPLE_RATE 0x01000000u
/* Code generation owns the blocks: none is added any more. */
#define QLU_FLAGS2_CFG_FROZEN 0x04000000u
/* Finalisation found the last main program to be one block without instructions. */
#define QLU_FLAGS2_EMPTY_MAIN_PROGRAM 0x00008000u
/* Calls no longer need blocks of their own. */
#define QLU_FLAGS2_CALL_BLOCKS_RELEASED 0x08000000u
/* Subroutines save and restore the program counter: no more inlining. */
#define QLU_FLAGS2_INSERTED_PCSAVERESTORE 0x00400000u

#define QLU_UNDEF 0xFFFFFFFFu

/* Scalar inputs of a vertex, compute or context-switch program. */
#define SHADER_INPUT_SCALAR_COUNT 128u
#define SHADER_INPUT_MASK_WORDS (SHADER_INPUT_SCALAR_COUNT / 32u)
/* Vertex inputs are packed in groups of four scalars (one vector input). */
#define VERTEX_INPUT_GROUP_SIZE 4u
#define VERTEX_INPUT_GROUP_COUNT (SHADER_INPUT_SCALAR_COUNT / VERTEX_INPUT_GROUP_SIZE)
/* Scalar channels of the pixel link registers that the code generator reports. */
#define PIXEL_LINK_CHAN_MAX 256u

/* Temporaries numbered before any other use. */
#define QLU_FIRST_FREE_TEMP 9u
#define QLU_FIRST_FREE_PREDICATE 1u
#define QLU_MAX_AVAILABLE_TEMPORARIES 254u
#define QLU_SHARED_REGISTER_COUNT 512u

/* COMPILER_STATE::auInputRegCounts, set by input packing for the code
 * generator: the input registers the program uses (the allocator gives each
 * a node), a count reported beside it, and two counts that only some stages
 * report. */
#define INPUT_REG_COUNT_FIRST 0u
#define INPUT_REG_COUNT_USED 1u
#define INPUT_REG_COUNT_COMPANION 2u
#define INPUT_REG_COUNT_FOURTH 3u
#define INPUT_REG_COUNT_MAX 4u

/* Program kinds of a function. */
#define PROGRAM_MAIN 0u
#define PROGRAM_SECONDARY 1u
#define PROGRAM_MAIN_SAMPLERATE 2u
#define PROGRAM_LOCAL_MEMORY_UPDATE 3u
#define PROGRAM_MAX 4u

/* An input source position; line QLU_UNDEF when undefined. */
typedef struct _SOURCE_POSITION {
    uint32_t uLine;
    /* The debug record of the instruction's scope until the debug description replaces it by
     * the scope's file number. */
    uint32_t uFile;
    uint32_t uColumn;
    void *psDebugScope; /* the scope's debug entry, with debug tables */
} SOURCE_POSITION;

/* One register array. */
typedef struct _VEC_ARRAY_REG {
    int32_t iInitialValue;
    uint32_t uRegType; /* 0: the array lives in temporaries */
    uint32_t uBaseReg;
    uint32_t uNumRegs;
    uint32_t eArrayType;
    uint32_t auUnassigned[2]; /* 0xFFFFFFFF until placed */
    uint8_t bValid;
    VREGISTER sVRegister; /* stands for every element: chain, bank mask, binding, uniform flag */
    uint8_t bConstantKind; /* kind 5 or 6 */
    uint32_t ePlacement;
    struct _CONST_RANGE *psConstRange; /* ARRAY_TYPE_CONST_RANGE: its range */
    /* Of an array of temporaries moved to scratch memory by register allocation: its first
     * dword (QLU_UNDEF until then) and its layout (SPILL_LAYOUT_*, regalloc/spill.h). */
    uint32_t uSpillAddress;
    uint32_t uSpillLayout;
} VEC_ARRAY_REG;

#define ARRAY_TYPE_NORMAL 0u
#define ARRAY_TYPE_COEFFICIENTS 2u
#define ARRAY_TYPE_VERTEX_INPUT 3u
#define ARRAY_TYPE_VERTEX_OUTPUT 4u
#define ARRAY_TYPE_CONST_RANGE 5u
#define ARRAY_TYPE_EXPLICIT_SECATTR 6u
#define ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT 12u

/* A run of dwords of a buffer that the program reads from memory. */
typedef struct _CONST_USED_RANGE {
    uint32_t uStart;
    uint32_t uCount;
    uint32_t eFormat; /* Uniflex constant format */
} CONST_USED_RANGE;

/* A buffer's used runs in order of creation; their dwords are laid out back
 * to back in that order. */
typedef struct _CONST_USED_RANGE_LIST {
    uint32_t uCount;
    uint32_t uCapacity;
    CONST_USED_RANGE *asEntries; /* pool */
    uint32_t uTotalDwords;
} CONST_USED_RANGE_LIST;

/* The state of one constant buffer. */
typedef struct _CONSTANT_BUFFER {
    uint32_t uStaticRangeCount;
    UNIFLEX_CONST_RANGE *psStaticRanges; /* pool copy */
    uint64_t uBufferValue;
    /* Loads left in memory (opt/regpack.cpp). */
    CONST_USED_RANGE_LIST sUsedRangeList;
    /* The in-register constants holding the low and high words of the base address. */
    struct _IN_REGISTER_CONST *apsBaseConst[2];
    uint8_t bLoadedFromMemory;
    uint8_t bExplicitConst; /* its constants are explicit constants */
    uint8_t bBaseFromExplicitRange;
    /* Its format-4 constants, linked through psNextRangeConst. */
    struct _IN_REGISTER_CONST *psRangeConstList;
    struct _IN_REGISTER_CONST *psExplicitConst;
    /* One past the last dword the program may read; all ones when unknown. */
    uint32_t uMaxUsedDword;
} CONSTANT_BUFFER;

/*
 * Where the driver loads one of the explicit constant buffers (31 to 39). The
 * first five fields go to the compiled program as they are: the hardware
 * number of the shared register holding the buffer's first packed dword, whether
 * the program reads the buffer from memory through a base address, the shared
 * register of that address's low word (the high word follows), and the first
 * dword and the count of the words packed.
 */
typedef struct _EXPLICIT_CONST_LAYOUT {
    uint32_t uStartOffset;
    uint8_t bHasBaseAddress;
    uint32_t uBaseAddressRegister;
    uint32_t uFirstDword;
    uint32_t uCount;
    /* Whether the buffer's words were packed into the register array uRegArray. */
    uint8_t bPacked;
    uint32_t uRegArray;
} EXPLICIT_CONST_LAYOUT;

#define EXPLICIT_CONST_LAYOUT_COUNT 9u

/* The constant-calculation (secondary) program. */
typedef struct _CONST_CALC_PROG {
    uint32_t uInRegisterConstantLimit;
    uint32_t uNextSharedRegisterHardwareNum;
    uint32_t uSharedRegisterLimit;
    /* In-register constants and results (opt/regpack.cpp). */
    struct _IN_REGISTER_CONST *psInRegisterConstHead;
    struct _IN_REGISTER_CONST *psInRegisterConstTail;
    uint32_t uInRegisterConstantCount;
    struct _SAPROG_RESULT *psResultHead;
    struct _SAPROG_RESULT *psResultTail;
    struct _SAPROG_RESULT *psDriverLoadedHead;
    struct _SAPROG_RESULT *psDriverLoadedTail;
    uint32_t uNumResults;
    uint32_t uNumInstResults; /* calculated by the secondary program */
    uint32_t uConstSharedRegCount;
    uint32_t uMinConstSharedRegCount;
    /* Temporary number -> its driver-loaded SAPROG_RESULT; NULL outside
     * constant packing and shared-register numbering. */
    RBTREE *psInRegisterConstSharedRegister;
    /* Literal value -> first literal constant holding it (NULL until one is made). */
    RBTREE *psValueMap;
} CONST_CALC_PROG;

/* Per-shader-type records. */
typedef struct _PIXELSHADER_STATE {
    uint32_t uOutputRegMask;
    uint8_t bInhibitFeedback;
    uint32_t *apuOutputBitArray[2]; /* uNumRegisters x 4 bits each */
    void *pvEntryTable;
    /* Rates of the program's first and last phases (QLU_MSAA_MODE_*). */
    uint32_t eFirstPhaseMode;
    uint32_t eLastPhaseMode;
    /* The link registers: their first temporary (QLU_UNDEF: none) and, when
     * outputs are indexed, their register array (QLU_UNDEF: none). */
    uint32_t uPSLinkVRegStartNum;
    uint32_t uPSLinkRegArrayIdx;
    /* Bindings of the link registers at the start and the end of the program. */
    FIXED_REG *psLinkInputs;
    FIXED_REG *psLinkOutputs;
    /* The inputs read through coefficient registers (frontend/iteration.cpp):
     * the list, its length, the input arrays, and the hardware coefficient
     * registers in use once they are assigned. */
    struct _PIXELSHADER_INPUT *psFirstInput;
    struct _PIXELSHADER_INPUT *psLastInput;
    uint32_t uNrPixelShaderInputs;
    uint32_t uTCArrayCount;
    struct _PIXELSHADER_TC_ARRAY *asTCArray;
    uint32_t uCoeffRegs;
    /* The colour, depth, stencil and coverage outputs (frontend/icvt_pixel.cpp). */
    struct _PIXEL_OUTPUT_STATE *psOutputs;
    /* The accumulation buffer's bindings at the start and the end of the
     * program; NULL when the program has none. */
    FIXED_REG *psInAccumBufferFixedReg;
    FIXED_REG *psOutAccumBufferFixedReg;
    /* Input packing (opt/inputpack.cpp): per link binding (inputs, outputs)
     * the scalar channels the program uses, and how many registers the
     * binding had before its unused trailing registers were dropped. */
    uint32_t aauLinkChanUsed[2][PIXEL_LINK_CHAN_MAX / 32u];
    uint32_t auLinkRegCount[2];
} PIXELSHADER_STATE;

typedef struct _VS_REGISTER_DESC {
    uint32_t uType; /* 15: no register */
    uint32_t uNumber;
    uint32_t uArrayOffset;
} VS_REGISTER_DESC;

#define VS_REGISTER_NONE 15u

typedef struct _TESS_STATE TESS_STATE;

typedef struct _VERTEXSHADER_STATE {
    VS_REGISTER_DESC asRegDesc[3];
    uint32_t uOutputCount;
    void *pvBlock;
    int64_t iFirstOutput; /* -1: none */
    uint32_t auOutputRemap[256];
    uint32_t auOutputWord[256];
    uint8_t bMultiStream;
    /* Geometry programs with several streams: per stream the outputs it
     * uses (accessed output ranges whole) and how many they are; 0 for a
     * stream that is not enabled. */
    uint32_t aauStreamUsedOutputMask[UF_GS_MAX_STREAM_COUNT][8];
    uint32_t auStreamUsedOutputCount[UF_GS_MAX_STREAM_COUNT];
    TESS_STATE *psTess; /* domain programs */
    /* Geometry programs: the register array of the input vertices
     * (QLU_UNDEF: none) and how many input vertices the program reads. */
    uint32_t uGSInputArrayIdx;
    uint32_t uGSInputVertexCount;
    /* The output registers (frontend/icvt_vertex.cpp): how many, and either
     * their register array or their first temporary (QLU_UNDEF: none). */
    uint32_t uVertexShaderOutputRegCount;
    uint32_t uOutputRegArrayIdx;
    uint32_t uFirstOutputTemp;
    /* Their binding to the vertex-output registers, until the output writes replace it. */
    FIXED_REG *psVSOut;
    /* Packing: per output to pack, its packed index (QLU_UNDEF: none); NULL
     * without packing. Per scalar output the packed index is auOutputRemap,
     * and auOutputWord its private temporary when the program does not use
     * it (VS_UNUSED_OUTPUT_UNALLOCATED until first used). */
    uint32_t *auVSOutputRemap;
    uint32_t uVSOutputRemapCount;
    uint32_t uPackedOutputCount;
    /* REDIRECTVSOUTPUTS: the temporary holding the redirected-output base. */
    uint32_t uRedirectedOutputBase;
    /* Geometry programs: the temporaries bound to geometry registers 0 and 1,
     * and whether the program reads the second one (special value 6). */
    uint32_t auGeometryRegTemp[2];
    uint8_t bGeometryReg1Read;
    /* Input packing (opt/inputpack.cpp): the scalar inputs in use, how many
     * input registers remain after packing, per group of four inputs where
     * it went, and the count the stage reports beside the used count. */
    uint32_t auUsedInputMask[SHADER_INPUT_MASK_WORDS];
    uint32_t uPackedInputCount;
    struct {
        uint32_t uNewFirstInput; /* QLU_UNDEF: the group is unused */
        uint8_t uComponentCount;
    } asInputRemap[VERTEX_INPUT_GROUP_COUNT];
    uint32_t uInputRegCompanionCount;
} VERTEXSHADER_STATE;

#define VS_UNUSED_OUTPUT_UNALLOCATED 8u

typedef struct _LOCAL_MEMORY_REGION_STATE {
    uint32_t uArrayIdx;
    uint32_t uBase;
    uint32_t uPlacement;
} LOCAL_MEMORY_REGION_STATE;

typedef struct _COMPUTESHADER_STATE {
    uint32_t uLocalMemRegionCount;
    LOCAL_MEMORY_REGION_STATE *asLocalMem;
    /* The local-memory layout (frontend/qlucompute.cpp): the store words of the work-group
     * values X, Y, Z (QLU_UNDEF: not read), the end of the fixed store allocations, the first
     * word of the variable-length region (QLU_UNDEF: none), the scratch block of the regions
     * placed in memory, and per program kind the temporaries of its 64-bit scratch base
     * (QLU_UNDEF until used). */
    uint32_t auWorkGroupValueWord[3];
    uint32_t uFixedAllocEnd;
    uint32_t uCoeffVarRegionStart;
    uint8_t bSpillBufferIsVariableLength;
    uint32_t uScratchBlockSizeInBytes;
    uint32_t aauScratchBase[PROGRAM_MAX][2];
    /* Without declared regions one array stands for all local memory. */
    uint32_t uSingleLocalMemArray;
    uint8_t bVariableLengthRegionInMemory;
    /* Input packing (opt/inputpack.cpp): the input registers of the main
     * and update programs together, and the main program's inputs in use. */
    uint32_t uInputCount;
    uint32_t auUsedInputMask[SHADER_INPUT_MASK_WORDS];
} COMPUTESHADER_STATE;

/* Register arrays that hold local memory, and the words it has. */
#define ARRAY_TYPE_LOCAL_MEMORY 7u
#define LOCAL_MEMORY_STORE_WORDS 7168u
#define LOCAL_MEMORY_LOCATION_UNASSIGNED 0u
#define LOCAL_MEMORY_LOCATION_STORE 1u
#define LOCAL_MEMORY_LOCATION_MEMORY 2u
/* uFlags2: local memory is kept, at least in part, in scratch memory. */
#define QLU_FLAGS2_LOCAL_MEMORY_IN_SCRATCH 0x00010000u

/* The tessellation state of a hull or domain program
 * (frontend/tessellation.cpp). */
#define TESS_FACTOR_COUNT 6u
struct _TESS_STATE {
    uint32_t uPatchLocalMemArray; /* hull programs; QLU_UNDEF for domain programs */
    uint32_t uInputRegTemp;       /* bound to vertex input 0 (hull) or 2 (domain) */
    uint32_t uDomainLocationChanCount;
    uint32_t auDomainLocationTemp[3];
    FIXED_REG *apsDomainLocationInput[2];
    uint32_t auPatchBaseAddrTemp[2]; /* low and high 32 bits */
    uint32_t uFurtherInputTemp;      /* domain programs: vertex input 3 */
    uint32_t
        auTessFactorTemp[TESS_FACTOR_COUNT]; /* outer 0-3, inner 0-1; QLU_UNDEF in patch memory */
};
/* uFlags: the tessellation factors live in patch memory. */
#define QLU_FLAGS_TESS_FACTORS_IN_PATCH_MEMORY 0x10000000u
/* uFlags2: a domain program reads its further input. */
#define QLU_FLAGS2_TESS_FURTHER_INPUT_READ 0x00000010u
/* uFlags2: a geometry program takes a second input register. */
#define QLU_FLAGS2_GS_SECOND_INPUT_REG 0x00000008u

/* Shader types 6 and 7: one register array. */
typedef struct _SHADER_ARRAY_STATE {
    uint32_t uRegArrayIdx;
} SHADER_ARRAY_STATE;

typedef struct _INDEXED_OUTPUT_RANGE {
    UNIFLEX_RANGE sRange;       /* in scalar outputs */
    UNIFLEX_RANGE sPackedRange; /* in used outputs */
} INDEXED_OUTPUT_RANGE;

typedef struct _COMPILER_STATE {
    uint32_t uFlags;
    uint32_t uFlags2;
    UNIFLEX_CONTEXT *psContext;
    ALLOCATION_HEADER *psAllocationListHead;
    uint32_t uCompilerFlags;
    uint32_t uCompilerFlags2;
    uint32_t uCompilerFlags3;
    /* Move elimination leaves shader-group tests, IUNINIT and PHIs alone. */
    uint8_t bLimitedMoveElimination;
    const UNIFLEX_STATIC_CONST_MAP *psStaticConstMap;
    uint32_t uNumEMCOverflowTemps;
    /* The temporaries that save the execution-mask counter, pinned to
     * hardware temporaries (execpred/emcoverflow.h). */
    QLU_LIST sOverflowTempList;
    INLINING_PARAMS sInliningParams;
    uint32_t uInlinedCallCount; /* calls inlined in this compile */
    uint32_t uInliningCallSiteCount, uInliningTotalInsts, uInliningFuncCount;
    uint32_t uMaxLabel;
    FUNC *psFnListHead;
    FUNC *psFnListTail;
    uint32_t uNumRegisters;
    uint32_t uNumPredicates;
    CONSTANT_BUFFER asConstantBuffer[UF_CONSTBUFFERID_COUNT];
    /* One per explicit constant buffer, UF_CONSTBUFFERID_EXPLICIT_FIRST upwards. */
    EXPLICIT_CONST_LAYOUT asExplicitConstLayout[EXPLICIT_CONST_LAYOUT_COUNT];
    FUNC *psMainFirstFragment;
    FUNC *psMainLastFragment;
    FUNC *psSecAttrProg; /* "SECONDARY UPDATE" */
    const UNIFLEX_SA_OFFSETS *psSAOffsets;
    TEMP_VEC_ARRAY **apsTempVecArray;
    uint32_t uIndexableTempArrayCount;
    uint32_t uNumVecArrayRegs;
    VEC_ARRAY_REG **apsVecArrayReg;
    uint32_t uTempArrayRegisterLimit; /* registers for indexable arrays */
    uint32_t uPrivateScratchAreaSizeInDwords; /* per instance */
    uint32_t uReservedScratchOffsetInDwords;  /* taken by compute local memory */
    /* The constants holding the per-core scratch size and the 64-bit
     * private-scratch base (a pair); NULL until constant packing makes them. */
    const struct _ARG *psPerCoreScratchAreaSizeInBytes;
    const struct _ARG *psPrivateScratchBase;
    CODEBLOCK *psPreFeedbackBlock;
    RBTREE *apsBlockMap[2];
    SOURCE_POSITION sCurSrcPosition;
    uint32_t uTotalLines;
    uint8_t bExceptionReturnValid;
    uint8_t bWarningGiven;
    DWARF_STATE *psDwarfState;
    uint32_t uOptimisationLevel;
    uint32_t uReorderWindow;
    union {
        PIXELSHADER_STATE *psPS;
        VERTEXSHADER_STATE *psVS;
        COMPUTESHADER_STATE *psCS;
        TESS_STATE *psTess;
        SHADER_ARRAY_STATE *psArrayShader;
    } sShader;
    uint32_t auUsedOutputMask[8];
    uint32_t auUsedOutputMaskWide[8];
    uint8_t bPreciseOutputsUsed;
    uint8_t bPreciseWrite;
    CONST_CALC_PROG sConstCalcProg;
    /* The constant-calculation marking and extraction state while one is installed. */
    struct _CONST_CALC_STATE *psConstCalcState;
    RBTREE *psRegisterMap;
    uint32_t uMaxALUInstsToFlatten;
    /* Rounds of if-conversion run so far: selects follow only the first. */
    uint32_t uIfConversionRounds;
    POOL_CLASS *asPoolClass;
    UF_CONVERT_STATE *psCState;
    QLU_IR_STATE sIR;
    /* Functions and blocks (cfg/). */
    FUNC *psCoeffUpdateProg; /* the update program */
    uint32_t uGlobalBlockCount; /* numbers every block of the compile */
    /* Uniflex conversion (frontend/): register counts of the input, where its
     * registers start among the intermediate ones, and the input-register
     * map (INPUT_REGISTER_MAP_COUNT maps, or NULL). */
    uint32_t uInputTempRegisterCount;
    uint32_t uInputPredicateRegisterCount;
    uint32_t uInputVIRegisterCount;
    uint32_t uInputLinkInOutRegisterCount;
    uint32_t uInputScratchTemp;
    uint32_t uFirstInputTemp;
    uint32_t uFirstInputPredicate;
    uint32_t uInputConvFlags; /* INPUT_CONV_FLAG_* */
    RBTREE **apsInputRegisterMap;
    /* Output ranges of vertex-generating programs that are indexed: each
     * with where its outputs start and end among the used outputs. */
    uint32_t uIndexedOutputRangeCount;
    struct _INDEXED_OUTPUT_RANGE *asIndexedOutputRanges;
    /* Fixed registers (ir/fixedreg.cpp): per program, the tree of its
     * bindings (none while the program has none), and the creation count. */
    RBTREE *apsProgram[PROGRAM_MAX];
    uint32_t uNumFixedRegs;
    /* Bindings of one temporary whose readers and writers shared-register numbering must check
     * again (opt/regpack_number.cpp empties the list). */
    struct _PENDING_FIXED_REG *psPendingFixedRegHead;
    /* Register groups (opt/reggroup.cpp): NULL until groups are set up. */
    struct _REGISTER_GROUPS *psRegisterGroups;
    /* Constants of the undefined-constants buffer are loaded (opt/regpack.cpp). */
    uint8_t bUndefConstsBufferInUse;
    /* Texture conversion (texture/): the two registers holding the state-table base address, once
     * loaded, and the cube-gradient helper function, once generated. */
    uint8_t bTextureStateBaseLoaded;
    uint32_t auTextureStateBaseReg[2];
    struct _CUBE_GRADIENT_HELPER *psCubeGradientHelper;
    /* Input bindings of vertex, compute and context-switch programs
     * (frontend/icvt_vertex.cpp): one per scalar input of the main program,
     * then one per scalar input of the update program; and how many scalar
     * inputs a vertex program has. */
    FIXED_REG *apsShaderInputFixedReg[2 * SHADER_INPUT_SCALAR_COUNT];
    uint32_t uShaderInputCount;
    /* Without an end flag a vertex program hands its inputs on: the output
     * binding of each input, beside its input binding (NULL: none). */
    FIXED_REG *apsShaderInputLinkOut[SHADER_INPUT_SCALAR_COUNT];
    /* Hardware registers the programs use (regalloc/). */
    struct {
        uint32_t uTemporaryRegisterCount;
        uint32_t uSecondaryTemporaryRegisterCount;
        uint32_t uUpdateTemporaryRegisterCount;
        uint32_t uSampleRateTemporaryRegisterCount;
        /* Temporaries the pixel-rate and sample-rate phases share. */
        uint32_t uNumCommonTemporaryRegisters;
        /* In-register constant registers the secondary program writes. */
        uint32_t auSecondaryConstRegsWritten[2];
    } sHWRegs;
    /* The input-register counts set by input packing (INPUT_REG_COUNT_*),
     * and two words of input state it clears. */
    uint32_t auInputRegCounts[INPUT_REG_COUNT_MAX];
    uint64_t auInputRegWords[2];
    /* Constant ranges in creation order (opt/regpack.cpp). */
    struct _CONST_RANGE *psConstRangeHead;
    struct _CONST_RANGE *psConstRangeTail;
    /* The liveness pair that register allocation reads (opt/liveness.cpp):
     * [0] for the main interference graph, [1] for the slot graph; NULL
     * outside the allocation steps of the pipeline. */
    LIVENESS_INFO *asProgramLiveness;
    /* When set, shown each program's final colouring before it is written back (the program
     * still names its temporaries): the seam through which the tests check an allocation. */
    void (*pfnCheckColouring)(struct _COMPILER_STATE *psState,
                              const struct _REGALLOC_STATE *psRegState, void *pvUser);
    void *pvCheckColouring;
} COMPILER_STATE;

/*
 * The part of the compile set-up that needs only the parameters, the context
 * and the pool, with the parameter checks (the entry point then makes the
 * program structures through the other parts' services).
 */
void SetupCompileState(COMPILER_STATE *psState, const UNIFLEX_STATIC_CONST_MAP *psStaticConstMap,
                       const UNIFLEX_SA_OFFSETS *psSAOffsets);

/* The rest of the set-up: the program structures the conversion starts from. */
void SetupProgramStructures(COMPILER_STATE *psState);

/* Frees the state's contents after a normal compile and checks that nothing
 * of the compile is left; the state record itself is the caller's. */
void TeardownCompileState(COMPILER_STATE *psState);

/* Folds the context's app-hint overrides into the three compiler-flag words. */
void ApplyContextOverrides(COMPILER_STATE *psState);

/* A new register array; returns its index. */
uint32_t AddVecArrayReg(COMPILER_STATE *psState, uint32_t eArrayType, int32_t iInitialValue,
                        uint32_t uRegType, uint32_t uNumRegs);
void FreeVecArrayReg(COMPILER_STATE *psState, uint32_t uArrayIdx);

/* Vertex, geometry and domain programs. */
bool IsVertexGeneratorShader(const COMPILER_STATE *psState);

/* Whether channel uChan of constant register uReg of buffer 18 is known at
 * compile time, and its value. */
bool GetStaticConstantValue(const COMPILER_STATE *psState, uint32_t uReg, uint32_t uChan,
                            uint32_t *puValue);

/* The register budget for indexable arrays held in temporaries. */
uint32_t ComputeTempArrayRegisterLimit(uint32_t uNumAvailableTemporaries);

void SetupVertexShaderState(COMPILER_STATE *psState);
void FreeVertexShaderState(COMPILER_STATE *psState);
void SetupTessellationState(COMPILER_STATE *psState);
void FreeTessellationState(COMPILER_STATE *psState);

#endif /* QLU_COMPILER_STATE_H */
