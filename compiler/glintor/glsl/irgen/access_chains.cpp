/*
 * Access chains and stores to l-values. An access such as blocks[i].m[j].xy
 * is not lowered node by node: the visitor records one step per member or
 * index selection on its way down, and the outermost node turns the whole
 * list into one address or value here, applying the steps from the root
 * outwards. This is where each kind of storage decides its addressing:
 * arrays of blocks (one global per element), padded arrays and matrix
 * columns of the block layouts, vectors, per-vertex arrays and row-major
 * matrices. A store into an l-value undoes swizzles and partial selections.
 */
#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/function_definitions.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/irgen/translator_services.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/irgen/variable_storage.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "passes/ir_rewrite.h"
#include "passes/sampler_image.h"

namespace
{

/* Memory qualifiers that make every access to the memory volatile. */
constexpr uint32_t kVolatileMemory = GLSL_MEMORY_COHERENT | GLSL_MEMORY_VOLATILE;

// Build hands steps on these storages to AccessStageVariable, unless Start found the root to be a
// built-in, in which case they are addressed like ordinary memory by ApplyStep.
bool IsPerVertexStorage(uint32_t storage)
{
	return storage == GLSL_STORAGE_TESS_CONTROL_OUT || storage == GLSL_STORAGE_GEOMETRY_IN ||
	       storage == GLSL_STORAGE_TESS_CONTROL_IN || storage == GLSL_STORAGE_TESS_EVALUATION_IN ||
	       storage == GLSL_STORAGE_TESS_EVALUATION_CONST;
}

// The null test on the sizes matters to SelectBlockArrayElement, which reads pi32ArraySizes[0]
// without checking again.
bool IsBlockArrayStep(const GLSLFullySpecifiedType &type)
{
	return type.eTypeSpecifier == GLSL_TYPE_STRUCT && (type.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0 &&
	       (type.eStorageQualifier == GLSL_STORAGE_UNIFORM || type.eStorageQualifier == GLSL_STORAGE_BUFFER) &&
	       type.ui32ArrayDimensionCount != 0 && type.pi32ArraySizes != nullptr;
}

// Counts the flat elements spanned by the dimensions from the given one inwards. For an array
// [2][3][4], from 1 gives 12, from 2 gives 4, and from 3 gives 1 because the loop does not run.
uint32_t InnerArrayProduct(const GLSLFullySpecifiedType &type, uint32_t from)
{
	uint32_t product = 1;
	for (uint32_t d = from; d < type.ui32ArrayDimensionCount; d++)
	{
		// A size of zero or less counts as one, so such a dimension leaves the stride of the outer
		// ones unchanged.
		product *= type.pi32ArraySizes[d] > 0 ? static_cast<uint32_t>(type.pi32ArraySizes[d]) : 1u;
	}
	return product;
}

// A narrower index is sign-extended and a wider one truncated; a 32-bit index is returned as it
// is, without a new instruction.
llvm::Value *AsInt32(PrecisionIRBuilder &builder, llvm::Value *index)
{
	return index->getType()->isIntegerTy(32) ? index : builder.CreateSExtOrTrunc(index, builder.getInt32Ty());
}

// Declared ahead because ContainerOfRoot needs it, while the definition stands with the parameter
// stores further down.
int32_t ParameterNumber(AST_Translator &translator, uint32_t symbolId);

/* One pass over the pending steps: the state BuildAccessChain refines. */
class AccessChainBuilder
{
  public:
	// The steps are held by reference to translator.pendingAccess, so building a chain consumes
	// the translator's own list rather than a copy.
	AccessChainBuilder(AST_Translator &translator, bool valueWanted, bool containerWanted = false)
		: translator(translator), builder(translator.builder), steps(translator.pendingAccess),
		  valueWanted(valueWanted), containerWanted(containerWanted)
	{
	}

	// Steps were appended on the way down from the outermost node, so the root's step is at the
	// back and the last selection at the front. For blocks[i].m[j] the pops yield [i], then .m,
	// then [j]. The list is empty on every return, so a failed chain cannot leak steps into the
	// next one.
	llvm::Value *Build()
	{
		bool hasMember = false;
		for (const PendingAccessStep &step : steps)
		{
			// An opaque result alone does not lead into the container: a plain array of samplers
			// has no member step and is addressed through its own variable.
			hasMember = hasMember || !step.isIndex;
		}
		if (!steps.empty() && ((steps.front().opaque && hasMember) || containerWanted))
		{
			/* Sampler members live in the separate container of the struct;
			 * a wanted container holds those of the selected struct. */
			opaqueMembers = true;
			value = ContainerOfRoot(steps.back().symbolId);
			if (value == nullptr)
			{
				steps.clear();
				translator.Fail();
				return nullptr;
			}
		}
		bool first = true;
		while (!steps.empty() && !translator.failed)
		{
			// Copied before the pop, because the pop destroys the list node and the helpers below
			// may pop further steps.
			const PendingAccessStep step = steps.back();
			steps.pop_back();
			// A step names the symbol of the operand it selects from, so this type describes value
			// as it is before the step is applied.
			const GLSLFullySpecifiedType *type = GetSymbolType(translator, step.symbolId);
			// Start runs while there is no value yet, that is for the root. A chain inside a
			// sampler container already has its value and skips Start, which leaves builtinStorage
			// false.
			if (type == nullptr || step.value == nullptr || (value == nullptr && !Start(step, *type)))
			{
				break;
			}
			// Block arrays are resolved on the first step alone, while value is still the global
			// of element 0 from which the other elements are found.
			if (first && step.isIndex && IsBlockArrayStep(*type))
			{
				SelectBlockArrayElement(step, *type);
			}
			else if (IsPerVertexStorage(type->eStorageQualifier) && !builtinStorage)
			{
				if (!step.isIndex && type->eStorageQualifier == GLSL_STORAGE_TESS_EVALUATION_CONST)
				{
					/* A patch value has no vertex dimension, so its first step may
					 * select a member: the stage's reader takes that with the rest. */
					steps.push_back(step);
				}
				// The step's value is passed explicitly because the step itself has been popped.
				// What remains on the list is still reachable through translator.pendingAccess.
				value = translator.AccessStageVariable(type, valueWanted, step.isIndex, value, step.value);
			}
			else
			{
				ApplyStep(step, *type);
			}
			first = false;
			if (value == nullptr)
			{
				break;
			}
		}
		steps.clear();
		// Helpers may return null without reporting it; this turns such a result, and also an
		// empty step list, into a translation failure.
		if (value == nullptr && !translator.failed)
		{
			translator.Fail();
		}
		return translator.failed ? nullptr : value;
	}

  private:
	/* The storage of the root variable, or the value recorded for a
	 * parameter, local or computed base. */
	bool Start(const PendingAccessStep &step, const GLSLFullySpecifiedType &type)
	{
		/* Parameters, locals and computed bases stand as recorded; variables
		 * in other storage are declared (which also notes their use). */
		auto recorded = translator.nodeValues.find(step.symbolId);
		if (recorded != translator.nodeValues.end() &&
		    (type.eStorageQualifier == GLSL_STORAGE_NONE || !llvm::isa<llvm::GlobalVariable>(recorded->second)))
		{
			value = recorded->second;
		}
		else
		{
			value = DeclareGlobalVariable(translator, step.symbolId, false);
		}
		if (type.eStorageQualifier != GLSL_STORAGE_NONE && translator.resourceTable != nullptr)
		{
			const auto *variable =
				static_cast<const GLSLVariableSymbol *>(translator.LookupSymbolUnchecked(step.symbolId));
			uint32_t id =
				variable != nullptr && variable->eKind == GLSL_SYMBOL_VARIABLE ? variable->ui32BuiltInVariableId : 0;
			// Stays false without a resource table or for id 0. When true, it keeps the whole
			// chain away from the stage-variable path in Build.
			builtinStorage = id != 0 && GetBuiltinIntrinsicKind(*translator.resourceTable, id, step.symbolId).found;
		}
		return value != nullptr;
	}

	// A constant index picks the element's global directly. A run-time index becomes a call: for
	// buffers it returns the address of the chosen block, for uniform blocks it returns a value,
	// which sends the remaining steps through the non-pointer paths of ApplyStep.
	void SelectBlockArrayElement(const PendingAccessStep &step, const GLSLFullySpecifiedType &type)
	{
		const auto count = static_cast<uint32_t>(std::max(type.pi32ArraySizes[0], 1));
		if (translator.resourceTable != nullptr)
		{
			// The record is flagged before the index is examined, so constant and run-time
			// selections both count as a use of the block.
			if (GLSLResourceRecord *record =
			        FindResourceRecord(*translator.resourceTable, MakeResourceName(step.symbolId, false, false)))
			{
				record->flags |= GLSL_RESOURCE_FLAG_USED;
			}
		}
		if (auto *constant = llvm::dyn_cast<llvm::ConstantInt>(step.value))
		{
			value = GetBlockArrayElement(translator, value, static_cast<uint32_t>(constant->getZExtValue()));
			return;
		}
		const char *name = GetSymbolNameById(translator.symbolTable, step.symbolId);
		const std::string blockName = name != nullptr ? name : "";
		std::vector<llvm::Value *> elements;
		for (uint32_t i = 0; i < count; i++)
		{
			elements.push_back(GetBlockArrayElement(translator, value, i));
			// GetBlockArrayElement has already reported the failure, so clearing value is enough
			// to stop the loop in Build.
			if (elements.back() == nullptr)
			{
				value = nullptr;
				return;
			}
		}
		// The callee takes the index followed by one pointer per element: a block array of size 3
		// gives a call with four arguments. The block name is part of the callee's name because
		// the signature depends on the element type and count.
		if (type.eStorageQualifier == GLSL_STORAGE_BUFFER)
		{
			std::vector<llvm::Type *> parameters{step.value->getType()};
			std::vector<llvm::Value *> arguments{step.value};
			for (llvm::Value *element : elements)
			{
				parameters.push_back(element->getType());
				arguments.push_back(element);
			}
			auto *functionType = llvm::FunctionType::get(value->getType(), parameters, false);
			llvm::FunctionCallee callee =
				translator.module.getOrInsertFunction("ZUL::SelectBuffer." + blockName, functionType);
			llvm::CallInst *call = builder.CreateCall(callee, arguments);
			builder.GetOrCreateValueInfo(call) = CurrentValueInfo(builder);
			value = call;
			return;
		}
		/* A uniform block selected dynamically is read as a whole element
		 * (or its first member's value) by the constant-buffer index. */
		llvm::Value *element = value;
		// A member is folded into the call if a further step follows it. For blocks[i].m[j] the
		// call yields the value of m and [j] is applied to that; for blocks[i].m it yields the
		// whole block and ApplyStep extracts m. The folded step must be popped, or it would be
		// applied twice.
		if (steps.size() >= 2)
		{
			const PendingAccessStep member = steps.back();
			steps.pop_back();
			element = builder.CreateGEPWithInfo(value, {builder.getInt32(0), FieldIndex(member, type)});
		}
		// The call returns the pointee of element, not an address, so the declared result type
		// changes with whether a member was folded in.
		llvm::Type *resultType = element->getType()->getPointerElementType();
		auto *functionType =
			llvm::FunctionType::get(resultType, {value->getType(), element->getType(), builder.getInt32Ty()}, false);
		llvm::FunctionCallee callee =
			translator.module.getOrInsertFunction("_Z24ZUL::ConstantBufferIndex." + blockName, functionType);
		value = builder.CreateCall(callee, {value, element, AsInt32(builder, step.value)});
	}

	/* Where the opaque members of the root struct live: its entry of the
	 * module's sampler container, or the hidden container parameter the
	 * current function has for a struct parameter. */
	llvm::Value *ContainerOfRoot(uint32_t symbolId)
	{
		// Parameters are checked first because their opaque members arrive through an extra
		// argument, found by name: for parameter 2 of function f the name is "2", the tag, then
		// "f". If no argument matches, null makes Build fail.
		const int32_t number = ParameterNumber(translator, symbolId);
		if (number >= 0)
		{
			const auto *function = static_cast<const GLSLFunctionSymbol *>(translator.currentFunctionSymbol);
			const std::string name = std::to_string(number) + GLSL_SAMPLER_CONTAINER_PARAMETER_TAG +
			                         (function->pszName != nullptr ? function->pszName : "");
			llvm::Function *current = builder.currentFunction;
			if (current == nullptr)
			{
				return nullptr;
			}
			for (llvm::Argument &argument : current->args())
			{
				if (argument.getName() == name)
				{
					return &argument;
				}
			}
			return nullptr;
		}
		auto *root = llvm::dyn_cast_or_null<llvm::GlobalVariable>(DeclareGlobalVariable(translator, symbolId, false));
		llvm::GlobalVariable *container =
			translator.module.getNamedGlobal(MakeInternalName(MakeResourceName(0, false, true)));
		if (root == nullptr || container == nullptr)
		{
			return nullptr;
		}
		// The returned address is computed from the container alone, so this call is what makes
		// the function refer to the root's own global.
		builder.CallAnchorIntrinsic({root->getType()}, {root}, false);
		uint32_t owner = symbolId;
		if (translator.resourceTable != nullptr)
		{
			// The containers are keyed by the symbol id in the resource record, which need not be
			// the id this access used; the root's global name leads from one to the other.
			if (const GLSLResourceRecord *record =
			        FindResourceRecord(*translator.resourceTable, StripInternalNamePrefix(root->getName())))
			{
				owner = record->symbolId;
			}
		}
		auto entry = translator.samplerContainers.find(owner);
		// A root without an entry is given position 0.
		const uint32_t position = entry != translator.samplerContainers.end() ? entry->second.first : 0;
		llvm::Value *element = builder.CreateGEPWithInfo(container, 0, position);
		builder.CopyValueInfo(container, element);
		return element;
	}

	/* The container field of member k: the sampler, image and struct
	 * members before it each hold one. */
	llvm::Value *ContainerField(uint32_t k, const GLSLFullySpecifiedType &type)
	{
		// Members that are neither opaque nor structs take no container field. For { float a;
		// sampler2D s; S t; vec4 c; sampler2D u; } the member number of u is 4, but s and t are
		// the two counted before it, so its field is 2.
		const auto *structSymbol =
			static_cast<const GLSLStructSymbol *>(translator.LookupSymbolUnchecked(type.ui32NamedTypeId));
		if (structSymbol == nullptr || structSymbol->eKind != GLSL_SYMBOL_STRUCT || k > structSymbol->ui32MemberCount)
		{
			translator.Fail();
			// The constant is a placeholder that keeps callers working with a valid operand; the
			// recorded failure makes Build return null whatever is computed from it.
			return builder.getInt32(0);
		}
		uint32_t field = 0;
		for (uint32_t i = 0; i < k; i++)
		{
			const uint32_t specifier = structSymbol->psMembers[i].sVariable.sType.eTypeSpecifier;
			field += IsOpaqueSpecifier(specifier) || specifier == GLSL_TYPE_STRUCT ? 1 : 0;
		}
		return builder.getInt32(field);
	}

	/* The LLVM field of a member step into a struct of the given type. */
	llvm::Value *FieldIndex(const PendingAccessStep &step, const GLSLFullySpecifiedType &type)
	{
		// Member numbers are those of the GLSL struct, while the LLVM struct may number its fields
		// differently, hence the lookup. Each path returns an integer constant, including the
		// failing ones, and ApplyStep relies on that when it casts the result.
		auto *constant = llvm::dyn_cast<llvm::ConstantInt>(step.value);
		if (opaqueMembers && constant != nullptr)
		{
			return ContainerField(static_cast<uint32_t>(constant->getZExtValue()), type);
		}
		// The struct may be held as an address or as a loaded value, and the type converter needs
		// the struct type itself in both cases.
		llvm::Type *structType =
			value->getType()->isPointerTy() ? value->getType()->getPointerElementType() : value->getType();
		const int32_t field =
			constant != nullptr ? translator.typeConverter->GetStructMemberIndex(
									  structType, type.ui32NamedTypeId, static_cast<uint32_t>(constant->getZExtValue()))
								: -1;
		if (field < 0)
		{
			translator.Fail();
			return builder.getInt32(0);
		}
		return builder.getInt32(static_cast<uint32_t>(field));
	}

	// The form of value decides the work: addresses advance by GEP, loaded vectors and structs by
	// extraction. Index steps on anything but a vector fall through to IndexArrayOrMatrix, whether
	// value is an address or not.
	void ApplyStep(const PendingAccessStep &step, const GLSLFullySpecifiedType &type)
	{
		llvm::Type *valueType = value->getType();
		if (valueType->isPointerTy())
		{
			llvm::Type *pointee = valueType->getPointerElementType();
			// The vector is viewed as an array of its components so that one component gets an
			// address of its own. Index 2 on a pointer to <4 x float> becomes a GEP {0, 2} on a
			// pointer to [4 x float], in the same address space.
			if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(pointee))
			{
				const LocalPlaceholderState local = DecodeLocalPlaceholder(translator, value);
				// A local still represented by a placeholder has no address to cast, so its
				// materialised storage is fetched first; null ends the chain as a failure.
				if (local.pending || local.alloca != nullptr)
				{
					value = FindMaterialisedLocal(translator, local.symbolId);
					if (value == nullptr)
					{
						return;
					}
				}
				auto *arrayType = llvm::ArrayType::get(vector->getElementType(), vector->getNumElements());
				llvm::Value *cast =
					builder.CreateBitCast(value, arrayType->getPointerTo(valueType->getPointerAddressSpace()));
				builder.CopyValueInfo(value, cast);
				value = builder.CreateGEPWithInfo(cast, {builder.getInt32(0), AsInt32(builder, step.value)});
				return;
			}
			if (!step.isIndex)
			{
				value = builder.CreateGEPWithInfo(value, {builder.getInt32(0), FieldIndex(step, type)});
				NoteMemberType(step, type);
				return;
			}
		}
		else if (valueType->isVectorTy())
		{
			// Extractelement accepts a run-time index, so a loaded vector needs no copy in memory,
			// unlike loaded arrays.
			value = builder.CreateExtractElement(value, AsInt32(builder, step.value));
			return;
		}
		else if (!step.isIndex)
		{
			// Extractvalue takes its indices as constants, so the field number has to be read out
			// of the constant here.
			auto *field = llvm::cast<llvm::ConstantInt>(FieldIndex(step, type));
			value = builder.CreateExtractValue(value, {static_cast<uint32_t>(field->getZExtValue())});
			NoteMemberType(step, type);
			return;
		}
		IndexArrayOrMatrix(step, type);
		// The noted layout belongs to the member just selected and must not reach a later index,
		// so it is dropped once this index has used it.
		memberType = nullptr;
	}

	/* Result symbols of selections carry no layout qualifiers: the member's
	 * declaration keeps them (row_major) for the step that indexes it. */
	void NoteMemberType(const PendingAccessStep &step, const GLSLFullySpecifiedType &type)
	{
		// Reset first, so that a failed lookup leaves no type behind from an earlier member.
		memberType = nullptr;
		auto *constant = llvm::dyn_cast<llvm::ConstantInt>(step.value);
		const auto *structSymbol =
			static_cast<const GLSLStructSymbol *>(translator.LookupSymbolUnchecked(type.ui32NamedTypeId));
		if (constant != nullptr && structSymbol != nullptr && structSymbol->eKind == GLSL_SYMBOL_STRUCT &&
		    constant->getZExtValue() < structSymbol->ui32MemberCount)
		{
			// Points into the struct symbol's member array, which the builder does not own.
			memberType = &structSymbol->psMembers[constant->getZExtValue()].sVariable.sType;
		}
	}

	/* A value stored in a new entry-block variable, to be indexed there;
	 * null after a failure. */
	llvm::AllocaInst *CopyToMemory(llvm::Value *copied)
	{
		llvm::AllocaInst *copy = builder.CreateEntryAlloca(copied->getType(), true);
		if (copy == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		builder.StoreValue(copied, copy);
		return copy;
	}

	/* The matrix type the index reads, with the layout its declaration gave. */
	GLSLFullySpecifiedType MatrixLayoutType(const GLSLFullySpecifiedType &type) const
	{
		// Entries on the type itself win; those of the last selected member fill in when it has
		// none. The entry array is shared by pointer, not duplicated.
		GLSLFullySpecifiedType layoutType = type;
		if (layoutType.ui32LayoutEntryCount == 0 && memberType != nullptr)
		{
			layoutType.ui32LayoutEntryCount = memberType->ui32LayoutEntryCount;
			layoutType.psLayoutEntries = memberType->psLayoutEntries;
		}
		return layoutType;
	}

	// Works in four stages: flatten the index, bring a matrix in uniform or buffer storage into
	// column order, check that the LLVM type can be indexed, then extract or address the element.
	// For a[1][2][3] on an array [2][3][4] the flat index is 1*12 + 2*4 + 3 = 23.
	void IndexArrayOrMatrix(const PendingAccessStep &step, const GLSLFullySpecifiedType &type)
	{
		llvm::Value *index = AsInt32(builder, step.value);
		const uint32_t dimensions = type.ui32ArrayDimensionCount;
		// Counts the dimensions consumed, including the one of the current step; comparing it with
		// dimensions later tells a full index from a partial one.
		uint32_t used = 1;
		if (dimensions >= 2)
		{
			/* Arrays of arrays are one flat LLVM array. */
			index = builder.CreateMul(index, builder.getInt32(InnerArrayProduct(type, 1)));
			// Takes in the index steps that directly follow, up to the number of dimensions. With
			// mat4 m[2][3], the access m[1][2][0] uses two steps here and leaves [0] to select a
			// column in the next round of Build.
			while (used < dimensions && !steps.empty() && steps.back().isIndex)
			{
				const PendingAccessStep next = steps.back();
				steps.pop_back();
				llvm::Value *part = AsInt32(builder, next.value);
				// The stride is the product of the dimensions inside the one being consumed. On
				// [2][3][4] the second index is scaled by 4 and the third by 1, for which the
				// multiplication is skipped.
				const uint32_t stride = InnerArrayProduct(type, used + 1);
				if (stride != 1)
				{
					part = builder.CreateMul(part, builder.getInt32(stride));
				}
				index = builder.CreateAdd(index, part);
				used++;
			}
		}
		// An array of matrices is indexed as an array first; its column selection comes as a later
		// step whose type has no dimensions left.
		const bool matrix = dimensions == 0 && IsMatrixSpecifier(type.eTypeSpecifier);
		if (matrix && (type.eStorageQualifier == GLSL_STORAGE_UNIFORM || type.eStorageQualifier == GLSL_STORAGE_BUFFER))
		{
			// The load serves to ask ConvertMatrixLayout whether the layout needs changing;
			// getting the same value back means it does not.
			llvm::Value *stored = value->getType()->isPointerTy() ? builder.LoadValue(value, false) : value;
			llvm::Value *converted = ConvertMatrixLayout(translator, true, MatrixLayoutType(type), stored);
			// The load can be erased because nothing uses it once the conversion has returned it
			// unchanged. The second test keeps a value that was not loaded here from being erased.
			if (converted == stored && stored != value)
			{
				/* Column-major storage is indexed in place. */
				llvm::cast<llvm::Instruction>(stored)->eraseFromParent();
			}
			else if (converted != stored && value->getType()->isPointerTy())
			{
				value = CopyToMemory(converted);
				if (value == nullptr)
				{
					return;
				}
			}
			else if (!value->getType()->isPointerTy())
			{
				value = converted;
			}
		}
		llvm::Type *indexed =
			value->getType()->isPointerTy() ? value->getType()->getPointerElementType() : value->getType();
		auto *arrayType = llvm::dyn_cast<llvm::ArrayType>(indexed);
		const bool wrapped = arrayType != nullptr && arrayType->getElementType()->isStructTy();
		// A matrix struct is accepted when the type has no array dimensions, any other value when
		// it is an LLVM array of structs. Other shapes would make the fixed GEP paths below
		// invalid.
		if (!(IsMatrixStructType(indexed) ? matrix || dimensions == 0 : wrapped))
		{
			/* Only arrays of element wrappers and matrices are indexed here. */
			translator.Fail();
			value = nullptr;
			return;
		}
		if (!value->getType()->isPointerTy())
		{
			auto *constant = llvm::dyn_cast<llvm::ConstantInt>(index);
			// The trailing 0 opens the wrapper struct around the element, so element 5 of a loaded
			// array is read as {5, 0}.
			if (constant != nullptr && used == dimensions)
			{
				const auto i = static_cast<uint32_t>(constant->getZExtValue());
				value =
					matrix ? builder.CreateExtractValue(value, {0, i, 0}) : builder.CreateExtractValue(value, {i, 0});
				return;
			}
			// A run-time index cannot be given to extractvalue, and a partial index needs an
			// address for the pointer cast below, so the value continues in memory.
			value = CopyToMemory(value);
			if (value == nullptr)
			{
				return;
			}
		}
		llvm::Value *zero = builder.getInt32(0);
		// The path goes through the pointer, into the struct's first field, to the column, then
		// into the column's wrapper: column 2 is {0, 0, 2, 0}.
		if (IsMatrixStructType(value->getType()->getPointerElementType()))
		{
			value = builder.CreateGEPWithInfo(value, {zero, zero, index, zero});
			return;
		}
		if (used < dimensions)
		{
			/* A partial index of an array of arrays: the flat run of the
			 * remaining dimensions. */
			llvm::Value *start = builder.CreateGEPWithInfo(value, {zero, index});
			// For a[1] on an array [2][3][4] the start is flat element 12 and the run is 12
			// elements long. The result is again a flat array of wrappers, so a later index works
			// on it as on a declared array.
			auto *rest = llvm::ArrayType::get(arrayType->getElementType(), InnerArrayProduct(type, used));
			llvm::Value *cast =
				builder.CreateBitCast(start, rest->getPointerTo(value->getType()->getPointerAddressSpace()));
			value = builder.CopyValueInfo(value, cast);
			return;
		}
		value = builder.CreateGEPWithInfo(value, {zero, index, zero});
	}

	AST_Translator &translator;
	PrecisionIRBuilder &builder;
	std::list<PendingAccessStep> &steps;
	const bool valueWanted;
	const bool containerWanted; /* the selected struct's part of the container, whatever the steps */
	// The address or loaded value reached by the steps applied so far; null before the root is
	// resolved and after a failed step.
	llvm::Value *value = nullptr;
	bool builtinStorage = false;
	bool opaqueMembers = false;                         /* the chain selects inside a struct's sampler container */
	const GLSLFullySpecifiedType *memberType = nullptr; /* of the last member step */
};

/* A store into a variable's storage: a local that is still a placeholder
 * takes the value without memory while it stays in its block. */
void StoreIntoStorage(AST_Translator &translator, llvm::Value *value, llvm::Value *pointer, bool isVolatile)
{
	const LocalPlaceholderState local = DecodeLocalPlaceholder(translator, pointer);
	if (local.pending)
	{
		pointer = MaterialiseLocal(translator, local.symbolId, value);
		// Null means there is no memory to write, so the store below must be skipped.
		if (pointer == nullptr)
		{
			return;
		}
	}
	else if (local.alloca != nullptr)
	{
		pointer = local.alloca;
	}
	translator.builder.StoreValue(value, pointer, isVolatile);
}

/* The parameter number of the node's symbol in the current function. */
int32_t ParameterNumber(AST_Translator &translator, uint32_t symbolId)
{
	const auto *function = static_cast<const GLSLFunctionSymbol *>(translator.currentFunctionSymbol);
	// The symbol pointer is cast without a check, so its kind is tested before the parameter
	// fields are read. Outside a function the result is -1, as for a symbol that is no parameter.
	if (function == nullptr || function->eKind != GLSL_SYMBOL_FUNCTION)
	{
		return -1;
	}
	for (uint32_t i = 0; i < function->ui32ParameterCount; i++)
	{
		if (function->pui32ParameterIds[i] == symbolId)
		{
			return static_cast<int32_t>(i);
		}
	}
	return -1;
}

/* Writes into parameters of the current function, which live in SSA form
 * until their first write; null when the node names none. */
llvm::Value *StoreToParameter(AST_Translator &translator, GLSLSyntaxNode *node, llvm::Value *lvalue, llvm::Value *value,
                              uint32_t typeId, bool &handled)
{
	// The flag separates "not a parameter", where StoreToLValue goes on, from a write that was
	// dealt with here, where it returns this result even if that is null.
	handled = false;
	PrecisionIRBuilder &builder = translator.builder;
	GLSLSyntaxNode *base = node->ui32ChildCount != 0 ? node->ppsChildren[0] : nullptr;
	if ((node->eKind == GLSL_NODE_FIELD_SELECTION || node->eKind == GLSL_NODE_INDEX) && base != nullptr &&
	    base->eKind == GLSL_NODE_SYMBOL)
	{
		// Covers one selection directly on a parameter, such as p.xy or p[i]. With a deeper base
		// the node's own symbol is looked up further down instead.
		const int32_t number = ParameterNumber(translator, base->ui32SymbolId);
		if (number < 0)
		{
			return nullptr;
		}
		handled = true;
		if (node->eKind == GLSL_NODE_FIELD_SELECTION)
		{
			bool whole = false;
			llvm::SmallVector<int32_t, 4> components;
			// If the swizzle reads the bare argument, this demotes the parameter to a local and
			// returns a load from it, which supplies the address for the store below.
			llvm::LoadInst *load = AnalyseLValue(translator, lvalue, whole, components);
			if (load == nullptr)
			{
				translator.Fail();
				return nullptr;
			}
			llvm::Value *stored = value;
			// Unless the whole value is replaced by one of the same type, the new components are
			// merged into the loaded vector, so the unselected ones keep their contents.
			if (!whole || value->getType() != load->getType())
			{
				llvm::SmallVector<uint32_t, 4> indices(components.begin(), components.end());
				stored = InsertVectorComponents(translator, load, value, indices);
			}
			builder.StoreValue(stored, load->getPointerOperand());
			return value;
		}
		// Demotion comes before the address is asked for, since a parameter in SSA form has no
		// memory to point into.
		llvm::AllocaInst *alloca =
			DemoteParameterToLocal(translator, static_cast<uint32_t>(number), base->ui32SymbolId);
		if (llvm::Value *address = GetLValueAddress(translator, node))
		{
			builder.StoreValue(value, address);
		}
		return alloca;
	}
	const int32_t number = ParameterNumber(translator, node->ui32SymbolId);
	if (number < 0)
	{
		return nullptr;
	}
	handled = true;
	llvm::AllocaInst *alloca = DemoteParameterToLocal(translator, static_cast<uint32_t>(number), node->ui32SymbolId);
	if (alloca == nullptr)
	{
		return nullptr;
	}
	// The value takes the type of the local's memory first, because a store needs both to agree.
	builder.StoreValue(ConvertValueToType(translator, alloca->getAllocatedType(), value, 0, typeId), alloca);
	return alloca;
}

} // namespace

// Appending while the visitor descends puts the root's step last, which is where Build starts. The
// record's field order differs from the parameter order, so the initialiser must follow the
// struct.
void AST_Translator::RecordAccessStep(bool isIndex, uint32_t symbolId, llvm::Value *value, bool opaque)
{
	pendingAccess.push_back(PendingAccessStep{opaque, value, symbolId, isIndex});
}

// Consumes the recorded steps even on failure, and returns null once the translator has failed.
llvm::Value *BuildAccessChain(AST_Translator &translator, bool valueWanted)
{
	return AccessChainBuilder(translator, valueWanted).Build();
}

// Starts in the sampler container whatever the last step selects, so a chain ending in a nested
// struct yields that struct's part of the container.
llvm::Value *BuildContainerAccessChain(AST_Translator &translator)
{
	return AccessChainBuilder(translator, false, true).Build();
}

// Element 0 is the block's own global; the others are separate globals found by their number. A
// number without a global is a failure, which is how a constant index outside the declared
// elements ends.
llvm::Value *GetBlockArrayElement(AST_Translator &translator, llvm::Value *block, uint32_t n)
{
	if (n == 0)
	{
		return block;
	}
	llvm::GlobalVariable *element = FindNumberedGlobal(translator.module, block, n);
	if (element == nullptr)
	{
		translator.Fail();
	}
	return element;
}

// Follows an l-value that was already read back to its load, whose pointer operand is where a
// store must go. The components list the selected lanes of the loaded vector, in order, and stay
// empty when the whole value is meant. Null means the l-value does not come from a load. An
// argument may cause new code to be emitted.
llvm::LoadInst *AnalyseLValue(AST_Translator &translator, llvm::Value *value, bool &isWhole,
                              llvm::SmallVectorImpl<int32_t> &components)
{
	isWhole = false;
	if (auto *load = llvm::dyn_cast<llvm::LoadInst>(value))
	{
		isWhole = true;
		return load;
	}
	llvm::SmallVector<int32_t, 4> selection;
	llvm::Value *source = nullptr;
	if (auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(value))
	{
		// Just the first operand is followed, so the lanes are understood as lanes of that one
		// vector.
		source = shuffle->getOperand(0);
		for (int lane : shuffle->getShuffleMask())
		{
			selection.push_back(lane);
		}
	}
	else if (auto *extract = llvm::dyn_cast<llvm::ExtractElementInst>(value))
	{
		source = extract->getVectorOperand();
		auto *index = llvm::dyn_cast<llvm::ConstantInt>(extract->getIndexOperand());
		// A run-time lane is recorded as -1, which StoreToLValue rejects.
		selection.push_back(index != nullptr ? static_cast<int32_t>(index->getZExtValue()) : -1);
	}
	else if (auto *argument = llvm::dyn_cast<llvm::Argument>(value))
	{
		isWhole = true;
		if (argument->getType()->isPointerTy())
		{
			return translator.builder.LoadValue(argument, false);
		}
		const auto *function = static_cast<const GLSLFunctionSymbol *>(translator.currentFunctionSymbol);
		const uint32_t number = argument->getArgNo();
		// Arguments beyond the declared parameters have no symbol id with which they could be
		// demoted.
		if (function == nullptr || number >= function->ui32ParameterCount)
		{
			return nullptr;
		}
		llvm::AllocaInst *alloca = DemoteParameterToLocal(translator, number, function->pui32ParameterIds[number]);
		return alloca != nullptr ? translator.builder.LoadValue(alloca, false) : nullptr;
	}
	else
	{
		return nullptr;
	}
	components.assign(selection.begin(), selection.end());
	if (auto *load = llvm::dyn_cast<llvm::LoadInst>(source))
	{
		return load;
	}
	bool innerWhole = false;
	llvm::SmallVector<int32_t, 4> inner;
	llvm::LoadInst *load = AnalyseLValue(translator, source, innerWhole, inner);
	if (load != nullptr && !innerWhole)
	{
		// Composes nested selections into lanes of the loaded vector. For v.wzy.yx the outer lanes
		// are {1, 0} and the inner {3, 2, 1}, giving {2, 3}. A lane that is unknown or outside the
		// inner selection becomes -1.
		for (int32_t &component : components)
		{
			component = component >= 0 && static_cast<size_t>(component) < inner.size() ? inner[component] : -1;
		}
	}
	return load;
}

// Tries the kinds of destination in order: parameters still in SSA form, l-values that trace back
// to a load, then plain addresses and values without memory. The result is the written value, the
// l-value or the parameter's local, depending on the path, and null on failure.
llvm::Value *StoreToLValue(AST_Translator &translator, GLSLSyntaxNode *node, llvm::Value *lvalue, llvm::Value *value,
                           uint32_t typeId)
{
	if (node == nullptr || lvalue == nullptr || value == nullptr)
	{
		return nullptr;
	}
	PrecisionIRBuilder &builder = translator.builder;
	const GLSLFullySpecifiedType *type = GetSymbolType(translator, node->ui32SymbolId);
	if (type == nullptr)
	{
		translator.Fail();
		return nullptr;
	}
	const bool isVolatile = (type->ui32MemoryFlags & kVolatileMemory) != 0;

	// A parameter held as a value has no address, so it is tried before the general paths.
	if (!lvalue->getType()->isPointerTy())
	{
		bool handled = false;
		llvm::Value *result = StoreToParameter(translator, node, lvalue, value, typeId, handled);
		if (handled)
		{
			return result;
		}
	}
	if (IsMatrixSpecifier(type->eTypeSpecifier))
	{
		// The flag is the reverse of the one used when indexing: the value is brought into the
		// layout of the destination. This has to happen before the type comparisons and stores
		// below.
		value = ConvertMatrixLayout(translator, false, *type, value);
	}

	bool whole = false;
	llvm::SmallVector<int32_t, 4> components;
	llvm::LoadInst *load = AnalyseLValue(translator, lvalue, whole, components);
	if (load != nullptr && std::any_of(components.begin(), components.end(), [](int32_t c) { return c < 0; }))
	{
		/* A component chosen at run time is written through its address,
		 * never through a selection. */
		translator.Fail();
		return nullptr;
	}
	if (load != nullptr)
	{
		llvm::Value *pointer = load->getPointerOperand();
		// For a pointer argument the load yields the pointee, so the type of lvalue and that of
		// the load can differ; a match with either allows a direct store.
		if (whole && (value->getType() == lvalue->getType() || value->getType() == load->getType()))
		{
			StoreIntoStorage(translator, value, pointer, isVolatile);
			return value;
		}
		auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(load->getType());
		if (type->eStorageQualifier == GLSL_STORAGE_BUFFER && vectorType != nullptr)
		{
			/* Only the selected components of buffer memory are written:
			 * another invocation may own the others. */
			llvm::Type *element = vectorType->getElementType();
			auto *arrayType = llvm::ArrayType::get(element, vectorType->getNumElements());
			llvm::Value *cast =
				builder.CreateBitCast(pointer, arrayType->getPointerTo(pointer->getType()->getPointerAddressSpace()));
			for (size_t i = 0; i < components.size(); i++)
			{
				// Source components are taken in order and destination lanes from the selection:
				// for b.xz = v, v.x goes to lane 0 and v.y to lane 2. A scalar goes to each
				// selected lane.
				llvm::Value *component = value->getType()->isVectorTy()
				                             ? builder.CreateExtractElement(value, static_cast<uint64_t>(i))
				                             : value;
				if (component->getType() != element)
				{
					component = ConvertValueToType(translator, element, component, 0, 0);
				}
				llvm::Value *slot = builder.CreateInBoundsGEP(
					arrayType, cast, {builder.getInt32(0), builder.getInt32(static_cast<uint32_t>(components[i]))});
				builder.StoreValue(component, slot, isVolatile);
			}
			return value;
		}
		llvm::SmallVector<uint32_t, 4> indices(components.begin(), components.end());
		// Outside buffers the store is a read-modify-write of the whole vector: for v.xz = w,
		// lanes 1 and 3 are written back as the earlier load saw them.
		StoreIntoStorage(translator, InsertVectorComponents(translator, load, value, indices), pointer, isVolatile);
		return value;
	}
	if (auto *extract = llvm::dyn_cast<llvm::ExtractElementInst>(lvalue))
	{
		if (auto *vectorLoad = llvm::dyn_cast<llvm::LoadInst>(extract->getVectorOperand()))
		{
			llvm::Value *element = value;
			llvm::Type *elementType = vectorLoad->getType()->getScalarType();
			if (element->getType() != elementType)
			{
				element = ConvertValueToType(translator, elementType, element, 0, 0);
			}
			llvm::Value *updated = builder.CreateInsertElement(vectorLoad, element, extract->getIndexOperand());
			StoreIntoStorage(translator, updated, vectorLoad->getPointerOperand(), isVolatile);
			return updated;
		}
	}
	llvm::Type *target =
		lvalue->getType()->isPointerTy() ? lvalue->getType()->getPointerElementType() : lvalue->getType();
	llvm::Value *converted = ConvertValueToType(translator, target, value, type->ui32NamedTypeId, typeId);
	if (auto *pointerType = llvm::dyn_cast<llvm::PointerType>(lvalue->getType()))
	{
		const unsigned space = pointerType->getAddressSpace();
		// Tessellation control outputs and patch data are not stored through the pointer here but
		// handed to the stage's own writer.
		if (space == GLSL_AS_TESS_CONTROL_OUT || space == GLSL_AS_TESS_CONST_DATA)
		{
			return translator.StoreStageOutput(space, lvalue, converted);
		}
		StoreIntoStorage(translator, converted, lvalue, isVolatile);
		return lvalue;
	}
	// A destination without memory is updated by recording the new value under its symbol, where
	// later lookups, such as the one in Start, find it.
	translator.nodeValues[node->ui32SymbolId] = converted;
	return lvalue;
}
