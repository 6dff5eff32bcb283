// brevlan-split on the file systems of memory sticks and other systems' disks
// (FAT, exFAT, NTFS), mounted from images through FUSE: they lack unnamed
// files, hard links or permission bits, which ext4 and tmpfs all have.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "fuse_volume.h"
#include "split_command.h"
#include "support/split_model.h"
#include "support/temp_dir.h"

namespace brevlan::test {
namespace {

// A log of a few hundred records: calls worked once, twice and five times,
// in a shuffled order, some records over two lines and some with the call
// after another field. `lf_lower` gives lower-case tags and LF line ends.
std::string MakeLog(bool lf_lower) {
    std::vector<std::string> calls;
    for (int i = 0; i < 120; ++i) {
        calls.push_back("Q1" + std::to_string(1000 + i));
    }
    for (int i = 0; i < 40; ++i) {
        calls.insert(calls.end(), 2, "Q2" + std::to_string(1000 + i));
    }
    for (int i = 0; i < 20; ++i) {
        calls.insert(calls.end(), 5, "Q5" + std::to_string(1000 + i));
    }
    std::shuffle(calls.begin(), calls.end(), std::mt19937(7));

    const std::string eol = lf_lower ? "\n" : "\r\n";
    const auto tag = [&](std::string name, const std::string& value) {
        if (lf_lower) {
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        return "<" + name + ":" + std::to_string(value.size()) + ">" + value;
    };
    std::string log = "Field day export" + eol + tag("ADIF_VER", "3.1.0") + eol +
                      tag("PROGRAMID", "LOGGER") + eol + (lf_lower ? "<eoh>" : "<EOH>") + eol;
    const std::string eor = lf_lower ? "<eor>" : "<EOR>";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        std::string call = calls[i];
        if (lf_lower) {
            std::transform(call.begin(), call.end(), call.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        const std::string date = tag("QSO_DATE", "2024" + std::to_string(1101 + i % 28));
        switch (i % 5) {
            case 0:  // over two lines
                log += tag("CALL", call) + " " + tag("BAND", "20M") + eol + tag("MODE", "SSB") +
                       " " + eor + eol;
                break;
            case 1:  // the call after another field
                log += date + " " + tag("CALL", call) + " " + eor + eol;
                break;
            default:
                log += tag("CALL", call) + " " + date + " " + tag("BAND", "40M") + " " + eor + eol;
                break;
        }
    }
    return log;
}

// The same log without its last third of records, for a second run whose
// outputs are shorter than the first run's.
std::string Shortened(const std::string& log, bool lf_lower) {
    const std::string eor = lf_lower ? "<eor>" : "<EOR>";
    std::size_t cut = log.size() * 2 / 3;
    cut = log.find(eor, cut);
    return log.substr(0, log.find('\n', cut) + 1);
}

// Whether a file holds exactly the bytes; when not, where they first differ.
testing::AssertionResult SameBytes(const std::string& path, const std::string& want) {
    const std::string got = ReadFileBytes(path);
    if (got == want) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    const std::size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure()
           << path << " holds " << got.size() << " bytes, " << want.size()
           << " expected; they differ from byte " << at << ":\n  got  "
           << testing::PrintToString(got.substr(from, 80)) << "\n  want "
           << testing::PrintToString(want.substr(from, 80));
}

TEST(FileSystems, SplitsAndSplitsAgainByteForByte) {
    struct Case {
        FuseKind kind;
        bool keeps_modes;  // the file system stores the permission bits
    };
    struct Log {
        std::string folder;
        std::string name;
        std::string one;
        std::string multi;
        bool lf_lower;
    };
    const Log logs[] = {
        {"crlf", "field.adi", "field_1QSO.adi", "field_multi.adi", false},
        {"lf lower", "Night Log.ADI", "Night Log_1QSO.ADI", "Night Log_multi.ADI", true},
    };
    std::string not_run;  // the rows this machine cannot run, and why
    int ran = 0;
    for (const Case& c : {Case{FuseKind::kFat, false}, Case{FuseKind::kExfat, false},
                          Case{FuseKind::kNtfs, false}, Case{FuseKind::kNtfsWithModes, true}}) {
        SCOPED_TRACE(FuseKindName(c.kind));
        TempDir dir;
        FuseVolume volume(c.kind, dir.Path(), 64);
        if (!volume.Missing().empty()) {
            not_run += std::string("\n  ") + FuseKindName(c.kind) + ": missing " + volume.Missing();
            continue;
        }
        if (!volume.Mounted()) {
            ADD_FAILURE() << volume.Error();
            continue;
        }
        ++ran;

        // Runs brevlan-split on each log in its folder.
        const auto split_all = [&](const std::vector<std::string>& texts, const char* when) {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                SCOPED_TRACE(std::string(when) + ", " + logs[i].name);
                const std::string folder = volume.Path() + "/" + logs[i].folder;
                ChildOptions options;
                options.cwd = folder;
                const ChildResult run = RunSplitCommand({logs[i].name}, options);
                EXPECT_EQ(run.exit_status, 0) << Describe(run);
                EXPECT_EQ(run.err, "");
            }
        };
        // Checks what is in the folders now.
        const auto check_all = [&](const std::vector<std::string>& texts, const char* when) {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                SCOPED_TRACE(std::string(when) + ", " + logs[i].name);
                const std::string folder = volume.Path() + "/" + logs[i].folder;
                const ModelRun want = ModelSplit(texts[i]);
                ASSERT_TRUE(want.header_ok);
                std::vector<std::string> names{logs[i].name, logs[i].one, logs[i].multi};
                std::sort(names.begin(), names.end());
                EXPECT_EQ(FolderNames(folder), names);
                EXPECT_TRUE(SameBytes(folder + "/" + logs[i].name, texts[i]));
                EXPECT_TRUE(SameBytes(folder + "/" + logs[i].one, want.one_qso_output));
                EXPECT_TRUE(SameBytes(folder + "/" + logs[i].multi, want.multi_qso_output));
            }
        };

        std::vector<std::string> first;
        std::vector<std::string> second;
        for (const Log& log : logs) {
            const std::string folder = volume.Path() + "/" + log.folder;
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
            first.push_back(MakeLog(log.lf_lower));
            second.push_back(Shortened(first.back(), log.lf_lower));
            WriteFileBytes(folder + "/" + log.name, first.back());
        }
        split_all(first, "first run");
        check_all(first, "first run");

        // The log loses records, and the new outputs, shorter than the old
        // ones, replace them.
        for (std::size_t i = 0; i < std::size(logs); ++i) {
            const std::string folder = volume.Path() + "/" + logs[i].folder + "/";
            // Saved beside it and moved into its place, as editors do:
            // fusefat cannot write a file again once it has been truncated,
            // and fusefat 0.3 moves no file over a name in use.
            WriteFileBytes(folder + "edited.tmp", second[i]);
            ASSERT_EQ(::unlink((folder + logs[i].name).c_str()), 0);
            ASSERT_EQ(::rename((folder + "edited.tmp").c_str(), (folder + logs[i].name).c_str()),
                      0);
            if (c.keeps_modes) {
                ASSERT_EQ(::chmod((folder + logs[i].one).c_str(), 0640), 0);
                ASSERT_EQ(::chmod((folder + logs[i].multi).c_str(), 0604), 0);
                ASSERT_EQ(ModeOf(folder + logs[i].one), 0640u) << "the bits did not stay";
            }
        }
        split_all(second, "second run");
        check_all(second, "second run");
        if (c.keeps_modes) {
            for (const Log& log : logs) {
                const std::string folder = volume.Path() + "/" + log.folder + "/";
                EXPECT_EQ(ModeOf(folder + log.one), 0640u) << log.one;
                EXPECT_EQ(ModeOf(folder + log.multi), 0604u) << log.multi;
            }
        }

        // What reached the image, not only the cache.
        ASSERT_TRUE(volume.Remount()) << volume.Error();
        check_all(second, "after mounting again");
    }
    if (!not_run.empty()) {
        GTEST_SKIP() << (ran > 0 ? "the other rows ran; " : "")
                     << "not run on this machine:" << not_run;
    }
}

}  // namespace
}  // namespace brevlan::test
