/*
 * Builds the settings page's options tree and moves values between it and the Settings record, in
 * both directions, through one routine. ExchangeOptions sets the tree's m_exchange to 0 or 1 and
 * walks the same groups and rows either way. Loading adds each row with its current value; saving
 * reads each row back into the same field. Stored options come from OptionRows() filtered by group
 * prefix, while the two view rows are read from and written to the system. The constructor loads
 * and OnOK saves.
 */
#include "ui/dialogs/set_main_dlg.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/option_table.h"
#include "base/text_table.h"
#include "shell/file_type.h"
#include "shell/send_to.h"

namespace kelto::ui {

int CSetMainTree::Exchange(const std::string& key, const std::string& label, uint32_t* value, bool radio) {
    // Zero means load, and the row is added with the current value; any other value means save.
    if (m_exchange == 0) {
        const int v = static_cast<int>(*value);
        return radio ? AddRadio(key, label, v) : AddCheck(key, label, v);
    }
    int v = 0;
    // A missing row leaves *value untouched and reports 0, so callers apply nothing for it.
    if (!GetItemValue(key, &v)) return 0;
    *value = static_cast<uint32_t>(v);
    return 1;
}

int CSetMainTree::ExchangeCheck(const std::string& key, const std::string& label, uint32_t* value) {
    return Exchange(key, label, value, false);
}

int CSetMainTree::ExchangeRadio(const std::string& key, const std::string& label, uint32_t* value) {
    return Exchange(key, label, value, true);
}

namespace {

// True when no row of this choice has its flag set, which is exactly when the choice's own none
// button is checked.
bool AllOff(const Settings& s, const OptionChoice& choice) {
    for (const OptionRow& r : OptionRows())
        if (r.choice == &choice && s.*r.flag != 0) return false;
    return true;
}

// The stored options' rows of one group in their order: a check box each,
// or a radio button for a member of a choice, after the choice's own "none"
// button. `saved` hears of each row read back.
void ExchangeStoredRows(CSetMainTree& t, Settings& s, const std::string& group,
                        const std::function<void(const OptionRow&)>& saved) {
    const std::string prefix = group + ">";
    std::vector<const OptionRow*> rows;
    for (const OptionRow& r : OptionRows())
        if (r.sheetId && std::string(r.sheetId).rfind(prefix, 0) == 0) rows.push_back(&r);
    // The sort is stable, so rows of equal sheetRank keep their table order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const OptionRow* a, const OptionRow* b) { return a->sheetRank < b->sheetRank; });
    const OptionChoice* choice = nullptr;
    for (const OptionRow* r : rows) {
        // The none button is emitted once, before the first row of each new choice, and
        // consecutive rows of one choice share it. On save, the value read from it goes only into
        // a local and is dropped.
        if (r->choice && r->choice != choice) {
            choice = r->choice;
            uint32_t none = AllOff(s, *choice) ? 1 : 0;
            t.ExchangeRadio(choice->sheetNoneId, GetText(choice->sheetNoneTextKey), &none);
        }
        const std::string label = r->sheetTextKey ? GetText(r->sheetTextKey) : std::string(r->sheetLabel);
        uint32_t* value = &(s.*r->flag);
        const int done = r->choice ? t.ExchangeRadio(r->sheetId, label, value) : t.ExchangeCheck(r->sheetId, label, value);
        // Only a row actually read back during a save reaches the callback.
        if (done && t.m_exchange) saved(*r);
    }
}

}  // namespace

QPixmap CSetMainDlg::FolderPicture() {
    QPixmap pic(16, 15);
    pic.fill(Qt::transparent);
    QPainter p(&pic);
    const QColor edge(128, 96, 0);
    // Tab, then the body over it.
    p.setPen(edge);
    p.setBrush(QColor(232, 184, 40));
    p.drawRect(1, 2, 6, 3);
    p.setBrush(QColor(255, 216, 72));
    p.drawRect(1, 4, 13, 9);
    p.setPen(QColor(255, 240, 160));
    p.drawLine(2, 5, 13, 5);
    return pic;
}

CSetMainDlg::CSetMainDlg(Settings& settings, ISettingsHost& host, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_host(host) {
    m_tree = new CSetMainTree(this);
    m_tree->setObjectName(QStringLiteral("tree%1").arg(kTreeId));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(m_tree);

    m_font = font();
    m_font.setPixelSize(12);
    m_tree->SetGroupImages({FolderPicture()});
    m_tree->setFont(m_font);
    m_tree->SetItemHeight(kItemHeight);
    const auto text = [](const char* key) { return QString::fromStdString(GetText(key)); };
    m_tree->setAccessibleName(text("access_options"));
    m_tree->setAccessibleDescription(text("access_options_desc"));
    m_tree->SetKindNames(text("access_group"), text("access_check"), text("access_radio"), text("access_edit"));
    // Loading runs first so that the groups and rows exist when ExpandAll runs.
    ExchangeOptions(0);
    m_tree->ExpandAll(0);
}

int CSetMainDlg::ExchangeOptions(int save) {
    CSetMainTree& t = *m_tree;
    Settings& s = m_settings;
    t.m_exchange = save ? 1 : 0;

    // What the window shows at once follows the sheet's OK.
    const auto saved = [this, &s](const OptionRow& r) {
        if (r.flag == &Settings::Confirm) m_host.SetConfirm(s.Confirm != 0);
        if (r.flag == &Settings::PasswordMask) m_host.SetPasswordMask(s.PasswordMask != 0);
    };

    t.AddGroup("crypt", GetText("set_main_security"));
    ExchangeStoredRows(t, s, "crypt", saved);

    t.AddGroup("decrypt", GetText("set_main_decrypt"));
    ExchangeStoredRows(t, s, "decrypt", saved);

    // Neither is in the record: each opening shows what is on disk, each OK
    // writes the box's state back.
    t.AddGroup("view", GetText("set_main_view"));
    // On save the start value does not matter because the box's state is read into it. On load it
    // is what the system reports now.
    uint32_t ext = save ? 0 : static_cast<uint32_t>(IsAssociated());
    // The association changes only when the row was read back during a save.
    if (t.ExchangeCheck("view>ext", GetText("menu_ext"), &ext) && save) SetAssociation(ext != 0);
    uint32_t sendTo = save ? 0 : static_cast<uint32_t>(IsSendToOn());
    if (t.ExchangeCheck("view>sendto", GetText("menu_sendto"), &sendTo) && save) SetSendTo(sendTo != 0);
    ExchangeStoredRows(t, s, "view", saved);

    t.AddGroup("pass", GetText("set_main_password"));
    ExchangeStoredRows(t, s, "pass", saved);

    t.AddGroup("exit", GetText("set_main_exit"));
    ExchangeStoredRows(t, s, "exit", saved);
    return 1;
}

void CSetMainDlg::OnOK() { ExchangeOptions(1); }

void CSetMainDlg::OnCancel() {}

}  // namespace kelto::ui
