/*
 * What many SPIR-V-level passes share: walking the instructions of several
 * opcodes, erasing and creating instructions in place, calls and constants,
 * moving variables and access chains to another storage class, and the
 * interface locations the output passes keep track of.
 */
#include <algorithm>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

/* ---- stages ----------------------------------------------------------------- */

uint32_t BILModule::LastPreRasterStage() const
{
	// Without a client nothing is known about the other stages of the pipeline, so the answer is
	// the same as when no pre-raster stage is present.
	if (client == nullptr)
	{
		return BILModelNone;
	}
	// The stages are tried from the latest in the pipeline to the earliest, so the first one
	// present is the one that feeds the rasteriser: with vertex and geometry both present,
	// geometry is returned. Reordering this list changes the result.
	for (uint32_t stage :
	     {BILModelGeometry, BILModelTessellationEvaluation, BILModelTessellationControl, BILModelVertex})
	{
		if (client->StagePresent(stage))
		{
			return stage;
		}
	}
	return BILModelNone;
}

/* ---- instructions of several opcodes ---------------------------------------- */

BILOpcodeIterator::BILOpcodeIterator(const BILModule *module, const std::vector<uint32_t> &opcodes, size_t index)
	: module(module), opcodes(opcodes), index(std::min(index, opcodes.size()))
{
	// An index equal to the number of opcodes marks the end and must not reach Load(), which reads
	// opcodes[index]. A begin iterator skips empty lists at once, so it either stands on an
	// instruction or has already run out.
	if (this->index < this->opcodes.size())
	{
		Load();
		SkipExhausted();
	}
}

void BILOpcodeIterator::Load()
{
	position = 0;
	end = module->InstructionsWithOpcode(opcodes[index]).size();
}

void BILOpcodeIterator::SkipExhausted()
{
	// Moves on until the position lies inside a list. With lists of 2, 0 and 1 instructions,
	// stepping past the second one gives index 1, position 0 and end 0; the empty list is skipped
	// and the walk stops at index 2, position 0. Since the size is read again on each call,
	// instructions appended to the current list during the walk are visited too.
	while (index < opcodes.size())
	{
		/* The list may have shrunk since the position was taken. */
		end = module->InstructionsWithOpcode(opcodes[index]).size();
		if (position < end)
		{
			return;
		}
		if (++index < opcodes.size())
		{
			Load();
		}
	}
	// operator== compares the position as well as the index, so a walk that has run out must not
	// keep the position it had in its last list.
	position = end = 0;
}

BILInstruction *BILOpcodeIterator::operator*() const
{
	// The list is looked up on each access, so the iterator keeps no pointer into it. It must not
	// be at the end, where index is past the last opcode.
	return module->InstructionsWithOpcode(opcodes[index])[position];
}

BILOpcodeIterator &BILOpcodeIterator::operator++()
{
	position++;
	SkipExhausted();
	return *this;
}

bool BILOpcodeIterator::operator==(const BILOpcodeIterator &other) const
{
	return module == other.module && index == other.index && position == other.position;
}

BILOpcodeRange BILModule::InstructionsWithOpcodes(const std::vector<uint32_t> &opcodes) const
{
	return BILOpcodeRange{BILOpcodeIterator(this, opcodes, 0), BILOpcodeIterator(this, opcodes, opcodes.size())};
}

std::vector<BILUse *> BILNode::OperandUses() const
{
	// The uses are gathered before the caller acts on them, because changing an operand moves its
	// use to another node's list and would derail a walk over the live links. The pointers refer
	// to uses inside the operand slots of their owners, so erasing an owner invalidates its
	// entries. A user naming this node in two operands appears twice.
	std::vector<BILUse *> uses;
	BILUseIterator walk{firstUse, nullptr};
	for (walk.SkipToOperandUse(); walk.current != nullptr; walk.current = walk.current->next, walk.SkipToOperandUse())
	{
		uses.push_back(walk.current);
	}
	return uses;
}

/* ---- erasing and creating instructions -------------------------------------- */

void BILInstruction::Erase()
{
	// Each operand's use is linked into the list of the node it names and lives inside this
	// instruction's slots. It has to be unlinked before the delete, or those lists would point
	// into freed memory.
	for (uint32_t i = 0; i < operandCount; i++)
	{
		BILUnregisterUse(&operands[i].use);
	}
	operandCount = 0;
	Detach();
	delete this;
}

void BILInstruction::EraseAll(const std::vector<BILInstruction *> &instructions)
{
	// Each instruction may be listed only once, since Erase() deletes it.
	for (BILInstruction *instruction : instructions)
	{
		instruction->Erase();
	}
}

static BILOperandList OperandsOf(const BILOperand &operand, std::initializer_list<BILNode *> nodes)
{
	// The first operand may be a node or a literal, while those after it are nodes. The order
	// given is the operand order of the instruction; an empty node list yields a single operand.
	BILOperandList list;
	list.push_back(operand);
	for (BILNode *node : nodes)
	{
		list.push_back(BILOperand::Node(node));
	}
	return list;
}

static BILModule *ModuleFor(const BILInstruction *anchor)
{
	if (anchor->module == nullptr)
	{
		BILAbort("an instruction created next to one in no module");
	}
	return anchor->module;
}

BILInstruction *BILInstruction::CreateBefore(uint32_t newOpcode, BILType *type, const BILOperand &operand)
{
	return InsertBefore(ModuleFor(this)->CreateInstruction(newOpcode, type, OperandsOf(operand, {})));
}

BILInstruction *BILInstruction::CreateBefore(uint32_t newOpcode, BILType *type, const BILOperand &operand,
                                             BILNode *node)
{
	return InsertBefore(ModuleFor(this)->CreateInstruction(newOpcode, type, OperandsOf(operand, {node})));
}

BILInstruction *BILInstruction::CreateBefore(uint32_t newOpcode, BILType *type, const BILOperand &operand,
                                             BILNode *first, BILNode *second)
{
	return InsertBefore(ModuleFor(this)->CreateInstruction(newOpcode, type, OperandsOf(operand, {first, second})));
}

BILInstruction *BILInstruction::CreateAfter(uint32_t newOpcode, BILType *type, const BILOperand &operand)
{
	// The new instruction goes directly behind this one, so repeated calls on one anchor would
	// come out in reverse. To build a sequence, continue from the returned instruction, as
	// Convert() does with *last in the bool pass.
	return InsertAfter(ModuleFor(this)->CreateInstruction(newOpcode, type, OperandsOf(operand, {})));
}

BILInstruction *BILInstruction::CreateCompositeExtractBefore(BILType *type, const BILOperand &composite, uint32_t index)
{
	return CreateCompositeExtractBefore(type, composite, BILOperand::Literal(index));
}

BILInstruction *BILInstruction::CreateCompositeExtractBefore(BILType *type, const BILOperand &composite,
                                                             const BILOperand &index)
{
	BILOperandList list{composite, index};
	return InsertBefore(ModuleFor(this)->CreateInstruction(BILOpCompositeExtract, type, list));
}

BILInstruction *BILInstruction::CreateCompositeInsertBefore(BILType *type, const BILOperand &object, BILNode *composite,
                                                            uint32_t index)
{
	// SPIR-V puts the inserted object before the composite, then the literal index. The result is
	// a whole new composite, so the type is the composite's and not the object's.
	BILOperandList list{object, BILOperand::Node(composite), BILOperand::Literal(index)};
	return InsertBefore(ModuleFor(this)->CreateInstruction(BILOpCompositeInsert, type, list));
}

BILInstruction *BILInstruction::CreateCompositeInsertAfter(BILType *type, const BILOperand &object, BILNode *composite,
                                                           uint32_t index)
{
	BILOperandList list{object, BILOperand::Node(composite), BILOperand::Literal(index)};
	return InsertAfter(ModuleFor(this)->CreateInstruction(BILOpCompositeInsert, type, list));
}

BILInstruction *BILInstruction::CreateINotEqualAfter(BILType *type, const BILOperand &operand, BILNode *node)
{
	return InsertAfter(ModuleFor(this)->CreateInstruction(BILOpINotEqual, type, OperandsOf(operand, {node})));
}

BILInstruction *BILInstruction::CreateSelectAfter(BILType *type, const BILOperand &condition, BILNode *first,
                                                  BILNode *second)
{
	// The first node is the value where the condition is true, the second where it is false; a
	// vector condition chooses per component.
	return InsertAfter(ModuleFor(this)->CreateInstruction(BILOpSelect, type, OperandsOf(condition, {first, second})));
}

BILInstruction *BILInstruction::CreateStoreBefore(const BILOperand &pointer, BILNode *object)
{
	// A store yields no value, hence the null result type.
	return InsertBefore(ModuleFor(this)->CreateInstruction(BILOpStore, nullptr, OperandsOf(pointer, {object})));
}

BILInstruction *BILInstruction::CreateCallBefore(BILType *type, const BILOperand &function, BILNode *first,
                                                 BILNode *second, BILNode *third)
{
	return InsertBefore(
		ModuleFor(this)->CreateInstruction(BILOpFunctionCall, type, OperandsOf(function, {first, second, third})));
}

static BILModule *ModuleFor(const BILBlock *block)
{
	if (block->module == nullptr)
	{
		BILAbort("an instruction created in a block of no module");
	}
	return block->module;
}

BILInstruction *BILBlock::CreateAtEnd(uint32_t opcode, BILType *type, const BILOperand &operand)
{
	return AppendInstruction(ModuleFor(this)->CreateInstruction(opcode, type, OperandsOf(operand, {})));
}

BILInstruction *BILBlock::CreateBranchConditionalAtEnd(const BILOperand &condition, BILBlock *whenTrue,
                                                       BILBlock *whenFalse)
{
	// The target for a true condition comes first, as OpBranchConditional expects.
	return AppendInstruction(ModuleFor(this)->CreateInstruction(BILOpBranchConditional, nullptr,
	                                                            OperandsOf(condition, {whenTrue, whenFalse})));
}

BILInstruction *BILModule::CreateFunctionCall(const std::string &functionName, BILType *returnType,
                                              const std::vector<BILNode *> &arguments, uint32_t control)
{
	// The signature is derived from the arguments, so each needs a type. The call is returned
	// without being placed in a block; inserting it is up to the caller.
	std::vector<BILType *> parameters;
	for (BILNode *argument : arguments)
	{
		parameters.push_back(argument->GetType());
	}
	// The return type's module takes precedence over this one, so that the function, its type and
	// the call belong together.
	BILModule *owner = returnType->module != nullptr ? returnType->module : this;
	BILFunction *function =
		owner->GetOrCreateFunction(functionName, returnType->GetFunctionType(parameters), control, 1);
	BILOperandList list;
	list.push_back(BILOperand::Node(function));
	for (BILNode *argument : arguments)
	{
		list.push_back(BILOperand::Node(argument));
	}
	return owner->CreateInstruction(BILOpFunctionCall, returnType, list);
}

/* ---- types and constants ----------------------------------------------------- */

BILConstant *BILType::GetScalarConstant(uint64_t value)
{
	return GetIntConstant(static_cast<int64_t>(value));
}

BILType *BILType::GetArrayTypeOfLength(uint32_t length, const BILDecorationMap &arrayDecorations)
{
	if (module == nullptr)
	{
		BILAbort("an array type of a type outside any module");
	}
	return module->CreateArrayType(module->GetUint32Constant(length), this, arrayDecorations);
}

BILType *BILType::GetIndexedType(const BILOperandSlot *slots, uint32_t count)
{
	// The slots follow the access chain layout: the base pointer first, then the indices, with the
	// base included in the count. Callers test the result for null.
	return BILInstruction::AccessChainResultType(slots, count);
}

BILConstant *BILConstant::WithType(BILType *target)
{
	if (target == nullptr || module == nullptr)
	{
		BILAbort("WithType without a target type or a module");
	}
	if (kind == BILKindCompositeConstant)
	{
		BILCompositeConstant *composite = static_cast<BILCompositeConstant *>(this);
		// Only the shape is compared. HasElements() comes first because an array without a
		// constant length has no element count to compare.
		if (!target->HasElements() || target->ElementCount() != composite->constituents.size())
		{
			module->ReportError("a composite constant given a type of another shape");
			return nullptr;
		}
		for (uint32_t i = 0; i < composite->constituents.size(); i++)
		{
			BILNode *element = composite->constituents[i];
			if (element->kind != BILKindCompositeConstant)
			{
				// Scalars and other constituents that are not composites stay as they are, so the
				// target should differ in its composite types, for instance in matrix or array
				// decorations, and not in its scalars.
				continue;
			}
			BILConstant *converted = static_cast<BILConstant *>(element)->WithType(target->Element(i));
			if (converted == nullptr)
			{
				// The error was reported where the shapes differed, so the null is just passed up.
				return nullptr;
			}
			composite->SetConstituent(i, converted);
		}
	}
	if (type == target)
	{
		return this;
	}
	// The clone serves only as a key for finding or making the shared constant and is deleted
	// afterwards. Its type use and its type field are set together, so that the target's use list
	// agrees with the field.
	BILConstant *clone = static_cast<BILConstant *>(Clone());
	BILMoveUse(&clone->typeUse, target);
	clone->type = target;
	BILConstant *unique = module->GetUniqueConstant(*clone);
	delete clone;
	return unique;
}

/* ---- storage classes --------------------------------------------------------- */

void BILNode::PropagatePointerStorageClass()
{
	BILType *pointer = BILNodeHasType(this) ? GetType() : nullptr;
	if (pointer == nullptr || pointer->kind != BILKindPointerType)
	{
		return;
	}
	uint32_t storageClass = static_cast<BILPointerType *>(pointer)->storageClass;
	std::vector<BILInstruction *> work;
	for (BILUse *use : OperandUses())
	{
		BILInstruction *user = static_cast<BILInstruction *>(use->owner);
		// Only chains that have this node as their base, operand 0, take their storage class from
		// it. Loads, stores and other users are left alone.
		if (use->index != 0 || (user->opcode != BILOpAccessChain && user->opcode != BILOpInBoundsAccessChain))
		{
			continue;
		}
		BILType *reached = BILType::GetIndexedType(user->operands.get(), user->operandCount);
		BILType *current = user->resultType;
		if (reached == nullptr || current == nullptr || current->kind != BILKindPointerType)
		{
			continue;
		}
		// Both halves of the pointer type count: rewriteXfbOffsets() changes the pointee and keeps
		// the class, MakePrivate() changes the class. A chain that already has the right type is
		// not followed further.
		if (current->SubType(0) != reached || static_cast<BILPointerType *>(current)->storageClass != storageClass)
		{
			user->SetResultType(reached->GetPointerType(storageClass));
			work.push_back(user);
		}
	}
	for (BILInstruction *user : work)
	{
		// Chains built on a retyped chain derive their type from it, so they can be handled only
		// after it has its new type.
		user->PropagatePointerStorageClass();
	}
}

void BILVariable::MakePrivate()
{
	if (module != nullptr)
	{
		module->RegisterBuiltInVariable(this, 0);
		// Undoes what CreateBuiltInVariable() did: a private variable is no longer part of the
		// interface and need not be kept there.
		module->keptInterfaceVariables.erase(this);
	}
	RemoveDecoration(BILDecorationBuiltIn);
	RemoveDecoration(BILDecorationPatch);
	BILType *pointee = PointeeType();
	// The class is held both in this field and in the pointer type, and the two must agree.
	// Propagation reads it from the type, so it has to come after SetType().
	storageClass = BILStoragePrivate;
	if (pointee != nullptr)
	{
		SetType(pointee->GetPointerType(BILStoragePrivate));
	}
	PropagatePointerStorageClass();
}

/* ---- interface locations ----------------------------------------------------- */

uint32_t BILModule::ComponentsInUse(uint32_t location, uint32_t row)
{
	const uint32_t bitsPerLocation = 4;
	// The table is built on the first call and then reused; later changes to variables do not show
	// until componentUseValid is cleared. Each location has 4 bits, one per component, so a 32-bit
	// word holds 8 locations.
	if (!componentUseValid)
	{
		uint32_t model = ExecutionModel();
		uint32_t next = NextPipelineStage(model);
		// Tessellation control has a second row, for per-patch outputs.
		uint32_t rows = model == BILModelTessellationControl ? 2 : 1;
		uint32_t locations = client != nullptr ? client->InterfaceSlotCount() : 0;
		// Rounds up to whole words: 10 locations need 40 bits, and (40 + 31) / 32 gives 2 words.
		componentUseRows.assign(rows, std::vector<uint32_t>((locations * bitsPerLocation + 31) / 32, 0));
		for (uint32_t r = 0; r < rows && next != BILModelNone; r++)
		{
			for (uint32_t k = 0; k < locations; k++)
			{
				uint32_t mask = client->InputComponentMask(next, k, static_cast<uint8_t>(r)) & 0xf;
				componentUseRows[r][k / 8] |= mask << (bitsPerLocation * (k % 8));
			}
		}
		// Transform feedback captures the last stage before rasterisation, so here captured
		// components count as used even if the fragment stage does not read them.
		if (next == BILModelNone || next == BILModelFragment)
		{
			for (BILVariable *variable : globalVariables)
			{
				if (variable->excluded || !variable->IsXfbCaptured())
				{
					continue;
				}
				uint32_t r = variable->IsPatch() ? 1 : 0;
				if (r >= rows)
				{
					continue;
				}
				for (BILLocationWalker walk(variable); !walk.AtEnd(); walk.Next())
				{
					/* Captured built-ins have no slot: they are matched
					 * by built-in, not by location. */
					int32_t slot = walk.Position();
					if (slot < 0)
					{
						continue;
					}
					std::vector<uint32_t> &bits = componentUseRows[r];
					// The walker counts components, not locations: slot 41 is component 1 of
					// location 10 and sets word 1, bit 9. The lookup below finds it at word 10 / 8
					// = 1, shifted by 4 * (10 % 8) = 8.
					size_t word = static_cast<size_t>(slot) / 32;
					if (word >= bits.size())
					{
						// A captured output may lie beyond the slots the client counts.
						bits.resize(word + 1, 0);
					}
					bits[word] |= 1u << (slot % 32);
				}
			}
		}
		componentUseValid = true;
	}
	// A row or location outside the table counts as unused.
	if (row >= componentUseRows.size() || location / 8 >= componentUseRows[row].size())
	{
		return 0;
	}
	return (componentUseRows[row][location / 8] >> (bitsPerLocation * (location % 8))) & 0xf;
}

bool BILModule::AnyComponentInUse(uint32_t first, uint32_t count, uint32_t row)
{
	for (uint32_t i = 0; i < count; i++)
	{
		// Slots count components: first 6 and count 3 test components 2 and 3 of location 1, then
		// component 0 of location 2. A count of 0 gives false.
		uint32_t slot = first + i;
		if ((ComponentsInUse(slot / 4, row) >> (slot % 4)) & 1)
		{
			return true;
		}
	}
	return false;
}

BILVariable *BILModule::CreateBuiltInVariable(int32_t builtIn, const std::string &variableName, uint32_t storageClass,
                                              BILType *type, BILNode *initializer,
                                              const BILDecorationMap &variableDecorations)
{
	BILDecorationMap all = variableDecorations;
	all.Set(BILDecorationBuiltIn, {BILOperand::Literal(static_cast<uint32_t>(builtIn))});
	BILVariable *variable = CreateVariable(variableName, storageClass, type, nullptr, initializer, all);
	if (variable->module != nullptr)
	{
		// Puts the variable in the set of interface variables to keep, from which MakePrivate()
		// removes it again.
		variable->module->keptInterfaceVariables.insert(variable);
	}
	return variable;
}
