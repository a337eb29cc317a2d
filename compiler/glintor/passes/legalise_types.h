/*
 * LegaliseTypesPass: integers of widths the Uniflex writer does not take
 * (i24, i48, i128 and the like, also inside vectors and behind pointers) are
 * rebuilt as vectors of legal 8-, 16- or 32-bit elements, from each place
 * where such a value is consumed by an instruction with a legal result back
 * through the chain that feeds it.
 */
#ifndef GLINTOR_PASSES_LEGALISE_TYPES_H
#define GLINTOR_PASSES_LEGALISE_TYPES_H

#include <cstdint>

#include <llvm/IR/PassManager.h>

namespace llvm
{
class Type;
} // namespace llvm

extern const char *const SUBGROUP_BALLOT_NAME;           /* "::ZUL::subgroupBallot" */
extern const char *const SUBGROUP_BALLOT_LEGALISED_NAME; /* "::ZUL::subgroupBallotLegalised" */

class LegaliseTypesPass : public llvm::PassInfoMixin<LegaliseTypesPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

bool IsLegalType(llvm::Type *type);
uint64_t GetTotalBitWidth(llvm::Type *type);
/* A vector of i32, i16 or i8 of the same total width; null for a width that
 * is zero or not a multiple of 8. */
llvm::Type *GetLegalisedType(llvm::Type *type);

#endif /* GLINTOR_PASSES_LEGALISE_TYPES_H */
