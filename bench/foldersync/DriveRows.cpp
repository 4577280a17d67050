// The rows of everyday work on the shared drive (BenchDrive.h), each timed
// on the backing, on the floor and on the drive (BenchTable.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/foldersync/BenchSupport.h"
#include "bench/foldersync/BenchTable.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

namespace {

// A repository of 2,000 files in 100 folders, committed.
bool MakeRepository(const std::string& repo) {
    for (int i = 0; i < 2000; ++i) {
        const std::string dir = repo + "/src/m" + std::to_string(i / 20);
        fs::create_directories(dir);
        std::ofstream out(dir + "/file" + std::to_string(i) + ".c");
        for (int line = 0; line < 10 + i % 60; ++line) {
            out << "int f" << i << "_" << line << "(void) { return " << line << "; }\n";
        }
    }
    const std::vector<std::string> git = {
        "/usr/bin/git", "-C", repo, "-c", "user.name=Bench", "-c", "user.email=bench@localhost"};
    auto with = [&](std::initializer_list<std::string> args) {
        std::vector<std::string> argv = git;
        argv.insert(argv.end(), args);
        return Run(argv);
    };
    return with({"init", "-q"}) && with({"add", "-A"}) && with({"commit", "-q", "-m", "start"});
}

// count files of 4 kB written one after the other (create, write, close).
bool WriteEach(const std::string& dir, int count) {
    const std::string data(4096, 'w');
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + "/w" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
        if (::close(fd) != 0 || !ok) {
            return false;
        }
    }
    return true;
}

std::string Name(const char* prefix, int run) {
    return std::string(prefix) + std::to_string(run);
}

// Where rows that write make their folders: Work on the drive, a folder of
// that name on the floor and in the plain folder.
Places WorkPlaces(BenchDrive& d) {
    fs::create_directories(d.Floor() + "/Work");
    fs::create_directories(d.Plain() + "/Work");
    return {d.Plain() + "/Work", d.Floor() + "/Work", d.Memory() + "/Work"};
}

// Where rows that read find the phone's files: the drive's own backing
// folder, the floor's copy, the drive.
Places ReadPlaces(BenchDrive& d) {
    return {d.BackingMemory(), d.Floor(), d.Memory()};
}

// What ls -l shows of each entry, by the one stat per entry ls -l makes:
// numeric owners and raw times keep name and time-zone lookups (file reads
// of their own) out of the figure.
const char* kStatFormat = "%M %n %U %G %s %T@ %f\n";

void MountRows(Bench& bench) {
    BenchDrive* d = bench.Drive();
    if (d == nullptr) {
        return;
    }
    const int runs = bench.Runs();
    Work list;
    list.what = "listing of 10,000 up-to-date files, stat each (ls -l)";
    // The fields of ls -l, by the calls ls makes through the mount: on the
    // backing ls -l also asks two extended attributes of every file, which
    // the mount tells it once are not there.
    list.work = [](Place, const std::string& dir, int) {
        return Run({"/usr/bin/find", dir + "/Many", "-maxdepth", "1", "-printf", kStatFormat});
    };
    list.repeatable = true;
    list.modes = {Mode::Expired, Mode::BackToBack, Mode::Due};
    list.target = {1.3, Against::Backing};
    // The re-list of the unchanged folder before it opens: what the phone
    // holds is compared with what the drive knows.
    list.dueTarget = Target{1.5, Against::Floor};
    bench.Add(Measure(list, ReadPlaces(*d), runs));

    Work cat;
    cat.what = "cat of a 100 MB file";
    cat.work = [](Place, const std::string& dir, int) {
        return Run({"/bin/cat", dir + "/Big/f0.bin"});
    };
    cat.repeatable = true;
    cat.target = {1.2, Against::Backing};
    bench.Add(Measure(cat, ReadPlaces(*d), runs));

    const std::string src50 = bench.Folder("src50");
    MakeFiles(src50, 50, 4096);
    Work copy50;
    copy50.what = "50 small files copied into a phone folder (cp -r)";
    copy50.work = [src50](Place, const std::string& dir, int run) {
        return Run({"/bin/cp", "-r", src50, dir + "/" + Name("copy", run)});
    };
    copy50.target = {10, Against::Backing};
    bench.Add(Measure(copy50, WorkPlaces(*d), runs));

    Work mkdirs;
    mkdirs.what = "20 mkdir one after the other";
    mkdirs.work = [](Place, const std::string& dir, int run) {
        bool ok = true;
        for (int i = 0; i < 20; ++i) {
            ok = ::mkdir((dir + "/" + Name("d", run) + "-" + std::to_string(i)).c_str(), 0755) ==
                     0 &&
                 ok;
        }
        return ok;
    };
    bench.Add(Measure(mkdirs, WorkPlaces(*d), runs));
}

void WorkRows(Bench& bench) {
    BenchDrive* d = bench.Drive();
    if (d == nullptr) {
        return;
    }
    const int runs = bench.Runs();
    const std::string small = bench.Folder("src400");
    MakeSmallTree(small);
    const Places work = WorkPlaces(*d);
    const std::string phoneWork = d->PhoneMemory() + "/Work";

    Work cp;
    cp.what = "cp -a of 400 small files until the phone holds them all";
    cp.work = [small, phoneWork](Place p, const std::string& dir, int run) {
        const std::string name = Name("cp", run);
        return Run({"/bin/cp", "-a", small, dir + "/" + name}) &&
               (p != Place::Drive || PhoneHolds(phoneWork + "/" + name, small));
    };
    cp.target = {1.5, Against::Floor};
    bench.Add(Measure(cp, work, runs));

    Work rm;
    rm.what = "rm -rf of 400 files";
    rm.prepare = [small](Place, const std::string& dir, int run) {
        return Run({"/bin/cp", "-a", small, dir + "/" + Name("rm", run)});
    };
    rm.work = [](Place, const std::string& dir, int run) {
        return Run({"/bin/rm", "-rf", dir + "/" + Name("rm", run)});
    };
    rm.target = {1.5, Against::Floor};
    bench.Add(Measure(rm, work, runs));

    const std::string repo = bench.Folder("repo");
    if (!MakeRepository(repo)) {
        Figure f;
        f.what = "git rows";
        f.note = "cannot make the repository";
        bench.Add(f);
        return;
    }
    Work clone;
    clone.what = "git clone of a 2,000-file repository";
    clone.work = [repo](Place, const std::string& dir, int run) {
        return Run({"/usr/bin/git", "clone", "-q", "--no-hardlinks", repo,
                    dir + "/" + Name("clone", run)});
    };
    clone.target = {1.5, Against::Floor};
    bench.Add(Measure(clone, work, runs));

    for (Place p : {Place::Backing, Place::Floor, Place::Drive}) {
        Run({"/usr/bin/git", "clone", "-q", "--no-hardlinks", repo, work.At(p) + "/status"});
    }
    Work status;
    status.what = "git status in a 2,000-file repository";
    status.work = [](Place, const std::string& dir, int) {
        return Run({"/usr/bin/git", "-C", dir + "/status", "status", "--porcelain"});
    };
    status.repeatable = true;
    status.modes = {Mode::Expired, Mode::BackToBack, Mode::Due};
    status.target = {3, Against::Backing};
    // Once due, each folder git reads is listed again before it opens.
    status.dueTarget = Target{1.5, Against::Floor};
    bench.Add(Measure(status, work, runs));

    Work find;
    find.what = "find over 10,000 files in 100 folders (find -printf)";
    find.work = [](Place, const std::string& dir, int) {
        return Run({"/usr/bin/find", dir + "/Tree", "-printf", "%s %p\n"});
    };
    find.repeatable = true;
    find.modes = {Mode::Expired, Mode::BackToBack, Mode::Due};
    find.target = {1.5, Against::Floor};
    bench.Add(Measure(find, ReadPlaces(*d), runs));

    const std::string phoneFirst = d->PhoneMemory() + "/First";
    Work first;
    first.what = "first open of 1,000 files / 100 MB until all on the drive (vs cp -r)";
    first.work = [d, phoneFirst](Place p, const std::string& dir, int run) {
        const std::string folder = Name("F", run);
        if (p != Place::Drive) {
            return Run(
                {"/bin/cp", "-r", phoneFirst + "/" + folder, dir + "/" + Name("first", run)});
        }
        return Run({"/bin/ls", d->Memory() + "/First/" + folder}) &&
               CountFiles(d->BackingMemory() + "/First/" + folder) == 1000;
    };
    // A folder whose files reached the drive before its timed open (by a
    // sync of the whole drive, say) would time nothing: such a run fails.
    first.prepare = [d](Place p, const std::string&, int run) {
        return p != Place::Drive ||
               CountFiles(d->BackingMemory() + "/First/" + Name("F", run)) == 0;
    };
    first.modes = {Mode::Expired};
    first.target = {2, Against::Backing};
    bench.Add(Measure(first, work, runs));

    // One write as the phone holds more: the phone's space and names must
    // not cost more as it fills.
    Work write;
    write.prepare = [](Place, const std::string& dir, int run) {
        return fs::create_directories(dir + "/" + Name("w", run));
    };
    write.work = [](Place, const std::string& dir, int run) {
        return WriteEach(dir + "/" + Name("w", run), 100);
    };
    write.modes = {Mode::Expired};
    write.target = {2, Against::Floor};
    auto perWrite = [](std::vector<Figure> fs) {
        for (Figure& f : fs) {
            for (double* s : {&f.backing, &f.floor, &f.drive}) {
                *s = *s >= 0 ? *s / 100 : *s;
            }
        }
        return fs;
    };
    write.what = "one write (create, 4 kB, close), phone holding 1,000 items";
    const std::vector<Figure> few = perWrite(Measure(write, work, runs));
    d->HoldItems(20000);
    Work more = write;
    more.what = "one write (create, 4 kB, close), phone holding 20,000 items";
    more.prepare = [&](Place p, const std::string& dir, int run) {
        // One write first, untimed: what the phone got beside the drive
        // (19,000 items at once) is taken in once, not by the timed writes.
        const std::string folder = dir + "/" + Name("w", run + 1000);
        return write.prepare(p, dir, run + 1000) &&
               Run({"/bin/cp", "/dev/null", folder + "/first"});
    };
    more.work = [&](Place p, const std::string& dir, int run) {
        return write.work(p, dir, run + 1000);
    };
    const std::vector<Figure> many = perWrite(Measure(more, work, runs));
    bench.Add(few);
    bench.Add(many);
    Figure same;
    same.what = "one write: phone of 20,000 items against 1,000";
    same.mode = "expired";
    same.backing = few[0].drive;
    same.drive = many[0].drive;
    same.baselineName = "1,000";
    same.target = {1.2, Against::Backing};
    same.note = few[0].note.empty() ? many[0].note : few[0].note;
    bench.Add(same);
}

} // namespace

KESTRUNE_BENCH_ROWS(10, "mount", "listing, cat, small copies and mkdir on the drive", MountRows);
KESTRUNE_BENCH_ROWS(20, "work", "cp -a, rm -rf, git clone and status, find, first open, writes",
                    WorkRows);

} // namespace kestrune::bench
