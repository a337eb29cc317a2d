/*
 * The program information's variable records: one per struct-typed
 * variable (and per struct reached through one), with one member entry per
 * struct member, kept in a singly linked list and read by the interface
 * queries after the compile. The saved translation stores these records as
 * memory images, so their layout is fixed here and checked at build time.
 */
#ifndef GLINTOR_API_PROGRAM_VARIABLES_H
#define GLINTOR_API_PROGRAM_VARIABLES_H

#include <cstddef>
#include <cstdint>

struct GLSLCompilerPrivateState;
struct GLSLFullySpecifiedType;
struct GLSLSymbolTable;
struct GLSLProgramVariableRecord;

/* One member of a struct; 136 bytes. */
struct GLSLProgramMemberEntry
{
	uint32_t totalComponents;                /* 0 */
	uint32_t secondOffset;                   /* 4: offset counted with every pad */
	uint32_t reserved;                       /* 8: zero */
	uint32_t elementComponents;              /* 12 */
	uint32_t elementTimesLength;             /* 16 */
	uint32_t columnComponents;               /* 20 */
	uint32_t typeSpecifier;                  /* 24 */
	uint32_t vectorComponents;               /* 28 */
	uint32_t structSymbolId;                 /* 32 */
	uint32_t wordCount;                      /* 36 */
	uint32_t *words;                         /* 40 */
	uint32_t tripleCount;                    /* 48 */
	uint8_t *triples;                        /* 56: 12-byte items */
	int32_t elementCount;                    /* 64: -1 for an unsized array */
	uint32_t componentMask;                  /* 68 */
	uint32_t memberNumber;                   /* 72 */
	uint8_t unused[52];                      /* 76 */
	GLSLProgramVariableRecord *structRecord; /* 128: the member's own struct */
};

/* One struct-typed variable; 160 bytes. */
struct GLSLProgramVariableRecord
{
	uint32_t elementComponents;            /* 0 */
	uint32_t storageQualifier;             /* 4 */
	uint32_t memberComponents;             /* 8: summed total size of the members */
	uint32_t reserved;                     /* 12: cleared for shared atomic counters */
	uint8_t unused0[16];                   /* 16 */
	uint32_t key;                          /* 32: the struct symbol id */
	uint32_t wordCount;                    /* 36 */
	uint32_t *words;                       /* 40 */
	uint32_t tripleCount;                  /* 48 */
	uint8_t *triples;                      /* 56 */
	uint8_t unused1[24];                   /* 64 */
	uint32_t memberCount;                  /* 88 */
	GLSLProgramMemberEntry *members;       /* 96 */
	uint32_t secondMemberCount;            /* 104 */
	GLSLProgramMemberEntry *secondMembers; /* 112: may be `members` */
	uint8_t unused2[32];                   /* 120 */
	GLSLProgramVariableRecord *next;       /* 152 */
};

static_assert(sizeof(GLSLProgramMemberEntry) == 136, "member entries are 136-byte images");
static_assert(offsetof(GLSLProgramMemberEntry, typeSpecifier) == 24 &&
                  offsetof(GLSLProgramMemberEntry, structSymbolId) == 32 &&
                  offsetof(GLSLProgramMemberEntry, words) == 40 && offsetof(GLSLProgramMemberEntry, triples) == 56 &&
                  offsetof(GLSLProgramMemberEntry, structRecord) == 128,
              "member entry fields at their fixed places");
static_assert(sizeof(GLSLProgramVariableRecord) == 160, "variable records are 160-byte images");
static_assert(offsetof(GLSLProgramVariableRecord, key) == 32 && offsetof(GLSLProgramVariableRecord, words) == 40 &&
                  offsetof(GLSLProgramVariableRecord, triples) == 56 &&
                  offsetof(GLSLProgramVariableRecord, members) == 96 &&
                  offsetof(GLSLProgramVariableRecord, secondMembers) == 112 &&
                  offsetof(GLSLProgramVariableRecord, next) == 152,
              "variable record fields at their fixed places");

struct GLSLProgramVariableList
{
	GLSLProgramVariableRecord *head = nullptr;
	GLSLProgramVariableRecord *tail = nullptr;
};

/* The first record with that key, or null. */
GLSLProgramVariableRecord *FindVariableRecord(const GLSLProgramVariableList &list, uint32_t key);

/* The record of the type's struct, searched first, else made with one
 * member entry per struct member (for a member of an interface block, from
 * the block's type) and linked in; null, with one internal error counted,
 * when the struct is unknown or memory runs out. */
GLSLProgramVariableRecord *GetOrCreateStructRecord(GLSLCompilerPrivateState *state, GLSLSymbolTable *symbols,
                                                   GLSLProgramVariableList &list, const GLSLFullySpecifiedType &type);

/* Frees every record with its arrays and empties the list. */
void FreeVariableRecords(GLSLProgramVariableList &list);

#endif /* GLINTOR_API_PROGRAM_VARIABLES_H */
