/*
 * Constants: equality, cloning and replacement per class, the uniquing
 * getters, and the value helpers the translation uses.
 */
#include "bil_constants.h"

#include <cmath>
#include <cstring>

#include "bil_function.h"
#include "bil_module.h"
#include "bil_types.h"

/* ---- the constant base -------------------------------------------------- */

BILConstant::BILConstant(uint32_t kind, BILType *type, uint8_t isSpec)
	: BILValue(kind), type(type), typeUse(BILUseConstantType, this, 0), isSpec(isSpec)
{
	// The record is a member of this constant, and the type's use list links to it directly, so it
	// has to be unlinked before the constant's memory goes.
	BILRegisterUse(type, &typeUse);
}

BILConstant::BILConstant(const BILConstant &other)
	: BILValue(other), type(other.type), typeUse(BILUseConstantType, this, 0), isSpec(other.isSpec)
{
	// The copy gets a record of its own instead of the source's: a record is one link in the
	// type's list and stands for one owner.
	BILRegisterUse(type, &typeUse);
}

BILConstant::~BILConstant()
{
	// In a teardown the type may be destroyed before this constant, so its use list is not
	// touched.
	if (!inTeardown)
	{
		BILUnregisterUse(&typeUse);
	}
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
}

BILNode *BILConstant::Clone() const
{
	// Each concrete constant class overrides this with its own copy constructor. A copy made here
	// would lose the subclass's value, hence the abort.
	BILAbort("Clone of the abstract constant");
}

// The type's record is recognised by its address; any other record goes to the base class. Null is
// accepted as the new type, so code that reads the type afterwards has to allow for none, as
// ValueAsFloat does.
void BILConstant::ReplaceUse(BILUse *use, BILNode *newNode)
{
	if (use == &typeUse)
	{
		if (newNode != nullptr && !BILIsTypeKind(newNode->kind))
		{
			BILAbort("a constant's type replaced by a node that is not a type");
		}
		type = static_cast<BILType *>(newNode);
		BILMoveUse(&typeUse, newNode);
		// The type is part of both UniqueHash and Equals, so the module's index must learn of the
		// change, or a later getter could miss this constant.
		if (module != nullptr)
		{
			module->Reindex(this);
		}
		return;
	}
	BILNode::ReplaceUse(use, newNode);
}

void BILConstant::RelinkUses()
{
	BILMoveUse(&typeUse, type);
	BILNode::RelinkUses();
}

bool BILConstant::Equals(const BILNode &other) const
{
	// This check comes first because the OwnFieldsEqual overrides cast the other constant to their
	// own class without testing its kind.
	if (!BILNode::Equals(other))
	{
		return false;
	}
	const BILConstant &o = static_cast<const BILConstant &>(other);
	// Types are compared by address: two separate type nodes of the same shape make their
	// constants different.
	return type == o.type && isSpec == o.isSpec && OwnFieldsEqual(o);
}

// Mixes in the same fields that Equals compares here. OwnFieldsHash may be coarser than
// OwnFieldsEqual (it is 0 for classes that don't override it), which costs collisions but not
// correctness. The reverse, a hash that differs between equal constants, would break the uniquing.
size_t BILConstant::UniqueHash() const
{
	size_t hash = BILHashMix(kind, std::hash<const void *>()(type));
	return BILHashMix(BILHashMix(hash, isSpec), OwnFieldsHash());
}

bool BILBoolConstant::OwnFieldsEqual(const BILConstant &other) const
{
	return value == static_cast<const BILBoolConstant &>(other).value;
}

bool BILIntConstant::OwnFieldsEqual(const BILConstant &other) const
{
	return bits == static_cast<const BILIntConstant &>(other).bits;
}

bool BILFloatConstant::OwnFieldsEqual(const BILConstant &other) const
{
	// Comparing patterns rather than numbers keeps 0.0 and -0.0 apart and lets a NaN equal another
	// of the same bits, which a float comparison would not do.
	return bits == static_cast<const BILFloatConstant &>(other).bits;
}

bool BILSamplerConstant::OwnFieldsEqual(const BILConstant &other) const
{
	const BILSamplerConstant &o = static_cast<const BILSamplerConstant &>(other);
	return addressingMode == o.addressingMode && normalized == o.normalized && filterMode == o.filterMode;
}

/* ---- composites --------------------------------------------------------- */

BILCompositeConstant::BILCompositeConstant(BILType *type, const std::vector<BILNode *> &list, uint8_t isSpec)
	: BILConstant(BILKindCompositeConstant, type, isSpec)
{
	SetConstituents(list);
}

BILCompositeConstant::BILCompositeConstant(const BILCompositeConstant &other) : BILConstant(other)
{
	SetConstituents(other.constituents);
}

BILCompositeConstant::~BILCompositeConstant()
{
	for (BILUse *use : constituentUses)
	{
		// Outside a teardown each record is unlinked before it is freed, spare ones included; the
		// constituents' lists would otherwise keep a dangling link.
		if (!inTeardown)
		{
			BILUnregisterUse(use);
		}
		delete use;
	}
}

void BILCompositeConstant::SetConstituents(const std::vector<BILNode *> &list)
{
	// All records leave their old lists before the new nodes are linked. Going from four
	// constituents to two thus leaves records 2 and 3 unlinked, ready for when the composite grows
	// again.
	for (BILUse *use : constituentUses)
	{
		BILUnregisterUse(use);
	}
	/* Records are never removed: a composite that shrinks keeps spare ones. */
	while (constituentUses.size() < list.size())
	{
		// A record's index is its position in the vector and stays so for life; ReplaceUse relies
		// on it to find the constituent to change.
		constituentUses.push_back(new BILUse(BILUseConstituent, this, static_cast<int32_t>(constituentUses.size())));
	}
	constituents = list;
	for (size_t i = 0; i < constituents.size(); i++)
	{
		BILRegisterUse(constituents[i], constituentUses[i]);
	}
	if (module != nullptr)
	{
		module->Reindex(this);
	}
}

// Changes one element in place. The field and its record must move together: the field gives the
// value, the record is how the node finds its users.
void BILCompositeConstant::SetConstituent(uint32_t i, BILNode *node)
{
	if (i >= constituents.size())
	{
		BILAbort("SetConstituent beyond the constituents");
	}
	constituents[i] = node;
	BILMoveUse(constituentUses[i], node);
	if (module != nullptr)
	{
		module->Reindex(this);
	}
}

void BILCompositeConstant::ReplaceUse(BILUse *use, BILNode *newNode)
{
	if (use->kind == BILUseConstituent)
	{
		SetConstituent(static_cast<uint32_t>(use->index), newNode);
		return;
	}
	BILConstant::ReplaceUse(use, newNode);
}

void BILCompositeConstant::RelinkUses()
{
	for (size_t i = 0; i < constituents.size(); i++)
	{
		BILMoveUse(constituentUses[i], constituents[i]);
	}
	BILConstant::RelinkUses();
}

bool BILCompositeConstant::OwnFieldsEqual(const BILConstant &other) const
{
	// Compares node addresses, not values: composites over two distinct nodes that both hold 1 are
	// unequal.
	return constituents == static_cast<const BILCompositeConstant &>(other).constituents;
}

size_t BILCompositeConstant::OwnFieldsHash() const
{
	size_t hash = constituents.size();
	for (const BILNode *node : constituents)
	{
		hash = BILHashMix(hash, std::hash<const void *>()(node));
	}
	return hash;
}

/* ---- specialization-constant operations --------------------------------- */

static bool RefersToValue(const BILOperand &operand)
{
	// Literals, null nodes and nodes that are not values, such as types, get no use record, so a
	// replacement that walks use records does not reach them.
	return operand.IsNode() && operand.GetNode() != nullptr && BILIsValueKind(operand.GetNode()->kind);
}

BILSpecConstantOp::BILSpecConstantOp(BILType *type, uint32_t opcode, const BILOperandList &list)
	: BILConstant(BILKindSpecConstantOp, type, 1), opcode(opcode)
{
	SetOperands(list);
}

BILSpecConstantOp::BILSpecConstantOp(const BILSpecConstantOp &other) : BILConstant(other), opcode(other.opcode)
{
	SetOperands(other.operands);
}

BILSpecConstantOp::~BILSpecConstantOp()
{
	DropOperandUses();
}

void BILSpecConstantOp::DropOperandUses()
{
	BILDropOperandUses(this, operands);
}

void BILSpecConstantOp::RegisterOperandUses()
{
	for (size_t i = 0; i < operands.size(); i++)
	{
		BILOperand &operand = operands[i];
		// Cleared first, so that an operand taken from another node's list cannot leave this one
		// pointing at that node's record.
		operand.use = nullptr;
		if (RefersToValue(operand))
		{
			operand.use = new BILUse(BILUseSpecOperand, this, static_cast<int32_t>(i));
			BILRegisterUse(operand.GetNode(), operand.use);
		}
	}
}

void BILSpecConstantOp::SetOperands(const BILOperandList &list)
{
	/* The list may be our own operands (copy construction of a node that
	 * refers to us is not possible, but a caller may pass them back). */
	BILOperandList copy = list;
	// The old records are reachable through the old operands alone, so they are dropped before the
	// list is overwritten.
	DropOperandUses();
	operands = std::move(copy);
	RegisterOperandUses();
	if (module != nullptr)
	{
		module->Reindex(this);
	}
}

// Reuses the operand's record where it can. When the new node is null or not a value the record is
// deleted, and since it is normally the one passed in, the caller must not read it after the call.
void BILSpecConstantOp::ReplaceUse(BILUse *use, BILNode *newNode)
{
	if (use->kind != BILUseSpecOperand)
	{
		BILConstant::ReplaceUse(use, newNode);
		return;
	}
	BILOperand &operand = operands.at(static_cast<size_t>(use->index));
	BILUse *kept = nullptr;
	if (operand.IsNode() && operand.use != nullptr)
	{
		kept = operand.use;
		// Unlinked and saved before the assignment below, which puts a new operand in place of the
		// one that held the pointer.
		BILUnregisterUse(kept);
	}
	operand = BILOperand::Node(newNode);
	if (newNode != nullptr && BILIsValueKind(newNode->kind))
	{
		if (kept == nullptr)
		{
			kept = new BILUse(BILUseSpecOperand, this, use->index);
		}
		operand.use = kept;
		BILRegisterUse(newNode, kept);
	}
	else
	{
		delete kept;
	}
	if (module != nullptr)
	{
		module->Reindex(this);
	}
}

void BILSpecConstantOp::RelinkUses()
{
	for (BILOperand &operand : operands)
	{
		if (operand.IsNode() && operand.use != nullptr)
		{
			BILMoveUse(operand.use, operand.GetNode());
		}
	}
	BILConstant::RelinkUses();
}

bool BILSpecConstantOp::OwnFieldsEqual(const BILConstant &other) const
{
	const BILSpecConstantOp &o = static_cast<const BILSpecConstantOp &>(other);
	return opcode == o.opcode && BILOperandListsEqual(operands, o.operands);
}

/* ---- strings and imports ------------------------------------------------ */

BILString::~BILString()
{
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
}

// Indexed by BILExtInstSetId, so the order must follow the enum.
static const char *const s_knownSets[] = {
	/* BILExtInstSetUnknown */ "Unknown",
	/* BILExtInstSetGLSLStd450 */ "GLSL.std.450",
	/* BILExtInstSetOpenCLStd */ "OpenCL.std",
};

// An unmatched name leaves the set unknown. The prefix test compares the first 12 characters, the
// length of "NonSemantic.", and a shorter name simply fails it.
BILExtInstSet::BILExtInstSet(const std::string &setName)
	: BILValue(BILKindExtInstSet), set(BILExtInstSetUnknown), setName(setName),
	  isNonSemantic(setName.compare(0, 12, "NonSemantic.") == 0)
{
	// Starts past entry 0, whose text is a placeholder and not a name to match.
	for (uint32_t i = BILExtInstSetGLSLStd450; i < sizeof(s_knownSets) / sizeof(s_knownSets[0]); i++)
	{
		if (setName == s_knownSets[i])
		{
			set = i;
		}
	}
}

BILExtInstSet::~BILExtInstSet()
{
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
}

/* ---- getters ------------------------------------------------------------ */

static BILModule *ConstantModule(const BILType *type)
{
	// A constant is made unique within its type's module, so a type that belongs to none gives no
	// place to look it up or add it.
	if (type->module == nullptr)
	{
		BILAbort("a constant getter on a type outside any module");
	}
	return type->module;
}

BILConstant *BILType::GetBoolConstant(bool value)
{
	return ConstantModule(this)->GetUniqueConstant(BILBoolConstant(this, value ? 1 : 0, 0));
}

BILConstant *BILType::GetIntConstant(int64_t value)
{
	return ConstantModule(this)->GetUniqueConstant(BILIntConstant(this, static_cast<uint64_t>(value), 0));
}

/* The bits are those the reader stores for a literal of the type's width:
 * half for 16, single for 32, double for 64. */
BILConstant *BILType::GetFloatConstant(double value)
{
	uint32_t width = kind == BILKindFloatType ? static_cast<const BILFloatType *>(this)->width : 32;
	uint64_t bits;
	if (width == 64)
	{
		std::memcpy(&bits, &value, sizeof(bits));
	}
	else if (width == 16)
	{
		bits = FloatToHalfBits(static_cast<float>(value));
	}
	else
	{
		// Narrowed to single before the bits are taken: 1.0 gives 0x3f800000, zero-extended to 64
		// bits.
		float single = static_cast<float>(value);
		uint32_t word;
		std::memcpy(&word, &single, sizeof(word));
		bits = word;
	}
	return ConstantModule(this)->GetUniqueConstant(BILFloatConstant(this, bits, 0));
}

BILConstant *BILType::GetNullConstant()
{
	return ConstantModule(this)->GetUniqueConstant(BILNullConstant(this));
}

BILConstant *BILType::GetConstantComposite(const std::vector<BILNode *> &constituents)
{
	return ConstantModule(this)->GetUniqueConstant(BILCompositeConstant(this, constituents, 0));
}

// Builds the value for a scalar, or recursively the same value in each element. For a vector of
// three floats and value 1, each element yields the same unique 1.0 constant, and the composite
// lists that node three times.
BILConstant *BILType::GetConstant(int32_t value)
{
	switch (kind)
	{
	case BILKindBoolType:
		return GetBoolConstant(value != 0);
	case BILKindIntType:
		return GetIntConstant(value);
	case BILKindFloatType:
		return GetFloatConstant(static_cast<double>(static_cast<float>(value)));
	default:
		break;
	}
	if (!HasElements())
	{
		ConstantModule(this)->ReportError(std::string("no constant value of type ") + name +
		                                  ": the type holds no elements");
		return nullptr;
	}
	std::vector<BILNode *> elements;
	uint32_t count = ElementCount();
	for (uint32_t i = 0; i < count; i++)
	{
		BILConstant *element = Element(i)->GetConstant(value);
		// The error was reported by the innermost type that failed; outer levels just pass the
		// null on.
		if (element == nullptr)
		{
			return nullptr;
		}
		elements.push_back(element);
	}
	return GetConstantComposite(elements);
}

BILConstant *BILType::GetNullValue()
{
	// Pointers have no scalar or element form of zero and take a null constant; other types get a
	// zero built by value.
	if (kind == BILKindPointerType)
	{
		return GetNullConstant();
	}
	return GetConstant(0);
}

BILIntConstant *BILModule::GetUint32Constant(uint32_t value)
{
	// Goes through uint64_t so that the value is zero-extended: 0xffffffff is stored as
	// 0x00000000ffffffff, not as 64 set bits.
	return static_cast<BILIntConstant *>(
		GetIntType(32, 0)->GetIntConstant(static_cast<int64_t>(static_cast<uint64_t>(value))));
}

/* ---- value helpers ------------------------------------------------------ */

BILConstant *FindConstantThroughCopies(BILNode *node)
{
	while (node != nullptr && node->kind == BILKindInstruction)
	{
		BILInstruction *instruction = static_cast<BILInstruction *>(node);
		if (instruction->opcode != BILOpCopyObject || instruction->operandCount == 0)
		{
			// Any other instruction ends the search, even one whose operands are all constants:
			// nothing is folded here.
			return nullptr;
		}
		node = instruction->OperandNode(0);
	}
	if (node != nullptr && BILIsConstantKind(node->kind))
	{
		return static_cast<BILConstant *>(node);
	}
	return nullptr;
}

uint32_t HalfToFloatBits(uint32_t half)
{
	uint32_t sign = (half & 0x8000u) << 16;
	uint32_t exponent = (half >> 10) & 0x1f;
	uint32_t mantissa = half & 0x3ff;
	if (exponent == 0x1f)
	{
		// The payload moves up with the mantissa, so infinity (mantissa 0) stays infinity and a
		// NaN stays a NaN.
		return sign | 0x7f800000u | (mantissa << 13);
	}
	if (exponent == 0)
	{
		if (mantissa == 0)
		{
			return sign;
		}
		/* Normalise the subnormal: shift until the hidden bit appears. */
		int32_t e = -1;
		do
		{
			e++;
			mantissa <<= 1;
		} while ((mantissa & 0x400) == 0);
		// For 0x0200 one shift sets the hidden bit with e = 0, giving exponent 112, or 2^-15. For
		// 0x0001 ten shifts leave e = 9 and exponent 103, or 2^-24.
		return sign | static_cast<uint32_t>(127 - 15 - e) << 23 | (mantissa & 0x3ff) << 13;
	}
	// Rebiases from 15 to 127: 0x3c00 has exponent 15, which becomes 127, giving 0x3f800000, or
	// 1.0.
	return sign | (exponent + 127 - 15) << 23 | mantissa << 13;
}

uint32_t FloatToHalfBits(float value)
{
	uint32_t word;
	std::memcpy(&word, &value, sizeof(word));
	uint32_t sign = (word >> 16) & 0x8000u;
	uint32_t exponent = (word >> 23) & 0xff;
	uint32_t mantissa = word & 0x7fffff;
	if (exponent == 0xff)
	{
		// Bit 0x200 keeps a NaN from turning into infinity when its top ten mantissa bits are all
		// zero.
		return sign | 0x7c00u | (mantissa != 0 ? (0x200u | (mantissa >> 13)) : 0);
	}
	int32_t e = static_cast<int32_t>(exponent) - 127 + 15;
	if (e >= 0x1f)
	{
		return sign | 0x7c00u;
	}
	uint32_t full;
	uint32_t shift;
	if (e <= 0)
	{
		// Below 2^-25, half the smallest subnormal, everything rounds to a signed zero; zero
		// itself also leaves here.
		if (e < -10)
		{
			return sign;
		}
		// A half subnormal has no hidden bit, so it is made explicit and shifted down with the
		// rest. For 2^-15, e is 0 and the shift 14: 0x800000 becomes 0x200.
		full = mantissa | 0x800000u;
		shift = static_cast<uint32_t>(14 - e);
	}
	else
	{
		full = mantissa;
		shift = 13;
	}
	uint32_t result = full >> shift;
	uint32_t rest = full & ((1u << shift) - 1);
	uint32_t halfway = 1u << (shift - 1);
	// A tie goes to the even result: 2^-25 is exactly halfway between 0 and 1 and stays 0, while
	// anything just above it becomes 1.
	if (rest > halfway || (rest == halfway && (result & 1)))
	{
		result++;
	}
	/* A carry out of the mantissa moves into the exponent, as it should. */
	return sign | (e > 0 ? (static_cast<uint32_t>(e) << 10) + result : result);
}

float BILFloatConstant::ValueAsFloat() const
{
	uint32_t word = static_cast<uint32_t>(bits);
	if (type != nullptr && type->kind == BILKindFloatType && static_cast<const BILFloatType *>(type)->width == 16)
	{
		// Stored half bits are widened first, since the copy below reads a single pattern.
		word = HalfToFloatBits(word & 0xffff);
	}
	float value;
	std::memcpy(&value, &word, sizeof(value));
	return value;
}
