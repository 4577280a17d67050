#pragma once
// The shape every handler object of the extensions shares: a reference
// count (the object deletes itself at 0), a lock on its library while it
// lives, the driver probe asked once when it is made, and QueryInterface
// over its interfaces.
#include "common/shellext/DriverProbe.h"
#include "platform/shell/ShellExtensions.h"

namespace kestrune::shellext {

// The interface id of each shell interface a handler object hands out.
inline const GUID& InterfaceId(const shell::IShellExtInit*) {
    return shell::IID_IShellExtInit;
}
inline const GUID& InterfaceId(const shell::IContextMenu*) {
    return shell::IID_IContextMenu;
}
inline const GUID& InterfaceId(const shell::IShellPropSheetExt*) {
    return shell::IID_IShellPropSheetExt;
}
inline const GUID& InterfaceId(const shell::IShellIconOverlayIdentifier*) {
    return shell::IID_IShellIconOverlayIdentifier;
}

// Derived (final) names its own interface id in kClassIid. QueryInterface
// hands out the First interface for IUnknown, IDispatch, kClassIid and
// First's id, and each of More for its own id.
template <class Derived, class First, class... More>
class ExtensionObject : public First, public More... {
public:
    explicit ExtensionObject(shell::ComModule& module)
        : module_(module), lock_(module), driverPresent_(IsDriverPresent()) {}

    HRESULT QueryInterface(shell::REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == shell::IID_IUnknown || iid == shell::IID_IDispatch || iid == Derived::kClassIid)
            *out = static_cast<First*>(this);
        else if (!Offer<First>(iid, out) && !(Offer<More>(iid, out) || ...))
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ref_.AddRef(); }
    ULONG Release() override { return ref_.Release(static_cast<Derived*>(this)); }

protected:
    ~ExtensionObject() = default;

    shell::ComModule& Module() const { return module_; }
    // Whether the driver answered its probe when the object was made.
    bool DriverPresent() const { return driverPresent_; }

private:
    template <class I> bool Offer(shell::REFIID iid, void** out) {
        if (iid != InterfaceId(static_cast<const I*>(nullptr)))
            return false;
        *out = static_cast<I*>(this);
        return true;
    }

    shell::RefCount ref_;
    shell::ComModule& module_;
    shell::ModuleLock lock_;
    bool driverPresent_;
};

} // namespace kestrune::shellext
