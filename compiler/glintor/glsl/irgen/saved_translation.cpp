/*
 * The saved translation in a GLSL intermediate: the translator's state and
 * the translated module, which a later compile from the same intermediate
 * restores instead of translating again. Its first word is a version, so a
 * block written by another layout is never mistaken for one.
 *
 * The block comes back from disk caches and shader binaries, so the reader
 * treats it as outside input: every count and length is bounded by the
 * bytes left, the whole block is read and checked into records of its own
 * before anything of the compile changes, and a block that does not fit is
 * dropped as a whole. The compile then translates the tree as if there had
 * been no block; a stale cache costs one translation, never a failed
 * compile.
 */
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Support/xxhash.h>

#include "api/compiler_private_state.h"
#include "api/glsl_intermediate.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_symbols.h"
#include "opencl/clang_frontend.h"
#include "opencl/driver.h"

namespace
{

constexpr uint32_t kSavedTranslationVersion = 257;
/* Each direction of pixel local storage has this many descriptor records. */
constexpr uint32_t kMaxPixelLocalDescriptors = 16;
/* A resource name is read into a 32-byte buffer with its terminator. */
constexpr size_t kMaxNameLength = 31;
constexpr size_t kTripleSize = 12;
constexpr uint32_t kResourceFlagRestored = 0x80;
constexpr char kPlaceholderPrefix[] = "dummyDeserialization";
/* Declaration words of a placeholder: a float, storage 2, precision 3. */
constexpr uint32_t kPlaceholderTypeSpecifier = 10;
constexpr uint32_t kPlaceholderStorage = 2;
constexpr uint32_t kPlaceholderOverride = 3;

/* Host byte order, no padding. */
class StateWriter
{
  public:
	void Bytes(const void *data, size_t size) { out.append(static_cast<const char *>(data), size); }
	void Byte(uint8_t value) { Bytes(&value, 1); }
	void Half(uint16_t value) { Bytes(&value, 2); }
	void Word(uint32_t value) { Bytes(&value, 4); }
	/* False when the name cannot be read back. */
	bool Name(const std::string &name)
	{
		if (name.empty() || name.size() > kMaxNameLength)
		{
			return false;
		}
		Half(static_cast<uint16_t>(name.size()));
		Bytes(name.data(), name.size());
		return true;
	}

	std::string out;
};

/* Reads stop for good at the first one past the end. */
class StateReader
{
  public:
	StateReader(const uint8_t *data, size_t size) : cursor(data), left(size) {}

	bool Bytes(void *data, size_t size)
	{
		if (!ok || size > left)
		{
			ok = false;
			return false;
		}
		memcpy(data, cursor, size);
		cursor += size;
		left -= size;
		return true;
	}
	bool Byte(uint8_t &value) { return Bytes(&value, 1); }
	bool Half(uint16_t &value) { return Bytes(&value, 2); }
	bool Word(uint32_t &value) { return Bytes(&value, 4); }
	/* Whether `count` items of `size` bytes can still follow, checked
	 * before anything is allocated for them. */
	bool Fits(uint64_t count, uint64_t size)
	{
		ok = ok && count * size <= left;
		return ok;
	}
	bool Name(std::string &name)
	{
		uint16_t length = 0;
		if (!Half(length) || length == 0 || length > kMaxNameLength || !Fits(length, 1))
		{
			ok = false;
			return false;
		}
		name.assign(reinterpret_cast<const char *>(cursor), length);
		cursor += length;
		left -= length;
		return true;
	}

	const uint8_t *cursor;
	size_t left;
	bool ok = true;
};

/* ---- Writing ---- */

void WriteItems(StateWriter &writer, uint32_t tripleCount, const uint8_t *triples, uint32_t wordCount,
                const uint32_t *words)
{
	if (tripleCount != 0)
	{
		writer.Bytes(triples, size_t(tripleCount) * kTripleSize);
	}
	if (wordCount != 0)
	{
		writer.Bytes(words, size_t(wordCount) * sizeof(uint32_t));
	}
}

void WriteEntries(StateWriter &writer, const GLSLProgramMemberEntry *entries, uint32_t count,
                  std::map<const GLSLProgramMemberEntry *, uint16_t> &entryNumbers)
{
	for (uint32_t i = 0; i < count; i++)
	{
		const GLSLProgramMemberEntry &entry = entries[i];
		writer.Bytes(&entry, sizeof(entry));
		WriteItems(writer, entry.tripleCount, entry.triples, entry.wordCount, entry.words);
		entryNumbers.emplace(&entry, static_cast<uint16_t>(entryNumbers.size() + 1));
	}
}

/* The id the reader looks the record's symbol up by; 0 when the symbol
 * cannot be found again by id (a struct member), which the reader relinks
 * through its base record instead. */
uint32_t FindableSymbolId(GLSLCompileStep &step, const GLSLResourceRecord &record)
{
	if (record.symbol == nullptr)
	{
		return 0;
	}
	const auto *variable = static_cast<const GLSLVariableSymbol *>(record.symbol);
	for (uint32_t id : {variable->ui32SelfId, record.symbolId})
	{
		/* Looked up without counting an error: an id that is not found
		 * only means the record is relinked instead. */
		if (id != 0 && GetSymbolDataById(step.symbolTable, id) == record.symbol)
		{
			return id;
		}
	}
	return 0;
}

bool WriteResourceRecord(GLSLCompileStep &step, StateWriter &writer, const GLSLResourceRecord &record,
                         const std::map<const GLSLResourceRecord *, uint16_t> *positions,
                         const std::map<const GLSLProgramMemberEntry *, uint16_t> &entryNumbers)
{
	writer.Word(record.symbolId);
	writer.Word(record.flags);
	writer.Word(record.ownerId);
	for (uint16_t half : {record.memberNumber, record.memberOrdinal, record.depth, record.offset, record.components,
	                      record.totalComponents, record.vectorComponents, record.columnComponents, record.arrayLength,
	                      record.registerWord1, record.runningMemberIndex, record.registerWord4, record.registerWord5})
	{
		writer.Half(half);
	}
	for (uint32_t word : {record.registerWord0, record.firstRegister, record.registerWord6, record.componentMask,
	                      record.elementComponents})
	{
		writer.Word(word);
	}
	writer.Byte(static_cast<uint8_t>(record.registerClass));
	const uint32_t symbolId = FindableSymbolId(step, record);
	writer.Byte(symbolId != 0);
	writer.Byte(record.parentEntry != nullptr);
	if (symbolId != 0)
	{
		const auto *variable = static_cast<const GLSLVariableSymbol *>(record.symbol);
		writer.Word(symbolId);
		writer.Byte(static_cast<uint8_t>(variable->sType.eStorageQualifier));
		writer.Word(variable->sType.ui32MemoryFlags);
	}
	if (record.parentEntry != nullptr)
	{
		auto found = entryNumbers.find(record.parentEntry);
		writer.Half(found != entryNumbers.end() ? found->second : 0);
	}
	if (positions == nullptr && !record.references.empty())
	{
		return false;
	}
	writer.Half(static_cast<uint16_t>(record.references.size()));
	for (const auto &reference : record.references)
	{
		auto found = positions->find(reference.second);
		if (found == positions->end())
		{
			return false;
		}
		writer.Half(reference.first);
		writer.Half(found->second);
	}
	return true;
}

bool WriteProgramInfoAndResources(GLSLCompileStep &step, StateWriter &writer, const GLSLProgramInfo &info,
                                  const GLSLResourceTable &table)
{
	std::map<uint32_t, const GLSLProgramVariableRecord *> byKey;
	for (const GLSLProgramVariableRecord *record = info.variables.head; record != nullptr; record = record->next)
	{
		byKey[record->key] = record;
	}
	if (byKey.size() > UINT16_MAX || table.firstMap.size() > UINT16_MAX || table.secondMap.size() > UINT16_MAX)
	{
		return false;
	}
	std::map<const GLSLProgramMemberEntry *, uint16_t> entryNumbers;
	writer.Half(static_cast<uint16_t>(byKey.size()));
	for (const auto &keyed : byKey)
	{
		const GLSLProgramVariableRecord &record = *keyed.second;
		writer.Bytes(&record, sizeof(record));
		WriteItems(writer, record.tripleCount, record.triples, record.wordCount, record.words);
		WriteEntries(writer, record.members, record.memberCount, entryNumbers);
		if (record.secondMembers != nullptr && record.secondMembers != record.members)
		{
			WriteEntries(writer, record.secondMembers, record.secondMemberCount, entryNumbers);
		}
		if (entryNumbers.size() > UINT16_MAX)
		{
			return false;
		}
	}

	std::map<const GLSLResourceRecord *, uint16_t> positions;
	for (const auto &named : table.firstMap)
	{
		positions.emplace(named.second.get(), static_cast<uint16_t>(positions.size()));
	}
	writer.Half(static_cast<uint16_t>(table.firstMap.size()));
	for (auto named = table.firstMap.rbegin(); named != table.firstMap.rend(); ++named)
	{
		if (!writer.Name(named->first))
		{
			return false;
		}
		writer.Half(positions[named->second.get()]);
		if (!WriteResourceRecord(step, writer, *named->second, &positions, entryNumbers))
		{
			return false;
		}
	}
	writer.Half(static_cast<uint16_t>(table.secondMap.size()));
	for (auto named = table.secondMap.rbegin(); named != table.secondMap.rend(); ++named)
	{
		if (!writer.Name(named->first) || !WriteResourceRecord(step, writer, *named->second, nullptr, entryNumbers))
		{
			return false;
		}
	}
	return true;
}

/* ---- Reading ---- */

/* One resource block as read, before it is linked to the compile. */
struct StagedResource
{
	std::string name;
	uint16_t position = 0;
	std::unique_ptr<GLSLResourceRecord> record;
	uint32_t savedSymbolId = 0; /* 0: no symbol saved */
	uint8_t storage = 0;
	uint32_t qualifierFlags = 0;
	bool hasLink = false;
	uint16_t entryNumber = 0;
	std::vector<std::pair<uint16_t, uint16_t>> references;
};

/* Everything a block holds; owns what it allocated until it is handed
 * over to the compile. */
struct StagedTranslation
{
	~StagedTranslation() { FreeVariableRecords(variables); }

	std::vector<DeclaredSymbolRecord> declared;
	uint32_t featureFlags = 0;
	uint32_t barrierCount = 0;
	GLSLProgramVariableList variables;
	std::vector<GLSLProgramMemberEntry *> entries; /* by entry number - 1 */
	std::vector<StagedResource> first;
	std::vector<StagedResource> second;
	std::unique_ptr<llvm::Module> module;
};

/* Allocates and reads the items of a record or entry whose counts are in
 * place, clearing its pointers first so that nothing stale survives. */
template <typename Record>
bool ReadItems(StateReader &reader, Record &record)
{
	record.words = nullptr;
	record.triples = nullptr;
	if (!reader.Fits(record.tripleCount, kTripleSize))
	{
		return false;
	}
	if (record.tripleCount != 0)
	{
		record.triples = static_cast<uint8_t *>(malloc(size_t(record.tripleCount) * kTripleSize));
		if (record.triples == nullptr || !reader.Bytes(record.triples, size_t(record.tripleCount) * kTripleSize))
		{
			return false;
		}
	}
	if (!reader.Fits(record.wordCount, sizeof(uint32_t)))
	{
		return false;
	}
	if (record.wordCount != 0)
	{
		record.words = static_cast<uint32_t *>(malloc(size_t(record.wordCount) * sizeof(uint32_t)));
		if (record.words == nullptr || !reader.Bytes(record.words, size_t(record.wordCount) * sizeof(uint32_t)))
		{
			return false;
		}
	}
	return true;
}

GLSLProgramMemberEntry *ReadEntries(StateReader &reader, uint32_t count, StagedTranslation &staged)
{
	if (count == 0 || !reader.Fits(count, sizeof(GLSLProgramMemberEntry)))
	{
		return nullptr;
	}
	auto *entries = static_cast<GLSLProgramMemberEntry *>(calloc(count, sizeof(GLSLProgramMemberEntry)));
	if (entries == nullptr)
	{
		reader.ok = false;
		return nullptr;
	}
	for (uint32_t i = 0; i < count; i++)
	{
		GLSLProgramMemberEntry &entry = entries[i];
		if (!reader.Bytes(&entry, sizeof(entry)))
		{
			/* Cleared so that freeing the array frees nothing stale. */
			memset(&entry, 0, sizeof(entry));
		}
		entry.structRecord = nullptr;
		if (!reader.ok || !ReadItems(reader, entry))
		{
			/* Entries after this one hold no pointers yet. */
			for (uint32_t k = 0; k <= i; k++)
			{
				free(entries[k].words);
				free(entries[k].triples);
			}
			free(entries);
			reader.ok = false;
			return nullptr;
		}
		staged.entries.push_back(&entry);
	}
	return entries;
}

bool ReadVariables(StateReader &reader, StagedTranslation &staged)
{
	uint16_t count = 0;
	if (!reader.Half(count) || !reader.Fits(count, sizeof(GLSLProgramVariableRecord)))
	{
		return false;
	}
	for (uint16_t v = 0; v < count; v++)
	{
		auto *record = static_cast<GLSLProgramVariableRecord *>(calloc(1, sizeof(GLSLProgramVariableRecord)));
		if (record == nullptr)
		{
			return false;
		}
		const bool read = reader.Bytes(record, sizeof(*record));
		const bool sharedMembers = record->secondMembers == record->members;
		const bool secondArray = record->secondMembers != nullptr && !sharedMembers;
		record->members = record->secondMembers = nullptr;
		record->words = nullptr;
		record->triples = nullptr;
		record->next = nullptr;
		/* Linked first, so that whatever is read below is freed with the
		 * list on failure. */
		if (staged.variables.tail != nullptr)
		{
			staged.variables.tail->next = record;
		}
		else
		{
			staged.variables.head = record;
		}
		staged.variables.tail = record;
		if (!read)
		{
			record->memberCount = record->secondMemberCount = record->tripleCount = record->wordCount = 0;
			return false;
		}
		const uint32_t memberCount = record->memberCount;
		const uint32_t secondCount = record->secondMemberCount;
		record->memberCount = record->secondMemberCount = 0;
		if (!ReadItems(reader, *record))
		{
			return false;
		}
		record->members = ReadEntries(reader, memberCount, staged);
		if (!reader.ok)
		{
			return false;
		}
		record->memberCount = record->members != nullptr ? memberCount : 0;
		if (sharedMembers)
		{
			if (secondCount > memberCount)
			{
				return false;
			}
			record->secondMembers = record->members;
			record->secondMemberCount = record->members != nullptr ? secondCount : 0;
		}
		else if (secondArray)
		{
			record->secondMembers = ReadEntries(reader, secondCount, staged);
			if (!reader.ok)
			{
				return false;
			}
			record->secondMemberCount = record->secondMembers != nullptr ? secondCount : 0;
		}
	}
	return staged.entries.size() <= UINT16_MAX;
}

bool ReadResourceRecord(StateReader &reader, StagedResource &resource, bool second)
{
	GLSLResourceRecord &record = *resource.record;
	uint8_t registerClass = 0;
	uint8_t hasSymbol = 0;
	uint8_t hasLink = 0;
	uint16_t referenceCount = 0;
	bool ok = reader.Word(record.symbolId) && reader.Word(record.flags) && reader.Word(record.ownerId);
	for (uint16_t *half :
	     {&record.memberNumber, &record.memberOrdinal, &record.depth, &record.offset, &record.components,
	      &record.totalComponents, &record.vectorComponents, &record.columnComponents, &record.arrayLength,
	      &record.registerWord1, &record.runningMemberIndex, &record.registerWord4, &record.registerWord5})
	{
		ok = ok && reader.Half(*half);
	}
	for (uint32_t *word : {&record.registerWord0, &record.firstRegister, &record.registerWord6, &record.componentMask,
	                       &record.elementComponents})
	{
		ok = ok && reader.Word(*word);
	}
	ok = ok && reader.Byte(registerClass) && reader.Byte(hasSymbol) && reader.Byte(hasLink);
	if (!ok || hasSymbol > 1 || hasLink > 1)
	{
		return false;
	}
	record.registerClass = registerClass;
	if (hasSymbol && (!reader.Word(resource.savedSymbolId) || resource.savedSymbolId == 0 ||
	                  !reader.Byte(resource.storage) || !reader.Word(resource.qualifierFlags)))
	{
		return false;
	}
	resource.hasLink = hasLink != 0;
	if (hasLink && !reader.Half(resource.entryNumber))
	{
		return false;
	}
	if (!reader.Half(referenceCount) || (second && referenceCount != 0) || !reader.Fits(referenceCount, 4))
	{
		return false;
	}
	for (uint16_t r = 0; r < referenceCount; r++)
	{
		uint16_t key = 0;
		uint16_t position = 0;
		reader.Half(key);
		reader.Half(position);
		resource.references.emplace_back(key, position);
	}
	record.flags |= kResourceFlagRestored;
	return reader.ok;
}

bool ReadResources(StateReader &reader, std::vector<StagedResource> &resources, bool second)
{
	uint16_t count = 0;
	if (!reader.Half(count) || !reader.Fits(count, 2))
	{
		return false;
	}
	resources.resize(count);
	for (StagedResource &resource : resources)
	{
		resource.record = std::make_unique<GLSLResourceRecord>();
		if (!reader.Name(resource.name) || (!second && !reader.Half(resource.position)) ||
		    !ReadResourceRecord(reader, resource, second))
		{
			return false;
		}
	}
	return true;
}

/* Reads and checks the whole block; touches nothing of the compile but
 * the LLVM context the module is parsed into. */
bool ReadSavedTranslation(const uint8_t *data, size_t size, llvm::LLVMContext &context, StagedTranslation &staged)
{
	StateReader reader(data, size);
	uint32_t version = 0;
	uint32_t declaredCount = 0;
	if (!reader.Word(version) || version != kSavedTranslationVersion || !reader.Word(declaredCount) ||
	    !reader.Fits(declaredCount, 16))
	{
		return false;
	}
	staged.declared.resize(declaredCount);
	for (DeclaredSymbolRecord &declared : staged.declared)
	{
		reader.Word(declared.symbolId);
		reader.Word(declared.fallbackType);
		reader.Word(declared.overrideWord);
		reader.Word(declared.builtinId);
	}
	uint16_t outputCount = 0;
	uint16_t inputCount = 0;
	uint16_t barrierCount = 0;
	if (!reader.Word(staged.featureFlags) || !reader.Half(outputCount) || !reader.Half(inputCount))
	{
		return false;
	}
	/* This library keeps no pixel-local-storage descriptors to restore
	 * them into: a block that holds some is not ours to restore. */
	if (outputCount > kMaxPixelLocalDescriptors || inputCount > kMaxPixelLocalDescriptors || outputCount != 0 ||
	    inputCount != 0)
	{
		return false;
	}
	if (!reader.Half(barrierCount))
	{
		return false;
	}
	staged.barrierCount = barrierCount;
	if (!ReadVariables(reader, staged) || !ReadResources(reader, staged.first, false) ||
	    !ReadResources(reader, staged.second, true))
	{
		return false;
	}
	/* LLVM's bitcode reader stops the process on some malformed input, so
	 * bitcode that is not what this library wrote is never handed to it. */
	uint64_t check = 0;
	if (!reader.Bytes(&check, sizeof(check)))
	{
		return false;
	}
	llvm::StringRef bitcode(reinterpret_cast<const char *>(reader.cursor), reader.left);
	if (llvm::xxHash64(bitcode) != check)
	{
		return false;
	}
	/* The hash only tells a block damaged by accident: anyone can write a
	 * matching one, so the bitcode is still read and verified under the
	 * guard that keeps LLVM's fatal errors and its verifier's own crashes
	 * from ending the caller's process; what a stopped reader held is not
	 * returned. */
	std::string reason;
	const bool survived = RunWithoutProcessExit(
		[&]
		{
			llvm::Expected<std::unique_ptr<llvm::Module>> parsed =
				llvm::parseBitcodeFile(llvm::MemoryBufferRef(bitcode, "glsl_module"), context);
			if (!parsed)
			{
				llvm::consumeError(parsed.takeError());
				return;
			}
			staged.module = std::move(*parsed);
		},
		&reason);
	if (!survived || staged.module == nullptr || !VerifyOCLModule(*staged.module, &reason))
	{
		staged.module.reset();
		return false;
	}
	return true;
}

/* Undoes the symbols a failed restore added, so that the translation
 * that follows sees the table as it was. */
class SymbolAdditions
{
  public:
	explicit SymbolAdditions(GLSLSymbolTable *table) : table(table), firstEntry(table->ui32EntryCount) {}
	void Undo()
	{
		for (uint32_t i = firstEntry; i < table->ui32EntryCount; i++)
		{
			GLSLSymbolEntry &entry = table->psEntries[i];
			if (entry.ui32Id != 0 && !entry.ui32Marker)
			{
				ReleaseSymbol(table, entry.ui32Id);
			}
		}
	}

  private:
	GLSLSymbolTable *table;
	uint32_t firstEntry;
};

bool AddDeclaredSymbols(AST_Translator &translator, const StagedTranslation &staged)
{
	for (size_t i = 0; i < staged.declared.size(); i++)
	{
		const DeclaredSymbolRecord &declared = staged.declared[i];
		uint32_t id = 0;
		if (declared.builtinId != 0)
		{
			id = translator.DeclareBuiltinVariable(translator.stage, declared.builtinId, declared.fallbackType,
			                                       declared.overrideWord);
		}
		else
		{
			const std::string name = kPlaceholderPrefix + std::to_string(i);
			if (!AddBuiltinSymbol(translator.privateState, translator.symbolTable, name.c_str(), 0, 0,
			                      kPlaceholderTypeSpecifier, kPlaceholderStorage, kPlaceholderOverride, &id))
			{
				return false;
			}
		}
		/* Ids are handed out in order; another id means the block was
		 * written against another symbol table. */
		if (id == 0 || id != declared.symbolId)
		{
			return false;
		}
	}
	return true;
}

GLSLVariableSymbol *LookupVariable(AST_Translator &translator, uint32_t id)
{
	auto *symbol = static_cast<GLSLVariableSymbol *>(translator.LookupSymbolUnchecked(id));
	return symbol != nullptr && symbol->eKind == GLSL_SYMBOL_VARIABLE ? symbol : nullptr;
}

/* The symbol of a member record: the member of its base record's struct. */
void *MemberSymbol(AST_Translator &translator, const std::map<std::string, StagedResource *> &byName,
                   const StagedResource &resource)
{
	if (resource.name.find('.') == std::string::npos)
	{
		return nullptr;
	}
	bool arrayMark = false;
	std::string base = StripIndexSuffix(resource.name, &arrayMark);
	if (arrayMark)
	{
		if (base.find('.') == std::string::npos)
		{
			return nullptr;
		}
		base = StripIndexSuffix(base);
	}
	auto found = byName.find(base);
	if (found == byName.end() || found->second->record->symbol == nullptr)
	{
		return nullptr;
	}
	const auto *baseSymbol = static_cast<const GLSLVariableSymbol *>(found->second->record->symbol);
	auto *structSymbol =
		static_cast<GLSLStructSymbol *>(translator.LookupSymbolUnchecked(baseSymbol->sType.ui32NamedTypeId));
	const uint16_t number = resource.record->memberNumber;
	if (structSymbol == nullptr || structSymbol->eKind != GLSL_SYMBOL_STRUCT || number >= structSymbol->ui32MemberCount)
	{
		return nullptr;
	}
	GLSLStructMember &member = structSymbol->psMembers[number];
	if (member.ui32VariableId != 0)
	{
		return LookupVariable(translator, member.ui32VariableId);
	}
	return &member.sVariable;
}

/* Links the staged records to each other: struct entries to their
 * variable records, resource records to their member entries and to the
 * records they refer to. Needs no symbol, so a block that fails here is
 * dropped before any symbol is added. */
bool LinkRecords(StagedTranslation &staged)
{
	for (GLSLProgramVariableRecord *record = staged.variables.head; record != nullptr; record = record->next)
	{
		for (GLSLProgramMemberEntry *entries : {record->members, record->secondMembers})
		{
			const uint32_t count = entries == record->members ? record->memberCount : record->secondMemberCount;
			for (uint32_t i = 0; entries != nullptr && i < count; i++)
			{
				GLSLProgramMemberEntry &entry = entries[i];
				if (entry.typeSpecifier == GLSL_TYPE_STRUCT)
				{
					entry.structRecord = FindVariableRecord(staged.variables, entry.structSymbolId);
					if (entry.structRecord == nullptr)
					{
						return false;
					}
				}
			}
		}
	}
	std::map<uint16_t, StagedResource *> byPosition;
	std::map<std::string, StagedResource *> byName;
	for (StagedResource &resource : staged.first)
	{
		if (!byPosition.emplace(resource.position, &resource).second ||
		    !byName.emplace(resource.name, &resource).second)
		{
			return false;
		}
	}
	std::map<std::string, StagedResource *> secondNames;
	for (StagedResource &resource : staged.second)
	{
		if (!secondNames.emplace(resource.name, &resource).second)
		{
			return false;
		}
	}
	for (std::vector<StagedResource> *resources : {&staged.first, &staged.second})
	{
		for (StagedResource &resource : *resources)
		{
			GLSLResourceRecord &record = *resource.record;
			/* A member record names its base: a record without a symbol of
			 * its own must have a "." to be relinked through. */
			if (resources == &staged.first && resource.savedSymbolId == 0 &&
			    resource.name.find('.') == std::string::npos)
			{
				return false;
			}
			if (resource.hasLink)
			{
				if (resource.entryNumber == 0 || resource.entryNumber > staged.entries.size())
				{
					return false;
				}
				record.parentEntry = staged.entries[resource.entryNumber - 1];
			}
			for (const auto &reference : resource.references)
			{
				auto found = byPosition.find(reference.second);
				if (found == byPosition.end())
				{
					return false;
				}
				record.references[reference.first] = found->second->record.get();
			}
		}
	}
	return true;
}

/* Links the staged records to the compile's symbols; changes nothing but
 * the staged records (and the symbols a restore adds, which the caller
 * undoes on failure). */
bool LinkSymbols(AST_Translator &translator, StagedTranslation &staged)
{
	std::map<std::string, StagedResource *> byName;
	for (std::vector<StagedResource> *resources : {&staged.first, &staged.second})
	{
		for (StagedResource &resource : *resources)
		{
			if (resource.savedSymbolId != 0)
			{
				resource.record->symbol = LookupVariable(translator, resource.savedSymbolId);
				if (resource.record->symbol == nullptr)
				{
					return false;
				}
			}
			if (resources == &staged.first)
			{
				byName.emplace(resource.name, &resource);
			}
		}
	}
	/* In name order, so that a base record is linked before its members;
	 * a block without an instance name, whose records would need an
	 * instance symbol of their own, has no base and is translated again. */
	for (auto &named : byName)
	{
		GLSLResourceRecord &record = *named.second->record;
		if (record.symbol == nullptr)
		{
			record.symbol = MemberSymbol(translator, byName, *named.second);
			if (record.symbol == nullptr)
			{
				return false;
			}
		}
	}
	return true;
}

/* Hands the staged state over to the compile; cannot fail. */
void CommitStaged(GLSLCompileRun &run, AST_Translator &translator, StagedTranslation &staged)
{
	for (std::vector<StagedResource> *resources : {&staged.first, &staged.second})
	{
		for (StagedResource &resource : *resources)
		{
			if (resource.savedSymbolId != 0)
			{
				auto *symbol = static_cast<GLSLVariableSymbol *>(resource.record->symbol);
				symbol->sType.eStorageQualifier = resource.storage;
				symbol->sType.ui32MemoryFlags = resource.qualifierFlags;
			}
			GLSLResourceTable::RecordMap &map =
				resources == &staged.first ? run.resourceTable->firstMap : run.resourceTable->secondMap;
			map[resource.name] = std::move(resource.record);
		}
	}
	translator.declaredSymbols.assign(staged.declared.begin(), staged.declared.end());
	run.options.featureFlags = staged.featureFlags;
	run.result->barrierCount = staged.barrierCount;
	GLSLProgramVariableList &list = run.programInfo->variables;
	if (staged.variables.head != nullptr)
	{
		if (list.tail != nullptr)
		{
			list.tail->next = staged.variables.head;
		}
		else
		{
			list.head = staged.variables.head;
		}
		list.tail = staged.variables.tail;
		staged.variables = GLSLProgramVariableList{};
	}
}

} // namespace

bool HasSavedTranslation(GLSLCompilerPrivateState *, const GLSLIntermediate *intermediate)
{
	if (intermediate == nullptr || intermediate->pui8Attached == nullptr ||
	    intermediate->ui32AttachedSize < sizeof(uint32_t))
	{
		return false;
	}
	/* The block is a byte array with no alignment promised. */
	uint32_t version = 0;
	memcpy(&version, intermediate->pui8Attached, sizeof(version));
	return version == kSavedTranslationVersion;
}

bool SaveTranslation(GLSLCompileRun &run, AST_Translator &translator)
{
	GLSLCompileStep step("Serialize", run.privateState, run.symbolTable);
	StateWriter writer;
	writer.Word(kSavedTranslationVersion);
	writer.Word(static_cast<uint32_t>(translator.declaredSymbols.size()));
	for (const DeclaredSymbolRecord &declared : translator.declaredSymbols)
	{
		for (uint32_t word : {declared.symbolId, declared.fallbackType, declared.overrideWord, declared.builtinId})
		{
			writer.Word(word);
		}
	}
	writer.Word(run.options.featureFlags);
	writer.Half(0); /* pixel-local-storage output descriptors */
	writer.Half(0); /* and input descriptors */
	writer.Half(static_cast<uint16_t>(run.result->barrierCount));
	if (!WriteProgramInfoAndResources(step, writer, *run.programInfo, *run.resourceTable))
	{
		/* A truncated state part would be misread later: store nothing,
		 * so that the next compile translates again. */
		step.Fail();
		return true;
	}
	run.module->addModuleFlag(llvm::Module::Override, "Debug Info Version", 3);
	std::string bitcode;
	{
		llvm::raw_string_ostream stream(bitcode);
		llvm::WriteBitcodeToFile(*run.module, stream, true);
	}
	/* The state part ends with a check value of the bitcode, so that a
	 * damaged block never reaches the bitcode reader. */
	const uint64_t check = llvm::xxHash64(bitcode);
	writer.Bytes(&check, sizeof(check));
	writer.out += bitcode;
	if (writer.out.size() > UINT32_MAX)
	{
		step.Fail();
		return true;
	}
	GLSLPipelineSettings &settings = run.privateState->sPipeline;
	auto *record = static_cast<GLSLIntermediate *>(calloc(1, sizeof(GLSLIntermediate)));
	auto *bytes = static_cast<uint8_t *>(malloc(writer.out.size()));
	if (record == nullptr || bytes == nullptr)
	{
		free(record);
		free(bytes);
		return false;
	}
	memcpy(bytes, writer.out.data(), writer.out.size());
	record->pui8Attached = bytes;
	record->ui32AttachedSize = static_cast<uint32_t>(writer.out.size());
	if (!settings.ui8CompileFromIntermediate)
	{
		GLSLFreeIntermediate(&settings.psIntermediate);
	}
	settings.psIntermediate = record;
	return true;
}

std::unique_ptr<llvm::Module> RestoreTranslation(GLSLCompileRun &run, AST_Translator &translator)
{
	const GLSLIntermediate *intermediate = run.privateState->sPipeline.psIntermediate;
	if (!HasSavedTranslation(run.privateState, intermediate))
	{
		return nullptr;
	}
	StagedTranslation staged;
	if (!ReadSavedTranslation(intermediate->pui8Attached, intermediate->ui32AttachedSize, *run.context, staged) ||
	    !LinkRecords(staged))
	{
		return nullptr;
	}
	/* A failed addition counts an internal error; the restore is given up
	 * without one, so the count goes back with the symbols. */
	GLSLMessageList *messages = CompileMessageList(run.privateState);
	const uint32_t internalErrors = messages != nullptr ? messages->ui32InternalErrorCount : 0;
	SymbolAdditions additions(translator.symbolTable);
	if (!AddDeclaredSymbols(translator, staged) || !LinkSymbols(translator, staged))
	{
		additions.Undo();
		if (messages != nullptr)
		{
			messages->ui32InternalErrorCount = internalErrors;
		}
		return nullptr;
	}
	CommitStaged(run, translator, staged);
	staged.module->setModuleIdentifier("glsl_module");
	return std::move(staged.module);
}
