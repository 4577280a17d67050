#pragma once
// Decides which files are never transferred between the drive and a phone,
// and reads the text of simple text files.
#include <string>

#include "kestrune/core/log/CAbstractObject.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileContentExtractor : public CAbstractObject {
public:
    CFileContentExtractor();
    ~CFileContentExtractor() override;

    const char* GetClassName() const override { return "CFileContentExtractor"; }

    // TRUE for "Thumbs.db" (exact case) and for a name that addresses an
    // alternate data stream (a ':' in its extension, as "a.txt:meta"). The
    // out value, when given, is set to 0.
    static BOOL IsExcluded(const std::string& path, int reserved1 = 0, DWORD* result = nullptr,
                           int reserved2 = 0);

    // Appends the text of a ".txt" or ".url" file (a local path) to out and
    // returns 1; 0 when it cannot be read. A file beginning with the UTF-16LE
    // byte-order mark is wide text, any other is taken as it stands. ".doc"
    // and ".shs" give 1 and leave out alone; other extensions give 0.
    int ExtractContent(const std::string& path, std::string& out, int reserved = 0);
};

} // namespace kestrune
