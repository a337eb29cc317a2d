/*
 * An any-hit shader ends its work on a candidate hit by ignoring it,
 * terminating the ray, or returning, which accepts it. Each outcome
 * becomes a call the later stages translate for the hardware:
 * "ZUL::IgnoreIntersection", "ZUL::TerminateRayTriangle" and
 * "ZUL::EndTraverseShaderTriangleCommittedHit". An ignore inside a called
 * function must also end its callers: it sets a Private flag, and every
 * call of a function that may ignore the candidate is followed by a test
 * of the flag that returns at once when it is set.
 */
#include "spirv/passes/bil_any_hit.h"

#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

/* The traversal calls have effects: no function control. */
constexpr uint32_t noFunctionControl = 0;

const std::vector<uint32_t> &IgnoreOpcodes()
{
	static const std::vector<uint32_t> opcodes = {BILOpIgnoreIntersectionKHR, BILOpIgnoreIntersectionNV};
	return opcodes;
}

const std::vector<uint32_t> &TerminateOpcodes()
{
	static const std::vector<uint32_t> opcodes = {BILOpTerminateRayKHR, BILOpTerminateRayNV};
	return opcodes;
}

/* The instructions of the opcodes, taken before the caller changes the
 * module. */
std::vector<BILInstruction *> Collect(const BILModule *module, const std::vector<uint32_t> &opcodes)
{
	std::vector<BILInstruction *> list;
	for (BILInstruction *instruction : module->InstructionsWithOpcodes(opcodes))
	{
		list.push_back(instruction);
	}
	return list;
}

/* The NV forms of ignore and terminate may be followed by more of their
 * block; the KHR forms end it. */
bool IsBlockTerminator(uint32_t opcode)
{
	return (opcode >= BILOpBranch && opcode <= BILOpUnreachable) || opcode == BILOpTerminateInvocation ||
	       opcode == BILOpIgnoreIntersectionKHR || opcode == BILOpTerminateRayKHR;
}

BILType *ReturnTypeOf(const BILFunction *function)
{
	return static_cast<const BILFunctionType *>(function->functionType)->ReturnType();
}

BILInstruction *AppendReturn(BILBlock *block, BILType *returnType)
{
	BILModule *module = block->module;
	if (returnType->kind == BILKindVoidType)
	{
		return block->AppendInstruction(module->CreateInstruction(BILOpReturn, nullptr, {}));
	}
	BILInstruction *undefined = block->AppendInstruction(module->CreateInstruction(BILOpUndef, returnType, {}));
	return block->CreateAtEnd(BILOpReturnValue, nullptr, BILOperand::Node(undefined));
}

BILInstruction *Unreachable(BILModule *module)
{
	return module->CreateInstruction(BILOpUnreachable, nullptr, {});
}

} // namespace

void PropagateIgnoredHit(BILModule *module, const std::set<BILFunction *, BILNodeBySerial> &filter, BILVariable *flag)
{
	std::vector<BILInstruction *> ignores = Collect(module, IgnoreOpcodes());
	BILConstant *yes = module->GetBoolType()->GetBoolConstant(true);
	std::vector<BILFunction *> work;
	for (BILInstruction *ignore : ignores)
	{
		ignore->CreateStoreBefore(BILOperand::Node(flag), yes);
		if (ignore->block != nullptr && ignore->block->function != nullptr)
		{
			work.push_back(ignore->block->function);
		}
	}
	std::vector<BILFunction *> visited;
	std::set<BILFunction *, BILNodeBySerial> seen;
	while (!work.empty())
	{
		BILFunction *function = work.back();
		work.pop_back();
		if (seen.count(function) != 0 || (!filter.empty() && filter.count(function) == 0))
		{
			continue;
		}
		seen.insert(function);
		visited.push_back(function);
		for (BILUse *use : function->OperandUses())
		{
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			if (user->block != nullptr && user->block->function != nullptr)
			{
				work.push_back(user->block->function);
			}
		}
	}
	BILType *boolType = module->GetBoolType();
	for (BILFunction *function : visited)
	{
		for (BILUse *use : function->OperandUses())
		{
			BILInstruction *call = static_cast<BILInstruction *>(use->owner);
			if (call->opcode != BILOpFunctionCall || use->index != 0 || call->block == nullptr || call->next == nullptr)
			{
				continue;
			}
			BILBlock *at = call->block;
			BILBlock *rest = BILBlock::SplitAt(call->next);
			BILBlock *early = at->CreateAfter();
			BILInstruction *ignored =
				at->AppendInstruction(module->CreateInstruction(BILOpLoad, boolType, {BILOperand::Node(flag)}));
			at->CreateBranchConditionalAtEnd(BILOperand::Node(ignored), early, rest);
			AppendReturn(early, ReturnTypeOf(at->function));
		}
	}
}

void LowerIgnoreIntersections(BILModule *module, std::vector<BILInstruction *> &erase)
{
	bool anyHit = module->ExecutionModel() == BILModelAnyHitKHR;
	for (BILInstruction *ignore : Collect(module, IgnoreOpcodes()))
	{
		BILBlock *block = ignore->block;
		if (block == nullptr)
		{
			continue;
		}
		if (ignore->next != nullptr)
		{
			/* What followed is left in a block nothing branches to. */
			BILBlock::SplitAt(ignore->next);
		}
		if (anyHit)
		{
			ignore->InsertFunctionCallBefore("ZUL::IgnoreIntersection", module->GetVoidType(), {}, noFunctionControl);
			block->AppendInstruction(Unreachable(module));
		}
		else
		{
			AppendReturn(block, ReturnTypeOf(block->function));
		}
		erase.push_back(ignore);
	}
}

bool standaloneAnyHitTransform(BILModule *module)
{
	if (module->ExecutionModel() != BILModelAnyHitKHR)
	{
		return false;
	}
	BILType *boolType = module->GetBoolType();
	BILVariable *flag = module->CreateVariable("ZUL::hitIgnored", BILStoragePrivate, boolType, nullptr,
	                                           boolType->GetBoolConstant(false), BILDecorationMap());
	PropagateIgnoredHit(module, {}, flag);
	std::vector<BILInstruction *> erase;
	for (BILInstruction *terminate : Collect(module, TerminateOpcodes()))
	{
		terminate->InsertFunctionCallBefore("ZUL::TerminateRayTriangle", module->GetVoidType(), {}, noFunctionControl);
		if (IsBlockTerminator(terminate->opcode))
		{
			terminate->InsertBefore(Unreachable(module));
		}
		erase.push_back(terminate);
	}
	LowerIgnoreIntersections(module, erase);
	for (auto block = BILReturnBlockIterator::begin(module); block != BILReturnBlockIterator::end(module); ++block)
	{
		(*block)->lastInstruction->InsertFunctionCallBefore("ZUL::EndTraverseShaderTriangleCommittedHit",
		                                                    module->GetVoidType(), {}, noFunctionControl);
	}
	BILInstruction::EraseAll(erase);
	return true;
}
