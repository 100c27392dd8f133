/*
 * Paints a progress bar whose range and position are 64-bit values, and gives screen readers that
 * bar as a percentage. SetValues stores the three values, repaints at once and, when accessibility
 * is active, sends a value-change event. paintEvent and the accessible value both go through
 * FilledEdge, so the painted edge and the spoken percentage come from one computation. The first
 * bar constructed installs the accessibility factory, and that factory wraps each later
 * CProgressBar in ProgressBarAccessible.
 */
#include "ui/controls/progress_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace kelto::ui {
namespace {

// Screen readers get a progress bar with its percentage as the value and the
// text it shows.
class ProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressBarAccessible(CProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Bar()->text();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override {
        const CProgressBar* b = Bar();
        // FilledEdge over a bar 1000 steps wide gives the fill in tenths of a percent: minimum 0,
        // position 1, maximum 3 gives int(1/3 * 1000) = 333, reported as 33.3.
        return 100.0 * CProgressBar::FilledEdge(0, kSteps, b->Minimum(), b->Position(), b->Maximum()) / kSteps;
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    static constexpr int kSteps = 1000;
    CProgressBar* Bar() const { return static_cast<CProgressBar*>(object()); }
};

QAccessibleInterface* ProgressBarFactory(const QString& className, QObject* object) {
    // Qt looks the widget up by its meta-object class name, which includes the namespace.
    // Returning nullptr lets any other factory or Qt's default interface handle every other
    // object.
    if (className == QLatin1String("kelto::ui::CProgressBar") && object && object->isWidgetType())
        return new ProgressBarAccessible(static_cast<CProgressBar*>(object));
    return nullptr;
}

}  // namespace

CProgressBar::CProgressBar(QWidget* parent) : QFrame(parent) {
    // A static local is initialised only once, so the factory is installed by the first bar and
    // not again by later bars.
    static const bool factory = (QAccessible::installFactory(ProgressBarFactory), true);
    (void)factory;
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // The two fills in paintEvent cover the whole contents rectangle, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize CProgressBar::sizeHint() const {
    // One text line, 6 pixels of padding and the frame on both sides; the width of 200 is only a
    // preference.
    return QSize(200, fontMetrics().height() + 6 + 2 * frameWidth());
}

int CProgressBar::FilledEdge(int left, int right, int64_t minimum, int64_t position, int64_t maximum) {
    // Compared, never subtracted, so values near the 64-bit limits cannot overflow.
    if (position <= minimum || maximum <= minimum || right <= left) return left;
    if (position >= maximum) return right;
    // Every 64-bit value and every difference of two is exact in long double
    // on this platform's 64-bit mantissa.
    const long double done = static_cast<long double>(position) - static_cast<long double>(minimum);
    const long double span = static_cast<long double>(maximum) - static_cast<long double>(minimum);
    // The result is truncated: left 10, right 110, minimum 0, position 25, maximum 100 gives 10 +
    // int(25 / 100 * 100) = 35.
    return left + static_cast<int>(done / span * static_cast<long double>(right - left));
}

void CProgressBar::SetValues(int64_t minimum, int64_t position, int64_t maximum) {
    m_min = minimum;
    m_pos = position;
    m_max = maximum;
    // repaint paints before returning, unlike update, so the new value shows even while the caller
    // keeps the event loop busy.
    repaint();
    if (QAccessible::isActive()) {
        QAccessibleInterface* me = QAccessible::queryAccessibleInterface(this);
        if (me && me->valueInterface()) {
            QAccessibleValueChangeEvent change(this, me->valueInterface()->currentValue());
            QAccessible::updateAccessibility(&change);
        }
    }
}

void CProgressBar::setText(const QString& text) {
    // Setting the same text again schedules no paint.
    if (text == m_text) return;
    m_text = text;
    update();
}

void CProgressBar::paintEvent(QPaintEvent* ev) {
    QFrame::paintEvent(ev);
    QPainter p(this);
    const QRect r = contentsRect();
    // r.left() + r.width() is one past the last pixel, so the filled width (f - left) and the
    // rest's width always add up to r.width().
    const int f = FilledEdge(r.left(), r.left() + r.width(), m_min, m_pos, m_max);
    const QRect filled(r.left(), r.top(), f - r.left(), r.height());
    const QRect rest(f, r.top(), r.left() + r.width() - f, r.height());
    p.fillRect(filled, palette().color(QPalette::Highlight));
    p.fillRect(rest, palette().color(QPalette::Light));
    p.setFont(font());
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    // The text is drawn twice over the whole rectangle, each time clipped to one part, so a letter
    // cut by the edge is white on its filled side and black on the other.
    p.setClipRect(filled);
    p.setPen(Qt::white);
    p.drawText(r, flags, m_text);
    p.setClipRect(rest);
    p.setPen(Qt::black);
    p.drawText(r, flags, m_text);
}

}  // namespace kelto::ui
