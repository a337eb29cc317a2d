/*
 * The numbers this SPIR-V model shares with the outside world (SPIR-V's own
 * opcodes, decorations, built-ins, storage classes, execution models and
 * modes, capabilities and image dimensions) and the front end's own numbers
 * (node kinds, use kinds, operand kinds, built-in ids). Each number is
 * written once, here, beside its name.
 */
#ifndef GLINTOR_SPIRV_SPIRV_NUMBERS_H
#define GLINTOR_SPIRV_SPIRV_NUMBERS_H

#include <cstdint>

/* Node kinds: the `kind` of every node, fixed for its life. */
enum BILNodeKind : uint32_t
{
	/* Lies outside the type, constant and value ranges below, so the three range tests all return
	   false for it. */
	BILKindString = 0,
	BILKindVoidType = 1,
	BILKindBoolType = 2,
	BILKindIntType = 3,
	BILKindFloatType = 4,
	BILKindVectorType = 5,
	BILKindMatrixType = 6,
	BILKindArrayType = 7,
	BILKindStructType = 8,
	BILKindSamplerType = 9,
	BILKindImageType = 10,
	BILKindSampledImageType = 11,
	BILKindPointerType = 12,
	BILKindForwardPointerType = 13,
	BILKindFunctionType = 14,
	BILKindEventType = 15,
	BILKindReserveIdType = 16,
	BILKindQueueType = 17,
	BILKindPipeType = 18,
	BILKindAccelerationStructureType = 19,
	BILKindRayQueryType = 20,
	BILKindForwardReference = 21,
	BILKindBoolConstant = 22,
	BILKindIntConstant = 23,
	BILKindFloatConstant = 24,
	BILKindCompositeConstant = 25,
	BILKindSamplerConstant = 26,
	BILKindNullConstant = 27,
	/* Counted as a constant by the range test, as it sits between the first and last constant
	   kinds. */
	BILKindUndef = 28,
	BILKindSpecConstantOp = 29,
	BILKindVariable = 30,
	BILKindFunction = 31,
	BILKindEntryPoint = 32,
	BILKindParameter = 33,
	BILKindBlock = 34,
	BILKindInstruction = 35,
	BILKindExtInstSet = 36,
	/* Comes after the last value kind, so a decoration group is neither a type nor a value. */
	BILKindDecorationGroup = 37,

	/* These aliases bound the ranges that the tests below compare against. A new kind has to be
	   numbered inside the range it belongs to, and a bound has to move if the kind goes at its
	   edge; otherwise the tests misplace it without a compile error. */
	BILKindFirstType = BILKindVoidType,
	BILKindLastType = BILKindRayQueryType,
	BILKindFirstConstant = BILKindBoolConstant,
	BILKindLastConstant = BILKindSpecConstantOp,
	BILKindFirstValue = BILKindForwardReference,
	BILKindLastValue = BILKindExtInstSet,
};

/* Both ends are included: BILKindRayQueryType (20) passes, BILKindForwardReference (21) does not. */
inline bool BILIsTypeKind(uint32_t kind)
{
	return kind >= BILKindFirstType && kind <= BILKindLastType;
}
/* The constants, 22 to 29, lie inside the value range of 21 to 36, so code that treats constants
   apart has to test for them before it tests for values. */
inline bool BILIsConstantKind(uint32_t kind)
{
	return kind >= BILKindFirstConstant && kind <= BILKindLastConstant;
}
/* Wider than computed results: variables, functions, entry points, blocks and extended instruction
   sets pass as well. */
inline bool BILIsValueKind(uint32_t kind)
{
	return kind >= BILKindFirstValue && kind <= BILKindLastValue;
}

/* Use kinds: what reference a use record registers. */
enum BILUseKind : uint32_t
{
	BILUseDecorationOperand = 0, /* index: decoration, index2: operand position */
	/* The result type is registered under the same kind, so code looking for a given operand must
	   also compare the index; -1 is the reason the index enums below are signed. */
	BILUseOperand = 1,           /* index: operand position, -1 for the result type */
	BILUseVectorComponent = 2,
	BILUseMatrixColumn = 3,
	BILUseArray = 4,        /* index 0: length, 1: element type */
	BILUseStructMember = 5, /* index: member */
	BILUseImageSampledType = 6,
	BILUseSampledImageImage = 7,
	BILUsePointee = 8,
	BILUseFunctionTypePart = 9, /* index -1: return type, else the parameter */
	BILUseConstantType = 10,
	BILUseConstituent = 11, /* index: constituent position */
	BILUseSpecOperand = 12, /* index: operand position */
	BILUseVariable = 13,    /* index 0: type, 1: initializer */
	BILUseFunctionFunctionType = 14,
	BILUseEntryPoint = 15, /* index 0: interface (index2 position); 1: execution-mode operand */
	BILUseParameterType = 16,
};

/* The index of a BILUseArray record, telling the length of an array type from its element type, as
   both are references made by the same node. */
enum BILArrayUseIndex : int32_t
{
	BILArrayUseLength = 0,
	BILArrayUseElement = 1,
};

/* The index of a BILUseEntryPoint record. For the interface, index2 is needed as well to find the
   position in the list. */
enum BILEntryPointUseIndex : int32_t
{
	BILEntryPointUseInterface = 0,
	BILEntryPointUseExecutionMode = 1,
};

/* Operand kinds of BILOperand. */
enum BILOperandKind : uint32_t
{
	BILOperandNode = 0,
	BILOperandLiteral = 1,
	BILOperandWideLiteral = 2,
	BILOperandString = 3,
};

/* SPIR-V opcodes, from the one list in bil_opcodes.def. */
enum BILOpcode : uint32_t
{
/* Only the number and the name of a row are used here; a row numbered 61 and named Load becomes
   BILOpLoad = 61. The #undef after the list frees the macro name for another expansion of it. Code
   may loop over neighbouring opcodes, as the sampling test in pending_passes.cpp does, so it
   relies on these numbers being SPIR-V's. */
#define BIL_OPCODE(number, name, hasType, hasResult, shape, decoded) BILOp##name = number,
#include "bil_opcodes.def"
#undef BIL_OPCODE
};

/* SPIR-V decorations, and the front end's own transform-feedback offset. */
enum BILDecoration : uint32_t
{
	/* The values have gaps (12, 19 and 24 to 27, for instance), so they do not suit a dense table
	   without unused entries. */
	BILDecorationRelaxedPrecision = 0,
	BILDecorationSpecId = 1,
	BILDecorationBlock = 2,
	BILDecorationBufferBlock = 3,
	BILDecorationRowMajor = 4,
	BILDecorationColMajor = 5,
	BILDecorationArrayStride = 6,
	BILDecorationMatrixStride = 7,
	BILDecorationGLSLShared = 8,
	BILDecorationGLSLPacked = 9,
	BILDecorationCPacked = 10,
	/* Its literal is one of the BILBuiltIn numbers below. */
	BILDecorationBuiltIn = 11,
	BILDecorationNoPerspective = 13,
	BILDecorationFlat = 14,
	BILDecorationPatch = 15,
	BILDecorationCentroid = 16,
	BILDecorationSample = 17,
	BILDecorationInvariant = 18,
	BILDecorationAliased = 20,
	BILDecorationVolatile = 21,
	BILDecorationConstant = 22,
	BILDecorationCoherent = 23,
	BILDecorationSaturatedConversion = 28,
	BILDecorationStream = 29,
	BILDecorationLocation = 30,
	BILDecorationComponent = 31,
	BILDecorationIndex = 32,
	/* Used together with DescriptorSet: the pair identifies a descriptor when the client is asked
	   about it, as in the z-slice pass. */
	BILDecorationBinding = 33,
	BILDecorationDescriptorSet = 34,
	BILDecorationOffset = 35,
	BILDecorationXfbBuffer = 36,
	BILDecorationXfbStride = 37,
	BILDecorationFuncParamAttr = 38,
	BILDecorationFPRoundingMode = 39,
	BILDecorationFPFastMathMode = 40,
	BILDecorationLinkageAttributes = 41,
	BILDecorationNoContraction = 42,
	BILDecorationInputAttachmentIndex = 43,
	BILDecorationAlignment = 44,
	BILDecorationAlignmentId = 46,
	/* The front end's own: an image sample that may run at relaxed precision. */
	BILDecorationOwnMaybeRelaxed = 4470,
	/* The front end's own decorations share one number space with SPIR-V's, so another one needs a
	   value that no decoration of an input module can have. */
	BILDecorationOwnXfbOffset = 10000,
};

/* The last operand of the LinkageAttributes decoration, after the linkage name. */
enum BILLinkageType : uint32_t
{
	BILLinkageExport = 0,
	BILLinkageImport = 1,
};

/* SPIR-V built-ins, then the front end's own ids (5568 to 5603) for the
 * built-ins that exist on both sides of a stage boundary and for the
 * variables its passes create. */
enum BILBuiltIn : int32_t
{
	/* This enum is signed while decoration literals are read as uint32_t, so a comparison casts
	   one side, as pending.cpp does for InvocationId. */
	BILBuiltInPosition = 0,
	BILBuiltInPointSize = 1,
	BILBuiltInClipDistance = 3,
	BILBuiltInCullDistance = 4,
	BILBuiltInInstanceId = 6,
	BILBuiltInPrimitiveId = 7,
	BILBuiltInInvocationId = 8,
	BILBuiltInLayer = 9,
	BILBuiltInViewportIndex = 10,
	BILBuiltInTessLevelOuter = 11,
	BILBuiltInTessLevelInner = 12,
	BILBuiltInTessCoord = 13,
	BILBuiltInPatchVertices = 14,
	BILBuiltInFragCoord = 15,
	BILBuiltInPointCoord = 16,
	BILBuiltInFrontFacing = 17,
	BILBuiltInSampleId = 18,
	BILBuiltInSamplePosition = 19,
	BILBuiltInSampleMask = 20,
	BILBuiltInFragDepth = 22,
	BILBuiltInHelperInvocation = 23,
	BILBuiltInNumWorkgroups = 24,
	BILBuiltInWorkgroupSize = 25,
	BILBuiltInWorkgroupId = 26,
	BILBuiltInLocalInvocationId = 27,
	BILBuiltInGlobalInvocationId = 28,
	BILBuiltInLocalInvocationIndex = 29,
	BILBuiltInWorkDim = 30,
	BILBuiltInGlobalSize = 31,
	BILBuiltInEnqueuedWorkgroupSize = 32,
	BILBuiltInGlobalOffset = 33,
	BILBuiltInGlobalLinearId = 34,
	BILBuiltInSubgroupSize = 36,
	BILBuiltInSubgroupMaxSize = 37,
	BILBuiltInNumSubgroups = 38,
	BILBuiltInNumEnqueuedSubgroups = 39,
	BILBuiltInSubgroupId = 40,
	BILBuiltInSubgroupLocalInvocationId = 41,
	BILBuiltInSubgroupEqMask = 4416,
	BILBuiltInSubgroupGeMask = 4417,
	BILBuiltInSubgroupGtMask = 4418,
	BILBuiltInSubgroupLeMask = 4419,
	BILBuiltInSubgroupLtMask = 4420,
	BILBuiltInPrimitiveShadingRateKHR = 4432,
	BILBuiltInDeviceIndex = 4438,
	BILBuiltInViewIndex = 4440,
	BILBuiltInShadingRateKHR = 4444,
	BILBuiltInLaunchIdKHR = 5319,
	BILBuiltInLaunchSizeKHR = 5320,
	BILBuiltInWorldRayOriginKHR = 5321,
	BILBuiltInWorldRayDirectionKHR = 5322,
	BILBuiltInObjectRayOriginKHR = 5323,
	BILBuiltInObjectRayDirectionKHR = 5324,
	BILBuiltInRayTminKHR = 5325,
	BILBuiltInRayTmaxKHR = 5326,
	BILBuiltInInstanceCustomIndexKHR = 5327,
	BILBuiltInObjectToWorldKHR = 5330,
	BILBuiltInWorldToObjectKHR = 5331,
	BILBuiltInHitTKHR = 5332,
	BILBuiltInHitKindKHR = 5333,
	BILBuiltInIncomingRayFlagsKHR = 5351,
	BILBuiltInRayGeometryIndexKHR = 5352,
	/* Numbered above the front end's own ids, so a test for those needs an upper bound too: "at
	   least 5568" alone would also accept 6021. */
	BILBuiltInCullMaskKHR = 6021,

	/* Where an own id has an In and an Out form, the Out form is the In form plus one, as with
	   5569 and 5570. Some ids have one form only, such as BILOwnTCPatchVerticesIn, so the step
	   cannot be applied to the whole range. */
	BILOwnSamplePositionTable = 5568,
	BILOwnPositionIn = 5569,
	BILOwnPositionOut = 5570,
	BILOwnPerVertexAIn = 5571,
	BILOwnPerVertexAOut = 5572,
	BILOwnPointSizeIn = 5573,
	BILOwnPointSizeOut = 5574,
	BILOwnPerVertexBIn = 5575,
	BILOwnPerVertexBOut = 5576,
	BILOwnClipDistanceIn = 5577,
	BILOwnClipDistanceOut = 5578,
	BILOwnPerVertexCIn = 5579,
	BILOwnPerVertexCOut = 5580,
	BILOwnCullDistanceIn = 5581,
	BILOwnCullDistanceOut = 5582,
	BILOwnPerVertexDIn = 5583,
	BILOwnPerVertexDOut = 5584,
	BILOwnSampleMaskIn = 5585,
	BILOwnSampleMaskOut = 5586,
	BILOwnFixedKeyA = 5587,
	BILOwnFixedKeyB = 5588,
	BILOwnDriverInput = 5589,
	BILOwnSlot274In = 5590,
	BILOwnSlot274Out = 5591,
	BILOwnViewIndex = 5592,
	BILOwnPrimitiveIdIn = 5593,
	BILOwnPrimitiveIdOut = 5594,
	BILOwnPrimitiveIdVaryingIn = 5595,
	BILOwnPrimitiveIdVaryingOut = 5596,
	BILOwnPrimitiveIdDriverInput = 5597,
	BILOwnInstanceNum = 5598,
	BILOwnSwapFrontFacing = 5599,
	BILOwnTCPatchVerticesIn = 5600,
	BILOwnViewportIndex = 5601,
	BILOwnViewportIndexVaryingIn = 5602,
	BILOwnViewportIndexVaryingOut = 5603,
};

enum BILStorageClass : uint32_t
{
	BILStorageUniformConstant = 0,
	BILStorageInput = 1,
	BILStorageUniform = 2,
	BILStorageOutput = 3,
	BILStorageWorkgroup = 4,
	BILStorageCrossWorkgroup = 5,
	/* Module-scope memory private to an invocation. The z-slice pass keeps its slices here, so
	   that functions called from an entry point can read what the entry point stored at its start. */
	BILStoragePrivate = 6,
	BILStorageFunction = 7,
	BILStorageGeneric = 8,
	BILStoragePushConstant = 9,
	BILStorageAtomicCounter = 10,
	BILStorageImage = 11,
	/* SPIR-V has two forms of storage buffer: this class with a Block struct, and the older
	   Uniform class with a BufferBlock struct. The storage class alone therefore does not tell a
	   uniform buffer from a storage buffer. */
	BILStorageStorageBuffer = 12,
	BILStorageTileImageEXT = 4172,
	BILStorageCallableDataKHR = 5328,
	BILStorageIncomingCallableDataKHR = 5329,
	BILStorageRayPayloadKHR = 5338,
	BILStorageHitAttributeKHR = 5339,
	BILStorageIncomingRayPayloadKHR = 5342,
	BILStorageShaderRecordBufferKHR = 5343,
	BILStoragePhysicalStorageBuffer = 5349,
};

enum BILAccessQualifier : uint32_t
{
	BILAccessReadOnly = 0,
	BILAccessWriteOnly = 1,
	BILAccessReadWrite = 2,
};

enum BILExecutionModel : uint32_t
{
	BILModelVertex = 0,
	BILModelTessellationControl = 1,
	BILModelTessellationEvaluation = 2,
	BILModelGeometry = 3,
	BILModelFragment = 4,
	BILModelGLCompute = 5,
	BILModelKernel = 6,
	/* The ray-tracing models run without a gap from 5313 to 5318; the task and mesh models lie on
	   both sides of them. */
	BILModelRayGenerationKHR = 5313,
	BILModelIntersectionKHR = 5314,
	BILModelAnyHitKHR = 5315,
	BILModelClosestHitKHR = 5316,
	BILModelMissKHR = 5317,
	BILModelCallableKHR = 5318,
	/* The NV and EXT forms of the task and mesh stages have different numbers, so a test for such
	   a stage has to name both. */
	BILModelTaskNV = 5267,
	BILModelMeshNV = 5268,
	BILModelTaskEXT = 5364,
	BILModelMeshEXT = 5365,
	/* NextPipelineStage: no later stage. */
	BILModelNone = 0x7fffffff,
};

enum BILExecutionMode : uint32_t
{
	BILModeInvocations = 0,
	BILModeSpacingEqual = 1,
	BILModeSpacingFractionalEven = 2,
	BILModeSpacingFractionalOdd = 3,
	BILModeVertexOrderCw = 4,
	BILModeVertexOrderCcw = 5,
	BILModeEarlyFragmentTests = 9,
	BILModePointMode = 10,
	BILModeXfb = 11,
	BILModeLocalSize = 17,
	BILModeInputPoints = 19,
	BILModeInputLines = 20,
	BILModeInputLinesAdjacency = 21,
	/* Shared between stages: the input primitive of a geometry shader, or the domain of a
	   tessellation shader. The execution model has to be known to read it. */
	BILModeTriangles = 22,
	BILModeInputTrianglesAdjacency = 23,
	BILModeQuads = 24,
	BILModeIsolines = 25,
	/* Depends on the stage as well: the patch size in tessellation control, and the most vertices
	   an invocation may emit in a geometry shader. */
	BILModeOutputVertices = 26,
	BILModeOutputPoints = 27,
	BILModeOutputLineStrip = 28,
	BILModeOutputTriangleStrip = 29,
	/* Takes ids of constants where LocalSize takes literals, so its operands are references to
	   nodes; BILEntryPointUseExecutionMode is the use index for such operands. */
	BILModeLocalSizeId = 38,
	/* This mode and the four after it take a float width as their literal, so one entry point may
	   carry the same mode several times, for example for 16 and for 32 bits. */
	BILModeDenormPreserve = 4459,
	BILModeDenormFlushToZero = 4460,
	BILModeSignedZeroInfNanPreserve = 4461,
	BILModeRoundingModeRTE = 4462,
	BILModeRoundingModeRTZ = 4463,
};

enum BILCapability : uint32_t
{
	BILCapabilityShader = 1,
	BILCapabilityAddresses = 4,
	BILCapabilityLinkage = 5,
	BILCapabilityKernel = 6,
	BILCapabilityFloat16 = 9,
	BILCapabilityFloat64 = 10,
	BILCapabilityInt16 = 22,
	BILCapabilitySampleRateShading = 35,
	BILCapabilityInt8 = 39,
	/* The storage capabilities allow narrow types to be loaded, stored and converted; arithmetic
	   on them needs Float16, Int16 or Int8. One does not imply the other. */
	BILCapabilityStorageBuffer16BitAccess = 4433,
	BILCapabilityUniformAndStorageBuffer16BitAccess = 4434,
	BILCapabilityStoragePushConstant16 = 4435,
	BILCapabilityStorageInputOutput16 = 4436,
	BILCapabilityStorageBuffer8BitAccess = 4448,
	BILCapabilityUniformAndStorageBuffer8BitAccess = 4449,
	BILCapabilityStoragePushConstant8 = 4450,
};

enum BILDim : uint32_t
{
	/* These are the values compared with BILImageType::dim. Rect and SubpassData are dimensions of
	   their own, so a test for BILDim2D does not match them although their images are
	   two-dimensional. */
	BILDim1D = 0,
	BILDim2D = 1,
	BILDim3D = 2,
	BILDimCube = 3,
	BILDimRect = 4,
	BILDimBuffer = 5,
	BILDimSubpassData = 6,
	BILDimTileImageDataEXT = 4173,
};

/* Instruction numbers of the GLSL.std.450 set. */
enum BILGLSLStd450 : uint32_t
{
	/* Modf and Frexp return one part and write the other through a pointer operand, while the
	   Struct forms return both parts in a structure and write no memory. A pass that tracks writes
	   has to tell them apart. */
	BILGLSLStd450Modf = 35,
	BILGLSLStd450ModfStruct = 36,
	BILGLSLStd450Frexp = 51,
	BILGLSLStd450FrexpStruct = 52,
	BILGLSLStd450InterpolateAtSample = 77,
};

enum BILAddressingModel : uint32_t
{
	/* Logical addressing gives pointers no numeric size; the two physical models fix it at 32 or
	   64 bits. */
	BILAddressingLogical = 0,
	BILAddressingPhysical32 = 1,
	BILAddressingPhysical64 = 2,
};

/* Function Control bits. */
enum BILFunctionControl : uint32_t
{
	/* Bits of a mask, so they are tested with a bitwise and, not with equality. The z-slice pass
	   gives BILFunctionPure to the constant-buffer loads it creates. */
	BILFunctionInline = 0x1,
	BILFunctionDontInline = 0x2,
	BILFunctionPure = 0x4,
	BILFunctionConst = 0x8,
};

/* Loop Control bits; the ones from DependencyLength on take a literal each,
 * in bit order. */
enum BILLoopControl : uint32_t
{
	BILLoopUnroll = 0x1,
	BILLoopDontUnroll = 0x2,
	BILLoopDependencyInfinite = 0x4,
	/* With the mask 0xA1 (Unroll, MaxIterations, PeelCount) two literals follow: first the maximum
	   iteration count, then the peel count. Unroll adds none, so a reader must step over literals
	   only for the bits from here on. */
	BILLoopDependencyLength = 0x8,
	BILLoopMinIterations = 0x10,
	BILLoopMaxIterations = 0x20,
	BILLoopIterationMultiple = 0x40,
	BILLoopPeelCount = 0x80,
	BILLoopPartialCount = 0x100,
};

/* FP Fast Math Mode bits. */
enum BILFPFastMathMode : uint32_t
{
	BILFastMathNotNaN = 0x1,
	BILFastMathNotInf = 0x2,
	BILFastMathNSZ = 0x4,
	BILFastMathAllowRecip = 0x8,
	/* In SPIR-V this bit implies the other ones, so a test for a single permission has to accept
	   it too. */
	BILFastMathFast = 0x10,
};

/* The numbers do not follow the width of the scopes: QueueFamily is 5 yet wider than Workgroup at
   2, so scopes cannot be ranked by comparing them. */
enum BILScope : uint32_t
{
	BILScopeCrossDevice = 0,
	BILScopeDevice = 1,
	BILScopeWorkgroup = 2,
	BILScopeSubgroup = 3,
	BILScopeInvocation = 4,
	BILScopeQueueFamily = 5,
};

/* This enum and the filter modes below give the literals of a sampler constant
   (BILKindSamplerConstant), not of a sampler bound by the application. */
enum BILSamplerAddressingMode : uint32_t
{
	BILAddressingModeNone = 0,
	BILAddressingModeClampToEdge = 1,
	BILAddressingModeClamp = 2,
	BILAddressingModeRepeat = 3,
	BILAddressingModeRepeatMirrored = 4,
};

enum BILSamplerFilterMode : uint32_t
{
	BILFilterNearest = 0,
	BILFilterLinear = 1,
};

enum BILSourceLanguage : uint32_t
{
	/* SPIR-V uses 0 for an unknown source language, which has no name here, so a value read from a
	   module may match none of these. */
	BILSourceLanguageESSL = 1,
	BILSourceLanguageGLSL = 2,
	BILSourceLanguageOpenCL_C = 3,
	BILSourceLanguageOpenCL_CPP = 4,
	BILSourceLanguageLast = 5, /* OpenCL C++: the last this path handles */
};

#endif /* GLINTOR_SPIRV_SPIRV_NUMBERS_H */
