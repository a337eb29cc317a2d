/*
 * GLSLCompilerPrivateState: the library's state behind one GLSLCompilerContext.
 * It holds the back-end context that serves every compile on the compiler
 * context, the symbol tables that outlive one compile and, while a compile
 * runs, that compile's settings and the results the front end leaves for
 * the compile driver.
 */
#ifndef GLINTOR_COMPILER_PRIVATE_STATE_H
#define GLINTOR_COMPILER_PRIVATE_STATE_H

#include <cstdint>

#include "glsl_compiler.h"
#include "qlu.h"
#include "../glsl/extensions.h"

struct GLSLSymbolTable;
struct GLSLSymbolTableList;
struct GLSLMessageList;

/* A growable list of symbol ids. */
struct GLSLSymbolIdList
{
	uint32_t *pui32Ids;
	uint32_t ui32Count;
	uint32_t ui32Capacity;
};

struct GLSLCompilerPrivateState
{
	GLSLSymbolTableList *psSymbolTableList;   /* every live symbol table registers here */
	GLSLSymbolTable *psBuiltInSymbolTable;    /* "Built-in state" of the compile in progress */
	GLSLSymbolIdList sModifiedBuiltIns;       /* built-ins a shader redeclared or resized */
	UNIFLEX_CONTEXT *psUniflexContext;        /* back-end context of every compile */
	GLSLMessageList *psMessageList;           /* set only while a compile runs */

	/* Shader-wide results of the layout qualifiers of the compile in progress
	 * (with the work-group-size-declared bytes below). */
	uint32_t aui32WorkGroupSize[3];           /* starts as the driver's default work-group size */
	uint8_t ui8EarlyFragmentTests;
	uint32_t ui32AdvancedBlendSupport;        /* bit n: blend_support id 83 + n */
	uint32_t eDepthLayout;                    /* 0 any, 1 greater, 2 less, 3 unchanged */
	uint32_t ui32YuvOutputMask;               /* bit n: the yuv output at location n */
	uint8_t ui8OutputMemoryMode;              /* vertex outputs laid out as one linear image */
	uint8_t ui8ForceHighPrecision;            /* every value is stored at full precision */

	/* Per-compile state. */
	GLSLExtensionState sExtensionState;       /* of the compilation unit being read */
	uint32_t aui32WarnExtensions[4];          /* extensions enabled with "warn", for the result */
	uint32_t ui32Version;                     /* shading-language version of the compile */
	uint8_t ui8ESForced;                      /* "#version 100" switched a desktop compile to ES */
	uint8_t ui8StoredTokenStream;             /* the compile runs from a stored token stream ... */
	uint8_t ui8FreshScan;                     /* ... unless the source is scanned afresh */
	char *pszModuleName;                      /* from "#pragma moduleName(...)"; owned */
	const char *pszEntryPointName;            /* "main" */
	uint8_t ui8PrimitiveIdRead;               /* gl_PrimitiveID or gl_PrimitiveIDIn read */
	uint8_t aui8BufferWritten[2];             /* buffer memory written (both set together) */
	uint8_t ui8PixelLocalStorageWritten;
	uint8_t ui8PixelLocalWrittenBeforeOutputs;
	uint8_t aui8WorkGroupSizeDeclared[3];     /* compute: local_size_x, y, z declared */
	uint32_t ui32PositionSymbolId;            /* the vertex shader's gl_Position */
	uint32_t ui32WorkGroupSizeSymbolId;       /* the compute shader's gl_WorkGroupSize */

	GLSLCompilerContext *psCompilerContext;   /* back pointer */

	/* Built-in declarations. */
	uint8_t ui8PrimitiveIdPassThrough;        /* copied from the compile request */
	uint8_t ui8TransformFeedbackPointSize;    /* copied from the compile request */
	uint32_t ui32LastVersionWord;             /* word of the last built-in gate found open */
	uint8_t aui8SubgroupUsed[2];              /* compute shader with a subgroup extension */
};

/* The message list of the compile in progress, or NULL. */
inline GLSLMessageList *CompileMessageList(const GLSLCompilerPrivateState *psState)
{
	return psState != nullptr ? psState->psMessageList : nullptr;
}

#endif /* GLINTOR_COMPILER_PRIVATE_STATE_H */
