// Browse: choosing the source log, counting it and checking its header.

#include <sys/stat.h>

#include <cerrno>
#include <map>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTimer>

#include "engine/log_text.h"
#include "engine/messages.h"
#include "support/failing_file_layer.h"
#include "window_fixture.h"

namespace brevlan::test {
namespace {

using Browse = WindowTest;

const char* const kNoHeader = kNoHeaderMessage;

TEST_F(Browse, FirstCancelEmptiesTheFieldAndChangesNothingElse) {
    form_->Edit1->setText("typed by the user");
    ChooseInBrowse("");
    EXPECT_EQ(form_->Edit1->text(), "");
    EXPECT_FALSE(form_->Splitter().Source().IsAssigned());
    EXPECT_EQ(form_->ProgressBar1->Max(), 100);
    EXPECT_TRUE(dialogs_.NoBoxes());
}

TEST_F(Browse, OffersTheAdifFilterFirstOnEveryClick) {
    const std::string log = WriteLog("field.txt", kEightLineLog);
    // The user switches to "All files" and picks a file of another extension.
    dialogs_.open_answers.push_back(TOpenDialogChoice{QString::fromStdString(log), 2});
    Click(form_->Button1);
    ChooseInBrowse("");
    ASSERT_EQ(dialogs_.open_calls.size(), 2u);
    for (const TFakeDialogs::OpenCall& call : dialogs_.open_calls) {
        EXPECT_EQ(call.filters, QStringList({"ADIF files (*.ADI)", "All files (*.*)"}));
        EXPECT_EQ(call.filter_index, 1);
    }
    // The dialog starts with the name chosen last.
    EXPECT_EQ(dialogs_.open_calls[0].file_name, "");
    EXPECT_EQ(dialogs_.open_calls[1].file_name, QString::fromStdString(log));
    // Any extension is checked like ".ADI".
    EXPECT_TRUE(form_->Splitter().Source().IsOpen());
}

TEST_F(Browse, ValidLogIsCountedAndStaysOpenAfterItsHeader) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    ChooseInBrowse(log);
    EXPECT_EQ(form_->Edit1->text(), QString::fromStdString(log));
    EXPECT_EQ(form_->ProgressBar1->Max(), 8);
    EXPECT_FALSE(form_->ProgressBar1->isVisible());
    SourceLog& source = form_->Splitter().Source();
    ASSERT_TRUE(source.IsOpen());
    EXPECT_EQ(source.Name(), log);
    source.ReadLine();
    EXPECT_EQ(source.CurrentLine(), "<CALL:4>Q1AA <BAND:3>20M") << "the line after the header";
    EXPECT_TRUE(dialogs_.NoBoxes());
}

TEST_F(Browse, LongPathsAreChosenLikeShortOnes) {
    // Paths here may be far longer than an old dialog's 259 characters.
    const std::string folder(200, 'a');
    ASSERT_EQ(::mkdir(dir_.File(folder).c_str(), 0755), 0);
    const std::string log = WriteLog(folder + "/" + std::string(200, 'b') + ".adi", kEightLineLog);
    ASSERT_GT(log.size(), 400u);
    ChooseInBrowse(log);
    EXPECT_EQ(form_->Edit1->text(), QString::fromStdString(log));
    EXPECT_TRUE(form_->Splitter().Source().IsOpen());
}

TEST_F(Browse, CancelAfterAChoiceChecksTheSameLogAgain) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    ChooseInBrowse(log);
    // The log grows between the two clicks; the cancel counts it anew.
    WriteFileBytes(log, std::string(kEightLineLog) + "<CALL:4>Q3CC <EOR>\r\n");
    form_->Edit1->setText("something else");
    ChooseInBrowse("");
    EXPECT_EQ(form_->Edit1->text(), QString::fromStdString(log));
    EXPECT_EQ(form_->ProgressBar1->Max(), 9);
    EXPECT_TRUE(form_->Splitter().Source().IsOpen());
    EXPECT_TRUE(dialogs_.NoBoxes());
}

struct FailedHeader {
    const char* name;
    const char* bytes;
    int lines;

    friend void PrintTo(const FailedHeader& header, std::ostream* out) { *out << header.name; }
};

class BrowseFailedHeader : public WindowTest, public testing::WithParamInterface<FailedHeader> {};

TEST_P(BrowseFailedHeader, ShowsTheBoxClosesTheLogAndKeepsTheCount) {
    const std::string log = WriteLog("log.adi", GetParam().bytes);
    ChooseInBrowse(log);
    EXPECT_EQ(dialogs_.errors, std::vector<QString>{kNoHeader});
    EXPECT_FALSE(form_->Splitter().Source().IsOpen());
    EXPECT_TRUE(form_->Splitter().Source().IsAssigned());
    EXPECT_EQ(form_->ProgressBar1->Max(), GetParam().lines);
    EXPECT_EQ(form_->Edit1->text(), QString::fromStdString(log));
    EXPECT_TRUE(dialogs_.exceptions.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowseFailedHeader,
                         testing::Values(FailedHeader{"EmptyFile", "", 0},
                                         FailedHeader{"HeaderOnlyWithEnd", "ADIF\r\n<eoh>\r\n", 2},
                                         FailedHeader{"HeaderOnlyWithoutEnd", "ADIF\r\n<EoH>", 2},
                                         FailedHeader{"NoHeaderMark", "<CALL:4>Q1AA <EOR>\r\n", 1}),
                         [](const testing::TestParamInfo<FailedHeader>& case_info) {
                             return case_info.param.name;
                         });

// A log named on the command line by a name that is no UTF-8 (as an old
// archive may hold): the field shows it as best it can, and the log and its
// outputs are those of its very bytes, also after a cancelled Browse; a name
// chosen in the dialog after it is the dialog's text again.
TEST_F(Browse, ALogNamedByBytesThatAreNoUtf8) {
    const std::string log = WriteLog("Caf\xe9.adi", kEightLineLog);
    form_->OpenSource(log);
    EXPECT_EQ(form_->Splitter().Source().Name(), log);
    EXPECT_TRUE(form_->Splitter().Source().IsOpen());
    EXPECT_EQ(form_->ProgressBar1->Max(), 8);
    Click(form_->Button4);
    EXPECT_TRUE(dialogs_.errors.empty() && dialogs_.exceptions.empty());
    EXPECT_EQ(dialogs_.informations.size(), 1u);
    EXPECT_FALSE(ReadFileBytes(dir_.File("Caf\xe9_1QSO.adi")).empty());
    EXPECT_FALSE(ReadFileBytes(dir_.File("Caf\xe9_multi.adi")).empty());

    ChooseInBrowse("");
    EXPECT_EQ(form_->Splitter().Source().Name(), log);
    EXPECT_TRUE(form_->Splitter().Source().IsOpen());

    const std::string other = WriteLog("Other.adi", kEightLineLog);
    ChooseInBrowse(other);
    EXPECT_EQ(form_->Splitter().Source().Name(), other);
}

TEST_F(Browse, NameThatIsNoFileIsOnlyShown) {
    const std::string missing = dir_.File("missing.adi");
    const std::string folder = dir_.File("folder.adi");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (const std::string& name : {missing, folder}) {
        ChooseInBrowse(name);
        EXPECT_EQ(form_->Edit1->text(), QString::fromStdString(name));
        EXPECT_EQ(form_->Splitter().Source().Name(), name);
        EXPECT_FALSE(form_->Splitter().Source().IsOpen());
        EXPECT_EQ(form_->ProgressBar1->Max(), 100);
    }
    EXPECT_TRUE(dialogs_.NoBoxes());
}

TEST_F(Browse, ControlCharactersAfterTheLastLineCountAsALine) {
    const std::string log = WriteLog("log.adi", std::string(kEightLineLog) + "\x1a");
    ChooseInBrowse(log);
    EXPECT_EQ(form_->ProgressBar1->Max(), 9);
    EXPECT_TRUE(form_->Splitter().Source().IsOpen());
}

// Which calls Browse makes on a valid log, learnt from a window of its own
// that browses it without a failure: the log's own descriptor is the one that
// stays open, the count's is the one that Browse closes again.
struct BrowseCalls {
    int log_open = 0;        // the Open call of the log's own descriptor
    int count_open = 0;      // the Open call of the count's descriptor
    int first_log_read = 0;  // the first Read call on the log's own descriptor
};

BrowseCalls LearnBrowseCalls(const std::string& log) {
    TFakeDialogs dialogs;
    FailingFileLayer files;
    TExtractorForm form(dialogs, files);
    dialogs.open_answers.push_back(TOpenDialogChoice{QString::fromStdString(log), 1});
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(form.Splitter().Source().IsOpen());

    std::map<int, int> open_of_file;  // file -> its Open call
    for (const FailingFileLayer::Call& call : files.History()) {
        if (call.op == FileOp::kOpen) {
            open_of_file[call.file] = call.nth;
        } else if (call.op == FileOp::kClose) {
            open_of_file.erase(call.file);
        }
    }
    EXPECT_EQ(open_of_file.size(), 1u) << "the log alone stays open";
    BrowseCalls calls;
    int log_file = 0;
    if (!open_of_file.empty()) {
        log_file = open_of_file.begin()->first;
        calls.log_open = open_of_file.begin()->second;
    }
    for (const FailingFileLayer::Call& call : files.History()) {
        if (call.op == FileOp::kOpen && call.file != log_file) {
            calls.count_open = call.nth;
        } else if (call.op == FileOp::kRead && call.file == log_file && calls.first_log_read == 0) {
            calls.first_log_read = call.nth;
        }
    }
    EXPECT_NE(calls.count_open, 0) << "the count opens the log apart";
    EXPECT_NE(calls.first_log_read, 0) << "the header is read";
    return calls;
}

// The window on a file layer that fails on request.
class BrowseFailure : public testing::Test {
  protected:
    void SetUp() override {
        form_ = std::make_unique<TExtractorForm>(dialogs_, files_);
        log_ = dir_.File("Field.adi");
        WriteFileBytes(log_, kEightLineLog);
        calls_ = LearnBrowseCalls(log_);
        dialogs_.open_answers.push_back(TOpenDialogChoice{QString::fromStdString(log_), 1});
    }

    TempDir dir_;
    TFakeDialogs dialogs_;
    FailingFileLayer files_;
    std::unique_ptr<TExtractorForm> form_;
    std::string log_;
    BrowseCalls calls_;
};

TEST_F(BrowseFailure, LogThatCannotBeOpenedGoesToTheErrorDisplay) {
    files_.FailOnce(FileOp::kOpen, calls_.log_open, EACCES);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    EXPECT_EQ(dialogs_.exceptions, std::vector<QString>{"File access denied."});
    EXPECT_FALSE(form_->Splitter().Source().IsOpen());
    EXPECT_EQ(form_->ProgressBar1->Max(), 100);
    EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(BrowseFailure, FailedCountNamesTheFileAndTheLogIsClosed) {
    files_.FailOnce(FileOp::kOpen, calls_.count_open, EACCES);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    EXPECT_EQ(dialogs_.exceptions,
              std::vector<QString>{QString::fromStdString("Cannot open file " + log_ + ".")});
    EXPECT_FALSE(form_->Splitter().Source().IsOpen()) << "closed when the error left Browse";
    EXPECT_EQ(form_->ProgressBar1->Max(), 100);
}

TEST_F(BrowseFailure, FailedHeaderReadClosesTheLog) {
    files_.FailOnce(FileOp::kRead, calls_.first_log_read, EIO);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    ASSERT_EQ(dialogs_.exceptions.size(), 1u);
    EXPECT_EQ(dialogs_.exceptions[0], "I/O error 5.");
    EXPECT_FALSE(form_->Splitter().Source().IsOpen());
    EXPECT_EQ(form_->ProgressBar1->Max(), 8) << "the count was done before";
}

// The real file-open dialog: the ADIF filter shows ".ADI" names in any letter
// case, and a typed name of a missing file comes back like a chosen one.
TEST(BrowseDialog, RealDialogMatchesAnyCaseAndReturnsTypedNames) {
    TempDir dir;
    for (const char* name : {"log.adi", "LOG.ADI", "Log.Adi", "other.txt", "log.adif"}) {
        WriteFileBytes(dir.File(name), kEightLineLog);
    }
    TExtractorForm form;  // on the desktop's dialogs
    form.show();

    QStringList filters;
    QString selected_filter;
    QStringList shown;
    bool answered = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || answered) {
            return;
        }
        if (filters.isEmpty()) {
            filters = dialog->nameFilters();
            selected_filter = dialog->selectedNameFilter();
            dialog->setDirectory(QString::fromStdString(dir.Path()));
        }
        auto* view = dialog->findChild<QListView*>("listView");
        if (view == nullptr || view->model()->rowCount(view->rootIndex()) < 3) {
            return;  // still reading the folder
        }
        shown.clear();
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            shown << view->model()->index(row, 0, view->rootIndex()).data().toString();
        }
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText("new.adi");
        answered = true;
        QTest::keyClick(name, Qt::Key_Return);
    });
    look.start(20);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    look.stop();

    ASSERT_TRUE(answered) << "the dialog was not seen";
    EXPECT_EQ(filters, QStringList({"ADIF files (*.ADI)", "All files (*.*)"}));
    EXPECT_EQ(selected_filter, "ADIF files (*.ADI)");
    shown.sort();
    EXPECT_EQ(shown, QStringList({"LOG.ADI", "Log.Adi", "log.adi"}));
    EXPECT_EQ(form.Edit1->text(), QString::fromStdString(dir.File("new.adi")));
    EXPECT_FALSE(form.Splitter().Source().IsOpen());
}

}  // namespace
}  // namespace brevlan::test
