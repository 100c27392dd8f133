// The main window's progress bar: painted by the program, with the window
// text centred on it in white over the filled part and black over the rest.
#pragma once

#include <QFrame>
#include <QString>
#include <cstdint>

namespace kelto::ui {

class CProgressBar : public QFrame {
    Q_OBJECT
public:
    explicit CProgressBar(QWidget* parent = nullptr);

    // Stores the values and repaints at once. Any 64-bit values are safe: a
    // range of zero or less, or a position at or below the minimum, draws an
    // empty bar; a position beyond the maximum draws it full.
    void SetValues(int64_t minimum, int64_t position, int64_t maximum);
    void setText(const QString& text);
    QString text() const { return m_text; }

    int64_t Minimum() const { return m_min; }
    int64_t Position() const { return m_pos; }
    int64_t Maximum() const { return m_max; }

    // Right edge of the filled part for a bar from `left` to `right`.
    static int FilledEdge(int left, int right, int64_t minimum, int64_t position, int64_t maximum);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ev) override;

private:
    int64_t m_min = 0;
    int64_t m_pos = 0;
    int64_t m_max = 0;
    QString m_text;
};

}  // namespace kelto::ui
