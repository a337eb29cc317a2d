/*
 * OpFunctionCall. Besides calls between the module's functions it knows
 * the callees that earlier passes or the producer introduce: a function
 * linked as "opaque_store" is a raw store of its third argument through its
 * first, and the buffer address functions carry the alignment of the
 * buffer's base. Image and sampler handles passed as arguments are loaded
 * from their variables, and a call is told which storage buffers its
 * callee does not touch.
 */
#include <algorithm>
#include <cstring>

#include "spirv/bil_client.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/translate/bil_translator.h"

namespace
{

// Only the first linkage decoration is looked at, and its first operand must be text equal to the
// whole name. A callee without the decoration is an ordinary function.
bool IsOpaqueStore(const BILFunction *callee)
{
	auto linkage = callee->decorations.entries.find(BILDecorationLinkageAttributes);
	return linkage != callee->decorations.entries.end() && !linkage->second.empty() &&
	       linkage->second[0].Text() != nullptr && std::strcmp(linkage->second[0].Text(), "opaque_store") == 0;
}

/* Storage classes whose memory the shader may write. */
bool IsWritableStorage(uint32_t storageClass)
{
	// A class that is not listed counts as read-only, so an opaque_store through it is refused
	// until it is added here.
	switch (storageClass)
	{
	case BILStorageFunction:
	case BILStoragePrivate:
	case BILStorageWorkgroup:
	case BILStorageStorageBuffer:
	case BILStoragePhysicalStorageBuffer:
	case BILStorageOutput:
		return true;
	default:
		return false;
	}
}

// Pointers and arrays are peeled in any nesting, so a pointer to an array of samplers counts as a
// handle just as a bare sampler does.
bool IsHandleType(llvm::Type *type)
{
	while (type->isPointerTy() || type->isArrayTy())
	{
		type = type->isPointerTy() ? type->getPointerElementType() : type->getArrayElementType();
	}
	return StructNameStartsWith(type, "sampler") || StructNameStartsWith(type, "image_") ||
	       IsSampledImageStructType(type);
}

} // namespace

// Tries the two special callees first, since neither needs an LLVM function of its own, and then
// checks and emits an ordinary call.
llvm::Value *BILToLLVMTranslator::TranslateFunctionCall(BILInstruction &instruction)
{
	// Operand 0 is the callee, so argument n of the call is operand n + 1 throughout this method.
	BILNode *calleeNode = instruction.operandCount > 0 ? instruction.OperandNode(0) : nullptr;
	if (calleeNode == nullptr || (calleeNode->kind != BILKindFunction && calleeNode->kind != BILKindEntryPoint))
	{
		BILAbort("OpFunctionCall of something that is not a function");
	}
	BILFunction *callee = static_cast<BILFunction *>(calleeNode);

	if (IsOpaqueStore(callee))
	{
		/* The store is honoured only where the shader may write: through
		 * any other pointer it would write memory the shader only reads. */
		BILNode *target = instruction.operandCount == 4 ? instruction.OperandNode(1) : nullptr;
		// Four operands are the callee and three arguments. Any other count leaves target null and
		// ends in the abort below.
		const BILType *type = target != nullptr && BILNodeHasType(target) ? target->GetType() : nullptr;
		if (type == nullptr || type->kind != BILKindPointerType)
		{
			BILAbort("an opaque_store call without a pointer and two further arguments");
		}
		if (!IsWritableStorage(static_cast<const BILPointerType *>(type)->storageClass))
		{
			BILAbort("an opaque_store call through a pointer into memory the shader may not write");
		}
		llvm::Value *pointer = OperandValue(instruction, 1);
		llvm::Value *value = OperandValue(instruction, 3);
		// A bitcast cannot change the address space, so the pointer's own is kept and only the
		// pointee becomes the value's type.
		unsigned space = pointer->getType()->getPointerAddressSpace();
		llvm::Value *cast = builder.CreateBitCast(pointer, value->getType()->getPointerTo(space));
		return EmitStore(cast, value, BILAccessRecord(), nullptr);
	}
	if (callee->name == "ZUL::SpvSampleDim")
	{
		return TranslateSampleDimCall(instruction);
	}

	llvm::Type *resultType = GetLLVMType(instruction.resultType);
	llvm::Function *function = GetFunction(callee);
	llvm::FunctionType *functionType = function->getFunctionType();
	// The callee operand is not an argument, hence the minus one: four operands need three
	// parameters. LLVM types are unique within a context, so comparing pointers compares types.
	if (functionType->getReturnType() != resultType || functionType->getNumParams() != instruction.operandCount - 1)
	{
		BILAbort("OpFunctionCall whose result or argument count does not match its callee");
	}

	flags |= BILPipelineBuiltinCalls;
	std::vector<llvm::Value *> arguments;
	for (uint32_t i = 1; i < instruction.operandCount; i++)
	{
		llvm::Value *argument = OperandValue(instruction, i);
		if (IsHandleType(argument->getType()))
		{
			// A global or an alloca is the variable that holds the handle, while the callee takes
			// the handle itself. Other arguments are already values and pass unchanged.
			if (llvm::isa<llvm::GlobalVariable>(argument) || llvm::isa<llvm::AllocaInst>(argument))
			{
				argument = LoadHandle(argument);
			}
			if (client != nullptr && client->TranslatorImageFlag() && argument->getType()->isArrayTy())
			{
				// The slot goes to the top of the entry block so that a call inside a loop does
				// not allocate on each pass. A second builder places it, which leaves the main
				// insertion point at the call, where the store belongs.
				llvm::BasicBlock &entry = builder.GetInsertBlock()->getParent()->getEntryBlock();
				llvm::IRBuilder<> atEntry(&entry, entry.begin());
				llvm::AllocaInst *slot = atEntry.CreateAlloca(argument->getType());
				EmitStore(slot, argument, BILAccessRecord(), nullptr);
				argument = slot;
			}
		}
		// Tested after the handle steps, so an array of handles moved into a slot counts as a
		// pointer argument too.
		if (argument->getType()->isPointerTy())
		{
			flags |= BILPipelinePointerArgs;
		}
		// Operand 1 is checked against parameter 0. The check has to follow the handle steps, as
		// they change the argument's type.
		if (argument->getType() != functionType->getParamType(i - 1))
		{
			BILAbort("OpFunctionCall whose argument does not match its callee's parameter");
		}
		arguments.push_back(argument);
	}

	NoteReservedTemporaries(function);
	llvm::CallInst *call = builder.CreateCall(functionType, function, arguments);

	const std::string &name = callee->name;
	// Fast-math flags exist only on calls with a floating-point result, so the type is tested
	// first. Just the no-NaNs flag is cleared; the others stay as the builder set them.
	if (resultType->isFPOrFPVectorTy() &&
	    (name.find("ZUL::MOVVI") != std::string::npos || name.find("ZUL::GETICP") != std::string::npos ||
	     name.find("ZUL::GETOCP") != std::string::npos))
	{
		llvm::FastMathFlags fastMath = call->getFastMathFlags();
		fastMath.setNoNaNs(false);
		call->setFastMathFlags(fastMath);
	}
	// Searching backwards from position 0 can match only at the start, so this is a prefix test,
	// unlike the find calls above that match anywhere in the name.
	if (name.rfind("ZUL::GetSSBOBaseAddress", 0) == 0)
	{
		call->addRetAttr(llvm::Attribute::getWithAlignment(*context, llvm::Align(4)));
	}
	auto roots = aliasScopes.rootsOfFunction.find(callee);
	// A null among the roots means that not every root is a known variable, and the call then gets
	// no aliasing metadata.
	if (roots != aliasScopes.rootsOfFunction.end() && roots->second.count(nullptr) == 0)
	{
		std::vector<llvm::MDNode *> scopes;
		for (const BILNode *root : roots->second)
		{
			llvm::MDNode *scope = aliasScopes.scopeOfVariable.at(root);
			// Several roots may share one scope, which is listed once.
			if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end())
			{
				scopes.push_back(scope);
			}
		}
		// Sorting gives equal sets of scopes the same order, whatever order the roots were visited
		// in.
		std::sort(scopes.begin(), scopes.end());
		if (llvm::MDNode *noAlias = GetNoAliasList(scopes))
		{
			call->setMetadata(llvm::LLVMContext::MD_noalias, noAlias);
		}
	}
	return call;
}
