/*
 * OpenCL side of the front compiler library: the records a compute API
 * driver fills and the program record through which results come back.
 * Both are shared with the driver, so field order and widths are fixed;
 * natural alignment.
 */
#ifndef OPENCL_INTERFACE_H
#define OPENCL_INTERFACE_H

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

	struct OCLProgram;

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

#ifdef __cplusplus
}
#endif

#endif /* OPENCL_INTERFACE_H */
