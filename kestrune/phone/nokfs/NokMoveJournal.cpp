/*
 * Keeps, for each move by copy, a note file on the drive with one tab-separated line per step, and
 * settles leftover notes at the next connect. The constructor creates the note and writes the "M"
 * line with source and target. MakingFolder and MakingFile append "D" or "F" before each item is
 * made, NotMade appends "-" to cancel the last one, and Whole appends "W". The destructor deletes
 * the note unless Keep was called. TakeBackCutShortMoves reads every note absent from the
 * mutex-guarded g_active set and deletes from the phone, newest first, what a copy not noted whole
 * made.
 */
#include "kestrune/phone/nokfs/NokMoveJournal.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokTree.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/conapi/ConaTypes.h"

namespace kestrune {

namespace {

// A note's file name: "move-", the process id and a counter, ".note".
constexpr const char* kNotePrefix = "move-";
constexpr const char* kNoteSuffix = ".note";

// The notes this process is writing: not taken back under a running copy.
std::mutex g_activeMutex;
// Holds bare note names, not paths. The constructor inserts a name before the file exists, so a
// scan that finds the file on the drive also finds its name here.
std::set<std::string> g_active;

std::string NewNoteName() {
    static std::atomic<std::uint64_t> counter{0};
    // The pid and a process-wide atomic counter keep names distinct across processes and threads.
    // The counter is pre-incremented, so pid 4120's third note is "move-4120-3.note".
    return std::string(kNotePrefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
           kNoteSuffix;
}

bool IsNoteName(const std::string& name) {
    const std::string prefix = kNotePrefix;
    const std::string suffix = kNoteSuffix;
    // The strict comparison rejects "move-.note": at least one byte must lie between the prefix
    // and the suffix.
    return name.size() > prefix.size() + suffix.size() &&
           name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A field of a note line: "%", tab, line feed and carriage return as %XX,
// so that no phone name can break a line.
std::string Escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            out += '%';
            // The high nibble, then the low one, in uppercase hex: a tab (0x09) becomes "%09" and
            // '%' becomes "%25".
            out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The test i + 2 < size makes sure both digits exist. A '%' without two uppercase hex
        // digits after it is kept as it stands, so "a%09b" gives a tab but "a%zz" stays unchanged.
        const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (text[i] == '%' && high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        // When no tab is left, tab - start is huge and substr clamps it to the end of the line. So
        // there is always at least one field, and f[0] is safe even for an empty line.
        fields.push_back(Unescape(line.substr(start, tab - start)));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// What a note says: the move, what it made (in order), whether it arrived.
struct Note {
    std::string source;
    std::string target;
    struct Made {
        bool folder = false;
        std::string parent;
        std::string name;
    };
    std::vector<Made> made;
    bool whole = false;
};

Note ReadNote(const std::string& path) {
    Note note;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"),
                                                         std::fclose);
    if (!file) {
        return note;
    }
    std::string line;
    for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        const std::vector<std::string> f = Fields(line);
        line.clear();
        // A line whose tag or field count does not fit is skipped. "-" removes the newest D or F
        // entry, as NotMade intends.
        if (f[0] == "M" && f.size() == 3) {
            note.source = f[1];
            note.target = f[2];
        } else if ((f[0] == "D" || f[0] == "F") && f.size() == 3) {
            note.made.push_back({f[0] == "D", f[1], f[2]});
        } else if (f[0] == "-" && !note.made.empty()) {
            note.made.pop_back();
        } else if (f[0] == "W") {
            note.whole = true;
        }
    }
    // A line cut short by the end of the process names an item that may be
    // being made: it counts.
    if (!line.empty()) {
        const std::vector<std::string> f = Fields(line);
        if ((f[0] == "D" || f[0] == "F") && f.size() == 3) {
            note.made.push_back({f[0] == "D", f[1], f[2]});
        }
    }
    return note;
}

// Takes back what note says the copy made; whether all of it is gone.
bool TakeBack(CNokFileSystem& fs, FSHANDLE handle, const Note& note) {
    // Going newest first removes a folder's contents before the folder itself, which the
    // empty-folder delete needs. An item already absent counts as gone. Any other error clears
    // gone, but the loop still tries the rest.
    bool gone = true;
    for (auto it = note.made.rbegin(); it != note.made.rend(); ++it) {
        const std::uint32_t r =
            it->folder
                ? fs.Api().CONADeleteFolder(handle, it->name, CONA_DELETE_FOLDER_EMPTY, it->parent)
                : fs.Api().CONADeleteFile(handle, it->name, it->parent);
        if (r != CONA_OK && !IsPhoneItemGone(r)) {
            fs.LogApiError("TakeBackCutShortMoves: the phone kept an item of the copy", r);
            gone = false;
        }
    }
    return gone;
}

} // namespace

CNokMoveJournal::CNokMoveJournal(const std::string& transferFolder, const std::string& source,
                                 const std::string& target) {
    // With no folder, path_ and file_ stay empty, so Append and the destructor do nothing.
    if (transferFolder.empty()) {
        return;
    }
    const std::string name = NewNoteName();
    path_ = transferFolder + "/" + name;
    {
        std::lock_guard lock(g_activeMutex);
        g_active.insert(name);
    }
    // The "x" mode fails if the name already exists instead of overwriting it. "e" sets
    // close-on-exec. On failure the name leaves g_active and path_ is cleared.
    file_ = std::fopen(path_.c_str(), "wxe");
    if (file_ == nullptr) {
        std::lock_guard lock(g_activeMutex);
        g_active.erase(name);
        path_.clear();
        return;
    }
    Append("M\t" + Escape(source) + "\t" + Escape(target));
}

CNokMoveJournal::~CNokMoveJournal() {
    if (file_ == nullptr) {
        return;
    }
    std::fclose(file_);
    if (!keep_) {
        ::unlink(path_.c_str());
    }
    // Recovers the bare name after the last '/', the form the constructor inserted into g_active.
    const auto slash = path_.rfind('/');
    std::lock_guard lock(g_activeMutex);
    g_active.erase(path_.substr(slash + 1));
}

void CNokMoveJournal::Append(const std::string& line) {
    if (file_ != nullptr) {
        // Written through at once: the note must be on the drive before the
        // phone is asked to make the item, should the process end then.
        std::fputs((line + "\n").c_str(), file_);
        std::fflush(file_);
    }
}

void CNokMoveJournal::MakingFolder(const std::string& parent, const std::string& name) {
    Append("D\t" + Escape(parent) + "\t" + Escape(name));
}

void CNokMoveJournal::MakingFile(const std::string& folder, const std::string& name) {
    Append("F\t" + Escape(folder) + "\t" + Escape(name));
}

void CNokMoveJournal::NotMade() {
    Append("-");
}

void CNokMoveJournal::Whole() {
    Append("W");
}

void CNokMoveJournal::Keep() {
    keep_ = true;
}

void TakeBackCutShortMoves(CNokFileSystem& fs, const std::string& transferFolder) {
    if (transferFolder.empty()) {
        return;
    }
    std::vector<std::string> notes;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(transferFolder.c_str()), ::closedir);
        if (!dir) {
            return;
        }
        // The lock is held through the whole listing, so a note being created is either already in
        // g_active or not yet on the drive.
        std::lock_guard lock(g_activeMutex);
        while (const dirent* e = ::readdir(dir.get())) {
            const std::string name = e->d_name;
            if (IsNoteName(name) && g_active.count(name) == 0) {
                notes.push_back(name);
            }
        }
    }
    if (notes.empty()) {
        return;
    }
    // The phone session is opened only once a note is found.
    CNokBusyScope busy(fs);
    CNokFsSession session(fs);
    if (!session.IsOpen()) {
        return;
    }
    for (const std::string& name : notes) {
        const std::string path = transferFolder + "/" + name;
        const Note note = ReadNote(path);
        // A note marked whole, or one that made nothing, is just unlinked.
        if (!note.whole && !note.made.empty()) {
            if (!TakeBack(fs, session.Handle(), note)) {
                continue; // tried again at the next connect
            }
            CApplicationLog::Instance().Write(
                "RENAME: The move of %s to %s was cut short; what it had copied is taken back, "
                "and %s stays whole on the phone.",
                note.source.c_str(), note.target.c_str(), note.source.c_str());
        }
        ::unlink(path.c_str());
    }
}

} // namespace kestrune
