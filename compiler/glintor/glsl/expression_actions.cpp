/*
 * The grammar actions of expressions: the integer literals, whose constant
 * nodes size arrays.
 */
#include "expression_actions.h"

#include <cstdint>

#include "syntax_tree.h"
#include "version_gating.h"

// Token(1) serves both as the literal to convert and as the place the error points to.
bool IntegerConstant(GrammarAction &sAction)
{
	sAction.psResult->pvValue = MakeIntegerConstantNode(sAction.psContext, sAction.Token(1));
	if (sAction.psResult->pvValue == nullptr)
	{
		ReportError(sAction.List(), sAction.Token(1), "Invalid constant");
		return false;
	}
	return true;
}

bool UnsignedConstant(GrammarAction &sAction)
{
	// The version check comes first, so a refused unsigned literal is reported there and no
	// constant node is built for it.
	if (!ReportVersionRequirement(sAction.psContext, sAction.Token(1), sAction.RowWord(GLSL_ROW_UNSIGNED_INTEGERS),
	                              "unsigned integers", nullptr))
	{
		return false;
	}
	return IntegerConstant(sAction);
}
