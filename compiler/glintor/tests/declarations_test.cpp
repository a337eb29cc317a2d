/*
 * Feeds short GLSL declarations through DeclarationRun and compares the outcome with exact message
 * texts or with the symbols left in the program table. Rules that reject a source are mostly rows
 * in RunCases tables, where each row gets its own run and an empty message text marks a source
 * that must pass. Tests that look at stored layouts, sizes, precisions or flags keep the run and
 * query it by name after Parse. Many expected numbers, such as 32 patch vertices, come from the
 * limits that the fixture sets, so changing a limit there changes results here.
 */
#include <gtest/gtest.h>

#include <string>

#include "declaration_fixture.h"
#include "glsl/extensions.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/variable_symbols.h"

namespace
{

const uint32_t D = GLSL_LANGUAGE_DESKTOP;
const uint32_t E = GLSL_LANGUAGE_ES;
const uint32_t V = GLSL_SHADER_VERTEX;
const uint32_t F = GLSL_SHADER_FRAGMENT;

} // namespace

// Formats on fragment outputs are all or nothing, and the message depends on the order. With rgba8
// first, a following output without a format is told that all must have one; with the plain output
// first, the later rgba8 is refused because implementation_defined is already in place. yuv counts
// as implementation_defined here. Differing formats, rgba8 beside rgba16f, may be mixed. The rows
// on __pixel_localEXT blocks check the same conflict from both sides: plain output before block,
// and block before plain output.
TEST(LayoutEntries, FragmentOutputFormatsAndPixelLocalStorage)
{
	// A named list keeps its backing array alive for the whole test. The rows copy only the view.
	const std::initializer_list<uint32_t> kPls2 = {GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2};
	RunCases({
		{E, 300, F, kPls2, "layout(location = 0, rgba8) out vec4 a; layout(location = 1) out vec4 b;",
		 "ERROR: 0:1: if any fragment output is set to a format other than implementation_defined, all must be\n"},
		{E, 300, F, kPls2, "layout(location = 0) out vec4 a; layout(location = 1, rgba8) out vec4 b;",
		 "ERROR: 0:1: cannot set fragment output qualifier, existing output is implementation_defined\n"},
		{E, 300, F, kPls2, "layout(location = 0, yuv) out vec4 a; layout(location = 1, rgba8) out vec4 b;",
		 "ERROR: 0:1: cannot set fragment output qualifier, existing output is implementation_defined\n"},
		{E, 300, F, kPls2, "layout(location = 0, rgba8) out vec4 a; layout(location = 1, rgba16f) out vec4 b;", ""},
		{E, 300, F, kPls2, "out vec4 a; __pixel_localEXT P { layout(rgba8) vec4 c; } p;",
		 "ERROR: 0:1: Fragment output has implementation_defined storage, leaving no space for pixel local storage\n"},
		{E, 300, F, kPls2, "layout(rgba8) out vec4 a; __pixel_localEXT P { layout(rgba8) vec4 c; } p;", ""},
		{E, 300, F, kPls2, "__pixel_localEXT P { layout(rgba8) vec4 c; } p; out vec4 a;",
		 "ERROR: 0:1: cannot set fragment output qualifier to implementation_defined as pixel local storage variables "
		 "are present\n"},
		{E, 300, F, kPls2, "__pixel_localEXT P { layout(r32ui) vec4 c; } p;",
		 "ERROR: 0:1: c: Invalid layout id for type.\nERROR: 0:1: Pixel Local Storage type/layout-qualifier mismatch.\n"},
		{E, 300, F, {GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE}, "__pixel_localEXT P { layout(r32ui) uint c; } p;", ""},
		{E, 300, F, {}, "layout(rgba8) out vec4 a;", "ERROR: 0:1: Pixel local storage is not enabled"},
		{E, 300, F, kPls2, "layout(rgba8) out ivec4 a;", "ERROR: 0:1: a: Invalid layout id for type.\n"},
		{E, 300, F, {GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE}, "layout(rgba8) __pixel_localEXT vec4 c;",
		 "ERROR: 0:1: Pixel local storage variables may not be declared outside an interface block.\n"},
	});
}

// Defaults apply from where they stand in the source. Block A comes before the default line and
// gets shared and column_major; block B comes after it and gets std140 and row_major. The same
// source also tests the running offsets of atomic counters.
TEST(LayoutEntries, BlockDefaultsAndDefaultOffsets)
{
	DeclarationRun sRun(D, 450, V);
	sRun.Parse("uniform A { float a; };\n"
	           "layout(std140, row_major) uniform;\n"
	           "uniform B { float b; };\n"
	           "layout(binding = 2, offset = 8) uniform atomic_uint;\n"
	           "layout(binding = 2) uniform atomic_uint c[2];\n"
	           "layout(binding = 2) uniform atomic_uint d;\n");
	EXPECT_EQ(sRun.Messages(), "");
	const GLSLStructSymbol *psA = sRun.Struct("A@uniform@struct_def");
	ASSERT_NE(psA, nullptr);
	ASSERT_EQ(psA->ui32LayoutEntryCount, 4u);
	// Four slots, of which the first two are filled. The loop compares the set flag and the layout
	// id but not the value.
	const GLSLLayoutEntry kaExpected[4] = {{1, GLSL_LAYOUT_SHARED, 0}, {1, GLSL_LAYOUT_COLUMN_MAJOR, 0}, {0, 0, 0}, {0, 0, 0}};
	for (uint32_t i = 0; i < 4; i++)
	{
		EXPECT_EQ(psA->psLayoutEntries[i].ui8Set, kaExpected[i].ui8Set) << i;
		EXPECT_EQ(psA->psLayoutEntries[i].eLayoutId, kaExpected[i].eLayoutId) << i;
	}
	const GLSLStructSymbol *psB = sRun.Struct("B@uniform@struct_def");
	ASSERT_NE(psB, nullptr);
	EXPECT_EQ(psB->psLayoutEntries[0].eLayoutId, static_cast<uint32_t>(GLSL_LAYOUT_STD140));
	EXPECT_EQ(psB->psLayoutEntries[1].eLayoutId, static_cast<uint32_t>(GLSL_LAYOUT_ROW_MAJOR));
	/* The members of a block without instance name are globals of the block's layout. */
	ASSERT_NE(sRun.Entry("b", GLSL_LAYOUT_STD140), nullptr);

	/* The type-only declaration sets binding 2's next offset; each counter takes the next. */
	ASSERT_NE(sRun.Entry("c", GLSL_LAYOUT_OFFSET), nullptr);
	// Counters take 4 bytes each. The default sets binding 2 to offset 8, c[2] covers 8 to 15, d
	// therefore lands on 16, and the next free offset is 20.
	EXPECT_EQ(sRun.Entry("c", GLSL_LAYOUT_OFFSET)->i32Value, 8);
	EXPECT_EQ(sRun.Entry("d", GLSL_LAYOUT_OFFSET)->i32Value, 16);
	// The index is the binding number: each binding keeps its own next offset.
	EXPECT_EQ(sRun.psContext->pi32AtomicCounterOffsets[2], 20);
}

// The first half calls BuildLayoutEntries directly with a handmade token, layout node and type, so
// the storage qualifier can be that of a fragment input although the run is a geometry stage. The
// second half parses source in the same run.
TEST(LayoutEntries, FragCoordAndStreams)
{
	DeclarationRun sRun(D, 450, GLSL_SHADER_GEOMETRY);
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "pixel_center_integer");
	GLSLLayoutNode sNode = {GLSL_LAYOUT_PIXEL_CENTER_INTEGER, 0, &sToken, 1, nullptr};
	GLSLFullySpecifiedType sType{};
	sType.eTypeSpecifier = GLSL_TYPE_VEC4;
	ASSERT_TRUE(BuildLayoutEntries(&sRun.sStream, sRun.psContext, &sToken, GLSL_DECLARATION_VARIABLE,
	                               GLSL_STORAGE_FRAGMENT_IN, &sNode, &sType, "gl_FragCoord"));
	ASSERT_EQ(sType.ui32LayoutEntryCount, 2u);
	// Only the second slot is set. Entries have to be checked for ui8Set, as the first one may be
	// empty while a later one holds the qualifier.
	EXPECT_EQ(sType.psLayoutEntries[0].ui8Set, 0);
	EXPECT_EQ(sType.psLayoutEntries[1].ui8Set, 1);
	EXPECT_EQ(sType.psLayoutEntries[1].eLayoutId, static_cast<uint32_t>(GLSL_LAYOUT_PIXEL_CENTER_INTEGER));

	/* Geometry outputs carry the default stream unless they name one. */
	sRun.Parse("layout(stream = 2) out; out vec4 a; layout(stream = 1) out vec4 b;");
	EXPECT_EQ(sRun.Messages(), "");
	// a names no stream and takes 2 from the default before it; b's own stream = 1 wins over that
	// default.
	EXPECT_EQ(sRun.Entry("a", GLSL_LAYOUT_STREAM)->i32Value, 2);
	EXPECT_EQ(sRun.Entry("b", GLSL_LAYOUT_STREAM)->i32Value, 1);
}

// One rule to a row, each with its full message. The binding and location rows check the last
// element used, not just the first: sampler2D s[4] at binding 2 needs 2 to 5 where 4 units allow 0
// to 3, image2D i[2] at 7 needs 7 to 8 where the limit is 8 units, and vec4 u[2] at location 15
// needs 15 to 16 where 15 is the last.
TEST(DeclarationChecks, VariableRules)
{
	const uint32_t C = GLSL_SHADER_COMPUTE;
	// Rows with an empty message fix the exceptions to the rule in the rows near them. Integer
	// varyings need flat in ES, but a vertex input and a tessellation control output do not. An ES
	// image needs readonly or writeonly unless its format is r32f, r32i or r32ui. Among the array
	// rows, v[3] fails as a control input because the fixture's patch limit is 32, and v[4] fails
	// as a control output because the layout says 3 vertices.
	RunCases({
		{D, 450, V, {}, "float a__b;", "ERROR: 0:1: 'a__b' : identifiers cannot contain two consecutive underscores\n"},
		{D, 450, V, {}, "float gl_Thing;", "ERROR: 0:1: 'gl_' : reserved built-in name\n"},
		{D, 450, V, {}, "struct S { float f; }; float S;", "ERROR: 0:1: 'S' : redeclaring name\n"},
		{D, 450, V, {}, "void v;", "ERROR: 0:1: 'v' : illegal use of type 'void'\n"},
		{D, 450, V, {}, "layout(binding = 2) uniform sampler2D s[4];",
		 "ERROR: 0:1: Valid sampler binding range is [0, 3] but required binding is from 2 to 5 which is out of range.\n"},
		{D, 450, V, {}, "layout(binding = 7) uniform image2D i[2];",
		 "ERROR: 0:1: Valid image binding range is [0, 7] but required binding is from 7 to 8 which is out of range.\n"},
		{D, 450, V, {}, "layout(location = 15) uniform vec4 u[2];",
		 "ERROR: 0:1: Maximum supported location is 15 but required location is from 15 to 16 which is out of range.\n"},
		{D, 450, V, {}, "uniform atomic_uint a;", "ERROR: 0:1: Layout Binding must be defined for atomic_uint.\n"},
		{D, 450, V, {}, "buffer float f;", "ERROR: 0:1: buffer can only be used for shader storage block\n"},
		{D, 450, V, {GLSL_EXT_ARB_ENHANCED_LAYOUTS}, "layout(std140) uniform B { layout(align = 0) vec4 v; };",
		 "ERROR: 0:1: 'align = 0' : specified alignment must be greater than 0 and a power of 2.\n"},
		{D, 450, V, {GLSL_EXT_ARB_ENHANCED_LAYOUTS}, "uniform B { layout(align = 16) vec4 v; };",
		 "ERROR: 0:1: 'v' : align layout qualifier can only be used with blocks declared with std140 or std430 layouts.\n"},
		{E, 300, F, {}, "in int i;", "ERROR: 0:1: integer varyings must have flat interpolation qualifier\n"},
		{E, 300, V, {}, "out int o;", "ERROR: 0:1: integer varyings must have flat interpolation qualifier\n"},
		{E, 300, V, {}, "flat out int o; out float f; in int a;", ""},
		{E, 320, GLSL_SHADER_TESSELLATION_CONTROL, {}, "out int o[];", ""},
		{D, 120, F, {}, "attribute vec4 a;", "ERROR: 0:1: 'vertex in/attribute' : supported in vertex shaders only\n"},
		{D, 330, V, {}, "in bool b;",
		 "ERROR: 0:1: 'vertex in/attribute' : not allowed vertex attribute/input type, may only be a float, floating-point "
		 "vector, matrix, signed and unsigned integer, or integer vector\n"},
		{D, 330, V, {}, "out bool b;",
		 "ERROR: 0:1: 'vertex out/varying' : not allowed varying type, may only be floating-point scalars, floating-point "
		 "vectors, matrices, signed or unsigned integers or integer vectors or arrays or structures of any these\n"},
		{D, 330, F, {}, "out bool b;",
		 "ERROR: 0:1: 'fragment out' : may only be a float, floating-point vector, signed or unsigned integer or integer "
		 "vector, or arrays of any these\n"},
		{D, 450, F, {}, "in double d;", "ERROR: 0:1: double varyings must have flat interpolation qualifier\n"},
		{D, 450, GLSL_SHADER_TESSELLATION_CONTROL, {}, "in vec4 v;", "ERROR: 0:1: 'tess ctrl in' : needs to be declared as an array\n"},
		{D, 450, GLSL_SHADER_TESSELLATION_CONTROL, {}, "in vec4 v[3];",
		 "ERROR: 0:1: 'v' : tessellation control input array size must be MAX_PATCH_VERTICES(32)\n"},
		{D, 450, GLSL_SHADER_TESSELLATION_CONTROL, {}, "layout(vertices = 3) out; out vec4 v[4];",
		 "ERROR: 0:1: 'v' : tessellation control output array size does not match layout\n"},
		{D, 450, C, {}, "in float f;", "ERROR: 0:1: 'f' : user defined inputs are not valid in compute shaders\n"},
		{D, 450, C, {}, "out float f;", "ERROR: 0:1: 'f' : user defined outputs are not valid in compute shaders\n"},
		{D, 450, V, {}, "struct S { sampler2D s; }; S v;",
		 "ERROR: 0:1: 'v' : Instances of structures containing samplers must be declared as uniform\n"},
		{E, 310, V, {}, "layout(rgba8) uniform highp image2D i;",
		 "ERROR: 0:1: 'image2D' : except for image variables qualified with the format qualifiers <r32f>, <r32i> or "
		 "<r32ui>, image variables must specify at least one of the memory qualifiers <readonly> or <writeonly>\n"},
		{E, 310, V, {}, "layout(rgba8) uniform readonly highp image2D i; layout(r32f) uniform highp image2D j;", ""},
	});
}

// Covers array shapes by version and precision by type. Arrays of arrays are refused in desktop
// 420 and accepted in 430, where just the outermost size may be left open: of a[][3] and b[3][]
// only the second gives a message. ES 300 refuses even a single open dimension.
TEST(DeclarationChecks, ArraysAndPrecision)
{
	RunCases({
		{D, 110, V, {}, "const float a[2];",
		 "ERROR: 0:1: 'const float' : cannot declare arrays of this type in this version of the language\n"},
		{D, 450, V, {}, "const float c;", "ERROR: 0:1: 'c' : variables with qualifier 'const' must be initialized\n"},
		{D, 420, V, {}, "float a[2][3];", "ERROR: 0:1: Multi dimensional arrays are not supported\n"},
		{D, 430, V, {}, "float a[2][3]; float b[];", ""},
		{D, 430, V, {}, "float a[][3]; float b[3][];",
		 "ERROR: 0:1: '[]' : only outermost dimension of an array of arrays can be implicitly sized\n"},
		{E, 300, V, {}, "float a[];", "ERROR: 0:1: '[]' : only outermost dimension of an array of arrays can be implicitly sized\n"},
		{D, 450, V, {}, "float a[0];", "ERROR: 0:1: 'a' : array size must be a positive integer\n"},
		{D, 450, V, {}, "highp bool b;", "ERROR: 0:1: 'bool' : Precision not valid for this type\n"},
		{D, 450, V, {}, "layout(binding = 0) uniform mediump atomic_uint a;",
		 "ERROR: 0:1: 'atomic_uint' : Atomic counters may only be highp\n"},
		{D, 450, V, {}, "sampler2D s;", "ERROR: 0:1: 'sampler2D' : samplers must be uniform or a function parameter\n"},
	});

	/* Without a default precision GLSL ES refuses, desktop GLSL takes high. */
	DeclarationRun sES(E, 300, F);
	// Entry 0 holds the default for float. Clearing it undoes the high precision that the fixture
	// set for every type.
	sES.psContext->aeDefaultPrecisions[0] = GLSL_PRECISION_NONE;
	sES.Parse("float f; precision mediump float; float g;");
	// One message for two variables: f comes before the precision statement and fails, g comes
	// after it and takes mediump.
	EXPECT_EQ(sES.Messages(), "ERROR: 0:1: 'float' : No precision defined for this type\n");
	EXPECT_EQ(sES.Variable("g")->sType.ePrecision, GLSL_PRECISION_MEDIUM);

	DeclarationRun sDesktop(D, 450, F);
	sDesktop.psContext->aeDefaultPrecisions[0] = GLSL_PRECISION_NONE;
	// Set before Parse, because precision is settled while a variable is declared. f is no uniform
	// and so stays at high, while u takes the low setting.
	sDesktop.sState.sContext.sPrecisionSettings.eUniforms = GLSL_PRECISION_LOW;
	sDesktop.Parse("float f; uniform float u; uniform int i;");
	EXPECT_EQ(sDesktop.Messages(), "");
	EXPECT_EQ(sDesktop.Variable("f")->sType.ePrecision, GLSL_PRECISION_HIGH);
	EXPECT_EQ(sDesktop.Variable("u")->sType.ePrecision, GLSL_PRECISION_LOW);
	// Changed between two parses of one run. j now has both settings to choose from: low as a
	// uniform and medium as an integer.
	sDesktop.sState.sContext.sPrecisionSettings.eIntegerTypes = GLSL_PRECISION_MEDIUM;
	sDesktop.Parse("uniform int j;");
	/* The type's setting comes before the storage group's. */
	EXPECT_EQ(sDesktop.Variable("j")->sType.ePrecision, GLSL_PRECISION_MEDIUM);
}

// Where the stage fixes the vertex count, an empty [] is sized at once and the array state becomes
// sized. Geometry inputs take 3 from layout(triangles), control outputs take 4 from
// layout(vertices = 4). In both sources the layout stands before the array it sizes.
TEST(DeclarationChecks, ImplicitSizesOfStageArrays)
{
	DeclarationRun sGeometry(D, 450, GLSL_SHADER_GEOMETRY);
	sGeometry.Parse("layout(triangles) in; in vec4 v[];");
	EXPECT_EQ(sGeometry.Messages(), "");
	ASSERT_NE(sGeometry.Variable("v"), nullptr);
	EXPECT_EQ(sGeometry.Variable("v")->sType.pi32ArraySizes[0], 3);
	EXPECT_EQ(sGeometry.Variable("v")->eArrayState, GLSL_ARRAY_STATE_SIZED);

	DeclarationRun sControl(D, 450, GLSL_SHADER_TESSELLATION_CONTROL);
	sControl.Parse("in vec4 v[]; layout(vertices = 4) out; out vec4 o[];");
	EXPECT_EQ(sControl.Messages(), "");
	// Control inputs need no layout; their size is the patch vertex limit, 32 in the fixture.
	EXPECT_EQ(sControl.Variable("v")->sType.pi32ArraySizes[0], 32);
	EXPECT_EQ(sControl.Variable("o")->sType.pi32ArraySizes[0], 4);

	// A plain array in a vertex shader has no stage rule to size it, so a[] stays implicit.
	DeclarationRun sPlain(D, 450, V);
	sPlain.Parse("float a[]; float b[3];");
	EXPECT_EQ(sPlain.Variable("a")->eArrayState, GLSL_ARRAY_STATE_IMPLICIT);
	EXPECT_EQ(sPlain.Variable("b")->eArrayState, GLSL_ARRAY_STATE_SIZED);
	EXPECT_EQ(sPlain.Variable("b")->i32OuterArraySize, 3);
}

// The limit is inclusive: 1024 characters pass, 1025 give one error, and the variable is then not
// in the table either.
TEST(DeclarationChecks, NameLengthLimit)
{
	for (size_t uLength : {size_t(1024), size_t(1025)})
	{
		DeclarationRun sRun(D, 450, V);
		const std::string sName(uLength, 'n');
		// The joined string is a temporary that lives until Parse returns. The lookup below uses
		// sName and does not depend on it.
		sRun.Parse(("float " + sName + ";").c_str());
		EXPECT_EQ(sRun.sState.sList.ui32ErrorCount, uLength > 1024 ? 1u : 0u) << uLength;
		EXPECT_EQ(sRun.Variable(sName.c_str()) != nullptr, uLength <= 1024) << uLength;
	}
}

// The list keeps declaration order and leaves some variables out: the uniform without a layout
// qualifier, plain, is absent, while those with a location or binding are there. Block B appears
// through its member m and not under its own name.
TEST(DeclarationChecks, DeclaredVariableList)
{
	DeclarationRun sRun(D, 450, V);
	sRun.Parse("out vec4 o; uniform float plain; layout(location = 2) uniform float placed;"
	           "layout(binding = 0) uniform atomic_uint a; uniform B { float m; };");
	EXPECT_EQ(sRun.Messages(), "");
	std::vector<std::string> asListed;
	for (uint32_t i = 0; i < sRun.psTable->ui32DeclaredVariableCount; i++)
	{
		// The list stores symbol ids, which have meaning only in the table they came from, so the
		// names are looked up in psTable.
		asListed.push_back(GetSymbolNameById(sRun.psTable, sRun.psTable->pui32DeclaredVariables[i]));
	}
	EXPECT_EQ(asListed, (std::vector<std::string>{"o", "placed", "a", "m"}));
}

// Redeclaring an existing name works for invariant but not for uniform, and then just for shader
// outputs. The last row checks the version gate on initialiser lists: 410 without the extension is
// refused.
TEST(DeclarationActions, InvariantNamesAndInitialiserLists)
{
	RunCases({
		{D, 450, V, {}, "uniform float u; uniform u;",
		 "ERROR: 0:1: Non invariant qualifier cannot be followed by identifier directly\n"},
		{D, 450, V, {}, "uniform float u; invariant u;", "ERROR: 0:1: 'u' : only shader outputs can be made invariant\n"},
		/* A declarator is made invariant once it is declared, initialised or not. */
		{D, 450, V, {}, "invariant flat out int x = 1;", ""},
		{D, 410, V, {}, "float a[2] = {1.0, 2.0};",
		 "ERROR: 0:1: 'initializer list' : requires GLSL version 420 or extension GL_ARB_shading_language_420pack.\n"},
	});
	DeclarationRun sRun(D, 450, V);
	sRun.Parse("out vec4 a; out vec4 b; out vec4 c; invariant a, b, c; invariant out vec4 d, e;");
	EXPECT_EQ(sRun.Messages(), "");
	// Covers the ways to mark an output: one statement naming several existing variables, and a
	// declaration with more than one declarator, where e must get the mark as well as d.
	for (const char *pszName : {"a", "b", "c", "d", "e"})
	{
		ASSERT_NE(sRun.Variable(pszName), nullptr) << pszName;
		// Bit 0 of the auxiliary flags is the invariant mark.
		EXPECT_EQ(sRun.Variable(pszName)->sType.ui32AuxiliaryFlags & 1u, 1u) << pszName;
	}
}

// The subroutine type is put into the table by hand, so no function has to be parsed. It must be
// declared before Parse, or Shade would not be known as a type.
TEST(DeclarationChecks, SubroutineUniformsTakeTheFunctionsOfTheirType)
{
	DeclarationRun sRun(D, 450, F);
	// The ids need no functions behind them here; the test only checks that the count and the
	// second id reach the variable.
	uint32_t aui32Functions[2] = {0x08000011u, 0x08000012u};
	GLSLFunctionSymbol sType{};
	sType.eKind = GLSL_SYMBOL_FUNCTION;
	sType.eClass = GLSL_FUNCTION_SUBROUTINE_TYPE;
	sType.ui32FunctionIdCount = 2;
	sType.pui32FunctionIds = aui32Functions;
	uint32_t ui32TypeId = 0;
	ASSERT_TRUE(DeclareFunctionSymbol(&sRun.sState.sPrivate, sRun.psTable, "@sub_type@Shade", &sType, &ui32TypeId));
	sRun.Parse("subroutine uniform Shade pick; subroutine uniform Shade picks[2];");
	EXPECT_EQ(sRun.Messages(), "");
	const GLSLVariableSymbol *psPick = sRun.Variable("pick");
	ASSERT_NE(psPick, nullptr);
	EXPECT_EQ(psPick->sType.eStorageQualifier, static_cast<uint32_t>(GLSL_STORAGE_SUBROUTINE_UNIFORM));
	// The variable refers to its subroutine type by the id that DeclareFunctionSymbol returned.
	EXPECT_EQ(psPick->sType.ui32NamedTypeId, ui32TypeId);
	ASSERT_EQ(psPick->ui32SubroutineFunctionCount, 2u);
	EXPECT_EQ(psPick->pui32SubroutineFunctionIds[1], aui32Functions[1]);
	// Bit 0x20 must be clear on a single uniform; picks[2] below is the counterpart with the bit
	// set.
	EXPECT_EQ(psPick->ui32UsageFlags & 0x20u, 0u);
	/* A sized array of them is marked. */
	EXPECT_EQ(sRun.Variable("picks")->ui32UsageFlags & 0x20u, 0x20u);
}
