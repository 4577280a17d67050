#pragma once
// Deferred work that the request thread runs between driver requests: work
// that cannot be done while the request that caused it is still open (the
// record of an item the driver creates only once the request is answered),
// or that is too long to do inside a request.
#include <string>

#include "kestrune/core/log/CAbstractObject.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class IFileCommand : public CAbstractObject {
public:
    const char* GetClassName() const override { return "IFileCommand"; }

    // The command's first and second path, by which two commands are
    // compared (CFileCommandTraits, CFileCommandPathTraits); empty where a
    // command has none.
    virtual std::string GetPath() const { return {}; }
    virtual std::string GetSecondPath() const { return {}; }

    // Runs the command once.
    virtual BOOL Run() { return Execute(); }
    // Does the work. Non-zero when the command is done; zero when its queue
    // is to keep it and run it again later.
    virtual BOOL Execute() = 0;
};

} // namespace kestrune
