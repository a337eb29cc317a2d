/*
 * Operand decoding. One interpreter walks an operand shape (a string of the
 * letters bil_opcodes.def explains) over the instruction's words; the
 * operands whose parameters depend on a value (decorations, execution
 * modes, memory and image operand masks, loop control) look their
 * parameter shapes up in small tables. Every word is taken through one
 * checked cursor, so no path reads past the instruction.
 */
#include "bil_decode.h"

#include <algorithm>

#include "bil_types.h"

// Turns the operand words of one SPIR-V instruction into a BILOperandList. The BILDecode functions
// build a Cursor over the caller's words, list and error string; BILDecodeOperands finds the
// opcode's row here and walks its shape, the others decode one decoration or mask. Shape feeds
// letters to One, and One calls back into Shape when a mask bit, decoration, execution mode or
// nested operation brings parameters of its own. Operands are appended as they are read, so after
// a failure the list is partial and the error string is what tells. BILFindOpcode searches by
// halving, so the rows must stay in ascending opcode order.
static const BILOpcodeInfo opcodeTable[] = {
#define BIL_OPCODE(number, name, hasType, hasResult, shape, decoded) \
	{number, "Op" #name, hasType, hasResult, shape, decoded},
#include "bil_opcodes.def"
#undef BIL_OPCODE
};

// A row of a parameter table. The value is compared whole for decorations and execution modes but
// tested as a bit by Mask, so the two sorts of row cannot share a table.
struct BILParamShape
{
	uint32_t value;
	const char *shape;
};

// The included file lists decorations and execution modes together. Defining the other macro as
// empty keeps just the decoration rows, and undefining both lets the next table include the same
// file again.
static const BILParamShape decorationShapes[] = {
#define BIL_DECORATION_PARAMS(number, name, shape) {number, shape},
#define BIL_EXECUTION_MODE_PARAMS(number, name, shape)
#include "bil_operand_params.def"
#undef BIL_DECORATION_PARAMS
#undef BIL_EXECUTION_MODE_PARAMS
};

static const BILParamShape executionModeShapes[] = {
#define BIL_DECORATION_PARAMS(number, name, shape)
#define BIL_EXECUTION_MODE_PARAMS(number, name, shape) {number, shape},
#include "bil_operand_params.def"
#undef BIL_DECORATION_PARAMS
#undef BIL_EXECUTION_MODE_PARAMS
};

/* Mask bits that carry parameters, in the order their parameters follow
 * the mask word, and the parameter letters. */
static const BILParamShape memoryAccessBits[] = {
	{0x2, "l"},     /* Aligned */
	{0x8, "i"},     /* MakePointerAvailable */
	{0x10, "i"},    /* MakePointerVisible */
	{0x10000, "i"}, /* AliasScopeINTELMask */
	{0x20000, "i"}, /* NoAliasINTELMask */
};

// Row order is decode order. A mask of 0x14 has bits 0x4 and 0x10 set, so the two Grad ids come
// first and the Offset id third.
static const BILParamShape imageOperandBits[] = {
	{0x1, "i"},     /* Bias */
	{0x2, "i"},     /* Lod */
	{0x4, "ii"},    /* Grad */
	{0x8, "i"},     /* ConstOffset */
	{0x10, "i"},    /* Offset */
	{0x20, "i"},    /* ConstOffsets */
	{0x40, "i"},    /* Sample */
	{0x80, "i"},    /* MinLod */
	{0x100, "i"},   /* MakeTexelAvailable */
	{0x200, "i"},   /* MakeTexelVisible */
	{0x10000, "i"}, /* Offsets */
};

// A bit without a row, such as 0x1, takes no word. A bit that does carry a parameter needs its
// row, or the parameters of later bits are read from the wrong words.
static const BILParamShape loopControlBits[] = {
	{0x8, "l"},      {0x10, "l"},     {0x20, "l"},     {0x40, "l"},      {0x80, "l"},
	{0x100, "l"},    {0x10000, "l"},  {0x20000, "l"},  {0x40000, "l"},   {0x80000, "l"},
	{0x100000, "l"}, {0x200000, "l"}, {0x400000, "l"}, {0x1000000, "l"}, {0x2000000, "l"},
};

const BILOpcodeInfo *BILFindOpcode(uint32_t opcode)
{
	const BILOpcodeInfo *end = opcodeTable + sizeof(opcodeTable) / sizeof(opcodeTable[0]);
	// lower_bound gives the first row not below the opcode, which may be a larger opcode or the
	// end; the return tests for both.
	const BILOpcodeInfo *row = std::lower_bound(
		opcodeTable, end, opcode, [](const BILOpcodeInfo &info, uint32_t value) { return info.opcode < value; });
	return row != end && row->opcode == opcode ? row : nullptr;
}

// A value without a row gives the empty shape, over which Shape succeeds without taking a word: an
// unlisted decoration decodes as its literal alone.
template <size_t N>
static const char *FindParamShape(const BILParamShape (&table)[N], uint32_t value)
{
	for (const BILParamShape &row : table)
	{
		if (row.value == value)
		{
			return row.shape;
		}
	}
	return "";
}

BILOperand BILDecodedId(uint32_t id)
{
	BILOperand operand;
	operand.kind = BILOperandNode;
	operand.value = id;
	return operand;
}

// Null gives 0 too, so Constant can reject a missing and a non-scalar result type with one test.
uint32_t BILScalarWidth(const BILType *type)
{
	if (type == nullptr)
	{
		return 0;
	}
	if (type->kind == BILKindIntType)
	{
		return static_cast<const BILIntType *>(type)->width;
	}
	if (type->kind == BILKindFloatType)
	{
		return static_cast<const BILFloatType *>(type)->width;
	}
	return 0;
}

namespace
{

/* The words of one instruction with a read position; every read is checked
 * against the count. */
class Cursor
{
  public:
	// Holds references to the caller's list and error string, so a Cursor must not outlive them. A
	// string that is not empty at the start would hide this decode's own message.
	Cursor(const uint32_t *words, uint32_t count, BILOperandList &operands, std::string &error)
		: words(words), count(count), operands(operands), error(error)
	{
	}

	const uint32_t *words;
	uint32_t count;
	// Index of the next unread word, hence also the number consumed. It cannot pass count: Take
	// and String are what move it, and both check first.
	uint32_t position = 0;
	BILOperandList &operands;
	std::string &error;

	bool AtEnd() const { return position >= count; }
	bool Failed() const { return !error.empty(); }

	// Returns false so that callers can return its result directly. The first message is kept,
	// later ones are dropped.
	bool Fail(const std::string &text)
	{
		if (error.empty())
		{
			error = text;
		}
		return false;
	}

	// On failure the output word is left unset, so callers must return before using it.
	bool Take(uint32_t *word, const char *what)
	{
		if (position >= count)
		{
			return Fail(std::string("operand past the end of the instruction: ") + what);
		}
		*word = words[position++];
		return true;
	}

	bool Shape(const char *shape, const BILType *resultType);
	bool One(char letter, const BILType *resultType);
	bool Mask(const BILParamShape *bits, size_t bitCount, const char *what);
	bool String();
	bool Constant(const BILType *resultType);
	bool SpecConstantOp(const BILType *resultType);
};

// The marks ? and * apply to the letter after them: ? decodes it if words are left, * repeats it
// until none are. Over three words, the shape i*l gives one id and two literals. Words left when
// the shape ends are no error here; they show in the count the decoders return.
bool Cursor::Shape(const char *shape, const BILType *resultType)
{
	for (const char *p = shape; *p != 0; p++)
	{
		if (*p == '?')
		{
			p++;
			if (!AtEnd() && !One(*p, resultType))
			{
				return false;
			}
		}
		else if (*p == '*')
		{
			p++;
			// This ends because One either fails or takes at least one word.
			while (!AtEnd())
			{
				if (!One(*p, resultType))
				{
					return false;
				}
			}
		}
		else if (!One(*p, resultType))
		{
			return false;
		}
	}
	return true;
}

// Appends the mask as a literal, then the parameters of each set bit in table order. Memory mask
// 0xA is bits 0x2 and 0x8, so a literal and an id follow it: three words in all.
bool Cursor::Mask(const BILParamShape *bits, size_t bitCount, const char *what)
{
	uint32_t mask;
	if (!Take(&mask, what))
	{
		return false;
	}
	operands.push_back(BILOperand::Literal(mask));
	for (size_t i = 0; i < bitCount; i++)
	{
		if ((mask & bits[i].value) != 0 && !Shape(bits[i].shape, nullptr))
		{
			return false;
		}
	}
	return true;
}

// Looks for the first word with a zero in one of its four bytes; that word ends the string. A text
// of four letters fills one word and needs a second for its terminator, so it takes two.
bool Cursor::String()
{
	/* The string must end with a zero byte inside the instruction. */
	for (uint32_t i = position; i < count; i++)
	{
		uint32_t word = words[i];
		if ((word & 0xff) == 0 || (word & 0xff00) == 0 || (word & 0xff0000) == 0 || (word & 0xff000000) == 0)
		{
			operands.push_back(BILOperand::FromLiteralString(words + position, i + 1 - position));
			position = i + 1;
			return true;
		}
	}
	// The position has not moved, so it still tells an instruction with no words left from a
	// string that runs on to the end.
	return Fail(position >= count ? "operand past the end of the instruction: string"
	                              : "string literal without a terminating zero");
}

// Widths up to 32 take one word and leave the high half 0; 33 to 64 take two, low half first.
bool Cursor::Constant(const BILType *resultType)
{
	uint32_t width = BILScalarWidth(resultType);
	if (width == 0 || width > 64)
	{
		return Fail("constant whose result type is not an integer or float type of at most 64 bits");
	}
	uint32_t low = 0;
	uint32_t high = 0;
	if (!Take(&low, "constant value"))
	{
		return false;
	}
	if (width > 32 && !Take(&high, "constant value"))
	{
		return false;
	}
	operands.push_back(BILOperand::Wide(low, high, width));
	return true;
}

// Decodes the inner operation by its own shape but with the outer result type. An opcode whose
// operands are not decoded passes only if no words follow it.
bool Cursor::SpecConstantOp(const BILType *resultType)
{
	uint32_t opcode;
	if (!Take(&opcode, "specialization-constant operation"))
	{
		return false;
	}
	operands.push_back(BILOperand::Literal(opcode));
	const BILOpcodeInfo *info = BILFindOpcode(opcode);
	/* A nested OpSpecConstantOp would let the words choose the recursion
	 * depth; SPIR-V does not allow it. */
	if (info == nullptr || opcode == BILOpSpecConstantOp || (!info->decoded && !AtEnd()))
	{
		return Fail("OpSpecConstantOp with an operation that cannot be decoded: " + std::to_string(opcode));
	}
	return Shape(info->shape, resultType);
}

bool Cursor::One(char letter, const BILType *resultType)
{
	uint32_t word;
	uint32_t second;
	switch (letter)
	{
	case 'i':
		if (!Take(&word, "id"))
		{
			return false;
		}
		operands.push_back(BILDecodedId(word));
		return true;
	case 'l':
		if (!Take(&word, "literal"))
		{
			return false;
		}
		operands.push_back(BILOperand::Literal(word));
		return true;
	case 's':
		return String();
	case 'c':
		return Constant(resultType);
	case 'o':
		return SpecConstantOp(resultType);
	case 'M':
		return Mask(memoryAccessBits, sizeof(memoryAccessBits) / sizeof(memoryAccessBits[0]), "memory operands");
	case 'I':
		return Mask(imageOperandBits, sizeof(imageOperandBits) / sizeof(imageOperandBits[0]), "image operands");
	case 'L':
		return Mask(loopControlBits, sizeof(loopControlBits) / sizeof(loopControlBits[0]), "loop control");
	case 'D':
		if (!Take(&word, "decoration"))
		{
			return false;
		}
		operands.push_back(BILOperand::Literal(word));
		return Shape(FindParamShape(decorationShapes, word), nullptr);
	case 'E':
		if (!Take(&word, "execution mode"))
		{
			return false;
		}
		operands.push_back(BILOperand::Literal(word));
		return Shape(FindParamShape(executionModeShapes, word), nullptr);
	case 'P':
	case 'Q':
	case 'R':
		// The letter says which half is a literal: P is literal then id, Q is id then literal, R
		// is two ids.
		if (!Take(&word, "pair") || !Take(&second, "pair"))
		{
			return false;
		}
		operands.push_back(letter == 'P' ? BILOperand::Literal(word) : BILDecodedId(word));
		operands.push_back(letter == 'Q' ? BILOperand::Literal(second) : BILDecodedId(second));
		return true;
	default:
		// A bad letter is a mistake in the opcode table, not in the application's words, so it
		// aborts instead of filling the error string.
		BILAbort("bil_opcodes.def: unknown operand letter");
	}
}

} // namespace

// The words must start after the result type and result id, which the shape does not describe. An
// opcode marked as not decoded is accepted only with a word count of 0.
uint32_t BILDecodeOperands(uint32_t opcode, const BILType *resultType, uint32_t wordCount, const uint32_t *words,
                           BILOperandList &operands, std::string &error)
{
	Cursor cursor(words, wordCount, operands, error);
	const BILOpcodeInfo *info = BILFindOpcode(opcode);
	if (info == nullptr || (!info->decoded && wordCount > 0))
	{
		cursor.Fail("operands of an opcode the reader cannot decode: " + std::to_string(opcode));
		return 0;
	}
	cursor.Shape(info->shape, resultType);
	return cursor.position;
}

// The word count is a limit, not a length to be used up: words after the decoration and its
// parameters stay unread, and the returned count tells the caller where they begin.
uint32_t BILDecodeDecoration(const uint32_t *words, uint32_t wordCount, BILOperandList &operands, std::string &error)
{
	Cursor cursor(words, wordCount, operands, error);
	cursor.One('D', nullptr);
	return cursor.position;
}

// The mask word is required here: a word count of 0 fails, so a caller with an optional mask must
// test for its presence first.
uint32_t BILDecodeMemoryAccess(const uint32_t *words, uint32_t wordCount, BILOperandList &operands, std::string &error)
{
	Cursor cursor(words, wordCount, operands, error);
	cursor.One('M', nullptr);
	return cursor.position;
}

uint32_t BILDecodeImageOperands(const uint32_t *words, uint32_t wordCount, BILOperandList &operands, std::string &error)
{
	Cursor cursor(words, wordCount, operands, error);
	cursor.One('I', nullptr);
	return cursor.position;
}
