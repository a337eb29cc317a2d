/*
 * Stand-ins of the SPIR-V-level passes that are not built yet. Each knows
 * when its pass would act; on a module where it would, it rejects the
 * compile with "pass X is not built yet" rather than let the shader compile
 * without it, and elsewhere it changes nothing, as the pass would not.
 * Where the pass's own test asks the client something this client does not
 * answer, the stand-in acts on the wider condition.
 */
#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_set>

#include "bil_client.h"
#include "bil_constants.h"
#include "bil_function.h"
#include "bil_module.h"
#include "bil_pass_list.h"
#include "bil_types.h"
#include "bil_variable.h"

namespace
{

using Acts = bool (*)(BILModule *);

bool HasOpcode(const BILModule *m, std::initializer_list<uint32_t> opcodes)
{
	for (uint32_t opcode : opcodes)
	{
		if (!m->InstructionsWithOpcode(opcode).empty())
		{
			return true;
		}
	}
	return false;
}

template <typename Predicate>
bool AnyGlobal(const BILModule *m, Predicate predicate)
{
	for (BILVariable *variable : m->globalVariables)
	{
		if (!variable->excluded && predicate(variable))
		{
			return true;
		}
	}
	return false;
}

template <typename Predicate>
bool AnyLocal(const BILModule *m, Predicate predicate)
{
	for (BILFunction *function : m->functions)
	{
		for (BILVariable *variable : function->localVariables)
		{
			if (predicate(variable))
			{
				return true;
			}
		}
	}
	return false;
}

template <typename Predicate>
bool AnyInstruction(const BILModule *m, std::initializer_list<uint32_t> opcodes, Predicate predicate)
{
	for (uint32_t opcode : opcodes)
	{
		for (BILInstruction *instruction : m->InstructionsWithOpcode(opcode))
		{
			if (predicate(instruction))
			{
				return true;
			}
		}
	}
	return false;
}

/* Whether the type holds, below vectors, matrices, arrays and struct
 * members (not pointers), a type that meets the test. */
template <typename Predicate>
bool Contains(const BILType *type, Predicate predicate)
{
	std::vector<const BILType *> work{type};
	std::unordered_set<const BILType *> seen;
	while (!work.empty())
	{
		const BILType *t = work.back();
		work.pop_back();
		if (t == nullptr || !seen.insert(t).second)
		{
			continue;
		}
		if (predicate(t))
		{
			return true;
		}
		if (t->kind == BILKindVectorType || t->kind == BILKindMatrixType || t->kind == BILKindArrayType ||
		    t->kind == BILKindStructType)
		{
			work.insert(work.end(), t->subTypes.begin(), t->subTypes.end());
		}
	}
	return false;
}

bool ImageOfDim(const BILNode *image, std::initializer_list<uint32_t> dims)
{
	const BILType *type = image != nullptr && BILNodeHasType(image) ? image->GetType() : nullptr;
	if (type != nullptr && type->kind == BILKindSampledImageType)
	{
		type = type->SubType(0);
	}
	return type != nullptr && type->kind == BILKindImageType &&
	       std::find(dims.begin(), dims.end(), static_cast<const BILImageType *>(type)->dim) != dims.end();
}

const Acts s_acts[BILPassCount + 1] = {
	nullptr,
	/* 1 to 5 */ nullptr,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	/* 6 */ nullptr,
	/* 7 */ nullptr,
	/* 8 */ nullptr,
	/* 9 */ nullptr,
	/* 10 */ nullptr,
	/* 11 */ nullptr,
	/* 12 */ nullptr,
	/* 13 */ nullptr,
	/* 14 */ nullptr,
	/* 15 */ nullptr,
	/* 16 */ nullptr,
	/* 17 */ nullptr,
	/* 18 */ nullptr,
	/* 19 */ nullptr,
	/* 20 */ nullptr,
	/* 21 */ nullptr,
	/* 22 */ nullptr,
	/* 23 */ nullptr,
	/* 24 */ nullptr,
	/* 25 */ nullptr,
	/* 26 */ nullptr,
	/* 27 */ nullptr,
	/* 28 */ nullptr,
	/* 29 */ nullptr,
	/* 30 */ nullptr,
	/* 31 */ nullptr,
	/* 32 */ nullptr,
	/* 33 */ nullptr,
	/* 34 */ nullptr,
	/* 35 */ nullptr,
	/* 36 */ nullptr,
	/* 37 */ nullptr,
	/* 38 */ nullptr,
	/* 39 */
	[](BILModule *m)
	{
		return HasOpcode(m, {BILOpColorAttachmentReadEXT}) ||
	           AnyInstruction(m, {BILOpImageRead},
	                          [](BILInstruction *i) {
								  return i->operandCount > 0 &&
		                                 ImageOfDim(i->OperandNode(0), {BILDimSubpassData, BILDimTileImageDataEXT});
							  });
	},
	/* 40 */
	[](BILModule *m) {
		return HasOpcode(m, {BILOpDepthAttachmentReadEXT, BILOpStencilAttachmentReadEXT});
	},
	/* 41 */
	[](BILModule *m)
	{
		for (uint32_t opcode = BILOpImageSampleImplicitLod; opcode <= BILOpImageSampleProjDrefExplicitLod; opcode++)
		{
			if (!m->InstructionsWithOpcode(opcode).empty())
			{
				return true;
			}
		}
		return false;
	},
	/* 42 */ nullptr,
	/* 43 */ nullptr,
	/* 44 */ nullptr,
	/* 45 */ nullptr,
	/* 46 */ nullptr,
	/* 47 */ nullptr,
	/* 48 */ nullptr,
	/* 49 */ nullptr,
	/* 50 */ nullptr,
	/* 51 */ nullptr,
	/* 52 */ nullptr,
	/* 53 */ nullptr,
	/* 54 */ nullptr,
	/* 55 */ [](BILModule *m) { return m->client->BufferRangeChecks() != 0 || m->client->ImageBoundsChecks() != 0; },
	/* 56 */ nullptr,
	/* 57 */ [](BILModule *m) { return m->client->ZSliceMode() != 0; },
};

} // namespace

bool BILPendingPassActs(size_t place, BILModule *module)
{
	return place >= 1 && place <= BILPassCount && s_acts[place] != nullptr && s_acts[place](module);
}

bool BILRunPendingPass(size_t place, BILModule *module)
{
	if (BILPendingPassActs(place, module))
	{
		module->ReportError(std::string("internal error: pass ") + BILPassList[place - 1].name + " is not built yet");
	}
	return false;
}
