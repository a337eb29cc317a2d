/*
 * Tracks references between IR nodes in both directions: an operand names its target, and a use
 * record on the target's doubly linked list names the owner. BILRegisterUse and BILUnregisterUse
 * maintain those lists; operands own their literal payloads but merely carry a pointer to a use
 * record, while BILNode creates and deletes the records of its decoration operands. Replacement
 * starts at the old node: ReplaceAllUsesWith takes the head of the list and asks the record's
 * owner, through ReplaceUse, to redirect the operand and move the record. A record must leave one
 * list before it joins another.
 */
#include "bil_node.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bil_constants.h"
#include "bil_module.h"
#include "bil_types.h"

void BILAbort(const char *pszWhat)
{
	throw BILInternalError(std::string("internal error: ") + pszWhat);
}

/* ---- use records ------------------------------------------------------- */

void BILRegisterUse(BILNode *node, BILUse *use)
{
	if (node == nullptr)
	{
		return;
	}
	// A non-null usee means the record is still linked somewhere; linking it again would overwrite
	// next and prev and break the list it is on.
	if (use->usee != nullptr)
	{
		BILAbort("a use record is registered twice");
	}
	use->usee = node;
	use->next = nullptr;
	use->prev = node->lastUse;
	if (node->lastUse != nullptr)
	{
		node->lastUse->next = use;
	}
	else
	{
		node->firstUse = use;
	}
	node->lastUse = use;
}

// Does not move a record that is already linked: the caller unregisters it first, otherwise this
// aborts just as BILRegisterUse does.
void BILRegisterUseFirst(BILNode *node, BILUse *use)
{
	if (node == nullptr)
	{
		return;
	}
	if (use->usee != nullptr)
	{
		BILAbort("a use record is registered twice");
	}
	use->usee = node;
	use->prev = nullptr;
	use->next = node->firstUse;
	if (node->firstUse != nullptr)
	{
		node->firstUse->prev = use;
	}
	else
	{
		node->lastUse = use;
	}
	node->firstUse = use;
}

void BILUnregisterUse(BILUse *use)
{
	BILNode *node = use->usee;
	if (node == nullptr)
	{
		return;
	}
	// A record without a predecessor is the head, so the node's firstUse moves on instead; the
	// tail is handled the same way below. Removing the sole record leaves both ends null.
	if (use->prev != nullptr)
	{
		use->prev->next = use->next;
	}
	else
	{
		node->firstUse = use->next;
	}
	if (use->next != nullptr)
	{
		use->next->prev = use->prev;
	}
	else
	{
		node->lastUse = use->prev;
	}
	use->next = use->prev = nullptr;
	// Clearing usee is what lets the record be registered again and turns a second unregister into
	// a no-op.
	use->usee = nullptr;
}

// The record ends up at the tail of the list even when `node` is the one it was already on. With a
// null node it stays unregistered.
void BILMoveUse(BILUse *use, BILNode *node)
{
	BILUnregisterUse(use);
	BILRegisterUse(node, use);
}

void BILUseIterator::SkipToOperandUse()
{
	// `end` has to be null or a record at or after `current`; null makes the walk run to the tail
	// of the list.
	while (current != end && current->kind != BILUseOperand)
	{
		current = current->next;
	}
}

/* ---- operands ---------------------------------------------------------- */

static uint64_t CopyPayload(uint32_t kind, uint64_t value)
{
	// A zero value is passed through uncopied, so a wide or string operand can exist without a
	// payload, and deleting it later is harmless.
	if (kind == BILOperandWideLiteral && value != 0)
	{
		return reinterpret_cast<uint64_t>(new BILWideLiteral(*reinterpret_cast<const BILWideLiteral *>(value)));
	}
	if (kind == BILOperandString && value != 0)
	{
		const char *text = reinterpret_cast<const char *>(value);
		size_t length = std::strlen(text);
		// One byte more than strlen for the terminator: "abc" takes 4 bytes.
		char *copy = new char[length + 1];
		std::memcpy(copy, text, length + 1);
		return reinterpret_cast<uint64_t>(copy);
	}
	return value;
}

BILOperand::BILOperand(uint32_t kind, uint64_t value) : kind(kind), value(CopyPayload(kind, value))
{
}

BILOperand::BILOperand(const BILOperand &other)
{
	CopyFrom(other);
}

// Takes over the payload and the record pointer, and leaves the source a literal 0 so that its
// destructor frees nothing. Being noexcept lets a growing vector move its operands instead of
// duplicating their payloads.
BILOperand::BILOperand(BILOperand &&other) noexcept : kind(other.kind), value(other.value), use(other.use)
{
	other.kind = BILOperandLiteral;
	other.value = 0;
	other.use = nullptr;
}

BILOperand &BILOperand::operator=(const BILOperand &other)
{
	// Without this test, self-assignment would free the payload before copying it.
	if (this != &other)
	{
		FreePayload();
		CopyFrom(other);
	}
	return *this;
}

BILOperand &BILOperand::operator=(BILOperand &&other) noexcept
{
	if (this != &other)
	{
		FreePayload();
		kind = other.kind;
		value = other.value;
		use = other.use;
		other.kind = BILOperandLiteral;
		other.value = 0;
		other.use = nullptr;
	}
	return *this;
}

BILOperand::~BILOperand()
{
	FreePayload();
}

void BILOperand::CopyFrom(const BILOperand &other)
{
	kind = other.kind;
	value = CopyPayload(other.kind, other.value);
	// The copy points at the same use record as the source. A holder that keeps the copy must
	// clear or replace this pointer, as SetDecoration does, or two operands would claim one
	// record.
	use = other.use;
}

void BILOperand::FreePayload()
{
	// The payload types differ in how they were allocated, so each kind needs its own form of
	// delete. The use record is left alone here.
	if (kind == BILOperandWideLiteral)
	{
		delete reinterpret_cast<BILWideLiteral *>(value);
	}
	else if (kind == BILOperandString)
	{
		delete[] reinterpret_cast<char *>(value);
	}
	if (kind == BILOperandWideLiteral || kind == BILOperandString)
	{
		// Resetting to a literal 0 keeps a later call or the destructor from deleting the payload
		// twice.
		kind = BILOperandLiteral;
		value = 0;
	}
}

void FreeBILOperandPayload(BILOperand &operand)
{
	// Assigning a default operand frees the payload in the move assignment. It also drops the
	// `use` pointer without deleting the record, so a registered reference has to be unregistered
	// beforehand.
	operand = BILOperand();
}

BILOperand BILOperand::Node(const BILNode *node)
{
	return BILOperand(BILOperandNode, reinterpret_cast<uint64_t>(node));
}

BILOperand BILOperand::Literal(uint32_t word)
{
	return BILOperand(BILOperandLiteral, word);
}

BILOperand BILOperand::Wide(uint32_t low, uint32_t high, uint32_t width)
{
	// A local is enough, because the constructor copies the payload before this function returns.
	BILWideLiteral literal = {low, high, width};
	return BILOperand(BILOperandWideLiteral, reinterpret_cast<uint64_t>(&literal));
}

BILOperand BILOperand::String(const char *text)
{
	return BILOperand(BILOperandString, reinterpret_cast<uint64_t>(text));
}

void BILOperandList::PushString(const char *text)
{
	push_back(BILOperand::String(text));
}

void BILOperandList::PushLiteral(uint64_t value, uint32_t width)
{
	if (width <= 32)
	{
		push_back(BILOperand::Literal(static_cast<uint32_t>(value)));
	}
	else
	{
		// For example, value 0x100000002 with width 64 gives low 2 and high 1. The width is kept
		// so that WordCount and comparison can use it.
		push_back(BILOperand::Wide(static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32), width));
	}
}

std::string DecodeLiteralString(const uint32_t *words, uint32_t count)
{
	std::string text;
	for (uint32_t i = 0; i < count; i++)
	{
		for (uint32_t b = 0; b < 4; b++)
		{
			// The first character sits in the lowest byte, so the word 0x00636261 reads as "abc"
			// and stops at its zero byte.
			char c = static_cast<char>((words[i] >> (8 * b)) & 0xff);
			if (c == 0)
			{
				return text;
			}
			text.push_back(c);
		}
	}
	return text;
}

BILOperand BILOperand::FromLiteralString(const uint32_t *words, uint32_t count)
{
	// The temporary string lives until the end of the full expression, by which time String has
	// made its own copy.
	return String(DecodeLiteralString(words, count).c_str());
}

uint32_t EncodeLiteralStringWord(const char *text, uint32_t n)
{
	size_t length = std::strlen(text);
	uint32_t word = 0;
	for (uint32_t b = 0; b < 4; b++)
	{
		size_t at = 4 * static_cast<size_t>(n) + b;
		if (at < length)
		{
			// The cast through uint8_t stops a character of 0x80 or above from sign-extending into
			// the higher bytes. For "abcde" and n = 1 just 'e' is in range, which gives
			// 0x00000065.
			word |= static_cast<uint32_t>(static_cast<uint8_t>(text[at])) << (8 * b);
		}
	}
	return word;
}

// The use record takes no part in equality. Nodes compare by identity, not by content, and string
// operands need non-null text on both sides.
bool BILOperand::operator==(const BILOperand &other) const
{
	if (kind != other.kind)
	{
		return false;
	}
	switch (kind)
	{
	case BILOperandNode:
		return value == other.value;
	case BILOperandLiteral:
		return Word() == other.Word();
	case BILOperandWideLiteral:
		return Wide()->low == other.Wide()->low && Wide()->high == other.Wide()->high &&
		       Wide()->width == other.Wide()->width;
	case BILOperandString:
		return std::strcmp(Text(), other.Text()) == 0;
	default:
		return value == other.value;
	}
}

uint32_t BILOperand::WordCount() const
{
	switch (kind)
	{
	case BILOperandWideLiteral:
		// Rounds up to whole words: width 64 gives 95 / 32 = 2, and so does width 33.
		return (Wide()->width + 31) / 32;
	case BILOperandString:
		// Counts the terminating zero: "abc" gives 7 / 4 = 1 word, while "abcd" gives 8 / 4 = 2,
		// the second word being all zero.
		return static_cast<uint32_t>((std::strlen(Text()) + 4) / 4);
	default:
		return 1;
	}
}

// Sees through a reference to a boolean, integer or float constant and returns its low 32 bits, so
// callers can treat an inline literal and a constant id alike.
uint32_t BILOperand::LiteralValue() const
{
	if (kind == BILOperandNode)
	{
		const BILNode *node = GetNode();
		if (node != nullptr && node->kind == BILKindBoolConstant)
		{
			return static_cast<const BILBoolConstant *>(node)->value;
		}
		if (node != nullptr && node->kind == BILKindIntConstant)
		{
			return static_cast<uint32_t>(static_cast<const BILIntConstant *>(node)->bits);
		}
		if (node != nullptr && node->kind == BILKindFloatConstant)
		{
			return static_cast<uint32_t>(static_cast<const BILFloatConstant *>(node)->bits);
		}
		return Word();
	}
	if (kind == BILOperandWideLiteral)
	{
		return Wide()->low;
	}
	return Word();
}

bool BILOperandListsEqual(const BILOperandList &a, const BILOperandList &b)
{
	if (a.size() != b.size())
	{
		return false;
	}
	for (size_t i = 0; i < a.size(); i++)
	{
		if (a[i] != b[i])
		{
			return false;
		}
	}
	return true;
}

/* ---- decoration maps --------------------------------------------------- */

bool BILDecorationMap::Find(uint32_t decoration, const BILOperand **first) const
{
	// A decoration without operands is still present: the result is true while `first` is set to
	// null, which is why FindLiteral tests both.
	auto it = entries.find(decoration);
	if (first != nullptr)
	{
		*first = (it != entries.end() && !it->second.empty()) ? &it->second[0] : nullptr;
	}
	return it != entries.end();
}

bool BILDecorationMap::FindLiteral(uint32_t decoration, uint32_t *word) const
{
	const BILOperand *first = nullptr;
	if (!Find(decoration, &first) || first == nullptr)
	{
		return false;
	}
	*word = first->Word();
	return true;
}

void BILDecorationMap::Set(uint32_t decoration, const BILOperandList &operands)
{
	BILOperandList &list = entries[decoration];
	list = operands;
	for (BILOperand &operand : list)
	{
		// The copied operands still point at the source's records, which this map must not hold.
		operand.use = nullptr;
	}
}

bool BILDecorationMap::EntryEquals(const std::pair<const uint32_t, BILOperandList> &a,
                                   const std::pair<const uint32_t, BILOperandList> &b)
{
	return a.first == b.first && BILOperandListsEqual(a.second, b.second);
}

bool BILDecorationMap::Equals(const BILDecorationMap &other) const
{
	if (entries.size() != other.entries.size())
	{
		return false;
	}
	// Both maps iterate in ascending key order and have equal sizes, so one pass in step pairs the
	// entries, and testing one end is sufficient.
	for (auto a = entries.begin(), b = other.entries.begin(); a != entries.end(); ++a, ++b)
	{
		if (!EntryEquals(*a, *b))
		{
			return false;
		}
	}
	return true;
}

uint32_t BILDecorationMap::CountWithoutLayout() const
{
	uint32_t count = 0;
	for (const auto &entry : entries)
	{
		if (entry.first != BILDecorationOffset && entry.first != BILDecorationArrayStride &&
		    entry.first != BILDecorationMatrixStride)
		{
			count++;
		}
	}
	return count;
}

/* ---- the node base ----------------------------------------------------- */

/* One counter for the whole process: modules built on different threads
 * still give each node a distinct, growing serial. */
static std::atomic<uint32_t> s_nodeCounter{0};

uint32_t BILTakeSerial()
{
	// Relaxed order suffices: the atomic increment alone makes the values distinct, and no other
	// data is published through the counter.
	return s_nodeCounter.fetch_add(1, std::memory_order_relaxed);
}

uint32_t BILPeekSerial()
{
	return s_nodeCounter.load(std::memory_order_relaxed);
}

BILNode::BILNode(uint32_t kind) : kind(kind), serial(BILTakeSerial())
{
}

// The copy gets a fresh serial and starts with no module, no result id and an empty use list,
// since references to the original do not refer to it. Decorations go through CopyDecorationsFrom
// so that the copy registers records of its own.
BILNode::BILNode(const BILNode &other)
	: kind(other.kind), serial(BILTakeSerial()), name(other.name), linkName(other.linkName), lineFile(other.lineFile),
	  line(other.line), column(other.column)
{
	CopyDecorationsFrom(other.decorations);
}

BILNode::~BILNode()
{
	// Derived parts are already destroyed at this point, so the module sees a plain BILNode here
	// and virtual calls reach the base versions.
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
	DropDecorationUses();
}

BILType *BILNode::GetType() const
{
	BILAbort("GetType on a node without a type");
}

BILType *BILValue::GetType() const
{
	BILAbort("GetType on an abstract value");
}

// Aborts because falling back on BILNode::Clone would slice a value down to its base.
BILNode *BILValue::Clone() const
{
	BILAbort("Clone of an abstract value");
}

BILNode *BILNode::Clone() const
{
	return new BILNode(*this);
}

void BILNode::ReplaceUse(BILUse *use, BILNode *newNode)
{
	ReplaceDecorationUse(use, newNode);
}

// Finds the operand from the record itself: `index` is the decoration number and `index2` the
// position in its operand list. The record is reused for the new target, or deleted when there is
// none, leaving a null reference.
void BILNode::ReplaceDecorationUse(BILUse *use, BILNode *newNode)
{
	if (use->kind != BILUseDecorationOperand)
	{
		BILAbort("a use record of a kind its owner does not hold");
	}
	auto entry = decorations.entries.find(static_cast<uint32_t>(use->index));
	if (entry == decorations.entries.end() || use->index2 >= entry->second.size())
	{
		BILAbort("a decoration use record without its decoration");
	}
	BILOperand &operand = entry->second[use->index2];
	BILUse *kept = nullptr;
	if (operand.IsNode() && operand.GetNode() != nullptr && operand.use != nullptr)
	{
		kept = operand.use;
		// Has to happen before the assignment below, which overwrites the operand's pointer to the
		// record.
		BILUnregisterUse(kept);
	}
	operand = BILOperand::Node(nullptr);
	if (newNode == nullptr)
	{
		delete kept;
		return;
	}
	if (kept == nullptr)
	{
		kept = new BILUse(BILUseDecorationOperand, this, use->index, use->index2);
	}
	operand.value = reinterpret_cast<uint64_t>(newNode);
	operand.use = kept;
	BILRegisterUse(newNode, kept);
	hasDecorationReferences = 1;
}

// Moves each decoration record to the tail of its target's list, so they end up there in ascending
// decoration order and then operand order.
void BILNode::RelinkUses()
{
	if (!hasDecorationReferences)
	{
		return;
	}
	for (auto &entry : decorations.entries)
	{
		for (BILOperand &operand : entry.second)
		{
			if (operand.IsNode() && operand.GetNode() != nullptr && operand.use != nullptr)
			{
				BILMoveUse(operand.use, operand.GetNode());
			}
		}
	}
}

bool BILNode::Equals(const BILNode &other) const
{
	return kind == other.kind && decorations.Equals(other.decorations);
}

size_t BILNode::UniqueHash() const
{
	// Hashing the kind alone agrees with Equals, as equal nodes share a kind; nodes that differ
	// just in decorations collide and are told apart there.
	return std::hash<uint32_t>()(kind);
}

void BILDropOperandUses(const BILNode *owner, BILOperandList &operands)
{
	for (BILOperand &operand : operands)
	{
		if (operand.IsNode() && operand.use != nullptr)
		{
			// Unlinking writes to the referenced node and to neighbouring records, so an owner in
			// teardown skips it. The record is deleted either way, since the owner holds it.
			if (!owner->inTeardown)
			{
				BILUnregisterUse(operand.use);
			}
			delete operand.use;
			operand.use = nullptr;
		}
	}
}

BILType *BILAsType(BILNode *node)
{
	if (node != nullptr && !BILIsTypeKind(node->kind))
	{
		BILAbort("a type reference replaced by a node that is not a type");
	}
	return static_cast<BILType *>(node);
}

void BILNode::RemoveDecoration(uint32_t decoration)
{
	auto entry = decorations.entries.find(decoration);
	if (entry == decorations.entries.end())
	{
		return;
	}
	// The flag says that references may exist; it stays set here even when the last one goes.
	if (hasDecorationReferences)
	{
		BILDropOperandUses(this, entry->second);
	}
	decorations.entries.erase(entry);
}

void BILNode::DropDecorationUses()
{
	if (!hasDecorationReferences)
	{
		return;
	}
	for (auto &entry : decorations.entries)
	{
		BILDropOperandUses(this, entry.second);
	}
	hasDecorationReferences = 0;
}

void BILNode::SetDecoration(uint32_t decoration, const BILOperandList &operands)
{
	// Drops the old entry's records before its operands are replaced. `operands` must therefore
	// not be this node's own list for the same decoration, which is erased here.
	RemoveDecoration(decoration);
	BILOperandList &list = decorations.entries[decoration];
	list = operands;
	for (uint32_t i = 0; i < list.size(); i++)
	{
		BILOperand &operand = list[i];
		// Forgets the source's record; a node operand gets one owned by this node, carrying the
		// decoration number and position that ReplaceDecorationUse looks up.
		operand.use = nullptr;
		if (operand.IsNode() && operand.GetNode() != nullptr)
		{
			operand.use = new BILUse(BILUseDecorationOperand, this, static_cast<int32_t>(decoration), i);
			BILRegisterUse(operand.GetNode(), operand.use);
			hasDecorationReferences = 1;
		}
	}
}

void BILNode::CopyDecorationsFrom(const BILDecorationMap &map)
{
	if (&map == &decorations)
	{
		return;
	}
	/* The source may be this node's own map only through the check above;
	 * take a copy in case it belongs to a node that refers to us. */
	BILDecorationMap source = map;
	while (!decorations.entries.empty())
	{
		RemoveDecoration(decorations.entries.begin()->first);
	}
	hasDecorationReferences = 0;
	for (const auto &entry : source.entries)
	{
		SetDecoration(entry.first, entry.second);
	}
}

// The literal wins over the id form; an AlignmentId naming an integer constant 16 yields 16.
// `alignment` is left untouched when the result is false.
bool BILNode::GetAlignment(uint32_t *alignment) const
{
	if (decorations.FindLiteral(BILDecorationAlignment, alignment))
	{
		return true;
	}
	const BILOperand *first = nullptr;
	if (decorations.Find(BILDecorationAlignmentId, &first) && first != nullptr)
	{
		*alignment = first->LiteralValue();
		return true;
	}
	return false;
}

bool BILNode::IsExported() const
{
	auto entry = decorations.entries.find(BILDecorationLinkageAttributes);
	// Operand 1 holds the linkage type, so an entry with fewer than two operands does not count as
	// exported.
	return entry != decorations.entries.end() && entry->second.size() >= 2 &&
	       entry->second[1].Word() == BILLinkageExport;
}

void BILNode::ReplaceAllUsesWith(BILNode *newNode)
{
	if (newNode == this)
	{
		return;
	}
	while (firstUse != nullptr)
	{
		BILUse *use = firstUse;
		use->owner->ReplaceUse(use, newNode);
		// The loop ends only if each call takes its record off this list, so an owner that leaves
		// it at the head is caught here instead of looping forever.
		if (firstUse == use)
		{
			BILAbort("ReplaceUse left its record on the old node");
		}
	}
}

void BILNode::ReplaceOperandUsesWith(BILNode *newNode)
{
	if (newNode == this)
	{
		return;
	}
	for (BILUse *use = firstUse; use != nullptr;)
	{
		// Read before ReplaceUse, which may move the record to another node's list or delete it.
		BILUse *next = use->next;
		if (use->kind == BILUseOperand)
		{
			use->owner->ReplaceUse(use, newNode);
		}
		use = next;
	}
}

bool BILNode::HasOperandUse() const
{
	for (const BILUse *use = firstUse; use != nullptr; use = use->next)
	{
		if (use->kind == BILUseOperand)
		{
			return true;
		}
	}
	return false;
}

uint32_t BILNode::UseCount() const
{
	uint32_t count = 0;
	for (const BILUse *use = firstUse; use != nullptr; use = use->next)
	{
		count++;
	}
	return count;
}

bool BILNodeHasType(const BILNode *node)
{
	if (node == nullptr)
	{
		return false;
	}
	uint32_t kind = node->kind;
	return BILIsConstantKind(kind) || kind == BILKindVariable || kind == BILKindFunction || kind == BILKindEntryPoint ||
	       kind == BILKindParameter || kind == BILKindInstruction;
}

const char *BILDefaultNamePrefix(uint32_t kind)
{
	if (kind == BILKindString)
	{
		return "String";
	}
	if (BILIsTypeKind(kind))
	{
		return "Type";
	}
	if (BILIsConstantKind(kind))
	{
		return "Const";
	}
	switch (kind)
	{
	case BILKindForwardReference:
	case BILKindInstruction:
		return "R";
	case BILKindVariable:
		return "Var";
	case BILKindFunction:
		return "Func";
	case BILKindEntryPoint:
		return "EntryPoint";
	case BILKindParameter:
		return "Arg";
	case BILKindBlock:
		return "L";
	case BILKindExtInstSet:
		return "ExtInstSet";
	default:
		return "Unknown";
	}
}

void BILNode::AssignDefaultName()
{
	// Needs the result id to be assigned already: a struct type with id 12 becomes "Type-12" and
	// its unnamed members "Type-12.0", "Type-12.1". Names already present are kept.
	if (name.empty())
	{
		/* Written in place: every unnamed node of a module takes one, and
		 * the temporaries of a concatenation cost more than the name. */
		char digits[16];
		// The largest 32-bit id has 10 digits, so 16 characters always hold it.
		char *end = std::to_chars(digits, digits + sizeof(digits), resultId).ptr;
		name.assign(BILDefaultNamePrefix(kind)).append(1, '-').append(digits, end);
	}
	if (kind == BILKindStructType)
	{
		BILStructType *structType = static_cast<BILStructType *>(this);
		size_t count = structType->SubTypeCount();
		if (structType->memberNames.size() < count)
		{
			structType->memberNames.resize(count);
		}
		for (size_t i = 0; i < count; i++)
		{
			if (structType->memberNames[i].empty())
			{
				structType->memberNames[i] = name + "." + std::to_string(i);
			}
		}
	}
}

BILForwardReference::~BILForwardReference() = default;
BILDecorationGroup::~BILDecorationGroup() = default;
