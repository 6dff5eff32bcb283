// brevlan-split: splits an ADIF log into the records of calls worked once and
// all other records, without a window.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "brevlan/version.h"
#include "cli/terminal_progress.h"
#include "engine/io_error.h"
#include "engine/log_splitter.h"
#include "engine/stop_signals.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = "usage: brevlan-split [--help] [--version] LOG\n";

void PrintHelp() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "\n"
        "Splits the ADIF log LOG into two new logs beside it: the records of calls\n"
        "that occur in exactly one record go to LOG with \"_1QSO\" inserted before its\n"
        "last four characters (FIELD.adi gives FIELD_1QSO.adi), all other records to\n"
        "LOG with \"_multi\" inserted (FIELD_multi.adi). Both begin with LOG's header\n"
        "lines; each record becomes one line. Existing files of these names are\n"
        "replaced.\n"
        "\n"
        "  --help     show this help and exit\n"
        "  --version  show the version and exit\n"
        "\n"
        "Exit status: 0 when both logs were written, 1 when LOG is no valid ADIF log\n"
        "or a file operation failed, 2 for a wrong command line.\n",
        stdout);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "brevlan-split: %s\n", brevlan::WithFinalPeriod(message).c_str());
    return kExitFailed;
}

int Split(const std::string& log_name) {
    using namespace brevlan;
    const std::string multi_name = MakeOutputName(log_name, kMultiQsoMarker);
    const std::string one_name = MakeOutputName(log_name, kOneQsoMarker);

    LogSplitter splitter;
    splitter.WatchForStop(&StopSignals::Caught());
    TerminalProgress progress(stderr, ::isatty(STDERR_FILENO) == 1);
    splitter.Source().Assign(log_name);
    const RunReport report = splitter.Run(one_name, multi_name, progress);
    progress.Erase();
    if (!report.header_ok) {
        return Fail("<EOH> not found - no valid ADIF file!");
    }
    const std::string summary =
        SummaryText(splitter.OneQso().Count(), one_name, report.multi_qso_records, multi_name);
    std::printf("%s\n", summary.c_str());
    return std::fflush(stdout) == 0 ? kExitOk : Fail("Cannot write the summary");
}

}  // namespace

int main(int argc, char** argv) {
    std::string log_name;
    bool have_log = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && arg == "--help") {
            PrintHelp();
            return kExitOk;
        }
        if (!options_done && arg == "--version") {
            std::printf("brevlan-split %s\n", brevlan::kVersion);
            return kExitOk;
        }
        if (!options_done && arg == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && arg.size() > 1 && arg.front() == '-') {
            std::fprintf(stderr, "brevlan-split: unknown option %s\n%s", argv[i], kUsage);
            return kExitUsage;
        }
        if (have_log) {
            std::fprintf(stderr, "brevlan-split: only one log at a time\n%s", kUsage);
            return kExitUsage;
        }
        log_name = arg;
        have_log = true;
    }
    if (!have_log) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // Ctrl-C, a logout or a closed terminal end the run at its next line, so
    // that it can remove what it made.
    const brevlan::StopSignals stop_signals({SIGINT, SIGTERM, SIGHUP});
    try {
        return Split(log_name);
    } catch (const brevlan::InterruptedError& interrupted) {
        std::fputs("brevlan-split: interrupted\n", stderr);
        return 128 + interrupted.Signal();
    } catch (const brevlan::LogChangedError& error) {
        Fail(error.what());
        std::fputs("brevlan-split: running it again splits the log as it is then\n", stderr);
        return kExitFailed;
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
