/*
 * Keeps a set of keys in memory, mirrored by an append-only file of one key per line whose name
 * comes from a hash of the source parts. Load fills the set from the file, and AddAll writes and
 * syncs new keys to the file before it adds them to the set, so the set holds only keys that
 * reached the disk.
 */
#include "platform/feed/SeenList.h"

#include "platform/feed/FeedSettings.h"
#include "platform/paths/Locations.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace kestrune::feed {

namespace {

// Mixes in each byte of each part in turn, with a newline after each part, so ("ab","c") and
// ("a","bc") give different names; the result is always 16 zero-padded lowercase hex digits.
std::string Fnv1a64Hex(const std::vector<std::string>& parts) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ull;
    };
    for (const auto& p : parts) {
        for (unsigned char c : p)
            mix(c);
        mix('\n');
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

bool Clean(const std::string& key) {
    return !key.empty() && key.find_first_of("\r\n") == std::string::npos;
}

} // namespace

SeenList::SeenList(std::string_view kind, const std::vector<std::string>& parts)
    : path_(FeedStateFolder() + "/" + std::string(kind) + "-" + Fnv1a64Hex(parts) + ".seen") {}

bool SeenList::Exists() const {
    return access(path_.c_str(), F_OK) == 0;
}

bool SeenList::Load() {
    keys_.clear();
    std::ifstream in(path_);
    // A file that cannot be opened is a failure only when it exists; a missing file is an empty
    // list.
    if (!in)
        return !Exists();
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            keys_.insert(line);
    return !in.bad();
}

bool SeenList::Add(const std::string& key) {
    return AddAll({key});
}

bool SeenList::AddAll(const std::vector<std::string>& keys) {
    std::string text;
    for (const auto& k : keys) {
        if (!Clean(k))
            continue;
        text += k;
        text += '\n';
    }
    if (!paths::EnsureDir(FeedStateFolder()))
        return false;
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok)
        for (const auto& k : keys)
            if (Clean(k))
                keys_.insert(k);
    return ok;
}

} // namespace kestrune::feed
