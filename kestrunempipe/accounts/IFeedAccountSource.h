#pragma once
// Where the service manager finds the feed accounts of the drive's folders.
#include "common/feedaccount/FeedAccount.h"

#include <string>
#include <vector>

namespace kestrune::mpipe {

class IFeedAccountSource {
public:
    virtual ~IFeedAccountSource() = default;
    // The folder keys that have a mail account; false when there is no
    // list of mail accounts at all.
    virtual bool ListMailFolderKeys(std::vector<std::string>& keys) = 0;
    // The folder's mail account; MailProtocol::None when it is incomplete.
    virtual MailProtocol ReadMailFeedSettings(const std::string& folderKey,
                                              MailFeedAccount& account) = 0;
    // The folder keys that have an image account; false when there is none.
    virtual bool ListImageFolderKeys(std::vector<std::string>& keys) = 0;
    // Fills what it can read of the folder's image account; what it cannot
    // read keeps its default.
    virtual void ReadImageFeedSettings(const std::string& folderKey, ImageFeedAccount& account) = 0;
};

} // namespace kestrune::mpipe
