/*
 * Buffer pointer-cast lowering. Every pointer derived from a buffer-like
 * object is followed from the object through casts, address arithmetic,
 * phis, selects and calls, carrying where it points inside the object as IR
 * values (a byte offset and, where whole, a register offset). Below a cast
 * that reinterprets the object, loads, stores and constant-buffer reads are
 * handed to the register-level rebuilding (buffer_register_access.cpp);
 * functions that receive the pointer under another element type get a
 * clone per (function, argument, element type) whose body is lowered the
 * same way.
 */
#include "passes/buffer_pointer_casts.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/GetElementPtrTypeIterator.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/NoFolder.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/buffer_cast_lowering.h"
#include "passes/pointer_info.h"
#include "passes/pointer_retyping.h"
#include "passes/preserved_analyses.h"
#include "passes/struct_padding.h"

using namespace llvm;

// Finds accesses that reach an object through a pointer of an unfitting type and steers them to
// the code that rebuilds them. run takes the globals first, then the arguments and allocas of
// function bodies; CollectUsesToLower keeps the uses below which UseNeedsLowering meets a
// mismatch, and LowerBufferPointerUse works them off on a stack, LowerOne picking the step by
// instruction kind. The offsets map ties the steps together: a pointer's entry has to be set
// before its uses are followed. Replaced instructions stay in the IR until Finish, because the
// stack and the maps still hold plain pointers to them.
static const char *const CONSTANT_BUFFER_INDEX = "ZUL::ConstantBufferIndex";

// Strips arrays and vectors, then asks the same of the struct members in turn and compares
// neighbouring widths. For { [3 x <4 x float>], i32 } the members give float and i32, equal in
// width, so the answer is i32 and not mixed; { i32, i16 } is mixed.
Type *GetRegisterElementType(Type *type, const AddressSpaceInfo &info, bool *mixed)
{
	while (isa<ArrayType>(type) || isa<FixedVectorType>(type))
		type = isa<ArrayType>(type) ? type->getArrayElementType() : cast<FixedVectorType>(type)->getElementType();
	/* No register holds a value of unknown size. */
	if (isa<ScalableVectorType>(type))
		return nullptr;
	auto *structure = dyn_cast<StructType>(type);
	if (structure == nullptr)
		return type;
	Type *result = nullptr;
	uint32_t width = 0;
	bool isMixed = false;
	for (Type *member : structure->elements())
	{
		Type *element = GetRegisterElementType(member, info, &isMixed);
		// A member without a sized register element, such as an empty struct, leaves width and
		// result as they were, so it cannot make the struct mixed.
		if (element == nullptr || !element->isSized())
			continue;
		/* The register element of a member is a scalar, whose width is
		 * the struct padding rewrite's register part size. */
		uint32_t memberWidth = GetRegisterPartSize(element, *info.dataLayout);
		if (result != nullptr && memberWidth != width)
			isMixed = true;
		width = memberWidth;
		result = element;
	}
	if (isMixed)
	{
		// The flag is raised here but not cleared, so the caller has to start it at false. That
		// lets AreBufferCompatible share one flag between two types, and lets a mixed inner struct
		// make the outer one mixed.
		if (mixed != nullptr)
			*mixed = true;
		return Type::getInt32Ty(type->getContext());
	}
	return result;
}

// Compares the scalars the two types are kept in, not the types themselves. i32 against double
// passes, since 4 and 8 are both multiples of 4; i16 against i32 fails. A mixed struct on either
// side, or a type without a sized register element, fails as well.
bool AreBufferCompatible(Type *a, Type *b, const AddressSpaceInfo &info)
{
	bool mixed = false;
	Type *registerA = GetRegisterElementType(a, info, &mixed);
	Type *registerB = GetRegisterElementType(b, info, &mixed);
	if (mixed || registerA == nullptr || registerB == nullptr || !registerA->isSized() || !registerB->isSized())
		return false;
	// Equal size is not enough here: half against i16 counts as a reinterpretation.
	if (registerA->isHalfTy() != registerB->isHalfTy())
		return false;
	if (registerA->isPointerTy() != registerB->isPointerTy())
	{
		Type *pointer = registerA->isPointerTy() ? registerA : registerB;
		// The side that is not a pointer is measured as a whole type, not by its scalar: <2 x i32>
		// fits a pointer of two dwords although one i32 does not.
		Type *other = registerA->isPointerTy() ? b : a;
		return info.GetTypeSizeInDwords(other) == info.GetPointerSizeInDwords(pointer->getPointerAddressSpace());
	}
	uint64_t sizeA = info.GetTypeAllocSize(registerA);
	uint64_t sizeB = info.GetTypeAllocSize(registerB);
	return sizeA == sizeB || (sizeA % 4 == 0 && sizeB % 4 == 0);
}

bool IsLowerableBufferPointer(Value *pointer, PointerInfoCache &cache)
{
	auto *type = dyn_cast<PointerType>(pointer->getType());
	if (type == nullptr)
		return false;
	unsigned space = type->getAddressSpace();
	switch (space)
	{
	case QLU_AS_CONSTANT:
	{
		// Both conditions matter: without a base object there are no registers to count from, and
		// once the pointer escapes, the object can be reached through uses that the walk from it
		// does not see.
		Value *base = cache.GetPointerBaseObject(pointer);
		return base != nullptr && !cache.MayPointerEscape(base);
	}
	case QLU_AS_GENERIC:
		return cache.ClassifyPointerAddressSpaces(pointer) == POINTER_CLASS_PRIVATE;
	default:
		/* 10 holds the uniform, push-constant and shader-record buffers;
		 * 12 to 15 and 23 the stage inputs and outputs. */
		return space == 10 || (space >= 12 && space <= 15) || (space >= 17 && space <= 23);
	}
}

static Type *PointeeOf(Value *value)
{
	return value->getType()->getPointerElementType();
}

static bool IsConstantBufferIndexCall(const CallBase *call)
{
	const Function *callee = call->getCalledFunction();
	return callee != nullptr && callee->hasName() &&
	       GetDemangledBaseName(callee->getName(), false).startswith(CONSTANT_BUFFER_INDEX);
}

// The callback takes an erased value out of the pointer cache, which would otherwise keep answers
// for an instruction that is gone.
BufferCastLowering::BufferCastLowering(Module &module, PointerInfoCache &cache, uint32_t sourceKind)
	: module(module), layout(module.getDataLayout()), cache(cache), sourceKind(sourceKind),
	  eraseQueue(0, [&cache](Value *value) { cache.RemoveErasedPointerFromCache(value); })
{
	InitAddressSpaceInfo(info, module);
}

// Gives 0 for unsized and scalable types. Callers read 0 as a type that cannot be laid out in
// registers and give up, so a new caller that divides by the result has to test it first.
uint64_t BufferCastLowering::AllocSize(Type *type) const
{
	if (!type->isSized())
		return 0;
	TypeSize size = layout.getTypeAllocSize(type);
	return size.isScalable() ? 0 : size.getFixedSize();
}

Value *BufferCastLowering::BaseObject(Value *pointer)
{
	Value *base = cache.GetPointerBaseObject(pointer);
	return base != nullptr && base->getType()->isPointerTy() ? base : nullptr;
}

// Constants, globals and arguments pass through untouched. The test is made at the moment of the
// call, so call it after the last new user has been built; a value that is still used is not
// remembered for later.
void BufferCastLowering::QueueIfUnused(Value *value)
{
	if (isa<Instruction>(value) && value->use_empty())
		eraseQueue.Add(value);
}

// Remembers an offset instruction so that Finish can remove it if no access ends up using it. It
// returns its argument so that it can wrap a creation. Finish reads the list through weak handles,
// which become null when an instruction goes away earlier.
Value *BufferCastLowering::Track(Value *value)
{
	if (isa<Instruction>(value))
		offsetInstructions.emplace_back(value);
	return value;
}

// Both operands are sign-extended to the wider of the two, as address indices are signed: an i32
// and an i64 give an i64 result. Two constants fold to a constant, adding zero or multiplying by
// one gives the other operand, and so on for a constant first operand; otherwise an instruction is
// placed before the given one.
Value *BufferCastLowering::BuildOffsetArithmetic(unsigned opcode, Value *a, Value *b, const char *name,
                                                 Instruction *before)
{
	uint64_t width = std::max(AllocSize(a->getType()), AllocSize(b->getType()));
	Type *type = IntegerType::get(module.getContext(), static_cast<unsigned>(8 * width));
	IRBuilder<> builder(before);
	a = builder.CreateSExt(a, type);
	b = builder.CreateSExt(b, type);
	Track(a);
	Track(b);
	auto *constantA = dyn_cast<ConstantInt>(a);
	auto *constantB = dyn_cast<ConstantInt>(b);
	const bool isAdd = opcode == Instruction::Add;
	if (constantA != nullptr && constantB != nullptr)
		return ConstantInt::get(type, isAdd ? constantA->getValue() + constantB->getValue()
		                                    : constantA->getValue() * constantB->getValue());
	if (constantA != nullptr)
	{
		if (constantA->isZero())
			return isAdd ? b : constantA;
		if (!isAdd && constantA->isOne())
			return b;
		// A lone constant first operand moves to second place. ExtractAtDynamicOffset looks for
		// the factor of a multiplication in operand 1, so this order is part of what it relies on.
		return Track(builder.CreateBinOp(static_cast<Instruction::BinaryOps>(opcode), b, a, name));
	}
	return Track(builder.CreateBinOp(static_cast<Instruction::BinaryOps>(opcode), a, b, name));
}

// The root is register 0 and byte 0 of itself, and offsets further down are sums on top of this
// entry. The uses are listed and not lowered yet, so the IR is unchanged when this returns.
void BufferCastLowering::CollectUsesToLower(Value *root, std::vector<std::pair<User *, unsigned>> &uses)
{
	Type *i32 = Type::getInt32Ty(module.getContext());
	offsets[root] = {ConstantInt::get(i32, 0), ConstantInt::get(i32, 0)};
	for (Use &use : root->uses())
		if (UseNeedsLowering(use, PointeeOf(root)))
			uses.emplace_back(use.getUser(), use.getOperandNo());
}

// Searches what can be reached from one use and stops at the first access that does not fit the
// tracked type. The visited set is keyed by use, so a phi that leads back to itself ends the
// search instead of repeating it.
bool BufferCastLowering::UseNeedsLowering(Use &start, Type *elementType)
{
	SmallVector<std::pair<Use *, Type *>, 16> work{{&start, elementType}};
	SmallPtrSet<Use *, 32> visited;
	auto pushUses = [&](Value *value, Type *type)
	{
		for (Use &use : value->uses())
			work.emplace_back(&use, type);
	};
	while (!work.empty())
	{
		auto [use, type] = work.pop_back_val();
		if (!visited.insert(use).second)
			continue;
		auto *user = dyn_cast<Instruction>(use->getUser());
		if (user == nullptr)
			continue;
		// The tracked type deliberately survives a cast: later accesses are compared with what the
		// object holds, not with the pointee the cast claims. A float object cast to an i16
		// pointer is therefore caught at the i16 load.
		if (isa<PHINode>(user) || isa<SelectInst>(user) || isa<BitCastInst>(user) || isa<AddrSpaceCastInst>(user))
			pushUses(user, type);
		else if (auto *load = dyn_cast<LoadInst>(user))
		{
			if (!AreBufferCompatible(load->getType(), type, info))
				return true;
			// A loaded pointer leads to another object, so the search goes on with that pointer's
			// own pointee as the tracked type.
			if (load->getType()->isPointerTy() && IsLowerableBufferPointer(load, cache))
				pushUses(load, PointeeOf(load));
		}
		else if (auto *store = dyn_cast<StoreInst>(user))
		{
			if (!AreBufferCompatible(store->getValueOperand()->getType(), type, info))
				return true;
		}
		else if (auto *gep = dyn_cast<GetElementPtrInst>(user))
		{
			if (!AreBufferCompatible(gep->getSourceElementType(), type, info))
				return true;
			pushUses(gep, gep->getResultElementType());
		}
		else if (isa<AtomicCmpXchgInst>(user) || isa<AtomicRMWInst>(user))
		{
			if (!AreBufferCompatible(user->getOperand(user->getNumOperands() - 1)->getType(), type, info))
				return true;
		}
		else if (auto *call = dyn_cast<CallBase>(user))
		{
			Function *callee = call->getCalledFunction();
			/* Only the constant-buffer read and bodies we can clone are
			 * understood; anything else keeps the whole use as it is. */
			if (callee == nullptr || !call->isArgOperand(use) || use->getOperandNo() >= callee->arg_size())
				return false;
			unsigned position = use->getOperandNo();
			if (callee->isDeclaration() && !(IsConstantBufferIndexCall(call) && position == 1))
				return false;
			Type *parameter = callee->getArg(position)->getType();
			if (!parameter->isPointerTy() || !AreBufferCompatible(type, parameter->getPointerElementType(), info))
				return true;
		}
	}
	return false;
}

// Runs the loop in the outermost call; a call arriving while the loop is running just adds its
// entry and returns. The last entry pushed is taken next, which makes the walk depth first.
void BufferCastLowering::LowerBufferPointerUse(User *user, unsigned operand, bool reinterpreted)
{
	/* An explicit stack keeps the depth-first order without recursing
	 * through long chains of derived pointers. */
	pending.emplace_back(user, operand, reinterpreted);
	if (draining)
		return;
	draining = true;
	while (!pending.empty())
	{
		auto [next, position, flag] = pending.back();
		pending.pop_back();
		LowerOne(next, position, flag);
	}
	draining = false;
}

void BufferCastLowering::FollowUses(Value *value, bool reinterpreted)
{
	/* Listed first: lowering a use may change the use list. Pushed in
	 * reverse, so the first use is lowered first, and wholly. */
	SmallVector<std::pair<User *, unsigned>, 8> uses;
	for (Use &use : value->uses())
		uses.emplace_back(use.getUser(), use.getOperandNo());
	for (auto it = uses.rbegin(); it != uses.rend(); ++it)
		pending.emplace_back(it->first, it->second, reinterpreted);
}

// One step of the walk: rewrites an access, or records the offsets of a derived pointer and pushes
// its uses. The reinterpreted flag tells whether a cast above has already changed the view of the
// object, and derived pointers hand it down.
void BufferCastLowering::LowerOne(User *user, unsigned operand, bool reinterpreted)
{
	// The key is the pair of user and operand, because a phi, select or call can take tracked
	// pointers in several operands and each needs its own visit. It also ends the walk on cyclic
	// pointer chains.
	if (!visitedUses.insert({user, operand}).second)
		return;
	auto *instruction = dyn_cast<Instruction>(user);
	if (instruction == nullptr)
		return;
	Value *pointer = instruction->getOperand(operand);
	if (!pointer->getType()->isPointerTy())
		return;
	if (!reinterpreted)
	{
		// With no reinterpreting cast above, these uses already see the object as its own type and
		// need no rebuilding; just the pointers derived from it are followed further.
		if (isa<StoreInst>(instruction) || isa<CmpInst>(instruction) || isa<CallBase>(instruction) ||
		    isa<AtomicCmpXchgInst>(instruction) || isa<AtomicRMWInst>(instruction))
			return;
		if (auto *load = dyn_cast<LoadInst>(instruction))
		{
			if (load->getType()->isPointerTy() && IsLowerableBufferPointer(load, cache))
			{
				offsets[load] = offsets.lookup(pointer);
				FollowUses(load, false);
			}
			return;
		}
	}
	if (auto *load = dyn_cast<LoadInst>(instruction))
	{
		// The result is the load itself where it was left in place and the replacing value where
		// it was rebuilt, so the test below has to look at the result and not at the old load.
		Value *rebuilt = RebuildBufferRead(load, 0);
		if (isa<Instruction>(rebuilt) && rebuilt->getType()->isPointerTy() && IsLowerableBufferPointer(rebuilt, cache))
		{
			offsets[rebuilt] = offsets.lookup(pointer);
			FollowUses(rebuilt, true);
		}
	}
	else if (auto *store = dyn_cast<StoreInst>(instruction))
	{
		// The tracked pointer may also be the value being stored. That writes the pointer
		// somewhere else and does not touch the object, so there is nothing to rebuild.
		if (operand == StoreInst::getPointerOperandIndex())
			RewriteBufferStore(store);
	}
	else if (isa<BitCastInst>(instruction) || isa<AddrSpaceCastInst>(instruction))
	{
		if (!instruction->getType()->isPointerTy())
			return;
		// Once set, the flag stays set for what hangs below, even if a later cast returns to the
		// object's own type. An address space cast sets it without comparing pointees.
		bool flag = reinterpreted || isa<AddrSpaceCastInst>(instruction) ||
		            !AreBufferCompatible(PointeeOf(pointer), PointeeOf(instruction), info);
		offsets[instruction] = offsets.lookup(pointer);
		FollowUses(instruction, flag);
	}
	else if (isa<GetElementPtrInst>(instruction))
	{
		SetGEPOffsets(instruction);
		FollowUses(instruction, reinterpreted);
	}
	else if (isa<PHINode>(instruction))
	{
		LowerPhi(instruction, operand);
		// Users wait until the offset phi has as many incoming values as the pointer phi, so they
		// do not build on a half-filled one. With three incoming pointers, the third visit lets
		// them go on. A phi whose own result feeds one of its incoming pointers does not reach the
		// count, because that pointer is itself one of the waiting users.
		if (offsets.count(instruction) != 0 && offsets[instruction].byteOffset != nullptr &&
		    cast<PHINode>(offsets[instruction].byteOffset)->getNumIncomingValues() ==
		        cast<PHINode>(instruction)->getNumIncomingValues())
			FollowUses(instruction, reinterpreted);
	}
	else if (isa<SelectInst>(instruction))
	{
		// Taken before LowerSelect, so it is false on the visit that creates the entry and true on
		// the next one. The users are thus followed after both arms have been seen; if the first
		// arm had no offset, they are not followed.
		bool known = offsets.count(instruction) != 0;
		LowerSelect(instruction, operand);
		if (known)
			FollowUses(instruction, reinterpreted);
	}
	else if (auto *call = dyn_cast<CallInst>(instruction))
	{
		Function *callee = call->getCalledFunction();
		if (callee == nullptr || !call->isArgOperand(&call->getOperandUse(operand)))
			return;
		if (callee->isDeclaration())
		{
			if (IsConstantBufferIndexCall(call) && operand == 1)
				RebuildBufferRead(call, 1);
		}
		else
			LowerIntoClone(call, operand);
	}
}

// Sums the indices twice, in bytes and in registers. On [8 x <4 x float>] with a part of 4, the
// indices 0, %i, 2 give %i * 16 + 8 bytes and %i * 4 + 2 registers, and the pointer's own offsets
// are added last. An empty entry marks a position that cannot be expressed.
void BufferCastLowering::SetGEPOffsets(Instruction *instruction)
{
	auto *gep = cast<GetElementPtrInst>(instruction);
	Value *pointer = gep->getPointerOperand();
	Value *base = BaseObject(pointer);
	auto known = offsets.find(pointer);
	if (base == nullptr || known == offsets.end() || known->second.byteOffset == nullptr)
	{
		offsets[gep] = {};
		return;
	}
	const BufferOffsets start = known->second;
	// The register size comes from the base object and not from the pointee being indexed, which
	// may already be the type of a cast. Otherwise the register offset would count units the
	// object does not have.
	Type *registerType = GetRegisterElementType(PointeeOf(base), info);
	const uint64_t part = registerType == nullptr ? 0 : RegisterPartSizeOfAllocSize(AllocSize(registerType));
	if (part == 0)
	{
		offsets[gep] = {};
		return;
	}
	Type *i32 = Type::getInt32Ty(module.getContext());
	Value *byteSum = nullptr;
	Value *registerSum = nullptr;
	bool registerWhole = start.registerOffset != nullptr;
	for (gep_type_iterator index = gep_type_begin(gep); index != gep_type_end(gep); ++index)
	{
		Value *x = index.getOperand();
		auto *constant = dyn_cast<ConstantInt>(x);
		if (constant != nullptr && constant->isZero())
			continue;
		// Vector indices and integers above 64 bits are turned away. What remains for a struct is
		// a plain constant integer, as LLVM demands, so the struct branch can use constant without
		// a test.
		if (!x->getType()->isIntegerTy() || x->getType()->getIntegerBitWidth() > 64)
		{
			offsets[gep] = {};
			return;
		}
		Value *byteContribution = nullptr;
		Value *registerContribution = nullptr;
		if (StructType *structure = index.getStructTypeOrNull())
		{
			uint64_t offset = layout.getStructLayout(structure)->getElementOffset(constant->getZExtValue());
			byteContribution = ConstantInt::get(i32, offset);
			// Without this contribution the sum in registers is given up while the sum in bytes
			// goes on. With a part of 4, a member at byte 8 is register 2, whereas a member at
			// byte 6 starts inside a register.
			if (!structure->isPacked() && offset % part == 0)
				registerContribution = ConstantInt::get(i32, offset / part);
		}
		else
		{
			const uint64_t size = AllocSize(index.getIndexedType());
			if (constant != nullptr)
			{
				const int64_t bytes = static_cast<int64_t>(size) * constant->getSExtValue();
				byteContribution = ConstantInt::getSigned(x->getType(), bytes);
				if (bytes % static_cast<int64_t>(part) == 0)
					registerContribution = ConstantInt::getSigned(x->getType(), bytes / static_cast<int64_t>(part));
			}
			else if (size == 1)
			{
				byteContribution = x;
				registerContribution = part == 1 ? x : nullptr;
			}
			else
			{
				// A run-time index scales by the element size: 16-byte elements over 4-byte parts
				// give x * 16 bytes and x * 4 registers. An element of 6 bytes would give a byte
				// offset but no register offset, since 6 is no multiple of 4.
				byteContribution = BuildOffsetArithmetic(Instruction::Mul, x, ConstantInt::get(x->getType(), size),
				                                         "OffsetInBytes", gep);
				if (part == 1)
					registerContribution = byteContribution;
				else if (size == part)
					registerContribution = x;
				else if (size % part == 0)
					registerContribution = BuildOffsetArithmetic(
						Instruction::Mul, x, ConstantInt::get(x->getType(), size / part), "OffsetInRegs", gep);
			}
		}
		byteSum = byteSum == nullptr ? byteContribution
		                             : BuildOffsetArithmetic(Instruction::Add, byteSum, byteContribution, "", gep);
		// One index that does not land on a register boundary ends the register sum for the whole
		// address, even if a later index would bring it back to a boundary.
		if (registerWhole && registerContribution == nullptr)
			registerWhole = false;
		else if (registerWhole)
			registerSum = registerSum == nullptr
			                  ? registerContribution
			                  : BuildOffsetArithmetic(Instruction::Add, registerSum, registerContribution, "", gep);
	}
	BufferOffsets result;
	// No sum means that the indices were zero throughout, so the address equals its pointer
	// operand and takes over its offset without new instructions.
	result.byteOffset = byteSum == nullptr
	                        ? start.byteOffset
	                        : BuildOffsetArithmetic(Instruction::Add, start.byteOffset, byteSum, "", gep);
	if (registerWhole)
		result.registerOffset = registerSum == nullptr ? start.registerOffset
		                                               : BuildOffsetArithmetic(Instruction::Add, start.registerOffset,
		                                                                       registerSum, "", gep);
	offsets[gep] = result;
}

/* The offset as an integer of the type, converted at the end of the block
 * it comes from. */
static Value *OffsetAs(Value *offset, Type *type, BasicBlock *from)
{
	if (offset->getType() == type)
		return offset;
	// Placed before the terminator of the incoming block, where the offset is available. A
	// conversion next to the phi itself would not be allowed, as a phi's values must already exist
	// at the end of the incoming blocks.
	IRBuilder<> builder(from->getTerminator());
	return builder.CreateSExtOrTrunc(offset, type);
}

// Called once for each visited incoming pointer and adds that one arm. The first arm with a byte
// offset creates the offset phis and fixes their integer type; later arms are extended or
// truncated to it.
void BufferCastLowering::LowerPhi(Instruction *instruction, unsigned operand)
{
	auto *phi = cast<PHINode>(instruction);
	Value *incoming = phi->getIncomingValue(operand);
	BasicBlock *block = phi->getIncomingBlock(operand);
	const BufferOffsets arm = offsets.lookup(incoming);
	auto known = offsets.find(phi);
	if (known == offsets.end())
	{
		/* An incoming pointer without a byte offset leaves the phi, and so
		 * its users, untracked. */
		if (arm.byteOffset == nullptr)
			return;
		BufferOffsets created;
		// Inserted directly before the pointer phi, which keeps it in the group of phis at the top
		// of the block, as LLVM requires.
		created.byteOffset = Track(PHINode::Create(arm.byteOffset->getType(), phi->getNumIncomingValues(), "", phi));
		if (arm.registerOffset != nullptr)
			created.registerOffset =
				Track(PHINode::Create(arm.byteOffset->getType(), phi->getNumIncomingValues(), "", phi));
		known = offsets.try_emplace(phi, created).first;
	}
	BufferOffsets &mine = known->second;
	if (mine.byteOffset == nullptr)
		return;
	auto *bytes = cast<PHINode>(mine.byteOffset);
	if (arm.byteOffset == nullptr)
	{
		/* Never complete: the end of the run removes it. */
		mine = {};
		return;
	}
	bytes->addIncoming(OffsetAs(arm.byteOffset, bytes->getType(), block), block);
	// The register offset holds for the phi only if the arms agree on having one. The first arm
	// without it drops it for good, and accesses below fall back to the byte offset.
	if (mine.registerOffset != nullptr)
	{
		auto *registers = cast<PHINode>(mine.registerOffset);
		if (arm.registerOffset != nullptr)
			registers->addIncoming(OffsetAs(arm.registerOffset, registers->getType(), block), block);
		else
		{
			eraseQueue.Add(registers);
			mine.registerOffset = nullptr;
		}
	}
}

// Mirrors the pointer select with one select for bytes and one for registers under the same
// condition. The operand number of a visited arm is the same in the mirrored selects, so it is
// used directly in setOperand. No base object for the select means no tracking.
void BufferCastLowering::LowerSelect(Instruction *instruction, unsigned operand)
{
	auto *select = cast<SelectInst>(instruction);
	if (operand == 0 || cache.GetPointerBaseObject(select) == nullptr)
		return;
	const BufferOffsets arm = offsets.lookup(select->getOperand(operand));
	auto known = offsets.find(select);
	if (known == offsets.end())
	{
		if (arm.byteOffset == nullptr)
			return;
		Type *type = arm.byteOffset->getType();
		Value *zero = Constant::getNullValue(type);
		BufferOffsets created;
		// Zeros stand in for both arms until they are visited. LowerOne holds the users back until
		// the second visit, so no address is built from a placeholder.
		created.byteOffset = Track(SelectInst::Create(select->getCondition(), zero, zero, "", select));
		created.registerOffset = Track(SelectInst::Create(select->getCondition(), zero, zero, "", select));
		known = offsets.try_emplace(select, created).first;
	}
	BufferOffsets &mine = known->second;
	auto *bytes = dyn_cast_or_null<SelectInst>(mine.byteOffset);
	if (bytes == nullptr)
		return;
	if (arm.byteOffset == nullptr)
	{
		mine = {};
		return;
	}
	IRBuilder<> builder(select);
	bytes->setOperand(operand, builder.CreateSExtOrTrunc(arm.byteOffset, bytes->getType()));
	if (auto *registers = dyn_cast_or_null<SelectInst>(mine.registerOffset))
	{
		if (arm.registerOffset != nullptr)
			registers->setOperand(operand, builder.CreateSExtOrTrunc(arm.registerOffset, registers->getType()));
		else
			mine.registerOffset = nullptr;
	}
}

// Hands the callee a pointer to the register where the argument points, typed as the base object's
// element, and redirects the call to a clone that takes it. Calls with equal callee, argument
// position and element type share one clone. Variadic callees and mixed objects are left alone.
void BufferCastLowering::LowerIntoClone(Instruction *instruction, unsigned operand)
{
	auto *call = cast<CallInst>(instruction);
	Function *callee = call->getCalledFunction();
	if (operand >= callee->arg_size() || callee->isVarArg())
		return;
	Value *argument = call->getArgOperand(operand);
	Value *base = BaseObject(argument);
	const BufferOffsets position = offsets.lookup(argument);
	/* Without a register offset there is no register to hand over. */
	if (base == nullptr || position.registerOffset == nullptr)
		return;
	Type *element = PointeeOf(base);
	bool mixed = false;
	GetRegisterElementType(element, info, &mixed);
	if (mixed)
		return;
	Argument *parameter = callee->getArg(operand);
	Type *cloneParameterType = element->getPointerTo(parameter->getType()->getPointerAddressSpace());
	// Counted in registers, not bytes, so this cannot return null: null comes from byte offsets
	// into mixed objects, which were turned away above.
	Value *registers = GetBufferRegisterPointer(base, position.registerOffset, false,
	                                            argument->getType()->getPointerAddressSpace(), call);
	IRBuilder<NoFolder> builder(call);
	Value *handed = registers->getType()->getPointerAddressSpace() == cloneParameterType->getPointerAddressSpace()
	                    ? builder.CreateBitCast(registers, cloneParameterType, "BufferCompatibleCast")
	                    : builder.CreateAddrSpaceCast(registers, cloneParameterType, "BufferCompatibleCast");
	call->setArgOperand(operand, handed);
	/* Attributes that name the old pointee no longer fit the argument. */
	call->setAttributes(call->getAttributes().removeParamAttributes(module.getContext(), operand));

	auto key = std::make_tuple(callee, operand, element);
	auto existing = clones.find(key);
	if (existing != clones.end())
	{
		// The argument and its attributes have been changed by now, so the call already fits the
		// signature of the existing clone.
		call->setCalledFunction(existing->second);
		return;
	}
	SmallVector<Type *, 8> parameters(callee->getFunctionType()->param_begin(), callee->getFunctionType()->param_end());
	parameters[operand] = cloneParameterType;
	auto *type = FunctionType::get(callee->getReturnType(), parameters, false);
	Function *clone =
		Function::Create(type, callee->getLinkage(), callee->getAddressSpace(), callee->getName(), &module);
	BasicBlock *entry = BasicBlock::Create(module.getContext(), "", clone);
	ValueToValueMapTy map;
	Value *parameterCast = nullptr;
	for (unsigned i = 0; i < callee->arg_size(); ++i)
	{
		Argument *cloneArgument = clone->getArg(i);
		cloneArgument->setName(callee->getArg(i)->getName());
		// The clone's body was written for the callee's parameter types, so the arguments are
		// converted back at its very start and the body is mapped to the converted values. The
		// cast for the changed parameter is the point from which lowering continues.
		Value *converted = CastPointerIfNeeded(cloneArgument, callee->getArg(i)->getType(), entry);
		map[callee->getArg(i)] = converted;
		if (i == operand)
			parameterCast = converted;
	}
	map[callee] = clone;
	SmallVector<ReturnInst *, 4> returns;
	CloneFunctionInto(clone, callee, map, CloneFunctionChangeType::GlobalChanges, returns, "_copied");
	// The block with the conversions was created first and is therefore the clone's entry; this
	// branch leads from it into the copied body.
	BranchInst::Create(cast<BasicBlock>(map[&callee->getEntryBlock()]), entry);
	clones[key] = clone;
	call->setCalledFunction(clone);
	/* Inside the clone the parameter is the object: its register 0 is the
	 * register the caller handed over, so the offsets start again at 0. */
	Type *i32 = Type::getInt32Ty(module.getContext());
	offsets[clone->getArg(operand)] = {ConstantInt::get(i32, 0), ConstantInt::get(i32, 0)};
	offsets[parameterCast] = offsets[clone->getArg(operand)];
	FollowUses(parameterCast, true);
}

// Cleans up in three steps: first the queued accesses, then derived pointers that lost their last
// user through that, then offset arithmetic that feeds no remaining instruction. It has to run
// after the last lowering, since it removes instructions that the maps still name.
void BufferCastLowering::Finish()
{
	/* The reinterpreting casts and the address arithmetic the rewritten
	 * accesses no longer use go with them. */
	std::vector<WeakVH> derived;
	// Collected as weak handles before the first erasure, because that erasure may delete some of
	// these instructions; their handles then read as null and are skipped.
	for (const auto &entry : offsets)
		if (isa<CastInst>(entry.first) || isa<GetElementPtrInst>(entry.first) || isa<PHINode>(entry.first) ||
		    isa<SelectInst>(entry.first))
			derived.emplace_back(entry.first);
	EraseQueuedInstructions(eraseQueue);
	for (WeakVH &handle : derived)
		if (auto *instruction = dyn_cast_or_null<Instruction>(handle))
			if (instruction->use_empty())
				eraseQueue.Add(instruction);
	EraseQueuedInstructions(eraseQueue);
	/* Offset values still matter when something other than offset
	 * arithmetic uses them; liveness spreads to their operands. */
	SmallPtrSet<Instruction *, 32> made;
	for (WeakVH &handle : offsetInstructions)
		if (auto *instruction = dyn_cast_or_null<Instruction>(handle))
			made.insert(instruction);
	SmallPtrSet<Instruction *, 32> live;
	SmallVector<Instruction *, 32> work;
	// An instruction from the set is live at first if a user lies outside the set. An addition
	// used by a kept address is live, and the multiplication feeding it becomes live in the loop
	// below; a chain whose end has no user stays dead.
	for (Instruction *instruction : made)
		for (User *user : instruction->users())
			if (!made.count(dyn_cast<Instruction>(user)) && live.insert(instruction).second)
				work.push_back(instruction);
	while (!work.empty())
	{
		Instruction *instruction = work.pop_back_val();
		for (Value *operand : instruction->operands())
			if (auto *inner = dyn_cast<Instruction>(operand))
				if (made.count(inner) && live.insert(inner).second)
					work.push_back(inner);
	}
	SmallVector<Instruction *, 32> dead;
	for (Instruction *instruction : made)
		if (!live.count(instruction))
			dead.push_back(instruction);
	// Dead instructions may use one another, and the set has no useful order. Dropping the
	// operands of them all first means that no erased instruction still has a user.
	for (Instruction *instruction : dead)
		instruction->dropAllReferences();
	for (Instruction *instruction : dead)
		instruction->eraseFromParent();
	offsetInstructions.clear();
}

PreservedAnalyses NewLowerPointerCastsPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	PointerInfoCache cache;
	cache.Init(module, api);
	BufferCastLowering state(module, cache, GetModuleSourceKind(module));
	// Records that a candidate object was seen, not that an access was changed.
	bool found = false;
	std::vector<std::pair<User *, unsigned>> uses;
	auto lowerCollected = [&]()
	{
		for (const auto &use : uses)
			state.LowerBufferPointerUse(use.first, use.second, false);
		uses.clear();
	};
	for (GlobalVariable &global : module.globals())
	{
		if (IsLowerableBufferPointer(&global, cache))
		{
			found = true;
			state.CollectUsesToLower(&global, uses);
		}
	}
	lowerCollected();
	/* Clones are appended while the loop runs; they are visited too, their
	 * own candidates being lowered like any other function's. */
	for (Function &function : module)
	{
		if (function.isDeclaration() || function.getName().startswith("llvm."))
			continue;
		for (Argument &argument : function.args())
		{
			if (argument.getType()->isPointerTy() && IsLowerableBufferPointer(&argument, cache))
			{
				found = true;
				state.CollectUsesToLower(&argument, uses);
				lowerCollected();
			}
		}
		// Gathered before lowering, because lowering inserts instructions into the function that
		// is being iterated.
		SmallVector<AllocaInst *, 8> allocas;
		for (Instruction &instruction : instructions(function))
			if (auto *alloca = dyn_cast<AllocaInst>(&instruction))
				if (IsLowerableBufferPointer(alloca, cache))
					allocas.push_back(alloca);
		found |= !allocas.empty();
		for (AllocaInst *alloca : allocas)
			state.CollectUsesToLower(alloca, uses);
		lowerCollected();
	}
	state.Finish();
	return PreservedAfterInstructionRewrite(found);
}
