/*
 * By-value argument copies. The memory behind a by-value argument belongs
 * to the caller (for a kernel, the runtime's argument buffer); the entry
 * function reads it once into "ByValArgAlloca" and works there.
 */
#include "passes/byval_args.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/call_graph_info.h"

using namespace llvm;

// Gives an entry-point function its own stack copy of each by-value argument that arrives through
// a private pointer, provided the type is sized and matches the pointee type. For such an argument
// it adds an alloca, redirects the existing uses to it, then loads the incoming value and stores
// it in the copy. Declarations and functions that are not entry points are left alone, with all
// analyses preserved.
PreservedAnalyses ReplaceByValArgsPass::run(Function &function, FunctionAnalysisManager &)
{
	Module &module = *function.getParent();
	if (function.isDeclaration() || !IsEntryPoint(GetModuleSourceKind(module), function))
		return PreservedAnalyses::all();
	const DataLayout &layout = module.getDataLayout();
	LLVMContext &context = function.getContext();
	bool changed = false;
	for (Argument &argument : function.args())
	{
		auto *pointer = dyn_cast<PointerType>(argument.getType());
		if (pointer == nullptr || pointer->getAddressSpace() != QLU_AS_PRIVATE || !argument.hasByValAttr())
			continue;
		Type *type = argument.getParamByValType();
		if (type == nullptr || !type->isSized())
			continue;
		if (type != pointer->getPointerElementType())
			continue;
		Instruction *at = &*function.getEntryBlock().getFirstInsertionPt();
		auto *copy = new AllocaInst(type, QLU_AS_PRIVATE, ConstantInt::get(Type::getInt32Ty(context), 1),
		                            layout.getPrefTypeAlign(type), "ByValArgAlloca", at);
		// Must come before the load is created: the load itself uses the argument, and replacing
		// uses afterwards would make it read the uninitialised copy.
		argument.replaceAllUsesWith(copy);
		const Align abi = layout.getABITypeAlign(type);
		auto *incoming = new LoadInst(type, &argument, "ArgLoad", false, abi, at);
		new StoreInst(incoming, copy, false, abi, at);
		changed = true;
	}
	if (!changed)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	// Only straight-line instructions are added, so the block structure stays as it was.
	preserved.preserveSet<CFGAnalyses>();
	preserved.preserve<APIInfoAnalysis>();
	preserved.preserve<CallGraphInfoAnalysis>();
	return preserved;
}
