/*
 * BILVariable: the node of OpVariable. This holds what the module record and
 * its queries need (type, storage class, owning function, initializer, the
 * excluded flag); the variable queries build on it.
 */
#ifndef GLINTOR_SPIRV_BIL_VARIABLE_H
#define GLINTOR_SPIRV_BIL_VARIABLE_H

#include "bil_node.h"

class BILFunction;

enum BILVariableUseIndex : int32_t
{
	BILVariableUseType = 0,
	BILVariableUseInitializer = 1,
};

class BILVariable : public BILValue
{
  public:
	BILType *type;
	BILUse typeUse;
	uint32_t storageClass;
	BILFunction *function;
	BILNode *initializer;
	BILUse initializerUse;
	uint8_t excluded = 0;

	/* Does not add the variable to a module. */
	BILVariable(BILType *pointerType, uint32_t storageClass, BILFunction *function, BILNode *initializer);
	BILVariable(const BILVariable &other);
	~BILVariable() override;

	BILType *GetType() const override { return type; }
	void ReplaceUse(BILUse *use, BILNode *newNode) override;
	void RelinkUses() override;
	BILNode *Clone() const override { return new BILVariable(*this); }
	void SetType(BILType *newType);
	void SetInitializer(BILNode *node);
	/* The pointee of the variable's pointer type (none when it has none). */
	BILType *PointeeType() const;
};

#endif /* GLINTOR_SPIRV_BIL_VARIABLE_H */
