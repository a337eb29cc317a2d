/*
 * Matrix layout on types. The translator lays a matrix out from its type
 * alone, so the member's MatrixStride and RowMajor go onto a matrix type of
 * their own. A column of a row-major matrix is strided in memory: a pointer
 * to it becomes one pointer per component, and loads, stores and chains
 * through it go component by component. A column pointer that reaches
 * anything else (a call, a copy, a select) would be read as adjacent
 * components, so it is refused.
 */
#include "spirv/passes/bil_matrix_layout.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

// Runs as two steps over the module. The first rebuilds the matrix types of struct members so that
// they carry their stride and order, changing the structs in place and then refreshing the
// pointers and constants that depend on them. The second finds the row-major matrix types, which
// is why it relies on the layout already being on the type, and breaks column pointers into
// component pointers. Both find the affected values through the uses of pointer types, and not by
// scanning instructions.
const char *const s_columnsPass = "rewriteColumnsOfRowMajorMatrices()";

// Returns the very same type when nothing changes, which callers detect by comparing pointers.
// Arrays are rebuilt around a changed element with their length and own decorations kept, so an
// array of three matrices marked RowMajor becomes an array of three row-major matrices. A nested
// struct is left alone, since its members carry their own decorations.
BILType *WithMemberMatrixLayout(BILType *type, const BILDecorationMap &member)
{
	if (type->kind == BILKindMatrixType)
	{
		uint32_t stride = 0;
		bool hasStride = member.FindLiteral(BILDecorationMatrixStride, &stride);
		bool rowMajor = member.Find(BILDecorationRowMajor);
		if (!hasStride && !rowMajor)
		{
			return type;
		}
		BILDecorationMap layout;
		if (hasStride)
		{
			layout.Set(BILDecorationMatrixStride, {BILOperand::Literal(stride)});
		}
		if (rowMajor)
		{
			layout.Set(BILDecorationRowMajor, {});
		}
		return type->module->GetMatrixType(type->ElementCount(), type->SubType(0), layout);
	}
	if (type->kind == BILKindArrayType)
	{
		BILType *element = WithMemberMatrixLayout(type->SubType(0), member);
		if (element == type->SubType(0))
		{
			return type;
		}
		return type->module->CreateArrayType(static_cast<BILArrayType *>(type)->length, element, type->decorations);
	}
	return type;
}

// Searches through members and elements but does not follow pointers. The seen set ends repeated
// visits; skipping a seen type loses nothing, because a match ends the whole search at once.
bool Contains(const BILType *type, const std::set<const BILType *> &targets, std::set<const BILType *> &seen)
{
	if (targets.count(type) != 0)
	{
		return true;
	}
	if (type->kind == BILKindPointerType || !seen.insert(type).second)
	{
		return false;
	}
	for (uint32_t i = 0; i < type->SubTypeCount(); i++)
	{
		if (type->SubType(i) != nullptr && Contains(type->SubType(i), targets, seen))
		{
			return true;
		}
	}
	return false;
}

/* The variables and instructions whose pointer type reaches one of the
 * types, in the order of the module's type list. */
std::vector<BILNode *> PointerValuesReaching(BILModule *module, const std::set<const BILType *> &targets)
{
	std::vector<BILNode *> values;
	std::set<BILNode *> taken;
	for (BILType *type : module->types)
	{
		std::set<const BILType *> seen;
		if (type->kind != BILKindPointerType || type->SubType(0) == nullptr ||
		    !Contains(type->SubType(0), targets, seen))
		{
			continue;
		}
		for (BILUse *use = type->firstUse; use != nullptr; use = use->next)
		{
			// A type is also used in other ways, so only a variable's own type and an
			// instruction's result type count here.
			bool variable = use->kind == BILUseVariable && use->index == 0;
			bool result = use->kind == BILUseOperand && use->index == -1;
			if ((variable || result) && use->owner != nullptr && taken.insert(use->owner).second)
			{
				values.push_back(use->owner);
			}
		}
	}
	return values;
}

/* The chain selects a column of a row-major matrix with its last index. */
bool IsColumnChain(const BILInstruction *chain)
{
	if ((chain->opcode != BILOpAccessChain && chain->opcode != BILOpInBoundsAccessChain) || chain->operandCount < 2)
	{
		return false;
	}
	// Resolves the chain without its last index. For {m, 0, 2} that is {m, 0}: if it names a
	// row-major matrix, 2 picks a column. A chain that continues to a component, {m, 0, 2, 1},
	// stops at a vector here and does not match.
	BILType *outer = BILType::GetIndexedType(chain->operands.get(), chain->operandCount - 1);
	return outer != nullptr && outer->kind == BILKindMatrixType && outer->IsRowMajor();
}

} // namespace

bool createAlignedAndRowMajorMatrixTypes(BILModule *module)
{
	std::set<const BILType *> changed;
	// Iterates over a copy, because creating matrix and array types can extend the module's list.
	std::vector<BILType *> types = module->types;
	for (BILType *type : types)
	{
		if (type->kind != BILKindStructType)
		{
			continue;
		}
		BILStructType *structure = static_cast<BILStructType *>(type);
		// The decoration list can be shorter than the member list; members beyond its end have no
		// layout to move.
		for (uint32_t j = 0; j < structure->SubTypeCount() && j < structure->memberDecorations.size(); j++)
		{
			BILType *laid = WithMemberMatrixLayout(structure->SubType(j), structure->memberDecorations[j]);
			if (laid != structure->SubType(j))
			{
				structure->SetSubType(j, laid);
				changed.insert(structure);
			}
		}
	}
	if (changed.empty())
	{
		return false;
	}
	// The structs changed in place, so chains through them were typed with the old matrix types.
	// The update starts from each variable or instruction whose pointer reaches a changed struct.
	for (BILNode *value : PointerValuesReaching(module, changed))
	{
		value->PropagatePointerStorageClass();
	}
	std::vector<BILConstant *> constants = module->constants;
	for (BILConstant *constant : constants)
	{
		// The constant keeps its struct type, but that struct's member types have changed beneath
		// it, so it is put through WithType again.
		if (constant->kind == BILKindCompositeConstant && changed.count(constant->type) != 0)
		{
			constant->WithType(constant->type);
		}
	}
	return true;
}

bool rewriteColumnsOfRowMajorMatrices(BILModule *module)
{
	std::set<const BILType *> rowMajor;
	for (BILType *type : module->types)
	{
		if (type->kind == BILKindMatrixType && type->IsRowMajor())
		{
			rowMajor.insert(type);
		}
	}
	if (rowMajor.empty())
	{
		return false;
	}
	std::vector<BILNode *> values = PointerValuesReaching(module, rowMajor);
	std::vector<BILInstruction *> removed;
	for (BILNode *base : values)
	{
		// The values were gathered before any rewriting, so a chain already replaced under an
		// earlier base can still turn up here.
		if (base->kind == BILKindInstruction && std::find(removed.begin(), removed.end(), base) != removed.end())
		{
			continue;
		}
		std::vector<BILInstruction *> columns;
		for (BILUse *use : base->OperandUses())
		{
			BILInstruction *user =
				use->owner->kind == BILKindInstruction ? static_cast<BILInstruction *>(use->owner) : nullptr;
			if (user != nullptr && use->index == 0 && IsColumnChain(user))
			{
				columns.push_back(user);
			}
		}
		for (BILInstruction *column : columns)
		{
			BILType *vector = column->resultType->SubType(0);
			uint32_t storageClass = static_cast<BILPointerType *>(column->resultType)->storageClass;
			BILType *component = vector->SubType(0);
			std::vector<BILInstruction *> parts;
			// Each part repeats the column's chain with a component index added: {m, 2} with three
			// components becomes {m, 2, 0}, {m, 2, 1} and {m, 2, 2}. Standing before the column,
			// the parts are available wherever it was used.
			for (uint32_t i = 0; i < vector->ElementCount(); i++)
			{
				BILOperandList operands;
				for (uint32_t k = 0; k < column->operandCount; k++)
				{
					operands.push_back(column->Operand(k));
				}
				operands.push_back(BILOperand::Node(module->GetUint32Constant(i)));
				parts.push_back(column->InsertBefore(
					module->CreateInstruction(column->opcode, component->GetPointerType(storageClass), operands)));
			}
			for (BILUse *use : column->OperandUses())
			{
				BILInstruction *user =
					use->owner->kind == BILKindInstruction ? static_cast<BILInstruction *>(use->owner) : nullptr;
				uint32_t opcode = user != nullptr ? user->opcode : 0;
				if (opcode == BILOpLoad)
				{
					BILMemoryAccess record(user);
					// The alignment held for the whole vector, not for each component. With 32-bit
					// components 16 drops to 4, while a smaller value such as 2 stays; 0 means
					// none was given and is left so.
					if (record.source.alignment != 0)
					{
						record.source.alignment = std::min(record.source.alignment, component->ByteSize());
					}
					BILOperandList loaded;
					for (BILInstruction *part : parts)
					{
						BILOperandList operands{BILOperand::Node(part)};
						operands.AppendMemoryOperands(record.source, true);
						loaded.push_back(BILOperand::Node(
							user->InsertBefore(module->CreateInstruction(BILOpLoad, component, operands))));
					}
					BILInstruction *whole = user->InsertBefore(
						module->CreateInstruction(BILOpCompositeConstruct, user->resultType, loaded));
					user->ReplaceOperandUsesWith(whole);
					removed.push_back(user);
				}
				else if (opcode == BILOpStore && use->index == 0)
				{
					BILMemoryAccess record(user);
					if (record.target.alignment != 0)
					{
						record.target.alignment = std::min(record.target.alignment, component->ByteSize());
					}
					for (uint32_t i = 0; i < parts.size(); i++)
					{
						BILInstruction *x = user->CreateCompositeExtractBefore(component, user->Operand(1), i);
						BILOperandList operands{BILOperand::Node(parts[i]), BILOperand::Node(x)};
						operands.AppendMemoryOperands(record.target, true);
						user->InsertBefore(module->CreateInstruction(BILOpStore, nullptr, operands));
					}
					removed.push_back(user);
				}
				else if ((opcode == BILOpAccessChain || opcode == BILOpInBoundsAccessChain) && use->index == 0)
				{
					// Joins the two chains without using the parts, since the component index may
					// not be a constant: {m, 2} followed by {column, i} becomes {m, 2, i}. The
					// result type stays the same.
					BILOperandList operands;
					for (uint32_t k = 0; k < column->operandCount; k++)
					{
						operands.push_back(column->Operand(k));
					}
					for (uint32_t k = 1; k < user->operandCount; k++)
					{
						operands.push_back(user->Operand(k));
					}
					BILInstruction *direct =
						user->InsertBefore(module->CreateInstruction(user->opcode, user->resultType, operands));
					user->ReplaceAllUsesWith(direct);
					removed.push_back(user);
				}
				else
				{
					module->ReportError(std::string(s_columnsPass) +
					                    ": a pointer to a column of a row-major matrix is used by opcode " +
					                    std::to_string(opcode) + ", which would read its components as adjacent");
					// Component chains are already in the module at this point, so it counts as
					// changed even though the compile is refused.
					return true;
				}
			}
			removed.push_back(column);
		}
	}
	// An instruction can be queued more than once, so each is passed to the erase a single time,
	// in the order first queued.
	std::vector<BILInstruction *> unique;
	for (BILInstruction *instruction : removed)
	{
		if (std::find(unique.begin(), unique.end(), instruction) == unique.end())
		{
			unique.push_back(instruction);
		}
	}
	BILInstruction::EraseAll(unique);
	return !values.empty();
}
