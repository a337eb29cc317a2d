/*
 * The OpenCL work-group functions (broadcast, all, any, reductions and
 * scans) and the asynchronous strided copy. A work-group runs as slots of
 * 128 invocations: values are combined inside a slot first and across the
 * slots through the function's work-group buffer, whose two halves
 * consecutive calls use in turn.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_lookups.h"
#include "passes/ir_rewrite.h"
#include "target/writer/builtin_calls.h"
#include "target/writer/graphics_calls.h"
#include "target/writer/predefined_registers.h"

namespace
{

// The buffer is found by comparing this name with the auxiliary globals, so whatever creates the
// global must use the same spelling.
const char *const WORK_GROUP_BUFFER_NAME = "::ZUL::LOCAL::WGFUNCTION_BUFFER";

/* Positions of the letters that tell the functions apart. */
constexpr size_t FUNCTION_LETTER = 11;  /* after "work_group_" */
// The other function in this branch, "work_group_all", has an "l" here.
constexpr size_t ANY_LETTER = 12;       /* "n" of "work_group_any" */
constexpr size_t REDUCE_OP_LETTER = 19; /* "work_group_reduce_a(d)d" */
// "inclusive" and "exclusive" are equally long, so one position serves both kinds of scan.
constexpr size_t SCAN_OP_LETTER = 27;   /* "work_group_scan_inclusive_a(d)d" */
constexpr uint32_t FLOAT_QUIET_NAN = 0x7FC00000;
constexpr uint32_t FLOAT_PLUS_INFINITY = 0x7F800000;
constexpr uint32_t FLOAT_MINUS_INFINITY = 0xFF800000;
// The scan loop counts from 0 up to and including this limit, so instances 0 to 127 each get a
// turn and the last pass matches none of them.
constexpr uint32_t SCAN_SPIN_LIMIT = 128;

enum CollectiveOperation
{
	COLLECTIVE_ADD,
	COLLECTIVE_MIN,
	COLLECTIVE_MAX,
};

/* By the letter that follows the operation's first: "ad(d)", "mi(n)",
 * "ma(x)". */
bool GetCollectiveOperation(char letter, CollectiveOperation &operation)
{
	// The second letter is used because the first cannot tell min from max. On false the operation
	// is left unset, so the caller must not read it.
	switch (letter)
	{
	case 'd':
		operation = COLLECTIVE_ADD;
		return true;
	case 'i':
		operation = COLLECTIVE_MIN;
		return true;
	case 'a':
		operation = COLLECTIVE_MAX;
		return true;
	default:
		return false;
	}
}

uint32_t ArithmeticOpcode(CollectiveOperation operation)
{
	return operation == COLLECTIVE_ADD ? UFOP_ADD : operation == COLLECTIVE_MIN ? UFOP_MIN : UFOP_MAX;
}

uint32_t AtomicOpcode(CollectiveOperation operation)
{
	return operation == COLLECTIVE_ADD ? UFOP_ATOM_ADD : operation == COLLECTIVE_MIN ? UFOP_ATOM_MIN : UFOP_ATOM_MAX;
}

/* The operation's identity: a word, and for 64-bit integers the low and
 * high words of the pair. */
uint32_t IntegerIdentity(CollectiveOperation operation, bool isSigned)
{
	switch (operation)
	{
	case COLLECTIVE_ADD:
		return 0;
	case COLLECTIVE_MIN:
		// Folding with the identity must leave the other operand unchanged, so min starts from the
		// largest value of its signedness and max, below, from the smallest.
		return isSigned ? 0x7FFFFFFF : 0xFFFFFFFF;
	default:
		return isSigned ? 0x80000000 : 0;
	}
}

void Int64Identity(CollectiveOperation operation, bool isSigned, uint32_t &low, uint32_t &high)
{
	// The high word carries the sign, so it is the same as the 32-bit identity. The low word is
	// unsigned in either case: signed min gives 0x7FFFFFFF and 0xFFFFFFFF, signed max 0x80000000
	// and 0.
	high = IntegerIdentity(operation, isSigned);
	low = operation == COLLECTIVE_MIN ? 0xFFFFFFFF : 0;
	if (operation == COLLECTIVE_ADD || (operation == COLLECTIVE_MAX && !isSigned))
	{
		low = 0;
	}
}

} // namespace

// Selects a sequence by the letter after the prefix and emits it inline. The buffer, its register
// and the half selector must exist beforehand, or the call is reported as unknown. All sequences
// share one pattern: write to the current half, pass a barrier, read the combined values back. The
// selector is flipped at the very end, which the error returns do not reach.
void GlintorWriter::TranslateWorkGroupCall(llvm::CallInst &call, llvm::StringRef name)
{
	llvm::GlobalVariable *bufferGlobal = nullptr;
	for (const auto &global : auxiliaryGlobals)
	{
		if (global->getName() == WORK_GROUP_BUFFER_NAME)
		{
			bufferGlobal = global.get();
		}
	}
	const UniflexRegisterDesc *buffer = bufferGlobal != nullptr ? memoryObjectRegisters.lookup(bufferGlobal) : nullptr;
	if (buffer == nullptr || bufferHalfSelector == nullptr || name.size() <= FUNCTION_LETTER)
	{
		ReportUnknownBuiltin("work_group_", name);
		return;
	}
	// The array's elements are 32-bit words, so this is the length of one half in words.
	const uint32_t half = (uint32_t)bufferGlobal->getValueType()->getArrayNumElements() / 2;
	const UniflexRegisterDesc *s = bufferHalfSelector;
	auto u32 = [this](uint32_t value) { return GetImmediateRegister(value, UF_REGFORMAT_U32); };
	auto temp = [this](uint32_t format = UF_REGFORMAT_U32, uint32_t count = 1)
	{ return NewTempRegister(format, count, nullptr); };
	// Offsets given to store and load are in bytes, while the length is in words.
	auto store = [&](const UniflexRegisterDesc *value, const UniflexRegisterDesc *offset, uint32_t words) {
		AppendInstruction(UFOP_LOCALCOPY, {value, offset, u32(words)})->dest = buffer;
	};
	auto load = [&](const UniflexRegisterDesc *dest, const UniflexRegisterDesc *offset, uint32_t words) {
		AppendInstruction(UFOP_LOCALCOPY, {buffer, offset, u32(words)})->dest = dest;
	};
	// A value of 3 has the global bit set, so EmitBarrier's global fence runs as well.
	auto barrier = [&]() { EmitBarrier(u32(3)); };
	auto endIf = [&]() { currentList->AddWithoutOperands(UFOP_ENDIF); };
	auto elseArm = [&]() { currentList->AddWithoutOperands(UFOP_ELSE); };
	// A scale of 4 gives a byte offset and a scale of 1 a word index: with halves of 128 words and
	// the selector at 1, that is 512 or 128. Each call emits into a new temporary, so callers may
	// go on adding to the result in place.
	auto halfStart = [&](uint32_t scale)
	{
		const UniflexRegisterDesc *offset = temp();
		AddMul(u32(half * scale), s)->dest = offset;
		return offset;
	};
	auto label = [&]() { return NewRegisterInClass(REGCLASS_LABEL, UF_REGFORMAT_F32, 1, nullptr); };
	const UniflexRegisterDesc *instance = GetPredefinedRegister(PREDEFINED_INSTANCE_IN_SUBGROUP);
	const char function = name[FUNCTION_LETTER];
	llvm::Type *scalar = call.getType()->getScalarType();
	// A 64-bit scalar takes two consecutive words in the buffer.
	const bool wide = scalar->getPrimitiveSizeInBits() == 64;
	const uint32_t words = wide ? 2 : 1;

	if (function == 'b')
	{
		const UniflexRegisterDesc *value = GetArgumentRegister(*this, call, 0);
		if (value == nullptr || call.arg_size() < 2 || call.arg_size() > 4)
		{
			ReportUnknownBuiltin("work_group_", name);
			return;
		}
		// The arguments are the value and one to three local ids. Only the invocation whose id
		// matches in all the given dimensions stores its value, so a single entry at the start of
		// the half is enough and needs no initial value.
		const UniflexRegisterDesc *offset = halfStart(4);
		const UniflexRegisterDesc *match = temp();
		for (unsigned i = 1; i < call.arg_size(); ++i)
		{
			const UniflexRegisterDesc *id = GetScalarComponent(GetValueRegister(call.getArgOperand(i)), 0);
			const UniflexRegisterDesc *equal = i == 1 ? match : temp();
			AppendInstruction(UFOP_SETBEQ, {GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_ID + i - 1), id})->dest = equal;
			if (i > 1)
			{
				AddAnd(match, equal)->dest = match;
			}
		}
		AddIfNZBit(match);
		store(value, offset, words);
		endIf();
		// The store has to be complete before the others load it.
		barrier();
		load(GetValueRegister(&call), offset, words);
	}
	else if (function == 'a')
	{
		const UniflexRegisterDesc *predicate = GetArgumentRegister(*this, call, 0);
		if (predicate == nullptr || name.size() <= ANY_LETTER)
		{
			ReportUnknownBuiltin("work_group_", name);
			return;
		}
		const bool any = name[ANY_LETTER] == 'n';
		const uint32_t start = any ? 0 : 1;
		const UniflexRegisterDesc *result = GetValueRegister(&call);
		uint64_t volume = RequiredWorkGroupSizeProduct();
		// Voting by instance is kept for sizes made of whole blocks, such as 256. A size of 200
		// leaves 72 over and uses one shared word. The test for 0 is needed because an unknown
		// size would also pass the remainder test.
		if (volume == 0 || volume % INVOCATIONS_PER_BLOCK != 0)
		{
			const UniflexRegisterDesc *offset = halfStart(4);
			store(u32(start), offset, 1);
			// Without this barrier a late store of the start value could wipe out a vote already
			// cast.
			barrier();
			AddIfNZBit(predicate);
			// For "all" the vote goes in the else arm, so it is the invocations with a false
			// predicate that store 0. Voters all write the same value, so it does not matter which
			// of them comes last.
			if (!any)
			{
				elseArm();
			}
			store(u32(any ? 1 : 0), offset, 1);
			endIf();
			barrier();
			load(result, offset, 1);
		}
		else
		{
			const UniflexRegisterDesc *offset = halfStart(1);
			// Each slot has its own word here: the word index is the start of the half plus the
			// slot index, and it becomes a byte offset on the next line.
			AddAdd(offset, GetFlatLocalSlotIndex())->dest = offset;
			AddMul(u32(4), offset)->dest = offset;
			store(u32(any ? 0 : 1), offset, 1);
			AddIfNZBit(predicate);
			if (!any)
			{
				elseArm();
			}
			store(u32(any ? 1 : 0), offset, 1);
			endIf();
			barrier();
			// Instances that read no slot word keep this value until the broadcast, so the result
			// is defined on both sides of the branch.
			AddMov(u32(start))->dest = result;
			const UniflexRegisterDesc *leader = temp();
			// Instance k reads the word of slot k, as long as there is such a slot. With 256
			// invocations there are 2 slots, so instances 0 and 1 read and vote while the rest
			// skip the block.
			AppendInstruction(UFOP_SETBLT, {instance, GetWorkGroupSlotCount()})->dest = leader;
			const UniflexRegisterDesc *slotWord = halfStart(1);
			AddAdd(slotWord, instance)->dest = slotWord;
			AddMul(u32(4), slotWord)->dest = slotWord;
			AddIfNZBit(leader);
			const UniflexRegisterDesc *vote = temp();
			load(vote, slotWord, 1);
			AppendInstruction(any ? UFOP_SETANYINSTANCESTRUE : UFOP_SETALLINSTANCESTRUE, {vote})->dest = result;
			endIf();
			// Instance 0 is always among the readers, since there is at least one slot, so its
			// result can be handed to the whole block.
			AppendInstruction(UFOP_BROADCAST, {result, u32(0)})->dest = result;
			AddMovCBit(result, u32(1), u32(0))->dest = result;
		}
	}
	else if (function == 'r' || function == 's')
	{
		const size_t letter = function == 'r' ? REDUCE_OP_LETTER : SCAN_OP_LETTER;
		CollectiveOperation operation;
		if (name.size() <= letter || !GetCollectiveOperation(name[letter], operation) || call.arg_size() != 1)
		{
			ReportUnknownBuiltin("work_group_", name);
			return;
		}
		if (scalar->isDoubleTy())
		{
			/* No sequence folds doubles: the kernel gets no program. */
			ReportUnknownBuiltin("work_group_", name);
			return;
		}
		// LLVM integer types carry no sign, so the signedness is read from the type code in the
		// called function's mangled name.
		const bool isSigned = !EndsInUnsignedTypeCode(GetDemangledBaseName(call.getCalledFunction()->getName(), true));
		const UniflexRegisterDesc *value = GetValueRegisterForSignedness(call.getArgOperand(0), isSigned);
		const UniflexRegisterDesc *result = GetValueRegisterForSignedness(&call, isSigned);
		const bool floating = scalar->isFloatingPointTy();
		const UniflexRegisterDesc *slot = GetFlatLocalSlotIndex();
		const UniflexRegisterDesc *slots = GetWorkGroupSlotCount();
		const UniflexRegisterDesc *offset = halfStart(4);
		if (function == 'r')
		{
			// Counted in words and tied to the buffer global, for use as a memory operand of the
			// atomics; offset addresses the same place in bytes for the copies.
			const UniflexRegisterDesc *first = NewTempRegister(UF_REGFORMAT_U32, 1, bufferGlobal);
			AddMul(u32(half), s)->dest = first;
			if (floating)
			{
				uint32_t opcode = ArithmeticOpcode(operation);
				// Starting min and max from a NaN relies on those operations returning the other
				// operand when one is a NaN, so a single constant serves both.
				uint32_t identity = operation == COLLECTIVE_ADD ? 0 : FLOAT_QUIET_NAN;
				const UniflexRegisterDesc *own = temp();
				AddMul(slot, u32(4))->dest = own;
				AddAdd(offset, own)->dest = own;
				const UniflexRegisterDesc *running = temp(UF_REGFORMAT_F32);
				const UniflexRegisterDesc *i = temp();
				// The constant is a bit pattern, so it is moved through the unsigned view of the
				// register to avoid a numeric conversion.
				AddMov(u32(identity))->dest = GetRegisterWithFormat(running, UF_REGFORMAT_U32);
				AddMov(u32(0))->dest = i;
				const UniflexRegisterDesc *head = label();
				const UniflexRegisterDesc *done = label();
				AddBlock(head);
				const UniflexRegisterDesc *turn = temp();
				// On turn i, instance i folds in its value and broadcasts the running total to the
				// block. Values 1, 2 and 3 give 1, 3 and 6 after the first three turns, and after
				// turn 127 every instance holds the slot's total.
				AppendInstruction(UFOP_SETBEQ, {i, instance})->dest = turn;
				AddIfNZBit(turn);
				AppendInstruction(opcode, {running, value})->dest = running;
				endIf();
				AppendInstruction(UFOP_BROADCAST, {running, i})->dest = running;
				AddAdd(i, u32(1))->dest = i;
				AppendInstruction(UFOP_SETBLT, {i, u32(INVOCATIONS_PER_BLOCK)})->dest = turn;
				AppendInstruction(UFOP_BRANCH, {turn, head, done});
				AddBlock(done);
				store(running, own, 1);
				// Slots read each other's totals next, so every total must be in the buffer first.
				barrier();
				const UniflexRegisterDesc *total = temp(UF_REGFORMAT_F32);
				AddMov(u32(identity))->dest = GetRegisterWithFormat(total, UF_REGFORMAT_U32);
				AddMov(u32(0))->dest = i;
				const UniflexRegisterDesc *at = temp();
				const UniflexRegisterDesc *across = label();
				const UniflexRegisterDesc *finished = label();
				AddBlock(across);
				// Each invocation folds all the slot totals itself: with 3 slots it reads the
				// words at 0, 4 and 8 bytes into the half. The test stands at the bottom, which
				// suits a slot count of at least 1.
				AddMul(i, u32(4))->dest = at;
				AddAdd(offset, at)->dest = at;
				load(running, at, 1);
				AppendInstruction(opcode, {total, running})->dest = total;
				AddAdd(i, u32(1))->dest = i;
				AppendInstruction(UFOP_SETBLT, {i, slots})->dest = turn;
				AppendInstruction(UFOP_BRANCH, {turn, across, finished});
				AddBlock(finished);
				AddMov(total)->dest = result;
			}
			else if (!wide)
			{
				store(u32(IntegerIdentity(operation, isSigned)), offset, 1);
				// The identity must be in place before the first atomic, or a late store of it
				// would discard values already combined. The second barrier, after the atomic,
				// makes the total final before it is loaded.
				barrier();
				const UniflexRegisterDesc *old = temp(value->format, value->componentCount);
				AppendInstruction(AtomicOpcode(operation), {MakeLocalMemoryRegister(first, 0, value->format, 1), value})
					->dest = old;
				barrier();
				load(result, offset, 1);
			}
			else
			{
				uint32_t low = 0, high = 0;
				Int64Identity(operation, isSigned, low, high);
				store(u32(low), offset, 1);
				const UniflexRegisterDesc *offsetHigh = temp();
				AddAdd(offset, u32(4))->dest = offsetHigh;
				store(u32(high), offsetHigh, 1);
				barrier();
				const UniflexRegisterDesc *lowWord = MakeLocalMemoryRegister(first, 0, value->format, 1);
				const UniflexRegisterDesc *highWord = MakeLocalMemoryRegister(first, 1, value->format, 1);
				const UniflexRegisterDesc *v0 = GetScalarComponent(value, 0);
				const UniflexRegisterDesc *v1 = GetScalarComponent(value, 1);
				if (operation == COLLECTIVE_ADD)
				{
					const UniflexRegisterDesc *before = temp();
					// A 64-bit sum is built from two 32-bit atomics. The old low word tells this
					// invocation whether its own addition wrapped: with 0xFFFFFFFF before and 2
					// added, ADD2 gives 1 and a carry of 1. The carry is added to the high part
					// before that goes into the high word. Each wrap is seen by exactly one
					// invocation, so their order does not matter.
					AppendInstruction(UFOP_ATOM_ADD, {GetRegisterWithFormat(lowWord, UF_REGFORMAT_U32),
					                                  GetRegisterWithFormat(v0, UF_REGFORMAT_U32)})
						->dest = before;
					const UniflexRegisterDesc *sum = temp(UF_REGFORMAT_U32, value->componentCount);
					UniflexInstructionRecord *carry =
						AppendInstruction(UFOP_ADD2, {before, GetRegisterWithFormat(v0, UF_REGFORMAT_U32)});
					carry->dest = GetScalarComponent(sum, 0);
					carry->dest2 = GetScalarComponent(sum, 1);
					const UniflexRegisterDesc *upper = temp(value->format);
					AddAdd(GetRegisterWithFormat(GetScalarComponent(sum, 1), value->format), v1)->dest = upper;
					AppendInstruction(UFOP_ATOM_ADD, {highWord, upper})->dest = upper;
				}
				else
				{
					uint32_t atomic = AtomicOpcode(operation);
					const UniflexRegisterDesc *before = temp(value->format, value->componentCount);
					const UniflexRegisterDesc *before0 = GetScalarComponent(before, 0);
					AppendInstruction(atomic, {highWord, v1})->dest = before0;
					// The high words are settled first. The barrier is needed because the tie test
					// below must see the final high word, not a passing one.
					barrier();
					const UniflexRegisterDesc *tie = temp();
					AppendInstruction(UFOP_SETBEQ, {highWord, v1})->dest = tie;
					AddIfNZBit(tie);
					if (!isSigned)
					{
						// Only pairs whose high word won compete on the low word. For an unsigned
						// max of (1, 9), (2, 3) and (2, 5), the high word settles at 2, the first
						// pair drops out, and the low word becomes 5.
						AppendInstruction(atomic, {lowWord, v0})->dest = before0;
					}
					else
					{
						/* The low words compare unsigned: seed the word with a
						 * tied value, then let a negative pair's low words
						 * order the other way. */
						AddMov(v0)->dest = lowWord;
						elseArm();
						endIf();
						barrier();
						const UniflexRegisterDesc *tieAgain = temp();
						AppendInstruction(UFOP_SETBEQ, {highWord, v1})->dest = tieAgain;
						AddIfNZBit(tieAgain);
						const UniflexRegisterDesc *negative = temp(UF_REGFORMAT_I32);
						AppendInstruction(UFOP_SETBLT, {highWord, GetImmediateRegister(0, UF_REGFORMAT_I32)})->dest =
							negative;
						AddIfNZBit(negative);
						AppendInstruction(atomic == UFOP_ATOM_MIN ? UFOP_ATOM_MAX : UFOP_ATOM_MIN, {lowWord, v0})
							->dest = before0;
						elseArm();
						AppendInstruction(atomic, {lowWord, v0})->dest = before0;
						endIf();
					}
					elseArm();
					endIf();
				}
				barrier();
				load(result, offset, 2);
			}
		}
		else
		{
			const bool inclusive = name.startswith("work_group_scan_inclusive");
			const uint32_t bytes = 4 * words;
			const UniflexRegisterDesc *entry = temp();
			// Every slot has its own entry in the half, 4 or 8 bytes long, which starts at the
			// identity and ends as the slot's total.
			AddMul(u32(bytes), slot)->dest = entry;
			AddAdd(entry, offset)->dest = entry;
			uint32_t opcode = ArithmeticOpcode(operation);
			// The first invocation of an exclusive scan receives the identity as its result, so
			// floating-point min and max start from infinities and not from the NaN used by the
			// reductions.
			uint32_t identity = floating ? (operation == COLLECTIVE_ADD   ? 0
			                                : operation == COLLECTIVE_MIN ? FLOAT_PLUS_INFINITY
			                                                              : FLOAT_MINUS_INFINITY)
			                             : IntegerIdentity(operation, isSigned);
			uint32_t identityLow = identity;
			uint32_t identityHigh = identity;
			if (wide)
			{
				Int64Identity(operation, isSigned, identityLow, identityHigh);
			}
			// Folds the second register into the first. The 64-bit helper takes the opcode for min
			// or max, and 0 stands for add.
			auto combine = [&](const UniflexRegisterDesc *into, const UniflexRegisterDesc *with)
			{
				if (wide)
				{
					uint32_t code = operation == COLLECTIVE_MIN ? UFOP_MIN : operation == COLLECTIVE_MAX ? UFOP_MAX : 0;
					EmitInt64MinMaxOrAdd(code, GetScalarComponent(into, 0), GetScalarComponent(into, 1),
					                     GetScalarComponent(into, 0), GetScalarComponent(into, 1),
					                     GetScalarComponent(with, 0), GetScalarComponent(with, 1));
				}
				else
				{
					AppendInstruction(opcode, {into, with})->dest = into;
				}
			};
			AddMov(u32(0))->dest = result;
			store(u32(identityLow), entry, 1);
			if (wide)
			{
				const UniflexRegisterDesc *entryHigh = temp();
				AddAdd(entry, u32(4))->dest = entryHigh;
				store(u32(identityHigh), entryHigh, 1);
			}
			// Only invocations of the same slot touch this entry until the barrier further down,
			// so a local fence is enough here.
			currentList->AddWithoutOperands(UFOP_FENCE_L);
			const UniflexRegisterDesc *test = temp();
			if (!floating && !wide)
			{
				const UniflexRegisterDesc *word = NewTempRegister(UF_REGFORMAT_U32, 1, bufferGlobal);
				// This is the word that entry addresses in bytes, given as a word index for the
				// atomic.
				AddAdd(slot, GetRegisterWithFormat(halfStart(1), UF_REGFORMAT_U32))->dest = word;
				// The old value an atomic returns is the exclusive result within the slot, and an
				// inclusive scan folds the invocation's own value on top. Adding 3, 4 and 5 in
				// that order returns 0, 3 and 7, which become 3, 7 and 12.
				AppendInstruction(AtomicOpcode(operation), {MakeLocalMemoryRegister(word, 0, value->format, 1), value})
					->dest = result;
				if (inclusive)
				{
					AppendInstruction(opcode, {result, value})->dest = result;
				}
			}
			else
			{
				/* One invocation at a time, in instance order, folds its value
				 * into the slot's entry. */
				const UniflexRegisterDesc *i = temp();
				const UniflexRegisterDesc *limit = temp(UF_REGFORMAT_I32);
				AddMov(GetImmediateRegister(SCAN_SPIN_LIMIT, UF_REGFORMAT_I32))->dest = limit;
				AddMov(u32(0))->dest = i;
				const UniflexRegisterDesc *head = label();
				AddBlock(head);
				AppendInstruction(UFOP_SETBEQ, {i, instance})->dest = test;
				AddIfNZBit(test);
				const UniflexRegisterDesc *partial = temp(value->format, words);
				load(partial, entry, words);
				// An exclusive scan takes the running total before this invocation's value goes
				// in, an inclusive scan after it.
				if (!inclusive)
				{
					AddMov(partial)->dest = result;
				}
				combine(partial, value);
				store(partial, entry, words);
				if (inclusive)
				{
					AddMov(partial)->dest = result;
				}
				// The updated entry has to be visible before the next instance takes its turn and
				// loads it.
				currentList->AddWithoutOperands(UFOP_FENCE_L);
				endIf();
				AppendInstruction(UFOP_SETBLT, {i, limit})->dest = test;
				AddIfNZBit(test);
				AddAdd(i, u32(1))->dest = i;
				AddJump(head);
				endIf();
			}
			// The next loop reads the entries of other slots, so those must have reached their
			// totals.
			barrier();
			/* Then the totals of the slots before this one. */
			const UniflexRegisterDesc *i = temp();
			const UniflexRegisterDesc *j = temp();
			AddMov(u32(0))->dest = i;
			const UniflexRegisterDesc *head = label();
			AddBlock(head);
			AddMov(i)->dest = j;
			// Only slots before this one contribute: of 3 slots, slot 2 folds in entries 0 and 1,
			// and slot 0 none. The loop's exit test uses the slot count, not the slot index, so
			// all invocations make the same number of passes.
			AppendInstruction(UFOP_SETBLT, {i, slot})->dest = test;
			AddIfNZBit(test);
			const UniflexRegisterDesc *earlier = temp(value->format, words);
			const UniflexRegisterDesc *at = temp();
			AddMul(j, u32(bytes))->dest = at;
			AddAdd(at, offset)->dest = at;
			load(earlier, at, words);
			combine(result, earlier);
			endIf();
			AppendInstruction(UFOP_SETBLT, {i, slots})->dest = test;
			AddIfNZBit(test);
			AddAdd(i, u32(1))->dest = i;
			AddJump(head);
			endIf();
		}
	}
	else
	{
		ReportUnknownBuiltin("work_group_", name);
		return;
	}
	// Flips the selector between 0 and 1 in the emitted code, so it also alternates when a call
	// sits in a loop. An invocation still reading this call's result is then not disturbed by the
	// first stores of the next call. By the time the half is used again, the barrier inside that
	// next call has been passed.
	AddMovCBit(s, GetImmediateRegister(0, UF_REGFORMAT_I32), GetImmediateRegister(1, UF_REGFORMAT_I32))->dest = s;
}

void GlintorWriter::TranslateAsyncStridedCopy(llvm::CallInst &call)
{
	usesSubgroups = true;
	/* The event argument, where there is one, is not read: events are 0. */
	if (call.arg_size() < 4 || !call.getArgOperand(0)->getType()->isPointerTy() ||
	    !call.getArgOperand(1)->getType()->isPointerTy())
	{
		ReportUnknownBuiltin("async_work_group_strided_copy", "");
		return;
	}
	if (!call.use_empty())
	{
		BindValueToRegister(&call, GetImmediateRegister(0, UF_REGFORMAT_U32));
	}
	llvm::Value *destination = call.getArgOperand(0);
	llvm::Value *source = call.getArgOperand(1);
	// Only the source's address space is tested: a source outside local memory makes the
	// destination the local side.
	const bool localSource = source->getType()->getPointerAddressSpace() == QLU_AS_LOCAL;
	llvm::Value *global = localSource ? destination : source;
	llvm::Value *local = localSource ? source : destination;
	const UniflexRegisterDesc *globalPointer = GetValueRegister(global);
	const UniflexRegisterDesc *localPointer = NewTempRegister(UF_REGFORMAT_U32, 1, local);
	AddMov(GetScalarComponent(GetValueRegister(local), 0))->dest = localPointer;

	// The size comes from the pointee type, so the global pointer must be a typed one and not
	// opaque.
	llvm::Type *element = global->getType()->getPointerElementType();
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(element);
	llvm::Type *scalar = element->getScalarType();
	uint32_t elementBytes = (uint32_t)spaceInfo.GetTypeAllocSize(scalar);
	// OpenCL gives a three-component vector the size of four, so a float3 moves 4 * 4 = 16 bytes.
	uint32_t count = vector == nullptr ? 1 : vector->getNumElements() == 3 ? 4 : vector->getNumElements();
	const UniflexRegisterDesc *localOperand =
		MakeLocalMemoryRegister(localPointer, 0, GetUFRegFormatForType(scalar, true), 1);

	// The subtraction is unsigned, so an unknown size of 0 wraps to the largest value and is
	// guarded too. A size of 128 gives 127 and is not guarded; 129 gives 128 and is.
	bool guarded = !IsCoefficientUpdateTaskName(*call.getFunction()) && RequiredWorkGroupSizeProduct() - 1 > 127;
	if (guarded)
	{
		const UniflexRegisterDesc *either = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		// The arm for a nonzero result is left empty and the copy goes in the else arm, so only
		// invocations whose first two local ids are both 0 issue it.
		AddOr(GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_ID), GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_ID + 1))->dest = either;
		AddIfNZBit(either);
		currentList->AddWithoutOperands(UFOP_ELSE);
	}
	const UniflexRegisterDesc *bytes = GetImmediateRegister(elementBytes * count, UF_REGFORMAT_U32);
	const UniflexRegisterDesc *stride = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	// The stride argument counts elements and the instruction takes bytes: a stride of 3 over
	// float4 elements gives 48.
	AddMul(bytes, GetScalarComponent(GetValueRegister(call.getArgOperand(3)), 0))->dest = stride;
	const UniflexRegisterDesc *low = GetScalarComponent(globalPointer, 0);
	// A one-word pointer has no second component to read, so its high word is 0.
	const UniflexRegisterDesc *high = settings.addressing32Bit || globalPointer->componentCount < 2
	                                      ? GetImmediateRegister(0, UF_REGFORMAT_U32)
	                                      : GetScalarComponent(globalPointer, 1);
	const UniflexRegisterDesc *elements = GetScalarComponent(GetValueRegister(call.getArgOperand(2)), 0);
	if (localSource)
	{
		AppendInstruction(UFOP_2DSTORE, {high, low, bytes, elements, stride, localOperand});
	}
	else
	{
		unsigned space = source->getType()->getPointerAddressSpace();
		static const uint32_t SPACE_CODES[] = {0, 3, 1, 2, 3, 3};
		// The table is indexed by the source's address space, and the bounds check gives spaces
		// past its end a code of 0.
		uint32_t code = space < sizeof(SPACE_CODES) / sizeof(SPACE_CODES[0]) ? SPACE_CODES[space] : 0;
		AppendInstruction(UFOP_2DLOAD,
		                  {high, low, bytes, elements, stride, GetImmediateRegister(code, UF_REGFORMAT_U32)})
			->dest = localOperand;
	}
	if (guarded)
	{
		currentList->AddWithoutOperands(UFOP_ENDIF);
	}
}
