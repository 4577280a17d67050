#pragma once
// The mark of a file in the backing folder whose content kestrunefsd must
// not serve on its own: while no service takes an open of it (none is
// connected, or its root is not served), the open of a regular file that
// carries this extended attribute fails with EIO instead of reading what the
// backing folder holds. The service sets the mark on a copy whose content
// has not arrived yet and removes it once the content is there; its value
// does not matter. The daemon knows nothing of why a file is marked.
namespace kestrune::fsd {

inline constexpr const char* FSD_NO_OFFLINE_XATTR_NAME = "user.kestrunefsd.no-offline";

} // namespace kestrune::fsd
