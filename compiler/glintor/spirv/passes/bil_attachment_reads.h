/*
 * Reads of framebuffer attachments turned into calls of the system's own
 * attachment functions (bil_attachment_reads.cpp). Each pass reports
 * whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_ATTACHMENT_READS_H
#define GLINTOR_SPIRV_PASSES_BIL_ATTACHMENT_READS_H

#include <cstdint>
#include <set>
#include <utility>

#include "spirv/bil_module.h"

class BILModule;
class BILNode;
class BILVariable;

bool rewriteInputAttachmentReads(BILModule *module);
bool rewriteDepthAttachmentReads(BILModule *module);

/* The code the depth-read function takes for the client's depth
 * attachment format; false, with the module's error set, for a format
 * without one. */
bool BILDepthFormatCode(BILModule *module, uint32_t *code);

/* The first input attachment index of an attachment variable and how many
 * consecutive ones it holds. */
std::pair<uint32_t, uint32_t> BILInputAttachmentRange(BILModule *module, const BILVariable *variable);
/* The descriptor variables (UniformConstant or TileImageEXT) an image
 * handle or texel pointer can come from: back through operand 0, stores
 * into local variables and the arguments of calls. */
void BILHandleSourceVariables(BILNode *handle, std::set<BILVariable *, BILNodeBySerial> &sources);

#endif /* GLINTOR_SPIRV_PASSES_BIL_ATTACHMENT_READS_H */
