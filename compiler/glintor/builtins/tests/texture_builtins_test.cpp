/*
 * The texture sampling built-ins as the system's registry writes them: the
 * sampling call's name and nine operands over the registered names, sampler
 * families, stages and argument shapes, in one table; then executed on the
 * host against a capturing sampling stub.
 */
#include <cmath>

#include "builtins/tests/sampling_test_support.h"

namespace
{

// Checks the sampling calls that texture built-ins expand to, first as IR text and then by running
// them. The table test writes one declaration per row and compares the callee's name, its nine
// operands and its result type; further tests cover four-offset gathers and declarations that must
// fail the compile. The execution fixture writes several forms with a runner for each, stubs the
// sampling functions and compiles, in that order. A runner then takes pointers to its inputs, and
// the stub records the operands it received in "capture" and counts in "calls", which the tests
// read back.
const char *const U0 = "i32 0";
const char *const F0 = "float 0.000000e+00";
// Negative zero fills the last operand when no level clamp is given. It compares equal to positive
// zero as a number, but the printed text tells the two apart.
const char *const NZ = "float -0.000000e+00";
const char *const Z2 = "<2 x float> zeroinitializer";

// Adds nothing to its base; it names the suite and is the parent of the execution fixture below.
class TextureBuiltinsTest : public SamplingBuiltinsTest
{
};

// Describes one declaration and the call expected from it. The fields from stage to parameters are
// the input, and the pieces, operands and callResult are the expectation.
struct LayoutRow
{
	const char *what;
	const char *stage;
	// The result type of the declared built-in, which can differ from that of the sampling call in
	// callResult.
	const char *result;
	const char *base;
	const char *suffix;
	// The mangled parameter types that follow the sampler in the name: "Dv2_ff" is a vector of two
	// floats and then a float.
	const char *codes;
	// The same parameters as IR types. The text starts with a comma because the sampler comes
	// before it in the declaration.
	const char *parameters;
	const char *pieces; /* between "ZUL::Sample." and the function's name */
	// Counting from 0, the rows use the slots for sampler, coordinate, offset, bias or level, two
	// gradients, compare value or gather component, sample index, and level clamp.
	std::vector<std::string> operands;
	// A relaxed integer fetch is declared as <4 x i32> but its call returns <4 x i16>; a sparse
	// lookup returns i32 while its call gives the texel and the code as a pair.
	const char *callResult;
};

/* Name grammar and operand layout: each row one built-in form, the
 * sampling call's name and its nine operands ("argN" is the written
 * function's argument N, "value" one computed in the body). */
TEST_F(TextureBuiltinsTest, NameGrammarAndOperandLayout)
{
	// Argument order and slot order differ. For textureGradOffset the offset comes last, as arg4,
	// yet goes to slot 2, while the gradients arg2 and arg3 go to slots 4 and 5. For a cube-array
	// shadow with bias, the compare value arg2 goes to slot 6 and the bias arg3 to slot 3.
	const char *F = "Fragment";
	// In the vertex stage a plain lookup becomes a "LOD." call at level 0.0, and a bias argument
	// takes the place of the level. A gather keeps its form there, and a projective lookup passes
	// a computed coordinate instead of using "Proj.".
	const char *V = "Vertex";
	/* clang-format off */
	const LayoutRow rows[] = {
		{"implicit lookup", F, "<4 x float>", "texture", "s2d", "Dv2_f", ", <2 x float>", "Offset.",
	     {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"bias", F, "<4 x float>", "texture", "s2d", "Dv2_ff", ", <2 x float>, float", "Offset.Bias.",
	     {"arg0", "arg1", U0, "arg2", Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"vertex stage: level 0", V, "<4 x float>", "texture", "s2d", "Dv2_f", ", <2 x float>", "Offset.LOD.",
	     {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"vertex stage: the bias is the level", V, "<4 x float>", "texture", "s2d", "Dv2_ff", ", <2 x float>, float",
	     "Offset.LOD.", {"arg0", "arg1", U0, "arg2", Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"shadow", F, "float", "texture", "s2dS", "Dv3_f", ", <3 x float>", "PCF.Offset.",
	     {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "float"},
		{"cube-array shadow compares", F, "float", "texture", "scAS", "Dv4_ff", ", <4 x float>, float",
	     "PCF.Offset.Comp.", {"arg0", "arg1", U0, F0, Z2, Z2, "arg2", U0, NZ}, "float"},
		{"cube-array shadow with bias", F, "float", "texture", "scAS", "Dv4_fff", ", <4 x float>, float, float",
	     "PCF.Offset.Bias.Comp.", {"arg0", "arg1", U0, "arg3", Z2, Z2, "arg2", U0, NZ}, "float"},
		{"integer sampler", F, "<4 x i32>", "texture", "is2d", "Dv2_f", ", <2 x float>", "Offset.",
	     {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x i32>"},
		{"rectangle", F, "<4 x float>", "textureRect", "s2dR", "Dv2_f", ", <2 x float>", "Offset.",
	     {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"array", F, "<4 x float>", "texture", "s2dA", "Dv3_f", ", <3 x float>", "Offset.",
	     {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"legacy array name", F, "<4 x float>", "textureArray", "s2dA", "Dv3_f", ", <3 x float>", "Offset.",
	     {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"legacy array level", F, "<4 x float>", "textureArrayLod", "s2dA", "Dv3_ff", ", <3 x float>, float",
	     "Offset.LOD.", {"arg0", "arg1", U0, "arg2", Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"legacy projective rectangle", F, "<4 x float>", "textureRectProj", "s2dR", "Dv4_f", ", <4 x float>",
	     "Offset.Proj.", {"arg0", "arg1", U0, U0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"offset", F, "<4 x float>", "textureOffset", "s2d", "Dv2_fDv2_i", ", <2 x float>, <2 x i32>", "Offset.",
	     {"arg0", "arg1", "arg2", F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"offset then bias", F, "<4 x float>", "textureOffset", "s2d", "Dv2_fDv2_if", ", <2 x float>, <2 x i32>, float",
	     "Offset.Bias.", {"arg0", "arg1", "arg2", "arg3", Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"explicit level", F, "<4 x float>", "textureLod", "s2d", "Dv2_ff", ", <2 x float>, float", "Offset.LOD.",
	     {"arg0", "arg1", U0, "arg2", Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"offset before level", F, "<4 x float>", "textureLodOffset", "s2d", "Dv2_fDv2_if",
	     ", <2 x float>, <2 x i32>, float", "Offset.LOD.", {"arg0", "arg1", "arg2", "arg3", Z2, Z2, F0, U0, NZ},
	     "<4 x float>"},
		{"gradients", F, "<4 x float>", "textureGrad", "s2d", "Dv2_fDv2_fDv2_f", ", <2 x float>, <2 x float>, <2 x float>",
	     "Offset.Grad.", {"arg0", "arg1", U0, F0, "arg2", "arg3", F0, U0, NZ}, "<4 x float>"},
		{"gradients then offset", V, "<4 x float>", "textureGradOffset", "s2d", "Dv2_fDv2_fDv2_fDv2_i",
	     ", <2 x float>, <2 x float>, <2 x float>, <2 x i32>", "Offset.Grad.",
	     {"arg0", "arg1", "arg4", F0, "arg2", "arg3", F0, U0, NZ}, "<4 x float>"},
		{"projective, divided by the hardware", F, "<4 x float>", "textureProj", "s2d", "Dv4_f", ", <4 x float>",
	     "Offset.Proj.", {"arg0", "arg1", U0, U0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"projective with bias divides here", F, "<4 x float>", "textureProj", "s2d", "Dv4_ff", ", <4 x float>, float",
	     "Offset.Bias.", {"arg0", "value", U0, "arg2", Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"projective in a vertex shader divides here", V, "<4 x float>", "textureProj", "s2d", "Dv4_f",
	     ", <4 x float>", "Offset.LOD.", {"arg0", "value", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"projective level", F, "<4 x float>", "textureProjLod", "s2d", "Dv4_ff", ", <4 x float>, float",
	     "Offset.LOD.", {"arg0", "value", U0, "arg2", Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"projective shadow", F, "float", "textureProj", "s2dS", "Dv4_f", ", <4 x float>", "PCF.Offset.",
	     {"arg0", "value", U0, F0, Z2, Z2, F0, U0, NZ}, "float"},
		{"gather", F, "<4 x float>", "textureGather", "s2d", "Dv2_f", ", <2 x float>", "Gather.Offset.",
	     {"arg0", "arg1", U0, F0, Z2, Z2, U0, U0, NZ}, "<4 x float>"},
		{"gather component", F, "<4 x float>", "textureGather", "s2d", "Dv2_fi", ", <2 x float>, i32",
	     "Gather.Offset.", {"arg0", "arg1", U0, F0, Z2, Z2, "arg2", U0, NZ}, "<4 x float>"},
		{"shadow gather: four lanes, no Comp.", F, "<4 x float>", "textureGather", "s2dS", "Dv2_ff",
	     ", <2 x float>, float", "PCF.Gather.Offset.", {"arg0", "arg1", U0, F0, Z2, Z2, "arg2", U0, NZ},
	     "<4 x float>"},
		{"gather in a vertex shader has no level", V, "<4 x float>", "textureGather", "s2d", "Dv2_f", ", <2 x float>",
	     "Gather.Offset.", {"arg0", "arg1", U0, F0, Z2, Z2, U0, U0, NZ}, "<4 x float>"},
		{"gather offset and component", F, "<4 x float>", "textureGatherOffset", "s2d", "Dv2_fDv2_ii",
	     ", <2 x float>, <2 x i32>, i32", "Gather.Offset.", {"arg0", "arg1", "arg2", F0, Z2, Z2, "arg3", U0, NZ},
	     "<4 x float>"},
		{"gather level is not passed", F, "<4 x float>", "textureGatherLod", "s2d", "Dv2_fif",
	     ", <2 x float>, i32, float", "Gather.Offset.", {"arg0", "arg1", U0, F0, Z2, Z2, "arg2", U0, NZ},
	     "<4 x float>"},
		{"texel fetch from a buffer", F, "<4 x float>", "texelFetch", "sb", "ii", ", i32, i32", "LOD.Offset.LOD.",
	     {"arg0", "arg1", U0, "arg2", Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"texel fetch with offset", F, "<4 x float>", "texelFetchOffset", "s2d", "Dv2_iDv2_ii",
	     ", <2 x i32>, <2 x i32>, i32", "LOD.Offset.LOD.", {"arg0", "arg1", "arg2", "arg3", Z2, Z2, F0, U0, NZ},
	     "<4 x float>"},
		{"multisample fetch", F, "<4 x float>", "texelFetch", "s2dMS", "Dv2_iii", ", <2 x i32>, i32, i32",
	     "LOD.Offset.", {"arg0", "arg1", U0, F0, Z2, Z2, F0, "arg3", NZ}, "<4 x float>"},
		{"multisample fetch without a sample index", F, "<4 x float>", "texelFetch", "s2dMS", "Dv2_ii",
	     ", <2 x i32>, i32", "LOD.Offset.", {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"relaxed integer fetch", F, "<4 x i32>", "l:texelFetch", "is2d", "Dv2_ii", ", <2 x i32>, i32",
	     "LOD.Offset.LOD.", {"arg0", "arg1", U0, "arg2", Z2, Z2, F0, U0, NZ}, "<4 x i16>"},
		{"relaxed float lookup", F, "<4 x float>", "l:texture", "s2d", "Dv2_f", ", <2 x float>", "Offset.",
	     {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"level clamp of a sparse lookup", F, "i32", "sparseTextureClamp", "s2d", "Dv2_ffPDv4_f",
	     ", <2 x float>, float, <4 x float>*", "Offset.", {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, "arg2"},
	     "{ <4 x float>, i32 }"},
		{"name flags", F, "<4 x float>", "textureISPDep", "s2d", "Dv2_f", ", <2 x float>", "ISPDep.Offset.",
	     {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"name flags", F, "<4 x float>", "textureMaybeRelaxed", "s2dS", "Dv3_f", ", <3 x float>",
	     "MaybeRelaxed.PCF.Offset.", {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "float"},
	};
	/* clang-format on */
	for (const LayoutRow &row : rows)
	{
		// Two rows share the label "name flags", so the trace adds the base name, suffix and stage
		// to tell them apart.
		SCOPED_TRACE(std::string(row.what) + ": " + row.base + " on " + row.suffix + " (" + row.stage + ")");
		const std::string declaration = SamplerDeclaration(row.result, row.base, row.suffix, row.codes, row.parameters);
		// Failures of an earlier row must not count against this one.
		ClearCompileFailures();
		const std::vector<std::string> failures = Write({declaration}, row.stage);
		// The message is evaluated only when the expectation fails, so front() is not reached on
		// an empty vector.
		EXPECT_TRUE(failures.empty()) << failures.front();
		const std::vector<llvm::CallInst *> calls = Calls(declaration);
		// The test stops on any other count, because calls[0] is read next.
		ASSERT_EQ(calls.size(), 1u) << PrintIR(*module);
		llvm::CallInst *call = calls[0];
		// This is the function that contains the call, not the one being called. The built-in's
		// own name ends the callee's name, after the pieces.
		const std::string name = call->getFunction()->getName().str();
		EXPECT_EQ(CalleeBaseName(call), std::string("ZUL::Sample.") + row.pieces + name);
		// All nine operands are compared at once, so a value in the wrong slot shows up next to
		// the default it displaced.
		EXPECT_EQ(OperandTexts(call), row.operands) << PrintIR(call->getFunction());
		EXPECT_EQ(TypeText(call->getType()), row.callResult);
		// The callee must be marked as reading memory at most and not throwing, which leaves the
		// optimiser free to drop a call whose result is unused.
		EXPECT_TRUE(call->getCalledFunction()->onlyReadsMemory());
		EXPECT_TRUE(call->getCalledFunction()->doesNotThrow());
		// The attribute is checked on the written body, not on the sampling function it calls.
		EXPECT_TRUE(call->getFunction()->hasFnAttribute(llvm::Attribute::AlwaysInline));
		ExpectVerifies(call->getFunction());
	}
}

/* "textureGatherOffsets" issues four gathers, one per offset, whichever
 * way the offsets come (vectors, wrapped vectors, pairs of integers). */
TEST_F(TextureBuiltinsTest, GatherWithFourOffsetsIssuesFourGathers)
{
	// The first two shapes have the same mangled codes and differ only in the IR type, where the
	// second wraps each vector in a struct.
	const char *const shapes[][2] = {
		{"A4_Dv2_i", ", [4 x <2 x i32>]"},
		{"A4_Dv2_i", ", [4 x { <2 x i32> }]"},
		{"A4_A2_i", ", [4 x [2 x i32]]"},
	};
	// Each shape gets its own Write, as the first two produce the same function name with
	// different types and could not be declared side by side.
	for (const auto &shape : shapes)
	{
		SCOPED_TRACE(shape[1]);
		const std::string codes = std::string("Dv2_f") + shape[0];
		const std::string parameters = std::string(", <2 x float>") + shape[1];
		const std::string declaration =
			SamplerDeclaration("<4 x float>", "textureGatherOffsets", "s2d", codes.c_str(), parameters.c_str());
		ClearCompileFailures();
		EXPECT_TRUE(Write({declaration}, "Fragment").empty());
		const std::vector<llvm::CallInst *> calls = Calls(declaration);
		// The count must be exact before calls[0] is used after the loop.
		ASSERT_EQ(calls.size(), 4u);
		for (llvm::CallInst *call : calls)
		{
			EXPECT_EQ(CalleeBaseName(call), "ZUL::Sample.Gather.Offset." + call->getFunction()->getName().str());
			// The offset is a "value" since it is taken out of the array in the body. The gather
			// component in slot 6 is integer zero because the form has no such argument.
			const std::vector<std::string> expected{"arg0", "arg1", "value", F0, Z2, Z2, U0, U0, NZ};
			EXPECT_EQ(OperandTexts(call), expected);
			// "value" says nothing about the type, so it is checked separately: a pair of integers
			// must arrive as a vector too.
			EXPECT_EQ(TypeText(call->getArgOperand(2)->getType()), "<2 x i32>");
		}
		ExpectVerifies(calls[0]->getFunction());
	}
}

/* A sampler type whose suffix the table lacks (SPIR-V names its types
 * itself) fails the compile with the type's name and leaves every such
 * built-in unexpanded. */
TEST_F(TextureBuiltinsTest, UnknownSamplerSuffixFailsTheCompile)
{
	const std::string sampler = "sampledImage_s2dX";
	// A lookup, a fetch, a query and an image store are covered, so the suffix has to be rejected
	// for each of these forms.
	const std::vector<std::string> declarations = {
		"<4 x float> @\"" + BuiltinName("texture", sampler, "Dv2_f") + "\"(%sampledImage_s2dX, <2 x float>)",
		"<4 x float> @\"" + BuiltinName("texelFetch", sampler, "Dv2_ii") + "\"(%sampledImage_s2dX, <2 x i32>, i32)",
		"<2 x float> @\"" + BuiltinName("textureQueryLod", sampler, "Dv2_f") + "\"(%sampledImage_s2dX, <2 x float>)",
		"void @\"" + BuiltinName("imageStore", sampler, "Dv2_iDv4_f") +
			"\"(%sampledImage_s2dX, <2 x i32>, <4 x float>, i32)",
	};
	const std::vector<std::string> failures = Write(declarations, "Fragment");
	// One failure per declaration shows that the first unknown type does not end the work on the
	// others. The loop below also indexes failures by declaration.
	ASSERT_EQ(failures.size(), declarations.size());
	for (size_t i = 0; i < declarations.size(); ++i)
	{
		EXPECT_NE(failures[i].find("unknown sampler or image type 'sampledImage_s2dX'"), std::string::npos)
			<< failures[i];
		// Takes the name from between the quotes: the search finds the @ and its quote, adding 2
		// steps past both, and the next quote ends the name.
		const size_t at = declarations[i].find("@\"") + 2;
		const std::string name = declarations[i].substr(at, declarations[i].find('"', at) - at);
		EXPECT_TRUE(module->getFunction(name)->isDeclaration()) << name;
	}
}

/* A declaration lacking an argument its form reads, or of a shape it does
 * not have, fails the compile, not the process. */
TEST_F(TextureBuiltinsTest, MalformedDeclarationsFailTheCompile)
{
	// In order: a second gradient is absent, the coordinate is absent, the sparse lookup has no
	// texel pointer, a scalar coordinate has no lane to divide by, two offsets stand where four
	// are needed, the sparse load has no texel pointer, and the atomic has no sample, compare or
	// data value.
	const std::vector<std::string> declarations = {
		SamplerDeclaration("<4 x float>", "textureGrad", "s2d", "Dv2_fDv2_f", ", <2 x float>, <2 x float>"),
		SamplerDeclaration("<4 x float>", "texture", "s2d", "", ""),
		SamplerDeclaration("i32", "sparseTexture", "s2d", "Dv2_f", ", <2 x float>"),
		SamplerDeclaration("<4 x float>", "textureProj", "s2d", "f", ", float"),
		SamplerDeclaration("<4 x float>", "textureGatherOffsets", "s2d", "Dv2_fA2_Dv2_i",
	                       ", <2 x float>, [2 x <2 x i32>]"),
		SamplerDeclaration("i32", "sparseImageLoad", "s2d", "Dv2_i", ", <2 x i32>"),
		SamplerDeclaration("i32", "imageAtomicCompSwap", "is2dMS", "Dv2_i", ", <2 x i32>"),
	};
	const std::vector<std::string> failures = Write(declarations, "Fragment");
	EXPECT_EQ(failures.size(), declarations.size());
	for (const std::string &failure : failures)
	{
		// Any of the five texts is accepted for any failure, so the check does not depend on the
		// order in which declarations are handled.
		EXPECT_TRUE(failure.find("lacks its argument") != std::string::npos ||
		            failure.find("takes at least") != std::string::npos ||
		            failure.find("without its texel pointer") != std::string::npos ||
		            failure.find("divisor lane") != std::string::npos ||
		            failure.find("four offsets") != std::string::npos)
			<< failure;
	}
}

/* Executed: the body of each form against the capturing stub. */
class SamplingExecutionTest : public TextureBuiltinsTest
{
  protected:
	// One built-in to run. The types are kept as separate strings because both the declaration and
	// the runner are generated from them.
	struct Form
	{
		// The full mangled name, without the @ and quotes that Build adds.
		std::string name;
		std::string result;
		std::vector<std::string> operands; /* IR types, the sampler first */
	};

	/* Writes the forms, stubs the sampling functions and compiles; run_i
	 * calls form i. */
	bool Build(const std::vector<Form> &forms, const char *stage)
	{
		std::vector<std::string> declarations;
		std::string runners;
		for (size_t i = 0; i < forms.size(); ++i)
		{
			std::string parameters;
			for (size_t k = 0; k < forms[i].operands.size(); ++k)
			{
				// The types are joined with commas: a sampler and "<2 x float>" become
				// "%samplerImagePairLocal_s2d, <2 x float>".
				parameters += (k == 0 ? "" : ", ") + forms[i].operands[k];
			}
			declarations.push_back(forms[i].result + " @\"" + forms[i].name + "\"(" + parameters + ")");
			// The number in the runner's name is the index of the form, which is how Run finds it
			// later.
			runners += RunnerFunction("run_" + std::to_string(i), forms[i].name, forms[i].result, forms[i].operands);
		}
		// The runners go into the same module as the declarations because they call the built-ins
		// by name.
		const std::vector<std::string> failures = Write(declarations, stage, runners);
		EXPECT_TRUE(failures.empty()) << failures.front();
		// The sampling functions to stub appear only once the bodies that call them are written,
		// and they need bodies of their own before the module is compiled.
		StubSamplingFunctions(*module);
		// A failure recorded above skips the compile, so broken IR is not handed to the JIT.
		// Callers assert on the result before they run anything.
		return !HasFailure() && Compile();
	}

	using Runner = void(void *out, const void *const *in);
	// The runner gets one pointer for the result and an array with one pointer per operand, in the
	// order of the form's operand list.
	Runner *Run(size_t form) { return Lookup<Runner>(("run_" + std::to_string(form)).c_str()); }

	// Reads one lane of an operand as the stub last received it. The caller picks T to match the
	// operand: Captured<float>(1, 2) reads four bytes at kCaptureStride + 8.
	template <typename T>
	T Captured(unsigned operand, unsigned lane = 0)
	{
		T value;
		// Copying the bytes avoids any demand on the alignment or declared type of the capture
		// buffer.
		std::memcpy(&value, Lookup<uint8_t>("capture") + operand * kCaptureStride + lane * sizeof(T), sizeof(T));
		return value;
	}
	int32_t CallCount() { return *Lookup<int32_t>("calls"); }
	// The texels the stub returns depend on this count, so a test that expects fixed values after
	// earlier calls has to reset it first.
	void ResetCalls() { *Lookup<int32_t>("calls") = 0; }
};

/* Projective division: a level-of-detail lookup divides the coordinate
 * lanes below the sampler's size count by the last lane and drops it; a
 * shadow lookup divides all four lanes, the reference included. */
TEST_F(SamplingExecutionTest, ProjectiveDivision)
{
	// The leading % belongs to the IR type. substr(1) removes it where the same text goes into a
	// mangled name.
	const std::string s2d = "%samplerImagePairLocal_s2d";
	const std::string s1d = "%samplerImagePairLocal_s1d";
	const std::string s2dS = "%samplerImagePairLocal_s2dS";
	const std::vector<Form> forms = {
		{BuiltinName("textureProjLod", s2d.substr(1), "Dv4_ff"), "<4 x float>", {s2d, "<4 x float>", "float"}},
		{BuiltinName("textureProjLod", s1d.substr(1), "Dv2_ff"), "<4 x float>", {s1d, "<2 x float>", "float"}},
		{BuiltinName("textureProj", s2dS.substr(1), "Dv4_f"), "float", {s2dS, "<4 x float>"}},
		{BuiltinName("l:textureProjLod", s2d.substr(1), "Dv4_ff"), "<4 x float>", {s2d, "<4 x float>", "float"}},
	};
	ASSERT_TRUE(Build(forms, "Fragment"));
	const int32_t sampler = 0;
	// The last lane, 3, is the divisor. The third lane, 5, lies between the two coordinates and
	// the divisor and so shows what happens to a lane that is neither.
	const float p[4] = {1.0f, 2.0f, 5.0f, 3.0f};
	const float level = 2.5f;
	float out[4] = {};
	const void *in[] = {&sampler, p, &level};

	// Form 3 is the "l:" variant of form 0 and must give the same quotients.
	for (size_t form : {size_t(0), size_t(3)})
	{
		Run(form)(out, in);
		EXPECT_EQ(Captured<float>(1, 0), 1.0f / 3.0f);
		EXPECT_EQ(Captured<float>(1, 1), 2.0f / 3.0f);
		EXPECT_EQ(Captured<float>(1, 2), 5.0f) << "the lane past the size count is copied";
		EXPECT_EQ(Captured<float>(3), level);
	}
	// With one coordinate lane the second lane is the divisor, so 3 / 4 gives 0.75.
	const float q[2] = {3.0f, 4.0f};
	const void *in1[] = {&sampler, q, &level};
	Run(1)(out, in1);
	EXPECT_EQ(Captured<float>(1), 0.75f);

	Run(2)(out, in);
	for (unsigned lane = 0; lane < 4; ++lane)
	{
		// Here lane 2, the reference, becomes 5 / 3, and the divisor lane itself becomes 3 / 3 =
		// 1.
		EXPECT_EQ(Captured<float>(1, lane), p[lane] / 3.0f) << lane;
	}
	/* The relaxed form divides at full precision too. */
	const llvm::Function *relaxed = module->getFunction(forms[3].name);
	ASSERT_NE(relaxed, nullptr);
	for (const llvm::BasicBlock &block : *relaxed)
	{
		for (const llvm::Instruction &instruction : block)
		{
			if (instruction.getOpcode() == llvm::Instruction::FDiv)
			{
				// The quotients checked above show that form 3 does divide; here each division
				// must also be free of the mark for reduced precision.
				EXPECT_EQ(instruction.getMetadata("mediumPrecision"), nullptr);
			}
		}
	}
}

/* Level, bias, gradients, offsets, compare value and gather component
 * reach their operands with their values; the texel comes back. */
TEST_F(SamplingExecutionTest, OperandsReachTheirPlaces)
{
	const std::string s2d = "%samplerImagePairLocal_s2d";
	const std::string scAS = "%samplerImagePairLocal_scAS";
	const std::string ms = "%samplerImagePairLocal_s2dMS";
	const std::vector<Form> forms = {
		{BuiltinName("textureLodOffset", s2d.substr(1), "Dv2_fDv2_if"),
	     "<4 x float>",
	     {s2d, "<2 x float>", "<2 x i32>", "float"}},
		{BuiltinName("textureGradOffset", s2d.substr(1), "Dv2_fDv2_fDv2_fDv2_i"),
	     "<4 x float>",
	     {s2d, "<2 x float>", "<2 x float>", "<2 x float>", "<2 x i32>"}},
		{BuiltinName("texture", scAS.substr(1), "Dv4_fff"), "float", {scAS, "<4 x float>", "float", "float"}},
		{BuiltinName("textureGatherOffset", s2d.substr(1), "Dv2_fDv2_ii"),
	     "<4 x float>",
	     {s2d, "<2 x float>", "<2 x i32>", "i32"}},
		{BuiltinName("texelFetch", ms.substr(1), "Dv2_iii"), "<4 x float>", {ms, "<2 x i32>", "i32", "i32"}},
	};
	ASSERT_TRUE(Build(forms, "Fragment"));
	const int32_t sampler = 0;
	const float p[4] = {0.25f, 0.5f, 0.75f, 1.0f};
	// One negative and one positive offset show that the sign and the lane order survive.
	const int32_t offset[2] = {-3, 5};
	const float level = 1.5f;
	const float dx[2] = {0.125f, 0.0625f};
	const float dy[2] = {-0.5f, 4.0f};
	float out[4] = {};

	// The pointers follow the declared order, with the offset before the level, although the level
	// has the higher slot.
	const void *lod[] = {&sampler, p, offset, &level};
	Run(0)(out, lod);
	EXPECT_EQ(Captured<int32_t>(2, 0), -3);
	EXPECT_EQ(Captured<int32_t>(2, 1), 5);
	EXPECT_EQ(Captured<float>(3), level);
	// The first call returns 10 in lane 0 and 40 in lane 3, so the texel comes back with its lanes
	// in place.
	EXPECT_EQ(out[0], 10.0f);
	EXPECT_EQ(out[3], 40.0f);

	const void *grad[] = {&sampler, p, dx, dy, offset};
	Run(1)(out, grad);
	// One lane of each gradient is enough to tell them apart, since dx and dy share no value.
	EXPECT_EQ(Captured<float>(4, 1), dx[1]);
	EXPECT_EQ(Captured<float>(5, 0), dy[0]);
	EXPECT_EQ(Captured<int32_t>(2, 0), -3);
	EXPECT_EQ(out[0], 11.0f) << "the second call";

	const float compare = 0.375f;
	const float bias = -1.0f;
	// The compare value comes before the bias in the arguments but lands in the later slot, 6
	// against 3.
	const void *shadow[] = {&sampler, p, &compare, &bias};
	Run(2)(out, shadow);
	EXPECT_EQ(Captured<float>(6), compare);
	EXPECT_EQ(Captured<float>(3), bias);
	// The fourth coordinate lane of a cube array must pass through unchanged.
	EXPECT_EQ(Captured<float>(1, 3), 1.0f);
	// This is the third call, so lane 0 is 10 + 2. A shadow form returns a single float, which
	// lands in out[0].
	EXPECT_EQ(out[0], 12.0f);

	const int32_t component = 2;
	const void *gather[] = {&sampler, p, offset, &component};
	Run(3)(out, gather);
	EXPECT_EQ(Captured<int32_t>(6), 2);
	EXPECT_EQ(Captured<int32_t>(2, 1), 5);

	const int32_t coords[2] = {4, 7};
	const int32_t zero = 0;
	const int32_t sample = 3;
	// The level pointer is needed to fill its place in the argument list, though a multisample
	// fetch has no use for a level in the call; the sample index goes to slot 7.
	const void *fetch[] = {&sampler, coords, &zero, &sample};
	Run(4)(out, fetch);
	EXPECT_EQ(Captured<int32_t>(7), 3);
	EXPECT_EQ(Captured<int32_t>(1, 1), 7);
	// Five forms were run once each, so each made a single sampling call.
	EXPECT_EQ(CallCount(), 5);
}

/* Sparse forms store the texel through their last argument and return the
 * residency code; sparseTexelsResident is bit 0 of it; the four gathers
 * with offsets AND their codes and assemble lane 3 of each texel. */
TEST_F(SamplingExecutionTest, ResidencyCodes)
{
	const std::string s2d = "%samplerImagePairLocal_s2d";
	const std::vector<Form> forms = {
		{BuiltinName("sparseTextureOffset", s2d.substr(1), "Dv2_fDv2_iPDv4_f"),
	     "i32",
	     {s2d, "<2 x float>", "<2 x i32>", "<4 x float>*"}},
		{"_Z20sparseTexelsResidenti", "i1", {"i32"}},
		{BuiltinName("sparseTextureGatherOffsets", s2d.substr(1), "Dv2_fA4_Dv2_iPDv4_f"),
	     "i32",
	     {s2d, "<2 x float>", "[4 x <2 x i32>]", "<4 x float>*"}},
		{BuiltinName("textureGatherOffsets", s2d.substr(1), "Dv2_fA4_Dv2_i"),
	     "<4 x float>",
	     {s2d, "<2 x float>", "[4 x <2 x i32>]"}},
	};
	ASSERT_TRUE(Build(forms, "Fragment"));
	const int32_t sampler = 0;
	const float p[2] = {0.5f, 0.5f};
	float texel[4] = {};
	int32_t code = 0;

	// The stub hands back the first lane of the offset as the residency code, so the test picks
	// the code through the offset: {7, 0} gives 7.
	const int32_t resident[2] = {7, 0};
	const void *in[] = {&sampler, p, resident, texel};
	Run(0)(&code, in);
	EXPECT_EQ(code, 7);
	EXPECT_EQ(texel[0], 10.0f);
	EXPECT_EQ(texel[3], 40.0f);

	for (int32_t value : {0, 1, 2, 3, -1, -2})
	{
		// The start value is neither 0 nor 1, so a result that was not written, or only partly,
		// would be noticed. For -1 the expected bit is 1, for -2 it is 0.
		int32_t result = -5;
		const void *test[] = {&value};
		Run(1)(&result, test);
		EXPECT_EQ(result, value & 1) << value;
	}

	// The gathers below expect texels counted from the first call, and Run(0) has already made
	// one.
	ResetCalls();
	const int32_t offsets[4][2] = {{1, 0}, {3, 0}, {5, 0}, {7, 0}};
	const void *four[] = {&sampler, p, offsets, texel};
	Run(2)(&code, four);
	// The four codes are combined bit by bit: 1, 3, 5 and 7 share only bit 0, which gives 1.
	EXPECT_EQ(code, 1 & 3 & 5 & 7);
	// Lane 3 of the first texel is 40 and it grows by one with each call, so the four gathers fill
	// the result with 40 to 43 in order.
	EXPECT_EQ(texel[0], 40.0f);
	EXPECT_EQ(texel[1], 41.0f);
	EXPECT_EQ(texel[2], 42.0f);
	EXPECT_EQ(texel[3], 43.0f);
	EXPECT_EQ(Captured<int32_t>(2, 0), 7) << "the last gather takes the last offset";

	// The third code, 6, has bit 0 clear, so one absent texel must make the combined code report
	// the whole gather as not resident.
	const int32_t notResident[4][2] = {{1, 0}, {3, 0}, {6, 0}, {7, 0}};
	const void *four2[] = {&sampler, p, notResident, texel};
	Run(2)(&code, four2);
	EXPECT_EQ(code & 1, 0);

	// The two sparse runs made eight calls, and without a reset the first lane would not be 40
	// again.
	ResetCalls();
	float gathered[4] = {};
	const void *plain[] = {&sampler, p, offsets};
	Run(3)(gathered, plain);
	EXPECT_EQ(gathered[0], 40.0f);
	EXPECT_EQ(gathered[3], 43.0f);
	// The form without a residency code still issues one gather per offset.
	EXPECT_EQ(CallCount(), 4);
}

} // namespace
