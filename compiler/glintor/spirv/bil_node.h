/*
 * The node base of the SPIR-V-level IR: every entity SPIR-V gives a result id
 * is a BILNode. A reference from one node to another is registered in the
 * referenced node through a use record (BILUse), kept in an intrusive list,
 * so that "who refers to me" is answered without a scan and replacing a node
 * everywhere costs time in proportion to its uses only.
 */
#ifndef GLINTOR_SPIRV_BIL_NODE_H
#define GLINTOR_SPIRV_BIL_NODE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "spirv_numbers.h"

class BILModule;
class BILNode;
class BILNodeArena;
class BILType;
class BILString;
class BILVariable;
struct BILAccessRecord;

/* A broken internal invariant. Malformed SPIR-V from an application can
 * still reach one (an id of the wrong kind that a check upstream let pass),
 * so it rejects the compile instead of ending the process: the compile
 * driver and the exports catch it, record the message in the module's error
 * list and return their failure answer. */
class BILInternalError : public std::runtime_error
{
  public:
	explicit BILInternalError(const std::string &what) : std::runtime_error(what) {}
};

/* Throws BILInternalError with the text. */
[[noreturn]] void BILAbort(const char *pszWhat);
[[noreturn]] inline void BILAbort(const std::string &what)
{
	BILAbort(what.c_str());
}

/* One registered reference from `owner` to the node whose use list holds it.
 * Every instruction operand has one, so it is kept to 48 bytes: the
 * pointers first, then the four words, and no virtual table, since nothing
 * derives from it. */
struct BILUse
{
	BILUse *next = nullptr;
	BILUse *prev = nullptr;
	BILNode *owner = nullptr;
	/* The node whose list holds the record; none while unregistered. */
	BILNode *usee = nullptr;
	uint32_t kind = 0;
	int32_t index = 0;
	uint32_t index2 = 0;
	uint32_t mode = 0;

	BILUse() = default;
	BILUse(uint32_t kind, BILNode *owner, int32_t index, uint32_t index2 = 0)
		: owner(owner), kind(kind), index(index), index2(index2)
	{
	}
	BILUse(const BILUse &) = delete;
	BILUse &operator=(const BILUse &) = delete;
};
static_assert(sizeof(BILUse) == 48, "a use record is four pointers and four words");

/* Appends the record to the node's use list (nothing for no node). */
void BILRegisterUse(BILNode *node, BILUse *use);
/* Takes the record off the list it is on, if any, and clears its links. */
void BILUnregisterUse(BILUse *use);
/* Puts the record at the head of the node's use list instead. */
void BILRegisterUseFirst(BILNode *node, BILUse *use);
/* Unregisters the record and registers it with the new node. */
void BILMoveUse(BILUse *use, BILNode *node);

/* Payload of a wide literal. */
struct BILWideLiteral
{
	uint32_t low;
	uint32_t high;
	uint32_t width;
};

/* A tagged operand: a node reference, a literal word, a wide literal or a
 * literal string; kinds 2 and 3 own their payload. */
class BILOperand
{
  public:
	uint32_t kind = BILOperandLiteral;
	uint64_t value = 0;
	BILUse *use = nullptr;

	BILOperand() = default;
	/* For kinds 2 and 3 `value` points at a payload, which is copied. */
	BILOperand(uint32_t kind, uint64_t value);
	BILOperand(const BILOperand &other);
	BILOperand(BILOperand &&other) noexcept;
	BILOperand &operator=(const BILOperand &other);
	BILOperand &operator=(BILOperand &&other) noexcept;
	~BILOperand();

	static BILOperand Node(const BILNode *node);
	static BILOperand Literal(uint32_t word);
	static BILOperand Wide(uint32_t low, uint32_t high, uint32_t width);
	static BILOperand String(const char *text);
	/* A kind-3 operand from SPIR-V words: bytes least significant first, up
	 * to the first zero byte or the end of the words. */
	static BILOperand FromLiteralString(const uint32_t *words, uint32_t count);

	bool operator==(const BILOperand &other) const;
	bool operator!=(const BILOperand &other) const { return !(*this == other); }

	bool IsNode() const { return kind == BILOperandNode; }
	/* The referenced node (none for other kinds). */
	BILNode *GetNode() const { return kind == BILOperandNode ? reinterpret_cast<BILNode *>(value) : nullptr; }
	uint32_t Word() const { return static_cast<uint32_t>(value); }
	const BILWideLiteral *Wide() const
	{
		return kind == BILOperandWideLiteral ? reinterpret_cast<const BILWideLiteral *>(value) : nullptr;
	}
	const char *Text() const { return kind == BILOperandString ? reinterpret_cast<const char *>(value) : nullptr; }

	uint32_t WordCount() const;
	uint32_t LiteralValue() const;
	/* A literal's word; an integer or float constant's low 32 bits; another
	 * constant's boolean value (bil_module_queries.cpp). */
	uint32_t IntegerValue() const;

  private:
	void FreePayload();
	void CopyFrom(const BILOperand &other);
};

/* Frees the payload of a kind-2 or kind-3 operand and makes it a literal 0. */
void FreeBILOperandPayload(BILOperand &operand);
/* Decodes a literal string from SPIR-V words (up to the first zero byte). */
std::string DecodeLiteralString(const uint32_t *words, uint32_t count);
/* Word n of a string written as SPIR-V: bytes 4n to 4n+3, zero past the end. */
uint32_t EncodeLiteralStringWord(const char *text, uint32_t n);

class BILOperandList : public std::vector<BILOperand>
{
  public:
	using std::vector<BILOperand>::vector;
	void PushBack(const BILOperand &operand) { push_back(operand); }
	/* Appends a string operand holding a copy of the text. */
	void PushString(const char *text);
	/* Appends a literal word for a width of at most 32 bits, else a wide
	 * literal of the value and width. */
	void PushLiteral(uint64_t value, uint32_t width);
	/* The mask word, then the Aligned literal and the scope ids the record
	 * holds (bil_memory_access.cpp); nothing for an empty record when
	 * dropWhenEmpty is set. */
	void AppendMemoryOperands(const BILAccessRecord &record, bool dropWhenEmpty);
};

bool BILOperandListsEqual(const BILOperandList &a, const BILOperandList &b);

/* Decoration number to operands, iterated in ascending decoration order. */
class BILDecorationMap
{
  public:
	std::map<uint32_t, BILOperandList> entries;

	/* Whether the decoration is present; `first` gets its first operand when
	 * it has one (none otherwise). */
	bool Find(uint32_t decoration, const BILOperand **first = nullptr) const;
	/* Present and with a first operand: its literal word in *word. */
	bool FindLiteral(uint32_t decoration, uint32_t *word) const;
	/* Inserts or replaces the entry with a copy; registers no uses. */
	void Set(uint32_t decoration, const BILOperandList &operands);
	bool Equals(const BILDecorationMap &other) const;
	static bool EntryEquals(const std::pair<const uint32_t, BILOperandList> &a,
	                        const std::pair<const uint32_t, BILOperandList> &b);
	uint32_t CountWithoutLayout() const;
	size_t size() const { return entries.size(); }
	bool empty() const { return entries.empty(); }
};

/* Takes the next value of the process-wide node counter. */
uint32_t BILTakeSerial();
/* The value the next node will take (for tests and diagnostics). */
uint32_t BILPeekSerial();

/* A module holds a node per result id, and a large module's nodes stay in
 * memory through the whole compile: the fields are ordered so that no
 * padding falls between them (192 bytes rather than 216), with what every
 * walk over the nodes reads (kind, id, serial, names) at the front. */
class BILNode
{
  public:
	BILModule *module = nullptr;
	uint32_t kind;
	uint32_t resultId = 0;
	uint32_t serial;
	/* Where the node stands in its module's node list, UINT32_MAX when in
	 * none (BILNodeList). */
	uint32_t listSlot = UINT32_MAX;
	std::string name;
	std::string linkName;
	BILDecorationMap decorations;
	BILString *lineFile = nullptr;
	BILUse *firstUse = nullptr;
	BILUse *lastUse = nullptr;
	/* Bookkeeping of the module: the hash under which a type or constant
	 * sits in the uniquing index, and (listIndex) the place in the list of
	 * the node's kind. */
	size_t uniqueKey = 0;
	uint32_t line = 0;
	uint32_t column = 0;
	uint32_t listIndex = UINT32_MAX;
	uint8_t inTeardown = 0;
	uint8_t hasDecorationReferences = 0;
	bool inUniqueIndex = false;

	explicit BILNode(uint32_t kind);
	BILNode(const BILNode &other);
	BILNode &operator=(const BILNode &) = delete;

	/* A node comes from the heap, or from its module's arena through
	 * new (module->arena) T(...), which the module must outlive the node
	 * in. A word before the node says which, so that delete is the same
	 * for both. */
	static void *operator new(size_t size);
	static void *operator new(size_t size, BILNodeArena &arena);
	static void operator delete(void *memory, size_t size);
	static void operator delete(void *memory, BILNodeArena &arena);

	/* Slot 0: the node's type; aborts for nodes that have none. */
	virtual BILType *GetType() const;
	/* Slot 1: make the reference `use` registers point to newNode. */
	virtual void ReplaceUse(BILUse *use, BILNode *newNode);
	/* Slot 2: register the node's own records again. */
	virtual void RelinkUses();
	/* Slot 3: equality used for uniquing. */
	virtual bool Equals(const BILNode &other) const;
	/* Slot 4: a new node of the same class, in no module. */
	virtual BILNode *Clone() const;
	/* Slots 5 and 6. */
	virtual ~BILNode();
	/* A hash consistent with Equals over the fields that the uniquing index
	 * keys on (decorations are left out: Equals checks them). */
	virtual size_t UniqueHash() const;

	void SetDecoration(uint32_t decoration, const BILOperandList &operands);
	void RemoveDecoration(uint32_t decoration);
	void CopyDecorationsFrom(const BILDecorationMap &map);
	/* The Alignment literal, else the AlignmentId constant's value. */
	bool GetAlignment(uint32_t *alignment) const;
	bool IsExported() const;

	void ReplaceAllUsesWith(BILNode *newNode);
	void ReplaceOperandUsesWith(BILNode *newNode);
	bool HasOperandUse() const;
	uint32_t UseCount() const;

	void AssignDefaultName();

	/* Pass utilities (passes/bil_pass_utils.cpp). The uses by instructions
	 * (as an operand or the result type), in use-list order, taken at the
	 * call so that the caller may change them. */
	std::vector<BILUse *> OperandUses() const;
	/* Brings the access chains on this pointer in line with its pointer
	 * type: each chain whose reached type or storage class differs gets
	 * the pointer to the reached type in this storage class, and so on down
	 * its own chains. */
	void PropagatePointerStorageClass();

	/* Instruction services (bil_matcher.cpp). The value converted to the
	 * integer type: the value itself when it has that type, else a
	 * conversion placed right after the value's instruction (unplaced when
	 * the value is no instruction). */
	static BILNode *InsertConvertToInt(BILType *target, BILNode *value);
	/* Redirects the access chains on this node whose indices, appended to
	 * `path`, match `wanted` (-1 accepts any index) to `replacement`; each
	 * chain replaced or passed through is listed once in `replaced`, the
	 * latest at the end. */
	void RedirectAccessChains(std::vector<BILNode *> &path, BILNode *replacement, const std::vector<int64_t> &wanted,
	                          std::vector<BILNode *> &replaced);

  protected:
	/* The base behaviour of slot 1 for a decoration-operand record. */
	void ReplaceDecorationUse(BILUse *use, BILNode *newNode);
	/* Unregisters and deletes every decoration-operand record. */
	void DropDecorationUses();
};

/* Unregisters (unless the owner is in teardown) and deletes the use record
 * of every node operand of an owner's operand list. */
void BILDropOperandUses(const BILNode *owner, BILOperandList &operands);
/* The node as a type; aborts for a node of another kind (none passes). */
BILType *BILAsType(BILNode *node);

/* Whether GetType answers for the node (constants, variables, functions,
 * entry points, parameters, instructions). */
bool BILNodeHasType(const BILNode *node);

/* Default name prefix of a node kind. */
const char *BILDefaultNamePrefix(uint32_t kind);

/* Iterates a use list from a record to an end record. */
struct BILUseIterator
{
	BILUse *current;
	BILUse *end;
	void SkipToOperandUse();
};

/* The abstract base of the value nodes. */
class BILValue : public BILNode
{
  public:
	using BILNode::BILNode;
	BILType *GetType() const override;
	BILNode *Clone() const override;

	/* Resource tracing (bil_memory_access.cpp). CollectResourceVariables adds
	 * each UniformConstant or TileImageEXT variable the value is loaded from
	 * once; it answers false, with the reason in the module's error list,
	 * when the trace meets an instruction that cannot carry a resource,
	 * since the value comes from the application's SPIR-V. */
	bool CollectResourceVariables(std::vector<BILVariable *> &variables);
	/* An access chain reaching a RowMajor matrix; false for anything else. */
	bool ReachesRowMajorMatrix() const;
	bool IsPointerToMatrix() const;
};

/* An id used before its declaration; the reader replaces it. It collects the
 * member names and member decorations given before a struct arrives. */
class BILForwardReference : public BILValue
{
  public:
	std::vector<std::string> memberNames;
	std::vector<BILDecorationMap> memberDecorations;

	BILForwardReference() : BILValue(BILKindForwardReference) {}
	BILForwardReference(const BILForwardReference &other) = default;
	BILNode *Clone() const override { return new BILForwardReference(*this); }
	~BILForwardReference() override;
};

class BILDecorationGroup : public BILNode
{
  public:
	BILDecorationGroup() : BILNode(BILKindDecorationGroup) {}
	BILDecorationGroup(const BILDecorationGroup &other) = default;
	BILNode *Clone() const override { return new BILDecorationGroup(*this); }
	~BILDecorationGroup() override;
};

/* An instruction's operand slot: the operand and the use record that
 * registers it while it refers to a node. */
struct BILOperandSlot
{
	BILOperand operand;
	BILUse use;
};

/* hash combining for UniqueHash */
inline size_t BILHashMix(size_t seed, size_t value)
{
	return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

#endif /* GLINTOR_SPIRV_BIL_NODE_H */
