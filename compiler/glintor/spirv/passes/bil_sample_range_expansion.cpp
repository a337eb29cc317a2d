/*
 * Samples taken through a sampler whose descriptor asks for model
 * conversion (the client's answer 2) have their range expanded: the result
 * becomes result - (0.5, 0, 0.5, 0). The sampler may only be known at run
 * time (arrays of samplers, handles passed to functions), so a bool
 * companion travels with it and the result is chosen with OpSelect. Dref
 * samples are left alone: they return a scalar, and converting samplers
 * cannot be depth-comparison samplers.
 */
#include "spirv/passes/bil_sample_range_expansion.h"

#include <set>
#include <vector>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_companions.h"

namespace
{

constexpr uint32_t s_expansionCode = 2;
constexpr uint32_t s_maximumDepth = 4096;

// The test rests on the eight opcodes being consecutive, as SPIR-V numbers them. The Dref forms
// lie inside the range, so a caller that must leave them out also asks IsDrefSample.
bool IsSample(uint32_t opcode)
{
	return opcode >= BILOpImageSampleImplicitLod && opcode <= BILOpImageSampleProjDrefExplicitLod;
}

bool IsDrefSample(uint32_t opcode)
{
	return opcode == BILOpImageSampleDrefImplicitLod || opcode == BILOpImageSampleDrefExplicitLod ||
	       opcode == BILOpImageSampleProjDrefImplicitLod || opcode == BILOpImageSampleProjDrefExplicitLod;
}

/* The number of descriptors of a variable: 1, or its array's length; 0
 * for a runtime array. */
uint32_t DescriptorCount(const BILVariable *variable)
{
	const BILType *pointee = variable->PointeeType();
	if (pointee == nullptr || pointee->kind != BILKindArrayType)
	{
		return 1;
	}
	// With a count of 0 NeedsOnce finds nothing to convert and companionOf builds a single false,
	// so the two agree on runtime arrays.
	return pointee->HasElements() ? pointee->ElementCount() : 0;
}

// Tells whether a sampler value may come from a descriptor with the expansion answer, by walking
// backwards from the value to its sources: a load or chain to its base, a variable to what is
// stored in it, a parameter to the arguments of the calls. One yes among several sources is
// enough.
class Conversion
{
  public:
	explicit Conversion(BILModule *module) : module(module) {}

	// The visiting set holds only the nodes of the current path, so a cycle ends with no and
	// leaves the answer to the other sources. A node leaves the set on the way out and is examined
	// again when another path reaches it. Null counts as no.
	bool Needs(BILNode *node)
	{
		if (node == nullptr || !visiting.insert(node).second)
		{
			return false;
		}
		if (++depth > s_maximumDepth)
		{
			BILAbort("a sampler passes through more steps than the range expansion can follow");
		}
		bool needs = NeedsOnce(node);
		depth--;
		visiting.erase(node);
		return needs;
	}

	bool Answer(BILVariable *variable, uint32_t index)
	{
		return module->client != nullptr && module->client->ImmutableSamplerKind(variable, index) == s_expansionCode;
	}

  private:
	BILModule *module;
	std::set<const BILNode *> visiting;
	uint32_t depth = 0;

	bool NeedsOnce(BILNode *node)
	{
		if (node->kind == BILKindVariable)
		{
			BILVariable *variable = static_cast<BILVariable *>(node);
			if (variable->storageClass == BILStorageUniformConstant)
			{
				uint32_t count = DescriptorCount(variable);
				// One asking descriptor makes the whole array need conversion: answers 0, 2, 0
				// return true at index 1.
				for (uint32_t i = 0; i < count; i++)
				{
					if (Answer(variable, i))
					{
						return true;
					}
				}
				return false;
			}
			for (BILUse *use : variable->OperandUses())
			{
				BILInstruction *store =
					use->owner->kind == BILKindInstruction ? static_cast<BILInstruction *>(use->owner) : nullptr;
				// Operand 0 of a store is the pointer and operand 1 the value, so the index test
				// passes over a store that has the variable as its value.
				if (store != nullptr && store->opcode == BILOpStore && use->index == 0 && store->operandCount > 1 &&
				    Needs(store->OperandNode(1)))
				{
					return true;
				}
			}
			return false;
		}
		if (node->kind == BILKindParameter)
		{
			BILParameter *parameter = static_cast<BILParameter *>(node);
			for (BILUse *use : parameter->function->OperandUses())
			{
				BILInstruction *call =
					use->owner->kind == BILKindInstruction ? static_cast<BILInstruction *>(use->owner) : nullptr;
				// Operand 0 of a call is the function, so the argument for position 0 is operand
				// 1. Callers may disagree; one that needs conversion is enough.
				if (call != nullptr && call->opcode == BILOpFunctionCall && use->index == 0 &&
				    parameter->position + 1 < call->operandCount && Needs(call->OperandNode(parameter->position + 1)))
				{
					return true;
				}
			}
			return false;
		}
		if (node->kind != BILKindInstruction)
		{
			return false;
		}
		BILInstruction *instruction = static_cast<BILInstruction *>(node);
		switch (instruction->opcode)
		{
		case BILOpSampledImage:
		case BILOpLoad:
		case BILOpCopyObject:
		// A chain is judged by its base alone, whatever its index selects, so a chain into an
		// array needs conversion as soon as one element does.
		case BILOpAccessChain:
		case BILOpInBoundsAccessChain:
			return instruction->operandCount > 0 && Needs(instruction->OperandNode(0));
		default:
			return false;
		}
	}
};

} // namespace

bool sampleRangeExpansion(BILModule *module)
{
	if (module
	        ->InstructionsWithOpcodes({BILOpImageSampleImplicitLod, BILOpImageSampleExplicitLod,
	                                   BILOpImageSampleProjImplicitLod, BILOpImageSampleProjExplicitLod})
	        .empty())
	{
		return false;
	}
	Conversion conversion(module);
	/* Nothing to expand unless some descriptor asks for it. */
	bool asked = false;
	for (BILVariable *variable : module->globalVariables)
	{
		if (variable->storageClass == BILStorageUniformConstant && !variable->excluded)
		{
			asked = asked || conversion.Needs(variable);
		}
	}
	if (!asked)
	{
		return false;
	}
	BILType *boolType = module->GetBoolType();
	// Picks the values the rewriter must follow. The first sample found settles the matter,
	// because Needs depends on the node and not on which sample uses it. Dref samples count here
	// too and are dropped when the samples are collected below.
	auto sampledWithConversion = [&conversion](BILNode *node)
	{
		for (BILUse *use : node->OperandUses())
		{
			const BILNode *owner = use->owner;
			if (owner->kind == BILKindInstruction && IsSample(static_cast<const BILInstruction *>(owner)->opcode))
			{
				return conversion.Needs(node);
			}
		}
		return false;
	};
	auto companionOf = [module, boolType, &conversion](BILVariable *variable)
	{
		BILType *pointee = variable->PointeeType();
		BILNode *initializer = boolType->GetBoolConstant(true);
		if (pointee != nullptr && pointee->kind == BILKindArrayType)
		{
			uint32_t count = DescriptorCount(variable);
			std::vector<BILNode *> elements;
			for (uint32_t i = 0; i < count; i++)
			{
				// One bool per descriptor, in descriptor order, so the index that selects a
				// sampler also selects its flag: answers 0, 2, 0 give false, true, false.
				elements.push_back(boolType->GetBoolConstant(conversion.Answer(variable, i)));
			}
			initializer = count != 0 ? boolType->GetArrayTypeOfLength(count)->GetConstantComposite(elements)
			                         : boolType->GetBoolConstant(false);
		}
		return module->CreateVariable(variable->name + "modelConversionNeeded", BILStoragePrivate,
		                              initializer->GetType(), nullptr, initializer, BILDecorationMap());
	};
	BILCompanionRewriter rewriter;
	rewriter.Run(module, BILCompanionRewriter::SamplerSide, "modelConversionNeeded", sampledWithConversion, companionOf,
	             boolType);

	bool changed = false;
	for (const auto &entry : rewriter.companions)
	{
		std::vector<BILInstruction *> samples;
		for (BILUse *use : entry.first->OperandUses())
		{
			BILNode *owner = use->owner;
			// Operand 0 is the sampled image; a value used by a sample in another place, such as
			// the coordinate, does not make that sample one to expand.
			if (owner->kind == BILKindInstruction && IsSample(static_cast<BILInstruction *>(owner)->opcode) &&
			    !IsDrefSample(static_cast<BILInstruction *>(owner)->opcode) && use->index == 0)
			{
				samples.push_back(static_cast<BILInstruction *>(owner));
			}
		}
		for (BILInstruction *sample : samples)
		{
			BILType *type = sample->resultType;
			BILNode *choice = entry.second;
			// The offset below has four float components, so other result types stay as they are,
			// as does a sample that stands in no block.
			if (type == nullptr || type->kind != BILKindVectorType || type->ElementCount() != 4 ||
			    type->SubType(0)->kind != BILKindFloatType || sample->block == nullptr)
			{
				continue;
			}
			if (!BILNodeHasType(choice) || choice->GetType() != boolType)
			{
				BILAbort("a sampler whose range-expansion companion is no bool value");
			}
			BILType *component = type->SubType(0);
			BILNode *half = component->GetFloatConstant(0.5);
			BILNode *zero = component->GetFloatConstant(0.0);
			BILNode *offset = type->GetConstantComposite({half, zero, half, zero});
			// The uses are taken before the two new instructions exist, because both have the
			// sample as an operand. Taken later, the list would include them, and the select would
			// be made an operand of itself and of the subtraction it depends on.
			std::vector<BILUse *> uses = sample->OperandUses();
			BILInstruction *expanded =
				module->CreateInstruction(BILOpFSub, type, {BILOperand::Node(sample), BILOperand::Node(offset)});
			sample->InsertAfter(expanded);
			// Where the companion is true, a sample of (0.7, 0.3, 0.6, 1.0) becomes (0.2, 0.3,
			// 0.1, 1.0); where it is false, the sample passes through unchanged.
			BILInstruction *chosen = module->CreateInstruction(
				BILOpSelect, type, {BILOperand::Node(choice), BILOperand::Node(expanded), BILOperand::Node(sample)});
			expanded->InsertAfter(chosen);
			for (BILUse *use : uses)
			{
				static_cast<BILInstruction *>(use->owner)->SetOperandValue(static_cast<uint32_t>(use->index), chosen);
			}
			changed = true;
		}
	}
	return changed;
}
