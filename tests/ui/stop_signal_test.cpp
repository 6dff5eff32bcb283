// A signal that asks the program to stop (a logout, a closed terminal): a
// run ends at its next line with nothing of it left, and the program ends
// with 128 and the signal's number, at once when no run is under way, a
// message box open or not.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "engine/stop_signals.h"
#include "window_fixture.h"

namespace brevlan::test {
namespace {

class StopSignal : public WindowTest {
  protected:
    // The window watches for signals only when they are caught before it is
    // made, as the program's start-up does.
    void SetUp() override {
        signals_ = std::make_unique<StopSignals>(std::initializer_list<int>{SIGTERM, SIGHUP});
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        signals_.reset();
    }
    std::unique_ptr<StopSignals> signals_;
};

TEST_F(StopSignal, DuringARunEndsItWithNothingLeftThenTheProgram) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string log = WriteLog("Field.adi", ManyCallsLog(20000));
        WriteFileBytes(dir_.File("Field_1QSO.adi"), "old\r\n");
        const std::vector<std::string> names = dir_.Names();
        ChooseInBrowse(log);
        // Raised at the run's first chance to handle events.
        QTimer::singleShot(0, [signal] { ::raise(signal); });
        Click(form_->Button4);
        EXPECT_FALSE(form_->Running());
        EXPECT_TRUE(form_->EndRequested());
        EXPECT_TRUE(dialogs_.NoBoxes());
        EXPECT_EQ(dir_.Names(), names);
        EXPECT_EQ(ReadFileBytes(dir_.File("Field_1QSO.adi")), "old\r\n");
        EXPECT_EQ(RunUntilEnd(), 128 + signal);
        // The next signal starts from a clean watch and a new window.
        form_.reset();
        signals_.reset();
        signals_ = std::make_unique<StopSignals>(std::initializer_list<int>{SIGTERM, SIGHUP});
        form_ = std::make_unique<TExtractorForm>(dialogs_);
        form_->show();
    }
}

TEST_F(StopSignal, WhileIdleEndsTheProgram) {
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    EXPECT_EQ(RunUntilEnd(), 128 + SIGTERM);
}

// Raises a signal once a message box of the application is open, and closes
// the box itself only if it stays open after the window has taken the signal
// up: `closed_by_hand` tells.
class TSignalAtBox {
  public:
    TSignalAtBox(int signal, const TExtractorForm& form) : signal_(signal), form_(form) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(10);
    }

    QString caption;
    bool closed_by_hand = false;

  private:
    void Look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        if (caption.isEmpty()) {
            caption = box->windowTitle();
            ::raise(signal_);
            return;  // the box's own event loop sees the signal next
        }
        // A look in the same round of events as the window's taking up of
        // the signal may still find the box; one in a later round may not.
        if (!form_.EndRequested() || ++looks_since_taken_up_ < 2) {
            return;
        }
        closed_by_hand = true;
        timer_.stop();
        QTest::keyClick(box, Qt::Key_Return);
    }

    int signal_;
    const TExtractorForm& form_;
    int looks_since_taken_up_ = 0;
    QTimer timer_;
};

struct BoxCase {
    const char* name;
    const char* log;  // chosen before Start
    const char* caption;
    int signal;
    friend void PrintTo(const BoxCase& box, std::ostream* out) { *out << box.name; }
};

class StopSignalAtBox : public StopSignal, public testing::WithParamInterface<BoxCase> {};

// The boxes that Start shows once its passes are over: the session's end
// does not wait for them to be closed.
TEST_P(StopSignalAtBox, EndsTheProgramWithoutAClick) {
    const BoxCase& box = GetParam();
    form_ = std::make_unique<TExtractorForm>();  // on the desktop's dialogs
    form_->show();
    const std::string log = WriteLog("Field.adi", box.log);
    form_->Splitter().Source().Assign(log);
    form_->Edit1->setText(QString::fromStdString(log));

    TSignalAtBox watcher(box.signal, *form_);
    Click(form_->Button4);
    EXPECT_EQ(watcher.caption, box.caption);
    EXPECT_FALSE(watcher.closed_by_hand) << "the box stayed open after the signal";
    EXPECT_EQ(RunUntilEnd(), 128 + box.signal);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, StopSignalAtBox,
    testing::Values(BoxCase{"Summary", kEightLineLog, "Information", SIGTERM},
                    BoxCase{"SummaryHangUp", kEightLineLog, "Information", SIGHUP},
                    BoxCase{"NoHeader", "no header\r\n", "Error", SIGTERM}),
    [](const testing::TestParamInfo<BoxCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace brevlan::test
