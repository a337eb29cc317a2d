/*
 * Control flow: branches (with the loop metadata a loop's exit carries),
 * switches, phis (completed once every body exists), returns, and the
 * Epilog of the entry point, where the outputs that need one final write
 * (point size, sample mask, fragment depth) are written on every return
 * path.
 */
#include <llvm/IR/Module.h>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/translate/bil_translator.h"

namespace
{

// Gives null for a null node, for a node that is not a block and for a block without an entry in
// the map, so callers can compare two results directly and treat null as "in no loop".
BILInstruction *LoopOf(const BILNodeTable<BILInstruction *> &map, const BILNode *block)
{
	if (block == nullptr || block->kind != BILKindBlock)
	{
		return nullptr;
	}
	auto found = map.find(block);
	return found != map.end() ? found->second : nullptr;
}

} // namespace

llvm::Value *BILToLLVMTranslator::TranslateBranch(BILInstruction &instruction)
{
	return builder.CreateBr(GetBranchTarget(instruction, 0));
}

// The node is built once per loop merge instruction and kept in loopIDs, so several exit branches
// of one loop carry the same identity.
llvm::MDNode *BILToLLVMTranslator::LoopID(BILInstruction *loopMerge)
{
	auto found = loopIDs.find(loopMerge);
	if (found != loopIDs.end())
	{
		return found->second;
	}
	uint32_t mask = loopMerge->operandCount > 2 ? loopMerge->Operand(2).Word() : 0;
	llvm::TempMDTuple placeholder = llvm::MDTuple::getTemporary(*context, {});
	// LLVM wants the first operand of a loop ID to be the node itself, which does not exist yet.
	// The temporary holds slot 0 until replaceOperandWith puts the finished node there, and it
	// must be replaced before it is freed at the end of this method.
	std::vector<llvm::Metadata *> operands{placeholder.get()};
	if (mask & BILLoopUnroll)
	{
		// With both unroll bits set, disable wins over enable.
		operands.push_back(llvm::MDNode::get(
			*context, {llvm::MDString::get(*context, (mask & BILLoopDontUnroll) ? "llvm.loop.unroll.disable"
		                                                                        : "llvm.loop.unroll.enable")}));
	}
	else if (mask & BILLoopDontUnroll)
	{
		operands.push_back(llvm::MDNode::get(*context, {llvm::MDString::get(*context, "llvm.loop.unroll.disable")}));
	}
	if (mask & BILLoopPartialCount)
	{
		/* One literal per parameter bit below PartialCount comes first. */
		uint32_t position = 3;
		// Operand 2 is the mask, so the literals start at 3. With two of the lower parameter bits
		// set, operands 3 and 4 belong to them and the count is operand 5.
		for (uint32_t bit = BILLoopDependencyLength; bit < BILLoopPartialCount; bit <<= 1)
		{
			position += (mask & bit) ? 1 : 0;
		}
		// A missing literal reads as 0, and a count of 0 adds no hint.
		uint32_t count = position < loopMerge->operandCount ? loopMerge->Operand(position).Word() : 0;
		if (count != 0)
		{
			operands.push_back(llvm::MDNode::get(*context, {llvm::MDString::get(*context, "llvm.loop.unroll.count"),
			                                                llvm::ConstantAsMetadata::get(builder.getInt32(count))}));
		}
	}
	// A distinct node is not merged with an equal one, so two loops with the same hints keep
	// separate identities.
	llvm::MDNode *id = llvm::MDNode::getDistinct(*context, operands);
	id->replaceOperandWith(0, id);
	loopIDs[loopMerge] = id;
	return id;
}

llvm::Value *BILToLLVMTranslator::TranslateBranchConditional(BILInstruction &instruction)
{
	llvm::Value *condition = ToBool(OperandValue(instruction, 0));
	if (!condition->getType()->isIntegerTy(1))
	{
		BILAbort("a branch on a condition that is not one boolean");
	}
	llvm::BasicBlock *whenTrue = GetBranchTarget(instruction, 1);
	llvm::BasicBlock *whenFalse = GetBranchTarget(instruction, 2);
	llvm::BranchInst *branch = builder.CreateCondBr(condition, whenTrue, whenFalse);
	// Five operands are the condition, two targets and two weights; without weights there are
	// three.
	if (instruction.operandCount == 5)
	{
		branch->setMetadata(llvm::LLVMContext::MD_prof, mdBuilder.createBranchWeights(instruction.Operand(3).Word(),
		                                                                              instruction.Operand(4).Word()));
	}
	BILInstruction *loop = LoopOf(loopOfBlock, instruction.block);
	BILInstruction *loopTrue = LoopOf(loopOfBlock, instruction.OperandNode(1));
	BILInstruction *loopFalse = LoopOf(loopOfBlock, instruction.OperandNode(2));
	// Outside a loop, or when both targets lie in the same loop, neither edge is a loop exit and
	// the branch stays bare.
	if (loop == nullptr || loopTrue == loopFalse)
	{
		return branch;
	}
	// Operand 0 of the merge instruction is the merge block, where control goes after the loop, so
	// its loop is the enclosing one. For an outermost loop this is null, which equals the null of
	// a target outside loops, and the test below still matches. A branch that leaves two nested
	// loops at once matches neither form and gets no metadata.
	BILInstruction *outer = LoopOf(loopOfBlock, loop->OperandNode(0));
	if ((loopTrue == loop && loopFalse == outer) || (loopTrue == outer && loopFalse == loop))
	{
		branch->setMetadata(llvm::LLVMContext::MD_loop, LoopID(loop));
	}
	return branch;
}

llvm::Value *BILToLLVMTranslator::TranslateSwitch(BILInstruction &instruction)
{
	llvm::Value *selector = OperandValue(instruction, 0);
	llvm::IntegerType *type = llvm::dyn_cast<llvm::IntegerType>(selector->getType());
	if (type == nullptr)
	{
		BILAbort("a switch on something that is not an integer");
	}
	if (instruction.operandCount < 2)
	{
		BILAbort("a switch without its default target");
	}
	llvm::BasicBlock *defaultBlock = GetBlock(BILAsBlock(instruction.OperandNode(1)));
	llvm::SwitchInst *result = builder.CreateSwitch(selector, defaultBlock, (instruction.operandCount - 2) / 2);
	// After the selector and the default come pairs of literal and target. Six operands make (6 -
	// 2) / 2 = 2 cases: k = 1 reads operands 2 and 3, k = 2 reads 4 and 5.
	for (uint32_t k = 1; 2 * k + 1 < instruction.operandCount; k++)
	{
		const BILOperand &literal = instruction.Operand(2 * k);
		uint64_t value = literal.Word();
		if (const BILWideLiteral *wide = literal.Wide())
		{
			// A wide literal is still one operand: high 1 and low 2 give 0x100000002.
			value = static_cast<uint64_t>(wide->high) << 32 | wide->low;
		}
		// The constant takes the selector's width, so for a 16-bit selector the literal 0xFFFFFFFF
		// becomes 0xFFFF. The duplicate test must therefore compare these constants and not the
		// raw literals.
		llvm::ConstantInt *caseValue = llvm::ConstantInt::get(type, value);
		if (result->findCaseValue(caseValue) != result->case_default())
		{
			BILAbort("a switch names one case value twice");
		}
		result->addCase(caseValue, GetBranchTarget(instruction, 2 * k + 1));
	}
	return result;
}

llvm::Value *BILToLLVMTranslator::TranslatePhi(BILInstruction &instruction)
{
	llvm::Type *type = GetLLVMType(instruction.resultType);
	if (!type->isFirstClassType() || type->isVoidTy())
	{
		BILAbort("OpPhi of a type that holds no value");
	}
	llvm::PHINode *phi = builder.CreatePHI(type, instruction.operandCount / 2);
	// The phi is left without incoming values, because one of them may come from a block not
	// translated yet, such as the back edge of a loop. The pair queued here lets them be added
	// later; operandCount / 2 only reserves room, one entry per value and parent pair.
	pendingPhis.emplace_back(&instruction, phi);
	return phi;
}

llvm::Value *BILToLLVMTranslator::TranslateReturn(BILInstruction &)
{
	llvm::Function *function = builder.GetInsertBlock()->getParent();
	if (!function->getReturnType()->isVoidTy())
	{
		BILAbort("OpReturn in a function that returns a value");
	}
	// In an entry point that gets an epilog, AddEpilog later replaces this return with a branch.
	return builder.CreateRetVoid();
}

llvm::Value *BILToLLVMTranslator::TranslateReturnValue(BILInstruction &instruction)
{
	llvm::Value *value = FromBool(OperandValue(instruction, 0));
	llvm::Function *function = builder.GetInsertBlock()->getParent();
	if (value->getType() != function->getReturnType())
	{
		BILAbort("OpReturnValue of a value whose type is not the function's return type");
	}
	return builder.CreateRet(value);
}

llvm::Value *BILToLLVMTranslator::TranslateUnreachable(BILInstruction &)
{
	return builder.CreateUnreachable();
}

llvm::Value *BILToLLVMTranslator::CoverageMask()
{
	const char *name =
		module->SampleRateShadingRequired() ? "ZUL::SaveSampleMask.SampleRate" : "ZUL::SaveSampleMask.PixelRate";
	llvm::Value *mask = CallBuiltin(name, {}, {}, builder.getInt32Ty(), BILAttrsReadOnly, false, false);
	uint32_t pipelineMask = client != nullptr ? client->SampleMaskValue() : 0;
	// A pipeline mask of 0, or no client, means no restriction here; ANDing with 0 would drop
	// every sample.
	if (pipelineMask != 0)
	{
		mask = builder.CreateAnd(mask, builder.getInt32(pipelineMask));
	}
	return mask;
}

// Call this once the body holds its returns and valueMap holds the outputs, since only returns
// present now are redirected. The function must return void, because the shared block ends in a
// plain return.
void BILToLLVMTranslator::AddEpilog(BILFunction *entryPoint, llvm::Function *function)
{
	llvm::IRBuilderBase::InsertPointGuard guard(builder);
	llvm::BasicBlock *epilog = llvm::BasicBlock::Create(*context, "Epilog", function);
	builder.SetInsertPoint(epilog);
	// The block serves many returns, so it takes no source position from whichever instruction was
	// translated last.
	builder.SetCurrentDebugLocation(llvm::DebugLoc());

	BILVariable *pointSize = FindBuiltInVariable(BILOwnPointSizeOut);
	if (pointSize != nullptr && !pointSize->excluded && pointSize->usageTree != nullptr && pointSize->usageTree->used &&
	    valueMap.count(pointSize))
	{
		llvm::Value *pointer = valueMap[pointSize];
		llvm::LoadInst *size = EmitLoad(pointer, BILAccessRecord(), nullptr);
		if (!size->getType()->isFloatingPointTy())
		{
			BILAbort("the point size output is not a floating-point scalar");
		}
		llvm::Constant *largest = llvm::ConstantFP::get(size->getType(), 511.0);
		// Only the upper end is limited: 600 becomes 511 and 4 stays 4. The ordered comparison is
		// false for NaN, so NaN passes through unchanged.
		llvm::Value *clamped = builder.CreateSelect(builder.CreateFCmpOGT(size, largest), largest, size);
		EmitStore(pointer, clamped, BILAccessRecord(), nullptr);
	}

	BILVariable *sampleMask = FindBuiltInVariable(BILOwnSampleMaskOut);
	if (sampleMask != nullptr && !sampleMask->excluded && valueMap.count(sampleMask))
	{
		llvm::Value *pointer = valueMap[sampleMask];
		llvm::Type *arrayType = pointer->getType()->getPointerElementType();
		if (!arrayType->isArrayTy())
		{
			BILAbort("the sample mask output is not an array of 32-bit integers");
		}
		// The first zero steps through the pointer and the second picks array element 0. An
		// element wrapped in a struct needs a third zero to reach the integer inside.
		std::vector<llvm::Value *> indices{builder.getInt32(0), builder.getInt32(0)};
		if (arrayType->isArrayTy() && arrayType->getArrayElementType()->isStructTy())
		{
			indices.push_back(builder.getInt32(0));
		}
		llvm::Value *first = builder.CreateGEP(arrayType, pointer, indices);
		llvm::LoadInst *written = EmitLoad(first, BILAccessRecord(), nullptr);
		if (!written->getType()->isIntegerTy(32))
		{
			BILAbort("the sample mask output is not an array of 32-bit integers");
		}
		llvm::Value *mask = builder.CreateAnd(written, CoverageMask());
		BILType *element = sampleMask->PointeeType();
		if (element->kind == BILKindArrayType)
		{
			element = element->SubType(0);
		}
		CallBuiltin("ZUL::SaveLinkOutSampleMask", {mask}, {element}, builder.getVoidTy(), BILAttrsNoUnwind, true,
		            false);
	}

	BILVariable *fragDepth = FindBuiltInVariable(BILBuiltInFragDepth);
	// With early fragment tests the depth test does not wait for the shader, so its depth is not
	// exported. The cast requires the caller to pass a real entry point.
	bool early = static_cast<BILEntryPoint *>(entryPoint)->FindExecutionMode(BILModeEarlyFragmentTests) != nullptr;
	if (!early && fragDepth != nullptr && !fragDepth->excluded && valueMap.count(fragDepth))
	{
		llvm::Value *depth = EmitLoad(valueMap[fragDepth], BILAccessRecord(), nullptr);
		CallBuiltin("ZUL::SaveLinkOutFragDepth", {depth}, {fragDepth->PointeeType()}, builder.getVoidTy(),
		            BILAttrsNoUnwind, true, false);
	}

	// This test must come before the return is added. If no output emitted code, the block goes
	// away and the original returns stay.
	if (epilog->empty())
	{
		epilog->eraseFromParent();
		return;
	}
	builder.CreateRetVoid();
	for (llvm::BasicBlock &block : *function)
	{
		// Redirecting the epilog's own return would make it branch to itself forever.
		if (&block == epilog)
		{
			continue;
		}
		if (llvm::ReturnInst *ret = llvm::dyn_cast_or_null<llvm::ReturnInst>(block.getTerminator()))
		{
			llvm::BranchInst::Create(epilog, ret);
			ret->eraseFromParent();
		}
	}
}
