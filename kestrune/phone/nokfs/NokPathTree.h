#pragma once
// Paths inside a phone's file system kept as the keys of an ordered map: the
// keys of an item and of everything below it form one run of the map, as a
// child's path is its folder's, a backslash and more.
#include <string>
#include <utility>

namespace kestrune {

// Whether path, which begins with top, is top itself or lies below it.
inline bool AtOrBelowPath(const std::string& path, const std::string& top) {
    return path.size() == top.size() || path[top.size()] == '\\';
}

// The run of map's keys that begin with top: top itself and everything
// below it lie in it (test each with AtOrBelowPath; "top2" lies there too).
// Below top lie the keys from top + '\' up to top + ']', the next byte.
template <class Map>
std::pair<typename Map::iterator, typename Map::iterator> KeysFrom(Map& map,
                                                                   const std::string& top) {
    return {map.lower_bound(top), map.lower_bound(top + ']')};
}

} // namespace kestrune
