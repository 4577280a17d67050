/*
 * Reads an item's attribute names with llistxattr in two calls, first the size and then the data,
 * starting over when ERANGE shows the list grew in between. Symbolic links are not followed.
 */
#include "platform/fsd/daemon/FsdAttributeNames.h"

#include <cerrno>
#include <sys/types.h>
#include <sys/xattr.h>

namespace kestrune::fsd {

int ListAttributeNames(const std::string& full, std::vector<char>& names) {
    for (;;) {
        const ssize_t need = ::llistxattr(full.c_str(), nullptr, 0);
        if (need < 0) {
            return errno;
        }
        names.resize(static_cast<std::size_t>(need));
        // With no attributes, the second call is skipped and names ends up empty.
        const ssize_t n = need == 0 ? 0 : ::llistxattr(full.c_str(), names.data(), names.size());
        if (n >= 0) {
            // Shrinks to the length actually read, which may be less than asked.
            names.resize(static_cast<std::size_t>(n));
            return 0;
        }
        if (errno != ERANGE) {
            return errno;
        }
    }
}

} // namespace kestrune::fsd
