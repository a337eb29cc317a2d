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

	/* A basic built-in called by name, cut to 32 bits, unsigned. */
	BuiltinExpr Basic(llvm::StringRef name, const BuiltinValue &operand)
	{
		const BuiltinValue operands[] = {operand};
		return CallBuiltin(name, operands, function->getReturnType(), ReadNone()).CastTo(builder.getInt32Ty(), false);
	}
};

/* Returns one back-end query of the (named) dimension argument. */
class DimensionQueryBuiltin : public WorkItemWriter
{
  public:
	DimensionQueryBuiltin(const BuiltinCallContext &context, const char *callee)
		: WorkItemWriter(context), callee(callee)
	{
	}
	void Run() override
	{
		const BuiltinValue operands[] = {NamedArgument(0, kDimension)};
		Return(Query(callee, operands));
	}

  protected:
	const char *callee;
};

class GetWorkDimBuiltin : public WorkItemWriter
{
  public:
	using WorkItemWriter::WorkItemWriter;
	void Run() override { Return(Query(kGetWorkDim, {})); }
};

class GetNumGroupsBuiltin : public DimensionQueryBuiltin
{
  public:
	explicit GetNumGroupsBuiltin(const BuiltinCallContext &context) : DimensionQueryBuiltin(context, kGetNumGroups) {}
};

class GetGlobalSizeBuiltin : public DimensionQueryBuiltin
{
  public:
	explicit GetGlobalSizeBuiltin(const BuiltinCallContext &context) : DimensionQueryBuiltin(context, kGetGlobalSize) {}
};

class GetGlobalOffsetBuiltin : public DimensionQueryBuiltin
{
  public:
	explicit GetGlobalOffsetBuiltin(const BuiltinCallContext &context)
		: DimensionQueryBuiltin(context, kGetGlobalOffset)
	{
	}
};

class GetEnqueuedLocalSizeBuiltin : public DimensionQueryBuiltin
{
  public:
	explicit GetEnqueuedLocalSizeBuiltin(const BuiltinCallContext &context)
		: DimensionQueryBuiltin(context, kGetEnqueuedLocalSize)
	{
	}
};

class GetLocalSizeBuiltin : public DimensionQueryBuiltin
{
  public:
	explicit GetLocalSizeBuiltin(const BuiltinCallContext &context)
		: DimensionQueryBuiltin(context, kGetEnqueuedLocalSize)
	{
	}
	void Run() override
	{
		callee = actualLocalSize ? kGetActualLocalSize : kGetEnqueuedLocalSize;
		DimensionQueryBuiltin::Run();
	}

	bool actualLocalSize = false;
};

/* The group and local ids: one target intrinsic, inlined everywhere. */
class IntrinsicIdBuiltin : public WorkItemWriter
{
  public:
	IntrinsicIdBuiltin(const BuiltinCallContext &context, QluIntrinsic intrinsic)
		: WorkItemWriter(context), intrinsic(intrinsic)
	{
	}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinValue operands[] = {Argument(0)};
		Return(CallIntrinsic(intrinsic, operands, 1));
	}

  private:
	QluIntrinsic intrinsic;
};

class GetGroupIdBuiltin : public IntrinsicIdBuiltin
{
  public:
	explicit GetGroupIdBuiltin(const BuiltinCallContext &context)
		: IntrinsicIdBuiltin(context, QluIntrinsic::ugetgroupid)
	{
	}
};

class GetLocalIdBuiltin : public IntrinsicIdBuiltin
{
  public:
	explicit GetLocalIdBuiltin(const BuiltinCallContext &context)
		: IntrinsicIdBuiltin(context, QluIntrinsic::ugetlocalid)
	{
	}
};

class GetGlobalIdBuiltin : public WorkItemWriter
{
  public:
	using WorkItemWriter::WorkItemWriter;
	void Run() override
	{
		/* The enqueued size, not the local size: the ids of a partial
		 * last group continue those of the full groups before it. */
		const BuiltinExpr l = Basic("get_local_id", NamedArgument(0, kDimension));
		const BuiltinExpr e = Basic("get_enqueued_local_size", NamedArgument(0, kDimension));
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
		const BuiltinExpr x0 = Basic("get_global_id", Uint32Constant(0));
		const BuiltinExpr x1 = Basic("get_global_id", Uint32Constant(1));
		const BuiltinExpr x2 = Basic("get_global_id", Uint32Constant(2));
		const BuiltinExpr f0 = Basic("get_global_offset", Uint32Constant(0));
		const BuiltinExpr f1 = Basic("get_global_offset", Uint32Constant(1));
		const BuiltinExpr f2 = Basic("get_global_offset", Uint32Constant(2));
		const BuiltinExpr s0 = Basic("get_global_size", Uint32Constant(0));
		const BuiltinExpr s1 = Basic("get_global_size", Uint32Constant(1));
		const BuiltinExpr t = ((x2 - f2) * s1) * s0;
		const BuiltinExpr u = (x1 - f1) * s0;
		const BuiltinExpr sum = t + u;
		Return(sum + (x0 - f0));
	}
};

/* The linear id within the group, by the local or the enqueued size. */
class LocalLinearIdBuiltin : public WorkItemWriter
{
  public:
	LocalLinearIdBuiltin(const BuiltinCallContext &context, const char *sizeName)
		: WorkItemWriter(context), sizeName(sizeName)
	{
	}
	void Run() override
	{
		const BuiltinExpr l0 = Basic("get_local_id", Uint32Constant(0));
		const BuiltinExpr l1 = Basic("get_local_id", Uint32Constant(1));
		const BuiltinExpr l2 = Basic("get_local_id", Uint32Constant(2));
		const BuiltinExpr s0 = Basic(sizeName, Uint32Constant(0));
		const BuiltinExpr s1 = Basic(sizeName, Uint32Constant(1));
		const BuiltinExpr plane = (l2 * s1) * s0;
		Return((plane + (l1 * s0)) + l0);
	}

  private:
	const char *sizeName;
};

class GetLocalLinearIdBuiltin : public LocalLinearIdBuiltin
{
  public:
	explicit GetLocalLinearIdBuiltin(const BuiltinCallContext &context)
		: LocalLinearIdBuiltin(context, "get_local_size")
	{
	}
};

class GetEnqueuedLocalLinearIdBuiltin : public LocalLinearIdBuiltin
{
  public:
	explicit GetEnqueuedLocalLinearIdBuiltin(const BuiltinCallContext &context)
		: LocalLinearIdBuiltin(context, "get_enqueued_local_size")
	{
	}
};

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
