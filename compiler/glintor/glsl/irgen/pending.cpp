/*
 * Translator services that are declared but not built yet. Each fails the
 * compile with an internal error naming itself; the issues that build them
 * replace their bodies here.
 */
#include "passes/pending.h"
#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/translation_steps.h"
