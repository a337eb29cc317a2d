/*
 * Floating-point settings of a compile and the precise-symbol analysis,
 * over real GLSL: what the compile may assume about NaNs and infinities,
 * and which variables must keep their evaluation order.
 */
#include "glsl/irgen/fp_settings.h"

#include <algorithm>
#include <cctype>

#include "glsl/irgen/tests/translation_fixture.h"

namespace
{

/* The variables' names without their scope suffix, sorted; literal
 * constants (named by their bits) are left out. */
std::vector<std::string> VariableNames(const std::vector<std::string> &symbols)
{
	std::vector<std::string> names;
	for (const std::string &symbol : symbols)
	{
		if (!symbol.empty() && !std::isdigit(static_cast<unsigned char>(symbol[0])))
		{
			names.push_back(symbol.substr(0, symbol.find('@')));
		}
	}
	std::sort(names.begin(), names.end());
	return names;
}

/* v is precise; a feeds v and x, y feed a; k is precise inside the callee,
 * so what scaled returns is precise and so is its argument s. c only reads
 * a precise value, and the constructor's arguments do not share one flag. */
const char kPreciseShader[] = "#version 430\n"
							  "in vec4 x;\n"
							  "in vec4 y;\n"
							  "in vec4 b;\n"
							  "precise out vec4 v;\n"
							  "out vec2 pairOut;\n"
							  "out float w;\n"
							  "in float s;\n"
							  "in float t;\n"
							  "float scaled(float p) { precise float k = p * 2.0; return k; }\n"
							  "void main()\n"
							  "{\n"
							  "    vec4 a = x + y;\n"
							  "    v = a * b;\n"
							  "    precise float pa = t;\n"
							  "    float c = pa + 1.0;\n"
							  "    pairOut = vec2(pa, c);\n"
							  "    w = scaled(s);\n"
							  "}\n";

TEST(FloatingPointSettings, PreciseValuesReachTheirSourcesThroughCalls)
{
	const TranslationCapture capture = TranslateShader(kPreciseShader);
	EXPECT_EQ(VariableNames(capture.preciseSymbols),
	          (std::vector<std::string>{"a", "b", "k", "p", "pa", "s", "scaled", "t", "v", "x", "y"}));
}

TEST(FloatingPointSettings, NaNsAndInfinitiesFollowStageAndFlags)
{
	struct Case
	{
		const char *name;
		uint32_t stage;
		uint32_t flags;
		const char *source;
		bool noNaNs;
		bool noInfs;
	};
	const char *const vertex = "#version 430\nvoid main() {}\n";
	const char *const fragment = "#version 430\nout vec4 colour;\nvoid main() { colour = vec4(0.0); }\n";
	const char *const flatInput = "#version 430\n"
								  "flat in float level;\n"
								  "out vec4 colour;\n"
								  "void main() { colour = vec4(level); }\n";
	const Case cases[] = {
		{"vertex", GLSL_SHADER_VERTEX, 0, vertex, false, false},
		{"vertex told no infinities", GLSL_SHADER_VERTEX, GLSL_CONTEXT_FLAG_ASSUME_NO_INFS, vertex, false, true},
		{"vertex told no NaNs", GLSL_SHADER_VERTEX, GLSL_CONTEXT_FLAG_ASSUME_NO_NANS, vertex, true, false},
		{"fragment", GLSL_SHADER_FRAGMENT, 0, fragment, false, true},
		{"fragment with a flat input", GLSL_SHADER_FRAGMENT, 0, flatInput, false, false},
		{"compute", GLSL_SHADER_COMPUTE, 0, "#version 430\nlayout(local_size_x = 1) in;\nvoid main() {}\n", false,
	     true},
	};
	for (const Case &c : cases)
	{
		ShaderSettings settings;
		settings.stage = c.stage;
		settings.contextFlags = c.flags;
		const TranslationCapture capture = TranslateShader(c.source, settings);
		EXPECT_EQ(capture.assumeNoNaNs, c.noNaNs) << c.name;
		EXPECT_EQ(capture.assumeNoInfs, c.noInfs) << c.name;
	}
}

} // namespace
