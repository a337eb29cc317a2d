/*
 * Cost of the double-support pass as the double arithmetic of a module
 * grows: modules of 1,000 to 64,000 double operations of mixed kinds,
 * scalar and two-lane, in functions of 500 operations. The emulation
 * bodies are written once per module, the instruction rewrite is linear,
 * so the growth exponent of the time (its slope on a log-log scale
 * between the smallest and the largest module) should stay at most 1.15.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "builtins/double_support.h"
#include "passes/api_info.h"
#include "passes/compile_failure.h"

namespace
{

constexpr uint32_t kOperationsPerFunction = 500;

/* One operation of the mix on the running scalar x and vector v. */
void EmitOperation(llvm::IRBuilder<> &builder, uint32_t kind, llvm::Value *&x, llvm::Value *&v, llvm::Value *y)
{
	llvm::Type *i32 = builder.getInt32Ty();
	switch (kind % 10)
	{
	case 0:
		x = builder.CreateFAdd(x, y);
		break;
	case 1:
		x = builder.CreateFSub(x, y);
		break;
	case 2:
		x = builder.CreateFMul(x, y);
		break;
	case 3:
		x = builder.CreateFDiv(x, y);
		break;
	case 4:
		x = builder.CreateSelect(builder.CreateFCmpOLT(x, y), x, y);
		break;
	case 5:
		x = builder.CreateFNeg(x);
		break;
	case 6:
		x = builder.CreateSIToFP(builder.CreateFPToSI(x, i32), x->getType());
		break;
	case 7:
		x = builder.CreateFPExt(builder.CreateFPTrunc(x, builder.getFloatTy()), x->getType());
		break;
	case 8:
		v = builder.CreateFAdd(v, v);
		break;
	default:
		v = builder.CreateFMul(v, v);
		break;
	}
}

double Run(uint32_t operations)
{
	llvm::LLVMContext context;
	llvm::Module module("bench", context);
	module.getOrInsertNamedMetadata("glsl.shader_type");
	llvm::Type *doubleType = llvm::Type::getDoubleTy(context);
	llvm::Type *vectorType = llvm::FixedVectorType::get(doubleType, 2);
	auto *type = llvm::FunctionType::get(doubleType, {doubleType, doubleType, vectorType}, false);
	for (uint32_t first = 0; first < operations; first += kOperationsPerFunction)
	{
		llvm::Function *function =
			llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, "f" + std::to_string(first), &module);
		llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "entry", function));
		llvm::Value *x = function->getArg(0);
		llvm::Value *v = function->getArg(2);
		for (uint32_t i = first; i < first + kOperationsPerFunction && i < operations; ++i)
		{
			EmitOperation(builder, i * 7 + i / 10, x, v, function->getArg(1));
		}
		builder.CreateRet(builder.CreateFAdd(x, builder.CreateExtractElement(v, uint64_t(0))));
	}
	const std::unique_ptr<APIInfo> info = BuildAPIInfo(module);
	const auto start = std::chrono::steady_clock::now();
	ExpandDoubleOperations(module, *info);
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	if (FlushCompileFailures(module))
	{
		std::printf("unexpected failure: %s\n", GetCompileFailures(module).front().c_str());
	}
	return seconds;
}

} // namespace

int main()
{
	const std::vector<uint32_t> sizes = {1000, 4000, 16000, 64000};
	std::vector<double> times;
	for (uint32_t size : sizes)
	{
		const double seconds = Run(size);
		times.push_back(seconds);
		std::printf("double support over %6u operations: %9.2f ms, %7.2f us per operation\n", size, seconds * 1e3,
		            seconds * 1e6 / size);
	}
	const double exponent =
		std::log(times.back() / times.front()) / std::log(double(sizes.back()) / double(sizes.front()));
	std::printf("growth exponent %u -> %u operations: %.3f (at most 1.15)\n", sizes.front(), sizes.back(), exponent);
	return exponent <= 1.15 ? 0 : 1;
}
