/*
 * Puts a test in the user's place at the main window. A test queues dialog answers, clicks through
 * the fixture and then reads what the fake dialogs recorded, so no dialog of theirs opens on
 * screen. The window is made on those fakes before each test and destroyed after it, ahead of a
 * last round of events. Real message boxes are handled apart, by a timer that reads the open box
 * and presses a key.
 */
#include "window_fixture.h"

#include <chrono>
#include <cstdint>

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace brevlan::test {

std::optional<TOpenDialogChoice> TFakeDialogs::ExecuteOpenDialog(const QStringList& filters,
                                                                 int filter_index,
                                                                 const QString& file_name) {
    open_calls.push_back(OpenCall{filters, filter_index, file_name});
    if (open_answers.empty()) {
        return std::nullopt;
    }
    // Copied out before pop_front() destroys the element. An answer with an empty name is still
    // used up, so the next call gets the one behind it.
    const TOpenDialogChoice answer = open_answers.front();
    open_answers.pop_front();
    if (answer.file_name.isEmpty()) {
        return std::nullopt;
    }
    return answer;
}

void TFakeDialogs::InformationBox(const QString& text, const QString& caption) {
    informations.emplace_back(text, caption);
    if (during_information) {
        during_information();
    }
}

std::string ManyCallsLog(int records, int calls) {
    std::string log = "made for the tests\r\n<EOH>\r\n";
    for (int i = 0; i < records; ++i) {
        // Stepping by a prime visits each number once when `records` equals `calls` and `calls` is
        // no multiple of 7919: for 20000 it gives 0, 7919, 15838, 3757. The product is 64-bit
        // because an int would overflow from i = 271182.
        const std::int64_t n = (std::int64_t{i} * 7919) % calls;
        std::string call = "Q" + std::to_string(n);
        log += "<CALL:" + std::to_string(call.size()) + ">" + call + " <BAND:3>20M <EOR>\r\n";
    }
    return log;
}

QStringList ShownRows(const QListView& view) {
    QStringList rows;
    const QAbstractItemModel* model = view.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        rows << model->data(model->index(row, 0)).toString();
    }
    return rows;
}

void WindowTest::SetUp() {
    form_ = std::make_unique<TExtractorForm>(dialogs_);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
}

void WindowTest::TearDown() {
    form_.reset();
    // Events left over from the test, an end request among them, go now.
    QCoreApplication::processEvents();
}

std::string WindowTest::WriteLog(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    WriteFileBytes(path, bytes);
    return path;
}

void WindowTest::ChooseInBrowse(const std::string& path) {
    // Queued before the click, because the click runs the button's handler before it returns.
    dialogs_.open_answers.push_back(TOpenDialogChoice{QString::fromStdString(path), 1});
    Click(form_->Button1);
}

void WindowTest::Click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

int WindowTest::RunUntilEnd() {
    bool timed_out = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&timed_out] {
        timed_out = true;
        QCoreApplication::exit(-1);
    });
    guard.start(std::chrono::minutes(1));
    // exit() has no effect before exec(), so an end requested earlier counts only if it is still
    // waiting as an event.
    const int code = QCoreApplication::exec();
    return timed_out ? -1 : code;
}

class TBoxWatcher::Impl {
  public:
    Impl(TBoxWatcher& owner, int key) : owner_(owner), key_(key) {
        // A modal box blocks the code that opened it, but its own event loop still fires timers,
        // so Look() runs while the box is open.
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(10);
    }

  private:
    void Look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || owner_.seen_) {
            return;
        }
        TSeenBox seen;
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons << button->text().remove(QLatin1Char('&'));
        }
        // Stored before the key is sent, since the key can close the box and let the code behind
        // it go on.
        owner_.seen_ = seen;
        timer_.stop();
        QTest::keyClick(box, static_cast<Qt::Key>(key_));
    }

    TBoxWatcher& owner_;
    int key_;
    QTimer timer_;
};

// `seen_` is not yet constructed when Impl receives the owner; Impl keeps just the reference and
// touches `seen_` from the timer.
TBoxWatcher::TBoxWatcher(int key) : impl_(std::make_unique<Impl>(*this, key)) {}
TBoxWatcher::~TBoxWatcher() = default;

}  // namespace brevlan::test
