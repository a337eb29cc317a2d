/*
 * Selection of the OpenCL vector loads and stores that the burst forms
 * serve: declared vloadn and vstoren built-ins whose elements are narrower
 * than a word and whose pointer is global. The rounding-mode stores keep
 * their own lowering.
 */
#include "passes/ocl_lib_functions.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/address_space_info.h"
#include "passes/pointer_retyping.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

namespace
{

// One walk over the module sorts the calls of matching declarations into a load list and a store
// list, and only then are the calls handed to UseBurstVectorBuiltin. Matching needs the demangled
// name, a narrow element type and a global pointer at the position the built-in's signature gives
// it.
const unsigned WORD_BITS = 32;

bool IsNarrow(Type *type)
{
	// Vectors are judged by their element: a uchar4 counts as 8 bits and qualifies, an int4 as 32
	// and does not.
	Type *scalar = type->getScalarType();
	return (scalar->isIntegerTy() || scalar->isFloatingPointTy()) && scalar->getPrimitiveSizeInBits() < WORD_BITS;
}

bool IsGlobalPointerParameter(Function &function, unsigned index)
{
	// Declarations with too few parameters fail here, before getArg could go out of range.
	if (function.arg_size() <= index)
		return false;
	Type *type = function.getArg(index)->getType();
	return type->isPointerTy() && type->getPointerAddressSpace() == QLU_AS_GLOBAL;
}

bool IsNarrowGlobalVload(Function &function, StringRef base)
{
	// vloadn takes (offset, pointer), so the pointer is parameter 1; vstoren takes (data, offset,
	// pointer), which makes it parameter 2.
	return base.size() > 4 && base.startswith("vload") && IsNarrow(function.getReturnType()) &&
	       IsGlobalPointerParameter(function, 1);
}

bool IsNarrowGlobalVstore(Function &function, StringRef base)
{
	return base.size() > 5 && base.startswith("vstore") && !base.contains("_rt") && function.arg_size() > 0 &&
	       IsNarrow(function.getArg(0)->getType()) && IsGlobalPointerParameter(function, 2);
}

void CollectCalls(Function &function, SmallVectorImpl<CallInst *> &calls)
{
	// A call that merely passes the function as an argument is left out.
	for (User *user : function.users())
		if (auto *call = dyn_cast<CallInst>(user); call != nullptr && call->getCalledOperand() == &function)
			calls.push_back(call);
}

} // namespace

PreservedAnalyses SimplifyOCLLibFunctionsPass::run(Module &module, ModuleAnalysisManager &)
{
	SmallVector<CallInst *, 16> loads;
	SmallVector<CallInst *, 16> stores;
	for (Function &function : module)
	{
		if (!function.isDeclaration())
			continue;
		const StringRef base = GetDemangledBaseName(function.getName(), false);
		if (IsNarrowGlobalVload(function, base))
			CollectCalls(function, loads);
		else if (IsNarrowGlobalVstore(function, base))
			CollectCalls(function, stores);
	}
	bool changed = false;
	// The call stands right of |=, so it runs even when changed is already true.
	for (CallInst *call : loads)
		changed |= UseBurstVectorBuiltin(call, true);
	for (CallInst *call : stores)
		changed |= UseBurstVectorBuiltin(call, false);
	return PreservedAfterInstructionRewrite(changed);
}
