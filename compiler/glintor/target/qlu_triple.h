/*
 * The qlu and qlu64 architectures of the target triple. LLVM 14's Triple does
 * not know them (it parses both as an unknown architecture), so triples keep
 * the names in their text and every question about the architecture goes
 * through these helpers, which answer by the architecture name and leave
 * every other triple to LLVM.
 *
 * qlu is the 32-bit member of the pair and qlu64 its 64-bit variant, as
 * spir and spir64 are.
 */
#ifndef GLINTOR_TARGET_QLU_TRIPLE_H
#define GLINTOR_TARGET_QLU_TRIPLE_H

#include <llvm/ADT/StringRef.h>
#include <llvm/ADT/Triple.h>

enum class QluArch
{
	None, /* not a qlu architecture */
	Qlu,
	Qlu64,
};

/* Only the whole names "qlu" and "qlu64" name the architectures. */
QluArch ParseQluArch(llvm::StringRef archName);
QluArch GetQluArch(const llvm::Triple &triple);

/* "qlu" or "qlu64"; for other triples LLVM's canonical name. */
llvm::StringRef GetArchTypeName(const llvm::Triple &triple);
/* The intrinsic-name prefix of the architecture: none for the qlu pair. */
llvm::StringRef GetArchTypePrefix(const llvm::Triple &triple);
bool IsArch32Bit(const llvm::Triple &triple);
bool IsArch64Bit(const llvm::Triple &triple);
/* The same triple with the 64-bit architecture (text rewritten); an unknown
 * architecture when the triple has none. */
llvm::Triple Get64BitArchVariant(const llvm::Triple &triple);

#endif /* GLINTOR_TARGET_QLU_TRIPLE_H */
