/*
 * Subgroup operations. The hardware runs invocations as lanes of groups of
 * 128; the subgroup size S that the client chooses may be smaller, so one
 * hardware group holds 128 / S subgroups of S consecutive lanes. Each
 * operation maps onto the hardware-group built-ins ("::ZUL::subgroup...")
 * in one of three ways: with a cluster width (broadcasts, shuffles,
 * arithmetic), by shifting and masking the hardware-wide ballot (ballots),
 * or by running once per subgroup in a loop in which only that subgroup's
 * lanes take part (votes, elect, broadcast-first). S = 1 folds most
 * operations to their operand or a constant.
 */
#include "spirv/bil_client.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/translate/bil_translator.h"

namespace
{

// Divided by the subgroup size, this gives the number of subgroups in one hardware group: 128 / 32
// = 4. TranslateSubgroupRotate also passes it whole as a cluster width, because the targets it
// computes are lane numbers in the hardware group.
const uint32_t s_hardwareGroupLanes = 128;

// These values are compared directly with the integer in operand 1 of an instruction, so they must
// keep SPIR-V's own numbering of group operations.
enum BILGroupOperation : uint32_t
{
	BILGroupReduce = 0,
	BILGroupInclusiveScan = 1,
	BILGroupExclusiveScan = 2,
	BILGroupClusteredReduce = 3,
};

// Decides where ValueOperand looks: a scope-less opcode left out of this list would have its
// operands read one place too far.
bool IsKhrForm(uint32_t opcode)
{
	return opcode == BILOpSubgroupBallotKHR || opcode == BILOpSubgroupFirstInvocationKHR ||
	       opcode == BILOpSubgroupAllKHR || opcode == BILOpSubgroupAnyKHR || opcode == BILOpSubgroupAllEqualKHR ||
	       opcode == BILOpSubgroupReadInvocationKHR;
}

/* The operand that holds the n-th value after the Execution scope: the KHR
 * forms have no scope operand. */
uint32_t ValueOperand(const BILInstruction &instruction, uint32_t n)
{
	// n counts from 1. The first value is operand 0 of a KHR form and operand 1 of a form with a
	// scope; n = 0 would wrap around for a KHR form.
	return IsKhrForm(instruction.opcode) ? n - 1 : n;
}

// Gives the source type that CallBuiltin is passed beside each argument. An index past the
// operands, a null node and a node that carries no type all end in the same abort.
BILType *TypeOf(const BILInstruction &instruction, uint32_t operand)
{
	BILNode *node = operand < instruction.operandCount ? instruction.OperandNode(operand) : nullptr;
	if (node == nullptr || !BILNodeHasType(node))
	{
		BILAbort("a subgroup operand without a type");
	}
	return node->GetType();
}

// Signed, unsigned and float forms share one word, and so do the bitwise and logical ones. The
// name therefore does not tell them apart; TranslateSubgroupArithmetic passes the operand's type
// along with it.
const char *OperationWord(uint32_t opcode)
{
	switch (opcode)
	{
	case BILOpGroupNonUniformIAdd:
	case BILOpGroupNonUniformFAdd:
		return "Add";
	case BILOpGroupNonUniformIMul:
	case BILOpGroupNonUniformFMul:
		return "Mul";
	case BILOpGroupNonUniformSMin:
	case BILOpGroupNonUniformUMin:
	case BILOpGroupNonUniformFMin:
		return "Min";
	case BILOpGroupNonUniformSMax:
	case BILOpGroupNonUniformUMax:
	case BILOpGroupNonUniformFMax:
		return "Max";
	case BILOpGroupNonUniformBitwiseAnd:
	case BILOpGroupNonUniformLogicalAnd:
		return "And";
	case BILOpGroupNonUniformBitwiseOr:
	case BILOpGroupNonUniformLogicalOr:
		return "Or";
	case BILOpGroupNonUniformBitwiseXor:
	case BILOpGroupNonUniformLogicalXor:
		return "Xor";
	default:
		BILAbort("a group arithmetic opcode without an operation");
	}
}

} // namespace

// The translations here divide by this size or build masks and cluster widths from it, so a size
// of 0 aborts at this point instead of reaching them.
uint32_t BILToLLVMTranslator::OperationSubgroupSize()
{
	uint32_t size = SubgroupSize();
	if (size == 0)
	{
		BILAbort("a subgroup operation in a pipeline whose subgroup size is 0");
	}
	return size;
}

BILType *BILToLLVMTranslator::Uint32Type()
{
	return module->GetIntType(32, 0);
}

// Joins the elements of a ballot vector into one integer in which bit i stands for lane i of the
// subgroup. Element 0 supplies the lowest bits. TranslateSubgroupBallot does the reverse through
// SplitIntoVector.
llvm::Value *BILToLLVMTranslator::BallotToInteger(llvm::Value *ballot)
{
	llvm::IntegerType *type = BallotIntType();
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(ballot->getType());
	if (vector == nullptr)
	{
		BILAbort("a ballot that is not a vector");
	}
	unsigned width = vector->getElementType()->getIntegerBitWidth();
	// Rounds up to the elements that can hold lanes of this subgroup, and never reads past the
	// vector. With 32-bit elements a size of 64 gives (64 + 31) / 32 = 2 elements, shifted by 0
	// and 32, while a size of 8 still gives 1.
	uint32_t pieces = std::min((OperationSubgroupSize() + width - 1) / width, vector->getNumElements());
	llvm::Value *result = llvm::ConstantInt::get(type, 0);
	for (uint32_t i = 0; i < pieces; i++)
	{
		llvm::Value *piece = builder.CreateZExtOrTrunc(builder.CreateExtractElement(ballot, builder.getInt64(i)), type);
		piece = builder.CreateShl(piece, static_cast<uint64_t>(width) * i);
		// A piece known to be zero adds nothing, so no OR is emitted for it. If every piece is a
		// zero constant, the result stays the constant 0.
		if (llvm::Constant *folded = llvm::dyn_cast<llvm::Constant>(piece))
		{
			if (folded->isNullValue())
			{
				continue;
			}
		}
		result = builder.CreateOr(result, piece);
	}
	return result;
}

// Moves a call that has just been built into a loop with one pass per subgroup. Every lane runs
// all passes but enters the body only in the pass of its own subgroup, so the call sees no other
// subgroup's lanes. With size 32, lane 70 is in group 70 / 32 = 2 and makes the call in the third
// of four passes. The builder must stand at the end of the call's block, since the branch into the
// loop is emitted there.
llvm::Value *BILToLLVMTranslator::SerialiseOverSubgroups(llvm::CallInst *call)
{
	uint32_t size = OperationSubgroupSize();
	uint32_t subgroups = size == 0 ? 0 : s_hardwareGroupLanes / size;
	// When one subgroup fills the hardware group, the call already covers the right lanes and
	// stays where it is, with no new blocks.
	if (subgroups <= 1)
	{
		return call;
	}
	llvm::BasicBlock *start = call->getParent();
	llvm::Function *function = start->getParent();
	call->setName("");
	// Detaches the call without deleting it, so that the same instruction can go into the loop
	// body. Its operands stay in the start block, which dominates the body.
	call->removeFromParent();
	llvm::Value *group = builder.CreateUDiv(LoadHardwareLaneIndex(), builder.getInt32(size));

	// The exit goes right after the start block, or at the function's end if nothing follows. The
	// other three are each inserted before it, which gives the order header, body, latch, exit.
	llvm::BasicBlock *exit = llvm::BasicBlock::Create(*context, "", function, start->getNextNode());
	llvm::BasicBlock *header = llvm::BasicBlock::Create(*context, "", function, exit);
	llvm::BasicBlock *body = llvm::BasicBlock::Create(*context, "", function, exit);
	llvm::BasicBlock *latch = llvm::BasicBlock::Create(*context, "", function, exit);
	builder.CreateBr(header);

	builder.SetInsertPoint(header);
	// Both PHIs must come before the header's other instructions, but their values from the latch
	// do not exist yet, so the incoming edges are added once the loop is built.
	llvm::PHINode *carried = builder.CreatePHI(call->getType(), 2);
	llvm::PHINode *counter = builder.CreatePHI(builder.getInt32Ty(), 2);
	builder.CreateCondBr(builder.CreateICmpEQ(group, counter), body, latch);

	builder.SetInsertPoint(body);
	builder.Insert(call);
	builder.CreateBr(latch);

	builder.SetInsertPoint(latch);
	// A lane that came through the body takes the call's value; a lane that skipped it keeps what
	// it carried from earlier passes.
	llvm::PHINode *result = builder.CreatePHI(call->getType(), 2);
	llvm::Value *next = builder.CreateAdd(counter, builder.getInt32(1));
	// The test is at the bottom and uses the incremented counter: with four subgroups the counter
	// takes the values 0 to 3, and the loop leaves when next is 4.
	builder.CreateCondBr(builder.CreateICmpULT(next, builder.getInt32(subgroups)), header, exit);

	// Nothing is known before a lane's own pass, hence undef. With a size that divides 128 each
	// lane's group matches exactly one counter value, so the undef is replaced before the exit.
	carried->addIncoming(llvm::UndefValue::get(call->getType()), start);
	carried->addIncoming(result, latch);
	counter->addIncoming(builder.getInt32(0), start);
	counter->addIncoming(next, latch);
	result->addIncoming(carried, header);
	result->addIncoming(call, body);

	// The caller's further code must follow the loop, so the builder is left in the exit block.
	// After this call the current block is no longer the one the caller started in.
	builder.SetInsertPoint(exit);
	return result;
}

// Sends the first active lane's index to its whole subgroup, and each lane compares it with its
// own. If lanes 35 and 40 are active in a subgroup of 32, both receive 35 and only lane 35 yields
// true. A subgroup of one always elects its lane.
llvm::Value *BILToLLVMTranslator::TranslateSubgroupElect(BILInstruction &instruction)
{
	if (OperationSubgroupSize() == 1)
	{
		return WidenResult(builder.getTrue(), instruction);
	}
	llvm::Value *lane = LoadHardwareLaneIndex();
	llvm::CallInst *first = CallBuiltin("::ZUL::subgroupBroadcastFirst", {lane}, {Uint32Type()}, builder.getInt32Ty(),
	                                    BILAttrsConvergent, true, false);
	llvm::Value *elected = SerialiseOverSubgroups(first);
	return WidenResult(builder.CreateICmpEQ(elected, lane), instruction);
}

// An opcode that is neither an all nor an any form is treated as the all-equal vote. The built-ins
// take no cluster width, so the call goes through SerialiseOverSubgroups.
llvm::Value *BILToLLVMTranslator::TranslateSubgroupVote(BILInstruction &instruction)
{
	uint32_t operand = ValueOperand(instruction, 1);
	llvm::Value *value = OperandValue(instruction, operand);
	uint32_t opcode = instruction.opcode;
	bool all = opcode == BILOpGroupNonUniformAll || opcode == BILOpSubgroupAllKHR;
	bool any = opcode == BILOpGroupNonUniformAny || opcode == BILOpSubgroupAnyKHR;
	if (OperationSubgroupSize() == 1)
	{
		// Over a single lane, all and any are the predicate itself, and a value always equals
		// itself.
		return all || any ? value : WidenResult(builder.getTrue(), instruction);
	}
	const char *name = all ? "::ZUL::subgroupAll" : any ? "::ZUL::subgroupAny" : "::ZUL::subgroupEqual";
	llvm::CallInst *call = CallBuiltin(name, {value}, {TypeOf(instruction, operand)},
	                                   GetLLVMType(instruction.resultType), BILAttrsConvergent, true, false);
	return WidenResult(SerialiseOverSubgroups(call), instruction);
}

// The cluster width confines the broadcast to the lane's own subgroup without a loop. The id
// directly follows the value in both operand layouts, so it is found at valueOperand + 1.
llvm::Value *BILToLLVMTranslator::TranslateSubgroupBroadcast(BILInstruction &instruction)
{
	uint32_t valueOperand = ValueOperand(instruction, 1);
	llvm::Value *value = OperandValue(instruction, valueOperand);
	if (OperationSubgroupSize() == 1)
	{
		return value;
	}
	llvm::Value *id = OperandValue(instruction, valueOperand + 1);
	return CallBuiltin("::ZUL::subgroupBroadcastClustered", {value, id, builder.getInt32(OperationSubgroupSize())},
	                   {TypeOf(instruction, valueOperand), TypeOf(instruction, valueOperand + 1), Uint32Type()},
	                   GetLLVMType(instruction.resultType), BILAttrsConvergent, true, false);
}

llvm::Value *BILToLLVMTranslator::TranslateSubgroupBroadcastFirst(BILInstruction &instruction)
{
	uint32_t operand = ValueOperand(instruction, 1);
	llvm::Value *value = OperandValue(instruction, operand);
	if (OperationSubgroupSize() == 1)
	{
		return value;
	}
	llvm::CallInst *call = CallBuiltin("::ZUL::subgroupBroadcastFirst", {value}, {TypeOf(instruction, operand)},
	                                   GetLLVMType(instruction.resultType), BILAttrsConvergent, true, false);
	return SerialiseOverSubgroups(call);
}

// A quad is a cluster of four lanes whatever the subgroup size, so the width is the constant 4
// rather than the subgroup size.
llvm::Value *BILToLLVMTranslator::TranslateQuadBroadcast(BILInstruction &instruction)
{
	llvm::Value *value = OperandValue(instruction, 1);
	if (OperationSubgroupSize() == 1)
	{
		return value;
	}
	return CallBuiltin("::ZUL::subgroupBroadcastClustered", {value, OperandValue(instruction, 2), builder.getInt32(4)},
	                   {TypeOf(instruction, 1), Uint32Type(), Uint32Type()}, GetLLVMType(instruction.resultType),
	                   BILAttrsConvergent, true, false);
}

llvm::Value *BILToLLVMTranslator::TranslateQuadSwap(BILInstruction &instruction)
{
	llvm::Value *value = OperandValue(instruction, 1);
	// A missing direction operand counts as 0.
	uint32_t direction = instruction.operandCount > 2 ? BILOperand::Node(instruction.OperandNode(2)).IntegerValue() : 0;
	if (direction > 2)
	{
		BILAbort("a quad swap in a direction other than 0, 1 and 2");
	}
	// Directions 0, 1 and 2 flip the lane's low bits with 1, 2 and 3: horizontal, vertical and
	// diagonal. Lane 6 thus reads from 7, 4 or 5. Only the lowest two bits change, so the target
	// stays in the same quad.
	llvm::Value *target = builder.CreateXor(LoadHardwareLaneIndex(), builder.getInt32(direction + 1));
	return CallBuiltin("::ZUL::subgroupShuffle", {value, target, builder.getInt32(0)},
	                   {TypeOf(instruction, 1), Uint32Type(), Uint32Type()}, GetLLVMType(instruction.resultType),
	                   BILAttrsConvergent, true, false);
}

llvm::Value *BILToLLVMTranslator::TranslateSubgroupShuffle(BILInstruction &instruction)
{
	llvm::Value *value = OperandValue(instruction, 1);
	if (OperationSubgroupSize() == 1)
	{
		return value;
	}
	// An opcode other than the xor, up and down forms falls through to the plain shuffle, where
	// operand 2 names the source lane instead of a mask or a distance.
	const char *name = instruction.opcode == BILOpGroupNonUniformShuffleXor    ? "::ZUL::subgroupShuffleXor"
	                   : instruction.opcode == BILOpGroupNonUniformShuffleUp   ? "::ZUL::subgroupShuffleUp"
	                   : instruction.opcode == BILOpGroupNonUniformShuffleDown ? "::ZUL::subgroupShuffleDown"
	                                                                           : "::ZUL::subgroupShuffle";
	return CallBuiltin(name, {value, OperandValue(instruction, 2), builder.getInt32(OperationSubgroupSize())},
	                   {TypeOf(instruction, 1), Uint32Type(), Uint32Type()}, GetLLVMType(instruction.resultType),
	                   BILAttrsConvergent, true, false);
}

// Built on the plain shuffle by computing the source lane by hand: the cluster's first lane plus
// the rotated position within it. In clusters of 8, lane 45 with a delta of 5 has base 40 and
// position (45 + 5) & 7 = 2, so it reads lane 42. Both masks work only if the cluster is a power
// of two.
llvm::Value *BILToLLVMTranslator::TranslateSubgroupRotate(BILInstruction &instruction)
{
	llvm::Value *value = OperandValue(instruction, 1);
	if (OperationSubgroupSize() == 1)
	{
		return value;
	}
	uint32_t cluster = OperationSubgroupSize();
	// The optional cluster operand replaces the subgroup size; without it the rotation goes round
	// the whole subgroup.
	if (instruction.operandCount > 3)
	{
		cluster = BILOperand::Node(instruction.OperandNode(3)).IntegerValue();
	}
	if (cluster == 0)
	{
		BILAbort("a rotation in clusters of no lanes");
	}
	llvm::Value *lane = LoadHardwareLaneIndex();
	// 0u - cluster has all bits set but the low ones: for 8 it clears the lowest three. From 128
	// up there is one cluster, starting at lane 0.
	llvm::Value *base = cluster > 127 ? static_cast<llvm::Value *>(builder.getInt32(0))
	                                  : builder.CreateAnd(lane, builder.getInt32(0u - cluster));
	llvm::Value *delta = builder.CreateZExtOrTrunc(OperandValue(instruction, 2), builder.getInt32Ty());
	// The full lane index can be used in the sum because the base is a multiple of the cluster and
	// vanishes under the mask.
	llvm::Value *within = builder.CreateAnd(builder.CreateAdd(lane, delta), builder.getInt32(cluster - 1));
	llvm::Value *target = builder.CreateAdd(base, within);
	// The target is already a lane number in the hardware group, so the width is all 128 lanes,
	// not the subgroup size.
	return CallBuiltin("::ZUL::subgroupShuffle", {value, target, builder.getInt32(s_hardwareGroupLanes)},
	                   {TypeOf(instruction, 1), Uint32Type(), Uint32Type()}, GetLLVMType(instruction.resultType),
	                   BILAttrsConvergent, true, false);
}

llvm::Value *BILToLLVMTranslator::TranslateSubgroupBallot(BILInstruction &instruction)
{
	uint32_t operand = ValueOperand(instruction, 1);
	llvm::Value *predicate = OperandValue(instruction, operand);
	uint32_t size = OperationSubgroupSize();
	// The number of bits covered by whole subgroups, which is 128 for a size that divides 128; the
	// ballot is then taken as a 128-bit integer.
	uint32_t hardwareBits = size == 0 ? 0 : size * (s_hardwareGroupLanes / size);
	unsigned width = hardwareBits <= 32 ? 32 : hardwareBits <= 64 ? 64 : hardwareBits <= 128 ? 128 : 256;
	llvm::IntegerType *wide = llvm::IntegerType::get(*context, width);
	llvm::Value *ballot;
	if (size == 1)
	{
		// A single lane's ballot is its own predicate in bit 0.
		ballot = builder.CreateZExt(ToBool(predicate), wide);
	}
	else
	{
		llvm::Value *all = CallBuiltin("::ZUL::subgroupBallot", {predicate}, {TypeOf(instruction, operand)}, wide,
		                               BILAttrsConvergent, true, false);
		// The lane's hardware index less its index in the subgroup is the subgroup's first lane.
		// With size 32, lane 70 has local index 6, so the shift is 64 and lanes 64 to 95 land in
		// bits 0 to 31. The mask after it then drops the lanes of later subgroups.
		llvm::Value *first = builder.CreateSub(LoadHardwareLaneIndex(), SubgroupLocalInvocationId());
		all = builder.CreateLShr(all, builder.CreateZExtOrTrunc(first, wide));
		ballot = builder.CreateAnd(builder.CreateZExtOrTrunc(all, BallotIntType()), SubgroupLanesMask());
	}
	auto *result = llvm::dyn_cast<llvm::FixedVectorType>(GetLLVMType(instruction.resultType));
	if (result == nullptr)
	{
		BILAbort("a ballot whose result is not a vector");
	}
	return SplitIntoVector(builder.CreateZExtOrTrunc(ballot, BallotIntType()), result);
}

// Serves two opcodes: the inverse ballot tests the bit of the lane running it, the other form the
// bit that operand 2 names. With a subgroup of one the index is ignored and bit 0 is tested.
llvm::Value *BILToLLVMTranslator::TranslateBallotBitTest(BILInstruction &instruction)
{
	llvm::Value *ballot = BallotToInteger(OperandValue(instruction, 1));
	llvm::Type *type = ballot->getType();
	llvm::Value *bit = llvm::ConstantInt::get(type, 1);
	if (OperationSubgroupSize() != 1)
	{
		llvm::Value *index = instruction.opcode == BILOpGroupNonUniformInverseBallot ? SubgroupLocalInvocationId()
		                                                                             : OperandValue(instruction, 2);
		bit = builder.CreateShl(bit, builder.CreateZExtOrTrunc(index, type));
	}
	llvm::Value *set = builder.CreateICmpNE(builder.CreateAnd(ballot, bit), llvm::ConstantInt::get(type, 0));
	return WidenResult(set, instruction);
}

llvm::Value *BILToLLVMTranslator::TranslateBallotBitCount(BILInstruction &instruction)
{
	uint32_t operation = instruction.Operand(1).IntegerValue();
	llvm::Type *result = GetLLVMType(instruction.resultType);
	if (operation != BILGroupReduce && operation != BILGroupInclusiveScan && operation != BILGroupExclusiveScan)
	{
		BILAbort("a ballot bit count of a group operation other than a reduction or a scan");
	}
	llvm::Value *ballot = BallotToInteger(OperandValue(instruction, 2));
	llvm::Type *type = ballot->getType();
	llvm::Value *count;
	if (OperationSubgroupSize() == 1)
	{
		// No lane comes before the only one, so the exclusive scan is the operation's identity.
		if (operation == BILGroupExclusiveScan)
		{
			return BILGroupOperationIdentity(instruction.opcode, result);
		}
		count = builder.CreateAnd(ballot, llvm::ConstantInt::get(type, 1));
	}
	else
	{
		llvm::Value *mask = SubgroupLanesMask();
		if (operation != BILGroupReduce)
		{
			// The scans keep only the bits up to the lane. For local index 5, bit is 32 and below
			// is 31: the exclusive scan counts lanes 0 to 4, and the inclusive one, with mask 63,
			// lanes 0 to 5. Joining the two with OR avoids a shift by one more, which would
			// overflow at the integer's top bit.
			llvm::Value *bit = builder.CreateShl(llvm::ConstantInt::get(type, 1),
			                                     builder.CreateZExtOrTrunc(SubgroupLocalInvocationId(), type));
			llvm::Value *below = builder.CreateSub(bit, llvm::ConstantInt::get(type, 1));
			mask = operation == BILGroupExclusiveScan ? below : builder.CreateOr(below, bit);
		}
		count = CallIntrinsic(llvm::Intrinsic::ctpop, {type}, {builder.CreateAnd(ballot, mask)});
	}
	return builder.CreateZExtOrTrunc(count, result);
}

llvm::Value *BILToLLVMTranslator::TranslateBallotFindBit(BILInstruction &instruction)
{
	llvm::Value *ballot = BallotToInteger(OperandValue(instruction, 1));
	llvm::Type *type = ballot->getType();
	llvm::Type *result = GetLLVMType(instruction.resultType);
	if (instruction.opcode == BILOpGroupNonUniformBallotFindLSB)
	{
		// The true argument makes the result poison for a zero ballot, so the answer is defined
		// only when a bit is set; the same holds for ctlz below.
		llvm::Value *low = CallIntrinsic(llvm::Intrinsic::cttz, {type}, {ballot, builder.getTrue()});
		return builder.CreateZExtOrTrunc(low, result);
	}
	// Bits above the subgroup's lanes must go first, since the search from the top would meet them
	// before the real highest lane.
	llvm::Value *leading = CallIntrinsic(llvm::Intrinsic::ctlz, {type},
	                                     {builder.CreateAnd(ballot, SubgroupLanesMask()), builder.getTrue()});
	leading = builder.CreateZExtOrTrunc(leading, result);
	// Turns the count of leading zeros into a bit position: in 32 bits, a ballot of binary 10100
	// has 27 leading zeros, and 31 - 27 = 4.
	return builder.CreateSub(llvm::ConstantInt::get(result, type->getIntegerBitWidth() - 1), leading);
}

// Composes the built-in's name from the kind of operation and the opcode's word. The arguments and
// types are parallel lists and must grow together.
llvm::Value *BILToLLVMTranslator::TranslateSubgroupArithmetic(BILInstruction &instruction)
{
	uint32_t operation = instruction.Operand(1).IntegerValue();
	llvm::Value *value = OperandValue(instruction, 2);
	llvm::Type *result = GetLLVMType(instruction.resultType);
	const char *group;
	switch (operation)
	{
	case BILGroupReduce:
	case BILGroupClusteredReduce:
		group = "Reduce";
		break;
	case BILGroupInclusiveScan:
		group = "Inclusive";
		break;
	case BILGroupExclusiveScan:
		group = "Exclusive";
		break;
	default:
		BILAbort("a group operation other than a reduction, a scan or a clustered reduction");
	}
	if (OperationSubgroupSize() == 1)
	{
		// Over one lane a reduction and an inclusive scan return the operand; an exclusive scan
		// has nothing before it and returns the identity.
		return operation == BILGroupExclusiveScan ? BILGroupOperationIdentity(instruction.opcode, result) : value;
	}
	std::vector<llvm::Value *> arguments{value};
	std::vector<BILType *> types{TypeOf(instruction, 2)};
	// A clustered reduction brings its own cluster size in operand 3. Otherwise the subgroup
	// itself is the cluster, and the width is left out when one subgroup fills the hardware group.
	if (operation == BILGroupClusteredReduce)
	{
		arguments.push_back(OperandValue(instruction, 3));
		types.push_back(TypeOf(instruction, 3));
	}
	else if (s_hardwareGroupLanes / OperationSubgroupSize() > 1)
	{
		arguments.push_back(builder.getInt32(OperationSubgroupSize()));
		types.push_back(Uint32Type());
	}
	// The presence of a width argument selects the clustered variant: an integer add reduction
	// becomes "::ZUL::subgroupClusteredReduceAdd" at size 32 and "::ZUL::subgroupReduceAdd" at
	// size 128.
	std::string name = std::string("::ZUL::subgroup") + (arguments.size() > 1 ? "Clustered" : "") + group +
	                   OperationWord(instruction.opcode);
	return CallBuiltin(name, arguments, types, result, BILAttrsConvergent, true, false);
}
