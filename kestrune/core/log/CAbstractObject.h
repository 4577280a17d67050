#pragma once
// Common root of kestrune's own classes: a virtual destructor, so deletion
// through a base pointer reaches the most derived class, and the class's own
// name.
namespace kestrune {

class CAbstractObject {
public:
    virtual ~CAbstractObject() = default;

    // The name of the most derived class that overrides it.
    virtual const char* GetClassName() const { return "CAbstractObject"; }
};

} // namespace kestrune
