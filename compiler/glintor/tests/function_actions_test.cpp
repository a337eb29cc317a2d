/*
 * Checks how the GLSL front end handles function prototypes and definitions, parameters, built-in
 * names, overloads, subroutine types and the braces of a body. Rules that show up as diagnostics
 * are tables passed to RunCases, which parses each source in its own FunctionRun and compares the
 * messages. Tests that need the resulting symbols build a FunctionRun themselves, call Parse
 * first, and then look functions up by mangled name, since the symbol table holds user functions
 * only after parsing. The last test skips the parser and calls the grammar actions directly with
 * hand-made tokens.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "declaration_fixture.h"
#include "glsl/builtin_decls/builtin_declarations.h"
#include "glsl/parse/grammar_action.h"
#include "glsl/parse/statement_actions.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/function_declarations.h"
#include "glsl/sema/mangled_names.h"

namespace
{

const uint32_t D = GLSL_LANGUAGE_DESKTOP;
const uint32_t E = GLSL_LANGUAGE_ES;

// One row of a test table: the language and version to parse under, the source, and the exact text
// of the messages it must produce. The strings are borrowed pointers, so whatever they point to
// has to live until RunCases returns.
struct FunctionCase
{
	uint32_t eLanguage;
	uint32_t ui32Version;
	const char *pszSource;
	const char *pszMessages;
};

/* A fragment shader's run with sin(float) among the built-ins. */
struct FunctionRun : DeclarationRun
{
	FunctionRun(uint32_t eLanguage, uint32_t ui32Version)
		: DeclarationRun(eLanguage, ui32Version, GLSL_SHADER_FRAGMENT)
	{
		// The same one-element array gives both the return type and the single parameter type, so
		// the declaration is float sin(float). Tests of clashes with a built-in depend on this
		// signature.
		const uint32_t aui32Float[] = {GLSL_TYPE_FLOAT};
		const uint32_t *apui32Parameters[] = {aui32Float};
		static const char *const apszNames[] = {"angle"};
		DeclareBuiltInFunction(&sState.sPrivate, psBuiltIns, nullptr, 2, GLSL_METHOD_NONE, "sin", apszNames, 1, 1,
		                       aui32Float, apui32Parameters);
	}

	/* The user function with these parameter types (the last one an array
	 * when i32LastArraySize is not 0), or NULL. */
	GLSLFunctionSymbol *Function(const char *pszName, std::initializer_list<uint32_t> aeParameters,
	                             int32_t i32LastArraySize = 0)
	{
		// Rebuilds the parameter types that a declaration would have produced, because the lookup
		// goes by mangled name, in which the parameter types take part. A plain name would not
		// tell f(float) from f(int).
		std::vector<GLSLFullySpecifiedType> asTypes;
		for (uint32_t eType : aeParameters)
		{
			GLSLFullySpecifiedType sType{};
			sType.eTypeSpecifier = eType;
			asTypes.push_back(sType);
		}
		// Turns only the last type into a one-dimensional array: {GLSL_TYPE_FLOAT} with size 2
		// stands for float[2]. The size pointer refers to this call's own parameter, so the type
		// list must not be used after the function returns. With no parameters the size is
		// ignored.
		if (i32LastArraySize != 0 && !asTypes.empty())
		{
			asTypes.back().ui32ArrayDimensionCount = 1;
			asTypes.back().pi32ArraySizes = &i32LastArraySize;
		}
		char *pszMangled =
			MangleFunctionName(psTable, nullptr, pszName, static_cast<uint32_t>(asTypes.size()), asTypes.data());
		void *pvData = FindSymbolByName(psTable, pszMangled, nullptr, false);
		// The mangled name is heap memory owned by the caller, and it is needed only for the
		// lookup, so it is released before the result is examined.
		free(pszMangled);
		GLSLFunctionSymbol *psFunction = static_cast<GLSLFunctionSymbol *>(pvData);
		// The table can hold symbols of other kinds, so the kind is checked before the pointer is
		// handed out as a function. A missing name and a name of another kind both give NULL.
		return psFunction != nullptr && psFunction->eKind == GLSL_SYMBOL_FUNCTION ? psFunction : nullptr;
	}

	// Subroutine types are found under their own form of mangled name, built from the name alone,
	// so no parameter types are needed. Unlike Function, this does not check the symbol's kind;
	// the caller tests eClass where it matters.
	GLSLFunctionSymbol *SubroutineType(const char *pszName)
	{
		char *pszMangled = MangleSubroutineTypeName(pszName);
		GLSLFunctionSymbol *psType = static_cast<GLSLFunctionSymbol *>(FindSymbolByName(psTable, pszMangled, nullptr, false));
		free(pszMangled);
		return psType;
	}
};

void RunCases(std::initializer_list<FunctionCase> asCases)
{
	for (const FunctionCase &sCase : asCases)
	{
		// A new run for each case keeps declarations apart. Many rows declare f with conflicting
		// types, which would clash in a shared symbol table.
		FunctionRun sRun(sCase.eLanguage, sCase.ui32Version);
		sRun.Parse(sCase.pszSource);
		// The whole message text is compared, so an extra, missing or reordered message fails the
		// case. The source is printed on failure because the rows have no names.
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sCase.pszSource;
		EXPECT_EQ(sRun.InternalErrors(), 0u) << sCase.pszSource;
	}
}

} // namespace

TEST(FunctionActions, PrototypesAndDefinitions)
{
	// The second number in a message is the source line, so a row that needs to show which
	// declaration is blamed puts a newline between the two: the return type clash is reported at
	// 0:2, on the later one. The repeated prototype appears under ES 100 and ES 300 because the
	// expected result depends on the version.
	RunCases({
		{D, 130, "float f(float x); float f(float x) { return x; } float f(float y);", ""},
		{D, 130, "vec4 main() { vec4 v; return v; }",
	     "ERROR: 0:1: '4-component vector of float' : main function cannot return a value\n"},
		{D, 130, "void main(int a) { }", "ERROR: 0:1: 'main' : function cannot take any parameter(s)\n"},
		{D, 130, "float f(float x);\nint f(float x) { float r; return r; }",
	     "ERROR: 0:2: 'int' : overloaded function must have the same return type\n"},
		{D, 130, "void f(in float x); void f(out float x) { }",
	     "ERROR: 0:1: 'out' : overloaded functions must have the same parameter qualifiers\n"},
		{D, 130, "void f(float x); void f(const float x) { }",
	     "ERROR: 0:1: 'const' : overloaded functions must have the same type qualifiers\n"},
		{E, 100, "void f(); void f();", "ERROR: 0:1: Only a single function prototype is allowed\n"},
		{E, 300, "void f(); void f();", ""},
		{D, 130, "void f(float x) { } void f(float y) { }", "ERROR: 0:1: 'f' : function already has a body\n"},
		{D, 130, "void f(float) { }", "ERROR: 0:1: 'f' : expected formal parameter list, not a type list\n"},
		{D, 130, "float f; void f();", "ERROR: 0:1: 'f' : redeclaring name\n"},
		{D, 130, "void g() { void h(); }", "ERROR: 0:1: 'h' : function definition must be at global scope\n"},
		/* The body's scope closes with it: its parameters and locals are gone. */
		{D, 130, "void g(float x) { float y; } float x; float y; void h() { }", ""},
	});
}

TEST(FunctionActions, BuiltInNames)
{
	// These rows play against the sin(float) declared by FunctionRun. ES 300 rejects even a new
	// overload, sin(vec2), while the ES 100 message concerns only a repeat of the built-in's own
	// signature. On desktop, reusing that signature with an int return type is an error.
	RunCases({
		{E, 300, "float sin(vec2 a);", "ERROR: 0:1: 'sin' : cannot redeclare or overload built-in function\n"},
		{D, 130, "float sin(vec2 a);", ""},
		{D, 130, "float sin(float a) { return a; }", ""},
		{D, 130, "int sin(float a) { int i; return i; }",
	     "ERROR: 0:1: 'sin' : overloaded functions must have the same return type\n"},
		{E, 100, "float sin(float a) { return a; }",
	     "ERROR: 0:1: 'sin' : cannot redeclare built-in function (only overloading is allowed)\n"},
	});
}

TEST(FunctionActions, ReturnTypesAndParameters)
{
	// One mistake may yield two messages: a named void parameter is reported first for its type
	// and then as a void argument, and the row fixes that order.
	RunCases({
		{D, 130, "void f(void);", ""},
		{D, 130, "void f(int a, void);", "ERROR: 0:1: 'void' : cannot be an argument type except for '(void)'\n"},
		{D, 130, "void f(void a);",
		 "ERROR: 0:1: 'a' : illegal use of type 'void'\nERROR: 0:1: 'void' : cannot be an argument type except for "
		 "'(void)'\n"},
		{D, 130, "const float f();", "ERROR: 0:1: return types cannot have storage qualifiers\n"},
		{D, 420, "layout(location = 0) float f();", "ERROR: 0:1: invalid using layout qualifier\n"},
		{D, 130, "void f(uniform float x);", "ERROR: 0:1: invalid storage qualifier for parameters\n"},
		{D, 130, "void f(flat in float x);", "ERROR: 0:1: invalid qualifier for parameters\n"},
		{D, 130, "void f(invariant float x);", "ERROR: 0:1: invalid qualifier for parameters\n"},
		{D, 420, "void f(readonly float x);", "ERROR: 0:1: memory qualifier can only be used for image type parameter\n"},
		{D, 420, "void f(readonly image2D i);", ""},
		{D, 130, "void f(const in float x, inout vec2 y, out int z, float w[2]);", ""},
		{D, 130, "void f(float w[]);", "ERROR: 0:1: '[]' : array size must be declared\n"},
	});

	FunctionRun sRun(D, 130);
	sRun.Parse("float f(const in float x, inout vec2 y, out int z, float w[2]) { return x; }");
	EXPECT_EQ(sRun.Messages(), "");
	// The array size 2 belongs to the last parameter, w, and must match the source for the lookup
	// to find this overload.
	const GLSLFunctionSymbol *psF =
		sRun.Function("f", {GLSL_TYPE_FLOAT, GLSL_TYPE_VEC2, GLSL_TYPE_INT, GLSL_TYPE_FLOAT}, 2);
	ASSERT_NE(psF, nullptr);
	EXPECT_EQ(psF->ui8PrototypeOnly, 0);
	ASSERT_EQ(psF->ui32ParameterCount, 4u);
	// Expected directions in parameter order: const in gives 1, inout 3, out 2, and the
	// unqualified array w gives 1, the same as in. The value for inout is 1 | 2.
	const uint32_t kaeDirections[] = {1, 3, 2, 1};
	for (uint32_t i = 0; i < 4; i++)
	{
		EXPECT_EQ(psF->psParameterTypes[i].eParameterDirection, kaeDirections[i]) << i;
		EXPECT_NE(psF->pui32ParameterIds[i], 0u) << i;
	}
	EXPECT_EQ(psF->psParameterTypes[0].eStorageQualifier, static_cast<uint32_t>(GLSL_STORAGE_CONST));
	ASSERT_EQ(psF->psParameterTypes[3].ui32ArrayDimensionCount, 1u);
	EXPECT_EQ(psF->psParameterTypes[3].pi32ArraySizes[0], 2);
	/* A const parameter is read-only in the body. */
	const GLSLVariableSymbol *psX =
		static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(sRun.psTable, psF->pui32ParameterIds[0]));
	ASSERT_NE(psX, nullptr);
	EXPECT_EQ(psX->eLValueState, GLSL_LVALUE_READ_ONLY);
	// Being back at the global level shows that the scope opened for the parameters and body was
	// closed again.
	EXPECT_EQ(sRun.psTable->ui32ScopeLevel, sRun.psTable->ui32GlobalLevel);
}

TEST(FunctionActions, Overloads)
{
	FunctionRun sRun(D, 130);
	sRun.Parse("float f(float x) { return x; } float f(int x) { return 1.0; } vec2 f(vec2 x); void main() { }");
	EXPECT_EQ(sRun.Messages(), "");
	ASSERT_NE(sRun.Function("f", {GLSL_TYPE_FLOAT}), nullptr);
	ASSERT_NE(sRun.Function("f", {GLSL_TYPE_INT}), nullptr);
	const GLSLFunctionSymbol *psPrototype = sRun.Function("f", {GLSL_TYPE_VEC2});
	ASSERT_NE(psPrototype, nullptr);
	EXPECT_EQ(psPrototype->ui8PrototypeOnly, 1);
	EXPECT_EQ(psPrototype->sReturnType.eTypeSpecifier, static_cast<uint32_t>(GLSL_TYPE_VEC2));
	// Only exact signatures match: the vec2 overload is not offered for vec3.
	EXPECT_EQ(sRun.Function("f", {GLSL_TYPE_VEC3}), nullptr);
	ASSERT_NE(sRun.psContext->psEntryPoint, nullptr);
	// With the last body closed, no function is current any more, and the id is back to 0.
	EXPECT_EQ(sRun.psContext->ui32CurrentFunction, 0u);
}

TEST(FunctionActions, SubroutineTypes)
{
	const char *const kType = "subroutine vec4 T(vec4 a);\n";
	const std::string sMatching = std::string(kType) + "subroutine(T) vec4 f(vec4 a) { return a; }";
	const std::string sCount = std::string(kType) + "subroutine(T) vec4 f(vec4 a, float b) { return a; }";
	const std::string sReturn = std::string(kType) + "subroutine(T) float f(vec4 a) { return a.x; }";
	// The swizzle xyzz widens the vec3 to a vec4, so the return type still agrees with T and the
	// parameter is the only mismatch. Messages count parameters from 1.
	const std::string sParameter = std::string(kType) + "subroutine(T) vec4 f(vec3 a) { return a.xyzz; }";
	RunCases({
		{D, 400, sMatching.c_str(), ""},
		{D, 400, sCount.c_str(),
		 "ERROR: 0:2: 'f' : parameter count does not match parameter count of subroutine type 'T'.\n"},
		{D, 400, sReturn.c_str(), "ERROR: 0:2: 'f' : return type does not match return type of subroutine type 'T'.\n"},
		{D, 400, sParameter.c_str(),
		 "ERROR: 0:2: 'f' : parameter type 1 does not match parameter type 1 of subroutine type 'T'.\n"},
		{D, 400, "subroutine void main();", "ERROR: 0:1: 'main' : cannot be a subroutine type\n"},
		{D, 400, "struct S { float a; }; subroutine(S) void f() { }", "ERROR: 0:1: 'S' : does not name a valid subroutine\n"},
		/* A subroutine type's parameters are gone after it; the next definition is at global scope. */
		{D, 400, "subroutine void T(float x); float x; void g() { }", ""},
		{D, 400, "subroutine void T(float);", ""},
	});

	FunctionRun sRun(D, 400);
	sRun.Parse("subroutine vec4 T(vec4 a);\n"
	           "subroutine vec4 U(vec4 a);\n"
	           "subroutine(T, U) vec4 f(vec4 a) { return a; }\n"
	           "subroutine(U) vec4 g(vec4 a) { return a; }\n");
	EXPECT_EQ(sRun.Messages(), "");
	const GLSLFunctionSymbol *psT = sRun.SubroutineType("T");
	const GLSLFunctionSymbol *psU = sRun.SubroutineType("U");
	ASSERT_NE(psT, nullptr);
	ASSERT_NE(psU, nullptr);
	EXPECT_EQ(psT->eClass, static_cast<uint32_t>(GLSL_FUNCTION_SUBROUTINE_TYPE));
	const GLSLFunctionSymbol *psF = sRun.Function("f", {GLSL_TYPE_VEC4});
	const GLSLFunctionSymbol *psG = sRun.Function("g", {GLSL_TYPE_VEC4});
	ASSERT_NE(psF, nullptr);
	ASSERT_NE(psG, nullptr);
	EXPECT_EQ(psF->ui8SubroutineMark, 1);
	// T is named by f alone and U by both f and g, so their lists hold 1 and 2 functions.
	EXPECT_EQ(psT->ui32FunctionIdCount, 1u);
	EXPECT_EQ(psU->ui32FunctionIdCount, 2u);
	EXPECT_EQ(sRun.psTable->ui32ScopeLevel, sRun.psTable->ui32GlobalLevel);

	/* A definition after its prototype joins its type once, however often it is defined. */
	FunctionRun sLater(D, 430);
	sLater.Parse("subroutine vec4 T(vec4 a);\n"
	             "layout(index = 1) subroutine(T) vec4 f(vec4 a);\n"
	             "layout(index = 1) subroutine(T) vec4 f(vec4 a) { return a; }\n"
	             "layout(index = 1) subroutine(T) vec4 f(vec4 a) { return a; }\n"
	             "subroutine uniform T u;\n");
	EXPECT_EQ(sLater.Messages(), "ERROR: 0:4: 'f' : function already has a body\n");
	// The earlier psT came from the other run's table, so it has to be looked up again in this
	// one.
	psT = sLater.SubroutineType("T");
	ASSERT_NE(psT, nullptr);
	ASSERT_EQ(psT->ui32FunctionIdCount, 1u);
	const GLSLFunctionSymbol *psLater = sLater.Function("f", {GLSL_TYPE_VEC4});
	ASSERT_NE(psLater, nullptr);
	EXPECT_EQ(psLater->ui8SubroutineMark, 1);
	EXPECT_EQ(psLater->ui8PrototypeOnly, 0);
	ASSERT_NE(sLater.Variable("u"), nullptr);
	EXPECT_EQ(sLater.Variable("u")->sType.eStorageQualifier, static_cast<uint32_t>(GLSL_STORAGE_SUBROUTINE_UNIFORM));
}

TEST(FunctionActions, BodyBracesOfTheDefinition)
{
	FunctionRun sRun(D, 330);
	GLSLFunctionDefinition sDefinition{};
	// The body actions write positions through this context pointer, so it must point at a live
	// definition while they run.
	sRun.psContext->pvFunctionDefinition = &sDefinition;
	GLSLToken sOpen{}, sClose{};
	sOpen.ui32Line = 3;
	sOpen.ui32Column = 14;
	sClose.ui32Line = 9;
	sClose.ui32Column = 1;
	GLSLSyntaxNode *psList = CreateSyntaxNode(sRun.psContext, GLSL_NODE_STATEMENT_LIST, &sOpen);
	ASSERT_NE(psList, nullptr);
	GLSLParserValue sResult{};
	// The values follow the order of the grammar rule: opening brace, statement list, closing
	// brace. Braces carry only a token and the list carries only a node.
	GLSLParserValue asValues[3] = {{&sOpen, nullptr}, {nullptr, psList}, {&sClose, nullptr}};
	GrammarAction sAction{&sRun.sStream, sRun.psContext, &sResult, asValues};
	ASSERT_TRUE(BodyStatementList(sAction));
	EXPECT_EQ(sResult.pvValue, psList);
	EXPECT_EQ(sDefinition.ui32BodyStartLine, 3u);
	EXPECT_EQ(sDefinition.ui32BodyStartColumn, 14u);
	EXPECT_EQ(sDefinition.ui32BodyEndLine, 9u);
	EXPECT_EQ(sDefinition.ui32BodyEndColumn, 1u);

	/* "{}" with no closing token: the end has no line. */
	GLSLParserValue asEmpty[2] = {{&sClose, nullptr}, {nullptr, nullptr}};
	sAction.psValues = asEmpty;
	ASSERT_TRUE(EmptyBody(sAction));
	// The closing token from before serves as the opening one here, so a start line of 9 instead
	// of 3 proves that the earlier position was overwritten.
	EXPECT_EQ(sDefinition.ui32BodyStartLine, 9u);
	EXPECT_EQ(sDefinition.ui32BodyEndLine, GLSL_NO_BODY_LINE);
	EXPECT_EQ(sDefinition.ui32BodyEndColumn, 0u);

	/* Outside a definition nothing is recorded. */
	sRun.psContext->pvFunctionDefinition = nullptr;
	sAction.psValues = asValues;
	// Clearing the record first makes the check meaningful: the start line stays 0 only if the
	// action leaves it alone, although the action still succeeds.
	sDefinition = GLSLFunctionDefinition{};
	ASSERT_TRUE(BodyStatementList(sAction));
	EXPECT_EQ(sDefinition.ui32BodyStartLine, 0u);
}
