/*
 * Turns the placed variable records of a program into its list of interface entries, block nodes,
 * initial constant images and output register ranges. BuildInterfaceEntries enlarges the images,
 * then takes the records in order: one that passes the filter gets an entry, joins or creates a
 * block node, is flattened into members and has its initial values scattered into both images. The
 * entry array is allocated once with a slot per record and is not moved while it is filled,
 * because block nodes point into it. The output ranges come last, since they read the finished
 * entries and their members. Failures are counted as internal errors on the compile state.
 */
#include "api/interface_entries.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/compiler_private_state.h"
#include "api/program_interface.h"
#include "api/variable_placement.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_use.h"

namespace
{

/* Built-in ids that keep an entry without a register placement. */
const uint32_t kListedBuiltins[] = {4, 8, 67, 105, 107, 128, 160, 185, 201};
const uint32_t kClipDistance = 113;
// Create lists a record with this built-in id under the name gl_PrimitiveID.
const uint32_t kPrimitiveIdAlias = 181;
/* The type flags an entry carries: the parser's own marks above them (a
 * struct defined in place, the struct variants of bits 28 to 30) serve the
 * front end only, and the stored form of an entry holds 16 bits. */
const uint32_t kEntryTypeFlags = 0xFFFFu;

/* Layout-qualifier ids the entries read. */
const uint32_t kLayoutShared = 1;
const uint32_t kLayoutStd140 = 3;
const uint32_t kLayoutLocation = 7;

// Copies exactly uLength characters and adds the NUL itself, so a caller can cut a name short
// without changing the source. The caller owns the result; it is NULL when the allocation fails.
char *CopyText(const char *pszText, size_t uLength)
{
	auto *pszCopy = static_cast<char *>(malloc(uLength + 1));
	if (pszCopy != nullptr)
	{
		memcpy(pszCopy, pszText, uLength);
		pszCopy[uLength] = '\0';
	}
	return pszCopy;
}

/* The name up to its first "@". */
char *CopyBaseText(const char *pszText)
{
	const char *pszAt = strchr(pszText, '@');
	return CopyText(pszText, pszAt != nullptr ? static_cast<size_t>(pszAt - pszText) : strlen(pszText));
}

// An entry counts only when its set mark is on, since a type can carry layout entries that were
// left unset. A missing entry array is treated as an empty one.
bool HasSetLayout(const GLSLFullySpecifiedType &sType, uint32_t ui32Id)
{
	for (uint32_t i = 0; i < sType.ui32LayoutEntryCount && sType.psLayoutEntries != nullptr; i++)
	{
		if (sType.psLayoutEntries[i].ui8Set != 0 && sType.psLayoutEntries[i].eLayoutId == ui32Id)
		{
			return true;
		}
	}
	return false;
}

// Builds entries for one BuildInterfaceEntries call and holds references to the caller's program
// and info, so both must outlive it. For a variable the order is Keeps, Create, ExpandMembers,
// Scatter: expansion copies flags, storage, block and registers from the entry Create has filled.
class EntryBuilder
{
  public:
	EntryBuilder(GLSLPlacementProgram &sProgram, GLSLProgramInterfaceInfo &sInfo) : sProgram(sProgram), sInfo(sInfo)
	{
		const GLSLCompilerContext *psContext = sProgram.state->psCompilerContext;
		// Without a compiler context the rules for desktop GLSL apply.
		bDesktop = psContext == nullptr || psContext->eLanguage != GLSL_LANGUAGE_ES;
	}

	bool Keeps(const GLSLVariableRecord &sRecord, uint32_t ui32Storage, uint32_t ui32LayerId,
	           uint32_t ui32ViewportId) const;
	GLSLInterfaceEntry *Create(GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol, uint32_t ui32Storage);
	void Scatter(const GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol);
	void CreateSubroutine(GLSLVariableRecord &sRecord, const GLSLFunctionSymbol &sFunction);
	bool ExpandMembers(const GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol,
	                   GLSLInterfaceEntry &sEntry);

  private:
	/* Where the walk over a variable's elements stands. */
	struct ElementWalk
	{
		const GLSLVariableRecord *psRecord;
		GLSLInterfaceEntry *psEntry;
		// These entries own their strings and arrays through raw pointers, so the vector's
		// destructor frees nothing. ExpandMembers either hands them to the parent entry or frees
		// them one by one.
		std::vector<GLSLInterfaceEntry> asMembers;
		std::string sLastPath;
		uint32_t ui32RunningSlot; /* the next sampler slot of a struct holding samplers */
	};
	void Walk(ElementWalk &sWalk, const GLSLFullySpecifiedType &sType, uint32_t ui32Dim, uint32_t ui32Depth,
	          const std::string &sName, const std::string &sPath, const GLSLResourceRecord *psValue,
	          uint32_t ui32Offset, bool bBeyondUsed);
	bool AddLeaf(ElementWalk &sWalk, const GLSLFullySpecifiedType &sType, uint32_t ui32Dim, const std::string &sName,
	             const std::string &sPath, const GLSLResourceRecord *psValue, uint32_t ui32Offset, bool bBeyondUsed);
	void GiveMemberLocations(const GLSLInterfaceEntry &sEntry, std::vector<GLSLInterfaceEntry> &asMembers);

	bool Fill(GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol, GLSLInterfaceEntry &sEntry);
	bool AttachBlock(const GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol, GLSLInterfaceEntry &sEntry);
	bool AttachToUnnamedBlock(const GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol,
	                          GLSLInterfaceEntry &sEntry);

	GLSLPlacementProgram &sProgram;
	GLSLProgramInterfaceInfo &sInfo;
	bool bDesktop = true;
};

// Decides in two stages. The first drops unused desktop variables unless they are uniforms fixed
// by a layout; passing it is not enough, as the second still wants a reason to list the record: a
// register type other than 0 and BUFFER_14, a listed built-in, one of the two given symbol ids, an
// unused GLSL ES variable or one of four storages. An unused desktop uniform with a location but
// register type 0 and no such id is therefore still dropped.
bool EntryBuilder::Keeps(const GLSLVariableRecord &sRecord, uint32_t ui32Storage, uint32_t ui32LayerId,
                         uint32_t ui32ViewportId) const
{
	const bool bInactive = (sRecord.flags & GLSL_VARIABLE_INACTIVE) != 0;
	if (bInactive && bDesktop && sRecord.type != nullptr)
	{
		/* An unused desktop uniform stays only when its layout fixes it. */
		const GLSLFullySpecifiedType &sType = *sRecord.type;
		const bool bUniform = ui32Storage == GLSL_STORAGE_UNIFORM || ui32Storage == GLSL_STORAGE_SUBROUTINE_UNIFORM;
		/* A block member is kept by its block's layout. */
		const uint32_t ui32BlockId = sType.ui32EnclosingBlockId != 0 ? sType.ui32EnclosingBlockId
		                             : (sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0
		                                 ? sType.ui32NamedTypeId
		                                 : 0;
		// The block's own symbol is looked up because the layout may be written on the block and
		// not on the member's type.
		const auto *psBlock =
			ui32BlockId != 0 && sProgram.symbols != nullptr
				? static_cast<const GLSLStructSymbol *>(GetSymbolDataById(sProgram.symbols, ui32BlockId))
				: nullptr;
		bool bBlockLayout = false;
		for (uint32_t i = 0; psBlock != nullptr && psBlock->eKind == GLSL_SYMBOL_STRUCT &&
		                     i < psBlock->ui32LayoutEntryCount && psBlock->psLayoutEntries != nullptr;
		     i++)
		{
			const GLSLLayoutEntry &sLayout = psBlock->psLayoutEntries[i];
			bBlockLayout = bBlockLayout || (sLayout.ui8Set != 0 &&
			                                (sLayout.eLayoutId == kLayoutShared || sLayout.eLayoutId == kLayoutStd140));
		}
		// A shared or std140 layout counts for plain uniforms alone; a subroutine uniform passes
		// this stage only by its location.
		const bool bSharedBlock =
			ui32Storage == GLSL_STORAGE_UNIFORM &&
			(bBlockLayout || HasSetLayout(sType, kLayoutShared) || HasSetLayout(sType, kLayoutStd140));
		if (!(bUniform && (bSharedBlock || HasSetLayout(sType, kLayoutLocation))))
		{
			return false;
		}
	}
	if (sRecord.registerType != 0 && sRecord.registerType != GLSL_REGISTER_BUFFER_14)
	{
		return true;
	}
	if (std::find(std::begin(kListedBuiltins), std::end(kListedBuiltins), sRecord.builtinId) !=
	    std::end(kListedBuiltins))
	{
		return true;
	}
	if ((bInactive && !bDesktop) || sRecord.symbolId == ui32LayerId || sRecord.symbolId == ui32ViewportId)
	{
		return true;
	}
	return ui32Storage == GLSL_STORAGE_FRAGMENT_OUT || ui32Storage == GLSL_STORAGE_TESS_EVALUATION_CONST ||
	       ui32Storage == GLSL_STORAGE_FRAGMENT_INOUT || ui32Storage == GLSL_STORAGE_SUBROUTINE;
}

/* A member of a block declared without an instance name joins the block's
 * node, which owns an entry describing the block. */
bool EntryBuilder::AttachToUnnamedBlock(const GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol,
                                        GLSLInterfaceEntry &sEntry)
{
	const uint32_t ui32BlockId = sSymbol.sType.ui32EnclosingBlockId;
	const char *pszBlock = GetSymbolNameById(sProgram.symbols, ui32BlockId);
	if (pszBlock == nullptr)
	{
		return CountInternalError(sProgram.state);
	}
	const char *pszAt = strchr(pszBlock, '@');
	const size_t uLength = pszAt != nullptr ? static_cast<size_t>(pszAt - pszBlock) : strlen(pszBlock);
	const bool bActive = (sRecord.flags & GLSL_VARIABLE_INACTIVE) == 0;
	// Members of one unnamed block meet here one by one, so the node is looked up by storage and
	// by the block name up to its "@". The storage is compared too, because an input and an output
	// block may share a name.
	for (GLSLInterfaceBlockNode *psNode = sInfo.blocks; psNode != nullptr; psNode = psNode->next)
	{
		GLSLInterfaceEntry &sBlock = *psNode->entry;
		if (sBlock.storage != sEntry.storage || strlen(sBlock.pszName) != uLength ||
		    strncmp(sBlock.pszName, pszBlock, uLength) != 0)
		{
			continue;
		}
		// The block may have been created by an unused member. The first used one clears both
		// inactive marks and sets the active instance count to 1, so the result doesn't depend on
		// member order.
		if (bActive && (sBlock.ui8Flags & GLSL_ENTRY_INACTIVE) != 0)
		{
			sBlock.ui8Flags &= static_cast<uint8_t>(~(GLSL_ENTRY_INACTIVE | GLSL_ENTRY_INACTIVE_INPUT));
		}
		if (bActive && psNode->activeInstances == 0)
		{
			psNode->activeInstances = 1;
		}
		sEntry.block = psNode;
		sEntry.ui8Flags |= sBlock.ui8Flags & GLSL_ENTRY_MARKED;
		return true;
	}
	auto *psNode = static_cast<GLSLInterfaceBlockNode *>(calloc(1, sizeof(GLSLInterfaceBlockNode)));
	auto *psBlock = static_cast<GLSLInterfaceEntry *>(calloc(1, sizeof(GLSLInterfaceEntry)));
	char *pszName = CopyText(pszBlock, uLength);
	// Nothing is linked into the list until all three allocations have succeeded, so a failure
	// frees them and leaves the list as it was.
	if (psNode == nullptr || psBlock == nullptr || pszName == nullptr)
	{
		free(psNode);
		free(psBlock);
		free(pszName);
		return CountInternalError(sProgram.state);
	}
	psBlock->pszName = pszName;
	psBlock->ui8Flags = bActive ? 0 : GLSL_ENTRY_INACTIVE;
	psBlock->basicType = GLSL_TYPE_STRUCT;
	psBlock->storage = sEntry.storage;
	psBlock->precision = sEntry.precision;
	psBlock->arraySize = 1;
	psBlock->elementCount = 1;
	psBlock->topLevelArraySize = 1;
	// The same id 114 that Fill gives to built-ins 115 and 116, so the block and those members
	// agree.
	psBlock->builtinId = strcmp(pszName, "gl_PerVertex") == 0 ? 114 : 0;
	psBlock->block = psNode;
	// Marks that the described entry belongs to this node and is not a slot of the entry array.
	// AddVaryingOutputRanges also reads it to choose between the instance count and the element
	// count.
	psNode->entryIsListed = 0;
	psNode->instanceDims = 0;
	psNode->instanceCount = 1;
	psNode->activeInstances = bActive ? 1 : 0;
	psNode->entry = psBlock;
	const uint32_t ui32Storage = sEntry.storage;
	// Only storages from PIXEL_LOCAL to BUFFER have a buffer index, and here only once the record
	// is placed; -1 stands for none.
	psNode->bufferIndex =
		ui32Storage >= GLSL_STORAGE_PIXEL_LOCAL && ui32Storage <= GLSL_STORAGE_BUFFER && sRecord.placed
			? sRecord.bufferIndex
			: -1;
	psNode->indexedAccess = (sRecord.flags & GLSL_VARIABLE_INDEXED) != 0 ? 1 : 0;
	psNode->next = sInfo.blocks;
	sInfo.blocks = psNode;
	sInfo.blockCount++;
	sEntry.block = psNode;
	return true;
}

// Sorts a variable into three cases: a member of an unnamed block joins a shared node, a block
// instance gets a node of its own, and everything else returns true with no block attached. Fill
// must have set the entry's array fields first, because they are moved to the node here.
bool EntryBuilder::AttachBlock(const GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol,
                               GLSLInterfaceEntry &sEntry)
{
	const GLSLFullySpecifiedType &sType = sSymbol.sType;
	if (sType.ui32EnclosingBlockId != 0 && (sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) == 0)
	{
		return AttachToUnnamedBlock(sRecord, sSymbol, sEntry);
	}
	const auto *psStruct =
		sType.eTypeSpecifier == GLSL_TYPE_STRUCT && sType.ui32NamedTypeId != 0
			? static_cast<const GLSLStructSymbol *>(GetSymbolDataById(sProgram.symbols, sType.ui32NamedTypeId))
			: nullptr;
	if (psStruct == nullptr || psStruct->eKind != GLSL_SYMBOL_STRUCT || !psStruct->ui8InterfaceBlock)
	{
		return true;
	}
	auto *psNode = static_cast<GLSLInterfaceBlockNode *>(calloc(1, sizeof(GLSLInterfaceBlockNode)));
	if (psNode == nullptr)
	{
		return CountInternalError(sProgram.state);
	}
	const bool bInactive = (sRecord.flags & GLSL_VARIABLE_INACTIVE) != 0;
	psNode->entryIsListed = 1;
	// The array describes block instances, so its sizes go to the node. For an instance array
	// declared [3] with 2 used and no layout that fixes its size, instanceDims is 3, and
	// instanceCount and activeInstances are both 2.
	psNode->instanceDims = sEntry.arrayDimCount != 0 ? sEntry.arrayDims[0] : 0;
	psNode->instanceCount = static_cast<int32_t>(sEntry.arraySize);
	psNode->activeInstances = bInactive ? 0 : std::max(sRecord.usedArraySize, 1);
	const uint32_t ui32Storage = sEntry.storage;
	psNode->bufferIndex =
		ui32Storage >= GLSL_STORAGE_PIXEL_LOCAL && ui32Storage <= GLSL_STORAGE_BUFFER ? sRecord.bufferIndex : -1;
	psNode->indexedAccess = (sRecord.flags & GLSL_VARIABLE_INDEXED) != 0 ? 1 : 0;
	// Points into the entry array, which is why that array must not be reallocated.
	psNode->entry = &sEntry;
	/* The entry now describes one instance. */
	free(sEntry.arrayDims);
	// The dimensions and arraySize are reset, but elementCount and elementStride still cover all
	// instances; ComputeOutputExtent relies on them.
	sEntry.arrayDims = nullptr;
	sEntry.arrayDimCount = 0;
	sEntry.arraySize = 1;
	if ((psStruct->ui32Flags & GLSL_STRUCT_FLAG_REDECLARED) != 0)
	{
		sEntry.ui8Flags |= GLSL_ENTRY_MARKED;
	}
	psNode->next = sInfo.blocks;
	sInfo.blocks = psNode;
	sInfo.blockCount++;
	sEntry.block = psNode;
	return true;
}

// Fills an entry whose name and storage Create has already set. The order matters: flags and array
// sizes come before AttachBlock, which reads and partly clears them. On false, whatever was
// allocated stays in the entry for Create to free.
bool EntryBuilder::Fill(GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol, GLSLInterfaceEntry &sEntry)
{
	const GLSLFullySpecifiedType &sType = sSymbol.sType;
	const uint32_t ui32Storage = sEntry.storage;
	const bool bInactive = (sRecord.flags & GLSL_VARIABLE_INACTIVE) != 0;
	const GLSLTypeSpecifierInfo &sInfoRow = TypeInfo(sType.eTypeSpecifier);
	if (bInactive)
	{
		sEntry.ui8Flags |= GLSL_ENTRY_INACTIVE;
		/* An unused input the shader reads is told apart. */
		const bool bInput = ui32Storage == GLSL_STORAGE_FRAGMENT_IN || ui32Storage == GLSL_STORAGE_GEOMETRY_IN ||
		                    ui32Storage == GLSL_STORAGE_TESS_CONTROL_IN ||
		                    ui32Storage == GLSL_STORAGE_TESS_EVALUATION_IN ||
		                    ui32Storage == GLSL_STORAGE_TESS_EVALUATION_CONST;
		if (bInput && (sSymbol.ui32UsageFlags & GLSL_USE_READ) != 0)
		{
			sEntry.ui8Flags |= GLSL_ENTRY_INACTIVE | GLSL_ENTRY_INACTIVE_INPUT;
		}
	}
	const bool bBlockOrMember =
		(sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0 || sType.ui32EnclosingBlockId != 0;
	if (!bBlockOrMember && (sSymbol.ui32UsageFlags & GLSL_VARIABLE_FLAG_REDECLARED) != 0)
	{
		sEntry.ui8Flags |= GLSL_ENTRY_MARKED;
	}
	// Without output memory, a used struct output that is not indexed is marked for ranges per
	// member; other used outputs are kept whole. AddVaryingOutputRanges later follows this mark.
	if (ui32Storage == GLSL_STORAGE_VERTEX_OUT && !sProgram.outputMemory && !bInactive)
	{
		sEntry.ui8Flags |= sType.eTypeSpecifier != GLSL_TYPE_STRUCT || (sRecord.flags & GLSL_VARIABLE_INDEXED) != 0
		                       ? GLSL_ENTRY_KEPT_WHOLE
		                       : GLSL_ENTRY_PER_MEMBER;
	}
	if (ui32Storage == GLSL_STORAGE_VERTEX_IN && (sRecord.flags & GLSL_VARIABLE_INDEXED) != 0 &&
	    sInfoRow.ui8ComponentCount > 1)
	{
		sEntry.ui8Flags |= GLSL_ENTRY_INDEXED_INPUT;
	}
	sEntry.basicType = sType.eTypeSpecifier;
	// Built-ins 115 and 116 are reported under 114, the id of the block node they can belong to.
	sEntry.builtinId = static_cast<int32_t>(sSymbol.ui32BuiltInVariableId == 115 || sSymbol.ui32BuiltInVariableId == 116
	                                            ? 114
	                                            : sSymbol.ui32BuiltInVariableId);
	sEntry.precision =
		sType.eDeclaredPrecision != GLSL_DECLARED_PRECISION_NONE ? sType.eDeclaredPrecision : sType.ePrecision;
	sEntry.memoryQualifiers = sType.ui32MemoryFlags;
	// Five bits of the record's own flags (0x3E0) are merged with the low 16 type bits.
	sEntry.typeFlags = (sType.ui32TypeFlags & kEntryTypeFlags) | (sRecord.flags & 0x3E0u);
	// Neutral values for a variable that is not an array inside a memory block; Walk gives such
	// members their real size and stride.
	sEntry.topLevelArraySize = 1;
	sEntry.topLevelArrayStride = 0;

	bool bAnySet = false;
	for (uint32_t i = 0; i < sType.ui32LayoutEntryCount && sType.psLayoutEntries != nullptr; i++)
	{
		bAnySet = bAnySet || sType.psLayoutEntries[i].ui8Set != 0;
	}
	/* A fragment output keeps its location entry even when unset: the
	 * output checks give a lone one location 0. */
	const bool bFragmentOutput = ui32Storage == GLSL_STORAGE_FRAGMENT_OUT || ui32Storage == GLSL_STORAGE_FRAGMENT_INOUT;
	if ((bAnySet || bFragmentOutput) && sType.ui32LayoutEntryCount != 0)
	{
		sEntry.layouts =
			static_cast<GLSLInterfaceLayout *>(malloc(sType.ui32LayoutEntryCount * sizeof(GLSLInterfaceLayout)));
		if (sEntry.layouts == nullptr)
		{
			return CountInternalError(sProgram.state);
		}
		sEntry.layoutCount = sType.ui32LayoutEntryCount;
		// Unset entries are copied with their set mark, so readers of the list have to test that
		// mark, as GiveMemberLocations does.
		for (uint32_t i = 0; i < sType.ui32LayoutEntryCount; i++)
		{
			const GLSLLayoutEntry &sLayout = sType.psLayoutEntries[i];
			sEntry.layouts[i] = GLSLInterfaceLayout{sLayout.ui8Set, sLayout.eLayoutId, sLayout.i32Value};
		}
	}

	if (sSymbol.ui32SubroutineFunctionCount != 0 && sSymbol.pui32SubroutineFunctionIds != nullptr)
	{
		sEntry.subroutines = static_cast<uint32_t *>(malloc(sSymbol.ui32SubroutineFunctionCount * sizeof(uint32_t)));
		if (sEntry.subroutines == nullptr)
		{
			return CountInternalError(sProgram.state);
		}
		memcpy(sEntry.subroutines, sSymbol.pui32SubroutineFunctionIds,
		       sSymbol.ui32SubroutineFunctionCount * sizeof(uint32_t));
		sEntry.subroutineCount = sSymbol.ui32SubroutineFunctionCount;
	}

	sEntry.arraySize = 1;
	sEntry.elementCount = 1;
	// An array state of 1 means there are no sizes to read; CreateSubroutine sets it on its
	// temporary symbol for that reason.
	if (sSymbol.eArrayState != 1 && sType.ui32ArrayDimensionCount != 0 && sType.pi32ArraySizes != nullptr)
	{
		sEntry.arrayDims = static_cast<int32_t *>(malloc(sType.ui32ArrayDimensionCount * sizeof(int32_t)));
		if (sEntry.arrayDims == nullptr)
		{
			return CountInternalError(sProgram.state);
		}
		memcpy(sEntry.arrayDims, sType.pi32ArraySizes, sType.ui32ArrayDimensionCount * sizeof(int32_t));
		sEntry.arrayDimCount = sType.ui32ArrayDimensionCount;
		// The outermost size is normally what the shader uses: declared [8] with 3 used gives 3. A
		// uniform or buffer array with a fixing layout keeps its declared 8, tessellation inputs
		// take the patch vertex limit, and an unused array counts as 1.
		int32_t i32Size = sRecord.usedArraySize;
		const bool bBlockLayout = HasSetLayout(sType, kLayoutShared) || HasSetLayout(sType, kLayoutStd140) ||
		                          (ui32Storage == GLSL_STORAGE_BUFFER && HasSetLayout(sType, 4));
		if ((ui32Storage == GLSL_STORAGE_UNIFORM || ui32Storage == GLSL_STORAGE_BUFFER) && bBlockLayout)
		{
			i32Size = sType.pi32ArraySizes[0];
		}
		else if (ui32Storage == GLSL_STORAGE_TESS_CONTROL_IN || ui32Storage == GLSL_STORAGE_TESS_EVALUATION_IN)
		{
			const GLSLCompilerContext *psContext = sProgram.state->psCompilerContext;
			i32Size = psContext != nullptr ? psContext->aiBuiltInLimits[GLSL_LIMIT_MAX_PATCH_VERTICES] : i32Size;
		}
		else if (bInactive)
		{
			i32Size = 1;
		}
		// A negative size becomes arraySize 0 but elementCount 1, so the product below isn't wiped
		// out.
		sEntry.arraySize = static_cast<uint32_t>(std::max(i32Size, 0));
		sEntry.elementCount = i32Size < 0 ? 1 : static_cast<uint32_t>(i32Size);
		// Inner sizes are not trimmed to their use. Declared [4][3] with 2 used outer elements
		// gives arraySize 2 and elementCount 2 * 3 = 6.
		for (uint32_t i = 1; i < sType.ui32ArrayDimensionCount; i++)
		{
			sEntry.elementCount *= static_cast<uint32_t>(std::max(sType.pi32ArraySizes[i], 1));
		}
	}

	sEntry.columnSize = static_cast<int32_t>(sRecord.columnSize);
	sEntry.elementStride = sEntry.arrayDimCount != 0 ? static_cast<int32_t>(sRecord.stride) : 0;
	// Vertex outputs that go to varyings and are not indexed are described by the type's own width
	// instead of the placed layout, so an array element of 12 bytes gets stride 12 / 4 = 3. Types
	// with one or two components per row keep the placed values when they have at least two
	// elements or are one of the three listed types.
	if (ui32Storage == GLSL_STORAGE_VERTEX_OUT && !sProgram.outputMemory &&
	    (sRecord.flags & GLSL_VARIABLE_INDEXED) == 0)
	{
		const uint32_t eType = sType.eTypeSpecifier;
		const bool bNarrowRows = sInfoRow.ui8RowWidth == 1 || sInfoRow.ui8RowWidth == 2;
		const bool bKeep = bNarrowRows && (sEntry.elementCount >= 2 || eType == 31 || eType == 34 || eType == 37);
		if (!bKeep)
		{
			if (eType >= GLSL_TYPE_DMAT2X2 && eType <= GLSL_TYPE_MAT4X4)
			{
				sEntry.columnSize = sInfoRow.ui8RowWidth;
			}
			if (sEntry.arrayDimCount != 0)
			{
				sEntry.elementStride = sInfoRow.ui8SizeInBytes / 4;
			}
		}
	}

	// Has to follow the array code above, since a block instance hands its sizes over to its node.
	if (!AttachBlock(sRecord, sSymbol, sEntry))
	{
		return false;
	}

	if (sRecord.placed)
	{
		sEntry.registerKind = IsOpaqueSpecifier(sType.eTypeSpecifier) ? 2 : 1;
		// The offset's unit depends on the kind of variable. Opaque types and geometry or
		// tessellation inputs give the slot as it is; vertex inputs and fragment outputs in
		// BUFFER_14 count four components to a slot, so slot 3 gives 12; the rest use the
		// component offset directly.
		if (IsOpaqueSpecifier(sType.eTypeSpecifier) || ui32Storage == GLSL_STORAGE_GEOMETRY_IN ||
		    ui32Storage == GLSL_STORAGE_TESS_CONTROL_IN || ui32Storage == GLSL_STORAGE_TESS_EVALUATION_IN ||
		    ui32Storage == GLSL_STORAGE_TESS_EVALUATION_CONST)
		{
			sEntry.registerOffset = sRecord.slot;
		}
		else if (sRecord.registerType == GLSL_REGISTER_BUFFER_14 &&
		         (ui32Storage == GLSL_STORAGE_VERTEX_IN || ui32Storage == GLSL_STORAGE_FRAGMENT_OUT ||
		          ui32Storage == GLSL_STORAGE_FRAGMENT_INOUT))
		{
			sEntry.registerOffset = 4 * sRecord.slot;
		}
		else
		{
			sEntry.registerOffset = sRecord.componentOffset;
		}
		sEntry.componentCount = sRecord.componentCount;
		// A struct has no mask of its own; its members get theirs in AddLeaf.
		sEntry.writeMask = sType.eTypeSpecifier == GLSL_TYPE_STRUCT ? 0 : sRecord.writeMask;
		if (sSymbol.pszLinkedName != nullptr)
		{
			sEntry.symbolString = CopyText(sSymbol.pszLinkedName, strlen(sSymbol.pszLinkedName));
			if (sEntry.symbolString == nullptr)
			{
				return CountInternalError(sProgram.state);
			}
		}
	}
	return true;
}

// Appends one member for a value that is not split further. ui32Dim is how many outer array sizes
// the name already spells out as indices; the remaining ones are copied as the member's own array.
// The entry is pushed only after its name and sizes are allocated, so a failure leaves the list
// unchanged.
bool EntryBuilder::AddLeaf(ElementWalk &sWalk, const GLSLFullySpecifiedType &sType, uint32_t ui32Dim,
                           const std::string &sName, const std::string &sPath, const GLSLResourceRecord *psValue,
                           uint32_t ui32Offset, bool bBeyondUsed)
{
	const GLSLInterfaceEntry &sParent = *sWalk.psEntry;
	GLSLInterfaceEntry sMember{};
	sMember.pszName = CopyText(sName.data(), sName.size());
	if (!sPath.empty() && sPath != sWalk.sLastPath)
	{
		/* A path is given only where it changes. */
		sMember.pszTypeName = CopyText(sPath.data(), sPath.size());
	}
	sWalk.sLastPath = sPath;
	const uint32_t ui32Dims = sType.ui32ArrayDimensionCount > ui32Dim ? sType.ui32ArrayDimensionCount - ui32Dim : 0;
	if (ui32Dims != 0)
	{
		sMember.arrayDims = static_cast<int32_t *>(malloc(ui32Dims * sizeof(int32_t)));
		if (sMember.arrayDims != nullptr)
		{
			memcpy(sMember.arrayDims, sType.pi32ArraySizes + ui32Dim, ui32Dims * sizeof(int32_t));
		}
	}
	if (sMember.pszName == nullptr || (ui32Dims != 0 && sMember.arrayDims == nullptr))
	{
		free(sMember.pszName);
		free(sMember.pszTypeName);
		free(sMember.arrayDims);
		return CountInternalError(sProgram.state);
	}
	sMember.arrayDimCount = ui32Dims;
	// The member takes the parent's flags; an element past the used size is also marked inactive
	// but stays in the list.
	sMember.ui8Flags = static_cast<uint8_t>(sParent.ui8Flags | (bBeyondUsed ? GLSL_ENTRY_INACTIVE : 0));
	sMember.basicType = sType.eTypeSpecifier;
	sMember.storage = sParent.storage;
	sMember.precision =
		sType.eDeclaredPrecision != GLSL_DECLARED_PRECISION_NONE ? sType.eDeclaredPrecision : sType.ePrecision;
	sMember.memoryQualifiers = sType.ui32MemoryFlags;
	sMember.typeFlags = sType.ui32TypeFlags & kEntryTypeFlags;
	sMember.block = sParent.block;
	sMember.builtinId = sParent.builtinId;
	sMember.topLevelArraySize = 1;
	sMember.arraySize = ui32Dims != 0 ? static_cast<uint32_t>(std::max(sType.pi32ArraySizes[ui32Dim], 1)) : 1;
	sMember.elementCount = sMember.arraySize;
	for (uint32_t d = ui32Dim + 1; d < sType.ui32ArrayDimensionCount; d++)
	{
		sMember.elementCount *= static_cast<uint32_t>(std::max(sType.pi32ArraySizes[d], 1));
	}
	if (IsOpaqueSpecifier(sType.eTypeSpecifier) && sWalk.psRecord->hasSamplers)
	{
		/* Samplers of a struct take its slots in member order. */
		sMember.registerKind = 2;
		// With samplerBase 2 and the members a, b[3] and c, the slots come out as 2, 3 and 6,
		// because an array advances the running slot by all its elements. This works only while
		// leaves are added in declaration order.
		sMember.registerOffset = sWalk.ui32RunningSlot;
		sMember.componentCount = 2;
		sWalk.ui32RunningSlot += ui32Dims != 0 ? sMember.elementCount : 1;
	}
	else if (sWalk.psRecord->placed && psValue != nullptr)
	{
		/* The value's components are one index of its outermost size; an
		 * element of the leaf is one index of the leaf's own size. */
		uint32_t ui32Element = psValue->components;
		// Divides away the inner sizes already indexed and then the leaf's own. For float
		// x[4][3][2] with 6 components per outer index, the leaf x[i][j] has ui32Dim 2: 6 / 3 = 2,
		// then 2 / 2 = 1 component per element.
		for (uint32_t d = 1; d <= ui32Dim && d < sType.ui32ArrayDimensionCount; d++)
		{
			ui32Element /= static_cast<uint32_t>(std::max(sType.pi32ArraySizes[d], 1));
		}
		sMember.registerKind = sParent.registerKind;
		// ui32Offset counts components from the start of the variable, so it is added to where the
		// parent was placed.
		sMember.registerOffset = sParent.registerOffset + ui32Offset;
		sMember.componentCount = ui32Element;
		sMember.writeMask = psValue->componentMask;
		sMember.columnSize = psValue->columnComponents;
		sMember.elementStride = ui32Dims != 0 ? static_cast<int32_t>(ui32Element) : 0;
	}
	sWalk.asMembers.push_back(sMember);
	return true;
}

// Recurses through arrays and structs down to leaves, extending the name by "[i]" or ".member" and
// the component offset at each step. A variable s[2] of a struct with a vec4 p and a float w[2]
// yields s[0].p, s[0].w, s[1].p and s[1].w; a single array of a basic type stays one leaf. It
// returns nothing: errors show only in the internal error count that ExpandMembers compares.
void EntryBuilder::Walk(ElementWalk &sWalk, const GLSLFullySpecifiedType &sType, uint32_t ui32Dim, uint32_t ui32Depth,
                        const std::string &sName, const std::string &sPath, const GLSLResourceRecord *psValue,
                        uint32_t ui32Offset, bool bBeyondUsed)
{
	const bool bStruct = sType.eTypeSpecifier == GLSL_TYPE_STRUCT;
	const uint32_t ui32Dims = sType.ui32ArrayDimensionCount > ui32Dim ? sType.ui32ArrayDimensionCount - ui32Dim : 0;
	// Holds the longest index text, "[4294967295]", which needs 13 bytes with its NUL.
	char acIndex[16];
	if (ui32Dims > 2 || (ui32Dims != 0 && bStruct) || (ui32Dims == 2 && !bStruct))
	{
		/* One element per index of the outermost remaining size; two sizes
		 * of a basic type leave leaves with the inner array. */
		const GLSLInterfaceEntry &sEntry = *sWalk.psEntry;
		const bool bMemoryBlock =
			sEntry.storage == GLSL_STORAGE_BUFFER || (sEntry.storage == GLSL_STORAGE_UNIFORM && !bDesktop);
		/* An array member of a buffer block (or of a GLSL ES uniform block)
		 * is described by its element 0 with the array's size and stride. */
		const bool bGrouped = sEntry.block != nullptr && bMemoryBlock && ui32Depth == 1 && ui32Dim == 0;
		const int32_t i32Declared = sType.pi32ArraySizes[ui32Dim];
		const uint32_t ui32Count = bGrouped ? 1 : static_cast<uint32_t>(std::max(i32Declared, 1));
		// The used size is known for the variable's outermost array alone, hence the depth test.
		// Declared [4] with 2 used still lists four elements, with [2] and [3] marked inactive.
		const uint32_t ui32Used = ui32Depth == 0 && sWalk.psRecord->usedArraySize > 0
		                              ? static_cast<uint32_t>(sWalk.psRecord->usedArraySize)
		                              : ui32Count;
		/* The value's element is one index of the outermost size. */
		uint32_t ui32Stride = psValue != nullptr ? psValue->components : 0;
		// Each size already indexed makes the step smaller. If one outer index of float a[4][3][2]
		// covers 6 components, a[i] steps by 6 and a[0][j] by 6 / 3 = 2, which puts a[1][2] at 6 +
		// 4 = 10.
		for (uint32_t d = 1; d <= ui32Dim; d++)
		{
			ui32Stride /= static_cast<uint32_t>(std::max(sType.pi32ArraySizes[d], 1));
		}
		const size_t uFirst = sWalk.asMembers.size();
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			snprintf(acIndex, sizeof(acIndex), "[%u]", i);
			const bool bBeyond = bBeyondUsed || i >= ui32Used;
			// With two sizes left, the outer one is spelled out here and the inner one stays on
			// the leaf, so no further recursion is needed.
			if (ui32Dims == 2 && !bStruct)
			{
				AddLeaf(sWalk, sType, ui32Dim + 1, sName + acIndex, sPath, psValue, ui32Offset + i * ui32Stride,
				        bBeyond);
			}
			else
			{
				Walk(sWalk, sType, ui32Dim + 1, ui32Depth + 1, sName + acIndex, sPath, psValue,
				     ui32Offset + i * ui32Stride, bBeyond);
			}
		}
		// Applies to the members added by this call, from uFirst on. For a placed array items[8]
		// of structs with a step of 12, only the members of items[0] are listed, each with
		// top-level size 8 and stride 12. An array declared without a positive size gives 0, and
		// an unplaced one gives 0 for both.
		for (size_t k = uFirst; bGrouped && k < sWalk.asMembers.size(); k++)
		{
			const bool bPlaced = sWalk.psRecord->placed && psValue != nullptr;
			sWalk.asMembers[k].topLevelArraySize = bPlaced ? static_cast<uint32_t>(std::max(i32Declared, 0)) : 0;
			sWalk.asMembers[k].topLevelArrayStride = bPlaced ? ui32Stride : 0;
		}
		return;
	}
	if (!bStruct)
	{
		AddLeaf(sWalk, sType, ui32Dim, sName, sPath, psValue, ui32Offset, bBeyondUsed);
		return;
	}
	const auto *psStruct =
		static_cast<const GLSLStructSymbol *>(GetSymbolDataById(sProgram.symbols, sType.ui32NamedTypeId));
	if (psStruct == nullptr || psStruct->eKind != GLSL_SYMBOL_STRUCT)
	{
		CountInternalError(sProgram.state);
		return;
	}
	std::string sStructPath = sPath;
	// A block's name is left out of the type path. A struct Inner inside a struct Outer gives the
	// path "Outer.Inner", with each name cut at its "@".
	if (!(sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK))
	{
		const char *pszStruct = GetSymbolNameById(sProgram.symbols, sType.ui32NamedTypeId);
		const char *pszAt = pszStruct != nullptr ? strchr(pszStruct, '@') : nullptr;
		const std::string sStructName = pszStruct == nullptr ? std::string()
		                                : pszAt != nullptr   ? std::string(pszStruct, pszAt)
		                                                     : pszStruct;
		sStructPath = sPath.empty() ? sStructName : sPath + "." + sStructName;
	}
	const std::map<uint32_t, GLSLResourceRecord *> asValues =
		psValue != nullptr ? FindMemberValues(sProgram.registry, *psValue) : std::map<uint32_t, GLSLResourceRecord *>{};
	const uint32_t ui32Base = psValue != nullptr ? psValue->offset : 0;
	for (uint32_t j = 0; j < psStruct->ui32MemberCount; j++)
	{
		const GLSLStructMember &sMember = psStruct->psMembers[j];
		// A member without a registered value is still listed: it passes NULL down and its leaves
		// get no registers, apart from samplers, which take running slots.
		auto sFound = asValues.find(j);
		const GLSLResourceRecord *psMemberValue = sFound != asValues.end() ? sFound->second : nullptr;
		// Member offsets and the struct's offset share one origin, so only their difference
		// counts: a struct at 16 with a member at 20 adds 4. The position of an array element is
		// already in ui32Offset, which lets all elements use the same member values.
		const uint32_t ui32Relative =
			psMemberValue != nullptr && psMemberValue->offset >= ui32Base ? psMemberValue->offset - ui32Base : 0;
		Walk(sWalk, sMember.sVariable.sType, 0, ui32Depth + 1,
		     sName + "." + (sMember.pszName != nullptr ? sMember.pszName : ""), sStructPath, psMemberValue,
		     ui32Offset + ui32Relative, bBeyondUsed);
	}
}

/* The elements of a variable with a location take consecutive ones from
 * it (blocks are laid out by their own members' locations). */
void EntryBuilder::GiveMemberLocations(const GLSLInterfaceEntry &sEntry, std::vector<GLSLInterfaceEntry> &asMembers)
{
	const uint32_t ui32Storage = sEntry.storage;
	if (sEntry.block != nullptr)
	{
		return;
	}
	uint32_t ui32Location = 0;
	// Looks for the first set location and returns when the last entry is reached without one,
	// since there is then nothing to number from. The members have no layouts of their own up to
	// this point.
	for (uint32_t i = 0; i < sEntry.layoutCount; i++)
	{
		if (sEntry.layouts[i].set != 0 && sEntry.layouts[i].id == kLayoutLocation)
		{
			ui32Location = static_cast<uint32_t>(sEntry.layouts[i].value);
			break;
		}
		if (i + 1 == sEntry.layoutCount)
		{
			return;
		}
	}
	if (sEntry.layoutCount == 0)
	{
		return;
	}
	for (GLSLInterfaceEntry &sMember : asMembers)
	{
		sMember.layouts = static_cast<GLSLInterfaceLayout *>(malloc(sEntry.layoutCount * sizeof(GLSLInterfaceLayout)));
		if (sMember.layouts == nullptr)
		{
			CountInternalError(sProgram.state);
			return;
		}
		// Each member gets its own copy of the parent's layouts, because the location is rewritten
		// per member and each copy is freed separately.
		memcpy(sMember.layouts, sEntry.layouts, sEntry.layoutCount * sizeof(GLSLInterfaceLayout));
		sMember.layoutCount = sEntry.layoutCount;
		for (uint32_t i = 0; i < sMember.layoutCount; i++)
		{
			if (sMember.layouts[i].id == kLayoutLocation)
			{
				sMember.layouts[i].set = 1;
				sMember.layouts[i].value = static_cast<int32_t>(ui32Location);
			}
		}
		// A uniform uses one location per array element whatever its type; other storages use one
		// per row of the type. A member of array size 2 with 4 rows moves the next location by 2
		// as a uniform and by 8 as an input or output.
		const uint32_t ui32Slots = ui32Storage == GLSL_STORAGE_UNIFORM ? 1u : TypeInfo(sMember.basicType).ui8RowCount;
		ui32Location += sMember.arraySize * std::max(ui32Slots, 1u);
	}
}

// Flattens a struct or an array of at least two dimensions into sEntry.members. Other variables
// return true with no members, as the entry itself describes them. Create must have filled the
// entry first, because the leaves copy from it.
bool EntryBuilder::ExpandMembers(const GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol,
                                 GLSLInterfaceEntry &sEntry)
{
	const GLSLFullySpecifiedType &sType = sSymbol.sType;
	const bool bStruct = sType.eTypeSpecifier == GLSL_TYPE_STRUCT;
	if (!bStruct && (sSymbol.eArrayState == 1 || sType.ui32ArrayDimensionCount < 2))
	{
		return true;
	}
	const GLSLResourceRecord *psValue = nullptr;
	if (sProgram.registry != nullptr)
	{
		// The value can be registered under either of two resource names, tried in this order. If
		// neither is found, the walk still lists the members, but without placed registers.
		psValue = FindResourceRecord(*sProgram.registry, MakeResourceName(sRecord.symbolId, true, false));
		if (psValue == nullptr)
		{
			psValue = FindResourceRecord(*sProgram.registry, MakeResourceName(sRecord.symbolId, false, false));
		}
	}
	// Sampler members are numbered from the record's first sampler slot.
	ElementWalk sWalk{&sRecord, &sEntry, {}, {}, sRecord.samplerBase};
	// Walk and AddLeaf report trouble only by counting an internal error, so the count before and
	// after the walk tells whether the list is complete.
	const uint32_t ui32Errors =
		CompileMessageList(sProgram.state) != nullptr ? CompileMessageList(sProgram.state)->ui32InternalErrorCount : 0;
	/* A block entry describes one instance: its elements start at its
	 * members. */
	const uint32_t ui32FirstDim = sEntry.block != nullptr ? sType.ui32ArrayDimensionCount : 0;
	Walk(sWalk, sType, ui32FirstDim, 0, sEntry.pszName, "", psValue, 0, false);
	const bool bFailed = CompileMessageList(sProgram.state) != nullptr &&
	                     CompileMessageList(sProgram.state)->ui32InternalErrorCount != ui32Errors;
	if (!bFailed)
	{
		GiveMemberLocations(sEntry, sWalk.asMembers);
	}
	if (!sWalk.asMembers.empty() && !bFailed)
	{
		sEntry.members = static_cast<GLSLInterfaceEntry *>(malloc(sWalk.asMembers.size() * sizeof(GLSLInterfaceEntry)));
		if (sEntry.members != nullptr)
		{
			// The byte copy moves ownership of the strings and arrays to the parent entry;
			// returning right here keeps the loop below from freeing them.
			memcpy(sEntry.members, sWalk.asMembers.data(), sWalk.asMembers.size() * sizeof(GLSLInterfaceEntry));
			sEntry.memberCount = static_cast<uint32_t>(sWalk.asMembers.size());
			return true;
		}
		CountInternalError(sProgram.state);
	}
	for (GLSLInterfaceEntry &sMember : sWalk.asMembers)
	{
		free(sMember.pszName);
		free(sMember.pszTypeName);
		free(sMember.arrayDims);
		free(sMember.layouts);
	}
	// With no members and no error there was nothing to list, which is a success. Any other path
	// to this point has lost the members.
	return sWalk.asMembers.empty() && !bFailed;
}

// Builds the entry in the next unused slot of the array. NULL means either a counted error or a
// further instance of a listed block that was merged into its node; in both cases the caller has
// no entry to expand.
GLSLInterfaceEntry *EntryBuilder::Create(GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol,
                                         uint32_t ui32Storage)
{
	const GLSLFullySpecifiedType &sType = sSymbol.sType;
	const char *pszName = GetSymbolNameById(sProgram.symbols, sRecord.symbolId);
	const char *pszStructName = sType.eTypeSpecifier == GLSL_TYPE_STRUCT && sType.ui32NamedTypeId != 0
	                                ? GetSymbolNameById(sProgram.symbols, sType.ui32NamedTypeId)
	                                : nullptr;
	const bool bBlock =
		sType.eTypeSpecifier == GLSL_TYPE_STRUCT && (sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0;
	if (bBlock && ui32Storage >= GLSL_STORAGE_PIXEL_LOCAL && ui32Storage <= GLSL_STORAGE_BUFFER &&
	    pszStructName != nullptr)
	{
		/* A second instance of a block widens the first one's node. */
		const char *pszAt = strchr(pszStructName, '@');
		const size_t uLength = pszAt != nullptr ? static_cast<size_t>(pszAt - pszStructName) : strlen(pszStructName);
		// Block entries carry the block's type name, so another variable of the same block is
		// found by storage and name. If the node counts 2 instances and this one uses 3, the count
		// becomes 3; the active count follows only when this instance is used.
		for (uint32_t i = 0; i < sInfo.ui32EntryCount; i++)
		{
			GLSLInterfaceEntry &sOther = sInfo.psEntries[i];
			if (sOther.block != nullptr && sOther.storage == ui32Storage && sOther.pszName != nullptr &&
			    strlen(sOther.pszName) == uLength && strncmp(sOther.pszName, pszStructName, uLength) == 0)
			{
				GLSLInterfaceBlockNode &sNode = *sOther.block;
				const int32_t i32Size = std::max(sRecord.usedArraySize, 1);
				sNode.instanceCount = std::max(sNode.instanceCount, i32Size);
				if ((sRecord.flags & GLSL_VARIABLE_INACTIVE) == 0)
				{
					sNode.activeInstances = std::max(sNode.activeInstances, i32Size);
				}
				return nullptr;
			}
		}
	}
	GLSLInterfaceEntry &sEntry = sInfo.psEntries[sInfo.ui32EntryCount];
	sEntry = GLSLInterfaceEntry{};
	// A block is listed by its type name and not by its instance name, which the search above
	// depends on. Vertex outputs without output memory lose the part from "@" on; the remaining
	// names are kept whole.
	if (bBlock && pszStructName != nullptr)
	{
		sEntry.pszName = CopyBaseText(pszStructName);
	}
	else if (sRecord.builtinId == kPrimitiveIdAlias)
	{
		sEntry.pszName = CopyBaseText("gl_PrimitiveID");
	}
	else if (pszName != nullptr && ui32Storage == GLSL_STORAGE_VERTEX_OUT && !sProgram.outputMemory)
	{
		sEntry.pszName = CopyBaseText(pszName);
	}
	else if (pszName != nullptr)
	{
		sEntry.pszName = CopyText(pszName, strlen(pszName));
	}
	if (sEntry.pszName == nullptr)
	{
		CountInternalError(sProgram.state);
		return nullptr;
	}
	if (pszStructName != nullptr && !bBlock)
	{
		sEntry.pszTypeName = CopyBaseText(pszStructName);
	}
	// Fill and AttachBlock choose by this storage and not by the symbol's, because the caller may
	// have replaced it.
	sEntry.storage = ui32Storage;
	sInfo.ui32EntryCount++;
	if (!Fill(sRecord, sSymbol, sEntry))
	{
		// Gives the slot back and clears it, so the next record starts with an empty entry and no
		// freed pointer is left in it.
		sInfo.ui32EntryCount--;
		free(sEntry.pszName);
		free(sEntry.pszTypeName);
		free(sEntry.layouts);
		free(sEntry.arrayDims);
		free(sEntry.subroutines);
		free(sEntry.symbolString);
		sEntry = GLSLInterfaceEntry{};
		return nullptr;
	}
	return &sEntry;
}

/* A subroutine function is listed as a subroutine of its return type,
 * with the subroutine types it implements. */
void EntryBuilder::CreateSubroutine(GLSLVariableRecord &sRecord, const GLSLFunctionSymbol &sFunction)
{
	const char *pszName = GetSymbolNameById(sProgram.symbols, sRecord.symbolId);
	// A function without a name, or with one that starts with "@", gets no entry; cutting it at
	// the "@" would leave it empty.
	if (pszName == nullptr || pszName[0] == '@')
	{
		return;
	}
	// Create expects a variable, so the function is presented as one: its return type with
	// subroutine storage and no array. Its subroutine types travel in the field for subroutine
	// function ids, from which Fill copies them, so the pointer is only borrowed.
	GLSLVariableSymbol sTemporary{};
	sTemporary.eKind = GLSL_SYMBOL_VARIABLE;
	sTemporary.sType = sFunction.sReturnType;
	sTemporary.sType.eStorageQualifier = GLSL_STORAGE_SUBROUTINE;
	sTemporary.eArrayState = 1;
	sTemporary.i32OuterArraySize = -1;
	sTemporary.ui32SubroutineFunctionCount = sFunction.ui32SubroutineTypeCount;
	sTemporary.pui32SubroutineFunctionIds = sFunction.pui32SubroutineTypeIds;
	GLSLInterfaceEntry *psEntry = Create(sRecord, sTemporary, GLSL_STORAGE_SUBROUTINE);
	if (psEntry != nullptr && strchr(psEntry->pszName, '@') != nullptr)
	{
		*strchr(psEntry->pszName, '@') = '\0';
	}
}

/* The initial values of a uniform go into the default and the constant
 * image at the variable's components. */
void EntryBuilder::Scatter(const GLSLVariableRecord &sRecord, const GLSLVariableSymbol &sSymbol)
{
	// Opaque types have no words in the images. The offset test also keeps the subtraction below
	// from wrapping around when the variable lies past the end.
	if (!sRecord.placed || sSymbol.pvConstantValue == nullptr || IsOpaqueSpecifier(sSymbol.sType.eTypeSpecifier) ||
	    sRecord.componentOffset >= sInfo.constantWordCount)
	{
		return;
	}
	const uint32_t ui32Elements = std::max(sRecord.usedArraySize, 1);
	// Words left from the variable to the end of the image; the scatter drops writes beyond it.
	const uint32_t ui32Words = sInfo.constantWordCount - sRecord.componentOffset;
	const auto *pui32Values = static_cast<const uint32_t *>(sSymbol.pvConstantValue);
	const uint32_t ui32Count = std::min<uint32_t>(sRecord.componentCount, 4);
	// A record without a stride steps by four components per element.
	const uint32_t ui32Stride = sRecord.stride != 0 ? sRecord.stride : 4;
	const uint32_t ui32Available = sSymbol.ui32DataSize / 4;
	/* Never read more values than the constant holds. */
	const uint32_t ui32Limit = std::min(ui32Elements, ui32Count == 0 ? 0 : ui32Available / ui32Count);
	ScatterInitialValues(pui32Values, ui32Count, sRecord.writeMask, ui32Limit, ui32Stride,
	                     reinterpret_cast<uint32_t *>(sInfo.defaultImage) + sRecord.componentOffset, ui32Words);
	ScatterInitialValues(pui32Values, ui32Count, sRecord.writeMask, ui32Limit, ui32Stride,
	                     reinterpret_cast<uint32_t *>(sInfo.constantImage) + sRecord.componentOffset, ui32Words);
}

// Enlarges both images by the same number of zeroed words and keeps the old contents. Both new
// buffers are allocated before either old one is freed, so a failure leaves the info unchanged.
// The old buffers are released, so pointers into them must not be kept across the call.
bool GrowConstantImages(GLSLCompilerPrivateState *psState, GLSLProgramInterfaceInfo &sInfo, uint32_t ui32Extra)
{
	if (ui32Extra == 0)
	{
		return true;
	}
	const uint32_t ui32Words = sInfo.constantWordCount + ui32Extra;
	// One word beyond the counted size is allocated and left out of constantWordCount.
	auto *pui8Constant = static_cast<uint8_t *>(calloc(ui32Words + 1, sizeof(uint32_t)));
	auto *pi32Default = static_cast<int32_t *>(calloc(ui32Words + 1, sizeof(int32_t)));
	if (pui8Constant == nullptr || pi32Default == nullptr)
	{
		free(pui8Constant);
		free(pi32Default);
		return CountInternalError(psState);
	}
	memcpy(pui8Constant, sInfo.constantImage, sInfo.constantWordCount * sizeof(uint32_t));
	memcpy(pi32Default, sInfo.defaultImage, sInfo.constantWordCount * sizeof(int32_t));
	free(sInfo.constantImage);
	free(sInfo.defaultImage);
	sInfo.constantImage = pui8Constant;
	sInfo.defaultImage = pi32Default;
	sInfo.constantWordCount = ui32Words;
	return true;
}

/* How many members from m on form one run of array elements: a member
 * named "...[0]" takes the following ones that end in "]" and agree with
 * it up to its last letter. */
uint32_t MergedElementRun(const GLSLInterfaceEntry &sEntry, uint32_t m)
{
	// Walk writes a two-dimensional member as separate names: "v.a[0]" and "v.a[1]" agree up to
	// the last letter, "v.a", and form a run of 2; a following "v.b" ends it. A name other than
	// "...[0]" stands alone with a run of 1.
	const char *pszFirst = sEntry.members[m].pszName;
	const size_t uLength = strlen(pszFirst);
	if (uLength < 4 || strcmp(pszFirst + uLength - 3, "[0]") != 0)
	{
		return 1;
	}
	size_t uLetter = uLength;
	while (uLetter > 0 && !isalpha(static_cast<unsigned char>(pszFirst[uLetter - 1])))
	{
		uLetter--;
	}
	uint32_t ui32Run = 1;
	for (uint32_t k = m + 1; k < sEntry.memberCount; k++)
	{
		const char *pszName = sEntry.members[k].pszName;
		const size_t uOther = strlen(pszName);
		if (uOther == 0 || pszName[uOther - 1] != ']' || uOther < uLetter || strncmp(pszName, pszFirst, uLetter) != 0)
		{
			break;
		}
		ui32Run++;
	}
	return ui32Run;
}

/* The output registers each active vertex output covers, found through
 * its varying slots; a missing slot ends the ranges (those added stay). */
bool AddVaryingOutputRanges(GLSLPlacementProgram &sProgram, GLSLProgramInterfaceInfo &sInfo)
{
	GLSLRangeList &sRanges = sProgram.desc->fourthRanges;
	auto FindSlot = [&](uint32_t ui32Slot) -> const GLSLVaryingSlot *
	{
		auto sFound = sProgram.varyingSlots.find(ui32Slot);
		return sFound != sProgram.varyingSlots.end() ? &sFound->second : nullptr;
	};
	for (uint32_t i = 0; i < sInfo.ui32EntryCount; i++)
	{
		GLSLInterfaceEntry &sEntry = sInfo.psEntries[i];
		if (sEntry.storage != GLSL_STORAGE_VERTEX_OUT || (sEntry.ui8Flags & GLSL_ENTRY_INACTIVE) != 0)
		{
			continue;
		}
		const uint32_t ui32Builtin = static_cast<uint32_t>(sEntry.builtinId);
		const bool bUserRange = ui32Builtin == 0 || ui32Builtin == 61 || ui32Builtin == 62 || ui32Builtin == 65 ||
		                        ui32Builtin == kClipDistance;
		// Ordinary outputs and four built-ins are addressed by slot numbers derived from their
		// component offset; the other built-ins further down use their register offset as the slot
		// number itself.
		if (bUserRange)
		{
			// Four components make a slot and the numbering starts at 1, so offset 8 gives slot 8
			// / 4 + 1 = 3.
			sEntry.varyingLocation = static_cast<int32_t>(sEntry.registerOffset / 4 + 1);
			/* One range for the output, or one per member of an output
			 * listed member by member. */
			std::vector<std::pair<uint32_t, uint32_t>> asRanges;
			if ((sEntry.ui8Flags & GLSL_ENTRY_PER_MEMBER) != 0)
			{
				for (uint32_t m = 0; m < sEntry.memberCount; m++)
				{
					const GLSLInterfaceEntry &sMember = sEntry.members[m];
					// Elements of a run are packed together, so they are rounded up once. Four
					// one-component elements need (1 * 4 + 3) / 4 = 1 slot, where rounding each
					// alone would ask for four.
					const uint32_t ui32Run = MergedElementRun(sEntry, m);
					uint32_t ui32Elements = 0;
					for (uint32_t k = m; k < m + ui32Run; k++)
					{
						ui32Elements += std::max(sEntry.members[k].arraySize, 1u);
					}
					asRanges.emplace_back(sMember.registerOffset / 4 + 1,
					                      (sMember.componentCount * ui32Elements + 3) / 4);
					// Skips the members just merged; the loop's own increment takes the last step.
					m += ui32Run - 1;
				}
			}
			else
			{
				// A listed block's entry describes one instance, so the number of instances comes
				// from its node; other outputs use their element count.
				const uint32_t ui32Instances = sEntry.block != nullptr && sEntry.block->entryIsListed
				                                   ? static_cast<uint32_t>(std::max(sEntry.block->instanceCount, 1))
				                                   : sEntry.elementCount;
				asRanges.emplace_back(static_cast<uint32_t>(sEntry.varyingLocation),
				                      (sEntry.componentCount * ui32Instances + 3) / 4);
			}
			for (const auto &sRange : asRanges)
			{
				// The slots of a range are taken to lie one after another from the first slot's
				// register. Slots of sizes 4 and 2 with the first at register 10 add the range
				// from 10 to 16. A sum of 0 or a negative first register adds nothing.
				uint32_t ui32Sum = 0;
				for (uint32_t s = sRange.first; s < sRange.first + sRange.second; s++)
				{
					const GLSLVaryingSlot *psSlot = FindSlot(s);
					if (psSlot == nullptr)
					{
						return CountInternalError(sProgram.state);
					}
					ui32Sum += psSlot->ui32Size;
				}
				const GLSLVaryingSlot *psFirst = FindSlot(sRange.first);
				if (ui32Sum != 0 && psFirst != nullptr && psFirst->i32Register >= 0)
				{
					const uint32_t ui32Register = static_cast<uint32_t>(psFirst->i32Register);
					if (!AppendRegisterRange(sProgram.state, sRanges, nullptr, 0, ui32Register, ui32Register + ui32Sum))
					{
						return false;
					}
				}
			}
			continue;
		}
		sEntry.varyingLocation = static_cast<int32_t>(sEntry.registerOffset);
		sEntry.columnSize = 0;
		// The first dimension comes from arraySize, which may be trimmed to its use, and the inner
		// ones from their declared sizes, counted as at least 1.
		uint32_t ui32Size = sEntry.arraySize * sEntry.componentCount;
		for (uint32_t d = 1; d < sEntry.arrayDimCount; d++)
		{
			ui32Size *= static_cast<uint32_t>(std::max(sEntry.arrayDims[d], 1));
		}
		// Tested before the slot lookup, so an output without components may lack a slot without
		// causing an error.
		if (ui32Size == 0)
		{
			continue;
		}
		const GLSLVaryingSlot *psSlot = FindSlot(sEntry.registerOffset);
		if (psSlot == nullptr)
		{
			return CountInternalError(sProgram.state);
		}
		if (psSlot->i32Register >= 0)
		{
			const uint32_t ui32Register = static_cast<uint32_t>(psSlot->i32Register);
			if (!AppendRegisterRange(sProgram.state, sRanges, nullptr, 0, ui32Register, ui32Register + ui32Size))
			{
				return false;
			}
		}
	}
	return true;
}

} // namespace

// Spreads tightly packed source values over masked, strided destination words. With 3 components,
// mask 101 in binary, stride 4 and two elements, the values 7, 8, 9, 6 go to words 0, 2, 4 and 6.
// Masked-out components use up no source value. The result is the number of values read.
uint32_t ScatterInitialValues(const uint32_t *pui32Values, uint32_t ui32ComponentCount, uint32_t ui32WriteMask,
                              uint32_t ui32ElementCount, uint32_t ui32Stride, uint32_t *pui32Destination,
                              uint32_t ui32DestinationWords)
{
	uint32_t ui32Read = 0;
	uint32_t ui32Base = 0;
	for (uint32_t e = 0; e < ui32ElementCount; e++, ui32Base += ui32Stride)
	{
		for (uint32_t j = 0; j < ui32ComponentCount; j++)
		{
			if (((ui32WriteMask >> j) & 1u) == 0)
			{
				continue;
			}
			const uint32_t ui32Value = pui32Values[ui32Read++];
			// A value past the end is dropped but still counts as read, so later values stay
			// aligned with their components.
			if (ui32Base + j < ui32DestinationWords)
			{
				pui32Destination[ui32Base + j] = ui32Value;
			}
		}
	}
	return ui32Read;
}

// Finds the highest component any vertex output reaches. A single output at offset 4 with 3
// components ends at 7; three elements at offset 8 with stride 4 end at 8 + 12 = 20. An unused
// output counts as 4, and so does a list without vertex outputs.
uint32_t ComputeOutputExtent(uint32_t ui32EntryCount, const GLSLInterfaceEntry *psEntries, bool bExact)
{
	uint32_t ui32Largest = 0;
	for (uint32_t i = 0; i < ui32EntryCount; i++)
	{
		const GLSLInterfaceEntry &sEntry = psEntries[i];
		if (sEntry.storage != GLSL_STORAGE_VERTEX_OUT)
		{
			continue;
		}
		uint32_t ui32End = 4;
		if ((sEntry.ui8Flags & GLSL_ENTRY_INACTIVE) == 0)
		{
			ui32End = sEntry.elementCount < 2
			              ? sEntry.registerOffset + sEntry.componentCount
			              : sEntry.registerOffset + sEntry.elementCount * static_cast<uint32_t>(sEntry.elementStride);
		}
		ui32Largest = std::max(ui32Largest, ui32End);
	}
	if (ui32Largest == 0)
	{
		return 4;
	}
	// Rounds up to a multiple of four unless the exact value is wanted: 7 becomes 8, while 8 stays
	// 8.
	return bExact ? ui32Largest : (ui32Largest + 3) & ~3u;
}

// Runs in a fixed order: the images grow first because Scatter writes into them, then the entries
// are built, and the output ranges follow from the finished entries.
bool BuildInterfaceEntries(GLSLPlacementProgram &sProgram, uint32_t ui32LayerSymbolId,
                           uint32_t ui32ViewportIndexSymbolId, GLSLProgramInterfaceInfo *psInfo)
{
	GLSLProgramInterfaceInfo &sInfo = *psInfo;
	// Adds one word for each recorded sampler slot behind the existing constants.
	if (!GrowConstantImages(sProgram.state, sInfo, static_cast<uint32_t>(sProgram.samplerSlots.size())))
	{
		return false;
	}
	if (!sProgram.variables.empty())
	{
		// A record yields at most one entry, so the number of variables is enough room and the
		// array never has to grow.
		sInfo.psEntries =
			static_cast<GLSLInterfaceEntry *>(calloc(sProgram.variables.size(), sizeof(GLSLInterfaceEntry)));
		if (sInfo.psEntries == nullptr)
		{
			return CountInternalError(sProgram.state);
		}
	}
	EntryBuilder sBuilder(sProgram, sInfo);
	for (const std::unique_ptr<GLSLVariableRecord> &psRecord : sProgram.variables)
	{
		GLSLVariableRecord &sRecord = *psRecord;
		const auto *psSymbol = static_cast<const GLSLVariableSymbol *>(
			sProgram.symbols != nullptr ? GetSymbolDataById(sProgram.symbols, sRecord.symbolId) : nullptr);
		// A record without symbol data counts an internal error, and the remaining records are
		// still handled.
		if (psSymbol == nullptr)
		{
			CountInternalError(sProgram.state);
			continue;
		}
		if (psSymbol->eKind == GLSL_SYMBOL_FUNCTION)
		{
			sBuilder.CreateSubroutine(sRecord, *reinterpret_cast<const GLSLFunctionSymbol *>(psSymbol));
			continue;
		}
		if (psSymbol->eKind != GLSL_SYMBOL_VARIABLE)
		{
			continue;
		}
		uint32_t ui32Storage = psSymbol->sType.eStorageQualifier;
		// Some built-ins, and the two given symbols, act as a shader input or output whatever
		// storage they were declared with. The replaced storage is what Keeps, Create and the
		// range code see, so it has to be settled before them.
		if (sRecord.builtinId == 4)
		{
			ui32Storage = GLSL_STORAGE_FRAGMENT_IN;
		}
		else if (sRecord.builtinId == 8 || sRecord.builtinId == 160)
		{
			ui32Storage = GLSL_STORAGE_FRAGMENT_OUT;
		}
		else if (sRecord.symbolId == ui32LayerSymbolId && sProgram.shaderKind == GLSL_SHADER_FRAGMENT)
		{
			ui32Storage = GLSL_STORAGE_FRAGMENT_IN;
		}
		else if (sRecord.symbolId == ui32ViewportIndexSymbolId && sProgram.shaderKind == GLSL_SHADER_GEOMETRY)
		{
			ui32Storage = GLSL_STORAGE_VERTEX_OUT;
		}
		// Unused variables with these two ids skip the filter and get the constant register type;
		// Keeps could otherwise drop them.
		if ((sRecord.builtinId == 115 || sRecord.builtinId == 116) && (sRecord.flags & GLSL_VARIABLE_INACTIVE) != 0)
		{
			sRecord.registerType = GLSL_REGISTER_CONST;
		}
		else if (!sBuilder.Keeps(sRecord, ui32Storage, ui32LayerSymbolId, ui32ViewportIndexSymbolId))
		{
			continue;
		}
		// Storages from SHARED on, except SPEC_TEMP, and records marked static const are listed.
		// The rest passed the filter but contribute values at most.
		if ((ui32Storage >= GLSL_STORAGE_SHARED && ui32Storage != GLSL_STORAGE_SPEC_TEMP) ||
		    (sRecord.flags & GLSL_VARIABLE_STATIC_CONST) != 0)
		{
			GLSLInterfaceEntry *psEntry = sBuilder.Create(sRecord, *psSymbol, ui32Storage);
			// NULL also covers a block instance merged into an earlier entry, which needs neither
			// members nor values of its own.
			if (psEntry != nullptr)
			{
				sBuilder.ExpandMembers(sRecord, *psSymbol, *psEntry);
				sBuilder.Scatter(sRecord, *psSymbol);
			}
		}
		else
		{
			/* A const global gives its values to the images but no entry. */
			sBuilder.Scatter(sRecord, *psSymbol);
		}
	}
	// An empty list is represented by a NULL array with count 0.
	if (sInfo.ui32EntryCount == 0)
	{
		free(sInfo.psEntries);
		sInfo.psEntries = nullptr;
	}
	// Without output memory the ranges come from the varying slots entry by entry; with it, a
	// vertex or evaluation shader gets one range from 0 to its extent, and other shader kinds add
	// none here.
	if (!sProgram.outputMemory)
	{
		return AddVaryingOutputRanges(sProgram, sInfo);
	}
	if (sProgram.shaderKind == GLSL_SHADER_VERTEX || sProgram.shaderKind == GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		const uint32_t ui32Extent = ComputeOutputExtent(sInfo.ui32EntryCount, sInfo.psEntries, sProgram.exactExtent);
		// The driver field holds the extent plus one, while the range uses the extent itself: an
		// extent of 8 stores 9 and adds the range from 0 to 8.
		sProgram.state->sDriver.ui32OutputExtent = ui32Extent + 1;
		return AppendRegisterRange(sProgram.state, sProgram.desc->fourthRanges, nullptr, 0, 0, ui32Extent);
	}
	return true;
}
