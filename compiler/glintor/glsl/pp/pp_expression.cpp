/*
 * Parses a preprocessor expression into an operator tree and evaluates it to a 32-bit value with a
 * signedness flag. ParsePPExpression inserts tokens one at a time into a node array, using
 * precedence and parent links to decide where each operator goes, so no recursion is needed.
 * EvaluatePPExpression then walks that tree with its own stack, and FreePPExpression releases it.
 * The nodes point at the caller's tokens, so the token list has to outlive the tree. A missing
 * operand is found only during evaluation, so a successful parse does not prove the expression
 * complete.
 */
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/pp/preprocessor.h"

/* One node of an expression tree; the nodes of a tree live in one array. */
struct GLSLPPExpressionNode
{
	const GLSLToken *psToken;     /* NULL for the root */
	// Includes the weight of the enclosing parentheses, so nodes of different nesting levels
	// compare directly.
	uint32_t ui32Precedence;
	uint32_t ui32Arity;           /* operands the node takes: 0, 1 or 2 */
	uint32_t ui32ChildCount;
	// Indices into psNodes, in source order: left operand first.
	uint32_t aui32Children[2];
	// Index of the parent; 0 means the root.
	uint32_t ui32Parent;
};

struct GLSLPPExpression
{
	GLSLPPExpressionNode *psNodes; /* node 0 is the root, which takes one operand */
	uint32_t ui32Count;
};

namespace
{

// Added per open parenthesis. It has to exceed the highest plain precedence, 12, so that even the
// weakest operator inside, 1 + 20 = 21, binds tighter than anything outside.
const uint32_t kParenthesisWeight = 20;

// Higher numbers bind tighter; 0 means the token is no binary operator. The values have to stay
// below the 11 and 12 that the parser gives to unary operators and operands.
uint32_t BinaryPrecedence(uint32_t eKind)
{
	switch (eKind)
	{
	case GLSL_TOKEN_OR_OP:
		return 1;
	case GLSL_TOKEN_AND_OP:
		return 2;
	case GLSL_TOKEN_VERTICAL_BAR:
		return 3;
	case GLSL_TOKEN_CARET:
		return 4;
	case GLSL_TOKEN_AMPERSAND:
		return 5;
	case GLSL_TOKEN_EQ_OP:
	case GLSL_TOKEN_NE_OP:
		return 6;
	case GLSL_TOKEN_LEFT_ANGLE:
	case GLSL_TOKEN_RIGHT_ANGLE:
	case GLSL_TOKEN_LE_OP:
	case GLSL_TOKEN_GE_OP:
		return 7;
	case GLSL_TOKEN_LEFT_OP:
	case GLSL_TOKEN_RIGHT_OP:
		return 8;
	case GLSL_TOKEN_PLUS:
	case GLSL_TOKEN_DASH:
		return 9;
	case GLSL_TOKEN_STAR:
	case GLSL_TOKEN_SLASH:
	case GLSL_TOKEN_PERCENT:
		return 10;
	default:
		return 0;
	}
}

bool IsUnaryOperator(uint32_t eKind)
{
	return eKind == GLSL_TOKEN_PLUS || eKind == GLSL_TOKEN_DASH || eKind == GLSL_TOKEN_TILDE || eKind == GLSL_TOKEN_BANG;
}

bool IsOperand(uint32_t eKind)
{
	return eKind == GLSL_TOKEN_INTCONSTANT || eKind == GLSL_TOKEN_UINTCONSTANT || eKind == GLSL_TOKEN_IDENTIFIER;
}

GLSLMessageList *PPMessageList(GLSLPreprocessor *psPP)
{
	return CompileMessageList(psPP->psPrivate);
}

// Packs the bits into the upper half and the signedness into bit 0: unsigned 5 becomes
// 0x0000000500000001.
GLSLPPValue MakeValue(uint32_t ui32Bits, bool bUnsigned)
{
	return (static_cast<uint64_t>(ui32Bits) << 32) | (bUnsigned ? 1u : 0u);
}

/* An operand becomes the next operand of the node, when it has room. */
bool Attach(GLSLPPExpression *psTree, uint32_t ui32Parent, uint32_t ui32Child)
{
	GLSLPPExpressionNode &sParent = psTree->psNodes[ui32Parent];
	if (sParent.ui32ChildCount >= sParent.ui32Arity)
	{
		return false;
	}
	sParent.aui32Children[sParent.ui32ChildCount++] = ui32Child;
	psTree->psNodes[ui32Child].ui32Parent = ui32Parent;
	return true;
}

} /* namespace */

// Returns a tree the caller frees with FreePPExpression, or null after an error, when the partial
// tree is already freed. An empty range still gives a tree, with a root that has no operand;
// EvaluatePPExpression rejects it.
GLSLPPExpression *ParsePPExpression(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psEnd)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	uint32_t ui32Tokens = 0;
	for (GLSLPPToken *psToken = psFirst; psToken != nullptr && psToken != psEnd; psToken = psToken->psNext)
	{
		ui32Tokens++;
	}
	GLSLPPExpression *psTree = static_cast<GLSLPPExpression *>(calloc(1, sizeof(GLSLPPExpression)));
	// One node per token plus the root is the most that can be needed, so the array never moves
	// and references into it stay valid. Zeroed nodes also give operands their arity of 0.
	GLSLPPExpressionNode *psNodes =
		psTree != nullptr ? static_cast<GLSLPPExpressionNode *>(calloc(ui32Tokens + 1u, sizeof(GLSLPPExpressionNode)))
		                  : nullptr;
	if (psNodes == nullptr)
	{
		free(psTree);
		CountInternalError(psPP->psPrivate);
		return nullptr;
	}
	psTree->psNodes = psNodes;
	psTree->ui32Count = 1;
	psNodes[0].ui32Arity = 1;

	uint32_t ui32Current = 0;   /* the most recent operator, which takes the next operand */
	uint32_t ui32Last = 0;      /* the most recent node */
	uint32_t ui32Level = 0;
	// Tells binary from unary use of '+' and '-': after an operand they join two values, elsewhere
	// they are a sign.
	bool bAfterOperand = false;
	for (GLSLPPToken *psPPToken = psFirst; psPPToken != nullptr && psPPToken != psEnd; psPPToken = psPPToken->psNext)
	{
		const GLSLToken *psToken = &psPPToken->sToken;
		const uint32_t eKind = psToken->eKind;
		if (eKind == GLSL_TOKEN_WHITESPACE || eKind == GLSL_TOKEN_LINE_END || IsPPMarkerKind(eKind) ||
		    eKind == GLSL_TOKEN_BACKSLASH)
		{
			continue;
		}
		if (eKind == GLSL_TOKEN_LEFT_PAREN)
		{
			// Parentheses get no node; they only raise the precedence of what they enclose. In (1
			// + 2) * 3 the '+' weighs 9 + 20 = 29 against 10 for '*', so '*' takes the whole sum
			// as its left operand.
			ui32Level += kParenthesisWeight;
			continue;
		}
		if (eKind == GLSL_TOKEN_RIGHT_PAREN)
		{
			if (ui32Level == 0)
			{
				ReportError(psList, psToken, "Syntax error, unexpected ')'\n");
				FreePPExpression(psTree);
				return nullptr;
			}
			ui32Level -= kParenthesisWeight;
			continue;
		}

		const uint32_t ui32Node = psTree->ui32Count++;
		GLSLPPExpressionNode &sNode = psNodes[ui32Node];
		sNode.psToken = psToken;
		const uint32_t ui32Binary = BinaryPrecedence(eKind);
		bool bPlaced;
		if (bAfterOperand && ui32Binary != 0)
		{
			/* Climb while the new operator does not bind tighter, so equal ones group from the left. */
			sNode.ui32Precedence = ui32Binary + ui32Level;
			sNode.ui32Arity = 2;
			// Starts at the last operand and climbs to the subtree that becomes the left operand.
			// In 1 + 2 * 3 the '+' (9) is weaker than '*' (10), so '*' takes just the 2. In 8 - 3
			// - 2 the weights are equal, so the second '-' takes 8 - 3.
			uint32_t ui32Operand = ui32Last;
			while (psNodes[ui32Operand].ui32Parent != 0 &&
			       psNodes[psNodes[ui32Operand].ui32Parent].ui32Precedence >= sNode.ui32Precedence)
			{
				ui32Operand = psNodes[ui32Operand].ui32Parent;
			}
			GLSLPPExpressionNode &sParent = psNodes[psNodes[ui32Operand].ui32Parent];
			// The new operator replaces the subtree in the parent's slot, so the parent's operand
			// count stays the same. The subtree becomes its left operand, and the right one is
			// attached when the next token supplies it.
			for (uint32_t i = 0; i < sParent.ui32ChildCount; i++)
			{
				if (sParent.aui32Children[i] == ui32Operand)
				{
					sParent.aui32Children[i] = ui32Node;
				}
			}
			sNode.ui32Parent = psNodes[ui32Operand].ui32Parent;
			sNode.aui32Children[0] = ui32Operand;
			sNode.ui32ChildCount = 1;
			psNodes[ui32Operand].ui32Parent = ui32Node;
			ui32Current = ui32Node;
			bAfterOperand = false;
			bPlaced = true;
		}
		else if (!bAfterOperand && IsUnaryOperator(eKind))
		{
			sNode.ui32Precedence = 11 + ui32Level;
			sNode.ui32Arity = 1;
			// A unary operator waits as the current one, so in - ! 1 the '!' hangs below '-' and
			// the 1 below '!'.
			bPlaced = Attach(psTree, ui32Current, ui32Node);
			ui32Current = ui32Node;
		}
		else if (!bAfterOperand && IsOperand(eKind))
		{
			sNode.ui32Precedence = 12 + ui32Level;
			bPlaced = Attach(psTree, ui32Current, ui32Node);
			bAfterOperand = true;
		}
		else
		{
			bPlaced = false;
		}
		if (!bPlaced)
		{
			ReportError(psList, psToken, "Syntax error, unexpected '%s'\n", psToken->pszText != nullptr ? psToken->pszText : "");
			FreePPExpression(psTree);
			return nullptr;
		}
		ui32Last = ui32Node;
	}
	if (ui32Level != 0)
	{
		ReportErrorNoLocation(psList, "Syntax error, expected ')'\n");
		FreePPExpression(psTree);
		return nullptr;
	}
	return psTree;
}

// Accepts null. The tokens are not freed, as the tree only refers to them.
void FreePPExpression(GLSLPPExpression *psExpression)
{
	if (psExpression != nullptr)
	{
		free(psExpression->psNodes);
		free(psExpression);
	}
}

namespace
{

/* Applies one operator to evaluated operands. */
GLSLPPValue ApplyOperator(GLSLPreprocessor *psPP, const GLSLToken *psToken, uint32_t ui32Arity, GLSLPPValue left,
                          GLSLPPValue right, bool *pbOk)
{
	const uint32_t eKind = psToken->eKind;
	const uint32_t a = PPValueBits(left);
	const uint32_t b = PPValueBits(right);
	if (ui32Arity == 1)
	{
		const bool bUnsigned = PPValueIsUnsigned(left);
		switch (eKind)
		{
		case GLSL_TOKEN_TILDE:
			return MakeValue(~a, bUnsigned);
		case GLSL_TOKEN_BANG:
			return MakeValue(a == 0 ? 1u : 0u, bUnsigned);
		case GLSL_TOKEN_DASH:
			// Negation and the arithmetic below run on uint32_t, where overflow wraps instead of
			// being undefined.
			return MakeValue(0u - a, bUnsigned);
		default:
			return left;
		}
	}
	// One unsigned operand makes the whole operation unsigned: -1 < 1u compares 0xFFFFFFFF with 1
	// and is false.
	const bool bUnsigned = PPValueIsUnsigned(left) || PPValueIsUnsigned(right);
	const int32_t sa = static_cast<int32_t>(a);
	const int32_t sb = static_cast<int32_t>(b);
	auto Truth = [&](bool bValue) { return MakeValue(bValue ? 1u : 0u, bUnsigned); };
	switch (eKind)
	{
	case GLSL_TOKEN_OR_OP:
		return Truth(a != 0 || b != 0);
	case GLSL_TOKEN_AND_OP:
		return Truth(a != 0 && b != 0);
	case GLSL_TOKEN_VERTICAL_BAR:
		return MakeValue(a | b, bUnsigned);
	case GLSL_TOKEN_CARET:
		return MakeValue(a ^ b, bUnsigned);
	case GLSL_TOKEN_AMPERSAND:
		return MakeValue(a & b, bUnsigned);
	case GLSL_TOKEN_EQ_OP:
		return Truth(a == b);
	case GLSL_TOKEN_NE_OP:
		return Truth(a != b);
	case GLSL_TOKEN_LEFT_ANGLE:
		return Truth(bUnsigned ? a < b : sa < sb);
	case GLSL_TOKEN_RIGHT_ANGLE:
		return Truth(bUnsigned ? a > b : sa > sb);
	case GLSL_TOKEN_LE_OP:
		return Truth(bUnsigned ? a <= b : sa <= sb);
	case GLSL_TOKEN_GE_OP:
		return Truth(bUnsigned ? a >= b : sa >= sb);
	case GLSL_TOKEN_LEFT_OP:
		// The mask keeps the count within 0 to 31, as a shift by 32 or more is undefined in C++; a
		// count of 33 shifts by 1.
		return MakeValue(a << (b & 31u), bUnsigned);
	case GLSL_TOKEN_RIGHT_OP:
		return MakeValue(bUnsigned ? a >> (b & 31u) : static_cast<uint32_t>(sa >> (b & 31u)), bUnsigned);
	case GLSL_TOKEN_PLUS:
		return MakeValue(a + b, bUnsigned);
	case GLSL_TOKEN_DASH:
		return MakeValue(a - b, bUnsigned);
	case GLSL_TOKEN_STAR:
		return MakeValue(a * b, bUnsigned);
	case GLSL_TOKEN_SLASH:
	case GLSL_TOKEN_PERCENT:
		if (b == 0)
		{
			ReportError(PPMessageList(psPP), psToken, "Syntax error (division by zero in preprocessor expression)\n");
			*pbOk = false;
			return MakeValue(0, bUnsigned);
		}
		if (bUnsigned)
		{
			return MakeValue(eKind == GLSL_TOKEN_SLASH ? a / b : a % b, true);
		}
		// Dividing the smallest int32_t by -1 overflows and can trap, so this divisor is handled
		// in unsigned arithmetic: the quotient is the negated left operand and the remainder 0.
		if (sb == -1)
		{
			return MakeValue(eKind == GLSL_TOKEN_SLASH ? 0u - a : 0u, false);
		}
		return MakeValue(static_cast<uint32_t>(eKind == GLSL_TOKEN_SLASH ? sa / sb : sa % sb), false);
	default:
		ReportError(PPMessageList(psPP), psToken, "Syntax error : unexpected %s\n", psToken->pszText != nullptr ? psToken->pszText : "");
		CountInternalError(psPP->psPrivate);
		*pbOk = false;
		return MakeValue(0, false);
	}
}

GLSLPPValue EvaluateLeaf(GLSLPreprocessor *psPP, const GLSLToken *psToken, bool *pbOk)
{
	const char *pszText = psToken->pszText != nullptr ? psToken->pszText : "";
	switch (psToken->eKind)
	{
	case GLSL_TOKEN_INTCONSTANT:
		// Base 0 lets the prefix choose the radix: 0x10 is 16 and 010 is 8.
		return MakeValue(static_cast<uint32_t>(strtol(pszText, nullptr, 0)), false);
	case GLSL_TOKEN_UINTCONSTANT:
		return MakeValue(static_cast<uint32_t>(strtoul(pszText, nullptr, 0)), true);
	case GLSL_TOKEN_IDENTIFIER:
		/* A name left after expansion. */
		if (psPP->psPrivate->psCompilerContext->eLanguage != GLSL_LANGUAGE_ES)
		{
			// Outside ES a name that is still undefined counts as 0; in ES it is an error.
			return MakeValue(0, false);
		}
		break;
	default:
		break;
	}
	ReportError(PPMessageList(psPP), psToken, "Syntax error : unexpected %s\n", pszText);
	CountInternalError(psPP->psPrivate);
	*pbOk = false;
	return MakeValue(0, false);
}

} /* namespace */

// Returns false after an error and then sets the value to 0. As 0 is also a valid result, callers
// have to test the return value.
bool EvaluatePPExpression(GLSLPreprocessor *psPP, const GLSLPPExpression *psExpression, GLSLPPValue *pValue)
{
	*pValue = 0;
	const GLSLPPExpressionNode *psNodes = psExpression->psNodes;
	if (psNodes[0].ui32ChildCount != 1)
	{
		CountInternalError(psPP->psPrivate);
		ReportErrorNoLocation(PPMessageList(psPP), "Syntax error (3)\n");
		return false;
	}

	/* Post-order over an explicit stack, so that long expressions cannot
	 * exhaust the native stack; && and || skip their right operand. */
	struct Frame
	{
		uint32_t ui32Node;
		uint32_t ui32Stage;      /* operands evaluated so far */
		GLSLPPValue left;
	};
	// A node is on the stack at most once, together with its ancestors, so one frame per node is
	// enough and the stack needs no growth check.
	Frame *psFrames = static_cast<Frame *>(malloc(psExpression->ui32Count * sizeof(Frame)));
	if (psFrames == nullptr)
	{
		CountInternalError(psPP->psPrivate);
		return false;
	}
	uint32_t ui32Depth = 0;
	psFrames[ui32Depth++] = {psNodes[0].aui32Children[0], 0, 0};
	GLSLPPValue result = 0;
	bool bOk = true;
	while (ui32Depth != 0 && bOk)
	{
		Frame &sFrame = psFrames[ui32Depth - 1];
		const GLSLPPExpressionNode &sNode = psNodes[sFrame.ui32Node];
		// Catches operators left without an operand, as in "1 +", where '+' has one child but
		// takes two. It runs before any operand is evaluated, so "0 &&" fails too.
		if (sNode.ui32ChildCount != sNode.ui32Arity)
		{
			CountInternalError(psPP->psPrivate);
			ReportErrorNoLocation(PPMessageList(psPP), "Syntax error (3)\n");
			bOk = false;
			break;
		}
		if (sNode.ui32Arity == 0)
		{
			result = EvaluateLeaf(psPP, sNode.psToken, &bOk);
			ui32Depth--;
			continue;
		}
		/* 'result' holds the operand just finished, when the stage is past 0. */
		if (sFrame.ui32Stage == 1)
		{
			sFrame.left = result;
			const uint32_t eKind = sNode.psToken->eKind;
			const uint32_t ui32Left = PPValueBits(result);
			if (sNode.ui32Arity == 2 && ((eKind == GLSL_TOKEN_AND_OP && ui32Left == 0) ||
			                             (eKind == GLSL_TOKEN_OR_OP && ui32Left != 0)))
			{
				// The right operand is never evaluated, so 0 && 1 / 0 gives 0 without a division
				// error. The signedness then comes from the left operand alone.
				result = MakeValue(eKind == GLSL_TOKEN_OR_OP ? 1u : 0u, PPValueIsUnsigned(result));
				ui32Depth--;
				continue;
			}
		}
		if (sFrame.ui32Stage == sNode.ui32Arity)
		{
			result = sNode.ui32Arity == 1 ? ApplyOperator(psPP, sNode.psToken, 1, result, 0, &bOk)
			                              : ApplyOperator(psPP, sNode.psToken, 2, sFrame.left, result, &bOk);
			ui32Depth--;
			continue;
		}
		// The stage advances before the child is pushed, so when the child is done this frame
		// resumes with its next operand or applies the operator.
		const uint32_t ui32Child = sNode.aui32Children[sFrame.ui32Stage++];
		psFrames[ui32Depth++] = {ui32Child, 0, 0};
	}
	free(psFrames);
	*pValue = bOk ? result : 0;
	return bOk;
}
