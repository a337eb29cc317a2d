/*
 * Device-side enqueue: where a child kernel finds an argument or a
 * work-group constant in its shared registers (from the child's compiled
 * data-source table), or, for the kernels this module enqueues itself, in
 * the enqueue data registers; and the OpenCL support calls that read local
 * memory: byte and word reads, the interleaved dot product and the small
 * matrix product.
 */
#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include "passes/compile_failure.h"
#include "passes/kernel_finalise.h"
#include "passes/sampler_image.h"
#include "target/writer/builtin_calls.h"

namespace
{

/* Data-source kinds of a child's table. */
constexpr uint32_t DATA_SOURCE_ARGUMENT_WORD = 1;
constexpr uint32_t DATA_SOURCE_WORK_GROUP_CONSTANT = 10;
constexpr uint32_t NO_POSITION = 0xFFFFFFFF;
/* Kinds up to this one are images; their words are not shared registers. */
constexpr int32_t LAST_IMAGE_KIND = KERNEL_ARGUMENT_KIND_IMAGE_3D;
constexpr uint32_t ENQUEUED_KERNEL_CONSTANT_WORDS = 20;
constexpr uint32_t IMAGE_ARGUMENT_WORDS = 6;

/* An integer constant argument's low 32 bits, or false with the emit flag
 * cleared. */
bool ConstantWord(GlintorWriter &writer, llvm::CallInst &call, unsigned index, uint32_t &value)
{
	auto *constant = index < call.arg_size() ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(index)) : nullptr;
	if (constant == nullptr)
	{
		writer.ClearEmitFlag();
		return false;
	}
	value = (uint32_t)constant->getValue().getLoBits(32).getZExtValue();
	return true;
}

/* The position of the first table entry that matches, or all ones. */
template <typename Match>
uint32_t FindDataSource(const ComputeKernelRecord &child, Match match)
{
	const auto *table = static_cast<const ConstantMapDescriptor *>(child.pvSharedRegisterMap);
	for (uint32_t i = 0; table != nullptr && i < child.ui32SharedRegisterMapCount; ++i)
	{
		if (match(table[i]))
		{
			return i;
		}
	}
	return NO_POSITION;
}

} // namespace

void GlintorWriter::TranslateChildKernelOffset(llvm::CallInst &call, bool argumentOffset)
{
	/* The child's number must be known now: it picks the record. */
	uint32_t kernel = 0;
	uint32_t number = 0;
	uint32_t offset = 0;
	if (!ConstantWord(*this, call, 0, kernel) || (argumentOffset && !ConstantWord(*this, call, 2, offset)))
	{
		return;
	}
	bool compiledChild = programOutput != nullptr && kernel < programOutput->ui32RecordCount;
	if ((argumentOffset || compiledChild) && !ConstantWord(*this, call, 1, number))
	{
		return;
	}
	if (compiledChild)
	{
		ComputeKernelRecord &child = programOutput->psRecords[kernel];
		/* A child compiled earlier (by an earlier call or the driver) is
		 * not compiled again. */
		if (child.uCompiledProgram.sHw.puMainCode == nullptr && CompileKernelToHw(*programOutput, kernel) != 0)
		{
			/* Without its child the kernel has no program; say why, with the
			 * child's own first message when the build keeps them. */
			std::string reason;
			if (child.pszKernelLog != nullptr)
			{
				const std::string log = child.pszKernelLog;
				const size_t first = log.find_first_not_of('\n');
				if (first != std::string::npos)
				{
					reason = ": " + log.substr(first, log.find('\n', first) - first);
				}
			}
			ReportCompileFailure("the child kernel " + std::to_string(kernel) + " that " +
			                     call.getFunction()->getName().str() + " enqueues has no hardware code" + reason);
			ClearEmitFlag();
			return;
		}
		uint32_t position = NO_POSITION;
		if (argumentOffset)
		{
			const auto *arguments = static_cast<const KernelArgumentRecord *>(child.pvEntries);
			if (arguments == nullptr || number >= child.ui32EntryCount)
			{
				/* The child has no such argument: the parent would write a value the
				 * child never reads, so it gets no program, and the log says why. */
				ReportCompileFailure("the child kernel " + std::to_string(kernel) + " that " +
				                     call.getFunction()->getName().str() + " enqueues has no argument " +
				                     std::to_string(number));
				ClearEmitFlag();
				return;
			}
			const KernelArgumentRecord &argument = arguments[number];
			if (argument.bUsed != 0 && argument.i32Kind > LAST_IMAGE_KIND)
			{
				auto anyWord = [&](const ConstantMapDescriptor &entry)
				{ return entry.kind == DATA_SOURCE_ARGUMENT_WORD && entry.value == number; };
				if (FindDataSource(child, anyWord) == NO_POSITION)
				{
					/* The child reads the argument, but from none of its shared
					 * registers: the launch could not hand it the value, and the
					 * child would run on whatever its argument memory holds. */
					ReportCompileFailure("the child kernel " + std::to_string(kernel) + " that " +
					                     call.getFunction()->getName().str() + " enqueues reads its argument " +
					                     std::to_string(number) + " from no shared register");
					ClearEmitFlag();
					return;
				}
				position = FindDataSource(
					child,
					[&](const ConstantMapDescriptor &entry)
					{
						uint32_t word = argument.bIsPointer != 0 ? (entry.flag == 0 ? 1 : 0) : entry.flag;
						return entry.kind == DATA_SOURCE_ARGUMENT_WORD && entry.value == number && word == offset;
					});
			}
		}
		else
		{
			position =
				FindDataSource(child, [&](const ConstantMapDescriptor &entry)
			                   { return entry.kind == DATA_SOURCE_WORK_GROUP_CONSTANT && entry.value == number; });
		}
		BindValueToRegister(&call, GetImmediateRegister(position, UF_REGFORMAT_U32));
		return;
	}
	if (argumentOffset)
	{
		/* The argument's word among the arguments of the kernels this
		 * module enqueues, in the order of the enqueued-kernel list. */
		uint32_t word = offset;
		for (llvm::Function *enqueued : api != nullptr ? api->EnqueuedKernels : decltype(api->EnqueuedKernels)())
		{
			bool found = false;
			for (llvm::Argument &argument : enqueued->args())
			{
				if (enqueued == currentFunction && argument.getArgNo() == number)
				{
					found = true;
					break;
				}
				word += IsImageValue(settings.apiKind, &argument) ? IMAGE_ARGUMENT_WORDS
				                                                  : spaceInfo.GetTypeSizeInDwords(argument.getType());
			}
			if (found || enqueued == currentFunction)
			{
				break;
			}
		}
		BindValueToRegister(&call,
		                    MakeOffsetRegister(GetEnqueuedKernelData(true), GetImmediateRegister(0, UF_REGFORMAT_U32),
		                                       word, UF_REGFORMAT_I32, 1, 1));
		return;
	}
	/* The constants of enqueued kernel K are the 20 words from 20K,
	 * numbered from 1. */
	const UniflexRegisterDesc *index = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AddSub(GetValueRegister(call.getArgOperand(1)), GetImmediateRegister(1, UF_REGFORMAT_U32))->dest = index;
	AddMad(GetValueRegister(call.getArgOperand(0)),
	       GetImmediateRegister(ENQUEUED_KERNEL_CONSTANT_WORDS, UF_REGFORMAT_U32), index)
		->dest = index;
	BindValueToRegister(&call, MakeOffsetRegister(GetEnqueuedKernelData(false), index, 0, UF_REGFORMAT_I32, 1, 1));
}

void GlintorWriter::TranslateLocalMemoryCall(llvm::CallInst &call, llvm::StringRef name)
{
	auto u32 = [this](uint32_t value) { return GetImmediateRegister(value, UF_REGFORMAT_U32); };
	if (name == "ReadChar4" || name == "ReadDWord")
	{
		const UniflexRegisterDesc *pointer = GetArgumentRegister(*this, call, 0);
		const UniflexRegisterDesc *object =
			pointer != nullptr ? GetLocalObjectRegister(call.getArgOperand(0)) : nullptr;
		if (object == nullptr)
		{
			ClearEmitFlag();
			return;
		}
		bool bytes = name == "ReadChar4";
		const UniflexRegisterDesc *result = GetValueRegister(&call);
		AppendInstruction(UFOP_LOCALCOPY, {object, pointer, u32(bytes ? 4 : 1)})->dest =
			bytes ? GetRegisterWithFormat(result, UF_REGFORMAT_U8_UN) : result;
		return;
	}
	bool matrix = name.startswith("__builtin_ZUL_dotF16_m2k4n4_accF32");
	unsigned pointerIndex = matrix ? 4 : 1;
	if (matrix)
	{
		llvm::LLVMContext &context = call.getContext();
		auto vectorOf = [](llvm::Type *type, llvm::Type *element, unsigned count)
		{
			auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
			return vector != nullptr && vector->getElementType() == element && vector->getNumElements() == count;
		};
		llvm::Type *floatType = llvm::Type::getFloatTy(context);
		llvm::Type *intType = llvm::Type::getInt32Ty(context);
		bool typed = call.arg_size() == 5 && vectorOf(call.getType(), floatType, 8) &&
		             vectorOf(call.getArgOperand(0)->getType(), floatType, 4) &&
		             vectorOf(call.getArgOperand(1)->getType(), floatType, 4) &&
		             vectorOf(call.getArgOperand(2)->getType(), intType, 2) &&
		             vectorOf(call.getArgOperand(3)->getType(), intType, 2) &&
		             call.getArgOperand(4)->getType()->isPointerTy() &&
		             call.getArgOperand(4)->getType()->getPointerAddressSpace() == QLU_AS_LOCAL &&
		             call.getArgOperand(4)->getType()->getPointerElementType() == intType;
		if (!typed)
		{
			ClearEmitFlag();
			return;
		}
	}
	else if (call.arg_size() != 3 || !call.getArgOperand(1)->getType()->isPointerTy())
	{
		ReportUnknownBuiltin("__builtin_ZUL_interleavedDotF", name);
		return;
	}
	/* The byte address becomes a word index into the pointer's object. */
	llvm::Value *pointer = call.getArgOperand(pointerIndex);
	const UniflexRegisterDesc *words = NewTempRegister(UF_REGFORMAT_U32, 1, pointer);
	AddShr(GetScalarComponent(GetValueRegister(pointer), 0), u32(2))->dest = words;
	const UniflexRegisterDesc *local = MakeLocalMemoryRegister(words, 0, UF_REGFORMAT_UNTYPED, 1);
	const UniflexRegisterDesc *result = GetValueRegister(&call);
	if (!matrix)
	{
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(call.getArgOperand(0)->getType());
		AppendInstruction(UFOP_INTERLEAVED_DOT,
		                  {GetValueRegister(call.getArgOperand(0)), local, GetValueRegister(call.getArgOperand(2)),
		                   u32(vector != nullptr ? vector->getNumElements() : 1)})
			->dest = result;
		return;
	}
	constexpr size_t MATRIX_NAME_LENGTH = sizeof("__builtin_ZUL_dotF16_m2k4n4_accF32") - 1;
	bool transposed = name.drop_front(MATRIX_NAME_LENGTH) == "_bt";
	UniflexInstructionRecord *product = AppendInstruction(
		UFOP_DOTF16_M2K4N4_ACCF32,
		{GetValueRegister(call.getArgOperand(0)), GetValueRegister(call.getArgOperand(1)), local,
	     GetValueRegister(call.getArgOperand(2)), GetValueRegister(call.getArgOperand(3)), u32(transposed ? 1 : 0)});
	product->dest = GetScalarComponent(result, 0);
	product->dest2 = GetScalarComponent(result, 4);
}
