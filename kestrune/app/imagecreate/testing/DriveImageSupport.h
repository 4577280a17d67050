#pragma once
// What the end-to-end tests of the drive image share: a fresh image made
// by the image creation, the message boxes and the application log caught,
// the e2fsprogs tools run on the image, and file contents.
#include "kestrune/app/imagecreate/CreateDiskImage.h"
#include "kestrune/app/mount/ImageMount.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"
#include "platform/filedisk/testing/FileDiskDaemonProcess.h"
#include "platform/filedisk/testing/Leftovers.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing {

class LogLines : public ILogReceiver {
public:
    void Receive(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += text;
    }
    std::string Text() {
        CApplicationLog::Instance().Write("-");
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// Runs a tool (found in PATH, no shell) and returns its exit status and
// output.
inline std::pair<int, std::string> RunTool(const std::vector<std::string>& argv) {
    process::RunOptions options;
    options.spawn.searchPath = true;
    options.captureOut = true;
    options.errToOut = true;
    const process::RunResult run = process::RunProgram(argv, options);
    return {run.exitCode, run.out};
}

// The image checks clean (e2fsck -fn), carries the drive's label and has
// room for extended attributes.
inline void ExpectImageCleanAndLabelled(const std::string& image) {
    const auto [fsck, fsckOut] = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(fsck, 0) << fsckOut;
    const auto [dump, dumpOut] = RunTool({"dumpe2fs", "-h", image});
    EXPECT_NE(dumpOut.find("Filesystem volume name:   Kestrune Drive"), std::string::npos)
        << dumpOut;
    EXPECT_NE(dumpOut.find("ext_attr"), std::string::npos) << dumpOut;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sync record's value at its largest (the 160 bytes of the room kept for
// it), every byte but the checked codes fill: a record of a phone file, as
// the drive takes one written through it.
inline std::string LargestRecordValue(char fill) {
    std::string value(160, fill);
    value.replace(24, 16, std::string("\x04\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0", 16));
    return value;
}

// A test with a formatted image of the default size in its own root (the
// Image setting naming it), boxes and log lines caught; at its end nothing
// it mounted or attached may be left.
class DriveImageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SetErrorBoxSink(boxes);
        CApplicationLog::Instance().Enable(TRUE);
        CApplicationLog::Instance().SetReceiver(&log);
        image = root.MakeDir("data") + "/drive.img";
        CSystemProperties::Instance().SetImage(image);
        CSystemProperties::Instance().SetImageSize(0);
        ASSERT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageDone);
        request = MakeImageOpenRequest(image);
    }
    void TearDown() override {
        daemon.Stop();
        EXPECT_EQ(FreeLeftovers(root.path(), image), std::vector<std::string>{});
        boxes->WaitForClosed(boxes->Boxes().size());
        CApplicationLog::Instance().SetReceiver(nullptr);
        SetErrorBoxSink(nullptr);
    }

    paths::testing::TempRoot root;
    FileDiskDaemonProcess daemon;
    std::shared_ptr<RecordingErrorBoxSink> boxes = std::make_shared<RecordingErrorBoxSink>();
    LogLines log;
    std::string image;
    ImageOpenRequest request;
};

} // namespace kestrune::testing
