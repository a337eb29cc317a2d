/*
 * The OpenCL work-item functions. The back end supplies six quantities
 * through body-less "::ZUL:Get..." functions and the group and local ids
 * through two target intrinsics; the global id and the linear ids are
 * composed from the basic built-ins, called by name so that the pass writes
 * those on its next sweep. The arithmetic is 32-bit: sizes reach the
 * kernel as 32-bit values, and a call result is sign-extended to size_t.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

#include <llvm/IR/Function.h>

namespace
{

const char kGetWorkDim[] = "::ZUL:GetWorkDim";
const char kGetNumGroups[] = "::ZUL:GetNumGroups";
const char kGetGlobalSize[] = "::ZUL:GetGlobalSize";
const char kGetGlobalOffset[] = "::ZUL:GetGlobalOffset";
const char kGetEnqueuedLocalSize[] = "::ZUL:GetEnqueuedLocalSize";
const char kGetActualLocalSize[] = "::ZUL:GetActualLocalSize";

const char kDimension[] = "dimension";
const char kGetLocalSize[] = "get_local_size";
const char kGetEnqueuedLocalSizeBuiltin[] = "get_enqueued_local_size";

/* The common part of the handlers: calls made with `readnone`. */
class WorkItemWriter : public BuiltinWriter
{
  public:
	explicit WorkItemWriter(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

  protected:
	llvm::AttributeList ReadNone()
	{
		return llvm::AttributeList::get(builder.getContext(), llvm::AttributeList::FunctionIndex,
		                                {llvm::Attribute::ReadNone});
	}

	/* A back-end query: an i32 result, flagged signed like every call. */
	BuiltinExpr Query(llvm::StringRef callee, llvm::ArrayRef<BuiltinValue> operands)
	{
		return CallBuiltin(callee, operands, builder.getInt32Ty(), ReadNone());
	}

	/* Returns the query of the (named) dimension argument. */
	void ReturnDimensionQuery(const char *callee)
	{
		const BuiltinValue operands[] = {NamedArgument(0, kDimension)};
		Return(Query(callee, operands));
	}

	/* A basic built-in called by name, cut to 32 bits, unsigned. */
	BuiltinExpr Basic(llvm::StringRef name, const BuiltinValue &operand)
	{
		const BuiltinValue operands[] = {operand};
		return CallBuiltin(name, operands, function->getReturnType(), ReadNone()).CastTo(builder.getInt32Ty(), false);
	}

	/* The basic built-in for dimensions 0 to count - 1, called in order. */
	llvm::SmallVector<BuiltinExpr, 3> PerDimension(llvm::StringRef name, uint32_t count)
	{
		llvm::SmallVector<BuiltinExpr, 3> values;
		for (uint32_t dimension = 0; dimension < count; ++dimension)
		{
			values.push_back(Basic(name, Uint32Constant(dimension)));
		}
		return values;
	}
};

template <const char *Callee>
class DimensionQueryBuiltin : public WorkItemWriter
{
  public:
	using WorkItemWriter::WorkItemWriter;
	void Run() override { ReturnDimensionQuery(Callee); }
};

using GetNumGroupsBuiltin = DimensionQueryBuiltin<kGetNumGroups>;
using GetGlobalSizeBuiltin = DimensionQueryBuiltin<kGetGlobalSize>;
using GetGlobalOffsetBuiltin = DimensionQueryBuiltin<kGetGlobalOffset>;
using GetEnqueuedLocalSizeBuiltin = DimensionQueryBuiltin<kGetEnqueuedLocalSize>;

class GetWorkDimBuiltin : public WorkItemWriter
{
  public:
	using WorkItemWriter::WorkItemWriter;
	void Run() override { Return(Query(kGetWorkDim, {})); }
};

class GetLocalSizeBuiltin : public WorkItemWriter
{
  public:
	using WorkItemWriter::WorkItemWriter;
	void Run() override { ReturnDimensionQuery(actualLocalSize ? kGetActualLocalSize : kGetEnqueuedLocalSize); }

	bool actualLocalSize = false;
};

/* The group and local ids: one target intrinsic, inlined everywhere. */
template <QluIntrinsic Intrinsic>
class IntrinsicIdBuiltin : public WorkItemWriter
{
  public:
	using WorkItemWriter::WorkItemWriter;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinValue operands[] = {Argument(0)};
		Return(CallIntrinsic(Intrinsic, operands, 1));
	}
};

using GetGroupIdBuiltin = IntrinsicIdBuiltin<QluIntrinsic::ugetgroupid>;
using GetLocalIdBuiltin = IntrinsicIdBuiltin<QluIntrinsic::ugetlocalid>;

class GetGlobalIdBuiltin : public WorkItemWriter
{
  public:
	using WorkItemWriter::WorkItemWriter;
	void Run() override
	{
		/* The enqueued size, not the local size: the ids of a partial
		 * last group continue those of the full groups before it. */
		const BuiltinExpr l = Basic("get_local_id", NamedArgument(0, kDimension));
		const BuiltinExpr e = Basic(kGetEnqueuedLocalSizeBuiltin, NamedArgument(0, kDimension));
		const BuiltinExpr g = Basic("get_group_id", NamedArgument(0, kDimension));
		const BuiltinExpr o = Basic("get_global_offset", NamedArgument(0, kDimension));
		Return(((e * g) + l) + o);
	}
};

class GetGlobalLinearIdBuiltin : public WorkItemWriter
{
  public:
	using WorkItemWriter::WorkItemWriter;
	void Run() override
	{
		const auto x = PerDimension("get_global_id", 3);
		const auto f = PerDimension("get_global_offset", 3);
		const auto s = PerDimension("get_global_size", 2);
		const BuiltinExpr t = ((x[2] - f[2]) * s[1]) * s[0];
		const BuiltinExpr u = (x[1] - f[1]) * s[0];
		const BuiltinExpr sum = t + u;
		Return(sum + (x[0] - f[0]));
	}
};

/* The linear id within the group, by the local or the enqueued size. */
template <const char *SizeName>
class LocalLinearIdBuiltin : public WorkItemWriter
{
  public:
	using WorkItemWriter::WorkItemWriter;
	void Run() override
	{
		const auto l = PerDimension("get_local_id", 3);
		const auto s = PerDimension(SizeName, 2);
		const BuiltinExpr plane = (l[2] * s[1]) * s[0];
		Return((plane + (l[1] * s[0])) + l[0]);
	}
};

using GetLocalLinearIdBuiltin = LocalLinearIdBuiltin<kGetLocalSize>;
using GetEnqueuedLocalLinearIdBuiltin = LocalLinearIdBuiltin<kGetEnqueuedLocalSizeBuiltin>;

} // namespace

void GetWorkDimFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetWorkDimBuiltin>(context);
}

void GetNumGroupsFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetNumGroupsBuiltin>(context);
}

void GetGlobalSizeFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetGlobalSizeBuiltin>(context);
}

void GetGlobalOffsetFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetGlobalOffsetBuiltin>(context);
}

void GetEnqueuedLocalSizeFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetEnqueuedLocalSizeBuiltin>(context);
}

void GetLocalSizeFactory(const BuiltinCallContext *context)
{
	GetLocalSizeBuiltin handler(*context);
	handler.actualLocalSize = context->actualLocalSize;
	handler.Run();
	handler.Finish();
}

void GetGroupIdFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetGroupIdBuiltin>(context);
}

void GetLocalIdFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetLocalIdBuiltin>(context);
}

void GetGlobalIdFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetGlobalIdBuiltin>(context);
}

void GetGlobalLinearIdFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetGlobalLinearIdBuiltin>(context);
}

void GetLocalLinearIdFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetLocalLinearIdBuiltin>(context);
}

void GetEnqueuedLocalLinearIdFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetEnqueuedLocalLinearIdBuiltin>(context);
}
