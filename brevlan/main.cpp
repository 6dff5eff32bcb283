// brevlan: the window that splits an ADIF log into the records of calls
// worked once and all other records.

#include <QApplication>

#include "ui/application.h"
#include "ui/extractor.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    brevlan::InitializeApplication();

    brevlan::TExtractorForm form;
    brevlan::ExtractorForm = &form;
    form.show();
    // Runs until Exit or closing the window; shut-down then removes the
    // window, and the program ends with 0.
    QApplication::exec();
    return 0;
}
