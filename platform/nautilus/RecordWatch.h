#pragma once
// Tells when the record of an item Nautilus shows may have changed. kestrune
// writes an item's record (and copies its content) on the drive's engine
// view, beside the drive's mount, where Nautilus sees nothing change; so
// the folders of the items shown are watched there with inotify, in the
// main context: an item whose attributes (the record is one), content or
// name changed is reported by its engine-view path, and after lost events
// every item is ("" for the path). Folders are counted: each is watched
// while some item in it is shown.
#include <glib.h>

#include <functional>
#include <string>
#include <unordered_map>

namespace kestrune::nautilus {

class RecordWatch {
public:
    using Changed = std::function<void(const std::string& path)>;

    explicit RecordWatch(Changed changed);
    ~RecordWatch();
    RecordWatch(const RecordWatch&) = delete;
    RecordWatch& operator=(const RecordWatch&) = delete;

    // One more / one less item shown in folder (a native path).
    void Watch(const std::string& folder);
    void Unwatch(const std::string& folder);

private:
    static gboolean OnEvents(gint fd, GIOCondition condition, gpointer self);
    void Read();

    struct Folder {
        int wd = -1; // -1: could not be watched
        int users = 0;
    };

    Changed changed_;
    int fd_ = -1;
    guint source_ = 0;
    std::unordered_map<std::string, Folder> folders_;
    std::unordered_map<int, std::string> wds_;
};

} // namespace kestrune::nautilus
