/*
 * GLSLProgramInterfaceInfo: the program's interface entries (uniforms,
 * blocks, inputs, outputs, samplers, images, subroutines) that the graphics
 * driver binds, the two images of its constant registers, its static
 * constants and its interface blocks. The GLSL intermediate reads the
 * entries' names.
 */
#ifndef GLINTOR_API_PROGRAM_INTERFACE_H
#define GLINTOR_API_PROGRAM_INTERFACE_H

#include <cstdint>

struct GLSLInterfaceBlockNode;

/* A layout entry as the declaration carries it. */
struct GLSLInterfaceLayout
{
	uint32_t set;
	uint32_t id;
	int32_t value;
};

/* Bits of GLSLInterfaceEntry::ui8Flags. */
#define GLSL_ENTRY_INACTIVE       0x01u
#define GLSL_ENTRY_MARKED         0x02u
#define GLSL_ENTRY_PER_MEMBER     0x04u
#define GLSL_ENTRY_KEPT_WHOLE     0x08u
#define GLSL_ENTRY_INACTIVE_INPUT 0x10u
#define GLSL_ENTRY_INDEXED_INPUT  0x40u

struct GLSLInterfaceEntry
{
	char *pszName;     /* owned */
	char *pszTypeName; /* owned; NULL when not a struct or a struct element */
	uint8_t ui8Flags;
	uint32_t basicType;
	uint32_t storage;
	uint32_t precision;
	uint32_t memoryQualifiers;
	uint32_t typeFlags;
	uint32_t layoutCount;
	GLSLInterfaceLayout *layouts;  /* owned */
	GLSLInterfaceBlockNode *block; /* not owned */
	uint32_t arrayDimCount;
	int32_t *arrayDims; /* owned */
	uint32_t arraySize;
	uint32_t elementCount;
	int32_t columnSize;
	int32_t elementStride;
	uint32_t topLevelArraySize;
	uint32_t topLevelArrayStride;
	uint32_t registerKind;
	uint32_t registerOffset;
	uint32_t componentCount;
	uint32_t writeMask;
	int32_t varyingLocation;
	uint32_t memberCount;
	GLSLInterfaceEntry *members; /* owned */
	uint32_t subroutineCount;
	uint32_t *subroutines; /* owned */
	uint32_t symbolWordA;
	int32_t builtinId;
	uint32_t symbolWordB;
	uint32_t symbolWordC;
	char *symbolString; /* owned */
	uint32_t symbolWordD;
};

struct GLSLInterfaceBlockNode
{
	uint8_t entryIsListed;
	int32_t instanceDims;
	int32_t instanceCount;
	int32_t activeInstances;
	GLSLInterfaceEntry *entry;
	int32_t bufferIndex;
	uint8_t indexedAccess;
	int32_t dataSize;
	GLSLInterfaceBlockNode *next; /* owned */
};

struct GLSLProgramInterfaceInfo
{
	uint32_t ui32EntryCount;
	GLSLInterfaceEntry *psEntries; /* owned; NULL when there are none */
	uint32_t constantWordCount;
	uint32_t writerBitCount;
	uint32_t *writerBits;   /* owned */
	uint8_t *constantImage; /* owned; constantWordCount words */
	int32_t *defaultImage;  /* owned; constantWordCount words */
	uint32_t staticConstWordCount;
	uint32_t *staticConstImage; /* owned */
	int32_t blockCount;
	GLSLInterfaceBlockNode *blocks; /* owned; newest first */
};

#endif /* GLINTOR_API_PROGRAM_INTERFACE_H */
