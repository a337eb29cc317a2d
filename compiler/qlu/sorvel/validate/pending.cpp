/*
 * Fix-up services whose code is not part of the library yet. Each ends the
 * compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "check.h"
#include "validate/validate.h"

QLU_STATE_SERVICE_NOT_BUILT(RewriteAccumBufferOutputsTogether)
