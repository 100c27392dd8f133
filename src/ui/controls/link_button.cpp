/*
 * Draws a text as an underlined, coloured link that behaves as a push button; pressing darkens it
 * and shifts it one pixel down and right, and focus adds the style's focus frame. Hover begins on
 * enter or on a move inside the widget and ends on leave. While hovered, a 100 ms timer checks
 * where the pointer is, so a lost leave still ends the hover.
 */
#include "ui/controls/link_button.h"

#include <QCursor>
#include <QEnterEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace kelto::ui {

CLinkButton::CLinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CLinkButton::OnTimer);
}

// Measured with the same underlined font that painting uses.
QSize CLinkButton::sizeHint() const {
    QFont f = font();
    f.setUnderline(true);
    QFontMetrics fm(f);
    return QSize(fm.horizontalAdvance(text()) + 3, fm.height() + 3);
}

void CLinkButton::SetHover(bool on) {
    // Returning early keeps a repeated enter or move from restarting the timer or repainting.
    if (m_hover == on) return;
    m_hover = on;
    if (on) m_timer.start();
    else m_timer.stop();
    update();
}

void CLinkButton::mouseMoveEvent(QMouseEvent* ev) {
    // Mouse tracking delivers moves without a press, so hover comes back after the timer has
    // cleared it.
    if (rect().contains(ev->position().toPoint())) SetHover(true);
    QAbstractButton::mouseMoveEvent(ev);
}

void CLinkButton::enterEvent(QEnterEvent* ev) {
    SetHover(true);
    QAbstractButton::enterEvent(ev);
}

void CLinkButton::leaveEvent(QEvent* ev) {
    SetHover(false);
    QAbstractButton::leaveEvent(ev);
}

void CLinkButton::OnTimer() {
    // A leave can be lost (a popup took the pointer); the pointer's place decides.
    if (!rect().contains(mapFromGlobal(QCursor::pos()))) SetHover(false);
}

void CLinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    QFont f = font();
    f.setUnderline(true);
    p.setFont(f);
    QRect r = rect();
    if (isDown()) {
        p.setPen(kPressedColor);
        // The extra pixels in sizeHint leave room for this shift.
        r.translate(1, 1);
    } else {
        p.setPen(m_hover ? kHoverColor : kNormalColor);
    }
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

}  // namespace kelto::ui
