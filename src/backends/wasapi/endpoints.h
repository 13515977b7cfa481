// Endpoint enumeration and device information of the WASAPI backend.
#pragma once

#include "brivane.h"

#include <windows.h>

#include <mmdeviceapi.h>
#include <mmreg.h>

#include <cstddef>

namespace bv::wasapi {

bv_result enumerate_devices(bv_context* pContext, bv_device_enum_proc callback, void* pUserData);
bv_result get_device_info(bv_context* pContext, bv_device_type deviceType,
                          const bv_device_id* pDeviceID, bv_device_info* pInfo);

// The endpoint of an id, or the default endpoint of the direction for a null id (capture for
// capture, render for every other type). Failures are posted as errors.
HRESULT open_endpoint(bv_context* pContext, bv_device_type deviceType,
                      const bv_device_id* pDeviceID, IMMDevice** ppDevice);
// The endpoint's friendly name in UTF-8; left as it is when the name cannot be read.
void read_friendly_name(bv_context* pContext, IMMDevice* pDevice, char* pName, size_t nameSize);
// The endpoint's id; zero when it cannot be read or stored.
void endpoint_id(bv_context* pContext, IMMDevice* pDevice, bv_device_id* pId);
// The endpoint's device format (the exclusive-mode format of its engine), bounded by the size
// the property gives. Posts nothing.
enum class device_format_read { ok, no_store, no_value };
device_format_read read_device_format(bv_context* pContext, IMMDevice* pDevice,
                                      WAVEFORMATEXTENSIBLE* pFormat);

// Copies an endpoint id into a device id: BV_ERROR, and the id left empty, for one longer than
// 63 UTF-16 units.
bv_result copy_endpoint_id(const wchar_t* pEndpointId, bv_device_id* pId);

} // namespace bv::wasapi
