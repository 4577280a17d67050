#pragma once
// Equality rules for lists of file commands that must not hold the same
// command twice, over IFileCommand's GetPath and GetSecondPath (written for
// any type with those two, so the rules do not tie this module to the
// command classes). The engine's queues use them: a drive or folder refresh
// still waiting is not queued again (CFileCommandTraits), and a newer record
// for an item replaces one still waiting for it (CFileCommandPathTraits).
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
