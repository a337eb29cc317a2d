/*
 * The SPIR-V writer. It writes what the model holds, in the sections of
 * SPIR-V's logical layout, choosing for each instruction the opcode that
 * can carry its operands: execution modes and decorations whose operands
 * are ids are written with the Id forms, decorations with strings with the
 * String forms, so the output validates as SPIR-V.
 *
 * The placement of declarations keeps its own stack: nesting depth comes
 * from the application's module.
 */
#include "bil_writer.h"

#include <algorithm>
#include <string>

#include "bil_constants.h"
#include "bil_decode.h"
#include "bil_function.h"
#include "bil_module.h"
#include "bil_reader.h"
#include "bil_types.h"
#include "bil_variable.h"

namespace
{

/* The execution modes that a module may give several times, one operand
 * (the float width) each. */
bool ModeRepeats(uint32_t mode)
{
	// The test is a range, so it relies on these modes having consecutive values, both ends
	// included.
	return mode >= BILModeDenormPreserve && mode <= BILModeRoundingModeRTZ;
}

bool HasNodeOperand(const BILOperandList &operands)
{
	return std::any_of(operands.begin(), operands.end(), [](const BILOperand &o) { return o.IsNode(); });
}

bool HasStringOperand(const BILOperandList &operands)
{
	return std::any_of(operands.begin(), operands.end(),
	                   [](const BILOperand &o) { return o.kind == BILOperandString; });
}

/* Names the front end makes up for nodes without one ("R-42", "Type-7",
 * and their members' "Type-7.0") are not the application's. */
bool IsDefaultName(const BILNode *node)
{
	// The comparison uses the node's present id, so "R-42" on a node whose id is 43 counts as a
	// real name and is written.
	return node->name == std::string(BILDefaultNamePrefix(node->kind)) + "-" + std::to_string(node->resultId);
}

// Shared by the declaration order and by the pass over names and decorations, so both leave out
// the same nodes. Forward pointer types are not needed here: BILDeclarationOrder decides by itself
// which pointers get a forward declaration.
bool IsWrittenNode(const BILNode *node)
{
	return node->resultId != 0 && node->kind != BILKindForwardReference && node->kind != BILKindDecorationGroup &&
	       node->kind != BILKindForwardPointerType;
}

} // namespace

/* ---- declaration order ------------------------------------------------------ */

BILDeclarationOrder::BILDeclarationOrder(const BILModule &module)
{
	// These loops only choose the roots. A constant that gives an array its length is placed
	// during the first loop, ahead of the array, although constants have their own loop later.
	for (BILType *type : module.types)
	{
		Place(type);
	}
	for (BILConstant *constant : module.constants)
	{
		Place(constant);
	}
	for (BILVariable *variable : module.globalVariables)
	{
		Place(variable);
	}
}

// Walks depth first with an explicit stack and writes a node when its last child is done. The
// stack is empty again on return, so each root starts with an empty path.
void BILDeclarationOrder::Place(BILNode *root)
{
	if (!Enter(root))
	{
		return;
	}
	while (!stack.empty())
	{
		Frame &frame = stack.back();
		if (frame.next < frame.children.size())
		{
			// The index moves on before Enter runs, because Enter may push a frame and reallocate
			// the stack, leaving the frame reference dangling. For the same reason the loop
			// restarts instead of using the reference again.
			BILNode *child = frame.children[frame.next++];
			Enter(child);
			continue;
		}
		// The node is copied out first because pop_back destroys the frame that the reference
		// names.
		BILNode *node = frame.node;
		stack.pop_back();
		Finish(node);
	}
}

// Pushes a frame listing what the node references, in the order it must be declared. On false no
// frame was pushed, yet a pointer may already have been added to the output as a forward
// declaration.
bool BILDeclarationOrder::Enter(BILNode *node)
{
	// Null is accepted, so children can be pushed unchecked: the length of a runtime array or a
	// missing initializer simply drops out here.
	if (node == nullptr || placed.count(node) != 0 || !IsWrittenNode(node))
	{
		return false;
	}
	if (node->kind == BILKindPointerType)
	{
		BILType *pointee = static_cast<BILPointerType *>(node)->Pointee();
		// Example: pointer P to struct S with a member of type P, starting at P. The path is P, S,
		// then P again, so P is output as forward; S finishes, then P, giving P, S, P.
		if (onPath.count(node) != 0)
		{
			/* Reached again through its own pointee: declared forward now,
			 * defined when its own frame ends. */
			if (forward.insert(node).second)
			{
				output.push_back(node);
			}
			return false;
		}
		// The same cycle entered from the struct: S is on the path when its member P is reached. P
		// gets no frame; it is output as forward and parked under S, and Finish(S) outputs its
		// definition after S. The result is again P, S, P.
		if (pointee != nullptr && onPath.count(pointee) != 0)
		{
			if (forward.insert(node).second)
			{
				output.push_back(node);
				waiting[pointee].push_back(node);
			}
			return false;
		}
	}
	if (onPath.count(node) != 0)
	{
		/* A cycle not through a pointer cannot be declared. */
		return false;
	}
	Frame frame{node, {}, 0};
	if (BILIsTypeKind(node->kind))
	{
		const BILType *type = static_cast<const BILType *>(node);
		for (uint32_t i = 0; i < type->SubTypeCount(); i++)
		{
			frame.children.push_back(type->SubType(i));
		}
		// The length is a constant node, which is why types and constants have to be ordered
		// together and not in separate passes.
		if (node->kind == BILKindArrayType)
		{
			frame.children.push_back(static_cast<const BILArrayType *>(node)->length);
		}
	}
	else if (BILIsConstantKind(node->kind))
	{
		const BILConstant *constant = static_cast<const BILConstant *>(node);
		frame.children.push_back(constant->type);
		if (node->kind == BILKindCompositeConstant)
		{
			const auto &constituents = static_cast<const BILCompositeConstant *>(node)->constituents;
			frame.children.insert(frame.children.end(), constituents.begin(), constituents.end());
		}
		else if (node->kind == BILKindSpecConstantOp)
		{
			// Only operands that are constants or variables create a dependency; the rest need no
			// declaration ahead of this one.
			for (const BILOperand &operand : static_cast<const BILSpecConstantOp *>(node)->operands)
			{
				BILNode *referenced = operand.GetNode();
				if (referenced != nullptr &&
				    (BILIsConstantKind(referenced->kind) || referenced->kind == BILKindVariable))
				{
					frame.children.push_back(referenced);
				}
			}
		}
	}
	else if (node->kind == BILKindVariable)
	{
		const BILVariable *variable = static_cast<const BILVariable *>(node);
		// Function-local variables are written by EmitFunctions inside their function, so they
		// must not appear among the global declarations.
		if (variable->function != nullptr)
		{
			return false;
		}
		frame.children.push_back(variable->type);
		frame.children.push_back(variable->initializer);
	}
	else
	{
		return false;
	}
	onPath.insert(node);
	stack.push_back(std::move(frame));
	return true;
}

// By now the children have been handled, so the node can be defined. It leaves the path before the
// pointers parked on it are output.
void BILDeclarationOrder::Finish(BILNode *node)
{
	onPath.erase(node);
	placed.insert(node);
	output.push_back(node);
	auto it = waiting.find(node);
	if (it == waiting.end())
	{
		return;
	}
	// The list is moved out before the erase, which destroys the map entry and invalidates the
	// iterator.
	std::vector<BILNode *> pointers = std::move(it->second);
	waiting.erase(it);
	for (BILNode *pointer : pointers)
	{
		// Marking the pointer as placed keeps a later root or child from defining it a second
		// time.
		if (placed.insert(pointer).second)
		{
			output.push_back(pointer);
		}
	}
}

/* ---- emission ---------------------------------------------------------------- */

void BILWriter::AppendOperandWords(std::vector<uint32_t> &out, const BILOperand &operand)
{
	switch (operand.kind)
	{
	case BILOperandNode:
		// A node operand without a node is written as id 0.
		out.push_back(operand.GetNode() != nullptr ? operand.GetNode()->resultId : 0);
		break;
	case BILOperandWideLiteral:
	{
		const BILWideLiteral *wide = operand.Wide();
		// SPIR-V puts the low-order word first. A literal of 32 bits or fewer takes one word, a
		// 64-bit one takes two.
		out.push_back(wide->low);
		if (wide->width > 32)
		{
			out.push_back(wide->high);
		}
		break;
	}
	case BILOperandString:
	{
		const char *text = operand.Text();
		// Adding 4 before dividing leaves room for the terminating zero: "abc" needs (3 + 4) / 4 =
		// 1 word, while "abcd" needs (4 + 4) / 4 = 2, the second holding only zeros.
		uint32_t count = static_cast<uint32_t>((std::char_traits<char>::length(text) + 4) / 4);
		for (uint32_t i = 0; i < count; i++)
		{
			out.push_back(EncodeLiteralStringWord(text, i));
		}
		break;
	}
	default:
		out.push_back(operand.Word());
		break;
	}
}

// Takes the result type before the result id, the reverse of Emit; swapping them compiles without
// complaint, since both are plain integers. Zero leaves the word out. Use this one when operands
// are strings, wide literals or a list of varying length.
void BILWriter::EmitInstruction(uint32_t opcode, uint32_t resultTypeId, uint32_t resultId,
                                const BILOperandList &operands)
{
	size_t at = words.size();
	// Holds the place of the first word, whose length is known only after the operands are
	// appended.
	words.push_back(0);
	if (resultTypeId != 0)
	{
		words.push_back(resultTypeId);
	}
	if (resultId != 0)
	{
		words.push_back(resultId);
	}
	for (const BILOperand &operand : operands)
	{
		AppendOperandWords(words, operand);
	}
	// The high half is the length including this word, the low half the opcode. An OpName for id 5
	// and "abc" has the first word, the id and one string word, so its length is 3.
	words[at] = static_cast<uint32_t>(words.size() - at) << 16 | opcode;
}

// For instructions whose operands are single words known at the call. The result id comes before
// the result type in the parameters, but the type is written first, as SPIR-V requires.
void BILWriter::Emit(uint32_t opcode, uint32_t resultId, uint32_t resultTypeId,
                     std::initializer_list<uint32_t> operandWords)
{
	// The comparisons add 0 or 1. An OpTypeInt with an id, no result type and two operands gives 1
	// + 0 + 1 + 2 = 4 words.
	uint32_t count = 1 + (resultTypeId != 0) + (resultId != 0) + static_cast<uint32_t>(operandWords.size());
	words.push_back(count << 16 | opcode);
	if (resultTypeId != 0)
	{
		words.push_back(resultTypeId);
	}
	if (resultId != 0)
	{
		words.push_back(resultId);
	}
	words.insert(words.end(), operandWords.begin(), operandWords.end());
}

void BILWriter::EmitLine(const BILString *file, uint32_t line, uint32_t column)
{
	if (stripDebug || (file == lastFile && line == lastLine && column == lastColumn))
	{
		return;
	}
	if (file != nullptr)
	{
		Emit(BILOpLine, 0, 0, {file->resultId, line, column});
	}
	else
	{
		Emit(BILOpNoLine, 0, 0, {});
	}
	lastFile = file;
	lastLine = line;
	lastColumn = column;
}

// Instructions keep their position in fields of their own; reading the general node fields for
// them would take the wrong ones.
void BILWriter::EmitNodeLine(const BILNode *node)
{
	if (node->kind == BILKindInstruction)
	{
		const BILInstruction *instruction = static_cast<const BILInstruction *>(node);
		EmitLine(instruction->instLineFile, instruction->instLine, instruction->instColumn);
	}
	else
	{
		EmitLine(node->lineFile, node->line, node->column);
	}
}

// Builds the operands as target, member index if there is one, decoration, then its values. Member
// 2 of struct 9 with one literal value gives 9, 2, the decoration and the value. A negative member
// means the node itself is decorated.
void BILWriter::EmitDecoration(const BILNode *node, uint32_t decoration, const BILOperandList &operands, int32_t member)
{
	BILOperandList list;
	if (member >= 0)
	{
		list.push_back(BILOperand::Literal(static_cast<uint32_t>(member)));
	}
	list.push_back(BILOperand::Literal(decoration));
	list.insert(list.end(), operands.begin(), operands.end());
	uint32_t opcode;
	// A string decides the opcode before ids are considered. The Id form is used only when the
	// node itself is decorated, not a member.
	if (HasStringOperand(operands))
	{
		opcode = member >= 0 ? BILOpMemberDecorateString : BILOpDecorateString;
	}
	else if (HasNodeOperand(operands) && member < 0)
	{
		opcode = BILOpDecorateId;
	}
	else
	{
		opcode = member >= 0 ? BILOpMemberDecorate : BILOpDecorate;
	}
	list.insert(list.begin(), BILOperand::Node(node));
	EmitInstruction(opcode, 0, 0, list);
}

void BILWriter::EmitDecorations(const BILNode *node, const BILDecorationMap &map, int32_t member)
{
	for (const auto &entry : map.entries)
	{
		// This decoration stays inside the model and is not written out.
		if (entry.first == BILDecorationOwnXfbOffset)
		{
			continue;
		}
		// The map keeps several attributes under one entry, but SPIR-V takes one attribute per
		// decoration, so three values become three instructions.
		if (entry.first == BILDecorationFuncParamAttr && entry.second.size() > 1)
		{
			for (const BILOperand &value : entry.second)
			{
				EmitDecoration(node, entry.first, BILOperandList{value}, member);
			}
			continue;
		}
		EmitDecoration(node, entry.first, entry.second, member);
	}
}

// Serves both global variables and the locals of a function. The type written is the variable's
// pointer type, and the initializer must have been declared earlier.
void BILWriter::EmitVariable(const BILVariable *variable)
{
	EmitNodeLine(variable);
	if (variable->initializer != nullptr)
	{
		Emit(BILOpVariable, variable->resultId, variable->type->resultId,
		     {variable->storageClass, variable->initializer->resultId});
	}
	else
	{
		Emit(BILOpVariable, variable->resultId, variable->type->resultId, {variable->storageClass});
	}
}

void BILWriter::EmitNames(const std::vector<const BILNode *> &nodes)
{
	for (const BILNode *node : nodes)
	{
		// An entry point's name is skipped because OpEntryPoint already carries it.
		if (!node->name.empty() && node->kind != BILKindEntryPoint && !IsDefaultName(node))
		{
			BILOperandList list{BILOperand::Literal(node->resultId), BILOperand::String(node->name.c_str())};
			EmitInstruction(BILOpName, 0, 0, list);
		}
		if (node->kind != BILKindStructType)
		{
			continue;
		}
		const BILStructType *structType = static_cast<const BILStructType *>(node);
		std::string defaultPrefix =
			std::string(BILDefaultNamePrefix(node->kind)) + "-" + std::to_string(node->resultId) + ".";
		// Both limits matter: the name list may be shorter than the member list, and a name past
		// the last member would refer to a member that does not exist.
		for (size_t i = 0; i < structType->memberNames.size() && i < structType->SubTypeCount(); i++)
		{
			const std::string &memberName = structType->memberNames[i];
			if (memberName.empty() || memberName == defaultPrefix + std::to_string(i))
			{
				continue;
			}
			BILOperandList list{BILOperand::Literal(node->resultId), BILOperand::Literal(static_cast<uint32_t>(i)),
			                    BILOperand::String(memberName.c_str())};
			EmitInstruction(BILOpMemberName, 0, 0, list);
		}
	}
}

// Strings are written even when debug information is stripped, if something still uses them. They
// come before OpSource, which refers to its file by the string's id.
void BILWriter::EmitDebugInformation()
{
	if (!stripDebug)
	{
		for (const std::string &extension : module->sourceExtensions)
		{
			EmitInstruction(BILOpSourceExtension, 0, 0, BILOperandList{BILOperand::String(extension.c_str())});
		}
	}
	std::vector<const BILString *> strings(module->strings.begin(), module->strings.end());
	// Sorting makes the output independent of the order in which the module's container yields the
	// strings.
	BILSortBySerial(strings);
	for (const BILString *string : strings)
	{
		// A string with a recorded use must stay, or the instruction that names it would refer to
		// an undefined id.
		if (!stripDebug || string->firstUse != nullptr)
		{
			EmitInstruction(BILOpString, 0, string->resultId, BILOperandList{BILOperand::String(string->text.c_str())});
		}
	}
	if (stripDebug)
	{
		return;
	}
	const BILString *file = module->sourceFile;
	if (module->sourceLanguage != 0 || file != nullptr || !module->sourceTexts.empty())
	{
		BILOperandList list{BILOperand::Literal(module->sourceLanguage), BILOperand::Literal(module->sourceVersion)};
		if (file != nullptr)
		{
			list.push_back(BILOperand::Literal(file->resultId));
			// The operands of OpSource are positional: text can follow only a file. Without a file
			// the texts are left out, here and in the loop below.
			if (!module->sourceTexts.empty())
			{
				list.push_back(BILOperand::String(module->sourceTexts[0].c_str()));
			}
		}
		EmitInstruction(BILOpSource, 0, 0, list);
		// Starts at 1 because the first text is already part of OpSource.
		for (size_t i = 1; file != nullptr && i < module->sourceTexts.size(); i++)
		{
			EmitInstruction(BILOpSourceContinued, 0, 0,
			                BILOperandList{BILOperand::String(module->sourceTexts[i].c_str())});
		}
	}
}

void BILWriter::EmitType(const BILNode *node)
{
	const BILType *type = static_cast<const BILType *>(node);
	uint32_t id = node->resultId;
	auto sub = [type](uint32_t i) { return type->SubType(i) != nullptr ? type->SubType(i)->resultId : 0; };
	// A pointer in a cycle occurs twice in the declaration order. The first visit erases it from
	// the set and writes the forward declaration; the second finds nothing to erase and goes on to
	// the full definition.
	if (forwardPending.erase(node) != 0)
	{
		Emit(BILOpTypeForwardPointer, 0, 0, {id, static_cast<const BILPointerType *>(type)->storageClass});
		return;
	}
	switch (node->kind)
	{
	case BILKindVoidType:
		Emit(BILOpTypeVoid, id, 0, {});
		break;
	case BILKindBoolType:
		Emit(BILOpTypeBool, id, 0, {});
		break;
	case BILKindIntType:
	{
		const BILIntType *intType = static_cast<const BILIntType *>(type);
		Emit(BILOpTypeInt, id, 0, {intType->width, intType->signedness});
		break;
	}
	case BILKindFloatType:
		Emit(BILOpTypeFloat, id, 0, {static_cast<const BILFloatType *>(type)->width});
		break;
	case BILKindVectorType:
		Emit(BILOpTypeVector, id, 0, {sub(0), static_cast<const BILVectorType *>(type)->componentCount});
		break;
	case BILKindMatrixType:
		Emit(BILOpTypeMatrix, id, 0, {sub(0), static_cast<const BILMatrixType *>(type)->columnCount});
		break;
	case BILKindArrayType:
	{
		const BILNode *length = static_cast<const BILArrayType *>(type)->length;
		// A missing length is what marks a runtime array.
		if (length != nullptr)
		{
			Emit(BILOpTypeArray, id, 0, {sub(0), length->resultId});
		}
		else
		{
			Emit(BILOpTypeRuntimeArray, id, 0, {sub(0)});
		}
		break;
	}
	case BILKindStructType:
		/* An empty struct read from OpTypeOpaque; only kernels may declare
		 * one, so a shader's empty struct stays a struct. */
		if (type->SubTypeCount() == 0 && module->HasCapability(BILCapabilityKernel))
		{
			EmitInstruction(BILOpTypeOpaque, 0, id, BILOperandList{BILOperand::String(node->name.c_str())});
		}
		else
		{
			BILOperandList members;
			for (uint32_t i = 0; i < type->SubTypeCount(); i++)
			{
				members.push_back(BILOperand::Literal(sub(i)));
			}
			EmitInstruction(BILOpTypeStruct, 0, id, members);
		}
		break;
	case BILKindSamplerType:
		Emit(BILOpTypeSampler, id, 0, {});
		break;
	case BILKindImageType:
	{
		const BILImageType *image = static_cast<const BILImageType *>(type);
		/* The access qualifier exists for kernels only; a shader's reads
		 * back as read-write. */
		if (module->HasCapability(BILCapabilityKernel))
		{
			Emit(BILOpTypeImage, id, 0,
			     {sub(0), image->dim, image->depth, image->arrayed, image->ms, image->sampled, image->format,
			      image->access});
		}
		else
		{
			Emit(BILOpTypeImage, id, 0,
			     {sub(0), image->dim, image->depth, image->arrayed, image->ms, image->sampled, image->format});
		}
		break;
	}
	case BILKindSampledImageType:
		Emit(BILOpTypeSampledImage, id, 0, {sub(0)});
		break;
	case BILKindPointerType:
		Emit(BILOpTypePointer, id, 0, {static_cast<const BILPointerType *>(type)->storageClass, sub(0)});
		break;
	case BILKindFunctionType:
	{
		BILOperandList parts;
		// SPIR-V expects the return type first and then the parameters, so the subtypes have to be
		// held in that order.
		for (uint32_t i = 0; i < type->SubTypeCount(); i++)
		{
			parts.push_back(BILOperand::Literal(sub(i)));
		}
		EmitInstruction(BILOpTypeFunction, 0, id, parts);
		break;
	}
	case BILKindEventType:
		Emit(static_cast<const BILEventType *>(type)->device ? BILOpTypeDeviceEvent : BILOpTypeEvent, id, 0, {});
		break;
	case BILKindReserveIdType:
		Emit(BILOpTypeReserveId, id, 0, {});
		break;
	case BILKindQueueType:
		Emit(BILOpTypeQueue, id, 0, {});
		break;
	case BILKindPipeType:
		Emit(BILOpTypePipe, id, 0, {static_cast<const BILPipeType *>(type)->access});
		break;
	case BILKindAccelerationStructureType:
		Emit(BILOpTypeAccelerationStructureKHR, id, 0, {});
		break;
	case BILKindRayQueryType:
		Emit(BILOpTypeRayQueryKHR, id, 0, {});
		break;
	default:
		break;
	}
}

void BILWriter::EmitConstant(const BILNode *node)
{
	const BILConstant *constant = static_cast<const BILConstant *>(node);
	uint32_t id = node->resultId;
	uint32_t typeId = constant->type != nullptr ? constant->type->resultId : 0;
	switch (node->kind)
	{
	case BILKindBoolConstant:
	{
		bool value = static_cast<const BILBoolConstant *>(constant)->value != 0;
		// The value is in the opcode itself, so the instruction has no operands. Specialization
		// constants need their own pair of opcodes to stay specializable.
		uint32_t opcode = constant->isSpec ? (value ? BILOpSpecConstantTrue : BILOpSpecConstantFalse)
		                                   : (value ? BILOpConstantTrue : BILOpConstantFalse);
		Emit(opcode, id, typeId, {});
		break;
	}
	case BILKindIntConstant:
	case BILKindFloatConstant:
	{
		uint64_t bits = node->kind == BILKindIntConstant ? static_cast<const BILIntConstant *>(constant)->bits
		                                                 : static_cast<const BILFloatConstant *>(constant)->bits;
		// 32 bits, hence one word, unless an integer or float type says otherwise.
		uint32_t width = 32;
		if (constant->type != nullptr && constant->type->kind == BILKindIntType)
		{
			width = static_cast<const BILIntType *>(constant->type)->width;
		}
		else if (constant->type != nullptr && constant->type->kind == BILKindFloatType)
		{
			width = static_cast<const BILFloatType *>(constant->type)->width;
		}
		uint32_t opcode = constant->isSpec ? BILOpSpecConstant : BILOpConstant;
		uint32_t low = static_cast<uint32_t>(bits);
		if (width > 32)
		{
			Emit(opcode, id, typeId, {low, static_cast<uint32_t>(bits >> 32)});
		}
		else
		{
			/* Narrow types keep their value in the low bits; SPIR-V wants
			 * the sign extended for signed integers and zeros otherwise. */
			if (width < 32)
			{
				// A width below 32 can only have come from the type, so the type is not null here.
				// Signed 16-bit 0xFFFE has bit 15 set and becomes 0xFFFFFFFE; unsigned 8-bit 200
				// is masked with 0xFF and stays 200.
				bool signExtend = constant->type->kind == BILKindIntType &&
				                  static_cast<const BILIntType *>(constant->type)->signedness &&
				                  ((low >> (width - 1)) & 1) != 0;
				uint32_t mask = (1u << width) - 1;
				low = signExtend ? (low | ~mask) : (low & mask);
			}
			Emit(opcode, id, typeId, {low});
		}
		break;
	}
	case BILKindCompositeConstant:
	{
		BILOperandList parts;
		for (const BILNode *constituent : static_cast<const BILCompositeConstant *>(constant)->constituents)
		{
			parts.push_back(BILOperand::Literal(constituent != nullptr ? constituent->resultId : 0));
		}
		EmitInstruction(constant->isSpec ? BILOpSpecConstantComposite : BILOpConstantComposite, typeId, id, parts);
		break;
	}
	case BILKindSamplerConstant:
	{
		const BILSamplerConstant *sampler = static_cast<const BILSamplerConstant *>(constant);
		Emit(BILOpConstantSampler, id, typeId, {sampler->addressingMode, sampler->normalized, sampler->filterMode});
		break;
	}
	case BILKindNullConstant:
		Emit(BILOpConstantNull, id, typeId, {});
		break;
	case BILKindUndef:
		Emit(BILOpUndef, id, typeId, {});
		break;
	case BILKindSpecConstantOp:
	{
		const BILSpecConstantOp *operation = static_cast<const BILSpecConstantOp *>(constant);
		// The opcode of the operation is the first operand of OpSpecConstantOp, ahead of the
		// operation's own operands.
		BILOperandList list{BILOperand::Literal(operation->opcode)};
		list.insert(list.end(), operation->operands.begin(), operation->operands.end());
		EmitInstruction(BILOpSpecConstantOp, typeId, id, list);
		break;
	}
	default:
		break;
	}
}

// Called once per entry of the declaration order, hence twice for a pointer with a forward
// declaration. The line goes first because OpLine applies to what follows it.
void BILWriter::EmitDeclaration(const BILNode *node)
{
	EmitNodeLine(node);
	if (BILIsTypeKind(node->kind))
	{
		EmitType(node);
	}
	else if (BILIsConstantKind(node->kind))
	{
		EmitConstant(node);
	}
	else if (node->kind == BILKindVariable)
	{
		EmitVariable(static_cast<const BILVariable *>(node));
	}
}

void BILWriter::EmitFunctions()
{
	for (const BILFunction *function : module->functions)
	{
		const BILType *functionType = function->functionType;
		// OpFunction must name its function type, so a function without one is skipped together
		// with its body.
		if (functionType == nullptr)
		{
			continue;
		}
		const BILType *returnType = static_cast<const BILFunctionType *>(functionType)->ReturnType();
		EmitNodeLine(function);
		Emit(BILOpFunction, function->resultId, returnType != nullptr ? returnType->resultId : 0,
		     {function->control, functionType->resultId});
		for (const BILParameter *parameter : function->parameters)
		{
			EmitNodeLine(parameter);
			Emit(BILOpFunctionParameter, parameter->resultId, parameter->type->resultId, {});
		}
		bool first = true;
		// A function without blocks comes out as its header, parameters and end, which is how
		// SPIR-V declares an imported function.
		for (const BILBlock *block : function->blocks)
		{
			EmitNodeLine(block);
			Emit(BILOpLabel, block->resultId, 0, {});
			// SPIR-V wants a function's variables at the start of its first block, so they go
			// between that label and the block's instructions.
			if (first)
			{
				for (const BILVariable *variable : function->localVariables)
				{
					EmitVariable(variable);
				}
				first = false;
			}
			for (const BILInstruction *instruction = block->firstInstruction; instruction != nullptr;
			     instruction = instruction->next)
			{
				EmitNodeLine(instruction);
				const BILOpcodeInfo *info = BILFindOpcode(instruction->opcode);
				// The id is written only when the opcode table says the opcode has a result. For
				// others an extra word would be read as the first operand and shift the rest.
				uint32_t resultId = info != nullptr && info->hasResult ? instruction->resultId : 0;
				BILOperandList operands;
				for (uint32_t i = 0; i < instruction->operandCount; i++)
				{
					operands.push_back(instruction->Operand(i));
				}
				EmitInstruction(instruction->opcode,
				                instruction->resultType != nullptr ? instruction->resultType->resultId : 0, resultId,
				                operands);
			}
		}
		Emit(BILOpFunctionEnd, 0, 0, {});
	}
}

// Writes the sections in the fixed order of SPIR-V's layout, so the steps cannot be rearranged.
// Words and the remembered line are reset first; one writer can serve several modules, but `words`
// holds only the latest.
void BILWriter::Write(const BILModule &source)
{
	module = &source;
	words.clear();
	lastFile = nullptr;
	lastLine = lastColumn = 0;
	// The header's fourth word is the id bound, which must be greater than every id in use; the
	// next free id serves for it. The last word is the reserved schema, 0.
	words.insert(words.end(), {BILSpirvMagic, source.version, source.generator, source.nextResultId, 0});
	for (uint32_t capability : source.capabilities)
	{
		Emit(BILOpCapability, 0, 0, {capability});
	}
	for (const std::string &extension : source.extensions)
	{
		EmitInstruction(BILOpExtension, 0, 0, BILOperandList{BILOperand::String(extension.c_str())});
	}
	for (const BILExtInstSet *set : source.extInstSets)
	{
		EmitInstruction(BILOpExtInstImport, 0, set->resultId, BILOperandList{BILOperand::String(set->setName.c_str())});
	}
	Emit(BILOpMemoryModel, 0, 0, {source.addressingModel, source.memoryModel});
	for (const BILEntryPoint *entryPoint : source.entryPoints)
	{
		// SPIR-V expects the id of the function after the execution model, so the entry point's
		// resultId has to be that function's id.
		BILOperandList list{BILOperand::Literal(entryPoint->executionModel), BILOperand::Literal(entryPoint->resultId),
		                    BILOperand::String(entryPoint->name.c_str())};
		for (const BILNode *node : entryPoint->interface)
		{
			list.push_back(BILOperand::Literal(node->resultId));
		}
		EmitInstruction(BILOpEntryPoint, 0, 0, list);
	}
	// A second loop, because SPIR-V places every OpEntryPoint ahead of the first execution mode.
	for (const BILEntryPoint *entryPoint : source.entryPoints)
	{
		for (const auto &mode : entryPoint->executionModes)
		{
			uint32_t opcode = HasNodeOperand(mode.second) ? BILOpExecutionModeId : BILOpExecutionMode;
			BILOperandList head{BILOperand::Literal(entryPoint->resultId), BILOperand::Literal(mode.first)};
			if (ModeRepeats(mode.first))
			{
				// Widths 16 and 64 under one such mode become two instructions with one width
				// each.
				for (const BILOperand &operand : mode.second)
				{
					BILOperandList list = head;
					list.push_back(operand);
					EmitInstruction(opcode, 0, 0, list);
				}
				continue;
			}
			BILOperandList list = head;
			list.insert(list.end(), mode.second.begin(), mode.second.end());
			EmitInstruction(opcode, 0, 0, list);
		}
	}
	EmitDebugInformation();
	std::vector<const BILNode *> nodes;
	for (const BILNode *node : source.nodeSet)
	{
		if (IsWrittenNode(node))
		{
			nodes.push_back(node);
		}
	}
	// As with the strings, sorting keeps names and decorations in a stable order whatever order
	// the node set yields.
	BILSortBySerial(nodes);
	if (!stripDebug)
	{
		EmitNames(nodes);
	}
	// Decorations precede the declarations they refer to; SPIR-V allows these forward uses of ids
	// and demands this order.
	for (const BILNode *node : nodes)
	{
		EmitDecorations(node, node->decorations, -1);
		if (node->kind == BILKindStructType)
		{
			const BILStructType *structType = static_cast<const BILStructType *>(node);
			for (size_t i = 0; i < structType->memberDecorations.size() && i < structType->SubTypeCount(); i++)
			{
				EmitDecorations(node, structType->memberDecorations[i], static_cast<int32_t>(i));
			}
		}
	}
	BILDeclarationOrder order(source);
	// A copy that EmitType uses up, one entry for each forward declaration written.
	forwardPending = order.forward;
	for (const BILNode *node : order.output)
	{
		EmitDeclaration(node);
	}
	EmitFunctions();
	// The pointer is valid only during Write. The public Emit methods do not read it, while
	// EmitDebugInformation, EmitType and EmitFunctions do.
	module = nullptr;
}
