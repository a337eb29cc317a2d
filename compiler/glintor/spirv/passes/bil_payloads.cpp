/*
 * Ray payloads and callable data cross shader boundaries as user data: an
 * array of 32-bit words that the caller of a trace or callable and the
 * called shader share. Each payload variable stays ordinary memory of its
 * shader; its value is packed into words before it leaves (before a trace
 * or callable that passes it, and, for an incoming one, before every way
 * out of the shader) and unpacked from the words where they come back
 * ("ZUL::ReadUserData<bytes>" after the trace, at the entry for an
 * incoming one). Scalars are packed in element order, a relaxed 32-bit
 * float as a half, each scalar of four bytes or more on a word boundary,
 * least significant byte first.
 */
#include "spirv/passes/bil_payloads.h"

#include <algorithm>
#include <string>
#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

// Control value for the write call. The read call is marked pure instead, since it just yields a
// value; the write returns nothing and matters for its effect alone.
constexpr uint32_t noFunctionControl = 0;
// Zero-based operand positions of the payload pointer in a trace and in a callable call.
// RewritePayloadVariable compares the operand there with the variable and later puts the word
// temporary in its place.
constexpr uint32_t traceRayPayloadOperand = 10;
constexpr uint32_t callablePayloadOperand = 1;

/* Where an incoming payload goes back to the caller besides the returns. */
const char *const exitCalls[] = {
	"ZUL::EndTraverseShaderCommittedHit",
	"ZUL::EndTraverseShaderTriangleCommittedHit",
	"ZUL::EndTraverseShader",
	"ZUL::TerminateRayTriangle",
	"ZUL::TerminateRay",
	"ZUL::IgnoreIntersection",
};

bool IsPayloadClass(uint32_t storageClass)
{
	return storageClass == BILStorageCallableDataKHR || storageClass == BILStorageIncomingCallableDataKHR ||
	       storageClass == BILStorageRayPayloadKHR || storageClass == BILStorageIncomingRayPayloadKHR;
}

bool IsIncoming(uint32_t storageClass)
{
	return storageClass == BILStorageIncomingCallableDataKHR || storageClass == BILStorageIncomingRayPayloadKHR;
}

bool IsComposite(const BILType *type)
{
	return type->kind == BILKindVectorType || type->kind == BILKindMatrixType || type->kind == BILKindArrayType ||
	       type->kind == BILKindStructType;
}

// Vectors, matrices and arrays hand their own relaxed state down to their elements. A struct does
// not: each member goes by its own decoration, and a member past the end of the decoration list
// counts as not relaxed. Packing and unpacking both ask here, so they choose the same width for a
// scalar.
bool ElementRelaxed(const BILType *type, uint32_t i, bool relaxed)
{
	if (type->kind != BILKindStructType)
	{
		return relaxed;
	}
	const std::vector<BILDecorationMap> &members = static_cast<const BILStructType *>(type)->memberDecorations;
	return i < members.size() && members[i].Find(BILDecorationRelaxedPrecision);
}

class PayloadRewrite
{
  public:
	explicit PayloadRewrite(BILModule *module)
		: module(module), uint32Type(module->GetIntType(32, 0)), uint64Type(module->GetIntType(64, 0))
	{
	}
	bool RewritePayloadVariable(BILVariable *variable);

  private:
	BILModule *module;
	BILType *uint32Type;
	BILType *uint64Type;

	BILNode *Word(uint32_t value) { return module->GetUint32Constant(value); }
	// The byte count is rounded up to whole words, so 5 bytes give (5 + 3) / 4 = 2 words. An empty
	// type still gets one word, which avoids an array of length zero. The length must cover every
	// offset the pack and unpack walks reach, because they index words without a check.
	BILType *WordArrayType(BILType *type, bool relaxed)
	{
		uint32_t bytes = type->AddPackedSize(relaxed, 0);
		return uint32Type->GetArrayTypeOfLength(std::max(1u, (bytes + 3) / 4));
	}
	// InsertConvertToInt can hand back an instruction that is in no block yet. Such a node is put
	// before the anchor; anything else is already usable and is returned as it is.
	BILNode *Place(BILInstruction *anchor, BILNode *node)
	{
		if (node->kind == BILKindInstruction && static_cast<BILInstruction *>(node)->block == nullptr)
		{
			anchor->InsertBefore(static_cast<BILInstruction *>(node));
		}
		return node;
	}
	BILNode *Before(BILInstruction *anchor, uint32_t opcode, BILType *type, BILNode *first, BILNode *second = nullptr)
	{
		return second == nullptr ? anchor->CreateBefore(opcode, type, BILOperand::Node(first))
		                         : anchor->CreateBefore(opcode, type, BILOperand::Node(first), second);
	}
	// Both walks take the byte offset by reference and advance it from scalar to scalar, so they
	// must visit elements in the same order and round the offset alike, or a value would be read
	// from the wrong bytes. Packing returns a new words value after each insert; the caller has to
	// go on with that one.
	BILNode *PackIntoWords(BILInstruction *anchor, BILNode *words, BILNode *value, BILType *type, bool relaxed,
	                       uint32_t &offset);
	BILNode *UnpackFromWords(BILInstruction *anchor, BILNode *words, BILType *type, bool relaxed, uint32_t &offset);
	void InsertPayloadRead(BILInstruction *anchor, BILVariable *variable, uint32_t number, uint32_t second);
	BILNode *InsertPayloadPack(BILInstruction *anchor, BILVariable *variable);
};

BILNode *PayloadRewrite::PackIntoWords(BILInstruction *anchor, BILNode *words, BILNode *value, BILType *type,
                                       bool relaxed, uint32_t &offset)
{
	if (IsComposite(type))
	{
		for (uint32_t i = 0; i < type->ElementCount(); i++)
		{
			BILType *element = type->Element(i);
			BILNode *part = anchor->CreateCompositeExtractBefore(element, BILOperand::Node(value), i);
			words = PackIntoWords(anchor, words, part, element, ElementRelaxed(type, i, relaxed), offset);
		}
		return words;
	}
	BILType *packed = type->GetHalfPrecisionType(relaxed);
	uint32_t bytes = packed->ByteSize();
	// The offset is rounded up for wide scalars: 5 becomes 8, and 8 stays. An eight-byte scalar is
	// aligned to 4 as well, not to 8. Smaller scalars follow directly and may straddle two words.
	if (bytes > 3)
	{
		offset = (offset + 3) & ~3u;
	}
	if (packed != type)
	{
		value = Before(anchor, BILOpFConvert, packed, value);
	}
	// The shifts below need an integer. A bool becomes 1 or 0, and any other non-integer is
	// reinterpreted bit for bit as an integer of its own width.
	if (packed->kind == BILKindBoolType)
	{
		value = anchor->CreateBefore(BILOpSelect, uint32Type, BILOperand::Node(value), Word(1), Word(0));
	}
	else if (packed->kind != BILKindIntType)
	{
		value = Before(anchor, BILOpBitcast, module->GetIntType(bytes * 8, 0), value);
	}
	BILType *wordArray = words->GetType();
	uint32_t remaining = bytes * 8;
	uint32_t taken = 0;
	// Each round fills what is left of one word. A half at offset 3 has s = 24, so its low 8 bits
	// go to the top of word 0; then offset is 4 and taken is 8, and value >> 8 goes to the bottom
	// of word 1.
	while (remaining > 0)
	{
		uint32_t w = offset / 4;
		uint32_t s = (offset % 4) * 8;
		uint32_t n = std::min(remaining, 32 - s);
		BILNode *bits =
			taken == 0 ? value : Before(anchor, BILOpShiftRightLogical, value->GetType(), value, Word(taken));
		BILNode *piece = Place(anchor, BILNode::InsertConvertToInt(uint32Type, bits));
		// Bytes below s were packed earlier and must be kept, so the held word is merged in. With
		// s = 0 the piece is the first in its word, as offsets only grow, and it simply replaces
		// the undefined content.
		if (s != 0)
		{
			BILNode *shifted = Before(anchor, BILOpShiftLeftLogical, uint32Type, piece, Word(s));
			BILNode *held = anchor->CreateCompositeExtractBefore(uint32Type, BILOperand::Node(words), w);
			piece = Before(anchor, BILOpBitwiseOr, uint32Type, shifted, held);
		}
		words = anchor->CreateCompositeInsertBefore(wordArray, BILOperand::Node(piece), words, w);
		offset += n / 8;
		taken += n;
		remaining -= n;
	}
	return words;
}

BILNode *PayloadRewrite::UnpackFromWords(BILInstruction *anchor, BILNode *words, BILType *type, bool relaxed,
                                         uint32_t &offset)
{
	if (IsComposite(type))
	{
		BILOperandList parts;
		for (uint32_t i = 0; i < type->ElementCount(); i++)
		{
			parts.push_back(BILOperand::Node(
				UnpackFromWords(anchor, words, type->Element(i), ElementRelaxed(type, i, relaxed), offset)));
		}
		return anchor->InsertBefore(module->CreateInstruction(BILOpCompositeConstruct, type, parts));
	}
	BILType *packed = type->GetHalfPrecisionType(relaxed);
	uint32_t bytes = packed->ByteSize();
	if (bytes > 3)
	{
		offset = (offset + 3) & ~3u;
	}
	/* Gathered in an integer wide enough for the whole scalar. */
	BILType *gather = bytes > 4 ? uint64Type : uint32Type;
	BILNode *result = nullptr;
	uint32_t remaining = bytes * 8;
	uint32_t collected = 0;
	// Undoes the packing loop: bits s and up of word w move to bit position collected. For the
	// half at offset 3, the first round shifts right by 24 and masks with 0xFF; the second shifts
	// left by 8 and masks with 0xFF00. For the upper word of a 64-bit scalar the left shift is 32.
	while (remaining > 0)
	{
		uint32_t w = offset / 4;
		uint32_t s = (offset % 4) * 8;
		uint32_t n = std::min(remaining, 32 - s);
		BILNode *piece = anchor->CreateCompositeExtractBefore(uint32Type, BILOperand::Node(words), w);
		// Widening comes before the shift, since moving a 32-bit piece left by 32 needs the 64-bit
		// type.
		if (gather != uint32Type)
		{
			piece = Before(anchor, BILOpUConvert, gather, piece);
		}
		if (s < collected)
		{
			piece = Before(anchor, BILOpShiftLeftLogical, gather, piece, Word(collected - s));
		}
		else if (s > collected)
		{
			piece = Before(anchor, BILOpShiftRightLogical, gather, piece, Word(s - collected));
		}
		// Neighbouring scalars may share the word, so their bits are cleared before the OR. A
		// piece that fills the word has no neighbours and needs no mask.
		if (n < 32)
		{
			uint64_t mask = ((uint64_t(1) << n) - 1) << collected;
			piece = Before(anchor, BILOpBitwiseAnd, gather, piece, gather->GetScalarConstant(mask));
		}
		result = result == nullptr ? piece : Before(anchor, BILOpBitwiseOr, gather, result, piece);
		offset += n / 8;
		collected += n;
		remaining -= n;
	}
	BILNode *value = result;
	if (packed->kind == BILKindBoolType)
	{
		value = Before(anchor, BILOpINotEqual, module->GetBoolType(), value, gather->GetScalarConstant(0));
	}
	else
	{
		// A bitcast keeps the width, so the gathered integer is first narrowed to the scalar's
		// exact size. A relaxed float is thus narrowed to 16 bits, cast to half, then converted
		// back to float below.
		BILType *exact = module->GetIntType(bytes * 8, 0);
		if (exact != gather)
		{
			value = Before(anchor, BILOpUConvert, exact, value);
		}
		if (packed != exact)
		{
			value = Before(anchor, BILOpBitcast, packed, value);
		}
	}
	if (packed != type)
	{
		value = Before(anchor, BILOpFConvert, type, value);
	}
	return value;
}

// Replaces the variable's whole value with words read before the anchor. The function name carries
// the array size in bytes, so a five-word payload calls "ZUL::ReadUserData20".
void PayloadRewrite::InsertPayloadRead(BILInstruction *anchor, BILVariable *variable, uint32_t number, uint32_t second)
{
	bool relaxed = variable->decorations.Find(BILDecorationRelaxedPrecision);
	BILType *type = variable->PointeeType();
	BILType *wordArray = WordArrayType(type, relaxed);
	BILInstruction *words =
		anchor->InsertFunctionCallBefore("ZUL::ReadUserData" + std::to_string(wordArray->ByteSize()), wordArray,
	                                     {Word(number), Word(second), Word(0)}, BILFunctionPure);
	uint32_t offset = 0;
	BILNode *value = UnpackFromWords(anchor, words, type, relaxed, offset);
	anchor->CreateStoreBefore(BILOperand::Node(variable), value);
}

// Loads the variable's current value before the anchor and returns it as words. Packing starts
// from an undefined array, so padding bytes and unused words stay undefined.
BILNode *PayloadRewrite::InsertPayloadPack(BILInstruction *anchor, BILVariable *variable)
{
	bool relaxed = variable->decorations.Find(BILDecorationRelaxedPrecision);
	BILType *type = variable->PointeeType();
	BILUndef prototype(WordArrayType(type, relaxed));
	BILNode *words = module->GetUniqueConstant(prototype);
	BILNode *value = Before(anchor, BILOpLoad, type, variable);
	uint32_t offset = 0;
	return PackIntoWords(anchor, words, value, type, relaxed, offset);
}

bool PayloadRewrite::RewritePayloadVariable(BILVariable *variable)
{
	// A variable without uses is left alone when the module has no trace or callable at all.
	bool callsOut = module->HasInstructionWithOpcodes({BILOpTraceRayKHR, BILOpExecuteCallableKHR});
	if (!callsOut && !variable->HasOperandUse())
	{
		return false;
	}
	bool incoming = IsIncoming(variable->storageClass);
	if (incoming)
	{
		for (BILEntryPoint *entryPoint : module->entryPoints)
		{
			if (!entryPoint->blocks.empty() && entryPoint->blocks[0]->firstInstruction != nullptr)
			{
				InsertPayloadRead(entryPoint->blocks[0]->firstInstruction, variable, 0, 0);
			}
		}
		// Exits are gathered before any write is inserted, so the module is not changed while it
		// is being searched.
		std::vector<BILInstruction *> exits;
		uint32_t model = module->ExecutionModel();
		// In intersection and any-hit shaders a plain return writes nothing back; there the write
		// happens at the terminate and ignore instructions and at the calls listed in exitCalls.
		if (model != BILModelIntersectionKHR && model != BILModelAnyHitKHR)
		{
			for (auto block = BILReturnBlockIterator::begin(module); block != BILReturnBlockIterator::end(module);
			     ++block)
			{
				exits.push_back((*block)->lastInstruction);
			}
		}
		for (BILInstruction *instruction :
		     module->InstructionsWithOpcodes({BILOpTerminateRayKHR, BILOpIgnoreIntersectionKHR}))
		{
			exits.push_back(instruction);
		}
		for (const char *name : exitCalls)
		{
			for (BILFunction *function : module->functions)
			{
				if (function->name != name)
				{
					continue;
				}
				for (BILUse *use : function->OperandUses())
				{
					exits.push_back(static_cast<BILInstruction *>(use->owner));
				}
			}
		}
		for (BILInstruction *exit : exits)
		{
			BILNode *packed = InsertPayloadPack(exit, variable);
			exit->InsertFunctionCallBefore("ZUL::WriteUserData", module->GetVoidType(),
			                               {Word(0), Word(0), Word(0), packed}, noFunctionControl);
		}
	}
	bool rewrote = false;
	// Collected first as well, because the loop below inserts instructions around each call.
	std::vector<std::pair<BILInstruction *, uint32_t>> sites;
	for (BILInstruction *call : module->InstructionsWithOpcode(BILOpTraceRayKHR))
	{
		sites.emplace_back(call, traceRayPayloadOperand);
	}
	for (BILInstruction *call : module->InstructionsWithOpcode(BILOpExecuteCallableKHR))
	{
		sites.emplace_back(call, callablePayloadOperand);
	}
	for (const auto &site : sites)
	{
		BILInstruction *call = site.first;
		if (site.second >= call->operandCount || call->OperandNode(site.second) != variable)
		{
			continue;
		}
		// The read goes before the instruction after the call, and the temporary needs the
		// function of the call's block, so both must exist.
		if (call->next == nullptr || call->block == nullptr)
		{
			module->ReportError("a trace or callable that ends its block");
			return false;
		}
		// The number comes from the Location that numberRays puts on the call, so that pass has to
		// run earlier; without it the number is UINT32_MAX. Incoming payloads use 0, and
		// numberRays starts at 1 for the models from intersection to callable.
		uint32_t number = 0;
		if (!incoming && !call->decorations.FindLiteral(BILDecorationLocation, &number))
		{
			number = UINT32_MAX;
		}
		BILNode *packed = InsertPayloadPack(call, variable);
		// The call receives a function-local array of words instead of the typed variable. Results
		// are not taken from this temporary: InsertPayloadRead fetches them as user data and
		// stores them into the variable, so later code keeps using it unchanged.
		BILVariable *temporary =
			module->CreateVariable(incoming ? "incomingPayloadTemp" : "payloadTemp", BILStorageFunction,
		                           packed->GetType(), call->block->function, nullptr, BILDecorationMap());
		call->CreateStoreBefore(BILOperand::Node(temporary), packed);
		call->SetOperandValue(site.second, temporary);
		InsertPayloadRead(call->next, variable, number, 0);
		rewrote = true;
	}
	return incoming || rewrote;
}

} // namespace

bool rewritePayloads(BILModule *module)
{
	PayloadRewrite rewrite(module);
	bool changed = false;
	// Walks a copy of the list, so creating variables during the rewrite cannot invalidate the
	// loop. The first reported error ends the pass, with earlier changes left in the module.
	for (BILVariable *variable : std::vector<BILVariable *>(module->globalVariables))
	{
		if (variable->excluded == 0 && IsPayloadClass(variable->storageClass))
		{
			changed |= rewrite.RewritePayloadVariable(variable);
			if (module->HasErrors())
			{
				return changed;
			}
		}
	}
	return changed;
}
