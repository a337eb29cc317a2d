/*
 * Function definitions over real GLSL: signatures by parameter type, hidden
 * parameters and inlining marks; the entry-block order and the split of
 * volatile buffer accesses on small hand-made functions.
 */
#include "glsl/irgen/function_definitions.h"

#include <llvm/IR/Instructions.h>

#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/tests/translation_fixture.h"
#include "glsl/irgen/tests/translator_fixture.h"
#include "glsl/irgen/translator_services.h"

namespace
{

/* Container types are numbered in order of declaration; one name for all. */
std::string ContainersNamed(std::string type)
{
	const std::string prefix = "%samplerImagePair_container";
	// The underscore after the pair's name keeps local types such as %samplerImagePairLocal_s2d
	// out of the match. The search may resume one character on because the replacement,
	// %container, does not hold the prefix.
	for (size_t at = type.find(prefix); at != std::string::npos; at = type.find(prefix, at + 1))
	{
		size_t end = at + prefix.size();
		// LLVM makes a repeated struct name unique with a dot and a number, so
		// %samplerImagePair_container.3* has to become %container* with the star kept.
		if (end < type.size() && type[end] == '.')
		{
			// If the digits run to the end of the string this gives npos; replace then cuts the
			// count down to what is left of the string.
			end = type.find_first_not_of("0123456789", end + 1);
		}
		type.replace(at, end - at, "%container");
	}
	return type;
}

/* One function per parameter convention, each called from main. */
const char kSignatureShader[] = "#version 430\n"
								"layout(binding = 0, offset = 0) uniform atomic_uint counter;\n"
								"struct S { sampler2D s; float x; };\n"
								"uniform S u;\n"
								"struct T { sampler2D s; };\n"
								"uniform T t;\n"
								"uniform sampler2D tex;\n"
								"float inoutVec(inout vec4 v) { return v.x; }\n"
								"void array10(float a[10]) {}\n"
								"void array11(float a[11]) {}\n"
								"void array34(float a[3][4]) {}\n"
								"void twoVec4(vec4 a, vec4 b) {}\n"
								"float[2] returnsArray() { return float[2](1.0, 2.0); }\n"
								"void atomicParameter(atomic_uint c) {}\n"
								"void samplerParameter(sampler2D s) {}\n"
								"void structWithSampler(S a, S b) {}\n"
								"void onlySampler(T a) {}\n"
								"void neverCalled() {}\n"
								"void main()\n"
								"{\n"
								"    vec4 v = vec4(1.0);\n"
								"    float a10[10]; float a11[11]; float a34[3][4];\n"
								"    inoutVec(v);\n"
								"    array10(a10); array11(a11); array34(a34);\n"
								"    twoVec4(v, v);\n"
								"    returnsArray();\n"
								"    atomicParameter(counter);\n"
								"    samplerParameter(tex);\n"
								"    structWithSampler(u, u);\n"
								"    onlySampler(t);\n"
								"}\n";

// Translates the shader once and compares each function's printed LLVM type, inlining mark and
// linkage with the table. The types are exact strings, so a change in parameter order, pointer use
// or address space shows up as a mismatch.
TEST(FunctionDefinitions, ParametersFollowTheCallingConvention)
{
	struct Case
	{
		const char *function;
		const char *type;
		const char *inlining;
	};
	// Ten array elements still travel by value and eleven go by pointer; float[3][4] counts as its
	// 12 flattened elements, so it goes by pointer too. Structs with a sampler gain one container
	// pointer per parameter, placed after all the declared ones. T has no member besides its
	// sampler, yet its parameter keeps a place in the signature as i32*.
	const Case cases[] = {
		{"inoutVec", "float (<4 x float>*)", ""},
		{"array10", "void ([10 x { float }])", ""},
		{"array11", "void ([11 x { float }]*)", ""},
		{"array34", "void ([12 x { float }]*)", ""},
		{"twoVec4", "void (<4 x float>, <4 x float>)", ""},
		{"returnsArray", "[2 x { float }] ()", "alwaysinline"},
		{"atomicParameter", "void (i32 addrspace(1)*)", "alwaysinline"},
		{"samplerParameter", "void (%samplerImagePairLocal_s2d)", ""},
		{"structWithSampler", "void (<{ float }>*, <{ float }>*, %container*, %container*)", "alwaysinline"},
		{"onlySampler", "void (i32*, %container*)", "alwaysinline"},
	};
	const TranslationCapture capture = TranslateShader(kSignatureShader);
	for (const Case &c : cases)
	{
		const CapturedFunction &function = capture.Function(c.function);
		EXPECT_EQ(ContainersNamed(function.type), c.type) << c.function;
		EXPECT_EQ(function.inlining, c.inlining) << c.function;
		// Private linkage keeps the symbol inside its module, so LLVM is free to drop the function
		// or change its signature once all calls are known.
		EXPECT_NE(function.text.find("define private"), std::string::npos) << function.text;
	}
	/* Each hidden container is named from its own parameter, even when two
	 * parameters share the struct type. */
	EXPECT_EQ(capture.Function("structWithSampler").argumentNames,
	          (std::vector<std::string>{"", "", "0_smpc_structWithSampler", "1_smpc_structWithSampler"}));
	// neverCalled has a body, but main does not reach it, so no function may be captured under its
	// name.
	EXPECT_EQ(capture.functions.count("neverCalled"), 0u) << capture.module;
}

// The three functions separate the rules: twoVec4 has 8 words of parameters and reacts to the
// limit, inoutVec has at most 4 and stays below both small limits, and returnsArray is decided by
// its return type.
const char kInliningShader[] = "#version 430\n"
							   "float inoutVec(inout vec4 v) { return v.x; }\n"
							   "void twoVec4(vec4 a, vec4 b) {}\n"
							   "float[2] returnsArray() { return float[2](1.0, 2.0); }\n"
							   "void main()\n"
							   "{\n"
							   "    vec4 v = vec4(1.0);\n"
							   "    inoutVec(v);\n"
							   "    twoVec4(v, v);\n"
							   "    returnsArray();\n"
							   "}\n";

// Runs the same shader under each mode and limit, then checks that the tessellation control stage
// outranks the mode. returnsArray expects alwaysinline in every row, even under
// GLSL_INLINING_NEVER, so an array result outranks the mode as well.
TEST(FunctionDefinitions, InliningFollowsModeSizeAndStage)
{
	struct Case
	{
		uint32_t mode;
		uint32_t limit;
		const char *inoutVec;
		const char *twoVec4;
		const char *returnsArray;
	};
	const Case cases[] = {
		/* Two vec4 are 8 words: inlined only above the limit. */
		{GLSL_INLINING_DEFAULT, 8, "", "", "alwaysinline"},
		{GLSL_INLINING_DEFAULT, 7, "", "alwaysinline", "alwaysinline"},
		{GLSL_INLINING_ALWAYS, 64, "alwaysinline", "alwaysinline", "alwaysinline"},
		{GLSL_INLINING_NEVER, 64, "noinline", "noinline", "alwaysinline"},
		/* The size rule only decides what the mode leaves open. */
		{GLSL_INLINING_NEVER, 7, "noinline", "noinline", "alwaysinline"},
	};
	for (const Case &c : cases)
	{
		ShaderSettings settings;
		settings.inliningMode = c.mode;
		settings.parameterSizeLimit = c.limit;
		const TranslationCapture capture = TranslateShader(kInliningShader, settings);
		EXPECT_EQ(capture.Function("inoutVec").inlining, c.inoutVec) << c.mode << " " << c.limit;
		EXPECT_EQ(capture.Function("twoVec4").inlining, c.twoVec4) << c.mode << " " << c.limit;
		EXPECT_EQ(capture.Function("returnsArray").inlining, c.returnsArray) << c.mode << " " << c.limit;
	}

	// f takes an inout vec4 just like inoutVec, which GLSL_INLINING_NEVER marks noinline in the
	// table above; only the stage turns the mark into alwaysinline here.
	ShaderSettings tessellation;
	tessellation.stage = GLSL_SHADER_TESSELLATION_CONTROL;
	tessellation.inliningMode = GLSL_INLINING_NEVER;
	const TranslationCapture capture = TranslateShader("#version 430\n"
	                                                   "layout(vertices = 3) out;\n"
	                                                   "void f(inout vec4 v) {}\n"
	                                                   "void main() { vec4 v = vec4(0.0); f(v); }\n",
	                                                   tessellation);
	EXPECT_EQ(capture.Function("f").inlining, "alwaysinline");
}

/* One word per instruction: allocas by name, calls by callee and constant
 * argument. */
std::string BlockOutline(const llvm::BasicBlock &block)
{
	std::string outline;
	for (const llvm::Instruction &instruction : block)
	{
		if (llvm::isa<llvm::AllocaInst>(instruction))
		{
			outline += instruction.getName().str() + " ";
		}
		else if (const auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
		{
			// getCalledFunction returns null for an indirect call, so blocks given to this helper
			// may hold direct calls only.
			outline += call->getCalledFunction()->getName().str();
			if (call->arg_size() != 0)
			{
				// The cast requires the first argument to be an integer constant. Its value is
				// joined to the callee's name, which tells two calls of one function apart:
				// ZUL::AnchorPtr with 2 reads ZUL::AnchorPtr2.
				outline += std::to_string(llvm::cast<llvm::ConstantInt>(call->getArgOperand(0))->getZExtValue());
			}
			outline += " ";
		}
		else
		{
			outline += std::string(instruction.getOpcodeName()) + " ";
		}
	}
	return outline;
}

// Emits work, first, setup, anchor 1, second, anchor 2 and ret, then expects the allocas in their
// old order, setup, the anchors in reverse, and last the unmarked work before the terminator.
TEST(FunctionDefinitions, EntryBlockOrderPutsAllocasThenPrologueThenAnchors)
{
	WithTranslator(
		"",
		[](AST_Translator &translator)
		{
			PrecisionIRBuilder &builder = translator.builder;
			llvm::Module &module = translator.module;
			// The guard puts the translator's builder back at its former insert point when the
			// lambda ends, so building this function does not disturb it.
			llvm::IRBuilderBase::InsertPointGuard guard(builder);
			llvm::Function *function = llvm::Function::Create(llvm::FunctionType::get(builder.getVoidTy(), false),
		                                                      llvm::GlobalValue::PrivateLinkage, "ordered", &module);
			builder.SetInsertPoint(builder.CreateBlock(function));
			llvm::FunctionType *plain = llvm::FunctionType::get(builder.getVoidTy(), false);
			llvm::FunctionCallee work = module.getOrInsertFunction("work", plain);
			llvm::FunctionCallee setup = module.getOrInsertFunction("setup", plain);
			llvm::FunctionCallee anchor = module.getOrInsertFunction(
				"ZUL::AnchorPtr", llvm::FunctionType::get(builder.getVoidTy(), {builder.getInt32Ty()}, false));
			builder.CreateCall(work);
			builder.CreateAlloca(builder.getInt32Ty(), nullptr, "first");
			MarkPrologue(*builder.CreateCall(setup));
			// Anchors get the same prologue mark as setup, so the ordering has to tell them apart
			// by the call itself.
			MarkPrologue(*builder.CreateCall(anchor, {builder.getInt32(1)}));
			builder.CreateAlloca(builder.getInt32Ty(), nullptr, "second");
			MarkPrologue(*builder.CreateCall(anchor, {builder.getInt32(2)}));
			builder.CreateRetVoid();

			OrderEntryBlock(*function);
			EXPECT_EQ(BlockOutline(function->getEntryBlock()),
		              "first second setup ZUL::AnchorPtr2 ZUL::AnchorPtr1 work ret ");
		});
}

// Builds one aggregate load and one aggregate store in the volatile buffer address space, plus two
// stores elsewhere, and counts the instructions in the printed function after the split.
TEST(FunctionDefinitions, VolatileBufferAggregatesAreAccessedByElement)
{
	WithTranslator(
		"",
		[](AST_Translator &translator)
		{
			PrecisionIRBuilder &builder = translator.builder;
			llvm::Module &module = translator.module;
			llvm::IRBuilderBase::InsertPointGuard guard(builder);
			llvm::Type *vec4 = llvm::FixedVectorType::get(builder.getFloatTy(), 4);
			llvm::Type *pair = llvm::StructType::get(builder.getFloatTy(), builder.getInt32Ty());
			llvm::Function *function = llvm::Function::Create(
				llvm::FunctionType::get(builder.getVoidTy(),
		                                {vec4->getPointerTo(GLSL_AS_VOLATILE_BUFFER),
		                                 pair->getPointerTo(GLSL_AS_VOLATILE_BUFFER), vec4->getPointerTo(), pair},
		                                false),
				llvm::GlobalValue::PrivateLinkage, "split", &module);
			builder.SetInsertPoint(builder.CreateBlock(function));
			// The last argument makes the load volatile, and the four element loads must keep that
			// flag. The stores are created without it, so their pieces are expected as plain
			// stores.
			llvm::Value *loaded = builder.CreateLoad(vec4, function->getArg(0), true);
			builder.CreateStore(loaded, function->getArg(2));
			builder.CreateStore(function->getArg(3), function->getArg(1));
			/* Scalars and other address spaces stay whole. */
			builder.CreateStore(loaded, function->getArg(2));
			builder.CreateRetVoid();

			SplitAddressSpace11Accesses(translator, *function);
			std::string text;
			llvm::raw_string_ostream stream(text);
			function->print(stream);
			// The stream may still hold text in its buffer; without the flush the counts below
			// could read an incomplete string.
			stream.flush();
			auto count = [&text](const std::string &pattern)
			{
				size_t found = 0;
				for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1))
				{
					found++;
				}
				return found;
			};
			EXPECT_EQ(count("load volatile float, float addrspace(11)*"), 4u) << text;
			EXPECT_EQ(count("insertelement <4 x float>"), 4u) << text;
			// The struct store becomes one extractvalue per member, feeding one float store and
			// one i32 store.
			EXPECT_EQ(count("extractvalue { float, i32 }"), 2u) << text;
			EXPECT_EQ(count("store float"), 1u) << text;
			EXPECT_EQ(count("store i32"), 1u) << text;
			// Both whole-vector stores go to the default address space and must survive, now fed
			// by the vector rebuilt from the four inserts.
			EXPECT_EQ(count("store <4 x float>"), 2u) << text;
		});
}

} // namespace
