#pragma once
// The drive as a user gets it, for the bench: the kestrune program serving a
// phone made by kestrune-phone create (one memory drive "Phone memory" with
// a capacity), the filter kestrunefsd in front of the drive's backing folder,
// the drive letter and the Drive setting that name it, a session bus of its
// own. Beside it the floor: the same filter over a folder of its own with no
// service, so that each operation costs what FUSE and the filter cost and
// nothing more; and a plain folder on the same file system.
//
// What the phone holds when kestrune first sees it (the bench's rows read
// and write below it):
//   Many/        10,000 files of 16 bytes
//   Tree/        100 folders of 100 files of 100 bytes
//   Big/f0.bin   100 MB
//   First/F<k>/  a folder of 1,000 files of 100 kB for each first open
//   Held/        items the phone holds that the drive never opens
//   Work/        empty: where rows make their own folders
// The drive has listed Many, Tree, Big and Work (their files are on the
// drive); the floor's backing folder holds copies of Many, Tree and Big.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kestrune::bench {

struct BenchDriveOptions {
    std::string bin;      // the programs (kestrune, kestrunefsd, kestrune-phone, ...)
    std::string base;     // a folder of its own, removed by Stop
    int firstOpens = 5;   // folders First/F0..F<n-1>
    int heldItems = 1000; // files in Held
    std::string capacity = "16G";
    // Many, Tree, Big and First are made (false: the phone holds Work and
    // Held only, for rows that only write).
    bool readRows = true;
    // kestrune starts with its log window open (the LogWhenStartup
    // setting), as a user who watches the log has it.
    bool logWindow = false;
};

class BenchDrive {
public:
    static constexpr const char* kPhone = "Bench Phone";

    explicit BenchDrive(BenchDriveOptions options);
    ~BenchDrive();
    BenchDrive(const BenchDrive&) = delete;
    BenchDrive& operator=(const BenchDrive&) = delete;

    // Makes the phone and its content, starts everything and waits until
    // the drive serves the phone's memory. False with *error when it cannot.
    bool Start(std::string* error);
    // Ends what Start started, by id, unmounts and removes the base folder.
    void Stop();

    // The phone's memory drive on the host (what the phone holds).
    std::string PhoneMemory() const;
    // The same memory through the mount (the user view) and on the drive's
    // backing folder (the engine view).
    std::string Memory() const;
    std::string BackingMemory() const;
    // The floor's mount and its backing folder; the plain folder.
    std::string Floor() const;
    std::string FloorBacking() const;
    std::string Plain() const;

    // Tops Held up to count files, beside the simulator (the phone's own
    // change); the drive does not open the folder.
    bool HoldItems(int count);

    const BenchDriveOptions& Options() const { return options_; }

    // The processor time kestrune used so far (user and system, all its
    // threads), in seconds; negative when it does not run.
    double KestruneCpuSeconds() const;

private:
    bool MakePhone(std::string* error);
    bool StartFloor(std::string* error);
    bool StartKestrune(std::string* error);
    std::string Env() const;

    BenchDriveOptions options_;
    std::string root_;      // KESTRUNE_ROOT of the drive
    std::string floorRoot_; // KESTRUNE_ROOT of the floor (no service there)
    pid_t dbus_ = -1;
    pid_t filter_ = -1;
    pid_t floor_ = -1;
    pid_t kestrune_ = -1;
    int held_ = 0;
    bool started_ = false;
};

} // namespace kestrune::bench
