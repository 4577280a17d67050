#pragma once
// The smallest part of COM that the shell extensions need: IUnknown with its
// reference count, class factories, the lock count of a library that decides
// whether it may be unloaded, and the interface ids with their Windows values.
#include "platform/win/Guid.h"
#include "platform/win/HResult.h"
#include "platform/win/WinTypes.h"

#include <atomic>

namespace kestrune::shell {

using REFIID = const GUID&;
using REFCLSID = const GUID&;

constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IShellExtInit{0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IShellPropSheetExt{0x000214E9, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IContextMenu{0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IShellIconOverlayIdentifier{
    0x0C6C4200, 0xC589, 0x11D0, {0x99, 0x9A, 0x00, 0xC0, 0x4F, 0xD6, 0x55, 0xE1}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The lock count of one library: every live object and every page still shown
// holds it up by one; the library may be unloaded while it is 0.
class ComModule {
public:
    LONG Lock() { return ++count_; }
    LONG Unlock() { return --count_; }
    LONG GetLockCount() const { return count_.load(); }

    // A module that failed to set itself up hands out no class objects.
    bool Initialised() const { return initialised_; }
    void SetInitialised(bool ok) { initialised_ = ok; }

    HRESULT DllCanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<LONG> count_{0};
    bool initialised_ = true;
};

// Reference count of an object; the object deletes itself at 0.
class RefCount {
public:
    ULONG AddRef() { return ++count_; }
    template <class T> ULONG Release(T* self) {
        const ULONG left = --count_;
        if (left == 0)
            delete self;
        return left;
    }

private:
    std::atomic<ULONG> count_{0};
};

// Holds a module lock for as long as it lives.
class ModuleLock {
public:
    explicit ModuleLock(ComModule& module) : module_(module) { module_.Lock(); }
    ~ModuleLock() { module_.Unlock(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;

private:
    ComModule& module_;
};

// Owning pointer to an interface (AddRef on copy, Release at the end).
template <class I> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_)
            p_->AddRef();
    }
    ComPtr& operator=(const ComPtr& o) {
        ComPtr tmp(o);
        std::swap(p_, tmp.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }
    void Reset() {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }
    // The out-parameter of a call that hands over a reference.
    void** Out() {
        Reset();
        return reinterpret_cast<void**>(&p_);
    }
    I* Get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    I* p_ = nullptr;
};

// The class factory of an object class T that is built with T(module) and
// starts with no reference.
template <class T> class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(ComModule& module) : lock_(module), module_(module) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ref_.AddRef(); }
    ULONG Release() override { return ref_.Release(this); }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        T* object = new T(module_);
        object->AddRef();
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            module_.Lock();
        else
            module_.Unlock();
        return S_OK;
    }

private:
    RefCount ref_;
    ModuleLock lock_;
    ComModule& module_;
};

} // namespace kestrune::shell
