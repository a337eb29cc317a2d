/*
 * Control-flow services whose code is not part of the library yet. Each ends
 * the compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "cfg/cfg.h"
#include "cfg/cfgpasses.h"
#include "cfg/inline.h"
#include "cfg/loopanalysis.h"
#include "cfg/reducible.h"
#include "execpred/execpred.h"
