/*
 * BILDebugInfo: the debug information of a translation, made only when the
 * SPIR-V module carries its source text: a compile unit, a subprogram per
 * function with a body, its parameters and the debug types they need.
 */
#ifndef GLINTOR_SPIRV_TRANSLATE_BIL_DEBUG_H
#define GLINTOR_SPIRV_TRANSLATE_BIL_DEBUG_H

#include <unordered_map>

#include <llvm/IR/DIBuilder.h>

class BILFunction;
class BILNode;
class BILType;
class BILToLLVMTranslator;

class BILDebugInfo
{
  public:
	BILDebugInfo(BILToLLVMTranslator &translator, const std::string &fileName);

	BILToLLVMTranslator &translator;
	llvm::DIBuilder builder;
	std::unordered_map<const BILNode *, llvm::DINode *> nodes;
	llvm::DICompileUnit *compileUnit = nullptr;
	llvm::DIFile *file = nullptr;

	llvm::DIType *GetDIType(BILType *type);
	llvm::DISubprogram *GetSubprogram(BILFunction *function);
	void DescribeParameters(BILFunction *function, llvm::DISubprogram *subprogram);
	void FinishSubprogram(llvm::DISubprogram *subprogram);
	void Finalize();
};

#endif /* GLINTOR_SPIRV_TRANSLATE_BIL_DEBUG_H */
