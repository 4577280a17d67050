#pragma once
// Reads the version block of a module or file: the fixed version record
// and the twelve standard strings of the language that suits the user best.
// The log window's module dump lists the product's modules with it.
#include "platform/version/VersionBlock.h"
#include "platform/win/WinTypes.h"

#include <functional>
#include <string>

namespace kestrune {

class CFileVersionInfo {
public:
    // Where the user's language comes from (the locale settings unless a
    // test gives another).
    using LanguageSource = std::function<LANGID()>;

    CFileVersionInfo();
    explicit CFileVersionInfo(LanguageSource userLanguage);
    virtual ~CFileVersionInfo();

    // Zeroes the fixed record and empties the strings; the path stays.
    virtual void Reset();

    // Opens the file module was loaded from (null: the program itself) and
    // remembers its path.
    BOOL Open(HMODULE module);
    // Reads path's version block. FALSE (with everything empty) when the
    // file is missing or has none.
    BOOL Open(const std::string& path);

    std::string GetFilePath() const { return path_; }
    std::string GetCompanyName() const { return strings_[CompanyName]; }
    std::string GetFileDescription() const { return strings_[FileDescription]; }
    std::string GetFileVersion() const { return strings_[FileVersion]; }
    std::string GetInternalName() const { return strings_[InternalName]; }
    std::string GetLegalCopyright() const { return strings_[LegalCopyright]; }
    std::string GetOriginalFileName() const { return strings_[OriginalFileName]; }
    std::string GetProductName() const { return strings_[ProductName]; }
    std::string GetProductVersion() const { return strings_[ProductVersion]; }
    std::string GetComments() const { return strings_[Comments]; }
    std::string GetLegalTrademarks() const { return strings_[LegalTrademarks]; }
    std::string GetPrivateBuild() const { return strings_[PrivateBuild]; }
    std::string GetSpecialBuild() const { return strings_[SpecialBuild]; }

    // 16-bit parts of the versions: 0 the build (low word of the low
    // value), 1 above it, 2 the low word of the high value, 3 the major
    // version; any other n gives 0.
    WORD GetFileVersionPart(int n) const;
    WORD GetProductVersionPart(int n) const;
    DWORD GetFileFlagsMask() const { return fixed_.dwFileFlagsMask; }
    DWORD GetFileFlags() const { return fixed_.dwFileFlags; }
    DWORD GetFileOs() const { return fixed_.dwFileOS; }
    DWORD GetFileType() const { return fixed_.dwFileType; }
    DWORD GetFileSubtype() const { return fixed_.dwFileSubtype; }
    // The file date: high value in the high half.
    ULONGLONG GetFileDate() const;

    // Walks the translation table (size bytes of entries: language id,
    // then code page, 16 bits each) for the first entry of exactly
    // language; failing that, when allowPrimary is set, for the first whose
    // low byte matches language's. The entry goes to *entry (language in
    // the low half). FALSE when neither walk finds one.
    static BOOL FindTranslation(const void* table, UINT size, LANGID language, DWORD* entry,
                                BOOL allowPrimary);

private:
    enum Name {
        CompanyName,
        FileDescription,
        FileVersion,
        InternalName,
        LegalCopyright,
        OriginalFileName,
        ProductName,
        ProductVersion,
        Comments,
        LegalTrademarks,
        PrivateBuild,
        SpecialBuild,
        NameCount
    };
    static const char* const kNames[NameCount];

    VS_FIXEDFILEINFO fixed_{};
    std::string strings_[NameCount];
    std::string path_;
    LanguageSource userLanguage_;
};

} // namespace kestrune
