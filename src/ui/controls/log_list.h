// The main window's message log: one owner-drawn line per message, newest
// first; a line that names a file shows the file's icon and its path as a
// link (click: Properties, right-click: the file's context menu).
#pragma once

#include <QColor>
#include <QFont>
#include <QListWidget>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QTimer>
#include <string>
#include <vector>

#include "base/message_log.h"

namespace kelto::ui {

// One laid-out piece of text; coordinates relative to the line's top-left corner.
struct TextSegment {
    QString text;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    QRect Rect() const { return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); }
};

struct LogItem {
    int kind = LOG_KIND_INFO;
    std::vector<TextSegment> linkSegments;
    std::string detail;  // link target, empty when the line has no link
    std::string text;    // the whole line as given (message followed by detail)
    std::vector<TextSegment> textSegments;
    QPixmap image;       // the file's icon, null for none
    QRect iconRect;      // (1, 1)-(33, 33) when the line has a link, empty otherwise
};

class CLogList : public QListWidget, public ILogView {
    Q_OBJECT
public:
    static constexpr int kIconSize = 32;
    static inline const QColor kLinkColor{0, 0, 255};
    static inline const QColor kHoverLinkColor{255, 153, 0};
    static inline const QColor kErrorColor{255, 50, 0};

    explicit CLogList(QWidget* parent = nullptr);
    ~CLogList() override;

    // ILogView: the line shows `text` immediately followed by `detail`.
    void AddEntry(const std::string& text, const std::string& detail, int kind) override;

    // What a screen reader says of an information line and of a problem line.
    void SetKindNames(const QString& info, const QString& problem);

    void Clear() { clear(); }
    int Count() const { return count(); }
    // Entry of a line (0 = newest), nullptr when there is none.
    const LogItem* EntryAt(int row) const;
    // The selected line's whole text, empty when nothing is selected.
    std::string SelectedText() const;
    const LogItem* SelectedEntry() const;
    void RemoveLine(int row);

    // Line and entry whose link lies under `viewportPos`; false when none.
    bool LinkFromPoint(const QPoint& viewportPos, int* row = nullptr, LogItem* entry = nullptr) const;
    int HoveredLine() const { return m_hovered.isValid() ? m_hovered.row() : -1; }

    // Draws one line into `rect` (used by the list's delegate).
    void PaintLine(QPainter& p, const QRect& rect, const LogItem& e, bool selected, bool hovered) const;

signals:
    // Double click on a line, or Enter on the current one (the message
    // dialog opens the whole text).
    void LineActivated(int row);

protected:
    void keyPressEvent(QKeyEvent* ev) override;
    void mouseMoveEvent(QMouseEvent* ev) override;
    void mousePressEvent(QMouseEvent* ev) override;
    void mouseReleaseEvent(QMouseEvent* ev) override;
    void leaveEvent(QEvent* ev) override;
    void contextMenuEvent(QContextMenuEvent* ev) override;
    void resizeEvent(QResizeEvent* ev) override;
    void changeEvent(QEvent* ev) override;

private:
    void LayoutEntry(LogItem& e) const;
    int LayoutWidth() const;
    void Relayout();
    void EndHover();
    void OnHoverTimer();

    QString KindName(int kind) const { return kind == LOG_KIND_PROBLEM ? m_problemName : m_infoName; }

    QString m_infoName, m_problemName;
    QFont m_linkFont;
    QPersistentModelIndex m_hovered;
    QTimer m_hoverTimer;
    bool m_pressOnLink = false;
    int m_laidOutWidth = -1;
    bool m_relayoutPending = false;
};

}  // namespace kelto::ui
