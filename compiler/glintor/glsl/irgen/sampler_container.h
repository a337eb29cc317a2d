/*
 * The sampler container: the opaque members of every struct variable that
 * has them, gathered after the global declarations into one constant global,
 * with the variables' symbol ids listed by position so later stages find
 * each container.
 */
#ifndef GLINTOR_GLSL_IRGEN_SAMPLER_CONTAINER_H
#define GLINTOR_GLSL_IRGEN_SAMPLER_CONTAINER_H

namespace llvm
{
class GlobalVariable;
} // namespace llvm

class AST_Translator;

/* Null when no struct variable has opaque members. */
llvm::GlobalVariable *BuildSamplerContainer(AST_Translator &translator);

#endif /* GLINTOR_GLSL_IRGEN_SAMPLER_CONTAINER_H */
