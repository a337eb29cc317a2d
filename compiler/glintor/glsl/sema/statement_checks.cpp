/*
 * The statement rules of CheckSyntaxNode: discard, return, the conditions
 * of if and the loops, switch and case, and the place of barrier() in a
 * tessellation control shader. break and continue are placed by the
 * grammar actions and need nothing here. Most errors answer 0, so the
 * grammar action stops building on the statement.
 */
#include <cstring>

#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/expression_operands.h"
#include "glsl/sema/node_check.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/version_gating.h"

// A range test, so it depends on the statement kinds being numbered together from
// GLSL_NODE_CONTINUE to GLSL_NODE_DEFAULT. GLSL_NODE_FOR is taken out because CheckStatementNode
// has no case for it and would count an internal error. A kind added inside the range needs a case
// there too.
bool IsStatementKind(uint32_t eKind)
{
	return eKind >= GLSL_NODE_CONTINUE && eKind <= GLSL_NODE_DEFAULT && eKind != GLSL_NODE_FOR;
}

// Answers 1 when the call stands outside loops, selections and switches and no return comes before
// it in the function body. The first part reads the nesting state of the parse context, so this
// must run while the parser is still at the call.
uint32_t CheckBarrierCall(GLSLParseContext *psContext, GLSLSyntaxNode *psNode)
{
	GLSLMessageList *psList = ParseMessageList(psContext);
	if (psContext->ui32LoopDepth != 0 || psContext->ui32SelectionDepth != 0 || psContext->pvCurrentSwitch != nullptr)
	{
		ReportNodeError(psList, psNode, "'' : barrier must not be inside flow control\n");
		return 0;
	}
	/* Nodes are allocated in source order, so every node after the function's
	 * own node and before the call belongs to the body before the barrier. */
	for (const GLSLSyntaxNode *psOlder = psNode->psNextAllocated;
	     psOlder != nullptr && psOlder->eKind != GLSL_NODE_FUNCTION; psOlder = psOlder->psNextAllocated)
	{
		// Whether the return would be reached does not matter: one inside an earlier if statement
		// also rules the barrier out.
		if (psOlder->eKind == GLSL_NODE_RETURN)
		{
			ReportNodeError(psList, psNode, "'' : barrier must not be after return statement\n");
			return 0;
		}
	}
	return 1;
}

// Checks a return against the function being parsed, inserting an implicit conversion where the
// language version or an extension allows one. Type errors are gathered in s.bError instead of
// returning at once, so the node still gets its symbol and closing steps.
static uint32_t CheckReturn(GLSLParseContext *psContext, GLSLSyntaxNode *psNode)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLMessageList *psList = ParseMessageList(psContext);
	const GLSLFunctionSymbol *psFunction = static_cast<const GLSLFunctionSymbol *>(
		LookupSymbol(psPrivate, psContext->psProgramTable, psContext->ui32CurrentFunction, false, 0));
	// The lookup is given 0 instead of a symbol kind, so the kind is tested here before the
	// function's fields are read.
	if (psFunction == nullptr || psFunction->eKind != GLSL_SYMBOL_FUNCTION)
	{
		return CountInternalError(psPrivate);
	}
	const GLSLFullySpecifiedType &sReturn = psFunction->sReturnType;
	// An array whose element type is void does not count as void.
	const bool bVoid = sReturn.eTypeSpecifier == GLSL_TYPE_VOID && sReturn.ui32ArrayDimensionCount == 0;
	if (psNode->ui32ChildCount == 0)
	{
		if (!bVoid)
		{
			ReportNodeError(psList, psNode, "'return' : non-void function must return a value\n");
			return 0;
		}
		psContext->ui8Returned = 1;
		return 1;
	}
	NodeCheck s;
	BeginNodeCheck(s, psContext, psNode, false, 1);
	// A reference into s, so it shows the converted operand once ReadNodeOperand has filled the
	// slot again.
	const OperandDescriptor &V = s.asOperands[0];
	// An operand marked bPlaceholder enters neither of the two type branches below, so no type
	// mismatch is reported for it.
	if (bVoid)
	{
		ReportNodeError(psList, psNode, "'return' : void function cannot return a value\n");
		s.bError = true;
	}
	else if (!V.bPlaceholder && V.sType.eTypeSpecifier == sReturn.eTypeSpecifier &&
	         (sReturn.eTypeSpecifier != GLSL_TYPE_STRUCT || SameStructType(psContext, &V.sType, &sReturn)))
	{
		if (V.sType.ui32ArrayDimensionCount != sReturn.ui32ArrayDimensionCount)
		{
			ReportNodeError(psList, psNode, "'return' : function return has wrong array dimensions\n");
			s.bError = true;
		}
		else
		{
			// Reached once the dimension counts are equal, so one index serves both size lists.
			// The first differing size ends the loop, giving one message per statement.
			for (uint32_t i = 0; i < sReturn.ui32ArrayDimensionCount; i++)
			{
				if (V.sType.pi32ArraySizes[i] != sReturn.pi32ArraySizes[i])
				{
					ReportNodeError(psList, psNode, "'return' : function return has wrong array size\n");
					s.bError = true;
					break;
				}
			}
		}
		const GLSLStructSymbol *psStruct = sReturn.eTypeSpecifier == GLSL_TYPE_STRUCT
		                                       ? static_cast<const GLSLStructSymbol *>(GetSymbolDataById(
													 psContext->psProgramTable, sReturn.ui32NamedTypeId))
		                                       : nullptr;
		// GLSL ES 1.00 does not allow returning a structure that contains an array; other versions
		// skip this test.
		if (psStruct != nullptr && psStruct->eKind == GLSL_SYMBOL_STRUCT &&
		    (psStruct->ui32Flags & GLSL_STRUCT_FLAG_ARRAY) != 0 &&
		    psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_ES && psContext->ui32LanguageVersion == 100)
		{
			ReportNodeError(psList, psNode, "'return' : function return has structure containing an array\n");
			s.bError = true;
		}
	}
	else if (!V.bPlaceholder)
	{
		// The types differ, so the return needs a conversion. Without the version row or the
		// 420pack extension this is a plain mismatch; with one of them the conversion must also be
		// among those ImplicitConversionMask permits.
		if (!IsVersionRowAvailable(psContext, GLSL_ROW_RETURN_CONVERSION) &&
		    !TestAndMarkExtension(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK, &psContext->sExtensions))
		{
			ReportNodeError(psList, psNode, "'return' : type does not match function's return type\n");
			s.bError = true;
		}
		else if (CanConvertType(V.sType.eTypeSpecifier, sReturn.eTypeSpecifier, ImplicitConversionMask(psContext)))
		{
			// The conversion changes the node's child 0, so the operand descriptor has to be read
			// again before the closing steps use it.
			InsertConversion(psContext, psNode, 0, V.sType.ePrecision, sReturn.eTypeSpecifier);
			ReadNodeOperand(s, 0);
		}
		else
		{
			ReportNodeError(psList, psNode,
			                "'return' : type does not match function's return type and cannot be implicitly "
			                "converted\n");
			s.bError = true;
		}
	}
	// The return node takes the symbol that holds the function's result.
	psNode->ui32SymbolId = psFunction->ui32ResultId;
	psContext->ui8Returned = 1;
	s.sResult.sType.eTypeSpecifier = sReturn.eTypeSpecifier;
	s.sResult.sType.ePrecision = sReturn.ePrecision;
	// Saved before the closing steps, which receive s by reference. The answer thus depends on the
	// errors known up to here, and the result of CloseCheckedNode is not used.
	const bool bError = s.bError;
	CloseCheckedNode(s);
	return bError ? 0u : 1u;
}

static bool IsIntegerScalarOperand(const OperandDescriptor &sOperand)
{
	const uint32_t eType = sOperand.sType.eTypeSpecifier;
	return (eType == GLSL_TYPE_INT || eType == GLSL_TYPE_UINT) && sOperand.sType.ui32ArrayDimensionCount == 0;
}

// Accepts null, so the statement list can be tested without a separate check for empty slots.
static bool IsLabel(const GLSLSyntaxNode *psNode)
{
	return psNode != nullptr && (psNode->eKind == GLSL_NODE_CASE || psNode->eKind == GLSL_NODE_DEFAULT);
}

// Child 0 is the selector and child 1 the body, whose direct children are searched for labels.
// Errors are collected so that one pass can report a bad selector, a misplaced first statement and
// repeated labels together.
static uint32_t CheckSwitch(GLSLParseContext *psContext, GLSLSyntaxNode *psNode)
{
	GLSLMessageList *psList = ParseMessageList(psContext);
	if (psNode->ui32ChildCount != 2)
	{
		return CountInternalError(ParsePrivateState(psContext));
	}
	NodeCheck s;
	BeginNodeCheck(s, psContext, psNode, false, 1);
	bool bError = false;
	if (!s.asOperands[0].bPlaceholder && !IsIntegerScalarOperand(s.asOperands[0]))
	{
		ReportNodeError(psList, psNode->ppsChildren[0],
		                "'switch statement' : Only scalar integer expressions may be used\n");
		bError = true;
	}
	const GLSLSyntaxNode *psBody = psNode->ppsChildren[1];
	// An empty body is accepted if the selector was. This return also guarantees at least one
	// statement below, so index 0 and ui32Count - 1 are valid.
	if (psBody == nullptr || psBody->ui32ChildCount == 0)
	{
		return bError ? 0u : 1u;
	}
	GLSLSyntaxNode *const *ppsStatements = psBody->ppsChildren;
	const uint32_t ui32Count = psBody->ui32ChildCount;
	if (!IsLabel(ppsStatements[0]))
	{
		ReportNodeError(psList, ppsStatements[0] != nullptr ? ppsStatements[0] : psNode,
		                "'switch statement' : No statements are allowed in a switch statement before the first case "
		                "statement\n");
		bError = true;
	}
	// Compares each label with the ones before it and reports at the later one. For the labels 1,
	// 2, 1 the third is reported once; for 1, 1, 1 there are three messages, one for the second
	// label and two for the third.
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		const GLSLSyntaxNode *psLater = ppsStatements[i];
		if (!IsLabel(psLater))
		{
			continue;
		}
		for (uint32_t j = 0; j < i; j++)
		{
			const GLSLSyntaxNode *psEarlier = ppsStatements[j];
			if (!IsLabel(psEarlier) || psEarlier->eKind != psLater->eKind)
			{
				continue;
			}
			// Two case labels are compared when both values can be read as constants; a pair where
			// that fails is passed over without a message.
			int32_t i32Earlier = 0, i32Later = 0;
			if (psLater->eKind == GLSL_NODE_DEFAULT)
			{
				ReportNodeError(psList, psLater, "'switch statement' : more than one default\n");
				bError = true;
			}
			else if (psEarlier->ui32ChildCount == 1 && psLater->ui32ChildCount == 1 &&
			         GetConstantIntValue(psContext, psEarlier->ppsChildren[0], &i32Earlier) &&
			         GetConstantIntValue(psContext, psLater->ppsChildren[0], &i32Later) && i32Earlier == i32Later)
			{
				ReportNodeError(psList, psLater, "'switch statement' : duplicated case labels %d\n", i32Later);
				bError = true;
			}
		}
	}
	// A list such as "case 0: x = 1; case 1:" ends in a label with nothing to run, which is an
	// error even if the labels themselves are fine.
	if (IsLabel(ppsStatements[ui32Count - 1]))
	{
		ReportNodeError(psList, ppsStatements[ui32Count - 1],
		                "'switch statement' : There is no statement between a label and the end of the switch "
		                "statement\n");
		return 0;
	}
	if (bError)
	{
		return 0;
	}
	s.sResult.sType.eTypeSpecifier = s.asOperands[0].sType.eTypeSpecifier;
	return CloseCheckedNode(s);
}

// Checks one label by itself: its expression must be constant and of an integer type. Duplicates
// are found later by CheckSwitch, which sees the whole body.
static uint32_t CheckCase(GLSLParseContext *psContext, GLSLSyntaxNode *psNode)
{
	if (psNode->ui32ChildCount != 1)
	{
		return CountInternalError(ParsePrivateState(psContext));
	}
	NodeCheck s;
	BeginNodeCheck(s, psContext, psNode, false, 1);
	const OperandDescriptor &L = s.asOperands[0];
	const uint32_t eType = L.sType.eTypeSpecifier;
	// The type test is a range, so it depends on the order of the type constants from
	// GLSL_TYPE_INT to GLSL_TYPE_UVEC4.
	if (L.bPlaceholder || eType < GLSL_TYPE_INT || eType > GLSL_TYPE_UVEC4 ||
	    !IsConstantOperand(s, psNode->ppsChildren[0], L))
	{
		ReportNodeError(ParseMessageList(psContext), psNode->ppsChildren[0],
		                "'case label' : Only constant integer expressions may be used\n");
		return 0;
	}
	s.sResult.sType.eTypeSpecifier = eType;
	return CloseCheckedNode(s);
}

uint32_t CheckStatementNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode)
{
	GLSLMessageList *psList = ParseMessageList(psContext);
	switch (psNode->eKind)
	{
	case GLSL_NODE_CONTINUE:
	case GLSL_NODE_BREAK:
	case GLSL_NODE_DEFAULT:
		return 1;
	case GLSL_NODE_DISCARD:
		if (psContext->eShaderStage != GLSL_SHADER_FRAGMENT)
		{
			ReportNodeError(psList, psNode, "'discard' : only supported in fragment programs\n");
			return 0;
		}
		// Noted in the parse context, so the use of discard stays known after this node has been
		// checked.
		psContext->ui8Discard = 1;
		return 1;
	case GLSL_NODE_RETURN:
		return CheckReturn(psContext, psNode);
	case GLSL_NODE_WHILE:
	case GLSL_NODE_DO_WHILE:
	case GLSL_NODE_IF:
	{
		GLSLSyntaxNode *psCondition = psNode->ui32ChildCount != 0 ? psNode->ppsChildren[0] : nullptr;
		GLSLFullySpecifiedType sType{};
		// An error node as condition fails the statement without adding another message.
		if (psCondition == nullptr || psCondition->eKind == GLSL_NODE_ERROR)
		{
			return 0;
		}
		if (!GetSymbolTypeInfo(ParsePrivateState(psContext), psContext->psProgramTable, psCondition->ui32SymbolId,
		                       psContext->eShaderStage, &sType, nullptr, nullptr, nullptr, nullptr))
		{
			return 0;
		}
		// The condition must be a single bool. No conversion is tried, so an int is refused, and
		// so is an array of bool.
		if (sType.eTypeSpecifier != GLSL_TYPE_BOOL || sType.ui32ArrayDimensionCount != 0)
		{
			ReportNodeError(psList, psCondition, "'' : boolean expression expected.\n");
			return 0;
		}
		return 1;
	}
	case GLSL_NODE_SWITCH:
		return CheckSwitch(psContext, psNode);
	case GLSL_NODE_CASE:
		return CheckCase(psContext, psNode);
	default:
		return CountInternalError(ParsePrivateState(psContext));
	}
}
