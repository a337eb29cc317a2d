/*
 * Stage operations of the translator classes that are declared but not
 * built yet. Each fails the compile with an internal error naming itself.
 */
#include "glsl/stages/stage_lowering_classes.h"
#include "glsl/stages/stage_translators.h"
