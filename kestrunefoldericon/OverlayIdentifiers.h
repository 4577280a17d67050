#pragma once
// The three overlay identifiers: a cross on items kept out of
// synchronisation, a right triangle on files waiting to go to the phone, a
// left triangle on files waiting to come to the PC. The record is read afresh
// for every question.
#include "common/shellext/ExtensionObject.h"
#include "common/syncrecord/SyncRecord.h"
#include "platform/shell/ShellExtensions.h"

namespace kestrune::foldericon {

constexpr GUID CLSID_FolderIcon{
    0x9EDDAE1E, 0xB2CA, 0x42F8, {0xB3, 0x45, 0x51, 0x13, 0xD3, 0x94, 0x67, 0x4D}};
constexpr GUID CLSID_FileSyncToLocal{
    0xD56406D7, 0x89A8, 0x427F, {0x84, 0x1A, 0xA4, 0xA1, 0x21, 0x4B, 0x35, 0x94}};
constexpr GUID CLSID_FileSyncToRemote{
    0x1514F53F, 0x4E85, 0x4664, {0xB9, 0x63, 0x20, 0xC0, 0x50, 0xD0, 0x5B, 0xE2}};
constexpr GUID IID_IFolderIcon{
    0x7AD40FBE, 0xE2C0, 0x4FE6, {0xB3, 0xB8, 0x77, 0x4C, 0x10, 0xFA, 0x61, 0x2F}};
constexpr GUID IID_IFileSyncToLocal{
    0x17B262F8, 0x7C45, 0x440B, {0xA9, 0x9E, 0x32, 0xEA, 0x2E, 0xA2, 0x89, 0x72}};
constexpr GUID IID_IFileSyncToRemote{
    0xB6E7AF8E, 0x142B, 0x4862, {0xA4, 0x23, 0x2C, 0x52, 0x70, 0x67, 0x2B, 0xD8}};

// One overlay class: its ids, its icon and which records carry its mark.
struct FolderIconTraits {
    static constexpr const GUID& iid = IID_IFolderIcon;
    static constexpr int iconIndex = 0;
    static constexpr bool filesOnly = false;
    static bool Member(const SyncRecord& r) {
        return r.Kind == SyncRecordKind::Ignored ||
               (r.Kind != SyncRecordKind::RootFolder && r.SyncOff != 0);
    }
};
struct FileSyncToRemoteTraits {
    static constexpr const GUID& iid = IID_IFileSyncToRemote;
    static constexpr int iconIndex = 1;
    static constexpr bool filesOnly = true;
    static bool Member(const SyncRecord& r) { return r.SyncTarget == SyncTarget::Mobile; }
};
struct FileSyncToLocalTraits {
    static constexpr const GUID& iid = IID_IFileSyncToLocal;
    static constexpr int iconIndex = 2;
    static constexpr bool filesOnly = true;
    static bool Member(const SyncRecord& r) { return r.SyncTarget == SyncTarget::LocalPC; }
};

// True when the path lies on drive C (either case), decided by the path alone.
bool IsOnDriveC(const char* path);

template <class Traits>
class COverlayIdentifier final
    : public shellext::ExtensionObject<COverlayIdentifier<Traits>,
                                       shell::IShellIconOverlayIdentifier> {
public:
    static constexpr GUID kClassIid = Traits::iid;

    using shellext::ExtensionObject<COverlayIdentifier<Traits>,
                                    shell::IShellIconOverlayIdentifier>::ExtensionObject;

    HRESULT IsMemberOf(const char* path, DWORD attributes) override;
    HRESULT GetOverlayInfo(char* iconFile, int size, int* index, DWORD* flags) override;
    HRESULT GetPriority(int* priority) override;
};

using CFolderIcon = COverlayIdentifier<FolderIconTraits>;
using CFileSyncToRemote = COverlayIdentifier<FileSyncToRemoteTraits>;
using CFileSyncToLocal = COverlayIdentifier<FileSyncToLocalTraits>;

} // namespace kestrune::foldericon
