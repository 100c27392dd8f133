#include "ui/main/main_dlg.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QResizeEvent>
#include <QPushButton>
#include <QSysInfo>
#include <algorithm>
#include <vector>

#include "app/command_line.h"
#include "app/language_files.h"
#include "app/main_app.h"
#include "app/password_rules.h"
#include "app/password_strength.h"
#include "app/progress_text.h"
#include "app/run_request.h"
#include "base/text_table.h"
#include "engine/collect.h"
#include "jobs/interrupted_jobs.h"
#include "platform/fs.h"
#include "platform/notify.h"
#include "platform/secure_memory.h"
#include "ui/controls/balloon_edit.h"
#include "ui/controls/log_list.h"
#include "ui/controls/progress_bar.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/dialogs/language_import.h"
#include "ui/dialogs/zen_map_dlg.h"
#include "ui/dialogs/message_dlg.h"
#include "ui/dialogs/set_sheet.h"
#include "ui/shell_ops.h"

// Resources of a static library are registered by hand.
static void InitKeltoResources() { Q_INIT_RESOURCE(icons); }

namespace kelto {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString T(const char* key) { return Q(GetText(key)); }
// A password box's text; the conversion's own buffer is wiped.
std::string PasswordOf(const QLineEdit* box) {
    QByteArray bytes = box->text().toUtf8();
    std::string text(bytes.constData(), static_cast<size_t>(bytes.size()));
    SecureWipe(bytes.data(), static_cast<size_t>(bytes.size()));
    return text;
}

// Geometry of the window, in pixels of the client area.
constexpr int kWidth = 340;
constexpr QRect kPrompt(12, 10, 316, 22);
constexpr QRect kIcon(14, 52, 40, 40);
// Three places of equal size; with Confirm the boxes take the outer two.
constexpr QRect kBox1004(64, 42, 264, 26);  // upper place
constexpr QRect kBox1001(64, 59, 264, 26);  // middle place
constexpr QRect kBox1002(64, 76, 264, 26);  // lower place
constexpr QRect kProgress(64, 46, 264, 24);
constexpr QRect kStatus(64, 76, 264, 20);
// Under the upper box: below the lower one with Confirm, else the only one.
constexpr QRect kStrengthConfirm(64, 102, 264, 15);
constexpr QRect kStrengthSingle(64, 86, 264, 16);
constexpr QRect kEncrypt(64, 118, 128, 32);
constexpr QRect kDecrypt(200, 118, 128, 32);
constexpr int kEdge1013 = 158;
constexpr QRect kLogFrame(8, 160, 324, 212);
constexpr QRect kLogList(18, 182, 304, 180);
constexpr int kEdge1012 = 380;
constexpr QRect kSiteLabel(12, 388, 176, 30);
constexpr QRect kGo(196, 388, 64, 30);
constexpr QRect kOk(268, 388, 64, 30);
constexpr int kEdge1014 = 428;

// A file URL's host that names this machine ("file:///p" has none).
bool IsThisHost(const QString& host) {
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// Local files and folders from a drop, as bytes: a file manager sends each
// name's bytes percent-encoded, whatever their encoding, and a trip through
// QString would turn those that are not UTF-8 into other names. Empty when
// anything else is in the drop.
std::vector<std::string> LocalPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || !IsThisHost(url.host())) return {};
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (bytes.isEmpty()) return {};
        paths.push_back(AbsolutePathOnDisk(bytes.toStdString()));
    }
    return paths;
}

}  // namespace

CMainDlg::CMainDlg(QWidget* parent) : QDialog(parent) {
    InitKeltoResources();
    setObjectName("kelto_main");
    BuildControls();
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_PROGRESS); });
    m_exitTimer.setInterval(600);
    m_exitTimer.setSingleShot(true);
    connect(&m_exitTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_AUTOEXIT); });
}

CMainDlg::~CMainDlg() = default;

void CMainDlg::BuildControls() {
    // The pictures the icon theme gets, so the window and the menus agree.
    const QIcon icon(":/icons/kelto.png");
    setWindowIcon(icon);
    m_prompt = new QLabel(this);
    m_prompt->setObjectName("prompt_1003");
    m_prompt->setGeometry(kPrompt);
    m_icon = new QLabel(this);
    m_icon->setGeometry(kIcon);
    m_icon->setPixmap(QPixmap(":/icons/kelto.png").scaled(kIcon.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    // Created upper first, so Tab goes from the upper box to the lower one.
    m_box1001 = new ui::CBalloonEdit(this);
    m_box1001->setObjectName("password_1001");
    m_box1004 = new ui::CBalloonEdit(this);
    m_box1004->setObjectName("password_1004");
    m_box1002 = new ui::CBalloonEdit(this);
    m_box1002->setObjectName("password_1002");
    m_box1004->setGeometry(kBox1004);
    m_box1001->setGeometry(kBox1001);
    m_box1002->setGeometry(kBox1002);
    m_box1002->hide();
    m_box1002->setFocusPolicy(Qt::NoFocus);

    m_progress = new ui::CProgressBar(this);
    m_progress->setObjectName("progress_1016");
    m_progress->setGeometry(kProgress);
    m_progress->hide();
    m_status = new QLabel(this);
    m_status->setObjectName("status_1035");
    m_status->setGeometry(kStatus);
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->hide();
    m_strength = new QLabel(this);
    m_strength->setObjectName("strength_line");
    m_strength->hide();
    connect(m_box1001, &QLineEdit::textChanged, this, [this] { UpdateStrengthLine(); });
    m_actRetry = new QAction(this);
    connect(m_actRetry, &QAction::triggered, this, [this] { OnRetryFailed(); });

    m_encrypt = new QPushButton(this);
    m_encrypt->setObjectName("encrypt_1007");
    m_encrypt->setGeometry(kEncrypt);
    m_decrypt = new QPushButton(this);
    m_decrypt->setObjectName("decrypt_1008");
    m_decrypt->setGeometry(kDecrypt);

    m_logFrame = new QGroupBox(this);
    m_logFrame->setGeometry(kLogFrame);
    m_logList = new ui::CLogList(this);
    m_logList->setObjectName("log_1011");
    m_logList->setGeometry(kLogList);

    m_siteLabel = new QLabel(this);
    m_siteLabel->setGeometry(kSiteLabel);
    m_siteLabel->setWordWrap(true);
    m_go = new QPushButton(this);
    m_go->setObjectName("go_1010");
    m_go->setGeometry(kGo);
    m_ok = new QPushButton(this);
    m_ok->setObjectName("ok_1009");
    m_ok->setGeometry(kOk);

    // Enter is the dialog's own (OnOK), never a default button's.
    for (QPushButton* b : {m_encrypt, m_decrypt, m_go, m_ok}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(m_encrypt, &QPushButton::clicked, this, [this] { OnEncrypt(); });
    connect(m_decrypt, &QPushButton::clicked, this, [this] { OnDecrypt(); });
    connect(m_go, &QPushButton::clicked, this, [this] { OnGo(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOkButton(); });
    connect(m_logList, &ui::CLogList::LineActivated, this, [this] { OnLogDoubleClick(); });

    setAcceptDrops(true);
    installEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

void CMainDlg::OnInitDialog(const std::string& commandLine) { OnInitDialog(ScanCommandLine(commandLine)); }

void CMainDlg::OnInitDialog(const CommandLine& line) {
    // A run the command line asks for never waits on a question.
    InitView(!line.autoStart);
    // A job killed earlier may have left the user's data in the temporary
    // folder only: it goes to its place or the desktop before any run, its
    // lines in the log with the texts just loaded, and the log in view:
    // the user has to know what was done to their files.
    const size_t logged = AppLog().Count();
    RecoverInterruptedJobs(theApp().m_worker.RunState(), theApp().m_settings);
    if (AppLog().Count() > logged) SetLayout(LAYOUT_RUN);
    ApplyLine(line);
    CMainApp& app = theApp();
    if (app.AutoStart) QMetaObject::invokeMethod(this, [this] { RequestRun(true); }, Qt::QueuedConnection);
    m_box1001->setFocus();
    // Lines queued before the wake-up was in place are shown too.
    PostLogQueued();
}

void CMainDlg::InitView(bool offerLanguages) {
    CMainApp& app = theApp();
    m_busy = false;
    app.RunMode = 0;
    SetLayout(LAYOUT_COMPACT);
    m_logList->Clear();
    const std::string chosen = offerLanguages ? ui::ImportLanguage(this) : std::string();
    app.LocaleTexts = LoadTextsForLocale(app.RegistryKeyPath, app.ModuleDir, chosen);
    ShowPasswordBoxes(true);
    SetPasswordMask(app.m_settings.PasswordMask != 0);
    BuildMenu();
    SetCaptions();
    SetFonts();
    UpdateTitle();
}

void CMainDlg::BuildMenu() {
    delete m_menu;
    m_menu = new QMenu(this);
    m_menu->setAccessibleName(T("access_menu"));
    m_menu->setAccessibleDescription(T("access_menu_desc"));
    m_actSettings = m_menu->addAction(T("menu_set"), this, [this] { OnSettings(); });
    m_menu->addSeparator();
    m_actReset = m_menu->addAction(T("menu_reset"), this, [this] { OnReset(); });
    m_menu->addSeparator();
    m_actFolder = m_menu->addAction(T("menu_view_directory"), this, [this] { OnOpenFolder(); });
    m_menu->addSeparator();
    m_actAbout = m_menu->addAction(T("menu_about"), this, [this] { OnAbout(); });
    m_actLanguage = m_menu->addAction(T("menu_language"), this, [this] { OnLanguage(); });
    m_actExit = m_menu->addAction(T("menu_exit"), this, [this] { reject(); });
    m_actRetry->setText(T("menu_retry_failed"));
    UpdateRetryItem();
}

void CMainDlg::SetCaptions() {
    m_prompt->setText(T("please_input_password"));
    m_encrypt->setText(T("button_cipher"));
    m_decrypt->setText(T("button_decipher"));
    m_logFrame->setTitle(T("status_run"));
    m_siteLabel->setText(T("kelto_site"));
    m_go->setText(T("button_kelto"));
    m_ok->setText(T("button_okay"));
    // For screen readers: what each control is for, in the user's language.
    m_box1001->setAccessibleName(T("access_password"));
    m_box1001->setAccessibleDescription(T("access_password_desc"));
    m_box1004->setAccessibleName(T("access_password_again"));
    m_box1004->setAccessibleDescription(T("access_password_again_desc"));
    m_icon->setAccessibleName(T("access_icon"));
    m_icon->setAccessibleDescription(T("access_icon_desc"));
    m_prompt->setAccessibleDescription(T("access_prompt_desc"));
    m_status->setAccessibleDescription(T("access_status_desc"));
    m_progress->setAccessibleName(T("access_progress"));
    m_progress->setAccessibleDescription(T("access_progress_desc"));
    m_logFrame->setAccessibleDescription(T("access_log_desc"));
    m_logList->setAccessibleName(T("access_log"));
    m_logList->setAccessibleDescription(T("access_log_desc"));
    m_logList->SetKindNames(T("access_log_info"), T("access_log_problem"));
    m_siteLabel->setAccessibleDescription(T("access_go_desc"));
    m_go->setAccessibleDescription(T("access_go_desc"));
    m_ok->setAccessibleDescription(T("access_ok_desc"));
    DescribeDirectionButtons();
}

void CMainDlg::DescribeDirectionButtons() {
    // During a run the enabled one of the two is the Stop button.
    m_encrypt->setAccessibleDescription(T(m_busy && m_encrypt->isEnabled() ? "access_stop_desc" : "access_encrypt_desc"));
    m_decrypt->setAccessibleDescription(T(m_busy && m_decrypt->isEnabled() ? "access_stop_desc" : "access_decrypt_desc"));
}

void CMainDlg::SetFonts() {
    const QString face = Q(DialogFaceName(GetText("font_name")));
    // When the face is not installed, a Japanese font rather than any font
    // that happens to have the characters (Chinese forms of the same ones).
    const QStringList families = {face, "VL Gothic", "IPAGothic", "Noto Sans CJK JP", "TakaoGothic"};
    QFont dialogFont = font();
    dialogFont.setFamilies(families);
    setFont(dialogFont);
    for (QWidget* w : std::initializer_list<QWidget*>{m_encrypt, m_decrypt, m_prompt, m_ok, m_siteLabel, m_go,
                                                      m_logFrame, m_status, m_strength})
        w->setFont(dialogFont);
    QFont passwordFont;
    passwordFont.setFamilies(families);
    passwordFont.setPixelSize(16);
    passwordFont.setWeight(QFont::Normal);
    passwordFont.setItalic(false);
    passwordFont.setUnderline(false);
    passwordFont.setStrikeOut(false);
    m_box1001->setFont(passwordFont);
    m_box1002->setFont(passwordFont);
    m_box1004->setFont(passwordFont);
}

int CMainDlg::LayoutEdge(int layout) {
    switch (layout) {
        case LAYOUT_RUN: return kEdge1012;
        case LAYOUT_FULL: return kEdge1014;
        default: return kEdge1013;
    }
}

void CMainDlg::SetLayout(int layout) {
    m_layout = layout;
    // Each layout is the smallest the window may be; what the user adds to
    // it stays from one layout to the next. The compact one shows no log,
    // so only its width grows.
    const int edge = LayoutEdge(layout);
    setMinimumSize(kWidth, edge);
    setMaximumSize(QWIDGETSIZE_MAX, layout == LAYOUT_COMPACT ? edge : QWIDGETSIZE_MAX);
    if ((isMaximized() || isFullScreen()) && layout != LAYOUT_COMPACT) {
        // The window manager gave this size: a larger one breaks the
        // protocol (Wayland) or hangs off the screen.
        m_extra.setHeight(std::max(0, height() - edge));
    } else {
        const int extraHeight = layout == LAYOUT_COMPACT ? 0 : m_extra.height();
        resize(kWidth + m_extra.width(), edge + extraHeight);
    }
    // What lies below the layout's edge is hidden, so neither Tab nor a
    // screen reader reaches it.
    m_logFrame->setVisible(layout != LAYOUT_COMPACT);
    m_logList->setVisible(layout != LAYOUT_COMPACT);
    for (QWidget* w : std::initializer_list<QWidget*>{m_siteLabel, m_go, m_ok}) w->setVisible(layout == LAYOUT_FULL);
    PlaceControls();
}

void CMainDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    m_extra.setWidth(std::max(0, width() - kWidth));
    if (m_layout != LAYOUT_COMPACT && m_layout != 0) m_extra.setHeight(std::max(0, height() - LayoutEdge(m_layout)));
    PlaceControls();
}

QRect CMainDlg::Widened(const QRect& r) const { return r.adjusted(0, 0, m_extra.width(), 0); }

void CMainDlg::PlaceControls() {
    // The log takes what the user adds; the lines beside and below it keep
    // their places against the right and lower edges.
    const int dx = m_extra.width(), dy = m_extra.height();
    m_prompt->setGeometry(Widened(kPrompt));
    m_progress->setGeometry(Widened(kProgress));
    m_status->setGeometry(Widened(kStatus));
    PlacePasswordBoxes();
    m_encrypt->setGeometry(kEncrypt.adjusted(0, 0, dx / 2, 0));
    m_decrypt->setGeometry(kDecrypt.adjusted(dx / 2, 0, dx, 0));
    m_logFrame->setGeometry(kLogFrame.adjusted(0, 0, dx, dy));
    m_logList->setGeometry(kLogList.adjusted(0, 0, dx, dy));
    m_siteLabel->setGeometry(kSiteLabel.adjusted(0, dy, dx, dy));
    m_go->setGeometry(kGo.translated(dx, dy));
    m_ok->setGeometry(kOk.translated(dx, dy));
}

void CMainDlg::UpdateTitle() { setWindowTitle(T("kelto_name") + ' ' + Q(theApp().VersionText)); }

void CMainDlg::PlacePasswordBoxes() {
    m_box1002->setGeometry(Widened(kBox1002));
    if (theApp().m_settings.Confirm) {
        m_box1001->setGeometry(Widened(kBox1004));
        m_box1004->setGeometry(Widened(kBox1002));
        m_strength->setGeometry(Widened(kStrengthConfirm));
    } else {
        m_box1001->setGeometry(Widened(kBox1001));
        m_box1004->setGeometry(Widened(kBox1001));
        m_strength->setGeometry(Widened(kStrengthSingle));
    }
}

void CMainDlg::ShowPasswordBoxes(bool show) {
    if (!show) {
        m_box1001->hide();
        m_box1004->hide();
        m_strength->hide();
        return;
    }
    PlacePasswordBoxes();
    m_box1001->show();
    m_box1004->setVisible(theApp().m_settings.Confirm != 0);
    UpdateStrengthLine();
}

void CMainDlg::UpdateStrengthLine() {
    CMainApp& app = theApp();
    // Only a password that may encrypt: one for a decryption is already
    // fixed. A single name queued in automatic mode goes by its name, as the
    // run will; the disk is not asked at every key.
    CryptItem single;
    const bool decrypting =
        app.RunMode == ACTION_DECRYPT ||
        (app.RunMode == 0 && app.m_worker.PeekSingleTarget(single) &&
         (single.action ? single.action : DecideActionByName(single.path)) == ACTION_DECRYPT);
    if (m_box1001->text().isEmpty() || decrypting || m_busy || !m_box1001->isVisibleTo(this)) {
        m_strength->hide();
        return;
    }
    // Every copy of the password made here is wiped.
    std::string password = PasswordOf(m_box1001);
    const KeyStrengthEstimate estimate = EstimateKeyStrength(password, app.m_settings.WindowsCompatible != 0);
    SecureWipe(password);
    static const char* const kColours[] = {"#c62828", "#9a6700", "#2e7d32"};
    QPalette palette = m_strength->palette();
    palette.setColor(QPalette::WindowText, QColor(kColours[static_cast<int>(estimate.strength)]));
    m_strength->setPalette(palette);
    m_strength->setText(Q(KeyStrengthText(estimate)));
    m_strength->show();
}

void CMainDlg::SetConfirm(bool confirm) {
    theApp().m_settings.Confirm = confirm ? 1 : 0;
    ShowPasswordBoxes(true);
}

void CMainDlg::SetPasswordMask(bool mask) {
    for (ui::CBalloonEdit* box : {m_box1001, m_box1004, m_box1002}) box->SetMasked(mask);
    theApp().m_settings.PasswordMask = mask ? 1 : 0;
}

QLineEdit* CMainDlg::Box1001() const { return m_box1001; }
QLineEdit* CMainDlg::Box1004() const { return m_box1004; }
QLineEdit* CMainDlg::UpperBox() const { return m_box1001; }
QLineEdit* CMainDlg::LowerBox() const { return m_box1004; }

void CMainDlg::ProcessCommandLine(const std::string& text) { ApplyLine(ScanCommandLine(text)); }

void CMainDlg::ApplyLine(CommandLine line) {
    CMainApp& app = theApp();
    // Made absolute, so the walk's refusal of system folders sees the real
    // place whatever the current folder was; ".." goes where the kernel
    // takes it, through any link before it.
    for (std::string& file : line.files) file = AbsolutePathOnDisk(file);
    ApplyCommandLine(line, app);
    if (line.hasPassword) {
        m_box1001->setText(Q(line.password));
        if (app.m_settings.Confirm) m_box1004->setText(Q(line.password));
    }
    if (!line.files.empty()) SetLayout(LAYOUT_RUN);
}

void CMainDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnOK();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape: reject()
}

void CMainDlg::OnOK() {
    QWidget* focus = focusWidget();
    if (focus == m_ok) {
        CloseDialog();
        return;
    }
    // Enter on a focused button presses it, as Space does: one who tabs to
    // Decrypt means decrypt, not the mode of the last run.
    for (QPushButton* button : {m_encrypt, m_decrypt, m_go}) {
        if (focus == button) {
            button->click();
            return;
        }
    }
    RequestRun();
}

void CMainDlg::reject() {
    if (!MayCloseNow()) return;
    theApp().m_worker.RequestQuit();
    QDialog::reject();
}

void CMainDlg::CloseDialog() {
    if (!MayCloseNow()) return;
    theApp().m_worker.RequestQuit();
    done(QDialog::Accepted);
}

bool CMainDlg::MayCloseNow() {
    if (!m_busy) return true;
    // The window never goes while files are still being worked on: the user
    // chooses to stop, and the window waits for the run's end.
    if (m_closeAfterRun) return false;
    QMessageBox box(QMessageBox::Question, T("kelto_name"), T("message_close_during_run"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return false;
    // The run may have ended while the question was open.
    if (!m_busy) return true;
    m_closeAfterRun = true;
    theApp().m_worker.RequestStopAfterItem();
    LogInfo("", GetText("message_closing_after_run"));
    return false;
}

void CMainDlg::OnOkButton() { CloseDialog(); }

void CMainDlg::OnEncrypt() {
    if (m_busy) {
        theApp().m_worker.RequestStop();
        return;
    }
    theApp().RunMode = ACTION_ENCRYPT;
    RequestRun();
}

void CMainDlg::OnDecrypt() {
    if (m_busy) {
        theApp().m_worker.RequestStop();
        return;
    }
    theApp().RunMode = ACTION_DECRYPT;
    RequestRun();
}

void CMainDlg::OnGo() {
    // A language file sets the address: the About box's rule applies.
    const std::string url = GetText("kelto_site_url");
    if (ui::IsWebAddress(url)) ui::OpenUrl(url);
}

void CMainDlg::OnOpenFolder() { ui::OpenPath(theApp().ModuleDir); }

void CMainDlg::OnSettings() {
    ui::RunSettingsSheetFor(*this);
    // The Windows form of the password may have been switched.
    UpdateStrengthLine();
}

void CMainDlg::OnAbout() { ui::RunAboutDialog(this, ui::AboutVersionLine(theApp().VersionText)); }

void CMainDlg::OnLogDoubleClick() {
    // A copy: the line may go while the dialog is open.
    if (m_logList->SelectedEntry()) ui::RunMessageDialog(this, m_logList->SelectedText());
}

bool CMainDlg::CheckPassword(std::string& password) {
    CMainApp& app = theApp();
    const Settings& s = app.m_settings;
    if (app.SingleFileJob == 1 && app.RunMode == 0) app.RunMode = ChooseSingleFileMode(app.m_worker, 0).runMode;
    std::string upper = PasswordOf(m_box1001);
    std::string lower = s.Confirm ? PasswordOf(m_box1004) : std::string();
    PasswordVerdict verdict = kelto::CheckPassword(app.RunMode, s.Confirm != 0, s.UsePassword != 0, upper, lower);
    SecureWipe(upper);
    SecureWipe(lower);
    if (!verdict.notice.empty()) LogInfo("", verdict.notice);
    if (!verdict.accepted) {
        QLineEdit* box = verdict.focus == PASSWORD_FOCUS_LOWER ? m_box1004 : m_box1001;
        box->setFocus();
        return false;
    }
    password = std::move(verdict.password);
    return true;
}

void CMainDlg::RequestRun(bool automatic) {
    CMainApp& app = theApp();
    if (m_busy) {
        app.m_worker.RequestStop();
        return;
    }
    // Refused before anything else: a start the command line asked for that
    // does not happen fails like a run that failed.
    auto refuse = [&] {
        SetLayout(LAYOUT_RUN);
        if (automatic) m_failed = true;
    };
    if (app.m_worker.GetTargetCount() == 0) {
        // Never a folder nobody named (the program's own, say).
        if (automatic) LogProblem("", GetText("message_nothing_queued"));
        else LogInfo("", GetText("message_nothing_queued"));
        m_box1001->setFocus();
        refuse();
        return;
    }
    app.SingleFileJob = ChooseSingleFileMode(app.m_worker, app.RunMode).singleFileJob;
    std::string password;
    if (!CheckPassword(password)) {
        refuse();
        return;
    }
    const bool mayEncrypt = app.RunMode == 0 || app.RunMode == 1;
    if (mayEncrypt && password.empty() && !ConfirmEmptyPassword(automatic)) {
        refuse();
        return;
    }
    if (mayEncrypt && app.m_settings.HashCheck && !CheckPasswordDigest(password)) {
        SecureWipe(password);
        refuse();
        return;
    }
    BeginRun(app.RunMode, std::move(password));
}

bool CMainDlg::ConfirmEmptyPassword(bool automatic) {
    // Anyone can open a file encrypted so: never without a word, whatever
    // the option requiring a password says, and never unattended.
    if (automatic) {
        LogProblem("", GetText("message_autostart_empty_password"));
        return false;
    }
    QMessageBox box(QMessageBox::Question, T("kelto_name"), T("message_empty_password"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool CMainDlg::CheckPasswordDigest(const std::string& password) {
    CMainApp& app = theApp();
    return kelto::CheckPasswordDigest(app.m_settings.HashValue, password, [this] {
        QMessageBox box(QMessageBox::Question, T("kelto_name"), T("message_password_hash"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes;
    });
}

void CMainDlg::BeginRun(int mode, std::string password) {
    CMainApp& app = theApp();
    m_failed = false;
    m_progress->SetValues(0, 0, 0);
    m_progress->setText(QString());
    app.m_worker.SetPassword(password.c_str());
    SecureWipe(password);
    if (mode == ACTION_ENCRYPT) {
        m_encrypt->setEnabled(false);
        m_decrypt->setEnabled(true);
        m_decrypt->setText(T("button_encryption_stop"));
    } else {
        m_encrypt->setEnabled(true);
        m_encrypt->setText(T("button_decryption_stop"));
        m_decrypt->setEnabled(false);
    }
    m_box1001->clear();
    m_box1004->clear();
    // An exit still pending from the last run would hide this one.
    m_exitTimer.stop();
    m_busy = true;
    DescribeDirectionButtons();
    app.RunMode = mode;
    m_logEachFile = app.m_settings.LogEachFile != 0;
    m_runClock.start();
    app.m_worker.StartRun(mode, app.m_settings);
    m_progressTimer.start();
    ShowPasswordBoxes(false);
    m_progress->setText(QString());
    m_status->clear();
    m_progress->show();
    m_status->show();
    SetLayout(LAYOUT_RUN);
}

QString CMainDlg::ProgressText() const { return m_progress->text(); }
bool CMainDlg::ProgressVisible() const { return m_progress->isVisible(); }

void CMainDlg::SetTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void CMainDlg::OnTimer(int id) {
    CMainApp& app = theApp();
    if (id != TIMER_PROGRESS) {
        CloseDialog();  // asks the worker to quit, as OK does
        return;
    }
    const CCryptWorker& w = app.m_worker;
    uint64_t bytesDone, bytesTotal, extraDone, extraTotal, itemBytes, itemExtra;
    w.GetBytesProgress(bytesDone, bytesTotal);
    w.GetExtraProgress(extraDone, extraTotal);
    w.GetItemProgress(itemBytes, itemExtra);
    const uint64_t done = bytesDone + extraDone + itemBytes + itemExtra;
    const uint64_t total = bytesTotal + extraTotal;
    m_progress->setText(Q(BarText(done, total, static_cast<double>(m_runClock.elapsed()) / 1000.0)));
    m_progress->SetValues(0, static_cast<int64_t>(done), static_cast<int64_t>(total));
    const QString phase = Q(PhaseText(w.GetPhase()));
    SetTextIfChanged(m_status, Q(KilobyteText(bytesDone + itemBytes, bytesTotal)));
    std::string current;
    w.GetCurrentFile(current);
    SetTextIfChanged(m_prompt, Q(ShortFileText(current)));
    const QString title = T("kelto_name") + ' ' + Q(app.VersionText) + " [" + phase + "]";
    if (windowTitle() != title) setWindowTitle(title);
}

void CMainDlg::OnCryptFinished(int result) {
    CMainApp& app = theApp();
    m_busy = false;
    m_encrypt->setEnabled(true);
    m_decrypt->setEnabled(true);
    m_encrypt->setText(T("button_cipher"));
    m_decrypt->setText(T("button_decipher"));
    DescribeDirectionButtons();
    ShowPasswordBoxes(true);
    m_progress->hide();
    m_status->hide();
    m_progressTimer.stop();
    QApplication::beep();
    SetLayout(LAYOUT_FULL);
    UpdateTitle();
    m_prompt->setText(T("please_input_password"));
    m_ok->setFocus();
    if (result == 0) m_failed = true;
    m_failedFiles = app.m_worker.FailedFiles();
    UpdateRetryItem();
    const std::string counts = RunCountsText(app.m_worker.GetRunCounts());
    LogInfo("", counts);
    // The user went elsewhere during a long run: the desktop says it ended.
    if (m_runClock.isValid() && m_runClock.elapsed() >= m_noticeAfter.count() && !isActiveWindow())
        PostDesktopNotice({GetText("kelto_name"), "kelto", GetText("message_cryption_finished"), counts, "kelto"});
    const Settings& s = app.m_settings;
    if (m_closeAfterRun) {
        // The user asked to close during the run: the window goes now.
        m_exitTimer.start();
        app.RunMode = 0;
        return;
    }
    // Names dropped during the run wait for the next one: the program does
    // not end under them.
    const bool waiting = app.m_worker.GetTargetCount() > 0;
    if (waiting && (s.AutoExit || s.AlwayExit)) {
        LogInfo("", GetText("message_auto_exit_held"));
    } else if (s.AutoExit) {
        if (m_failed) {
            LogInfo("", GetText("error_auto_exit"));
        } else {
            LogInfo("", GetText("kelto_goodbye"));
            m_exitTimer.start();
        }
    }
    if (s.AlwayExit && !waiting) {
        LogInfo("", GetText("kelto_goodbye"));
        m_exitTimer.start();
    }
    if (s.ShellExcute && app.SingleFileJob == 1 && !m_failed && app.RunMode == ACTION_DECRYPT) {
        std::string current;
        if (app.m_worker.GetCurrentFile(current)) ui::OpenPath(current);
    }
    app.RunMode = 0;
}

void CMainDlg::OnReset() {
    const auto answer = QMessageBox::question(this, T("kelto_name"), T("message_reset"),
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) return;
    CMainApp& app = theApp();
    app.SetDefaultSettings();
    app.m_worker.Reset();
    TextTable().DeleteFromRegistry(app.RegistryKeyPath + "\\Zen");
    SetBuiltInLanguageChosen(false);
    InitView();
}

void CMainDlg::OnRetryFailed() {
    if (m_busy || m_failedFiles.empty()) return;
    std::vector<CryptItem> items;
    for (const std::string& path : m_failedFiles) {
        CryptItem item;
        item.path = path;
        items.push_back(std::move(item));
    }
    theApp().m_worker.AddTargets(items);
    // The log keeps which files wait again.
    for (const CryptItem& item : items) LogInfo(item.path, GetText("message_retry_queued"));
    m_failedFiles.clear();
    UpdateRetryItem();
    SetLayout(LAYOUT_RUN);
    m_box1001->setFocus();
}

void CMainDlg::UpdateRetryItem() {
    // In the menu only while a run's failures wait to be tried again.
    if (!m_menu) return;
    if (m_failedFiles.empty()) m_menu->removeAction(m_actRetry);
    else if (!m_menu->actions().contains(m_actRetry)) m_menu->insertAction(m_actExit, m_actRetry);
}

void CMainDlg::OnLanguage() {
    if (m_busy) return;  // the worker reads the table during a run
    const ui::LanguageChoice choice = ui::ChooseLanguage(this);
    if (!choice.chosen) return;
    CMainApp& app = theApp();
    const std::string zen = app.RegistryKeyPath + "\\Zen";
    // The choice replaces whatever was imported before.
    TextTable().DeleteFromRegistry(zen);
    SetBuiltInLanguageChosen(choice.builtIn);
    TextTable().Load(zen, choice.file);
    app.LocaleTexts = false;
    BuildMenu();
    SetCaptions();
    SetFonts();
    UpdateTitle();
}

void CMainDlg::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard) {
        OpenMenuFromKeyboard();
        return;
    }
    ShowContextMenu(event->globalPos());
}

void CMainDlg::ShowContextMenu(const QPoint& at, bool fromKeyboard) {
    m_actRetry->setEnabled(!m_busy);
    m_actReset->setEnabled(!m_busy);
    m_actLanguage->setEnabled(!m_busy);
    m_actSettings->setEnabled(!m_busy);
    if (fromKeyboard) {
        // Opened from the keyboard, the menu starts on its first item, so
        // the arrows, Enter and a screen reader have one to begin with.
        QTimer::singleShot(0, m_menu, [menu = m_menu] {
            if (menu->activeAction()) return;
            for (QAction* a : menu->actions())
                if (a->isEnabled() && !a->isSeparator()) {
                    menu->setActiveAction(a);
                    break;
                }
        });
    }
    m_menu->exec(at);
}

void CMainDlg::OpenMenuFromKeyboard() {
    // The Menu key may come both as a key and as a context-menu request:
    // one menu for the two.
    if (m_keyboardMenuPending) return;
    m_keyboardMenuPending = true;
    QTimer::singleShot(0, this, [this] {
        m_keyboardMenuPending = false;
        // Never over another window of the program (this one itself runs modally).
        QWidget* modal = QApplication::activeModalWidget();
        if (!isVisible() || QApplication::activePopupWidget() || (modal && modal != this)) return;
        QWidget* fw = focusWidget();
        const QPoint at = fw && fw->isVisible() ? fw->mapToGlobal(QPoint(0, fw->height()))
                                                : mapToGlobal(QPoint(width() / 4, height() / 4));
        ShowContextMenu(at, true);
    });
}

bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
    // Shift+F10 and the Menu key open the window's menu wherever the focus
    // is; the mouse's right button keeps each control's own.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
            (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
            OpenMenuFromKeyboard();
            return true;
        }
    } else if (event->type() == QEvent::ContextMenu &&
               static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        OpenMenuFromKeyboard();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CMainDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!LocalPaths(event->mimeData()).empty()) event->acceptProposedAction();
    else event->ignore();
}

void CMainDlg::dragMoveEvent(QDragMoveEvent* event) {
    if (!LocalPaths(event->mimeData()).empty()) event->acceptProposedAction();
    else event->ignore();
}

void CMainDlg::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = LocalPaths(event->mimeData());
    if (paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    OnDropPaths(paths);
}

void CMainDlg::OnDropPaths(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    SetLayout(LAYOUT_RUN);
    UpdateTitle();
    std::vector<CryptItem> items;
    for (const std::string& p : paths) {
        CryptItem item;
        item.path = p;
        items.push_back(std::move(item));
    }
    // One step for the whole drop, so all of it shares one fate.
    const TargetFate fate = theApp().m_worker.AddTargets(items);
    for (const CryptItem& item : items) LogInfo(item.path, GetText("message_file_dropped"));
    // During a run the user learns where the names went.
    if (m_busy)
        LogInfo("", GetText(fate == TargetFate::ThisRun ? "message_target_this_run" : "message_target_next_run"));
    m_box1001->setFocus();
    // A single .cpy file dropped makes the password one for decryption.
    UpdateStrengthLine();
}

void CMainDlg::OnLogQueued() { theApp().OnLogQueued(*this); }

void CMainDlg::AddEntry(const std::string& text, const std::string& detail, int kind) {
    m_logList->AddEntry(text, detail, kind);
}

void CMainDlg::PostLogQueued() {
    QMetaObject::invokeMethod(this, [this] { OnLogQueued(); }, Qt::QueuedConnection);
}

void CMainDlg::PostCryptFinished(int result) {
    QMetaObject::invokeMethod(this, [this, result] { OnCryptFinished(result); }, Qt::QueuedConnection);
}

void CMainDlg::PostFileDone(const std::string& source, const std::string& result) {
    // The result is the line's link: a click shows which file holds the source now.
    if (m_logEachFile) LogInfo(result, source + " → ");
}

QStringList CMainDlg::LogLines() const {
    QStringList lines;
    for (int i = 0; i < m_logList->Count(); ++i) lines << Q(m_logList->EntryAt(i)->text);
    return lines;
}

bool CMainDlg::IsProblemLine(int row) const {
    const ui::LogItem* entry = m_logList->EntryAt(row);
    return entry && entry->kind == LOG_KIND_PROBLEM;
}

}  // namespace kelto
