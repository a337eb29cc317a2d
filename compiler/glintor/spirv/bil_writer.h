/*
 * BILWriter: writes a module of the SPIR-V-level IR back as SPIR-V words in
 * the order of SPIR-V's logical layout. Every declaration comes after what it
 * references (BILDeclarationOrder), pointer cycles get a forward declaration,
 * and debug information (source, names, lines) can be left out. The words
 * read back with the module's reader.
 */
#ifndef GLINTOR_SPIRV_BIL_WRITER_H
#define GLINTOR_SPIRV_BIL_WRITER_H

#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bil_node.h"

class BILModule;
class BILString;
class BILVariable;

/* A depth-first placement of the types, constants and global variables of
 * a module, each after everything it references. A pointer type reached
 * again through its own pointee is placed twice: first for its forward
 * declaration (it is then in `forward`), then for its definition. */
class BILDeclarationOrder
{
  public:
	std::vector<BILNode *> output;
	std::unordered_set<const BILNode *> placed;
	std::unordered_set<const BILNode *> onPath;
	std::unordered_set<const BILNode *> forward;
	std::unordered_map<const BILNode *, std::vector<BILNode *>> waiting;

	explicit BILDeclarationOrder(const BILModule &module);

  private:
	struct Frame
	{
		BILNode *node;
		std::vector<BILNode *> children;
		size_t next;
	};
	std::vector<Frame> stack;

	void Place(BILNode *root);
	/* Starts the node's frame; false when it needs none. */
	bool Enter(BILNode *node);
	void Finish(BILNode *node);
};

class BILWriter
{
  public:
	std::vector<uint32_t> words;

	explicit BILWriter(bool stripDebug) : stripDebug(stripDebug) {}

	void Write(const BILModule &module);

	void EmitInstruction(uint32_t opcode, uint32_t resultTypeId, uint32_t resultId, const BILOperandList &operands);
	void Emit(uint32_t opcode, uint32_t resultId, uint32_t resultTypeId, std::initializer_list<uint32_t> operandWords);
	/* Writes OpLine or OpNoLine when the position differs from the last
	 * one written. */
	void EmitLine(const BILString *file, uint32_t line, uint32_t column);
	void EmitDecorations(const BILNode *node, const BILDecorationMap &map, int32_t member);
	void EmitDecoration(const BILNode *node, uint32_t decoration, const BILOperandList &operands, int32_t member);
	void EmitVariable(const BILVariable *variable);

  private:
	bool stripDebug;
	const BILModule *module = nullptr;
	const BILString *lastFile = nullptr;
	uint32_t lastLine = 0;
	uint32_t lastColumn = 0;
	std::unordered_set<const BILNode *> forwardPending;

	void EmitNodeLine(const BILNode *node);
	void EmitDebugInformation();
	void EmitNames(const std::vector<const BILNode *> &nodes);
	void EmitDeclaration(const BILNode *node);
	void EmitType(const BILNode *type);
	void EmitConstant(const BILNode *constant);
	void EmitFunctions();
	static void AppendOperandWords(std::vector<uint32_t> &out, const BILOperand &operand);
};

#endif /* GLINTOR_SPIRV_BIL_WRITER_H */
