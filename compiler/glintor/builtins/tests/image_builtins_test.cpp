/*
 * The image built-ins and the level-of-detail query as the system's
 * registry writes them: each body's one back-end call, its name with the
 * qualifier words and its operands, in one table.
 */
#include "builtins/tests/sampling_test_support.h"

namespace
{

// Operands are compared as printed text with the type included, so these spellings have to match
// LLVM's own printing digit for digit.
const char *const U0 = "i32 0";
const char *const F0 = "float 0.000000e+00";
// Negative zero prints differently from F0, so the text comparison tells the two apart where a
// numeric one would call them equal.
const char *const NZ = "float -0.000000e+00";
const char *const Z2 = "<2 x float> zeroinitializer";

class ImageBuiltinsTest : public SamplingBuiltinsTest
{
};

// Pairs one declaration handed to the writer with the single call its body must contain. A further
// built-in is covered by adding a row; the loop in the test reads nothing but these fields.
struct ImageRow
{
	const char *what;
	std::string declaration;
	std::string callee; /* the base name; "=" stands for the written function's name */
	// argN is parameter N of the written function, counted from 0 with the image or sampler first.
	// The list therefore shows reordering and dropping alike: the multisample store passes arg3,
	// its data, ahead of arg2, its sample, and the multisample load has no arg2 at all.
	std::vector<std::string> operands;
	// The type of the inner call, which can differ from what the built-in returns: the
	// level-of-detail query returns two floats from a four-float call, and a sparse load returns
	// an i32 out of a { texel, i32 } pair.
	const char *callResult;
};

// Writes each row's declaration on its own and inspects the one call in the resulting body. The
// rows also pin the defaults: a store without its extra operand passes i32 1 in that place, and a
// store to a single-sample image passes i32 0 where a multisample one passes its sample.
TEST_F(ImageBuiltinsTest, CalleeNamesAndOperandOrders)
{
	const std::string us2d = "samplerImagePairLocal_us2d";
	const std::string is2dMS = "samplerImagePairLocal_is2dMS";
	/* clang-format off */
	const ImageRow rows[] = {
		{"store", SamplerDeclaration("void", "imageStore", "s2d", "Dv2_iDv4_f", ", <2 x i32>, <4 x float>"),
	     "ZUL::TexWrite_s2d", {"arg0", "arg1", "arg2", U0, "i32 1"}, "void"},
		{"store with its extra operand",
	     SamplerDeclaration("void", "imageStore", "s2d", "Dv2_iDv4_fi", ", <2 x i32>, <4 x float>, i32"),
	     "ZUL::TexWrite_s2d", {"arg0", "arg1", "arg2", U0, "arg3"}, "void"},
		{"coherent store",
	     SamplerDeclaration("void", "imageStoreCoherent", "s2d", "Dv2_iDv4_fi", ", <2 x i32>, <4 x float>, i32"),
	     "ZUL::TexWrite_s2d.Coherent", {"arg0", "arg1", "arg2", U0, "arg3"}, "void"},
		{"every store qualifier, in the name's order",
	     SamplerDeclaration("void", "imageStoreSkipOOBCheckCoherentVolatile", "s2d", "Dv2_iDv4_fi",
	                        ", <2 x i32>, <4 x float>, i32"),
	     "ZUL::TexWrite_s2d.SkipOOBCheck.Coherent.Volatile", {"arg0", "arg1", "arg2", U0, "arg3"}, "void"},
		{"relaxed volatile store",
	     SamplerDeclaration("void", "l:imageStoreVolatile", "s2d", "Dv2_iDv4_f", ", <2 x i32>, <4 x float>"),
	     "ZUL::TexWrite_s2d.Volatile", {"arg0", "arg1", "arg2", U0, "i32 1"}, "void"},
		{"multisample store: sample before data",
	     SamplerDeclaration("void", "imageStore", "s2dMS", "Dv2_iiDv4_fi", ", <2 x i32>, i32, <4 x float>, i32"),
	     "ZUL::TexWrite_s2dMS", {"arg0", "arg1", "arg3", "arg2", "arg4"}, "void"},
		{"multisample store without its extra operand",
	     SamplerDeclaration("void", "imageStore", "s2dMS", "Dv2_iiDv4_f", ", <2 x i32>, i32, <4 x float>"),
	     "ZUL::TexWrite_s2dMS", {"arg0", "arg1", "arg3", "arg2", "i32 1"}, "void"},
		{"load", SamplerDeclaration("<4 x float>", "imageLoad", "s2d", "Dv2_i", ", <2 x i32>"),
	     "ZUL::Sample.LOD.ImageLoad_s2d", {"arg0", "arg1", U0, F0, U0, U0, F0, U0, U0}, "<4 x float>"},
		{"coherent volatile load",
	     SamplerDeclaration("<4 x float>", "imageLoadCoherentVolatile", "s2d", "Dv2_i", ", <2 x i32>"),
	     "ZUL::Sample.LOD.ImageLoad_s2d.Coherent.Volatile", {"arg0", "arg1", U0, F0, U0, U0, F0, U0, U0},
	     "<4 x float>"},
		{"multisample load drops its sample",
	     SamplerDeclaration("<4 x float>", "imageLoad", "s2dMS", "Dv2_ii", ", <2 x i32>, i32"),
	     "ZUL::Sample.LOD.ImageLoad_s2dMS", {"arg0", "arg1", U0, F0, U0, U0, F0, U0, U0}, "<4 x float>"},
		{"sparse load",
	     SamplerDeclaration("i32", "sparseImageLoad", "s2d", "Dv2_iPDv4_f", ", <2 x i32>, <4 x float>*"),
	     "ZUL::Sample.LOD.ImageLoad_s2d.sparse", {"arg0", "arg1", U0, F0, U0, U0, F0, U0, U0},
	     "{ <4 x float>, i32 }"},
		{"coherent sparse load",
	     SamplerDeclaration("i32", "sparseImageLoadARBCoherent", "is2d", "Dv2_iPDv4_i", ", <2 x i32>, <4 x i32>*"),
	     "ZUL::Sample.LOD.ImageLoad_is2d.Coherent.sparse", {"arg0", "arg1", U0, F0, U0, U0, F0, U0, U0},
	     "{ <4 x i32>, i32 }"},
		{"atomic", SamplerDeclaration("i32", "imageAtomicAdd", "us2d", "Dv2_ij", ", <2 x i32>, i32"),
	     "ZUL::AtomicAdd_us2dDv2_ij", {"arg0", "arg1", "arg2"}, "i32"},
		{"relaxed atomic names the same operation",
	     SamplerDeclaration("i32", "l:imageAtomicAdd", "us2d", "Dv2_ij", ", <2 x i32>, i32"),
	     "ZUL::AtomicAdd_us2dDv2_ij", {"arg0", "arg1", "arg2"}, "i32"},
		{"compare-and-swap: data, then compare",
	     SamplerDeclaration("i32", "imageAtomicCompSwap", "us2d", "Dv2_ijj", ", <2 x i32>, i32, i32"),
	     "ZUL::AtomicCompSwap_us2dDv2_ijj", {"arg0", "arg1", "arg3", "arg2"}, "i32"},
		{"relaxed compare-and-swap",
	     SamplerDeclaration("i32", "l:imageAtomicCompSwap", "us2d", "Dv2_ijj", ", <2 x i32>, i32, i32"),
	     "ZUL::AtomicCompSwap_us2dDv2_ijj", {"arg0", "arg1", "arg3", "arg2"}, "i32"},
		{"multisample compare-and-swap drops its sample",
	     SamplerDeclaration("i32", "imageAtomicCompSwap", "is2dMS", "Dv2_iiii", ", <2 x i32>, i32, i32, i32"),
	     "ZUL::AtomicCompSwap_is2dMSDv2_iiii", {"arg0", "arg1", "arg4", "arg3"}, "i32"},
		{"multisample atomic", SamplerDeclaration("i32", "imageAtomicMax", "is2dMS", "Dv2_iii", ", <2 x i32>, i32, i32"),
	     "ZUL::AtomicMax_is2dMSDv2_iii", {"arg0", "arg1", "arg3"}, "i32"},
		{"qualified atomic: from Coherent to the end, then Volatile again",
	     SamplerDeclaration("i32", "imageAtomicExchangeCoherentVolatile", "us2d", "Dv2_ij", ", <2 x i32>, i32"),
	     "ZUL::AtomicExchange_us2dDv2_ijCoherentVolatileVolatile", {"arg0", "arg1", "arg2"}, "i32"},
		{"level-of-detail query", SamplerDeclaration("<2 x float>", "textureQueryLod", "s2d", "Dv2_f", ", <2 x float>"),
	     "ZUL::Sample.LDLOD.Offset.=", {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"level-of-detail query of a shadow sampler reads four lanes",
	     SamplerDeclaration("<2 x float>", "textureQueryLOD", "s2dS", "Dv2_f", ", <2 x float>"),
	     "ZUL::Sample.LDLOD.Offset.=", {"arg0", "arg1", U0, F0, Z2, Z2, F0, U0, NZ}, "<4 x float>"},
		{"size of a sampler at a level", SamplerDeclaration("<2 x i32>", "textureSize", "s2d", "i", ", i32"),
	     "ZUL::SampleDim.", {"arg0", "arg1"}, "<2 x i32>"},
		{"size of a sampler without levels", SamplerDeclaration("<2 x i32>", "textureSize", "s2dMS", "", ""),
	     "ZUL::SampleDim.", {"arg0", U0}, "<2 x i32>"},
	};
	/* clang-format on */
	for (const ImageRow &row : rows)
	{
		SCOPED_TRACE(std::string(row.what) + ": " + row.declaration);
		// One fixture object serves every row, so the failures are cleared before each Write and a
		// row is judged by its own.
		ClearCompileFailures();
		const std::vector<std::string> failures = Write({row.declaration}, "Fragment");
		// The streamed part is evaluated only when the expectation fails, so front() is not
		// reached with an empty vector.
		EXPECT_TRUE(failures.empty()) << failures.front();
		const std::vector<llvm::CallInst *> calls = Calls(row.declaration);
		// An assertion, because calls[0] is read next. It ends the whole test, so later rows go
		// unchecked, while the EXPECT lines below let the loop go on.
		ASSERT_EQ(calls.size(), 1u) << PrintIR(*module);
		llvm::CallInst *call = calls[0];
		std::string callee = row.callee;
		// The mark counts only as the last character. "ZUL::Sample.LDLOD.Offset.=" becomes that
		// prefix followed by the full name of the function holding the call; "ZUL::SampleDim."
		// ends in a dot and is compared as it stands.
		if (callee.back() == '=')
		{
			callee.pop_back();
			callee += call->getFunction()->getName().str();
		}
		EXPECT_EQ(CalleeBaseName(call), callee);
		EXPECT_EQ(OperandTexts(call), row.operands) << PrintIR(call->getFunction());
		EXPECT_EQ(TypeText(call->getType()), row.callResult);
		// Two different functions are checked here: getCalledFunction() is the back-end
		// declaration, which must be marked as not throwing, and getFunction() is the written body
		// around the call, which must be inlined always.
		EXPECT_TRUE(call->getCalledFunction()->doesNotThrow());
		EXPECT_TRUE(call->getFunction()->hasFnAttribute(llvm::Attribute::AlwaysInline));
		ExpectVerifies(call->getFunction());
	}
}

/* The qualifier words come from what a front end appends to its own
 * mangled names: a function of the user's named like a qualified built-in
 * (not mangled) sets none. */
TEST_F(ImageBuiltinsTest, UserNamesSetNoQualifier)
{
	// The parameters are those of the plain store, and the name has no _Z prefix. Read by its
	// words alone it would ask for ".SkipOOBCheck.Coherent" on the callee.
	const std::string declaration =
		"void @\"imageStoreSkipOOBCheckCoherent\"(%samplerImagePairLocal_s2d, <2 x i32>, <4 x float>)";
	EXPECT_TRUE(Write({declaration}, "Fragment").empty());
	const std::vector<llvm::CallInst *> calls = Calls(declaration);
	ASSERT_EQ(calls.size(), 1u);
	// The operation itself is still recognised from the unmangled name; only the qualifier suffix
	// has to be absent.
	EXPECT_EQ(CalleeBaseName(calls[0]), "ZUL::TexWrite_s2d");
}

/* The level-of-detail query returns lanes 0 and 1 of the sampling call;
 * a sparse image load stores the texel and returns the code. */
TEST_F(ImageBuiltinsTest, QueryAndSparseLoadResults)
{
	// The leading % is needed where the string is used as an IR type; substr(1) takes it off for
	// the mangled name.
	const std::string s2dS = "%samplerImagePairLocal_s2dS";
	const std::string s2d = "%samplerImagePairLocal_s2d";
	const std::string query = BuiltinName("textureQueryLod", s2dS.substr(1), "Dv2_f");
	const std::string load = BuiltinName("sparseImageLoad", s2d.substr(1), "Dv2_iPDv4_f");
	// The runners are IR functions that call the built-ins, so the host passes plain pointers and
	// needs no matching vector calling convention.
	const std::string runners = RunnerFunction("run_0", query, "<2 x float>", {s2dS, "<2 x float>"}) +
	                            RunnerFunction("run_1", load, "i32", {s2d, "<2 x i32>", "<4 x float>*"});
	const std::vector<std::string> failures = Write({"<2 x float> @\"" + query + "\"(" + s2dS + ", <2 x float>)",
	                                                 "i32 @\"" + load + "\"(" + s2d + ", <2 x i32>, <4 x float>*)"},
	                                                "Fragment", runners);
	EXPECT_TRUE(failures.empty());
	// The stubs go in before Compile(), since the written bodies call back-end functions that the
	// host does not have.
	StubSamplingFunctions(*module);
	ASSERT_TRUE(Compile());
	using Runner = void(void *out, const void *const *in);
	const int32_t sampler = 0;
	const float p[2] = {0.5f, 0.25f};
	float lod[2] = {};
	// One pointer for each parameter, in the order of the runner's type list.
	const void *in[] = {&sampler, p};
	Lookup<Runner>("run_0")(lod, in);
	// The two expected lanes differ, so a swapped or repeated lane would show.
	EXPECT_EQ(lod[0], 10.0f);
	EXPECT_EQ(lod[1], 20.0f);

	const int32_t coords[2] = {1, 2};
	float texel[4] = {};
	int32_t code = 0;
	// The third entry is the address the built-in stores through, so the texel arrives in this
	// array while the i32 comes back through the first argument of the runner.
	const void *sparse[] = {&sampler, coords, texel};
	Lookup<Runner>("run_1")(&code, sparse);
	EXPECT_EQ(code, 3);
	// The first and the last lane together show that the whole vector was stored, not just its
	// start.
	EXPECT_EQ(texel[0], 11.0f);
	EXPECT_EQ(texel[3], 41.0f);
}

} // namespace
