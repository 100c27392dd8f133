/*
 * Implements the password box's balloon: a frameless tool-tip window, owned by the edit, that
 * paints a rounded bubble with a stem, an information icon, a bold title and one line of text. The
 * edit shows it when a printable character is typed or an input method commits text, and places it
 * each time at the edit's global top-left corner. It hides the balloon on focus loss or when the
 * edit hides. While the balloon is shown, an event filter on the edit's top-level window keeps it
 * next to that window and hides it when the window hides or is deactivated. A proxy style makes
 * "*" the mask character.
 */
#include "ui/controls/balloon_edit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>

namespace kelto::ui {

// Masked password characters are "*", whatever the style would use.
class StarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const override {
        // The char '*' converts to its character code, which QLineEdit uses as the mask character.
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, opt, w, ret);
    }
};

class CBalloonTip : public QWidget {
public:
    // Height of the stem. The widget's full height is the body plus this.
    static constexpr int kStem = 12;
    // Padding around the content on every side of the body.
    static constexpr int kPad = 8;
    // Side of the square information icon.
    static constexpr int kIcon = 16;

    // A window of its own, owned by the edit (which also makes it the tip's
    // transient parent where the window system wants one).
    explicit CBalloonTip(QWidget* owner)
        : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        // Showing the tip must not take activation from the window, because a deactivated watched
        // window hides the tip (see eventFilter).
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
    }

    QString title = QStringLiteral("Kelto");
    QString text = QStringLiteral("This is help");
    bool below = false;  // stem on top, balloon under the anchor

    QFont TitleFont() const {
        QFont f = font();
        f.setBold(true);
        return f;
    }
    QSize BodySize() const {
        QFontMetrics tf(TitleFont()), bf(font());
        // The width is the wider of the title line (icon, 6-pixel gap, bold title) and the text.
        // For example, a 40-pixel title gives 16+6+40 = 62; a 120-pixel text wins, and the 8-pixel
        // padding on both sides makes 136.
        int w = std::max(kIcon + 6 + tf.horizontalAdvance(title), bf.horizontalAdvance(text));
        // The title line is at least as tall as the icon, followed by a 4-pixel gap and one text
        // line. The stem is not counted here.
        int h = std::max(kIcon, tf.height()) + 4 + bf.height();
        return QSize(w + 2 * kPad, h + 2 * kPad);
    }
    // Places the stem's point at `anchor` (global), above it when there is room.
    void PointAt(const QPoint& anchor) {
        const QSize body = BodySize();
        const QSize full(body.width(), body.height() + kStem);
        below = false;
        // The balloon flips below when one placed above would cross the top of the available area.
        // For example, an anchor at y 50 with a full height of 70 gives -20 < 0, so it goes below.
        // With no screen at the anchor, it stays above.
        if (QScreen* s = QGuiApplication::screenAt(anchor)) below = anchor.y() - full.height() < s->availableGeometry().top();
        resize(full);
        // The stem is drawn at x = kPad+4 = 12 inside the widget, so subtracting 12 puts the stem
        // on the anchor's x. The y puts the stem's tip on the anchor in either case.
        move(anchor.x() - kPad - 4, below ? anchor.y() : anchor.y() - full.height());
        // The mask clips the frameless window to the balloon outline. It comes after resize
        // because Shape reads height().
        setMask(QRegion(Shape().toFillPolygon().toPolygon()));
        update();
    }
    QPainterPath Shape() const {
        const QSize body = BodySize();
        const int top = below ? kStem : 0;
        QPainterPath path;
        // The outline is one pixel smaller than the widget so the pen stays inside it.
        path.addRoundedRect(QRectF(0, top, body.width() - 1, body.height() - 1), 6, 6);
        QPolygonF stem;
        const qreal x = kPad + 4;
        // The triangle reaches 2 pixels into the body so that simplified() merges the body and the
        // stem into one outline.
        if (below) stem << QPointF(x, 0) << QPointF(x, top + 2) << QPointF(x + kStem, top + 2);
        else stem << QPointF(x, height() - 1) << QPointF(x, body.height() - 3) << QPointF(x + kStem, body.height() - 3);
        path.addPolygon(stem);
        return path.simplified();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(palette().color(QPalette::ToolTipText));
        p.setBrush(palette().color(QPalette::ToolTipBase));
        p.drawPath(Shape());
        // When the stem is on top, the content starts below it.
        const int top = (below ? kStem : 0) + kPad;
        QIcon info = style()->standardIcon(QStyle::SP_MessageBoxInformation);
        info.paint(&p, QRect(kPad, top, kIcon, kIcon));
        QFontMetrics tf(TitleFont());
        p.setFont(TitleFont());
        const int lineH = std::max(kIcon, tf.height());
        p.drawText(QRect(kPad + kIcon + 6, top, width(), lineH), Qt::AlignLeft | Qt::AlignVCenter, title);
        p.setFont(font());
        p.drawText(QRect(kPad, top + lineH + 4, width(), QFontMetrics(font()).height()),
                   Qt::AlignLeft | Qt::AlignTop, text);
    }
};

// The tip is parented to the edit, so Qt deletes it with the edit. The QPointer becomes null if
// the tip goes first.
CBalloonEdit::CBalloonEdit(QWidget* parent) : QLineEdit(parent), m_tip(new CBalloonTip(this)) {
    // A file dropped here belongs to the dialog, never into the password.
    setAcceptDrops(false);
    auto* star = new StarStyle;
    // The style is parented to the edit so it is deleted with it; setStyle does not take
    // ownership.
    star->setParent(this);
    setStyle(star);
}

CBalloonEdit::~CBalloonEdit() = default;

void CBalloonEdit::SetMasked(bool masked) {
    setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    update();
}

void CBalloonEdit::SetTipText(const QString& text) {
    m_tip->text = text;
    // A visible tip is laid out again, because its size follows the text.
    if (m_tip->isVisible()) PlaceBalloon();
}

QString CBalloonEdit::TipText() const {
    return m_tip->text;
}

QWidget* CBalloonEdit::Balloon() const {
    return m_tip.data();
}

bool CBalloonEdit::IsBalloonShown() const {
    return m_tip && m_tip->isVisible();
}

void CBalloonEdit::PlaceBalloon() {
    // The tip takes the edit's font so that BodySize measures what is painted.
    m_tip->setFont(font());
    m_tip->PointAt(mapToGlobal(QPoint(0, 0)));
}

void CBalloonEdit::ShowBalloon() {
    if (!isVisible()) return;
    // The tip follows its window when that moves; watch the current one.
    if (m_watchedWindow != window()) {
        // Only one window is watched at a time, and the edit may have moved to another window
        // since the last show.
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    PlaceBalloon();
    m_tip->show();
    // raise keeps the tip above other top-level windows.
    m_tip->raise();
}

void CBalloonEdit::HideBalloon() {
    if (m_tip) m_tip->hide();
}

void CBalloonEdit::keyPressEvent(QKeyEvent* ev) {
    QLineEdit::keyPressEvent(ev);
    const QString t = ev->text();
    // Only printable text shows the tip. Arrows, Backspace and modifier keys give empty or control
    // text and do not.
    if (!t.isEmpty() && t.at(0).isPrint()) ShowBalloon();
}

void CBalloonEdit::inputMethodEvent(QInputMethodEvent* ev) {
    QLineEdit::inputMethodEvent(ev);
    if (!ev->commitString().isEmpty()) ShowBalloon();
}

void CBalloonEdit::focusOutEvent(QFocusEvent* ev) {
    HideBalloon();
    QLineEdit::focusOutEvent(ev);
}

void CBalloonEdit::hideEvent(QHideEvent* ev) {
    HideBalloon();
    QLineEdit::hideEvent(ev);
}

bool CBalloonEdit::eventFilter(QObject* watched, QEvent* ev) {
    // Other objects' events, and events while no tip is shown, pass through untouched.
    if (watched == m_watchedWindow && IsBalloonShown()) {
        switch (ev->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            PlaceBalloon();
            break;
        case QEvent::Hide:
        case QEvent::WindowDeactivate:
            HideBalloon();
            break;
        default:
            break;
        }
    }
    // The event is never consumed, so the window still handles it normally.
    return QLineEdit::eventFilter(watched, ev);
}

}  // namespace kelto::ui
