#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "support/ascii.h"
#include "support/sample_logs.h"
#include "support/temp_dir.h"
#include "ui/dialogs.h"
#include "ui/extractor.h"

class QMessageBox;

// How the tests print Qt's texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        *out << (i == 0 ? "" : ", ");
        PrintTo(texts[i], out);
    }
    *out << '}';
}
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << text.toStdString();
}

namespace brevlan::test {

// Stands in for the user at the dialogs: answers the file-open dialog from a
// queue and records every box instead of showing it.
class TFakeDialogs final : public TDialogs {
  public:
    struct OpenCall {
        QStringList filters;
        int filter_index;
        QString file_name;
    };

    std::optional<TOpenDialogChoice> ExecuteOpenDialog(const QStringList& filters, int filter_index,
                                                       const QString& file_name) override;
    void MessageDlg(const QString& text) override { errors.push_back(text); }
    void InformationBox(const QString& text, const QString& caption) override;
    void ShowException(const QString& text) override { exceptions.push_back(text); }

    // The next answers of the file-open dialog: an empty file name, or an
    // empty queue, cancels.
    std::deque<TOpenDialogChoice> open_answers;
    // Runs while the summary box would be open.
    std::function<void()> during_information;

    std::vector<OpenCall> open_calls;
    std::vector<QString> errors;
    std::vector<std::pair<QString, QString>> informations;  // text, caption
    std::vector<QString> exceptions;

    // True when no box of any kind has been shown.
    bool NoBoxes() const { return errors.empty() && informations.empty() && exceptions.empty(); }
};

// A log of `records` records, one line each, after a two-line header, of the
// calls Q0 to Q(calls - 1) in an order that is not the sorted one.
std::string ManyCallsLog(int records, int calls);
inline std::string ManyCallsLog(int records) {
    return ManyCallsLog(records, records);
}

// The rows a list view shows, read through its model.
QStringList ShownRows(const QListView& view);

// A window on fake dialogs, shown, with a temporary folder for its logs.
class WindowTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a log into the folder; its path.
    std::string WriteLog(const std::string& name, const std::string& bytes);
    // Browse, answered with `path` (or cancelled when it is empty).
    void ChooseInBrowse(const std::string& path);
    void Click(QPushButton* button);
    // Runs the event loop until the program asks for its end; the exit code,
    // or -1 when no end came within a minute (a guard against a hang only).
    int RunUntilEnd();

    TempDir dir_;
    TFakeDialogs dialogs_;
    std::unique_ptr<TExtractorForm> form_;
};

// What a real message box showed, and the key that closed it.
struct TSeenBox {
    QString caption;
    QString text;
    int icon = 0;  // QMessageBox::Icon
    QStringList buttons;
};

// Watches for the next application-modal message box and closes it with
// `key` once it has been read. Poll with Seen().
class TBoxWatcher {
  public:
    explicit TBoxWatcher(int key);
    ~TBoxWatcher();
    TBoxWatcher(const TBoxWatcher&) = delete;
    TBoxWatcher& operator=(const TBoxWatcher&) = delete;

    const std::optional<TSeenBox>& Seen() const { return seen_; }

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
    std::optional<TSeenBox> seen_;
};

}  // namespace brevlan::test
