/*
 * What the GLSL-path passes are made with: the four records of the compile
 * they run in. None is owned; the passes read and write through them while
 * they run and keep nothing between runs. The pass names are fixed here
 * too, so a pipeline and its tests spell them one way.
 */
#ifndef GLINTOR_GLSL_PASSES_GLSL_PASS_CONTEXT_H
#define GLINTOR_GLSL_PASSES_GLSL_PASS_CONTEXT_H

struct GLSLCompilerPrivateState;
struct GLSLTranslationResult;
struct TranslationOptions;
class GLSLResourceTable;

struct GLSLPassContext
{
	GLSLCompilerPrivateState *privateState = nullptr;
	GLSLResourceTable *resourceTable = nullptr; /* also carries the shader kind */
	GLSLTranslationResult *result = nullptr;    /* shader kind and the front end's symbol table */
	TranslationOptions *options = nullptr;      /* featureFlags gates and receives results */
};

#endif /* GLINTOR_GLSL_PASSES_GLSL_PASS_CONTEXT_H */
