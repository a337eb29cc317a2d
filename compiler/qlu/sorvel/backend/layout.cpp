/*
 * Block layout. A branch names its target by label before anything is
 * placed, so labels are fixed up front: walking the function list, each
 * function takes the next run of labels, two per block (start and end), and
 * a block's labels follow from its index in its function.
 *
 * Each program's blocks become one list of hardware records, labels among
 * them. Encoding settles the branch displacements by relaxation: forward
 * branches start at one word, and whenever a record grows every branch whose
 * displacement spans it is encoded again. An encoding never gets shorter, so
 * the process ends. Sizes are kept in a Fenwick tree and the spans in a
 * segment tree, so a program of n records settles in O(n log n) even when
 * many branches grow.
 */
#include "backend/layout.h"

#include <stdio.h>
#include <string.h>

#include "backend/asm.h"
#include "backend/backend.h"
#include "backend/hw.h"
#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "check.h"
#include "dwarf/dwarf.h"
#include "inst.h"
#include "ir/insttab.h"
#include "opt/regpack.h"
#include "pool.h"

namespace {

// The start label comes first and the end label is one higher. With a function base of 10, block 3
// has labels 16 and 17.
const uint32_t LABELS_PER_BLOCK = 2;

// Returns NULL for a count of zero, which FreeLayoutLabels allows for. The fill value lets later
// code tell an entry that was not yet set from a real one.
uint32_t *AllocUndefWords(COMPILER_STATE *psState, uint32_t uCount)
{
    if (uCount == 0)
        return NULL;
    uint32_t *auWords = (uint32_t *)PoolAlloc(psState, uCount * (uint32_t)sizeof(uint32_t));
    for (uint32_t u = 0; u < uCount; u++)
        auWords[u] = QLU_UNDEF;
    return auWords;
}

} // namespace

// Gives each function its base label. The block counts must be final by now, as a block added
// later would take labels of the next function. Functions of 3 and 2 blocks get bases 0 and 6, and
// uLabelCount becomes 10.
void InitLayoutLabels(COMPILER_STATE *psState, LAYOUT_STATE *psLayout)
{
    psLayout->auLabelBase = AllocUndefWords(psState, psState->uMaxLabel);
    uint32_t uTotal = 0;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        QLU_ASSERT(psState, psFunc->uLabel < psState->uMaxLabel);
        psLayout->auLabelBase[psFunc->uLabel] = uTotal;
        // The sum is made in 64 bits so that an overflow is seen by the assertion and does not
        // wrap. The limit also keeps QLU_UNDEF from becoming a label number.
        uint64_t uNext = (uint64_t)uTotal + LABELS_PER_BLOCK * (uint64_t)psFunc->sCfg.uNumBlocks;
        QLU_ASSERT(psState, uNext < QLU_UNDEF);
        uTotal = (uint32_t)uNext;
    }
    psLayout->uLabelCount = uTotal;
    psLayout->auLabels = AllocUndefWords(psState, uTotal);
    // QLU_UNDEF here means not placed yet. SetOnce depends on it to notice a second placement, and
    // PatchPhaseChange to notice a missing one.
    psLayout->uPHASOffsetInBytes = QLU_UNDEF;
    psLayout->uLoadPHASOffsetInBytes = QLU_UNDEF;
    psLayout->uLoadPHASLengthInBytes = QLU_UNDEF;
    psLayout->uCFBCount = 0;
    // PlaceHwInst appends to this list and FillSwitchJumpTables empties it.
    psLayout->psSwitchHead = NULL;
    psLayout->psSwitchTail = NULL;
}

// The sizes handed to PoolFree are computed again, so uMaxLabel and uLabelCount must still have
// the values used for the allocation. That is why uLabelCount is cleared last.
void FreeLayoutLabels(COMPILER_STATE *psState, LAYOUT_STATE *psLayout)
{
    if (psLayout->auLabelBase != NULL)
        PoolFree(psState, (void **)&psLayout->auLabelBase,
                 psState->uMaxLabel * (uint32_t)sizeof(uint32_t));
    if (psLayout->auLabels != NULL)
        PoolFree(psState, (void **)&psLayout->auLabels,
                 psLayout->uLabelCount * (uint32_t)sizeof(uint32_t));
    psLayout->uLabelCount = 0;
}

// Returns the start label of a block; the end label is this plus one. It works before anything is
// placed, because it needs only the function's base and the block's index. For base 6 and index 1
// the result is 8.
uint32_t GetBlockLabel(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, psLayout != NULL && psBlock != NULL && psBlock->psOwner != NULL);
    const FUNC *psBlockFunc = psBlock->psOwner->psFunc;
    QLU_ASSERT(psState, psBlockFunc->uLabel < psState->uMaxLabel);
    uint32_t uBase = psLayout->auLabelBase[psBlockFunc->uLabel];
    // A base still undefined means the function was not on the function list when the labels were
    // handed out.
    QLU_ASSERT(psState, uBase != QLU_UNDEF);
    uint32_t uLabel = uBase + LABELS_PER_BLOCK * psBlock->uIdx;
    QLU_ASSERT(psState, uLabel < psLayout->uLabelCount);
    return uLabel;
}

// Usable only after the block's start label went through PlaceHwInst, which the assertion checks.
// Label addresses are kept in words, hence the factor of 4.
uint32_t GetBlockAddressInBytes(COMPILER_STATE *psState, LAYOUT_STATE *psLayout,
                                const CODEBLOCK *psBlock)
{
    uint32_t uBlockAddress = psLayout->auLabels[GetBlockLabel(psState, psLayout, psBlock)];
    QLU_ASSERT(psState, uBlockAddress != QLU_UNDEF);
    return 4 * uBlockAddress;
}

void FinishBlockLayout(COMPILER_STATE *psState)
{
    /* The order follows the dominator tree, which the passes before may have left stale. */
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        UpdateDominators(psState, &psFunc->sCfg);
        LayoutOrder(psState, &psFunc->sCfg);
    }
}

/* ---------------------------------------------------------------------------------------- */
/* The records of a program. */

static void AppendHwInst(HW_PROGRAM *psProg, HW_INST *psHwInst)
{
    psHwInst->psNext = NULL;
    psHwInst->psPrev = psProg->psTail;
    if (psProg->psTail != NULL)
        psProg->psTail->psNext = psHwInst;
    else
        psProg->psHead = psHwInst;
    psProg->psTail = psHwInst;
    // The length has to match the list exactly, since EncodeHwInstList sizes its arrays by it.
    psProg->uListLength++;
}

// The zero fill matters: a label keeps a NULL psIn, and a record starts with a minimum length of
// 0. EncodeHwInstList frees the record once it is placed.
static HW_INST *NewHwInst(COMPILER_STATE *psState)
{
    HW_INST *psHwInst = (HW_INST *)PoolAlloc(psState, sizeof(HW_INST));
    memset(psHwInst, 0, sizeof(*psHwInst));
    return psHwInst;
}

// Adds a record that takes no code space. Its only effect comes at placement, where the current
// address is stored under uDestLabel.
void AppendLabelHwInst(COMPILER_STATE *psState, HW_PROGRAM *psProg, LAYOUT_STATE *psLayout,
                       uint32_t uDestLabel, CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, uDestLabel < psLayout->uLabelCount);
    HW_INST *psHwInst = NewHwInst(psState);
    psHwInst->uEntryType = HW_INST_ENTRY_LABEL;
    psHwInst->uLabel = uDestLabel;
    /* The block of a start label, for the debug steps of its placement. */
    psHwInst->uLayoutWord64 = (uint64_t)(uintptr_t)psBlock;
    AppendHwInst(psProg, psHwInst);
}

// Turns one block into records between its start and end labels, in instruction order. Labels
// count towards uListLength but not uInstCount, so the two differ by two for each block.
void LayoutBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvLayout)
{
    LAYOUT_STATE *psLayout = (LAYOUT_STATE *)pvLayout;
    HW_PROGRAM *psProg = psLayout->psProg;
    uint32_t uLabel = GetBlockLabel(psState, psLayout, psBlock);
    AppendLabelHwInst(psState, psProg, psLayout, uLabel, psBlock);
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        HW_INST *psHwInst = NewHwInst(psState);
        // The link back to the instruction is what PlaceHwInst later uses for source positions and
        // for the opcodes it tracks.
        psHwInst->psIn = psInst;
        AssembleInst(psState, psLayout, psInst, psHwInst);
        AppendHwInst(psProg, psHwInst);
        psProg->uInstCount++;
    }
    // The end label carries no block, so its placement does not report a block start to the debug
    // code.
    AppendLabelHwInst(psState, psProg, psLayout, uLabel + 1, NULL);
}

/* ---------------------------------------------------------------------------------------- */
/* Encoding with branch relaxation. */

namespace {

/* Displacement limits, in words. */
const uint64_t MAX_FORWARD_DISPLACEMENT = 0x1FFFFFFF;
// This is 2^29, one more than the forward limit, the usual reach of a signed 30-bit field.
const uint64_t MAX_BACKWARD_DISPLACEMENT = 0x20000000;
const uint64_t MAX_ABSOLUTE_ADDRESS = 0x3FFFFFFE;
// Keeps the low 30 bits of a negated distance, which makes it two's complement in the field: a
// distance of 5 becomes 0x3FFFFFFB.
const uint32_t BACKWARD_DISPLACEMENT_MASK = 0x3FFFFFFF;
/* ISA_CTRL operations whose displacement is relative to the branch. */
const uint32_t CTRL_OP_RELATIVE_BRANCH = 0;
// A branch with any other operation is treated as absolute, measured from the start of the
// program.
const uint32_t CTRL_OP_RELATIVE_BRANCH_SLOT = 2;

/* The order in which branches that span a grown record are encoded again. */
enum { SPAN_BACKWARD = 0, SPAN_ABSOLUTE = 1, SPAN_FORWARD = 2 };

// One entry per record, in list order. The index doubles as the record's position in the Fenwick
// tree and its leaf in the span tree, so entries cannot be moved once those are built.
struct LAYOUT_ENTRY {
    HW_INST *psHwInst;
    uint32_t uSize;      /* words */
    uint32_t uMinLength; /* the record's own */
    uint32_t uTarget;    /* a branch: the entry of its label; else QLU_UNDEF */
    // Has meaning only while bPending is set; QLU_UNDEF ends the queue.
    uint32_t uNextPending;
    uint8_t bPending;
    // The latest encoding, which placement copies as it stands. For a branch it must therefore
    // have been made with the final sizes.
    uint32_t auWords[ISA_MAX_INST_WORDS];
};

/* One branch in a node of the span tree. */
struct SPAN_ITEM {
    // An index into asEntry, while uNext is an index into asSpanItem. The items of a node form a
    // linked list that ends with QLU_UNDEF.
    uint32_t uBranch;
    uint32_t uNext;
};

// The working state of one EncodeHwInstList call. Its arrays come from the pool and are freed at
// the end of that call. Sizes are changed in two places that must agree, asEntry and the Fenwick
// tree.
struct RELAX_STATE {
    COMPILER_STATE *psState;
    LAYOUT_ENTRY *asEntry;
    uint32_t uCount;
    // Indexed from 1: entry i is counted in slot i + 1 and slot 0 stays 0.
    uint64_t *auFenwick; /* uCount + 1 */
    /* Segment tree over entry indices (uTreeSize leaves): per node the branches whose span
     * covers the node's whole range. */
    uint32_t uTreeSize;
    // Heads of the item lists, by node number. The root is node 1 and the leaf of entry i is node
    // uTreeSize + i.
    uint32_t *auNodeHead;
    SPAN_ITEM *asSpanItem;
    uint32_t uSpanItemCount;
    // A first-in, first-out queue linked through the entries themselves. Both are QLU_UNDEF when
    // it is empty.
    uint32_t uPendingHead, uPendingTail;
    // Room for uCount branches is enough: the nodes holding one span do not overlap, so the path
    // from a leaf to the root meets each branch at most once.
    uint32_t *auFound; /* scratch for the branches a growth affects */
    /* Until the first sizes are known auFenwick[i] holds the plain sum of sizes [0, i). */
    bool bTreeBuilt;
};

const char FAIL_ENCODING_TEXT[] = "uAsmError == TARNIKASM_ERROR_SUCCESS";

// Stops the compile for faults found by the layout itself, where the encoder gave no error code to
// describe.
[[noreturn]] void FailEncoding(COMPILER_STATE *psState)
{
    AbortCompile(psState, UF_ERR_INTERNAL, FAIL_ENCODING_TEXT, __FILE__, __LINE__);
}

/* A record the encoder refused: the stop names the code, the field and the instruction the
 * record was made from, which is where the fault is looked for. */
[[noreturn]] void FailEncodingRecord(COMPILER_STATE *psState, const HW_INST *psHwInst,
                                     uint32_t uError)
{
    // snprintf cuts a text that is too long for these buffers, so a long field name shortens the
    // message and does no more.
    char acError[96], acText[192];
    DescribeIsaError(&psHwInst->sInst, uError, acError, sizeof(acError));
    snprintf(acText, sizeof(acText), "%s (%s, from %s)", FAIL_ENCODING_TEXT, acError,
             psHwInst->psIn != NULL ? GetOpcodeName(psHwInst->psIn->eOpcode) : "generated code");
    AbortCompile(psState, UF_ERR_INTERNAL, acText, __FILE__, __LINE__);
}

/* Turns the prefix sums of the first sizing into the tree, in place and in linear time. */
void BuildFenwick(RELAX_STATE *ps)
{
    // i & (0u - i) is the lowest set bit of i, the number of entries slot i covers. The loop must
    // run downwards, because each step needs a lower slot that still holds its plain prefix sum.
    // Sizes 1, 2, 1, 3 give prefix sums 1, 3, 4, 7, which become 1, 3, 1, 7.
    for (uint32_t i = ps->uCount; i > 0; i--)
        ps->auFenwick[i] -= ps->auFenwick[i - (i & (0u - i))];
    // From here on BranchDisplacement must query the tree, as plain differences of slots no longer
    // give a distance.
    ps->bTreeBuilt = true;
}

// Adds a growth to every slot that covers the entry. With 8 entries, index 2 updates slots 3, 4
// and 8. It is usable only after BuildFenwick.
void FenwickAdd(RELAX_STATE *ps, uint32_t uIdx, uint64_t uDelta)
{
    for (uint32_t i = uIdx + 1; i <= ps->uCount; i += i & (0u - i))
        ps->auFenwick[i] += uDelta;
}

/* The sum of the sizes of entries [0, uEnd). */
uint64_t SizesBefore(const RELAX_STATE *ps, uint32_t uEnd)
{
    // Each step drops the lowest set bit. For uEnd 6 it adds slot 6, covering entries 4 and 5, and
    // slot 4, covering entries 0 to 3.
    uint64_t uSum = 0;
    for (uint32_t i = uEnd; i > 0; i -= i & (0u - i))
        uSum += ps->auFenwick[i];
    return uSum;
}

// Reads the control member of the union, so it may be asked only about entries with a target.
// EncodeHwInstList makes sure that those are ISA_CTRL records.
bool IsRelativeBranch(const LAYOUT_ENTRY *psEntry)
{
    uint32_t uOp = psEntry->psHwInst->sInst.u.sCTRLInst.OP;
    return uOp == CTRL_OP_RELATIVE_BRANCH || uOp == CTRL_OP_RELATIVE_BRANCH_SLOT;
}

/* The entries whose sizes a branch's displacement sums: [*puLo, *puHi). */
void BranchSpan(const RELAX_STATE *ps, uint32_t uBranch, uint32_t *puLo, uint32_t *puHi)
{
    const LAYOUT_ENTRY *psEntry = &ps->asEntry[uBranch];
    // An absolute branch depends on everything before its label, whether or not the branch itself
    // lies there.
    if (!IsRelativeBranch(psEntry)) {
        *puLo = 0;
        *puHi = psEntry->uTarget;
    } else if (psEntry->uTarget > uBranch) {
        *puLo = uBranch;
        *puHi = psEntry->uTarget;
    } else {
        *puLo = psEntry->uTarget;
        *puHi = uBranch;
    }
}

// The result sorts the queue and also tells the first sizing which branches can be encoded at
// once. The target is a label's entry, so it is not the branch itself.
uint32_t SpanKind(const RELAX_STATE *ps, uint32_t uBranch)
{
    const LAYOUT_ENTRY *psEntry = &ps->asEntry[uBranch];
    if (!IsRelativeBranch(psEntry))
        return SPAN_ABSOLUTE;
    return psEntry->uTarget > uBranch ? SPAN_FORWARD : SPAN_BACKWARD;
}

/* Visits the tree nodes that together cover [uLo, uHi). */
template <typename F> void ForEachSpanNode(const RELAX_STATE *ps, uint32_t uLo, uint32_t uHi, F f)
{
    // Works from the leaves up, taking a node when it sticks out on the left or right of the
    // range. With 8 leaves, [1, 6) starts as l = 9 and r = 14 and visits node 9 for entry 1, node
    // 5 for entries 2 and 3, and node 6 for entries 4 and 5. An empty range visits nothing.
    uint32_t l = uLo + ps->uTreeSize, r = uHi + ps->uTreeSize;
    while (l < r) {
        if (l & 1)
            f(l++);
        if (r & 1)
            f(--r);
        l >>= 1;
        r >>= 1;
    }
}

// Stores each branch in the nodes that cover its span. It needs all targets resolved. Spans are
// made of entry indices and not of addresses, so the tree stays valid while records grow.
void BuildSpanTree(RELAX_STATE *ps)
{
    COMPILER_STATE *psState = ps->psState;
    ps->uTreeSize = 1;
    // A power of two keeps parent and child numbers a single shift apart.
    while (ps->uTreeSize < ps->uCount)
        ps->uTreeSize <<= 1;
    uint32_t uNodes = 2 * ps->uTreeSize;
    ps->auNodeHead = (uint32_t *)PoolAlloc(psState, uNodes * (uint32_t)sizeof(uint32_t));
    // Bytes of 0xFF set every head to the QLU_UNDEF that ends a list.
    memset(ps->auNodeHead, 0xFF, uNodes * sizeof(uint32_t));
    // The first pass only counts the items, so that they fit one allocation. The second must visit
    // the same nodes, so the two loops have to be changed together.
    uint64_t uItems = 0;
    for (uint32_t uBranch = 0; uBranch < ps->uCount; uBranch++) {
        if (ps->asEntry[uBranch].uTarget == QLU_UNDEF)
            continue;
        uint32_t uLo, uHi;
        BranchSpan(ps, uBranch, &uLo, &uHi);
        ForEachSpanNode(ps, uLo, uHi, [&](uint32_t) { uItems++; });
    }
    // Keeps the byte size within the 32 bits that PoolAlloc is given.
    QLU_ASSERT(psState, uItems * sizeof(SPAN_ITEM) < QLU_UNDEF);
    ps->uSpanItemCount = (uint32_t)uItems;
    ps->asSpanItem =
        uItems == 0
            ? NULL
            : (SPAN_ITEM *)PoolAlloc(psState, (uint32_t)uItems * (uint32_t)sizeof(SPAN_ITEM));
    uint32_t uNext = 0;
    for (uint32_t uBranch = 0; uBranch < ps->uCount; uBranch++) {
        if (ps->asEntry[uBranch].uTarget == QLU_UNDEF)
            continue;
        uint32_t uLo, uHi;
        BranchSpan(ps, uBranch, &uLo, &uHi);
        ForEachSpanNode(ps, uLo, uHi, [&](uint32_t uNode) {
            // Each item is put at the head of its node's list, so a list runs from the last branch
            // to the first. QueueSpanningBranches sorts what it finds and does not depend on this.
            ps->asSpanItem[uNext] = SPAN_ITEM{uBranch, ps->auNodeHead[uNode]};
            ps->auNodeHead[uNode] = uNext++;
        });
    }
}

// Appends to the queue. The entry must not be waiting already, or its link would be overwritten
// and the entries behind it lost; QueueSpanningBranches tests bPending for this.
void PushPending(RELAX_STATE *ps, uint32_t uEntry)
{
    LAYOUT_ENTRY *psEntry = &ps->asEntry[uEntry];
    psEntry->bPending = 1;
    psEntry->uNextPending = QLU_UNDEF;
    if (ps->uPendingTail == QLU_UNDEF)
        ps->uPendingHead = uEntry;
    else
        ps->asEntry[ps->uPendingTail].uNextPending = uEntry;
    ps->uPendingTail = uEntry;
}

/* Queues every branch whose displacement sums the size of uGrown and that is not queued yet:
 * backward branches, absolute ones, forward ones, each by its label's position and then its
 * own. */
void QueueSpanningBranches(RELAX_STATE *ps, uint32_t uGrown)
{
    uint32_t uFound = 0;
    // Going from the leaf to the root passes every node whose range holds uGrown. With 8 leaves,
    // entry 4 visits nodes 12, 6, 3 and 1, and so finds a branch with span [1, 6) in node 6. The
    // loop ends when the shift gives 0.
    for (uint32_t uNode = uGrown + ps->uTreeSize; uNode >= 1; uNode >>= 1) {
        for (uint32_t uItem = ps->auNodeHead[uNode]; uItem != QLU_UNDEF;
             uItem = ps->asSpanItem[uItem].uNext) {
            uint32_t uBranch = ps->asSpanItem[uItem].uBranch;
            // A branch already waiting will see the new size when its turn comes, since its
            // displacement is computed only then.
            if (!ps->asEntry[uBranch].bPending)
                ps->auFound[uFound++] = uBranch;
        }
    }
    // The branch's own index settles ties, so no two entries compare equal and the order does not
    // depend on that of the item lists. A fixed order keeps the result of the relaxation
    // repeatable.
    auto Before = [ps](uint32_t a, uint32_t b) {
        uint32_t ka = SpanKind(ps, a), kb = SpanKind(ps, b);
        if (ka != kb)
            return ka < kb;
        if (ps->asEntry[a].uTarget != ps->asEntry[b].uTarget)
            return ps->asEntry[a].uTarget < ps->asEntry[b].uTarget;
        return a < b;
    };
    /* Few branches span one record: an insertion sort is enough. */
    for (uint32_t i = 1; i < uFound; i++) {
        uint32_t uKey = ps->auFound[i], j = i;
        for (; j > 0 && Before(uKey, ps->auFound[j - 1]); j--)
            ps->auFound[j] = ps->auFound[j - 1];
        ps->auFound[j] = uKey;
    }
    for (uint32_t i = 0; i < uFound; i++)
        PushPending(ps, ps->auFound[i]);
}

/* The displacement field of a branch from the current sizes. */
uint32_t BranchDisplacement(RELAX_STATE *ps, uint32_t uBranch)
{
    const LAYOUT_ENTRY *psEntry = &ps->asEntry[uBranch];
    uint32_t uTarget = psEntry->uTarget;
    if (!ps->bTreeBuilt) {
        /* The first sizing: only backward branches are encoded, over entries already sized. */
        uint64_t uSum = ps->auFenwick[uBranch] - ps->auFenwick[uTarget];
        if (uSum > MAX_BACKWARD_DISPLACEMENT)
            FailEncoding(ps->psState);
        return (uint32_t)(0 - uSum) & BACKWARD_DISPLACEMENT_MASK;
    }
    if (!IsRelativeBranch(psEntry)) {
        // The sizes before the label add up to its word address in the program.
        uint64_t uAddress = SizesBefore(ps, uTarget);
        if (uAddress > MAX_ABSOLUTE_ADDRESS)
            FailEncoding(ps->psState);
        return (uint32_t)uAddress;
    }
    // Both ends are measured from the start of the program, so the difference covers just the
    // entries of BranchSpan.
    if (uTarget > uBranch) {
        uint64_t uSum = SizesBefore(ps, uTarget) - SizesBefore(ps, uBranch);
        if (uSum > MAX_FORWARD_DISPLACEMENT)
            FailEncoding(ps->psState);
        return (uint32_t)uSum;
    }
    uint64_t uSum = SizesBefore(ps, uBranch) - SizesBefore(ps, uTarget);
    if (uSum > MAX_BACKWARD_DISPLACEMENT)
        FailEncoding(ps->psState);
    // A branch at word 9 to a label at word 4 has a sum of 5 and yields 0x3FFFFFFB.
    return (uint32_t)(0 - uSum) & BACKWARD_DISPLACEMENT_MASK;
}

/* Encodes an entry at no fewer than uMinLength words; returns its length. */
uint32_t EncodeEntry(RELAX_STATE *ps, uint32_t uEntry, uint32_t uMinLength)
{
    // The words go to the entry's own buffer and replace the previous attempt. A record the
    // encoder refuses ends the compile, so callers need not test the result.
    LAYOUT_ENTRY *psEntry = &ps->asEntry[uEntry];
    HW_INST *psHwInst = psEntry->psHwInst;
    // The displacement is worked out anew on each call, so the encoding reflects the sizes of this
    // moment.
    if (psEntry->uTarget != QLU_UNDEF)
        psHwInst->sInst.u.sCTRLInst.BRANCH_OFFSET = BranchDisplacement(ps, uEntry);
    // The encoder takes the minimum from the record. Passing the current size here is what keeps a
    // branch from shrinking during relaxation.
    psHwInst->uMinLength = uMinLength;
    uint32_t uError;
    uint32_t uLength = EncodeHwInst(psHwInst, psEntry->auWords, &uError);
    if (uLength == ISA_ENCODE_FAILED)
        FailEncodingRecord(ps->psState, psHwInst, uError);
    return uLength;
}

bool IsFloatPipeRecord(const LAYOUT_ENTRY *psEntry)
{
    uint32_t uType = psEntry->psHwInst->sInst.uInstType;
    // A label's instruction is only zeroes, so its type number must not be taken for a real kind.
    return psEntry->psHwInst->uEntryType != HW_INST_ENTRY_LABEL &&
           (uType == ISA_FOP || uType == ISA_DOT8);
}

/* Two float-pipe records in a row may not set the same stall counter, nor wait on a common
 * one. */
void CheckNeighbourFences(RELAX_STATE *ps, uint32_t u)
{
    // Only directly adjacent entries count. A label between two records separates them, so pairs
    // across a block boundary are not compared.
    if (u == 0 || !IsFloatPipeRecord(&ps->asEntry[u - 1]) || !IsFloatPipeRecord(&ps->asEntry[u]))
        return;
    const ISA_INST_SYNC &sA = ps->asEntry[u - 1].psHwInst->sInst.u.sSync;
    const ISA_INST_SYNC &sB = ps->asEntry[u].psHwInst->sInst.u.sSync;
    if (sA.SETFENCE_TYPE == ISA_SETFENCE_STALL && sB.SETFENCE_TYPE == ISA_SETFENCE_STALL &&
        sA.SETFENCE_NUM == sB.SETFENCE_NUM)
        FailEncoding(ps->psState);
    // The masks must have no bit in common, whatever fence the two records set: 0x6 followed by
    // 0x4 is refused.
    if ((sA.STALL_MASK & sB.STALL_MASK) != 0)
        FailEncoding(ps->psState);
}

} // namespace

// Turns the record list into code in puCode. Targets are resolved first, then the span tree is
// built, sizes settled and records placed, each step using the one before. Labels must have been
// handed out by InitLayoutLabels. The list is consumed: its records are freed and the program is
// left with an empty one. Label addresses are valid afterwards, which the jump tables and the
// phase patch need.
void EncodeHwInstList(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, HW_PROGRAM *psProg)
{
    RELAX_STATE s;
    // The zero fill leaves the arrays NULL for an empty program and bTreeBuilt false for the first
    // sizing.
    memset(&s, 0, sizeof(s));
    s.psState = psState;
    s.uCount = psProg->uListLength;
    s.uPendingHead = s.uPendingTail = QLU_UNDEF;
    if (s.uCount > 0) {
        QLU_ASSERT(psState, (uint64_t)s.uCount * sizeof(LAYOUT_ENTRY) < QLU_UNDEF);
        s.asEntry = (LAYOUT_ENTRY *)PoolAlloc(psState, s.uCount * (uint32_t)sizeof(LAYOUT_ENTRY));
        s.auFenwick = (uint64_t *)PoolAlloc(psState, (s.uCount + 1) * (uint32_t)sizeof(uint64_t));
        memset(s.auFenwick, 0, (s.uCount + 1) * sizeof(uint64_t));
        s.auFound = (uint32_t *)PoolAlloc(psState, s.uCount * (uint32_t)sizeof(uint32_t));
    }

    /* The entries, and each label's entry. */
    uint32_t *auLabelEntry = NULL;
    if (psLayout->uLabelCount > 0) {
        auLabelEntry =
            (uint32_t *)PoolAlloc(psState, psLayout->uLabelCount * (uint32_t)sizeof(uint32_t));
        // A label that is not in this program's list keeps QLU_UNDEF, which is how a branch to it
        // is noticed below.
        memset(auLabelEntry, 0xFF, psLayout->uLabelCount * sizeof(uint32_t));
    }
    uint32_t uEntry = 0;
    for (HW_INST *psHwInst = psProg->psHead; psHwInst != NULL; psHwInst = psHwInst->psNext) {
        // Guards the array when the list is longer than uListLength says; the assertion after the
        // loop catches one that is shorter.
        QLU_ASSERT(psState, uEntry < s.uCount);
        LAYOUT_ENTRY *psEntry = &s.asEntry[uEntry];
        memset(psEntry, 0, sizeof(*psEntry));
        psEntry->psHwInst = psHwInst;
        psEntry->uMinLength = psHwInst->uMinLength;
        psEntry->uTarget = QLU_UNDEF;
        if (psHwInst->uEntryType == HW_INST_ENTRY_LABEL) {
            QLU_ASSERT(psState, psHwInst->uLabel < psLayout->uLabelCount);
            auLabelEntry[psHwInst->uLabel] = uEntry;
        }
        // Must follow the setup of this entry, as it reads the record of this entry and of the one
        // before.
        CheckNeighbourFences(&s, uEntry);
        uEntry++;
    }
    QLU_ASSERT(psState, uEntry == s.uCount);
    // A separate pass, because a forward branch names a label whose entry the first pass had not
    // reached.
    for (uEntry = 0; uEntry < s.uCount; uEntry++) {
        LAYOUT_ENTRY *psEntry = &s.asEntry[uEntry];
        if (psEntry->psHwInst->uEntryType != HW_INST_ENTRY_BRANCH)
            continue;
        uint32_t uLabel = psEntry->psHwInst->uLabel;
        // A branch must reach a label in this same list. The kind is checked as well, since later
        // steps read and write the control member of the union for any entry with a target.
        if (uLabel >= psLayout->uLabelCount || auLabelEntry[uLabel] == QLU_UNDEF ||
            psEntry->psHwInst->sInst.uInstType != ISA_CTRL)
            FailEncoding(psState);
        psEntry->uTarget = auLabelEntry[uLabel];
    }
    if (auLabelEntry != NULL)
        PoolFree(psState, &auLabelEntry, psLayout->uLabelCount * (uint32_t)sizeof(uint32_t));
    BuildSpanTree(&s);

    /* First sizes: forward branches one word, to be settled; the rest as they encode. */
    for (uEntry = 0; uEntry < s.uCount; uEntry++) {
        LAYOUT_ENTRY *psEntry = &s.asEntry[uEntry];
        if (psEntry->psHwInst->uEntryType == HW_INST_ENTRY_LABEL) {
            psEntry->uSize = 0;
        } else if (psEntry->uTarget != QLU_UNDEF && SpanKind(&s, uEntry) != SPAN_BACKWARD) {
            // One word is the starting guess, because the target's distance is not known yet.
            // Starting low is needed: sizes only grow from here, so too large a guess would stay.
            psEntry->uSize = 1;
            PushPending(&s, uEntry);
        } else {
            // A backward branch is encoded over the sizes known so far. If a forward branch inside
            // its span grows later, it is queued again.
            psEntry->uSize = EncodeEntry(&s, uEntry, psEntry->uMinLength);
        }
        // Keeps plain prefix sums while sizing, which the backward branches read through
        // BranchDisplacement.
        s.auFenwick[uEntry + 1] = s.auFenwick[uEntry] + psEntry->uSize;
    }
    // Has to come before the first waiting branch is encoded, since forward and absolute
    // displacements are summed from the tree.
    if (s.uCount > 0)
        BuildFenwick(&s);

    /* Relaxation. */
    while (s.uPendingHead != QLU_UNDEF) {
        uint32_t uBranch = s.uPendingHead;
        LAYOUT_ENTRY *psEntry = &s.asEntry[uBranch];
        s.uPendingHead = psEntry->uNextPending;
        // The tail must be cleared together with the head, or the next PushPending would link to
        // an entry that has left the queue.
        if (s.uPendingHead == QLU_UNDEF)
            s.uPendingTail = QLU_UNDEF;
        // Cleared before the encoding, so that the branch can be queued again by its own growth.
        psEntry->bPending = 0;
        uint32_t uOld = psEntry->uSize;
        // The request is the larger of the current size and the record's own minimum. A branch
        // that has reached 2 words asks for at least 2 even if a shorter form would now do.
        uint32_t uMin = uOld > psEntry->uMinLength ? uOld : psEntry->uMinLength;
        uint32_t uNew = EncodeEntry(&s, uBranch, uMin);
        // When the size stays the same the words are still fresh and nobody else is affected. A
        // growth queues every branch that spans it, so once the queue is empty each branch was
        // last encoded with the final sizes.
        if (uNew > uOld) {
            psEntry->uSize = uNew;
            // The tree must have the new size before any queued branch is encoded.
            FenwickAdd(&s, uBranch, uNew - uOld);
            QueueSpanningBranches(&s, uBranch);
        }
    }

    /* Placement. */
    uint32_t uAddress = 0;
    uint32_t uBufferWords = psProg->uBufferSizeInBytes / (uint32_t)sizeof(uint32_t);
    for (uEntry = 0; uEntry < s.uCount; uEntry++) {
        LAYOUT_ENTRY *psEntry = &s.asEntry[uEntry];
        PlaceHwInst(psState, psLayout, psEntry->psHwInst, uAddress, psEntry->uSize);
        // Checked before the copy, so a program that is too long for its buffer stops without
        // writing past the end.
        QLU_ASSERT(psState, (uint64_t)uAddress + psEntry->uSize <= uBufferWords);
        if (psEntry->uSize > 0)
            memcpy(psProg->puCode + uAddress, psEntry->auWords, psEntry->uSize * sizeof(uint32_t));
        uAddress += psEntry->uSize;
        // Each record is freed right after its placement, so nothing may keep a pointer to it.
        // PatchPhaseChange builds a new record for this reason.
        PoolFree(psState, &psEntry->psHwInst, (uint32_t)sizeof(HW_INST));
    }
    psProg->uCodeSizeInBytes = uAddress * (uint32_t)sizeof(uint32_t);

    if (s.uCount > 0) {
        PoolFree(psState, &s.asEntry, s.uCount * (uint32_t)sizeof(LAYOUT_ENTRY));
        PoolFree(psState, &s.auFenwick, (s.uCount + 1) * (uint32_t)sizeof(uint64_t));
        PoolFree(psState, &s.auFound, s.uCount * (uint32_t)sizeof(uint32_t));
        PoolFree(psState, &s.auNodeHead, 2 * s.uTreeSize * (uint32_t)sizeof(uint32_t));
    }
    if (s.asSpanItem != NULL)
        PoolFree(psState, &s.asSpanItem, s.uSpanItemCount * (uint32_t)sizeof(SPAN_ITEM));
    // The records are gone, so the list is emptied to leave no pointers to them.
    psProg->psHead = NULL;
    psProg->psTail = NULL;
    psProg->uListLength = 0;
}

/* ---------------------------------------------------------------------------------------- */
/* Placement. */

static void SetOnce(COMPILER_STATE *psState, uint32_t *puField, uint32_t uValue)
{
    // A second placement of something that should occur once per compile stops here and does not
    // replace the first address.
    QLU_ASSERT(psState, *puField == QLU_UNDEF);
    *puField = uValue;
}

// Notes which source line an address came from. The record is taken from the caller's allocator
// and hung on psHw, unlike the pool memory used elsewhere here.
static void RecordSourcePosition(COMPILER_STATE *psState, UNIFLEX_HW *psHw, const INST *psIn,
                                 uint32_t uAddressInBytes)
{
    const UNIFLEX_CONTEXT *psContext = psState->psContext;
    UNIFLEX_HW_LINE_RECORD *psRecord = (UNIFLEX_HW_LINE_RECORD *)psContext->pfnAlloc(
        psContext->pvUserData, sizeof(UNIFLEX_HW_LINE_RECORD));
    if (psRecord == NULL)
        QLU_ABORT(psState, UF_ERR_NO_MEMORY, "Failed to alloc space for a source position");
    psRecord->uPosition = uAddressInBytes;
    psRecord->uLine = psIn->sSrcPosition.uLine;
    psRecord->uFile = psIn->sSrcPosition.uFile;
    // The scope is passed on only when there is debug state; otherwise it is NULL even if the
    // instruction has one.
    psRecord->pvDebugScope = psState->psDwarfState != NULL ? psIn->sSrcPosition.psDebugScope : NULL;
    // Records go in at the head, so the list runs from the last placed instruction back to the
    // first.
    psRecord->psNext = psHw->psLineList;
    psHw->psLineList = psRecord;
}

// Records where things ended up once sizes are final; the code words are not touched. Records are
// placed in address order, so the switch list and the word array fill in that order too.
void PlaceHwInst(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, const HW_INST *psHwInst,
                 uint32_t uAddress, uint32_t uSize)
{
    /* The debug steps follow the debug state, made from the caller's own flag word: a hint may
     * set or clear the flag in the compile's words, never give steps a state that is not there. */
    bool bDebug = psState->psDwarfState != NULL;
    if (psHwInst->uEntryType == HW_INST_ENTRY_LABEL) {
        uint32_t uLabelNum = psHwInst->uLabel;
        QLU_ASSERT(psState, uLabelNum < psLayout->uLabelCount);
        // Each label may be placed once. This also catches a label that was added to a list twice.
        QLU_ASSERT(psState, psLayout->auLabels[uLabelNum] == QLU_UNDEF);
        psLayout->auLabels[uLabelNum] = uAddress;
        CODEBLOCK *psBlock = (CODEBLOCK *)(uintptr_t)psHwInst->uLayoutWord64;
        // Only start labels carry a block, so end labels pass by without a debug step.
        if (bDebug && psBlock != NULL)
            LayoutBlockStart(psState, psBlock, 4 * uAddress);
        return;
    }
    INST *psIn = psHwInst->psIn;
    // A record made without a source instruction has no position and no opcode to track.
    if (psIn == NULL)
        return;
    UNIFLEX_HW *psHw = psLayout->psHw;
    QLU_ASSERT(psState, psHw != NULL);
    RecordSourcePosition(psState, psHw, psIn, 4 * uAddress);
    if (bDebug)
        LayoutInstDebugInfo(psState, psIn, 4 * uAddress, 4 * uSize);
    switch (psIn->eOpcode) {
    case IPOUTWRITE:
        // Stored as a word address, whereas the phase offsets below are kept in bytes.
        if (psIn->u.psPOutWrite->bLast)
            SetOnce(psState, &psHw->auMiscWords[HW_MISC_LAST_PIXEL_WRITE], uAddress);
        break;
    case ILOAD_PHAS_OFFSET:
        SetOnce(psState, &psLayout->uLoadPHASOffsetInBytes, 4 * uAddress);
        // The length is kept too, because PatchPhaseChange must write its new encoding into
        // exactly this space.
        SetOnce(psState, &psLayout->uLoadPHASLengthInBytes, 4 * uSize);
        break;
    case IPHAS:
        SetOnce(psState, &psLayout->uPHASOffsetInBytes, 4 * uAddress);
        psState->uFlags |= QLU_FLAGS_PHAS_PLACED;
        break;
    // The branch is only remembered here, as the blocks it leads to may not be placed yet. Its
    // table entries are filled by FillSwitchJumpTables, in placement order.
    case IOPCODE_145: {
        LAYOUT_SWITCH_BRANCH *psSwitch =
            (LAYOUT_SWITCH_BRANCH *)PoolAlloc(psState, sizeof(LAYOUT_SWITCH_BRANCH));
        psSwitch->psBlock = psIn->psBlock;
        psSwitch->uOffsetInBytes = 4 * uAddress;
        psSwitch->psNext = NULL;
        if (psLayout->psSwitchTail != NULL)
            psLayout->psSwitchTail->psNext = psSwitch;
        else
            psLayout->psSwitchHead = psSwitch;
        psLayout->psSwitchTail = psSwitch;
        break;
    }
    case IISPFEEDBACK:
        SetOnce(psState, &psHw->auMiscWords[HW_MISC_LAST_ISP_FEEDBACK], uAddress);
        break;
    case IISPCFB:
        // The array was sized beforehand, so the count is checked before each write.
        QLU_ASSERT(psState, psLayout->uCFBCount < psHw->uWordArrayCount);
        psHw->puWordArray[psLayout->uCFBCount++] = uAddress;
        break;
    default:
        break;
    }
    // This runs for every opcode, including those handled above. The flag is only ever set here,
    // so one such instruction marks the whole compile.
    if ((g_psInstDesc[psIn->eOpcode].uFlags & DESC_FLAGS_QUAD_DEPENDENT) != 0)
        psState->uFlags |= QLU_FLAGS_QUAD_DEPENDENT_PLACED;
}

/* ---------------------------------------------------------------------------------------- */
/* Switch jump tables and the phase-change patch. */

static uint32_t BlockWordAddress(COMPILER_STATE *psState, LAYOUT_STATE *psLayout,
                                 const CODEBLOCK *psBlock)
{
    return GetBlockAddressInBytes(psState, psLayout, psBlock) / (uint32_t)sizeof(uint32_t);
}

// Fills in the table constants of every switch noted during placement. All destination blocks must
// have been placed, or GetBlockAddressInBytes stops the compile. Each list node is freed as it is
// handled, so a second call finds nothing to do.
void FillSwitchJumpTables(COMPILER_STATE *psState, LAYOUT_STATE *psLayout)
{
    while (psLayout->psSwitchHead != NULL) {
        LAYOUT_SWITCH_BRANCH *psSwitch = psLayout->psSwitchHead;
        CODEBLOCK *psBlock = psSwitch->psBlock;
        QLU_ASSERT(psState, psBlock != NULL);
        QLU_ASSERT(psState, psBlock->eType == CBTYPE_SWITCH);
        const BLOCK_SWITCH *psSw = &psBlock->u.sSwitch;
        QLU_ASSERT(psState, psBlock->u.sSwitch.bExecPred);
        QLU_ASSERT(psState, (psSwitch->uOffsetInBytes % LONG_SIZE) == 0);
        // The word address of the branch, from which all table entries are measured. A branch at
        // byte 40 is at word 10, so a destination at word 30 gives an entry of 20.
        uint32_t uJ = psSwitch->uOffsetInBytes / LONG_SIZE;
        uint32_t uTableSize = psSw->uNumSuccAddrConstRegs;
        IN_REGISTER_CONST **apsTable = psSw->sSH.apsSuccAddrConstReg;
        QLU_ASSERT(psState, uTableSize == 0 || apsTable != NULL);
        QLU_ASSERT(psState, psSw->uDefaultSucc < psBlock->uNumSuccs);
        // The subtraction is unsigned and wraps for a destination ahead of the branch: word 4 seen
        // from word 10 gives 0xFFFFFFFA, which is -6 in two's complement.
        uint32_t uDefault =
            BlockWordAddress(psState, psLayout, psBlock->asSuccs[psSw->uDefaultSucc].psDest) - uJ;
        // Every slot gets the default first, and the cases then overwrite theirs. Values between
        // the cases therefore lead to the default.
        for (uint32_t u = 0; u < uTableSize; u++) {
            IN_REGISTER_CONST *psConst = apsTable[u];
            QLU_ASSERT(psState, psConst->eFormat == INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY);
            // The change of format marks the constant as final, so the assertion above fails if a
            // second switch tries to fill the same entry.
            psConst->eFormat = INREGISTER_CONST_FORMAT_STATIC;
            psConst->uNum = uDefault;
        }
        for (uint32_t uCase = 0; uCase < psSw->uNumCases; uCase++) {
            // The table starts at the first case value: cases 5, 6 and 9 use slots 0, 1 and 4, and
            // slots 2 and 3 keep the default. A value below the first would wrap to a large index
            // and be caught by the assertion.
            uint32_t uIdx = psSw->auCaseValues[uCase] - psSw->auCaseValues[0];
            QLU_ASSERT(psState, uIdx < uTableSize);
            QLU_ASSERT(psState, psSw->auCaseSuccIdx[uCase] < psBlock->uNumSuccs);
            const CODEBLOCK *psSucc = psBlock->asSuccs[psSw->auCaseSuccIdx[uCase]].psDest;
            apsTable[uIdx]->uNum = BlockWordAddress(psState, psLayout, psSucc) - uJ;
        }
        psLayout->psSwitchHead = psSwitch->psNext;
        PoolFree(psState, &psSwitch, (uint32_t)sizeof(LAYOUT_SWITCH_BRANCH));
    }
    psLayout->psSwitchTail = NULL;
}

// Rewrites the load of the phase offset once the address of the next phase is known. Both the load
// and the IPHAS must have been placed, as well as the entry block of the last main fragment.
// puMainCode must be the code that the recorded offsets refer to.
void PatchPhaseChange(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, uint32_t *puMainCode)
{
    SAFE_LIST *psList = &psState->sIR.asOpcodeInstList[IPHAS];
    for (SAFE_LIST_ENTRY *psAt = psList->psHead; psAt != NULL; psAt = psAt->psNext) {
        INST *psPHASInst = InstOfOpcodeLink(psAt);
        QLU_ASSERT(psState, g_psInstDesc[psPHASInst->eOpcode].eType == QLU_INST_TYPE_PHAS);
        INST *psLoadInst = psPHASInst->u.psPhas->psLoadInst;
        QLU_ASSERT(psState, psLoadInst != NULL);
        QLU_ASSERT(psState,
                   g_psInstDesc[psLoadInst->eOpcode].eType == QLU_INST_TYPE_LOADPHASOFFSET);
        // The two instructions must point at each other, so that the load that is patched belongs
        // to this phase change.
        QLU_ASSERT(psState, psLoadInst->u.psLoadPHASOffset->psPHASInst == psPHASInst);
        QLU_ASSERT(psState, psPHASInst->eOpcode == IPHAS);
        QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) != 0);
        QLU_ASSERT(psState, psState->psMainFirstFragment != psState->psMainLastFragment);
        QLU_ASSERT(psState, psState->psMainLastFragment->eProgram == PROGRAM_MAIN_SAMPLERATE);
        QLU_ASSERT(psState, psLayout->uPHASOffsetInBytes != QLU_UNDEF &&
                                psLayout->uLoadPHASOffsetInBytes != QLU_UNDEF);
        uint32_t uNextPhaseAddressInDwords =
            BlockWordAddress(psState, psLayout, psState->psMainLastFragment->sCfg.psEntry);
        uint32_t uPHASAddressInDwords = psLayout->uPHASOffsetInBytes / LONG_SIZE;
        // The next phase has to lie behind the IPHAS, which keeps the unsigned difference below
        // from wrapping.
        QLU_ASSERT(psState, uNextPhaseAddressInDwords > uPHASAddressInDwords);

        HW_INST sLIMMInst;
        memset(&sLIMMInst, 0, sizeof(sLIMMInst));
        // The record is built again from the instruction, because the first one was freed at
        // placement.
        EncodeLoadImmediate(psState, psLoadInst, &sLIMMInst);
        QLU_ASSERT(psState, sLIMMInst.sInst.uInstType == ISA_CTRL);
        QLU_ASSERT(psState, sLIMMInst.sInst.u.sCTRLInst.OP == ISA_CTRL_OP_LIMM);
        // For this operation the field carries the value to load. It counts from the IPHAS and not
        // from the load: with the IPHAS at word 20 and the next phase at word 100, the value is
        // 80.
        sLIMMInst.sInst.u.sCTRLInst.BRANCH_OFFSET =
            uNextPhaseAddressInDwords - uPHASAddressInDwords;
        // A smaller value could encode shorter and leave old words behind, so the length given at
        // placement is the minimum.
        sLIMMInst.uMinLength = psLayout->uLoadPHASLengthInBytes / LONG_SIZE;
        uint32_t auWords[ISA_MAX_INST_WORDS], uError;
        uint32_t uOutSizeInDwords = EncodeHwInst(&sLIMMInst, auWords, &uError);
        if (uOutSizeInDwords == ISA_ENCODE_FAILED)
            FailEncodingRecord(psState, &sLIMMInst, uError);
        // A longer encoding would overwrite the instruction after the load, and nothing can be
        // moved any more, so the lengths must be equal before the copy.
        QLU_ASSERT(psState, (uOutSizeInDwords * LONG_SIZE) == psLayout->uLoadPHASLengthInBytes);
        memcpy(puMainCode + psLayout->uLoadPHASOffsetInBytes / LONG_SIZE, auWords,
               uOutSizeInDwords * sizeof(uint32_t));
    }
}

/* ---------------------------------------------------------------------------------------- */

void LowerBroadcastSafe(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IBROADCAST_SAFE);
    // More than two arguments are required because source 2 is the one moved away.
    QLU_ASSERT(psState, psInst->uDestCount > 0 && GetArgumentCount(psInst) > 2);
    QLU_ASSERT(psState, psInst->psBlock != NULL);
    INST *psSlotWrite = AllocInst(psState, psInst);
    SetOpcodeAndDestCount(psState, psSlotWrite, IMOVUNIFORM, 1);
    // The slot has the same number as the first destination of the broadcast, so the two registers
    // are paired by number.
    SetDest(psState, psSlotWrite, 0, QLU_REGTYPE_SLOT, psInst->asDest[0].uNumber);
    MoveSrc(psState, psSlotWrite, 0, psInst, 2);
    // The slot write goes directly in front of the broadcast, so the slot holds its value when the
    // broadcast runs.
    InsertInstBefore(psState, psInst->psBlock, psSlotWrite, psInst);
    // The opcode changes in place, last of all, after source 2 has been moved to the new
    // instruction.
    ModifyOpcode(psState, psInst, IBROADCAST);
}
