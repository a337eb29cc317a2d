/*
 * Interface blocks and interface layout. The later stages place every
 * varying and attribute by its own location, so an input or output block
 * becomes one variable per member ("<block>.flat.<member>"), its accesses
 * redirected. A vertex or tessellation-evaluation output that the next
 * stage reads only in part is kept as a Private variable whose read
 * components are copied at every return into scalar outputs
 * ("<name>.output.<slot>"), so that no unread component takes varying
 * space. Vertex inputs and fragment outputs get the 16-byte layout the
 * attribute and colour paths read.
 */
#include "spirv/passes/bil_interface_blocks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_interface_utils.h"

/* ---- flattening ---------------------------------------------------------------- */

namespace
{

/* The most member accesses one whole load or store of blocks becomes. */
constexpr uint64_t kMaxWholeBlockAccessMembers = 4096;

// What FlattenBlock hands to the rewriting helpers. members[i] is the variable that replaces
// member i of structType; the helpers index both with the same number, so the order of members
// must follow the struct. It is filled completely before any whole-block access is rewritten.
struct FlatBlock
{
	BILModule *module;
	BILVariable *block;
	const BILStructType *structType;
	/* The array of blocks' length; none for a plain block. */
	BILNode *length;
	std::vector<BILVariable *> members;
};

bool IsAccessChain(const BILNode *node)
{
	if (node == nullptr || node->kind != BILKindInstruction)
	{
		return false;
	}
	uint32_t opcode = static_cast<const BILInstruction *>(node)->opcode;
	return opcode == BILOpAccessChain || opcode == BILOpInBoundsAccessChain;
}

/* A pointer to member i of the block the prefix selects: the member
 * variable itself, or a chain into it with the block's array index. */
BILNode *MemberPointer(const FlatBlock &flat, BILInstruction *at, uint32_t i, BILNode *arrayIndex)
{
	BILVariable *member = flat.members[i];
	// A null index means the pointer already stands for one plain block, so the member variable
	// has exactly the member's type and needs no chain.
	if (arrayIndex == nullptr)
	{
		return member;
	}
	// For an array of blocks the member variable is itself an array, so the index moves behind the
	// member: block[2].m becomes m[2]. The pointer type comes from the struct's member type,
	// because the variable's own pointee is the whole array.
	BILType *pointer = flat.structType->MemberType(i)->GetPointerType(member->storageClass);
	return at->CreateBefore(BILOpAccessChain, pointer, BILOperand::Node(member), arrayIndex);
}

/* The whole block at the pointer is loaded: one load per member, then
 * the struct built from them. */
BILNode *LoadBlock(const FlatBlock &flat, BILInstruction *at, BILNode *arrayIndex)
{
	// The parts are gathered in member order, which is the order OpCompositeConstruct needs to
	// build the struct.
	BILOperandList parts;
	for (uint32_t i = 0; i < flat.members.size(); i++)
	{
		BILNode *pointer = MemberPointer(flat, at, i, arrayIndex);
		parts.push_back(
			BILOperand::Node(at->CreateBefore(BILOpLoad, flat.structType->MemberType(i), BILOperand::Node(pointer))));
	}
	BILInstruction *value =
		flat.module->CreateInstruction(BILOpCompositeConstruct, const_cast<BILStructType *>(flat.structType), parts);
	return at->InsertBefore(value);
}

// The counterpart of LoadBlock: the value is taken apart with one extract and one store per
// member, all placed before the original store. That store stays in place; the caller queues it
// for erasure.
void StoreBlock(const FlatBlock &flat, BILInstruction *at, BILNode *arrayIndex, BILNode *value)
{
	for (uint32_t i = 0; i < flat.members.size(); i++)
	{
		BILNode *pointer = MemberPointer(flat, at, i, arrayIndex);
		BILInstruction *part =
			at->CreateCompositeExtractBefore(flat.structType->MemberType(i), BILOperand::Node(value), i);
		at->CreateStoreBefore(BILOperand::Node(pointer), part);
	}
}

/* Loads and stores of whole blocks, at the block variable (plain block or
 * array of blocks) or at a chain that selects one block of the array:
 * rewritten member by member onto the flattened variables. Any other use
 * would lose its value with the block, so it refuses the compile. */
bool RewriteWholeBlockAccess(FlatBlock &flat, BILNode *pointer, BILNode *arrayIndex,
                             std::vector<BILInstruction *> &erase, const std::vector<BILNode *> &replaced)
{
	for (BILUse *use : pointer->OperandUses())
	{
		BILInstruction *user = static_cast<BILInstruction *>(use->owner);
		// A redirected chain still uses the block until flattenInputOutputBlocks erases it at the
		// very end. It is no whole-block use of this pointer, and without this test it would end
		// in the error below.
		if (std::find(replaced.begin(), replaced.end(), user) != replaced.end())
		{
			continue;
		}
		// Only the variable itself, reached without an index, stands for the whole array; a chain
		// that selects one block counts as 1. An array length that is not an integer constant
		// gives 0, which neither the load nor the store case accepts, so such an access is
		// refused.
		bool wholeArray = flat.length != nullptr && arrayIndex == nullptr;
		uint32_t count = wholeArray ? flat.length->kind == BILKindIntConstant
		                                  ? static_cast<uint32_t>(static_cast<BILIntConstant *>(flat.length)->bits)
		                                  : 0
		                            : 1;
		/* Per-vertex arrays hold a few dozen blocks; a hostile length would
		 * make a load or store of billions of instructions. */
		if (static_cast<uint64_t>(count) * flat.members.size() > kMaxWholeBlockAccessMembers)
		{
			flat.module->ReportError("flattenInputOutputBlocks(): interface block " + flat.block->name +
			                         " is too large to be loaded or stored whole");
			return false;
		}
		if (user->opcode == BILOpLoad && use->index == 0 && count > 0)
		{
			BILNode *value;
			if (!wholeArray)
			{
				value = LoadBlock(flat, user, arrayIndex);
			}
			else
			{
				// Each block is loaded by itself, then the array is built from the structs: 3
				// blocks of 2 members give 6 loads, 3 struct constructs and one array construct.
				BILOperandList elements;
				for (uint32_t j = 0; j < count; j++)
				{
					elements.push_back(BILOperand::Node(LoadBlock(flat, user, flat.module->GetUint32Constant(j))));
				}
				value = user->InsertBefore(
					flat.module->CreateInstruction(BILOpCompositeConstruct, user->resultType, elements));
			}
			user->ReplaceAllUsesWith(value);
			// Erasing is left to FlattenBlock, once the walks over the uses are finished.
			erase.push_back(user);
			continue;
		}
		// Operand 0 of a store is the pointer written to. A block pointer that is itself the
		// stored value has index 1 and falls through to the error.
		if (user->opcode == BILOpStore && use->index == 0 && count > 0)
		{
			BILNode *value = user->OperandNode(1);
			if (!wholeArray)
			{
				StoreBlock(flat, user, arrayIndex, value);
			}
			else
			{
				// The block type is taken from the stored value, since the extract below has to
				// yield the element type of the array it reads.
				BILType *element = BILAsType(value->GetType())->Element(0);
				for (uint32_t j = 0; j < count; j++)
				{
					BILInstruction *block = user->CreateCompositeExtractBefore(element, BILOperand::Node(value), j);
					StoreBlock(flat, user, flat.module->GetUint32Constant(j), block);
				}
			}
			erase.push_back(user);
			continue;
		}
		flat.module->ReportError("flattenInputOutputBlocks(): interface block " + flat.block->name +
		                         " is used as a whole other than by a load or store");
		return false;
	}
	return true;
}

// Returns false when the variable is no block this pass handles, and then leaves it untouched.
// Otherwise it creates the member variables, redirects the chains, rewrites the whole-block
// accesses and returns true, even if one of those was refused: the reported error is what stops
// the caller's loop.
bool FlattenBlock(BILModule *module, BILVariable *variable, std::vector<BILNode *> &replaced)
{
	bool isArray = false;
	BILNode *length = nullptr;
	const BILType *structType = nullptr;
	BILType *pointee = variable->PointeeType();
	if (pointee == nullptr || !pointee->AsStructOrArrayOfStruct(&isArray, &length, &structType) ||
	    !structType->decorations.Find(BILDecorationBlock))
	{
		return false;
	}
	// An array of blocks is split only when its single dimension is the per-vertex one. Other
	// arrays of blocks stay whole.
	if (isArray && (pointee->kind != BILKindArrayType || pointee->SubType(0) != structType ||
	                !(variable->IsPerVertexInput() || variable->IsPerVertexTessControlOutput())))
	{
		return false;
	}
	module->RegisterBuiltInVariable(variable, 0);
	// The location the next member gets, or -1 while none is known. It is 64 bits wide so that -1
	// stays distinct from every 32-bit location.
	int64_t location = -1;
	uint32_t value;
	if (variable->decorations.FindLiteral(BILDecorationLocation, &value))
	{
		location = value;
	}
	FlatBlock flat{module, variable, static_cast<const BILStructType *>(structType), isArray ? length : nullptr, {}};
	for (uint32_t i = 0; i < flat.structType->SubTypeCount(); i++)
	{
		const BILDecorationMap &memberDecorations = flat.structType->memberDecorations[i];
		BILType *memberType = flat.structType->MemberType(i);
		// Each member of an array of blocks becomes an array of the same length, so block[3].pos
		// is later found at pos[3].
		BILType *type = isArray ? module->CreateArrayType(length, memberType) : memberType;
		std::string memberName = i < flat.structType->memberNames.size() ? flat.structType->memberNames[i] : "";
		BILVariable *member = module->CreateVariable(variable->name + ".flat." + memberName, variable->storageClass,
		                                             type, nullptr, nullptr, memberDecorations);
		BILCopyXfbDecorations(member, variable);
		if (memberDecorations.FindLiteral(BILDecorationLocation, &value))
		{
			// A member's own Location restarts the count; the others continue from it. A block at
			// Location 2 holding a vec4, a mat4 and a float gives 2, 3 and 7; if the mat4 has its
			// own Location 8, the float gets 12. The count uses the member's type, not the array
			// made from it, because the per-vertex dimension takes up no locations. With no
			// Location on the block or an earlier member, the member gets none.
			location = static_cast<int64_t>(value) + memberType->LocationCount();
		}
		else if (location != -1)
		{
			member->SetDecoration(BILDecorationLocation, {BILOperand::Literal(static_cast<uint32_t>(location))});
			location += memberType->LocationCount();
		}
		flat.members.push_back(member);
		std::vector<BILNode *> path;
		// The indices a chain must have to be moved to this member. In an array of blocks the
		// vertex index comes first and may be anything, which -1 stands for; the member number
		// follows it.
		std::vector<int64_t> wanted = isArray ? std::vector<int64_t>{-1, i} : std::vector<int64_t>{i};
		variable->RedirectAccessChains(path, member, wanted, replaced);
	}
	std::vector<BILInstruction *> erase;
	bool whole = RewriteWholeBlockAccess(flat, variable, nullptr, erase, replaced);
	// The list is shared by all variables of the module, so the base of each chain is compared
	// with this variable. Two operands are the base and a single index: the chain ends at one
	// block and has not gone on to a member.
	for (size_t k = 0; whole && isArray && k < replaced.size(); k++)
	{
		/* A chain on the array that selects one block, used as a whole. */
		BILInstruction *chain = static_cast<BILInstruction *>(replaced[k]);
		if (IsAccessChain(chain) && chain->operandCount == 2 && chain->OperandNode(0) == variable)
		{
			whole = RewriteWholeBlockAccess(flat, chain, chain->OperandNode(1), erase, replaced);
		}
	}
	BILInstruction::EraseAll(erase);
	// The block stays in the module's list, but this pass, splitOutputs and
	// padInputOutputVariables all skip excluded variables.
	variable->excluded = 1;
	return true;
}

} // namespace

bool flattenInputOutputBlocks(BILModule *module)
{
	bool changed = false;
	std::vector<BILNode *> replaced;
	// The count is taken before the loop so that the member variables created meanwhile are not
	// themselves visited. The list is read by index because it can grow under the loop.
	size_t count = module->globalVariables.size();
	for (size_t i = 0; i < count && !module->HasErrors(); i++)
	{
		BILVariable *variable = module->globalVariables[i];
		if (variable->excluded ||
		    (variable->storageClass != BILStorageInput && variable->storageClass != BILStorageOutput))
		{
			continue;
		}
		changed |= FlattenBlock(module, variable, replaced);
	}
	// The chains are erased only after the last variable, since every FlattenBlock call searches
	// the list and looks into its entries.
	for (BILNode *chain : replaced)
	{
		static_cast<BILInstruction *>(chain)->Erase();
	}
	return changed;
}

/* ---- splitting outputs ------------------------------------------------------- */

namespace
{

// A slot is one 32-bit component, and a partly filled one counts whole: a 12-byte vec3 takes 3
// slots, a 2-byte scalar takes 1.
uint32_t SlotCount(const BILInterfaceLeaf &leaf)
{
	return (leaf.type->ByteSize() + 3) / 4;
}

/* Whether the variable's leaves are exactly what the next stage reads:
 * every slot of every leaf read, no overlap, no read slot between them. */
bool MatchesReads(BILModule *module, const std::vector<BILInterfaceLeaf> &leaves, uint32_t row)
{
	// One past the last slot of the previous leaf, or -1 before the first. A leaf that starts
	// below it overlaps or is out of order, and either means no match.
	int64_t end = -1;
	for (const BILInterfaceLeaf &leaf : leaves)
	{
		if (end != -1 && leaf.slot < end)
		{
			return false;
		}
		// A read slot in a gap also means no match. With vec3 leaves at slots 0 to 2 and 4 to 6, a
		// read of slot 3 makes the variable be split.
		if (end != -1 && leaf.slot > end &&
		    module->AnyComponentInUse(static_cast<uint32_t>(end), static_cast<uint32_t>(leaf.slot - end), row))
		{
			return false;
		}
		for (uint32_t k = 0; k < SlotCount(leaf); k++)
		{
			if (!module->AnyComponentInUse(static_cast<uint32_t>(leaf.slot) + k, 1, row))
			{
				return false;
			}
		}
		end = leaf.slot + SlotCount(leaf);
	}
	return true;
}

// Blocks of built-ins carry the decoration on their members, not on the variable. SPIR-V demands
// it on all members if it is on one, so the first one decides.
bool FirstMemberIsBuiltIn(const BILType *type)
{
	return type != nullptr && type->kind == BILKindStructType && type->SubTypeCount() > 0 &&
	       static_cast<const BILStructType *>(type)->memberDecorations[0].Find(BILDecorationBuiltIn);
}

} // namespace

bool splitOutputs(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	if (model != BILModelVertex && model != BILModelTessellationEvaluation)
	{
		return false;
	}
	bool changed = false;
	size_t count = module->globalVariables.size();
	for (size_t i = 0; i < count; i++)
	{
		BILVariable *variable = module->globalVariables[i];
		uint32_t location;
		/* An output without Location is matched by built-in or not at all:
		 * it has no slots to compare, and is left as it is. */
		if (variable->storageClass != BILStorageOutput || variable->excluded ||
		    variable->decorations.Find(BILDecorationBuiltIn) || FirstMemberIsBuiltIn(variable->PointeeType()) ||
		    !variable->decorations.FindLiteral(BILDecorationLocation, &location))
		{
			continue;
		}
		// Stays 0 when there is no Component decoration, which is SPIR-V's default.
		uint32_t component = 0;
		variable->decorations.FindLiteral(BILDecorationComponent, &component);
		uint32_t row = variable->IsPatch() ? 1 : 0;
		std::vector<BILInterfaceLeaf> leaves;
		// Slots number the components through all locations: Location 3 with Component 2 starts at
		// slot 14.
		BILCollectLeaves(variable->PointeeType(), static_cast<int64_t>(location) * 4 + component, leaves);
		if (MatchesReads(module, leaves, row))
		{
			continue;
		}
		// The shader goes on reading and writing the variable as before, but it is no longer an
		// output. Its value is final only when the shader returns, so the copies belong in front
		// of the return terminators.
		variable->MakePrivate();
		std::vector<BILInstruction *> exits = BILReturnTerminators(module);
		for (const BILInterfaceLeaf &leaf : leaves)
		{
			// A leaf none of whose slots is read gets no output, and its value ends with the
			// private variable.
			if (leaf.slot < 0 || !module->AnyComponentInUse(static_cast<uint32_t>(leaf.slot), SlotCount(leaf), row))
			{
				continue;
			}
			uint32_t slot = static_cast<uint32_t>(leaf.slot);
			BILDecorationMap decorations;
			// The inverse of the slot computation above: slot 14 becomes Location 3, Component 2.
			// Component 0 is the default and is not written.
			decorations.Set(BILDecorationLocation, {BILOperand::Literal(slot / 4)});
			if (slot % 4 != 0)
			{
				decorations.Set(BILDecorationComponent, {BILOperand::Literal(slot % 4)});
			}
			BILVariable *output = module->CreateVariable(variable->name + ".output." + std::to_string(slot),
			                                             BILStorageOutput, leaf.type, nullptr, nullptr, decorations);
			BILCopyXfbDecorations(output, variable);
			for (BILInstruction *exit : exits)
			{
				BILNode *source = variable;
				// Without indices the leaf is the variable itself and can be loaded directly.
				// Otherwise a chain leads to it, with a Private pointer type to match the storage
				// class the variable now has.
				if (!leaf.indices.empty())
				{
					BILOperandList operands{BILOperand::Node(variable)};
					for (uint32_t index : leaf.indices)
					{
						operands.push_back(BILOperand::Node(module->GetUint32Constant(index)));
					}
					source = exit->InsertBefore(module->CreateInstruction(
						BILOpAccessChain, leaf.type->GetPointerType(BILStoragePrivate), operands));
				}
				BILInstruction *load = exit->CreateBefore(BILOpLoad, leaf.type, BILOperand::Node(source));
				exit->CreateStoreBefore(BILOperand::Node(output), load);
			}
		}
		changed = true;
	}
	return changed;
}

/* ---- padding ----------------------------------------------------------------- */

static uint32_t RoundUp16(uint32_t value)
{
	// Adding 15 and clearing the low four bits rounds up to a multiple of 16: 20 becomes 32, while
	// 0 and 16 stay as they are.
	return (value + 15) & ~15u;
}

// Gives the type with the missing offsets and strides filled in, working from the innermost types
// outwards because the outer layout depends on the padded sizes. A type that needs nothing comes
// back as the same pointer, which callers use to detect a change. Null means an error was
// reported, and it is passed up through every level.
BILType *BILWithPaddedLayout(BILType *type)
{
	BILModule *module = type->module;
	switch (type->kind)
	{
	case BILKindBoolType:
	case BILKindIntType:
	case BILKindFloatType:
	case BILKindVectorType:
	case BILKindPointerType:
		return type;
	case BILKindStructType:
	{
		const BILStructType *structType = static_cast<const BILStructType *>(type);
		std::vector<BILType *> members;
		std::vector<BILDecorationMap> memberDecorations = structType->memberDecorations;
		// The list may be shorter than the member count; the loop below indexes it for every
		// member.
		memberDecorations.resize(structType->SubTypeCount());
		uint32_t offset = 0;
		for (uint32_t i = 0; i < structType->SubTypeCount(); i++)
		{
			BILType *member = BILWithPaddedLayout(structType->MemberType(i));
			if (member == nullptr)
			{
				return nullptr;
			}
			members.push_back(member);
			// Each member starts on a 16-byte boundary: a float gets offset 0, a vec3 after it 16,
			// and the next member 32, as 28 is rounded up. An Offset that is already there is
			// kept.
			offset = RoundUp16(offset);
			if (!memberDecorations[i].Find(BILDecorationOffset))
			{
				memberDecorations[i].Set(BILDecorationOffset, {BILOperand::Literal(offset)});
			}
			offset += member->ByteSize();
		}
		BILType *padded =
			module->CreateStructType(members, structType->memberNames, memberDecorations, type->decorations);
		return padded;
	}
	case BILKindMatrixType:
	{
		if (type->decorations.Find(BILDecorationMatrixStride))
		{
			return type;
		}
		BILDecorationMap decorations = type->decorations;
		// Every column starts on its own 16 bytes, so even the columns of a mat2 lie 16 apart.
		decorations.Set(BILDecorationMatrixStride, {BILOperand::Literal(16)});
		return module->GetMatrixType(type->ElementCount(), type->SubType(0), decorations);
	}
	case BILKindArrayType:
	{
		BILType *element = BILWithPaddedLayout(type->SubType(0));
		if (element == nullptr)
		{
			return nullptr;
		}
		BILDecorationMap decorations = type->decorations;
		// Without a stride the padded element size is rounded up, so floats lie 16 bytes apart
		// instead of 4. An existing stride is kept, and the array is then rebuilt only if its
		// element type changed.
		if (!decorations.Find(BILDecorationArrayStride))
		{
			decorations.Set(BILDecorationArrayStride, {BILOperand::Literal(RoundUp16(element->ByteSize()))});
		}
		else if (element == type->SubType(0))
		{
			return type;
		}
		return module->CreateArrayType(static_cast<BILArrayType *>(type)->length, element, decorations);
	}
	default:
		module->ReportError("padInputOutputVariables(): an interface variable of a type without a layout");
		return nullptr;
	}
}

bool padInputOutputVariables(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	bool changed = false;
	size_t count = module->globalVariables.size();
	for (size_t i = 0; i < count; i++)
	{
		BILVariable *variable = module->globalVariables[i];
		if (variable->excluded || !((model == BILModelVertex && variable->storageClass == BILStorageInput) ||
		                            (model == BILModelFragment && variable->storageClass == BILStorageOutput)))
		{
			continue;
		}
		uint32_t builtIn;
		// These built-ins keep their type. Clip and cull distances and tessellation levels are
		// float arrays, whose elements padding would spread from 4 to 16 bytes apart.
		if (variable->decorations.FindLiteral(BILDecorationBuiltIn, &builtIn) &&
		    (builtIn == BILBuiltInClipDistance || builtIn == BILBuiltInCullDistance ||
		     builtIn == BILBuiltInTessLevelOuter || builtIn == BILBuiltInTessLevelInner || builtIn == BILOwnFixedKeyA ||
		     builtIn == BILOwnFixedKeyB))
		{
			continue;
		}
		BILType *pointee = variable->PointeeType();
		BILType *padded = pointee != nullptr ? BILWithPaddedLayout(pointee) : nullptr;
		if (padded == nullptr)
		{
			// Null has two causes: a type without a layout, whose reported error ends the pass, or
			// a variable without a pointee type, which is merely skipped.
			if (module->HasErrors())
			{
				return changed;
			}
			continue;
		}
		if (padded == pointee)
		{
			continue;
		}
		variable->SetType(padded->GetPointerType(variable->storageClass));
		variable->PropagatePointerStorageClass();
		// A constant initialiser must have the type the variable now points to, so it is converted
		// along with it. An initialiser may also be another variable, which is no BILConstant and
		// must not reach the cast.
		if (variable->initializer != nullptr && variable->initializer->kind != BILKindVariable)
		{
			variable->SetInitializer(static_cast<BILConstant *>(variable->initializer)->WithType(padded));
		}
		changed = true;
	}
	return changed;
}
