/*
 * Real shaders through the front end with the compile's own stage
 * translator. The start-up maps get the test's own rows for the built-in
 * variables the stages declare (so a test does not hang on the library's
 * choice of storage), and are put back afterwards.
 */
#ifndef GLINTOR_GLSL_STAGES_TESTS_STAGE_FIXTURE_H
#define GLINTOR_GLSL_STAGES_TESTS_STAGE_FIXTURE_H

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "api/startup_tables.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/tests/translation_fixture.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/sema/types.h"
#include "target/zul_intrinsics.h"

/* Swaps shared lookup tables for the length of one test and turns GLSL source into a captured
   translation. SetUp saves the name, row and fragment-intrinsic maps before it lays its own
   entries over them by id, and TearDown assigns the copies back. The maps are reached through
   accessors, not passed in, so a shader sees these rows when it is compiled between the two calls.
   Translate is static and uses no fixture member; HasInOrder is the matching check for the text
   that comes out. */
class StageTest : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		/* Copies by value, taken before the first write below; saved any later, they would hold
		   the test's rows and TearDown would restore those. */
		savedIds = BuiltinVariableNamesById();
		savedRows = BuiltinDeclarationRows();
		struct Row
		{
			const char *name;
			uint32_t id;
			int32_t typeWord; /* -1: the caller's array size */
			uint32_t type;
			uint32_t storage;
		};
		/* Entries are laid over the existing maps, so ids not listed here keep what they held. The
		   two clip-plane rows with -1 are the arrays sized by the shader; the others carry 0. */
		static const Row rows[] = {
			{"gl_Position", GLSL_BUILTIN_VAR_POSITION, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_OUT},
			{"gl_PointSize", GLSL_BUILTIN_VAR_POINT_SIZE, 0, GLSL_TYPE_FLOAT, GLSL_STORAGE_VERTEX_OUT},
			{"gl_KVTPointSizeEnable", GLSL_BUILTIN_VAR_KVT_POINT_SIZE_ENABLE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
			{"gl_KVTPointSize", GLSL_BUILTIN_VAR_KVT_POINT_SIZE, 0, GLSL_TYPE_FLOAT, GLSL_STORAGE_UNIFORM},
			{"gl_KVTTransformFeedbackPointSize", GLSL_BUILTIN_VAR_TF_POINT_SIZE, 0, GLSL_TYPE_FLOAT,
		     GLSL_STORAGE_VERTEX_OUT},
			{"gl_KVTClipPlaneMask", GLSL_BUILTIN_VAR_CLIP_PLANE_MASK, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
			{"gl_KVTClipPlane", GLSL_BUILTIN_VAR_KVT_CLIP_PLANE, -1, GLSL_TYPE_FLOAT, GLSL_STORAGE_VERTEX_OUT},
			{"gl_ClipPlane", GLSL_BUILTIN_VAR_CLIP_PLANE, -1, GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM},
			{"gl_KVTInstanceID", GLSL_BUILTIN_VAR_KVT_INSTANCE_ID, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_IN},
			{"gl_KVTViewID", GLSL_BUILTIN_VAR_KVT_VIEW_ID, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_OUT},
			{"gl_KVTPrimID_Base", GLSL_BUILTIN_VAR_PRIM_ID_BASE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
			{"gl_KVTPrimID_VsIn", GLSL_BUILTIN_VAR_PRIM_ID_VS_IN, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_IN},
			{"gl_KVTPrimID_VsTeOut", GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_OUT},
			{"gl_KVTLayerMask", GLSL_BUILTIN_VAR_KVT_LAYER_MASK, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
			{"gl_KVTLayer", GLSL_BUILTIN_VAR_KVT_LAYER, 0, GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_IN},
			{"gl_KVTSampleMask", GLSL_BUILTIN_VAR_KVT_SAMPLE_MASK, 0, GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_IN},
			{"gl_KVTSampleMaskOut", GLSL_BUILTIN_VAR_KVT_SAMPLE_MASK_OUT, 0, GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_OUT},
			{"gl_KVTPosAdjust", GLSL_BUILTIN_VAR_POS_ADJUST, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM},
			{"gl_KVTYMax", GLSL_BUILTIN_VAR_Y_MAX, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM},
			{"gl_KVTDepthFormat", GLSL_BUILTIN_VAR_DEPTH_FORMAT, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
			{"gl_FrontFacing", GLSL_BUILTIN_VAR_FRONT_FACING, 0, GLSL_TYPE_BOOL, GLSL_STORAGE_FRAGMENT_IN},
			{"gl_KVTTwoSideEnable", GLSL_BUILTIN_VAR_TWO_SIDE_ENABLE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
			{"gl_FrontColor", GLSL_BUILTIN_VAR_FRONT_COLOR, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_IN},
			{"gl_BackColor", GLSL_BUILTIN_VAR_BACK_COLOR, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_IN},
			{"gl_FrontSecondaryColor", GLSL_BUILTIN_VAR_FRONT_SECONDARY_COLOR, 0, GLSL_TYPE_VEC4,
		     GLSL_STORAGE_FRAGMENT_IN},
			{"gl_BackSecondaryColor", GLSL_BUILTIN_VAR_BACK_SECONDARY_COLOR, 0, GLSL_TYPE_VEC4,
		     GLSL_STORAGE_FRAGMENT_IN},
			{"gl_KVTDrawcallShadingRate", GLSL_BUILTIN_VAR_DRAWCALL_SHADING_RATE, 0, GLSL_TYPE_INT,
		     GLSL_STORAGE_UNIFORM},
			{"gl_KVTGSActive", GLSL_BUILTIN_VAR_GS_ACTIVE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
			{"gl_KVTPrimitiveID", GLSL_BUILTIN_VAR_KVT_PRIMITIVE_ID, 0, GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_IN},
			{"gl_KVTBlendConstColor", GLSL_BUILTIN_VAR_BLEND_CONSTANT_COLOR, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM},
		};
		/* The fragment built-ins that read a hardware value through a query. */
		savedIntrinsics = *StageBuiltinIntrinsicMap(GLSL_SHADER_FRAGMENT);
		/* A reference to the live map, so the assignments below change what the compile looks up.
		   The copy has to be taken first. */
		GLSLBuiltinIntrinsicMap &intrinsics = *StageBuiltinIntrinsicMap(GLSL_SHADER_FRAGMENT);
		/* Assignment replaces an entry or creates it. Of these four ids the front-facing one also
		   gets a row from the table above; the other three have none there. */
		intrinsics[GLSL_BUILTIN_VAR_FRAG_COORD] = {ZUL_ID_GetFragCoord, 0};
		intrinsics[GLSL_BUILTIN_VAR_FRONT_FACING] = {ZUL_ID_GetFrontFacing, 0};
		intrinsics[GLSL_BUILTIN_VAR_COLOR] = {ZUL_ID_GetColorGLSL, 0};
		intrinsics[GLSL_BUILTIN_VAR_SECONDARY_COLOR] = {ZUL_ID_GetSecondaryColorGLSL, 0};
		for (const Row &row : rows)
		{
			BuiltinVariableNamesById()[row.id] = row.name;
			/* The key pairs the id with the any-stage marker, so an entry for the same id under
			   another marker stays untouched. gl_Position, for example, becomes {0,
			   {GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_OUT}, GLSL_PRECISION_HIGH}. */
			BuiltinDeclarationRows()[{row.id, GLSL_BUILTIN_ROW_ANY_STAGE}] = {
				row.typeWord, {row.type, row.storage}, GLSL_PRECISION_HIGH};
		}
	}
	void TearDown() override
	{
		/* Assigning whole maps removes ids that SetUp added, brings back rows it replaced, and
		   undoes edits a test made itself, such as an erased intrinsic. GoogleTest runs this after
		   a failed assertion too. */
		BuiltinVariableNamesById() = savedIds;
		BuiltinDeclarationRows() = savedRows;
		*StageBuiltinIntrinsicMap(GLSL_SHADER_FRAGMENT) = savedIntrinsics;
	}

  public:
	/* The module after main with the compile's stage translator. */
	static TranslationCapture Translate(const std::string &source, uint32_t stage, uint32_t language,
	                                    std::function<void(GLSLCompilerPrivateState &)> prepare = {})
	{
		ShaderSettings settings;
		settings.stage = stage;
		settings.language = language;
		settings.stageTranslator = true;
		/* Captures the callback by value, so the stored closure does not refer back to the
		   parameter. */
		settings.prepareState = [prepare](GLSLCompilerPrivateState &state)
		{
			/* Set before the caller's callback, which can therefore override the limit. */
			state.psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_MAX_VIEWS] = 4;
			/* Calling an empty std::function throws, and the default argument is empty. */
			if (prepare)
			{
				prepare(state);
			}
		};
		return TranslateShader(source, settings);
	}

  private:
	std::map<uint32_t, std::string> savedIds;
	GLSLBuiltinDeclarationMap savedRows;
	GLSLBuiltinIntrinsicMap savedIntrinsics;
};

/* Whether the text holds every line fragment, in order. */
inline ::testing::AssertionResult HasInOrder(const std::string &text, std::initializer_list<const char *> parts)
{
	size_t at = 0;
	for (const char *part : parts)
	{
		/* The search resumes one character past the start of the last match, so a repeated part
		   needs a second occurrence: in "fsub fsub" the matches are at 0 and 5. Different parts
		   may still overlap in the text. An empty list succeeds. */
		const size_t found = text.find(part, at);
		if (found == std::string::npos)
		{
			return ::testing::AssertionFailure() << "missing (in order): " << part << "\n" << text;
		}
		at = found + 1;
	}
	return ::testing::AssertionSuccess();
}

#endif /* GLINTOR_GLSL_STAGES_TESTS_STAGE_FIXTURE_H */
