/*
 * ForceNoContractPass. Walks backwards from every global that carries the
 * no-contraction property through everything its stored values are
 * computed from: operands, the conditions that choose between values,
 * memory the values were loaded from, the returned computation of called
 * functions and the call sites' arguments of reached parameters. Every
 * floating-point operation on the way may no longer be fused or
 * reassociated and is computed at full precision. Nothing is added or
 * removed.
 */
#include "passes/no_contract.h"

#include <map>
#include <memory>
#include <vector>

#include <llvm/ADT/SetVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/api_lookups.h"
#include "passes/pass_support.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

namespace
{

/* The internal-object property of results that must not be contracted. */
const uint32_t NO_CONTRACTION_PROPERTY = 59;

using ArgumentSet = SetVector<Argument *>;

class NoContractPropagation
{
  public:
	/* Propagates from one global; returns nothing, sets changed. */
	void RunFromGlobal(GlobalVariable &global);

	bool changed = false;

	struct Worklist
	{
		SmallVector<Value *, 32> stack;
		SmallPtrSet<Value *, 32> visited;

		void Offer(Value *value)
		{
			if (value != nullptr && visited.insert(value).second)
				stack.push_back(value);
		}
	};

  private:
	void Propagate(Worklist &worklist, ArgumentSet &arguments);
	void OfferSources(Value *value, Worklist &worklist, ArgumentSet &arguments);
	void OfferStoredValues(Value *object, Worklist &worklist);
	void ForceFullPrecision(Value *value);
	const ArgumentSet &GetReturnValueArguments(Function &function);

	/* Filled on first request and kept for the whole run. */
	std::map<Function *, ArgumentSet> returnValueArguments;
};

void NoContractPropagation::RunFromGlobal(GlobalVariable &global)
{
	Worklist worklist;
	worklist.Offer(&global);
	while (!worklist.stack.empty())
	{
		ArgumentSet arguments;
		Propagate(worklist, arguments);
		for (Argument *argument : arguments)
		{
			Function *function = argument->getParent();
			for (Use &use : function->uses())
			{
				auto *call = dyn_cast<CallInst>(use.getUser());
				if (call != nullptr && call->isCallee(&use) && argument->getArgNo() < call->arg_size())
					worklist.Offer(call->getArgOperand(argument->getArgNo()));
			}
		}
	}
}

/* The value of each return of the function, in block order. */
void OfferReturnedValues(Function &function, NoContractPropagation::Worklist &worklist)
{
	for (BasicBlock &block : function)
	{
		auto *ret = dyn_cast_or_null<ReturnInst>(block.getTerminator());
		if (ret != nullptr && ret->getReturnValue() != nullptr)
			worklist.Offer(ret->getReturnValue());
	}
}

/* A call of a defined function whose returned computation was not walked
 * yet is set aside while the callee's is walked (on an explicit stack: a
 * long chain of calls must not exhaust the native one), then taken again. */
void NoContractPropagation::Propagate(Worklist &worklist, ArgumentSet &arguments)
{
	struct CalleeWalk
	{
		Function *function;
		Worklist worklist;
		ArgumentSet arguments;
	};
	std::vector<std::unique_ptr<CalleeWalk>> callees;
	Worklist *current = &worklist;
	ArgumentSet *reached = &arguments;
	for (;;)
	{
		if (current->stack.empty())
		{
			if (callees.empty())
				return;
			returnValueArguments[callees.back()->function] = std::move(callees.back()->arguments);
			callees.pop_back();
			current = callees.empty() ? &worklist : &callees.back()->worklist;
			reached = callees.empty() ? &arguments : &callees.back()->arguments;
			continue;
		}
		Value *value = current->stack.back();
		auto *call = dyn_cast<CallInst>(value);
		Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
		if (callee != nullptr && !callee->isDeclaration() && returnValueArguments.count(callee) == 0)
		{
			/* Entered before the walk, so a call cycle ends at the entry. */
			returnValueArguments[callee];
			callees.push_back(std::make_unique<CalleeWalk>());
			callees.back()->function = callee;
			OfferReturnedValues(*callee, callees.back()->worklist);
			current = &callees.back()->worklist;
			reached = &callees.back()->arguments;
			continue;
		}
		current->stack.pop_back();
		ForceFullPrecision(value);
		OfferSources(value, *current, *reached);
	}
}

void NoContractPropagation::ForceFullPrecision(Value *value)
{
	auto *instruction = dyn_cast<Instruction>(value);
	if (instruction == nullptr || !isa<FPMathOperator>(instruction))
		return;
	FPMathAndPrecision state = GetFPMathAndPrecision(instruction);
	FPMathAndPrecision forced = state;
	forced.fastMath.setAllowReassoc(false);
	forced.fastMath.setAllowContract(false);
	forced.mediumPrecision = false;
	if (!state.fastMath.allowReassoc() && !state.fastMath.allowContract() && !state.mediumPrecision)
		return;
	SetFPMathAndPrecision(forced, instruction);
	changed = true;
}

void NoContractPropagation::OfferSources(Value *value, Worklist &worklist, ArgumentSet &arguments)
{
	if (auto *argument = dyn_cast<Argument>(value))
	{
		arguments.insert(argument);
		return;
	}
	if (isa<GlobalVariable>(value) || isa<AllocaInst>(value))
	{
		OfferStoredValues(value, worklist);
		return;
	}
	if (auto *gep = dyn_cast<GEPOperator>(value))
	{
		worklist.Offer(gep->getPointerOperand());
		return;
	}
	auto *instruction = dyn_cast<Instruction>(value);
	if (instruction == nullptr)
		return;
	if (isa<UnaryOperator>(instruction) || isa<BinaryOperator>(instruction) || isa<CmpInst>(instruction) ||
	    isa<CastInst>(instruction))
	{
		for (Value *operand : instruction->operands())
			worklist.Offer(operand);
	}
	else if (auto *branch = dyn_cast<BranchInst>(instruction))
	{
		if (branch->isConditional())
			worklist.Offer(branch->getCondition());
	}
	else if (auto *switchInst = dyn_cast<SwitchInst>(instruction))
	{
		worklist.Offer(switchInst->getCondition());
	}
	else if (auto *load = dyn_cast<LoadInst>(instruction))
	{
		worklist.Offer(load->getPointerOperand());
	}
	else if (auto *extract = dyn_cast<ExtractValueInst>(instruction))
	{
		worklist.Offer(extract->getAggregateOperand());
	}
	else if (auto *select = dyn_cast<SelectInst>(instruction))
	{
		worklist.Offer(select->getCondition());
		worklist.Offer(select->getTrueValue());
		worklist.Offer(select->getFalseValue());
	}
	else if (auto *extractElement = dyn_cast<ExtractElementInst>(instruction))
	{
		worklist.Offer(extractElement->getVectorOperand());
	}
	else if (isa<InsertElementInst>(instruction) || isa<ShuffleVectorInst>(instruction) ||
	         isa<InsertValueInst>(instruction))
	{
		worklist.Offer(instruction->getOperand(0));
		worklist.Offer(instruction->getOperand(1));
	}
	else if (auto *phi = dyn_cast<PHINode>(instruction))
	{
		for (Value *incoming : phi->incoming_values())
			worklist.Offer(incoming);
		for (BasicBlock *block : phi->blocks())
			worklist.Offer(block->getTerminator());
	}
	else if (auto *call = dyn_cast<CallInst>(instruction))
	{
		Function *callee = call->getCalledFunction();
		if (callee == nullptr)
			return;
		if (callee->isIntrinsic() || callee->isDeclaration())
		{
			for (Value *argument : call->args())
				worklist.Offer(argument);
			return;
		}
		for (Argument *argument : GetReturnValueArguments(*callee))
			if (argument->getArgNo() < call->arg_size())
				worklist.Offer(call->getArgOperand(argument->getArgNo()));
	}
}

void NoContractPropagation::OfferStoredValues(Value *object, Worklist &worklist)
{
	SetVector<Value *> stored;
	CollectValuesStoredThrough(object, stored);
	for (Value *value : stored)
		worklist.Offer(value);
}

const ArgumentSet &NoContractPropagation::GetReturnValueArguments(Function &function)
{
	auto found = returnValueArguments.find(&function);
	if (found != returnValueArguments.end())
		return found->second;
	/* Propagate walks a callee before the call that needs it: only a
	 * function no call reached is walked here. */
	Worklist worklist;
	ArgumentSet arguments;
	returnValueArguments[&function];
	OfferReturnedValues(function, worklist);
	Propagate(worklist, arguments);
	ArgumentSet &cached = returnValueArguments[&function];
	cached = std::move(arguments);
	return cached;
}

} // namespace

PreservedAnalyses ForceNoContractPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	analyses.getResult<APIInfoAnalysis>(module);
	NoContractPropagation propagation;
	for (GlobalVariable &global : module.globals())
	{
		if (GetMetadataValueForKey(global, NO_CONTRACTION_PROPERTY, nullptr))
			propagation.RunFromGlobal(global);
	}
	return PreservedAfterInstructionRewrite(propagation.changed);
}
