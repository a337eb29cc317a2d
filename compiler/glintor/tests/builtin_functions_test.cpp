/*
 * Declares GLSL built-in functions and variables into a symbol table for many pairings of
 * language, version, stage and extensions, and checks what can then be found by name. One fixture
 * builds a name set and runs the function builder alone; another sends a token list through the
 * whole declaration run, which adds variables too. Both keep the table until their destructor, so
 * tests can read its symbols directly. The overload and variable tests are driven by rows in which
 * a negative id means that the symbol must be absent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "glsl/builtin_decls/builtin_declarations.h"
#include "glsl/extensions.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/version_gating.h"
#include "test_support.h"

namespace
{

// The token kind that marks a name. The token list test gives "(" another kind, so that it does
// not count as one.
const uint32_t kIdentifier = 440;

/* A built-in table filled with the functions of one compile. */
struct BuiltInFunctions
{
	CompileState sState;
	// Allocated with calloc so that the list starts out empty; the destructor releases it through
	// FreeSymbolTableList.
	GLSLSymbolTableList *psList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
	GLSLSymbolTable *psTable = nullptr;
	// The tokens, indexes and hashes are members because sNames points into their storage. Adding
	// an element after sNames is filled could move that storage and leave the pointers dangling.
	std::vector<GLSLToken> asTokens;
	std::vector<uint32_t> aui32Indexes;
	std::vector<uint32_t> aui32Hashes;
	GLSLNameSet sNames{};
	GLSLBuiltInPrecisions sPrecisions{};
	GLSLBuiltInLimits aiLimits{};
	bool bResult = false;

	/* With no names, every function is declared. */
	BuiltInFunctions(uint32_t eLanguage, uint32_t ui32Version, uint32_t eStage, std::vector<const char *> apszNames,
	                 std::vector<uint32_t> aui32Extensions = {})
		: sState(eLanguage, ui32Version)
	{
		sState.sPrivate.sLanguage.ui32Version = ui32Version;
		for (uint32_t ui32Extension : aui32Extensions)
		{
			// The enabled set is a bit array in 32-bit words: extension 79 is bit 15 of word 2.
			sState.sPrivate.sExtensions.sUnit.sSets.aui32Enabled[ui32Extension / 32] |= 1u << (ui32Extension % 32);
		}
		psTable = CreateSymbolTable(psList, "Built-in state", 200, nullptr);
		for (const char *pszName : apszNames)
		{
			// The three vectors grow in step. Token i gets index i and the hash of its name, taken
			// over the length without the terminator.
			asTokens.push_back(MakeToken(kIdentifier, pszName));
			aui32Indexes.push_back(static_cast<uint32_t>(aui32Indexes.size()));
			aui32Hashes.push_back(SymbolNameHash(pszName, static_cast<uint32_t>(strlen(pszName))));
		}
		// Filled after the loop, since push_back may move the vectors and the set keeps plain
		// pointers to their data.
		sNames = {asTokens.data(),
		          aui32Indexes.data(),
		          aui32Hashes.data(),
		          static_cast<uint32_t>(asTokens.size()),
		          nullptr,
		          0};
		// A null name set, not an empty one, is what asks for every function.
		GLSLBuiltInBuilder sBuilder = {&sState.sPrivate, psTable, apszNames.empty() ? nullptr : &sNames, eStage,
		                               eLanguage, &sPrecisions, aiLimits};
		bResult = DeclareBuiltInFunctions(&sBuilder);
	}
	// The table goes first, then the list it was created in.
	~BuiltInFunctions()
	{
		DestroySymbolTable(psTable);
		FreeSymbolTableList(psList);
	}

	// Gives null both for a missing name and for a symbol of another kind. The cast comes before
	// the kind is known, which works because the kind is read from the symbol itself before the
	// pointer is handed out.
	const GLSLFunctionSymbol *Function(const char *pszMangled)
	{
		const GLSLFunctionSymbol *psFunction =
			static_cast<const GLSLFunctionSymbol *>(FindSymbolByName(psTable, pszMangled, nullptr, false));
		return psFunction != nullptr && psFunction->eKind == GLSL_SYMBOL_FUNCTION ? psFunction : nullptr;
	}
	uint32_t CountFunctions()
	{
		uint32_t ui32Count = 0;
		for (uint32_t i = 0; i < psTable->ui32EntryCount; i++)
		{
			const GLSLSymbolEntry &sEntry = psTable->psEntries[i];
			// Symbols of different types share the table, and the kind is their first 32-bit word,
			// so it can be read without knowing the type. Entries without data are skipped.
			if (sEntry.pvData != nullptr && *static_cast<const uint32_t *>(sEntry.pvData) == GLSL_SYMBOL_FUNCTION)
			{
				ui32Count++;
			}
		}
		return ui32Count;
	}
};

// One expectation: which compile to run, which source name it uses, and what the mangled overload
// must look like there. The return type is not looked at when the overload must be absent.
struct OverloadCase
{
	uint32_t eLanguage;
	uint32_t ui32Version;
	uint32_t eStage;
	// Extension numbers, used as bit positions in the enabled set. Some rows use the enumerators,
	// others the plain number.
	std::vector<uint32_t> aui32Extensions;
	const char *pszName;        /* the source name the shader uses */
	const char *pszMangled;
	int32_t i32Id;              /* -1: the overload must not exist */
	uint32_t eReturnType;
};

// Short names that keep a row of the tables below on one line.
const uint32_t D = GLSL_LANGUAGE_DESKTOP;
const uint32_t E = GLSL_LANGUAGE_ES;
const uint32_t VS = GLSL_SHADER_VERTEX;
const uint32_t FS = GLSL_SHADER_FRAGMENT;
const uint32_t CS = GLSL_SHADER_COMPUTE;
const uint32_t GS = GLSL_SHADER_GEOMETRY;

/* Each case declares the functions of one compile that names one function. */
template <size_t N>
void CheckOverloads(const OverloadCase (&asCases)[N])
{
	for (const OverloadCase &sCase : asCases)
	{
		// A fresh table for each case, so that neither declared symbols nor enabled extensions
		// carry over. Only the one source name is in the name set.
		BuiltInFunctions sBuiltIns(sCase.eLanguage, sCase.ui32Version, sCase.eStage, {sCase.pszName},
		                           sCase.aui32Extensions);
		const std::string sWhere = std::string(sCase.pszMangled) + " in " + std::to_string(sCase.ui32Version);
		// Checked before the branch on the id: naming a function that this compile does not have
		// is no failure of the declaration run.
		EXPECT_TRUE(sBuiltIns.bResult) << sWhere;
		const GLSLFunctionSymbol *psFunction = sBuiltIns.Function(sCase.pszMangled);
		if (sCase.i32Id < 0)
		{
			EXPECT_EQ(psFunction, nullptr) << sWhere;
			continue;
		}
		// An ASSERT returns from this helper, so the rows after a missing overload are not checked
		// in that run.
		ASSERT_NE(psFunction, nullptr) << sWhere;
		// The id stands for the operation, and overloads may share it: atan has id 7 for one
		// argument and for two.
		EXPECT_EQ(psFunction->ui32BuiltInFunctionId, static_cast<uint32_t>(sCase.i32Id)) << sWhere;
		EXPECT_EQ(psFunction->sReturnType.eTypeSpecifier, sCase.eReturnType) << sWhere;
		EXPECT_EQ(psFunction->ui32ClassDetail, 2147483647u) << sWhere;
	}
}

// A mangled name is the source name, @fn@ and the parameter types run together. Many rows come in
// pairs around a gate: bitfieldExtract is absent from desktop 330, but appears there with
// GLSL_EXT_ARB_GPU_SHADER5, under the same id 145 that it has in 400. Signedness can split an id:
// findMSB is 150 for ivec2 and 151 for uvec2.
TEST(BuiltInFunctions, PresenceIdsAndTypesByCompile)
{
	const OverloadCase asCases[] = {
		{D, 110, VS, {}, "atan", "atan@fn@vec2vec2", 7, 7},
		{D, 110, VS, {}, "atan", "atan@fn@float", 7, 6},
		{D, 110, VS, {}, "sinh", "sinh@fn@float", -1, 0},
		{D, 130, VS, {}, "sinh", "sinh@fn@vec3", 71, 8},
		{D, 130, VS, {}, "clamp", "clamp@fn@ivec3intint", 23, 12},
		{E, 300, VS, {}, "isnan", "isnan@fn@vec4", 65, 21},
		{D, 400, VS, {}, "findMSB", "findMSB@fn@uvec2", 151, 11},
		{D, 400, VS, {}, "findMSB", "findMSB@fn@ivec2", 150, 11},
		{E, 310, VS, {}, "bitfieldExtract", "bitfieldExtract@fn@uintintint", 145, 14},
		{E, 300, VS, {}, "bitfieldExtract", "bitfieldExtract@fn@uintintint", -1, 0},
		{D, 330, VS, {}, "bitfieldExtract", "bitfieldExtract@fn@uintintint", -1, 0},
		{D, 330, VS, {GLSL_EXT_ARB_GPU_SHADER5}, "bitfieldExtract", "bitfieldExtract@fn@uintintint", 145, 14},
		{D, 400, VS, {}, "sqrt", "sqrt@fn@dvec2", 13, 3},
		{D, 330, VS, {}, "sqrt", "sqrt@fn@dvec2", -1, 0},
		{D, 330, VS, {GLSL_EXT_ARB_GPU_SHADER_FP64}, "sqrt", "sqrt@fn@dvec2", 13, 3},
		{D, 150, VS, {}, "transpose", "transpose@fn@mat2x3", 37, 34},
		{D, 150, VS, {}, "outerProduct", "outerProduct@fn@vec3vec2", 38, 32},
		{D, 150, VS, {}, "determinant", "determinant@fn@mat4X4", 90, 6},
		{D, 140, VS, {}, "determinant", "determinant@fn@mat4X4", -1, 0},
		{D, 110, VS, {}, "ftransform", "ftransform@fn@", 32, 9},
		{D, 110, FS, {}, "ftransform", "ftransform@fn@", -1, 0},
		{E, 100, FS, {}, "dFdx", "dFdx@fn@vec2", -1, 0},
		{E, 100, VS, {79}, "dFdx", "dFdx@fn@vec2", 58, 7},
		{E, 320, CS, {}, "interpolateAtOffset", "interpolateAtOffset@fn@vec3vec2", 158, 8},
		{D, 430, CS, {}, "atomicAdd", "atomicAdd@fn@uintuint", 134, 14},
		{D, 420, FS, {}, "atomicCounter", "atomicCounter@fn@atomic_uint", 133, 14},
		{D, 110, VS, {}, "lessThan", "lessThan@fn@uvec2uvec2", -1, 0},
		{D, 130, VS, {}, "lessThan", "lessThan@fn@uvec2uvec2", 39, 19},
		{E, 300, VS, {}, "length", "#array_length@method@this", 88, 10},
		{D, 420, VS, {}, "length", "#vector_length@method@this", 165, 10},
		{E, 300, VS, {}, "length", "#vector_length@method@this", -1, 0},
		{E, 300, VS, {85}, "gammacomp", "gammacomp@fn@vec3", 107, 8},
		{E, 300, FS, {72}, "anyInvocationEXT", "anyInvocationEXT@fn@bool", 169, 18},
		{D, 450, CS, {34}, "subgroupExclusiveXor", "subgroupExclusiveXor@fn@bvec2", 217, 19},
		{D, 450, CS, {38}, "subgroupClusteredMin", "subgroupClusteredMin@fn@dvec3uint", 220, 4},
		{D, 450, CS, {39}, "subgroupQuadSwapDiagonal", "subgroupQuadSwapDiagonal@fn@int", 228, 10},
		{E, 310, CS, {71}, "rgb_2_yuv", "rgb_2_yuv@fn@vec3yuvCscStandardEXT", 172, 8},
		{D, 450, FS, {}, "mix", "mix@fn@ivec2ivec2bvec2", 24, 11},
		{E, 300, FS, {}, "mix", "mix@fn@ivec2ivec2bvec2", -1, 0},
		{D, 150, GS, {}, "EmitVertex", "EmitVertex@fn@", -1, 0},
	};
	CheckOverloads(asCases);
}

// Stage matters here as much as version: the texture overload with a trailing float exists in the
// fragment stage and not in the vertex stage, and textureCubeLod is the other way round in desktop
// 110 until extension 11 is on. Different source names can lead to one id, as textureCubeLod and
// texture2DLodEXT do with 50. An array parameter shows up in the mangled name with its size, as in
// ivec2[][4].
TEST(BuiltInFunctions, TextureAndImageOverloadsByCompile)
{
	const OverloadCase asCases[] = {
		{D, 130, FS, {}, "texture", "texture@fn@sampler2DRectvec2", 54, 9},
		{D, 130, FS, {}, "texture", "texture@fn@isampler2Dvec2float", 48, 13},
		{D, 130, VS, {}, "texture", "texture@fn@isampler2Dvec2float", -1, 0},
		{D, 130, VS, {}, "textureSize", "textureSize@fn@usampler2DRect", 78, 11},
		{D, 130, VS, {}, "texelFetch", "texelFetch@fn@sampler2DMSivec2int", 87, 9},
		{D, 130, VS, {}, "texelFetch", "texelFetch@fn@isampler2DRectivec2", 85, 13},
		{D, 140, VS, {}, "texelFetch", "texelFetch@fn@usamplerBufferint", 86, 17},
		{D, 110, VS, {}, "textureCubeLod", "textureCubeLod@fn@samplerCubevec3float", 50, 9},
		{D, 110, FS, {}, "textureCubeLod", "textureCubeLod@fn@samplerCubevec3float", -1, 0},
		{D, 110, FS, {11}, "textureCubeLod", "textureCubeLod@fn@samplerCubevec3float", 50, 9},
		{E, 100, FS, {54}, "textureCubeLodEXT", "textureCubeLodEXT@fn@samplerCubevec3float", 50, 9},
		{E, 100, FS, {54}, "texture2DLodEXT", "texture2DLodEXT@fn@sampler2Dvec2float", 50, 9},
		{E, 100, VS, {54}, "texture2DLodEXT", "texture2DLodEXT@fn@sampler2Dvec2float", -1, 0},
		{E, 100, VS, {54}, "texture2DGradEXT", "texture2DGradEXT@fn@sampler2Dvec2vec2vec2", 52, 9},
		{E, 100, FS, {58}, "shadow2DEXT", "shadow2DEXT@fn@sampler2Dshadowvec3", 48, 6},
		{D, 110, FS, {}, "shadow2D", "shadow2D@fn@sampler2Dshadowvec3", 48, 9},
		{D, 400, FS, {}, "textureGatherOffsets", "textureGatherOffsets@fn@sampler2Dvec2ivec2[][4]", 112, 9},
		{D, 400, FS, {}, "textureGather", "textureGather@fn@sampler2Dshadowvec2float", 110, 9},
		{D, 400, FS, {}, "texture", "texture@fn@samplerCubeArrayShadowvec4float", 109, 6},
		{D, 400, FS, {}, "textureQueryLod", "textureQueryLod@fn@sampler1Dfloat", 113, 7},
		{E, 100, FS, {81}, "texture2D", "texture2D@fn@samplerexternalvec2", 56, 9},
		{E, 310, FS, {}, "imageLoad", "imageLoad@fn@iimage2Divec2", 114, 13},
		{E, 310, FS, {}, "imageSize", "imageSize@fn@imageCubeArray", -1, 0},
		{E, 310, FS, {}, "imageLoad", "imageLoad@fn@uimageBufferint", -1, 0},
		{E, 310, FS, {60}, "imageSize", "imageSize@fn@imageCubeArray", 116, 12},
		{E, 310, FS, {}, "imageAtomicExchange", "imageAtomicExchange@fn@image2Divec2float", -1, 0},
		{E, 320, FS, {}, "imageAtomicExchange", "imageAtomicExchange@fn@image2Divec2float", 123, 6},
		{D, 450, FS, {}, "imageStore", "imageStore@fn@uimage2DMSArrayivec3intuvec4", 115, 1},
		{D, 450, FS, {}, "textureSamples", "textureSamples@fn@isampler2DMSArray", 229, 10},
		{D, 430, FS, {}, "textureQueryLevels", "textureQueryLevels@fn@sampler2DArrayShadow", 231, 10},
		{D, 450, FS, {94}, "sparseImageLoadARB", "sparseImageLoadARB@fn@image2Divec2vec4", 114, 10},
		{D, 450, FS, {94}, "sparseImageLoadARB", "sparseImageLoadARB@fn@imageBufferintvec4", -1, 0},
		{D, 450, FS, {94}, "sparseTexelsResidentARB", "sparseTexelsResidentARB@fn@int", 234, 18},
		{D, 450, FS, {94}, "sparseTexelFetchARB", "sparseTexelFetchARB@fn@isampler2DMSivec2intivec4", 233, 10},
		{D, 450, FS, {94}, "sparseTextureARB", "sparseTextureARB@fn@samplerCubeShadowvec4float", 232, 10},
		{D, 450, VS, {95}, "textureClampARB", "textureClampARB@fn@usampler3Dvec3float", 48, 17},
	};
	CheckOverloads(asCases);
}

TEST(BuiltInFunctions, OnlyNamedFunctionsAreDeclaredWithTheirResultAndParameters)
{
	// The name set holds one name. Constructors are declared although nothing names them.
	BuiltInFunctions sBuiltIns(D, 110, VS, {"sin"});
	/* Four overloads of sin, nothing for cos, and the constructors. */
	EXPECT_NE(sBuiltIns.Function("sin@fn@vec4"), nullptr);
	EXPECT_EQ(sBuiltIns.Function("cos@fn@float"), nullptr);
	EXPECT_NE(sBuiltIns.Function("@constructor@mat3X3"), nullptr);
	// The uint type came with version 130, so its constructor must be missing in 110.
	EXPECT_EQ(sBuiltIns.Function("@constructor@uint"), nullptr);
	// 25 in all: the four overloads of sin and 21 constructors. A leaked function or a lost
	// constructor changes the sum.
	EXPECT_EQ(sBuiltIns.CountFunctions(), 4u + 4u + 4u + 4u + 9u);

	const GLSLFunctionSymbol *psSin = sBuiltIns.Function("sin@fn@vec3");
	ASSERT_NE(psSin, nullptr);
	EXPECT_EQ(psSin->eClass, static_cast<uint32_t>(GLSL_FUNCTION_BUILT_IN));
	EXPECT_EQ(psSin->eMethodKind, static_cast<uint32_t>(GLSL_METHOD_NONE));
	ASSERT_EQ(psSin->ui32ParameterCount, 1u);
	EXPECT_EQ(psSin->psParameterTypes[0].eTypeSpecifier, 8u);
	// Parameters and the result are symbols of their own, reached by id. The name of a parameter
	// still resolves by id although the lookup by name further down does not find it.
	EXPECT_STREQ(GetSymbolNameById(sBuiltIns.psTable, psSin->pui32ParameterIds[0]), "angle");
	// The name of the result symbol holds the whole mangled name, which keeps it distinct between
	// overloads.
	EXPECT_STREQ(GetSymbolNameById(sBuiltIns.psTable, psSin->ui32ResultId), "@returnval_sin@fn@vec3");
	const GLSLVariableSymbol *psResult =
		static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(sBuiltIns.psTable, psSin->ui32ResultId));
	ASSERT_NE(psResult, nullptr);
	EXPECT_EQ(psResult->ui32UsageFlags, 0x201u);
	EXPECT_EQ(psResult->eLValueState, 3u);
	/* Parameters live in a scope of their own. */
	EXPECT_EQ(FindSymbolByName(sBuiltIns.psTable, "angle", nullptr, false), nullptr);

	// A constructor is stored under a prefixed symbol name, while its pszName holds the plain type
	// name that a shader writes.
	const GLSLFunctionSymbol *psConstructor = sBuiltIns.Function("@constructor@vec4");
	ASSERT_NE(psConstructor, nullptr);
	EXPECT_EQ(psConstructor->eClass, static_cast<uint32_t>(GLSL_FUNCTION_CONSTRUCTOR));
	EXPECT_EQ(psConstructor->ui32BuiltInFunctionId, 106u);
	EXPECT_EQ(psConstructor->ui32MethodDetail, 3u);
	EXPECT_STREQ(psConstructor->pszName, "vec4");
}

TEST(BuiltInFunctions, DirectionsArraysAndOverloadOrder)
{
	// Four names in one compile, picked for what their signatures show: a parameter that is read
	// and written, one that is only written, and an array.
	BuiltInFunctions sBuiltIns(D, 430, CS, {"atomicAdd", "modf", "textureGatherOffsets", "uaddCarry"});
	const GLSLFunctionSymbol *psUint = sBuiltIns.Function("atomicAdd@fn@uintuint");
	const GLSLFunctionSymbol *psInt = sBuiltIns.Function("atomicAdd@fn@intint");
	ASSERT_NE(psUint, nullptr);
	ASSERT_NE(psInt, nullptr);
	/* uint first, then int. */
	EXPECT_LT(psUint->ui32ResultId, psInt->ui32ResultId);
	// In GLSL the memory operand of atomicAdd is inout and the data operand is in, so the two
	// directions must differ.
	EXPECT_EQ(psUint->psParameterTypes[0].eParameterDirection, 3u);
	EXPECT_EQ(psUint->psParameterTypes[1].eParameterDirection, 1u);

	const GLSLFunctionSymbol *psModf = sBuiltIns.Function("modf@fn@vec2vec2");
	ASSERT_NE(psModf, nullptr);
	// The second parameter of modf receives the whole part, so it is an output.
	EXPECT_EQ(psModf->psParameterTypes[1].eParameterDirection, 2u);

	// The offsets are spelled ivec2[][4] in the mangled name, but the type records one dimension
	// of size 4. The closing int is the component to gather.
	const GLSLFunctionSymbol *psGather = sBuiltIns.Function("textureGatherOffsets@fn@isampler2Dvec2ivec2[][4]int");
	ASSERT_NE(psGather, nullptr);
	const GLSLFullySpecifiedType &sOffsets = psGather->psParameterTypes[2];
	ASSERT_EQ(sOffsets.ui32ArrayDimensionCount, 1u);
	EXPECT_EQ(sOffsets.pi32ArraySizes[0], 4);
	EXPECT_EQ(sOffsets.eParameterDirection, 1u);
}

/* Every function of a wide compile is declared: no overload may collide with
 * another one (a collision is an internal error). The names come from a first
 * pass without a name set; the second pass names only functions, so that no
 * variable is declared beside them. */
TEST(BuiltInFunctions, EveryOverloadOfAWideCompileIsDistinct)
{
	// One compile to run twice: first to collect names, then to declare them by name.
	struct Compile
	{
		uint32_t eLanguage;
		uint32_t ui32Version;
		uint32_t eStage;
		std::vector<uint32_t> aui32Extensions;
	};
	/* Every extension but the subgroup ones, which always declare variables. */
	std::vector<uint32_t> aui32All;
	for (uint32_t i = 0; i < GLSL_EXTENSION_COUNT; i++)
	{
		// Leaves out extensions 32 to 39 and turns the others on.
		if (i < 32 || i > 39)
		{
			aui32All.push_back(i);
		}
	}
	const Compile asCompiles[] = {
		{D, 110, VS, {}},     {D, 110, FS, {}},       {D, 460, FS, aui32All}, {D, 460, CS, aui32All},
		{D, 460, GS, aui32All}, {E, 100, FS, aui32All}, {E, 320, FS, aui32All}, {E, 320, VS, {}},
	};
	for (const Compile &sCompile : asCompiles)
	{
		// Holds copies of the names, because the table that owns the originals is destroyed at the
		// end of the inner block, before the second pass.
		std::vector<std::string> asNames;
		{
			BuiltInFunctions sAll(sCompile.eLanguage, sCompile.ui32Version, sCompile.eStage, {},
			                      sCompile.aui32Extensions);
			for (uint32_t i = 0; i < sAll.psTable->ui32EntryCount; i++)
			{
				const GLSLSymbolEntry &sEntry = sAll.psTable->psEntries[i];
				if (sEntry.pvData != nullptr && *static_cast<const uint32_t *>(sEntry.pvData) == GLSL_SYMBOL_FUNCTION)
				{
					// pszName is the plain source name, so a function with several overloads is
					// listed several times. The second pass has to cope with such duplicates in
					// its name set.
					asNames.push_back(static_cast<const GLSLFunctionSymbol *>(sEntry.pvData)->pszName);
				}
			}
		}
		std::vector<const char *> apszNames;
		for (const std::string &sName : asNames)
		{
			// These pointers stay valid because asNames is not changed any more. The strings must
			// outlive the fixture that is built from them.
			apszNames.push_back(sName.c_str());
		}
		BuiltInFunctions sBuiltIns(sCompile.eLanguage, sCompile.ui32Version, sCompile.eStage, apszNames,
		                           sCompile.aui32Extensions);
		EXPECT_TRUE(sBuiltIns.bResult);
		// A collision does not have to make the declaration fail visibly, so the error counter is
		// the real check.
		EXPECT_EQ(sBuiltIns.sState.sList.ui32InternalErrorCount, 0u)
			<< sCompile.eLanguage << " " << sCompile.ui32Version << " stage " << sCompile.eStage;
		// Guards against an empty success: with few functions declared, the absence of collisions
		// would say little. The bound holds even for version 110.
		EXPECT_GT(sBuiltIns.CountFunctions(), 200u);
	}
}

TEST(BuiltInFunctions, AvailabilityRecordsTheOpenGateWord)
{
	CompileState sState(GLSL_LANGUAGE_DESKTOP, 150);
	sState.sPrivate.sLanguage.ui32Version = 150;
	// 77 is a marker: if it is still there after a call, the call did not write the word.
	sState.sPrivate.sBuiltIns.ui32LastVersionWord = 77;
	/* Row 127: introduced in 130. */
	EXPECT_TRUE(IsBuiltInAvailable(&sState.sPrivate, GLSL_ROW_VERSION_130_FUNCTIONS));
	// An open row stores its own gate word, so the marker must be gone.
	EXPECT_EQ(sState.sPrivate.sBuiltIns.ui32LastVersionWord,
	          VersionRowWord(GLSL_LANGUAGE_DESKTOP, GLSL_ROW_VERSION_130_FUNCTIONS));
	/* A closed row leaves the word alone; an extension number out of range is an internal error. */
	sState.sPrivate.sBuiltIns.ui32LastVersionWord = 77;
	// The row is closed in version 150, and the one extension offered is one past the last valid
	// number. The call must answer false, keep the marker and count one internal error.
	EXPECT_FALSE(IsBuiltInAvailable(&sState.sPrivate, GLSL_ROW_DOUBLES, {GLSL_EXTENSION_COUNT}));
	EXPECT_EQ(sState.sPrivate.sBuiltIns.ui32LastVersionWord, 77u);
	EXPECT_EQ(sState.sList.ui32InternalErrorCount, 1u);
	/* Removed at 140, deprecated at 130: a compatibility context of 130 keeps it. */
	EXPECT_FALSE(IsBuiltInAvailable(&sState.sPrivate, GLSL_ROW_CLIP_VERTEX));
	// The source version stays 150. Only the profile flag and the context version change, and the
	// same row that was closed a moment ago opens.
	sState.sContext.bCompatibilityProfile = 1;
	sState.sContext.ui32ContextVersion = 130;
	EXPECT_TRUE(IsBuiltInAvailable(&sState.sPrivate, GLSL_ROW_CLIP_VERTEX));
}

} /* namespace */

namespace
{

/* The whole declaration run, through the names of a token list. */
TEST(BuiltInDeclarations, TokensChooseTheFunctionsAndTheStageAddsItsOwn)
{
	CompileState sState(GLSL_LANGUAGE_DESKTOP, 430);
	sState.sPrivate.sLanguage.ui32Version = 430;
	GLSLSymbolTableList *psList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
	GLSLSymbolTable *psTable = CreateSymbolTable(psList, "Built-in state", 200, nullptr);
	// The list runs up to the end-of-input token, which must be present as no length is passed.
	// sin stands in it twice, and the parenthesis has another kind, so the test also covers a
	// repeated name and a token that is no name.
	const GLSLToken asTokens[] = {MakeToken(kIdentifier, "sin"), MakeToken(5, "("), MakeToken(kIdentifier, "barrier"),
	                              MakeToken(kIdentifier, "sin"), MakeToken(GLSL_TOKEN_END_OF_INPUT, nullptr)};
	GLSLBuiltInPrecisions sPrecisions{};
	GLSLBuiltInLimits aiLimits{};
	EXPECT_TRUE(DeclareBuiltIns(&sState.sPrivate, psTable, asTokens, GLSL_SHADER_COMPUTE, &sPrecisions, aiLimits));
	EXPECT_NE(FindSymbolByName(psTable, "sin@fn@vec2", nullptr, false), nullptr);
	// barrier is both named here and available in a compute shader.
	EXPECT_NE(FindSymbolByName(psTable, "barrier@fn@", nullptr, false), nullptr);
	EXPECT_EQ(FindSymbolByName(psTable, "cos@fn@vec2", nullptr, false), nullptr);
	// Neither named by a token nor part of the compute stage.
	EXPECT_EQ(FindSymbolByName(psTable, "EmitVertex@fn@", nullptr, false), nullptr);
	// The list stays alive and takes the second table below.
	DestroySymbolTable(psTable);

	/* A subgroup extension needs a stage with subgroup storage. */
	psTable = CreateSymbolTable(psList, "Built-in state", 200, nullptr);
	sState.sPrivate.sExtensions.sUnit.sSets.aui32Enabled[GLSL_EXT_KHR_SHADER_SUBGROUP_BASIC / 32] |=
		1u << (GLSL_EXT_KHR_SHADER_SUBGROUP_BASIC % 32);
	// Stage 6 lies just past the stages 0 to 5 used elsewhere in these tests. With the subgroup
	// extension on, the run must report failure, and the table must still be fit to be destroyed.
	EXPECT_FALSE(DeclareBuiltIns(&sState.sPrivate, psTable, asTokens, 6, &sPrecisions, aiLimits));
	DestroySymbolTable(psTable);
	FreeSymbolTableList(psList);
}

TEST(BuiltInDeclarations, MarkedBlockLinksItsMembersToTheStandAloneVariables)
{
	CompileState sState(GLSL_LANGUAGE_DESKTOP, 150);
	GLSLSymbolTableList *psList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
	GLSLSymbolTable *psTable = CreateSymbolTable(psList, "Built-in state", 200, nullptr);
	GLSLVariableSymbol sVariable;
	InitFullySpecifiedType(&sVariable);
	// Kept to compare with the link that the block member receives later.
	uint32_t ui32PositionId = 0;
	ASSERT_TRUE(AddVariableSymbol(&sState.sList, psTable, "gl_Position", &sVariable, false, &ui32PositionId));

	// Built by hand, so the kind has to be set before the block enters the table. AddSymbol takes
	// the pointer together with FreeStructSymbol, so the table releases the block and the test
	// must not.
	GLSLStructSymbol *psBlock = static_cast<GLSLStructSymbol *>(calloc(1, sizeof(GLSLStructSymbol)));
	psBlock->eKind = GLSL_SYMBOL_STRUCT;
	// The members carry the names of stand-alone variables, since the link between the two is made
	// by name. Only the first of them has such a variable here.
	ASSERT_TRUE(AddBlockMember(psBlock, "gl_Position", 9, 3));
	ASSERT_TRUE(AddBlockMember(psBlock, "gl_PointSize", 6, 3));
	uint32_t ui32BlockId = 0;
	ASSERT_TRUE(AddSymbol(psTable, "gl_PerVertex", psBlock, sizeof(*psBlock), false, &ui32BlockId, FreeStructSymbol));

	// Without an instance, marking stores the qualifier 10 in the block and its members, and ties
	// a member and the variable of the same name to each other.
	MarkBuiltInBlock(&sState.sPrivate, psTable, ui32BlockId, 10, nullptr);
	EXPECT_EQ(psBlock->eStorageQualifier, 10u);
	EXPECT_EQ(psBlock->ui8BuiltInBlock, 1u);
	// The link runs both ways: the member holds the id of the variable, and the variable holds the
	// id of the block.
	EXPECT_EQ(psBlock->psMembers[0].ui32VariableId, ui32PositionId);
	EXPECT_EQ(psBlock->psMembers[0].sVariable.sType.eStorageQualifier, 10u);
	const GLSLVariableSymbol *psPosition =
		static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(psTable, ui32PositionId));
	EXPECT_EQ(psPosition->ui32BlockId, ui32BlockId);
	/* gl_PointSize has no stand-alone variable. */
	EXPECT_EQ(sState.sList.ui32InternalErrorCount, 1u);

	/* With an instance the members stay unlinked and the instance takes the block type. */
	GLSLVariableSymbol sInstance;
	InitFullySpecifiedType(&sInstance);
	// The same block is marked again, now with an instance. The error count stays at 1 below,
	// which shows that gl_PointSize is not looked up a second time.
	MarkBuiltInBlock(&sState.sPrivate, psTable, ui32BlockId, 14, &sInstance);
	// The instance refers to the block by its symbol id instead of holding a copy of it.
	EXPECT_EQ(sInstance.sType.ui32NamedTypeId, ui32BlockId);
	EXPECT_NE(psBlock->ui32Flags & GLSL_STRUCT_FLAG_INSTANCE_NAME, 0u);
	EXPECT_EQ(sState.sList.ui32InternalErrorCount, 1u);

	// This struct lives on the stack and never enters a table, so its member array has to be
	// released by hand. Clearing also resets the count and the pointer.
	GLSLStructSymbol sMembers{};
	ASSERT_TRUE(AddBlockMember(&sMembers, "a", 6, 2));
	ClearBlockMembers(&sMembers);
	EXPECT_EQ(sMembers.ui32MemberCount, 0u);
	EXPECT_EQ(sMembers.psMembers, nullptr);

	DestroySymbolTable(psTable);
	FreeSymbolTableList(psList);
}

} /* namespace */

namespace
{

/* The built-in table of one compile, made by DeclareBuiltIns. */
struct BuiltInTable
{
	// Initialised from the constructor's arguments; the extension bits and the optional hook
	// change it before anything is declared.
	CompileState sState;
	GLSLSymbolTableList *psList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
	GLSLSymbolTable *psTable = nullptr;
	std::vector<GLSLToken> asTokens;
	GLSLBuiltInPrecisions sPrecisions{};
	GLSLBuiltInLimits aiLimits{};
	bool bResult = false;

	/* With no names, no token list is given: every built-in is declared. */
	BuiltInTable(uint32_t eLanguage, uint32_t ui32Version, uint32_t eStage, std::vector<const char *> apszNames,
	             std::vector<uint32_t> aui32Extensions = {}, void (*pfnSetUp)(BuiltInTable &) = nullptr)
		: sState(eLanguage, ui32Version)
	{
		sState.sPrivate.sLanguage.ui32Version = ui32Version;
		for (uint32_t ui32Extension : aui32Extensions)
		{
			sState.sPrivate.sExtensions.sUnit.sSets.aui32Enabled[ui32Extension / 32] |= 1u << (ui32Extension % 32);
		}
		// One known value for the limits makes them easy to recognise later: gl_FragData gets 8
		// elements, and a limit constant has the value 8. The patch limit differs, so that an
		// array sized by it, such as gl_in with 12, cannot be mistaken for one sized by another
		// limit.
		for (uint32_t i = 0; i < GLSL_BUILT_IN_LIMIT_COUNT; i++)
		{
			aiLimits[i] = 8;
		}
		aiLimits[GLSL_LIMIT_MAX_PATCH_VERTICES] = 12;
		if (pfnSetUp != nullptr)
		{
			// Runs after the defaults and before the declaration, so a test can change the state
			// or the limits in time. The symbol table does not exist yet at this point and is
			// still null.
			pfnSetUp(*this);
		}
		psTable = CreateSymbolTable(psList, "Built-in state", 200, nullptr);
		for (const char *pszName : apszNames)
		{
			asTokens.push_back(MakeToken(kIdentifier, pszName));
		}
		// The end token is added even without names, but the list is then not passed on.
		asTokens.push_back(MakeToken(GLSL_TOKEN_END_OF_INPUT, nullptr));
		// Null and an empty list are different requests: null asks for everything, while a list
		// that names no built-in gives only what the stage declares anyway.
		bResult = DeclareBuiltIns(&sState.sPrivate, psTable, apszNames.empty() ? nullptr : asTokens.data(), eStage,
		                          &sPrecisions, aiLimits);
	}
	~BuiltInTable()
	{
		DestroySymbolTable(psTable);
		FreeSymbolTableList(psList);
	}
	// Gives null when the name is missing and also when it belongs to a symbol of another kind,
	// such as a function or a block.
	const GLSLVariableSymbol *Variable(const char *pszName)
	{
		const GLSLVariableSymbol *psVariable =
			static_cast<const GLSLVariableSymbol *>(FindSymbolByName(psTable, pszName, nullptr, false));
		return psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE ? psVariable : nullptr;
	}
};

TEST(BuiltInDeclarations, EveryStageDeclaresWithoutInternalErrors)
{
	// Six stages with four compiles each make 24 tables, with the oldest and a late version for
	// both languages. A stage that a version does not have must still declare without an error.
	for (uint32_t eStage = 0; eStage <= 5; eStage++)
	{
		for (const auto &sCompile : {std::make_pair(GLSL_LANGUAGE_DESKTOP, 110u), std::make_pair(GLSL_LANGUAGE_DESKTOP, 450u),
		                             std::make_pair(GLSL_LANGUAGE_ES, 100u), std::make_pair(GLSL_LANGUAGE_ES, 320u)})
		{
			BuiltInTable sTable(sCompile.first, sCompile.second, eStage, {});
			EXPECT_TRUE(sTable.bResult);
			EXPECT_EQ(sTable.sState.sList.ui32InternalErrorCount, 0u)
				<< "language " << sCompile.first << " version " << sCompile.second << " stage " << eStage;
			// The message is fetched only if the check fails, so index 0 is not read from an empty
			// list.
			EXPECT_EQ(sTable.sState.sList.ui32ErrorCount, 0u) << MessageText(sTable.sState.sList, 0);
		}
	}
}

} /* namespace */

namespace
{

// One expectation about a variable. With a negative id the fields after it are not looked at.
struct VariableCase
{
	uint32_t eLanguage;
	uint32_t ui32Version;
	uint32_t eStage;
	std::vector<uint32_t> aui32Extensions;
	// A list with just "x" names no built-in and so shows what is declared regardless. An empty
	// list means that no token list is passed, which declares everything.
	std::vector<const char *> apszNames;   /* the names the shader uses */
	const char *pszVariable;
	// 0 is a valid id, used by the limit constants, which is why absence is marked with -1.
	int32_t i32Id;                         /* -1: must not exist */
	uint32_t eStorage;
	uint32_t eType;
	uint32_t ePrecision;
	// -1 is the recorded size of an array without a fixed length, such as gl_ClipDistance; a
	// positive number is the exact size.
	int32_t i32ArraySize;                  /* 0: not an array */
};

// Rows for one variable differ in one condition at a time. gl_ClipDistance needs to be named in
// 130, comes without being named in 150 and does not exist in 120 even when named. gl_in has 32
// elements in stage 5, whatever the limits are, but takes the patch limit of 12 in stage 4 and 8
// in stage 3.
TEST(BuiltInDeclarations, VariablesByCompile)
{
	const uint32_t D = GLSL_LANGUAGE_DESKTOP, E = GLSL_LANGUAGE_ES;
	const VariableCase asCases[] = {
		/* Point size precision by language, version and gl_PerVertex gate. */
		{E, 100, 0, {}, {"x"}, "gl_PointSize", 2, 10, 6, 2, 0},
		{E, 300, 0, {}, {"x"}, "gl_PointSize", 2, 10, 6, 3, 0},
		{E, 300, 0, {59}, {"x"}, "gl_PointSize", 2, 10, 6, 3, 0},
		/* gl_ClipDistance: named before 150, always with the block outputs, not at all in 120. */
		{D, 130, 0, {}, {"x"}, "gl_ClipDistance", -1, 0, 0, 0, 0},
		{D, 130, 0, {}, {"gl_ClipDistance"}, "gl_ClipDistance", 113, 10, 6, 0, -1},
		{D, 120, 0, {}, {"gl_ClipDistance"}, "gl_ClipDistance", -1, 0, 0, 0, 0},
		{D, 150, 0, {}, {"x"}, "gl_ClipDistance", 113, 10, 6, 0, -1},
		/* Declared whatever the names. */
		{E, 300, 0, {}, {"x"}, "gl_Color", 9, 9, 9, 0, 0},
		{D, 110, 0, {}, {"x"}, "gl_Vertex", 12, 9, 9, 0, 0},
		{D, 110, 0, {}, {"x"}, "gl_ModelViewProjectionMatrix", 24, 7, 39, 0, 0},
		{D, 110, 0, {}, {"x"}, "gl_Normal", -1, 0, 0, 0, 0},
		{D, 150, 0, {}, {"gl_Normal"}, "gl_Normal", -1, 0, 0, 0, 0},
		/* Without a token list every built-in is declared as if named. */
		{D, 110, 0, {}, {}, "gl_Normal", 11, 9, 8, 0, 0},
		/* Patch arrays. */
		{D, 400, 5, {}, {"x"}, "gl_in", 115, 17, 121, 0, 32},
		{D, 400, 4, {}, {"x"}, "gl_in", 115, 15, 121, 0, 12},
		{D, 400, 4, {}, {"x"}, "gl_out", 116, 16, 121, 0, 12},
		/* Subgroup masks and sizes of a compute shader. */
		{D, 450, 2, {35}, {"gl_SubgroupSize"}, "gl_SubgroupSize", 208, 21, 14, 2, 0},
		{D, 450, 2, {35}, {"x"}, "gl_SubgroupLeMask", 213, 9, 17, 3, 0},
		{D, 450, 2, {35}, {"x"}, "gl_SubgroupEqMask", -1, 0, 0, 0, 0},
		{D, 450, 1, {35}, {"gl_SubgroupEqMask"}, "gl_SubgroupEqMask", 210, 11, 17, 3, 0},
		/* Constants: only when named; the value is the limit. */
		{D, 110, 1, {}, {"gl_MaxDrawBuffers"}, "gl_MaxDrawBuffers", 0, 2, 10, 0, 0},
		{D, 110, 1, {}, {"x"}, "gl_MaxDrawBuffers", -1, 0, 0, 0, 0},
		{E, 310, 1, {}, {"gl_MaxCombinedShaderOutputResources"}, "gl_MaxCombinedShaderOutputResources", 0, 2, 10, 0, 0},
		{D, 430, 1, {}, {"gl_MaxCombinedShaderOutputResources"}, "gl_MaxCombinedShaderOutputResources", -1, 0, 0, 0, 0},
		{E, 320, 3, {61}, {"gl_MaxGeometryVaryingComponents"}, "gl_MaxGeometryVaryingComponents", -1, 0, 0, 0, 0},
		/* Fragment stage. */
		{D, 110, 1, {}, {"gl_FragData"}, "gl_FragData", 7, 12, 9, 3, 8},
		{E, 100, 1, {}, {"gl_FragColor"}, "gl_FragColor", 6, 12, 9, 2, 0},
		{E, 300, 1, {}, {"gl_FragColor"}, "gl_FragColor", -1, 0, 0, 0, 0},
		{D, 400, 1, {}, {"x"}, "gl_SampleMaskIn", 159, 1, 10, 0, 1},
		{D, 150, 3, {}, {"x"}, "gl_in", 115, 14, 121, 0, 8},
		{D, 150, 3, {}, {"gl_PrimitiveIDIn"}, "gl_KVTPrimID_VsTeOut", 203, 14, 10, 0, -1},
		{D, 120, 1, {}, {"gl_LightSource"}, "gl_LightSource", 45, 7, 121, 0, 8},
		{D, 150, 1, {}, {"gl_LightSource"}, "gl_LightSource", -1, 0, 0, 0, 0},
	};
	for (const VariableCase &sCase : asCases)
	{
		// A new table per row, with the fixture's limits, so the array sizes and constants in the
		// rows depend on the values set there.
		BuiltInTable sTable(sCase.eLanguage, sCase.ui32Version, sCase.eStage, sCase.apszNames, sCase.aui32Extensions);
		const std::string sWhere = std::string(sCase.pszVariable) + " in " + std::to_string(sCase.ui32Version) +
		                           " stage " + std::to_string(sCase.eStage);
		// Checked for absent variables too: a closed gate must not count as an internal error.
		EXPECT_EQ(sTable.sState.sList.ui32InternalErrorCount, 0u) << sWhere;
		const GLSLVariableSymbol *psVariable = sTable.Variable(sCase.pszVariable);
		if (sCase.i32Id < 0)
		{
			EXPECT_EQ(psVariable, nullptr) << sWhere;
			continue;
		}
		// Ends the whole test at the first missing variable, because the checks below read through
		// the pointer.
		ASSERT_NE(psVariable, nullptr) << sWhere;
		EXPECT_EQ(psVariable->ui32BuiltInVariableId, static_cast<uint32_t>(sCase.i32Id)) << sWhere;
		EXPECT_EQ(psVariable->sType.eStorageQualifier, sCase.eStorage) << sWhere;
		EXPECT_EQ(psVariable->sType.eTypeSpecifier, sCase.eType) << sWhere;
		EXPECT_EQ(psVariable->sType.ePrecision, sCase.ePrecision) << sWhere;
		if (sCase.i32ArraySize == 0)
		{
			EXPECT_EQ(psVariable->sType.ui32ArrayDimensionCount, 0u) << sWhere;
		}
		else
		{
			// The size array is read next, so the dimension count has to be certain first.
			ASSERT_EQ(psVariable->sType.ui32ArrayDimensionCount, 1u) << sWhere;
			EXPECT_EQ(psVariable->sType.pi32ArraySizes[0], sCase.i32ArraySize) << sWhere;
		}
		// Storage 2 marks the limit constants in the rows above. Their value must be the 8 that
		// the fixture gives to the limits; a row for the patch vertex limit would need 12 here.
		if (sCase.eStorage == 2)
		{
			ASSERT_NE(psVariable->pvConstantValue, nullptr) << sWhere;
			EXPECT_EQ(*static_cast<const int32_t *>(psVariable->pvConstantValue), 8) << sWhere;
		}
	}
}

TEST(BuiltInDeclarations, PerVertexOutputsMarksAndCompatibility)
{
	/* Version 150: the output block's members lead to the stand-alone variables. */
	BuiltInTable sVertex(GLSL_LANGUAGE_DESKTOP, 150, 0, {"x"});
	// gl_Position is declared although the token list names no built-in.
	const GLSLVariableSymbol *psPosition = sVertex.Variable("gl_Position");
	ASSERT_NE(psPosition, nullptr);
	// A block id of 0 means that the variable belongs to no block. The other outputs must share
	// the id found here, as they are members of the same block.
	EXPECT_NE(psPosition->ui32BlockId, 0u);
	EXPECT_EQ(sVertex.Variable("gl_PointSize")->ui32BlockId, psPosition->ui32BlockId);
	EXPECT_EQ(sVertex.Variable("gl_ClipDistance")->ui32BlockId, psPosition->ui32BlockId);
	uint32_t ui32PositionId = 0;
	FindSymbolByName(sVertex.psTable, "gl_Position", &ui32PositionId, false);
	// The compile state remembers the symbol id of gl_Position, which must be the id that a lookup
	// by name gives.
	EXPECT_EQ(sVertex.sState.sPrivate.sBuiltIns.ui32PositionSymbolId, ui32PositionId);
	/* 140: the variables stand alone. */
	BuiltInTable sOlder(GLSL_LANGUAGE_DESKTOP, 140, 0, {"x"});
	ASSERT_NE(sOlder.Variable("gl_Position"), nullptr);
	// Same stage and tokens as before, one version earlier: the variable is there, but no block
	// has claimed it.
	EXPECT_EQ(sOlder.Variable("gl_Position")->ui32BlockId, 0u);

	/* Marks of single variables. */
	BuiltInTable sFragment(GLSL_LANGUAGE_DESKTOP, 450, 1, {"x"});
	EXPECT_EQ(sFragment.Variable("gl_FrontFacing")->eLValueState, 1u);
	// Tests one bit of the auxiliary flags and leaves the others open.
	EXPECT_EQ(sFragment.Variable("gl_Layer")->sType.ui32AuxiliaryFlags & 0x04u, 0x04u);

	/* Compute: the work-group size is a constant of the caller's values. */
	BuiltInTable sCompute(GLSL_LANGUAGE_DESKTOP, 430, 2, {"x"});
	// Needed for the comparison with the id that the compile state keeps for the work-group size.
	uint32_t ui32SizeId = 0;
	const GLSLVariableSymbol *psSize = static_cast<const GLSLVariableSymbol *>(
		FindSymbolByName(sCompute.psTable, "gl_WorkGroupSize", &ui32SizeId, false));
	ASSERT_NE(psSize, nullptr);
	EXPECT_EQ(sCompute.sState.sPrivate.sBuiltIns.ui32WorkGroupSizeSymbolId, ui32SizeId);
	EXPECT_EQ(psSize->sType.eTypeSpecifier, 16u);

	/* gl_ClipVertex is removed at 140; a compatibility context of 130 keeps it. */
	BuiltInTable sRemoved(GLSL_LANGUAGE_DESKTOP, 150, 0, {"gl_ClipVertex"});
	EXPECT_EQ(sRemoved.Variable("gl_ClipVertex"), nullptr);
	// The hook makes the context a compatibility one of version 130 before the built-ins are
	// declared. The lambda captures nothing, which is what lets it convert to the plain function
	// pointer that the fixture takes.
	BuiltInTable sKept(GLSL_LANGUAGE_DESKTOP, 150, 0, {"gl_ClipVertex"}, {}, [](BuiltInTable &sTable) {
		sTable.sState.sContext.bCompatibilityProfile = 1;
		sTable.sState.sContext.ui32ContextVersion = 130;
	});
	// Version, stage and tokens are those of the table above, so the context alone accounts for
	// the different outcome.
	EXPECT_NE(sKept.Variable("gl_ClipVertex"), nullptr);
}

} /* namespace */
