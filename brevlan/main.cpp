// brevlan: the window that splits an ADIF log into the records of calls
// worked once and all other records.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "brevlan/version.h"
#include "cli/command_line.h"
#include "engine/stop_signals.h"
#include "ui/application.h"
#include "ui/extractor.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = "usage: brevlan [--help] [--version] [LOG]\n";

void PrintHelp() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "\n"
        "Opens the window that splits an ADIF log into the records of calls worked\n"
        "once and all other records. With LOG, the window starts with LOG chosen as\n"
        "if by Browse: its lines are counted and its header is checked, and Start\n"
        "splits it.\n"
        "\n"
        "  --help     show this help and exit\n"
        "  --version  show the version and exit\n"
        "  --         take the following argument as the log\n"
        "\n"
        "Exit status: 0 when the window was closed, 2 for a wrong command line.\n",
        stdout);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "brevlan: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The command line is read before the application object exists, so that
    // --help and --version need no display.
    const brevlan::CommandLine command = brevlan::ReadCommandLine(argc, argv, 1);
    switch (command.action) {
        case brevlan::CommandLine::Action::kShowHelp:
            PrintHelp();
            return kExitOk;
        case brevlan::CommandLine::Action::kShowVersion:
            std::printf("brevlan %s\n", brevlan::kVersion);
            return kExitOk;
        case brevlan::CommandLine::Action::kUnknownOption:
            return UsageError("unknown option " + command.unknown_option);
        case brevlan::CommandLine::Action::kTooManyLogs:
            return UsageError("only one log at a time");
        case brevlan::CommandLine::Action::kRun:
            break;
    }

    // A logout or a closed terminal ends a run cleanly, then the program.
    const brevlan::StopSignals stop_signals({SIGINT, SIGTERM, SIGHUP});
    // Qt reads no options of its own from this command line.
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    brevlan::InitializeApplication();

    // The one window, named after its class.
    brevlan::TExtractorForm ExtractorForm;
    ExtractorForm.show();
    if (!command.logs.empty()) {
        // The full path, as the file dialog gives it; chosen once the event
        // loop runs, so that a box about the log shows over the window.
        const std::string& name = command.logs.front();
        const QString text = QFile::decodeName(QByteArray::fromStdString(name));
        std::string path = name;
        if (QFile::encodeName(text).toStdString() == name) {
            path = QFile::encodeName(QFileInfo(text).absoluteFilePath()).toStdString();
        } else if (!name.empty() && name.front() != '/') {
            // A name that is no UTF-8 keeps its bytes, made absolute as they are.
            if (const std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0),
                                                                         &std::free);
                folder) {
                path = std::string(folder.get()) + "/" + name;
            }
        }
        QTimer::singleShot(0, &ExtractorForm,
                           [&ExtractorForm, path] { ExtractorForm.OpenSource(path); });
    }
    // Runs until Exit or closing the window; shut-down then removes the
    // window, and the program ends with 0 (128 and the signal's number when
    // a signal ended it).
    return QApplication::exec();
}
