/*
 * Builds SPropValue values by putting each value in the member its tag's type reads, finds a value
 * by tag in a row, and converts between Unix seconds and the FILETIME ticks that PT_SYSTIME values
 * carry.
 */
#include "platform/mapi/MapiDefs.h"

#include "platform/win/FileTime.h"

namespace kestrune::mapi {

SPropValue MakeLong(ULONG tag, std::int64_t value) {
    SPropValue v;
    v.ulPropTag = tag;
    v.num = value;
    return v;
}

SPropValue MakeBool(ULONG tag, bool value) {
    return MakeLong(tag, value ? 1 : 0);
}

SPropValue MakeString(ULONG tag, std::string text) {
    SPropValue v;
    v.ulPropTag = tag;
    v.text = std::move(text);
    return v;
}

SPropValue MakeBinary(ULONG tag, std::vector<BYTE> data) {
    SPropValue v;
    v.ulPropTag = tag;
    v.bin = std::move(data);
    return v;
}

SPropValue MakeBinary(ULONG tag, std::string_view data) {
    return MakeBinary(tag, std::vector<BYTE>(data.begin(), data.end()));
}

SPropValue MakeTime(ULONG tag, std::int64_t unixSeconds) {
    return MakeLong(tag,
                    static_cast<std::int64_t>(FileTimeToTicks(UnixSecondsToFileTime(unixSeconds))));
}

// Keeps the property id and sets the type to PT_ERROR, with the SCODE in num: PR_SUBJECT
// (0x0037001F) becomes 0x0037000A.
SPropValue MakeError(ULONG tag, SCODE error) {
    return MakeLong(CHANGE_PROP_TYPE(tag, PT_ERROR), error);
}

// Compares whole tags, type included, so it does not find the PT_ERROR value that MakeError gives
// for a tag by looking up that tag; with duplicates, the first one is returned.
const SPropValue* FindProp(const std::vector<SPropValue>& values, ULONG tag) {
    for (const auto& v : values)
        if (v.ulPropTag == tag)
            return &v;
    return nullptr;
}

std::int64_t PropTimeSeconds(const SPropValue& value) {
    return FileTimeToUnixSeconds(TicksToFileTime(static_cast<std::uint64_t>(value.num)));
}

} // namespace kestrune::mapi
