/*
 * Builds the About box in two steps. The constructor creates the widgets with placeholder texts,
 * lays them out and connects each credit link to OnLink with its id. exec then calls OnInitDialog,
 * which fills in the texts from the text table and the version line in m_versionLine, before
 * running modally. RunAboutDialog is the usual path: construct, set m_versionLine, exec. OnLink
 * opens a web page, or a mailto address for an e-mail link, and Link maps an id back to its
 * button.
 */
#include "ui/dialogs/about_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/text_table.h"
#include "ui/controls/link_button.h"
#include "ui/shell_ops.h"

// The icon resources live in a static library: they are registered by hand.
static void InitAboutIcons() { Q_INIT_RESOURCE(icons); }

namespace kelto::ui {
namespace {

// Converts the UTF-8 strings of the text table for Qt widgets.
QString Q(const std::string& s) { return QString::fromUtf8(s); }

}  // namespace

std::string AboutVersionLine(const std::string& versionText) {
    // For version "1.2" this gives the program name followed by " version  1.2  Release", with two
    // spaces on each side of the version.
    return GetText("kelto_name") + " version  " + versionText + "  Release";
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    // Must run before the pixmap is loaded from ":/icons/kelto.png" a few lines below.
    InitAboutIcons();
    setObjectName(QStringLiteral("kelto_about"));
    setWindowTitle(QStringLiteral("Kelto About"));
    setFont(QFont(QStringLiteral("MS UI Gothic"), 9));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // Kept in m_icon so that OnInitDialog can set its accessible name and description.
    auto* icon = m_icon = new QLabel(this);
    // The PNG: the SVG image plugin is not always installed.
    icon->setPixmap(QIcon(QStringLiteral(":/icons/kelto.png")).pixmap(32, 32));
    // 36 by 36 leaves a 2-pixel margin around the 32-pixel image.
    icon->setFixedSize(36, 36);
    m_version = new QLabel(QStringLiteral("version"), this);
    m_version->setObjectName(QStringLiteral("static_1022"));

    // Each link gets the object name "link_<id>" and takes focus only by Tab. The id is captured
    // by value, so each button's click reaches OnLink with its own id.
    auto link = [this](const char* text, int id) {
        auto* b = new CLinkButton(QString::fromUtf8(text), this);
        b->setObjectName(QStringLiteral("link_%1").arg(id));
        b->setFocusPolicy(Qt::TabFocus);
        connect(b, &QAbstractButton::clicked, this, [this, id] { OnLink(id); });
        return b;
    };
    // Created in the order of the members; the tab order follows it.
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    // As the default button, OK takes Enter and accepts the dialog.
    m_ok->setDefault(true);
    m_translator = link("Regionalization", IDC_TRANSLATOR);
    m_translatorEmail = link("Email", IDC_TRANSLATOR_EMAIL);
    m_creatorEmail = link("Email", IDC_CREATOR_EMAIL);
    m_creator = link("Creater", IDC_CREATOR);
    m_maker = link("Tessaron", IDC_MAKER);
    // An empty e-mail link must still offer its area to a click.
    const int emailWidth = QFontMetrics(font()).horizontalAdvance(QStringLiteral("Email")) + 8;
    m_translatorEmail->setMinimumWidth(emailWidth);
    m_creatorEmail->setMinimumWidth(emailWidth);

    auto* credits = new QGridLayout;
    credits->setHorizontalSpacing(6);
    credits->setVerticalSpacing(2);
    credits->addWidget(new QLabel(QStringLiteral("Regionalization By"), this), 0, 0, Qt::AlignRight);
    credits->addWidget(m_translator, 0, 1, Qt::AlignLeft);
    credits->addWidget(m_translatorEmail, 0, 2, Qt::AlignLeft);
    credits->addWidget(new QLabel(QStringLiteral("Created By"), this), 1, 0, Qt::AlignRight);
    credits->addWidget(m_creator, 1, 1, Qt::AlignLeft);
    credits->addWidget(m_creatorEmail, 1, 2, Qt::AlignLeft);
    // The empty stretching column 3 takes any extra width, so the labels and links stay packed to
    // the left.
    credits->setColumnStretch(3, 1);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addWidget(m_version, 1, Qt::AlignVCenter);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(3);
    bottom->addWidget(new QLabel(QString::fromUtf8(kMakerNoticeFirst), this));
    bottom->addWidget(m_maker);
    bottom->addWidget(new QLabel(QString::fromUtf8(kMakerNoticeSecond), this));
    bottom->addStretch(1);
    bottom->addSpacing(16);
    bottom->addWidget(m_ok);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(6);
    layout->addLayout(credits);
    layout->addSpacing(6);
    layout->addLayout(bottom);
    // The dialog takes its layout's size and cannot be resized, so it resizes when OnInitDialog
    // replaces the placeholder texts.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

CLinkButton* CAboutDlg::Link(int id) const {
    switch (id) {
    case IDC_MAKER: return m_maker;
    case IDC_TRANSLATOR: return m_translator;
    case IDC_TRANSLATOR_EMAIL: return m_translatorEmail;
    case IDC_CREATOR: return m_creator;
    case IDC_CREATOR_EMAIL: return m_creatorEmail;
    default: return nullptr;
    }
}

void CAboutDlg::OnInitDialog() {
    // m_versionLine is read only here, so the opener must set it before exec.
    m_version->setText(Q(m_versionLine));
    const std::string translator = GetText("kelto_regionalization_by");
    // Without a translator text in the text table, the line reads "No Registration" and the e-mail
    // link shows nothing.
    if (!translator.empty()) {
        m_translator->setText(Q(translator));
        m_translatorEmail->setText(QStringLiteral("Email"));
    } else {
        m_translator->setText(QStringLiteral("No Registration"));
        m_translatorEmail->setText(QString());
    }
    m_creatorEmail->setText(QStringLiteral("Email"));
    m_creator->setText(QString::fromUtf8(kCreatorName));
    m_maker->setText(QString::fromUtf8(kMakerName));
    m_ok->setText(Q(GetText("button_okay")));
    m_ok->setAccessibleDescription(Q(GetText("access_close_desc")));
    m_icon->setAccessibleName(Q(GetText("access_icon")));
    // Gives the icon the version label's text, so a screen reader on the icon also hears the
    // version.
    m_icon->setAccessibleDescription(m_version->text());
    for (QWidget* link : {m_translator, m_translatorEmail, m_creatorEmail, m_creator, m_maker})
        link->setAccessibleDescription(Q(GetText("access_link_desc")));
    m_ok->setFocus();
}

int CAboutDlg::exec() {
    OnInitDialog();
    // The texts are set again each time the dialog runs, after the opener has set m_versionLine.
    return QDialog::exec();
}

void CAboutDlg::OnLink(int id) {
    switch (id) {
    case IDC_TRANSLATOR: {
        const std::string t = GetText("kelto_regionalization_by_url");
        // Only a non-empty address that IsWebAddress accepts is opened; otherwise the click does
        // nothing.
        if (!t.empty() && IsWebAddress(t)) OpenUrl(t);
        break;
    }
    case IDC_TRANSLATOR_EMAIL: {
        const std::string e = GetText("kelto_regionalization_by_email");
        // The "mailto:" prefix makes OpenUrl start a new e-mail message instead of opening a web
        // page.
        if (!e.empty() && IsMailAddress(e)) OpenUrl("mailto:" + e);
        break;
    }
    case IDC_CREATOR: OpenUrl(kCreatorUrl); break;
    case IDC_CREATOR_EMAIL: OpenUrl(std::string("mailto:") + kCreatorEmail); break;
    case IDC_MAKER: OpenUrl(kMakerUrl); break;
    default: break;
    }
}

void RunAboutDialog(QWidget* parent, const std::string& versionLine) {
    // The dialog lives on the stack and is destroyed when exec returns.
    CAboutDlg dlg(parent);
    dlg.m_versionLine = versionLine;
    dlg.exec();
}

}  // namespace kelto::ui
