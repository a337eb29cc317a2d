/*
 * The remaining graphics calls: barriers, fragment inputs and outputs held
 * in special registers, invocation votes, vertex-input moves, arrays held
 * in registers, control-point and geometry bases, constant-buffer and
 * storage-buffer descriptors, sampler indices, pixel unpacking, subgroup
 * election and NaN tests. The names are tested in one fixed order, after
 * the sampling and image-atomic names; the texel and ray families sit at
 * their places in that order.
 */
#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_lookups.h"
#include "passes/ir_rewrite.h"
#include "passes/sampler_image.h"
#include "target/writer/graphics_calls.h"
#include "target/writer/predefined_registers.h"

namespace
{

/* The registered variable that masks the saved sample mask. */
constexpr uint32_t REGISTERED_SAMPLE_MASK = 149;
// Tags are kept to one byte, which is also the width of the descriptor field they end up in.
constexpr uint32_t ARRAY_TAG_MASK = 0xFF;
// The IEEE single-precision bit pattern of 1.0, because float immediates are handed over as raw
// words.
constexpr uint32_t FLOAT_ONE = 0x3F800000;
/* A descriptor-table entry: two address words, then one range word. */
constexpr uint32_t TABLE_ENTRY_BYTES = 16;
// Counted in words, whereas TABLE_ENTRY_BYTES counts bytes: the range lies 8 bytes into its entry.
constexpr uint32_t TABLE_RANGE_WORD = 2;
/* The register type of fragment outputs, of the comparison selectors, and
 * of indexable registers that cannot be a mask's destination. */
constexpr uint32_t REGTYPE_FRAGMENT_OUTPUT = 4;
constexpr uint32_t REGTYPE_COMPARISON_SELECTOR = 8;
constexpr uint32_t REGTYPE_PRIVATE_WORDS = 14;
constexpr uint32_t REGTYPE_SPECIAL_INPUT = 7;
constexpr uint32_t HELPER_SELECTOR_NUMBER = 2;
constexpr uint32_t FRAGMENT_DEPTH_NUMBER = 16;
/* Pixel-unpack sources that are special inputs. */
constexpr uint32_t UNPACK_SOURCE_LAST_DEPTH = 16;
constexpr uint32_t UNPACK_SOURCE_LAST_STENCIL = 18;

// Needs the raw name, since the suffix is looked for at its end. The metadata switches the whole
// function to sample rate, whatever the individual call is named.
bool IsSampleRate(GlintorWriter &writer, llvm::StringRef raw)
{
	llvm::Function *function = writer.CurrentFunction();
	return raw.endswith(".SampleRate") ||
	       (function != nullptr && function->getMetadata("Fragment.Iteration.SampleRate") != nullptr);
}

const UniflexRegisterDesc *CoverageInput(GlintorWriter &writer, llvm::StringRef raw)
{
	return GetPredefinedRegister(IsSampleRate(writer, raw) ? PREDEFINED_SAMPLE_COVERAGE_INPUT
	                                                       : PREDEFINED_COVERAGE_INPUT);
}

// A view of two neighbouring components, not a copy: first = 2 names components 2 and 3 of the
// same register, so it can serve as source or destination.
const UniflexRegisterDesc *Pair(GlintorWriter &writer, const UniflexRegisterDesc *desc, uint32_t first)
{
	return writer.ReshapeRegister(writer.GetScalarComponent(desc, first), 2, 0);
}

// Yields either the address or, with range set, the size word of a storage buffer. The descriptor
// is found in one of two ways: directly in a constant buffer, or in a memory table whose address
// the constant buffer holds. A result pointing into WRITER_AS_BUFFER takes five words, namely the
// address twice and then the range; other pointers take just the two address words.
void TranslateBufferDescriptor(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base, bool range)
{
	uint32_t buffer = 0;
	uint32_t wordOffset = 0;
	uint32_t tag = 0;
	// Buffer and word offset must be compile-time constants, because they become the tag and
	// register number of an operand. The third argument, the index, may vary at run time and only
	// has to exist.
	if (!GetConstantArgument(writer, call, 0, buffer) || !GetConstantArgument(writer, call, 1, wordOffset) ||
	    !ConstantBufferTag(writer, buffer + STORAGE_DESCRIPTOR_TAG_BASE, tag) || call.arg_size() < 3)
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	auto *resultPointer = llvm::dyn_cast<llvm::PointerType>(call.getType());
	bool fiveWords = resultPointer != nullptr && resultPointer->getAddressSpace() == WRITER_AS_BUFFER;
	if (base.contains("FromTable"))
	{
		const UniflexRegisterDesc *table =
			ConstantBufferOperand(writer, tag, wordOffset, 2, ADDRESS_CLASS_BYTE, nullptr);
		const UniflexRegisterDesc *entry = writer.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
		// The entry address is the table address plus index times 16, so index 3 reads from byte
		// 48. The addition covers two words because the address is 64 bits wide.
		writer.SetDestinationsFromRegister(
			writer.EmitAddMulAdd(table, ArgumentRegister(writer, call, 2),
		                         writer.GetImmediateRegister(TABLE_ENTRY_BYTES, UF_REGFORMAT_U32)),
			entry);
		if (range)
		{
			const UniflexRegisterDesc *word = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			writer.AppendMemoryLoad(entry, TABLE_RANGE_WORD, 1, QLU_AS_GLOBAL)->dest = word;
			writer.AddMov(word)->dest = result;
			return;
		}
		if (!fiveWords)
		{
			writer.AppendMemoryLoad(entry, 0, 2, QLU_AS_GLOBAL)->dest = result;
			return;
		}
		// The address is loaded once into components 2 and 3 and then copied down to 0 and 1,
		// which saves a second memory load. The copy must follow the load that fills its source.
		writer.AppendMemoryLoad(entry, 0, 2, QLU_AS_GLOBAL)->dest = Pair(writer, result, 2);
		writer.AppendMemoryLoad(entry, TABLE_RANGE_WORD, 1, QLU_AS_GLOBAL)->dest = writer.GetScalarComponent(result, 4);
		writer.AddMov(Pair(writer, result, 2))->dest = Pair(writer, result, 0);
		return;
	}
	// A constant zero index leaves this null, and the operands below then address the constant
	// buffer without an index register.
	const UniflexRegisterDesc *index = IndexArgumentUnlessZero(writer, call, 2);
	// The range follows the two address words: with wordOffset 4 the address is in words 4 and 5
	// and the range in word 6.
	const UniflexRegisterDesc *rangeWord =
		ConstantBufferOperand(writer, tag, wordOffset + TABLE_RANGE_WORD, 1, ADDRESS_CLASS_BYTE, index);
	if (range)
	{
		writer.AddMov(rangeWord)->dest = result;
		return;
	}
	const UniflexRegisterDesc *address = ConstantBufferOperand(writer, tag, wordOffset, 2, ADDRESS_CLASS_BYTE, index);
	if (!fiveWords)
	{
		writer.AddMov(address)->dest = result;
		return;
	}
	// With the descriptor in a constant buffer, both copies of the address can be plain moves from
	// the same operand.
	writer.AddMov(address)->dest = Pair(writer, result, 0);
	writer.AddMov(address)->dest = Pair(writer, result, 2);
	writer.AddMov(rangeWord)->dest = writer.GetScalarComponent(result, 4);
}

// A sampler's index is its place among the module's used sampler globals, with arrays counted
// element by element, plus the call's second argument. After a used sampler array of six elements,
// the next sampler starts at 6, and its element 2 has index 8. The numbers depend on module order
// and on which samplers have uses, so adding, removing or reordering globals before this step
// shifts them.
void TranslateSamplerIndex(GlintorWriter &writer, llvm::CallInst &call)
{
	llvm::Value *target = call.arg_size() > 0 ? call.getArgOperand(0)->stripPointerCasts() : nullptr;
	// A sampler array may be passed as a constant address expression; the search below needs the
	// global underneath it.
	if (auto *expression = llvm::dyn_cast_or_null<llvm::ConstantExpr>(target))
	{
		if (expression->getOpcode() == llvm::Instruction::GetElementPtr)
		{
			target = expression->getOperand(0)->stripPointerCasts();
		}
	}
	uint64_t count = 0;
	for (llvm::GlobalVariable &global : writer.GetModule().globals())
	{
		// Tested before the filter below, so that count still holds just the elements ahead of the
		// target.
		if (&global == target)
		{
			const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
			writer.AddMov(writer.GetImmediateRegister((uint32_t)count, UF_REGFORMAT_U32))->dest = result;
			const UniflexRegisterDesc *index = ArgumentRegister(writer, call, 1);
			// The addition is left out when the element is the literal 0, as the base number is
			// then already the answer.
			if (index->regType != UFREG_TYPE_IMMEDIATE || index->regNumber != 0)
			{
				writer.AddAdd(result, index)->dest = result;
			}
			return;
		}
		// A global without uses, or of another class, takes up no number.
		if (global.use_empty() || ClassifySamplerImageType(global.getType()) != SAMPLER_IMAGE_CLASS_PAIR)
		{
			continue;
		}
		uint64_t elements = 1;
		// Nested arrays multiply: an array of 2 arrays of 3 samplers counts 6. A single sampler
		// never enters the loop and counts 1.
		for (llvm::Type *type = global.getValueType(); type->isArrayTy(); type = type->getArrayElementType())
		{
			elements *= type->getArrayNumElements();
		}
		count += elements;
	}
	/* The argument is none of the module's sampler globals. */
	writer.ClearEmitFlag();
}

void TranslatePixelUnpack(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	uint32_t source = 0;
	uint32_t format = 0;
	uint32_t packFormat = 0;
	uint32_t second = 0;
	if (!GetConstantArgument(writer, call, 0, source) || !GetConstantArgument(writer, call, 1, format) ||
	    !GetConstantArgument(writer, call, 2, packFormat) || !GetConstantArgument(writer, call, 3, second))
	{
		return;
	}
	uint32_t components = 0;
	// The optional fifth argument overrides the component count chosen from the source. It has to
	// be non-zero, since a register of no components could not be unpacked.
	bool widened = call.arg_size() > 4 && GetConstantArgument(writer, call, 4, components);
	if (format >= UF_REGFORMAT_COUNT || (widened && components == 0))
	{
		writer.ClearEmitFlag();
		return;
	}
	UniflexRegisterDesc desc;
	desc.format = format;
	desc.componentCount = 4;
	// The two special sources do not share one numbering with the input registers: source 16 reads
	// special input 17, while source 18 reads special input 18. Any other source is taken as the
	// number of a fragment output.
	if (source == UNPACK_SOURCE_LAST_DEPTH)
	{
		desc.regType = REGTYPE_SPECIAL_INPUT;
		desc.regNumber = 17;
	}
	else if (source == UNPACK_SOURCE_LAST_STENCIL)
	{
		desc.regType = REGTYPE_SPECIAL_INPUT;
		desc.regNumber = 18;
		desc.componentCount = 1;
	}
	else
	{
		desc.regType = REGTYPE_FRAGMENT_OUTPUT;
		desc.regNumber = source;
	}
	const UniflexRegisterDesc *operand = writer.NewRegisterDescriptor(desc);
	if (widened)
	{
		operand = writer.ReshapeRegister(operand, components, 0);
	}
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	if (base.contains("Int"))
	{
		// In this branch packFormat becomes the format of the destination register, so it must be
		// a valid register format. In the float branch it is passed on as an immediate instead and
		// is not range-checked.
		if (packFormat >= UF_REGFORMAT_COUNT)
		{
			writer.ClearEmitFlag();
			return;
		}
		writer.AppendInstruction(UFOP_UNPACKINT, {operand})->dest = writer.GetRegisterWithFormat(result, packFormat);
		return;
	}
	UniflexInstructionRecord *unpack =
		writer.AppendInstruction(UFOP_UNPACKF32, {operand, writer.GetImmediateRegister(packFormat, UF_REGFORMAT_F32),
	                                              writer.GetImmediateRegister(second, UF_REGFORMAT_F32),
	                                              writer.GetImmediateRegister(0, UF_REGFORMAT_F32)});
	if (base.contains("A2UI"))
	{
		// The unpacked words land in an unsigned temporary first, and a separate move then carries
		// them into the result under the requested format.
		const UniflexRegisterDesc *unpacked = writer.NewTempRegister(UF_REGFORMAT_U32, 4, nullptr);
		unpack->dest = unpacked;
		writer.AddMov(unpacked)->dest = writer.GetRegisterWithFormat(result, format);
		return;
	}
	unpack->dest = writer.GetRegisterWithFormat(result, format);
}

/* The register an array held in registers lives in, and the word offset
 * and size of the access. */
bool GetRegisterArrayAccess(GlintorWriter &writer, llvm::CallInst &call, unsigned pointerIndex, llvm::Type *type,
                            const UniflexRegisterDesc *&holder, uint32_t &wordOffset, uint32_t &words)
{
	// The byte offset is the argument right after the pointer and must be constant, since it
	// selects registers at translation time. Byte offset 20 becomes word 5.
	uint32_t byteOffset = 0;
	if (!GetConstantArgument(writer, call, pointerIndex + 1, byteOffset))
	{
		return false;
	}
	wordOffset = byteOffset / 4;
	// Types smaller than a word still occupy one. CrossesFourComponents relies on this, because a
	// count of 0 would make its last-component calculation wrap.
	words = std::max(writer.SpaceInfo().GetTypeSizeInDwords(type), 1u);
	/* A global whose data the writer keeps in registers of its own (a
	 * uniform or push-constant block) is read from that data register: the
	 * global's value register holds only its address. */
	llvm::Value *pointer = call.getArgOperand(pointerIndex);
	auto *global = llvm::dyn_cast<llvm::GlobalVariable>(pointer->stripPointerCasts());
	const UniflexRegisterDesc *data = global != nullptr ? writer.GlobalDataRegisters().lookup(global) : nullptr;
	holder = data != nullptr ? data : writer.GetValueRegister(pointer);
	// The view is widened to reach the last word accessed: two words at word 5 need at least 7
	// components.
	if (holder->componentCount < wordOffset + words)
	{
		holder = writer.ReshapeRegister(holder, wordOffset + words, 0);
	}
	return true;
}

bool CrossesFourComponents(uint32_t first, uint32_t count)
{
	// Compares the registers of the first and last component. Two components from 3 touch
	// registers 0 and 1 and cross; four components from 4 stay within register 1.
	return first / 4 != (first + count - 1) / 4;
}

// Where possible this emits no instruction and lets the call's value name the array's own
// registers. Moves are needed when the words span two registers, or when a pointer result is kept
// in another address class.
void TranslateLoadWithOffset(GlintorWriter &writer, llvm::CallInst &call)
{
	const UniflexRegisterDesc *holder = nullptr;
	uint32_t wordOffset = 0;
	uint32_t words = 0;
	if (call.arg_size() < 2)
	{
		writer.ClearEmitFlag();
		return;
	}
	uint32_t before = writer.GetValueRegister(call.getArgOperand(0))->componentCount;
	if (!GetRegisterArrayAccess(writer, call, 0, call.getType(), holder, wordOffset, words))
	{
		return;
	}
	uint32_t format = GetUFRegFormatForType(call.getType(), false);
	// Only 32-bit float results are narrowed; a medium-precision mark on any other type has no
	// effect here.
	if (format == UF_REGFORMAT_F32 && GetFPMathAndPrecision(&call).mediumPrecision)
	{
		format = UF_REGFORMAT_F16;
	}
	// The array need not start at the first channel, so the crossing test counts from where it
	// does. From channel 2, two words at offset 1 cover components 3 and 4 and cross, although the
	// offset alone would suggest otherwise.
	uint32_t firstChannel = UFREG_SWIZ_SELECT(holder->swizzle, 0);
	if (CrossesFourComponents(firstChannel + wordOffset, words))
	{
		const UniflexRegisterDesc *result =
			writer.ReshapeRegister(writer.GetRegisterWithFormat(writer.GetValueRegister(&call), format), before, 0);
		// Words spread over two registers cannot be named by one swizzled operand, so each gets
		// its own move.
		for (uint32_t i = 0; i < words; ++i)
		{
			writer.AddMov(writer.GetRegisterWithFormat(writer.GetRegisterComponent(holder, wordOffset + i), format))
				->dest = writer.GetScalarComponent(result, i);
		}
		return;
	}
	const UniflexRegisterDesc *slice = writer.GetRegisterWithFormat(
		writer.ReshapeRegister(writer.GetRegisterComponent(holder, wordOffset), words, 0), format);
	bool bind = !call.getType()->isPointerTy();
	if (!bind)
	{
		// A pointer can be bound only if the array holds it in the same address class the writer
		// expects for this value. Otherwise later users would misread the register, and a move
		// into the call's own register is emitted.
		uint32_t addressClass = 0;
		uint32_t components = 0;
		writer.GetPointerRegisterLayout(&call, false, addressClass, components);
		bind = addressClass == slice->addressClass;
	}
	if (bind)
	{
		// No copy is made: the value and the array share the same register from here on.
		writer.BindValueToRegister(&call, slice);
	}
	else
	{
		writer.AddMov(slice)->dest = writer.GetValueRegister(&call);
	}
}

// The arguments are the value, the pointer and the byte offset, in that order, so the pointer
// index handed to GetRegisterArrayAccess is 1. Unlike the load, a store always emits moves.
void TranslateStoreWithOffset(GlintorWriter &writer, llvm::CallInst &call)
{
	const UniflexRegisterDesc *holder = nullptr;
	uint32_t wordOffset = 0;
	uint32_t words = 0;
	if (call.arg_size() < 3 ||
	    !GetRegisterArrayAccess(writer, call, 1, call.getArgOperand(0)->getType(), holder, wordOffset, words))
	{
		writer.ClearEmitFlag();
		return;
	}
	uint32_t format = GetUFRegFormatForType(call.getArgOperand(0)->getType(), false);
	const UniflexRegisterDesc *value = writer.GetValueRegister(call.getArgOperand(0));
	uint32_t firstChannel = UFREG_SWIZ_SELECT(holder->swizzle, 0);
	// One wide move works only if the destination starts at the first channel of a register and
	// stays inside it. Three words at word 4 qualify; at word 5 they are moved one by one.
	if (firstChannel != 0 || wordOffset % 4 != 0 || CrossesFourComponents(wordOffset, words))
	{
		for (uint32_t i = 0; i < words; ++i)
		{
			writer.AddMov(writer.GetRegisterWithFormat(writer.GetScalarComponent(value, i), format))->dest =
				writer.GetRegisterWithFormat(writer.GetRegisterComponent(holder, wordOffset + i), format);
		}
		return;
	}
	writer.AddMov(writer.GetRegisterWithFormat(value, format))->dest = writer.GetRegisterWithFormat(
		writer.ReshapeRegister(writer.GetRegisterComponent(holder, wordOffset), words, 0), format);
}

void TranslateVertexInputMove(GlintorWriter &writer, llvm::CallInst &call)
{
	const UniflexRegisterDesc *base = ArgumentRegister(writer, call, 0, UF_REGFORMAT_I32);
	const UniflexRegisterDesc *index = writer.NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
	// The loop advances the index, so it works on a copy and leaves the argument's register
	// unchanged for its other users.
	writer.AddMov(ArgumentRegister(writer, call, 1, UF_REGFORMAT_I32))->dest = index;
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	// Each instruction fills at most four components. A result of six is written as components 0
	// to 3 with the starting index, then 4 and 5 with the index raised by 4.
	for (uint32_t i = 0; i < result->componentCount; i += 4)
	{
		writer.AppendInstruction(UFOP_MOVVI, {base, index})->dest =
			writer.ReshapeRegister(writer.GetScalarComponent(result, i), std::min(4u, result->componentCount - i), 0);
		writer.AddAdd(index, writer.GetImmediateRegister(4, UF_REGFORMAT_I32))->dest = index;
	}
}

// The vote instruction leaves its outcome in a mask, which a conditional move then turns into the
// integer 1 or 0 the call returns.
void TranslateVote(GlintorWriter &writer, llvm::CallInst &call, uint32_t opcode)
{
	const UniflexRegisterDesc *mask = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	writer.AppendInstruction(opcode, {ArgumentRegister(writer, call, 0)})->dest = mask;
	writer
		.AddMovCBit(mask, writer.GetImmediateRegister(1, UF_REGFORMAT_U32),
	                writer.GetImmediateRegister(0, UF_REGFORMAT_U32))
		->dest = writer.GetValueRegister(&call);
}

void TranslateSaveSampleMask(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef raw)
{
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	const UniflexRegisterDesc *coverage = CoverageInput(writer, raw);
	if (result->regType == REGTYPE_PRIVATE_WORDS)
	{
		// This kind of register cannot receive the mask directly, so the mask passes through a
		// temporary and an ordinary move.
		const UniflexRegisterDesc *mask = writer.NewTempRegister(UF_REGFORMAT_I32, 4, nullptr);
		writer.AppendInstruction(UFOP_SAVEMASK, {coverage})->dest = mask;
		writer.AddMov(mask)->dest = result;
	}
	else
	{
		writer.AppendInstruction(UFOP_SAVEMASK, {coverage})->dest = result;
	}
	const APIInfo *api = writer.Api();
	llvm::Function *function = writer.CurrentFunction();
	llvm::GlobalVariable *variable = api != nullptr && function != nullptr
	                                     ? GetRegisteredVariable(*api, *function, REGISTERED_SAMPLE_MASK)
	                                     : nullptr;
	if (variable != nullptr)
	{
		// Bits cleared in the registered variable are dropped from the saved mask: 1111 combined
		// with 0101 leaves 0101. Without such a variable the mask stays as it was read.
		writer.AddAnd(result, writer.GetValueRegister(variable))->dest = result;
	}
}

void TranslateHelperInvocation(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef raw)
{
	/* No components, like the writer's other comparison selector: the
	 * selector is read by its number alone. */
	UniflexRegisterDesc selector;
	selector.regType = REGTYPE_COMPARISON_SELECTOR;
	selector.regNumber = HELPER_SELECTOR_NUMBER;
	selector.format = UF_REGFORMAT_F32;
	selector.componentCount = 0;
	selector.swizzle = SWIZZLE_XYZW;
	const UniflexRegisterDesc *compare = writer.NewRegisterDescriptor(selector);
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	// The result register doubles as scratch space for the coverage mask. The branch has to test
	// it before either arm overwrites it with 1 or 0.
	writer.AppendInstruction(UFOP_SAVEMASK, {CoverageInput(writer, raw)})->dest = result;
	writer.AppendInstruction(UFOP_IFC, {result, compare, writer.GetImmediateRegister(0, UF_REGFORMAT_U32)});
	writer.AddMov(writer.GetImmediateRegister(1, UF_REGFORMAT_U32))->dest = result;
	writer.CurrentList().AddWithoutOperands(UFOP_ELSE);
	writer.AddMov(writer.GetImmediateRegister(0, UF_REGFORMAT_U32))->dest = result;
	writer.CurrentList().AddWithoutOperands(UFOP_ENDIF);
}

void MoveFrom(GlintorWriter &writer, llvm::CallInst &call, PredefinedRegister which)
{
	writer.AddMov(GetPredefinedRegister(which))->dest = writer.GetValueRegister(&call);
}

} // namespace

const UniflexRegisterDesc *ConstantBufferOperand(GlintorWriter &writer, uint32_t arrayTag, uint32_t wordOffset,
                                                 uint32_t components, uint32_t addressClass,
                                                 const UniflexRegisterDesc *index)
{
	// A word offset splits into a four-word register and a channel: word 6 is channel 2 of
	// register 1.
	uint32_t channel = wordOffset & 3;
	UniflexRegisterDesc desc;
	desc.regType = UFREG_TYPE_CONST;
	desc.format = UF_REGFORMAT_U32;
	desc.componentCount = components;
	desc.regNumber = wordOffset / 4;
	desc.arrayTag = (uint8_t)arrayTag;
	desc.addressClass = addressClass;
	// A single word repeats its channel in all four places. Two words alternate, so a pair from
	// channel 2 reads channels 2, 3, 2, 3, and either half of the swizzle names the whole pair.
	desc.swizzle = components == 1 ? ReplicateSwizzle(channel)
	                               : UF_SWIZZLE(channel, (channel + 1) % 4, channel, (channel + 1) % 4);
	desc.indexRegister = index;
	return writer.NewRegisterDescriptor(desc);
}

bool ConstantBufferTag(GlintorWriter &writer, uint32_t number, uint32_t &tag)
{
	// The number is masked before the range test, so 0x105 is checked as 5. On failure the emit
	// flag is already cleared, and callers only need to stop.
	tag = number & ARRAY_TAG_MASK;
	if (tag >= UF_CONSTBUFFERID_COUNT)
	{
		writer.ClearEmitFlag();
		return false;
	}
	return true;
}

// A true result means the name was recognised, not that code was produced: a call with unusable
// arguments clears the emit flag and still returns true, so that no other translator picks it up.
// Tests on raw see the full name with its suffixes, while tests on base leave those out.
bool TranslateSpecialCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef raw, llvm::StringRef base)
{
	// This matches the word anywhere in the name, so it takes precedence over every prefix test
	// below.
	if (raw.contains("barrier"))
	{
		// A work group that fits into one block, including one of exactly INVOCATIONS_PER_BLOCK,
		// gets a fence in place of a barrier.
		if (writer.RequiredWorkGroupSizeProduct() > INVOCATIONS_PER_BLOCK)
		{
			writer.AddBarrier();
		}
		else
		{
			writer.CurrentList().AddWithoutOperands(UFOP_FENCE_L);
		}
		return true;
	}
	if (raw.startswith("ZUL::GenerateZOutput"))
	{
		UniflexRegisterDesc desc;
		desc.regType = REGTYPE_FRAGMENT_OUTPUT;
		desc.regNumber = FRAGMENT_DEPTH_NUMBER;
		desc.format = UF_REGFORMAT_F32;
		desc.componentCount = 4;
		desc.swizzle = SWIZZLE_XXXX;
		const UniflexRegisterDesc *position = GetPredefinedRegister(
			IsSampleRate(writer, raw) ? PREDEFINED_SAMPLE_FRAGMENT_POSITION : PREDEFINED_FRAGMENT_COORDINATE);
		// Component 2 of the position is the depth, which is written straight to the depth output;
		// the call itself yields no value here.
		writer.AddMov(writer.GetRegisterComponent(position, 2))->dest = writer.NewRegisterDescriptor(desc);
		return true;
	}
	if (raw.startswith("ZUL::SaveSampleMask"))
	{
		TranslateSaveSampleMask(writer, call, raw);
		return true;
	}
	if (raw.startswith("ZUL::GetKVTLayer"))
	{
		MoveFrom(writer, call, PREDEFINED_LAYER_INDEX);
		return true;
	}
	if (raw.startswith("ZUL::GetHelperInvocation"))
	{
		TranslateHelperInvocation(writer, call, raw);
		return true;
	}
	if (base.startswith("ZUL::ConstBufferLoad"))
	{
		uint32_t buffer = 0;
		uint32_t wordOffset = 0;
		uint32_t tag = 0;
		// The buffer number is used as the tag directly, whereas the storage-buffer calls first
		// add STORAGE_DESCRIPTOR_TAG_BASE.
		if (GetConstantArgument(writer, call, 0, buffer) && GetConstantArgument(writer, call, 1, wordOffset) &&
		    ConstantBufferTag(writer, buffer, tag))
		{
			writer.AddMov(ConstantBufferOperand(writer, tag, wordOffset, 1, ADDRESS_CLASS_NONE, nullptr))->dest =
				writer.GetValueRegister(&call, UF_REGFORMAT_U32);
		}
		return true;
	}
	if (base.startswith("ZUL::MOVVI"))
	{
		TranslateVertexInputMove(writer, call);
		return true;
	}
	// No name in the table is a prefix of another, so the entries may stand in any order.
	static const std::pair<const char *, uint32_t> votes[] = {
		{"ZUL::allInvocationsEqualEXT", UFOP_SETALLINSTANCESEQUAL},
		{"ZUL::allInvocationsEXT", UFOP_SETALLINSTANCESTRUE},
		{"ZUL::anyInvocationEXT", UFOP_SETANYINSTANCESTRUE},
	};
	for (const auto &vote : votes)
	{
		if (base.startswith(vote.first))
		{
			TranslateVote(writer, call, vote.second);
			return true;
		}
	}
	if (base.startswith("ZUL::LoadWithOffset"))
	{
		TranslateLoadWithOffset(writer, call);
		return true;
	}
	if (base.startswith("ZUL::StoreWithOffset"))
	{
		TranslateStoreWithOffset(writer, call);
		return true;
	}
	if (base.startswith("ZUL::GetGeomBase"))
	{
		const UniflexRegisterDesc *vertex = ArgumentRegister(writer, call, 0);
		writer.SetDestinationsFromRegister(writer.AppendInstruction(UFOP_GETVIBASE, {vertex}),
		                                   writer.GetValueRegister(&call));
		return true;
	}
	if (base.startswith("ZUL::GETICPBASE") || base.startswith("ZUL::GETOCPBASE"))
	{
		// This move has to come first. The argument is not an operand of the base instruction and
		// reaches it only through the predefined register.
		writer.AddMov(ArgumentRegister(writer, call, 0))->dest =
			GetPredefinedRegister(PREDEFINED_CONTROL_POINT_BASE_INDEX);
		uint32_t opcode = base.startswith("ZUL::GETICPBASE") ? UFOP_GETICPBASE : UFOP_GETOCPBASE;
		writer.SetDestinationsFromRegister(
			writer.AppendInstruction(opcode, {GetPredefinedRegister(PREDEFINED_CONTROL_POINT)}),
			writer.GetValueRegister(&call));
		return true;
	}
	if (base.startswith("ZUL::GetSSBOBaseAddress") || base.startswith("ZUL::GetSSBORange"))
	{
		TranslateBufferDescriptor(writer, call, base, base.startswith("ZUL::GetSSBORange"));
		return true;
	}
	if (base.startswith("ZUL::GetSamplerIndex"))
	{
		TranslateSamplerIndex(writer, call);
		return true;
	}
	if (base.startswith("ZUL::GetImageTexelAddress"))
	{
		TranslateTexelAddress(writer, call);
		return true;
	}
	if (base.startswith("ZUL::TexelAtomic"))
	{
		TranslateTexelAtomic(writer, call, raw, base);
		return true;
	}
	if (base.startswith("ZUL::TexelStore"))
	{
		TranslateTexelStore(writer, call, base);
		return true;
	}
	if (base.startswith("ZUL::PixelUnpack"))
	{
		TranslatePixelUnpack(writer, call, base);
		return true;
	}
	if (base.startswith("::ZUL::subgroupElect"))
	{
		const UniflexRegisterDesc *lane = GetPredefinedRegister(PREDEFINED_INSTANCE_IN_SUBGROUP);
		const UniflexRegisterDesc *first = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		// The first active invocation's lane number is sent to all, and each compares it with its
		// own. With lanes 2, 3 and 5 active, all receive 2 and only lane 2 gets true.
		writer.AppendInstruction(UFOP_BROADCAST_FIRST, {lane})->dest = first;
		writer.AppendInstruction(UFOP_SETBEQ, {first, lane})->dest = writer.GetValueRegister(&call);
		return true;
	}
	if (raw.startswith("ZUL::GetLastFragStencil"))
	{
		MoveFrom(writer, call, PREDEFINED_LAST_FRAGMENT_STENCIL);
		return true;
	}
	if (raw.startswith("ZUL::GetLastFragDepth"))
	{
		const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
		writer.AddProgPack(GetPredefinedRegister(PREDEFINED_LAST_FRAGMENT_DEPTH), ArgumentRegister(writer, call, 0))
			->dest = writer.GetScalarComponent(result, 0);
		// The remaining components are filled to make depth, 0, 0, 1. The loop ends early if the
		// result has fewer than four.
		for (uint32_t i = 1; i < result->componentCount; ++i)
		{
			writer.AddMov(writer.GetImmediateRegister(i < 3 ? 0 : FLOAT_ONE, UF_REGFORMAT_F32))->dest =
				writer.GetRegisterComponent(result, i);
		}
		return true;
	}
	if (base.startswith("ZUL::GetTRPIsProtected"))
	{
		MoveFrom(writer, call, PREDEFINED_PROTECTED_RENDER);
		return true;
	}
	if (base.startswith("ZUL::GetShadingRate"))
	{
		MoveFrom(writer, call, PREDEFINED_SHADING_RATE);
		return true;
	}
	// The ray family tests its own names and returns false for others, which lets the checks below
	// go on.
	if (TranslateRayCall(writer, call, base))
	{
		return true;
	}
	if (base.startswith("ZUL::FragmentSizeLog2"))
	{
		MoveFrom(writer, call, PREDEFINED_FRAGMENT_SIZE_LOG2);
		return true;
	}
	if (base.startswith("isnan"))
	{
		// Only the format under which the result register is viewed changes here; no conversion is
		// emitted.
		writer.AppendInstruction(UFOP_SETBNAN, {ArgumentRegister(writer, call, 0)})->dest =
			writer.GetRegisterWithFormat(writer.GetValueRegister(&call), UF_REGFORMAT_F32);
		return true;
	}
	// None of the names matched, so the caller still has to deal with the call.
	return false;
}
