/*
 * GLSLSymbolTable: the naming service of the GLSL front end. Every named
 * thing lives as an entry of a table and is referred to elsewhere by its
 * 32-bit symbol id: the table id in bits 27 to 31, the entry index in bits
 * 0 to 26. Id 0 means no symbol. Entries and scopes are only ever appended,
 * so every id handed out stays valid for the table's life.
 */
#ifndef GLINTOR_GLSL_SYMBOL_TABLE_H
#define GLINTOR_GLSL_SYMBOL_TABLE_H

#include <cstdint>

struct GLSLCompilerContext;
struct GLSLCompilerPrivateState;

#define GLSL_SYMBOL_ID_BITS        32u
#define GLSL_SYMBOL_INDEX_BITS     27u
#define GLSL_SYMBOL_INDEX_MASK     0x07FFFFFFu
#define GLSL_SYMBOL_ENTRY_LIMIT    0x07FFFFFFu
#define GLSL_SYMBOL_TABLE_LIMIT    31u
#define GLSL_SYMBOL_TABLE_NAME_SIZE 20u

/* Releases a symbol's data record when its table is destroyed. */
typedef void (*PFN_GLSL_SYMBOL_RELEASE)(void *pvData);

struct GLSLSymbolEntry
{
	char *pszName; /* the table's own copy (in its name blocks); NULL when unnamed */
	uint32_t ui32NameLength;
	uint32_t ui32Id;                /* table id | index; 0 once retired */
	uint32_t ui32Marker;            /* 1 for a scope marker */
	uint32_t ui32Level;             /* scope level when made */
	uint32_t ui32RefCount;          /* retired when it drops to 0 */
	uint32_t ui32DataSize;          /* byte size of the data record */
	void *pvData;                   /* owned by the table; NULL for markers */
	PFN_GLSL_SYMBOL_RELEASE pfnRelease;
};

struct GLSLScopeHashEntry
{
	uint32_t ui32Hash;              /* over the whole name */
	uint32_t ui32BaseHash;          /* over the name before its first '@' */
	uint32_t ui32EntryIndex;
	uint32_t ui32OlderByName; /* next older hash entry in this one's name bucket */
	uint32_t ui32OlderByBase; /* next older hash entry in this one's base-name bucket */
};

/*
 * A scope's named entries in the order they were made, and, once there are
 * more than a few, an index over them: for each bucket of the whole-name
 * hash and of the base-name hash, the newest hash entry in it, each entry
 * linking to the next older one of its bucket. A lookup follows one chain
 * newest first, so it finds exactly what a walk of every entry from the
 * newest would find.
 */
struct GLSLScope
{
	int32_t i32Parent;              /* -1 for the outermost scope */
	uint32_t ui32HashCount;
	uint32_t ui32HashCapacity;
	GLSLScopeHashEntry *psHashEntries;
	uint32_t ui32BucketBits; /* 0 while the scope has no index */
	uint32_t *pui32NameBuckets;
	uint32_t *pui32BaseBuckets;
};

/* A block of the table's name copies, each terminated; the names live as
 * long as the table and go with it, block by block. The text follows the
 * record. */
struct GLSLSymbolNameBlock
{
	GLSLSymbolNameBlock *psOlder;
	uint32_t ui32Size;
	uint32_t ui32Used;
};

struct GLSLSymbolTable
{
	char acName[GLSL_SYMBOL_TABLE_NAME_SIZE];
	uint32_t ui32EntryCount;
	uint32_t ui32EntryCapacity;
	uint32_t ui32IdWidth;
	uint32_t ui32IndexBits;
	uint32_t ui32IndexMask;
	uint32_t ui32EntryLimit;
	uint32_t ui32TableLimit;
	uint32_t ui32ScopeLevel;        /* nesting depth of the current scope */
	uint32_t ui32TableId;           /* (slot + 1) << 27 */
	GLSLSymbolTable *psParent;      /* NULL, or a table without a parent */
	GLSLSymbolEntry *psEntries;
	int32_t i32CurrentScope;
	uint32_t ui32ScopeCount;
	uint32_t ui32ScopeCapacity;
	GLSLScope *psScopes;
	uint32_t *pui32DeclaredVariables;   /* ids of declared variables; 0 marks a removed one */
	uint32_t ui32DeclaredVariableCount;
	uint32_t ui32DeclaredVariableCapacity;
	uint32_t ui32GlobalLevel;       /* the scope level that counts as global scope */
	GLSLSymbolNameBlock *psNameBlocks; /* newest first */
};

struct GLSLSymbolTableList
{
	uint32_t ui32Count;
	GLSLSymbolTable **ppsSlots;     /* live tables or NULL */
};

/* Name hash of the symbol tables (bytes taken unsigned, so it is the same on every host). */
uint32_t SymbolNameHash(const char *pszName, uint32_t ui32Length);

GLSLSymbolTable *CreateSymbolTable(GLSLSymbolTableList *psList, const char *pszName,
                                   uint32_t ui32EntryCapacity, GLSLSymbolTable *psParent);
bool ReserveSymbolEntry(GLSLSymbolTable *psTable);
bool AddSymbolEntry(GLSLSymbolTable *psTable, const char *pszName, void *pvData, uint32_t ui32DataSize,
                    bool bAllowExisting, bool bMarker, uint32_t *pui32Id, PFN_GLSL_SYMBOL_RELEASE pfnRelease);
bool AddSymbol(GLSLSymbolTable *psTable, const char *pszName, void *pvData, uint32_t ui32DataSize,
               bool bAllowExisting, uint32_t *pui32Id, PFN_GLSL_SYMBOL_RELEASE pfnRelease);
bool PushScope(GLSLSymbolTable *psTable);
bool PopScope(GLSLSymbolTable *psTable);

GLSLSymbolEntry *FindSymbolEntryByName(GLSLSymbolTable *psTable, const char *pszName, uint32_t *pui32Id,
                                       bool bCurrentScopeOnly, bool bSearchParent);
void *FindSymbolByName(GLSLSymbolTable *psTable, const char *pszName, uint32_t *pui32Id, bool bCurrentScopeOnly);
GLSLSymbolEntry *FindSymbolEntryById(GLSLSymbolTable *psTable, uint32_t ui32Id);
void *GetSymbolDataById(GLSLSymbolTable *psTable, uint32_t ui32Id);
/* Like GetSymbolDataById, but a miss (or, with bCheckKind, a record of
 * another kind) counts an internal error in the compile's message list. */
void *LookupSymbol(GLSLCompilerPrivateState *psState, GLSLSymbolTable *psTable, uint32_t ui32Id,
                   bool bCheckKind, uint32_t eKind);
const char *GetSymbolNameById(GLSLSymbolTable *psTable, uint32_t ui32Id);
bool GetSymbolScopeLevelById(GLSLSymbolTable *psTable, uint32_t ui32Id, uint32_t *pui32Level);
bool ReleaseSymbol(GLSLSymbolTable *psTable, uint32_t ui32Id);

GLSLSymbolEntry *FindSymbolEntryByBaseName(GLSLSymbolTable *psTable, const char *pszName, uint32_t *pui32Id,
                                           bool bCurrentScopeOnly, bool bSearchParent, uint32_t ui32ExcludedId);
void *FindSymbolByBaseName(GLSLSymbolTable *psTable, const char *pszName, uint32_t *pui32Id,
                           uint32_t ui32ExcludedId, bool bCurrentScopeOnly);
void *FindParentSymbolByBaseName(GLSLSymbolTable *psTable, const char *pszName, uint32_t *pui32Id);

/* Sets the outermost size of every declared array variable of the program
 * table with the given storage qualifier (a layout qualifier fixed it). */
struct GLSLParseContext;
bool SizeUnsizedArrays(GLSLParseContext *psContext, uint32_t eStorageQualifier, int32_t i32Size);

/* The struct definition to use for a struct under a storage qualifier and
 * layout: the base definition, an equivalent variant made before, or a new
 * variant; with its variant flags. False after an internal error. */
struct GLSLLayoutEntry;
bool DeclareStructType(GLSLParseContext *psContext, bool bPlainVariable, uint32_t ui32StructId, uint32_t eStorage,
                       uint32_t ui32AuxiliaryFlags, uint32_t ui32LayoutCount, const GLSLLayoutEntry *psLayout,
                       uint32_t *pui32Id, uint32_t *pui32Flags);

/* Appends a declared variable's id to the table's list (grows by 32). */
bool AppendDeclaredVariable(GLSLSymbolTable *psTable, uint32_t ui32Id);

void DestroySymbolTable(GLSLSymbolTable *psTable);
bool DetachSymbolTable(GLSLSymbolTableList *psList, GLSLSymbolTable *psTable);
void FreeSymbolTableList(GLSLSymbolTableList *psList);
bool DestroyBuiltInSymbolTable(GLSLCompilerContext *psContext);

/* Release function for data records without inner allocations. */
void ReleasePlainSymbolData(void *pvData);

/* A growable list of symbol ids. */
struct GLSLSymbolIdList
{
	uint32_t *pui32Ids;
	uint32_t ui32Count;
	uint32_t ui32Capacity;
};

/* The symbol tables of a compiler context (GLSLCompilerPrivateState::sSymbols). */
struct GLSLSymbolState
{
	GLSLSymbolTableList *psSymbolTableList; /* every live symbol table registers here */
	GLSLSymbolTable *psBuiltInSymbolTable;  /* "Built-in state" of the compile in progress */
	GLSLSymbolIdList sModifiedBuiltIns;     /* built-ins a shader redeclared or resized */
};

#endif /* GLINTOR_GLSL_SYMBOL_TABLE_H */
