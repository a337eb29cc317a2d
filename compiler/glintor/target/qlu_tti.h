/*
 * The qlu cost model: what LLVM's unroller, inliner, vectorisers and
 * divergence analysis learn about the GPU. Most answers are constants; the
 * cost of an instruction follows a word-count model, flat by default and
 * counting 32-bit words when the target machine's detailed-cost option is
 * set.
 */
#ifndef GLINTOR_TARGET_QLU_TTI_H
#define GLINTOR_TARGET_QLU_TTI_H

#include <llvm/CodeGen/BasicTTIImpl.h>

/* Answers the questions LLVM's target-independent passes ask before they transform code for this
   GPU. LLVM's base template supplies each answer not given here, and a function defined here hides
   the base one of the same name. Costs fall into two groups: inline constants that ignore their
   arguments, and out-of-line functions that work from the word count of a type. The constructor
   takes the target machine and a function; the object then keeps pointers to the subtarget and the
   lowering, which the base reaches through two private accessors. */
class QluTargetMachine;

/* The base calls back into this class by static cast, not by virtual dispatch. Apart from the two
   functions marked override, the compiler therefore does not check that a signature still matches
   the base, so compare them by hand when LLVM changes. */
class QluTTIImpl final : public llvm::BasicTTIImplBase<QluTTIImpl>
{
	using BaseT = llvm::BasicTTIImplBase<QluTTIImpl>;
	using TTI = llvm::TargetTransformInfo;
	/* The base calls getST and getTLI on the derived class, and both are private here; without
	   this line the template does not compile. */
	friend BaseT;

  public:
	QluTTIImpl(const QluTargetMachine &machine, const llvm::Function &function);

	/* Words of a value of the type: whole 32-bit words under the detailed
	 * model, 1 otherwise. */
	unsigned WordCount(llvm::Type *type) const;

	/* The operands come separately from the user because a pass may ask about the instruction with
	   simplified operands in place of its own. */
	llvm::InstructionCost getUserCost(const llvm::User *user, llvm::ArrayRef<const llvm::Value *> operands,
	                                  TTI::TargetCostKind kind);
	llvm::InstructionCost getGEPCost(llvm::Type *pointee, const llvm::Value *pointer,
	                                 llvm::ArrayRef<const llvm::Value *> operands, TTI::TargetCostKind kind);
	llvm::InstructionCost getArithmeticInstrCost(unsigned opcode, llvm::Type *type, TTI::TargetCostKind kind,
	                                             TTI::OperandValueKind first = TTI::OK_AnyValue,
	                                             TTI::OperandValueKind second = TTI::OK_AnyValue,
	                                             TTI::OperandValueProperties firstProperties = TTI::OP_None,
	                                             TTI::OperandValueProperties secondProperties = TTI::OP_None,
	                                             llvm::ArrayRef<const llvm::Value *> arguments = {},
	                                             const llvm::Instruction *context = nullptr);
	llvm::InstructionCost getCastInstrCost(unsigned opcode, llvm::Type *to, llvm::Type *from, TTI::CastContextHint hint,
	                                       TTI::TargetCostKind kind, const llvm::Instruction *instruction = nullptr);
	llvm::InstructionCost getCmpSelInstrCost(unsigned opcode, llvm::Type *type, llvm::Type *conditionType,
	                                         llvm::CmpInst::Predicate predicate, TTI::TargetCostKind kind,
	                                         const llvm::Instruction *instruction = nullptr);
	llvm::InstructionCost getCFInstrCost(unsigned opcode, TTI::TargetCostKind kind,
	                                     const llvm::Instruction *instruction = nullptr);
	/* Loads and stores count as free whatever their type, alignment or address space, so memory
	   traffic never argues against a transformation. */
	llvm::InstructionCost getMemoryOpCost(unsigned, llvm::Type *, llvm::MaybeAlign, unsigned, TTI::TargetCostKind,
	                                      const llvm::Instruction * = nullptr)
	{
		return 0;
	}
	/* Free as well, like the element and scalarization costs below: splitting a vector into
	   scalars and rebuilding it adds nothing to an estimate. */
	llvm::InstructionCost getShuffleCost(TTI::ShuffleKind, llvm::VectorType *, llvm::ArrayRef<int>, int,
	                                     llvm::VectorType *)
	{
		return 0;
	}
	llvm::InstructionCost getVectorInstrCost(unsigned, llvm::Type *, unsigned) { return 0; }
	llvm::InstructionCost getScalarizationOverhead(llvm::VectorType *, const llvm::APInt &, bool, bool) { return 0; }
	/* Flat: neither the callee nor the number of arguments changes it. */
	llvm::InstructionCost getCallInstrCost(llvm::Function *, llvm::Type *, llvm::ArrayRef<llvm::Type *>,
	                                       TTI::TargetCostKind)
	{
		return 10;
	}
	llvm::InstructionCost getMemcpyCost(const llvm::Instruction *) const { return 4; }
	llvm::InstructionCost getFPOpCost(llvm::Type *) { return 1; }
	/* No constant costs more than one basic instruction, however wide it is. */
	llvm::InstructionCost getIntImmCost(const llvm::APInt &, llvm::Type *, TTI::TargetCostKind) { return 1; }
	unsigned getEstimatedNumberOfCaseClusters(const llvm::SwitchInst &switchInst, unsigned &jumpTableSize,
	                                          llvm::ProfileSummaryInfo *, llvm::BlockFrequencyInfo *);

	/* Tells passes that threads may take different sides of a branch, so those that would add
	   control dependences to cross-thread operations must hold back. */
	bool hasBranchDivergence() { return true; }
	bool useGPUDivergenceAnalysis() { return false; }
	bool isSourceOfDivergence(const llvm::Value *value);
	/* No value is forced to be uniform, so divergence spreads through every user of a divergent
	   value. */
	bool isAlwaysUniform(const llvm::Value *) { return false; }
	/* All ones is LLVM's mark for having no flat address space; address space inference then has
	   nothing to rewrite. */
	unsigned getFlatAddressSpace() { return ~0u; }
	/* Direct calls are not counted as real calls, so a call in a loop body does not by itself stop
	   unrolling. */
	bool isLoweredToCall(const llvm::Function *) { return false; }
	void getUnrollingPreferences(llvm::Loop *loop, llvm::ScalarEvolution &, TTI::UnrollingPreferences &preferences,
	                             llvm::OptimizationRemarkEmitter *);
	void getPeelingPreferences(llvm::Loop *, llvm::ScalarEvolution &, TTI::PeelingPreferences &preferences);

	/* Refuses every immediate, zero included, so loop strength reduction assumes constants need a
	   register. */
	bool isLegalAddImmediate(int64_t) { return false; }
	bool isLegalICmpImmediate(int64_t) { return false; }
	bool isLegalAddressingMode(llvm::Type *, llvm::GlobalValue *, int64_t baseOffset, bool hasBaseRegister,
	                           int64_t scale, unsigned, llvm::Instruction * = nullptr);
	bool isLSRCostLess(TTI::LSRCost a, TTI::LSRCost b);
	/* Non-temporal stores and loads share one alignment test; change it for both or split it. */
	bool isLegalNTStore(llvm::Type *type, llvm::Align alignment) const { return IsNaturalAccess(type, alignment); }
	bool isLegalNTLoad(llvm::Type *type, llvm::Align alignment) const { return IsNaturalAccess(type, alignment); }
	bool prefersVectorizedAddressing() const { return true; }
	bool isTruncateFree(llvm::Type *, llvm::Type *) { return false; }
	bool isProfitableToHoist(llvm::Instruction *) { return true; }
	bool useAA() const { return false; }
	bool isTypeLegal(llvm::Type *) { return false; }
	/* Keeps switches from becoming constant tables. The permissive answer for single constants
	   below does not lift this. */
	bool shouldBuildLookupTables() { return false; }
	bool shouldBuildLookupTablesForConstant(llvm::Constant *) { return true; }
	/* Software support keeps loop idiom recognition from turning bit-counting loops into a
	   population count. */
	TTI::PopcntSupportKind getPopcntSupport(unsigned) { return TTI::PSK_Software; }
	bool haveFastSqrt(llvm::Type *) { return false; }
	bool isFCmpOrdCheaperThanFCmpZero(llvm::Type *) { return true; }

	unsigned getNumberOfRegisters(unsigned) const { return 8; }
	/* Vectors are class 1 and scalars class 0; both report the same 8 registers above. */
	unsigned getRegisterClassForType(bool vector, llvm::Type * = nullptr) const { return vector ? 1 : 0; }
	const char *getRegisterClassName(unsigned classId) const;
	/* The same 32 bits for scalar and vector kinds. A loop over i32 thus gets 32 / 32 = 1 lane. */
	llvm::TypeSize getRegisterBitWidth(TTI::RegisterKind) const { return llvm::TypeSize::getFixed(32); }
	unsigned getMinVectorRegisterBitWidth() const { return 128; }
	unsigned getMaxInterleaveFactor(unsigned) { return 1; }
	unsigned getCacheLineSize() const override { return 0; }
	/* Zero turns software prefetching in loops off. */
	unsigned getPrefetchDistance() const override { return 0; }
	/* Lets adjacent accesses merge up to 128 bits, for example four i32 loads into one. */
	unsigned getLoadStoreVecRegBitWidth(unsigned) const { return 128; }
	unsigned getInliningThresholdMultiplier() { return 1; }
	/* Percentage of the inlining threshold granted for vector-heavy callees: a threshold of 200
	   gives a bonus of 300. */
	int getInlinerVectorBonusPercent() { return 150; }
	bool areInlineCompatible(const llvm::Function *caller, const llvm::Function *callee) const;
	/* Reduction intrinsics are expanded into plain operations before instruction selection. */
	bool shouldExpandReduction(const llvm::IntrinsicInst *) const { return true; }

  private:
	const llvm::TargetSubtargetInfo *getST() const { return subtarget; }
	const llvm::TargetLoweringBase *getTLI() const { return lowering; }
	bool IsNaturalAccess(llvm::Type *type, llvm::Align alignment) const;
	/* The word rule shared by arithmetic, comparisons and casts. */
	llvm::InstructionCost ScaleByWords(unsigned base, llvm::Type *type) const;
	llvm::InstructionCost CallCost(const llvm::CallBase &call) const;

	/* The reference and the pointers below are borrowed: nothing here frees them, so what they
	   point to must outlive this object. The reference also rules out assignment. */
	const QluTargetMachine &machine;
	const llvm::TargetSubtargetInfo *subtarget;
	const llvm::TargetLoweringBase *lowering;
	bool detailed;
};

#endif /* GLINTOR_TARGET_QLU_TTI_H */
