// The main window's password box: a line edit with a balloon tip of its own
// (title "Kelto", information icon) that appears at the box's top-left corner
// as characters are typed and goes when the box loses the focus.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>

namespace kelto::ui {

class CBalloonTip;

class CBalloonEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CBalloonEdit(QWidget* parent = nullptr);
    ~CBalloonEdit() override;

    // Masked boxes show every character as "*"; unmasked ones show the text.
    void SetMasked(bool masked);
    bool IsMasked() const { return echoMode() == QLineEdit::Password; }

    void SetTipText(const QString& text);
    QString TipText() const;
    // Shows the tip now (the dialog may use it to explain a refusal).
    void ShowBalloon();
    void HideBalloon();
    bool IsBalloonShown() const;
    QWidget* Balloon() const;

protected:
    void keyPressEvent(QKeyEvent* ev) override;
    void inputMethodEvent(QInputMethodEvent* ev) override;
    void focusOutEvent(QFocusEvent* ev) override;
    void hideEvent(QHideEvent* ev) override;
    bool eventFilter(QObject* watched, QEvent* ev) override;

private:
    void PlaceBalloon();

    QPointer<CBalloonTip> m_tip;
    QPointer<QWidget> m_watchedWindow;
};

}  // namespace kelto::ui
