// The whole text of one log line in a read-only, scrollable box, with a
// button that copies all of it to the clipboard.
#pragma once

#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace kelto::ui {

// The face of "font_name" for the dialogs: "MS UI Gothic" when empty, cut to
// the 31 bytes a face name holds (never inside a character).
std::string DialogFontFace(const std::string& fontName);

class CMessageDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDC_MESSAGE_TEXT = 1029;
    static constexpr int IDC_COPY = 1030;

    explicit CMessageDlg(QWidget* parent = nullptr);

    // Takes m_text, the texts and the font, then runs modally.
    int exec() override;
    void OnCopy();

    QPushButton* CopyButton() const { return m_copy; }
    QPlainTextEdit* TextBox() const { return m_edit; }
    QPushButton* OkButton() const { return m_ok; }

    std::string m_text;  // set by the opener

protected:
    // Enter in the text box stays in the box, as in an editor: it does not
    // press OK.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();

    QPushButton* m_copy = nullptr;
    QPlainTextEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
};

// The log list's double click: `text` is the line's whole text (the message
// immediately followed by its detail).
void RunMessageDialog(QWidget* parent, const std::string& text);

}  // namespace kelto::ui
