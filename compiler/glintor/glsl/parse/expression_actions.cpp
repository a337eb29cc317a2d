/*
 * The grammar actions of expressions. Literals become constant symbols,
 * names are looked up, and each operator node is typed by CheckSyntaxNode
 * as soon as its children are attached.
 */
#include "glsl/parse/expression_actions.h"

#include <cstdint>
#include <cstring>

#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/expression_checks.h"
#include "glsl/sema/field_selection.h"
#include "glsl/sema/literal_constants.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/version_gating.h"

// The node is stored in the result before it is tested, so a literal that cannot be converted
// leaves a null value there, reports against the literal's own token and stops the parse.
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

// A failed version check stops the parse before the result value is written. Otherwise the same
// token goes through IntegerConstant, which reports its own conversion errors.
bool UnsignedConstant(GrammarAction &sAction)
{
	if (!ReportVersionRequirement(sAction.psContext, sAction.Token(1), sAction.RowWord(GLSL_ROW_UNSIGNED_INTEGERS),
	                              "unsigned integers", nullptr))
	{
		return false;
	}
	return IntegerConstant(sAction);
}

/* The suffix of a floating literal is gated by version; its report does not
 * stop the parse. */
static void CheckFloatingSuffix(GrammarAction &sAction, const char *pszSuffix, const char *pszFeature)
{
	ReportVersionRequirement(sAction.psContext, sAction.Token(1), sAction.RowWord(GLSL_ROW_FLOAT_SUFFIX), pszSuffix,
	                         pszFeature);
}

// Unlike IntegerConstant, this returns true on every path. A failure is counted as an internal
// error and leaves a null value, so actions that take this value must accept null.
bool FloatConstant(GrammarAction &sAction)
{
	const char *pszText = sAction.Text(1);
	GLSLSyntaxNode *psNode = CreateSyntaxNode(sAction.psContext, GLSL_NODE_SYMBOL, sAction.Token(1));
	sAction.psResult->pvValue = nullptr;
	if (psNode == nullptr)
	{
		CountInternalError(sAction.Private());
		return true;
	}
	const size_t uLength = strlen(pszText);
	// The length test comes first because an empty text has no last character to read. For "1.5f"
	// the length is 4 and index 3 holds the 'f'.
	if (uLength != 0 && (pszText[uLength - 1] == 'f' || pszText[uLength - 1] == 'F'))
	{
		// A one-character string is built so that the report shows the suffix in the case the
		// shader used.
		const char acSuffix[2] = {pszText[uLength - 1], '\0'};
		CheckFloatingSuffix(sAction, acSuffix, "suffix for floats");
	}
	uint32_t ui32Id = 0;
	// The parsed value is narrowed to float before it is declared, whereas DoubleConstant passes
	// the parsed value on without a cast.
	if (!DeclareFloatConstant(sAction.Private(), sAction.psContext->psProgramTable, GLSL_PRECISION_NONE, &ui32Id,
	                          static_cast<float>(ParseFloatLiteral(pszText))))
	{
		CountInternalError(sAction.Private());
		return true;
	}
	psNode->ui32SymbolId = ui32Id;
	sAction.psResult->pvValue = psNode;
	return true;
}

bool DoubleConstant(GrammarAction &sAction)
{
	sAction.psResult->pvValue = nullptr;
	// Either core support or the extension is enough. Without both, the error is reported but the
	// parse goes on with a null value.
	if (!sAction.Row(GLSL_ROW_DOUBLES) && !sAction.Ext(GLSL_EXT_ARB_GPU_SHADER_FP64))
	{
		ReportError(sAction.List(), sAction.Token(1),
		            "double constants requires either core support or the extension %s\n", "GL_ARB_gpu_shader_fp64");
		return true;
	}
	GLSLSyntaxNode *psNode = CreateSyntaxNode(sAction.psContext, GLSL_NODE_SYMBOL, sAction.Token(1));
	if (psNode == nullptr)
	{
		CountInternalError(sAction.Private());
		return true;
	}
	const char *pszText = sAction.Text(1);
	const size_t uLength = strlen(pszText);
	// Needs at least two characters, or the pointer below would start before the text. For "2.5lf"
	// the length is 5, so the offset 3 yields "lf".
	if (uLength >= 2)
	{
		CheckFloatingSuffix(sAction, pszText + uLength - 2, "suffix for doubles");
	}
	uint32_t ui32Id = 0;
	if (!DeclareDoubleConstant(sAction.Private(), sAction.psContext->psProgramTable, GLSL_PRECISION_NONE, &ui32Id,
	                           ParseFloatLiteral(pszText)))
	{
		CountInternalError(sAction.Private());
		return true;
	}
	psNode->ui32SymbolId = ui32Id;
	sAction.psResult->pvValue = psNode;
	return true;
}

bool BoolConstant(GrammarAction &sAction)
{
	sAction.psResult->pvValue = nullptr;
	GLSLSyntaxNode *psNode = CreateSyntaxNode(sAction.psContext, GLSL_NODE_SYMBOL, sAction.Token(1));
	const char *pszText = sAction.Text(1);
	const bool bTrue = strcmp(pszText, "true") == 0;
	uint32_t ui32Id = 0;
	// The tests run in this order so that a constant is declared only once the node exists and the
	// text is exactly "true" or "false". Any other spelling counts as an internal error and leaves
	// the value null.
	if (psNode == nullptr || (!bTrue && strcmp(pszText, "false") != 0) ||
	    !DeclareBoolConstant(sAction.Private(), sAction.psContext->psProgramTable, bTrue, GLSL_PRECISION_NONE, &ui32Id))
	{
		CountInternalError(sAction.Private());
		return true;
	}
	psNode->ui32SymbolId = ui32Id;
	sAction.psResult->pvValue = psNode;
	return true;
}

// Here a null node stops the parse, while the floating and bool literals carry on with a null
// value.
bool Identifier(GrammarAction &sAction)
{
	sAction.psResult->pvValue = MakeIdentifierNode(sAction.psContext, sAction.Token(1), false, nullptr);
	return sAction.psResult->pvValue != nullptr;
}

bool Parenthesised(GrammarAction &sAction)
{
	GLSLSyntaxNode *psNode = static_cast<GLSLSyntaxNode *>(sAction.Value(2));
	// The node is retagged in place instead of being wrapped in a new one, so its children and
	// symbol stay as they were. A null value from a failed literal passes through as null.
	if (psNode != nullptr)
	{
		psNode->eKind = GLSL_NODE_PARENTHESES;
	}
	sAction.psResult->pvValue = psNode;
	return true;
}

/* Creates the node, attaches the children and checks it; NULL stops the parse. */
static GLSLSyntaxNode *MakeNodeWithChildren(GrammarAction &sAction, uint32_t eKind, const GLSLToken *psToken,
                                            GLSLSyntaxNode *psFirst, GLSLSyntaxNode *psSecond)
{
	GLSLSyntaxNode *psNode = CreateSyntaxNode(sAction.psContext, static_cast<int32_t>(eKind), psToken);
	// A null second child means a node with one operand and is skipped, but the first child is
	// always attached. The check has to come after both, since it types the node from its
	// children. Null comes back only when creating or attaching fails, not because of what the
	// check finds.
	if (psNode == nullptr || !AddChildNode(sAction.Private(), psNode, psFirst) ||
	    (psSecond != nullptr && !AddChildNode(sAction.Private(), psNode, psSecond)))
	{
		return nullptr;
	}
	CheckSyntaxNode(sAction.psContext, psNode, false);
	return psNode;
}

/* A selection is resolved when it is used, so that a method call's
 * object.name never becomes a swizzle. False when the parse gives up. */
static bool ResolveSelection(GrammarAction &sAction, GLSLSyntaxNode *psNode)
{
	// A nonzero symbol id marks a selection that is already resolved, so repeated calls on one
	// node do nothing. Null and other kinds of node count as success.
	if (psNode == nullptr || psNode->eKind != GLSL_NODE_FIELD_SELECTION || psNode->ui32SymbolId != 0)
	{
		return true;
	}
	return SelectField(sAction.psContext, psNode) != 0;
}

bool UsePostfixExpression(GrammarAction &sAction)
{
	sAction.psResult->pvValue = sAction.Value(1);
	return ResolveSelection(sAction, static_cast<GLSLSyntaxNode *>(sAction.Value(1)));
}

bool IndexExpression(GrammarAction &sAction)
{
	// The base is resolved before it becomes a child, because the index node is checked at once.
	// In v.xy[0] the selection v.xy is settled first, then indexed.
	GLSLSyntaxNode *psBase = static_cast<GLSLSyntaxNode *>(sAction.Value(1));
	if (!ResolveSelection(sAction, psBase))
	{
		return false;
	}
	sAction.psResult->pvValue = MakeNodeWithChildren(sAction, GLSL_NODE_INDEX, sAction.Token(2), psBase,
	                                                 static_cast<GLSLSyntaxNode *>(sAction.Value(3)));
	return sAction.psResult->pvValue != nullptr;
}

bool FieldSelection(GrammarAction &sAction)
{
	GLSLSyntaxNode *psBase = static_cast<GLSLSyntaxNode *>(sAction.Value(1));
	if (!ResolveSelection(sAction, psBase))
	{
		return false;
	}
	// Only the base is resolved here. In a.b.c the inner a.b is settled now, while the new node is
	// left unchecked until an index, an increment, a further selection or UsePostfixExpression
	// uses it. The field name becomes a bare symbol node without the lookup that Identifier makes,
	// as it names no variable.
	GLSLSyntaxNode *psNode = CreateSyntaxNode(sAction.psContext, GLSL_NODE_FIELD_SELECTION, sAction.Token(2));
	GLSLSyntaxNode *psField = CreateSyntaxNode(sAction.psContext, GLSL_NODE_SYMBOL, sAction.Token(3));
	if (psNode == nullptr || psField == nullptr || !AddChildNode(sAction.Private(), psNode, psBase) ||
	    !AddChildNode(sAction.Private(), psNode, psField))
	{
		return false;
	}
	sAction.psResult->pvValue = psNode;
	return true;
}

bool ConditionalQuestion(GrammarAction &sAction)
{
	// ConditionalExpression lowers this depth again once the whole expression has been built.
	sAction.psContext->ui32SelectionDepth++;
	return PushScope(sAction.psContext->psProgramTable) || CountInternalError(sAction.Private());
}

bool ConditionalExpression(GrammarAction &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLSyntaxNode *psNode = CreateSyntaxNode(psContext, GLSL_NODE_SELECT, sAction.Token(3));
	// Values 1, 3 and 5 are the condition and the two alternatives, and are attached in that
	// order. Value 2 belongs to the question mark, whose action has already run.
	if (psNode == nullptr ||
	    !AddChildNode(sAction.Private(), psNode, static_cast<GLSLSyntaxNode *>(sAction.Value(1))) ||
	    !AddChildNode(sAction.Private(), psNode, static_cast<GLSLSyntaxNode *>(sAction.Value(3))) ||
	    !AddChildNode(sAction.Private(), psNode, static_cast<GLSLSyntaxNode *>(sAction.Value(5))))
	{
		return false;
	}
	CheckSyntaxNode(psContext, psNode, false);
	// A failed refresh is only counted as an internal error; the finished node still becomes the
	// result.
	if (!RefreshDefaultPrecisions(psContext))
	{
		CountInternalError(sAction.Private());
	}
	psContext->ui32SelectionDepth--;
	sAction.psResult->pvValue = psNode;
	return true;
}

bool IncrementNode(GrammarAction &sAction, uint32_t eKind, uint32_t ui32Operand)
{
	if (!ResolveSelection(sAction, static_cast<GLSLSyntaxNode *>(sAction.Value(ui32Operand))))
	{
		return false;
	}
	// The operator is the rule's other symbol: for i++ the operand is 1 and the operator 2, for
	// ++i the operand is 2 and the operator 1.
	const uint32_t ui32Operator = ui32Operand == 1 ? 2u : 1u;
	sAction.psResult->pvValue =
		MakeNodeWithChildren(sAction, eKind, sAction.Token(ui32Operator),
	                         static_cast<GLSLSyntaxNode *>(sAction.Value(ui32Operand)), nullptr);
	return sAction.psResult->pvValue != nullptr;
}

bool OperatorNode(GrammarAction &sAction, uint32_t eKind, uint32_t ui32Row, const char *pszFeature)
{
	if (ui32Row != 0 &&
	    !ReportVersionRequirement(sAction.psContext, sAction.Token(1), sAction.RowWord(ui32Row), pszFeature, nullptr))
	{
		return false;
	}
	// The node is not checked yet because it has no operands to be typed from. UnaryExpression and
	// AssignmentExpression attach them later and then run the check.
	sAction.psResult->pvValue = CreateSyntaxNode(sAction.psContext, static_cast<int32_t>(eKind), sAction.Token(1));
	return sAction.psResult->pvValue != nullptr;
}

bool UnaryExpression(GrammarAction &sAction)
{
	GLSLSyntaxNode *psNode = static_cast<GLSLSyntaxNode *>(sAction.Value(1));
	if (psNode == nullptr || !AddChildNode(sAction.Private(), psNode, static_cast<GLSLSyntaxNode *>(sAction.Value(2))))
	{
		return false;
	}
	CheckSyntaxNode(sAction.psContext, psNode, false);
	sAction.psResult->pvValue = psNode;
	return true;
}

bool BinaryExpression(GrammarAction &sAction, uint32_t eKind, uint32_t ui32Row, const char *pszFeature)
{
	// With this extension, modulus skips the version check altogether, so no error is reported for
	// it. Other gated operators still go through the check.
	const bool bModulusByExtension = eKind == GLSL_NODE_MODULUS && sAction.Ext(GLSL_EXT_EXT_GPU_SHADER4);
	if (ui32Row != 0 && !bModulusByExtension &&
	    !ReportVersionRequirement(sAction.psContext, sAction.Token(2), sAction.RowWord(ui32Row), pszFeature, nullptr))
	{
		return false;
	}
	sAction.psResult->pvValue =
		MakeNodeWithChildren(sAction, eKind, sAction.Token(2), static_cast<GLSLSyntaxNode *>(sAction.Value(1)),
	                         static_cast<GLSLSyntaxNode *>(sAction.Value(3)));
	// The node keeps the operator's token, but the result carries that of the left operand. For a
	// + b the node points at the plus sign and the result at a.
	sAction.psResult->psToken = sAction.Token(1);
	return sAction.psResult->pvValue != nullptr;
}

bool AssignmentExpression(GrammarAction &sAction)
{
	GLSLSyntaxNode *psNode = static_cast<GLSLSyntaxNode *>(sAction.Value(2));
	// The operator node arrives as value 2, between its operands. The left side is attached first,
	// so the target is child one and the assigned value child two.
	if (psNode == nullptr ||
	    !AddChildNode(sAction.Private(), psNode, static_cast<GLSLSyntaxNode *>(sAction.Value(1))) ||
	    !AddChildNode(sAction.Private(), psNode, static_cast<GLSLSyntaxNode *>(sAction.Value(3))))
	{
		return false;
	}
	CheckSyntaxNode(sAction.psContext, psNode, false);
	sAction.psResult->pvValue = psNode;
	return true;
}

bool ExpressionList(GrammarAction &sAction, GrammarListStep eStep)
{
	// Even a single expression gets a comma node. Later steps append to that same node, so a, b, c
	// becomes one node with three children, not a nested pair, and is checked after each addition.
	if (eStep == GLSL_LIST_FIRST)
	{
		sAction.psResult->pvValue = MakeNodeWithChildren(sAction, GLSL_NODE_COMMA, sAction.Token(1),
		                                                 static_cast<GLSLSyntaxNode *>(sAction.Value(1)), nullptr);
		return sAction.psResult->pvValue != nullptr;
	}
	GLSLSyntaxNode *psNode = static_cast<GLSLSyntaxNode *>(sAction.Value(1));
	if (psNode == nullptr || !AddChildNode(sAction.Private(), psNode, static_cast<GLSLSyntaxNode *>(sAction.Value(3))))
	{
		return false;
	}
	// The previous step already checked this node, so any symbol it holds describes the shorter
	// list. It is cleared so that the node is typed again with the new child.
	psNode->ui32SymbolId = 0;
	CheckSyntaxNode(sAction.psContext, psNode, false);
	sAction.psResult->pvValue = psNode;
	return true;
}
