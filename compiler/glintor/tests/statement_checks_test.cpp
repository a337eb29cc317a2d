/*
 * Checks the semantic rules for single statements: return, discard, conditions, switch with its
 * labels, and barrier calls. A test declares its symbols by parsing a short source into a
 * DeclarationRun, then builds statement nodes by hand on the same context and passes them to
 * CheckSyntaxNode, which answers 1 for accepted and 0 for rejected. Messages pile up in the run
 * and are compared as exact text. The context also keeps state between checks, such as the current
 * function, the selection depth and whether a return was seen, so the order of the calls matters.
 */
#include <gtest/gtest.h>

#include "expression_tree_builder.h"

namespace
{

const uint32_t D = GLSL_LANGUAGE_DESKTOP;

/* A statement node with its children, checked; the answer of the check. */
uint32_t Statement(ExpressionTree &t, uint32_t eKind, const char *pszText,
                   std::initializer_list<GLSLSyntaxNode *> apsChildren, GLSLSyntaxNode **ppsNode = nullptr)
{
	// The children are attached before the check runs, because the check judges the finished node.
	// The node is handed out whatever the answer, so a caller can still place a rejected statement
	// in a larger tree.
	GLSLSyntaxNode *psNode = CreateSyntaxNode(t.sRun.psContext, static_cast<int32_t>(eKind), t.Token(pszText));
	for (GLSLSyntaxNode *psChild : apsChildren)
	{
		AddChildNode(&t.sRun.sState.sPrivate, psNode, psChild);
	}
	if (ppsNode != nullptr)
	{
		*ppsNode = psNode;
	}
	return CheckSyntaxNode(t.sRun.psContext, psNode, false);
}

// Builds a node without checking it, for parts that are judged only through their parent or that
// the test still has to alter. Each token made here has the text "s".
GLSLSyntaxNode *Node(ExpressionTree &t, uint32_t eKind, std::initializer_list<GLSLSyntaxNode *> apsChildren)
{
	GLSLSyntaxNode *psNode = CreateSyntaxNode(t.sRun.psContext, static_cast<int32_t>(eKind), t.Token("s"));
	for (GLSLSyntaxNode *psChild : apsChildren)
	{
		AddChildNode(&t.sRun.sState.sPrivate, psNode, psChild);
	}
	return psNode;
}

/* Compiles the functions and makes the named one the function being defined. */
void EnterFunction(DeclarationRun &sRun, const char *pszBaseName)
{
	uint32_t ui32Id = 0;
	// A fatal assertion leaves only this helper, not the calling test, which would go on with the
	// current function unchanged.
	ASSERT_NE(FindSymbolByBaseName(sRun.psTable, pszBaseName, &ui32Id, 0, false), nullptr) << pszBaseName;
	sRun.psContext->ui32CurrentFunction = ui32Id;
	/* Operands without precision then need no precision conversion, for
	 * which the fixture has no constructors. */
	static_cast<GLSLFunctionSymbol *>(GetSymbolDataById(sRun.psTable, ui32Id))->sReturnType.ePrecision = 0;
	for (uint32_t &ePrecision : sRun.psContext->aeDefaultPrecisions)
	{
		ePrecision = GLSL_PRECISION_NONE;
	}
}

} // namespace

TEST(StatementChecks, ReturnRules)
{
	struct Case
	{
		uint32_t ui32Version;
		const char *pszFunction;
		int i32Value; /* 0 none, 1 a float, 2 an int, 3 a bool */
		uint32_t ui32Answer;
		const char *pszMessages;
	} asCases[] = {
		{450, "g", 0, 0, "ERROR: 0:1: 'return' : non-void function must return a value\n"},
		{450, "g", 1, 1, ""},
		{450, "h", 0, 1, ""},
		{450, "h", 1, 0, "ERROR: 0:1: 'return' : void function cannot return a value\n"},
		{410, "g", 2, 0, "ERROR: 0:1: 'return' : type does not match function's return type\n"},
		{450, "g", 3, 0,
	     "ERROR: 0:1: 'return' : type does not match function's return type and cannot be implicitly converted\n"},
	};
	// Each case gets its own run, since messages and the returned flag stay in the context and
	// would leak into the next case.
	for (const Case &sCase : asCases)
	{
		DeclarationRun sRun(D, sCase.ui32Version, GLSL_SHADER_VERTEX);
		// Prototypes are enough: the check needs only the symbol with its return type, not a body.
		sRun.Parse("float g(); void h();");
		EnterFunction(sRun, sCase.pszFunction);
		ExpressionTree t(sRun);
		GLSLSyntaxNode *psReturn = nullptr;
		uint32_t ui32Answer;
		switch (sCase.i32Value)
		{
		case 0:
			ui32Answer = Statement(t, GLSL_NODE_RETURN, "return", {}, &psReturn);
			break;
		case 1:
			// Constants are given as raw bits; 0x3F800000 is 1.0 as a single-precision float.
			ui32Answer = Statement(t, GLSL_NODE_RETURN, "return", {t.Const(GLSL_TYPE_FLOAT, {0x3F800000u})}, &psReturn);
			break;
		// An int can convert to float, yet version 410 refuses it in a return with the shorter
		// message. The bool case at 450 gets the longer one, as no implicit conversion exists for
		// it.
		case 2:
			ui32Answer = Statement(t, GLSL_NODE_RETURN, "return", {t.Int(1)}, &psReturn);
			break;
		default:
			ui32Answer = Statement(t, GLSL_NODE_RETURN, "return", {t.Bool(true)}, &psReturn);
			break;
		}
		const std::string sWhere = std::string(sCase.pszFunction) + " " + std::to_string(sCase.i32Value);
		EXPECT_EQ(ui32Answer, sCase.ui32Answer) << sWhere;
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sWhere;
		EXPECT_EQ(sRun.InternalErrors(), 0u) << sWhere;
		/* A return with a value counts as one even after its error. */
		EXPECT_EQ(sRun.psContext->ui8Returned, sCase.i32Value != 0 || sCase.ui32Answer != 0) << sWhere;
	}
}

TEST(StatementChecks, DiscardAndConditions)
{
	for (uint32_t eStage : {GLSL_SHADER_VERTEX, GLSL_SHADER_FRAGMENT})
	{
		DeclarationRun sRun(D, 450, eStage);
		sRun.Parse("bool b; int i;");
		ExpressionTree t(sRun);
		EXPECT_EQ(Statement(t, GLSL_NODE_DISCARD, "discard", {}), eStage == GLSL_SHADER_FRAGMENT ? 1u : 0u);
		// The flag follows the answer: a discard rejected in the vertex stage must not mark the
		// shader as discarding.
		EXPECT_EQ(sRun.psContext->ui8Discard, eStage == GLSL_SHADER_FRAGMENT ? 1u : 0u);
		EXPECT_EQ(Statement(t, GLSL_NODE_IF, "if", {t.Var("b")}), 1u);
		EXPECT_EQ(Statement(t, GLSL_NODE_WHILE, "while", {t.Var("i")}), 0u);
		EXPECT_EQ(Statement(t, GLSL_NODE_BREAK, "break", {}), 1u);
		// The text is in the order of the checks, discard before while. The bool condition and the
		// break add nothing in either stage.
		EXPECT_EQ(sRun.Messages(), std::string(eStage == GLSL_SHADER_FRAGMENT
		                                           ? ""
		                                           : "ERROR: 0:1: 'discard' : only supported in fragment programs\n") +
		                               "ERROR: 0:1: '' : boolean expression expected.\n");
		EXPECT_EQ(sRun.InternalErrors(), 0u);
	}
}

TEST(StatementChecks, SwitchAndCaseRules)
{
	DeclarationRun sRun(D, 450, GLSL_SHADER_VERTEX);
	sRun.Parse("int i; float f;");
	EnterFunction(sRun, "i");
	sRun.psContext->ui32CurrentFunction = 0;
	ExpressionTree t(sRun);
	// Labels are checked as soon as they are made, so all of them pass through the check while the
	// table below is being filled, before any switch exists. Rules between labels, such as
	// duplicates, are therefore left to the check of the switch node.
	auto Case = [&](int32_t i32Value)
	{
		GLSLSyntaxNode *psCase = nullptr;
		EXPECT_EQ(Statement(t, GLSL_NODE_CASE, "case", {t.Int(i32Value)}, &psCase), 1u);
		return psCase;
	};
	auto Break = [&]() { return Node(t, GLSL_NODE_BREAK, {}); };
	auto Default = [&]() { return Node(t, GLSL_NODE_DEFAULT, {}); };
	struct Body
	{
		std::vector<GLSLSyntaxNode *> apsStatements;
		bool bFloatSelector;
		uint32_t ui32Answer;
		const char *pszMessages;
	};
	// Every body makes its own nodes, so no node ends up under two parents. In the second body the
	// labels are 1, 2, 1, and the message names the repeated value 1.
	std::vector<Body> asBodies = {
		{{Case(1), Break(), Case(2), Break()}, false, 1, ""},
		{{Case(1), Break(), Case(2), Case(1), Break()},
	     false,
	     0,
	     "ERROR: 0:1: 'switch statement' : duplicated case labels 1\n"},
		{{Case(1), Break(), Case(3)},
	     false,
	     0,
	     "ERROR: 0:1: 'switch statement' : There is no statement between a label and the end of the switch "
	     "statement\n"},
		{{Default(), Break(), Default(), Break()},
	     false,
	     0,
	     "ERROR: 0:1: 'switch statement' : more than one default\n"},
		{{Break(), Case(1), Break()},
	     false,
	     0,
	     "ERROR: 0:1: 'switch statement' : No statements are allowed in a switch statement before the first case "
	     "statement\n"},
		{{Case(1), Break()}, true, 0, "ERROR: 0:1: 'switch statement' : Only scalar integer expressions may be used\n"},
	};
	for (const Body &sBody : asBodies)
	{
		// All bodies share one run, so only messages added from here on belong to this body. With
		// a count of 1 before and 2 after, just message 1 is read.
		const uint32_t ui32Before = sRun.sState.sList.ui32MessageCount;
		GLSLSyntaxNode *psList = Node(t, GLSL_NODE_STATEMENT_LIST, {});
		for (GLSLSyntaxNode *psStatement : sBody.apsStatements)
		{
			AddChildNode(&sRun.sState.sPrivate, psList, psStatement);
		}
		EXPECT_EQ(Statement(t, GLSL_NODE_SWITCH, "switch", {t.Var(sBody.bFloatSelector ? "f" : "i"), psList}),
		          sBody.ui32Answer)
			<< sBody.pszMessages;
		std::string sMessages;
		for (uint32_t i = ui32Before; i < sRun.sState.sList.ui32MessageCount; i++)
		{
			sMessages += MessageText(sRun.sState.sList, i);
		}
		EXPECT_EQ(sMessages, sBody.pszMessages);
	}
	// A variable has the right type but is not constant, so the label itself is rejected without
	// any switch around it.
	EXPECT_EQ(Statement(t, GLSL_NODE_CASE, "case", {t.Var("i")}), 0u);
	EXPECT_EQ(MessageText(sRun.sState.sList, sRun.sState.sList.ui32MessageCount - 1),
	          "ERROR: 0:1: 'case label' : Only constant integer expressions may be used\n");
	EXPECT_EQ(sRun.InternalErrors(), 0u);
}

TEST(StatementChecks, BarrierPlaceInTessellationControl)
{
	DeclarationRun sRun(D, 450, GLSL_SHADER_TESSELLATION_CONTROL);
	sRun.Parse("void h();");
	EnterFunction(sRun, "h");
	ExpressionTree t(sRun);
	Node(t, GLSL_NODE_FUNCTION, {});
	GLSLSyntaxNode *psCall = Node(t, GLSL_NODE_CALL, {});
	// The call is recognised by its token's text, so the name has to be in place before the check.
	psCall->psToken = t.Token("barrier");
	// Set by hand to stand for an enclosing selection; no if node is built. It goes back to 0
	// below so that the second call can fail only because of the return.
	sRun.psContext->ui32SelectionDepth = 1;
	EXPECT_EQ(CheckSyntaxNode(sRun.psContext, psCall, false), 0u);
	sRun.psContext->ui32SelectionDepth = 0;
	// Accepted in the void function, and it leaves the returned state set in the context, which
	// the later barrier then runs into.
	Statement(t, GLSL_NODE_RETURN, "return", {});
	GLSLSyntaxNode *psLater = Node(t, GLSL_NODE_CALL, {});
	psLater->psToken = t.Token("barrier");
	EXPECT_EQ(CheckSyntaxNode(sRun.psContext, psLater, false), 0u);
	EXPECT_EQ(sRun.Messages(), "ERROR: 0:1: '' : barrier must not be inside flow control\n"
	                           "ERROR: 0:1: '' : barrier must not be after return statement\n");
}
