// Dropping a log on the window: chosen as if in Browse's dialog.

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "engine/messages.h"
#include "window_fixture.h"

namespace brevlan::test {
namespace {

const char* const kNoHeader = kNoHeaderMessage;

class Drop : public WindowTest {
  protected:
    // Drags `data` onto the window and drops it there, as the desktop does;
    // whether the window took the drag and the drop.
    std::pair<bool, bool> DragAndDrop(const QMimeData& data) {
        const QPoint point(40, 100);
        QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &enter);
        QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &drop);
        // The drop is taken up once the desktop's drop is over.
        QCoreApplication::processEvents();
        return {enter.isAccepted(), drop.isAccepted()};
    }

    static std::unique_ptr<QMimeData> Files(const std::vector<std::string>& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const std::string& path : paths) {
            urls << QUrl::fromLocalFile(QString::fromStdString(path));
        }
        data->setUrls(urls);
        return data;
    }
};

TEST_F(Drop, OneFileIsChosenAsInBrowseAndStartSplitsIt) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    EXPECT_EQ(DragAndDrop(*Files({log})), std::make_pair(true, true));
    EXPECT_EQ(form_->Edit1->text(), QString::fromStdString(log));
    EXPECT_EQ(form_->ProgressBar1->Max(), 8);
    EXPECT_TRUE(form_->Splitter().Source().IsOpen());
    EXPECT_TRUE(dialogs_.NoBoxes());

    Click(form_->Button4);
    ASSERT_EQ(dialogs_.informations.size(), 1u);
    EXPECT_FALSE(ReadFileBytes(dir_.File("Field_1QSO.adi")).empty());
    EXPECT_FALSE(ReadFileBytes(dir_.File("Field_multi.adi")).empty());

    // Browse's dialog then starts with the dropped name.
    ChooseInBrowse("");
    ASSERT_EQ(dialogs_.open_calls.size(), 1u);
    EXPECT_EQ(dialogs_.open_calls[0].file_name, QString::fromStdString(log));
}

TEST_F(Drop, AFileWithoutHeaderShowsTheBox) {
    const std::string log = WriteLog("notes.adi", "no header\r\n<CALL:4>Q1AA <EOR>\r\n");
    DragAndDrop(*Files({log}));
    EXPECT_EQ(dialogs_.errors, std::vector<QString>{kNoHeader});
    EXPECT_EQ(form_->Edit1->text(), QString::fromStdString(log));
    EXPECT_FALSE(form_->Splitter().Source().IsOpen());
}

TEST_F(Drop, AnythingButOneLocalFileIsRefused) {
    const std::string a = WriteLog("a.adi", kEightLineLog);
    const std::string b = WriteLog("b.adi", kEightLineLog);
    auto two_files = Files({a, b});
    auto remote = std::make_unique<QMimeData>();
    remote->setUrls({QUrl("https://example.org/field.adi")});
    auto text = std::make_unique<QMimeData>();
    text->setText(QString::fromStdString(a));
    for (const QMimeData* data : {two_files.get(), remote.get(), text.get()}) {
        SCOPED_TRACE(data->formats().join(' ').toStdString());
        EXPECT_EQ(DragAndDrop(*data), std::make_pair(false, false));
        EXPECT_EQ(form_->Edit1->text(), "");
        EXPECT_FALSE(form_->Splitter().Source().IsAssigned());
    }
    EXPECT_TRUE(dialogs_.NoBoxes());
}

// The data of a drag as the desktop hands it over: the list of URLs as the
// program that the drag comes from wrote it, byte for byte.
class SentData final : public QMimeData {
  public:
    explicit SentData(QByteArray uri_list) : uri_list_(std::move(uri_list)) {}
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString& format) const override {
        return format == QStringLiteral("text/uri-list");
    }

  protected:
    QVariant retrieveData(const QString& format, QMetaType /*type*/) const override {
        return format == QStringLiteral("text/uri-list") ? QVariant(uri_list_) : QVariant();
    }

  private:
    QByteArray uri_list_;
};

// A log dropped as the desktop sends it, by a name that is no UTF-8 (as an
// old archive may hold) or by one that is: the log and its outputs are those
// of its very bytes.
TEST_F(Drop, ANameAsTheDesktopSendsIt) {
    for (const char* stem : {"Caf\xe9", "Caf\xc3\xa9 #2"}) {
        SCOPED_TRACE(stem);
        const std::string log = WriteLog(std::string(stem) + ".adi", kEightLineLog);
        const SentData data("file://" + QByteArray::fromStdString(log).toPercentEncoding("/") +
                            "\r\n");
        EXPECT_EQ(DragAndDrop(data), std::make_pair(true, true));
        EXPECT_EQ(form_->Splitter().Source().Name(), log);
        EXPECT_TRUE(form_->Splitter().Source().IsOpen());
        EXPECT_EQ(form_->ProgressBar1->Max(), 8);
        Click(form_->Button4);
        EXPECT_TRUE(dialogs_.errors.empty() && dialogs_.exceptions.empty());
        EXPECT_FALSE(ReadFileBytes(dir_.File(std::string(stem) + "_1QSO.adi")).empty());
        EXPECT_FALSE(ReadFileBytes(dir_.File(std::string(stem) + "_multi.adi")).empty());
    }
}

TEST_F(Drop, ADropDuringARunIsIgnored) {
    const std::string log = WriteLog("Field.adi", kEightLineLog);
    const std::string other = WriteLog("Other.adi", "no header\r\n");
    ChooseInBrowse(log);
    bool running = false;
    std::pair<bool, bool> taken{true, true};
    QTimer::singleShot(0, [&] {
        running = form_->Running();
        taken = DragAndDrop(*Files({other}));
    });
    Click(form_->Button4);
    ASSERT_TRUE(running) << "the drop came after the run";
    EXPECT_EQ(taken, std::make_pair(false, false));
    QCoreApplication::processEvents();
    EXPECT_EQ(form_->Edit1->text(), QString::fromStdString(log));
    EXPECT_EQ(form_->Splitter().Source().Name(), log);
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_EQ(dialogs_.informations.size(), 1u);
}

}  // namespace
}  // namespace brevlan::test
