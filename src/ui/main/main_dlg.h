// The main window: password boxes, the two direction buttons, the log, the
// progress of a run and its end.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/message_log.h"
#include "jobs/crypt_worker.h"
#include "ui/font_face.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace kelto {

namespace ui {
class CBalloonEdit;
class CLogList;
class CProgressBar;
}  // namespace ui

inline constexpr int LAYOUT_COMPACT = 1;
inline constexpr int LAYOUT_RUN = 2;
inline constexpr int LAYOUT_FULL = 3;

inline constexpr int TIMER_PROGRESS = 501;
inline constexpr int TIMER_AUTOEXIT = 502;

class CMainDlg : public QDialog, public ILogView, public ILogWake, public IRunFinished, public IFileDone {
    Q_OBJECT

public:
    explicit CMainDlg(QWidget* parent = nullptr);
    ~CMainDlg() override;

    // The window's own start: texts, fonts, the command line, AUTOSTART.
    // The command line as one text, or as scanned from the program's
    // argument vector (ScanArguments).
    void OnInitDialog(const std::string& commandLine);
    void OnInitDialog(const CommandLine& commandLine);

    // `offerLanguages`: the start-up offer of the language files the user
    // added (not in a start that runs at once).
    void InitView(bool offerLanguages = true);
    void SetLayout(int layout);
    int Layout() const { return m_layout; }
    void UpdateTitle();
    void ShowPasswordBoxes(bool show);
    void SetConfirm(bool confirm);
    void SetPasswordMask(bool mask);
    void ProcessCommandLine(const std::string& text);
    // `automatic`: asked by AUTOSTART, with nobody to answer a question.
    void RequestRun(bool automatic = false);
    void BeginRun(int mode, std::string password);
    bool CheckPasswordDigest(const std::string& password);

    void OnOK();
    void OnEncrypt();
    void OnDecrypt();
    void OnOkButton();
    void OnGo();
    void OnOpenFolder();
    void OnSettings();
    void OnAbout();
    void OnReset();
    void OnLanguage();
    void OnTimer(int id);
    void OnCryptFinished(int result);
    void OnLogDoubleClick();
    // Paths as bytes: names need not be UTF-8.
    void OnDropPaths(const std::vector<std::string>& paths);
    // Queues the files the last run failed on for the next run.
    void OnRetryFailed();
    // The strength line under the upper box, for what it holds now.
    void UpdateStrengthLine();

    // Drains the log queue into the log list (the wake-up's target).
    void OnLogQueued();

    // ILogView, ILogWake, IRunFinished: lines in; wake-ups and the end of a
    // run arrive from the worker as queued calls.
    void AddEntry(const std::string& text, const std::string& detail, int kind) override;
    void PostLogQueued() override;
    void PostCryptFinished(int result) override;
    // IFileDone: with the log option on, the line "SOURCE → RESULT" (worker thread).
    void PostFileDone(const std::string& source, const std::string& result) override;

    // A run that lasts at least this long and ends while the window is not
    // the active one is told of in a desktop notification.
    static constexpr std::chrono::milliseconds kNoticeAfter{5000};
    void SetNoticeAfter(std::chrono::milliseconds after) { m_noticeAfter = after; }

    bool IsBusy() const { return m_busy; }
    bool HasFailed() const { return m_failed; }

    // The controls, by their roles.
    QLineEdit* UpperBox() const;
    QLineEdit* LowerBox() const;
    QLineEdit* Box1001() const;
    QLineEdit* Box1004() const;
    QPushButton* EncryptButton() const { return m_encrypt; }
    QPushButton* DecryptButton() const { return m_decrypt; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* GoButton() const { return m_go; }
    ui::CLogList* LogList() const { return m_logList; }
    QLabel* PromptLine() const { return m_prompt; }
    QLabel* StatusLine() const { return m_status; }
    QLabel* SiteLabel() const { return m_siteLabel; }
    QGroupBox* LogFrame() const { return m_logFrame; }
    QMenu* PopupMenu() const { return m_menu; }
    QAction* RetryAction() const { return m_actRetry; }
    QLabel* StrengthLine() const { return m_strength; }
    // Lines of the log list, newest first: text and detail in one string.
    QStringList LogLines() const;
    // Whether the log line at `row` is a problem line.
    bool IsProblemLine(int row) const;
    QString ProgressText() const;
    bool ProgressVisible() const;
    // The y of the edge line that ends each layout.
    static int LayoutEdge(int layout);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyLine(CommandLine line);
    void BuildControls();
    void BuildMenu();
    void ShowContextMenu(const QPoint& at, bool fromKeyboard = false);
    void OpenMenuFromKeyboard();
    void SetCaptions();
    void SetFonts();
    void DescribeDirectionButtons();
    bool CheckPassword(std::string& password);
    bool ConfirmEmptyPassword(bool automatic);
    // false while a run goes on: the user is asked whether to stop it, and
    // the window closes only once the run has ended.
    bool MayCloseNow();
    void SetTextIfChanged(QLabel* label, const QString& text);
    void UpdateRetryItem();
    // Geometry after a change of layout or size.
    void PlaceControls();
    void PlacePasswordBoxes();
    QRect Widened(const QRect& r) const;
    void CloseDialog();

    int m_layout = 0;
    QSize m_extra{0, 0};  // what the user added to the layout's size
    bool m_busy = false;
    bool m_failed = false;
    bool m_keyboardMenuPending = false;
    bool m_closeAfterRun = false;  // the user closed the window during the run
    std::atomic<bool> m_logEachFile{false};  // the running run's log option
    QElapsedTimer m_runClock;                  // since the run began
    std::chrono::milliseconds m_noticeAfter = kNoticeAfter;

    QLabel* m_prompt = nullptr;         // 1003
    QLabel* m_icon = nullptr;           // 1017
    ui::CBalloonEdit* m_box1004 = nullptr;  // lower box with Confirm
    ui::CBalloonEdit* m_box1001 = nullptr;  // upper box with Confirm, else the only one
    ui::CBalloonEdit* m_box1002 = nullptr;  // always hidden: marks the lower place
    ui::CProgressBar* m_progress = nullptr; // 1016
    QLabel* m_status = nullptr;         // 1035
    QLabel* m_strength = nullptr;       // under the upper box while a password is typed
    QPushButton* m_encrypt = nullptr;   // 1007
    QPushButton* m_decrypt = nullptr;   // 1008
    QGroupBox* m_logFrame = nullptr;    // 1021
    ui::CLogList* m_logList = nullptr;  // 1011
    QLabel* m_siteLabel = nullptr;      // 1020
    QPushButton* m_go = nullptr;        // 1010
    QPushButton* m_ok = nullptr;        // 1009
    QMenu* m_menu = nullptr;
    QAction* m_actSettings = nullptr;
    QAction* m_actLanguage = nullptr;
    QAction* m_actReset = nullptr;
    QAction* m_actFolder = nullptr;
    QAction* m_actAbout = nullptr;
    QAction* m_actExit = nullptr;
    QAction* m_actRetry = nullptr;
    std::vector<std::string> m_failedFiles;  // of the last run, until retried

    QTimer m_progressTimer;  // TIMER_PROGRESS
    QTimer m_exitTimer;      // TIMER_AUTOEXIT
};

}  // namespace kelto
