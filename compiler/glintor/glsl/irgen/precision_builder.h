/*
 * The translator's IR builder. Every instruction the GLSL translator emits
 * goes through it, and it carries the GLSL precision of the operation being
 * built into the IR: while a low or medium precision operation is built, new
 * floating-point instructions get the "mediumPrecision" mark, and floating-
 * point math operations get the fast-math flags of the current precision
 * mode. It also keeps, per declared value, the flags, precision and value
 * range fixed at its declaration, and the small emission operations the
 * translator uses everywhere (loads, stores, entry allocas, anchors and
 * ZUL:: calls).
 */
#ifndef GLINTOR_GLSL_IRGEN_PRECISION_BUILDER_H
#define GLINTOR_GLSL_IRGEN_PRECISION_BUILDER_H

#include <cstdint>
#include <map>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallSet.h>
#include <llvm/IR/IRBuilder.h>

#include "translation_options.h"

/* GLSL precision codes of an operation's result type. */
enum GLSLPrecisionCode : uint32_t
{
	GLSL_PRECISION_CODE_NONE = 0,
	GLSL_PRECISION_CODE_LOW = 1,
	GLSL_PRECISION_CODE_MEDIUM = 2,
	GLSL_PRECISION_CODE_HIGH = 3,
};

/* Stamps each new instruction with the precision state of the builder. */
class PrecisionInserter : public llvm::IRBuilderDefaultInserter
{
  public:
	void InsertHelper(llvm::Instruction *instruction, const llvm::Twine &name, llvm::BasicBlock *block,
	                  llvm::BasicBlock::iterator position) const override;

	llvm::FastMathFlags fastMath; /* given to every floating-point math operation */
	bool mediumPrecision = false; /* new floating-point instructions get the mark */
};

/* What a declared value's instructions are built with. */
struct ValueInfo
{
	llvm::FastMathFlags fastMath;
	bool lowPrecision = false;
	llvm::MDNode *range = nullptr;
};

class PrecisionIRBuilder : public llvm::IRBuilder<llvm::ConstantFolder, PrecisionInserter>
{
  public:
	PrecisionIRBuilder(llvm::Module &module, TranslationOptions &options);

	/* Precision 0 is the reset after each statement: every fast-math flag,
	 * but no-NaNs only where the compile assumes it. Low and medium mark
	 * what follows; high and above unmark it. */
	void SetPrecisionMode(uint32_t precision);
	bool LowPrecision() const { return lowPrecision; }
	void SetLowPrecision(bool low) { lowPrecision = low; }
	/* Sets the builder's and the inserter's fast-math flags. */
	void SetFastMathWord(llvm::FastMathFlags flags);

	ValueInfo *FindValueInfo(const llvm::Value *value);
	ValueInfo &GetOrCreateValueInfo(const llvm::Value *value);
	llvm::Value *CopyValueInfo(const llvm::Value *from, llvm::Value *to);

	/* A load of the pointer's element type, marked when the low-precision
	 * mark is set, with the range of the pointer's value info. */
	llvm::LoadInst *LoadValue(llvm::Value *pointer, bool isVolatile, const llvm::Twine &name = "");
	llvm::StoreInst *StoreValue(llvm::Value *value, llvm::Value *pointer, bool isVolatile = false);
	llvm::Value *CreateGEPWithInfo(llvm::Value *base, llvm::ArrayRef<llvm::Value *> indices,
	                               const llvm::Twine &name = "");
	llvm::Value *CreateGEPWithInfo(llvm::Value *base, uint32_t first, uint32_t second, const llvm::Twine &name = "");
	/* An alloca at the start of the entry block, after the allocas and the
	 * prologue instructions; null when that function does not exist. */
	llvm::AllocaInst *CreateEntryAlloca(llvm::Type *type, bool inCurrentFunction, const llvm::Twine &name = "",
	                                    llvm::Value *initialValue = nullptr);
	llvm::BasicBlock *CreateBlock(llvm::Function *function, llvm::BasicBlock *before = nullptr);

	/* A call of the ZUL:: intrinsic `id` declared with `type`; null when the
	 * table has no such id. */
	llvm::CallInst *CreateZULIntrinsicCall(unsigned id, llvm::FunctionType *type,
	                                       llvm::ArrayRef<llvm::Value *> arguments, llvm::StringRef suffix,
	                                       bool createNew, const llvm::Twine &name = "");
	llvm::CallInst *CallAnchorIntrinsic(llvm::ArrayRef<llvm::Type *> types, llvm::ArrayRef<llvm::Value *> arguments,
	                                    bool isValue);
	/* In the prologue an anchor always keeps a pointer alive. */
	llvm::CallInst *CreateAnchorCall(llvm::ArrayRef<llvm::Type *> types, llvm::ArrayRef<llvm::Value *> arguments,
	                                 bool inPrologue, bool isValue);

	llvm::Module &module;
	TranslationOptions &options;
	llvm::Function *currentFunction = nullptr;
	bool assumeNoNaNs = false;
	bool assumeNoInfs = false;
	llvm::SmallSet<uint32_t, 8> preciseSymbols;

	/* Locals kept out of memory while they are used within one block: the
	 * block of the latest definition and the current value, by symbol id;
	 * and the allocas of those that had to be given memory. */
	struct PendingLocal
	{
		llvm::BasicBlock *block;
		llvm::Value *value;
	};
	std::map<uint32_t, PendingLocal> pendingLocals;
	std::map<uint32_t, llvm::AllocaInst *> materialisedLocals;

	/* The current function, or the module's entry function. */
	llvm::Function *EntryFunction(bool inCurrentFunction) const;

  private:
	/* Moves the insertion point behind the allocas and prologue instructions
	 * of the function's entry block. */
	void SetPrologueInsertPoint(llvm::Function *function);

	bool lowPrecision = false;
	std::map<const llvm::Value *, ValueInfo> valueInfo;
};

/* A call of the ZUL:: intrinsic `id` whose type is made from the return type
 * and the argument values; null when the table has no such id. */
llvm::CallInst *CallZULIntrinsic(PrecisionIRBuilder &builder, unsigned id, llvm::Type *returnType,
                                 llvm::ArrayRef<llvm::Value *> arguments, llvm::StringRef suffix, bool createNew);

/* Where code of the given precedence goes in a function's entry block: after
 * the allocas and every prologue instruction of lower or equal precedence
 * (one without a readable precedence counts as lowest), before the first
 * other instruction. */
llvm::BasicBlock::iterator PrologueInsertPosition(llvm::BasicBlock &entry, uint32_t precedence);

/* Marks an instruction that must stay at the start of the entry function. */
void MarkPrologue(llvm::Instruction &instruction);
bool IsPrologue(const llvm::Instruction &instruction);
/* Removes the "prologue" and "precedence" marks. */
void ClearPrologueMarks(llvm::Instruction &instruction);

#endif /* GLINTOR_GLSL_IRGEN_PRECISION_BUILDER_H */
