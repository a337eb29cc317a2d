/*
 * Built-in variables declared on demand: a built-in the shader declared is
 * reused and marked (its own id, the flat bit of an integer fragment input,
 * the use bit of the primitive-id outputs); ids and names the start-up maps
 * do not know give 0 without touching the symbol table; a built-in the
 * shader did not declare is added from its declaration row, and the
 * tessellation-evaluation built-ins get the caller's constants.
 */
#include <gtest/gtest.h>

#include <vector>

#include "api/compiler_private_state.h"
#include "api/startup_tables.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_use.h"
#include "tests/parse_fixture.h"

namespace
{

/* The test's names in the process-wide id-to-name map, which is restored
 * afterwards. */
class BuiltinSymbolsTest : public ::testing::Test
{
  protected:
	// The declaration step turns an id into a name through this map, so the fixture's four names
	// are laid over whatever start-up put there. The copy is taken before the loop; taken after
	// it, the restore would leave the test's names behind.
	void SetUp() override
	{
		saved = BuiltinVariableNamesById();
		for (const auto &entry : kNames)
		{
			BuiltinVariableNamesById()[entry.second] = entry.first;
		}
	}
	void TearDown() override
	{
		// Putting back whole maps undoes overwritten entries as well as added ones.
		// BuiltinRowsTest needs no TearDown of its own, because both copies were made before its
		// additions.
		BuiltinVariableNamesById() = saved;
		BuiltinDeclarationRows() = savedRows;
	}

	static constexpr uint32_t kPrimitiveIdIn = 60;
	static constexpr uint32_t kPointCoordIn = GLSL_BUILTIN_VAR_POINT_COORD;
	// Has a name in the map and no declaration row, so a request for it gets past the name lookup
	// and stops at the missing row.
	static constexpr uint32_t kUndeclared = 61;
	// Pairs hold the name first and the id second, the reverse of the map's key order, which is
	// why SetUp indexes with entry.second.
	const std::pair<const char *, uint32_t> kNames[4] = {
		{"gl_KVTPrimID_VsTeOut", GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT},
		{"gl_PrimitiveID", kPrimitiveIdIn},
		{"gl_PointCoord", kPointCoordIn},
		{"gl_KVTNeverDeclared", kUndeclared},
	};
	std::map<uint32_t, std::string> saved;
	// Copied by the member initialiser while the fixture object is constructed, hence before SetUp
	// can touch the rows. GoogleTest builds a new fixture object per test, so the copy is renewed
	// each time.
	GLSLBuiltinDeclarationMap savedRows = BuiltinDeclarationRows();
};

/* Built-ins the shader never declared, added from their rows. */
class BuiltinRowsTest : public BuiltinSymbolsTest
{
  protected:
	void SetUp() override
	{
		// Must come first: the base saves the name map here, and names added before that call
		// would become part of the saved copy and outlive the test.
		BuiltinSymbolsTest::SetUp();
		for (const auto &entry : kRowNames)
		{
			BuiltinVariableNamesById()[entry.second] = entry.first;
		}
		/* Rows give: type word (element count, negative: the caller's),
		 * type specifier, storage, default precision. */
		auto &rows = BuiltinDeclarationRows();
		// Keyed by built-in id and stage. The count of -1 hands the array size to the third
		// argument of DeclareBuiltinVariable: 3 declares an int array of three, 0 a plain int.
		rows[{kSlice, GLSL_BUILTIN_ROW_ANY_STAGE}] = {-1, {GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM}, GLSL_PRECISION_HIGH};
		// Registered for the geometry stage alone, so the same id requested for a vertex shader
		// finds no row.
		rows[{kLayerOut, GLSL_SHADER_GEOMETRY}] = {0, {GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_OUT}, GLSL_PRECISION_HIGH};
		// The enumerator count stands in for a type specifier that does not exist, which makes the
		// row unusable while its key and name are still found.
		rows[{kBadRow, GLSL_BUILTIN_ROW_ANY_STAGE}] = {0, {GLSL_TYPE_SPECIFIER_COUNT, GLSL_STORAGE_UNIFORM}, 0};
		// The fixed count of 4 decides the length of the hidden constant: a shorter caller's map
		// is filled up with zeros and a longer one is cut.
		rows[{GLSL_BUILTIN_VAR_TESS_EVAL_INPUT_MAP, GLSL_BUILTIN_ROW_ANY_STAGE}] = {
			4, {GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM}, GLSL_PRECISION_HIGH};
		rows[{GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE, GLSL_BUILTIN_ROW_ANY_STAGE}] = {
			0, {GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM}, GLSL_PRECISION_HIGH};
	}

	static constexpr uint32_t kSlice = 171;
	static constexpr uint32_t kLayerOut = 124;
	static constexpr uint32_t kBadRow = 62;
	const std::pair<const char *, uint32_t> kRowNames[5] = {
		{"gl_KVTImageSlice", kSlice},
		{"gl_KVTLayer", kLayerOut},
		{"gl_KVTBadRow", kBadRow},
		{"gl_KVTTessEvalInputMap", GLSL_BUILTIN_VAR_TESS_EVAL_INPUT_MAP},
		{"gl_KVTTessInCPSize", GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE},
	};

	/* The hidden constant named pszName: its words, empty when absent. */
	static std::vector<uint32_t> ConstantWords(ParseFixture &fixture, const char *pszName)
	{
		uint32_t id = 0;
		// The cast is unchecked, so pszName has to name a variable symbol. The id is an output the
		// lookup wants and this helper ignores.
		auto *symbol = static_cast<const GLSLVariableSymbol *>(FindSymbolByName(fixture.psTable, pszName, &id, false));
		// A missing symbol and a symbol without a value both come back as an empty vector; a
		// caller that must tell them apart has to look the symbol up itself.
		if (symbol == nullptr || symbol->pvConstantValue == nullptr)
		{
			return {};
		}
		const auto *words = static_cast<const uint32_t *>(symbol->pvConstantValue);
		// ui32DataSize counts bytes, so a 16-byte constant yields four words.
		return std::vector<uint32_t>(words, words + symbol->ui32DataSize / sizeof(uint32_t));
	}
};

TEST_F(BuiltinSymbolsTest, DeclaredBuiltinsAreReusedAndMarked)
{
	struct Case
	{
		const char *name;
		uint32_t builtin;
		uint32_t type;
		uint32_t storage;
		bool flat;
		bool used;
	};
	// The rows separate the two marks. Flat needs both an integer type and a fragment input: the
	// int vertex output and the float fragment input stay without it. The read bit belongs to the
	// primitive-id output, not to the other two.
	const Case cases[] = {
		{"gl_KVTPrimID_VsTeOut", GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_OUT, false,
	     true},
		{"gl_PrimitiveID", kPrimitiveIdIn, GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_IN, true, false},
		{"gl_PointCoord", kPointCoordIn, GLSL_TYPE_FLOAT, GLSL_STORAGE_FRAGMENT_IN, false, false},
	};
	for (const Case &c : cases)
	{
		// A fresh symbol table per row keeps one row's declarations from satisfying the next row's
		// lookup.
		ParseFixture fixture(GLSL_SHADER_FRAGMENT);
		const uint32_t id = fixture.Variable(c.name, c.type, c.storage, c.builtin);
		GLSLCompileStep step("Deserialize", &fixture.sState.sPrivate, fixture.psTable);
		// The id must be the one the shader's own declaration received; a different id would mean
		// a second symbol had been added beside it.
		EXPECT_EQ(step.DeclareBuiltinVariable(GLSL_SHADER_FRAGMENT, c.builtin, 0, 0), id) << c.name;
		EXPECT_EQ(step.DeclareBuiltinVariable(GLSL_SHADER_FRAGMENT, c.builtin, 0, 0), id) << "declared once";
		const GLSLVariableSymbol *symbol = fixture.VariableData(id);
		EXPECT_EQ(symbol->ui32SelfId, id) << c.name;
		EXPECT_EQ((symbol->sType.ui32AuxiliaryFlags & GLSL_AUXILIARY_FLAT) != 0, c.flat) << c.name;
		EXPECT_EQ((symbol->ui32UsageFlags & GLSL_USE_READ) != 0, c.used) << c.name;
		EXPECT_FALSE(step.failed);
		EXPECT_EQ(fixture.List().ui32InternalErrorCount, 0u);
	}
}

TEST_F(BuiltinSymbolsTest, UnknownBuiltinsGiveZero)
{
	ParseFixture fixture(GLSL_SHADER_VERTEX);
	GLSLCompileStep step("Deserialize", &fixture.sState.sPrivate, fixture.psTable);
	EXPECT_EQ(step.DeclareBuiltinVariable(GLSL_SHADER_VERTEX, 9999, 0, 0), 0u) << "an id the map lacks";
	EXPECT_EQ(step.DeclareBuiltinVariable(GLSL_SHADER_VERTEX, kUndeclared, 0, 0), 0u)
		<< "a name neither declared nor described by a row";
	uint32_t id = 0;
	// A zero id alone would not prove that the table was left untouched, so the name is looked up
	// as well.
	EXPECT_EQ(FindSymbolByName(fixture.psTable, "gl_KVTNeverDeclared", &id, false), nullptr);
	// Not knowing a built-in is a silent outcome, unlike a row or argument that makes no sense,
	// which is counted as an internal error.
	EXPECT_EQ(fixture.List().ui32InternalErrorCount, 0u);
}

TEST_F(BuiltinRowsTest, UndeclaredBuiltinsComeFromTheirRows)
{
	struct Case
	{
		const char *name;
		uint32_t stage;
		uint32_t builtin;
		// Used as the element count where the row says -1. The gl_KVTLayer case passes 9 to show
		// that it is ignored when the row carries its own count of 0.
		uint32_t fallback;
		// Zero keeps the row's default precision; another valid code replaces it, as medium
		// replaces high in the second case.
		uint32_t override;
		uint32_t storage;
		uint32_t precision;
		uint32_t arrayState;
		int32_t outerSize;
		uint32_t lvalue;
	};
	// The first two cases share one row and differ in the caller's words alone: 3 and 0 give a
	// sized array at high precision, 0 and medium give a scalar with outer size -1. The uniforms
	// come out read-only and the vertex output writable.
	const Case cases[] = {
		{"gl_KVTImageSlice", GLSL_SHADER_FRAGMENT, kSlice, 3, 0, GLSL_STORAGE_UNIFORM, GLSL_PRECISION_HIGH,
	     GLSL_ARRAY_STATE_SIZED, 3, GLSL_LVALUE_READ_ONLY},
		{"gl_KVTImageSlice", GLSL_SHADER_FRAGMENT, kSlice, 0, GLSL_PRECISION_MEDIUM, GLSL_STORAGE_UNIFORM,
	     GLSL_PRECISION_MEDIUM, GLSL_ARRAY_STATE_NONE, -1, GLSL_LVALUE_READ_ONLY},
		{"gl_KVTLayer", GLSL_SHADER_GEOMETRY, kLayerOut, 9, 0, GLSL_STORAGE_VERTEX_OUT, GLSL_PRECISION_HIGH,
	     GLSL_ARRAY_STATE_NONE, -1, GLSL_LVALUE_WRITABLE},
	};
	for (const Case &c : cases)
	{
		ParseFixture fixture(c.stage);
		// An unrelated variable takes an id first, giving the built-in's id something to be
		// compared with.
		const uint32_t before = fixture.Variable("userValue", GLSL_TYPE_FLOAT, GLSL_STORAGE_NONE);
		GLSLCompileStep step("Deserialize", &fixture.sState.sPrivate, fixture.psTable);
		const uint32_t id = step.DeclareBuiltinVariable(c.stage, c.builtin, c.fallback, c.override);
		ASSERT_NE(id, 0u) << c.name << fixture.Messages();
		EXPECT_GT(id, before) << "ids come in order of addition";
		// The second request has to find the symbol the first one added, since adding the same
		// name again is refused as an error.
		EXPECT_EQ(step.DeclareBuiltinVariable(c.stage, c.builtin, c.fallback, c.override), id) << "declared once";
		const GLSLVariableSymbol *symbol = fixture.VariableData(id);
		EXPECT_STREQ(GetSymbolNameById(fixture.psTable, id), c.name);
		EXPECT_EQ(symbol->ui32BuiltInVariableId, c.builtin) << c.name;
		EXPECT_EQ(symbol->ui32SelfId, id) << c.name;
		EXPECT_EQ(symbol->sType.eTypeSpecifier, GLSL_TYPE_INT) << c.name;
		EXPECT_EQ(symbol->sType.eStorageQualifier, c.storage) << c.name;
		EXPECT_EQ(symbol->sType.ePrecision, c.precision) << c.name;
		EXPECT_EQ(symbol->eArrayState, c.arrayState) << c.name;
		EXPECT_EQ(symbol->i32OuterArraySize, c.outerSize) << c.name;
		EXPECT_EQ(symbol->sType.ui32ArrayDimensionCount, c.outerSize > 0 ? 1u : 0u) << c.name;
		EXPECT_EQ(symbol->eLValueState, c.lvalue) << c.name;
		EXPECT_EQ(fixture.List().ui32InternalErrorCount, 0u) << c.name;
	}
}

TEST_F(BuiltinRowsTest, RowsAndWordsWithoutMeaningAddNothing)
{
	ParseFixture fixture(GLSL_SHADER_GEOMETRY);
	GLSLCompileStep step("Deserialize", &fixture.sState.sPrivate, fixture.psTable);
	EXPECT_EQ(step.DeclareBuiltinVariable(GLSL_SHADER_GEOMETRY, kBadRow, 0, 0), 0u) << "a row's unknown type";
	// 0x80000000 is one more than a signed 32-bit size can hold, and the outer array size is
	// stored as int32_t.
	EXPECT_EQ(step.DeclareBuiltinVariable(GLSL_SHADER_GEOMETRY, kSlice, 0x80000000u, 0), 0u) << "an oversized array";
	EXPECT_EQ(step.DeclareBuiltinVariable(GLSL_SHADER_GEOMETRY, kSlice, 1, 7), 0u) << "an unknown precision";
	EXPECT_EQ(step.DeclareBuiltinVariable(GLSL_SHADER_VERTEX, kLayerOut, 0, 0), 0u) << "no row for the stage";
	uint32_t id = 0;
	EXPECT_EQ(FindSymbolByName(fixture.psTable, "gl_KVTBadRow", &id, false), nullptr);
	EXPECT_EQ(FindSymbolByName(fixture.psTable, "gl_KVTImageSlice", &id, false), nullptr);
	// Three errors for four requests: the unknown type, the oversized array and the unknown
	// precision are counted, while a stage without a row is passed over silently.
	EXPECT_EQ(fixture.List().ui32InternalErrorCount, 3u) << fixture.Messages();

	uint32_t first = 0;
	uint32_t second = 0;
	EXPECT_TRUE(AddBuiltinSymbol(&fixture.sState.sPrivate, fixture.psTable, "dummyDeserialization0", 0, 0,
	                             GLSL_TYPE_INT, GLSL_STORAGE_CONST, GLSL_PRECISION_HIGH, &first));
	EXPECT_FALSE(AddBuiltinSymbol(&fixture.sState.sPrivate, fixture.psTable, "dummyDeserialization0", 0, 0,
	                              GLSL_TYPE_INT, GLSL_STORAGE_CONST, GLSL_PRECISION_HIGH, &second))
		<< "a second symbol of the same name";
	// The count moves from 3 to 4, so the first addition reported nothing and the refused
	// duplicate reported once.
	EXPECT_EQ(fixture.List().ui32InternalErrorCount, 4u);
}

TEST_F(BuiltinRowsTest, TessellationBuiltinsTakeTheCallersConstants)
{
	struct Case
	{
		const char *what;
		uint32_t stage;
		std::vector<uint32_t> map;
		uint32_t controlPoints;
		std::vector<uint32_t> mapConstant;  /* empty: the built-in stays an input */
		std::vector<uint32_t> sizeConstant; /* likewise */
	};
	// With four elements in the row, {5, 7} becomes {5, 7, 0, 0} and the six-word map keeps its
	// first four words. The last case supplies three control points to a control shader, where the
	// size stays a uniform without a constant.
	const Case cases[] = {
		{"map and size", GLSL_SHADER_TESSELLATION_EVALUATION, {5, 7}, 3, {5, 7, 0, 0}, {3}},
		{"a longer map", GLSL_SHADER_TESSELLATION_EVALUATION, {1, 2, 3, 4, 5, 6}, 0, {1, 2, 3, 4}, {}},
		{"nothing given", GLSL_SHADER_TESSELLATION_EVALUATION, {}, 0, {}, {}},
		{"the size outside evaluation", GLSL_SHADER_TESSELLATION_CONTROL, {}, 3, {}, {}},
	};
	for (const Case &c : cases)
	{
		ParseFixture fixture(c.stage);
		GLSLPipelineSettings &settings = fixture.sState.sPrivate.sPipeline;
		settings.ui32TessEvalInputMapCount = static_cast<uint32_t>(c.map.size());
		// The settings borrow the vector's storage, which lives in cases for the whole test. An
		// empty map is passed as null explicitly because data() of an empty vector need not be
		// null.
		settings.pui32TessEvalInputMap = c.map.empty() ? nullptr : c.map.data();
		settings.ui32TessInputControlPointCount = c.controlPoints;
		GLSLCompileStep step("Deserialize", &fixture.sState.sPrivate, fixture.psTable);
		const uint32_t mapId = step.DeclareBuiltinVariable(c.stage, GLSL_BUILTIN_VAR_TESS_EVAL_INPUT_MAP, 0, 0);
		const uint32_t sizeId = step.DeclareBuiltinVariable(c.stage, GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE, 0, 0);
		// A fatal check, because the symbols behind these ids are dereferenced further down.
		ASSERT_NE(mapId, 0u) << c.what << fixture.Messages();
		ASSERT_NE(sizeId, 0u) << c.what << fixture.Messages();
		EXPECT_EQ(ConstantWords(fixture, "@init@constantData@int@1"), c.mapConstant) << c.what;
		EXPECT_EQ(ConstantWords(fixture, "@init@constantData@int@2"), c.sizeConstant) << c.what;
		const struct
		{
			uint32_t id;
			const char *constant;
			bool initialised;
		} builtins[] = {{mapId, "@init@constantData@int@1", !c.mapConstant.empty()},
		                {sizeId, "@init@constantData@int@2", !c.sizeConstant.empty()}};
		for (const auto &b : builtins)
		{
			const GLSLVariableSymbol *symbol = fixture.VariableData(b.id);
			uint32_t constantId = 0;
			auto *constant = static_cast<const GLSLVariableSymbol *>(
				FindSymbolByName(fixture.psTable, b.constant, &constantId, false));
			// With a constant, the built-in loses its uniform storage and points at the hidden
			// constant through its initialiser id. Without one, it stays a uniform with
			// initialiser 0 and no hidden symbol exists.
			if (b.initialised)
			{
				ASSERT_NE(constant, nullptr) << c.what;
				EXPECT_EQ(symbol->sType.eStorageQualifier, GLSL_STORAGE_NONE) << c.what;
				EXPECT_EQ(symbol->ui32InitialiserId, constantId) << c.what;
				EXPECT_EQ(constant->sType.eTypeSpecifier, GLSL_TYPE_INT) << c.what;
				EXPECT_EQ(constant->sType.eStorageQualifier, GLSL_STORAGE_CONST) << c.what;
				// The hidden constant is an ordinary symbol; only the variable it initialises
				// carries the built-in id.
				EXPECT_EQ(constant->ui32BuiltInVariableId, 0u) << c.what;
			}
			else
			{
				EXPECT_EQ(constant, nullptr) << c.what;
				EXPECT_EQ(symbol->sType.eStorageQualifier, GLSL_STORAGE_UNIFORM) << c.what;
				EXPECT_EQ(symbol->ui32InitialiserId, 0u) << c.what;
			}
		}
		EXPECT_EQ(fixture.List().ui32InternalErrorCount, 0u) << c.what;
	}
}

} // namespace
