// brevlan_window_bench LOG
//
// Runs Browse and then Start on LOG in the real window under Qt's offscreen
// platform, the way a user's clicks run them, and prints one line:
//
//   browse_s=0.081 start_s=2.345 max_gap_ms=48.1 paints=123 one_qso=... multi_qso=...
//
// start_s is the time from the click on Start to the summary box; max_gap_ms
// the longest stretch in it without a repaint of the window, counted from
// the click and up to the summary box.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/extractor.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Answers Browse with the log and notes when the summary box comes.
class TBenchDialogs final : public brevlan::TDialogs {
  public:
    explicit TBenchDialogs(QString log) : log_(std::move(log)) {}

    std::optional<brevlan::TOpenDialogChoice> ExecuteOpenDialog(const QStringList&, int,
                                                                const QString&) override {
        return brevlan::TOpenDialogChoice{log_, 1};
    }
    void MessageDlg(const QString& text) override { Fail(text); }
    void ShowException(const QString& text) override { Fail(text); }
    void InformationBox(const QString&, const QString&) override { summary_at = Clock::now(); }

    Clock::time_point summary_at{};

  private:
    static void Fail(const QString& text) {
        std::fprintf(stderr, "brevlan_window_bench: %s\n", text.toLocal8Bit().constData());
        std::exit(1);
    }

    QString log_;
};

// Notes the time of every paint of the window or one of its controls.
class TPaintClock final : public QObject {
  public:
    explicit TPaintClock(QWidget& window) : window_(window) {}

    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::Paint && recording) {
            auto* widget = qobject_cast<QWidget*>(target);
            if (widget != nullptr && (widget == &window_ || window_.isAncestorOf(widget))) {
                paints.push_back(Clock::now());
            }
        }
        return false;
    }

    bool recording = false;
    std::vector<Clock::time_point> paints;

  private:
    QWidget& window_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: brevlan_window_bench LOG\n", stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    brevlan::InitializeApplication();

    TBenchDialogs dialogs(QString::fromLocal8Bit(argv[1]));
    brevlan::TExtractorForm form(dialogs);
    form.show();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    TPaintClock paints(form);
    application.installEventFilter(&paints);

    const Clock::time_point browse_at = Clock::now();
    form.Button1->click();
    const Clock::duration browse = Clock::now() - browse_at;
    QCoreApplication::processEvents();

    paints.recording = true;
    const Clock::time_point start_at = Clock::now();
    form.Button4->click();
    paints.recording = false;
    if (dialogs.summary_at == Clock::time_point{}) {
        std::fputs("brevlan_window_bench: Start ended without its summary\n", stderr);
        return 1;
    }

    std::vector<Clock::time_point> marks{start_at};
    for (const Clock::time_point& paint : paints.paints) {
        if (paint <= dialogs.summary_at) {
            marks.push_back(paint);
        }
    }
    marks.push_back(dialogs.summary_at);
    Clock::duration max_gap{};
    const bool verbose = std::getenv("BREVLAN_BENCH_GAPS") != nullptr;
    for (std::size_t i = 1; i < marks.size(); ++i) {
        max_gap = std::max(max_gap, marks[i] - marks[i - 1]);
        if (verbose && marks[i] - marks[i - 1] > std::chrono::milliseconds(40)) {
            std::fprintf(stderr, "gap of %.1f ms ending %.3f s after the click (mark %zu of %zu)\n",
                         Seconds(marks[i] - marks[i - 1]) * 1000.0, Seconds(marks[i] - start_at), i,
                         marks.size());
        }
    }

    std::printf(
        "browse_s=%.3f start_s=%.3f max_gap_ms=%.1f paints=%zu one_qso=\"%s\" multi_qso=\"%s\"\n",
        Seconds(browse), Seconds(dialogs.summary_at - start_at), Seconds(max_gap) * 1000.0,
        marks.size() - 2, form.Label4->text().toLocal8Bit().constData(),
        form.Label5->text().toLocal8Bit().constData());
    return 0;
}
