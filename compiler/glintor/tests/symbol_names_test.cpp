/*
 * Calls the helpers for symbol names, symbol records and default precision directly, without
 * parsing shader source. Tests that need a symbol table build their own ParseFixture, so ids,
 * counters and the internal error count do not carry over from one test to the next. Many checks
 * read that error count, because several helpers report an inconsistency there and still succeed.
 * Others compare pointers as well as values, to show that a stored record does not share memory
 * with the caller's template.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/info_log.h"
#include "glsl/sema/literal_constants.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/symbol_table.h"
#include "parse_fixture.h"

namespace
{

// Takes ownership of the text: it is copied into a string and then freed. A null result becomes a
// visible placeholder, so a failed call shows up as a mismatch instead of a crash, and free
// accepts the null.
std::string Owned(char *pszText)
{
	std::string sText = pszText != nullptr ? pszText : "<null>";
	free(pszText);
	return sText;
}

// A mangled function name is the plain name, a marker, and then the parameter types run together
// with no separator.
TEST(MangledNames, FunctionAndMethodForms)
{
	ParseFixture sFixture;
	GLSLFullySpecifiedType asTypes[3] = {};
	asTypes[0].eTypeSpecifier = GLSL_TYPE_FLOAT;
	asTypes[1].eTypeSpecifier = 8; /* vec3 */
	int32_t ai32Sizes[] = {2};
	asTypes[1].ui32ArrayDimensionCount = 1;
	asTypes[1].pi32ArraySizes = ai32Sizes;
	// The float contributes "float" and the array contributes its element type, empty brackets and
	// the size in brackets, "vec3[][2]".
	EXPECT_EQ(Owned(MangleFunctionName(sFixture.psTable, nullptr, "f", 2, asTypes)), "f@fn@floatvec3[][2]");

	GLSLFullySpecifiedType asMethod[2] = {};
	asMethod[0].eTypeSpecifier = GLSL_TYPE_THIS;
	asMethod[1].eTypeSpecifier = GLSL_TYPE_INT;
	// A method has its struct's name in front, joined by an underscore, and a different marker.
	// Its first parameter is the object itself, written as "this".
	EXPECT_EQ(Owned(MangleFunctionName(sFixture.psTable, "S", "m", 2, asMethod)), "S_m@method@thisint");
	// With no parameters the name ends right after the marker, and the type array may be null.
	EXPECT_EQ(Owned(MangleFunctionName(sFixture.psTable, nullptr, "main", 0, nullptr)), "main@fn@");

	/* A struct parameter names its base definition. */
	GLSLStructSymbol *psBase = static_cast<GLSLStructSymbol *>(calloc(1, sizeof(GLSLStructSymbol)));
	psBase->eKind = GLSL_SYMBOL_STRUCT;
	uint32_t ui32Base = 0;
	ASSERT_TRUE(AddSymbol(sFixture.psTable, "Light@@struct_def", psBase, sizeof(*psBase), false, &ui32Base, FreeStructSymbol));
	GLSLStructSymbol *psVariant = static_cast<GLSLStructSymbol *>(calloc(1, sizeof(GLSLStructSymbol)));
	psVariant->eKind = GLSL_SYMBOL_STRUCT;
	// This link leads from the variant back to the plain struct, whose name is the one that
	// mangling needs.
	psVariant->ui32BaseDefinitionId = ui32Base;
	uint32_t ui32Variant = 0;
	ASSERT_TRUE(AddSymbol(sFixture.psTable, "Light@1@struct_def", psVariant, sizeof(*psVariant), false, &ui32Variant,
	                      FreeStructSymbol));
	GLSLFullySpecifiedType sStruct{};
	sStruct.eTypeSpecifier = GLSL_TYPE_STRUCT;
	sStruct.ui32NamedTypeId = ui32Variant;
	// The parameter refers to Light@1@struct_def, yet only "Light" appears after "struct": the
	// variant number and the suffix stay out of the function name.
	EXPECT_EQ(Owned(MangleFunctionName(sFixture.psTable, nullptr, "g", 1, &sStruct)), "g@fn@structLight");

	EXPECT_EQ(Owned(MangleSubroutineTypeName("shade")), "@sub_type@shade");
}

/* The name writer against snprintf on the same values, and its truncation. */
TEST(MangledNames, NameWriterMatchesPrintf)
{
	// The limits are included because the smallest value of a signed type has no positive
	// counterpart of the same width, so simply negating it before writing the digits would
	// overflow.
	const int64_t ai64Signed[] = {0, 7, -1, 2147483647, -2147483647 - 1, INT64_MIN, INT64_MAX};
	for (int64_t i64Value : ai64Signed)
	{
		char acOurs[32], acPrinted[32];
		// The writer is a temporary that is gone at the end of this statement, so the buffer must
		// already hold terminated text by then.
		GLSLNameWriter(acOurs).Append("[").AppendSigned(i64Value).Append("]");
		// The cast matches the argument to %lld, since int64_t need not be long long on every
		// platform.
		snprintf(acPrinted, sizeof(acPrinted), "[%lld]", static_cast<long long>(i64Value));
		EXPECT_STREQ(acOurs, acPrinted);
	}
	// 9 and 10 lie on either side of the step from one digit to two, and the largest value has 20
	// digits, which fits the buffer.
	const uint64_t aui64Unsigned[] = {0, 9, 10, 4294967295u, UINT64_MAX};
	for (uint64_t ui64Value : aui64Unsigned)
	{
		char acOurs[32], acPrinted[32];
		GLSLNameWriter(acOurs).AppendUnsigned(ui64Value);
		snprintf(acPrinted, sizeof(acPrinted), "%llu", static_cast<unsigned long long>(ui64Value));
		EXPECT_STREQ(acOurs, acPrinted);
		// A new writer on the same buffer starts at its beginning and replaces the decimal text.
		// The result is padded to 16 upper-case digits, so 10 becomes 000000000000000A.
		GLSLNameWriter(acOurs).AppendHex(ui64Value, 16);
		snprintf(acPrinted, sizeof(acPrinted), "%.16llX", static_cast<unsigned long long>(ui64Value));
		EXPECT_STREQ(acOurs, acPrinted);
	}
	// Six bytes hold five characters and the terminator. Of "abc" and "12345" only "abc12" is
	// stored, but the length still counts all 8, so a caller can tell that the text was cut.
	char acShort[6];
	GLSLNameWriter sShort(acShort);
	sShort.Append("abc").AppendUnsigned(12345);
	EXPECT_STREQ(acShort, "abc12");
	EXPECT_EQ(sShort.Length(), 8u);
	// With no buffer the writer only measures: 8 characters for "@result_" and 3 for "100" give
	// 11.
	GLSLNameWriter sMeasure(nullptr, 0);
	EXPECT_EQ(sMeasure.Append("@result_").AppendUnsigned(100).Length(), 11u);
}

/* Literal constants are named by their value and precision. */
TEST(MangledNames, LiteralConstantNames)
{
	ParseFixture sFixture;
	GLSLCompilerPrivateState *psPrivate = &sFixture.sState.sPrivate;
	uint32_t ui32Id = 0;
	// The id is captured by reference, so each call names the constant declared last.
	auto Name = [&]() { return std::string(GetSymbolNameById(sFixture.psTable, ui32Id)); };
	ASSERT_TRUE(DeclareIntConstant(psPrivate, sFixture.psTable, -2147483647 - 1, GLSL_PRECISION_HIGH, &ui32Id));
	EXPECT_EQ(Name(), "-2147483648_high");
	// Precision 0 adds no suffix; the trailing u belongs to the unsigned value itself.
	ASSERT_TRUE(DeclareUintConstant(psPrivate, sFixture.psTable, 4294967295u, 0, &ui32Id));
	EXPECT_EQ(Name(), "4294967295u");
	ASSERT_TRUE(DeclareBoolConstant(psPrivate, sFixture.psTable, false, GLSL_PRECISION_LOW, &ui32Id));
	EXPECT_EQ(Name(), "false_low");
	// A float is named by its bit pattern in eight hex digits, and 1.0 is 3F800000.
	ASSERT_TRUE(DeclareFloatConstant(psPrivate, sFixture.psTable, GLSL_PRECISION_MEDIUM, &ui32Id, 1.0f));
	EXPECT_EQ(Name(), "3F800000_med");
	// Only the sign bit is set in negative zero. Naming by bits keeps it apart from positive zero,
	// although the two compare equal.
	ASSERT_TRUE(DeclareFloatConstant(psPrivate, sFixture.psTable, 0, &ui32Id, -0.0f));
	EXPECT_EQ(Name(), "80000000");
	EXPECT_EQ(sFixture.sState.sList.ui32InternalErrorCount, 0u);
	/* A precision outside the table: the name goes without a suffix, with an internal error. */
	ASSERT_TRUE(DeclareIntConstant(psPrivate, sFixture.psTable, 5, 9, &ui32Id));
	EXPECT_EQ(Name(), "5");
	EXPECT_EQ(sFixture.sState.sList.ui32InternalErrorCount, 1u);
}

// The name of a temporary contains a running counter. Measuring the name leaves the counter alone,
// and writing the name advances it.
TEST(MangledNames, ResultTemporaries)
{
	ParseFixture sFixture;
	GLSLStructSymbol *psStruct = static_cast<GLSLStructSymbol *>(calloc(1, sizeof(GLSLStructSymbol)));
	psStruct->eKind = GLSL_SYMBOL_STRUCT;
	uint32_t ui32Struct = 0;
	ASSERT_TRUE(AddSymbol(sFixture.psTable, "S@@struct_def", psStruct, sizeof(*psStruct), false, &ui32Struct, FreeStructSymbol));

	sFixture.psContext->ui32ResultCounter = 4;
	char acName[64];
	// The length must be taken before the name is written, because it depends on the current
	// counter: going from 9 to 10 would make the name one character longer.
	EXPECT_EQ(ResultTempNameLength(sFixture.psContext, GLSL_TYPE_STRUCT, ui32Struct), strlen("@result_S_struct@4"));
	ResultTempName(sFixture.psContext, acName, sizeof(acName), GLSL_TYPE_STRUCT, ui32Struct);
	EXPECT_STREQ(acName, "@result_S_struct@4");
	EXPECT_EQ(sFixture.psContext->ui32ResultCounter, 5u);
	// A type that is not a struct is named by its keyword alone. This call uses 5 and moves the
	// counter on to 6.
	ResultTempName(sFixture.psContext, acName, sizeof(acName), GLSL_TYPE_VEC4, 0);
	EXPECT_STREQ(acName, "@result_vec4@5");

	/* A nameless struct counts an internal error and leaves the counter. */
	ResultTempName(sFixture.psContext, acName, sizeof(acName), GLSL_TYPE_STRUCT, 0x0FFFFFFu);
	EXPECT_STREQ(acName, "");
	// Still 6, so a failed call does not use up a number.
	EXPECT_EQ(sFixture.psContext->ui32ResultCounter, 6u);
	EXPECT_EQ(ResultTempNameLength(sFixture.psContext, GLSL_TYPE_STRUCT, 0x0FFFFFFu), 0u);
	// The failed write and the failed measurement count one error each.
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 2u);
}

// A default precision lives in two places: as a symbol in the current scope, and in an array on
// the context that serves as a cache for some types. The test changes scopes and checks that the
// two stay in step.
TEST(DefaultPrecision, ScopesAndCache)
{
	ParseFixture sFixture;
	GLSLParseContext *psContext = sFixture.psContext;
	// Only the cache is written here and no symbol exists yet, so the lookup below must be
	// answered from the array.
	psContext->aeDefaultPrecisions[0] = GLSL_PRECISION_MEDIUM;
	EXPECT_EQ(GetDefaultPrecision(psContext, GLSL_TYPE_FLOAT), GLSL_PRECISION_MEDIUM);
	EXPECT_EQ(GetDefaultPrecision(psContext, 86), 0u); /* an image type: not cached */
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 1u);

	ASSERT_TRUE(SetDefaultPrecision(psContext, GLSL_PRECISION_LOW, GLSL_TYPE_FLOAT));
	// Taken after the first default has been entered, so that the second one in the same scope can
	// be shown to add no entry.
	const uint32_t ui32Entries = sFixture.psTable->ui32EntryCount;
	ASSERT_TRUE(SetDefaultPrecision(psContext, GLSL_PRECISION_HIGH, GLSL_TYPE_FLOAT));
	EXPECT_EQ(sFixture.psTable->ui32EntryCount, ui32Entries); /* one symbol, updated */
	EXPECT_EQ(GetDefaultPrecision(psContext, GLSL_TYPE_FLOAT), GLSL_PRECISION_HIGH);

	ASSERT_TRUE(PushScope(sFixture.psTable));
	// In a new scope this hides the outer high default and does not overwrite it; the outer value
	// has to come back later.
	ASSERT_TRUE(SetDefaultPrecision(psContext, GLSL_PRECISION_LOW, GLSL_TYPE_FLOAT));
	EXPECT_EQ(psContext->aeDefaultPrecisions[0], GLSL_PRECISION_LOW);
	EXPECT_EQ(GetDefaultPrecision(psContext, GLSL_TYPE_FLOAT), GLSL_PRECISION_LOW);
	// The test makes no separate call to leave the scope: after this one, both the cache and the
	// lookup give the outer value again.
	ASSERT_TRUE(RefreshDefaultPrecisions(psContext));
	EXPECT_EQ(psContext->aeDefaultPrecisions[0], GLSL_PRECISION_HIGH);
	EXPECT_EQ(GetDefaultPrecision(psContext, GLSL_TYPE_FLOAT), GLSL_PRECISION_HIGH);

	ASSERT_TRUE(SetDefaultPrecision(psContext, GLSL_PRECISION_MEDIUM, GLSL_TYPE_UINT));
	EXPECT_EQ(psContext->aeDefaultPrecisions[1], GLSL_PRECISION_MEDIUM);

	/* A default set only in an inner scope is gone once the scope ends; a
	 * type never named has none. */
	ASSERT_TRUE(PushScope(sFixture.psTable));
	ASSERT_TRUE(SetDefaultPrecision(psContext, GLSL_PRECISION_LOW, GLSL_TYPE_SAMPLER2D));
	EXPECT_EQ(GetDefaultPrecision(psContext, GLSL_TYPE_SAMPLER2D), GLSL_PRECISION_LOW);
	ASSERT_TRUE(RefreshDefaultPrecisions(psContext));
	EXPECT_EQ(GetDefaultPrecision(psContext, GLSL_TYPE_SAMPLER2D), 0u);
	EXPECT_EQ(GetDefaultPrecision(psContext, GLSL_TYPE_SAMPLERCUBE), 0u);
	// The inner scope set only the sampler default, so the float default must come through
	// unchanged.
	EXPECT_EQ(GetDefaultPrecision(psContext, GLSL_TYPE_FLOAT), GLSL_PRECISION_HIGH);
}

// Covers adding a record under a new name, adding it again under a name already taken, and
// declaring a variable from a few plain arguments.
TEST(VariableSymbols, AddAndDeclare)
{
	ParseFixture sFixture;
	GLSLVariableSymbol sTemplate;
	// The template is uninitialised until this call, which must come before any of its fields is
	// read or set.
	InitFullySpecifiedType(&sTemplate);
	EXPECT_EQ(sTemplate.sType.eDeclaredPrecision, GLSL_DECLARED_PRECISION_NONE);
	EXPECT_EQ(sTemplate.i32OuterArraySize, -1);
	sTemplate.sType.eTypeSpecifier = GLSL_TYPE_FLOAT;
	sTemplate.sPositionPattern.ui32Form = 2; /* a template never passes its pattern on */
	int32_t ai32Sizes[] = {3};
	sTemplate.sType.ui32ArrayDimensionCount = 1;
	sTemplate.sType.pi32ArraySizes = ai32Sizes;

	uint32_t ui32First = 0;
	ASSERT_TRUE(AddVariableSymbol(&sFixture.List(), sFixture.psTable, "v", &sTemplate, false, &ui32First));
	GLSLVariableSymbol *psCopy = sFixture.VariableData(ui32First);
	// The sizes are copied along with the record: the pointer differs while the value is the same,
	// so the symbol does not depend on the local array.
	EXPECT_NE(psCopy->sType.pi32ArraySizes, ai32Sizes);
	EXPECT_EQ(psCopy->sType.pi32ArraySizes[0], 3);
	// The stored form is 3, although the template was set to 2 above.
	EXPECT_EQ(psCopy->sPositionPattern.ui32Form, 3u);

	/* Allowed to exist: the first declaration stays. */
	sTemplate.sType.eTypeSpecifier = GLSL_TYPE_INT;
	uint32_t ui32Second = 0;
	ASSERT_TRUE(AddVariableSymbol(&sFixture.List(), sFixture.psTable, "v", &sTemplate, true, &ui32Second));
	// The caller gets the id of the existing symbol, and the int type now in the template is
	// ignored.
	EXPECT_EQ(ui32Second, ui32First);
	EXPECT_EQ(sFixture.VariableData(ui32First)->sType.eTypeSpecifier, GLSL_TYPE_FLOAT);
	/* Not allowed: an internal error, and the id slot is cleared. */
	EXPECT_FALSE(AddVariableSymbol(&sFixture.List(), sFixture.psTable, "v", &sTemplate, false, &ui32Second));
	EXPECT_EQ(ui32Second, 0u);
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 1u);

	struct Case
	{
		int32_t i32Size;
		uint32_t eArrayState;
		int32_t i32Outer;
	};
	// Size 0 means no array, -1 an array without a size, and a positive number an array of that
	// size. The outer size is -1 in the first two cases, so only the array state and the dimension
	// count tell them apart.
	const Case kCases[] = {{0, 1, -1}, {-1, 2, -1}, {8, 3, 8}};
	for (const Case &sCase : kCases)
	{
		// Gives s0, s-1 and s8, so the three declarations do not collide in the shared table.
		const std::string sName = "s" + std::to_string(sCase.i32Size);
		uint32_t ui32Id = 0;
		ASSERT_TRUE(DeclareSimpleVariable(&sFixture.sState.sPrivate, sFixture.psTable, sName.c_str(), sCase.i32Size, 188,
		                                  GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM, GLSL_PRECISION_HIGH, &ui32Id));
		const GLSLVariableSymbol *psVariable = sFixture.VariableData(ui32Id);
		EXPECT_EQ(psVariable->eArrayState, sCase.eArrayState);
		EXPECT_EQ(psVariable->i32OuterArraySize, sCase.i32Outer);
		EXPECT_EQ(psVariable->ui32BuiltInVariableId, 188u);
		EXPECT_EQ(psVariable->sType.ui32ArrayDimensionCount, sCase.i32Size == 0 ? 0u : 1u);
	}
}

// Checks which faults in a prepared record are only counted and which make the declaration fail.
TEST(VariableSymbols, DeclaringPreparedRecords)
{
	ParseFixture sFixture;
	GLSLCompilerPrivateState *psPrivate = &sFixture.sState.sPrivate;
	GLSLVariableSymbol sParameter;
	InitFullySpecifiedType(&sParameter);
	sParameter.sType.eTypeSpecifier = GLSL_TYPE_FLOAT;
	sParameter.sType.eStorageQualifier = GLSL_STORAGE_NONE;
	sParameter.sType.eParameterDirection = 1;
	sParameter.eLValueState = GLSL_LVALUE_WRITABLE;
	uint32_t ui32Id = 0;
	EXPECT_TRUE(DeclareParameterSymbol(psPrivate, sFixture.psTable, "p", &sParameter, &ui32Id));
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 0u);
	/* Inconsistencies are counted, and the parameter is declared all the same. */
	sParameter.sType.eParameterDirection = 0;
	sParameter.sType.eStorageQualifier = GLSL_STORAGE_UNIFORM;
	EXPECT_TRUE(DeclareParameterSymbol(psPrivate, sFixture.psTable, "q", &sParameter, &ui32Id));
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 2u);
	// A wrong kind on a variable record is refused outright, whereas the function record below has
	// its kind put right and is accepted.
	sParameter.eKind = GLSL_SYMBOL_FUNCTION;
	EXPECT_FALSE(DeclareVariableSymbol(psPrivate, sFixture.psTable, "r", &sParameter, false, &ui32Id));

	GLSLFunctionSymbol sFunction{};
	sFunction.eKind = GLSL_SYMBOL_CALL_RESULT; /* corrected, and counted */
	// A local array gives the name an address that can be compared with the stored one.
	char acName[] = "f";
	sFunction.pszName = acName;
	sFunction.eClass = GLSL_FUNCTION_USER;
	GLSLFullySpecifiedType asParameters[1] = {};
	int32_t ai32Sizes[] = {4};
	asParameters[0].eTypeSpecifier = GLSL_TYPE_VEC4;
	asParameters[0].ui32ArrayDimensionCount = 1;
	asParameters[0].pi32ArraySizes = ai32Sizes;
	uint32_t aui32ParameterIds[] = {77};
	sFunction.ui32ParameterCount = 1;
	sFunction.psParameterTypes = asParameters;
	sFunction.pui32ParameterIds = aui32ParameterIds;
	// Earlier steps have already counted errors, so the check below looks at the increase and not
	// at the total.
	const uint32_t ui32Errors = sFixture.List().ui32InternalErrorCount;
	uint32_t ui32Function = 0;
	ASSERT_TRUE(DeclareFunctionSymbol(psPrivate, sFixture.psTable, "f@fn@vec4[][4]", &sFunction, &ui32Function));
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, ui32Errors + 1);
	const GLSLFunctionSymbol *psCopy = static_cast<const GLSLFunctionSymbol *>(GetSymbolDataById(sFixture.psTable, ui32Function));
	EXPECT_EQ(psCopy->eKind, GLSL_SYMBOL_FUNCTION);
	EXPECT_STREQ(psCopy->pszName, "f");
	// The name and the array sizes must be the symbol's own copies, not pointers into the caller's
	// locals.
	EXPECT_NE(psCopy->pszName, acName);
	EXPECT_NE(psCopy->psParameterTypes[0].pi32ArraySizes, ai32Sizes);
	EXPECT_EQ(psCopy->psParameterTypes[0].pi32ArraySizes[0], 4);
	EXPECT_EQ(psCopy->pui32ParameterIds[0], 77u);
	// A second declaration under the same mangled name fails, even with an identical record.
	EXPECT_FALSE(DeclareFunctionSymbol(psPrivate, sFixture.psTable, "f@fn@vec4[][4]", &sFunction, &ui32Function));
}

TEST(VariableSymbols, NamingUtilities)
{
	ParseFixture sFixture;
	char acBase[32];
	// The base name ends at the first @, so "f@fn@float" gives "f". A name without an @ is copied
	// whole.
	EXPECT_STREQ(CopyBaseName("f@fn@float", acBase), "f");
	EXPECT_STREQ(CopyBaseName("plain", acBase), "plain");

	InfoLog sLog{};
	sLog.ui32Growable = 1;
	AppendPrecisionSuffix(&sFixture.List(), &sLog, GLSL_PRECISION_MEDIUM);
	// No precision appends nothing and counts no error, which is why the text runs straight from
	// "_med" to "_high".
	AppendPrecisionSuffix(&sFixture.List(), &sLog, GLSL_PRECISION_NONE);
	AppendPrecisionSuffix(&sFixture.List(), &sLog, GLSL_PRECISION_HIGH);
	EXPECT_STREQ(sLog.pszText, "_med_high");
	AppendPrecisionSuffix(&sFixture.List(), &sLog, 7);
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 1u);
	InfoLogFree(&sLog);

	GLSLCompilerPrivateState *psPrivate = &sFixture.sState.sPrivate;
	EXPECT_STREQ(GetBlockStorageKeyword(psPrivate, GLSL_STORAGE_UNIFORM), "uniform");
	EXPECT_STREQ(GetBlockStorageKeyword(psPrivate, 16), "out");
	EXPECT_STREQ(GetBlockStorageKeyword(psPrivate, 19), "patch");
	// A storage that is not used for blocks gives an empty string, not null, and counts one more
	// error.
	EXPECT_STREQ(GetBlockStorageKeyword(psPrivate, GLSL_STORAGE_CONST), "");
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 2u);

	/* A name set, with a second entry whose hash is forced equal to the first. */
	GLSLToken asTokens[] = {MakeToken(GLSL_TOKEN_IDENTIFIER, "gl_Position"), MakeToken(GLSL_TOKEN_IDENTIFIER, "gl_Other")};
	const uint32_t ui32Hash = SymbolNameHash("gl_Position", 11);
	// Entry i of the set pairs a token index with a hash, so the two arrays have to be kept in the
	// same order.
	uint32_t aui32Indexes[] = {0, 1};
	uint32_t aui32Hashes[] = {ui32Hash, ui32Hash};
	GLSLNameSet sSet{asTokens, aui32Indexes, aui32Hashes, 2, nullptr, 0};
	// Both entries carry the same hash, so the text must be compared too before a name counts as
	// found.
	EXPECT_TRUE(IsNameInList(&sSet, "gl_Position"));
	EXPECT_FALSE(IsNameInList(&sSet, "gl_PositionX"));
	// With its hash cleared, entry 0 is passed over although its text matches. Entry 1 has the
	// right hash but the text gl_Other, so nothing is found: a match needs both.
	aui32Hashes[0] = 0;
	EXPECT_FALSE(IsNameInList(&sSet, "gl_Position"));

	// Starts zeroed, with no members, so the added member must end up at index 0.
	GLSLStructSymbol *psStruct = static_cast<GLSLStructSymbol *>(calloc(1, sizeof(GLSLStructSymbol)));
	const int32_t i32Size = 8;
	ASSERT_TRUE(AddClipDistanceMember(psStruct, &i32Size));
	ASSERT_EQ(psStruct->ui32MemberCount, 1u);
	EXPECT_STREQ(psStruct->psMembers[0].pszName, "gl_ClipDistance");
	EXPECT_EQ(psStruct->psMembers[0].sVariable.i32OuterArraySize, 8);
	EXPECT_EQ(psStruct->psMembers[0].sVariable.ui32SizeFlags, 3u);
	EXPECT_EQ(psStruct->psMembers[0].sVariable.sType.pi32ArraySizes[0], 8);
	// This record was never put into a symbol table, so the test has to free it itself.
	FreeStructSymbol(psStruct);
}

// The standard's name becomes a constant symbol whose id is stored in the returned node. A name
// that is not recognised gives no node and counts an internal error.
TEST(VariableSymbols, YuvColourStandardConstants)
{
	ParseFixture sFixture;
	GLSLToken sToken = MakeToken(492, "itu_709");
	GLSLSyntaxNode *psNode = DeclareYuvCscStandardConstant(sFixture.psContext, &sToken);
	ASSERT_NE(psNode, nullptr);
	const GLSLVariableSymbol *psConstant = sFixture.VariableData(psNode->ui32SymbolId);
	ASSERT_NE(psConstant, nullptr);
	EXPECT_EQ(psConstant->sType.eTypeSpecifier, 85u);
	// The value is held behind an untyped pointer and is read as a 32-bit integer; itu_709 is
	// stored as 2.
	EXPECT_EQ(*static_cast<const int32_t *>(psConstant->pvConstantValue), 2);
	GLSLToken sOther = MakeToken(GLSL_TOKEN_IDENTIFIER, "itu_2020");
	EXPECT_EQ(DeclareYuvCscStandardConstant(sFixture.psContext, &sOther), nullptr);
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 1u);
}

} /* namespace */
