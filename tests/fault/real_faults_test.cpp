// The real system's faults, through the engine and through brevlan-split:
// folders and outputs that may not be written, outputs that are the log or
// lead elsewhere, missing folders, a log that changes before the split, a
// full disk and too many open files.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/io_error.h"
#include "split_command.h"
#include "support/temp_dir.h"
#include "whole_run.h"

namespace brevlan::test {
namespace {

// Two calls: Q1AA stands once, Q2BB twice, the second time in lower case. The split has to match
// calls without regard to case, or each record would count as a single one and the multi-QSO
// output would get none.
const std::string kLog =
    "ADIF export\r\n<EOH>\r\n"
    "<CALL:4>Q1AA <EOR>\r\n<CALL:4>Q2BB <EOR>\r\n<call:4>q2bb <eor>\r\n";
// The header comes over unchanged, and each record follows with one space put before it. That
// space is not in the log, so these texts cannot be had by cutting kLog apart. Records keep their
// own letter case and the log's order.
const std::string kWantOne = "ADIF export\r\n<EOH>\r\n <CALL:4>Q1AA <EOR>\r\n";
const std::string kWantMulti =
    "ADIF export\r\n<EOH>\r\n <CALL:4>Q2BB <EOR>\r\n <call:4>q2bb <eor>\r\n";
// Stands in an output before a run. It equals neither wanted result, so finding it afterwards
// shows that the output was neither emptied nor replaced.
const std::string kOld = "an older file\r\n";

// Gives the text stored in a link without following it. readlink writes no closing zero byte, so
// the string is built from the returned length. A path that is no link, or is missing, gives an
// empty string.
std::string LinkText(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// The error line brevlan-split prints for a message about its one log.
std::string CommandError(const std::string& message) {
    return "brevlan-split: " + WithFinalPeriod(message) + "\n";
}

// A folder (by default a new temporary one) holding the log "field.adi".
struct LogFolder {
    // A folder passed in must exist already and stays the caller's to remove. The log is written
    // at once, so any mode change or read-only remount has to come after this object is made.
    explicit LogFolder(const std::string& folder = "")
        : path(folder.empty() ? dir.Path() : folder) {
        WriteFileBytes(log, kLog);
    }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> Names() const { return FolderNames(path); }

    // The order of these members matters, as they are initialised from top to bottom: path may
    // read dir, and the three file names call File(), which reads path. Moving one above what it
    // reads would use a string that is not yet built.
    TempDir dir;
    std::string path;
    std::string log = File("field.adi");
    // The engine is handed both output names, while brevlan-split works them out from "field.adi".
    // These two must match what the command derives, or the two halves of a test would look at
    // different files.
    std::string one = File("field_1QSO.adi");
    std::string multi = File("field_multi.adi");
};

// Runs the engine, then brevlan-split, on the folder's log and expects both to
// refuse with the number and message, leaving the folder as it was.
void ExpectRefused(const LogFolder& folder, int number, const std::string& message,
                   const ChildOptions& options = {}) {
    // Taken once, before either run, so both are held against the same start. It covers names and
    // not contents: the log's bytes are compared at the end, and a caller that put older outputs
    // there checks those itself.
    const std::vector<std::string> names = folder.Names();
    const RunOutcome run = RunWholeSplit(SystemFiles(), folder.log, folder.one, folder.multi);
    EXPECT_FALSE(run.succeeded) << "the engine reported success";
    EXPECT_TRUE(run.io_error) << run.message;
    EXPECT_EQ(run.number, number);
    EXPECT_EQ(run.message, message);
    EXPECT_EQ(folder.Names(), names) << "the engine left the folder changed";

    // A copy, so that the caller's user or limits are kept while the working folder is added. The
    // command then gets the bare name "field.adi", where the engine got the paths in LogFolder.
    ChildOptions command = options;
    command.cwd = folder.path;
    const ChildResult cli = RunSplitCommand({"field.adi"}, command);
    EXPECT_EQ(cli.exit_status, 1) << Describe(cli);
    EXPECT_EQ(cli.err, CommandError(message));
    EXPECT_EQ(cli.out, "");
    EXPECT_EQ(folder.Names(), names) << "brevlan-split left the folder changed";
    EXPECT_EQ(ReadFileBytes(folder.log), kLog);
}

// A tmpfs mounted on a folder for the length of a test.
class TmpfsMount {
  public:
    // A failed mount does not fail the test here: mounting needs rights that many machines
    // withhold, so the reason is kept for the test to skip with. It is read from errno at once,
    // before another call can overwrite it.
    TmpfsMount(const std::string& path, const std::string& options) : path_(path) {
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~TmpfsMount() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    // Turns the mount at this path read-only, which needs no source or type. The kernel refuses
    // while a file on it is open for writing, so all files must be written and closed first.
    bool RemountReadOnly() {
        return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

TEST(RealFaults, AFolderThatMayNotBeWrittenIsRefused) {
    // The ordinary user may not be able to reach the program inside a private
    // checkout (a folder of mode 0700); the command's half is then left out.
    ChildOptions probe;
    // Root has to give up its rights for the folder's mode to count. An ordinary user could not
    // switch and need not, so the option follows the user the test runs as.
    probe.as_nobody = RunningAsRoot();
    const bool command_reachable = RunSplitCommand({"--version"}, probe).started;
    if (!command_reachable) {
        std::cerr << "note: an ordinary user cannot start brevlan-split here; only the engine "
                     "is checked\n";
    }
    // Without outputs the run is stopped from making new files. With them, the older files are
    // opened to every user, so that a refusal can come from the folder's mode and not from theirs.
    for (const bool with_outputs : {false, true}) {
        SCOPED_TRACE(with_outputs ? "with existing outputs" : "without outputs");
        TempDir dir;
        // The ordinary user must be able to pass through the temporary folder to reach the one
        // inside it.
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        const std::string folder = dir.File("ro");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const LogFolder logs(folder);
        if (with_outputs) {
            WriteFileBytes(logs.one, kOld);
            WriteFileBytes(logs.multi, kOld);
            ::chmod(logs.one.c_str(), 0666);
            ::chmod(logs.multi.c_str(), 0666);
        }
        // Comes after the log and the older outputs are written, since an ordinary user could not
        // make them afterwards. Reading and entering stay allowed, so the run gets as far as its
        // outputs and is not stopped at the log.
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        const std::vector<std::string> names = logs.Names();

        // Root may write anywhere, so the runs drop to an ordinary user.
        ChildOptions options;
        options.as_nobody = RunningAsRoot();
        // Runs the engine in a child, so that the test process keeps its own user for the checks
        // and the clean-up. The outcome cannot be shared across processes: it travels as text
        // through Encode, the child's output and Decode.
        const ChildResult engine = ForkAndRun(
            [&] {
                // Asked inside the child, as the user the engine will run as. Where even this user
                // may write the folder, no refusal can be brought about, and the agreed text makes
                // the parent skip instead of fail.
                if (::access(folder.c_str(), W_OK) == 0) {
                    return std::string("cannot deny");
                }
                return Encode(RunWholeSplit(SystemFiles(), logs.log, logs.one, logs.multi));
            },
            options);
        if (!engine.started || engine.out == "cannot deny") {
            GTEST_SKIP() << "this machine lets every user of the test write the folder";
        }
        ASSERT_EQ(engine.exit_status, 0) << Describe(engine);
        const RunOutcome run = Decode(engine.out);
        EXPECT_FALSE(run.succeeded);
        EXPECT_EQ(run.number, 5) << run.message;
        EXPECT_EQ(run.message, "File access denied");

        if (command_reachable) {
            options.cwd = folder;
            const ChildResult cli = RunSplitCommand({"field.adi"}, options);
            EXPECT_EQ(cli.exit_status, 1) << Describe(cli);
            EXPECT_EQ(cli.err, CommandError("File access denied"));
        }

        EXPECT_EQ(logs.Names(), names);
        EXPECT_EQ(ReadFileBytes(logs.log), kLog);
        if (with_outputs) {
            EXPECT_EQ(ReadFileBytes(logs.one), kOld);
            EXPECT_EQ(ReadFileBytes(logs.multi), kOld);
        }
    }
}

// Unlike a folder's mode, a read-only file system also stops root, so no change of user is needed.
// Both must end in the same number and message.
TEST(RealFaults, AReadOnlyFileSystemIsRefused) {
    TempDir dir;
    const std::string folder = dir.File("mnt");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // Declared after dir, so it is destroyed first: the tmpfs is unmounted before the temporary
    // folder is removed.
    TmpfsMount mount(folder, "size=1m");
    if (!mount.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.Error();
    }
    const LogFolder logs(folder);
    WriteFileBytes(logs.multi, kOld);
    ASSERT_TRUE(mount.RemountReadOnly()) << std::strerror(errno);
    ExpectRefused(logs, 5, "File access denied");
    EXPECT_EQ(ReadFileBytes(logs.multi), kOld);
}

// Replacing a file by rename asks for rights on the folder, not on the file, and root may write a
// file of mode 0444 anyway. The engine must therefore honour the read-only mode by itself, whoever
// runs the test.
TEST(RealFaults, AnOutputThatMayNotBeReplacedIsRefused) {
    struct Case {
        const char* what;
        bool one_qso;  // which output is the protected one
        bool folder;   // a folder bears its name instead of a read-only file
    };
    for (const Case& c : {Case{"read-only one-QSO output", true, false},
                          Case{"read-only multi-QSO output", false, false},
                          Case{"folder under the one-QSO name", true, true},
                          Case{"folder under the multi-QSO name", false, true}}) {
        SCOPED_TRACE(c.what);
        const LogFolder logs;
        // In the first case guarded is the one-QSO output and other the multi-QSO one, which holds
        // the older text. When one output is refused, the other must keep its old bytes: a run
        // replaces both or neither.
        const std::string& guarded = c.one_qso ? logs.one : logs.multi;
        const std::string& other = c.one_qso ? logs.multi : logs.one;
        WriteFileBytes(other, kOld);
        if (c.folder) {
            ASSERT_EQ(::mkdir(guarded.c_str(), 0755), 0);
        } else {
            WriteFileBytes(guarded, kOld);
            ASSERT_EQ(::chmod(guarded.c_str(), 0444), 0);
        }
        ExpectRefused(logs, 5, "File access denied");
        EXPECT_EQ(ReadFileBytes(other), kOld);
        if (!c.folder) {
            EXPECT_EQ(ReadFileBytes(guarded), kOld);
            EXPECT_EQ(ModeOf(guarded), 0444u);
        }
    }
}

TEST(RealFaults, AnOutputThatIsTheLogIsRefused) {
    struct Case {
        const char* what;
        // Returns void because gtest's ASSERT macros need that. A failing one leaves the lambda
        // and not the test around it.
        std::function<void(const LogFolder&, const std::string&)> make;
    };
    const Case cases[] = {
        {"absolute symbolic link",
         [](const LogFolder& f, const std::string& out) {
             ASSERT_EQ(::symlink(f.log.c_str(), out.c_str()), 0);
         }},
        {"relative symbolic link",
         [](const LogFolder&, const std::string& out) {
             // The text of a relative link counts from the folder the link is in, not from the
             // folder the process runs in.
             ASSERT_EQ(::symlink("field.adi", out.c_str()), 0);
         }},
        {"chain of two symbolic links",
         [](const LogFolder& f, const std::string& out) {
             // For the one-QSO output the chain is field_1QSO.adi, hop, field.adi. Following a
             // single step would end at "hop" and miss that the output is the log.
             ASSERT_EQ(::symlink("field.adi", f.File("hop").c_str()), 0);
             ASSERT_EQ(::symlink("hop", out.c_str()), 0);
         }},
        {"hard link",
         [](const LogFolder& f, const std::string& out) {
             // A hard link has no text to follow and its path looks unrelated to the log's. That
             // both names are one file shows only in their shared device and inode numbers.
             ASSERT_EQ(::link(f.log.c_str(), out.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        for (const bool one_qso : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (one_qso ? " as one-QSO" : " as multi-QSO"));
            const LogFolder logs;
            c.make(logs, one_qso ? logs.one : logs.multi);
            ExpectRefused(logs, 32, "I/O error 32");
        }
    }
    {
        SCOPED_TRACE("one output leads to the other");
        const LogFolder logs;
        WriteFileBytes(logs.multi, kOld);
        // The log is not involved here: both outputs would end up in field_multi.adi, each
        // overwriting the other. This is refused with the same number as an output that is the
        // log.
        ASSERT_EQ(::symlink("field_multi.adi", logs.one.c_str()), 0);
        ExpectRefused(logs, 32, "I/O error 32");
        EXPECT_EQ(ReadFileBytes(logs.multi), kOld);
    }
}

TEST(RealFaults, ASymbolicLinkOutputReplacesItsTarget) {
    struct Case {
        const char* what;
        bool absolute;
        bool target_exists;
    };
    // Fixed so that the mode of a newly made file does not depend on who starts the test: 0666
    // without the bits of 022 is 0644. The command's process inherits it.
    const mode_t old_umask = ::umask(022);
    for (const Case& c :
         {Case{"relative link to a file", false, true}, Case{"absolute link to a file", true, true},
          Case{"link to a name nothing bears yet", false, false}}) {
        for (const bool cli : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (cli ? ", brevlan-split" : ", engine"));
            const LogFolder logs;
            const std::string elsewhere = logs.File("elsewhere");
            ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
            const std::string target = elsewhere + "/kept.adi";
            if (c.target_exists) {
                WriteFileBytes(target, kOld + kOld + kOld);  // longer than what replaces it
                // A mode that a new file would not get under this umask, so finding 0604
                // afterwards shows that the bits were carried over from the old target.
                ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
            }
            // The engine's half runs in whatever folder the test was started from. If it took the
            // relative text from there instead of from the link's folder, it would miss the
            // target.
            const std::string link_text = c.absolute ? target : "elsewhere/kept.adi";
            ASSERT_EQ(::symlink(link_text.c_str(), logs.multi.c_str()), 0);

            if (cli) {
                ChildOptions options;
                options.cwd = logs.path;
                const ChildResult run = RunSplitCommand({"field.adi"}, options);
                EXPECT_EQ(run.exit_status, 0) << Describe(run);
            } else {
                const RunOutcome run = RunWholeSplit(SystemFiles(), logs.log, logs.one, logs.multi);
                EXPECT_TRUE(run.succeeded) << run.message;
            }
            EXPECT_TRUE(IsSymlink(logs.multi)) << "the link itself was replaced";
            EXPECT_EQ(LinkText(logs.multi), link_text);
            EXPECT_EQ(ReadFileBytes(target), kWantMulti);
            EXPECT_EQ(ModeOf(target), c.target_exists ? 0604u : 0644u);
            EXPECT_EQ(ReadFileBytes(logs.one), kWantOne);
            // New bytes may be prepared beside the target and not beside the link, so this folder
            // too is checked for leftovers.
            EXPECT_EQ(FolderNames(elsewhere), std::vector<std::string>{"kept.adi"});
        }
    }
    ::umask(old_umask);
}

TEST(RealFaults, AReplacedOutputKeepsItsPermissionBits) {
    const mode_t old_umask = ::umask(022);
    const LogFolder logs;
    WriteFileBytes(logs.one, kOld);
    WriteFileBytes(logs.multi, kOld);
    ASSERT_EQ(::chmod(logs.one.c_str(), 0666), 0);  // bits the umask would take away
    // A new file would get 0644 here. The two modes thus test both directions: 0666 must not be
    // narrowed to that, and 0600 must not be widened to it.
    ASSERT_EQ(::chmod(logs.multi.c_str(), 0600), 0);
    const RunOutcome run = RunWholeSplit(SystemFiles(), logs.log, logs.one, logs.multi);
    ::umask(old_umask);
    ASSERT_TRUE(run.succeeded) << run.message;
    EXPECT_EQ(ReadFileBytes(logs.one), kWantOne);
    EXPECT_EQ(ReadFileBytes(logs.multi), kWantMulti);
    EXPECT_EQ(ModeOf(logs.one), 0666u);
    EXPECT_EQ(ModeOf(logs.multi), 0600u);
    EXPECT_EQ(logs.Names(),
              (std::vector<std::string>{"field.adi", "field_1QSO.adi", "field_multi.adi"}));
}

TEST(RealFaults, AMissingOutputFolderIsAnInvalidFilename) {
    struct Case {
        const char* what;
        const char* one;  // output names inside the log's folder
        const char* multi;
    };
    // Where one of the two folders exists, its output could be made before the other one fails.
    // The check of names below makes sure that it does not stay behind.
    for (const Case& c :
         {Case{"both folders missing", "no/one.adi", "no/multi.adi"},
          Case{"only the multi-QSO folder missing", "one.adi", "no/multi.adi"},
          Case{"only the one-QSO folder missing", "no/one.adi", "multi.adi"},
          Case{"a file where a folder should be", "field.adi/one.adi", "multi.adi"}}) {
        SCOPED_TRACE(c.what);
        const LogFolder logs;
        const RunOutcome run =
            RunWholeSplit(SystemFiles(), logs.log, logs.File(c.one), logs.File(c.multi));
        EXPECT_FALSE(run.succeeded);
        EXPECT_EQ(run.number, 3) << run.message;
        EXPECT_EQ(run.message, "Invalid filename");
        EXPECT_EQ(logs.Names(), std::vector<std::string>{"field.adi"});
    }

    // Names that no file can bear: too long for the file system, or a
    // symbolic link that leads back to itself.
    {
        SCOPED_TRACE("a name too long for the file system");
        TempDir dir;
        // The log's own name has 254 characters and fits. The outputs put "_1QSO" or "_multi"
        // before ".adi", which gives 259 and 260.
        const std::string name = std::string(250, 'n') + ".adi";  // the outputs exceed 255
        WriteFileBytes(dir.File(name), kLog);
        ChildOptions options;
        options.cwd = dir.Path();
        const ChildResult cli = RunSplitCommand({name}, options);
        EXPECT_EQ(cli.exit_status, 1) << Describe(cli);
        EXPECT_EQ(cli.err, CommandError("Invalid filename"));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
    }
    {
        SCOPED_TRACE("a symbolic link loop");
        const LogFolder logs;
        // The link names itself, so following it never reaches a file. The expected number is that
        // of a bad name and not 32, as it leads neither to the log nor to the other output.
        ASSERT_EQ(::symlink("field_1QSO.adi", logs.one.c_str()), 0);
        ExpectRefused(logs, 3, "Invalid filename");
    }

    // A log whose name has four characters or fewer after its folder puts the
    // marker into the folder's name: "sub/abc" gives "sub_1QSO/abc".
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
    WriteFileBytes(dir.File("sub/abc"), kLog);
    ChildOptions options;
    options.cwd = dir.Path();
    const ChildResult cli = RunSplitCommand({"sub/abc"}, options);
    EXPECT_EQ(cli.exit_status, 1) << Describe(cli);
    EXPECT_EQ(cli.err, CommandError("Invalid filename"));
    // The command must not make the missing folder "sub_1QSO" to get its output written.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"sub"});
    EXPECT_EQ(FolderNames(dir.File("sub")), std::vector<std::string>{"abc"});
}

// The log is deleted or replaced at a point between the steps of a run: after
// Browse's header check and before Start's, or after the census and before
// the split. A log that is gone ends the run with its I/O error; one that is
// another file now is refused as changed. Either way nothing is written.
TEST(RealFaults, TheLogVanishesOrChangesBeforeTheSplit) {
    enum class When { kBeforeStart, kBeforeSplit };
    // Marks a case that must end in LogChangedError. Both catch branches compare the case's
    // number, so the wrong kind of exception fails too: a LogChangedError in a case that expects 2
    // compares 2 with -1.
    constexpr int kChanged = -1;
    struct Case {
        const char* what;
        When when;
        std::function<void(const LogFolder&)> change;
        int number;  // the I/O error's, or kChanged
        const char* message;
    };
    const auto remove = [](const LogFolder& f) { ASSERT_EQ(::unlink(f.log.c_str()), 0); };
    // The returned function keeps its own copy of the bytes, as it is called long after this one
    // has returned. The rename puts a different file under the log's name in one step and takes
    // "new.adi" away, so the later check for leftovers still holds.
    const auto replace_with = [](std::string bytes) {
        return [bytes](const LogFolder& f) {
            WriteFileBytes(f.File("new.adi"), bytes);
            ASSERT_EQ(::rename(f.File("new.adi").c_str(), f.log.c_str()), 0);
        };
    };
    const auto folder_instead = [](const LogFolder& f) {
        ASSERT_EQ(::unlink(f.log.c_str()), 0);
        ASSERT_EQ(::mkdir(f.log.c_str(), 0755), 0);
    };
    const std::string header = "ADIF export\r\n<EOH>\r\n";
    // The cases keep bare pointers into this string, so it must outlive them.
    const std::string changed = kLogChangedMessage;
    // The replacement with other records has the same header and again three records of 20 bytes
    // each. Neither the file's size nor its record count gives the change away; the calls differ,
    // with Q3CC, Q1AA and Q2BB once each.
    const Case cases[] = {
        {"deleted between Browse and Start", When::kBeforeStart, remove, 2, "File not found"},
        {"deleted after the census", When::kBeforeSplit, remove, 2, "File not found"},
        {"a folder in its place after the census", When::kBeforeSplit, folder_instead, kChanged,
         changed.c_str()},
        {"replaced by other records after the census", When::kBeforeSplit,
         replace_with(header +
                      "<CALL:4>Q3CC <EOR>\r\n<CALL:4>Q1AA <EOR>\r\n<CALL:4>Q2BB <EOR>\r\n"),
         kChanged, changed.c_str()},
        {"replaced by its header alone after the census", When::kBeforeSplit, replace_with(header),
         kChanged, changed.c_str()},
        {"replaced by a file without a header after the census", When::kBeforeSplit,
         replace_with("no header\r\nat all"), kChanged, changed.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LogFolder logs;
        // The steps of a run are called one by one here, so that a change can be placed between
        // two of them. The order is fixed: the header scan precedes the census, and WriteSplit
        // relies on what the census found.
        LogSplitter splitter;
        NoProgress progress;
        splitter.Source().Assign(logs.log);
        ASSERT_TRUE(splitter.OpenAndScanHeader());  // Browse
        try {
            if (c.when == When::kBeforeStart) {
                c.change(logs);
            }
            ASSERT_TRUE(splitter.OpenAndScanHeader());  // Start
            splitter.TakeCensus(progress);
            // From here on nothing holds the log open. WriteSplit has to find it by name again,
            // which is why a deletion or an exchange in this gap can reach it.
            splitter.Source().Close();
            if (c.when == When::kBeforeSplit) {
                c.change(logs);
            }
            splitter.WriteSplit(logs.one, logs.multi, progress);
            ADD_FAILURE() << "the run did not fail";
        } catch (const IoError& error) {
            EXPECT_EQ(error.Number(), c.number);
            EXPECT_STREQ(error.what(), c.message);
        } catch (const LogChangedError& error) {
            EXPECT_EQ(c.number, kChanged);
            EXPECT_STREQ(error.what(), c.message);
        }
        // A loop and not a comparison with a fixed list, because a case that deletes the log
        // rightly leaves the folder empty.
        for (const auto& name : logs.Names()) {
            EXPECT_EQ(name, "field.adi") << "a file was left behind";
        }
    }
}

TEST(RealFaults, AFullDiskIsReportedAndLosesNothing) {
    // About 600 kB of records on a 1 MB file system: the log fits, its split
    // does not.
    std::string log = "ADIF export\r\n<EOH>\r\n";
    // Each record has 136 bytes, so this makes 4518 of them. The numbers repeat after 3000: 1518
    // calls come twice and 1482 once, and both outputs get records. Together they need about 619
    // kB where some 434 kB are free. Starting at 10000 keeps each call at the six characters its
    // tag states.
    for (int i = 0; log.size() < 600 * 1024; ++i) {
        log += "<CALL:6>Q" + std::to_string(10000 + i % 3000) + " <COMMENT:100>" +
               std::string(100, 'c') + " <EOR>\r\n";
    }
    for (const bool with_outputs : {false, true}) {
        SCOPED_TRACE(with_outputs ? "with existing outputs" : "without outputs");
        TempDir dir;
        const std::string folder = dir.File("mnt");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        TmpfsMount mount(folder, "size=1m");
        if (!mount.Mounted()) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << mount.Error()
                         << "); the seam's table covers ENOSPC";
        }
        const LogFolder logs(folder);
        // Replaces the small log that LogFolder has just written.
        WriteFileBytes(logs.log, log);
        if (with_outputs) {
            WriteFileBytes(logs.one, kOld);
            WriteFileBytes(logs.multi, kOld);
        }
        const std::vector<std::string> names = logs.Names();

        const RunOutcome run = RunWholeSplit(SystemFiles(), logs.log, logs.one, logs.multi);
        EXPECT_FALSE(run.succeeded);
        EXPECT_EQ(run.number, 101) << run.message;
        EXPECT_EQ(run.message, "Disk full");
        EXPECT_EQ(logs.Names(), names) << "the engine left files behind";

        // The command meets the same nearly full disk as the engine did, provided the engine
        // removed what it had written; the check of names just above makes sure of that.
        ChildOptions options;
        options.cwd = folder;
        const ChildResult cli = RunSplitCommand({"field.adi"}, options);
        EXPECT_EQ(cli.exit_status, 1) << Describe(cli);
        EXPECT_EQ(cli.err, CommandError("Disk full"));
        EXPECT_EQ(cli.out, "");
        EXPECT_EQ(logs.Names(), names) << "brevlan-split left files behind";

        EXPECT_EQ(ReadFileBytes(logs.log), log);
        if (with_outputs) {
            EXPECT_EQ(ReadFileBytes(logs.one), kOld);
            EXPECT_EQ(ReadFileBytes(logs.multi), kOld);
        }
    }
}

TEST(RealFaults, TooManyOpenFiles) {
#ifdef BREVLAN_SANITIZED
    // The sanitizer runtime opens a pipe of its own to check memory, and with
    // no descriptor to spare it reports objects it cannot read as invalid.
    GTEST_SKIP() << "the sanitizer runtime needs spare file descriptors";
#endif
    // Standard input, output and error, the log and one output: the second
    // output cannot be opened.
    const LogFolder logs;
    ChildOptions options;
    options.cwd = logs.path;
    // The limit counts the descriptors a process may hold, so the numbers 0 to 4 can be used and
    // the next open fails.
    options.max_open_files = 5;
    const ChildResult cli = RunSplitCommand({"field.adi"}, options);
    EXPECT_EQ(cli.exit_status, 1) << Describe(cli);
    EXPECT_EQ(cli.err, CommandError("Too many open files"));
    // By then the first output had been opened, and it must not stay behind when the second one
    // fails.
    EXPECT_EQ(logs.Names(), std::vector<std::string>{"field.adi"});
}

}  // namespace
}  // namespace brevlan::test
