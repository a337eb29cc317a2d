/*
 * Instructions, blocks, functions, entry points and parameters, and the
 * operations that edit them while keeping every use record in step.
 */
#include "bil_function.h"

#include <algorithm>
#include <memory>

#include "bil_arena.h"
#include "bil_constants.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"

/* ---- instructions ------------------------------------------------------- */

BILOperandSlots::BILOperandSlots(uint32_t count, BILNodeArena *arena) : count(count), arena(arena)
{
	// Without an arena the slots come from new[]; with one they are raw memory constructed in
	// place. The destructor chooses its branch by the same arena pointer, so that pointer must not
	// change in between.
	if (arena == nullptr)
	{
		slots = new BILOperandSlot[count];
		return;
	}
	slots = static_cast<BILOperandSlot *>(arena->Allocate(sizeof(BILOperandSlot) * count));
	// Arena memory holds no objects yet, and the instruction constructor writes into the slots'
	// use fields right afterwards.
	std::uninitialized_default_construct_n(slots, count);
}

BILOperandSlots::~BILOperandSlots()
{
	if (arena == nullptr)
	{
		delete[] slots;
		return;
	}
	// The slots are destroyed before their memory goes back, and the size passed must equal the
	// one allocated.
	std::destroy_n(slots, count);
	arena->Retire(slots, sizeof(BILOperandSlot) * count);
}

BILInstruction::BILInstruction(uint32_t opcode, BILType *resultType, BILString *file, uint32_t line, uint32_t column,
                               uint32_t capacity, BILNodeArena *arena)
	: BILValue(BILKindInstruction), opcode(opcode), resultType(resultType), resultTypeUse(BILUseOperand, this, -1),
	  instLineFile(file), instLine(line), instColumn(column), operandCapacity(capacity), operands(capacity, arena)
{
	// Each slot, filled or not, learns its owner and index once, so SetOperand has only to
	// register the use. The index is what ReplaceUse later reads to find the operand; the result
	// type's use has -1 instead, which sets it apart from operand 0.
	for (uint32_t i = 0; i < capacity; i++)
	{
		operands[i].use.kind = BILUseOperand;
		operands[i].use.owner = this;
		operands[i].use.index = static_cast<int32_t>(i);
	}
	BILRegisterUse(resultType, &resultTypeUse);
}

BILInstruction::~BILInstruction()
{
	// In teardown the used nodes are left untouched, and the use records simply go away with the
	// instruction.
	if (!inTeardown)
	{
		BILUnregisterUse(&resultTypeUse);
		for (uint32_t i = 0; i < operandCount; i++)
		{
			BILUnregisterUse(&operands[i].use);
		}
	}
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
}

BILNode *BILInstruction::Clone() const
{
	BILInstruction *copy = new BILInstruction(opcode, resultType, nullptr, 0, 0, operandCapacity);
	copy->name = name;
	copy->linkName = linkName;
	copy->CopyDecorationsFrom(decorations);
	for (uint32_t i = 0; i < operandCount; i++)
	{
		copy->SetOperand(i, operands[i].operand);
	}
	return copy;
}

// Replaces or adds operand n. Setting beyond the count raises it to n + 1: with two operands and
// room for five, setting position 4 gives a count of 5 and leaves positions 2 and 3 as they were.
// Capacity does not grow, so a position beyond it aborts.
void BILInstruction::SetOperand(uint32_t n, const BILOperand &operand)
{
	if (n >= operandCapacity)
	{
		BILAbort("operand position beyond the instruction's capacity");
	}
	BILOperandSlot &slot = operands[n];
	if (n >= operandCount)
	{
		operandCount = n + 1;
	}
	else
	{
		// This runs for literals as well, whose slot use was not registered.
		BILUnregisterUse(&slot.use);
	}
	slot.operand = operand;
	// The incoming operand may be copied from another instruction and still point at that one's
	// use record, so the pointer is cleared before this slot's own is set.
	slot.operand.use = nullptr;
	if (slot.operand.IsNode() && slot.operand.GetNode() != nullptr)
	{
		slot.operand.use = &slot.use;
		BILRegisterUse(slot.operand.GetNode(), &slot.use);
	}
}

void BILInstruction::SetOperandValue(uint32_t n, BILNode *node)
{
	SetOperand(n, BILOperand::Node(node));
}

// The old operand values stay in the slots; the count of 0 is what makes them void. Capacity is
// unchanged, so SetOperands can refill the same slots.
void BILInstruction::ClearOperands()
{
	for (uint32_t i = 0; i < operandCount; i++)
	{
		BILUnregisterUse(&operands[i].use);
		operands[i].operand.use = nullptr;
	}
	operandCount = 0;
}

void BILInstruction::SetOperands(const BILOperandList &list)
{
	if (list.size() > operandCapacity)
	{
		BILAbort("more operands than the instruction's capacity");
	}
	ClearOperands();
	for (const BILOperand &operand : list)
	{
		// The count is the next free position, and each call raises it by one.
		SetOperand(operandCount, operand);
	}
}

// The field and its use record must change together, or the type's use list no longer matches the
// instruction.
void BILInstruction::SetResultType(BILType *type)
{
	resultType = type;
	BILMoveUse(&resultTypeUse, type);
}

// Finds the field from the use record: -1 is the result type, anything else an operand position.
// The record leaves the old node's use list during the call, so a caller walking that list must
// fetch the next entry first.
void BILInstruction::ReplaceUse(BILUse *use, BILNode *newNode)
{
	if (use->kind != BILUseOperand)
	{
		BILNode::ReplaceUse(use, newNode);
	}
	else if (use->index == -1)
	{
		SetResultType(BILAsType(newNode));
	}
	else
	{
		SetOperandValue(static_cast<uint32_t>(use->index), newNode);
	}
}

// Unlinks without deleting. Outside a block it does nothing, so the insert functions can call it
// unconditionally. At either end of the list the block's pointer is patched instead of a
// neighbour's link; for a sole instruction both block pointers become null.
void BILInstruction::Detach()
{
	if (block == nullptr)
	{
		return;
	}
	if (block->firstInstruction == this)
	{
		block->firstInstruction = next;
	}
	else
	{
		prev->next = next;
	}
	if (block->lastInstruction == this)
	{
		block->lastInstruction = prev;
	}
	else
	{
		next->prev = prev;
	}
	next = prev = nullptr;
	block = nullptr;
}

BILInstruction *BILInstruction::InsertBefore(BILInstruction *instruction)
{
	if (instruction == this)
	{
		return instruction;
	}
	// Detaching comes first because the instruction may be a neighbour, and prev must be read
	// after the gap has closed. In the list A, B, this, inserting A before this gives B, A, this.
	instruction->Detach();
	instruction->next = this;
	instruction->prev = prev;
	if (prev != nullptr)
	{
		prev->next = instruction;
	}
	else if (block != nullptr)
	{
		block->firstInstruction = instruction;
	}
	prev = instruction;
	instruction->block = block;
	return instruction;
}

BILInstruction *BILInstruction::InsertAfter(BILInstruction *instruction)
{
	if (instruction == this)
	{
		return instruction;
	}
	instruction->Detach();
	// Read after the detach, since the instruction moved may have been the next one. If nothing
	// follows, this is the last instruction, and appending to the block also updates its last
	// pointer.
	if (next != nullptr)
	{
		instruction->prev = this;
		instruction->next = next;
		next->prev = instruction;
		next = instruction;
		instruction->block = block;
		return instruction;
	}
	if (block == nullptr)
	{
		BILAbort("InsertAfter an instruction that is in no block");
	}
	return block->AppendInstruction(instruction);
}

// The instruction is created in the module this one belongs to, so this one must have a module,
// and also a block if nothing follows it.
BILInstruction *BILInstruction::InsertNewAfter(uint32_t newOpcode, BILType *type, const BILOperand &operand)
{
	BILOperandList list;
	list.PushBack(operand);
	BILInstruction *created = module->CreateInstruction(newOpcode, type, list);
	return InsertAfter(created);
}

// Slot 0 is the base pointer, the others are indices. The walk starts at the type pointed to and
// goes down one level per index, so a base with two indices makes two steps. The result is the
// element's type, not a pointer to it, and is null when the base has no pointer type or a step
// finds no type.
BILType *BILInstruction::AccessChainResultType(const BILOperandSlot *slots, uint32_t count)
{
	if (count == 0 || slots[0].operand.GetNode() == nullptr)
	{
		return nullptr;
	}
	BILType *type = slots[0].operand.GetNode()->GetType();
	if (type == nullptr || type->kind != BILKindPointerType)
	{
		return nullptr;
	}
	type = type->SubType(0);
	for (uint32_t i = 1; i < count && type != nullptr; i++)
	{
		type = type->ElementAtIndex(slots[i].operand.GetNode());
	}
	return type;
}

BILInstruction *BILModule::CreateInstruction(uint32_t opcode, BILType *resultType, const BILOperandList &operandList)
{
	// Capacity is exactly the list's size, so operands of the result can be replaced later but not
	// added beyond it.
	BILInstruction *instruction = new (arena)
		BILInstruction(opcode, resultType, nullptr, 0, 0, static_cast<uint32_t>(operandList.size()), &arena);
	instruction->SetOperands(operandList);
	AddNode(instruction, 0);
	if (resultType != nullptr)
	{
		instruction->AssignDefaultName();
	}
	return instruction;
}

/* ---- blocks ------------------------------------------------------------- */

BILBlock::~BILBlock()
{
	if (!inTeardown && function != nullptr)
	{
		auto it = std::find(function->blocks.begin(), function->blocks.end(), this);
		if (it != function->blocks.end())
		{
			*it = function->blocks.back();
			function->blocks.pop_back();
		}
		function = nullptr;
	}
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
	// Detach moves firstInstruction on, which is what ends the loop, and it has to come before the
	// delete because it reads the instruction's links. The teardown flag is handed down so that
	// the instruction makes the same choice about unlinking its uses.
	while (firstInstruction != nullptr)
	{
		BILInstruction *instruction = firstInstruction;
		instruction->Detach();
		instruction->inTeardown = inTeardown;
		delete instruction;
	}
}

// An instruction has one set of prev, next and block links and cannot be in two blocks at once, so
// only an empty block can be copied.
BILNode *BILBlock::Clone() const
{
	if (firstInstruction != nullptr)
	{
		BILAbort("Clone of a block that holds instructions");
	}
	return new BILBlock(*this);
}

// Also serves as a move: an instruction from another block, or from this one, is taken out first,
// and lastInstruction is read only after that.
BILInstruction *BILBlock::AppendInstruction(BILInstruction *instruction)
{
	instruction->Detach();
	instruction->prev = lastInstruction;
	if (lastInstruction != nullptr)
	{
		lastInstruction->next = instruction;
	}
	else
	{
		firstInstruction = instruction;
	}
	lastInstruction = instruction;
	instruction->block = this;
	return instruction;
}

// In an empty block the instruction becomes the last one as well as the first.
BILInstruction *BILBlock::PrependInstruction(BILInstruction *instruction)
{
	instruction->Detach();
	instruction->next = firstInstruction;
	if (firstInstruction != nullptr)
	{
		firstInstruction->prev = instruction;
	}
	else
	{
		lastInstruction = instruction;
	}
	firstInstruction = instruction;
	instruction->block = this;
	return instruction;
}

// Moves the run from first to last to the end of target, keeping its order, and returns what
// followed the run, or null. A null first means from the start of last's block, a null last means
// to the end of first's block. Within the block, last must not stand before first, or the walk
// goes on to the block's end.
BILInstruction *BILBlock::MoveInstructions(BILInstruction *first, BILInstruction *last, BILBlock *target)
{
	if (first == nullptr && last == nullptr)
	{
		return nullptr;
	}
	if (first == nullptr)
	{
		first = last->block->firstInstruction;
	}
	if (last == nullptr)
	{
		last = first->block->lastInstruction;
	}
	BILInstruction *after = last->next;
	for (BILInstruction *instruction = first; instruction != nullptr;)
	{
		// The follower is read before the append, which rewrites the instruction's links.
		BILInstruction *following = instruction == last ? nullptr : instruction->next;
		target->AppendInstruction(instruction);
		instruction = following;
	}
	return after;
}

// The new block goes right behind this one in the function's list, or at the end if this one is
// not in it. No branch is added, and a block without a function yields another without one.
BILBlock *BILBlock::CreateAfter()
{
	BILBlock *block = new BILBlock();
	module->AddNode(block, 0);
	block->AssignDefaultName();
	if (function != nullptr)
	{
		auto it = std::find(function->blocks.begin(), function->blocks.end(), this);
		if (it != function->blocks.end())
		{
			++it;
		}
		function->blocks.insert(it, block);
		block->function = function;
	}
	return block;
}

// Cuts in front of the instruction: it and what follows, terminator included, move to the new
// block. Splitting A, B, C at B leaves A alone in the old block, which then has no terminator
// until the caller appends one. The block split is the instruction's own, not necessarily this.
BILBlock *BILBlock::SplitAt(BILInstruction *instruction)
{
	BILBlock *old = instruction->block;
	BILBlock *created = old->CreateAfter();
	MoveInstructions(instruction, nullptr, created);
	// Control now reaches the old successors from the new block, so their phis must name it as the
	// predecessor.
	created->RetargetPhis(old, created);
	return created;
}

bool BILIsReturnOpcode(uint32_t opcode)
{
	return opcode == BILOpReturn || opcode == BILOpReturnValue;
}

// A missing operand, or one that is no block, is passed over, so the list receives no null
// entries.
static void AppendTarget(const BILInstruction *terminator, uint32_t n, std::vector<BILBlock *> &list)
{
	BILNode *node = n < terminator->operandCount ? terminator->OperandNode(n) : nullptr;
	if (node != nullptr && node->kind == BILKindBlock)
	{
		list.push_back(static_cast<BILBlock *>(node));
	}
}

// Appends to the list without clearing it or dropping duplicates: a conditional branch with both
// arms on one block lists it twice. An empty block succeeds with no successors. False means that
// the last instruction is not one of the terminators handled here.
bool BILBlock::Successors(std::vector<BILBlock *> &list) const
{
	const BILInstruction *terminator = lastInstruction;
	if (terminator == nullptr)
	{
		return true;
	}
	switch (terminator->opcode)
	{
	case BILOpBranch:
		AppendTarget(terminator, 0, list);
		return true;
	case BILOpBranchConditional:
		AppendTarget(terminator, 1, list);
		AppendTarget(terminator, 2, list);
		return true;
	case BILOpSwitch:
		// Operand 0 is the selector and 1 the default target; after that literals and targets
		// alternate, so targets sit at 1, 3, 5 and so on.
		for (uint32_t n = 1; n < terminator->operandCount; n += 2)
		{
			AppendTarget(terminator, n, list);
		}
		return true;
	case BILOpKill:
	case BILOpReturn:
	case BILOpReturnValue:
	case BILOpUnreachable:
	case BILOpTerminateInvocation:
		return true;
	default:
		if (module != nullptr)
		{
			module->ReportError("block " + name + " ends in opcode " + std::to_string(terminator->opcode) +
			                    ", which is no terminator");
		}
		return false;
	}
}

// Changes the predecessor named in the successors' phis and leaves the incoming values alone. A
// successor listed twice does no harm, as the second pass finds nothing left to replace.
bool BILBlock::RetargetPhis(BILBlock *oldPredecessor, BILBlock *newPredecessor)
{
	std::vector<BILBlock *> successors;
	if (!Successors(successors))
	{
		return false;
	}
	for (BILBlock *successor : successors)
	{
		// Phis stand together at the head of a block, so the first other opcode ends the walk.
		for (BILInstruction *phi = successor->firstInstruction; phi != nullptr && phi->opcode == BILOpPhi;
		     phi = phi->next)
		{
			// Phi operands are pairs of value and predecessor block, so the blocks are at the odd
			// positions.
			for (uint32_t n = 1; n < phi->operandCount; n += 2)
			{
				if (phi->OperandNode(n) == oldPredecessor)
				{
					phi->SetOperandValue(n, newPredecessor);
				}
			}
		}
	}
	return true;
}

// Stays put when the current block already returns, so a step must increment current before
// calling this. The opcode of the last instruction is read directly, so each block walked must
// hold an instruction. Blocks ending in a kill or unreachable are passed over.
void ReturningBlockIterator::Advance()
{
	while (current != end && !BILIsReturnOpcode((*current)->lastInstruction->opcode))
	{
		++current;
	}
}

/* ---- functions ---------------------------------------------------------- */

BILFunction::BILFunction(uint32_t kind, BILType *functionType, uint32_t control)
	: BILValue(kind), functionType(functionType), functionTypeUse(BILUseFunctionFunctionType, this, 0), control(control)
{
	BILRegisterUse(functionType, &functionTypeUse);
}

BILFunction::BILFunction(BILType *functionType, uint32_t control, uint8_t isInternal)
	: BILFunction(BILKindFunction, functionType, control)
{
	this->isInternal = isInternal;
}

// The lists are copied as pointers: both functions then name the same parameters, variables and
// blocks, whose own function field is not changed. The type use is made anew, because a use record
// names a single owner.
BILFunction::BILFunction(const BILFunction &other)
	: BILValue(other), functionType(other.functionType), functionTypeUse(BILUseFunctionFunctionType, this, 0),
	  control(other.control), parameters(other.parameters), localVariables(other.localVariables), blocks(other.blocks),
	  isInternal(other.isInternal)
{
	BILRegisterUse(functionType, &functionTypeUse);
}

BILFunction::~BILFunction()
{
	if (!inTeardown)
	{
		BILUnregisterUse(&functionTypeUse);
	}
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
}

void BILFunction::ReplaceUse(BILUse *use, BILNode *newNode)
{
	if (use == &functionTypeUse)
	{
		SetType(BILAsType(newNode));
		return;
	}
	BILValue::ReplaceUse(use, newNode);
}

// Lists each use under the node its field names now and leaves the field alone, unlike ReplaceUse,
// which changes both.
void BILFunction::RelinkUses()
{
	BILMoveUse(&functionTypeUse, functionType);
	BILValue::RelinkUses();
}

void BILFunction::AppendBlock(BILBlock *block)
{
	block->function = this;
	blocks.push_back(block);
}

// Neither the function type nor the parameter's position is adjusted here; the caller has to keep
// them in agreement with the list.
void BILFunction::AppendParameter(BILParameter *parameter)
{
	parameter->function = this;
	parameters.push_back(parameter);
}

void BILFunction::SetType(BILType *type)
{
	functionType = type;
	BILMoveUse(&functionTypeUse, type);
}

// A function type may be shared by several functions, so it is not edited in place. The new one is
// obtained from the return type, with the old parameter types passed along.
void BILFunction::SetReturnType(BILType *type)
{
	BILFunctionType *current = static_cast<BILFunctionType *>(functionType);
	SetType(type->GetFunctionType(current->ParameterTypes()));
}

// Changes the parameter object and the function type together. The size test covers a function
// with fewer parameter objects than its type lists; an index beyond the type's own list throws
// from at().
void BILFunction::SetParameterType(uint32_t i, BILType *type)
{
	BILFunctionType *current = static_cast<BILFunctionType *>(functionType);
	if (i < parameters.size())
	{
		parameters[i]->SetType(type);
	}
	std::vector<BILType *> parameterTypes = current->ParameterTypes();
	parameterTypes.at(i) = type;
	SetType(current->ReturnType()->GetFunctionType(parameterTypes));
}

BILFunction *BILModule::GetOrCreateFunction(const std::string &functionName, BILType *functionType, uint32_t control,
                                            uint8_t isInternal)
{
	// The function is looked up and created in the module that owns its type, which may be a
	// different one from this.
	BILModule *owner = functionType->module != nullptr ? functionType->module : this;
	/* The comparison stands for a temporary function: it takes a serial. */
	BILTakeSerial();
	for (BILFunction *function : owner->functions)
	{
		// Types are compared by address, so an equal type held in a second object does not match.
		if (function->name == functionName && function->GetType() == functionType && function->control == control &&
		    function->isInternal == isInternal)
		{
			return function;
		}
	}
	BILFunction *function = new BILFunction(functionType, control, isInternal);
	function->name = functionName;
	owner->AddNode(function, 0);
	BILFunctionType *type = static_cast<BILFunctionType *>(functionType);
	// The BILParameter constructor appends to the function, so creating parameters in index order
	// makes each position equal its place in the list.
	for (uint32_t i = 0; i < type->ParameterCount(); i++)
	{
		BILParameter *parameter = new BILParameter(function, i, type->ParameterType(i));
		owner->AddNode(parameter, 0);
		parameter->AssignDefaultName();
	}
	return function;
}

/* ---- entry points ------------------------------------------------------- */

BILEntryPoint::BILEntryPoint(BILType *functionType, uint32_t control, uint32_t executionModel)
	: BILFunction(BILKindEntryPoint, functionType, control), executionModel(executionModel)
{
}

// The base copies its lists as pointers, but interface and modes are rebuilt entry by entry, so
// that the copy owns its use records and frees nothing of the original's.
BILEntryPoint::BILEntryPoint(const BILEntryPoint &other) : BILFunction(other), executionModel(other.executionModel)
{
	for (BILNode *node : other.interface)
	{
		AppendInterface(node);
	}
	for (const auto &mode : other.executionModes)
	{
		SetExecutionMode(mode.first, mode.second);
	}
}

BILEntryPoint::~BILEntryPoint()
{
	// These records are allocated one by one and owned here, so they are deleted in teardown too;
	// just the unlinking is skipped.
	for (BILUse *use : interfaceUses)
	{
		if (!inTeardown)
		{
			BILUnregisterUse(use);
		}
		delete use;
	}
	for (auto &mode : executionModes)
	{
		BILDropOperandUses(this, mode.second);
	}
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
}

// The interface and its use records are parallel lists: the record of entry i carries i as index2,
// and ReplaceUse writes back through it. Removing an entry from the middle would require
// renumbering those behind it. The flag affects only where the use goes in the node's list.
void BILEntryPoint::AppendInterface(BILNode *node, bool useAtHead)
{
	BILUse *use =
		new BILUse(BILUseEntryPoint, this, BILEntryPointUseInterface, static_cast<uint32_t>(interface.size()));
	interface.push_back(node);
	interfaceUses.push_back(use);
	if (useAtHead)
	{
		BILRegisterUseFirst(node, use);
	}
	else
	{
		BILRegisterUse(node, use);
	}
}

// Operands copied from another list still carry its use pointers, so each is cleared before a new
// record is made. Literals and nodes not of a value kind get no record. The mode and index2
// together let ReplaceUse find the operand again.
void BILEntryPoint::RegisterModeUses(uint32_t mode, BILOperandList &operands)
{
	for (size_t i = 0; i < operands.size(); i++)
	{
		BILOperand &operand = operands[i];
		operand.use = nullptr;
		if (operand.IsNode() && operand.GetNode() != nullptr && BILIsValueKind(operand.GetNode()->kind))
		{
			operand.use = new BILUse(BILUseEntryPoint, this, BILEntryPointUseExecutionMode, static_cast<uint32_t>(i));
			operand.use->mode = mode;
			BILRegisterUse(operand.GetNode(), operand.use);
		}
	}
}

void BILEntryPoint::SetExecutionMode(uint32_t mode, const BILOperandList &operands)
{
	// Copied before anything is dropped, because the argument may be the very list stored for this
	// mode, as FindExecutionMode hands it out.
	BILOperandList copy = operands;
	auto it = executionModes.find(mode);
	if (it != executionModes.end())
	{
		BILDropOperandUses(this, it->second);
	}
	BILOperandList &stored = executionModes[mode];
	stored = std::move(copy);
	RegisterModeUses(mode, stored);
}

// New operands go behind the stored ones, and the whole list is then set again with fresh use
// records. With two stored and one added, the added one has index 2.
void BILEntryPoint::AddExecutionModeOperands(uint32_t mode, const BILOperandList &operands)
{
	BILOperandList combined;
	auto it = executionModes.find(mode);
	if (it != executionModes.end())
	{
		combined = it->second;
	}
	combined.insert(combined.end(), operands.begin(), operands.end());
	SetExecutionMode(mode, combined);
}

// Null means the mode is not set. A mode without operands gives an empty list, so callers must
// test the pointer and not the size.
const BILOperandList *BILEntryPoint::FindExecutionMode(uint32_t mode) const
{
	auto it = executionModes.find(mode);
	return it != executionModes.end() ? &it->second : nullptr;
}

void BILEntryPoint::ReplaceUse(BILUse *use, BILNode *newNode)
{
	if (use->kind != BILUseEntryPoint)
	{
		BILFunction::ReplaceUse(use, newNode);
		return;
	}
	if (use->index == BILEntryPointUseInterface)
	{
		interface.at(use->index2) = newNode;
		BILMoveUse(use, newNode);
		return;
	}
	// The assignment below overwrites the operand's use pointer, so the record is unregistered
	// first and attached again afterwards.
	BILOperand &operand = executionModes.at(use->mode).at(use->index2);
	BILUnregisterUse(use);
	operand = BILOperand::Node(newNode);
	// For a value the same record goes on, its mode and index still right. Otherwise the operand
	// carries no use and the record is deleted, so the caller must not touch it after this call.
	if (newNode != nullptr && BILIsValueKind(newNode->kind))
	{
		operand.use = use;
		BILRegisterUse(newNode, use);
	}
	else
	{
		delete use;
	}
}

void BILEntryPoint::RelinkUses()
{
	for (size_t i = 0; i < interface.size(); i++)
	{
		BILMoveUse(interfaceUses[i], interface[i]);
	}
	for (auto &mode : executionModes)
	{
		for (BILOperand &operand : mode.second)
		{
			// Literals and nodes outside the value kinds have no record and are passed over.
			if (operand.IsNode() && operand.use != nullptr)
			{
				BILMoveUse(operand.use, operand.GetNode());
			}
		}
	}
	BILFunction::RelinkUses();
}

/* ---- parameters --------------------------------------------------------- */

BILParameter::BILParameter(BILFunction *function, uint32_t position, BILType *type)
	: BILValue(BILKindParameter), position(position), type(type), typeUse(BILUseParameterType, this, 0)
{
	if (function != nullptr)
	{
		function->AppendParameter(this);
	}
	BILRegisterUse(type, &typeUse);
}

// The copy keeps the position but is entered in no function's parameter list.
BILParameter::BILParameter(const BILParameter &other)
	: BILValue(other), position(other.position), type(other.type), typeUse(BILUseParameterType, this, 0)
{
	BILRegisterUse(type, &typeUse);
}

BILParameter::~BILParameter()
{
	if (!inTeardown)
	{
		BILUnregisterUse(&typeUse);
		if (function != nullptr)
		{
			auto it = std::find(function->parameters.begin(), function->parameters.end(), this);
			if (it != function->parameters.end())
			{
				function->parameters.erase(it);
			}
			function = nullptr;
		}
	}
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
}

void BILParameter::ReplaceUse(BILUse *use, BILNode *newNode)
{
	if (use == &typeUse)
	{
		SetType(BILAsType(newNode));
		return;
	}
	BILValue::ReplaceUse(use, newNode);
}

void BILParameter::RelinkUses()
{
	BILMoveUse(&typeUse, type);
	BILValue::RelinkUses();
}

// The function's own type is left as it is; BILFunction::SetParameterType changes both together.
void BILParameter::SetType(BILType *newType)
{
	type = newType;
	BILMoveUse(&typeUse, newType);
}

/* ---- variables ---------------------------------------------------------- */

BILVariable::BILVariable(BILType *pointerType, uint32_t storageClass, BILFunction *function, BILNode *initializer)
	: BILValue(BILKindVariable), type(pointerType), typeUse(BILUseVariable, this, BILVariableUseType),
	  storageClass(storageClass), function(function), initializer(initializer),
	  initializerUse(BILUseVariable, this, BILVariableUseInitializer)
{
	BILRegisterUse(type, &typeUse);
	BILRegisterUse(initializer, &initializerUse);
	// A variable created without a function is entered in no list here.
	if (function != nullptr)
	{
		function->localVariables.push_back(this);
	}
}

// The copy starts without a function, even when the original is a local variable, so it is in no
// function's list. The usage tree is not carried over, because each variable frees its own on
// destruction.
BILVariable::BILVariable(const BILVariable &other)
	: BILValue(other), type(other.type), typeUse(BILUseVariable, this, BILVariableUseType),
	  storageClass(other.storageClass), function(nullptr), initializer(other.initializer),
	  initializerUse(BILUseVariable, this, BILVariableUseInitializer), excluded(other.excluded),
	  driverRecord(other.driverRecord), driverWords{other.driverWords[0], other.driverWords[1]},
	  elementIndex(other.elementIndex), arrayLength(other.arrayLength)
{
	BILRegisterUse(type, &typeUse);
	BILRegisterUse(initializer, &initializerUse);
}

BILVariable::~BILVariable()
{
	BILUsageTree::Free(usageTree);
	if (!inTeardown)
	{
		BILUnregisterUse(&typeUse);
		BILUnregisterUse(&initializerUse);
		if (function != nullptr)
		{
			auto it = std::find(function->localVariables.begin(), function->localVariables.end(), this);
			if (it != function->localVariables.end())
			{
				function->localVariables.erase(it);
			}
		}
	}
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
}

void BILVariable::ReplaceUse(BILUse *use, BILNode *newNode)
{
	if (use == &typeUse)
	{
		SetType(BILAsType(newNode));
	}
	else if (use == &initializerUse)
	{
		SetInitializer(newNode);
	}
	else
	{
		BILValue::ReplaceUse(use, newNode);
	}
}

void BILVariable::RelinkUses()
{
	BILMoveUse(&typeUse, type);
	BILMoveUse(&initializerUse, initializer);
	BILValue::RelinkUses();
}

void BILVariable::SetType(BILType *newType)
{
	type = newType;
	BILMoveUse(&typeUse, newType);
}

void BILVariable::SetInitializer(BILNode *node)
{
	initializer = node;
	BILMoveUse(&initializerUse, node);
}

// A variable's type is a pointer to what it stores, and this gives the stored type. It is null
// when the type is missing or no pointer, so callers must test it.
BILType *BILVariable::PointeeType() const
{
	return type != nullptr && type->kind == BILKindPointerType ? type->SubType(0) : nullptr;
}
