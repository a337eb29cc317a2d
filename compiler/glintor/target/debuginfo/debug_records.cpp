/*
 * The lifetime of a kernel's exported debug records: the records, their
 * attributes and their strings belong to the compute-kernel record once the
 * export has linked them, and go with it.
 */
#include <cstdlib>

#include "qlu.h"
#include "target/writer/debug_entries.h"

void FreeUniflexDebugEntries(UNIFLEX_DIE *first)
{
	while (first != nullptr)
	{
		UNIFLEX_DIE *next = first->psNext;
		for (UNIFLEX_DIE_ATTR *attribute = first->psAttributes; attribute != nullptr;)
		{
			UNIFLEX_DIE_ATTR *following = attribute->psNext;
			if (attribute->eForm == UNIFLEX_DIE_ATTR_FORM_STRING)
			{
				std::free(attribute->u.pszString);
			}
			std::free(attribute);
			attribute = following;
		}
		std::free(first);
		first = next;
	}
}
