/*
 * OpenCL side of the front compiler library: the records a compute API
 * driver fills and the program record through which results come back.
 * Both are shared with the driver, so field order and widths are fixed;
 * natural alignment.
 */
#ifndef OPENCL_INTERFACE_H
#define OPENCL_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifndef GLINTOR_EXPORT
#define GLINTOR_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C"
{
#endif

/* Request flags-0 bits. */
#define OCL_FLAGS0_SPIRV_INPUT     0x01u
#define OCL_FLAGS0_DEBUG_INFO      0x02u /* also compiler-flag 0x10 */
#define OCL_FLAGS0_DEBUG_INFO_ALT  0x04u
#define OCL_FLAGS0_CODEGEN_A       0x08u
#define OCL_FLAGS0_CODEGEN_B       0x10u
#define OCL_FLAGS0_COMPILER_FLAG20 0x40u
#define OCL_FLAGS0_PROGRAM_FLAG2   0x80u

/* Request flags-1 bits. */
#define OCL_FLAGS1_CODEGEN            0x01u
#define OCL_FLAGS1_NON_UNIFORM_GROUPS 0x04u
#define OCL_FLAGS1_OPT_DISABLE        0x08u
#define OCL_FLAGS1_TARGET_32BIT       0x20u
#define OCL_FLAGS1_COMPILER_FLAG10    0x40u
#define OCL_FLAGS1_COMPILER_FLAG2_800 0x80u

/* Request flags-2 bits. */
#define OCL_FLAGS2_FP64 0x02u

/* Memory-access flag bits that the "-dma-*" options OR in. */
#define OCL_MEMORY_ACCESS_SLC_COHERENCE     0x01u
#define OCL_MEMORY_ACCESS_BYPASS_POLICY     0x02u
#define OCL_MEMORY_ACCESS_TARGET_ATOMIC     0x04u
#define OCL_MEMORY_ACCESS_TARGET_LD         0x08u
#define OCL_MEMORY_ACCESS_TARGET_ST         0x10u
#define OCL_MEMORY_ACCESS_PERSISTENCE_SHIFT 5u

	typedef struct OCLSpecConstValue
	{
		uint32_t specId;
		uint64_t value;
	} OCLSpecConstValue;

	typedef struct OCLSpecConstInfo
	{
		uint32_t specId;
		uint32_t size;
	} OCLSpecConstInfo;

	/* Per-kernel entry of an executable: the writer's compute-kernel record
 * (compute_kernel_record.h), whose layout belongs to the writer. */
	struct ComputeKernelRecord;
	typedef struct ComputeKernelRecord OCLKernel;

/* OCLKernelArgSetting.kind */
#define OCL_ARG_SETTING_CONSTANT_VALUE  1u
#define OCL_ARG_SETTING_NOALIAS_BUFFER  2u
#define OCL_ARG_SETTING_SIZED_IMAGE     3u
#define OCL_ARG_SETTING_SIZED_LOCAL     4u
#define OCL_ARG_SETTING_CONSTANT_BUFFER 5u

	/* What a dispatch knows about one kernel argument; applied only when both
 * known and apply are set. */
	typedef struct OCLKernelArgSetting
	{
		const void *value; /* the argument's bytes, little-endian */
		uint32_t size;     /* bytes of the buffer or value */
		uint8_t known;
		uint8_t apply;
		uint32_t width;  /* images */
		uint32_t height; /* images */
		uint32_t kind;   /* OCL_ARG_SETTING_* */
	} OCLKernelArgSetting;

	/* A global variable a recompilation keeps; only the name is read. */
	typedef struct OCLRecompileGlobal
	{
		const char *name;
		uint64_t reserved[2];
	} OCLRecompileGlobal;

	/* Per-dispatch knowledge for a recompilation (read only). */
	typedef struct OCLRecompileRequest
	{
		const OCLKernelArgSetting *argSettings; /* indexed by argument number */
		uint8_t reserved0[11];
		uint8_t dimensionQueries; /* get_global_size, get_global_offset, get_work_dim become constants */
		uint8_t globalSizes;      /* with dimensionQueries: attach the global-size metadata */
		uint32_t workDim;
		uint64_t localSize[3];
		uint64_t globalSize[3];
		const uint64_t *globalOffset; /* 3 values */
		uint8_t reserved1[80];
		const char *kernelName;
		uint8_t reserved2[64];
		uint32_t globalCount;
		const OCLRecompileGlobal *globals;
	} OCLRecompileRequest;

	/* One entry of a kernel's data-source table (ComputeKernelRecord's
 * shared-register map): where one shared-register value of the compiled
 * kernel comes from. */
	typedef struct OCLDataSourceEntry
	{
		uint32_t kind;
		uint32_t index;
		uint32_t subIndex;
		uint32_t flag;
	} OCLDataSourceEntry;

/* Result codes of the compile, build and link entries. */
#define OCL_RESULT_SUCCESS         0
#define OCL_RESULT_CODEGEN_FAILED  2
#define OCL_RESULT_COMPILE_FAILED  3
#define OCL_RESULT_INVALID_OPTIONS 6
#define OCL_RESULT_INVALID_INPUT   7

/* Byte offsets in OCLProgram.codegenArea of what code generation leaves
 * there besides the kernels: the program-scope globals and their initial
 * data (as the writer lays them out), all heap memory the caller frees.
 * The pointers are unaligned: read them with memcpy. */
#define OCL_CODEGEN_AREA_GLOBAL_COUNT       0u  /* u32 */
#define OCL_CODEGEN_AREA_INITIAL_DATA_SIZE  4u  /* u32, bytes */
#define OCL_CODEGEN_AREA_RELOCATION_COUNT   8u  /* u32 */
#define OCL_CODEGEN_AREA_GLOBALS            12u /* ProgramGlobalEntry * */
#define OCL_CODEGEN_AREA_INITIAL_DATA       20u /* uint8_t * */
#define OCL_CODEGEN_AREA_RELOCATIONS        28u /* uint32_t *: byte positions of address slots */
#define OCL_CODEGEN_AREA_GLOBAL_OFFSET_FLAG 36u /* u32: kernels take the global offset in a register */

/* Program flag bits. */
#define OCL_PROGRAM_OPT_DISABLED 0x01u
#define OCL_PROGRAM_DEBUG_INFO   0x02u
#define OCL_PROGRAM_FLAG2        0x04u

	/* The caller's program record; the library writes into it and never frees
 * it. bitcode, log and the kernel logs are heap memory the caller frees. */
	typedef struct OCLProgram
	{
		uint8_t reserved[8];
		uint32_t kernelCount;
		OCLKernel *kernels;
		uint8_t *bitcode;
		uint32_t bitcodeSize;
		uint8_t codegenArea[60]; /* OCL_CODEGEN_AREA_* */
		char kind[4]; /* "BLIB", "BOBJ" or "BEXE", in memory order */
		char *log;
		int32_t openclVersion; /* 100 x major + minor */
		uint32_t compilerFlags1;
		uint32_t compilerFlags2;
		uint32_t compilerFlags3;
		uint32_t diagnosticFlags;
		uint32_t memoryAccessFlags;
		uint32_t tempRegLimit;
		uint32_t sharedRegLimit;
		uint32_t unrollThreshold;
		uint8_t programFlags;
	} OCLProgram;

	typedef struct OCLCompileRequest
	{
		uint32_t defaultSharedRegs;
		uint32_t defaultTempRegs;
		uint32_t diagnosticFlags;
		uint32_t memoryAccessFlags;
		uint8_t flags0;
		uint8_t flags1;
		uint8_t flags2;
		uint8_t pipelineSelector;
		uint32_t headerCount;
		const char *const *headerNames;
		const char *const *headerTexts;
		const uint32_t *headerSizes;
		const void *input;
		uint32_t specConstCount;
		const OCLSpecConstValue *specConsts;
		uint32_t inputSize;
		const char *options;
		struct OCLProgram *program;
	} OCLCompileRequest;

	/* Compile without linking; build (compile and generate code unless
 * "-create-library"); link the programs listed in input. */
	GLINTOR_EXPORT int OCLCompileProgram(OCLCompileRequest *psRequest);
	GLINTOR_EXPORT int OCLBuildProgram(OCLCompileRequest *psRequest);
	GLINTOR_EXPORT int OCLLinkProgram(OCLCompileRequest *psRequest);

	/* 0 on success, 2 on failure. */
	GLINTOR_EXPORT int OCLRecompileKernel(OCLCompileRequest *psRequest, OCLRecompileRequest *psRecompile);
	GLINTOR_EXPORT int OCLFinaliseKernel(OCLProgram *psProgram, uint32_t uKernelIndex);

	/* The (SpecId, size in bytes) pairs of a SPIR-V module in its order; the
 * array is released with OCLFreeSPIRVSpecConstInfo. Always 0: a module
 * that cannot be read lists nothing. */
	GLINTOR_EXPORT int OCLGetSPIRVSpecConstInfo(const void *pvWords, uint32_t uSizeInBytes, OCLSpecConstInfo **ppsInfo,
	                                            uint32_t *puCount);
	GLINTOR_EXPORT void OCLFreeSPIRVSpecConstInfo(OCLSpecConstInfo *psInfo);

#ifdef __cplusplus
#define OCL_INTERFACE_STATIC_ASSERT static_assert
#else
#define OCL_INTERFACE_STATIC_ASSERT _Static_assert
#endif
	OCL_INTERFACE_STATIC_ASSERT(sizeof(OCLKernelArgSetting) == 32, "argument setting");
	OCL_INTERFACE_STATIC_ASSERT(sizeof(OCLRecompileGlobal) == 24, "recompile global");
	OCL_INTERFACE_STATIC_ASSERT(offsetof(OCLRecompileRequest, dimensionQueries) == 19, "dimension queries");
	OCL_INTERFACE_STATIC_ASSERT(offsetof(OCLRecompileRequest, workDim) == 24, "work dimension");
	OCL_INTERFACE_STATIC_ASSERT(offsetof(OCLRecompileRequest, globalOffset) == 80, "global offset");
	OCL_INTERFACE_STATIC_ASSERT(offsetof(OCLRecompileRequest, kernelName) == 168, "kernel name");
	OCL_INTERFACE_STATIC_ASSERT(offsetof(OCLRecompileRequest, globals) == 248, "globals");
	OCL_INTERFACE_STATIC_ASSERT(sizeof(OCLDataSourceEntry) == 16, "data-source entry");
	OCL_INTERFACE_STATIC_ASSERT(offsetof(OCLProgram, codegenArea) == 36, "code-generation area");
	OCL_INTERFACE_STATIC_ASSERT(offsetof(OCLProgram, kind) == 96, "program kind");
#undef OCL_INTERFACE_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* OPENCL_INTERFACE_H */
