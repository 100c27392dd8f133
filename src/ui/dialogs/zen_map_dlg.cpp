#include "ui/dialogs/zen_map_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/text_table.h"
#include "platform/fs.h"

namespace kelto::ui {
namespace {

// The item data of the built-in texts' line.
constexpr int kBuiltInLine = -1;

// Alphabetical, as a sorted list box orders its lines: letter case only
// breaks ties.
class LanguageItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override {
        const int c = text().compare(other.text(), Qt::CaseInsensitive);
        if (c != 0) return c < 0;
        const int exact = text().compare(other.text(), Qt::CaseSensitive);
        if (exact != 0) return exact < 0;
        return data(Qt::UserRole).toInt() < other.data(Qt::UserRole).toInt();
    }
};

}  // namespace

CZenMapDlg::CZenMapDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("kelto_zenmap"));
    setWindowTitle(QStringLiteral("Kelto ZenMap"));
    setFont(QFont(QStringLiteral("MS UI Gothic"), 9));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    m_prompt = new QLabel(QStringLiteral("Please Choose a Language."), this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("list_1031"));
    m_list->setSortingEnabled(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Room for some ten names of usual length.
    m_list->setFixedSize(QFontMetrics(font()).horizontalAdvance(QLatin1Char('x')) * 30,
                         QFontMetrics(font()).lineSpacing() * 7 + 4);

    connect(m_ok, &QPushButton::clicked, this, &CZenMapDlg::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &CZenMapDlg::OnCancel);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
}

int CZenMapDlg::exec() {
    m_files.clear();
    m_renamable.clear();
    m_list->clear();
    m_chosenFile.clear();
    m_chosenBuiltIn = false;
    if (FillList() == 0) {
        OnCancel();
        return QDialog::Rejected;
    }
    // Highlighted is picked: Enter takes the first line unless the user moves.
    m_list->setCurrentRow(0);
    return QDialog::exec();
}

int CZenMapDlg::FillList() {
    int added = 0;
    if (m_offerBuiltIn) {
        auto* item = new LanguageItem(QString::fromUtf8(GetText("language_built_in")));
        item->setData(Qt::UserRole, kBuiltInLine);
        m_list->addItem(item);
        ++added;
    }
    for (const LanguageFolder& folder : m_folders) {
        // Renaming needs the folder: decided once per folder.
        int renamable = -1;
        for (const FindEntry& entry : FindEntries(folder.path + "/*.zen")) {
            if (entry.kind != EntryKind::File && entry.kind != EntryKind::Link) continue;
            std::string name;
            if (!ReadLanguageName(entry.path, name) || (!m_listRemembered && IsRememberedOffer(entry.path))) continue;
            if (renamable < 0) renamable = !folder.shared && CanWriteFolder(folder.path) ? 1 : 0;
            auto* item = new LanguageItem(QString::fromUtf8(name));
            item->setData(Qt::UserRole, static_cast<int>(m_files.size()));
            m_files.push_back(entry.path);
            m_renamable.push_back(renamable == 1);
            m_list->addItem(item);
            ++added;
        }
    }
    return added;
}

void CZenMapDlg::OnOK() {
    QListWidgetItem* line = m_list->currentItem();
    bool known = false;
    const int index = line && line->isSelected() ? line->data(Qt::UserRole).toInt(&known) : -1;
    const bool builtIn = known && index == kBuiltInLine;
    if (!builtIn && (!known || index < 0 || index >= static_cast<int>(m_files.size()))) {
        OnCancel();
        return;
    }
    if (builtIn) {
        m_chosenBuiltIn = true;
    } else {
        m_chosenFile = m_files[index];
        m_chosenRenamable = m_renamable[index] && !m_rememberOthers;
    }
    // Each other file is tried even when one fails (the failure is shown):
    // stopping half-way would leave the dialog unable to finish, since the
    // files renamed so far are gone from their listed names.
    for (size_t i = 0; i < m_files.size(); ++i)
        if (static_cast<int>(i) != index) SetAsideLanguageFile(this, m_files[i], m_renamable[i] && !m_rememberOthers);
    QDialog::done(QDialog::Accepted);
}

void CZenMapDlg::OnCancel() {
    m_chosenFile.clear();
    m_chosenBuiltIn = false;
    // Asked once: the files stay where they are and are not offered again.
    if (m_rememberOnCancel)
        for (const std::string& file : m_files) SetAsideLanguageFile(this, file, false);
    QDialog::done(QDialog::Rejected);
}

std::string ImportLanguage(QWidget* parent) {
    CZenMapDlg dlg(parent);
    for (const LanguageFolder& folder : LanguageFolders())
        if (!folder.shared) dlg.m_folders.push_back(folder);
    dlg.m_rememberOnCancel = true;
    dlg.exec();
    if (dlg.m_chosenFile.empty()) return std::string();
    // The move comes before the load here, and the load reads the file at
    // its new name: same bytes, and one call for the caller.
    std::string now;
    SetAsideLanguageFile(parent, dlg.m_chosenFile, dlg.ChosenRenamable(), &now);
    return now;
}

LanguageChoice ChooseLanguage(QWidget* parent) {
    CZenMapDlg dlg(parent);
    dlg.m_folders = LanguageFolders();
    dlg.m_offerBuiltIn = true;
    dlg.m_listRemembered = true;
    dlg.m_rememberOthers = true;
    dlg.exec();
    LanguageChoice choice;
    choice.builtIn = dlg.m_chosenBuiltIn;
    choice.chosen = choice.builtIn || !dlg.m_chosenFile.empty();
    if (choice.chosen && !choice.builtIn) {
        SetAsideLanguageFile(parent, dlg.m_chosenFile, false);
        choice.file = dlg.m_chosenFile;
    }
    return choice;
}

}  // namespace kelto::ui
