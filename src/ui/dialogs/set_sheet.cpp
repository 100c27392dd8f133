/*
 * Builds the modal settings window around a tab widget holding one CSetMainDlg page, and routes
 * the sheet's OK and Cancel into that page. accept and reject call the page's OnOK or OnCancel
 * before closing, so the record is already saved when exec returns.
 */
#include "ui/dialogs/set_sheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/main_app.h"
#include "base/text_table.h"
#include "ui/shell_ops.h"

namespace kelto::ui {

CSetSheet::CSetSheet(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    m_tabs = new QTabWidget(this);
    m_ok = new QPushButton(QString::fromUtf8(GetText("button_okay")), this);
    m_cancel = new QPushButton(QString::fromUtf8(GetText("set_cancel")), this);
    m_apply = new QPushButton(QString::fromUtf8(GetText("set_apply")), this);
    m_help = new QPushButton(QString::fromUtf8(GetText("set_help")), this);
    m_ok->setDefault(true);
    // Stays disabled; no slot is connected to it.
    m_apply->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {m_ok, m_cancel, m_apply, m_help}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &CSetSheet::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CSetSheet::reject);
    connect(m_help, &QPushButton::clicked, this, &CSetSheet::OnHelp);
}

void CSetSheet::AddPage(CSetMainDlg* page, const QString& title) {
    // Only the last page added is kept for accept and reject.
    m_page = page;
    m_tabs->addTab(page, title);
    // The keyboard starts in the options (the arrows and Space work at
    // once); Enter still presses OK.
    if (page->Tree()) page->Tree()->setFocus();
}

void CSetSheet::accept() {
    if (m_page) m_page->OnOK();
    QDialog::accept();
}

void CSetSheet::reject() {
    if (m_page) m_page->OnCancel();
    QDialog::reject();
}

void CSetSheet::OnHelp() { OpenUrl(kSettingsHelpUrl); }

int RunSettingsSheet(QWidget* parent, ISettingsHost& host, Settings& settings) {
    CSetSheet sheet(QString::fromStdString(GetText("set_title")), parent);
    // Created without a parent; addTab reparents it under the tab widget, which deletes it along
    // with the sheet.
    auto* page = new CSetMainDlg(settings, host);
    sheet.AddPage(page, QString::fromStdString(GetText("set_main")));
    return sheet.exec();
}

int RunSettingsSheet(QWidget* parent, ISettingsHost& host) {
    return RunSettingsSheet(parent, host, AppSettings());
}

}  // namespace kelto::ui
