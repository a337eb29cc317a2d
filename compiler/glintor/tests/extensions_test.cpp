/*
 * Tests how GLSL extensions are looked up, switched by directives and consulted by feature checks.
 * The first tests read the extension table and its lookup directly. The Directives fixture then
 * applies behaviours one after another to a single compile state, so later steps depend on what
 * earlier ones enabled. ScannedLine covers the separate path that scans a whole token line and
 * stays silent about errors. The last tests set enabled bits by hand and check which language
 * features they unlock. Extension sets are arrays of 32-bit words throughout, with one bit per
 * extension number.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "glsl/extensions.h"
#include "glsl/version_gating.h"
#include "test_support.h"

namespace {

void SetExtension(GLSLExtensionSets *psSets, uint32_t ui32Extension)
{
	// Extension 53, for example, is bit 21 of word 1. This sets the bit directly, without the
	// dependency and conflict rules that a directive applies.
	psSets->aui32Enabled[ui32Extension / 32] |= 1u << (ui32Extension % 32);
}

bool Enabled(const GLSLExtensionState &sState, uint32_t ui32Extension)
{
	return IsExtensionBitSet(sState.sSets.aui32Enabled, ui32Extension);
}

TEST(ExtensionTable, RowsAndNames)
{
	// The table is indexed by extension number, so each row has to sit at the position of its own
	// number.
	for (uint32_t i = 0; i < GLSL_EXTENSION_COUNT; i++)
	{
		EXPECT_EQ(g_asGLSLExtensions[i].ui32Number, i);
	}
	EXPECT_STREQ(g_asGLSLExtensions[GLSL_EXT_ARB_TEXTURE_RECTANGLE].pszName, "GL_ARB_texture_rectangle");
	EXPECT_STREQ(g_asGLSLExtensions[GLSL_EXT_INVARIANT_ALL].pszName, "??_invariantall");
	EXPECT_STREQ(g_asGLSLExtensions[GLSL_EXT_ZUL_PRECISION].pszName, "GL_ZUL_precision");
	EXPECT_STREQ(g_asGLSLExtensions[GLSL_EXT_ARB_ENHANCED_LAYOUTS].pszName, "GL_ARB_enhanced_layouts");
	EXPECT_EQ(g_asGLSLExtensions[GLSL_EXT_ARB_SHADER_TEXTURE_LOD].ui32Desktop, GLSL_VERSION_WORD(100, 130, 420));
	// The last figure, 300, matches the lookup case below in which ES 300 no longer finds this
	// extension.
	EXPECT_EQ(g_asGLSLExtensions[GLSL_EXT_EXT_SHADER_TEXTURE_LOD].ui32ES, GLSL_VERSION_WORD(100, 0, 300));
}

TEST(ExtensionTable, Lookup)
{
	struct Case
	{
		uint32_t eLanguage;
		uint32_t ui32Version;
		const char *pszName;
		bool bFound;
		uint32_t ui32Number;
	};
	const Case asCases[] = {
		{GLSL_LANGUAGE_ES, 100, "GL_OES_texture_3D", true, GLSL_EXT_OES_TEXTURE_3D},
		{GLSL_LANGUAGE_DESKTOP, 450, "GL_OES_texture_3D", false, 0},
		{GLSL_LANGUAGE_ES, 300, "GL_EXT_shader_texture_lod", false, 0},     /* removed in 300 */
		{GLSL_LANGUAGE_DESKTOP, 120, "GL_ARB_compute_shader", false, 0},    /* from 330 */
		{GLSL_LANGUAGE_DESKTOP, 330, "GL_ARB_compute_shader", true, GLSL_EXT_ARB_COMPUTE_SHADER},
		{GLSL_LANGUAGE_DESKTOP, 330, "gl_arb_compute_shader", false, 0},    /* case-sensitive */
		{GLSL_LANGUAGE_ES, 320, "??_invariantall", false, 0},
		{GLSL_LANGUAGE_ES, 320, "", false, 0},
	};
	for (const Case &sCase : asCases)
	{
		// Starts at 0, the value that the failing rows expect, so a failed lookup must not leave
		// some other number behind.
		uint32_t ui32Number = 0;
		EXPECT_EQ(LookupExtension(sCase.eLanguage, sCase.ui32Version, 0, nullptr, sCase.pszName, &ui32Number), sCase.bFound)
			<< sCase.pszName;
		EXPECT_EQ(ui32Number, sCase.ui32Number);
	}

	// The mask has the same layout as the enabled sets; subtracting 32 places the bit in word 1.
	// Without a mask this very lookup succeeds in the first row above, so the exclusion alone
	// makes it fail.
	const uint32_t aui32Excluded[4] = {0, 1u << (GLSL_EXT_OES_TEXTURE_3D - 32), 0, 0};
	EXPECT_FALSE(LookupExtension(GLSL_LANGUAGE_ES, 100, 0, aui32Excluded, "GL_OES_texture_3D", nullptr));
	// A null name is simply not found, and the output pointer may be null as well.
	EXPECT_FALSE(LookupExtension(GLSL_LANGUAGE_ES, 100, 0, nullptr, nullptr, nullptr));
}

TEST(ExtensionTable, TestAndMarkOnlyMarksEnabledExtensions)
{
	GLSLExtensionSets sSets{};
	// Asking about an extension that is off must leave no trace in the used set.
	EXPECT_FALSE(TestAndMarkExtension(GLSL_EXT_ARB_GPU_SHADER5, &sSets));
	EXPECT_EQ(sSets.aui32Used[0], 0u);
	// A plain shift is enough because this number is below 32 and so lies in word 0.
	sSets.aui32Enabled[0] = 1u << GLSL_EXT_ARB_GPU_SHADER5;
	EXPECT_TRUE(TestAndMarkExtension(GLSL_EXT_ARB_GPU_SHADER5, &sSets));
	EXPECT_EQ(sSets.aui32Used[0], 1u << GLSL_EXT_ARB_GPU_SHADER5);
}

/* Runs "#extension name : behaviour" through the directive's behaviour part. */
struct Directives : ::testing::Test
{
	// Held by pointer so that Start can replace the whole state when a test needs another language
	// or version.
	std::unique_ptr<CompileState> psState;
	// Each token has its own allocation, so its address stays the same while the vector grows.
	std::vector<std::unique_ptr<GLSLToken>> asTokens;

	void Start(uint32_t eLanguage, uint32_t ui32Version)
	{
		psState.reset(new CompileState(eLanguage, ui32Version));
	}
	// ES 320 is the default; tests that need desktop rules call Start again before their first
	// directive.
	void SetUp() override { Start(GLSL_LANGUAGE_ES, 320); }

	bool Apply(const char *pszName, const char *pszBehaviour, bool bRecord = false, uint32_t **ppui32Snapshot = nullptr)
	{
		// The 0 and 3 given to both tokens appear as "0:3" in the expected messages.
		asTokens.emplace_back(new GLSLToken(MakeToken(GLSL_TOKEN_IDENTIFIER, pszName, 0, 3, 11)));
		// The raw pointer remains valid across the next emplace_back, since growth moves only the
		// unique_ptr and not the token.
		GLSLToken *psName = asTokens.back().get();
		asTokens.emplace_back(new GLSLToken(MakeToken(GLSL_TOKEN_IDENTIFIER, pszBehaviour, 0, 3, 20)));
		return ApplyExtensionDirective(&psState->sPrivate, &psState->sPrivate.sExtensionState, psName,
		                               asTokens.back().get(), bRecord, ppui32Snapshot);
	}
	GLSLExtensionState &Extensions() { return psState->sPrivate.sExtensionState; }
	std::string Message(uint32_t ui32Index) { return MessageText(psState->sList, ui32Index); }
};

TEST_F(Directives, AllWithEachBehaviour)
{
	// Enabled first to show that "all : warn" neither clears what is already on nor reports
	// anything.
	EXPECT_TRUE(Apply("GL_OES_texture_3D", "enable"));
	EXPECT_TRUE(Apply("all", "warn"));
	EXPECT_TRUE(Enabled(Extensions(), GLSL_EXT_OES_TEXTURE_3D));
	EXPECT_EQ(psState->sList.ui32MessageCount, 0u);

	EXPECT_FALSE(Apply("all", "enable"));
	EXPECT_FALSE(Apply("all", "require"));
	EXPECT_EQ(Message(0), "ERROR: 0:3: '' : extension 'all' cannot have 'require' or 'enable' behaviour\n");
	EXPECT_EQ(psState->sList.ui32ErrorCount, 2u);

	// Marked as used beforehand, so the check below proves that "all : disable" clears the used
	// bits along with the enabled ones.
	TestAndMarkExtension(GLSL_EXT_OES_TEXTURE_3D, &Extensions().sSets);
	EXPECT_TRUE(Apply("all", "disable"));
	EXPECT_FALSE(Enabled(Extensions(), GLSL_EXT_OES_TEXTURE_3D));
	EXPECT_EQ(Extensions().sSets.aui32Used[1], 0u);
}

TEST_F(Directives, UnknownNamesAndBehaviours)
{
	// On desktop this ES extension counts as unknown. Only "require" makes that an error;
	// "enable", "warn" and "disable" give a warning and still succeed.
	Start(GLSL_LANGUAGE_DESKTOP, 450);
	EXPECT_FALSE(Apply("GL_OES_texture_3D", "require"));
	EXPECT_TRUE(Apply("GL_OES_texture_3D", "enable"));
	EXPECT_TRUE(Apply("GL_nothing", "warn"));
	EXPECT_TRUE(Apply("GL_nothing", "disable"));
	// The extension itself is known here, so the error concerns the behaviour word. Together with
	// message 0 that makes two errors, and messages 1 to 3 are the three warnings.
	EXPECT_FALSE(Apply("GL_ARB_gpu_shader5", "allow"));
	EXPECT_EQ(Message(0), "ERROR: 0:3: Extension GL_OES_texture_3D not supported\n");
	EXPECT_EQ(Message(1), "WARNING: 0:3: Extension GL_OES_texture_3D not supported\n");
	EXPECT_EQ(Message(2), "WARNING: 0:3: Extension GL_nothing not supported\n");
	EXPECT_EQ(Message(4), "ERROR: 0:3: '' : behaviour 'allow' is not supported\n");
	EXPECT_EQ(psState->sList.ui32ErrorCount, 2u);
	EXPECT_EQ(psState->sList.ui32WarningCount, 3u);
}

TEST_F(Directives, PixelLocalStorageVersionsExcludeEachOther)
{
	EXPECT_TRUE(Apply("GL_EXT_shader_pixel_local_storage", "enable"));
	EXPECT_FALSE(Apply("GL_EXT_shader_pixel_local_storage2", "enable"));
	EXPECT_FALSE(Enabled(Extensions(), GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2));
	// Being the reason for a refusal counts as use, so the extension that is already on gets
	// marked.
	EXPECT_TRUE(IsExtensionBitSet(Extensions().sSets.aui32Used, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE));
	EXPECT_EQ(Message(0), "ERROR: 0:3: '' : extension 'GL_EXT_shader_pixel_local_storage2' cannot be enabled "
	                      "while 'GL_EXT_shader_pixel_local_storage' is enabled.\n");
}

TEST_F(Directives, ImageSizeNeedsImageLoadStore)
{
	Start(GLSL_LANGUAGE_DESKTOP, 450);
	// The dependency is not switched on automatically: even "require" fails until load/store has
	// been enabled by its own directive.
	EXPECT_FALSE(Apply("GL_ARB_shader_image_size", "require"));
	EXPECT_EQ(Message(0), "ERROR: 0:3: '' : extension 'GL_ARB_shader_image_size' requires extension "
	                      "'GL_ARB_shader_image_load_store' to be enabled.\n");
	EXPECT_TRUE(Apply("GL_ARB_shader_image_load_store", "enable"));
	EXPECT_TRUE(Apply("GL_ARB_shader_image_size", "enable"));
	// Meeting the requirement marks the extension that was depended on as used.
	EXPECT_TRUE(IsExtensionBitSet(Extensions().sSets.aui32Used, GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE));
	/* Dropping load/store drops image size with it. */
	EXPECT_TRUE(Apply("GL_ARB_shader_image_load_store", "disable"));
	EXPECT_FALSE(Enabled(Extensions(), GLSL_EXT_ARB_SHADER_IMAGE_SIZE));
}

TEST_F(Directives, ImpliedAndExcludedExtensions)
{
	// Enabling works downwards and disabling upwards: tessellation turns on the I/O blocks it
	// needs, and dropping I/O blocks then turns tessellation off again.
	EXPECT_TRUE(Apply("GL_EXT_tessellation_shader", "enable"));
	EXPECT_TRUE(Enabled(Extensions(), GLSL_EXT_EXT_SHADER_IO_BLOCKS));
	EXPECT_TRUE(Apply("GL_EXT_shader_io_blocks", "disable"));
	EXPECT_FALSE(Enabled(Extensions(), GLSL_EXT_EXT_TESSELLATION_SHADER));
	EXPECT_FALSE(Enabled(Extensions(), GLSL_EXT_EXT_SHADER_IO_BLOCKS));

	// The OES family follows the same rule with its own I/O blocks extension.
	EXPECT_TRUE(Apply("GL_OES_geometry_shader", "require"));
	EXPECT_TRUE(Enabled(Extensions(), GLSL_EXT_OES_SHADER_IO_BLOCKS));
	EXPECT_TRUE(Apply("GL_OES_shader_io_blocks", "disable"));
	EXPECT_FALSE(Enabled(Extensions(), GLSL_EXT_OES_GEOMETRY_SHADER));

	EXPECT_TRUE(Apply("GL_ANDROID_extension_pack_es31a", "enable"));
	// The thirteen members are spread over three words of the set: 31 is in word 0, 42 to 63 are
	// in word 1, and 65 to 69 are in word 2.
	for (uint32_t ui32Member : {31u, 42u, 43u, 44u, 45u, 46u, 59u, 60u, 61u, 63u, 65u, 66u, 69u})
	{
		EXPECT_TRUE(Enabled(Extensions(), ui32Member)) << ui32Member;
	}
	// Losing one member removes the pack itself, as it is no longer complete, but its other
	// members stay enabled.
	EXPECT_TRUE(Apply("GL_EXT_texture_cube_map_array", "disable"));
	EXPECT_FALSE(Enabled(Extensions(), GLSL_EXT_ANDROID_EXTENSION_PACK_ES31A));
	EXPECT_TRUE(Enabled(Extensions(), GLSL_EXT_EXT_GEOMETRY_SHADER));
}

TEST_F(Directives, WarnMarksImpliedExtensionsAndReachesThePrivateState)
{
	EXPECT_TRUE(Apply("GL_EXT_geometry_shader", "warn"));
	EXPECT_TRUE(IsExtensionBitSet(Extensions().sSets.aui32Warn, GLSL_EXT_EXT_GEOMETRY_SHADER));
	EXPECT_TRUE(IsExtensionBitSet(Extensions().sSets.aui32Warn, GLSL_EXT_EXT_SHADER_IO_BLOCKS));
	// The private state keeps its own warn array next to the one in the extension sets, and both
	// must receive the named and the implied extension.
	EXPECT_TRUE(IsExtensionBitSet(psState->sPrivate.aui32WarnExtensions, GLSL_EXT_EXT_GEOMETRY_SHADER));
	EXPECT_TRUE(IsExtensionBitSet(psState->sPrivate.aui32WarnExtensions, GLSL_EXT_EXT_SHADER_IO_BLOCKS));
}

TEST_F(Directives, EveryDirectiveLeavesASnapshotAndOptionallyItsText)
{
	uint32_t *pui32Snapshot = nullptr;
	// Only this directive asks for its text to be recorded, which is why two snapshots but just
	// one text are expected below.
	EXPECT_TRUE(Apply("GL_OES_texture_3D", "enable", true, &pui32Snapshot));
	EXPECT_TRUE(Apply("GL_EXT_YUV_target", "enable", false));
	ASSERT_EQ(Extensions().ui32SnapshotCount, 2u);
	// The returned pointer is the stored snapshot itself, not a second copy.
	EXPECT_EQ(Extensions().ppui32Snapshots[0], pui32Snapshot);
	EXPECT_TRUE(IsExtensionBitSet(pui32Snapshot, GLSL_EXT_OES_TEXTURE_3D));
	// A snapshot is frozen at its directive: the first must not show the extension that the second
	// directive enabled later.
	EXPECT_FALSE(IsExtensionBitSet(pui32Snapshot, GLSL_EXT_EXT_YUV_TARGET));
	EXPECT_TRUE(IsExtensionBitSet(Extensions().ppui32Snapshots[1], GLSL_EXT_EXT_YUV_TARGET));
	ASSERT_EQ(Extensions().ui32ExtensionTextCount, 1u);
	EXPECT_STREQ(Extensions().ppszExtensionTexts[0], "#extension GL_OES_texture_3D : enable");

	/* A failed directive leaves no snapshot. */
	EXPECT_FALSE(Apply("all", "enable"));
	EXPECT_EQ(Extensions().ui32SnapshotCount, 2u);
}

/* The silent pass over a scanned line. */
struct ScannedLine
{
	std::vector<GLSLToken> asTokens;

	explicit ScannedLine(std::initializer_list<std::pair<uint32_t, const char *>> asItems)
	{
		for (const auto &sItem : asItems)
		{
			// Every item is followed by whitespace, so the scanner also has to skip blanks between
			// the parts of the directive.
			asTokens.push_back(MakeToken(sItem.first, sItem.second));
			asTokens.push_back(MakeToken(GLSL_TOKEN_WHITESPACE, nullptr));
		}
		asTokens.push_back(MakeToken(GLSL_TOKEN_LINE_END, nullptr));
	}
	bool Scan(CompileState &sState) const
	{
		// The range is inclusive: its last token is the line end itself. Language and version are
		// passed as ES 310 whatever the state was built with, so tests should create a matching
		// state.
		return ScanExtensionDirective(&sState.sPrivate, &asTokens.front(), &asTokens.back(), GLSL_LANGUAGE_ES, 310);
	}
};

ScannedLine ExtensionLine(const char *pszName, const char *pszBehaviour)
{
	return ScannedLine({{GLSL_TOKEN_HASH, "#"},
	                    {GLSL_TOKEN_IDENTIFIER, "extension"},
	                    {GLSL_TOKEN_IDENTIFIER, pszName},
	                    {GLSL_TOKEN_COLON, ":"},
	                    {GLSL_TOKEN_IDENTIFIER, pszBehaviour}});
}

TEST(ScanExtensionDirective, ActsOnlyOnWellFormedLines)
{
	CompileState sState(GLSL_LANGUAGE_ES, 310);
	// The implied I/O blocks extension is switched on along this path too.
	EXPECT_TRUE(ExtensionLine("GL_EXT_geometry_shader", "require").Scan(sState));
	EXPECT_TRUE(Enabled(sState.sPrivate.sExtensionState, GLSL_EXT_EXT_GEOMETRY_SHADER));
	EXPECT_TRUE(Enabled(sState.sPrivate.sExtensionState, GLSL_EXT_EXT_SHADER_IO_BLOCKS));

	// Unlike Apply, which accepts an unknown name under "enable" with a warning, the scan refuses
	// it and writes no message.
	EXPECT_FALSE(ExtensionLine("GL_unknown", "enable").Scan(sState));
	EXPECT_FALSE(ExtensionLine("all", "enable").Scan(sState));
	EXPECT_FALSE(ExtensionLine("GL_OES_texture_3D", "sometimes").Scan(sState));
	// This line lacks the colon and the next has a token too many; both are otherwise valid, so
	// only their shape can be the cause of the refusal.
	EXPECT_FALSE(ScannedLine({{GLSL_TOKEN_HASH, "#"}, {GLSL_TOKEN_IDENTIFIER, "extension"},
	                          {GLSL_TOKEN_IDENTIFIER, "GL_OES_texture_3D"}, {GLSL_TOKEN_IDENTIFIER, "enable"}})
	                 .Scan(sState));
	EXPECT_FALSE(ScannedLine({{GLSL_TOKEN_HASH, "#"}, {GLSL_TOKEN_IDENTIFIER, "extension"},
	                          {GLSL_TOKEN_IDENTIFIER, "GL_OES_texture_3D"}, {GLSL_TOKEN_COLON, ":"},
	                          {GLSL_TOKEN_IDENTIFIER, "enable"}, {GLSL_TOKEN_IDENTIFIER, "extra"}})
	                 .Scan(sState));
	// The name and version would be acceptable for ES, so this confirms that none of the three
	// refused lines naming it had a partial effect.
	EXPECT_FALSE(Enabled(sState.sPrivate.sExtensionState, GLSL_EXT_OES_TEXTURE_3D));
	EXPECT_EQ(sState.sList.ui32MessageCount, 0u);

	EXPECT_TRUE(ExtensionLine("GL_EXT_geometry_shader", "disable").Scan(sState));
	EXPECT_FALSE(Enabled(sState.sPrivate.sExtensionState, GLSL_EXT_EXT_GEOMETRY_SHADER));
	EXPECT_TRUE(ExtensionLine("all", "disable").Scan(sState));
	EXPECT_EQ(sState.sPrivate.sExtensionState.sSets.aui32Enabled[1], 0u);
}

TEST(ExtensionChecks, DoublesNeedRowOrExtension)
{
	CompileState sOld(GLSL_LANGUAGE_DESKTOP, 330);
	EXPECT_FALSE(IsDoubleSupported(&sOld.sParse));
	// The checks below read the parse state's own extension sets, not the private state that the
	// directive tests use.
	SetExtension(&sOld.sParse.sExtensions, GLSL_EXT_ARB_GPU_SHADER_FP64);
	SetExtension(&sOld.sParse.sExtensions, GLSL_EXT_ARB_VERTEX_ATTRIB_64BIT);
	EXPECT_TRUE(IsDoubleSupported(&sOld.sParse));
	EXPECT_TRUE(IsDoubleAttributeSupported(&sOld.sParse));
	// Comparing the whole word shows that the two checks marked exactly these two extensions and
	// no others.
	EXPECT_EQ(sOld.sParse.sExtensions.aui32Used[0], (1u << GLSL_EXT_ARB_GPU_SHADER_FP64) | (1u << GLSL_EXT_ARB_VERTEX_ATTRIB_64BIT));

	CompileState sNew(GLSL_LANGUAGE_DESKTOP, 400);
	EXPECT_TRUE(IsDoubleSupported(&sNew.sParse));
	// Version 400 brings doubles but not double vertex attributes, which need 410 or the
	// extension.
	EXPECT_FALSE(IsDoubleAttributeSupported(&sNew.sParse));
	sNew.sParse.ui32LanguageVersion = 410;
	EXPECT_TRUE(IsDoubleAttributeSupported(&sNew.sParse));
	// When the language version alone is enough, no extension may be marked as used.
	EXPECT_EQ(sNew.sParse.sExtensions.aui32Used[0], 0u);
}

TEST(ExtensionChecks, SamplerTypesThatNeedExtensions)
{
	CompileState sState(GLSL_LANGUAGE_ES, 100);
	// The same token serves for every type number. The second and third messages name other
	// samplers, so their text comes from the type number and not from the token.
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "sampler3D", 0, 2);
	EXPECT_TRUE(CheckSamplerTypeAvailable(&sState.sParse, &sToken, 41));
	EXPECT_FALSE(CheckSamplerTypeAvailable(&sState.sParse, &sToken, 42));
	EXPECT_FALSE(CheckSamplerTypeAvailable(&sState.sParse, &sToken, 83));
	EXPECT_FALSE(CheckSamplerTypeAvailable(&sState.sParse, &sToken, 84));
	EXPECT_EQ(MessageText(sState.sList, 0), "ERROR: 0:2: sampler3D is not supported.\n");
	EXPECT_EQ(MessageText(sState.sList, 1), "ERROR: 0:2: samplerExternalOES requires the extension "
	                                        "GL_OES_EGL_image_external or GL_OES_EGL_image_external_essl3.\n");
	EXPECT_EQ(MessageText(sState.sList, 2), "ERROR: 0:2: __samplerExternal2DY2YEXT requires the extension GL_EXT_YUV_target.\n");

	// Numbers 53, 71 and 82 fall into words 1, 2 and 2. With all three enabled, the types refused
	// above are accepted.
	for (uint32_t ui32Extension : {53u, 71u, 82u})
	{
		SetExtension(&sState.sParse.sExtensions, ui32Extension);
	}
	EXPECT_TRUE(CheckSamplerTypeAvailable(&sState.sParse, &sToken, 42));
	EXPECT_TRUE(CheckSamplerTypeAvailable(&sState.sParse, &sToken, 83));
	EXPECT_TRUE(CheckSamplerTypeAvailable(&sState.sParse, &sToken, 84));

	// No extension is enabled in this state, so type 42 is accepted because of version 300 alone.
	CompileState sES3(GLSL_LANGUAGE_ES, 300);
	EXPECT_TRUE(CheckSamplerTypeAvailable(&sES3.sParse, &sToken, 42));
}

} // namespace
