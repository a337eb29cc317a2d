/*
 * Records how shader variables are read and written while expressions are checked, and rejects
 * uses that break the language rules. A syntax leaf is resolved to its variable record, usage
 * flags are added to that record, and the leaf then goes through a chain of checks. The checks
 * share the write bits in the parse context and the sVariableUse bytes in the private state, so
 * the bits for a write must be set before the output and pixel local storage checks read them. The
 * later functions requalify or redeclare existing variables and measure call depth. A false result
 * follows a reported message or a failed lookup or allocation.
 */
#include "glsl/sema/variable_use.h"

#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/scan/token.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/version_gating.h"

namespace
{

/* Built-in variable ids that the rules name. */
enum : uint32_t
{
	kBuiltInPosition = 1,
	kBuiltInPointSize = 2,
	kBuiltInClipVertex = 3,
	kBuiltInFragCoord = 4,
	kBuiltInFragColor = 6,
	kBuiltInFragData = 7,
	kBuiltInFragDepth = 8,
	// First of four consecutive ids, 61 to 64, which TrackBuiltInUse turns into write bits by
	// shifting, so their order matters.
	kBuiltInFrontColor = 61,
	kBuiltInBackSecondaryColor = 64,
	kBuiltInTexCoord = 65,
	kBuiltInFogFragCoord = 66,
	kBuiltInPrimitiveId = 106,
	kBuiltInPrimitiveIdIn = 107,
	kBuiltInPositionAlias = 108,
	kBuiltInClipDistance = 113,
	kBuiltInPerVertexOut = 115,
	kBuiltInInvocationId = 128,
	// Start of a range, 157 to 159, that TrackBuiltInUse refuses to see written; id 158 is covered
	// although it has no name here.
	kBuiltInSampleId = 157,
	kBuiltInSampleMaskIn = 159,
	kBuiltInSampleMask = 160,
	kBuiltInLastFragData = 169,
};

const uint32_t kStorageTessControlOut = 16;
// Number of entries by which the used built-in list grows.
const uint32_t kUsedBuiltInStep = 20;

GLSLCompilerPrivateState *Private(GLSLParseContext *psContext)
{
	return ParsePrivateState(psContext);
}

// Falls back to an empty string at each missing link, so the result can go straight to a %s
// conversion.
const char *NodeText(const GLSLSyntaxNode *psNode)
{
	return psNode != nullptr && psNode->psToken != nullptr && psNode->psToken->pszText != nullptr ? psNode->psToken->pszText
	                                                                                               : "";
}

// Symbol id 0 marks a node without a symbol and gives NULL without a lookup. Most callers take
// NULL to mean that there is nothing to track, not that something failed. A call leaf yields the
// result variable of the function it calls.
GLSLVariableSymbol *ResolveLeaf(GLSLParseContext *psContext, const GLSLSyntaxNode *psLeaf, uint32_t *pui32Id = nullptr)
{
	if (psLeaf == nullptr || psLeaf->ui32SymbolId == 0)
	{
		return nullptr;
	}
	return ResolveVariable(Private(psContext), psContext->psProgramTable, psLeaf->ui32SymbolId, pui32Id);
}

// GLSL_STORAGE_VERTEX_IN and storage 21 are left out because MakeInvariant, which uses this test,
// refuses those two whatever the version.
bool IsInputStorage(uint32_t eStorage)
{
	return eStorage == GLSL_STORAGE_FRAGMENT_IN || eStorage == 14 || eStorage == 15 || eStorage == 17 || eStorage == 19;
}

/* A leaf that is the base of a field selection or an index. */
bool IsSelectionBase(const GLSLSyntaxNode *psLeaf)
{
	// The child must be the first one: in a[i], a is a base but i is not, so i can still draw the
	// uninitialised warning.
	const GLSLSyntaxNode *psParent = psLeaf->psParent;
	return psParent != nullptr &&
	       (psParent->eKind == GLSL_NODE_FIELD_SELECTION || psParent->eKind == GLSL_NODE_INDEX) &&
	       psParent->ui32ChildCount != 0 && psParent->ppsChildren[0] == psLeaf;
}

/* The reads of one child of psParent in MarkSubtreeReads. */
bool MarkChildRead(GLSLParseContext *psContext, GLSLSyntaxNode *psParent, uint32_t ui32Index)
{
	GLSLSyntaxNode *psChild = psParent->ppsChildren[ui32Index];
	if (psChild == nullptr)
	{
		// A for, an if or a statement list may have empty places, and a while or do-while may lack
		// child 1. A gap in another kind of node means a malformed tree and counts as an internal
		// error.
		const uint32_t eKind = psParent->eKind;
		const bool bAllowed = eKind == GLSL_NODE_FOR || eKind == GLSL_NODE_IF || eKind == GLSL_NODE_STATEMENT_LIST ||
		                      ((eKind == GLSL_NODE_WHILE || eKind == GLSL_NODE_DO_WHILE) && ui32Index == 1);
		return bAllowed || CountInternalError(Private(psContext));
	}
	// Operators carry no variable of their own; MarkSubtreeReads reaches their operands when it
	// takes the operator off its stack.
	if (psChild->eKind != GLSL_NODE_SYMBOL && psChild->eKind != GLSL_NODE_CALL)
	{
		return true;
	}
	uint32_t ui32Id = 0;
	GLSLVariableSymbol *psVariable = ResolveLeaf(psContext, psChild, &ui32Id);
	if (psVariable == nullptr)
	{
		return true;
	}
	GLSLCompilerPrivateState *psPrivate = Private(psContext);
	GLSLMessageList *psList = ParseMessageList(psContext);
	WarnUninitialisedUse(psContext, psChild, psVariable);
	psVariable->ui32UsageFlags |= GLSL_USE_READ;
	// One declared dimension is enough to allow the read. The test for id 0 keeps an unset
	// built-in id from matching.
	if (psContext->eShaderStage == GLSL_SHADER_COMPUTE && ui32Id == psPrivate->sBuiltIns.ui32WorkGroupSizeSymbolId &&
	    ui32Id != 0 && !psPrivate->sLayout.aui8WorkGroupSizeDeclared[0] &&
	    !psPrivate->sLayout.aui8WorkGroupSizeDeclared[1] && !psPrivate->sLayout.aui8WorkGroupSizeDeclared[2])
	{
		ReportNodeError(psList, psChild, "It is an error to use gl_WorkGroupSize before declaring a workgroup size.\n");
		return false;
	}
	/* Once gl_FragCoord is redeclared, every unit that reads it redeclares
	 * it too; a shader that never redeclares it reads it as declared. */
	if (psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP &&
	    psVariable->ui32BuiltInVariableId == kBuiltInFragCoord && psChild->psToken != nullptr &&
	    psVariable->i32RedeclaredSourceString >= 0 &&
	    psVariable->i32RedeclaredSourceString != static_cast<int32_t>(psChild->psToken->ui32Unit))
	{
		ReportNodeError(psList, psChild, "Not redeclared in this shader.\n");
		return false;
	}
	// With bWritten false the output check returns true at once, so the answer here is that of the
	// tracking.
	const bool bTracked = TrackBuiltInUse(psContext, psChild, false);
	return CheckFragmentOutputWrite(psContext, psChild, false) && bTracked;
}

} /* namespace */

// Adds one entry per call without looking for duplicates, so a built-in used three times is listed
// three times. A context without a list is accepted and records nothing.
bool AppendUsedBuiltIn(GLSLParseContext *psContext, uint32_t ui32Id)
{
	GLSLSymbolIdList *psList = psContext->psUsedBuiltIns;
	if (psList == nullptr)
	{
		return true;
	}
	if (psList->ui32Count == psList->ui32Capacity)
	{
		const uint32_t ui32Capacity = psList->ui32Capacity + kUsedBuiltInStep;
		// The result goes to a temporary first, so the list keeps its old block and capacity if
		// the allocation fails.
		uint32_t *pui32Ids = static_cast<uint32_t *>(realloc(psList->pui32Ids, ui32Capacity * sizeof(uint32_t)));
		if (pui32Ids == nullptr)
		{
			return CountInternalError(Private(psContext));
		}
		psList->pui32Ids = pui32Ids;
		psList->ui32Capacity = ui32Capacity;
	}
	psList->pui32Ids[psList->ui32Count++] = ui32Id;
	return true;
}

// Follows a symbol id to a variable. A call result leads to its function and from there to that
// function's result variable, so marks made through different calls of one function land on the
// same record. The id handed back is then the result variable's, not the call's. On NULL the
// output id is left untouched, which is why callers set it to 0 beforehand.
GLSLVariableSymbol *ResolveVariable(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32SymbolId,
                                    uint32_t *pui32VariableId)
{
	// The kind is the first word of each record handled here and has to be read before the pointer
	// is cast to a particular record type.
	const uint32_t *pui32Kind = static_cast<const uint32_t *>(LookupSymbol(psPrivate, psTable, ui32SymbolId, false, 0));
	if (pui32Kind == nullptr)
	{
		return nullptr;
	}
	if (*pui32Kind == GLSL_SYMBOL_VARIABLE)
	{
		if (pui32VariableId != nullptr)
		{
			*pui32VariableId = ui32SymbolId;
		}
		return const_cast<GLSLVariableSymbol *>(reinterpret_cast<const GLSLVariableSymbol *>(pui32Kind));
	}
	// Symbols of other kinds are an ordinary NULL; no error is counted for them at this point.
	if (*pui32Kind != GLSL_SYMBOL_CALL_RESULT && *pui32Kind != GLSL_SYMBOL_SUBROUTINE_CALL_RESULT)
	{
		return nullptr;
	}
	const GLSLCallResultSymbol *psResult = reinterpret_cast<const GLSLCallResultSymbol *>(pui32Kind);
	const GLSLFunctionSymbol *psFunction = static_cast<const GLSLFunctionSymbol *>(
		LookupSymbol(psPrivate, psTable, psResult->ui32FunctionId, true, GLSL_SYMBOL_FUNCTION));
	if (psFunction == nullptr)
	{
		return nullptr;
	}
	GLSLVariableSymbol *psVariable = static_cast<GLSLVariableSymbol *>(
		LookupSymbol(psPrivate, psTable, psFunction->ui32ResultId, true, GLSL_SYMBOL_VARIABLE));
	if (psVariable != nullptr && pui32VariableId != nullptr)
	{
		*pui32VariableId = psFunction->ui32ResultId;
	}
	return psVariable;
}

// Notes one use of a leaf in its variable record and then runs the write rules on it. A leaf that
// resolves to no variable succeeds with nothing marked. The mode must be one of the three handled
// below, otherwise an internal error is counted.
bool MarkVariableUse(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf, uint32_t ui32Mode)
{
	GLSLVariableSymbol *psVariable = ResolveLeaf(psContext, psLeaf);
	if (psVariable == nullptr)
	{
		return true;
	}
	psVariable->ui32UsageFlags |= GLSL_USE_ANY;
	switch (ui32Mode)
	{
	case GLSL_USE_MODE_WRITE:
		psVariable->ui32UsageFlags |= GLSL_USE_WRITTEN;
		break;
	case GLSL_USE_MODE_READ_WRITE:
		psVariable->ui32UsageFlags |= GLSL_USE_WRITTEN | GLSL_USE_READ;
		// Here each child of the leaf must itself resolve to a variable. Children in storage 4 to
		// 6 are put through the pixel local storage check as if written.
		for (uint32_t i = 0; i < psLeaf->ui32ChildCount; i++)
		{
			GLSLSyntaxNode *psChild = psLeaf->ppsChildren[i];
			const GLSLVariableSymbol *psChildVariable = ResolveLeaf(psContext, psChild);
			if (psChildVariable == nullptr)
			{
				return CountInternalError(Private(psContext));
			}
			const uint32_t eStorage = psChildVariable->sType.eStorageQualifier;
			if (eStorage >= 4 && eStorage <= 6)
			{
				CheckPixelLocalStorageWrite(psContext, psChild, true);
			}
		}
		break;
	case GLSL_USE_MODE_READ:
		WarnUninitialisedUse(psContext, psLeaf, psVariable);
		psVariable->ui32UsageFlags |= GLSL_USE_READ;
		break;
	default:
		return CountInternalError(Private(psContext));
	}
	// Has to come before the checks: CheckFragmentOutputWrite compares i32OuterArraySize with the
	// number of draw buffers. For an array declared with size 4, the value copied is 4.
	if (psVariable->eArrayState == GLSL_ARRAY_STATE_SIZED && psVariable->sType.ui32ArrayDimensionCount != 0 &&
	    psVariable->sType.pi32ArraySizes != nullptr)
	{
		psVariable->i32OuterArraySize = psVariable->sType.pi32ArraySizes[0];
	}
	const bool bWritten = ui32Mode != GLSL_USE_MODE_READ;
	// Tracking goes first because it sets the built-in write bits that the next two checks test.
	// The results are joined with &= rather than &&, so one failure does not stop the remaining
	// checks from reporting.
	bool bResult = TrackBuiltInUse(psContext, psLeaf, bWritten);
	bResult &= CheckFragmentOutputWrite(psContext, psLeaf, bWritten);
	bResult &= CheckPixelLocalStorageWrite(psContext, psLeaf, bWritten);
	bResult &= CheckPerVertexOutputWrite(psContext, psLeaf, bWritten);
	return bResult;
}

// Marks the variables below psNode as read; psNode itself is not marked. For a = b + c, child a is
// skipped, the sum is pushed, and b and c are marked when the sum is popped. The walk stops at the
// first failure.
bool MarkSubtreeReads(GLSLParseContext *psContext, GLSLSyntaxNode *psNode)
{
	if (psNode == nullptr)
	{
		return true;
	}
	/* Over an explicit stack: expressions can be nested far deeper than the native stack allows. */
	uint32_t ui32Capacity = 64;
	uint32_t ui32Count = 0;
	GLSLSyntaxNode **ppsStack = static_cast<GLSLSyntaxNode **>(malloc(ui32Capacity * sizeof(GLSLSyntaxNode *)));
	if (ppsStack == nullptr)
	{
		return CountInternalError(Private(psContext));
	}
	ppsStack[ui32Count++] = psNode;
	bool bResult = true;
	while (ui32Count != 0 && bResult)
	{
		GLSLSyntaxNode *psCurrent = ppsStack[--ui32Count];
		// Child 0 of an assignment is the target, which is written rather than read.
		const uint32_t ui32First = psCurrent->eKind == GLSL_NODE_ASSIGN ? 1 : 0;
		for (uint32_t i = ui32First; i < psCurrent->ui32ChildCount && bResult; i++)
		{
			bResult = MarkChildRead(psContext, psCurrent, i);
			GLSLSyntaxNode *psChild = psCurrent->ppsChildren[i];
			// Childless nodes have been dealt with by MarkChildRead, so the stack holds inner
			// nodes apart from a possibly childless root, and no null pointers.
			if (!bResult || psChild == nullptr || psChild->ui32ChildCount == 0)
			{
				continue;
			}
			if (ui32Count == ui32Capacity)
			{
				ui32Capacity *= 2;
				GLSLSyntaxNode **ppsGrown =
					static_cast<GLSLSyntaxNode **>(realloc(ppsStack, ui32Capacity * sizeof(GLSLSyntaxNode *)));
				// The old block is still owned by ppsStack here. The break leaves the inner loop,
				// the false result ends the outer one, and the block is freed below.
				if (ppsGrown == nullptr)
				{
					bResult = CountInternalError(Private(psContext));
					break;
				}
				ppsStack = ppsGrown;
			}
			ppsStack[ui32Count++] = psChild;
		}
	}
	free(ppsStack);
	return bResult;
}

// Lists a built-in as used and applies the rules that depend on which built-in it is. Variables
// without GLSL_USE_BUILT_IN pass straight through. The rules after the early return for reads
// concern writes.
bool TrackBuiltInUse(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf, bool bWritten)
{
	uint32_t ui32Id = 0;
	GLSLVariableSymbol *psVariable = ResolveLeaf(psContext, psLeaf, &ui32Id);
	if (psVariable == nullptr || (psVariable->ui32UsageFlags & GLSL_USE_BUILT_IN) == 0)
	{
		return true;
	}
	if (!AppendUsedBuiltIn(psContext, psLeaf->ui32SymbolId))
	{
		return false;
	}
	GLSLMessageList *psList = ParseMessageList(psContext);
	const uint32_t ui32BuiltIn = psVariable->ui32BuiltInVariableId;
	bool bResult = true;
	if ((ui32BuiltIn == kBuiltInPrimitiveId || ui32BuiltIn == kBuiltInPrimitiveIdIn) && !bWritten)
	{
		Private(psContext)->sVariableUse.ui8PrimitiveIdRead = 1;
	}
	// The extension is needed for reading as well as writing, so this test stands before the
	// return for reads.
	if (ui32BuiltIn == kBuiltInLastFragData &&
	    !TestAndMarkExtension(GLSL_EXT_EXT_SHADER_FRAMEBUFFER_FETCH, &psContext->sExtensions))
	{
		ReportNodeError(psList, psLeaf, "%s requires the extension %s\n", NodeText(psLeaf),
		                g_asGLSLExtensions[GLSL_EXT_EXT_SHADER_FRAMEBUFFER_FETCH].pszName);
		bResult = false;
	}
	if (!bWritten)
	{
		return bResult;
	}

	// These bits live in the context and add up from one leaf to the next, so two conflicting
	// writes are noticed at the second, however far apart they are.
	uint32_t &ui32Flags = psContext->ui32WriteFlags;
	switch (ui32BuiltIn)
	{
	case kBuiltInPosition:
	case kBuiltInPositionAlias:
		ui32Flags |= GLSL_WRITE_POSITION;
		break;
	case kBuiltInPointSize:
		ui32Flags |= GLSL_WRITE_POINT_SIZE;
		break;
	case kBuiltInFragColor:
		ui32Flags |= GLSL_WRITE_FRAG_COLOR;
		break;
	case kBuiltInFragData:
		ui32Flags |= GLSL_WRITE_FRAG_DATA;
		break;
	case kBuiltInFragDepth:
		ui32Flags |= GLSL_WRITE_FRAG_DEPTH;
		break;
	case kBuiltInTexCoord:
		// This is the bit just above the four colour bits, which run from 0x8 to 0x40.
		ui32Flags |= 0x80u;
		break;
	case kBuiltInFogFragCoord:
		ui32Flags |= GLSL_WRITE_FOG_FRAG_COORD;
		break;
	case kBuiltInSampleMask:
		ui32Flags |= GLSL_WRITE_SAMPLE_MASK;
		break;
	case kBuiltInClipVertex:
	case kBuiltInClipDistance:
	{
		// The variable's own bit is set before the other one is tested, so the conflict is found
		// in either order, while repeated writes to the same variable are accepted.
		const bool bVertex = ui32BuiltIn == kBuiltInClipVertex;
		ui32Flags |= bVertex ? GLSL_WRITE_CLIP_VERTEX : GLSL_WRITE_CLIP_DISTANCE;
		if (ui32Flags & (bVertex ? GLSL_WRITE_CLIP_DISTANCE : GLSL_WRITE_CLIP_VERTEX))
		{
			ReportNodeError(psList, psLeaf, "Vertex shader may not write to both gl_ClipDistance and gl_ClipVertex\n");
			bResult = false;
		}
		break;
	}
	default:
		if (ui32BuiltIn >= kBuiltInFrontColor && ui32BuiltIn <= kBuiltInBackSecondaryColor)
		{
			// Ids 61 to 64 give 0x8, 0x10, 0x20 and 0x40; for example, id 63 gives 0x8 << 2 =
			// 0x20.
			ui32Flags |= 0x8u << (ui32BuiltIn - kBuiltInFrontColor);
		}
		else if (ui32BuiltIn >= kBuiltInSampleId && ui32BuiltIn <= kBuiltInSampleMaskIn)
		{
			ReportNodeError(psList, psLeaf, "Shader may not write to input variable %s\n", NodeText(psLeaf));
			bResult = false;
		}
		break;
	}
	return bResult;
}

// Enforces that a fragment shader sticks to one kind of colour output and that its data array fits
// the draw buffers. For a built-in it relies on TrackBuiltInUse having set the write bit already.
bool CheckFragmentOutputWrite(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf, bool bWritten)
{
	if (!bWritten)
	{
		return true;
	}
	GLSLVariableSymbol *psVariable = ResolveLeaf(psContext, psLeaf);
	if (psVariable == nullptr)
	{
		return true;
	}
	GLSLMessageList *psList = ParseMessageList(psContext);
	bool bResult = true;
	const uint32_t eStorage = psVariable->sType.eStorageQualifier;
	// TrackBuiltInUse ignores variables that are not built in, so the bit for custom outputs is
	// set here.
	if (eStorage == GLSL_STORAGE_FRAGMENT_OUT && (psVariable->ui32UsageFlags & GLSL_USE_BUILT_IN) == 0)
	{
		psContext->ui32WriteFlags |= GLSL_WRITE_USER_OUTPUT;
	}
	const uint32_t ui32Outputs =
		psContext->ui32WriteFlags & (GLSL_WRITE_FRAG_COLOR | GLSL_WRITE_FRAG_DATA | GLSL_WRITE_USER_OUTPUT);
	// Clearing the lowest set bit leaves something only when two or more kinds were written: 0x6 &
	// 0x5 is 0x4, but 0x4 & 0x3 is 0. This needs each of the three constants to be a single bit.
	if ((ui32Outputs & (ui32Outputs - 1)) != 0)
	{
		ReportNodeError(psList, psLeaf,
		                "Fragment shader may not write to more than one of gl_FragColor, gl_FragData or custom fragment output variables\n");
		bResult = false;
	}
	const uint32_t ui32BuiltIn = psVariable->ui32BuiltInVariableId;
	if (ui32BuiltIn == kBuiltInFragData || ui32BuiltIn == kBuiltInLastFragData)
	{
		const bool bDrawBuffers = IsVersionRowAvailable(psContext, GLSL_ROW_DRAW_BUFFERS) ||
		                          TestAndMarkExtension(GLSL_EXT_EXT_DRAW_BUFFERS, &psContext->sExtensions);
		// Without draw buffer support the limit is one, so an active size of 4 is refused.
		const uint32_t ui32Supported =
			bDrawBuffers ? static_cast<uint32_t>(psContext->psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_MAX_DRAW_BUFFERS])
			             : 1u;
		// A size of zero or less is passed over; testing the sign first also keeps a negative size
		// from becoming huge in the unsigned comparison.
		if (psVariable->i32OuterArraySize > 0 && static_cast<uint32_t>(psVariable->i32OuterArraySize) > ui32Supported)
		{
			ReportNodeError(psList, psLeaf,
			                "Active array size for %s is %u, greater than number of draw buffers supported: %u\n",
			                NodeText(psLeaf), static_cast<uint32_t>(psVariable->i32OuterArraySize), ui32Supported);
			bResult = false;
		}
	}
	if (eStorage == GLSL_STORAGE_BUFFER)
	{
		Private(psContext)->sVariableUse.aui8BufferWritten[0] = 1;
		Private(psContext)->sVariableUse.aui8BufferWritten[1] = 1;
	}
	return bResult;
}

bool CheckPerVertexOutputWrite(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, bool bWritten)
{
	if (!bWritten)
	{
		return true;
	}
	// Follows first children down to the base variable: for v[gl_InvocationID].x it goes from the
	// field selection to the index and then to v. The continue statements in the body still take
	// this downward step.
	for (GLSLSyntaxNode *psCurrent = psNode; psCurrent != nullptr;
	     psCurrent = psCurrent->ui32ChildCount != 0 ? psCurrent->ppsChildren[0] : nullptr)
	{
		if (psCurrent->eKind != GLSL_NODE_SYMBOL)
		{
			continue;
		}
		const GLSLVariableSymbol *psVariable = ResolveLeaf(psContext, psCurrent);
		const GLSLSyntaxNode *psParent = psCurrent->psParent;
		if (psVariable == nullptr || psVariable->sType.eStorageQualifier != kStorageTessControlOut ||
		    psParent == nullptr || psParent->eKind != GLSL_NODE_INDEX || psParent->ui32ChildCount < 2)
		{
			continue;
		}
		const GLSLVariableSymbol *psIndex = ResolveLeaf(psContext, psParent->ppsChildren[1]);
		// The index has to be the built-in itself. A local copy of gl_InvocationID is a different
		// variable with another built-in id and is refused.
		if (psIndex != nullptr && psIndex->ui32BuiltInVariableId != kBuiltInInvocationId)
		{
			ReportNodeError(ParseMessageList(psContext), psCurrent,
			                "Per-vertex output variables can only be assigned to with the index gl_InvocationID.\n");
			return false;
		}
	}
	return true;
}

// Tracks writes to pixel local storage against writes to ordinary fragment outputs. If such
// storage is written first, the flag is set; a later gl_FragColor write arrives with its output
// bit already set by TrackBuiltInUse, and the two together give the error.
bool CheckPixelLocalStorageWrite(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf, bool bWritten)
{
	if (!bWritten)
	{
		return true;
	}
	GLSLCompilerPrivateState *psPrivate = Private(psContext);
	const bool bOutputs =
		(psContext->ui32WriteFlags & (GLSL_WRITE_FRAG_COLOR | GLSL_WRITE_FRAG_DATA | GLSL_WRITE_USER_OUTPUT)) != 0;
	const GLSLVariableSymbol *psVariable = ResolveLeaf(psContext, psLeaf);
	// Storage 5 is left out; ReportLvalueError lists it among the qualifiers that can't be
	// modified.
	if (psVariable != nullptr && (psVariable->sType.eStorageQualifier == 4 || psVariable->sType.eStorageQualifier == 6))
	{
		psPrivate->sVariableUse.ui8PixelLocalStorageWritten = 1;
		if (!bOutputs)
		{
			psPrivate->sVariableUse.ui8PixelLocalWrittenBeforeOutputs = 1;
		}
	}
	// With this extension both kinds of write may be combined, so the flag is dropped once an
	// output has been written and no error follows.
	if (TestAndMarkExtension(GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2, &psContext->sExtensions))
	{
		if (bOutputs)
		{
			psPrivate->sVariableUse.ui8PixelLocalWrittenBeforeOutputs = 0;
		}
		return true;
	}
	if (bOutputs && psPrivate->sVariableUse.ui8PixelLocalWrittenBeforeOutputs)
	{
		ReportNodeError(ParseMessageList(psContext), psLeaf,
		                "Fragment shader may not write to gl_FragColor, gl_FragData or custom fragment output variables as well as pixel local storage variables.\n");
		return false;
	}
	return true;
}

// Warns and never fails: each path returns true. It goes by the order in which uses are marked,
// not by control flow, so a write in one branch of an if also silences a read after it. Variables
// with a storage qualifier, parameters of direction 1 or 3 and bases of selections are skipped,
// and compile option bit 2 must be set.
bool WarnUninitialisedUse(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf, GLSLVariableSymbol *psVariable)
{
	const uint32_t ui32Flags = psVariable->ui32UsageFlags;
	const uint32_t eDirection = psVariable->sType.eParameterDirection;
	if ((psContext->ui32CompileOptions & 2u) == 0 || psVariable->sType.eStorageQualifier != GLSL_STORAGE_NONE ||
	    (ui32Flags & (GLSL_USE_WRITTEN | GLSL_USE_WARNED)) != 0 || eDirection == 1 || eDirection == 3 ||
	    IsSelectionBase(psLeaf))
	{
		return true;
	}
	/* Globals count as initialised: only variables of nested scopes are checked. */
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	uint32_t ui32Level = 0;
	// A symbol whose scope level can't be found is treated like a global and gives no warning.
	if (!GetSymbolScopeLevelById(psTable, psLeaf->ui32SymbolId, &ui32Level) || ui32Level <= psTable->ui32GlobalLevel)
	{
		return true;
	}
	ReportNodeWarning(ParseMessageList(psContext), psLeaf, "'%s' : used without being initialised\n", NodeText(psLeaf));
	// Limits the warning to one per variable, however many reads follow.
	psVariable->ui32UsageFlags |= GLSL_USE_WARNED;
	return true;
}

// Marks a plain variable used as a condition. Calls are not followed to their result variable
// here, and neither GLSL_USE_READ nor GLSL_USE_ANY is set.
bool MarkConditionUse(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf)
{
	if (psLeaf == nullptr || psLeaf->eKind != GLSL_NODE_SYMBOL || psLeaf->ui32SymbolId == 0)
	{
		return true;
	}
	GLSLVariableSymbol *psVariable =
		static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psContext->psProgramTable, psLeaf->ui32SymbolId));
	if (psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE)
	{
		WarnUninitialisedUse(psContext, psLeaf, psVariable);
		psVariable->ui32UsageFlags |= GLSL_USE_CONDITION;
	}
	return true;
}

// The problem number is an l-value state: 1 is read-only and 2 is a repeated swizzle component.
// GLSL_LVALUE_WRITABLE is no problem to report, so passing it counts as an internal error.
void ReportLvalueError(GLSLMessageList *psList, const GLSLSyntaxNode *psNode, uint32_t ui32Problem,
                       uint32_t eStorageQualifier, const char *pszName)
{
	switch (ui32Problem)
	{
	case 1:
		// The description table is indexed for these four qualifiers; other storage gets the
		// message without a description.
		if (eStorageQualifier == GLSL_STORAGE_CONST || eStorageQualifier == GLSL_STORAGE_UNIFORM ||
		    eStorageQualifier == 5 || eStorageQualifier == GLSL_STORAGE_VERTEX_IN)
		{
			ReportNodeError(psList, psNode, "'%s' : l-value required (can't modify a %s variable)\n", pszName,
			                apszGLSLStorageQualifierFullDescTable[eStorageQualifier]);
		}
		else
		{
			ReportNodeError(psList, psNode, "'%s' : l-value required\n", pszName);
		}
		break;
	case 2:
		ReportNodeError(psList, psNode, "'%s' : l-value of swizzle cannot have duplicate components\n", pszName);
		break;
	default:
		CountListInternalError(psList);
		break;
	}
}

// Picks the message by going from general to specific: a non-array operand, differing dimension
// counts, an unsized outer dimension, then differing sizes. The size arrays are read after both
// counts are known to be equal and non-zero. A null operator name is replaced by the node's token
// text.
void ReportOperandTypeError(GLSLMessageList *psList, const GLSLSyntaxNode *psNode, const char *pszLeftType,
                            const char *pszRightType, uint32_t ui32LeftDimensions, const int32_t *pi32LeftSizes,
                            uint32_t ui32RightDimensions, const int32_t *pi32RightSizes, const char *pszOperator)
{
	if (pszOperator == nullptr)
	{
		pszOperator = NodeText(psNode);
	}
	if (ui32LeftDimensions == 0 || ui32RightDimensions == 0)
	{
		ReportNodeError(psList, psNode,
		                "'%s' : Wrong operand types. No operation '%s' exists that takes a left-hand operand of type '%s' and a right operand of type '%s' (and there is no acceptable conversion)\n",
		                pszOperator, pszOperator, pszLeftType, pszRightType);
		return;
	}
	if (ui32LeftDimensions != ui32RightDimensions)
	{
		ReportNodeError(psList, psNode, "'%s' : Wrong operand types. Array dimension mismatch (%d vs %d)\n", pszOperator,
		                static_cast<int>(ui32LeftDimensions), static_cast<int>(ui32RightDimensions));
		return;
	}
	if (pi32LeftSizes[0] == -1 || pi32RightSizes[0] == -1)
	{
		ReportNodeError(psList, psNode, "'%s' : Wrong operand types. Array sizes must be explicitly declared before use\n",
		                pszOperator);
		return;
	}
	for (uint32_t i = 0; i < ui32LeftDimensions; i++)
	{
		// Sizes that are not positive are unknown and match anything. Each differing dimension
		// gets its own message, counted from one: [2][3] against [2][4] reports dimension 2 (3 vs
		// 4).
		if (pi32LeftSizes[i] > 0 && pi32RightSizes[i] > 0 && pi32LeftSizes[i] != pi32RightSizes[i])
		{
			ReportNodeError(psList, psNode, "'%s' : Wrong operand types. Array size mismatch at dimension %d (%d vs %d)\n",
			                pszOperator, static_cast<int>(i + 1), pi32LeftSizes[i], pi32RightSizes[i]);
		}
	}
}

namespace
{

/* The variable an identifier names, or NULL after the message. */
GLSLVariableSymbol *NamedVariable(GLSLParseContext *psContext, const GLSLToken *psToken)
{
	const char *pszName = psToken != nullptr && psToken->pszText != nullptr ? psToken->pszText : "";
	uint32_t ui32Id = 0;
	if (FindSymbolEntryByName(psContext->psProgramTable, pszName, &ui32Id, false, true) == nullptr)
	{
		ReportError(ParseMessageList(psContext), psToken, "'%s' : undeclared identifier\n", pszName);
		return nullptr;
	}
	GLSLVariableSymbol *psVariable = static_cast<GLSLVariableSymbol *>(
		LookupSymbol(Private(psContext), psContext->psProgramTable, ui32Id, true, GLSL_SYMBOL_VARIABLE));
	return psVariable;
}

} /* namespace */

// Sets the invariant bit on an existing variable. Uniforms, vertex inputs and storage 21 are
// refused in each version; other inputs are accepted where the version row for invariant inputs is
// available.
bool MakeInvariant(GLSLParseContext *psContext, const GLSLToken *psToken)
{
	GLSLVariableSymbol *psVariable = NamedVariable(psContext, psToken);
	if (psVariable == nullptr)
	{
		return false;
	}
	GLSLMessageList *psList = ParseMessageList(psContext);
	const uint32_t eStorage = psVariable->sType.eStorageQualifier;
	const bool bUniformOrInput = eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_VERTEX_IN || eStorage == 21;
	if (bUniformOrInput || (IsInputStorage(eStorage) && !IsVersionRowAvailable(psContext, GLSL_ROW_INVARIANT_INPUTS)))
	{
		ReportError(psList, psToken, "'%s' : only shader outputs can be made invariant\n", psToken->pszText);
		return false;
	}
	psVariable->sType.ui32AuxiliaryFlags |= 1u;
	const GLSLSymbolTable *psTable = psContext->psProgramTable;
	// The scope is tested after the bit is set, so a use in a nested scope fails but leaves the
	// variable marked.
	if (psTable->ui32ScopeLevel > psTable->ui32GlobalLevel)
	{
		ReportError(psList, psToken, "'%s' : invariant can only be used at the global level\n", psToken->pszText);
		return false;
	}
	return true;
}

// The mark goes on the variable's shared record, with no test of its storage or scope.
bool RequalifyIdentifier(GLSLParseContext *psContext, const GLSLToken *psToken)
{
	GLSLVariableSymbol *psVariable = NamedVariable(psContext, psToken);
	if (psVariable == nullptr)
	{
		return false;
	}
	psVariable->sType.ui32Precise = 1;
	return true;
}

// Decides whether an existing variable may be declared again as an array. bResult is the caller's
// verdict so far: it is handed back unchanged when the redeclaration is accepted, and replaced by
// false when it is not.
bool RedeclareArrayVariable(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, bool bResult,
                            const GLSLToken *psToken, const char *pszName, const GLSLFullySpecifiedType *psNewType,
                            uint32_t ui32ExistingId)
{
	GLSLVariableSymbol *psExisting = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, ui32ExistingId));
	if (psExisting == nullptr || psExisting->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return CountInternalError(psPrivate);
	}
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	const GLSLFullySpecifiedType &sOld = psExisting->sType;
	bool bDimensionsMatch = sOld.ui32ArrayDimensionCount == psNewType->ui32ArrayDimensionCount;
	// Starts at 1 because the outermost dimension may still be open and is judged separately in
	// each array state.
	for (uint32_t i = 1; bDimensionsMatch && i < sOld.ui32ArrayDimensionCount; i++)
	{
		bDimensionsMatch = sOld.pi32ArraySizes[i] == psNewType->pi32ArraySizes[i];
	}
	// -1 stands for an outer dimension with no size given.
	const int32_t i32NewFirst =
		psNewType->ui32ArrayDimensionCount != 0 && psNewType->pi32ArraySizes != nullptr ? psNewType->pi32ArraySizes[0] : -1;
	const int32_t i32OldFirst = sOld.ui32ArrayDimensionCount != 0 && sOld.pi32ArraySizes != nullptr ? sOld.pi32ArraySizes[0] : -1;

	// The per-vertex output block is judged by scope alone, unless the new declaration has storage
	// 15 or 17, which goes through the array states below.
	if (psExisting->ui32BuiltInVariableId == kBuiltInPerVertexOut && psNewType->eStorageQualifier != 15 &&
	    psNewType->eStorageQualifier != 17)
	{
		if (psTable->ui32ScopeLevel == psTable->ui32GlobalLevel)
		{
			return bResult;
		}
		ReportError(psList, psToken, "'%s' : can only be redeclared in global scope\n", pszName);
		return false;
	}
	switch (psExisting->eArrayState)
	{
	case GLSL_ARRAY_STATE_NONE:
		ReportError(psList, psToken, "'%s' : declaring non-array as array\n", pszName);
		return false;
	case GLSL_ARRAY_STATE_SIZED:
		// A sized array may be repeated in another source string of a desktop shader, with the
		// same size or none. After a[4] in one string, a[] or a[4] in another is accepted, while
		// a[5], or a repeat in the same string, is refused.
		if (bDimensionsMatch && (i32NewFirst == -1 || i32NewFirst == i32OldFirst) &&
		    psPrivate->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP && psToken != nullptr &&
		    static_cast<int32_t>(psToken->ui32Unit) != psExisting->i32SourceString)
		{
			return bResult;
		}
		ReportError(psList, psToken, "'%s' : redeclaration of array with size\n", pszName);
		return false;
	case GLSL_ARRAY_STATE_IMPLICIT:
		if (!bDimensionsMatch || sOld.eTypeSpecifier != psNewType->eTypeSpecifier)
		{
			ReportError(psList, psToken, "'%s' : redeclaration of array with different type\n", pszName);
			return false;
		}
		if (i32NewFirst == -1)
		{
			return bResult;
		}
		// For an implicit array the stored size reflects the indexes used so far. With 6 stored, a
		// new size of 4 is refused, while 8 is written into the record and the array becomes
		// sized.
		if (i32NewFirst < i32OldFirst)
		{
			ReportError(psList, psToken, "'%s' : higher index value already used for the array\n", pszName);
			return false;
		}
		if (sOld.ui32ArrayDimensionCount != 0 && sOld.pi32ArraySizes != nullptr)
		{
			psExisting->sType.pi32ArraySizes[0] = i32NewFirst;
		}
		psExisting->eArrayState = GLSL_ARRAY_STATE_SIZED;
		return bResult;
	default:
		return CountInternalError(psPrivate);
	}
}

// Walks the call graph depth first to find recursion. The depth counter is shared through the
// pointer, raised before the called functions are visited and lowered again on both ways out, so
// the caller gets its own value back.
bool CheckCallDepth(GLSLParseContext *psContext, uint32_t ui32FunctionId, bool bMark, uint32_t *pui32Depth)
{
	if (*pui32Depth > GLSL_MAX_CALL_DEPTH)
	{
		ReportErrorNoLocation(ParseMessageList(psContext), "Function call depth > 1024 detected, probable recursion.\n");
		return false;
	}
	if (ui32FunctionId == 0)
	{
		return true;
	}
	GLSLFunctionSymbol *psFunction = static_cast<GLSLFunctionSymbol *>(
		LookupSymbol(Private(psContext), psContext->psProgramTable, ui32FunctionId, true, GLSL_SYMBOL_FUNCTION));
	if (psFunction == nullptr)
	{
		return false;
	}
	// Constructors end the walk; their records are neither counted nor marked.
	if (psFunction->eClass == GLSL_FUNCTION_CONSTRUCTOR || psFunction->eClass == GLSL_FUNCTION_STRUCT_CONSTRUCTOR)
	{
		return true;
	}
	// A function is walked again when reached deeper than before. One that calls itself is
	// therefore entered at depth 1, 2, 3 and so on until the limit is passed, while one reached
	// repeatedly at no greater depth is skipped after two visits. An unmarked function is also
	// walked again when a mark has to be passed on.
	const bool bWalk = psFunction->ui32VisitCount < 2 || *pui32Depth > psFunction->ui32GreatestDepth ||
	                   (bMark && psFunction->ui32Mark == 0);
	if (!bWalk)
	{
		return true;
	}
	psFunction->ui32VisitCount++;
	// The functions behind a subroutine type are visited at the same depth, since the counter has
	// not been raised yet.
	if (psFunction->eClass == GLSL_FUNCTION_SUBROUTINE_TYPE)
	{
		for (uint32_t i = 0; i < psFunction->ui32FunctionIdCount; i++)
		{
			if (!CheckCallDepth(psContext, psFunction->pui32FunctionIds[i], bMark, pui32Depth))
			{
				return false;
			}
		}
	}
	if (bMark)
	{
		psFunction->ui32Mark = 1;
	}
	// Stored before the called functions are visited, so that a cycle coming back here compares
	// its depth with this visit.
	if (*pui32Depth > psFunction->ui32GreatestDepth)
	{
		psFunction->ui32GreatestDepth = *pui32Depth;
	}
	(*pui32Depth)++;
	for (uint32_t i = 0; i < psFunction->ui32CallCount; i++)
	{
		// Passes on the function's own mark instead of bMark, so a mark from an earlier visit
		// still reaches the functions it calls.
		if (!CheckCallDepth(psContext, psFunction->pui32CalledIds[i], psFunction->ui32Mark != 0, pui32Depth))
		{
			(*pui32Depth)--;
			return false;
		}
	}
	(*pui32Depth)--;
	return true;
}
