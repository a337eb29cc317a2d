/*
 * Graphics calls of the writer: sampling with its variants, image queries,
 * image and texel atomics, ray tracing and ray queries, special registers
 * and buffers, the ZUL:: intrinsics and tessellation control points, each
 * stated as the records it becomes over hand-written IR with the calls the
 * front ends make. Shader-controlled numbers that would index past a table
 * and names too short for their fixed positions leave the function without
 * a program; control-point chunks run on the test evaluator.
 */
#include <functional>

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/SourceMgr.h>

#include "passes/api_lookups.h"
#include "passes/compile_failure.h"
#include "target/tests/glintor_pass_fixture.h"
#include "target/tests/uniflex_evaluator.h"
#include "target/tests/writer_test_support.h"
#include "target/writer/graphics_calls.h"
#include "target/writer/predefined_registers.h"

namespace
{

/* Each case in a context of its own: the sampler types are named by their
 * suffixes, and a second module in one context would get renamed types. */
class GraphicsCallTest : public WriterTest
{
  protected:
	// The base clean-up runs first, while the writer and the module still exist, and Release then
	// drops them. Leaving this to the destructors would be too late: ownContext belongs to this
	// derived class and is destroyed before the inherited writer and module, and an LLVM module
	// must not outlive its context.
	void TearDown() override
	{
		WriterTest::TearDown();
		Release();
	}

	// Frees in order of dependency: the writer was built over the module, and the module's types
	// and constants live in the context, so the context goes last. Resetting an empty pointer does
	// nothing, so calling this before the first translation and once more at tear-down is
	// harmless. The api and pointers members are not touched here; TranslateAlone rebuilds them
	// once the next module has parsed.
	void Release()
	{
		writer.reset();
		module.reset();
		ownContext.reset();
	}

	// Translates the body of function f in the given IR text and returns its records as text. The
	// writer, module and api stay alive after the return, so a caller can still look up registers,
	// ask CanEmit or walk the record list. They last until the next call, which frees them first,
	// so no register or global pointer may be kept across two translations. An empty result means
	// that the text did not parse; a refused function still returns the records it got.
	std::string TranslateAlone(uint32_t apiKind, const char *text, uint32_t stage = 0, uint64_t invocations = 0,
	                           const std::function<void(GlintorWriter &)> &prepare = nullptr)
	{
		// This has to come before the new context is assigned. The assignment destroys the old
		// context, and the module of the previous case would still be living in it.
		Release();
		ownContext = std::make_unique<llvm::LLVMContext>();
		llvm::SMDiagnostic error;
		module = llvm::parseAssemblyString(text, error, *ownContext);
		// A null module means the fixture text itself is wrong. The failure is not fatal, so a
		// caller's loop goes on with its next case. Release has already emptied the writer, which
		// is why CheckAlone and RefusedInput test it for null before they ask CanEmit.
		if (!module)
		{
			std::string message;
			llvm::raw_string_ostream stream(message);
			error.print("fixture", stream);
			// Calling str() flushes the stream into message; reading message directly could miss
			// text that is still buffered.
			ADD_FAILURE() << stream.str();
			return "";
		}
		// The next steps build on each other: the pointer set-up takes the API information, the
		// writer's constructor takes the pointer set-up, and the writer needs the API information
		// before it begins the function.
		api = BuildAPIInfo(*module);
		pointers.Init(*module, *api);
		GlintorWriterSettings settings;
		settings.apiKind = apiKind;
		settings.stage = stage;
		writer = std::make_unique<GlintorWriter>(*module, settings, pointers);
		writer->SetAPIInfo(api.get());
		// The function is found by its name, so each text given to this method must define one
		// called f. Without it getFunction returns null and the dereference fails. Other functions
		// in the text, such as g or use, are not translated here; they are there for the uses they
		// make of globals.
		writer->BeginFunction(*module->getFunction("f"), true);
		// A count becomes a group of that size by 1 by 1, so 256 is passed as 256, 1, 1 and the
		// product is the count itself. The default of 0 passes 0 for all three sizes, not 0, 1, 1.
		// The barrier cases that give no count get the form with the barrier flag on the fence.
		writer->SetRequiredWorkGroupSize((uint32_t)invocations, invocations != 0 ? 1 : 0, invocations != 0 ? 1 : 0);
		// The hook runs after BeginFunction and before the first instruction is translated, so
		// what it sets up on the writer is in place for every call in the body.
		// BufferLengthsByBindingPlace uses it to fill the buffer groups.
		if (prepare)
		{
			prepare(*writer);
		}
		writer->TranslateFunctionInstructions(*module->getFunction("f"));
		return PrintRecords(writer->CurrentList());
	}

	// Runs a table of cases, each in its own context, and compares the whole printed list. A
	// surplus, missing or reordered record therefore fails a case just as a wrong operand does. N
	// is deduced from the array, so a new row needs no count to be kept in step. The function text
	// goes in without a stage or a group size.
	template <size_t N>
	void CheckAlone(const WriterTranslationCase (&cases)[N])
	{
		for (const WriterTranslationCase &c : cases)
		{
			// The comparison comes first because it also performs the translation; the next check
			// looks at the writer that this call left behind. Both are EXPECT, so one bad row does
			// not hide the rows after it.
			EXPECT_EQ(TranslateAlone(c.apiKind, c.function), c.expected) << c.name;
			// Matching text is not enough: a function may have produced records and still have
			// been refused. The null test covers a text that did not parse, where no writer
			// exists.
			EXPECT_TRUE(writer && writer->CanEmit()) << c.name;
		}
	}

	// Owns the context of the current module, and has to be set before parsing and freed after the
	// module. Release keeps that order.
	std::unique_ptr<llvm::LLVMContext> ownContext;
};

/* Types of a 2D sampler pair, a 2D-array one, a shadow one and a 2D image. */
#define SAMPLER_TYPES                                                  \
	"%sampler_s2d = type { i32 }\n"                                    \
	"%image_s2d = type { i32 }\n"                                      \
	"%samplerImagePair_s2d = type <{ %image_s2d, %sampler_s2d }>\n"    \
	"%sampler_s2dA = type { i32 }\n"                                   \
	"%image_s2dA = type { i32 }\n"                                     \
	"%samplerImagePair_s2dA = type <{ %image_s2dA, %sampler_s2dA }>\n" \
	"%sampler_s2dS = type { i32 }\n"                                   \
	"%image_s2dS = type { i32 }\n"                                     \
	"%samplerImagePair_s2dS = type <{ %image_s2dS, %sampler_s2dS }>\n" \
	"%sampler_s2dMS = type { i32 }\n"                                  \
	"%image_s2dMS = type { i32 }\n"                                    \
	"%samplerImagePair_s2dMS = type <{ %image_s2dMS, %sampler_s2dMS }>\n"

/* Every sampling variant with its operands, tokens and qualifiers. */
TEST_F(GraphicsCallTest, SamplingVariantsAndFlags)
{
	// The operand t24:c0[n] gives the dimensionality: 1 for the 2D samplers and 1 + 4 = 5 for the
	// 2D array. The offset row clamps -9 and 40 to the module's bounds -8 and 7, then packs six
	// bits each: -8 & 0x3f is 0x38, 7 << 6 is 0x1c0, and together they give 0x1f8. A gather adds
	// t28:c0[n], the component, so component 2 reads c0[2]; the compare gather uses c0[0].
	// Register numbers shift with use: the result is r2 when %r is not read, and r3 when %r has
	// taken r2.
	const WriterTranslationCase cases[] = {
		{"plain sample on a 2D sampler", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample."(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample."(%samplerImagePair_s2d %s, <2 x float> %c, i32 0, float 0.0, float 0.0, float 0.0, float 0.0, i32 0, float 0.0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LD r2.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, #0x0.U32, t24:c0[1].U32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"plain sample with a clamp widens the coordinates", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.Clamp"(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.Clamp"(%samplerImagePair_s2d %s, <2 x float> %c, i32 0, float 0.0, float 0.0, float 0.0, float 0.0, i32 0, float %r)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LD_MIN_LOD r3.F32.xyzw <- r1.F32.xyzw, r0.U32.y, r0.U32.x, #0x0.U32, r2.F32.x, t24:c0[1].U32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"bias, with the PCF, NN and sparse tokens", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.Bias.PCF.NN.sparse"(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.Bias.PCF.NN.sparse"(%samplerImagePair_s2d %s, <2 x float> %c, i32 0, float %r, float 0.0, float 0.0, float 0.0, i32 0, float 0.0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LDB r3.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, r2.F32.x, #0x0.U32, t24:c0[1].U32.x, #0xffffffff.U32 flags=0x8 sample=1 !bit20\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"LOD of a texel fetch marks an integer fetch", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.LOD.texelFetch"(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.LOD.texelFetch"(%samplerImagePair_s2d %s, <2 x float> %c, i32 0, float %r, float 0.0, float 0.0, float 0.0, i32 0, float 0.0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LDL r3.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, r2.F32.x, #0x0.U32, t24:c0[1].U32.x, #0xffffffff.U32 flags=0x40000000\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"LOD on a multisample sampler reads the sample index and marks no fetch", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.LOD.texelFetch"(%samplerImagePair_s2dMS, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2dMS %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.LOD.texelFetch"(%samplerImagePair_s2dMS %s, <2 x float> %c, i32 0, float %r, float 0.0, float 0.0, float 0.0, i32 3, float 0.0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LD2DMS r3.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, #0x3.I32, r2.F32.x, #0x0.U32, t24:c0[1].U32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"gradients with a clamp", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.Grad.Clamp"(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.Grad.Clamp"(%samplerImagePair_s2d %s, <2 x float> %c, i32 0, float 0.0, float %r, float %r, float 0.0, i32 0, float %r)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LDD_MIN_LOD r3.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, r2.F32.x, r2.F32.x, #0x0.U32, r2.F32.x, t24:c0[1].U32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"constant offsets are clamped to the module's bounds and packed", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.Proj."(%samplerImagePair_s2d, <2 x float>, <2 x i32>, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.Proj."(%samplerImagePair_s2d %s, <2 x float> %c, <2 x i32> <i32 -9, i32 40>, float 0.0, float 0.0, float 0.0, float 0.0, i32 0, float 0.0)
  ret void
}
!glsl.TextureOffsets = !{!0}
!0 = !{i32 -8, i32 7})",
	     "BLOCK L0\n"
	     "LDP r2.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, #0x1f8.U32, t24:c0[1].U32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"gather of component 2", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.Gather."(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, i32, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.Gather."(%samplerImagePair_s2d %s, <2 x float> %c, i32 0, float 0.0, float 0.0, float 0.0, i32 2, i32 0, float 0.0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LDGATHER4 r2.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, #0x0.U32, t24:c0[1].U32.x, t28:c0[2].F32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"compare gather on a shadow sampler", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.Gather."(%samplerImagePair_s2dS, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2dS %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.Gather."(%samplerImagePair_s2dS %s, <2 x float> %c, i32 0, float 0.0, float 0.0, float 0.0, float %r, i32 0, float 0.0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LDGATHER4_C r3.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, r2.F32.x, #0x0.U32, t24:c0[1].U32.x, t28:c0[0].F32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"a compare token makes a gather a plain compare", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.Gather.Comp."(%samplerImagePair_s2dS, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2dS %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.Gather.Comp."(%samplerImagePair_s2dS %s, <2 x float> %c, i32 0, float 0.0, float 0.0, float 0.0, float %r, i32 0, float 0.0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LDC r3.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, r2.F32.x, #0x0.U32, t24:c0[1].U32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"gather with variable offsets", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.Gather.Offset."(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, i32, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.Gather.Offset."(%samplerImagePair_s2d %s, <2 x float> %c, i32 %o, float 0.0, float 0.0, float 0.0, i32 1, i32 0, float 0.0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LDGATHER4_PO r3.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, r2.U32.x, t24:c0[1].U32.x, t28:c0[1].F32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"compare with bias and clamp on an array", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.Bias.Comp.Clamp"(%samplerImagePair_s2dA, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2dA %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.Bias.Comp.Clamp"(%samplerImagePair_s2dA %s, <2 x float> %c, i32 0, float %r, float 0.0, float 0.0, float %r, i32 0, float %r)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LDCB_MIN_LOD r3.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, r2.F32.x, r2.F32.x, #0x0.U32, r2.F32.x, t24:c0[5].U32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"volatile sets coherent too, and the sampler offset is read", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.MinMaxFilter.Volatile"(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.MinMaxFilter.Volatile"(%samplerImagePair_s2d %s, <2 x float> %c, i32 0, float 0.0, float 0.0, float 0.0, float 0.0, i32 0, float 0.0), !SamplerOffset !0
  ret void
}
!0 = !{!"12"})",
	     "BLOCK L0\n"
	     "LD r2.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, #0x0.U32, t24:c0[1].U32.x, #0xc.U32 flags=0x3 sample=2\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"coherent sets coherent only; an unreadable offset is all ones", SAMPLER_TYPES R"(
declare <4 x float> @"ZUL::Sample.FilterEmu.ISPDep.MaybeRelaxed.Coherent"(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r, i32 %o) {
  %v = call <4 x float> @"ZUL::Sample.FilterEmu.ISPDep.MaybeRelaxed.Coherent"(%samplerImagePair_s2d %s, <2 x float> %c, i32 0, float 0.0, float 0.0, float 0.0, float 0.0, i32 0, float 0.0), !SamplerOffset !0
  ret void
}
!0 = !{!"x12"})",
	     "BLOCK L0\n"
	     "LD r2.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, #0x0.U32, t24:c0[1].U32.x, #0xffffffff.U32 flags=0x24040001\n"
	     "RET\n",
	     API_KIND_GLSL},
	};
	// The flags in the rows add up by token. Coherent is 0x1 and Volatile is 0x2 with coherent,
	// hence 0x3. In 0x24040001 the low bit is Coherent and the other three bits come from
	// FilterEmu, ISPDep and MaybeRelaxed together. The integer-fetch mark is 0x40000000, and the
	// multisample row must not have it. The operand before the flags is the sampler offset: the
	// string "12" gives 0xc, while "x12" and a call with no such metadata both give 0xffffffff.
	CheckAlone(cases);
}

/* Medium-precision calls carry "l:" in their mangled names: the sampling
 * and the normalisation are still found, the latter into F16. */
TEST_F(GraphicsCallTest, MediumPrecisionNames)
{
	// The number after _Z is the length of the name including the "l:" mark: "l:ZUL::Sample.Bias."
	// has 19 characters, "l:ZUL::Normalize" has 16 and the plain "ZUL::Normalize" has 14. The
	// lookup must step over both the count and the mark. The two normalisations in one function
	// show that the mark alone turns the F32 result into F16; the sample keeps an F32 result with
	// the mark.
	const WriterTranslationCase cases[] = {
		{"mangled medium-precision sample with a bias", SAMPLER_TYPES R"(
declare <4 x float> @"_Z19l:ZUL::Sample.Bias.Dv2_f"(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, float %r) {
  %v = call <4 x float> @"_Z19l:ZUL::Sample.Bias.Dv2_f"(%samplerImagePair_s2d %s, <2 x float> %c, i32 0, float %r, float 0.0, float 0.0, float 0.0, i32 0, float 0.0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "LDB r3.F32.xyzw <- r1.F32.xy, r0.U32.y, r0.U32.x, r2.F32.x, #0x0.U32, t24:c0[1].U32.x, #0xffffffff.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"mangled medium-precision normalisation", R"(
declare <3 x float> @"_Z16l:ZUL::NormalizeDv3_f"(<3 x float>)
define void @f(<3 x float> %v) {
  %n = call <3 x float> @"_Z16l:ZUL::NormalizeDv3_f"(<3 x float> %v)
  %m = call <3 x float> @"_Z14ZUL::NormalizeDv3_f"(<3 x float> %v)
  ret void
}
declare <3 x float> @"_Z14ZUL::NormalizeDv3_f"(<3 x float>)
)",
	     "BLOCK L0\n"
	     "NRM r0.F16.xyzw <- r1.F32.xyzw\n"
	     "NRM r2.F32.xyzw <- r1.F32.xyzw\n"
	     "RET\n",
	     API_KIND_GLSL},
	};
	CheckAlone(cases);
}

/* Image queries, pack and write, image atomics, texel addresses, atomics and stores. */
TEST_F(GraphicsCallTest, ImageQueriesAtomicsAndTexels)
{
	// Exact operand order matters in these rows. The compare-and-swap call passes %d and then %e,
	// while the record lists %e (r4) before %d (r1), so passing the arguments straight through
	// would swap their roles. The type letter and the qualifiers are glued to the operation's
	// name, as in AtomicCompSwapiVolatileCoherent, and must be stripped before the operation is
	// recognised; the qualifiers survive as flags 0x3.
	const WriterTranslationCase cases[] = {
		{"size query, level of detail and image queries", SAMPLER_TYPES R"(
declare <2 x i32> @"ZUL::SampleDim"(%samplerImagePair_s2d, i32)
declare <2 x float> @"ZUL::SampleLOD"(%samplerImagePair_s2d, <2 x float>)
declare i32 @"ZUL::ImageLevels"(%samplerImagePair_s2d)
declare i32 @"ZUL::SamplerMinMaxEn"(%samplerImagePair_s2d)
declare i32 @"ZUL::ImageSamples"(%samplerImagePair_s2d)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c, i32 %l) {
  %d = call <2 x i32> @"ZUL::SampleDim"(%samplerImagePair_s2d %s, i32 %l)
  %q = call <2 x float> @"ZUL::SampleLOD"(%samplerImagePair_s2d %s, <2 x float> %c)
  %n = call i32 @"ZUL::ImageLevels"(%samplerImagePair_s2d %s)
  %m = call i32 @"ZUL::SamplerMinMaxEn"(%samplerImagePair_s2d %s)
  %k = call i32 @"ZUL::ImageSamples"(%samplerImagePair_s2d %s)
  ret void
}
)",
	     "BLOCK L0\n"
	     "TEXDIM r0.I32.xy <- r1.U32.x, r2.I32.x, #0x0.U32, t24:c0[1].U32.x\n"
	     "LDLOD r4.F32.xy <- r3.F32.xy, r1.U32.y, r1.U32.x, #0x0.U32, t24:c0[1].U32.x, #0xffffffff.U32\n"
	     "IMAGELEVELS r5.I32.x <- r1.U32.x\n"
	     "SAMPLERMINMAXEN r6.I32.x <- r1.U32.x\n"
	     "IMAGESAMPLES r7.I32.x <- r1.U32.x\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"pack and texture write", SAMPLER_TYPES R"(
declare i32 @"ZUL::ProgPack"(%samplerImagePair_s2d, <4 x float>)
declare void @"ZUL::TexWrite_iCoherent"(%samplerImagePair_s2d, <2 x i32>, <4 x i32>, i32, i32)
define void @f(%samplerImagePair_s2d %s, <2 x i32> %c, <4 x float> %v, <4 x i32> %d) {
  %p = call i32 @"ZUL::ProgPack"(%samplerImagePair_s2d %s, <4 x float> %v)
  call void @"ZUL::TexWrite_iCoherent"(%samplerImagePair_s2d %s, <2 x i32> %c, <4 x i32> %d, i32 0, i32 0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "PROGPACK r1.I32.x <- r0.F32.xyzw, r2.U32.y, #0x0.F32, #0x0.F32\n"
	     "TEXWRITE r3.I32.xy, r4.I32.xyzw, #0x0.U32, r2.U32.x, #0x0.I32, r2.U32.y, #0x0.I32, t24:c0[1].U32.x flags=0x1\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"image atomics: exchange, and compare-and-swap with qualifiers stripped", SAMPLER_TYPES R"(
declare i32 @"ZUL::AtomicExchangejCoherent"(%samplerImagePair_s2d, <2 x i32>, i32)
declare i32 @"ZUL::AtomicCompSwapiVolatileCoherent"(%samplerImagePair_s2d, <2 x i32>, i32, i32)
define void @f(%samplerImagePair_s2d %s, <2 x i32> %c, i32 %d, i32 %e) {
  %a = call i32 @"ZUL::AtomicExchangejCoherent"(%samplerImagePair_s2d %s, <2 x i32> %c, i32 %d)
  %b = call i32 @"ZUL::AtomicCompSwapiVolatileCoherent"(%samplerImagePair_s2d %s, <2 x i32> %c, i32 %d, i32 %e)
  ret void
}
)",
	     "BLOCK L0\n"
	     "IMAGE_ATOMIC_XCHG r3.I32.x <- r0.I32.xy, #0x0.U32, r2.U32.x, #0x0.F32, r1.U32.x, #0x0.F32, t24:c0[1].U32.x, #0xffffffff.U32 flags=0x1\n"
	     "IMAGE_ATOMIC_CMPXCHG r5.I32.x <- r0.I32.xy, #0x0.U32, r2.U32.x, #0x0.F32, r4.U32.x, r1.I32.x, #0x0.F32, t24:c0[1].U32.x, #0xffffffff.U32 flags=0x3\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"texel address, texel atomics and texel store", SAMPLER_TYPES R"(
declare <3 x i32> @"ZUL::GetImageTexelAddress"(%samplerImagePair_s2d, <2 x i32>, i32, i32)
declare i64 @"ZUL::TexelAtomicAddmLL"(<2 x i32>, i64, i32, i32)
declare i32 @"ZUL::TexelAtomicCompSwapjLL"(<2 x i32>, i32, i32, i32, i32)
declare void @"ZUL::TexelStoreCoherent"(<2 x i32>, <4 x float>, i32, i32)
define void @f(%samplerImagePair_s2d %s, <2 x i32> %c, i32 %x, <2 x i32> %p, i64 %w, <4 x float> %v) {
  %a = call <3 x i32> @"ZUL::GetImageTexelAddress"(%samplerImagePair_s2d %s, <2 x i32> %c, i32 %x, i32 1)
  %b = call i64 @"ZUL::TexelAtomicAddmLL"(<2 x i32> %p, i64 %w, i32 2, i32 8)
  %e = call i32 @"ZUL::TexelAtomicCompSwapjLL"(<2 x i32> %p, i32 %x, i32 %x, i32 1, i32 16)
  call void @"ZUL::TexelStoreCoherent"(<2 x i32> %p, <4 x float> %v, i32 2, i32 8)
  ret void
}
)",
	     "BLOCK L0\n"
	     "TEXELADDR r2.I32.xy, t10:c0[0].U32.x <- r1.I32.xy, #0x0.U32, r0.F32.x, r3.I32.x, t24:c0[1].U32.x\n"
	     "MOV r2.I32.z <- #0x1.U32\n"
	     "MOV r2.I32.z <- #0x0.U32 ?0x40000000\n"
	     "TEXEL_ATOMIC_ADD64 r6.I32.xy <- r4.I32.y, r4.I32.x, r5.U32.xy flags=0x880\n"
	     "TEXEL_ATOMIC_CMPXCHG r7.I32.x <- r4.I32.y, r4.I32.x, r3.I32.x, r3.U32.x flags=0x1100\n"
	     "TEXELST r4.I32.y, r4.I32.x, r8.F32.xyzw flags=0x881\n"
	     "RET\n",
	     API_KIND_GLSL},
	};
	// Texel atomics and stores turn their last two arguments, scope and semantics, into flags:
	// scope 2 with semantics 8 gives 0x800 + 0x80 = 0x880, scope 1 with 16 gives 0x1000 + 0x100 =
	// 0x1100, and the coherent store adds 1 to make 0x881. The third word of a texel address is
	// first set to 1 and then overwritten with 0 under a predicate. The order of these two moves
	// matters, since the unconditional one would wipe out the predicated result if it came last.
	CheckAlone(cases);
}

/* Ray-query fields by name, user data, trace and call payloads, traversal controls and
 * acceleration-structure addresses. */
TEST_F(GraphicsCallTest, RayTracingAndRayQueries)
{
	// The first two arguments name the ray object as base plus index: 4 and 1 give t29:c0[5]. The
	// second operand is the field's number, and a name that is in no row, here SomethingElse,
	// reads field 1 as three floats. User data goes one word per record: the constant word 2 with
	// four components reads words 2, 3, 4 and 5. A variable word is first copied into a scratch
	// register, which is then raised by 1 after each write, so the caller's own value in r3 is not
	// changed.
	const WriterTranslationCase cases[] = {
		{"ray query fields by name", R"(
declare i32 @"ZUL::RayLoadCandidateIsOpaque"(i32, i32)
declare float @"ZUL::RayLoadCandidateT"(i32, i32)
declare i32 @"ZUL::RayLoadCandidateTypeKHR"(i32, i32)
declare <3 x float> @"ZUL::RayLoadSomethingElse"(i32, i32)
declare void @"ZUL::RayStoreTmin"(i32, i32, float)
declare i1 @"ZUL::RayQueryProceed"(i32, i32)
define void @f(i32 %i, float %t) {
  %a = call i32 @"ZUL::RayLoadCandidateIsOpaque"(i32 4, i32 0)
  %b = call float @"ZUL::RayLoadCandidateT"(i32 4, i32 1)
  %c = call i32 @"ZUL::RayLoadCandidateTypeKHR"(i32 4, i32 %i)
  %d = call <3 x float> @"ZUL::RayLoadSomethingElse"(i32 0, i32 0)
  call void @"ZUL::RayStoreTmin"(i32 4, i32 0, float %t)
  %e = call i1 @"ZUL::RayQueryProceed"(i32 4, i32 0)
  ret void
}
)",
	     "BLOCK L0\n"
	     "RAY_READ r0.I32.x <- t29:c0[4].U32.x, t30:c0[16].U32.x\n"
	     "RAY_READ r1.F32.x <- t29:c0[5].U32.x, t30:c0[11].F32.x\n"
	     "RAY_READ r2.I32.x <- t29:c0[4].U32.x, t30:c0[12].U32.x\n"
	     "RAY_READ r4.F32.xyzw <- t29:c0[0].U32.x, t30:c0[1].F32.xyz\n"
	     "RAY_WRITE r5.F32.x, t29:c0[4].U32.x, t30:c0[9].F32.x\n"
	     "RAY_QUERY_PROCEED r6.U32.x <- t29:c0[4].U32.x\n"
	     "RET\n",
	     API_KIND_SPIRV},
		{"user data by constant and by variable word", R"(
declare <4 x i32> @"ZUL::ReadUserData"(i32, i32, i32)
declare void @"ZUL::WriteUserData"(i32, i32, i32, <2 x i32>)
define void @f(i32 %w, <2 x i32> %v) {
  %a = call <4 x i32> @"ZUL::ReadUserData"(i32 0, i32 0, i32 2)
  call void @"ZUL::WriteUserData"(i32 8, i32 0, i32 %w, <2 x i32> %v)
  ret void
}
)",
	     "BLOCK L0\n"
	     "RAY_READ_USERDATA r0.I32.x <- t29:c0[0].U32.x, #0x2.U32\n"
	     "RAY_READ_USERDATA r0.I32.y <- t29:c0[0].U32.x, #0x3.U32\n"
	     "RAY_READ_USERDATA r0.I32.z <- t29:c0[0].U32.x, #0x4.U32\n"
	     "RAY_READ_USERDATA r0.I32.w <- t29:c0[0].U32.x, #0x5.U32\n"
	     "MOV r2.U32.x <- r3.I32.x\n"
	     "RAY_WRITE_USERDATA t29:c0[8].U32.x, r2.U32.x, r1.I32.x\n"
	     "ADD r2.U32.x <- r2.U32.x, #0x1.U32\n"
	     "RAY_WRITE_USERDATA t29:c0[8].U32.x, r2.U32.x, r1.I32.y\n"
	     "ADD r2.U32.x <- r2.U32.x, #0x1.U32\n"
	     "RET\n",
	     API_KIND_SPIRV},
		{"trace ray, call shader and the traversal controls", R"(
declare void @"ZUL::TraceRay"(i32, i32, i32, i32, i32, i32, i32, <3 x float>, float, <3 x float>, float, i32, <4 x float>)
declare void @"ZUL::CallShader"(i32, i32, i32, <2 x i32>)
declare void @"ZUL::TerminateRayTriangle"()
declare void @"ZUL::TerminateRay"(i32, i32)
declare void @"ZUL::IgnoreIntersection"()
declare void @"ZUL::EndTraverseShaderCommittedHit"(i32, i32)
declare <2 x i32> @"ZUL::GetHitAttrBase"()
define void @f(i32 %a, <3 x float> %o, float %t, <4 x float> %q) {
  %p = fadd <4 x float> %q, %q
  call void @"ZUL::TraceRay"(i32 0, i32 0, i32 %a, i32 %a, i32 %a, i32 %a, i32 %a, <3 x float> %o, float %t, <3 x float> %o, float %t, i32 %a, <4 x float> %p)
  call void @"ZUL::CallShader"(i32 0, i32 0, i32 %a, <2 x i32> <i32 1, i32 2>)
  call void @"ZUL::TerminateRayTriangle"()
  call void @"ZUL::TerminateRay"(i32 %a, i32 %a)
  call void @"ZUL::IgnoreIntersection"()
  call void @"ZUL::EndTraverseShaderCommittedHit"(i32 %a, i32 %a)
  %h = call <2 x i32> @"ZUL::GetHitAttrBase"()
  ret void
}
)",
	     "BLOCK L0\n"
	     "ADD r1.F32.xyzw <- r0.F32.xyzw, r0.F32.xyzw !precise\n"
	     "TRACE_RAY t29:c0[0].U32.x, r2.I32.x, r2.I32.x, r2.I32.x, r2.I32.x, r2.I32.x, r3.F32.xyzw, r4.F32.x, r3.F32.xyzw, r4.F32.x, r2.I32.x, #0x4.U32, r1.F32.x\n"
	     "MOV r5.I32.xy <- t2:c18[0].I32.xy\n"
	     "UFOP_CALL_SHADER t29:c0[0].U32.x, r2.I32.x, #0x2.U32, r5.I32.x\n"
	     "TERMINATE_RAYTRIANGLE\n"
	     "TERMINATE_RAY r2.I32.x, r2.I32.x\n"
	     "RAY_IGNORE_INTERSECTION\n"
	     "END_TRAVERSE_SHADER_COMMITED_HIT r2.I32.x, r2.I32.x\n"
	     "RAY_GET_HITATTRIBUTE_BASE r6.I32.x, r6.I32.y <- t29:c0[0].U32.x\n"
	     "RET\n",
	     API_KIND_SPIRV},
		{"acceleration-structure address: direct with an index, and from a table", R"(
declare <2 x i32> @"ZUL::LoadAccelerationStructureBaseAddress"(i32, i32, i32)
define void @f(i32 %i) {
  %a = call <2 x i32> @"ZUL::LoadAccelerationStructureBaseAddress"(i32 2, i32 6, i32 %i)
  %b = call <2 x i32> @"ZUL::LoadAccelerationStructureBaseAddress"(i32 -1, i32 5, i32 %i)
  ret void
}
)",
	     "BLOCK L0\n"
	     "MOV r1.U32.x <- r2.I32.x\n"
	     "MOV r0.I32.xy <- t2:c33[1].U32.z\n"
	     "MAD64 r4.U32.x, r4.U32.y <- r2.I32.x, #0x4.U32, t2:c30[1].U32.y, t2:c30[1].U32.z\n"
	     "MEMLD r3.I32.xy <- r4.U32.y, r4.U32.x, #0x0.U32, #0x3.U32, #0x1.U32, #0x0.U32, #0x0.U32, #0x0.U32\n"
	     "RET\n",
	     API_KIND_SPIRV},
	};
	// Payloads are passed as a word count and the first component, so the four floats of the trace
	// become #0x4 and r1.F32.x. This needs the payload in one register, which is why the constant
	// <1, 2> of the shader call is moved into r5 first. Structure addresses sit in buffer 31 + n
	// at word w: 2 and 6 read c33[1].z, as word 6 is 1 * 4 + 2. With n = -1 the buffer is 30,
	// words 5 and 6 hold a table's address, and the entry is loaded from memory.
	CheckAlone(cases);
}

/* Barriers, votes, fragment specials, buffers, register-held arrays, sampler indices and
 * pixel unpacking. */
TEST_F(GraphicsCallTest, SpecialRegistersAndBuffers)
{
	// An election has no opcode of its own: the first invocation's number is broadcast and
	// compared with the invocation's own. Votes pass through MOVCBIT to give 1 or 0. The
	// eight-float MOVVI takes two reads of four, with the index copied to r2 and raised by 4 in
	// between, so that the argument in r1 can be read again later. The last depth fills the
	// missing components with 0, 0 and 1.0, which is 0x3f800000. Constant-buffer word 9 is
	// c3[2].y, since 9 = 2 * 4 + 1.
	const WriterTranslationCase cases[] = {
		{"barrier, votes, election and NaN test", R"(
declare void @barrier()
declare i1 @"ZUL::allInvocationsEqualEXT"(i32)
declare i1 @"ZUL::anyInvocationEXT"(i1)
declare i1 @"::ZUL::subgroupElect"()
declare i1 @isnan(float)
define void @f(i32 %x, float %f) {
  call void @barrier()
  %a = call i1 @"ZUL::allInvocationsEqualEXT"(i32 %x)
  %b = call i1 @"ZUL::anyInvocationEXT"(i1 %a)
  %e = call i1 @"::ZUL::subgroupElect"()
  %n = call i1 @isnan(float %f)
  ret void
}
)",
	     "BLOCK L0\n"
	     "FENCE_L\n"
	     "SETALLINSTANCESEQUAL r0.U32.x <- r1.I32.x\n"
	     "MOVCBIT r2.U32.x <- r0.U32.x, #0x1.U32, #0x0.U32\n"
	     "SETANYINSTANCESTRUE r3.U32.x <- r2.U32.x\n"
	     "MOVCBIT r4.U32.x <- r3.U32.x, #0x1.U32, #0x0.U32\n"
	     "BROADCAST_FIRST r5.U32.x <- t7:c0[10].I32.x\n"
	     "SETBEQ r6.U32.x <- r5.U32.x, t7:c0[10].I32.x\n"
	     "SETBNAN r7.F32.x <- r8.F32.x\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"fragment specials: depth output, sample mask, helper invocation, last depth", R"(
declare void @"ZUL::GenerateZOutput.SampleRate"()
declare i32 @"ZUL::SaveSampleMask"()
declare i1 @"ZUL::GetHelperInvocation"()
declare <4 x float> @"ZUL::GetLastFragDepth"(i32)
declare i32 @"ZUL::GetKVTLayer"()
declare i32 @"ZUL::GetShadingRate"()
define void @f(i32 %x) {
  call void @"ZUL::GenerateZOutput.SampleRate"()
  %m = call i32 @"ZUL::SaveSampleMask"()
  %h = call i1 @"ZUL::GetHelperInvocation"()
  %d = call <4 x float> @"ZUL::GetLastFragDepth"(i32 %x)
  %l = call i32 @"ZUL::GetKVTLayer"()
  %r = call i32 @"ZUL::GetShadingRate"()
  ret void
}
)",
	     "BLOCK L0\n"
	     "MOV t4:c0[16].F32.xxxx <- t7:c0[0].F32.z\n"
	     "SAVEMASK r0.I32.x <- t18:c0[1].U32.xyzw\n"
	     "SAVEMASK r1.U32.x <- t18:c0[1].U32.xyzw\n"
	     "IFC r1.U32.x, t8:c0[2].F32.xyzw, #0x0.U32\n"
	     "MOV r1.U32.x <- #0x1.U32\n"
	     "ELSE\n"
	     "MOV r1.U32.x <- #0x0.U32\n"
	     "ENDIF\n"
	     "PROGPACK r2.F32.x <- t7:c0[17].F32.x, r3.I32.x, #0x0.F32, #0x0.F32\n"
	     "MOV r2.F32.y <- #0x0.F32\n"
	     "MOV r2.F32.z <- #0x0.F32\n"
	     "MOV r2.F32.w <- #0x3f800000.F32\n"
	     "MOV r4.I32.x <- t7:c0[4].I32.x\n"
	     "MOV r5.I32.x <- t7:c0[20].U32.x\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"constant buffer load, vertex-input move, control-point and geometry bases", R"(
declare i32 @"ZUL::ConstBufferLoad"(i32, i32)
declare <8 x float> @"ZUL::MOVVI"(i32, i32)
declare <2 x i32> @"ZUL::GETICPBASE"(i32)
declare <2 x i32> @"ZUL::GetGeomBase"(i32)
define void @f(i32 %x) {
  %a = call i32 @"ZUL::ConstBufferLoad"(i32 3, i32 9)
  %b = call <8 x float> @"ZUL::MOVVI"(i32 %x, i32 %x)
  %c = call <2 x i32> @"ZUL::GETICPBASE"(i32 %x)
  %d = call <2 x i32> @"ZUL::GetGeomBase"(i32 %x)
  ret void
}
)",
	     "BLOCK L0\n"
	     "MOV r0.U32.x <- t2:c3[2].U32.y\n"
	     "MOV r2.I32.x <- r1.I32.x\n"
	     "MOVVI r3.F32.xyzw <- r1.I32.x, r2.I32.x\n"
	     "ADD r2.I32.x <- r2.I32.x, #0x4.I32\n"
	     "MOVVI r4.F32.xyzw <- r1.I32.x, r2.I32.x\n"
	     "ADD r2.I32.x <- r2.I32.x, #0x4.I32\n"
	     "MOV r0.U32.x <- r1.I32.x\n"
	     "GETICPBASE r5.I32.x, r5.I32.y <- t22:c0[0].F32.x\n"
	     "GETVIBASE r6.I32.x, r6.I32.y <- r1.I32.x\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"storage-buffer descriptors: direct range without index, five-word address, from a table", R"(
declare i32 @"ZUL::GetSSBORange"(i32, i32, i32)
declare i8 addrspace(33)* @"ZUL::GetSSBOBaseAddress"(i32, i32, i32)
declare <2 x i32> @"ZUL::GetSSBOBaseAddressFromTable"(i32, i32, i32)
define void @f(i32 %x) {
  %a = call i32 @"ZUL::GetSSBORange"(i32 1, i32 6, i32 0)
  %b = call i8 addrspace(33)* @"ZUL::GetSSBOBaseAddress"(i32 1, i32 4, i32 %x)
  %c = call <2 x i32> @"ZUL::GetSSBOBaseAddressFromTable"(i32 2, i32 0, i32 %x)
  ret void
}
)",
	     "BLOCK L0\n"
	     "MOV r0.I32.x <- t2:c32[2].U32.x\n"
	     "MOV r3.U32.x <- r4.I32.x\n"
	     "MOV r1.I32.xy <- t2:c32[1].U32.xy\n"
	     "MOV r1.I32.zw <- t2:c32[1].U32.xy\n"
	     "MOV r2.I32.x <- t2:c32[1].U32.z\n"
	     "MAD64 r6.U32.x, r6.U32.y <- r4.I32.x, #0x10.U32, t2:c33[0].U32.x, t2:c33[0].U32.y\n"
	     "MEMLD r5.I32.xy <- r6.U32.y, r6.U32.x, #0x0.U32, #0x3.U32, #0x2.U32, #0x0.U32, #0x0.U32, #0x0.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"arrays held in registers at constant offsets", R"(
declare <2 x float> @"ZUL::LoadWithOffset"(<4 x float>*, i32)
declare void @"ZUL::StoreWithOffset"(<2 x float>, <4 x float>*, i32)
define void @f(<4 x float>* %p) {
  %a = call <2 x float> @"ZUL::LoadWithOffset"(<4 x float>* %p, i32 8)
  %b = call <2 x float> @"ZUL::LoadWithOffset"(<4 x float>* %p, i32 12)
  call void @"ZUL::StoreWithOffset"(<2 x float> %a, <4 x float>* %p, i32 4)
  ret void
}
)",
	     "BLOCK L0\n"
	     "MOV r1.F32.x <- r0.F32.w\n"
	     "MOV r1.F32.y <- r1.F32.x\n"
	     "MOV r0.F32.y <- r0.F32.z\n"
	     "MOV r0.F32.z <- r0.F32.w\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"arrays held in the data registers of a uniform block", R"(
%Block = type { float, <2 x float> }
@block = external addrspace(10) constant %Block
declare float @"ZUL::LoadWithOffset"(%Block addrspace(10)*, i32)
declare <2 x float> @"ZUL::LoadWithOffset.1"(%Block addrspace(10)*, i32)
define float @f() {
  %a = call float @"ZUL::LoadWithOffset"(%Block addrspace(10)* @block, i32 0)
  %b = call <2 x float> @"ZUL::LoadWithOffset.1"(%Block addrspace(10)* @block, i32 4)
  %c = extractelement <2 x float> %b, i32 1
  %d = fadd float %a, %c
  ret float %d
}
)",
	     "BLOCK L0\n"
	     "ADD r0.F32.x <- t2:c18[0].F32.x, t2:c18[0].F32.z !precise\n"
	     "RET\n",
	     API_KIND_SPIRV},
		{"sampler index counts the used pairs before the global", SAMPLER_TYPES R"(
declare i32 @"ZUL::GetSamplerIndex"(%samplerImagePair_s2d*, i32)
define void @f(i32 %n) {
  %i = call i32 @"ZUL::GetSamplerIndex"(%samplerImagePair_s2d* @c, i32 %n)
  %j = call i32 @"ZUL::GetSamplerIndex"(%samplerImagePair_s2d* getelementptr ([4 x %samplerImagePair_s2d], [4 x %samplerImagePair_s2d]* @a, i32 0, i32 0), i32 0)
  ret void
}
@a = global [4 x %samplerImagePair_s2d] zeroinitializer
@unused = global %samplerImagePair_s2d zeroinitializer
@b = global %samplerImagePair_s2d zeroinitializer
@c = global %samplerImagePair_s2d zeroinitializer
define void @g() {
  %x = load %samplerImagePair_s2d, %samplerImagePair_s2d* getelementptr ([4 x %samplerImagePair_s2d], [4 x %samplerImagePair_s2d]* @a, i32 0, i32 0)
  %y = load %samplerImagePair_s2d, %samplerImagePair_s2d* @b
  ret void
})",
	     "BLOCK L0\n"
	     "MOV r0.I32.x <- #0x5.U32\n"
	     "ADD r0.I32.x <- r0.I32.x, r1.I32.x\n"
	     "MOV r2.I32.x <- #0x0.U32\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"pixel unpack of an output, integer and A2UI forms", R"(
declare <4 x float> @"ZUL::PixelUnpack"(i32, i32, i32, i32)
declare <4 x i32> @"ZUL::PixelUnpackInt"(i32, i32, i32, i32)
declare <4 x float> @"ZUL::PixelUnpackA2UI"(i32, i32, i32, i32, i32)
define void @f() {
  %a = call <4 x float> @"ZUL::PixelUnpack"(i32 2, i32 0, i32 9, i32 0)
  %b = call <4 x i32> @"ZUL::PixelUnpackInt"(i32 16, i32 5, i32 4, i32 0)
  %c = call <4 x float> @"ZUL::PixelUnpackA2UI"(i32 18, i32 0, i32 9, i32 1, i32 2)
  ret void
}
)",
	     "BLOCK L0\n"
	     "UNPACKF32 r0.F32.xyzw <- t4:c0[2].F32.xyzw, #0x9.F32, #0x0.F32, #0x0.F32\n"
	     "UNPACKINT r1.I32.xyzw <- t7:c0[17].U32.xyzw\n"
	     "UNPACKF32 r3.U32.xyzw <- t7:c0[18].F32.xy, #0x9.F32, #0x1.F32, #0x0.F32\n"
	     "MOV r2.F32.xyzw <- r3.U32.xyzw\n"
	     "RET\n",
	     API_KIND_GLSL},
	};
	// Storage-buffer descriptors live in buffer 31 + n. Range 1 at word 6 is read two words
	// further on, at word 8, which is c32[2].x; the five-word address at word 4 gives words 4, 5,
	// 4, 5 and 6. Register-array offsets are in bytes, so 8 is .z. The store at offset 4 writes y
	// from z before z from w; the other order would overwrite z too early. Sampler @c has index 5:
	// four pairs of @a, none for the unused global, one for @b. @b counts although only g loads
	// it.
	CheckAlone(cases);
}

/* The ZUL:: intrinsics: geometry, fragment inputs and outputs, barriers and fences, buffer
 * selection, half packing, render targets and tessellation. */
TEST_F(GraphicsCallTest, ZULIntrinsics)
{
	// Many of these calls expand into several records. Front facing first stores 1 and then
	// overwrites it from a comparison. The sample position moves the sample number into r2, reads
	// table t2:c24 through it and adds 0.5 (0x3f000000). Buffer selection becomes a switch whose
	// last value is the default, so every index other than 0 and 1 takes 12. Half packing needs a
	// register pair and then a move into the scalar result. Quantising is a pack followed by an
	// unpack, and all of these records are marked precise.
	const WriterTranslationCase cases[] = {
		{"geometry streams and the view index", R"(
declare void @"ZUL::EmitStreamVertex"(i32)
declare void @"ZUL::EndStreamPrimitive"(i32)
declare void @"ZUL::EmitVertex"()
declare void @"ZUL::EndPrimitive"()
declare i32 @"::ZUL::GetViewIndexVertex"()
define void @f() {
  call void @"ZUL::EmitStreamVertex"(i32 2)
  call void @"ZUL::EndStreamPrimitive"(i32 2)
  call void @"ZUL::EmitVertex"()
  call void @"ZUL::EndPrimitive"()
  %v = call i32 @"::ZUL::GetViewIndexVertex"()
  ret void
}
)",
	     "BLOCK L0\n"
	     "EMIT_STREAM #0x2.U32\n"
	     "CUT_STREAM #0x2.U32\n"
	     "EMIT\n"
	     "CUT\n"
	     "MOV r0.I32.x <- t19:c0[1].U32.x\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"fragment coordinate at sample rate, front facing, sample position, depth", R"(
declare <4 x float> @"ZUL::GetFragCoord"()
declare i32 @"ZUL::GetFrontFacing"()
declare <2 x float> @"ZUL::UpdateSamplePosition"()
declare void @"ZUL::SaveFragDepth"(float)
declare void @"ZUL::Discard"()
define void @f(float %d) !Fragment.Iteration.SampleRate !0 {
  %c = call <4 x float> @"ZUL::GetFragCoord"()
  %f = call i32 @"ZUL::GetFrontFacing"()
  %p = call <2 x float> @"ZUL::UpdateSamplePosition"()
  call void @"ZUL::SaveFragDepth"(float %d)
  call void @"ZUL::Discard"()
  ret void
}
!0 = !{})",
	     "BLOCK L0\n"
	     "MOV r0.F32.xyzw <- t7:c0[15].F32.xyzw\n"
	     "MOV r1.I32.x <- #0x1.U32\n"
	     "IFC t7:c0[1].F32.x, t8:c0[1].F32.x, #0x0.F32\n"
	     "MOV r1.I32.x <- #0x1.U32\n"
	     "ELSE\n"
	     "MOV r1.I32.x <- #0x0.U32\n"
	     "ENDIF\n"
	     "MOV r2.I32.xyzw <- t7:c0[5].I32.xyzw\n"
	     "MOV r3.F32.xy <- t2:c24[0].F32.xyzw\n"
	     "ADD r3.F32.xy <- r3.F32.xy, #0x3f000000.F32\n"
	     "MOV t4:c0[16].F32.x <- r4.F32.x\n"
	     "KILLP #0x0.F32, #0x0.F32, t8:c0[7].F32.xyzw\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"SPIR-V barrier: work-group control barrier with acquire-release work-group memory", R"(
declare void @"ZUL::SPVBarrier"(i32, i32, i32)
define void @f() {
  call void @"ZUL::SPVBarrier"(i32 2, i32 2, i32 264)
  call void @"ZUL::SPVBarrier"(i32 3, i32 3, i32 0)
  call void @"ZUL::SPVBarrier"(i32 4, i32 1, i32 2120)
  ret void
}
)",
	     "BLOCK L0\n"
	     "FENCE flags=0x100880\n"
	     "FENCE flags=0x601080\n"
	     "RET\n",
	     API_KIND_SPIRV},
		{"select buffer and driver constant buffer", R"(
declare i32 @"ZUL::SelectBuffer"(i32, i32, i32, i32)
declare <2 x i32> @"ZUL::GetDriverConstantBuffer"(i32, i32)
define void @f(i32 %x) {
  %s = call i32 @"ZUL::SelectBuffer"(i32 %x, i32 10, i32 11, i32 12)
  %d = call <2 x i32> @"ZUL::GetDriverConstantBuffer"(i32 1, i32 6)
  %e = add <2 x i32> %d, %d
  ret void
}
)",
	     "BLOCK L0\n"
	     "SWITCH r1.I32.x\n"
	     "CASE #0x0.U32\n"
	     "MOV r0.I32.x <- #0xa.I32\n"
	     "BREAK\n"
	     "CASE #0x1.U32\n"
	     "MOV r0.I32.x <- #0xb.I32\n"
	     "BREAK\n"
	     "DEFAULT\n"
	     "MOV r0.I32.x <- #0xc.I32\n"
	     "BREAK\n"
	     "ENDSWITCH\n"
	     "ADD r2.I32.xy <- t2:c22[1].U32.zw, t2:c22[1].U32.zw\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"half packing and quantisation", R"(
declare i32 @packHalf2x16(<2 x float>)
declare <2 x float> @unpackHalf2x16(i32)
declare float @"ZUL::QuantizeToF16"(float)
define void @f(<2 x float> %v, float %f) {
  %p = call i32 @packHalf2x16(<2 x float> %v)
  %u = call <2 x float> @unpackHalf2x16(i32 %p)
  %q = call float @"ZUL::QuantizeToF16"(float %f)
  ret void
}
)",
	     "BLOCK L0\n"
	     "PACKF32 r0.U32.xy <- r1.F32.xy, #0x9.F32, #0x0.F32, #0x0.F32\n"
	     "MOV r2.I32.x <- r0.U32.xy\n"
	     "MOV r3.U32.xy <- r2.I32.x\n"
	     "UNPACKF32 r4.F16.xy <- r3.U32.xy, #0x9.F32, #0x0.F32, #0x0.F32 !precise\n"
	     "PACKF32 r6.F32.x <- r7.F32.x, #0x9.F32, #0x0.F32, #0x0.F32 !precise\n"
	     "UNPACKF32 r5.F32.x <- r6.F32.x, #0x9.F32, #0x0.F32, #0x0.F32 !precise\n"
	     "RET\n",
	     API_KIND_SPIRV},
		{"render-target read, pixel pack and attachment read", R"(
declare <4 x float> @"ZUL::SPVtargetReadf"(i32, i32, i32, i32)
declare void @"ZUL::PixelPack"(i32, i32, i32, i32, <4 x float>)
declare <4 x i32> @"ZUL::SpvAttachmentReadu"(i32)
define void @f() {
  %r = call <4 x float> @"ZUL::SPVtargetReadf"(i32 1, i32 7, i32 3, i32 1672)
  call void @"ZUL::PixelPack"(i32 0, i32 0, i32 9, i32 0, <4 x float> %r)
  %a = call <4 x i32> @"ZUL::SpvAttachmentReadu"(i32 2)
  ret void
}
)",
	     "BLOCK L0\n"
	     "UNPACKF32 r0.F32.xyzw <- t4:c0[1].F32.x, #0x7.U32, #0x3.U32, #0x0.U32\n"
	     "MOV r1.F32.xyzw <- r0.F32.xyzw\n"
	     "PACKF32 t4:c0[0].F32.xyzw <- r1.F32.xyzw, #0x9.F32, #0x0.F32, #0x2.F32\n"
	     "MOV r2.I32.xyzw <- t5:c0[2].U32.xyzw\n"
	     "RET\n",
	     API_KIND_SPIRV},
		{"tessellation levels, patch constants, coordinates and interpolation", R"(
declare <4 x float> @"ZUL::TessCtrlLevelOuter"()
declare <3 x float> @"ZUL::GetTessEvalTessCoord"()
declare <2 x float> @"ZUL::PatchConst"(i32)
declare <4 x float> @"ZUL::InterPolateAtCentroid"(<4 x float> addrspace(14)*)
declare <4 x float> @"ZUL::InterPolateAtOffset"(<4 x float> addrspace(14)*, <2 x float>)
define void @f(i32 %x, <2 x float> %d) {
  %o = call <4 x float> @"ZUL::TessCtrlLevelOuter"()
  %t = call <3 x float> @"ZUL::GetTessEvalTessCoord"()
  %p = call <2 x float> @"ZUL::PatchConst"(i32 %x)
  %c = call <4 x float> @"ZUL::InterPolateAtCentroid"(<4 x float> addrspace(14)* @v)
  %f = call <4 x float> @"ZUL::InterPolateAtOffset"(<4 x float> addrspace(14)* @v, <2 x float> %d)
  ret void
}
@v = addrspace(14) global <4 x float> zeroinitializer)",
	     "BLOCK L0\n"
	     "MOV r0.F32.xyzw <- t21:c0[0].F32.xyzw\n"
	     "MOV r1.F32.xyzw <- t7:c0[11].F32.xyzw\n"
	     "MOV r0.U32.x <- r3.I32.x\n"
	     "MOV r2.F32.xy <- t21:c0[0].F32.xy\n"
	     "EVALVARYING_CENTROID r4.F32.xyzw <- t2:c18[0].I32.x\n"
	     "EVALVARYING_ATOFFSET r5.F32.xyzw <- t2:c18[0].I32.x, r6.F32.xy\n"
	     "RET\n",
	     API_KIND_GLSL},
	};
	// Three arguments in the rows are packed numbers. Barrier semantics 264 is 0x100 + 0x8,
	// work-group memory with acquire-release, and 2120 is 0x800 + 0x40 + 0x8, image and uniform
	// memory, giving fence flags 0x601080. The target read's 1672 holds one channel in every three
	// bits: 0, 1 << 3, 2 << 6 and 3 << 9 add up to 1672, the plain xyzw order. Driver constant
	// buffer 1 at word 6 is c22[1].zw, since these buffers start at 21.
	CheckAlone(cases);
}

/* Every ray-query field by its name, a longer name before the one it
 * begins with, and a name of none of them. */
TEST_F(GraphicsCallTest, RayQueryFieldsByName)
{
	struct FieldCase
	{
		// The part of the call's name that follows "ZUL::RayLoad". The format and component count
		// further down are those of the field operand, not of the value the call returns.
		const char *name;
		uint32_t number;
		uint32_t format;
		uint32_t components;
	};
	// Two pairs depend on the order of matching: CandidateTypeKHR begins with CandidateT, and
	// CommittedTypeKHR with CommittedT. If the short name were tried first, the type query would
	// read field 11 as a float instead of field 12 as an integer. The numbers have gaps, with 5 to
	// 8, 19, 23 and 24 absent here, so they cannot be derived from the position in the table.
	// WorldOrigin has the same number, format and width as the fallback for unknown names.
	const FieldCase fields[] = {
		{"AccelerationStructure", 3, UF_REGFORMAT_U32, 1},
		{"CandidateGeometryIndex", 14, UF_REGFORMAT_U32, 1},
		{"CandidateInstanceIndex", 13, UF_REGFORMAT_U32, 1},
		{"CandidateIsOpaque", 16, UF_REGFORMAT_U32, 1},
		{"CandidatePrimitiveIndex", 15, UF_REGFORMAT_U32, 1},
		{"CandidateTypeKHR", 12, UF_REGFORMAT_U32, 1},
		{"CandidateT", 11, UF_REGFORMAT_F32, 1},
		{"CommittedGeometryIndex", 21, UF_REGFORMAT_U32, 1},
		{"CommittedInstanceIndex", 20, UF_REGFORMAT_U32, 1},
		{"CommittedIsOpaque", 25, UF_REGFORMAT_U32, 1},
		{"CommittedPrimitiveIndex", 22, UF_REGFORMAT_U32, 1},
		{"CommittedTypeKHR", 17, UF_REGFORMAT_U32, 1},
		{"CommittedT", 18, UF_REGFORMAT_F32, 1},
		{"CullMask", 4, UF_REGFORMAT_U32, 1},
		{"Flags10bits", 30, UF_REGFORMAT_U32, 1},
		{"HitT", 29, UF_REGFORMAT_F32, 1},
		{"LaunchId", 31, UF_REGFORMAT_U32, 3},
		{"LaunchSize", 32, UF_REGFORMAT_U32, 3},
		{"NonCommittedT", 26, UF_REGFORMAT_F32, 1},
		{"RId", 0, UF_REGFORMAT_U32, 1},
		{"Status", 33, UF_REGFORMAT_U32, 1},
		{"Tmax", 10, UF_REGFORMAT_F32, 1},
		{"Tmin", 9, UF_REGFORMAT_F32, 1},
		{"TriangleHitKind", 28, UF_REGFORMAT_F32, 1},
		{"UVBarycentric", 27, UF_REGFORMAT_F32, 2},
		{"WorldDirection", 2, UF_REGFORMAT_F32, 3},
		{"WorldOrigin", 1, UF_REGFORMAT_F32, 3},
	};
	// Builds one module with one declaration and one call per row. Each call returns i32 even
	// where the field is a float or a vector, so the format and width checked below come from the
	// name and not from the call's type. The calls follow table order, which lets the reads be
	// matched to rows by position.
	std::string text;
	for (const FieldCase &field : fields)
	{
		text += std::string("declare i32 @\"ZUL::RayLoad") + field.name + "\"(i32, i32)\n";
	}
	text += "define void @f() {\n";
	for (const FieldCase &field : fields)
	{
		text += std::string("  call i32 @\"ZUL::RayLoad") + field.name + "\"(i32 4, i32 0)\n";
	}
	text += "  ret void\n}\n";
	std::string records = TranslateAlone(API_KIND_SPIRV, text.c_str());
	// A fatal check, because a refused function may stop short and leave fewer reads than rows.
	ASSERT_TRUE(writer->CanEmit()) << records;
	// These pointers are borrowed from the writer's record list and stay good until the next
	// translation frees the writer.
	std::vector<const UniflexInstructionRecord *> reads;
	for (const auto &record : writer->CurrentList().Records())
	{
		// Picks out the reads alone, so that block starts, the return and helper moves do not
		// shift the positions.
		if (record->opcode == UFOP_RAY_READ)
		{
			reads.push_back(record.get());
		}
	}
	// The loop below uses one index for both reads and fields, so the counts must be equal before
	// it starts. This has to be ASSERT: with more reads than rows, fields[i] would run past the
	// table.
	ASSERT_EQ(reads.size(), sizeof(fields) / sizeof(fields[0])) << records;
	for (size_t i = 0; i < reads.size(); ++i)
	{
		// Source 0 is the ray object, printed as t29, and source 1 is the field, printed as t30.
		const UniflexRegisterDesc *field = reads[i]->sources[1];
		// The 30 is the register type that shows as t30 in the printed records of
		// RayTracingAndRayQueries.
		EXPECT_EQ(field->regType, 30u) << fields[i].name;
		EXPECT_EQ(field->regNumber, fields[i].number) << fields[i].name;
		EXPECT_EQ(field->format, fields[i].format) << fields[i].name;
		EXPECT_EQ(field->componentCount, fields[i].components) << fields[i].name;
	}
}

/* SPIR-V barriers by execution and memory scope: the execution scopes of
 * a control barrier put the barrier flag on the fence, and each memory
 * scope becomes its scope kind. */
TEST_F(GraphicsCallTest, BarrierScopes)
{
	struct ScopeCase
	{
		uint32_t execution;
		uint32_t memory;
		uint32_t semantics;
		const char *expected;
	};
	// The flags are a sum of parts. Order: 0x10 for none, 0x20 acquire, 0x40 release, 0x80
	// acquire-release, 0x100 sequentially consistent. Scope: 0x200 invocation, 0x400 subgroup,
	// 0x800 work group, 0x1000 device or queue family, 0x2000 cross device. Memory: 0x100000 work
	// group, 0x200000 uniform or cross work group, 0x400000 image. So memory scope 3 with
	// semantics 0x802 gives 0x400000 + 0x400 + 0x20 = 0x400420. A control barrier sets the same
	// bit as work-group memory, which is why rows without semantics still show 0x100000.
	const ScopeCase cases[] = {
		{0, 2, 0, "FENCE flags=0x100810\n"},     /* cross device: control barrier */
		{1, 2, 0, "FENCE flags=0x100810\n"},     /* device */
		{2, 2, 0, "FENCE flags=0x100810\n"},     /* work group */
		{3, 2, 0, ""},                           /* subgroup: nothing */
		{4, 2, 0, ""},                           /* invocation: nothing */
		{5, 2, 0, "FENCE flags=0x100810\n"},     /* queue family */
		{4, 0, 0x48, "FENCE flags=0x202080\n"},  /* uniform memory, cross device */
		{4, 1, 0x44, "FENCE flags=0x201040\n"},  /* device, release */
		{4, 3, 0x802, "FENCE flags=0x400420\n"}, /* image memory, subgroup, acquire */
		{4, 4, 0x110, "FENCE flags=0x100300\n"}, /* work-group memory, invocation, sequentially consistent */
		{4, 5, 0x240, "FENCE flags=0x201010\n"}, /* cross-work-group memory, queue family */
	};
	// No group size is passed, so a control barrier stays a flag on the fence and no separate
	// BARRIER record appears. The sized forms are in BarriersByWorkGroupSize.
	for (const ScopeCase &c : cases)
	{
		// All three numbers are written as literals because the translation needs them at compile
		// time; semantics held in a variable are refused, as RefusedInput shows.
		std::string text = "declare void @\"ZUL::SPVBarrier\"(i32, i32, i32)\ndefine void @f() {\n"
		                   "  call void @\"ZUL::SPVBarrier\"(i32 " +
		                   std::to_string(c.execution) + ", i32 " + std::to_string(c.memory) + ", i32 " +
		                   std::to_string(c.semantics) + ")\n  ret void\n}\n";
		// An empty expectation means that the block start is directly followed by the return, so a
		// subgroup or invocation barrier without memory semantics must leave no record at all.
		EXPECT_EQ(TranslateAlone(API_KIND_SPIRV, text.c_str()), std::string("BLOCK L0\n") + c.expected + "RET\n")
			<< c.execution << " " << c.memory << " " << c.semantics;
	}
}

/* Shader-controlled numbers past the tables they index, constants that
 * are not constants, names too short for their fixed positions and names
 * that no row takes: each leaves the function without a program. */
TEST_F(GraphicsCallTest, RefusedInput)
{
	// There is no expected text in a row: what counts is that the function gets no program, not
	// which records were made before the refusal.
	struct RefusedCase
	{
		const char *name;
		const char *function;
	};
	// The buffer rows all land on number 42, the first one past the tables: 21 + 21 for driver
	// buffers, 31 + 11 for storage buffers and acceleration structures, and 298 & 0xff = 42 for
	// the plain load, where testing the full 298 and the masked value are different things. Stream
	// 4 is one past the last stream, 3. Gather component 4 is one past W. The target read's 4095
	// sets every three-bit channel to 7, while 0 to 3 are the channels that exist.
	const RefusedCase cases[] = {
		{"driver constant buffer 21 is the 43rd buffer", R"(
declare <2 x i32> @"ZUL::GetDriverConstantBuffer"(i32, i32)
define void @f() {
  %d = call <2 x i32> @"ZUL::GetDriverConstantBuffer"(i32 21, i32 0)
  ret void
}
)"},
		{"constant-buffer load of buffer 42 by its low 8 bits", R"(
declare i32 @"ZUL::ConstBufferLoad"(i32, i32)
define void @f() {
  %a = call i32 @"ZUL::ConstBufferLoad"(i32 298, i32 0)
  ret void
}
)"},
		{"storage-buffer descriptor 11 is buffer 42", R"(
declare i32 @"ZUL::GetSSBORange"(i32, i32, i32)
define void @f() {
  %a = call i32 @"ZUL::GetSSBORange"(i32 11, i32 0, i32 0)
  ret void
}
)"},
		{"acceleration-structure buffer past the buffers", R"(
declare <2 x i32> @"ZUL::LoadAccelerationStructureBaseAddress"(i32, i32, i32)
define void @f() {
  %a = call <2 x i32> @"ZUL::LoadAccelerationStructureBaseAddress"(i32 11, i32 0, i32 0)
  ret void
}
)"},
		{"sampler index of a value that is no global", R"(
declare i32 @"ZUL::GetSamplerIndex"(i32*, i32)
define void @f(i32* %p) {
  %i = call i32 @"ZUL::GetSamplerIndex"(i32* %p, i32 0)
  ret void
}
)"},
		{"interpolation name without its mode", R"(
declare <4 x float> @"ZUL::InterPolate"(<4 x float>*)
define void @f(<4 x float>* %p) {
  %c = call <4 x float> @"ZUL::InterPolate"(<4 x float>* %p)
  ret void
}
)"},
		{"image atomic name without its operation", R"(
%sampler_s2d = type { i32 }
%image_s2d = type { i32 }
%samplerImagePair_s2d = type <{ %image_s2d, %sampler_s2d }>
declare i32 @"ZUL::Atomic"(%samplerImagePair_s2d, <2 x i32>, i32)
define void @f(%samplerImagePair_s2d %s, <2 x i32> %c) {
  %a = call i32 @"ZUL::Atomic"(%samplerImagePair_s2d %s, <2 x i32> %c, i32 1)
  ret void
}
)"},
		{"stream number that is not a constant", R"(
declare void @"ZUL::EmitStreamVertex"(i32)
define void @f(i32 %s) {
  call void @"ZUL::EmitStreamVertex"(i32 %s)
  ret void
}
)"},
		{"negative stream number", R"(
declare void @"ZUL::EmitStreamVertex"(i32)
define void @f() {
  call void @"ZUL::EmitStreamVertex"(i32 -1)
  ret void
}
)"},
		{"stream number past the last stream", R"(
declare void @"ZUL::EndStreamPrimitive"(i32)
define void @f() {
  call void @"ZUL::EndStreamPrimitive"(i32 4)
  ret void
}
)"},
		{"barrier semantics that are not a constant", R"(
declare void @"ZUL::SPVBarrier"(i32, i32, i32)
define void @f(i32 %s) {
  call void @"ZUL::SPVBarrier"(i32 2, i32 2, i32 %s)
  ret void
}
)"},
		{"texel store scope that is not a constant", R"(
declare void @"ZUL::TexelStore"(<2 x i32>, i32, i32, i32)
define void @f(<2 x i32> %p, i32 %s) {
  call void @"ZUL::TexelStore"(<2 x i32> %p, i32 1, i32 %s, i32 0)
  ret void
}
)"},
		{"gather of a fifth component", R"(
%sampler_s2d = type { i32 }
%image_s2d = type { i32 }
%samplerImagePair_s2d = type <{ %image_s2d, %sampler_s2d }>
declare <4 x float> @"ZUL::Sample.Gather."(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, i32, i32, float)
define void @f(%samplerImagePair_s2d %s, <2 x float> %c) {
  %v = call <4 x float> @"ZUL::Sample.Gather."(%samplerImagePair_s2d %s, <2 x float> %c, i32 0, float 0.0, float 0.0, float 0.0, i32 4, i32 0, float 0.0)
  ret void
}
)"},
		{"sampler type without a known suffix", R"(
%sampler_s9z = type { i32 }
%image_s9z = type { i32 }
%samplerImagePair_s9z = type <{ %image_s9z, %sampler_s9z }>
declare <4 x float> @"ZUL::Sample."(%samplerImagePair_s9z, <2 x float>, i32, float, float, float, float, i32, float)
define void @f(%samplerImagePair_s9z %s, <2 x float> %c) {
  %v = call <4 x float> @"ZUL::Sample."(%samplerImagePair_s9z %s, <2 x float> %c, i32 0, float 0.0, float 0.0, float 0.0, float 0.0, i32 0, float 0.0)
  ret void
}
)"},
		{"pixel unpack into a format that does not exist", R"(
declare <4 x float> @"ZUL::PixelUnpack"(i32, i32, i32, i32)
define void @f() {
  %a = call <4 x float> @"ZUL::PixelUnpack"(i32 2, i32 12, i32 9, i32 0)
  ret void
}
)"},
		{"render-target read with a channel past W", R"(
declare <4 x float> @"ZUL::SPVtargetReadf"(i32, i32, i32, i32)
define void @f() {
  %r = call <4 x float> @"ZUL::SPVtargetReadf"(i32 1, i32 7, i32 3, i32 4095)
  ret void
}
)"},
		{"sampling and texel addresses without their arguments", R"(
declare <4 x float> @"ZUL::Sample."()
declare <2 x i32> @"ZUL::SampleDim"()
declare i32 @"ZUL::ImageLevels"()
declare <3 x i32> @"ZUL::GetImageTexelAddress"()
define void @f() {
  %v = call <4 x float> @"ZUL::Sample."()
  %d = call <2 x i32> @"ZUL::SampleDim"()
  %l = call i32 @"ZUL::ImageLevels"()
  %a = call <3 x i32> @"ZUL::GetImageTexelAddress"()
  ret void
}
)"},
		{"a name no row takes", R"(
declare void @"ZUL::NoSuchThing"()
define void @f() {
  call void @"ZUL::NoSuchThing"()
  ret void
}
)"},
	};
	// Each row gets a fresh writer through TranslateAlone, so a refusal in one row cannot make the
	// next row look refused.
	for (const RefusedCase &c : cases)
	{
		// The returned text is dropped on purpose, since a refused function may still hold some
		// records.
		TranslateAlone(API_KIND_SPIRV, c.function);
		// Tells a fixture that failed to parse from a refusal. Without a writer there would be
		// nothing to ask, and the next line would dereference null.
		ASSERT_TRUE(writer != nullptr) << c.name;
		EXPECT_FALSE(writer->CanEmit()) << c.name;
	}
}

/* Variables the shader registers for the function: the discard flag is
 * cleared before the kill, and the saved sample mask is masked with the
 * registered one; a variable of another function is not the function's. */
TEST_F(GraphicsCallTest, RegisteredVariablesOfTheFunction)
{
	// The globals carry a length-prefixed name, _I4disc for the four letters of disc, and the
	// named metadata uses the bare name. The strings are registration codes: 171 for the discard
	// flag and 149 for the sample mask. Function f does not touch the discard flag itself but
	// calls use, which loads it, and that is enough to make the variable belong to f. Nothing in f
	// or its callee touches the mask, so it belongs to other alone.
	const char *text = R"(
@_I4disc = global float 0.0
@_I4mask = global i32 0
declare void @"ZUL::Discard"()
declare i32 @"ZUL::SaveSampleMask"()
define void @f() {
  call void @use()
  call void @"ZUL::Discard"()
  %m = call i32 @"ZUL::SaveSampleMask"()
  ret void
}
define void @use() {
  %d = load float, float* @_I4disc
  ret void
}
define void @other() {
  %m = load i32, i32* @_I4mask
  ret void
}
!disc = !{!0}
!0 = !{!"171"}
!mask = !{!1}
!1 = !{!"149"}
)";
	std::string records = TranslateAlone(API_KIND_GLSL, text);
	EXPECT_TRUE(writer->CanEmit());
	// The register is asked for after the translation and then printed, so the expected text does
	// not depend on which register number the flag was given.
	const UniflexRegisterDesc *discard = writer->GetValueRegister(module->getNamedGlobal("_I4disc"));
	// Both records are searched for as one string, which also checks that the clearing move stands
	// directly before the kill with nothing in between.
	std::string expectedKill =
		"MOV " + PrintOperand(discard) + " <- #0x0.F32\nKILLP #0x0.F32, #0x0.F32, t8:c0[7].F32.xyzw\n";
	EXPECT_NE(records.find(expectedKill), std::string::npos) << records;
	// The trailing blank limits the search to the opcode itself. With no mask variable of its own,
	// f must use the saved mask as it is.
	EXPECT_EQ(records.find("AND "), std::string::npos) << "the mask variable is another function's\n" << records;
	// These three lookups ask the API information directly, without the writer: 149 is found for
	// other and gives null for f, while 171 is found for f through the function it calls.
	EXPECT_EQ(GetRegisteredVariable(*api, *module->getFunction("other"), 149), module->getNamedGlobal("_I4mask"));
	EXPECT_EQ(GetRegisteredVariable(*api, *module->getFunction("f"), 149), nullptr);
	EXPECT_EQ(GetRegisteredVariable(*api, *module->getFunction("f"), 171), module->getNamedGlobal("_I4disc"));

	// Here f loads the mask itself, so the variable is its own and the AND must appear. This call
	// frees the first module and writer, so the discard pointer taken above is no longer valid
	// from here on.
	records = TranslateAlone(API_KIND_GLSL, R"(
@_I4mask = global i32 0
declare i32 @"ZUL::SaveSampleMask"()
define void @f() {
  %m = call i32 @"ZUL::SaveSampleMask"()
  %r = load i32, i32* @_I4mask
  ret void
}
!mask = !{!1}
!1 = !{!"149"}
)");
	const UniflexRegisterDesc *mask = writer->GetValueRegister(module->getNamedGlobal("_I4mask"));
	// The mask is applied in place: SAVEMASK writes r0 and the very next record combines r0 with
	// the registered variable into r0 again.
	EXPECT_NE(records.find("SAVEMASK r0.I32.x <- t18:c0[1].U32.xyzw\nAND r0.I32.x <- r0.I32.x, " + PrintOperand(mask)),
	          std::string::npos)
		<< records;
}

/* A buffer's length is the word of the registered lengths at the buffer's
 * place among the buffers of its binding. */
TEST_F(GraphicsCallTest, BufferLengthsByBindingPlace)
{
	// Both buffers have the same metadata, "0" and "3", so they share one binding and differ only
	// in their place: _I2b0 is first and _I2b1 second. The length asked for is that of _I2b1, so
	// it must come from component 1 of the lengths vector. g uses _I2b0, which keeps the first
	// place occupied. f loads _I4lens so that the registered lengths, code 164, belong to f.
	const char *text = R"(
@_I4lens = global <4 x i32> zeroinitializer
@_I2b0 = addrspace(1) global [4 x float] zeroinitializer
@_I2b1 = addrspace(1) global [4 x float] zeroinitializer
declare i32 @"ZUL::UAlength"(float addrspace(1)*)
define void @f() {
  %l = load <4 x i32>, <4 x i32>* @_I4lens
  %p = getelementptr [4 x float], [4 x float] addrspace(1)* @_I2b1, i32 0, i32 0
  %n = call i32 @"ZUL::UAlength"(float addrspace(1)* %p)
  %m = add i32 %n, %n
  ret void
}
define void @g() {
  %q = getelementptr [4 x float], [4 x float] addrspace(1)* @_I2b0, i32 0, i32 0
  %v = load float, float addrspace(1)* %q
  ret void
}
!lens = !{!0}
!0 = !{!"164"}
!b0 = !{!1}
!b1 = !{!1}
!1 = !{!"0", !"3"}
)";
	// The hook fills the writer's buffer groups by hand, since TranslateAlone has no step of its
	// own that does so. It must run before the call is translated, because a buffer's place is its
	// position within such a group.
	std::string records =
		TranslateAlone(API_KIND_GLSL, text, 0, 0,
	                   [](GlintorWriter &w) { GroupGlobalsBySlot(w.GetModule(), 1, 11, w.resourceGroups.buffers); });
	EXPECT_TRUE(writer->CanEmit()) << records;
	const UniflexRegisterDesc *lengths = writer->GetValueRegister(module->getNamedGlobal("_I4lens"));
	// Component 1 is y, the second place counted from 0.
	const UniflexRegisterDesc *second = writer->GetScalarComponent(lengths, 1);
	// The length itself makes no record. The add uses %n twice, so the component shows up as both
	// of its sources, and that repeated operand is the text searched for.
	EXPECT_NE(records.find(PrintOperand(second) + ", " + PrintOperand(second)), std::string::npos)
		<< PrintOperand(second) << "\n"
		<< records;
}

/* Dimension codes outside 0 to 3 have no dimensionality operand; the
 * writer's lookup refuses them instead of reading past its maps. */
TEST(PredefinedRegisters, DimensionalityOperandsAndSelectors)
{
	// Goes through all sixteen operands, four dimensions by two flags. Bit 0 of the counter is
	// passed as the first flag and bit 1 as the second.
	for (uint32_t dimension = 0; dimension < 4; ++dimension)
	{
		for (uint32_t flags = 0; flags < 4; ++flags)
		{
			const UniflexRegisterDesc *d =
				GetImageDimensionalityRegister(dimension, (flags & 1) != 0, (flags & 2) != 0);
			ASSERT_NE(d, nullptr);
			EXPECT_EQ(d->regType, (uint32_t)UFREG_TYPE_IMAGE_DIMENSIONALITY);
			// The numbers are dense from 0 to 15: dimension 1 with both flags gives 1 + 4 + 8 =
			// 13, and dimension 1 with the first flag gives the 5 that the 2D-array sampler shows
			// in its records.
			EXPECT_EQ(d->regNumber, dimension + 4 * (flags & 1) + 8 * ((flags & 2) >> 1));
			EXPECT_EQ(d->format, (uint32_t)UF_REGFORMAT_U32);
		}
	}
	// Refusing 4 matters because the sum would not show the error: 4 with no flags is the same
	// number as dimension 0 with the first flag. The largest 32-bit value is tried next, since
	// adding the flag offsets to it would wrap round to a small number.
	EXPECT_EQ(GetImageDimensionalityRegister(4, false, false), nullptr);
	EXPECT_EQ(GetImageDimensionalityRegister(0xFFFFFFFF, true, true), nullptr);
	EXPECT_EQ(GetTwoDimensionalBufferDimensionality()->regNumber, IMAGE_DIMENSIONALITY_2D_BUFFER);
	// Selectors are the t28 operands of a gather, one for each of the components 0 to 3. The null
	// for 4 matches the refusal of a gather of a fifth component.
	EXPECT_EQ(GetComponentSelectorRegister(3)->regNumber, 3u);
	EXPECT_EQ(GetComponentSelectorRegister(4), nullptr);
	// Tag 24 is the c24 that the sample-position case reads as t2:c24[0].
	const UniflexRegisterDesc *positions = GetPredefinedRegister(PREDEFINED_SAMPLE_POSITIONS);
	EXPECT_EQ(positions->arrayTag, 24u);
	EXPECT_EQ(positions->indexStride, 2u);
	EXPECT_EQ(GetPredefinedRegister(PREDEFINED_DISCARD_PREDICATE)->componentCount, 0u);
}

/* The built-in dispatch takes its families by prefix in order and
 * declines every other name, graphics calls included. */
TEST(BuiltinDispatch, PrefixesInOrder)
{
	// The names differ in small ways that matter: some families begin with "::ZUL:" and a single
	// colon, others with "::ZUL::" or a plain "ZUL::", and two with a mangled length. Of the
	// subgroup calls, subgroupBroadcastFirst belongs to a family while subgroupElect does not; the
	// writer turns the latter into a broadcast and a comparison, as the vote case shows. Matching
	// must not stop at a shared beginning such as "::ZUL::subgroup".
	const std::pair<const char *, BuiltinFamily> cases[] = {
		{"::ZUL:DSXF", BUILTIN_FAMILY_DERIVATIVE},
		{"::ZUL:GetGlobalSize", BUILTIN_FAMILY_WORK_ITEM_QUERY},
		{"_Z3absi", BUILTIN_FAMILY_ABSOLUTE_VALUE},
		{"_Z11read_imagef", BUILTIN_FAMILY_IMAGE},
		{"::ZUL::subgroupBroadcastFirst", BUILTIN_FAMILY_SUBGROUP},
		{"ZUL::DotU8", BUILTIN_FAMILY_BYTE_DOT_PRODUCT},
		{"::ZUL::subgroupElect", BUILTIN_FAMILY_NONE},
		{"ZUL::Sample.Bias.", BUILTIN_FAMILY_NONE},
		{"ZUL::EmitVertex", BUILTIN_FAMILY_NONE},
		{"", BUILTIN_FAMILY_NONE},
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(MatchBuiltinFamily(c.first), c.second) << c.first;
	}
}

/* SPIR-V barriers by work-group size: up to 128 invocations the control
 * barrier is a flag of the fence; above, a barrier comes first. */
TEST_F(GraphicsCallTest, BarriersByWorkGroupSize)
{
	// Three barriers in a row: one with work-group memory and acquire-release (264 = 0x100 + 0x8),
	// one with no memory semantics, and the plain barrier call. Running the same text at two sizes
	// shows that the group size alone changes the records.
	const char *barriers = R"(
declare void @"ZUL::SPVBarrier"(i32, i32, i32)
declare void @barrier()
define void @f() {
  call void @"ZUL::SPVBarrier"(i32 2, i32 2, i32 264)
  call void @"ZUL::SPVBarrier"(i32 2, i32 2, i32 0)
  call void @barrier()
  ret void
}
)";
	// 64 invocations stay under the limit, so there is no BARRIER record. The first two calls
	// become fences carrying 0x100000, with 0x80 for acquire-release and 0x10 where no order is
	// asked for, and the plain call becomes FENCE_L. At 256 the second and third calls shrink to a
	// bare BARRIER, and the first needs both records.
	EXPECT_EQ(TranslateAlone(API_KIND_SPIRV, barriers, SHADER_STAGE_COMPUTE, 64), "BLOCK L0\n"
	                                                                              "FENCE flags=0x100880\n"
	                                                                              "FENCE flags=0x100810\n"
	                                                                              "FENCE_L\n"
	                                                                              "RET\n");
	/* Work-group memory keeps the barrier flag on the fence; without any
	 * memory the barrier is all. */
	EXPECT_EQ(TranslateAlone(API_KIND_SPIRV, barriers, SHADER_STAGE_COMPUTE, 256), "BLOCK L0\n"
	                                                                               "BARRIER t20:c1[0].I32.x\n"
	                                                                               "FENCE flags=0x100880\n"
	                                                                               "BARRIER t20:c1[0].I32.x\n"
	                                                                               "BARRIER t20:c1[0].I32.x\n"
	                                                                               "RET\n");
}

// The loads have 4, 8, 6 and 5 words to reach each chunk size: 4 is one read, 8 is two reads of
// four, 6 is three of two, and 5, which divides by neither 4 nor 2, is five of one. All four loads
// stand before the store, and this order matters to the evaluator check, where input and output
// share one memory. Input and output bases both come from %i.
const char *const CONTROL_POINTS = R"(
declare float addrspace(5)* @"ZUL::GETICPBASE"(i32)
declare float addrspace(5)* @"ZUL::GETOCPBASE"(i32)
define void @f(i32 %i, <6 x float> %v) {
  %in = call float addrspace(5)* @"ZUL::GETICPBASE"(i32 %i)
  %p4 = bitcast float addrspace(5)* %in to <4 x float> addrspace(5)*
  %a = load <4 x float>, <4 x float> addrspace(5)* %p4
  %p8 = bitcast float addrspace(5)* %in to <8 x float> addrspace(5)*
  %b = load <8 x float>, <8 x float> addrspace(5)* %p8
  %p6 = bitcast float addrspace(5)* %in to <6 x float> addrspace(5)*
  %c = load <6 x float>, <6 x float> addrspace(5)* %p6
  %p5 = bitcast float addrspace(5)* %in to <5 x float> addrspace(5)*
  %d = load <5 x float>, <5 x float> addrspace(5)* %p5
  %out = call float addrspace(5)* @"ZUL::GETOCPBASE"(i32 %i)
  %q6 = bitcast float addrspace(5)* %out to <6 x float> addrspace(5)*
  store <6 x float> %v, <6 x float> addrspace(5)* %q6
  %e = load <6 x float>, <6 x float> addrspace(5)* %q6
  ret void
}
)";

/* Control points through their bases: one operation up to four words,
 * chunks of four, two or one word beyond, each chunk at its own address. */
TEST_F(GraphicsCallTest, ControlPointChunksHaveTheirOwnAddresses)
{
	// The stage is passed because the text reads and writes control points as a
	// tessellation-control shader does.
	std::string records = TranslateAlone(API_KIND_GLSL, CONTROL_POINTS, SHADER_STAGE_TESS_CONTROL);
	ASSERT_TRUE(writer->CanEmit()) << records;
	// Counts how often a text occurs in the records. The search goes on one character after each
	// hit, and the blank at the end of the opcodes passed in keeps a longer opcode with the same
	// beginning from being counted.
	auto count = [&](const char *text)
	{
		size_t n = 0;
		for (size_t at = records.find(text); at != std::string::npos; at = records.find(text, at + 1))
		{
			++n;
		}
		return n;
	};
	/* 1 + 2 + 3 + 5 input reads, 3 output stores, one output read. */
	EXPECT_EQ(count("GETICP2 "), 11u) << records;
	EXPECT_EQ(count("SETOCP2 "), 3u) << records;
	EXPECT_EQ(count("GETOCP2 "), 1u) << records;
	// Chunks after the first need an address of their own, base plus offset, so at least one such
	// addition must be present. The evaluator run below checks that the sums are right.
	EXPECT_NE(records.find("ADD6432 r"), std::string::npos) << records;

	/* Every word read is the word of its own address, every word stored
	 * lands at its own address. */
	UniflexEvaluator evaluator;
	// The evaluator has one memory for control points, indexed by byte address, and this is the
	// base it gives for them. Word n lies at 0x1000 + 4 * n, so word 5 is at 0x1014.
	evaluator.controlPointBase = 0x1000;
	for (uint32_t word = 0; word < 16; ++word)
	{
		// Each word holds its own index in the low bits, so a wrong value tells which address was
		// really read: 0xC0DE0002 in component 4 would mean that the chunk started at word 2.
		// Sixteen words are filled while the longest load takes eight, so reads that go too far
		// still find a marked value.
		evaluator.controlPoints[0x1000 + 4 * word] = 0xC0DE0000 + word;
	}
	// Argument 1 is %v, the vector to be stored. No record defines an argument, so its register
	// has to be filled by hand before the run.
	const UniflexRegisterDesc *stored = writer->GetValueRegister(module->getFunction("f")->getArg(1));
	for (uint32_t c = 0; c < 6; ++c)
	{
		evaluator.Set(stored, c, 0xBEEF0000 + c);
	}
	// Fatal, since the registers and the memory mean nothing if the run broke off; evaluator.error
	// says where it stopped.
	ASSERT_TRUE(evaluator.Run(writer->CurrentList())) << evaluator.error;
	// The names are those of the load results in CONTROL_POINTS, with their word counts. The
	// read-back %e is not in the list; it is covered by the count of output reads above.
	const std::pair<const char *, uint32_t> loads[] = {{"a", 4}, {"b", 8}, {"c", 6}, {"d", 5}};
	for (const auto &load : loads)
	{
		const UniflexRegisterDesc *result = writer->GetValueRegister(ValueNamed("f", load.first));
		for (uint32_t c = 0; c < load.second; ++c)
		{
			// All four loads start at the same base, so component c must hold word c whatever the
			// chunk size. For the six-word load, components 4 and 5 come from the third chunk at
			// 0x1010.
			EXPECT_EQ(evaluator.Get(result, c), 0xC0DE0000 + c) << load.first << " component " << c;
		}
	}
	for (uint32_t c = 0; c < 6; ++c)
	{
		// The store goes to the same addresses the loads used, so the old marks of words 0 to 5
		// must now be replaced by the stored ones.
		EXPECT_EQ(evaluator.controlPoints[0x1000 + 4 * c], 0xBEEF0000 + c) << "stored word " << c;
	}
	/* Nothing past the six stored words is written. */
	EXPECT_EQ(evaluator.controlPoints[0x1000 + 4 * 6], 0xC0DE0006u);
	// Words 6 and 7 are the ones a store of two chunks of four words would have spoiled; they
	// still have to hold their first marks.
	EXPECT_EQ(evaluator.controlPoints[0x1000 + 4 * 7], 0xC0DE0007u);
	// Each of the three stores must write exactly two components. Together with the count of
	// SETOCP2 above, this shows that no store is wider or narrower than the others.
	EXPECT_EQ(count("SETOCP2 t23:c0[0].F32.xy <- "), 3u) << records;
}

/* An output control point read through its global moves the index into the
 * control-point data's index register, then reads four words at a time of
 * the control point's data through that index. */
TEST_F(GraphicsCallTest, OutputControlPointGlobalsReadByFour)
{
	// Control points are six words apart, so the index is 6 * i plus the base read from t2:c18:
	// control point 2 starts 12 words after the base. The moved index serves both reads, which
	// differ in their data operand alone: c0[0] for words 0 to 3 and c0[4] for the remaining two,
	// written as xy. This path goes through a global in address space 19, unlike the base pointers
	// of the case before, and uses GETOCP instead of GETOCP2.
	EXPECT_EQ(TranslateAlone(API_KIND_GLSL, R"(
@ocp = addrspace(19) global [4 x <6 x float>] zeroinitializer
define void @f(i32 %i) {
  %p = getelementptr [4 x <6 x float>], [4 x <6 x float>] addrspace(19)* @ocp, i32 0, i32 %i
  %v = load <6 x float>, <6 x float> addrspace(19)* %p
  ret void
}
)",
	                         SHADER_STAGE_TESS_CONTROL),
	          "BLOCK L0\n"
	          "MAD r0.I32.x <- #0x6.I32, r1.I32.x, t2:c18[0].I32.x\n"
	          "MOV r0.F32.x <- r0.I32.x\n"
	          "GETOCP r2.F32.xyzw <- t22:c0[0].F32.x, t23:c0[0].F32.xyzw\n"
	          "GETOCP r3.F32.xy <- t22:c0[0].F32.x, t23:c0[4].F32.xyzw\n"
	          "RET\n");
	EXPECT_TRUE(writer->CanEmit());
}

using RoadWriterGraphicsTest = GlintorPassTest;

/* A fragment shader of sampling, special registers and a discard, and a
 * geometry shader of streams, through the pass: each gets its program. */
TEST_F(RoadWriterGraphicsTest, ShadersGetTheirPrograms)
{
	// The shader goes through the whole pass instead of a writer set up by hand. The pair is
	// loaded from the global @s, the coordinate comes from a special register, and the kill stands
	// in a branch taken when the sampled value is below 0.5, so sampling, globals and control flow
	// have to work together in one program.
	Run(SAMPLER_TYPES R"(
@s = global %samplerImagePair_s2d zeroinitializer
declare <4 x float> @"ZUL::Sample.Bias."(%samplerImagePair_s2d, <2 x float>, i32, float, float, float, float, i32, float)
declare <4 x float> @"ZUL::GetFragCoord"()
declare i32 @"ZUL::GetSamplerIndex"(%samplerImagePair_s2d*, i32)
declare void @"ZUL::Discard"()
define void @glsl_main() {
  %pair = load %samplerImagePair_s2d, %samplerImagePair_s2d* @s
  %coord = call <4 x float> @"ZUL::GetFragCoord"()
  %xy = shufflevector <4 x float> %coord, <4 x float> undef, <2 x i32> <i32 0, i32 1>
  %v = call <4 x float> @"ZUL::Sample.Bias."(%samplerImagePair_s2d %pair, <2 x float> %xy, i32 0, float 1.0, float 0.0, float 0.0, float 0.0, i32 0, float 0.0)
  %i = call i32 @"ZUL::GetSamplerIndex"(%samplerImagePair_s2d* @s, i32 0)
  %x = extractelement <4 x float> %v, i32 0
  %c = fcmp olt float %x, 0.5
  br i1 %c, label %kill, label %done
kill:
  call void @"ZUL::Discard"()
  br label %done
done:
  ret void
}
!glsl.shader_type = !{!0}
!0 = !{!"Fragment"}
)",
	    false);
	ASSERT_EQ(output.ui32RecordCount, 1u);
	// A record without a program is how a refused shader shows up here. The check is fatal because
	// the program is printed next, and its message lists the passes still pending.
	ASSERT_NE(output.psRecords[0].psProgram, nullptr)
		<< "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	std::string program = PrintProgram(output.psRecords[0].psProgram);
	// Looks for the opcodes alone, since register numbers and operands may differ once the other
	// steps of the pass have run. The exact records are checked by the cases above.
	for (const char *opcode : {"LDB ", "KILLP ", "MOV "})
	{
		EXPECT_NE(program.find(opcode), std::string::npos) << opcode << "\n" << program;
	}
}

/* A SPIR-V tessellation-control shader reading and writing control points
 * of six words through their bases, with a work-group barrier, and a
 * ray-generation shader tracing a ray and running a ray query: each gets its
 * program, with the chunks and operations in it. */
TEST_F(RoadWriterGraphicsTest, TessellationAndRayShadersGetTheirPrograms)
{
	// Six words per control point are read through the input base and written through the output
	// base, so both directions need more than one chunk. The entry point and its stage come from
	// the SPV metadata, which names main as TessellationControl.
	Run(R"(
declare float addrspace(5)* @"ZUL::GETICPBASE"(i32)
declare float addrspace(5)* @"ZUL::GETOCPBASE"(i32)
declare void @"ZUL::SPVBarrier"(i32, i32, i32)
declare i32 @"ZUL::GetVertexInvocationID"()
define void @main() {
  %id = call i32 @"ZUL::GetVertexInvocationID"()
  %in = call float addrspace(5)* @"ZUL::GETICPBASE"(i32 %id)
  %p = bitcast float addrspace(5)* %in to <6 x float> addrspace(5)*
  %v = load <6 x float>, <6 x float> addrspace(5)* %p
  %out = call float addrspace(5)* @"ZUL::GETOCPBASE"(i32 %id)
  %q = bitcast float addrspace(5)* %out to <6 x float> addrspace(5)*
  store <6 x float> %v, <6 x float> addrspace(5)* %q
  call void @"ZUL::SPVBarrier"(i32 2, i32 2, i32 264)
  ret void
}
!SPV.API.tholm = !{}
!SPV.EntryPoints = !{!0}
!0 = !{void ()* @main, !1}
!1 = !{!"ExeModel", !"TessellationControl"}
)",
	    false);
	ASSERT_EQ(output.ui32RecordCount, 1u);
	ASSERT_NE(output.psRecords[0].psProgram, nullptr)
		<< "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	std::string program = PrintProgram(output.psRecords[0].psProgram);
	// Captures program by reference, so it counts in whatever text the variable holds at the time
	// of the call.
	auto count = [&](const char *text)
	{
		size_t n = 0;
		for (size_t at = program.find(text); at != std::string::npos; at = program.find(text, at + 1))
		{
			++n;
		}
		return n;
	};
	// Six words split into chunks of two, which makes three reads here and three stores in the
	// next check, the same split as in CONTROL_POINTS.
	EXPECT_EQ(count("GETICP2 "), 3u) << program;
	EXPECT_EQ(count("SETOCP2 "), 3u) << program;
	// The printed program shows the fence without flags, unlike the record text used above, so the
	// opcode is matched together with its line end.
	EXPECT_EQ(count("FENCE\n"), 1u) << program;

	// The first program has to be given back before the second run fills output again, and the old
	// module dropped before a new one is parsed. The string in program is a copy and is not
	// affected.
	ReleaseOutput();
	module.reset();
	// The launch id is read first and its x component goes into the trace as an argument, so the
	// ray read cannot be dropped as unused. The payload is an argument of main, which is why the
	// entry point's type in the metadata has a <4 x float>. The trace uses ray object 4 and the
	// query object 8, so the two do not share one.
	Run(R"(
declare void @"ZUL::TraceRay"(i32, i32, i32, i32, i32, i32, i32, <3 x float>, float, <3 x float>, float, i32, <4 x float>)
declare i1 @"ZUL::RayQueryProceed"(i32, i32)
declare <3 x i32> @"ZUL::RayLoadLaunchId"(i32, i32)
define void @main(<4 x float> %payload) {
  %id = call <3 x i32> @"ZUL::RayLoadLaunchId"(i32 0, i32 0)
  %x = extractelement <3 x i32> %id, i32 0
  call void @"ZUL::TraceRay"(i32 4, i32 0, i32 %x, i32 255, i32 0, i32 1, i32 0, <3 x float> zeroinitializer, float 0.0, <3 x float> <float 0.0, float 0.0, float 1.0>, float 100.0, i32 0, <4 x float> %payload)
  %more = call i1 @"ZUL::RayQueryProceed"(i32 8, i32 0)
  ret void
}
!SPV.API.tholm = !{}
!SPV.EntryPoints = !{!0}
!0 = !{void (<4 x float>)* @main, !1}
!1 = !{!"ExeModel", !"RayGeneration"}
)",
	    false);
	ASSERT_EQ(output.ui32RecordCount, 1u);
	ASSERT_NE(output.psRecords[0].psProgram, nullptr)
		<< "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	program = PrintProgram(output.psRecords[0].psProgram);
	// The opcodes end in a blank so that each name is matched whole, as with the fragment shader;
	// their operands are checked in RayTracingAndRayQueries.
	for (const char *opcode : {"RAY_READ ", "TRACE_RAY ", "RAY_QUERY_PROCEED "})
	{
		EXPECT_NE(program.find(opcode), std::string::npos) << opcode << "\n" << program;
	}
}

} // namespace
