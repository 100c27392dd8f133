#include "ui/dialogs/set_main_dlg.h"

#include <QPainter>
#include <QVBoxLayout>

#include "base/text_table.h"
#include "shell/file_type.h"
#include "shell/send_to.h"

namespace kelto::ui {

int CSetMainTree::Exchange(const std::string& key, const std::string& label, uint32_t* value, bool radio) {
    if (m_exchange == 0) {
        const int v = static_cast<int>(*value);
        return radio ? AddRadio(key, label, v) : AddCheck(key, label, v);
    }
    int v = 0;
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

// The read-back check, in records that have it.
template <class Record>
uint32_t* VerifyFlag(Record& s) {
    if constexpr (requires { s.Verify; }) {
        return &s.Verify;
    } else {
        return nullptr;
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
    ExchangeOptions(0);
    m_tree->ExpandAll(0);
}

int CSetMainDlg::ExchangeOptions(int save) {
    CSetMainTree& t = *m_tree;
    Settings& s = m_settings;
    t.m_exchange = save ? 1 : 0;

    t.AddGroup("crypt", GetText("set_main_security"));
    t.ExchangeCheck("crypt>zero", "ファイルを削除する場合、ゼロ値を書き込む", &s.Zero);
    t.ExchangeCheck("crypt>rand", "ファイルを削除する場合、ランダム値を書き込む", &s.Rand);
    t.ExchangeCheck("crypt>readonly", "ファイルが読み取り属性でも暗号化する", &s.WriteReadOnly);
    t.ExchangeCheck("crypt>randomname", "ファイル名も暗号化する", &s.RandomeName);
    t.ExchangeCheck("crypt>ramtemp", "低容量RAMディスクの場合、テンポラリ領域を使う", &s.RamTemp);
    t.ExchangeCheck("crypt>windows_compatible", GetText("menu_windows_compatible"), &s.WindowsCompatible);
    if (uint32_t* verify = VerifyFlag(s)) t.ExchangeCheck("crypt>verify", GetText("menu_verify"), verify);

    uint32_t noOverwrite = s.AliasWrite == 0 && s.OverWrite == 0 ? 1 : 0;
    t.AddGroup("decrypt", "復号化");
    t.ExchangeRadio("decrypt>overwrite_no", "同じファイル名があれば上書きしない", &noOverwrite);
    t.ExchangeRadio("decrypt>overwrite_alias", "同じファイル名があれば別名で保存する", &s.AliasWrite);
    t.ExchangeRadio("decrypt>overwrite_alway", "同じファイル名があれば上書する", &s.OverWrite);

    // Neither is in the record: each opening shows what is on disk, each OK
    // writes the box's state back.
    t.AddGroup("view", GetText("set_main_view"));
    uint32_t ext = save ? 0 : static_cast<uint32_t>(IsAssociated());
    if (t.ExchangeCheck("view>ext", GetText("menu_ext"), &ext) && save) SetAssociation(ext != 0);
    uint32_t sendTo = save ? 0 : static_cast<uint32_t>(IsSendToOn());
    if (t.ExchangeCheck("view>sendto", GetText("menu_sendto"), &sendTo) && save) SetSendTo(sendTo != 0);

    t.AddGroup("pass", GetText("set_main_password"));
    if (t.ExchangeCheck("pass>again", GetText("menu_again_password"), &s.Confirm) && save) {
        m_host.SetConfirm(s.Confirm != 0);
    }
    if (t.ExchangeCheck("pass>mask", GetText("menu_password_mask"), &s.PasswordMask) && save) {
        m_host.SetPasswordMask(s.PasswordMask != 0);
    }
    t.ExchangeCheck("pass>hash", GetText("menu_password_hash"), &s.HashCheck);
    t.ExchangeCheck("pass>use", "パスワード入力を必要とする", &s.UsePassword);

    uint32_t noAutoExit = s.AutoExit == 0 && s.AlwayExit == 0 ? 1 : 0;
    t.AddGroup("exit", "終了動作");
    t.ExchangeRadio("exit>stop", "自動終了しない", &noAutoExit);
    t.ExchangeRadio("exit>auto", "エラー発生時は自動終了しない", &s.AutoExit);
    t.ExchangeRadio("exit>alway", "必ず自動終了する", &s.AlwayExit);
    t.ExchangeCheck("exit>shell", "関連付けされたファイルを実行する", &s.ShellExcute);
    return 1;
}

void CSetMainDlg::OnOK() { ExchangeOptions(1); }

void CSetMainDlg::OnCancel() {}

}  // namespace kelto::ui
