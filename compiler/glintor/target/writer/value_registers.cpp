/*
 * Value registers: every LLVM value the writer reads or defines gets one
 * home register on first request, and later requests in another format or
 * signedness get a variant of the same register. Constants that are one
 * 32-bit word become immediates and are not entered in the map.
 */
#include <llvm/ADT/APFloat.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GetElementPtrTypeIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "passes/sampler_image.h"
#include "target/writer/glintor_writer.h"

namespace
{

// MakeValueRegister asks this twice: outside these two APIs, arguments of the current function
// leave the temporary class; within them, default formats also depend on image type and precision.
bool IsGraphicsApi(uint32_t apiKind)
{
	return apiKind == API_KIND_GLSL || apiKind == API_KIND_SPIRV;
}

/* The element every vector element repeats, undefined integer elements
 * aside; null when they differ. */
const llvm::Constant *GetRepeatedElement(const llvm::Constant *vector)
{
	// An undefined element defeats getSplatValue, so an integer vector <7, undef, 7> falls through
	// to the loop below, which answers 7.
	if (const llvm::Constant *splat = vector->getSplatValue())
	{
		return splat;
	}
	const auto *fixed = llvm::dyn_cast<llvm::FixedVectorType>(vector->getType());
	if (fixed == nullptr)
	{
		return nullptr;
	}
	const llvm::Constant *repeated = nullptr;
	for (unsigned i = 0; i < fixed->getNumElements(); ++i)
	{
		const llvm::Constant *element = vector->getAggregateElement(i);
		if (element == nullptr)
		{
			return nullptr;
		}
		// Only integer elements may be skipped. An undefined floating-point element counts as a
		// value of its own, so <1.0, undef> gives null.
		if (llvm::isa<llvm::UndefValue>(element) && element->getType()->isIntegerTy())
		{
			continue;
		}
		// Comparing pointers is enough, since LLVM keeps one object per distinct constant of a
		// type in a context.
		if (repeated != nullptr && repeated != element)
		{
			return nullptr;
		}
		repeated = element;
	}
	return repeated;
}

} // namespace

// Reduces a constant to one 32-bit word that can stand for all of it, recursing through vectors
// and arrays to the repeated element. The word is written only when the answer is true. Doubles
// are rounded to single precision here, which is why MakeConstantRegister sends them to
// GetConstant64Bits instead.
bool GetConstantWord(const llvm::Constant *constant, uint32_t &word)
{
	if (const auto *integer = llvm::dyn_cast<llvm::ConstantInt>(constant))
	{
		const llvm::APInt &bits = integer->getValue();
		unsigned width = bits.getBitWidth();
		if (width == 64)
		{
			uint64_t value = bits.getZExtValue();
			// Both halves must be the same word: 0x0000000500000005 gives 5, while a plain 5 has a
			// high word of 0 and is refused.
			if ((uint32_t)value != (uint32_t)(value >> 32))
			{
				return false;
			}
			word = (uint32_t)value;
			return true;
		}
		if (width > 32)
		{
			return false;
		}
		// Narrow integers are zero-extended whatever their sign: an i8 of -1 gives 0xFF, not
		// 0xFFFFFFFF.
		word = (uint32_t)bits.getZExtValue();
		return true;
	}
	if (const auto *real = llvm::dyn_cast<llvm::ConstantFP>(constant))
	{
		llvm::APFloat value = real->getValueAPF();
		if (real->getType()->isHalfTy())
		{
			// A half keeps its own 16-bit pattern, 0x3C00 for 1.0, where a conversion to single
			// would give 0x3F800000.
			word = (uint32_t)value.bitcastToAPInt().getZExtValue();
			return true;
		}
		bool lost = false;
		value.convert(llvm::APFloat::IEEEsingle(), llvm::APFloat::rmNearestTiesToEven, &lost);
		word = (uint32_t)value.bitcastToAPInt().getZExtValue();
		return true;
	}
	if (llvm::isa<llvm::UndefValue>(constant) || llvm::isa<llvm::ConstantAggregateZero>(constant))
	{
		word = 0;
		return true;
	}
	if (llvm::isa<llvm::ConstantVector>(constant))
	{
		const llvm::Constant *repeated = GetRepeatedElement(constant);
		return repeated != nullptr && GetConstantWord(repeated, word);
	}
	if (const auto *data = llvm::dyn_cast<llvm::ConstantDataSequential>(constant))
	{
		// Element 0 exists: LLVM represents an empty sequence as ConstantAggregateZero, which was
		// handled above.
		const llvm::Constant *first = data->getElementAsConstant(0);
		for (unsigned i = 1; i < data->getNumElements(); ++i)
		{
			if (data->getElementAsConstant(i) != first)
			{
				return false;
			}
		}
		return GetConstantWord(first, word);
	}
	return false;
}

// Gives the double-precision pattern of a floating-point scalar, or of the element a
// ConstantVector repeats. For other constants it returns false and leaves bits alone, and the
// caller goes on to a constant-data register.
bool GetConstant64Bits(const llvm::Constant *constant, uint64_t &bits)
{
	if (const auto *real = llvm::dyn_cast<llvm::ConstantFP>(constant))
	{
		llvm::APFloat value = real->getValueAPF();
		bool lost = false;
		value.convert(llvm::APFloat::IEEEdouble(), llvm::APFloat::rmNearestTiesToEven, &lost);
		bits = value.bitcastToAPInt().getZExtValue();
		return true;
	}
	if (llvm::isa<llvm::ConstantVector>(constant))
	{
		const llvm::Constant *repeated = GetRepeatedElement(constant);
		return repeated != nullptr && GetConstant64Bits(repeated, bits);
	}
	return false;
}

namespace
{

void VisitPhiSelectOperand(PhiSelectLeafCollector &collector, llvm::Value *value,
                           llvm::SmallPtrSetImpl<llvm::Value *> &expanded);

void ExpandPhiSelect(PhiSelectLeafCollector &collector, llvm::Value *value,
                     llvm::SmallPtrSetImpl<llvm::Value *> &expanded)
{
	// Marking the value before its operands are visited is what ends the recursion when a phi
	// leads back to itself.
	if (!expanded.insert(value).second)
	{
		return;
	}
	if (auto *phi = llvm::dyn_cast<llvm::PHINode>(value))
	{
		for (llvm::Value *incoming : phi->incoming_values())
		{
			VisitPhiSelectOperand(collector, incoming, expanded);
		}
		return;
	}
	// The cast relies on both callers having checked that the value is a phi or a select. The
	// select's condition is not followed, since it never becomes the result.
	auto *select = llvm::cast<llvm::SelectInst>(value);
	VisitPhiSelectOperand(collector, select->getTrueValue(), expanded);
	VisitPhiSelectOperand(collector, select->getFalseValue(), expanded);
}

void VisitPhiSelectOperand(PhiSelectLeafCollector &collector, llvm::Value *value,
                           llvm::SmallPtrSetImpl<llvm::Value *> &expanded)
{
	if (llvm::isa<llvm::PHINode>(value) || llvm::isa<llvm::SelectInst>(value))
	{
		ExpandPhiSelect(collector, value, expanded);
		return;
	}
	// Leaves are numbered in the order they are first met, and a repeated leaf keeps its number.
	// An entry of -1 counts as not yet numbered. With count at 0, a phi of a and select(c, b, a)
	// numbers a as 0 and b as 1.
	auto found = collector.leaves.find(value);
	if (found == collector.leaves.end() || found->second == -1)
	{
		collector.leaves[value] = collector.count++;
	}
}

} // namespace

// Returns false, with the collector untouched, when the value is neither a phi nor a select. Since
// count lives in the collector, numbering carries on across calls that share one.
bool CollectPhiSelectLeaves(PhiSelectLeafCollector &collector, llvm::Value *value)
{
	if (!llvm::isa<llvm::PHINode>(value) && !llvm::isa<llvm::SelectInst>(value))
	{
		return false;
	}
	/* Loops give phis that reach themselves: each is expanded once. */
	llvm::SmallPtrSet<llvm::Value *, 16> expanded;
	ExpandPhiSelect(collector, value, expanded);
	return true;
}

GlintorWriter::GlintorWriter(llvm::Module &module, const GlintorWriterSettings &settings, PointerInfoCache &pointers)
	: module(module), settings(settings), pointers(pointers)
{
	InitAddressSpaceInfo(spaceInfo, module);
}

GlintorWriter::~GlintorWriter()
{
	FreeKernelArguments();
}

void GlintorWriter::MarkPending(llvm::StringRef service)
{
	ClearEmitFlag();
	RecordPendingPass(module, service);
}

// Each call adds a fresh instruction list and makes it current. For a function that is not an
// entry, the register map, the counters and currentFunction stay, so its code shares registers
// with the entry function before it.
UniflexInstructionList &GlintorWriter::BeginFunction(llvm::Function &function, bool entryFunction)
{
	if (entryFunction)
	{
		/* Register numbers start again for each entry function. */
		currentFunction = &function;
		valueRegisters.clear();
		counters.clear();
		constantRegisters.clear();
	}
	lists.push_back(std::make_unique<UniflexInstructionList>(*this));
	currentList = lists.back().get();
	return *currentList;
}

// The two outputs are also inputs: the caller fills in defaults, and a case overwrites only what
// it must. Private pointers, for example, keep the caller's component count, while generic ones
// force 2 even with 32-bit addressing.
void GlintorWriter::GetPointerRegisterLayout(llvm::Value *value, bool isArgument, uint32_t &addressClass,
                                             uint32_t &componentCount)
{
	if (auto *element = llvm::dyn_cast<llvm::GetElementPtrInst>(value))
	{
		// An element pointer must count in the same unit as its base, so it copies the base's
		// layout. This may create the base's register as a side effect, ahead of the one being
		// laid out.
		const UniflexRegisterDesc *base = GetValueRegister(element->getPointerOperand());
		addressClass = base->addressClass;
		componentCount = base->componentCount;
		return;
	}
	if (IsImageValue(settings.apiKind, value))
	{
		componentCount = 8;
		return;
	}
	if (IsSamplerValue(settings.apiKind, value))
	{
		componentCount = 1;
		return;
	}
	auto *pointerType = llvm::dyn_cast<llvm::PointerType>(value->getType());
	if (pointerType == nullptr)
	{
		return;
	}
	unsigned space = pointerType->getAddressSpace();
	switch (space)
	{
	case QLU_AS_PRIVATE:
		addressClass = !isArgument && IsDwordAlignedPointer(value) ? ADDRESS_CLASS_DWORD_INDEX : ADDRESS_CLASS_BYTE;
		return;
	case QLU_AS_GLOBAL:
	case QLU_AS_LOCAL:
	case 11:
		addressClass = ADDRESS_CLASS_BYTE;
		return;
	case QLU_AS_CONSTANT:
	{
		llvm::Value *base = pointers.GetPointerBaseObject(value);
		// Dword indexing is used only when the base object is known, is not an argument and cannot
		// escape; otherwise the pointer holds a byte address.
		bool byteAddress = base == nullptr || llvm::isa<llvm::Argument>(base) || pointers.MayPointerEscape(base);
		addressClass = byteAddress ? ADDRESS_CLASS_BYTE : ADDRESS_CLASS_DWORD_INDEX;
		return;
	}
	case QLU_AS_GENERIC:
		componentCount = 2;
		addressClass = ADDRESS_CLASS_GENERIC;
		return;
	case QLU_AS_WIDE_POINTER:
	case 34:
	case 35:
	case 36:
	case 37:
		componentCount = 2;
		addressClass = ADDRESS_CLASS_BYTE;
		return;
	case QLU_AS_DESCRIPTOR_FIRST:
	case QLU_AS_DESCRIPTOR_LAST:
		componentCount = 1;
		addressClass = ADDRESS_CLASS_DWORD_INDEX;
		return;
	case QLU_AS_LAYOUT_FIRST:
		componentCount = 5;
		addressClass = ADDRESS_CLASS_BYTE;
		return;
	default:
		break;
	}
	bool resourcePointer = space == 10 || (space >= 12 && space <= 15) || (space >= 17 && space <= 21) || space == 23;
	if (resourcePointer)
	{
		componentCount = 1;
		addressClass = isArgument ? ADDRESS_CLASS_BYTE : ADDRESS_CLASS_DWORD_INDEX;
	}
}

UniflexRegisterDesc *GlintorWriter::NewValueRegisterInClass(uint32_t registerClass, uint32_t format,
                                                            uint32_t componentCount, llvm::Value *value)
{
	/* Value registers are whole four-component registers from channel X. */
	AlignRegisterCounter(registerClass);
	UniflexRegisterDesc *desc = AllocateInClass(registerClass, format, componentCount, value);
	desc->swizzle = SwizzleForComponentCount(desc->componentCount);
	// Aligning again after the allocation keeps the next one in this class from being packed into
	// the channels a short value leaves unused.
	AlignRegisterCounter(registerClass);
	return desc;
}

// Tries an immediate first and falls back to a constant-data register, which is listed in
// constantRegisters and entered in the map. An i32 of 5 becomes an immediate; an i64 of 5 does
// not, because its two words differ. Pointer constants skip the attempt and take their layout from
// GetPointerRegisterLayout.
const UniflexRegisterDesc *GlintorWriter::MakeConstantRegister(llvm::Constant *constant, uint32_t format,
                                                               uint32_t signedness)
{
	llvm::Type *type = constant->getType();
	if (format == UF_REGFORMAT_UNTYPED)
	{
		format = GetUFRegFormatForType(type, signedness != SIGNEDNESS_UNSIGNED);
	}
	bool isDouble =
		type->getScalarType()->isDoubleTy() || (type->isArrayTy() && type->getArrayElementType()->isDoubleTy());
	if (isDouble)
	{
		/* A double is two words: its single-precision rounding would be a
		 * different number. */
		uint64_t bits = 0;
		if (GetConstant64Bits(constant, bits))
		{
			return LoadImmediate64(bits);
		}
	}
	else if (!type->isPointerTy())
	{
		uint32_t word = 0;
		if (GetConstantWord(constant, word))
		{
			return GetImmediateRegister(word, format);
		}
	}
	uint32_t count = spaceInfo.GetTypeSizeInDwords(type);
	uint32_t addressClass = ADDRESS_CLASS_NONE;
	if (type->isPointerTy())
	{
		GetPointerRegisterLayout(constant, false, addressClass, count);
	}
	UniflexRegisterDesc *desc = NewValueRegisterInClass(REGCLASS_CONSTANT_DATA, format, count, constant);
	desc->addressClass = addressClass;
	constantRegisters.push_back(desc);
	valueRegisters.insert({constant, desc});
	return desc;
}

// Creates the home register on a value's first request. The order of the tests matters:
// llvm::Function is itself a Constant, so functions must be turned into labels before the constant
// case can claim them.
const UniflexRegisterDesc *GlintorWriter::MakeValueRegister(llvm::Value *value, uint32_t format, uint32_t signedness)
{
	bool isSigned = signedness != SIGNEDNESS_UNSIGNED;
	uint32_t labelFormat = format == UF_REGFORMAT_UNTYPED ? (uint32_t)UF_REGFORMAT_F32 : format;
	if (auto *block = llvm::dyn_cast<llvm::BasicBlock>(value))
	{
		UniflexRegisterDesc *desc = AllocateInClass(REGCLASS_LABEL, labelFormat, 1, block);
		valueRegisters.insert({value, desc});
		return desc;
	}
	if (auto *function = llvm::dyn_cast<llvm::Function>(value))
	{
		UniflexRegisterDesc *desc;
		// These two functions have reserved label numbers, so their descriptors are built by hand
		// and take nothing from the label counter.
		if (function == currentFunction || IsCoefficientUpdateTaskName(*function))
		{
			UniflexRegisterDesc fixed;
			fixed.value = function;
			fixed.regType = UFREG_TYPE_LABEL;
			fixed.format = labelFormat;
			fixed.componentCount = 0;
			fixed.regNumber = function == currentFunction ? LABEL_CURRENT_FUNCTION : LABEL_COEFFICIENT_UPDATE_TASK;
			desc = NewDescriptor(fixed);
		}
		else
		{
			desc = AllocateInClass(REGCLASS_LABEL, labelFormat, 1, function);
		}
		valueRegisters.insert({value, desc});
		return desc;
	}
	if (auto *constant = llvm::dyn_cast<llvm::Constant>(value))
	{
		return MakeConstantRegister(constant, format, signedness);
	}
	if (settings.apiKind == API_KIND_GLSL)
	{
		if (auto *load = llvm::dyn_cast<llvm::LoadInst>(value))
		{
			auto *pointerType = llvm::dyn_cast<llvm::PointerType>(load->getType());
			if (pointerType != nullptr)
			{
				unsigned space = pointerType->getAddressSpace();
				// Loads of pointers into these three spaces fall through and get a register of
				// their own. The shared case adds no map entry for the load, so each request
				// resolves the pointer operand again.
				if (space != QLU_AS_DESCRIPTOR_FIRST && space != QLU_AS_DESCRIPTOR_LAST && space != QLU_AS_GLOBAL)
				{
					/* The loaded pointer shares the register it was loaded through. */
					return GetValueRegister(load->getPointerOperand(), format, signedness);
				}
			}
		}
	}

	uint32_t registerClass = REGCLASS_TEMP;
	bool isArgument = false;
	if (auto *argument = llvm::dyn_cast<llvm::Argument>(value))
	{
		// Arguments of a function other than the current one are treated as ordinary temporaries.
		if (argument->getParent() == currentFunction)
		{
			isArgument = true;
			if (!IsGraphicsApi(settings.apiKind))
			{
				registerClass =
					IsImageValue(settings.apiKind, value) ? REGCLASS_ARGUMENT_CONST : REGCLASS_KERNEL_ARGUMENT;
			}
		}
	}

	llvm::Type *type = value->getType();
	uint32_t count;
	uint32_t addressClass = ADDRESS_CLASS_NONE;
	if (type->isPointerTy())
	{
		// This is only the default width; the layout call may replace it according to the address
		// space.
		count = settings.addressing32Bit ? 1 : 2;
		GetPointerRegisterLayout(value, isArgument, addressClass, count);
		if (format == UF_REGFORMAT_UNTYPED)
		{
			format = UF_REGFORMAT_I32;
		}
	}
	else
	{
		count = spaceInfo.GetTypeSizeInDwords(type);
		if (format == UF_REGFORMAT_UNTYPED)
		{
			if (IsGraphicsApi(settings.apiKind))
			{
				uint32_t sizeComponents = 0;
				bool imageSigned = false, arrayed = false;
				if (DecodeImageTypeInfo(type, sizeComponents, imageSigned, arrayed))
				{
					const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(type);
					// An image type without suffix information is taken as floating point.
					bool integer = info != nullptr && info->componentType != SAMPLER_COMPONENT_FLOAT;
					format = integer ? UF_REGFORMAT_I32 : UF_REGFORMAT_F32;
				}
				else
				{
					bool mediumPrecision = GetFPMathAndPrecision(value).mediumPrecision;
					format = GetRegisterFormatForType(type, QLU_AS_PRIVATE, mediumPrecision, isSigned);
				}
			}
			else
			{
				format = GetUFRegFormatForType(type, isSigned);
			}
		}
	}
	UniflexRegisterDesc *desc = NewValueRegisterInClass(registerClass, format, count, value);
	desc->addressClass = addressClass;
	// The format chosen by this first request becomes the home format; later requests see it or a
	// variant of it.
	valueRegisters.insert({value, desc});
	return desc;
}

// An explicit format wins over signedness, which is looked at only when the format is untyped. The
// home descriptor stays as it is in the map. Immediates are never found here, so they are rebuilt
// in the requested format each time.
const UniflexRegisterDesc *GlintorWriter::GetValueRegister(llvm::Value *value, uint32_t format, uint32_t signedness)
{
	auto found = valueRegisters.find(value);
	if (found == valueRegisters.end())
	{
		return MakeValueRegister(value, format, signedness);
	}
	const UniflexRegisterDesc *home = found->second;
	if (format != UF_REGFORMAT_UNTYPED)
	{
		return GetRegisterWithFormat(home, format);
	}
	if (signedness == SIGNEDNESS_AS_IS)
	{
		return home;
	}
	return GetRegisterWithSignedness(home, signedness == SIGNEDNESS_SIGNED);
}
