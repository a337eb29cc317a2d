/*
 * The Uniflex program format: the intermediate program that the front
 * library writes and the back end compiles, with its opcodes, operand kinds,
 * data formats and result codes.
 *
 * A Uniflex program is a linked list of UNIFLEX_INPUT_INST records. The front
 * library owns it; the back end only reads it.
 */
#ifndef UNIFLEX_H
#define UNIFLEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the back end; the text of each is its own name. */
typedef enum UF_ERR_ {
    UF_OK = 0,
    UF_ERR_INVALID_OPCODE = 1,
    UF_ERR_INVALID_DST_REG = 2,
    UF_ERR_INVALID_SRC_REG = 3,
    UF_ERR_INVALID_DST_MOD = 4,
    UF_ERR_INVALID_SRC_MOD = 5,
    UF_ERR_TOO_MANY_INSTS = 6,
    UF_ERR_GENERIC = 7,
    UF_ERR_INTERNAL = 8,
    UF_ERR_NO_MEMORY = 9,
    UF_ERR_INVALID_PROG_STRUCT = 10,
    UF_ERR_INVALID_PROG = 11,
    /* 12 has no name. */
    UF_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED = 13
} UF_ERR;

/* Input opcodes. */
typedef enum UFOP_ {
#define UFOP_ROW(suffix, name, dests, srcs) UFOP_##suffix,
#include "uniflex_opcodes.def"
#undef UFOP_ROW
    UFOP_MAXIMUM,
    /* A record set up by QTSUniFlexInitInst and not yet filled. Naming it keeps
     * -1 inside the enumeration's range. */
    UFOP_INVALID = -1
} UFOP;

/* Operand kinds. */
typedef enum UFREG_TYPE_ {
    UFREG_TYPE_TEMP = 0,
    UFREG_TYPE_VARYING = 1,
    UFREG_TYPE_CONST = 2,
    UFREG_TYPE_HW_CONST = 3,
    UFREG_TYPE_PSOUTPUT = 4,
    UFREG_TYPE_LINK_IN = 5,
    UFREG_TYPE_LINK_OUT = 6,
    UFREG_TYPE_MISC = 7,
    UFREG_TYPE_COMPOP = 8,
    UFREG_TYPE_LABEL = 9,
    UFREG_TYPE_PREDICATE = 10,
    UFREG_TYPE_VSINPUT = 11,
    UFREG_TYPE_OUTPUT = 12,
    UFREG_TYPE_ADDRESS = 13,
    UFREG_TYPE_INDEXABLETEMP = 14,
    UFREG_TYPE_IMMEDIATE = 15,
    UFREG_TYPE_VARYING_ARRAY = 16,
    UFREG_TYPE_COEFFICIENT = 17,
    /* 18 is never an operand. */
    UFREG_TYPE_GLOBAL = 19,
    UFREG_TYPE_LOCAL = 20,
    UFREG_TYPE_PATCHCONSTANT = 21,
    UFREG_TYPE_CONTROLPOINT = 22,
    UFREG_TYPE_CONTROLPOINTDATA = 23,
    UFREG_TYPE_IMAGE_DIMENSIONALITY = 24,
    UFREG_TYPE_MEMORY_BUFFER = 25,
    UFREG_TYPE_MEMORY_BUFFER_COHERENT = 26,
    UFREG_TYPE_SHARED = 27,
    UFREG_TYPE_CHANNEL_SELECT = 28
} UFREG_TYPE;

/* uNum of a UFREG_TYPE_IMAGE_DIMENSIONALITY operand: the dimensionality in the low two bits and
 * three flags above them. */
#define UNIFLEX_DIMENSIONALITY_TYPE_1D 0u
#define UNIFLEX_DIMENSIONALITY_TYPE_2D 1u
#define UNIFLEX_DIMENSIONALITY_TYPE_3D 2u
#define UNIFLEX_DIMENSIONALITY_TYPE_CUBE 3u
#define UNIFLEX_DIMENSIONALITY_TYPE_MASK 0x3u
#define UNIFLEX_DIMENSIONALITY_ARRAY 0x4u       /* an array of textures */
#define UNIFLEX_DIMENSIONALITY_MULTISAMPLE 0x8u /* a multisampled image */
#define UNIFLEX_DIMENSIONALITY_BUFFER 0x10u /* the size lies in the buffer layout of the state */

/* Data formats of an operand. */
typedef enum UF_REGFORMAT_ {
    UF_REGFORMAT_F32 = 0,
    UF_REGFORMAT_F16 = 1,
    UF_REGFORMAT_C10 = 2,
    UF_REGFORMAT_U8 = 3,
    UF_REGFORMAT_I32 = 4,
    UF_REGFORMAT_U32 = 5,
    UF_REGFORMAT_I16 = 6,
    UF_REGFORMAT_U16 = 7,
    UF_REGFORMAT_UNTYPED = 8,
    UF_REGFORMAT_I8_UN = 9,
    UF_REGFORMAT_U8_UN = 10,
    UF_REGFORMAT_F64 = 11,
    UF_REGFORMAT_COUNT = 12
} UF_REGFORMAT;

/* Pack formats of PACKF32, UNPACKF32 and PIXEL_BLEND. */
typedef enum UF_PCK_FORMAT_ {
    UF_PCK_FORMAT_INVALID = -1,
    UF_PCK_FORMAT_U8888 = 0,
    UF_PCK_FORMAT_S8888 = 1,
    UF_PCK_FORMAT_U1616 = 2,
    UF_PCK_FORMAT_S1616 = 3,
    UF_PCK_FORMAT_U32 = 4,
    UF_PCK_FORMAT_S32 = 5,
    UF_PCK_FORMAT_U1010102 = 6,
    UF_PCK_FORMAT_S1010102 = 7,
    UF_PCK_FORMAT_F111110 = 8,
    UF_PCK_FORMAT_F16F16 = 9,
    UF_PCK_FORMAT_F32 = 10,
    UF_PCK_FORMAT_COVMASK = 11,
    UF_PCK_FORMAT_D24S8 = 12,
    UF_PCK_FORMAT_S8D24 = 13,
    UF_PCK_FORMAT_RESERVED = 14,
    UF_PCK_FORMAT_COUNT = 15
} UF_PCK_FORMAT;

/* Rounding-mode source of PACKF32. */
#define UF_PCK_ARG3_RND_TO_ZERO 1u

/* Texture indices a sampling instruction names run below this. */
#define UF_MAX_SAMPLERS 32u

/* The in-shader blend of PIXEL_BLEND: result = Source x SourceFactor (op) Dest x DestFactor,
 * the colour channels and the alpha channel each with their own operation and factors. The
 * caller packs it into the immediate source 3 with QTSUniFlexEncodePixelBlendParams. */
#define QLU_ALPHA_BLEND_OPERATION_ADD 0u
#define QLU_ALPHA_BLEND_OPERATION_SUB 1u
#define QLU_ALPHA_BLEND_OPERATION_RSUB 2u
#define QLU_ALPHA_BLEND_OPERATION_MIN 3u
#define QLU_ALPHA_BLEND_OPERATION_MAX 4u

/* What a blend multiplies a colour by. */
enum {
    QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO = 0, /* with bComplement: one */
    QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR = 1,
    QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA = 2,
    QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR = 3,
    QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA = 4,
    QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR = 5,
    QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA = 6,
    /* min(source alpha, 1 - destination alpha) for colour, 1 for alpha; never complemented. */
    QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT = 7
};

typedef struct _UNIFLEX_BLEND_FACTOR {
    uint32_t eType;
    uint8_t bComplement; /* the factor is one minus the value */
} UNIFLEX_BLEND_FACTOR;

/* uBlendMode 2: the hardware blend instruction and half-float pair packing may be used. */
#define UNIFLEX_PIXEL_BLEND_MODE_HARDWARE 2u

typedef struct _UNIFLEX_PIXEL_BLEND {
    uint32_t eColourOperation; /* X, Y, Z */
    uint32_t eAlphaOperation;  /* W */
    UNIFLEX_BLEND_FACTOR sSrcColourFactor;
    UNIFLEX_BLEND_FACTOR sSrcAlphaFactor;
    UNIFLEX_BLEND_FACTOR sDestColourFactor;
    UNIFLEX_BLEND_FACTOR sDestAlphaFactor;
    uint32_t uBlendMode;
} UNIFLEX_PIXEL_BLEND;

/* The blend word: each field's position and width. */
#define UF_PIXEL_BLEND_COLOUR_OP_SHIFT 0u
#define UF_PIXEL_BLEND_ALPHA_OP_SHIFT 3u
#define UF_PIXEL_BLEND_OP_BITS 3u
#define UF_PIXEL_BLEND_SRC_COLOUR_FACTOR_SHIFT 6u
#define UF_PIXEL_BLEND_SRC_ALPHA_FACTOR_SHIFT 10u
#define UF_PIXEL_BLEND_DEST_COLOUR_FACTOR_SHIFT 14u
#define UF_PIXEL_BLEND_DEST_ALPHA_FACTOR_SHIFT 18u
#define UF_PIXEL_BLEND_FACTOR_TYPE_BITS 3u /* then one bit: bComplement */
#define UF_PIXEL_BLEND_MODE_SHIFT 22u
#define UF_PIXEL_BLEND_MODE_BITS 2u

/* Relative addressing of an operand. 5 and values above 6 are invalid. */
typedef enum UFREG_RELATIVEINDEX_ {
    UFREG_RELATIVEINDEX_NONE = 0,
    UFREG_RELATIVEINDEX_A0X = 1,
    UFREG_RELATIVEINDEX_A0Y = 2,
    UFREG_RELATIVEINDEX_A0Z = 3,
    UFREG_RELATIVEINDEX_A0W = 4,
    UFREG_RELATIVEINDEX_REGISTER = 6
} UFREG_RELATIVEINDEX;

/* Source swizzle: four 3-bit selectors, channel X in bits 0-2 up to W in 9-11. */
#define UFREG_SWIZ_X 0u
#define UFREG_SWIZ_Y 1u
#define UFREG_SWIZ_Z 2u
#define UFREG_SWIZ_W 3u
#define UFREG_SWIZ_1 4u    /* reads 1.0 */
#define UFREG_SWIZ_0 5u    /* reads 0.0 */
#define UFREG_SWIZ_HALF 6u /* reads 0.5 */
#define UFREG_SWIZ_2 7u    /* reads 2.0 */
#define UFREG_SWIZ_NONE 0x688u /* XYZW */
#define UFREG_SWIZ_SELECT(uSwiz, uChan) (((uSwiz) >> ((uChan) * 3u)) & 7u)

/* Source modifier byte: bits 0-2 a scale, then negate and absolute value. */
#define UFREG_SMOD_MASK 0x07u
#define UFREG_SMOD_NONE 0u
#define UFREG_SMOD_COMPLEMENT 1u /* 1 - x */
#define UFREG_SMOD_SIGNED 2u     /* 2x - 1 */
#define UFREG_SMOD_BIAS 3u       /* x - 0.5 */
#define UFREG_SMOD_X2 4u         /* 2x */
#define UFREG_SOURCE_NEGATE 0x08u
#define UFREG_SOURCE_ABS 0x10u

/* Destination modifier byte: low nibble a saturation, high nibble a scale. */
#define UFREG_DMOD_SAT_MASK 0x0Fu
#define UFREG_DMOD_SAT_NONE 0u
#define UFREG_DMOD_SAT_ZEROONE 1u
#define UFREG_DMOD_SAT_NEGONEONE 2u
#define UFREG_DMOD_SAT_ZEROMAX 3u
#define UFREG_DMOD_SCALE_SHIFT 4u
#define UFREG_DMOD_SCALE_MASK 0xF0u

/* Pixel-program outputs (UFREG_TYPE_PSOUTPUT numbers). */
#define UFREG_OUTPUT_MC0 0u
#define UFREG_OUTPUT_MC15 15u
#define UFREG_OUTPUT_DEPTH 16u
#define UFREG_OUTPUT_COVERAGE 17u
#define UFREG_OUTPUT_STENCILREF 18u

/* Predicate word: complement flag, channel mode and register number. */
#define UF_PRED_NONE 0u
#define UF_PRED_NEGFLAG 0x80000000u
#define UF_PRED_COMP_SHIFT 28u
#define UF_PRED_COMP_MASK 0x70000000u
#define UF_PRED_REG_MASK 0x0FFFFFFFu
#define UF_PRED_XYZW 1u
#define UF_PRED_X 4u
#define UF_PRED_Y 5u
#define UF_PRED_Z 6u
#define UF_PRED_W 7u

/* Constant buffers. */
/* Address space operand of memory instructions: work-group local memory. */
#define UNIFLEX_ADDRESS_SPACE_LOCAL 2u

#define UF_CONSTBUFFERID_STATIC_CONSTANTS 18u
#define UF_CONSTBUFFERID_TESSELLATION 23u
#define UF_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS 24u
/* Buffers whose layout the driver alone decides: no caller ranges, no range checks. */
#define UF_CONSTBUFFERID_DRIVER_LAYOUT_0 16u
#define UF_CONSTBUFFERID_DRIVER_LAYOUT_1 17u
/* The nine explicit-constant buffers, one per explicit-constant layout. */
#define UF_CONSTBUFFERID_EXPLICIT_FIRST 31u
#define UF_CONSTBUFFERID_EXPLICIT_LAST 39u
#define UF_CONSTBUFFERID_QLU_UNDEF 41u
#define UF_CONSTBUFFERID_COUNT 42u

#define UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT 19u

/* One operand of an instruction. */
typedef struct _UNIFLEX_REGISTER {
    uint32_t uNum; /* register, immediate value or label number */
    UFREG_TYPE eType;
    UF_REGFORMAT eFormat;
    union {
        uint16_t uSwiz; /* sources */
        uint8_t byMask; /* destinations: write mask, bit 0 X to bit 3 W */
    } u;
    uint8_t byMod;
    UFREG_RELATIVEINDEX eRelativeIndex;
    uint32_t eIndexRegType; /* a UFREG_TYPE */
    uint32_t uIndexRegNum;
    uint8_t byIndexRegChan;
    uint32_t uArrayTag;
    uint32_t uIndexStride; /* in 32-bit words */
    uint8_t bPrecise;
    uint8_t bPrecise2;
} UNIFLEX_REGISTER;

/* One instruction. */
typedef struct _UNIFLEX_INPUT_INST {
    UFOP eOpCode; /* -1 until filled */
    UNIFLEX_REGISTER sDest;
    UNIFLEX_REGISTER sDest2;
    UNIFLEX_REGISTER asSrc[UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT];
    uint32_t uPredicate;
    struct _UNIFLEX_INPUT_INST *psNext;
    struct _UNIFLEX_INPUT_INST *psPrev;
    uint32_t uFlags;
    uint32_t uFlags2;
    uint32_t uSrcLine;
    uint32_t uSrcPos2;
    uint32_t uSrcPos3;
    /* Never read by the back end; cleared with the rest of the record. */
    uint32_t auReserved[5];
} UNIFLEX_INPUT_INST;

/* One row of the input-opcode description table. */
typedef struct _UNIFLEX_INPUT_INST_DESC {
    uint32_t uNumDests;
    uint32_t uNumSrcArgs;
    const char *pszName;
} UNIFLEX_INPUT_INST_DESC;

#ifdef __cplusplus
}
#endif

#endif /* UNIFLEX_H */
