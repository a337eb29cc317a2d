/*
 * Global variable declaration (global_declarations.h).
 */
#include "glsl/irgen/global_declarations.h"

#include <cstdio>
#include <iterator>

#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "api/program_variables.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/resource_records.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/irgen/translator_services.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/irgen/variable_storage.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/sema/variable_use.h"
#include "glsl_compiler.h"

namespace
{

constexpr size_t kFixedNameLength = 9;
// Stripped from a global's LLVM name to get its key in the resource table; a name without it is
// looked up unchanged.
constexpr char kInternalPrefix[] = "_I9";
constexpr uint32_t kHiddenSymbolOverride = 3;
/* A buffer whose memory qualifiers make its accesses volatile lives in its
 * own address space. */
constexpr uint32_t kVolatileAccessBits = GLSL_MEMORY_COHERENT | GLSL_MEMORY_VOLATILE;
/* The register class of an atomic counter that shares its slot. */
constexpr uint32_t kSharedCounterRegisterClass = 31;

struct StorageSpaceRow
{
	uint32_t storage;
	GLSLAddressSpace space;
};

/* Buffers are missing: their space depends on the memory qualifiers. */
constexpr StorageSpaceRow kStorageSpaces[] = {
	{GLSL_STORAGE_NONE, GLSL_AS_PRIVATE},
	{GLSL_STORAGE_CONST, GLSL_AS_CONST},
	{GLSL_STORAGE_SHARED, GLSL_AS_SHARED},
	{GLSL_STORAGE_PIXEL_LOCAL, GLSL_AS_PIXEL_LOCAL},
	{GLSL_STORAGE_PIXEL_LOCAL_IN, GLSL_AS_PIXEL_LOCAL_IN},
	{GLSL_STORAGE_PIXEL_LOCAL_OUT, GLSL_AS_PIXEL_LOCAL_OUT},
	{GLSL_STORAGE_UNIFORM, GLSL_AS_UNIFORM},
	{GLSL_STORAGE_VERTEX_IN, GLSL_AS_VERTEX_IN},
	{GLSL_STORAGE_VERTEX_OUT, GLSL_AS_VERTEX_OUT},
	{GLSL_STORAGE_FRAGMENT_IN, GLSL_AS_FRAGMENT_IN},
	{GLSL_STORAGE_FRAGMENT_OUT, GLSL_AS_FRAGMENT_OUT},
	{GLSL_STORAGE_IMMEDIATE_CODE, GLSL_AS_IMMEDIATE},
	{GLSL_STORAGE_GEOMETRY_IN, GLSL_AS_VERTEX_IN},
	{GLSL_STORAGE_TESS_CONTROL_IN, GLSL_AS_TESS_CONTROL_IN},
	{GLSL_STORAGE_TESS_CONTROL_OUT, GLSL_AS_TESS_CONTROL_OUT},
	{GLSL_STORAGE_TESS_EVALUATION_IN, GLSL_AS_TESS_EVALUATION_IN},
	{GLSL_STORAGE_TESS_CONST_DATA, GLSL_AS_TESS_CONST_DATA},
	{GLSL_STORAGE_TESS_EVALUATION_CONST, GLSL_AS_TESS_EVALUATION_CONST},
	{GLSL_STORAGE_FRAGMENT_INOUT, GLSL_AS_FRAGMENT_INOUT},
	{GLSL_STORAGE_COMPUTE_IN, GLSL_AS_COMPUTE_IN},
	{GLSL_STORAGE_SUBROUTINE, GLSL_AS_SUBROUTINE},
	{GLSL_STORAGE_SUBROUTINE_UNIFORM, GLSL_AS_SUBROUTINE_UNIFORM},
	{GLSL_STORAGE_SUBROUTINE_TYPE, GLSL_AS_SUBROUTINE_TYPE},
	{GLSL_STORAGE_SPEC_TEMP, GLSL_AS_SPEC_TEMP},
};

bool IsBlockStorage(uint32_t storage)
{
	return storage == GLSL_STORAGE_UNIFORM || storage == GLSL_STORAGE_BUFFER;
}

// These storages are offered to DeclarePixelLocalVariable first; a null from it sends them on to
// the generic path.
bool IsPixelLocalStorage(uint32_t storage)
{
	return storage == GLSL_STORAGE_PIXEL_LOCAL || storage == GLSL_STORAGE_PIXEL_LOCAL_IN ||
	       storage == GLSL_STORAGE_PIXEL_LOCAL_OUT;
}

/* Uniforms and interpolated inputs never change while the shader runs. */
bool IsConstantStorage(uint32_t storage)
{
	// The answer becomes the constant flag of the LLVM global on the generic path. LLVM may then
	// assume that the memory keeps its value, so a storage the shader can write must not be added;
	// buffers are left out for that reason.
	return storage == GLSL_STORAGE_UNIFORM || storage == GLSL_STORAGE_VERTEX_IN || storage == GLSL_STORAGE_FRAGMENT_IN;
}

bool IsBooleanSpecifier(uint32_t specifier)
{
	return specifier >= GLSL_TYPE_BOOL && specifier <= GLSL_TYPE_BVEC4;
}

// A global knows its value type. For other values the pointee is used, and an opaque pointer or a
// value that is no pointer, such as a parameter passed by value, gives its own type back.
llvm::Type *ElementTypeOf(llvm::Value *value)
{
	if (auto *global = llvm::dyn_cast<llvm::GlobalValue>(value))
	{
		return global->getValueType();
	}
	auto *pointer = llvm::dyn_cast<llvm::PointerType>(value->getType());
	return pointer != nullptr && !pointer->isOpaque() ? pointer->getNonOpaquePointerElementType() : value->getType();
}

// External linkage makes a mere declaration; any other linkage needs an initialiser in LLVM and
// gets an undefined one. The module owns the result. The precision and fast-math information is
// copied from the builder's current state, so that state has to be set for the variable before.
// LLVM renames a global whose name is taken, which is why callers look for an existing one first.
llvm::GlobalVariable *CreateGlobal(AST_Translator &translator, llvm::Type *type, bool constant,
                                   llvm::GlobalValue::LinkageTypes linkage, const std::string &name, unsigned space)
{
	llvm::Constant *initialiser = linkage == llvm::GlobalValue::ExternalLinkage ? nullptr : llvm::UndefValue::get(type);
	auto *global = new llvm::GlobalVariable(translator.module, type, constant, linkage, initialiser, name, nullptr,
	                                        llvm::GlobalValue::NotThreadLocal, space);
	translator.builder.GetOrCreateValueInfo(global) = CurrentValueInfo(translator.builder);
	return global;
}

/* Inserts a hidden symbol made from the template; 0 after a failure, which
 * fails the translation. */
uint32_t InsertHiddenSymbol(AST_Translator &translator, const std::string &name, const GLSLVariableSymbol &pattern)
{
	uint32_t id = 0;
	if (!AddVariableSymbol(nullptr, translator.symbolTable, name.c_str(), &pattern, false, &id) || id == 0)
	{
		translator.Fail();
		return 0;
	}
	translator.declaredSymbols.push_back({0, kHiddenSymbolOverride, 0, id});
	return id;
}

// Records one resource that starts at offset 0. Without a resource table nothing is recorded and
// the result is null. An ownerId of 0 is passed for a variable that no block owns.
GLSLResourceRecord *Describe(AST_Translator &translator, llvm::Type *type, uint32_t symbolId, const std::string &key,
                             GLSLVariableSymbol *symbol, uint32_t storage, uint32_t ownerId)
{
	if (translator.resourceTable == nullptr)
	{
		return nullptr;
	}
	ResourcePlace place;
	place.ownerId = ownerId;
	uint32_t offset = 0;
	uint32_t secondOffset = 0;
	return RecordResource(*translator.resourceTable, translator.module, *translator.typeConverter, type, symbolId, key,
	                      symbol, storage, place, offset, secondOffset);
}

void PostProcess(AST_Translator &translator, uint32_t symbolId, GLSLVariableSymbol *symbol, uint32_t storage,
                 llvm::Value *value, bool arrayOverride)
{
	/* Without an override the record takes the declared outer size. */
	const int32_t savedSize = symbol->i32OuterArraySize;
	if (!arrayOverride)
	{
		// The shared symbol is changed only for the length of the Describe call; -1 stands for no
		// override.
		symbol->i32OuterArraySize = -1;
	}
	/* A single block with an instance name is owned by its block type, as
	 * an array of them is: the owner is the buffer group the writer binds
	 * the block's address by. */
	const bool instancedBlock = IsBlockStorage(storage) && symbol->sType.eTypeSpecifier == GLSL_TYPE_STRUCT &&
	                            (symbol->sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0;
	Describe(translator, ElementTypeOf(value), symbolId, MakeResourceName(symbolId, false, false), symbol, storage,
	         instancedBlock ? symbol->sType.ui32NamedTypeId : 0);
	// Later declarations read the same symbol, so the override has to be back in place before
	// anything else uses it.
	symbol->i32OuterArraySize = savedSize;

	auto *global = llvm::dyn_cast<llvm::GlobalVariable>(value);
	if (symbol->sType.eTypeSpecifier == GLSL_TYPE_ATOMIC_UINT &&
	    (symbol->ui32UsageFlags & (GLSL_USE_WRITTEN | GLSL_USE_READ)) != 0 && global != nullptr)
	{
		// Counters are filed by binding, then offset, and only if the shader reads or writes them.
		// A missing offset reads as 0, so two counters with neither a binding nor an offset land
		// in the same slot.
		const auto binding = static_cast<uint32_t>(LayoutValue(symbol->sType, GLSL_LAYOUT_BINDING));
		const auto offset = static_cast<uint32_t>(LayoutValue(symbol->sType, GLSL_LAYOUT_OFFSET));
		// Indexing creates the entry for the binding, which MarkCounterSlotUsed needs in order to
		// find the binding's position in the map.
		llvm::GlobalVariable *&slot = translator.atomicCounters[binding][offset];
		if (slot != nullptr && slot != global)
		{
			/* The earlier one's record now stands for the slot the two share. */
			MarkCounterSlotUsed(translator, slot, binding);
		}
		// The newest counter takes the slot over: with a third counter at the same place, it is
		// the second one whose record gets marked.
		slot = global;
	}

	const uint32_t builtinId = symbol->ui32BuiltInVariableId;
	if (builtinId != 0)
	{
		// A false result is fine here: it covers built-ins without an intrinsic, which keep their
		// storage as declared.
		InitBuiltinFromIntrinsic(translator, builtinId, value);
		translator.builtinValues[builtinId] = {value, value};
		if (global != nullptr)
		{
			translator.builder.GetOrCreateValueInfo(global) = CurrentValueInfo(translator.builder);
		}
	}
}

// Levels below the global one count as global too; a symbol whose level cannot be found does not.
bool IsAtGlobalScope(AST_Translator &translator, uint32_t symbolId)
{
	uint32_t level = 0;
	return GetSymbolScopeLevelById(translator.symbolTable, symbolId, &level) &&
	       level <= translator.symbolTable->ui32GlobalLevel;
}

/* Const and immediate symbols. */
llvm::Value *DeclareConstant(AST_Translator &translator, uint32_t symbolId, GLSLVariableSymbol *symbol)
{
	// A symbol with a known value becomes an LLVM constant without storage. One without a value
	// gets variable storage inside a function, and a private global outside of any.
	auto cached = translator.nodeValues.find(symbolId);
	if (cached != translator.nodeValues.end())
	{
		return cached->second;
	}
	llvm::Type *type = translator.typeConverter->ConvertVariableType(symbol->sType, 0);
	if (type == nullptr)
	{
		return nullptr;
	}
	if (symbol->pvConstantValue != nullptr)
	{
		// The boolean flag tells the builder of the constant how to read the data, since the LLVM
		// type alone need not show that the GLSL type was bool.
		llvm::Constant *constant =
			BuildConstantOfGLSLType(translator, type, symbol->sType.ui32NamedTypeId, symbol->pvConstantValue,
		                            symbol->ui32DataSize, IsBooleanSpecifier(symbol->sType.eTypeSpecifier));
		if (constant == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		translator.nodeValues[symbolId] = constant;
		return constant;
	}
	if (translator.builder.currentFunction != nullptr)
	{
		return DeclareVariableStorage(translator, symbolId, symbol, symbol->ui32BuiltInVariableId, false);
	}
	/* LLVM wants a private global defined: its value stays undefined. */
	llvm::GlobalVariable *global = CreateGlobal(translator, type, false, llvm::GlobalValue::PrivateLinkage,
	                                            MakeInternalVariableName(symbolId), GLSL_AS_PRIVATE);
	Describe(translator, type, symbolId, MakeResourceName(symbolId, false, false), symbol,
	         symbol->sType.eStorageQualifier, 0);
	translator.nodeValues[symbolId] = global;
	return global;
}

/* A member of a named block without instance name: an element pointer into
 * the block's one global, or that global itself in declare-only mode. */
llvm::Value *DeclareNamedBlockMember(AST_Translator &translator, uint32_t symbolId, GLSLVariableSymbol *symbol,
                                     bool declareOnly)
{
	const uint32_t blockId = symbol->sType.ui32EnclosingBlockId;
	const uint32_t storage = symbol->sType.eStorageQualifier;
	auto *block = static_cast<GLSLStructSymbol *>(
		LookupSymbol(translator.privateState, translator.symbolTable, blockId, true, GLSL_SYMBOL_STRUCT));
	if (block == nullptr)
	{
		translator.failed = true;
		return nullptr;
	}
	const std::string key = MakeResourceName(blockId, true, false);
	const std::string name = MakeInternalName(key);
	// The name comes from the block, not from the member, so the second member asked for finds the
	// global that the first one created.
	llvm::GlobalVariable *global = translator.module.getGlobalVariable(name, true);
	if (global == nullptr)
	{
		/* The block as a whole has no symbol of its own: a hidden one carries
		 * the block's type for the declaration and its records. */
		GLSLVariableSymbol pattern = *symbol;
		// The pattern starts as a copy of the member's symbol. Its value, built-in id and array
		// sizes belong to that member alone and are cleared, or the whole block would be typed and
		// recorded with them.
		pattern.pvConstantValue = nullptr;
		pattern.ui32DataSize = 0;
		pattern.ui32BuiltInVariableId = 0;
		pattern.i32OuterArraySize = -1;
		pattern.sType.eTypeSpecifier = GLSL_TYPE_STRUCT;
		pattern.sType.ui32NamedTypeId = blockId;
		pattern.sType.ui32ArrayDimensionCount = 0;
		pattern.sType.pi32ArraySizes = nullptr;
		// Layout entries are taken from the block, so that qualifiers such as its binding reach
		// the record instead of the member's own.
		pattern.sType.ui32LayoutEntryCount = block->ui32LayoutEntryCount;
		pattern.sType.psLayoutEntries = block->psLayoutEntries;
		const uint32_t hiddenId = InsertHiddenSymbol(translator, name, pattern);
		if (hiddenId == 0)
		{
			return nullptr;
		}
		// The pattern is a local, so type and record are built from the symbol that the table
		// holds.
		auto *hidden = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(translator.symbolTable, hiddenId));
		llvm::Type *type = translator.typeConverter->ConvertVariableType(hidden->sType, 0);
		if (type == nullptr)
		{
			return nullptr;
		}
		global = CreateGlobal(translator, type, storage == GLSL_STORAGE_UNIFORM, llvm::GlobalValue::ExternalLinkage,
		                      name, StorageAddressSpace(storage, symbol->sType.ui32MemoryFlags));
		Describe(translator, type, hiddenId, key, hidden, storage, blockId);
	}
	if (declareOnly)
	{
		// Without an open function there is no place for an element pointer, so the whole block's
		// global has to do.
		return global;
	}

	uint32_t memberNumber = 0;
	uint32_t flatOffset = 0;
	uint32_t matches = 0;
	GLSLStructSymbol *holder = FindBlockMember(translator, block, symbolId, memberNumber, flatOffset, matches);
	// The position of a GLSL member and its index in the LLVM struct need not agree, so the
	// converter maps one to the other. A member that was not found gives -1 and fails below.
	const int32_t index = holder != nullptr ? translator.typeConverter->GetStructMemberIndex(global->getValueType(),
	                                                                                         blockId, memberNumber)
	                                        : -1;
	GLSLResourceRecord *blockRecord =
		translator.resourceTable != nullptr ? FindResourceRecord(*translator.resourceTable, key) : nullptr;
	GLSLResourceRecord *memberRecord = nullptr;
	if (blockRecord != nullptr)
	{
		auto found = blockRecord->references.find(static_cast<uint16_t>(memberNumber));
		memberRecord = found != blockRecord->references.end() ? found->second : nullptr;
	}
	/* The block's records are built from the same struct, so a member they
	 * do not list means the tables disagree: an internal error. */
	if (index < 0 || memberRecord == nullptr)
	{
		translator.Fail();
		return nullptr;
	}
	// Reached only for a real access, since declare-only requests have returned above: members
	// that are merely declared do not get the flag here.
	memberRecord->flags |= GLSL_RESOURCE_FLAG_USED;
	/* A new instruction per request: the access built on it may rewrite it. */
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Value *indices[] = {builder.getInt32(0), builder.getInt32(static_cast<uint32_t>(index))};
	// The first index steps through the global's pointer, the second picks the member: index 2
	// gives {0, 2}. The instruction is made by hand because LLVM's builder would fold a global
	// with constant indices into a constant expression, which is shared and cannot be rewritten.
	llvm::Instruction *pointer = llvm::GetElementPtrInst::CreateInBounds(global->getValueType(), global, indices);
	builder.Insert(pointer);
	return builder.CopyValueInfo(global, pointer);
}

/* An array of interface blocks with an instance name becomes one global
 * per element; null for a single block, which takes the generic path. */
llvm::Value *DeclareInstancedBlock(AST_Translator &translator, uint32_t symbolId, GLSLVariableSymbol *symbol,
                                   bool &handled)
{
	// Tells the caller how to read a null result: with handled false it is a single block that
	// goes on to the generic path, with handled true the null is final.
	handled = false;
	llvm::Type *type = translator.typeConverter->ConvertVariableType(symbol->sType, symbol->i32OuterArraySize);
	if (type == nullptr)
	{
		handled = true;
		return nullptr;
	}
	auto *array = llvm::dyn_cast<llvm::ArrayType>(type);
	if (array == nullptr)
	{
		return nullptr;
	}
	handled = true;
	const uint32_t storage = symbol->sType.eStorageQualifier;
	// The converted array holds wrapper structs; their first element is the block type itself, and
	// that becomes the type of each global.
	llvm::Type *element = llvm::cast<llvm::StructType>(array->getElementType())->getElementType(0);
	const std::string name = MakeInternalVariableName(symbolId);
	const unsigned space = StorageAddressSpace(storage, symbol->sType.ui32MemoryFlags);
	llvm::GlobalVariable *first = nullptr;
	for (uint64_t i = 0; i < array->getNumElements(); i++)
	{
		char suffix[16] = "";
		if (i != 0)
		{
			// Element 0 keeps the plain name, element 3 gets ".0003". The buffer also holds the
			// longest case, a dot and ten digits.
			std::snprintf(suffix, sizeof(suffix), ".%04u", static_cast<unsigned>(i));
		}
		llvm::GlobalVariable *global = CreateGlobal(translator, element, storage == GLSL_STORAGE_UNIFORM,
		                                            llvm::GlobalValue::ExternalLinkage, name + suffix, space);
		// Only the first global is cached and returned; the others can be told from it by their
		// name suffix.
		first = first != nullptr ? first : global;
	}
	// An array of zero elements creates no global, so there is nothing to record or cache.
	if (first == nullptr)
	{
		return nullptr;
	}
	// One record covers the whole array, which is why the array type is passed here and not the
	// element's.
	Describe(translator, type, symbolId, MakeResourceName(symbolId, false, false), symbol, storage,
	         symbol->sType.ui32NamedTypeId);
	translator.nodeValues[symbolId] = first;
	return first;
}

} // namespace

// A missing qualifier gives 0, the same as an explicit 0: callers cannot tell "binding = 0" from
// no binding at all.
int32_t LayoutValue(const GLSLFullySpecifiedType &type, uint32_t layoutId)
{
	const GLSLLayoutEntry *entry =
		FindLayoutQualifierEntry(layoutId, type.ui32LayoutEntryCount, type.psLayoutEntries, false);
	return entry != nullptr ? entry->i32Value : 0;
}

// Finds the counter's record through its LLVM name and turns it into the record of a shared slot.
// The binding must already have its entry in atomicCounters, as the register is derived from its
// position there. Without a table or a record nothing happens.
void MarkCounterSlotUsed(AST_Translator &translator, llvm::GlobalVariable *counter, uint32_t binding)
{
	if (translator.resourceTable == nullptr)
	{
		return;
	}
	llvm::StringRef name = counter->getName();
	name.consume_front(kInternalPrefix);
	GLSLResourceRecord *record = FindResourceRecord(*translator.resourceTable, name);
	if (record == nullptr)
	{
		return;
	}
	record->flags |= GLSL_RESOURCE_FLAG_USED;
	record->runningMemberIndex = 0;
	record->registerClass = kSharedCounterRegisterClass;
	if (record->parentEntry != nullptr && record->parentEntry->structRecord != nullptr)
	{
		record->parentEntry->structRecord->reserved = 0;
	}
	const auto &counters = translator.atomicCounters;
	// With counters at the bindings 0, 2 and 5, binding 2 has position 1 and starts at register 2,
	// and binding 5 has position 2 and starts at register 4.
	const auto ordinal = std::distance(counters.begin(), counters.find(binding));
	/* Each binding has two constant-buffer slots, in ascending binding order. */
	record->firstRegister = static_cast<uint32_t>(ordinal) * 2;
}

// Memory flags matter for buffers alone: a coherent or volatile one goes to the volatile buffer
// space, any other to the plain one. Other storages are looked up in the table, and one without a
// row ends in GLSL_AS_OTHER.
unsigned StorageAddressSpace(uint32_t storage, uint32_t memoryFlags)
{
	if (storage == GLSL_STORAGE_BUFFER)
	{
		return (memoryFlags & kVolatileAccessBits) != 0 ? GLSL_AS_VOLATILE_BUFFER : GLSL_AS_BUFFER;
	}
	for (const StorageSpaceRow &row : kStorageSpaces)
	{
		if (row.storage == storage)
		{
			return row.space;
		}
	}
	return GLSL_AS_OTHER;
}

// The result has exactly nine characters: "light" is padded to "xxxxlight", "lightPosition" is cut
// to "lightPosi". Longer names that agree in their first nine characters therefore give the same
// result.
std::string MakeFixedResourceName(llvm::StringRef text)
{
	if (text.size() >= kFixedNameLength)
	{
		return text.substr(0, kFixedNameLength).str();
	}
	return std::string(kFixedNameLength - text.size(), 'x') + text.str();
}

// Makes the type that holds the samplers of a struct variable, together with a hidden symbol that
// stands for it. Null means that the symbol could not be inserted or the type not built.
llvm::Type *DeclareSamplerContainer(AST_Translator &translator, uint32_t symbolId, GLSLVariableSymbol *symbol)
{
	const std::string key = MakeResourceName(symbolId, false, true);
	GLSLVariableSymbol pattern = *symbol;
	// The copy describes the container and not the variable it came from, so the parameter
	// direction and the recorded uses must not carry over.
	pattern.sType.eParameterDirection = 0;
	pattern.ui32UsageFlags = 0;
	const uint32_t hiddenId = InsertHiddenSymbol(translator, MakeInternalName(key), pattern);
	if (hiddenId == 0)
	{
		return nullptr;
	}
	llvm::Type *container = translator.typeConverter->GetSamplerContainerType(symbol->sType.ui32NamedTypeId, symbol);
	// Only a uniform's container is a resource of its own; for any other storage the caller gets
	// the type and no record is made.
	if (container != nullptr && symbol->sType.eStorageQualifier == GLSL_STORAGE_UNIFORM)
	{
		auto *hidden = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(translator.symbolTable, hiddenId));
		Describe(translator, container, hiddenId, key, hidden, GLSL_STORAGE_UNIFORM, 0);
	}
	return container;
}

// Searches the members depth first and returns the struct that directly holds the match, or null.
// memberNumber is the position within that struct and means nothing after a null. flatOffset
// counts the non-struct members passed on the way and runs on through nested structs, so callers
// start it at 0. For members a, s with two floats, then b, a search for b gives memberNumber 2 and
// flatOffset 3.
GLSLStructSymbol *FindBlockMember(AST_Translator &translator, GLSLStructSymbol *structSymbol, uint32_t memberId,
                                  uint32_t &memberNumber, uint32_t &flatOffset, uint32_t &matchCount)
{
	/* Members of blocks the shader declared carry no variable id: they are
	 * matched by the name the member's variable was declared under. */
	const char *memberName = GetSymbolNameById(translator.symbolTable, memberId);
	// A declared name may carry a suffix after '@': "color@3" is compared as "color". A name
	// without '@' is used whole.
	const llvm::StringRef baseName = memberName != nullptr ? llvm::StringRef(memberName).split('@').first : "";
	auto matches = [&](const GLSLStructMember &member)
	{
		if (member.ui32VariableId != 0)
		{
			// An id settles the matter alone: if it differs, the name is not tried.
			return member.ui32VariableId == memberId;
		}
		return member.pszName != nullptr && !baseName.empty() && baseName == member.pszName;
	};
	for (uint32_t k = 0; k < structSymbol->ui32MemberCount; k++)
	{
		GLSLStructMember &member = structSymbol->psMembers[k];
		memberNumber = k;
		if (member.sVariable.sType.eTypeSpecifier == GLSL_TYPE_STRUCT)
		{
			// The struct member itself is tested before its contents. It adds nothing to
			// flatOffset; its inner members do so in the recursive call.
			if (matches(member))
			{
				matchCount++;
				return structSymbol;
			}
			auto *nested = static_cast<GLSLStructSymbol *>(LookupSymbol(translator.privateState, translator.symbolTable,
			                                                            member.sVariable.sType.ui32NamedTypeId, true,
			                                                            GLSL_SYMBOL_STRUCT));
			if (nested == nullptr)
			{
				translator.failed = true;
				// The missing struct has already failed the translation; the search still goes on
				// with the remaining members.
				continue;
			}
			// A fresh number keeps this level's memberNumber intact unless the nested search finds
			// the member.
			uint32_t nestedNumber = 0;
			uint32_t nestedMatches = 0;
			if (GLSLStructSymbol *holder =
			        FindBlockMember(translator, nested, memberId, nestedNumber, flatOffset, nestedMatches))
			{
				matchCount += nestedMatches;
				memberNumber = nestedNumber;
				return holder;
			}
			continue;
		}
		if (matches(member))
		{
			matchCount++;
			return structSymbol;
		}
		flatOffset++;
	}
	return nullptr;
}

// Loads a built-in's value through its intrinsic and stores it in the given storage, in the
// prologue of the entry function. True means that both instructions were placed. False mostly
// means there was nothing to do, as without a table or an intrinsic; only an intrinsic call that
// cannot be built fails the translation.
bool InitBuiltinFromIntrinsic(AST_Translator &translator, uint32_t builtinId, llvm::Value *storage)
{
	if (translator.resourceTable == nullptr)
	{
		return false;
	}
	uint32_t id = builtinId;
	const GLSLBuiltinIntrinsicLookup lookup = GetBuiltinIntrinsicKind(*translator.resourceTable, id, 0);
	if (!lookup.found || lookup.kind == GLSL_BUILTIN_INTRINSIC_NONE)
	{
		return false;
	}
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Function *entry = builder.EntryFunction(false);
	auto *local = llvm::dyn_cast<llvm::Instruction>(storage);
	// An instruction such as an alloca can be used only within its own function, so storage local
	// to another function cannot be filled from the entry function.
	if (entry == nullptr || entry->empty() || (local != nullptr && local->getFunction() != entry))
	{
		return false;
	}
	// In the prologue the store comes before the code of main's body, so reads there find the
	// value in place.
	PrologueInsertScope scope(builder, false, builtinId);
	llvm::CallInst *call = CallZULIntrinsic(builder, lookup.kind, ElementTypeOf(storage), {}, "", false);
	if (call == nullptr)
	{
		translator.Fail();
		return false;
	}
	llvm::StoreInst *store = builder.StoreValue(call, storage);
	AddInstructionMetadata(call, builtinId);
	AddInstructionMetadata(store, builtinId);
	return true;
}

// Gives the value that stands for a variable, declaring it on first use. Constants leave first,
// then cached variables; after that the storage picks the path: pixel-local, block, per-vertex,
// variable storage or, for the rest, an external global that PostProcess records. A null is not
// always a failure: some declare-only requests are put off until a function asks for the variable.
llvm::Value *DeclareGlobalVariable(AST_Translator &translator, uint32_t symbolId, bool declareOnly)
{
	auto *symbol = static_cast<GLSLVariableSymbol *>(
		LookupSymbol(translator.privateState, translator.symbolTable, symbolId, true, GLSL_SYMBOL_VARIABLE));
	if (symbol == nullptr)
	{
		translator.failed = true;
		return nullptr;
	}
	PrecisionIRBuilder &builder = translator.builder;
	// Outside a function there is nowhere to put instructions, whatever the caller asked for.
	declareOnly = declareOnly || builder.currentFunction == nullptr;
	uint32_t storage = symbol->sType.eStorageQualifier;
	const uint32_t builtinId = symbol->ui32BuiltInVariableId;

	if (storage == GLSL_STORAGE_CONST || storage == GLSL_STORAGE_IMMEDIATE_CODE)
	{
		if (storage == GLSL_STORAGE_IMMEDIATE_CODE && declareOnly)
		{
			return nullptr;
		}
		return DeclareConstant(translator, symbolId, symbol);
	}

	const ValueInfo info = ComputeVariableValueInfo(translator, symbolId, *symbol);
	// Set before the cache is consulted, because callers read this state after the translation of
	// an operand, and a cached variable has to leave its own precision there too. CreateGlobal
	// also copies it into new globals.
	builder.SetFastMathWord(info.fastMath);
	builder.SetLowPrecision(info.lowPrecision);

	const bool globalScope = IsAtGlobalScope(translator, symbolId);
	if (globalScope && (symbol->ui32UsageFlags & GLSL_USE_WRITTEN) != 0 && builder.currentFunction != nullptr)
	{
		// Also done ahead of the cache, so that every function that asks for the variable is
		// listed and not just the first. The written flag belongs to the symbol, so a function
		// that only reads a variable written elsewhere is listed as well.
		translator.usedGlobals[builder.currentFunction].insert(symbolId);
	}

	auto cached = translator.nodeValues.find(symbolId);
	if (cached != translator.nodeValues.end())
	{
		return cached->second;
	}

	if (IsPixelLocalStorage(storage))
	{
		if (llvm::Value *value = translator.DeclarePixelLocalVariable(symbolId, symbol, declareOnly))
		{
			PostProcess(translator, symbolId, symbol, storage, value, false);
			return value;
		}
	}
	else if (IsBlockStorage(storage))
	{
		translator.options->featureFlags |=
			storage == GLSL_STORAGE_UNIFORM ? GLSL_FEATURE_UNIFORMS : GLSL_FEATURE_BUFFERS;
		if (symbol->sType.ui32EnclosingBlockId != 0)
		{
			// The member's pointer is not put into nodeValues, so each access comes through here
			// and gets a pointer of its own.
			return DeclareNamedBlockMember(translator, symbolId, symbol, declareOnly);
		}
		if (symbol->sType.eTypeSpecifier == GLSL_TYPE_STRUCT &&
		    (symbol->sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0)
		{
			bool handled = false;
			llvm::Value *value = DeclareInstancedBlock(translator, symbolId, symbol, handled);
			if (handled)
			{
				return value;
			}
		}
	}
	else if (storage == GLSL_STORAGE_TESS_CONTROL_OUT || IsPerVertexInputStorage(storage))
	{
		return translator.DeclarePerVertexVariable(symbolId, symbol, declareOnly);
	}
	else if (storage != GLSL_STORAGE_SHARED)
	{
		uint32_t lookupId = builtinId;
		llvm::Value *value = nullptr;
		bool stored = false;
		const GLSLBuiltinIntrinsicLookup entry =
			translator.resourceTable != nullptr ? GetBuiltinIntrinsicKind(*translator.resourceTable, lookupId, symbolId)
												: GLSLBuiltinIntrinsicLookup();
		if (entry.found)
		{
			// Storage for this built-in has to wait for a function; the null leaves no cache
			// entry, so a later request tries again.
			if (builder.currentFunction == nullptr && entry.flags != 0)
			{
				return nullptr;
			}
			// Outside a function the intrinsic does not apply. In main it applies only if the
			// lookup gave flags, in any other function regardless of them.
			const bool applies = builder.currentFunction == nullptr ? false
			                     : translator.translatingMain       ? entry.flags != 0
			                                                        : true;
			value = DeclareVariableStorage(translator, symbolId, symbol, builtinId, applies);
			stored = true;
		}
		else
		{
			if (builtinId == GLSL_BUILTIN_VAR_POSITION && translator.stage == GLSL_SHADER_VERTEX)
			{
				symbol->sType.ui32AuxiliaryFlags |= 1u;
			}
			if ((builtinId == GLSL_BUILTIN_VAR_KVT_LAYER || builtinId == GLSL_BUILTIN_VAR_KVT_VIEWPORT_INDEX) &&
			    translator.stage == GLSL_SHADER_GEOMETRY)
			{
				// The symbol is changed for later lookups and the local copy for the rest of this
				// call; the two have to agree, since address space and record are chosen from the
				// copy.
				symbol->sType.eStorageQualifier = GLSL_STORAGE_VERTEX_OUT;
				storage = GLSL_STORAGE_VERTEX_OUT;
			}
			if (storage == GLSL_STORAGE_NONE)
			{
				value = DeclareVariableStorage(translator, symbolId, symbol, builtinId, false);
				stored = true;
			}
		}
		if (stored && value != nullptr)
		{
			if (builtinId == 0)
			{
				// A plain variable of the shader is no resource, so it skips the record and the
				// built-in setup.
				return value;
			}
			PostProcess(translator, symbolId, symbol, storage, value, true);
			return value;
		}
	}

	/* The generic path. */
	const std::string name = MakeInternalVariableName(symbolId);
	// A parameter of the current function carries the name built from its symbol id, so it is
	// found here and used directly instead of a new global.
	if (llvm::Argument *argument = FindArgumentByName(translator, name))
	{
		builder.GetOrCreateValueInfo(argument) = CurrentValueInfo(builder);
		translator.nodeValues[symbolId] = argument;
		PostProcess(translator, symbolId, symbol, storage, argument, true);
		return argument;
	}
	// A vertex input declared by the shader gets its global only when a function asks for it, so
	// an unused one leaves no trace.
	if (declareOnly && storage == GLSL_STORAGE_VERTEX_IN && builtinId == 0)
	{
		return nullptr;
	}
	unsigned space = StorageAddressSpace(storage, symbol->sType.ui32MemoryFlags);
	const bool tessLevel =
		builtinId == GLSL_BUILTIN_VAR_TESS_LEVEL_OUTER || builtinId == GLSL_BUILTIN_VAR_TESS_LEVEL_INNER;
	if (builtinId == GLSL_BUILTIN_VAR_PATCH_VERTICES_IN || builtinId == GLSL_BUILTIN_VAR_PATCH_VERTICES_IN_EVALUATION)
	{
		// The patch vertex count is read from uniform space, whatever storage its symbol declares.
		space = GLSL_AS_UNIFORM;
	}
	const uint32_t specifier = symbol->sType.eTypeSpecifier;
	if (specifier == GLSL_TYPE_ATOMIC_UINT && !tessLevel)
	{
		space = GLSL_AS_ATOMIC_COUNTER;
	}
	// Tessellation levels leave the symbol's size override out here and in the PostProcess call at
	// the end, so that type and record are built on the same footing.
	const int32_t outerOverride = tessLevel ? 0 : symbol->i32OuterArraySize;
	bool hasOpaque = false;
	llvm::Type *type = translator.typeConverter->ConvertVariableType(symbol->sType, outerOverride, &hasOpaque);
	if (type == nullptr)
	{
		return nullptr;
	}
	if (hasOpaque && specifier == GLSL_TYPE_STRUCT)
	{
		llvm::Type *container = DeclareSamplerContainer(translator, symbolId, symbol);
		if (container == nullptr)
		{
			return nullptr;
		}
		// Taken before the new entry is inserted, so the containers are numbered 0, 1, 2 in the
		// order of their declaration.
		const auto index = static_cast<uint32_t>(translator.samplerContainers.size());
		translator.samplerContainers[symbolId] = {index, container};
		// A struct of nothing but samplers has no components left once they live in the container;
		// an int keeps the global from having an empty type.
		if (translator.typeConverter->SizeInComponents(type) == 0)
		{
			type = builder.getInt32Ty();
		}
	}
	llvm::GlobalVariable *global =
		CreateGlobal(translator, type, IsConstantStorage(storage), llvm::GlobalValue::ExternalLinkage, name, space);
	if (IsOpaqueSpecifier(specifier))
	{
		const GLSLFullySpecifiedType &glslType = symbol->sType;
		const bool array = glslType.ui32ArrayDimensionCount > 0;
		const int32_t size = array ? glslType.pi32ArraySizes[0] : 1;
		// An array of four samplers adds 4, a single one adds 1, and an array without a positive
		// size counts as 1.
		translator.opaqueUnitCount += size > 0 ? static_cast<uint32_t>(size) : 1u;
		// One opaque array clears this, and later scalars do not set it again.
		translator.opaqueUnitsScalar = translator.opaqueUnitsScalar && !array;
	}
	// Cached before the steps below, so that a request for the same symbol from within them finds
	// this global instead of declaring a second one.
	translator.nodeValues[symbolId] = global;
	translator.OnGlobalDeclared(storage, symbolId, global);
	if (storage == GLSL_STORAGE_NONE && builtinId == 0)
	{
		return global;
	}
	PostProcess(translator, symbolId, symbol, storage, global, !tessLevel);
	return global;
}
