/*
 * Tests layout qualifiers from the name lookup up to whole declarations. The first tests call the
 * lookup and format helpers directly; the table tests compile short sources and compare the exact
 * message text; the later ones read the state that accepted qualifiers leave in limits, symbols
 * and the private state. The last test skips the parser and hands a hand-linked list to
 * ValidateLayoutQualifiers. Message texts, line numbers included, are part of what is checked, so
 * rewording a diagnostic means changing its row here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "declaration_fixture.h"
#include "glsl/extensions.h"
#include "glsl/layout_qualifiers.h"
#include "glsl/variable_symbols.h"

namespace
{

const uint32_t D = GLSL_LANGUAGE_DESKTOP;
const uint32_t E = GLSL_LANGUAGE_ES;

} // namespace

TEST(LayoutQualifiers, LookupByName)
{
	// This context stays zero-initialised and is expected to behave as desktop GLSL; the ES one
	// has to set its language.
	GLSLCompilerContext sDesktop{};
	GLSLCompilerContext sES{};
	sES.eLanguage = GLSL_LANGUAGE_ES;
	bool bTakesValue = false;
	EXPECT_EQ(LookupLayoutIdByName(&sES, "location", &bTakesValue), GLSL_LAYOUT_LOCATION);
	EXPECT_TRUE(bTakesValue);
	EXPECT_EQ(LookupLayoutIdByName(&sES, "std140", &bTakesValue), GLSL_LAYOUT_STD140);
	EXPECT_FALSE(bTakesValue);
	/* Only desktop GLSL ignores case. */
	EXPECT_EQ(LookupLayoutIdByName(&sES, "Location", nullptr), GLSL_LAYOUT_UNSET);
	// The value flag is optional: callers that don't need it pass null.
	EXPECT_EQ(LookupLayoutIdByName(&sDesktop, "Location", nullptr), GLSL_LAYOUT_LOCATION);
	EXPECT_EQ(LookupLayoutIdByName(&sDesktop, "SIZE2X32", nullptr), GLSL_LAYOUT_SIZE2X32);
	// GLSL_LAYOUT_UNSET is also the answer for a name that is not found, so looking up "unset"
	// can't be told from a miss. "component" is not in the table either.
	EXPECT_EQ(LookupLayoutIdByName(&sDesktop, "unset", nullptr), GLSL_LAYOUT_UNSET);
	EXPECT_EQ(LookupLayoutIdByName(&sDesktop, "component", nullptr), GLSL_LAYOUT_UNSET);

	/* Every id from 1 has its own name, and exactly 13 take a value. */
	std::set<std::string> asNames;
	uint32_t ui32WithValue = 0;
	// Each name goes back through the lookup and must return its own id. Two ids sharing a name
	// would fail here, and would also leave the set smaller than 106. The ES context is used so
	// that the match is exact in case.
	for (uint32_t eId = 1; eId < GLSL_LAYOUT_ID_COUNT; eId++)
	{
		asNames.insert(LayoutIdName(eId));
		EXPECT_EQ(LookupLayoutIdByName(&sES, LayoutIdName(eId), &bTakesValue), eId);
		// The bool adds 0 or 1, so the sum counts the ids that take a value.
		ui32WithValue += bTakesValue;
	}
	EXPECT_EQ(asNames.size(), 106u);
	EXPECT_EQ(ui32WithValue, 13u);
	EXPECT_STREQ(LayoutIdName(GLSL_LAYOUT_R8_SNORM), "r8_snorm");
	EXPECT_STREQ(LayoutIdName(GLSL_LAYOUT_YUV), "yuv");
}

TEST(LayoutQualifiers, FormatsFitTheirTypes)
{
	struct Case
	{
		uint32_t eFormat;
		uint32_t eType;
		bool bFits;
	};
	// A format has to suit both the component kind and the shape of the type: R32UI goes with uint
	// but not with vec4, and RGBA8 with vec4 but not with ivec4.
	// GLSL_LAYOUT_IMPLEMENTATION_DEFINED is accepted even for bool, while ids that are no image
	// format, such as location, fit nothing tried here.
	const Case kCases[] = {
		{GLSL_LAYOUT_RGBA8, GLSL_TYPE_VEC4, true},     {GLSL_LAYOUT_RGBA8, GLSL_TYPE_IVEC4, false},
		{GLSL_LAYOUT_R32UI, GLSL_TYPE_UINT, true},     {GLSL_LAYOUT_R32UI, GLSL_TYPE_VEC4, false},
		{GLSL_LAYOUT_RGBA8_SNORM, GLSL_TYPE_IVEC4, true}, {GLSL_LAYOUT_R11F_G11F_B10F, GLSL_TYPE_VEC3, true},
		{GLSL_LAYOUT_RG16_SNORM, GLSL_TYPE_IVEC2, true}, {GLSL_LAYOUT_RG16UI, GLSL_TYPE_UVEC2, true},
		{GLSL_LAYOUT_IMPLEMENTATION_DEFINED, GLSL_TYPE_BOOL, true}, {GLSL_LAYOUT_YUV, GLSL_TYPE_VEC4, false},
		{GLSL_LAYOUT_LOCATION, GLSL_TYPE_FLOAT, false},
	};
	for (const Case &sCase : kCases)
	{
		EXPECT_EQ(IsFormatCompatibleWithType(sCase.eFormat, sCase.eType), sCase.bFits) << sCase.eFormat << " " << sCase.eType;
	}
	// The family is asked for by format alone, without a type; YUV belongs to none.
	EXPECT_EQ(FormatFamily(GLSL_LAYOUT_RGB10_A2UI), GLSL_FORMAT_FAMILY_UINT);
	EXPECT_EQ(FormatFamily(GLSL_LAYOUT_R8I), GLSL_FORMAT_FAMILY_INT);
	EXPECT_EQ(FormatFamily(GLSL_LAYOUT_R8_SNORM), GLSL_FORMAT_FAMILY_FLOAT);
	EXPECT_EQ(FormatFamily(GLSL_LAYOUT_YUV), GLSL_FORMAT_FAMILY_NONE);
}

// Covers qualifiers that stand on a bare in or out and so apply to the whole shader. Limits are
// tried on both sides: 32 vertices pass and 33 fail, stream 3 passes and stream 4 fails.
TEST(LayoutQualifiers, ShaderWideModes)
{
	const uint32_t TC = GLSL_SHADER_TESSELLATION_CONTROL;
	const uint32_t TE = GLSL_SHADER_TESSELLATION_EVALUATION;
	const uint32_t G = GLSL_SHADER_GEOMETRY;
	// A row gives language, version, stage, enabled extensions, source and the full expected
	// messages; an empty string means the source is accepted. Repeating a qualifier inside one
	// layout() is allowed and the last value counts, so "vertices = 3, vertices = 4" leaves 4 and
	// a following "vertices = 4" agrees with it. Across declarations a different value is an
	// error, while the same value may be repeated. Input and output primitives are kept apart:
	// triangles in and points out do not clash, but points and line_strip on out do.
	RunCases({
		{D, 450, TC, {}, "layout(vertices = 0) out;", "ERROR: 0:1: Vertices count must be between 1 and 32, not 0\n"},
		{D, 450, TC, {}, "layout(vertices = 33) out;", "ERROR: 0:1: Vertices count must be between 1 and 32, not 33\n"},
		{D, 450, TC, {}, "layout(vertices = 32) out;", ""},
		{D, 450, TC, {}, "layout(vertices = 3) out;\nlayout(vertices = 4) out;",
		 "ERROR: 0:2: Vertices cannot change previously set layout value\n"},
		{D, 450, TC, {}, "layout(vertices = 3, vertices = 4) out; layout(vertices = 4) out;", ""},
		{D, 450, TC, {}, "layout(vertices = 3) in;", "ERROR: 0:1: vertices: can only be used for tessellation control out interface.\n"},
		{D, 450, G, {}, "layout(triangles) in;\nlayout(lines) in;", "ERROR: 0:2: lines: contradicts earlier layout() declaration.\n"},
		{D, 450, G, {}, "layout(triangles) in; layout(triangles) in; layout(points) out; layout(line_strip) out;",
		 "ERROR: 0:1: line_strip: contradicts earlier layout() declaration.\n"},
		{D, 450, G, {}, "layout(max_vertices = 4) out;\n\nlayout(max_vertices = 5) out;",
		 "ERROR: 0:3: 'max_vertices': redeclaration contradicts original value of '4' declared on line 1.\n"},
		{D, 450, G, {}, "layout(invocations = 33) in;", "ERROR: 0:1: cannot run more than 32 invocations.\n"},
		{D, 330, G, {}, "layout(invocations = 2) in;",
		 "ERROR: 0:1: 'invocations': layout qualifier id requires either version 400 or the extension GL_ARB_gpu_shader5.\n"},
		{D, 450, G, {}, "layout(stream = 4) out;", "ERROR: 0:1: cannot use a stream number greater than 4\n"},
		{D, 450, G, {}, "layout(stream = 3) out;", ""},
		{D, 450, TE, {}, "layout(quads, equal_spacing, cw, point_mode) in; layout(triangles) in;",
		 "ERROR: 0:1: triangles: contradicts earlier layout() declaration.\n"},
		{D, 450, G, {}, "layout(quads) in;",
		 "ERROR: 0:1: quads: can only be used for tessellation evaluation in interface.\n"},
		{D, 450, GLSL_SHADER_COMPUTE, {}, "layout(local_size_x = 0) in;", "ERROR: 0:1: cannot declare size smaller than 1.\n"},
		{D, 450, GLSL_SHADER_COMPUTE, {}, "layout(local_size_z = 65) in;",
		 "ERROR: 0:1: cannot declare size larger than the maximum size 64.\n"},
		{E, 320, GLSL_SHADER_FRAGMENT, {}, "layout(blend_support_multiply) out;",
		 "WARNING: 0:1: Interface block type in this shader\n"},
		{E, 310, GLSL_SHADER_FRAGMENT, {}, "layout(blend_support_screen) out;",
		 "ERROR: 0:1: Layout qualifier 'blend_support_screen' requires either version 320 or the extension "
		 "GL_KHR_blend_equation_advanced.\n"},
		{E, 300, GLSL_SHADER_VERTEX, {GLSL_EXT_OVR_MULTIVIEW}, "layout(num_views = 5) in;",
		 "ERROR: 0:1: number of views(5) is greater than supported(4).\n"},
		/* The interface itself needs the extension first. */
		{E, 300, GLSL_SHADER_VERTEX, {}, "layout(num_views = 2) in;",
		 "ERROR: 0:1: in interface not supported without GL_OVR_multiview.\n"},
	});
}

// Reads back where accepted modes are stored. Geometry and tessellation modes go to the limits of
// the compile; the work-group size goes into the constant of gl_WorkGroupSize.
TEST(LayoutQualifiers, ModesAreRecorded)
{
	DeclarationRun sGeometry(D, 450, GLSL_SHADER_GEOMETRY);
	// The order matters: early[] is declared without a size before the primitive is known, so the
	// later layout has to go back and size it. A lines_adjacency primitive has 4 vertices, which
	// gives early[4].
	sGeometry.Parse("in vec4 early[]; layout(lines_adjacency, invocations = 2) in; layout(max_vertices = 6) out;");
	EXPECT_EQ(sGeometry.Messages(), "");
	EXPECT_EQ(sGeometry.Limit(GLSL_LIMIT_GEOMETRY_INPUT_PRIMITIVE), static_cast<int32_t>(GLSL_LAYOUT_LINES_ADJACENCY));
	EXPECT_EQ(sGeometry.Limit(GLSL_LIMIT_GEOMETRY_INPUT_VERTICES), 4);
	EXPECT_EQ(sGeometry.Limit(GLSL_LIMIT_INVOCATIONS), 2);
	EXPECT_EQ(sGeometry.Limit(GLSL_LIMIT_MAX_OUTPUT_VERTICES), 6);
	/* An input declared before the primitive is sized by it. */
	ASSERT_NE(sGeometry.Variable("early"), nullptr);
	EXPECT_EQ(sGeometry.Variable("early")->sType.pi32ArraySizes[0], 4);

	DeclarationRun sControl(D, 450, GLSL_SHADER_TESSELLATION_CONTROL);
	// The second value in the same layout() replaces the first, so 4 is recorded.
	sControl.Parse("layout(vertices = 3, vertices = 4) out;");
	EXPECT_EQ(sControl.Limit(GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES), 4);
	EXPECT_EQ(sControl.Limit(GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES_FIXED), 1);

	/* local_size writes the work-group size and the built-in constant. */
	DeclarationRun sCompute(D, 450, GLSL_SHADER_COMPUTE);
	uint32_t aui32Size[3] = {1, 1, 1};
	uint32_t ui32Id = 0;
	// The constant is declared by hand, because this compile does not have gl_WorkGroupSize by
	// itself; the last case of this test depends on that.
	ASSERT_TRUE(DeclareSimpleVariable(&sCompute.sState.sPrivate, sCompute.psBuiltIns, "gl_WorkGroupSize", 0, 0,
	                                  GLSL_TYPE_UVEC3, GLSL_STORAGE_CONST, GLSL_PRECISION_HIGH, &ui32Id));
	GLSLVariableSymbol *psSize = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(sCompute.psBuiltIns, ui32Id));
	// The symbol gets a real value block of three words, all 1, for the parse to write into.
	psSize->pvConstantValue = malloc(sizeof(aui32Size));
	memcpy(psSize->pvConstantValue, aui32Size, sizeof(aui32Size));
	psSize->ui32DataSize = sizeof(aui32Size);
	// The first layout sets x = 8 and y = 4. Repeating x = 8 is accepted; y = 2 contradicts the 4
	// and gives the single message.
	sCompute.Parse("layout(local_size_x = 8, local_size_y = 4) in; layout(local_size_x = 8) in; layout(local_size_y = 2) in;");
	EXPECT_EQ(sCompute.Messages(), "ERROR: 0:1: cannot redeclare with a different value.\n");
	EXPECT_EQ(static_cast<uint32_t *>(psSize->pvConstantValue)[0], 8u);
	// The refused redeclaration must leave the earlier value in place.
	EXPECT_EQ(static_cast<uint32_t *>(psSize->pvConstantValue)[1], 4u);
	// z was not named in the source, so its flag stays 0 and a later declaration could still set
	// it.
	EXPECT_EQ(sCompute.sState.sPrivate.aui8WorkGroupSizeDeclared[2], 0);

	/* Without the built-in constant the walk stops with an internal error. */
	DeclarationRun sMissing(D, 450, GLSL_SHADER_COMPUTE);
	sMissing.Parse("layout(local_size_x = 8) in;");
	// The internal error is counted apart from the ordinary messages, so a test that compared only
	// messages would not notice it.
	EXPECT_EQ(sMissing.InternalErrors(), 1u);
}

// Covers qualifiers on single variables and on bare storage declarations: which kind of variable,
// stage, version or extension they need. Several rows differ in one such condition, which shows
// what the check depends on.
TEST(LayoutQualifiers, PlacementOfQualifiers)
{
	const uint32_t V = GLSL_SHADER_VERTEX;
	const uint32_t F = GLSL_SHADER_FRAGMENT;
	// Upper limits are exclusive: with a counter buffer of 32 bytes offset 32 is refused, and with
	// 4 counter bindings binding 4 is refused. Version gates can be opened by an extension: a
	// sampler binding fails in 410 but passes there with the 420pack extension. For align the
	// version or extension is asked for first, and the kind of declaration after that. The
	// atomic_uint row with a location expects two messages, since checking goes on after the first
	// error and also finds that the binding is absent.
	RunCases({
		{D, 450, V, {}, "layout(binding = 0, offset = 2) uniform atomic_uint a;",
		 "ERROR: 0:1: offset layout qualifier 2 is not a multiple of 4 (32 bits).\n"},
		{D, 450, V, {}, "layout(binding = 0, offset = 32) uniform atomic_uint a;",
		 "ERROR: 0:1: offset layout qualifier 32 exceeds maximum atomic counter buffer size 32.\n"},
		{D, 450, V, {}, "layout(offset = 4) uniform float f;", "ERROR: 0:1: offset layout qualifier can only be used for atomic counter.\n"},
		{D, 450, V, {}, "layout(binding = 1) uniform float f;", "ERROR: 0:1: invalid use of binding layout qualifier.\n"},
		{D, 410, V, {}, "layout(binding = 1) uniform sampler2D s;",
		 "ERROR: 0:1: binding layout qualifier used for sampler/image requires core language.\n"},
		{D, 410, V, {GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK}, "layout(binding = 1) uniform sampler2D s;", ""},
		{D, 450, V, {}, "layout(binding = 4) uniform atomic_uint;",
		 "ERROR: 0:1: Layout Binding 4 exceeds Maximum Atomic Counter Bindings 4.\n"},
		{D, 450, V, {}, "layout(rgba8) uniform uimage2D u;",
		 "ERROR: 0:1: Layout qualifier 'rgba8' can only be used with <image> uniform variables\n"},
		{D, 450, V, {}, "layout(r32f, rgba8) uniform image2D u;",
		 "ERROR: 0:1: Only one format layout qualifier may be specified for any image variable declaration\n"},
		{D, 450, V, {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE}, "layout(size1x32) uniform;",
		 "ERROR: 0:1: 'size1x32' : format layout qualifier can only be used with <image/uimage/iimage> uniform variables\n"},
		{E, 310, V, {}, "layout(binding = 1) uniform highp image2D img;",
		 "ERROR: 0:1: Image variable declared without a format layout qualifier\n"},
		{D, 450, V, {}, "layout(binding = 1) uniform writeonly image2D img;", ""},
		{D, 450, F, {}, "layout(index = 1) out vec4 c;",
		 "ERROR: 0:1: 'layout' : location is missing when index is supplied for individual fragment shader output "
		 "variable.\n"},
		{D, 450, F, {}, "layout(location = 0, index = 1) out vec4 c;", ""},
		{D, 450, V, {}, "layout(index = 1) out vec4 c;", "ERROR: 0:1: index: can only be used for individual fragment output variable.\n"},
		{D, 330, V, {}, "layout(location = 1) uniform vec4 u;",
		 "ERROR: 0:1: location layout qualifier id for uniform or subroutine uniform requires either version 430 or the "
		 "extension GL_ARB_explicit_uniform_location\n"},
		{E, 300, V, {}, "layout(location = 1) uniform vec4 u;",
		 "ERROR: 0:1: location layout qualifier id for uniform or subroutine uniform requires either version 310\n"},
		{E, 300, V, {}, "layout(location = 1) out vec4 o;",
		 "ERROR: 0:1: location layout qualifier id for varyings requires either version 310 or either the extension "
		 "GL_EXT_separate_shader_objects\n"},
		{D, 450, F, {}, "layout(location = 1) in; ", "ERROR: 0:1: location: invalid use.\n"},
		{D, 450, V, {}, "layout(location = 1) uniform atomic_uint a;",
		 "ERROR: 0:1: location layout qualifier cannot be used for atomic uints uniform\n"
		 "ERROR: 0:1: Layout Binding must be defined for atomic_uint.\n"},
		{D, 450, V, {}, "layout(std430) uniform;", "ERROR: 0:1: std430: can only be used for buffer block or buffer block interface.\n"},
		{D, 450, V, {}, "layout(row_major) in vec4 v;",
		 "ERROR: 0:1: row_major: can only be used for uniform/buffer block, uniform/buffer block member, or uniform/buffer "
		 "block interface.\n"},
		{D, 450, V, {}, "layout(origin_upper_left) in vec4 v;", "ERROR: 0:1: origin_upper_left: can only be used for gl_FragCoord.\n"},
		{D, 450, F, {}, "layout(depth_greater) out float d;", "ERROR: 0:1: depth_greater: can only be used for gl_FragDepth.\n"},
		{D, 450, V, {}, "layout(yuv) out vec4 c;", "ERROR: 0:1: yuv layout can only be used with fragment shader output variables\n"},
		{E, 300, F, {}, "layout(implementation_defined) out vec4 c;",
		 "ERROR: 0:1: implementation_defined fragment output qualifier require EXT_shader_pixel_local_storage2\n"},
		{D, 450, F, {}, "layout(early_fragment_tests) in;", ""},
		{D, 450, F, {}, "layout(early_fragment_tests) out;", "ERROR: 0:1: early_fragment_tests: can only be used for fragment in interface.\n"},
		{D, 450, V, {}, "layout(align = 16) uniform;",
		 "ERROR: 0:1: 'align' : layout qualifier does not support in current language version or extensions\n"},
		{D, 450, V, {GLSL_EXT_ARB_ENHANCED_LAYOUTS}, "layout(align = 16) uniform;",
		 "ERROR: 0:1: 'align' : layout qualifier can only be used with blocks or block members declaration.\n"},
	});
}

TEST(LayoutQualifiers, AcceptedFormatAliasesAndRecordedState)
{
	DeclarationRun sRun(D, 450, GLSL_SHADER_VERTEX, {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE});
	// The size names give no component kind, so it comes from the image type: size1x32 on a
	// uimage2D is stored as R32UI, and size2x32 on an iimage2D as RG32I. Later code then sees an
	// ordinary format id.
	sRun.Parse("layout(size1x32) uniform uimage2D u; layout(size2x32) uniform iimage2D i;");
	EXPECT_EQ(sRun.Messages(), "");
	ASSERT_NE(sRun.Variable("u"), nullptr);
	EXPECT_EQ(sRun.Variable("u")->sType.psLayoutEntries[0].eLayoutId, GLSL_LAYOUT_R32UI);
	EXPECT_EQ(sRun.Variable("i")->sType.psLayoutEntries[0].eLayoutId, GLSL_LAYOUT_RG32I);

	DeclarationRun sFragment(D, 450, GLSL_SHADER_FRAGMENT);
	// A depth qualifier is accepted here because the output is gl_FragDepth itself; on another
	// name it is an error.
	sFragment.Parse("layout(early_fragment_tests) in; layout(depth_less) out float gl_FragDepth;");
	EXPECT_EQ(sFragment.sState.sPrivate.ui8EarlyFragmentTests, 1);
	EXPECT_EQ(sFragment.sState.sPrivate.eDepthLayout, 2u);
}

// Ids at both ends of the range, GLSL_LAYOUT_UNSET and GLSL_LAYOUT_ID_COUNT, have no handling of
// their own, so they show what happens to a qualifier the validator does not know.
TEST(LayoutQualifiers, UnmappedIdsAreReportedAndTheWalkGoesOn)
{
	DeclarationRun sRun(D, 450, GLSL_SHADER_VERTEX);
	// The messages take their names from these tokens, not from the ids; that is why the third one
	// reads "binding" although its id is out of range.
	GLSLToken asTokens[3] = {MakeToken(GLSL_TOKEN_IDENTIFIER, "mystery"), MakeToken(GLSL_TOKEN_IDENTIFIER, "std140"),
	                         MakeToken(GLSL_TOKEN_IDENTIFIER, "binding")};
	// The nodes are linked 0, 1, 2, with the valid std140 between the two unknown ones. This makes
	// the walk remove both the head and the tail of the list.
	GLSLLayoutNode asNodes[3] = {{GLSL_LAYOUT_UNSET, 0, &asTokens[0], 0, &asNodes[1]},
	                             {GLSL_LAYOUT_STD140, 0, &asTokens[1], 0, &asNodes[2]},
	                             {GLSL_LAYOUT_ID_COUNT, 0, &asTokens[2], 0, nullptr}};
	// The validator gets the address of the head pointer, since dropping node 0 has to move the
	// head to node 1.
	GLSLLayoutNode *psList = &asNodes[0];
	// One bad qualifier makes the result false, even though std140 is accepted and takes effect.
	EXPECT_FALSE(ValidateLayoutQualifiers(sRun.psContext, &asTokens[0], GLSL_DECLARATION_QUALIFIER_ONLY,
	                                      GLSL_STORAGE_UNIFORM, &psList, nullptr));
	EXPECT_EQ(sRun.Messages(), "ERROR: 0:1: mystery: unrecognised layout id.\nERROR: 0:1: binding: unrecognised layout id.\n");
	/* Only the accepted qualifier stays, and it set the uniform-block default. */
	ASSERT_EQ(psList, &asNodes[1]);
	// Node 1 used to point to node 2, so a null here proves that the tail was unlinked.
	EXPECT_EQ(psList->psNext, nullptr);
	EXPECT_EQ(sRun.psContext->aui32BlockDefaults[0], static_cast<uint32_t>(GLSL_LAYOUT_STD140));
}
