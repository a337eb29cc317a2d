/*
 * Turns the qualifier list of a declaration into a small array of layout entries on its type.
 * BuildLayoutEntries asks ChooseRow for the slots that suit the declaration's kind, storage and
 * type, fills each slot with its default, then lets the qualifiers overwrite them in list order.
 * Fragment outputs and pixel local storage then pass a further check. Those two checks share flags
 * in the parse context, so their result depends on which declarations came earlier.
 */
#include "glsl/sema/layout_qualifiers.h"

#include <cstring>

#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/parser.h"
#include "glsl/sema/types.h"

namespace
{

/* How a slot of the entry array starts and which qualifiers fill it. */
enum SlotKind : uint32_t
{
	kSlotPlain,             /* unset until its own id fills it */
	kSlotUniformFormat,     /* unset until an image format fills it */
	kSlotOutputFormat,      /* implementation_defined until a format or yuv replaces it */
	kSlotStream,            /* set to the current default stream; stream replaces the value */
	kSlotPacking,           /* set to the default packing; a packing id replaces it */
	kSlotMatrixLayout,      /* set to the default matrix layout; row_major or column_major replace it */
	kSlotPixelLocalFormat,  /* set to the default format; every qualifier replaces it in turn */
};

struct Slot
{
	SlotKind eKind;
	uint32_t eId;           /* the id of a plain slot */
};

// Matches the longest row, the one for uniform and buffer blocks. A row with more slots needs this
// raised first.
const uint32_t kMaxSlots = 4;

// ui32Count must agree with the number of initialisers given in ChooseRow. Slots left out are
// zero-filled and would read as kSlotPlain with id 0, while a count that is too low drops the
// trailing slots.
struct Row
{
	uint32_t ui32Count;
	Slot asSlots[kMaxSlots];
};

// A range test, so it relies on the pixel local storage enumerators staying contiguous and in this
// order.
bool IsPixelLocalStorage(uint32_t eStorage)
{
	return eStorage >= GLSL_STORAGE_PIXEL_LOCAL && eStorage <= GLSL_STORAGE_PIXEL_LOCAL_OUT;
}

bool IsOutputStorage(uint32_t eStorage)
{
	return eStorage == GLSL_STORAGE_VERTEX_OUT || eStorage == GLSL_STORAGE_TESS_CONTROL_OUT ||
	       eStorage == GLSL_STORAGE_TESS_CONST_DATA;
}

/* The entry layout of a declaration. */
Row ChooseRow(const GLSLParseContext *psContext, uint32_t eKind, uint32_t eStorage, uint32_t eType, const char *pszName)
{
	const bool bVariable = eKind == GLSL_DECLARATION_VARIABLE;
	const bool bBlock = eKind == GLSL_DECLARATION_BLOCK;
	const bool bMember = eKind == GLSL_DECLARATION_BLOCK_MEMBER;
	const Slot sLocation = {kSlotPlain, GLSL_LAYOUT_LOCATION};
	const Slot sBinding = {kSlotPlain, GLSL_LAYOUT_BINDING};
	const Slot sAlign = {kSlotPlain, GLSL_LAYOUT_ALIGN};

	if (eStorage == GLSL_STORAGE_SUBROUTINE && (bVariable || eKind == GLSL_DECLARATION_SUBROUTINE_FUNCTION))
	{
		return {1, {{kSlotPlain, GLSL_LAYOUT_INDEX}}};
	}
	// Every uniform variable returns from inside this branch, so the uniform test further down is
	// reached by blocks and members alone.
	if (bVariable && (eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_SUBROUTINE_UNIFORM))
	{
		if (eType >= GLSL_TYPE_FIRST_IMAGE && eType <= GLSL_TYPE_LAST_IMAGE)
		{
			return {3, {{kSlotUniformFormat, 0}, sBinding, sLocation}};
		}
		if (eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_SAMPLER)
		{
			return {2, {sBinding, sLocation}};
		}
		if (eType == GLSL_TYPE_ATOMIC_UINT)
		{
			return {2, {sBinding, {kSlotPlain, GLSL_LAYOUT_OFFSET}}};
		}
		return {1, {sLocation}};
	}
	switch (eStorage)
	{
	case GLSL_STORAGE_VERTEX_IN: case GLSL_STORAGE_FRAGMENT_IN: case GLSL_STORAGE_GEOMETRY_IN:
	case GLSL_STORAGE_TESS_CONTROL_IN: case GLSL_STORAGE_TESS_EVALUATION_IN: case GLSL_STORAGE_TESS_EVALUATION_CONST:
		if (bVariable)
		{
			// The name is compared only when there is one; an unnamed input takes the ordinary
			// location row.
			if (pszName != nullptr && strcmp(pszName, "gl_FragCoord") == 0)
			{
				return {2, {{kSlotPlain, GLSL_LAYOUT_ORIGIN_UPPER_LEFT}, {kSlotPlain, GLSL_LAYOUT_PIXEL_CENTER_INTEGER}}};
			}
			return {1, {sLocation}};
		}
		// Blocks and members with these storages carry on to the last switch, which gives a
		// location slot to all of them but vertex inputs.
		break;
	default:
		break;
	}
	if (IsOutputStorage(eStorage) && (bVariable || bBlock || bMember))
	{
		if (psContext->eShaderStage == GLSL_SHADER_GEOMETRY)
		{
			return {2, {sLocation, {kSlotStream, GLSL_LAYOUT_STREAM}}};
		}
		return {1, {sLocation}};
	}
	if (bVariable && (eStorage == GLSL_STORAGE_FRAGMENT_OUT || eStorage == GLSL_STORAGE_FRAGMENT_INOUT))
	{
		// The format slot must stay at index 2, because CheckFragmentOutputFormat reads it by that
		// position.
		return {3, {sLocation, {kSlotPlain, GLSL_LAYOUT_INDEX}, {kSlotOutputFormat, 0}}};
	}
	if ((bBlock || bMember) && (eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_BUFFER))
	{
		// Only the block itself has a binding slot. A binding written on a member matches no slot
		// and leaves the entries unchanged.
		if (bBlock)
		{
			return {4, {{kSlotPacking, 0}, {kSlotMatrixLayout, 0}, sAlign, sBinding}};
		}
		return {3, {{kSlotPacking, 0}, {kSlotMatrixLayout, 0}, sAlign}};
	}
	if ((bBlock || bMember) && IsPixelLocalStorage(eStorage))
	{
		return {1, {{kSlotPixelLocalFormat, 0}}};
	}
	if (bBlock || bMember)
	{
		switch (eStorage)
		{
		case GLSL_STORAGE_GEOMETRY_IN: case GLSL_STORAGE_TESS_CONTROL_IN: case GLSL_STORAGE_TESS_EVALUATION_IN:
		case GLSL_STORAGE_FRAGMENT_IN: case GLSL_STORAGE_TESS_EVALUATION_CONST:
			return {1, {sLocation}};
		default:
			break;
		}
	}
	// An empty row makes BuildLayoutEntries skip both the allocation and the qualifiers, leaving
	// the type with a null array.
	return {0, {}};
}

/* Writes a slot's initial contents. */
void InitialiseEntry(const GLSLParseContext *psContext, uint32_t eStorage, const Slot &sSlot, GLSLLayoutEntry *psEntry)
{
	// The defaults are stored in pairs of packing and matrix layout: elements 0 and 1 serve
	// uniform storage, 2 and 3 buffer storage.
	const bool bBuffer = eStorage == GLSL_STORAGE_BUFFER;
	switch (sSlot.eKind)
	{
	case kSlotPlain:
	case kSlotUniformFormat:
		break;
	case kSlotOutputFormat:
		*psEntry = {1, GLSL_LAYOUT_IMPLEMENTATION_DEFINED, 0};
		break;
	case kSlotStream:
		*psEntry = {1, GLSL_LAYOUT_STREAM, static_cast<int32_t>(psContext->ui32DefaultStream)};
		break;
	case kSlotPacking:
		*psEntry = {1, psContext->aui32BlockDefaults[bBuffer ? 2 : 0], 0};
		break;
	case kSlotMatrixLayout:
		*psEntry = {1, psContext->aui32BlockDefaults[bBuffer ? 3 : 1], 0};
		break;
	case kSlotPixelLocalFormat:
		*psEntry = {1, psContext->ui32DefaultPixelLocalFormat, 0};
		break;
	}
}

/* Applies one qualifier to a slot when the slot takes it. */
bool ApplyToSlot(uint32_t eStorage, const Slot &sSlot, const GLSLLayoutNode *psNode, GLSLLayoutEntry *psEntry)
{
	const uint32_t eId = psNode->eId;
	switch (sSlot.eKind)
	{
	case kSlotPlain:
		// With a location slot, location = 3 turns the unset entry into {1, GLSL_LAYOUT_LOCATION,
		// 3}; any other id is left for the next slot to try.
		if (eId != sSlot.eId)
		{
			return false;
		}
		*psEntry = {1, eId, psNode->i32Value};
		return true;
	case kSlotUniformFormat:
		if (!IsFormatLayoutId(eId))
		{
			return false;
		}
		*psEntry = {1, eId, 0};
		return true;
	case kSlotOutputFormat:
		if (!IsFormatLayoutId(eId) && eId != GLSL_LAYOUT_YUV)
		{
			return false;
		}
		// Only the id changes here, since InitialiseEntry has already set the other two fields.
		// The stream, packing, matrix and pixel local cases depend on that earlier step in the
		// same way.
		psEntry->eLayoutId = eId;
		return true;
	case kSlotStream:
		if (eId != GLSL_LAYOUT_STREAM)
		{
			return false;
		}
		psEntry->i32Value = psNode->i32Value;
		return true;
	case kSlotPacking:
		// std430 is taken for buffer storage only. On a uniform block it is refused and the
		// default packing remains.
		if (eId != GLSL_LAYOUT_SHARED && eId != GLSL_LAYOUT_PACKED && eId != GLSL_LAYOUT_STD140 &&
		    !(eId == GLSL_LAYOUT_STD430 && eStorage == GLSL_STORAGE_BUFFER))
		{
			return false;
		}
		psEntry->eLayoutId = eId;
		return true;
	case kSlotMatrixLayout:
		if (eId != GLSL_LAYOUT_ROW_MAJOR && eId != GLSL_LAYOUT_COLUMN_MAJOR)
		{
			return false;
		}
		psEntry->eLayoutId = eId;
		return true;
	case kSlotPixelLocalFormat:
		// No id is refused, so the last qualifier in the list decides the entry.
		// CheckPixelLocalStorage tests that same last qualifier.
		psEntry->eLayoutId = eId;
		return true;
	}
	return false;
}

/* A type-only declaration of a uniform atomic_uint sets the next default
 * offset of a binding point. */
void RecordDefaultOffset(GLSLParseContext *psContext, const GLSLLayoutNode *psList)
{
	const int32_t i32Bindings = psContext->psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS];
	// An offset applies to the binding met before it in the list, or to binding 0 if there was
	// none. For example, binding = 2 followed by offset = 8 stores 8 in element 2. Bindings
	// outside the limit store nothing.
	int32_t i32Binding = 0;
	for (const GLSLLayoutNode *psNode = psList; psNode != nullptr; psNode = psNode->psNext)
	{
		if (psNode->eId == GLSL_LAYOUT_BINDING)
		{
			i32Binding = psNode->i32Value;
		}
		else if (psNode->eId == GLSL_LAYOUT_OFFSET && psContext->pi32AtomicCounterOffsets != nullptr &&
		         i32Binding >= 0 && i32Binding < i32Bindings)
		{
			psContext->pi32AtomicCounterOffsets[i32Binding] = psNode->i32Value;
		}
	}
}

bool CheckFragmentOutputFormat(GLSLParseContext *psContext, const GLSLToken *psToken, const GLSLFullySpecifiedType *psType)
{
	GLSLMessageList *psList = ParseMessageList(psContext);
	const GLSLLayoutEntry &sFormat = psType->psLayoutEntries[2];
	const bool bImplementationDefined =
		sFormat.eLayoutId == GLSL_LAYOUT_IMPLEMENTATION_DEFINED || sFormat.eLayoutId == GLSL_LAYOUT_YUV;
	// The first accepted output settles the mode for the shader: an explicit format sets
	// ui8ExplicitFormatSeen, while implementation_defined or yuv leaves it clear. Later outputs
	// are compared with that choice.
	if (!psContext->ui8FragmentOutputSeen)
	{
		if (!bImplementationDefined)
		{
			psContext->ui8ExplicitFormatSeen = 1;
		}
		else if (psContext->ui8PixelLocalStorageSeen &&
		         TestAndMarkExtension(GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2, &psContext->sExtensions))
		{
			ReportError(psList, psToken, "cannot set fragment output qualifier to implementation_defined as pixel local "
			                             "storage variables are present\n");
			// Returns before ui8FragmentOutputSeen is set, so the next output is again handled as
			// the first.
			return false;
		}
		psContext->ui8FragmentOutputSeen = 1;
		return true;
	}
	if (psContext->ui8ExplicitFormatSeen)
	{
		if (sFormat.eLayoutId == GLSL_LAYOUT_IMPLEMENTATION_DEFINED)
		{
			ReportError(psList, psToken,
			            "if any fragment output is set to a format other than implementation_defined, all must be\n");
			return false;
		}
		return true;
	}
	// Reached when the first output was implementation_defined or yuv. If that one had no format
	// qualifier and the second names a format, the second is rejected.
	if (!bImplementationDefined)
	{
		ReportError(psList, psToken, "cannot set fragment output qualifier, existing output is implementation_defined\n");
		return false;
	}
	return true;
}

bool CheckPixelLocalStorage(GLSLParseContext *psContext, const GLSLToken *psToken, const GLSLLayoutNode *psList,
                            const GLSLFullySpecifiedType *psType)
{
	GLSLMessageList *psMessages = ParseMessageList(psContext);
	// A struct type skips the format match. Any other type needs at least one qualifier, as an
	// empty list leaves psLast null and is reported as a mismatch.
	if (psType->eTypeSpecifier != GLSL_TYPE_STRUCT)
	{
		const GLSLLayoutNode *psLast = psList;
		while (psLast != nullptr && psLast->psNext != nullptr)
		{
			psLast = psLast->psNext;
		}
		if (psLast == nullptr || !IsFormatCompatibleWithType(psLast->eId, psType->eTypeSpecifier))
		{
			ReportError(psMessages, psToken, "Pixel Local Storage type/layout-qualifier mismatch.\n");
			return false;
		}
	}
	// Counterpart of the test in CheckFragmentOutputFormat, so the conflict is caught whichever of
	// the two declarations comes first. An output seen without an explicit format means the
	// outputs are implementation_defined or yuv.
	if (psContext->ui8FragmentOutputSeen && !psContext->ui8ExplicitFormatSeen &&
	    TestAndMarkExtension(GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2, &psContext->sExtensions))
	{
		ReportError(psMessages, psToken,
		            "Fragment output has implementation_defined storage, leaving no space for pixel local storage\n");
		return false;
	}
	// Set only once both tests have passed, so a rejected declaration does not affect later
	// fragment outputs.
	psContext->ui8PixelLocalStorageSeen = 1;
	return true;
}

} // namespace

bool BuildLayoutEntries(GLSLTokenStream *psAllocationList, GLSLParseContext *psContext,
                        const GLSLToken *psDeclarationToken, uint32_t eKind, uint32_t eStorageQualifier,
                        const GLSLLayoutNode *psList, GLSLFullySpecifiedType *psType, const char *pszName)
{
	// Cleared first so that a type-only declaration, an empty row or a failed allocation leaves a
	// count of zero with a null pointer.
	psType->ui32LayoutEntryCount = 0;
	psType->psLayoutEntries = nullptr;
	if (eKind == GLSL_DECLARATION_TYPE_ONLY)
	{
		if (eStorageQualifier == GLSL_STORAGE_UNIFORM && psType->eTypeSpecifier == GLSL_TYPE_ATOMIC_UINT)
		{
			RecordDefaultOffset(psContext, psList);
		}
		return true;
	}

	const Row sRow = ChooseRow(psContext, eKind, eStorageQualifier, psType->eTypeSpecifier, pszName);
	if (sRow.ui32Count != 0)
	{
		GLSLLayoutEntry *psEntries =
			static_cast<GLSLLayoutEntry *>(AllocParserScratch(psAllocationList, sRow.ui32Count * sizeof(GLSLLayoutEntry)));
		if (psEntries == nullptr)
		{
			return CountInternalError(ParsePrivateState(psContext));
		}
		for (uint32_t i = 0; i < sRow.ui32Count; i++)
		{
			// Plain and uniform format slots get no other initial value, so this unset entry is
			// what remains when no qualifier matches them.
			psEntries[i] = {0, GLSL_LAYOUT_UNSET, 0};
			InitialiseEntry(psContext, eStorageQualifier, sRow.asSlots[i], &psEntries[i]);
		}
		// A repeated qualifier overwrites the earlier one: location = 1 followed by location = 4
		// leaves 4. A qualifier that no slot takes is passed over without a message.
		for (const GLSLLayoutNode *psNode = psList; psNode != nullptr; psNode = psNode->psNext)
		{
			for (uint32_t i = 0; i < sRow.ui32Count; i++)
			{
				if (ApplyToSlot(eStorageQualifier, sRow.asSlots[i], psNode, &psEntries[i]))
				{
					// Each qualifier fills one slot at most, the first that accepts it.
					break;
				}
			}
		}
		psType->ui32LayoutEntryCount = sRow.ui32Count;
		psType->psLayoutEntries = psEntries;
	}

	// The checks must follow the assignment above, because the output check reads the finished
	// entries through psType. A failed check returns false but leaves the entries attached.
	if (eKind == GLSL_DECLARATION_VARIABLE &&
	    (eStorageQualifier == GLSL_STORAGE_FRAGMENT_OUT || eStorageQualifier == GLSL_STORAGE_FRAGMENT_INOUT))
	{
		return CheckFragmentOutputFormat(psContext, psDeclarationToken, psType);
	}
	if ((eKind == GLSL_DECLARATION_BLOCK || eKind == GLSL_DECLARATION_BLOCK_MEMBER) &&
	    IsPixelLocalStorage(eStorageQualifier))
	{
		return CheckPixelLocalStorage(psContext, psDeclarationToken, psList, psType);
	}
	return true;
}
