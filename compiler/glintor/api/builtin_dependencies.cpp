/*
 * The built-in dependency map (builtin_dependencies.h). Sub-group ids and
 * masks are computed from the lane's place in its hardware group, the
 * object-space ray values from the world-space ones and the instance, and
 * the compute ids from the local id and the workgroup id.
 */
#include "api/builtin_dependencies.h"

#include "spirv/spirv_numbers.h"

namespace
{

BILBuiltInDependencyMap BuildDependencyMap()
{
	BILBuiltInDependencyMap map = {
		{BILBuiltInSamplePosition, {BILBuiltInSampleId}},
		{BILBuiltInSubgroupId, {BILBuiltInLocalInvocationIndex}},
		{BILBuiltInGlobalInvocationId, {BILBuiltInLocalInvocationId, BILBuiltInWorkgroupId}},
		{BILBuiltInLocalInvocationIndex, {BILBuiltInLocalInvocationId}},
		{BILBuiltInSubgroupLocalInvocationId, {BILOwnInstanceNum}},
		{BILBuiltInObjectRayDirectionKHR, {BILBuiltInWorldRayDirectionKHR, BILBuiltInInstanceId}},
		{BILBuiltInObjectRayOriginKHR, {BILBuiltInWorldRayOriginKHR, BILBuiltInInstanceId}},
		{BILBuiltInObjectToWorldKHR, {BILBuiltInInstanceId}},
		{BILBuiltInWorldToObjectKHR, {BILBuiltInInstanceId}},
		{BILBuiltInInstanceCustomIndexKHR, {BILBuiltInInstanceId}},
	};
	for (int32_t mask : {BILBuiltInSubgroupEqMask, BILBuiltInSubgroupGeMask, BILBuiltInSubgroupGtMask,
	                     BILBuiltInSubgroupLeMask, BILBuiltInSubgroupLtMask})
	{
		map[mask] = {BILOwnInstanceNum};
	}
	return map;
}

/* Filled while the library loads, before any compile can ask. */
const BILBuiltInDependencyMap s_dependencies = BuildDependencyMap();

} // namespace

const BILBuiltInDependencyMap &BuiltInDependencyMap()
{
	return s_dependencies;
}
