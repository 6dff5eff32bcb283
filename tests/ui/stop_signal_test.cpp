// A signal that asks the program to stop (a logout, a closed terminal): a
// run ends at its next line with nothing of it left, and the program ends
// with 128 and the signal's number.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace brevlan::test
