#include "kestrunempipe/monitor/UnregisterAll.h"

#include "common/feedaccount/FeedAccountKey.h"
#include "platform/registry/Registry.h"
#include "platform/win/Win32Error.h"

#include <vector>

namespace kestrune::mpipe {

namespace {

// Room for a key name of 260 UTF-16 units in UTF-8, with its NUL.
constexpr DWORD kNameBufferBytes = 260 * 3 + 1;

// Deletes the subkey at index 0 until none is left.
LONG DeleteEveryAccount(const char* listPath) {
    HKEY list = nullptr;
    const LONG opened = RegOpenKeyEx(HKEY_CURRENT_USER, listPath, 0, KEY_READ, &list);
    if (opened == static_cast<LONG>(ERROR_FILE_NOT_FOUND))
        return ERROR_SUCCESS; // no list: nothing to remove
    if (opened != ERROR_SUCCESS)
        return opened; // a list that may hold accounts, unreached
    LONG result = ERROR_SUCCESS;
    std::vector<char> name(kNameBufferBytes);
    for (;;) {
        DWORD size = kNameBufferBytes; // set anew before every call
        const LONG e =
            RegEnumKeyEx(list, 0, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e != ERROR_SUCCESS) {
            result = e;
            break;
        }
        const LONG d = RegDeleteTree(list, name.data());
        if (d != ERROR_SUCCESS) {
            result = d;
            break;
        }
    }
    RegCloseKey(list);
    return result;
}

} // namespace

LONG UnregisterAllFeedAccounts() {
    const LONG mail = DeleteEveryAccount(kMailSyncKeyPath);
    const LONG image = DeleteEveryAccount(kImageSyncKeyPath);
    return mail != ERROR_SUCCESS ? mail : image;
}

} // namespace kestrune::mpipe
