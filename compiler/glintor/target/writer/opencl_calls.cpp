/*
 * The OpenCL support calls that the built-in dispatch declines: barriers,
 * the default queue, mutexes, the device-side enqueue values (control
 * streams, PDS data, shared registers), the halves of 64-bit values, the
 * actual local size, fences, local reads, dot products, lane swaps and bit
 * interleaving, and the hand-over of the work-group functions. A call of
 * any other declared function leaves the function without a program.
 */
#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "target/writer/builtin_calls.h"
#include "target/writer/predefined_registers.h"

namespace
{

/* Fence kinds of a cl_mem_fence_flags value. */
constexpr uint32_t FENCE_FLAG_LOCAL = 0x100000;
constexpr uint32_t FENCE_FLAG_GLOBAL = 0x200000;
constexpr uint32_t FENCE_FLAG_IMAGE = 0x400000;

// Slot numbers for GetWorkItemSlot, in the same numbering as the pairs below. Together with these
// two, the pairs fill slots 27 to 44 without a gap or an overlap, so a new value needs a number
// outside that range.
constexpr uint32_t SLOT_MAX_CHILD_KERNELS = 27;
constexpr uint32_t SLOT_PDS_DATA_OFFSET = 40;

/* A value in two slots, high word first, read low word first. */
struct WordPairRow
{
	const char *prefix;
	// The low word sits in the slot after this one: for 30, the high word is in slot 30 and the
	// low word in slot 31.
	uint32_t highSlot;
};

// Names are matched by prefix and the first hit wins, so no entry may be the beginning of another
// one.
const WordPairRow WORD_PAIR_READS[] = {
	{"::ZUL:GetCtrlStreamBase", 30},           {"::ZUL:GetEventUpdateAddress", 28},
	{"::ZUL:GetCtrlStreamCBUFReadOffset", 32}, {"::ZUL:GetCtrlStreamCBUFWriteOffset", 34},
	{"::ZUL:GetPDSDataCBUFWriteOffset", 38},   {"::ZUL:GetSharedsCBUFWriteOffset", 43},
	{"::ZUL:GetPDSDataSegmentBase", 36},       {"::ZUL:GetSharedsBase", 41},
};

/* The PDS data of an enqueued kernel, by kind. */
struct PDSDataRow
{
	const char *prefix;
	// Passed to GetPDSDataRegisters as it stands. It is not the position of the row, so rows can
	// be reordered but not renumbered.
	uint32_t kind;
};

const PDSDataRow PDS_DATA_READS[] = {
	{"::ZUL:GetCtrlStreamSize", 5},       {"::ZUL:GetPreGeneratedStream", 0},     {"::ZUL:GetPDSDataSize", 3},
	{"::ZUL:GetOriginalSharedsFor", 2},   {"::ZUL:GetOriginalPDSDataAddress", 1}, {"::ZUL:GetChildSharedSize", 4},
	{"::ZUL:GetChildPDSSharedOffset", 6},
};

/* The memory order of an OpenCL C order value (the library's header:
 * relaxed 0, acquire 1, release 2, acq_rel 3, seq_cst 4). A value the
 * header does not define is taken at its strongest. */
uint32_t MemoryOrderKindOf(uint64_t order)
{
	switch (order)
	{
	case 0:
		return MEMORY_ORDER_MONOTONIC;
	case 1:
		return MEMORY_ORDER_ACQUIRE;
	case 2:
		return MEMORY_ORDER_RELEASE;
	case 3:
		return MEMORY_ORDER_ACQUIRE_RELEASE;
	default:
		return MEMORY_ORDER_SEQUENTIALLY_CONSISTENT;
	}
}

/* The scope of an OpenCL C scope value (work_item 0, sub_group 1,
 * work_group 2, device 3, all_svm_devices 4, all_devices 5); any other
 * value is the widest. */
uint32_t MemoryScopeKindOf(uint64_t scope)
{
	switch (scope)
	{
	case 0:
		return MEMORY_SCOPE_INVOCATION;
	case 1:
		return MEMORY_SCOPE_SUBGROUP;
	case 2:
		return MEMORY_SCOPE_WORK_GROUP;
	case 3:
		return MEMORY_SCOPE_DEVICE;
	case 4:
		return MEMORY_SCOPE_ALL_SVM_DEVICES;
	default:
		return MEMORY_SCOPE_ALL_DEVICES;
	}
}

/* An integer constant argument, or false with the emit flag cleared. */
bool ConstantArgument(GlintorWriter &writer, llvm::CallInst &call, unsigned index, uint64_t &value)
{
	// A call with too few arguments is treated like one with an argument that is not constant,
	// which keeps getArgOperand within range.
	auto *constant = index < call.arg_size() ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(index)) : nullptr;
	if (constant == nullptr)
	{
		writer.ClearEmitFlag();
		return false;
	}
	// The value is read as unsigned, so an i32 of -1 arrives as 0xFFFFFFFF and takes the default
	// case of the two mappings above. A wider constant that does not fit 64 bits is capped at the
	// largest value.
	value = constant->getValue().getLimitedValue();
	return true;
}

// Order, scope and flags become part of the instruction itself, so all three have to be constants.
// The fence is appended only once they have all been read; a failure leaves no partial instruction
// behind.
void TranslateAtomicWorkItemFence(GlintorWriter &writer, llvm::CallInst &call)
{
	uint64_t flags = 0, order = 0, scope = 0;
	if (!ConstantArgument(writer, call, 0, flags) || !ConstantArgument(writer, call, 1, order) ||
	    !ConstantArgument(writer, call, 2, scope))
	{
		return;
	}
	UniflexInstructionRecord *fence =
		writer.CurrentList().AddWithoutOperands(UFOP_FENCE, MemoryOrderKindOf(order), MemoryScopeKindOf(scope));
	// Bits 1, 2 and 4 select local, global and image memory. Flags of 3 give 0x300000, flags of 0
	// add none of these kinds, and higher bits are dropped.
	fence->flags |= ((flags & 1) != 0 ? FENCE_FLAG_LOCAL : 0) | ((flags & 2) != 0 ? FENCE_FLAG_GLOBAL : 0) |
	                ((flags & 4) != 0 ? FENCE_FLAG_IMAGE : 0);
}

void TranslateActualLocalSize(GlintorWriter &writer, llvm::CallInst &call)
{
	if (call.arg_size() < 1)
	{
		writer.ClearEmitFlag();
		return;
	}
	// A constant dimension needs no instruction, as the call's value is bound directly to the size
	// register. The clamp is done in 64 bits before the cast, so a huge dimension cannot wrap
	// round to a valid one; everything from 3 up shares GetLocalSize(3).
	if (auto *dimension = llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(0)))
	{
		writer.BindValueToRegister(
			&call, writer.GetLocalSize((uint32_t)std::min<uint64_t>(dimension->getValue().getLimitedValue(), 3)));
		return;
	}
	// A dimension known only at run time selects among the three sizes, with GetLocalSize(3) as
	// the default, which matches the clamp of the constant case.
	const UniflexRegisterDesc *arms[3] = {writer.GetLocalSize(0), writer.GetLocalSize(1), writer.GetLocalSize(2)};
	EmitSelectBySwitch(writer, writer.GetValueRegister(call.getArgOperand(0)),
	                   writer.GetValueRegister(&call, UF_REGFORMAT_U32), arms, 3, writer.GetLocalSize(3));
}

/* "__builtin_ZUL_swap" and the lane letter. */
void TranslateLaneSwap(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef name)
{
	// The size of the literal less its terminator, plus one for the lane letter, which makes 19. A
	// name with a longer suffix is thus rejected, and the length test also runs before name.back()
	// is used.
	constexpr size_t SWAP_NAME_LENGTH = sizeof("__builtin_ZUL_swap") - 1 + 1;
	const UniflexRegisterDesc *source = GetArgumentRegister(writer, call, 0);
	if (source == nullptr || name.size() != SWAP_NAME_LENGTH || (name.back() != 'x' && name.back() != 'y'))
	{
		writer.ReportUnknownBuiltin("__builtin_ZUL_swap", name);
		return;
	}
	uint32_t opcode = name.back() == 'x' ? UFOP_SWAPX : UFOP_SWAPY;
	llvm::Type *type = call.getArgOperand(0)->getType();
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	llvm::Type *element = vector != nullptr ? vector->getElementType() : type;
	// Elements narrower than a word are counted as a full word, so each of them takes one register
	// component, while a 64-bit element takes two.
	uint32_t elementBytes = std::max<uint32_t>((uint32_t)writer.SpaceInfo().GetTypeAllocSize(element), 4);
	// A three-element vector is handled as four elements. With the sizes above, a char3 gives 4 *
	// 4 / 4 = 4 swaps, a long2 gives 2 * 8 / 4 = 4, and a single float gives one.
	uint32_t count = vector == nullptr ? 1 : vector->getNumElements() == 3 ? 4 : vector->getNumElements();
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	for (uint32_t i = 0; i < count * elementBytes / 4; ++i)
	{
		// The swap works on one component at a time: it writes a one-component scratch register,
		// which is then moved to the matching component of the result.
		const UniflexRegisterDesc *lane = writer.NewTempRegister(result->format, 1, nullptr);
		writer.AppendInstruction(opcode, {writer.GetScalarComponent(source, i)})->dest = lane;
		writer.AddMov(lane)->dest = writer.GetScalarComponent(result, i);
	}
}

} // namespace

// Tries the names from top to bottom, and the first match handles the call and returns. Most tests
// look only at the beginning of the name, so a new entry that shares a prefix with an older one
// has to stand before it. An indirect call has no callee to name and is left alone.
void GlintorWriter::TranslateOpenCLBuiltinCall(llvm::CallInst &call)
{
	llvm::Function *callee = call.getCalledFunction();
	if (callee == nullptr)
	{
		return;
	}
	llvm::StringRef name = GetDemangledBaseName(callee->getName(), false);
	// Some names below count only when the function has no body; a defined function of that name
	// falls through to the later tests.
	bool declaration = callee->isDeclaration();
	// The result register is requested only when a branch writes to it, so calls such as barriers
	// and mutexes never ask for one.
	auto result = [&]() { return GetValueRegister(&call); };
	auto u32 = [&](uint32_t value) { return GetImmediateRegister(value, UF_REGFORMAT_U32); };

	if (name.startswith("barrier"))
	{
		if (const UniflexRegisterDesc *flags = GetArgumentRegister(*this, call, 0))
		{
			EmitBarrier(flags);
		}
		return;
	}
	// A sampler duplicate emits nothing, and no register is bound to its result here.
	if (name.startswith("__DuplicateSampler"))
	{
		return;
	}
	if (name.startswith("get_default_queue"))
	{
		AddMov(GetImmediateRegister(0, UF_REGFORMAT_I32))->dest = result();
		return;
	}
	if (name.startswith("::ZUL:MutexLock") || name.startswith("::ZUL:MutexRelease"))
	{
		uint64_t mutex = 0;
		// The mutex number becomes an immediate operand, so a number that is not constant clears
		// the emit flag and no instruction is added.
		if (ConstantArgument(*this, call, 0, mutex))
		{
			AppendInstruction(name.startswith("::ZUL:MutexLock") ? UFOP_LOCK : UFOP_RELEASE, {u32((uint32_t)mutex)});
		}
		return;
	}
	if (name.startswith("::ZUL:GetMaxNumChildKernels"))
	{
		AddMov(GetWorkItemSlot(SLOT_MAX_CHILD_KERNELS))->dest = result();
		return;
	}
	if (name.startswith("::ZUL:GetPDSDataOffset"))
	{
		AddMov(GetWorkItemSlot(SLOT_PDS_DATA_OFFSET))->dest = result();
		return;
	}
	for (const PDSDataRow &row : PDS_DATA_READS)
	{
		if (name.startswith(row.prefix))
		{
			if (const UniflexRegisterDesc *kernel = GetArgumentRegister(*this, call, 0))
			{
				AddMov(GetPDSDataRegisters(kernel, row.kind))->dest = result();
			}
			return;
		}
	}
	for (const WordPairRow &row : WORD_PAIR_READS)
	{
		if (name.startswith(row.prefix))
		{
			const UniflexRegisterDesc *value = result();
			// The slots hold the high word first and the register the low word first, so the order
			// is turned round: for a row with highSlot 28, slot 29 goes to component 0 and slot 28
			// to component 1. A result of any other width receives the low word only.
			AddMov(GetWorkItemSlot(row.highSlot + 1))->dest = GetScalarComponent(value, 0);
			if (value->componentCount == 2)
			{
				AddMov(GetWorkItemSlot(row.highSlot))->dest = GetScalarComponent(value, 1);
			}
			return;
		}
	}
	// Both offsets share one translation, and the flag tells it which of the two was called.
	if (name.startswith("::ZUL:GetArgSharedOffset") || name == "::ZUL:GetWGConstSharedOffset")
	{
		TranslateChildKernelOffset(call, name.startswith("::ZUL:GetArgSharedOffset"));
		return;
	}
	if (name.startswith("::ZUL:GetHighPart"))
	{
		const UniflexRegisterDesc *value = GetArgumentRegister(*this, call, 0);
		if (value != nullptr)
		{
			// A value that is not a word pair has no upper half, so its high part is 0.
			AddMov(value->componentCount == 2 ? GetScalarComponent(value, 1) : u32(0))->dest = result();
		}
		return;
	}
	if (name.startswith("::ZUL:GetLowPart"))
	{
		if (const UniflexRegisterDesc *value = GetArgumentRegister(*this, call, 0))
		{
			AddMov(GetScalarComponent(value, 0))->dest = result();
		}
		return;
	}
	if (name.startswith("::ZUL:GetActualLocalSize"))
	{
		TranslateActualLocalSize(*this, call);
		return;
	}
	if (name.startswith("async_work_group_strided_copy"))
	{
		TranslateAsyncStridedCopy(call);
		return;
	}
	// This prefix also catches work_group_barrier, which the barrier test at the top does not,
	// because that one looks at the beginning of the name.
	if (name.startswith("work_group_"))
	{
		TranslateWorkGroupCall(call, name);
		return;
	}
	if (name.startswith("atomic_work_item_fence"))
	{
		TranslateAtomicWorkItemFence(*this, call);
		return;
	}
	if (name == "ReadChar4" || name == "ReadDWord" ||
	    (declaration && name.startswith("__builtin_ZUL_interleavedDotF")) ||
	    (declaration && name.startswith("__builtin_ZUL_dotF16_m2k4n4_accF32")))
	{
		TranslateLocalMemoryCall(call, name);
		return;
	}
	if (name == "__builtin_ZUL_DOTU8")
	{
		const UniflexRegisterDesc *a = GetArgumentRegister(*this, call, 0);
		const UniflexRegisterDesc *b = GetArgumentRegister(*this, call, 1);
		const UniflexRegisterDesc *c = GetArgumentRegister(*this, call, 2);
		if (a != nullptr && b != nullptr && c != nullptr)
		{
			AppendInstruction(UFOP_DOTU8, {a, b, c})->dest = result();
		}
		return;
	}
	if (name.startswith("__builtin_ZUL_swap"))
	{
		TranslateLaneSwap(*this, call, name);
		return;
	}
	if (declaration && name.startswith("__builtin_ZUL_bit_interleave"))
	{
		// The instruction takes two operands of the result's own type. Any other signature is
		// reported as unknown instead of being converted.
		if (call.arg_size() != 2 || call.getArgOperand(0)->getType() != call.getType() ||
		    call.getArgOperand(1)->getType() != call.getType())
		{
			ReportUnknownBuiltin("__builtin_ZUL_bit_interleave", name);
			return;
		}
		AppendInstruction(UFOP_BIT_INTERLEAVE,
		                  {GetValueRegister(call.getArgOperand(0)), GetValueRegister(call.getArgOperand(1))})
			->dest = result();
		return;
	}
	if (declaration && (name.startswith("__builtin_ZUL_get_cluster_id") || name.startswith("__builtin_ZUL_get_spu_id")))
	{
		AddMov(GetPredefinedRegister(name.startswith("__builtin_ZUL_get_cluster_id") ? PREDEFINED_CLUSTER_NUMBER
		                                                                             : PREDEFINED_SPU_NUMBER))
			->dest = result();
		return;
	}
	ReportUnknownBuiltin("", name);
}
