#pragma once
// The access control list a program sets on a file to give it the mode of
// another (cp -a, rsync -A, tar): the drive keeps no lists of its own, but
// one that says no more than the owner's, group's and others' permissions
// is the mode itself, and is set as such, as on any local file system.
#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace kestrune::fsd {

// The name under which the kernel passes a file's access list.
inline constexpr const char* ACCESS_ACL_NAME = "system.posix_acl_access";

// The permission bits (0777) of value, the attribute's value as the kernel
// passes it, when it holds exactly the owner's, group's and others' entries;
// none for any other list (named users or groups, a mask) or a malformed one.
std::optional<mode_t> PermissionsOfPlainAcl(const void* value, std::size_t size);

} // namespace kestrune::fsd
