/*
 * Grammar actions of statements and of the translation unit's top level.
 * Statements build no nodes yet; at the top level, the markers that the
 * preprocessor leaves in the token stream set the version and the enabled
 * extensions.
 */
#ifndef GLINTOR_GLSL_STATEMENT_ACTIONS_H
#define GLINTOR_GLSL_STATEMENT_ACTIONS_H

#include "glsl/parse/grammar_action.h"

/* external_declaration */
void VersionMarker(GrammarAction &sAction);
void ExtensionStateMarker(GrammarAction &sAction);

#endif /* GLINTOR_GLSL_STATEMENT_ACTIONS_H */
