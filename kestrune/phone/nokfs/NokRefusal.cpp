/*
 * Folds the file and folder forms of each phone refusal into one NT status, and answers
 * STATUS_UNSUCCESSFUL for any code not listed.
 */
#include "kestrune/phone/nokfs/NokRefusal.h"

#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

NTSTATUS PhoneRefusalStatus(std::uint32_t result) {
    switch (result) {
    case ECONA_FILE_NO_PERMISSION:
    case ECONA_FOLDER_NO_PERMISSION:
        return STATUS_ACCESS_DENIED;
    case ECONA_FOLDER_NOT_EMPTY:
        return STATUS_DIRECTORY_NOT_EMPTY;
    case ECONA_FILE_ALREADY_EXIST:
    case ECONA_FOLDER_ALREADY_EXIST:
        return STATUS_OBJECT_NAME_COLLISION;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

} // namespace kestrune
