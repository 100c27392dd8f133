// An underlined, coloured link as a push button (the About box's credits);
// a click is an ordinary button click for the dialog.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QTimer>

namespace kelto::ui {

class CLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    static inline const QColor kNormalColor{0, 0, 255};
    static inline const QColor kHoverColor{255, 0, 255};
    static inline const QColor kPressedColor{0, 0, 150};
    static constexpr int kTimerMs = 100;

    explicit CLinkButton(const QString& text = QString(), QWidget* parent = nullptr);

    bool IsHovered() const { return m_hover; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* ev) override;
    void mouseMoveEvent(QMouseEvent* ev) override;
    void enterEvent(QEnterEvent* ev) override;
    void leaveEvent(QEvent* ev) override;

private:
    void SetHover(bool on);
    void OnTimer();

    bool m_hover = false;
    QTimer m_timer;  // runs only while hovered, ends the hover once the pointer is gone
};

}  // namespace kelto::ui
