// The image feed over a local album folder: new images copied once, the
// user's files never replaced, names that could leave the folder skipped,
// uploads copied into the album once.
#include "platform/feed/ImageFeed.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::feed;
namespace fs = std::filesystem;

namespace {

// Writes the text as bytes, replacing any file there; the temporary stream is closed by the end of
// the statement.
void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// File names only, sorted, so a whole folder is compared in one check.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

class ImageFeed : public ::testing::Test {
protected:
    // Members are built in declaration order, so the root exists before the folders below it are
    // made.
    paths::testing::TempRoot root;
    std::string albums = root.MakeDir("albums");
    std::string album = root.MakeDir("albums/jane");
    std::string drive = root.MakeDir("drive");
    std::string pics = root.MakeDir("drive/Pics");

    // K: maps to drive, so the job's K:\Pics names drive/Pics.
    void SetUp() override { ASSERT_TRUE(paths::DefineDosDevice(0, "K:", drive)); }

    // A job for the account jane, whose album is albums/jane; tests change single fields from
    // here.
    ImageFeedJob Job() {
        ImageFeedJob job;
        job.albumRoot = albums;
        job.localFolder = "K:\\Pics";
        job.userAccount = "jane";
        return job;
    }
};

} // namespace

TEST_F(ImageFeed, NewImagesAreCopiedOnce) {
    Put(album + "/a.jpg", "AAA");
    Put(album + "/b.PNG", "BBB");
    Put(album + "/notes.txt", "not an image");
    Put(album + "/.hidden.jpg", "hidden");
    // The text file, the dot file and this symbolic link are all passed over, so only a.jpg and
    // b.PNG are fetched.
    symlink("/etc/passwd", (album + "/link.jpg").c_str());
    const timespec t[2] = {{1261751400, 0}, {1261751400, 0}};
    // Both access and modification time are set; the copy must keep this modification time.
    utimensat(AT_FDCWD, (album + "/a.jpg").c_str(), t, 0);
    // The user's own b.PNG stays untouched and the album's copy goes to b (2).PNG.
    Put(pics + "/b.PNG", "the user's own");

    ImageFeedOutcome first = RunImageFeed(Job());
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.fetched, 2u);
    EXPECT_EQ(Names(pics), (std::set<std::string>{"a.jpg", "b.PNG", "b (2).PNG"}));
    EXPECT_EQ(Slurp(pics + "/a.jpg"), "AAA");
    EXPECT_EQ(Slurp(pics + "/b.PNG"), "the user's own");
    EXPECT_EQ(Slurp(pics + "/b (2).PNG"), "BBB");
    struct stat st {};
    ASSERT_EQ(stat((pics + "/a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1261751400);

    // Nothing new: nothing copied. An image the user deleted stays deleted.
    fs::remove(pics + "/a.jpg");
    ImageFeedOutcome second = RunImageFeed(Job());
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.fetched, 0u);
    EXPECT_FALSE(fs::exists(pics + "/a.jpg"));

    // A later new image is copied alone.
    Put(album + "/c.jpeg", "CCC");
    ImageFeedOutcome third = RunImageFeed(Job());
    EXPECT_EQ(third.fetched, 1u);
    EXPECT_EQ(Slurp(pics + "/c.jpeg"), "CCC");
}

TEST_F(ImageFeed, AnAccountWithoutItsAlbumIsALogonError) {
    Put(albums + "/secret.jpg", "root of the albums");
    // Empty, unknown, dot, climbing and backslash names all give result 2, and the image at the
    // album root is never copied.
    for (const char* user : {"", "nobody", "..", ".", "jane/../..", "jane\\x"}) {
        ImageFeedJob job = Job();
        job.userAccount = user;
        EXPECT_EQ(RunImageFeed(job).result, 2) << user;
    }
    EXPECT_TRUE(Names(pics).empty());
    ImageFeedJob noRoot = Job();
    // With no album root every account fails the same way.
    noRoot.albumRoot.clear();
    EXPECT_EQ(RunImageFeed(noRoot).result, 2);
}

TEST_F(ImageFeed, AFeedFolderThatIsNotThereIsAnErrorAndCopiesNothing) {
    Put(album + "/a.jpg", "AAA");
    ImageFeedJob job = Job();
    job.localFolder = "K:\\Missing";
    // A missing folder and one that climbs out of the drive both give result 1.
    EXPECT_EQ(RunImageFeed(job).result, 1);
    job.localFolder = "K:\\Pics\\..\\..";
    EXPECT_EQ(RunImageFeed(job).result, 1);
    // Not remembered as copied: the next pass into the right folder takes it.
    EXPECT_EQ(RunImageFeed(Job()).fetched, 1u);
}

// Only images go from the upload folder into the album; the same pass then copies that new album
// image into the feed folder too.
TEST_F(ImageFeed, UploadsGoIntoTheAlbumOnce) {
    const std::string upload = root.MakeDir("upload");
    Put(upload + "/holiday.jpg", "HHH");
    Put(upload + "/readme.txt", "text");
    ImageFeedJob job = Job();
    job.uploadFolder = upload;
    ImageFeedOutcome first = RunImageFeed(job);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.uploaded, 1u);
    EXPECT_EQ(Slurp(album + "/holiday.jpg"), "HHH");
    EXPECT_FALSE(fs::exists(album + "/readme.txt"));
    EXPECT_EQ(Slurp(pics + "/holiday.jpg"), "HHH");

    // Deleting it from the album does not upload it again, so the upload is remembered.
    fs::remove(album + "/holiday.jpg");
    EXPECT_EQ(RunImageFeed(job).uploaded, 0u);
    EXPECT_FALSE(fs::exists(album + "/holiday.jpg"));

    // A missing upload folder makes the pass an error, result 1.
    job.uploadFolder = root.path() + "/no-such-folder";
    EXPECT_EQ(RunImageFeed(job).result, 1);
}
