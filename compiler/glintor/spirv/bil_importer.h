/*
 * BILNodeImporter: copies nodes of one module into another on demand.
 * Importing a node imports everything it refers to, so importing an entry
 * point brings along exactly the part of the source module it reaches. Each
 * source node is copied once; copies take fresh result ids in the target.
 */
#ifndef GLINTOR_SPIRV_BIL_IMPORTER_H
#define GLINTOR_SPIRV_BIL_IMPORTER_H

#include <unordered_map>
#include <utility>
#include <vector>

#include "bil_node.h"

class BILBlock;
class BILConstant;
class BILFunction;
class BILInstruction;
class BILModule;
class BILParameter;
class BILString;
class BILType;
class BILVariable;

class BILNodeImporter
{
  public:
	BILModule *sourceModule;
	BILModule *targetModule;
	std::unordered_map<const BILNode *, BILNode *> copies;

	BILNodeImporter(BILModule *source, BILModule *target) : sourceModule(source), targetModule(target) {}
	virtual ~BILNodeImporter() = default;

	virtual BILNode *Find(const BILNode *node) const;
	/* The copy of any node; none for the kinds nothing refers to in a read
	 * module (placeholders, decoration groups). */
	BILNode *Import(const BILNode *node);
	BILNode *ImportValue(const BILNode *node);
	BILType *ImportType(const BILType *type);
	BILConstant *ImportConstant(const BILConstant *constant);
	BILVariable *ImportVariable(const BILVariable *variable);
	BILFunction *ImportFunction(const BILFunction *function);
	BILParameter *ImportParameter(const BILParameter *parameter);
	BILBlock *ImportBlock(const BILBlock *block);
	BILInstruction *ImportInstruction(const BILInstruction *instruction);
	BILString *ImportString(const BILString *string);
	BILOperand ImportOperand(const BILOperand &operand);
	void Register(const BILNode *source, BILNode *copy);

  private:
	BILNode *ImportExtInstSet(const BILNode *set);
	/* A new instruction with the source's opcode and position, registered,
	 * with its operands still empty. */
	BILInstruction *ImportInstructionShell(const BILInstruction *instruction);
	void ImportInstructionOperands(std::vector<std::pair<const BILInstruction *, BILInstruction *>> &work);
	void ImportStructMembers(const BILType *source, BILType *copy);
	void ImportBody(const BILFunction *source, BILFunction *copy);

	/* Functions whose copy exists but whose instructions are still to be
	 * imported: a call imports its callee's body after the caller's, so
	 * that a long call chain does not nest. */
	std::vector<std::pair<const BILFunction *, BILFunction *>> pendingBodies;
	bool importingBodies = false;
};

#endif /* GLINTOR_SPIRV_BIL_IMPORTER_H */
