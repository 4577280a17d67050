/*
 * A drive letter is mapped onto a "drive" folder inside a temporary root for the lifetime of
 * ShellTestDrive. Local and Posix give the letter form and the real form of the same relative
 * path. Folder and File create items on disk and return the letter form that the extensions are
 * given. SetRecord and Record move a SyncRecord through the item's extended attribute.
 * RecordingServices installs itself as the process-wide shell services while it lives, so two
 * instances must not overlap: the first one destroyed clears the services for both.
 */
#pragma once
// A drive letter over a plain folder for the shell extensions' tests, with
// helpers that give its items records, and a recorder of the services the
// extensions call (boxes, notifications, opened files, the folder picker).
#include "common/syncrecord/SyncRecordCodec.h"
#include "platform/ntfile/NtFile.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/shell/ShellServices.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::shellext::testing {

class ShellTestDrive {
public:
    // The letter must be free: if it cannot be defined over the folder, the constructor aborts
    // rather than letting tests run against another drive.
    explicit ShellTestDrive(char letter = 'X') : letter_(letter) {
        folder_ = root_.MakeDir("drive");
        const std::string name{letter_, ':'};
        if (!paths::DefineDosDevice(0, name, folder_))
            std::abort();
    }
    // The body runs before the members are destroyed, so the letter is removed while root_ and its
    // folder still exist.
    ~ShellTestDrive() {
        paths::DefineDosDevice(paths::DDD_REMOVE_DEFINITION, std::string{letter_, ':'}, "");
    }

    // "X:\rel" with rel in Windows form ("Phone\a.jpg").
    std::string Local(const std::string& rel) const {
        // No slashes are converted, so rel must already use backslashes.
        return std::string{letter_, ':', '\\'} + rel;
    }
    // The POSIX path of rel.
    std::string Posix(const std::string& rel) const {
        // For example, "Phone\a.jpg" becomes folder_ + "/Phone/a.jpg"; Local and Posix therefore
        // name the same item.
        std::string p = rel;
        for (char& c : p)
            if (c == '\\')
                c = '/';
        return folder_ + "/" + p;
    }
    std::string Folder(const std::string& rel) const {
        // Existing folders are accepted, so calling Folder twice with the same path is harmless.
        std::filesystem::create_directories(Posix(rel));
        return Local(rel);
    }
    std::string File(const std::string& rel, const std::string& content = "x") const {
        // Missing parent folders are created first. An existing file is overwritten. The default
        // content "x" keeps the file non-empty.
        std::filesystem::create_directories(std::filesystem::path(Posix(rel)).parent_path());
        std::ofstream(Posix(rel)) << content;
        return Local(rel);
    }
    void SetRecord(const std::string& rel, const SyncRecord& record) const {
        // The folder flag passed to ntfile comes from what is on disk, so the caller never states
        // it. A failed write aborts the test process.
        const bool folder = std::filesystem::is_directory(Posix(rel));
        const auto bytes = EncodeSyncRecord(record);
        if (ntfile::SetEa(Posix(rel), folder, SYNC_RECORD_XATTR_NAME, bytes.data(), bytes.size()) !=
            STATUS_SUCCESS)
            std::abort();
    }
    // Returns nullopt when the attribute cannot be read. A stored value shorter than 1024 bytes
    // comes back padded with zeros.
    std::optional<SyncRecord> Record(const std::string& rel) const {
        const bool folder = std::filesystem::is_directory(Posix(rel));
        std::vector<std::uint8_t> v;
        if (ntfile::QueryEa(Posix(rel), folder, SYNC_RECORD_XATTR_NAME, v) != STATUS_SUCCESS)
            return std::nullopt;
        SyncRecord r;
        DecodeSyncRecord(v.data(), v.size(), r);
        return r;
    }
    const std::string& Root() const { return root_.path(); }

private:
    paths::testing::TempRoot root_;
    char letter_;
    std::string folder_;
};

// Every field not passed in stays zero, apart from the fixed ModifiedTime, so any record it makes
// is not empty.
inline SyncRecord MakeRecord(SyncRecordKind kind, std::uint32_t syncOff = 0,
                             SyncTarget target = SyncTarget::None) {
    SyncRecord r;
    r.Kind = kind;
    r.SyncOff = syncOff;
    r.SyncTarget = target;
    r.ModifiedTime = 1261748712; // 2009-12-25 13:45:12 UTC
    return r;
}

class RecordingServices final : public shell::IShellServices {
public:
    struct Box {
        std::string text, caption;
        UINT style;
    };
    std::vector<Box> boxes;
    std::vector<std::pair<LONG, std::string>> notifications;
    std::vector<std::pair<std::string, std::string>> executed;
    std::optional<std::string> pick;

    RecordingServices() { shell::SetShellServices(this); }
    ~RecordingServices() override { shell::SetShellServices(nullptr); }

    // Always answers IDOK, so code that asks for confirmation takes its OK branch.
    int MessageBox(HWND, const std::string& text, const std::string& caption, UINT style) override {
        boxes.push_back({text, caption, style});
        return shell::IDOK;
    }
    void ChangeNotify(LONG event, UINT, const std::string& path) override {
        notifications.emplace_back(event, path);
    }
    // Reports success, so callers go on as if the file had opened.
    bool Execute(const std::string& verb, const std::string& file) override {
        executed.emplace_back(verb, file);
        return true;
    }
    // Answers with pick, which is nullopt (the picker was cancelled) unless the test sets it.
    std::optional<std::string> BrowseForFolder(const std::string&) override { return pick; }
};

} // namespace kestrune::shellext::testing
