/* The shared deliverables are made of their internal static library alone. */
typedef int kt4n_empty_translation_unit;
