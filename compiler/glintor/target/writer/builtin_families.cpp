/*
 * The short families of the built-in dispatch: work-item queries,
 * derivatives, half packing, address addition, absolute value, the
 * native_ and half_ shortcuts, memory fences, fast rounding and the byte
 * dot product; and the switch that hands each family its call.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "target/writer/builtin_calls.h"

namespace
{

/* log2(10) and log2(e) as float bits: log10 and log are log2 divided. */
constexpr uint32_t FLOAT_LOG2_OF_10 = 0x40549A78;
constexpr uint32_t FLOAT_LOG2_OF_E = 0x3FB8AA3B;

/* Fence kinds of a cl_mem_fence_flags value. */
constexpr uint32_t FENCE_FLAG_LOCAL = 0x100000;
constexpr uint32_t FENCE_FLAG_GLOBAL = 0x200000;
constexpr uint32_t FENCE_FLAG_IMAGE = 0x400000;

struct WorkItemQueryRow
{
	// Matched against the start of the call's base name, so whatever type suffix follows takes no
	// part. No prefix in the table begins another one, so at most one row fits a call.
	const char *prefix;
	// Slot of dimension 0. The slots of dimensions 1 and 2 must follow directly, because the query
	// adds the dimension to this number.
	uint32_t firstSlot;
	/* What a dimension past the third answers: OpenCL's 1 for sizes and
	 * group counts, 0 for offsets. */
	uint32_t outsideValue;
};

const WorkItemQueryRow WORK_ITEM_QUERIES[] = {
	{"::ZUL:GetGlobalOffset", WORK_ITEM_SLOT_GLOBAL_OFFSET, 0},
	{"::ZUL:GetGlobalSize", WORK_ITEM_SLOT_GLOBAL_SIZE, 1},
	{"::ZUL:GetEnqueuedLocalSize", WORK_ITEM_SLOT_LOCAL_SIZE, 1},
	{"::ZUL:GetNumGroups", WORK_ITEM_SLOT_GROUP_COUNT, 1},
};

// Chooses the opcode from the name prefix and emits one instruction from argument 0 into the
// call's register. A name that fits none of the three tested prefixes becomes the coarse Y form,
// so the caller must pass derivative calls alone.
void TranslateDerivative(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	uint32_t opcode = base.startswith("::ZUL:DSXF")        ? UFOP_DSX_FINE
	                  : base.startswith("::ZUL:DSYF")      ? UFOP_DSY_FINE
	                  : base.startswith("::ZUL:DSXCOARSE") ? UFOP_DSX_COARSE
	                                                       : UFOP_DSY_COARSE;
	const UniflexRegisterDesc *source = GetArgumentRegister(writer, call, 0);
	// Null means the argument is missing. GetArgumentRegister has then cleared the emit flag
	// already, so leaving without an instruction is enough.
	if (source != nullptr)
	{
		writer.AppendInstruction(opcode, {source})->dest = writer.GetValueRegister(&call);
	}
}

// Arguments 0, 1 and 3 are read as registers, while argument 2 must be a compile-time constant
// because it is folded into an immediate operand.
void TranslatePackToHalf(GlintorWriter &writer, llvm::CallInst &call)
{
	const UniflexRegisterDesc *first = GetArgumentRegister(writer, call, 0);
	const UniflexRegisterDesc *second = GetArgumentRegister(writer, call, 1);
	const UniflexRegisterDesc *fourth = GetArgumentRegister(writer, call, 3);
	if (first == nullptr || second == nullptr || fourth == nullptr)
	{
		return;
	}
	// The index is in range here: argument 3 was found above, so argument 2 exists as well.
	auto *mode = llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(2));
	if (mode == nullptr)
	{
		writer.ClearEmitFlag();
		return;
	}
	// The constant is reduced to a flag: one gives 1, and every other constant gives 0.
	const UniflexRegisterDesc *flag = writer.GetImmediateRegister(mode->isOne() ? 1 : 0, UF_REGFORMAT_F32);
	writer.AppendInstruction(UFOP_PACKF32, {first, second, flag, fourth})->dest = writer.GetValueRegister(&call);
}

void TranslateSpillToConstant(GlintorWriter &writer, llvm::CallInst &call)
{
	const UniflexRegisterDesc *address = GetArgumentRegister(writer, call, 0);
	const UniflexRegisterDesc *offset = GetArgumentRegister(writer, call, 1);
	if (address == nullptr || offset == nullptr)
	{
		return;
	}
	// The null third operand leaves a plain sum of address and offset. The destinations are then
	// set from the whole result register instead of through dest alone.
	UniflexInstructionRecord *sum = writer.EmitAddMulAdd(address, offset, nullptr);
	writer.SetDestinationsFromRegister(sum, writer.GetValueRegister(&call));
}

void TranslateAbs(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	const UniflexRegisterDesc *source = GetArgumentRegister(writer, call, 0);
	if (source == nullptr)
	{
		return;
	}
	// The sign has to come from the mangled type code, since LLVM integer types carry none. An
	// unsigned code makes the source unsigned before the absolute value is taken.
	source = writer.GetRegisterWithSignedness(source, !EndsInUnsignedTypeCode(base));
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	if (!IsInt64Scalar(call.getType()))
	{
		writer.AddAbs(source)->dest = result;
		return;
	}
	// Each 64-bit element is a low and a high word, handled by one instruction with two
	// destinations. Four components give the pairs (0, 1) and (2, 3); the test on i + 1 keeps an
	// odd last component from being read as half a pair.
	for (uint32_t i = 0; i + 1 < source->componentCount; i += 2)
	{
		UniflexInstructionRecord *pair = writer.AppendInstruction(
			UFOP_ABS64, {writer.GetScalarComponent(source, i), writer.GetScalarComponent(source, i + 1)});
		pair->dest = writer.GetScalarComponent(result, i);
		pair->dest2 = writer.GetScalarComponent(result, i + 1);
	}
}

// The fence is appended first with fixed order and scope, and the flags argument then adds the
// kinds of memory it covers.
void TranslateFence(GlintorWriter &writer, llvm::CallInst &call)
{
	UniflexInstructionRecord *fence =
		writer.CurrentList().AddWithoutOperands(UFOP_FENCE, MEMORY_ORDER_SEQUENTIALLY_CONSISTENT, MEMORY_SCOPE_DEVICE);
	auto *flags = call.arg_size() > 0 ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(0)) : nullptr;
	// A missing or non-constant argument selects all three kinds, the widest fence. A constant 3
	// sets the local and global flags, 0x300000 together, and a constant 0 sets none of them.
	uint64_t bits = flags != nullptr ? flags->getZExtValue() : 7;
	fence->flags |= ((bits & 1) != 0 ? FENCE_FLAG_LOCAL : 0) | ((bits & 2) != 0 ? FENCE_FLAG_GLOBAL : 0) |
	                ((bits & 4) != 0 ? FENCE_FLAG_IMAGE : 0);
}

// Emits one instruction whose sources are the first argumentCount arguments. The count must be 1
// or 3: anything but 1 takes the three-source form, and the source array has room for no more than
// three.
void TranslateSimpleCall(GlintorWriter &writer, llvm::CallInst &call, uint32_t opcode, unsigned argumentCount)
{
	const UniflexRegisterDesc *sources[3] = {};
	for (unsigned i = 0; i < argumentCount; ++i)
	{
		sources[i] = GetArgumentRegister(writer, call, i);
		if (sources[i] == nullptr)
		{
			// Nothing has been appended yet, so a missing argument leaves no half-built
			// instruction behind; the emit flag is already cleared.
			return;
		}
	}
	UniflexInstructionRecord *record = argumentCount == 1
	                                       ? writer.AppendInstruction(opcode, {sources[0]})
	                                       : writer.AppendInstruction(opcode, {sources[0], sources[1], sources[2]});
	record->dest = writer.GetValueRegister(&call);
}

} // namespace

// Reads the last letter of a mangled name, where h, j, m and t are the unsigned char, int, long
// and short codes. An empty name counts as not unsigned.
bool EndsInUnsignedTypeCode(llvm::StringRef base)
{
	if (base.empty())
	{
		return false;
	}
	char last = base.back();
	if (last == 'h')
	{
		// The code Dh is a half float, not an unsigned char. A name ending in "Dv4_h" is therefore
		// unsigned, while one ending in "Dh" is not.
		return base.size() < 2 || base[base.size() - 2] != 'D';
	}
	return last == 'j' || last == 'm' || last == 't';
}

// Callers test for null and simply return, because a missing argument clears the emit flag here.
const UniflexRegisterDesc *GetArgumentRegister(GlintorWriter &writer, llvm::CallInst &call, unsigned index,
                                               uint32_t format)
{
	if (index >= call.arg_size())
	{
		writer.ClearEmitFlag();
		return nullptr;
	}
	return writer.GetValueRegister(call.getArgOperand(index), format);
}

// Looks at the scalar type, so a vector of 64-bit integers answers true as well.
bool IsInt64Scalar(llvm::Type *type)
{
	return type->getScalarType()->isIntegerTy(64);
}

// Writes one of several values into destination, chosen at run time: arm i when the selector
// equals i, otherwise the default value. Each arm ends in its own break, so no case runs on into
// the next and overwrites the destination.
void EmitSelectBySwitch(GlintorWriter &writer, const UniflexRegisterDesc *selector,
                        const UniflexRegisterDesc *destination, const UniflexRegisterDesc *const *arms,
                        uint32_t armCount, const UniflexRegisterDesc *otherwise)
{
	UniflexInstructionList &list = writer.CurrentList();
	// The switch reads the first component alone, so a selector of two words is judged by its low
	// word.
	writer.AppendInstruction(UFOP_SWITCH, {writer.GetScalarComponent(selector, 0)});
	for (uint32_t i = 0; i < armCount; ++i)
	{
		writer.AppendInstruction(UFOP_CASE, {writer.GetImmediateRegister(i, UF_REGFORMAT_U32)});
		writer.AddMov(arms[i])->dest = destination;
		list.AddWithoutOperands(UFOP_BREAK);
	}
	list.AddWithoutOperands(UFOP_DEFAULT);
	writer.AddMov(otherwise)->dest = destination;
	list.AddWithoutOperands(UFOP_BREAK);
	list.AddWithoutOperands(UFOP_ENDSWITCH);
}

// Finds the query's row, then answers in one of two ways: a constant dimension picks its slot now,
// and a variable one becomes a switch over the three slots.
void TranslateWorkItemQuery(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	// Kept as a lambda so that the result register is requested only on the paths that write it.
	// The path that binds the call to a slot must not have made one before.
	auto unsignedResult = [&]() { return writer.GetRegisterWithSignedness(writer.GetValueRegister(&call), false); };
	if (base.startswith("::ZUL:GetWorkDim"))
	{
		writer.AddMov(writer.GetWorkItemSlot(0))->dest = unsignedResult();
		return;
	}
	const WorkItemQueryRow *row = nullptr;
	for (const WorkItemQueryRow &candidate : WORK_ITEM_QUERIES)
	{
		if (base.startswith(candidate.prefix))
		{
			row = &candidate;
		}
	}
	if (row == nullptr || call.arg_size() < 1)
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *outside = writer.GetImmediateRegister(row->outsideValue, UF_REGFORMAT_U32);
	bool groupCount = row->firstSlot == WORK_ITEM_SLOT_GROUP_COUNT;
	/* The group count is moved, not bound: the value may be 64 bits wide. */
	const UniflexRegisterDesc *result = groupCount ? unsignedResult() : nullptr;
	// Slots are one word wide, so the high word of a 64-bit group count is set to zero here and
	// result is narrowed to the low word. Both the constant and the variable path below then write
	// that low word.
	if (groupCount && IsInt64Scalar(call.getType()))
	{
		writer.AddMov(writer.GetImmediateRegister(0, UF_REGFORMAT_U32))->dest = writer.GetScalarComponent(result, 1);
		result = writer.GetScalarComponent(result, 0);
	}
	if (auto *dimension = llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(0)))
	{
		uint64_t d = dimension->getZExtValue();
		// The comparison is made on the full 64 bits before the cast. A dimension of 0x100000000
		// thus gets the outside value instead of wrapping to slot 0.
		const UniflexRegisterDesc *slot = d < 3 ? writer.GetWorkItemSlot(row->firstSlot + (uint32_t)d) : outside;
		if (groupCount)
		{
			writer.AddMov(slot)->dest = result;
		}
		else
		{
			// No instruction is emitted; later uses of the call read the slot or the immediate
			// directly.
			writer.BindValueToRegister(&call, slot);
		}
		return;
	}
	if (result == nullptr)
	{
		// A variable dimension needs a writable register, since the switch arms move different
		// slots into the same place.
		result = writer.GetValueRegister(&call, UF_REGFORMAT_U32);
	}
	const UniflexRegisterDesc *arms[3];
	for (uint32_t i = 0; i < 3; ++i)
	{
		arms[i] = writer.GetWorkItemSlot(row->firstSlot + i);
	}
	EmitSelectBySwitch(writer, writer.GetValueRegister(call.getArgOperand(0)), result, arms, 3, outside);
}

// Tells functions apart by a few letters of the name left after the native_ or half_ prefix. The
// half_ forms of sine, cosine, tangent and divide use other instructions than the native_ ones.
void TranslateFastMathCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	bool native = base.startswith("native_");
	// The lengths are those of "native_" and "half_": "native_log2" leaves "log2". A name without
	// the first prefix is taken to have the second.
	llvm::StringRef function = base.drop_front(native ? 7 : 5);
	const UniflexRegisterDesc *source = GetArgumentRegister(writer, call, 0);
	if (source == nullptr || function.empty())
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	auto immediate = [&](uint32_t bits) { return writer.GetImmediateRegister(bits, result->format); };
	switch (function[0])
	{
	case 'l':
		writer.AppendInstruction(UFOP_LOG, {source})->dest = result;
		// UFOP_LOG gives the base-2 logarithm, so log2 is finished here. The fourth letter tells
		// log2 from log10, and the size test protects plain log.
		if (function.size() > 3 && function[3] == '2')
		{
			return;
		}
		// The quotient replaces the base-2 logarithm in the same register. For log10 of 100 that
		// is about 6.644 / 3.322 = 2.
		writer
			.AppendInstruction(
				UFOP_DIV,
				{result, immediate(function.size() > 3 && function[3] == '1' ? FLOAT_LOG2_OF_10 : FLOAT_LOG2_OF_E)})
			->dest = result;
		return;
	case 'c':
		if (native)
		{
			UniflexInstructionRecord *both = writer.AppendInstruction(UFOP_SINCOS2, {source});
			// The instruction writes the sine to dest and the cosine to dest2. Cosine alone still
			// needs a register for the unwanted sine.
			both->dest = writer.NewTempRegister(result->format, source->componentCount, nullptr);
			both->dest2 = result;
		}
		else
		{
			writer.AppendInstruction(UFOP_COSMP, {source})->dest = result;
		}
		return;
	case 's':
		// The second letter separates sin from sqrt.
		if (function.size() > 1 && function[1] == 'i')
		{
			if (native)
			{
				UniflexInstructionRecord *both = writer.AppendInstruction(UFOP_SINCOS2, {source});
				both->dest = result;
				both->dest2 = writer.NewTempRegister(result->format, source->componentCount, nullptr);
			}
			else
			{
				writer.AppendInstruction(UFOP_SINMP, {source})->dest = result;
			}
			return;
		}
		writer.AppendInstruction(UFOP_SQRT, {source})->dest = result;
		return;
	case 't':
	{
		// Sine and cosine go to temporaries because both must survive until the division that
		// forms the tangent.
		const UniflexRegisterDesc *sine = writer.NewTempRegister(UF_REGFORMAT_F32, result->componentCount, nullptr);
		const UniflexRegisterDesc *cosine = writer.NewTempRegister(UF_REGFORMAT_F32, result->componentCount, nullptr);
		if (native)
		{
			UniflexInstructionRecord *both = writer.AppendInstruction(UFOP_SINCOS2, {source});
			both->dest = sine;
			both->dest2 = cosine;
			writer.AppendInstruction(UFOP_DIV, {sine, cosine})->dest = result;
		}
		else
		{
			writer.AppendInstruction(UFOP_SINMP, {source})->dest = sine;
			writer.AppendInstruction(UFOP_COSMP, {source})->dest = cosine;
			writer.EmitScaledFloatDivide(result, sine, cosine);
		}
		return;
	}
	case 'r':
		writer.AddRecip(source)->dest = result;
		return;
	case 'd':
	{
		const UniflexRegisterDesc *divisor = GetArgumentRegister(writer, call, 1);
		if (divisor == nullptr)
		{
			return;
		}
		if (native)
		{
			writer.AppendInstruction(UFOP_DIV, {source, divisor})->dest = result;
		}
		else
		{
			writer.EmitScaledFloatDivide(result, source, divisor);
		}
		return;
	}
	default:
		/* The math built-ins expand every other shortcut before the writer. */
		writer.ClearEmitFlag();
		return;
	}
}

void GlintorWriter::TranslateBuiltinFamilyCall(BuiltinFamily family, llvm::CallInst &call)
{
	// The call must be a direct one, as an indirect call has no called function to take the name
	// from.
	llvm::StringRef base = GetBuiltinBaseName(call.getCalledFunction()->getName());
	switch (family)
	{
	case BUILTIN_FAMILY_WORK_ITEM_QUERY:
		TranslateWorkItemQuery(*this, call, base);
		return;
	case BUILTIN_FAMILY_DERIVATIVE:
		TranslateDerivative(*this, call, base);
		return;
	case BUILTIN_FAMILY_HALF_PACKING:
		TranslatePackToHalf(*this, call);
		return;
	case BUILTIN_FAMILY_ADDRESS_ADDITION:
		TranslateSpillToConstant(*this, call);
		return;
	case BUILTIN_FAMILY_ABSOLUTE_VALUE:
		TranslateAbs(*this, call, base);
		return;
	case BUILTIN_FAMILY_IMAGE:
		TranslateImageBuiltinCall(*this, call, base);
		return;
	case BUILTIN_FAMILY_FAST_MATH:
		TranslateFastMathCall(*this, call, base);
		return;
	case BUILTIN_FAMILY_FENCE:
		TranslateFence(*this, call);
		return;
	case BUILTIN_FAMILY_ROUNDING:
		TranslateSimpleCall(*this, call, UFOP_RND, 1);
		return;
	case BUILTIN_FAMILY_CONVERSION:
		TranslateConversionCall(*this, call, base);
		return;
	case BUILTIN_FAMILY_PRINTF:
		TranslatePrintfCall(*this, call);
		return;
	case BUILTIN_FAMILY_HALF_STORAGE:
		TranslateHalfStorageCall(*this, call, base);
		return;
	case BUILTIN_FAMILY_SUBGROUP:
		TranslateSubgroupCall(*this, call, base);
		return;
	case BUILTIN_FAMILY_BYTE_DOT_PRODUCT:
		TranslateSimpleCall(*this, call, UFOP_DOTU8, 3);
		return;
	case BUILTIN_FAMILY_NONE:
		break;
	}
	// Reached for a call of no family: every handled case returns above, so an unknown built-in
	// marks the function as not emitted.
	ClearEmitFlag();
}
