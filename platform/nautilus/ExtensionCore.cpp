/*
 * Serves the file manager's questions from one shared ExtensionLoader. A mutex guards the loader
 * and the one-time loading of the overlays. Each load or build prints the loader's errors to
 * standard error.
 */
#include "platform/nautilus/ExtensionCore.h"

#include "platform/shell/IconFile.h"

#include <cstdio>

namespace kestrune::nautilus {

namespace {

void Report(const std::vector<std::string>& errors) {
    for (const std::string& e : errors)
        std::fprintf(stderr, "kestrune-nautilus: %s\n", e.c_str());
}

} // namespace

// The overlays and their emblem names are loaded once, under the lock, and never changed
// afterwards. Later calls can therefore ask them without the lock, one emblem name per overlay
// index.
std::vector<std::string> ExtensionCore::Emblems(const std::string& local) {
    {
        std::lock_guard lock(mutex_);
        if (!overlays_) {
            std::vector<std::string> errors;
            overlays_ = loader_.LoadOverlays(errors);
            Report(errors);
            for (const shell::LoadedOverlay& o : *overlays_)
                emblemNames_.push_back(shell::EmblemNameOf(o.icon));
        }
    }
    // Created once and never changed: the overlays answer for several
    // items at once, as they do for the shell's threads.
    std::vector<std::string> emblems;
    for (std::size_t i = 0; i < overlays_->size(); ++i)
        if (!emblemNames_[i].empty() &&
            (*overlays_)[i].object->IsMemberOf(local.c_str(), 0) == S_OK)
            emblems.push_back(emblemNames_[i]);
    return emblems;
}

std::shared_ptr<shell::ContextMenu> ExtensionCore::Menu(const std::vector<std::string>& locals,
                                                        bool folder) {
    // The whole menu build holds the mutex, since the loader is shared with the overlay loading.
    std::lock_guard lock(mutex_);
    std::vector<std::string> errors;
    std::shared_ptr<shell::ContextMenu> menu = loader_.BuildContextMenu(locals, folder, errors);
    Report(errors);
    return menu;
}

} // namespace kestrune::nautilus
