/* Expression trees built by hand for the expression checks, on top of a
 * DeclarationRun whose declarations give the variables: typed leaves,
 * hand-made constants and operator nodes, each node checked as the grammar
 * actions check it. On failure the fixture prints the messages so far. */
#ifndef GLINTOR_EXPRESSION_TREE_BUILDER_H
#define GLINTOR_EXPRESSION_TREE_BUILDER_H

#include <deque>
#include <initializer_list>
#include <string>

#include "declaration_fixture.h"
#include "glsl/builtin_decls/builtin_declarations.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/expression_checks.h"
#include "glsl/sema/expression_operands.h"
#include "glsl/sema/field_selection.h"
#include "glsl/sema/literal_constants.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/variable_symbols.h"

/* Marked inline so that several test files can include this header without clashing definitions at
   link time. */
inline uint32_t Bits(float f)
{
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

/* A test nests calls such as Op(kind, "+", {Int(1), Var("x")}): C++ evaluates the arguments first,
   so children are built and checked before their parent. Each node carries a symbol id, and
   Result, Type and Value read the outcome of a check back through that id. */
struct ExpressionTree
{
	/* Only a reference, so the run must outlive the tree; the nodes and symbols are created in its
	   context and table. */
	DeclarationRun &sRun;
	/* Tokens point into these strings. A deque leaves its elements in place when it grows at the
	   end, while a vector could move them and break the pointers to short strings stored inside
	   the string object. */
	std::deque<std::string> asTexts;
	/* Token hands out addresses of these elements, which therefore must not move either. */
	std::deque<GLSLToken> asTokens;
	/* Keeps array sizes alive as long as the tree, because pi32ArraySizes is a bare pointer into
	   them. */
	std::deque<std::vector<int32_t>> aai32Sizes;
	/* Set once Construct has declared the constructors, so they are declared once per tree. */
	bool bConstructors = false;

	explicit ExpressionTree(DeclarationRun &sRunIn) : sRun(sRunIn) {}

	const GLSLToken *Token(const char *pszText)
	{
		/* The text is copied before the token is made, so callers may pass a temporary or a local
		   buffer. */
		asTexts.emplace_back(pszText);
		asTokens.push_back(MakeToken(GLSL_TOKEN_IDENTIFIER, asTexts.back().c_str()));
		return &asTokens.back();
	}

	GLSLSyntaxNode *Leaf(const char *pszText, uint32_t ui32Id)
	{
		GLSLSyntaxNode *psNode = CreateSyntaxNode(sRun.psContext, GLSL_NODE_SYMBOL, Token(pszText));
		/* The id is set by hand, so a leaf already stands for its symbol and needs no
		   CheckSyntaxNode. */
		psNode->ui32SymbolId = ui32Id;
		return psNode;
	}

	/* A declared variable by name. */
	GLSLSyntaxNode *Var(const char *pszName)
	{
		uint32_t ui32Id = 0;
		/* ASSERT cannot be used in a function that returns a value, so an unknown name marks the
		   test as failed but building goes on. */
		EXPECT_NE(FindSymbolByName(sRun.psTable, pszName, &ui32Id, false), nullptr) << pszName;
		return Leaf(pszName, ui32Id);
	}

	GLSLSyntaxNode *Int(int32_t i32Value)
	{
		uint32_t ui32Id = 0;
		DeclareIntConstant(&sRun.sState.sPrivate, sRun.psTable, i32Value, 0, &ui32Id);
		return Leaf(std::to_string(i32Value).c_str(), ui32Id);
	}

	GLSLSyntaxNode *Bool(bool bValue)
	{
		uint32_t ui32Id = 0;
		DeclareBoolConstant(&sRun.sState.sPrivate, sRun.psTable, bValue, 0, &ui32Id);
		return Leaf(bValue ? "true" : "false", ui32Id);
	}

	/* A constant of any type from its packed value (32-bit words). */
	GLSLSyntaxNode *Const(uint32_t eType, std::initializer_list<uint32_t> aui32Words, uint32_t ui32NamedTypeId = 0,
	                      std::initializer_list<int32_t> ai32Sizes = {})
	{
		GLSLVariableSymbol sConstant;
		/* Runs before the assignments below so that they are applied on top of the initialised
		   type. */
		InitFullySpecifiedType(&sConstant);
		sConstant.sType.eStorageQualifier = GLSL_STORAGE_CONST;
		sConstant.sType.eTypeSpecifier = eType;
		sConstant.sType.ui32NamedTypeId = ui32NamedTypeId;
		sConstant.eArrayState = GLSL_ARRAY_STATE_NONE;
		sConstant.eLValueState = GLSL_LVALUE_READ_ONLY;
		/* No sizes means a non-array constant. Sizes {2, 3} would give a dimension count of 2 and
		   the sized state. */
		if (ai32Sizes.size() != 0)
		{
			aai32Sizes.emplace_back(ai32Sizes);
			sConstant.sType.ui32ArrayDimensionCount = static_cast<uint32_t>(ai32Sizes.size());
			sConstant.sType.pi32ArraySizes = aai32Sizes.back().data();
			sConstant.eArrayState = GLSL_ARRAY_STATE_SIZED;
		}
		std::vector<uint32_t> aui32Value(aui32Words);
		/* The size is in bytes: four words make 16. */
		sConstant.ui32DataSize = static_cast<uint32_t>(aui32Value.size() * 4);
		sConstant.pvConstantValue = aui32Value.data();
		char acName[64];
		/* The token count makes the name unique, because the Leaf at the end adds a token and the
		   next constant sees a higher number. No GLSL identifier can contain '@', so the name
		   cannot collide with a declared variable. */
		snprintf(acName, sizeof(acName), "test_constant@%zu", asTokens.size());
		uint32_t ui32Id = 0;
		EXPECT_TRUE(DeclareVariableSymbol(&sRun.sState.sPrivate, sRun.psTable, acName, &sConstant, false, &ui32Id));
		return Leaf(acName, ui32Id);
	}

	/* A writable local int in a new function-level scope. */
	void LocalInt(const char *pszName)
	{
		/* The scope is not popped here, so the variable stays visible to later Var calls. A failed
		   ASSERT leaves only this function, not the calling test. */
		ASSERT_TRUE(PushScope(sRun.psTable));
		GLSLVariableSymbol sLocal;
		InitFullySpecifiedType(&sLocal);
		sLocal.sType.eStorageQualifier = GLSL_STORAGE_NONE;
		sLocal.sType.eTypeSpecifier = GLSL_TYPE_INT;
		sLocal.eArrayState = GLSL_ARRAY_STATE_NONE;
		/* Constants built by Const are read-only; this state is what lets a test use the variable
		   as an assignment target. */
		sLocal.eLValueState = GLSL_LVALUE_WRITABLE;
		uint32_t ui32Id = 0;
		ASSERT_TRUE(DeclareVariableSymbol(&sRun.sState.sPrivate, sRun.psTable, pszName, &sLocal, false, &ui32Id));
	}

	/* An operator node with its children, checked. */
	GLSLSyntaxNode *Op(uint32_t eKind, const char *pszOperator, std::initializer_list<GLSLSyntaxNode *> apsChildren)
	{
		GLSLSyntaxNode *psNode = CreateSyntaxNode(sRun.psContext, static_cast<int32_t>(eKind), Token(pszOperator));
		for (GLSLSyntaxNode *psChild : apsChildren)
		{
			/* Children are attached in list order, so the left operand comes first, and all of
			   them must be present before the check looks at the node. */
			AddChildNode(&sRun.sState.sPrivate, psNode, psChild);
		}
		CheckSyntaxNode(sRun.psContext, psNode, false);
		return psNode;
	}

	/* base.field, resolved as the grammar resolves a selection when it is used. */
	GLSLSyntaxNode *Dot(GLSLSyntaxNode *psBase, const char *pszField)
	{
		GLSLSyntaxNode *psNode = CreateSyntaxNode(sRun.psContext, GLSL_NODE_FIELD_SELECTION, Token("."));
		AddChildNode(&sRun.sState.sPrivate, psNode, psBase);
		/* The field name is not a declared variable, so its node gets no symbol id here;
		   SelectField works from the parent node and takes the place of the CheckSyntaxNode call
		   used for operators. */
		AddChildNode(&sRun.sState.sPrivate, psNode,
		             CreateSyntaxNode(sRun.psContext, GLSL_NODE_SYMBOL, Token(pszField)));
		SelectField(sRun.psContext, psNode);
		return psNode;
	}

	/* A call of the function symbol with the arguments, each wrapped in an
	 * argument node as the grammar wraps it, checked. Array sizes make an
	 * array constructor (-1: unsized). */
	GLSLSyntaxNode *CallFunction(uint32_t ui32FunctionId, const char *pszName,
	                             std::initializer_list<GLSLSyntaxNode *> apsArguments,
	                             std::initializer_list<int32_t> ai32Sizes = {}, uint32_t *pui32Answer = nullptr)
	{
		const GLSLFunctionSymbol *psFunction =
			static_cast<const GLSLFunctionSymbol *>(GetSymbolDataById(sRun.psTable, ui32FunctionId));
		EXPECT_NE(psFunction, nullptr) << pszName;
		GLSLSyntaxNode *psCall = CreateSyntaxNode(sRun.psContext, GLSL_NODE_CALL, Token(pszName));
		for (GLSLSyntaxNode *psArgument : apsArguments)
		{
			/* The wrapper borrows the argument's own token, and is checked before it joins the
			   call so that the call sees finished arguments. */
			GLSLSyntaxNode *psWrapper = CreateSyntaxNode(sRun.psContext, GLSL_NODE_COMMA, psArgument->psToken);
			AddChildNode(&sRun.sState.sPrivate, psWrapper, psArgument);
			CheckSyntaxNode(sRun.psContext, psWrapper, false);
			AddChildNode(&sRun.sState.sPrivate, psCall, psWrapper);
		}
		GLSLCallResultSymbol sResult{};
		sResult.eKind = GLSL_SYMBOL_CALL_RESULT;
		/* The call starts with the callee's declared return type; array sizes, when given, are
		   added on top of it for array constructors. */
		sResult.sType = psFunction->sReturnType;
		sResult.eArrayState = GLSL_ARRAY_STATE_NONE;
		sResult.ui32FunctionId = ui32FunctionId;
		if (ai32Sizes.size() != 0)
		{
			aai32Sizes.emplace_back(ai32Sizes);
			sResult.sType.ui32ArrayDimensionCount = static_cast<uint32_t>(ai32Sizes.size());
			sResult.sType.pi32ArraySizes = aai32Sizes.back().data();
			/* Only the first size decides the state: {-1} is implicit, {3} is sized. */
			sResult.eArrayState = *ai32Sizes.begin() < 0 ? GLSL_ARRAY_STATE_IMPLICIT : GLSL_ARRAY_STATE_SIZED;
		}
		char acName[64];
		/* Every call adds a token for its name, so two calls of the same function get different
		   numbers and therefore separate result symbols. */
		snprintf(acName, sizeof(acName), "@function_call_@@_%s@%zu", pszName, asTokens.size());
		/* Writes the new id straight into the call node, which has to happen before the check
		   below because that id links the node to its callee. */
		EXPECT_TRUE(AddCallResultSymbol(&sRun.sState.sPrivate, sRun.psTable, acName, &sResult, &psCall->ui32SymbolId));
		const uint32_t ui32Answer = CheckSyntaxNode(sRun.psContext, psCall, false);
		if (pui32Answer != nullptr)
		{
			*pui32Answer = ui32Answer;
		}
		return psCall;
	}

	/* A constructor call of a basic type, the constructors declared as the
	 * built-in declarations declare them. */
	GLSLSyntaxNode *Construct(uint32_t eType, std::initializer_list<GLSLSyntaxNode *> apsArguments,
	                          std::initializer_list<int32_t> ai32Sizes = {}, uint32_t *pui32Answer = nullptr)
	{
		/* The flag is part of the loop condition, so later calls skip the loop entirely. It is set
		   only after the loop, or the loop would stop after the first type. */
		for (uint32_t eConstructor = GLSL_TYPE_DOUBLE; eConstructor <= GLSL_TYPE_LAST_MAT && !bConstructors;
		     eConstructor++)
		{
			DeclareBuiltInConstructor(&sRun.sState.sPrivate, sRun.psBuiltIns, eConstructor);
		}
		bConstructors = true;
		/* Constructors are found by a prefixed name: the type listed as mat4X4 is looked up as
		   @constructor@mat4X4. */
		const std::string sName = std::string("@constructor@") + TypeInfo(eType).pszName;
		uint32_t ui32Id = 0;
		EXPECT_NE(FindSymbolByName(sRun.psTable, sName.c_str(), &ui32Id, false), nullptr) << sName;
		return CallFunction(ui32Id, TypeInfo(eType).pszName, apsArguments, ai32Sizes, pui32Answer);
	}

	GLSLSyntaxNode *Float(float f)
	{
		uint32_t ui32Id = 0;
		/* Here the id pointer comes before the value, unlike in DeclareIntConstant and
		   DeclareBoolConstant. */
		DeclareFloatConstant(&sRun.sState.sPrivate, sRun.psTable, 0, &ui32Id, f);
		/* The text has six decimals, so tiny values may look alike in it; the symbol id is what
		   tells them apart. */
		return Leaf(std::to_string(f).c_str(), ui32Id);
	}

	/* The type, storage and value of the symbol a checked node stands for. */
	const GLSLVariableSymbol *Result(const GLSLSyntaxNode *psNode)
	{
		const GLSLVariableSymbol *psVariable =
			static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(sRun.psTable, psNode->ui32SymbolId));
		/* The lookup returns untyped data, so the kind is tested before the symbol is treated as a
		   variable. An unknown id or another kind of symbol, such as a call result, gives null. */
		return psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE ? psVariable : nullptr;
	}

	uint32_t Type(const GLSLSyntaxNode *psNode)
	{
		const GLSLVariableSymbol *psResult = Result(psNode);
		/* A node without a variable symbol reports the invalid type, so a test can compare types
		   without a null check. */
		return psResult != nullptr ? psResult->sType.eTypeSpecifier : GLSL_TYPE_INVALID;
	}

	/* The value's 32-bit words, or nothing when the node is not a constant. */
	std::vector<uint32_t> Value(const GLSLSyntaxNode *psNode)
	{
		const GLSLVariableSymbol *psResult = Result(psNode);
		std::vector<uint32_t> aui32Words;
		if (psResult != nullptr && psResult->pvConstantValue != nullptr)
		{
			/* The byte size is turned into whole words, so a 16-byte value gives four. An empty
			   result is thus distinct from a constant whose words are all zero. */
			aui32Words.resize(psResult->ui32DataSize / 4);
			memcpy(aui32Words.data(), psResult->pvConstantValue, aui32Words.size() * 4);
		}
		return aui32Words;
	}
};

#endif /* GLINTOR_GLSL_EXPRESSION_TREE_BUILDER_H */
