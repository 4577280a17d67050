#pragma once
// Reading and preparing registry keys in the extensions' registration tests.
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace kestrune::shellext::testing {

// The string value of root\key (its default value when value is empty), or
// "<missing>".
inline std::string RegText(HKEY root, const std::string& key, const std::string& value = "") {
    RegKey k;
    std::string t;
    if (k.Open(root, key) != ERROR_SUCCESS || k.QueryString(value, t) != ERROR_SUCCESS)
        return "<missing>";
    return t;
}

inline bool RegKeyExists(HKEY root, const std::string& key) {
    RegKey k;
    return k.Open(root, key) == ERROR_SUCCESS;
}

// Creates keys below root (the keys a system has before anything registers).
inline void CreateRegKeys(HKEY root, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        RegKey key;
        ASSERT_EQ(key.Create(root, k), ERROR_SUCCESS) << k;
    }
}

} // namespace kestrune::shellext::testing
