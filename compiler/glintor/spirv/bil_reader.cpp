/*
 * The SPIR-V reader: framing of the word stream, the declaration handlers
 * and the carrying over of names, decorations and uses that come before
 * their id's declaration.
 *
 * Nothing in the stream is trusted. The framing checks every word count
 * against the end of the stream, the decoder every operand against the word
 * count, and each handler checks, before it creates anything, that the ids
 * it needs exist and name nodes of the kind it needs. The first failed
 * check ends the read; the nodes made so far stay with the module, which
 * its owner then destroys.
 */
#include "bil_reader.h"

#include <algorithm>
#include <unordered_map>

#include "bil_constants.h"
#include "bil_decode.h"
#include "bil_function.h"
#include "bil_types.h"
#include "bil_variable.h"

/* A struct member index can never reach this: an OpTypeStruct has at most
 * as many members as an instruction has words. It bounds the member vectors
 * a placeholder grows before its struct is declared. */
static const uint32_t maxMemberIndex = 0xffff;

/* Execution modes whose operands accumulate over several instructions. */
static bool ModeAccumulates(uint32_t mode)
{
	// The range test holds only while these mode numbers are contiguous. Each mode in it takes a
	// float width as its operand, so one entry point may state the same mode once for 16, once for
	// 32 and once for 64 bits.
	return mode >= BILModeDenormPreserve && mode <= BILModeRoundingModeRTZ;
}

static uint32_t SwapWord(uint32_t word)
{
	// Reverses the four bytes, so applying it twice gives the word back. 0x07230203 splits into
	// 0x07, 0x2300, 0x020000 and 0x03000000, which together make 0x03022307.
	return (word >> 24) | ((word >> 8) & 0xff00) | ((word << 8) & 0xff0000) | (word << 24);
}

uint32_t BILWordStream::At(uint32_t i) const
{
	// There is no bounds check here: the caller keeps i below wordCount. Next tests the index
	// first, and ReadInstruction calls this only for operand words that its framing check has
	// accepted.
	return byteSwap ? SwapWord(words[i]) : words[i];
}

uint32_t BILWordStream::Next()
{
	// At the end of the stream this yields 0 and leaves the index where it is. A caller cannot
	// tell that from a stored 0, so the lengths are checked before words are taken.
	if (index >= wordCount)
	{
		return 0;
	}
	return At(index++);
}

/* ---- the declaration table ----------------------------------------------- */

const BILDeclarationRow BILDeclarationTable[] = {
	{BILOpUndef, &BILReader::HandleUndef},
	{BILOpSourceContinued, &BILReader::HandleSourceContinued},
	{BILOpSource, &BILReader::HandleSource},
	{BILOpSourceExtension, &BILReader::HandleSourceExtension},
	{BILOpName, &BILReader::HandleName},
	{BILOpMemberName, &BILReader::HandleMemberName},
	{BILOpString, &BILReader::HandleString},
	{BILOpLine, &BILReader::HandleLine},
	{BILOpExtension, &BILReader::HandleExtension},
	{BILOpExtInstImport, &BILReader::HandleExtInstImport},
	{BILOpExtInst, &BILReader::HandleExtInst},
	{BILOpMemoryModel, &BILReader::HandleMemoryModel},
	{BILOpEntryPoint, &BILReader::HandleEntryPoint},
	{BILOpExecutionMode, &BILReader::HandleExecutionMode},
	{BILOpExecutionModeId, &BILReader::HandleExecutionMode},
	{BILOpCapability, &BILReader::HandleCapability},
	{BILOpTypeVoid, &BILReader::HandleTypeVoid},
	{BILOpTypeBool, &BILReader::HandleTypeBool},
	{BILOpTypeInt, &BILReader::HandleTypeInt},
	{BILOpTypeFloat, &BILReader::HandleTypeFloat},
	{BILOpTypeVector, &BILReader::HandleTypeVector},
	{BILOpTypeMatrix, &BILReader::HandleTypeMatrix},
	{BILOpTypeImage, &BILReader::HandleTypeImage},
	{BILOpTypeSampler, &BILReader::HandleTypeSampler},
	{BILOpTypeSampledImage, &BILReader::HandleTypeSampledImage},
	{BILOpTypeArray, &BILReader::HandleTypeArray},
	{BILOpTypeRuntimeArray, &BILReader::HandleTypeArray},
	{BILOpTypeStruct, &BILReader::HandleTypeStruct},
	{BILOpTypeOpaque, &BILReader::HandleTypeOpaque},
	{BILOpTypePointer, &BILReader::HandleTypePointer},
	{BILOpTypeFunction, &BILReader::HandleTypeFunction},
	{BILOpTypeEvent, &BILReader::HandleTypeEvent},
	{BILOpTypeDeviceEvent, &BILReader::HandleTypeEvent},
	{BILOpTypeReserveId, &BILReader::HandleTypeReserveId},
	{BILOpTypeQueue, &BILReader::HandleTypeQueue},
	{BILOpTypePipe, &BILReader::HandleTypePipe},
	{BILOpTypeForwardPointer, &BILReader::HandleTypeForwardPointer},
	{BILOpConstantTrue, &BILReader::HandleConstantBool},
	{BILOpConstantFalse, &BILReader::HandleConstantBool},
	{BILOpSpecConstantTrue, &BILReader::HandleConstantBool},
	{BILOpSpecConstantFalse, &BILReader::HandleConstantBool},
	{BILOpConstant, &BILReader::HandleConstant},
	{BILOpSpecConstant, &BILReader::HandleConstant},
	{BILOpConstantComposite, &BILReader::HandleConstantComposite},
	{BILOpSpecConstantComposite, &BILReader::HandleConstantComposite},
	{BILOpConstantSampler, &BILReader::HandleConstantSampler},
	{BILOpConstantNull, &BILReader::HandleConstantNull},
	{BILOpSpecConstantOp, &BILReader::HandleSpecConstantOp},
	{BILOpFunction, &BILReader::HandleFunction},
	{BILOpFunctionParameter, &BILReader::HandleFunctionParameter},
	{BILOpFunctionEnd, &BILReader::HandleFunctionEnd},
	{BILOpVariable, &BILReader::HandleVariable},
	{BILOpDecorate, &BILReader::HandleDecorate},
	{BILOpDecorateId, &BILReader::HandleDecorate},
	{BILOpDecorateString, &BILReader::HandleDecorate},
	{BILOpMemberDecorate, &BILReader::HandleMemberDecorate},
	{BILOpMemberDecorateString, &BILReader::HandleMemberDecorate},
	{BILOpDecorationGroup, &BILReader::HandleDecorationGroup},
	{BILOpGroupDecorate, &BILReader::HandleGroupDecorate},
	{BILOpGroupMemberDecorate, &BILReader::HandleGroupMemberDecorate},
	{BILOpLabel, &BILReader::HandleLabel},
	{BILOpBranch, &BILReader::HandleTerminator},
	{BILOpBranchConditional, &BILReader::HandleTerminator},
	{BILOpSwitch, &BILReader::HandleTerminator},
	{BILOpKill, &BILReader::HandleTerminator},
	{BILOpReturn, &BILReader::HandleTerminator},
	{BILOpReturnValue, &BILReader::HandleTerminator},
	{BILOpUnreachable, &BILReader::HandleTerminator},
	{BILOpTerminateInvocation, &BILReader::HandleTerminator},
	{BILOpNoLine, &BILReader::HandleNoLine},
	{BILOpModuleProcessed, &BILReader::HandleModuleProcessed},
	{BILOpTypeRayQueryKHR, &BILReader::HandleTypeRayQuery},
	{BILOpTypeAccelerationStructureKHR, &BILReader::HandleTypeAccelerationStructure},
};
// Counted from the initializer, so a new row needs no other edit to reach the map that
// DeclarationHandlers builds.
const size_t BILDeclarationTableSize = sizeof(BILDeclarationTable) / sizeof(BILDeclarationTable[0]);

// Builds the opcode lookup once, on the first call, and hands out the same map afterwards;
// initialization of a function-local static is safe when several threads read modules at once. An
// opcode without an entry here is treated by ReadInstruction as an ordinary body instruction.
static const std::unordered_map<uint32_t, BILReader::Handler> &DeclarationHandlers()
{
	static const std::unordered_map<uint32_t, BILReader::Handler> handlers = []
	{
		std::unordered_map<uint32_t, BILReader::Handler> map;
		for (size_t i = 0; i < BILDeclarationTableSize; i++)
		{
			// emplace keeps the entry that is already there, so if an opcode had two rows the
			// first would win without any message.
			map.emplace(BILDeclarationTable[i].opcode, BILDeclarationTable[i].handler);
		}
		return map;
	}();
	return handlers;
}

/* ---- set-up and the main loop --------------------------------------------- */

BILReader::BILReader(BILModule *module, const uint32_t *words, uint32_t wordCount) : module(module)
{
	stream.words = words;
	// A null pointer counts as an empty stream whatever length came with it, so ReadHeader rejects
	// it by length before a word is read.
	stream.wordCount = words != nullptr ? wordCount : 0;
}

// Ids below denseLimit index a vector directly and the others go to a hash map. A single huge id
// therefore costs one map entry instead of a vector long enough to reach it.
void BILIdTable::Set(uint32_t id, BILNode *node)
{
	if (id < denseLimit)
	{
		if (id >= dense.size())
		{
			// Growth at least doubles, to keep insertion cheap, but stops at the limit. With 100
			// slots, a limit of 150 and id 100, the larger of 101 and 200 is cut to 150. As id is
			// below the limit, the slot for it exists after the resize.
			dense.resize(std::min<size_t>(std::max<size_t>(id + 1, dense.size() * 2), denseLimit));
		}
		dense[id] = node;
		return;
	}
	sparse[id] = node;
}

// This forgets the pointers and frees no node. Placeholders have to be deleted or handed to the
// module before it runs, as ReleasePlaceholders does.
void BILIdTable::Clear()
{
	dense.clear();
	sparse.clear();
}

BILReader::~BILReader()
{
	// Needed after a successful read too: an id that was named or decorated but neither declared
	// nor used still has a placeholder that belongs to the reader.
	ReleasePlaceholders();
}

bool BILReader::Fail(const std::string &text)
{
	// Only the first text is kept and reported, so a follow-up failure cannot hide the cause. The
	// result is false in either case, which lets a check end with "return Fail(...)".
	if (error.empty())
	{
		error = text;
		module->ReportError("SPIR-V stream: " + text);
	}
	return false;
}

bool BILReader::ReadHeader()
{
	if (stream.wordCount < BILSpirvHeaderWords)
	{
		return Fail("shorter than the SPIR-V header");
	}
	// Taken raw, without Next, because the byte order is not known until this word has been
	// compared.
	uint32_t magic = stream.words[0];
	if (magic != BILSpirvMagic)
	{
		/* A first word that is the magic number in neither byte order is no
		 * SPIR-V: read byte-swapped, it would be garbage. */
		if (SwapWord(magic) != BILSpirvMagic)
		{
			return Fail("the first word is not the SPIR-V magic number in either byte order");
		}
		stream.byteSwap = 1;
	}
	// Skips the magic number. byteSwap must be settled by now, since Next applies it to the
	// version, the generator and the id bound that follow.
	stream.index = 1;
	module->version = stream.Next();
	module->generator = stream.Next();
	module->nextResultId = stream.Next();
	// The fifth header word is the reserved schema; it is stepped over and its value is not looked
	// at.
	stream.Next();
	/* Every declaration takes at least two words: size the id tables once
	 * from the stream's length rather than from the bound it claims. */
	size_t declarations = std::min<size_t>(module->nextResultId, stream.wordCount / 2);
	// With a claimed bound of 4,000,000 in a stream of 1,000 words, the dense table may grow to
	// 1,000 slots and the node set is reserved for 500. Ids from 1,000 upwards still work, through
	// the sparse map.
	idMap.SetDenseLimit(static_cast<uint32_t>(std::min<size_t>(module->nextResultId, stream.wordCount)));
	module->nodeSet.reserve(declarations);
	return true;
}

bool BILReader::Read()
{
	if (!ReadHeader())
	{
		return false;
	}
	// The loop ends because ReadInstruction either fails or moves the index on by at least one
	// word, a word count of 0 being an error.
	while (stream.index < stream.wordCount)
	{
		if (!ReadInstruction())
		{
			return false;
		}
	}
	return Finish();
}

// Handles one instruction in fixed steps: split the first word into opcode and length, check the
// length, take the result type and result id, decode the operands, then dispatch. Handlers receive
// decoded operands and a resolved result type and do not touch the stream.
bool BILReader::ReadInstruction()
{
	// Kept because Next moves the index. Both the length check and the messages need the position
	// of the instruction's first word.
	uint32_t at = stream.index;
	uint32_t word = stream.Next();
	uint32_t opcode = word & 0xffff;
	uint32_t wordCount = word >> 16;
	/* Made only for a message: formatting it for every instruction cost
	 * about as much as decoding one. */
	auto where = [opcode, at]()
	{ return " (opcode " + std::to_string(opcode) + " at word " + std::to_string(at) + ")"; };
	if (wordCount == 0)
	{
		return Fail("instruction with a word count of 0" + where());
	}
	// Compares with what is left instead of adding to the position, which could overflow. In a
	// stream of 20 words an instruction at word 17 may have at most 3 words; a count of 4 fails.
	if (wordCount > stream.wordCount - at)
	{
		return Fail("instruction runs past the end of the stream" + where());
	}
	const BILOpcodeInfo *info = BILFindOpcode(opcode);
	if (info == nullptr)
	{
		return Fail("unknown opcode" + where());
	}
	// The words ahead of the operands. OpConstant has a result type and a result id, so fixed is
	// 3, and a word count of 4 leaves one operand word. The test below also keeps the subtraction
	// for operandWords from wrapping.
	uint32_t fixed = 1u + info->hasResultType + info->hasResult;
	if (wordCount < fixed)
	{
		return Fail("instruction too short for its result type and result id" + where());
	}
	BILDecodedInstruction instruction;
	instruction.opcode = opcode;
	if (info->hasResultType)
	{
		instruction.resultTypeId = stream.Next();
		if (instruction.resultTypeId == 0)
		{
			return Fail("result type id 0" + where());
		}
	}
	if (info->hasResult)
	{
		instruction.resultId = stream.Next();
		if (instruction.resultId == 0)
		{
			return Fail("result id 0" + where());
		}
	}
	uint32_t operandWords = wordCount - fixed;
	const uint32_t *words = stream.words + stream.index;
	if (stream.byteSwap && operandWords > 0)
	{
		// The decoder takes a plain array of words, so a stream in the other byte order is copied
		// here first. The buffer is a member and is reused; its contents last until the next
		// swapped instruction.
		swapped.resize(operandWords);
		for (uint32_t i = 0; i < operandWords; i++)
		{
			swapped[i] = stream.At(stream.index + i);
		}
		words = swapped.data();
	}
	// The next instruction starts where the word count says, not where decoding stops, so the
	// index is moved before the operands are looked at.
	stream.index += operandWords;
	if (instruction.resultTypeId != 0)
	{
		// Result types have to be declared before they are used. Past this point resultType is not
		// null for an opcode that has one, and handlers such as HandleConstantBool and
		// HandleVariable dereference it without a test.
		instruction.resultType = ResolveType(instruction.resultTypeId, "result type");
		if (instruction.resultType == nullptr)
		{
			return false;
		}
	}
	// The size of a case literal depends on the type of the selector, which has to be looked up by
	// id. BILDecodeOperands is given only the result type, so this opcode has its own decoder.
	if (opcode == BILOpSwitch)
	{
		if (!DecodeSwitch(words, operandWords, instruction))
		{
			return false;
		}
	}
	else if (operandWords > 0)
	{
		std::string decodeError;
		BILDecodeOperands(opcode, instruction.resultType, operandWords, words, instruction.operands, decodeError);
		if (!decodeError.empty())
		{
			return Fail(decodeError + where());
		}
	}
	const auto &handlers = DeclarationHandlers();
	auto handler = handlers.find(opcode);
	// Opcodes with a row in the table go to their member function; the rest are body instructions
	// and go to HandleInstruction, which requires an open block.
	bool handled = handler != handlers.end() ? (this->*(handler->second))(instruction) : HandleInstruction(instruction);
	if (!handled)
	{
		/* Say where, for the handlers' own messages too. */
		error += where();
		// The module holds its own copy of the message, so the place is added there as well. This
		// relies on a handler returning false only after Fail has reported something; otherwise
		// there would be no last entry to extend.
		module->errors.back() += where();
	}
	return handled;
}

/* OpSwitch: each case literal has the width of the selector's type. */
bool BILReader::DecodeSwitch(const uint32_t *words, uint32_t count, BILDecodedInstruction &instruction)
{
	if (count < 2)
	{
		return Fail("OpSwitch without selector and default label");
	}
	// The selector must be declared already, because its type decides how the remaining words are
	// split. The labels need no such lookup here and may belong to blocks further on.
	BILNode *selector = Resolve(words[0], "switch selector");
	if (selector == nullptr)
	{
		return false;
	}
	// The type is asked for only if the node has one. A selector without a type gets width 0 and
	// is refused below, before GetType is called on it.
	uint32_t width = BILNodeHasType(selector) ? BILScalarWidth(selector->GetType()) : 0;
	if (width == 0 || width > 64 || selector->GetType()->kind != BILKindIntType)
	{
		return Fail("OpSwitch selector that is not a scalar integer");
	}
	// Widths up to 32 bits give one word, since (8 + 31) / 32 and (32 + 31) / 32 are both 1; a
	// width of 64 gives two.
	uint32_t literalWords = (width + 31) / 32;
	instruction.operands.push_back(BILDecodedId(words[0]));
	instruction.operands.push_back(BILDecodedId(words[1]));
	uint32_t i = 2;
	while (i < count)
	{
		// A case is its literal plus one label. With a 64-bit selector and 7 operand words the
		// cases start at word 2: the first takes words 2 to 4, and the 2 words then left are fewer
		// than the 3 needed, so the read fails.
		if (count - i < literalWords + 1)
		{
			return Fail("OpSwitch case without its label");
		}
		// The low-order word of a two-word literal comes first in the stream. The finished operand
		// list is selector, default label, then literal and label in turn.
		uint32_t high = literalWords == 2 ? words[i + 1] : 0;
		instruction.operands.push_back(BILOperand::Wide(words[i], high, width));
		instruction.operands.push_back(BILDecodedId(words[i + literalWords]));
		i += literalWords + 1;
	}
	return true;
}

// Settles what could not be decided while ids were still open: entry-point interfaces,
// workgroup-size nodes, entry points without a body, and ids that were used but not declared. It
// runs only after the whole stream has been read without a failure.
bool BILReader::Finish()
{
	for (auto &entry : pendingInterfaces)
	{
		for (uint32_t id : entry.second)
		{
			// OpEntryPoint stands before the variables it lists, so HandleEntryPoint kept bare
			// ids. By now the variables must exist, and a listed id that names another kind of
			// node ends the read.
			BILNode *variable = ResolveKind(id, BILKindVariable, "entry-point interface");
			if (variable == nullptr)
			{
				return false;
			}
			entry.first->AppendInterface(variable, true);
		}
	}
	pendingInterfaces.clear();
	for (uint32_t id : workgroupSizeIds)
	{
		BILNode *node = idMap.Find(id);
		uint32_t builtIn;
		// The id was noted when the decoration was met, often on a placeholder. The node is looked
		// at afresh here: one that was not declared, or whose BuiltIn decoration has since been
		// given another value, is passed over without an error.
		if (node == nullptr || node->module == nullptr ||
		    !node->decorations.FindLiteral(BILDecorationBuiltIn, &builtIn) ||
		    builtIn != static_cast<uint32_t>(BILBuiltInWorkgroupSize))
		{
			continue;
		}
		std::vector<BILNode *> &list = module->workgroupSizeNodes;
		// An id is noted once per decoration that reaches it, for example directly and again
		// through a decoration group. The search keeps the node from entering the list twice.
		if (std::find(list.begin(), list.end(), node) == list.end())
		{
			list.push_back(node);
		}
	}
	workgroupSizeIds.clear();
	for (BILEntryPoint *entryPoint : module->entryPoints)
	{
		// HandleEntryPoint creates the node with a null type and HandleFunction fills it in, so a
		// type that is still null means no OpFunction carried this id.
		if (entryPoint->functionType == nullptr)
		{
			return Fail("entry point \"" + entryPoint->name + "\" without its OpFunction");
		}
	}
	module->hitAttributeVariables.insert(module->hitAttributeVariables.end(), hitAttributes.begin(),
	                                     hitAttributes.end());
	hitAttributes.clear();
	// The count makes the usual case cheap: if every placeholder has been replaced, the id tables
	// need no walk.
	if (openPlaceholders == 0)
	{
		return true;
	}
	uint32_t undeclared = 0;
	// The callback returns false to stop the walk, which leaves the offending id in undeclared. An
	// offender is a placeholder with a use whose id HandleExtInst did not drop. A placeholder that
	// only holds a name or decorations does not count, since streams may name ids they do not
	// declare.
	if (idMap.Walk(
			[&](uint32_t id, const BILNode *node)
			{
				undeclared = id;
				return !(node->module == nullptr && node->firstUse != nullptr && droppedIds.count(id) == 0);
			}))
	{
		return true;
	}
	return Fail("id " + std::to_string(undeclared) + " is used but never declared");
}

/* Placeholders never replaced: one that nothing uses only carried names or
 * decorations and goes; one still in use (a failed read) goes to the module,
 * which destroys it together with its users. */
void BILReader::ReleasePlaceholders()
{
	// Without open placeholders the nodes in the table are the module's, so only the table itself
	// has to go.
	if (openPlaceholders == 0)
	{
		idMap.Clear();
		return;
	}
	idMap.Walk(
		[&](uint32_t id, BILNode *node)
		{
			if (node->module == nullptr)
			{
				if (node->firstUse == nullptr)
				{
					// Placeholders come from plain new, in GetOrCreatePending and
					// HandleTypeForwardPointer, unlike declared nodes, which are placed in the
					// module's arena. That is why delete is right here and would be wrong for the
					// others.
					delete node;
				}
				else
				{
					module->AddNode(node, id);
				}
				openPlaceholders--;
			}
			// Ends the walk as soon as the last placeholder has been dealt with.
			return openPlaceholders != 0;
		});
	idMap.Clear();
	openPlaceholders = 0;
}

/* ---- lookups ------------------------------------------------------------- */

static bool IsPlaceholder(const BILNode *node)
{
	return node->module == nullptr;
}

// The strict lookup, for ids that must be declared before this point. The one placeholder it
// accepts is a forward pointer type, because a struct may have a member of a pointer type whose
// OpTypePointer comes later. Ids that may legitimately come later go through GetOrCreatePending
// instead.
BILNode *BILReader::Resolve(uint32_t id, const char *what)
{
	BILNode *node = idMap.Find(id);
	if (node == nullptr || (IsPlaceholder(node) && node->kind != BILKindForwardPointerType))
	{
		Fail(std::string(what) + " refers to id " + std::to_string(id) + ", which is not declared");
		return nullptr;
	}
	return node;
}

// A null from Resolve passes through the cast unchanged, and the message that Resolve gave stands.
BILType *BILReader::ResolveType(uint32_t id, const char *what)
{
	BILNode *node = Resolve(id, what);
	if (node != nullptr && !BILIsTypeKind(node->kind))
	{
		Fail(std::string(what) + " " + std::to_string(id) + " is not a type");
		return nullptr;
	}
	return static_cast<BILType *>(node);
}

/* Types that can be part of data: the layout rules size every member and
 * element, so a void or function type there would be a broken module. */
BILType *BILReader::ResolveDataType(uint32_t id, const char *what)
{
	BILType *type = ResolveType(id, what);
	if (type != nullptr && (type->kind == BILKindVoidType || type->kind == BILKindFunctionType))
	{
		Fail(std::string(what) + " " + std::to_string(id) + " is a void or function type");
		return nullptr;
	}
	return type;
}

// Once this returns a node, the caller may static_cast it to the class of the kind it asked for. A
// placeholder is refused as undeclared, or, in the case of a forward pointer, as the wrong kind.
BILNode *BILReader::ResolveKind(uint32_t id, uint32_t kind, const char *what)
{
	BILNode *node = Resolve(id, what);
	if (node != nullptr && node->kind != kind)
	{
		Fail(std::string(what) + " " + std::to_string(id) + " is a node of the wrong kind");
		return nullptr;
	}
	return node;
}

BILNode *BILReader::ResolveConstant(uint32_t id, const char *what)
{
	BILNode *node = Resolve(id, what);
	if (node != nullptr && !BILIsConstantKind(node->kind))
	{
		Fail(std::string(what) + " " + std::to_string(id) + " is not a constant");
		return nullptr;
	}
	return node;
}

// The lenient counterpart of Resolve: it does not fail. An unknown id gets a placeholder that
// collects names, decorations and uses until AttachPendingNameAndDecorations swaps in the real
// node. A mistyped or missing id is therefore noticed only in Finish.
BILNode *BILReader::GetOrCreatePending(uint32_t id)
{
	if (BILNode *node = idMap.Find(id))
	{
		return node;
	}
	BILForwardReference *placeholder = new BILForwardReference();
	idMap.Set(id, placeholder);
	// Has to stay equal to the number of placeholders in idMap, because Finish and
	// ReleasePlaceholders skip their walks when it is 0. It goes down where a placeholder is
	// replaced or released.
	openPlaceholders++;
	return placeholder;
}

// Checks a minimum only; further operands are left to the handler. Handlers call it before they
// index operands, since the list may be shorter than an opcode's usual form.
bool BILReader::OperandCount(const BILDecodedInstruction &instruction, size_t count)
{
	if (instruction.operands.size() < count)
	{
		return Fail("instruction with too few operands");
	}
	return true;
}

void BILReader::SetPosition(BILNode *node) const
{
	node->lineFile = positionFile;
	node->line = positionLine;
	node->column = positionColumn;
}

/* ---- carrying over what came before the declaration ------------------------ */

bool BILReader::AttachPendingNameAndDecorations(BILNode *node, uint32_t resultId)
{
	// An instruction without a result type, such as OpStore, yields no value that others could
	// refer to. It is only added to the module; entered in the table, all of them would compete
	// for id 0.
	if (node->kind == BILKindInstruction && static_cast<BILInstruction *>(node)->resultType == nullptr)
	{
		module->AddNode(node, resultId);
		return true;
	}
	BILNode *placeholder = idMap.Find(resultId);
	// The short path for an id nobody has mentioned yet: there is nothing to carry over, and the
	// node becomes the table's entry as it is.
	if (placeholder == nullptr)
	{
		idMap.Set(resultId, node);
		module->AddNode(node, resultId);
		return true;
	}
	/* Added to the module first, so that a failure below leaves it owned. */
	module->AddNode(node, resultId);
	// The entry is a declared node and not a placeholder, so this is a second declaration. The
	// table keeps pointing to the first.
	if (!IsPlaceholder(placeholder))
	{
		return Fail("id " + std::to_string(resultId) + " is declared twice");
	}
	// A forward pointer promises a pointer of a given storage class, and types already built on it
	// rely on that. Any other kind of node, or a pointer of another storage class, breaks the
	// promise.
	if (placeholder->kind == BILKindForwardPointerType &&
	    (node->kind != BILKindPointerType || static_cast<BILPointerType *>(node)->storageClass !=
	                                             static_cast<BILForwardPointerType *>(placeholder)->storageClass))
	{
		return Fail("id " + std::to_string(resultId) +
		            " is declared as a forward pointer and then as something else than that pointer");
	}
	// An entry point keeps the name from OpEntryPoint. HandleName makes the same exception for
	// names that arrive after it.
	if (node->kind != BILKindEntryPoint)
	{
		node->name = placeholder->name;
	}
	node->linkName = placeholder->linkName;
	for (const auto &decoration : placeholder->decorations.entries)
	{
		node->SetDecoration(decoration.first, decoration.second);
	}
	// The declaration's own position wins. Only a node without one takes the placeholder's, which
	// HandleTypeForwardPointer may have set.
	if (node->lineFile == nullptr && node->line == 0)
	{
		node->lineFile = placeholder->lineFile;
		node->line = placeholder->line;
		node->column = placeholder->column;
	}
	// Member names and decorations usually come before the struct. The copies are resized to the
	// real member count: if members 0 and 4 were named and the struct has 3, the five entries are
	// cut to three. MemberTarget later indexes both lists up to that count.
	if (node->kind == BILKindStructType && placeholder->kind == BILKindForwardReference)
	{
		BILStructType *structType = static_cast<BILStructType *>(node);
		BILForwardReference *forward = static_cast<BILForwardReference *>(placeholder);
		size_t members = structType->SubTypeCount();
		structType->memberNames = forward->memberNames;
		structType->memberNames.resize(members);
		structType->memberDecorations = forward->memberDecorations;
		structType->memberDecorations.resize(members);
	}
	// The order matters: users are redirected first, because deleting the placeholder earlier
	// would leave them with a dangling pointer. The table entry is then overwritten so that later
	// lookups do not find the freed node.
	placeholder->ReplaceAllUsesWith(node);
	delete placeholder;
	openPlaceholders--;
	idMap.Set(resultId, node);
	/* The node was registered before its decorations arrived: enter it in
	 * the BuiltIn map under the ones it has now. */
	bool globalVariable =
		node->kind == BILKindVariable && static_cast<BILVariable *>(node)->storageClass != BILStorageFunction;
	// Variables of the Function storage class stay out of the map; module-scope variables and
	// constants, which can carry a BuiltIn decoration, go in.
	if (globalVariable || BILIsConstantKind(node->kind))
	{
		module->RegisterBuiltInVariable(node, 0);
		module->RegisterBuiltInVariable(node, 1);
	}
	return true;
}

/* ---- the default handler -------------------------------------------------- */

bool BILReader::HandleInstruction(const BILDecodedInstruction &decoded)
{
	// The block is null outside functions and again after each terminator, so an instruction
	// between a terminator and the next OpLabel fails here.
	if (currentBlock == nullptr)
	{
		return Fail("instruction outside a block");
	}
	uint32_t count = static_cast<uint32_t>(decoded.operands.size());
	BILInstruction *instruction = new (module->arena) BILInstruction(
		decoded.opcode, decoded.resultType, positionFile, positionLine, positionColumn, count, &module->arena);
	currentBlock->AppendInstruction(instruction);
	// Done before the operands are filled in, so that an instruction naming its own result, such
	// as an OpPhi in a loop of one block, finds itself in the table and needs no placeholder.
	if (!AttachPendingNameAndDecorations(instruction, decoded.resultId))
	{
		return false;
	}
	for (uint32_t i = 0; i < count; i++)
	{
		const BILOperand &operand = decoded.operands[i];
		if (operand.kind == BILOperandNode)
		{
			uint32_t id = operand.Word();
			// Operands may refer forward, to a later label, a loop value or a function further
			// down, so unknown ids become placeholders. Finish reports those that stay undeclared.
			// Id 0 names nothing and is stored as the literal 0, which keeps the positions of the
			// other operands.
			instruction->SetOperand(i, id != 0 ? BILOperand::Node(GetOrCreatePending(id)) : BILOperand::Literal(0));
		}
		else
		{
			instruction->SetOperand(i, operand);
		}
	}
	return true;
}

/* ---- debug, module-level and mode handlers --------------------------------- */

bool BILReader::HandleUndef(const BILDecodedInstruction &instruction)
{
	// Inside a block OpUndef is kept as an instruction, in its place among the others; at module
	// level it becomes a node of its own.
	if (currentBlock != nullptr)
	{
		return HandleInstruction(instruction);
	}
	BILUndef *undef = new (module->arena) BILUndef(instruction.resultType);
	SetPosition(undef);
	return AttachPendingNameAndDecorations(undef, instruction.resultId);
}

bool BILReader::HandleSourceContinued(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	// The continuation is stored as an entry of its own, after the text it continues, so the order
	// of the list matters.
	module->sourceTexts.push_back(instruction.operands[0].Text());
	return true;
}

bool BILReader::HandleSource(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	// The optional file is resolved before anything is written to the module, so a bad file id
	// leaves the recorded language and version as they were.
	BILNode *file = nullptr;
	if (instruction.operands.size() > 2)
	{
		file = ResolveKind(instruction.operands[2].Word(), BILKindString, "source file");
		if (file == nullptr)
		{
			return false;
		}
	}
	module->sourceLanguage = instruction.operands[0].Word();
	module->sourceVersion = instruction.operands[1].Word();
	if (file != nullptr)
	{
		module->sourceFile = static_cast<BILString *>(file);
	}
	// Operands are positional: the source text can be present only when the file operand before it
	// is.
	if (instruction.operands.size() > 3)
	{
		module->sourceTexts.push_back(instruction.operands[3].Text());
	}
	return true;
}

bool BILReader::HandleSourceExtension(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	module->sourceExtensions.push_back(instruction.operands[0].Text());
	return true;
}

bool BILReader::HandleName(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	// Names normally come before the declarations, so this mostly creates a placeholder, and the
	// name moves to the real node when that is attached.
	BILNode *target = GetOrCreatePending(instruction.operands[0].Word());
	if (target->kind != BILKindEntryPoint)
	{
		target->name = instruction.operands[1].Text();
	}
	return true;
}

/* The member's decoration map and name of a struct or of a placeholder that
 * will become one; fails for any other node and for a member the struct
 * does not have. */
bool BILReader::MemberTarget(BILNode *target, uint32_t member, const char *what, BILDecorationMap **map,
                             std::string **memberName)
{
	if (target->kind == BILKindStructType)
	{
		BILStructType *structType = static_cast<BILStructType *>(target);
		// The struct is complete here, so the index is checked against its real member count.
		if (member >= structType->SubTypeCount())
		{
			return Fail(std::string(what) + " of member " + std::to_string(member) + " of a struct with " +
			            std::to_string(structType->SubTypeCount()) + " members");
		}
		*map = &structType->memberDecorations[member];
		*memberName = &structType->memberNames[member];
		return true;
	}
	if (target->kind == BILKindForwardReference)
	{
		if (member >= maxMemberIndex)
		{
			return Fail(std::string(what) + " of member " + std::to_string(member) + ", which no struct has");
		}
		BILForwardReference *forward = static_cast<BILForwardReference *>(target);
		// The member count is not known yet, so the lists grow to fit: member 3 on a fresh
		// placeholder makes four entries. The pointers handed back point into these vectors and
		// last only until the next growth, so callers use them at once.
		if (forward->memberDecorations.size() <= member)
		{
			forward->memberDecorations.resize(member + 1);
		}
		if (forward->memberNames.size() <= member)
		{
			forward->memberNames.resize(member + 1);
		}
		*map = &forward->memberDecorations[member];
		*memberName = &forward->memberNames[member];
		return true;
	}
	return Fail(std::string(what) + " of a node that is not a struct");
}

bool BILReader::HandleMemberName(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 3))
	{
		return false;
	}
	BILDecorationMap *map;
	std::string *memberName;
	if (!MemberTarget(GetOrCreatePending(instruction.operands[0].Word()), instruction.operands[1].Word(),
	                  "OpMemberName", &map, &memberName))
	{
		return false;
	}
	*memberName = instruction.operands[2].Text();
	return true;
}

bool BILReader::HandleString(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	return AttachPendingNameAndDecorations(new (module->arena) BILString(instruction.operands[0].Text()),
	                                       instruction.resultId);
}

bool BILReader::HandleLine(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 3))
	{
		return false;
	}
	BILNode *file = ResolveKind(instruction.operands[0].Word(), BILKindString, "OpLine file");
	if (file == nullptr)
	{
		return false;
	}
	// This position applies to the nodes made from here on, until another OpLine, an OpNoLine or
	// the end of the block.
	positionFile = static_cast<BILString *>(file);
	positionLine = instruction.operands[1].Word();
	positionColumn = instruction.operands[2].Word();
	return true;
}

bool BILReader::HandleExtension(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	module->extensions.push_back(instruction.operands[0].Text());
	return true;
}

bool BILReader::HandleExtInstImport(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	return AttachPendingNameAndDecorations(new (module->arena) BILExtInstSet(instruction.operands[0].Text()),
	                                       instruction.resultId);
}

bool BILReader::HandleExtInst(const BILDecodedInstruction &instruction)
{
	if (currentBlock != nullptr)
	{
		return HandleInstruction(instruction);
	}
	/* Module-level extended instructions (non-semantic debug information)
	 * are not kept. Debug instructions inside functions may still name
	 * them: their ids stay placeholders that count as declared. */
	if (!OperandCount(instruction, 2) ||
	    ResolveKind(instruction.operands[0].Word(), BILKindExtInstSet, "extended instruction set") == nullptr)
	{
		return false;
	}
	// A body instruction that names this id gets an ordinary placeholder. Finish passes over it
	// because of this entry, and ReleasePlaceholders then gives it to the module along with its
	// users.
	droppedIds.insert(instruction.resultId);
	return true;
}

bool BILReader::HandleMemoryModel(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	module->addressingModel = instruction.operands[0].Word();
	module->memoryModel = instruction.operands[1].Word();
	return true;
}

bool BILReader::HandleEntryPoint(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 3))
	{
		return false;
	}
	uint32_t functionId = instruction.operands[1].Word();
	if (functionId == 0)
	{
		return Fail("OpEntryPoint of function id 0");
	}
	// The entry point is filed under its function's id, before the function exists. HandleFunction
	// later finds it there and completes this same node, so a call to that id and the entry point
	// end up as one object.
	BILEntryPoint *entryPoint = new (module->arena) BILEntryPoint(nullptr, 0, instruction.operands[0].Word());
	entryPoint->name = instruction.operands[2].Text();
	// Operands from the fourth on are interface ids, kept in stream order until Finish can turn
	// them into variables.
	std::vector<uint32_t> &interface = pendingInterfaces[entryPoint];
	for (size_t i = 3; i < instruction.operands.size(); i++)
	{
		interface.push_back(instruction.operands[i].Word());
	}
	/* A second OpEntryPoint of the same function fails here as an id
	 * declared twice: one function is one entry point in this model. */
	return AttachPendingNameAndDecorations(entryPoint, functionId);
}

bool BILReader::HandleExecutionMode(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	// The entry point must come first in the stream, and its function id serves as the entry
	// point's id.
	BILNode *node = ResolveKind(instruction.operands[0].Word(), BILKindEntryPoint, "execution-mode entry point");
	if (node == nullptr)
	{
		return false;
	}
	BILEntryPoint *entryPoint = static_cast<BILEntryPoint *>(node);
	uint32_t mode = instruction.operands[1].Word();
	BILOperandList parameters;
	for (size_t i = 2; i < instruction.operands.size(); i++)
	{
		const BILOperand &operand = instruction.operands[i];
		// The id form of the instruction, used for example for a local size given by constants,
		// names constants that are declared further on. They become placeholders, which are
		// replaced when the constants arrive.
		if (operand.kind == BILOperandNode && operand.Word() != 0)
		{
			parameters.push_back(BILOperand::Node(GetOrCreatePending(operand.Word())));
		}
		else
		{
			parameters.push_back(BILOperand::Literal(operand.Word()));
		}
	}
	if (ModeAccumulates(mode))
	{
		// DenormPreserve stated for 16 bits and again for 32 ends up as one mode with both widths;
		// setting it instead would keep just the last.
		entryPoint->AddExecutionModeOperands(mode, parameters);
	}
	else
	{
		entryPoint->SetExecutionMode(mode, parameters);
	}
	return true;
}

bool BILReader::HandleCapability(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	uint32_t capability = instruction.operands[0].Word();
	// A stream may state a capability more than once; the list holds it a single time, in the
	// order of first mention.
	if (!module->HasCapability(capability))
	{
		module->capabilities.push_back(capability);
	}
	return true;
}

/* ---- types ------------------------------------------------------------------ */

bool BILReader::AttachType(BILType *type, const BILDecodedInstruction &instruction)
{
	SetPosition(type);
	return AttachPendingNameAndDecorations(type, instruction.resultId);
}

bool BILReader::HandleTypeVoid(const BILDecodedInstruction &instruction)
{
	return AttachType(new (module->arena) BILVoidType(), instruction);
}

bool BILReader::HandleTypeBool(const BILDecodedInstruction &instruction)
{
	return AttachType(new (module->arena) BILBoolType(), instruction);
}

bool BILReader::HandleTypeInt(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	uint32_t width = instruction.operands[0].Word();
	if (width != 8 && width != 16 && width != 32 && width != 64)
	{
		return Fail("integer type of width " + std::to_string(width));
	}
	// A signedness of 1 makes the type signed; any other value gives an unsigned type.
	return AttachType(new (module->arena) BILIntType(width, instruction.operands[1].Word() == 1), instruction);
}

bool BILReader::HandleTypeFloat(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	uint32_t width = instruction.operands[0].Word();
	if (width != 16 && width != 32 && width != 64)
	{
		return Fail("float type of width " + std::to_string(width));
	}
	return AttachType(new (module->arena) BILFloatType(width), instruction);
}

bool BILReader::HandleTypeVector(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	BILType *component = ResolveType(instruction.operands[0].Word(), "vector component type");
	if (component == nullptr)
	{
		return false;
	}
	uint32_t count = instruction.operands[1].Word();
	if (component->kind != BILKindBoolType && component->kind != BILKindIntType && component->kind != BILKindFloatType)
	{
		return Fail("vector of a type that is not a scalar");
	}
	// The upper limit is 16 and not 4 because SPIR-V allows kernels vectors of 8 and 16
	// components.
	if (count < 2 || count > 16)
	{
		return Fail("vector of " + std::to_string(count) + " components");
	}
	return AttachType(new (module->arena) BILVectorType(count, component), instruction);
}

bool BILReader::HandleTypeMatrix(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	BILType *column = ResolveType(instruction.operands[0].Word(), "matrix column type");
	if (column == nullptr)
	{
		return false;
	}
	uint32_t count = instruction.operands[1].Word();
	if (column->kind != BILKindVectorType)
	{
		return Fail("matrix whose column type is not a vector");
	}
	if (count < 2 || count > 4)
	{
		return Fail("matrix of " + std::to_string(count) + " columns");
	}
	return AttachType(new (module->arena) BILMatrixType(count, column), instruction);
}

bool BILReader::HandleTypeImage(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 7))
	{
		return false;
	}
	BILType *sampled = ResolveType(instruction.operands[0].Word(), "image sampled type");
	if (sampled == nullptr)
	{
		return false;
	}
	const BILOperandList &o = instruction.operands;
	// The access qualifier is an optional eighth operand; an image type without it counts as
	// readable and writable.
	uint32_t access = o.size() > 7 ? o[7].Word() : BILAccessReadWrite;
	return AttachType(new (module->arena) BILImageType(sampled, o[1].Word(), o[2].Word(), o[3].Word() == 1,
	                                                   o[4].Word() == 1, o[5].Word(), o[6].Word(), access),
	                  instruction);
}

bool BILReader::HandleTypeSampler(const BILDecodedInstruction &instruction)
{
	return AttachType(new (module->arena) BILSamplerType(), instruction);
}

bool BILReader::HandleTypeSampledImage(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	BILNode *image = ResolveKind(instruction.operands[0].Word(), BILKindImageType, "sampled-image image type");
	return image != nullptr &&
	       AttachType(new (module->arena) BILSampledImageType(static_cast<BILType *>(image)), instruction);
}

bool BILReader::HandleTypeArray(const BILDecodedInstruction &instruction)
{
	// Sized and runtime arrays share this handler. A runtime array has no length operand, and its
	// type is built with a null length.
	bool sized = instruction.opcode == BILOpTypeArray;
	if (!OperandCount(instruction, sized ? 2 : 1))
	{
		return false;
	}
	BILType *element = ResolveDataType(instruction.operands[0].Word(), "array element type");
	if (element == nullptr)
	{
		return false;
	}
	BILNode *length = nullptr;
	if (sized)
	{
		length = ResolveConstant(instruction.operands[1].Word(), "array length");
		if (length == nullptr)
		{
			return false;
		}
		// Besides a plain integer constant, the length may be an expression over specialization
		// constants, whose value is not computed here.
		if (length->kind != BILKindIntConstant && length->kind != BILKindSpecConstantOp)
		{
			return Fail("array length that is not an integer constant");
		}
	}
	uint32_t depth;
	if (!TypeNestingOf({element}, &depth))
	{
		return false;
	}
	BILType *type = new (module->arena) BILArrayType(length, element);
	// Recorded so that types built on this one can add to its depth. Only arrays, structs and
	// pointers get an entry.
	typeNesting[type] = depth;
	return AttachType(type, instruction);
}

/* Checked before the type is made: a type that is never attached is never torn down, and its
 * members' storage would be lost. */
bool BILReader::TypeNestingOf(const std::vector<BILType *> &parts, uint32_t *depth)
{
	// Depth is one more than that of the deepest part, and a part without an entry counts as 1. A
	// vector is 1, an array of it 2 and a struct holding that array 3; a struct without members
	// also gets 2. A forward pointer has no entry, so a struct that reaches itself through one
	// still gets a finite depth.
	uint32_t deepest = 1;
	for (const BILType *part : parts)
	{
		auto found = typeNesting.find(part);
		deepest = std::max(deepest, found != typeNesting.end() ? found->second : 1u);
	}
	// The limit itself is allowed: parts of depth kMaxTypeNesting - 1 still pass, and a part
	// already at kMaxTypeNesting fails.
	if (deepest + 1 > kMaxTypeNesting)
	{
		return Fail("types nested more than " + std::to_string(kMaxTypeNesting) + " deep, past what is compiled");
	}
	*depth = deepest + 1;
	return true;
}

bool BILReader::HandleTypeStruct(const BILDecodedInstruction &instruction)
{
	std::vector<BILType *> members;
	for (const BILOperand &operand : instruction.operands)
	{
		BILType *member = ResolveDataType(operand.Word(), "struct member type");
		if (member == nullptr)
		{
			return false;
		}
		members.push_back(member);
	}
	uint32_t depth;
	if (!TypeNestingOf(members, &depth))
	{
		return false;
	}
	BILStructType *structType = new (module->arena) BILStructType();
	for (BILType *member : members)
	{
		structType->AddMember(member);
	}
	typeNesting[structType] = depth;
	return AttachType(structType, instruction);
}

bool BILReader::HandleTypeOpaque(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	// An opaque type is modelled as a struct without members that carries the name from the
	// instruction.
	BILStructType *structType = new (module->arena) BILStructType();
	structType->name = instruction.operands[0].Text();
	return AttachType(structType, instruction);
}

bool BILReader::HandleTypePointer(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	// Wider than ResolveDataType on purpose of the type system: a pointer to a function or to void
	// may be declared. HandleVariable is where such a pointee is refused.
	BILType *pointee = ResolveType(instruction.operands[1].Word(), "pointee type");
	if (pointee == nullptr)
	{
		return false;
	}
	uint32_t depth;
	if (!TypeNestingOf({pointee}, &depth))
	{
		return false;
	}
	BILType *type = new (module->arena) BILPointerType(instruction.operands[0].Word(), pointee);
	typeNesting[type] = depth;
	return AttachType(type, instruction);
}

bool BILReader::HandleTypeFunction(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	// Void has to be accepted here, as it is the return type of a function that returns nothing.
	BILType *returnType = ResolveType(instruction.operands[0].Word(), "function return type");
	if (returnType == nullptr)
	{
		return false;
	}
	std::vector<BILType *> parameters;
	for (size_t i = 1; i < instruction.operands.size(); i++)
	{
		BILType *parameter = ResolveType(instruction.operands[i].Word(), "function parameter type");
		if (parameter == nullptr)
		{
			return false;
		}
		parameters.push_back(parameter);
	}
	return AttachType(new (module->arena) BILFunctionType(returnType, parameters), instruction);
}

bool BILReader::HandleTypeEvent(const BILDecodedInstruction &instruction)
{
	return AttachType(new (module->arena) BILEventType(instruction.opcode == BILOpTypeDeviceEvent), instruction);
}

bool BILReader::HandleTypeReserveId(const BILDecodedInstruction &instruction)
{
	return AttachType(new (module->arena) BILReserveIdType(), instruction);
}

bool BILReader::HandleTypeQueue(const BILDecodedInstruction &instruction)
{
	return AttachType(new (module->arena) BILQueueType(), instruction);
}

bool BILReader::HandleTypePipe(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	return AttachType(new (module->arena) BILPipeType(instruction.operands[0].Word()), instruction);
}

bool BILReader::HandleTypeForwardPointer(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	uint32_t id = instruction.operands[0].Word();
	if (id == 0 || idMap.Find(id) != nullptr)
	{
		return Fail("OpTypeForwardPointer of id " + std::to_string(id) + ", which is already in use");
	}
	// This is a placeholder like those of GetOrCreatePending: plain new, not in the module, and
	// counted. Until the OpTypePointer with the same id replaces it, Resolve accepts it as a type,
	// which is how structs can refer to themselves.
	BILForwardPointerType *forward = new BILForwardPointerType(instruction.operands[1].Word());
	SetPosition(forward);
	idMap.Set(id, forward);
	openPlaceholders++;
	return true;
}

bool BILReader::HandleTypeRayQuery(const BILDecodedInstruction &instruction)
{
	return AttachType(new (module->arena) BILRayQueryType(), instruction);
}

bool BILReader::HandleTypeAccelerationStructure(const BILDecodedInstruction &instruction)
{
	return AttachType(new (module->arena) BILAccelerationStructureType(), instruction);
}

/* ---- constants -------------------------------------------------------------- */

bool BILReader::AttachConstant(BILNode *constant, const BILDecodedInstruction &instruction)
{
	SetPosition(constant);
	return AttachPendingNameAndDecorations(constant, instruction.resultId);
}

bool BILReader::HandleConstantBool(const BILDecodedInstruction &instruction)
{
	if (instruction.resultType->kind != BILKindBoolType)
	{
		return Fail("boolean constant of a type that is not bool");
	}
	uint32_t opcode = instruction.opcode;
	// Four opcodes carry two independent facts, the value and whether it can be specialized.
	// OpSpecConstantTrue, for instance, sets both flags.
	bool value = opcode == BILOpConstantTrue || opcode == BILOpSpecConstantTrue;
	bool spec = opcode == BILOpSpecConstantTrue || opcode == BILOpSpecConstantFalse;
	return AttachConstant(new (module->arena) BILBoolConstant(instruction.resultType, value, spec), instruction);
}

bool BILReader::HandleConstant(const BILDecodedInstruction &instruction)
{
	/* The decoder has checked that the result type is an integer or float
	 * type of at most 64 bits and made the value one wide literal. */
	if (!OperandCount(instruction, 1) || instruction.operands[0].Wide() == nullptr)
	{
		return Fail("constant without its value");
	}
	const BILWideLiteral *literal = instruction.operands[0].Wide();
	// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
	// For the double 1.0, low is 0 and high is 0x3ff00000, which gives 0x3ff0000000000000.
	uint64_t bits = literal->low | (static_cast<uint64_t>(literal->high) << 32);
	uint8_t spec = instruction.opcode == BILOpSpecConstant;
	BILType *type = instruction.resultType;
	BILNode *constant = type->kind == BILKindIntType
	                        ? static_cast<BILNode *>(new (module->arena) BILIntConstant(type, bits, spec))
	                        : new (module->arena) BILFloatConstant(type, bits, spec);
	return AttachConstant(constant, instruction);
}

bool BILReader::HandleConstantComposite(const BILDecodedInstruction &instruction)
{
	BILType *type = instruction.resultType;
	if (type->kind != BILKindVectorType && type->kind != BILKindMatrixType && type->kind != BILKindArrayType &&
	    type->kind != BILKindStructType)
	{
		return Fail("composite constant of a type that is not a composite");
	}
	// For a type that reports an element count the constituents must match it exactly, so a
	// three-component vector with two constituents is refused.
	if (type->HasElements() && type->ElementCount() != instruction.operands.size())
	{
		return Fail("composite constant with " + std::to_string(instruction.operands.size()) +
		            " constituents for a type of " + std::to_string(type->ElementCount()) + " elements");
	}
	std::vector<BILNode *> constituents;
	for (const BILOperand &operand : instruction.operands)
	{
		// Constituents must come earlier in the stream, so a composite constant cannot contain
		// itself.
		BILNode *constituent = ResolveConstant(operand.Word(), "composite constituent");
		if (constituent == nullptr)
		{
			return false;
		}
		constituents.push_back(constituent);
	}
	return AttachConstant(
		new (module->arena) BILCompositeConstant(type, constituents, instruction.opcode == BILOpSpecConstantComposite),
		instruction);
}

bool BILReader::HandleConstantSampler(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 3))
	{
		return false;
	}
	const BILOperandList &o = instruction.operands;
	return AttachConstant(new (module->arena)
	                          BILSamplerConstant(instruction.resultType, o[0].Word(), o[1].Word(), o[2].Word()),
	                      instruction);
}

bool BILReader::HandleConstantNull(const BILDecodedInstruction &instruction)
{
	/* Only data has a null value. */
	uint32_t kind = instruction.resultType->kind;
	if (kind == BILKindVoidType || kind == BILKindFunctionType)
	{
		return Fail("OpConstantNull of a void or function type");
	}
	return AttachConstant(new (module->arena) BILNullConstant(instruction.resultType), instruction);
}

bool BILReader::HandleSpecConstantOp(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	BILOperandList operands;
	for (size_t i = 1; i < instruction.operands.size(); i++)
	{
		const BILOperand &operand = instruction.operands[i];
		// Operand 0 is the opcode to evaluate and is passed on separately. Among the others, ids
		// must already be declared, unlike in HandleInstruction, while literals such as the index
		// of an extract stay literals. The expression is stored and not evaluated here.
		if (operand.kind == BILOperandNode && operand.Word() != 0)
		{
			BILNode *node = Resolve(operand.Word(), "specialization-constant operand");
			if (node == nullptr)
			{
				return false;
			}
			operands.push_back(BILOperand::Node(node));
		}
		else
		{
			operands.push_back(BILOperand::Literal(operand.Word()));
		}
	}
	return AttachConstant(new (module->arena)
	                          BILSpecConstantOp(instruction.resultType, instruction.operands[0].Word(), operands),
	                      instruction);
}

/* ---- functions, variables, blocks ------------------------------------------ */

bool BILReader::HandleFunction(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	// The function stays open until HandleFunctionEnd, so a second OpFunction before that is an
	// error.
	if (currentFunction != nullptr)
	{
		return Fail("OpFunction inside a function");
	}
	BILNode *functionType = ResolveKind(instruction.operands[1].Word(), BILKindFunctionType, "function type");
	if (functionType == nullptr)
	{
		return false;
	}
	uint32_t control = instruction.operands[0].Word();
	// OpEntryPoint may already have filed a node under this id. In that case the node is completed
	// and takes the place of a new function; otherwise a function is made and attached like any
	// other declaration.
	BILNode *declared = idMap.Find(instruction.resultId);
	if (declared != nullptr && declared->kind == BILKindEntryPoint)
	{
		BILEntryPoint *entryPoint = static_cast<BILEntryPoint *>(declared);
		// A type is set only by an earlier OpFunction, so finding one means that this entry point
		// already has its body.
		if (entryPoint->functionType != nullptr)
		{
			return Fail("id " + std::to_string(instruction.resultId) + " is declared twice");
		}
		entryPoint->SetType(static_cast<BILType *>(functionType));
		entryPoint->control = control;
		currentFunction = entryPoint;
	}
	else
	{
		BILFunction *function = new (module->arena) BILFunction(static_cast<BILType *>(functionType), control);
		SetPosition(function);
		if (!AttachPendingNameAndDecorations(function, instruction.resultId))
		{
			return false;
		}
		currentFunction = function;
	}
	// Set for both paths. An entry point was made long before its body, and it should point to the
	// line of the function.
	currentFunction->lineFile = positionFile;
	currentFunction->line = positionLine;
	currentFunction->column = positionColumn;
	return true;
}

bool BILReader::HandleFunctionParameter(const BILDecodedInstruction &instruction)
{
	if (currentFunction == nullptr)
	{
		return Fail("OpFunctionParameter outside a function");
	}
	// The position is the number of parameters the function has so far. Nothing is appended here,
	// so the numbering depends on the BILParameter constructor adding itself to the function it is
	// given.
	uint32_t position = static_cast<uint32_t>(currentFunction->parameters.size());
	BILParameter *parameter = new (module->arena) BILParameter(currentFunction, position, instruction.resultType);
	SetPosition(parameter);
	return AttachPendingNameAndDecorations(parameter, instruction.resultId);
}

bool BILReader::HandleFunctionEnd(const BILDecodedInstruction &)
{
	if (currentFunction == nullptr)
	{
		return Fail("OpFunctionEnd outside a function");
	}
	// Both are cleared, so that nothing after the function can be added to it or to its last
	// block.
	currentFunction = nullptr;
	currentBlock = nullptr;
	return true;
}

bool BILReader::HandleVariable(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	if (instruction.resultType->kind != BILKindPointerType)
	{
		return Fail("variable whose type is not a pointer");
	}
	/* A variable holds data: one of no size (a function, void) could be
	 * neither laid out nor given to the code generator. */
	const BILType *pointee = instruction.resultType->SubTypeCount() > 0 ? instruction.resultType->SubType(0) : nullptr;
	if (pointee == nullptr || pointee->kind == BILKindVoidType || pointee->kind == BILKindFunctionType)
	{
		return Fail("variable of a void or function type");
	}
	BILNode *initializer = nullptr;
	if (instruction.operands.size() > 1)
	{
		// Resolved without asking for a constant, because SPIR-V also allows a module-scope
		// variable as initializer. It has to be declared earlier.
		initializer = Resolve(instruction.operands[1].Word(), "variable initializer");
		if (initializer == nullptr)
		{
			return false;
		}
	}
	uint32_t storageClass = instruction.operands[0].Word();
	/* A function-local variable outside every function belongs nowhere:
	 * the entry-point extraction, which copies functions' variables with
	 * their functions, would leave it out of the stream it writes. */
	if (storageClass == BILStorageFunction && currentFunction == nullptr)
	{
		return Fail("variable of the Function storage class outside a function");
	}
	// currentFunction is null for a variable at module level, which is how the variable learns
	// whether it has a parent function.
	BILVariable *variable =
		new (module->arena) BILVariable(instruction.resultType, storageClass, currentFunction, initializer);
	SetPosition(variable);
	if (storageClass == BILStorageHitAttributeKHR)
	{
		// Held back in the reader; Finish passes the list to the module once the whole stream has
		// been accepted.
		hitAttributes.push_back(variable);
	}
	return AttachPendingNameAndDecorations(variable, instruction.resultId);
}

// Converts the operands from index first onwards into the form kept with a decoration: strings
// stay as they are, ids become nodes, and the rest become one-word literals. With resolveIds the
// ids must be declared already; without it unknown ones get placeholders and the call cannot fail.
bool BILReader::CollectDecorationOperands(const BILOperandList &operands, size_t first, bool resolveIds,
                                          BILOperandList &parameters)
{
	for (size_t i = first; i < operands.size(); i++)
	{
		const BILOperand &operand = operands[i];
		if (operand.kind == BILOperandString)
		{
			parameters.push_back(operand);
		}
		else if (operand.kind == BILOperandNode)
		{
			BILNode *node =
				resolveIds ? Resolve(operand.Word(), "decoration operand") : GetOrCreatePending(operand.Word());
			if (node == nullptr)
			{
				return false;
			}
			parameters.push_back(BILOperand::Node(node));
		}
		else
		{
			parameters.push_back(BILOperand::Literal(operand.Word()));
		}
	}
	return true;
}

bool BILReader::HandleDecorate(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 2))
	{
		return false;
	}
	BILOperandList parameters;
	// Skips the target and the decoration number. Decorations come before the constants and
	// variables they may name, hence the lenient lookup.
	if (!CollectDecorationOperands(instruction.operands, 2, false, parameters))
	{
		return false;
	}
	uint32_t id = instruction.operands[0].Word();
	// The id is passed along with the node because the node may be a placeholder that is gone by
	// the time Finish looks for the workgroup size.
	ApplyDecoration(GetOrCreatePending(id), id, instruction.operands[1].Word(), parameters);
	return true;
}

void BILReader::ApplyDecoration(BILNode *node, uint32_t id, uint32_t decoration, const BILOperandList &operands)
{
	const BILOperandList *existing = nullptr;
	auto found = node->decorations.entries.find(decoration);
	if (found != node->decorations.entries.end())
	{
		existing = &found->second;
	}
	if (decoration == BILDecorationFuncParamAttr && existing != nullptr)
	{
		// A parameter can have several attributes, each from its own instruction, so new ones are
		// added to the earlier ones. They are merged in a copy, because existing points into the
		// map that SetDecoration is about to change.
		BILOperandList merged(*existing);
		merged.insert(merged.end(), operands.begin(), operands.end());
		node->SetDecoration(decoration, merged);
	}
	else
	{
		node->SetDecoration(decoration, operands);
	}
	if (decoration == BILDecorationBuiltIn && !operands.empty() && operands[0].kind == BILOperandLiteral &&
	    operands[0].Word() == static_cast<uint32_t>(BILBuiltInWorkgroupSize))
	{
		// Only the id is noted. Whether it names a declared node that still has this decoration is
		// settled in Finish.
		workgroupSizeIds.push_back(id);
	}
}

bool BILReader::HandleMemberDecorate(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 3))
	{
		return false;
	}
	BILOperandList parameters;
	// Unlike HandleDecorate, this needs the operand ids to be declared already, so no placeholder
	// gets into a member's decoration map.
	if (!CollectDecorationOperands(instruction.operands, 3, true, parameters))
	{
		return false;
	}
	BILDecorationMap *map;
	std::string *memberName;
	if (!MemberTarget(GetOrCreatePending(instruction.operands[0].Word()), instruction.operands[1].Word(),
	                  "member decoration", &map, &memberName))
	{
		return false;
	}
	map->Set(instruction.operands[2].Word(), parameters);
	return true;
}

bool BILReader::HandleDecorationGroup(const BILDecodedInstruction &instruction)
{
	// The OpDecorate instructions for a group stand before it, so their decorations wait on a
	// placeholder and move to the group when it is attached.
	return AttachPendingNameAndDecorations(new (module->arena) BILDecorationGroup(), instruction.resultId);
}

bool BILReader::HandleGroupDecorate(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	BILNode *group = ResolveKind(instruction.operands[0].Word(), BILKindDecorationGroup, "decoration group");
	if (group == nullptr)
	{
		return false;
	}
	for (size_t i = 1; i < instruction.operands.size(); i++)
	{
		uint32_t id = instruction.operands[i].Word();
		BILNode *target = GetOrCreatePending(id);
		// Applying a group to itself would change the map that the loop below is walking.
		if (target == group)
		{
			return Fail("decoration group applied to itself");
		}
		for (const auto &decoration : group->decorations.entries)
		{
			// Decorations are copied at this moment; one added to the group later does not reach
			// targets handled here. Going through ApplyDecoration gives the same merging and
			// workgroup-size bookkeeping as a direct OpDecorate.
			ApplyDecoration(target, id, decoration.first, decoration.second);
		}
	}
	return true;
}

bool BILReader::HandleGroupMemberDecorate(const BILDecodedInstruction &instruction)
{
	if (!OperandCount(instruction, 1))
	{
		return false;
	}
	BILNode *group = ResolveKind(instruction.operands[0].Word(), BILKindDecorationGroup, "decoration group");
	if (group == nullptr)
	{
		return false;
	}
	// After the group come pairs of struct id and member number. With operands group, 5, 0, 7, 2
	// the loop stops at indexes 1 and 3 and decorates member 0 of id 5 and member 2 of id 7. The
	// bound i + 1 keeps it from reading past an incomplete pair.
	for (size_t i = 1; i + 1 < instruction.operands.size(); i += 2)
	{
		BILDecorationMap *map;
		std::string *memberName;
		if (!MemberTarget(GetOrCreatePending(instruction.operands[i].Word()), instruction.operands[i + 1].Word(),
		                  "group member decoration", &map, &memberName))
		{
			return false;
		}
		for (const auto &decoration : group->decorations.entries)
		{
			map->Set(decoration.first, decoration.second);
		}
	}
	return true;
}

bool BILReader::HandleLabel(const BILDecodedInstruction &instruction)
{
	if (currentFunction == nullptr)
	{
		return Fail("OpLabel outside a function");
	}
	BILBlock *block = new (module->arena) BILBlock();
	SetPosition(block);
	// The block joins its function before it is attached, so blocks keep stream order. Attaching
	// it then redirects earlier branches from the placeholder for this label to the block.
	currentFunction->AppendBlock(block);
	currentBlock = block;
	return AttachPendingNameAndDecorations(block, instruction.resultId);
}

bool BILReader::HandleTerminator(const BILDecodedInstruction &instruction)
{
	// The instruction needs the open block and the current position, so it is handled before both
	// are cleared. In SPIR-V the effect of OpLine ends with the block, which is why the position
	// is reset along with it.
	bool handled = HandleInstruction(instruction);
	currentBlock = nullptr;
	positionFile = nullptr;
	positionLine = 0;
	positionColumn = 0;
	return handled;
}

bool BILReader::HandleNoLine(const BILDecodedInstruction &)
{
	positionFile = nullptr;
	positionLine = 0;
	positionColumn = 0;
	return true;
}

// Accepted and dropped. The row in the table is still needed: without it the opcode would go to
// HandleInstruction and fail for want of a block.
bool BILReader::HandleModuleProcessed(const BILDecodedInstruction &)
{
	return true;
}

bool BILReadStream(BILModule *module, const uint32_t *words, uint32_t wordCount)
{
	// The reader lives only for this call, and its destructor releases the placeholders that are
	// left, whether or not the read succeeded. After a false result the message is found with the
	// module.
	BILReader reader(module, words, wordCount);
	return reader.Read();
}
