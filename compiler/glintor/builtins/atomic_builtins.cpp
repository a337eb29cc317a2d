/*
 * The OpenCL 1.x and GLSL atomic functions: each body is one atomic
 * instruction, monotonic in the system scope; the ordering the languages
 * ask of them comes from the barriers and fences around the calls.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

namespace
{

using BinOp = llvm::AtomicRMWInst::BinOp;

/* What the instruction combines with the memory. */
enum class AtomicOperand
{
	Source, /* argument 1, "srcVal" */
	One,
	Zero,
};

// Looks through a vector of pointers to its scalar pointer type first. It needs typed pointers,
// since the pointee is read from the pointer type itself.
llvm::Type *PointeeOf(const BuiltinExpr &pointer)
{
	return pointer.Type()->getScalarType()->getPointerElementType();
}

// Common base of the two atomic bodies below. It adds the alignment rule that both pass to the
// IRBuilder when they create their instruction.
class AtomicWriter : public BuiltinWriter
{
  public:
	explicit AtomicWriter(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

  protected:
	llvm::Align StoreSizeAlign(llvm::Type *type)
	{
		// llvm::Align accepts only nonzero powers of two, so a size of 0 becomes 1 and other sizes
		// round up: an i32 gives 4, a 3-byte type also 4, an i64 gives 8.
		const uint64_t bytes = function->getParent()->getDataLayout().getTypeStoreSize(type);
		return llvm::Align(llvm::PowerOf2Ceil(bytes == 0 ? 1 : bytes));
	}
};

/* Signed is the operation for a signed source; Unsigned for an unsigned
 * one (the same operation where signedness does not matter). */
template <BinOp Signed, BinOp Unsigned, AtomicOperand Operand, bool ReturnNewValue = false>
class AtomicRMWBuiltin : public AtomicWriter
{
  public:
	using AtomicWriter::AtomicWriter;
	// Emits the whole body: fetch the pointer, bring the second operand to the pointee's type,
	// issue one atomicrmw and return a value derived from its result. The template arguments
	// settle everything except the signedness of the source, which is read from the argument.
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr pointer = NamedArgument(0, "pointer");
		llvm::Type *element = PointeeOf(pointer);
		// Stays true for the constant operands, so One and Zero use the Signed operation.
		bool sourceSigned = true;
		llvm::Value *v = nullptr;
		if (Operand == AtomicOperand::Source)
		{
			const BuiltinExpr source = NamedArgument(1, "srcVal");
			sourceSigned = source.isSigned;
			// atomicrmw needs its operand in the pointee's type, so a source of another type is
			// converted here, according to its own signedness.
			v = BuiltinValue(source).ToValue(element, sourceSigned);
		}
		else
		{
			// The constant takes the pointee's type too, so a 64-bit counter gets a 64-bit 1.
			// Adding Zero leaves the memory unchanged and yields its current value, which is how
			// AtomicCounter reads.
			v = BuiltinValue(int32_t(Operand == AtomicOperand::One ? 1 : 0)).ToValue(element, true);
		}
		// The source picks the operation, not the pointer. With 1 in memory and a source of
		// 0xFFFFFFFF, Max sees -1 and keeps 1, while UMax stores 0xFFFFFFFF.
		llvm::AtomicRMWInst *r =
			builder.CreateAtomicRMW(sourceSigned ? Signed : Unsigned, pointer.Value(), v, StoreSizeAlign(v->getType()),
		                            llvm::AtomicOrdering::Monotonic, llvm::SyncScope::System);
		// atomicrmw yields the value from before the operation; its signedness for the caller
		// follows the pointer argument.
		const BuiltinExpr old(this, pointer.isSigned, r);
		if (ReturnNewValue)
		{
			// The new value is recomputed from the old one, not read again, because another thread
			// may have changed the memory since. Subtracting 1 matches only Sub with One: a
			// counter at 5 is stored as 4 and 4 is returned. Another combination with
			// ReturnNewValue would need its own arithmetic here.
			Return(old - BuiltinValue(int32_t(1)));
			return;
		}
		Return(old);
	}
};

using AtomicAddBuiltin = AtomicRMWBuiltin<BinOp::Add, BinOp::Add, AtomicOperand::Source>;
using AtomicSubBuiltin = AtomicRMWBuiltin<BinOp::Sub, BinOp::Sub, AtomicOperand::Source>;
using AtomicAndBuiltin = AtomicRMWBuiltin<BinOp::And, BinOp::And, AtomicOperand::Source>;
using AtomicOrBuiltin = AtomicRMWBuiltin<BinOp::Or, BinOp::Or, AtomicOperand::Source>;
using AtomicXorBuiltin = AtomicRMWBuiltin<BinOp::Xor, BinOp::Xor, AtomicOperand::Source>;
using AtomicXchgBuiltin = AtomicRMWBuiltin<BinOp::Xchg, BinOp::Xchg, AtomicOperand::Source>;
using AtomicMaxBuiltin = AtomicRMWBuiltin<BinOp::Max, BinOp::UMax, AtomicOperand::Source>;
using AtomicMinBuiltin = AtomicRMWBuiltin<BinOp::Min, BinOp::UMin, AtomicOperand::Source>;
using AtomicUMaxBuiltin = AtomicRMWBuiltin<BinOp::UMax, BinOp::UMax, AtomicOperand::Source>;
using AtomicUMinBuiltin = AtomicRMWBuiltin<BinOp::UMin, BinOp::UMin, AtomicOperand::Source>;
using AtomicIncBuiltin = AtomicRMWBuiltin<BinOp::Add, BinOp::Add, AtomicOperand::One>;
using AtomicDecBuiltin = AtomicRMWBuiltin<BinOp::Sub, BinOp::Sub, AtomicOperand::One>;
using AtomicCounterDecrementBuiltin = AtomicRMWBuiltin<BinOp::Sub, BinOp::Sub, AtomicOperand::One, true>;
using AtomicCounterBuiltin = AtomicRMWBuiltin<BinOp::Add, BinOp::Add, AtomicOperand::Zero>;

// Compare and exchange has three operands and a result pair, so it does not fit the atomicrmw
// template.
class AtomicCmpXchgBuiltin : public AtomicWriter
{
  public:
	using AtomicWriter::AtomicWriter;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr pointer = NamedArgument(0, "pointer");
		const BuiltinExpr compare = NamedArgument(1, "cmp");
		const BuiltinExpr replacement = NamedArgument(2, "new");
		/* cmpxchg needs both operands of the pointee's type; a shader may
		 * pass them in another integer type. */
		llvm::Type *element = PointeeOf(pointer);
		llvm::Value *c = BuiltinValue(compare).ToValue(element, compare.isSigned);
		llvm::Value *n = BuiltinValue(replacement).ToValue(element, replacement.isSigned);
		llvm::AtomicCmpXchgInst *x =
			builder.CreateAtomicCmpXchg(pointer.Value(), c, n, StoreSizeAlign(element), llvm::AtomicOrdering::Monotonic,
		                                llvm::AtomicOrdering::Monotonic, llvm::SyncScope::System);
		// cmpxchg yields a pair of the loaded value and a success bit. Only the loaded value is
		// returned, so a caller learns the outcome by comparing it with "cmp".
		Return(BuiltinExpr(this, pointer.isSigned, builder.CreateExtractValue(x, 0)));
	}
};

} // namespace

// The argument is pasted twice, so a type called name##Builtin, alias or class, must exist above.
// The factories stand outside the unnamed namespace to have external linkage.
#define GLINTOR_ATOMIC_FACTORY(name)                      \
	void name##Factory(const BuiltinCallContext *context) \
	{                                                     \
		WholeFunctionFactory<name##Builtin>(context);     \
	}

GLINTOR_ATOMIC_FACTORY(AtomicAdd)
GLINTOR_ATOMIC_FACTORY(AtomicSub)
GLINTOR_ATOMIC_FACTORY(AtomicAnd)
GLINTOR_ATOMIC_FACTORY(AtomicOr)
GLINTOR_ATOMIC_FACTORY(AtomicXor)
GLINTOR_ATOMIC_FACTORY(AtomicXchg)
GLINTOR_ATOMIC_FACTORY(AtomicMax)
GLINTOR_ATOMIC_FACTORY(AtomicMin)
GLINTOR_ATOMIC_FACTORY(AtomicUMax)
GLINTOR_ATOMIC_FACTORY(AtomicUMin)
GLINTOR_ATOMIC_FACTORY(AtomicInc)
GLINTOR_ATOMIC_FACTORY(AtomicDec)
GLINTOR_ATOMIC_FACTORY(AtomicCounterDecrement)
GLINTOR_ATOMIC_FACTORY(AtomicCounter)
GLINTOR_ATOMIC_FACTORY(AtomicCmpXchg)
