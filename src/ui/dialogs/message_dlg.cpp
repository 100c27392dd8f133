/*
 * Shows one text in a read-only box with a vertical scroll bar always shown, plus COPY and OK
 * buttons. The constructor builds the widgets with fixed English captions. exec then runs
 * OnInitDialog, which puts m_text in the box and takes the captions, font and accessibility texts
 * from the text table, so m_text must be set before exec. eventFilter swallows Enter in the box,
 * and COPY puts the whole text on the clipboard.
 */
#include "ui/dialogs/message_dlg.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "base/text_table.h"
#include "ui/font_face.h"
#include "ui/controls/visible_text.h"

namespace kelto::ui {

CMessageDlg::CMessageDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("kelto_message"));
    setWindowTitle(QStringLiteral("Kelto Message"));
    setFont(QFont(QStringLiteral("MS UI Gothic"), 9));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("text_1029"));
    m_edit->setReadOnly(true);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_edit->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    m_copy = new QPushButton(QStringLiteral("COPY"), this);
    m_copy->setObjectName(QStringLiteral("button_1030"));
    // Not an auto-default button, so Enter still goes to OK, the dialog's default, even while COPY
    // has focus.
    m_copy->setAutoDefault(false);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    // Lets eventFilter see the box's keys before the box handles them.
    m_edit->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_copy);
    buttons->addSpacing(12);
    buttons->addWidget(m_ok);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit, 1);
    layout->addLayout(buttons);
    resize(420, 200);

    connect(m_copy, &QPushButton::clicked, this, &CMessageDlg::OnCopy);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

void CMessageDlg::OnInitDialog() {
    // This is read at exec time, not in the constructor, because the opener fills m_text only
    // after construction.
    m_edit->setPlainText(VisibleText(m_text));
    QFont face = font();
    // Only the family changes; the size stays at the 9 points set in the constructor.
    face.setFamily(QString::fromUtf8(DialogFaceName(GetText("font_name"))));
    for (QWidget* w : {static_cast<QWidget*>(m_copy), static_cast<QWidget*>(m_edit), static_cast<QWidget*>(m_ok)})
        w->setFont(face);
    m_copy->setText(QString::fromUtf8(GetText("button_text_copy")));
    m_ok->setText(QString::fromUtf8(GetText("button_okay")));
    m_edit->setAccessibleName(QString::fromUtf8(GetText("access_message_text")));
    m_edit->setAccessibleDescription(QString::fromUtf8(GetText("access_message_text_desc")));
    m_copy->setAccessibleDescription(QString::fromUtf8(GetText("access_copy_desc")));
    m_ok->setAccessibleDescription(QString::fromUtf8(GetText("access_close_desc")));
    m_ok->setFocus();
}

int CMessageDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

void CMessageDlg::OnCopy() {
    // Copies through a whole-text selection, then drops the selection so the box does not stay
    // highlighted. The cursor keeps the end position that selectAll gave it.
    m_edit->selectAll();
    m_edit->ensureCursorVisible();
    m_edit->copy();
    QTextCursor cursor = m_edit->textCursor();
    cursor.clearSelection();
    m_edit->setTextCursor(cursor);
    m_edit->ensureCursorVisible();
}

bool CMessageDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true consumes Enter and keypad Enter, so neither reaches the default OK
        // button. Every other key goes on to the base class.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    }
    return QDialog::eventFilter(watched, event);
}

void RunMessageDialog(QWidget* parent, const std::string& text) {
    CMessageDlg dlg(parent);
    dlg.m_text = text;
    dlg.exec();
}

}  // namespace kelto::ui
