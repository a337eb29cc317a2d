/*
 * Support of the sampling and image built-in tests: declarations named as
 * the front ends name them, the written function's one call of a back-end
 * function with its operands as text, and, for executed checks, stubs of
 * the back-end functions written into the module after the built-in pass.
 *
 * A stub records its operands, sixteen bytes apart, in the global
 * "capture" (a structure operand, the sampler, is not recorded), counts its
 * calls in "calls", and returns lanes 10 + k, 20 + k, 30 + k and 40 + k for
 * its k-th call. A sparse stub's residency code is lane 0 of its offset
 * operand when that is an integer vector, else 3 (resident).
 */
#ifndef GLINTOR_BUILTINS_TESTS_SAMPLING_TEST_SUPPORT_H
#define GLINTOR_BUILTINS_TESTS_SAMPLING_TEST_SUPPORT_H

#include <string>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>

#include "builtins/tests/host_jit_support.h"
#include "glsl/irgen/shared_ir_helpers.h"

/* The sampler and image types of the tests, by suffix. */
const char *const kSamplerTypes = "%samplerImagePairLocal_s1d = type { i32 }\n"
								  "%samplerImagePairLocal_s2d = type { i32 }\n"
								  "%samplerImagePairLocal_s2dS = type { i32 }\n"
								  "%samplerImagePairLocal_scAS = type { i32 }\n"
								  "%samplerImagePairLocal_is2d = type { i32 }\n"
								  "%samplerImagePairLocal_us2d = type { i32 }\n"
								  "%samplerImagePairLocal_s2dR = type { i32 }\n"
								  "%samplerImagePairLocal_sb = type { i32 }\n"
								  "%samplerImagePairLocal_s2dMS = type { i32 }\n"
								  "%samplerImagePairLocal_is2dMS = type { i32 }\n"
								  "%samplerImagePairLocal_s2dA = type { i32 }\n"
								  "%sampledImage_s2dX = type { i32 }\n";

inline std::string StageMetadata(const char *stage)
{
	/* An id above those of a translated module's own metadata. */
	return std::string("!glsl.shader_type = !{!9999}\n!9999 = !{!\"") + stage + "\"}\n";
}

/* "_Z", the base name's length, the base name, the sampler's code and the
 * other parameters' codes. */
inline std::string BuiltinName(const std::string &base, const std::string &sampler, const char *codes)
{
	return "_Z" + std::to_string(base.size()) + base + std::to_string(sampler.size()) + sampler + codes;
}

/* A declaration of a built-in taking the sampler or image of that suffix
 * first; `parameters` are the further ones (", <2 x float>, float"). */
inline std::string SamplerDeclaration(const char *result, const std::string &base, const char *suffix,
                                      const char *codes, const char *parameters)
{
	const std::string sampler = std::string("samplerImagePairLocal_") + suffix;
	return std::string(result) + " @\"" + BuiltinName(base, sampler, codes) + "\"(%" + sampler + parameters + ")";
}

/* A global that uses each declared function ("RESULT @NAME(PARAMETERS)"),
 * so that the built-in pass writes it. */
inline std::string UsesOf(const std::vector<std::string> &declarations)
{
	if (declarations.empty())
	{
		return "";
	}
	std::string list;
	for (const std::string &declaration : declarations)
	{
		const size_t at = declaration.find(" @");
		const size_t open = declaration.find("\"(", at);
		const std::string result = declaration.substr(0, at);
		const std::string parameters = declaration.substr(open + 1);
		const std::string name = declaration.substr(at + 1, open + 1 - (at + 1));
		list += std::string(list.empty() ? "" : ", ") + "i8* bitcast (" + result + " " + parameters + "* " + name +
		        " to i8*)";
	}
	return "@uses = global [" + std::to_string(declarations.size()) + " x i8*] [" + list + "]\n";
}

/* An operand as the tables write it: "argN" for argument N of the written
 * function, a typed constant ("i32 0"), or "value" for a computed one. */
inline std::string OperandText(const llvm::Value *value)
{
	if (const auto *argument = llvm::dyn_cast<llvm::Argument>(value))
	{
		return "arg" + std::to_string(argument->getArgNo());
	}
	if (llvm::isa<llvm::Constant>(value))
	{
		std::string text;
		llvm::raw_string_ostream stream(text);
		value->printAsOperand(stream, true);
		return stream.str();
	}
	return "value";
}

inline std::string TypeText(const llvm::Type *type)
{
	std::string text;
	llvm::raw_string_ostream stream(text);
	type->print(stream);
	return stream.str();
}

/* The calls of back-end functions ("ZUL:" in the name) in a function. */
inline std::vector<llvm::CallInst *> BackEndCalls(llvm::Function *function)
{
	std::vector<llvm::CallInst *> calls;
	if (function == nullptr)
	{
		return calls;
	}
	for (llvm::BasicBlock &block : *function)
	{
		for (llvm::Instruction &instruction : block)
		{
			auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
			if (call != nullptr && call->getCalledFunction() != nullptr &&
			    call->getCalledFunction()->getName().contains("ZUL:"))
			{
				calls.push_back(call);
			}
		}
	}
	return calls;
}

/* The base name of a called function (its name before mangling). */
inline std::string CalleeBaseName(const llvm::CallInst *call)
{
	MangledNameInfo info;
	ParseMangledName(info, call->getCalledFunction());
	return info.baseName.str();
}

inline std::vector<std::string> OperandTexts(const llvm::CallInst *call)
{
	std::vector<std::string> texts;
	for (const llvm::Use &operand : call->args())
	{
		texts.push_back(OperandText(operand.get()));
	}
	return texts;
}

constexpr unsigned kCaptureStride = 16;

/* Writes the stub bodies of every declared back-end sampling function,
 * and the globals they use. */
inline void StubSamplingFunctions(llvm::Module &module)
{
	llvm::LLVMContext &context = module.getContext();
	llvm::Type *i8 = llvm::Type::getInt8Ty(context);
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	auto *captureType = llvm::ArrayType::get(i8, 9 * kCaptureStride);
	auto *capture = new llvm::GlobalVariable(module, captureType, false, llvm::GlobalValue::ExternalLinkage,
	                                         llvm::ConstantAggregateZero::get(captureType), "capture");
	auto *calls = new llvm::GlobalVariable(module, i32, false, llvm::GlobalValue::ExternalLinkage,
	                                       llvm::ConstantInt::get(i32, 0), "calls");
	for (llvm::Function &function : module)
	{
		if (!function.isDeclaration() || !function.getName().contains("ZUL::Sample"))
		{
			continue;
		}
		llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "entry", &function));
		for (llvm::Argument &argument : function.args())
		{
			if (argument.getType()->isStructTy())
			{
				continue;
			}
			llvm::Value *slot =
				builder.CreateConstInBoundsGEP2_32(captureType, capture, 0, argument.getArgNo() * kCaptureStride);
			builder.CreateStore(&argument, builder.CreateBitCast(slot, argument.getType()->getPointerTo()));
		}
		llvm::Value *k = builder.CreateLoad(i32, calls);
		builder.CreateStore(builder.CreateAdd(k, builder.getInt32(1)), calls);
		llvm::Type *result = function.getReturnType();
		auto *pair = llvm::dyn_cast<llvm::StructType>(result);
		llvm::Type *texelType = pair != nullptr ? pair->getElementType(0) : result;
		auto texelLane = [&](unsigned lane) -> llvm::Value *
		{
			llvm::Value *n = builder.CreateAdd(k, builder.getInt32(10 * (lane + 1)));
			llvm::Type *element = texelType->getScalarType();
			return element->isFloatingPointTy() ? builder.CreateSIToFP(n, element)
			                                    : builder.CreateZExtOrTrunc(n, element);
		};
		llvm::Value *texel = llvm::UndefValue::get(texelType);
		if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(texelType))
		{
			for (unsigned lane = 0; lane < vector->getNumElements(); ++lane)
			{
				texel = builder.CreateInsertElement(texel, texelLane(lane), lane);
			}
		}
		else
		{
			texel = texelLane(0);
		}
		if (pair == nullptr)
		{
			builder.CreateRet(texel);
			continue;
		}
		llvm::Value *code = builder.getInt32(3);
		llvm::Argument *offset = function.getArg(2);
		if (offset->getType()->isVectorTy() && offset->getType()->getScalarType()->isIntegerTy())
		{
			code = builder.CreateZExtOrTrunc(builder.CreateExtractElement(offset, uint64_t(0)), i32);
		}
		llvm::Value *value = builder.CreateInsertValue(llvm::UndefValue::get(pair), texel, {0});
		code = builder.CreateZExtOrTrunc(code, pair->getElementType(1));
		builder.CreateRet(builder.CreateInsertValue(value, code, {1}));
	}
}

/* A host entry for a built-in of any signature: run(out, in) loads each
 * operand from the pointer in[i], calls the built-in and stores its result
 * (a boolean as an i32) at out. */
inline std::string RunnerFunction(const std::string &name, const std::string &callee, const std::string &result,
                                  const std::vector<std::string> &operands)
{
	std::string text = "define void @" + name + "(i8* %out, i8** %in) {\n";
	std::string arguments;
	for (size_t i = 0; i < operands.size(); ++i)
	{
		const std::string n = std::to_string(i);
		const std::string &type = operands[i];
		text += "  %q" + n + " = getelementptr i8*, i8** %in, i32 " + n + "\n";
		text += "  %r" + n + " = load i8*, i8** %q" + n + "\n";
		if (type.back() == '*')
		{
			/* A pointer operand is passed as it is. */
			text += "  %a" + n + " = bitcast i8* %r" + n + " to " + type + "\n";
		}
		else
		{
			text += "  %p" + n + " = bitcast i8* %r" + n + " to " + type + "*\n";
			text += "  %a" + n + " = load " + type + ", " + type + "* %p" + n + ", align 1\n";
		}
		arguments += (i == 0 ? "" : ", ") + type + " %a" + n;
	}
	text += "  %v = call " + result + " @\"" + callee + "\"(" + arguments + ")\n";
	std::string stored = result;
	std::string value = "%v";
	if (result == "i1")
	{
		text += "  %z = zext i1 %v to i32\n";
		stored = "i32";
		value = "%z";
	}
	text += "  %o = bitcast i8* %out to " + stored + "*\n";
	text += "  store " + stored + " " + value + ", " + stored + "* %o, align 1\n  ret void\n}\n";
	return text;
}

/* Writes declared built-ins in a module of their own. */
class SamplingBuiltinsTest : public HostTest
{
  protected:
	/* Parses the declarations with a caller in the stage's module, runs
	 * the built-in pass and gives the compile's failures. */
	std::vector<std::string> Write(const std::vector<std::string> &declarations, const char *stage,
	                               const std::string &extra = "")
	{
		std::string text = kSamplerTypes;
		for (const std::string &declaration : declarations)
		{
			text += "declare " + declaration + "\n";
		}
		return WriteModule(text + UsesOf(declarations) + extra + StageMetadata(stage));
	}
	/* The same for a whole module's text. */
	std::vector<std::string> WriteModule(const std::string &text)
	{
		/* A fresh context each time, so that no type is renamed. */
		module.reset();
		ownContext = std::make_unique<llvm::LLVMContext>();
		llvm::SMDiagnostic error;
		module = llvm::parseAssemblyString(text, error, *ownContext);
		if (!module)
		{
			ADD_FAILURE() << error.getMessage().str();
			return {"no module"};
		}
		TargetAnalysisManagers analyses;
		BuiltinsWriterPass({}, nullptr).run(*module, analyses.modules);
		FlushCompileFailures(*module);
		EXPECT_TRUE(GetPendingPasses(*module).empty());
		return GetCompileFailures(*module);
	}
	void TearDown() override
	{
		HostTest::TearDown();
		module.reset();
	}
	/* The written function's calls of back-end functions. */
	std::vector<llvm::CallInst *> Calls(const std::string &declaration)
	{
		const size_t at = declaration.find("@\"") + 2;
		const std::string name = declaration.substr(at, declaration.find('"', at) - at);
		llvm::Function *function = module->getFunction(name);
		EXPECT_TRUE(function != nullptr && !function->isDeclaration()) << name << " was not written";
		return BackEndCalls(function);
	}

	std::unique_ptr<llvm::LLVMContext> ownContext;
};

#endif /* GLINTOR_BUILTINS_TESTS_SAMPLING_TEST_SUPPORT_H */
