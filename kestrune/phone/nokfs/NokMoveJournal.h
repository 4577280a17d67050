#pragma once
// What a folder moved by copying its tree (MoveTreeByCopy) makes on the
// phone, noted on the drive before each item is made: in a file of the
// phone's transfer folder, which the drive never shows. The source tree goes
// only once the copy arrived whole, so a copy cut short by the end of the
// process (or by the phone leaving before what it made could be taken back)
// leaves the source whole and a part of the copy beside it, maybe with a
// file cut short. The next connect of the phone takes that part back, by the
// note: the drive, whose rename failed, shows the source alone, and no part
// of a copy (no empty or cut-short stand-in of a file) comes to it. A copy
// noted whole stands as it is.
#include <cstdio>
#include <string>

namespace kestrune {

class CNokFileSystem;

class CNokMoveJournal {
public:
    // The note of the copy of the phone folder source to target, in
    // transferFolder (a POSIX path; no note is kept when it is empty or the
    // note cannot be made).
    CNokMoveJournal(const std::string& transferFolder, const std::string& source,
                    const std::string& target);
    // The copy is over: the note goes, unless Keep was called.
    ~CNokMoveJournal();
    CNokMoveJournal(const CNokMoveJournal&) = delete;
    CNokMoveJournal& operator=(const CNokMoveJournal&) = delete;

    // Before the copy makes the folder parent\name, or writes the file
    // folder\name.
    void MakingFolder(const std::string& parent, const std::string& name);
    void MakingFile(const std::string& folder, const std::string& name);
    // The item last noted was not made: the phone held that name already.
    void NotMade();
    // The copy arrived whole: what it made stands.
    void Whole();
    // What the copy made could not all be taken back (the phone went): the
    // note stays for the next connect.
    void Keep();

private:
    void Append(const std::string& line);

    std::string path_;
    std::FILE* file_ = nullptr;
    bool keep_ = false;
};

// Takes back on fs's phone what moves by copy cut short left there, by the
// notes in transferFolder (a POSIX path) that no copy of this process is
// writing; a note is removed once settled. The phone is opened only when
// there is a note.
void TakeBackCutShortMoves(CNokFileSystem& fs, const std::string& transferFolder);

} // namespace kestrune
