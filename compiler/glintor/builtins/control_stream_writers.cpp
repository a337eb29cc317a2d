/*
 * Default bodies of the two buffer functions of device-side enqueue, for
 * modules that do not define them.
 *
 * The allocator takes words from a device buffer that never wraps: it holds
 * NumMaxChildren allocations of Size words each, every one starting at a
 * multiple of Align. An allocation that would end past that space, or that
 * would start behind the buffer's read offset (a write offset the reader has
 * overtaken is no offset to write at), takes nothing and sets *pError to
 * the header's CLK_DEVICE_QUEUE_FULL; the caller writes nothing then. The
 * write offset moves by compare-exchange, so concurrent enqueues never share
 * words and a failed request leaves the offset alone.
 *
 * The control stream packs each local-size component minus one into a
 * 10-bit field; every component is masked to its field so that no value
 * reaches a neighbouring one. The enqueue refuses sizes the field cannot
 * hold before it gets here.
 */
#include "builtins/enqueue_builtins.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>

namespace
{

/* ((v - 1) masked to 10 bits) for each component, first in bits 20 to 29. */
BuiltinExpr PackSizes(BuiltinWriter &writer, llvm::Value *record, uint32_t field)
{
	const uint32_t mask = CTRL_STREAM_MAX_SIZE - 1;
	BuiltinExpr packed = writer.Uint32Constant(0);
	for (uint32_t component = 0; component < 3; ++component)
	{
		const BuiltinExpr v(&writer, false, writer.builder.CreateExtractValue(record, {field, component}));
		const BuiltinExpr bits = (v - BuiltinValue(1u)) & BuiltinValue(mask);
		packed = packed | (bits << BuiltinValue((2 - component) * CTRL_STREAM_SIZE_BITS));
	}
	return packed;
}

} // namespace

void CtrlBufferSpaceWriter::Run()
{
	/* Offsets, sizes and counts are all unsigned words. */
	auto word = [this](uint32_t index, llvm::StringRef name)
	{
		BuiltinExpr argument = NamedArgument(index, name);
		argument.isSigned = false;
		return argument;
	};
	const BuiltinExpr writeOffset = word(0, "cbufWriteOffset");
	const BuiltinExpr size = word(1, "Size");
	const BuiltinExpr maxChildren = word(2, "NumMaxChildren");
	const BuiltinExpr readOffset = word(3, "CBUFReadOffset");
	const BuiltinExpr error = word(4, "pError");
	const BuiltinExpr align = word(5, "Align");
	llvm::Type *i64 = builder.getInt64Ty();

	BuiltinVariable result = DeclareUint32Variable("WriteOffset");
	BuiltinVariable observed = DeclareUint32Variable("Observed");
	BuiltinVariable pending = DeclareUint32Variable("Pending");
	BuiltinVariable readable = DeclareUint32Variable("ReadOffsetBehind");
	result = 0u;
	pending = 1u;

	/* Align 0 means no alignment, like 1. */
	const BuiltinExpr step = BuildSelect(*this, align == BuiltinValue(0u), BuiltinValue(1u), align).CastTo(i64, false);
	const BuiltinExpr words = size.CastTo(i64, false);
	const BuiltinExpr slot = ((words + step - BuiltinValue(1ull)) / step) * step;
	const BuiltinExpr divisor = BuildSelect(*this, slot == BuiltinValue(0ull), BuiltinValue(1ull), slot);
	const BuiltinExpr children = maxChildren.CastTo(i64, false);

	llvm::LoadInst *first = builder.CreateLoad(builder.getInt32Ty(), writeOffset.Value(), "FirstObserved");
	first->setAtomic(llvm::AtomicOrdering::Monotonic);
	first->setAlignment(llvm::Align(4));
	observed = BuiltinExpr(this, false, first);

	While([&] { return BuiltinCondition(pending != BuiltinValue(0u)); }, "Allocate");
	{
		const BuiltinExpr start = ((observed.CastTo(i64, false) + step - BuiltinValue(1ull)) / step) * step;
		const BuiltinExpr end = start + words;
		readable = 1u;
		If(BuiltinCondition(BuiltinExpr(this, false, builder.CreateIsNotNull(readOffset.Value()))));
		{
			const BuiltinExpr read(this, false, builder.CreateLoad(builder.getInt32Ty(), readOffset.Value()));
			readable = (read <= observed).CastTo(builder.getInt32Ty(), false);
		}
		EndIf();
		/* Slots of the buffer up to the end of this allocation, counted by
		 * division so that no product can wrap; an empty request takes no
		 * slot. The new write offset must stay a 32-bit word offset. */
		const BuiltinExpr slots = (end + divisor - BuiltinValue(1ull)) / divisor;
		const BuiltinCondition full =
			BuiltinCondition(words != BuiltinValue(0ull)) && BuiltinCondition(slots > children);
		If(full || BuiltinCondition(end > BuiltinValue(0xFFFFFFFFull)) ||
		   BuiltinCondition(readable == BuiltinValue(0u)));
		{
			If(BuiltinCondition(BuiltinExpr(this, false, builder.CreateIsNotNull(error.Value()))));
			StoreTo(error, BuiltinValue(int32_t(ENQUEUE_DEVICE_QUEUE_FULL)));
			EndIf();
			pending = 0u;
		}
		Else();
		{
			llvm::Value *newOffset = end.CastTo(builder.getInt32Ty(), false).Value();
			llvm::AtomicCmpXchgInst *exchange =
				builder.CreateAtomicCmpXchg(writeOffset.Value(), observed.Load(), newOffset, llvm::MaybeAlign(4),
			                                llvm::AtomicOrdering::Monotonic, llvm::AtomicOrdering::Monotonic);
			const BuiltinExpr seen(this, false, builder.CreateExtractValue(exchange, 0));
			const BuiltinExpr taken(this, false, builder.CreateExtractValue(exchange, 1));
			If(BuiltinCondition(taken));
			{
				result = start.CastTo(builder.getInt32Ty(), false);
				pending = 0u;
			}
			Else();
			observed = seen;
			EndIf();
		}
		EndIf();
	}
	EndLoop();
	Return(result);
}

CtrlStreamWriter::CtrlStreamWriter(const BuiltinCallContext &context)
	: BuiltinWriter(context, nullptr), highPart(*this, nullptr, false), lowPart(*this, nullptr, false),
	  highPartG(*this, nullptr, false), lowPartG(*this, nullptr, false), highPartC(*this, nullptr, false),
	  lowPartC(*this, nullptr, false)
{
}

void CtrlStreamWriter::Run()
{
	const BuiltinExpr space = NamedArgument(0, "cbufSpace");
	const BuiltinExpr pre = NamedArgument(1, "preGeneratedCtrlStream");
	const BuiltinExpr length = NamedArgument(2, "CtrlStreamMemcpySize");
	const BuiltinExpr pdsWord = NamedArgument(3, "PDSDataSectionOffset");
	const BuiltinExpr pdsAddress = NamedArgument(4, "newChildPDSDataAddress");
	const BuiltinExpr ndrange = NamedArgument(5, "NDRange");
	const BuiltinExpr coefficients = NamedArgument(6, "CoefficientsUsed");
	BuiltinVariable i = DeclareUint32Variable("i");

	llvm::Value *record = builder.CreateLoad(ndrange.Type()->getPointerElementType(), ndrange.Value(), "ndrange");
	const BuiltinExpr f9(this, false, builder.CreateExtractValue(record, {NDRANGE_NON_UNIFORM}));

	i = 0u;
	ForLoop(i, 16u, 1u, "For");
	space[i] = pre[i];
	EndLoop();

	If(BuiltinCondition(f9));
	space[8u] = space[8u] | BuiltinValue(0x200000u);
	space[16u] = PackSizes(*this, record, NDRANGE_NON_UNIFORM_LOCAL_SIZE);
	EndIf();

	i = 16u;
	ForLoop(i, length, 1u, "For");
	space[i + f9] = pre[i];
	EndLoop();

	space[8u] = space[8u] | BuiltinValue(0x100000u);

	const unsigned addressSpace = pdsAddress.Type()->getPointerAddressSpace();
	const FunctionHandle &low = addressSpace == 5 ? lowPart : addressSpace == 2 ? lowPartC : lowPartG;
	const BuiltinExpr lowWord = low(pdsAddress);
	space[pdsWord] = ((lowWord >> BuiltinValue(4u)) << BuiltinValue(4u)) | BuiltinValue(2u);

	for (uint32_t component = 0; component < 3; ++component)
	{
		const BuiltinExpr groups(this, false, builder.CreateExtractValue(record, {NDRANGE_NUM_WGS, component}));
		space[11u + component] = groups - BuiltinValue(1u);
	}

	const BuiltinExpr packed = PackSizes(*this, record, NDRANGE_LOCAL_SIZE);
	const BuiltinExpr kept = space[14u] & BuiltinValue(0xF800u);
	const BuiltinExpr count = coefficients & BuiltinValue(0x7FFu);
	If(packed >= BuiltinValue(128u));
	space[14u] = count | BuiltinValue(0u) | kept;
	Else();
	space[14u] = count | (packed << BuiltinValue(25u)) | kept;
	EndIf();
	space[15u] = packed;
	ReturnVoid();
}

void WriteDefaultBufferBodies(const EnqueueRuntimeFunctions &runtime, const APIInfo *apiInfo)
{
	BuiltinCallContext call;
	call.apiInfo = apiInfo;
	if (runtime[CBUF_GET_BUFFER_SPACE]->isDeclaration())
	{
		call.function = runtime[CBUF_GET_BUFFER_SPACE];
		CtrlBufferSpaceWriter writer(call);
		writer.Run();
		writer.Finish();
	}
	if (runtime[CBUF_WRITE_CTRL_STREAM]->isDeclaration())
	{
		call.function = runtime[CBUF_WRITE_CTRL_STREAM];
		CtrlStreamWriter writer(call);
		writer.highPart.function = runtime[GET_HIGH_PART];
		writer.lowPart.function = runtime[GET_LOW_PART];
		writer.highPartG.function = runtime[GET_HIGH_PART_G];
		writer.lowPartG.function = runtime[GET_LOW_PART_G];
		writer.highPartC.function = runtime[GET_HIGH_PART_C];
		writer.lowPartC.function = runtime[GET_LOW_PART_C];
		writer.Run();
		writer.Finish();
	}
}
