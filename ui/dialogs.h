#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace brevlan {

// What the file-open dialog returns when the user chose a file.
struct TOpenDialogChoice {
    QString file_name;     // the full path of the chosen or typed name
    int filter_index = 1;  // the 1-based filter in use at the choice
};

// The modal dialogs and message boxes the window shows. The window reaches
// the desktop only through this seam, so that a test can stand in for the
// user; DesktopDialogs() gives the real ones.
class TDialogs {
  public:
    virtual ~TDialogs() = default;

    // The file-open dialog: `filters` as "Name (patterns)", the 1-based
    // `filter_index` chosen, the name box starting with `file_name`. Names
    // match the patterns whatever their letter case, and a typed name of a
    // file that does not exist comes back like a chosen one. Nothing when the
    // user cancels.
    virtual std::optional<TOpenDialogChoice> ExecuteOpenDialog(const QStringList& filters,
                                                               int filter_index,
                                                               const QString& file_name) = 0;

    // The error box of the commands: caption "Error", the error icon, one
    // "OK" that Enter and Escape also press, centred on the screen.
    virtual void MessageDlg(const QString& text) = 0;

    // The application's message box with the information icon and one "OK".
    virtual void InformationBox(const QString& text, const QString& caption) = 0;

    // The default error display: caption the application title, the stop
    // icon, the text as given, one "OK".
    virtual void ShowException(const QString& text) = 0;
};

// The real dialogs on the desktop.
TDialogs& DesktopDialogs();

}  // namespace brevlan
