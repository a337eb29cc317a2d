/*
 * The system's built-in registry, built from builtin_registry.def. The
 * records of each group lie together in one static array; the group table
 * and the three API lists point into it. Patterns are compiled once, when
 * the registry is first initialised, and freed with the array at exit.
 */
#include "builtins/builtin_registry.h"

#include <mutex>

namespace
{

// The .def lists are expanded here with rows switched off, so group lines alone become
// enumerators, numbered from 0 in the order they are written; the value indexes both kGroupSpecs
// and SystemRegistry::groups.
enum BuiltinGroupId : uint32_t
{
#define BUILTIN_GROUP(id, count, text) BUILTIN_GROUP_##id,
#define BUILTIN(group, name, factory)
#include "builtins/builtin_registry.def"
#undef BUILTIN
#undef BUILTIN_GROUP
	// Follows the last expanded group, so it equals the number of groups and bounds every
	// per-group loop and array here.
	BUILTIN_GROUP_COUNT
};

struct GroupSpec
{
	size_t count;
	const char *description;
};

const GroupSpec kGroupSpecs[BUILTIN_GROUP_COUNT] = {
#define BUILTIN_GROUP(id, count, text) {count, text},
#define BUILTIN(group, name, factory)
#include "builtins/builtin_registry.def"
#undef BUILTIN
#undef BUILTIN_GROUP
};

// Holds plain pointers and integers so that the whole table can be constexpr; BuiltinRegistration
// owns a compiled Regex and has to be filled at run time.
struct RowSpec
{
	BuiltinGroupId group;
	const char *name;
	// Taken from sizeof, so a row's name must be a string literal and not a pointer: "fma" gives
	// 3.
	uint64_t length;
	BuiltinFactory *factory;
};

constexpr RowSpec kRows[] = {
#define BUILTIN_GROUP(id, count, text)
#define BUILTIN(group, name, factory) {BUILTIN_GROUP_##group, name, sizeof(name) - 1, factory},
#include "builtins/builtin_registry.def"
#undef BUILTIN
#undef BUILTIN_GROUP
};

constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

/* Each group's rows are contiguous and as many as its declared count. */
constexpr bool RowsMatchGroups()
{
	// Expanded a second time because kGroupSpecs is const but not constexpr, and a constant
	// expression cannot read it.
	const size_t counts[] = {
#define BUILTIN_GROUP(id, count, text) count,
#define BUILTIN(group, name, factory)
#include "builtins/builtin_registry.def"
#undef BUILTIN
#undef BUILTIN_GROUP
	};
	size_t row = 0;
	for (uint32_t group = 0; group < BUILTIN_GROUP_COUNT; ++group)
	{
		for (size_t i = 0; i < counts[group]; ++i, ++row)
		{
			// The bound is tested first, since reading past kRows would not be a constant
			// expression. With counts 2 and 1, rows of groups 0, 0, 1 pass, while 0, 1, 0 stop at
			// the second row.
			if (row >= kRowCount || kRows[row].group != group)
			{
				return false;
			}
		}
	}
	// Rows left over after the last group mean that a count is too small.
	return row == kRowCount;
}
static_assert(RowsMatchGroups(), "builtin_registry.def: a group's rows do not match its count");

/* Search order per API kind. */
const BuiltinGroupId kOpenCLOrder[] = {
	BUILTIN_GROUP_OPENCL_MATH,       BUILTIN_GROUP_OPENCL_INTEGER,   BUILTIN_GROUP_REINTERPRET,
	BUILTIN_GROUP_OPENCL_GEOMETRIC,  BUILTIN_GROUP_VECTOR_MEMORY,    BUILTIN_GROUP_OPENCL_ATOMICS,
	BUILTIN_GROUP_OPENCL_RELATIONAL, BUILTIN_GROUP_OPENCL_WORK_ITEM, BUILTIN_GROUP_PIPES,
};
const BuiltinGroupId kGLSLOrder[] = {
	BUILTIN_GROUP_GLSL_COMMON,
	BUILTIN_GROUP_GLSL_INTEGER,
	BUILTIN_GROUP_GLSL_GEOMETRIC,
	BUILTIN_GROUP_GLSL_ATOMICS,
	BUILTIN_GROUP_GLSL_SMOOTHSTEP_SUBGROUP,
	BUILTIN_GROUP_GLSL_RELATIONAL,
	BUILTIN_GROUP_GLSL_MATH,
	BUILTIN_GROUP_MATRIX,
	BUILTIN_GROUP_FRAGMENT_TEXTURE,
	BUILTIN_GROUP_IMAGE,
};
const BuiltinGroupId kSPIRVOrder[] = {
	BUILTIN_GROUP_GLSL_COMMON,  BUILTIN_GROUP_GLSL_INTEGER,     BUILTIN_GROUP_GLSL_GEOMETRIC,
	BUILTIN_GROUP_GLSL_ATOMICS, BUILTIN_GROUP_SPIRV_SMOOTHSTEP, BUILTIN_GROUP_SPIRV_RELATIONAL,
	BUILTIN_GROUP_GLSL_MATH,    BUILTIN_GROUP_MATRIX,           BUILTIN_GROUP_FRAGMENT_TEXTURE,
	BUILTIN_GROUP_IMAGE,
};

// Groups point into records and the lists point into groups, so the object must stay where it was
// built; moving it would leave those pointers on the old storage.
struct SystemRegistry
{
	BuiltinRegistration records[kRowCount];
	BuiltinGroup groups[BUILTIN_GROUP_COUNT];
	const BuiltinGroup *openCL[sizeof(kOpenCLOrder) / sizeof(kOpenCLOrder[0])];
	const BuiltinGroup *glsl[sizeof(kGLSLOrder) / sizeof(kGLSLOrder[0])];
	const BuiltinGroup *spirv[sizeof(kSPIRVOrder) / sizeof(kSPIRVOrder[0])];
	BuiltinRegistry registry;
};

// N is deduced from both arrays, so a list and an order of different lengths do not compile.
template <size_t N>
BuiltinApiList MakeList(const BuiltinGroup *(&list)[N], const BuiltinGroupId (&order)[N], const BuiltinGroup *groups)
{
	for (size_t i = 0; i < N; ++i)
	{
		list[i] = &groups[order[i]];
	}
	return {list, N};
}

SystemRegistry *BuildSystemRegistry()
{
	static SystemRegistry system;
	size_t row = 0;
	for (uint32_t group = 0; group < BUILTIN_GROUP_COUNT; ++group)
	{
		// A group is a slice found by position alone, which is why the static_assert matters:
		// counts 3 and 2 start at records 0 and 3.
		system.groups[group] = {&system.records[row], kGroupSpecs[group].count};
		for (size_t i = 0; i < kGroupSpecs[group].count; ++i, ++row)
		{
			RegisterBuiltin(system.records[row], kRows[row].name, kRows[row].length, kRows[row].factory);
		}
	}
	system.registry.lists[0] = MakeList(system.openCL, kOpenCLOrder, system.groups);
	system.registry.lists[1] = MakeList(system.glsl, kGLSLOrder, system.groups);
	system.registry.lists[2] = MakeList(system.spirv, kSPIRVOrder, system.groups);
	return &system;
}

constexpr llvm::StringLiteral kRelaxedPrefix("l:");

} // namespace

void RegisterBuiltin(BuiltinRegistration &record, const char *name, uint64_t length, BuiltinFactory *factory)
{
	record.name = name;
	record.length = length;
	record.factory = factory;
	// MatchesBuiltin prefers a pattern, so refilling a record with an exact name must drop the old
	// one.
	record.pattern.reset();
	if (length != 0 && name[0] == '/')
	{
		record.pattern = std::make_unique<llvm::Regex>(llvm::StringRef(name + 1, length - 1));
	}
}

bool MatchesBuiltin(const BuiltinRegistration &record, llvm::StringRef baseName)
{
	// A pattern sees the name with its "l:" still on: "/^fma" misses "l:fma", which the exact
	// record "fma" matches.
	if (record.pattern)
	{
		return record.pattern->match(baseName);
	}
	if (baseName.startswith(kRelaxedPrefix))
	{
		baseName = baseName.drop_front(kRelaxedPrefix.size());
	}
	return record.length == baseName.size() && llvm::StringRef(record.name, record.length) == baseName;
}

const BuiltinRegistration *FindBuiltin(const BuiltinApiList &list, llvm::StringRef baseName)
{
	// An unanchored pattern can match empty text, so an empty name is turned away before the
	// search.
	if (baseName.empty())
	{
		return nullptr;
	}
	for (size_t g = 0; g < list.count; ++g)
	{
		const BuiltinGroup &group = *list.groups[g];
		for (size_t r = 0; r < group.count; ++r)
		{
			// The first match wins, so a narrow row has to precede a broader pattern, within its
			// group and across the list's groups.
			if (MatchesBuiltin(group.records[r], baseName))
			{
				return &group.records[r];
			}
		}
	}
	return nullptr;
}

const BuiltinRegistry &InitialiseBuiltinRegistry()
{
	static std::once_flag once;
	static SystemRegistry *system = nullptr;
	// Concurrent callers wait here until the first one has finished building, so the pointer is
	// set before anybody reads it.
	std::call_once(once, [] { system = BuildSystemRegistry(); });
	return system->registry;
}
