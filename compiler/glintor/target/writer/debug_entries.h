/*
 * Entries of the writer's debug information that code outside the writer
 * builds. The builder itself is in target/debuginfo/.
 */
#ifndef GLINTOR_TARGET_WRITER_DEBUG_ENTRIES_H
#define GLINTOR_TARGET_WRITER_DEBUG_ENTRIES_H

#include <cstdint>

#include <llvm/ADT/StringRef.h>

class UniflexDebugBuilder;
struct DebugEntry;

/* The member entry of the 224-bit pipe structure: bitSize bits ending at
 * endBit from the structure's start, over a shared "unsigned int" base type
 * made once per builder. Owned by the builder; the caller links it into the
 * structure entry. */
DebugEntry *CreatePipeMemberDebugEntry(UniflexDebugBuilder &builder, llvm::StringRef name, int32_t bitSize,
                                       int32_t endBit);

/* Frees a kernel's list of debug-information entries with their
 * attributes (the list a record's debug-entry cell holds). */
struct _UNIFLEX_DIE;
void FreeUniflexDebugEntries(struct _UNIFLEX_DIE *first);

#endif /* GLINTOR_TARGET_WRITER_DEBUG_ENTRIES_H */
