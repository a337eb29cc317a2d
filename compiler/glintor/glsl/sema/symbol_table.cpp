/*
 * Stores the symbols of a shader in scopes and finds them by name, by base name or by id. Entries
 * sit in one growing array, and an id combines the table's slot with the entry's index, so symbols
 * of closed scopes stay reachable by id. A name lookup walks from the current scope outwards,
 * newest entry first, and may then go on to a single parent table. Adding an entry needs room
 * reserved beforehand, which AddSymbol, PushScope and PopScope see to. Records are released when
 * the table is destroyed, not when a symbol is retired.
 */
#include "glsl/sema/symbol_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/symbol_records.h"

static const uint32_t kHashSeed = 75383;
static const uint32_t kInitialScopeCapacity = 32;
static const uint32_t kOutermostHashCapacity = 128;
static const uint32_t kNestedHashCapacity = 16;
static const uint32_t kDeclaredVariableStep = 32;
/* A scope gets a name index once it holds more entries than this. */
static const uint32_t kUnindexedScopeEntries = 8;
// Gives 32 buckets, enough for 16 entries at half full.
static const uint32_t kFirstBucketBits = 5;
// All bits set, so that filling a bucket array with 0xFF bytes marks each bucket as empty.
static const uint32_t kNoHashEntry = 0xFFFFFFFFu;

/* The hash continued over ui32Length more bytes. Eight bytes a step give
 * the same value as one at a time (h * 33^8 + b0 * 33^7 + ... + b6 * 33 + b7),
 * with an eighth of the dependent multiplications. */
static uint32_t ContinueNameHash(uint32_t ui32Hash, const char *pszName, uint32_t ui32Length)
{
	// Powers of 33 modulo 2^32; unsigned wrap-around is what makes the eight-byte step equal to
	// eight single steps.
	static const uint32_t k33 = 33u, k33p2 = k33 * k33, k33p3 = k33p2 * k33, k33p4 = k33p3 * k33;
	static const uint32_t k33p5 = k33p4 * k33, k33p6 = k33p5 * k33, k33p7 = k33p6 * k33, k33p8 = k33p7 * k33;
	// Bytes are read as unsigned so that characters above 127 hash alike whether or not char is
	// signed.
	const unsigned char *pui8Name = reinterpret_cast<const unsigned char *>(pszName);
	uint32_t i = 0;
	for (; i + 8 <= ui32Length; i += 8)
	{
		const unsigned char *pui8Step = pui8Name + i;
		ui32Hash = ui32Hash * k33p8 +
		           (pui8Step[0] * k33p7 + pui8Step[1] * k33p6 + pui8Step[2] * k33p5 + pui8Step[3] * k33p4) +
		           (pui8Step[4] * k33p3 + pui8Step[5] * k33p2 + pui8Step[6] * k33 + pui8Step[7]);
	}
	// Takes the bytes left over: a name of 11 bytes makes one step of eight and three single ones.
	for (; i < ui32Length; i++)
	{
		ui32Hash = ui32Hash * 33u + pui8Name[i];
	}
	return ui32Hash;
}

// Hashes stored in scope entries and hashes of queries must both start from this seed, or lookups
// would miss.
uint32_t SymbolNameHash(const char *pszName, uint32_t ui32Length)
{
	return ContinueNameHash(kHashSeed, pszName, ui32Length);
}

/* Length of the part before the first '@' (the whole name when it has none). */
static uint32_t BaseNameLength(const char *pszName, uint32_t ui32Length)
{
	// "Light@2@struct_def" gives 5, and so does "Light".
	const void *pvAt = memchr(pszName, '@', ui32Length);
	return pvAt != nullptr ? static_cast<uint32_t>(static_cast<const char *>(pvAt) - pszName) : ui32Length;
}

/* The hashes of the whole name and of its base name in one pass: the hash of
 * a prefix is where the hash of the whole stands after it. */
static void HashNameAndBase(const char *pszName, uint32_t ui32Length, uint32_t *pui32Hash, uint32_t *pui32BaseHash)
{
	// Without an '@' the base is the whole name; the second call then covers 0 bytes and both
	// hashes are equal.
	const uint32_t ui32BaseLength = BaseNameLength(pszName, ui32Length);
	*pui32BaseHash = SymbolNameHash(pszName, ui32BaseLength);
	*pui32Hash = ContinueNameHash(*pui32BaseHash, pszName + ui32BaseLength, ui32Length - ui32BaseLength);
}

// Prepares a scope with room for hash entries but no name index. The parent is an index into the
// table's scopes, with -1 ending the chain. On failure the scope is not touched.
static bool InitScope(GLSLScope *psScope, int32_t i32Parent, uint32_t ui32HashCapacity)
{
	psScope->psHashEntries = static_cast<GLSLScopeHashEntry *>(malloc(ui32HashCapacity * sizeof(GLSLScopeHashEntry)));
	if (psScope->psHashEntries == nullptr)
	{
		return false;
	}
	psScope->i32Parent = i32Parent;
	psScope->ui32HashCount = 0;
	psScope->ui32HashCapacity = ui32HashCapacity;
	psScope->ui32BucketBits = 0;
	psScope->pui32NameBuckets = nullptr;
	psScope->pui32BaseBuckets = nullptr;
	return true;
}

// Zero bucket bits mean that the scope has no index, which is what lookups and inserts test, so
// the bits are reset together with the arrays.
static void FreeScopeIndex(GLSLScope *psScope)
{
	free(psScope->pui32NameBuckets);
	free(psScope->pui32BaseBuckets);
	psScope->pui32NameBuckets = nullptr;
	psScope->pui32BaseBuckets = nullptr;
	psScope->ui32BucketBits = 0;
}

/* Fibonacci hashing: the top bits of the product spread names that differ only at their end. */
static uint32_t BucketOf(uint32_t ui32Hash, uint32_t ui32BucketBits)
{
	// Needs 1 to 31 bucket bits, since a shift by 32 is undefined; callers first make sure that
	// the scope has an index. With 5 bits the shift is 27 and the result lies between 0 and 31.
	return (ui32Hash * 0x9E3779B1u) >> (32u - ui32BucketBits);
}

// Puts an entry at the head of its name chain and its base-name chain, so entries must be linked
// in the order they were added for the newest to be found first. Chains hold positions rather than
// pointers and therefore survive a move of the hash array.
static void LinkHashEntry(GLSLScope *psScope, uint32_t ui32Position)
{
	GLSLScopeHashEntry *psHash = &psScope->psHashEntries[ui32Position];
	uint32_t *pui32Name = &psScope->pui32NameBuckets[BucketOf(psHash->ui32Hash, psScope->ui32BucketBits)];
	uint32_t *pui32Base = &psScope->pui32BaseBuckets[BucketOf(psHash->ui32BaseHash, psScope->ui32BucketBits)];
	psHash->ui32OlderByName = *pui32Name;
	psHash->ui32OlderByBase = *pui32Base;
	*pui32Name = ui32Position;
	*pui32Base = ui32Position;
}

/*
 * Keeps the scope's index at most half full, rebuilding it at twice the size
 * when an entry more would pass that (so each entry is relinked a constant
 * number of times on average). Small scopes go without one. False when out
 * of memory; the scope is then left as it was.
 */
static bool ReserveScopeIndex(GLSLScope *psScope, uint32_t ui32Count)
{
	// The 9th entry creates an index of 32 buckets, which serves up to 16 entries; the 17th moves
	// the scope to 64 buckets.
	if (ui32Count <= kUnindexedScopeEntries ||
	    (psScope->ui32BucketBits != 0 && ui32Count <= (1u << (psScope->ui32BucketBits - 1))))
	{
		return true;
	}
	uint32_t ui32Bits = psScope->ui32BucketBits != 0 ? psScope->ui32BucketBits + 1 : kFirstBucketBits;
	while (ui32Count > (1u << (ui32Bits - 1)))
	{
		ui32Bits++;
	}
	// Both new arrays are in hand before the old ones are freed, so a failed allocation costs
	// nothing.
	uint32_t *pui32Name = static_cast<uint32_t *>(malloc(sizeof(uint32_t) << ui32Bits));
	uint32_t *pui32Base = static_cast<uint32_t *>(malloc(sizeof(uint32_t) << ui32Bits));
	if (pui32Name == nullptr || pui32Base == nullptr)
	{
		free(pui32Name);
		free(pui32Base);
		return false;
	}
	memset(pui32Name, 0xFF, sizeof(uint32_t) << ui32Bits);
	memset(pui32Base, 0xFF, sizeof(uint32_t) << ui32Bits);
	FreeScopeIndex(psScope);
	psScope->pui32NameBuckets = pui32Name;
	psScope->pui32BaseBuckets = pui32Base;
	psScope->ui32BucketBits = ui32Bits;
	// Relinks the entries already stored, oldest first. The entry that prompted the call is not
	// among them; AddSymbolEntry links it later.
	for (uint32_t i = 0; i < psScope->ui32HashCount; i++)
	{
		LinkHashEntry(psScope, i);
	}
	return true;
}

/* The first name block's text size; each later one doubles, up to the last. */
static const uint32_t kFirstNameBlockSize = 4096;
static const uint32_t kLargestNameBlockSize = 256 * 1024;

/* A terminated copy of ui32Length bytes of pszName in the table's name
 * blocks; NULL when memory is exhausted. */
static char *CopySymbolName(GLSLSymbolTable *psTable, const char *pszName, uint32_t ui32Length)
{
	// Names are placed in blocks that are not reallocated, so a name pointer stays valid until the
	// table is freed. A full block is left as it is and a new one goes in front of it.
	GLSLSymbolNameBlock *psBlock = psTable->psNameBlocks;
	const uint32_t ui32Needed = ui32Length + 1u;
	if (psBlock == nullptr || psBlock->ui32Size - psBlock->ui32Used < ui32Needed)
	{
		uint32_t ui32Size = psBlock == nullptr ? kFirstNameBlockSize : psBlock->ui32Size;
		// With 10 bytes left in the first block, a name of 12 characters needs 13 and opens a
		// block of 8192.
		if (psBlock != nullptr && ui32Size < kLargestNameBlockSize)
		{
			ui32Size *= 2;
		}
		// A name longer than the planned block gets a block of exactly its own size.
		if (ui32Size < ui32Needed)
		{
			ui32Size = ui32Needed;
		}
		GLSLSymbolNameBlock *psNew =
			static_cast<GLSLSymbolNameBlock *>(malloc(sizeof(GLSLSymbolNameBlock) + size_t{ui32Size}));
		if (psNew == nullptr)
		{
			return nullptr;
		}
		psNew->psOlder = psBlock;
		psNew->ui32Size = ui32Size;
		psNew->ui32Used = 0;
		psTable->psNameBlocks = psNew;
		psBlock = psNew;
	}
	// The text area begins right behind the block's header.
	char *pszCopy = reinterpret_cast<char *>(psBlock + 1) + psBlock->ui32Used;
	memcpy(pszCopy, pszName, ui32Length);
	pszCopy[ui32Length] = '\0';
	psBlock->ui32Used += ui32Needed;
	return pszCopy;
}

// Frees the table's own memory but not the symbol records, which DestroySymbolTable releases
// first. It also serves a half-built table: the table starts zeroed, and the scope count covers
// only scopes that were set up.
static void FreeTableMemory(GLSLSymbolTable *psTable)
{
	for (GLSLSymbolNameBlock *psBlock = psTable->psNameBlocks; psBlock != nullptr;)
	{
		GLSLSymbolNameBlock *psOlder = psBlock->psOlder;
		free(psBlock);
		psBlock = psOlder;
	}
	if (psTable->psScopes != nullptr)
	{
		for (uint32_t i = 0; i < psTable->ui32ScopeCount; i++)
		{
			free(psTable->psScopes[i].psHashEntries);
			FreeScopeIndex(&psTable->psScopes[i]);
		}
	}
	free(psTable->psScopes);
	free(psTable->psEntries);
	free(psTable->pui32DeclaredVariables);
	free(psTable);
}

/* Puts the table in the first free slot of the list; its slot fixes its id. */
static bool RegisterSymbolTable(GLSLSymbolTableList *psList, GLSLSymbolTable *psTable)
{
	uint32_t ui32Slot = psList->ui32Count;
	// The first table still in the list stands in for all of them in the id-width check below.
	const GLSLSymbolTable *psLowest = nullptr;
	for (uint32_t i = 0; i < psList->ui32Count; i++)
	{
		if (psList->ppsSlots[i] == nullptr)
		{
			if (ui32Slot == psList->ui32Count)
			{
				ui32Slot = i;
			}
		}
		else if (psLowest == nullptr)
		{
			psLowest = psList->ppsSlots[i];
		}
	}

	if (ui32Slot < psList->ui32Count)
	{
		/* A table that does not use 32-bit ids would make slot ids ambiguous. */
		if (psLowest != nullptr && psLowest->ui32IdWidth != GLSL_SYMBOL_ID_BITS)
		{
			return false;
		}
	}
	else
	{
		/* Only 31 table ids fit in the 5 table bits of an id. */
		if (psList->ui32Count >= GLSL_SYMBOL_TABLE_LIMIT)
		{
			return false;
		}
		// The list grows by one slot at a time, and the old array stays valid if that fails.
		GLSLSymbolTable **ppsSlots =
			static_cast<GLSLSymbolTable **>(realloc(psList->ppsSlots, (psList->ui32Count + 1) * sizeof(GLSLSymbolTable *)));
		if (ppsSlots == nullptr)
		{
			return false;
		}
		psList->ppsSlots = ppsSlots;
		psList->ppsSlots[psList->ui32Count++] = nullptr;
	}

	psList->ppsSlots[ui32Slot] = psTable;
	// Adding 1 keeps table ids, and so symbol ids, from being 0, which stands for no symbol. With
	// slots 0 and 2 taken, the table lands in slot 1 and gets table number 2.
	psTable->ui32TableId = (ui32Slot + 1) << GLSL_SYMBOL_INDEX_BITS;
	return true;
}

// Creates a table with its outermost scope open at level 0 and enters it in the list. Null is
// returned when memory or table slots run out, or when the arguments are refused.
GLSLSymbolTable *CreateSymbolTable(GLSLSymbolTableList *psList, const char *pszName,
                                   uint32_t ui32EntryCapacity, GLSLSymbolTable *psParent)
{
	// A parent may not have a parent itself, because lookups step up one table at most.
	if (psList == nullptr || (psParent != nullptr && psParent->psParent != nullptr))
	{
		return nullptr;
	}

	GLSLSymbolTable *psTable = static_cast<GLSLSymbolTable *>(calloc(1, sizeof(GLSLSymbolTable)));
	if (psTable == nullptr)
	{
		return nullptr;
	}
	snprintf(psTable->acName, sizeof(psTable->acName), "%s", pszName != nullptr ? pszName : "");
	psTable->ui32IdWidth = GLSL_SYMBOL_ID_BITS;
	psTable->ui32IndexBits = GLSL_SYMBOL_INDEX_BITS;
	psTable->ui32IndexMask = GLSL_SYMBOL_INDEX_MASK;
	psTable->ui32EntryLimit = GLSL_SYMBOL_ENTRY_LIMIT;
	psTable->ui32TableLimit = GLSL_SYMBOL_TABLE_LIMIT;
	psTable->psParent = psParent;

	psTable->psScopes = static_cast<GLSLScope *>(calloc(kInitialScopeCapacity, sizeof(GLSLScope)));
	if (psTable->psScopes == nullptr || !InitScope(&psTable->psScopes[0], -1, kOutermostHashCapacity))
	{
		FreeTableMemory(psTable);
		return nullptr;
	}
	psTable->ui32ScopeCount = 1;
	psTable->ui32ScopeCapacity = kInitialScopeCapacity;
	psTable->i32CurrentScope = 0;

	if (ui32EntryCapacity > GLSL_SYMBOL_ENTRY_LIMIT)
	{
		ui32EntryCapacity = GLSL_SYMBOL_ENTRY_LIMIT;
	}
	// A capacity of 0 is allowed: the array then stays null until ReserveSymbolEntry makes the
	// first entry.
	if (ui32EntryCapacity != 0)
	{
		psTable->psEntries = static_cast<GLSLSymbolEntry *>(malloc(ui32EntryCapacity * sizeof(GLSLSymbolEntry)));
		if (psTable->psEntries == nullptr)
		{
			FreeTableMemory(psTable);
			return nullptr;
		}
	}
	psTable->ui32EntryCapacity = ui32EntryCapacity;

	// Registration comes last among the steps that can fail, so the list does not keep a pointer
	// to a table that was given up.
	if (!RegisterSymbolTable(psList, psTable))
	{
		FreeTableMemory(psTable);
		return nullptr;
	}

	/* The child takes over the parent's declared variables (only once it exists,
	 * so a failed creation leaves the parent's list alone). */
	if (psParent != nullptr)
	{
		psTable->pui32DeclaredVariables = psParent->pui32DeclaredVariables;
		psTable->ui32DeclaredVariableCount = psParent->ui32DeclaredVariableCount;
		psTable->ui32DeclaredVariableCapacity = psParent->ui32DeclaredVariableCapacity;
		psParent->pui32DeclaredVariables = nullptr;
		psParent->ui32DeclaredVariableCount = 0;
		psParent->ui32DeclaredVariableCapacity = 0;
	}
	return psTable;
}

// Makes room for one more entry by doubling the array: 0, 1, 2, 4 and so on up to the limit. The
// array may move, so entry pointers held across this call become stale, while ids, names and
// records stay good.
bool ReserveSymbolEntry(GLSLSymbolTable *psTable)
{
	if (psTable->ui32EntryCount >= psTable->ui32EntryLimit)
	{
		return false;
	}
	if (psTable->ui32EntryCount < psTable->ui32EntryCapacity)
	{
		return true;
	}
	// Computed in 64 bits so that doubling cannot wrap before it is cut to the limit.
	uint64_t ui64Capacity = psTable->ui32EntryCapacity != 0 ? 2ull * psTable->ui32EntryCapacity : 1;
	if (ui64Capacity > psTable->ui32EntryLimit)
	{
		ui64Capacity = psTable->ui32EntryLimit;
	}
	GLSLSymbolEntry *psEntries =
		static_cast<GLSLSymbolEntry *>(realloc(psTable->psEntries, ui64Capacity * sizeof(GLSLSymbolEntry)));
	if (psEntries == nullptr)
	{
		return false;
	}
	psTable->psEntries = psEntries;
	psTable->ui32EntryCapacity = static_cast<uint32_t>(ui64Capacity);
	return true;
}

/* How a name lookup compares a scope's hash entries with the query. */
struct NameQuery
{
	const char *pszName;
	uint32_t ui32Length;
	// Hash of the whole name, or of its base part in a base-name query.
	uint32_t ui32Hash;
	// Compares only the part of stored names before the first '@'.
	bool bBaseName;
	// Symbol to pass over in a base-name query; 0 excludes none.
	uint32_t ui32ExcludedId;
};

static bool MatchesQuery(const GLSLSymbolTable *psTable, const GLSLScopeHashEntry *psHash, const NameQuery &sQuery)
{
	const GLSLSymbolEntry *psEntry = &psTable->psEntries[psHash->ui32EntryIndex];
	// A retired symbol keeps its hash entry, so it has to be passed over here.
	if (psEntry->ui32RefCount == 0)
	{
		return false;
	}
	// Hash and length are compared first, so the bytes are read only for likely matches.
	if (!sQuery.bBaseName)
	{
		return psHash->ui32Hash == sQuery.ui32Hash && psEntry->ui32NameLength == sQuery.ui32Length &&
		       memcmp(psEntry->pszName, sQuery.pszName, sQuery.ui32Length) == 0;
	}
	// The length test keeps memcmp inside the stored name. The base length must match too: a query
	// for "Light" accepts "Light@2@struct_def" but not "Lighting".
	return psHash->ui32BaseHash == sQuery.ui32Hash && psEntry->ui32NameLength >= sQuery.ui32Length &&
	       memcmp(psEntry->pszName, sQuery.pszName, sQuery.ui32Length) == 0 &&
	       BaseNameLength(psEntry->pszName, psEntry->ui32NameLength) == sQuery.ui32Length &&
	       (sQuery.ui32ExcludedId == 0 || psEntry->ui32Id != sQuery.ui32ExcludedId);
}

static GLSLSymbolEntry *FindInTable(GLSLSymbolTable *psTable, const NameQuery &sQuery, bool bCurrentScopeOnly)
{
	// Follows the parent links from the inside out, so an inner declaration hides an outer one of
	// the same name.
	for (int32_t i32Scope = psTable->i32CurrentScope; i32Scope >= 0; i32Scope = psTable->psScopes[i32Scope].i32Parent)
	{
		const GLSLScope *psScope = &psTable->psScopes[i32Scope];
		if (psScope->ui32BucketBits != 0)
		{
			const uint32_t *pui32Buckets = sQuery.bBaseName ? psScope->pui32BaseBuckets : psScope->pui32NameBuckets;
			for (uint32_t i = pui32Buckets[BucketOf(sQuery.ui32Hash, psScope->ui32BucketBits)]; i != kNoHashEntry;)
			{
				const GLSLScopeHashEntry *psHash = &psScope->psHashEntries[i];
				if (MatchesQuery(psTable, psHash, sQuery))
				{
					return &psTable->psEntries[psHash->ui32EntryIndex];
				}
				i = sQuery.bBaseName ? psHash->ui32OlderByBase : psHash->ui32OlderByName;
			}
		}
		else
		{
			// Small scopes are scanned from the end, which gives the same newest-first order as
			// the chains of an indexed scope.
			for (uint32_t i = psScope->ui32HashCount; i-- > 0;)
			{
				if (MatchesQuery(psTable, &psScope->psHashEntries[i], sQuery))
				{
					return &psTable->psEntries[psScope->psHashEntries[i].ui32EntryIndex];
				}
			}
		}
		if (bCurrentScopeOnly)
		{
			break;
		}
	}
	return nullptr;
}

static GLSLSymbolEntry *FindByQuery(GLSLSymbolTable *psTable, const NameQuery &sQuery, uint32_t *pui32Id,
                                    bool bCurrentScopeOnly, bool bSearchParent)
{
	if (pui32Id != nullptr)
	{
		*pui32Id = 0;
	}
	GLSLSymbolEntry *psEntry = FindInTable(psTable, sQuery, bCurrentScopeOnly);
	if (psEntry == nullptr && bSearchParent && psTable->psParent != nullptr)
	{
		/* A same-scope lookup reaches the parent only from the program's global
		 * scope, so that redeclaring a built-in there collides with it. */
		const uint32_t ui32GlobalLevel = psTable->ui32GlobalLevel != 0 ? psTable->ui32GlobalLevel : 1;
		if (!bCurrentScopeOnly || psTable->ui32ScopeLevel <= ui32GlobalLevel - 1)
		{
			psEntry = FindInTable(psTable->psParent, sQuery, bCurrentScopeOnly);
		}
	}
	if (psEntry != nullptr && pui32Id != nullptr)
	{
		*pui32Id = psEntry->ui32Id;
	}
	return psEntry;
}

// Adds a symbol to the current scope without growing the entry array; ReserveSymbolEntry must have
// made room. When it returns false, pvData still belongs to the caller. Once a new entry is made,
// the table holds pvData until it is destroyed.
bool AddSymbolEntry(GLSLSymbolTable *psTable, const char *pszName, void *pvData, uint32_t ui32DataSize,
                    bool bAllowExisting, bool bMarker, uint32_t *pui32Id, PFN_GLSL_SYMBOL_RELEASE pfnRelease)
{
	// Markers and unnamed symbols stay out of the hash entries, so no name lookup finds them.
	const bool bHashed = pszName != nullptr && !bMarker;
	const uint32_t ui32Length = pszName != nullptr ? static_cast<uint32_t>(strlen(pszName)) : 0;
	uint32_t ui32Hash = 0;
	uint32_t ui32BaseHash = 0;

	if (bHashed)
	{
		HashNameAndBase(pszName, ui32Length, &ui32Hash, &ui32BaseHash);
		const NameQuery sQuery = {pszName, ui32Length, ui32Hash, false, 0};
		uint32_t ui32ExistingId = 0;
		// Only the current scope of this table is checked, so a name from an outer scope or the
		// parent table can be shadowed.
		if (FindByQuery(psTable, sQuery, &ui32ExistingId, true, false) != nullptr)
		{
			// The existing id is reported even when the call is about to fail, so a caller must
			// not take a nonzero id for success.
			if (pui32Id != nullptr)
			{
				*pui32Id = ui32ExistingId;
			}
			if (!bAllowExisting)
			{
				return false;
			}
			GLSLSymbolEntry *psExisting = FindSymbolEntryById(psTable, ui32ExistingId);
			if (psExisting == nullptr || psExisting->ui32DataSize != ui32DataSize)
			{
				return false;
			}
			// The first record stays and gains a reference. The new one is released at once, so
			// the caller must not use pvData afterwards.
			psExisting->ui32RefCount++;
			if (pfnRelease != nullptr)
			{
				pfnRelease(pvData);
			}
			return true;
		}
	}

	if (psTable->ui32EntryCount >= psTable->ui32EntryCapacity)
	{
		return false;
	}

	GLSLScope *psScope = &psTable->psScopes[psTable->i32CurrentScope];
	// Everything that can fail from here on happens before the entry is counted, so a failure adds
	// no symbol, though some arrays may have grown.
	if (bHashed && psScope->ui32HashCount >= psScope->ui32HashCapacity)
	{
		const uint32_t ui32Capacity = psScope->ui32HashCapacity != 0 ? 2 * psScope->ui32HashCapacity : kNestedHashCapacity;
		GLSLScopeHashEntry *psHash = static_cast<GLSLScopeHashEntry *>(
			realloc(psScope->psHashEntries, ui32Capacity * sizeof(GLSLScopeHashEntry)));
		if (psHash == nullptr)
		{
			return false;
		}
		psScope->psHashEntries = psHash;
		psScope->ui32HashCapacity = ui32Capacity;
	}
	if (bHashed && !ReserveScopeIndex(psScope, psScope->ui32HashCount + 1))
	{
		return false;
	}

	char *pszCopy = nullptr;
	if (pszName != nullptr)
	{
		pszCopy = CopySymbolName(psTable, pszName, ui32Length);
		if (pszCopy == nullptr)
		{
			return false;
		}
	}

	const uint32_t ui32Index = psTable->ui32EntryCount;
	GLSLSymbolEntry *psEntry = &psTable->psEntries[ui32Index];
	psEntry->pszName = pszCopy;
	psEntry->ui32NameLength = ui32Length;
	// The index fills the low bits and the table id the bits above: index 7 in the first slot
	// gives 7 with table number 1 over it.
	psEntry->ui32Id = ui32Index | psTable->ui32TableId;
	psEntry->ui32Marker = bMarker ? 1 : 0;
	psEntry->ui32Level = psTable->ui32ScopeLevel;
	psEntry->ui32RefCount = 1;
	psEntry->ui32DataSize = ui32DataSize;
	psEntry->pvData = pvData;
	psEntry->pfnRelease = pfnRelease;

	if (bHashed)
	{
		GLSLScopeHashEntry *psHash = &psScope->psHashEntries[psScope->ui32HashCount++];
		psHash->ui32Hash = ui32Hash;
		psHash->ui32BaseHash = ui32BaseHash;
		psHash->ui32EntryIndex = ui32Index;
		psHash->ui32OlderByName = kNoHashEntry;
		psHash->ui32OlderByBase = kNoHashEntry;
		// Below the index threshold nothing is linked; the entry joins the chains when
		// ReserveScopeIndex first builds them.
		if (psScope->ui32BucketBits != 0)
		{
			LinkHashEntry(psScope, psScope->ui32HashCount - 1);
		}
	}

	if (pui32Id != nullptr)
	{
		*pui32Id = psEntry->ui32Id;
	}
	psTable->ui32EntryCount++;
	return true;
}

// The usual way to add a symbol: it makes room first and then follows the ownership rules of
// AddSymbolEntry.
bool AddSymbol(GLSLSymbolTable *psTable, const char *pszName, void *pvData, uint32_t ui32DataSize,
               bool bAllowExisting, uint32_t *pui32Id, PFN_GLSL_SYMBOL_RELEASE pfnRelease)
{
	if (!ReserveSymbolEntry(psTable))
	{
		return false;
	}
	return AddSymbolEntry(psTable, pszName, pvData, ui32DataSize, bAllowExisting, false, pui32Id, pfnRelease);
}

/* Records a scope change in the entry array, for a readable scope structure. */
static bool AddScopeMarker(GLSLSymbolTable *psTable)
{
	/* "@---- ScopeModifer %03u ----@" */
	char acName[48];
	const uint32_t ui32Level = psTable->ui32ScopeLevel;
	GLSLNameWriter sName(acName);
	sName.Append("@---- ScopeModifer ");
	// Pads the level to three digits: 7 becomes 007, 42 becomes 042 and 123 stays as it is. Even a
	// ten-digit level needs just 36 of the 48 bytes.
	if (ui32Level < 100)
	{
		sName.Append(ui32Level < 10 ? "00" : "0");
	}
	sName.AppendUnsigned(ui32Level).Append(" ----@");
	// Added as a marker, so the same text may occur many times in a scope without counting as a
	// duplicate.
	return AddSymbolEntry(psTable, acName, nullptr, 0, false, true, nullptr, nullptr);
}

// Opens a scope inside the current one. Closed scopes keep their place in the array, so push, pop,
// push fills scopes 1 and 2, both at level 1 with parent 0.
bool PushScope(GLSLSymbolTable *psTable)
{
	// Room for the marker is secured before the scope changes, since AddSymbolEntry does not grow
	// the array.
	if (!ReserveSymbolEntry(psTable))
	{
		return false;
	}
	if (psTable->ui32ScopeCount >= psTable->ui32ScopeCapacity)
	{
		const uint32_t ui32Capacity = 2 * psTable->ui32ScopeCapacity;
		GLSLScope *psScopes = static_cast<GLSLScope *>(realloc(psTable->psScopes, ui32Capacity * sizeof(GLSLScope)));
		if (psScopes == nullptr)
		{
			return false;
		}
		psTable->psScopes = psScopes;
		psTable->ui32ScopeCapacity = ui32Capacity;
	}
	if (!InitScope(&psTable->psScopes[psTable->ui32ScopeCount], psTable->i32CurrentScope, kNestedHashCapacity))
	{
		return false;
	}
	psTable->i32CurrentScope = static_cast<int32_t>(psTable->ui32ScopeCount++);
	// Raised before the marker is written, so the marker carries the level being entered.
	psTable->ui32ScopeLevel++;
	return AddScopeMarker(psTable);
}

// Returns to the enclosing scope; the outermost one cannot be left. The closed scope's entries
// drop out of name lookups but remain reachable by id. The marker names the level returned to.
bool PopScope(GLSLSymbolTable *psTable)
{
	if (psTable->ui32ScopeLevel == 0 || !ReserveSymbolEntry(psTable))
	{
		return false;
	}
	psTable->i32CurrentScope = psTable->psScopes[psTable->i32CurrentScope].i32Parent;
	psTable->ui32ScopeLevel--;
	return AddScopeMarker(psTable);
}

// Finds a symbol by its full internal name, suffix included. pszName must not be null. The entry
// pointer holds only until the entry array next grows.
GLSLSymbolEntry *FindSymbolEntryByName(GLSLSymbolTable *psTable, const char *pszName, uint32_t *pui32Id,
                                       bool bCurrentScopeOnly, bool bSearchParent)
{
	NameQuery sQuery;
	sQuery.pszName = pszName;
	sQuery.ui32Length = static_cast<uint32_t>(strlen(pszName));
	sQuery.ui32Hash = SymbolNameHash(pszName, sQuery.ui32Length);
	sQuery.bBaseName = false;
	sQuery.ui32ExcludedId = 0;
	return FindByQuery(psTable, sQuery, pui32Id, bCurrentScopeOnly, bSearchParent);
}

// Searches the parent table as well. Null can also mean a symbol that was added without data; the
// id then tells the two apart, being 0 when nothing was found.
void *FindSymbolByName(GLSLSymbolTable *psTable, const char *pszName, uint32_t *pui32Id, bool bCurrentScopeOnly)
{
	GLSLSymbolEntry *psEntry = FindSymbolEntryByName(psTable, pszName, pui32Id, bCurrentScopeOnly, true);
	return psEntry != nullptr ? psEntry->pvData : nullptr;
}

GLSLSymbolEntry *FindSymbolEntryByBaseName(GLSLSymbolTable *psTable, const char *pszName, uint32_t *pui32Id,
                                           bool bCurrentScopeOnly, bool bSearchParent, uint32_t ui32ExcludedId)
{
	if (pui32Id != nullptr)
	{
		*pui32Id = 0;
	}
	/* A query that is all suffix names no source name. */
	if (pszName == nullptr || pszName[0] == '@')
	{
		return nullptr;
	}
	NameQuery sQuery;
	sQuery.pszName = pszName;
	sQuery.ui32Length = static_cast<uint32_t>(strlen(pszName));
	sQuery.ui32Hash = SymbolNameHash(pszName, BaseNameLength(pszName, sQuery.ui32Length));
	sQuery.bBaseName = true;
	sQuery.ui32ExcludedId = ui32ExcludedId;
	return FindByQuery(psTable, sQuery, pui32Id, bCurrentScopeOnly, bSearchParent);
}

void *FindSymbolByBaseName(GLSLSymbolTable *psTable, const char *pszName, uint32_t *pui32Id,
                           uint32_t ui32ExcludedId, bool bCurrentScopeOnly)
{
	GLSLSymbolEntry *psEntry = FindSymbolEntryByBaseName(psTable, pszName, pui32Id, bCurrentScopeOnly, true, ui32ExcludedId);
	return psEntry != nullptr ? psEntry->pvData : nullptr;
}

// Looks only in the parent's current scope and leaves out this table; without a parent the result
// is null and the id 0.
void *FindParentSymbolByBaseName(GLSLSymbolTable *psTable, const char *pszName, uint32_t *pui32Id)
{
	if (psTable->psParent == nullptr)
	{
		if (pui32Id != nullptr)
		{
			*pui32Id = 0;
		}
		return nullptr;
	}
	GLSLSymbolEntry *psEntry = FindSymbolEntryByBaseName(psTable->psParent, pszName, pui32Id, true, false, 0);
	return psEntry != nullptr ? psEntry->pvData : nullptr;
}

// The high bits of the id choose between this table and its parent. Id 0 matches neither, as table
// ids start above 0. A parent cannot resolve the ids of its child.
GLSLSymbolEntry *FindSymbolEntryById(GLSLSymbolTable *psTable, uint32_t ui32Id)
{
	const uint32_t ui32TableBits = ui32Id & ~psTable->ui32IndexMask;
	if (ui32TableBits != psTable->ui32TableId)
	{
		psTable = psTable->psParent;
		if (psTable == nullptr || ui32TableBits != psTable->ui32TableId)
		{
			return nullptr;
		}
	}
	const uint32_t ui32Index = ui32Id & psTable->ui32IndexMask;
	// Retired entries have their id set to 0 and are treated as missing.
	if (ui32Index >= psTable->ui32EntryCount || psTable->psEntries[ui32Index].ui32Id == 0)
	{
		return nullptr;
	}
	return &psTable->psEntries[ui32Index];
}

void *GetSymbolDataById(GLSLSymbolTable *psTable, uint32_t ui32Id)
{
	GLSLSymbolEntry *psEntry = FindSymbolEntryById(psTable, ui32Id);
	return psEntry != nullptr ? psEntry->pvData : nullptr;
}

// For ids that are expected to exist: id 0, a null table, missing data or an unexpected kind
// counts as an internal error and gives null.
void *LookupSymbol(GLSLCompilerPrivateState *psState, GLSLSymbolTable *psTable, uint32_t ui32Id,
                   bool bCheckKind, uint32_t eKind)
{
	void *pvData = (ui32Id != 0 && psTable != nullptr) ? GetSymbolDataById(psTable, ui32Id) : nullptr;
	// Reading the kind this way relies on each record starting with its 32-bit kind.
	if (pvData == nullptr || (bCheckKind && *static_cast<const uint32_t *>(pvData) != eKind))
	{
		CountInternalError(psState);
		return nullptr;
	}
	return pvData;
}

const char *GetSymbolNameById(GLSLSymbolTable *psTable, uint32_t ui32Id)
{
	GLSLSymbolEntry *psEntry = FindSymbolEntryById(psTable, ui32Id);
	return psEntry != nullptr ? psEntry->pszName : nullptr;
}

// On failure *pui32Level is left unwritten.
bool GetSymbolScopeLevelById(GLSLSymbolTable *psTable, uint32_t ui32Id, uint32_t *pui32Level)
{
	GLSLSymbolEntry *psEntry = FindSymbolEntryById(psTable, ui32Id);
	if (psEntry == nullptr)
	{
		return false;
	}
	*pui32Level = psEntry->ui32Level;
	return true;
}

// Drops one reference. A symbol starts with one and gains another for each repeated add that was
// allowed; at 0 it is retired, and its name can be added again in the same scope. Releasing a
// retired id returns false.
bool ReleaseSymbol(GLSLSymbolTable *psTable, uint32_t ui32Id)
{
	GLSLSymbolEntry *psEntry = FindSymbolEntryById(psTable, ui32Id);
	if (psEntry == nullptr)
	{
		return false;
	}
	if (--psEntry->ui32RefCount == 0)
	{
		/* Retired: hidden from every lookup; the data stays until the table goes. */
		psEntry->ui32Id = 0;
	}
	return true;
}

// Sets the outermost dimension of the declared arrays with the given storage: sizes {0, 4} with
// i32Size 3 become {3, 4}. The list can include variables taken over from the parent, whose ids
// resolve through the parent table.
bool SizeUnsizedArrays(GLSLParseContext *psContext, uint32_t eStorageQualifier, int32_t i32Size)
{
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	for (uint32_t i = 0; i < psTable->ui32DeclaredVariableCount; i++)
	{
		GLSLVariableSymbol *psVariable =
			static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, psTable->pui32DeclaredVariables[i]));
		if (psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE &&
		    psVariable->sType.eStorageQualifier == eStorageQualifier && psVariable->sType.ui32ArrayDimensionCount != 0)
		{
			psVariable->sType.pi32ArraySizes[0] = i32Size;
		}
	}
	return true;
}

// Grows the list by 32 ids at a time, so the 33rd raises the capacity from 32 to 64. On failure
// the list stays as it was.
bool AppendDeclaredVariable(GLSLSymbolTable *psTable, uint32_t ui32Id)
{
	if (psTable->ui32DeclaredVariableCount >= psTable->ui32DeclaredVariableCapacity)
	{
		const uint32_t ui32Capacity = psTable->ui32DeclaredVariableCapacity + kDeclaredVariableStep;
		uint32_t *pui32Ids =
			static_cast<uint32_t *>(realloc(psTable->pui32DeclaredVariables, ui32Capacity * sizeof(uint32_t)));
		if (pui32Ids == nullptr)
		{
			return false;
		}
		psTable->pui32DeclaredVariables = pui32Ids;
		psTable->ui32DeclaredVariableCapacity = ui32Capacity;
	}
	psTable->pui32DeclaredVariables[psTable->ui32DeclaredVariableCount++] = ui32Id;
	return true;
}

// Releases the records and then the table. It does not take the table out of its list, so
// DetachSymbolTable belongs before it. A child must not look anything up once its parent is gone,
// because it still points there.
void DestroySymbolTable(GLSLSymbolTable *psTable)
{
	if (psTable == nullptr)
	{
		return;
	}
	for (uint32_t i = 0; i < psTable->ui32EntryCount; i++)
	{
		GLSLSymbolEntry *psEntry = &psTable->psEntries[i];
		// Retired entries kept their record and release function, so they are released here too;
		// scope markers have neither.
		if (psEntry->pfnRelease != nullptr)
		{
			psEntry->pfnRelease(psEntry->pvData);
		}
	}
	FreeTableMemory(psTable);
}

// Empties the slot without closing the gap, because the ids of the other tables depend on their
// slots. A later table may reuse it. A null list or an unlisted table is not an error.
bool DetachSymbolTable(GLSLSymbolTableList *psList, GLSLSymbolTable *psTable)
{
	for (uint32_t i = 0; psList != nullptr && i < psList->ui32Count; i++)
	{
		if (psList->ppsSlots[i] == psTable)
		{
			psList->ppsSlots[i] = nullptr;
		}
	}
	return true;
}

// Frees the list alone; tables still in it are not destroyed.
void FreeSymbolTableList(GLSLSymbolTableList *psList)
{
	if (psList != nullptr)
	{
		free(psList->ppsSlots);
		free(psList);
	}
}

bool DestroyBuiltInSymbolTable(GLSLCompilerContext *psContext)
{
	GLSLCompilerPrivateState *psState = psContext->psPrivateState;
	if (psState != nullptr && psState->sSymbols.psBuiltInSymbolTable != nullptr)
	{
		// Detached first, so the list is not left pointing at freed memory, which
		// RegisterSymbolTable would read. Clearing the pointer afterwards turns a second call into
		// a no-op.
		DetachSymbolTable(psState->sSymbols.psSymbolTableList, psState->sSymbols.psBuiltInSymbolTable);
		DestroySymbolTable(psState->sSymbols.psBuiltInSymbolTable);
		psState->sSymbols.psBuiltInSymbolTable = nullptr;
	}
	return true;
}

// Release function for records that own no further memory, as AddSymbolRecordCopy uses it.
void ReleasePlainSymbolData(void *pvData)
{
	free(pvData);
}
