/*
 * Questions about the qlu pair are answered from one row per architecture;
 * everything else is LLVM's own answer.
 */
#include "qlu_triple.h"

namespace
{

// Answers each architecture query by looking for a table row first and falling back to LLVM when
// there is none. GetQluArch turns a triple into an enumerator through the text of its first
// component, and FindRow turns that into the row the public helpers read.
struct QluArchRow
{
	QluArch arch;
	const char *name;
	unsigned pointerBits;
	QluArch variant64;
};

// Each variant64 must itself have a row, because Get64BitArchVariant dereferences that lookup
// unchecked. A row whose variant is itself is already 64-bit.
constexpr QluArchRow kQluArchs[] = {
	{QluArch::Qlu, "qlu", 32, QluArch::Qlu64},
	{QluArch::Qlu64, "qlu64", 64, QluArch::Qlu64},
};

const QluArchRow *FindRow(QluArch arch)
{
	for (const QluArchRow &row : kQluArchs)
	{
		if (row.arch == arch)
		{
			return &row;
		}
	}
	// QluArch::None has no row, so null means "ask LLVM".
	return nullptr;
}

const QluArchRow *FindRow(const llvm::Triple &triple)
{
	return FindRow(GetQluArch(triple));
}

} // namespace

QluArch ParseQluArch(llvm::StringRef archName)
{
	for (const QluArchRow &row : kQluArchs)
	{
		if (archName == row.name)
		{
			return row.arch;
		}
	}
	return QluArch::None;
}

QluArch GetQluArch(const llvm::Triple &triple)
{
	/* LLVM sees no architecture in these triples; the text still has it. */
	if (triple.getArch() != llvm::Triple::UnknownArch)
	{
		return QluArch::None;
	}
	return ParseQluArch(triple.getArchName());
}

llvm::StringRef GetArchTypeName(const llvm::Triple &triple)
{
	if (const QluArchRow *row = FindRow(triple))
	{
		return row->name;
	}
	return llvm::Triple::getArchTypeName(triple.getArch());
}

llvm::StringRef GetArchTypePrefix(const llvm::Triple &triple)
{
	if (FindRow(triple))
	{
		return llvm::StringRef();
	}
	return llvm::Triple::getArchTypePrefix(triple.getArch());
}

bool IsArch32Bit(const llvm::Triple &triple)
{
	if (const QluArchRow *row = FindRow(triple))
	{
		return row->pointerBits == 32;
	}
	return triple.isArch32Bit();
}

bool IsArch64Bit(const llvm::Triple &triple)
{
	if (const QluArchRow *row = FindRow(triple))
	{
		return row->pointerBits == 64;
	}
	return triple.isArch64Bit();
}

llvm::Triple Get64BitArchVariant(const llvm::Triple &triple)
{
	if (const QluArchRow *row = FindRow(triple))
	{
		if (row->variant64 == row->arch)
		{
			return triple;
		}
		llvm::Triple variant(triple);
		// Only the first component changes: "qlu-unknown-unknown" becomes "qlu64-unknown-unknown".
		variant.setArchName(FindRow(row->variant64)->name);
		return variant;
	}
	return triple.get64BitArchVariant();
}
