/*
 * LLVM and llvm.qlu.* intrinsic calls: the one-instruction intrinsics from
 * one table, the floating-point, vector, pack and unpack intrinsics, the
 * burst loads and stores, the asynchronous work-group copy and the
 * work-item queries. The integer and bit intrinsics are lowered in
 * integer_intrinsics.cpp; the dispatch asks it after the table.
 *
 * An intrinsic, format or width that the earlier passes should have lowered
 * clears the emit flag: the function gets no program, and nothing is
 * guessed.
 */
#include <llvm/ADT/bit.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Operator.h>

#include "passes/api_info.h"
#include "passes/api_lookups.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "qlu.h"
#include "target/qlu_intrinsics.h"
#include "target/writer/glintor_writer.h"

namespace
{

/* One intrinsic that becomes exactly one instruction. */
struct SimpleIntrinsicRow
{
	// The two id spaces overlap as plain numbers, so an id means something only together with this
	// flag. FindSimpleIntrinsic compares both.
	bool qlu;    /* an llvm.qlu.* intrinsic, else an LLVM one */
	unsigned id; /* QluIntrinsic or llvm::Intrinsic::ID */
	// Used for every API kind except GLSL and SPIR-V. The two opcodes differ only for cos, sin and
	// log2, where this column holds the HP form and the graphics column the plain one.
	uint32_t opcode;
	uint32_t graphicsOpcode; /* under GLSL and SPIR-V */
	// Picks the signedness with which the result register is requested. operandsSigned does the
	// same for all operands of the row at once.
	bool resultSigned;
	bool operandsSigned;
};

// Each macro fills the first two fields of a row, the flag and the id, so the two cannot disagree.
// Both are undefined again after the table.
#define QLU_ROW(name)  true, (unsigned)QluIntrinsic::name
#define LLVM_ROW(name) false, (unsigned)llvm::Intrinsic::name

/* Searched in this order. llvm.round is not here: it rounds halves away
 * from zero, which no one instruction does. */
// clang-format off
const SimpleIntrinsicRow SIMPLE_INTRINSICS[] = {
	{QLU_ROW(atan),       UFOP_ATANHP,       UFOP_ATANHP,       true,  true},
	{QLU_ROW(lrp),        UFOP_LRP,          UFOP_LRP,          true,  true},
	{LLVM_ROW(fabs),      UFOP_ABS,          UFOP_ABS,          false, true},
	{LLVM_ROW(ceil),      UFOP_CEIL,         UFOP_CEIL,         true,  true},
	{LLVM_ROW(cos),       UFOP_COSHP,        UFOP_COS,          true,  true},
	{LLVM_ROW(exp2),      UFOP_EXP,          UFOP_EXP,          true,  true},
	{LLVM_ROW(floor),     UFOP_FLR,          UFOP_FLR,          true,  true},
	{LLVM_ROW(fma),       UFOP_MAD,          UFOP_MAD,          true,  true},
	{LLVM_ROW(fmuladd),   UFOP_MAD,          UFOP_MAD,          true,  true},
	{QLU_ROW(frac),       UFOP_FRC,          UFOP_FRC,          true,  true},
	{LLVM_ROW(log2),      UFOP_LOGHP,        UFOP_LOG,          true,  true},
	{LLVM_ROW(maxnum),    UFOP_MAX,          UFOP_MAX,          true,  true},
	{LLVM_ROW(minnum),    UFOP_MIN,          UFOP_MIN,          true,  true},
	{LLVM_ROW(pow),       UFOP_POW,          UFOP_POW,          true,  true},
	{QLU_ROW(recip),      UFOP_RECIP,        UFOP_RECIP,        true,  true},
	{QLU_ROW(rsqrt),      UFOP_RSQRT,        UFOP_RSQRT,        true,  true},
	{LLVM_ROW(trunc),     UFOP_TRC,          UFOP_TRC,          true,  true},
	{LLVM_ROW(sin),       UFOP_SINHP,        UFOP_SIN,          true,  true},
	{LLVM_ROW(sqrt),      UFOP_SQRT,         UFOP_SQRT,         true,  true},
	{LLVM_ROW(roundeven), UFOP_RNE,          UFOP_RNE,          true,  true},
	{LLVM_ROW(rint),      UFOP_RNE,          UFOP_RNE,          true,  true},
	{LLVM_ROW(nearbyint), UFOP_RNE,          UFOP_RNE,          true,  true},
	{QLU_ROW(dFdx),       UFOP_DSX_FASTEST,  UFOP_DSX_FASTEST,  false, false},
	{QLU_ROW(dFdy),       UFOP_DSY_FASTEST,  UFOP_DSY_FASTEST,  false, false},
};
// clang-format on

#undef QLU_ROW
#undef LLVM_ROW

// The id counts only when qlu is empty; with a qlu value the id is ignored. Returns null when no
// row matches, which sends the caller on to the other lowerings. The row points into the constant
// table, so it stays valid.
const SimpleIntrinsicRow *FindSimpleIntrinsic(llvm::Optional<QluIntrinsic> qlu, unsigned id)
{
	for (const SimpleIntrinsicRow &row : SIMPLE_INTRINSICS)
	{
		if (qlu ? (row.qlu && row.id == (unsigned)*qlu) : (!row.qlu && row.id == id))
		{
			return &row;
		}
	}
	return nullptr;
}

/* Whether a floating-point intrinsic must be computed as written. */
bool IsPreciseIntrinsic(const llvm::CallInst &call, llvm::Optional<QluIntrinsic> qlu, unsigned id)
{
	// LLVM lets fast-math flags be read only from a floating-point operation, so this test has to
	// come before getFastMathFlags. A call whose result is not floating point is therefore not
	// precise.
	if (!llvm::isa<llvm::FPMathOperator>(&call))
	{
		return false;
	}
	llvm::FastMathFlags flags = call.getFastMathFlags();
	// For minimum and maximum the question is NaN handling: unless the call promises that there
	// are no NaNs, the operation has to stay as written. The other flags do not matter here.
	if (!qlu && (id == llvm::Intrinsic::minnum || id == llvm::Intrinsic::maxnum))
	{
		return !flags.noNaNs();
	}
	// These four are relaxed only when the call allows both reassociation and contraction; one
	// flag alone keeps them precise. fmuladd is absent on purpose of its meaning: LLVM already
	// leaves it open whether that one is fused. The remaining rows of the table come out as not
	// precise.
	bool fused = qlu ? (*qlu == QluIntrinsic::frac || *qlu == QluIntrinsic::lrp)
	                 : (id == llvm::Intrinsic::fma || id == llvm::Intrinsic::sqrt);
	return fused && !(flags.allowReassoc() && flags.allowContract());
}

// Looks through vectors at the element type, so a vector of four floats passes, while double and
// integer types do not.
bool IsSingleOrHalfFloat(llvm::Type *type)
{
	llvm::Type *scalar = type->getScalarType();
	return scalar->isFloatTy() || scalar->isHalfTy();
}

// Reads an operand that must be known at compile time. An index past the last argument, a value
// that is not a constant integer and a constant needing more than 32 bits all return 0 with
// isConstant false. Since 0 is also a valid constant, callers must test the flag and not the
// value.
uint32_t ConstantOperand(const llvm::CallInst &call, unsigned index, bool &isConstant)
{
	auto *constant = index < call.arg_size() ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(index)) : nullptr;
	// Counts the bits in use, not the width of the type: an i64 holding 16 is accepted, an i64
	// holding -1 has 64 active bits and is refused, and an i32 holding -1 comes back as
	// 0xFFFFFFFF.
	isConstant = constant != nullptr && constant->getValue().getActiveBits() <= 32;
	return isConstant ? (uint32_t)constant->getZExtValue() : 0;
}

// A scalar counts as one element, so callers can multiply by the length or switch on it without a
// separate scalar case.
uint32_t VectorLength(llvm::Type *type)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	return vector != nullptr ? vector->getNumElements() : 1;
}

// Emits the one instruction of a table row. The number of sources comes from the back end's
// description of the opcode, not from the call, so surplus call arguments are left out.
void EmitSimpleIntrinsic(GlintorWriter &writer, llvm::CallInst &call, const SimpleIntrinsicRow &row, bool precise)
{
	// Only the first argument's type is looked at; it stands for the type of the whole operation.
	if (call.arg_size() == 0 || !IsSingleOrHalfFloat(call.getArgOperand(0)->getType()))
	{
		/* Doubles are emulated before the writer. */
		writer.ClearEmitFlag();
		return;
	}
	uint32_t apiKind = writer.Settings().apiKind;
	bool graphics = apiKind == API_KIND_GLSL || apiKind == API_KIND_SPIRV;
	uint32_t opcode = graphics ? row.graphicsOpcode : row.opcode;
	const UNIFLEX_INPUT_INST_DESC *desc = QTSUniFlexGetInputInstDesc((int32_t)opcode);
	// Guards the loop below: an opcode without a description, or one that wants more sources than
	// the call has, would otherwise read past the argument list.
	if (desc == nullptr || desc->uNumSrcArgs > call.arg_size())
	{
		writer.ClearEmitFlag();
		return;
	}
	uint32_t operandSignedness = row.operandsSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED;
	RegisterDescList sources;
	for (uint32_t i = 0; i < desc->uNumSrcArgs; ++i)
	{
		sources.push_back(writer.GetValueRegister(call.getArgOperand(i), UF_REGFORMAT_UNTYPED, operandSignedness));
	}
	UniflexInstructionRecord *record = writer.CurrentList().Add(opcode, sources.data(), (uint32_t)sources.size(), false,
	                                                            MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE);
	// Carries the decision of IsPreciseIntrinsic into the record, where it belongs to the
	// destination.
	record->destFlag = precise ? 1 : 0;
	// The call's register is requested only when the opcode writes one, so an instruction without
	// destinations leaves the record's destination untouched.
	if (desc->uNumDests != 0)
	{
		record->dest = writer.GetValueRegister(&call, UF_REGFORMAT_UNTYPED,
		                                       row.resultSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED);
	}
}

// Passes the bit pattern of the float, since immediates are given as raw 32-bit words: 0.5f goes
// in as 0x3F000000. A numeric conversion to an integer would lose the value.
const UniflexRegisterDesc *FloatImmediate(GlintorWriter &writer, float value)
{
	return writer.GetImmediateRegister(llvm::bit_cast<uint32_t>(value), UF_REGFORMAT_F32);
}

/* Rounds halves away from zero, as LLVM folds llvm.round: the truncated
 * value moves one away from zero when the dropped fraction is at least a
 * half. The fraction x - trunc(x) is exact. */
void EmitRoundHalfAwayFromZero(GlintorWriter &writer, llvm::CallInst &call)
{
	// The half and sign comparisons below are built from single-precision immediates, and doubles
	// are not handled here.
	if (!IsSingleOrHalfFloat(call.getType()))
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *x = writer.GetValueRegister(call.getArgOperand(0));
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	// Every temporary has as many components as the result, so a vector is rounded component by
	// component in one pass.
	auto temp = [&](uint32_t format) { return writer.NewTempRegister(format, result->componentCount, nullptr); };
	const UniflexRegisterDesc *whole = temp(result->format);
	const UniflexRegisterDesc *fraction = temp(result->format);
	const UniflexRegisterDesc *far = temp(UF_REGFORMAT_U32);
	const UniflexRegisterDesc *negative = temp(UF_REGFORMAT_U32);
	const UniflexRegisterDesc *step = temp(result->format);
	// For x = -2.5: whole is -2, the fraction is -0.5 and becomes 0.5, far is set, negative is
	// set, step is -1 and the result is -3. For x = 2.4 the fraction is below a half, step becomes
	// 0 and the result is 2.
	writer.AppendInstruction(UFOP_TRC, {x})->dest = whole;
	writer.AddSub(x, whole)->dest = fraction;
	writer.AddAbs(fraction)->dest = fraction;
	// Comparing the exact fraction avoids the error of adding a half first: the largest float
	// below 0.5 plus 0.5 rounds up to 1, while here its fraction stays under a half and the result
	// is 0.
	writer.AppendInstruction(UFOP_SETBGE, {fraction, FloatImmediate(writer, 0.5f)})->dest = far;
	writer.AppendInstruction(UFOP_SETBLT, {x, FloatImmediate(writer, 0.0f)})->dest = negative;
	// Two selects build the step: the first picks -1 or 1 by the sign of x, the second replaces it
	// by 0 where the fraction is under a half. The sign is taken from x because the fraction has
	// already lost its own.
	writer.AddMovCBit(negative, FloatImmediate(writer, -1.0f), FloatImmediate(writer, 1.0f))->dest = step;
	writer.AddMovCBit(far, step, FloatImmediate(writer, 0.0f))->dest = step;
	writer.AddAdd(whole, step)->dest = result;
}

void TranslateCross(GlintorWriter &writer, llvm::CallInst &call)
{
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	// The fourth component is written explicitly below, so a result with fewer than four is
	// refused.
	if (result->componentCount < 4)
	{
		writer.ClearEmitFlag();
		return;
	}
	// The cross product itself fills only the first three components through the reshaped
	// register; this move gives the fourth a defined value of 0.
	writer.AddMov(writer.GetImmediateRegister(0, result->format))->dest = writer.GetScalarComponent(result, 3);
	const UniflexRegisterDesc *a = writer.GetValueRegister(call.getArgOperand(0));
	const UniflexRegisterDesc *b = writer.GetValueRegister(call.getArgOperand(1));
	writer.AppendInstruction(UFOP_CRS, {a, b})->dest = writer.ReshapeRegister(result, 3, 0);
}

// Chooses the instruction by the length of the first operand: one element is a plain product, and
// more than four are refused.
void TranslateDot(GlintorWriter &writer, llvm::CallInst &call)
{
	const UniflexRegisterDesc *a = writer.GetValueRegister(call.getArgOperand(0));
	const UniflexRegisterDesc *b = writer.GetValueRegister(call.getArgOperand(1));
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	switch (VectorLength(call.getArgOperand(0)->getType()))
	{
	case 1:
		writer.AddMul(a, b)->dest = result;
		return;
	case 2:
		// The two-element form also adds a third source, so a zero in the operands' format is
		// passed to leave the plain dot product.
		writer.AppendInstruction(UFOP_DOT2ADD, {a, b, writer.GetImmediateRegister(0, a->format)})->dest = result;
		return;
	case 3:
		writer.AppendInstruction(UFOP_DOT3, {a, b})->dest = result;
		return;
	case 4:
		writer.AppendInstruction(UFOP_DOT4, {a, b})->dest = result;
		return;
	default:
		writer.ClearEmitFlag();
		return;
	}
}

// Converts a float vector to packed integers, four floats at a time. Operand 1 is the width of one
// packed element and must be a constant 8, 16 or 32, because it selects the format immediate.
void TranslatePack(GlintorWriter &writer, llvm::CallInst &call, bool isSigned, bool scaled)
{
	bool constantWidth = false;
	uint32_t width = ConstantOperand(call, 1, constantWidth);
	if (!constantWidth || (width != 8 && width != 16 && width != 32))
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *format = writer.GetPackFormatImmediate(width, isSigned);
	/* The scale flag is the number 1 or 0: the back end scales only for 1. */
	const UniflexRegisterDesc *scale = writer.GetImmediateRegister(scaled ? 1 : 0, UF_REGFORMAT_F32);
	const UniflexRegisterDesc *zero = writer.GetImmediateRegister(0, UF_REGFORMAT_F32);
	const UniflexRegisterDesc *result =
		writer.GetValueRegister(&call, UF_REGFORMAT_UNTYPED, isSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED);
	llvm::Value *source = call.getArgOperand(0);
	const UniflexRegisterDesc *vector = writer.GetValueRegister(source);
	uint32_t words = writer.SpaceInfo().GetTypeSizeInDwords(source->getType());
	// Four elements of this width fill width / 8 words: one word at 8 bits, two at 16 and four at
	// 32.
	uint32_t perGroup = width / 8;
	// Each pack goes through a four-component temporary, since a group may yield fewer words than
	// that; only the meaningful ones are then copied to the result.
	const UniflexRegisterDesc *packed = writer.NewTempRegister(result->format, 4, nullptr);
	uint32_t next = 0;
	// Eight floats at width 16 take two rounds: the first fills result words 0 and 1, the second
	// words 2 and 3. The counter next runs on across the groups.
	for (uint32_t group = 0; group < words; group += 4)
	{
		const UniflexRegisterDesc *four =
			writer.ReshapeRegister(writer.GetScalarComponent(vector, group), 4, SWIZZLE_XYZW);
		writer.AppendInstruction(UFOP_PACKF32, {four, format, scale, zero})->dest = packed;
		// The second condition stops the copy at the end of the result when the last group would
		// yield more words than it has left.
		for (uint32_t k = 0; k < perGroup && next < result->componentCount; ++k)
		{
			writer.AddMov(writer.GetScalarComponent(packed, k))->dest = writer.GetScalarComponent(result, next++);
		}
	}
}

// The reverse of TranslatePack: each packed word is spread over the result components it holds,
// under the same limits on the width operand.
void TranslateUnpack(GlintorWriter &writer, llvm::CallInst &call, bool isSigned, bool scaled)
{
	bool constantWidth = false;
	uint32_t width = ConstantOperand(call, 1, constantWidth);
	// The number of elements in one packed word, and 0 for an unsupported width. A width that is
	// not constant reads as 0 and also ends up at 0.
	uint32_t step = width == 32 ? 1 : width == 16 ? 2 : width == 8 ? 4 : 0;
	if (!constantWidth || step == 0)
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *format = writer.GetPackFormatImmediate(width, isSigned);
	/* The scale flag is the number 1 or 0: the back end scales only for 1. */
	const UniflexRegisterDesc *scale = writer.GetImmediateRegister(scaled ? 1 : 0, UF_REGFORMAT_F32);
	const UniflexRegisterDesc *zero = writer.GetImmediateRegister(0, UF_REGFORMAT_F32);
	const UniflexRegisterDesc *packed = writer.GetValueRegister(call.getArgOperand(0), UF_REGFORMAT_UNTYPED,
	                                                            isSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED);
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	const UniflexRegisterDesc *word = writer.NewTempRegister(packed->format, 4, nullptr);
	for (uint32_t i = 0; i * step < result->componentCount; ++i)
	{
		writer.AddMov(writer.GetScalarComponent(packed, i))->dest = word;
		writer.AppendInstruction(UFOP_UNPACKF32, {word, format, scale, zero})->dest =
			writer.ReshapeRegister(writer.GetScalarComponent(result, i * step), 4, SWIZZLE_XYZW);
	}
}

/* The value of "coherency" metadata goes into the flags unchanged: its
 * bits are the back end's. */
void ApplyCoherencyMetadata(UniflexInstructionRecord *record, const llvm::CallInst &call)
{
	const llvm::MDNode *coherency = call.getMetadata("coherency");
	// A null record is accepted, so a caller can pass on the result of an emit function directly,
	// as the burst store does.
	if (record == nullptr || coherency == nullptr || coherency->getNumOperands() == 0)
	{
		return;
	}
	if (auto *value = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(coherency->getOperand(0)))
	{
		// Or-ed in, so that flags already set when the instruction was created survive.
		record->flags |= (uint32_t)value->getZExtValue();
	}
}

// Loads count dwords starting offset dwords past the pointer. Both numbers must be constants. The
// address space decides between a local copy and a memory load, and other spaces are refused.
void TranslateBurstLoad(GlintorWriter &writer, llvm::CallInst &call)
{
	bool constantCount = false, constantOffset = false;
	uint32_t count = ConstantOperand(call, 1, constantCount);
	uint32_t offset = ConstantOperand(call, 2, constantOffset);
	llvm::Value *pointer = call.arg_size() > 0 ? call.getArgOperand(0) : nullptr;
	// The offset is turned into bytes by a factor of four; the limit keeps that product within 32
	// bits.
	if (!constantCount || !constantOffset || pointer == nullptr || !pointer->getType()->isPointerTy() ||
	    offset > UINT32_MAX / 4)
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *address = writer.GetValueRegister(pointer);
	unsigned space = pointer->getType()->getPointerAddressSpace();
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	switch (space)
	{
	case QLU_AS_LOCAL:
	{
		const UniflexRegisterDesc *object = writer.GetLocalObjectRegister(pointer);
		if (object == nullptr)
		{
			return;
		}
		// The advanced address goes into a temporary of its own, because the pointer's register
		// may have further uses that need the original value.
		const UniflexRegisterDesc *advanced = writer.NewTempRegister(address->format, address->componentCount, nullptr);
		writer.SetDestinationsFromRegister(
			writer.EmitAddMulAdd(address, writer.GetImmediateRegister(offset * 4, UF_REGFORMAT_U32), nullptr),
			advanced);
		const UniflexRegisterDesc *words = writer.GetImmediateRegister(count, UF_REGFORMAT_U32);
		writer.AppendInstruction(UFOP_LOCALCOPY, {object, advanced, words})->dest = result;
		return;
	}
	case QLU_AS_GLOBAL:
	case QLU_AS_CONSTANT:
	case QLU_AS_WIDE_POINTER:
	{
		// Here the offset is handed over in dwords, unlike the local case above, which has to add
		// the bytes itself.
		UniflexInstructionRecord *record = writer.AppendMemoryLoad(address, offset, count, space);
		record->dest = result;
		ApplyCoherencyMetadata(record, call);
		return;
	}
	default:
		writer.ClearEmitFlag();
		return;
	}
}

// Operands are the pointer, the dword count, the dword offset and the value. The count and offset
// must be constants, as for the load.
void TranslateBurstStore(GlintorWriter &writer, llvm::CallInst &call)
{
	bool constantCount = false, constantOffset = false;
	uint32_t count = ConstantOperand(call, 1, constantCount);
	uint32_t offset = ConstantOperand(call, 2, constantOffset);
	if (!constantCount || !constantOffset || call.arg_size() < 4 || offset > UINT32_MAX / 4)
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *address = writer.GetValueRegister(call.getArgOperand(0));
	const UniflexRegisterDesc *value = writer.GetValueRegister(call.getArgOperand(3));
	// An offset of 0 stores through the pointer's own register and saves the addition. Otherwise
	// the byte offset is added into a new two-component address, so an offset of 3 adds 12 bytes.
	if (offset != 0)
	{
		const UniflexRegisterDesc *advanced = writer.NewTempRegister(UF_REGFORMAT_I32, 2, nullptr);
		writer.SetDestinationsFromRegister(
			writer.EmitAddMulAdd(address, writer.GetImmediateRegister(offset * 4, UF_REGFORMAT_I32), nullptr),
			advanced);
		address = advanced;
	}
	ApplyCoherencyMetadata(writer.EmitMemStore(address, value, count, false), call);
}

// Copies between local and global memory for the whole work-group. The steps are: bind the event,
// find the direction, optionally open a branch for a single work-item, compute the byte count,
// emit the transfer and close the branch.
void TranslateAsyncCopy(GlintorWriter &writer, llvm::CallInst &call)
{
	if (call.arg_size() < 3 || !call.getArgOperand(0)->getType()->isPointerTy() ||
	    !call.getArgOperand(1)->getType()->isPointerTy())
	{
		writer.ClearEmitFlag();
		return;
	}
	if (!call.use_empty())
	{
		/* The copy is complete by the next barrier: its event is 0. */
		writer.BindValueToRegister(&call, writer.GetImmediateRegister(0, UF_REGFORMAT_U32));
	}
	llvm::Value *destination = call.getArgOperand(0);
	llvm::Value *source = call.getArgOperand(1);
	// The source's address space alone sets the direction: a local source means a store to global
	// memory, anything else a load into the local destination.
	bool sourceLocal = source->getType()->getPointerAddressSpace() == QLU_AS_LOCAL;
	llvm::Value *local = sourceLocal ? source : destination;
	llvm::Value *global = sourceLocal ? destination : source;
	llvm::Type *element = global->getType()->getPointerElementType();
	uint32_t elements = VectorLength(element);
	// A three-element vector occupies the space of four in an array, so its stride is four
	// elements.
	uint32_t paddedElements = elements == 3 ? 4 : elements;
	llvm::Type *innermost = GetInnermostElementType(element);
	if (!innermost->isSized())
	{
		writer.ClearEmitFlag();
		return;
	}
	uint32_t bytes = (uint32_t)writer.SpaceInfo().GetTypeAllocSize(innermost);
	auto imm = [&](uint32_t bits) { return writer.GetImmediateRegister(bits, UF_REGFORMAT_U32); };

	/* Above 128 work-items, or with no known size, one work-item copies
	 * for the whole work-group. */
	bool guarded = !IsCoefficientUpdateTaskName(*call.getFunction()) && writer.RequiredWorkGroupSizeProduct() - 1 > 127;
	// Subtracting one folds two cases into one comparison: a product of 0 wraps to the largest
	// unsigned value and is guarded like a large group, while 1 to 128 give 0 to 127 and are not.
	if (guarded)
	{
		const UniflexRegisterDesc *any = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		const UniflexRegisterDesc *x = writer.GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_ID);
		const UniflexRegisterDesc *y = writer.GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_ID + 1);
		// The or of the three local ids is zero only for work-item (0, 0, 0).
		writer.AddOr(x, y)->dest = any;
		writer.AddOr(any, writer.GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_ID + 2))->dest = any;
		writer.AddIfNZBit(any);
		// The branch taken for a nonzero value stays empty and the copy sits in the else part, so
		// only the first work-item runs it. The matching end is emitted at the bottom under the
		// same flag.
		writer.CurrentList().AddWithoutOperands(UFOP_ELSE);
	}
	const UniflexRegisterDesc *buffer =
		writer.MakeLocalMemoryRegister(writer.GetValueRegister(local), 0, UF_REGFORMAT_UNTYPED, 1);
	const UniflexRegisterDesc *byteCount = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	auto *constantCount = llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(2));
	// A single element is copied without its padding: one float3 is 12 bytes. Any other count uses
	// the padded stride, so ten float3 are 10 * 16 = 160 bytes.
	if (constantCount != nullptr && constantCount->isOne())
	{
		writer.AddMov(imm(bytes * elements))->dest = byteCount;
	}
	else
	{
		writer.AddMul(writer.GetValueRegister(call.getArgOperand(2)), imm(bytes * paddedElements))->dest = byteCount;
	}
	const UniflexRegisterDesc *address = writer.GetValueRegister(global);
	const UniflexRegisterDesc *low = writer.GetScalarComponent(address, 0);
	// The transfers take both address halves; with 32-bit addressing or a one-component address
	// the upper half is 0.
	const UniflexRegisterDesc *high = writer.Settings().addressing32Bit || address->componentCount < 2
	                                      ? imm(0)
	                                      : writer.GetScalarComponent(address, 1);
	if (sourceLocal)
	{
		// The local buffer is a source when storing to global memory and the destination when
		// loading from it.
		writer.AppendInstruction(UFOP_CSSTORE, {high, low, byteCount, buffer});
	}
	else
	{
		writer.AppendInstruction(UFOP_CSLOAD, {high, low, byteCount})->dest = buffer;
	}
	if (guarded)
	{
		writer.CurrentList().AddWithoutOperands(UFOP_ENDIF);
	}
}

/* OpenCL answers 0 outside dimensions 0 to 2. */
void TranslateWorkItemQuery(GlintorWriter &writer, llvm::CallInst &call, uint32_t firstSlot, bool localId)
{
	if (call.arg_size() < 1)
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *zero = writer.GetImmediateRegister(0, UF_REGFORMAT_U32);
	// A constant dimension needs no instruction: the call is bound straight to the work-item slot
	// or to 0, and its users read that register.
	if (auto *constant = llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(0)))
	{
		// A wider constant is clamped to the largest 64-bit value, so it still fails the range
		// test below instead of being cut down to a small dimension.
		uint64_t dimension = constant->getValue().getLimitedValue();
		uint32_t size[3] = {0, 0, 0};
		if (writer.Api() != nullptr && writer.CurrentFunction() != nullptr)
		{
			GetRequiredWorkGroupSize(*writer.Api(), *writer.CurrentFunction(), size[0], size[1], size[2]);
		}
		// The range test must stand first, as it protects the array index. A required size of 1
		// leaves 0 as the only local id. Without a known size the array stays 0 and nothing is
		// folded; group ids are not folded this way.
		if (dimension > 2 || (localId && size[dimension] == 1))
		{
			writer.BindValueToRegister(&call, zero);
			return;
		}
		writer.BindValueToRegister(&call, writer.GetWorkItemSlot(firstSlot + (uint32_t)dimension));
		return;
	}
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call, UF_REGFORMAT_U32);
	// With a single work-item in the group every local id is 0 whatever the dimension, so the
	// switch is not needed.
	if (localId && writer.RequiredWorkGroupSizeProduct() == 1)
	{
		writer.AddMov(zero)->dest = result;
		return;
	}
	// The dimension is known only at run time: each case copies its slot to the same result
	// register, and the default gives 0 for every other dimension.
	writer.AppendInstruction(UFOP_SWITCH, {writer.GetValueRegister(call.getArgOperand(0))});
	for (uint32_t dimension = 0; dimension < 3; ++dimension)
	{
		writer.AppendInstruction(UFOP_CASE, {writer.GetImmediateRegister(dimension, UF_REGFORMAT_U32)});
		writer.AddMov(writer.GetWorkItemSlot(firstSlot + dimension))->dest = result;
		writer.CurrentList().AddWithoutOperands(UFOP_BREAK);
	}
	writer.CurrentList().AddWithoutOperands(UFOP_DEFAULT);
	writer.AddMov(zero)->dest = result;
	writer.CurrentList().AddWithoutOperands(UFOP_BREAK);
	writer.CurrentList().AddWithoutOperands(UFOP_ENDSWITCH);
}

// One row for each supported reduction. A row uses either the opcode or minMax: a nonzero minMax
// sends the step to EmitIntegerMinMax, and the opcode is then not read.
struct ReductionKind
{
	unsigned id;
	uint32_t opcode; /* 0 for the integer minimum and maximum */
	uint32_t minMax; /* 1 minimum, 2 maximum */
	bool isSigned;
};

// clang-format off
const ReductionKind REDUCTIONS[] = {
	{llvm::Intrinsic::vector_reduce_add,  UFOP_ADD, 0, false},
	{llvm::Intrinsic::vector_reduce_mul,  UFOP_MUL, 0, false},
	{llvm::Intrinsic::vector_reduce_and,  UFOP_AND, 0, false},
	{llvm::Intrinsic::vector_reduce_or,   UFOP_OR,  0, false},
	{llvm::Intrinsic::vector_reduce_xor,  UFOP_XOR, 0, false},
	{llvm::Intrinsic::vector_reduce_smin, 0,        1, true},
	{llvm::Intrinsic::vector_reduce_umin, 0,        1, false},
	{llvm::Intrinsic::vector_reduce_smax, 0,        2, true},
	{llvm::Intrinsic::vector_reduce_umax, 0,        2, false},
	{llvm::Intrinsic::vector_reduce_fmin, UFOP_MIN, 0, false},
	{llvm::Intrinsic::vector_reduce_fmax, UFOP_MAX, 0, false},
};
// clang-format on

/* Reductions LLVM 14's passes leave: element by element, each step
 * reading the running value and the next element into the result. The
 * ordered floating-point sums and products are not among them. */
bool TranslateVectorReduction(GlintorWriter &writer, llvm::CallInst &call, unsigned id)
{
	const ReductionKind *kind = nullptr;
	for (const ReductionKind &row : REDUCTIONS)
	{
		// Keeps the matching row and goes through the table to its end; the ids are distinct, so
		// at most one row matches.
		kind = row.id == id ? &row : kind;
	}
	if (kind == nullptr)
	{
		// False means that the intrinsic is not a reduction from the table. Once a row has matched
		// the function returns true, even when it refuses the type, since the call has then been
		// dealt with.
		return false;
	}
	llvm::Value *vector = call.arg_size() > 0 ? call.getArgOperand(0) : nullptr;
	auto *type = vector != nullptr ? llvm::dyn_cast<llvm::FixedVectorType>(vector->getType()) : nullptr;
	unsigned width = type != nullptr ? type->getScalarSizeInBits() : 0;
	bool floating = type != nullptr && type->getElementType()->isFloatingPointTy();
	// Accepts half and single floats, and integers of up to 32 bits or exactly 64. Widths in
	// between have no word layout here.
	if (type == nullptr || (floating && !IsSingleOrHalfFloat(type)) || (!floating && width > 32 && width != 64))
	{
		writer.ClearEmitFlag();
		return true;
	}
	uint32_t signedness = kind->isSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED;
	const UniflexRegisterDesc *source = writer.GetValueRegister(vector, UF_REGFORMAT_UNTYPED, signedness);
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call, UF_REGFORMAT_UNTYPED, signedness);
	uint32_t words = width == 64 ? 2 : 1;
	// Gives the register of element i. A 64-bit element takes two components, so element 3 starts
	// at component 6 and is widened to a pair.
	auto element = [&](uint32_t i)
	{
		const UniflexRegisterDesc *first = writer.GetScalarComponent(source, i * words);
		return words == 1 ? first : writer.ReshapeRegister(first, 2, 0);
	};
	// The first element seeds the running value, so no neutral start value per operation is
	// needed. For {1, 2, 3} under add, the first step writes 1 + 2 = 3 to the result and the
	// second 3 + 3 = 6.
	const UniflexRegisterDesc *accumulator = element(0);
	for (uint32_t i = 1; i < type->getNumElements(); ++i)
	{
		const UniflexRegisterDesc *next = element(i);
		if (kind->minMax != 0)
		{
			writer.EmitIntegerMinMax(result, accumulator, next, kind->minMax == 2, width);
		}
		else if (words == 2 && (kind->opcode == UFOP_ADD || kind->opcode == UFOP_MUL))
		{
			// Addition and multiplication carry between the halves, so a 64-bit step needs one
			// instruction that reads both words of both operands and writes two destinations.
			UniflexInstructionRecord *record = writer.AppendInstruction(
				kind->opcode == UFOP_ADD ? UFOP_ADD64 : UFOP_MUL64,
				{writer.GetScalarComponent(accumulator, 0), writer.GetScalarComponent(accumulator, 1),
			     writer.GetScalarComponent(next, 0), writer.GetScalarComponent(next, 1)});
			record->dest = writer.GetScalarComponent(result, 0);
			record->dest2 = writer.GetScalarComponent(result, 1);
		}
		else
		{
			// What reaches this loop with two words is and, or and xor, which have no carry
			// between the halves and can work on each word alone.
			for (uint32_t k = 0; k < words; ++k)
			{
				const UniflexRegisterDesc *a = writer.GetScalarComponent(accumulator, k);
				const UniflexRegisterDesc *b = writer.GetScalarComponent(next, k);
				writer.AppendInstruction(kind->opcode, {a, b})->dest = writer.GetScalarComponent(result, k);
			}
		}
		// From the second step on, the running value is read from the result register itself.
		accumulator = result;
	}
	// The loop does not run for a one-element vector, so the result would otherwise stay
	// unwritten.
	if (type->getNumElements() == 1)
	{
		writer.AddMov(accumulator)->dest = result;
	}
	return true;
}

// Sends the remaining llvm.qlu.* calls to their translators. The pack and unpack variants differ
// only in the two flags, signedness and scaling, which are derived from the intrinsic here.
void TranslateQluIntrinsic(GlintorWriter &writer, llvm::CallInst &call, QluIntrinsic intrinsic)
{
	switch (intrinsic)
	{
	case QluIntrinsic::cross:
		TranslateCross(writer, call);
		return;
	case QluIntrinsic::dot:
	case QluIntrinsic::doth:
		TranslateDot(writer, call);
		return;
	case QluIntrinsic::pack:
	case QluIntrinsic::packscale:
	case QluIntrinsic::packu:
	case QluIntrinsic::packscaleu:
		TranslatePack(writer, call, intrinsic == QluIntrinsic::pack || intrinsic == QluIntrinsic::packscale,
		              intrinsic == QluIntrinsic::packscale || intrinsic == QluIntrinsic::packscaleu);
		return;
	case QluIntrinsic::unpack:
	case QluIntrinsic::unpackscale:
	case QluIntrinsic::unpacku:
	case QluIntrinsic::unpackscaleu:
		TranslateUnpack(writer, call, intrinsic == QluIntrinsic::unpack || intrinsic == QluIntrinsic::unpackscale,
		                intrinsic == QluIntrinsic::unpackscale || intrinsic == QluIntrinsic::unpackscaleu);
		return;
	case QluIntrinsic::burstload:
		TranslateBurstLoad(writer, call);
		return;
	case QluIntrinsic::burststore:
		TranslateBurstStore(writer, call);
		return;
	case QluIntrinsic::asynccopy:
		TranslateAsyncCopy(writer, call);
		return;
	case QluIntrinsic::ugetlocalid:
		TranslateWorkItemQuery(writer, call, WORK_ITEM_SLOT_LOCAL_ID, true);
		return;
	case QluIntrinsic::ugetgroupid:
		TranslateWorkItemQuery(writer, call, WORK_ITEM_SLOT_GROUP_ID, false);
		return;
	default:
		/* Lowered by the passes before the writer. */
		writer.ClearEmitFlag();
		return;
	}
}

} // namespace

// Tries the lowerings in order: the table, the integer intrinsics, the llvm.qlu.* group, the
// single LLVM cases and the vector reductions. The first one that accepts the call ends the
// search, and a call that none accepts clears the emit flag.
void GlintorWriter::TranslateIntrinsicCall(llvm::CallInst &call)
{
	llvm::Function *callee = call.getCalledFunction();
	// An indirect call has no known callee, so there is no intrinsic to look up.
	if (callee == nullptr)
	{
		ClearEmitFlag();
		return;
	}
	llvm::Optional<QluIntrinsic> qlu = LookupQluIntrinsic(*callee);
	// A llvm.qlu.* call gets the neutral id, so it cannot be mistaken for an LLVM intrinsic
	// further down.
	unsigned id = qlu ? (unsigned)llvm::Intrinsic::not_intrinsic : (unsigned)callee->getIntrinsicID();
	if (const SimpleIntrinsicRow *row = FindSimpleIntrinsic(qlu, id))
	{
		EmitSimpleIntrinsic(*this, call, *row, IsPreciseIntrinsic(call, qlu, id));
		return;
	}
	// Has to run before the llvm.qlu.* dispatch, whose default case refuses whatever it does not
	// know, integer intrinsics included.
	if (LowerIntegerIntrinsic(call))
	{
		return;
	}
	if (qlu)
	{
		TranslateQluIntrinsic(*this, call, *qlu);
		return;
	}
	switch (id)
	{
	// These only inform the optimizer and compute nothing, so no instruction is emitted and the
	// emit flag stays set.
	case llvm::Intrinsic::assume:
	case llvm::Intrinsic::lifetime_start:
	case llvm::Intrinsic::lifetime_end:
	case llvm::Intrinsic::experimental_noalias_scope_decl:
		return;
	// The expected value in the second operand is only a hint; the result is the first operand.
	case llvm::Intrinsic::expect:
		AddMov(GetValueRegister(call.getArgOperand(0)))->dest = GetValueRegister(&call);
		return;
	case llvm::Intrinsic::round:
		EmitRoundHalfAwayFromZero(*this, call);
		return;
	case llvm::Intrinsic::powi:
	{
		if (!IsSingleOrHalfFloat(call.getType()))
		{
			ClearEmitFlag();
			return;
		}
		const UniflexRegisterDesc *x = GetValueRegister(call.getArgOperand(0), UF_REGFORMAT_UNTYPED, SIGNEDNESS_SIGNED);
		// The power instruction takes both sources as floating point, so the integer exponent is
		// first moved into a temporary in the format of x.
		const UniflexRegisterDesc *exponent = NewTempRegister(x->format, x->componentCount, nullptr);
		EmitMove(GetValueRegister(call.getArgOperand(1)), 0, 0)->dest = exponent;
		AppendInstruction(UFOP_POW, {x, exponent})->dest = GetValueRegister(&call);
		return;
	}
	case llvm::Intrinsic::copysign:
	{
		if (!call.getType()->getScalarType()->isFloatTy())
		{
			/* The sign masks are those of single precision. */
			ClearEmitFlag();
			return;
		}
		const UniflexRegisterDesc *result = GetValueRegister(&call);
		// Works on the raw bits: the magnitude without its sign is combined with the sign bit of
		// the second operand. For copysign(1.5, -2.0), 0x3FC00000 or 0x80000000 gives 0xBFC00000,
		// which is -1.5.
		const UniflexRegisterDesc *magnitude = NewTempRegister(UF_REGFORMAT_U32, result->componentCount, nullptr);
		AddAnd(GetValueRegister(call.getArgOperand(0)), GetImmediateRegister(0x7FFFFFFF, UF_REGFORMAT_U32))->dest =
			magnitude;
		AddAnd(GetValueRegister(call.getArgOperand(1)), GetImmediateRegister(0x80000000u, UF_REGFORMAT_U32))->dest =
			result;
		AddOr(magnitude, result)->dest = result;
		return;
	}
	default:
		break;
	}
	// Comes last because it recognizes its intrinsics by its own table; a false return means that
	// no lowering knows the call.
	if (TranslateVectorReduction(*this, call, id))
	{
		return;
	}
	/* An intrinsic the pipeline lowers before the writer. */
	ClearEmitFlag();
}
