/*
 * Writes or removes the machine hive's entries for the two driver services and the extension
 * libraries' machine-wide part, with root-owned permissions on the machine folder. InstallMachine
 * and RemoveMachine both first call WritableHive, and nothing is written when it reports a
 * problem. InstallMachine stops at the first failure, so entries written before it stay in place.
 * RemoveMachine carries on past failures and reports them all in one result. When the process runs
 * as root, CloseMachineFolder is called both before and after the install writes.
 */
#include "kestrune/app/machine/MachineRegistration.h"

#include "kestrune/app/startup/DriverServices.h"
#include "platform/paths/Locations.h"
#include "platform/paths/TrustedPath.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceManager.h"
#include "platform/shell/ShellLibrary.h"
#include "platform/win/Win32Error.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::machine {

namespace {

// Masks to 32 bits so that a negative HRESULT prints as its unsigned form: -2147024891 gives
// "0x80070005". Ten characters plus the terminator fit in the buffer.
std::string Hex(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value) & 0xFFFFFFFFul);
    return text;
}

// Hands a file or folder (not a link) to root with the given mode.
void GiveToRoot(const std::string& path, mode_t mode) {
    // O_NOFOLLOW makes the open fail on a link, so links are skipped. O_NONBLOCK keeps a FIFO at
    // that path from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st {};
    // Checking and changing through the same descriptor means the object whose type was checked is
    // the one that gets changed. Failures are ignored, as they are when the open fails.
    if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        if (st.st_uid != 0 || st.st_gid != 0)
            (void)::fchown(fd, 0, 0);
        if ((st.st_mode & 07777) != mode)
            ::fchmod(fd, mode);
    }
    ::close(fd);
}

// 0 when the hive can be written; else what to end with, said on err.
int WritableHive(std::ostream& err) {
    // With a writable hive the caller may go on, and kMachineDone doubles as the zero meaning "go
    // on".
    std::string hive;
    if (RegHiveWritable(HKEY_LOCAL_MACHINE, &hive))
        return kMachineDone;
    std::string problem;
    // An untrusted path is a failure (1). A trusted but unwritable hive gets its own result (3),
    // and both results mean nothing was written.
    if (!paths::IsTrustedPath(hive, &problem)) {
        err << "kestrune-machine: the machine hive " << hive
            << " is not written: no one but root may be able to change it, and " << problem << '\n';
        return kMachineFailed;
    }
    err << "kestrune-machine: the machine hive " << hive
        << " cannot be written by this user: the driver services' entries and the shell "
           "extensions' machine-wide part were not written (the installation writes them "
           "when run as root)\n";
    return kMachineNotWritable;
}

std::unique_ptr<shell::ShellLibrary> LoadExtension(const std::string& path, std::ostream& err) {
    std::string error;
    auto lib = shell::ShellLibrary::Load(path, error);
    if (!lib)
        err << "kestrune-machine: " << error << '\n';
    return lib;
}

// Deleting a service that is not there counts as success, and so does a missing services key. This
// lets install replace an entry and remove be repeated.
bool DeleteServiceEntry(const std::string& name) {
    RegKey services;
    const LONG rc = services.Open(HKEY_LOCAL_MACHINE, services::kServicesKey, KEY_ALL_ACCESS);
    if (rc == ERROR_FILE_NOT_FOUND)
        return true;
    if (rc != ERROR_SUCCESS)
        return false;
    const LONG deleted = services.DeleteTree(name);
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

} // namespace

// Without root, chown to root would fail, so the function returns at once. A missing folder is
// left alone, because it is not there yet.
void CloseMachineFolder(std::ostream& err) {
    if (::geteuid() != 0)
        return;
    const std::string dir = paths::MachineDir();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        err << "kestrune-machine: " << dir << " is no folder\n";
        return;
    }
    // Only the folder and the hive's two files are handed over; anything else in the folder keeps
    // its owner.
    GiveToRoot(dir, 0755);
    for (const char* file : {"/hklm.db", "/hklm.db-journal"})
        GiveToRoot(dir + file, 0644);
}

int InstallMachine(const std::string& programFolder, const std::string& moduleFolder,
                   std::ostream& out, std::ostream& err) {
    // Runs before the writability check, so a folder that a user was given earlier is root's again
    // before the hive is judged.
    CloseMachineFolder(err);
    if (const int rc = WritableHive(err); rc != kMachineDone)
        return rc;
    std::string hive;
    // Called again only to get the hive's path for the messages below.
    RegHiveWritable(HKEY_LOCAL_MACHINE, &hive);

    services::ServiceManager manager;
    if (!manager.OpenManager(services::SC_MANAGER_ALL_ACCESS)) {
        err << "kestrune-machine: cannot write the services' entries in " << hive << " ("
            << GetLastError() << ")\n";
        return kMachineFailed;
    }
    // Any old entry is deleted before the new one is created, so an update points the services at
    // the new programFolder.
    for (const char* name : {startup::kFileSystemServiceName, startup::kFileDiskServiceName}) {
        services::ServiceConfig config;
        config.Name = name;
        config.DisplayName = startup::kDriverServiceDisplayName;
        config.BinaryPath = programFolder + "/" + name;
        if (!DeleteServiceEntry(name) || !manager.CreateService(config)) {
            err << "kestrune-machine: cannot write the entry of the service " << name << " in "
                << hive << " (" << GetLastError() << ")\n";
            return kMachineFailed;
        }
        out << "service " << name << ": " << config.BinaryPath << '\n';
    }
    // Goes in kExtensionLibraries order, and the first library that fails to load or install ends
    // the run.
    for (const char* file : kExtensionLibraries) {
        const std::string path = moduleFolder + "/" + file;
        auto lib = LoadExtension(path, err);
        if (!lib)
            return kMachineFailed;
        if (const HRESULT hr = lib->Install(true, "machine"); FAILED(hr)) {
            err << "kestrune-machine: the machine-wide part of " << path
                << " was not written: " << Hex(hr) << '\n';
            return kMachineFailed;
        }
        out << "extension " << path << ": its machine-wide part\n";
    }
    // Made by this process: readable by every user, written by its owner.
    CloseMachineFolder(err);
    out << "written into " << hive << '\n';
    return kMachineDone;
}

int RemoveMachine(const std::string& moduleFolder, std::ostream& out, std::ostream& err) {
    if (const int rc = WritableHive(err); rc != kMachineDone)
        return rc;
    int rc = kMachineDone;
    // A failure here does not stop the loop, so everything that can be removed still is, and rc
    // reports that at least one part failed.
    for (const char* file : kExtensionLibraries) {
        const std::string path = moduleFolder + "/" + file;
        auto lib = LoadExtension(path, err);
        if (!lib || FAILED(lib->Install(false, "machine"))) {
            err << "kestrune-machine: the machine-wide part of " << path << " was not removed\n";
            rc = kMachineFailed;
        }
    }
    for (const char* name : {startup::kFileSystemServiceName, startup::kFileDiskServiceName}) {
        if (!DeleteServiceEntry(name)) {
            err << "kestrune-machine: the entry of the service " << name << " was not removed\n";
            rc = kMachineFailed;
        }
    }
    if (rc == kMachineDone)
        out << "removed from " << paths::MachineDir() << "/hklm.db\n";
    return rc;
}

} // namespace kestrune::machine
