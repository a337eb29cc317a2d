/*
 * The "mediumPrecision" mark, carried as the afn fast-math flag of floating-
 * point operations while a pipeline runs (see medium_precision.h).
 */
#include "medium_precision.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Instruction.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

const char *const MEDIUM_PRECISION_KIND_NAME = "mediumPrecision";

namespace
{

/* Named metadata present while the mark travels as afn. */
constexpr const char kInFlagsTag[] = "glintor.mediumPrecision.inFlags";

const llvm::Module *ModuleOf(const llvm::Instruction &instruction)
{
	const llvm::BasicBlock *block = instruction.getParent();
	const llvm::Function *function = block ? block->getParent() : nullptr;
	return function ? function->getParent() : nullptr;
}

bool CarriedInFlags(const llvm::Instruction &instruction)
{
	if (!llvm::isa<llvm::FPMathOperator>(instruction))
	{
		return false;
	}
	const llvm::Module *module = ModuleOf(instruction);
	return module && IsMediumPrecisionInFlags(*module);
}

bool HasMark(const llvm::Instruction &instruction)
{
	return instruction.hasMetadata() &&
	       instruction.getMetadata(GetMediumPrecisionKind(instruction.getContext())) != nullptr;
}

/* Returns whether the metadata changed. */
bool SetMark(llvm::Instruction &instruction, bool marked)
{
	if (HasMark(instruction) == marked)
	{
		return false;
	}
	llvm::LLVMContext &context = instruction.getContext();
	instruction.setMetadata(GetMediumPrecisionKind(context), marked ? llvm::MDNode::get(context, {}) : nullptr);
	return true;
}

bool AllButApproxFunc(llvm::FastMathFlags flags)
{
	return flags.allowReassoc() && flags.noNaNs() && flags.noInfs() && flags.noSignedZeros() &&
	       flags.allowReciprocal() && flags.allowContract();
}

llvm::FastMathFlags SourceFlags(const llvm::Instruction &instruction, bool inFlags)
{
	if (!llvm::isa<llvm::FPMathOperator>(instruction))
	{
		return llvm::FastMathFlags();
	}
	llvm::FastMathFlags flags = instruction.getFastMathFlags();
	if (inFlags)
	{
		/* setFast, not setApproxFunc: a set of every flag made bit by bit
		 * does not read as fast. */
		if (AllButApproxFunc(flags))
		{
			flags.setFast();
		}
		else
		{
			flags.setApproxFunc(false);
		}
	}
	return flags;
}

template <typename Visit>
void ForEachFPOperation(llvm::Module &module, Visit visit)
{
	for (llvm::Function &function : module)
	{
		for (llvm::BasicBlock &block : function)
		{
			for (llvm::Instruction &instruction : block)
			{
				if (llvm::isa<llvm::FPMathOperator>(instruction))
				{
					visit(instruction);
				}
			}
		}
	}
}

} // namespace

unsigned GetMediumPrecisionKind(llvm::LLVMContext &context)
{
	return context.getMDKindID(MEDIUM_PRECISION_KIND_NAME);
}

bool IsMediumPrecisionInFlags(const llvm::Module &module)
{
	/* With its length: a bare string would be measured on every call. */
	return module.getNamedMetadata(llvm::StringRef(kInFlagsTag, sizeof(kInFlagsTag) - 1)) != nullptr;
}

bool HasMediumPrecision(const llvm::Instruction &instruction)
{
	return CarriedInFlags(instruction) ? instruction.hasApproxFunc() : HasMark(instruction);
}

llvm::FastMathFlags GetSourceFastMathFlagsAndMark(const llvm::Instruction &instruction, bool *marked)
{
	/* Whether the mark travels in the flags is a look-up of the module's
	 * named metadata by name: once per instruction here, not once for
	 * each of the two answers (the writer asks both of every value). */
	const bool inFlags = CarriedInFlags(instruction);
	*marked = inFlags ? instruction.hasApproxFunc() : HasMark(instruction);
	return SourceFlags(instruction, inFlags);
}

void SetMediumPrecision(llvm::Instruction &instruction, bool marked)
{
	if (CarriedInFlags(instruction))
	{
		instruction.setHasApproxFunc(marked);
	}
	else
	{
		SetMark(instruction, marked);
	}
}

llvm::FastMathFlags GetSourceFastMathFlags(const llvm::Instruction &instruction)
{
	return SourceFlags(instruction, CarriedInFlags(instruction));
}

bool CarryMediumPrecisionInFlags(llvm::Module &module)
{
	if (IsMediumPrecisionInFlags(module))
	{
		return false;
	}
	module.getOrInsertNamedMetadata(kInFlagsTag);
	ForEachFPOperation(module,
	                   [](llvm::Instruction &instruction)
	                   {
						   const bool marked = HasMark(instruction);
						   instruction.setHasApproxFunc(marked);
						   SetMark(instruction, false);
					   });
	return true;
}

bool RestoreMediumPrecisionMarks(llvm::Module &module)
{
	llvm::NamedMDNode *tag = module.getNamedMetadata(kInFlagsTag);
	if (!tag)
	{
		return false;
	}
	module.eraseNamedMetadata(tag);
	ForEachFPOperation(module,
	                   [](llvm::Instruction &instruction)
	                   {
						   SetMark(instruction, instruction.hasApproxFunc());
						   instruction.setHasApproxFunc(AllButApproxFunc(instruction.getFastMathFlags()));
					   });
	return true;
}
