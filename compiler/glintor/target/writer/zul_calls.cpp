/*
 * Calls of the ZUL:: intrinsics that no earlier call translation took, on
 * the graphics paths: shader-stage inputs and outputs in special registers,
 * geometry streams, discard, interpolation, barriers and fences from
 * SPIR-V, half-float packing, buffer selection and constant-buffer reads.
 * Each name becomes a short fixed sequence; a name that none matches is
 * refused.
 */
#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>

#include "passes/api_lookups.h"
#include "passes/compile_failure.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "target/writer/graphics_calls.h"
#include "target/writer/predefined_registers.h"

namespace
{

// The bit pattern of 0.5 as a 32-bit float, kept as an integer because Imm takes raw bits and a
// separate format.
constexpr uint32_t FLOAT_HALF = 0x3F000000;
/* Registered variables: the discard flag and the buffer lengths. */
constexpr uint32_t REGISTERED_DISCARD = 171;
constexpr uint32_t REGISTERED_BUFFER_LENGTHS = 164;
/* Raw interpolation names carry their mode after this many characters. */
constexpr size_t INTERPOLATE_MODE_POSITION = 16;
/* The alpha-to-coverage pack code. */
constexpr uint32_t ALPHA_TO_COVERAGE_PACK = 11;
/* Register types of fragment outputs and of vertex ids. */
constexpr uint32_t REGTYPE_FRAGMENT_OUTPUT = 4;
constexpr uint32_t REGTYPE_VERTEX_ID = 11;
/* Pack codes of a render-target read's result. */
constexpr uint32_t PACK_CODE_FLOAT = 10;
constexpr uint32_t PACK_CODE_UNSIGNED = 4;
constexpr uint32_t PACK_CODE_SIGNED = 5;
constexpr uint32_t PIXEL_PACK_MODE = 2;
/* SPIR-V execution scopes that make a control barrier. */
constexpr uint32_t SCOPE_CROSS_DEVICE = 0;
// Subgroup (3) and invocation (4) scopes are left out of this set on purpose: a barrier at those
// scopes is not treated as a control barrier by Barrier().
constexpr uint32_t SCOPE_DEVICE = 1;
constexpr uint32_t SCOPE_WORK_GROUP = 2;
constexpr uint32_t SCOPE_QUEUE_FAMILY = 5;
/* SPIR-V memory-semantics bits of the memory kinds. */
constexpr uint32_t SEMANTICS_MEMORY_BITS = 0xF40;
constexpr uint32_t SEMANTICS_WORK_GROUP_MEMORY = 0x100;
// Uniform (0x40), cross-workgroup (0x200) and atomic-counter (0x400) memory taken together. With
// the work-group and image bits this makes up exactly SEMANTICS_MEMORY_BITS, so a semantics value
// that passes that mask sets at least one fence flag.
constexpr uint32_t SEMANTICS_DEVICE_MEMORY = 0x640;
constexpr uint32_t SEMANTICS_IMAGE_MEMORY = 0x800;
/* Fence flags. */
constexpr uint32_t FENCE_FLAG_BARRIER = 0x100000;
constexpr uint32_t FENCE_FLAG_GLOBAL = 0x200000;
constexpr uint32_t FENCE_FLAG_IMAGE = 0x400000;

/* Four channel selects of three bits, each X to W. */
bool IsChannelSwizzle(uint32_t swizzle)
{
	// Four selects of three bits fill twelve bits, so anything above them is not a swizzle. This
	// also lets RenderTargetRead narrow an accepted value to 16 bits without loss.
	if (swizzle >> 12 != 0)
	{
		return false;
	}
	for (uint32_t channel = 0; channel < 4; ++channel)
	{
		// Three bits can hold 0 to 7, which is more than the channels X to W, so each select needs
		// its own check.
		if (UFREG_SWIZ_SELECT(swizzle, channel) > UFREG_SWIZ_W)
		{
			return false;
		}
	}
	return true;
}

// Translates a single call and is then dropped. Translate() picks the sequence by name; the
// helpers append to the writer's current instruction list, so the order of their calls is the
// order of the emitted program. An argument that cannot be translated ends in ClearEmitFlag or a
// report, not in an exception.
class ZULCallTranslator
{
  public:
	ZULCallTranslator(GlintorWriter &writer, llvm::CallInst &call) : writer(writer), call(call)
	{
		// The called function is used unchecked, so the caller must already have ruled out
		// indirect calls. The name is a view into the function's own name, not a copy, and it must
		// be set before the base name, which is derived from it along with the scoped flag.
		raw = call.getCalledFunction()->getName();
		base = GetGraphicsCallBaseName(raw, &scoped);
	}

	void Translate();

  private:
	const UniflexRegisterDesc *Arg(unsigned n, uint32_t format = UF_REGFORMAT_UNTYPED)
	{
		return ArgumentRegister(writer, call, n, format);
	}
	const UniflexRegisterDesc *Result(uint32_t format = UF_REGFORMAT_UNTYPED)
	{
		return writer.GetValueRegister(&call, format);
	}
	const UniflexRegisterDesc *Imm(uint32_t bits, uint32_t format) { return writer.GetImmediateRegister(bits, format); }
	const UniflexRegisterDesc *Special(PredefinedRegister which) { return GetPredefinedRegister(which); }
	// The source comes first and the destination second. AddMov returns the new record, and its
	// destination is replaced here.
	void MoveInto(const UniflexRegisterDesc *source, const UniflexRegisterDesc *dest)
	{
		writer.AddMov(source)->dest = dest;
	}
	void MoveToResult(PredefinedRegister which) { MoveInto(Special(which), Result()); }
	/* The register a global's data is bound to. */
	const UniflexRegisterDesc *GlobalData(llvm::Value *value)
	{
		// A null value passes through this cast and is handled below; a global without a bound
		// data register falls through to the ordinary value register.
		if (auto *global = llvm::dyn_cast_or_null<llvm::GlobalVariable>(value))
		{
			if (const UniflexRegisterDesc *bound = writer.GlobalDataRegisters().lookup(global))
			{
				return bound;
			}
		}
		if (value == nullptr)
		{
			// Callers use the returned register without checking it, so a missing value clears the
			// emit flag and still yields a valid descriptor, an immediate zero.
			writer.ClearEmitFlag();
			return Imm(0, UF_REGFORMAT_U32);
		}
		return writer.GetValueRegister(value);
	}
	// Gives null when there is no API info, no current function or no such variable. Discard then
	// skips its store, while BufferLength gives up.
	llvm::GlobalVariable *Registered(uint32_t key)
	{
		const APIInfo *api = writer.Api();
		llvm::Function *function = writer.CurrentFunction();
		return api != nullptr && function != nullptr ? GetRegisteredVariable(*api, *function, key) : nullptr;
	}
	// On false the callers simply return and emit nothing, without clearing the emit flag
	// themselves, unlike their own range checks.
	bool Constant(unsigned n, uint32_t &value) { return GetConstantArgument(writer, call, n, value); }

	void Discard();
	void Barrier();
	void Interpolate();
	void RenderTargetRead();
	void BufferLength();
	void SamplePosition();
	void FrontFacing();
	void Quantize();
	void PackHalf();
	void UnpackHalf();
	void ConstantBufferIndex();
	void SelectBuffer();
	void PixelPack();
	void DriverConstantBuffer();
	void AttachmentRead();

	GlintorWriter &writer;
	llvm::CallInst &call;
	llvm::StringRef raw;
	llvm::StringRef base;
	bool scoped = false;
};

void ZULCallTranslator::Discard()
{
	// The flag variable is optional. When it is registered, zero is stored in it ahead of the
	// kill, so the store comes first in the program.
	if (llvm::GlobalVariable *discarded = Registered(REGISTERED_DISCARD))
	{
		MoveInto(Imm(0, UF_REGFORMAT_F32), GlobalData(discarded));
	}
	writer.AppendInstruction(
		UFOP_KILLP, {Imm(0, UF_REGFORMAT_F32), Imm(0, UF_REGFORMAT_F32), Special(PREDEFINED_DISCARD_PREDICATE)});
}

// The arguments are execution scope, memory scope and memory semantics, in the order SPIR-V gives
// them, and all three must be constants because they decide which instructions are emitted.
void ZULCallTranslator::Barrier()
{
	uint32_t execution = 0;
	uint32_t memory = 0;
	uint32_t semantics = 0;
	if (!Constant(0, execution) || !Constant(1, memory) || !Constant(2, semantics))
	{
		return;
	}
	bool control = execution == SCOPE_CROSS_DEVICE || execution == SCOPE_DEVICE || execution == SCOPE_WORK_GROUP ||
	               execution == SCOPE_QUEUE_FAMILY || execution == ALL_ONES;
	// A real barrier instruction is emitted only when the work group holds more invocations than
	// one block. For a smaller group the control barrier is carried by a flag on the fence below.
	bool large = writer.RequiredWorkGroupSizeProduct() > INVOCATIONS_PER_BLOCK;
	if (control && large)
	{
		writer.AddBarrier();
	}
	// With no memory bits there is nothing left to fence if the barrier was already emitted or
	// none was asked for. A small group with a control scope must go on, because the fence is its
	// only trace of the barrier.
	if ((semantics & SEMANTICS_MEMORY_BITS) == 0 && (!control || large))
	{
		return;
	}
	uint32_t flags = 0;
	// Example: a small group with work-group scope and semantics 0x148 gets the barrier flag from
	// the control scope (and from 0x100) and the global flag from 0x40, so flags become 0x300000.
	if ((control && !large) || (semantics & SEMANTICS_WORK_GROUP_MEMORY) != 0)
	{
		flags |= FENCE_FLAG_BARRIER;
	}
	if ((semantics & SEMANTICS_DEVICE_MEMORY) != 0)
	{
		flags |= FENCE_FLAG_GLOBAL;
	}
	if ((semantics & SEMANTICS_IMAGE_MEMORY) != 0)
	{
		flags |= FENCE_FLAG_IMAGE;
	}
	// The semantics also choose the fence's memory order and the memory scope its reach; the flags
	// are added to whatever the record already carries.
	writer.CurrentList()
		.AddWithoutOperands(UFOP_FENCE, GetMemoryOrderKindFromSemantics(semantics), GetMemoryScopeKindFromScope(memory))
		->flags |= flags;
}

void ZULCallTranslator::Interpolate()
{
	// The prefix "ZUL::InterPolate" is itself 16 characters long, so a name must be longer to have
	// a mode at all. The argument count is checked here as well, since operand 0 is read next.
	if (raw.size() <= INTERPOLATE_MODE_POSITION || call.arg_size() == 0)
	{
		/* A name too short to hold its mode. */
		writer.ReportUnknownBuiltin("ZUL::InterPolate", raw);
		return;
	}
	llvm::Value *input = call.getArgOperand(0);
	const UniflexRegisterDesc *g;
	if (auto *element = llvm::dyn_cast<llvm::GetElementPtrInst>(input))
	{
		// An input reached through an element pointer is read from the base object's data register
		// at the pointer's offset. The selected type sets the shape: a two-element float vector
		// gives two components, a scalar gives one.
		llvm::Type *selected = element->getResultElementType();
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(selected);
		const UniflexRegisterDesc *data = GlobalData(writer.Pointers().GetPointerBaseObject(input));
		g = writer.MakeOffsetRegister(data, writer.GetValueRegister(input), 0, GetUFRegFormatForType(selected, false),
		                              1, vector != nullptr ? vector->getNumElements() : 1);
	}
	else
	{
		g = GlobalData(input);
	}
	llvm::StringRef mode = raw.substr(INTERPOLATE_MODE_POSITION);
	// The centroid form takes the input alone. The other two need argument 1, and a mode that
	// names neither centroid nor sample is treated as an offset.
	if (mode.contains("Centroid"))
	{
		writer.AppendInstruction(UFOP_EVALVARYING_CENTROID, {g})->dest = Result();
	}
	else
	{
		writer
			.AppendInstruction(mode.contains("Sample") ? UFOP_EVALVARYING_SAMPLE : UFOP_EVALVARYING_ATOFFSET,
		                       {g, Arg(1)})
			->dest = Result();
	}
}

// Reads a fragment output back in two stages: the attachment goes into a four-channel temporary in
// its storage format, then that is moved or packed into the format the name's last letter asks
// for. The constant arguments are register number, pack code, a second code operand and swizzle.
void ZULCallTranslator::RenderTargetRead()
{
	uint32_t number = 0;
	uint32_t code = 0;
	uint32_t second = 0;
	uint32_t swizzle = 0;
	if (!Constant(0, number) || !Constant(1, code) || !Constant(2, second) || !Constant(3, swizzle))
	{
		return;
	}
	if (!IsChannelSwizzle(swizzle))
	{
		/* Channels are X to W, three bits each. */
		writer.ClearEmitFlag();
		return;
	}
	// The suffix decides: "f" is float, "u" is unsigned, and any other ending counts as signed.
	// The pack code below follows the same rule and must stay in step with it.
	uint32_t resultFormat = base.endswith("f")   ? UF_REGFORMAT_F32
	                        : base.endswith("u") ? UF_REGFORMAT_U32
	                                             : UF_REGFORMAT_I32;
	uint32_t packCode = base.endswith("f")   ? PACK_CODE_FLOAT
	                    : base.endswith("u") ? PACK_CODE_UNSIGNED
	                                         : PACK_CODE_SIGNED;
	// Indexed by pack code minus 4: code 4 is stored as unsigned, 5 as signed, and 6 to 10 as
	// float.
	static const uint32_t storageFormats[] = {UF_REGFORMAT_U32, UF_REGFORMAT_I32, UF_REGFORMAT_F32, UF_REGFORMAT_F32,
	                                          UF_REGFORMAT_F32, UF_REGFORMAT_F32, UF_REGFORMAT_F32};
	constexpr uint32_t FIRST_CODE = 4;
	bool known = code >= FIRST_CODE && code < FIRST_CODE + sizeof(storageFormats) / sizeof(storageFormats[0]);
	uint32_t storage = known ? storageFormats[code - FIRST_CODE] : (uint32_t)UF_REGFORMAT_F32;
	// Codes 4, 5 and 10 are already plain values and only need a move. Codes 6 to 9, and codes
	// outside the table, go through the unpack instruction with float storage.
	bool unpack = !known || (code >= 6 && code <= 9);
	UniflexRegisterDesc desc;
	desc.regType = REGTYPE_FRAGMENT_OUTPUT;
	desc.format = storage;
	desc.componentCount = 1;
	desc.regNumber = number;
	desc.swizzle = (uint16_t)swizzle;
	const UniflexRegisterDesc *attachment = writer.NewRegisterDescriptor(desc);
	const UniflexRegisterDesc *texel = writer.NewTempRegister(storage, 4, nullptr);
	if (unpack)
	{
		writer
			.AppendInstruction(UFOP_UNPACKF32, {attachment, Imm(code, UF_REGFORMAT_U32), Imm(second, UF_REGFORMAT_U32),
		                                        Imm(0, UF_REGFORMAT_U32)})
			->dest = texel;
	}
	else
	{
		MoveInto(attachment, texel);
	}
	const UniflexRegisterDesc *result = Result(resultFormat);
	// Example: code 10 read by a name ending in "f" is float on both sides and is only moved. Code
	// 7 read by a name ending in "u" is unpacked to float and then packed with code 4.
	if (storage == resultFormat)
	{
		MoveInto(texel, result);
		return;
	}
	writer
		.AppendInstruction(UFOP_PACKF32,
	                       {texel, Imm(packCode, UF_REGFORMAT_I32), Imm(0, UF_REGFORMAT_I32), Imm(1, UF_REGFORMAT_I32)})
		->dest = result;
}

// Emits no instruction: the call's value is bound straight to one component of the registered
// lengths variable, chosen by the buffer's position in its resource group.
void ZULCallTranslator::BufferLength()
{
	llvm::GlobalVariable *lengths = Registered(REGISTERED_BUFFER_LENGTHS);
	// The argument's base object must be a global variable, because the position is looked up by
	// that global. A missing argument or any other base gives up below.
	auto *buffer = llvm::dyn_cast_or_null<llvm::GlobalVariable>(
		call.arg_size() != 0 ? writer.Pointers().GetPointerBaseObject(call.getArgOperand(0)) : nullptr);
	if (lengths == nullptr || buffer == nullptr)
	{
		writer.ClearEmitFlag();
		return;
	}
	uint32_t groupStart = 0;
	uint32_t position = 0;
	uint32_t groupSize = 0;
	GetResourceGroupPosition(writer.resourceGroups, *buffer, groupStart, position, groupSize);
	const UniflexRegisterDesc *data = GlobalData(lengths);
	// A component count of zero is read as one, so position 0 is still accepted there. A position
	// past the last component would select a length that does not exist.
	if (position >= std::max(data->componentCount, 1u))
	{
		writer.ClearEmitFlag();
		return;
	}
	writer.BindValueToRegister(&call, writer.GetScalarComponent(data, position));
}

void ZULCallTranslator::SamplePosition()
{
	const UniflexRegisterDesc *sample = writer.NewTempRegister(UF_REGFORMAT_I32, 4, nullptr);
	MoveInto(Special(PREDEFINED_SAMPLE_ID), sample);
	// The predefined descriptor is shared and const, so it is copied by value before the index
	// register is set; the copy alone becomes indexed by sample id.
	UniflexRegisterDesc positions = *Special(PREDEFINED_SAMPLE_POSITIONS);
	positions.indexRegister = writer.GetScalarComponent(sample, 0);
	const UniflexRegisterDesc *result = Result();
	MoveInto(writer.NewRegisterDescriptor(positions), result);
	// Shifts the table entry by half a pixel, in place: an entry of -0.125 becomes 0.375.
	writer.AddAdd(result, Imm(FLOAT_HALF, UF_REGFORMAT_F32))->dest = result;
}

void ZULCallTranslator::FrontFacing()
{
	const UniflexRegisterDesc *result = Result();
	const UniflexRegisterDesc *facing = Special(PREDEFINED_FRONT_FACING);
	MoveInto(Imm(1, UF_REGFORMAT_U32), result);
	// The zero is built in the facing register's own format, so both are read as the same type.
	// The result is 1 on this side and 0 on the ELSE side.
	writer.AppendInstruction(UFOP_IFC, {facing, Special(PREDEFINED_FRONT_FACING_SELECTOR), Imm(0, facing->format)});
	MoveInto(Imm(1, UF_REGFORMAT_U32), result);
	writer.CurrentList().AddWithoutOperands(UFOP_ELSE);
	MoveInto(Imm(0, UF_REGFORMAT_U32), result);
	writer.CurrentList().AddWithoutOperands(UFOP_ENDIF);
}

void ZULCallTranslator::Quantize()
{
	const UniflexRegisterDesc *result = Result(UF_REGFORMAT_F32);
	const UniflexRegisterDesc *packed = writer.NewTempRegister(UF_REGFORMAT_F32, result->componentCount, nullptr);
	UniflexInstructionRecord *pack = writer.AddPackHalf2(Arg(0), false);
	pack->dest = packed;
	pack->destFlag = 1;
	UniflexInstructionRecord *unpack = writer.AddUnpackHalf2(packed);
	unpack->dest = result;
	unpack->destFlag = 1;
}

void ZULCallTranslator::PackHalf()
{
	llvm::Value *value = call.arg_size() != 0 ? call.getArgOperand(0) : nullptr;
	if (value == nullptr)
	{
		writer.ClearEmitFlag();
		return;
	}
	// The temporary gets one 32-bit component per dword of the argument, and at least one: a
	// two-element float vector takes two.
	uint32_t words = std::max(writer.SpaceInfo().GetTypeSizeInDwords(value->getType()), 1u);
	// The second argument is optional, and only a nonzero integer constant turns the option on; a
	// value known only at run time counts as off.
	auto *scale = call.arg_size() > 1 ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(1)) : nullptr;
	const UniflexRegisterDesc *packed = writer.NewTempRegister(UF_REGFORMAT_U32, words, nullptr);
	writer.AddPackHalf2(Arg(0, UF_REGFORMAT_F32), scale != nullptr && !scale->isZero())->dest = packed;
	MoveInto(packed, Result());
}

void ZULCallTranslator::UnpackHalf()
{
	// The argument is copied into a two-component unsigned temporary first, so the unpack reads
	// raw bits whatever format the argument's register has.
	const UniflexRegisterDesc *packed = writer.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
	MoveInto(Arg(0), packed);
	UniflexInstructionRecord *unpack = writer.AddUnpackHalf2(packed);
	unpack->dest = Result(UF_REGFORMAT_F16);
	unpack->destFlag = writer.Settings().apiKind == API_KIND_SPIRV ? 1 : 0;
}

void ZULCallTranslator::ConstantBufferIndex()
{
	if (call.arg_size() < 3)
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *g = GlobalData(writer.Pointers().GetPointerBaseObject(call.getArgOperand(0)));
	// Argument 0 supplies the base object and argument 1 the place inside it. If argument 1 is not
	// an element pointer, the base register is used without an offset; in both cases argument 2 is
	// the index passed on.
	if (auto *element = llvm::dyn_cast<llvm::GetElementPtrInst>(call.getArgOperand(1)))
	{
		g = writer.MakeOffsetRegister(g, writer.GetValueRegister(element), 0,
		                              GetUFRegFormatForType(element->getResultElementType(), false), 1,
		                              g->componentCount);
	}
	writer.AppendInstruction(UFOP_MOVCB, {g, Arg(2)})->dest = Result();
}

void ZULCallTranslator::SelectBuffer()
{
	unsigned count = call.arg_size();
	if (count < 2)
	{
		writer.ClearEmitFlag();
		return;
	}
	UniflexInstructionList &list = writer.CurrentList();
	// The result register is taken once, before the switch, so that every branch writes the same
	// one.
	const UniflexRegisterDesc *result = Result();
	writer.AppendInstruction(UFOP_SWITCH, {Arg(0)});
	// Argument 0 selects, the last argument is the default, and those between are cases 0, 1 and
	// so on. With (s, a, b, c), case 0 moves a, case 1 moves b and any other s moves c. With two
	// arguments only the default remains.
	for (unsigned k = 0; k + 2 < count; ++k)
	{
		writer.AppendInstruction(UFOP_CASE, {Imm(k, UF_REGFORMAT_U32)});
		MoveInto(Arg(k + 1), result);
		list.AddWithoutOperands(UFOP_BREAK);
	}
	list.AddWithoutOperands(UFOP_DEFAULT);
	MoveInto(Arg(count - 1), result);
	list.AddWithoutOperands(UFOP_BREAK);
	list.AddWithoutOperands(UFOP_ENDSWITCH);
}

void ZULCallTranslator::PixelPack()
{
	uint32_t number = 0;
	uint32_t format = 0;
	uint32_t packCode = 0;
	uint32_t second = 0;
	if (!Constant(0, number) || !Constant(1, format) || !Constant(2, packCode) || !Constant(3, second))
	{
		return;
	}
	bool integer = base.contains("Int");
	// Both numbers come from the shader and are used as register formats. The pack code is one
	// only for the "Int" names, where it becomes the format of argument 4, so it is checked only
	// there.
	if (format >= UF_REGFORMAT_COUNT || (integer && packCode >= UF_REGFORMAT_COUNT))
	{
		writer.ClearEmitFlag();
		return;
	}
	UniflexRegisterDesc desc;
	desc.regType = REGTYPE_FRAGMENT_OUTPUT;
	desc.format = format;
	desc.componentCount = 4;
	desc.regNumber = number;
	const UniflexRegisterDesc *output = writer.NewRegisterDescriptor(desc);
	if (integer)
	{
		writer.AppendInstruction(UFOP_PACKINT, {Arg(4, packCode)})->dest = output;
		return;
	}
	const UniflexRegisterDesc *value = Arg(4, format);
	// These names pass their value through an unsigned temporary, so the pack instruction reads a
	// U32 source and not the output's format.
	if (base.contains("A2UI"))
	{
		const UniflexRegisterDesc *moved = writer.NewTempRegister(UF_REGFORMAT_U32, 4, nullptr);
		MoveInto(value, moved);
		value = moved;
	}
	writer
		.AppendInstruction(UFOP_PACKF32, {value, Imm(packCode, UF_REGFORMAT_F32), Imm(second, UF_REGFORMAT_F32),
	                                      Imm(PIXEL_PACK_MODE, UF_REGFORMAT_F32)})
		->dest = output;
}

void ZULCallTranslator::DriverConstantBuffer()
{
	uint32_t buffer = 0;
	uint32_t tag = 0;
	if (!Constant(0, buffer))
	{
		return;
	}
	// The range test must come first: it keeps the sum with the tag base from wrapping for a huge
	// buffer number, since the right side is then not evaluated.
	if (buffer >= UF_CONSTBUFFERID_COUNT || !ConstantBufferTag(writer, buffer + DRIVER_CONSTANT_TAG_BASE, tag))
	{
		/* Only so many constant buffers exist. */
		writer.ClearEmitFlag();
		return;
	}
	writer.BindValueToRegister(
		&call, ConstantBufferOperand(writer, tag, ConstantArgumentOrAllOnes(call, 1), 2, ADDRESS_CLASS_NONE, nullptr));
}

// Unlike RenderTargetRead, this reads an incoming link register and needs no unpacking: the format
// comes from the name's suffix and four components are moved as they are.
void ZULCallTranslator::AttachmentRead()
{
	uint32_t number = 0;
	if (!Constant(0, number))
	{
		return;
	}
	UniflexRegisterDesc desc;
	desc.regType = UFREG_TYPE_LINK_IN;
	desc.regNumber = number;
	desc.componentCount = 4;
	desc.format = base.endswith("f") ? UF_REGFORMAT_F32 : base.endswith("u") ? UF_REGFORMAT_U32 : UF_REGFORMAT_I32;
	MoveInto(writer.NewRegisterDescriptor(desc), Result());
}

// Dispatches on the name, where the first matching test wins. The tests are mostly prefixes, so a
// new name that extends an existing one has to be tested before it. Some compare the raw name and
// others the base name; the two are not interchangeable. ZUL::Anchor matches but emits nothing.
void ZULCallTranslator::Translate()
{
	UniflexInstructionList &list = writer.CurrentList();
	uint32_t value = 0;
	if (base.startswith("ZUL::Normalize"))
	{
		const UniflexRegisterDesc *result = Result();
		// A scoped name writes the same result register, seen as half floats.
		writer.AppendInstruction(UFOP_NRM, {Arg(0)})->dest =
			scoped ? writer.GetRegisterWithFormat(result, UF_REGFORMAT_F16) : result;
	}
	else if (base.startswith("ZUL::EmitVertex"))
	{
		list.AddWithoutOperands(UFOP_EMIT);
	}
	else if (base.startswith("ZUL::EmitStreamVertex") || base.startswith("ZUL::EndStreamPrimitive"))
	{
		/* A stream the hardware does not have (a negative number, say) is
		 * the shader's error, not a program for the back end to refuse. */
		const bool emit = base.startswith("ZUL::EmitStreamVertex");
		const bool constant = Constant(0, value);
		// The value is unsigned, so a stream of -1 arrives as 0xFFFFFFFF and fails this test; the
		// message casts it back so that it prints as -1.
		if (constant && value < UF_GS_MAX_STREAM_COUNT)
		{
			writer.AppendInstruction(emit ? UFOP_EMIT_STREAM : UFOP_CUT_STREAM, {Imm(value, UF_REGFORMAT_U32)});
		}
		else if (constant)
		{
			ReportCompileFailure(std::string(emit ? "EmitStreamVertex" : "EndStreamPrimitive") + " of stream " +
			                     std::to_string((int32_t)value) + ", outside the streams 0 to " +
			                     std::to_string(UF_GS_MAX_STREAM_COUNT - 1));
			writer.ClearEmitFlag();
		}
	}
	else if (base.startswith("ZUL::EndPrimitive"))
	{
		list.AddWithoutOperands(UFOP_CUT);
	}
	else if (raw.contains("ZUL::Discard"))
	{
		Discard();
	}
	else if (base.startswith("ZUL::Anchor"))
	{
	}
	else if (base.startswith("ZUL::SPVBarrier"))
	{
		Barrier();
	}
	else if (raw.startswith("ZUL::Alpha2Coverage"))
	{
		UniflexRegisterDesc output;
		output.regType = UFREG_TYPE_LINK_OUT;
		output.swizzle = SWIZZLE_XXXX;
		writer
			.AppendInstruction(UFOP_PACKF32,
		                       {writer.NewRegisterDescriptor(output), Imm(ALPHA_TO_COVERAGE_PACK, UF_REGFORMAT_I32),
		                        Imm(0, UF_REGFORMAT_I32), Imm(0, UF_REGFORMAT_I32)})
			->dest = Result();
	}
	else if (base.startswith("ZUL::InterPolate"))
	{
		Interpolate();
	}
	else if (base.startswith("ZUL::SPVtargetRead"))
	{
		RenderTargetRead();
	}
	else if (base.startswith("ZUL::UAlength"))
	{
		BufferLength();
	}
	else if (raw.startswith("ZUL::GetTrueHalf"))
	{
		writer.AddPackHalf2(Arg(0), false)->dest = Result();
	}
	else if (raw.startswith("ZUL::GetFakeHalf"))
	{
		writer.AddUnpackHalf2(Arg(0))->dest = Result();
	}
	else if (raw.startswith("ZUL::UpdateSamplePosition"))
	{
		SamplePosition();
	}
	else if (raw.startswith("ZUL::GetFrontFacing"))
	{
		FrontFacing();
	}
	else if (raw.startswith("ZUL::GetFragCoord") || raw.startswith("ZUL::GetSampleFragCoord"))
	{
		llvm::Function *function = writer.CurrentFunction();
		// Either the name or the function's metadata can ask for the per-sample coordinate;
		// without both, the pixel's coordinate is used.
		bool sampleRate = raw.startswith("ZUL::GetSampleFragCoord") ||
		                  (function != nullptr && function->getMetadata("Fragment.Iteration.SampleRate") != nullptr);
		const UniflexRegisterDesc *result = Result();
		MoveInto(writer.GetRegisterWithFormat(
					 Special(sampleRate ? PREDEFINED_SAMPLE_FRAGMENT_COORDINATE : PREDEFINED_FRAGMENT_COORDINATE),
					 result->format),
		         result);
	}
	else if (raw.startswith("ZUL::GetPointSpriteCoord"))
	{
		MoveToResult(PREDEFINED_POINT_SPRITE_COORDINATE);
	}
	else if (raw.startswith("ZUL::GetPrimitiveID"))
	{
		MoveToResult(PREDEFINED_PRIMITIVE_ID);
	}
	else if (raw.startswith("ZUL::GetVertexInvocationID"))
	{
		MoveToResult(PREDEFINED_VERTEX_INVOCATION_ID);
	}
	else if (raw.startswith("ZUL::TessCtrlLevelOuter"))
	{
		MoveToResult(PREDEFINED_TESS_LEVELS_OUTER);
	}
	else if (raw.startswith("ZUL::TessCtrlLevelInner"))
	{
		MoveToResult(PREDEFINED_TESS_LEVELS_INNER);
	}
	else if (raw.startswith("ZUL::GetSampleID"))
	{
		MoveToResult(PREDEFINED_SAMPLE_ID);
	}
	else if (base.startswith("ZUL::GetFragDepth"))
	{
		MoveToResult(PREDEFINED_FRAGMENT_DEPTH);
	}
	else if (base.startswith("ZUL::SaveFragDepth"))
	{
		// This is the register ZUL::GetFragDepth reads, so a later read sees the saved depth.
		// ZUL::SaveLinkOutFragDepth writes the separate output register instead.
		writer.EmitMove(Arg(0), 0, 1)->dest = Special(PREDEFINED_FRAGMENT_DEPTH);
	}
	else if (base.startswith("ZUL::SaveLinkOutFragDepth"))
	{
		MoveInto(Arg(0), Special(PREDEFINED_OUTPUT_DEPTH));
	}
	else if (base.startswith("ZUL::SaveLinkOutSampleMask"))
	{
		MoveInto(Arg(0), Special(PREDEFINED_OUTPUT_SAMPLE_MASK));
	}
	else if (base.startswith("ZUL::QuantizeToF16"))
	{
		Quantize();
	}
	else if (base.startswith("packHalf2x16"))
	{
		PackHalf();
	}
	else if (base.startswith("unpackHalf2x16"))
	{
		UnpackHalf();
	}
	else if (base.startswith("ZUL::ConstantBufferIndex"))
	{
		ConstantBufferIndex();
	}
	else if (raw.startswith("ZUL::SelectBuffer"))
	{
		SelectBuffer();
	}
	else if (base.startswith("ZUL::PatchConst"))
	{
		const UniflexRegisterDesc *result = Result();
		// The index has to be in its register before the patch constants are read; in the other
		// order the read would go by whatever index was there before.
		MoveInto(Arg(0), Special(PREDEFINED_PATCH_CONSTANT_INDEX));
		MoveInto(
			writer.GetRegisterWithFormat(
				writer.ReshapeRegister(Special(PREDEFINED_PATCH_CONSTANTS), result->componentCount, 0), result->format),
			result);
	}
	else if (base.startswith("ZUL::GetTessEvalTessCoord"))
	{
		const UniflexRegisterDesc *result = Result();
		MoveInto(writer.ReshapeRegister(Special(PREDEFINED_TESSELLATION_COORDINATE), result->componentCount, 0),
		         result);
	}
	else if (base.startswith("ZUL::gammacomp"))
	{
		writer.AppendInstruction(UFOP_GCMP, {Arg(0)})->dest = Result();
	}
	else if (base.startswith("ZUL::gammaexp"))
	{
		writer.AppendInstruction(UFOP_GEXP, {Arg(0)})->dest = Result();
	}
	else if (base.startswith("::ZUL::GetViewIndexVertex") || base.startswith("::ZUL::GetViewIndexFragment"))
	{
		MoveToResult(PREDEFINED_VIEW_INDEX);
	}
	else if (base.startswith("ZUL::PixelPack"))
	{
		PixelPack();
	}
	else if (base.startswith("ZUL::GetMiscTimer"))
	{
		MoveToResult(PREDEFINED_MISC_TIMER);
	}
	else if (raw.startswith("ZUL::GetVertexID"))
	{
		if (Constant(0, value))
		{
			// The constant names a register, not a vertex, so the call is bound directly to that
			// register and no move is emitted.
			UniflexRegisterDesc desc;
			desc.regType = REGTYPE_VERTEX_ID;
			desc.regNumber = value;
			desc.format = UF_REGFORMAT_I32;
			desc.swizzle = SWIZZLE_XXXX;
			writer.BindValueToRegister(&call, writer.NewRegisterDescriptor(desc));
		}
	}
	else if (base.startswith("ZUL::GetLastFragData"))
	{
		llvm::Function *function = writer.CurrentFunction();
		bool integrated = function != nullptr && function->getMetadata("GLSL.Blend.Integrated") != nullptr;
		MoveToResult(integrated ? PREDEFINED_INTEGRATED_BLEND_INPUT : PREDEFINED_LAST_FRAGMENT_DATA);
	}
	else if (base.startswith("ZUL::GetDriverConstantBuffer"))
	{
		DriverConstantBuffer();
	}
	else if (base.startswith("ZUL::GetTessConstGlobalRegNum"))
	{
		// The answer is the number of the register the global is bound to, not its contents.
		// Without an argument GlobalData still returns a descriptor, so reading its number below
		// is valid while the emit flag is cleared.
		const UniflexRegisterDesc *data =
			GlobalData(call.arg_size() != 0 ? call.getArgOperand(0)->stripPointerCasts() : nullptr);
		MoveInto(Imm(data->regNumber, UF_REGFORMAT_U32), Result(UF_REGFORMAT_U32));
	}
	else if (base.startswith("ZUL::SpvAttachmentRead"))
	{
		AttachmentRead();
	}
	else
	{
		writer.ReportUnknownBuiltin("ZUL::", raw);
	}
}

} // namespace

void GlintorWriter::TranslateZULIntrinsicCall(llvm::CallInst &call)
{
	// An indirect call has no called function. It must be turned away here, before the
	// translator's constructor reads the function's name.
	if (call.getCalledFunction() == nullptr)
	{
		ClearEmitFlag();
		return;
	}
	ZULCallTranslator(*this, call).Translate();
}
