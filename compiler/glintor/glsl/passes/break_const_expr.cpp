/*
 * BreakConstExprPass (break_const_expr.h). Per function, the constant
 * operands are queued in instruction order and handled last first; every
 * instruction made goes to the top of the entry block, so a nested
 * expression's operands, made after it, land above it, and one instruction
 * serves every use of the same constant in the function. Calls keep a
 * constant callee: made into an instruction it would turn a direct call
 * into an indirect one. Debug intrinsics keep their operands as they are.
 */
#include "glsl/passes/break_const_expr.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ValueHandle.h>

#include "passes/call_graph_info.h"
#include "passes/constant_expressions.h"
#include "passes/preserved_analyses.h"

namespace
{

bool HoldsConstantExpr(const llvm::Constant &aggregate)
{
	if (!llvm::isa<llvm::ConstantStruct>(aggregate) && !llvm::isa<llvm::ConstantVector>(aggregate))
	{
		return false;
	}
	for (const llvm::Use &member : aggregate.operands())
	{
		auto *constant = llvm::cast<llvm::Constant>(member.get());
		if (llvm::isa<llvm::ConstantExpr>(constant) || HoldsConstantExpr(*constant))
		{
			return true;
		}
	}
	return false;
}

class FunctionBreaker
{
  public:
	explicit FunctionBreaker(llvm::Function &function) : function(function) {}

	/* True when an operand was rewritten. */
	bool Run()
	{
		for (llvm::Instruction &instruction : llvm::instructions(function))
		{
			if (llvm::isa<llvm::DbgInfoIntrinsic>(instruction))
			{
				continue;
			}
			CollectConstantOperands(instruction, worklist);
			if (auto *call = llvm::dyn_cast<llvm::CallBase>(&instruction))
			{
				DropCalleeUse(*call);
			}
		}
		bool rewritten = false;
		while (!worklist.empty())
		{
			llvm::Use *use = worklist.pop_back_val();
			if (llvm::Instruction *made = Materialize(*llvm::cast<llvm::Constant>(use->get()), Point()))
			{
				use->set(made);
				rewritten = true;
			}
		}
		DestroyUnusedConstants();
		return rewritten;
	}

  private:
	/* The top of the entry block, taken anew each time: it rises as
	 * instructions are made there. */
	llvm::Instruction &Point() { return *function.getEntryBlock().getFirstInsertionPt(); }

	void DropCalleeUse(llvm::CallBase &call)
	{
		llvm::Use *callee = &call.getCalledOperandUse();
		for (auto it = worklist.begin(); it != worklist.end(); ++it)
		{
			if (*it == callee)
			{
				worklist.erase(it);
				return;
			}
		}
	}

	/* The instruction standing for the constant, made before `point`, or
	 * null when the constant stays. */
	llvm::Instruction *Materialize(llvm::Constant &constant, llvm::Instruction &point)
	{
		if (auto *expression = llvm::dyn_cast<llvm::ConstantExpr>(&constant))
		{
			return MaterializeConstantExpr(*expression, point, cache, worklist);
		}
		if (!HoldsConstantExpr(constant))
		{
			return nullptr;
		}
		auto found = cache.find(&constant);
		if (found != cache.end())
		{
			HoistToDominate(*found->second, point);
			return found->second;
		}
		/* The chain and its members go in order before the one point. */
		llvm::Value *built = llvm::UndefValue::get(constant.getType());
		const bool isVector = llvm::isa<llvm::ConstantVector>(constant);
		llvm::Type *laneType = llvm::Type::getInt32Ty(function.getContext());
		for (unsigned index = 0; index < constant.getNumOperands(); index++)
		{
			auto *member = llvm::cast<llvm::Constant>(constant.getOperand(index));
			llvm::Value *value = member;
			if (llvm::Instruction *made = Materialize(*member, point))
			{
				value = made;
			}
			if (isVector)
			{
				built =
					llvm::InsertElementInst::Create(built, value, llvm::ConstantInt::get(laneType, index), "", &point);
			}
			else
			{
				built = llvm::InsertValueInst::Create(built, value, {index}, "", &point);
			}
		}
		auto *last = llvm::cast<llvm::Instruction>(built);
		cache.emplace(&constant, last);
		return last;
	}

	/* The constants that stood for the rewritten operands die here when
	 * nothing else uses them. Handles, because destroying one constant
	 * destroys its unused users too. */
	void DestroyUnusedConstants()
	{
		llvm::SmallVector<llvm::WeakVH, 16> constants;
		for (auto &entry : cache)
		{
			constants.emplace_back(entry.first);
		}
		cache.clear();
		bool destroyed = true;
		while (destroyed)
		{
			destroyed = false;
			for (llvm::WeakVH &handle : constants)
			{
				auto *constant = llvm::dyn_cast_or_null<llvm::Constant>(handle);
				if (constant == nullptr)
				{
					continue;
				}
				constant->removeDeadConstantUsers();
				if (constant->use_empty() && !constant->isUsedByMetadata())
				{
					constant->destroyConstant();
					destroyed = true;
				}
			}
		}
	}

	llvm::Function &function;
	llvm::SmallVector<llvm::Use *, 16> worklist;
	ConstantInstructionCache cache;
};

} // namespace

llvm::PreservedAnalyses BreakConstExprPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	bool changed = false;
	for (llvm::Function &function : module)
	{
		if (!function.isDeclaration())
		{
			changed |= FunctionBreaker(function).Run();
		}
	}
	for (llvm::GlobalVariable &global : module.globals())
	{
		bool again = true;
		while (again)
		{
			again = false;
			for (llvm::User *user : global.users())
			{
				auto *expression = llvm::dyn_cast<llvm::ConstantExpr>(user);
				if (expression != nullptr && RemoveDeadConstantExprUsers(*expression))
				{
					changed = true;
					again = true;
					break;
				}
			}
		}
	}
	if (!changed)
	{
		return llvm::PreservedAnalyses::all();
	}
	llvm::PreservedAnalyses preserved = PreservedCFGAndAPIInfo();
	preserved.preserve<CallGraphInfoAnalysis>();
	return preserved;
}
