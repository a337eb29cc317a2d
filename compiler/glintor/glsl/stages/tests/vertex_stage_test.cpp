/*
 * The vertex translator's built-ins after main, on real shaders (each
 * checked with glslangValidator): multiview instance and view ids by view
 * count, the position that always exists, point size by language and
 * settings, user clip planes, and the forwarded primitive id.
 */
#include "glsl/stages/tests/stage_fixture.h"

#include "api/compiler_private_state.h"

namespace
{

const char *const READS_INSTANCE = "#version 300 es\n"
								   "in vec4 p;\n"
								   "flat out int id;\n"
								   "void main() { id = gl_InstanceID; gl_Position = p; }\n";
const char *const READS_VIEW = "#version 300 es\n"
							   "#extension GL_OVR_multiview : require\n"
							   "layout(num_views = 2) in;\n"
							   "in vec4 p;\n"
							   "flat out int v;\n"
							   "void main() { v = int(gl_ViewID_OVR); gl_Position = p; }\n";

TEST_F(StageTest, InstanceAndViewIdsFollowTheViewCount)
{
	const struct
	{
		const char *source;
		int32_t views;
		std::initializer_list<const char *> expected;
		const char *absent;
	} cases[] = {
		/* One view or none set: the hardware instance is the instance. */
		{READS_INSTANCE, -1, {"load i32, i32 addrspace(12)* @", "store i32 %"}, "udiv"},
		{READS_INSTANCE, 1, {"load i32, i32 addrspace(12)* @", "store i32 %"}, "udiv"},
		/* Four views: instance = hardware / 4, and the view output exists. */
		{READS_INSTANCE, 4, {"udiv i32 %", ", 4", "store i32"}, "urem"},
		{READS_VIEW, 4, {"urem i32 %", ", 4", "store i32"}, "udiv"},
		/* A view count of 0 or -1 with gl_ViewID_OVR read counts as one view:
		 * never a division by zero. */
		{READS_VIEW, 0, {"urem i32 %", ", 1"}, ", 0\n"},
		{READS_VIEW, -1, {"urem i32 %", ", 1"}, ", 0\n"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.views);
		TranslationCapture capture =
			Translate(c.source, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_ES,
		              [&c](GLSLCompilerPrivateState &state) { state.sStages.i32ViewCount = c.views; });
		EXPECT_FALSE(capture.failed) << capture.messages;
		const std::string &main = capture.Function("glsl_main").text;
		EXPECT_TRUE(HasInOrder(main, c.expected));
		EXPECT_EQ(main.find(c.absent), std::string::npos) << main;
	}
}

TEST_F(StageTest, MultiviewDeclaresTheViewOutputAndCopiesTheViewId)
{
	TranslationCapture capture = Translate(READS_VIEW, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_ES,
	                                       [](GLSLCompilerPrivateState &state) { state.sStages.i32ViewCount = 2; });
	/* h mod 2 into gl_ViewID_OVR, then that value again into gl_KVTViewID. */
	EXPECT_TRUE(HasInOrder(capture.Function("glsl_main").text, {"urem i32", "store i32 %", "load i32", "store i32 %"}));
	EXPECT_NE(capture.module.find("addrspace(13) global i32"), std::string::npos) << capture.module;
}

TEST_F(StageTest, AVertexShaderAlwaysHasAPosition)
{
	const char *const source = "#version 300 es\n"
							   "in vec4 p;\n"
							   "out vec4 c;\n"
							   "void main() { c = p; }\n";
	TranslationCapture capture = Translate(source, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_ES);
	EXPECT_FALSE(capture.failed) << capture.messages;
	EXPECT_TRUE(
		HasInOrder(capture.Function("glsl_main").text, {"call void @\"ZUL::AnchorPtr\"(<4 x float> addrspace(13)*"}));
}

const char *const DESKTOP_POINT_SIZE = "#version 130\n"
									   "in vec4 p;\n"
									   "void main() { gl_Position = p; gl_PointSize = 1000.0; }\n";
const char *const WRITES_MEMORY = "#version 310 es\n"
								  "layout(binding = 0) uniform atomic_uint c;\n"
								  "in vec4 p;\n"
								  "void main() { atomicCounterIncrement(c); gl_Position = p; }\n";

TEST_F(StageTest, PointSizeByLanguageAndSettings)
{
	const char *const ES_POINT_SIZE = "#version 300 es\n"
									  "in vec4 p;\n"
									  "void main() { gl_Position = p; gl_PointSize = p.x; }\n";
	const struct
	{
		const char *source;
		uint32_t language;
		std::initializer_list<const char *> expected;
		const char *absent;
	} cases[] = {
		/* ES: a written size is clamped to 511 before the return. */
		{ES_POINT_SIZE,
	     GLSL_LANGUAGE_ES,
	     {"fcmp", "olt float", "5.110000e+02", "select", "store float", "ret void"},
	     "AnchorPtr\"(float"},
		/* ES without a point size and without memory writes: nothing. */
		{READS_INSTANCE, GLSL_LANGUAGE_ES, {"ret void"}, "float 1.000000e+00"},
		/* ES with an atomic counter: the default size 1.0 is written. */
		{WRITES_MEMORY, GLSL_LANGUAGE_ES, {"store float 1.000000e+00", "ret void"}, "fcmp"},
		/* Desktop: no clamp; the driver's point-size variables are anchored. */
		{DESKTOP_POINT_SIZE,
	     GLSL_LANGUAGE_DESKTOP,
	     {"call void @\"ZUL::AnchorPtr\"(float addrspace(10)*", "i32 addrspace(10)*", "float addrspace(13)*",
	      "float addrspace(13)*"},
	     "fcmp"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.source);
		TranslationCapture capture = Translate(c.source, GLSL_SHADER_VERTEX, c.language);
		EXPECT_FALSE(capture.failed) << capture.messages;
		const std::string &main = capture.Function("glsl_main").text;
		EXPECT_TRUE(HasInOrder(main, c.expected));
		EXPECT_EQ(main.find(c.absent), std::string::npos) << main;
	}
}

TEST_F(StageTest, DisabledClipPlanesPassWithDistanceOne)
{
	const char *const source =
		"#version 130\n"
		"in vec4 p;\n"
		"out float gl_ClipDistance[5];\n"
		"void main() { gl_Position = p; for (int i = 0; i < 5; i++) gl_ClipDistance[i] = p.x + float(i); }\n";
	TranslationCapture capture = Translate(source, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_DESKTOP);
	EXPECT_FALSE(capture.failed) << capture.messages;
	const std::string &main = capture.Function("glsl_main").text;
	/* Plane j: mask bit j selects the shader's distance, else 1.0. */
	for (int bit : {1, 2, 4, 8, 16})
	{
		EXPECT_NE(main.find(", " + std::to_string(bit) + "\n"), std::string::npos) << bit << main;
	}
	EXPECT_TRUE(HasInOrder(main, {"select", "i1", "float 1.000000e+00", "store float", "ret void"}));
	EXPECT_NE(capture.module.find("addrspace(13) global [5 x { float }]"), std::string::npos) << capture.module;
	/* The primitive id forwarding is anchored after the clip planes. */
	EXPECT_TRUE(HasInOrder(main, {"AnchorPtr", "(i32 addrspace(10)*", "i32 addrspace(12)*", "i32 addrspace(13)*"}));
}

TEST_F(StageTest, AClipVertexIsDottedWithTheUserPlanes)
{
	const char *const source = "#version 130\n"
							   "in vec4 p;\n"
							   "void main() { gl_Position = p; gl_ClipVertex = p; }\n";
	TranslationCapture capture =
		Translate(source, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_DESKTOP,
	              [](GLSLCompilerPrivateState &state) { state.sStages.ui32MaxClipPlanes = 3; });
	EXPECT_FALSE(capture.failed) << capture.messages;
	const std::string &main = capture.Function("glsl_main").text;
	EXPECT_TRUE(HasInOrder(main, {"@llvm.qlu.dot", "and i32 %", ", 1\n", "select", "@llvm.qlu.dot", ", 2\n", "select",
	                              "@llvm.qlu.dot", ", 4\n", "select", "ret void"}));
	EXPECT_NE(capture.module.find("addrspace(10) constant [3 x { <4 x float> }]"), std::string::npos) << capture.module;
}

} // namespace
