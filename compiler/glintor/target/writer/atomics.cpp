/*
 * atomicrmw and cmpxchg. Local memory uses the local atomics on a local
 * register indexed by the word the pointer addresses; every other space
 * uses the memory atomics, which take the address as two words and carry
 * the order, scope and memory flags of the access. An operation with no
 * Uniflex form (nand, the floating-point ones) leaves the function without
 * a program rather than guessing one.
 */
#include <string>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/Instructions.h>

#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/ir_rewrite.h"
#include "target/writer/glintor_writer.h"

namespace
{

// One atomicrmw operation and the opcodes that carry it out, chosen by address space, by whether
// the result is read, and by value width.
struct AtomicOperation
{
	llvm::AtomicRMWInst::BinOp operation;
	// Max and UMax share their opcodes, as do Min and UMin, so this flag, passed on when the
	// operand registers are requested, is what tells them apart.
	bool isSigned;
	uint32_t local;
	uint32_t localWithoutResult; /* the local form when the result is unused */
	uint32_t memory;
	uint32_t memory64;
};

// An operation without a row here is refused with a compile failure. Only And, Or and Xor have a
// separate local opcode for an unused result; the other rows repeat the normal one.
const AtomicOperation ATOMIC_OPERATIONS[] = {
	{llvm::AtomicRMWInst::Xchg, true, UFOP_ATOM_XCHG, UFOP_ATOM_XCHG, UFOP_MEM_XCHG, UFOP_MEM_XCHG64},
	{llvm::AtomicRMWInst::Add, true, UFOP_ATOM_ADD, UFOP_ATOM_ADD, UFOP_MEM_ADD, UFOP_MEM_ADD64},
	{llvm::AtomicRMWInst::Sub, true, UFOP_ATOM_SUB, UFOP_ATOM_SUB, UFOP_MEM_SUB, UFOP_MEM_SUB64},
	{llvm::AtomicRMWInst::And, true, UFOP_ATOM_AND, UFOP_ATOM_ANDNR, UFOP_MEM_AND, UFOP_MEM_AND64},
	{llvm::AtomicRMWInst::Or, true, UFOP_ATOM_OR, UFOP_ATOM_ORNR, UFOP_MEM_OR, UFOP_MEM_OR64},
	{llvm::AtomicRMWInst::Xor, true, UFOP_ATOM_XOR, UFOP_ATOM_XORNR, UFOP_MEM_XOR, UFOP_MEM_XOR64},
	{llvm::AtomicRMWInst::Max, true, UFOP_ATOM_MAX, UFOP_ATOM_MAX, UFOP_MEM_MAX, UFOP_MEM_MAX64},
	{llvm::AtomicRMWInst::Min, true, UFOP_ATOM_MIN, UFOP_ATOM_MIN, UFOP_MEM_MIN, UFOP_MEM_MIN64},
	{llvm::AtomicRMWInst::UMax, false, UFOP_ATOM_MAX, UFOP_ATOM_MAX, UFOP_MEM_MAX, UFOP_MEM_MAX64},
	{llvm::AtomicRMWInst::UMin, false, UFOP_ATOM_MIN, UFOP_ATOM_MIN, UFOP_MEM_MIN, UFOP_MEM_MIN64},
};

// Returns null for an operation that has no row, which the caller must test before using the
// opcodes.
const AtomicOperation *FindAtomicOperation(llvm::AtomicRMWInst::BinOp operation)
{
	for (const AtomicOperation &row : ATOMIC_OPERATIONS)
	{
		if (row.operation == operation)
		{
			return &row;
		}
	}
	return nullptr;
}

} // namespace

// Emits one atomic record for an atomicrmw or cmpxchg and, for a cmpxchg, a comparison that
// produces the success member. The instruction must be one of these two kinds, since whatever is
// not an atomicrmw is used as a cmpxchg.
void GlintorWriter::TranslateAtomicInstruction(llvm::Instruction &instruction)
{
	auto *rmw = llvm::dyn_cast<llvm::AtomicRMWInst>(&instruction);
	auto *exchange = llvm::dyn_cast<llvm::AtomicCmpXchgInst>(&instruction);
	const AtomicOperation *operation = rmw != nullptr ? FindAtomicOperation(rmw->getOperation()) : nullptr;
	llvm::Value *pointerValue = rmw != nullptr ? rmw->getPointerOperand() : exchange->getPointerOperand();
	llvm::Type *valueType = rmw != nullptr ? rmw->getValOperand()->getType() : exchange->getNewValOperand()->getType();
	unsigned width = valueType->getScalarSizeInBits();
	/* An exchange moves bits: a floating-point one is the integer exchange
	 * of the same width. */
	bool bitExchange =
		rmw != nullptr && rmw->getOperation() == llvm::AtomicRMWInst::Xchg && valueType->isFloatingPointTy();
	// Integers of up to 32 bits or exactly 64 pass, and so does a floating-point exchange of those
	// widths. Returning before any register is requested means a refused operation emits no
	// instructions.
	if ((rmw != nullptr && operation == nullptr) || (!valueType->isIntegerTy() && !bitExchange) ||
	    (width > 32 && width != 64))
	{
		/* Floating-point arithmetic and nand operations are lowered before
		 * the writer. */
		ReportCompileFailure(std::string("the atomic ") +
		                     (rmw != nullptr ? llvm::AtomicRMWInst::getOperationName(rmw->getOperation()).str()
		                                     : std::string("cmpxchg")) +
		                     " on " + (valueType->isFloatingPointTy() ? "floating-point" : "integer") + " values in " +
		                     instruction.getFunction()->getName().str() + " has no translation");
		ClearEmitFlag();
		return;
	}
	bool wide = width == 64;
	unsigned space = pointerValue->getType()->getScalarType()->getPointerAddressSpace();
	uint32_t order = GetMemoryOrderKind(instruction);
	uint32_t scope = GetMemoryScopeKind(instruction);
	const UniflexRegisterDesc *pointer = GetValueRegister(pointerValue);
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };

	/* The registers of the result and the operands. */
	const UniflexRegisterDesc *result;
	const UniflexRegisterDesc *value = nullptr;
	const UniflexRegisterDesc *expected = nullptr;
	const UniflexRegisterDesc *replacement = nullptr;
	uint32_t words = spaceInfo.GetTypeSizeInDwords(valueType);
	if (rmw != nullptr)
	{
		// The result and the operand are requested with the same signedness, so a UMax works on
		// unsigned registers at both ends.
		uint32_t signedness = operation->isSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED;
		result = GetValueRegister(rmw, UF_REGFORMAT_UNTYPED, signedness);
		value = GetValueRegister(rmw->getValOperand(), UF_REGFORMAT_UNTYPED, signedness);
	}
	else
	{
		/* The old value is the start of the result pair. */
		const UniflexRegisterDesc *pair = GetValueRegister(exchange, GetUFRegFormatForType(valueType, true));
		// The pair holds the old value in its first words and the success member right after:
		// component 1 for an i32, component 2 for an i64. The operands below take the format of
		// this old value, so the later comparison sees matching registers.
		result = ReshapeRegister(pair, words, 0);
		expected = GetValueRegister(exchange->getCompareOperand(), result->format);
		replacement = GetValueRegister(exchange->getNewValOperand(), result->format);
	}

	UniflexInstructionRecord *record;
	if (space == QLU_AS_LOCAL)
	{
		/* The byte address becomes the index of its word. */
		const UniflexRegisterDesc *word = NewTempRegister(UF_REGFORMAT_U32, 1, pointerValue);
		// Shifting right by 2 divides by the four bytes of a word: byte address 12 becomes index
		// 3.
		AddShr(GetScalarComponent(pointer, 0), imm(2))->dest = word;
		const UniflexRegisterDesc *local = MakeLocalMemoryRegister(word, 0, result->format, 1);
		if (rmw != nullptr)
		{
			bool unused = rmw->use_empty();
			const UniflexRegisterDesc *sources[] = {local, value};
			record = currentList->Add(unused ? operation->localWithoutResult : operation->local, sources, 2, false,
			                          order, scope);
			// An unused And becomes ATOM_ANDNR and gets no destination. An unused Add keeps
			// ATOM_ADD, the same opcode as the used form, and so still gets one.
			if (!unused || operation->local == operation->localWithoutResult)
			{
				record->dest = result;
			}
		}
		else
		{
			const UniflexRegisterDesc *sources[] = {local, expected, replacement};
			record = currentList->Add(UFOP_ATOM_CMPXCHG, sources, 3, false, order, scope);
			record->dest = result;
		}
	}
	else
	{
		// The high address word is kept for 64-bit addressing, for buffers, and for OpenCL wide
		// pointers; any other 32-bit access passes zero in its place.
		bool keepHigh = !settings.addressing32Bit || space == WRITER_AS_BUFFER ||
		                (settings.apiKind == API_KIND_OPENCL && space == QLU_AS_WIDE_POINTER);
		const UniflexRegisterDesc *high = keepHigh ? AddressHighWord(pointer) : imm(0);
		const UniflexRegisterDesc *extra1 = imm(0);
		const UniflexRegisterDesc *extra2 = imm(0);
		if (space == WRITER_AS_BUFFER)
		{
			// A buffer pointer carries more than an address: components 2 and 3 go in as one
			// two-component operand and component 4 as another. Other spaces pass zeros, so the
			// operand count stays at five for atomicrmw and six for cmpxchg.
			extra1 = ReshapeRegister(GetScalarComponent(pointer, 2), 2, 0);
			extra2 = GetScalarComponent(pointer, 4);
		}
		const UniflexRegisterDesc *low = GetScalarComponent(pointer, 0);
		if (rmw != nullptr)
		{
			const UniflexRegisterDesc *sources[] = {high, low, value, extra1, extra2};
			record = currentList->Add(wide ? operation->memory64 : operation->memory, sources, 5, false, order, scope);
		}
		else
		{
			const UniflexRegisterDesc *sources[] = {high, low, expected, replacement, extra1, extra2};
			record = currentList->Add(wide ? UFOP_MEM_CMPXCHG64 : UFOP_MEM_CMPXCHG, sources, 6, false, order, scope);
		}
		// Unlike the local path, the destination is set here even if nothing reads the result.
		record->dest = result;
		if (space == WRITER_AS_BUFFER)
		{
			record->flags |= UF_INST_FLAG_EXPLICIT_OPERANDS;
		}
		if (IsDeviceScopeAtomic(settings.apiKind, instruction))
		{
			record->flags |= UF_MEMORY_FLAG_COHERENT;
		}
		// Set only on this path; an atomic on local memory leaves it unchanged.
		writesMemory = true;
	}
	if (exchange == nullptr)
	{
		return;
	}

	/* The success member: whether the old value was the expected one, in
	 * the boolean form its readers take. */
	llvm::SmallPtrSet<llvm::Value *, 8> visited;
	bool skipVectors = settings.apiKind != API_KIND_GLSL && settings.apiKind != API_KIND_SPIRV;
	bool read = false;
	// Stays true only if every reader of the success member can take the comparison mask as it is;
	// a single one that cannot forces the 0 or 1 form for all.
	bool maskWillDo = true;
	for (llvm::User *user : exchange->users())
	{
		auto *extract = llvm::dyn_cast<llvm::ExtractValueInst>(user);
		// An extract of member 0 reads just the old value and does not need the comparison. Any
		// user that is not an extract may see the whole pair, so it counts as a reader and rules
		// out the mask.
		if (extract != nullptr && (extract->getIndices().size() != 1 || extract->getIndices()[0] != 1))
		{
			continue;
		}
		read = true;
		maskWillDo = maskWillDo && extract != nullptr && CanUseMaskForBoolean(extract, skipVectors, visited);
	}
	// Without a reader, the comparison is not emitted and the success component stays unwritten.
	if (!read)
	{
		return;
	}
	const UniflexRegisterDesc *pair = GetValueRegister(exchange);
	const UniflexRegisterDesc *success = GetRegisterWithFormat(GetRegisterComponent(pair, words), UF_REGFORMAT_U32);
	const UniflexRegisterDesc *same = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	if (wide)
	{
		// Both words of the old value must match, so the 64-bit comparison takes the two halves of
		// each side as separate operands.
		AppendInstruction(UFOP_SETBEQ64, {GetRegisterComponent(result, 0), GetRegisterComponent(result, 1),
		                                  GetScalarComponent(expected, 0), GetScalarComponent(expected, 1)})
			->dest = same;
	}
	else
	{
		AppendInstruction(UFOP_SETBEQ, {result, expected})->dest = same;
	}
	if (maskWillDo)
	{
		AddMov(same)->dest = success;
	}
	else
	{
		// Turns the mask into 1 where the old value matched and 0 where it did not.
		AddMovCBit(same, imm(1), imm(0))->dest = success;
	}
}
