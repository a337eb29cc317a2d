/*
 * Whole GLSL shaders through the project's own front end, then the
 * built-in pass: every texture, fragment and image built-in the shader
 * calls is written, and the back-end calls the bodies make, named by
 * their pieces (the part of the name before the written function's own
 * name), are exactly the expected ones.
 */
#include <algorithm>

#include "builtins/builtin_registry.h"
#include "builtins/tests/sampling_test_support.h"
#include "glsl/irgen/tests/translation_fixture.h"

namespace
{

class RoadGraphicsBuiltinsTest : public SamplingBuiltinsTest
{
  protected:
	/* Translates the shader, runs the built-in pass over the module and
	 * returns the pieces of every back-end call and target intrinsic the
	 * written bodies make, sorted. */
	std::vector<std::string> CompileShader(const std::string &source, uint32_t stage, const char *stageName,
	                                       uint32_t language = GLSL_LANGUAGE_DESKTOP)
	{
		ShaderSettings settings;
		settings.stage = stage;
		settings.language = language;
		const TranslationCapture capture = TranslateShader(source, settings);
		EXPECT_FALSE(capture.failed) << capture.messages << capture.module;
		const std::vector<std::string> failures = WriteModule(capture.module + StageMetadata(stageName));
		EXPECT_TRUE(failures.empty()) << failures.front();
		if (!module)
		{
			return {};
		}
		const BuiltinApiList &glsl = InitialiseBuiltinRegistry().lists[1];
		std::vector<std::string> pieces;
		for (llvm::Function &function : *module)
		{
			ExpectVerifies(&function);
			if (function.isDeclaration() && !function.use_empty())
			{
				MangledNameInfo name;
				ParseMangledName(name, &function);
				EXPECT_EQ(FindBuiltin(glsl, name.baseName), nullptr) << function.getName().str() << " was not written";
				continue;
			}
			auto translated = capture.functions.find(function.getName().str());
			if (translated == capture.functions.end() || translated->second.text.find("declare ") == std::string::npos)
			{
				continue; /* not written by the pass */
			}
			for (llvm::BasicBlock &block : function)
			{
				for (llvm::Instruction &instruction : block)
				{
					auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
					llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
					if (callee == nullptr)
					{
						continue;
					}
					if (callee->getName().startswith("llvm.qlu."))
					{
						pieces.push_back(callee->getName().str());
						continue;
					}
					if (!callee->getName().contains("ZUL:"))
					{
						continue;
					}
					std::string base = CalleeBaseName(call);
					const size_t own = base.find(function.getName().str());
					pieces.push_back(own == std::string::npos ? base : base.substr(0, own) + "=");
				}
			}
		}
		std::sort(pieces.begin(), pieces.end());
		return pieces;
	}
};

std::vector<std::string> Sorted(std::vector<std::string> list)
{
	std::sort(list.begin(), list.end());
	return list;
}

/* A fragment shader using every family. */
TEST_F(RoadGraphicsBuiltinsTest, FragmentShaderOfEveryFamily)
{
	const std::string source = R"(#version 430
layout(binding = 0) uniform sampler2D s;
layout(binding = 1) uniform sampler2DShadow sh;
layout(binding = 2) uniform samplerCubeArrayShadow csh;
layout(binding = 3) uniform isampler2D is;
layout(binding = 4) uniform sampler2DMS ms;
layout(binding = 5) uniform samplerBuffer sb;
layout(binding = 6) uniform sampler2DRect sr;
layout(binding = 7) uniform sampler2DArray sa;
layout(location = 0) in vec4 a;
layout(location = 0) out vec4 o;
void main() {
  o = texture(s, a.xy, a.z) + textureProj(s, a) + textureGather(s, a.xy, 1) + vec4(texture(sh, a.xyz));
  o += textureLodOffset(s, a.xy, a.w, ivec2(1, -1)) + textureGrad(s, a.xy, a.zw, a.wz) + textureProjLod(s, a, 2.0);
  o += vec4(texture(csh, a, a.x)) + vec4(texelFetch(is, ivec2(a.xy), 0)) + texelFetch(ms, ivec2(a.xy), 2);
  o += texelFetch(sb, int(a.x)) + texture(sr, a.xy) + texture(sa, a.xyz);
  o += textureGatherOffsets(s, a.xy, ivec2[4](ivec2(1), ivec2(2), ivec2(3), ivec2(4)));
  o.xy += textureQueryLod(s, a.xy) + vec2(textureSize(s, 0)) + vec2(textureSize(ms));
  o += dFdx(a) + dFdy(a) + fwidth(a) + interpolateAtSample(a, 2) + interpolateAtOffset(a, vec2(0.1));
  o += interpolateAtCentroid(a);
  o.xyz += reflect(a.xyz, a.yzx) + refract(a.xyz, a.yzx, 0.5) + faceforward(a.xyz, a.yzx, a.zxy);
}
)";
	const std::vector<std::string> expected = Sorted({
		"ZUL::Sample.Offset.Bias.=",
		"ZUL::Sample.Offset.Proj.=",
		"ZUL::Sample.Gather.Offset.=",
		"ZUL::Sample.PCF.Offset.=",
		"ZUL::Sample.Offset.LOD.=",
		"ZUL::Sample.Offset.Grad.=",
		"ZUL::Sample.Offset.LOD.=",
		"ZUL::Sample.PCF.Offset.Comp.=",
		"ZUL::Sample.LOD.Offset.LOD.=",
		"ZUL::Sample.LOD.Offset.=",
		"ZUL::Sample.LOD.Offset.LOD.=",
		"ZUL::Sample.Offset.=",
		"ZUL::Sample.Offset.=",
		"ZUL::Sample.Gather.Offset.=",
		"ZUL::Sample.Gather.Offset.=",
		"ZUL::Sample.Gather.Offset.=",
		"ZUL::Sample.Gather.Offset.=",
		"ZUL::Sample.LDLOD.Offset.=",
		"ZUL::SampleDim.",
		"ZUL::SampleDim.",
		"llvm.qlu.dFdx.v4f32",
		"llvm.qlu.dFdy.v4f32",
		"llvm.qlu.dFdy.v4f32",
		"llvm.qlu.dFdx.v4f32",
		"ZUL::InterPolateAtSample",
		"ZUL::InterPolateAtOffset",
		"ZUL::InterPolateAtCentroid",
		"llvm.qlu.dot.f32.v3f32",
		"llvm.qlu.dot.f32.v3f32",
		"llvm.qlu.dot.f32.v3f32",
	});
	EXPECT_EQ(CompileShader(source, GLSL_SHADER_FRAGMENT, "Fragment"), expected);
}

/* The matrix built-ins and the math generators of the graphics table,
 * from a shader: every one is written, and their bodies call nothing of
 * the back end (atan2's arc tangent is a built-in of its own). */
TEST_F(RoadGraphicsBuiltinsTest, MatrixAndMathBuiltinsOfAShader)
{
	const std::string source = R"(#version 430
layout(location = 0) in vec4 a;
layout(location = 1) in mat3 m;
layout(location = 4) in mat2x3 n;
layout(location = 0) out vec4 o;
void main() {
  mat3 i = inverse(m) * transpose(m) / determinant(m);
  mat3x2 t = transpose(n);
  mat2 p = t * n + matrixCompMult(inverse(mat2(a)), outerProduct(a.xy, a.zw));
  o = vec4(i * a.xyz, p[0][1]) + vec4(2.0) * mat4(1.0);
  o.xy += vec2(sinh(a.x), cosh(a.y)) + tanh(a.zw) + asinh(a.xy) + acosh(a.zw + 1.0) + atanh(a.xy * 0.5);
  o.zw += asin(a.xy * 0.5) + acos(a.zw * 0.5) + atan(a.xy, a.zw);
}
)";
	EXPECT_EQ(CompileShader(source, GLSL_SHADER_FRAGMENT, "Fragment"), std::vector<std::string>());
	ASSERT_TRUE(module);
	for (const char *written : {"_Z4atanf", "_Z3logf"})
	{
		ASSERT_NE(module->getFunction(written), nullptr) << written;
		EXPECT_FALSE(module->getFunction(written)->isDeclaration()) << written;
	}
}

/* Outside the fragment stage a lookup takes level 0, or its bias as its
 * level, and a projective lookup divides in the shader. */
TEST_F(RoadGraphicsBuiltinsTest, VertexShaderLookupsTakeExplicitLevels)
{
	const std::string source = R"(#version 430
layout(binding = 0) uniform sampler2D s;
layout(location = 0) in vec4 a;
void main() {
  gl_Position = texture(s, a.xy) + textureProj(s, a) + textureGather(s, a.xy) + texelFetch(s, ivec2(a.xy), 1);
}
)";
	const std::vector<std::string> expected = Sorted({
		"ZUL::Sample.Offset.LOD.=",
		"ZUL::Sample.Offset.LOD.=",
		"ZUL::Sample.Gather.Offset.=",
		"ZUL::Sample.LOD.Offset.LOD.=",
	});
	EXPECT_EQ(CompileShader(source, GLSL_SHADER_VERTEX, "Vertex"), expected);
	llvm::Function *proj = nullptr;
	for (llvm::Function &function : *module)
	{
		proj = function.getName().startswith("_Z11textureProj") ? &function : proj;
	}
	ASSERT_NE(proj, nullptr);
	EXPECT_NE(BodyText(proj).find("fdiv"), std::string::npos) << BodyText(proj);
}

/* Image loads, stores and atomics with their qualifier words; a user
 * function named like a qualified store is the user's, not a built-in. */
TEST_F(RoadGraphicsBuiltinsTest, ComputeShaderImages)
{
	const std::string source = R"(#version 430
layout(local_size_x = 1) in;
layout(binding = 3, rgba8) uniform coherent image2D img;
layout(binding = 4, r32ui) uniform volatile coherent uimage2D uimg;
layout(binding = 5, r32i) uniform iimage2DMS msimg;
layout(binding = 6, rgba32f) uniform image2DMS fms;
layout(std430, binding = 0) buffer B { vec4 a; uint u; int i; } buf;
void imageStoreSkipOOBCheck(vec4 v) { imageStore(img, ivec2(0, 0), v); }
void main() {
  imageStoreSkipOOBCheck(buf.a);
  buf.a += imageLoad(img, ivec2(1, 2));
  buf.u = imageAtomicAdd(uimg, ivec2(1, 1), 5u) + imageAtomicCompSwap(uimg, ivec2(1, 2), 3u, 4u);
  buf.i = imageAtomicMax(msimg, ivec2(1, 1), 2, 7) + imageAtomicCompSwap(msimg, ivec2(1, 1), 2, 8, 9);
  imageStore(fms, ivec2(1, 1), 3, buf.a);
  buf.a += imageLoad(fms, ivec2(1, 1), 2);
}
)";
	const std::vector<std::string> expected = Sorted({
		"ZUL::TexWrite_s2d.Coherent",
		"ZUL::Sample.LOD.ImageLoad_s2d.Coherent",
		"ZUL::AtomicAdd_us2dDv2_ijCoherentVolatileVolatile",
		"ZUL::AtomicCompSwap_us2dDv2_ijjCoherentVolatileVolatile",
		"ZUL::AtomicMax_is2dMSDv2_iii",
		"ZUL::AtomicCompSwap_is2dMSDv2_iiii",
		"ZUL::TexWrite_s2dMS",
		"ZUL::Sample.LOD.ImageLoad_s2dMS",
	});
	EXPECT_EQ(CompileShader(source, GLSL_SHADER_COMPUTE, "GLCompute"), expected);
	llvm::Function *user = module->getFunction("imageStoreSkipOOBCheck");
	ASSERT_NE(user, nullptr);
	EXPECT_FALSE(user->isDeclaration());
}

/* Relaxed precision: a mediump integer fetch samples sixteen-bit lanes,
 * a mediump float lookup float lanes. */
TEST_F(RoadGraphicsBuiltinsTest, RelaxedLookupsOfAnEsShader)
{
	const std::string source = R"(#version 310 es
precision mediump float;
precision mediump isampler2D;
layout(binding = 0) uniform mediump isampler2D is;
layout(binding = 1) uniform mediump sampler2D s;
layout(location = 0) in vec4 a;
layout(location = 0) out vec4 o;
void main() {
  o = vec4(texelFetch(is, ivec2(a.xy), 0)) + texture(s, a.xy);
}
)";
	const std::vector<std::string> pieces = CompileShader(source, GLSL_SHADER_FRAGMENT, "Fragment", GLSL_LANGUAGE_ES);
	EXPECT_EQ(pieces, Sorted({"ZUL::Sample.LOD.Offset.LOD.=", "ZUL::Sample.Offset.="}));
	for (llvm::Function &function : *module)
	{
		if (!function.getName().contains("ZUL::Sample."))
		{
			continue;
		}
		const bool integer = function.getName().contains("texelFetch");
		EXPECT_EQ(TypeText(function.getReturnType()), integer ? "<4 x i16>" : "<4 x float>")
			<< function.getName().str();
	}
}

} // namespace
