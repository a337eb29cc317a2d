/*
 * Matches a coordinate against two shapes, a pair of lane inserts or a <0, 1> shuffle, then checks
 * that the vector behind it is the fragment position. The IR is only read. Both outputs are
 * cleared at the start and filled on success alone, so a false result leaves them false and null.
 */
#include "glsl/passes/frag_coord_xy.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/PatternMatch.h>

using namespace llvm::PatternMatch;

static bool IsFragmentPosition(llvm::Value *value, llvm::GlobalVariable *fragCoord, llvm::Function *getFragCoord)
{
	if (auto *load = llvm::dyn_cast<llvm::LoadInst>(value))
	{
		return fragCoord != nullptr && load->getPointerOperand()->stripPointerCasts() == fragCoord;
	}
	auto *call = llvm::dyn_cast<llvm::CallInst>(value);
	return call != nullptr && getFragCoord != nullptr && call->getCalledFunction() == getFragCoord;
}

/* fptosi(extractelement(V, lane)): V, or null. */
static llvm::Value *ConvertedLane(llvm::Value *value, uint64_t lane)
{
	llvm::Value *vector = nullptr;
	uint64_t index = 0;
	if (match(value, m_FPToSI(m_ExtractElt(m_Value(vector), m_ConstantInt(index)))) && index == lane)
	{
		return vector;
	}
	return nullptr;
}

bool IsFragCoordXY(llvm::Value *coordinate, llvm::GlobalVariable *fragCoord, llvm::Function *getFragCoord,
                   bool &convertedToInt, llvm::Value *&source)
{
	convertedToInt = false;
	source = nullptr;
	llvm::Value *candidate = nullptr;
	bool converted = false;
	llvm::Value *inner = nullptr;
	llvm::Value *first = nullptr;
	llvm::Value *second = nullptr;
	uint64_t firstLane = 1;
	uint64_t secondLane = 0;
	/* insertelement(insertelement(undef, fptosi(V[0]), 0), fptosi(V[1]), 1) */
	if (match(coordinate, m_InsertElt(m_InsertElt(m_Undef(), m_Value(first), m_ConstantInt(firstLane)), m_Value(second),
	                                  m_ConstantInt(secondLane))) &&
	    firstLane == 0 && secondLane == 1)
	{
		llvm::Value *x = ConvertedLane(first, 0);
		// Both lanes must come from the very same value: lane 0 of one load and lane 1 of a second
		// load do not match, even when both loads read gl_FragCoord.
		if (x != nullptr && x == ConvertedLane(second, 1))
		{
			candidate = x;
			converted = true;
		}
	}
	else
	{
		/* [fptosi] shufflevector(W, undef, <0, 1>), W = V or fptosi(V) */
		llvm::Value *shuffle = coordinate;
		// The conversion may sit on either side of the shuffle: fptosi(shuffle(V)) is peeled here
		// and shuffle(fptosi(V)) further down, and either one sets the flag.
		if (match(coordinate, m_FPToSI(m_Value(inner))))
		{
			shuffle = inner;
			converted = true;
		}
		auto *vector = llvm::dyn_cast<llvm::ShuffleVectorInst>(shuffle);
		if (vector != nullptr && llvm::isa<llvm::UndefValue>(vector->getOperand(1)) &&
		    vector->getShuffleMask().equals({0, 1}))
		{
			candidate = vector->getOperand(0);
			if (match(candidate, m_FPToSI(m_Value(inner))))
			{
				candidate = inner;
				converted = true;
			}
		}
	}
	if (candidate == nullptr || !IsFragmentPosition(candidate, fragCoord, getFragCoord))
	{
		return false;
	}
	convertedToInt = converted;
	source = candidate;
	return true;
}
