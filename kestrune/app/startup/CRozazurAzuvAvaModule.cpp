/*
 * Runs the module's start. A registration word in the line goes straight to the class objects;
 * anything else goes through PreMessageLoop, the message loop and PostMessageLoop. Each part of
 * ModuleParts is checked for null before use. classesRegistered_ and delayedShutdown_ carry what
 * PreMessageLoop did over to PostMessageLoop's revoke and pause.
 */
#include "kestrune/app/startup/CRozazurAzuvAvaModule.h"

#include "kestrune/app/startup/CommandLine.h"

namespace kestrune::startup {

HRESULT CRozazurAzuvAvaModule::WinMain(const std::string& commandLine) {
    if (failed_)
        return static_cast<HRESULT>(-1);
    switch (ScanRegistrationWord(commandLine)) {
    case RegistrationWord::UnregServer:
        // With no class objects, a registration word does nothing and reports S_OK.
        return parts_.Classes ? parts_.Classes->UnregisterServer() : S_OK;
    case RegistrationWord::RegServer:
        return parts_.Classes ? parts_.Classes->RegisterServer() : S_OK;
    case RegistrationWord::None:
        break;
    }
    return Run();
}

HRESULT CRozazurAzuvAvaModule::Run() {
    HRESULT hr = PreMessageLoop(0);
    // The loop runs only on exactly S_OK, but PostMessageLoop runs on any success. On failure,
    // PreMessageLoop has already stopped what it started.
    if (hr == S_OK && parts_.MessageLoop)
        parts_.MessageLoop();
    if (SUCCEEDED(hr))
        hr = PostMessageLoop();
    return hr;
}

HRESULT CRozazurAzuvAvaModule::PreMessageLoop(int) {
    IMainWindow* window = parts_.MainDialog;
    if (window == nullptr || !window->CreateMainWindow())
        return E_FAIL;
    if (parts_.Controller)
        parts_.Controller->Start(window->GetConnectionDisplay());

    // S_FALSE means no class objects were registered. It stays when there are none or a quit was
    // asked, and RegisterClassObjects may return it too. That case clears delayedShutdown_, so
    // PostMessageLoop skips its pause, and becomes S_OK so the loop runs.
    HRESULT hr = S_FALSE;
    const bool quitting = parts_.QuitRequested && parts_.QuitRequested();
    if (parts_.Classes && !quitting)
        hr = parts_.Classes->RegisterClassObjects();
    if (hr == S_FALSE) {
        delayedShutdown_ = false;
        hr = S_OK;
    } else if (SUCCEEDED(hr)) {
        classesRegistered_ = true;
        hr = parts_.Classes->ResumeClassObjects();
        if (FAILED(hr)) {
            parts_.Classes->RevokeClassObjects();
            classesRegistered_ = false;
        }
    }
    if (FAILED(hr)) {
        // The process ends without the message loop and without the exit
        // steps: nothing may stay running behind it.
        if (parts_.Controller)
            parts_.Controller->Stop();
        window->StopRefreshThread();
    }
    return hr;
}

HRESULT CRozazurAzuvAvaModule::PostMessageLoop() {
    // Every way out of the loop (the tray's exit, a quit from outside)
    // ends the refresh thread before the service goes.
    if (parts_.MainDialog)
        parts_.MainDialog->StopRefreshThread();

    if (auto driver = parts_.Controller ? parts_.Controller->Driver() : nullptr) {
        std::unique_ptr<IServicesShutdownDialog> dialog;
        if (parts_.ShowServicesShutdownDialog)
            dialog = parts_.ShowServicesShutdownDialog();
        IShutdownCounter* counter = dialog ? dialog->Counter() : nullptr;
        if (dialog && parts_.Sleep)
            parts_.Sleep(300);
        if (counter)
            counter->SetRange(1, 10);
        // The lambda holds references to driver, counter and parts_, so RunIdleWait must run it to
        // its end before returning. It polls every 100 ms until the driver reports idle or
        // IdleWaitMustEnd says to stop.
        auto wait = [&] {
            while (!CFileDeviceDriver::CheckIdle(driver.get(), counter)) {
                if (parts_.IdleWaitMustEnd && parts_.IdleWaitMustEnd())
                    break;
                if (parts_.Sleep)
                    parts_.Sleep(100);
            }
        };
        if (parts_.RunIdleWait)
            parts_.RunIdleWait(wait);
        else
            wait();
        if (dialog && !(counter && counter->IsCancelled()))
            dialog->End(1);
    }

    if (parts_.Controller)
        parts_.Controller->Stop();

    HRESULT hr = S_OK;
    if (parts_.Classes && classesRegistered_) {
        hr = parts_.Classes->RevokeClassObjects();
        classesRegistered_ = false;
        // delayedShutdown_ is false only on the path where nothing was registered, so the pause
        // follows only a real revoke.
        if (delayedShutdown_ && parts_.Sleep)
            parts_.Sleep(kPauseMs);
    }
    // Held to the very end, so no second instance starts while this one
    // still serves the drive.
    if (parts_.ReleaseSemaphore)
        parts_.ReleaseSemaphore();
    return hr;
}

} // namespace kestrune::startup
