/*
 * Built-in variables declared on demand: a built-in the shader declared is
 * reused and marked (its own id, the flat bit of an integer fragment input,
 * the use bit of the primitive-id outputs); ids and names the start-up maps
 * do not know give 0 without touching the symbol table.
 */
#include <gtest/gtest.h>

#include "api/startup_tables.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/sema/variable_use.h"
#include "tests/parse_fixture.h"

namespace
{

/* The test's names in the process-wide id map, which is restored afterwards. */
class BuiltinSymbolsTest : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		saved = BuiltinVariableIdsByName();
		for (const auto &entry : kNames)
		{
			BuiltinVariableIdsByName()[entry.first] = entry.second;
		}
	}
	void TearDown() override { BuiltinVariableIdsByName() = saved; }

	static constexpr uint32_t kPrimitiveIdIn = 60;
	static constexpr uint32_t kPointCoordIn = GLSL_BUILTIN_VAR_POINT_COORD;
	static constexpr uint32_t kUndeclared = 61;
	const std::pair<const char *, uint32_t> kNames[4] = {
		{"gl_KVTPrimID_VsTeOut", GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT},
		{"gl_PrimitiveID", kPrimitiveIdIn},
		{"gl_PointCoord", kPointCoordIn},
		{"gl_KVTNeverDeclared", kUndeclared},
	};
	std::map<std::string, uint32_t> saved;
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
	const Case cases[] = {
		{"gl_KVTPrimID_VsTeOut", GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_OUT, false,
	     true},
		{"gl_PrimitiveID", kPrimitiveIdIn, GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_IN, true, false},
		{"gl_PointCoord", kPointCoordIn, GLSL_TYPE_FLOAT, GLSL_STORAGE_FRAGMENT_IN, false, false},
	};
	for (const Case &c : cases)
	{
		ParseFixture fixture(GLSL_SHADER_FRAGMENT);
		const uint32_t id = fixture.Variable(c.name, c.type, c.storage, c.builtin);
		GLSLCompileStep step("Deserialize", &fixture.sState.sPrivate, fixture.psTable);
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
	EXPECT_EQ(FindSymbolByName(fixture.psTable, "gl_KVTNeverDeclared", &id, false), nullptr);
	EXPECT_EQ(fixture.List().ui32InternalErrorCount, 0u);
}

} // namespace
