/*
 * Arrayed inputs and outputs. The hardware keeps each vertex's interface
 * data as a record of 32-bit words, one word per component the consuming
 * stage reads, in location order, and gives the shader a vertex's record
 * through "ZUL::GetGeomBase", "ZUL::GETICPBASE" or "ZUL::GETOCPBASE". Every
 * access to a per-vertex array becomes scalar loads and stores at the
 * component's packed word; a component no later stage reads is not stored
 * at all. The stage's reads are reported to the client and the sizes of
 * the vertex records recorded in the module.
 */
#include "spirv/passes/bil_arrayed_interface.h"

#include <cstdint>
#include <string>
#include <vector>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_interface_utils.h"

static const char *const s_pass = "rewriteArrayedInputsAndOutputs()";

static uint32_t Advance(const BILType *type, uint32_t i)
{
	const BILType *element = type->Element(i);
	return type->kind == BILKindVectorType ? (element->ByteSize() + 3) / 4 : element->LocationCount() * 4;
}

uint32_t BILElementSlot(const BILType *type, uint32_t slot, uint32_t n)
{
	if (type->kind != BILKindStructType)
	{
		/* Every element takes the same slots, and an index may be large: the
		 * slot is reckoned at once, and one no interface has stands for an
		 * overflow. */
		uint64_t reached = slot + static_cast<uint64_t>(n) * Advance(type, 0);
		return reached > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(reached);
	}
	const BILStructType *structType = static_cast<const BILStructType *>(type);
	for (uint32_t i = 0;; i++)
	{
		uint32_t value;
		if (i < structType->memberDecorations.size())
		{
			if (structType->memberDecorations[i].FindLiteral(BILDecorationLocation, &value))
			{
				slot = value * 4;
			}
			if (structType->memberDecorations[i].FindLiteral(BILDecorationComponent, &value))
			{
				slot = (slot & ~3u) + value;
			}
		}
		if (i == n)
		{
			return slot;
		}
		slot += Advance(type, i);
	}
}

namespace
{

bool IsIntConstant(const BILNode *node)
{
	return node != nullptr && node->kind == BILKindIntConstant;
}

uint32_t ConstantValue(const BILNode *node)
{
	return static_cast<uint32_t>(static_cast<const BILIntConstant *>(node)->bits);
}

/* One variable of a round, with what every access to it needs. */
class ArrayedRewrite
{
  public:
	ArrayedRewrite(BILModule *module, BILVariable *variable, uint32_t stage, uint32_t firstSlot)
		: module(module), variable(variable), stage(stage), firstSlot(firstSlot),
		  perVertex(variable->PointeeType()->SubType(0)), storageClass(variable->storageClass)
	{
	}

	bool RewriteWholeLoads(std::vector<BILInstruction *> &erase);
	bool Rewrite(const BILUse *use, std::vector<BILNode *> &path, BILNode *vertex,
	             std::vector<BILInstruction *> &erase);

  private:
	BILModule *module;
	BILVariable *variable;
	uint32_t stage;
	uint32_t firstSlot;
	BILType *perVertex;
	uint32_t storageClass;
	/* The element loads and stores one access may still make. A valid
	 * access reaches each of its components once, and every component has
	 * a slot of the interface; a malformed type (a long array of empty
	 * structs) could otherwise make more instructions than memory holds. */
	uint32_t budget = 0;

	bool Refuse(const std::string &what)
	{
		module->ReportError(std::string(s_pass) + ": " + what + " of " + variable->name);
		return false;
	}
	BILNode *Load(BILInstruction *at, BILType *type, std::vector<BILNode *> &path, BILNode *vertex);
	bool Store(BILInstruction *at, BILNode *value, std::vector<BILNode *> &path, BILNode *vertex);
	BILNode *WordOffset(BILInstruction *at, const std::vector<BILNode *> &path);
	BILNode *ElementPointer(BILInstruction *at, BILType *scalar, BILNode *vertex, BILNode *offset);
	bool PackedIndex(uint32_t slot, uint32_t *index)
	{
		*index = module->PackedComponentIndex(stage, static_cast<int32_t>(slot / 4), slot % 4);
		return *index != BILNoComponentIndex || Refuse("a location past the interface slots");
	}
	/* Whether index n (0 for one not known here) names an element of the
	 * type a path has reached. */
	bool IndexFits(const BILType *type, uint32_t n)
	{
		return (type->HasElements() && n < type->ElementCount()) || Refuse("an index past the type it indexes");
	}
	bool Spend()
	{
		if (budget == 0)
		{
			return Refuse("an access of more components than the interface slots hold");
		}
		budget--;
		return true;
	}
};

/* A load of the whole variable whose elements are taken apart: each
 * extract becomes a load through a chain with its indices. */
bool ArrayedRewrite::RewriteWholeLoads(std::vector<BILInstruction *> &erase)
{
	for (BILUse *use : variable->OperandUses())
	{
		BILInstruction *load = static_cast<BILInstruction *>(use->owner);
		if (load->opcode != BILOpLoad || use->index != 0)
		{
			continue;
		}
		for (BILUse *valueUse : load->OperandUses())
		{
			BILInstruction *extract = static_cast<BILInstruction *>(valueUse->owner);
			if (extract->opcode != BILOpCompositeExtract || valueUse->index != 0 || extract->operandCount < 2)
			{
				return Refuse("a whole-variable load used other than by OpCompositeExtract");
			}
			BILOperandList operands{BILOperand::Node(variable)};
			for (uint32_t i = 1; i < extract->operandCount; i++)
			{
				operands.push_back(BILOperand::Node(module->GetUint32Constant(extract->Operand(i).Word())));
			}
			BILInstruction *chain = load->InsertBefore(module->CreateInstruction(
				BILOpAccessChain, extract->resultType->GetPointerType(storageClass), operands));
			BILInstruction *value = extract->CreateBefore(BILOpLoad, extract->resultType, BILOperand::Node(chain));
			extract->ReplaceAllUsesWith(value);
			erase.push_back(extract);
		}
		erase.push_back(load);
	}
	return true;
}

bool ArrayedRewrite::Rewrite(const BILUse *use, std::vector<BILNode *> &path, BILNode *vertex,
                             std::vector<BILInstruction *> &erase)
{
	BILInstruction *user = static_cast<BILInstruction *>(use->owner);
	/* The pointer has to be what the user reads, writes or indexes: as a
	 * stored value or an index (a chain among its own indices) there is
	 * no access to rewrite, and following it would never end. */
	if (use->index != 0)
	{
		return Refuse("a pointer used other than as the address of a load, store or access chain");
	}
	budget = 8 * module->client->InterfaceSlotCount();
	switch (user->opcode)
	{
	case BILOpStore:
		if (vertex == nullptr)
		{
			return Refuse("a store of the whole variable");
		}
		if (user->operandCount < 2 || user->OperandNode(1) == nullptr || user->OperandNode(1)->GetType() == nullptr)
		{
			return Refuse("a store without a value");
		}
		if (!Store(user, user->OperandNode(1), path, vertex))
		{
			return false;
		}
		break;
	case BILOpLoad:
	{
		if (vertex == nullptr)
		{
			return Refuse("a load of the whole variable");
		}
		BILNode *value = Load(user, user->resultType, path, vertex);
		if (value == nullptr)
		{
			return false;
		}
		user->ReplaceOperandUsesWith(value);
		break;
	}
	case BILOpAccessChain:
	case BILOpInBoundsAccessChain:
	{
		size_t before = path.size();
		uint32_t first = 1;
		if (user->OperandNode(0) == variable)
		{
			if (user->operandCount < 2)
			{
				return Refuse("an access chain without a vertex index");
			}
			vertex = user->OperandNode(1);
			first = 2;
		}
		for (uint32_t i = first - 1; i < user->operandCount; i++)
		{
			if (user->OperandNode(i) == nullptr)
			{
				return Refuse("an access chain with an index that is no value");
			}
			if (i >= first)
			{
				path.push_back(user->OperandNode(i));
			}
		}
		for (BILUse *chainUse : user->OperandUses())
		{
			if (!Rewrite(chainUse, path, vertex, erase))
			{
				return false;
			}
		}
		path.resize(before);
		break;
	}
	default:
		return Refuse("a use other than a load, store or access chain");
	}
	erase.push_back(user);
	return true;
}

BILNode *ArrayedRewrite::Load(BILInstruction *at, BILType *type, std::vector<BILNode *> &path, BILNode *vertex)
{
	if (!Spend())
	{
		return nullptr;
	}
	if (type->HasElements())
	{
		BILOperandList elements;
		for (uint32_t i = 0; i < type->ElementCount(); i++)
		{
			path.push_back(module->GetUint32Constant(i));
			BILNode *element = Load(at, type->Element(i), path, vertex);
			path.pop_back();
			if (element == nullptr)
			{
				return nullptr;
			}
			elements.push_back(BILOperand::Node(element));
		}
		return at->InsertBefore(module->CreateInstruction(BILOpCompositeConstruct, type, elements));
	}
	BILNode *offset = WordOffset(at, path);
	if (offset == nullptr)
	{
		return nullptr;
	}
	return at->CreateBefore(BILOpLoad, type, BILOperand::Node(ElementPointer(at, type, vertex, offset)));
}

bool ArrayedRewrite::Store(BILInstruction *at, BILNode *value, std::vector<BILNode *> &path, BILNode *vertex)
{
	BILType *type = value->GetType();
	if (!Spend())
	{
		return false;
	}
	if (type->HasElements())
	{
		for (uint32_t i = 0; i < type->ElementCount(); i++)
		{
			BILInstruction *element = at->CreateCompositeExtractBefore(type->Element(i), BILOperand::Node(value), i);
			path.push_back(module->GetUint32Constant(i));
			bool stored = Store(at, element, path, vertex);
			path.pop_back();
			if (!stored)
			{
				return false;
			}
		}
		return true;
	}
	/* Only a component some later stage reads is written. */
	uint32_t slot = firstSlot;
	const BILType *walked = perVertex;
	for (BILNode *index : path)
	{
		uint32_t n = IsIntConstant(index) ? ConstantValue(index) : 0;
		if (!IndexFits(walked, n))
		{
			return false;
		}
		slot = BILElementSlot(walked, slot, n);
		walked = walked->Element(n);
	}
	if (!module->AnyComponentInUse(slot, (type->ByteSize() + 3) / 4, 0))
	{
		return true;
	}
	BILNode *offset = WordOffset(at, path);
	if (offset == nullptr)
	{
		return false;
	}
	at->CreateStoreBefore(BILOperand::Node(ElementPointer(at, type, vertex, offset)), value);
	return true;
}

BILNode *ArrayedRewrite::WordOffset(BILInstruction *at, const std::vector<BILNode *> &path)
{
	BILType *uintType = module->GetIntType(32, 0);
	uint32_t slot = firstSlot;
	const BILType *type = perVertex;
	BILNode *dynamic = nullptr;
	for (BILNode *index : path)
	{
		if (!IndexFits(type, IsIntConstant(index) ? ConstantValue(index) : 0))
		{
			return nullptr;
		}
		if (IsIntConstant(index))
		{
			uint32_t n = ConstantValue(index);
			slot = BILElementSlot(type, slot, n);
			type = type->Element(n);
			continue;
		}
		uint32_t first;
		uint32_t next;
		if (!PackedIndex(slot, &first) || !PackedIndex(slot + Advance(type, 0), &next))
		{
			return nullptr;
		}
		BILInstruction *term =
			at->CreateBefore(BILOpIMul, uintType, BILOperand::Node(module->GetUint32Constant(next - first)), index);
		dynamic = dynamic == nullptr ? term : at->CreateBefore(BILOpIAdd, uintType, BILOperand::Node(dynamic), term);
		type = type->Element(0);
	}
	uint32_t packed;
	if (!PackedIndex(slot, &packed))
	{
		return nullptr;
	}
	BILNode *offset = module->GetUint32Constant(packed);
	if (dynamic != nullptr)
	{
		offset = at->CreateBefore(BILOpIAdd, uintType, BILOperand::Node(offset), dynamic);
	}
	return offset;
}

BILNode *ArrayedRewrite::ElementPointer(BILInstruction *at, BILType *scalar, BILNode *vertex, BILNode *offset)
{
	uint32_t model = module->ExecutionModel();
	const char *base = model == BILModelGeometry                                                 ? "ZUL::GetGeomBase"
	                   : model == BILModelTessellationControl && storageClass == BILStorageInput ? "ZUL::GETICPBASE"
	                                                                                             : "ZUL::GETOCPBASE";
	BILType *wordPointer = module->GetIntType(32, 0)->GetPointerType(storageClass);
	BILInstruction *record = at->InsertFunctionCallBefore(base, wordPointer, {vertex}, BILFunctionConst);
	BILInstruction *pointer = at->CreateBefore(BILOpPtrAccessChain, wordPointer, BILOperand::Node(record), offset);
	BILType *wanted = scalar->GetPointerType(storageClass);
	if (wanted == wordPointer)
	{
		return pointer;
	}
	return at->CreateBefore(BILOpBitcast, wanted, BILOperand::Node(pointer));
}

/* The candidates of a round that are used; the others become Private. */
std::vector<BILVariable *> RoundVariables(BILModule *module, bool outputs)
{
	std::vector<BILVariable *> list;
	size_t count = module->globalVariables.size();
	for (size_t i = 0; i < count; i++)
	{
		BILVariable *variable = module->globalVariables[i];
		bool candidate = outputs ? variable->IsPerVertexTessControlOutput() : variable->IsPerVertexInput();
		if (!candidate)
		{
			continue;
		}
		bool used = outputs ? variable->NeedsOutputAllocation() : variable->IsLive();
		if (!used)
		{
			variable->MakePrivate();
			continue;
		}
		list.push_back(variable);
	}
	return list;
}

bool RunRound(BILModule *module, bool outputs)
{
	uint32_t model = module->ExecutionModel();
	uint32_t stage = outputs ? module->NextPipelineStage(model) : model;
	std::vector<BILVariable *> list = RoundVariables(module, outputs);
	if (list.empty())
	{
		return false;
	}
	if (outputs && stage != BILModelTessellationEvaluation)
	{
		/* Only an evaluation stage reads a control stage's vertex records. */
		module->ReportError(std::string(s_pass) +
		                    ": per-vertex outputs of a tessellation-control stage that no tessellation-evaluation "
		                    "stage follows");
		return true;
	}
	std::vector<uint32_t> firstSlots;
	for (BILVariable *variable : list)
	{
		uint32_t slot;
		BILType *pointee = variable->PointeeType();
		if (!BILCheckedLocationSlot(module, variable, s_pass, &slot))
		{
			return true;
		}
		if (pointee->kind != BILKindArrayType)
		{
			module->ReportError(std::string(s_pass) + ": per-vertex variable " + variable->name + " is no array");
			return true;
		}
		firstSlots.push_back(slot);
	}
	if (!outputs)
	{
		uint32_t limit = module->client->InterfaceSlotCount();
		for (BILVariable *variable : list)
		{
			for (BILLocationWalker walk(variable); !walk.AtEnd(); walk.Next())
			{
				int32_t slot = walk.Position();
				if (slot < 0 || static_cast<uint32_t>(slot) / 4 >= limit)
				{
					module->ReportError(std::string(s_pass) + ": a member of " + variable->name +
					                    " lies past the interface slots");
					return true;
				}
				module->client->MarkInputComponentUsed(static_cast<uint32_t>(slot) / 4, static_cast<uint32_t>(slot) % 4,
				                                       0);
			}
		}
	}
	for (size_t k = 0; k < list.size(); k++)
	{
		ArrayedRewrite rewrite(module, list[k], stage, firstSlots[k]);
		std::vector<BILInstruction *> erase;
		bool ok = rewrite.RewriteWholeLoads(erase);
		BILInstruction::EraseAll(erase);
		erase.clear();
		for (BILUse *use : ok ? list[k]->OperandUses() : std::vector<BILUse *>())
		{
			std::vector<BILNode *> path;
			if (!rewrite.Rewrite(use, path, nullptr, erase))
			{
				ok = false;
				break;
			}
		}
		if (!ok)
		{
			return true;
		}
		BILInstruction::EraseAll(erase);
	}
	uint32_t bytes = 4 * module->PackedComponentCount(stage);
	(outputs ? module->perVertexOutputBytes : module->perVertexInputBytes) = bytes;
	return true;
}

} // namespace

bool rewriteArrayedInputsAndOutputs(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	if (model < BILModelTessellationControl || model > BILModelGeometry)
	{
		return false;
	}
	bool changed = RunRound(module, false);
	if (!module->HasErrors())
	{
		changed |= RunRound(module, true);
	}
	return changed;
}
