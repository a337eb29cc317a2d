/*
 * Folds every OpSpecConstantOp into an ordinary constant, so that no later
 * pass and not the translation has to know specialisation-constant
 * operations. The operands are rebuilt as LLVM constants in a context of
 * the pass's own, the operation is built as a constant expression, which
 * LLVM folds, and the folded value becomes constant nodes again.
 *
 * The input decides the operand types, so every operation checks them
 * before LLVM sees them: LLVM's constant builders assume well-typed
 * operands. What cannot be folded to a plain value (a pointer, a matrix, an
 * operation outside the list) rejects the compile with a message. A folded
 * value that LLVM leaves undefined (a division by zero, a shift past the
 * width, an undefined shuffle lane) becomes a zero of its type.
 *
 * The narrowing conversions and OpQuantizeToF16 work on APFloat with
 * explicit rounding, NaNs and infinities kept as IEEE arithmetic keeps
 * them; OpFMod uses the translator's rule, so the remainder takes the
 * divisor's sign and a zero remainder is +0.0.
 */
#include "spirv/passes/bil_finalise_consts.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <llvm/ADT/APFloat.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"

namespace
{

/* Past this depth of operations nested in operations the module is
 * refused rather than the stack risked. */
constexpr unsigned maximumNesting = 512;

// Folds one node at a time by recursion. FoldConstantNode turns operands into scratch LLVM
// constants, Evaluate combines them, and RebuildConstantNode writes the result back as module
// nodes and redirects the uses of the old operation. The memo, the cycle set, the depth and the
// failed flag are shared by the whole run, so one folder has to serve all operations of a module.
// EraseReplaced comes last, because the memo and the caller's list still hold the old addresses
// until then.
class ConstantFolder
{
  public:
	explicit ConstantFolder(BILModule *module) : module(module), scratch("SpvModule", context) {}

	// Gives the scratch value of a constant node, or null once anything has failed. For an
	// operation it also changes the module: the operation's uses move to a newly built node before
	// this returns.
	llvm::Constant *FoldConstantNode(BILNode *node);
	/* Deletes the replaced operations; their uses have moved already. */
	void EraseReplaced();
	// Looks the node up by address only, so the answer holds for replaced operations as long as
	// they have not been deleted.
	bool Folded(BILNode *node) const { return memo.count(node) != 0; }
	// Set by the first Fail and not cleared again; after that, only nodes already in the memo
	// still give a value.
	bool failed = false;

  private:
	BILModule *module;
	// Declared ahead of the scratch module, which is constructed with it and has to be destroyed
	// before it. Every llvm::Constant in the memo belongs to this context, so none may outlive the
	// folder.
	llvm::LLVMContext context;
	llvm::Module scratch;
	// Holds finished values under both the original node and, for operations, the node that
	// replaced it.
	std::map<BILNode *, llvm::Constant *> memo;
	// Nodes whose folding has started but not ended; meeting one of them again means a cycle.
	std::set<BILNode *> inProgress;
	// Operations whose uses have moved but which still exist, waiting for EraseReplaced.
	std::vector<BILNode *> replaced;
	unsigned depth = 0;

	// Reports only the first message, so callers further up the recursion may call it again
	// without burying the real cause. It returns null so that a caller can fail and return in one
	// statement.
	llvm::Constant *Fail(const std::string &text);
	// Maps a module type to its scratch type, or gives null for one that cannot be folded. It
	// reports nothing itself; the caller chooses the message.
	llvm::Type *ScratchType(const BILType *type);
	llvm::Constant *ScratchScalarConstant(BILConstant *node);
	llvm::Constant *EvaluateSpecConstantOp(BILSpecConstantOp *node);
	// Null without a report means that the operands do not fit; EvaluateSpecConstantOp then
	// supplies the message.
	llvm::Constant *Evaluate(BILSpecConstantOp *node, llvm::Type *result, const std::vector<llvm::Constant *> &ops);
	// Pass null as old for an element inside a composite: a node is made, but nothing is replaced.
	BILNode *RebuildConstantNode(BILNode *old, BILType *type, llvm::Constant *value);
};

llvm::Constant *ConstantFolder::Fail(const std::string &text)
{
	if (!failed)
	{
		module->ReportError(text);
	}
	failed = true;
	return nullptr;
}

llvm::Type *ConstantFolder::ScratchType(const BILType *type)
{
	switch (type->kind)
	{
	case BILKindVoidType:
		return llvm::Type::getVoidTy(context);
	case BILKindBoolType:
		return llvm::Type::getInt1Ty(context);
	case BILKindIntType:
	{
		uint32_t width = static_cast<const BILIntType *>(type)->width;
		// Constant nodes carry their value in 64 bits, so wider integers have no representation
		// here. Signedness is dropped: signed and unsigned 32-bit both become i32, and the opcode
		// decides how the bits are read.
		return width >= 1 && width <= 64 ? llvm::Type::getIntNTy(context, width) : nullptr;
	}
	case BILKindFloatType:
		switch (static_cast<const BILFloatType *>(type)->width)
		{
		case 16:
			return llvm::Type::getHalfTy(context);
		case 32:
			return llvm::Type::getFloatTy(context);
		case 64:
			return llvm::Type::getDoubleTy(context);
		default:
			return nullptr;
		}
	case BILKindVectorType:
	{
		llvm::Type *component = ScratchType(type->SubType(0));
		if (component == nullptr || !llvm::VectorType::isValidElementType(component) || type->ElementCount() == 0)
		{
			return nullptr;
		}
		return llvm::FixedVectorType::get(component, type->ElementCount());
	}
	case BILKindMatrixType:
	{
		llvm::Type *column = ScratchType(type->SubType(0));
		// A matrix becomes an array of its columns, so an operand matrix can have a column
		// extracted. RebuildConstantNode has no matrix case, so a matrix cannot be a result.
		return column != nullptr ? llvm::ArrayType::get(column, type->ElementCount()) : nullptr;
	}
	case BILKindArrayType:
	{
		const BILNode *length = static_cast<const BILArrayType *>(type)->length;
		uint64_t count = 0;
		if (length != nullptr)
		{
			// The length must already be a plain integer constant; a length that is still an
			// operation makes the type unfoldable. An array without a length node gets zero
			// elements.
			if (length->kind != BILKindIntConstant)
			{
				return nullptr;
			}
			count = static_cast<const BILIntConstant *>(length)->bits;
		}
		llvm::Type *element = ScratchType(type->SubType(0));
		return element != nullptr && !element->isVoidTy() ? llvm::ArrayType::get(element, count) : nullptr;
	}
	case BILKindStructType:
	{
		std::vector<llvm::Type *> members;
		for (uint32_t i = 0; i < type->SubTypeCount(); i++)
		{
			llvm::Type *member = ScratchType(type->SubType(i));
			if (member == nullptr || member->isVoidTy())
			{
				return nullptr;
			}
			members.push_back(member);
		}
		// A literal struct is uniqued by its members, so two calls for the same type give the same
		// pointer, and the type comparisons elsewhere rely on that.
		return llvm::StructType::get(context, members, true);
	}
	default:
		return nullptr;
	}
}

// Expects a bool, integer or float constant node; the default branch treats whatever is not bool
// or integer as a float.
llvm::Constant *ConstantFolder::ScratchScalarConstant(BILConstant *node)
{
	llvm::Type *type = ScratchType(node->type);
	if (type == nullptr)
	{
		return Fail("a specialization-constant operand of a type that cannot be folded");
	}
	switch (node->kind)
	{
	case BILKindBoolConstant:
		if (!type->isIntegerTy(1))
		{
			return Fail("a bool constant that is not of bool type");
		}
		return llvm::ConstantInt::get(type, static_cast<BILBoolConstant *>(node)->value != 0 ? 1 : 0);
	case BILKindIntConstant:
		if (!type->isIntegerTy())
		{
			return Fail("an integer constant that is not of integer type");
		}
		// Only the low bits of the stored 64 are wanted: a signed 32-bit -1 held as 64 one bits
		// becomes the i32 0xFFFFFFFF.
		return llvm::ConstantInt::get(
			context, llvm::APInt(type->getIntegerBitWidth(), static_cast<BILIntConstant *>(node)->bits));
	default:
	{
		if (!type->isFloatingPointTy())
		{
			return Fail("a float constant that is not of float type");
		}
		unsigned width = type->getPrimitiveSizeInBits();
		uint64_t bits = static_cast<BILFloatConstant *>(node)->bits;
		// The stored bits are the IEEE encoding in the low end of the word, so they are
		// reinterpreted and not converted: 0x3F800000 as a 32-bit float is 1.0.
		return llvm::ConstantFP::get(context, llvm::APFloat(type->getFltSemantics(), llvm::APInt(width, bits)));
	}
	}
}

llvm::Constant *ConstantFolder::FoldConstantNode(BILNode *node)
{
	// The memo comes before the failure check and the cycle check, so an operand shared by several
	// operations is folded once and is not mistaken for a cycle.
	auto known = memo.find(node);
	if (known != memo.end())
	{
		return known->second;
	}
	if (failed)
	{
		return nullptr;
	}
	if (node == nullptr || !BILIsConstantKind(node->kind))
	{
		return Fail("a specialization-constant operation with an operand that is not a constant");
	}
	// The node stays in the set while its operands are folded. If A uses B and B uses A, the
	// second visit to A finds it here, where plain recursion would not end.
	if (!inProgress.insert(node).second)
	{
		return Fail("a specialization-constant operation that depends on itself");
	}
	// Counts every node on the current path, composites included. The early returns leave the
	// count and the set as they are, which does not matter because the failure has ended all
	// further folding.
	if (++depth > maximumNesting)
	{
		return Fail("specialization-constant operations nested too deeply to fold");
	}
	BILConstant *constant = static_cast<BILConstant *>(node);
	llvm::Constant *result = nullptr;
	switch (node->kind)
	{
	case BILKindBoolConstant:
	case BILKindIntConstant:
	case BILKindFloatConstant:
		result = ScratchScalarConstant(constant);
		break;
	case BILKindCompositeConstant:
	{
		llvm::Type *type = ScratchType(constant->type);
		BILCompositeConstant *composite = static_cast<BILCompositeConstant *>(node);
		std::vector<llvm::Constant *> elements;
		for (BILNode *element : composite->constituents)
		{
			// Folding an element that is an operation redirects this composite's use to the
			// rebuilt node, so the composite itself stays in the module and needs no replacement.
			llvm::Constant *folded = FoldConstantNode(element);
			if (folded == nullptr)
			{
				break;
			}
			elements.push_back(folded);
		}
		if (failed)
		{
			break;
		}
		// LLVM types are uniqued within a context, so comparing type pointers below is an exact
		// comparison of types.
		bool fits = type != nullptr && (type->isVectorTy() || type->isArrayTy() || type->isStructTy());
		for (size_t i = 0; fits && i <= elements.size(); i++)
		{
			if (i == elements.size())
			{
				fits = i == (type->isStructTy()  ? type->getStructNumElements()
				             : type->isArrayTy() ? type->getArrayNumElements()
				                                 : llvm::cast<llvm::FixedVectorType>(type)->getNumElements());
			}
			else
			{
				fits = elements[i]->getType() ==
				       (type->isStructTy()  ? type->getStructElementType(static_cast<unsigned>(i))
				        : type->isArrayTy() ? type->getArrayElementType()
				                            : llvm::cast<llvm::VectorType>(type)->getElementType());
			}
		}
		if (!fits)
		{
			Fail("a composite constant whose elements do not fit its type");
			break;
		}
		if (type->isVectorTy())
		{
			// This builder takes its type from the elements and needs at least one. ScratchType
			// refuses vectors of no components, and the count has been compared by now.
			result = llvm::ConstantVector::get(elements);
		}
		else if (type->isArrayTy())
		{
			result = llvm::ConstantArray::get(llvm::cast<llvm::ArrayType>(type), elements);
		}
		else
		{
			result = llvm::ConstantStruct::get(llvm::cast<llvm::StructType>(type), elements);
		}
		break;
	}
	case BILKindNullConstant:
	case BILKindUndef:
	{
		llvm::Type *type = ScratchType(constant->type);
		if (type == nullptr || type->isVoidTy())
		{
			Fail("a null or undefined constant of a type that cannot be folded");
			break;
		}
		result = node->kind == BILKindNullConstant ? llvm::Constant::getNullValue(type)
		                                           : static_cast<llvm::Constant *>(llvm::UndefValue::get(type));
		break;
	}
	case BILKindSpecConstantOp:
	{
		BILSpecConstantOp *operation = static_cast<BILSpecConstantOp *>(node);
		result = EvaluateSpecConstantOp(operation);
		if (result == nullptr)
		{
			break;
		}
		BILNode *rebuilt = RebuildConstantNode(operation, operation->type, result);
		if (rebuilt == nullptr)
		{
			result = nullptr;
			break;
		}
		// Uses now point at the rebuilt node, so an operation folded later meets that node as its
		// operand and not the old one. This entry gives it the value without reading the node
		// back.
		memo[rebuilt] = result;
		break;
	}
	default:
		Fail("a specialization-constant operation with an operand that cannot be folded");
		break;
	}
	depth--;
	inProgress.erase(node);
	if (result != nullptr)
	{
		memo[node] = result;
	}
	return result;
}

/* Names of the operations, for the messages of refused ones. */
std::string OperationName(uint32_t opcode)
{
	return "OpSpecConstantOp of opcode " + std::to_string(opcode);
}

// True for two scalars or for two vectors of equal lane count. Element types are not compared; the
// callers check those themselves.
bool SameShape(llvm::Type *a, llvm::Type *b)
{
	auto *va = llvm::dyn_cast<llvm::FixedVectorType>(a);
	auto *vb = llvm::dyn_cast<llvm::FixedVectorType>(b);
	if ((va == nullptr) != (vb == nullptr))
	{
		return false;
	}
	return va == nullptr || va->getNumElements() == vb->getNumElements();
}

/* Applies the operation to each float lane of a scalar or vector. */
template <typename Operation>
llvm::Constant *PerLane(llvm::Constant *value, llvm::Type *resultType, Operation operation)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(value->getType());
	if (vector == nullptr)
	{
		// An undefined lane stays undefined here, and RebuildConstantNode turns it into zero at
		// the end.
		if (llvm::isa<llvm::UndefValue>(value))
		{
			return llvm::UndefValue::get(resultType);
		}
		auto *lane = llvm::dyn_cast<llvm::ConstantFP>(value);
		// A lane that LLVM left as an unfolded expression is no ConstantFP and gives null, which
		// refuses the operation.
		return lane != nullptr ? operation(lane->getValueAPF(), resultType) : nullptr;
	}
	llvm::Type *laneType = llvm::cast<llvm::VectorType>(resultType)->getElementType();
	std::vector<llvm::Constant *> lanes;
	for (unsigned i = 0; i < vector->getNumElements(); i++)
	{
		llvm::Constant *element = value->getAggregateElement(i);
		// The element is a scalar, so the recursion is one level deep and takes the branch above.
		llvm::Constant *folded = element != nullptr ? PerLane(element, laneType, operation) : nullptr;
		if (folded == nullptr)
		{
			return nullptr;
		}
		lanes.push_back(folded);
	}
	return llvm::ConstantVector::get(lanes);
}

/* OpQuantizeToF16: zeros and NaNs unchanged, magnitudes below the smallest
 * normal half flushed to a zero of their sign, above the largest half to
 * an infinity of their sign, the rest rounded to the nearest half. */
llvm::Constant *QuantizeLane(const llvm::APFloat &x, llvm::Type *type)
{
	llvm::LLVMContext &context = type->getContext();
	if (x.isZero() || x.isNaN())
	{
		return llvm::ConstantFP::get(context, x);
	}
	bool losesInfo = false;
	llvm::APFloat magnitude = llvm::abs(x);
	llvm::APFloat smallest = llvm::APFloat::getSmallestNormalized(llvm::APFloat::IEEEhalf());
	llvm::APFloat largest = llvm::APFloat::getLargest(llvm::APFloat::IEEEhalf());
	// The limits are brought into the operand's own format, which holds every half exactly, so the
	// comparisons lose nothing.
	smallest.convert(x.getSemantics(), llvm::APFloat::rmNearestTiesToEven, &losesInfo);
	largest.convert(x.getSemantics(), llvm::APFloat::rmNearestTiesToEven, &losesInfo);
	if (magnitude.compare(smallest) == llvm::APFloat::cmpLessThan)
	{
		return llvm::ConstantFP::get(context, llvm::APFloat::getZero(x.getSemantics(), x.isNegative()));
	}
	// The limit is 65504, and the test is made before rounding: 65505 becomes infinity although
	// its nearest half would be 65504.
	if (magnitude.compare(largest) == llvm::APFloat::cmpGreaterThan)
	{
		return llvm::ConstantFP::get(context, llvm::APFloat::getInf(x.getSemantics(), x.isNegative()));
	}
	llvm::APFloat rounded = x;
	// Going to half and back drops the extra precision but keeps the operand's type. Near 1.0
	// halves are 1/1024 apart, so 1.0001 comes back as 1.0.
	rounded.convert(llvm::APFloat::IEEEhalf(), llvm::APFloat::rmNearestTiesToEven, &losesInfo);
	rounded.convert(x.getSemantics(), llvm::APFloat::rmNearestTiesToEven, &losesInfo);
	return llvm::ConstantFP::get(context, rounded);
}

/* A narrowing conversion rounded toward zero: a finite value too large
 * for the narrower type gives its largest finite value of that sign. */
llvm::Constant *NarrowTowardZero(const llvm::APFloat &x, llvm::Type *type)
{
	llvm::APFloat narrowed = x;
	bool losesInfo = false;
	narrowed.convert(type->getFltSemantics(), llvm::APFloat::rmTowardZero, &losesInfo);
	return llvm::ConstantFP::get(type->getContext(), narrowed);
}

llvm::Constant *ConstantFolder::EvaluateSpecConstantOp(BILSpecConstantOp *node)
{
	llvm::Type *result = ScratchType(node->type);
	if (result == nullptr || result->isVoidTy())
	{
		return Fail(OperationName(node->opcode) + " with a result type that cannot be folded");
	}
	std::vector<llvm::Constant *> operands;
	for (const BILOperand &operand : node->operands)
	{
		// The node pointer is taken out before folding, since folding an operation redirects this
		// very operand to the rebuilt node.
		BILNode *value = operand.GetNode();
		if (value != nullptr && BILIsConstantKind(value->kind))
		{
			llvm::Constant *folded = FoldConstantNode(value);
			if (folded == nullptr)
			{
				return nullptr;
			}
			operands.push_back(folded);
		}
		else
		{
			// Literals leave a null slot so that positions in the vector match positions in the
			// operand list; Evaluate uses the same index for both.
			operands.push_back(nullptr);
		}
	}
	llvm::Constant *value = Evaluate(node, result, operands);
	if (value == nullptr)
	{
		return failed ? nullptr : Fail(OperationName(node->opcode) + " whose operands do not fit the operation");
	}
	// Scratch integers have no signedness, so an unsigned result from signed operands passes here
	// as long as width and lane count agree.
	if (value->getType() != result)
	{
		return Fail(OperationName(node->opcode) + " whose folded value does not have its result type");
	}
	return value;
}

llvm::Constant *ConstantFolder::Evaluate(BILSpecConstantOp *node, llvm::Type *result,
                                         const std::vector<llvm::Constant *> &ops)
{
	using llvm::ConstantExpr;
	const uint32_t opcode = node->opcode;
	// An operand that is absent and one that is a literal both read as null, so the checks below
	// cover a short operand list as well.
	auto constant = [&ops](size_t i) { return i < ops.size() ? ops[i] : nullptr; };
	// Fails at the end of the list or at the first node operand, which is what ends the index
	// loops below.
	auto literal = [node](size_t i, uint32_t *word)
	{
		if (i >= node->operands.size() || node->operands[i].IsNode())
		{
			return false;
		}
		*word = node->operands[i].Word();
		return true;
	};
	llvm::Constant *a = constant(0);
	llvm::Constant *b = constant(1);
	// Bools are i1 and pass as integers, which lets the logical operations share the bitwise
	// cases. With a count of 2, both operands must have exactly the same type.
	auto integers = [&](size_t count)
	{
		return a != nullptr && a->getType()->isIntOrIntVectorTy() &&
		       (count < 2 || (b != nullptr && b->getType() == a->getType()));
	};
	auto floats = [&](size_t count)
	{
		return a != nullptr && a->getType()->isFPOrFPVectorTy() &&
		       (count < 2 || (b != nullptr && b->getType() == a->getType()));
	};
	// Checks nothing itself: call it only after integers(2) or floats(2) has held, since either
	// operand may be null.
	auto binary = [&](unsigned llvmOpcode) { return ConstantExpr::get(llvmOpcode, a, b); };
	// castIsValid compares kinds, lane counts and, for a bitcast, total sizes, so these cases need
	// no check of their own.
	auto cast = [&](llvm::Instruction::CastOps castOpcode) -> llvm::Constant *
	{
		if (a == nullptr || !llvm::CastInst::castIsValid(castOpcode, a->getType(), result))
		{
			return nullptr;
		}
		return ConstantExpr::getCast(castOpcode, a, result);
	};
	auto compare = [&](llvm::CmpInst::Predicate predicate) -> llvm::Constant *
	{ return integers(2) ? ConstantExpr::getICmp(predicate, a, b) : nullptr; };

	switch (opcode)
	{
	case BILOpIAdd:
		return integers(2) ? binary(llvm::Instruction::Add) : nullptr;
	case BILOpISub:
		return integers(2) ? binary(llvm::Instruction::Sub) : nullptr;
	case BILOpIMul:
		return integers(2) ? binary(llvm::Instruction::Mul) : nullptr;
	case BILOpUDiv:
		return integers(2) ? binary(llvm::Instruction::UDiv) : nullptr;
	case BILOpSDiv:
		return integers(2) ? binary(llvm::Instruction::SDiv) : nullptr;
	case BILOpUMod:
		return integers(2) ? binary(llvm::Instruction::URem) : nullptr;
	case BILOpSRem:
		return integers(2) ? binary(llvm::Instruction::SRem) : nullptr;
	case BILOpSMod:
	{
		if (!integers(2))
		{
			return nullptr;
		}
		llvm::Constant *zero = llvm::Constant::getNullValue(a->getType());
		// SRem takes the sign of the dividend, so the remainder is moved by one divisor when the
		// signs differ. For -7 and 3 it is -1, which becomes 2; for 7 and -3 it is 1, which
		// becomes -2; for -6 and 3 it is 0 and stays.
		llvm::Constant *remainder = binary(llvm::Instruction::SRem);
		llvm::Constant *nonZero = ConstantExpr::getICmp(llvm::CmpInst::ICMP_NE, remainder, zero);
		llvm::Constant *signsDiffer = ConstantExpr::getXor(ConstantExpr::getICmp(llvm::CmpInst::ICMP_SLT, a, zero),
		                                                   ConstantExpr::getICmp(llvm::CmpInst::ICMP_SLT, b, zero));
		return ConstantExpr::getSelect(ConstantExpr::getAnd(nonZero, signsDiffer), ConstantExpr::getAdd(remainder, b),
		                               remainder);
	}
	case BILOpFAdd:
		return floats(2) ? binary(llvm::Instruction::FAdd) : nullptr;
	case BILOpFSub:
		return floats(2) ? binary(llvm::Instruction::FSub) : nullptr;
	case BILOpFMul:
		return floats(2) ? binary(llvm::Instruction::FMul) : nullptr;
	case BILOpFDiv:
		return floats(2) ? binary(llvm::Instruction::FDiv) : nullptr;
	case BILOpFRem:
		return floats(2) ? binary(llvm::Instruction::FRem) : nullptr;
	case BILOpFMod:
	{
		/* As the translator's handler: the remainder moved by one divisor
		 * when it is not zero and its sign differs from the divisor's, and
		 * a zero remainder +0.0. */
		if (!floats(2))
		{
			return nullptr;
		}
		llvm::Constant *zero = llvm::Constant::getNullValue(a->getType());
		llvm::Constant *remainder = binary(llvm::Instruction::FRem);
		// An ordered comparison is false for a NaN, so a NaN remainder is not moved and passes
		// through both selects. For 5.5 and -2.0 the remainder 1.5 has the other sign and becomes
		// -0.5.
		llvm::Constant *nonZero = ConstantExpr::getFCmp(llvm::CmpInst::FCMP_ONE, remainder, zero);
		llvm::Constant *signsDiffer =
			ConstantExpr::getXor(ConstantExpr::getFCmp(llvm::CmpInst::FCMP_OLT, remainder, zero),
		                         ConstantExpr::getFCmp(llvm::CmpInst::FCMP_OLT, b, zero));
		llvm::Constant *moved =
			ConstantExpr::getSelect(ConstantExpr::getAnd(nonZero, signsDiffer),
		                            ConstantExpr::get(llvm::Instruction::FAdd, remainder, b), remainder);
		// -0.0 compares equal to zero, so the -0.0 that -6.0 and 3.0 leave is replaced by +0.0
		// here.
		return ConstantExpr::getSelect(ConstantExpr::getFCmp(llvm::CmpInst::FCMP_OEQ, moved, zero), zero, moved);
	}
	case BILOpSNegate:
		return integers(1) ? ConstantExpr::getNeg(a) : nullptr;
	case BILOpFNegate:
		return floats(1) ? ConstantExpr::getFNeg(a) : nullptr;
	case BILOpNot:
	case BILOpLogicalNot:
		return integers(1) ? ConstantExpr::getNot(a) : nullptr;
	case BILOpBitwiseAnd:
	case BILOpLogicalAnd:
		return integers(2) ? binary(llvm::Instruction::And) : nullptr;
	case BILOpBitwiseOr:
	case BILOpLogicalOr:
		return integers(2) ? binary(llvm::Instruction::Or) : nullptr;
	case BILOpBitwiseXor:
	case BILOpLogicalNotEqual:
		return integers(2) ? binary(llvm::Instruction::Xor) : nullptr;
	case BILOpLogicalEqual:
		// The inverted xor is equality for single bits: true and true give 0, inverted to 1.
		return integers(2) ? ConstantExpr::getNot(binary(llvm::Instruction::Xor)) : nullptr;
	case BILOpSelect:
	{
		llvm::Constant *c = constant(2);
		// The condition must have as many lanes as the values, so a scalar condition over vectors
		// is refused.
		if (a == nullptr || b == nullptr || c == nullptr || b->getType() != c->getType() ||
		    !a->getType()->isIntOrIntVectorTy(1) || !SameShape(a->getType(), b->getType()))
		{
			return nullptr;
		}
		return ConstantExpr::getSelect(a, b, c);
	}
	case BILOpIEqual:
		return compare(llvm::CmpInst::ICMP_EQ);
	case BILOpINotEqual:
		return compare(llvm::CmpInst::ICMP_NE);
	case BILOpUGreaterThan:
		return compare(llvm::CmpInst::ICMP_UGT);
	case BILOpSGreaterThan:
		return compare(llvm::CmpInst::ICMP_SGT);
	case BILOpUGreaterThanEqual:
		return compare(llvm::CmpInst::ICMP_UGE);
	case BILOpSGreaterThanEqual:
		return compare(llvm::CmpInst::ICMP_SGE);
	case BILOpULessThan:
		return compare(llvm::CmpInst::ICMP_ULT);
	case BILOpSLessThan:
		return compare(llvm::CmpInst::ICMP_SLT);
	case BILOpULessThanEqual:
		return compare(llvm::CmpInst::ICMP_ULE);
	case BILOpSLessThanEqual:
		return compare(llvm::CmpInst::ICMP_SLE);
	case BILOpShiftRightLogical:
	case BILOpShiftRightArithmetic:
	case BILOpShiftLeftLogical:
	{
		if (a == nullptr || b == nullptr || !a->getType()->isIntOrIntVectorTy() ||
		    !b->getType()->isIntOrIntVectorTy() || !SameShape(a->getType(), b->getType()))
		{
			return nullptr;
		}
		// LLVM wants the amount in the type of the shifted value, while the operands may differ in
		// width. It is widened as unsigned, so a 16-bit 0x8000 stays 32768 and does not turn
		// negative.
		llvm::Constant *amount = ConstantExpr::getIntegerCast(b, a->getType(), false);
		unsigned shift = opcode == BILOpShiftRightLogical      ? llvm::Instruction::LShr
		                 : opcode == BILOpShiftRightArithmetic ? llvm::Instruction::AShr
		                                                       : llvm::Instruction::Shl;
		return ConstantExpr::get(shift, a, amount);
	}
	case BILOpUConvert:
	case BILOpSConvert:
		if (a == nullptr || !a->getType()->isIntOrIntVectorTy() || !result->isIntOrIntVectorTy() ||
		    !SameShape(a->getType(), result))
		{
			return nullptr;
		}
		// The opcode alone decides the extension: 8-bit 0xFF widened to 32 bits is 255 for
		// UConvert and -1 for SConvert.
		return ConstantExpr::getIntegerCast(a, result, opcode == BILOpSConvert);
	case BILOpConvertFToU:
		return cast(llvm::Instruction::FPToUI);
	case BILOpConvertFToS:
		return cast(llvm::Instruction::FPToSI);
	case BILOpConvertSToF:
		return cast(llvm::Instruction::SIToFP);
	case BILOpConvertUToF:
		return cast(llvm::Instruction::UIToFP);
	case BILOpFConvert:
	{
		if (a == nullptr || !a->getType()->isFPOrFPVectorTy() || !result->isFPOrFPVectorTy() ||
		    !SameShape(a->getType(), result))
		{
			return nullptr;
		}
		bool narrows = result->getScalarSizeInBits() < a->getType()->getScalarSizeInBits();
		// The mode matters only when precision is lost. Narrowing 70000.0 to half gives 65504
		// toward zero, while the ordinary cast below rounds to nearest and gives infinity.
		if (narrows && module->EntryPointExecutionMode(BILModeRoundingModeRTZ) != nullptr)
		{
			return PerLane(a, result, NarrowTowardZero);
		}
		return ConstantExpr::getFPCast(a, result);
	}
	case BILOpQuantizeToF16:
		if (!floats(1) || a->getType() != result)
		{
			return nullptr;
		}
		return PerLane(a, result, QuantizeLane);
	case BILOpBitcast:
		return cast(llvm::Instruction::BitCast);
	case BILOpCompositeExtract:
	{
		std::vector<unsigned> indices;
		uint32_t word = 0;
		for (size_t i = 1; literal(i, &word); i++)
		{
			indices.push_back(word);
		}
		if (a == nullptr || indices.empty())
		{
			return nullptr;
		}
		if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(a->getType()))
		{
			if (indices[0] >= vector->getNumElements())
			{
				// An index past the vector is not refused: the undefined value becomes a zero of
				// the component type when the result is rebuilt.
				return llvm::UndefValue::get(vector->getElementType());
			}
			return a->getAggregateElement(indices[0]);
		}
		llvm::Constant *element = a;
		for (unsigned index : indices)
		{
			// Null sticks: an index out of range, or a step into a vector nested in an array or
			// struct, makes the whole walk give null.
			element =
				element != nullptr && !element->getType()->isVectorTy() ? element->getAggregateElement(index) : nullptr;
		}
		return element;
	}
	case BILOpCompositeInsert:
	{
		std::vector<unsigned> indices;
		uint32_t word = 0;
		for (size_t i = 2; literal(i, &word); i++)
		{
			indices.push_back(word);
		}
		if (a == nullptr || b == nullptr || indices.empty())
		{
			return nullptr;
		}
		// The object to insert is the first operand and the composite the second, so b has the
		// type of the result.
		if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(b->getType()))
		{
			if (a->getType() != vector->getElementType())
			{
				return nullptr;
			}
			if (indices[0] >= vector->getNumElements())
			{
				return llvm::UndefValue::get(vector);
			}
			return ConstantExpr::getInsertElement(b, a,
			                                      llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), indices[0]));
		}
		// Walks the index path on types alone and gives null for a path that does not exist, so
		// getInsertValue below sees only a valid path of the right type.
		llvm::Type *target = llvm::ExtractValueInst::getIndexedType(b->getType(), indices);
		if (target == nullptr || target != a->getType())
		{
			return nullptr;
		}
		return ConstantExpr::getInsertValue(b, a, indices);
	}
	case BILOpVectorShuffle:
	{
		auto *first = a != nullptr ? llvm::dyn_cast<llvm::FixedVectorType>(a->getType()) : nullptr;
		auto *second = b != nullptr ? llvm::dyn_cast<llvm::FixedVectorType>(b->getType()) : nullptr;
		if (first == nullptr || second == nullptr || first->getElementType() != second->getElementType())
		{
			return nullptr;
		}
		unsigned lengthA = first->getNumElements();
		unsigned lengthB = second->getNumElements();
		// LLVM shuffles two vectors of one type, so both sides are brought to the longer length
		// first.
		unsigned length = std::max(lengthA, lengthB);
		/* The shorter vector is widened by repeating its lane 0. */
		auto widen = [length](llvm::Constant *vector, unsigned own)
		{
			std::vector<int> mask;
			for (unsigned i = 0; i < length; i++)
			{
				mask.push_back(i < own ? static_cast<int>(i) : 0);
			}
			return ConstantExpr::getShuffleVector(vector, vector, mask);
		};
		llvm::Constant *left = lengthA < length ? widen(a, lengthA) : a;
		llvm::Constant *right = lengthB < length ? widen(b, lengthB) : b;
		std::vector<int> mask;
		uint32_t word = 0;
		for (size_t i = 2; literal(i, &word); i++)
		{
			if (word == 0xFFFFFFFFu || word >= lengthA + lengthB)
			{
				/* An undefined lane; one past both vectors is no lane either. */
				mask.push_back(-1);
				continue;
			}
			// Second-vector lanes are numbered from lengthA in the operands but from the widened
			// length in LLVM. With lengths 2 and 4, index 3 means lane 1 of the second vector and
			// becomes 3 - 2 + 4 = 5.
			mask.push_back(static_cast<int>(word >= lengthA ? word - lengthA + length : word));
		}
		if (mask.empty())
		{
			return nullptr;
		}
		// The result has as many lanes as the mask; EvaluateSpecConstantOp compares that with the
		// declared type.
		return ConstantExpr::getShuffleVector(left, right, mask);
	}
	default:
		return Fail(OperationName(opcode) + " cannot be folded");
	}
}

BILNode *ConstantFolder::RebuildConstantNode(BILNode *old, BILType *type, llvm::Constant *value)
{
	llvm::Type *expected = ScratchType(type);
	if (expected == nullptr || value->getType() != expected)
	{
		Fail("a folded specialization constant that does not have its type");
		return nullptr;
	}
	// Catches a value that is undefined as a whole. A vector with only some undefined lanes
	// reaches this test lane by lane through the recursion below.
	if (llvm::isa<llvm::UndefValue>(value))
	{
		/* Poison too: LLVM gives it for divisions by zero and over-wide
		 * shifts. */
		value = llvm::Constant::getNullValue(value->getType());
	}
	BILConstant *made = nullptr;
	switch (type->kind)
	{
	case BILKindBoolType:
	case BILKindIntType:
	{
		auto *integer = llvm::dyn_cast<llvm::ConstantInt>(value);
		// An expression that LLVM could not reduce to a number is refused here.
		if (integer == nullptr)
		{
			Fail("a folded specialization constant that is not an integer");
			return nullptr;
		}
		if (type->kind == BILKindBoolType)
		{
			made = new BILBoolConstant(type, integer->isZero() ? 0 : 1, 0);
		}
		else
		{
			bool isSigned = static_cast<const BILIntType *>(type)->signedness != 0;
			// The 64-bit field is extended by the declared signedness: i32 0xFFFFFFFF is stored as
			// 64 one bits for a signed type and as 0x00000000FFFFFFFF for an unsigned one.
			made = new BILIntConstant(
				type, isSigned ? static_cast<uint64_t>(integer->getSExtValue()) : integer->getZExtValue(), 0);
		}
		break;
	}
	case BILKindFloatType:
	{
		auto *real = llvm::dyn_cast<llvm::ConstantFP>(value);
		if (real == nullptr)
		{
			Fail("a folded specialization constant that is not a float");
			return nullptr;
		}
		made = new BILFloatConstant(type, real->getValueAPF().bitcastToAPInt().getZExtValue(), 0);
		break;
	}
	case BILKindVectorType:
	case BILKindArrayType:
	case BILKindStructType:
	{
		std::vector<BILNode *> elements;
		for (uint32_t i = 0; i < type->ElementCount(); i++)
		{
			llvm::Constant *element = value->getAggregateElement(i);
			// Elements are rebuilt and added to the module before the composite that refers to
			// them. Each is a new node, even where an equal constant exists.
			BILNode *node = element != nullptr ? RebuildConstantNode(nullptr, type->Element(i), element) : nullptr;
			if (node == nullptr)
			{
				Fail("a folded specialization constant whose elements cannot be rebuilt");
				return nullptr;
			}
			elements.push_back(node);
		}
		made = new BILCompositeConstant(type, elements, 0);
		break;
	}
	default:
		Fail("a specialization-constant operation whose value is no plain bool, integer, float, vector, array or "
		     "struct");
		return nullptr;
	}
	module->AddNode(made, 0);
	made->AssignDefaultName();
	if (old != nullptr)
	{
		// Only the uses move here. The old node stays allocated because callers up the recursion
		// and the list in finaliseConsts still refer to it.
		old->ReplaceAllUsesWith(made);
		replaced.push_back(old);
	}
	return made;
}

// Call it once no more folding will follow: a freed address could be reused by a new node, which
// would then hit a stale memo entry.
void ConstantFolder::EraseReplaced()
{
	for (BILNode *node : replaced)
	{
		delete node;
	}
	replaced.clear();
}

} // namespace

// Returns true when the module had any operation, even if folding it failed; a failure shows only
// as the error reported to the module.
bool finaliseConsts(BILModule *module)
{
	// Gathered before any folding, because folding adds nodes to the module and the walk must not
	// depend on a list that may change under it.
	std::vector<BILSpecConstantOp *> operations;
	for (BILConstant *constant : module->constants)
	{
		if (constant->kind == BILKindSpecConstantOp)
		{
			operations.push_back(static_cast<BILSpecConstantOp *>(constant));
		}
	}
	{
		// The inner block ends the folder, and with it the scratch context and all its constants,
		// before the client is told.
		ConstantFolder folder(module);
		for (BILSpecConstantOp *operation : operations)
		{
			/* An operation that an earlier one used is folded already. */
			if (!folder.Folded(operation) && folder.FoldConstantNode(operation) == nullptr)
			{
				break;
			}
		}
		// Runs after a failure too, so operations that were already replaced do not linger.
		folder.EraseReplaced();
	}
	if (module->client != nullptr)
	{
		module->client->ConstantsFinalised();
	}
	return !operations.empty();
}
