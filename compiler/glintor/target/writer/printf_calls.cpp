/*
 * printf: each call reserves its record's bytes in the device-side printf
 * buffer, writes the record (the format string's number, then each
 * argument's words) and returns 0, or -1 when the buffer has no room. The
 * host decodes the buffer with the program's format-string table.
 *
 * The buffer's first word is the offset of its free space. A reservation
 * swaps that word from the offset it read to the offset past its record,
 * and only when the record fits: a work-item whose record does not fit
 * never moves the word, so no record can be handed bytes that another
 * already holds, whatever the interleaving.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>

#include "target/writer/builtin_calls.h"

namespace
{

/* Work-item slots of the printf buffer: its address words and its size. */
constexpr uint32_t PRINTF_BUFFER_HIGH_SLOT = 21;
constexpr uint32_t PRINTF_BUFFER_LOW_SLOT = 22;
constexpr uint32_t PRINTF_BUFFER_SIZE_SLOT = 23;

constexpr uint32_t BYTES_PER_WORD = 4;

/* The number of the string literal the value points at, when its text is
 * in the format-string table. */
bool GetFormatStringNumber(GlintorWriter &writer, llvm::Value *value, uint32_t &number)
{
	for (;;)
	{
		if (auto *element = llvm::dyn_cast<llvm::GEPOperator>(value))
		{
			value = element->getPointerOperand();
		}
		else if (auto *cast = llvm::dyn_cast<llvm::Operator>(value);
		         cast != nullptr && (cast->getOpcode() == llvm::Instruction::BitCast ||
		                             cast->getOpcode() == llvm::Instruction::AddrSpaceCast))
		{
			value = cast->getOperand(0);
		}
		else
		{
			break;
		}
	}
	auto *global = llvm::dyn_cast<llvm::GlobalVariable>(value);
	if (global == nullptr || !global->hasInitializer())
	{
		return false;
	}
	auto *text = llvm::dyn_cast<llvm::ConstantDataSequential>(global->getInitializer());
	if (text == nullptr || !text->isString())
	{
		return false;
	}
	auto found = writer.FormatStrings().find(text->getAsCString().str());
	if (found == writer.FormatStrings().end())
	{
		return false;
	}
	number = found->second;
	return true;
}

/* One argument's words in the record. */
struct PrintfArgument
{
	enum Kind
	{
		STRING,
		POINTER,
		SIZED_VALUE,
		VALUE,
	} kind;
	uint32_t number = 0;   /* a string's */
	uint32_t sizeWord = 0; /* the leading size word of a pointer or value */
	uint32_t words = 0;    /* the value's words after any size word */
	const UniflexRegisterDesc *desc = nullptr;

	uint32_t WordCount() const { return kind == STRING ? 1 : kind == VALUE ? words : 1 + words; }
};

PrintfArgument ClassifyArgument(GlintorWriter &writer, llvm::Value *value)
{
	PrintfArgument argument{PrintfArgument::VALUE};
	llvm::Type *type = value->getType();
	if (llvm::isa<llvm::GetElementPtrInst>(value) && GetFormatStringNumber(writer, value, argument.number))
	{
		argument.kind = PrintfArgument::STRING;
		return argument;
	}
	argument.desc = writer.GetValueRegister(value);
	if (type->isPointerTy())
	{
		bool narrow = writer.Settings().addressing32Bit || argument.desc->addressClass == ADDRESS_CLASS_NONE ||
		              argument.desc->addressClass == ADDRESS_CLASS_DWORD_INDEX;
		argument.kind = PrintfArgument::POINTER;
		argument.sizeWord = narrow ? 4 : 8;
		argument.words = narrow ? 1 : 2;
		return argument;
	}
	argument.words = writer.SpaceInfo().GetTypeSizeInDwords(type);
	llvm::Type *element = type->getScalarType();
	if (element->isIntegerTy() || element->isFloatingPointTy())
	{
		argument.kind = PrintfArgument::SIZED_VALUE;
		argument.sizeWord = (uint32_t)element->getPrimitiveSizeInBits() / 8;
	}
	return argument;
}

} // namespace

void TranslatePrintfCall(GlintorWriter &writer, llvm::CallInst &call)
{
	writer.usesPrintf = true;
	auto u32 = [&](uint32_t value) { return writer.GetImmediateRegister(value, UF_REGFORMAT_U32); };
	auto temp = [&](uint32_t components) { return writer.NewTempRegister(UF_REGFORMAT_U32, components, nullptr); };
	uint32_t formatNumber = 0;
	if (call.arg_size() < 1 || !GetFormatStringNumber(writer, call.getArgOperand(0), formatNumber))
	{
		/* No number to tell the host which text to print. */
		writer.ClearEmitFlag();
		return;
	}
	std::vector<PrintfArgument> arguments;
	uint32_t recordWords = 1;
	for (unsigned i = 1; i < call.arg_size(); ++i)
	{
		arguments.push_back(ClassifyArgument(writer, call.getArgOperand(i)));
		recordWords += arguments.back().WordCount();
	}
	const uint32_t recordBytes = recordWords * BYTES_PER_WORD;
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call, UF_REGFORMAT_I32);
	const UniflexRegisterDesc *high = writer.GetWorkItemSlot(PRINTF_BUFFER_HIGH_SLOT);
	const UniflexRegisterDesc *low = writer.GetWorkItemSlot(PRINTF_BUFFER_LOW_SLOT);
	const UniflexRegisterDesc *size = writer.GetWorkItemSlot(PRINTF_BUFFER_SIZE_SLOT);
	UniflexInstructionList &list = writer.CurrentList();

	/* The reservation: read the offset, and swap it for the offset past the
	 * record while the record fits; a swap that finds another offset lost
	 * a race and tries again from what it found. */
	const UniflexRegisterDesc *recordSize = temp(1);
	const UniflexRegisterDesc *start = temp(1);
	const UniflexRegisterDesc *end = temp(1);
	const UniflexRegisterDesc *fits = temp(1);
	const UniflexRegisterDesc *seen = temp(1);
	const UniflexRegisterDesc *retry = temp(1);
	writer.AddMov(u32(recordBytes))->dest = recordSize;
	writer.AppendInstruction(UFOP_MEM_ADD, {high, low, u32(0), u32(0), u32(0)})->dest = start;
	const UniflexRegisterDesc *loop = writer.NewRegisterInClass(REGCLASS_LABEL, UF_REGFORMAT_F32, 1, nullptr);
	writer.AddBlock(loop);
	writer.AddAdd(start, recordSize)->dest = end;
	writer.AppendInstruction(UFOP_SETBGE, {size, end})->dest = fits;
	writer.AddMov(u32(0))->dest = retry;
	writer.AddIfNZBit(fits);
	writer.AppendInstruction(UFOP_MEM_CMPXCHG, {high, low, start, end, u32(0), u32(0)})->dest = seen;
	writer.AppendInstruction(UFOP_SETBNE, {seen, start})->dest = retry;
	writer.AddMov(seen)->dest = start;
	list.AddWithoutOperands(UFOP_ENDIF);
	writer.AddIfNZBit(retry);
	writer.AddJump(loop);
	list.AddWithoutOperands(UFOP_ENDIF);

	writer.AddIfNZBit(fits);
	const UniflexRegisterDesc *address = temp(2);
	UniflexInstructionRecord *sum = writer.AppendInstruction(UFOP_ADD6432, {low, high, start});
	sum->dest = writer.GetScalarComponent(address, 0);
	sum->dest2 = writer.GetScalarComponent(address, 1);
	const UniflexRegisterDesc *record = temp(recordWords);
	uint32_t word = 0;
	auto put = [&](const UniflexRegisterDesc *source)
	{ writer.AddMov(source)->dest = writer.GetScalarComponent(record, word++); };
	put(u32(formatNumber));
	for (const PrintfArgument &argument : arguments)
	{
		if (argument.kind == PrintfArgument::STRING)
		{
			put(u32(argument.number));
			continue;
		}
		if (argument.kind != PrintfArgument::VALUE)
		{
			put(u32(argument.sizeWord));
		}
		for (uint32_t k = 0; k < argument.words; ++k)
		{
			put(writer.GetRegisterWithFormat(writer.GetScalarComponent(argument.desc, k), UF_REGFORMAT_U32));
		}
	}
	writer.EmitMemStoreWithKinds(address, record, recordWords, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE, false)
		->flags |= UF_MEMORY_FLAG_VOLATILE;
	writer.AddMov(writer.GetImmediateRegister(0, UF_REGFORMAT_I32))->dest = result;
	list.AddWithoutOperands(UFOP_ELSE);
	writer.AddMov(writer.GetImmediateRegister(0xFFFFFFFF, UF_REGFORMAT_I32))->dest = result;
	list.AddWithoutOperands(UFOP_ENDIF);
}
