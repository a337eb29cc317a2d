/*
 * The GLSL intermediate's byte form. A stored intermediate comes from
 * outside (a shader binary), so the decoder checks every count, string
 * length, name value and layout id against what it has read and what the
 * buffer still holds before it allocates or indexes anything; a damaged
 * record fails with result 2 and stays in serialised form.
 */
#include "api/glsl_intermediate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/byte_stream.h"
#include "api/program_interface.h"
#include "glsl/scan/token.h"
#include "glsl/sema/layout_qualifiers.h"

namespace
{

/* Largest count the 16-bit fields of the byte form hold. */
const uint32_t kMaxCount16 = 0xFFFFu;
/* Bytes each token takes at least: its kind. */
const uint32_t kMinTokenBytes = 2;
/* Words of position data a token carries when the position flag is set. */
const uint32_t kPositionWords = 4;

uint32_t Remaining(const ByteStream *psStream)
{
	return psStream->ui32Position <= psStream->ui32Capacity ? psStream->ui32Capacity - psStream->ui32Position : 0;
}

bool Overflowed(const ByteStream *psStream)
{
	return psStream->ui8Overflow != 0;
}

const char *ItuName(uint32_t eKind)
{
	switch (eKind)
	{
	case GLSL_TOKEN_ITU_601:
		return "itu_601";
	case GLSL_TOKEN_ITU_601_FULL_RANGE:
		return "itu_601_full_range";
	case GLSL_TOKEN_ITU_709:
		return "itu_709";
	default:
		return nullptr;
	}
}

/* Releases the decoded part of a record; the serialised bytes stay. */
void FreeDecoded(GLSLIntermediate *psIntermediate)
{
	free(psIntermediate->paui32Snapshots);
	psIntermediate->paui32Snapshots = nullptr;
	psIntermediate->ui32SnapshotCount = 0;
	free(psIntermediate->psTokens);
	psIntermediate->psTokens = nullptr;
	psIntermediate->ui32TokenCount = 0;
	while (psIntermediate->psTextPool != nullptr)
	{
		GLSLIntermediatePoolChunk *psPrevious = psIntermediate->psTextPool->psPrevious;
		free(psIntermediate->psTextPool);
		psIntermediate->psTextPool = psPrevious;
	}
}

/* Names from "layout" to the next ")" are layout ids. */
void TrackLayoutQualifier(uint32_t eKind, bool &bLayout)
{
	if (eKind == GLSL_TOKEN_LAYOUT)
	{
		bLayout = true;
	}
	else if (eKind == GLSL_TOKEN_RIGHT_PAREN)
	{
		bLayout = false;
	}
}

uint32_t EntryCount(const GLSLProgramInterfaceInfo *psInfo)
{
	return psInfo != nullptr && psInfo->psEntries != nullptr ? psInfo->ui32EntryCount : 0;
}

} // namespace

const char *CopyIntermediatePoolText(GLSLIntermediatePoolChunk **ppsPool, const char *pszText)
{
	const size_t uSize = strlen(pszText) + 1;
	char *pszCopy = uSize <= GLSL_INTERMEDIATE_POOL_CHUNK_SIZE
	                    ? AllocIntermediatePoolString(ppsPool, static_cast<uint32_t>(uSize))
	                    : nullptr;
	if (pszCopy != nullptr)
	{
		memcpy(pszCopy, pszText, uSize);
	}
	return pszCopy;
}

char *AllocIntermediatePoolString(GLSLIntermediatePoolChunk **ppsPool, uint32_t ui32Size)
{
	if (ui32Size > GLSL_INTERMEDIATE_POOL_CHUNK_SIZE)
	{
		return nullptr;
	}
	GLSLIntermediatePoolChunk *psChunk = *ppsPool;
	if (psChunk == nullptr || psChunk->ui32Used + ui32Size >= GLSL_INTERMEDIATE_POOL_CHUNK_SIZE)
	{
		psChunk = static_cast<GLSLIntermediatePoolChunk *>(malloc(sizeof(GLSLIntermediatePoolChunk)));
		if (psChunk == nullptr)
		{
			return nullptr;
		}
		psChunk->psPrevious = *ppsPool;
		psChunk->ui32Used = 0;
		*ppsPool = psChunk;
	}
	char *pszText = psChunk->acData + psChunk->ui32Used;
	psChunk->ui32Used += ui32Size;
	return pszText;
}

uint32_t GLSLReadIntermediate(ByteStream *psStream, uint32_t ui32Length, GLSLIntermediate **ppsIntermediate)
{
	if (psStream == nullptr || ppsIntermediate == nullptr || psStream->pui8Buffer == nullptr ||
	    ui32Length > Remaining(psStream))
	{
		if (psStream != nullptr)
		{
			psStream->ui8Overflow = 1;
		}
		return KVTBS_ERROR_SPACE;
	}
	GLSLIntermediate *psIntermediate = static_cast<GLSLIntermediate *>(calloc(1, sizeof(GLSLIntermediate)));
	uint8_t *pui8Bytes = static_cast<uint8_t *>(malloc(ui32Length != 0 ? ui32Length : 1));
	if (psIntermediate == nullptr || pui8Bytes == nullptr)
	{
		free(psIntermediate);
		free(pui8Bytes);
		return KVTBS_ERROR_SPACE;
	}
	if (ui32Length != 0)
	{
		memcpy(pui8Bytes, psStream->pui8Buffer + psStream->ui32Position, ui32Length);
	}
	psStream->ui32Position += ui32Length;
	psIntermediate->pui8Serialised = pui8Bytes;
	psIntermediate->ui32SerialisedLength = ui32Length;
	*ppsIntermediate = psIntermediate;
	return KVTBS_SUCCESS;
}

/* The decoder proper; false leaves the decoded fields partly built for
 * the caller to release. */
static bool DecodeTokens(ByteStream *psStream, const GLSLProgramInterfaceInfo *psInfo, GLSLIntermediate *psIntermediate)
{
	psIntermediate->ui32Version = ReadU32(psStream);
	for (uint32_t &ui32Word : psIntermediate->aui32EnabledExtensions)
	{
		ui32Word = ReadU32(psStream);
	}
	for (uint32_t &ui32Word : psIntermediate->aui32WarnExtensions)
	{
		ui32Word = ReadU32(psStream);
	}
	const uint32_t ui32Snapshots = ReadU16(psStream);
	if (Overflowed(psStream) || ui32Snapshots * 16u > Remaining(psStream))
	{
		return false;
	}
	if (ui32Snapshots != 0)
	{
		psIntermediate->paui32Snapshots = static_cast<uint32_t(*)[4]>(calloc(ui32Snapshots, sizeof(uint32_t[4])));
		if (psIntermediate->paui32Snapshots == nullptr)
		{
			return false;
		}
		psIntermediate->ui32SnapshotCount = ui32Snapshots;
		for (uint32_t i = 0; i < ui32Snapshots; i++)
		{
			for (uint32_t &ui32Word : psIntermediate->paui32Snapshots[i])
			{
				ui32Word = ReadU32(psStream);
			}
		}
	}

	const uint32_t ui32Strings = ReadU16(psStream);
	std::vector<std::string> asStrings;
	for (uint32_t i = 0; i < ui32Strings; i++)
	{
		const uint32_t ui32Length = ReadU16(psStream);
		if (Overflowed(psStream) || ui32Length > Remaining(psStream))
		{
			return false;
		}
		asStrings.emplace_back(reinterpret_cast<const char *>(psStream->pui8Buffer + psStream->ui32Position),
		                       ui32Length);
		psStream->ui32Position += ui32Length;
	}

	const uint32_t ui32Tokens = ReadU32(psStream);
	const uint32_t ui32PositionFlag = ReadU8(psStream);
	const uint32_t ui32TokenBytes = kMinTokenBytes + (ui32PositionFlag == 1 ? 4u * kPositionWords : 0u);
	if (Overflowed(psStream) || ui32PositionFlag > 1 || ui32Tokens > Remaining(psStream) / ui32TokenBytes ||
	    ui32Tokens == 0)
	{
		return false;
	}
	psIntermediate->psTokens = static_cast<GLSLIntermediateToken *>(calloc(ui32Tokens, sizeof(GLSLIntermediateToken)));
	if (psIntermediate->psTokens == nullptr)
	{
		return false;
	}
	psIntermediate->ui32TokenCount = ui32Tokens;

	const uint32_t ui32Entries = EntryCount(psInfo);
	bool bLayout = false;
	char acNumber[16];
	for (uint32_t i = 0; i < ui32Tokens; i++)
	{
		GLSLIntermediateToken &sToken = psIntermediate->psTokens[i];
		sToken.eKind = ReadU16(psStream);
		if (ui32PositionFlag == 1)
		{
			psStream->ui32Position += 4u * kPositionWords;
		}
		const char *pszText = "";
		TrackLayoutQualifier(sToken.eKind, bLayout);
		switch (sToken.eKind)
		{
		case GLSL_TOKEN_FLOATCONSTANT:
		case GLSL_TOKEN_DOUBLECONSTANT:
		{
			const uint32_t ui32Value = ReadU16(psStream);
			if (ui32Value < ui32Entries || ui32Value - ui32Entries >= asStrings.size())
			{
				return false;
			}
			pszText = asStrings[ui32Value - ui32Entries].c_str();
			break;
		}
		case GLSL_TOKEN_BOOLCONSTANT:
			pszText = ReadU8(psStream) == 1 ? "true" : "false";
			break;
		case GLSL_TOKEN_INTCONSTANT:
			snprintf(acNumber, sizeof(acNumber), "%d", static_cast<int32_t>(ReadU32(psStream)));
			pszText = acNumber;
			break;
		case GLSL_TOKEN_UINTCONSTANT:
			snprintf(acNumber, sizeof(acNumber), "%u", ReadU32(psStream));
			pszText = acNumber;
			break;
		case GLSL_TOKEN_IDENTIFIER:
		case GLSL_TOKEN_TYPE_NAME:
		{
			const uint32_t ui32Value = ReadU16(psStream);
			if (bLayout)
			{
				/* Only the 107 layout names have a value here. */
				pszText = LayoutIdName(ui32Value);
			}
			else if (ui32Value < ui32Entries)
			{
				pszText = psInfo->psEntries[ui32Value].pszName;
			}
			else if (ui32Value - ui32Entries < asStrings.size())
			{
				pszText = asStrings[ui32Value - ui32Entries].c_str();
			}
			else if (ui32Value - ui32Entries < ui32Tokens)
			{
				snprintf(acNumber, sizeof(acNumber), "_%u", ui32Value - ui32Entries);
				pszText = acNumber;
			}
			else
			{
				pszText = nullptr;
			}
			if (pszText == nullptr)
			{
				return false;
			}
			break;
		}
		default:
			if (ItuName(sToken.eKind) != nullptr)
			{
				pszText = ItuName(sToken.eKind);
			}
			break;
		}
		if (Overflowed(psStream))
		{
			return false;
		}
		sToken.pszText = CopyIntermediatePoolText(&psIntermediate->psTextPool, pszText);
		if (sToken.pszText == nullptr)
		{
			return false;
		}
	}
	return true;
}

uint32_t GLSLDecodeIntermediate(ByteStream *psStream, const GLSLCompiledUniflexProgram *psProgram,
                                GLSLIntermediate *psIntermediate)
{
	const GLSLProgramInterfaceInfo *psInfo = psProgram != nullptr ? psProgram->psInfo : nullptr;
	if (psStream == nullptr || psIntermediate == nullptr)
	{
		return KVTBS_ERROR_SPACE;
	}
	FreeDecoded(psIntermediate);
	if (!DecodeTokens(psStream, psInfo, psIntermediate))
	{
		FreeDecoded(psIntermediate);
		return KVTBS_ERROR_SPACE;
	}
	free(psIntermediate->pui8Serialised);
	psIntermediate->pui8Serialised = nullptr;
	psIntermediate->ui32SerialisedLength = 0;
	return KVTBS_SUCCESS;
}

void GLSLFreeIntermediate(GLSLIntermediate **ppsIntermediate)
{
	if (ppsIntermediate == nullptr || *ppsIntermediate == nullptr)
	{
		return;
	}
	GLSLIntermediate *psIntermediate = *ppsIntermediate;
	FreeDecoded(psIntermediate);
	free(psIntermediate->pui8Serialised);
	free(psIntermediate->pui8Attached);
	free(psIntermediate);
	*ppsIntermediate = nullptr;
}

GLSLIntermediate *CopyGLSLIntermediate(const GLSLIntermediate *psSource)
{
	if (psSource == nullptr)
	{
		return nullptr;
	}
	GLSLIntermediate *psCopy = static_cast<GLSLIntermediate *>(calloc(1, sizeof(GLSLIntermediate)));
	if (psCopy == nullptr)
	{
		return nullptr;
	}
	bool bFailed = false;
	if (psSource->ui32TokenCount != 0 && psSource->psTokens != nullptr)
	{
		psCopy->psTokens =
			static_cast<GLSLIntermediateToken *>(calloc(psSource->ui32TokenCount, sizeof(GLSLIntermediateToken)));
		bFailed = psCopy->psTokens == nullptr;
		for (uint32_t i = 0; !bFailed && i < psSource->ui32TokenCount; i++)
		{
			const GLSLIntermediateToken &sToken = psSource->psTokens[i];
			psCopy->psTokens[i].eKind = sToken.eKind;
			psCopy->psTokens[i].pszText =
				CopyIntermediatePoolText(&psCopy->psTextPool, sToken.pszText != nullptr ? sToken.pszText : "");
			bFailed = psCopy->psTokens[i].pszText == nullptr;
			psCopy->ui32TokenCount = i + 1;
		}
	}
	if (!bFailed && psSource->ui32SnapshotCount != 0 && psSource->paui32Snapshots != nullptr)
	{
		psCopy->paui32Snapshots = static_cast<uint32_t(*)[4]>(calloc(psSource->ui32SnapshotCount, sizeof(uint32_t[4])));
		bFailed = psCopy->paui32Snapshots == nullptr;
		if (!bFailed)
		{
			memcpy(psCopy->paui32Snapshots, psSource->paui32Snapshots,
			       psSource->ui32SnapshotCount * sizeof(uint32_t[4]));
			psCopy->ui32SnapshotCount = psSource->ui32SnapshotCount;
		}
	}
	/* The attached block is opaque: its bytes are copied as they are. */
	if (!bFailed && psSource->ui32AttachedSize != 0 && psSource->pui8Attached != nullptr)
	{
		psCopy->pui8Attached = static_cast<uint8_t *>(malloc(psSource->ui32AttachedSize));
		bFailed = psCopy->pui8Attached == nullptr;
		if (!bFailed)
		{
			memcpy(psCopy->pui8Attached, psSource->pui8Attached, psSource->ui32AttachedSize);
			psCopy->ui32AttachedSize = psSource->ui32AttachedSize;
		}
	}
	if (bFailed)
	{
		GLSLFreeIntermediate(&psCopy);
		return nullptr;
	}
	psCopy->ui32Version = psSource->ui32Version;
	memcpy(psCopy->aui32EnabledExtensions, psSource->aui32EnabledExtensions, sizeof(psCopy->aui32EnabledExtensions));
	memcpy(psCopy->aui32WarnExtensions, psSource->aui32WarnExtensions, sizeof(psCopy->aui32WarnExtensions));
	return psCopy;
}

namespace
{

/*
 * The string table of one write: stored names and literal texts fill it
 * from slot 0 up, numbered names from the last slot down. Only the stored
 * part is written; a numbered name decodes as "_" and its slot. Every
 * token looks its name up, so the texts of each part, and the interface
 * entries' names, are hashed: a search of the slots or the entries per
 * token grew with the product of the tokens and the names.
 */
class NameTable
{
  public:
	NameTable(uint32_t ui32Slots, const GLSLProgramInterfaceInfo *psInfo)
		: m_apszSlots(ui32Slots, nullptr), m_abMarked(ui32Slots, false), m_ui32Stored(0), m_ui32NextNumbered(ui32Slots),
		  m_ui32Entries(EntryCount(psInfo))
	{
		/* The first entry of a name is the one that counts. */
		for (uint32_t e = 0; e < m_ui32Entries; e++)
		{
			if (psInfo->psEntries[e].pszName != nullptr)
			{
				m_sEntries.emplace(psInfo->psEntries[e].pszName, e);
			}
		}
	}

	/* The interface entry of a name, or -1. */
	int64_t FindEntry(const char *pszName) const
	{
		const auto sFound = m_sEntries.find(pszName);
		return sFound != m_sEntries.end() ? static_cast<int64_t>(sFound->second) : -1;
	}

	uint32_t StoredCount() const { return m_ui32Stored; }
	const char *Slot(uint32_t ui32Slot) const { return m_apszSlots[ui32Slot]; }
	uint32_t Value(uint32_t ui32Slot) const { return m_ui32Entries + ui32Slot; }

	/* The slot of a stored text or numbered name, or -1. */
	int64_t FindStored(const char *pszText) const { return Find(m_sStored, pszText); }
	int64_t FindNumbered(const char *pszText) const { return Find(m_sNumbered, pszText); }
	/* Never true for token streams (each token adds at most one name, a
	 * call's name and its "(" at most two); kept so no slot is overrun. */
	bool Full() const { return m_bFull; }
	uint32_t Stored(const char *pszText) { return Add(pszText, FindStored(pszText), false); }
	uint32_t Numbered(const char *pszText) { return Add(pszText, FindNumbered(pszText), true); }
	bool Marked(uint32_t ui32Slot) const { return m_abMarked[ui32Slot]; }
	void Mark(uint32_t ui32Slot) { m_abMarked[ui32Slot] = true; }

  private:
	/* The slot found, or a new one: stored names from the bottom, numbered
	 * names from the top. */
	uint32_t Add(const char *pszText, int64_t i64Found, bool bNumbered)
	{
		if (i64Found >= 0)
		{
			return static_cast<uint32_t>(i64Found);
		}
		if (m_ui32Stored == m_ui32NextNumbered)
		{
			m_bFull = true;
			return 0;
		}
		const uint32_t ui32Slot = bNumbered ? --m_ui32NextNumbered : m_ui32Stored++;
		m_apszSlots[ui32Slot] = pszText;
		(bNumbered ? m_sNumbered : m_sStored).emplace(pszText, ui32Slot);
		return ui32Slot;
	}

	/* A text is added to a part only when that part lacks it: each text
	 * has one slot per part. */
	using TextSlots = std::unordered_map<std::string_view, uint32_t>;
	static int64_t Find(const TextSlots &sSlots, const char *pszText)
	{
		const auto sFound = sSlots.find(pszText);
		return sFound != sSlots.end() ? static_cast<int64_t>(sFound->second) : -1;
	}

	std::unordered_map<std::string_view, uint32_t> m_sEntries;
	TextSlots m_sStored;
	TextSlots m_sNumbered;
	std::vector<const char *> m_apszSlots;
	std::vector<bool> m_abMarked;
	uint32_t m_ui32Stored;
	uint32_t m_ui32NextNumbered;
	uint32_t m_ui32Entries;
	bool m_bFull = false;
};

const char *TokenTextOf(const GLSLIntermediate *psIntermediate, uint32_t ui32Index)
{
	const char *pszText = psIntermediate->psTokens[ui32Index].pszText;
	return pszText != nullptr ? pszText : "";
}

uint32_t KindOf(const GLSLIntermediate *psIntermediate, uint32_t ui32Index)
{
	return ui32Index < psIntermediate->ui32TokenCount ? psIntermediate->psTokens[ui32Index].eKind : 0;
}

/* The layout id of a name, or GLSL_LAYOUT_ID_COUNT when it is none. Any
 * case matches: desktop GLSL takes the ids in any case, and an ES shader
 * that spelt one otherwise never compiled. */
uint32_t LayoutValue(const char *pszName)
{
	for (uint32_t eId = 0; eId < GLSL_LAYOUT_ID_COUNT; eId++)
	{
		if (strcasecmp(LayoutIdName(eId), pszName) == 0)
		{
			return eId;
		}
	}
	return GLSL_LAYOUT_ID_COUNT;
}

/* The value of a name outside a layout qualifier, by the rules of the byte
 * form: interface names by index, names the driver or the language needs
 * as they are, the shader's own names numbered. */
uint32_t NameValue(const GLSLIntermediate *psIntermediate, uint32_t i, bool &bBody, bool bBracket, NameTable &sTable)
{
	const char *pszName = TokenTextOf(psIntermediate, i);
	const uint32_t eKind = KindOf(psIntermediate, i);
	const bool bIdentifier = eKind == GLSL_TOKEN_IDENTIFIER;
	const uint32_t eNext = KindOf(psIntermediate, i + 1);
	const bool bAfterDot = i >= 1 && KindOf(psIntermediate, i - 1) == GLSL_TOKEN_DOT;
	const int64_t i64Entry = sTable.FindEntry(pszName);
	if (i64Entry >= 0)
	{
		if (bIdentifier && eNext == GLSL_TOKEN_LEFT_BRACE)
		{
			bBody = true;
		}
		return static_cast<uint32_t>(i64Entry);
	}
	if (strcmp(pszName, "main") == 0 || strncmp(pszName, "gl_", 3) == 0 || strncmp(pszName, "KVT", 3) == 0)
	{
		return sTable.Value(sTable.Stored(pszName));
	}
	if (bBody)
	{
		const int64_t i64Numbered = sTable.FindNumbered(pszName);
		if (bIdentifier && bBracket && !bAfterDot && i64Numbered >= 0)
		{
			return sTable.Value(static_cast<uint32_t>(i64Numbered));
		}
		return sTable.Value(sTable.Stored(pszName));
	}
	if (!bIdentifier)
	{
		return sTable.Value(sTable.FindStored(pszName) >= 0 ? sTable.Stored(pszName) : sTable.Numbered(pszName));
	}
	if (eNext == GLSL_TOKEN_LEFT_PAREN)
	{
		/* A definition when the matching ")" is followed by "{". */
		uint32_t ui32Depth = 1;
		uint32_t j = i + 2;
		for (; j < psIntermediate->ui32TokenCount && ui32Depth != 0; j++)
		{
			const uint32_t eToken = KindOf(psIntermediate, j);
			ui32Depth += eToken == GLSL_TOKEN_LEFT_PAREN ? 1 : 0;
			ui32Depth -= eToken == GLSL_TOKEN_RIGHT_PAREN ? 1 : 0;
		}
		if (ui32Depth == 0 && KindOf(psIntermediate, j) == GLSL_TOKEN_LEFT_BRACE)
		{
			const uint32_t ui32Slot =
				sTable.FindStored(pszName) >= 0 ? sTable.Stored(pszName) : sTable.Numbered(pszName);
			sTable.Mark(ui32Slot);
			return sTable.Value(ui32Slot);
		}
		/* Called or declared before any definition: the name is kept. */
		const uint32_t ui32Numbered = sTable.Numbered(pszName);
		if (sTable.Marked(ui32Numbered))
		{
			return sTable.Value(ui32Numbered);
		}
		const uint32_t ui32Stored = sTable.Stored(pszName);
		sTable.Mark(ui32Stored);
		return sTable.Value(ui32Stored);
	}
	if (eNext == GLSL_TOKEN_LEFT_BRACE)
	{
		bBody = true;
		return sTable.Value(sTable.Stored(pszName));
	}
	if (i >= 2 && bAfterDot)
	{
		return sTable.Value(sTable.Stored(pszName));
	}
	if (sTable.FindNumbered(pszName) >= 0 || sTable.FindStored(pszName) < 0)
	{
		return sTable.Value(sTable.Numbered(pszName));
	}
	return sTable.Value(sTable.Stored(pszName));
}

/* One pass of the analysis: the payload value of every token. */
void AnalyseTokens(const GLSLIntermediate *psIntermediate, NameTable &sTable, std::vector<uint32_t> &aui32Values,
                   bool &bUnrepresentable)
{
	bool bLayout = false;
	bool bBody = false;
	bool bBracket = false;
	for (uint32_t i = 0; i < psIntermediate->ui32TokenCount; i++)
	{
		const uint32_t eKind = KindOf(psIntermediate, i);
		const char *pszText = TokenTextOf(psIntermediate, i);
		uint32_t &ui32Value = aui32Values[i];
		TrackLayoutQualifier(eKind, bLayout);
		switch (eKind)
		{
		case GLSL_TOKEN_LEFT_BRACE:
			if (i >= 1 && (KindOf(psIntermediate, i - 1) == GLSL_TOKEN_STRUCT ||
			               KindOf(psIntermediate, i - 1) == GLSL_TOKEN_IDENTIFIER))
			{
				bBody = true;
			}
			break;
		case GLSL_TOKEN_RIGHT_BRACE:
			bBody = false;
			break;
		case GLSL_TOKEN_LEFT_BRACKET:
			bBracket = bBracket || bBody;
			break;
		case GLSL_TOKEN_RIGHT_BRACKET:
			bBracket = false;
			break;
		case GLSL_TOKEN_FLOATCONSTANT:
		case GLSL_TOKEN_DOUBLECONSTANT:
			ui32Value = sTable.Value(sTable.Stored(pszText));
			break;
		case GLSL_TOKEN_BOOLCONSTANT:
			ui32Value = strcmp(pszText, "true") == 0 ? 1 : 0;
			break;
		case GLSL_TOKEN_INTCONSTANT:
		case GLSL_TOKEN_UINTCONSTANT:
			ui32Value = static_cast<uint32_t>(strtoull(pszText, nullptr, 0));
			break;
		case GLSL_TOKEN_IDENTIFIER:
		case GLSL_TOKEN_TYPE_NAME:
			if (bLayout)
			{
				/* A name that is no layout id (a constant used as a value)
				 * has no value the reader accepts. */
				ui32Value = LayoutValue(pszText);
				bUnrepresentable = bUnrepresentable || ui32Value >= GLSL_LAYOUT_ID_COUNT;
			}
			else
			{
				ui32Value = NameValue(psIntermediate, i, bBody, bBracket, sTable);
			}
			break;
		default:
			break;
		}
	}
}

} // namespace

uint32_t GLSLWriteIntermediate(ByteStream *psStream, const GLSLIntermediate *psIntermediate,
                               const GLSLCompiledUniflexProgram *psProgram)
{
	const GLSLProgramInterfaceInfo *psInfo = psProgram != nullptr ? psProgram->psInfo : nullptr;
	if (psStream == nullptr || psIntermediate == nullptr)
	{
		return KVTBS_ERROR_RANGE;
	}
	if (psIntermediate->pui8Serialised != nullptr)
	{
		const uint32_t ui32Length = psIntermediate->ui32SerialisedLength;
		if (psStream->pui8Buffer != nullptr)
		{
			if (static_cast<uint64_t>(psStream->ui32Position) + ui32Length > psStream->ui32Capacity)
			{
				psStream->ui8Overflow = 1;
			}
			else if (ui32Length != 0)
			{
				memcpy(psStream->pui8Buffer + psStream->ui32Position, psIntermediate->pui8Serialised, ui32Length);
			}
		}
		psStream->ui32Position += ui32Length;
		return KVTBS_SUCCESS;
	}
	const uint32_t ui32Tokens = psIntermediate->psTokens != nullptr ? psIntermediate->ui32TokenCount : 0;
	NameTable sTable(ui32Tokens, psInfo);
	std::vector<uint32_t> aui32Values(ui32Tokens, 0);

	WriteU32(psStream, psIntermediate->ui32Version);
	for (uint32_t ui32Word : psIntermediate->aui32EnabledExtensions)
	{
		WriteU32(psStream, ui32Word);
	}
	for (uint32_t ui32Word : psIntermediate->aui32WarnExtensions)
	{
		WriteU32(psStream, ui32Word);
	}
	const uint32_t ui32Snapshots = psIntermediate->paui32Snapshots != nullptr ? psIntermediate->ui32SnapshotCount : 0;
	WriteU16Checked(psStream, ui32Snapshots);
	for (uint32_t i = 0; i < ui32Snapshots; i++)
	{
		for (uint32_t ui32Word : psIntermediate->paui32Snapshots[i])
		{
			WriteU32(psStream, ui32Word);
		}
	}

	bool bUnrepresentable = false;
	AnalyseTokens(psIntermediate, sTable, aui32Values, bUnrepresentable);
	/* Counts and values the 16-bit fields cannot hold make the status 3
	 * rather than a form that reads back as something else. */
	if (bUnrepresentable || sTable.Full() || sTable.StoredCount() > kMaxCount16)
	{
		psStream->ui8RangeError = 1;
	}
	WriteU16Checked(psStream, sTable.StoredCount());
	for (uint32_t i = 0; i < sTable.StoredCount(); i++)
	{
		const size_t uLength = strlen(sTable.Slot(i));
		WriteU16Checked(psStream, uLength > kMaxCount16 ? kMaxCount16 + 1 : static_cast<uint32_t>(uLength));
		if (uLength <= kMaxCount16)
		{
			WriteBytes(psStream, reinterpret_cast<const uint8_t *>(sTable.Slot(i)), static_cast<uint32_t>(uLength));
		}
	}
	WriteU32(psStream, ui32Tokens);
	WriteU8(psStream, 0);
	for (uint32_t i = 0; i < ui32Tokens; i++)
	{
		const uint32_t eKind = psIntermediate->psTokens[i].eKind;
		WriteU16Checked(psStream, eKind);
		switch (eKind)
		{
		case GLSL_TOKEN_FLOATCONSTANT:
		case GLSL_TOKEN_DOUBLECONSTANT:
		case GLSL_TOKEN_IDENTIFIER:
		case GLSL_TOKEN_TYPE_NAME:
			WriteU16Checked(psStream, aui32Values[i]);
			break;
		case GLSL_TOKEN_BOOLCONSTANT:
			WriteU8(psStream, aui32Values[i]);
			break;
		case GLSL_TOKEN_INTCONSTANT:
		case GLSL_TOKEN_UINTCONSTANT:
			WriteU32(psStream, aui32Values[i]);
			break;
		default:
			break;
		}
	}
	return StreamStatus(psStream);
}
