// The settings window: a modal sheet captioned with "set_title" holding the
// page "set_main", with OK, Cancel, Apply (never enabled: the page applies
// its changes on OK only) and Help.
#pragma once

#include <QDialog>

#include "base/settings.h"
#include "ui/dialogs/set_main_dlg.h"

class QPushButton;
class QTabWidget;

namespace kelto::ui {

// Where Help leads.
inline constexpr const char* kSettingsHelpUrl = "https://kelto.example.org/help/";

class CSetSheet : public QDialog {
    Q_OBJECT
public:
    CSetSheet(const QString& caption, QWidget* parent = nullptr);

    void AddPage(CSetMainDlg* page, const QString& title);
    CSetMainDlg* Page() const { return m_page; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* ApplyButton() const { return m_apply; }
    QPushButton* HelpButton() const { return m_help; }
    QTabWidget* Tabs() const { return m_tabs; }

    void accept() override;
    void reject() override;
    void OnHelp();

private:
    QTabWidget* m_tabs;
    CSetMainDlg* m_page = nullptr;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply;
    QPushButton* m_help;
};

// Runs the sheet modally over `parent` on `settings`; the page carries out
// its effects itself. Returns the modal result (QDialog::Accepted or Rejected).
int RunSettingsSheet(QWidget* parent, ISettingsHost& host, Settings& settings);
// The same on the application's settings record.
int RunSettingsSheet(QWidget* parent, ISettingsHost& host);

// For a window that has SetConfirm(bool) and SetPasswordMask(bool) of its
// own: RunSettingsSheetFor(*this) from its menu command.
template <class Window>
int RunSettingsSheetFor(Window& window) {
    struct Host : ISettingsHost {
        explicit Host(Window& w) : w(w) {}
        void SetConfirm(bool on) override { w.SetConfirm(on); }
        void SetPasswordMask(bool on) override { w.SetPasswordMask(on); }
        Window& w;
    } host(window);
    return RunSettingsSheet(&window, host);
}

}  // namespace kelto::ui
