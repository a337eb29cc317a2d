/*
 * Creates, links, edits and releases the nodes of the syntax tree. Nodes come from growing blocks
 * owned by the parse context and are threaded on its allocation list, while each node's child
 * array is a separate heap allocation. Removing a node therefore only detaches it and frees child
 * arrays; its memory stays valid until FreeSyntaxNodes ends the whole tree. On top of this sit the
 * edits for constant folding and for gathering declaration lists, and the conversion of literal
 * text to numbers. Walks over subtrees mostly use a heap stack, and the one that recurses has a
 * depth limit.
 */
#include "glsl/parse/syntax_tree.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/scan/token.h"
#include "glsl/sema/literal_constants.h"

namespace
{

/* A stack of nodes on the heap, for walks that must not recurse. */
class NodeStack
{
public:
	// Frees only the array of pointers; the nodes belong to the parse context. Early returns in
	// the walks need no cleanup of their own because of this.
	~NodeStack() { free(m_ppsNodes); }

	bool Push(GLSLSyntaxNode *psNode)
	{
		if (m_ui32Count == m_ui32Capacity)
		{
			// The capacity goes 64, 128, 256 and so on. If realloc fails, the members still
			// describe the old array, which the destructor then frees.
			const uint32_t ui32Capacity = m_ui32Capacity == 0 ? 64u : 2u * m_ui32Capacity;
			GLSLSyntaxNode **ppsNodes =
				static_cast<GLSLSyntaxNode **>(realloc(m_ppsNodes, ui32Capacity * sizeof(GLSLSyntaxNode *)));
			if (ppsNodes == nullptr)
			{
				return false;
			}
			m_ppsNodes = ppsNodes;
			m_ui32Capacity = ui32Capacity;
		}
		m_ppsNodes[m_ui32Count++] = psNode;
		return true;
	}
	// Returns null when the stack is empty, and the walks use that to end their loops. A NULL
	// child must therefore not be pushed, or the walk would stop early.
	GLSLSyntaxNode *Pop() { return m_ui32Count != 0 ? m_ppsNodes[--m_ui32Count] : nullptr; }
	bool Empty() const { return m_ui32Count == 0; }
	uint32_t Count() const { return m_ui32Count; }
	// The index is not checked and must be below Count().
	GLSLSyntaxNode *At(uint32_t ui32Index) const { return m_ppsNodes[ui32Index]; }

private:
	GLSLSyntaxNode **m_ppsNodes = nullptr;
	uint32_t m_ui32Count = 0;
	uint32_t m_ui32Capacity = 0;
};

bool CountContextInternalError(GLSLParseContext *psContext)
{
	return CountInternalError(ParsePrivateState(psContext));
}

bool ReportTooDeep(GLSLParseContext *psContext, const GLSLSyntaxNode *psNode)
{
	ReportNodeError(ParseMessageList(psContext), psNode, "'' : expression or statement nested too deeply\n");
	return false;
}

/* Drops the children arrays of a whole subtree, detaching every node in it.
 * Unless bRemoveAny, only grouping nodes may have children of their own; the
 * subtree is checked before anything changes. */
bool DropSubtree(GLSLParseContext *psContext, GLSLSyntaxNode *psRoot, bool bRemoveAny)
{
	NodeStack sPending;
	NodeStack sVisited;
	if (!sPending.Push(psRoot))
	{
		return CountContextInternalError(psContext);
	}
	while (GLSLSyntaxNode *psNode = sPending.Pop())
	{
		if (psNode->ui32ChildCount == 0)
		{
			continue;
		}
		if (!bRemoveAny && !IsGroupingNode(psNode))
		{
			// Only the first pass can fail, and it changes nothing: it checks the kinds and
			// gathers the nodes that have children. A refusal or a lack of memory leaves the
			// subtree whole.
			return CountContextInternalError(psContext);
		}
		if (!sVisited.Push(psNode))
		{
			return CountContextInternalError(psContext);
		}
		for (uint32_t i = 0; i < psNode->ui32ChildCount; i++)
		{
			if (psNode->ppsChildren[i] != nullptr && !sPending.Push(psNode->ppsChildren[i]))
			{
				return CountContextInternalError(psContext);
			}
		}
	}
	// The second pass needs no further memory. It frees the child arrays but not the nodes, which
	// lie in the context's blocks.
	for (uint32_t i = 0; i < sVisited.Count(); i++)
	{
		GLSLSyntaxNode *psNode = sVisited.At(i);
		for (uint32_t j = 0; j < psNode->ui32ChildCount; j++)
		{
			if (psNode->ppsChildren[j] != nullptr)
			{
				psNode->ppsChildren[j]->psParent = nullptr;
			}
		}
		free(psNode->ppsChildren);
		// The node is still on the allocation list, so FreeSyntaxNodes will free this pointer
		// again; it must be null by then.
		psNode->ppsChildren = nullptr;
		psNode->ui32ChildCount = 0;
	}
	return true;
}

bool HasOwnSideEffects(uint32_t eKind)
{
	// The kinds are tested as ranges, so the order of the node kind enumerators matters. A new
	// kind placed between two of these bounds counts as having side effects.
	return (eKind >= GLSL_NODE_POST_INCREMENT && eKind <= GLSL_NODE_PRE_DECREMENT) ||
	       (eKind >= GLSL_NODE_FIRST_OPERATOR_ASSIGN && eKind <= GLSL_NODE_LAST_OPERATOR_ASSIGN) ||
	       (eKind >= GLSL_NODE_ASSIGN && eKind <= GLSL_NODE_LAST_ASSIGN);
}

// Moves the declaration lists found below an array of children into a new list node, or returns
// null if there are none. Each level makes its own collector and adds the one from the level below
// as a child, so the result is nested and keeps source order. The count and array come as pointers
// to suit both a node's own fields and an array held elsewhere.
GLSLSyntaxNode *CollectDeclarationListsAt(GLSLParseContext *psContext, uint32_t *pui32ChildCount,
                                          GLSLSyntaxNode ***pppsChildren, uint32_t ui32Depth, bool *pbFailed)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSyntaxNode *psCollector = nullptr;
	// The collector is created at the first find, so a subtree without declaration lists costs no
	// node. Its location is that of the child where the first list was found.
	auto Collector = [&](const GLSLSyntaxNode *psChild) -> GLSLSyntaxNode * {
		if (psCollector == nullptr)
		{
			psCollector = CreateSyntaxNode(psContext, GLSL_NODE_DECLARATION_LIST, psChild->psToken);
			*pbFailed |= psCollector == nullptr;
		}
		return psCollector;
	};

	for (uint32_t i = 0; i < *pui32ChildCount && !*pbFailed; i++)
	{
		GLSLSyntaxNode *psChild = (*pppsChildren)[i];
		if (psChild == nullptr)
		{
			continue;
		}
		if (psChild->eKind != GLSL_NODE_SYMBOL || psChild->ui32ChildCount == 0)
		{
			if (psChild->ui32ChildCount == 0)
			{
				continue;
			}
			// This walk recurses, unlike the others, so the depth is bounded to protect the call
			// stack.
			if (ui32Depth >= GLSL_MAX_TREE_WALK_DEPTH)
			{
				*pbFailed = true;
				ReportTooDeep(psContext, psChild);
				return nullptr;
			}
			GLSLSyntaxNode *psFound = CollectDeclarationListsAt(psContext, &psChild->ui32ChildCount,
			                                                    &psChild->ppsChildren, ui32Depth + 1, pbFailed);
			if (psFound != nullptr && (Collector(psChild) == nullptr || !AddChildNode(psPrivate, psCollector, psFound)))
			{
				*pbFailed = true;
			}
			continue;
		}

		/* A symbol leaf that carries declaration lists hands them over. */
		uint32_t ui32Kept = 0;
		for (uint32_t j = 0; j < psChild->ui32ChildCount; j++)
		{
			GLSLSyntaxNode *psGrandChild = psChild->ppsChildren[j];
			if (psGrandChild != nullptr && psGrandChild->eKind == GLSL_NODE_DECLARATION_LIST)
			{
				// AddChildNode sets the list's new parent but does not take it out of the old
				// array. The compaction in this loop does that.
				if (Collector(psChild) == nullptr || !AddChildNode(psPrivate, psCollector, psGrandChild))
				{
					*pbFailed = true;
					return psCollector;
				}
				continue;
			}
			// Children that are no lists slide down over the gaps. From list, x, list the two
			// lists move to the collector, x goes to slot 0 and the count becomes 1.
			psChild->ppsChildren[ui32Kept++] = psGrandChild;
		}
		psChild->ui32ChildCount = ui32Kept;
		if (ui32Kept == 0)
		{
			free(psChild->ppsChildren);
			psChild->ppsChildren = nullptr;
		}
	}
	return psCollector;
}

} /* namespace */

/* A block of the compile's syntax nodes: they are freed all at once with
 * the parse context, so they are handed out from blocks rather than one
 * allocation each. The nodes follow the record. */
struct GLSLSyntaxNodeBlock
{
	// The blocks form a chain from newest to oldest, and only the newest can have unused slots.
	GLSLSyntaxNodeBlock *psOlder;
	uint32_t ui32Used;
	uint32_t ui32Size;
};

namespace
{

/* Node counts of the first block and of the largest; each block doubles the last. */
const uint32_t kFirstNodeBlockSize = 64;
// Starting from 64, six doublings reach 4096; later blocks stay at that size.
const uint32_t kLargestNodeBlockSize = 4096;

/* A zero-filled node from the context's blocks, or NULL. */
GLSLSyntaxNode *AllocSyntaxNode(GLSLParseContext *psContext)
{
	GLSLSyntaxNodeBlock *psBlock = psContext->psNodeBlocks;
	if (psBlock == nullptr || psBlock->ui32Used == psBlock->ui32Size)
	{
		uint32_t ui32Size = kFirstNodeBlockSize;
		if (psBlock != nullptr)
		{
			ui32Size = psBlock->ui32Size < kLargestNodeBlockSize ? 2 * psBlock->ui32Size : psBlock->ui32Size;
		}
		GLSLSyntaxNodeBlock *psNew = static_cast<GLSLSyntaxNodeBlock *>(
			malloc(sizeof(GLSLSyntaxNodeBlock) + size_t{ui32Size} * sizeof(GLSLSyntaxNode)));
		if (psNew == nullptr)
		{
			return nullptr;
		}
		psNew->psOlder = psBlock;
		psNew->ui32Used = 0;
		psNew->ui32Size = ui32Size;
		psContext->psNodeBlocks = psNew;
		psBlock = psNew;
	}
	// The nodes begin right behind the block's header. Blocks are not resized, so a node keeps its
	// address until the tree is freed and plain pointers to it stay valid.
	GLSLSyntaxNode *psNode = reinterpret_cast<GLSLSyntaxNode *>(psBlock + 1) + psBlock->ui32Used++;
	// malloc leaves the memory undefined, and a new node needs a null ppsChildren, which
	// AddChildNode and FreeSyntaxNodes both read.
	memset(psNode, 0, sizeof(*psNode));
	return psNode;
}

/* Room for a child array of ui32Count entries: the next power of two, so
 * that appending one child at a time grows the array only at those counts. */
size_t ChildArrayCapacity(uint32_t ui32Count)
{
	// Counts 0 and 1 give 1, 3 gives 4 and 5 gives 8.
	size_t uCapacity = 1;
	while (uCapacity < ui32Count)
	{
		uCapacity *= 2;
	}
	return uCapacity;
}

} /* namespace */

GLSLSyntaxNode *CreateSyntaxNode(GLSLParseContext *psContext, int32_t i32Kind, const GLSLToken *psToken)
{
	GLSLSyntaxNode *psNode = AllocSyntaxNode(psContext);
	if (psNode == nullptr)
	{
		CountContextInternalError(psContext);
		return nullptr;
	}
	psNode->eKind = static_cast<uint32_t>(i32Kind);
	psNode->psToken = psToken;
	psNode->ui32Line = psToken != nullptr ? psToken->ui32PhysicalLine : 0xFFFFFFFFu;
	psNode->ui32Column = psToken != nullptr ? psToken->ui32Column : 0;
	// The list is the only way FreeSyntaxNodes finds a node's child array, including the arrays of
	// nodes that were detached from the tree.
	psNode->psNextAllocated = psContext->psAllocationList;
	psContext->psAllocationList = psNode;
	return psNode;
}

bool AddChildNode(GLSLCompilerPrivateState *psPrivate, GLSLSyntaxNode *psParent, GLSLSyntaxNode *psChild)
{
	// A node cannot be its own child, since that would make a cycle. A NULL child is accepted and
	// takes a slot.
	if (psParent == nullptr || psParent == psChild)
	{
		return CountInternalError(psPrivate);
	}
	/* Every child array holds at least ChildArrayCapacity(count) entries. */
	const uint32_t ui32Count = psParent->ui32ChildCount;
	GLSLSyntaxNode **ppsChildren = psParent->ppsChildren;
	// The array may be full exactly when the count is a power of two. At 4 children the capacity
	// for 4 equals the count, so it grows to the capacity for 5, which is 8; at 3 the fourth slot
	// is still free.
	if (ppsChildren == nullptr || ChildArrayCapacity(ui32Count) == ui32Count)
	{
		ppsChildren = static_cast<GLSLSyntaxNode **>(
			realloc(ppsChildren, ChildArrayCapacity(ui32Count + 1u) * sizeof(GLSLSyntaxNode *)));
		if (ppsChildren == nullptr)
		{
			return CountInternalError(psPrivate);
		}
		psParent->ppsChildren = ppsChildren;
	}
	ppsChildren[psParent->ui32ChildCount++] = psChild;
	if (psChild != nullptr)
	{
		psChild->psParent = psParent;
	}
	return true;
}

bool RemoveChildNode(GLSLParseContext *psContext, uint32_t *pui32ChildCount, GLSLSyntaxNode ***pppsChildren,
                     uint32_t ui32Index, bool bRemoveAny)
{
	if (ui32Index >= *pui32ChildCount)
	{
		return CountContextInternalError(psContext);
	}
	GLSLSyntaxNode *psChild = (*pppsChildren)[ui32Index];
	// The child's subtree goes first because this is the step that can be refused, and up to here
	// the parent's array is unchanged.
	if (psChild != nullptr && psChild->ui32ChildCount != 0 && !DropSubtree(psContext, psChild, bRemoveAny))
	{
		return false;
	}

	/* The rest close up in place: the array stays large enough for fewer. */
	const uint32_t ui32NewCount = *pui32ChildCount - 1;
	if (ui32NewCount != 0)
	{
		// Removing index 1 of 4 gives a new count of 3 and moves 3 - 1 = 2 pointers down by one.
		memmove(*pppsChildren + ui32Index, *pppsChildren + ui32Index + 1,
		        (ui32NewCount - ui32Index) * sizeof(GLSLSyntaxNode *));
	}
	else
	{
		free(*pppsChildren);
		*pppsChildren = nullptr;
	}
	*pui32ChildCount = ui32NewCount;
	if (psChild != nullptr)
	{
		psChild->psParent = nullptr;
	}
	return true;
}

bool HasSideEffects(const GLSLSyntaxNode *psNode)
{
	if (psNode == nullptr)
	{
		return false;
	}
	NodeStack sPending;
	if (!sPending.Push(const_cast<GLSLSyntaxNode *>(psNode)))
	{
		return true; /* without memory to look, assume the worst */
	}
	while (const GLSLSyntaxNode *psCurrent = sPending.Pop())
	{
		// A symbol's children are not searched: they can be declaration lists attached to it and
		// not operands.
		if (psCurrent->eKind == GLSL_NODE_SYMBOL)
		{
			continue;
		}
		if (HasOwnSideEffects(psCurrent->eKind))
		{
			return true;
		}
		for (uint32_t i = 0; i < psCurrent->ui32ChildCount; i++)
		{
			if (psCurrent->ppsChildren[i] != nullptr && !sPending.Push(psCurrent->ppsChildren[i]))
			{
				return true;
			}
		}
	}
	return false;
}

GLSLSyntaxNode *CollectDeclarationLists(GLSLParseContext *psContext, uint32_t *pui32ChildCount,
                                        GLSLSyntaxNode ***pppsChildren)
{
	bool bFailed = false;
	GLSLSyntaxNode *psCollector = CollectDeclarationListsAt(psContext, pui32ChildCount, pppsChildren, 0, &bFailed);
	// Null means either that nothing was found or that the walk failed. Failures have been
	// reported or counted on the way, so the result alone does not tell the two apart.
	return bFailed ? nullptr : psCollector;
}

bool ReplaceWithConstant(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, uint32_t ui32ConstantId, bool bRemoveAny)
{
	/* A grouping with more than one child holds side effects to keep. */
	bool bKeepSequence = false;
	// Groupings with a single child are looked through, so ((a)) does not count as a sequence,
	// while ((a, b)) does.
	for (uint32_t i = 0; i < psNode->ui32ChildCount && !bKeepSequence; i++)
	{
		const GLSLSyntaxNode *psChild = psNode->ppsChildren[i];
		while (IsGroupingNode(psChild) && psChild->ui32ChildCount == 1)
		{
			psChild = psChild->ppsChildren[0];
		}
		bKeepSequence = IsGroupingNode(psChild) && psChild->ui32ChildCount > 1;
	}

	if (!bKeepSequence)
	{
		// In the plain case the node itself turns into the constant's symbol, so its parent's
		// pointer to it stays right. The kind changes only after the children are gone.
		while (psNode->ui32ChildCount != 0)
		{
			if (!RemoveChildNode(psContext, &psNode->ui32ChildCount, &psNode->ppsChildren, 0, bRemoveAny))
			{
				return false;
			}
		}
		psNode->eKind = GLSL_NODE_SYMBOL;
		psNode->ui32SymbolId = ui32ConstantId;
		return true;
	}

	// Otherwise the node becomes a sequence: the values go, the side effects stay and the constant
	// is added last. With the children (x++, a) and b, the grouping loses a, b is removed, and the
	// result is (x++) followed by the constant.
	psNode->eKind = GLSL_NODE_PARENTHESES;
	for (uint32_t i = 0; i < psNode->ui32ChildCount;)
	{
		GLSLSyntaxNode *psChild = psNode->ppsChildren[i];
		if (!IsGroupingNode(psChild))
		{
			if (!RemoveChildNode(psContext, &psNode->ui32ChildCount, &psNode->ppsChildren, i, bRemoveAny))
			{
				return false;
			}
			// The next child has moved into slot i, so i must not advance.
			continue;
		}
		/* Down the last children to the innermost grouping, whose last child is the value. */
		NodeStack sPath;
		GLSLSyntaxNode *psGrouping = psChild;
		for (;;)
		{
			if (!sPath.Push(psGrouping))
			{
				return CountContextInternalError(psContext);
			}
			GLSLSyntaxNode *psLast = psGrouping->ui32ChildCount != 0 ? psGrouping->ppsChildren[psGrouping->ui32ChildCount - 1]
			                                                          : nullptr;
			if (!IsGroupingNode(psLast))
			{
				break;
			}
			psGrouping = psLast;
		}
		if (psGrouping->ui32ChildCount != 0 &&
		    !RemoveChildNode(psContext, &psGrouping->ui32ChildCount, &psGrouping->ppsChildren,
		                     psGrouping->ui32ChildCount - 1, bRemoveAny))
		{
			return false;
		}
		/* Groupings left empty go, from the innermost up. */
		bool bChildRemoved = false;
		while (GLSLSyntaxNode *psEmpty = sPath.Pop())
		{
			if (psEmpty->ui32ChildCount != 0)
			{
				break;
			}
			// After the pop, the top of the path is the parent of the empty grouping. The path
			// followed last children, so the slot is the parent's last one; the outermost grouping
			// sits in psNode itself, at slot i.
			GLSLSyntaxNode *psParent = sPath.Empty() ? psNode : sPath.At(sPath.Count() - 1);
			const uint32_t ui32Slot = sPath.Empty() ? i : psParent->ui32ChildCount - 1;
			if (!RemoveChildNode(psContext, &psParent->ui32ChildCount, &psParent->ppsChildren, ui32Slot, bRemoveAny))
			{
				return false;
			}
			bChildRemoved = sPath.Empty();
		}
		// If the whole child vanished, slot i already holds the next one. This happens when each
		// grouping on the path held nothing but the value, as in ((a)).
		if (!bChildRemoved)
		{
			i++;
		}
	}

	GLSLSyntaxNode *psLeaf = CreateSyntaxNode(psContext, GLSL_NODE_SYMBOL, psNode->psToken);
	if (psLeaf == nullptr)
	{
		return false;
	}
	psLeaf->ui32SymbolId = ui32ConstantId;
	// The sequence node and its last child both name the constant, so its value can be read from
	// either.
	psNode->ui32SymbolId = ui32ConstantId;
	return AddChildNode(ParsePrivateState(psContext), psNode, psLeaf);
}

GLSLSyntaxNode *MakeIntegerConstantNode(GLSLParseContext *psContext, const GLSLToken *psToken)
{
	GLSLSyntaxNode *psNode = CreateSyntaxNode(psContext, GLSL_NODE_SYMBOL, psToken);
	if (psNode == nullptr)
	{
		return nullptr;
	}
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	const char *pszText = psToken != nullptr && psToken->pszText != nullptr ? psToken->pszText : "";
	uint32_t ui32Id = 0;
	bool bDeclared;
	// strtoull and strtoll set errno on overflow but do not clear it, so an old error would make a
	// good literal fail.
	errno = 0;
	if (psToken != nullptr && psToken->eKind == GLSL_TOKEN_UINTCONSTANT)
	{
		// Base 0 lets the prefix choose the radix: 0x10 is 16, 010 is 8 and 10 is 10.
		const unsigned long long ullValue = strtoull(pszText, nullptr, 0);
		bDeclared = errno == 0 && ullValue <= 0xFFFFFFFFull &&
		            DeclareUintConstant(psPrivate, psContext->psProgramTable, static_cast<uint32_t>(ullValue),
		                                GLSL_PRECISION_NONE, &ui32Id);
	}
	else
	{
		const long long llValue = strtoll(pszText, nullptr, 0);
		// An int literal may use all 32 bits and is then reinterpreted as signed: 0xFFFFFFFF is
		// 4294967295 as a long long and becomes -1.
		bDeclared = errno == 0 && llValue >= -2147483648ll && llValue <= 4294967295ll &&
		            DeclareIntConstant(psPrivate, psContext->psProgramTable,
		                               static_cast<int32_t>(static_cast<uint32_t>(llValue)), GLSL_PRECISION_NONE, &ui32Id);
	}
	if (!bDeclared)
	{
		CountInternalError(psPrivate);
		return nullptr;
	}
	psNode->ui32SymbolId = ui32Id;
	return psNode;
}

// Scans the text once, noting where the integer and fraction digits lie and what the exponent is,
// and then computes the value in one of two ways. Text after the number, such as a suffix, is
// ignored.
double ParseFloatLiteral(const char *pszText)
{
	const char *p = pszText;
	const char *pszInteger = p;
	uint32_t ui32IntegerDigits = 0;
	bool bNonZero = false;
	while (*p >= '0' && *p <= '9')
	{
		bNonZero |= *p != '0';
		ui32IntegerDigits++;
		p++;
	}
	bool bPoint = false;
	const char *pszFraction = p;
	uint32_t ui32FractionDigits = 0;
	if (*p == '.')
	{
		bPoint = true;
		pszFraction = ++p;
		while (*p >= '0' && *p <= '9')
		{
			bNonZero |= *p != '0';
			ui32FractionDigits++;
			p++;
		}
	}
	int32_t i32Exponent = 0;
	bool bExponent = false;
	if (*p == 'e' || *p == 'E')
	{
		p++;
		const bool bNegative = *p == '-';
		if (*p == '+' || *p == '-')
		{
			p++;
		}
		if (*p < '0' || *p > '9')
		{
			return 0.0;
		}
		bExponent = true;
		while (*p >= '0' && *p <= '9')
		{
			// Further exponent digits are read but no longer added once the value reaches 100000.
			// It therefore stays at or below 999999 and cannot overflow 32 bits.
			if (i32Exponent < 100000)
			{
				i32Exponent = i32Exponent * 10 + (*p - '0');
			}
			p++;
		}
		if (bNegative)
		{
			i32Exponent = -i32Exponent;
		}
	}
	// Without a point or an exponent the text is no float literal and gives 0, as does an exponent
	// without digits above.
	if (!bNonZero || (!bPoint && !bExponent))
	{
		return 0.0;
	}

	/* Up to 2^53 written as an integer times a power of ten of at most 22:
	 * both factors are exact doubles, so one multiplication or division
	 * rounds the value correctly (0.75 is 75 / 100). Built digit by digit
	 * with inexact weights, 0.75lf differed from 3.0lf / 4.0lf. */
	static const double kadPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
	                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
	const int32_t i32LargestPower = static_cast<int32_t>(sizeof(kadPowersOfTen) / sizeof(kadPowersOfTen[0])) - 1;
	uint64_t ui64Digits = 0;
	bool bExact = true;
	for (uint32_t i = 0; i < ui32IntegerDigits + ui32FractionDigits && bExact; i++)
	{
		const char c = i < ui32IntegerDigits ? pszInteger[i] : pszFraction[i - ui32IntegerDigits];
		ui64Digits = ui64Digits * 10u + static_cast<uint64_t>(c - '0');
		// The loop stops at the first value above 2^53, long before 64 bits could overflow.
		bExact = ui64Digits <= (1ull << 53);
	}
	// Each fraction digit lowers the power by one. For 1.25e3 the digits are 125 and the scale is
	// 3 - 2 = 1, which gives 125 * 10 = 1250.
	const int32_t i32Scale = i32Exponent - static_cast<int32_t>(ui32FractionDigits);
	if (bExact && i32Scale >= -i32LargestPower && i32Scale <= i32LargestPower)
	{
		const double dDigits = static_cast<double>(ui64Digits);
		return i32Scale >= 0 ? dDigits * kadPowersOfTen[i32Scale] : dDigits / kadPowersOfTen[-i32Scale];
	}

	double dValue = 0.0;
	// Longer or more extreme literals are summed digit by digit, which can round more than once.
	// The weight starts at that of the first integer digit: three digits and no exponent start at
	// 10^2.
	double dWeight = pow(10.0, static_cast<double>(static_cast<int32_t>(ui32IntegerDigits) - 1 + i32Exponent));
	for (uint32_t i = 0; i < ui32IntegerDigits; i++, dWeight /= 10.0)
	{
		if (pszInteger[i] != '0')
		{
			dValue = fma(static_cast<double>(pszInteger[i] - '0'), dWeight, dValue);
		}
	}
	// The fraction starts one power below the units digit, so it is set afresh here and does not
	// carry over the error of the divisions above.
	dWeight = pow(10.0, static_cast<double>(i32Exponent - 1));
	for (uint32_t i = 0; i < ui32FractionDigits; i++, dWeight /= 10.0)
	{
		if (pszFraction[i] != '0')
		{
			dValue = fma(static_cast<double>(pszFraction[i] - '0'), dWeight, dValue);
		}
	}
	return dValue;
}

void FreeSyntaxNodes(GLSLParseContext *psContext)
{
	GLSLSyntaxNode *psNode = psContext->psAllocationList;
	while (psNode != nullptr)
	{
		// The child arrays must go before the blocks, since the list's links and the array
		// pointers are stored in the nodes inside them.
		free(psNode->ppsChildren);
		psNode = psNode->psNextAllocated;
	}
	for (GLSLSyntaxNodeBlock *psBlock = psContext->psNodeBlocks; psBlock != nullptr;)
	{
		GLSLSyntaxNodeBlock *psOlder = psBlock->psOlder;
		free(psBlock);
		psBlock = psOlder;
	}
	// With all three pointers cleared, a second call finds nothing to free.
	psContext->psNodeBlocks = nullptr;
	psContext->psAllocationList = nullptr;
	psContext->psRoot = nullptr;
}
