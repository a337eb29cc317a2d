/*
 * GLSLParseContext: the state of one compile that the grammar actions, the
 * checks and the translator share. The front-end driver creates it zero-filled
 * once the program symbol table exists and frees it when the front end ends.
 */
#ifndef GLINTOR_GLSL_PARSE_CONTEXT_H
#define GLINTOR_GLSL_PARSE_CONTEXT_H

#include <cstdint>

#include "api/compiler_private_state.h"
#include "glsl/extensions.h"
#include "glsl/sema/position_pattern.h"
#include "glsl_compiler.h"

struct GLSLSymbolTable;
struct GLSLSyntaxNode;
struct GLSLTokenStream;
struct GLSLMessageList;
struct GLSLToken;

/* Default precisions kept per type: float, int (and uint), atomic_uint, then
 * one per sampler and image type id 40 to 118. */
#define GLSL_FIRST_OPAQUE_TYPE 40u
#define GLSL_LAST_OPAQUE_TYPE 118u
#define GLSL_DEFAULT_PRECISION_COUNT (3u + GLSL_LAST_OPAQUE_TYPE - GLSL_FIRST_OPAQUE_TYPE + 1u)

/* Compile options of the parse context: warn about implicit derivatives in
 * conditional code. */
#define GLSL_COMPILE_OPTION_DERIVATIVE_WARNING 0x01u
#define GLSL_COMPILE_OPTION_HIGH_PRECISION_LENGTH 0x20u  /* length() is a high-precision built-in call */
#define GLSL_COMPILE_OPTION_UNMARKED_NORMALIZE    0x40u  /* normalize() of other than vec3 has no precision mark */
#define GLSL_COMPILE_OPTION_NO_LOCAL_PROMOTION 0x800u /* every local gets memory when declared */

struct GLSLParseContext
{
	uint32_t ui32ResultCounter;          /* numbers result temporaries and call names */
	uint32_t ui32UnnamedStructCounter;
	uint32_t ui32CurrentFunction;        /* symbol id of the function being defined */
	uint8_t ui8Returned;
	uint32_t ui32LoopDepth;
	uint32_t ui32SelectionDepth;
	uint32_t eShaderStage;               /* GLSL_SHADER_* */
	GLSLCompilerContext *psCompilerContext;
	uint32_t aeDefaultPrecisions[GLSL_DEFAULT_PRECISION_COUNT];
	uint8_t ui8PrecisionStatementSeen;
	/* Type specifiers below 256 that a precision statement ever named: a
	 * default-precision lookup of any other finds nothing, so it is skipped. */
	uint32_t aui32PrecisionTypesNamed[8];
	GLSLTokenStream *psTokenStream;
	GLSLSymbolTable *psProgramTable;
	GLSLSyntaxNode *psRoot;
	GLSLSyntaxNode *psAllocationList;    /* every node of the compile, newest first */
	struct GLSLSyntaxNodeBlock *psNodeBlocks; /* where the nodes live, newest block first */
	uint32_t ui32WriteFlags;
	uint8_t aui8Flags[3];
	GLSLSymbolIdList *psUsedBuiltIns;    /* the private state's modified built-ins */
	uint32_t *pui32CalledBuiltInFunctions;
	uint32_t ui32CalledBuiltInFunctionCount;
	GLSLSyntaxNode *psEntryPoint;        /* definition of main */
	uint8_t ui8Discard;
	uint32_t ui32CompileOptions;         /* GLSL_COMPILE_OPTION_* */
	GLSLExtensionSets sExtensions;       /* enabled and warn: union over the units */
	uint8_t ui8VersionPending;
	uint32_t ui32LanguageVersion;
	uint32_t aui32LayoutWords[GLSL_LAYOUT_WORD_COUNT]; /* the layout results once the checks finish */
	void *pvCurrentSwitch;
	uint32_t ui32HighestReferencedPrecision;
	uint32_t aui32BlockDefaults[4];      /* uniform packing and matrix layout, buffer packing and matrix layout */
	uint32_t ui32DefaultPixelLocalFormat;
	uint8_t ui8PositionFormDecided;
	uint8_t ui8DeclarationFlag;
	GLSLPositionPattern sPositionPattern;
	int32_t *pi32AtomicCounterOffsets;
	void *pvFunctionDefinition;
	uint32_t ui32PixelLocalStorageFlags;
	uint32_t ui32SecondFunctionWord;     /* set by the grammar actions; 0 while plain code of a function is read */

	/* Kept by the layout and declaration checks; zero at creation. */
	uint32_t ui32DefaultStream;                /* of geometry-shader outputs */
	const GLSLToken *psMaxVerticesToken;       /* first declarations, for contradiction messages */
	const GLSLToken *psInvocationsToken;
	const GLSLToken *psNumViewsToken;
	uint8_t ui8FragmentOutputSeen;
	uint8_t ui8ExplicitFormatSeen;             /* the first fragment output had an explicit format */
	uint8_t ui8PixelLocalStorageSeen;          /* a pixel-local-storage block was declared */
	uint8_t ui8SampleInputSeen;                /* a fragment input is qualified "sample" */
};

/* Creates the parse context of a compile with its initial values; NULL after
 * an internal error. The driver then sets the default precisions and the
 * extension sets. */
GLSLParseContext *CreateParseContext(GLSLCompilerContext *psCompilerContext, uint32_t eShaderStage,
                                     GLSLSymbolTable *psProgramTable, GLSLTokenStream *psTokenStream,
                                     uint32_t ui32CompileOptions);
/* Frees the context with every syntax node, the called-built-in list and the
 * atomic-counter offsets (the used-built-ins list belongs to the private state). */
void FreeParseContext(GLSLParseContext *psContext);

inline GLSLCompilerPrivateState *ParsePrivateState(const GLSLParseContext *psContext)
{
	return psContext->psCompilerContext->psPrivateState;
}

inline GLSLMessageList *ParseMessageList(const GLSLParseContext *psContext)
{
	return CompileMessageList(ParsePrivateState(psContext));
}

#endif /* GLINTOR_GLSL_PARSE_CONTEXT_H */
