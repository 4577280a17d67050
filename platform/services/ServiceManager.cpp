/*
 * Implements the service manager on the registry and the service files. OpenManager must succeed
 * first: open_ gates every other call, and canCreate_ records whether CreateService may write.
 * CreateService writes the entry key and its values under kServicesKey. StartService reads
 * ImagePath, checks the program, spawns it detached and polls the pid file's lock until the new
 * process holds it or ends. QueryStatus combines the lock with the status file to give a state.
 * Failures set the Win32 error through Fail and return FALSE.
 */
#include "platform/services/ServiceManager.h"

#include "platform/paths/Locations.h"
#include "platform/paths/TrustedPath.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceFiles.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace kestrune::services {

namespace {

// Reported as the exit code of a service that has neither a status file nor a lock.
constexpr DWORD ERROR_SERVICE_NEVER_STARTED = 1077;

// The name must already have passed IsValidServiceName, so it adds exactly one level under the
// services key.
std::string EntryKey(const std::string& name) {
    return std::string(kServicesKey) + "\\" + name;
}

// Every failure path in this file returns through here, so the last error and FALSE go together.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Launches program detached: a session of its own, default signal
// dispositions and an empty signal mask, no descriptor of this process but
// the three standard ones (input from /dev/null, output to log).
pid_t SpawnDetached(const std::string& program, const std::string& log) {
    process::SpawnOptions options;
    // Input comes from nothing, and both outputs are appended to one log, so each start adds to
    // the log rather than replacing it.
    options.in = process::Stream::Null();
    options.out = process::Stream::AppendTo(log);
    options.err = process::Stream::SameAsStdout();
    // newSession puts the service outside the starter's session, which the tests check with
    // getsid.
    options.newSession = true;
    // StartService treats a negative result as failure and reads errno for the reason.
    return process::Spawn({program}, options);
}

} // namespace

BOOL ServiceManager::OpenManager(DWORD access) {
    RegKey key;
    // Only the SC_MANAGER_CREATE_SERVICE bit decides write access. SC_MANAGER_ALL_ACCESS (0xF003F)
    // includes it; SC_MANAGER_CONNECT does not.
    const bool write = (access & SC_MANAGER_CREATE_SERVICE) != 0;
    // Asking to write creates the services key when it is missing. A machine hive that cannot be
    // written makes this fail, as the read-only hive test expects with 5.
    const LONG rc = write ? key.Create(HKEY_LOCAL_MACHINE, kServicesKey, KEY_ALL_ACCESS)
                          : key.Open(HKEY_LOCAL_MACHINE, kServicesKey, KEY_READ);
    // A reader may open a manager on a machine with no services key yet; its later calls then find
    // no entries.
    if (rc != ERROR_SUCCESS && !(rc == ERROR_FILE_NOT_FOUND && !write))
        return Fail(static_cast<DWORD>(rc));
    open_ = true;
    canCreate_ = write;
    return TRUE;
}

// The access argument is not checked; the call only tells whether the entry exists.
BOOL ServiceManager::OpenService(const std::string& name, DWORD) {
    if (!open_)
        return Fail(ERROR_INVALID_HANDLE);
    if (!IsValidServiceName(name))
        return Fail(ERROR_INVALID_NAME);
    RegKey key;
    const LONG rc = key.Open(HKEY_LOCAL_MACHINE, EntryKey(name), KEY_READ);
    if (rc == ERROR_FILE_NOT_FOUND)
        return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    if (rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    return TRUE;
}

BOOL ServiceManager::CreateService(const ServiceConfig& config) {
    if (!open_)
        return Fail(ERROR_INVALID_HANDLE);
    if (!canCreate_)
        return Fail(ERROR_ACCESS_DENIED);
    if (!IsValidServiceName(config.Name))
        return Fail(ERROR_INVALID_NAME);
    // A relative program path is refused here.
    if (config.BinaryPath.empty() || config.BinaryPath[0] != '/')
        return Fail(ERROR_INVALID_PARAMETER);
    RegKey key;
    DWORD disposition = 0;
    LONG rc = key.Create(HKEY_LOCAL_MACHINE, EntryKey(config.Name), KEY_ALL_ACCESS, &disposition);
    if (rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    // Create also opens an existing key, so the disposition is what reveals a duplicate. The
    // existing entry is left as it was.
    if (disposition == REG_OPENED_EXISTING_KEY)
        return Fail(ERROR_SERVICE_EXISTS);
    // Values are written in order. The first failure stops the chain and leaves its code in rc.
    if ((rc = key.SetDWORD("Type", config.ServiceType)) != ERROR_SUCCESS ||
        (rc = key.SetDWORD("Start", config.StartType)) != ERROR_SUCCESS ||
        (rc = key.SetDWORD("ErrorControl", config.ErrorControl)) != ERROR_SUCCESS ||
        (rc = key.SetString("ImagePath", config.BinaryPath, REG_EXPAND_SZ)) != ERROR_SUCCESS ||
        (rc = key.SetString("DisplayName", config.DisplayName)) != ERROR_SUCCESS) {
        // The key is closed and its tree deleted through the parent. Otherwise a half-written
        // entry would remain and make a later CreateService fail with ERROR_SERVICE_EXISTS.
        key.Close();
        RegKey parent;
        if (parent.Open(HKEY_LOCAL_MACHINE, kServicesKey, KEY_ALL_ACCESS) == ERROR_SUCCESS)
            parent.DeleteTree(config.Name);
        return Fail(static_cast<DWORD>(rc));
    }
    return TRUE;
}

BOOL ServiceManager::StartService(const std::string& name) {
    if (!open_)
        return Fail(ERROR_INVALID_HANDLE);
    if (!IsValidServiceName(name))
        return Fail(ERROR_INVALID_NAME);
    RegKey key;
    LONG rc = key.Open(HKEY_LOCAL_MACHINE, EntryKey(name), KEY_READ);
    if (rc == ERROR_FILE_NOT_FOUND)
        return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    if (rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    std::string program;
    if ((rc = key.QueryString("ImagePath", program)) != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    // The program runs as the user who starts the service: no one else may
    // be able to put another in its place.
    std::string problem;
    if (!paths::IsTrustedPath(program, &problem)) {
        paths::SayOnce("not starting the service " + name + ": its program " + program +
                       " is not safe to run: " + problem);
        return Fail(ERROR_ACCESS_DENIED);
    }
    // A running service is found by its lock before anything changes, so its status file and log
    // are left alone.
    if (ServiceLockHolder(name))
        return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    // Both folders may be missing on a first start: the runtime one holds the lock and status, the
    // state one holds the log.
    if (!paths::EnsureDir(paths::RuntimeDir(), 0700) || !paths::EnsureDir(paths::StateDir(), 0700))
        return Fail(Win32ErrorFromErrno(errno));
    ::unlink(ServiceStatusPath(name).c_str());

    // The old status file was removed just before, so any status read below comes from this run.
    const pid_t pid = SpawnDetached(program, paths::StateDir() + "/" + name + ".log");
    if (pid < 0)
        return Fail(Win32ErrorFromErrno(errno));

    // The service is started once its program holds the name; a program
    // that ends before that did not start.
    const auto deadline = std::chrono::steady_clock::now() + claimTimeout_;
    // Each pass checks, in order, for a claim by this pid, then for an exit of the child, then for
    // the deadline, and sleeps 5 ms between passes.
    for (;;) {
        const auto holder = ServiceLockHolder(name);
        // The pid must match: a lock held by another process means this child has not claimed.
        if (holder && *holder == pid) {
            // Nobody waits for the service here; a thread reaps it when it
            // ends while this program still runs.
            process::ReapInBackground(pid);
            return TRUE;
        }
        // A zero wait only asks whether the child has ended.
        if (process::WaitFor(pid, std::chrono::milliseconds(0))) {
            // The child ended, but another process holds the name, so the service runs, just not
            // as this child.
            if (ServiceLockHolder(name))
                return Fail(ERROR_SERVICE_ALREADY_RUNNING);
            const auto reported = ReadServiceStatusFile(name);
            // A program that claimed, reported STOPPED with a code and ended before a poll saw its
            // claim gives that code, such as 31 in the test. Otherwise the start counts as aborted
            // (1067).
            if (reported && reported->CurrentState == SERVICE_STOPPED &&
                reported->Win32ExitCode != 0)
                return Fail(reported->Win32ExitCode);
            return Fail(ERROR_PROCESS_ABORTED);
        }
        // On timeout the child is killed and waited for up to 10 s, so it is not left unreaped.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            process::WaitFor(pid, std::chrono::seconds(10));
            return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

BOOL ServiceManager::QueryStatus(const std::string& name, ServiceStatus& status) {
    if (!open_)
        return Fail(ERROR_INVALID_HANDLE);
    if (!IsValidServiceName(name))
        return Fail(ERROR_INVALID_NAME);
    // The status file is read before the lock is asked for, and the lock decides: a service whose
    // lock is held never shows STOPPED.
    const auto reported = ReadServiceStatusFile(name);
    ServiceStatus s;
    if (ServiceLockHolder(name)) {
        // A STOPPED line left over while the lock is held is ignored and shows as START_PENDING.
        if (reported && (reported->CurrentState == SERVICE_START_PENDING ||
                         reported->CurrentState == SERVICE_RUNNING ||
                         reported->CurrentState == SERVICE_STOP_PENDING))
            s = *reported;
        else
            s.CurrentState = SERVICE_START_PENDING; // claimed, nothing reported yet
    } else if (!reported) {
        // No lock and no status gives the default STOPPED state with 1077, as for a service
        // created but never started.
        s.Win32ExitCode = ERROR_SERVICE_NEVER_STARTED;
    } else if (reported->CurrentState == SERVICE_STOPPED) {
        // The service's own last report, with its exit code, is passed on.
        s = *reported;
    } else {
        // It said it ran, and its lock is gone: it ended without a word.
        s.Win32ExitCode = ERROR_PROCESS_ABORTED;
    }
    // The call succeeds for any valid name, even one without an entry, because the state comes
    // from the files alone.
    status = s;
    return TRUE;
}

} // namespace kestrune::services
