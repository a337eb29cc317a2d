/*
 * Inline selection and per-caller duplication.
 *
 * Decisions go top down from the entry points: a function is judged by its
 * callers only once every call of it sits in an entry point, an enqueued
 * kernel or a function already marked. A few rules mark at once (a single
 * use, pointer parameters outside private memory in shaders, ray queries
 * and tessellation barriers in SPIR-V).
 *
 * A mark or a duplication can change the verdict only of the functions it
 * touches: the functions used inside a newly marked function (their callers'
 * census changes), the duplicated function (it lost uses) and the functions
 * used inside the duplicate (they gained uses). Rather than rescanning the
 * module after every mark, those functions go back on a worklist ordered by
 * module position, so the verdicts come in the order a rescan from the top
 * would give them, without the quadratic cost.
 */
#include "passes/inline_functions.h"

#include <map>
#include <set>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

const char *const INLINE_DUPLICATE_SUFFIX = "__inline_duplicate";

static const char *const RAY_QUERY_TYPE_NAME = "ZUL::RayQueryType";
static const char *const TESS_BARRIER_NAME = "ZUL::TessBarrier";
/* A shader function that takes a pointer to more than this many bytes is
 * inlined even into callers that call it several times. */
static const uint64_t LARGE_POINTEE_BYTES = 64;

namespace
{

enum class Verdict
{
	Keep,
	Mark,
	Duplicate,
};

class InlineSelector
{
  public:
	InlineSelector(Module &module, const APIInfo &api) : module(module), api(api) {}
	bool Run();
	/* The functions one of whose calls now names a duplicate. */
	const std::vector<Function *> &RedirectedCallers() const { return redirectedCallers; }

  private:
	Verdict Examine(Function &function);
	bool CompleteCensus(Function &function);
	bool PassedOver(Function &function) const;
	bool IsRoot(Function *function) const
	{
		return api.EntryPoints.count(function) != 0 || api.EnqueuedKernels.count(function) != 0;
	}
	void Mark(Function &function);
	void ApplyPending();
	void Push(Function *function);
	void PushFunctionsUsedIn(Function &function);

	Module &module;
	const APIInfo &api;
	std::map<Function *, Function *> duplicates;
	std::vector<std::pair<Function *, Use *>> pending;
	/* Census of the function examined last: uses per caller, first use. */
	MapVector<Function *, std::pair<unsigned, Use *>> census;
	DenseMap<Function *, unsigned> positions;
	std::vector<Function *> byPosition;
	std::set<unsigned> worklist;
	std::vector<Function *> redirectedCallers;
	bool changed = false;
};

} // namespace

static bool ContainsRayQueryType(Type *type)
{
	for (;;)
	{
		if (auto *structure = dyn_cast<StructType>(type))
			return structure->hasName() && structure->getName() == RAY_QUERY_TYPE_NAME;
		if (auto *pointer = dyn_cast<PointerType>(type))
		{
			if (pointer->isOpaque())
				return false;
			type = pointer->getNonOpaquePointerElementType();
		}
		else if (auto *array = dyn_cast<ArrayType>(type))
			type = array->getElementType();
		else if (auto *vector = dyn_cast<VectorType>(type))
			type = vector->getElementType();
		else
			return false;
	}
}

static bool HasCastExpressionUser(const Function &function)
{
	for (const User *user : function.users())
		if (auto *expression = dyn_cast<ConstantExpr>(user))
			if (expression->isCast())
				return true;
	return false;
}

static bool HasFunctionPointerParameter(const Function &function)
{
	for (const Argument &argument : function.args())
		if (auto *pointer = dyn_cast<PointerType>(argument.getType()))
			if (!pointer->isOpaque() && pointer->getNonOpaquePointerElementType()->isFunctionTy())
				return true;
	return false;
}

bool InlineSelector::PassedOver(Function &function) const
{
	if (function.use_empty() || function.isDeclaration() || IsRoot(&function) ||
	    function.hasFnAttribute(Attribute::AlwaysInline))
		return true;
	if (function.hasFnAttribute(Attribute::NoInline))
		return !HasCastExpressionUser(function) && !HasFunctionPointerParameter(function);
	return false;
}

/* Counts the uses of the function per calling function; false when a call
 * sits in a function whose own fate is still open. */
bool InlineSelector::CompleteCensus(Function &function)
{
	census.clear();
	for (Use &use : function.uses())
	{
		auto *user = dyn_cast<Instruction>(use.getUser());
		if (user == nullptr)
			continue;
		Function *caller = user->getFunction();
		if (!IsRoot(caller) && isa<CallInst>(user) && !caller->hasFnAttribute(Attribute::AlwaysInline))
			return false;
		auto inserted = census.insert({caller, {0, &use}});
		++inserted.first->second.first;
	}
	return true;
}

Verdict InlineSelector::Examine(Function &function)
{
	if (PassedOver(function))
		return Verdict::Keep;
	if (function.hasOneUse())
		return Verdict::Mark;

	const bool shader = api.ApiKind == API_KIND_GLSL || api.ApiKind == API_KIND_SPIRV;
	if (shader)
		for (const Argument &argument : function.args())
			if (argument.getType()->isPointerTy() && argument.getType()->getPointerAddressSpace() != 0)
				return Verdict::Mark;
	if (api.ApiKind == API_KIND_SPIRV)
	{
		for (const Argument &argument : function.args())
			if (ContainsRayQueryType(argument.getType()))
				return Verdict::Mark;
		if (Function *barrier = module.getFunction(TESS_BARRIER_NAME))
			for (const User *user : barrier->users())
				if (auto *call = dyn_cast<CallInst>(user))
					if (call->getFunction() == &function)
						return Verdict::Mark;
	}

	if (!CompleteCensus(function))
		return Verdict::Keep;
	unsigned callers = census.size();
	unsigned singleCallers = 0;
	for (auto &entry : census)
		if (entry.second.first == 1)
			++singleCallers;
	if (singleCallers == callers)
		return Verdict::Mark;
	if (singleCallers != 0)
	{
		for (auto &entry : census)
			if (entry.second.first == 1)
				pending.emplace_back(&function, entry.second.second);
		return Verdict::Duplicate;
	}

	if (api.ApiKind == API_KIND_GLSL)
	{
		const DataLayout &layout = module.getDataLayout();
		for (const Argument &argument : function.args())
		{
			auto *pointer = dyn_cast<PointerType>(argument.getType());
			if (pointer == nullptr || pointer->isOpaque())
				continue;
			Type *pointee = pointer->getNonOpaquePointerElementType();
			if (pointee->isSized() && layout.getTypeAllocSize(pointee).getKnownMinSize() > LARGE_POINTEE_BYTES)
				return Verdict::Mark;
		}
	}
	return Verdict::Keep;
}

void InlineSelector::Push(Function *function)
{
	auto found = positions.find(function);
	if (found != positions.end())
		worklist.insert(found->second);
}

void InlineSelector::PushFunctionsUsedIn(Function &function)
{
	for (Instruction &instruction : instructions(function))
		for (Value *operand : instruction.operands())
			if (auto *used = dyn_cast<Function>(operand))
				Push(used);
}

/* A function forced inline cannot stay `noinline` (or `optnone`, which
 * requires it): the verifier rejects the pair. */
static void AddAlwaysInline(Function &function)
{
	function.removeFnAttr(Attribute::NoInline);
	function.removeFnAttr(Attribute::OptimizeNone);
	function.addFnAttr(Attribute::AlwaysInline);
}

void InlineSelector::Mark(Function &function)
{
	AddAlwaysInline(function);
	changed = true;
	PushFunctionsUsedIn(function);
	ApplyPending();
}

void InlineSelector::ApplyPending()
{
	if (pending.empty())
		return;
	for (auto &[function, use] : pending)
	{
		if (use->get() != function)
			continue;
		Function *&duplicate = duplicates[function];
		if (duplicate == nullptr)
		{
			duplicate = CloneFunctionWithSuffix(*function, INLINE_DUPLICATE_SUFFIX);
			AddAlwaysInline(*duplicate);
			positions[duplicate] = byPosition.size();
			byPosition.push_back(duplicate);
			PushFunctionsUsedIn(*duplicate);
		}
		use->set(duplicate);
		redirectedCallers.push_back(cast<Instruction>(use->getUser())->getFunction());
		Push(function);
	}
	pending.clear();
	changed = true;
}

bool InlineSelector::Run()
{
	for (Function &function : module)
	{
		positions[&function] = byPosition.size();
		byPosition.push_back(&function);
		worklist.insert(worklist.end(), positions[&function]);
	}
	for (;;)
	{
		if (worklist.empty())
		{
			if (pending.empty())
				break;
			ApplyPending();
			continue;
		}
		Function *function = byPosition[*worklist.begin()];
		worklist.erase(worklist.begin());
		if (Examine(*function) == Verdict::Mark)
			Mark(*function);
	}
	return changed;
}

PreservedAnalyses InlineFunctionsPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	InlineSelector selector(module, api);
	if (!selector.Run())
		return PreservedAnalyses::all();
	/* A mark changes a function's inlining attributes, which no function
	 * analysis reads; a duplicate is a new function; only a caller whose
	 * call now names a duplicate has instructions that changed, and none has
	 * a new control flow. So the function analyses all stay but the
	 * redirected callers' non-CFG ones: the inliner that follows asks for
	 * them on every callee, and clearing them, or judging each one of every
	 * function, would walk one set per function of the module. */
	FunctionAnalysisManager &functions = analyses.getResult<FunctionAnalysisManagerModuleProxy>(module).getManager();
	for (Function *caller : selector.RedirectedCallers())
		functions.invalidate(*caller, PreservedCFGAndAPIInfo());
	PreservedAnalyses preserved = PreservedCFGAndAPIInfo();
	preserved.preserve<FunctionAnalysisManagerModuleProxy>();
	preserved.preserveSet<AllAnalysesOn<Function>>();
	return preserved;
}
