/*
 * Subgroup operations: the instance number, votes, ballots, broadcasts,
 * scans and reductions (32-bit, or 64-bit as word pairs) and shuffles.
 * Every one but the plain instance-number query marks the kernel as using
 * subgroups.
 */
#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include "builtins/builtin_mangling.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "target/writer/builtin_calls.h"
#include "target/writer/predefined_registers.h"

namespace
{

/* A shuffle's distance or index fits the instruction's 28-bit field. */
constexpr uint64_t SHUFFLE_OPERAND_LIMIT = 0x0FFFFFFF;

// Each length leaves out the terminating null that sizeof counts, so drop_front lands on the first
// character after a prefix that startswith has already matched.
constexpr size_t SUBGROUP_PREFIX_LENGTH = sizeof("::ZUL::subgroup") - 1;
constexpr size_t INSTANCE_NUMBER_PREFIX_LENGTH = sizeof("::ZUL::GetInstanceNum") - 1;
constexpr size_t SHUFFLE_PREFIX_LENGTH = sizeof("::ZUL::subgroupShuffle") - 1;

struct SubgroupOperation
{
	// Both opcodes are looked up together; the caller picks one by the width of the call's result
	// type.
	uint32_t opcode32;
	uint32_t opcode64;
};

/* By the operation name's first two characters. */
SubgroupOperation GetSubgroupOperation(llvm::StringRef operation)
{
	// The longer prefixes have to be tested first: "And" fails "Ad" and is caught by the bare "A",
	// and "Max" fails "Mu" and "Mi" before the bare "M" takes it. Swapping the tests would turn
	// additions into ANDs.
	if (operation.startswith("Ad"))
	{
		return {UFOP_SUBGROUP_ADD, UFOP_SUBGROUP_ADD64};
	}
	if (operation.startswith("A"))
	{
		return {UFOP_SUBGROUP_AND, UFOP_SUBGROUP_AND64};
	}
	if (operation.startswith("Mu"))
	{
		return {UFOP_SUBGROUP_MUL, UFOP_SUBGROUP_MUL64};
	}
	if (operation.startswith("Mi"))
	{
		return {UFOP_SUBGROUP_MIN, UFOP_SUBGROUP_MIN64};
	}
	if (operation.startswith("M"))
	{
		return {UFOP_SUBGROUP_MAX, UFOP_SUBGROUP_MAX64};
	}
	if (operation.startswith("O"))
	{
		return {UFOP_SUBGROUP_OR, UFOP_SUBGROUP_OR64};
	}
	// Whatever matched nothing above, an empty name included, is taken as XOR.
	return {UFOP_SUBGROUP_XOR, UFOP_SUBGROUP_XOR64};
}

// Peels the name from the left: "ClusteredReduceAdd" loses "Clustered", then "Reduce", and "Add"
// picks the opcodes. The 32-bit form is one instruction on the registers as they are, while the
// 64-bit form needs its words split before the instruction and joined again after it.
void TranslateScanOrReduction(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	llvm::StringRef rest = base.drop_front(SUBGROUP_PREFIX_LENGTH);
	bool clustered = rest.startswith("Clustered");
	if (clustered)
	{
		rest = rest.drop_front(sizeof("Clustered") - 1);
	}
	// The kind is an operand of the instruction: 0 reduces, 1 scans inclusively and 2, the
	// fallback, scans exclusively.
	uint32_t kind = rest.startswith("R") ? 0 : rest.startswith("I") ? 1 : 2;
	// "Inclusive" and "Exclusive" are both nine characters long, so one length serves both scans.
	llvm::StringRef operation = rest.drop_front(kind == 0 ? sizeof("Reduce") - 1 : sizeof("Inclusive") - 1);
	SubgroupOperation opcodes = GetSubgroupOperation(operation);

	MangledBuiltinName name;
	ParseMangledName(name, call.getCalledFunction());
	if (!name.IsParsed())
	{
		name.ParseParameters();
	}
	/* An unmangled name has no parameter list: its last code tells. */
	bool isSigned = !name.parameters.empty() ? name.parameters[0].isSigned : !EndsInUnsignedTypeCode(base);
	uint32_t clusterSize = 0;
	if (clustered)
	{
		// The cluster size becomes an immediate operand, so a size known only at run time cannot
		// be translated; the emit flag is cleared and nothing is appended. Unclustered calls pass
		// 0.
		auto *size = call.arg_size() > 1 ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(1)) : nullptr;
		if (size == nullptr)
		{
			writer.ClearEmitFlag();
			return;
		}
		clusterSize = (uint32_t)size->getZExtValue();
	}
	const UniflexRegisterDesc *source = GetArgumentRegister(writer, call, 0);
	if (source == nullptr)
	{
		return;
	}
	// The opcode table has no separate signed and unsigned entries, so the sign travels in the
	// register formats of both source and result.
	source = writer.GetRegisterWithSignedness(source, isSigned);
	const UniflexRegisterDesc *result = writer.GetRegisterWithSignedness(writer.GetValueRegister(&call), isSigned);
	auto u32 = [&](uint32_t value) { return writer.GetImmediateRegister(value, UF_REGFORMAT_U32); };
	uint32_t width = call.getType()->getScalarSizeInBits();
	if (!IsInt64Scalar(call.getType()))
	{
		UniflexInstructionRecord *record =
			writer.AppendInstruction(opcodes.opcode32, {source, u32(kind), u32(width), u32(clusterSize)});
		// In the 32-bit form the call's value arrives in the second destination; the first one
		// gets a scratch register that nothing here reads. The 64-bit form uses the two
		// destinations differently, for the low and the high words.
		record->dest = writer.NewTempRegister(source->format, source->componentCount, nullptr);
		record->dest2 = result;
		return;
	}
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(call.getType());
	uint32_t count = vector != nullptr ? vector->getNumElements() : 1;
	const UniflexRegisterDesc *low = writer.NewTempRegister(source->format, count, nullptr);
	const UniflexRegisterDesc *high = writer.NewTempRegister(source->format, count, nullptr);
	const UniflexRegisterDesc *resultLow = writer.NewTempRegister(result->format, count, nullptr);
	const UniflexRegisterDesc *resultHigh = writer.NewTempRegister(result->format, count, nullptr);
	// A 64-bit element occupies two neighbouring components, low word first, but the instruction
	// wants all low words in one register and all high words in another. For two elements, source
	// components 0 and 2 go to low, and 1 and 3 go to high.
	for (uint32_t i = 0; i < count; ++i)
	{
		writer.AddMov(writer.GetScalarComponent(source, 2 * i))->dest = writer.GetScalarComponent(low, i);
		writer.AddMov(writer.GetScalarComponent(source, 2 * i + 1))->dest = writer.GetScalarComponent(high, i);
	}
	UniflexInstructionRecord *record =
		writer.AppendInstruction(opcodes.opcode64, {low, high, u32(kind), u32(width), u32(clusterSize)});
	record->dest = resultLow;
	record->dest2 = resultHigh;
	// Undoes the split: element 1 of the two results goes back to components 2 and 3 of the call's
	// register.
	for (uint32_t i = 0; i < count; ++i)
	{
		writer.AddMov(writer.GetScalarComponent(resultLow, i))->dest = writer.GetScalarComponent(result, 2 * i);
		writer.AddMov(writer.GetScalarComponent(resultHigh, i))->dest = writer.GetScalarComponent(result, 2 * i + 1);
	}
}

} // namespace

// Picks the translation by name prefix, so the order of the tests matters wherever one prefix
// begins another. Names that match no test end up in the scan and reduction path, which expects a
// kind and an operation after the common prefix.
void TranslateSubgroupCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	if (base.startswith("::ZUL::GetInstanceNum"))
	{
		writer.AddMov(GetPredefinedRegister(PREDEFINED_INSTANCE_IN_SUBGROUP))->dest = writer.GetValueRegister(&call);
		if (base.drop_front(INSTANCE_NUMBER_PREFIX_LENGTH).startswith("ForSubgroup"))
		{
			writer.usesSubgroups = true;
		}
		return;
	}
	// Set before the operands are looked at, so the kernel is marked even when the translation
	// below gives up.
	writer.usesSubgroups = true;
	const UniflexRegisterDesc *first = GetArgumentRegister(writer, call, 0);
	if (first == nullptr)
	{
		return;
	}
	auto u32 = [&](uint32_t value) { return writer.GetImmediateRegister(value, UF_REGFORMAT_U32); };
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	if (base.startswith("::ZUL::subgroupAll"))
	{
		writer.AppendInstruction(UFOP_SETALLINSTANCESTRUE, {first})->dest = result;
	}
	else if (base.startswith("::ZUL::subgroupAny"))
	{
		writer.AppendInstruction(UFOP_SETANYINSTANCESTRUE, {first})->dest = result;
	}
	else if (base.startswith("::ZUL::subgroupEqual"))
	{
		// Equality is built from three steps: spread the first instance's value, compare it with
		// the own value, and vote on the comparisons. With values 5, 5 and 7 the broadcast is 5,
		// the last comparison fails, the vote fails and the result is 0.
		const UniflexRegisterDesc *broadcast = writer.NewTempRegister(first->format, first->componentCount, nullptr);
		writer.AppendInstruction(UFOP_BROADCAST_FIRST, {first})->dest = broadcast;
		const UniflexRegisterDesc *equal = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		writer.AppendInstruction(UFOP_SETBEQ, {broadcast, first})->dest = equal;
		const UniflexRegisterDesc *all = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		writer.AppendInstruction(UFOP_SETALLINSTANCESTRUE, {equal})->dest = all;
		writer.AddMovCBit(all, u32(1), u32(0))->dest = result;
	}
	else if (base.startswith("::ZUL::subgroupBallot"))
	{
		writer.AppendInstruction(UFOP_SUBGROUP_BALLOT, {first})->dest = result;
	}
	else if (base.startswith("::ZUL::subgroupBroadcastFirst"))
	{
		// This test has to stay ahead of the general broadcast, whose prefix also matches
		// "BroadcastFirst" and which would then look for a lane argument.
		writer.AppendInstruction(UFOP_BROADCAST_FIRST, {first})->dest = result;
	}
	else if (base.startswith("::ZUL::subgroupBroadcast"))
	{
		bool clustered = base.startswith("::ZUL::subgroupBroadcastClustered");
		const UniflexRegisterDesc *lane = GetArgumentRegister(writer, call, 1);
		uint32_t clusterSize = 0;
		if (clustered)
		{
			auto *size = call.arg_size() > 2 ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(2)) : nullptr;
			if (size == nullptr)
			{
				writer.ClearEmitFlag();
				return;
			}
			// Only the low 32 bits count here, so 0x100000004 gives a cluster size of 4.
			clusterSize = (uint32_t)size->getValue().getLoBits(32).getZExtValue();
		}
		if (lane != nullptr)
		{
			writer.AppendInstruction(UFOP_SUBGROUP_BROADCAST, {first, lane, u32(clusterSize)})->dest = result;
		}
	}
	else if (base.startswith("::ZUL::subgroupShuffle"))
	{
		llvm::StringRef suffix = base.drop_front(SHUFFLE_PREFIX_LENGTH);
		// The mode numbers are operands of the instruction; a suffix that is none of the three
		// means a plain shuffle, mode 0.
		uint32_t mode = suffix.startswith("Up") ? 2 : suffix.startswith("Down") ? 3 : suffix.startswith("Xor") ? 1 : 0;
		const UniflexRegisterDesc *lane = GetArgumentRegister(writer, call, 1);
		auto *last = call.arg_size() > 2 ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(2)) : nullptr;
		if (lane == nullptr || last == nullptr)
		{
			writer.ClearEmitFlag();
			return;
		}
		// Too large a value saturates instead of wrapping: a 32-bit -1 reads as 0xFFFFFFFF and
		// becomes 0x0FFFFFFF.
		uint64_t value = std::min<uint64_t>(last->getValue().getLimitedValue(), SHUFFLE_OPERAND_LIMIT);
		writer.AppendInstruction(UFOP_SUBGROUP_SHUFFLE, {first, lane, u32(mode), u32((uint32_t)value)})->dest = result;
	}
	else
	{
		/* Inclusive, Exclusive, Reduce and Clustered. */
		TranslateScanOrReduction(writer, call, base);
	}
}
