// brevlan-split: splits an ADIF log into the records of calls worked once and
// all other records, without a window.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "brevlan/version.h"
#include "cli/command_line.h"
#include "cli/terminal_progress.h"
#include "engine/io_error.h"
#include "engine/log_splitter.h"
#include "engine/messages.h"
#include "engine/stop_signals.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = "usage: brevlan-split [--help] [--version] LOG...\n";

void PrintHelp() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "\n"
        "Splits each ADIF log LOG into two new logs beside it: the records of calls\n"
        "that occur in exactly one record go to LOG with \"_1QSO\" inserted before its\n"
        "last four characters (FIELD.adi gives FIELD_1QSO.adi), all other records to\n"
        "LOG with \"_multi\" inserted (FIELD_multi.adi). Both begin with LOG's header\n"
        "lines; each record becomes one line. Existing files of these names are\n"
        "replaced. Several logs are split one after the other, each with its own\n"
        "summary; a log that fails does not stop the others.\n"
        "\n"
        "  --help     show this help and exit\n"
        "  --version  show the version and exit\n"
        "  --         take every following argument as a log\n"
        "\n"
        "Exit status: 0 when every log was split, 1 when a LOG is no valid ADIF log\n"
        "or a file operation failed, 2 for a wrong command line.\n",
        stdout);
}

// Failures go to standard error; when the command splits several logs, the
// message names the log.
class Reporter {
  public:
    explicit Reporter(bool name_logs) : name_logs_(name_logs) {}

    // Returns the failure status, so that a caller can print the message and hand back the status
    // in one expression.
    int Fail(const std::string& log_name, const std::string& message) const {
        const std::string text = brevlan::WithFinalPeriod(message);
        if (name_logs_) {
            std::fprintf(stderr, "brevlan-split: %s: %s\n", log_name.c_str(), text.c_str());
        } else {
            std::fprintf(stderr, "brevlan-split: %s\n", text.c_str());
        }
        return kExitFailed;
    }

  private:
    bool name_logs_;
};

// `separator` goes before the summary: a blank line after an earlier one.
int Split(const std::string& log_name, const char* separator, const Reporter& reporter) {
    using namespace brevlan;
    // With FIELD.adi the two names are FIELD_multi.adi and FIELD_1QSO.adi.
    const std::string multi_name = MakeOutputName(log_name, kMultiQsoMarker);
    const std::string one_name = MakeOutputName(log_name, kOneQsoMarker);

    LogSplitter splitter;
    // The splitter gets the address of the caught signal, not its value now, so that one arriving
    // during Run can still be seen.
    splitter.WatchForStop(&StopSignals::Caught());
    // The bar goes to standard error and only when that is a terminal, so redirected output holds
    // no control characters.
    TerminalProgress progress(stderr, ::isatty(STDERR_FILENO) == 1);
    splitter.Source().Assign(log_name);
    const RunReport report = splitter.Run(one_name, multi_name, progress);
    // The bar must go before any message is printed, or the text would start on its line. When Run
    // throws, this line is skipped, but the destructor of `progress` erases the bar while the
    // stack unwinds, before a handler in main prints.
    progress.Erase();
    if (!report.header_ok) {
        return reporter.Fail(log_name, kNoHeaderMessage);
    }
    const std::string summary =
        SummaryText(splitter.OneQsoCount(), one_name, report.multi_qso_records, multi_name);
    std::printf("%s%s\n", separator, summary.c_str());
    // printf may only fill a buffer; flushing here makes a failed write, as on a full disk, show
    // while this log can still be counted as failed.
    return std::fflush(stdout) == 0 ? kExitOk : reporter.Fail(log_name, "Cannot write the summary");
}

}  // namespace

int main(int argc, char** argv) {
    const brevlan::CommandLine command = brevlan::ReadCommandLine(argc, argv);
    switch (command.action) {
        case brevlan::CommandLine::Action::kShowHelp:
            PrintHelp();
            return kExitOk;
        case brevlan::CommandLine::Action::kShowVersion:
            std::printf("brevlan-split %s\n", brevlan::kVersion);
            return kExitOk;
        case brevlan::CommandLine::Action::kUnknownOption:
            std::fprintf(stderr, "brevlan-split: unknown option %s\n%s",
                         command.unknown_option.c_str(), kUsage);
            return kExitUsage;
        case brevlan::CommandLine::Action::kTooManyLogs:  // it takes any number
        case brevlan::CommandLine::Action::kRun:
            break;
    }
    const std::vector<std::string>& log_names = command.logs;
    // A command line without a log, such as a lone "--", is read as kRun, so the missing name has
    // to be caught here.
    if (log_names.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // Ctrl-C, a logout or a closed terminal end the run at its next line, so
    // that it can remove what it made; no later log is split then.
    const brevlan::StopSignals stop_signals({SIGINT, SIGTERM, SIGHUP});
    const Reporter reporter(log_names.size() > 1);
    int status = kExitOk;
    // Set by a success, not by position in the list: if the first of three logs fails and the
    // others succeed, only the third summary gets a blank line before it.
    bool summary_printed = false;
    for (const std::string& log_name : log_names) {
        int log_status = kExitFailed;
        // The try block stands inside the loop so that one log's exception leaves the later logs
        // to be split. Handlers are tried in order, so the two specific ones must stay above
        // std::exception, which would otherwise take whatever derives from it.
        try {
            log_status = Split(log_name, summary_printed ? "\n" : "", reporter);
        } catch (const brevlan::InterruptedError& interrupted) {
            std::fputs("brevlan-split: interrupted\n", stderr);
            // Leaves at once, whatever became of the earlier logs, with the shell's usual status
            // for a signal: SIGINT, number 2, gives 130 and SIGTERM, number 15, gives 143.
            return 128 + interrupted.Signal();
        } catch (const brevlan::LogChangedError& error) {
            log_status = reporter.Fail(log_name, error.what());
            std::fputs("brevlan-split: running it again splits the log as it is then\n", stderr);
        } catch (const std::exception& error) {
            log_status = reporter.Fail(log_name, brevlan::ErrorText(error));
        }
        if (log_status == kExitOk) {
            summary_printed = true;
        } else {
            // A later success does not set this back, so one failed log is enough for an exit
            // status of 1.
            status = kExitFailed;
        }
    }
    return status;
}
