/*
 * Event, copy and address-space built-ins. The device tracks events and
 * asynchronous copies itself: a copy is one target intrinsic completed at
 * the next barrier, so the returned event is null, and the event built-ins
 * have next to nothing to write. A generic pointer carries no tag of the
 * memory it points at, so the casts out of it are plain casts.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>

namespace
{

class SetUserEventStatusBuiltin : public BuiltinWriter
{
  public:
	explicit SetUserEventStatusBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override { ReturnVoid(); }
};

/* __to_global, __to_local and __to_private. */
class ToAddressSpaceBuiltin : public BuiltinWriter
{
  public:
	explicit ToAddressSpaceBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr source = NamedArgument(0, "src1");
		/* A pointer already in the wanted space needs no cast at all. */
		Return(BuiltinExpr(this, false,
		                   builder.CreatePointerBitCastOrAddrSpaceCast(source.Value(), function->getReturnType())));
	}
};

class AsyncWorkGroupCopyBuiltin : public BuiltinWriter
{
  public:
	explicit AsyncWorkGroupCopyBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr destination = NamedArgument(0, "dst");
		const BuiltinExpr source = NamedArgument(1, "src");
		const BuiltinExpr count = NamedArgument(2, "numElements");
		const BuiltinValue operands[] = {destination, source, count.CastTo(builder.getInt32Ty(), Argument(2).isSigned)};
		CallIntrinsic(QluIntrinsic::asynccopy, operands, 3);
		Return(BuiltinExpr(this, false, llvm::Constant::getNullValue(function->getReturnType())));
	}
};

class EnqueueMarkerBuiltin : public BuiltinWriter
{
  public:
	explicit EnqueueMarkerBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override { Return(Int32Constant(0)); }
};

/* Profiling is not measured on the device: both counters read one. */
class CaptureEventProfilingInfoBuiltin : public BuiltinWriter
{
  public:
	explicit CaptureEventProfilingInfoBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr value = NamedArgument(2, "value");
		const unsigned addressSpace = value.Type()->getScalarType()->getPointerAddressSpace();
		llvm::Type *counters = builder.getInt64Ty()->getPointerTo(addressSpace);
		llvm::Value *pointer = value.CastTo(counters, false).Value();
		for (uint64_t element = 0; element < 2; ++element)
		{
			builder.CreateStore(builder.getInt64(1),
			                    builder.CreateConstGEP1_64(builder.getInt64Ty(), pointer, element));
		}
		ReturnVoid();
	}
};

class TranslateSamplerInitializerBuiltin : public BuiltinWriter
{
  public:
	explicit TranslateSamplerInitializerBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override { Return(NamedArgument(0, "samplerVal")); }
};

} // namespace

void SetUserEventStatusFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SetUserEventStatusBuiltin>(context);
}

void ToAddressSpaceFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<ToAddressSpaceBuiltin>(context);
}

void AsyncWorkGroupCopyFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<AsyncWorkGroupCopyBuiltin>(context);
}

void EnqueueMarkerFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<EnqueueMarkerBuiltin>(context);
}

void CaptureEventProfilingInfoFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<CaptureEventProfilingInfoBuiltin>(context);
}

void TranslateSamplerInitializerFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<TranslateSamplerInitializerBuiltin>(context);
}
