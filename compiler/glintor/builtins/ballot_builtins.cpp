/*
 * The sub-group ballot built-ins. Only the ballot itself reaches the
 * hardware ("::ZUL::subgroupBallot"); everything else is arithmetic on one
 * 128-bit integer, bit i standing for the work-item of sub-group local id
 * i. At the interface a ballot is the built-in's vector type, component 0
 * holding the low bits.
 */
#include <llvm/IR/Function.h>
#include <llvm/IR/Intrinsics.h>

#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

namespace
{

// Every ballot is computed at this width whatever the component type of the interface vector: four
// 32-bit components fill it exactly, as do two of 64 bits or sixteen of 8.
constexpr unsigned kBallotBits = 128;

const char kGlslPrefix[] = "ZUL::";
const char kBallotPrimitive[] = "::ZUL::subgroupBallot";
const char kGetSubGroupLocalId[] = "get_sub_group_local_id";
const char kGetMaxSubGroupSize[] = "get_max_sub_group_size";
const char kBitExtractOpenCL[] = "sub_group_ballot_bit_extract";
const char kBitExtractGlsl[] = "ZUL::subgroup_ballot_bitextract";

// The prefix decides more than the spelling. The handlers below use it to choose suffix offsets,
// the callee's name and whether bits past the maximum sub-group size count.
bool IsGlslName(llvm::StringRef name)
{
	return name.size() >= 5 && name.startswith(kGlslPrefix);
}

class BallotWriter : public BuiltinWriter
{
  public:
	explicit BallotWriter(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

  protected:
	llvm::Type *BallotType() { return builder.getIntNTy(kBallotBits); }

	// Sets readnone at function level, telling LLVM that the callee touches no memory. CallBuiltin
	// still adds convergent on top when the calling body has it.
	llvm::AttributeList ReadNone()
	{
		return llvm::AttributeList::get(builder.getContext(), llvm::AttributeList::FunctionIndex,
		                                {llvm::Attribute::ReadNone});
	}

	bool Glsl() { return IsGlslName(nameRecord.baseName); }

	/* The 128-bit ballot of a vector: components 0 to k - 1. */
	llvm::Value *BallotFromVector(llvm::Value *vector)
	{
		const unsigned width = vector->getType()->getScalarSizeInBits();
		// Rounds up to the number of components that cover 128 bits: for 32-bit components (32 +
		// 127) / 32 = 4. The vector must have at least that many, and any further ones are
		// ignored.
		const unsigned count = (width + kBallotBits - 1) / width;
		llvm::Value *ballot =
			builder.CreateZExtOrTrunc(builder.CreateExtractElement(vector, builder.getInt64(0)), BallotType());
		for (unsigned i = 1; i < count; ++i)
		{
			llvm::Value *component =
				builder.CreateZExtOrTrunc(builder.CreateExtractElement(vector, builder.getInt64(i)), BallotType());
			// The component was widened to 128 bits first, so the shift moves it into place
			// without losing bits; component 2 of a 32-bit vector lands on bits 64 to 95.
			llvm::Value *shifted = builder.CreateShl(component, i * width);
			auto *constant = llvm::dyn_cast<llvm::Constant>(shifted);
			// A component known to be zero adds nothing, so no OR is emitted for it and the IR for
			// a constant ballot with empty upper parts stays short.
			if (constant == nullptr || !constant->isNullValue())
			{
				ballot = builder.CreateOr(ballot, shifted);
			}
		}
		return ballot;
	}

	// Inverse of BallotFromVector. The result type may hold more than 128 bits, in which case the
	// extra components are zero.
	llvm::Value *BallotToVector(llvm::Value *ballot, llvm::Type *type)
	{
		auto *vectorType = llvm::cast<llvm::FixedVectorType>(type);
		const unsigned width = vectorType->getScalarSizeInBits();
		const unsigned count = (width + kBallotBits - 1) / width;
		llvm::Value *vector = llvm::Constant::getNullValue(type);
		for (unsigned i = 0; i < vectorType->getNumElements(); ++i)
		{
			// The test on i keeps the shift amount below 128, since LLVM gives poison for a shift
			// by the full width or more. With eight 32-bit components, 4 to 7 take the zero
			// constant.
			llvm::Value *piece =
				i < count ? builder.CreateLShr(ballot, i * width) : llvm::ConstantInt::get(BallotType(), 0);
			vector = builder.CreateInsertElement(vector, builder.CreateZExtOrTrunc(piece, vectorType->getElementType()),
			                                     builder.getInt64(i));
		}
		return vector;
	}

	/* The n low bits, n from 1 to 128. */
	llvm::Value *BallotLowBitsMask(llvm::Value *n)
	{
		// For n = 16 the shift is 112, and all-ones moved right by 112 leaves 0xFFFF. Zero is
		// outside the range because it would shift by 128, which is poison.
		llvm::Value *shift = builder.CreateSub(llvm::ConstantInt::get(n->getType(), kBallotBits), n);
		return builder.CreateLShr(llvm::Constant::getAllOnesValue(BallotType()),
		                          builder.CreateZExtOrTrunc(shift, BallotType()));
	}

	llvm::Value *LocalId() { return CallBuiltin(kGetSubGroupLocalId, {}, builder.getInt32Ty(), ReadNone()).Value(); }

	llvm::Value *MaxSubGroupSize(llvm::Type *type)
	{
		return CallBuiltin(kGetMaxSubGroupSize, {}, type, ReadNone()).Value();
	}

	/* The bits an OpenCL count or scan looks at: the maximum sub-group. */
	llvm::Value *SubGroupMask()
	{
		// GLSL names look at the whole ballot, so the AND with this mask changes nothing. OpenCL
		// names are cut to the maximum sub-group size, asked for in the type the built-in returns.
		if (Glsl())
		{
			return llvm::Constant::getAllOnesValue(BallotType());
		}
		return BallotLowBitsMask(MaxSubGroupSize(function->getReturnType()));
	}

	// Index 5 gives 0x20. The index must be below 128, or the shift is poison.
	llvm::Value *Bit(llvm::Value *index)
	{
		return builder.CreateShl(llvm::ConstantInt::get(BallotType(), 1),
		                         builder.CreateZExtOrTrunc(index, BallotType()));
	}

	void ReturnValue(llvm::Value *value) { Return(BuiltinExpr(this, false, value)); }
};

class SubGroupBallotBuiltin : public BallotWriter
{
  public:
	using BallotWriter::BallotWriter;
	void Run() override
	{
		const BuiltinValue operands[] = {NamedArgument(0, "predicate")};
		// The primitive returns the ballot as one 128-bit integer, and BallotToVector then splits
		// it into the components the caller expects.
		const BuiltinExpr ballot = CallBuiltin(kBallotPrimitive, operands, BallotType());
		ReturnValue(BallotToVector(ballot.Value(), function->getReturnType()));
	}
};

class SubGroupBallotBitExtractBuiltin : public BallotWriter
{
  public:
	using BallotWriter::BallotWriter;
	void Run() override
	{
		llvm::Value *ballot = BallotFromVector(NamedArgument(0, "value").Value());
		llvm::Value *bit = Bit(NamedArgument(1, "index").Value());
		// Testing against zero at full width gives an i1, and the zero extension below turns it
		// into 1 or 0 in the return type.
		llvm::Value *set =
			builder.CreateICmpNE(builder.CreateAnd(ballot, bit), llvm::ConstantInt::get(BallotType(), 0));
		ReturnValue(builder.CreateZExtOrTrunc(set, function->getReturnType()));
	}
};

class SubGroupInverseBallotBuiltin : public BallotWriter
{
  public:
	using BallotWriter::BallotWriter;
	void Run() override
	{
		const BuiltinExpr value = NamedArgument(0, "value");
		// The local id is flagged unsigned because CallBuiltin puts the signedness of each operand
		// into the parameter list it looks the callee up with.
		const BuiltinExpr lid(this, false, LocalId());
		// The inverse ballot is a bit extract at the caller's own local id, so it calls that
		// built-in from the same language family instead of repeating the bit test.
		Return(CallBuiltin(Glsl() ? kBitExtractGlsl : kBitExtractOpenCL, {value, lid}, function->getReturnType(),
		                   ReadNone()));
	}
};

class SubGroupBallotFindBitBuiltin : public BallotWriter
{
  public:
	using BallotWriter::BallotWriter;
	void Run() override
	{
		const llvm::StringRef base = nameRecord.baseName;
		llvm::StringRef suffix;
		if (Glsl())
		{
			// Skips the stem and the underscore after it. In sub_group_ballot_find_msb the stem is
			// 21 characters long, so dropping 22 leaves "msb"; the GLSL stem is four longer. A
			// shorter name gives an empty suffix.
			suffix = base.size() > 25 ? base.drop_front(26) : llvm::StringRef();
		}
		else
		{
			suffix = base.size() > 21 ? base.drop_front(22) : llvm::StringRef();
		}
		llvm::Value *ballot = BallotFromVector(NamedArgument(0, "value").Value());
		llvm::Type *result = function->getReturnType();
		/* A zero ballot has no defined answer. */
		llvm::Value *zeroUndefined = builder.getTrue();
		// Every suffix other than "msb" takes this path and yields the lowest set bit, which is
		// the number of trailing zeros: 0x50 gives 4.
		if (suffix != "msb")
		{
			llvm::Value *trailing = builder.CreateBinaryIntrinsic(llvm::Intrinsic::cttz, ballot, zeroUndefined);
			ReturnValue(builder.CreateZExtOrTrunc(trailing, result));
			return;
		}
		// Bits above the sub-group must go before the leading zeros are counted, or one of them
		// would be taken for the highest.
		ballot = builder.CreateAnd(ballot, SubGroupMask());
		llvm::Value *leading = builder.CreateZExtOrTrunc(
			builder.CreateBinaryIntrinsic(llvm::Intrinsic::ctlz, ballot, zeroUndefined), result);
		// Turns the leading zero count into a bit index: 0x50 has 121 leading zeros in 128 bits,
		// and 127 - 121 = 6.
		ReturnValue(builder.CreateSub(llvm::ConstantInt::get(result, kBallotBits - 1), leading));
	}
};

class SubGroupBallotCountBuiltin : public BallotWriter
{
  public:
	using BallotWriter::BallotWriter;
	void Run() override
	{
		const llvm::StringRef base = nameRecord.baseName;
		// Length of the stem including its last underscore, so that the suffix starts at the
		// operation, such as "bit_count" or "inclusive_scan".
		const size_t prefix = Glsl() ? 21 : 17;
		const llvm::StringRef suffix = base.size() > prefix ? base.drop_front(prefix) : llvm::StringRef();
		llvm::Value *ballot = BallotFromVector(NamedArgument(0, "value").Value());
		llvm::Value *mask = nullptr;
		if (suffix.size() >= 9 && suffix.startswith("bit_count"))
		{
			mask = SubGroupMask();
		}
		else
		{
			/* The bits below the work-item, and its own for the inclusive
			 * scan. */
			llvm::Value *bit = Bit(LocalId());
			// Subtracting one from a single bit sets all the bits below it. Local id 5 gives 0x20
			// - 1 = 0x1F, five earlier work-items, and the inclusive form adds 0x20 to make 0x3F.
			// Local id 0 gives an empty mask and a count of 0.
			mask = builder.CreateSub(bit, llvm::ConstantInt::get(BallotType(), 1));
			if (suffix == "inclusive_scan")
			{
				mask = builder.CreateOr(mask, bit);
			}
		}
		llvm::Value *count = builder.CreateUnaryIntrinsic(llvm::Intrinsic::ctpop, builder.CreateAnd(ballot, mask));
		ReturnValue(builder.CreateZExtOrTrunc(count, function->getReturnType()));
	}
};

class GetSubGroupMaskBuiltin : public BallotWriter
{
  public:
	using BallotWriter::BallotWriter;
	void Run() override
	{
		// Characters 14 and 15 follow "get_sub_group_" and name the relation. Anything not matched
		// below is handled as less-or-equal.
		const llvm::StringRef relation = nameRecord.baseName.substr(14, 2);
		llvm::Value *lid = builder.CreateZExtOrTrunc(LocalId(), BallotType());
		llvm::Value *one = llvm::ConstantInt::get(BallotType(), 1);
		llvm::Value *own = builder.CreateShl(one, lid);
		llvm::Value *mask = nullptr;
		if (relation == "eq")
		{
			mask = own;
		}
		else if (relation == "lt")
		{
			mask = builder.CreateSub(own, one);
		}
		else if (relation == "ge" || relation == "gt")
		{
			llvm::APInt ones = llvm::APInt::getAllOnes(kBallotBits);
			if (relation == "gt")
			{
				// Clearing bit 0 before the shift excludes the work-item itself, without a shift
				// by lid + 1 that would reach 128 for the last id.
				ones.clearBit(0);
			}
			llvm::Value *upward = builder.CreateShl(llvm::ConstantInt::get(BallotType(), ones), lid);
			// The upward shift fills every bit to 127, so this relation needs cutting to the
			// maximum sub-group size; the others set no bit above the work-item's own. With size
			// 16 and local id 5, "ge" gives 0xFFE0 and "gt" 0xFFC0.
			mask = builder.CreateAnd(upward, BallotLowBitsMask(MaxSubGroupSize(builder.getInt32Ty())));
		}
		else
		{
			mask = builder.CreateOr(builder.CreateSub(own, one), own);
		}
		ReturnValue(BallotToVector(mask, function->getReturnType()));
	}
};

} // namespace

// The handler classes live in the unnamed namespace, so other files can reach them only through
// these factories.
void SubGroupBallotFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupBallotBuiltin>(context);
}

void SubGroupBallotBitExtractFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupBallotBitExtractBuiltin>(context);
}

void SubGroupInverseBallotFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupInverseBallotBuiltin>(context);
}

void SubGroupBallotFindBitFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupBallotFindBitBuiltin>(context);
}

void SubGroupBallotCountFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupBallotCountBuiltin>(context);
}

void GetSubGroupMaskFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetSubGroupMaskBuiltin>(context);
}
