#include "ui/extractor.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <string>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QSocketNotifier>

#include "engine/io_error.h"
#include "engine/line_count.h"
#include "engine/log_text.h"
#include "engine/messages.h"
#include "engine/stop_signals.h"
#include "ui/accessibility.h"
#include "ui/application.h"
#include "ui/call_list_model.h"
#include "ui/window_metrics.h"

namespace brevlan {

namespace {

using Clock = std::chrono::steady_clock;

// How often a run lets the window handle its events: often enough for the
// bar and the lists to move smoothly, seldom enough to cost next to nothing.
constexpr auto kPumpInterval = std::chrono::milliseconds(30);
// Bringing a list view up to date makes it lay out every row, tens of
// milliseconds for a million calls. At a pump the lists are updated only when
// the time since their last update is at least this many times what that
// update cost: on lists of a hundred thousand calls that is every pump, and
// on larger ones the lists never take more than a seventh of the run.
constexpr int kListRefreshCostRatio = 6;
// Only every n-th line asks the clock.
constexpr unsigned kReportsPerClockLook = 64;

// File names and texts go to the engine as the bytes the system uses.
std::string ToBytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString FromBytes(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Whether a file name's bytes are those of its text: not for one that is no
// UTF-8, which its text loses.
bool IsText(const std::string& name) {
    return ToBytes(QFile::decodeName(QByteArray::fromStdString(name))) == name;
}

QLabel* MakeLabel(QWidget* parent, const QPoint& place, const QString& text) {
    auto* label = new QLabel(parent);
    label->move(place);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetCaption(*label, text);
    return label;
}

QLabel* MakeCreditLabel(QWidget* parent, const QRect& geometry, const QFont& font,
                        bool right_justified) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(palette);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment((right_justified ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    label->setGeometry(geometry);
    SetCaption(*label, QStringLiteral("Brevlan 1.0"));
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QRect& geometry, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    // Enter and Escape press no button of the window.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QListView* MakeListBox(QWidget* parent, const QRect& geometry) {
    auto* view = new QListView(parent);
    view->setGeometry(geometry);
    view->setUniformItemSizes(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setTextElideMode(Qt::ElideNone);
    return view;
}

// Keeps a running Start marked as running until it ends, however it ends.
class TRunMark {
  public:
    explicit TRunMark(bool& running) : running_(running) { running_ = true; }
    ~TRunMark() { running_ = false; }
    TRunMark(const TRunMark&) = delete;
    TRunMark& operator=(const TRunMark&) = delete;

  private:
    bool& running_;
};

}  // namespace

void SetCaption(QLabel& label, const QString& text) {
    label.setText(text);
    const QFontMetrics metrics(label.font());
    // An empty text is measured as one blank.
    const int width = metrics.horizontalAdvance(text.isEmpty() ? QStringLiteral(" ") : text);
    const int height = metrics.height();
    if ((label.alignment() & Qt::AlignRight) != 0) {
        const int right = label.x() + label.width();
        label.setGeometry(right - width, label.y(), width, height);
    } else {
        label.setGeometry(label.x(), label.y(), width, height);
    }
    // A label with no text shows nothing, and a screen reader is not to stop
    // on it.
    label.setVisible(!text.isEmpty());
}

// ---------------------------------------------------------------------------
// TProgressBar

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setOrientation(Qt::Horizontal);
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
    SetMax(100);
}

// A sunken frame with the fill drawn in blocks, not as one smooth bar.
void TProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect outer = rect();
    painter.fillRect(outer, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(outer.topLeft(), outer.topRight());
    painter.drawLine(outer.topLeft(), outer.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(outer.bottomLeft(), outer.bottomRight());
    painter.drawLine(outer.topRight(), outer.bottomRight());

    const QRect inner = outer.adjusted(2, 2, -2, -2);
    const std::int64_t range = std::max(1, maximum() - minimum());
    const int filled =
        static_cast<int>(std::int64_t{inner.width()} * (value() - minimum()) / range);
    const int block = std::max(2, inner.height() * 2 / 3);
    constexpr int kGap = 2;
    for (int x = 0; x < filled; x += block + kGap) {
        painter.fillRect(inner.x() + x, inner.y(), std::min(block, filled - x), inner.height(),
                         palette().color(QPalette::Highlight));
    }
}

void TProgressBar::SetMax(std::int64_t max) {
    max_ = std::clamp<std::int64_t>(max, 0, INT_MAX);
    // A range of 0 to 0 would show a busy bar; with Max 0 every position
    // above it shows a full bar, and so does a range of 0 to 1.
    setRange(0, max_ == 0 ? 1 : static_cast<int>(max_));
    Draw();
}

void TProgressBar::Draw() {
    setValue(static_cast<int>(std::clamp<std::int64_t>(position_, 0, maximum())));
}

// ---------------------------------------------------------------------------
// TOpenDialog

bool TOpenDialog::Execute() {
    const std::optional<TOpenDialogChoice> choice =
        dialogs_.ExecuteOpenDialog(Filter, FilterIndex, FileName);
    // A cancel, or a dialog that failed, leaves the last choice in place.
    if (!choice) {
        return false;
    }
    FileName = choice->file_name;
    FilterIndex = choice->filter_index;
    return true;
}

// ---------------------------------------------------------------------------
// Start's progress

// Told after every line that a pass reads. Sets the bar's position every
// time, and lets the window handle its events when a pump is allowed and the
// last one lies kPumpInterval back, and once more when the pass is over.
class TExtractorForm::TStartProgress final : public RunObserver {
  public:
    explicit TStartProgress(TExtractorForm& form) : form_(form), last_pump_(form.Now()) {}

    // The bar is shown when the census begins, and brought up to date at the
    // end of each pass.
    void PassBegins(Pass pass, const LogSplitter& /*splitter*/,
                    std::uint64_t /*log_size*/) override {
        if (pass == Pass::kCensus) {
            form_.ProgressBar1->show();
            form_.next_list_refresh_ = Clock::time_point{};
        }
    }
    void PassEnds(Pass /*pass*/) override { Finish(); }

    void ReportProgress(std::int64_t line_count, bool pump) override {
        form_.ProgressBar1->SetPosition(line_count);
        if (!pump) {
            return;
        }
        pump_owed_ = true;
        if (++reports_ % kReportsPerClockLook == 0 && form_.Now() - last_pump_ >= kPumpInterval) {
            Pump();
        }
    }

    bool HandlesEvents() const override { return true; }

    // Between the closing steps of the split, which read no line and can
    // take a while on a slow disk: the window handles its events, and the
    // bar is drawn again, so that the window is seen to be alive.
    void ReportIdle() override {
        if (form_.Now() - last_pump_ >= kPumpInterval) {
            form_.ProgressBar1->update();
            Pump();
        }
    }

    // The end of a pass: the bar shows its last position, and the window
    // handles the events still owed to it.
    void Finish() {
        form_.ProgressBar1->Draw();
        if (pump_owed_) {
            Pump();
        }
    }

  private:
    void Pump() {
        form_.Pump();
        last_pump_ = form_.Now();
        pump_owed_ = false;
    }

    TExtractorForm& form_;
    Clock::time_point last_pump_;
    unsigned reports_ = 0;
    bool pump_owed_ = false;
};

// ---------------------------------------------------------------------------
// TExtractorForm

TExtractorForm::TExtractorForm(TDialogs& dialogs, FileLayer& files)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      files_(files),
      splitter_(files),
      OpenDialog1(dialogs) {
    InstallWindowAccessibility();
    // The layout is that of a screen of 96 dots per inch; on a denser one the
    // window font grows with the density, and the layout with the font.
    const int density = ScreenDensity(screen());
    const TScaling scale = TScaling::ForDensity(density);
    const QFont credit_font = CreditFont(scale(kCreditFontPixels));

    // The window: a fixed frame around a client area of 363 x 194 at 96 dots
    // per inch, no maximize button, at its designed place on the screen.
    setWindowTitle(ApplicationTitle());
    setAccessibleName(ApplicationTitle());
    setFont(WindowFont(WindowFontPixels(density)));
    const QSize client(scale(363), scale(194));
    setFixedSize(client);
    move(413, 245);

    // The controls, in the order of their stacking: the labels lie under
    // everything else.
    Label1 = MakeLabel(this, {scale(8), scale(8)}, QStringLiteral("Source ADIF file:"));
    Label2 = MakeLabel(this, {scale(8), scale(56)}, QStringLiteral("Calls with one QSO only"));
    // Label6 lies wholly outside the client area and is never seen; hidden,
    // it is not shown to a screen reader either.
    Label6 = MakeCreditLabel(this, scale(QRect(440, 222, 44, 11)), credit_font, false);
    Label6->hide();
    Label3 = MakeLabel(this, {scale(144), scale(56)}, QStringLiteral("Calls with multiple QSOs"));
    Label4 = MakeLabel(this, {scale(8), scale(168)}, QString());
    Label5 = MakeLabel(this, {scale(144), scale(168)}, QString());
    Label7 = MakeCreditLabel(this, scale(QRect(308, 168, 44, 11)), credit_font, true);

    Edit1 = new QLineEdit(QStringLiteral("Edit1"), this);
    Edit1->setGeometry(scale(QRect(8, 24, 257, 21)));
    // A file dropped anywhere on the window, the field included, is opened;
    // the field takes no drops of its own.
    Edit1->setAcceptDrops(false);
    setAcceptDrops(true);
    Button1 = MakeButton(this, scale(QRect(280, 24, 75, 25)), QStringLiteral("Browse"));
    Button3 = MakeButton(this, scale(QRect(280, 136, 75, 25)), QStringLiteral("Exit"));
    Button4 = MakeButton(this, scale(QRect(280, 64, 75, 57)), QStringLiteral("Start"));

    // Along the whole bottom edge.
    ProgressBar1 = new TProgressBar(this);
    const int bar_height = scale(10);
    ProgressBar1->setGeometry(0, client.height() - bar_height, client.width(), bar_height);

    const int row_height = QFontMetrics(font()).height();
    ListBox1 = MakeListBox(this, scale(QRect(8, 72, 121, 89)));
    one_qso_model_ = new TCallListModel(splitter_.OneQso(), row_height, this);
    ListBox1->setModel(one_qso_model_);
    ListBox2 = MakeListBox(this, scale(QRect(144, 72, 121, 89)));
    multi_qso_model_ = new TCallListModel(splitter_.MultiQso(), row_height, this);
    ListBox2->setModel(multi_qso_model_);

    // What a screen reader says for the field and the lists: the labels
    // beside them.
    LabelControl(*Label1, *Edit1, QStringLiteral("Source ADIF file"));
    LabelControl(*Label2, *ListBox1, QStringLiteral("Calls with one QSO only"));
    LabelControl(*Label3, *ListBox2, QStringLiteral("Calls with multiple QSOs"));

    // Tab: Edit1, Browse, Exit, Start, the one-QSO list, the multi-QSO list.
    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, ListBox1);
    setTabOrder(ListBox1, ListBox2);
    Edit1->setFocus(Qt::OtherFocusReason);

    // A signal that asks the program to stop (a logout, a closed terminal)
    // ends a run at its next line and then the program.
    splitter_.WatchForStop(&StopSignals::Caught());
    if (const int wake = StopSignals::WakeDescriptor(); wake >= 0) {
        auto* notifier = new QSocketNotifier(wake, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { OnStopSignal(); });
    }

    connect(Button1, &QPushButton::clicked, this,
            [this] { RunCommand(&TExtractorForm::Button1Click); });
    connect(Button3, &QPushButton::clicked, this,
            [this] { RunCommand(&TExtractorForm::Button3Click); });
    connect(Button4, &QPushButton::clicked, this,
            [this] { RunCommand(&TExtractorForm::Button4Click); });

    FormCreate();
}

TExtractorForm::~TExtractorForm() = default;

void TExtractorForm::FormCreate() {
    Edit1->setText(QString());
    ProgressBar1->hide();
}

void TExtractorForm::RunCommand(void (TExtractorForm::*handler)()) {
    RunCommand([this, handler] { (this->*handler)(); });
}

void TExtractorForm::RunCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (const LogChangedError& error) {
        // An expected condition, reported like the others.
        splitter_.Source().CloseQuietly();
        RefreshLists();
        dialogs_.MessageDlg(FromBytes(error.what()));
    } catch (const InterruptedError& interrupted) {
        // The run has removed what it made; the program ends.
        splitter_.Source().CloseQuietly();
        stop_signal_ = interrupted.Signal();
        end_requested_ = true;
    } catch (const std::exception& error) {
        // The command ends here. A source log that it left open is closed,
        // the lists show what the command left in them, and the error is
        // shown; the program goes on.
        splitter_.Source().CloseQuietly();
        RefreshLists();
        dialogs_.ShowException(FromBytes(WithFinalPeriod(ErrorText(error))));
    }
    RefreshLists();
    if (end_requested_ && !running_) {
        RequestEnd();
    }
}

void TExtractorForm::RequestEnd() {
    end_requested_ = true;
    if (running_) {
        // A running Start goes on to its end; the request is taken up when
        // its handler returns.
        return;
    }
    // Ends the event loop once control is back in it, with exit code 0 (or
    // 128 and the number of a signal that asked for the end). Not quit():
    // that first asks every window to close, and this one declines.
    const int code = stop_signal_ != 0 ? 128 + stop_signal_ : 0;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

void TExtractorForm::OnStopSignal() {
    char drained[64];
    while (::read(StopSignals::WakeDescriptor(), drained, sizeof drained) > 0) {
    }
    stop_signal_ = StopSignals::Caught().load();
    end_requested_ = true;
    if (passes_running_) {
        // The run sees the signal at its next line, removes what it made and
        // ends; the end follows when its handler returns.
        return;
    }
    // Ends every event loop at once, those of an open box or dialog too:
    // when the session ends, nothing waits for a click.
    QCoreApplication::exit(128 + stop_signal_);
}

void TExtractorForm::closeEvent(QCloseEvent* event) {
    // The window stays until the program ends; shut-down removes it.
    event->ignore();
    RequestEnd();
}

namespace {

// The path of a "file:" URL as the file system's bytes, taken from the URL's
// own bytes; empty for any other URL.
std::string LocalFileBytes(const QByteArray& url) {
    if (!url.startsWith("file:")) {
        return {};
    }
    QByteArray rest = url.mid(5);
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        if (slash < 0 || !(host.isEmpty() || host == "localhost")) {
            return {};
        }
        rest = rest.mid(slash);
    }
    // A name's own '?' and '#' are sent percent-encoded; bare ones start the
    // URL's query and fragment, which name no file.
    if (const qsizetype end = rest.indexOf('?'); end >= 0) {
        rest.truncate(end);
    }
    if (const qsizetype end = rest.indexOf('#'); end >= 0) {
        rest.truncate(end);
    }
    return QByteArray::fromPercentEncoding(rest).toStdString();
}

// The name of the one local file that a drag carries, as the file system's
// bytes, or empty. It is read from the list of URLs as the program that the
// drag comes from sent it: QUrl makes text of a name and loses one that is no
// UTF-8, and QMimeData::urls() of Qt 6.8 finds no URLs at all in data that
// hands the list over as bytes.
std::string DraggedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return {};
    }
    QList<QByteArray> lines;
    for (const QByteArray& line : data->data(QStringLiteral("text/uri-list")).split('\n')) {
        if (const QByteArray uri = line.trimmed(); !uri.isEmpty() && !uri.startsWith('#')) {
            lines.append(uri);
        }
    }
    return lines.size() == 1 ? LocalFileBytes(lines.front()) : std::string();
}

}  // namespace

void TExtractorForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!running_ && !DraggedFile(event->mimeData()).empty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TExtractorForm::dropEvent(QDropEvent* event) {
    const std::string file_name = DraggedFile(event->mimeData());
    if (running_ || file_name.empty()) {
        event->ignore();  // the running Start reads the source log
        return;
    }
    event->acceptProposedAction();
    // Opened once the drop is over, so that a box the choice shows does not
    // hold up the program the file came from.
    QMetaObject::invokeMethod(
        this, [this, file_name] { OpenSource(file_name); }, Qt::QueuedConnection);
}

void TExtractorForm::RefreshLists() {
    one_qso_model_->Refresh();
    multi_qso_model_->Refresh();
}

void TExtractorForm::Pump() {
    ProgressBar1->Draw();
    const Clock::time_point start = Now();
    const bool refresh_lists = start >= next_list_refresh_;
    if (refresh_lists) {
        RefreshLists();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (refresh_lists) {
        const Clock::time_point end = Now();
        next_list_refresh_ = end + (end - start) * kListRefreshCostRatio;
    }
}

void TExtractorForm::Button1Click() {
    if (running_) {
        return;  // the running Start reads this source log
    }
    OpenDialog1.Filter =
        QStringList{QStringLiteral("ADIF files (*.ADI)"), QStringLiteral("All files (*.*)")};
    OpenDialog1.FilterIndex = 1;
    if (OpenDialog1.Execute()) {
        kept_name_.clear();  // the dialog's names are texts
        kept_text_.clear();
    }
    ChooseSource(OpenDialog1.FileName);
}

std::string TExtractorForm::NameOf(const QString& text) const {
    return !kept_name_.empty() && text == kept_text_ ? kept_name_ : ToBytes(text);
}

void TExtractorForm::OpenSource(const std::string& file_name) {
    if (running_) {
        return;  // the running Start reads the source log
    }
    const QString text = QFile::decodeName(QByteArray::fromStdString(file_name));
    if (IsText(file_name)) {
        kept_name_.clear();
        kept_text_.clear();
    } else {
        kept_name_ = file_name;
        kept_text_ = text;
    }
    OpenSource(text);
}

void TExtractorForm::OpenSource(const QString& file_name) {
    if (running_) {
        return;
    }
    OpenDialog1.FileName = file_name;
    RunCommand([this, file_name] { ChooseSource(file_name); });
}

void TExtractorForm::ChooseSource(const QString& file_name) {
    if (running_) {
        return;  // the running Start reads this source log
    }
    Edit1->setText(file_name);
    const QString text = Edit1->text();
    if (text.isEmpty()) {
        return;
    }
    const std::string name = NameOf(text);
    SourceLog& source = splitter_.Source();
    source.Assign(name);
    FileInfo info;
    if (files_.Stat(name, true, info) != 0 || info.IsDirectory()) {
        return;  // no such file: nothing to check
    }
    splitter_.OpenSource();
    ProgressBar1->SetMax(CountLines(name, files_));
    if (!splitter_.CheckHeader()) {
        dialogs_.MessageDlg(QString::fromLatin1(kNoHeaderMessage));
        source.Close();
    }
}

void TExtractorForm::Button3Click() {
    RequestEnd();
}

void TExtractorForm::Button4Click() {
    if (running_) {
        return;  // one run at a time
    }
    const QString text = Edit1->text();
    if (text.isEmpty()) {
        dialogs_.MessageDlg(QString::fromLatin1(kNoSourceFileMessage));
        return;
    }
    const std::string base_name = NameOf(text);
    const std::string multi_qso_name = MakeOutputName(base_name, kMultiQsoMarker);
    const std::string one_qso_name = MakeOutputName(base_name, kOneQsoMarker);

    const TRunMark run(running_);
    RunReport report;
    {
        const TRunMark passes(passes_running_);
        TStartProgress progress(*this);
        report = splitter_.Run(one_qso_name, multi_qso_name, progress);
    }
    if (!report.header_ok) {
        dialogs_.MessageDlg(QString::fromLatin1(kNoHeaderMessage));
        return;
    }
    if (stop_signal_ != 0) {
        return;  // the session is ending: no box waits for a click
    }

    ProgressBar1->hide();
    const std::int32_t one_qso_calls = splitter_.OneQso().Count();
    SetCaption(*Label4, QStringLiteral("%1 calls/QSOs").arg(one_qso_calls));
    SetCaption(*Label5, QStringLiteral("%1 calls/%2 QSOs")
                            .arg(splitter_.MultiQso().Count())
                            .arg(report.multi_qso_records));
    RefreshLists();
    dialogs_.InformationBox(FromBytes(SummaryText(one_qso_calls, one_qso_name,
                                                  report.multi_qso_records, multi_qso_name)),
                            QStringLiteral("Information"));
}

}  // namespace brevlan
