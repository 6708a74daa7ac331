// Media Foundation declarations that the toolchain's headers lack: the second stream
// interface, the device stream attributes, the software camera interface of Windows 11 and
// the function that makes one (looked up at run time: only Windows 11 has it). Values and
// method order as the platform documents them.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfobjects.h>

// {C5BC37D6-75C7-46A1-A132-81B5F723C20F}
inline constexpr GUID IID_CorvaMFMediaStream2 = {
    0xc5bc37d6, 0x75c7, 0x46a1, {0xa1, 0x32, 0x81, 0xb5, 0xf7, 0x23, 0xc2, 0x0f}};

struct IMFMediaStream2 : public IMFMediaStream {
  virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) = 0;
};

// Stream attributes of a capture device's stream.
// GUID: the stream's category (PINNAME_VIDEO_CAPTURE for the camera's picture).
inline constexpr GUID CorvaMF_DEVICESTREAM_STREAM_CATEGORY = {
    0x2939e7b8, 0xa62e, 0x4579, {0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb, 0xba}};
// UINT32: the stream's identifier on the device.
inline constexpr GUID CorvaMF_DEVICESTREAM_STREAM_ID = {
    0x11bd5120, 0xd124, 0x446b, {0x88, 0xe6, 0x17, 0x06, 0x02, 0x57, 0xff, 0xf9}};
// UINT32: several applications may read the stream at once.
inline constexpr GUID CorvaMF_DEVICESTREAM_FRAMESERVER_SHARED = {
    0x1cb378e9, 0xb279, 0x41d4, {0xaf, 0x97, 0x34, 0xa2, 0x43, 0xe6, 0x83, 0x20}};
// UINT32: what the stream's frames are (MFFrameSourceTypes).
inline constexpr GUID CorvaMF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = {
    0x17145fd1, 0x1b2b, 0x423c, {0x80, 0x01, 0x2b, 0x68, 0x33, 0xed, 0x35, 0x88}};
inline constexpr UINT32 kCorvaMFFrameSourceTypes_Color = 0x0001;

// PINNAME_VIDEO_CAPTURE {FB6C4281-0353-11D1-905F-0000C0CC16BA}
inline constexpr GUID CorvaPINNAME_VIDEO_CAPTURE = {
    0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
// KSCATEGORY_VIDEO_CAMERA {E5323777-F976-4F5B-9B55-B94699C46E44}
inline constexpr GUID CorvaKSCATEGORY_VIDEO_CAMERA = {
    0xe5323777, 0xf976, 0x4f5b, {0x9b, 0x55, 0xb9, 0x46, 0x99, 0xc4, 0x6e, 0x44}};
// KSCATEGORY_VIDEO {6994AD05-93EF-11D0-A3CC-00A0C9223196}
inline constexpr GUID CorvaKSCATEGORY_VIDEO = {
    0x6994ad05, 0x93ef, 0x11d0, {0xa3, 0xcc, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// KSCATEGORY_CAPTURE {65E8773D-8F56-11D0-A3B9-00A0C9223196}
inline constexpr GUID CorvaKSCATEGORY_CAPTURE = {
    0x65e8773d, 0x8f56, 0x11d0, {0xa3, 0xb9, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};

// The software camera of Windows 11 (mfsensorgroup.dll).
enum CorvaMFVirtualCameraType { CorvaMFVirtualCameraType_SoftwareCameraSource = 0 };
enum CorvaMFVirtualCameraLifetime {
  CorvaMFVirtualCameraLifetime_Session = 0,
  CorvaMFVirtualCameraLifetime_System = 1,
};
enum CorvaMFVirtualCameraAccess {
  CorvaMFVirtualCameraAccess_CurrentUser = 0,
  CorvaMFVirtualCameraAccess_AllUsers = 1,
};

// {1C08A864-EF6C-4C75-AF59-5F2D68DA9563}
inline constexpr GUID IID_CorvaMFVirtualCamera = {
    0x1c08a864, 0xef6c, 0x4c75, {0xaf, 0x59, 0x5f, 0x2d, 0x68, 0xda, 0x95, 0x63}};

struct IMFCameraSyncObject;

// Only Start, Remove and Shutdown are called here; the rest keep the table's order.
struct IMFVirtualCamera : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR deviceSourceInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProperty(const void* pKey, ULONG type, const BYTE* pbData,
                                                ULONG cbData) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR entryName, LPCWSTR subkeyPath,
                                                     DWORD dwRegType, const BYTE* pbData,
                                                     ULONG cbData) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* pCallback) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** ppMediaSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID propertySet, ULONG propertyId,
                                                       ULONG propertyFlags, void* propertyPayload,
                                                       ULONG propertyPayloadLength, void* data,
                                                       ULONG dataLength, ULONG* dataWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID kseventSet, ULONG kseventId,
                                                    ULONG kseventFlags, HANDLE eventHandle,
                                                    IMFCameraSyncObject** cameraSyncObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID kseventSet, ULONG kseventId,
                                                        ULONG kseventFlags, HANDLE semaphoreHandle,
                                                        LONG semaphoreAdjustment,
                                                        IMFCameraSyncObject** cameraSyncObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

using PFN_CorvaMFCreateVirtualCamera = HRESULT(WINAPI*)(CorvaMFVirtualCameraType type,
                                                        CorvaMFVirtualCameraLifetime lifetime,
                                                        CorvaMFVirtualCameraAccess access,
                                                        LPCWSTR friendlyName, LPCWSTR sourceId,
                                                        const GUID* categories, ULONG categoryCount,
                                                        IMFVirtualCamera** virtualCamera);
