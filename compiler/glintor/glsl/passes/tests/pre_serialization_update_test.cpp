/*
 * PreSerializationModuleUpdatePass on hand-written IR in the shapes the
 * translator leaves, and near misses of each: the fetch at the fragment
 * position, the clamp of an integer fetch coordinate, the sampler linked to
 * the uniform of its offset, image stores at the global invocation id and
 * the w of gl_Position. The fixture prints the module when a case fails.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/translation_options.h"
#include "glsl/passes/pre_serialization_update.h"
#include "glsl/sema/symbol_records.h"
#include "passes/tests/pass_test_support.h"
#include "tests/parse_fixture.h"

namespace
{

/* gl_Position and gl_FragCoord as the translator files them: record
 * "v0000000a" and "v0000000b", globals "_I9v0000000a" and "_I9v0000000b". */
#define PROLOGUE                                                                         \
	"target triple = \"qlu64\"\n"                                                        \
	"@_I9v0000000a = external addrspace(13) global <4 x float>\n"                        \
	"@_I9v0000000b = external addrspace(12) global <4 x float>\n"                        \
	"@_I9v0000000c = external addrspace(10) constant i32\n"                              \
	"declare <4 x float> @\"ZUL::Sample.Fetch.2D\"(i32, <2 x i32>, i32, i32)\n"          \
	"declare <4 x float> @\"ZUL::Sample.Offset.LOD.2D\"(i32, <2 x float>, i32, float)\n" \
	"declare <4 x float> @\"ZUL::GetFragCoord\"()\n"                                     \
	"declare i32 @\"ZUL::SampleDim.2D\"(i32)\n"                                          \
	"declare i32 @llvm.qlu.min.i32(i32, i32)\n"                                          \
	"declare i32 @llvm.qlu.max.i32(i32, i32)\n"                                          \
	"declare i32 @llvm.qlu.ugetgroupid(i32)\n"                                           \
	"declare i32 @llvm.qlu.ugetlocalid(i32)\n"                                           \
	"declare void @\"ZUL::TexWrite_2D\"(i32, <2 x i32>, <4 x float>)\n"

// One row for Run. The body is put after PROLOGUE and can use its globals and declarations;
// anything else, such as the v2i32 forms of min and max, it has to declare itself.
struct UpdateCase
{
	const char *what;
	// Copied into the resource table before the pass. The kind decides what is examined: a stray
	// image store is reported for a compute shader and ignored for a fragment shader.
	uint32_t kind;
	// Gate bits that say what the shader uses. The fetch row that lacks the gl_FragCoord bit shows
	// a rewrite staying off without its gate.
	uint32_t flags; /* featureFlags before the pass */
	const char *body;
	std::vector<const char *> present; /* in this order */
	std::vector<const char *> absent;
	uint32_t flagsAfter; /* the result bits afterwards */
};

// The table, the options and the symbols live on across the rows of one test. Run sets the shader
// kind and the feature flags anew for each row, while the two built-in records stay as the
// constructor files them.
class PreSerializationTest : public PassTest
{
  protected:
	PreSerializationTest()
	{
		// Id and name are the same number: 10 is the 0xa of "v0000000a", and 11 below is the 0xb
		// of "v0000000b".
		AddBuiltin("v0000000a", 10, GLSL_BUILTIN_VAR_POSITION);
		AddBuiltin("v0000000b", 11, GLSL_BUILTIN_VAR_FRAG_COORD);
	}

	// Files a record for one built-in. The record points to its symbol without owning it, so the
	// symbol goes into the symbols vector, which keeps it alive for the later runs.
	void AddBuiltin(const char *name, uint32_t id, uint32_t builtinId)
	{
		auto symbol = std::make_unique<GLSLVariableSymbol>();
		symbol->eKind = GLSL_SYMBOL_VARIABLE;
		symbol->ui32BuiltInVariableId = builtinId;
		auto record = std::make_unique<GLSLResourceRecord>();
		record->symbol = symbol.get();
		record->symbolId = id;
		symbols.push_back(std::move(symbol));
		table.firstMap[name] = std::move(record);
	}

	// Takes one row from parsing to the checks. The kind and the flags must be in place before the
	// pass reads them, and the flags are checked last because the pass writes its findings back
	// into the same word.
	void Run(const UpdateCase &c)
	{
		SCOPED_TRACE(c.what);
		// Earlier rows count in HasFailure too, so this tells whether the first failure came from
		// the present row.
		const bool failedBefore = HasFailure();
		// A new module may be placed where the last row's module was, and would then pick up
		// results cached for that one.
		analyses.Clear();
		const std::string text = std::string(PROLOGUE) + c.body;
		Parse(text.c_str());
		ASSERT_TRUE(module);
		table.shaderKind = c.kind;
		options.featureFlags = c.flags;
		// Hides the fixture's LLVM context of the same name, which Parse has already used by now.
		// The result field is not set here; the test of sampler links below sets it as well.
		GLSLPassContext context;
		context.resourceTable = &table;
		context.options = &options;
		RunWithTargetAnalyses(PreSerializationModuleUpdatePass(context));
		const std::string printed = PrintIR(*module);
		size_t from = 0;
		for (const char *line : c.present)
		{
			const size_t at = printed.find(line, from);
			EXPECT_NE(at, std::string::npos) << c.what << ": missing, or out of order: " << line;
			// Moves one character past the start of a hit, so a repeated entry needs a second
			// occurrence. After a miss the position is kept for the entries that follow.
			from = at == std::string::npos ? from : at + 1;
		}
		for (const char *line : c.absent)
		{
			EXPECT_EQ(printed.find(line), std::string::npos) << c.what << ": still holds " << line;
		}
		// The bits in which the pass leaves its findings. Masking with them keeps the gate bits
		// out of the comparison, so flagsAfter can be 0 for a row that started with gates set.
		const uint32_t results = GLSL_FEATURE_IMAGE_STORE_OFF_INVOCATION | GLSL_FEATURE_POSITION_W_ONE;
		EXPECT_EQ(options.featureFlags & results, c.flagsAfter) << c.what;
		if (HasFailure() && !failedBefore)
		{
			std::fprintf(stderr, "--- %s ---\n%s\n", c.what, printed.c_str());
		}
	}

	GLSLResourceTable table{nullptr, nullptr, nullptr, 0};
	TranslationOptions options;
	std::vector<std::unique_ptr<GLSLVariableSymbol>> symbols;
};

constexpr uint32_t kFetchAtPosition = GLSL_FEATURE_TEXTURE_CALL | GLSL_FEATURE_FRAG_COORD;
// The clamp in question is max(x, 0) followed by min(..., size + -1). For a width of 64 it limits
// x to 0..63, exactly the range of the texture. With -2 the limit is 62, so x = 63 would read
// texel 62; that clamp changes the result and has to stay.
constexpr uint32_t kDropClamp = GLSL_FEATURE_TEXTURE_CALL | GLSL_FEATURE_SAMPLE_DIM;
// GLOBAL_ID builds group id times group size plus local id: group 2 and local 3 give 2 * 16 + 3 =
// 35 in x. The constant stands on the left of one product and on the right of the others, so the
// match must not depend on operand order. The shuffle passes on lanes 0 and 1.
constexpr uint32_t kImageStores = GLSL_FEATURE_IMAGE_WRITE;
// Set as soon as one store is not at the invocation id, even beside one that is. A clear bit also
// covers shaders without image stores and kinds that are not examined, so by itself it does not
// say that such a store exists.
constexpr uint32_t kOffInvocation = GLSL_FEATURE_IMAGE_STORE_OFF_INVOCATION;
// Set when all stores to gl_Position are shown to have 1.0 in lane 3; the rows give no gate bit
// for it. In the row that expects it, the shuffle mask 4, 5, 6, 3 takes xyz from %p and lane 3
// from the phi, whose two inputs both hold 1.0 there.
constexpr uint32_t kWOne = GLSL_FEATURE_POSITION_W_ONE;

/* The global invocation id as the compute-stage lowering builds it, with
 * the local id in lanes 0 and 1. */
#define GLOBAL_ID                                             \
	"  %g0 = call i32 @llvm.qlu.ugetgroupid(i32 0)\n"         \
	"  %g1 = call i32 @llvm.qlu.ugetgroupid(i32 1)\n"         \
	"  %g2 = call i32 @llvm.qlu.ugetgroupid(i32 2)\n"         \
	"  %p0 = mul i32 16, %g0\n"                               \
	"  %p1 = mul i32 %g1, 8\n"                                \
	"  %p2 = mul i32 %g2, 1\n"                                \
	"  %a0 = insertelement <3 x i32> undef, i32 %p0, i32 0\n" \
	"  %a1 = insertelement <3 x i32> %a0, i32 %p1, i32 1\n"   \
	"  %a2 = insertelement <3 x i32> %a1, i32 %p2, i32 2\n"   \
	"  %l0 = call i32 @llvm.qlu.ugetlocalid(i32 0)\n"         \
	"  %l1 = call i32 @llvm.qlu.ugetlocalid(i32 1)\n"         \
	"  %b0 = insertelement <3 x i32> undef, i32 %l0, i32 0\n" \
	"  %b1 = insertelement <3 x i32> %b0, i32 %l1, i32 1\n"   \
	"  %sum = add <3 x i32> %a2, %b1\n"                       \
	"  %xy = shufflevector <3 x i32> %sum, <3 x i32> undef, <2 x i32> <i32 0, i32 1>\n"

// The second fetch row reaches the position through a load and converts lane by lane, so the match
// has to look through extracts and inserts. The w rows fall to the unset side in doubt: one store
// with an unknown w is enough, an insert at lane %i could hit lane 3, a phi that feeds itself is
// not resolved, and a shader without a store gets no bit.
TEST_F(PreSerializationTest, RewritesAndAnalysesOnTheirShapes)
{
	/* clang-format off */
	const UpdateCase cases[] = {
		{"a fetch at the converted fragment position becomes a level-0 sample", GLSL_SHADER_FRAGMENT,
		 kFetchAtPosition,
		 "define <4 x float> @glsl_main() {\n"
		 "  %p = call <4 x float> @\"ZUL::GetFragCoord\"()\n"
		 "  %xy = shufflevector <4 x float> %p, <4 x float> undef, <2 x i32> <i32 0, i32 1>\n"
		 "  %i = fptosi <2 x float> %xy to <2 x i32>\n"
		 "  %s = call fast <4 x float> @\"ZUL::Sample.Fetch.2D\"(i32 1, <2 x i32> %i, i32 0, i32 0)\n"
		 "  ret <4 x float> %s\n}\n",
		 {"shufflevector <4 x float> %p, <4 x float> undef, <2 x i32> <i32 0, i32 1>",
		  "call fast <4 x float> @\"ZUL::Sample.Fetch.2D.NN.LOD.\"(i32 1, <2 x float> %", "i32 0, float 0.000000e+00)",
		  "declare <4 x float> @\"ZUL::Sample.Fetch.2D.NN.LOD.\"(i32, <2 x float>, i32, float) #"},
		 {"call fast <4 x float> @\"ZUL::Sample.Fetch.2D\"("}, 0},
		{"a load of gl_FragCoord, converted lane by lane, counts too", GLSL_SHADER_FRAGMENT, kFetchAtPosition,
		 "define <4 x float> @glsl_main() {\n"
		 "  %p = load <4 x float>, <4 x float> addrspace(12)* @_I9v0000000b\n"
		 "  %x = extractelement <4 x float> %p, i32 0\n"
		 "  %y = extractelement <4 x float> %p, i32 1\n"
		 "  %xi = fptosi float %x to i32\n"
		 "  %yi = fptosi float %y to i32\n"
		 "  %c0 = insertelement <2 x i32> undef, i32 %xi, i32 0\n"
		 "  %c1 = insertelement <2 x i32> %c0, i32 %yi, i32 1\n"
		 "  %f = call <4 x float> @\"ZUL::GetFragCoord\"()\n"
		 "  %s = call <4 x float> @\"ZUL::Sample.Fetch.2D\"(i32 1, <2 x i32> %c1, i32 0, i32 0)\n"
		 "  ret <4 x float> %s\n}\n",
		 {"@\"ZUL::Sample.Fetch.2D.NN.LOD.\"(i32 1, <2 x float>"}, {"@\"ZUL::Sample.Fetch.2D\"(i32 1"}, 0},
		{"without the gate the fetch stays", GLSL_SHADER_FRAGMENT, GLSL_FEATURE_TEXTURE_CALL,
		 "define <4 x float> @glsl_main() {\n"
		 "  %p = call <4 x float> @\"ZUL::GetFragCoord\"()\n"
		 "  %xy = shufflevector <4 x float> %p, <4 x float> undef, <2 x i32> <i32 0, i32 1>\n"
		 "  %i = fptosi <2 x float> %xy to <2 x i32>\n"
		 "  %s = call <4 x float> @\"ZUL::Sample.Fetch.2D\"(i32 1, <2 x i32> %i, i32 0, i32 0)\n"
		 "  ret <4 x float> %s\n}\n",
		 {"@\"ZUL::Sample.Fetch.2D\"(i32 1, <2 x i32> %i"}, {"NN.LOD"}, 0},
		{"an explicit clamp into the texture is dropped", GLSL_SHADER_FRAGMENT, kDropClamp,
		 "define <4 x float> @glsl_main(i32 %x) {\n"
		 "  %lo = call i32 @llvm.qlu.max.i32(i32 %x, i32 0)\n"
		 "  %d = call i32 @\"ZUL::SampleDim.2D\"(i32 1)\n"
		 "  %hi = add i32 %d, -1\n"
		 "  %c = call i32 @llvm.qlu.min.i32(i32 %lo, i32 %hi)\n"
		 "  %v = insertelement <2 x i32> zeroinitializer, i32 %c, i32 0\n"
		 "  %s = call <4 x float> @\"ZUL::Sample.Fetch.2D\"(i32 1, <2 x i32> %v, i32 0, i32 0)\n"
		 "  ret <4 x float> %s\n}\n",
		 {"@\"ZUL::Sample.Fetch.2D\"(i32 1, <2 x i32> %v"}, {}, 0},
		{"a clamp to the size less two stays", GLSL_SHADER_FRAGMENT, kDropClamp,
		 "define <4 x float> @glsl_main(<2 x i32> %x) {\n"
		 "  %lo = call <2 x i32> @llvm.qlu.max.v2i32(<2 x i32> %x, <2 x i32> zeroinitializer)\n"
		 "  %d = call <2 x i32> @\"ZUL::SampleDim.2Dv\"(i32 1)\n"
		 "  %hi = add <2 x i32> %d, <i32 -2, i32 -2>\n"
		 "  %c = call <2 x i32> @llvm.qlu.min.v2i32(<2 x i32> %lo, <2 x i32> %hi)\n"
		 "  %s = call <4 x float> @\"ZUL::Sample.Fetch.2D\"(i32 1, <2 x i32> %c, i32 0, i32 0)\n"
		 "  ret <4 x float> %s\n}\n"
		 "declare <2 x i32> @llvm.qlu.max.v2i32(<2 x i32>, <2 x i32>)\n"
		 "declare <2 x i32> @llvm.qlu.min.v2i32(<2 x i32>, <2 x i32>)\n"
		 "declare <2 x i32> @\"ZUL::SampleDim.2Dv\"(i32)\n",
		 {"@\"ZUL::Sample.Fetch.2D\"(i32 1, <2 x i32> %c"}, {}, 0},
		{"a vector clamp to the size less one is dropped", GLSL_SHADER_FRAGMENT, kDropClamp,
		 "define <4 x float> @glsl_main(<2 x i32> %x) {\n"
		 "  %lo = call <2 x i32> @llvm.qlu.max.v2i32(<2 x i32> %x, <2 x i32> zeroinitializer)\n"
		 "  %d = call <2 x i32> @\"ZUL::SampleDim.2Dv\"(i32 1)\n"
		 "  %hi = add <2 x i32> %d, <i32 -1, i32 -1>\n"
		 "  %c = call <2 x i32> @llvm.qlu.min.v2i32(<2 x i32> %lo, <2 x i32> %hi)\n"
		 "  %s = call <4 x float> @\"ZUL::Sample.Fetch.2D\"(i32 1, <2 x i32> %c, i32 0, i32 0)\n"
		 "  ret <4 x float> %s\n}\n"
		 "declare <2 x i32> @llvm.qlu.max.v2i32(<2 x i32>, <2 x i32>)\n"
		 "declare <2 x i32> @llvm.qlu.min.v2i32(<2 x i32>, <2 x i32>)\n"
		 "declare <2 x i32> @\"ZUL::SampleDim.2Dv\"(i32)\n",
		 {"@\"ZUL::Sample.Fetch.2D\"(i32 1, <2 x i32> %x"}, {}, 0},
		{"an image store at the global invocation id", GLSL_SHADER_COMPUTE, kImageStores,
		 "define void @glsl_main() {\n" GLOBAL_ID
		 "  call void @\"ZUL::TexWrite_2D\"(i32 0, <2 x i32> %xy, <4 x float> zeroinitializer)\n"
		 "  ret void\n}\n",
		 {}, {}, 0},
		{"an image store elsewhere", GLSL_SHADER_COMPUTE, kImageStores,
		 "define void @glsl_main(<2 x i32> %at) {\n" GLOBAL_ID
		 "  call void @\"ZUL::TexWrite_2D\"(i32 0, <2 x i32> %xy, <4 x float> zeroinitializer)\n"
		 "  call void @\"ZUL::TexWrite_2D\"(i32 0, <2 x i32> %at, <4 x float> zeroinitializer)\n"
		 "  ret void\n}\n",
		 {}, {}, kOffInvocation},
		{"image stores are not looked at outside compute shaders", GLSL_SHADER_FRAGMENT, kImageStores,
		 "define void @glsl_main(<2 x i32> %at) {\n"
		 "  call void @\"ZUL::TexWrite_2D\"(i32 0, <2 x i32> %at, <4 x float> zeroinitializer)\n"
		 "  ret void\n}\n",
		 {}, {}, 0},
		{"a compute shader without image stores", GLSL_SHADER_COMPUTE, kImageStores,
		 "define void @glsl_main() {\n  ret void\n}\n", {}, {}, 0},
		{"gl_Position = vec4(p.xyz, 1.0) on every path", GLSL_SHADER_VERTEX, 0,
		 "define void @glsl_main(<4 x float> %p, i1 %c) {\n"
		 "  %w = insertelement <4 x float> %p, float 1.0, i32 3\n"
		 "  store <4 x float> %w, <4 x float> addrspace(13)* @_I9v0000000a\n"
		 "  br i1 %c, label %a, label %b\n"
		 "a:\n  br label %b\n"
		 "b:\n  %m = phi <4 x float> [ <float 0.0, float 0.0, float 0.0, float 1.0>, %0 ], [ %w, %a ]\n"
		 "  %s = shufflevector <4 x float> %m, <4 x float> %p, <4 x i32> <i32 4, i32 5, i32 6, i32 3>\n"
		 "  store <4 x float> %s, <4 x float> addrspace(13)* @_I9v0000000a\n"
		 "  ret void\n}\n",
		 {}, {}, kWOne},
		{"a w that is not a constant", GLSL_SHADER_VERTEX, 0,
		 "define void @glsl_main(<4 x float> %p, float %w) {\n"
		 "  %v = insertelement <4 x float> <float 0.0, float 0.0, float 0.0, float 1.0>, float %w, i32 3\n"
		 "  store <4 x float> <float 0.0, float 0.0, float 0.0, float 1.0>, <4 x float> addrspace(13)* @_I9v0000000a\n"
		 "  store <4 x float> %v, <4 x float> addrspace(13)* @_I9v0000000a\n"
		 "  ret void\n}\n",
		 {}, {}, 0},
		{"a lane chosen at run time may be w", GLSL_SHADER_VERTEX, 0,
		 "define void @glsl_main(i32 %i) {\n"
		 "  %v = insertelement <4 x float> <float 0.0, float 0.0, float 0.0, float 1.0>, float 0.0, i32 %i\n"
		 "  store <4 x float> %v, <4 x float> addrspace(13)* @_I9v0000000a\n"
		 "  ret void\n}\n",
		 {}, {}, 0},
		{"a loop through a phi that feeds itself", GLSL_SHADER_VERTEX, 0,
		 "define void @glsl_main(i1 %c) {\n"
		 "  br label %loop\n"
		 "loop:\n  %m = phi <4 x float> [ <float 0.0, float 0.0, float 0.0, float 1.0>, %0 ], [ %m, %loop ]\n"
		 "  br i1 %c, label %loop, label %done\n"
		 "done:\n  store <4 x float> %m, <4 x float> addrspace(13)* @_I9v0000000a\n"
		 "  ret void\n}\n",
		 {}, {}, 0},
		{"no store to gl_Position", GLSL_SHADER_VERTEX, 0, "define void @glsl_main() {\n  ret void\n}\n", {}, {}, 0},
	};
	/* clang-format on */
	for (const UpdateCase &c : cases)
	{
		// A row that fails to parse ends Run but not this loop, so the rows after it are still
		// checked.
		Run(c);
	}
}

/* Sampler 5 takes its offset from one uniform; sampler 6 from the uniform
 * once and from a constant once, so it gets no link. */
TEST_F(PreSerializationTest, SamplersLinkToTheUniformOfTheirOffset)
{
	::ParseFixture names(GLSL_SHADER_FRAGMENT);
	// Registers the uniform under its source name and returns the id that leads back to that name.
	const uint32_t uniformId = names.Variable("offsetUniform", GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM);
	auto uniform = std::make_unique<GLSLResourceRecord>();
	// The body reads the uniform as the global "_I9v0000000c". The record under "v0000000c" gives
	// this id, and the id gives "offsetUniform" in the symbol table.
	uniform->symbolId = uniformId;
	table.firstMap["v0000000c"] = std::move(uniform);
	// Zeroed, so a link kind of 0 and a null name mean that the pass left a sampler alone. The
	// records point into this array, so it has to stay in place while the pass runs.
	GLSLVariableSymbol samplers[2] = {};
	for (uint32_t i = 0; i < 2; i++)
	{
		samplers[i].eKind = GLSL_SYMBOL_VARIABLE;
		auto record = std::make_unique<GLSLResourceRecord>();
		record->symbol = &samplers[i];
		// 5 and 6 are the numbers the body passes as the last argument of ZUL::GetSamplerIndex,
		// which ties a sampling call to the record of its sampler.
		table.firstMap[MakeResourceName(5 + i, false, false)] = std::move(record);
	}
	GLSLTranslationResult result{};
	// The symbol table belongs to the parse fixture, so that object has to live until the pass is
	// done.
	result.symbolTable = names.psTable;

	// The sampler number reaches a call through field 2 of its descriptor, and the uniform reaches
	// it through a sitofp, so both have to be traced back. Sampler 5 is used once, in %a, with
	// %of. Sampler 6 is used in %b with %of and in %c with the constant 1.0.
	Parse(PROLOGUE
	      "declare i32 @\"ZUL::GetSamplerIndex\"(i32, i32, i32)\n"
	      "declare <4 x float> @\"ZUL::Sample.Offset.LOD.2Dx\"({ i32, i32, i32 }, <2 x float>, i32, float)\n"
	      "define <4 x float> @glsl_main(<2 x float> %uv) {\n"
	      "  %o = load i32, i32 addrspace(10)* @_I9v0000000c\n"
	      "  %of = sitofp i32 %o to float\n"
	      "  %i5 = call i32 @\"ZUL::GetSamplerIndex\"(i32 0, i32 0, i32 5)\n"
	      "  %d5 = insertvalue { i32, i32, i32 } undef, i32 %i5, 2\n"
	      "  %a = call <4 x float> @\"ZUL::Sample.Offset.LOD.2Dx\"({ i32, i32, i32 } %d5, <2 x float> %uv, i32 0, "
	      "float %of)\n"
	      "  %i6 = call i32 @\"ZUL::GetSamplerIndex\"(i32 0, i32 0, i32 6)\n"
	      "  %d6 = insertvalue { i32, i32, i32 } undef, i32 %i6, 2\n"
	      "  %b = call <4 x float> @\"ZUL::Sample.Offset.LOD.2Dx\"({ i32, i32, i32 } %d6, <2 x float> %uv, i32 0, "
	      "float %of)\n"
	      "  %c = call <4 x float> @\"ZUL::Sample.Offset.LOD.2Dx\"({ i32, i32, i32 } %d6, <2 x float> %uv, i32 0, "
	      "float 1.0)\n"
	      "  %s = fadd <4 x float> %a, %b\n"
	      "  %t = fadd <4 x float> %s, %c\n"
	      "  ret <4 x float> %t\n}\n");
	ASSERT_TRUE(module);
	table.shaderKind = GLSL_SHADER_FRAGMENT;
	options.featureFlags = GLSL_FEATURE_TEXTURE_CALL | GLSL_FEATURE_UNIFORMS;
	GLSLPassContext context;
	context.resourceTable = &table;
	context.result = &result;
	context.options = &options;
	// Links are written to the symbols and leave the IR as it was, so nothing is invalidated.
	EXPECT_TRUE(RunWithTargetAnalyses(PreSerializationModuleUpdatePass(context)).areAllPreserved());
	EXPECT_EQ(samplers[0].ui32LinkKind, 8u);
	// The link holds the source name, not the record name "v0000000c".
	EXPECT_STREQ(samplers[0].pszLinkedName, "offsetUniform");
	// The first call of sampler 6 fits the uniform and the second does not. Neither the kind nor
	// the name may remain from the call that fits.
	EXPECT_EQ(samplers[1].ui32LinkKind, 0u);
	EXPECT_EQ(samplers[1].pszLinkedName, nullptr);
	for (GLSLVariableSymbol &sampler : samplers)
	{
		// The linked name is a heap string that is left to whoever holds the symbol. Sampler 6 has
		// null here, which free accepts.
		free(sampler.pszLinkedName);
	}
}

// The body holds nothing to rewrite, so the pass must report all analyses as preserved.
TEST_F(PreSerializationTest, OnlyARewriteKeepsOnlyTheCFGAnalyses)
{
	Parse(PROLOGUE "define void @glsl_main() {\n  ret void\n}\n");
	ASSERT_TRUE(module);
	GLSLPassContext context;
	context.resourceTable = &table;
	context.options = &options;
	// Set by hand, as this test does not go through Run.
	table.shaderKind = GLSL_SHADER_VERTEX;
	EXPECT_TRUE(RunWithTargetAnalyses(PreSerializationModuleUpdatePass(context)).areAllPreserved());
}

} // namespace
