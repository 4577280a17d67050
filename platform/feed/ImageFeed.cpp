/*
 * Runs the image pass in two directions. First, images of the upload folder go into the user's
 * album; then images of the album go into the feed folder. Each direction keeps its own SeenList,
 * so a name is copied once. ListImages takes a name-sorted snapshot, and CopyNew reads each new
 * image, writes it with WriteNewFile and records its name; the first failure ends that direction.
 * Because the album is listed only after the upload, an image uploaded in this pass can be fetched
 * in the same pass.
 */
#include "platform/feed/ImageFeed.h"

#include "platform/feed/FeedComponent.h"
#include "platform/feed/FeedFiles.h"
#include "platform/feed/SeenList.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace kestrune::feed {

namespace {

struct Image {
    std::string name;
    std::int64_t mtime = 0;
};

// The regular files with image names directly in folder, sorted by name.
std::optional<std::vector<Image>> ListImages(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<Image> out;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // Names starting with '.' are skipped, which also drops the "." and ".." entries.
        if (!IsSafeName(name) || name[0] == '.' || !IsImageName(name))
            continue;
        struct stat st {};
        // lstat does not follow symbolic links, so only regular files themselves are taken.
        if (lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.push_back({name, static_cast<std::int64_t>(st.st_mtime)});
    }
    closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const Image& a, const Image& b) { return a.name < b.name; });
    return out;
}

// Copies the images of from that seen does not hold into to; false when one
// could not be copied (the rest waits for the next pass).
bool CopyNew(const std::string& from, const std::string& to, SeenList& seen, unsigned& copied) {
    const auto images = ListImages(from);
    if (!images)
        return false;
    for (const auto& img : *images) {
        if (seen.Contains(img.name))
            continue;
        const auto data = ReadWholeFile(from + "/" + img.name);
        if (!data)
            return false;
        std::string stem = img.name, ext;
        // "a.b.png" splits into stem "a.b" and extension ".png"; a name without a dot keeps its
        // whole name as the stem and gets an empty extension.
        if (const auto dot = img.name.rfind('.'); dot != std::string::npos && dot > 0) {
            stem = img.name.substr(0, dot);
            ext = img.name.substr(dot);
        }
        if (!WriteNewFile(to, stem, ext, *data, img.mtime))
            return false;
        // The copy is counted as soon as it is written, before its name is recorded.
        ++copied;
        if (!seen.Add(img.name))
            return false;
    }
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool IsImageName(const std::string& name) {
    // The check ignores case: "Photo.JPG" gives "jpg", which matches; "notes.txt" and a name with
    // no dot return false.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kImages[] = {"jpg", "jpeg", "png",  "gif", "bmp",
                                          "tif", "tiff", "webp", "heic"};
    return std::any_of(std::begin(kImages), std::end(kImages),
                       [&](const char* e) { return ext == e; });
}

ImageFeedOutcome RunImageFeed(const ImageFeedJob& job) {
    ImageFeedOutcome out;
    // The account names one album folder and nothing else.
    if (job.userAccount.empty() || !IsSafeName(job.userAccount) || job.userAccount[0] == '.') {
        out.result = kFeedLogonError;
        return out;
    }
    const std::string album = job.albumRoot + "/" + job.userAccount;
    if (job.albumRoot.empty() || !IsFolder(album)) {
        out.result = kFeedLogonError;
        return out;
    }
    // From here on any failure reports kFeedError rather than a logon error.
    out.result = kFeedError;
    const auto folder = FeedFolder(job.localFolder);
    if (!folder)
        return out;

    bool ok = true;
    // A failed upload only clears ok; the fetch below still runs, and the pass then reports an
    // error.
    if (!job.uploadFolder.empty()) {
        if (const auto upload = FeedFolder(job.uploadFolder)) {
            SeenList uploaded("upload", {album, *upload});
            ok = uploaded.Load() && CopyNew(*upload, album, uploaded, out.uploaded);
        } else {
            ok = false;
        }
    }
    SeenList fetched("image", {album, *folder});
    // ok is evaluated last, so the fetch runs even after a failed upload.
    ok = fetched.Load() && CopyNew(album, *folder, fetched, out.fetched) && ok;
    if (ok)
        out.result = kFeedSuccess;
    return out;
}

} // namespace kestrune::feed
