/*
 * BILReader: reads one SPIR-V word stream into a BILModule. The main loop
 * frames each instruction, decodes its operand words (bil_decode.h) and
 * hands the decoded instruction to the handler its opcode has in the
 * declaration table, or to the default handler that builds an ordinary
 * instruction. Names, decorations and uses that come before the declaration
 * of their id go to a placeholder, whose place the node takes when it is
 * declared.
 *
 * The stream comes from the application: every framing step, every operand
 * and every referenced id is checked. A stream that fails a check is not
 * read: Read returns false and leaves the reason in the module's error list.
 */
#ifndef GLINTOR_SPIRV_BIL_READER_H
#define GLINTOR_SPIRV_BIL_READER_H

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bil_module.h"
#include "bil_node.h"

class BILBlock;
class BILEntryPoint;
class BILFunction;
class BILString;
class BILVariable;

/* The SPIR-V magic number, in the stream's first word. */
constexpr uint32_t BILSpirvMagic = 0x07230203;
constexpr uint32_t BILSpirvHeaderWords = 5;

struct BILDecodedInstruction
{
	uint32_t opcode = 0;
	uint32_t resultTypeId = 0;
	uint32_t resultId = 0;
	/* The resolved result type (none when the instruction has none). */
	BILType *resultType = nullptr;
	BILOperandList operands;
};

/* The words of a stream and the read position; words are handed out in host
 * byte order. */
struct BILWordStream
{
	const uint32_t *words = nullptr;
	uint32_t wordCount = 0;
	uint32_t index = 0;
	uint8_t byteSwap = 0;

	/* The next word, or 0 without moving at or past the end. */
	uint32_t Next();
	uint32_t At(uint32_t i) const;
};

/* The reader's nodes by id. A module numbers its ids from 1 to about the
 * count of its declarations, so they index a table that grows with them,
 * one pointer an id, instead of a hash node made for each; an id past
 * what the stream's length can declare (a sparse or hostile numbering)
 * goes to a hash map, so that a claimed bound never sizes the table. */
class BILIdTable
{
  public:
	/* Ids below the limit go to the table. */
	void SetDenseLimit(uint32_t limit) { denseLimit = limit; }
	/* None when the id has no node. */
	BILNode *Find(uint32_t id) const
	{
		if (id < dense.size())
		{
			return dense[id];
		}
		if (sparse.empty())
		{
			return nullptr;
		}
		auto entry = sparse.find(id);
		return entry != sparse.end() ? entry->second : nullptr;
	}
	/* Gives the id its node, in place of any it had. */
	void Set(uint32_t id, BILNode *node);
	/* Every id with a node, in ascending order, until the visitor answers
	 * false; reports whether it went to the end. */
	template <typename Visitor>
	bool Walk(Visitor visit) const
	{
		for (uint32_t id = 0; id < dense.size(); id++)
		{
			if (dense[id] != nullptr && !visit(id, dense[id]))
			{
				return false;
			}
		}
		std::vector<std::pair<uint32_t, BILNode *>> rest(sparse.begin(), sparse.end());
		std::sort(rest.begin(), rest.end());
		for (const auto &entry : rest)
		{
			if (!visit(entry.first, entry.second))
			{
				return false;
			}
		}
		return true;
	}
	void Clear();

  private:
	std::vector<BILNode *> dense;
	std::unordered_map<uint32_t, BILNode *> sparse;
	uint32_t denseLimit = 0;
};

class BILReader
{
  public:
	using Handler = bool (BILReader::*)(const BILDecodedInstruction &);

	BILReader(BILModule *module, const uint32_t *words, uint32_t wordCount);
	~BILReader();
	BILReader(const BILReader &) = delete;
	BILReader &operator=(const BILReader &) = delete;

	bool Read();
	const std::string &Error() const { return error; }

	BILNode *GetOrCreatePending(uint32_t id);
	bool AttachPendingNameAndDecorations(BILNode *node, uint32_t resultId);
	bool HandleInstruction(const BILDecodedInstruction &instruction);

  private:
	friend struct BILDeclarationRow;

	BILModule *module;
	BILWordStream stream;
	BILIdTable idMap;
	/* Placeholders in idMap not yet replaced by their declaration: with none
	 * left, the end of the stream need not visit every node to find them. */
	size_t openPlaceholders = 0;
	BILFunction *currentFunction = nullptr;
	BILBlock *currentBlock = nullptr;
	BILString *positionFile = nullptr;
	uint32_t positionLine = 0;
	uint32_t positionColumn = 0;
	std::map<BILEntryPoint *, std::vector<uint32_t>, BILNodeBySerial> pendingInterfaces;
	std::vector<BILVariable *> hitAttributes;
	std::vector<uint32_t> swapped;
	/* Ids decorated BuiltIn WorkgroupSize, in order of decoration; their
	 * final nodes go to the module's list at the end of the stream. */
	std::vector<uint32_t> workgroupSizeIds;
	/* Result ids of module-level extended instructions, which are dropped. */
	std::unordered_set<uint32_t> droppedIds;
	std::string error;
	/* How deep each array, struct and pointer type nests (a type absent is
	 * 1 deep): the walks over types recurse per level, LLVM's among them,
	 * so a module nested past kMaxTypeNesting is refused as it is read. */
	std::unordered_map<const BILType *, uint32_t> typeNesting;
	static constexpr uint32_t kMaxTypeNesting = 256;
	bool TypeNestingOf(const std::vector<BILType *> &parts, uint32_t *depth);

	bool Fail(const std::string &text);
	bool ReadHeader();
	bool ReadInstruction();
	bool DecodeSwitch(const uint32_t *words, uint32_t count, BILDecodedInstruction &instruction);
	bool Finish();
	void ReleasePlaceholders();

	/* Lookups: each fails the read when the id is missing or its node is
	 * not of the kind asked for. */
	BILNode *Resolve(uint32_t id, const char *what);
	BILType *ResolveType(uint32_t id, const char *what);
	BILType *ResolveDataType(uint32_t id, const char *what);
	BILNode *ResolveKind(uint32_t id, uint32_t kind, const char *what);
	BILNode *ResolveConstant(uint32_t id, const char *what);
	bool OperandCount(const BILDecodedInstruction &instruction, size_t count);
	void SetPosition(BILNode *node) const;
	bool AttachType(BILType *type, const BILDecodedInstruction &instruction);
	bool AttachConstant(BILNode *constant, const BILDecodedInstruction &instruction);
	bool CollectDecorationOperands(const BILOperandList &operands, size_t first, bool resolveIds,
	                               BILOperandList &parameters);
	/* Records one decoration on a node, declared or pending: FuncParamAttr
	 * operands add to the node's list, any other decoration replaces its
	 * operands. */
	void ApplyDecoration(BILNode *node, uint32_t id, uint32_t decoration, const BILOperandList &operands);
	bool MemberTarget(BILNode *target, uint32_t member, const char *what, BILDecorationMap **map,
	                  std::string **memberName);

  public:
	/* The handlers of the declaration table. */
	bool HandleUndef(const BILDecodedInstruction &instruction);
	bool HandleSourceContinued(const BILDecodedInstruction &instruction);
	bool HandleSource(const BILDecodedInstruction &instruction);
	bool HandleSourceExtension(const BILDecodedInstruction &instruction);
	bool HandleName(const BILDecodedInstruction &instruction);
	bool HandleMemberName(const BILDecodedInstruction &instruction);
	bool HandleString(const BILDecodedInstruction &instruction);
	bool HandleLine(const BILDecodedInstruction &instruction);
	bool HandleExtension(const BILDecodedInstruction &instruction);
	bool HandleExtInstImport(const BILDecodedInstruction &instruction);
	bool HandleExtInst(const BILDecodedInstruction &instruction);
	bool HandleMemoryModel(const BILDecodedInstruction &instruction);
	bool HandleEntryPoint(const BILDecodedInstruction &instruction);
	bool HandleExecutionMode(const BILDecodedInstruction &instruction);
	bool HandleCapability(const BILDecodedInstruction &instruction);
	bool HandleTypeVoid(const BILDecodedInstruction &instruction);
	bool HandleTypeBool(const BILDecodedInstruction &instruction);
	bool HandleTypeInt(const BILDecodedInstruction &instruction);
	bool HandleTypeFloat(const BILDecodedInstruction &instruction);
	bool HandleTypeVector(const BILDecodedInstruction &instruction);
	bool HandleTypeMatrix(const BILDecodedInstruction &instruction);
	bool HandleTypeImage(const BILDecodedInstruction &instruction);
	bool HandleTypeSampler(const BILDecodedInstruction &instruction);
	bool HandleTypeSampledImage(const BILDecodedInstruction &instruction);
	bool HandleTypeArray(const BILDecodedInstruction &instruction);
	bool HandleTypeStruct(const BILDecodedInstruction &instruction);
	bool HandleTypeOpaque(const BILDecodedInstruction &instruction);
	bool HandleTypePointer(const BILDecodedInstruction &instruction);
	bool HandleTypeFunction(const BILDecodedInstruction &instruction);
	bool HandleTypeEvent(const BILDecodedInstruction &instruction);
	bool HandleTypeReserveId(const BILDecodedInstruction &instruction);
	bool HandleTypeQueue(const BILDecodedInstruction &instruction);
	bool HandleTypePipe(const BILDecodedInstruction &instruction);
	bool HandleTypeForwardPointer(const BILDecodedInstruction &instruction);
	bool HandleConstantBool(const BILDecodedInstruction &instruction);
	bool HandleConstant(const BILDecodedInstruction &instruction);
	bool HandleConstantComposite(const BILDecodedInstruction &instruction);
	bool HandleConstantSampler(const BILDecodedInstruction &instruction);
	bool HandleConstantNull(const BILDecodedInstruction &instruction);
	bool HandleSpecConstantOp(const BILDecodedInstruction &instruction);
	bool HandleFunction(const BILDecodedInstruction &instruction);
	bool HandleFunctionParameter(const BILDecodedInstruction &instruction);
	bool HandleFunctionEnd(const BILDecodedInstruction &instruction);
	bool HandleVariable(const BILDecodedInstruction &instruction);
	bool HandleDecorate(const BILDecodedInstruction &instruction);
	bool HandleMemberDecorate(const BILDecodedInstruction &instruction);
	bool HandleDecorationGroup(const BILDecodedInstruction &instruction);
	bool HandleGroupDecorate(const BILDecodedInstruction &instruction);
	bool HandleGroupMemberDecorate(const BILDecodedInstruction &instruction);
	bool HandleLabel(const BILDecodedInstruction &instruction);
	bool HandleTerminator(const BILDecodedInstruction &instruction);
	bool HandleNoLine(const BILDecodedInstruction &instruction);
	bool HandleModuleProcessed(const BILDecodedInstruction &instruction);
	bool HandleTypeRayQuery(const BILDecodedInstruction &instruction);
	bool HandleTypeAccelerationStructure(const BILDecodedInstruction &instruction);
};

struct BILDeclarationRow
{
	uint32_t opcode;
	BILReader::Handler handler;
};

/* The declaration table: one row per opcode with its own handler. */
extern const BILDeclarationRow BILDeclarationTable[];
extern const size_t BILDeclarationTableSize;

/* Reads a stream into the module; false, with the reason in the module's
 * error list, when it cannot be read. */
bool BILReadStream(BILModule *module, const uint32_t *words, uint32_t wordCount);

#endif /* GLINTOR_SPIRV_BIL_READER_H */
