/*
 * SPIR-V side of the front compiler library: the records an API driver hands
 * to the BIL entry points. BILParseArgs has a fixed layout shared with the
 * driver; the offsets of its fields are checked at build time.
 */
#ifndef BIL_INTERFACE_H
#define BIL_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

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

#endif /* BIL_INTERFACE_H */
