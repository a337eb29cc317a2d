/*
 * Image samples whose value only ever meets relaxed precision are marked
 * RelaxedPrecision; those that reach relaxed values through an addition
 * or a scaling are marked with the front end's own decoration 4470, which
 * lets the sample translation choose a possibly relaxed built-in, but only
 * when every image variable of the module agrees on its precision and none
 * is an array. Where the client asks for image bounds checks, fetches and
 * reads of multisampled images run only for coordinates inside the image
 * and samples it has, and give zero otherwise; other image accesses rely
 * on the hardware's own clamping. With either bounds check, image atomics
 * run only when their texel pointer, which then also yields whether the
 * texel lies inside the image, says so, and give zero otherwise. Size queries become calls of "ZUL::SpvSampleDim"
 * (image, level of detail, whether the image is used without a sampler),
 * which the call translation turns into the system's size built-in.
 */
#include "spirv/passes/bil_image_operations.h"

#include <vector>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_matcher.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

/* The capability of OpImageQuerySamples. */
constexpr uint32_t imageQueryCapability = 50;

const std::vector<uint32_t> &SampleOpcodes()
{
	static const std::vector<uint32_t> opcodes = {
		BILOpImageSampleImplicitLod,         BILOpImageSampleExplicitLod,        BILOpImageSampleDrefImplicitLod,
		BILOpImageSampleDrefExplicitLod,     BILOpImageSampleProjImplicitLod,    BILOpImageSampleProjExplicitLod,
		BILOpImageSampleProjDrefImplicitLod, BILOpImageSampleProjDrefExplicitLod};
	return opcodes;
}

bool IsRelaxed(const BILNode *node)
{
	return node != nullptr && node->decorations.Find(BILDecorationRelaxedPrecision);
}

/* Whether the image variables agree on their precision and none is an
 * array: only then may a sample reached through arithmetic be relaxed. */
bool ImageVariablesAreUniform(const BILModule *module)
{
	bool relaxed = false;
	bool full = false;
	for (const BILVariable *variable : module->globalVariables)
	{
		const BILType *pointee = variable->PointeeType();
		const BILType *inner = pointee;
		while (inner != nullptr && inner->kind == BILKindArrayType)
		{
			inner = inner->SubType(0);
		}
		if (inner == nullptr || (inner->kind != BILKindImageType && inner->kind != BILKindSampledImageType))
		{
			continue;
		}
		if (pointee->kind == BILKindArrayType)
		{
			return false;
		}
		(IsRelaxed(variable) ? relaxed : full) = true;
	}
	return !(relaxed && full);
}

/* 2: every use is relaxed; 1: relaxed through an addition or a scaling;
 * 0: some use needs full precision. */
int UsesAreRelaxed(const BILNode *value)
{
	int answer = 2;
	for (BILUse *use : value->OperandUses())
	{
		const BILInstruction *user = static_cast<const BILInstruction *>(use->owner);
		if (IsRelaxed(user))
		{
			continue;
		}
		if (user->opcode == BILOpStore)
		{
			const BILNode *pointer = user->OperandNode(0);
			if (use->index == 1 && pointer != nullptr && pointer->kind == BILKindVariable && IsRelaxed(pointer))
			{
				continue;
			}
			return 0;
		}
		if ((user->opcode == BILOpFAdd || user->opcode == BILOpVectorTimesScalar) && user->operandCount == 2)
		{
			const BILNode *other = user->OperandNode(use->index == 0 ? 1 : 0);
			if (!IsRelaxed(other) || UsesAreRelaxed(user) == 0)
			{
				return 0;
			}
			answer = 1;
			continue;
		}
		return 0;
	}
	return answer;
}

bool HasFloatResult(const BILInstruction *instruction)
{
	const BILType *type = instruction->resultType;
	if (type != nullptr && type->kind == BILKindVectorType)
	{
		type = type->SubType(0);
	}
	return type != nullptr && type->kind == BILKindFloatType;
}

BILInstruction *CreateSpvSampleDimCall(BILModule *module, BILType *resultType, BILNode *image, BILNode *lod)
{
	const BILType *type = image->GetType();
	bool storage =
		type != nullptr && type->kind == BILKindImageType && static_cast<const BILImageType *>(type)->sampled == 2;
	BILNode *level = lod != nullptr ? lod : module->GetUint32Constant(0);
	return module->CreateFunctionCall("ZUL::SpvSampleDim", resultType,
	                                  {image, level, module->GetBoolType()->GetBoolConstant(storage)}, BILFunctionPure);
}

/* The components of a multisampled image's size: by its Dim, one more
 * when arrayed; 0 for a Dim without a size. */
uint32_t SizeComponents(const BILImageType *image)
{
	uint32_t count = 0;
	switch (image->dim)
	{
	case BILDim1D:
	case BILDimBuffer:
		count = 1;
		break;
	case BILDim2D:
	case BILDimCube:
	case BILDimRect:
		count = 2;
		break;
	case BILDim3D:
		count = 3;
		break;
	default:
		return 0;
	}
	return count + (image->arrayed ? 1 : 0);
}

/* Runs the instruction in a block of its own only when the condition
 * holds; its value is the null value of its type otherwise. */
void Guard(BILModule *module, BILInstruction *instruction, BILNode *condition)
{
	BILBlock *first = instruction->block;
	BILBlock *rest = BILBlock::SplitAt(instruction->next);
	BILBlock *own = first->CreateAfter();
	own->AppendInstruction(instruction);
	first->CreateBranchConditionalAtEnd(BILOperand::Node(condition), own, rest);
	own->AppendInstruction(module->CreateInstruction(BILOpBranch, nullptr, {BILOperand::Node(rest)}));
	if (instruction->resultType == nullptr)
	{
		return;
	}
	std::vector<BILUse *> uses = instruction->OperandUses();
	BILInstruction *phi =
		module->CreateInstruction(BILOpPhi, instruction->resultType,
	                              {BILOperand::Node(instruction), BILOperand::Node(own),
	                               BILOperand::Node(instruction->resultType->GetNullValue()), BILOperand::Node(first)});
	rest->PrependInstruction(phi);
	for (BILUse *use : uses)
	{
		static_cast<BILInstruction *>(use->owner)->SetOperandValue(static_cast<uint32_t>(use->index), phi);
	}
}

} // namespace

bool markOpSampleImageAsRelaxed(BILModule *module)
{
	bool uniform = ImageVariablesAreUniform(module);
	bool changed = false;
	for (BILInstruction *sample : module->InstructionsWithOpcodes(SampleOpcodes()))
	{
		if (!HasFloatResult(sample) || IsRelaxed(sample) || sample->operandCount == 0)
		{
			continue;
		}
		const BILNode *current = sample->OperandNode(0);
		bool marked = false;
		while (current != nullptr)
		{
			if (IsRelaxed(current))
			{
				sample->SetDecoration(BILDecorationRelaxedPrecision, {});
				marked = true;
				break;
			}
			const BILInstruction *instruction =
				current->kind == BILKindInstruction ? static_cast<const BILInstruction *>(current) : nullptr;
			if (instruction == nullptr ||
			    (instruction->opcode != BILOpSampledImage && instruction->opcode != BILOpImage) ||
			    instruction->operandCount == 0)
			{
				break;
			}
			current = instruction->OperandNode(0);
		}
		if (!marked)
		{
			int uses = UsesAreRelaxed(sample);
			if (uses == 2)
			{
				sample->SetDecoration(BILDecorationRelaxedPrecision, {});
				marked = true;
			}
			else if (uses == 1 && uniform)
			{
				sample->SetDecoration(BILDecorationOwnMaybeRelaxed, {});
				marked = true;
			}
		}
		changed |= marked;
	}
	return changed;
}

bool boundsCheckImageOps(BILModule *module)
{
	if (module->client == nullptr || !module->client->ImageBoundsChecks())
	{
		return false;
	}
	std::vector<BILInstruction *> accesses;
	for (BILInstruction *access : module->InstructionsWithOpcodes({BILOpImageFetch, BILOpImageRead}))
	{
		accesses.push_back(access);
	}
	BILType *boolType = module->GetBoolType();
	bool changed = false;
	for (BILInstruction *access : accesses)
	{
		BILNode *image = access->operandCount > 1 ? access->OperandNode(0) : nullptr;
		BILNode *coordinate = access->operandCount > 1 ? access->OperandNode(1) : nullptr;
		const BILType *imageType = image != nullptr && BILNodeHasType(image) ? image->GetType() : nullptr;
		const BILType *coordinateType =
			coordinate != nullptr && BILNodeHasType(coordinate) ? coordinate->GetType() : nullptr;
		if (imageType == nullptr || imageType->kind != BILKindImageType || coordinateType == nullptr ||
		    coordinateType->kind != BILKindVectorType ||
		    static_cast<const BILImageType *>(imageType)->dim == BILDimSubpassData)
		{
			continue;
		}
		const BILImageType *layout = static_cast<const BILImageType *>(imageType);
		if (!layout->ms)
		{
			continue;
		}
		uint32_t count = SizeComponents(layout);
		if (count == 0 || access->block == nullptr || access->next == nullptr)
		{
			BILAbort("a multisampled image access the bounds check cannot guard");
		}
		if (count != coordinateType->ElementCount())
		{
			module->ReportError("a multisampled image access whose coordinate does not match the image's size");
			return changed;
		}
		BILImageOperands operands(access);
		BILType *component = coordinateType->SubType(0);
		BILInstruction *size =
			CreateSpvSampleDimCall(module, module->GetVectorType(count, component), image, operands.lod);
		access->InsertBefore(size);
		BILInstruction *below = access->CreateBefore(BILOpULessThan, module->GetVectorType(count, boolType),
		                                             BILOperand::Node(coordinate), size);
		BILNode *condition = access->CreateBefore(BILOpAll, boolType, BILOperand::Node(below));
		if (operands.sample != nullptr && BILNodeHasType(operands.sample))
		{
			BILInstruction *samples =
				access->CreateBefore(BILOpImageQuerySamples, operands.sample->GetType(), BILOperand::Node(image));
			BILInstruction *inside =
				access->CreateBefore(BILOpULessThan, boolType, BILOperand::Node(operands.sample), samples);
			condition = access->CreateBefore(BILOpLogicalAnd, boolType, BILOperand::Node(condition), inside);
			if (!module->HasCapability(imageQueryCapability))
			{
				module->capabilities.push_back(imageQueryCapability);
			}
		}
		Guard(module, access, condition);
		changed = true;
	}
	return changed;
}

bool rewriteImageQuerySize(BILModule *module)
{
	if (module->ExecutionModel() == BILModelKernel)
	{
		return false;
	}
	std::vector<BILInstruction *> queries;
	for (BILInstruction *query : module->InstructionsWithOpcodes({BILOpImageQuerySize, BILOpImageQuerySizeLod}))
	{
		queries.push_back(query);
	}
	for (BILInstruction *query : queries)
	{
		if (query->operandCount == 0 || query->OperandNode(0) == nullptr ||
		    (query->opcode == BILOpImageQuerySizeLod && query->operandCount < 2))
		{
			module->ReportError("an image size query without its operands");
			return false;
		}
		BILNode *lod = query->opcode == BILOpImageQuerySizeLod ? query->OperandNode(1) : nullptr;
		BILInstruction *call = CreateSpvSampleDimCall(module, query->resultType, query->OperandNode(0), lod);
		query->InsertAfter(call);
		query->ReplaceOperandUsesWith(call);
	}
	BILInstruction::EraseAll(queries);
	return !queries.empty();
}

bool addPtrCheckForTexelPointers(BILModule *module)
{
	if (module->client == nullptr || (!module->client->BufferRangeChecks() && !module->client->ImageBoundsChecks()))
	{
		return false;
	}
	std::vector<BILInstruction *> pointers;
	for (BILInstruction *pointer : module->InstructionsWithOpcode(BILOpImageTexelPointer))
	{
		pointers.push_back(pointer);
	}
	BILType *boolType = module->GetBoolType();
	bool guarded = false;
	for (BILInstruction *pointer : pointers)
	{
		BILType *pointerType = pointer->resultType;
		if (pointerType == nullptr || pointerType->kind != BILKindPointerType)
		{
			module->ReportError("an image texel pointer whose result is not a pointer");
			return guarded;
		}
		std::vector<BILUse *> uses = pointer->OperandUses();
		for (BILUse *use : uses)
		{
			BILInstruction *user =
				use->owner->kind == BILKindInstruction ? static_cast<BILInstruction *>(use->owner) : nullptr;
			if (user == nullptr || use->index != 0 || user->opcode < BILOpAtomicLoad || user->opcode > BILOpAtomicXor ||
			    user->block == nullptr || user->next == nullptr)
			{
				module->ReportError("an image texel pointer used by something other than an atomic's pointer");
				return guarded;
			}
		}
		pointer->SetResultType(
			module->CreateStructType({pointerType, boolType}, {"varPtr", "isInBounds"}, {{}, {}}, BILDecorationMap()));
		for (BILUse *use : uses)
		{
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			BILInstruction *inBounds = user->CreateCompositeExtractBefore(boolType, BILOperand::Node(pointer), 1);
			Guard(module, user, inBounds);
			user->SetOperandValue(0, user->CreateCompositeExtractBefore(pointerType, BILOperand::Node(pointer), 0));
			guarded = true;
		}
	}
	return guarded;
}
