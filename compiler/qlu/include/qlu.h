/*
 * libqlu_kt4n: the back-end compiler. It compiles a Uniflex program
 * (uniflex.h) into hardware code for the QLU shader core.
 *
 * A caller creates a context once, with its memory and print callbacks, and
 * passes it to every later call. All memory of the library comes from the
 * context's callbacks.
 */
#ifndef QLU_H
#define QLU_H

#include <stdbool.h>
#include <stdint.h>

#include "uniflex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QLU_EXPORT __attribute__((visibility("default")))

/* ------------------------------------------------------------------------ */
/* Context                                                                  */
/* ------------------------------------------------------------------------ */

typedef void *(*PFN_UNIFLEX_ALLOC)(void *pvUserData, uint64_t uSize);
typedef void (*PFN_UNIFLEX_FREE)(void *pvUserData, void *pvBlock);
typedef void (*PFN_UNIFLEX_PRINT)(void *pvPrintData, const char *pszFormat, ...);

/*
 * Made by QTSUniFlexCreateContext and read-only afterwards. Callers treat it
 * as opaque.
 */
typedef struct _UNIFLEX_CONTEXT {
    void *pvUserData;
    PFN_UNIFLEX_ALLOC pfnAlloc; /* never asked for 0 bytes */
    PFN_UNIFLEX_FREE pfnFree;
    void *pvPrintData;
    PFN_UNIFLEX_PRINT pfnPrint;
    void *pvCallerData2;
    void *pvCallerData0;
    void *pvCallerData1;
    uint32_t auEnableFlags[3];  /* forced on in compiler-flag words 0, 1, 2 */
    uint32_t auDisableFlags[3]; /* forced off in compiler-flag words 0, 1, 2 */
    uint32_t uMaxALUInstsToFlatten; /* 0xFFFFFFFF: not set */
    uint8_t bInitializeGradients;
    uint8_t bDisableF16ALU;
    uint8_t bDisableFOPVectorisation;
    uint8_t bF16OverflowToMax;
} UNIFLEX_CONTEXT;

/* ------------------------------------------------------------------------ */
/* Compiler flags                                                           */
/* ------------------------------------------------------------------------ */

/*
 * The named bits of the three compiler-flag words (uCompilerFlags,
 * uCompilerFlags2, uCompilerFlags3 of UNIFLEX_SA_OFFSETS): UF_ for word 0,
 * UF2_ for word 1, UF3_ for word 2.
 */
enum UF_COMPILER_FLAG_ : uint32_t {
#define UF_FLAG(word, bit, name, constant) constant = 1u << (bit),
#include "uniflex_compiler_flags.def"
#undef UF_FLAG
};

/* Word 0 bits without a hint: the caller's constant-buffer ranges are used,
 * and the compile parameters carry an optimisation level. */
#define UF_CONSTBUFFER_RANGES_VALID 0x00000008u
#define UF_OPTIMISATION_LEVEL_VALID 0x00004000u
/* Word 1 bit without a hint: the render-target description of the compile
 * parameters applies. */
#define UF2_MRT_SETUP 0x00000008u

/* ------------------------------------------------------------------------ */
/* Compile parameters                                                       */
/* ------------------------------------------------------------------------ */

typedef enum QLU_SHADERTYPE_ {
    QLU_SHADERTYPE_PIXEL = 0,
    QLU_SHADERTYPE_VERTEX = 1,
    QLU_SHADERTYPE_GEOMETRY = 2,
    QLU_SHADERTYPE_COMPUTE = 3,
    QLU_SHADERTYPE_HULL = 4,
    QLU_SHADERTYPE_DOMAIN = 5,
    QLU_SHADERTYPE_RESERVED6 = 6,
    QLU_SHADERTYPE_CTXSWITCH = 7
} QLU_SHADERTYPE;

#define QLU_MSAA_MODE_PIXEL 1u
#define QLU_MSAA_MODE_SELECTIVE 2u
#define QLU_MSAA_MODE_FULL 3u
/* Bits of a varying's interpolation word (UNIFLEX_SA_OFFSETS::auOutputKind). */
#define INTERP_LINEAR (1u << 5)
#define INTERP_FLAT (1u << 6)
#define INTERP_CENTROID (1u << 13)
#define INTERP_SAMPLE (1u << 14)
#define UF_GS_MAX_STREAM_COUNT 4u
#define UNIFLEX_MAX_OUT_SURFACES 16u
#define KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL 8u
#define RENDER_TARGET_OVERLAP_CHECKS_NONE 0u
#define RENDER_TARGET_OVERLAP_CHECKS_USER_MASK 2u

/* A pair of 32-bit words: a start and a count or an end. */
typedef struct _UNIFLEX_RANGE {
    uint32_t uRangeStart;
    uint32_t uRangeEnd;
} UNIFLEX_RANGE;

typedef struct _UNIFLEX_CONST_RANGE {
    uint32_t uStart;
    uint32_t uCount;
} UNIFLEX_CONST_RANGE;

/* One indexable temporary array of the input: tag and size in components. */
typedef struct _UNIFLEX_INDEXABLE_TEMP_SIZE {
    uint32_t uTag;
    uint32_t uSize;
} UNIFLEX_INDEXABLE_TEMP_SIZE;

/* Records whose contents belong to the conversion steps that read them. */
typedef struct _UNIFLEX_LOCAL_MEMORY_REGION UNIFLEX_LOCAL_MEMORY_REGION;
typedef struct _UNIFLEX_TESS_DESC UNIFLEX_TESS_DESC;
typedef struct _UNIFLEX_MEMORY_BUFFER_DESC UNIFLEX_MEMORY_BUFFER_DESC;
typedef struct _UNIFLEX_BUFFER_ACCESS_DESC UNIFLEX_BUFFER_ACCESS_DESC;
typedef struct _UNIFLEX_DIE UNIFLEX_DIE;

/*
 * The debug records that come with a Uniflex program: a list of records, each naming its parent
 * by record index, with DWARF tags and attributes. An attribute's value is a string, a 32-bit
 * integer, a record index, or the registers that hold a variable.
 */
typedef enum _UNIFLEX_DIE_ATTR_FORM {
    UNIFLEX_DIE_ATTR_FORM_STRING = 0,
    UNIFLEX_DIE_ATTR_FORM_UDATA = 1,
    UNIFLEX_DIE_ATTR_FORM_REF = 2,
    UNIFLEX_DIE_ATTR_FORM_REGISTER = 3,
    UNIFLEX_DIE_ATTR_FORM_REGISTER_RANGE = 4,
    UNIFLEX_DIE_ATTR_FORM_MEMORY = 5,
} UNIFLEX_DIE_ATTR_FORM;

/* Bit of uFlags: only the first field of the variable is meaningful. */
#define UNIFLEX_DIE_ATTR_FLAG_ONLY_FIRST_FIELD 0x1u

typedef struct _UNIFLEX_DIE_ATTR {
    struct _UNIFLEX_DIE_ATTR *psNext;
    uint32_t uAttribute; /* DWARF attribute code */
    uint32_t eForm;      /* UNIFLEX_DIE_ATTR_FORM */
    uint32_t uFlags;     /* forms 3 to 5 */
    union {
        char *pszString; /* form 0: owned by the record */
        uint32_t uValue; /* form 1: the value; form 2: a record index */
        struct {         /* forms 3 and 4 */
            UNIFLEX_REGISTER sRegister;
            uint32_t uCount;       /* form 3: registers spanned; form 4: components */
            uint32_t uBufferCount; /* 1 */
        } sRegister;
        struct { /* form 5: the address and the memory base */
            UNIFLEX_REGISTER sAddress;
            UNIFLEX_REGISTER sBase;
            uint32_t uCount; /* registers spanned */
        } sIndexed;
    } u;
} UNIFLEX_DIE_ATTR;

struct _UNIFLEX_DIE {
    UNIFLEX_DIE *psNext;
    uint32_t uIndex;       /* the record's index */
    uint32_t uParentIndex; /* 0 for a compile unit */
    uint32_t uTag;         /* DWARF tag */
    UNIFLEX_DIE_ATTR *psAttributes;
};

/* One local-memory region of a compute program. */
struct _UNIFLEX_LOCAL_MEMORY_REGION {
    uint32_t uTag;
    uint32_t uSizeInDwords; /* 0xFFFFFFFF: known only at dispatch */
    uint32_t uFixedCoeff;   /* first store word it must occupy; 0xFFFFFFFF: none */
    uint8_t bInMemory;
    uint8_t bZeroInit;
};

/* The tessellation of a hull or domain program. Factor locations are
 * component numbers: 4 x Uniflex register + channel. */
#define UNIFLEX_TESS_DOMAIN_ISOLINE 0u
#define UNIFLEX_TESS_DOMAIN_TRIANGLE 1u
#define UNIFLEX_TESS_DOMAIN_QUAD 2u
struct _UNIFLEX_TESS_DESC {
    uint32_t eDomain; /* UNIFLEX_TESS_DOMAIN_* */
    uint32_t auOuterFactorLocation[4];
    uint32_t auInnerFactorLocation[2];
    uint32_t uRegisterBlockCount;
    uint32_t uOutputControlPointStride; /* registers; 0xFFFFFFFF: from the tessellation constants */
    uint32_t uInputControlPointSize;    /* dwords */
    uint32_t uInputControlPointOffset;  /* dwords */
};

/* Where the base address and size of each memory buffer are found: per
 * buffer tag, a constant buffer (0xFFFFFFFF: the default places) and the
 * constants in it. */
typedef struct _UNIFLEX_MEMORY_BUFFER_LOCATION {
    uint32_t uConstBuffer;
    uint32_t uBaseLocation; /* two words, low first */
    uint32_t uSizeLocation;
} UNIFLEX_MEMORY_BUFFER_LOCATION;

struct _UNIFLEX_MEMORY_BUFFER_DESC {
    uint32_t uCount;
    const UNIFLEX_MEMORY_BUFFER_LOCATION *asLocations;
};

/* The range-check description that loads, stores and atomics of OpenCL compiles use. */
struct _UNIFLEX_BUFFER_ACCESS_DESC {
    uint8_t bLoad;   /* applies to loads */
    uint8_t bStore;  /* applies to stores */
    uint8_t bAtomic; /* applies to memory atomics */
    uint32_t uIndex;
    uint32_t uKind;    /* 0 or 1 */
    uint32_t uSubKind; /* kind 1: 0 or 1 */
};

/* uSizeInDwords of a buffer whose size only the driver knows. */
#define UF_CONST_BUFF_SIZE_UNKNOWN 0xFFFFFFFFu

/* Description of one constant buffer. */
typedef struct _UNIFLEX_CONST_BUFF_DESC {
    uint32_t uGenericAccess; /* non-zero: read through the generic path */
    uint32_t uSizeInDwords;  /* or UF_CONST_BUFF_SIZE_UNKNOWN */
    uint32_t uStaticRangeCount;
    const UNIFLEX_CONST_RANGE *psStaticRanges;
    uint64_t uBufferValue;
    /*
     * The buffer's base address (and size) are not loaded for it by the
     * driver but read from explicit-constant buffer
     * UF_CONSTBUFFERID_EXPLICIT_FIRST + uExplicitBaseLayout: the address's low
     * word at dword uExplicitBaseDword (the high word follows), the size in
     * bytes at dword uExplicitSizeDword.
     */
    uint8_t bExplicitBaseRange;
    uint32_t uExplicitBaseLayout;
    uint32_t uExplicitBaseDword;
    uint32_t uExplicitSizeDword;
    uint8_t bNoRemap; /* its words are never moved into shared registers */
} UNIFLEX_CONST_BUFF_DESC;

/* One render-target description, eight words. */
typedef struct _UNIFLEX_MRT_DESC {
    uint32_t ui32IntermediateSizeInBytes;
    int32_t i32FormatClass;
    uint32_t aui32ChannelMask[4];
    uint32_t ui32SortKey;
    uint32_t ui32LocationCount;
} UNIFLEX_MRT_DESC;

#define UF_RT_REGISTERS 1u
#define UF_RT_MEMORY 2u

/* Where one render target lives while a tile is rendered. */
typedef struct _UNIFLEX_MRT_RESOURCE {
    UNIFLEX_MRT_DESC sMRTDesc;
    uint32_t eRenderTargetDest; /* UF_RT_REGISTERS or UF_RT_MEMORY */
    uint32_t ui32IntermediateSizeInBytes;
    union {
        struct {
            uint32_t ui32OutputRegNum;
            uint32_t ui32StartByteOffset;
        } sReg;
        struct {
            uint32_t ui32TileBufferPass;
            uint32_t ui32OffsetInDwords;
        } sMem;
    } u;
} UNIFLEX_MRT_RESOURCE;

typedef struct _UNIFLEX_RENDER_TARGET_SETUP {
    uint32_t ui32NumRenderTargets;
    uint32_t ui32NumOutputRegisters;
    uint32_t ui32NumTileBufferPasses;
    uint32_t ui32TileBufferSize;
    UNIFLEX_MRT_RESOURCE *psMRTResource;
    uint8_t bFlag;
    uint32_t ui32Hash;
} UNIFLEX_RENDER_TARGET_SETUP;

/*
 * The compile parameters. The caller clears the whole record before filling
 * it; fields that do not apply stay 0.
 */
typedef struct _UNIFLEX_SA_OFFSETS {
    uint32_t uCompilerFlags;
    uint32_t uCompilerFlags2;
    uint32_t uCompilerFlags3;
    uint32_t eShaderType; /* QLU_SHADERTYPE */
    uint32_t eMSAAMode;
    uint32_t uMSAAFactor;
    uint32_t uFSRFactor;
    uint32_t uInRegisterConstantOffset;
    uint32_t uInRegisterConstantLimit;
    uint32_t uIndexableTempArrayCount;
    const UNIFLEX_INDEXABLE_TEMP_SIZE *psIndexableTempArraySize;
    uint32_t uLocalMemoryCount;
    const UNIFLEX_LOCAL_MEMORY_REGION *asLocalMem;
    uint32_t uWorkGroupValueRegion; /* 0xFFFFFFFF: none */
    uint32_t auWorkGroupValueOffset[3];
    uint32_t uNumAvailableTemporaries; /* at most 254 */
    uint32_t aeRenderTargetOLCHK[16];
    uint32_t uShaderOutputRangeCount;
    const UNIFLEX_RANGE *psShaderOutputRanges;
    uint32_t uInputRangeCount;
    const UNIFLEX_RANGE *psInputRanges;
    uint32_t auUsedOutputMask[8];
    uint32_t auUsedInputMask[4];
    uint16_t auOutputKind[256];
    uint32_t auPreciseOutputMask[8];
    uint32_t uOptimisationLevel;
    uint32_t uReorderWindow; /* 0: unlimited */
    uint32_t uMaxALUInstsToFlatten;
    uint32_t eInliningMode;
    uint32_t uReserved0;
    uint8_t abStreamEnabled[UF_GS_MAX_STREAM_COUNT];
    uint32_t auStreamUsedOutputMask[3][8];
    uint32_t uRastStream; /* 0xFFFFFFFF: none */
    uint32_t uReserved1;
    UNIFLEX_CONST_BUFF_DESC asConstBuffDesc[UF_CONSTBUFFERID_COUNT];
    uint32_t uRedirectedOutputOffset;
    const UNIFLEX_RENDER_TARGET_SETUP *psMRTSetup;
    uint64_t auReserved2[2];
    UNIFLEX_DIE *const *psInputDebugInfo;
    const UNIFLEX_TESS_DESC *psTessDesc;
    uint32_t uConstRangeCount;
    const UNIFLEX_RANGE *psConstRanges;
    const UNIFLEX_MEMORY_BUFFER_DESC *psMemoryBuffers;
    uint64_t auReserved3[2];
    const UNIFLEX_BUFFER_ACCESS_DESC *psBufferAccessDescs;
} UNIFLEX_SA_OFFSETS;

/*
 * Constant values known at compile time (constant buffer 18): channel c of
 * register r is index 4r + c; it is known when the index is below uCount and
 * its bit is set.
 */
typedef struct _UNIFLEX_STATIC_CONST_MAP {
    uint32_t uCount;
    const uint32_t *puConstStaticFlags;
    const uint32_t *puConstStaticValues;
} UNIFLEX_STATIC_CONST_MAP;

/* ------------------------------------------------------------------------ */
/* Compiled hardware program                                                */
/* ------------------------------------------------------------------------ */

typedef struct _UNIFLEX_CONSTANT_MAP_ENTRY {
    uint32_t eKind;
    uint32_t uFirst; /* kind 0: only the low 16 bits */
    uint32_t uSecond;
    uint16_t uHalfword;
    uint32_t uLast;
} UNIFLEX_CONSTANT_MAP_ENTRY;

typedef struct _UNIFLEX_CONSTANT_BUFFER_MAP {
    uint32_t uNumRegisterConstants;
    UNIFLEX_CONSTANT_MAP_ENTRY *psRegisterConstants;
    uint32_t uNumMemoryConstants;
    UNIFLEX_CONSTANT_MAP_ENTRY *psMemoryConstants;
    uint32_t uValue;
    uint8_t bFlag;
} UNIFLEX_CONSTANT_BUFFER_MAP;

typedef struct _UNIFLEX_CONSTANT_TABLE {
    uint32_t auHeader[2];
    UNIFLEX_CONSTANT_BUFFER_MAP asBufferMap[UF_CONSTBUFFERID_COUNT];
} UNIFLEX_CONSTANT_TABLE;

/* What the driver loads into the coefficient sets of one entry of a pixel program's iteration
 * list: uCount sets from set uDest on, for the components uSrcStart onward of the kind's
 * inputs (varying components count 4 x register + channel; the other kinds have one set). */
typedef enum _UNIFLEX_ITERATION_TYPE {
    UNIFLEX_ITERATION_TYPE_VARYING = 0,
    UNIFLEX_ITERATION_TYPE_ITERATED_SPECIAL = 2,
    UNIFLEX_ITERATION_TYPE_POSITION_Z = 3,
    UNIFLEX_ITERATION_TYPE_PRIMITIVE_ID = 4,
    UNIFLEX_ITERATION_TYPE_POINT_SPRITE_COORD = 5,
    /* the W plane a perspective-correct iteration divides by */
    UNIFLEX_ITERATION_TYPE_POSITION_W = 6,
} UNIFLEX_ITERATION_TYPE;

typedef struct _UNIFLEX_HW_ITERATION {
    uint32_t eIterationType;
    uint32_t uDest;
    uint32_t uSrcStart;
    uint32_t uCount;
} UNIFLEX_HW_ITERATION;

typedef struct _UNIFLEX_HW_SLOT {
    uint32_t uValue;
    uint8_t bFlag;
} UNIFLEX_HW_SLOT;

typedef struct _UNIFLEX_HW_EXTRA_ENTRY {
    uint32_t uWord0;
    uint8_t bFlag;
    uint32_t uWord1;
    uint32_t uWord2;
    uint32_t uWord3;
} UNIFLEX_HW_EXTRA_ENTRY;

typedef struct _UNIFLEX_HW_PAIR {
    uint32_t uFirst;
    uint32_t uSecond;
    uint8_t bFlag;
} UNIFLEX_HW_PAIR;

/* The source position of each placed instruction, linked through psNext from the last
 * instruction to the first. */
typedef struct _UNIFLEX_HW_LINE_RECORD {
    uint64_t uPosition; /* the instruction's address in bytes */
    struct _UNIFLEX_HW_LINE_RECORD *psNext;
    uint32_t uLine;
    uint32_t uFile;
    /* The scope entry of the instruction while the compile builds its line table; null in a
     * compiled program. */
    void *pvDebugScope;
} UNIFLEX_HW_LINE_RECORD;

/*
 * A compiled program. The caller allocates and clears the record; a compile
 * fills it and allocates its arrays through the context; QTSCleanupUniflexHw
 * frees the arrays.
 */
typedef struct _UNIFLEX_HW {
    uint32_t uHwFlags;
    uint32_t uMainCodeSize; /* bytes */
    uint32_t auMainCodeInfo[3];
    uint32_t uSecondaryCodeSize; /* bytes */
    uint32_t auCodeInfo[7];
    uint32_t uOutputRegisterCount;
    uint32_t auStreamOutputRegisterCount[3];
    uint32_t uIterationCount;
    uint32_t auIterationInfo[2];
    uint32_t uNumConstantTables;
    uint32_t uNumConstantEntries;
    uint32_t auProgramInfo[4];
    uint32_t auInputRegistersUsed[4];
    UNIFLEX_HW_SLOT asSlot[32];
    uint32_t auSlotInfo[2];
    uint32_t auStateWords[8];
    uint32_t auRegisterTable0[256];
    uint8_t bRegisterTable0Flag;
    uint32_t auRegisterTable1[256];
    uint8_t bRegisterTable1Flag;
    uint16_t auHalfwordTable[256];
    uint32_t auLinkInRegistersUsed[8];
    uint32_t auLinkOutRegistersUsed[8];
    uint32_t auPhaseWords[3];
    uint32_t uByteArrayCount;
    uint32_t auStateWords2[8];
    uint32_t auMiscWords[2];
    uint32_t uWordArrayCount;
    UNIFLEX_HW_EXTRA_ENTRY asExtraEntry[9];
    uint32_t uExtraWord;
    uint8_t bExtraFlag;
    uint32_t uPairArrayCount;
    uint32_t auTrailerWords0[4];
    uint32_t auTrailerWords1[4];
    UNIFLEX_HW_ITERATION *psIterationList;
    uint8_t *puSecondaryCode;
    uint8_t *puMainCode;
    UNIFLEX_CONSTANT_TABLE *psConstantTables;
    const UNIFLEX_SA_OFFSETS *psSAOffsets; /* not owned */
    uint8_t *puByteArray;
    uint32_t *puWordArray;
    UNIFLEX_HW_LINE_RECORD *psLineList;
    uint64_t uLineListCount;
    void *pvExtraBlock;
    UNIFLEX_HW_PAIR *psPairArray;
} UNIFLEX_HW;

/* ------------------------------------------------------------------------ */
/* Exported functions                                                       */
/* ------------------------------------------------------------------------ */

/* Returns a new context, or NULL when pfnAlloc fails. The app hints are read
 * once, here. */
QLU_EXPORT UNIFLEX_CONTEXT *QTSUniFlexCreateContext(void *pvUserData, PFN_UNIFLEX_ALLOC pfnAlloc,
                                                   PFN_UNIFLEX_FREE pfnFree, void *pvPrintData,
                                                   PFN_UNIFLEX_PRINT pfnPrint, void *pvCallerData0,
                                                   void *pvCallerData1, void *pvCallerData2);

QLU_EXPORT void QTSUniFlexDestroyContext(UNIFLEX_CONTEXT *psContext);

/* Compiles a Uniflex program into psHw. Returns UF_OK or the failure's code;
 * everything the compile allocated, apart from the arrays of a successful
 * psHw, is freed. */
QLU_EXPORT uint32_t QTSUniFlexCompileToHw(UNIFLEX_CONTEXT *psContext,
                                          const UNIFLEX_INPUT_INST *psFirstInputInst,
                                          const UNIFLEX_STATIC_CONST_MAP *psStaticConstMap,
                                          const UNIFLEX_SA_OFFSETS *psSAOffsets, UNIFLEX_HW *psHw);

/* Frees the arrays of a compiled program; the record itself stays. */
QLU_EXPORT void QTSCleanupUniflexHw(UNIFLEX_CONTEXT *psContext, UNIFLEX_HW *psHw);

/* Writes a compiled program as a big-endian byte stream; with a NULL buffer
 * only counts. Returns the stream length. */
QLU_EXPORT uint32_t QTSUniflexWriteHWBinary(uint8_t *puBuffer, const UNIFLEX_HW *psHw);

/* Reads a stream written by QTSUniflexWriteHWBinary into psHw. Returns the
 * bytes read, 0 for a NULL argument and 0xFFFFFFFF on failure (psHw then
 * holds no arrays). It cannot know where the stream ends: callers that know
 * the length use QTSUniflexReadHWBinaryBounded. */
QLU_EXPORT uint32_t QTSUniflexReadHWBinary(UNIFLEX_CONTEXT *psContext, const uint8_t *puStream,
                                           UNIFLEX_HW *psHw);

/* As QTSUniflexReadHWBinary, for a stream of uStreamLength bytes: a stream
 * that ends early, or whose counts ask for more than can be allocated, fails
 * with 0xFFFFFFFF and psHw holding no arrays. */
QLU_EXPORT uint32_t QTSUniflexReadHWBinaryBounded(UNIFLEX_CONTEXT *psContext,
                                                  const uint8_t *puStream, uint32_t uStreamLength,
                                                  UNIFLEX_HW *psHw);

/* Version words of the stream written and read by this library. */
QLU_EXPORT uint32_t QTSUniflexWriteVersion(void);
QLU_EXPORT uint32_t QTSUniflexReadVersion(void);

/* Clears an instruction record and marks it unfilled (opcode -1). */
QLU_EXPORT void QTSUniFlexInitInst(UNIFLEX_CONTEXT *psContext, UNIFLEX_INPUT_INST *psInst);

/* The temporary that holds the tessellation factor at component (4 x
 * uRegNum + uChan) of the hull program being compiled, or 0xFFFFFFFF when
 * the component is no factor's. */
typedef struct _COMPILER_STATE COMPILER_STATE;
QLU_EXPORT uint32_t FindTessFactorTemp(COMPILER_STATE *psState, uint32_t uRegNum, uint32_t uChan);

/* The description row of an opcode, or NULL for an invalid one. */
QLU_EXPORT const UNIFLEX_INPUT_INST_DESC *QTSUniFlexGetInputInstDesc(int32_t eOpCode);

/* The text of a result code; "Unknown Error" for codes without a name. */
QLU_EXPORT const char *QTSUniFlexGetErrorString(uint32_t eCode);

/* Packs a blend state into the immediate blend word of PIXEL_BLEND (source 3), each field cut
 * to its width. Returns psOut. */
QLU_EXPORT UNIFLEX_REGISTER *QTSUniFlexEncodePixelBlendParams(UNIFLEX_REGISTER *psOut,
                                                              const UNIFLEX_PIXEL_BLEND *psBlend);
/* The blend state of a blend word. */
QLU_EXPORT void QTSUniFlexDecodePixelBlend(uint32_t uBlendWord, UNIFLEX_PIXEL_BLEND *psOut);

/* The conversion-format word for an API pixel format and channel kind, or
 * 0xFFFFFFFF when there is none. */
QLU_EXPORT uint32_t QTSUniFlexPixToPackFormat(uint32_t ePixelFormat, uint32_t eChannelKind);

/* ------------------------------------------------------------------------ */
/* Render targets and end-of-tile programs (outside any compile)            */
/* ------------------------------------------------------------------------ */

/*
 * Describes one render target: i32Format is a format code 0 to 14 or -1 (every channel), the
 * channel selector chooses how many of the format's channels the mask holds (1: one, 3: two,
 * 4: three, any other value: four). Size, sort key and location count are stored in every case;
 * false for a refused format or a selector asking for channels the format does not have.
 */
QLU_EXPORT bool QTSUniFlexCreateMRTDesc(uint32_t ui32SortKey, uint32_t ui32SizeInBytes,
                                        int32_t i32Format, uint32_t ui32LocationCount,
                                        uint32_t ui32ChannelSelector, UNIFLEX_MRT_DESC *psDesc);

/*
 * Places the targets in the output registers (ui32RegisterBudget registers, the first
 * ui32ReservedRegisters of them taken) and the rest in tile-buffer passes. Returns the set-up,
 * allocated through the context, or NULL when an allocation fails or a target or the reserved
 * count exceeds 0x10000 words. Only the context's first three members are used.
 */
QLU_EXPORT UNIFLEX_RENDER_TARGET_SETUP *
QTSUniFlexCreateRenderTargetSetup(UNIFLEX_CONTEXT *psContext, const UNIFLEX_MRT_DESC *psDescs,
                                  uint32_t ui32Count, uint32_t ui32ReservedRegisters,
                                  uint32_t ui32RegisterBudget, uint32_t ui32Flag);
QLU_EXPORT void QTSUniFlexDestroyRenderTargetSetup(UNIFLEX_CONTEXT *psContext,
                                                   UNIFLEX_RENDER_TARGET_SETUP *psSetup);
/* The tile buffer's size in bytes. */
QLU_EXPORT uint32_t QTSUniFlexGetTileBufferSize(void);

/* An end-of-tile program: its code, allocated through the context. */
typedef struct _UNIFLEX_END_OF_TILE_PROGRAM {
    uint32_t ui32SizeInBytes;
    uint32_t ui32InstCount;
    uint32_t *pui32Code;
    uint32_t ui32TempCount; /* temporary registers it uses */
} UNIFLEX_END_OF_TILE_PROGRAM;

/*
 * Builds the program that writes the targets of psSetup (all of them, or when pui32List is not
 * NULL the pui32List[0] entries listed after it) out at the end of a tile; with no set-up, one
 * output from record 0. pvOutputStates is the driver's table: a 32-byte record per output
 * location (the extra word, then at byte 4 the shared flag and at byte 5 the no-brackets flag of
 * record 0, the three state words from byte 8, the offset flag at byte 20), and from byte 520
 * one 64-bit tile-buffer address per pass. The table must hold at least 520 + 8 x P bytes, P
 * being the number of the highest tile-buffer pass a written target lies in plus one (0 when
 * every written target is in the output registers). Returns 0 with psProgram filled; 8 when the
 * program cannot be made (more than UNIFLEX_MAX_OUT_SURFACES targets or locations, a listed index
 * at or beyond the set-up's targets, a target in no group, an instruction that cannot be encoded);
 * 9 when the code cannot be allocated. On failure psProgram is left as it was and nothing stays
 * allocated.
 */
QLU_EXPORT uint32_t QTSUniFlexGenerateEndOfTileProgram(UNIFLEX_CONTEXT *psContext,
                                                       const UNIFLEX_RENDER_TARGET_SETUP *psSetup,
                                                       const uint32_t *pui32List,
                                                       const void *pvOutputStates,
                                                       UNIFLEX_END_OF_TILE_PROGRAM *psProgram);
/* Frees the program's code and clears its pointer. */
QLU_EXPORT void QTSUniFlexCleanupEndOfTileProgram(UNIFLEX_CONTEXT *psContext,
                                                  UNIFLEX_END_OF_TILE_PROGRAM *psProgram);

/* ------------------------------------------------------------------------ */
/* Debug records (outside any compile)                                      */
/* ------------------------------------------------------------------------ */

/*
 * Starts the debug records of a Uniflex program: a one-pointer cell holding a list of one
 * compile-unit record whose attributes are the language, a copy of pszSourceName and a copy of
 * pszProducer. Only the context's first three members are used. NULL when an allocation fails,
 * with nothing left allocated.
 */
QLU_EXPORT UNIFLEX_DIE **QTSUniFlexSymbolicDebug(UNIFLEX_CONTEXT *psContext,
                                                 const char *pszProducer,
                                                 const char *pszSourceName);
/* Frees the cell and every record of its list, with the strings of string attributes (the only
 * attributes that own memory). Nothing for a null cell. */
QLU_EXPORT void QTSCleanupUniFlexSymbolicDebug(UNIFLEX_CONTEXT *psContext,
                                               UNIFLEX_DIE **ppsDebugInfo);

#ifdef __cplusplus
}
#endif

#endif /* QLU_H */
