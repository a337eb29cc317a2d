/*
 * The geometry and tessellation translator. None of the per-vertex inputs
 * and outputs of these stages is an ordinary variable: every access becomes
 * arithmetic on 32-bit word (dword) offsets and a read or write through a
 * base the back end provides:
 *
 *  - geometry inputs: ZUL::MOVVI(vertex, dword offset), the value itself;
 *  - tessellation-control inputs: "ZUL::GETICPBASE"(vertex), an array of
 *    68 dwords per input control point;
 *  - tessellation-control outputs: "ZUL::GETOCPBASE"(vertex), laid out as
 *    the packed struct "TessBase" of all of them;
 *  - tessellation-evaluation inputs and patch constants: the dword globals
 *    "TessInBse" and "CnstInBse".
 *
 * The dword offset of an input is read at run time from the stage's input
 * map built-in at the input's slot. Besides, the stage built-ins: vertex
 * emission with the layer and viewport, primitive-id forwarding, and the
 * reset of the tessellation levels by invocation 0.
 */
#include <cctype>
#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "api/compiler_private_state.h"
#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/resource_records.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/variable_storage.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_use.h"
#include "glsl/stages/builtin_access.h"
#include "glsl/stages/builtin_globals.h"
#include "glsl/stages/stage_translators.h"
#include "glsl/stages/vertex_stage.h"
#include "passes/sampler_image.h"
#include "target/zul_intrinsics.h"

namespace
{

// The two ZUL names are used literally as function names by ControlPointBase. The three below them
// pass through MakeFixedResourceName and MakeInternalName in StageGlobal, so the global in the
// module carries the converted name and a lookup by the bare text is not how StageGlobal finds it.
const char *const kInputControlPointBase = "ZUL::GETICPBASE";
const char *const kOutputControlPointBase = "ZUL::GETOCPBASE";
const char *const kTessBaseText = "TessBase";
const char *const kTessInputText = "TessInBse";
const char *const kPatchConstantText = "CnstInBse";
/* Dwords of one input control point. */
const uint32_t kInputControlPointDwords = 68;
/* Pipeline flags a tessellation control compile needs. */
const uint32_t kTessControlPipelineFlags = 0x4810;
/* A tessellation control main with several returns. */
const uint32_t kSeveralReturnsPipelineFlag = 0x20000;
/* Usage bit of an input addressed with a computed index. */
const uint32_t kIndirectlyAddressed = GLSL_USE_READ;
/* Resource-record marks of the stage variables. */
const uint32_t kStageDeclarationFlag = 0x40;
// Contains the bit of kStageDeclarationFlag (0x41 = 0x40 | 0x01), so OR-ing it into a record that
// StageRecord has already marked adds just the low bit.
const uint32_t kIndirectInputFlags = 0x41;
const uint32_t kIndirectInputKind = 7;
const uint32_t kControlOutputKind = 23;

// Declares the base function, or returns the declaration already in the module. It is variadic, so
// the signature does not fix the type of the vertex argument. One name must always be asked for
// with the same dwordCount, because the count is part of the returned pointer type. The pointer's
// address space has to match the one CopyDwordsThroughArray casts to.
llvm::FunctionCallee ControlPointBase(llvm::Module &module, const char *name, uint32_t dwordCount)
{
	llvm::LLVMContext &context = module.getContext();
	llvm::Type *dwords = llvm::ArrayType::get(llvm::Type::getInt32Ty(context), dwordCount);
	llvm::Type *pointer = llvm::PointerType::get(dwords, GLSL_AS_ATOMIC_COUNTER);
	// ReadNone and NoUnwind let LLVM merge or move repeated calls for the same vertex. That fits a
	// call that merely yields an address; the loads and stores through the address are separate
	// instructions.
	llvm::AttributeList attributes = llvm::AttributeList::get(context, llvm::AttributeList::FunctionIndex,
	                                                          {llvm::Attribute::NoUnwind, llvm::Attribute::ReadNone});
	return module.getOrInsertFunction(name, llvm::FunctionType::get(pointer, true), attributes);
}

// An undeclared name and a name that is no variable both count as unused. Either a read or a write
// makes the symbol used.
bool SymbolUsed(GLSLSymbolTable *table, const char *name)
{
	uint32_t id = 0;
	const auto *symbol = static_cast<const GLSLVariableSymbol *>(FindSymbolByName(table, name, &id, false));
	return symbol != nullptr && symbol->eKind == GLSL_SYMBOL_VARIABLE &&
	       (symbol->ui32UsageFlags & (GLSL_USE_WRITTEN | GLSL_USE_READ)) != 0;
}

/* The storage of a built-in output the shader uses; looked up by name too,
 * since the language declares gl_Layer and gl_ViewportIndex of geometry
 * shaders without a built-in id. */
llvm::Value *UsedOutput(AST_Translator &translator, uint32_t builtinId, const char *name)
{
	if (llvm::Value *value = UsedBuiltin(translator, builtinId))
	{
		return value;
	}
	uint32_t id = 0;
	if (FindSymbolByName(translator.symbolTable, name, &id, false) == nullptr)
	{
		return nullptr;
	}
	auto found = translator.nodeValues.find(id);
	// An entry that is not a pointer is treated like a missing one, because LowerLayerAndViewport
	// loads from the result and therefore needs storage, not a value.
	return found != translator.nodeValues.end() && found->second->getType()->isPointerTy() ? found->second : nullptr;
}

/* The name suffix of the input read returning `type`: one declaration per
 * type, since a call through a declaration of another type is a call of a
 * cast, which no later stage reads as the intrinsic. */
std::string ReadSuffixOfType(llvm::Type *type)
{
	std::string text;
	llvm::raw_string_ostream out(text);
	type->print(out);
	out.flush();
	std::string suffix = ".";
	for (char c : text)
	{
		// Keeps letters and digits of the printed type and drops brackets and spaces: i32 gives
		// ".i32", and <4 x float> gives ".4xfloat".
		if (std::isalnum(static_cast<unsigned char>(c)))
		{
			suffix += c;
		}
	}
	return suffix;
}

} // namespace

/* ---- Declarations and memory access ---- */

void GeometryTessTranslator::NoteStageGlobal(uint32_t symbolId, GLSLVariableSymbol *symbol)
{
	// Enters the output with a placeholder place. The real member index and dword offset are
	// filled in when DeclarePerVertexVariable first meets a tessellation-control output, so
	// outputs have to be noted before that moment to become members of TessBase.
	if ((symbol->ui32UsageFlags & (GLSL_USE_WRITTEN | GLSL_USE_READ)) != 0)
	{
		patchConstantLayout[symbolId] = {0, 0};
	}
}

// Finds or creates the resource record of a stage variable, keyed by the name made from its symbol
// id. An existing record comes back untouched, so repeated calls are harmless and later edits to
// flags or registers survive. Returns null without a resource table, and callers check for that
// where they use the record.
static GLSLResourceRecord *StageRecord(GeometryTessTranslator &translator, uint32_t symbolId,
                                       GLSLVariableSymbol *symbol, llvm::Type *type)
{
	if (translator.resourceTable == nullptr)
	{
		return nullptr;
	}
	const std::string key = MakeResourceName(symbolId, false, false);
	if (GLSLResourceRecord *record = FindResourceRecord(*translator.resourceTable, key))
	{
		return record;
	}
	uint32_t offset = 0;
	uint32_t secondOffset = 0;
	GLSLResourceRecord *record =
		RecordResource(*translator.resourceTable, translator.module, *translator.typeConverter, type, symbolId, key,
	                   symbol, symbol->sType.eStorageQualifier, ResourcePlace(), offset, secondOffset);
	if (record != nullptr)
	{
		record->flags |= kStageDeclarationFlag;
	}
	return record;
}

// Gets or creates an external global without initializer. The type and address space count just on
// creation; a later call with the same text returns the first global whatever it passes.
// Registration with the resource table is likewise done once, on creation.
llvm::GlobalVariable *GeometryTessTranslator::StageGlobal(const char *text, llvm::Type *type, unsigned space)
{
	const std::string name = MakeInternalName(MakeFixedResourceName(text));
	if (llvm::GlobalVariable *global = module.getGlobalVariable(name, true))
	{
		return global;
	}
	auto *global = new llvm::GlobalVariable(module, type, true, llvm::GlobalValue::ExternalLinkage, nullptr, name,
	                                        nullptr, llvm::GlobalValue::NotThreadLocal, space);
	builder.GetOrCreateValueInfo(global) = CurrentValueInfo(builder);
	if (resourceTable != nullptr)
	{
		RegisterInternalResource(*resourceTable, MakeFixedResourceName(text), module);
	}
	return global;
}

// What comes back depends on the variable. A tessellation-control output yields the address of its
// TessBase member, a built-in answered by a query yields its own storage, and an input yields a
// dword offset, either as a constant or as the address of the input-map entry holding it.
// AccessStageVariable tells the last two forms apart by whether the value is a pointer.
llvm::Value *GeometryTessTranslator::DeclarePerVertexVariable(uint32_t symbolId, GLSLVariableSymbol *symbol,
                                                              bool declareOnly)
{
	const uint32_t storage = symbol->sType.eStorageQualifier;
	if (storage == GLSL_STORAGE_TESS_CONTROL_OUT)
	{
		// The first output to be declared lays out all noted outputs at once. The struct type is
		// then fixed, and so is tessBaseDwords, which sizes the array that OutputControlPointBase
		// returns.
		if (tessBaseGlobal == nullptr)
		{
			std::vector<llvm::Type *> members;
			uint32_t dwords = 0;
			for (auto &[id, place] : patchConstantLayout)
			{
				auto *member = static_cast<GLSLVariableSymbol *>(LookupSymbolUnchecked(id));
				llvm::Type *type = member != nullptr ? typeConverter->ConvertVariableType(member->sType, 0) : nullptr;
				if (type == nullptr)
				{
					Fail();
					return nullptr;
				}
				StageRecord(*this, id, member, type);
				// A place is the member index in the struct and the dword offset in the memory.
				// With members of 4, 1 and 2 dwords the places are {0, 0}, {1, 4} and {2, 5}, and
				// the total is 7. The index identifies a member in an address; the offset is what
				// memory accesses use.
				place = {static_cast<uint32_t>(members.size()), dwords};
				members.push_back(type);
				dwords += addressSpaceInfo.GetTypeSizeInDwords(type);
			}
			tessBaseDwords = dwords;
			// The struct is packed, so LLVM puts no padding between members and the running dword
			// sum agrees with the layout.
			tessBaseGlobal =
				StageGlobal(kTessBaseText, llvm::StructType::get(context, members, true), GLSL_AS_TESS_CONTROL_OUT);
		}
		auto found = patchConstantLayout.find(symbolId);
		if (found == patchConstantLayout.end())
		{
			return nullptr;
		}
		// StoreStageOutput later recovers the variable from the constant member index in this
		// address, so the address must keep the form of a GEP on tessBaseGlobal with the member as
		// second index.
		return builder.CopyValueInfo(
			tessBaseGlobal,
			builder.CreateConstInBoundsGEP2_32(tessBaseGlobal->getValueType(), tessBaseGlobal, 0, found->second.first));
	}
	uint32_t builtinId = symbol->ui32BuiltInVariableId;
	if (builtinId != 0 && resourceTable != nullptr)
	{
		/* A built-in the hardware answers through a query (gl_TessCoord,
		 * the invocation and primitive ids) is no control-point data: it
		 * gets the storage the query fills, as other stages' built-ins. */
		uint32_t lookupId = builtinId;
		const GLSLBuiltinIntrinsicLookup entry = GetBuiltinIntrinsicKind(*resourceTable, lookupId, symbolId);
		if (entry.found)
		{
			// Outside a function there is no place for the code such an entry needs, so the
			// declaration is put off by returning null. This is not reported as a failure.
			if (builder.currentFunction == nullptr && entry.flags != 0)
			{
				return nullptr;
			}
			// Outside a function nothing applies. While main is translated the entry's flags
			// decide, and in any other function it always applies.
			const bool applies = builder.currentFunction == nullptr ? false : translatingMain ? entry.flags != 0 : true;
			llvm::Value *value = DeclareVariableStorage(*this, symbolId, symbol, builtinId, applies);
			if (value != nullptr)
			{
				builtinValues[builtinId].first = value;
			}
			return value;
		}
	}
	// A declaration without an access gets a placeholder, as no offset is needed yet. A variable
	// with the kIndirectlyAddressed bit is deliberately not recorded here: the access path below
	// assigns its slot when it finds no record, and a record made now would make it skip that
	// step.
	if (declareOnly)
	{
		if (builtinId == 0 && (symbol->ui32UsageFlags & kIndirectlyAddressed) == 0)
		{
			StageRecord(*this, symbolId, symbol, builder.getInt32Ty());
		}
		return llvm::UndefValue::get(builder.getInt32Ty());
	}
	uint32_t slot = 0;
	const std::string key = MakeResourceName(symbolId, false, false);
	GLSLResourceRecord *record = resourceTable != nullptr ? FindResourceRecord(*resourceTable, key) : nullptr;
	if (record != nullptr)
	{
		// A later access of the same variable takes the slot stored in the record, so one variable
		// keeps one slot.
		slot = record->firstRegister;
	}
	else
	{
		if ((symbol->ui32UsageFlags & kIndirectlyAddressed) != 0)
		{
			// Slots count from 1 in order of first access: the first such input gets 1, the second
			// 2. Zero is left for inputs without the bit.
			slot = static_cast<uint32_t>(indirectInputMap.size()) + 1;
			indirectInputMap.emplace(symbolId, slot);
		}
		record = StageRecord(*this, symbolId, symbol, builder.getInt32Ty());
		if (record != nullptr)
		{
			record->flags |= kIndirectInputFlags;
			record->firstRegister = slot;
			record->registerClass = kIndirectInputKind;
		}
	}
	llvm::Value *storageValue = nullptr;
	if (inputMapBuiltin != 0)
	{
		llvm::Value *map = GetBuiltinVariable(*this, inputMapBuiltin, 0);
		if (map == nullptr)
		{
			return nullptr;
		}
		// Addresses component 0 of the slot's entry in the input map. This is a pointer to the
		// offset, not the offset itself; AccessStageVariable loads it at each access.
		llvm::Value *indices[] = {builder.getInt32(0), builder.getInt32(slot), builder.getInt32(0)};
		storageValue = builder.CreateGEPWithInfo(map, indices);
	}
	else
	{
		// Without an input map the offset is known now, at four dwords per slot: slot 1 gives 0
		// and slot 3 gives 8.
		storageValue = builder.getInt32((slot - 1) * 4);
	}
	const bool aggregate =
		symbol->sType.eTypeSpecifier == GLSL_TYPE_STRUCT || symbol->sType.ui32ArrayDimensionCount > 0;
	/* A patch value's words lie together, so a patch array or struct that nothing selects
	 * from (compared or passed whole) is read whole as well; the offset alone is no value. */
	const bool wholePatchValue =
		aggregate && pendingAccess.empty() && symbol->sType.eStorageQualifier == GLSL_STORAGE_TESS_EVALUATION_CONST;
	if (!aggregate || wholePatchValue)
	{
		// This step selects nothing: AccessStageVariable pops it and leaves type and offset as
		// they are. It stands for a read of the whole value where no index or member selection has
		// been queued.
		pendingAccess.push_back({false, builder.getInt32(0), symbolId, false, true});
	}
	if (builtinId != 0)
	{
		builtinValues[builtinId].first = storageValue;
	}
	return storageValue;
}

// Returns the dword array of one output control point, with one call per vertex value where the
// vertex is an instruction. TessBase must have been laid out first, since tessBaseDwords is the
// array length.
llvm::Value *GeometryTessTranslator::OutputControlPointBase(llvm::Value *vertex)
{
	auto found = outputControlPointBases.find(vertex);
	if (found != outputControlPointBases.end())
	{
		return found->second;
	}
	llvm::Value *base = builder.CreateCall(ControlPointBase(module, kOutputControlPointBase, tessBaseDwords), {vertex});
	builder.GetOrCreateValueInfo(base) = CurrentValueInfo(builder);
	// An instruction belongs to one function, so its base can be reused. A constant is the same
	// LLVM value in every function, and a cached base could then turn up where its call is not
	// available; such vertices get a fresh call each time.
	if (llvm::isa<llvm::Instruction>(vertex))
	{
		outputControlPointBases[vertex] = base;
	}
	return base;
}

/* Reads or writes `value` of `type` through dwords from `counter` on. */
llvm::Value *GeometryTessTranslator::CopyDwordsThroughArray(bool load, llvm::Type *type, llvm::Value *value,
                                                            llvm::Value *array, llvm::Value *&counter)
{
	// Walks the type recursively down to scalars and vectors, one load or store for each. The
	// counter is shared by reference with the caller, so each part begins where the previous one
	// ended. A load returns the value built up from its parts; a store returns nothing useful, and
	// its result is ignored.
	if (auto *structure = llvm::dyn_cast<llvm::StructType>(type))
	{
		for (uint32_t i = 0; i < structure->getNumElements(); i++)
		{
			llvm::Type *member = structure->getElementType(i);
			if (IsPadType(member))
			{
				// A pad takes one dword and is neither read nor written. For a float, a pad and a
				// float starting at counter 0, the accesses go to dwords 0 and 2.
				counter = builder.CreateAdd(counter, builder.getInt32(1));
				continue;
			}
			/* A load builds an aggregate part up from undef, as the whole. */
			llvm::Value *part = load ? llvm::UndefValue::get(member) : builder.CreateExtractValue(value, {i});
			part = CopyDwordsThroughArray(load, member, part, array, counter);
			if (load)
			{
				// insertvalue yields a new aggregate rather than changing the old one, so the
				// result must replace `value` or the part is lost.
				value = builder.CreateInsertValue(value, part, {i});
			}
		}
		return value;
	}
	if (auto *arrayType = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		for (uint32_t i = 0; i < arrayType->getNumElements(); i++)
		{
			llvm::Value *part =
				load ? llvm::UndefValue::get(arrayType->getElementType()) : builder.CreateExtractValue(value, {i});
			part = CopyDwordsThroughArray(load, arrayType->getElementType(), part, array, counter);
			if (load)
			{
				value = builder.CreateInsertValue(value, part, {i});
			}
		}
		return value;
	}
	// The leaf case. The address is that of the dword at the counter, recast to the leaf's type,
	// so a vector moves in a single access. The counter then steps past the leaf's full size,
	// ready for the next sibling.
	llvm::Value *indices[] = {builder.getInt32(0), counter};
	llvm::Value *address = builder.CreateGEP(array->getType()->getPointerElementType(), array, indices);
	address = builder.CreatePointerCast(address, llvm::PointerType::get(type, GLSL_AS_ATOMIC_COUNTER));
	counter = builder.CreateAdd(counter, builder.getInt32(addressSpaceInfo.GetTypeSizeInDwords(type)));
	if (load)
	{
		return builder.CreateLoad(type, address);
	}
	builder.CreateStore(value, address);
	return nullptr;
}

// Reads a whole value of `type` starting at `offset` dwords. Output and input control points go
// through a base per vertex. Evaluation inputs lie in one global instead, so there the caller has
// already folded the vertex into the offset and passes null for it.
llvm::Value *GeometryTessTranslator::AccessControlPointData(llvm::Type *type, uint32_t storage, llvm::Value *vertex,
                                                            llvm::Value *offset)
{
	llvm::Value *base = nullptr;
	if (storage == GLSL_STORAGE_TESS_CONTROL_OUT)
	{
		base = OutputControlPointBase(vertex);
	}
	else if (storage == GLSL_STORAGE_TESS_EVALUATION_IN)
	{
		llvm::GlobalVariable *input = StageGlobal(kTessInputText, builder.getInt32Ty(), GLSL_AS_TESS_EVALUATION_IN);
		llvm::Value *address = builder.CreateGEP(builder.getInt32Ty(), input, offset);
		return builder.CreateLoad(
			type, builder.CreatePointerCast(address, llvm::PointerType::get(type, GLSL_AS_TESS_EVALUATION_IN)));
	}
	else
	{
		auto found = inputControlPointBases.find(vertex);
		if (found != inputControlPointBases.end())
		{
			base = found->second;
		}
		else
		{
			base = builder.CreateCall(ControlPointBase(module, kInputControlPointBase, kInputControlPointDwords),
			                          {vertex});
			inputControlPointBases[vertex] = base;
		}
	}
	// A local copy, because the copy routine advances the counter and the caller's offset value
	// must stay as it was.
	llvm::Value *counter = offset;
	return CopyDwordsThroughArray(true, type, llvm::UndefValue::get(type), base, counter);
}

// Turns a queued chain of selections into one access. It checks the vertex index, strips the
// vertex dimension from the type, walks pendingAccess while narrowing the type and adding to the
// dword offset, then reads by storage class. For a write to a control output it performs no store:
// it leaves vertex and offset for StoreStageOutput and returns an address. pendingAccess is empty
// on return, on success and on failure alike.
llvm::Value *GeometryTessTranslator::AccessStageVariable(const void *typeRecord, bool read, bool vertexIndexed,
                                                         llvm::Value *base, llvm::Value *vertexIndex)
{
	/* The access chain hands over the symbol's own type record. */
	auto *type = const_cast<GLSLFullySpecifiedType *>(static_cast<const GLSLFullySpecifiedType *>(typeRecord));
	const uint32_t storage = type->eStorageQualifier;
	// Drops the remaining steps along with reporting the failure; otherwise they would be applied
	// to the next variable accessed.
	auto fail = [this]()
	{
		pendingAccess.clear();
		Fail();
		return nullptr;
	};
	llvm::Value *vertex = vertexIndexed ? vertexIndex : nullptr;
	if (storage == GLSL_STORAGE_TESS_CONTROL_OUT && vertex != nullptr && !read)
	{
		/* A control point writes only its own output. */
		llvm::Value *invocation = GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_INVOCATION_ID, 0);
		auto *load = llvm::dyn_cast<llvm::LoadInst>(vertex);
		// Accepts the invocation id's storage itself or a direct load from it. So
		// out[gl_InvocationID] passes, while out[0], or an index first copied to another variable,
		// is refused.
		if (invocation == nullptr ||
		    (vertex != invocation && (load == nullptr || load->getPointerOperand() != invocation)))
		{
			return fail();
		}
	}
	if (storage == GLSL_STORAGE_GEOMETRY_IN && vertex != nullptr)
	{
		const uint32_t vertices = privateState->sStages.ui32GeometryInputVertices;
		auto *constant = llvm::dyn_cast<llvm::ConstantInt>(vertex);
		// Just constant indices can be checked here; a run-time index passes through. With 3 input
		// vertices, index 2 is accepted and 3 refused. Reading the constant as unsigned also
		// refuses negative ones, since -1 becomes a huge number. A vertex count of 0 means it is
		// not known, and the check is skipped.
		if (constant != nullptr && vertices != 0 && constant->getZExtValue() >= vertices)
		{
			return fail();
		}
	}
	/* The per-vertex element: the type without its vertex dimension. */
	GLSLFullySpecifiedType element = *type;
	// Works on the local copy, so the symbol's own type keeps its dimensions. For sizes {3, 2} the
	// count becomes 1 and the pointer moves on to the 2. With no dimension left the pointer is
	// cleared.
	if (vertex != nullptr && element.ui32ArrayDimensionCount > 0)
	{
		element.ui32ArrayDimensionCount--;
		element.pi32ArraySizes = element.ui32ArrayDimensionCount > 0 ? element.pi32ArraySizes + 1 : nullptr;
	}
	llvm::Type *current = typeConverter->ConvertVariableType(element, 0);
	if (current == nullptr)
	{
		return fail();
	}
	// The struct symbol is needed to translate GLSL member numbers. An array has no members to
	// select directly, so the id is 0 for it.
	uint32_t structId = element.ui32ArrayDimensionCount == 0 ? element.ui32NamedTypeId : 0;
	llvm::Value *offset = nullptr;
	if (storage == GLSL_STORAGE_TESS_CONTROL_OUT)
	{
		// For a write, the offset counts from the start of the output's own member;
		// StoreStageOutput adds the member's place within TessBase.
		offset = builder.getInt32(0);
		if (base == nullptr || !base->getType()->isPointerTy())
		{
			return fail();
		}
	}
	else
	{
		offset =
			base->getType()->isPointerTy() ? builder.CreateLoad(base->getType()->getPointerElementType(), base) : base;
	}
	vertex = vertex != nullptr ? AsInt32(vertex) : builder.getInt32(0);
	/* A patch array's element, whatever member of it the steps below select. */
	llvm::Type *const vertexElement = current;
	// The step at the back is the outermost selection and is applied first: `current` starts as
	// the whole element and each step narrows it to what the next one selects from.
	while (!pendingAccess.empty())
	{
		const PendingAccessStep step = pendingAccess.back();
		pendingAccess.pop_back();
		if (step.wholeValue)
		{
			continue;
		}
		if (!step.isIndex)
		{
			auto *member = llvm::dyn_cast<llvm::ConstantInt>(step.value);
			auto *structure = llvm::dyn_cast<llvm::StructType>(current);
			// A member step with no struct to select from, or with a value that is no constant,
			// changes neither type nor offset.
			if (member == nullptr || structure == nullptr)
			{
				continue;
			}
			const auto number = static_cast<uint32_t>(member->getZExtValue());
			// The step carries the GLSL member number, while the offset needs the LLVM element
			// index. The two can differ, because a converted struct may hold pads between its
			// members.
			const int32_t index = typeConverter->GetStructMemberIndex(current, structId, number);
			auto *structSymbol = static_cast<GLSLStructSymbol *>(LookupSymbolUnchecked(structId));
			if (index < 0 || structSymbol == nullptr || structSymbol->eKind != GLSL_SYMBOL_STRUCT ||
			    number >= structSymbol->ui32MemberCount)
			{
				return fail();
			}
			const auto llvmIndex = static_cast<uint32_t>(index);
			offset = builder.CreateAdd(offset,
			                           builder.getInt32(addressSpaceInfo.GetElementOffsetInDwords(current, llvmIndex)));
			current = structure->getElementType(llvmIndex);
			// Takes the member's declared type, so that a following member step finds the right
			// struct symbol when structs are nested.
			const GLSLFullySpecifiedType &memberType = structSymbol->psMembers[number].sVariable.sType;
			structId = memberType.ui32ArrayDimensionCount == 0 ? memberType.ui32NamedTypeId : 0;
			continue;
		}
		if (IsMatrixStructType(current))
		{
			/* An index into a matrix picks a column of its column array,
			 * which starts the matrix. */
			current = current->getStructElementType(0);
		}
		// Picks what one index steps over: the array element, the vector component, or the type
		// itself when it is neither.
		llvm::Type *inner = current->isArrayTy()    ? current->getArrayElementType()
		                    : current->isVectorTy() ? llvm::cast<llvm::VectorType>(current)->getElementType()
		                                            : current;
		if (inner->isStructTy() && inner->getStructNumElements() == 1 && current->isArrayTy())
		{
			/* The padded array element: its value is member 0. */
			inner = inner->getStructElementType(0);
		}
		// The stride is the size of the selected part, taken after unwrapping. In a matrix with
		// columns of four dwords, index 2 adds 8, and a further index 1 into that column adds 1,
		// which makes 9.
		offset =
			builder.CreateAdd(offset, builder.CreateMul(AsInt32(step.value),
		                                                builder.getInt32(addressSpaceInfo.GetTypeSizeInDwords(inner))));
		current = inner;
	}
	switch (storage)
	{
	case GLSL_STORAGE_TESS_CONTROL_OUT:
		if (!read)
		{
			/* The store comes back through StoreStageOutput with this
			 * address: the member's, typed as the value stored. */
			pendingOutputVertex = vertex;
			// Vertex and offset travel in these two fields, because the returned address names
			// just the TessBase member and not the part selected inside it. StoreStageOutput
			// consumes them, so the store has to be translated before the next write access
			// replaces them.
			pendingOutputOffset = offset;
			return builder.CreatePointerCast(base, llvm::PointerType::get(current, GLSL_AS_TESS_CONTROL_OUT));
		}
		return AccessControlPointData(current, storage, vertex, offset);
	case GLSL_STORAGE_GEOMETRY_IN:
		// The intrinsic returns the value directly, so no address is formed. The result type
		// appears in the name suffix, which keeps reads of different types on separate
		// declarations.
		return CallZULIntrinsic(builder, ZUL_ID_MOVVI, current, {vertex, offset}, ReadSuffixOfType(current), false);
	case GLSL_STORAGE_TESS_CONTROL_IN:
		return AccessControlPointData(current, storage, vertex, offset);
	case GLSL_STORAGE_TESS_EVALUATION_IN:
	{
		llvm::Value *size = GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE, 0);
		if (size == nullptr)
		{
			return fail();
		}
		// The control points follow one another in a single dword array, each taking the size read
		// from the built-in at run time. With a size of 20, vertex 2 at offset 4 reads dword 44.
		offset = builder.CreateAdd(offset, builder.CreateMul(vertex, builder.CreateLoad(builder.getInt32Ty(), size)));
		return AccessControlPointData(current, storage, nullptr, offset);
	}
	case GLSL_STORAGE_TESS_EVALUATION_CONST:
	{
		llvm::GlobalVariable *constants =
			StageGlobal(kPatchConstantText, builder.getInt32Ty(), GLSL_AS_TESS_EVALUATION_CONST);
		// For a patch value the "vertex" is the index into a patch array, or 0 if there was none.
		// It is scaled by the size of the whole array element, not of the part selected from it:
		// with elements of 8 dwords, index 2 and offset 3 give dword 19.
		llvm::Value *at = builder.CreateAdd(
			builder.CreateMul(vertex, builder.getInt32(addressSpaceInfo.GetTypeSizeInDwords(vertexElement))), offset);
		llvm::Value *address = builder.CreateGEP(builder.getInt32Ty(), constants, at);
		return builder.CreateLoad(
			current,
			builder.CreatePointerCast(address, llvm::PointerType::get(current, GLSL_AS_TESS_EVALUATION_CONST)));
	}
	default:
		return fail();
	}
}

// Performs the store that AccessStageVariable prepared. A null result has two meanings: without a
// call to Fail the pointer is not this stage's to store through, and after Fail the member could
// not be identified. Values for the constant-data space are ordinary memory and are stored as they
// stand.
llvm::Value *GeometryTessTranslator::StoreStageOutput(unsigned addressSpace, llvm::Value *pointer, llvm::Value *value)
{
	if (addressSpace == GLSL_AS_TESS_CONST_DATA)
	{
		return builder.CreateStore(value, pointer);
	}
	if (addressSpace != GLSL_AS_TESS_CONTROL_OUT || pendingOutputVertex == nullptr)
	{
		return nullptr;
	}
	/* The member of TessBase the pointer addresses. */
	llvm::Value *walk = pointer;
	// Peels casts and inner GEPs off the address until it reaches the GEP on tessBaseGlobal that
	// DeclarePerVertexVariable made. An address built on anything else ends the walk with no GEP,
	// which leads to the failure below.
	while (true)
	{
		if (auto *cast = llvm::dyn_cast<llvm::BitCastOperator>(walk))
		{
			walk = cast->getOperand(0);
			continue;
		}
		auto *gep = llvm::dyn_cast<llvm::GEPOperator>(walk);
		if (gep == nullptr || (gep->getPointerOperand() == tessBaseGlobal && gep->getNumIndices() >= 2))
		{
			break;
		}
		walk = gep->getPointerOperand();
	}
	auto *member = llvm::dyn_cast<llvm::GEPOperator>(walk);
	// Operand 0 of the GEP is the pointer and operand 1 the leading zero, so operand 2 is the
	// struct member. Member indices are unique once the layout is made, so at most one entry
	// matches.
	auto *index = member != nullptr ? llvm::dyn_cast<llvm::ConstantInt>(member->getOperand(2)) : nullptr;
	const std::pair<uint32_t, uint32_t> *place = nullptr;
	uint32_t symbolId = 0;
	for (const auto &[id, entry] : patchConstantLayout)
	{
		if (index != nullptr && entry.first == index->getZExtValue())
		{
			place = &entry;
			symbolId = id;
		}
	}
	if (place == nullptr)
	{
		Fail();
		return nullptr;
	}
	if (resourceTable != nullptr)
	{
		if (GLSLResourceRecord *record = FindResourceRecord(*resourceTable, MakeResourceName(symbolId, false, false)))
		{
			record->flags |= GLSL_RESOURCE_FLAG_USED;
			// The record receives the output's dword offset within TessBase, and is marked used
			// here because a write has now been seen.
			record->firstRegister = place->second;
			record->registerClass = kControlOutputKind;
		}
	}
	llvm::Value *base = OutputControlPointBase(pendingOutputVertex);
	// Joins the two parts of the offset: a member placed at dword 4, with a selection 2 dwords
	// into it, is written from dword 6 on.
	llvm::Value *counter = builder.CreateAdd(pendingOutputOffset, builder.getInt32(place->second));
	CopyDwordsThroughArray(false, value->getType(), value, base, counter);
	// An aggregate may take several stores, so there is no single instruction to return. The value
	// itself serves as the non-null sign that the store was handled.
	return value;
}

void GeometryTessTranslator::DumpIndirectInputMap(std::ostream &out)
{
	if (indirectInputMap.empty())
	{
		return;
	}
	out << "\n===" << std::string(73, '-') << "===\n"
		<< std::string(23, ' ') << "... Indirect Input Map ...\n"
		<< "===" << std::string(73, '-') << "===\n";
	for (const auto &[symbolId, slot] : indirectInputMap)
	{
		// Symbol ids and slots are both printed in hexadecimal; the stream is set back to decimal
		// after each line so that later output is not affected.
		out << "      " << std::hex << symbolId << " : " << slot << std::dec << "\n";
	}
}

llvm::Value *GeometryTessTranslator::AsInt32(llvm::Value *index)
{
	// Narrower indices are sign-extended, so a 16-bit -1 stays -1, and wider ones are cut to their
	// low 32 bits.
	return index->getType()->isIntegerTy(32) ? index : builder.CreateSExtOrTrunc(index, builder.getInt32Ty());
}

/* ---- Stage built-ins ---- */

void GeometryTessTranslator::BeginStage(GLSLSyntaxNode *)
{
	// Declaring built-ins depends on the current function: with none set, DeclarePerVertexVariable
	// treats the request as being outside any function. The entry function is set for the length
	// of this method and cleared again at the end. The GetBuiltinVariable calls below are made for
	// their declarations, and their results are ignored.
	builder.currentFunction = builder.EntryFunction(false);
	switch (stage)
	{
	case GLSL_SHADER_TESSELLATION_CONTROL:
	{
		/* The layout check has the shader's "vertices" in the compiler
		 * context; the invocation loop runs once per output vertex, so the
		 * module must carry this compile's count (0 when none was declared,
		 * which the loop rejects), never one left from an earlier shader. */
		const int32_t declared =
			privateState->psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES];
		privateState->sStages.ui32OutputPatchSize = declared > 0 ? static_cast<uint32_t>(declared) : 0;
		// Has to be set before the first input access, since DeclarePerVertexVariable chooses
		// between the map and constant offsets by whether this is zero.
		inputMapBuiltin = GLSL_BUILTIN_VAR_TESS_CTRL_INPUT_MAP;
		options->pipelineFlags |= kTessControlPipelineFlags;
		GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_TESS_CTRL_INPUT_MAP, 0);
		GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE, 0);
		break;
	}
	case GLSL_SHADER_TESSELLATION_EVALUATION:
		inputMapBuiltin = GLSL_BUILTIN_VAR_TESS_EVAL_INPUT_MAP;
		GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_TESS_EVAL_INPUT_MAP, 0);
		GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE, 0);
		break;
	case GLSL_SHADER_GEOMETRY:
		inputMapBuiltin = GLSL_BUILTIN_VAR_GS_INPUT_MAP;
		GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_POINT_SIZE, 0);
		if (SymbolUsed(symbolTable, "gl_Layer"))
		{
			GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_KVT_LAYER, 0);
			GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_LAYER_THRESHOLD, 0);
		}
		if (SymbolUsed(symbolTable, "gl_ViewportIndex"))
		{
			GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_KVT_VIEWPORT_INDEX, 0);
		}
		GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_GS_INPUT_MAP, 0);
		break;
	default:
		inputMapBuiltin = 0;
		break;
	}
	builder.currentFunction = nullptr;
}

void GeometryTessTranslator::FinishModule()
{
	if (stage != GLSL_SHADER_TESSELLATION_CONTROL)
	{
		return;
	}
	// The count is stored as decimal text, so 4 vertices give the string "4". Operands are
	// appended to the named node, so a second run on the same module would leave two counts.
	llvm::NamedMDNode *node = module.getOrInsertNamedMetadata("SPV.API.output_patch_size");
	node->addOperand(llvm::MDNode::get(
		context, {llvm::MDString::get(context, std::to_string(privateState->sStages.ui32OutputPatchSize))}));
}

// Copies the shader's layer and viewport into the hardware variables for the vertex about to be
// emitted. It must therefore run before the emission call is created. The viewport, when used, is
// also appended to that call's arguments.
void GeometryTessTranslator::LowerLayerAndViewport(llvm::SmallVectorImpl<llvm::Value *> &arguments)
{
	if (llvm::Value *layer = UsedOutput(*this, GLSL_BUILTIN_VAR_LAYER, "gl_Layer"))
	{
		llvm::Value *threshold = GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_LAYER_THRESHOLD, 0);
		llvm::Value *hardware = GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_KVT_LAYER, 0);
		if (threshold != nullptr && hardware != nullptr)
		{
			/* The hardware layer is the shader's, clamped to [0, threshold]. */
			llvm::Value *l = builder.LoadValue(layer, false);
			llvm::Value *m = builder.LoadValue(threshold, false);
			llvm::Value *zero = llvm::Constant::getNullValue(l->getType());
			// Signed comparisons make negative layers 0 first. With a threshold of 5, layer -2
			// becomes 0, 3 stays 3 and 9 becomes 5.
			llvm::Value *c = builder.CreateSelect(builder.CreateICmpSGT(l, zero), l, zero);
			builder.StoreValue(builder.CreateSelect(builder.CreateICmpSLT(c, m), c, m), hardware);
		}
	}
	if (llvm::Value *viewport = UsedOutput(*this, GLSL_BUILTIN_VAR_VIEWPORT_INDEX, "gl_ViewportIndex"))
	{
		if (llvm::Value *hardware = GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_KVT_VIEWPORT_INDEX, 0))
		{
			builder.StoreValue(builder.LoadValue(viewport, false), hardware);
		}
		// Passes the storage, not the loaded value, and does so even when there is no hardware
		// variable to fill.
		arguments.push_back(viewport);
	}
}

// Returns null for a built-in this stage does not handle. Ending a primitive returns at once,
// while the two emitting calls go on to the point-size step after the switch.
llvm::Value *GeometryTessTranslator::TranslateStageBuiltinCall(uint32_t builtinFunctionId,
                                                               llvm::ArrayRef<llvm::Value *> arguments)
{
	llvm::SmallVector<llvm::Value *, 2> list;
	llvm::CallInst *call = nullptr;
	switch (builtinFunctionId)
	{
	case GLSL_BUILTIN_END_PRIMITIVE:
		return CallZULIntrinsic(builder, ZUL_ID_EndPrimitive, builder.getVoidTy(), {}, "", true);
	case GLSL_BUILTIN_EMIT_VERTEX:
		LowerLayerAndViewport(list);
		call = CallZULIntrinsic(builder, ZUL_ID_EmitVertex, builder.getVoidTy(), list, "", false);
		break;
	case GLSL_BUILTIN_EMIT_STREAM_VERTEX:
		LowerLayerAndViewport(list);
		// The stream goes last, after the viewport if LowerLayerAndViewport added one.
		list.append(arguments.begin(), arguments.end());
		call = CallZULIntrinsic(builder, ZUL_ID_EmitStreamVertex, builder.getVoidTy(), list, "i", false);
		break;
	case GLSL_BUILTIN_END_STREAM_PRIMITIVE:
	{
		/* The intrinsic table gives the end of a stream's primitive no id:
		 * it is declared by the name the writer reads, as the stream's
		 * vertex is, taking the stream. */
		llvm::SmallVector<llvm::Type *, 1> parameters;
		for (llvm::Value *argument : arguments)
		{
			parameters.push_back(argument->getType());
		}
		llvm::AttributeList attributes =
			llvm::AttributeList().addFnAttribute(module.getContext(), llvm::Attribute::NoUnwind);
		llvm::FunctionCallee callee = module.getOrInsertFunction(
			"ZUL::EndStreamPrimitivei", llvm::FunctionType::get(builder.getVoidTy(), parameters, false), attributes);
		return builder.CreateCall(callee, arguments);
	}
	default:
		return nullptr;
	}
	if (call != nullptr)
	{
		// Restores the insertion point afterwards, so the code following the emission continues
		// where it was even if the point-size step moves the builder.
		llvm::IRBuilderBase::InsertPointGuard guard(builder);
		FinishPointSize(*this, call);
	}
	return call;
}

// Resets the levels without a branch: each one is read and written back, as zero in invocation 0
// and unchanged in the others. It is emitted on entry to main, so the shader's own writes come
// after it.
void GeometryTessTranslator::ResetTessLevels()
{
	llvm::Value *invocation = EnsureBuiltin(*this, GLSL_BUILTIN_VAR_INVOCATION_ID);
	if (invocation == nullptr)
	{
		return;
	}
	llvm::Value *id = builder.LoadValue(invocation, false);
	llvm::Value *first = builder.CreateICmpEQ(id, llvm::Constant::getNullValue(id->getType()));
	// Pairs each built-in with its number of elements: four outer levels and two inner ones.
	const std::pair<uint32_t, uint32_t> levels[] = {{GLSL_BUILTIN_VAR_TESS_LEVEL_OUTER, 4},
	                                                {GLSL_BUILTIN_VAR_TESS_LEVEL_INNER, 2}};
	for (const auto &[builtin, count] : levels)
	{
		llvm::Value *array = UsedBuiltin(*this, builtin);
		if (array == nullptr)
		{
			continue;
		}
		for (uint32_t i = 0; i < count; i++)
		{
			llvm::Value *element = builder.CreateGEPWithInfo(array, 0, i);
			llvm::Type *type = element->getType()->getPointerElementType();
			// An element may be wrapped in a struct; following member 0 reaches the plain value
			// that can be loaded and compared in type with the zero.
			while (type->isStructTy())
			{
				element = builder.CreateGEPWithInfo(element, 0, 0);
				type = type->getStructElementType(0);
			}
			llvm::Value *current = builder.LoadValue(element, false);
			builder.StoreValue(builder.CreateSelect(first, llvm::Constant::getNullValue(type), current), element);
		}
	}
}

void GeometryTessTranslator::EnterMain()
{
	// Helper functions must not reset the levels, as a call from main could then erase values
	// already written. The kind tested is the one recorded in the resource table.
	if (translatingMain && resourceTable != nullptr && resourceTable->shaderKind == GLSL_SHADER_TESSELLATION_CONTROL)
	{
		ResetTessLevels();
	}
}

/* The hardware primitive-id query of main's prologue takes the id from the
 * built-in `source` instead: a private function of the query's name that
 * returns its argument, called with the built-in's value. Without a query
 * call, the new call fills the shader's primitive id (`primitive`) in the
 * prologue. The new call, or null when there is nothing to forward to. */
llvm::CallInst *GeometryTessTranslator::ForwardPrimitiveId(uint32_t source, llvm::Value *primitive)
{
	PrologueInsertScope scope(builder, false, STAGE_PROLOGUE_PRECEDENCE);
	llvm::Value *storage = GetBuiltinVariable(*this, source, 0);
	const std::string queryName = GetZULIntrinsicName(context, ZUL_ID_GetPrimitiveID);
	llvm::Function *query = nullptr;
	// Matches by prefix, since a declaration can carry a suffix after the query name. The search
	// must run before `forward` is created below, because that function is given the same name.
	for (llvm::Function &function : module)
	{
		if (function.getName().startswith(queryName))
		{
			query = &function;
			break;
		}
	}
	llvm::CallInst *old = nullptr;
	if (query != nullptr)
	{
		for (llvm::User *user : query->users())
		{
			old = llvm::dyn_cast<llvm::CallInst>(user);
			if (old != nullptr)
			{
				break;
			}
		}
	}
	llvm::Type *i32 = builder.getInt32Ty();
	// Gives up before anything is created, and without reporting a failure. A call to replace must
	// return i32, as its uses are handed over directly; without one there must be i32 storage to
	// fill.
	if (storage == nullptr || (old == nullptr && primitive == nullptr) ||
	    (old != nullptr && !old->getType()->isIntegerTy(32)) ||
	    (old == nullptr && primitive->getType()->getPointerElementType() != i32))
	{
		return nullptr;
	}
	llvm::Function *forward = llvm::Function::Create(llvm::FunctionType::get(i32, {i32}, false),
	                                                 llvm::GlobalValue::PrivateLinkage, queryName, module);
	if (old != nullptr)
	{
		// Placing the new code at the old call makes its result available to all the uses it takes
		// over.
		builder.SetInsertPoint(old);
	}
	GLSLVariableSymbol *symbol = nullptr;
	LookupBuiltinRecord(*resourceTable, source, &symbol);
	const uint32_t sourceStorage = symbol != nullptr ? symbol->sType.eStorageQualifier : GLSL_STORAGE_NONE;
	llvm::Value *value = nullptr;
	if (sourceStorage == GLSL_STORAGE_GEOMETRY_IN || sourceStorage == GLSL_STORAGE_TESS_CONTROL_IN ||
	    sourceStorage == GLSL_STORAGE_TESS_EVALUATION_IN || sourceStorage == GLSL_STORAGE_TESS_EVALUATION_CONST)
	{
		/* A per-vertex input: vertex 0's copy, read from control-point
		 * memory (the evaluation stage reads it as a patch value). */
		const bool evaluation = resourceTable->shaderKind == GLSL_SHADER_TESSELLATION_EVALUATION;
		value = AccessStageVariable(&symbol->sType, true, !evaluation, storage, builder.getInt32(0));
	}
	else
	{
		value = builder.LoadValue(storage, false);
	}
	// Peels one level at a time until a plain value is left, for example from an array of i32 to
	// the i32 at index 0.
	while (value != nullptr && value->getType()->isAggregateType())
	{
		/* Element 0 of the per-vertex copy, or member 0 of its block. */
		value = builder.CreateExtractValue(value, {0});
	}
	if (value == nullptr || value->getType() != i32)
	{
		forward->eraseFromParent();
		Fail();
		return nullptr;
	}
	llvm::CallInst *call = builder.CreateCall(forward, {value});
	if (old != nullptr)
	{
		// The uses must move before the old call is erased, since LLVM does not allow erasing an
		// instruction that still has uses.
		old->replaceAllUsesWith(call);
		old->eraseFromParent();
	}
	else
	{
		builder.StoreValue(call, primitive);
	}
	for (llvm::User *user : call->users())
	{
		if (auto *instruction = llvm::dyn_cast<llvm::Instruction>(user))
		{
			ClearPrologueMarks(*instruction);
		}
	}
	llvm::IRBuilderBase::InsertPointGuard guard(builder);
	// The forwarding function gets its body last, under a guard, so the caller's insertion point
	// does not end up inside it.
	builder.SetInsertPoint(llvm::BasicBlock::Create(context, "", forward));
	builder.CreateRet(forward->getArg(0));
	options->pipelineFlags |= GLSL_PIPELINE_EXPAND_BUILTINS;
	return call;
}

void GeometryTessTranslator::LowerStageBuiltins()
{
	// The recorded shader kind is preferred over `stage`; the latter stands in when there is no
	// resource table.
	const uint32_t recorded = resourceTable != nullptr ? resourceTable->shaderKind : stage;
	if (recorded == GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		// An evaluation shader that never touches gl_Position still gets the variable, anchored in
		// the prologue.
		if (UsedBuiltin(*this, GLSL_BUILTIN_VAR_POSITION) == nullptr)
		{
			if (llvm::Value *position = GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_POSITION, 0))
			{
				AnchorInPrologue(*this, {position});
			}
		}
		// Iterates over a copy of the list, so the loop stays valid whatever happens to
		// mainReturns meanwhile.
		for (llvm::ReturnInst *ret : llvm::SmallVector<llvm::ReturnInst *, 2>(mainReturns))
		{
			FinishPointSize(*this, ret);
		}
	}
	if (stage == GLSL_SHADER_TESSELLATION_CONTROL && mainReturns.size() >= 2)
	{
		options->pipelineFlags |= kSeveralReturnsPipelineFlag;
	}
	if (recorded == GLSL_SHADER_TESSELLATION_CONTROL || recorded == GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		// The id is handed down the pipeline. The control stage reads the VS_TE_OUT built-in and
		// fills TC_OUT, the evaluation stage reads TC_OUT and fills VS_TE_OUT, and the geometry
		// stage below reads VS_TE_OUT.
		const bool evaluation = stage == GLSL_SHADER_TESSELLATION_EVALUATION;
		const char *name = evaluation ? "gl_KVTPrimID_VsTeOut" : "gl_KVTPrimID_TcOut";
		const uint32_t source = evaluation ? GLSL_BUILTIN_VAR_PRIM_ID_TC_OUT : GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT;
		const uint32_t target = evaluation ? GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT : GLSL_BUILTIN_VAR_PRIM_ID_TC_OUT;
		uint32_t id = 0;
		const bool declared = FindSymbolByName(symbolTable, name, &id, false) != nullptr;
		if (UsedBuiltin(*this, GLSL_BUILTIN_VAR_PRIMITIVE_ID) != nullptr || declared)
		{
			llvm::CallInst *forwarded = ForwardPrimitiveId(source, UsedBuiltin(*this, GLSL_BUILTIN_VAR_PRIMITIVE_ID));
			// The outgoing id is written just when a forwarding call was made and the output is
			// declared. A shader that merely uses gl_PrimitiveID gets its value with nothing
			// passed on.
			llvm::Value *out = forwarded != nullptr && declared ? EnsureBuiltin(*this, target) : nullptr;
			if (out != nullptr)
			{
				llvm::IRBuilderBase::InsertPointGuard guard(builder);
				llvm::Instruction *firstUse = forwarded->getNextNode();
				// Looks in the call's block for the first instruction that uses the id and stores
				// the outgoing copy before it. Without such a use the store goes right after the
				// call. Either way it follows the call, which it needs for its value.
				for (llvm::Instruction *at = forwarded->getNextNode(); at != nullptr; at = at->getNextNode())
				{
					if (llvm::is_contained(at->operands(), forwarded))
					{
						firstUse = at;
						break;
					}
				}
				builder.SetInsertPoint(firstUse);
				builder.StoreValue(forwarded, out);
			}
		}
	}
	else if (recorded == GLSL_SHADER_GEOMETRY)
	{
		if (llvm::Value *primitive = UsedBuiltin(*this, GLSL_BUILTIN_VAR_PRIMITIVE_ID_IN))
		{
			ForwardPrimitiveId(GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT, primitive);
		}
		LowerUserClipPlanes(*this);
	}
}
