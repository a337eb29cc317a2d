/*
 * Shared expression rewrites.
 */
#include "passes/expression_rewrites.h"

#include <llvm/Analysis/DivergenceAnalysis.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>

#include "passes/ir_patterns.h"
#include "passes/ir_rewrite.h"
#include "target/medium_precision.h"

using namespace llvm;

// Provides independent helpers that match small expression shapes and rebuild them in place or
// beside the original. FindWorkItemIndex accepts an address and yields the index position that
// BuildWorkGroupStartGep needs; both follow the same chain of adds, the second through
// RebuildIndexForLocalIdZero. MaterialiseConstantExpr works one level at a time, with the map and
// the work list owned by its caller. The remaining helpers rewrite a sine-cosine product, remove
// dead constant expressions and test chains of vector element operations.
static const char *const NATIVE_SINE = "native_sin";

namespace
{

/* One side of the product: the call of the expected function, and the
 * inner product holding it with its other factor, when there is one. */
struct ProductSide
{
	CallInst *call = nullptr;
	BinaryOperator *inner = nullptr;
	Value *factor = nullptr;
};

// One use is required because the sine call is later changed in place and another user would see
// the new angle. At least one argument is required because argument 0 is read as the angle.
CallInst *SingleUseCallOf(Value *value, Function *function)
{
	auto *call = dyn_cast<CallInst>(value);
	if (call == nullptr || call->getCalledOperand() != function || !call->hasOneUse() || call->arg_size() == 0)
		return nullptr;
	return call;
}

/* The call alone, or an fmul with the call as the given operand. */
bool MatchSide(Value *value, Function *function, int callOperand, ProductSide &side)
{
	// The caller reuses the same two sides for each shape, so a failed attempt must not leave its
	// inner product behind.
	side = ProductSide();
	if (callOperand < 0)
	{
		side.call = SingleUseCallOf(value, function);
		return side.call != nullptr;
	}
	auto *inner = dyn_cast<BinaryOperator>(value);
	if (inner == nullptr || inner->getOpcode() != Instruction::FMul)
		return false;
	side.call = SingleUseCallOf(inner->getOperand(callOperand), function);
	side.inner = inner;
	side.factor = inner->getOperand(1 - callOperand);
	return side.call != nullptr;
}

} // namespace

bool RewriteSinCosProduct(Instruction *product, Function *first, Function *second)
{
	auto *g = dyn_cast<BinaryOperator>(product);
	/* Inside a pipeline run afn is the medium-precision mark: the source
	 * flags say whether the product was written fast. */
	if (g == nullptr || g->getOpcode() != Instruction::FMul || !GetSourceFastMathFlags(*g).isFast())
		return false;
	/* Call operand of each side: -1 the call alone, else its position in
	 * the inner product; in the order the shapes are tried. */
	static const int SHAPES[][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 1}, {-1, 0}, {0, 1}, {0, 0}, {1, 1}, {1, 0}};
	ProductSide left;
	ProductSide right;
	bool matched = false;
	// The left operand is matched against `first` and the right against `second` only; a product
	// written the other way round needs the functions passed in swapped order.
	for (auto &shape : SHAPES)
		if (MatchSide(g->getOperand(0), first, shape[0], left) && MatchSide(g->getOperand(1), second, shape[1], right))
		{
			matched = true;
			break;
		}
	if (!matched)
		return false;
	Value *x = left.call->getArgOperand(0);
	// Both calls must take the very same value; equal but separately computed angles do not match.
	if (x != right.call->getArgOperand(0) || !isa<Instruction>(x))
		return false;
	bool firstIsSine = first->getName().contains(NATIVE_SINE);
	ProductSide &sine = firstIsSine ? left : right;
	ProductSide &cosine = firstIsSine ? right : left;
	// The sine's inner product is edited in place, so it may have no other user. The cosine's is
	// only read and may be shared. This is the last check before the first edit.
	if (sine.inner != nullptr && !sine.inner->hasOneUse())
		return false;

	CallInst *s = sine.call;
	IRBuilder<> builder(s);
	builder.setFastMathFlags(g->getFastMathFlags());
	Constant *two = ConstantFP::get(x->getType(), 2.0);
	Value *doubled = builder.CreateFMul(x, two);
	s->setArgOperand(0, doubled);
	auto *half = cast<Instruction>(builder.CreateFDiv(s, ConstantFP::get(s->getType(), 2.0)));
	// The builder inserts in front of the sine call, but the division reads the call's result and
	// so has to follow it.
	half->moveAfter(s);
	Value *replacement = half;
	if (sine.inner != nullptr)
	{
		// (a * sin x) * cos x turns into a * (sin(2x) / 2), and the inner product then stands for
		// the whole.
		sine.inner->setOperand(sine.inner->getOperand(0) == s ? 0 : 1, half);
		replacement = sine.inner;
	}
	if (cosine.inner != nullptr)
	{
		// sin x * (b * cos x) keeps the outer product, which becomes (sin(2x) / 2) * b. In the
		// other branch the outer product loses its users but is not erased here.
		unsigned innerOperand = g->getOperand(0) == cosine.inner ? 0 : 1;
		g->setOperand(innerOperand, cosine.factor);
		g->setOperand(1 - innerOperand, replacement);
	}
	else
		g->replaceAllUsesWith(replacement);
	return true;
}

Value *RebuildIndexForLocalIdZero(const DivergenceInfo &divergence, Value *value)
{
	return RebuildIndexForLocalIdZero([&](const Value &operand) { return divergence.isDivergent(operand); }, value);
}

// Recurses down the divergent operand and clones each add on the way back. For (u + id) + 4 it
// builds (u + 0) + 4 and leaves the original adds untouched for their other users.
Value *RebuildIndexForLocalIdZero(function_ref<bool(const Value &)> isDivergent, Value *value)
{
	if (IsGetLocalIdZero(value))
		return ConstantInt::get(value->getType(), 0);
	int index = SelectAddOperandByTest(isDivergent, value);
	if (index < 0)
		return value; /* outside the accepted chains: left as it is */
	auto *add = cast<Instruction>(value);
	Value *rebuilt = RebuildIndexForLocalIdZero(isDivergent, add->getOperand(static_cast<unsigned>(index)));
	Instruction *clone = add->clone();
	clone->setOperand(static_cast<unsigned>(index), rebuilt);
	// Right after the original add, the clone has its operands available and precedes whatever
	// follows that add.
	clone->insertAfter(add);
	return clone;
}

bool FindWorkItemIndex(const DivergenceInfo &divergence, GetElementPtrInst *gep, unsigned &position)
{
	const unsigned count = gep->getNumIndices();
	// Counts in GEP operands, where operand 0 is the pointer and index i is operand i + 1. For
	// indices (0, id, 0) the loop steps over the last zero and stops at 2, giving position 1.
	unsigned at = count;
	while (at > 0)
	{
		auto *index = dyn_cast<ConstantInt>(gep->getOperand(at));
		if (index == nullptr || !index->isZero())
			break;
		--at;
	}
	if (at == 0)
		return false;
	Value *index = gep->getOperand(at);
	auto isDivergent = [&](const Value &operand) { return divergence.isDivergent(operand); };
	// The same walk as the rebuild, so an accepted chain is sure to end in the local id that
	// becomes 0.
	while (!IsGetLocalIdZero(index))
	{
		const int divergentOperand = SelectAddOperandByTest(isDivergent, index);
		if (divergentOperand < 0)
			return false;
		index = cast<Instruction>(index)->getOperand(static_cast<unsigned>(divergentOperand));
	}
	for (unsigned before = 1; before < at; ++before)
		if (divergence.isDivergent(*gep->getOperand(before)))
			return false;
	// Trailing zeros must not hide a larger stride. Stepping over {float} and reading its float
	// gives 4 and 4 bytes and passes; {float, float} gives 8 against 4 and is refused.
	if (at < count)
	{
		SmallVector<Value *, 4> leading(gep->idx_begin(), gep->idx_begin() + at);
		Type *reached = GetElementPtrInst::getIndexedType(gep->getSourceElementType(), leading);
		const DataLayout &layout = gep->getModule()->getDataLayout();
		if (reached == nullptr || !reached->isSized() || !gep->getResultElementType()->isSized() ||
		    layout.getTypeAllocSize(reached) != layout.getTypeAllocSize(gep->getResultElementType()))
			return false;
	}
	position = at - 1;
	return true;
}

// `position` must come from FindWorkItemIndex for this GEP; the + 1 skips the pointer operand.
GetElementPtrInst *BuildWorkGroupStartGep(const DivergenceInfo &divergence, GetElementPtrInst *gep, unsigned position)
{
	auto *start = cast<GetElementPtrInst>(gep->clone());
	start->setName("");
	start->insertBefore(gep);
	start->setOperand(position + 1, RebuildIndexForLocalIdZero(divergence, gep->getOperand(position + 1)));
	return start;
}

Instruction *MaterialiseConstantExpr(ConstantExpr *constant, Instruction *point, ConstantExprInstructions &made,
                                     SmallVectorImpl<Use *> &work)
{
	auto found = made.find(constant);
	if (found != made.end())
	{
		// The instruction made for an earlier use may stand where it does not dominate this point.
		DominatesOrHoist(found->second, point, nullptr);
		return found->second;
	}
	Instruction *instruction = constant->getAsInstruction();
	instruction->insertBefore(point);
	// The map holds instructions of one function, so it must not be shared between functions.
	made[constant] = instruction;
	// Operands that are constant expressions themselves go on the caller's work list instead of
	// being expanded here.
	CollectConstantOperandUses(instruction, work);
	return instruction;
}

// Collects the operand slots, not the values, so the caller can overwrite each one; a constant
// used twice is listed twice.
void CollectConstantOperandUses(Instruction *instruction, SmallVectorImpl<Use *> &work)
{
	for (Use &operand : instruction->operands())
		if (isa<ConstantExpr>(operand.get()) || isa<ConstantStruct>(operand.get()) ||
		    isa<ConstantVector>(operand.get()))
			work.push_back(&operand);
}

// True means that something was destroyed, possibly only a user further up; after true the caller
// must not assume that `constant` still exists.
bool DestroyDeadConstantExprUsers(ConstantExpr *constant)
{
	bool destroyedSome = false;
	bool rescan = true;
	while (rescan)
	{
		rescan = false;
		for (Use &use : constant->uses())
		{
			auto *user = dyn_cast<ConstantExpr>(use.getUser());
			if (user != nullptr && DestroyDeadConstantExprUsers(user))
			{
				destroyedSome = true;
				// Destroying a user alters the use list being walked, so the scan starts again.
				// Each restart follows at least one destroyed constant, which bounds the loop.
				rescan = true;
				break;
			}
		}
	}
	if (constant->use_empty())
	{
		constant->destroyConstant();
		return true;
	}
	return destroyedSome;
}

bool IsSingleUseElementChain(Value *value)
{
	for (;;)
	{
		// Tested before the use count, because constants are shared and their number of uses says
		// nothing about this chain.
		if (isa<Constant>(value))
			return true;
		if (!value->hasOneUse())
			return false;
		auto *instruction = dyn_cast<Instruction>(value);
		if (instruction == nullptr)
			return true;
		if (isa<ExtractElementInst>(instruction) || isa<InsertElementInst>(instruction) ||
		    isa<ExtractValueInst>(instruction) || isa<InsertValueInst>(instruction))
		{
			// Follows the aggregate operand only; an inserted scalar is not examined.
			value = instruction->getOperand(0);
			continue;
		}
		if (isa<ShuffleVectorInst>(instruction))
		{
			// A shuffle has two vector inputs: the first is checked by recursion, the second by
			// continuing the loop.
			if (!IsSingleUseElementChain(instruction->getOperand(0)))
				return false;
			value = instruction->getOperand(1);
			continue;
		}
		return true;
	}
}
