#pragma once
// Equality rules for lists of file commands that must not hold the same
// command twice. Written over any command type whose GetPath and
// GetSecondPath return comparable strings (IFileCommand), so the rules do
// not tie this module to the command classes.
namespace kestrune {

// Equal when both paths of the one equal those of the other, exactly and
// case-sensitively.
struct CFileCommandTraits {
    template <class Command> static bool CompareElements(const Command* a, const Command* b) {
        if (!a || !b)
            return a == b;
        return a->GetPath() == b->GetPath() && a->GetSecondPath() == b->GetSecondPath();
    }
};

// Equal when the first paths are equal.
struct CFileCommandPathTraits {
    template <class Command> static bool CompareElements(const Command* a, const Command* b) {
        if (!a || !b)
            return a == b;
        return a->GetPath() == b->GetPath();
    }
};

} // namespace kestrune
