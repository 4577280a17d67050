/*
 * Puts an IFileSystemPxyService on the session bus by registering one bus method per interface
 * method. Each handler reads the arguments in its input signature, calls the service, and replies
 * with the HRESULT as "u", followed by any out value. AddPlain and AddText cover the methods that
 * take no arguments or a single string; the others are spelled out with their own signatures. The
 * handlers capture the service by reference. Register and Unregister pass
 * FileSystemPxyServiceClass to the shared local-server registration.
 */
#include "common/busapi/FileSystemPxyServiceAdaptor.h"

#include <sdbus-c++/sdbus-c++.h>

#include "common/busapi/BusNames.h"
#include "common/busapi/LocalServerRegistration.h"

namespace kestrune::busapi {

namespace {

using Call = sdbus::MethodCall;
using Reply = sdbus::MethodReply;

// The cast keeps the bit pattern, so a failure HRESULT, whose high bit is set, arrives as a value
// of 0x80000000 or more.
std::uint32_t Wire(HRESULT hr) {
    return static_cast<std::uint32_t>(hr);
}

// A method without arguments.
template <typename F> void AddPlain(bus::BusServer& server, const char* name, F f) {
    // Input signature "" means no arguments; the reply is only the HRESULT.
    server.AddMethod(name, "", "u", [f](Call&, Reply& reply) { reply << Wire(f()); });
}

// A method with one text argument.
template <typename F> void AddText(bus::BusServer& server, const char* name, F f) {
    // Reads the single "s" argument before calling f. The reply is the HRESULT as "u".
    server.AddMethod(name, "s", "u", [f](Call& call, Reply& reply) {
        std::string text;
        call >> text;
        reply << Wire(f(text));
    });
}

} // namespace

std::unique_ptr<bus::BusServer> MakeFileSystemPxyServiceServer(IFileSystemPxyService& s,
                                                               bus::ServerOptions options) {
    auto server = std::make_unique<bus::BusServer>(kFileSystemPxyServiceBusName,
                                                   kFileSystemPxyServiceObjectPath,
                                                   kFileSystemPxyServiceInterface, options);
    bus::BusServer& b = *server;
    AddPlain(b, "IsPhoneConnected", [&s] { return s.IsPhoneConnected(); });
    AddPlain(b, "HasPhoneDrive", [&s] { return s.HasPhoneDrive(); });
    AddPlain(b, "OpenConnectionManager", [&s] { return s.OpenConnectionManager(); });
    AddText(b, "WriteLog", [&s](const std::string& t) { return s.WriteLog(t); });
    AddPlain(b, "StartBusyIndicator", [&s] { return s.StartBusyIndicator(); });
    AddPlain(b, "StopBusyIndicator", [&s] { return s.StopBusyIndicator(); });
    // The three int32 arguments are read in order and passed as a, b, c, so the client must send
    // them in that order.
    b.AddMethod("ReservedA", "iii", "u", [&s](Call& call, Reply& reply) {
        std::int32_t a = 0, c = 0, d = 0;
        call >> a >> c >> d;
        reply << Wire(s.ReservedA(a, c, d));
    });
    b.AddMethod("ReservedB", "i", "u", [&s](Call& call, Reply& reply) {
        std::int32_t a = 0;
        call >> a;
        reply << Wire(s.ReservedB(a));
    });
    AddText(b, "IgnoreFolder", [&s](const std::string& p) { return s.IgnoreFolder(p); });
    AddText(b, "IgnoreFile", [&s](const std::string& p) { return s.IgnoreFile(p); });
    AddText(b, "ActivateFolder", [&s](const std::string& p) { return s.ActivateFolder(p); });
    AddText(b, "ActivateFile", [&s](const std::string& p) { return s.ActivateFile(p); });
    // Takes the path and the caller's current cancelled value. The service may change value
    // through the pointer, and the reply always carries the HRESULT and then value, even when hr
    // is a failure.
    b.AddMethod("SynchronizeFolder", "si", "ui", [&s](Call& call, Reply& reply) {
        std::string path;
        std::int32_t cancelled = 0;
        call >> path >> cancelled;
        LONG value = cancelled;
        const HRESULT hr = s.SynchronizeFolder(path, &value);
        reply << Wire(hr) << static_cast<std::int32_t>(value);
    });
    AddPlain(b, "RestartMailSync", [&s] { return s.RestartMailSync(); });
    // online starts at 0, so if the service does not set it, the reply carries 0.
    b.AddMethod("IsPathOnline", "s", "ui", [&s](Call& call, Reply& reply) {
        std::string path;
        call >> path;
        LONG online = 0;
        const HRESULT hr = s.IsPathOnline(path, &online);
        reply << Wire(hr) << static_cast<std::int32_t>(online);
    });
    AddText(b, "ShowBalloonMessage",
            [&s](const std::string& t) { return s.ShowBalloonMessage(t); });
    AddPlain(b, "SyncDrive", [&s] { return s.SyncDrive(); });
    // Ownership passes to the caller. The handlers stay valid only as long as s does.
    return server;
}

// program is written both into the bus activation file and into the class's LocalServer32 key.
HRESULT RegisterFileSystemPxyServiceServer(const std::string& program) {
    return RegisterLocalServer(FileSystemPxyServiceClass(), program);
}

HRESULT UnregisterFileSystemPxyServiceServer() {
    return UnregisterLocalServer(FileSystemPxyServiceClass());
}

} // namespace kestrune::busapi
