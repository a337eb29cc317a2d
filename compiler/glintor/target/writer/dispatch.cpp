/*
 * Instruction translation dispatch: walks a function's blocks in order,
 * opens a Uniflex block for each, carries the debug location over, and
 * hands every instruction to the translation of its family. Instructions
 * that no translation takes clear the emit flag.
 */
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "target/debuginfo/debug_builder.h"
#include "target/qlu_intrinsics.h"
#include "target/writer/glintor_writer.h"

void GlintorWriter::TranslateFunctionInstructions(llvm::Function &function)
{
	if (debugBuilder != nullptr && !currentList->Records().empty())
	{
		/* The list opens with the function's label. */
		const UniflexRegisterDesc *label = currentList->Records().front()->sources[0];
		debugBuilder->BeginFunctionDebugInfo(function, currentList, label != nullptr ? label->regNumber : 0);
	}
	for (llvm::BasicBlock &block : function)
	{
		AddBlock(GetValueRegister(&block));
		llvm::Instruction *first = block.getFirstNonPHI();
		if (first == nullptr)
		{
			/* A block of phis alone has no terminator: not a program. */
			ClearEmitFlag();
			continue;
		}
		/* Phi values are written by the moves on each edge into the block. */
		for (llvm::Instruction &instruction : llvm::make_range(first->getIterator(), block.end()))
		{
			if (const llvm::DebugLoc &location = instruction.getDebugLoc())
			{
				currentList->SetDebugLocation(location.getLine(), location.getCol(), location.getScope(),
				                              location.getInlinedAt());
			}
			TranslateInstruction(instruction);
		}
	}
}

void GlintorWriter::TranslateInstruction(llvm::Instruction &instruction)
{
	switch (instruction.getOpcode())
	{
	case llvm::Instruction::Ret:
		if (instruction.getNumOperands() == 0)
		{
			currentList->AddWithoutOperands(UFOP_RET);
		}
		else
		{
			TranslateReturnWithValue(instruction);
		}
		break;
	case llvm::Instruction::Br:
		TranslateBranch(instruction);
		break;
	case llvm::Instruction::Switch:
		TranslateSwitch(instruction);
		break;
	case llvm::Instruction::Unreachable:
		currentList->AddWithoutOperands(UFOP_NOP);
		break;
	case llvm::Instruction::FNeg:
	case llvm::Instruction::Add:
	case llvm::Instruction::FAdd:
	case llvm::Instruction::Sub:
	case llvm::Instruction::FSub:
	case llvm::Instruction::Mul:
	case llvm::Instruction::FMul:
	case llvm::Instruction::Shl:
	case llvm::Instruction::LShr:
	case llvm::Instruction::AShr:
	case llvm::Instruction::And:
	case llvm::Instruction::Or:
	case llvm::Instruction::Xor:
	case llvm::Instruction::FRem:
		TranslateBinaryOperator(instruction);
		break;
	case llvm::Instruction::FDiv:
		TranslateFloatDivision(instruction);
		break;
	case llvm::Instruction::UDiv:
		EmitDivision(instruction, false);
		break;
	case llvm::Instruction::SDiv:
		EmitDivision(instruction, true);
		break;
	case llvm::Instruction::URem:
		EmitRemainder(instruction, false);
		break;
	case llvm::Instruction::SRem:
		EmitRemainder(instruction, true);
		break;
	case llvm::Instruction::Alloca:
	case llvm::Instruction::Load:
	case llvm::Instruction::Store:
	case llvm::Instruction::GetElementPtr:
		TranslateMemoryInstruction(instruction);
		break;
	case llvm::Instruction::AtomicCmpXchg:
	case llvm::Instruction::AtomicRMW:
		TranslateAtomicInstruction(instruction);
		break;
	case llvm::Instruction::Trunc:
	case llvm::Instruction::ZExt:
	case llvm::Instruction::SExt:
	case llvm::Instruction::FPToUI:
	case llvm::Instruction::FPToSI:
	case llvm::Instruction::UIToFP:
	case llvm::Instruction::SIToFP:
	case llvm::Instruction::FPTrunc:
	case llvm::Instruction::FPExt:
	case llvm::Instruction::PtrToInt:
	case llvm::Instruction::IntToPtr:
	case llvm::Instruction::BitCast:
	case llvm::Instruction::AddrSpaceCast:
		TranslateCast(instruction);
		break;
	case llvm::Instruction::ICmp:
	case llvm::Instruction::FCmp:
	case llvm::Instruction::Select:
		TranslateComparisonOrSelect(instruction);
		break;
	case llvm::Instruction::ExtractElement:
	case llvm::Instruction::InsertElement:
	case llvm::Instruction::ShuffleVector:
	case llvm::Instruction::ExtractValue:
	case llvm::Instruction::InsertValue:
		TranslateElementInstruction(instruction);
		break;
	case llvm::Instruction::PHI:
		break;
	case llvm::Instruction::Freeze:
		/* A frozen value is its operand: the writer never reads undefined bits
		 * differently twice. */
		BindValueToRegister(&instruction, GetValueRegister(instruction.getOperand(0)));
		break;
	case llvm::Instruction::Call:
		TranslateCall(llvm::cast<llvm::CallInst>(instruction));
		break;
	default:
		/* Exception handling, indirect branches, va_arg, fences and the like
		 * have no Uniflex form. */
		ClearEmitFlag();
		break;
	}
}

void GlintorWriter::TranslateCall(llvm::CallInst &call)
{
	llvm::Function *callee = llvm::dyn_cast<llvm::Function>(call.getCalledOperand());
	if (callee == nullptr)
	{
		/* Calls through pointers have no Uniflex form. */
		ClearEmitFlag();
		return;
	}
	/* The llvm.qlu.* intrinsics are declarations by name in this LLVM. */
	if (LookupQluIntrinsic(*callee).hasValue())
	{
		TranslateIntrinsicCall(call);
		return;
	}
	if (callee->getIntrinsicID() != llvm::Intrinsic::not_intrinsic)
	{
		switch (callee->getIntrinsicID())
		{
		case llvm::Intrinsic::dbg_declare:
		case llvm::Intrinsic::dbg_label:
		case llvm::Intrinsic::dbg_value:
			return;
		default:
			TranslateIntrinsicCall(call);
			return;
		}
	}
	if (IsCoefficientUpdateTaskName(*callee))
	{
		return;
	}
	if (!callee->isDeclaration())
	{
		TranslateUserCall(call);
		return;
	}
	if (TranslateBuiltinCall(call))
	{
		return;
	}
	switch (settings.apiKind)
	{
	case API_KIND_OPENCL:
		TranslateOpenCLBuiltinCall(call);
		break;
	case API_KIND_GLSL:
	case API_KIND_SPIRV:
		if (!TranslateTextureAndRayCall(call))
		{
			TranslateZULIntrinsicCall(call);
		}
		break;
	default:
		break;
	}
}
