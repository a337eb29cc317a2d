/*
 * Conversion of a Uniflex program into the intermediate program: the
 * conversion context of one compile, the working copy of the input with its
 * composite opcodes expanded, and the services the instruction converters
 * share.
 */
#ifndef QLU_FRONTEND_ICVT_H
#define QLU_FRONTEND_ICVT_H

#include <stdint.h>

#include "compiler_state.h"
#include "inst.h"
#include "opt/floathw.h"

/* Findings of the scan of the working program (uInputConvFlags). */
#define INPUT_CONV_FLAG_INDEXED_OUTPUTS 0x00000001u
#define INPUT_CONV_FLAG_INDEXED_LINK_OUTPUTS 0x00000002u
#define INPUT_CONV_FLAG_INDEXED_PATCH_CONSTANTS 0x00000004u
#define INPUT_CONV_FLAG_INDEXED_INPUTS 0x00000008u

/* Labels of the two entry functions. */
#define UF_LABEL_MAIN 0xFFFFFFFFu         /* -1 */
#define UF_LABEL_COEFF_UPDATE 0xFFFFFFFDu /* -3 */

typedef struct _UF_FUNCTION_ENTRY {
    uint32_t uLabel;
    FUNC *psFunc;
} UF_FUNCTION_ENTRY;

/* A label of the working program: its first LABEL record, and the entry of
 * asFunctions for the function it starts once the conversion reached it. */
typedef struct _UF_LABEL_ENTRY {
    uint32_t uLabel;
    uint32_t uFunction; /* UF_NO_FUNCTION until then */
    UNIFLEX_INPUT_INST *psInst;
} UF_LABEL_ENTRY;

#define UF_NO_FUNCTION 0xFFFFFFFFu

/* The conversion context of one compile. */
typedef struct _UF_CONVERT_PROGRAM {
    uint32_t uFunctionCount;
    uint32_t uFunctionCapacity;
    UF_FUNCTION_ENTRY *asFunctions;
    /* The working copy of the input, in pool records of full size. */
    UNIFLEX_INPUT_INST *psFirstWorkingInst;
    UNIFLEX_INPUT_INST *psLastWorkingInst;
    /* The labels of the working copy by ascending number, made once it is
     * complete, so that a call finds its callee without a walk. */
    uint32_t uLabelCount;
    UF_LABEL_ENTRY *asLabels;
} UF_CONVERT_PROGRAM;

/* The registers an operand covers from its uNum upward (at least 1). */
uint32_t GetOperandExtent(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst,
                          const UNIFLEX_REGISTER *psOperand);

/* Element size in bytes of the register operand of a LOCALCOPY, or -1 for a
 * format without one. */
int32_t GetLocalCopyElementSize(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst);
/* A cleared Uniflex register of a type, number and format, not relatively indexed. */
UNIFLEX_REGISTER MakeInputRegister(UFREG_TYPE eType, uint32_t uNum, UF_REGFORMAT eFormat);

/* Sizes the Uniflex register files from a scan of the caller's program and
 * stores the counts, the scratch temporary and uTotalLines in the state. */
void ScanInputProgram(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psFirstInputInst);

/* Appends a cleared record to the working program, carrying the source
 * position of psPosition (none: 0xFFFFFFFF, 0, 0). */
UNIFLEX_INPUT_INST *AppendWorkingInst(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg,
                                      const UNIFLEX_INPUT_INST *psPosition);

/* Copies opcode, destinations, predicate, flags, source position and the
 * opcode's sources. */
void CopyInputInst(COMPILER_STATE *psState, UNIFLEX_INPUT_INST *psTarget,
                   const UNIFLEX_INPUT_INST *psSrc);

/* Appends to the working program the expansion of one input instruction.
 * New temporaries are numbered from uInputTempRegisterCount upward. */
void ExpandInputInstruction(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                            UF_CONVERT_PROGRAM *psProg, uint32_t uScratchTemp);

/* Builds the working program from the caller's program and notes its
 * indexed outputs and inputs in uInputConvFlags; pabAccessedOutputRanges, when
 * given, has one byte per shader-output range of the parameters. */
void BuildWorkingProgram(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psFirstInputInst,
                         UF_CONVERT_PROGRAM *psProg, uint8_t *pabAccessedOutputRanges);

void FreeWorkingProgram(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg);

/* The 64-bit floor and unpack expansions; each returns the last record made. */
UNIFLEX_INPUT_INST *ExpandF64Floor(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg,
                                   const UNIFLEX_INPUT_INST *psInst, const UNIFLEX_REGISTER *psDest,
                                   const UNIFLEX_REGISTER *psSrc);
UNIFLEX_INPUT_INST *ExpandUnpackF64(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg,
                                    const UNIFLEX_INPUT_INST *psInst,
                                    const UNIFLEX_REGISTER *psDest, const UNIFLEX_REGISTER *psSrc);

/* ---- Predicates and the input-register map ---- */

typedef struct _ARG ARG;
typedef struct _INST INST;
typedef struct _CFG CFG;
typedef struct _SOURCE_MODIFIER SOURCE_MODIFIER;

/* One map per intermediate register type. */
#define INPUT_REGISTER_MAP_COUNT 29u

/* Which Uniflex register channel an intermediate register holds. */
typedef struct _INPUT_REGISTER_MAP_ENTRY {
    UNIFLEX_REGISTER sInputRegister;
    uint32_t uChan;
    uint8_t bWritten;
} INPUT_REGISTER_MAP_ENTRY;

/* Made when the compile asks for debug tables or for the checks of
 * uninitialised temporaries or unwritten outputs; none otherwise. */
void CreateInputRegisterMap(COMPILER_STATE *psState);
void FreeInputRegisterMap(COMPILER_STATE *psState);
void FreeInputRegisterMapEntry(COMPILER_STATE *psState, INPUT_REGISTER_MAP_ENTRY *psEntry);

/* The intermediate predicate that holds channel uChan of Uniflex predicate
 * register uInputRegisterNumber. */
uint32_t GetPredicateRegisterNumber(COMPILER_STATE *psState, uint32_t uInputRegisterNumber,
                                    uint32_t uChan);

/* The intermediate predicate and negation a uPredicate word names for
 * destination channel uChan; a word without a channel mode names channel X. */
void DecodeInputPredicate(COMPILER_STATE *psState, uint32_t *puPredicate, bool *pbNegate,
                          uint32_t uPredicate, uint32_t uChan);
/* The predicate argument (QLU_REGTYPE_DUMMY for none) and negation that a
 * uPredicate word gives destination channel uChan. */
void GetInputPredicateArg(COMPILER_STATE *psState, uint32_t uPredicate, uint32_t uChan, ARG *psPred,
                          bool *pbNegate);
void SetInstPredicateFromInput(COMPILER_STATE *psState, INST *psInst, uint32_t uPredicate,
                               uint32_t uChan);

void RecordInputRegisterMapping(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psInputRegister,
                                uint32_t uInputChannel, const ARG *psArg, bool bWritten);
void RecordRegisterDebugMapping(COMPILER_STATE *psState, UFREG_TYPE eInputType,
                                uint32_t uInputNumber, uint32_t uInputChannel, uint32_t uType,
                                uint32_t uNumber, bool bWritten);

/* ---- The walk over one function ---- */

/* The per-instruction conversion context handed to every converter. */
typedef struct _INPUT_CONV_CONTEXT {
    FUNC *psFunc;
    CODEBLOCK *psBlock;
    CODEBLOCK *psWriteBlock;
} INPUT_CONV_CONTEXT;

/* Turns the caller's Uniflex program into the intermediate program. */
void ConvertUniflexProgram(const UNIFLEX_INPUT_INST *psFirstInputInst, COMPILER_STATE *psState);

/* Makes psFunc the compile's update program (program kind 3) with its block map and inputs. */
void SetupCoeffUpdateProgram(COMPILER_STATE *psState, FUNC *psFunc);

void AssignFunctionPrograms(COMPILER_STATE *psState, uint32_t eProgram);

/* The program a pixel program's functions belong to, by its sample rate, and
 * the bindings of its link registers at its start and end. */
void BindPixelLinkRegisters(COMPILER_STATE *psState);

/* Uniflex comparison code 1-6 to the intermediate test type. */
uint32_t ConvertComparisonCode(COMPILER_STATE *psState, uint32_t uCompOp);

/* The first block of the CFG labelled uLabel, or a new block with it. */
CODEBLOCK *GetLabelBlock(COMPILER_STATE *psState, CFG *psCfg, uint32_t uLabel);
/* A new block of the CFG labelled uLabel. */
CODEBLOCK *NewLabelBlock(COMPILER_STATE *psState, CFG *psCfg, uint32_t uLabel);

/* ---- Operands ---- */

#define KVT_FEATURE_QLU_NUM_GLOBAL_REGISTERS 4u
#define VECTOR_LENGTH 4u
#define QLU_MAX_SHADER_OUTPUTS 256u

/*
 * The value of channel slot uSlot of a source operand as an argument,
 * emitting into psBlock what reading it takes. With bWantModifier the
 * negate and absolute modifiers the reader must apply come back in *psMod;
 * with bAllowNegatedConst a known negative constant may come back as a
 * hardware constant with the negation in *psMod.
 */
void ConvertSourceChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uSlot, ARG *psArg,
                          bool bWantModifier, SOURCE_MODIFIER *psMod, bool bAllowNegatedConst);
/* Channel uChan of a register named as a destination, read unmodified. */
void ConvertSourceRegisterChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                  const UNIFLEX_REGISTER *psRegister, uint32_t uChan, ARG *psArg);
/* Straight into argument uArg of an instruction being built, modifier too. */
void ConvertSourceIntoArg(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uSlot, INST *psInst,
                          uint32_t uArg);
/* The same through the argument services, keeping use-def information. */
void SetArgFromSourceChannel(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSource,
                             uint32_t uSlot, CODEBLOCK *psBlock, INST *psInst, uint32_t uArg);
void EmitSourceMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psSource,
                    uint32_t uSlot, uint32_t uTemp);
void EmitSourceMoveToTemp(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uSlot, ARG *psArg);
/* The channel widened to 32 bits in a new temporary (16-bit formats are
 * sign- or zero-extended). */
void ConvertSourceTo32Bit(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psInputSource, uint32_t uSlot, ARG *psArg);

uint32_t GetInputTempRegNum(COMPILER_STATE *psState, uint32_t uInputTemp, uint32_t uChan);

/* The dynamic index of a relatively indexed operand and its stride in bytes
 * (QLU_REGTYPE_NOINDEX and QLU_UNDEF when not indexed). */
void ConvertRelativeIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, ARG *psIndex, uint32_t *puStrideInBytes);
/* The dynamic index in 32-bit elements. */
void GetScaledRelativeIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                            const UNIFLEX_REGISTER *psSource, ARG *psIndex);

void LoadConstantChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_REGISTER *psSource, uint32_t uChan, const ARG *psBuffer,
                         ARG *psArg);
/* An element of register array uArray: the element itself, or a temporary
 * that an indexed read fills or an indexed write stores. */
void MakeRegArrayElementArg(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                            const UNIFLEX_REGISTER *psSource, uint32_t uElementOffset,
                            const ARG *psExtraIndex, bool bLoad, uint32_t uArray, ARG *psArg);
void EmitIndexedRegArrayAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bLoad,
                               const UNIFLEX_REGISTER *psSource, uint32_t uArray,
                               uint32_t uElementOffset, const ARG *psExtraIndex, ARG *psArg);
/* One 32-bit word of a memory buffer loaded into, or stored from, uTemp. */
void ConvertMemoryBufferOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                const UNIFLEX_REGISTER *psSource, uint32_t uChan, bool bLoad,
                                uint32_t uTemp);
void LoadMemoryBufferBase(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uTag,
                          ARG asBase[2]);
/* The local-memory register arrays of a compute program, one per declared
 * region, or one for all local memory. */
void CreateLocalMemoryArrays(COMPILER_STATE *psState);
/* The register array of the local-memory region an operand names. */
uint32_t GetLocalMemoryRegion(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psInputArg);
void ConvertLocalMemoryOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG *psArg,
                               const UNIFLEX_REGISTER *psSource, uint32_t uChan, bool bLoad);

/* The context's write block, where stores of a destination go after every
 * source was read; made on first use. */
CODEBLOCK *CreateWriteBlock(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx);
/* The argument the instruction computing channel uChan must write; stores
 * to memory, outputs and arrays go to the context's write block. */
void ConvertDestChannel(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_REGISTER *psDest, uint32_t uChan, ARG *psArg);
/* The result scale and saturation of the destination, applied to the
 * channel psInst wrote, under psInst's predicate. */
void ApplyDestModifiers(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psWritten,
                        const UNIFLEX_REGISTER *psDest, const INST *psInst, uint32_t uChan);
void EmitMoveToDestChannel(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                           const UNIFLEX_REGISTER *psDest, uint32_t uChan, const ARG *psValue);
bool IsPreciseOutputChannel(COMPILER_STATE *psState, uint32_t uNum, uint32_t eType,
                            uint32_t eRelativeIndex, uint32_t uChan);

/* Puts each modifier on its argument where the instruction takes it, else
 * reads the argument through a modifying move appended to psBlock. */
void ApplySourceModifiers(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst,
                          const SOURCE_MODIFIER *asSrcMod, bool bLowp);
void EmitModifiedMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psIn, ARG *psOut,
                      const SOURCE_MODIFIER *psMod, bool bLowp);
void EmitModifiedMoveIfNeeded(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psIn,
                              ARG *psOut, const SOURCE_MODIFIER *psMod);
void EmitNegAbsMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG *psArg, uint32_t uByMod);
/* Whether a data format holds integers (of 32, 16 or 8 bits). */
bool IsIntegerFormat(UF_REGFORMAT eFormat);
/* The source holding the texel offsets of a sampling opcode. */
uint32_t GetTexelOffsetSource(UFOP eOpCode);
/* psDest = channel uComponent of psSrc unpacked from pack format ePackFormat. */
INST *EmitUnpack(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest, const ARG *psSrc,
                 uint32_t ePackFormat, uint32_t uComponent, bool bScale, bool bRoundToZero);

/* Whether a source names the destination register, or is indexed by it. */
bool InputInstDestOverlapsSource(const UNIFLEX_INPUT_INST *psInst);

/* Services of the register kinds that belong to the shader stages, the
 * indexable arrays, tessellation and the constant loads. psCtx is NULL for
 * reads. */
void ConvertCoefficientRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psReg, uint32_t uChan,
                                bool bLoad, ARG *psArg);
void ConvertLinkRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx, CODEBLOCK *psBlock,
                         const UNIFLEX_REGISTER *psReg, uint32_t uChan, bool bLoad, ARG *psArg);
void ConvertVertexInputRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psReg, uint32_t uChan,
                                bool bLoad, ARG *psArg);
void ConvertOutputRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx, CODEBLOCK *psBlock,
                           const UNIFLEX_REGISTER *psReg, uint32_t uChan, bool bLoad, ARG *psArg);
void ConvertPixelOutputRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psReg, uint32_t uChan,
                                bool bLoad, ARG *psArg);
void ConvertTempArrayAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bLoad,
                            const UNIFLEX_REGISTER *psReg, uint32_t uChan, ARG *psData);
void AccessTessFactorTemp(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG *psArg,
                          const UNIFLEX_REGISTER *psReg, uint32_t uChan, bool bLoad);
void AccessPatchConstant(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG *psArg,
                         const UNIFLEX_REGISTER *psReg, uint32_t uChan, bool bLoad);
/* out = a new temporary loaded from word uStaticOffset of the buffer psBuffer
 * names, plus psDynIndex x uStride bytes; uExtra is kept for GLSL programs
 * only. */
void EmitConstantLoadInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                          uint32_t uStaticOffset, const ARG *psBuffer, const ARG *psDynIndex,
                          uint32_t uStride, ARG *psArg, uint32_t uExtra);
/* A load of constant uStaticOffset (in words) of buffer uBufferNum, plus
 * psDynIndex x uStride bytes when given. */
void EmitLoadConstant(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                      uint32_t uBufferNum, uint32_t uStaticOffset, const ARG *psDynIndex,
                      uint32_t uStride, ARG *psArg);

/* The converters of the instruction families. */
void ConvertInputInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                      const UNIFLEX_INPUT_INST *psInst);
void ConvertIntegerInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInst);
void ConvertInstDispatchedByOpcode(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                   const UNIFLEX_INPUT_INST *psInst);
/* A float or 16-bit integer comparison of two sources into predicate 0. */
void EmitInputComparison(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_INPUT_INST *psInst, uint32_t uTestType);

/* ---- The walk's choice of converter ---- */

typedef void (*PFN_INPUT_CONVERTER)(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                    const UNIFLEX_INPUT_INST *psInst);

/* Converts an instruction that is not control flow, choosing the converter
 * by opcode and then by data format. */
void ConvertInstByOpcode(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const UNIFLEX_INPUT_INST *psInst);
/* Runs the converter so that, in pixel programs, its code executes only
 * where the pixel mask is not 0. */
void ConvertPixelMasked(COMPILER_STATE *psState, PFN_INPUT_CONVERTER pfnConvert,
                        INPUT_CONV_CONTEXT *psCtx, const UNIFLEX_INPUT_INST *psInst);
/* The memory-order level and scope in an instruction's flags. */
void GetC11AtomicOrder(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                       uint32_t *peLevel, uint32_t *peScope);
void SetInstC11AtomicOrder(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                           INST *psInst);
/* Order, cache policy and access qualifiers of a load or store. */
void SetMemAccessAttributes(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                            INST *psInst);
/* The memory-dependency buffer type of an address-space operand. */
uint32_t GetMemBufferType(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psASpaceSrc);
/* MEMLD, cut into bursts of at most 64 bytes. */
void ConvertMemLoad(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psUFInst);
/* FLAT_MEMLD and FLAT_MEMST. */
void ConvertFlatMemAccess(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                          const UNIFLEX_INPUT_INST *psUFInst);

/* Converters of other instruction families, and the services they share
 * with the walk. */
void ConvertPACKF32(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertUNPACKF32(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertSubgroupArith(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertSubgroupBallot(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertSubgroupBroadcast(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertSubgroupShuffle(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertAtomicInst(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertTexWrite(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertMemStore(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertCSLoadStore(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertCacheMod(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertMakeFlatAddress(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
/* The store shell of a block transfer out of local storage: an IST with 14
 * sources, an 8-byte burst and the instruction's store attributes, in no
 * block; the caller sets its transfer sources. */
INST *CreateDmaStoreInst(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst);
void Convert2DLoad(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void Convert2DStore(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertLocalCopy(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
void ConvertEmitCut(COMPILER_STATE *, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *);
/* *psPred = a new predicate, true where both words of the address are 0 (the null address
 * a range-checked texel address gives outside the image). */
void EmitNullAddressTest(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG asAddr[2],
                         ARG *psPred);
/* uCount outputs of the programmable pack of uCount inputs. */
void EmitProgPack(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uCount, const ARG *asIn,
                  const ARG *psSelector, ARG *asOut);
/* One more source and destination per local-memory region kept in the
 * store, naming the region's whole array. */
void AddLocalMemoryArrays(COMPILER_STATE *psState, INST *psInst, uint32_t uFirstDest,
                          uint32_t uFirstSrc);

/* Services of the shader-kind set-up, the operand kinds of the shader
 * inputs and outputs, and the source scales. */
void SetupShaderBeforeConversion(COMPILER_STATE *psState);
void FinishShaderAfterConversion(COMPILER_STATE *psState);
void SetupCoeffUpdateInputs(COMPILER_STATE *psState);
void SetupComputeLocalMemory(COMPILER_STATE *psState);
/* Varyings and the special values. */
void ConvertSourceOperandKind(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                              const UNIFLEX_REGISTER *psSource, uint32_t uChan, ARG *psArg);
/* Channel uChan of a varying, or of a special value read through an
 * iteration (the position, the primitive identity in pixel programs). */
void ConvertIteratedInput(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uChan, ARG *psArg);
/* The pixel's sample information, which every iteration and ISP read takes. */
void GetSampleInfoArg(COMPILER_STATE *psState, ARG *psArg);
/* A varying evaluated at a sample, at an offset from the pixel centre or at
 * a snapped offset, by plane-equation arithmetic; and at the centroid,
 * by an iteration. */
void ConvertEvalVarying(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInputInst);
void ConvertEvalVaryingCentroid(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                const UNIFLEX_INPUT_INST *psInputInst);

/* The used-output masks of the parameters, unchanged and widened to whole
 * accessed output ranges. */
void SetupUsedOutputMasks(COMPILER_STATE *psState, const uint8_t *pabAccessedOutputRanges);

/* The indexed output ranges of a vertex-generating program: each accessed
 * range that holds a used output, placed among the used outputs. */
void BuildIndexedOutputRanges(COMPILER_STATE *psState, const uint8_t *pabAccessedOutputRanges);
void FreeIndexedOutputRanges(COMPILER_STATE *psState);

/* A readable text form of the intermediate program. */
void DumpIntermediateProgram(COMPILER_STATE *psState, TEXT_BUFFER *psBuffer);

/* A hook of the code generation that always answers 0. */
uint32_t ReturnZero(void *pvUnused);

/* ---- Vertex-stage inputs and outputs (icvt_vertex.cpp) ---- */

/* Input bindings (hardware type 1, count 1) for scalar inputs [uFirst, uEnd)
 * of program eProgram, as elements of one new register array or as
 * consecutive new temporaries, entered in apsTable by input number. */
void CreateInputFixedRegs(COMPILER_STATE *psState, uint32_t eProgram, FIXED_REG **apsTable,
                          uint32_t uFirst, uint32_t uEnd, bool bArray);
/* The inputs of vertex, compute and context-switch programs. */
void SetupShaderInputFixedRegs(COMPILER_STATE *psState);
/* Output registers and packing of vertex, geometry and domain programs. */
void SetupVertexStageOutputs(COMPILER_STATE *psState);
/* Completes the emits of a geometry program, or binds the output registers
 * of a vertex or domain program. */
void FinishVertexStageOutputs(COMPILER_STATE *psState);
/* Sources 1 onward of an emit: the outputs of auMask, at their position
 * among them or at auRemap's entry for it. */
void FillEmitSources(COMPILER_STATE *psState, INST *psEmitInst, uint32_t uNumOutputs,
                     const uint32_t *auMask, const uint32_t *auRemap);
/* The redirected-output base: special register x the redirected-output
 * offset, at the start of the main program. */
void EmitRedirectedOutputBase(COMPILER_STATE *psState, const ARG *psSpecialReg);

/* The pixel and tessellation stages' set-up before, and completion after,
 * the main function's conversion. */
void SetupPixelShaderConversion(COMPILER_STATE *psState);
void FinishPixelShaderConversion(COMPILER_STATE *psState);
void SetupTessellationInputs(COMPILER_STATE *psState);
void FinishTessellationOutputs(COMPILER_STATE *psState);

/* ---- Pixel-shader inputs (iteration.cpp) ---- */

/* Registers of one coefficient set: the A, B and C of A·x + B·y + C. */
#define COEFFICIENT_SET_SIZE 3u
/* Input kinds. */
#define PIXELSHADER_INPUT_KIND_VARYING ((uint32_t)UNIFLEX_ITERATION_TYPE_VARYING)
/* The special value read through an iteration (UFREG_TYPE_MISC 255). */
#define PIXELSHADER_INPUT_KIND_ITERATED_SPECIAL ((uint32_t)UNIFLEX_ITERATION_TYPE_ITERATED_SPECIAL)
/* The depth plane of the position. */
#define PIXELSHADER_INPUT_KIND_POSITION_Z ((uint32_t)UNIFLEX_ITERATION_TYPE_POSITION_Z)
#define PIXELSHADER_INPUT_KIND_PRIMITIVE_ID ((uint32_t)UNIFLEX_ITERATION_TYPE_PRIMITIVE_ID)
#define PIXELSHADER_INPUT_KIND_POINT_SPRITE ((uint32_t)UNIFLEX_ITERATION_TYPE_POINT_SPRITE_COORD)
/* The point-sprite inputs are one array of this many sets. */
#define POINT_SPRITE_SET_COUNT 4u
#define PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY 0x2u
/* The coefficients an iteration reads, and the index that selects them. */
#define FITERATION_INDEX_ARG 2u
#define FITERATION_SAMPLE_INFO_ARG 4u
#define FITERATION_COEFF_ARG_START 8u

/* One input: uNumSets coefficient sets for varyings uVarying onward, bound
 * through psFixedReg (QLU_REGTYPE_COEFFICIENT, unnumbered until assigned). */
typedef struct _PIXELSHADER_INPUT {
    uint32_t eKind;
    uint32_t uCoeffSetIdx; /* hardware register / 3; QLU_UNDEF until assigned */
    uint32_t uVarying;
    uint32_t uNumSets;
    uint32_t uFlags;
    FIXED_REG *psFixedReg;
    struct _PIXELSHADER_INPUT *psPrev;
    struct _PIXELSHADER_INPUT *psNext;
} PIXELSHADER_INPUT;

/* An array of inputs read with an index: element i is coefficient set i. */
typedef struct _PIXELSHADER_TC_ARRAY {
    uint32_t uRegArrayIdx; /* QLU_UNDEF once dissolved into plain inputs */
    PIXELSHADER_INPUT **apsArrayElements;
    uint32_t uArrayLengthInCoeffSets;
} PIXELSHADER_TC_ARRAY;

/* An input array whose register array became SSA temporaries: its sets
 * become plain inputs and the row forgets its array. */
bool InputArrayMayDissolve(const PIXELSHADER_TC_ARRAY *psTCArray);
void ReleaseDissolvedInputArray(COMPILER_STATE *psState, PIXELSHADER_TC_ARRAY *psTCArray);
/* A new input of one set; uFirstTemp QLU_UNDEF takes three new temporaries. */
PIXELSHADER_INPUT *AddPixelShaderInput(COMPILER_STATE *psState, uint32_t eKind, uint32_t uVarying,
                                       uint32_t uFirstTemp);
PIXELSHADER_TC_ARRAY *AddPixelShaderInputArray(COMPILER_STATE *psState, uint32_t eKind,
                                               uint32_t uFirstVarying, uint32_t uSetCount);
/* The input whose coefficients an iteration reads: the one bound to the temporaries of its first
 * coefficient source, or the element of an input array that source reaches. */
PIXELSHADER_INPUT *GetIterationInput(COMPILER_STATE *psState, const INST *psInst);
/* The input of that kind and first varying, created when there is none. */
PIXELSHADER_INPUT *GetPixelShaderInput(COMPILER_STATE *psState, uint32_t eKind, uint32_t uVarying);
/* Register-group set-up of a pixel shader: the point-sprite coordinates' coefficient sets, one per
 * component up to the highest one read, become one group; a component not read gets its set. */
void GroupPointSpriteCoefficientSets(COMPILER_STATE *psState);
/* Frees an input and its binding; the list count is the caller's. */
void FreePixelShaderInput(COMPILER_STATE *psState, PIXELSHADER_INPUT *psInput);
/* At the end of a compile: the input records and array rows. */
void FreePixelShaderInputRecords(COMPILER_STATE *psState);
/* qsort order of input pointers: by hardware coefficient set. */
int CompareInputCoeffSet(const void *pvA, const void *pvB);
/* Whether anything reads a register of coefficient set uSet of the binding. */
bool IsCoeffSetUsed(COMPILER_STATE *psState, const FIXED_REG *psFixedReg, uint32_t uSet);

/* ---- Atomics (icvt_atomic.cpp) ---- */

/* Where an atomic acts and how it is ordered. */
typedef struct _ATOMIC_MODS {
    /* LDST_BUFFER_TYPE_LOCALM, LDST_BUFFER_TYPE_MEMORY or LDST_BUFFER_TYPE_IMAGE. */
    uint32_t eBufferType;
    /* The local-memory region, or MEMDEP_WHOLE_BUFFER. */
    uint32_t uBufferIndex;
    uint32_t eLevel;
    uint32_t eScope;
    /* Set for memory atomics, which carry a memory-access details record. */
    uint8_t bMemDetails;
} ATOMIC_MODS;

/*
 * Appends a memory atomic of operation eOperation (an ATOMIC_OP_*) at the
 * address pair plus psAddressSrc2 (or 0). 32-bit: one destination, data and
 * compare one ARG each; 64-bit: two of each, low word first. A destination
 * that is none or unused gets a new temporary; psCompare is for
 * ATOMIC_OP_CMPXCHG only. With bRangeCheck the access is checked against
 * asStartAddress (pair) and psBufferSize. With the multicore-atomics flag the
 * atomic runs under mutex 0 between data fences. Returns the block where
 * code continues.
 */
CODEBLOCK *EmitMemAtomicInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                             uint32_t eOperation, const ATOMIC_MODS *psAtomicMods,
                             const ARG *psDest, const ARG asAddress[2], const ARG *psAddressSrc2,
                             const ARG *psCompare, const ARG *psData, bool bRangeCheck, bool b64Bit,
                             const ARG asStartAddress[2], const ARG *psBufferSize);
/* Appends the lock (bLock) or the release of mutex uMutex. */
INST *EmitMutexInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel, bool bLock,
                    uint32_t uMutex);
/* The operation code (ATOMIC_OP_*) of an atomic opcode on data of eDataFmt. */
uint32_t GetAtomicOperation(COMPILER_STATE *psState, UFOP eOpCode, UF_REGFORMAT eDataFmt);
/* The dependency of a local-memory access of order level eLevel on region uRegion: the
 * region alone when unordered, all local memory when ordered, and all buffers too when
 * sequentially consistent. */
void AddLocalMemDependency(COMPILER_STATE *psState, INST *psInst, uint32_t eLevel,
                           uint32_t uRegion);
/* Appends an ILMATOM of eOperation on the local-memory word psElement indexed by psIndex
 * (in words); the old value goes to psResult when given. psCompare is for
 * ATOMIC_OP_CMPXCHG only. */
INST *EmitLocalMemAtomic(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOperation,
                         const ATOMIC_MODS *psAtomicMods, const ARG *psResult, const ARG *psElement,
                         const ARG *psIndex, const ARG *psData, const ARG *psCompare);
/* Local memory, the operand's region and the instruction's memory order. */
ATOMIC_MODS GetLocalMemAtomicMods(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst,
                                  const UNIFLEX_REGISTER *psLMArg);
/* The region element of channel uChan of a local-memory operand (through its swizzle with
 * bUseSwizzle) and its word index (immediate 0 when not indexed). */
void GetLocalMemAtomicAddress(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                              const UNIFLEX_REGISTER *psAtomVar, uint32_t uChan, bool bUseSwizzle,
                              ARG *psElement, ARG *psIndex);
/* The 64-bit address of a memory atomic: buffer base plus the operand's offset, or the
 * low word in source 1 and the high word in source 0. */
void GetMemAtomicAddress(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_INPUT_INST *psInst, ARG asAddress[2]);
/* An image atomic, skipped where the out-of-bounds predicate (none: never) is true, or false
 * when !bSkipWhenTrue. Returns the block where code continues. */
CODEBLOCK *EmitAtomicWithOOBCheck(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOperation,
                                  const ARG *psDest, const ARG asAddress[2], const ARG *psData,
                                  const ARG *psCompare, const ARG *psOOBPredicate,
                                  bool bSkipWhenTrue, bool b64Bit);

/* ---- Vertex-output writes (uvsw.cpp) ---- */

/* A write of psValue to element uConstOffset of the output array (or, with psComputedOffset,
 * at that offset plus the constant), right after psInsertAfterInst or at the start of the
 * block; a call or special block writes at the start of its successor. */
INST *EmitVertexOutputWrite(COMPILER_STATE *psState, CODEBLOCK *psInsertBlock,
                            INST *psInsertAfterInst, const ARG *psValue, uint32_t uOutArray,
                            uint32_t uConstOffset, const ARG *psComputedOffset);
/* The write of destination uDefDestIdx of psDefInst (of a move: its source) to element
 * uElement, right after it and under its predicate where it has no old value. */
INST *EmitVertexOutputWriteAfterDef(COMPILER_STATE *psState, INST *psDefInst, uint32_t uDefDestIdx,
                                    uint32_t uOutArray, uint32_t uElement);
/* Whether the value is computed inside a loop (a PHI: one of its sources is). */
bool IsDefInLoop(COMPILER_STATE *psState, INST *psInst);
/* Geometry programs: every emit reads and writes each element of the output array. */
void SetEmitOutputArray(COMPILER_STATE *psState, uint32_t uOutArray);

/* ---- Subgroup operations (subgroup.cpp) ---- */

/* The combining instruction of a subgroup arithmetic opcode for a data type (float 0, unsigned
 * 1, signed 2) and bit-width type (8, 16, 32 bits: 0, 1, 2). */
uint32_t GetSubgroupArithOpcode(COMPILER_STATE *psState, UFOP eOp, uint32_t eDataType,
                                uint32_t eBitwidthType);
/* The per-instance result (and, at 64 bits, the accumulator's low word) of channel uChan
 * copied from the accumulator, under psPred when given. */
void EmitSubgroupResultCopy(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uAccMask,
                            uint32_t uPerInstMask, uint32_t uBitWidth, uint32_t uChan,
                            const ARG *psPred, const ARG *asAcc, const ARG *asDest);

/* ---- Tessellation (tessellation.cpp) ---- */

/* The tessellation state of a hull or domain program, at the start of its conversion. */
void InitTessState(COMPILER_STATE *psState);
/* A 32-bit load or store of patch memory at asAddress + static + dynamic byte offset. */
INST *EmitPatchMemoryAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bLoad,
                            int32_t iStaticOffset, const ARG *psData, const ARG asAddress[2],
                            const ARG *psDynamicOffset, uint32_t eBufferType);
/* Hull programs, at the end: the factors copied to patch memory when they
 * live in temporaries, then written to the tessellator's slots. */
void EmitTessFactorWrites(COMPILER_STATE *psState);
/* Hull programs, last: a fence over control-point and patch-constant memory. */
void EmitHullPatchDataFence(COMPILER_STATE *psState, CODEBLOCK *psExit);
/* IIDXLOAD psData <- element uStaticElement (indexed by psIndex) of the patch
 * array, or IIDXSTORE of psData into it. */
void EmitPatchRegisterAccess(COMPILER_STATE *psState, uint32_t uPatchArray, CODEBLOCK *psBlock,
                             bool bLoad, uint32_t uStaticElement, const ARG *psData,
                             const ARG *psIndex);
/* Where control point psCP (its number plus its relative index) starts: an
 * element index of the patch array in local-memory form (hull programs;
 * times 4 when asked, the high word uninitialised), else a byte address in
 * patch memory. */
void ComputeControlPointBase(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG asBase[2],
                             bool bLocalMemForm, const UNIFLEX_REGISTER *psCP, bool bTimes4);
/* Reads or writes dword (psAttrib + uStaticOffset) of control point psCP;
 * domain programs only read. */
void AccessControlPointData(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psData,
                            bool bLocalMemForm, const UNIFLEX_REGISTER *psCP,
                            const UNIFLEX_REGISTER *psAttrib, uint32_t uStaticOffset, bool bLoad);
/* The same at a position the program computed (ComputeControlPointBase's
 * pair, in bytes). */
void AccessPatchDataAt(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psData,
                       bool bLocalMemForm, const ARG asPosition[2], uint32_t uStaticOffset,
                       bool bLoad);

/* ---- Iteration instructions (iteration.cpp) ---- */

#define KVT_QLU_COEFFICIENT_SET_SIZE COEFFICIENT_SET_SIZE
/* The W plane of a perspective-correct iteration. */
#define FITERATION_WCOEFF_ARG_START 5u
#define ITERATION_MAX_REPEAT 16u
/* Sample-location modes; any other evaluates at the pixel centre. */
#define ITERATION_MODE_SAMPLE 1u
#define ITERATION_MODE_CENTROID 2u
/* Register-group priority of the registers an iteration needs adjacent. */
#define REGISTER_GROUP_PRIORITY_ITERATION 3u

/* What two iterations must share to be joined. */
typedef struct _ITERATION_KEY {
    bool bPerspective;
    uint32_t uMode;
    uint8_t bFlag;
    uint32_t uWord;
    uint8_t bF16Dest;
    const ARG *psWCoeffs; /* NULL unless perspective-correct */
    const ARG *apsShared[3];
} ITERATION_KEY;

void GetIterationParams(COMPILER_STATE *psState, const INST *psInst, ITERATION_KEY *psKey);
ARG *GetIterationFirstCoeffArg(COMPILER_STATE *psState, INST *psInst);
bool IterationsCompatible(COMPILER_STATE *psState, const INST *psA, const INST *psB);
bool IsSingleF16Iteration(COMPILER_STATE *psState, const INST *psItr);
/* psFrom's coefficient sets move to psTo from set uPosition on. */
void AppendIterationCoeffs(COMPILER_STATE *psState, INST *psTo, uint32_t uPosition, INST *psFrom);
/* Whether psSecond can join psFirst: compatible, at most 16 sets, and
 * consecutive coefficient and destination registers. */
bool CanAppendIteration(COMPILER_STATE *psState, const INST *psFirst, const INST *psSecond);
/* Joins two single-set iterations into psDest (psLow or psHigh): psLow's set
 * first, psHigh's second, their coefficients then required adjacent. */
void CombineLowHighIterations(COMPILER_STATE *psState, INST *psDest, INST *psLow, INST *psHigh);
/* Whether psB can become the second set of psA: compatible, and psB's
 * coefficients may follow psA's in registers. */
bool TryGroupIterationPair(COMPILER_STATE *psState, const INST *psA, const INST *psB);
/* Block callback of the F16 vectorisation: joins pairs of single F16
 * iterations whose results the F16 replacement (pvSet, an F16_REPLACE_SET)
 * can read as the halves of one register. */
void PairF16Iterations(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvSet);
/* Block callback: joins runs of iterations that CanAppendIteration allows. */
void MergeConsecutiveIterations(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
/* Instruction callback: removes an instruction whose one result is unused. */
void RemoveInstIfDestUnused(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
void GetPixelCentrePosition(COMPILER_STATE *psState, ARG *psX, ARG *psY);
/* psDest = A·X + (B·Y + C), times W when given, before psBefore. */
void EmitPlaneEquation(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG *psX,
                       const ARG *psY, const ARG *psA, const ARG *psB, const ARG *psC,
                       const ARG *psW, const ARG *psDest);
/* Replaces an iteration by the arithmetic of its plane equations. */
void ExpandIterationToPlaneEquation(COMPILER_STATE *psState, INST *psIterInst, bool bWByArithmetic);
/* The sample position of a centroid iteration with ITERATION_TIR. */
void EmitTIRSamplePosition(COMPILER_STATE *psState, const INST *psIter, ARG *psX, ARG *psY);

/* ---- Pixel outputs (icvt_pixel.cpp) ---- */

/* The special input value (UFREG_TYPE_MISC) of the fragment position. */
#define UF_MISC_POSITION 0u
#define PIXELSHADER_INPUT_KIND_POSITION_W ((uint32_t)UNIFLEX_ITERATION_TYPE_POSITION_W)

/* The pixel outputs of a pixel program. */
typedef struct _PIXEL_OUTPUT_STATE {
    /* The colour outputs: output o channel c is temporary base + 4o + c; one
     * bit per channel of the 64 in the written and read masks. */
    uint32_t uColourOutputBase;
    uint64_t uColourChannelsWritten;
    uint64_t uColourChannelsRead;
    /* The 8 temporaries that stand for the hardware output registers. */
    uint32_t uHwPixelOutputTempReg;
    /* Depth, stencil reference and coverage mask: QLU_REGTYPE_DUMMY until used. */
    ARG sZOutput;
    ARG sStencilRef;
    ARG sCoverageMask;
    uint8_t bDepthWritten;
    uint8_t bCoverageWritten;
    uint8_t bStencilWritten;
    uint8_t bDiscardPresent; /* set by the discard conversion */
    uint8_t bEarlyDepthFeedback;
    uint8_t bFeedbackFlag;        /* copied into the feedback instruction */
    uint32_t uFeedbackStateArray; /* QLU_UNDEF until the first feedback */
} PIXEL_OUTPUT_STATE;

/* Records that unreachable code writes depth, coverage or stencil. */
void NotePixelOutputWritten(COMPILER_STATE *psState, uint32_t uOutput);
/* The loads (bLoad) at the start or the stores at the end of the main program. */
void TransferPixelOutputs(COMPILER_STATE *psState, bool bLoad);
/* Appends the feedback of stencil, coverage and depth to psBlock. */
INST *EmitPixelFeedback(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bStencil,
                        const ARG *psStencil, bool bCoverage, const ARG *psCoverage, bool bDepth,
                        const ARG *psDepth);
/* Source 3 and destination 1 of a feedback instruction become the feedback state. */
void AttachFeedbackState(COMPILER_STATE *psState, INST *psFeedbackInst);
/* A new tile-buffer load (ILD) or tiled store (ISTTILED) at a tile-buffer offset. */
INST *EmitTileBufferAccess(COMPILER_STATE *psState, uint32_t eOpcode, uint32_t uOutputOffset,
                           bool bDouble);
/* A tiled store of one (or, with uSecondTemp, two) temporaries, predicated
 * on the mask value being non-zero, before psBefore (at the end without). */
INST *EmitTiledStore(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                     const ARG *psMaskValue, const ARG asAddress[2], const ARG *psBufferReg,
                     uint32_t uOffset, uint32_t uFirstTemp, uint32_t uSecondTemp);
void FreePixelOutputState(COMPILER_STATE *psState);

/* Conversion-side passes of the compile pipeline. */
/* Indexable temporary arrays that fit the temporaries limit, or are forced, become register arrays.
 */
void PlaceTempArraysInRegisters(COMPILER_STATE *psState);
/* Indexable arrays of constants become constant ranges. */
void ReplaceConstTempArrays(COMPILER_STATE *psState);
/* Removes the array accesses whose array no longer exists. */
void RemoveDeadTempArrayAccesses(COMPILER_STATE *psState);
/* Remaining array accesses become scratch-memory loads and stores. */
void ConvertTempArraysToMemory(COMPILER_STATE *psState);
/* Forced register arrays become SSA temporaries; true when any did. */
bool ConvertForcedTempArraysToSSA(COMPILER_STATE *psState);
/* (temparray.cpp) data = element[index x uStride] (load) or the reverse,
 * before psBefore. */
INST *EmitArrayElementCopy(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                           INST *psBefore, const ARG *psData, const ARG *psElement,
                           const ARG *psIndex, uint32_t uStride, bool bLoad);
/* Frees array uArray's record and register array; its slot becomes NULL. */
void FreeTempArray(COMPILER_STATE *psState, uint32_t uArray);
/* Removes and frees every store to array uArray. */
void RemoveTempArrayStores(COMPILER_STATE *psState, uint32_t uArray);
/* Loads of array uArray read register array uRegArray from element
 * uDisplacement on instead. */
void RedirectTempArrayLoads(COMPILER_STATE *psState, uint32_t uArray, uint32_t uRegArray,
                            uint32_t uDisplacement);
/* The order in which arrays without a fixed store word are placed: the variable-length array
 * last, then the one with more local atomics first, then the lower array number first. */
int CompareArraysForPlacement(bool bAVariable, uint32_t uAUses, uint32_t uAArray, bool bBVariable,
                              uint32_t uBUses, uint32_t uBArray);
/* The 64-bit scratch base of local memory in a program kind, made on first use. */
void GetProgramScratchBase(COMPILER_STATE *psState, COMPUTESHADER_STATE *psCS, uint32_t eProgram,
                           ARG asBase[2]);
/* A load into, or store from, uCount registers at asAddress in local memory's scratch block,
 * before psBefore (the block's end when NULL). */
void EmitLocalMemoryAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psModel,
                           INST *psBefore, bool bStore, uint32_t uCount, const ARG *asRegs,
                           const ARG asAddress[2]);
/* The coefficient-update program of a compute program. */
void CreateCoeffUpdateProgram(COMPILER_STATE *psState);
/* Vertex outputs of geometry programs. */
void ConvertGeometryShaderOutputs(COMPILER_STATE *psState);
/* Vertex outputs of the other vertex-generating programs. */
void ConvertVertexShaderOutputs(COMPILER_STATE *psState);
/* Compacts the pixel-shader inputs. */
void CompactPixelShaderInputs(COMPILER_STATE *psState);
/* Gives pixel-shader inputs their coefficient registers. */
void AssignCoefficientRegisters(COMPILER_STATE *psState);
/* The iteration block callback over every block. */
void MergeIterationsInBlocks(COMPILER_STATE *psState);

/* ---- Float, general and integer instructions (icvt_f32.cpp, icvt_i32.cpp) ---- */

/* The predicate, precise flags and low-precision mark of the instruction
 * computing channel uChan of the destination. */
void SetChannelInstFlags(COMPILER_STATE *psState, INST *psInst,
                         const UNIFLEX_INPUT_INST *psInputInst, uint32_t uChan);

/* Where the instruction of each channel writes: the destination, or, when
 * the destination is also a source, a temporary copied once all channels
 * have read their sources. */
typedef struct _CHANNEL_WRITER {
    const UNIFLEX_INPUT_INST *psInputInst;
    bool bOverlap;
    ARG asTemp[VECTOR_LENGTH];
} CHANNEL_WRITER;
/* Every written destination channel = asTemp[channel], under its predicate. */
void MoveChannelTempsToDest(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                            const UNIFLEX_INPUT_INST *psInputInst, const ARG *asTemp);
void InitChannelWriter(CHANNEL_WRITER *psWriter, const UNIFLEX_INPUT_INST *psInputInst,
                       bool bOverlap);
void GetChannelDest(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx, CHANNEL_WRITER *psWriter,
                    uint32_t uChan, ARG *psDest);
void FinishChannelWrites(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const CHANNEL_WRITER *psWriter);

/* The opcodes that the float and the integer dispatchers send to the same
 * converter; false for any other. */
bool ConvertSharedFamilyInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                             const UNIFLEX_INPUT_INST *psInputInst);
void ConvertFloatALUInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const UNIFLEX_INPUT_INST *psInputInst);
void ConvertBitwiseInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInputInst);
void ConvertMOVCB(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInputInst);
void ConvertSAVEMASK(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psInputInst);
void MoveSampleResults(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInputInst);
/* A one-source float instruction into temporary uTemp carrying the modifier. */
void EmitFloatUnaryToTemp(COMPILER_STATE *psState, uint32_t eOpcode, CODEBLOCK *psBlock,
                          uint32_t uTemp, const ARG *psSrc, const SOURCE_MODIFIER *psTempSrcMod,
                          bool bLowp);

/* Comparisons, conditional moves and discard. */
void ConvertCMPAndMOVCBIT(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                          const UNIFLEX_INPUT_INST *psInputInst);
void ConvertSETP(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                 const UNIFLEX_INPUT_INST *psInputInst);
void ConvertDiscard(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInputInst);
/* Predicate uPredicate = channel uChan of A compared with B under the Uniflex
 * comparison uCompOp, guarded by psGuard (QLU_REGTYPE_DUMMY: unguarded). */
void EmitFloatCompareToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPredicate,
                                 uint32_t uCompOp, const UNIFLEX_REGISTER *psSrc1,
                                 const UNIFLEX_REGISTER *psSrc2, uint32_t uChan, const ARG *psGuard,
                                 bool bGuardNegate);
/* The same with an intermediate test type into any predicate argument. */
void EmitFloatTestToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psPredDest,
                              uint32_t eTestType, const UNIFLEX_REGISTER *psSrc1,
                              const UNIFLEX_REGISTER *psSrc2, uint32_t uChan, const ARG *psGuard,
                              bool bGuardNegate);
/* Appends the discard of the pixels where *psSurvive is false and moves
 * *ppsBlock on to the block after it. */
void EmitDiscard(COMPILER_STATE *psState, CODEBLOCK **ppsBlock, const ARG *psSurvive);

/* Integer operands, comparisons and small builders. */
void ConvertIntSourceChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                             const UNIFLEX_REGISTER *psSource, uint32_t uChan, ARG *psArg,
                             UF_REGFORMAT eFormat);
/* Sets uChansPerSrc arguments per Uniflex source, from uFirstArg on: the
 * consecutive channels from each source's X selector, running on into the
 * following registers, each read as an integer source. */
void SetDotSourcesFromChannels(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                               const UNIFLEX_INPUT_INST *psInputInst, INST *psInst,
                               uint32_t uFirstUfSrc, uint32_t uFirstArg, uint32_t uSrcCount,
                               uint32_t uChansPerSrc);
void NegateIntegerOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psSrc,
                          UF_REGFORMAT eFormat, ARG *psOut);
void AbsIntegerOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psSrc,
                       UF_REGFORMAT eFormat, ARG *psOut);
void EmitIntTestToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                            const ARG *psPredDest, uint32_t eTestType,
                            const UNIFLEX_REGISTER *psSrcA, const UNIFLEX_REGISTER *psSrcB,
                            uint32_t uChan, const ARG *psGuard, bool bGuardNegate);
void EmitIntCompareToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                               uint32_t uPredicate, uint32_t uCompOp,
                               const UNIFLEX_REGISTER *psSrcA, const UNIFLEX_REGISTER *psSrcB,
                               uint32_t uChan, const ARG *psGuard, bool bGuardNegate);
/* The integer compare-to-predicate opcode of a format's width and signedness. */
uint32_t GetIntCompareOpcode(COMPILER_STATE *psState, UF_REGFORMAT eFormat);
void EmitIntCompare32ToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPredicate,
                                 uint32_t uCompOp, const UNIFLEX_REGISTER *psSrcA,
                                 const UNIFLEX_REGISTER *psSrcB, uint32_t uChan, const ARG *psGuard,
                                 bool bGuardNegate);
void EmitIntCompare16ToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPredicate,
                                 uint32_t uCompOp, const UNIFLEX_REGISTER *psSrcA,
                                 const UNIFLEX_REGISTER *psSrcB, uint32_t uChan, const ARG *psGuard,
                                 bool bGuardNegate);
void EmitIntCompare8ToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPredicate,
                                uint32_t uCompOp, const UNIFLEX_REGISTER *psSrcA,
                                const UNIFLEX_REGISTER *psSrcB, uint32_t uChan, const ARG *psGuard,
                                bool bGuardNegate);
void SetSourceWithModifiers(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, const ARG *psArg,
                            bool bNegate, bool bAbsolute);
/* Destination = the w-bit field at byte uByteOffset of the source, sign- or
 * zero-extended; before psBefore with its predicate, else appended. */
void EmitBitFieldExtract(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, bool bSigned,
                         uint32_t uWidth, const ARG *psSrc, uint32_t uByteOffset,
                         const ARG *psDest);
/* Replaces a 16-to-32-bit unpack by the field extraction it stands for. */
void ExpandUnpack16To32(COMPILER_STATE *psState, INST *psInst);
/* The word index of a relatively indexed source, taken from the first active
 * instance; an unused source without an index. */
void GetUniformIndexArg(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                        const UNIFLEX_REGISTER *psSource, ARG *psArg);
/* Destination channel uChan = asSrc[uSrcChan] (asSrc[uChan] for 0xFFFFFFFF). */
void WriteDestChannelFromSource(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                const UNIFLEX_REGISTER *psDest, uint32_t uPredicate, uint32_t uChan,
                                uint32_t uSrcChan, const ARG *asSrc);

/* Integer arithmetic. psPredInst, when given, supplies the channel's predicate. */
INST *EmitSmallIntArithInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, UFOP eUfOp,
                            const ARG *psDest, const UNIFLEX_INPUT_INST *psPredInst, uint32_t uChan,
                            const ARG *asSrc, const SOURCE_MODIFIER *asSrcMod, UF_REGFORMAT eFormat,
                            bool bForceSigned, bool bSaturate);
INST *EmitInt32ArithInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, UFOP eUfOp, const ARG *psDest,
                         const UNIFLEX_INPUT_INST *psPredInst, uint32_t uChan,
                         const ARG *psDestHigh, const ARG *asSrc, const SOURCE_MODIFIER *asSrcMod,
                         bool bSigned, bool bSaturate);
/* A 64-bit add or multiply-add on register pairs; a pair's negate or
 * absolute flag sits on its low word. */
INST *EmitInt64ArithInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                         const ARG asDest[2], const ARG *asSrc, uint32_t uNumSrcs,
                         const SOURCE_MODIFIER *asSrcMod);
/* asDest (pair) = A x B mod 2^64, pairs low word first. */
void EmitInt64Multiply(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG asDest[2],
                       const ARG asA[2], const ARG asB[2], bool bSigned);
INST *EmitInt64CompareInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG asSrcA[2],
                           const ARG asSrcB[2], const ARG *psDest, uint32_t eTestType,
                           bool bSigned);
void ConvertIntegerWidth(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_INPUT_INST *psPredInst, uint32_t uChan,
                         UF_REGFORMAT eDstFormat, const ARG *psDest, UF_REGFORMAT eSrcFormat,
                         const ARG *psSrc, uint32_t uByteOffset, bool bSaturate);
void ConvertIntegerArithInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                             const UNIFLEX_INPUT_INST *psInputInst);
void ConvertMOVA_INT(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psInputInst);
void ConvertDOTU8(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInputInst);
void ConvertPackUnpackInt(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                          const UNIFLEX_INPUT_INST *psInputInst);

/* ---- Pack and unpack (icvt_pack.cpp) ---- */
/* The written channels of source 0 packed into the destination registers in
 * a pack format, a register at a time, unwritten fields keeping their value. */
void ConvertPackToFormat(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const UNIFLEX_INPUT_INST *psInputInst, uint32_t eFormat, bool bScale,
                         uint32_t eRoundMode);
/* Of a pack format that packs channel by channel: channels per 32-bit register, whether its
 * channels are integers (scaled to and from floats), and its channel widths in bits
 * (PACK_NO_CHANNEL past the last). */
#define PACK_NO_CHANNEL (-1)
uint32_t GetPackFormatChansPerReg(COMPILER_STATE *psState, uint32_t eFormat);
bool IsPackFormatInteger(COMPILER_STATE *psState, uint32_t eFormat);
const int32_t *GetPackFormatWidths(COMPILER_STATE *psState, uint32_t eFormat);
/* Packs the channels of uWriteMask from asSrc into asDest (one per 32-bit
 * register), the other fields taken from asOld; before psBefore, or at the
 * block's end when it is NULL. */
void EmitPackChannels(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                      const ARG *asDest, uint32_t uWriteMask, const ARG *asSrc, const ARG *asOld,
                      uint32_t eFormat, bool bScale, uint32_t eRoundMode, bool bLowp);
/* Destination = the packed fields, with the bits of uKeepBits taken from
 * psOld (a plain move when none are kept); returns the writing instruction. */
INST *EmitMergeWithKeptBits(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                            const ARG *psDest, const ARG *psPacked, const ARG *psOld,
                            uint32_t uKeepBits);

/* The 64-bit shifts, rotate and bit search. */
void ConvertShift64(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInputInst);
void ConvertROL64(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInputInst);
void ConvertFTB64(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInputInst);
/* The shift sequence on (psLow, psHigh) by psAmount; with psPredInst the two
 * selections take its destinations' channel predicates. */
void EmitShift64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                 const UNIFLEX_INPUT_INST *psPredInst, uint32_t eMainOpcode, uint32_t eCrossOpcode,
                 const ARG *psLowDest, const ARG *psHighDest, const ARG *psLow, const ARG *psHigh,
                 const ARG *psAmount);
void EmitFindTopBit64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                      const ARG *psDest, const ARG *psLow, const ARG *psHigh);
/* 0 to 3 for a mask of the one channel X, Y, Z or W. */
uint32_t MaskToChannel(COMPILER_STATE *psState, uint32_t uMask);

/* ---- Indexable temporary arrays (temparray.cpp) ---- */

/* uFlags: the program accesses an indexable temporary array. */
#define QLU_FLAGS_INDEXABLE_TEMPS_ACCESSED 0x00000010u

/* One indexable temporary array of the program. */
struct _TEMP_VEC_ARRAY {
    uint32_t uTag;      /* the Uniflex array tag */
    uint32_t uSize;     /* 32-bit components, four per register */
    uint32_t uRegCount; /* registers in register form */
    uint32_t uLoads;
    uint32_t uStores;
    uint32_t uRegArray; /* QLU_UNDEF until placed in registers */
    uint8_t bStaticIndex;
    uint8_t bInRegs;
    uint32_t uScratchOffset; /* in dwords of the per-instance private scratch */
    uint32_t uBlockSizeInDwords;
};

/* Converters of neighbouring families: varyings evaluated at a position,
 * geometry vertex inputs, control points and blending. */
void ConvertEvalVarying(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInputInst);
void ConvertEvalVaryingCentroid(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                const UNIFLEX_INPUT_INST *psInputInst);
void ConvertMOVVI(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInputInst);
void ConvertGETVIBASE(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                      const UNIFLEX_INPUT_INST *psInputInst);
void ConvertLOADVI(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInputInst);
void ConvertGETICP(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInputInst);
void ConvertGETICPBASE(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInputInst);
void ConvertGETICP2(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInputInst);
/* SETOCP and SETOCP2. */
void ConvertSETOCP(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInputInst);
void ConvertPixelBlend(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInputInst);

#endif /* QLU_FRONTEND_ICVT_H */
