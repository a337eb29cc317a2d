/*
 * How freely the translator may rewrite floating-point arithmetic in one
 * compile: the no-NaNs and no-infinities assumptions, and the variables whose
 * computations feed a precise or invariant result and so must keep their
 * exact evaluation order.
 */
#ifndef GLINTOR_GLSL_IRGEN_FP_SETTINGS_H
#define GLINTOR_GLSL_IRGEN_FP_SETTINGS_H

#include <cstdint>

struct GLSLSyntaxNode;
class AST_Translator;

/* One walk of the precise-symbol analysis over the subtree: adds to the
 * builder's preciseSymbols every variable whose value flows into a precise
 * result, and the function declaredId when a returned value does. The
 * touched flag says that the value being computed is precise. */
void CollectPreciseSymbols(AST_Translator &translator, GLSLSyntaxNode *node, uint32_t declaredId, bool &touched);

#endif /* GLINTOR_GLSL_IRGEN_FP_SETTINGS_H */
