/*
 * The compile-context pipeline: the last stage of every GLSL compile,
 * translated or restored. What depends on this compile's settings rather
 * than on the source runs here: the stage lowering, the follow-up passes it
 * asks for, the static-offset folding, the Uniflex writer and the update of
 * the used built-ins. RunCompileContextPipeline (translation_steps.h) is
 * this with the compile's own stage lowering.
 */
#ifndef GLINTOR_GLSL_IRGEN_COMPILE_CONTEXT_PIPELINE_H
#define GLINTOR_GLSL_IRGEN_COMPILE_CONTEXT_PIPELINE_H

#include "glsl/passes/init_context.h"
#include "passes/pipeline.h"

class AST_Translator;
class GLSLCompileRun;

struct CompileContextPipelineHooks
{
	StageLoweringFactory stageLowering;      /* empty: the shader kind's own */
	PipelineInstrumentation instrumentation; /* empty: none */
};

/* True when the compile may succeed: a stage lowering ran, no pass left
 * "GLSL.HasCompilerError" or a failure in the module, and the writer left a
 * program in the record the target machine holds. */
bool RunCompileContextPipelineWith(GLSLCompileRun &run, AST_Translator &translator,
                                   const CompileContextPipelineHooks &hooks);

#endif /* GLINTOR_GLSL_IRGEN_COMPILE_CONTEXT_PIPELINE_H */
