/*
 * A writer over a small parsed module, and a terse printer of its records
 * (opcode name; operands as type, number, format and swizzle; flags), so a
 * test states the expected records as text and a failure shows them all.
 */
#ifndef GLINTOR_TARGET_TESTS_WRITER_TEST_SUPPORT_H
#define GLINTOR_TARGET_TESTS_WRITER_TEST_SUPPORT_H

#include <cstdio>
#include <memory>
#include <string>

#include <llvm/IR/Function.h>
#include <llvm/IR/InstIterator.h>

#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/pointer_info.h"
#include "target/tests/ir_test_support.h"
#include "target/writer/glintor_writer.h"

/* The names are indexed by the format's value, so their order must follow the format enumeration.
   The bound is the enumeration's count, not the array's length: a new format needs its name here
   too. */
inline const char *FormatName(uint32_t format)
{
	static const char *const names[] = {"F32", "F16", "C10",  "U8",    "I32",   "U32",
	                                    "I16", "U16", "UNTY", "I8_UN", "U8_UN", "F64"};
	return format < UF_REGFORMAT_COUNT ? names[format] : "?";
}

/* The table is generated from the opcode definitions, so its order follows them. Tests see the
   name column of a row, not the suffix used in the UFOP_ constants. */
inline const char *OpcodeName(uint32_t opcode)
{
	static const char *const names[] = {
#define UFOP_ROW(suffix, name, dests, srcs) name,
#include "uniflex_opcodes.def"
#undef UFOP_ROW
	};
	return opcode < UFOP_MAXIMUM ? names[opcode] : "?";
}

/* "r3.F32.xy", "#0x3f800000.F32", "L2", "c18[1].U32.xyxy". */
inline std::string PrintOperand(const UniflexRegisterDesc *desc)
{
	char text[64];
	/* The register number of an immediate is its bit pattern, so it is shown in hex and without a
	   swizzle. */
	if (desc->regType == UFREG_TYPE_IMMEDIATE)
	{
		std::snprintf(text, sizeof text, "#0x%x.%s", desc->regNumber, FormatName(desc->format));
		return text;
	}
	if (desc->regType == UFREG_TYPE_LABEL)
	{
		/* The cast shows a number with all bits set as L-1, which is how the entry function's
		   label prints. */
		std::snprintf(text, sizeof text, "L%d", (int32_t)desc->regNumber);
		return text;
	}
	std::string swizzle;
	/* The swizzle has four slots, so a six-component register prints xyzw. A count of 0 shows all
	   four slots as well. */
	uint32_t shown = desc->componentCount >= 4 || desc->componentCount == 0 ? 4 : desc->componentCount;
	for (uint32_t channel = 0; channel < shown; ++channel)
	{
		/* The padding makes selectors 4 to 7 print as a question mark instead of reading past the
		   channel names. */
		swizzle += "xyzw????"[UFREG_SWIZ_SELECT(desc->swizzle, channel)];
	}
	if (desc->regType == UFREG_TYPE_TEMP)
	{
		std::snprintf(text, sizeof text, "r%u.%s.%s", desc->regNumber, FormatName(desc->format), swizzle.c_str());
	}
	else
	{
		/* Type and buffer tag are printed as numbers: type 2, tag 18, register 1 gives t2:c18[1].
		   Expected texts therefore depend on the numeric values of the register types. */
		std::snprintf(text, sizeof text, "t%u:c%u[%u].%s.%s", desc->regType, desc->arrayTag, desc->regNumber,
		              FormatName(desc->format), swizzle.c_str());
	}
	return text;
}

/* Optional parts appear when they are set, which keeps plain records short. Line, scope and
   destination modifier are not printed, so tests read those fields directly. */
inline std::string PrintRecord(const UniflexInstructionRecord &record)
{
	std::string text = OpcodeName(record.opcode);
	if (record.dest != nullptr)
	{
		text += " " + PrintOperand(record.dest);
	}
	if (record.dest2 != nullptr)
	{
		text += ", " + PrintOperand(record.dest2);
	}
	for (uint32_t i = 0; i < record.SourceCount(); ++i)
	{
		/* The arrow needs a destination on its left. A record without one puts a space before its
		   first source, as in IFNZBIT r3.F32.x. */
		text += (i == 0 ? (record.dest != nullptr ? " <- " : " ") : ", ") + PrintOperand(record.sources[i]);
	}
	if (record.destFlag != 0)
	{
		text += " !precise";
	}
	if (record.flags != 0)
	{
		char flags[24];
		std::snprintf(flags, sizeof flags, " flags=0x%x", record.flags);
		text += flags;
	}
	if (record.sampleFlags != 0)
	{
		text += " sample=" + std::to_string(record.sampleFlags);
	}
	if (record.source0Bit20 != 0)
	{
		text += " !bit20";
	}
	if (record.predicate != 0)
	{
		char predicate[32];
		std::snprintf(predicate, sizeof predicate, " ?0x%x", record.predicate);
		text += predicate;
	}
	return text;
}

inline std::string PrintRecords(const UniflexInstructionList &list)
{
	std::string text;
	for (const auto &record : list.Records())
	{
		text += PrintRecord(*record) + "\n";
	}
	return text;
}

/* One small function and the records it translates to. */
struct WriterTranslationCase
{
	const char *name;
	/* Module text that must define a function named f, because CheckTranslations relies on
	   Translate's default entry name. */
	const char *function;
	const char *expected;
	uint32_t apiKind = API_KIND_OPENCL;
};

class WriterTest : public IRTest
{
  protected:
	/* Failures are cleared here so that they do not carry over into the next test. The records are
	   printed first, while the module and writer still exist. */
	void TearDown() override
	{
		if (HasFailure() && writer)
		{
			std::fprintf(stderr, "--- records at the failure ---\n%s", PrintRecords(writer->CurrentList()).c_str());
		}
		ClearCompileFailures();
		IRTest::TearDown();
	}

	/* A writer over the parsed module (or an empty one), with the function
	 * of that name (or none) as the entry function being converted. */
	GlintorWriter &MakeWriter(uint32_t apiKind, const char *entry = nullptr, bool unsafeMath = false)
	{
		/* A module parsed earlier is kept, so a test can make several writers over one module and
		   its value pointers stay valid. */
		if (!module)
		{
			module = std::make_unique<llvm::Module>("empty", context);
		}
		api = BuildAPIInfo(*module);
		/* The order matters: the pointer cache is filled from the API info, and the writer is then
		   built on that cache. */
		pointers.Init(*module, *api);
		GlintorWriterSettings settings;
		settings.apiKind = apiKind;
		settings.unsafeMath = unsafeMath;
		/* This destroys the previous writer, so a reference returned by an earlier call must not
		   be used afterwards. */
		writer = std::make_unique<GlintorWriter>(*module, settings, pointers);
		llvm::Function *function = entry != nullptr ? module->getFunction(entry) : nullptr;
		if (function != nullptr)
		{
			writer->BeginFunction(*function, true);
		}
		else
		{
			/* An unknown entry name ends up here too. The stand-by function has no blocks, belongs
			   to the module, and gives tests a place to append records or build blocks by hand. */
			scratch = llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(context), false),
			                                 llvm::GlobalValue::ExternalLinkage, "scratch", module.get());
			writer->BeginFunction(*scratch, true);
		}
		return *writer;
	}

	/* Parses, makes the writer and translates the function. */
	std::string Translate(uint32_t apiKind, const char *text, const char *entry = "f", bool unsafeMath = false)
	{
		Parse(text);
		if (!module)
		{
			return "";
		}
		MakeWriter(apiKind, entry, unsafeMath);
		/* The entry function is dereferenced unchecked, so the text must define it. */
		writer->TranslateFunctionInstructions(*module->getFunction(entry));
		return PrintRecords(writer->CurrentList());
	}

	/* Each case's function translated whole: its records must be the
	 * expected text, and the function must keep its program. */
	template <size_t N>
	void CheckTranslations(const WriterTranslationCase (&cases)[N])
	{
		for (const WriterTranslationCase &c : cases)
		{
			EXPECT_EQ(Translate(c.apiKind, c.function), c.expected) << c.name;
			/* Both checks come before the module is released, as the writer was built over it. */
			EXPECT_TRUE(writer->CanEmit()) << c.name;
			module.reset();
		}
	}

	/* Searches instructions alone: an argument or block of that name is not found, and the result
	   is then null. */
	llvm::Value *ValueNamed(const char *function, const char *name)
	{
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
		{
			if (instruction.getName() == name)
			{
				return &instruction;
			}
		}
		return nullptr;
	}

	std::unique_ptr<APIInfo> api;
	PointerInfoCache pointers;
	/* Members are destroyed in reverse order, so the writer goes before the pointer cache it was
	   given. */
	std::unique_ptr<GlintorWriter> writer;
	llvm::Function *scratch = nullptr;
};

#endif /* GLINTOR_TARGET_TESTS_WRITER_TEST_SUPPORT_H */
