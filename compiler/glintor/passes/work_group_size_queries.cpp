/*
 * Work-group size query folding.
 *
 * A call's fixed size comes from the first kernel that is, or reaches, the
 * calling function. OpenCL answers 0 for a local id and 1 for a size outside
 * dimensions 0 to 2, so those are the folds for such dimensions, and a
 * run-time dimension of the enqueued local size selects 1 beyond 2 instead
 * of indexing past the (x, y, z) vector.
 *
 * The narrowing only rewrites a division or remainder whose operands are
 * both zero-extended (a sign extension of a work-size query counts, since
 * it becomes one): then the narrow unsigned operation is exact. Sign
 * extensions of other values, or a mix, would change the result of an
 * unsigned division and can overflow a signed one, so they stay wide.
 */
#include "passes/work_group_size_queries.h"

#include <algorithm>
#include <map>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/api_lookups.h"
#include "passes/call_graph_info.h"
#include "passes/preserved_analyses.h"
#include "target/qlu_intrinsics.h"

using namespace llvm;

// Rewrites calls that ask for work-item ids and sizes, and shrinks wide divisions fed by such
// values. The pass looks up query functions by name; ForEachQueryCall gathers the calls of one and
// hands them to a fold, which asks FixedSizes for the caller's size and then queues a replacement
// or attaches range metadata. NarrowWorkSizeArithmetic is a separate entry point that works on a
// single function. Both paths queue their replacements and apply them only after the scan, so the
// code being examined still shows its old operands.
static const char *const ENQUEUED_LOCAL_SIZE_NAMES[] = {"::ZUL:GetEnqueuedLocalSize",
                                                        "_Z26::ZUL:GetEnqueuedLocalSizej"};
static const char *const LOCAL_ID_NAMES[] = {"llvm.qlu.ugetlocalid", "_Z12get_local_idj"};
static const char *const WORK_SIZE_QUERY_NAMES[] = {"::ZUL:GetGlobalOffset", "::ZUL:GetGlobalSize",
                                                    "::ZUL:GetActualLocalSize", "::ZUL:GetEnqueuedLocalSize"};
static const unsigned DIMENSIONS = 3;
/* Bounds of the queries when no size is fixed: ids below, sizes up to. */
static const uint64_t MAX_WORK_GROUP_SIZE = 1024;
// Both answers also lie inside the ranges set when no size is fixed: 0 in [0, 1024) and 1 in [1,
// 1025).
static const uint64_t LOCAL_ID_OUTSIDE_DIMENSIONS = 0;
static const uint64_t LOCAL_SIZE_OUTSIDE_DIMENSIONS = 1;

namespace
{

/* Fixed sizes of calling functions, each found once. */
class FixedSizes
{
  public:
	FixedSizes(const APIInfo &api, const CallGraphInfo &graph) : api(api), graph(graph) {}

	WorkGroupSize Of(Function *caller)
	{
		auto found = sizes.find(caller);
		if (found != sizes.end())
			return found->second;
		WorkGroupSize size;
		for (Function *kernel : api.Kernels)
		{
			// Without a call graph only the kernel itself matches, so its helper functions get no
			// size from it.
			if (kernel == caller || (graph.graph && IsFunctionReachable(*graph.graph, *kernel, *caller)))
			{
				GetRequiredWorkGroupSize(api, *kernel, size.x, size.y, size.z);
				break;
			}
		}
		// Stored even when no kernel matched, so a fruitless search is not repeated for the next
		// call in the same function.
		sizes[caller] = size;
		return size;
	}

  private:
	const APIInfo &api;
	const CallGraphInfo &graph;
	// Keyed by function pointer, which holds because an object of this class lives only for one
	// fold over one module.
	DenseMap<Function *, WorkGroupSize> sizes;
};

} // namespace

// Everything above 1 yields z, so callers must rule out dimensions of 3 and more first.
static uint32_t Component(const WorkGroupSize &size, uint64_t dimension)
{
	return dimension == 0 ? size.x : dimension == 1 ? size.y : size.z;
}

/* Attaches "range" [low, high) when the bounds fit the call's type. */
static void SetRange(CallInst *call, uint64_t low, uint64_t high)
{
	auto *type = dyn_cast<IntegerType>(call->getType());
	// The exclusive upper bound itself must be representable: an i8 call with a bound of 1024 gets
	// no metadata. An empty range is not valid metadata, hence the test of low against high.
	if (type == nullptr || low >= high || !isUIntN(type->getBitWidth(), high))
		return;
	MDBuilder builder(call->getContext());
	call->setMetadata(LLVMContext::MD_range,
	                  builder.createRange(APInt(type->getBitWidth(), low), APInt(type->getBitWidth(), high)));
}

// The calls are copied out before any fold runs, since changing uses while walking the use list
// would upset the walk. Uses that merely pass the function as an argument, and calls without an
// argument or an integer result, are left out, so a fold may read operand 0 and build integer
// constants of the call's type.
template <typename Fold>
static bool ForEachQueryCall(Module &module, StringRef name, Fold fold)
{
	Function *function = module.getFunction(name);
	if (function == nullptr || function->use_empty())
		return false;
	SmallVector<CallInst *, 16> calls;
	for (User *user : function->users())
		if (auto *call = dyn_cast<CallInst>(user))
			if (call->getCalledFunction() == function && call->arg_size() >= 1 && call->getType()->isIntegerTy())
				calls.push_back(call);
	ValueReplacementList replacements(calls.size());
	for (CallInst *call : calls)
		fold(call, replacements);
	ApplyValueReplacements(replacements);
	return true;
}

bool FoldLocalIdCalls(Module &module, const APIInfo &api, const CallGraphInfo &graph, StringRef name)
{
	FixedSizes sizes(api, graph);
	return ForEachQueryCall(module, name,
	                        [&](CallInst *call, ValueReplacementList &replacements)
	                        {
								WorkGroupSize size = sizes.Of(call->getFunction());
								auto *dimension = dyn_cast<ConstantInt>(call->getArgOperand(0));
								// An x of zero stands for no fixed size; this is tested first, so
								// even a constant dimension then gets only the general bound.
								if (size.x == 0)
								{
									SetRange(call, 0, MAX_WORK_GROUP_SIZE);
									return;
								}
								if (dimension == nullptr)
								{
									// The dimension is unknown, so the bound must hold for
									// whichever is asked: a size of (8, 4, 1) gives [0, 8), which
									// also contains the 0 answered outside the dimensions.
									SetRange(call, 0, std::max({size.x, size.y, size.z}));
									return;
								}
								// The constant is read as unsigned and saturates at 64 bits, so an
								// i32 -1 becomes 4294967295 and counts as outside.
								uint64_t d = dimension->getValue().getLimitedValue();
								if (d >= DIMENSIONS)
								{
									replacements.Add(call,
			                                         ConstantInt::get(call->getType(), LOCAL_ID_OUTSIDE_DIMENSIONS));
									return;
								}
								// With a size of (8, 4, 1), dimension 1 gets the range [0, 4) and
								// dimension 2 folds to 0, the only id there. An extent of zero
								// falls back to the general bound.
								uint32_t extent = Component(size, d);
								if (extent == 1)
									replacements.Add(call, ConstantInt::get(call->getType(), 0));
								else if (extent > 1)
									SetRange(call, 0, extent);
								else
									SetRange(call, 0, MAX_WORK_GROUP_SIZE);
							});
}

bool FoldEnqueuedLocalSizeCalls(Module &module, const APIInfo &api, const CallGraphInfo &graph, StringRef name)
{
	FixedSizes sizes(api, graph);
	return ForEachQueryCall(
		module, name,
		[&](CallInst *call, ValueReplacementList &replacements)
		{
			WorkGroupSize size = sizes.Of(call->getFunction());
			Type *type = call->getType();
			if (size.x == 0)
			{
				// A size may equal the maximum, and the upper bound is exclusive, hence the 1
				// added.
				SetRange(call, 1, MAX_WORK_GROUP_SIZE + 1);
				return;
			}
			Value *dimension = call->getArgOperand(0);
			if (auto *constant = dyn_cast<ConstantInt>(dimension))
			{
				uint64_t d = constant->getValue().getLimitedValue();
				uint64_t value = d < DIMENSIONS ? Component(size, d) : LOCAL_SIZE_OUTSIDE_DIMENSIONS;
				replacements.Add(call, ConstantInt::get(type, value));
				return;
			}
			if (!dimension->getType()->isIntegerTy())
				return;
			IRBuilder<> builder(call);
			Constant *sizesVector = ConstantVector::get(
				{ConstantInt::get(type, size.x), ConstantInt::get(type, size.y), ConstantInt::get(type, size.z)});
			// An index past the vector gives poison, but the select below does not pass on the
			// operand it rejects, so no branch is needed. The comparison is unsigned, which sends
			// negative dimensions to the outside answer too.
			Value *extracted = builder.CreateExtractElement(sizesVector, dimension, "GetLocalSize");
			Value *inside = builder.CreateICmpULT(dimension, ConstantInt::get(dimension->getType(), DIMENSIONS));
			Value *result =
				builder.CreateSelect(inside, extracted, ConstantInt::get(type, LOCAL_SIZE_OUTSIDE_DIMENSIONS));
			replacements.Add(call, result);
		});
}

PreservedAnalyses ExpandWorkGroupSizeQueriesPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	const CallGraphInfo &graph = *analyses.getResult<CallGraphInfoAnalysis>(module);
	bool changed = false;
	// The results are joined with |=, which does not short-circuit, so later names are still
	// processed after one reports a change.
	for (const char *name : ENQUEUED_LOCAL_SIZE_NAMES)
		changed |= FoldEnqueuedLocalSizeCalls(module, api, graph, name);
	for (const char *name : LOCAL_ID_NAMES)
		changed |= FoldLocalIdCalls(module, api, graph, name);
	return PreservedAfterInstructionRewrite(changed);
}

/* --- Narrowing --------------------------------------------------------- */

static bool IsWorkSizeQuery(const Value *value)
{
	auto *call = dyn_cast<CallInst>(value);
	Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
	if (callee == nullptr)
		return false;
	// For a recognised intrinsic this answer is final; the name comparison serves other functions
	// only.
	if (Optional<QluIntrinsic> intrinsic = LookupQluIntrinsic(*callee))
		return *intrinsic == QluIntrinsic::ugetgroupid || *intrinsic == QluIntrinsic::ugetlocalid;
	StringRef base = GetDemangledBaseName(callee->getName(), false);
	return std::find(std::begin(WORK_SIZE_QUERY_NAMES), std::end(WORK_SIZE_QUERY_NAMES), base) !=
	       std::end(WORK_SIZE_QUERY_NAMES);
}

static bool IsExtension(const Value *value)
{
	// Operator covers constant expressions as well as instructions.
	auto *extension = dyn_cast<Operator>(value);
	return extension != nullptr &&
	       (extension->getOpcode() == Instruction::ZExt || extension->getOpcode() == Instruction::SExt);
}

/* The narrow value whose zero extension the operand is, or null. */
static Value *NarrowUnsignedOperand(Value *operand, const DenseMap<Value *, Value *> &narrowed)
{
	// A division narrowed earlier in the scan is still in place as the wide instruction, so its
	// narrow form has to come from the map.
	auto found = narrowed.find(operand);
	if (found != narrowed.end())
		return found->second;
	auto *extension = dyn_cast<Operator>(operand);
	if (extension == nullptr)
		return nullptr;
	Value *source = extension->getNumOperands() > 0 ? extension->getOperand(0) : nullptr;
	if (extension->getOpcode() == Instruction::ZExt)
		return source;
	// Other sign extensions are refused because the value may be negative: an i32 -8 divided by 2
	// is -4 when wide, but 4294967288 / 2 = 2147483644 when narrow and unsigned.
	if (extension->getOpcode() == Instruction::SExt && IsWorkSizeQuery(source))
		return source;
	return nullptr;
}

bool NarrowWorkSizeArithmetic(Function &function)
{
	SmallVector<Instruction *, 16> candidates;
	// Candidates are collected first because the second loop inserts instructions into the
	// function.
	for (Instruction &instruction : instructions(function))
	{
		switch (instruction.getOpcode())
		{
		case Instruction::UDiv:
		case Instruction::SDiv:
		case Instruction::URem:
		case Instruction::SRem:
		case Instruction::Trunc:
		case Instruction::SExt:
			candidates.push_back(&instruction);
			break;
		default:
			break;
		}
	}
	ValueReplacementList replacements(candidates.size());
	DenseMap<Value *, Value *> narrowed;
	for (auto at = candidates.rbegin(); at != candidates.rend(); ++at)
	{
		Instruction *instruction = *at;
		Value *operand = instruction->getOperand(0);
		if (instruction->getOpcode() == Instruction::SExt)
		{
			if (!IsWorkSizeQuery(operand))
				continue;
			auto *call = cast<CallInst>(operand);
			auto *extension = new ZExtInst(call, instruction->getType());
			// Placed directly after the call, the extension dominates every use the old one had.
			extension->insertAfter(call);
			replacements.Add(instruction, extension);
			continue;
		}
		if (instruction->getOpcode() == Instruction::Trunc)
		{
			// Truncating back to the source type returns the source whichever extension was used,
			// as its low bits are untouched. An i32 extended to i64 and cut to i16 is left alone.
			if (IsExtension(operand) && cast<Operator>(operand)->getOperand(0)->getType() == instruction->getType())
				replacements.Add(instruction, cast<Operator>(operand)->getOperand(0));
			continue;
		}
		Value *a = NarrowUnsignedOperand(operand, narrowed);
		Value *b = NarrowUnsignedOperand(instruction->getOperand(1), narrowed);
		// Both operands need a narrow form of one type; a plain i64 constant has none, so a
		// division by it stays wide.
		if (a == nullptr || b == nullptr || a->getType() != b->getType())
			continue;
		const bool remainder =
			instruction->getOpcode() == Instruction::URem || instruction->getOpcode() == Instruction::SRem;
		// Signed operations become unsigned as well: zero-extended operands are non-negative when
		// wide, but their top narrow bit may be set. For i32 4294967295 / 2 the unsigned form
		// gives 2147483647 as the wide one does, while a narrow signed division would compute -1 /
		// 2 = 0.
		auto *narrow = BinaryOperator::Create(remainder ? Instruction::URem : Instruction::UDiv, a, b,
		                                      instruction->getName(), instruction);
		// Users of the old result still expect the wide type, so the narrow result is extended
		// back for them.
		auto *revert = new ZExtInst(narrow, instruction->getType(), "castRevert", instruction);
		replacements.Add(instruction, revert);
		narrowed[instruction] = narrow;
	}
	bool changed = !replacements.pairs.empty();
	ApplyValueReplacements(replacements);
	return changed;
}
