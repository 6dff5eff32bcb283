// Start: the census and the split from the window, the labels, the summary,
// and what the window does while a run is under way.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTimer>

#include "engine/messages.h"
#include "window_fixture.h"

namespace brevlan::test {
namespace {

using Start = WindowTest;

const char* const kNoHeader = kNoHeaderMessage;

// The bytes are decoded as UTF-8, which suits the ASCII names used in this group of tests.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Builds the text expected in the information box. The first number counts calls, the second
// counts records: a log with Q1AA once and Q2BB twice gives 1 and 2, not 1 and 1. UpperAscii takes
// the whole path, folders included, so callers pass the name as it is on disk.
std::string Summary(int one_calls, const std::string& one_name, int multi_records,
                    const std::string& multi_name) {
    return "Selection is finished!\n" + std::to_string(one_calls) +
           " records with 1 QSO is saved in " + UpperAscii(one_name) + " file.\n\n" +
           std::to_string(multi_records) + " records with multiple QSOs are saved in " +
           UpperAscii(multi_name) + " file.";
}

TEST_F(Start, EmptyFieldShowsNoSourceFileAndNothingElse) {
    // No name was typed or chosen, so Start must stop at its error box before the bar is shown.
    Click(form_->Button4);
    EXPECT_EQ(dialogs_.errors, std::vector<QString>{kNoSourceFileMessage});
    EXPECT_TRUE(dialogs_.exceptions.empty());
    EXPECT_TRUE(dialogs_.informations.empty());
    EXPECT_FALSE(form_->ProgressBar1->isVisible());
}

TEST_F(Start, TypedNameWithoutBrowseIsIoError102) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    // Setting the text only fills the field; unlike ChooseInBrowse it does not choose a log to
    // read. The failure is expected among the exceptions, not among the window's own error
    // messages.
    form_->Edit1->setText(Q(log));
    Click(form_->Button4);
    EXPECT_EQ(dialogs_.exceptions, std::vector<QString>{"I/O error 102."});
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_FALSE(form_->ProgressBar1->isVisible());
    EXPECT_EQ(form_->Label4->text(), "");
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"Field.adi"}) << "no output touched";
}

// The log holds Q1AA once and Q2BB twice, so one call goes to each list while the second label
// counts two QSOs.
TEST_F(Start, EightLineLogGivesTheLabelsTheSummaryAndBothFiles) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    ChooseInBrowse(log);
    Click(form_->Button4);

    EXPECT_EQ(form_->Label4->text(), "1 calls/QSOs");
    EXPECT_EQ(form_->Label5->text(), "1 calls/2 QSOs");
    // The new caption may change the label's width but not its left edge, which stays where the
    // layout put it.
    EXPECT_EQ(form_->Label4->x(), 8);
    EXPECT_FALSE(form_->ProgressBar1->isVisible());
    const std::string one = dir_.File("Field_1QSO.adi");
    const std::string multi = dir_.File("Field_multi.adi");
    ASSERT_EQ(dialogs_.informations.size(), 1u);
    EXPECT_EQ(dialogs_.informations[0].first, Q(Summary(1, one, 2, multi)));
    EXPECT_EQ(dialogs_.informations[0].second, "Information");
    EXPECT_FALSE(dialogs_.informations[0].first.contains('\r'));
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_TRUE(dialogs_.exceptions.empty());

    // Both outputs begin with the log's header through the <EOH> line. The comparison is byte for
    // byte, with lower-case and upper-case tags side by side in the second file, so the split must
    // not bring records to one spelling.
    EXPECT_EQ(ReadFileBytes(one),
              "ADIF export\r\n<ADIF_VER:5>3.1.0\r\n<EOH>\r\n <CALL:4>Q1AA <BAND:3>20M <EOR>\r\n");
    EXPECT_EQ(ReadFileBytes(multi),
              "ADIF export\r\n<ADIF_VER:5>3.1.0\r\n<EOH>\r\n"
              " <call:4>Q2BB <band:3>40m <eor>\r\n <CALL:4>Q2BB <BAND:3>80M <EOR>\r\n");
    EXPECT_EQ(ShownRows(*form_->ListBox1), QStringList{"Q1AA"});
    EXPECT_EQ(ShownRows(*form_->ListBox2), QStringList{"Q2BB"});
    EXPECT_FALSE(form_->Splitter().Source().IsOpen());
}

TEST_F(Start, SecondRunGivesTheSameResult) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    ChooseInBrowse(log);
    Click(form_->Button4);
    const std::string first_one = ReadFileBytes(dir_.File("Field_1QSO.adi"));
    // No new Browse comes before this click, so Start has to open the chosen log again by itself.
    // It must also count afresh: if the first census were kept, Q1AA would reach two QSOs and
    // leave the one-QSO list, and Label5 would read "2 calls/6 QSOs".
    Click(form_->Button4);
    ASSERT_EQ(dialogs_.informations.size(), 2u);
    EXPECT_EQ(dialogs_.informations[0], dialogs_.informations[1]);
    EXPECT_EQ(ReadFileBytes(dir_.File("Field_1QSO.adi")), first_one);
    EXPECT_EQ(form_->Label5->text(), "1 calls/2 QSOs");
    EXPECT_EQ(ShownRows(*form_->ListBox1), QStringList{"Q1AA"});
}

TEST_F(Start, FieldEditedAfterBrowseNamesTheOutputs) {
    const std::string log = WriteLog("FIELD.ADI", kEightLineLog);
    TempDir out;
    ChooseInBrowse(log);
    // The records still come from the log chosen in Browse; the field supplies only the folder and
    // stem of the outputs. x.adi itself never exists, as the listing of the folder shows.
    form_->Edit1->setText(Q(out.File("x.adi")));
    Click(form_->Button4);
    EXPECT_EQ(out.Names(), (std::vector<std::string>{"x_1QSO.adi", "x_multi.adi"}));
    ASSERT_EQ(dialogs_.informations.size(), 1u);
    EXPECT_TRUE(dialogs_.informations[0].first.contains(Q(UpperAscii(out.File("X_MULTI.ADI")))));
}

TEST_F(Start, LogWithoutRecordsGivesZeroCounts) {
    // The blank line after the header is no record and is not carried over: the output ends right
    // after the <EOH> line.
    ChooseInBrowse(WriteLog("empty.adi", "ADIF\r\n<EOH>\r\n\r\n"));
    Click(form_->Button4);
    EXPECT_EQ(form_->Label4->text(), "0 calls/QSOs");
    EXPECT_EQ(form_->Label5->text(), "0 calls/0 QSOs");
    EXPECT_EQ(ReadFileBytes(dir_.File("empty_1QSO.adi")), "ADIF\r\n<EOH>\r\n");
}

TEST_F(Start, FailedHeaderCheckKeepsTheLastRun) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    ChooseInBrowse(log);
    Click(form_->Button4);
    // The log changes on disk while its name stays chosen, so the second Start must check the
    // header again. That check has to come before the labels and lists are cleared, or the first
    // run's results would be lost.
    WriteFileBytes(log, "no header any more\r\n");
    Click(form_->Button4);
    EXPECT_EQ(dialogs_.errors, std::vector<QString>{kNoHeader});
    EXPECT_EQ(dialogs_.informations.size(), 1u);
    EXPECT_EQ(form_->Label4->text(), "1 calls/QSOs");
    EXPECT_EQ(ShownRows(*form_->ListBox2), QStringList{"Q2BB"});
    EXPECT_FALSE(form_->Splitter().Source().IsOpen());
    EXPECT_FALSE(form_->ProgressBar1->isVisible());
}

TEST_F(Start, OutputThatCannotBeCreatedEndsTheRunWithTheBarShown) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    ChooseInBrowse(log);
    // The chosen log is still readable, so the census completes and fills the lists; only creating
    // the outputs fails, because the folder is missing. The labels are set later than that and
    // stay empty.
    form_->Edit1->setText(Q(dir_.File("no such folder/X.ADI")));
    Click(form_->Button4);
    EXPECT_EQ(dialogs_.exceptions, std::vector<QString>{"Invalid filename."});
    EXPECT_TRUE(form_->ProgressBar1->isVisible());
    EXPECT_EQ(form_->Label4->text(), "");
    EXPECT_TRUE(dialogs_.informations.empty());
    EXPECT_EQ(ShownRows(*form_->ListBox1), QStringList{"Q1AA"}) << "the census stands";
    EXPECT_FALSE(form_->Splitter().Source().IsOpen()) << "closed when the error left Start";

    // The next completed run hides the bar again.
    form_->Edit1->setText(Q(log));
    Click(form_->Button4);
    EXPECT_FALSE(form_->ProgressBar1->isVisible());
    EXPECT_EQ(dialogs_.informations.size(), 1u);
}

// A log cut back to its header after the census: the split ends early, no
// labels and no summary, and the bar stays.
// A log cut while Start reads it: the run is refused in the error box, the
// bar stays as the run left it, and the old outputs are untouched.
TEST_F(Start, LogCutDuringTheRunIsRefusedAndLeavesTheOutputs) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    // Only one old output exists beforehand. The test can then tell that it was not overwritten
    // and also that no Field_1QSO.adi or other new file was left behind.
    WriteFileBytes(dir_.File("Field_multi.adi"), "old\r\n");
    ChooseInBrowse(log);
    // Runs at the census's last chance to handle events.
    QTimer::singleShot(0, [&log] { WriteFileBytes(log, "ADIF export\r\n<EOH>\r\n"); });
    Click(form_->Button4);
    EXPECT_TRUE(form_->ProgressBar1->isVisible());
    EXPECT_EQ(form_->Label4->text(), "");
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_EQ(dialogs_.errors[0], kLogChangedMessage);
    EXPECT_TRUE(dialogs_.informations.empty() && dialogs_.exceptions.empty());
    EXPECT_EQ(ReadFileBytes(dir_.File("Field_multi.adi")), "old\r\n");
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"Field.adi", "Field_multi.adi"}));
    EXPECT_FALSE(form_->Splitter().Source().IsOpen());
}

// Exit, and closing the window, during a run: the run ends with its summary,
// then the program ends with 0.
class StartEnd : public WindowTest, public testing::WithParamInterface<bool> {};

TEST_P(StartEnd, RequestDuringRunEndsTheProgramAfterTheSummary) {
    const bool by_close = GetParam();
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    ChooseInBrowse(log);
    bool outputs_done_at_summary = false;
    // Runs while the summary box is up, which is the moment that matters: the request must already
    // be noted, yet the label and the output must be complete.
    dialogs_.during_information = [&] {
        outputs_done_at_summary = form_->EndRequested() &&
                                  form_->Label4->text() == "1 calls/QSOs" &&
                                  ::access(dir_.File("Field_multi.adi").c_str(), F_OK) == 0;
    };
    // Queued before the click, the timer fires when the run handles events, so the request arrives
    // inside the run.
    QTimer::singleShot(0, [&] {
        if (by_close) {
            form_->close();
        } else {
            Click(form_->Button3);
        }
    });
    Click(form_->Button4);
    EXPECT_TRUE(outputs_done_at_summary);
    EXPECT_EQ(dialogs_.informations.size(), 1u);
    EXPECT_TRUE(form_->isVisible()) << "the window stays until the program ends";
    EXPECT_EQ(RunUntilEnd(), 0);
}

// False clicks Button3 and true closes the window; the names end up in the test names in place of
// 0 and 1.
INSTANTIATE_TEST_SUITE_P(ByExitOrClose, StartEnd, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& case_info) {
                             return case_info.param ? "Close" : "Exit";
                         });

TEST_F(Start, BrowseAndStartClickedDuringARunAreIgnored) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    ChooseInBrowse(log);
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        // Noted before the clicks, so the test fails if the timer fires outside a run, where it
        // would prove nothing.
        clicked = form_->Running();
        Click(form_->Button1);
        Click(form_->Button4);
    });
    Click(form_->Button4);
    EXPECT_TRUE(clicked);
    // The one call is from ChooseInBrowse above; an obeyed click on Button1 would make it two.
    EXPECT_EQ(dialogs_.open_calls.size(), 1u) << "no second Browse";
    EXPECT_EQ(dialogs_.informations.size(), 1u) << "no second Start";
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_TRUE(dialogs_.exceptions.empty());
    EXPECT_FALSE(form_->Running());
}

// While a long run is under way the bar moves and both lists fill, the
// one-QSO list sorted each time it is shown. The window's clock moves on a
// second each time it is read, so that every chance the run gives finds the
// window due to handle its events and the lists due to be brought up to date,
// however fast the machine.
TEST_F(Start, ListsFillAndStaySortedDuringTheRun) {
    constexpr int kRecords = 20000;
    std::chrono::steady_clock::time_point now;
    form_->SetClock([&now] { return now += std::chrono::seconds(1); });
    // Each record has a call of its own, so all 20000 belong in the one-QSO list at the end.
    const std::string log = WriteLog("many.adi", ManyCallsLog(kRecords));
    ChooseInBrowse(log);
    int looks = 0;
    int partly_filled = 0;
    bool sorted = true;
    bool bar_shown = true;
    QTimer look;
    // With an interval of 0 the timer fires whenever the run handles events, and each firing looks
    // at the window as a user would see it then.
    QObject::connect(&look, &QTimer::timeout, [&] {
        ++looks;
        bar_shown = bar_shown && form_->ProgressBar1->isVisible();
        const QAbstractItemModel* model = form_->ListBox1->model();
        const int rows = model->rowCount();
        // An empty list or a full one does not show filling, so only counts from 1 to 19999 are
        // taken.
        partly_filled += (rows > 0 && rows < kRecords) ? 1 : 0;
        QString previous;
        // The first 50 rows keep each look cheap. The empty starting text sorts before any call,
        // so row 0 passes; equal neighbours pass too.
        for (int row = 0; row < std::min(rows, 50); ++row) {
            const QString text = model->data(model->index(row, 0)).toString();
            sorted = sorted && previous <= text;
            previous = text;
        }
    });
    look.start(0);
    Click(form_->Button4);
    // A look after the run would find the bar hidden and turn bar_shown false.
    look.stop();
    // Guards the flags below, which start out true and would pass if the timer had never fired.
    EXPECT_GT(looks, 2);
    EXPECT_GT(partly_filled, 0) << "the list was never seen while it filled";
    EXPECT_TRUE(sorted);
    EXPECT_TRUE(bar_shown);
    EXPECT_EQ(form_->ListBox1->model()->rowCount(), kRecords);
    EXPECT_EQ(form_->Label4->text(), QString("%1 calls/QSOs").arg(kRecords));
}

}  // namespace
}  // namespace brevlan::test
