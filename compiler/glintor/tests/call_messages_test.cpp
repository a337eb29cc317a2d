/* Calls in whole shaders: calls through subroutine uniforms and the
 * messages of the built-ins with rules of their own. */
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>

#include "front_end_fixture.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/variable_symbols.h"

namespace
{

// Feeds whole GLSL shaders to the front end and compares the complete message text, covering
// subroutine calls, built-ins with extra argument rules and derivative warnings. Tables of cases
// go through RunCases, which builds a fresh FrontEndRun for each row. Where messages are not
// enough, a test sets fnInspect before Parse; the callback receives the parse context and checks
// symbols there, or copies values into locals that are compared once Parse has returned. The call
// flags of functions and the sizes that indexing gives to run-time sized arrays are tested in this
// second way.
struct Case
{
	uint32_t eStage;
	const char *pszSource;
	// The whole expected log, not a fragment of it: an empty string demands a parse without a
	// single error or warning.
	const char *pszMessages;
};

/* Each source parses with exactly the listed messages and no internal error. */
void RunCases(uint32_t eLanguage, std::initializer_list<Case> asCases, uint32_t ui32CompileOptions = 0)
{
	for (const Case &sCase : asCases)
	{
		FrontEndRun sRun({sCase.pszSource}, eLanguage);
		// A failed ASSERT returns from RunCases, so the remaining rows of the list are skipped;
		// the EXPECT checks further down let the loop go on.
		ASSERT_TRUE(sRun.bPreprocessed) << sCase.pszSource << "\n" << sRun.Messages();
		// The options belong to the run, so they are set after construction and before Parse
		// starts.
		sRun.ui32CompileOptions = ui32CompileOptions;
		sRun.Parse(sCase.eStage);
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sCase.pszSource;
		// Internal errors are counted apart from the message text, so a matching log alone would
		// not reveal one.
		EXPECT_EQ(sRun.sState.sList.ui32InternalErrorCount, 0u) << sCase.pszSource;
	}
}

const uint32_t V = GLSL_SHADER_VERTEX;
const uint32_t F = GLSL_SHADER_FRAGMENT;

#define SUBROUTINES                                                                               \
	"#version 400\n"                                                                              \
	"subroutine vec4 T(vec4 a); subroutine void O(out float x);\n"                                \
	"subroutine(T) vec4 f(vec4 a) { return a; } subroutine(O) void g(out float x) { x = 1.0; }\n" \
	"subroutine uniform T u; subroutine uniform T ua[2]; subroutine uniform O o;\n"

} // namespace

TEST(CallMessages, CallsThroughSubroutineUniforms)
{
	// The rejected calls fail at different stages, and the quoted name shows which. One argument
	// of the wrong type is reported against the subroutine type 'T', while a wrong argument count
	// is reported against the uniform 'u'. Calling the array ua without an index is a complaint
	// about the missing '['.
	RunCases(
		GLSL_LANGUAGE_DESKTOP,
		{
			{V, SUBROUTINES "void main() { vec4 c = u(vec4(1.0)) + ua[1](vec4(2.0)); float x; o(x); }", ""},
			/* An int converts to the parameter's float; nothing converts to a vec4. */
			{V,
	         SUBROUTINES "subroutine float S(float a); subroutine uniform S s;\n"
	                     "void main() { float r = s(1); }",
	         ""},
			{V, SUBROUTINES "void main() { vec4 c = u(1); }",
	         "ERROR: 0:5: 'T' : Cannot convert parameter 1 from 'const int' to 'in 4-component vector of float'\n"},
			{V, SUBROUTINES "void main() { vec4 c = u(vec4(1.0), 2.0); }",
	         "ERROR: 0:5: 'u' : no matching overloaded function found\n"},
			{V, SUBROUTINES "void main() { vec4 c = ua(vec4(1.0)); }",
	         "ERROR: 0:5: 'T' : Expected '[' but found '('.\n"},
			{V, SUBROUTINES "void main() { o(1.0); }",
	         "ERROR: 0:5: 'Error' : Constant value cannot be passed for 'out' or 'inout' parameters.\n"},
		});

	/* The call's result is a temporary of the type's return type that
	 * names the subroutine type and remembers its argument count. */
	FrontEndRun sRun({SUBROUTINES "void main() { if (true) { vec4 c = u(vec4(1.0)); } }"});
	ASSERT_TRUE(sRun.bPreprocessed);
	// Guards against an empty pass: without it the test would succeed if the callback never ran or
	// found no subroutine call node.
	bool bSeen = false;
	sRun.fnInspect = [&](GLSLParseContext *psContext)
	{
		// Walks the list of allocated nodes instead of the tree, so the call is found without
		// descending through main, the if and the initialiser.
		for (GLSLSyntaxNode *psNode = psContext->psAllocationList; psNode != nullptr; psNode = psNode->psNextAllocated)
		{
			if (psNode->eKind != GLSL_NODE_SUBROUTINE_CALL)
			{
				continue;
			}
			bSeen = true;
			// Three lookups by symbol ID follow: the node's own ID gives the call result, the
			// result's ui32FunctionId gives the subroutine type, and the node's first child gives
			// the uniform called through. The casts check nothing, so the kind is compared
			// straight after.
			const GLSLCallResultSymbol *psResult = static_cast<const GLSLCallResultSymbol *>(
				GetSymbolDataById(psContext->psProgramTable, psNode->ui32SymbolId));
			// ASSERT leaves just this lambda; the test body carries on after Parse.
			ASSERT_NE(psResult, nullptr);
			EXPECT_EQ(psResult->eKind, static_cast<uint32_t>(GLSL_SYMBOL_SUBROUTINE_CALL_RESULT));
			EXPECT_EQ(psResult->sType.eTypeSpecifier, static_cast<uint32_t>(GLSL_TYPE_VEC4));
			EXPECT_EQ(psResult->sType.eStorageQualifier, static_cast<uint32_t>(GLSL_STORAGE_NONE));
			// vec4(1.0) counts as one argument, whatever its number of components.
			EXPECT_EQ(psResult->ui32ArgumentCount, 1u);
			// The call sits inside one if, hence depth 1. The if (true) in the source exists for
			// this check.
			EXPECT_EQ(psResult->ui32SelectionDepth, 1u);
			const GLSLFunctionSymbol *psType = static_cast<const GLSLFunctionSymbol *>(
				GetSymbolDataById(psContext->psProgramTable, psResult->ui32FunctionId));
			ASSERT_NE(psType, nullptr);
			EXPECT_EQ(psType->eClass, static_cast<uint32_t>(GLSL_FUNCTION_SUBROUTINE_TYPE));
			const GLSLVariableSymbol *psUniform = static_cast<const GLSLVariableSymbol *>(
				GetSymbolDataById(psContext->psProgramTable, psNode->ppsChildren[0]->ui32SymbolId));
			ASSERT_NE(psUniform, nullptr);
			EXPECT_EQ(psUniform->sType.eStorageQualifier, static_cast<uint32_t>(GLSL_STORAGE_SUBROUTINE_UNIFORM));
		}
	};
	sRun.Parse(V);
	EXPECT_EQ(sRun.Messages(), "");
	EXPECT_TRUE(bSeen);
}

TEST(CallMessages, BuiltInsWithRulesOfTheirOwn)
{
	// Most rejected uses have an accepted counterpart: a plain variable against a buffer member or
	// shared variable, a local against a fragment input, readonly against coherent. This shows
	// that the rule looks at the argument's qualifiers and does not refuse the built-in itself.
	RunCases(
		GLSL_LANGUAGE_DESKTOP,
		{
			/* The atomic message does not stop the check: the call is still typed. */
			{V, "#version 430\nvoid main() { uint x = 0u; uint y = atomicAdd(x, 1u); }",
	         "ERROR: 0:2: 'Error' : Atomic memory function can only be used for shader storage block member or shared "
	         "variable.\n"},
			{V, "#version 430\nbuffer B { uint n; }; void main() { uint y = atomicAdd(n, 1u); }", ""},
			{GLSL_SHADER_COMPUTE, "#version 430\nshared uint s; void main() { atomicMax(s, 2u); }", ""},
			{F, "#version 400\nvoid main() { vec4 v = vec4(0.0); vec4 w = interpolateAtCentroid(v); }",
	         "ERROR: 0:2: 'Error' : Interpolation functions can only be used with input varying variables.\n"},
			{F, "#version 400\nin vec4 v; void main() { float w = interpolateAtOffset(v.x, vec2(0.5)); }", ""},
			{F,
	         "#version 420\nlayout(rgba32f) writeonly uniform image2D i; void main() { vec4 v = imageLoad(i, ivec2(0)); }",
	         "ERROR: 0:2: 'imageLoad' : function does not accept <writeonly> qualified images\n"},
			{F,
	         "#version 420\nlayout(rgba32f) readonly uniform image2D i; void main() { imageStore(i, ivec2(0), vec4(1.0)); }",
	         "ERROR: 0:2: 'imageStore' : function does not accept <readonly> qualified images\n"},
			{F,
	         "#version 420\nlayout(r32ui) readonly uniform uimage2D i; void main() { uint u = imageAtomicAdd(i, ivec2(0), 1u); }",
	         "ERROR: 0:2: 'imageAtomicAdd' : function does not accept <readonly> or <writeonly> qualified images\n"},
			{F,
	         "#version 420\nlayout(r32ui) coherent uniform uimage2D i; void main() { uint u = imageAtomicAdd(i, ivec2(0), 1u); }",
	         ""},
		});
	/* GLSL ES also forbids selecting a component of the interpolant. */
	RunCases(
		GLSL_LANGUAGE_ES,
		{
			{F,
	         "#version 320 es\nprecision highp float; in vec4 v; out vec4 o;\n"
	         "void main() { o = vec4(interpolateAtCentroid(v.x)); }",
	         "ERROR: 0:3: 'Error' : Component selection operators may not be used when specifying <interpolant>.\n"},
			{F,
	         "#version 320 es\nprecision highp float; in vec4 v; out vec4 o;\n"
	         "void main() { o = interpolateAtCentroid(v); }",
	         ""},
		});
}

TEST(CallMessages, DerivativeWarningInsideConditionsAndLoops)
{
	// The text contains "0:2", so each source that warns must keep its texture call on the second
	// line; the sources have one newline, after the version directive.
	const char *const kWarning = "WARNING: 0:2: Calls to any function that may require a gradient calculation inside a "
								 "conditional block may return undefined results\n";
	const Case asCases[] = {
		{F, "#version 330\nuniform sampler2D s; in vec2 p; out vec4 o; void main() { o = texture(s, p); }", ""},
		{F,
	     "#version 330\nuniform sampler2D s; in vec2 p; out vec4 o; void main() { if (p.x > 0.0) o = texture(s, p); }",
	     kWarning},
		{F,
	     "#version 330\nuniform sampler2D s; in vec2 p; out vec4 o; "
	     "void main() { for (int i = 0; i < 2; i++) o += texture(s, p); }",
	     kWarning},
		/* Explicit gradients need none; other stages never warn. */
		{F,
	     "#version 330\nuniform sampler2D s; in vec2 p; out vec4 o; void main() { if (p.x > 0.0) o = textureLod(s, p, 0.0); }",
	     ""},
		{V,
	     "#version 330\nuniform sampler2D s; in vec2 p; out vec4 o; void main() { if (p.x > 0.0) o = texture(s, p); }",
	     ""},
	};
	// RunCases takes an initializer_list, and a named array does not convert to one, so each row
	// is passed as a list of its own. A failed ASSERT then ends that row alone.
	for (const Case &sCase : asCases)
	{
		RunCases(GLSL_LANGUAGE_DESKTOP, {sCase}, GLSL_COMPILE_OPTION_DERIVATIVE_WARNING);
	}
	/* Without the compile option nothing warns. */
	RunCases(GLSL_LANGUAGE_DESKTOP, {{asCases[1].eStage, asCases[1].pszSource, ""}});
}

namespace
{

/* The flags call resolution records, of a parameterless user function. */
struct CallFlags
{
	// Describes how the function is called, not what it contains: looped has an empty-handed body
	// but is called from a for loop and expects 1, while main contains the loop and expects 0.
	uint8_t ui8CalledInControlFlow;
	// Set by the function's own built-in calls and not passed up to callers: t samples a texture
	// and expects 1, while main, which calls t, expects 0.
	uint8_t ui8NeedsDerivatives;
	bool operator==(const CallFlags &o) const
	{
		return ui8CalledInControlFlow == o.ui8CalledInControlFlow && ui8NeedsDerivatives == o.ui8NeedsDerivatives;
	}
};

// Lets a failed comparison print readable values. The casts to int matter because a uint8_t would
// be streamed as a character.
std::ostream &operator<<(std::ostream &os, const CallFlags &s)
{
	return os << "{control flow " << int(s.ui8CalledInControlFlow) << ", derivatives " << int(s.ui8NeedsDerivatives)
	          << "}";
}

} // namespace

TEST(CallMessages, CallResolutionRecordsControlFlowAndDerivatives)
{
	// t and n are called from straight-line code, looped from a loop and both from a condition, so
	// the four functions cover each combination of the two flags.
	const char *const kSource =
		"#version 330\nuniform sampler2D s; in vec2 p; out vec4 o;\n"
		"vec4 t() { return texture(s, p); }\n"
		"vec4 n() { return vec4(sin(p.x)); }\n"
		"vec4 both() { vec4 c = texture(s, p); return c + vec4(sin(p.x)); }\n"
		"vec4 looped() { return vec4(0.0); }\n"
		"void main() { o = t() + n(); for (int i = 0; i < 2; i++) o += looped(); if (o.x > 0.0) o = both(); }";
	FrontEndRun sRun({kSource});
	ASSERT_TRUE(sRun.bPreprocessed);
	std::vector<std::pair<std::string, CallFlags>> asFlags;
	sRun.fnInspect = [&](GLSLParseContext *psContext)
	{
		// The order of names must match asExpected, since the two vectors are compared element by
		// element.
		for (const char *pszName : {"t", "n", "both", "looped", "main"})
		{
			// Functions are looked up by mangled name, built here for zero parameters. The
			// returned string is the caller's to free.
			char *pszMangled = MangleFunctionName(psContext->psProgramTable, nullptr, pszName, 0, nullptr);
			const GLSLFunctionSymbol *psFunction = static_cast<const GLSLFunctionSymbol *>(
				FindSymbolByName(psContext->psProgramTable, pszMangled, nullptr, false));
			// Freed before the ASSERT, whose early return would otherwise leak the string.
			free(pszMangled);
			ASSERT_NE(psFunction, nullptr) << pszName;
			asFlags.push_back({pszName, {psFunction->ui8CalledInControlFlow, psFunction->ui8NeedsDerivatives}});
		}
	};
	sRun.Parse(F);
	EXPECT_EQ(sRun.Messages(), "");
	/* "both" keeps its derivative flag although its last call (sin) needs none. */
	const std::vector<std::pair<std::string, CallFlags>> asExpected = {
		{"t", {0, 1}}, {"n", {0, 0}}, {"both", {1, 1}}, {"looped", {1, 0}}, {"main", {0, 0}}};
	EXPECT_EQ(asFlags, asExpected) << kSource;
}

namespace
{

/* The first size, outer size and array state of a stand-alone
 * buffer-block member after the parse. */
struct ArraySizes
{
	// The expectations use -1 for an array left without a fixed size; 0 means that the variable
	// has no array dimension, or that the lookup failed.
	int32_t i32First;
	int32_t i32Outer;
	// Stays at the run-time state even when constant indices have given the array a size, so the
	// state and the sizes have to be checked separately.
	uint32_t eArrayState;
	bool operator==(const ArraySizes &o) const
	{
		return i32First == o.i32First && i32Outer == o.i32Outer && eArrayState == o.eArrayState;
	}
};

std::ostream &operator<<(std::ostream &os, const ArraySizes &s)
{
	return os << "{first " << s.i32First << ", outer " << s.i32Outer << ", state " << s.eArrayState << "}";
}

// Parses the source as a fragment shader and copies the sizes out by value while the symbol table
// is at hand. The ASSERT can stand in the lambda, which returns void, but not in this function,
// which returns a value; if it fails, zeros come back.
ArraySizes SizesAfterParse(const std::string &sSource, const char *pszName)
{
	FrontEndRun sRun({sSource.c_str()});
	ArraySizes sSizes{0, 0, 0};
	sRun.fnInspect = [&](GLSLParseContext *psContext)
	{
		const GLSLVariableSymbol *psVariable = static_cast<const GLSLVariableSymbol *>(
			FindSymbolByName(psContext->psProgramTable, pszName, nullptr, false));
		ASSERT_NE(psVariable, nullptr) << pszName;
		// The dimension count is tested first because a variable that is not an array has no first
		// size to read.
		sSizes = {psVariable->sType.ui32ArrayDimensionCount != 0 ? psVariable->sType.pi32ArraySizes[0] : 0,
		          psVariable->i32OuterArraySize, psVariable->eArrayState};
	};
	sRun.Parse(GLSL_SHADER_FRAGMENT);
	EXPECT_EQ(sRun.Messages(), "") << sSource;
	EXPECT_EQ(sRun.sState.sList.ui32InternalErrorCount, 0u) << sSource;
	return sSizes;
}

/* The sizes of a member of the block behind an instance name. */
ArraySizes MemberSizesAfterParse(const std::string &sSource, const char *pszInstance, const char *pszMember)
{
	FrontEndRun sRun({sSource.c_str()});
	ArraySizes sSizes{0, 0, 0};
	sRun.fnInspect = [&](GLSLParseContext *psContext)
	{
		// The instance name leads to a variable, its named type ID to the block's structure
		// symbol, and that symbol holds the members. The member is then found by comparing names.
		const GLSLVariableSymbol *psInstance = static_cast<const GLSLVariableSymbol *>(
			FindSymbolByName(psContext->psProgramTable, pszInstance, nullptr, false));
		ASSERT_NE(psInstance, nullptr) << pszInstance;
		const GLSLStructSymbol *psBlock = static_cast<const GLSLStructSymbol *>(
			GetSymbolDataById(psContext->psProgramTable, psInstance->sType.ui32NamedTypeId));
		ASSERT_NE(psBlock, nullptr);
		for (uint32_t i = 0; i < psBlock->ui32MemberCount; i++)
		{
			const GLSLVariableSymbol &sMember = psBlock->psMembers[i].sVariable;
			if (strcmp(psBlock->psMembers[i].pszName, pszMember) == 0)
			{
				// If no member has the name, this is not reached and the zeros remain, which match
				// none of the expected sizes.
				sSizes = {sMember.sType.ui32ArrayDimensionCount != 0 ? sMember.sType.pi32ArraySizes[0] : 0,
				          sMember.i32OuterArraySize, sMember.eArrayState};
			}
		}
	};
	sRun.Parse(GLSL_SHADER_FRAGMENT);
	EXPECT_EQ(sRun.Messages(), "") << sSource;
	EXPECT_EQ(sRun.sState.sList.ui32InternalErrorCount, 0u) << sSource;
	return sSizes;
}

} // namespace

TEST(CallMessages, RunTimeSizedArraysThroughABlockInstance)
{
	// Here data is followed by another member, so constant indices size it: b.data[4] needs
	// elements 0 to 4 and gives 5, and adding b.data[9] raises that to 10. In sLast it ends the
	// block and stays at -1.
	const std::string sInner = "#version 430\nbuffer B { float data[]; float tail; } b;\n";
	const std::string sLast = "#version 430\nbuffer B { float head; float data[]; } b;\n";
	const uint32_t R = GLSL_ARRAY_STATE_RUN_TIME;
	const struct
	{
		std::string sSource;
		ArraySizes sExpected;
	} asCases[] = {
		{sInner + "void main() { float x = b.data[4]; }", {5, 5, R}},
		{sInner + "void main() { float x = b.data[4] + b.data[9]; }", {10, 10, R}},
		{sInner + "uniform int i; void main() { float x = b.data[i] + b.data[5]; }", {-1, -1, R}},
		{sLast + "void main() { float x = b.data[7]; }", {-1, -1, R}},
	};
	for (const auto &sCase : asCases)
	{
		EXPECT_EQ(MemberSizesAfterParse(sCase.sSource, "b", "data"), sCase.sExpected) << sCase.sSource;
	}
}

TEST(CallMessages, RunTimeSizedArraysSizedByConstantIndices)
{
	const std::string sLast = "#version 430\nbuffer B { float head; float data[]; };\n";
	// The block has no instance name, so data is found directly by its own name. The largest index
	// decides, not the latest: data[7] gives 8 and the following data[2] leaves it at 8.
	const std::string sInner = "#version 430\nbuffer B { float data[]; float tail; };\n";
	const uint32_t R = GLSL_ARRAY_STATE_RUN_TIME;
	const struct
	{
		std::string sSource;
		ArraySizes sExpected;
	} asCases[] = {
		/* The last member keeps its run-time size whatever the indices. */
		{sLast + "void main() { float x = data[7]; }", {-1, -1, R}},
		{sInner + "void main() { float x = data[7] + data[2]; }", {8, 8, R}},
		{sInner + "uniform int i; void main() { float x = data[3] + data[i]; }", {-1, -1, R}},
		/* The largest index implies the largest size, without overflow. */
		{sInner + "void main() { float x = data[2147483647]; }", {INT32_MAX, INT32_MAX, R}},
		/* Once a variable has indexed it, constant indices no longer size it. */
		{sInner + "uniform int i; void main() { float x = data[i] + data[5]; }", {-1, -1, R}},
	};
	for (const auto &sCase : asCases)
	{
		EXPECT_EQ(SizesAfterParse(sCase.sSource, "data"), sCase.sExpected) << sCase.sSource;
	}
}
