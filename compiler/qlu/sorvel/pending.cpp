/*
 * Services of the compile driver and the support routines of later phases
 * whose code is not part of the library yet. Each ends the compile with
 * UF_ERR_INTERNAL and names itself in the abort line; none pretends to
 * succeed.
 */
#include "instsupport.h"
#include "ir/instemit.h"
#include "qlu_intcode.h"
#include "qlu_pipeline.h"
#include "services.h"

/* Passes of the compile pipeline. */
QLU_STATE_SERVICE_NOT_BUILT(ExpandComparisonInsts)
QLU_STATE_SERVICE_NOT_BUILT(UpdateMemoryDependencies)
