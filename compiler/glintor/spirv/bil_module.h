/*
 * BILModule: the root of the SPIR-V-level IR of one SPIR-V module. It owns
 * every node, keeps the per-kind lists and indexes through which passes find
 * types, constants, variables, entry points, functions, instructions and
 * built-in variables, and holds the client it asks about the pipeline.
 *
 * Types and constants are found again through a hash index keyed on their
 * structure (BILNode::UniqueHash), so a getter costs constant time on average
 * instead of a scan of every type or constant of the module.
 */
#ifndef GLINTOR_SPIRV_BIL_MODULE_H
#define GLINTOR_SPIRV_BIL_MODULE_H

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bil_arena.h"
#include "bil_node.h"

class BILClient;
class BILType;
class BILConstant;
class BILIntConstant;
class BILVariable;
class BILFunction;
class BILEntryPoint;
class BILInstruction;
class BILBlock;
class BILString;
class BILExtInstSet;

/* PackedComponentIndex of a location that no slot has. */
constexpr uint32_t BILNoComponentIndex = 0xFFFFFFFFu;

/* Walks the instructions of a list of opcodes, one opcode after another,
 * over the module's own lists (by position, so that erasing what was
 * visited is safe). */
class BILOpcodeIterator
{
  public:
	BILOpcodeIterator(const BILModule *module, const std::vector<uint32_t> &opcodes, size_t index);
	BILInstruction *operator*() const;
	BILOpcodeIterator &operator++();
	bool operator==(const BILOpcodeIterator &other) const;
	bool operator!=(const BILOpcodeIterator &other) const { return !(*this == other); }

  private:
	const BILModule *module;
	std::vector<uint32_t> opcodes;
	size_t index;
	size_t position = 0;
	size_t end = 0;
	void Load();
	void SkipExhausted();
};

struct BILOpcodeRange
{
	BILOpcodeIterator first;
	BILOpcodeIterator last;
	BILOpcodeIterator begin() const { return first; }
	BILOpcodeIterator end() const { return last; }
	bool empty() const { return first == last; }
};

struct BILNodeBySerial
{
	bool operator()(const BILNode *a, const BILNode *b) const { return a->serial < b->serial; }
};

/* Puts the nodes in creation order. Each serial is read once, into a key
 * beside its pointer: a comparison that reached into the nodes would miss
 * the cache at every step of a large module's sort. Serials are unique, so
 * the order is the one BILNodeBySerial gives. */
template <typename NodeT>
void BILSortBySerial(std::vector<NodeT *> &nodes)
{
	std::vector<std::pair<uint32_t, NodeT *>> keyed;
	keyed.reserve(nodes.size());
	for (NodeT *node : nodes)
	{
		keyed.emplace_back(node->serial, node);
	}
	auto bySerial = [](const std::pair<uint32_t, NodeT *> &a, const std::pair<uint32_t, NodeT *> &b)
	{ return a.first < b.first; };
	/* A list that nothing was removed from is in creation order already. */
	if (std::is_sorted(keyed.begin(), keyed.end(), bySerial))
	{
		return;
	}
	std::sort(keyed.begin(), keyed.end(), bySerial);
	for (size_t i = 0; i < keyed.size(); i++)
	{
		nodes[i] = keyed[i].second;
	}
}

/* The nodes of a module that have a result, in a dense array: each node
 * keeps its place in the array, so adding and removing one is a store and
 * not a hash lookup and an allocation of its own, and a walk over all of
 * them reads the array in order and the nodes about in the order they were
 * made, which is close to their order in memory. Removing moves the last
 * node into the freed place; whoever needs an order sorts by serial. */
class BILNodeList
{
  public:
	using const_iterator = std::vector<BILNode *>::const_iterator;
	const_iterator begin() const { return nodes.begin(); }
	const_iterator end() const { return nodes.end(); }
	size_t size() const { return nodes.size(); }
	bool empty() const { return nodes.empty(); }
	void reserve(size_t count) { nodes.reserve(count); }
	/* Reads no node, so it may be asked about one already deleted. */
	size_t count(const BILNode *node) const
	{
		return std::find(nodes.begin(), nodes.end(), node) != nodes.end() ? 1 : 0;
	}
	void insert(BILNode *node)
	{
		if (Holds(node))
		{
			return;
		}
		node->listSlot = static_cast<uint32_t>(nodes.size());
		nodes.push_back(node);
	}
	void erase(BILNode *node)
	{
		if (!Holds(node))
		{
			return;
		}
		BILNode *last = nodes.back();
		uint32_t slot = node->listSlot;
		nodes[slot] = last;
		if (Holds(last))
		{
			last->listSlot = slot;
		}
		nodes.pop_back();
		node->listSlot = UINT32_MAX;
	}
	/* Every node, leaving the list empty without touching them. */
	std::vector<BILNode *> Release()
	{
		std::vector<BILNode *> all;
		all.swap(nodes);
		return all;
	}

  private:
	/* A node's slot may be one it holds in another module's list. */
	bool Holds(const BILNode *node) const { return node->listSlot < nodes.size() && nodes[node->listSlot] == node; }

	std::vector<BILNode *> nodes;
};

class BILModule
{
  public:
	/* Memory of the nodes the reader and the instruction factory make; the
	 * first member, so that it goes last, after every node. */
	BILNodeArena arena;
	BILClient *client = nullptr;
	uint32_t version = 0;
	uint32_t generator = 0;
	uint32_t sourceLanguage = 0;
	uint32_t sourceVersion = 0;
	BILString *sourceFile = nullptr;
	std::vector<std::string> sourceTexts;
	std::vector<uint32_t> capabilities;
	std::vector<std::string> sourceExtensions;
	std::vector<std::string> extensions;
	std::vector<BILExtInstSet *> extInstSets;
	uint32_t addressingModel = 0;
	uint32_t memoryModel = 0;
	/* Bit n: the shader reads attachment slot n (set by the attachment-read
	 * pass); part of the header state, so an extracted module keeps it. */
	uint32_t attachmentMask = 0;
	/* Byte sizes of a vertex's inputs and outputs and of a patch's
	 * constants, set by the arrayed-interface and patch-constant passes. */
	uint32_t perVertexInputBytes = 0;
	uint32_t perVertexOutputBytes = 0;
	uint32_t patchConstantBytes = 0;
	std::vector<BILVariable *> globalVariables;
	std::vector<BILConstant *> constants;
	std::vector<BILType *> types;
	std::vector<BILEntryPoint *> entryPoints;
	std::vector<BILFunction *> functions;
	std::vector<BILNode *> decorationGroups;
	std::vector<BILString *> strings;
	std::map<uint32_t, std::vector<BILInstruction *>> instructionsByOpcode;
	uint32_t nextResultId = 1;
	BILNodeList nodeSet;
	std::set<BILVariable *, BILNodeBySerial> keptInterfaceVariables;
	/* The nodes decorated BuiltIn WorkgroupSize, in order of decoration:
	 * kept even when no instruction names them. */
	std::vector<BILNode *> workgroupSizeNodes;
	/* The variables of storage class HitAttributeKHR, in reading order. */
	std::vector<BILVariable *> hitAttributeVariables;
	const std::vector<BILInstruction *> emptyInstructionList{};
	/* Variables, and constants that carry BuiltIn, by built-in id. */
	std::multimap<int32_t, BILNode *> builtInRegistry;

	/* Which components the next stage reads, by location: row 0 per
	 * vertex, row 1 per patch; 4 bits a location. Valid until a module
	 * variable is added. */
	std::vector<std::vector<uint32_t>> componentUseRows;
	bool componentUseValid = false;

	/* Errors found in the module that its reader or compile must report: a
	 * failing operation returns none and leaves its text here. */
	std::vector<std::string> errors;

	BILModule() = default;
	BILModule(const BILModule &) = delete;
	BILModule &operator=(const BILModule &) = delete;
	~BILModule();

	uint32_t AddNode(BILNode *node, uint32_t resultId);
	void RemoveNode(BILNode *node);
	/* A type's or constant's uniqued fields changed: file it again. */
	void Reindex(BILNode *node);
	bool HasCapability(uint32_t capability) const;

	void ReportError(const std::string &text) { errors.push_back(text); }
	bool HasErrors() const { return !errors.empty(); }

	/* Uniquing. */
	BILType *GetUniqueType(const BILType &prototype);
	BILConstant *GetUniqueConstant(const BILConstant &prototype);

	/* Type getters. */
	BILType *GetVoidType();
	BILType *GetBoolType();
	BILType *GetIntType(uint32_t width, uint8_t signedness);
	BILType *GetFloatType(uint32_t width);
	BILType *GetVectorType(uint32_t count, BILType *component);
	BILType *GetMatrixType(uint32_t count, BILType *column, const BILDecorationMap &decorations = BILDecorationMap());
	BILType *CreateArrayType(BILNode *length, BILType *element,
	                         const BILDecorationMap &decorations = BILDecorationMap());
	BILType *GetSamplerType();
	BILType *GetSampledImageType(BILType *image);
	BILType *GetRayQueryType();
	BILType *CreateStructType(const std::vector<BILType *> &memberTypes, const std::vector<std::string> &memberNames,
	                          const std::vector<BILDecorationMap> &memberDecorations,
	                          const BILDecorationMap &decorations);

	BILIntConstant *GetUint32Constant(uint32_t value);

	/* Instructions, functions. */
	BILInstruction *CreateInstruction(uint32_t opcode, BILType *resultType, const BILOperandList &operands);
	BILFunction *GetOrCreateFunction(const std::string &name, BILType *functionType, uint32_t control,
	                                 uint8_t isInternal);

	/* Queries. */
	uint32_t ExecutionModel() const;
	const BILOperandList *EntryPointExecutionMode(uint32_t mode) const;
	bool IsGraphicsStage() const;
	uint32_t NextPipelineStage(uint32_t stage) const;
	uint32_t GeometryInputVertexCount() const;
	const std::vector<BILInstruction *> &InstructionsWithOpcode(uint32_t opcode) const;
	BILVariable *FindVariableByStorageClass(uint32_t storageClass) const;
	BILVariable *FindBuiltInVariable(int32_t builtIn) const;
	/* The first node registered under the id, variable or constant. */
	BILNode *FindBuiltInNode(int32_t builtIn) const;
	void RegisterBuiltInVariable(BILNode *variable, uint8_t insert);
	bool SampleMaskInputIsUsed() const;
	bool SampleMaskOutputIsUsed() const;
	bool UsesMultiview() const;
	bool NeedsSampleRateShading() const;
	bool SampleRateShadingRequired() const;
	bool UsesFatBufferPointers() const;
	bool UsesBoundsChecks() const;
	/* Pass utilities (passes/bil_pass_utils.cpp). The last present stage
	 * of Geometry, TessellationEvaluation, TessellationControl and Vertex;
	 * BILModelNone when the client reports none. */
	uint32_t LastPreRasterStage() const;
	/* The instructions of the opcodes: all of the first opcode in order of
	 * registration, then the second, and so on. The list must not be
	 * empty. */
	BILOpcodeRange InstructionsWithOpcodes(const std::vector<uint32_t> &opcodes) const;
	/* A call of the function of that name and the type the return type and
	 * arguments give, declared when missing; in no block. */
	BILInstruction *CreateFunctionCall(const std::string &name, BILType *returnType,
	                                   const std::vector<BILNode *> &arguments, uint32_t control);
	/* Bits 0 to 3: the components of the location that the next stage reads
	 * (row 0 per vertex, row 1 per patch) or that transform feedback
	 * captures; 0 outside the rows. Rebuilt after a variable is added. */
	uint32_t ComponentsInUse(uint32_t location, uint32_t row);
	/* Whether one of the count slots (location * 4 + component) from the
	 * first is in use. */
	bool AnyComponentInUse(uint32_t first, uint32_t count, uint32_t row);
	/* A module-level variable decorated BuiltIn value, kept by the later
	 * stages even without uses. */
	BILVariable *CreateBuiltInVariable(int32_t builtIn, const std::string &name, uint32_t storageClass, BILType *type,
	                                   BILNode *initializer, const BILDecorationMap &decorations);
	/* The variable of a built-in the hardware supplies, made from its row
	 * when the module has none, with every built-in it is computed from
	 * (passes/bil_extra_hw_symbols.cpp); a built-in without a row rejects
	 * the compile. */
	BILVariable *EnsureBuiltInVariable(int32_t builtIn);
	/* A built-in input; per vertex (an array without length) in the
	 * tessellation and geometry stages, where the variable returned is a
	 * Private copy of element 0 made at the start of every entry point. A
	 * location other than 0xFFFFFFFF places it like a user varying. */
	BILVariable *CreateBuiltInInput(int32_t builtIn, uint32_t location, const std::string &name, BILType *type);
	/* The values that point into Uniform or StorageBuffer memory and stem
	 * from a storage-buffer variable not yet removed: the variables, the
	 * chains, copies, selections and phis on them, the parameters that
	 * receive them and the loads of stored ones (passes/bil_buffer_blocks.cpp).
	 * A use the buffer pass cannot follow rejects the compile. */
	void CollectBufferPointers(std::set<BILNode *, BILNodeBySerial> &pointers);

	/* Module queries (bil_module_queries.cpp). */
	bool HasInstructionWithOpcodes(const std::vector<uint32_t> &opcodes) const;
	bool UsesSubgroupOperations() const;
	/* Whether an OpCopyMemory or OpStore writes through a pointer of a
	 * storage class other than Input, Output, Private and Function. */
	bool StoresToNonPrivateMemory() const;
	/* (x, y, z): the WorkgroupSize constant, else LocalSize or LocalSizeId,
	 * else (1, 1, 1). */
	std::array<uint32_t, 3> WorkgroupSize() const;
	/* The position of (location, component) among the components that the
	 * stage reads, counted in location order; BILNoComponentIndex for a
	 * location below 0 or at or past the client's slot count. */
	uint32_t PackedComponentIndex(uint32_t stage, int32_t location, uint32_t component) const;
	/* The number of components the stage reads over all interface slots:
	 * the words of a packed vertex record. */
	uint32_t PackedComponentCount(uint32_t stage) const;
	/* Bit c of the result: the next pipeline stage reads component c of
	 * the location (-1: a variable without one); patch selects the
	 * per-patch inputs of a tessellation-evaluation stage. */
	uint8_t NextStageReadsLocation(int32_t location, bool patch) const;

	/* Variables and module utilities (bil_variable_utils.cpp). */
	BILVariable *CreateVariable(const std::string &name, uint32_t storageClass, BILType *pointee, BILFunction *function,
	                            BILNode *initializer, const BILDecorationMap &decorations);
	/* Starts this (empty) module with the header of another. */
	void CopyHeaderFrom(const BILModule &source);
	/* A new, empty module with the source's client and header state. */
	static BILModule *InitFromHeader(const BILModule &source);
	/* A new module holding the entry point and what it reaches, the source
	 * file, the hit-attribute variables and the WorkgroupSize built-ins; ids
	 * start again from 1. This module is not changed (bil_importer.cpp). */
	BILModule *ExtractEntryPoint(const BILEntryPoint *entryPoint);

  private:
	std::unordered_multimap<size_t, BILNode *> typeIndex;
	std::unordered_multimap<size_t, BILNode *> constantIndex;

	std::unordered_multimap<size_t, BILNode *> *UniqueIndexOf(const BILNode *node);
	void IndexUnique(BILNode *node);
	void UnindexUnique(BILNode *node);
	BILNode *FindUnique(const BILNode &prototype);
	void AddToRegistry(int32_t builtIn, BILNode *node);
};

/* Copies the transform-feedback decorations of source onto target. */
void BILCopyXfbDecorations(BILNode *target, const BILNode *source);

/* Module passes: each reports whether it changed the module. */
bool specialiseConsts(BILModule *module);
bool markPositionAsInvariant(BILModule *module);

/* Visits, over the entry points in order, each block that ends in a return. */
class BILReturnBlockIterator
{
  public:
	BILReturnBlockIterator(const BILModule *module, bool atEnd);
	BILBlock *operator*() const;
	BILReturnBlockIterator &operator++();
	bool operator!=(const BILReturnBlockIterator &other) const;

	static BILReturnBlockIterator begin(const BILModule *module) { return BILReturnBlockIterator(module, false); }
	static BILReturnBlockIterator end(const BILModule *module) { return BILReturnBlockIterator(module, true); }

  private:
	std::vector<BILEntryPoint *>::const_iterator entryPoint;
	std::vector<BILEntryPoint *>::const_iterator entryPointEnd;
	size_t blockIndex = 0;
	void Settle();
};

#endif /* GLINTOR_SPIRV_BIL_MODULE_H */
