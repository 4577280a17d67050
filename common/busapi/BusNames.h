#pragma once
// Identity of the two services programs reach each other through: the
// drive service in kestrune and the mail feed in kestrunempipe. The class,
// interface, type-library and application ids keep their COM values; on
// the session bus each class is one object under its own well-known name.
#include "platform/win/Guid.h"

namespace kestrune::busapi {

// Drive service (served by kestrune).
inline constexpr const char* kFileSystemPxyServiceBusName = "org.kestrune.FileSystemPxyService";
inline constexpr const char* kFileSystemPxyServiceObjectPath = "/org/kestrune/FileSystemPxyService";
inline constexpr const char* kFileSystemPxyServiceInterface = "org.kestrune.FileSystemPxyService";

inline constexpr GUID CLSID_FileSystemPxyService = {
    0x74027CB4, 0x045B, 0x4A45, {0x8C, 0x86, 0xD6, 0x20, 0x77, 0x68, 0xFF, 0x70}};
inline constexpr GUID IID_IFileSystemPxyService = {
    0xAE767C95, 0x6D63, 0x40B9, {0xAA, 0x8D, 0x77, 0x72, 0x21, 0x2B, 0x7B, 0xD7}};
inline constexpr GUID LIBID_KestruneLib = {
    0x4D8A8444, 0x5445, 0x4270, {0xAF, 0x16, 0x1A, 0xA0, 0x7E, 0xBE, 0xFF, 0xBB}};
inline constexpr GUID APPID_Kestrune = {
    0x51D1BE46, 0x6A62, 0x473E, {0xA3, 0x65, 0x28, 0x11, 0xCA, 0x37, 0x3A, 0xC7}};
inline constexpr const char* kFileSystemPxyServiceProgId = "Kestrune.FileSystemPxyService.1";
inline constexpr const char* kFileSystemPxyServiceVersionIndependentProgId =
    "Kestrune.FileSystemPxyService";
inline constexpr const char* kFileSystemPxyServiceDescription = "FileSystemPxyService Class";

// Mail feed (served by kestrunempipe).
inline constexpr const char* kMailSyncServiceBusName = "org.kestrune.MailSyncService";
inline constexpr const char* kMailSyncServiceObjectPath = "/org/kestrune/MailSyncService";
inline constexpr const char* kMailSyncServiceInterface = "org.kestrune.MailSyncService";

inline constexpr GUID CLSID_MailSyncService = {
    0x1896CA59, 0x16BC, 0x418B, {0xA6, 0x0E, 0x31, 0x30, 0x92, 0xAB, 0xE5, 0x93}};
inline constexpr GUID IID_IMailSyncService = {
    0xB8AF3E29, 0xE366, 0x466D, {0x8A, 0xA9, 0x52, 0xF7, 0xD6, 0xF6, 0xFB, 0x32}};
inline constexpr GUID LIBID_kestrunempipeLib = {
    0x07F5A94A, 0x6A34, 0x4EBD, {0xA9, 0x7C, 0x0A, 0x6D, 0x72, 0xDF, 0x6A, 0xD5}};
inline constexpr GUID APPID_kestrunempipe = {
    0x138E719B, 0xD3E7, 0x43A3, {0xAF, 0x89, 0x23, 0xC6, 0xF5, 0x80, 0x24, 0x2E}};
inline constexpr const char* kMailSyncServiceProgId = "kestrunempipe.MailSyncService.1";
inline constexpr const char* kMailSyncServiceVersionIndependentProgId =
    "kestrunempipe.MailSyncService";
inline constexpr const char* kMailSyncServiceDescription = "MailSyncService Class";

// The argument a bus-started server is run with.
inline constexpr const char* kEmbeddingArgument = "-Embedding";

} // namespace kestrune::busapi
