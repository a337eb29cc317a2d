/*
 * Grammar actions of statements and of the translation unit's top level:
 * the statement nodes with the scopes, loop and selection depths and
 * switch nesting the checks need; at the top level, the markers that the
 * preprocessor leaves in the token stream set the version and the enabled
 * extensions.
 */
#ifndef GLINTOR_GLSL_STATEMENT_ACTIONS_H
#define GLINTOR_GLSL_STATEMENT_ACTIONS_H

#include "glsl/parse/grammar_action.h"

/* translation_unit, external_declaration and scoped_block_body */
bool TranslationUnit(GrammarAction &sAction, GrammarListStep eStep);
void ExternalDeclaration(GrammarAction &sAction);
bool ScopedBlockItem(GrammarAction &sAction, GrammarListStep eStep);
void VersionMarker(GrammarAction &sAction);
void ExtensionStateMarker(GrammarAction &sAction);

enum GrammarElsePart : uint32_t
{
	GLSL_WITHOUT_ELSE,
	GLSL_WITH_ELSE,
};

enum GrammarLoopForm : uint32_t
{
	GLSL_LOOP_WHILE,
	GLSL_LOOP_DO_WHILE,
	GLSL_LOOP_FOR,
};

enum GrammarLabelForm : uint32_t
{
	GLSL_LABEL_CASE,
	GLSL_LABEL_DEFAULT,
};

/* statement, compound statements and statement lists */
bool Statement(GrammarAction &sAction);
bool NoStatement(GrammarAction &sAction);
bool OpenCompoundStatement(GrammarAction &sAction);
bool CompoundStatement(GrammarAction &sAction);
bool EmptyBody(GrammarAction &sAction);
bool BodyStatementList(GrammarAction &sAction);
bool StatementList(GrammarAction &sAction, GrammarListStep eStep);
/* if */
bool SelectionBegin(GrammarAction &sAction);
bool SelectionRest(GrammarAction &sAction, GrammarElsePart eElse);
bool SelectionStatement(GrammarAction &sAction);
/* loops */
bool LoopBegin(GrammarAction &sAction);
bool LoopEnd(GrammarAction &sAction);
bool IterationStatement(GrammarAction &sAction, GrammarLoopForm eForm);
bool ConditionDeclarator(GrammarAction &sAction);
bool ConditionDeclaration(GrammarAction &sAction);
/* switch */
bool SwitchCondition(GrammarAction &sAction);
bool SwitchStatement(GrammarAction &sAction);
bool CaseLabel(GrammarAction &sAction, GrammarLabelForm eForm);
/* jump_statement: eKind is the node kind of the keyword */
bool JumpStatement(GrammarAction &sAction, uint32_t eKind);
bool ReturnValue(GrammarAction &sAction);

#endif /* GLINTOR_GLSL_STATEMENT_ACTIONS_H */
