#include "ui/controls/log_list.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/controls/visible_text.h"
#include "ui/shell_ops.h"

namespace kelto::ui {
namespace {

class LogLine : public QListWidgetItem {
public:
    LogLine() : QListWidgetItem(nullptr, QListWidgetItem::UserType) {}
    LogItem entry;
};

class LogDelegate : public QStyledItemDelegate {
public:
    explicit LogDelegate(CLogList* list) : QStyledItemDelegate(list), m_list(list) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
        const LogItem* e = m_list->EntryAt(index.row());
        if (!e) return;
        p->save();
        m_list->PaintLine(*p, opt.rect, *e, opt.state & QStyle::State_Selected,
                          index.row() == m_list->HoveredLine());
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return index.data(Qt::SizeHintRole).toSize();
    }

private:
    CLogList* m_list;
};

// Where a line may end: the places the Unicode line rules give (after a
// blank, between Japanese characters), but inside a path only after a "/",
// so it breaks between its parts and never inside a name. Positions are in
// UTF-16 units of `text`.
std::vector<int> BreakOpportunities(const QString& text) {
    const int n = static_cast<int>(text.size());
    // Whether a position lies inside a path.
    std::vector<bool> inPath(static_cast<size_t>(n) + 1, false);
    std::vector<int> at;
    for (int i = 0; i < n;) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        // After a blank a line may always end (the Unicode rules keep a "/"
        // to the word before it even over a blank).
        if (i > 0) at.push_back(i);
        int j = i;
        while (j < n && !text[j].isSpace()) ++j;
        // The path begins at its first "/" (a Japanese sentence often runs
        // straight into the name it is about) and breaks after every later
        // one, never after the root's.
        const qsizetype slash = text.indexOf(QLatin1Char('/'), i);
        if (slash >= 0 && slash < j) {
            for (int k = static_cast<int>(slash) + 1; k < j; ++k) {
                inPath[static_cast<size_t>(k)] = true;
                if (k > slash + 1 && text[k - 1] == QLatin1Char('/') && text[k] != QLatin1Char('/')) at.push_back(k);
            }
        }
        i = j;
    }
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    for (qsizetype p = lines.toNextBoundary(); p > 0; p = lines.toNextBoundary())
        if (!inPath[static_cast<size_t>(p)]) at.push_back(static_cast<int>(p));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

// One line of a broken text: its characters [start, start + length) and a
// layout of them alone for their extents.
struct BrokenLine {
    int start = 0;
    int length = 0;
    std::shared_ptr<QTextLayout> layout;
    QTextLine Line() const { return layout->lineAt(0); }
};

std::shared_ptr<QTextLayout> OneLine(const QString& text, const QFont& font) {
    auto layout = std::make_shared<QTextLayout>(text, font);
    QTextOption noWrap;
    noWrap.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(noWrap);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) line.setLineWidth(1e9);
    layout->endLayout();
    return layout;
}

// Lines as wide as `width` allows, each ending at the last place it may
// break that fits (blanks at its end may hang over); a word or name wider
// than a whole line is cut between characters.
std::vector<BrokenLine> BreakLines(const QString& text, const QFont& font, int width) {
    const int n = static_cast<int>(text.size());
    std::vector<BrokenLine> lines;
    if (n == 0) return lines;
    const auto whole = OneLine(text, font);
    const QTextLine one = whole->lineAt(0);
    auto fits = [&](int from, int to) {
        int end = to;
        while (end > from && text[end - 1].isSpace()) --end;
        return one.cursorToX(end) - one.cursorToX(from) <= width;
    };
    const std::vector<int> breaks = BreakOpportunities(text);
    QTextBoundaryFinder chars(QTextBoundaryFinder::Grapheme, text);
    for (int start = 0; start < n;) {
        int end = -1;
        for (int b : breaks) {
            if (b <= start) continue;
            if (!fits(start, b)) break;
            end = b;
        }
        if (end < 0) {
            // Nothing fits up to a break: as many whole characters as fit, one at least.
            chars.setPosition(start);
            end = static_cast<int>(chars.toNextBoundary());
            for (qsizetype next = chars.toNextBoundary(); next > 0 && fits(start, static_cast<int>(next));
                 next = chars.toNextBoundary())
                end = static_cast<int>(next);
        }
        if (end <= start) end = n;
        lines.push_back({start, end - start, OneLine(text.mid(start, end - start), font)});
        start = end;
    }
    return lines;
}

// The x just after the last character of the line that is not a blank.
qreal TextEnd(const QString& text, const BrokenLine& bl) {
    int end = bl.length;
    while (end > 0 && text[bl.start + end - 1].isSpace()) --end;
    return bl.Line().cursorToX(end);
}

std::vector<TextSegment> LayoutText(const QFont& font, int x0, int y0, int width, const QString& text) {
    std::vector<TextSegment> out;
    qreal y = 0;
    for (const BrokenLine& bl : BreakLines(text, font, width)) {
        const QTextLine line = bl.Line();
        TextSegment s;
        s.text = text.mid(bl.start, bl.length);
        s.left = x0;
        s.right = x0 + static_cast<int>(std::ceil(TextEnd(text, bl)));
        s.top = y0 + static_cast<int>(std::lround(y));
        s.bottom = y0 + static_cast<int>(std::lround(y + line.height())) + 1;
        y += line.height();
        out.push_back(std::move(s));
    }
    return out;
}

// Segments of the characters [start, end) of `text`, one per line they touch.
std::vector<TextSegment> LayoutRange(const QFont& font, int x0, int y0, int width, const QString& text,
                                     int start, int end) {
    std::vector<TextSegment> out;
    if (end <= start) return out;
    qreal y = 0;
    for (const BrokenLine& bl : BreakLines(text, font, width)) {
        const QTextLine line = bl.Line();
        const qreal top = y;
        y += line.height();
        int a = std::max(bl.start, start);
        int b = std::min(bl.start + bl.length, end);
        if (a >= b) continue;
        TextSegment s;
        s.text = text.mid(a, b - a);
        s.left = x0 + static_cast<int>(std::floor(line.cursorToX(a - bl.start)));
        s.right = x0 + static_cast<int>(std::ceil(line.cursorToX(b - bl.start)));
        s.top = y0 + static_cast<int>(std::lround(top));
        s.bottom = y0 + static_cast<int>(std::lround(top + line.height())) + 1;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

CLogList::CLogList(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new LogDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A fixed scroll bar keeps the width that lines were broken for.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setFrameShape(QFrame::StyledPanel);
    viewport()->setMouseTracking(true);
    m_linkFont = font();
    m_linkFont.setUnderline(true);
    m_hoverTimer.setInterval(200);
    connect(&m_hoverTimer, &QTimer::timeout, this, &CLogList::OnHoverTimer);
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* it) { emit LineActivated(row(it)); });
}

CLogList::~CLogList() = default;

int CLogList::LayoutWidth() const {
    return std::max(viewport()->width(), 64);
}

void CLogList::LayoutEntry(LogItem& e) const {
    const int width = LayoutWidth();
    const QFont f = font();
    e.iconRect = QRect();
    e.linkSegments.clear();
    size_t p = e.detail.empty() ? std::string::npos : e.text.find(e.detail);
    if (p != std::string::npos) {
        e.iconRect = QRect(QPoint(1, 1), QPoint(32, 32));
        // Laid out piecewise so the link's character range is exact whatever
        // the bytes around it are.
        std::string_view all(e.text);
        QString before = VisibleText(all.substr(0, p));
        QString link = VisibleText(all.substr(p, e.detail.size()));
        QString shown = before + link + VisibleText(all.substr(p + e.detail.size()));
        e.textSegments = LayoutText(f, 35, 2, width - 38, shown);
        e.linkSegments = LayoutRange(f, 35, 2, width - 38, shown, static_cast<int>(before.size()),
                                     static_cast<int>(before.size() + link.size()));
        return;
    }
    e.detail.clear();
    e.image = QPixmap();
    e.textSegments = LayoutText(f, 1, 2, width - 4, VisibleText(e.text));
}

static int LineHeight(const LogItem& e) {
    int h = e.textSegments.empty() ? 10 + 4 : e.textSegments.back().bottom + 4;
    // A short line still holds its whole icon.
    if (!e.iconRect.isNull()) h = std::max(h, e.iconRect.bottom() + 3);
    return h;
}

void CLogList::AddEntry(const std::string& text, const std::string& detail, int kind) {
    auto* line = new LogLine;
    line->entry.kind = kind;
    line->entry.detail = detail;
    line->entry.text = text + detail;
    LayoutEntry(line->entry);
    // The icon is asked for once; a file without one keeps its link.
    if (!line->entry.detail.empty()) {
        QIcon icon = FileIcon(line->entry.detail);
        if (!icon.isNull()) line->entry.image = icon.pixmap(kIconSize, kIconSize);
    }
    m_laidOutWidth = LayoutWidth();
    line->setSizeHint(QSize(m_laidOutWidth, LineHeight(line->entry)));
    // Not drawn from here, but read by screen readers and the list's type-ahead.
    line->setText(VisibleText(line->entry.text));
    // The colour that marks a problem line, in words.
    line->setData(Qt::AccessibleDescriptionRole, KindName(kind));
    insertItem(0, line);
}

void CLogList::SetKindNames(const QString& info, const QString& problem) {
    m_infoName = info;
    m_problemName = problem;
    for (int i = 0; i < count(); ++i)
        item(i)->setData(Qt::AccessibleDescriptionRole, KindName(static_cast<LogLine*>(item(i))->entry.kind));
}

void CLogList::Relayout() {
    m_laidOutWidth = LayoutWidth();
    for (int i = 0; i < count(); ++i) {
        auto* line = static_cast<LogLine*>(item(i));
        LayoutEntry(line->entry);
        line->setSizeHint(QSize(m_laidOutWidth, LineHeight(line->entry)));
    }
}

const LogItem* CLogList::EntryAt(int row) const {
    auto* line = static_cast<LogLine*>(item(row));
    return line ? &line->entry : nullptr;
}

const LogItem* CLogList::SelectedEntry() const {
    const auto sel = selectedItems();
    return sel.isEmpty() ? nullptr : &static_cast<LogLine*>(sel.first())->entry;
}

std::string CLogList::SelectedText() const {
    const LogItem* e = SelectedEntry();
    return e ? e->text : std::string();
}

void CLogList::RemoveLine(int row) {
    delete takeItem(row);
}

bool CLogList::LinkFromPoint(const QPoint& pos, int* rowOut, LogItem* entryOut) const {
    QListWidgetItem* it = itemAt(pos);
    if (!it) return false;
    const LogItem& e = static_cast<LogLine*>(it)->entry;
    const QPoint rel = pos - visualItemRect(it).topLeft();
    for (const TextSegment& s : e.linkSegments) {
        if (s.Rect().contains(rel)) {
            if (rowOut) *rowOut = row(it);
            if (entryOut) *entryOut = e;
            return true;
        }
    }
    return false;
}

void CLogList::PaintLine(QPainter& p, const QRect& rect, const LogItem& e, bool selected, bool hovered) const {
    const QPalette& pal = palette();
    QColor textColor = pal.color(QPalette::Text);
    QColor back = pal.color(QPalette::Base);
    if (selected) {
        textColor = pal.color(QPalette::HighlightedText);
        back = e.kind == LOG_KIND_PROBLEM ? kErrorColor : pal.color(QPalette::Highlight);
    } else if (e.kind == LOG_KIND_PROBLEM) {
        textColor = kErrorColor;
    }
    p.fillRect(rect, back);

    // The link's characters are drawn once, in the link font, so the plain
    // text is kept out of their rectangles.
    QRegion plain(rect);
    for (const TextSegment& s : e.linkSegments) plain -= s.Rect().translated(rect.topLeft());
    p.setClipRegion(plain);
    p.setFont(font());
    p.setPen(textColor);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    for (const TextSegment& s : e.textSegments) {
        QRect r(rect.left() + s.left, rect.top() + s.top, rect.width(), s.bottom - s.top);
        p.drawText(r, flags, s.text);
    }
    p.setClipRect(rect);
    p.setFont(m_linkFont);
    p.setPen(hovered ? kHoverLinkColor : kLinkColor);
    for (const TextSegment& s : e.linkSegments) {
        QRect r(rect.left() + s.left, rect.top() + s.top, rect.width(), s.bottom - s.top);
        p.drawText(r, flags, s.text);
    }
    if (!e.image.isNull())
        p.drawPixmap(QRect(rect.topLeft() + e.iconRect.topLeft(), QSize(kIconSize, kIconSize)), e.image);
    p.setPen(QPen(pal.color(QPalette::Dark), 1, Qt::DotLine));
    p.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
}

void CLogList::mouseMoveEvent(QMouseEvent* ev) {
    int row = -1;
    if (LinkFromPoint(ev->position().toPoint(), &row)) {
        if (HoveredLine() != row) {
            EndHover();
            m_hovered = QPersistentModelIndex(model()->index(row, 0));
            viewport()->setCursor(Qt::PointingHandCursor);
            m_hoverTimer.start();
            viewport()->update(visualRect(m_hovered));
        }
    } else if (m_hovered.isValid()) {
        EndHover();
    }
    QListWidget::mouseMoveEvent(ev);
}

void CLogList::EndHover() {
    if (m_hovered.isValid()) {
        viewport()->update(visualRect(m_hovered));
        viewport()->unsetCursor();
    }
    m_hoverTimer.stop();
    m_hovered = QPersistentModelIndex();
}

void CLogList::OnHoverTimer() {
    if (!LinkFromPoint(viewport()->mapFromGlobal(QCursor::pos()))) EndHover();
}

void CLogList::leaveEvent(QEvent* ev) {
    EndHover();
    QListWidget::leaveEvent(ev);
}

void CLogList::mousePressEvent(QMouseEvent* ev) {
    m_pressOnLink = ev->button() == Qt::LeftButton && LinkFromPoint(ev->position().toPoint());
    QListWidget::mousePressEvent(ev);
}

void CLogList::mouseReleaseEvent(QMouseEvent* ev) {
    LogItem entry;
    const bool onLink = ev->button() == Qt::LeftButton && m_pressOnLink &&
                        LinkFromPoint(ev->position().toPoint(), nullptr, &entry);
    m_pressOnLink = false;
    QListWidget::mouseReleaseEvent(ev);
    if (onLink) ShowProperties(entry.detail);
}

void CLogList::contextMenuEvent(QContextMenuEvent* ev) {
    ev->accept();
    // A menu asked for from the keyboard has no point to find a link at.
    if (ev->reason() == QContextMenuEvent::Keyboard) return;
    LogItem entry;
    if (!LinkFromPoint(ev->pos(), nullptr, &entry)) return;
    // The menu runs its own loop; nothing of this list is used after it.
    ShowShellMenu(entry.detail, ev->globalPos(), nullptr);
}

void CLogList::keyPressEvent(QKeyEvent* ev) {
    // What a double click does, for the keyboard; it never reaches the
    // window as a request to run.
    if ((ev->key() == Qt::Key_Return || ev->key() == Qt::Key_Enter) && currentItem()) {
        ev->accept();
        emit LineActivated(currentRow());
        return;
    }
    QListWidget::keyPressEvent(ev);
}

void CLogList::resizeEvent(QResizeEvent* ev) {
    QListWidget::resizeEvent(ev);
    // A drag of the window's edge resizes many times; lines are broken once
    // it rests.
    if (count() > 0 && LayoutWidth() != m_laidOutWidth && !m_relayoutPending) {
        m_relayoutPending = true;
        QTimer::singleShot(0, this, [this] {
            m_relayoutPending = false;
            if (LayoutWidth() != m_laidOutWidth) Relayout();
        });
    }
}

void CLogList::changeEvent(QEvent* ev) {
    QListWidget::changeEvent(ev);
    if (ev->type() == QEvent::FontChange) {
        m_linkFont = font();
        m_linkFont.setUnderline(true);
        if (count() > 0) Relayout();
    }
}

}  // namespace kelto::ui
