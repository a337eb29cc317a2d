/*
 * Interleaved dot-product built-in. In term k of an unrolled matrix product
 * two chains step together: a_k = fma(x_k, l_2k, a_k-1) and
 * b_k = fma(x_k, l_2k+1, b_k-1), with x streamed and l read from
 * consecutive local-memory floats. N such terms (2 to 16) are one call of
 * "__builtin_ZUL_interleavedDotF<N>" (streamed vector, local address,
 * accumulator pair), which the hardware computes in one instruction; its
 * rounding is the hardware's, so results may differ in the last bits from
 * step-by-step fma.
 *
 * The built-in reads the local elements where it is called, after the last
 * term, so the pair is rewritten only when all its calls and their local
 * loads lie in one block with nothing between the first load and the call
 * that may write memory, and when the chains' results are used only after
 * that point. A local operand without a local element address (no
 * getelementptr) leaves the pair alone.
 *
 * A pair's calls go as soon as it is rewritten, while they are cached, so
 * a call belongs to one pair only: two pairs over the same streamed values
 * and local elements are each rewritten whole, where with the calls kept
 * to the end the second pair's first term could take the first pair's
 * partner. The walk follows the fma function's live use list, stepping
 * past each call as it goes, so neither a table of every call nor the
 * erased calls in the visited set are needed: the set keeps only calls
 * examined and left, and does not grow with the function.
 */
#include "passes/interleaved_dot.h"

#include <cstdlib>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/ir_patterns.h"

using namespace llvm;

namespace
{

const char *const FMA_FUNCTION = "_Z3fmafff";
const char *const BUILTIN_PREFIX = "__builtin_ZUL_interleavedDotF";
const unsigned MAX_TERMS = 16;
const unsigned ADDEND = 2;

struct InterleavedFmaMatch
{
	SmallVector<CallInst *, 8> chainA;
	SmallVector<CallInst *, 8> chainB;
	SmallVector<Value *, 8> streamedValues;
	CallInst *firstCall = nullptr;
	CallInst *lastPartner = nullptr;
	FmaOperandDescriptor streamed;
	FmaOperandDescriptor local;
	unsigned count = 0;
};

using VisitedCalls = SmallPtrSet<CallInst *, 8>;

/* Bit-casts and address-space casts only: LLVM's stripping also drops
 * all-zero element addresses, which are the first element's base here. */
Value *StripCasts(Value *value)
{
	while (isa<BitCastOperator>(value) || isa<AddrSpaceCastOperator>(value))
		value = cast<Operator>(value)->getOperand(0);
	return value;
}

CallInst *AsFmaCall(Value *value)
{
	auto *call = dyn_cast<CallInst>(value);
	return call != nullptr && IsFmaCallName(*call) && call->arg_size() == 3 ? call : nullptr;
}

bool MatchInterleavedFmaChain(InterleavedFmaMatch &match, CallInst *call, VisitedCalls &visited,
                              const DataLayout &layout)
{
	if (match.count == MAX_TERMS || !visited.insert(call).second)
		return false;
	Value *x = call->getArgOperand(0), *l = call->getArgOperand(1);
	FmaOperandDescriptor dx, dl;
	if (!DescribeFmaOperand(x, dx) || !DescribeFmaOperand(l, dl))
		return false;
	if (!dx.streamed)
	{
		std::swap(x, l);
		std::swap(dx, dl);
	}
	if (!dx.streamed || dl.streamed)
		return false;
	if (match.firstCall != nullptr && (!IsAtElementDistance(match.streamed, dx, match.count, layout) ||
	                                   !IsAtElementDistance(match.local, dl, 2 * int64_t(match.count), layout)))
		return false;
	match.chainA.push_back(call);
	const bool ends = EndsFmaChain(call);
	/* After the first term the partner takes the last partner as its
	 * addend, and that has one use: only its user is looked at, so a
	 * streamed value shared by many chains is not scanned per term. */
	SmallVector<Use *, 2> candidates;
	if (match.lastPartner == nullptr)
		for (Use &use : x->uses())
			candidates.push_back(&use);
	else if (match.lastPartner->hasOneUse())
		for (Use &use : match.lastPartner->use_begin()->getUser()->operands())
			if (use.get() == x)
				candidates.push_back(&use);
	for (Use *candidate : candidates)
	{
		Use &use = *candidate;
		CallInst *partner = AsFmaCall(use.getUser());
		if (partner == nullptr || partner == call || use.getOperandNo() > 1)
			continue;
		if (match.lastPartner != nullptr && partner->getArgOperand(ADDEND) != match.lastPartner)
			continue;
		if (EndsFmaChain(partner) != ends || llvm::is_contained(match.chainA, partner) ||
		    llvm::is_contained(match.chainB, partner))
			continue;
		FmaOperandDescriptor dp;
		if (!DescribeFmaOperand(partner->getArgOperand(1 - use.getOperandNo()), dp) ||
		    !IsAtElementDistance(dl, dp, 1, layout))
			continue;
		visited.insert(partner);
		match.chainB.push_back(partner);
		if (match.firstCall == nullptr)
		{
			match.firstCall = call;
			match.streamed = dx;
			match.local = dl;
		}
		match.lastPartner = partner;
		++match.count;
		match.streamedValues.push_back(x);
		if (ends)
			return true;
		CallInst *next = AsFmaCall(call->use_begin()->getUser());
		return next != nullptr && MatchInterleavedFmaChain(match, next, visited, layout);
	}
	return false;
}

/* The load a local operand was read by (through lane extracts). */
LoadInst *OperandLoad(Value *value)
{
	while (auto *extract = dyn_cast<ExtractElementInst>(value))
		value = extract->getVectorOperand();
	return dyn_cast<LoadInst>(value);
}

Value *LocalOperand(CallInst *call, Value *streamed)
{
	return call->getArgOperand(0) == streamed ? call->getArgOperand(1) : call->getArgOperand(0);
}

/* The later of two instructions of one block, found by walking out from
 * the first in both directions, so the cost is their distance: the block's
 * own order numbers are renumbered after every rewrite. */
Instruction *Later(Instruction *a, Instruction *b)
{
	for (Instruction *forward = a, *backward = a; forward != nullptr || backward != nullptr;)
	{
		if (forward == b)
			return b;
		if (backward == b)
			return a;
		forward = forward != nullptr ? forward->getNextNode() : nullptr;
		backward = backward != nullptr ? backward->getPrevNode() : nullptr;
	}
	return a;
}

/* Where the built-in call goes (after the later of the two last calls), or
 * null when the pair cannot be rewritten soundly. */
Instruction *RewritePoint(const InterleavedFmaMatch &match)
{
	auto *base = dyn_cast_or_null<GetElementPtrInst>(match.local.base);
	if (base == nullptr || base->getType()->getPointerAddressSpace() != QLU_AS_LOCAL)
		return nullptr;
	BasicBlock *block = match.firstCall->getParent();
	SmallPtrSet<Instruction *, 32> loads;
	for (unsigned k = 0; k < match.count; ++k)
	{
		for (CallInst *call : {match.chainA[k], match.chainB[k]})
		{
			LoadInst *load = OperandLoad(LocalOperand(call, match.streamedValues[k]));
			if (call->getParent() != block || load == nullptr || load->getParent() != block)
				return nullptr;
			loads.insert(load);
		}
	}
	Instruction *point = Later(match.chainA.back(), match.lastPartner);
	/* Back from the call's place to the first local load: nothing on the
	 * way may write memory, and the chains' results are used only after. */
	SmallPtrSet<Instruction *, 32> span;
	for (Instruction *at = point; !loads.empty(); at = at->getPrevNode())
	{
		if (at == nullptr || (at->mayWriteToMemory() && AsFmaCall(at) == nullptr))
			return nullptr;
		span.insert(at);
		loads.erase(at);
	}
	for (CallInst *last : {match.chainA.back(), match.chainB.back()})
		for (User *user : last->users())
			if (span.count(cast<Instruction>(user)) != 0)
				return nullptr;
	return point;
}

void Rewrite(Module &module, const InterleavedFmaMatch &match, Instruction *point, InstructionEraseQueue &erase)
{
	LLVMContext &context = module.getContext();
	const unsigned n = match.count;
	Type *floatType = Type::getFloatTy(context);
	auto *streamedType = FixedVectorType::get(floatType, n);
	auto *pairType = FixedVectorType::get(floatType, 2);
	Type *localType = PointerType::get(floatType, QLU_AS_LOCAL);
	FunctionType *type = FunctionType::get(pairType, {streamedType, localType, pairType}, false);
	FunctionCallee builtin = module.getOrInsertFunction(BUILTIN_PREFIX + std::to_string(n), type);

	IRBuilder<> builder(point->getNextNode());
	Value *accumulators = UndefValue::get(pairType);
	accumulators =
		builder.CreateInsertElement(accumulators, match.chainA[0]->getArgOperand(ADDEND), builder.getInt64(0));
	accumulators =
		builder.CreateInsertElement(accumulators, match.chainB[0]->getArgOperand(ADDEND), builder.getInt64(1));
	Value *streamed = UndefValue::get(streamedType);
	for (unsigned i = 0; i < n; ++i)
		streamed = builder.CreateInsertElement(streamed, match.streamedValues[i], builder.getInt64(i));
	Value *local = builder.CreateBitCast(match.local.base, localType);
	if (match.local.offset != 0)
		local = builder.CreateGEP(floatType, local, builder.getInt64(match.local.offset));
	Value *result = builder.CreateCall(builtin, {streamed, local, accumulators});
	match.chainA.back()->replaceAllUsesWith(builder.CreateExtractElement(result, builder.getInt64(0)));
	match.chainB.back()->replaceAllUsesWith(builder.CreateExtractElement(result, builder.getInt64(1)));
	for (unsigned i = 0; i < n; ++i)
	{
		erase.Add(match.chainA[i]);
		erase.Add(match.chainB[i]);
	}
}

/* The C library's allocator sets small freed blocks aside unmerged (a
 * pair frees some sixty: the names, the local loads) and merges all of
 * them at the next request for a large block. Left to that request, in
 * this pass or the next, the merge reads every block again long after it
 * was freed: at 64,000 instructions a third of the pass's cache misses.
 * A large block taken and given back after each pair has its blocks merged
 * while they are still cached. */
void MergeFreedBlocks()
{
	void *volatile block = std::malloc(4096);
	std::free(block);
}

} // namespace

bool DescribeFmaOperand(Value *value, FmaOperandDescriptor &descriptor)
{
	if (auto *load = dyn_cast<LoadInst>(value))
	{
		const unsigned space = load->getPointerOperandType()->getScalarType()->getPointerAddressSpace();
		if (space != QLU_AS_PRIVATE && space != QLU_AS_GLOBAL && space != QLU_AS_LOCAL)
			return false;
		descriptor.streamed = space != QLU_AS_LOCAL;
		Value *pointer = StripCasts(load->getPointerOperand());
		descriptor.base = isa<GetElementPtrInst>(pointer) ? pointer : nullptr;
		return true;
	}
	auto *extract = dyn_cast<ExtractElementInst>(value);
	if (extract == nullptr || !extract->getVectorOperandType()->getElementType()->isFloatTy())
		return false;
	auto *index = dyn_cast<ConstantInt>(extract->getIndexOperand());
	if (index == nullptr)
		return false;
	if (!DescribeFmaOperand(extract->getVectorOperand(), descriptor))
		descriptor.streamed = true;
	descriptor.offset += static_cast<int32_t>(index->getZExtValue() & 0xffffffffu);
	return true;
}

bool SumAddChainOffset(Value *target, Value *value, int64_t &reached, int64_t &sum)
{
	if (value == target)
	{
		reached = 1;
		return true;
	}
	auto *add = dyn_cast<BinaryOperator>(value);
	if (add == nullptr || add->getOpcode() != Instruction::Add)
		return false;
	Value *left = add->getOperand(0), *right = add->getOperand(1);
	for (;;)
	{
		if (auto *constant = dyn_cast<ConstantInt>(left))
			sum += constant->getSExtValue();
		else if (!SumAddChainOffset(target, left, reached, sum))
			return false;
		if (auto *constant = dyn_cast<ConstantInt>(right))
		{
			sum += constant->getSExtValue();
			return true;
		}
		if (right == target)
		{
			reached = 1;
			return true;
		}
		auto *next = dyn_cast<BinaryOperator>(right);
		if (next == nullptr || next->getOpcode() != Instruction::Add)
			return false;
		left = next->getOperand(0);
		right = next->getOperand(1);
	}
}

namespace
{

int64_t ElementDwords(const GetElementPtrInst &gep, const DataLayout &layout)
{
	return static_cast<int64_t>(layout.getTypeAllocSize(gep.getResultElementType()).getFixedSize() / 4);
}

Value *StripZExt(Value *value)
{
	if (auto *zext = dyn_cast<ZExtInst>(value))
		return zext->getOperand(0);
	return value;
}

bool IsAdd(Value *value)
{
	auto *add = dyn_cast<BinaryOperator>(value);
	return add != nullptr && add->getOpcode() == Instruction::Add;
}

} // namespace

bool IsAtElementDistance(const FmaOperandDescriptor &a, const FmaOperandDescriptor &b, int64_t distance,
                         const DataLayout &layout)
{
	if (a.base == nullptr)
		return b.base == nullptr && int64_t(b.offset) - a.offset == distance;
	if (a.base == b.base)
		return int64_t(b.offset) - a.offset == distance;
	if (b.base == nullptr)
		return false;
	auto *ga = cast<GetElementPtrInst>(a.base), *gb = cast<GetElementPtrInst>(b.base);
	const unsigned operands = ga->getNumOperands();
	if (operands < 2 || operands != gb->getNumOperands() ||
	    StripCasts(ga->getPointerOperand()) != StripCasts(gb->getPointerOperand()) ||
	    ga->getSourceElementType() != gb->getSourceElementType())
		return false;
	for (unsigned i = 1; i + 1 < operands; ++i)
		if (ga->getOperand(i) != gb->getOperand(i))
			return false;
	Value *ia = ga->getOperand(operands - 1), *ib = gb->getOperand(operands - 1);
	if (auto *constantA = dyn_cast<ConstantInt>(ia))
	{
		auto *constantB = dyn_cast<ConstantInt>(ib);
		return constantB != nullptr && constantB->getSExtValue() - constantA->getSExtValue() == distance;
	}
	ia = StripZExt(ia);
	ib = StripZExt(ib);
	auto *instructionB = dyn_cast<Instruction>(ib);
	if (instructionB == nullptr || llvm::is_contained(instructionB->operands(), ia))
	{
		int64_t reached = 0, sum = 0;
		if (!SumAddChainOffset(ia, ib, reached, sum))
			return false;
		return distance == (reached + sum) * ElementDwords(*gb, layout) - ElementDwords(*ga, layout);
	}
	if (IsAdd(ia) && IsAdd(ib) && cast<Instruction>(ia)->getOperand(0) == instructionB->getOperand(0))
	{
		/* A non-constant step has no known difference: no match. */
		auto *stepA = dyn_cast<ConstantInt>(cast<Instruction>(ia)->getOperand(1));
		auto *stepB = dyn_cast<ConstantInt>(instructionB->getOperand(1));
		if (stepA == nullptr || stepB == nullptr)
			return false;
		return distance == int64_t(int32_t(stepB->getZExtValue())) - int64_t(int32_t(stepA->getZExtValue()));
	}
	return distance == 0;
}

PreservedAnalyses ReplaceMatmulByBuiltinPass::run(Module &module, ModuleAnalysisManager &)
{
	Function *fma = module.getFunction(FMA_FUNCTION);
	if (fma == nullptr)
		return PreservedAnalyses::all();
	const DataLayout &layout = module.getDataLayout();
	VisitedCalls visited;
	Value::use_iterator next = fma->use_begin();
	const Value::use_iterator end = fma->use_end();
	/* The walk's next use may belong to a call the erasure takes. */
	InstructionEraseQueue erase(0,
	                            [&](Value *value)
	                            {
									while (next != end && next->getUser() == value)
										++next;
								});
	bool changed = false;
	while (next != end)
	{
		CallInst *call = AsFmaCall(next->getUser());
		++next;
		if (call == nullptr || visited.count(call) != 0)
			continue;
		CallInst *start = call;
		while (CallInst *addend = AsFmaCall(start->getArgOperand(ADDEND)))
		{
			if (visited.count(addend) != 0)
				break;
			start = addend;
		}
		InterleavedFmaMatch match;
		MatchInterleavedFmaChain(match, start, visited, layout);
		if (match.count < 2 || match.chainA.size() != match.count || match.chainB.size() != match.count)
			continue;
		if (Instruction *point = RewritePoint(match))
		{
			Rewrite(module, match, point, erase);
			/* Gone from the use list, they cannot be met again. */
			for (unsigned k = 0; k < match.count; ++k)
			{
				visited.erase(match.chainA[k]);
				visited.erase(match.chainB[k]);
			}
			EraseQueuedInstructions(erase);
			MergeFreedBlocks();
			changed = true;
		}
	}
	if (!changed)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	preserved.preserve<APIInfoAnalysis>();
	preserved.preserve<DominatorTreeAnalysis>();
	return preserved;
}
