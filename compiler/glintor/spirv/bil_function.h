/*
 * The executable part of a module: instructions, blocks, functions, entry
 * points and parameters, with the editing operations passes use. Every
 * reference these nodes hold is registered through a use record, so that
 * ReplaceAllUsesWith reaches operands, result types, function and parameter
 * types, entry-point interfaces and execution-mode operands alike.
 */
#ifndef GLINTOR_SPIRV_BIL_FUNCTION_H
#define GLINTOR_SPIRV_BIL_FUNCTION_H

#include <memory>

#include "bil_node.h"

class BILBlock;
class BILFunction;
class BILParameter;
class BILVariable;

/* An instruction's operand slots: beside the instruction in its module's
 * arena when it was made there, else on the heap. */
class BILOperandSlots
{
  public:
	BILOperandSlots(uint32_t count, BILNodeArena *arena);
	BILOperandSlots(const BILOperandSlots &) = delete;
	BILOperandSlots &operator=(const BILOperandSlots &) = delete;
	~BILOperandSlots();

	BILOperandSlot &operator[](size_t i) const { return slots[i]; }
	BILOperandSlot *get() const { return slots; }

  private:
	BILOperandSlot *slots;
	uint32_t count;
	BILNodeArena *arena;
};

class BILInstruction : public BILValue
{
  public:
	BILInstruction *next = nullptr;
	BILInstruction *prev = nullptr;
	BILBlock *block = nullptr;
	uint32_t opcode;
	BILType *resultType = nullptr;
	BILUse resultTypeUse;
	BILString *instLineFile = nullptr;
	uint32_t instLine = 0;
	uint32_t instColumn = 0;
	uint32_t operandCount = 0;
	uint32_t operandCapacity;
	BILOperandSlots operands;

	/* The slots come from the arena when one is given: the arena the
	 * instruction itself was made in. */
	BILInstruction(uint32_t opcode, BILType *resultType, BILString *file, uint32_t line, uint32_t column,
	               uint32_t capacity, BILNodeArena *arena = nullptr);
	~BILInstruction() override;

	BILType *GetType() const override { return resultType; }
	void ReplaceUse(BILUse *use, BILNode *newNode) override;
	BILNode *Clone() const override;

	BILOperand &Operand(uint32_t n) { return operands[n].operand; }
	const BILOperand &Operand(uint32_t n) const { return operands[n].operand; }
	BILNode *OperandNode(uint32_t n) const { return operands[n].operand.GetNode(); }

	void SetOperand(uint32_t n, const BILOperand &operand);
	void SetOperandValue(uint32_t n, BILNode *node);
	void ClearOperands();
	void SetOperands(const BILOperandList &list);
	void SetResultType(BILType *type);

	BILInstruction *InsertBefore(BILInstruction *instruction);
	BILInstruction *InsertAfter(BILInstruction *instruction);
	BILInstruction *InsertNewAfter(uint32_t opcode, BILType *resultType, const BILOperand &operand);
	/* Takes the instruction out of its block (nothing when it has none). */
	void Detach();

	static BILType *AccessChainResultType(const BILOperandSlot *slots, uint32_t count);

	/* Pass utilities (passes/bil_pass_utils.cpp). Erase drops the operand
	 * uses, takes the instruction out of its block and deletes it. */
	void Erase();
	static void EraseAll(const std::vector<BILInstruction *> &instructions);
	/* New instructions placed before or after this one: the operand
	 * arguments are copied, each node argument becomes an id operand after
	 * them. */
	BILInstruction *CreateBefore(uint32_t opcode, BILType *type, const BILOperand &operand);
	BILInstruction *CreateBefore(uint32_t opcode, BILType *type, const BILOperand &operand, BILNode *node);
	BILInstruction *CreateBefore(uint32_t opcode, BILType *type, const BILOperand &operand, BILNode *first,
	                             BILNode *second);
	BILInstruction *CreateAfter(uint32_t opcode, BILType *type, const BILOperand &operand);
	BILInstruction *CreateCompositeExtractBefore(BILType *type, const BILOperand &composite, uint32_t index);
	BILInstruction *CreateCompositeExtractBefore(BILType *type, const BILOperand &composite, const BILOperand &index);
	BILInstruction *CreateCompositeInsertBefore(BILType *type, const BILOperand &object, BILNode *composite,
	                                            uint32_t index);
	BILInstruction *CreateCompositeInsertAfter(BILType *type, const BILOperand &object, BILNode *composite,
	                                           uint32_t index);
	BILInstruction *CreateINotEqualAfter(BILType *type, const BILOperand &operand, BILNode *node);
	BILInstruction *CreateSelectAfter(BILType *type, const BILOperand &condition, BILNode *first, BILNode *second);
	BILInstruction *CreateStoreBefore(const BILOperand &pointer, BILNode *object);
	BILInstruction *CreateCallBefore(BILType *type, const BILOperand &function, BILNode *first, BILNode *second,
	                                 BILNode *third);
	/* A call of the named function, declared when missing, placed before
	 * this instruction (bil_module_queries.cpp). */
	BILInstruction *InsertFunctionCallBefore(const std::string &functionName, BILType *returnType,
	                                         const std::vector<BILNode *> &arguments, uint32_t control);
};

class BILBlock : public BILValue
{
  public:
	BILFunction *function = nullptr;
	BILInstruction *firstInstruction = nullptr;
	BILInstruction *lastInstruction = nullptr;

	BILBlock() : BILValue(BILKindBlock) {}
	~BILBlock() override;
	BILNode *Clone() const override;

	BILInstruction *AppendInstruction(BILInstruction *instruction);
	BILInstruction *PrependInstruction(BILInstruction *instruction);
	static BILInstruction *MoveInstructions(BILInstruction *first, BILInstruction *last, BILBlock *target);

	BILBlock *CreateAfter();
	/* New instructions appended to the block (passes/bil_pass_utils.cpp). */
	BILInstruction *CreateAtEnd(uint32_t opcode, BILType *type, const BILOperand &operand);
	BILInstruction *CreateBranchConditionalAtEnd(const BILOperand &condition, BILBlock *whenTrue, BILBlock *whenFalse);
	static BILBlock *SplitAt(BILInstruction *instruction);
	/* Appends the blocks the terminator names. False, with an error in the
	 * module, when the last instruction is not a terminator it knows: the
	 * instruction came from the application's SPIR-V. */
	bool Successors(std::vector<BILBlock *> &list) const;
	bool RetargetPhis(BILBlock *oldPredecessor, BILBlock *newPredecessor);

  private:
	BILBlock(const BILBlock &other) : BILValue(other) {}
};

class BILFunction : public BILValue
{
  public:
	BILType *functionType;
	BILUse functionTypeUse;
	uint32_t control;
	std::vector<BILParameter *> parameters;
	std::vector<BILVariable *> localVariables;
	std::vector<BILBlock *> blocks;
	uint8_t isInternal = 0;

	BILFunction(BILType *functionType, uint32_t control, uint8_t isInternal = 0);
	BILFunction(const BILFunction &other);
	~BILFunction() override;

	BILType *GetType() const override { return functionType; }
	void ReplaceUse(BILUse *use, BILNode *newNode) override;
	void RelinkUses() override;
	BILNode *Clone() const override { return new BILFunction(*this); }

	void AppendBlock(BILBlock *block);
	void AppendParameter(BILParameter *parameter);
	void SetType(BILType *type);
	void SetReturnType(BILType *type);
	void SetParameterType(uint32_t i, BILType *type);

  protected:
	BILFunction(uint32_t kind, BILType *functionType, uint32_t control);
};

class BILEntryPoint : public BILFunction
{
  public:
	uint32_t executionModel;
	std::map<uint32_t, BILOperandList> executionModes;
	std::vector<BILNode *> interface;
	std::vector<BILUse *> interfaceUses;
	/* Place in the module's entry-point list. */
	uint32_t entryListIndex = UINT32_MAX;

	BILEntryPoint(BILType *functionType, uint32_t control, uint32_t executionModel);
	BILEntryPoint(const BILEntryPoint &other);
	~BILEntryPoint() override;

	void ReplaceUse(BILUse *use, BILNode *newNode) override;
	void RelinkUses() override;
	BILNode *Clone() const override { return new BILEntryPoint(*this); }

	/* The node's use record goes to the head of its use list when
	 * useAtHead is set (how the reader enters interfaces). */
	void AppendInterface(BILNode *node, bool useAtHead = false);
	void SetExecutionMode(uint32_t mode, const BILOperandList &operands);
	void AddExecutionModeOperands(uint32_t mode, const BILOperandList &operands);
	const BILOperandList *FindExecutionMode(uint32_t mode) const;

  private:
	void RegisterModeUses(uint32_t mode, BILOperandList &operands);
};

class BILParameter : public BILValue
{
  public:
	BILFunction *function = nullptr;
	uint32_t position;
	BILType *type;
	BILUse typeUse;

	BILParameter(BILFunction *function, uint32_t position, BILType *type);
	BILParameter(const BILParameter &other);
	~BILParameter() override;

	BILType *GetType() const override { return type; }
	void ReplaceUse(BILUse *use, BILNode *newNode) override;
	void RelinkUses() override;
	BILNode *Clone() const override { return new BILParameter(*this); }
	void SetType(BILType *newType);
};

/* Over a function's blocks: the blocks that end in OpReturn or OpReturnValue. */
struct ReturningBlockIterator
{
	std::vector<BILBlock *>::const_iterator current;
	std::vector<BILBlock *>::const_iterator end;
	void Advance();
};

bool BILIsReturnOpcode(uint32_t opcode);

#endif /* GLINTOR_SPIRV_BIL_FUNCTION_H */
