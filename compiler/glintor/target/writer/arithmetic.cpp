/*
 * Arithmetic and logic instructions: the binary operators, fneg and fdiv.
 * One Uniflex instruction serves every component of a vector; narrow
 * operands are widened or masked where the Uniflex operation works on 32
 * bits, and floating-point operations carry the precise flag unless their
 * fast-math flags allow contraction.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/compile_failure.h"
#include "target/writer/glintor_writer.h"

namespace
{

constexpr uint32_t FLOAT_NEGATIVE_ZERO = 0x80000000u;
constexpr uint32_t FLOAT_ONE = 0x3F800000u;
constexpr uint32_t FLOAT_QUARTER = 0x3E800000u;

bool IsTrue(const llvm::Value *value)
{
	const auto *constant = llvm::dyn_cast<llvm::ConstantInt>(value);
	return constant != nullptr && constant->isOne();
}

} // namespace

void GlintorWriter::SetPreciseFlag(UniflexInstructionRecord *record, llvm::Instruction &instruction)
{
	if (!llvm::isa<llvm::FPMathOperator>(instruction))
	{
		return;
	}
	llvm::FastMathFlags flags = GetFPMathAndPrecision(&instruction).fastMath;
	bool precise = !flags.allowContract() || (!flags.allowReassoc() && settings.unsafeMath);
	record->destFlag = precise ? 1 : 0;
}

void GlintorWriter::TranslateBinaryOperator(llvm::Instruction &instruction)
{
	const UniflexRegisterDesc *a = GetValueRegister(instruction.getOperand(0));
	const UniflexRegisterDesc *b =
		instruction.getNumOperands() > 1 ? GetValueRegister(instruction.getOperand(1)) : nullptr;
	EmitBinaryOperation(instruction, a, b);
}

void GlintorWriter::EmitBinaryOperation(llvm::Instruction &instruction, const UniflexRegisterDesc *a,
                                        const UniflexRegisterDesc *b)
{
	unsigned opcode = instruction.getOpcode();
	llvm::Type *type = instruction.getType();
	if (opcode == llvm::Instruction::FRem)
	{
		/* No Uniflex remainder of floating-point values: the passes before
		 * the writer expand it. */
		ClearEmitFlag();
		return;
	}
	if (type->getScalarType()->isDoubleTy())
	{
		/* The 64-bit integer operations would work on the bit patterns: a
		 * double that reaches the writer unlowered has no translation. */
		ReportCompileFailure(std::string("the double-precision ") + instruction.getOpcodeName() + " in " +
		                     instruction.getFunction()->getName().str() + " has no translation");
		ClearEmitFlag();
		return;
	}
	unsigned width = type->getScalarSizeInBits();
	if (width > 32 && width != 64)
	{
		/* Only word pairs have 64-bit operations; other wide integers are
		 * legalised before the writer. */
		ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *d = GetValueRegister(&instruction);

	if (width == 64)
	{
		switch (opcode)
		{
		case llvm::Instruction::Add:
			EmitWordPairOp(UFOP_ADD64, d, a, b);
			return;
		case llvm::Instruction::Sub:
			EmitWordPairOp(UFOP_SUB64, d, a, b);
			return;
		case llvm::Instruction::Mul:
			EmitWordPairOp(UFOP_MUL64, d, a, b);
			return;
		case llvm::Instruction::Shl:
			EmitWordPairOp(UFOP_SHL64, d, a, b);
			return;
		case llvm::Instruction::LShr:
			EmitWordPairOp(UFOP_SHR64, d, a, b);
			return;
		case llvm::Instruction::AShr:
			EmitWordPairOp(UFOP_ASR64, d, a, b);
			return;
		case llvm::Instruction::And:
			AppendInstruction(UFOP_AND, {a, b})->dest = d;
			return;
		case llvm::Instruction::Or:
			AppendInstruction(UFOP_OR, {a, b})->dest = d;
			return;
		case llvm::Instruction::Xor:
			AppendInstruction(UFOP_XOR, {a, b})->dest = d;
			return;
		default:
			ClearEmitFlag();
			return;
		}
	}

	UniflexInstructionRecord *record = nullptr;
	switch (opcode)
	{
	case llvm::Instruction::Add:
	case llvm::Instruction::FAdd:
		record = AddAdd(a, b);
		break;
	case llvm::Instruction::Sub:
	case llvm::Instruction::FSub:
		record = AddSub(a, b);
		break;
	case llvm::Instruction::FNeg:
		record = AddSub(GetImmediateRegister(FLOAT_NEGATIVE_ZERO, UF_REGFORMAT_F32), a);
		break;
	case llvm::Instruction::Mul:
	case llvm::Instruction::FMul:
		record = AddMul(a, b);
		break;
	case llvm::Instruction::LShr:
		record = AddShr(a, b);
		break;
	case llvm::Instruction::And:
		record = AddAnd(a, b);
		break;
	case llvm::Instruction::Or:
		record = AddOr(a, b);
		break;
	case llvm::Instruction::AShr:
	{
		uint32_t words = spaceInfo.GetTypeSizeInDwords(type);
		if (words == 0 || spaceInfo.GetTypeAllocSize(type) / words != 4)
		{
			/* The move into a signed 32-bit register sign-extends the narrow value. */
			const UniflexRegisterDesc *wide = NewTempRegister(UF_REGFORMAT_I32, a->componentCount, nullptr);
			EmitMove(a, 0, 0)->dest = wide;
			a = wide;
		}
		AppendInstruction(UFOP_ASR, {a, b})->dest = d;
		return;
	}
	case llvm::Instruction::Xor:
		if (type->isIntegerTy(1) && (IsTrue(instruction.getOperand(1)) || IsTrue(instruction.getOperand(0))))
		{
			const UniflexRegisterDesc *condition = IsTrue(instruction.getOperand(1)) ? a : b;
			AddMovCBit(condition, GetImmediateRegister(0, UF_REGFORMAT_U32), GetImmediateRegister(1, UF_REGFORMAT_U32))
				->dest = d;
			return;
		}
		record = AppendInstruction(UFOP_XOR, {a, b});
		break;
	case llvm::Instruction::Shl:
		if (width < 32)
		{
			const UniflexRegisterDesc *shifted = NewTempRegister(UF_REGFORMAT_U32, d->componentCount, nullptr);
			record = AddShl(a, b);
			record->dest = shifted;
			SetPreciseFlag(record, instruction);
			AddAnd(shifted, GetImmediateRegister((1u << width) - 1, UF_REGFORMAT_U32))->dest = d;
			return;
		}
		record = AddShl(a, b);
		break;
	default:
		ClearEmitFlag();
		return;
	}
	record->dest = d;
	SetPreciseFlag(record, instruction);
}

void GlintorWriter::TranslateFloatDivision(llvm::Instruction &instruction)
{
	if (instruction.getType()->getScalarType()->isDoubleTy())
	{
		/* A reciprocal of the word pair would divide the bit patterns. */
		ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *a = GetValueRegister(instruction.getOperand(0));
	const UniflexRegisterDesc *b = GetValueRegister(instruction.getOperand(1));
	const UniflexRegisterDesc *d = GetValueRegister(&instruction);
	AddRecip(b)->dest = d;
	if (d->format == UF_REGFORMAT_F16 || instruction.hasAllowReciprocal())
	{
		bool isOne = a->regType == UFREG_TYPE_IMMEDIATE && a->regNumber == FLOAT_ONE;
		if (!isOne)
		{
			AddMul(a, d)->dest = d;
		}
		return;
	}
	/* Where the reciprocal underflows to zero, scale both operands by a
	 * quarter first. */
	const UniflexRegisterDesc *t = NewTempRegister(a->format, 1, nullptr);
	const UniflexRegisterDesc *quarter = GetImmediateRegister(FLOAT_QUARTER, UF_REGFORMAT_F32);
	for (uint32_t i = 0; i < d->componentCount; ++i)
	{
		const UniflexRegisterDesc *di = GetScalarComponent(d, i);
		const UniflexRegisterDesc *ai = GetScalarComponent(a, i);
		const UniflexRegisterDesc *bi = GetScalarComponent(b, i);
		AddAbs(di)->dest = t;
		AddIfNZBit(t);
		AddMul(ai, di)->dest = di;
		currentList->AddWithoutOperands(UFOP_ELSE);
		AddMul(ai, quarter)->dest = t;
		AddMul(bi, quarter)->dest = di;
		AddRecip(di)->dest = di;
		AddMul(di, t)->dest = di;
		currentList->AddWithoutOperands(UFOP_ENDIF);
	}
}
