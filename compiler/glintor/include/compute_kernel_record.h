/*
 * The records the Uniflex writer hands to the API drivers: one
 * ComputeKernelRecord per converted entry function, with its Uniflex program,
 * the tables a driver needs to run it and room for the compiled program.
 *
 * The drivers read these records directly, so every layout here is fixed;
 * the static_asserts at the end pin the sizes and the offsets drivers rely on.
 * Reserved bytes are left zero by the writer.
 */
#ifndef COMPUTE_KERNEL_RECORD_H
#define COMPUTE_KERNEL_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "qlu.h"

#ifdef __cplusplus
extern "C"
{
#endif

#ifndef GLINTOR_EXPORT
#define GLINTOR_EXPORT __attribute__((visibility("default")))
#endif

/* KernelArgumentRecord.i32Kind */
#define KERNEL_ARGUMENT_KIND_IMAGE_1D        0
#define KERNEL_ARGUMENT_KIND_IMAGE_1D_BUFFER 1
#define KERNEL_ARGUMENT_KIND_IMAGE_1D_ARRAY  2
#define KERNEL_ARGUMENT_KIND_IMAGE_2D        3
#define KERNEL_ARGUMENT_KIND_IMAGE_2D_ARRAY  4
#define KERNEL_ARGUMENT_KIND_IMAGE_3D        5
#define KERNEL_ARGUMENT_KIND_SAMPLER         6
#define KERNEL_ARGUMENT_KIND_EVENT           7
#define KERNEL_ARGUMENT_KIND_QUEUE           8
#define KERNEL_ARGUMENT_KIND_OTHER           9

/* KernelArgumentRecord.ui32AccessQualifier */
#define KERNEL_ARGUMENT_ACCESS_READ_ONLY  4512u
#define KERNEL_ARGUMENT_ACCESS_WRITE_ONLY 4513u
#define KERNEL_ARGUMENT_ACCESS_READ_WRITE 4514u
#define KERNEL_ARGUMENT_ACCESS_NONE       4515u

/* KernelArgumentRecord.ui64TypeQualifiers */
#define KERNEL_ARGUMENT_TYPE_CONST    0x1u
#define KERNEL_ARGUMENT_TYPE_RESTRICT 0x2u
#define KERNEL_ARGUMENT_TYPE_VOLATILE 0x4u
#define KERNEL_ARGUMENT_TYPE_PIPE     0x8u

/* ComputeKernelRecord.ui8UsesFlags, one per "uses_*" kernel metadata. */
#define KERNEL_USES_LOCAL_ID      0x01u
#define KERNEL_USES_GLOBAL_ID     0x02u
#define KERNEL_USES_WORK_ID       0x04u
#define KERNEL_USES_LOCAL_SIZE    0x08u
#define KERNEL_USES_GLOBAL_SIZE   0x10u
#define KERNEL_USES_GLOBAL_OFFSET 0x20u
#define KERNEL_USES_WORK_DIM      0x40u
#define KERNEL_USES_LINEAR_ID     0x80u

/* A position field with nothing behind it. */
#define KERNEL_RECORD_NO_POSITION 0xFFFFFFFFu
/* ComputeKernelRecord.ui32AllWorkItemIdsMarker when every ID is provided. */
#define KERNEL_RECORD_ALL_WORK_ITEM_IDS 7u

#define KERNEL_RECORD_WORK_ITEM_POSITIONS    9u
#define KERNEL_RECORD_COMPILED_PROGRAM_BYTES 3424u
#define KERNEL_RECORD_VECTOR_TYPE_HINT_BYTES 16u

	/* One OpenCL kernel argument. */
	typedef struct KernelArgumentRecord
	{
		uint32_t ui32RegisterNumber; /* 0 when unused */
		uint32_t ui32RegisterComponents;
		uint32_t ui32ElementSize; /* bytes */
		uint32_t ui32ElementCount;
		uint8_t bIsPointer;
		uint8_t bByValue;
		uint8_t bUsed;
		uint8_t aui8Reserved0[5];
		int32_t i32Kind; /* KERNEL_ARGUMENT_KIND_* */
		uint32_t ui32AddressSpace;
		uint32_t ui32AccessQualifier; /* KERNEL_ARGUMENT_ACCESS_* */
		uint8_t aui8Reserved1[4];
		uint64_t ui64TypeQualifiers; /* KERNEL_ARGUMENT_TYPE_* */
		char *pszTypeName;
		char *pszArgumentName;
		uint8_t aui8Reserved2[16];
	} KernelArgumentRecord;

	/* One global variable of a shader that lives in a memory resource. */
	typedef struct ShaderResourceRecord
	{
		uint8_t aui8Reserved0[24];
		char *pszName;
		uint32_t ui32ArrayTag;
		uint32_t ui32RegisterType;
		uint32_t ui32RegisterNumber;
		uint8_t aui8Reserved1[4];
		uint32_t ui32ArrayLength;
		uint32_t ui32ComponentsPerElement;
		uint32_t ui32ComponentsPerElement2;
		uint32_t ui32FirstComponent;
		uint8_t aui8Reserved2[8];
		uint32_t ui32ArrayTag2;
		uint8_t aui8Reserved3[4];
	} ShaderResourceRecord;

	typedef struct RayObjectEntry
	{
		uint32_t ui32FirstObject;
		uint32_t ui32SizeInWords;
		uint32_t ui32Kind;
	} RayObjectEntry;

	typedef struct RayRange
	{
		uint32_t ui32FirstObject;
		uint32_t ui32EndObject;
	} RayRange;

	typedef struct PrivateMemoryEntry
	{
		uint32_t ui32ObjectNumber;
		uint32_t ui32SizeInWords;
	} PrivateMemoryEntry;

	typedef struct LocalMemoryEntry
	{
		uint32_t ui32BlockNumber;
		uint32_t ui32SizeInWords;   /* KERNEL_RECORD_NO_POSITION: block 0 sized by the driver */
		uint32_t ui32OffsetInWords; /* within the auxiliary area, or KERNEL_RECORD_NO_POSITION */
		uint8_t bDriverSized;
		uint8_t bZeroInitialised;
		uint8_t aui8Padding[2];
	} LocalMemoryEntry;

	/* A pair of component positions, end exclusive. */
	typedef struct ConstantRange
	{
		uint32_t ui32Start;
		uint32_t ui32End;
	} ConstantRange;

	typedef struct ConstantBufferRanges
	{
		uint8_t aui8Reserved0[8];
		uint32_t ui32RangeCount;
		uint8_t aui8Reserved1[4];
		ConstantRange *psRanges; /* all 42 buffers share one block */
		uint8_t aui8Reserved2[32];
	} ConstantBufferRanges;

	typedef struct ConstantDataEntry
	{
		uint32_t ui32ComponentPosition;
		uint32_t ui32SizeInBytes;
		void *pvData;
	} ConstantDataEntry;

	/* The result of one converted entry function. "OpenCL" and "shader" mark
 * the fields only one road fills. */
	typedef struct ComputeKernelRecord
	{
		char *pszBaseName;
		char *pszName;
		uint32_t ui32EntryCount;
		uint8_t aui8Reserved0[4];
		void *pvEntries; /* OpenCL: KernelArgumentRecord[]; shader: ShaderResourceRecord[] */
		uint16_t aui16WorkItemPositions[KERNEL_RECORD_WORK_ITEM_POSITIONS];
		uint8_t bWritesMemory;
		uint8_t aui8Reserved1[5];
		uint32_t ui32StaticConstWordCount;
		uint8_t aui8Reserved2[4];
		uint32_t *pui32StaticConstMask;
		uint32_t *pui32StaticConstWords;
		union
		{
			UNIFLEX_HW sHw;
			uint8_t aui8Bytes[KERNEL_RECORD_COMPILED_PROGRAM_BYTES];
		} uCompiledProgram;
		uint32_t *pui32SamplerValues;
		uint32_t ui32ImageCount;
		uint32_t ui32SamplerCount;
		uint8_t bCoefficientUpdate;
		uint8_t bUsesSubgroups;
		uint8_t aui8Reserved3[2];
		uint32_t aui32RequiredWorkGroupSize[3];
		void *pvSharedRegisterMap;
		uint32_t ui32SharedRegisterMapCount;
		uint32_t ui32DynamicLocalWords;
		uint32_t ui32AllWorkItemIdsMarker;
		uint32_t ui32BarrierCounterPosition;
		uint32_t ui32HasBarrierCounter;
		uint8_t aui8Reserved4[8];
		union
		{
			struct
			{
				uint32_t ui32Count;
				uint32_t ui32WordCount;
			} sShaderRegisters;       /* shader */
			char **ppszFormatStrings; /* OpenCL */
		} uRegistersOrFormats;
		union
		{
			uint32_t *pui32ShaderRegisterMask; /* shader */
			uint32_t ui32FormatStringCount;    /* OpenCL */
		} uMaskOrFormatCount;
		ConstantDataEntry *psConstantData;
		uint32_t ui32ConstantDataCount;
		union
		{
			char acVectorTypeHint[KERNEL_RECORD_VECTOR_TYPE_HINT_BYTES]; /* OpenCL */
			struct
			{
				uint32_t ui32Reserved;
				uint32_t ui32ReturnPosition;
				uint32_t aui32Reserved[2];
			} sShader;
		} uHintOrReturn;
		uint32_t aui32WorkGroupSizeHint[3];
		uint8_t bIsEnqueuedKernel;
		uint8_t aui8Reserved5[3];
		uint8_t ui8UsesFlags; /* KERNEL_USES_* */
		uint8_t aui8Reserved6[3];
		UNIFLEX_INPUT_INST *psProgram;
		ConstantBufferRanges asConstantBufferRanges[UF_CONSTBUFFERID_COUNT];
		PrivateMemoryEntry *psPrivateMemory;
		uint32_t *pui32SamplerPositions;
		uint32_t ui32PrivateMemoryCount;
		uint32_t ui32LocalMemoryCount;
		LocalMemoryEntry *psLocalMemory;
		uint32_t ui32LocalWords;
		uint32_t ui32GlobalDataBasePosition;
		RayObjectEntry *psRayObjects;
		uint32_t ui32RayObjectCount;
		uint8_t aui8Reserved7[4];
		uint32_t ui32RayRangeCount;
		uint8_t aui8Reserved8[4];
		RayRange *psRayRanges;
		UNIFLEX_DIE **ppsDebugEntries; /* a cell holding the first entry */
		uint32_t ui32WorkGroupIdBlock;
		uint32_t aui32WorkGroupIdPositions[3];
		/* OpenCL: what kernel finalisation reads and writes. The data-source
		 * table is pvSharedRegisterMap (OCLDataSourceEntry[]): its fixed and
		 * primary entries number ui32SharedRegisterMapCount, its secondary
		 * entries ui32SharedRegisterMapSecondaryCount. */
		uint32_t ui32SharedRegisterMapSecondaryCount;
		uint8_t aui8Reserved9[4];
		char *pszKernelLog; /* the back end's messages, when the program asks for them */
		UNIFLEX_CONST_BUFF_DESC asBufferDescriptions[UF_CONSTBUFFERID_COUNT]; /* handed to the back end unchanged */
	} ComputeKernelRecord;

	/* One OpenCL program-scope global, in layout order. */
	typedef struct ProgramGlobalEntry
	{
		char *pszName;
		uint32_t ui32Size;
		uint32_t ui32Alignment;
		uint32_t ui32Offset;
	} ProgramGlobalEntry;

	/* What a compile hangs on the target machine for the writer to fill; the
 * caller may keep more fields after these. */
	typedef struct GlintorProgramOutput
	{
		uint32_t ui32RecordCount;
		ComputeKernelRecord *psRecords;
		uint32_t ui32ProgramGlobalCount;
		ProgramGlobalEntry *psProgramGlobals;
		uint32_t ui32InitialDataSize;
		uint32_t ui32RelocationCount;
		uint8_t *pui8InitialData;
		uint32_t *pui32Relocations; /* byte positions of address slots in the initial data */
	} GlintorProgramOutput;

	/* Releases a record of the GLSL or SPIR-V road, everything hung on it and
 * the record itself, which must have been allocated on its own. The compiled
 * program's arrays go through QTSCleanupUniflexHw with the context. */
	GLINTOR_EXPORT void GLSLFreeComputeKernel(UNIFLEX_CONTEXT *psContext, ComputeKernelRecord *psRecord);

#ifdef __cplusplus
#define KERNEL_RECORD_STATIC_ASSERT static_assert
#else
#define KERNEL_RECORD_STATIC_ASSERT _Static_assert
#endif

	KERNEL_RECORD_STATIC_ASSERT(sizeof(KernelArgumentRecord) == 80, "kernel argument record");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(KernelArgumentRecord, i32Kind) == 24, "kernel argument kind");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(KernelArgumentRecord, ui64TypeQualifiers) == 40, "type qualifiers");
	KERNEL_RECORD_STATIC_ASSERT(sizeof(ShaderResourceRecord) == 80, "shader resource record");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ShaderResourceRecord, pszName) == 24, "shader resource name");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ShaderResourceRecord, ui32ArrayTag2) == 72, "second array tag");
	KERNEL_RECORD_STATIC_ASSERT(sizeof(RayObjectEntry) == 12 && sizeof(RayRange) == 8, "ray records");
	KERNEL_RECORD_STATIC_ASSERT(sizeof(ConstantBufferRanges) == 56, "constant-buffer ranges");
	KERNEL_RECORD_STATIC_ASSERT(sizeof(ConstantDataEntry) == 16, "constant data entry");
	KERNEL_RECORD_STATIC_ASSERT(sizeof(UNIFLEX_HW) <= KERNEL_RECORD_COMPILED_PROGRAM_BYTES, "compiled program fits");
	KERNEL_RECORD_STATIC_ASSERT(sizeof(ComputeKernelRecord) == 8464, "compute-kernel record");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, aui16WorkItemPositions) == 32, "work-item positions");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, ui32StaticConstWordCount) == 56, "static constants");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, uCompiledProgram) == 80, "compiled program");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, pui32SamplerValues) == 3504, "sampler values");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, aui32RequiredWorkGroupSize) == 3524, "required size");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, uRegistersOrFormats) == 3576, "shader registers");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, uHintOrReturn) == 3604, "vector type hint");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, ui8UsesFlags) == 3636, "uses flags");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, psProgram) == 3640, "Uniflex program");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, asConstantBufferRanges) == 3648, "constant buffers");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, psPrivateMemory) == 6000, "private memory");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, psRayObjects) == 6040, "ray objects");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, ppsDebugEntries) == 6072, "debug entries");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, aui32WorkGroupIdPositions) == 6084, "work-group IDs");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, ui32SharedRegisterMapSecondaryCount) == 6096,
	                            "secondary data sources");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, pszKernelLog) == 6104, "kernel log");
	KERNEL_RECORD_STATIC_ASSERT(offsetof(ComputeKernelRecord, asBufferDescriptions) == 6112, "buffer descriptions");
	KERNEL_RECORD_STATIC_ASSERT(sizeof(ProgramGlobalEntry) == 24, "program-scope global entry");

#undef KERNEL_RECORD_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* COMPUTE_KERNEL_RECORD_H */
