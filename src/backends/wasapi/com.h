// The COM pieces the WASAPI backend shares between its files: the class, interface and property
// identifiers it uses, and the ole32 functions reached through the context's loaded library.
#pragma once

#include "brivane.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

namespace bv::wasapi {

// Spelt out so that no import library of GUIDs is needed.
inline constexpr CLSID kClsidMMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr IID kIidIMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
inline constexpr IID kIidIAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
inline constexpr PROPERTYKEY kKeyFriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
inline constexpr PROPERTYKEY kKeyDeviceFormat = {
    {0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0};

// CoCreateInstance of the endpoint enumerator; E_NOINTERFACE when ole32 is not loaded.
HRESULT create_device_enumerator(bv_context* pContext, IMMDeviceEnumerator** ppEnumerator);
void co_task_mem_free(bv_context* pContext, void* p);
void prop_variant_clear(bv_context* pContext, PROPVARIANT* pValue);

} // namespace bv::wasapi
