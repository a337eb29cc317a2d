/*
 * Checks the built-in constants of the shading language: where their values are read from, which
 * precision they get and which gates open them. A constant is looked up by group and name, and the
 * entry found is passed to the value or precision function, or has its gates inspected. The value
 * test gives the limits array a different number per entry, so a constant tied to the wrong entry
 * shows up as a wrong number. The limits and default precisions are local to the tests and handed
 * in by the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "glsl/builtin_decls/builtin_limits.h"
#include "glsl/extensions.h"
#include "glsl/sema/types.h"

namespace
{

// Scans the group's table from the front and returns a pointer to the first entry with exactly
// this name, or null when the group has none. The same name looked for in the wrong group is
// therefore not found.
const GLSLBuiltInConstant *Find(uint32_t eGroup, const char *pszName)
{
	uint32_t ui32Count = 0;
	const GLSLBuiltInConstant *psConstants = GetBuiltInConstants(eGroup, &ui32Count);
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		if (strcmp(psConstants[i].pszName, pszName) == 0)
		{
			return &psConstants[i];
		}
	}
	return nullptr;
}

// Compares just the first ui8ExtensionCount slots, since the count, not a marker value, ends the
// list. A gate with a count of zero gives false.
bool GateHasExtension(const GLSLBuiltInGate &sGate, uint32_t ui32Extension)
{
	for (uint32_t i = 0; i < sGate.ui8ExtensionCount; i++)
	{
		if (sGate.aui8Extensions[i] == ui32Extension)
		{
			return true;
		}
	}
	return false;
}

} // namespace

TEST(BuiltInLimits, ConstantsReadTheirEntries)
{
	struct Case
	{
		uint32_t eGroup;
		const char *pszName;
		uint32_t ui32Entry;
	};
	// Two names may share one entry: gl_MaxVaryingFloats and gl_MaxVaryingComponents must both
	// read the varying-components limit, as the two clip names must both read the clip-distance
	// limit.
	const Case kCases[] = {
		{GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxDrawBuffers", GLSL_LIMIT_MAX_DRAW_BUFFERS},
		{GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxVaryingFloats", GLSL_LIMIT_MAX_VARYING_COMPONENTS},
		{GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxVaryingComponents", GLSL_LIMIT_MAX_VARYING_COMPONENTS},
		{GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxClipDistances", GLSL_LIMIT_MAX_CLIP_DISTANCES},
		{GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxClipPlanes", GLSL_LIMIT_MAX_CLIP_DISTANCES},
		{GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxTessGenLevel", GLSL_LIMIT_MAX_TESS_GEN_LEVEL},
		{GLSL_CONSTANTS_GEOMETRY, "gl_VerticesIn", GLSL_LIMIT_GEOMETRY_INPUT_VERTICES},
		{GLSL_CONSTANTS_IMAGE, "gl_MaxCombinedShaderOutputResources", GLSL_LIMIT_MAX_COMBINED_SHADER_OUTPUT_RESOURCES},
		{GLSL_CONSTANTS_IMAGE, "gl_MaxCombinedImageUnitsAndFragmentOutputs", GLSL_LIMIT_MAX_COMBINED_SHADER_OUTPUT_RESOURCES},
		{GLSL_CONSTANTS_ATOMIC_COUNTER, "gl_MaxTessEvaluationAtomicCounterBuffers",
		 GLSL_LIMIT_MAX_TESS_EVALUATION_ATOMIC_COUNTER_BUFFERS},
	};
	GLSLBuiltInLimits aiLimits = {};
	for (uint32_t i = 0; i < GLSL_BUILT_IN_LIMIT_COUNT; i++)
	{
		// Entry i holds 1000 + i, so entry 46 holds 1046 and a mismatch in a failure message tells
		// which entry was read instead.
		aiLimits[i] = static_cast<int32_t>(1000 + i);
	}
	for (const Case &sCase : kCases)
	{
		const GLSLBuiltInConstant *psConstant = Find(sCase.eGroup, sCase.pszName);
		// ASSERT leaves the whole test, so a missing name never reaches the value lookup below.
		ASSERT_NE(psConstant, nullptr) << sCase.pszName;
		uint32_t ui32Size = 0;
		EXPECT_EQ(*BuiltInConstantValue(psConstant, aiLimits, &ui32Size), static_cast<int32_t>(1000 + sCase.ui32Entry))
			<< sCase.pszName;
		EXPECT_EQ(ui32Size, 4u);
	}
	/* The value is read when asked for: a later limit is seen. */
	aiLimits[GLSL_LIMIT_MAX_DRAW_BUFFERS] = 8;
	uint32_t ui32Size = 0;
	EXPECT_EQ(*BuiltInConstantValue(Find(GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxDrawBuffers"), aiLimits, &ui32Size), 8);

	const GLSLBuiltInConstant *psWorkGroup = Find(GLSL_CONSTANTS_COMPUTE, "gl_WorkGroupSize");
	ASSERT_NE(psWorkGroup, nullptr);
	// Compares addresses, not numbers: the value is a pointer into the caller's array, and the
	// three components must lie there one after another. Their size is 3 * 4 = 12 bytes.
	EXPECT_EQ(BuiltInConstantValue(psWorkGroup, aiLimits, &ui32Size), &aiLimits[GLSL_LIMIT_WORK_GROUP_SIZE]);
	EXPECT_EQ(ui32Size, 12u);
	EXPECT_EQ(psWorkGroup->eTypeSpecifier, static_cast<uint32_t>(GLSL_TYPE_UVEC3));
	EXPECT_EQ(*BuiltInConstantValue(Find(GLSL_CONSTANTS_SHADING_RATE, "gl_ShadingRateFlag4HorizontalPixelsEXT"), aiLimits,
	                                &ui32Size),
	          8);
}

TEST(BuiltInLimits, GatesAndPrecisions)
{
	GLSLBuiltInPrecisions sPrecisions{};
	// Low differs from the medium expected below, which separates constants that follow the
	// integer default from those that keep a precision of their own.
	sPrecisions.eInteger = GLSL_PRECISION_LOW;
	EXPECT_EQ(BuiltInConstantPrecision(Find(GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxLights"), &sPrecisions), GLSL_PRECISION_LOW);
	EXPECT_EQ(BuiltInConstantPrecision(Find(GLSL_CONSTANTS_ATOMIC_COUNTER, "gl_MaxVertexAtomicCounters"), &sPrecisions),
	          GLSL_PRECISION_MEDIUM);
	EXPECT_EQ(BuiltInConstantPrecision(Find(GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxShaderPixelLocalStorageSizeEXT"),
	                                   &sPrecisions),
	          GLSL_PRECISION_MEDIUM);

	/* Each language has its own name for entry 46; the geometry varying limit is desktop only. */
	EXPECT_EQ(Find(GLSL_CONSTANTS_IMAGE, "gl_MaxCombinedShaderOutputResources")->sFurtherGate.ui8Language, GLSL_LANGUAGE_ES);
	EXPECT_EQ(Find(GLSL_CONSTANTS_IMAGE, "gl_MaxCombinedImageUnitsAndFragmentOutputs")->sFurtherGate.ui8Language,
	          GLSL_LANGUAGE_DESKTOP);
	EXPECT_EQ(Find(GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxGeometryVaryingComponents")->sFurtherGate.ui8Language,
	          GLSL_LANGUAGE_DESKTOP);
	// An entry carries two gates, sGate and sFurtherGate. An empty further gate adds no condition,
	// unlike the desktop-only one of the varying limit above.
	EXPECT_TRUE(IsEmptyGate(&Find(GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxGeometryInputComponents")->sFurtherGate));

	/* GL_ARB_geometry_shader4 opens the geometry atomic-counter limits only. */
	EXPECT_TRUE(GateHasExtension(Find(GLSL_CONSTANTS_ATOMIC_COUNTER, "gl_MaxGeometryAtomicCounters")->sFurtherGate,
	                             GLSL_EXT_ARB_GEOMETRY_SHADER4));
	EXPECT_FALSE(GateHasExtension(Find(GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxGeometryInputComponents")->sGate,
	                              GLSL_EXT_ARB_GEOMETRY_SHADER4));
	/* Pixel-local-storage limits exist only with their extension. */
	const GLSLBuiltInGate &sPls = Find(GLSL_CONSTANTS_EVERY_STAGE, "gl_MaxShaderCombinedLocalStorageSizeEXT")->sGate;
	// With no row in the gate, the extension list is what remains to open this constant.
	EXPECT_EQ(sPls.ui16Row, GLSL_GATE_NO_ROW);
	EXPECT_TRUE(GateHasExtension(sPls, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2));
}
