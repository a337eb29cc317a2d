/*
 * The GLSL intermediate: the preprocessed, classified token stream of a
 * compiled shader with its version and extension state, kept so that a
 * later compile can start from it without the source. A record is either
 * serialised (the bytes are set, the decoded fields empty) or decoded.
 */
#ifndef GLINTOR_API_GLSL_INTERMEDIATE_H
#define GLINTOR_API_GLSL_INTERMEDIATE_H

#include <cstdint>

#include "glsl_compiler.h"

#define GLSL_INTERMEDIATE_POOL_CHUNK_SIZE 16384u

struct GLSLIntermediateToken
{
	uint32_t eKind;      /* the parser's token code */
	const char *pszText; /* in the record's text pool */
};

struct GLSLIntermediatePoolChunk
{
	GLSLIntermediatePoolChunk *psPrevious;
	uint32_t ui32Used;
	char acData[GLSL_INTERMEDIATE_POOL_CHUNK_SIZE];
};

struct GLSLIntermediate
{
	uint8_t *pui8Serialised;
	uint32_t ui32SerialisedLength;
	uint32_t ui32Version;
	uint32_t aui32EnabledExtensions[4];
	uint32_t aui32WarnExtensions[4];
	uint32_t ui32SnapshotCount;
	uint32_t (*paui32Snapshots)[4];
	uint32_t ui32TokenCount;
	GLSLIntermediateToken *psTokens;
	GLSLIntermediatePoolChunk *psTextPool;
	uint32_t ui32AttachedSize;
	uint8_t *pui8Attached; /* opaque: copied and freed with the record, never part of the byte form */
};

/* ui32Size bytes carved from the newest chunk of the pool, or from a new
 * chunk; NULL above a chunk's size or when memory is exhausted. */
char *AllocIntermediatePoolString(GLSLIntermediatePoolChunk **ppsPool, uint32_t ui32Size);

/* A pool copy of the text with its terminator, or NULL. */
const char *CopyIntermediatePoolText(GLSLIntermediatePoolChunk **ppsPool, const char *pszText);

#endif /* GLINTOR_API_GLSL_INTERMEDIATE_H */
