#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "engine/file_layer.h"
#include "engine/log_splitter.h"
#include "ui/dialogs.h"

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace brevlan {

class TCallListModel;

// The progress bar of the window: a range from 0 to Max, both 32 bits wide,
// and a position that may run past Max, in which case the bar shows full.
//
// The position is set after every line a pass reads; the drawn bar follows
// it when the window handles its events (Draw), since redrawing the widget
// for every one of a million lines would cost more than the pass itself.
class TProgressBar final : public QProgressBar {
    Q_OBJECT

  public:
    explicit TProgressBar(QWidget* parent);

    void SetMax(std::int64_t max);
    std::int64_t Max() const { return max_; }

    void SetPosition(std::int64_t position) { position_ = position; }

    // Brings the drawn bar to the position.
    void Draw();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::int64_t max_ = 100;
    std::int64_t position_ = 0;
};

// OpenDialog1: the settings of the file-open dialog, kept between two uses
// like a component of the window. Execute shows the dialog through the
// window's dialogs.
class TOpenDialog {
  public:
    explicit TOpenDialog(TDialogs& dialogs) : dialogs_(dialogs) {}

    // Shows the dialog; true when the user chose a file. A choice sets
    // FileName and FilterIndex; a cancel leaves both as they were.
    bool Execute();

    QStringList Filter;  // "Name (patterns)" for each filter
    int FilterIndex = 1;
    QString FileName;

  private:
    TDialogs& dialogs_;
};

// The one window of the program: the source file field, Browse, Start and
// Exit, the two lists of calls, the count labels and the progress bar.
//
// Every click reaches a handler through RunCommand, the one place where an
// error that ends a command is caught and shown in the default error display.
class TExtractorForm final : public QWidget {
    Q_OBJECT

  public:
    explicit TExtractorForm(TDialogs& dialogs = DesktopDialogs(), FileLayer& files = SystemFiles());
    ~TExtractorForm() override;
    TExtractorForm(const TExtractorForm&) = delete;
    TExtractorForm& operator=(const TExtractorForm&) = delete;

    // Runs once, when the window and its controls exist, before it is shown.
    void FormCreate();
    // Browse: chooses the source log and checks its header.
    void Button1Click();
    // What Browse does with the dialog's file name: shows it in Edit1, binds
    // the source log to it, counts its lines for the bar and checks its
    // header. Ignored while Start runs.
    void ChooseSource(const QString& file_name);
    // A log named on the command line or dropped on the window: chosen as if
    // in Browse's dialog (the dialog starts with it next time), and an error
    // that ends the choice is shown like one of Browse.
    void OpenSource(const QString& file_name);
    // The same for a name given as the file system's bytes (the command
    // line's, a drop's): one that is no UTF-8 (from an old archive, say) is
    // shown with replacement characters, and its bytes are kept for the
    // shown text, so that the log still opens.
    void OpenSource(const std::string& file_name);
    // Exit: asks for the end of the program.
    void Button3Click();
    // Start: the census and the split of the source log.
    void Button4Click();

    // The state of the log splitting: the source log and the two call lists.
    LogSplitter& Splitter() { return splitter_; }
    // True while Start runs its passes.
    bool Running() const { return running_; }
    // True once Exit or closing the window has asked for the end.
    bool EndRequested() const { return end_requested_; }

    // The clock that tells a run when to let the window handle its events
    // and when to bring the lists up to date: the system's steady clock, or
    // one that a test drives.
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    void SetClock(TClock clock) { clock_ = std::move(clock); }

  private:
    class TStartProgress;
    friend class TStartProgress;

    // Runs one handler and shows any error that escapes it.
    void RunCommand(void (TExtractorForm::*handler)());
    void RunCommand(const std::function<void()>& command);
    void RequestEnd();
    // A signal asked the program to stop.
    void OnStopSignal();
    // Lets the window handle its pending events in the middle of a run.
    void Pump();
    void RefreshLists();
    std::chrono::steady_clock::time_point Now() const { return clock_(); }
    // The file name that Edit1's text stands for: the bytes kept by
    // OpenSource for that very text, or else the text's.
    std::string NameOf(const QString& text) const;

    // Closing the window asks for the end exactly like Exit.
    void closeEvent(QCloseEvent* event) override;
    // One local file dropped on the window is opened like the command line's.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    TDialogs& dialogs_;
    FileLayer& files_;
    LogSplitter splitter_;
    bool running_ = false;
    bool passes_running_ = false;  // Start's census and split, not its boxes
    bool end_requested_ = false;
    int stop_signal_ = 0;  // the signal that asked for the end, or 0
    // A name that no text stands for exactly, and the text shown for it.
    std::string kept_name_;
    QString kept_text_;
    TClock clock_ = [] { return std::chrono::steady_clock::now(); };
    std::chrono::steady_clock::time_point next_list_refresh_{};

  public:
    // The controls, under the names the window's users know them by.
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    TOpenDialog OpenDialog1;
    TProgressBar* ProgressBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QListView* ListBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label6 = nullptr;
    QListView* ListBox2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label7 = nullptr;

  private:
    TCallListModel* one_qso_model_ = nullptr;
    TCallListModel* multi_qso_model_ = nullptr;
};

// Sets a label's text; the label takes the size of the text in its font, and
// grows or shrinks to the right, or to the left when it is right-justified.
void SetCaption(QLabel& label, const QString& text);

}  // namespace brevlan
