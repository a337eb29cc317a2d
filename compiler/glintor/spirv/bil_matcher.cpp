/*
 * Cross-module matching and small instruction services. The matcher is
 * asked about nodes of completed modules; a forward placeholder or an
 * unknown node kind has no counterpart, and gets none rather than ending
 * the process, since what reached it came from an application's module.
 */
#include "bil_matcher.h"

#include <algorithm>
#include <memory>

#include "bil_constants.h"
#include "bil_function.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"

namespace
{

/* Storage classes whose variables match without a binding or linkage. */
bool MatchesByStorageClass(uint32_t storageClass)
{
	return storageClass == BILStorageInput || storageClass == BILStorageOutput ||
	       storageClass == BILStorageIncomingCallableDataKHR || storageClass == BILStorageHitAttributeKHR ||
	       storageClass == BILStorageIncomingRayPayloadKHR || storageClass == BILStorageShaderRecordBufferKHR;
}

} // namespace

// Finds the node of the target module that corresponds to a node of another module, or null. The
// memo is consulted first, so an entry there overrides the search, even one that holds null;
// results found below are not added to it here.
BILNode *BILMatcher::Match(const BILNode *node)
{
	if (node == nullptr)
	{
		return nullptr;
	}
	auto memoised = memo.find(node);
	if (memoised != memo.end())
	{
		return memoised->second;
	}
	if (BILIsTypeKind(node->kind))
	{
		return FindType(static_cast<const BILType *>(node), false);
	}
	if (BILIsConstantKind(node->kind))
	{
		return MatchConstant(static_cast<const BILConstant *>(node));
	}
	if (node->kind != BILKindVariable)
	{
		return nullptr;
	}
	const BILVariable *variable = static_cast<const BILVariable *>(node);
	// A variable needs something that identifies it across modules. Two private variables of one
	// type, for example, could not be told apart, so without these decorations only the storage
	// classes above are accepted.
	bool bound = variable->decorations.Find(BILDecorationDescriptorSet) ||
	             variable->decorations.Find(BILDecorationBinding) ||
	             variable->decorations.Find(BILDecorationLinkageAttributes);
	if (!bound && !MatchesByStorageClass(variable->storageClass))
	{
		return nullptr;
	}
	// Variables use the relaxed comparison, whereas a type node matched on its own is compared
	// strictly.
	BILType *type = FindType(variable->type, true);
	if (type == nullptr)
	{
		return nullptr;
	}
	BILNode *initializer = nullptr;
	if (variable->initializer != nullptr)
	{
		// The initializer is translated to its counterpart in the target so that the loop below
		// can compare pointers. Having none must fail at once, as a null left here would match
		// candidates that have no initializer.
		initializer = Match(variable->initializer);
		if (initializer == nullptr)
		{
			return nullptr;
		}
	}
	// FindType returns the first relaxed match, but the target may hold several such types, so the
	// candidate's type is compared by structure and not by pointer.
	for (BILVariable *candidate : target->globalVariables)
	{
		if (candidate->storageClass == variable->storageClass && candidate->initializer == initializer &&
		    TypesEqual(candidate->type, type, true) && candidate->decorations.Equals(variable->decorations))
		{
			return candidate;
		}
	}
	return nullptr;
}

BILType *BILMatcher::FindType(const BILType *type, bool relaxed)
{
	for (BILType *candidate : target->types)
	{
		if (TypesEqual(type, candidate, relaxed))
		{
			return candidate;
		}
	}
	return nullptr;
}

// Walks both types depth first. The comparing list is the stack of left-hand types whose subtypes
// are being visited; without it, a structure that holds a pointer to itself would recurse without
// end.
bool BILMatcher::TypesEqual(const BILType *a, const BILType *b, bool relaxed)
{
	if (std::find(comparing.begin(), comparing.end(), a) != comparing.end())
	{
		/* A recursive type is taken as equal at its recursion point. */
		return true;
	}
	// The type's own properties and the number of subtypes are settled first, so that the loop
	// below can use one index for both sides.
	if (!a->StructurallyEquals(*b, relaxed) || a->SubTypeCount() != b->SubTypeCount())
	{
		return false;
	}
	if (a->kind == BILKindArrayType)
	{
		const BILNode *lengthA = static_cast<const BILArrayType *>(a)->length;
		const BILNode *lengthB = static_cast<const BILArrayType *>(b)->length;
		// An array without a length matches only another one without a length.
		if ((lengthA == nullptr) != (lengthB == nullptr))
		{
			return false;
		}
		if (lengthA != nullptr)
		{
			// Matching the length starts a separate type search, which needs an empty stack: a
			// type left on it would be taken as equal to the first candidate tried. The second
			// swap restores the stack for the outer walk.
			std::vector<const BILType *> saved;
			saved.swap(comparing);
			// The right-hand type belongs to the target, so its length can be compared by pointer
			// with the counterpart found there. A length that is not a constant does not match.
			bool same =
				BILIsConstantKind(lengthA->kind) && MatchConstant(static_cast<const BILConstant *>(lengthA)) == lengthB;
			saved.swap(comparing);
			if (!same)
			{
				return false;
			}
		}
	}
	uint32_t count = a->SubTypeCount();
	if (count == 0)
	{
		return true;
	}
	comparing.push_back(a);
	bool all = true;
	for (uint32_t i = 0; i < count && all; i++)
	{
		const BILType *subA = a->SubType(i);
		const BILType *subB = b->SubType(i);
		all = subA != nullptr && subB != nullptr ? TypesEqual(subA, subB, relaxed) : subA == subB;
	}
	comparing.pop_back();
	return all;
}

// Constants are compared through a temporary clone that is given the target's type, which leaves
// the original constant and its module's type as they were. The clone is destroyed on return; the
// result is the target's own constant.
BILConstant *BILMatcher::MatchConstant(const BILConstant *constant)
{
	BILType *type = constant->type != nullptr ? FindType(constant->type, false) : nullptr;
	if (type == nullptr)
	{
		return nullptr;
	}
	std::unique_ptr<BILConstant> clone(static_cast<BILConstant *>(constant->Clone()));
	clone->ReplaceUse(&clone->typeUse, type);
	for (BILConstant *candidate : target->constants)
	{
		if (candidate->Equals(*clone))
		{
			return candidate;
		}
	}
	return nullptr;
}

/* ---- image operands ------------------------------------------------------- */

int32_t ImageOperandsIndex(uint32_t opcode)
{
	// Positions leave out the result type and result ID. A plain sample has its image at 0 and its
	// coordinate at 1, which puts the mask at 2.
	switch (opcode)
	{
	case BILOpImageSampleImplicitLod:
	case BILOpImageSampleExplicitLod:
	case BILOpImageSampleProjImplicitLod:
	case BILOpImageSampleProjExplicitLod:
	case BILOpImageFetch:
	case BILOpImageRead:
	case BILOpImageSparseSampleImplicitLod:
	case BILOpImageSparseSampleExplicitLod:
	case BILOpImageSparseSampleProjImplicitLod:
	case BILOpImageSparseSampleProjExplicitLod:
	case BILOpImageSparseFetch:
	case BILOpImageSparseRead:
		return 2;
	// Here a depth reference, a gather component or the texel to be written takes position 2 and
	// moves the mask to 3.
	case BILOpImageSampleDrefImplicitLod:
	case BILOpImageSampleDrefExplicitLod:
	case BILOpImageSampleProjDrefImplicitLod:
	case BILOpImageSampleProjDrefExplicitLod:
	case BILOpImageGather:
	case BILOpImageDrefGather:
	case BILOpImageWrite:
	case BILOpImageSparseSampleDrefImplicitLod:
	case BILOpImageSparseSampleDrefExplicitLod:
	case BILOpImageSparseSampleProjDrefImplicitLod:
	case BILOpImageSparseSampleProjDrefExplicitLod:
	case BILOpImageSparseGather:
	case BILOpImageSparseDrefGather:
		return 3;
	default:
		return -1;
	}
}

// The mask is optional, so an opcode without one and an instruction that ends before it both leave
// the fields at their initial values.
BILImageOperands::BILImageOperands(const BILInstruction *instruction)
{
	int32_t index = ImageOperandsIndex(instruction->opcode);
	if (index < 0 || static_cast<uint32_t>(index) >= instruction->operandCount)
	{
		return;
	}
	uint32_t position = static_cast<uint32_t>(index);
	uint32_t mask = instruction->Operand(position++).LiteralValue();
	/* Each bit takes the next operand(s), in the order of the bits; an
	 * operand the instruction lacks stays none. */
	auto next = [&]() -> BILNode *
	{ return position < instruction->operandCount ? instruction->OperandNode(position++) : nullptr; };
	// The two arrays run in parallel and must stay in ascending bit order, because operands are
	// consumed in that order. The second gradient has no row, as it shares bit 0x4 with the first:
	// mask 0x14 at position 2 takes operands 3 and 4 as the gradients and 5 as the offset.
	BILNode **const fields[] = {&bias,         &lod,    &gradX,  &constOffset,        &offset,
	                            &constOffsets, &sample, &minLod, &makeTexelAvailable, &makeTexelVisible};
	const uint32_t bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200};
	for (size_t i = 0; i < sizeof(bits) / sizeof(bits[0]); i++)
	{
		if ((mask & bits[i]) == 0)
		{
			continue;
		}
		*fields[i] = next();
		if (bits[i] == 0x4)
		{
			gradY = next();
		}
	}
	// These bits are plain flags and take no operand.
	nonPrivateTexel = (mask & 0x400) != 0;
	volatileTexel = (mask & 0x800) != 0;
	signExtend = (mask & 0x1000) != 0;
	zeroExtend = (mask & 0x2000) != 0;
}

/* ---- conversions and access-chain redirection ------------------------------ */

BILNode *BILNode::InsertConvertToInt(BILType *target, BILNode *value)
{
	// A value that already has the target type, that has no type, or whose target is not an
	// integer type is returned as it is, so the caller may get back the node it passed in.
	BILType *type = BILNodeHasType(value) ? value->GetType() : nullptr;
	if (type == target || type == nullptr || target == nullptr || target->kind != BILKindIntType)
	{
		return value;
	}
	const BILIntType *intType = static_cast<const BILIntType *>(target);
	uint32_t opcode;
	if (type->kind == BILKindFloatType)
	{
		opcode = intType->signedness ? BILOpConvertFToS : BILOpConvertFToU;
	}
	else if (intType->width == type->ByteSize() * 8)
	{
		// The width is in bits and ByteSize in bytes: a 4-byte source and a 32-bit target have the
		// same size, so the bits are merely reinterpreted.
		opcode = BILOpBitcast;
	}
	else
	{
		// The sizes differ, so the value is widened or narrowed; the target's signedness, not the
		// source's, chooses the kind of extension.
		opcode = intType->signedness ? BILOpSConvert : BILOpUConvert;
	}
	// A value inside a block gets the conversion directly behind it, ahead of later users. Any
	// other value, such as a constant, has no such place, and the conversion is created through
	// the module.
	if (value->kind == BILKindInstruction && static_cast<BILInstruction *>(value)->block != nullptr)
	{
		return static_cast<BILInstruction *>(value)->InsertNewAfter(opcode, target, BILOperand::Node(value));
	}
	BILOperandList operands{BILOperand::Node(value)};
	return value->module->CreateInstruction(opcode, target, operands);
}

void BILNode::RedirectAccessChains(std::vector<BILNode *> &path, BILNode *replacement,
                                   const std::vector<int64_t> &wanted, std::vector<BILNode *> &replaced)
{
	// The chains are collected before anything is changed, since replacing uses and creating
	// instructions alter use lists that this loop would still be walking.
	std::vector<BILInstruction *> chains;
	for (BILUse *use = firstUse; use != nullptr; use = use->next)
	{
		// Only operand 0 is the base of a chain; a use of this node as an index does not count.
		if (use->kind != BILUseOperand || use->index != 0 || use->owner == nullptr ||
		    use->owner->kind != BILKindInstruction)
		{
			continue;
		}
		BILInstruction *chain = static_cast<BILInstruction *>(use->owner);
		if (chain->opcode == BILOpAccessChain || chain->opcode == BILOpInBoundsAccessChain)
		{
			chains.push_back(chain);
		}
	}
	auto list = [&replaced](BILNode *chain)
	{
		// Moving a repeated chain to the end keeps each one listed once. As the recursion lists
		// inner chains before the chain they start from, users stand ahead of their base.
		replaced.erase(std::remove(replaced.begin(), replaced.end(), chain), replaced.end());
		replaced.push_back(chain);
	};
	for (BILInstruction *chain : chains)
	{
		size_t before = path.size();
		// The path holds the indices from the outermost base down to this chain, so nested chains
		// are judged as if they were one long chain.
		for (uint32_t i = 1; i < chain->operandCount; i++)
		{
			path.push_back(chain->OperandNode(i));
		}
		bool matches = true;
		for (size_t i = 0; i < path.size() && i < wanted.size() && matches; i++)
		{
			// A wanted value of -1 accepts any index, even one known only at run time; every other
			// value needs an integer constant equal to it.
			if (wanted[i] == -1)
			{
				continue;
			}
			const BILNode *index = path[i];
			matches = index != nullptr && index->kind == BILKindIntConstant &&
			          static_cast<int64_t>(static_cast<const BILIntConstant *>(index)->bits) == wanted[i];
		}
		// The path agrees so far but is shorter than the pattern, so the chains built on this one
		// have to supply the remaining indices.
		if (matches && path.size() < wanted.size())
		{
			chain->RedirectAccessChains(path, replacement, wanted, replaced);
			list(chain);
		}
		else if (matches)
		{
			// The single index is the one the pattern drops, so nothing is left to index and the
			// replacement takes the chain's place directly.
			if (path.size() == 1)
			{
				chain->ReplaceAllUsesWith(replacement);
			}
			else
			{
				BILOperandList operands{BILOperand::Node(replacement)};
				for (size_t i = 0; i < path.size(); i++)
				{
					// The index at the pattern's last position is left out, because the
					// replacement already stands for that element. With wanted {0, 2} and path {0,
					// 2, 5}, the new chain applies 0 and 5 to the replacement.
					if (i + 1 != wanted.size())
					{
						operands.push_back(BILOperand::Node(path[i]));
					}
				}
				BILInstruction *fresh = chain->module->CreateInstruction(chain->opcode, chain->resultType, operands);
				if (chain->block != nullptr)
				{
					chain->InsertAfter(fresh);
				}
				chain->ReplaceAllUsesWith(fresh);
			}
			list(chain);
		}
		// Each sibling chain has to start from the prefix the caller passed in.
		path.resize(before);
	}
}

/* ---- logical layout sections ----------------------------------------------- */

uint32_t LayoutSection(uint32_t opcode)
{
	switch (opcode)
	{
	case BILOpCapability:
		return BILSectionCapability;
	case BILOpExtension:
		return BILSectionExtension;
	case BILOpExtInstImport:
		return BILSectionExtInstImport;
	case BILOpMemoryModel:
		return BILSectionMemoryModel;
	case BILOpEntryPoint:
		return BILSectionEntryPoint;
	case BILOpExecutionMode:
	case BILOpExecutionModeId:
		return BILSectionExecutionMode;
	case BILOpSourceContinued:
	case BILOpSource:
	case BILOpSourceExtension:
	case BILOpString:
		return BILSectionDebugSource;
	case BILOpName:
	case BILOpMemberName:
		return BILSectionDebugName;
	case BILOpModuleProcessed:
		return BILSectionModuleProcessed;
	case BILOpDecorate:
	case BILOpMemberDecorate:
	case BILOpDecorationGroup:
	case BILOpGroupDecorate:
	case BILOpGroupMemberDecorate:
	case BILOpDecorateId:
	case BILOpDecorateString:
	case BILOpMemberDecorateString:
		return BILSectionAnnotation;
	case BILOpLine:
	case BILOpNoLine:
		return BILSectionLine;
	case BILOpExtInst:
		return BILSectionExtInst;
	// The opcode is all that is known here, so a variable inside a function is reported as a
	// declaration too. The numbers that follow lie outside the ranges tested after the switch.
	case BILOpVariable:
	case 322: /* OpTypePipeStorage */
	case 327: /* OpTypeNamedBarrier */
	case 6086:
	case 6090:
	case 6091:
	case 6092:
		return BILSectionDeclaration;
	default:
		break;
	}
	// The ranges are inclusive and cover types, constants and specialization constants; in SPIR-V,
	// 39 is OpTypeForwardPointer and 46 is OpConstantNull.
	if ((opcode >= BILOpTypeVoid && opcode <= 39) || (opcode >= BILOpConstantTrue && opcode <= 46) ||
	    (opcode >= BILOpSpecConstantTrue && opcode <= BILOpSpecConstantOp))
	{
		return BILSectionDeclaration;
	}
	// Whatever was not classified above, an unknown opcode included, counts as part of a function.
	return BILSectionFunction;
}
