/*
 * Constant queries for the writer's register lookup.
 */
#include "builtins/constant_queries.h"

#include <llvm/ADT/APFloat.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>

// Tries the cheap forms first: a scalar, then a splat, then a walk over the lanes. *out is written
// only when the result is true.
bool GetConstantDouble(const llvm::Value *value, double *out)
{
	if (const auto *floating = llvm::dyn_cast<llvm::ConstantFP>(value))
	{
		llvm::APFloat converted = floating->getValueAPF();
		bool lost = false;
		// Narrower formats convert exactly; the loss flag is ignored, so a wider value that rounds
		// still succeeds.
		converted.convert(llvm::APFloat::IEEEdouble(), llvm::APFloat::rmNearestTiesToEven, &lost);
		*out = converted.convertToDouble();
		return true;
	}
	const auto *constant = llvm::dyn_cast<llvm::Constant>(value);
	const auto *vector = constant != nullptr ? llvm::dyn_cast<llvm::FixedVectorType>(constant->getType()) : nullptr;
	if (vector == nullptr)
		return false;
	if (const llvm::Constant *splat = constant->getSplatValue(false))
		if (GetConstantDouble(splat, out))
			return true;
	const llvm::Constant *repeated = nullptr;
	for (unsigned lane = 0; lane < vector->getNumElements(); ++lane)
	{
		const llvm::Constant *element = constant->getAggregateElement(lane);
		if (element == nullptr)
			return false;
		if (llvm::isa<llvm::UndefValue>(element) && !element->getType()->isFloatingPointTy())
			continue;
		// LLVM uniques constants within a context, so comparing pointers compares values bit for
		// bit: 0.0 and -0.0 differ.
		if (repeated != nullptr && repeated != element)
			return false;
		repeated = element;
	}
	// Null here means every lane was skipped; an integer or undefined element fails in the
	// recursive call.
	return repeated != nullptr && GetConstantDouble(repeated, out);
}
