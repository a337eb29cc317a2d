/*
 * The node importer. Register records the copy before anything the node
 * refers to is imported, so a cycle (a struct that points to itself, a
 * function that calls itself, a branch back to an earlier block) ends at
 * the copy already made.
 *
 * Types are imported with a work list rather than by recursion, and a
 * function's instructions are all made before their operands are filled in:
 * nesting depth and forward references come from the application's module
 * and must not run the stack out.
 */
#include "bil_importer.h"

#include <vector>

#include "bil_constants.h"
#include "bil_function.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"

// Looks a source node up by address and returns its copy, or null when none is registered yet. The
// import methods ask here before making anything, which is how two references to one source node
// end up at one shared copy.
BILNode *BILNodeImporter::Find(const BILNode *node) const
{
	auto it = copies.find(node);
	return it != copies.end() ? it->second : nullptr;
}

// Null comes back as null, so an optional reference can be passed straight in. Types and strings
// go to their own importers and the remaining kinds go through ImportValue.
BILNode *BILNodeImporter::Import(const BILNode *node)
{
	if (node == nullptr)
	{
		return nullptr;
	}
	if (BILIsTypeKind(node->kind))
	{
		return ImportType(static_cast<const BILType *>(node));
	}
	if (node->kind == BILKindString)
	{
		return ImportString(static_cast<const BILString *>(node));
	}
	return ImportValue(node);
}

BILNode *BILNodeImporter::ImportValue(const BILNode *node)
{
	if (BILIsConstantKind(node->kind))
	{
		return ImportConstant(static_cast<const BILConstant *>(node));
	}
	switch (node->kind)
	{
	case BILKindFunction:
	case BILKindEntryPoint:
		return ImportFunction(static_cast<const BILFunction *>(node));
	case BILKindVariable:
		return ImportVariable(static_cast<const BILVariable *>(node));
	case BILKindParameter:
		return ImportParameter(static_cast<const BILParameter *>(node));
	case BILKindBlock:
		return ImportBlock(static_cast<const BILBlock *>(node));
	case BILKindExtInstSet:
		return ImportExtInstSet(node);
	case BILKindInstruction:
		return ImportInstruction(static_cast<const BILInstruction *>(node));
	default:
		// A kind with no importer gives null. ImportOperand turns that into literal 0, and
		// ExtractEntryPoint leaves such a node out of its list.
		return nullptr;
	}
}

BILOperand BILNodeImporter::ImportOperand(const BILOperand &operand)
{
	if (operand.kind == BILOperandNode)
	{
		BILNode *copy = Import(operand.GetNode());
		// A node that cannot be copied still yields an operand, so the operands after it keep
		// their positions in the list being built.
		return copy != nullptr ? BILOperand::Node(copy) : BILOperand::Literal(0);
	}
	if (operand.kind == BILOperandLiteral)
	{
		return BILOperand::Literal(operand.Word());
	}
	/* Wide literals and strings copy their payload. */
	BILOperand copy(operand);
	// The result must not point at a use record that belongs to the source operand.
	copy.use = nullptr;
	return copy;
}

// Enters the copy in the map, then carries over names, decorations and line information.
// Decoration operands can name other nodes, so this call may run further imports before it
// returns; those find the copy through the entry made on the first line.
void BILNodeImporter::Register(const BILNode *source, BILNode *copy)
{
	copies[source] = copy;
	copy->name = source->name;
	copy->linkName = source->linkName;
	for (const auto &entry : source->decorations.entries)
	{
		BILOperandList operands;
		for (const BILOperand &operand : entry.second)
		{
			operands.push_back(ImportOperand(operand));
		}
		// A copy made with Clone may already hold this decoration with operands naming source
		// nodes, so the old entry is dropped before the imported operands are set.
		copy->RemoveDecoration(entry.first);
		copy->SetDecoration(entry.first, operands);
	}
	copy->lineFile = source->lineFile != nullptr ? ImportString(source->lineFile) : nullptr;
	copy->line = source->line;
	copy->column = source->column;
	// Added last, so nodes first reached through the decorations or the line file enter the target
	// module ahead of this one.
	targetModule->AddNode(copy, 0);
}

// Copies are matched by node, not by text: two source strings with equal text are imported as two
// nodes.
BILString *BILNodeImporter::ImportString(const BILString *string)
{
	if (BILNode *copy = Find(string))
	{
		return static_cast<BILString *>(copy);
	}
	BILString *copy = new BILString(string->text);
	Register(string, copy);
	return copy;
}

BILNode *BILNodeImporter::ImportExtInstSet(const BILNode *set)
{
	if (BILNode *copy = Find(set))
	{
		return copy;
	}
	BILExtInstSet *copy = new BILExtInstSet(static_cast<const BILExtInstSet *>(set)->setName);
	Register(set, copy);
	return copy;
}

// Covers the decorations held per member, which Register does not touch because it reads only
// those of the node itself. The loop stops at the shorter of the two member lists.
void BILNodeImporter::ImportStructMembers(const BILType *source, BILType *copy)
{
	const BILStructType *from = static_cast<const BILStructType *>(source);
	BILStructType *to = static_cast<BILStructType *>(copy);
	for (size_t j = 0; j < from->memberDecorations.size() && j < to->memberDecorations.size(); j++)
	{
		for (const auto &entry : from->memberDecorations[j].entries)
		{
			BILOperandList operands;
			for (const BILOperand &operand : entry.second)
			{
				operands.push_back(ImportOperand(operand));
			}
			to->memberDecorations[j].Set(entry.first, operands);
		}
	}
}

// Clones a type and the types reachable from it. For a struct S whose only member is a pointer P
// to S: S is cloned and queued, its slot 0 finds no copy of P and queues one, then P's slot finds
// the copy of S and the list ends with two entries.
BILType *BILNodeImporter::ImportType(const BILType *type)
{
	if (BILNode *copy = Find(type))
	{
		return static_cast<BILType *>(copy);
	}
	std::vector<std::pair<const BILType *, BILType *>> pending;
	auto start = [&](const BILType *source)
	{
		BILType *clone = static_cast<BILType *>(source->Clone());
		// Registering may re-enter ImportType through a decoration. That inner call has its own
		// pending list and may return a clone whose subtypes this call has still to set; the
		// pointer stays valid, so the reference is complete once the outer loop finishes.
		Register(source, clone);
		pending.emplace_back(source, clone);
		return clone;
	};
	BILType *result = start(type);
	// The loop goes by index and copies both pointers out of the entry, because start appends to
	// pending and may move its storage.
	for (size_t n = 0; n < pending.size(); n++)
	{
		const BILType *source = pending[n].first;
		BILType *clone = pending[n].second;
		for (uint32_t i = 0; i < clone->SubTypeCount(); i++)
		{
			const BILType *sub = source->SubType(i);
			if (sub == nullptr)
			{
				continue;
			}
			BILNode *copy = Find(sub);
			clone->SetSubType(i, copy != nullptr ? static_cast<BILType *>(copy) : start(sub));
		}
	}
	/* Lengths and member decorations may refer to constants whose types are
	 * among the ones just started: import them once every type is in place. */
	for (const auto &entry : pending)
	{
		// Imports made in this loop use pending lists of their own, so this one no longer grows
		// and the entry reference stays valid.
		if (entry.first->kind == BILKindArrayType)
		{
			const BILArrayType *array = static_cast<const BILArrayType *>(entry.first);
			if (array->length != nullptr)
			{
				static_cast<BILArrayType *>(entry.second)->SetArrayLength(Import(array->length));
			}
		}
		else if (entry.first->kind == BILKindStructType)
		{
			ImportStructMembers(entry.first, entry.second);
		}
	}
	return result;
}

BILConstant *BILNodeImporter::ImportConstant(const BILConstant *constant)
{
	if (BILNode *copy = Find(constant))
	{
		return static_cast<BILConstant *>(copy);
	}
	BILConstant *clone = static_cast<BILConstant *>(constant->Clone());
	Register(constant, clone);
	// Points the clone's type reference at the imported type. The clone is already registered, so
	// a type that leads back to this constant finds it.
	clone->ReplaceUse(&clone->typeUse, ImportType(constant->type));
	if (constant->kind == BILKindCompositeConstant)
	{
		const BILCompositeConstant *composite = static_cast<const BILCompositeConstant *>(constant);
		std::vector<BILNode *> constituents;
		for (BILNode *constituent : composite->constituents)
		{
			// Order and repeats are kept: a composite built from (c, c) gets two entries that both
			// point at the single copy of c.
			constituents.push_back(Import(constituent));
		}
		static_cast<BILCompositeConstant *>(clone)->SetConstituents(constituents);
	}
	else if (constant->kind == BILKindSpecConstantOp)
	{
		const BILSpecConstantOp *operation = static_cast<const BILSpecConstantOp *>(constant);
		BILOperandList operands;
		for (const BILOperand &operand : operation->operands)
		{
			operands.push_back(ImportOperand(operand));
		}
		static_cast<BILSpecConstantOp *>(clone)->SetOperands(operands);
	}
	return clone;
}

// The constructor needs the type and initializer, so the copy cannot be registered before they are
// imported. Either import may reach this variable and copy it, hence the new lookup after each
// one; without it a second copy would replace the first in the map.
BILVariable *BILNodeImporter::ImportVariable(const BILVariable *variable)
{
	if (BILNode *copy = Find(variable))
	{
		return static_cast<BILVariable *>(copy);
	}
	BILType *type = ImportType(variable->type);
	if (BILNode *copy = Find(variable))
	{
		/* The type refers back to the variable (an id decoration). */
		return static_cast<BILVariable *>(copy);
	}
	BILNode *initializer = variable->initializer != nullptr ? Import(variable->initializer) : nullptr;
	if (BILNode *copy = Find(variable))
	{
		return static_cast<BILVariable *>(copy);
	}
	BILVariable *copy = new BILVariable(type, variable->storageClass, nullptr, initializer);
	Register(variable, copy);
	return copy;
}

// The copy is made without a function, and ImportFunction passes it to AppendParameter. That
// happens before the body is imported, so operands naming the parameter find this copy.
BILParameter *BILNodeImporter::ImportParameter(const BILParameter *parameter)
{
	if (BILNode *copy = Find(parameter))
	{
		return static_cast<BILParameter *>(copy);
	}
	BILType *type = ImportType(parameter->type);
	BILParameter *copy = new BILParameter(nullptr, parameter->position, type);
	Register(parameter, copy);
	return copy;
}

// Makes an empty block only; ImportBody adds the instructions. A branch can therefore name a block
// whose contents have not been imported.
BILBlock *BILNodeImporter::ImportBlock(const BILBlock *block)
{
	if (BILNode *copy = Find(block))
	{
		return static_cast<BILBlock *>(copy);
	}
	BILBlock *copy = new (targetModule->arena) BILBlock();
	Register(block, copy);
	return copy;
}

// Makes and registers an instruction with its result type and line but no operands and no block.
// Callers fill the operands through ImportInstructionOperands.
BILInstruction *BILNodeImporter::ImportInstructionShell(const BILInstruction *instruction)
{
	BILType *resultType = instruction->resultType != nullptr ? ImportType(instruction->resultType) : nullptr;
	BILString *file = instruction->instLineFile != nullptr ? ImportString(instruction->instLineFile) : nullptr;
	// Importing the type or file may have reached this instruction through a decoration, so the
	// map is checked again.
	if (BILNode *copy = Find(instruction))
	{
		return static_cast<BILInstruction *>(copy);
	}
	// Room is requested for the operands in use, not for the source's capacity: 3 operands in 8
	// slots give a copy with capacity 3. The instruction and its slots share the target module's
	// arena.
	BILInstruction *copy = new (targetModule->arena)
		BILInstruction(instruction->opcode, resultType, file, instruction->instLine, instruction->instColumn,
	                   instruction->operandCount, &targetModule->arena);
	Register(instruction, copy);
	return copy;
}

void BILNodeImporter::ImportInstructionOperands(std::vector<std::pair<const BILInstruction *, BILInstruction *>> &work)
{
	/* An operand naming an instruction not imported yet gets its copy made
	 * here and its own operands filled from the work list, not by
	 * recursion: chains of forward references come from the application. */
	while (!work.empty())
	{
		// Both pointers are taken before the pop, since the entry is gone afterwards and later
		// additions may reuse or move its storage.
		const BILInstruction *source = work.back().first;
		BILInstruction *copy = work.back().second;
		work.pop_back();
		for (uint32_t i = 0; i < source->operandCount && i < copy->operandCapacity; i++)
		{
			const BILNode *node = source->Operand(i).GetNode();
			if (node != nullptr && node->kind == BILKindInstruction && Find(node) == nullptr)
			{
				const BILInstruction *referenced = static_cast<const BILInstruction *>(node);
				// The shell is registered here, so the ImportOperand call below finds it and does
				// not recurse. If a uses b and b uses c, handling a queues b, and handling b
				// queues c, at constant stack depth.
				work.emplace_back(referenced, ImportInstructionShell(referenced));
			}
			copy->SetOperand(i, ImportOperand(source->Operand(i)));
		}
	}
}

// Serves instructions reached by reference, such as from a decoration. The copy belongs to no
// block until ImportBody appends it.
BILInstruction *BILNodeImporter::ImportInstruction(const BILInstruction *instruction)
{
	if (BILNode *copy = Find(instruction))
	{
		return static_cast<BILInstruction *>(copy);
	}
	BILInstruction *copy = ImportInstructionShell(instruction);
	std::vector<std::pair<const BILInstruction *, BILInstruction *>> work{{instruction, copy}};
	ImportInstructionOperands(work);
	return copy;
}

BILFunction *BILNodeImporter::ImportFunction(const BILFunction *function)
{
	if (BILNode *copy = Find(function))
	{
		return static_cast<BILFunction *>(copy);
	}
	/* Registered before its type and interface are imported: a decoration
	 * among them may name this very function, and must find the copy
	 * rather than make a second one. */
	BILFunction *copy;
	const BILEntryPoint *entryPoint =
		function->kind == BILKindEntryPoint ? static_cast<const BILEntryPoint *>(function) : nullptr;
	BILEntryPoint *entryCopy = nullptr;
	if (entryPoint != nullptr)
	{
		entryCopy = new BILEntryPoint(nullptr, entryPoint->control, entryPoint->executionModel);
		copy = entryCopy;
	}
	else
	{
		copy = new BILFunction(nullptr, function->control);
	}
	copy->isInternal = 0;
	Register(function, copy);
	if (function->functionType != nullptr)
	{
		copy->SetType(ImportType(function->functionType));
	}
	if (entryPoint != nullptr)
	{
		for (BILNode *node : entryPoint->interface)
		{
			// Interface entries that are null or not variables are left out of the copy.
			if (node != nullptr && node->kind == BILKindVariable)
			{
				entryCopy->AppendInterface(ImportVariable(static_cast<const BILVariable *>(node)));
			}
		}
		for (const auto &mode : entryPoint->executionModes)
		{
			BILOperandList operands;
			for (const BILOperand &operand : mode.second)
			{
				operands.push_back(ImportOperand(operand));
			}
			entryCopy->SetExecutionMode(mode.first, operands);
		}
	}
	for (const BILParameter *parameter : function->parameters)
	{
		copy->AppendParameter(ImportParameter(parameter));
	}
	for (const BILVariable *variable : function->localVariables)
	{
		BILVariable *local = ImportVariable(variable);
		// A local that already has a function is not listed again, so it keeps one owner.
		if (local->function == nullptr)
		{
			local->function = copy;
			copy->localVariables.push_back(local);
		}
	}
	for (const BILBlock *block : function->blocks)
	{
		copy->AppendBlock(ImportBlock(block));
	}
	pendingBodies.emplace_back(function, copy);
	// Only the outermost call works through the queue. If main calls f, importing main's body
	// re-enters here for f, which queues f's body and returns its copy at once; the loop then
	// reaches f at index 1. Call depth therefore does not nest body imports.
	if (!importingBodies)
	{
		importingBodies = true;
		// The size is read again on each pass because ImportBody can append further functions.
		for (size_t i = 0; i < pendingBodies.size(); i++)
		{
			ImportBody(pendingBodies[i].first, pendingBodies[i].second);
		}
		pendingBodies.clear();
		importingBodies = false;
	}
	return copy;
}

void BILNodeImporter::ImportBody(const BILFunction *function, BILFunction *copy)
{
	/* Every instruction first, so that forward references (a phi naming a
	 * later value) find their copy instead of recursing into it. */
	std::vector<std::pair<const BILInstruction *, BILInstruction *>> made;
	for (size_t b = 0; b < function->blocks.size(); b++)
	{
		// Relies on ImportFunction having appended the block copies in source order, so index b
		// names the same block on both sides.
		BILBlock *blockCopy = copy->blocks[b];
		for (const BILInstruction *instruction = function->blocks[b]->firstInstruction; instruction != nullptr;
		     instruction = instruction->next)
		{
			// Must be asked before the shell is made, since making it registers it. An instruction
			// copied earlier by reference is still appended to its block, but its operands are
			// left to the import that made it.
			bool fresh = Find(instruction) == nullptr;
			BILInstruction *instructionCopy = ImportInstructionShell(instruction);
			if (fresh)
			{
				made.emplace_back(instruction, instructionCopy);
			}
			blockCopy->AppendInstruction(instructionCopy);
		}
	}
	ImportInstructionOperands(made);
}

// Builds a new module, owned by the caller, from what the entry point reaches, plus the hit
// attribute variables and workgroup size nodes, which are brought over whether or not it refers to
// them.
BILModule *BILModule::ExtractEntryPoint(const BILEntryPoint *entryPoint)
{
	BILModule *extracted = new BILModule();
	extracted->CopyHeaderFrom(*this);
	BILNodeImporter importer(this, extracted);
	/* Up to every node is copied: size the maps once. */
	importer.copies.reserve(nodeSet.size());
	extracted->nodeSet.reserve(nodeSet.size());
	if (sourceFile != nullptr)
	{
		extracted->sourceFile = importer.ImportString(sourceFile);
	}
	importer.ImportFunction(entryPoint);
	for (const BILVariable *variable : hitAttributeVariables)
	{
		extracted->hitAttributeVariables.push_back(importer.ImportVariable(variable));
	}
	/* The workgroup size may be given by a decorated constant that no
	 * instruction names. */
	auto isWorkgroupSize = [](const BILNode *node)
	{
		uint32_t builtIn;
		return node->decorations.FindLiteral(BILDecorationBuiltIn, &builtIn) && builtIn == BILBuiltInWorkgroupSize;
	};
	// Walks a copy of the list, so the iteration does not depend on the member staying unchanged
	// during the imports.
	for (const BILConstant *constant : std::vector<BILConstant *>(constants))
	{
		if (isWorkgroupSize(constant))
		{
			importer.ImportConstant(constant);
		}
	}
	for (const BILVariable *variable : std::vector<BILVariable *>(globalVariables))
	{
		if (isWorkgroupSize(variable))
		{
			importer.ImportVariable(variable);
		}
	}
	for (const BILNode *node : workgroupSizeNodes)
	{
		// Nodes already brought over by the loops above resolve to those same copies.
		BILNode *copy = importer.Import(node);
		if (copy != nullptr)
		{
			extracted->workgroupSizeNodes.push_back(copy);
		}
	}
	return extracted;
}
