#include "kestrune/core/settings/ImageLocation.h"

#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/paths/Locations.h"

namespace kestrune {

std::string DefaultImagePath() {
    return paths::DataDir() + "/" + kDefaultImageName;
}

std::string ImageLocation(bool* isDefault) {
    std::string image;
    const bool set = SUCCEEDED(CSystemProperties::Instance().GetImage(image, HKEY_CURRENT_USER)) &&
                     !image.empty();
    if (isDefault)
        *isDefault = !set;
    return set ? image : DefaultImagePath();
}

} // namespace kestrune
