/*
 * SPIR-V side of the front compiler library: the BIL entry points and the
 * records an API driver hands to them and gets back. BILParseArgs and
 * BILProgram have fixed layouts shared with the driver; the offsets of
 * their fields are checked at build time.
 *
 * Memory: the BILProgram record and the output words of
 * BILExtractEntryPoint come from the caller's allocation callback, as do the
 * buffers of a BILProgram that BILDestroy does not free, which the caller
 * frees as its allocator wants: the record itself, the tessellation record
 * (saOffsets.psTessDesc), the attached record itself, the source-file name
 * and source text, the buffer-range list (saOffsets.psConstRanges), the two
 * flag bytes the constant-buffer descriptors point to, buffer 18's range
 * array and flag bytes, the fragment epilogue's instructions (linked into
 * the program after the writer's) and the interface register-range arrays.
 * The buffers BILDestroy frees, once, clearing their pointers, are
 * allocated with the C allocator (malloc): the Uniflex program's block, the
 * indexable-temporary and local-memory arrays, the debug-information list,
 * the two arrays of the attached record and the two arrays of the
 * static-constant map. BILDestroy never frees what came from the callback.
 */
#ifndef BIL_INTERFACE_H
#define BIL_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#include "qlu.h"

#ifndef GLINTOR_EXPORT
#define GLINTOR_EXPORT __attribute__((visibility("default")))
#endif

/* Stage groups: which of a binding entry's per-stage words a stage reads. */
#define BIL_STAGE_GROUP_COUNT 4u

/* Input-component usage masks: 4 bits per interface slot (bit 4 * slot +
 * component), over 256 locations and 22 built-in slots. */
#define BIL_INTERFACE_SLOT_COUNT 278u
#define BIL_INPUT_MASK_WORDS     35u

/* The per-stage words of a binding entry. */
typedef struct BILBindingStageWords
{
	uint32_t base;
	uint32_t index;
	uint32_t offset;
	/* Key of the binding in the stage group's ordered binding list. */
	uint32_t orderKey;
} BILBindingStageWords;

/* How an immutable sampler converts what it samples; kind 0 to 4. */
typedef struct BILSamplerConversion
{
	uint32_t kind;
} BILSamplerConversion;

typedef struct BILBindingEntry
{
	uint32_t descriptorType;
	uint8_t flags;
	uint32_t count;
	BILBindingStageWords stage[BIL_STAGE_GROUP_COUNT];
	/* One conversion record per immutable sampler, null for none. */
	uint32_t immutableSamplerCount;
	const BILSamplerConversion *const *samplerConversions;
} BILBindingEntry;

/* A set's bindings; without bindingNumbers the binding number is the
 * record's index, else bindingNumbers (ascending) runs parallel to them. */
typedef struct BILSetLayout
{
	uint32_t bindingCount;
	const BILBindingEntry *bindings;
	const uint32_t *bindingNumbers;
} BILSetLayout;

/* A binding moved to another (set, binding) for one stage group. */
typedef struct BILRemapEntry
{
	uint32_t binding;
	uint32_t newSet;
	uint32_t newBinding;
	const BILBindingEntry *entry;
} BILRemapEntry;

typedef struct BILPipelineSet
{
	BILSetLayout layout;
	/* Sorted by binding, per stage group. */
	const BILRemapEntry *remaps[BIL_STAGE_GROUP_COUNT];
	uint32_t remapCounts[BIL_STAGE_GROUP_COUNT];
	/* Added to an entry's index word to find its dynamic index. */
	uint32_t dynamicBase;
} BILPipelineSet;

/* An element of a stage group's ordered binding list. */
typedef struct BILOrderedBinding
{
	uint32_t orderKey;
	uint32_t set;
} BILOrderedBinding;

typedef struct BILPipelineLayout
{
	uint32_t setCount;
	const BILPipelineSet *sets;
	const uint32_t *dynamicIndices[BIL_STAGE_GROUP_COUNT];
	uint32_t dynamicIndexCounts[BIL_STAGE_GROUP_COUNT];
	const BILOrderedBinding *orderedBindings[BIL_STAGE_GROUP_COUNT];
	uint32_t orderedBindingCounts[BIL_STAGE_GROUP_COUNT];
} BILPipelineLayout;

typedef struct BILColorAttachment
{
	uint32_t index;
	uint32_t kind;
} BILColorAttachment;

/* Allocates memory the driver will own. */
typedef void *(*BILAllocateFn)(void *userValue, size_t size);

typedef struct BILParseArgs
{
	const BILPipelineLayout *pipelineLayout;                      /* 0 */
	void *userValue;                                              /* 8 */
	BILAllocateFn allocate;                                       /* 16 */
	uint8_t bufferRangeChecks;                                    /* 24 */
	uint8_t imageBoundsChecks;                                    /* 25 */
	uint8_t zSliceMode;                                           /* 26 */
	uint8_t zSliceModeForced;                                     /* 27: slot 22 answers 2 */
	uint8_t imageSampleFlag;                                      /* 28 */
	uint8_t forceSignedZeroInfNanPreserve;                        /* 29 */
	uint8_t translatorImageFlag;                                  /* 30 */
	uint8_t reserved31;                                           /* 31 */
	uint32_t stagePresentMask;                                    /* 32: bit n for execution model n */
	uint32_t subgroupSize;                                        /* 36 */
	int32_t samplerCount;                                         /* 40: -1 leaves it to the front end */
	uint8_t translatorBuiltinFlag;                                /* 44 */
	uint8_t halfPrecisionInterface;                               /* 45 */
	uint8_t graphicsOptionA;                                      /* 46 */
	uint8_t reserved47;                                           /* 47 */
	uint32_t passValueA;                                          /* 48 */
	uint8_t multiview;                                            /* 52 */
	uint8_t reserved53[3];                                        /* 53 */
	uint32_t sampleCount;                                         /* 56 */
	uint32_t sampleMaskValue;                                     /* 60 */
	uint32_t pointSize;                                           /* 64 */
	uint8_t forceSampleRateShading;                               /* 68 */
	uint8_t reserved69[3];                                        /* 69 */
	uint32_t depthAttachmentIndex;                                /* 72 */
	uint32_t stencilAttachmentIndex;                              /* 76 */
	uint32_t selectedImageIndex;                                  /* 80 */
	uint32_t inputAttachmentCount;                                /* 84 */
	BILColorAttachment colorAttachments[8];                       /* 88 */
	uint8_t graphicsOptionB;                                      /* 152 */
	uint8_t reserved153[3];                                       /* 153 */
	uint32_t fragmentInputMask[BIL_INPUT_MASK_WORDS];             /* 156 */
	uint32_t geometryInputMask[BIL_INPUT_MASK_WORDS];             /* 296 */
	uint32_t tessEvaluationVertexInputMask[BIL_INPUT_MASK_WORDS]; /* 436 */
	uint32_t tessEvaluationPatchInputMask[BIL_INPUT_MASK_WORDS];  /* 576 */
	uint32_t tessControlInputMask[BIL_INPUT_MASK_WORDS];          /* 716 */
	uint8_t reserved856[8];                                       /* 856 */
	uint32_t passValueB;                                          /* 864 */
	uint8_t tessControlPatchSizeFromDriver;                       /* 868 */
	uint8_t reserved869[3];                                       /* 869 */
	uint32_t inputAttachmentBase;                                 /* 872 */
	uint32_t depthAttachmentFormat;                               /* 876 */
	uint64_t passThroughA;                                        /* 880 */
	uint64_t translationValue;                                    /* 888 */
	uint64_t passThroughB;                                        /* 896 */
} BILParseArgs;

/* Vulkan's specialization-info layout. */
typedef struct BILSpecializationMapEntry
{
	uint32_t constantId;
	uint32_t offset;
	size_t size;
} BILSpecializationMapEntry;

typedef struct BILSpecializationInfo
{
	uint32_t mapEntryCount;
	const BILSpecializationMapEntry *mapEntries;
	size_t dataSize;
	const void *data;
} BILSpecializationInfo;

#ifdef __cplusplus
#define BIL_CHECK_OFFSET(field, offset) \
	static_assert(offsetof(BILParseArgs, field) == (offset), "BILParseArgs." #field " is at byte " #offset)
BIL_CHECK_OFFSET(pipelineLayout, 0);
BIL_CHECK_OFFSET(allocate, 16);
BIL_CHECK_OFFSET(bufferRangeChecks, 24);
BIL_CHECK_OFFSET(stagePresentMask, 32);
BIL_CHECK_OFFSET(samplerCount, 40);
BIL_CHECK_OFFSET(translatorBuiltinFlag, 44);
BIL_CHECK_OFFSET(passValueA, 48);
BIL_CHECK_OFFSET(multiview, 52);
BIL_CHECK_OFFSET(sampleCount, 56);
BIL_CHECK_OFFSET(forceSampleRateShading, 68);
BIL_CHECK_OFFSET(depthAttachmentIndex, 72);
BIL_CHECK_OFFSET(inputAttachmentCount, 84);
BIL_CHECK_OFFSET(colorAttachments, 88);
BIL_CHECK_OFFSET(graphicsOptionB, 152);
BIL_CHECK_OFFSET(fragmentInputMask, 156);
BIL_CHECK_OFFSET(geometryInputMask, 296);
BIL_CHECK_OFFSET(tessEvaluationVertexInputMask, 436);
BIL_CHECK_OFFSET(tessEvaluationPatchInputMask, 576);
BIL_CHECK_OFFSET(tessControlInputMask, 716);
BIL_CHECK_OFFSET(passValueB, 864);
BIL_CHECK_OFFSET(tessControlPatchSizeFromDriver, 868);
BIL_CHECK_OFFSET(inputAttachmentBase, 872);
BIL_CHECK_OFFSET(depthAttachmentFormat, 876);
BIL_CHECK_OFFSET(passThroughA, 880);
BIL_CHECK_OFFSET(translationValue, 888);
BIL_CHECK_OFFSET(passThroughB, 896);
#undef BIL_CHECK_OFFSET
#endif

/* One SPIR-V module as the driver hands it over. */
typedef struct BILStreamDesc
{
	const uint32_t *words;
	uint32_t wordCount;
	const BILSpecializationInfo *specialization; /* null: none */
	const char *entryPoint;                      /* null: every entry point */
	uint32_t stage;                              /* 0 vertex .. 11 callable */
} BILStreamDesc;

/* Where the driver finds a register of an interface table entry. */
typedef struct BILInterfaceRecord
{
	uint32_t driverWord;
	int32_t slot; /* location, 256 Position, 257 PointSize, 277 Layer, -1 */
	uint32_t valid;
	uint32_t reg;
	uint32_t component;
	uint32_t componentCount;
	int32_t xfbBuffer; /* -1: none */
	int32_t xfbOffset; /* -1: none */
	int32_t xfbStride; /* -1: none */
	uint32_t stream;
	uint32_t isOutput;
} BILInterfaceRecord;

#define BIL_INTERFACE_REGISTER_COUNT  256u
#define BIL_INTERFACE_RECORD_CAPACITY 640u
#define BIL_INTERFACE_POSITION_COUNT  (BIL_INTERFACE_SLOT_COUNT * 4u)
#define BIL_INDEXED_RANGE_COUNT       42u
/* Slot and register tables hold the number of a record plus one; 0 for
 * none, so that a zeroed record starts empty. */

/* 256-bit masks of registers. */
typedef struct BILRegisterMask
{
	uint32_t words[BIL_INTERFACE_REGISTER_COUNT / 32u];
} BILRegisterMask;

typedef struct BILRegisterRanges
{
	uint32_t count;
	uint32_t *pairs; /* count [first, end) pairs, from the callback */
} BILRegisterRanges;

typedef struct BILIndexedRange
{
	uint32_t present;
	uint32_t minimum;
	uint32_t maximum;
} BILIndexedRange;

/* A register the driver fills with a built-in value. */
typedef struct BILBuiltInSlot
{
	uint8_t present;
	uint8_t reserved[3];
	uint32_t reg;
} BILBuiltInSlot;

enum BILBuiltInSlotIndex
{
	BIL_SLOT_VERTEX_INDEX,
	BIL_SLOT_INSTANCE_INDEX,
	BIL_SLOT_BASE_VERTEX,
	BIL_SLOT_BASE_INSTANCE,
	BIL_SLOT_DRAW_INDEX,
	BIL_SLOT_NUM_WORKGROUPS,
	BIL_SLOT_DRIVER_INPUT,
	BIL_SLOT_DRIVER_PRIMITIVE_ID,
	BIL_SLOT_SWAP_FRONT_FACING,
	BIL_SLOT_PATCH_VERTEX_COUNT,
	BIL_SLOT_COUNT
};

/* The record of two buffers a compile may attach (40 bytes). */
typedef struct BILAttachedRecord
{
	uint32_t countA;
	void *arrayA;
	uint32_t countB;
	void *arrayB;
	uint8_t reserved[8];
} BILAttachedRecord;

/*
 * The compiled program: 48400 bytes. The back end's compile parameters
 * sit at byte 496 as the back end defines them; where that record has a
 * field for a part of the program (the debug-information list, the
 * tessellation record, the buffer ranges), the part lives in that field.
 * The interface tables follow the static-constant map, in this order: the
 * record list, the input and output slot tables, the input and output
 * register tables, the register flags by register and by 4-register slot,
 * the stream write masks (default first, then streams 1 to 3), the
 * invariant mask, the input and other register ranges, the indexed ranges
 * and the built-in slots.
 */
typedef struct BILProgram
{
	uint8_t outcome;                                           /* 0 */
	uint8_t reserved1[3];                                      /* 1 */
	uint32_t bufferRanges[UF_CONSTBUFFERID_COUNT][2];          /* 4 */
	uint8_t reserved340[496 - 4 - 8 * UF_CONSTBUFFERID_COUNT]; /* 340 */
	UNIFLEX_SA_OFFSETS saOffsets;                              /* 496 */
	uint8_t reservedAfterOffsets[3848 - 496 - sizeof(UNIFLEX_SA_OFFSETS)];
	UNIFLEX_INPUT_INST *program;              /* 3848 */
	uint32_t instructionCount;                /* 3856 */
	uint32_t instructionCountAgain;           /* 3860 */
	UNIFLEX_STATIC_CONST_MAP staticConstants; /* 3864 */
	uint32_t staticConstantCount;             /* 3888 */
	uint8_t reserved3892[4];                  /* 3892 */
	BILAttachedRecord *attached;              /* 3896 */
	char *sourceFileName;                     /* 3904 */

	uint32_t interfaceRecordCount;                                      /* 3912 */
	BILInterfaceRecord interfaceRecords[BIL_INTERFACE_RECORD_CAPACITY]; /* 3916 */
	int16_t inputSlotRecords[BIL_INTERFACE_POSITION_COUNT];             /* 32076 */
	int16_t outputSlotRecords[BIL_INTERFACE_POSITION_COUNT];            /* 34300 */
	int16_t inputRegisterRecords[BIL_INTERFACE_REGISTER_COUNT];         /* 36524 */
	int16_t outputRegisterRecords[BIL_INTERFACE_REGISTER_COUNT];        /* 37036 */
	uint16_t registerFlags[BIL_INTERFACE_REGISTER_COUNT];               /* 37548 */
	uint16_t slotFlags[BIL_INTERFACE_REGISTER_COUNT / 4u];              /* 38060 */
	BILRegisterMask streamWriteMasks[4];                                /* 38188 */
	BILRegisterMask invariantMask;                                      /* 38316 */
	BILRegisterRanges inputRanges;                                      /* 38352 */
	BILRegisterRanges otherRanges;                                      /* 38368 */
	BILIndexedRange indexedRanges[BIL_INDEXED_RANGE_COUNT];             /* 38384 */
	BILBuiltInSlot builtInSlots[BIL_SLOT_COUNT];                        /* 38888 */
	uint8_t reserved38968[48320 - 38968];                               /* 38968 */

	uint32_t workgroupSize[3];        /* 48320 */
	uint32_t geometryInputPrimitive;  /* 48332 */
	uint32_t geometryOutputPrimitive; /* 48336 */
	uint32_t geometryOutputVertices;  /* 48340 */
	uint32_t geometryInvocations;     /* 48344 */
	uint32_t geometryInputWords;      /* 48348 */
	uint32_t tessOutputVertices;      /* 48352 */
	uint8_t tessPointMode;            /* 48356 */
	uint8_t reserved48357[3];         /* 48357 */
	uint32_t tessPrimitive;           /* 48360 */
	uint32_t tessVertexOrder;         /* 48364 */
	uint32_t tessSpacing;             /* 48368 */
	uint32_t tessControlInputWords;   /* 48372 */
	uint8_t usesSubgroupOperations;   /* 48376 */
	uint8_t usesSampleMaskInput;      /* 48377 */
	uint8_t reserved48378;            /* 48378 */
	uint8_t needsSampleRateShading;   /* 48379 */
	uint8_t usesPerSampleData;        /* 48380 */
	uint8_t earlyFragmentTests;       /* 48381 */
	uint8_t writesMemory;             /* 48382 */
	uint8_t writes2DOrCubeImage;      /* 48383 */
	uint8_t mayDiscard;               /* 48384 */
	uint8_t usesAtomics;              /* 48385 */
	uint8_t reserved48386[2];         /* 48386 */
	uint32_t attachmentMask;          /* 48388 */
	char *sourceText;                 /* 48392 */
} BILProgram;

/* Argument and result record of BILExtractEntryPoint. */
typedef struct BILExtractArgs
{
	BILAllocateFn allocate;
	void *userValue;
	const char *entryPoint;
	uint32_t stage;
	uint8_t stripDebug;
	const uint32_t *words;
	uint32_t wordCount;
	uint32_t *outputWords;    /* out: null when nothing was written */
	uint32_t outputWordCount; /* out */
	uint64_t passThroughA;
	uint64_t passThroughB;
	uint8_t noOutput;
	uint32_t tessPrimitive;     /* out: 0 isolines, 1 triangles, 2 quads */
	uint8_t tessPrimitiveFound; /* out */
} BILExtractArgs;

#ifdef __cplusplus
extern "C"
{
#endif
	/* BILInit stores a process-wide setting: call it once, before any
	 * compile starts. After it, BILParseStream and BILParseStreams may run
	 * on several threads at once, each with its own argument block; every
	 * value they share (the node counter, LLVM's options, the target
	 * registration, this setting) is safe under concurrent compiles. A
	 * compile that fails, for any reason, returns null. */
	GLINTOR_EXPORT void BILInit(const uint16_t *setting);
	GLINTOR_EXPORT void BILDeInit(void);
	GLINTOR_EXPORT BILProgram *BILParseStream(const BILStreamDesc *stream, BILParseArgs *args);
	GLINTOR_EXPORT BILProgram *BILParseStreams(uint32_t count, const BILStreamDesc *streams, BILParseArgs *args);
	GLINTOR_EXPORT void BILDestroy(BILProgram *program);
	GLINTOR_EXPORT uint32_t BILEntryPointUsesViewportIndex(const BILStreamDesc *stream);
	GLINTOR_EXPORT uint32_t BILExtractEntryPoint(BILExtractArgs *args);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define BIL_CHECK_PROGRAM(field, offset) \
	static_assert(offsetof(BILProgram, field) == (offset), "BILProgram." #field " is at byte " #offset)
BIL_CHECK_PROGRAM(bufferRanges, 4);
BIL_CHECK_PROGRAM(saOffsets, 496);
BIL_CHECK_PROGRAM(saOffsets.uIndexableTempArrayCount, 532);
BIL_CHECK_PROGRAM(saOffsets.psIndexableTempArraySize, 536);
BIL_CHECK_PROGRAM(saOffsets.uLocalMemoryCount, 544);
BIL_CHECK_PROGRAM(saOffsets.asLocalMem, 552);
BIL_CHECK_PROGRAM(program, 3848);
BIL_CHECK_PROGRAM(instructionCount, 3856);
BIL_CHECK_PROGRAM(staticConstants, 3864);
BIL_CHECK_PROGRAM(staticConstantCount, 3888);
BIL_CHECK_PROGRAM(interfaceRecords, 3916);
BIL_CHECK_PROGRAM(inputSlotRecords, 32076);
BIL_CHECK_PROGRAM(builtInSlots, 38888);
BIL_CHECK_PROGRAM(workgroupSize, 48320);
BIL_CHECK_PROGRAM(tessPrimitive, 48360);
BIL_CHECK_PROGRAM(usesSubgroupOperations, 48376);
BIL_CHECK_PROGRAM(usesAtomics, 48385);
BIL_CHECK_PROGRAM(attachmentMask, 48388);
BIL_CHECK_PROGRAM(sourceText, 48392);
static_assert(sizeof(BILProgram) == 48400, "BILProgram is 48400 bytes");
static_assert(sizeof(BILStreamDesc) == 40, "BILStreamDesc takes five 8-byte slots");
#undef BIL_CHECK_PROGRAM
#endif

#endif /* BIL_INTERFACE_H */
