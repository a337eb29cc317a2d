/*
 * Spurious-operation cleanup: seven steps in a fixed order over one
 * function.
 *
 * Where a rewrite would not be exact it is not made:
 * - the 64-bit add between a shift pair narrows only for a shift of exactly
 *   32, the one amount for which the 32-bit sum holds every bit the shift
 *   keeps;
 * - a conversion round trip through the "convert_" built-ins is dropped only
 *   when the middle type holds every value of the outer one and neither
 *   conversion saturates;
 * - a dot product folds only an `add` into its accumulator, the one
 *   operator the accumulator stands for;
 * - a null compare folds only for bases that cannot be null (a weak
 *   external global can).
 */
#include "passes/spurious_opts.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/cache_config_access.h"
#include "passes/ir_rewrite.h"
#include "passes/work_group_size_queries.h"

using namespace llvm;

// All amounts above 33 compare as 33. Two amounts such as 40 and 50 then look equal, but 33 is not
// a sign extension width, so FoldShiftPairs still rejects the pair.
static const uint64_t SHIFT_CAP = 33;
static const uint64_t NARROWING_SHIFT = 32;
static const char *const PACK_TO_HALF_PREFIX = "::ZUL:packToHalf";
static const char *const CONVERT_PREFIX = "convert_";
static const char *const SATURATING_SUFFIX = "_sat";
static const char *const DOT_U8_NAME = "_Z10ZUL::DotU8jjj";
static const char *const OPENCL_VERSION_METADATA = "opencl.ocl.version";
static const char *const GLOBAL_LOAD_PREFIX = "_Z25__builtin_ZUL_global_load";
static const char *const GLOBAL_STORE_PREFIX = "_Z26__builtin_ZUL_global_store";
static const unsigned MIN_MASKED_SHIFT_WIDTH = 32;

static bool IsSignExtensionWidth(uint64_t width)
{
	return width == 8 || width == 16 || width == 32;
}

/* Step 1: ashr(shl(x, c), c) becomes sext(trunc(x)); ((x << 32) + y) >> 32
 * on i64 becomes the 32-bit sum of x and the high half of y, extended. */
static bool FoldShiftPairs(Function &function)
{
	// The shifts are collected first because the rewrite inserts new instructions into the blocks
	// being walked. The constant amount also limits them to scalar shifts, for which
	// getIntegerBitWidth is valid.
	SmallVector<BinaryOperator *, 15> shifts;
	for (Instruction &instruction : instructions(function))
		if (instruction.getOpcode() == Instruction::Shl && isa<ConstantInt>(instruction.getOperand(1)))
			shifts.push_back(cast<BinaryOperator>(&instruction));

	// getZExtValue asserts on a value with more than 64 active bits, so that case is answered
	// before it is called.
	auto capped = [](const ConstantInt *amount)
	{ return amount->getValue().getActiveBits() > 64 ? SHIFT_CAP : std::min(amount->getZExtValue(), SHIFT_CAP); };

	ValueReplacementList replacements;
	for (BinaryOperator *shift : shifts)
	{
		Value *x = shift->getOperand(0);
		auto *amount = cast<ConstantInt>(shift->getOperand(1));
		uint64_t c = capped(amount);
		unsigned width = shift->getType()->getIntegerBitWidth();
		for (User *user : shift->users())
		{
			auto *u = dyn_cast<BinaryOperator>(user);
			if (u == nullptr)
				continue;
			if (u->getOpcode() == Instruction::AShr)
			{
				auto *back = dyn_cast<ConstantInt>(u->getOperand(1));
				// Both the amount and the width that remains must be 8, 16 or 32. An i32 pair by
				// 16 and an i64 pair by 32 pass; an i32 pair by 24 stays, since 24 is not in the
				// set.
				if (back == nullptr || capped(back) != c || !IsSignExtensionWidth(c) || c >= width ||
				    !IsSignExtensionWidth(width - c))
					continue;
				IRBuilder<> builder(u);
				// With x = 0x18000 on i32 and c = 16, the shifts give 0x80000000 and then
				// 0xFFFF8000; truncating to 0x8000 and sign-extending gives the same.
				Value *narrow = builder.CreateTrunc(x, builder.getIntNTy(unsigned(width - c)));
				replacements.Add(u, builder.CreateSExt(narrow, shift->getType()));
			}
			else if (u->getOpcode() == Instruction::Add && x->getType()->isIntegerTy(64) &&
			         amount->getValue() == NARROWING_SHIFT)
			{
				// x << 32 has a zero low half, so no carry rises out of y's low half, and the top
				// half is the low half of x plus the high half of y, modulo 2^32. With x = 1 and y
				// = 0x280000000 the 64-bit sum is 0x380000000, which shifts down to 3, and 1 + 2
				// is also 3.
				Value *y = u->getOperand(0) == shift ? u->getOperand(1) : u->getOperand(0);
				for (User *sumUser : u->users())
				{
					auto *v = dyn_cast<BinaryOperator>(sumUser);
					// Integer constants are unique within a context, so comparing pointers
					// compares type and value. The sum must be the value being shifted, not the
					// amount.
					if (v == nullptr || v->getOperand(0) != u || v->getOperand(1) != amount ||
					    (v->getOpcode() != Instruction::AShr && v->getOpcode() != Instruction::LShr))
						continue;
					IRBuilder<> builder(v);
					Value *high = builder.CreateLShr(y, amount);
					Value *sum = builder.CreateAdd(builder.CreateTrunc(x, builder.getInt32Ty()),
					                               builder.CreateTrunc(high, builder.getInt32Ty()));
					// The kind of right shift decides the upper 32 bits: ashr repeats the sign of
					// the sum, lshr clears them.
					replacements.Add(v, v->getOpcode() == Instruction::AShr ? builder.CreateSExt(sum, x->getType())
					                                                        : builder.CreateZExt(sum, x->getType()));
				}
			}
		}
	}
	bool changed = !replacements.pairs.empty();
	ApplyValueReplacements(replacements);
	return changed;
}

/* Step 2: an extract of the lane just inserted reads the inserted value; an
 * insert into the lane just inserted overwrites it. */
static bool ForwardLanes(Function &function)
{
	bool changed = NarrowWorkSizeArithmetic(function);
	SmallVector<Instruction *, 5> dead;
	for (Instruction &instruction : instructions(function))
	{
		auto *insert = dyn_cast<InsertElementInst>(&instruction);
		if (insert == nullptr)
			continue;
		Value *vector = insert->getOperand(0);
		Value *element = insert->getOperand(1);
		Value *index = insert->getOperand(2);
		// Overwriting inserts are only noted here, because setOperand would change this insert's
		// user list while it is being walked.
		SmallVector<InsertElementInst *, 4> overwriting;
		for (User *user : insert->users())
		{
			if (auto *extract = dyn_cast<ExtractElementInst>(user))
			{
				// Indices are compared by identity, which also covers a variable index when both
				// places use the same value. An i32 0 and an i64 0 are different constants and do
				// not match.
				if (extract->getIndexOperand() == index && extract->getVectorOperand() == insert)
				{
					extract->replaceAllUsesWith(element);
					dead.push_back(extract);
				}
			}
			else if (auto *later = dyn_cast<InsertElementInst>(user))
			{
				if (later->getOperand(2) == index && later->getOperand(0) == insert)
					overwriting.push_back(later);
			}
		}
		// insert(insert(v, a, 0), b, 0) becomes insert(v, b, 0): a is lost in both forms, and the
		// other lanes come from v.
		for (auto at = overwriting.rbegin(); at != overwriting.rend(); ++at)
		{
			(*at)->setOperand(0, vector);
			changed = true;
		}
		// An extract replaced above still uses the insert until the erase loop runs, so an insert
		// with such an extract is not queued. An insert that had no uses to begin with is queued
		// as well.
		if (insert->use_empty())
			dead.push_back(insert);
	}
	for (auto at = dead.rbegin(); at != dead.rend(); ++at)
		(*at)->eraseFromParent();
	return changed || !dead.empty();
}

static Type *ScalarOf(Type *type)
{
	// Peels nested vectors, arrays and typed pointers down to the innermost type. An opaque
	// pointer is returned as it is, having no element type.
	for (;;)
	{
		if (auto *vector = dyn_cast<VectorType>(type))
			type = vector->getElementType();
		else if (auto *array = dyn_cast<ArrayType>(type))
			type = array->getElementType();
		else if (auto *pointer = dyn_cast<PointerType>(type); pointer != nullptr && !pointer->isOpaque())
			type = pointer->getNonOpaquePointerElementType();
		else
			return type;
	}
}

/* Whether every value of the outer type survives the trip through the
 * middle type. */
static bool RoundTripIsExact(Type *outer, Type *middle)
{
	if (outer == middle)
		return true;
	if (outer->isIntegerTy() && middle->isIntegerTy())
		return middle->getIntegerBitWidth() > outer->getIntegerBitWidth();
	if (outer->isIntegerTy() && middle->isFloatingPointTy())
	{
		unsigned width = outer->getIntegerBitWidth();
		// A float has 24 significant bits, so every 16-bit integer fits, while 16777217 would come
		// back as 16777216. A double has 53, enough for 32-bit integers. Other formats are
		// accepted for at most 8 bits.
		if (middle->isFloatTy())
			return width <= 16;
		if (middle->isDoubleTy())
			return width <= 32;
		return width <= 8;
	}
	if (outer->isHalfTy() && middle->isFloatingPointTy())
		return middle->isFloatTy() || middle->isDoubleTy();
	// Every other pair counts as inexact, including a float sent through double.
	return false;
}

static CallInst *ConvertCall(Value *value, StringRef &baseName)
{
	// baseName is written for any direct call with arguments, even when null is returned, so it
	// has meaning only together with a non-null result. The argument check lets the caller read
	// argument 0.
	auto *call = dyn_cast<CallInst>(value);
	Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
	if (callee == nullptr || call->arg_size() == 0)
		return nullptr;
	baseName = GetDemangledBaseName(callee->getName(), false);
	return baseName.startswith(CONVERT_PREFIX) ? call : nullptr;
}

/* The signedness test of a conversion to its operand's own type. */
static bool SignednessAgrees(CallInst *call)
{
	// LLVM integers carry no sign, so equal types alone do not show that a conversion does
	// nothing. "convert_" is eight characters long, so index 8 is the first letter of the target
	// type: 'u' for uint, 'i' for int.
	StringRef name = GetDemangledBaseName(call->getCalledFunction()->getName(), true);
	if (name.empty())
		return false;
	bool targetUnsigned = name.size() > 8 && name[8] == 'u';
	char last = name.back();
	// The last letter is read as an Itanium type code: m, t, j and h are unsigned long, short, int
	// and char. "Dh" is half, so an h after a D does not count.
	bool sourceUnsigned = last == 'm' || last == 't' || last == 'j' ||
	                      (last == 'h' && !(name.size() >= 2 && name[name.size() - 2] == 'D'));
	return targetUnsigned == sourceUnsigned;
}

static bool IsOppositeConversionBack(Instruction *from, User *user)
{
	// The second conversion must return to exactly the type the first one started from. Only
	// signed integer conversions are recognised.
	auto *back = dyn_cast<Instruction>(user);
	if (back == nullptr || back->getType() != from->getOperand(0)->getType())
		return false;
	return (from->getOpcode() == Instruction::FPToSI && back->getOpcode() == Instruction::SIToFP) ||
	       (from->getOpcode() == Instruction::SIToFP && back->getOpcode() == Instruction::FPToSI);
}

/* Step 3. */
static bool FoldConversions(Function &function)
{
	bool changed = false;
	// Erasing waits until the loop is over so that the iteration stays valid; queued instructions
	// are skipped when the loop reaches them.
	InstructionEraseQueue queue;
	SmallPtrSet<Instruction *, 8> chained;
	for (Instruction &instruction : instructions(function))
	{
		if (queue.queue.count(&instruction) != 0)
			continue;
		if (auto *call = dyn_cast<CallInst>(&instruction))
		{
			Function *callee = call->getCalledFunction();
			if (callee == nullptr || call->arg_size() == 0)
				continue;
			StringRef base = GetDemangledBaseName(callee->getName(), false);
			Value *argument = call->getArgOperand(0);
			if (base.startswith(PACK_TO_HALF_PREFIX))
			{
				// A half that was extended and is packed again is the original half. The call is
				// not queued, so the use_empty test keeps one that was already bypassed from being
				// reported as a change again.
				auto *extension = dyn_cast<FPExtInst>(argument);
				if (extension != nullptr && extension->getOperand(0)->getType() == call->getType() &&
				    !call->use_empty())
				{
					call->replaceAllUsesWith(extension->getOperand(0));
					changed = true;
				}
				continue;
			}
			if (!base.startswith(CONVERT_PREFIX))
				continue;
			StringRef innerBase;
			CallInst *inner = ConvertCall(argument, innerBase);
			if (inner != nullptr && inner->getArgOperand(0)->getType() == call->getType())
			{
				// A short converted to int and back is dropped, since 32 bits exceed 16; an int
				// converted to float and back stays, since 32 bits exceed the 16 allowed. Only the
				// outer call is queued, as the inner one may have other users.
				Value *x = inner->getArgOperand(0);
				// The suffix is looked for anywhere in the name because a rounding mode can follow
				// it, as in convert_char_sat_rte.
				bool saturates = base.contains(SATURATING_SUFFIX) || innerBase.contains(SATURATING_SUFFIX);
				if (saturates || !RoundTripIsExact(ScalarOf(x->getType()), ScalarOf(inner->getType())))
					continue;
				call->replaceAllUsesWith(x);
				queue.Add(call);
				continue;
			}
			if (isa<CallInst>(argument) && inner == nullptr)
				continue;
			if (argument->getType() == call->getType() && SignednessAgrees(call))
			{
				call->replaceAllUsesWith(argument);
				queue.Add(call);
			}
			continue;
		}
		if (instruction.getOpcode() != Instruction::FPToSI && instruction.getOpcode() != Instruction::SIToFP)
			continue;
		if (chained.count(&instruction) != 0)
			continue;
		for (User *user : instruction.users())
		{
			if (!IsOppositeConversionBack(&instruction, user))
				continue;
			auto *second = cast<Instruction>(user);
			// In a chain of four conversions A, B, C, D the first two stay: uses of C go to A and
			// uses of D go to B. The walk collects C, D and whatever follows them.
			Instruction *firstOf[2] = {&instruction, second};
			SmallVector<Instruction *, 8> walk = {second};
			SmallVector<Instruction *, 8> further;
			while (!walk.empty())
			{
				Instruction *at = walk.pop_back_val();
				for (User *next : at->users())
				{
					// Entering a conversion in chained claims it: it is collected once, and the
					// outer loop will not start a new chain from it.
					if (!IsOppositeConversionBack(at, next) || !chained.insert(cast<Instruction>(next)).second)
						continue;
					further.push_back(cast<Instruction>(next));
					walk.push_back(cast<Instruction>(next));
				}
			}
			for (Instruction *conversion : further)
			{
				// Types alternate along the chain, so the same opcode also means the same result
				// type, which replaceAllUsesWith requires.
				Instruction *same = conversion->getOpcode() == firstOf[0]->getOpcode() ? firstOf[0] : firstOf[1];
				conversion->replaceAllUsesWith(same);
				queue.Add(conversion);
			}
			chained.insert(second);
			// The replacements may have added users to this instruction, so the walk over its user
			// list must not continue.
			break;
		}
	}
	changed |= queue.Size() != 0;
	EraseQueuedInstructions(queue);
	return changed;
}

static bool IsRedundantShiftMask(const APInt &mask, unsigned width)
{
	if (mask.isZero() || width < MIN_MASKED_SHIFT_WIDTH || mask.isAllOnes())
		return false;
	// The mask must be a run of low ones that covers every valid amount. For a 32-bit shift, 31
	// and 63 pass (32 and 64 are powers of two, not below 32), while 15 gives 16, which is too
	// small, and 30 gives 31, which is no power of two.
	APInt next = mask + 1;
	return next.isPowerOf2() && next.uge(width);
}

/* Step 4: the target masks shift amounts itself. */
static bool DropShiftMasks(Function &function)
{
	bool changed = false;
	for (Instruction &instruction : instructions(function))
	{
		if (!instruction.isShift())
			continue;
		auto *mask = dyn_cast<BinaryOperator>(instruction.getOperand(1));
		if (mask == nullptr || mask->getOpcode() != Instruction::And)
			continue;
		unsigned width = instruction.getType()->getScalarSizeInBits();
		auto *constant = dyn_cast<Constant>(mask->getOperand(1));
		if (constant == nullptr)
			continue;
		bool redundant = false;
		if (auto *scalar = dyn_cast<ConstantInt>(constant))
			redundant = IsRedundantShiftMask(scalar->getValue(), width);
		else if (auto *vector = dyn_cast<ConstantDataVector>(constant);
		         vector != nullptr && vector->getElementType()->isIntegerTy(width))
		{
			// Every lane has to pass on its own; a single lane of 15 in a 32-bit vector keeps the
			// whole mask.
			redundant = true;
			for (unsigned i = 0; i < vector->getNumElements() && redundant; ++i)
				redundant = IsRedundantShiftMask(APInt(width, vector->getElementAsInteger(i)), width);
		}
		if (!redundant)
			continue;
		// Only the shift's operand changes. The And stays in place, since it may have other users.
		instruction.setOperand(1, mask->getOperand(0));
		changed = true;
	}
	return changed;
}

static bool IsNeverNull(Value *base)
{
	// Globals without extern_weak linkage and stack slots qualify. Any other base, such as an
	// argument or a loaded pointer, counts as possibly null.
	if (auto *global = dyn_cast<GlobalVariable>(base))
		return !global->hasExternalWeakLinkage();
	return isa<AllocaInst>(base);
}

/* Step 5. */
static bool FoldNullCompares(Function &function)
{
	SmallVector<std::pair<ICmpInst *, bool>, 8> folds;
	for (Instruction &instruction : instructions(function))
	{
		auto *compare = dyn_cast<ICmpInst>(&instruction);
		if (compare == nullptr || !compare->getOperand(0)->getType()->isPointerTy())
			continue;
		bool nullFirst = isa<ConstantPointerNull>(compare->getOperand(0));
		bool nullSecond = isa<ConstantPointerNull>(compare->getOperand(1));
		// Exactly one side must be the null constant; the other is the pointer whose bases are
		// examined.
		if (nullFirst == nullSecond)
			continue;
		SmallPtrSet<Value *, 4> bases;
		SmallPtrSet<Value *, 8> visited;
		CollectPointerBases(compare->getOperand(nullFirst ? 1 : 0), bases, visited);
		// Without this test an empty set would pass the loop below and count as known although
		// nothing was found.
		if (bases.empty())
			continue;
		bool known = true;
		for (Value *base : bases)
			known &= IsNeverNull(base);
		if (!known)
			continue;
		bool result = false;
		// The pointer is non-null, so equality is decided outright, and an ordering depends on the
		// side null is on: p > null is true and null > p is false. The default case takes the
		// less-than forms, which hold when null comes first.
		switch (compare->getPredicate())
		{
		case CmpInst::ICMP_EQ:
			result = false;
			break;
		case CmpInst::ICMP_NE:
			result = true;
			break;
		case CmpInst::ICMP_UGT:
		case CmpInst::ICMP_SGT:
		case CmpInst::ICMP_UGE:
		case CmpInst::ICMP_SGE:
			result = nullSecond;
			break;
		default:
			result = nullFirst;
			break;
		}
		folds.emplace_back(compare, result);
	}
	InstructionEraseQueue queue(folds.size());
	for (auto &[compare, result] : folds)
	{
		compare->replaceAllUsesWith(ConstantInt::get(compare->getType(), result));
		queue.Add(compare);
	}
	EraseQueuedInstructions(queue);
	return !folds.empty();
}

/* Step 6: DotU8(a, b, 0) + z accumulates into DotU8(a, b, z). */
static bool FoldDotAccumulation(Function &function)
{
	Function *dot = function.getParent()->getFunction(DOT_U8_NAME);
	if (dot == nullptr)
		return false;
	InstructionEraseQueue queue;
	for (Instruction &instruction : instructions(function))
	{
		auto *call = dyn_cast<CallInst>(&instruction);
		// A single use means the sum is the call's only user, so the call can go together with it.
		// It also rules out a sum that adds the call to itself.
		if (call == nullptr || call->getCalledFunction() != dot || call->arg_size() != 3 || !call->hasOneUse())
			continue;
		auto *zero = dyn_cast<ConstantInt>(call->getArgOperand(2));
		auto *sum = dyn_cast<BinaryOperator>(call->user_back());
		// A sum of two such calls folds once: the second call becomes the accumulator of the new
		// one, so it has two users and fails the single-use test.
		if (zero == nullptr || !zero->isZero() || sum == nullptr || sum->getOpcode() != Instruction::Add ||
		    queue.queue.count(sum) != 0)
			continue;
		Value *z = sum->getOperand(0) == call ? sum->getOperand(1) : sum->getOperand(0);
		if (z->getType() != call->getArgOperand(2)->getType())
			continue;
		// The new call is placed at the sum, not at the old call, because z may be computed
		// between the two.
		CallInst *accumulated =
			CallInst::Create(dot->getFunctionType(), dot, {call->getArgOperand(0), call->getArgOperand(1), z}, "", sum);
		accumulated->setAttributes(call->getAttributes());
		sum->replaceAllUsesWith(accumulated);
		queue.Add(sum);
		queue.Add(call);
	}
	bool changed = queue.Size() != 0;
	EraseQueuedInstructions(queue);
	return changed;
}

static bool DeclaresFunctionWithPrefix(const Module &module, StringRef prefix)
{
	for (const Function &function : module)
		if (function.isDeclaration() && function.getName().startswith(prefix))
			return true;
	return false;
}

/* Step 7. */
static bool LowerGlobalAccesses(Function &function)
{
	Module &module = *function.getParent();
	if (module.getNamedMetadata(OPENCL_VERSION_METADATA) == nullptr ||
	    (!DeclaresFunctionWithPrefix(module, GLOBAL_LOAD_PREFIX) &&
	     !DeclaresFunctionWithPrefix(module, GLOBAL_STORE_PREFIX)))
		return false;
	// Calls are gathered before any is lowered, so that the walk does not run over instructions
	// being rewritten.
	SmallVector<CallInst *, 4> loads;
	SmallVector<CallInst *, 4> stores;
	for (Instruction &instruction : instructions(function))
	{
		auto *call = dyn_cast<CallInst>(&instruction);
		Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
		if (callee == nullptr || !callee->isDeclaration())
			continue;
		if (callee->getName().startswith(GLOBAL_LOAD_PREFIX))
			loads.push_back(call);
		else if (callee->getName().startswith(GLOBAL_STORE_PREFIX))
			stores.push_back(call);
	}
	bool changed = false;
	IRBuilder<> builder(function.getContext());
	for (CallInst *call : loads)
		changed |= LowerCacheConfigAccess(builder, call, builder.getInt32Ty(), CACHE_CONFIG_LOAD);
	for (CallInst *call : stores)
		changed |= LowerCacheConfigAccess(builder, call, builder.getInt32Ty(), CACHE_CONFIG_STORE);
	return changed;
}

PreservedAnalyses EliminateSpuriousOptsPass::run(Function &function, FunctionAnalysisManager &)
{
	if (function.isDeclaration())
		return PreservedAnalyses::all();
	bool changed = FoldShiftPairs(function);
	// |= does not short-circuit, so every step runs whatever the earlier ones returned.
	changed |= ForwardLanes(function);
	changed |= FoldConversions(function);
	changed |= DropShiftMasks(function);
	changed |= FoldNullCompares(function);
	changed |= FoldDotAccumulation(function);
	changed |= LowerGlobalAccesses(function);
	if (!changed)
		return PreservedAnalyses::all();
	// These analyses are reported as still valid after any of the steps. A step that adds or
	// removes blocks or branches would have to give up the CFG and dominator tree entries.
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	preserved.preserve<APIInfoAnalysis>();
	preserved.preserve<DominatorTreeAnalysis>();
	return preserved;
}
