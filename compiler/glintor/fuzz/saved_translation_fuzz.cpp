/* Saved translations are outside input: they come back from disk caches and
 * shader binaries. Each input is the saved block of a recompile from the
 * intermediate of one small vertex shader; whatever the block holds, the
 * compile must either restore it whole or translate the shader again, with
 * no error counted. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "glsl/irgen/tests/saved_translation_fixture.h"

namespace
{

const char kShader[] = "#version 310 es\n"
					   "struct Light { vec4 colour; float power; };\n"
					   "layout(std140) uniform Lights { Light light[2]; mat4 view; } lights;\n"
					   "uniform Light single;\n"
					   "in vec4 position;\nout vec4 colour;\n"
					   "void main() { colour = lights.light[1].colour * single.power;\n"
					   "  gl_Position = lights.view * position; gl_PointSize = float(gl_VertexID); }\n";

SavedTranslationFixture &Fixture()
{
	static SavedTranslationFixture *fixture = []
	{
		auto *made = new SavedTranslationFixture();
		if (!made->initialised || !made->Compile(kShader, GLSL_SHADER_VERTEX).reached)
		{
			fprintf(stderr, "saved_translation_fuzz: the seed shader does not compile\n");
			abort();
		}
		return made;
	}();
	return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 256 * 1024)
	{
		return 0;
	}
	const SavedCompile compile = Fixture().Recompile(data, size);
	if (!compile.reached || compile.internalErrors != 0 || !compile.verified || compile.restored == compile.translated)
	{
		fprintf(stderr, "saved_translation_fuzz: reached %d restored %d translated %d errors %u\n%s\n", compile.reached,
		        compile.restored, compile.translated, compile.internalErrors, compile.messages.c_str());
		abort();
	}
	return 0;
}
