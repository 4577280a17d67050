// Generates a Maildir of mails (plain text, HTML, with files, with attached
// mails, spread over a year) and exports it twice into a drive folder: the
// first pass writes everything, the second finds everything written. Prints
// the time of each pass and the peak memory of the process.
//
//   bench_mailexport [count=10000] [work folder=/tmp]
//
// The export's pause of 250 ms after each mail is counted but not slept.
#include "kestrunempipe/base/SyncClock.h"
#include "kestrunempipe/export/MapiExchangeSession.h"
#include "platform/mapi/MapiLogon.h"
#include "platform/paths/DosDevices.h"
#include "platform/registry/RegKey.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace kestrune;
using namespace kestrune::mpipe;
namespace fs = std::filesystem;

namespace {

// Now passes through to the system clock, but Sleep only adds the requested milliseconds to slept,
// so the export's pauses cost no time and their total can be printed after each pass.
class CountingClock final : public IClock {
public:
    std::int64_t Now() override { return GetSystemClock().Now(); }
    void Sleep(unsigned ms) override { slept += ms; }
    std::uint64_t slept = 0;
};

// Base of the delivery timestamps; mail i is delivered i × 3187 seconds after it.
constexpr std::int64_t kFirstDelivery = 1230768000; // 2009-01-01 00:00:00 UTC
// Mail i takes sender i % 5. One entry is an RFC 2047 encoded word, so the sender parsing meets an
// encoded header as well as plain addresses.
constexpr const char* kSenders[] = {"Jane Doe <jane@example.org>", "Bob Smith <bob@example.org>",
                                    "=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@example.de>",
                                    "news@example.com", "Carl <carl@example.org>"};

// Twenty lines that each carry the line and mail number, so no two mails have the same body.
std::string Body(int i) {
    std::string body;
    for (int line = 0; line < 20; ++line)
        body += "Line " + std::to_string(line) + " of mail " + std::to_string(i) +
                ": the quick brown fox jumps over the lazy dog.\n";
    return body;
}

std::string Mail(int i) {
    const std::string head = std::string("From: ") + kSenders[i % 5] +
                             "\nTo: Jane Doe <jane@example.org>, team@example.org\n"
                             "Subject: Status report number " +
                             std::to_string(i) + "\nMIME-Version: 1.0\n";
    // i % 50 picks the shape: 0 gives 1 mail in 50 with a file and an attached mail, 1–4 give 4 in
    // 50 with a base64 file, 5–9 give 5 in 50 in HTML only, and the other 40 in 50 are plain text.
    // For example, i = 103 gives 3, so that mail gets a file.
    switch (i % 50) {
    // The attached message/rfc822 part carries its own From, Subject and body before the closing
    // "--b--", so the export meets a mail nested inside a mail.
    case 0: // an attached mail and a file
        return head +
               "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n" +
               Body(i) +
               "--b\nContent-Type: text/plain; name=a.txt\nContent-Disposition: attachment;"
               " filename=a.txt\n\nattached text\n--b\nContent-Type: message/rfc822\n\nFrom: "
               "x@example.org\n"
               "Subject: Inner mail " +
               std::to_string(i) + "\n\n" + Body(i) + "--b--\n";
    case 1:
    case 2:
    case 3:
    case 4: // a file
        return head +
               "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n" +
               Body(i) +
               "--b\nContent-Type: application/octet-stream; name=data.bin\n"
               "Content-Disposition: attachment; filename=data.bin\nContent-Transfer-Encoding: "
               "base64\n\n" +
               "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7\n"
               "--b--\n";
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: // HTML only
        return head + "Content-Type: text/html; charset=utf-8\n\n<html><body><h1>Report</h1><p>" +
               Body(i) + "</p><ul><li>one</li><li>two</li></ul></body></html>\n";
    default:
        return head + "Content-Type: text/plain; charset=utf-8\n\n" + Body(i);
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ru_maxrss is the peak resident size of this process, which Linux reports in kilobytes.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Walks the whole tree and counts only regular files. The iterator throws if root does not exist.
std::size_t CountFiles(const std::string& root) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and the check below rejects that.
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::string base = argc > 2 ? argv[2] : "/tmp";
    std::string work = base + "/mailexport-XXXXXX";
    // mkdtemp overwrites the XXXXXX in work's own buffer, so afterwards work names the folder it
    // made. A bad count or a failed mkdtemp ends with exit code 2.
    if (count <= 0 || !mkdtemp(work.data())) {
        std::fprintf(stderr, "usage: %s [count] [work folder]\n", argv[0]);
        return 2;
    }
    // Program state goes under the work folder. TZ=UTC followed by tzset makes local-time
    // conversions in this process equal UTC.
    setenv("KESTRUNE_ROOT", (work + "/root").c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string maildir = work + "/Maildir";
    const std::string drive = work + "/drive";
    // A Maildir needs both cur and new. Mail/Inbox on the drive is where the export writes.
    fs::create_directories(maildir + "/cur");
    fs::create_directories(maildir + "/new");
    fs::create_directories(drive + "/Mail/Inbox");
    // Maps K: to the drive folder, so the job's folder K:\Mail\Inbox resolves to drive/Mail/Inbox.
    paths::DefineDosDevice(0, "K:", drive);
    // The profile key names the Maildir that the session's logon reads.
    RegKey key;
    key.Create(HKEY_CURRENT_USER, mapi::kProfileKey);
    key.SetString(mapi::kProfileMaildirValue, maildir);

    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        // About 27 mails a day over a year; a third of them read.
        const std::int64_t delivered = kFirstDelivery + std::int64_t(i) * 3187;
        // The timestamp plus .M<i> keeps each file name unique.
        const std::string name = std::to_string(delivered) + ".M" + std::to_string(i) + "P1.bench";
        // Every third mail (i = 0, 3, 6, …) goes into cur with the ":2,S" seen flag. The rest stay
        // unread in new.
        const std::string path =
            i % 3 == 0 ? maildir + "/cur/" + name + ":2,S" : maildir + "/new/" + name;
        // The temporary ofstream closes, and so flushes, at the end of this statement.
        std::ofstream(path, std::ios::binary) << Mail(i);
    }
    std::printf("generated %d mails in %.2f s\n", count, Seconds(start));

    ExchangeExportJob job;
    job.folder = "K:\\Mail\\Inbox";
    job.syncRange = 1;
    job.mailStatus = 1;
    // Both passes export the same Maildir into the same drive. Each pass has a fresh clock and
    // session, so the second pass meets every file the first one wrote.
    for (int pass = 1; pass <= 2; ++pass) {
        CountingClock clock;
        start = std::chrono::steady_clock::now();
        // The session is built on this pass's CountingClock, so every pause it takes lands in
        // clock.slept.
        MapiExchangeSession session(clock);
        if (!session.Logon()) {
            std::fprintf(stderr, "logon failed\n");
            return 1;
        }
        // An incomplete export is only flagged in the output; the pass still counts and prints.
        const bool complete = session.ExportMessages(job).complete;
        const double s = Seconds(start);
        // Rate is count / s. slept / 1000 converts the pauses that were not slept into seconds.
        std::printf("pass %d: %.2f s (%.0f mails/s)%s, %zu files on the drive, pauses not slept: "
                    "%.0f s\n",
                    pass, s, count / s, complete ? "" : " INCOMPLETE", CountFiles(drive),
                    clock.slept / 1000.0);
    }
    std::printf("peak memory: %ld KiB\n", PeakKiB());
    // Removes the Maildir, the drive and the state folder in one call.
    fs::remove_all(work);
    return 0;
}
