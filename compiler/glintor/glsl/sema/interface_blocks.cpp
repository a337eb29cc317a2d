/*
 * Checks the declarations of GLSL structs and interface blocks and enters them in the symbol
 * table. For a block, CheckInterfaceBlockMembers must come before BuildStructOrBlockType, because
 * it rewrites the member types in place with the storage, precision and layout entries that the
 * builder reads. The builder collects the members in a temporary record and hands it to
 * DeclareStructOrBlockType, which checks the name and adds the type, plus a constructor for a
 * plain struct. A shader's gl_PerVertex takes another path and trims the built-in block instead of
 * adding a new one.
 */
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/irgen/value_format.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/parser.h"
#include "glsl/scan/token.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/version_gating.h"

namespace
{

bool Row(const GLSLParseContext *psContext, uint32_t ui32Row)
{
	return IsVersionRowAvailable(psContext, ui32Row);
}

// Takes the extension state by a pointer it may write through, unlike Row. The version row is
// therefore tested first where both apply, and the extension is looked at when the version alone
// is not enough.
bool Ext(GLSLParseContext *psContext, uint32_t ui32Extension)
{
	return TestAndMarkExtension(ui32Extension, &psContext->sExtensions);
}

// One of the six is enough. The geometry and tessellation extensions count too, since those stages
// pass their data through in and out blocks.
bool IsIoBlockExtensionEnabled(GLSLParseContext *psContext)
{
	return Ext(psContext, GLSL_EXT_EXT_SHADER_IO_BLOCKS) || Ext(psContext, GLSL_EXT_OES_SHADER_IO_BLOCKS) ||
	       Ext(psContext, GLSL_EXT_EXT_GEOMETRY_SHADER) || Ext(psContext, GLSL_EXT_OES_GEOMETRY_SHADER) ||
	       Ext(psContext, GLSL_EXT_EXT_TESSELLATION_SHADER) || Ext(psContext, GLSL_EXT_OES_TESSELLATION_SHADER);
}

bool IsGlobalScope(const GLSLSymbolTable *psTable)
{
	// Levels below the global one also count as global, which covers declarations made before the
	// shader's own scope is opened.
	return psTable->ui32ScopeLevel <= psTable->ui32GlobalLevel;
}

bool HasLayoutId(const GLSLLayoutNode *psList, uint32_t eId)
{
	for (const GLSLLayoutNode *psNode = psList; psNode != nullptr; psNode = psNode->psNext)
	{
		if (psNode->eId == eId)
		{
			return true;
		}
	}
	return false;
}

/* Copies of the block's accepted qualifiers (without binding for uniform and
 * buffer blocks) followed by the member's own list. */
GLSLLayoutNode *InheritBlockLayout(GLSLTokenStream *psBuilder, GLSLParseContext *psContext, const GLSLLayoutNode *psBlock,
                                   uint32_t eStorage, GLSLLayoutNode *psOwn)
{
	// A binding names the buffer behind the whole block, so it has no meaning on a single member.
	// For other storages it is copied like the rest.
	const bool bDropBinding = eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_BUFFER;
	GLSLLayoutNode *psHead = nullptr;
	// ppsTail points at the link to fill next, so an empty block list needs no special case: the
	// result is then psOwn itself.
	GLSLLayoutNode **ppsTail = &psHead;
	for (const GLSLLayoutNode *psNode = psBlock; psNode != nullptr; psNode = psNode->psNext)
	{
		if (bDropBinding && psNode->eId == GLSL_LAYOUT_BINDING)
		{
			continue;
		}
		// The block's nodes are shared by its members. Linking psOwn to the originals would chain
		// one member's qualifiers into the next member's list, so the nodes are copied.
		GLSLLayoutNode *psCopy = static_cast<GLSLLayoutNode *>(AllocParserScratch(psBuilder, sizeof(GLSLLayoutNode)));
		if (psCopy == nullptr)
		{
			CountInternalError(ParsePrivateState(psContext));
			// The list built so far is still closed with psOwn below, so the caller gets a shorter
			// but well-formed list along with the counted internal error.
			break;
		}
		*psCopy = *psNode;
		psCopy->psNext = nullptr;
		*ppsTail = psCopy;
		ppsTail = &psCopy->psNext;
	}
	*ppsTail = psOwn;
	// For a uniform block with {binding, std140} and a member with {offset} the result is {std140,
	// offset}: block entries first, the member's own after them.
	return psHead;
}

/* The value-format code of a member, or of the first member of a nested
 * struct; false when the member has none (an opaque type). */
bool MemberFormatCode(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable,
                      const GLSLFullySpecifiedType &sType, uint16_t *pui16Code)
{
	const GLSLFullySpecifiedType *psType = &sType;
	// Descends through first members, so a struct whose first member is a struct with a leading
	// vec4 is judged by that vec4. The depth limit bounds the walk.
	for (uint32_t ui32Depth = 0; psType->eTypeSpecifier == GLSL_TYPE_STRUCT && ui32Depth < 64; ui32Depth++)
	{
		const GLSLStructSymbol *psStruct =
			static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psTable, psType->ui32NamedTypeId));
		if (psStruct == nullptr || psStruct->eKind != GLSL_SYMBOL_STRUCT || psStruct->ui32MemberCount == 0)
		{
			return false;
		}
		psType = &psStruct->psMembers[0].sVariable.sType;
	}
	const GLSLTypeSpecifierInfo &sInfo = TypeInfo(psType->eTypeSpecifier);
	// Booleans are let through by name because they are not arithmetic but still have a format;
	// what remains is refused.
	if (sInfo.ui8Arithmetic == 0 && sInfo.eBaseType != GLSL_TYPE_BOOL)
	{
		return false;
	}
	const bool bInteger = sInfo.eBaseType == GLSL_TYPE_INT || sInfo.eBaseType == GLSL_TYPE_UINT;
	*pui16Code = GetValueFormatCode(psPrivate, psType->ePrecision, (psType->ui32AuxiliaryFlags & 0x04u) != 0, bInteger);
	return true;
}

// Collects facts about one member as flags. BuildStructOrBlockType ORs them into the struct's
// record, and CheckInterfaceBlockMembers uses them to find samplers and doubles hidden in nested
// structs.
uint32_t MemberFlags(GLSLSymbolTable *psTable, const GLSLFullySpecifiedType &sType)
{
	uint32_t ui32Flags = 0;
	const uint32_t eType = sType.eTypeSpecifier;
	if ((eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_SAMPLER) ||
	    (eType >= GLSL_TYPE_FIRST_IMAGE && eType <= GLSL_TYPE_LAST_IMAGE))
	{
		ui32Flags |= GLSL_STRUCT_FLAG_OPAQUE;
	}
	if (eType >= GLSL_TYPE_INT && eType <= GLSL_TYPE_UVEC4)
	{
		ui32Flags |= GLSL_STRUCT_FLAG_INTEGER;
	}
	// Testing the base type catches double vectors and matrices as well as the scalar.
	if (TypeInfo(eType).eBaseType == GLSL_TYPE_DOUBLE)
	{
		ui32Flags |= GLSL_STRUCT_FLAG_DOUBLE;
	}
	if (eType == GLSL_TYPE_STRUCT)
	{
		ui32Flags |= GLSL_STRUCT_FLAG_NESTED_STRUCT;
		const GLSLStructSymbol *psNested =
			static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psTable, sType.ui32NamedTypeId));
		if (psNested != nullptr && psNested->eKind == GLSL_SYMBOL_STRUCT)
		{
			// One lookup is enough at any depth, because the nested struct's flags were gathered
			// the same way when it was built. Flags that describe the nested struct as a whole,
			// such as mixed formats, are left behind.
			ui32Flags |= psNested->ui32Flags & (GLSL_STRUCT_FLAG_OPAQUE | GLSL_STRUCT_FLAG_INTEGER |
			                                    GLSL_STRUCT_FLAG_ARRAY | GLSL_STRUCT_FLAG_DOUBLE);
		}
	}
	if (sType.ui32ArrayDimensionCount != 0)
	{
		ui32Flags |= GLSL_STRUCT_FLAG_ARRAY;
	}
	return ui32Flags;
}

/* The temporary record a struct is built in: member names and the member
 * array are owned, the member types' lists are parser scratch. */
void FreeBuiltMembers(GLSLStructSymbol *psStruct)
{
	for (uint32_t i = 0; i < psStruct->ui32MemberCount; i++)
	{
		free(psStruct->psMembers[i].pszName);
	}
	free(psStruct->psMembers);
	// Clearing the pointer and the count makes a second call on the same record harmless.
	psStruct->psMembers = nullptr;
	psStruct->ui32MemberCount = 0;
}

// Sizes are compared as stored, so an unsized dimension matches another one only if both hold the
// same value.
bool SameArrayShape(const GLSLFullySpecifiedType &sA, const GLSLFullySpecifiedType &sB)
{
	if (sA.ui32ArrayDimensionCount != sB.ui32ArrayDimensionCount)
	{
		return false;
	}
	for (uint32_t i = 0; i < sA.ui32ArrayDimensionCount; i++)
	{
		if (sA.pi32ArraySizes[i] != sB.pi32ArraySizes[i])
		{
			return false;
		}
	}
	return true;
}

// Entries are compared by position, including those that are not set, so two lists with the same
// qualifiers in a different order count as different.
bool SameLayoutEntries(const GLSLFullySpecifiedType &sA, const GLSLFullySpecifiedType &sB)
{
	if (sA.ui32LayoutEntryCount != sB.ui32LayoutEntryCount)
	{
		return false;
	}
	for (uint32_t i = 0; i < sA.ui32LayoutEntryCount; i++)
	{
		const GLSLLayoutEntry &sX = sA.psLayoutEntries[i];
		const GLSLLayoutEntry &sY = sB.psLayoutEntries[i];
		if (sX.ui8Set != sY.ui8Set || sX.eLayoutId != sY.eLayoutId || sX.i32Value != sY.i32Value)
		{
			return false;
		}
	}
	return true;
}

// An unknown name, or a name that belongs to something other than a variable, counts as not used.
// The kind is tested before the usage flags because the lookup may return another sort of symbol.
bool IsVariableUsed(GLSLSymbolTable *psTable, const char *pszName)
{
	const GLSLVariableSymbol *psVariable =
		static_cast<const GLSLVariableSymbol *>(FindSymbolByName(psTable, pszName, nullptr, false));
	return psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE &&
	       (psVariable->ui32UsageFlags & GLSL_VARIABLE_FLAG_USED_MASK) != 0;
}

/* Removes a released variable from the table's declared-variable list. */
void ForgetDeclaredVariable(GLSLSymbolTable *psTable, uint32_t ui32Id)
{
	for (uint32_t i = 0; i < psTable->ui32DeclaredVariableCount; i++)
	{
		if (psTable->pui32DeclaredVariables[i] == ui32Id)
		{
			// The slot is zeroed instead of removed, so the count and the positions of the other
			// ids do not change.
			psTable->pui32DeclaredVariables[i] = 0;
		}
	}
}

/* A shader's redeclaration of the built-in block gl_PerVertex: 1 when it is
 * accepted (*pui32Id is the built-in block), 0 after an error. */
bool RedeclarePerVertexBlock(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *psContext,
                             GLSLSymbolTable *psBuiltIns, const GLSLToken *psToken, const char *pszName,
                             GLSLStructSymbol *psStruct, uint32_t *pui32Id)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	const uint32_t eStorage = psStruct->eStorageQualifier;
	// Builds the same internal name as DeclareStructOrBlockType. The storage keyword in it selects
	// between the built-in input block and output block, which share the name gl_PerVertex.
	OwnedName sInternal{FormatNewName("%s@%s@struct_def", pszName, GetBlockStorageKeyword(psPrivate, eStorage))};
	uint32_t ui32BlockId = 0;
	GLSLStructSymbol *psBuiltIn =
		sInternal.psz != nullptr
			? static_cast<GLSLStructSymbol *>(FindSymbolByName(psBuiltIns, sInternal.psz, &ui32BlockId, false))
			: nullptr;
	if (psBuiltIn == nullptr || psBuiltIn->eKind != GLSL_SYMBOL_STRUCT)
	{
		return CountInternalError(psPrivate);
	}
	const bool bInput = eStorage == GLSL_STORAGE_TESS_EVALUATION_IN || eStorage == GLSL_STORAGE_FRAGMENT_IN ||
	                    eStorage == GLSL_STORAGE_GEOMETRY_IN || eStorage == GLSL_STORAGE_TESS_CONTROL_IN;
	const char *pszInstance = bInput ? "gl_in" : "gl_out";
	const bool bInstanced = (psStruct->ui32Flags & GLSL_STRUCT_FLAG_INSTANCE_NAME) != 0;
	const bool bBuiltInInstanced = (psBuiltIn->ui32Flags & GLSL_STRUCT_FLAG_INSTANCE_NAME) != 0;
	// The two forms are not interchangeable: with an instance name the members are reached through
	// gl_in or gl_out, without one they are variables of their own.
	if (bInstanced != bBuiltInInstanced)
	{
		ReportError(psList, psToken, "'%s' : redeclaring %s instance name\n", pszName,
		            bBuiltInInstanced ? "requires" : "does not allow");
		return false;
	}
	// Remembers which source string the declaration came from; -1 stands for a declaration without
	// a token.
	const int32_t i32String = psToken != nullptr ? static_cast<int32_t>(psToken->ui32String) : -1;
	const bool bRedeclared = (psBuiltIn->ui32Flags & GLSL_STRUCT_FLAG_REDECLARED) != 0;
	// A second redeclaration in the same source string is an error. One from another string goes
	// on and must match the first, as checked below.
	if (bRedeclared && psBuiltIn->i32SourceString == i32String)
	{
		ReportError(psList, psToken, "'%s' : can only be redeclared in different shaders\n", pszName);
		return false;
	}
	const GLSLBuiltInPrecisions &sPrecisions = psPrivate->psCompilerContext->sBuiltInPrecisions;
	// The precisions chosen in the compiler context replace those written in the shader. This has
	// to happen before the members are merged, since precision is the one property copied from the
	// shader's record.
	for (uint32_t i = 0; i < psStruct->ui32MemberCount; i++)
	{
		GLSLStructMember &sMember = psStruct->psMembers[i];
		if (strcmp(sMember.pszName, "gl_Position") == 0)
		{
			sMember.sVariable.sType.ePrecision = sPrecisions.ePosition;
		}
		else if (strcmp(sMember.pszName, "gl_PointSize") == 0 && sPrecisions.ePointSize != 0)
		{
			sMember.sVariable.sType.ePrecision = sPrecisions.ePointSize;
		}
	}
	if (bRedeclared)
	{
		// By now the built-in block has already been cut down to the first redeclaration, so this
		// compares two shader declarations: same members in the same order, with equal types,
		// layouts and array shapes.
		bool bSame = psStruct->ui32MemberCount == psBuiltIn->ui32MemberCount;
		for (uint32_t i = 0; bSame && i < psStruct->ui32MemberCount; i++)
		{
			const GLSLFullySpecifiedType &sNew = psStruct->psMembers[i].sVariable.sType;
			const GLSLFullySpecifiedType &sOld = psBuiltIn->psMembers[i].sVariable.sType;
			bSame = strcmp(psStruct->psMembers[i].pszName, psBuiltIn->psMembers[i].pszName) == 0 &&
			        sNew.eTypeSpecifier == sOld.eTypeSpecifier && SameLayoutEntries(sNew, sOld) &&
			        SameArrayShape(sNew, sOld);
		}
		if (!bSame)
		{
			ReportError(psList, psToken, "'%s' : redeclare gl_PerVertx must be same in multiple shaders\n", pszName);
			return false;
		}
		*pui32Id = ui32BlockId;
		return true;
	}

	// Code that already used the block was checked against the old definition. With an instance
	// name one variable stands for the block; otherwise each member has to be looked up.
	bool bUsed = bInstanced ? IsVariableUsed(psBuiltIns, pszInstance) : false;
	for (uint32_t i = 0; !bInstanced && !bUsed && i < psBuiltIn->ui32MemberCount; i++)
	{
		bUsed = IsVariableUsed(psBuiltIns, psBuiltIn->psMembers[i].pszName);
	}
	if (bUsed)
	{
		ReportError(psList, psToken, "'%s' : can only be redeclared before being used\n", pszName);
		return false;
	}
	/* Each redeclared member must match a built-in one; aiMatch[i] is its index. */
	bool bSubset = psStruct->ui32MemberCount <= psBuiltIn->ui32MemberCount;
	// One extra element keeps the size above zero for a block without members, where calloc could
	// return null and look like a failed allocation.
	uint32_t *pui32Match = static_cast<uint32_t *>(calloc(psStruct->ui32MemberCount + 1u, sizeof(uint32_t)));
	if (pui32Match == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	for (uint32_t i = 0; bSubset && i < psStruct->ui32MemberCount; i++)
	{
		const GLSLFullySpecifiedType &sNew = psStruct->psMembers[i].sVariable.sType;
		bool bFound = false;
		for (uint32_t j = 0; !bFound && j < psBuiltIn->ui32MemberCount; j++)
		{
			const GLSLFullySpecifiedType &sOld = psBuiltIn->psMembers[j].sVariable.sType;
			// A layout entry on the new member rules out a match. CheckInterfaceBlockMembers
			// clears the entries of gl_PerVertex members, so accepted declarations arrive here
			// without them.
			if (strcmp(psStruct->psMembers[i].pszName, psBuiltIn->psMembers[j].pszName) != 0 ||
			    sNew.eTypeSpecifier != sOld.eTypeSpecifier || sNew.ui32LayoutEntryCount != 0)
			{
				continue;
			}
			bool bShape = sNew.ui32ArrayDimensionCount == 0 && sOld.ui32ArrayDimensionCount == 0;
			if (sNew.ui32ArrayDimensionCount == 1 && sOld.ui32ArrayDimensionCount == 1)
			{
				// An array may be redeclared smaller but not larger: against a built-in size of 8,
				// sizes 4 and 8 pass and 9 fails. Zero and -1 let an unsized declaration through.
				bShape = sNew.pi32ArraySizes[0] >= -1 && sNew.pi32ArraySizes[0] <= sOld.pi32ArraySizes[0];
			}
			if (bShape)
			{
				bFound = true;
				pui32Match[i] = j;
			}
		}
		// The first member without a match ends the outer loop, and pui32Match is not used after
		// that.
		bSubset = bFound;
	}
	if (!bSubset)
	{
		free(pui32Match);
		ReportError(psList, psToken,
		            "'%s' : redeclare gl_PerVertex must be a subset of intrinsically declared definition\n", pszName);
		return false;
	}

	/* Keep the redeclared members, in the redeclared order. */
	GLSLStructMember *psKept = static_cast<GLSLStructMember *>(calloc(psStruct->ui32MemberCount + 1u, sizeof(GLSLStructMember)));
	bool *pbKept = static_cast<bool *>(calloc(psBuiltIn->ui32MemberCount + 1u, sizeof(bool)));
	if (psKept == nullptr || pbKept == nullptr)
	{
		// Either pointer may be the null one here; free accepts null, so no separate tests are
		// needed.
		free(psKept);
		free(pbKept);
		free(pui32Match);
		return CountInternalError(psPrivate);
	}
	for (uint32_t i = 0; i < psStruct->ui32MemberCount; i++)
	{
		// A shallow copy: the name, type lists and constant value now belong to psKept, which is
		// why the old array can be freed below without freeing what these members point to.
		psKept[i] = psBuiltIn->psMembers[pui32Match[i]];
		// Only the precision is taken from the shader's member; the rest of the record stays as
		// the built-in declaration made it.
		psKept[i].sVariable.sType.ePrecision = psStruct->psMembers[i].sVariable.sType.ePrecision;
		pbKept[pui32Match[i]] = true;
	}
	for (uint32_t j = 0; j < psBuiltIn->ui32MemberCount; j++)
	{
		if (pbKept[j])
		{
			continue;
		}
		GLSLStructMember &sDropped = psBuiltIn->psMembers[j];
		// Without an instance name a dropped member is also a variable in the built-in table, and
		// that symbol has to go with it or the shader could still use it.
		if (!bInstanced)
		{
			uint32_t ui32MemberId = 0;
			if (FindSymbolByName(psBuiltIns, sDropped.pszName, &ui32MemberId, false) != nullptr)
			{
				ReleaseSymbol(psBuiltIns, ui32MemberId);
				// A released id must not stay in a declared-variable list. Both the built-in table
				// and the program table may hold it, so both are cleaned.
				ForgetDeclaredVariable(psBuiltIns, ui32MemberId);
				if (psContext != nullptr)
				{
					ForgetDeclaredVariable(psContext->psProgramTable, ui32MemberId);
				}
			}
		}
		// Dropped members were not moved to psKept, so their owned memory is released here, before
		// the array that holds the pointers.
		free(sDropped.pszName);
		FreeTypeQualifierLists(&sDropped.sVariable.sType);
		free(sDropped.sVariable.pvConstantValue);
	}
	free(psBuiltIn->psMembers);
	// The block is changed in place and keeps its id, so types that refer to that id see the
	// reduced member list.
	psBuiltIn->psMembers = psKept;
	psBuiltIn->ui32MemberCount = psStruct->ui32MemberCount;
	// The flag and the source string are what the next redeclaration is tested against at the top
	// of this function.
	psBuiltIn->ui32Flags |= GLSL_STRUCT_FLAG_REDECLARED;
	psBuiltIn->i32SourceString = i32String;
	free(pbKept);
	free(pui32Match);
	*pui32Id = ui32BlockId;
	return true;
}

/* The constructor of a plain struct: a result variable, one parameter per
 * member and the function. */
bool DeclareStructConstructor(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                              uint32_t ui32StructId, const GLSLStructSymbol *psStruct)
{
	GLSLVariableSymbol sResult;
	InitFullySpecifiedType(&sResult);
	sResult.sType.eStorageQualifier = GLSL_STORAGE_NONE;
	sResult.sType.eTypeSpecifier = GLSL_TYPE_STRUCT;
	sResult.sType.ui32NamedTypeId = ui32StructId;
	sResult.eArrayState = GLSL_ARRAY_STATE_NONE;
	sResult.eLValueState = GLSL_LVALUE_WRITABLE;
	GLSLNameBuffer sResultName;
	// For a struct Light the result variable is called "@constructor_returnval@Light". The '@'
	// cannot occur in a GLSL identifier, so shader names do not collide with it.
	const char *pszResultName = sResultName.Append("@constructor_returnval@").Append(pszName).Text();
	uint32_t ui32ResultId = 0;
	if (pszResultName == nullptr ||
	    !DeclareVariableSymbol(psPrivate, psTable, pszResultName, &sResult, false, &ui32ResultId))
	{
		return CountInternalError(psPrivate);
	}

	const uint32_t ui32Count = psStruct->ui32MemberCount;
	// The extra element keeps both allocations non-empty for a struct without members, so a null
	// result means that memory ran out.
	uint32_t *pui32Parameters = static_cast<uint32_t *>(calloc(ui32Count + 1u, sizeof(uint32_t)));
	GLSLFullySpecifiedType *psTypes =
		static_cast<GLSLFullySpecifiedType *>(calloc(ui32Count + 1u, sizeof(GLSLFullySpecifiedType)));
	bool bDeclared = pui32Parameters != nullptr && psTypes != nullptr;
	for (uint32_t i = 0; bDeclared && i < ui32Count; i++)
	{
		GLSLVariableSymbol sParameter;
		InitFullySpecifiedType(&sParameter);
		sParameter.sType = psStruct->psMembers[i].sVariable.sType;
		sParameter.sType.eParameterDirection = 1;
		// A layout belongs to the member's place in the struct, not to a value passed to the
		// constructor, so the parameter drops it. Clearing the copy leaves the member itself
		// untouched.
		sParameter.sType.ui32LayoutEntryCount = 0;
		sParameter.sType.psLayoutEntries = nullptr;
		sParameter.eArrayState = psStruct->psMembers[i].sVariable.eArrayState;
		sParameter.eLValueState = GLSL_LVALUE_WRITABLE;
		psTypes[i] = sParameter.sType;
		GLSLNameBuffer sParameterName;
		// The index keeps the parameters apart: Light gets "@constructor_param0@Light",
		// "@constructor_param1@Light" and so on, in member order.
		const char *pszParameterName =
			sParameterName.Append("@constructor_param").AppendUnsigned(i).Append("@").Append(pszName).Text();
		bDeclared = pszParameterName != nullptr && DeclareVariableSymbol(psPrivate, psTable, pszParameterName,
		                                                                 &sParameter, false, &pui32Parameters[i]);
	}
	if (bDeclared)
	{
		GLSLFunctionSymbol sFunction{};
		sFunction.eKind = GLSL_SYMBOL_FUNCTION;
		sFunction.pszName = const_cast<char *>(pszName);
		sFunction.eClass = GLSL_FUNCTION_STRUCT_CONSTRUCTOR;
		sFunction.sReturnType = sResult.sType;
		sFunction.ui32ResultId = ui32ResultId;
		sFunction.ui32ParameterCount = ui32Count;
		sFunction.pui32ParameterIds = pui32Parameters;
		sFunction.psParameterTypes = psTypes;
		GLSLNameBuffer sFunctionName;
		// CheckInitializerList builds this same name to turn a brace list into a call, so the
		// prefix has to stay equal in both places.
		const char *pszFunctionName = sFunctionName.Append("@constructor@").Append(pszName).Text();
		uint32_t ui32FunctionId = 0;
		bDeclared = pszFunctionName != nullptr &&
		            DeclareFunctionSymbol(psPrivate, psTable, pszFunctionName, &sFunction, &ui32FunctionId);
	}
	// Both arrays are temporary and are freed on success too, so the declared function symbol must
	// not depend on them afterwards.
	free(pui32Parameters);
	free(psTypes);
	return bDeclared || CountInternalError(psPrivate);
}

} // namespace

// On true, *pui32Id is a new type, an equal block declared earlier or the built-in gl_PerVertex;
// on false it may be 0. The caller keeps ownership of psStruct. The first checks only report and
// go on, so one declaration can produce several messages; the name conflicts further down end the
// call.
bool DeclareStructOrBlockType(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *psContext,
                              GLSLSymbolTable *psTable, const GLSLToken *psToken, const char *pszName,
                              GLSLStructSymbol *psStruct, uint32_t *pui32Id)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	const bool bBlock = psStruct->ui8InterfaceBlock != 0;
	*pui32Id = 0;
	if (strlen(pszName) > GLSL_MAX_IDENTIFIER_LENGTH)
	{
		ReportError(psList, psToken, "'%s' : Identifier greater than maximum length of 1024 characters", pszName);
	}
	if (strstr(pszName, "__") != nullptr)
	{
		ReportError(psList, psToken, "'%s' : identifiers cannot contain two consecutive underscores\n", pszName);
	}
	const bool bGlobal = IsGlobalScope(psTable);
	if (bBlock && !bGlobal)
	{
		ReportError(psList, psToken, "'%s' : interface block declaration only allowed at global scope\n", pszName);
	}
	for (uint32_t i = 0; i < psStruct->ui32MemberCount; i++)
	{
		// Compares each pair once. A name used three times gives three messages, one per pair.
		for (uint32_t j = i + 1; j < psStruct->ui32MemberCount; j++)
		{
			if (strcmp(psStruct->psMembers[i].pszName, psStruct->psMembers[j].pszName) == 0)
			{
				ReportError(psList, psToken, "'%s' : duplicate field name in %s: %s\n", pszName,
				            bBlock ? "interface block" : "struct", psStruct->psMembers[i].pszName);
			}
		}
	}

	const uint32_t eStorage = psStruct->eStorageQualifier;
	const char *pszKeyword = GetBlockStorageKeyword(psPrivate, eStorage);
	GLSLNameBuffer sInternal;
	// The storage keyword is part of the internal name, so blocks with the same name but different
	// storages get separate symbols. For Light the name starts with "Light@", which StructName
	// cuts off again.
	const char *pszInternal = sInternal.Append(pszName).Append("@").Append(pszKeyword).Append("@struct_def").Text();
	if (pszInternal == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	const int32_t i32String = psToken != nullptr ? static_cast<int32_t>(psToken->ui32String) : -1;

	/* Built-in declarations name their own types; only a shader's names are checked. */
	if (psContext != nullptr && bGlobal)
	{
		// At global scope the parent table holds the built-in symbols. It may be null, and then
		// there is nothing to collide with.
		GLSLSymbolTable *psBuiltIns = psTable->psParent;
		uint32_t ui32BuiltInId = 0;
		const uint32_t *peBuiltIn =
			psBuiltIns != nullptr
				? static_cast<const uint32_t *>(FindSymbolByBaseName(psBuiltIns, pszName, &ui32BuiltInId, 0, false))
				: nullptr;
		// The lookup result is read as a kind code, the first field of a symbol. Functions are let
		// through, so a struct may reuse the name of a built-in function.
		if (peBuiltIn != nullptr && *peBuiltIn != GLSL_SYMBOL_FUNCTION)
		{
			if (*peBuiltIn != GLSL_SYMBOL_VARIABLE && strcmp(pszName, "gl_PerVertex") == 0)
			{
				return RedeclarePerVertexBlock(psPrivate, psContext, psBuiltIns, psToken, pszName, psStruct, pui32Id);
			}
			ReportError(psList, psToken, "'%s' : redeclaring built-in name\n", pszName);
			return false;
		}
		// Tested after the built-in lookup, because gl_PerVertex has the reserved prefix too and
		// must have been handled by then.
		if (strncmp(pszName, "gl_", 3) == 0)
		{
			ReportError(psList, psToken, "'gl_' : reserved built-in name\n");
			return false;
		}
		uint32_t ui32ExistingId = 0;
		const GLSLStructSymbol *psSame =
			static_cast<const GLSLStructSymbol *>(FindSymbolByName(psTable, pszInternal, &ui32ExistingId, true));
		if (psSame != nullptr)
		{
			// A uniform or buffer block may be declared again from another source string, so that
			// several shaders can share it. Other storages, plain structs and a repeat in the same
			// string are refused.
			bool bAccepted = bBlock && psSame->eKind == GLSL_SYMBOL_STRUCT && psSame->ui8InterfaceBlock &&
			                 (eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_BUFFER) &&
			                 psSame->i32SourceString != i32String && psSame->ui32MemberCount == psStruct->ui32MemberCount;
			for (uint32_t i = 0; bAccepted && i < psStruct->ui32MemberCount; i++)
			{
				bAccepted = strcmp(psSame->psMembers[i].pszName, psStruct->psMembers[i].pszName) == 0 &&
				            psSame->psMembers[i].sVariable.sType.eTypeSpecifier ==
				                psStruct->psMembers[i].sVariable.sType.eTypeSpecifier;
			}
			if (bAccepted)
			{
				*pui32Id = ui32ExistingId;
				// The existing id is returned and nothing is added, so both declarations refer to
				// one symbol.
				return true;
			}
			ReportError(psList, psToken, "'%s' : redeclaring name\n", pszName);
			return false;
		}
		/* Blocks of other storages share the name; anything else does not. */
		uint32_t ui32OtherId = 0;
		// The exact internal name was not found, so a hit here has the same source name with
		// another storage, or is another sort of symbol.
		const GLSLSymbolEntry *psOther = FindSymbolEntryByBaseName(psTable, pszName, &ui32OtherId, true, false, 0);
		if (psOther != nullptr)
		{
			const GLSLStructSymbol *psOtherStruct = static_cast<const GLSLStructSymbol *>(psOther->pvData);
			const bool bOtherBlock = psOtherStruct != nullptr && psOtherStruct->eKind == GLSL_SYMBOL_STRUCT &&
			                         psOtherStruct->ui8InterfaceBlock;
			if (!(bBlock && bOtherBlock))
			{
				ReportError(psList, psToken, "'%s' : redeclaring name\n", pszName);
				return false;
			}
		}
	}
	else if (psContext != nullptr)
	{
		// In an inner scope the built-in table is not consulted; the name is checked against
		// existing symbols and against the reserved prefix.
		uint32_t ui32ExistingId = 0;
		if (FindSymbolEntryByBaseName(psTable, pszName, &ui32ExistingId, true, false, 0) != nullptr)
		{
			ReportError(psList, psToken, "'%s' : redeclaring name\n", pszName);
			return false;
		}
		if (strncmp(pszName, "gl_", 3) == 0)
		{
			ReportError(psList, psToken, "'gl_' : reserved built-in name\n");
			return false;
		}
	}

	psStruct->eKind = GLSL_SYMBOL_STRUCT;
	// Stored for later declarations of the same block, which are accepted only from a different
	// source string.
	psStruct->i32SourceString = i32String;
	uint32_t ui32Id = 0;
	if (!AddStructTypeSymbol(psPrivate, psTable, pszInternal, psStruct, &ui32Id))
	{
		return false;
	}
	// Blocks are not types that a shader can construct, so the constructor is made for plain
	// structs only. It needs the id just assigned as its return type.
	if (!bBlock && !DeclareStructConstructor(psPrivate, psTable, pszName, ui32Id, psStruct))
	{
		return false;
	}
	*pui32Id = ui32Id;
	return true;
}

// Decides whether the storage qualifier may be used for a block, or for a plain interface variable
// when bBlock is false, in this language version and with the enabled extensions. Cases that end
// in break still go through the test for unsized instance arrays; cases that return true skip it.
bool CheckInterfaceQualifier(GLSLParseContext *psContext, const GLSLToken *psToken, uint32_t eStorageQualifier,
                             bool bBlock, bool bInstanceName, bool bInstanceArrayUnsized)
{
	GLSLMessageList *psList = ParseMessageList(psContext);
	static const char kszUnfixed[] = "unfixed interface block instance array size not supports for this input interface\n";
	switch (eStorageQualifier)
	{
	case GLSL_STORAGE_PIXEL_LOCAL:
	case GLSL_STORAGE_PIXEL_LOCAL_IN:
	case GLSL_STORAGE_PIXEL_LOCAL_OUT:
		if (!Ext(psContext, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE) &&
		    !Ext(psContext, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2))
		{
			ReportError(psList, psToken, "pixel local storage not supported.\n");
			return false;
		}
		[[fallthrough]];
	case GLSL_STORAGE_TESS_CONTROL_IN:
	case GLSL_STORAGE_TESS_CONTROL_OUT:
	case GLSL_STORAGE_TESS_EVALUATION_IN:
	case GLSL_STORAGE_TESS_CONST_DATA:
	case GLSL_STORAGE_TESS_EVALUATION_CONST:
		// Tessellation inputs and control outputs have one element per patch vertex, so their
		// instance array may be left unsized. The other storages in this group need a size.
		if (bInstanceArrayUnsized && eStorageQualifier != GLSL_STORAGE_TESS_CONTROL_IN &&
		    eStorageQualifier != GLSL_STORAGE_TESS_CONTROL_OUT && eStorageQualifier != GLSL_STORAGE_TESS_EVALUATION_IN)
		{
			ReportError(psList, psToken, kszUnfixed);
			return false;
		}
		return true;
	case GLSL_STORAGE_UNIFORM:
		// An instance name has a version requirement of its own. Without one, either of the two
		// version rows is enough.
		if (bBlock && bInstanceName)
		{
			if (!ReportVersionRequirement(
					psContext, psToken,
					VersionRowWord(psContext->psCompilerContext->eLanguage, GLSL_ROW_INSTANCED_UNIFORM_BLOCK),
					"uniform interface block", nullptr))
			{
				return false;
			}
		}
		else if (bBlock && !Row(psContext, GLSL_ROW_UNIFORM_BLOCK) && !Row(psContext, GLSL_ROW_INSTANCED_UNIFORM_BLOCK))
		{
			ReportError(psList, psToken, "uniform block is not supported in this language version\n");
			return false;
		}
		break;
	case GLSL_STORAGE_BUFFER:
		if (!Row(psContext, GLSL_ROW_BLOCK_BINDING) && !Ext(psContext, GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT))
		{
			ReportError(psList, psToken, "buffer block not supported.\n");
			return false;
		}
		break;
	case GLSL_STORAGE_VERTEX_IN:
		if (!Ext(psContext, GLSL_EXT_OVR_MULTIVIEW) && !Ext(psContext, GLSL_EXT_OVR_MULTIVIEW2))
		{
			ReportError(psList, psToken, "in %s not supported without GL_OVR_multiview.\n", bBlock ? "block" : "interface");
			return false;
		}
		break;
	case GLSL_STORAGE_VERTEX_OUT:
		if (!Row(psContext, GLSL_ROW_OUT_BLOCK) && !IsIoBlockExtensionEnabled(psContext))
		{
			ReportError(psList, psToken, "out block not supported.\n");
			return false;
		}
		break;
	case GLSL_STORAGE_FRAGMENT_IN:
		// Plain inputs and blocks arrived with different language versions, so each form is tested
		// against its own row and extensions.
		if (!bBlock)
		{
			if (!Row(psContext, GLSL_ROW_OPAQUE_BINDING) && !Ext(psContext, GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE) &&
			    !Ext(psContext, GLSL_EXT_ARB_SHADER_ATOMIC_COUNTERS))
			{
				ReportError(psList, psToken, "in interface not supported.\n");
				return false;
			}
		}
		else if (!Row(psContext, GLSL_ROW_IN_BLOCK) && !IsIoBlockExtensionEnabled(psContext))
		{
			ReportError(psList, psToken, "in block not supported.\n");
			return false;
		}
		break;
	case GLSL_STORAGE_FRAGMENT_OUT:
		if (bBlock)
		{
			ReportError(psList, psToken, "out block not supported.\n");
			return false;
		}
		if (Row(psContext, GLSL_ROW_ADVANCED_BLEND) || Ext(psContext, GLSL_EXT_KHR_BLEND_EQUATION_ADVANCED))
		{
			ReportWarning(psList, psToken, "Interface block type in this shader\n");
		}
		break;
	case GLSL_STORAGE_GEOMETRY_IN:
		if (!Row(psContext, GLSL_ROW_IN_BLOCK) && !IsIoBlockExtensionEnabled(psContext))
		{
			ReportError(psList, psToken, "in block not supported.\n");
			return false;
		}
		// Returns without the array test, since the size of a geometry input array follows from
		// the input primitive.
		return true;
	case GLSL_STORAGE_COMPUTE_IN:
		if (bBlock)
		{
			ReportError(psList, psToken, "in block not supported.\n");
			return false;
		}
		break;
	default:
		ReportError(psList, psToken, "unsupported interface qualifier in this shader\n");
		return false;
	}
	// For the storages that reach this point nothing else supplies the size, so a uniform block
	// instance written as b[] is an error.
	if (bInstanceArrayUnsized)
	{
		ReportError(psList, psToken, kszUnfixed);
		return false;
	}
	return true;
}

// Checks a block and its members and rewrites both in place, so that BuildStructOrBlockType can
// rely on them. Most errors are reported and repaired, and the walk continues; false is returned
// only when the layout entries of a member cannot be built.
bool CheckInterfaceBlockMembers(GLSLTokenStream *psBuilder, GLSLParseContext *psContext, const GLSLToken *psBlockToken,
                                GLSLQualifierSet *psBlockQualifier, GLSLStructMemberDecl *psMembers)
{
	GLSLMessageList *psList = ParseMessageList(psContext);
	const char *pszBlock = TokenText(psBlockToken);
	GLSLQualifierSet &sBlock = *psBlockQualifier;
	if (sBlock.eStorageQualifier == GLSL_STORAGE_INVALID || sBlock.eStorageQualifier == GLSL_STORAGE_NONE)
	{
		ReportError(psList, psBlockToken, "interface block must have a valid storage qualifier\n");
		// Falling back to uniform gives the checks below a definite storage to work with after the
		// error.
		sBlock.eStorageQualifier = GLSL_STORAGE_UNIFORM;
	}
	const uint32_t eStorage = sBlock.eStorageQualifier;
	// Bit 0 is the one auxiliary flag a block may carry; the others are reported and then cleared
	// so that they do not reach later code.
	if (sBlock.ui32AuxiliaryFlags & ~1u)
	{
		ReportError(psList, psBlockToken, "interface block cannot have varying modifier flag\n");
		sBlock.ui32AuxiliaryFlags &= 1u;
	}
	if (sBlock.ui32MemoryFlags != 0 && eStorage != GLSL_STORAGE_BUFFER)
	{
		ReportError(psList, psBlockToken, "memory qualifiers used in non buffer block\n");
		sBlock.ui32MemoryFlags = 0;
	}
	const GLSLLayoutDeclaration sBlockDetails = {GLSL_TYPE_STRUCT, pszBlock};
	// The list is passed by address, so validation can change it. What follows reads
	// sBlock.psLayoutList again instead of an earlier copy.
	ValidateLayoutQualifiers(psContext, psBlockToken, GLSL_DECLARATION_BLOCK, eStorage, &sBlock.psLayoutList,
	                         &sBlockDetails);
	const bool bPerVertex = strcmp(pszBlock, "gl_PerVertex") == 0;
	if (sBlock.psLayoutList != nullptr && bPerVertex)
	{
		ReportError(psList, psBlockToken, "Redeclaring gl_PerVertex does not allow layout qualifier.\n");
	}
	const bool bBlockLocation = HasLayoutId(sBlock.psLayoutList, GLSL_LAYOUT_LOCATION);
	const bool bInOut = IsInOutStorage(eStorage);
	const bool bGeometryOut = psContext->eShaderStage == GLSL_SHADER_GEOMETRY && eStorage == GLSL_STORAGE_VERTEX_OUT;
	// Starts from the default stream of the shader; a stream qualifier on the block replaces it,
	// and the last one counts if there are several.
	int32_t i32BlockStream = static_cast<int32_t>(psContext->ui32DefaultStream);
	for (const GLSLLayoutNode *psNode = sBlock.psLayoutList; psNode != nullptr; psNode = psNode->psNext)
	{
		if (psNode->eId == GLSL_LAYOUT_STREAM)
		{
			i32BlockStream = psNode->i32Value;
		}
	}

	// Three states: -1 until the first member has been seen, then 1 or 0 for whether that member
	// had its own location.
	int32_t i32FirstHadLocation = -1;
	for (GLSLStructMemberDecl *psMember = psMembers; psMember != nullptr; psMember = psMember->psNext)
	{
		// A member without declarators has no name token, so its messages point at the block's
		// name.
		const GLSLToken *psToken =
			psMember->psDeclarators != nullptr ? psMember->psDeclarators->psNameToken : psBlockToken;
		const char *pszMember = psMember->psDeclarators != nullptr ? TokenText(psToken) : "";
		// A reference, not a copy: the changes below are the ones BuildStructOrBlockType later
		// reads from psMember->psType.
		GLSLFullySpecifiedType &sType = *psMember->psType;
		const uint32_t eType = sType.eTypeSpecifier;
		if (eType >= GLSL_TYPE_FIRST_IMAGE && eType <= GLSL_TYPE_LAST_IMAGE)
		{
			ReportError(psList, psToken, "bound sampler types are not allowed in interface block.\n");
		}
		else if (eType == GLSL_TYPE_ATOMIC_UINT)
		{
			ReportError(psList, psToken, "atomic_uint types are not allowed in interface block.\n");
		}
		else if ((eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_SAMPLER) ||
		         (eType == GLSL_TYPE_STRUCT && (MemberFlags(psContext->psProgramTable, sType) & GLSL_STRUCT_FLAG_OPAQUE)))
		{
			ReportError(psList, psToken, "sampler types are not allowed in interface block.\n");
		}
		if (sType.eStorageQualifier != GLSL_STORAGE_INVALID && sType.eStorageQualifier != GLSL_STORAGE_NONE &&
		    sType.eStorageQualifier != eStorage)
		{
			ReportError(psList, psToken, "unmatched storage qualifier in member declaration of interface block\n");
		}
		// A member may repeat the block's storage or leave it out. After this line they agree in
		// either case, even when a mismatch was reported.
		sType.eStorageQualifier = eStorage;
		if (sBlock.ui32Precise == 1)
		{
			sType.ui32Precise = 1;
		}
		if (sType.ui32AuxiliaryFlags & ~1u)
		{
			if (!bInOut)
			{
				ReportError(psList, psBlockToken, "non varyings cannot have varying modifier qualifiers\n");
				sType.ui32AuxiliaryFlags &= 1u;
			}
			else if (sType.ui32AuxiliaryFlags > 31)
			{
				ReportError(psList, psToken, "invalid qualifier for in/out block.\n");
			}
		}
		if ((eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_BUFFER) &&
		    TypeInfo(eType).eBaseType != GLSL_TYPE_BOOL)
		{
			// The precision written in the shader is saved before it may be raised to high. Floats
			// and float vectors in a uniform block keep theirs; matrices, integers and buffer
			// members do not.
			sType.eDeclaredPrecision = sType.ePrecision;
			const bool bKeeps = eStorage == GLSL_STORAGE_UNIFORM && eType >= GLSL_TYPE_FLOAT && eType <= GLSL_TYPE_VEC4;
			if (!bKeeps)
			{
				sType.ePrecision = GLSL_PRECISION_HIGH;
			}
		}
		/* Doubles are never interpolated: a fragment input member that is or
		 * holds one is flat, as a double input variable is. */
		if (eStorage == GLSL_STORAGE_FRAGMENT_IN && (sType.ui32AuxiliaryFlags & GLSL_AUXILIARY_FLAT) == 0 &&
		    (MemberFlags(psContext->psProgramTable, sType) & GLSL_STRUCT_FLAG_DOUBLE))
		{
			ReportError(psList, psToken, "double varyings must have flat interpolation qualifier\n");
		}
		if (sType.ui32MemoryFlags != 0 && eStorage != GLSL_STORAGE_BUFFER)
		{
			ReportError(psList, psToken, "memory qualifiers used in non buffer block member\n");
			sType.ui32MemoryFlags = 0;
		}
		// Memory qualifiers on a buffer block hold for its members too, so they are added to the
		// member's own.
		sType.ui32MemoryFlags |= sBlock.ui32MemoryFlags;

		GLSLLayoutNode *psOwn = nullptr;
		if (psMember->psQualifier != nullptr)
		{
			const GLSLLayoutDeclaration sDetails = {eType, pszMember};
			ValidateLayoutQualifiers(psContext, psToken, GLSL_DECLARATION_BLOCK_MEMBER, eStorage,
			                         &psMember->psQualifier->psLayoutList, &sDetails);
			psOwn = psMember->psQualifier->psLayoutList;
		}
		const bool bOwnLocation = HasLayoutId(psOwn, GLSL_LAYOUT_LOCATION);
		// Without a location on the block, either all members have one or none do. The first
		// member sets the rule: if it has a location and the second does not, the second is
		// reported.
		if (bInOut && !bPerVertex && !bBlockLocation)
		{
			if (i32FirstHadLocation < 0)
			{
				i32FirstHadLocation = bOwnLocation ? 1 : 0;
			}
			else if ((i32FirstHadLocation != 0) != bOwnLocation)
			{
				ReportError(psList, psToken,
				            "'%s': location layout qualifier for this member must %s be specified as block does not have "
				            "location.\n",
				            pszBlock, i32FirstHadLocation != 0 ? "" : "not");
			}
		}
		if (bPerVertex)
		{
			if (psOwn != nullptr && eStorage != GLSL_STORAGE_TESS_CONTROL_OUT && eStorage != GLSL_STORAGE_VERTEX_OUT)
			{
				ReportError(psList, psToken, "Redeclaring gl_PerVertex does not allow layout qualifier.\n");
			}
			// Empty entries are what RedeclarePerVertexBlock expects when it matches a member
			// against the built-in one.
			sType.ui32LayoutEntryCount = 0;
			sType.psLayoutEntries = nullptr;
		}
		else
		{
			GLSLLayoutNode *psCombined = InheritBlockLayout(psBuilder, psContext, sBlock.psLayoutList, eStorage, psOwn);
			if (!BuildLayoutEntries(psBuilder, psContext, psToken, GLSL_DECLARATION_BLOCK_MEMBER, eStorage, psCombined,
			                        &sType, pszMember))
			{
				return false;
			}
			if (bInOut && !bOwnLocation && sType.ui32LayoutEntryCount != 0)
			{
				// The block's location was copied to the member along with the other qualifiers,
				// but it is the start of the whole block. Slot 0 is marked as not set so that
				// BuildStructOrBlockType can number the members one after another.
				sType.psLayoutEntries[0] = {0, GLSL_LAYOUT_LOCATION, -1};
			}
		}
		if (bGeometryOut)
		{
			// A stream on a member may repeat the block's stream but not change it. The comparison
			// uses the default stream when the block names none.
			const GLSLLayoutEntry *psStream =
				FindLayoutQualifierEntry(GLSL_LAYOUT_STREAM, sType.ui32LayoutEntryCount, sType.psLayoutEntries, true);
			if (psStream != nullptr && psStream->i32Value != i32BlockStream)
			{
				ReportError(psList, psToken,
				            "'%s': geometry shader out block member stream declaration conflicts with block stream "
				            "declaration.\n",
				            pszBlock);
			}
		}
		if (eType == GLSL_TYPE_STRUCT)
		{
			uint32_t ui32StructId = 0;
			uint32_t ui32Flags = 0;
			// The struct is declared again for this storage, with the member's flags and layout,
			// and the member then refers to the id returned. If that fails, the member keeps its
			// former type.
			if (DeclareStructType(psContext, false, sType.ui32NamedTypeId, eStorage, sType.ui32AuxiliaryFlags,
			                      sType.ui32LayoutEntryCount, sType.psLayoutEntries, &ui32StructId, &ui32Flags))
			{
				sType.ui32NamedTypeId = ui32StructId;
				sType.ui32TypeFlags |= ui32Flags;
			}
		}
	}
	return true;
}

// Returns the symbol held by the table, never the local record, or null with *pui32Id set to 0
// when the type was not declared. For blocks the member types must already have gone through
// CheckInterfaceBlockMembers.
GLSLStructSymbol *BuildStructOrBlockType(GLSLTokenStream *psBuilder, GLSLParseContext *psContext, bool bBlock,
                                         bool bInstanceName, const char *pszName, GLSLQualifierSet *psBlockQualifier,
                                         GLSLStructMemberDecl *psMembers, const GLSLToken *psToken, uint32_t *pui32Id)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLMessageList *psList = ParseMessageList(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	const int32_t *pi32Limits = psContext->psCompilerContext->aiBuiltInLimits;
	*pui32Id = 0;

	GLSLStructSymbol sRecord{};
	sRecord.eKind = GLSL_SYMBOL_STRUCT;
	sRecord.ui8InterfaceBlock = bBlock ? 1 : 0;
	// The block qualifier is read for blocks only, so a plain struct does not need one.
	const uint32_t eStorage = bBlock ? psBlockQualifier->eStorageQualifier : 0;
	sRecord.eStorageQualifier = eStorage;
	const bool bInOut = bBlock && IsInOutStorage(eStorage);
	int32_t i32Location = -1;

	if (bBlock)
	{
		GLSLFullySpecifiedType sBlockType{};
		sBlockType.eTypeSpecifier = GLSL_TYPE_STRUCT;
		sBlockType.eStorageQualifier = eStorage;
		BuildLayoutEntries(psBuilder, psContext, psToken, GLSL_DECLARATION_BLOCK, eStorage, psBlockQualifier->psLayoutList,
		                   &sBlockType, pszName);
		GLSLLayoutEntry *psBinding = nullptr;
		GLSLLayoutEntry *psLocation = nullptr;
		for (uint32_t i = 0; i < sBlockType.ui32LayoutEntryCount; i++)
		{
			GLSLLayoutEntry &sEntry = sBlockType.psLayoutEntries[i];
			if (sEntry.ui8Set && sEntry.eLayoutId == GLSL_LAYOUT_BINDING)
			{
				psBinding = &sEntry;
			}
			else if (sEntry.ui8Set && sEntry.eLayoutId == GLSL_LAYOUT_LOCATION)
			{
				psLocation = &sEntry;
			}
		}
		if (psBinding != nullptr && (eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_BUFFER))
		{
			const bool bUniform = eStorage == GLSL_STORAGE_UNIFORM;
			// The limit is exclusive: with a limit of 36, binding 35 is accepted and 36 is
			// reported as out of the range 0 to 35.
			const int32_t i32Limit =
				pi32Limits[bUniform ? GLSL_LIMIT_MAX_UNIFORM_BUFFER_BINDINGS : GLSL_LIMIT_MAX_SHADER_STORAGE_BUFFER_BINDINGS];
			if (psBinding->i32Value < 0 || psBinding->i32Value >= i32Limit)
			{
				ReportError(psList, psToken,
				            bUniform ? "uniform block binding gets value %d, out of range [0 - %d]\n"
				                     : "shader storage block binding gets value %d, out of range [0 - %d]\n",
				            psBinding->i32Value, i32Limit - 1);
				// The entry is marked as not set after the error, so later code does not use the
				// bad binding.
				psBinding->ui8Set = 0;
			}
		}
		else if (psLocation != nullptr)
		{
			// The starting point for numbering the members below.
			i32Location = psLocation->i32Value;
		}
		if (bInstanceName)
		{
			sRecord.ui32Flags |= GLSL_STRUCT_FLAG_INSTANCE_NAME;
		}
		sRecord.ui32LayoutEntryCount = sBlockType.ui32LayoutEntryCount;
		// The entries are parser scratch, so FreeBuiltMembers does not free them.
		sRecord.psLayoutEntries = sBlockType.psLayoutEntries;
	}

	const bool bPerVertex = strcmp(pszName, "gl_PerVertex") == 0;
	const bool bDesktop430 = psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP &&
	                         psContext->ui32LanguageVersion >= 430;
	uint32_t ui32Offset = 0;
	uint32_t ui32Locations = 0;
	bool bFirstCode = true;
	uint16_t ui16FirstCode = 0;
	bool bFailed = false;
	for (GLSLStructMemberDecl *psMember = psMembers; psMember != nullptr && !bFailed; psMember = psMember->psNext)
	{
		for (GLSLStructDeclarator *psDeclarator = psMember->psDeclarators; psDeclarator != nullptr;
		     psDeclarator = psDeclarator->psNext)
		{
			const char *pszMember = TokenText(psDeclarator->psNameToken);
			// Declarators such as "float a, b[2];" share one type, so each works on a copy before
			// its own array sizes are added.
			GLSLFullySpecifiedType sType = *psMember->psType;
			const bool bLastDeclarator = psMember->psNext == nullptr && psDeclarator->psNext == nullptr;
			// Says where an empty [] is allowed. The common case is the last member of a buffer
			// block, as in "float data[];", whose length is known at run time.
			const bool bOptional =
				bPerVertex || strcmp(pszMember, "gl_ClipDistance") == 0 || strcmp(pszMember, "gl_CullDistance") == 0 ||
				(eStorage == GLSL_STORAGE_BUFFER && (bLastDeclarator || psContext->ui32LanguageVersion >= 430)) ||
				(eStorage == GLSL_STORAGE_UNIFORM && bDesktop430);
			uint32_t ui32Dimensions = sType.ui32ArrayDimensionCount;
			int32_t *pi32Sizes = sType.pi32ArraySizes;
			CollectArraySizes(psBuilder, psContext, psDeclarator->psNameToken, psDeclarator->psArraySpecifier, !bOptional,
			                  &ui32Dimensions, &pi32Sizes, nullptr);
			if (ui32Dimensions != 0 && pi32Sizes == sType.pi32ArraySizes)
			{
				/* Each declarator gets sizes of its own before they are changed below. */
				pi32Sizes = static_cast<int32_t *>(AllocParserScratch(psBuilder, ui32Dimensions * sizeof(int32_t)));
				if (pi32Sizes == nullptr)
				{
					CountInternalError(psPrivate);
					// The break below leaves only the inner loop; the flag stops the outer one and
					// prevents the declaration.
					bFailed = true;
					break;
				}
				memcpy(pi32Sizes, sType.pi32ArraySizes, ui32Dimensions * sizeof(int32_t));
			}
			sType.ui32ArrayDimensionCount = ui32Dimensions;
			sType.pi32ArraySizes = pi32Sizes;

			uint32_t eArrayState = ui32Dimensions != 0 ? GLSL_ARRAY_STATE_SIZED : GLSL_ARRAY_STATE_NONE;
			for (uint32_t i = 0; i < ui32Dimensions; i++)
			{
				if (pi32Sizes[i] > 0)
				{
					continue;
				}
				// Unsized arrays in gl_PerVertex are stored as 0, one of the values that the size
				// test in RedeclarePerVertexBlock accepts.
				if (bPerVertex)
				{
					pi32Sizes[i] = 0;
				}
				else
				{
					// In a buffer block the length comes from the bound buffer; elsewhere it stays
					// implicit in the shader's own use of the array.
					eArrayState = eStorage == GLSL_STORAGE_BUFFER ? GLSL_ARRAY_STATE_RUN_TIME : GLSL_ARRAY_STATE_IMPLICIT;
				}
			}
			if (sType.ui32LayoutEntryCount != 0 && bInOut)
			{
				/* Locations are assigned per declarator. */
				GLSLLayoutEntry *psEntries = static_cast<GLSLLayoutEntry *>(
					AllocParserScratch(psBuilder, sType.ui32LayoutEntryCount * sizeof(GLSLLayoutEntry)));
				if (psEntries == nullptr)
				{
					CountInternalError(psPrivate);
					bFailed = true;
					break;
				}
				memcpy(psEntries, sType.psLayoutEntries, sType.ui32LayoutEntryCount * sizeof(GLSLLayoutEntry));
				sType.psLayoutEntries = psEntries;
			}

			// Done after the array sizes are known, so that an array written on the declarator
			// sets the array flag.
			sRecord.ui32Flags |= MemberFlags(psTable, sType);
			uint16_t ui16Code = 0;
			if (MemberFormatCode(psPrivate, psTable, sType, &ui16Code))
			{
				// The first member with a format code sets the reference, and one different code
				// marks the struct as mixed. Members without a code, such as samplers, are passed
				// over.
				if (bFirstCode)
				{
					ui16FirstCode = ui16Code;
					bFirstCode = false;
				}
				else if (ui16Code != ui16FirstCode)
				{
					sRecord.ui32Flags |= GLSL_STRUCT_FLAG_MIXED_FORMATS;
				}
			}

			const uint32_t ui32Slots = LocationSlots(psTable, sType);
			if (!bBlock)
			{
				ui32Locations += ui32Slots;
			}
			else if (bInOut && sType.ui32LayoutEntryCount != 0)
			{
				GLSLLayoutEntry &sLocation = sType.psLayoutEntries[0];
				if (sLocation.ui8Set && sLocation.eLayoutId == GLSL_LAYOUT_LOCATION)
				{
					i32Location = sLocation.i32Value;
				}
				// Slot 0 holds the location. With a block location of 4, a vec4 member gets 4, a
				// mat4 after it gets 5 and takes four slots, and the next member gets 9. A
				// location of its own restarts the count from there.
				sLocation = {static_cast<uint8_t>(i32Location >= 0 ? 1 : 0), GLSL_LAYOUT_LOCATION, i32Location};
				i32Location += static_cast<int32_t>(ui32Slots);
			}

			// The array is passed by address and can move as it grows, so a member pointer from an
			// earlier round must not be kept.
			GLSLStructMember *psRecordMember = AppendMemberRecord(&sRecord.ui32MemberCount, &sRecord.psMembers, pszMember);
			if (psRecordMember == nullptr)
			{
				CountInternalError(psPrivate);
					bFailed = true;
				break;
			}
			InitFullySpecifiedType(&psRecordMember->sVariable);
			psRecordMember->sVariable.sType = sType;
			psRecordMember->sVariable.eArrayState = eArrayState;
			psRecordMember->sVariable.eLValueState = GLSL_LVALUE_WRITABLE;
			// The outer size is recorded only when it is known; unsized arrays keep the value set
			// by the initialisation.
			if (ui32Dimensions != 0 && pi32Sizes[0] > 0)
			{
				psRecordMember->sVariable.i32OuterArraySize = pi32Sizes[0];
			}
			// The offset is the sum of the sizes before this member: sizes 12 and 4 give offsets 0
			// and 12 and a total of 16.
			psRecordMember->ui32Offset = ui32Offset;
			ui32Offset += TypeSizeInBytes(psContext, &sType, true);
		}
	}
	sRecord.ui32LocationCount = ui32Locations;
	sRecord.ui32SizeInBytes = ui32Offset;

	GLSLStructSymbol *psDeclared = nullptr;
	uint32_t ui32Id = 0;
	if (!bFailed && DeclareStructOrBlockType(psPrivate, psContext, psTable, psToken, pszName, &sRecord, &ui32Id))
	{
		psDeclared = static_cast<GLSLStructSymbol *>(GetSymbolDataById(psTable, ui32Id));
		// A redeclared gl_PerVertex returns the id of the built-in block, which lives in the
		// parent table.
		if (psDeclared == nullptr && psTable->psParent != nullptr)
		{
			psDeclared = static_cast<GLSLStructSymbol *>(GetSymbolDataById(psTable->psParent, ui32Id));
		}
		*pui32Id = psDeclared != nullptr ? ui32Id : 0;
	}
	// The temporary members are freed on success and on failure alike; psDeclared points into a
	// symbol table and is not affected.
	FreeBuiltMembers(&sRecord);
	return psDeclared;
}

// Checks the instance name of a redeclared gl_PerVertex against the form required for its storage
// and stage. Storages without a rule here are accepted.
bool CheckPerVertexInstanceName(uint32_t eStage, GLSLParseContext *psContext, const GLSLToken *psBlockToken,
                                uint32_t eStorageQualifier, const GLSLToken *psInstanceToken,
                                const GLSLArrayDimension *psInstanceArray)
{
	GLSLMessageList *psList = ParseMessageList(psContext);
	const char *pszInstance = psInstanceToken != nullptr ? TokenText(psInstanceToken) : nullptr;
	// True for exactly one dimension with no size, as in gl_out[]. Both gl_out and gl_out[][] give
	// false.
	const bool bUnsizedArray =
		psInstanceArray != nullptr && psInstanceArray->psNext == nullptr && psInstanceArray->psSizeToken == nullptr;
	switch (eStorageQualifier)
	{
	case GLSL_STORAGE_VERTEX_OUT:
		// An output block without an instance name is right for the stages tested below, so the
		// stage does not matter yet.
		if (pszInstance == nullptr)
		{
			return true;
		}
		if (eStage == GLSL_SHADER_VERTEX || eStage == GLSL_SHADER_GEOMETRY)
		{
			ReportError(psList, psBlockToken, eStage == GLSL_SHADER_VERTEX
			                                      ? "redeclare out gl_PerVertex in vertex shader must be uninstanced.\n"
			                                      : "redeclare out gl_PerVertex in geometry shader must be uninstanced.\n");
			return false;
		}
		if (eStage == GLSL_SHADER_TESSELLATION_EVALUATION)
		{
			ReportError(psList, psBlockToken,
			            "redeclare out gl_PerVertex in tessellation evaluation shader must be uninstanced.\n");
			return false;
		}
		return true;
	case GLSL_STORAGE_TESS_CONTROL_OUT:
		if (pszInstance == nullptr || strcmp(pszInstance, "gl_out") != 0 || !bUnsizedArray)
		{
			ReportError(psList, psBlockToken,
			            "redeclare out gl_PerVertex in tessellation control shader must have instance name gl_out[].\n");
			return false;
		}
		return true;
	case GLSL_STORAGE_TESS_CONTROL_IN:
	case GLSL_STORAGE_TESS_EVALUATION_IN:
		if (pszInstance == nullptr || strcmp(pszInstance, "gl_in") != 0)
		{
			ReportError(psList, psBlockToken, "redeclare in gl_PerVertex in tessellation shader must have instance name gl_in.\n");
			return false;
		}
		// Accepts gl_in, gl_in[] and gl_in[gl_MaxPatchVertices]. The size is compared as text, so
		// a number is refused even if it equals that constant.
		if (psInstanceArray != nullptr && !bUnsizedArray &&
		    (psInstanceArray->psNext != nullptr || psInstanceArray->psSizeToken == nullptr ||
		     strcmp(TokenText(psInstanceArray->psSizeToken), "gl_MaxPatchVertices") != 0))
		{
			ReportError(psList, psBlockToken,
			            "redeclare in gl_PerVertex in tessellation shader must have instance name "
			            "gl_in[gl_MaxPatchVertices].\n");
			return false;
		}
		return true;
	case GLSL_STORAGE_GEOMETRY_IN:
		// Stricter than the tessellation inputs: the empty brackets are required, so a plain gl_in
		// or a sized array is an error.
		if (pszInstance == nullptr || strcmp(pszInstance, "gl_in") != 0 || !bUnsizedArray)
		{
			ReportError(psList, psBlockToken, "redeclare in gl_PerVertex in geometry shader must have instance name gl_in[].\n");
			return false;
		}
		return true;
	default:
		return true;
	}
}
