/*
 * Instruction assembly of the memory side of the shader unit: loads, stores,
 * memory atomics and memory control (ISA_DMA), texture sampling (ISA_SMP),
 * the sampling address computation (ISA_GTA) and local-memory atomics
 * (ISA_LMATOM). A DMA moves a burst of X bytes repeated Y times from a base
 * address plus an offset.
 */
#include "backend/asm_emit.h"

#include "check.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/insttab.h"
#include "texture/qlutexture.h"

/* A shared register used as an address base holds a 64-bit address. */
#define KVT_DMA_ADDR_BASE_SH_ALIGN 2u

/* ISA_DMA OP values. */
#define DMA_OP_STORE 4u
// AssembleMemBarrier writes the values 0 to 3 as literals, so the named values start above them.
#define DMA_OP_LOAD 5u
#define DMA_OP_ATOMIC_215 6u
#define DMA_OP_ATOMIC_216 7u
#define DMA_OP_IDF 8u
#define DMA_OP_STORE_TILED 9u
#define DMA_OP_STORE_TEXEL 10u

/* Arguments of loads (ILD, 85, 86) beyond those inst_mem.h names. */
#define MEMLOAD_OFFSET_REG_SOURCE 7u
/* Arguments of the memory atomics. */
#define MEMATOM_BASE_ADDR_SOURCE 0u
#define MEMATOM_OFFSET_SOURCE 2u
#define MEMATOM_DATA_SOURCE 3u
// The two atomic opcodes keep this optional argument in different slots, so AssembleMemAtomic
// picks the index by opcode.
#define MEMATOM_215_SRC1_SOURCE 5u
#define MEMATOM_216_SRC1_SOURCE 7u
/* The atomic operation whose data is twice as wide. */
#define MEMATOM_OP_WIDE 11u

/* Which flag of a load's or store's parameters is FLAG0 (it also keeps the offset register). */
#define LDST_FLAG0_FLAG 0u

/* The memory-dependency entry that marks a load as CTRL0 1: a single entry of this type. */
#define DMA_LOAD_CTRL0_BUFFER_TYPE 1u

/* An unused fixed-shape burst offset, and the store of a texel: one row of four bytes. */
#define DMA_TEXEL_BURST_X 4u

/* ------------------------------------------------------------------------------------------ */
/* The operand and detail conversions every DMA and sampling record shares. */

static const MEM_ACCESS_DETAILS *MemDetails(COMPILER_STATE *psState, const INST *psIn)
{
    // The parameter union is laid out differently for each opcode, so the details are looked up
    // through the opcode. The assertion limits the cache helpers below to instructions that carry
    // memory details; the barrier and opcode 98 fill their cache fields by hand instead.
    const MEM_ACCESS_DETAILS *psDetails =
        GetMemDetailsConst(psState, psIn->eOpcode, psIn->u.pvNULL);
    QLU_ASSERT(psState, psDetails != NULL);
    return psDetails;
}

// Splits one access mode over two record fields: mode 0 gives 0 and 0, mode 1 gives 1 and 0, modes
// 2 and 3 give 1 and 1. The caller chooses the fields: CTRL2 and CTRL3 in a DMA, CTRL4 and CTRL5
// in a sample.
static void EncodeDmaCacheMode(COMPILER_STATE *psState, const INST *psIn, uint32_t *puFirst,
                               uint32_t *puSecond)
{
    switch (MemDetails(psState, psIn)->eAccessMode) {
    case 0:
        *puFirst = 0;
        *puSecond = 0;
        break;
    case 1:
        *puFirst = 1;
        *puSecond = 0;
        break;
    case 2:
    case 3:
        // Memory atomics may only use modes 0 and 1, so their second cache field is always 0.
        QLU_ASSERT(psState, g_psInstDesc[psIn->eOpcode].eType != QLU_INST_TYPE_MEMATOMIC);
        *puFirst = 1;
        *puSecond = 1;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "no cache mode for this access mode");
    }
}

// The field holds the persistence less one, so 1 is written as 0 and 2 as 1. A persistence of 0
// writes nothing and leaves the field as it was when the record was started.
static void EncodeDmaPersistence(COMPILER_STATE *psState, const INST *psIn, uint32_t *puField)
{
    uint32_t ePersistence = MemDetails(psState, psIn)->ePersistence;
    QLU_ASSERT(psState, ePersistence <= LDST_CACHE_PERSIST_PRIORITY_3);
    if (ePersistence != 0)
        *puField = ePersistence - 1;
}

// A 64-bit base in shared registers takes two of them and must start on an even number: register 6
// passes, register 7 stops the compile. Other register types are not checked here.
static void EncodeDmaAddressBase(COMPILER_STATE *psState, const ARG *psIn, ISA_REGISTER *psOut)
{
    if (psIn->uType == QLU_REGTYPE_SHARED)
        QLU_ASSERT(psState, (psIn->uNumber % KVT_DMA_ADDR_BASE_SH_ALIGN) == 0);
    EncodeIsaRegister(psState, psIn->uType, psIn->uNumber, psOut);
}

// The offset field takes either a register or nothing. An immediate other than 0 cannot be
// expressed, so it has to be added into the base before assembly.
static void EncodeDmaAddressOffset(COMPILER_STATE *psState, const ARG *psOffset,
                                   ISA_REGISTER *psOut)
{
    if (psOffset->uType == QLU_REGTYPE_IMMEDIATE) {
        /* Offsets were folded into the address before: only "none" is left to say. */
        QLU_ASSERT(psState, psOffset->uNumber == 0);
        *psOut = IsaNoRegister();
        return;
    }
    EncodeIsaRegister(psState, psOffset->uType, psOffset->uNumber, psOut);
}

/* A burst length operand: the field's immediate 0 stands for the largest burst. */
static void EncodeBurstLength(COMPILER_STATE *psState, const INST *psIn, uint32_t uArg,
                              ISA_REGISTER *psOut)
{
    // The operand is encoded first because the test looks at the encoded bank. A length held in a
    // register passes through unchanged; only an immediate equal to the maximum is rewritten.
    EncodeArg(psState, psIn, uArg, psOut);
    if (psOut->eBank == ISA_REGISTER_BANK_IMM &&
        psOut->uOffset == KVT_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE)
        psOut->uOffset = 0;
}

// Reads the load and store member of the parameter union, so it may be called only for
// instructions whose parameters are of that kind.
static bool LdStFlag0(const INST *psIn)
{
    return psIn->u.psLdSt->abFlags[LDST_FLAG0_FLAG] != 0;
}

/* The offset of a burst's rows: none beyond the first row needs one for a single row. */
static void EncodeDmaOffset(COMPILER_STATE *psState, const INST *psIn, ISA_INST_DMA *psDma)
{
    // Serves plain loads and stores, which share the argument slot of the row offset but keep the
    // row count in different slots. Tiled and texel stores must not come here, as the opcode
    // assertion rejects them; AssembleStore writes their offset field itself.
    QLU_ASSERT(psState, g_psInstDesc[psIn->eOpcode].eType == QLU_INST_TYPE_LDST);
    bool bLoad = psIn->eOpcode == ILD || psIn->eOpcode == ILDFLAT || psIn->eOpcode == IOPCODE_86;
    if (!bLoad)
        QLU_ASSERT(psState, psIn->eOpcode == IST || psIn->eOpcode == ISTFLAT ||
                                psIn->eOpcode == ISTFLATGLOBAL);
    uint32_t uBurstY = bLoad ? MEMLOAD_BURST_Y_SOURCE : MEMSTORE_BURST_Y_SOURCE;
    QLU_ASSERT(psState, GetArgumentCount(psIn) > MEMLOAD_OFFSET_REG_SOURCE);
    const ARG *psBurstY = &psIn->asArg[uBurstY];
    // One row without FLAG0 never steps to a next row, so a constant 1 is written and the operand
    // is ignored. With FLAG0 set the operand is kept even for a single row. A row count held in a
    // register also takes the operand, because its value is not known here.
    if (psBurstY->uType == QLU_REGTYPE_IMMEDIATE && psBurstY->uNumber == 1 && !LdStFlag0(psIn)) {
        psDma->OFFSET_REG = IsaImmediate(1);
        return;
    }
    // The row offset follows the same rule as the burst lengths: an immediate equal to the maximum
    // is written as 0.
    EncodeBurstLength(psState, psIn, MEMLOAD_OFFSET_REG_SOURCE, &psDma->OFFSET_REG);
}

/* Argument uArg into a register field, or no register when it is unused. */
static void EncodeOptionalArg(COMPILER_STATE *psState, const INST *psIn, uint32_t uArg,
                              ISA_REGISTER *psOut)
{
    if (ArgIsUsed(psIn, uArg))
        EncodeArg(psState, psIn, uArg, psOut);
    else
        *psOut = IsaNoRegister();
}

// Starts the record and presets both optional sources to no register, so assemblers that have no
// use for SRC0 or SRC1 can leave them alone. The returned pointer refers into psHwInst and owns
// nothing.
static ISA_INST_DMA *BeginDma(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    BeginRecord(psState, psIn, psHwInst, ISA_DMA, false);
    ISA_INST_DMA *psDma = &psHwInst->sInst.u.sDMAInst;
    psDma->SRC0_REG = IsaNoRegister();
    psDma->SRC1_REG = IsaNoRegister();
    return psDma;
}

/* The flag and the cache fields of a load or a store. */
static void EncodeLdStDetails(COMPILER_STATE *psState, const INST *psIn, ISA_INST_DMA *psDma)
{
    // Called for every load and store after the operands are in place. The persistence helper may
    // leave CTRL5 untouched, so BeginDma must have run before this.
    psDma->FLAG0 = LdStFlag0(psIn);
    EncodeDmaCacheMode(psState, psIn, &psDma->CTRL2, &psDma->CTRL3);
    EncodeDmaPersistence(psState, psIn, &psDma->CTRL5);
}

static void AssembleLoad(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_DMA *psDma = BeginDma(psState, psIn, psHwInst);
    psDma->OP = DMA_OP_LOAD;
    const MEM_DEPS *psDeps = &psIn->u.psLdSt->sMemDeps;
    // The count is tested first, so the first entry is not read when there are no dependencies. A
    // load with two entries gets 0 even if the first one is of the marking type.
    psDma->CTRL0 =
        psDeps->uCount == 1 && psDeps->asBuffers[0].eBufferType == DMA_LOAD_CTRL0_BUFFER_TYPE;
    QLU_ASSERT(psState, GetArgumentCount(psIn) > MEM_RANGE_START_SOURCE);
    EncodeDmaAddressBase(psState, &psIn->asArg[MEMLOAD_BASE_ADDR_SOURCE], &psDma->ADDR0_REG);
    EncodeDmaAddressOffset(psState, &psIn->asArg[MEMLOAD_OFFSET_SOURCE], &psDma->ADDR1_REG);
    EncodeDest(psState, psIn, 0, &psDma->DST0_REG);
    EncodeBurstLength(psState, psIn, MEMLOAD_BURST_X_SOURCE, &psDma->BL_X);
    EncodeBurstLength(psState, psIn, MEMLOAD_BURST_Y_SOURCE, &psDma->BL_Y);
    EncodeDmaOffset(psState, psIn, psDma);
    EncodeLdStDetails(psState, psIn, psDma);
    // A load returns its data through DST0_REG, so the data register is marked unused;
    // AssembleStore does the reverse.
    psDma->DATA_REG = IsaNoRegister();
    EncodeOptionalArg(psState, psIn, MEM_INDEX_SOURCE, &psDma->SRC0_REG);
    EncodeOptionalArg(psState, psIn, MEM_RANGE_START_SOURCE, &psDma->SRC1_REG);
}

static void AssembleStore(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_DMA *psDma = BeginDma(psState, psIn, psHwInst);
    // The default serves IST, ISTFLAT and ISTFLATGLOBAL. A store opcode newly added to
    // AssembleMemInst would silently become a plain store unless it also gets a case here.
    switch (psIn->eOpcode) {
    case ISTTILED:
        psDma->OP = DMA_OP_STORE_TILED;
        break;
    case IST_TEXEL:
        psDma->OP = DMA_OP_STORE_TEXEL;
        break;
    default:
        psDma->OP = DMA_OP_STORE;
        break;
    }
    psDma->CTRL0 = 0;
    QLU_ASSERT(psState, GetArgumentCount(psIn) > MEMSTORE_SOURCE_INDEX);
    EncodeDmaAddressBase(psState, &psIn->asArg[MEMSTORE_BASE_ADDR_SOURCE], &psDma->ADDR0_REG);
    EncodeDmaAddressOffset(psState, &psIn->asArg[MEMSTORE_OFFSET_SOURCE], &psDma->ADDR1_REG);
    EncodeArg(psState, psIn, MEMSTORE_SOURCE_INDEX, &psDma->DATA_REG);
    EncodeOptionalArg(psState, psIn, MEM_INDEX_SOURCE, &psDma->SRC0_REG);
    // A texel store has a fixed shape of one row of four bytes, so its burst arguments are not
    // read at all.
    if (psIn->eOpcode == IST_TEXEL) {
        psDma->BL_Y = IsaImmediate(1);
        psDma->BL_X = IsaImmediate(DMA_TEXEL_BURST_X);
        psDma->OFFSET_REG = IsaNoRegister();
    } else {
        EncodeBurstLength(psState, psIn, MEMSTORE_BURST_X_SOURCE, &psDma->BL_X);
        EncodeBurstLength(psState, psIn, MEMSTORE_BURST_Y_SOURCE, &psDma->BL_Y);
        // A tiled store is limited to a single row. The check reads the encoded BL_Y, so a row
        // count held in a register is refused too, and with one row no row offset is needed.
        if (psIn->eOpcode == ISTTILED) {
            QLU_ASSERT(psState,
                       psDma->BL_Y.eBank == ISA_REGISTER_BANK_IMM && psDma->BL_Y.uOffset == 1);
            psDma->OFFSET_REG = IsaNoRegister();
        } else {
            EncodeDmaOffset(psState, psIn, psDma);
        }
    }
    EncodeLdStDetails(psState, psIn, psDma);
    psDma->DST0_REG = IsaNoRegister();
    EncodeOptionalArg(psState, psIn, MEM_RANGE_START_SOURCE, &psDma->SRC1_REG);
}

/* CTRL1 of each memory atomic operation (1 to 11); QLU_UNDEF where there is none. */
static uint32_t MemAtomicOp(uint32_t eOperation)
{
    // The codes do not follow the operation numbers throughout: operations 1 to 3 give 0 to 2,
    // operations 4 to 10 keep their own number, and the wide operation 11 takes the 3 left free
    // between them.
    static const uint32_t auCtrl1[] = {
        /* 0 */ QLU_UNDEF, /* 1 */ 0, /* 2 */ 1, /* 3 */ 2, 4, 5, 6, 7, 8, 9, 10,
        /* 11 */ 3,
    };
    // An operation past the table, such as 12, gives the same QLU_UNDEF as the empty entry 0, so
    // the caller needs only one test.
    return eOperation < sizeof(auCtrl1) / sizeof(auCtrl1[0]) ? auCtrl1[eOperation] : QLU_UNDEF;
}

static void AssembleMemAtomic(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    // The opcode decides three things below: the OP value, the width of the data and the slot of
    // the optional SRC1 argument.
    bool b216 = psIn->eOpcode == IOPCODE_216;
    ISA_INST_DMA *psDma = BeginDma(psState, psIn, psHwInst);
    psDma->OP = b216 ? DMA_OP_ATOMIC_216 : DMA_OP_ATOMIC_215;
    psDma->CTRL0 = 0;
    uint32_t eOperation = psIn->u.psMemAtomic->eOperation;
    uint32_t uCtrl1 = MemAtomicOp(eOperation);
    QLU_ASSERT(psState, uCtrl1 != QLU_UNDEF);
    psDma->CTRL1 = uCtrl1;

    // The old value may be unwanted. The instruction then has no destination or an unused one, and
    // the record names no result register.
    if (psIn->uDestCount > 0 && psIn->asDest[0].uType != QLU_REGTYPE_UNUSEDDEST)
        EncodeDest(psState, psIn, 0, &psDma->DST0_REG);
    else
        psDma->DST0_REG = IsaNoRegister();
    QLU_ASSERT(psState, GetArgumentCount(psIn) > MEMATOM_DATA_SOURCE);
    EncodeDmaAddressBase(psState, &psIn->asArg[MEMATOM_BASE_ADDR_SOURCE], &psDma->ADDR0_REG);
    EncodeDmaAddressOffset(psState, &psIn->asArg[MEMATOM_OFFSET_SOURCE], &psDma->ADDR1_REG);
    EncodeArg(psState, psIn, MEMATOM_DATA_SOURCE, &psDma->DATA_REG);

    /* The wide operation moves two values; opcode 216 works on 64-bit values. */
    uint32_t uBytes = b216 ? 8 : 4;
    // The byte count goes into BL_X with a single row. Opcode 215 moves 4 bytes, or 8 for the wide
    // operation; opcode 216 moves 8, or 16 for the wide one.
    if (eOperation == MEMATOM_OP_WIDE)
        uBytes *= 2;
    psDma->BL_X = IsaImmediate(uBytes);
    psDma->BL_Y = IsaImmediate(1);
    psDma->OFFSET_REG = IsaNoRegister();
    psDma->FLAG0 = 0;
    EncodeDmaCacheMode(psState, psIn, &psDma->CTRL2, &psDma->CTRL3);
    EncodeDmaPersistence(psState, psIn, &psDma->CTRL5);
    EncodeOptionalArg(psState, psIn, b216 ? MEMATOM_216_SRC1_SOURCE : MEMATOM_215_SRC1_SOURCE,
                      &psDma->SRC1_REG);
}

/* Opcode 97, a memory barrier: only its operation and cache fields. */
#define MEMBARRIER_CTRL5 2u
static void AssembleMemBarrier(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    const MEMBARRIER_PARAMS *psParams = psIn->u.psMemBarrier;
    ISA_INST_DMA *psDma = BeginDma(psState, psIn, psHwInst);
    // A barrier touches no address and moves no data, so each operand and burst field is
    // explicitly set to no register; BeginDma has already done so for SRC0 and SRC1.
    psDma->DATA_REG = psDma->ADDR0_REG = psDma->ADDR1_REG = psDma->DST0_REG = IsaNoRegister();
    psDma->BL_Y = psDma->BL_X = psDma->OFFSET_REG = IsaNoRegister();
    bool bFirst = psParams->abFlags[0] != 0, bSecond = psParams->abFlags[1] != 0;
    // The two flags select the operation: neither gives 3, only the first gives 1, only the second
    // gives 0, and both give 2.
    psDma->OP = bFirst ? (bSecond ? 2 : 1) : (bSecond ? 0 : 3);
    psDma->CTRL4 = 0;
    psDma->CTRL5 = MEMBARRIER_CTRL5;
    // Uses the same field pairs as EncodeDmaCacheMode, but takes the mode from the barrier's own
    // parameters. Only 0 to 2 are accepted, so 3 aborts here although a load may use it.
    switch (psParams->uWord) {
    case 0:
        psDma->CTRL2 = 0;
        psDma->CTRL3 = 0;
        break;
    case 1:
        psDma->CTRL2 = 1;
        psDma->CTRL3 = 0;
        break;
    case 2:
        psDma->CTRL2 = 1;
        psDma->CTRL3 = 1;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "no cache mode for this memory barrier");
    }
}

/* Opcode 98. */
static void AssembleIdf(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    const IDF_PARAMS *psParams = psIn->u.psIdf;
    ISA_INST_DMA *psDma = BeginDma(psState, psIn, psHwInst);
    psDma->OP = DMA_OP_IDF;
    psDma->CTRL0 = 0;
    QLU_ASSERT(psState, GetArgumentCount(psIn) > MEMLOAD_OFFSET_SOURCE);
    EncodeDmaAddressBase(psState, &psIn->asArg[MEMLOAD_BASE_ADDR_SOURCE], &psDma->ADDR0_REG);
    EncodeDmaAddressOffset(psState, &psIn->asArg[MEMLOAD_OFFSET_SOURCE], &psDma->ADDR1_REG);
    psDma->DATA_REG = psDma->DST0_REG = psDma->OFFSET_REG = IsaNoRegister();
    // The burst is written as 1 by 1 here, unlike the barrier, which puts no register in these
    // fields.
    psDma->BL_Y = psDma->BL_X = IsaImmediate(1);
    psDma->FLAG0 = 0;
    // The second flag counts only when the first is set, so the pair is 0 and 0, 1 and 0, or 1 and
    // 1, the same three that EncodeDmaCacheMode can give.
    psDma->CTRL2 = psParams->bFlag ? 1 : 0;
    psDma->CTRL3 = psParams->bFlag && psParams->bFlag2 ? 1 : 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Sampling (ISA_SMP). */

#define SMP_DEST_ARGINDEX 0u

/* CTRL1 of each eReturnData (0 to 4). */
static const uint32_t g_auSmpReturnData[] = {3, 1, 0, 2, 4};

/* CTRL3 of each eFilterMode. The hardware knows three modes: one level of texels and weights,
 * two levels, and its ordinary filtered sample. An ordinary sample is NONE once converted and
 * DEFAULT when made afresh; both take the ordinary mode. */
static const uint32_t g_auSmpFilterMode[] = {
    2, /* HARDWARE_FILTER_MODE_NONE */
    0, /* HARDWARE_FILTER_MODE_BILINEAR */
    1, /* HARDWARE_FILTER_MODE_TRILINEAR */
    2, /* HARDWARE_FILTER_MODE_DEFAULT */
};
// AssembleSample checks the mode against HARDWARE_FILTER_MODE_DEFAULT and not against the table
// size, so the table must end exactly at that mode or the lookup could run past it.
static_assert(sizeof(g_auSmpFilterMode) / sizeof(g_auSmpFilterMode[0]) ==
                  HARDWARE_FILTER_MODE_DEFAULT + 1,
              "one CTRL3 code per filter mode");

static void AssembleSample(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    const SMP_PARAMS *psParams = psIn->u.psSmp;
    BeginRecord(psState, psIn, psHwInst, ISA_SMP, false);
    ISA_INST_SMP *psSmp = &psHwInst->sInst.u.sSMPInst;
    QLU_ASSERT(psState, GetArgumentCount(psIn) > SMP_LOD_ARGINDEX);
    // The field names do not tell the direction: argument 0 of the instruction goes into DST0_REG,
    // while its destination 0 goes into SRC5_REG further down.
    EncodeArg(psState, psIn, SMP_DEST_ARGINDEX, &psSmp->DST0_REG);
    ISA_REGISTER *apsSrc[] = {&psSmp->SRC0_REG, &psSmp->SRC1_REG, &psSmp->SRC2_REG,
                              &psSmp->SRC3_REG};
    // Four consecutive arguments starting at SMP_TEXTURE_ARGINDEX fill SRC0 to SRC3, so the order
    // of the pointers in apsSrc must match the order of the arguments.
    for (uint32_t i = 0; i < sizeof(apsSrc) / sizeof(apsSrc[0]); i++)
        EncodeArg(psState, psIn, SMP_TEXTURE_ARGINDEX + i, apsSrc[i]);
    EncodeDest(psState, psIn, 0, &psSmp->SRC5_REG);

    // The field holds the count less one, so 1 to 4 channels become 0 to 3. Without the lower
    // bound a count of 0 would wrap round to a huge value.
    QLU_ASSERT(psState, psParams->uChannelCount >= 1 && psParams->uChannelCount <= 4);
    psSmp->CTRL2 = psParams->uChannelCount - 1;
    switch (psIn->eOpcode) {
    case ISMP:
        psSmp->CTRL0 = 3;
        break;
    case ISMPBIAS:
        psSmp->CTRL0 = 0;
        break;
    case ISMPREPLACE:
        psSmp->CTRL0 = 1;
        break;
    default:
        // AssembleMemInst sends only four opcodes here, so this default stands for ISMPGRAD.
        psSmp->CTRL0 = 2;
        break;
    }
    QLU_ASSERT(psState,
               psParams->eReturnData < sizeof(g_auSmpReturnData) / sizeof(g_auSmpReturnData[0]));
    psSmp->CTRL1 = g_auSmpReturnData[psParams->eReturnData];
    QLU_ASSERT(psState, psParams->eFilterMode <= HARDWARE_FILTER_MODE_DEFAULT);
    psSmp->CTRL3 = g_auSmpFilterMode[psParams->eFilterMode];

    // Only the bias and replace forms use SRC4. If such a sample has no LOD argument, FLAG5 is set
    // to say so. For the other forms SRC4 is empty and FLAG5 stays 0, even if the argument is
    // present.
    bool bTakesLod = psIn->eOpcode == ISMPBIAS || psIn->eOpcode == ISMPREPLACE;
    if (bTakesLod && ArgIsUsed(psIn, SMP_LOD_ARGINDEX)) {
        EncodeArg(psState, psIn, SMP_LOD_ARGINDEX, &psSmp->SRC4_REG);
        psSmp->FLAG5 = 0;
    } else {
        psSmp->SRC4_REG = IsaNoRegister();
        psSmp->FLAG5 = bTakesLod ? 1 : 0;
    }

    // FLAG5 is absent from this run because the LOD step above has already set it.
    psSmp->FLAG0 = psParams->bProjected;
    psSmp->FLAG1 = psParams->bLookupOptionsFromOffsets;
    psSmp->FLAG2 = psParams->bArrayIndex;
    psSmp->FLAG3 = psParams->bUnnormalisedCoords;
    psSmp->FLAG4 = psParams->bIntCoord;
    psSmp->FLAG6 = psParams->bLookupOptionsFromSampleIdx;
    psSmp->FLAG7 = psParams->bPackedF16Result;
    psSmp->FLAG8 = psParams->bPCF;
    psSmp->FLAG9 = psParams->bF16Result;
    psSmp->FLAG10 = psParams->bF16Coords;
    psSmp->FLAG11 = psParams->bPackedCoords;

    // The sampling record keeps the cache mode in CTRL4 and CTRL5 and the persistence in CTRL7,
    // not in the fields a DMA uses.
    EncodeDmaCacheMode(psState, psIn, &psSmp->CTRL4, &psSmp->CTRL5);
    EncodeDmaPersistence(psState, psIn, &psSmp->CTRL7);
}

/* Opcode 112, the sampling address with an out-of-bounds predicate (ISA_GTA). */
#define GTA_OOBPRED_DEST_INDEX 2u
#define GTA_ADDR_ARGINDEX 0u
#define GTA_SRC0_ARGINDEX 4u
#define GTA_SRC1_ARGINDEX 5u

static void AssembleGta(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    const PAIR_FLAGS_PARAMS *psParams = psIn->u.psPairFlags;
    BeginRecord(psState, psIn, psHwInst, ISA_GTA, false);
    ISA_INST_GTA *psGta = &psHwInst->sInst.u.sGTAInst;
    EncodeDest(psState, psIn, 0, &psGta->DST0_REG);
    EncodeArg(psState, psIn, GTA_SRC0_ARGINDEX, &psGta->SRC0_REG);
    EncodeArg(psState, psIn, GTA_SRC1_ARGINDEX, &psGta->SRC1_REG);
    QLU_ASSERT(psState, psIn->uDestCount >= 3);
    // The record has one bit for the out-of-bounds predicate and no room for its number, so only
    // hardware predicate 0 can be written. Any other destination type means that the predicate is
    // not wanted.
    if (psIn->asDest[GTA_OOBPRED_DEST_INDEX].uType == QLU_REGTYPE_HWPREDICATE) {
        QLU_ASSERT(psState, psIn->asDest[GTA_OOBPRED_DEST_INDEX].uNumber == 0);
        psGta->FLAG0 = 1;
    } else {
        psGta->FLAG0 = 0;
    }
    uint32_t uCount = psParams->auWord[0];
    // A count of 1 sets neither flag by itself, 2 sets only FLAG2, and 3 or more sets both. The
    // first parameter flag can set FLAG1 whatever the count.
    psGta->FLAG1 = psParams->abFlags[0] || uCount > 2;
    psGta->FLAG2 = uCount > 1;
    psGta->FLAG4 = psParams->abFlags[1];
    // As in sampling, an argument of the instruction lands in a field named as a destination.
    EncodeArg(psState, psIn, GTA_ADDR_ARGINDEX, &psGta->DST1_REG);
}

/* ------------------------------------------------------------------------------------------ */
/* Local-memory atomics (ISA_LMATOM). */

#define LMATOM_DESTLM_DESTIDX 0u
#define LMATOM_RESULT_DESTIDX 1u
#define LMATOM_SRCLM_SRCIDX 0u
#define LMATOM_VALUE_SRCIDX 1u
#define LMATOM_BARRIER_CTRL0 2u

/* OP of each local-memory atomic operation (1 to 19); QLU_UNDEF where there is none. The
 * operations 16, 17 and 19 take no second operand. */
static const struct {
    // The operation number is the index, and the OP values are not in the same order: operation 4
    // gives 6, operation 11 gives 5, and operation 16 gives 3. A new entry must therefore go in at
    // its exact position.
    uint32_t uOp;
    // When set, the parameter argument must be unused and SRC1 is written as no register.
    bool bSingleOperand;
} g_asLMAtomOps[] = {
    /* 0 */ {QLU_UNDEF, false},  /* 1 */ {0, false},          /* 2 */ {1, false},
    /* 3 */ {2, false},
    /* 4 */ {6, false},          /* 5 */ {7, false},          /* 6 */ {8, false},
    /* 7 */ {9, false},
    /* 8 */ {10, false},         /* 9 */ {11, false},         /* 10 */ {12, false},
    /* 11 */ {5, false},
    /* 12 */ {QLU_UNDEF, false}, /* 13 */ {QLU_UNDEF, false}, /* 14 */ {QLU_UNDEF, false},
    /* 15 */ {QLU_UNDEF, false}, /* 16 */ {3, true},          /* 17 */ {4, true},
    /* 18 */ {QLU_UNDEF, false}, /* 19 */ {14, true},
};

static void AssembleLMAtom(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, psIn->eOpcode == ILMATOM || psIn->eOpcode == ILMATOM_BARRIER);
    // This record is started by hand rather than with BeginRecord, so the execution condition and
    // the synchronisation are encoded here as separate steps.
    InitHwInst(psHwInst, ISA_LMATOM);
    EncodeExecCond(psState, psIn, &psHwInst->sInst.u.sLMATOMInst.EXEC_COND);
    // The barrier form must not carry a deschedule fence; this is checked before the
    // synchronisation is encoded.
    if (psIn->eOpcode == ILMATOM_BARRIER)
        QLU_ASSERT(psState, psIn->uDeschedFenceMask == 0);
    EncodeSync(psState, psIn, &psHwInst->sInst);
    ISA_INST_LMATOM *psAtom = &psHwInst->sInst.u.sLMATOMInst;

    QLU_ASSERT(psState, psIn->uDestCount > LMATOM_RESULT_DESTIDX);
    QLU_ASSERT(psState, GetArgumentCount(psIn) > LMATOM_PARAM_SRCIDX);
    if (psIn->asDest[LMATOM_RESULT_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST)
        EncodeDest(psState, psIn, LMATOM_RESULT_DESTIDX, &psAtom->DST0_REG);
    else
        psAtom->DST0_REG = IsaNoRegister();
    // The atomic updates local memory in place and the record has a single LM_REG for both
    // directions. The location read and the location written must be the same argument, or one of
    // them would be lost.
    QLU_ASSERT(psState,
               EqualArgs(&psIn->asDest[LMATOM_DESTLM_DESTIDX], &psIn->asArg[LMATOM_SRCLM_SRCIDX]));
    EncodeDest(psState, psIn, LMATOM_DESTLM_DESTIDX, &psAtom->LM_REG);

    const ARG *psValue = &psIn->asArg[LMATOM_VALUE_SRCIDX];
    // An unused value and an immediate 0 are encoded alike, as no register, so a zero operand
    // needs no encoding of its own.
    if (psValue->uType == QLU_REGTYPE_UNUSEDSOURCE ||
        (psValue->uType == QLU_REGTYPE_IMMEDIATE && psValue->uNumber == 0))
        psAtom->SRC0_REG = IsaNoRegister();
    else
        EncodeArg(psState, psIn, LMATOM_VALUE_SRCIDX, &psAtom->SRC0_REG);

    uint32_t eOperation = psIn->u.psLMAtom->uWord;
    // The range is tested before the table is read. An operation beyond 19 and a gap such as 13
    // both fail the assertion below.
    bool bKnownOp = eOperation < sizeof(g_asLMAtomOps) / sizeof(g_asLMAtomOps[0]) &&
                    g_asLMAtomOps[eOperation].uOp != QLU_UNDEF;
    QLU_ASSERT(psState, bKnownOp);
    if (g_asLMAtomOps[eOperation].bSingleOperand) {
        QLU_ASSERT(psState, psIn->asArg[LMATOM_PARAM_SRCIDX].uType == QLU_REGTYPE_UNUSEDSOURCE);
        psAtom->SRC1_REG = IsaNoRegister();
    } else {
        EncodeArg(psState, psIn, LMATOM_PARAM_SRCIDX, &psAtom->SRC1_REG);
    }
    psAtom->OP = g_asLMAtomOps[eOperation].uOp;
    // Only the barrier form writes CTRL0 and FLAG0; the other atomics keep what InitHwInst left in
    // them.
    if (psIn->eOpcode == ILMATOM_BARRIER) {
        psAtom->CTRL0 = LMATOM_BARRIER_CTRL0;
        psAtom->FLAG0 = psIn->u.psLMAtom->bReinitBarrier;
    }
}

// The entry point for memory instructions. Each assembler fills psHwInst and reads its own member
// of the parameter union, so an opcode must be routed to the one that matches its parameters. An
// opcode without a case stops the compile instead of leaving the record unfilled.
void AssembleMemInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    switch (psIn->eOpcode) {
    case ILD:
    case ILDFLAT:
    case IOPCODE_86:
        AssembleLoad(psState, psIn, psHwInst);
        break;
    case IST:
    case ISTFLAT:
    case ISTFLATGLOBAL:
    case ISTTILED:
    case IST_TEXEL:
        AssembleStore(psState, psIn, psHwInst);
        break;
    case IMEMATOM:
    case IOPCODE_216:
        AssembleMemAtomic(psState, psIn, psHwInst);
        break;
    case IFENCE:
        AssembleMemBarrier(psState, psIn, psHwInst);
        break;
    case IIDF:
        AssembleIdf(psState, psIn, psHwInst);
        break;
    case ISMP:
    case ISMPBIAS:
    case ISMPREPLACE:
    case ISMPGRAD:
        AssembleSample(psState, psIn, psHwInst);
        break;
    case ITEXELADDR:
        AssembleGta(psState, psIn, psHwInst);
        break;
    case ILMATOM:
    case ILMATOM_BARRIER:
        AssembleLMAtom(psState, psIn, psHwInst);
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "no memory operation for this opcode");
    }
}
