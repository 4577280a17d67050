#pragma once
// The image feed over local albums: the album service is a folder (the
// setting "FeedAlbumFolder") holding one album folder per user account.
// Each pass copies the album's images that were not copied before into the
// feed folder, and the images of the upload folder that were not uploaded
// before into the album. What was copied is remembered by file name, so an
// image is copied once even when it is deleted or renamed later; a name
// that is taken gets " (2)" and so on, so no file is overwritten.
#include <string>

namespace kestrune::feed {

struct ImageFeedJob {
    std::string albumRoot;    // the folder of the albums
    std::string localFolder;  // "K:\Pics" or a POSIX path
    std::string userAccount;  // the album's name
    std::string uploadFolder; // local folder of images to upload; empty for none
};

struct ImageFeedOutcome {
    long result = 0;       // 0 success, 1 error, 2 no such album (logon error)
    unsigned fetched = 0;  // images copied into the feed folder
    unsigned uploaded = 0; // images copied into the album
};

ImageFeedOutcome RunImageFeed(const ImageFeedJob& job);

// Whether a file name has an image extension (.jpg, .jpeg, .png, .gif,
// .bmp, .tif, .tiff, .webp, .heic; any case).
bool IsImageName(const std::string& name);

} // namespace kestrune::feed
