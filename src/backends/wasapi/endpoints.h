// Endpoint enumeration and device information of the WASAPI backend.
#pragma once

#include "brivane.h"

#include <windows.h>

#include <mmdeviceapi.h>

namespace bv::wasapi {

bv_result enumerate_devices(bv_context* pContext, bv_device_enum_proc callback, void* pUserData);
bv_result get_device_info(bv_context* pContext, bv_device_type deviceType,
                          const bv_device_id* pDeviceID, bv_device_info* pInfo);

// Copies an endpoint id into a device id: BV_ERROR, and the id left empty, for one longer than
// 63 UTF-16 units.
bv_result copy_endpoint_id(const wchar_t* pEndpointId, bv_device_id* pId);

} // namespace bv::wasapi
