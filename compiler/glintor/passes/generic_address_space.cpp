/*
 * Generic address-space specialisation. A copy ("_variant") is made per
 * function and per list of the concrete spaces its call sites pass for its
 * used generic parameters; the copy casts its parameters back to generic,
 * inlines the original body and lets the generic-cast optimisation carry the
 * concrete space through it. Callers are handled before their callees, so
 * the calls a copy inherits are specialised when their callee's turn comes.
 */
#include "passes/generic_address_space.h"

#include <map>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ValueHandle.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/generic_pointer_casts.h"
#include "passes/pointer_info.h"
#include "passes/pointer_retyping.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

static const char *const VARIANT_SUFFIX = "_variant";

static bool IsGenericPointer(const Type *type)
{
	return type->isPointerTy() && type->getPointerAddressSpace() == QLU_AS_GENERIC;
}

/* A volatile access that moves a pointer through memory reached by a generic
 * pointer is made plain. */
static bool ClearGenericPointerVolatility(Function &function)
{
	// For a load or store that qualifies, address holds the type of the pointer it goes through;
	// for other instructions it stays null and the type walk below does nothing.
	bool changed = false;
	for (Instruction &instruction : instructions(function))
	{
		Type *address = nullptr;
		if (auto *load = dyn_cast<LoadInst>(&instruction))
		{
			if (load->isVolatile() && load->getType()->isPointerTy())
				address = load->getPointerOperandType();
		}
		else if (auto *store = dyn_cast<StoreInst>(&instruction))
		{
			if (store->isVolatile() && store->getValueOperand()->getType()->isPointerTy())
				address = store->getPointerOperandType();
		}
		// The walk follows the pointee types level by level, so a generic pointer counts at any
		// depth: a load through a private pointer to a generic pointer matches at the second
		// level.
		for (Type *type = address; type != nullptr && type->isPointerTy(); type = type->getPointerElementType())
			if (IsGenericPointer(type))
			{
				if (auto *load = dyn_cast<LoadInst>(&instruction))
					load->setVolatile(false);
				else
					cast<StoreInst>(&instruction)->setVolatile(false);
				changed = true;
				break;
			}
	}
	return changed;
}

/* The candidates with callers before callees; the functions of one cycle in
 * module order. (A comparison by reachability alone does not order unrelated
 * functions consistently, which a sort cannot be given.) */
static std::vector<Function *> OrderCallersFirst(Module &module, CallGraph &graph,
                                                 const SetVector<Function *> &candidates)
{
	// Module order breaks ties inside a component, which keeps the result the same from run to
	// run.
	DenseMap<const Function *, unsigned> position;
	unsigned next = 0;
	for (Function &function : module)
		position[&function] = next++;

	/* Tarjan's strongly connected components, without recursion; components
	 * come out callees first. */
	struct Frame
	{
		// One suspended visit: the node and the next callee edge to follow when the visit resumes.
		CallGraphNode *node;
		CallGraphNode::iterator child;
	};
	// index is the order of discovery; low is the smallest index known to be reachable among nodes
	// still on the stack. A node whose two numbers agree is the first one met of its component.
	DenseMap<CallGraphNode *, unsigned> index, low;
	DenseMap<CallGraphNode *, bool> onStack;
	std::vector<CallGraphNode *> stack;
	std::vector<std::vector<Function *>> components;
	unsigned counter = 0;
	for (Function &root : module)
	{
		CallGraphNode *rootNode = graph[&root];
		if (index.count(rootNode) != 0)
			continue;
		std::vector<Frame> frames;
		auto enter = [&](CallGraphNode *node)
		{
			index[node] = low[node] = counter++;
			stack.push_back(node);
			onStack[node] = true;
			frames.push_back({node, node->begin()});
		};
		enter(rootNode);
		while (!frames.empty())
		{
			Frame &frame = frames.back();
			if (frame.child != frame.node->end())
			{
				CallGraphNode *child = (frame.child++)->second;
				// The graph's node for external code has no function and takes no part in the
				// ordering.
				if (child == nullptr || child->getFunction() == nullptr)
					continue;
				// enter may reallocate frames and leave the reference frame dangling. The edge
				// iterator was therefore advanced beforehand, and the loop goes round without
				// using frame again.
				if (index.count(child) == 0)
					enter(child);
				else if (onStack[child])
					low[frame.node] = std::min(low[frame.node], index[child]);
				continue;
			}
			CallGraphNode *node = frame.node;
			frames.pop_back();
			if (!frames.empty())
				low[frames.back().node] = std::min(low[frames.back().node], low[node]);
			// The node belongs to a component entered earlier, so it stays on the stack until that
			// component's first node is finished.
			if (low[node] != index[node])
				continue;
			std::vector<Function *> component;
			CallGraphNode *member;
			do
			{
				member = stack.back();
				stack.pop_back();
				onStack[member] = false;
				component.push_back(member->getFunction());
			} while (member != node);
			std::sort(component.begin(), component.end(),
			          [&](const Function *a, const Function *b) { return position[a] < position[b]; });
			components.push_back(std::move(component));
		}
	}
	// Reversing the components puts callers first: if A calls B and B calls C, they were completed
	// as C, B, A and are listed as A, B, C. Filtering only now keeps the order right between
	// candidates connected through a function that is not one.
	std::vector<Function *> ordered;
	for (auto component = components.rbegin(); component != components.rend(); ++component)
		for (Function *function : *component)
			if (candidates.count(function) != 0)
				ordered.push_back(function);
	return ordered;
}

namespace
{

// Specialises one function at a time: Run groups the call sites by the spaces they pass, and
// BuildVariant makes the copy for one such group. The cache is shared across functions and must be
// initialised before the first Run.
struct Specialiser
{
	Module &module;
	PointerInfoCache &cache;

	void Run(Function &function);
	Function *BuildVariant(Function &function, const std::vector<unsigned> &spaces, const std::vector<bool> &unused);
};

} // namespace

// spaces must hold one entry per used generic parameter, in parameter order; Run checks the count
// before calling. Unused generic parameters keep their type. With parameters (generic a, int n,
// generic b), b unused and spaces {1}, the copy takes a in space 1 and b still generic.
Function *Specialiser::BuildVariant(Function &function, const std::vector<unsigned> &spaces,
                                    const std::vector<bool> &unused)
{
	FunctionType *original = function.getFunctionType();
	SmallVector<Type *, 8> parameters;
	size_t nextSpace = 0;
	for (unsigned i = 0; i < original->getNumParams(); ++i)
	{
		Type *type = original->getParamType(i);
		if (IsGenericPointer(type) && !unused[i])
			type = PointerType::get(type->getPointerElementType(), spaces[nextSpace++]);
		parameters.push_back(type);
	}
	FunctionType *type = FunctionType::get(original->getReturnType(), parameters, false);
	// Several variants of one function ask for the same name; the module makes the later ones
	// unique.
	Function *variant = Function::Create(type, function.getLinkage(), function.getName() + VARIANT_SUFFIX, &module);
	variant->setAttributes(function.getAttributes());
	variant->setCallingConv(function.getCallingConv());

	BasicBlock *entry = BasicBlock::Create(module.getContext(), "", variant);
	SmallVector<Value *, 8> arguments;
	// Inlining or optimising one cast may delete another. These handles follow replacements and
	// turn null on deletion, which the loop at the end checks for.
	SmallVector<WeakTrackingVH, 4> genericCasts;
	for (unsigned i = 0; i < original->getNumParams(); ++i)
	{
		Argument *parameter = variant->getArg(i);
		parameter->setName(function.getArg(i)->getName());
		Value *argument = CastPointerIfNeeded(parameter, original->getParamType(i), entry);
		if (auto *cast = dyn_cast<AddrSpaceCastInst>(argument))
			if (IsGenericPointer(cast->getType()))
				genericCasts.push_back(cast);
		arguments.push_back(argument);
	}
	CallInst *call = CallInst::Create(original, &function, arguments, "", entry);
	// LLVM treats a call whose convention differs from its callee's as undefined behaviour, so it
	// is copied explicitly.
	call->setCallingConv(function.getCallingConv());
	// The block needs its terminator before inlining, because the inliner splits it at the call
	// and moves the rest behind the inlined body.
	if (original->getReturnType()->isVoidTy())
		ReturnInst::Create(module.getContext(), entry);
	else
		ReturnInst::Create(module.getContext(), call, entry);

	InlineFunctionInfo info;
	InlineFunction(*call, info, nullptr, true);
	// This has to follow the inlining: until then the casts feed just the call, and there are no
	// uses in the body through which to carry the concrete space.
	for (WeakTrackingVH &handle : genericCasts)
		if (auto *cast = dyn_cast_or_null<AddrSpaceCastInst>(handle))
			OptimiseGenericCast(cast, cache);
	return variant;
}

void Specialiser::Run(Function &function)
{
	// Taken once from the original's body, so that the call sites and the variants agree on which
	// parameters matter.
	std::vector<bool> unused;
	for (Argument &parameter : function.args())
		unused.push_back(parameter.use_empty());
	size_t usedGeneric = 0;
	for (Argument &parameter : function.args())
		if (IsGenericPointer(parameter.getType()) && !parameter.use_empty())
			++usedGeneric;

	// Call sites passing the same list of spaces share a variant: two calls with {1, 3} build one
	// copy, and a call with {3, 1} builds another.
	std::map<std::vector<unsigned>, Function *> variants;
	// The callback drops erased instructions from the pointer cache, so it keeps no entries for
	// pointers that are gone.
	ValueReplacementList replacements(0, true,
	                                  [this](Instruction *erased) { cache.RemoveErasedPointerFromCache(erased); });
	// The calls are copied out first because building a variant adds users to the function while
	// it is being inlined. Calls to itself that a recursive function copies into its variant are
	// not in this list.
	SmallVector<CallInst *, 8> calls;
	for (User *user : function.users())
		if (auto *call = dyn_cast<CallInst>(user))
			if (call->getCalledOperand() == &function)
				calls.push_back(call);
	for (CallInst *call : calls)
	{
		std::vector<unsigned> spaces;
		bool leaveAlone = false;
		for (unsigned i = 0; i < call->arg_size(); ++i)
		{
			Value *argument = call->getArgOperand(i);
			if (!IsGenericPointer(argument->getType()) || isa<UndefValue>(argument))
				continue;
			if (unused[i])
			{
				// The body does not read this parameter, so dropping the argument frees the
				// caller's pointer from a pointless use, even when the call itself is not
				// redirected.
				call->setArgOperand(i, UndefValue::get(argument->getType()));
				continue;
			}
			Value *base = cache.GetPointerBaseObject(argument);
			if (base == nullptr || IsGenericPointer(base->getType()))
				leaveAlone = true; /* unused parameters further on still go */
			else
				spaces.push_back(base->getType()->getPointerAddressSpace());
		}
		/* A used generic parameter without a known space (no base, or an
		 * undefined argument) leaves the call to the generic original. */
		if (leaveAlone || spaces.empty() || spaces.size() != usedGeneric)
			continue;
		// The slot is null the first time this list of spaces is seen and is filled below for
		// later calls.
		Function *&variant = variants[spaces];
		if (variant == nullptr)
			variant = BuildVariant(function, spaces, unused);

		SmallVector<Value *, 8> arguments;
		// The casts go before the call and take each pointer to the space the variant expects.
		// Arguments that already have the right type, such as undefined values for unused generic
		// parameters, need none.
		for (unsigned i = 0; i < call->arg_size(); ++i)
			arguments.push_back(CastPointerIfNeeded(call->getArgOperand(i), variant->getArg(i)->getType(), call));
		CallInst *redirected = CallInst::Create(variant->getFunctionType(), variant, arguments, "", call);
		redirected->setCallingConv(call->getCallingConv());
		redirected->setAttributes(call->getAttributes());
		// The old call is replaced after the loop, once the remaining call sites have been
		// examined.
		replacements.Add(call, redirected);
	}
	ApplyValueReplacements(replacements);
}

PreservedAnalyses GenericAddressSpaceSupportPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	PointerInfoCache cache;
	cache.Init(module, api);

	bool changed = false;
	SetVector<Function *> candidates;
	for (Function &function : module)
	{
		if (function.isDeclaration())
			continue;
		changed |= ClearGenericPointerVolatility(function);
		// Volatility has been cleared by this point even in functions that are passed over here.
		// Without uses there is no call site to specialise for, and entry points are left out
		// whatever their parameters.
		if (function.use_empty() || api.EntryPoints.count(&function) != 0)
			continue;
		for (Argument &parameter : function.args())
			if (IsGenericPointer(parameter.getType()))
			{
				candidates.insert(&function);
				break;
			}
	}
	if (candidates.empty())
		return PreservedAfterInstructionRewrite(changed);

	CallGraph graph(module);
	// The order is fixed before any variant exists; variants are not queued themselves, but the
	// calls they contain count as call sites of functions later in the list.
	std::vector<Function *> ordered = OrderCallersFirst(module, graph, candidates);
	Specialiser specialiser{module, cache};
	for (Function *function : ordered)
		specialiser.Run(*function);
	return PreservedCFGAndAPIInfo();
}
