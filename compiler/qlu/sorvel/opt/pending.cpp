/*
 * Optimisation services whose code is not part of the library yet. Each ends
 * the compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "compiler_state.h"
#include "ir/fixedreg.h"
#include "opt/arithsimp.h"
#include "opt/cse.h"
#include "opt/dce.h"
#include "opt/f16replace.h"
#include "opt/fop.h"
#include "opt/fopform.h"
#include "opt/fopvec.h"
#include "opt/intsimp.h"
#include "opt/iselect.h"
#include "opt/liveset.h"
#include "opt/moveelim.h"
#include "opt/movhw.h"
#include "opt/optpasses.h"
#include "opt/packsimp.h"
#include "opt/phisimp.h"
#include "opt/precise.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "opt/simplifiers.h"
#include "opt/ssa.h"
#include "opt/switch_element.h"
