/*
 * Gives image and sampler handles a second value that moves through the program beside them. Run
 * drives it: global variables are seeded from a callback, functions get extra parameters, their
 * calls are rebuilt to pass the extra arguments, and a worklist then follows the remaining uses.
 * Two walks do the work, in opposite directions: ReachesQualifyingUse goes forward through uses to
 * decide whether a handle matters, and CompanionOf goes back through operands to build what it
 * lacks. The companions map ties them together, holding one companion per value, and one depth
 * counter bounds both recursions. A path that neither walk knows ends the compile.
 */
#include "spirv/passes/bil_companions.h"

#include <algorithm>
#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

/* Handles pass through this many loads, copies, chains and calls at most:
 * hostile modules could otherwise nest them deeper than the stack. */
constexpr uint32_t s_maximumDepth = 4096;

/* The image, sampler or sampled-image type below the node's pointers and
 * arrays; none for other types. */
BILType *HandleTypeOf(const BILNode *node)
{
	if (node == nullptr || !BILNodeHasType(node))
	{
		return nullptr;
	}
	BILType *type = BILType::FindImageOrSamplerType(node);
	return type != nullptr && (type->kind == BILKindImageType || type->kind == BILKindSamplerType ||
	                           type->kind == BILKindSampledImageType)
	           ? type
	           : nullptr;
}

// Tells the instructions that consume a handle from those that pass it on. The ranges rely on the
// SPIR-V opcode order. OpImage lies between the first two ranges and is left out because its
// result is another handle, which ReachesQualifyingUse has to follow.
bool IsImageInstruction(uint32_t opcode)
{
	return (opcode >= BILOpImageSampleImplicitLod && opcode <= BILOpImageWrite) ||
	       (opcode >= BILOpImageQueryFormat && opcode <= BILOpImageQuerySamples) ||
	       (opcode >= BILOpImageSparseSampleImplicitLod && opcode <= BILOpImageSparseSampleProjDrefExplicitLod) ||
	       (opcode >= BILOpImageSparseFetch && opcode <= BILOpImageSparseDrefGather) ||
	       opcode == BILOpImageSparseRead || opcode == BILOpImageTexelPointer ||
	       (opcode >= BILOpColorAttachmentReadEXT && opcode <= BILOpStencilAttachmentReadEXT);
}

BILInstruction *AsInstruction(BILNode *node)
{
	return node != nullptr && node->kind == BILKindInstruction ? static_cast<BILInstruction *>(node) : nullptr;
}

// Being noreturn, it lets callers use a pointer right after the check that refused null, with no
// else branch. That holds only as long as BILAbort does not return.
[[noreturn]] void Refuse(const std::string &text)
{
	BILAbort(text.c_str());
}

std::string Describe(const BILNode *node)
{
	const BILInstruction *instruction =
		node != nullptr && node->kind == BILKindInstruction ? static_cast<const BILInstruction *>(node) : nullptr;
	if (instruction != nullptr)
	{
		return "opcode " + std::to_string(instruction->opcode);
	}
	return node != nullptr ? "a node of kind " + std::to_string(node->kind) : "nothing";
}

/* Counts nesting for one recursive step; the guard ends with the step. */
class DepthGuard
{
  public:
	// The count is raised before the test, so 4096 nested steps pass and the next one is refused.
	explicit DepthGuard(uint32_t &depth) : depth(depth)
	{
		if (++depth > s_maximumDepth)
		{
			Refuse("an image or sampler handle passes through more steps than its companion values can follow");
		}
	}
	~DepthGuard() { depth--; }
	// A copy would lower the shared counter a second time when it is destroyed.
	DepthGuard(const DepthGuard &) = delete;
	DepthGuard &operator=(const DepthGuard &) = delete;

  private:
	uint32_t &depth;
};

} // namespace

bool BILCompanionRewriter::QualifiesOrReaches(BILNode *node)
{
	return qualifies(node) || ReachesQualifyingUse(node);
}

// Follows the handle forward, depth first, and stops at the first use that leads to a qualifying
// value. The visiting set holds just the nodes on the current path, since each is erased on the
// way out. A node reached over two separate branches is therefore examined twice, while one met
// inside its own walk answers false and leaves the decision to the outer step.
bool BILCompanionRewriter::ReachesQualifyingUse(BILNode *node)
{
	/* A value met again on the way (a recursive call) adds nothing. */
	if (!visiting.insert(node).second)
	{
		return false;
	}
	DepthGuard guard(depth);
	bool reaches = false;
	for (BILUse *use : node->OperandUses())
	{
		BILInstruction *user = AsInstruction(use->owner);
		if (user == nullptr)
		{
			Refuse("an image or sampler handle is used by " + Describe(use->owner) +
			       ", which its companion values cannot follow");
		}
		switch (user->opcode)
		{
		case BILOpFunctionCall:
		{
			// Operand 0 of a call is the callee, so argument operand i belongs to parameter i - 1:
			// a handle at use index 2 continues as parameters[1]. Index 0 would be the callee
			// itself and is refused.
			BILNode *callee = user->operandCount > 0 ? user->OperandNode(0) : nullptr;
			if (callee == nullptr || (callee->kind != BILKindFunction && callee->kind != BILKindEntryPoint) ||
			    use->index < 1 ||
			    static_cast<size_t>(use->index) > static_cast<BILFunction *>(callee)->parameters.size())
			{
				Refuse("an image or sampler handle passed to a call that has no parameter for it");
			}
			reaches = QualifiesOrReaches(static_cast<BILFunction *>(callee)->parameters[use->index - 1]);
			break;
		}
		case BILOpLoad:
		case BILOpAccessChain:
		case BILOpInBoundsAccessChain:
		case BILOpCopyObject:
		case BILOpImage:
			reaches = QualifiesOrReaches(user);
			break;
		case BILOpStore:
		{
			// A store yields no value to follow. The handle comes out again where the same pointer
			// is loaded, so the walk continues from those loads.
			BILNode *pointer = user->operandCount > 0 ? user->OperandNode(0) : nullptr;
			if (pointer == nullptr)
			{
				Refuse("a store of an image or sampler handle without a pointer");
			}
			for (BILUse *pointerUse : pointer->OperandUses())
			{
				BILInstruction *load = AsInstruction(pointerUse->owner);
				if (load != nullptr && load->opcode == BILOpLoad && QualifiesOrReaches(load))
				{
					reaches = true;
					break;
				}
			}
			break;
		}
		case BILOpSampledImage:
			// OpSampledImage takes the image as operand 0 and the sampler as operand 1. The Side
			// values equal these indices, so a handle on the other side ends here without a match.
			reaches = static_cast<uint32_t>(use->index) == side && QualifiesOrReaches(user);
			break;
		default:
			// An image instruction ends the path and leaves the result false: QualifiesOrReaches
			// has already put the handle itself to the predicate before this walk began.
			if (!IsImageInstruction(user->opcode))
			{
				Refuse("an image or sampler handle is used by " + Describe(user) +
				       ", which its companion values cannot follow");
			}
			break;
		}
		if (reaches)
		{
			break;
		}
	}
	visiting.erase(node);
	return reaches;
}

// In array mode one plain element serves a whole descriptor array, so array levels of the
// parameter are dropped. Otherwise only the handle inside the type is replaced: a pointer to an
// array of 4 images becomes a Private pointer to an array of 4 elements of elementType.
BILType *BILCompanionRewriter::CompanionParameterType(BILType *type, BILType *handle) const
{
	if (arrayMode)
	{
		return type->kind == BILKindPointerType ? elementType->GetPointerType(BILStoragePrivate) : elementType;
	}
	if (type->kind == BILKindPointerType)
	{
		return static_cast<BILPointerType *>(type)
		    ->Pointee()
		    ->Substitute(handle, elementType)
		    ->GetPointerType(BILStoragePrivate);
	}
	return type->Substitute(handle, elementType);
}

// Replaces each call of an extended function by one that also passes the companions. The
// function's parameter list must already hold the companion parameters, because its size sets the
// new argument count.
void BILCompanionRewriter::RebuildCalls(BILFunction *function)
{
	// Collected before anything is changed, as the loop below erases calls and so alters the use
	// list being read here.
	std::vector<BILInstruction *> calls;
	for (BILUse *use : function->OperandUses())
	{
		BILInstruction *call = AsInstruction(use->owner);
		if (call != nullptr && call->opcode == BILOpFunctionCall && use->index == 0)
		{
			calls.push_back(call);
		}
	}
	for (BILInstruction *call : calls)
	{
		BILOperandList operands;
		for (uint32_t i = 0; i < call->operandCount; i++)
		{
			operands.push_back(call->Operand(i));
		}
		if (operands.size() > function->parameters.size() + 1)
		{
			Refuse("a call with more arguments than its function has parameters");
		}
		// Literal zeros hold the places of the new arguments until the loop below fills them. With
		// parameters (a, image) and a companion added at position 2, the operands callee, a, image
		// grow to four, and operands[3] receives the companion of operand 2.
		while (operands.size() < function->parameters.size() + 1)
		{
			operands.push_back(BILOperand::Literal(0));
		}
		for (uint32_t p = 0; p < function->parameters.size(); p++)
		{
			auto companion = companions.find(function->parameters[p]);
			// Plain parameters have no entry in the map, and neither do the companion parameters
			// themselves, so both are passed over.
			if (companion == companions.end() || companion->second->kind != BILKindParameter)
			{
				continue;
			}
			uint32_t position = static_cast<BILParameter *>(companion->second)->position;
			if (p + 1 >= call->operandCount || position + 1 >= operands.size())
			{
				Refuse("a call without the argument of an image or sampler parameter");
			}
			// Builds the argument's companion in the caller if there is none yet. An argument that
			// is the caller's own handle parameter is found in the map, because Run extends all
			// functions before it rebuilds a call.
			operands[position + 1] = BILOperand::Node(CompanionOf(call->OperandNode(p + 1)));
		}
		BILInstruction *rebuilt = module->CreateInstruction(BILOpFunctionCall, call->resultType, operands);
		call->InsertBefore(rebuilt);
		for (const auto &entry : call->decorations.entries)
		{
			rebuilt->SetDecoration(entry.first, entry.second);
		}
		// Users of the result must move to the new call before the old one goes.
		call->ReplaceOperandUsesWith(rebuilt);
		call->Erase();
	}
}

// The order of the phases matters. Globals come first because they settle arrayMode, which decides
// the parameter types. All parameters come before all calls, so that a handle passed on from one
// function to another finds its companion. The worklist comes last and starts from everything made
// so far.
void BILCompanionRewriter::Run(BILModule *target, uint32_t handleSide, const std::string &nameSuffix,
                               const Predicate &predicate, const ValueFunction &value, BILType *companionType)
{
	module = target;
	side = handleSide;
	suffix = nameSuffix;
	qualifies = predicate;
	elementType = companionType;
	companions.clear();
	arrayMode = false;

	// Works on a copy, so that variables added to the module by the value callback cannot disturb
	// the loop.
	std::vector<BILVariable *> globals(module->globalVariables.begin(), module->globalVariables.end());
	for (BILVariable *variable : globals)
	{
		if (HandleTypeOf(variable) == nullptr || variable->excluded || !QualifiesOrReaches(variable))
		{
			continue;
		}
		BILVariable *companion = value(variable);
		companions[variable] = companion;
		BILType *pointee = variable->PointeeType();
		BILType *companionPointee = companion->PointeeType();
		// An array of descriptors whose companion is no array, such as 8 textures with one shared
		// value, switches the parameter types of the whole run to the single-element form.
		if (pointee != nullptr && pointee->kind == BILKindArrayType &&
		    (companionPointee == nullptr || companionPointee->kind != BILKindArrayType))
		{
			arrayMode = true;
		}
	}

	std::vector<BILFunction *> extended;
	std::vector<BILFunction *> functions(module->functions.begin(), module->functions.end());
	for (BILFunction *function : functions)
	{
		// Iterates over a copy because companions join the function's own list. They take
		// positions behind the existing parameters, which keep theirs, so the present arguments of
		// a call stay where they are.
		std::vector<BILParameter *> parameters = function->parameters;
		bool added = false;
		for (BILParameter *parameter : parameters)
		{
			BILType *handle = HandleTypeOf(parameter);
			if (handle == nullptr || !QualifiesOrReaches(parameter))
			{
				continue;
			}
			BILParameter *companion = new BILParameter(function, static_cast<uint32_t>(function->parameters.size()),
			                                           CompanionParameterType(parameter->GetType(), handle));
			module->AddNode(companion, 0);
			companion->name = parameter->name + suffix;
			companions[parameter] = companion;
			added = true;
		}
		if (added)
		{
			// The function type is rebuilt from the full list, so that signature and parameters
			// agree again.
			std::vector<BILType *> types;
			for (BILParameter *parameter : function->parameters)
			{
				types.push_back(parameter->GetType());
			}
			BILFunctionType *type = static_cast<BILFunctionType *>(function->functionType);
			function->SetType(type->ReturnType()->GetFunctionType(types));
			extended.push_back(function);
		}
	}
	// Rebuilding creates instructions, so sorting the functions gives those a fixed order of
	// creation.
	BILSortBySerial(extended);
	for (BILFunction *function : extended)
	{
		RebuildCalls(function);
	}

	std::vector<BILNode *> work;
	for (const auto &entry : companions)
	{
		work.push_back(entry.first);
	}
	while (!work.empty())
	{
		BILNode *node = work.back();
		work.pop_back();
		for (BILUse *use : node->OperandUses())
		{
			BILInstruction *user = AsInstruction(use->owner);
			// A user that already has a companion is not queued again, so each value enters the
			// worklist at most once and cycles through local variables end.
			if (user == nullptr || companions.count(user) != 0)
			{
				continue;
			}
			/* A handle stored into a local variable: the local gets its
			 * companion (mirroring every store into it) and is followed. */
			if (user->opcode == BILOpStore && use->index == 1 && user->operandCount > 1)
			{
				BILNode *local = user->OperandNode(0);
				if (local != nullptr && local->kind == BILKindVariable && companions.count(local) == 0 &&
				    static_cast<BILVariable *>(local)->storageClass == BILStorageFunction)
				{
					CompanionOf(local);
					work.push_back(local);
				}
				continue;
			}
			// OpImage drops the sampler, so only the image side goes on through it; BuildCompanion
			// refuses it on the sampler side. OpSampledImage is followed only from the operand
			// that the side names.
			bool follows = user->opcode == BILOpLoad || user->opcode == BILOpAccessChain ||
			               user->opcode == BILOpInBoundsAccessChain || user->opcode == BILOpCopyObject ||
			               (user->opcode == BILOpImage && side == ImageSide) ||
			               (user->opcode == BILOpSampledImage && static_cast<uint32_t>(use->index) == side);
			if (follows)
			{
				CompanionOf(user);
				work.push_back(user);
			}
		}
	}
}

// The map is asked first, which keeps one companion per value. The depth guard therefore counts
// only steps that really build something.
BILNode *BILCompanionRewriter::CompanionOf(BILNode *node)
{
	auto found = companions.find(node);
	if (found != companions.end())
	{
		return found->second;
	}
	DepthGuard guard(depth);
	return BuildCompanion(node);
}

// Works backward from a value to its source, calling CompanionOf for the operands. Parameters and
// global variables are never made here: they must have got their companion in Run, or the handle
// is refused.
BILNode *BILCompanionRewriter::BuildCompanion(BILNode *node)
{
	if (node != nullptr && node->kind == BILKindVariable)
	{
		BILVariable *variable = static_cast<BILVariable *>(node);
		BILType *handle = HandleTypeOf(variable);
		if (variable->function == nullptr || handle == nullptr || variable->PointeeType() == nullptr)
		{
			Refuse("an image or sampler variable outside a function that has no companion");
		}
		BILVariable *companion = module->CreateVariable(variable->name + suffix, BILStorageFunction,
		                                                variable->PointeeType()->Substitute(handle, elementType),
		                                                variable->function, nullptr, BILDecorationMap());
		// Entered before the stores are visited. A value stored here may itself derive from a load
		// of this variable, and the recursion then finds this entry instead of starting over.
		companions[variable] = companion;
		for (BILUse *use : variable->OperandUses())
		{
			BILInstruction *store = AsInstruction(use->owner);
			if (store != nullptr && store->opcode == BILOpStore && use->index == 0 && store->operandCount > 1)
			{
				BILNode *object = CompanionOf(store->OperandNode(1));
				// The mirrored store directly follows the original, so a later load of the handle
				// and the load of its companion see the same assignment.
				store->InsertAfter(module->CreateInstruction(BILOpStore, nullptr,
				                                             {BILOperand::Node(companion), BILOperand::Node(object)}));
			}
		}
		return companion;
	}
	BILInstruction *instruction = AsInstruction(node);
	if (instruction == nullptr || instruction->operandCount == 0)
	{
		Refuse("an image or sampler handle comes from " + Describe(node) +
		       ", which its companion values cannot follow");
	}
	BILNode *companion = nullptr;
	switch (instruction->opcode)
	{
	case BILOpImage:
		if (side == SamplerSide)
		{
			Refuse("an OpImage on a sampler's path");
		}
		// OpImage, OpSampledImage and OpCopyObject need no new instruction: the result stems from
		// the same descriptor, so it shares the companion of the operand.
		companion = CompanionOf(instruction->OperandNode(0));
		break;
	case BILOpSampledImage:
		if (instruction->operandCount < 2)
		{
			Refuse("an OpSampledImage without its sampler");
		}
		companion = CompanionOf(instruction->OperandNode(side == SamplerSide ? 1 : 0));
		break;
	case BILOpCopyObject:
		companion = CompanionOf(instruction->OperandNode(0));
		break;
	case BILOpLoad:
	{
		BILNode *pointer = CompanionOf(instruction->OperandNode(0));
		BILType *type = BILNodeHasType(pointer) ? pointer->GetType() : nullptr;
		if (type == nullptr || type->kind != BILKindPointerType)
		{
			Refuse("a load of an image or sampler handle whose companion is no pointer");
		}
		// The result type comes from the companion pointer and not from the handle, which fits
		// both an element of an array and a single shared value.
		companion = instruction->CreateAfter(BILOpLoad, static_cast<BILPointerType *>(type)->Pointee(),
		                                     BILOperand::Node(pointer));
		break;
	}
	case BILOpAccessChain:
	case BILOpInBoundsAccessChain:
	{
		BILNode *base = CompanionOf(instruction->OperandNode(0));
		BILType *type = BILNodeHasType(base) ? base->GetType() : nullptr;
		if (type == nullptr || type->kind != BILKindPointerType)
		{
			Refuse("an access chain into image or sampler handles whose companion is no pointer");
		}
		BILType *reached = static_cast<BILPointerType *>(type)->Pointee();
		if (reached->kind == BILKindBoolType || reached->kind == BILKindIntType || reached->kind == BILKindFloatType)
		{
			/* One companion for the whole array. */
			companion = base;
			break;
		}
		BILOperandList operands;
		operands.push_back(BILOperand::Node(base));
		// Each index must step through one array level of the companion. The index operands are
		// reused unchanged, so handle and companion always select the same element, and the chain
		// takes the storage class of the companion's base.
		for (uint32_t i = 1; i < instruction->operandCount; i++)
		{
			if (reached->kind != BILKindArrayType)
			{
				Refuse("an access chain into image or sampler handles that its companion cannot mirror");
			}
			reached = static_cast<BILArrayType *>(reached)->ElementType();
			operands.push_back(instruction->Operand(i));
		}
		BILInstruction *chain = module->CreateInstruction(
			BILOpInBoundsAccessChain, reached->GetPointerType(static_cast<BILPointerType *>(type)->storageClass),
			operands);
		// Placed after the original chain, where the index values it shares are already defined.
		instruction->InsertAfter(chain);
		companion = chain;
		break;
	}
	default:
		Refuse("an image or sampler handle comes from " + Describe(node) +
		       ", which its companion values cannot follow");
	}
	companions[node] = companion;
	return companion;
}
