/* The hardware move unit: its conversion and format tables, its moves and their bursts. */
#ifndef QLU_OPT_MOVHW_H
#define QLU_OPT_MOVHW_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _ARG ARG;

/* Source 0 of IMOVHW: the conversion in the low half, component selectors (four bits per
 * element, element 0 lowest) in the high half. */
#define KVT_QLU_MOV_CONV_FMT_FORMAT_MASK 0x0000FFFFu
#define KVT_QLU_MOV_SWIZZLE_SHIFT 16u
#define KVT_QLU_MOV_SWIZZLE_BITS_PER_ELEMENT 4u
#define KVT_QLU_MOV_SWIZZLE_COMPONENT_MAX 3u
/* The selectors that take each element's own component. */
#define KVT_QLU_MOV_SWIZZLE_IDENTITY 0x3210u
/* The first data source; sources 1 and 2 are the index and an unused slot. */
#define MOVHW_DATA_START_ARGINDEX 3u
#define MOVHW_INDEX_ARGINDEX 1u
#define MOVHW_UNUSED_ARGINDEX 2u
/* The most elements one move copies. */
#define MOVHW_MAX_BURST 4u

typedef enum _ISA_CONV_FMT {
#define QLU_MOV_CONVERSION(number, name, dest, src) ISA_CONV_FMT_##name = number,
#include "opt/movhw_tables.def"
#undef QLU_MOV_CONVERSION
    ISA_CONV_FMT_ECOUNT = 96,
} ISA_CONV_FMT;

/* One data format of the move unit. */
typedef struct _MOV_FORMAT {
    uint32_t uChannelsPerDword;
    uint8_t bIrregularFormat;
    uint32_t uChannelSizeInBits; /* QLU_UNDEF for an irregular format */
} MOV_FORMAT;

/* One conversion: destination format <- source format. */
typedef struct _MOV_CONVERSION {
    uint32_t eDestFormat;
    uint32_t eSrcFormat;
} MOV_CONVERSION;

#define MOV_FORMAT_COUNT 38u
#define MOV_UNPACK_FORMAT_COUNT 14u
/* Columns of the unpack table. */
#define MOV_UNPACK_SCALE 2u
#define MOV_UNPACK_NOT_RTZ 1u

extern const MOV_FORMAT g_asFormat[MOV_FORMAT_COUNT];
extern const MOV_CONVERSION g_asConversion[ISA_CONV_FMT_ECOUNT];
extern const uint32_t asUnpackFormats[MOV_UNPACK_FORMAT_COUNT][4];

/* Whether uValue is a conversion immediate the move unit accepts for the
 * IMOVHW psInst; the conversion number goes to puConversion when given. */
bool DecodeMovConvFormat(COMPILER_STATE *psState, const INST *psInst, uint32_t uValue,
                         uint32_t *puConversion);
/* Bytes per channel of the conversion's destination (bDest) or source format; QLU_UNDEF for an
 * irregular format. */
uint32_t GetConversionChannelBytes(COMPILER_STATE *psState, uint32_t eConversion, bool bDest);
/* A plain copy, or a conversion between 32-bit data and a one-channel format. */
bool IsPlainConversion(COMPILER_STATE *psState, uint32_t eConversion);

/* Whether a multi-destination IMOVHW may write a destination before it has
 * read all of its sources (the conversion table decides). */
bool MovHwDestsMayOverlapSources(COMPILER_STATE *psState, const INST *psInst);

/* Whether the move may start or join a burst, and whether psCandidate may follow psBurst in one. */
bool IsMOVHWBurstable(COMPILER_STATE *psState, const INST *psInst);
bool CanCombineMOVHWBurst(COMPILER_STATE *psState, const INST *psBurst, const INST *psCandidate);
/* Whether the candidate's index follows the burst's (*pbContinues: the indices are immediates
 * that continue) or equals it. */
bool MOVHWIndicesFollow(COMPILER_STATE *psState, const INST *psBurst, const INST *psCandidate,
                        bool *pbContinues);

/* Whether psSecond is (or, before allocation, can be made) the register after psFirst. */
bool MovRegistersFollow(COMPILER_STATE *psState, const ARG *psFirst, const ARG *psSecond);
/* Per-block callback, after register allocation: neighbouring moves that continue each other
 * become one burst. */
void FormMOVHWBursts(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);

/* Per-instruction callbacks: a move-like instruction becomes an IMOVHW; an IMOVHW of another's
 * result takes over its source. */
void ConvertToMOVHW(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
void FoldMOVHWIntoMOVHW(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* Per-block callback: unpacks of components of one register into consecutive registers become
 * one IMOVHW with a selector per element. */
void PackMOVHWComponents(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
/* Per-block callback: an indexed 8- or 16-bit read of the element after the ones a previous
 * read of the same array takes joins that read. */
void CombineIndexedLoads(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);

#endif /* QLU_OPT_MOVHW_H */
