/*
 * Atomic operations on an image through its sampler operand, the memory
 * address of a texel, and atomics and stores on such an address. The
 * operation and the data's signedness are read from the name: the
 * operation from the text after the family's prefix, the signedness from
 * the Itanium code that ends it.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "target/writer/graphics_calls.h"
#include "target/writer/predefined_registers.h"

namespace
{

/* Characters of "ZUL::Atomic" and of "ZUL::TexelAtomic". */
constexpr size_t IMAGE_ATOMIC_NAME_LENGTH = 11;
constexpr size_t TEXEL_ATOMIC_NAME_LENGTH = 16;
/* A predicate word: register number, and 4 + channel in bits 28 to 31 for
 * a one-component predicate. */
constexpr uint32_t PREDICATE_CHANNEL_SHIFT = 28;
// Added to the channel, so channels 0 to 3 give kinds 4 to 7, which stay distinct from
// PREDICATE_WIDE.
constexpr uint32_t PREDICATE_SINGLE_CHANNEL = 4;
constexpr uint32_t PREDICATE_WIDE = 1;
// Bits 0 to 27, so that a register number cannot spill into the four bits that hold the kind.
constexpr uint32_t PREDICATE_NUMBER_MASK = 0x0FFFFFFF;

// One operation with its opcode in each family; the texel family picks between its two opcodes by
// the width of the data.
struct AtomicOperationRow
{
	const char *prefix;
	uint32_t imageOpcode;
	uint32_t texelOpcode;
	uint32_t texelOpcode64;
};

/* In test order; compare-and-swap last. */
const AtomicOperationRow ATOMIC_OPERATIONS[] = {
	{"Exchange", UFOP_IMAGE_ATOMIC_XCHG, UFOP_TEXEL_ATOMIC_XCHG, UFOP_TEXEL_ATOMIC_XCHG64},
	{"Xor", UFOP_IMAGE_ATOMIC_XOR, UFOP_TEXEL_ATOMIC_XOR, UFOP_TEXEL_ATOMIC_XOR64},
	{"And", UFOP_IMAGE_ATOMIC_AND, UFOP_TEXEL_ATOMIC_AND, UFOP_TEXEL_ATOMIC_AND64},
	{"Max", UFOP_IMAGE_ATOMIC_MAX, UFOP_TEXEL_ATOMIC_MAX, UFOP_TEXEL_ATOMIC_MAX64},
	{"Min", UFOP_IMAGE_ATOMIC_MIN, UFOP_TEXEL_ATOMIC_MIN, UFOP_TEXEL_ATOMIC_MIN64},
	{"Add", UFOP_IMAGE_ATOMIC_ADD, UFOP_TEXEL_ATOMIC_ADD, UFOP_TEXEL_ATOMIC_ADD64},
	{"Sub", UFOP_IMAGE_ATOMIC_SUB, UFOP_TEXEL_ATOMIC_SUB, UFOP_TEXEL_ATOMIC_SUB64},
	{"Or", UFOP_IMAGE_ATOMIC_OR, UFOP_TEXEL_ATOMIC_OR, UFOP_TEXEL_ATOMIC_OR64},
	{"CompSwap", UFOP_IMAGE_ATOMIC_CMPXCHG, UFOP_TEXEL_ATOMIC_CMPXCHG, UFOP_TEXEL_ATOMIC_CMPXCHG64},
};
// Index of the last row, 8 with the nine rows above. The translators compare row addresses with
// this one to choose the longer operand list, so a new operation must go before compare-and-swap.
constexpr size_t COMPARE_SWAP_ROW = sizeof(ATOMIC_OPERATIONS) / sizeof(ATOMIC_OPERATIONS[0]) - 1;

// Matches only the start of the text, so type codes and qualifiers after the operation do no harm.
// The result points into the table, which lets callers test it by address; empty or unknown text
// gives null.
const AtomicOperationRow *FindAtomicOperation(llvm::StringRef rest)
{
	for (const AtomicOperationRow &row : ATOMIC_OPERATIONS)
	{
		if (rest.startswith(row.prefix))
		{
			return &row;
		}
	}
	return nullptr;
}

// Volatile implies coherent, so a name ending in "Volatile" gives 0x1 | 0x2 = 0x3.
uint32_t QualifierFlags(llvm::StringRef base)
{
	if (base.endswith("Volatile"))
	{
		return TEXTURE_FLAG_COHERENT | TEXTURE_FLAG_VOLATILE;
	}
	return base.endswith("Coherent") ? (uint32_t)TEXTURE_FLAG_COHERENT : 0u;
}

/* The order and scope of a texel operation from its constant semantics
 * and scope arguments. */
bool GetTexelKinds(GlintorWriter &writer, llvm::CallInst &call, unsigned scopeIndex, unsigned semanticsIndex,
                   uint32_t &order, uint32_t &scope)
{
	uint32_t semanticsValue = 0;
	uint32_t scopeValue = 0;
	// Order and scope are written only once both constants have been read; on failure the caller's
	// values stay as they were.
	if (!GetConstantArgument(writer, call, semanticsIndex, semanticsValue) ||
	    !GetConstantArgument(writer, call, scopeIndex, scopeValue))
	{
		return false;
	}
	order = GetMemoryOrderKindFromSemantics(semanticsValue);
	scope = GetMemoryScopeKindFromScope(scopeValue);
	return true;
}

} // namespace

// Tests the strongest order first and ignores the other bits: 0x48 matches at 0x8 and gives
// acquire-release, while 0 falls through to monotonic. A constant too wide for 32 bits arrives as
// all ones and so counts as sequentially consistent.
uint32_t GetMemoryOrderKindFromSemantics(uint32_t semantics)
{
	if ((semantics & 0x10) != 0)
	{
		return MEMORY_ORDER_SEQUENTIALLY_CONSISTENT;
	}
	if ((semantics & 0x8) != 0)
	{
		return MEMORY_ORDER_ACQUIRE_RELEASE;
	}
	if ((semantics & 0x4) != 0)
	{
		return MEMORY_ORDER_RELEASE;
	}
	return (semantics & 0x2) != 0 ? MEMORY_ORDER_ACQUIRE : MEMORY_ORDER_MONOTONIC;
}

uint32_t GetMemoryScopeKindFromScope(uint32_t scope)
{
	switch (scope)
	{
	case 0: /* cross device */
		return MEMORY_SCOPE_ALL_SVM_DEVICES;
	case 1: /* device */
	case 5: /* queue family */
		return MEMORY_SCOPE_DEVICE;
	case 2:
		return MEMORY_SCOPE_WORK_GROUP;
	case 3:
		return MEMORY_SCOPE_SUBGROUP;
	// Takes scope 4 and every value not listed, including the all ones of a constant that does not
	// fit.
	default:
		return MEMORY_SCOPE_INVOCATION;
	}
}

// Arguments are the sampler, the coordinates and the data, with one more operand for
// compare-and-swap. All checks come before the first register is requested, so a refused call adds
// no record.
void TranslateImageAtomic(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	llvm::StringRef rest = base.size() > IMAGE_ATOMIC_NAME_LENGTH ? base.substr(IMAGE_ATOMIC_NAME_LENGTH) : "";
	uint32_t flags = 0;
	// Strips qualifiers in whatever order they come, so that the type code ends the text for the
	// signedness test below. "AddjCoherentVolatile" loses "Volatile", then "Coherent", and leaves
	// "Addj" with flags 0x3: an unsigned add.
	for (;;)
	{
		if (rest.consume_back("Volatile"))
		{
			flags |= TEXTURE_FLAG_COHERENT | TEXTURE_FLAG_VOLATILE;
		}
		else if (rest.consume_back("Coherent"))
		{
			flags |= TEXTURE_FLAG_COHERENT;
		}
		else
		{
			break;
		}
	}
	const AtomicOperationRow *operation = FindAtomicOperation(rest);
	SamplerTypeFacts facts;
	if (operation == nullptr || !GetSamplerTypeFacts(writer, call.getArgOperand(0)->getType(), facts))
	{
		/* No operation of the image atomics: not a name the front ends make. */
		writer.ClearEmitFlag();
		return;
	}
	bool isSigned = !NameEndsInUnsignedCode(rest);
	const UniflexRegisterDesc *coordinates = ArgumentRegister(writer, call, 1, UF_REGFORMAT_I32);
	const UniflexRegisterDesc *data = call.arg_size() > 2
	                                      ? writer.GetValueRegisterForSignedness(call.getArgOperand(2), isSigned)
	                                      : ArgumentRegister(writer, call, 2);
	const UniflexRegisterDesc *u0 = writer.GetImmediateRegister(0, UF_REGFORMAT_U32);
	const UniflexRegisterDesc *f0 = writer.GetImmediateRegister(0, UF_REGFORMAT_F32);
	const UniflexRegisterDesc *t = SamplerImageWord(writer, call);
	const UniflexRegisterDesc *d = GetDimensionality(writer, facts.dimension, facts.arrayed, false);
	const UniflexRegisterDesc *unbounded = writer.GetImmediateRegister(ALL_ONES, UF_REGFORMAT_U32);
	UniflexInstructionRecord *record;
	if (operation == &ATOMIC_OPERATIONS[COMPARE_SWAP_ROW])
	{
		// Argument 3 goes ahead of the data, which is argument 2: the record's order is the
		// reverse of the call's.
		const UniflexRegisterDesc *sources[] = {
			coordinates, u0, t, f0, ArgumentRegister(writer, call, 3, UF_REGFORMAT_U32), data, f0, d, unbounded};
		// This family reads no semantics or scope argument, so the kinds are fixed and the name's
		// qualifiers reach the record only as flags.
		record = writer.CurrentList().Add(operation->imageOpcode, sources, 9, false, MEMORY_ORDER_NOT_ATOMIC,
		                                  MEMORY_SCOPE_DEVICE);
	}
	else
	{
		const UniflexRegisterDesc *sources[] = {coordinates, u0, t, f0, data, f0, d, unbounded};
		record = writer.CurrentList().Add(operation->imageOpcode, sources, 8, false, MEMORY_ORDER_NOT_ATOMIC,
		                                  MEMORY_SCOPE_DEVICE);
	}
	record->dest = writer.GetValueRegister(&call);
	record->flags |= flags;
}

// Leaves the texel's address in components 0 and 1 of the result and, when the constant argument 3
// is not 0, an in-range word in component 2. The texel atomics and stores take the address apart
// again as low word 0 and high word 1.
void TranslateTexelAddress(GlintorWriter &writer, llvm::CallInst &call)
{
	SamplerTypeFacts facts;
	uint32_t flag = 0;
	if (call.arg_size() < 4 || !GetSamplerTypeFacts(writer, call.getArgOperand(0)->getType(), facts) ||
	    !GetConstantArgument(writer, call, 3, flag))
	{
		return;
	}
	const UniflexRegisterDesc *image = writer.GetValueRegister(call.getArgOperand(0));
	const UniflexRegisterDesc *t =
		writer.GetScalarComponent(image, SamplerMemberOffset(writer, call.getArgOperand(0)->getType(), 0, nullptr));
	const UniflexRegisterDesc *coordinates = ArgumentRegister(writer, call, 1, UF_REGFORMAT_UNTYPED, SIGNEDNESS_SIGNED);
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	const UniflexRegisterDesc *predicate = GetPredefinedRegister(PREDEFINED_PREDICATE);
	UniflexInstructionRecord *address = writer.AppendInstruction(
		UFOP_TEXELADDR,
		{coordinates, writer.GetImmediateRegister(0, UF_REGFORMAT_U32), t, ArgumentRegister(writer, call, 2),
	     GetDimensionality(writer, facts.dimension, facts.arrayed, facts.multisample)});
	address->dest = writer.ReshapeRegister(result, 2, 0);
	// The predicate is a second result of the address instruction, so the predicated move below
	// must come after it.
	address->dest2 = predicate;
	if (flag == 0)
	{
		return;
	}
	const UniflexRegisterDesc *inRange = writer.GetRegisterComponent(result, 2);
	// The word is first set to 1 for all, then overwritten with 0 where the predicate applies.
	// Swapping the two moves would leave 1 everywhere.
	writer.AddMov(writer.GetImmediateRegister(1, UF_REGFORMAT_U32))->dest = inRange;
	UniflexInstructionRecord *clear = writer.AddMov(writer.GetImmediateRegister(0, UF_REGFORMAT_U32));
	clear->dest = inRange;
	uint32_t channel = UFREG_SWIZ_SELECT(predicate->swizzle, 0);
	uint32_t kind = predicate->componentCount == 1 ? PREDICATE_SINGLE_CHANNEL + channel : PREDICATE_WIDE;
	// For register 3, a one-component predicate on channel 1 has kind 4 + 1 = 5 and gives
	// 0x50000003; a wider one gives 0x10000003.
	clear->predicate = (predicate->regNumber & PREDICATE_NUMBER_MASK) | kind << PREDICATE_CHANNEL_SHIFT;
}

void TranslateTexelAtomic(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef raw, llvm::StringRef base)
{
	// The last two codes belong to the scope and semantics arguments, so the data's code is the
	// one before them: a name ending in "jii" is judged by its "j". Shorter names are kept whole
	// because drop_back requires that many characters.
	llvm::StringRef signedness = raw.size() >= 2 ? raw.drop_back(2) : raw;
	bool isSigned = !NameEndsInUnsignedCode(signedness);
	llvm::StringRef rest = base.size() > TEXEL_ATOMIC_NAME_LENGTH ? base.substr(TEXEL_ATOMIC_NAME_LENGTH) : "";
	bool compareSwap = rest.startswith("CompSwap");
	// Compare-and-swap has an extra operand at argument 1, which moves data, scope and semantics
	// from 1, 2 and 3 to 2, 3 and 4.
	unsigned shift = compareSwap ? 1 : 0;
	uint32_t order = 0;
	uint32_t scope = 0;
	if (call.arg_size() < 4 + shift || !GetTexelKinds(writer, call, 2 + shift, 3 + shift, order, scope))
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *address = ArgumentRegister(writer, call, 0);
	const UniflexRegisterDesc *data = writer.GetValueRegisterForSignedness(call.getArgOperand(1 + shift), isSigned);
	const AtomicOperationRow *operation = FindAtomicOperation(rest);
	if (operation == nullptr)
	{
		operation = &ATOMIC_OPERATIONS[COMPARE_SWAP_ROW];
	}
	// Data of more than one component is a 64-bit value held in 32-bit words and needs the 64-bit
	// opcode.
	uint32_t opcode = data->componentCount > 1 ? operation->texelOpcode64 : operation->texelOpcode;
	// The record takes the high address word before the low one, the opposite of their order in
	// the register.
	const UniflexRegisterDesc *high = writer.GetScalarComponent(address, 1);
	const UniflexRegisterDesc *low = writer.GetScalarComponent(address, 0);
	UniflexInstructionRecord *record;
	if (operation == &ATOMIC_OPERATIONS[COMPARE_SWAP_ROW])
	{
		const UniflexRegisterDesc *sources[] = {high, low, ArgumentRegister(writer, call, 1), data};
		record = writer.CurrentList().Add(opcode, sources, 4, false, order, scope);
	}
	else
	{
		const UniflexRegisterDesc *sources[] = {high, low, data};
		record = writer.CurrentList().Add(opcode, sources, 3, false, order, scope);
	}
	record->dest = writer.GetValueRegister(&call);
	record->flags |= QualifierFlags(base);
}

// Arguments are the address, the data, the scope and the semantics. A store yields no value, so
// the record gets no destination.
void TranslateTexelStore(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	uint32_t order = 0;
	uint32_t scope = 0;
	// Needs no argument count of its own: a missing argument 2 or 3 is refused here, and having
	// both means that 0 and 1 exist too.
	if (!GetTexelKinds(writer, call, 2, 3, order, scope))
	{
		return;
	}
	const UniflexRegisterDesc *address = ArgumentRegister(writer, call, 0);
	const UniflexRegisterDesc *sources[] = {writer.GetScalarComponent(address, 1),
	                                        writer.GetScalarComponent(address, 0), ArgumentRegister(writer, call, 1)};
	UniflexInstructionRecord *record = writer.CurrentList().Add(UFOP_TEXELST, sources, 3, false, order, scope);
	record->flags |= QualifierFlags(base);
}
