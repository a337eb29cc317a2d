/*
 * The writer's instruction records and the builders that append them. A
 * record holds descriptor pointers; the conversion into the back end's
 * records happens once the whole entry function is written.
 */
#include <new>

#include "target/writer/glintor_writer.h"

namespace
{

/* Destinations of each opcode, from the format's own list. */
uint32_t OpcodeDestinationCount(uint32_t opcode)
{
	// Expanding the opcode list with this macro keeps just the destination column, so entry n
	// belongs to row n and opcode values must follow the row order. The elements are single bytes,
	// which makes sizeof equal the number of rows. An opcode past the end counts as having no
	// destination.
	static const uint8_t counts[] = {
#define UFOP_ROW(suffix, name, dests, srcs) dests,
#include "uniflex_opcodes.def"
#undef UFOP_ROW
	};
	return opcode < sizeof(counts) ? counts[opcode] : 0;
}

} // namespace

// Builds the order and scope bits that Add stores in a record's flags. Both kinds index their
// table directly, so each table must list its bits in the order of the matching enumerators.
uint32_t MemoryKindFlags(uint32_t memoryOrderKind, uint32_t memoryScopeKind)
{
	static const uint32_t orderBits[] = {UF_INST_FLAG_ORDER_MONOTONIC, UF_INST_FLAG_ORDER_ACQUIRE,
	                                     UF_INST_FLAG_ORDER_RELEASE, UF_INST_FLAG_ORDER_ACQUIRE_RELEASE,
	                                     UF_INST_FLAG_ORDER_SEQ_CST};
	static const uint32_t scopeBits[] = {UF_INST_FLAG_SCOPE_INVOCATION, UF_INST_FLAG_SCOPE_SUBGROUP,
	                                     UF_INST_FLAG_SCOPE_WORK_GROUP, UF_INST_FLAG_SCOPE_DEVICE};
	if (memoryOrderKind >= MEMORY_ORDER_NOT_ATOMIC)
	{
		/* A plain access carries neither. */
		return 0;
	}
	/* All SVM devices and all devices share the widest scope bit. */
	uint32_t scope = memoryScopeKind < MEMORY_SCOPE_ALL_SVM_DEVICES ? scopeBits[memoryScopeKind]
	                                                                : (uint32_t)UF_INST_FLAG_SCOPE_SYSTEM;
	return orderBits[memoryOrderKind] | scope;
}

// Counts up to the first null, so operands must be stored without gaps: a null in slot 1 hides
// whatever slot 2 holds. The limit is tested before the slot is read, which keeps a full record
// from being read past its end.
uint32_t UniflexInstructionRecord::SourceCount() const
{
	uint32_t count = 0;
	while (count < UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT && sources[count] != nullptr)
	{
		++count;
	}
	return count;
}

// The common path by which the builders in this file create a record. It copies the operand
// pointers, attaches the memory flags and the current debug position, and leaves the destinations
// for the caller to set on the returned record.
UniflexInstructionRecord *UniflexInstructionList::Add(uint32_t opcode, const UniflexRegisterDesc *const *operands,
                                                      uint32_t count, bool negateSource0, uint32_t memoryOrderKind,
                                                      uint32_t memoryScopeKind)
{
	UniflexInstructionRecord *record = new (std::nothrow) UniflexInstructionRecord();
	if (record == nullptr)
	{
		// The lines below use record without another test, so this call must not return.
		WriterOutOfMemory();
	}
	record->opcode = opcode;
	record->negateSource0 = negateSource0 ? 1 : 0;
	if (count > UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT)
	{
		/* The back end's record has no room for more: no program. */
		writer.ClearEmitFlag();
		// The record is still appended, with no operands, and returned. Callers write ->dest on
		// the result without a null check, so returning null here would crash them.
		count = 0;
	}
	for (uint32_t i = 0; i < count; ++i)
	{
		record->sources[i] = operands[i];
	}
	records.emplace_back(record);
	// record is still used after the list has taken the pointer, so the container must keep the
	// object at the same address.
	record->flags = MemoryKindFlags(memoryOrderKind, memoryScopeKind);
	record->line = currentLine;
	record->scope = currentScope;
	record->inlinedAt = currentInlinedAt;
	return record;
}

// Used for markers such as UFOP_ELSE and UFOP_ENDIF. The null operand array is fine because a
// count of 0 means it is not read.
UniflexInstructionRecord *UniflexInstructionList::AddWithoutOperands(uint32_t opcode, uint32_t memoryOrderKind,
                                                                     uint32_t memoryScopeKind)
{
	return Add(opcode, nullptr, 0, false, memoryOrderKind, memoryScopeKind);
}

// The position is sticky: it applies to each record added afterwards until the next call, so it
// has to be set before the instructions it describes are appended.
void UniflexInstructionList::SetDebugLocation(uint32_t line, uint32_t column, const llvm::MDNode *scope,
                                              const llvm::DILocation *inlinedAt)
{
	currentLine = line;
	currentColumn = column;
	currentScope = scope;
	currentInlinedAt = inlinedAt;
}

// Appends to the list that currentList points at when the call is made. The access is marked as
// not atomic, so MemoryKindFlags returns 0 and the device scope passed here has no effect.
UniflexInstructionRecord *GlintorWriter::AppendInstruction(uint32_t opcode,
                                                           std::initializer_list<const UniflexRegisterDesc *> sources)
{
	return currentList->Add(opcode, sources.begin(), (uint32_t)sources.size(), false, MEMORY_ORDER_NOT_ATOMIC,
	                        MEMORY_SCOPE_DEVICE);
}

UniflexInstructionRecord *GlintorWriter::AddAdd(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b)
{
	return AppendInstruction(UFOP_ADD, {a, b});
}

UniflexInstructionRecord *GlintorWriter::AddSub(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b)
{
	return AppendInstruction(UFOP_SUB, {a, b});
}

UniflexInstructionRecord *GlintorWriter::AddMul(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b)
{
	return AppendInstruction(UFOP_MUL, {a, b});
}

// Computes a * b + c; the addend is the last operand.
UniflexInstructionRecord *GlintorWriter::AddMad(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b,
                                                const UniflexRegisterDesc *c)
{
	return AppendInstruction(UFOP_MAD, {a, b, c});
}

UniflexInstructionRecord *GlintorWriter::AddRecip(const UniflexRegisterDesc *a)
{
	return AppendInstruction(UFOP_RECIP, {a});
}

UniflexInstructionRecord *GlintorWriter::AddAbs(const UniflexRegisterDesc *a)
{
	return AppendInstruction(UFOP_ABS, {a});
}

// Selects ifSet where condition is nonzero and ifClear where it is zero. Swapping the last two
// operands inverts the choice.
UniflexInstructionRecord *GlintorWriter::AddMovCBit(const UniflexRegisterDesc *condition,
                                                    const UniflexRegisterDesc *ifSet,
                                                    const UniflexRegisterDesc *ifClear)
{
	return AppendInstruction(UFOP_MOVCBIT, {condition, ifSet, ifClear});
}

UniflexInstructionRecord *GlintorWriter::AddAnd(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b)
{
	return AppendInstruction(UFOP_AND, {a, b});
}

UniflexInstructionRecord *GlintorWriter::AddShl(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b)
{
	return AppendInstruction(UFOP_SHL, {a, b});
}

UniflexInstructionRecord *GlintorWriter::AddOr(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b)
{
	return AppendInstruction(UFOP_OR, {a, b});
}

UniflexInstructionRecord *GlintorWriter::AddShr(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b)
{
	return AppendInstruction(UFOP_SHR, {a, b});
}

UniflexInstructionRecord *GlintorWriter::AddJump(const UniflexRegisterDesc *label)
{
	return AppendInstruction(UFOP_JUMP, {label});
}

UniflexInstructionRecord *GlintorWriter::AddBlock(const UniflexRegisterDesc *label)
{
	return AppendInstruction(UFOP_BLOCK, {label});
}

// Opens a conditional region that runs when condition is nonzero. The caller has to close it with
// UFOP_ENDIF, optionally with a UFOP_ELSE between, as the 64-bit bit counts do.
UniflexInstructionRecord *GlintorWriter::AddIfNZBit(const UniflexRegisterDesc *condition)
{
	return AppendInstruction(UFOP_IFNZBIT, {condition});
}

UniflexInstructionRecord *GlintorWriter::AddMov(const UniflexRegisterDesc *a)
{
	return AppendInstruction(UFOP_MOV, {a});
}

// The pack format and the rounding choice travel as plain numbers in immediates tagged F32, not as
// float values: the last operand is the integer 2 for rounding to zero and 0 otherwise.
UniflexInstructionRecord *GlintorWriter::AddPackHalf2(const UniflexRegisterDesc *value, bool roundToZero)
{
	return AppendInstruction(UFOP_PACKF32, {value, GetImmediateRegister(UF_PCK_FORMAT_F16F16, UF_REGFORMAT_F32),
	                                        GetImmediateRegister(0, UF_REGFORMAT_F32),
	                                        GetImmediateRegister(roundToZero ? 2 : 0, UF_REGFORMAT_F32)});
}

// Only the exact value 1 selects the rounding move; any other value gives a plain MOV. With 0 for
// both parameters this is the same as AddMov.
UniflexInstructionRecord *GlintorWriter::EmitMove(const UniflexRegisterDesc *source, uint32_t roundToNearestEven,
                                                  uint32_t destModifier)
{
	UniflexInstructionRecord *record = AppendInstruction(roundToNearestEven == 1 ? UFOP_MOV_RTE : UFOP_MOV, {source});
	record->destModifier = destModifier;
	return record;
}

// The second destination is filled only if the opcode has one and the register has a second
// component; otherwise dest2 keeps its earlier value. The record's opcode must already be set,
// since the destination count is looked up from it.
void GlintorWriter::SetDestinationsFromRegister(UniflexInstructionRecord *record,
                                                const UniflexRegisterDesc *registerDesc)
{
	record->dest = GetScalarComponent(registerDesc, 0);
	if (OpcodeDestinationCount(record->opcode) > 1 && registerDesc->componentCount > 1)
	{
		record->dest2 = GetScalarComponent(registerDesc, 1);
	}
}
