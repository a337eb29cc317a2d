/*
 * KVTBS shader binaries: the byte image in which a graphics API driver keeps
 * compiled GLSL shaders between runs. The driver's own parts of the image
 * (entry data, program data, variant keys) are written and read by its
 * callbacks; the library fixes where they lie.
 *
 * Results of every KVTBS_* function: 0 success; 2 out of space or memory, or
 * a read past the end of the data; 3 a missing argument, a value out of
 * range or an inconsistent record; 4 a corrupt binary; 5 a binary written
 * for another format, type, revision, build or back end.
 */
#ifndef KVTBS_H
#define KVTBS_H

#include <stdint.h>

#include "glsl_compiler.h"
#include "qlu.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define KVTBS_RESULT_SUCCESS      0u
#define KVTBS_RESULT_NO_SPACE     2u
#define KVTBS_RESULT_BAD_ARGUMENT 3u
#define KVTBS_RESULT_CORRUPT      4u
#define KVTBS_RESULT_INCOMPATIBLE 5u

	/* The caller's side of writing, in this slot order. */
	typedef struct KVTBSWriteCallbacks
	{
		uint32_t (*pfnWriteProgramData)(const void *pvProgramData, ByteStream *psStream);
		uint32_t (*pfnWriteVariantKey)(uint32_t eStage, const void *pvKey, ByteStream *psStream);
		uint8_t (*pfnCompareVariantKeys)(const struct KVTBSWriteCallbacks *psCallbacks, uint32_t eStage,
		                                 const void *pvKey, const void *pvKeyReadBack);
		uint32_t (*pfnWriteEntry)(const void *pvEntryData, ByteStream *psStream);
	} KVTBSWriteCallbacks;

	/* The caller's side of reading, in this slot order. Slot 0 allocates the
 * tracked-block array and intermediate bytes, slot 1 every other block. */
	typedef struct KVTBSReadCallbacks
	{
		void *(*pfnArrayAlloc)(uint32_t ui32Size);
		void *(*pfnAlloc)(uint32_t ui32Size);
		void *(*pfnRealloc)(void *pvBlock, uint32_t ui32Size);
		void (*pfnFree)(void *pvBlock);
		uint32_t (*pfnCompareProgramData)(ByteStream *psStream, const void *pvProgramData);
		uint32_t (*pfnReadProgramData)(const struct KVTBSReadCallbacks *psCallbacks, ByteStream *psStream,
		                               void *pvArgument);
		void *pvUnused;
		/* A key stored in *ppvKey is released with pfnReleaseVariantKey even
		 * when the read fails. */
		uint32_t (*pfnReadVariantKey)(const struct KVTBSReadCallbacks *psCallbacks, ByteStream *psStream,
		                              uint32_t eStage, void **ppvKey);
		void (*pfnReleaseVariantKey)(const struct KVTBSReadCallbacks *psCallbacks, uint32_t eStage, void *pvKey);
		void (*pfnReleaseInterfaceEntry)(void (*pfnFree)(void *pvBlock), void *pvEntry);
		void (*pfnReleaseIntermediate)(GLSLIntermediate **ppsIntermediate);
		uint32_t (*pfnReadEntry)(const struct KVTBSReadCallbacks *psCallbacks, ByteStream *psStream,
		                         void **ppvEntryData);
		void (*pfnReleaseEntry)(const struct KVTBSReadCallbacks *psCallbacks, void *pvEntryData);
	} KVTBSReadCallbacks;

	/* Writes a binary of ui32ShaderCount shaders (at most 255): with a NULL
 * buffer only its length goes to *pui32Length; with a buffer of that many
 * bytes the binary itself. */
	GLINTOR_EXPORT uint32_t KVTBS_CreateBinary(const KVTBSWriteCallbacks *psCallbacks, uint32_t ui32BinaryType,
	                                           uint8_t bSingleShader, uint32_t ui32ShaderCount,
	                                           const uint32_t *pui32Stages, const uint64_t *pui64Identities,
	                                           const void *const *ppvEntryData,
	                                           const GLSLCompiledUniflexProgram *const *ppsPrograms,
	                                           const void *pvProgramData, uint32_t ui32BufferSize,
	                                           uint32_t *pui32Length, uint8_t *pui8Buffer);

	/* Writes a new binary from an old one plus newly compiled programs: with
 * bSingleShader a default or variant program in the binary's own table,
 * else a linked-program cache record, new or updated. Two passes, as
 * KVTBS_CreateBinary. The old binary is validated first (as the type its
 * header gives). pbAdded gets one byte per shader that gained a program;
 * *pbAppended is 1 when a cache record was appended. */
	GLINTOR_EXPORT uint32_t KVTBS_UpdateBinary(const KVTBSWriteCallbacks *psWriteCallbacks,
	                                           const KVTBSReadCallbacks *psReadCallbacks, uint32_t ui32OldLength,
	                                           const uint8_t *pui8OldBinary, uint8_t bSingleShader,
	                                           uint32_t ui32ShaderCount, const uint32_t *pui32Stages,
	                                           const uint64_t *pui64Identities, const void *const *ppvEntryData,
	                                           const GLSLCompiledUniflexProgram *const *ppsPrograms,
	                                           const void *const *ppvVariantKeys, const void *pvProgramData,
	                                           uint32_t ui32BufferSize, uint32_t *pui32Length, uint8_t *pui8Buffer,
	                                           uint8_t *pbAdded, uint8_t *pbAppended);

	/* Removes linked-program cache record ui32CacheIndex in place. */
	GLINTOR_EXPORT uint32_t KVTBS_RemoveLinkedProgramFromCachedBinary(const KVTBSReadCallbacks *psCallbacks,
	                                                                  uint32_t ui32Length, uint8_t *pui8Binary,
	                                                                  uint32_t ui32CacheIndex,
	                                                                  uint32_t *pui32NewLength);

	/* Whether a stored binary may be used; messages go to QTSSRVDebugPrintf. */
	GLINTOR_EXPORT uint32_t KVTBS_ValidateBinary(uint32_t ui32BinaryType, uint8_t bSingleShader,
	                                             uint32_t eExpectedStage, uint8_t bCheckReferenceStamp,
	                                             const uint8_t *pui8Binary, uint32_t ui32Length);

	GLINTOR_EXPORT uint32_t KVTBS_UnpackGeneralInfoFromBinary(const KVTBSReadCallbacks *psCallbacks,
	                                                          const uint8_t *pui8Binary, uint32_t ui32Length,
	                                                          uint32_t *pui32ShaderCount, uint32_t *pui32Stages,
	                                                          uint64_t *pui64Identities, void **ppvEntryData,
	                                                          uint32_t *pui32RecordCounts, uint8_t *pbDefaults,
	                                                          uint32_t *pui32CacheRecordCount);

	/* 3 when the binary has no program data. */
	GLINTOR_EXPORT uint32_t KVTBS_UnpackProgramDataFromBinary(const KVTBSReadCallbacks *psCallbacks,
	                                                          const uint8_t *pui8Binary, uint32_t ui32Length,
	                                                          void *pvArgument);

	/* Rebuilds one compiled program: from the binary's own table when
 * i32CacheIndex is negative, else from that cache record; the default
 * program when pvVariantKey is NULL. No matching variant: 0 and a NULL
 * program. */
	GLINTOR_EXPORT uint32_t KVTBS_UnpackCompiledShaderFromBinary(
		const KVTBSReadCallbacks *psReadCallbacks, const KVTBSWriteCallbacks *psWriteCallbacks,
		UNIFLEX_CONTEXT *psContext, const uint8_t *pui8Binary, uint32_t ui32Length, int32_t i32CacheIndex,
		uint32_t ui32ShaderIndex, uint32_t eStage, const void *pvVariantKey, GLSLCompiledUniflexProgram **ppsProgram,
		void **ppvKey);

	GLINTOR_EXPORT void KVTBS_FreeCompiledShader(const KVTBSReadCallbacks *psCallbacks, UNIFLEX_CONTEXT *psContext,
	                                             GLSLCompiledUniflexProgram *psProgram, void *pvVariantKey);

	/* Reads a NUL-terminated string at the position; pfnAlloc NULL: a tracked
 * block of the stream. */
	GLINTOR_EXPORT uint32_t KVTBS_ReadString(ByteStream *psStream, char **ppszString,
	                                         void *(*pfnAlloc)(uint32_t ui32Size));

	GLINTOR_EXPORT uint32_t KVTBS_DecodeGLSLIntermediate(const KVTBSReadCallbacks *psCallbacks,
	                                                     const GLSLCompiledUniflexProgram *psProgram,
	                                                     GLSLIntermediate *psIntermediate);

#ifdef __cplusplus
}
#endif

#endif /* KVTBS_H */
