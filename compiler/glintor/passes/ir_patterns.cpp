/*
 * Small predicates and builders over LLVM IR.
 */
#include "passes/ir_patterns.h"

#include <algorithm>
#include <deque>
#include <functional>

#include <llvm/Analysis/DivergenceAnalysis.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Operator.h>

#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "target/qlu_intrinsics.h"

using namespace llvm;

// Answers questions about single values, pointers, types and blocks, and builds a few small
// instructions for the passes that ask. The predicates look only at the IR in front of them and
// keep no state between calls; where a walk needs memory, it is a set or counter that lives in the
// call or is handed in by the caller. Several of them follow operands backwards or users forwards
// until a case decides the answer. The sort-key functions belong together: a list ordered by
// CompareByTypeSortKey is what FindByTypeSortKey searches.
static const char *const OFFSET_GEP_NAME = "Offset";
static const char *const DYN_INDEX_ALLOCA_NAME = "LowerDynIndexAlloca";
static const char *const RAY_QUERY_TYPE_NAME = "ZUL::RayQueryType";
static const char *const FMA_NAME = "_Z3fmafff";

static const unsigned GLOBAL_SPACE = 1;
static const unsigned CONSTANT_SPACE = 2;

/* Memory-access flag words of a call's flag and scope operands. */
static const uint32_t FIRST_SCOPE = 1;
static const uint32_t LAST_SCOPE = 4;
// Scopes start at 1, so the lowest scope bit in use is 14 and the highest 17.
static const uint32_t SCOPE_BIT_BASE = 13;
static const uint32_t ACCESS_FLAG_BIT = 2;

/* Type sort keys: floating types are marked, vectors keep their count above. */
static const uint32_t FLOAT_KEY_MARK = 0x8000;
// Leaves the low 16 bits to the element's key, the floating mark 0x8000 among them.
static const uint32_t VECTOR_COUNT_SHIFT = 16;

/* The operand of the fma built-in that adds. */
static const unsigned FMA_ADDEND = 2;

// Peels constant addends off recursively and sums them: (x + 4) + 8 first yields {x, 4} for the
// inner sum and then {x, 12}. A null base means either a plain constant, given as the offset, or a
// value that did not split, given as offset 0; a caller who cares must tell the two apart.
std::pair<Value *, int32_t> SplitConstantOffset(Value *value)
{
	bool isZeroExtension = false;
	if (Value *inner = StripIntegerExtension(value, isZeroExtension))
		value = inner;
	if (auto *constant = dyn_cast<ConstantInt>(value))
		return {nullptr, static_cast<int32_t>(constant->getValue().getLoBits(32).getZExtValue())};
	auto *op = dyn_cast<Operator>(value);
	if (op == nullptr || (op->getOpcode() != Instruction::Add && op->getOpcode() != Instruction::Or))
		return {nullptr, 0};
	// Only the second operand is looked at, where LLVM's canonical form puts the constant.
	auto *addend = dyn_cast<ConstantInt>(op->getOperand(1));
	if (addend == nullptr)
		return {nullptr, 0};
	auto [base, offset] = SplitConstantOffset(op->getOperand(0));
	/* Offsets wrap at 32 bits, as the address arithmetic does. */
	uint32_t sum =
		static_cast<uint32_t>(offset) + static_cast<uint32_t>(addend->getValue().getLoBits(32).getZExtValue());
	return {base != nullptr ? base : op->getOperand(0), static_cast<int32_t>(sum)};
}

// Removes one extension and no more. The flag is written only on success, so it means nothing
// after a null result. Operator covers constant expressions as well as instructions.
Value *StripIntegerExtension(Value *value, bool &isZeroExtension)
{
	auto *op = dyn_cast<Operator>(value);
	if (op == nullptr || (op->getOpcode() != Instruction::ZExt && op->getOpcode() != Instruction::SExt))
		return nullptr;
	isZeroExtension = op->getOpcode() == Instruction::ZExt;
	return op->getOperand(0);
}

// The offset counts elements of the pointee, not bytes, and may be negative. The new instruction
// stands in front of `before` and takes its metadata.
GetElementPtrInst *CreateOffsetGEP(Value *pointer, int32_t offset, Instruction *before)
{
	Type *element = pointer->getType()->getScalarType()->getPointerElementType();
	// The cast sign-extends, so -1 reaches the i32 index as -1.
	Value *index = ConstantInt::get(Type::getInt32Ty(pointer->getContext()), static_cast<uint64_t>(offset), true);
	auto *gep = GetElementPtrInst::Create(element, pointer, index, OFFSET_GEP_NAME, before);
	CopyInstructionMetadata(before, gep);
	return gep;
}

Constant *ToI32ConstantVector(Constant *vector)
{
	auto *type = dyn_cast<FixedVectorType>(vector->getType());
	if (type == nullptr)
		return vector;
	Type *i32 = Type::getInt32Ty(vector->getContext());
	SmallVector<Constant *, 16> elements;
	for (unsigned i = 0; i < type->getNumElements(); ++i)
	{
		// Undef elements stay undef instead of taking a value.
		Constant *element = vector->getAggregateElement(i);
		if (element == nullptr || isa<UndefValue>(element))
			elements.push_back(UndefValue::get(i32));
		else if (element->getType() == i32)
			elements.push_back(element);
		else if (auto *integer = dyn_cast<ConstantInt>(element))
			elements.push_back(ConstantInt::get(i32, integer->getValue().zextOrTrunc(32)));
		else
			return vector; /* not an integer vector: nothing to do */
	}
	return ConstantVector::get(elements);
}

// Yields a word only when both operands exist and are constants. Scope 2 with a nonzero flag gives
// bit 15 and bit 1, 0x8002; a scope outside 1 to 4 adds no bit but does not make the call fail.
Optional<uint32_t> MemoryAccessFlagsFromCall(const CallBase &call, unsigned flagOperand, unsigned scopeOperand)
{
	if (flagOperand >= call.arg_size() || scopeOperand >= call.arg_size())
		return None;
	auto *flag = dyn_cast<ConstantInt>(call.getArgOperand(flagOperand));
	auto *scope = dyn_cast<ConstantInt>(call.getArgOperand(scopeOperand));
	if (flag == nullptr || scope == nullptr)
		return None;
	uint32_t word = 0;
	// Saturates for constants wider than 64 bits, so a huge scope cannot be cut down into the
	// valid range.
	uint64_t scopeValue = scope->getValue().getLimitedValue();
	if (scopeValue >= FIRST_SCOPE && scopeValue <= LAST_SCOPE)
		word |= 1u << (SCOPE_BIT_BASE + scopeValue);
	if (!flag->isZero())
		word |= ACCESS_FLAG_BIT;
	return word;
}

static bool IsQluCall(const Value *value, QluIntrinsic intrinsic)
{
	auto *call = dyn_cast<CallBase>(value);
	if (call == nullptr)
		return false;
	// An indirect call has no Function here and never matches.
	auto *callee = dyn_cast<Function>(call->getCalledOperand());
	if (callee == nullptr)
		return false;
	Optional<QluIntrinsic> found = LookupQluIntrinsic(*callee);
	return found.hasValue() && *found == intrinsic;
}

bool MayTouchGlobalMemoryBefore(const Instruction &instruction)
{
	const BasicBlock &entry = instruction.getFunction()->getEntryBlock();
	// Outside the entry block the instructions that ran before are not simply those above, so the
	// answer is the cautious one.
	if (instruction.getParent() != &entry)
		return true;
	for (const Instruction &earlier : entry)
	{
		if (&earlier == &instruction)
			break;
		const Value *address = nullptr;
		if (auto *store = dyn_cast<StoreInst>(&earlier))
			address = store->getPointerOperand();
		else if (auto *exchange = dyn_cast<AtomicCmpXchgInst>(&earlier))
			address = exchange->getPointerOperand();
		else if (auto *update = dyn_cast<AtomicRMWInst>(&earlier))
			address = update->getPointerOperand();
		if (address != nullptr && address->getType()->getPointerAddressSpace() == GLOBAL_SPACE)
			return true;
		// Counts whatever address space its operand has.
		if (IsQluCall(&earlier, QluIntrinsic::burststore))
			return true;
	}
	return false;
}

// Walks breadth first from the value through its operands. Only instructions are queued, so
// arguments and constants end a path without an objection.
bool IsFedByInvariantLoads(Value *value)
{
	std::deque<Instruction *> pending;
	SmallPtrSet<Instruction *, 16> seen;
	auto enqueue = [&](Value *operand)
	{
		if (auto *instruction = dyn_cast<Instruction>(operand))
			if (seen.insert(instruction).second)
				pending.push_back(instruction);
	};
	enqueue(value);
	while (!pending.empty())
	{
		Instruction *instruction = pending.front();
		pending.pop_front();
		if (isa<FenceInst>(instruction) || isa<AtomicCmpXchgInst>(instruction) || isa<AtomicRMWInst>(instruction))
			return false;
		if (auto *store = dyn_cast<StoreInst>(instruction))
			if (store->getOrdering() != AtomicOrdering::NotAtomic)
				return false;
		const Value *address = nullptr;
		if (auto *load = dyn_cast<LoadInst>(instruction))
			address = load->getPointerOperand();
		else if (IsQluCall(instruction, QluIntrinsic::burstload))
			address = cast<CallBase>(instruction)->getArgOperand(0);
		if (address != nullptr)
		{
			unsigned space = address->getType()->getPointerAddressSpace();
			if (space == GLOBAL_SPACE)
				return !MayTouchGlobalMemoryBefore(*instruction);
			// A load from constant space goes on to the operands that form its address; a space
			// that is neither global nor constant settles the answer at once.
			if (space != CONSTANT_SPACE)
				return false;
		}
		for (Value *operand : instruction->operands())
			enqueue(operand);
	}
	return true;
}

// Follows the pointer through getelementptrs and phis; a store, a call or a cast among the users
// makes it fail. A phi already in the set is passed over, so an unrelated query should start with
// an empty set.
bool IsPointerOnlyReadFrom(Value *pointer, SmallPtrSetImpl<PHINode *> &visitedPhis)
{
	for (User *user : pointer->users())
	{
		if (!isa<Instruction>(user) || isa<LoadInst>(user))
			continue;
		if (isa<GetElementPtrInst>(user))
		{
			if (!IsPointerOnlyReadFrom(user, visitedPhis))
				return false;
			continue;
		}
		if (auto *phi = dyn_cast<PHINode>(user))
		{
			if (visitedPhis.insert(phi).second && !IsPointerOnlyReadFrom(phi, visitedPhis))
				return false;
			continue;
		}
		if (auto *compare = dyn_cast<CmpInst>(user))
		{
			// A test against null reads nothing through the pointer and is harmless, but only in
			// the form with the pointer on the left.
			if (compare->getOperand(0) == pointer && isa<ConstantPointerNull>(compare->getOperand(1)))
				continue;
			return false;
		}
		return false;
	}
	return true;
}

// Adds to useCount without resetting it, so the caller sets the start value. A getelementptr
// counts as well as the loads behind it: one with two loads adds 3. After a false result the count
// covers only the uses seen so far.
bool AreAllUsesLoads(Value *value, uint32_t &useCount)
{
	for (User *user : value->users())
	{
		++useCount;
		if (isa<LoadInst>(user))
			continue;
		auto *op = dyn_cast<Operator>(user);
		if (op != nullptr && op->getOpcode() == Instruction::GetElementPtr && AreAllUsesLoads(user, useCount))
			continue;
		return false;
	}
	return true;
}

// Equality and not a mask test: the word has to be exactly one of the three classes.
static bool IsSingleClass(uint32_t spaceClass)
{
	return spaceClass == POINTER_CLASS_GLOBAL || spaceClass == POINTER_CLASS_LOCAL ||
	       spaceClass == POINTER_CLASS_PRIVATE;
}

bool PointerHasSingleAddressSpace(Value *pointer, PointerInfoCache &cache)
{
	if (isa<CallBase>(pointer) && !pointer->use_empty())
		return false;
	Type *type = pointer->getType();
	for (User *user : pointer->users())
	{
		if (user->getType() == type || (user->getType()->isPointerTy() && type->isPointerTy() &&
		                                user->getType()->getPointerAddressSpace() == type->getPointerAddressSpace()))
		{
			if (user != pointer && !PointerHasSingleAddressSpace(user, cache))
				return false;
			continue;
		}
		if (auto *compare = dyn_cast<CmpInst>(user))
		{
			uint32_t spaceClass = cache.ClassifyPointerAddressSpaces(compare->getOperand(0));
			// The null constant belongs to no particular space here and must not widen the class
			// of the other side.
			if (!isa<ConstantPointerNull>(compare->getOperand(1)))
				spaceClass |= cache.ClassifyPointerAddressSpaces(compare->getOperand(1));
			if (!IsSingleClass(spaceClass))
				return false;
		}
	}
	return IsSingleClass(cache.ClassifyPointerAddressSpaces(pointer));
}

static bool ContainsRayQueryType(Type *type, SmallPtrSetImpl<Type *> &seen)
{
	if (auto *structure = dyn_cast<StructType>(type))
		if (structure->hasName())
			return structure->getName() == RAY_QUERY_TYPE_NAME;
	// A type met again has already been searched and adds nothing.
	if (!seen.insert(type).second)
		return false;
	for (Type *contained : type->subtypes())
		if (ContainsRayQueryType(contained, seen))
			return true;
	if (type->isPointerTy() && ContainsRayQueryType(type->getPointerElementType(), seen))
		return true;
	return false;
}

bool ContainsRayQueryType(Type *type)
{
	SmallPtrSet<Type *, 8> seen;
	return ContainsRayQueryType(type, seen);
}

// i32 gives 32, float gives 0x8020 and <4 x float> gives 0x48020. Types that are neither numbers
// nor fixed vectors of them, pointers for instance, share the key 0.
uint32_t TypeSortKey(Type *type)
{
	if (auto *vector = dyn_cast<FixedVectorType>(type))
		return (vector->getNumElements() << VECTOR_COUNT_SHIFT) | TypeSortKey(vector->getElementType());
	if (type->isIntegerTy())
		return type->getIntegerBitWidth();
	if (type->isFloatingPointTy())
		return static_cast<uint32_t>(type->getPrimitiveSizeInBits().getFixedSize()) | FLOAT_KEY_MARK;
	return 0;
}

namespace
{

constexpr unsigned SORTED_CONTAINED_TYPE = 2;

// For a call the contained types are those of the function type: index 0 is the return type and 1
// the first parameter, so index 2 is the second parameter. Null when there are too few, which
// sorts as key 0.
Type *SortedContainedType(const Instruction *instruction)
{
	Type *outer = instruction->getType();
	if (auto *call = dyn_cast<CallBase>(instruction))
		outer = call->getFunctionType();
	return outer->getNumContainedTypes() > SORTED_CONTAINED_TYPE ? outer->getContainedType(SORTED_CONTAINED_TYPE)
	                                                             : nullptr;
}

uint32_t InstructionSortKey(const Instruction *instruction)
{
	Type *type = SortedContainedType(instruction);
	return type ? TypeSortKey(type) : 0;
}

} // namespace

bool CompareByTypeSortKey(const Instruction *a, const Instruction *b)
{
	return InstructionSortKey(a) < InstructionSortKey(b);
}

// Requires a list sorted with CompareByTypeSortKey; in another order the binary search may miss
// its entry.
Instruction *FindByTypeSortKey(ArrayRef<Instruction *> sorted, Type *type)
{
	const uint32_t key = TypeSortKey(type);
	auto found =
		std::lower_bound(sorted.begin(), sorted.end(), key,
	                     [](const Instruction *entry, uint32_t wanted) { return InstructionSortKey(entry) < wanted; });
	// lower_bound may stop at a greater key, and different types can share a key, so the type
	// itself is compared as well.
	if (found == sorted.end() || SortedContainedType(*found) != type)
		return nullptr;
	return *found;
}

// Orders by the address of the type, which groups equal types but says nothing lasting about their
// order: it can differ from run to run. std::greater gives a total order on pointers, which the
// plain operator does not promise. Both instructions need an operand 0.
bool OrderByInnermostElementType(const Instruction *a, const Instruction *b)
{
	Type *left = GetInnermostElementType(a->getOperand(0)->getType());
	Type *right = GetInnermostElementType(b->getOperand(0)->getType());
	return std::greater<Type *>()(left, right);
}

bool IsGetLocalIdZero(const Value *value)
{
	if (!IsQluCall(value, QluIntrinsic::ugetlocalid))
		return false;
	auto *component = dyn_cast<ConstantInt>(cast<CallBase>(value)->getArgOperand(0));
	return component != nullptr && component->isZero();
}

// An index out of range or an entry from another block is a plain no, so callers need not check
// first. For an i1 phi, zero means false.
bool IsPhiIncomingZero(const PHINode &phi, unsigned index, const BasicBlock *block)
{
	if (index >= phi.getNumIncomingValues() || phi.getIncomingBlock(index) != block)
		return false;
	auto *value = dyn_cast<ConstantInt>(phi.getIncomingValue(index));
	return value != nullptr && value->isZero();
}

// Recognizes the join of a short-circuit condition: a block made only of an i1 phi and the branch
// on it, where `predecessor` supplies false. Control from there always takes the false edge.
BasicBlock *MatchBooleanPhiBranchBlock(BasicBlock *block, const BasicBlock *predecessor)
{
	if (block->size() != 2)
		return nullptr;
	auto *phi = dyn_cast<PHINode>(&block->front());
	auto *branch = dyn_cast<BranchInst>(block->getTerminator());
	// The single use matters: the branch is then the only reader of the phi.
	if (phi == nullptr || branch == nullptr || !branch->isConditional() || !phi->getType()->isIntegerTy(1) ||
	    phi->getNumIncomingValues() != 2 || branch->getCondition() != phi || !phi->hasOneUse())
		return nullptr;
	for (unsigned i = 0; i < 2; ++i)
		if (IsPhiIncomingZero(*phi, i, predecessor))
			return block;
	return nullptr;
}

// Returns the index of the one operand that passes the test, 0 or 1. If both or neither pass, the
// choice is not clear and the answer is -1, as it is for an add without the no-signed-wrap flag.
int SelectAddOperandByTest(function_ref<bool(const Value &)> test, const Value *value)
{
	auto *add = dyn_cast<BinaryOperator>(value);
	if (add == nullptr || add->getOpcode() != Instruction::Add || !add->hasNoSignedWrap())
		return -1;
	bool left = test(*add->getOperand(0));
	bool right = test(*add->getOperand(1));
	if (left == right)
		return -1;
	return left ? 0 : 1;
}

bool IsFmaCallName(const CallBase &call)
{
	const Function *callee = call.getCalledFunction();
	return callee != nullptr && callee->getName() == FMA_NAME;
}

// A chain goes on only if the value's single use is the addend of another fma call. No use,
// several uses or use as a multiplicand all end it.
bool EndsFmaChain(const Value *value)
{
	if (!value->hasOneUse())
		return true;
	const Use &use = *value->use_begin();
	auto *call = dyn_cast<CallBase>(use.getUser());
	// The callee is an operand of the call too, and getArgOperandNo may be asked only about
	// arguments.
	if (call == nullptr || !IsFmaCallName(*call) || !call->isArgOperand(&use))
		return true;
	return call->getArgOperandNo(&use) != FMA_ADDEND;
}

// The range is half open: 0 and 64 promise values from 0 to 63. Equal bounds produce no range
// node, and setting that null removes a range already attached.
void AttachRangeMetadata(Instruction *instruction, uint64_t low, uint64_t high)
{
	unsigned width = instruction->getType()->getScalarSizeInBits();
	MDBuilder builder(instruction->getContext());
	instruction->setMetadata(LLVMContext::MD_range, builder.createRange(APInt(width, low), APInt(width, high)));
}

// The slot lies in address space 0 and is allocated where the insertion point stands, so a point
// inside a loop would allocate in each round.
Value *CreateDynIndexAlloca(Instruction *insertionPoint, Type *type)
{
	return new AllocaInst(type, 0, DYN_INDEX_ALLOCA_NAME, insertionPoint);
}

bool IsFloatOperation(const llvm::Instruction &instruction)
{
	// Tested first because a comparison yields i1, which the type test at the end would reject.
	if (llvm::isa<llvm::FCmpInst>(instruction))
	{
		return true;
	}
	// These only move elements around and compute nothing, even when the elements are floats.
	if (llvm::isa<llvm::ExtractElementInst>(instruction) || llvm::isa<llvm::InsertElementInst>(instruction) ||
	    llvm::isa<llvm::ShuffleVectorInst>(instruction))
	{
		return false;
	}
	// The result type decides the rest: an integer-to-float conversion counts, a float-to-integer
	// one does not.
	return instruction.getType()->isFPOrFPVectorTy();
}
