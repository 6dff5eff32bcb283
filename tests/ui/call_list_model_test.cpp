// The list model under Qt's model tester while a census fills its list: the
// one-QSO list grows and shrinks, the multi-QSO list grows, and the models
// are brought up to date in the middle of the pass, as the window does it.

#include <cstdint>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QString>

#include "engine/log_splitter.h"
#include "support/temp_dir.h"
#include "ui/call_list_model.h"
#include "window_fixture.h"

namespace brevlan::test {
namespace {

// Collects what the model tester finds wrong; it reports in the logging
// category qt.modeltest. Other messages go on to the handler before.
class ModelTesterComplaints {
  public:
    ModelTesterComplaints() {
        current_ = this;
        // The handler before is known once this one is in place.
        // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer)
        previous_ = qInstallMessageHandler(&Handle);
    }
    ~ModelTesterComplaints() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    ModelTesterComplaints(const ModelTesterComplaints&) = delete;
    ModelTesterComplaints& operator=(const ModelTesterComplaints&) = delete;

    std::vector<std::string> messages;

  private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (current_ != nullptr && context.category != nullptr &&
            std::string(context.category) == "qt.modeltest") {
            current_->messages.push_back(text.toStdString());
        } else if (current_ != nullptr && current_->previous_ != nullptr) {
            current_->previous_(type, context, text);
        }
    }

    static inline ModelTesterComplaints* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

// Brings both models up to date after every `every` lines of a pass.
class RefreshingObserver final : public RunObserver {
  public:
    RefreshingObserver(TCallListModel& one, TCallListModel& multi, int every)
        : one_(one), multi_(multi), every_(every) {}

    void ReportProgress(std::int64_t line_count, bool) override {
        if (line_count % every_ == 0) {
            one_.Refresh();
            multi_.Refresh();
            ++refreshes;
        }
    }

    int refreshes = 0;

  private:
    TCallListModel& one_;
    TCallListModel& multi_;
    int every_;
};

TEST(CallListModel, PassesTheModelTesterWhileACensusFillsTheLists) {
    // 1300 calls, 700 of them worked twice, in an order that is not the
    // sorted one: the one-QSO list first grows, then loses the calls that
    // move to the multi-QSO list.
    constexpr int kRecords = 2000;
    constexpr int kCalls = 1300;
    TempDir dir;
    const std::string path = dir.File("Field.adi");
    WriteFileBytes(path, ManyCallsLog(kRecords, kCalls));

    LogSplitter splitter;
    TCallListModel one(splitter.OneQso(), 13);
    TCallListModel multi(splitter.MultiQso(), 13);
    ModelTesterComplaints complaints;
    const QAbstractItemModelTester one_tester(
        &one, QAbstractItemModelTester::FailureReportingMode::Warning);
    const QAbstractItemModelTester multi_tester(
        &multi, QAbstractItemModelTester::FailureReportingMode::Warning);

    RefreshingObserver observer(one, multi, 37);
    splitter.Source().Assign(path);
    const RunReport report = splitter.Run(MakeOutputName(path, kOneQsoMarker),
                                          MakeOutputName(path, kMultiQsoMarker), observer);
    ASSERT_TRUE(report.header_ok);
    one.Refresh();
    multi.Refresh();

    EXPECT_EQ(complaints.messages, std::vector<std::string>{});
    EXPECT_GT(observer.refreshes, 20);
    EXPECT_EQ(one.rowCount(), 2 * kCalls - kRecords);
    EXPECT_EQ(multi.rowCount(), kRecords - kCalls);
    EXPECT_EQ(one.data(one.index(0)).toString(),
              QString::fromStdString(std::string(splitter.OneQso().At(0))));
}

}  // namespace
}  // namespace brevlan::test
