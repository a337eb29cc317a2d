/*
 * Loads and stores of tessellation control points. What a pointer reaches
 * is told by its base object: a global standing for the output control
 * points, or the base that "ZUL::GETOCPBASE" or "ZUL::GETICPBASE" gave.
 * Values wider than four words are moved in chunks; every chunk after the
 * first has its own address, the words it holds further on, so no chunk
 * reads or writes another's words.
 */
#include <algorithm>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>

#include "target/writer/glintor_writer.h"
#include "target/writer/predefined_registers.h"

namespace
{

constexpr uint32_t WORD_BYTES = 4;

/* The first base object the pointer is built from, following the first
 * operand of each address step, select and phi. */
llvm::Value *FirstPointerBase(llvm::Value *pointer)
{
	llvm::SmallPtrSet<llvm::Value *, 8> visited;
	while (visited.insert(pointer).second)
	{
		if (auto *op = llvm::dyn_cast<llvm::Operator>(pointer))
		{
			unsigned opcode = op->getOpcode();
			if (opcode == llvm::Instruction::GetElementPtr || opcode == llvm::Instruction::BitCast ||
			    opcode == llvm::Instruction::AddrSpaceCast)
			{
				pointer = op->getOperand(0);
				continue;
			}
		}
		if (auto *select = llvm::dyn_cast<llvm::SelectInst>(pointer))
		{
			pointer = select->getTrueValue();
			continue;
		}
		if (auto *phi = llvm::dyn_cast<llvm::PHINode>(pointer))
		{
			if (phi->getNumIncomingValues() == 0)
			{
				return phi;
			}
			pointer = phi->getIncomingValue(0);
			continue;
		}
		break;
	}
	return pointer;
}

bool IsCallOf(llvm::Value *value, llvm::StringRef prefix)
{
	auto *call = llvm::dyn_cast<llvm::CallInst>(value);
	llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
	return callee != nullptr && callee->getName().startswith(prefix);
}

/* Components moved at once from a register of more than four. */
uint32_t ControlPointChunkSize(uint32_t components)
{
	return components % 4 == 0 ? 4 : components % 2 == 0 ? 2 : 1;
}

} // namespace

const UniflexRegisterDesc *GlintorWriter::ControlPointIndexRegister()
{
	return GetControlPointIndexRegister();
}

void GlintorWriter::TranslateControlPointAccess(llvm::Instruction &access)
{
	llvm::Value *pointerValue = llvm::getLoadStorePointerOperand(&access);
	if (pointerValue == nullptr)
	{
		ClearEmitFlag();
		return;
	}
	llvm::Value *base = FirstPointerBase(pointerValue);
	const UniflexRegisterDesc *pointer = GetValueRegister(pointerValue);
	auto *store = llvm::dyn_cast<llvm::StoreInst>(&access);
	bool outputBase = IsCallOf(base, "ZUL::GETOCPBASE");
	if (store != nullptr && !outputBase)
	{
		/* Only output control points reached through their base are
		 * written. */
		ClearEmitFlag();
		return;
	}
	if (llvm::isa<llvm::GlobalVariable>(base))
	{
		const UniflexRegisterDesc *dest = GetValueRegister(&access);
		const UniflexRegisterDesc *source = GetPredefinedRegister(PREDEFINED_CONTROL_POINT);
		const UniflexRegisterDesc *offsets = GetControlPointDataRegister();
		AddMov(GetScalarComponent(pointer, 0))->dest = ControlPointIndexRegister();
		for (uint32_t k = 0; k < dest->componentCount; k += 4)
		{
			const UniflexRegisterDesc *view =
				GetRegisterWithFormat(ReshapeRegister(GetRegisterComponent(offsets, k), 4, 0), dest->format);
			AppendInstruction(UFOP_GETOCP, {source, view})->dest =
				ReshapeRegister(GetScalarComponent(dest, k), std::min(4u, dest->componentCount - k), 0);
		}
		return;
	}
	uint32_t opcode = UFOP_LOADVI;
	if (outputBase)
	{
		opcode = store != nullptr ? UFOP_SETOCP2 : UFOP_GETOCP2;
	}
	else if (IsCallOf(base, "ZUL::GETICPBASE"))
	{
		opcode = UFOP_GETICP2;
	}
	const UniflexRegisterDesc *data =
		store != nullptr ? GetValueRegister(store->getValueOperand()) : GetValueRegister(&access);
	uint32_t components = store != nullptr
	                          ? std::max(spaceInfo.GetTypeSizeInDwords(store->getValueOperand()->getType()), 1u)
	                          : data->componentCount;
	const UniflexRegisterDesc *sink = GetControlPointStoreRegister();
	auto emit = [&](const UniflexRegisterDesc *address, const UniflexRegisterDesc *chunk, uint32_t width)
	{
		const UniflexRegisterDesc *low = GetScalarComponent(address, 0);
		const UniflexRegisterDesc *high = AddressHighWord(address);
		if (store != nullptr)
		{
			AppendInstruction(opcode, {low, high, chunk})->dest = ReshapeRegister(sink, width, 0);
		}
		else
		{
			AppendInstruction(opcode, {low, high})->dest = chunk;
		}
	};
	bool chunked = components > 4 && (opcode == UFOP_SETOCP2 || opcode == UFOP_GETICP2);
	if (!chunked)
	{
		emit(pointer, data, components);
		return;
	}
	uint32_t chunkSize = ControlPointChunkSize(components);
	const UniflexRegisterDesc *address = pointer;
	uint32_t k = 0;
	for (const UniflexRegisterDesc *chunk : SplitRegisterComponents(data, chunkSize))
	{
		if (k != 0)
		{
			address = AdvanceAddress(address, WORD_BYTES * chunkSize);
		}
		/* The store's mask covers its chunk only: a wider one would write
		 * words past the chunk, and past the value after the last. */
		emit(address, chunk, chunkSize);
		k += chunkSize;
	}
}
