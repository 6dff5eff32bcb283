// brevlan: the window that splits an ADIF log into the records of calls
// worked once and all other records.

#include <csignal>

#include <QApplication>

#include "engine/stop_signals.h"
#include "ui/application.h"
#include "ui/extractor.h"

int main(int argc, char* argv[]) {
    // A logout or a closed terminal ends a run cleanly, then the program.
    const brevlan::StopSignals stop_signals({SIGINT, SIGTERM, SIGHUP});
    QApplication application(argc, argv);
    brevlan::InitializeApplication();

    brevlan::TExtractorForm form;
    brevlan::ExtractorForm = &form;
    form.show();
    // Runs until Exit or closing the window; shut-down then removes the
    // window, and the program ends with 0 (128 and the signal's number when
    // a signal ended it).
    return QApplication::exec();
}
