/*
 * GLSLCompilerPrivateState: the library's state behind one GLSLCompilerContext.
 * It holds the back-end context that serves every compile on the compiler
 * context, the symbol tables that outlive one compile and, while a compile
 * runs, that compile's settings and the results the front end leaves for
 * the compile driver.
 *
 * Apart from the few fields of the compile driver itself, the record is a
 * list of sub-records, one per subsystem, each declared in its subsystem's
 * header: a subsystem that needs more state grows its own sub-record, and a
 * new subsystem adds one line here.
 */
#ifndef GLINTOR_COMPILER_PRIVATE_STATE_H
#define GLINTOR_COMPILER_PRIVATE_STATE_H

#include <cstdint>

#include "api/compile_driver.h"
#include "glsl/builtin_decls/builtin_declarations.h"
#include "glsl/driver/front_end.h"
#include "glsl/extensions.h"
#include "glsl/irgen/pipeline_settings.h"
#include "glsl/irgen/value_format.h"
#include "glsl/parse/parser.h"
#include "glsl/pp/preprocessor.h"
#include "glsl/sema/function_declarations.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_use.h"
#include "glsl/stages/stage_settings.h"
#include "glsl/version_gating.h"
#include "glsl_compiler.h"
#include "qlu.h"

struct GLSLMessageList;

struct GLSLCompilerPrivateState
{
	/* The compile driver's own. */
	GLSLCompilerContext *psCompilerContext;   /* back pointer */
	UNIFLEX_CONTEXT *psUniflexContext;        /* back-end context of every compile */
	GLSLMessageList *psMessageList;           /* set only while a compile runs */

	/* One sub-record per subsystem. */
	GLSLSymbolState sSymbols;              /* glsl/sema/symbol_table.h */
	GLSLLanguageState sLanguage;           /* glsl/version_gating.h */
	GLSLCompileExtensions sExtensions;     /* glsl/extensions.h */
	GLSLPreprocessorResults sPreprocessor; /* glsl/pp/preprocessor.h */
	GLSLParserSettings sParser;            /* glsl/parse/parser.h */
	GLSLBuiltInDeclState sBuiltIns;        /* glsl/builtin_decls/builtin_declarations.h */
	GLSLLayoutResults sLayout;             /* glsl/sema/layout_qualifiers.h */
	GLSLFunctionSettings sFunctions;       /* glsl/sema/function_declarations.h */
	GLSLVariableUseResults sVariableUse;   /* glsl/sema/variable_use.h */
	GLSLValueFormatSettings sValueFormat;  /* glsl/irgen/value_format.h */
	GLSLFrontEndState sFrontEnd;           /* glsl/driver/front_end.h */
	GLSLPipelineSettings sPipeline;        /* glsl/irgen/pipeline_settings.h */
	GLSLStageSettings sStages;             /* glsl/stages/stage_settings.h */
	GLSLCompileDriverState sDriver;        /* api/compile_driver.h */
};

/* The message list of the compile in progress, or NULL. */
inline GLSLMessageList *CompileMessageList(const GLSLCompilerPrivateState *psState)
{
	return psState != nullptr ? psState->psMessageList : nullptr;
}

#endif /* GLINTOR_COMPILER_PRIVATE_STATE_H */
