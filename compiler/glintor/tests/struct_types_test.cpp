/*
 * Feeds short GLSL sources to a DeclarationRun set up for one language, version and shader stage,
 * then compares the collected messages and the symbols left in its tables. Struct types are looked
 * up by mangled names such as S@@struct_def, and interface blocks by names such as
 * U@uniform@struct_def. Rejected sources are kept in tables that pair the source with its message
 * text, while layouts, flags and variants are read straight from the symbol records. The
 * gl_PerVertex tests first enter a built-in block by hand, because a redeclaration is checked
 * against that block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "declaration_fixture.h"
#include "glsl/extensions.h"
#include "glsl/irgen/value_format.h"
#include "glsl/layout_qualifiers.h"
#include "glsl/variable_symbols.h"

namespace
{

const uint32_t D = GLSL_LANGUAGE_DESKTOP;
const uint32_t E = GLSL_LANGUAGE_ES;
const uint32_t V = GLSL_SHADER_VERTEX;
const uint32_t F = GLSL_SHADER_FRAGMENT;
const uint32_t G = GLSL_SHADER_GEOMETRY;
const uint32_t TC = GLSL_SHADER_TESSELLATION_CONTROL;

} // namespace

// The codes depend on language, precision and the two booleans together. Under ES, medium
// precision with the first boolean set gives 65 or 66 according to the second boolean, while the
// same call before ES is selected gives 65 even with the second one false.
TEST(ValueFormat, CodesByLanguageAndPrecision)
{
	GLSLCompilerContext sContext{};
	GLSLCompilerPrivateState sPrivate{};
	// The private state reaches the language through this pointer, so the later write to
	// sContext.eLanguage changes the results without touching sPrivate.
	sPrivate.psCompilerContext = &sContext;
	EXPECT_EQ(GetValueFormatCode(&sPrivate, GLSL_PRECISION_MEDIUM, false, false), 17);
	EXPECT_EQ(GetValueFormatCode(&sPrivate, GLSL_PRECISION_MEDIUM, true, false), 65);
	sContext.eLanguage = GLSL_LANGUAGE_ES;
	EXPECT_EQ(GetValueFormatCode(&sPrivate, GLSL_PRECISION_HIGH, false, false), 17);
	EXPECT_EQ(GetValueFormatCode(&sPrivate, GLSL_PRECISION_LOW, false, true), 18);
	EXPECT_EQ(GetValueFormatCode(&sPrivate, GLSL_PRECISION_MEDIUM, true, true), 65);
	EXPECT_EQ(GetValueFormatCode(&sPrivate, GLSL_PRECISION_MEDIUM, true, false), 66);
	// Forcing high precision changes the answer for the arguments just above from 66 to 65.
	sPrivate.ui8ForceHighPrecision = 1;
	EXPECT_EQ(GetValueFormatCode(&sPrivate, GLSL_PRECISION_MEDIUM, true, false), 65);
}

// The flags are checked over a table of sources first. Byte offsets, location counts and the
// constructor are then checked on one larger struct.
TEST(Structures, FlagsLocationsAndOffsets)
{
	struct Case
	{
		uint32_t eLanguage;
		const char *pszSource;
		uint32_t ui32Flags;
	};
	// Flags are compared for equality, so a row also fails on a flag too many. The fourth row
	// shows that the integer flag of T passes up to the S that contains it. The last two rows
	// share one source: differing member precisions count as mixed formats under ES but set no
	// flag on desktop.
	const Case kCases[] = {
		{D, "struct S { sampler2D s; };", GLSL_STRUCT_FLAG_OPAQUE},
		{D, "struct S { int i; vec4 v; };", GLSL_STRUCT_FLAG_INTEGER},
		{D, "struct T { float f; }; struct S { T t; float a[2]; };", GLSL_STRUCT_FLAG_NESTED_STRUCT | GLSL_STRUCT_FLAG_ARRAY},
		{D, "struct T { ivec2 i; }; struct S { T t; };", GLSL_STRUCT_FLAG_NESTED_STRUCT | GLSL_STRUCT_FLAG_INTEGER},
		{E, "struct S { mediump float a; highp float b; };", GLSL_STRUCT_FLAG_MIXED_FORMATS},
		{D, "struct S { mediump float a; highp float b; };", 0},
	};
	for (const Case &sCase : kCases)
	{
		// Each row gets a new run, so the repeated names S and T do not clash between rows.
		DeclarationRun sRun(sCase.eLanguage, sCase.eLanguage == E ? 300 : 450, F);
		sRun.Parse(sCase.pszSource);
		EXPECT_EQ(sRun.Messages(), "") << sCase.pszSource;
		const GLSLStructSymbol *psStruct = sRun.Struct("S@@struct_def");
		// The pointer is read on the next line, so a missing struct has to end the test here.
		ASSERT_NE(psStruct, nullptr) << sCase.pszSource;
		EXPECT_EQ(psStruct->ui32Flags, sCase.ui32Flags) << sCase.pszSource;
	}

	DeclarationRun sRun(D, 450, V);
	sRun.Parse("struct S { float a; vec3 b; mat3 m; float f[2]; };");
	const GLSLStructSymbol *psStruct = sRun.Struct("S@@struct_def");
	ASSERT_NE(psStruct, nullptr);
	ASSERT_EQ(psStruct->ui32MemberCount, 4u);
	// Members are packed without padding: the float takes bytes 0 to 3, so the vec3 starts at 4,
	// the mat3 at 4 + 12 = 16, and the array at 16 + 36 = 52. Two more floats bring the size to
	// 60.
	EXPECT_EQ(psStruct->psMembers[1].ui32Offset, 4u);
	EXPECT_EQ(psStruct->psMembers[2].ui32Offset, 16u);
	EXPECT_EQ(psStruct->psMembers[3].ui32Offset, 52u);
	EXPECT_EQ(psStruct->ui32SizeInBytes, 60u);
	// The terms follow the members in order: one location for the float, one for the vec3, one for
	// each of the three matrix columns, and one for each of the two array elements, 7 in total.
	EXPECT_EQ(psStruct->ui32LocationCount, 1u + 1u + 3u + 2u);
	/* The constructor comes with the struct. */
	const GLSLFunctionSymbol *psConstructor =
		static_cast<const GLSLFunctionSymbol *>(FindSymbolByName(sRun.psTable, "@constructor@S", nullptr, false));
	ASSERT_NE(psConstructor, nullptr);
	// There is one parameter per member, whatever its type: the matrix and the array count once
	// each.
	EXPECT_EQ(psConstructor->ui32ParameterCount, 4u);
	EXPECT_NE(FindSymbolByName(sRun.psTable, "@constructor_param3@S", nullptr, false), nullptr);
}

// Each row breaks one rule and lists a single message. The sources have no line break, so the
// position is 0:1 throughout.
TEST(Structures, NamesAndMembers)
{
	// The quoted text in a message is not always the struct's name: the gl_S row reports only the
	// prefix gl_, and the unsized array row reports the brackets.
	RunCases({
		{D, 450, V, {}, "struct S { float a; int a; };", "ERROR: 0:1: 'S' : duplicate field name in struct: a\n"},
		{D, 450, V, {}, "struct S { float a; }; struct S { float b; };", "ERROR: 0:1: 'S' : redeclaring name\n"},
		{D, 450, V, {}, "struct gl_S { float a; };", "ERROR: 0:1: 'gl_' : reserved built-in name\n"},
		{D, 450, V, {}, "struct S__T { float a; };", "ERROR: 0:1: 'S__T' : identifiers cannot contain two consecutive underscores\n"},
		{D, 450, V, {}, "struct S { uniform float a; };", "ERROR: 0:1: struct member is not allowed to have type qualifier\n"},
		{D, 450, V, {}, "struct S { atomic_uint a; };", "ERROR: 0:1: atomic_uint types are not allowed in struct.\n"},
		{D, 450, V, {}, "struct S { struct T { float f; } t; };", "ERROR: 0:1: embedded struct definition is not allowed\n"},
		{D, 450, V, {}, "struct S { float a[]; };", "ERROR: 0:1: '[]' : array size must be declared\n"},
	});
}

// One struct is used as a uniform and as two fragment inputs. The uniform keeps the base
// definition, while the inputs move to a variant that records their storage.
TEST(Structures, VariantsPerStorage)
{
	DeclarationRun sRun(D, 450, F);
	sRun.Parse("struct S { mediump float a; };\n"
	           "uniform S u;\n"
	           "layout(location = 1) in S x;\n"
	           "layout(location = 3) in S y;\n");
	EXPECT_EQ(sRun.Messages(), "");
	uint32_t ui32Base = 0;
	ASSERT_NE(FindSymbolByName(sRun.psTable, "S@@struct_def", &ui32Base, false), nullptr);
	// Type ids are compared here, so this fails if the uniform is given a variant of its own, even
	// one with identical members.
	EXPECT_EQ(sRun.Variable("u")->sType.ui32NamedTypeId, ui32Base);
	/* Inputs share one variant, whatever their locations. */
	uint32_t ui32Variant = 0;
	const GLSLStructSymbol *psVariant =
		static_cast<const GLSLStructSymbol *>(FindSymbolByName(sRun.psTable, "S@0@struct_def", &ui32Variant, false));
	ASSERT_NE(psVariant, nullptr);
	EXPECT_EQ(psVariant->eStorageQualifier, static_cast<uint32_t>(GLSL_STORAGE_FRAGMENT_IN));
	// S holds a single float, so the variant takes one location; the values 1 and 3 from the
	// layout qualifiers play no part in the count.
	EXPECT_EQ(psVariant->ui32LocationCount, 1u);
	EXPECT_EQ(sRun.Variable("x")->sType.ui32NamedTypeId, ui32Variant);
	EXPECT_EQ(sRun.Variable("y")->sType.ui32NamedTypeId, ui32Variant);
	// Variants are numbered from 0, so an entry numbered 1 would mean that y had been given a
	// second copy of the type.
	EXPECT_EQ(FindSymbolByName(sRun.psTable, "S@1@struct_def", nullptr, false), nullptr);
}

// The rows run from blocks refused for their version, stage or qualifier, through instance arrays
// and member qualifiers, to the binding, stream and location rules. The only accepted source is
// the geometry block with a stream on the block alone; it is the counterpart of the row after it,
// where a member asks for stream 2 inside a block on stream 1.
TEST(InterfaceBlocks, QualifierAndMemberRules)
{
	// The binding rows use the first value past each range: 24 where 23 is the last uniform
	// binding, and 8 where 7 is the last storage binding. In the two location rows the block has
	// no location, so its first member sets the pattern: if it has a location, later members must
	// have one too, and if it has none, they must not.
	RunCases({
		{D, 130, V, {}, "uniform B { float f; };", "ERROR: 0:1: uniform block is not supported in this language version\n"},
		{D, 140, V, {}, "uniform B { float f; } b;", "ERROR: 0:1: 'uniform interface block' : requires language version 150\n"},
		{E, 300, V, {}, "out B { vec4 v; };", "ERROR: 0:1: out block not supported.\n"},
		{E, 320, F, {}, "out B { vec4 v; } b;", "ERROR: 0:1: out block not supported.\n"},
		{D, 450, V, {}, "const;", "ERROR: 0:1: unsupported interface qualifier in this shader\n"},
		{D, 450, V, {}, "uniform B { float f; } b[];",
		 "ERROR: 0:1: unfixed interface block instance array size not supports for this input interface\n"},
		{D, 450, V, {}, "uniform B { float a; float a; } b;", "ERROR: 0:1: 'B' : duplicate field name in interface block: a\n"},
		{D, 450, V, {}, "uniform B { sampler2D s; } b;", "ERROR: 0:1: sampler types are not allowed in interface block.\n"},
		{D, 450, V, {}, "out B { uniform float f; } b;",
		 "ERROR: 0:1: unmatched storage qualifier in member declaration of interface block\n"},
		{D, 450, V, {}, "uniform B { readonly float f; } b;", "ERROR: 0:1: memory qualifiers used in non buffer block member\n"},
		{D, 450, V, {}, "uniform B { flat float f; } b;", "ERROR: 0:1: non varyings cannot have varying modifier qualifiers\n"},
		{D, 450, V, {}, "layout(binding = 24) uniform B { float f; } b;",
		 "ERROR: 0:1: uniform block binding gets value 24, out of range [0 - 23]\n"},
		{D, 450, V, {}, "layout(binding = 8) buffer B { float f[]; } b;",
		 "ERROR: 0:1: shader storage block binding gets value 8, out of range [0 - 7]\n"},
		{D, 450, V, {}, "uniform B__x { float f; } b;", "ERROR: 0:1: 'B__x' : identifiers cannot contain two consecutive underscores\n"},
		{D, 450, G, {}, "layout(stream = 1) out Blk { vec4 a; } b;", ""},
		{D, 450, G, {}, "layout(stream = 1) out Blk { layout(stream = 2) vec4 a; } b;",
		 "ERROR: 0:1: 'Blk': geometry shader out block member stream declaration conflicts with block stream "
		 "declaration.\n"},
		{E, 320, V, {}, "out Blk { layout(location = 0) vec4 a; vec4 b; } o;",
		 "ERROR: 0:1: 'Blk': location layout qualifier for this member must  be specified as block does not have "
		 "location.\n"},
		{E, 320, V, {}, "out Blk { vec4 a; layout(location = 1) vec4 b; } o;",
		 "ERROR: 0:1: 'Blk': location layout qualifier for this member must not be specified as block does not have "
		 "location.\n"},
	});
}

// Three blocks are declared in one ES vertex shader to check what is recorded for each: precision,
// locations and run-time array size.
TEST(InterfaceBlocks, DeclaredBlocks)
{
	DeclarationRun sRun(E, 320, V);
	// The first block carries an out-of-range binding on purpose. Its error must not stop the
	// parse, since the two blocks after it are examined as well.
	sRun.Parse("layout(binding = 24) uniform U { mediump float f; mediump mat4 m; } u;\n"
	           "layout(location = 2) out Blk { vec4 a; mat2 b; vec4 c[2]; } o;\n"
	           "buffer S { float first; float rest[]; };\n");
	EXPECT_EQ(sRun.Messages(), "ERROR: 0:1: uniform block binding gets value 24, out of range [0 - 23]\n");

	/* The block is declared all the same, without the binding. */
	const GLSLStructSymbol *psUniform = sRun.Struct("U@uniform@struct_def");
	ASSERT_NE(psUniform, nullptr);
	EXPECT_TRUE(psUniform->ui8InterfaceBlock);
	EXPECT_EQ(psUniform->ui32Flags & GLSL_STRUCT_FLAG_INSTANCE_NAME, GLSL_STRUCT_FLAG_INSTANCE_NAME);
	// The rejected value must not be left behind as if it had been given, so the entry stays
	// marked as not set.
	EXPECT_EQ(psUniform->psLayoutEntries[3].ui8Set, 0);
	/* Uniform-block members are high except floats and float vectors. */
	EXPECT_EQ(psUniform->psMembers[0].sVariable.sType.ePrecision, GLSL_PRECISION_MEDIUM);
	EXPECT_EQ(psUniform->psMembers[1].sVariable.sType.ePrecision, GLSL_PRECISION_HIGH);
	// The matrix is raised to high, but the mediump written in the source is kept beside it, so
	// the two precision fields can differ.
	EXPECT_EQ(psUniform->psMembers[1].sVariable.sType.eDeclaredPrecision, GLSL_PRECISION_MEDIUM);
	ASSERT_NE(sRun.Variable("u"), nullptr);
	EXPECT_EQ(sRun.Variable("u")->sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK, GLSL_TYPE_FLAG_INTERFACE_BLOCK);

	/* Output block members run on from the block's location. */
	const GLSLStructSymbol *psOut = sRun.Struct("Blk@out@struct_def");
	ASSERT_NE(psOut, nullptr);
	// The block starts at 2, where the vec4 takes one location. The mat2 therefore starts at 3 and
	// takes one per column, 3 and 4, which puts the array at 5.
	const int32_t ai32Locations[3] = {2, 3, 5};
	for (uint32_t i = 0; i < 3; i++)
	{
		EXPECT_EQ(psOut->psMembers[i].sVariable.sType.psLayoutEntries[0].i32Value, ai32Locations[i]) << i;
	}

	/* The last member of a buffer block may be sized at run time. */
	ASSERT_NE(sRun.Variable("rest"), nullptr);
	EXPECT_EQ(sRun.Variable("rest")->eArrayState, GLSL_ARRAY_STATE_RUN_TIME);
	// A nonzero id ties the member variable back to the block that holds it.
	EXPECT_NE(sRun.Variable("first")->sType.ui32EnclosingBlockId, 0u);
}

namespace
{

/* The built-in gl_PerVertex output block of a tessellation control shader
 * with its gl_out array, as the built-in declarations enter them. */
void DeclareBuiltInPerVertex(DeclarationRun &sRun)
{
	GLSLStructMember asMembers[3] = {};
	const char *apszNames[3] = {"gl_Position", "gl_PointSize", "gl_ClipDistance"};
	const uint32_t aeTypes[3] = {GLSL_TYPE_VEC4, GLSL_TYPE_FLOAT, GLSL_TYPE_FLOAT};
	int32_t i32ClipDistances = 8;
	for (uint32_t i = 0; i < 3; i++)
	{
		// This sets the defaults, so it has to run before the type and storage are filled in.
		InitFullySpecifiedType(&asMembers[i].sVariable);
		// The cast only fits a string literal into a non-const field; the text must not be written
		// to or freed.
		asMembers[i].pszName = const_cast<char *>(apszNames[i]);
		asMembers[i].sVariable.sType.eTypeSpecifier = aeTypes[i];
		asMembers[i].sVariable.sType.eStorageQualifier = GLSL_STORAGE_TESS_CONTROL_OUT;
	}
	asMembers[2].sVariable.sType.ui32ArrayDimensionCount = 1;
	// The size is a local of this helper, so the pointer is valid only until the helper returns.
	asMembers[2].sVariable.sType.pi32ArraySizes = &i32ClipDistances;
	GLSLStructSymbol sBlock{};
	sBlock.eKind = GLSL_SYMBOL_STRUCT;
	sBlock.ui32MemberCount = 3;
	sBlock.psMembers = asMembers;
	sBlock.eStorageQualifier = GLSL_STORAGE_TESS_CONTROL_OUT;
	sBlock.ui32Flags = GLSL_STRUCT_FLAG_INSTANCE_NAME;
	sBlock.ui8InterfaceBlock = 1;
	uint32_t ui32Id = 0;
	// A failed ASSERT leaves only this helper, not the test that called it, so the caller would go
	// on to parse without the built-in block.
	ASSERT_TRUE(DeclareStructOrBlockType(&sRun.sState.sPrivate, nullptr, sRun.psBuiltIns, nullptr, "gl_PerVertex",
	                                     &sBlock, &ui32Id));
	// The block id written by the call above is passed on in ui32Id, which makes gl_out an array
	// of that block. The size -1 declares the array without a size.
	ASSERT_TRUE(DeclareSimpleVariable(&sRun.sState.sPrivate, sRun.psBuiltIns, "gl_out", -1, 0, GLSL_TYPE_STRUCT,
	                                  GLSL_STORAGE_TESS_CONTROL_OUT, GLSL_PRECISION_HIGH, &ui32Id));
}

} // namespace

TEST(InterfaceBlocks, PerVertexRedeclaration)
{
	struct Case
	{
		const char *pszSource;
		const char *pszMessages;
	};
	// The unsized gl_out[] is accepted, while a size of 4, a second redeclaration, an unknown
	// member or a missing instance name each draw a message.
	const Case kCases[] = {
		{"out gl_PerVertex { vec4 gl_Position; } gl_out[];", ""},
		{"out gl_PerVertex { vec4 gl_Position; } gl_out[4];",
		 "ERROR: 0:1: redeclare out gl_PerVertex in tessellation control shader must have instance name gl_out[].\n"},
		{"out gl_PerVertex { vec4 gl_Position; } gl_out[]; out gl_PerVertex { vec4 gl_Position; } gl_out[];",
		 "ERROR: 0:1: 'gl_PerVertex' : can only be redeclared in different shaders\n"},
		{"out gl_PerVertex { vec4 gl_Position; vec4 extra; } gl_out[];",
		 "ERROR: 0:1: 'gl_PerVertex' : redeclare gl_PerVertex must be a subset of intrinsically declared definition\n"},
		{"out gl_PerVertex { vec4 gl_Position; };", "ERROR: 0:1: 'gl_PerVertex' : redeclaring requires instance name\n"},
	};
	for (const Case &sCase : kCases)
	{
		DeclarationRun sRun(D, 450, TC);
		// The built-in block must be in place before the parse, and each row needs a fresh one
		// because an accepted redeclaration rules out another.
		DeclareBuiltInPerVertex(sRun);
		sRun.Parse(sCase.pszSource);
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sCase.pszSource;
	}

	/* An accepted redeclaration keeps only its members; a used block cannot be redeclared. */
	DeclarationRun sRun(D, 450, TC);
	DeclareBuiltInPerVertex(sRun);
	// The built-in order is gl_Position, gl_PointSize, gl_ClipDistance. This source drops the
	// second and swaps the other two, so the checks below show that the block takes its members
	// and their order from the redeclaration.
	sRun.Parse("out gl_PerVertex { float gl_ClipDistance[4]; vec4 gl_Position; } gl_out[];");
	EXPECT_EQ(sRun.Messages(), "");
	// The redeclared block is looked up in the built-in table, not in the shader's own table.
	const GLSLStructSymbol *psBlock =
		static_cast<const GLSLStructSymbol *>(FindSymbolByName(sRun.psBuiltIns, "gl_PerVertex@out@struct_def", nullptr, false));
	ASSERT_NE(psBlock, nullptr);
	ASSERT_EQ(psBlock->ui32MemberCount, 2u);
	EXPECT_STREQ(psBlock->psMembers[0].pszName, "gl_ClipDistance");
	EXPECT_STREQ(psBlock->psMembers[1].pszName, "gl_Position");
	EXPECT_EQ(psBlock->ui32Flags & GLSL_STRUCT_FLAG_REDECLARED, GLSL_STRUCT_FLAG_REDECLARED);

	DeclarationRun sUsed(D, 450, TC);
	DeclareBuiltInPerVertex(sUsed);
	// This marks gl_out as used without any source that uses it. It has to happen after the block
	// is entered and before the parse, which is when the redeclaration is judged.
	static_cast<GLSLVariableSymbol *>(FindSymbolByName(sUsed.psBuiltIns, "gl_out", nullptr, false))->ui32UsageFlags |= 0x2;
	sUsed.Parse("out gl_PerVertex { vec4 gl_Position; } gl_out[];");
	EXPECT_EQ(sUsed.Messages(), "ERROR: 0:1: 'gl_PerVertex' : can only be redeclared before being used\n");
}

TEST(Structures, VertexOutputCompanion)
{
	/* Outputs whose members differ in value format get a hidden companion,
	 * unless outputs are laid out in memory. */
	for (uint8_t ui8MemoryMode : {0, 1})
	{
		DeclarationRun sRun(E, 300, V);
		// The mode must be set before the parse, since the companion is created while the outputs
		// are being declared.
		sRun.sState.sPrivate.ui8OutputMemoryMode = ui8MemoryMode;
		// S mixes mediump and highp members and so needs a companion under ES. T has a single
		// member, so its formats cannot differ and it gets none in either mode.
		sRun.Parse("struct S { mediump float a; highp float b; }; struct T { highp float c; }; out S s; out T t;");
		EXPECT_EQ(sRun.Messages(), "");
		ASSERT_NE(sRun.Variable("s"), nullptr);
		EXPECT_EQ(sRun.Variable("s@vertex_out_var") != nullptr, ui8MemoryMode == 0);
		EXPECT_EQ(sRun.Variable("t@vertex_out_var"), nullptr);
		/* The companion stays off the list of interface variables. */
		uint32_t ui32Listed = 0;
		for (uint32_t i = 0; i < sRun.psTable->ui32DeclaredVariableCount; i++)
		{
			// Adds one for each listed name without an @. The sum equals the list length only if
			// no name holds that character, so a listed s@vertex_out_var would make it fall short.
			ui32Listed += std::string(GetSymbolNameById(sRun.psTable, sRun.psTable->pui32DeclaredVariables[i])).find('@') ==
			              std::string::npos;
		}
		EXPECT_EQ(ui32Listed, sRun.psTable->ui32DeclaredVariableCount);
	}
}
