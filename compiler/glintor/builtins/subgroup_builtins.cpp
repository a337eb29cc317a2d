/*
 * The sub-group built-ins of OpenCL C and their GLSL "ZUL::subgroup_"
 * counterparts. The cross-lane work is the back end's: each expansion only
 * picks one of its body-less "::ZUL::subgroup..." primitives and passes the
 * operands on. Sub-groups split the work-group in local linear id order
 * into groups of at most 128 work-items, the last holding the remainder;
 * the geometry queries follow from the work-group size queries.
 */
#include <llvm/IR/Function.h>

#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

namespace
{

/* The largest sub-group, and the lane width of shuffles and rotates. */
constexpr uint32_t kMaxSubGroupSize = 128;
/* The mode operand of a quad swap's shuffle. */
constexpr uint32_t kQuadSwapMode = 0;
// The cluster size of a quad broadcast. The quad swap relies on the same size through its masks 1
// to 3, which change no more than the two low bits of a lane number.
constexpr int32_t kQuadSize = 4;

const char kGlslPrefix[] = "ZUL::";
const char kGetLocalSize[] = "get_local_size";
const char kGetEnqueuedLocalSize[] = "get_enqueued_local_size";
const char kGetLocalLinearId[] = "get_local_linear_id";
const char kGetMaxSubGroupSize[] = "get_max_sub_group_size";
const char kGetNumSubGroups[] = "get_num_sub_groups";
const char kGetSubGroupId[] = "get_sub_group_id";
const char kGetSubGroupLocalId[] = "get_sub_group_local_id";
const char kGetInstanceNumForSubgroup[] = "::ZUL::GetInstanceNumForSubgroup";
const char kGetInstanceNum[] = "::ZUL::GetInstanceNum";
const char kShuffle[] = "::ZUL::subgroupShuffle";
const char kBroadcastFirst[] = "::ZUL::subgroupBroadcastFirst";
const char kBroadcast[] = "::ZUL::subgroupBroadcast";
const char kBroadcastClustered[] = "::ZUL::subgroupBroadcastClustered";

// Tells the GLSL spelling from the OpenCL C one. The handlers that accept both need this before
// they cut a name, because "ZUL::subgroup_" has 14 characters and "sub_group_" has 10. The
// primitives begin with "::ZUL::", so they do not match here.
bool IsGlslName(llvm::StringRef name)
{
	return name.size() > 4 && name.startswith(kGlslPrefix);
}

/* The common calls of the sub-group handlers. */
class SubGroupWriter : public BuiltinWriter
{
  public:
	explicit SubGroupWriter(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

  protected:
	// For calls whose result depends on nothing in memory, so that LLVM may merge equal calls or
	// drop unused ones. The size and id queries carry it; calls made through Primitive do not,
	// since they exchange values between lanes.
	llvm::AttributeList ReadNone()
	{
		return llvm::AttributeList::get(builder.getContext(), llvm::AttributeList::FunctionIndex,
		                                {llvm::Attribute::ReadNone});
	}

	/* size_t of the kernel: the width of a global pointer. */
	llvm::Type *SizeType()
	{
		const llvm::DataLayout &layout = function->getParent()->getDataLayout();
		return builder.getIntNTy(8 * layout.getPointerSize(1));
	}

	// The cast is unsigned: size_t may be 64 bits wide, and its low 32 bits are kept. The
	// arithmetic on sizes and ids below is done at this width.
	BuiltinExpr Uint32(const BuiltinExpr &value) { return value.CastTo(builder.getInt32Ty(), false); }

	/* The product of a local size query over the three dimensions. */
	BuiltinExpr WorkGroupItems(const char *query)
	{
		// Dimension 0 seeds the product and the loop multiplies in 1 and 2: a local size of 16 x 8
		// x 2 gives 256. The product is a 32-bit one and wraps beyond that.
		BuiltinExpr product = SizeQuery(query, 0);
		for (uint32_t dimension = 1; dimension < 3; ++dimension)
		{
			product = product * SizeQuery(query, dimension);
		}
		return product;
	}

	BuiltinExpr SizeQuery(const char *query, uint32_t dimension)
	{
		const BuiltinValue operands[] = {Uint32Constant(dimension)};
		return Uint32(CallBuiltin(query, operands, SizeType(), ReadNone()));
	}

	// The call is typed with the return type of the function being written, so this helper fits
	// only handlers whose function returns the same type as get_max_sub_group_size.
	BuiltinExpr MaxSubGroupSize()
	{
		return Uint32(CallBuiltin(kGetMaxSubGroupSize, {}, function->getReturnType(), ReadNone()));
	}

	/* Sub-groups of at most m work-items that cover n: the ceiling of
	 * n / m, through single-precision division. */
	BuiltinExpr SubGroupCount(const char *query)
	{
		const BuiltinExpr n = WorkGroupItems(query);
		const BuiltinExpr m = MaxSubGroupSize();
		// Adding m - 1 before a division that truncates rounds the quotient up. With n = 200 and m
		// = 128, t is 327 and 327 / 128 = 2.55 gives 2; with n = 128, t is 255 and the result is
		// 1, not 2.
		const BuiltinExpr t = n + m - BuiltinValue(1u);
		// Both conversions are unsigned. A float holds integers exactly up to 2^24, so the count
		// can be relied on while t stays within that range.
		const BuiltinExpr q = t.ConvertTo(builder.getFloatTy(), false) / m.ConvertTo(builder.getFloatTy(), false);
		return q.ConvertTo(t.Type(), false);
	}

	/* The value converted to the function's return type. */
	void ReturnDirectly(const BuiltinExpr &value) { Return(value); }

	// Calls a back-end primitive, again typed with the function's own return type, and without the
	// ReadNone attribute of the queries. A handler whose primitive returns something else, such as
	// the election, calls CallBuiltin itself.
	BuiltinExpr Primitive(llvm::StringRef name, llvm::ArrayRef<BuiltinValue> operands)
	{
		return CallBuiltin(name, operands, function->getReturnType());
	}
};

// The smaller of the enqueued work-group's item count and 128: 8 x 4 x 1 gives 32, 256 gives 128.
// The enqueued size is used so that a smaller remainder work-group reports the same maximum as the
// others. The other geometry queries call this one by name, so its body must not call them back:
// the expansion would become recursive.
class GetMaxSubGroupSizeBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override
	{
		const BuiltinExpr n = WorkGroupItems(kGetEnqueuedLocalSize);
		Return(BuildSelect(*this, n < BuiltinValue(kMaxSubGroupSize), n, BuiltinValue(kMaxSubGroupSize)));
	}
};

// Counts with the actual local size, so a remainder work-group may have fewer sub-groups than the
// enqueued form reports. With 300 items enqueued and 100 in the remainder group, this returns 1
// there and the enqueued form returns 3.
class GetNumSubGroupsBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override { Return(SubGroupCount(kGetLocalSize)); }
};

// The same ceiling over the enqueued size, which gives one answer for the whole range even where
// the work-groups differ in size.
class GetEnqueuedNumSubGroupsBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override { Return(SubGroupCount(kGetEnqueuedLocalSize)); }
};

// Every sub-group but the last is full. With 200 items and m = 128 there are 2 sub-groups: id 0
// gets 128, and id 1 gets 200 - 128 * 1 = 72. If m divides the item count, the remainder formula
// yields m itself: 256 - 128 = 128.
class GetSubGroupSizeBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override
	{
		const BuiltinExpr n = WorkGroupItems(kGetLocalSize);
		const BuiltinExpr m = MaxSubGroupSize();
		// The count and the id are fetched through their own built-ins, so the size agrees with
		// what a kernel reads from them. The count must be the one of the actual local size; the
		// enqueued count would make the last sub-group of a remainder work-group go unnoticed.
		const BuiltinExpr k = Uint32(CallBuiltin(kGetNumSubGroups, {}, function->getReturnType(), ReadNone()));
		const BuiltinExpr id = Uint32(CallBuiltin(kGetSubGroupId, {}, function->getReturnType(), ReadNone()));
		const BuiltinExpr last = k - BuiltinValue(1u);
		const BuiltinCondition isLast = id == last;
		const BuiltinExpr rest = n - m * last;
		Return(BuildSelect(*this, isLast, rest, m));
	}
};

// Divides the local linear id by the maximum size and drops the fraction: id 130 with m = 128
// gives 1.02, hence sub-group 1. A maximum below 128 means that the whole enqueued work-group fits
// in one sub-group, where the quotient stays below 1; otherwise the divisor is 128, a power of
// two, which divides a float without rounding.
class GetSubGroupIdBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override
	{
		const BuiltinExpr linear = Uint32(CallBuiltin(kGetLocalLinearId, {}, SizeType(), ReadNone()));
		const BuiltinExpr m = MaxSubGroupSize();
		const BuiltinExpr q = linear.ConvertTo(builder.getFloatTy(), false) / m.ConvertTo(builder.getFloatTy(), false);
		Return(q.ConvertTo(builder.getInt32Ty(), false));
	}
};

// Takes the lane number from the back end instead of deriving it from the linear id. Rotations
// read it through get_sub_group_local_id, so both see the same numbering.
class GetSubGroupLocalIdBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override
	{
		Return(Uint32(CallBuiltin(kGetInstanceNumForSubgroup, {}, function->getReturnType(), ReadNone())));
	}
};

// One handler for the plain, xor, up and down shuffles, told apart by what follows the stem of the
// name.
class SubGroupShuffleBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override
	{
		const llvm::StringRef base = nameRecord.baseName;
		llvm::StringRef suffix;
		if (IsGlslName(base))
		{
			// The stem "ZUL::subgroup_shuffle" has 21 characters and "sub_group_shuffle" 17. The
			// size tests keep drop_front within the string; a shorter name gives an empty suffix
			// and thus the plain shuffle.
			suffix = base.size() > 20 ? base.drop_front(21) : llvm::StringRef();
		}
		else
		{
			suffix = base.size() > 16 ? base.drop_front(17) : llvm::StringRef();
		}
		// Down is the fallback, not a match on "_down": a new suffix needs its own case here, or
		// it silently becomes a downward shuffle.
		const char *primitive = suffix.empty()     ? kShuffle
		                        : suffix == "_xor" ? "::ZUL::subgroupShuffleXor"
		                        : suffix == "_up"  ? "::ZUL::subgroupShuffleUp"
		                                           : "::ZUL::subgroupShuffleDown";
		const BuiltinExpr value = NamedArgument(0, "value");
		const BuiltinExpr index = NamedArgument(1, "index");
		Return(Primitive(primitive, {value, index, Uint32Constant(kMaxSubGroupSize)}));
	}
};

/*
 * A rotation reads lane (id + delta) mod width. The remainder is taken so
 * that it never goes below zero: a negative delta rotates the other way
 * instead of naming a lane that does not exist.
 */
class SubGroupRotateBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override
	{
		const llvm::StringRef suffix = nameRecord.baseName.drop_front(std::min<size_t>(10, nameRecord.baseName.size()));
		// What is left after the ten characters of "sub_group_" begins with "clustered" for the
		// form with a third operand. That operand may only be named when this holds.
		const bool clustered = suffix.size() >= 9 && suffix.startswith("clustered");
		const BuiltinExpr value = NamedArgument(0, "value");
		const BuiltinExpr delta = NamedArgument(1, "delta");
		llvm::AttributeList attributes = ReadNone().addFnAttribute(builder.getContext(), llvm::Attribute::WillReturn);
		const BuiltinExpr lid = CallBuiltin(kGetSubGroupLocalId, {}, builder.getInt32Ty(), attributes);
		// Delta is read as signed, so that 0xFFFFFFFF means one lane backwards.
		const BuiltinExpr signedDelta = delta.CastTo(builder.getInt32Ty(), true);
		BuiltinExpr index = lid;
		if (clustered)
		{
			const BuiltinExpr size = NamedArgument(2, "clustersize").CastTo(builder.getInt32Ty(), true);
			// The mask needs a cluster size that is a power of two. With id 6, size 4 and delta 3,
			// lane is 2 and base is 4; (2 + 3) mod 4 = 1, so lane 5 is read, which is still in the
			// cluster of lanes 4 to 7.
			const BuiltinExpr lane = lid & (size - BuiltinValue(1));
			const BuiltinExpr base = lid - lane;
			index = base + NonNegativeRemainder(lane + signedDelta, size);
		}
		else
		{
			const BuiltinExpr width = Int32Constant(static_cast<int32_t>(kMaxSubGroupSize));
			index = NonNegativeRemainder(lid + signedDelta, width);
		}
		Return(Primitive(kShuffle, {value, index, Uint32Constant(kMaxSubGroupSize)}));
	}

  private:
	// The first remainder lies between -(width - 1) and width - 1, adding width makes it positive,
	// and the second brings it back below width: for -1 and 128 the steps are -1, 127, 127.
	// Reducing x first also keeps the addition from overflowing for a large x. Width must not be
	// zero.
	BuiltinExpr NonNegativeRemainder(const BuiltinExpr &x, const BuiltinExpr &width)
	{
		return ((x % width) + width) % width;
	}
};

// Each lane offers its own instance number and gets back that of the first lane; the comparison
// holds in the one lane whose number was broadcast. The i1 result is left to Return to convert.
class SubGroupElectBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override
	{
		const BuiltinExpr n = CallBuiltin(kGetInstanceNum, {}, builder.getInt32Ty(), ReadNone());
		const BuiltinValue operands[] = {n};
		const BuiltinExpr first = CallBuiltin(kBroadcastFirst, operands, builder.getInt32Ty());
		Return(BuiltinExpr(this, false, builder.CreateICmpEQ(n.Value(), first.Value())));
	}
};

// A quad is a cluster of four lanes, so the clustered broadcast does the work with a constant
// size; the second operand is passed on as it came.
class SubGroupQuadBroadcastBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override
	{
		const BuiltinExpr value = NamedArgument(0, "value");
		Return(Primitive(kBroadcastClustered, {value, Argument(1), Int32Constant(kQuadSize)}));
	}
};

// The partner lane is the own number with some of its two low bits flipped, which cannot leave the
// quad. Mask 1 pairs 0 with 1 and 2 with 3, mask 2 pairs 0 with 2 and 1 with 3, and mask 3 pairs 0
// with 3 and 1 with 2. Lane 6 thus reads 7, 4 or 5.
class SubGroupQuadSwapBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override
	{
		const llvm::StringRef base = nameRecord.baseName;
		uint32_t mask = 3;
		// The direction starts at character 23, hence the lengths 33 and 31. The length is tested
		// first because substr would otherwise accept shorter names; any name that matches neither
		// keeps the diagonal mask 3.
		if (base.size() == 33 && base.substr(23) == "horizontal")
		{
			mask = 1;
		}
		else if (base.size() == 31 && base.substr(23) == "vertical")
		{
			mask = 2;
		}
		const BuiltinExpr value = NamedArgument(0, "value");
		const BuiltinExpr n = CallBuiltin(kGetInstanceNum, {}, builder.getInt32Ty(), ReadNone());
		const BuiltinExpr lane(this, false, builder.CreateXor(n.Value(), builder.getInt32(mask)));
		Return(Primitive(kShuffle, {value, lane, Uint32Constant(kQuadSwapMode)}));
	}
};

enum class Collective
{
	Broadcast,
	ClusteredReduce,
	Any,
	AllEqual,
	All,
	Reduce,
	InclusiveScan,
	ExclusiveScan,
};

// Indexed by Operation: the two lists must keep the same order, or a built-in would call the
// primitive of another operation.
const char *const kOperations[] = {"Add", "Mul", "Min", "Max", "And", "Or", "Xor"};
enum Operation : size_t
{
	OP_ADD,
	OP_MUL,
	OP_MIN,
	OP_MAX,
	OP_AND,
	OP_OR,
	OP_XOR,
};

// Matches prefixes, so whatever follows the operation in the name is ignored. Xor is the fallback
// and covers "xor", "logical_xor" and any unknown word.
Operation OperationOf(llvm::StringRef word)
{
	if (word.startswith("add"))
	{
		return OP_ADD;
	}
	if (word.startswith("mul"))
	{
		return OP_MUL;
	}
	if (word.startswith("min"))
	{
		return OP_MIN;
	}
	if (word.startswith("max"))
	{
		return OP_MAX;
	}
	if (word.startswith("and") || word.startswith("logical_and"))
	{
		return OP_AND;
	}
	if (word.startswith("or") || word.startswith("logical_or"))
	{
		return OP_OR;
	}
	return OP_XOR;
}

// Breaks the name into a kind and an operation word, then returns through a fixed primitive or one
// whose name is put together from the two.
class SubGroupCollectiveBuiltin : public SubGroupWriter
{
  public:
	using SubGroupWriter::SubGroupWriter;
	void Run() override
	{
		const llvm::StringRef base = nameRecord.baseName;
		const bool glsl = IsGlslName(base);
		const size_t prefix = glsl ? 14 : 10;
		llvm::StringRef rest = base.size() >= prefix ? base.drop_front(prefix) : llvm::StringRef();
		// The non-uniform forms use the same primitives, so the 12 characters are dropped and the
		// rest is parsed alike.
		if (rest.startswith("non_uniform_"))
		{
			rest = rest.drop_front(12);
		}
		const BuiltinExpr elem = NamedArgument(0, "elem");
		Collective kind = Collective::ExclusiveScan;
		llvm::StringRef word;
		if (rest.startswith("broadcast"))
		{
			kind = Collective::Broadcast;
		}
		else if (rest.startswith("clustered_reduce"))
		{
			kind = Collective::ClusteredReduce;
			word = rest.drop_front(std::min<size_t>(17, rest.size()));
		}
		else if (rest.startswith("any"))
		{
			// The order of these tests matters: "all_equal" also begins with "all" and has to be
			// tried before it.
			kind = Collective::Any;
		}
		else if (rest.startswith("all_equal"))
		{
			kind = Collective::AllEqual;
		}
		else if (rest.startswith("all"))
		{
			kind = Collective::All;
		}
		else if (rest.startswith("reduce"))
		{
			kind = Collective::Reduce;
			word = rest.drop_front(std::min<size_t>(7, rest.size()));
		}
		else
		{
			// "scan_inclusive_" and "scan_exclusive_" both have 15 characters, so one cut serves
			// both; the min keeps it within a shorter name. Anything unrecognised ends up as an
			// exclusive scan.
			kind = rest.startswith("scan_inclusive") ? Collective::InclusiveScan : Collective::ExclusiveScan;
			word = rest.drop_front(std::min<size_t>(15, rest.size()));
		}

		// The kinds without an operation return from here; reductions and scans go on below.
		switch (kind)
		{
		case Collective::Broadcast:
			if (rest.drop_front(9).startswith("_first"))
			{
				Return(Primitive(kBroadcastFirst, {elem}));
				return;
			}
			Return(Primitive(kBroadcast, {elem, NamedArgument(1, "instanceID").CastTo(builder.getInt32Ty(), false)}));
			return;
		case Collective::Any:
			Return(Primitive("::ZUL::subgroupAny", {elem}));
			return;
		case Collective::AllEqual:
			Return(Primitive("::ZUL::subgroupEqual", {elem}));
			return;
		case Collective::All:
			Return(Primitive("::ZUL::subgroupAll", {elem}));
			return;
		default:
			break;
		}

		const Operation operation = OperationOf(word);
		const char *family = kind == Collective::ClusteredReduce ? "ClusteredReduce"
		                     : kind == Collective::Reduce        ? "Reduce"
		                     : kind == Collective::InclusiveScan ? "Inclusive"
		                                                         : "Exclusive";
		// For example, "sub_group_scan_inclusive_max" leaves the word "max" and gives
		// "::ZUL::subgroupInclusiveMax".
		const std::string primitive = std::string("::ZUL::subgroup") + family + kOperations[operation];
		const bool logical = word.startswith("logical_and") || word.startswith("logical_xor");
		if (kind != Collective::ClusteredReduce)
		{
			// The operand goes in as a condition, not as its integer value: a bitwise and of 1 and
			// 2 is 0 although both are true.
			if (logical)
			{
				Return(LogicalResult(Primitive(primitive, {BuiltinCondition(elem)}), glsl && operation == OP_XOR));
				return;
			}
			Return(Primitive(primitive, {elem}));
			return;
		}
		// Read only now, since the other kinds that get this far have no second operand.
		const BuiltinExpr clusterSize = NamedArgument(1, "clustersize");
		if (logical && glsl)
		{
			Return(LogicalResult(Primitive(primitive, {BuiltinCondition(elem), clusterSize}), operation == OP_XOR));
			return;
		}
		if (logical)
		{
			Return(Primitive(primitive, {BuiltinCondition(elem), clusterSize}));
			return;
		}
		Return(Primitive(primitive, {elem, clusterSize}));
	}

  private:
	/* A condition returns as 0 or 1; a GLSL xor is widened explicitly. */
	BuiltinExpr LogicalResult(const BuiltinExpr &result, bool zeroExtend)
	{
		const BuiltinCondition condition(result);
		if (zeroExtend)
		{
			return BuiltinExpr(this, false, builder.CreateZExt(condition.Value(), function->getReturnType()));
		}
		return condition;
	}
};

// A prefetch is a hint without effect on results, so an empty body is a valid expansion.
class PrefetchBuiltin : public BuiltinWriter
{
  public:
	explicit PrefetchBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override { ReturnVoid(); }
};

} // namespace

// The handlers sit in the unnamed namespace, so other files reach them through these factories,
// one for each handler class.
void GetMaxSubGroupSizeFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetMaxSubGroupSizeBuiltin>(context);
}

void GetNumSubGroupsFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetNumSubGroupsBuiltin>(context);
}

void GetEnqueuedNumSubGroupsFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetEnqueuedNumSubGroupsBuiltin>(context);
}

void GetSubGroupSizeFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetSubGroupSizeBuiltin>(context);
}

void GetSubGroupIdFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetSubGroupIdBuiltin>(context);
}

void GetSubGroupLocalIdFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetSubGroupLocalIdBuiltin>(context);
}

// Serves several built-in names; the handler reads the name again to choose the primitive. The
// same holds for rotations, quad swaps and collectives.
void SubGroupShuffleFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupShuffleBuiltin>(context);
}

void SubGroupRotateFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupRotateBuiltin>(context);
}

void SubGroupElectFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupElectBuiltin>(context);
}

void SubGroupQuadBroadcastFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupQuadBroadcastBuiltin>(context);
}

void SubGroupQuadSwapFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupQuadSwapBuiltin>(context);
}

void SubGroupCollectiveFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupCollectiveBuiltin>(context);
}

void PrefetchFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<PrefetchBuiltin>(context);
}
