/*
 * Coherence as operands. The translator finds availability and visibility
 * on each access, so a Coherent variable, or a barrier that makes memory
 * available or visible, becomes device-scope MakePointer/MakeTexel operands
 * (or semantics bits on atomics) on every access it governs. A Volatile
 * image gains VolatileTexel; loads and stores through Volatile buffers keep
 * the operands they have.
 */
#include "spirv/passes/bil_coherence.h"

#include <map>
#include <set>
#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_matcher.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

// Bits of a Memory Semantics operand, tested on barriers and set on atomics. Loads, stores and
// image accesses carry the same request as separate operands, and 0x2000 in an image operands mask
// has another meaning.
const uint32_t s_makeAvailable = 0x2000;
const uint32_t s_makeVisible = 0x4000;

// The range test relies on SPIR-V numbering the core atomics from load to xor consecutively; the
// float add is an extension opcode outside that run and needs its own test.
bool IsAtomic(uint32_t opcode)
{
	return (opcode >= BILOpAtomicLoad && opcode <= BILOpAtomicXor) || opcode == BILOpAtomicFAddEXT;
}

bool IsImageAccess(uint32_t opcode)
{
	return opcode == BILOpImageRead || opcode == BILOpImageSparseRead || opcode == BILOpImageWrite;
}

/* An image instruction with the operands of the record. */
BILInstruction *CreateImageInstruction(const BILImageOperands &record, const BILInstruction *image)
{
	// Position of the image operands mask. What precedes it is copied as it stands, and the loop
	// also stops at the operand count because the mask may be absent.
	uint32_t n = static_cast<uint32_t>(ImageOperandsIndex(image->opcode));
	BILOperandList operands;
	for (uint32_t i = 0; i < n && i < image->operandCount; i++)
	{
		operands.push_back(image->Operand(i));
	}
	// Holds the mask's place, since its value is known only after the operands that follow it have
	// been added.
	operands.push_back(BILOperand::Literal(0));
	uint32_t mask = 0;
	auto add = [&](BILNode *node, uint32_t bit)
	{
		if (node != nullptr)
		{
			operands.push_back(BILOperand::Node(node));
			mask |= bit;
		}
	};
	// SPIR-V wants the operands after the mask in the order of their bits, lowest first, so these
	// calls must not be reordered.
	add(record.bias, 0x1);
	add(record.lod, 0x2);
	// One bit stands for both gradients, so they are added as a pair or not at all.
	if (record.gradX != nullptr && record.gradY != nullptr)
	{
		operands.push_back(BILOperand::Node(record.gradX));
		operands.push_back(BILOperand::Node(record.gradY));
		mask |= 0x4;
	}
	add(record.constOffset, 0x8);
	add(record.offset, 0x10);
	add(record.constOffsets, 0x20);
	add(record.sample, 0x40);
	add(record.minLod, 0x80);
	add(record.makeTexelAvailable, 0x100);
	add(record.makeTexelVisible, 0x200);
	// These flags bring no operand of their own and touch only the mask.
	mask |= (record.nonPrivateTexel ? 0x400 : 0) | (record.volatileTexel ? 0x800 : 0) |
	        (record.signExtend ? 0x1000 : 0) | (record.zeroExtend ? 0x2000 : 0);
	// With no bit set nothing was added after the placeholder, so it is the last operand and
	// popping it leaves an instruction without a mask.
	if (mask == 0)
	{
		operands.pop_back();
	}
	else
	{
		operands[n] = BILOperand::Literal(mask);
	}
	BILInstruction *created = image->module->CreateInstruction(image->opcode, image->resultType, operands);
	created->CopyDecorationsFrom(image->decorations);
	return created;
}

/* Puts the replacement in the place of the access. */
BILInstruction *Replace(BILInstruction *access, BILInstruction *replacement, std::vector<BILInstruction *> &erased)
{
	// The old access is only queued. It stays linked in the use lists of its operands until the
	// caller runs EraseAll, so a walk can still meet it.
	access->InsertBefore(replacement);
	// Stores and image writes have no result whose uses must move.
	if (access->resultType != nullptr)
	{
		access->ReplaceOperandUsesWith(replacement);
	}
	erased.push_back(access);
	return replacement;
}

/* The access made visible (reads) or available (writes) at device scope. */
BILInstruction *MakeCoherent(BILInstruction *access, bool visible, std::vector<BILInstruction *> &erased)
{
	BILModule *module = access->module;
	BILNode *device = module->GetUint32Constant(0);
	// Atomics are changed in place and never enter the erased list, so a second call can add the
	// other bit to the same instruction. Semantics that are not an integer constant are left
	// alone.
	if (IsAtomic(access->opcode))
	{
		BILNode *semantics = access->operandCount > 2 ? access->OperandNode(2) : nullptr;
		if (semantics == nullptr || semantics->kind != BILKindIntConstant)
		{
			return access;
		}
		// Semantics 0x48 become 0x4048 when made visible and 0x6048 when then made available. The
		// operand is pointed at another constant, because the old one may have other users.
		uint64_t value = static_cast<BILIntConstant *>(semantics)->bits | (visible ? s_makeVisible : s_makeAvailable);
		access->SetOperandValue(2, semantics->GetType()->GetIntConstant(static_cast<int64_t>(value)));
		return access;
	}
	if (access->opcode == BILOpLoad || access->opcode == BILOpStore)
	{
		BILMemoryAccess record(access);
		if (visible)
		{
			record.source.visibleScope = device;
		}
		else
		{
			record.target.availableScope = device;
		}
		return Replace(access, record.RebuildInstruction(access), erased);
	}
	if (IsImageAccess(access->opcode))
	{
		BILImageOperands record(access);
		(visible ? record.makeTexelVisible : record.makeTexelAvailable) = device;
		// SPIR-V allows the two Make operands on an image access only together with
		// NonPrivateTexel.
		record.nonPrivateTexel = 1;
		return Replace(access, CreateImageInstruction(record, access), erased);
	}
	return access;
}

// Image accesses take an image value, not a pointer, so their class is given directly. Without a
// pointer operand the result is UINT32_MAX, which matches no class a barrier covers.
uint32_t AccessedStorageClass(const BILInstruction *access)
{
	if (IsImageAccess(access->opcode))
	{
		return BILStorageImage;
	}
	const BILType *pointer =
		access->operandCount > 0 && access->OperandNode(0) != nullptr ? access->OperandNode(0)->GetType() : nullptr;
	return pointer != nullptr && pointer->kind == BILKindPointerType
	           ? static_cast<const BILPointerType *>(pointer)->storageClass
	           : UINT32_MAX;
}

// Exempt variables are skipped whole, whatever their decorations. Only a BuiltIn decoration on the
// variable itself counts, not one on a block member.
bool IsExemptBuiltIn(const BILVariable *variable)
{
	uint32_t builtIn;
	if (!variable->decorations.FindLiteral(BILDecorationBuiltIn, &builtIn))
	{
		return false;
	}
	switch (builtIn)
	{
	case BILBuiltInSubgroupSize:
	case BILBuiltInSubgroupLocalInvocationId:
	case BILBuiltInSubgroupEqMask:
	case BILBuiltInSubgroupGeMask:
	case BILBuiltInSubgroupGtMask:
	case BILBuiltInSubgroupLeMask:
	case BILBuiltInSubgroupLtMask:
	case 5598:
		return true;
	default:
		return false;
	}
}

// The stack receives the uses as they are now; replacements inserted later at the same pointer are
// not added to it.
void PushUses(const BILNode *node, std::vector<BILUse *> &stack)
{
	for (BILUse *use = node->firstUse; use != nullptr; use = use->next)
	{
		stack.push_back(use);
	}
}

} // namespace

// Follows the uses of each decorated variable forward through chains, image loads and calls to the
// accesses themselves. Erasing waits until the end because the stack and the seen set hold uses
// owned by the replaced accesses.
bool rewriteCoherentAndVolatileDecorations(BILModule *module)
{
	std::vector<BILInstruction *> erased;
	/* Accesses already replaced: another variable, or another operand of
	 * the same access, may lead to one again, and it is erased once. */
	std::set<const BILInstruction *> replaced;
	bool changed = false;
	for (BILVariable *variable : module->globalVariables)
	{
		BILType *pointee = variable->PointeeType();
		// A decoration anywhere inside the type counts for the whole variable: one Coherent member
		// makes loads of its neighbours visible too, since the walk does not track which member a
		// chain selects.
		bool coherent = variable->decorations.Find(BILDecorationCoherent) ||
		                (pointee != nullptr && pointee->HasDecorationDeep(BILDecorationCoherent));
		bool isVolatile = variable->decorations.Find(BILDecorationVolatile) ||
		                  (pointee != nullptr && pointee->HasDecorationDeep(BILDecorationVolatile));
		if ((!coherent && !isVolatile) || IsExemptBuiltIn(variable))
		{
			continue;
		}
		std::vector<BILUse *> stack;
		std::set<BILUse *> seen;
		PushUses(variable, stack);
		while (!stack.empty())
		{
			BILUse *use = stack.back();
			stack.pop_back();
			// The seen set also ends the walk on cycles, such as phis or recursive calls.
			if (!seen.insert(use).second || use->kind != BILUseOperand || use->owner == nullptr ||
			    use->owner->kind != BILKindInstruction)
			{
				continue;
			}
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			uint32_t opcode = user->opcode;
			// Keeps the access the use led to, as the image branch moves the user on to its
			// replacement.
			const BILInstruction *reached = user;
			if (replaced.count(reached) != 0)
			{
				continue;
			}
			size_t erasedBefore = erased.size();
			if (opcode == BILOpLoad)
			{
				// Loading an image only fetches the handle; the accesses to govern are those that
				// use the loaded value.
				if (user->resultType != nullptr && user->resultType->kind == BILKindImageType)
				{
					PushUses(user, stack);
				}
				else if (coherent)
				{
					MakeCoherent(user, true, erased);
					changed = true;
				}
			}
			else if (opcode == BILOpStore)
			{
				// Operand 0 is the address. A pointer stored as the value, operand 1, is not
				// written through here.
				if (coherent && use->index == 0)
				{
					MakeCoherent(user, false, erased);
					changed = true;
				}
			}
			else if (IsAtomic(opcode))
			{
				if (coherent)
				{
					// A read-modify-write atomic gets both bits, a plain load only visibility and
					// a plain store only availability.
					if (opcode != BILOpAtomicStore)
					{
						MakeCoherent(user, true, erased);
					}
					if (opcode != BILOpAtomicLoad)
					{
						MakeCoherent(user, false, erased);
					}
					changed = true;
				}
			}
			else if (IsImageAccess(opcode))
			{
				if (coherent)
				{
					// Continuing with the returned instruction lets the volatile step below build
					// on the Make operands just added.
					user = MakeCoherent(user, opcode != BILOpImageWrite, erased);
					changed = true;
				}
				if (isVolatile)
				{
					BILImageOperands record(user);
					record.volatileTexel = 1;
					Replace(user, CreateImageInstruction(record, user), erased);
					changed = true;
				}
			}
			else if (opcode == BILOpFunctionCall)
			{
				BILNode *callee = user->OperandNode(0);
				// Operand 0 is the callee, so use index 2 is parameter 1. Index 0 would wrap,
				// hence the test below. Accesses through the parameter change for all callers of
				// the function, including those passing undecorated memory.
				uint32_t position = static_cast<uint32_t>(use->index) - 1;
				if (use->index > 0 && callee != nullptr && callee->kind != BILKindInstruction &&
				    position < static_cast<BILFunction *>(callee)->parameters.size())
				{
					PushUses(static_cast<BILFunction *>(callee)->parameters[position], stack);
				}
			}
			else if (user->resultType != nullptr)
			{
				PushUses(user, stack);
			}
			if (erased.size() != erasedBefore)
			{
				replaced.insert(reached);
			}
		}
	}
	BILInstruction::EraseAll(erased);
	return changed;
}

bool propagateBarrierCoherence(BILModule *module)
{
	// For each storage class, the union of the semantics of the barriers covering it. Where a
	// barrier stands does not matter: it governs accesses across the whole module.
	std::map<uint32_t, uint32_t> coverage;
	uint32_t total = 0;
	for (BILInstruction *barrier : module->InstructionsWithOpcodes({BILOpControlBarrier, BILOpMemoryBarrier}))
	{
		// A control barrier has an execution scope ahead of the memory scope and semantics, a
		// memory barrier does not.
		uint32_t at = barrier->opcode == BILOpControlBarrier ? 2 : 1;
		BILNode *semantics = at < barrier->operandCount ? barrier->OperandNode(at) : nullptr;
		if (semantics == nullptr || semantics->kind != BILKindIntConstant)
		{
			continue;
		}
		uint32_t value = static_cast<uint32_t>(static_cast<BILIntConstant *>(semantics)->bits);
		const std::pair<uint32_t, std::vector<uint32_t>> covers[] = {
			{0x40,
		     {BILStorageUniformConstant, BILStorageUniform, BILStorageStorageBuffer, BILStoragePhysicalStorageBuffer}},
			{0x100, {BILStorageWorkgroup}},
			{0x200, {BILStorageCrossWorkgroup}},
			{0x400, {BILStorageAtomicCounter}},
			{0x800, {BILStorageImage}},
			{0x1000, {BILStorageOutput}},
		};
		for (const auto &cover : covers)
		{
			if ((value & cover.first) != 0)
			{
				for (uint32_t storageClass : cover.second)
				{
					// Barriers with 0x2040 and 0x4100 give storage buffers 0x2040 and workgroup
					// memory 0x4100: buffer stores become available but buffer loads are not made
					// visible.
					coverage[storageClass] |= value;
				}
			}
		}
		total |= value;
	}
	// Barriers that only order memory, with neither Make bit, need nothing on the accesses.
	if ((total & (s_makeAvailable | s_makeVisible)) == 0)
	{
		return false;
	}
	const std::vector<uint32_t> atomics = {BILOpAtomicIIncrement,
	                                       BILOpAtomicIDecrement,
	                                       BILOpAtomicStore,
	                                       BILOpAtomicExchange,
	                                       BILOpAtomicIAdd,
	                                       BILOpAtomicISub,
	                                       BILOpAtomicUMin,
	                                       BILOpAtomicSMin,
	                                       BILOpAtomicUMax,
	                                       BILOpAtomicSMax,
	                                       BILOpAtomicAnd,
	                                       BILOpAtomicOr,
	                                       BILOpAtomicXor,
	                                       BILOpAtomicFAddEXT,
	                                       BILOpAtomicCompareExchange,
	                                       BILOpAtomicCompareExchangeWeak};
	std::vector<uint32_t> writes = {BILOpStore, BILOpImageWrite};
	writes.insert(writes.end(), atomics.begin(), atomics.end());
	std::vector<uint32_t> reads = {BILOpLoad, BILOpImageRead, BILOpImageSparseRead, BILOpAtomicLoad};
	reads.insert(reads.end(), atomics.begin(), atomics.end());
	for (bool visible : {false, true})
	{
		uint32_t bit = visible ? s_makeVisible : s_makeAvailable;
		// Chosen in full before the first change, so that a replacement, which has the opcode of
		// the access it replaces, is not picked up in turn.
		std::vector<BILInstruction *> selected;
		for (BILInstruction *access : module->InstructionsWithOpcodes(visible ? reads : writes))
		{
			auto entry = coverage.find(AccessedStorageClass(access));
			if (entry != coverage.end() && (entry->second & bit) != 0)
			{
				selected.push_back(access);
			}
		}
		std::vector<BILInstruction *> erased;
		for (BILInstruction *access : selected)
		{
			MakeCoherent(access, visible, erased);
		}
		// Erased within the round, so the next query does not return accesses already replaced.
		BILInstruction::EraseAll(erased);
	}
	return true;
}
