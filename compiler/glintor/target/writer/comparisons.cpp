/*
 * Comparisons, selects and vector element instructions. A set-bit
 * comparison leaves its boolean in mask form (all ones for true); it is
 * turned into the integer form only when some user needs it. Element reads
 * and in-place updates bind to components of the aggregate's register
 * where they can, so most element operations cost no instruction.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "target/writer/glintor_writer.h"

namespace
{

/* A set-bit comparison, and whether its operands are exchanged. */
struct CompareForm
{
	// Used for elements of up to 32 bits, one component each.
	uint32_t opcode;
	// Used for 64-bit elements, with each operand given as a low and a high word.
	uint32_t opcode64;
	bool swapped;
};

// Equal, not equal, less, and greater or equal cover all ten predicates: a > b is tested as b < a,
// and a <= b as b >= a. Signed and unsigned predicates share an opcode, so the operand formats
// must carry the sign.
CompareForm IntegerCompareForm(llvm::CmpInst::Predicate predicate)
{
	switch (predicate)
	{
	case llvm::CmpInst::ICMP_EQ:
		return {UFOP_SETBEQ, UFOP_SETBEQ64, false};
	case llvm::CmpInst::ICMP_NE:
		return {UFOP_SETBNE, UFOP_SETBNE64, false};
	case llvm::CmpInst::ICMP_ULT:
	case llvm::CmpInst::ICMP_SLT:
		return {UFOP_SETBLT, UFOP_SETBLT64, false};
	case llvm::CmpInst::ICMP_UGE:
	case llvm::CmpInst::ICMP_SGE:
		return {UFOP_SETBGE, UFOP_SETBGE64, false};
	case llvm::CmpInst::ICMP_UGT:
	case llvm::CmpInst::ICMP_SGT:
		return {UFOP_SETBLT, UFOP_SETBLT64, true};
	default: /* ule, sle */
		return {UFOP_SETBGE, UFOP_SETBGE64, true};
	}
}

/* The ordered comparison of each unordered predicate, and the one that
 * is its inverse when NaNs must be honoured. */
struct FloatCompareRow
{
	llvm::CmpInst::Predicate predicate;
	uint32_t withNaN;    /* the comparison before inversion, without "nnan" */
	// An ordered test is false when an operand is a NaN, so inverting the opposite test gives the
	// unordered answer: "unordered or greater" is the inverse of "less or equal", which is true
	// for a NaN.
	bool inverted;       /* without "nnan", the result is inverted */
	uint32_t withoutNaN; /* with "nnan" */
};

// clang-format off
const FloatCompareRow floatCompareRows[] = {
	{llvm::CmpInst::FCMP_OEQ, UFOP_SETBEQ, false, UFOP_SETBEQ},
	{llvm::CmpInst::FCMP_OGT, UFOP_SETBGT, false, UFOP_SETBGT},
	{llvm::CmpInst::FCMP_OGE, UFOP_SETBGE, false, UFOP_SETBGE},
	{llvm::CmpInst::FCMP_OLT, UFOP_SETBLT, false, UFOP_SETBLT},
	{llvm::CmpInst::FCMP_OLE, UFOP_SETBLE, false, UFOP_SETBLE},
	{llvm::CmpInst::FCMP_UNE, UFOP_SETBNE, false, UFOP_SETBNE},
	{llvm::CmpInst::FCMP_UGT, UFOP_SETBLE, true,  UFOP_SETBGT},
	{llvm::CmpInst::FCMP_UGE, UFOP_SETBLT, true,  UFOP_SETBGE},
	{llvm::CmpInst::FCMP_ULT, UFOP_SETBGE, true,  UFOP_SETBLT},
	{llvm::CmpInst::FCMP_ULE, UFOP_SETBGT, true,  UFOP_SETBLE},
};
// clang-format on

/* Every value along an aggregate's chain of element updates has one use. */
bool HasSingleUseChain(llvm::Value *value)
{
	while (value != nullptr)
	{
		// The starting value is tested too, not just the links behind it. The walk follows the
		// updated aggregate through both kinds of insert and ends at the first value that is
		// neither.
		if (!value->hasOneUse())
		{
			return false;
		}
		if (auto *element = llvm::dyn_cast<llvm::InsertElementInst>(value))
		{
			value = element->getOperand(0);
		}
		else if (auto *member = llvm::dyn_cast<llvm::InsertValueInst>(value))
		{
			value = member->getAggregateOperand();
		}
		else
		{
			value = nullptr;
		}
	}
	return true;
}

} // namespace

void GlintorWriter::TranslateComparisonOrSelect(llvm::Instruction &instruction)
{
	switch (instruction.getOpcode())
	{
	case llvm::Instruction::ICmp:
		TranslateICmp(instruction);
		return;
	case llvm::Instruction::FCmp:
		TranslateFCmp(instruction);
		return;
	default:
		TranslateSelect(instruction);
		return;
	}
}

// Turns the mask in d into 1 or 0 in place, unless every user can work with the mask. Call it
// after the comparison has written d.
void GlintorWriter::ToIntegerBooleanUnlessMaskWillDo(llvm::Instruction &instruction, const UniflexRegisterDesc *d)
{
	llvm::SmallPtrSet<llvm::Value *, 8> visited;
	// Vector comparisons are skipped for every API kind except GLSL and SPIR-V.
	bool skipVectors = settings.apiKind != API_KIND_GLSL && settings.apiKind != API_KIND_SPIRV;
	if (!CanUseMaskForBoolean(&instruction, skipVectors, visited))
	{
		AddMovCBit(d, GetImmediateRegister(1, UF_REGFORMAT_U32), GetImmediateRegister(0, UF_REGFORMAT_U32))->dest = d;
	}
}

void GlintorWriter::TranslateICmp(llvm::Instruction &instruction)
{
	auto &compare = llvm::cast<llvm::ICmpInst>(instruction);
	llvm::Value *left = compare.getOperand(0);
	// Measured by allocation size rather than by integer width, so pointer operands are sized as
	// well.
	uint32_t width = 8 * (uint32_t)spaceInfo.GetTypeAllocSize(left->getType()->getScalarType());
	// Equality predicates are not unsigned, so they compare as signed, which makes no difference
	// to their answer.
	bool isSigned = !compare.isUnsigned();
	const UniflexRegisterDesc *a =
		GetValueRegister(left, UF_REGFORMAT_UNTYPED, isSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED);
	// The second operand takes the first one's format, since the opcode gets its signedness from
	// the operands.
	const UniflexRegisterDesc *b = GetValueRegister(compare.getOperand(1), a->format);
	// The result is viewed in the operands' format for the comparison itself; the boolean
	// conversion at the end works on this same view.
	const UniflexRegisterDesc *d = GetRegisterWithFormat(GetValueRegister(&instruction), a->format);
	CompareForm form = IntegerCompareForm(compare.getPredicate());
	if (form.swapped)
	{
		// The swap comes after both formats are settled, so exchanging the operands does not alter
		// how either is read.
		std::swap(a, b);
	}
	if (width != 64)
	{
		AppendInstruction(form.opcode, {a, b})->dest = d;
	}
	else
	{
		// One instruction per element: element 1 compares words 2 and 3 of both operands and
		// writes component 1 of the result.
		for (uint32_t i = 0; i < d->componentCount; ++i)
		{
			AppendInstruction(form.opcode64, {GetScalarComponent(a, 2 * i), GetScalarComponent(a, 2 * i + 1),
			                                  GetScalarComponent(b, 2 * i), GetScalarComponent(b, 2 * i + 1)})
				->dest = GetScalarComponent(d, i);
		}
	}
	ToIntegerBooleanUnlessMaskWillDo(instruction, d);
}

// Most predicates come from the table. Those that need two tests, or whose answer is fixed, are
// built by hand. NaN handling is dropped when the instruction carries the "nnan" flag.
void GlintorWriter::TranslateFCmp(llvm::Instruction &instruction)
{
	auto &compare = llvm::cast<llvm::FCmpInst>(instruction);
	llvm::CmpInst::Predicate predicate = compare.getPredicate();
	if (predicate == llvm::CmpInst::FCMP_FALSE || predicate == llvm::CmpInst::FCMP_TRUE)
	{
		/* Folded by the passes before the writer; the constant answer, in
		 * whichever form the users take. */
		llvm::SmallPtrSet<llvm::Value *, 8> visited;
		bool skipVectors = settings.apiKind != API_KIND_GLSL && settings.apiKind != API_KIND_SPIRV;
		// True is all ones where the users accept a mask, otherwise 1; false is 0 in both forms.
		uint32_t truth = CanUseMaskForBoolean(&instruction, skipVectors, visited) ? 0xFFFFFFFFu : 1u;
		AddMov(GetImmediateRegister(predicate == llvm::CmpInst::FCMP_TRUE ? truth : 0, UF_REGFORMAT_U32))->dest =
			GetValueRegister(&instruction);
		return;
	}
	bool noNaNs = compare.hasNoNaNs();
	const UniflexRegisterDesc *a = GetValueRegister(compare.getOperand(0));
	const UniflexRegisterDesc *b = GetValueRegister(compare.getOperand(1), a->format);
	bool medium = GetFPMathAndPrecision(&instruction).mediumPrecision;
	// A medium-precision comparison writes its result through a half-float view; otherwise the
	// operands' format is used.
	const UniflexRegisterDesc *d =
		GetRegisterWithFormat(GetValueRegister(&instruction), medium ? (uint32_t)UF_REGFORMAT_F16 : a->format);
	auto setBit = [&](uint32_t opcode, const UniflexRegisterDesc *x, const UniflexRegisterDesc *y,
	                  const UniflexRegisterDesc *dest)
	{
		UniflexInstructionRecord *record = AppendInstruction(opcode, {x, y});
		record->dest = dest;
		// The destination flag is set to 1 unless the instruction promises that no operand is a
		// NaN.
		record->destFlag = noNaNs ? 0 : 1;
	};
	bool invert = false;
	switch (predicate)
	{
	case llvm::CmpInst::FCMP_ONE:
	case llvm::CmpInst::FCMP_UEQ:
		if (noNaNs)
		{
			// Without NaNs, ordered and unordered mean the same, so one plain test is enough.
			setBit(predicate == llvm::CmpInst::FCMP_ONE ? UFOP_SETBNE : UFOP_SETBEQ, a, b, d);
			break;
		}
		{
			/* Less or greater: ordered and unequal. */
			const UniflexRegisterDesc *less = NewTempRegister(d->format, d->componentCount, nullptr);
			setBit(UFOP_SETBLT, a, b, less);
			// The first test went to a temporary so that this one may use d. For 1 and 2 the first
			// holds; for equal operands or a NaN neither does.
			setBit(UFOP_SETBLT, b, a, d);
			AddOr(less, d)->dest = d;
			// "Unordered or equal" is the exact inverse of "ordered and unequal", so a NaN, which
			// fails both tests, ends up true.
			invert = predicate == llvm::CmpInst::FCMP_UEQ;
		}
		break;
	case llvm::CmpInst::FCMP_UNO:
	case llvm::CmpInst::FCMP_ORD:
	{
		// Each operand is tested alone, and the two masks are joined: one NaN is enough for
		// "unordered", and "ordered" is the inverse.
		AppendInstruction(UFOP_SETBNAN, {a})->dest = d;
		const UniflexRegisterDesc *other = NewTempRegister(b->format, b->componentCount, nullptr);
		AppendInstruction(UFOP_SETBNAN, {b})->dest = other;
		AddOr(d, other)->dest = d;
		invert = predicate == llvm::CmpInst::FCMP_ORD;
		break;
	}
	default:
		for (const FloatCompareRow &row : floatCompareRows)
		{
			if (row.predicate == predicate)
			{
				setBit(noNaNs ? row.withoutNaN : row.withNaN, a, b, d);
				// With "nnan" the direct test is used and needs no inversion, even in rows marked
				// as inverted.
				invert = !noNaNs && row.inverted;
			}
		}
		break;
	}
	if (invert)
	{
		// Choosing 0 for a set mask and 1 for a clear one inverts the result and gives the integer
		// form at once, so the usual conversion is left out.
		AddMovCBit(d, GetImmediateRegister(0, UF_REGFORMAT_U32), GetImmediateRegister(1, UF_REGFORMAT_U32))->dest = d;
		return;
	}
	ToIntegerBooleanUnlessMaskWillDo(instruction, d);
}

void GlintorWriter::TranslateSelect(llvm::Instruction &instruction)
{
	auto &select = llvm::cast<llvm::SelectInst>(instruction);
	const UniflexRegisterDesc *d = GetValueRegister(&instruction);
	const UniflexRegisterDesc *c = GetValueRegister(select.getCondition());
	// Both values are read in the result's format, so the conditional move copies bits and does
	// not convert.
	const UniflexRegisterDesc *t = GetValueRegister(select.getTrueValue(), d->format);
	const UniflexRegisterDesc *f = GetValueRegister(select.getFalseValue(), d->format);
	if (instruction.getType()->getScalarSizeInBits() != 64)
	{
		AddMovCBit(c, t, f)->dest = d;
		return;
	}
	for (uint32_t i = 0; i < d->componentCount / 2; ++i)
	{
		// A single condition serves every element; a vector condition gives one component per
		// 64-bit element.
		const UniflexRegisterDesc *condition = GetScalarComponent(c, c->componentCount == 1 ? 0 : i);
		// Both words of an element follow the same condition, or the result would mix halves of
		// two values. Element 1 covers words 2 and 3.
		for (uint32_t word = 2 * i; word < 2 * i + 2; ++word)
		{
			AddMovCBit(condition, GetScalarComponent(t, word), GetScalarComponent(f, word))->dest =
				GetScalarComponent(d, word);
		}
	}
}

// Reduces every constant index to an offset in words within the aggregate's register, then leaves
// the work to TranslateExtract or TranslateInsert. Shuffles have their own path.
void GlintorWriter::TranslateElementInstruction(llvm::Instruction &instruction)
{
	switch (instruction.getOpcode())
	{
	case llvm::Instruction::ExtractElement:
	case llvm::Instruction::InsertElement:
	{
		bool insert = instruction.getOpcode() == llvm::Instruction::InsertElement;
		llvm::Value *aggregate = instruction.getOperand(0);
		// An insert has the new element as operand 1, which moves its index to operand 2.
		auto *index = llvm::dyn_cast<llvm::ConstantInt>(instruction.getOperand(insert ? 2 : 1));
		if (index == nullptr ||
		    index->getZExtValue() >= llvm::cast<llvm::FixedVectorType>(aggregate->getType())->getNumElements())
		{
			/* A variable or out-of-range index: the passes before the
			 * writer lower the first, and the second reads nothing. */
			ClearEmitFlag();
			return;
		}
		uint32_t offset = spaceInfo.GetElementOffsetInDwords(aggregate->getType(), (uint32_t)index->getZExtValue());
		if (insert)
		{
			TranslateInsert(instruction, aggregate, instruction.getOperand(1), offset);
		}
		else
		{
			TranslateExtract(instruction, aggregate, offset);
		}
		return;
	}
	case llvm::Instruction::ExtractValue:
	case llvm::Instruction::InsertValue:
	{
		bool insert = instruction.getOpcode() == llvm::Instruction::InsertValue;
		llvm::ArrayRef<unsigned> indices = insert ? llvm::cast<llvm::InsertValueInst>(instruction).getIndices()
		                                          : llvm::cast<llvm::ExtractValueInst>(instruction).getIndices();
		llvm::Value *aggregate = instruction.getOperand(0);
		llvm::SmallVector<uint32_t, 4> path(indices.begin(), indices.end());
		// The index path may go through nested structs and arrays; the whole path becomes one word
		// offset.
		uint32_t offset =
			spaceInfo.GetIndexPathOffsetInDwords(aggregate->getType(), path.data(), (uint32_t)path.size());
		if (insert)
		{
			TranslateInsert(instruction, aggregate, instruction.getOperand(1), offset);
		}
		else
		{
			TranslateExtract(instruction, aggregate, offset);
		}
		return;
	}
	default:
		TranslateShuffle(llvm::cast<llvm::ShuffleVectorInst>(instruction));
		return;
	}
}

// Tries to avoid a copy for one-word results: constants are read as immediates and elements of
// instructions are bound in place. Everything else is copied word by word.
void GlintorWriter::TranslateExtract(llvm::Instruction &instruction, llvm::Value *aggregate, uint32_t offset)
{
	llvm::Type *type = instruction.getType();
	const UniflexRegisterDesc *whole = GetValueRegister(aggregate);
	if (spaceInfo.GetTypeSizeInDwords(type) == 1)
	{
		if (auto *data = llvm::dyn_cast<llvm::ConstantDataSequential>(aggregate))
		{
			const UniflexRegisterDesc *d = GetValueRegister(&instruction);
			if (offset >= data->getNumElements())
			{
				ClearEmitFlag();
				return;
			}
			// Taking the element as a constant of its own avoids reading a component of the whole
			// constant's register.
			AddMov(GetValueRegister(data->getElementAsConstant(offset), d->format))->dest = d;
			return;
		}
		if (llvm::isa<llvm::Instruction>(aggregate) && !type->isPointerTy() && offset < whole->componentCount)
		{
			if (aggregate->getType()->isStructTy())
			{
				// Struct members may differ in type, so the shared register is viewed in the
				// member's own format before it is bound.
				whole = GetRegisterWithFormat(whole, GetUFRegFormatForType(type, false));
			}
			BindValueToRegister(&instruction, GetScalarComponent(whole, offset));
			return;
		}
	}
	const UniflexRegisterDesc *d = GetValueRegister(&instruction);
	whole = GetRegisterWithFormat(whole, d->format);
	for (uint32_t i = 0; i < d->componentCount; ++i)
	{
		// A read past the register is refused, except for immediates, which are let through
		// whatever their component count.
		if (offset + i >= whole->componentCount && whole->regType != UFREG_TYPE_IMMEDIATE)
		{
			ClearEmitFlag();
			return;
		}
		// A 64-bit element at word offset 2 copies words 2 and 3 to components 0 and 1.
		AddMov(GetScalarComponent(whole, offset + i))->dest = GetScalarComponent(d, i);
	}
}

void GlintorWriter::TranslateInsert(llvm::Instruction &instruction, llvm::Value *aggregate, llvm::Value *element,
                                    uint32_t offset)
{
	const UniflexRegisterDesc *whole = GetValueRegister(aggregate);
	const UniflexRegisterDesc *result;
	// Three things must hold for an update in place: the aggregate is in a temporary, no other
	// user needs its old contents, and the result has no register yet. A register made earlier may
	// already be in use and must be written instead.
	if (whole->regType == UFREG_TYPE_TEMP && HasSingleUseChain(aggregate) &&
	    valueRegisters.find(&instruction) == valueRegisters.end())
	{
		/* Nothing else reads the old aggregate: update it in place. */
		result = BindValueToRegister(&instruction, whole);
	}
	else
	{
		result = GetValueRegister(&instruction);
		// The old aggregate is copied whole before the element is written, because the copy would
		// otherwise overwrite the new element.
		AddMov(GetRegisterWithFormat(whole, result->format))->dest = result;
	}
	const UniflexRegisterDesc *value = GetValueRegister(element);
	uint32_t words = spaceInfo.GetTypeSizeInDwords(element->getType());
	// The target is viewed in the element's format, so inserting a float into an integer-typed
	// register keeps its bits.
	const UniflexRegisterDesc *target = GetRegisterWithFormat(result, value->format);
	for (uint32_t i = 0; i < words; ++i)
	{
		if (offset + i >= result->componentCount)
		{
			ClearEmitFlag();
			return;
		}
		AddMov(GetScalarComponent(value, i))->dest = GetScalarComponent(target, offset + i);
	}
}

// Tries two free forms first: the unchanged operand, and a swizzled view of neighbouring elements.
// Both bind the result to an existing temporary; the general path copies each word.
void GlintorWriter::TranslateShuffle(llvm::ShuffleVectorInst &shuffle)
{
	llvm::Type *type = shuffle.getType();
	llvm::Value *first = shuffle.getOperand(0);
	llvm::Value *second = shuffle.getOperand(1);
	llvm::ArrayRef<int> mask = shuffle.getShuffleMask();
	uint32_t firstCount = llvm::cast<llvm::FixedVectorType>(first->getType())->getNumElements();
	llvm::Type *elementType = llvm::cast<llvm::VectorType>(type)->getElementType();
	uint32_t wordsPerElement = std::max(spaceInfo.GetTypeSizeInDwords(elementType), 1u);
	uint32_t firstWords = spaceInfo.GetTypeSizeInDwords(first->getType());
	uint32_t resultWords = spaceInfo.GetTypeSizeInDwords(type);
	uint32_t resultFormat = GetUFRegFormatForType(type, false);

	if (mask.size() == firstCount && llvm::ShuffleVectorInst::isIdentityMask(mask))
	{
		// The identity test accepts a mask that selects all of either operand, so the operand
		// actually chosen must still be found.
		const UniflexRegisterDesc *chosen = GetValueRegister(ShuffleSelectsFirstOperand(shuffle) ? first : second);
		if (chosen->regType == UFREG_TYPE_TEMP)
		{
			BindValueToRegister(&shuffle, GetRegisterWithFormat(chosen, resultFormat));
			return;
		}
		const UniflexRegisterDesc *d = GetValueRegister(&shuffle);
		AddMov(GetRegisterWithFormat(chosen, d->format))->dest = d;
		return;
	}

	/* A contiguous run of one operand's elements. */
	int start = mask.empty() ? -1 : mask[0];
	// A run needs a known start, so an undefined first element (-1) rules it out.
	bool contiguous = start >= 0;
	for (size_t i = 0; contiguous && i < mask.size(); ++i)
	{
		contiguous = mask[i] == start + (int)i;
	}
	if (contiguous && firstWords <= 4 && resultWords <= 4)
	{
		bool fromFirst = start < (int)firstCount;
		// Mask values count on through the second operand: with four elements in the first, a
		// start of 6 is element 2 of the second.
		uint32_t k = fromFirst ? (uint32_t)start : (uint32_t)start - firstCount;
		const UniflexRegisterDesc *chosen = GetValueRegister(fromFirst ? first : second);
		uint32_t begin = k * wordsPerElement;
		// The view must lie within the register's components and within the four that a swizzle
		// can name.
		if (chosen->regType == UFREG_TYPE_TEMP && chosen->componentCount >= begin + resultWords &&
		    begin + resultWords <= 4)
		{
			uint32_t channels[4];
			for (uint32_t c = 0; c < 4; ++c)
			{
				// Unused channels repeat valid ones: two words from position 2 give 2, 3, 2, 3,
				// and three words from position 1 give 1, 2, 3, 3.
				uint32_t position = begin + (resultWords == 2 ? c % 2 : std::min(c, resultWords - 1));
				// Positions are looked up through the existing swizzle, so a view of a view still
				// reaches the right channels.
				channels[c] = UFREG_SWIZ_SELECT(chosen->swizzle, position);
			}
			const UniflexRegisterDesc *view =
				ReshapeRegister(chosen, resultWords, UF_SWIZZLE(channels[0], channels[1], channels[2], channels[3]));
			BindValueToRegister(&shuffle, GetRegisterWithFormat(view, resultFormat));
			return;
		}
	}

	const UniflexRegisterDesc *d = GetValueRegister(&shuffle);
	const UniflexRegisterDesc *a = GetRegisterWithFormat(GetValueRegister(first), d->format);
	const UniflexRegisterDesc *b = GetRegisterWithFormat(GetValueRegister(second), d->format);
	for (size_t i = 0; i < mask.size(); ++i)
	{
		for (uint32_t j = 0; j < wordsPerElement; ++j)
		{
			const UniflexRegisterDesc *dest = GetScalarComponent(d, (uint32_t)i * wordsPerElement + j);
			if (mask[i] < 0)
			{
				// An undefined mask element may hold anything; zero gives it a definite value.
				AddMov(GetImmediateRegister(0, d->format))->dest = dest;
				continue;
			}
			// Word index in the two operands laid end to end. With two-word elements, mask value 3
			// gives words 6 and 7.
			uint32_t word = (uint32_t)mask[i] * wordsPerElement + j;
			if (word < firstWords)
			{
				AddMov(GetScalarComponent(a, word))->dest = dest;
			}
			else
			{
				// The index is held to the last component, so a second operand with a single
				// component repeats it. The zero test keeps the subtraction from wrapping.
				uint32_t last = b->componentCount == 0 ? 0 : b->componentCount - 1;
				AddMov(GetScalarComponent(b, std::min(word - firstWords, last)))->dest = dest;
			}
		}
	}
}
