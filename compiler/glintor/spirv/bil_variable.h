/*
 * BILVariable: the node of OpVariable. This holds what the module record and
 * its queries need (type, storage class, owning function, initializer, the
 * excluded flag); the variable queries build on it.
 */
#ifndef GLINTOR_SPIRV_BIL_VARIABLE_H
#define GLINTOR_SPIRV_BIL_VARIABLE_H

#include <set>

#include "bil_module.h"
#include "bil_node.h"

class BILFunction;
class BILModule;

/* Which parts of a variable access chains reach: a node per element of a
 * vector, matrix or struct, per element of an array of at most 8, and one
 * node standing for every element of a longer or runtime array. */
struct BILUsageTree
{
	uint8_t used = 0;
	std::vector<BILUsageTree *> children;

	/* Marks the node and everything below it. */
	void MarkAll();
	/* Marks along an access chain's indices (the nodes of its index
	 * operands); a non-constant index marks every child below it. */
	void MarkPath(const std::vector<BILNode *> &indices);
	static void Free(BILUsageTree *tree);
};

enum BILVariableUseIndex : int32_t
{
	BILVariableUseType = 0,
	BILVariableUseInitializer = 1,
};

/* What a variable is to the client's resource lists (ResourceClass). */
enum BILResourceClass : uint32_t
{
	BILResourceNone = 0,
	BILResourceSampler = 1,
	BILResourceImage = 2,
	BILResourceSampledImage = 3,
	BILResourceBuffer = 4,
	BILResourceInput = 16,
	BILResourceOutput = 32,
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
	BILUsageTree *usageTree = nullptr;
	/* What the interface tables identify the variable by; the driver's. */
	void *driverRecord = nullptr;
	uint32_t driverWords[2] = {0, 0};
	/* For one element of a split uniform-block array: its index and the
	 * array's length; 0 for every other variable. */
	uint32_t elementIndex = 0;
	uint32_t arrayLength = 0;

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

	/* Queries of interface variables (bil_variable_queries.cpp). */
	bool IsStorageBuffer() const;
	bool HasVariableDescriptorCount() const;
	/* Carries DescriptorSet and Binding, and the client reads that uniform
	 * buffer from memory. */
	bool IsSpilledUniformBlock() const;
	uint32_t DynamicBindingIndex() const;
	bool IsLive() const;
	uint32_t InterfaceKey() const;
	bool IsPatch() const;
	bool IsXfbCaptured() const;
	bool IsPerVertexTessControlOutput() const;
	bool IsPerVertexInput() const;
	static bool IsInterfaceStorageClass(uint32_t storageClass);
	/* A BILResourceClass. */
	uint32_t ResourceClass() const;
	/* Low word the attachment index, high word the attachment count;
	 * 0xFFFFFFFF when the variable is no input attachment. */
	uint64_t InputAttachmentInfo() const;
	/* Marks the whole usage tree (nothing without one). */
	void MarkUsed();
	/* Turns an interface or built-in variable into a Private one: out of
	 * the BuiltIn map and the kept set, without BuiltIn and Patch, its
	 * access chains re-typed (passes/bil_pass_utils.cpp). */
	void MakePrivate();
	/* Whether the variable needs space in the next stage's inputs
	 * (bil_variable_utils.cpp). */
	bool NeedsOutputAllocation() const;
};

/* Walks the (location, component) positions an interface variable covers,
 * one 32-bit word at a time. */
class BILLocationWalker
{
  public:
	explicit BILLocationWalker(const BILVariable *variable);

	/* The current leaf; none when the walk has ended. */
	const BILType *type = nullptr;
	/* The word of the current leaf. */
	uint32_t index = 0;
	/* location * 4 + component of the current leaf's first word, or -1 for
	 * a variable without Location. */
	int32_t key = -1;

	bool AtEnd() const { return type == nullptr; }
	/* position of the current word: key + index */
	int32_t Position() const { return key == -1 ? -1 : key + static_cast<int32_t>(index); }
	/* Moves to the next word. */
	void Next();

  private:
	struct Frame
	{
		int32_t key;
		uint32_t index;
		const BILType *type;
	};
	std::vector<Frame> stack;
	void Advance();
	void Pop();
};

/* Whether some node of the set carries the decoration. */
bool BILAnyHasDecoration(const std::set<BILVariable *, BILNodeBySerial> &nodes, uint32_t decoration);

/* The built-ins a derived built-in is computed from. */
struct BILBuiltInSourceRow
{
	int32_t builtIn;
	int32_t sources[2];
	uint32_t sourceCount;
};
/* The row of the built-in; none when it has no sources. */
const BILBuiltInSourceRow *BILFindBuiltInSources(int32_t builtIn);

#endif /* GLINTOR_SPIRV_BIL_VARIABLE_H */
