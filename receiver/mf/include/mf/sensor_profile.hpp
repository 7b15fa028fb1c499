#pragma once
// Stands in for the platform's camera sensor profiles and their collection.
// A profile is identified by its type and index and carries one filter-set
// text per stream; the stand-in keeps the texts without interpreting them,
// and tests read them back through IQuorvelSensorProfileFilters.

#include "mf/com.hpp"
#include "mf/media_type.hpp"

struct SENSORPROFILEID {
    GUID Type;
    UINT32 Index;
    UINT32 Unused;
};

struct IMFSensorProfile : IUnknown {
    static constexpr GUID iid{0x22F765D1, 0x8DAB, 0x4107, {0x84, 0x6D, 0x56, 0xBA, 0xF7, 0x22, 0x15, 0xE7}};
    virtual HRESULT GetProfileId(SENSORPROFILEID* id) noexcept = 0;
    // A second filter for the same stream replaces the first.
    virtual HRESULT AddProfileFilter(UINT32 stream_id, LPCWSTR filter_set) noexcept = 0;
    // TRUE when the stream has a filter: the stand-in does not evaluate it.
    virtual HRESULT IsMediaTypeSupported(UINT32 stream_id, IMFMediaType* type, BOOL* supported) noexcept = 0;
    virtual HRESULT AddBlockedControl(LPCWSTR control) noexcept = 0;
};

struct IMFSensorProfileCollection : IUnknown {
    static constexpr GUID iid{0xC95EA55B, 0x0187, 0x48BE, {0x93, 0x53, 0x8D, 0x25, 0x07, 0x66, 0x23, 0x51}};
    virtual DWORD GetProfileCount() noexcept = 0;
    virtual HRESULT GetProfile(DWORD index, IMFSensorProfile** profile) noexcept = 0;
    // E_INVALIDARG when a profile with the same id is already there.
    virtual HRESULT AddProfile(IMFSensorProfile* profile) noexcept = 0;
    // MF_E_NOT_FOUND when none has this id.
    virtual HRESULT FindProfile(SENSORPROFILEID* id, IMFSensorProfile** profile) noexcept = 0;
    virtual void RemoveProfileByIndex(DWORD index) noexcept = 0;
    virtual void RemoveProfile(SENSORPROFILEID* id) noexcept = 0;
};

// Only in the stand-in, answered by its profiles: the texts they were given.
struct IQuorvelSensorProfileFilters : IUnknown {
    static constexpr GUID iid{0x8B7A31C2, 0x64E5, 0x4F0D, {0xB1, 0x9E, 0x27, 0xC4, 0x50, 0xAD, 0x63, 0x8F}};
    // Task memory; MF_E_NOT_FOUND when the stream has no filter.
    virtual HRESULT GetProfileFilter(UINT32 stream_id, LPWSTR* filter_set) noexcept = 0;
    // Task memory; an empty text when the profile was made without one.
    virtual HRESULT GetConstraints(LPWSTR* constraints) noexcept = 0;
};

inline constexpr const GUID& IID_IMFSensorProfile = IMFSensorProfile::iid;
inline constexpr const GUID& IID_IMFSensorProfileCollection = IMFSensorProfileCollection::iid;
inline constexpr const GUID& IID_IQuorvelSensorProfileFilters = IQuorvelSensorProfileFilters::iid;

// `constraints` may be null.
HRESULT MFCreateSensorProfile(REFGUID type, UINT32 index, LPCWSTR constraints, IMFSensorProfile** profile) noexcept;
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection) noexcept;
