/*
 * Stands in for a front-library function that calls a back-end internal. The
 * test that builds it expects the link against libqlu_kt4n.so to fail: only
 * the exported entry points leave the back end, and its internal archive must
 * never be linked a second time into a caller.
 */
#include "data/stack.h"

extern "C" bool ProbeCallsHiddenBackEndFunction(const QLU_STACK *psStack)
{
    return QluStackEmpty(psStack);
}
