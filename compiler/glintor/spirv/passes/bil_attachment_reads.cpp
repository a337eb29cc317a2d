/*
 * Reads of input attachments (subpass inputs and tile-image colour reads)
 * become calls of the attachment functions. The attachment a handle names
 * may only be known at run time (arrays of attachments, handles passed to
 * functions), so each read becomes a switch over the attachment index that
 * travels with the handle as its companion, one call per attachment the
 * handle can come from; an index the client cannot place leaves the read
 * itself on the switch's default path.
 *
 * Depth and stencil attachment reads of fragment shaders become calls of
 * "ZUL::GetLastFragDepth" (with the code of the attachment's format) and
 * "ZUL::GetLastFragStencil", which read the values the fragment's earlier
 * passes left. The functions keep their own names as their symbols: the
 * later stages recognise them by name.
 */
#include "spirv/passes/bil_attachment_reads.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_companions.h"

namespace
{

// Replaces attachment reads with calls and joins the possible results. For input attachments,
// BILCompanionRewriter pairs each handle with an index value; RewriteRead then uses SourceWalk to
// find the variables the handle can come from, lists their indexes through InputAttachmentRange,
// and builds the switch and the phi behind it. The module's client supplies the slot for an index
// and the depth format, and the colour slots met on the way are recorded in attachmentMask.
// Replaced reads are erased together at the end, after their uses have moved.
BILInstruction *CallNamedFunction(BILModule *module, const std::string &name, BILType *resultType,
                                  const std::vector<BILNode *> &arguments)
{
	BILInstruction *call = module->CreateFunctionCall(name, resultType, arguments, BILFunctionPure);
	BILFunction *function = static_cast<BILFunction *>(call->OperandNode(0));
	function->linkName = name;
	return call;
}

// Bounds the recursion in SourceWalk::From, so a very long chain of handles ends in BILAbort and
// not in ever deeper calls.
constexpr uint32_t s_maximumDepth = 4096;
// Start value of the index lookup. It remains when no decoration supplies an index, and a single
// attachment then gets a count of 0.
constexpr uint32_t s_noIndex = 0xFFFFFFFF;

BILInstruction *AsInstruction(BILNode *node)
{
	return node != nullptr && node->kind == BILKindInstruction ? static_cast<BILInstruction *>(node) : nullptr;
}

const BILImageType *AttachmentImageOf(const BILNode *node)
{
	BILType *type = node != nullptr && BILNodeHasType(node) ? BILType::FindImageOrSamplerType(node) : nullptr;
	if (type == nullptr || type->kind != BILKindImageType)
	{
		return nullptr;
	}
	const BILImageType *image = static_cast<const BILImageType *>(type);
	return image->dim == BILDimSubpassData || image->dim == BILDimTileImageDataEXT ? image : nullptr;
}

/* Whether the instruction reads the attachment of its operand 0 image. */
bool IsAttachmentRead(const BILInstruction *instruction, const BILImageType *image)
{
	return (image->dim == BILDimSubpassData && instruction->opcode == BILOpImageRead) ||
	       (image->dim == BILDimTileImageDataEXT && instruction->opcode == BILOpColorAttachmentReadEXT);
}

bool ReadsAttachment(BILNode *node)
{
	const BILImageType *image = AttachmentImageOf(node);
	if (image == nullptr)
	{
		return false;
	}
	for (BILUse *use : node->OperandUses())
	{
		BILInstruction *user = AsInstruction(use->owner);
		if (user != nullptr && use->index == 0 && IsAttachmentRead(user, image))
		{
			return true;
		}
	}
	return false;
}

/* The first input attachment index of a descriptor variable and how many
 * consecutive ones it holds. */
std::pair<uint32_t, uint32_t> InputAttachmentRange(BILModule *module, const BILVariable *variable)
{
	const BILImageType *image = AttachmentImageOf(variable);
	if (image == nullptr)
	{
		BILAbort("an input attachment variable without an attachment image");
	}
	uint32_t first = s_noIndex;
	bool tile = image->dim == BILDimTileImageDataEXT;
	// Tile images take their index from Location alone; subpass inputs use InputAttachmentIndex
	// and fall back to Location when that decoration is absent.
	if (tile || !variable->decorations.FindLiteral(BILDecorationInputAttachmentIndex, &first))
	{
		variable->decorations.FindLiteral(BILDecorationLocation, &first);
	}
	const BILType *pointee = variable->PointeeType();
	if (pointee != nullptr && pointee->kind == BILKindArrayType)
	{
		if (pointee->HasElements())
		{
			return {first, pointee->ElementCount()};
		}
		// A runtime array has no count of its own, so it is taken to run to the client's last
		// attachment: with first 2 and a total of 8 the result is {2, 6}. Without an index or a
		// client, or with first at or past the total, the count is 0.
		uint32_t total = module->client == nullptr ? 0
		                 : tile                    ? module->client->ColorAttachmentCount()
		                                           : module->client->InputAttachmentCount();
		return {first, first != s_noIndex && first < total ? total - first : 0};
	}
	return {first, first != s_noIndex ? 1u : 0u};
}

/* The descriptor variables a handle can come from: back through operand
 * 0, stores into local variables and call arguments. */
class SourceWalk
{
  public:
	std::set<BILVariable *, BILNodeBySerial> sources;

	void From(BILNode *node)
	{
		// The seen set ends cycles, such as a local variable stored back from its own load. This
		// return comes before depth is raised, so the count stays balanced with the decrement at
		// the end.
		if (node == nullptr || !seen.insert(node).second)
		{
			return;
		}
		if (++depth > s_maximumDepth)
		{
			BILAbort("an image handle comes through more steps than can be followed");
		}
		if (node->kind == BILKindVariable)
		{
			BILVariable *variable = static_cast<BILVariable *>(node);
			if (variable->storageClass == BILStorageUniformConstant || variable->storageClass == BILStorageTileImageEXT)
			{
				sources.insert(variable);
			}
			else
			{
				// A variable of another storage class merely holds the handle, so the walk goes on
				// from the values stored to it. Use index 0 means the variable is the destination;
				// the stored value is operand 1.
				for (BILUse *use : variable->OperandUses())
				{
					BILInstruction *store = AsInstruction(use->owner);
					if (store != nullptr && store->opcode == BILOpStore && use->index == 0 && store->operandCount > 1)
					{
						From(store->OperandNode(1));
					}
				}
			}
		}
		else if (node->kind == BILKindParameter)
		{
			BILParameter *parameter = static_cast<BILParameter *>(node);
			// Each call of the function can bind the parameter, so the arguments of all callers
			// are followed. Operand 0 of a call is the callee, which puts the argument for
			// position 0 at operand 1.
			for (BILUse *use : parameter->function->OperandUses())
			{
				BILInstruction *call = AsInstruction(use->owner);
				if (call != nullptr && call->opcode == BILOpFunctionCall && use->index == 0 &&
				    parameter->position + 1 < call->operandCount)
				{
					From(call->OperandNode(parameter->position + 1));
				}
			}
		}
		else if (BILInstruction *instruction = AsInstruction(node))
		{
			if (instruction->operandCount > 0)
			{
				From(instruction->OperandNode(0));
			}
		}
		depth--;
	}

  private:
	std::set<const BILNode *> seen;
	uint32_t depth = 0;
};

} // namespace

std::pair<uint32_t, uint32_t> BILInputAttachmentRange(BILModule *module, const BILVariable *variable)
{
	return InputAttachmentRange(module, variable);
}

void BILHandleSourceVariables(BILNode *handle, std::set<BILVariable *, BILNodeBySerial> &sources)
{
	SourceWalk walk;
	walk.From(handle);
	sources.insert(walk.sources.begin(), walk.sources.end());
}

namespace
{

// Suffix that picks the variant of the read function. A vector has to be reduced with ComponentOf
// first, or it would reach the abort.
const char *ComponentLetter(const BILType *component)
{
	if (component->kind == BILKindFloatType)
	{
		return "f";
	}
	if (component->kind == BILKindIntType)
	{
		return static_cast<const BILIntType *>(component)->signedness ? "i" : "u";
	}
	BILAbort("an attachment read of a type that is neither float nor integer");
}

const BILType *ComponentOf(const BILType *type)
{
	return type->kind == BILKindVectorType ? type->SubType(0) : type;
}

/* The call that reads attachment index i (at colour slot t), appended to
 * the block. */
BILInstruction *CreateAttachmentReadCall(BILModule *module, uint32_t index, int32_t slot, BILType *resultType,
                                         BILBlock *block)
{
	const BILType *component = ComponentOf(resultType);
	std::string letter = ComponentLetter(component);
	BILInstruction *call = nullptr;
	// The component type is part of the test, so where depth and stencil share one attachment
	// index, a float read goes to depth and an integer read to stencil. Other combinations fall
	// through to the colour call.
	if (index == module->client->DepthAttachmentIndex() && component->kind == BILKindFloatType)
	{
		uint32_t code = 0;
		if (!BILDepthFormatCode(module, &code))
		{
			/* Inside the switch's construction: the message goes out as the
			 * rejection instead. */
			std::string text = module->errors.back();
			module->errors.pop_back();
			throw BILInternalError(text);
		}
		call =
			CallNamedFunction(module, "ZUL::GetLastFragDepth" + letter, resultType, {module->GetUint32Constant(code)});
	}
	else if (index == module->client->StencilAttachmentIndex() && component->kind == BILKindIntType)
	{
		call = CallNamedFunction(module, "ZUL::GetLastFragStencil" + letter, resultType, {});
	}
	else
	{
		// The slot travels as an unsigned constant, so a slot of -1 arrives as 0xFFFFFFFF.
		call = module->CreateFunctionCall("ZUL::SpvAttachmentRead" + letter, resultType,
		                                  {module->GetUint32Constant(static_cast<uint32_t>(slot))}, BILFunctionPure);
	}
	block->AppendInstruction(call);
	return call;
}

BILInstruction *AppendAttachmentReadCase(BILModule *module, uint32_t index, int32_t slot, BILType *resultType,
                                         BILBlock *block, BILBlock *merge)
{
	BILInstruction *call = CreateAttachmentReadCall(module, index, slot, resultType, block);
	block->AppendInstruction(module->CreateInstruction(BILOpBranch, nullptr, {BILOperand::Node(merge)}));
	return call;
}

void SetMaskBit(BILModule *module, uint32_t bit)
{
	// Shifting a 32-bit value by 32 or more is undefined, so such slots leave the mask alone. Slot
	// 3 sets 0x8.
	if (bit < 32)
	{
		module->attachmentMask |= 1u << bit;
	}
}

/* Turns one read into the switch over its companion index; true when the
 * read itself is to be erased. */
bool RewriteRead(BILModule *module, BILNode *handle, BILNode *index, BILInstruction *read)
{
	BILType *resultType = read->resultType;
	if (resultType == nullptr || read->block == nullptr || read->next == nullptr)
	{
		BILAbort("an attachment read without a result or outside a block");
	}
	const BILType *component = ComponentOf(resultType);
	bool integer = component->kind == BILKindIntType;
	SourceWalk walk;
	walk.From(handle);
	std::vector<std::pair<uint32_t, int32_t>> cases;
	bool resolved = true;
	for (BILVariable *source : walk.sources)
	{
		std::pair<uint32_t, uint32_t> range = InputAttachmentRange(module, source);
		if (range.second > 65536)
		{
			BILAbort("an input attachment array with more attachments than a read can switch over");
		}
		for (uint32_t i = range.first; i - range.first < range.second; i++)
		{
			if (source->storageClass == BILStorageTileImageEXT)
			{
				SetMaskBit(module, i);
				cases.emplace_back(i, static_cast<int32_t>(i));
				continue;
			}
			uint8_t known = 0;
			int32_t slot = module->client->FindInputAttachment(i, integer, &known);
			// One index the client cannot place is enough to keep the original read as the
			// default; the indexes it does know still get cases.
			if (!known)
			{
				resolved = false;
				continue;
			}
			// A known index with slot -1 sets no mask bit, yet its case is kept, so
			// CreateAttachmentReadCall can still match it as depth or stencil.
			if (slot != -1)
			{
				SetMaskBit(module, static_cast<uint32_t>(slot));
			}
			cases.emplace_back(i, slot);
		}
	}
	if (cases.empty())
	{
		/* Nothing to choose from: the read stays as it is. */
		return false;
	}
	std::pair<uint32_t, int32_t> fallback{0, 0};
	// When every index was placed, the last case serves as the default: cases for 0, 1 and 2
	// become literals 0 and 1, with 2 as the default. A single case leaves a switch with no
	// literals.
	if (resolved)
	{
		fallback = cases.back();
		cases.pop_back();
	}
	BILBlock *before = read->block;
	// Two splits cut the block in three: before keeps what precedes the read, own holds the read
	// alone, and merge starts with what followed it. The second split is why the read must have a
	// next instruction.
	BILBlock *own = BILBlock::SplitAt(read);
	BILBlock *merge = BILBlock::SplitAt(read->next);
	std::vector<std::pair<BILNode *, BILBlock *>> incoming;
	BILOperandList switchOperands;
	switchOperands.push_back(BILOperand::Node(index));
	switchOperands.push_back(BILOperand::Literal(0));
	for (const auto &entry : cases)
	{
		BILBlock *block = before->CreateAfter();
		BILInstruction *call = AppendAttachmentReadCase(module, entry.first, entry.second, resultType, block, merge);
		switchOperands.push_back(BILOperand::Literal(entry.first));
		switchOperands.push_back(BILOperand::Node(block));
		incoming.emplace_back(call, block);
	}
	BILBlock *fallbackBlock = own;
	if (resolved)
	{
		fallbackBlock = before->CreateAfter();
		BILInstruction *call =
			AppendAttachmentReadCase(module, fallback.first, fallback.second, resultType, fallbackBlock, merge);
		// No switch target leads to own here and the caller erases the read in it, but the block
		// still needs a terminator.
		own->AppendInstruction(module->CreateInstruction(BILOpUnreachable, nullptr, {}));
		incoming.emplace_back(call, fallbackBlock);
	}
	else
	{
		// The read stays live on the default path, so its block branches to merge and its result
		// joins the phi.
		own->AppendInstruction(module->CreateInstruction(BILOpBranch, nullptr, {BILOperand::Node(merge)}));
		incoming.emplace_back(read, own);
	}
	switchOperands[1] = BILOperand::Node(fallbackBlock);
	before->AppendInstruction(module->CreateInstruction(BILOpSwitch, nullptr, switchOperands));
	BILOperandList phiOperands;
	for (const auto &entry : incoming)
	{
		phiOperands.push_back(BILOperand::Node(entry.first));
		phiOperands.push_back(BILOperand::Node(entry.second));
	}
	// Taken before the phi exists. On the unresolved path the phi has the read as an operand, and
	// a list taken later would redirect that operand to the phi itself.
	std::vector<BILUse *> uses = read->OperandUses();
	BILInstruction *phi = module->CreateInstruction(BILOpPhi, resultType, phiOperands);
	merge->PrependInstruction(phi);
	for (BILUse *use : uses)
	{
		static_cast<BILInstruction *>(use->owner)->SetOperandValue(static_cast<uint32_t>(use->index), phi);
	}
	return resolved;
}

} // namespace

bool BILDepthFormatCode(BILModule *module, uint32_t *code)
{
	// Without a client the format is 0, which takes the error path. The code is written on success
	// alone.
	uint32_t format = module->client != nullptr ? module->client->DepthAttachmentFormat() : 0;
	switch (format)
	{
	case 10:
		*code = 0;
		return true;
	case 12:
		*code = 72;
		return true;
	case 2:
		*code = 93;
		return true;
	default:
		module->ReportError("internal error: depth attachment format " + std::to_string(format) +
		                    " has no depth-read code");
		return false;
	}
}

bool rewriteInputAttachmentReads(BILModule *module)
{
	if (module->client == nullptr)
	{
		return false;
	}
	BILType *word = module->GetIntType(32, 0);
	// Makes the Private variable that gives a descriptor variable its companion, initialised with
	// the attachment index or, for an array, with one index per element. First 2 with a count of 3
	// gives {2, 3, 4}; a count of 0 falls back to the scalar.
	auto companionOf = [module, word](BILVariable *variable)
	{
		std::pair<uint32_t, uint32_t> range = InputAttachmentRange(module, variable);
		BILNode *initializer = word->GetScalarConstant(range.first);
		const BILType *pointee = variable->PointeeType();
		if (pointee != nullptr && pointee->kind == BILKindArrayType && range.second != 0)
		{
			if (range.second > 65536)
			{
				BILAbort("an input attachment array with more attachments than its indexes can be listed for");
			}
			std::vector<BILNode *> indexes;
			for (uint32_t i = 0; i < range.second; i++)
			{
				indexes.push_back(word->GetScalarConstant(static_cast<uint64_t>(range.first) + i));
			}
			initializer = word->GetArrayTypeOfLength(range.second)->GetConstantComposite(indexes);
		}
		return module->CreateVariable(variable->name + "inputAttachmentIndex", BILStoragePrivate,
		                              initializer->GetType(), nullptr, initializer, BILDecorationMap());
	};
	BILCompanionRewriter rewriter;
	rewriter.Run(module, BILCompanionRewriter::ImageSide, "iaIndex", ReadsAttachment, companionOf, word);
	bool changed = false;
	std::vector<BILInstruction *> erased;
	for (const auto &entry : rewriter.companions)
	{
		if (module->client->MultiviewEnabled())
		{
			BILType *type = BILType::FindImageOrSamplerType(entry.first);
			if (type != nullptr && type->kind == BILKindImageType)
			{
				// Sets the flag on the type object itself, so it holds for whatever shares this
				// type and not just for this handle.
				static_cast<BILImageType *>(type)->arrayed = 1;
			}
		}
		const BILImageType *image = AttachmentImageOf(entry.first);
		if (image == nullptr)
		{
			continue;
		}
		// Gathered first, because RewriteRead splits blocks and changes uses, which must not
		// happen while the handle's use list is being walked.
		std::vector<BILInstruction *> reads;
		for (BILUse *use : entry.first->OperandUses())
		{
			BILInstruction *user = AsInstruction(use->owner);
			if (user != nullptr && use->index == 0 && IsAttachmentRead(user, image))
			{
				reads.push_back(user);
			}
		}
		for (BILInstruction *read : reads)
		{
			BILNode *index = entry.second;
			const BILType *type = BILNodeHasType(index) ? index->GetType() : nullptr;
			// The index becomes the switch selector, which SPIR-V requires to be an integer
			// scalar.
			if (type == nullptr || type->kind != BILKindIntType)
			{
				BILAbort("an attachment read whose index companion is no integer value");
			}
			if (RewriteRead(module, entry.first, index, read))
			{
				erased.push_back(read);
			}
			changed = true;
		}
	}
	BILInstruction::EraseAll(erased);
	return changed;
}

bool rewriteDepthAttachmentReads(BILModule *module)
{
	std::vector<BILInstruction *> reads;
	for (BILInstruction *read :
	     module->InstructionsWithOpcodes({BILOpDepthAttachmentReadEXT, BILOpStencilAttachmentReadEXT}))
	{
		reads.push_back(read);
	}
	if (reads.empty())
	{
		return false;
	}
	for (BILInstruction *read : reads)
	{
		if (read->resultType == nullptr || read->block == nullptr)
		{
			module->ReportError("an attachment read without a result or outside a block");
			return false;
		}
		BILInstruction *call = nullptr;
		if (read->opcode == BILOpDepthAttachmentReadEXT)
		{
			uint32_t code = 0;
			// The format is asked for at a depth read alone, so a shader that reads just stencil
			// is not rejected for its depth format. On failure the error has already been
			// reported.
			if (!BILDepthFormatCode(module, &code))
			{
				return false;
			}
			call =
				CallNamedFunction(module, "ZUL::GetLastFragDepth", read->resultType, {module->GetUint32Constant(code)});
		}
		else
		{
			call = CallNamedFunction(module, "ZUL::GetLastFragStencil", read->resultType, {});
		}
		// The call goes in ahead of the read, so it precedes the users that are now pointed at it.
		// The reads are erased after the loop, once their uses have moved.
		read->InsertBefore(call);
		read->ReplaceOperandUsesWith(call);
	}
	BILInstruction::EraseAll(reads);
	return true;
}
