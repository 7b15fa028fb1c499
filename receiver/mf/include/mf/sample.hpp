#pragma once
// Stands in for the platform's samples, media buffers with 2-D locking and
// the pooled video sample allocator.
//
// The allocator makes NV12 samples of one 2-D buffer each, h × pitch × 3 / 2
// bytes, where the pitch is the next multiple of 64 above the width (so there
// is always padding) unless a test sets another through
// IQuorvelAllocatorPitch (smaller than the width too, to show a writer that
// checks it). Every buffer starts filled with
// `padding_byte`, so a writer that strays past the width shows. The pool
// holds the count given to InitializeSampleAllocator; a sample goes back to
// it when its last reference is released. AllocateSample gives
// MF_E_NOT_INITIALIZED before initialisation or after uninitialisation, and
// MF_E_SAMPLEALLOCATOR_EMPTY while every sample is out.

#include "mf/media_type.hpp"

struct IMFMediaBuffer : IUnknown {
    static constexpr GUID iid{0x045FA593, 0x8799, 0x42B8, {0xBC, 0x8D, 0x89, 0x68, 0xC6, 0x45, 0x35, 0x07}};
    // The bytes as they lie in memory (a 2-D buffer's rows with their padding).
    virtual HRESULT Lock(BYTE** data, DWORD* max_length, DWORD* current_length) noexcept = 0;
    virtual HRESULT Unlock() noexcept = 0;
    virtual HRESULT GetCurrentLength(DWORD* length) noexcept = 0;
    virtual HRESULT SetCurrentLength(DWORD length) noexcept = 0;
    virtual HRESULT GetMaxLength(DWORD* length) noexcept = 0;
};

struct IMF2DBuffer : IUnknown {
    static constexpr GUID iid{0x7DC9D5F9, 0x9ED9, 0x44EC, {0x9B, 0xBF, 0x06, 0x00, 0xBB, 0x58, 0x9F, 0xBB}};
    virtual HRESULT Lock2D(BYTE** scanline0, LONG* pitch) noexcept = 0;
    // MF_E_INVALIDREQUEST when not locked.
    virtual HRESULT Unlock2D() noexcept = 0;
    // Only while locked.
    virtual HRESULT GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) noexcept = 0;
    virtual HRESULT IsContiguousFormat(BOOL* contiguous) noexcept = 0;
    // The picture without padding: width × height × 3 / 2.
    virtual HRESULT GetContiguousLength(DWORD* length) noexcept = 0;
    virtual HRESULT ContiguousCopyTo(BYTE* destination, DWORD length) noexcept = 0;
    virtual HRESULT ContiguousCopyFrom(const BYTE* source, DWORD length) noexcept = 0;
};

enum MF2DBuffer_LockFlags {
    MF2DBuffer_LockFlags_LockTypeMask = 0x3,
    MF2DBuffer_LockFlags_Read = 0x1,
    MF2DBuffer_LockFlags_Write = 0x2,
    MF2DBuffer_LockFlags_ReadWrite = 0x3,
};

struct IMF2DBuffer2 : IMF2DBuffer {
    static constexpr GUID iid{0x33AE5EA6, 0x4316, 0x436F, {0x8D, 0xDD, 0xD7, 0x3D, 0x22, 0xF8, 0x29, 0xEC}};
    // `buffer_start` and `length` span all bytes of the buffer, padding included.
    virtual HRESULT Lock2DSize(MF2DBuffer_LockFlags flags, BYTE** scanline0, LONG* pitch, BYTE** buffer_start,
                               DWORD* length) noexcept = 0;
    virtual HRESULT Copy2DTo(IMF2DBuffer2* destination) noexcept = 0;
};

struct IMFSample : IMFAttributes {
    static constexpr GUID iid{0xC40A00F2, 0xB93A, 0x4D80, {0xAE, 0x8C, 0x5A, 0x1C, 0x63, 0x4F, 0x58, 0xE4}};
    virtual HRESULT GetSampleFlags(DWORD* flags) noexcept = 0;
    virtual HRESULT SetSampleFlags(DWORD flags) noexcept = 0;
    // MF_E_NO_SAMPLE_TIMESTAMP / MF_E_NO_SAMPLE_DURATION while unset.
    virtual HRESULT GetSampleTime(LONGLONG* time) noexcept = 0;
    virtual HRESULT SetSampleTime(LONGLONG time) noexcept = 0;
    virtual HRESULT GetSampleDuration(LONGLONG* duration) noexcept = 0;
    virtual HRESULT SetSampleDuration(LONGLONG duration) noexcept = 0;
    virtual HRESULT GetBufferCount(DWORD* count) noexcept = 0;
    virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) noexcept = 0;
    // With one buffer, that buffer; the stand-in does not join several (E_NOTIMPL).
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) noexcept = 0;
    virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) noexcept = 0;
    virtual HRESULT RemoveBufferByIndex(DWORD index) noexcept = 0;
    virtual HRESULT RemoveAllBuffers() noexcept = 0;
    virtual HRESULT GetTotalLength(DWORD* length) noexcept = 0;
    virtual HRESULT CopyToBuffer(IMFMediaBuffer* destination) noexcept = 0;
};

struct IMFVideoSampleAllocator : IUnknown {
    static constexpr GUID iid{0x86CBC910, 0xE533, 0x4751, {0x8E, 0x3B, 0xF1, 0x9B, 0x5B, 0x80, 0x6A, 0x03}};
    // Accepted and ignored: there is no GPU here.
    virtual HRESULT SetDirectXManager(IUnknown* manager) noexcept = 0;
    virtual HRESULT UninitializeSampleAllocator() noexcept = 0;
    // `type` needs MF_MT_FRAME_SIZE (even, non-zero sizes) and subtype NV12;
    // anything else gives MF_E_INVALIDMEDIATYPE.
    virtual HRESULT InitializeSampleAllocator(DWORD count, IMFMediaType* type) noexcept = 0;
    virtual HRESULT AllocateSample(IMFSample** sample) noexcept = 0;
};

struct IMFVideoSampleAllocatorEx : IMFVideoSampleAllocator {
    static constexpr GUID iid{0x545B3A48, 0x3283, 0x4F62, {0x86, 0x6F, 0xA6, 0x2D, 0x8F, 0x59, 0x8F, 0x9F}};
    // The pool holds `maximum` samples; the attributes are ignored.
    virtual HRESULT InitializeSampleAllocatorEx(DWORD initial, DWORD maximum, IMFAttributes* attributes,
                                                IMFMediaType* type) noexcept = 0;
};

// Only in the stand-in: the row pitch of the buffers the next initialisation
// makes (0: the next multiple of 64 above the width).
struct IQuorvelAllocatorPitch : IUnknown {
    static constexpr GUID iid{0x5E0C4B1A, 0x7D2F, 0x4C8E, {0x9A, 0x61, 0x2B, 0x3D, 0x8E, 0x47, 0xF0, 0x19}};
    virtual HRESULT SetRowPitch(UINT32 pitch) noexcept = 0;
};

inline constexpr const GUID& IID_IMFMediaBuffer = IMFMediaBuffer::iid;
inline constexpr const GUID& IID_IMF2DBuffer = IMF2DBuffer::iid;
inline constexpr const GUID& IID_IMF2DBuffer2 = IMF2DBuffer2::iid;
inline constexpr const GUID& IID_IMFSample = IMFSample::iid;
inline constexpr const GUID& IID_IMFVideoSampleAllocator = IMFVideoSampleAllocator::iid;
inline constexpr const GUID& IID_IMFVideoSampleAllocatorEx = IMFVideoSampleAllocatorEx::iid;

// An empty sample with no buffers.
HRESULT MFCreateSample(IMFSample** sample) noexcept;
HRESULT MFCreateVideoSampleAllocatorEx(REFIID riid, void** allocator) noexcept;

namespace quorvel::mf {
// What every allocated buffer is filled with before anyone writes to it.
inline constexpr std::uint8_t padding_byte = 0xCD;
}  // namespace quorvel::mf
