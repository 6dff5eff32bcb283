#include "ui/dialogs.h"

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

#include "ui/application.h"

namespace brevlan {

namespace {

// The screen that shows the active window, or the primary one.
QScreen* ActiveScreen() {
    if (QWidget* window = QApplication::activeWindow(); window != nullptr && window->screen()) {
        return window->screen();
    }
    return QGuiApplication::primaryScreen();
}

// One modal box with one "OK" button that Enter and Escape press. It has no
// parent, so it is centred on the screen and keeps every window of the
// application from input while it is open.
void ShowBox(QMessageBox::Icon icon, const QString& caption, const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

class TDesktopDialogs final : public TDialogs {
  public:
    std::optional<TOpenDialogChoice> ExecuteOpenDialog(const QStringList& filters, int filter_index,
                                                       const QString& file_name) override {
        // Qt's own dialog rather than the desktop's: it matches the patterns
        // without regard to letter case, as the logs' ".ADI" needs.
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setFilter((dialog.filter() | QDir::AllEntries | QDir::AllDirs) &
                         ~QDir::CaseSensitive);
        dialog.setNameFilters(filters);
        if (filter_index >= 1 && filter_index <= filters.size()) {
            dialog.selectNameFilter(filters.at(filter_index - 1));
        }
        if (!file_name.isEmpty()) {
            dialog.selectFile(file_name);
        }
        // Centred across the screen, a third of the free height above it.
        if (QScreen* screen = ActiveScreen(); screen != nullptr) {
            dialog.resize(dialog.sizeHint());
            const QRect free = screen->availableGeometry();
            dialog.move(free.x() + (free.width() - dialog.width()) / 2,
                        free.y() + (free.height() - dialog.height()) / 3);
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        TOpenDialogChoice choice;
        choice.file_name = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
        choice.filter_index =
            std::max(1, static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1);
        return choice;
    }

    void MessageDlg(const QString& text) override {
        ShowBox(QMessageBox::Critical, QStringLiteral("Error"), text);
    }

    void InformationBox(const QString& text, const QString& caption) override {
        ShowBox(QMessageBox::Information, caption, text);
    }

    void ShowException(const QString& text) override {
        ShowBox(QMessageBox::Critical, ApplicationTitle(), text);
    }
};

}  // namespace

TDialogs& DesktopDialogs() {
    static TDesktopDialogs dialogs;
    return dialogs;
}

}  // namespace brevlan
