/*
 * The build-option parser. It works on text: each option is searched with
 * its surrounding blanks in " " + options + " ", and what the driver
 * consumes is erased, so the string keeps a blank between words throughout.
 * Each step handles every occurrence of its option; an occurrence that is
 * malformed and stays in the string is stepped over, never searched again.
 */
#include "opencl/build_options.h"

#include <cctype>
#include <climits>

namespace
{

const size_t NOT_FOUND = std::string::npos;

/* End of the word that starts at pos: the next blank, or the end. */
size_t WordEnd(const std::string &s, size_t pos)
{
	const size_t end = s.find(' ', pos);
	return end == NOT_FOUND ? s.size() : end;
}

/* An option whose text carries a blank at each end. Removal erases the
 * text but its final blank, so the words around it stay apart. */
bool FlagOption(std::string &s, const char *text, bool remove)
{
	const std::string option(text);
	bool found = false;
	size_t pos = 0;
	while ((pos = s.find(option, pos)) != NOT_FOUND)
	{
		found = true;
		if (!remove)
		{
			break;
		}
		s.erase(pos, option.size() - 1);
	}
	return found;
}

/* An optional sign and at least one digit, then anything: the leading
 * number. False when there is no digit or the number leaves 32 bits. */
bool LeadingInt32(const std::string &value, int32_t &result)
{
	size_t i = 0;
	bool negative = false;
	if (i < value.size() && (value[i] == '+' || value[i] == '-'))
	{
		negative = value[i] == '-';
		i++;
	}
	if (i == value.size() || !std::isdigit(static_cast<unsigned char>(value[i])))
	{
		return false;
	}
	int64_t magnitude = 0;
	for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); i++)
	{
		magnitude = magnitude * 10 + (value[i] - '0');
		if (magnitude > static_cast<int64_t>(INT32_MAX) + 1)
		{
			return false;
		}
	}
	const int64_t signedValue = negative ? -magnitude : magnitude;
	if (signedValue > INT32_MAX)
	{
		return false;
	}
	result = static_cast<int32_t>(signedValue);
	return true;
}

std::string Trimmed(const char *text)
{
	std::string name(text);
	while (!name.empty() && name.front() == ' ')
	{
		name.erase(0, 1);
	}
	while (!name.empty() && name.back() == ' ')
	{
		name.pop_back();
	}
	return name;
}

/* A numeric option: the value runs from the end of the text to the next
 * blank. Each well-formed occurrence is handed to apply. */
template <typename Apply>
void NumericOption(OCLBuildOptions &options, const char *text, Apply apply)
{
	std::string &s = options.remaining;
	const std::string option(text);
	size_t pos = 0;
	while ((pos = s.find(option, pos)) != NOT_FOUND)
	{
		const size_t valueStart = pos + option.size();
		const size_t valueEnd = valueStart > s.size() ? s.size() : WordEnd(s, valueStart);
		const std::string value = s.substr(valueStart, valueEnd - valueStart);
		if (value.empty())
		{
			options.messages << "Argument required for " << option << " .\n";
			options.error = true;
			s.erase(pos, WordEnd(s, pos + 1) - pos);
			continue;
		}
		int32_t number = 0;
		if (LeadingInt32(value, number))
		{
			apply(number);
		}
		else
		{
			options.messages << "Invalid argument for " << Trimmed(text) << ": '" << value << "'.\n";
			options.error = true;
		}
		s.erase(pos, valueEnd - pos);
	}
}

struct VersionValue
{
	const char *text;
	OCLVersion version;
};

const VersionValue OPENCL_C_VERSIONS[] = {
	{.text = "CL1.0", .version = {1, 0}}, {.text = "CL1.1", .version = {1, 10}}, {.text = "CL1.2", .version = {1, 20}},
	{.text = "CL2.0", .version = {2, 0}}, {.text = "CL3.0", .version = {3, 0}},
};

const VersionValue SPIR_VERSIONS[] = {
	{.text = "1.0", .version = {1, 0}},
	{.text = "1.1", .version = {1, 10}},
	{.text = "1.2", .version = {1, 20}},
};

/* "-cl-std=" and "-spir-std=": a valid value erases the option and value;
 * anything else stays in the string with its message. Returns whether a
 * valid value was seen; the last one is stored. */
template <size_t N>
bool VersionOption(OCLBuildOptions &options, const char *name, const VersionValue (&table)[N], OCLVersion &version)
{
	std::string &s = options.remaining;
	const std::string option = std::string(" ") + name + "=";
	bool seen = false;
	size_t pos = 0;
	while ((pos = s.find(option, pos)) != NOT_FOUND)
	{
		const size_t valueStart = pos + option.size();
		const std::string value = s.substr(valueStart, WordEnd(s, valueStart) - valueStart);
		const VersionValue *match = nullptr;
		for (const VersionValue &entry : table)
		{
			if (value == entry.text)
			{
				match = &entry;
			}
		}
		if (match != nullptr)
		{
			version = match->version;
			seen = true;
			s.erase(pos, option.size() + value.size());
			continue;
		}
		if (value.empty())
		{
			options.messages << "Argument required for " << name << ".\n";
		}
		else
		{
			options.messages << "Invalid argument for " << name << ": '" << value << "'.\n";
		}
		options.error = true;
		pos++;
	}
	return seen;
}

void InputKindOption(OCLBuildOptions &options)
{
	static const struct
	{
		const char *text;
		uint32_t kind;
	} KINDS[] = {
		{.text = "cl", .kind = OCL_INPUT_OPENCL_C},
		{.text = "spir", .kind = OCL_INPUT_SPIR},
		{.text = "spirv", .kind = OCL_INPUT_SPIRV},
	};
	std::string &s = options.remaining;
	const std::string option(" -x ");
	size_t pos = 0;
	while ((pos = s.find(option, pos)) != NOT_FOUND)
	{
		const size_t valueStart = s.find_first_not_of(' ', pos + option.size());
		const size_t valueEnd = valueStart == NOT_FOUND ? NOT_FOUND : s.find(' ', valueStart);
		if (valueEnd == NOT_FOUND)
		{
			options.messages << "Argument required for -x.\n";
			options.error = true;
			pos++;
			continue;
		}
		const std::string value = s.substr(valueStart, valueEnd - valueStart);
		bool known = false;
		for (const auto &entry : KINDS)
		{
			if (value == entry.text)
			{
				options.inputKind = entry.kind;
				known = true;
			}
		}
		if (known)
		{
			s.erase(pos, valueEnd - pos);
			continue;
		}
		options.messages << "Invalid argument for -x: '" << value << "'.\n";
		options.error = true;
		pos++;
	}
}

struct ChoiceValue
{
	const char *text;
	uint32_t bits;
};

const ChoiceValue DMA_COHERENCE[] = {
	{.text = "slc", .bits = OCL_MEMORY_ACCESS_SLC_COHERENCE},
	{.text = "mcu", .bits = 0},
};

const ChoiceValue DMA_POLICY[] = {
	{.text = "bypass", .bits = OCL_MEMORY_ACCESS_BYPASS_POLICY},
	{.text = "new_alloc", .bits = 0},
};

const ChoiceValue DMA_TARGET[] = {
	{.text = "atomic", .bits = OCL_MEMORY_ACCESS_TARGET_ATOMIC},
	{.text = "ld", .bits = OCL_MEMORY_ACCESS_TARGET_LD},
	{.text = "st", .bits = OCL_MEMORY_ACCESS_TARGET_ST},
};

/* A memory-access option whose value names table entries: one name, or a
 * list joined by "," when listSeparator is set. Hits OR their bits into
 * the request; any miss writes the usage once. The option and its value are
 * always erased. */
template <size_t N>
void ChoiceOption(OCLBuildOptions &options, uint32_t &memoryAccess, const char *text, const ChoiceValue (&table)[N],
                  char listSeparator)
{
	std::string &s = options.remaining;
	const std::string option(text);
	size_t pos = 0;
	while ((pos = s.find(option, pos)) != NOT_FOUND)
	{
		const size_t valueStart = pos + option.size();
		const size_t valueEnd = WordEnd(s, valueStart);
		const std::string value = s.substr(valueStart, valueEnd - valueStart);
		if (value.empty())
		{
			options.messages << "Argument required for " << option << " .\n";
			options.error = true;
		}
		std::vector<std::string> items;
		if (listSeparator == 0)
		{
			items.push_back(value);
		}
		else
		{
			size_t start = 0;
			for (size_t comma; (comma = value.find(listSeparator, start)) != NOT_FOUND; start = comma + 1)
			{
				items.push_back(value.substr(start, comma - start));
			}
			items.push_back(value.substr(start));
		}
		bool missed = false;
		for (const std::string &item : items)
		{
			bool hit = false;
			for (const ChoiceValue &entry : table)
			{
				if (item == entry.text)
				{
					memoryAccess |= entry.bits;
					hit = true;
				}
			}
			missed = missed || !hit;
		}
		if (missed)
		{
			const char joiner = listSeparator == 0 ? '/' : listSeparator;
			options.messages << "Invalid value of" << option << "'" << value << "'. Usage:" << option << "<";
			for (size_t i = 0; i < N; i++)
			{
				options.messages << (i == 0 ? "" : std::string(1, joiner)) << table[i].text;
			}
			options.messages << ">.\n";
			options.error = true;
		}
		s.erase(pos, valueEnd - pos);
	}
}

bool OnlyWhiteSpace(const std::string &s)
{
	return s.find_first_not_of(" \t\n\v\f\r") == NOT_FOUND;
}

} // namespace

void ParseBuildOptions(OCLCompileRequest &request, OCLBuildOptions &options)
{
	options.remaining = std::string(" ") + (request.options != nullptr ? request.options : "") + " ";
	options.debugInfo = (request.flags0 & (OCL_FLAGS0_DEBUG_INFO | OCL_FLAGS0_DEBUG_INFO_ALT)) != 0;
	options.uniformWorkGroups = (request.flags1 & OCL_FLAGS1_NON_UNIFORM_GROUPS) == 0;
	options.optDisabled = (request.flags1 & OCL_FLAGS1_OPT_DISABLE) != 0;
	options.doublePrecision = (request.flags2 & OCL_FLAGS2_FP64) != 0;
	options.sharedRegs = static_cast<int32_t>(request.defaultSharedRegs);
	options.tempRegs = static_cast<int32_t>(request.defaultTempRegs);
	std::string &s = options.remaining;

	if (VersionOption(options, "-cl-std", OPENCL_C_VERSIONS, options.openclVersion) && options.openclVersion.major >= 2)
	{
		options.uniformWorkGroups = false;
		const std::string uniform(" -cl-uniform-work-group-size");
		for (size_t pos; (pos = s.find(uniform)) != NOT_FOUND;)
		{
			s.erase(pos, uniform.size());
			options.uniformWorkGroups = true;
		}
	}
	options.createLibrary = FlagOption(s, " -create-library ", true);
	VersionOption(options, "-spir-std", SPIR_VERSIONS, options.spirVersion);
	FlagOption(s, " -cl-arm-non-uniform-work-group-size ", true);
	FlagOption(s, " -cl-kernel-arg-info ", true);
	FlagOption(s, " -g ", true);

	const uint32_t version = options.openclVersion.Number();
	options.builtinHeaderMode = (version == 300 || version == 200 || version == 120) ? OCL_BUILTIN_HEADER_PRECOMPILED
	                                                                                 : OCL_BUILTIN_HEADER_TEXTUAL;
	if (FlagOption(s, " -cl-denorms-are-zero ", true))
	{
		s += "-fdenormal-fp-math-f32=preserve-sign ";
	}
	InputKindOption(options);

	ChoiceOption(options, request.memoryAccessFlags, " -dma-coherence=", DMA_COHERENCE, 0);
	ChoiceOption(options, request.memoryAccessFlags, " -dma-policy=", DMA_POLICY, 0);
	ChoiceOption(options, request.memoryAccessFlags, " -dma-target=", DMA_TARGET, ',');
	NumericOption(options, " -dma-persistence=",
	              [&request](int32_t n)
	              {
					  if (n != 0)
					  {
						  request.memoryAccessFlags |= static_cast<uint32_t>(n) << OCL_MEMORY_ACCESS_PERSISTENCE_SHIFT;
					  }
				  });
	NumericOption(options, " -num-temp-regs ", [&options](int32_t n) { options.tempRegs = n; });
	NumericOption(options, " -num-shared-regs ", [&options](int32_t n) { options.sharedRegs = n; });
	NumericOption(options, " -unroll-threshold ", [&options](int32_t n) { options.unrollThreshold = n; });
	NumericOption(options, " -lm-alignment-dwords=", [&options](int32_t n) { options.localMemoryAlignment = n; });

	options.optDisabled = FlagOption(s, " -cl-opt-disable ", true) || options.optDisabled;
	options.lineTablesOnly = FlagOption(s, " -debug-lines-only ", true);

	/* Clang sees the floating-point options of a source build itself; a SPIR
	 * module has no Clang step, so they are taken out there. */
	const bool removeFloatOptions = options.inputKind == OCL_INPUT_SPIR;
	if (FlagOption(s, " -cl-finite-math-only ", removeFloatOptions))
	{
		options.noInfinities = options.noNaNs = true;
	}
	if (FlagOption(s, " -cl-unsafe-math-optimizations ", removeFloatOptions))
	{
		options.unsafeMath = true;
	}
	FlagOption(s, " -cl-mad-enable ", removeFloatOptions);
	if (FlagOption(s, " -cl-fast-relaxed-math ", removeFloatOptions))
	{
		options.noInfinities = options.noNaNs = options.unsafeMath = true;
	}

	if (OnlyWhiteSpace(s))
	{
		s.clear();
	}
}

namespace
{

bool IsFlag(const std::string &word)
{
#define CLANG_FLAG(text) \
	if (word == text)    \
	{                    \
		return true;     \
	}
#include "opencl/clang_options.def"
	return false;
}

/* The allow-listed prefix the word starts with, or null. */
const char *MatchPrefix(const std::string &word)
{
#define CLANG_PREFIX(text)                            \
	if (word.compare(0, sizeof(text) - 1, text) == 0) \
	{                                                 \
		return text;                                  \
	}
#include "opencl/clang_options.def"
	return nullptr;
}

/* An include folder inside the embedded header set: relative, no "..". */
bool IsEmbeddedIncludePath(const std::string &path)
{
	if (path.empty() || path[0] == '/')
	{
		return false;
	}
	size_t start = 0;
	while (start <= path.size())
	{
		const size_t slash = path.find('/', start);
		const size_t end = slash == NOT_FOUND ? path.size() : slash;
		if (path.compare(start, end - start, "..") == 0)
		{
			return false;
		}
		start = end + 1;
	}
	return true;
}

} // namespace

std::vector<std::string> CheckClangOptions(OCLBuildOptions &options)
{
	std::vector<std::string> words;
	const std::string &s = options.remaining;
	const char *const SPACE = " \t\n\v\f\r";
	for (size_t start = s.find_first_not_of(SPACE); start != NOT_FOUND; start = s.find_first_not_of(SPACE, start))
	{
		size_t end = s.find_first_of(SPACE, start);
		end = end == NOT_FOUND ? s.size() : end;
		std::string word = s.substr(start, end - start);
		start = end;
		if (IsFlag(word))
		{
			words.push_back(word);
			continue;
		}
		const char *prefix = MatchPrefix(word);
		if (prefix == nullptr)
		{
			options.messages << "unsupported option '" << word << "'.\n";
			options.error = true;
			continue;
		}
		std::string value = word.substr(std::string(prefix).size());
		if (value.empty())
		{
			const size_t valueStart = s.find_first_not_of(SPACE, end);
			if (valueStart == NOT_FOUND)
			{
				options.messages << "Argument required for " << prefix << ".\n";
				options.error = true;
				continue;
			}
			start = s.find_first_of(SPACE, valueStart);
			start = start == NOT_FOUND ? s.size() : start;
			value = s.substr(valueStart, start - valueStart);
		}
		if (std::string(prefix) == "-I" && !IsEmbeddedIncludePath(value))
		{
			options.messages << "unsupported option '-I" << value
							 << "': include folders lie in the embedded headers.\n";
			options.error = true;
			continue;
		}
		words.push_back(prefix + value);
	}
	return words;
}
