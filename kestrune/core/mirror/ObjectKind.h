#pragma once
// Whether an object of a phone's mirror tree is a file or a folder.

namespace kestrune {

enum class ObjectKind { File, Folder };

} // namespace kestrune
