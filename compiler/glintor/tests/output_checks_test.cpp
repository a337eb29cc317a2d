/* The whole-program checks of fragment outputs and the layer marking, on
 * hand-made interface entries. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/compiler_private_state.h"
#include "api/output_checks.h"
#include "api/program_interface.h"
#include "glsl/diagnostics.h"

namespace
{

// One row of a test table, from which Check builds an interface entry and its layout.
struct Output
{
	const char *pszName;
	uint32_t storage;
	int32_t i32Location; /* -1: no location given */
	uint32_t arraySize;
	// 0 for an output the shader declares itself; a nonzero id keeps the entry out of the location
	// checks.
	int32_t builtinId;
};

// Check rebuilds asLayouts and asEntries on each call and leaves them filled, so a test can read
// what the checks changed until it calls Check again.
class ProgramOutputChecks : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		sContext.eLanguage = GLSL_LANGUAGE_ES;
		// With 4 draw buffers the last usable location is 3: an output at 3 with array size 2
		// would also need 4 and is refused.
		sContext.aiBuiltInLimits[GLSL_LIMIT_MAX_DRAW_BUFFERS] = 4;
		ASSERT_EQ(GLSLInitCompiler(&sContext), 1u);
		sContext.psPrivateState->sLanguage.ui32Version = 300;
	}
	void TearDown() override { GLSLShutDownCompiler(&sContext); }

	/* The messages of the checks, and the entries afterwards. */
	std::string Check(uint32_t eStage, const std::vector<Output> &asOutputs)
	{
		// Both vectors get their full size before the loop, because entries keep pointers into
		// asLayouts and growing it later would leave them dangling.
		asLayouts.assign(asOutputs.size(), GLSLInterfaceLayout{});
		asEntries.assign(asOutputs.size(), GLSLInterfaceEntry{});
		for (size_t i = 0; i < asOutputs.size(); i++)
		{
			GLSLInterfaceEntry &sEntry = asEntries[i];
			sEntry.pszName = const_cast<char *>(asOutputs[i].pszName);
			sEntry.storage = asOutputs[i].storage;
			sEntry.arraySize = asOutputs[i].arraySize;
			sEntry.builtinId = asOutputs[i].builtinId;
			// A negative location becomes a layout that is not set, with value 0.
			asLayouts[i] = GLSLInterfaceLayout{asOutputs[i].i32Location >= 0 ? 1u : 0u, 0,
			                                   asOutputs[i].i32Location >= 0 ? asOutputs[i].i32Location : 0};
			sEntry.layoutCount = 1;
			sEntry.layouts = &asLayouts[i];
		}
		GLSLProgramInterfaceInfo sInfo{};
		sInfo.ui32EntryCount = static_cast<uint32_t>(asEntries.size());
		sInfo.psEntries = asEntries.data();
		GLSLMessageList sList{};
		// The list lives on this stack frame, so the private state may point to it only during the
		// call and is reset right after.
		sContext.psPrivateState->psMessageList = &sList;
		CheckProgramOutputs(sContext.psPrivateState, eStage, &sInfo);
		sContext.psPrivateState->psMessageList = nullptr;
		std::string sMessages;
		for (uint32_t i = 0; i < sList.ui32MessageCount; i++)
		{
			sMessages += GetRecordedMessage(&sList, i)->sText.pszText;
		}
		// The texts have been copied into sMessages by now; releasing them earlier would leave
		// nothing valid to read.
		ReleaseMessageListTexts(&sList);
		return sMessages;
	}

	GLSLCompilerContext sContext{};
	std::vector<GLSLInterfaceLayout> asLayouts;
	std::vector<GLSLInterfaceEntry> asEntries;
};

const uint32_t OUT = 12, INOUT = 20, IN = 11, VOUT = 10;

// An array takes consecutive locations: a at 0 with size 2 covers 0 and 1 and collides with b at
// 1, while b at 1 with size 3 covers 1 to 3 and just fits. In and out variables count as outputs
// too.
TEST_F(ProgramOutputChecks, FragmentOutputsAgainstEachOtherAndTheDrawBuffers)
{
	const struct
	{
		std::vector<Output> asOutputs;
		std::string sMessages;
	} kCases[] = {
		{{{"c", OUT, -1, 1, 0}}, ""},
		{{{"a", OUT, 1, 1, 0}, {"b", OUT, -1, 1, 0}},
	     "ERROR: Fragment shader has multiple outputs but missing layout for some outputs\n"},
		{{{"c", OUT, 3, 2, 0}},
	     "ERROR: Fragment shader output c at location 3 with array size 2 uses locations greater than the "
	     "MAX_DRAW_BUFFERS (4).\n"},
		{{{"a", OUT, 0, 2, 0}, {"b", INOUT, 1, 1, 0}},
	     "ERROR: Fragment output b at location 1 with array size 1 has location collision.\n"},
		/* Built-in outputs take no part. */
		{{{"a", OUT, 0, 1, 0}, {"gl_FragDepth", OUT, -1, 1, 5}}, ""},
		{{{"a", OUT, 0, 1, 0}, {"b", OUT, 1, 3, 0}}, ""},
	};
	for (const auto &sCase : kCases)
	{
		EXPECT_EQ(Check(GLSL_SHADER_FRAGMENT, sCase.asOutputs), sCase.sMessages) << sCase.asOutputs[0].pszName;
	}
	/* A lone output without a location gets location 0. */
	Check(GLSL_SHADER_FRAGMENT, {{"c", OUT, -1, 1, 0}});
	EXPECT_EQ(asLayouts[0].set, 1u);
	EXPECT_EQ(asLayouts[0].value, 0);
	/* Before GLSL ES 3.00 nothing is checked. */
	sContext.psPrivateState->sLanguage.ui32Version = 100;
	EXPECT_EQ(Check(GLSL_SHADER_FRAGMENT, {{"a", OUT, 1, 1, 0}, {"b", OUT, -1, 1, 0}}), "");
}

// Marking depends on stage and direction: in a geometry shader the input entry keeps id 0 and the
// output gets 123. The fragment input is marked even at version 100, where the location checks are
// skipped.
TEST_F(ProgramOutputChecks, LayerIsMarkedInGeometryOutputsAndFragmentInputs)
{
	EXPECT_EQ(Check(GLSL_SHADER_GEOMETRY, {{"gl_Layer", IN, -1, 1, 0}, {"gl_Layer", VOUT, -1, 1, 0}}), "");
	EXPECT_EQ(asEntries[0].builtinId, 0);
	EXPECT_EQ(asEntries[1].builtinId, 123);
	sContext.psPrivateState->sLanguage.ui32Version = 100;
	EXPECT_EQ(Check(GLSL_SHADER_FRAGMENT, {{"gl_Layer", IN, -1, 1, 0}}), "");
	EXPECT_EQ(asEntries[0].builtinId, 123);
}

} // namespace
