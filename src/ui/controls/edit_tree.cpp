/*
 * Implements a one-column tree of option rows (groups, check boxes, radio buttons, and text fields
 * with an optional "..." button) that paints every row itself, in the style's theme or a classic
 * sunken look. Rows are addressed by keys in which ">" separates path parts. Each native item is
 * tied to its record through two maps (key to record, item to record), and the model's removal and
 * reset signals prune those maps before items go. Mouse presses, Space and the in-place line
 * editor change a record; Describe then copies its label, kind and check state into the item's
 * accessibility roles, and RepaintRow redraws the row. A text field is edited on a click or on
 * Space, and its text is stored when the editor loses focus, the view scrolls, or a navigation key
 * is pressed.
 */
#include "ui/controls/edit_tree.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <qdrawutil.h>

#include <vector>

namespace kelto::ui {
namespace {

// This drawing choice applies to every tree created afterwards. Each constructor reads it once, so
// changing it does not restyle existing trees.
CEditTree::Drawing& DrawingOverride() {
    static CEditTree::Drawing drawing = CEditTree::Drawing::Auto;
    return drawing;
}

// The length is passed, so an embedded NUL byte does not cut the text short.
QString Qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Every row is as high as the tree says; nothing else of the delegate is used.
class RowHeightDelegate : public QStyledItemDelegate {
public:
    explicit RowHeightDelegate(CEditTree* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The width of 1 does not matter, because a row's width comes from the viewport (see
        // RowRect).
        return {1, m_tree->ItemHeight()};
    }
    // The rows' check states are mirrored for screen readers only: the
    // tree's own mouse and key rules change them, never the delegate.
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override {
        // Returning false leaves every mouse event to the tree, so a check row is never toggled
        // twice by one click.
        return false;
    }

private:
    CEditTree* m_tree;
};

// Walks the subtree in pre-order: the item first, then each child's subtree, depth first.
void CollectSubtree(QTreeWidgetItem* item, std::vector<QTreeWidgetItem*>& out) {
    out.push_back(item);
    for (int i = 0; i < item->childCount(); ++i) CollectSubtree(item->child(i), out);
}

}  // namespace

// ---- the in-place editor ----

CEditTreeInnerEdit::CEditTreeInnerEdit(CEditTree* tree) : QLineEdit(tree->viewport()), m_tree(tree) {
    // The editor stays hidden until Begin places it over a row.
    hide();
    m_pressed.image = -1;
}

void CEditTreeInnerEdit::Begin(QTreeWidgetItem* item, const QString& text, const QRect& box) {
    m_item = item;
    // Themed trees draw their own framed box behind the editor, so the editor has no frame of its
    // own there.
    setFrame(!m_themed);
    setText(text);
    setGeometry(box);
    show();
    setFocus(Qt::MouseFocusReason);
}

void CEditTreeInnerEdit::End() {
    QTreeWidgetItem* item = m_item;
    if (!item) return;
    m_item = nullptr;  // the focus moves below: that must not end it again
    // The tree stores the text in the record while the editor is still showing it.
    m_tree->OnEndEdit(item, text());
    // Focus returns to the tree only if the editor still had it, so a click elsewhere keeps the
    // focus it moved.
    if (hasFocus()) m_tree->setFocus(Qt::OtherFocusReason);
    hide();
    m_tree->viewport()->update();
}

void CEditTreeInnerEdit::Forget(QTreeWidgetItem* item) {
    // Only the item being edited matters, and its typed text is dropped rather than stored.
    if (m_item != item) return;
    m_item = nullptr;
    hide();
}

bool CEditTreeInnerEdit::event(QEvent* ev) {
    if (ev->type() == QEvent::KeyPress && m_item) {
        auto* key = static_cast<QKeyEvent*>(ev);
        switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // The edit is stored first; then the key does what it does in the
            // tree (moves the selection, the focus, or presses the default button).
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           static_cast<quint16>(key->count()));
            End();
            // A copy is sent because the original event is still being delivered to the editor.
            // Returning true keeps QLineEdit from also acting on the key.
            QApplication::sendEvent(m_tree, &copy);
            return true;
        }
        default:
            break;
        }
    }
    return QLineEdit::event(ev);
}

void CEditTreeInnerEdit::focusOutEvent(QFocusEvent* ev) {
    QLineEdit::focusOutEvent(ev);
    // The editor's own context menu takes the focus for a moment only.
    if (ev->reason() != Qt::PopupFocusReason) End();
}

// ---- the tree ----

void CEditTree::SetDrawingOverride(Drawing drawing) { DrawingOverride() = drawing; }

bool CEditTree::IsThemeUsable() {
    // Without a QApplication there are no widget styles. If KELTO_CLASSIC_DRAWING is set to a
    // nonzero integer, classic drawing is forced.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    if (qEnvironmentVariableIntValue("KELTO_CLASSIC_DRAWING") != 0) return false;
    return QApplication::style() != nullptr;
}

CEditTree::CEditTree(QWidget* parent) : QTreeWidget(parent), m_edit(this) {
    switch (DrawingOverride()) {
    case Drawing::Themed: m_themed = 1; break;
    case Drawing::Classic: m_themed = 0; break;
    case Drawing::Auto: m_themed = IsThemeUsable() ? 1 : 0; break;
    }
    // The editor copies the choice once and is not updated afterwards.
    m_edit.m_themed = m_themed;
    m_edit.setFont(font());

    setColumnCount(1);
    setHeaderHidden(true);
    // Not "1", which a screen reader would read out.
    setHeaderLabels({QString()});
    header()->setStretchLastSection(true);
    // There are no expand arrows; groups open by double click or by the keyboard.
    setRootIsDecorated(false);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(false);
    // Qt's own editing is off, because the tree starts its in-place editor itself.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformRowHeights(true);
    setItemDelegate(new RowHeightDelegate(this));

    // The keyboard's Left closes groups too; one that begins with a text
    // field stays open there as well.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        EditTreeItem* first = item->childCount() > 0 ? Record(item->child(0)) : nullptr;
        if (first && first->kind == Edit) item->setExpanded(true);
    });
    // Records are dropped while their items still exist, so no record or press is left pointing at
    // a deleted item.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, &CEditTree::OnRowsAboutToBeRemoved);
    // A reset removes every item at once: the editor drops its item and all records go.
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_edit.Forget(m_edit.EditedItem());
        m_records.clear();
        m_index.clear();
        m_ofItem.clear();
    });
}

CEditTree::~CEditTree() {
    // Without this, removals emitted while the base class deletes its items would reach
    // OnRowsAboutToBeRemoved after this object's maps were already destroyed.
    disconnect(model(), nullptr, this, nullptr);
}

int CEditTree::AddGroup(const std::string& key, const std::string& text) {
    EditTreeItem rec;
    rec.text = text;
    rec.kind = Group;
    // Every row starts with image 0, the first picture given to SetGroupImages; only groups draw
    // it.
    rec.image = 0;
    return SetItem(key, rec);
}

int CEditTree::AddCheck(const std::string& key, const std::string& text, int value) {
    EditTreeItem rec;
    rec.text = text;
    rec.kind = Check;
    rec.value = value;
    rec.image = 0;
    return SetItem(key, rec);
}

int CEditTree::AddRadio(const std::string& key, const std::string& text, int value) {
    EditTreeItem rec;
    rec.text = text;
    rec.kind = Radio;
    rec.value = value;
    rec.image = 0;
    return SetItem(key, rec);
}

int CEditTree::AddEdit(const std::string& key, const std::string& text, EditTreeCallback callback, int argument) {
    EditTreeItem rec;
    rec.text = text;
    rec.kind = Edit;
    rec.image = 0;
    rec.callback = callback;
    rec.argument = argument;
    return SetItem(key, rec);
}

int CEditTree::SetItem(const std::string& keyIn, const EditTreeItem& given) {
    // A key such as "Net>Proxy>Host" names three nested rows. Trailing ">" characters are cut
    // first, so "Net>" is the same row as "Net".
    std::string key = keyIn;
    while (!key.empty() && key.back() == '>') key.pop_back();
    // ">" is ASCII, so it never stands inside a UTF-8 sequence: a plain
    // byte scan steps by characters.
    QTreeWidgetItem* parent = nullptr;
    size_t pos = 0;
    for (;;) {
        // Each pass takes the key up to the next ">". For "Net>Proxy>Host" the paths are "Net",
        // then "Net>Proxy", then the whole key, which is the row itself.
        const size_t gt = key.find('>', pos);
        const bool self = gt == std::string::npos;
        const std::string path = self ? key : key.substr(0, gt);
        EditTreeItem* rec = nullptr;
        auto found = m_index.find(path);
        if (found == m_index.end()) {
            // A missing ancestor or row is created under the previous path's item, or at the top
            // level when there is none.
            auto* native = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
            // The maps keep pointers into m_records, so stored elements must stay at their
            // addresses while indexed.
            m_records.push_back(given);
            rec = &m_records.back();
            rec->item = native;
            rec->key = path;
            // An ancestor created along the way becomes a group, whatever kind was given.
            if (!self) rec->kind = Group;
            m_index[path] = rec;
            m_ofItem[native] = rec;
            // An ancestor is described now, because the end of the loop describes only the named
            // row.
            if (!self) Describe(*rec);
        } else {
            rec = found->second;
            // Only the named row is overwritten, and it keeps its item and key, so it stays where
            // it is in the tree. Ancestors found on the way are untouched.
            if (self) {
                rec->text = given.text;
                rec->kind = given.kind;
                rec->value = given.value;
                rec->image = given.image;
                rec->callback = given.callback;
                rec->argument = given.argument;
            }
        }
        if (!self) {
            parent = rec->item;
            pos = gt + 1;
            continue;
        }
        Describe(*rec);
        if (rec->kind == Radio) {
            // A radio with value 1 clears the other radios among its siblings; with value 0 only
            // the radio itself is cleared.
            SelectRadio(rec->value, rec->item);
        } else {
            RepaintRow(rec->item);
        }
        return 1;
    }
}

int CEditTree::FindItem(const std::string& keyIn, EditTreeItem* out) const {
    std::string key = keyIn;
    while (!key.empty() && key.back() == '>') key.pop_back();
    auto found = m_index.find(key);
    if (found == m_index.end()) return 0;
    // The record is copied out, so a caller cannot change the tree through it.
    if (out) *out = *found->second;
    return 1;
}

int CEditTree::GetItemValue(const std::string& key, int* value) const {
    EditTreeItem rec;
    if (!FindItem(key, &rec)) return 0;
    if (value) *value = rec.value;
    return 1;
}

QTreeWidgetItem* CEditTree::ItemOfKey(const std::string& key) const {
    EditTreeItem rec;
    return FindItem(key, &rec) ? rec.item : nullptr;
}

EditTreeItem* CEditTree::Record(QTreeWidgetItem* item) const {
    auto found = m_ofItem.find(item);
    return found == m_ofItem.end() ? nullptr : found->second;
}

// Only radio rows under the same parent form a set; check boxes, groups and text fields among them
// are skipped. Each radio is described and repainted again, even when its value did not change.
void CEditTree::SelectRadio(int on, QTreeWidgetItem* item) {
    if (!item) return;
    QTreeWidgetItem* parent = item->parent();
    const int count = parent ? parent->childCount() : topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* sibling = parent ? parent->child(i) : topLevelItem(i);
        EditTreeItem* rec = Record(sibling);
        if (!rec || rec->kind != Radio) continue;
        if (on) {
            rec->value = sibling == item ? 1 : 0;
        } else if (sibling == item) {
            rec->value = 0;
        }
        Describe(*rec);
        RepaintRow(sibling);
    }
}

int CEditTree::ExpandItem(QTreeWidgetItem* item, int code) {
    if (!item) return 0;
    // Code 3 toggles: a closed item with children becomes code 2 (open), and anything else becomes
    // code 1 (close).
    if (code == 3) code = item->childCount() > 0 && !item->isExpanded() ? 2 : 1;
    // Code 1 closes the item unless its first child is a text field. A childless item has nothing
    // to close and still returns 1.
    if (code == 1) {
        if (item->childCount() > 0) {
            QTreeWidgetItem* first = item->child(0);
            if (!first) return 0;
            EditTreeItem* rec = Record(first);
            // A text field under a heading must stay reachable.
            if (!rec || rec->kind != Edit) item->setExpanded(false);
        }
        return 1;
    }
    if (code == 2) {
        // Code 2 opens the item and, one level down, each child group whose first row is a text
        // field. Other child groups keep their state.
        item->setExpanded(true);
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            if (child->childCount() == 0) continue;
            EditTreeItem* rec = Record(child->child(0));
            if (rec && rec->kind == Edit) child->setExpanded(true);
        }
        return 1;
    }
    // Any other code does nothing and returns 0.
    return 0;
}

void CEditTree::ExpandAll(int) {
    std::vector<QTreeWidgetItem*> all;
    for (int i = 0; i < topLevelItemCount(); ++i) CollectSubtree(topLevelItem(i), all);
    // Every item with children, at any depth, is opened with code 2; then the view scrolls to the
    // first row.
    for (QTreeWidgetItem* item : all) {
        if (item->childCount() > 0) ExpandItem(item, 2);
    }
    if (topLevelItemCount() > 0) scrollToItem(topLevelItem(0), QAbstractItemView::PositionAtTop);
}

QRect CEditTree::RowRect(QTreeWidgetItem* item) const {
    // A row under a closed group has no visual rectangle, so callers receive an invalid one and
    // skip the row.
    const QRect r = visualItemRect(item);
    if (!r.isValid()) return {};
    // The row runs from the item's indented left edge to the viewport's right edge, because the
    // single column fills the width.
    return QRect(QPoint(r.left(), r.top()), QPoint(viewport()->width() - 1, r.bottom()));
}

QTreeWidgetItem* CEditTree::ItemFromPoint(int x, int y) const {
    // Probing at x 0 finds the row at this height whatever x is. The point's x must then fall
    // inside the indented row, so clicks in the indentation hit no row.
    QTreeWidgetItem* item = itemAt(QPoint(0, y));
    if (!item) return nullptr;
    return RowRect(item).contains(x, y) ? item : nullptr;
}

// Rectangles in the Windows manner (right and bottom exclusive) turned into QRects.
static QRect Span(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

QRect CEditTree::GlyphRect(const QRect& row) {
    const int h = row.height();
    // The glyph is a square of the row's height, inset 2 pixels. For an 18-pixel row at x 0, it
    // spans 2 to 16 on both axes.
    return Span(row.left() + 2, row.top() + 2, row.left() + h - 2, row.top() + h - 2);
}

QRect CEditTree::LabelRect(const QRect& row) {
    // The label starts just past the glyph square, at the row height plus 2.
    return Span(row.left() + row.height() + 2, row.top(), row.left() + row.width(), row.top() + row.height());
}

QRect CEditTree::ButtonRect(const QRect& row) {
    const int right = row.left() + row.width();
    // The button is the row height minus 3 wide and always 20 pixels tall. For example, with a row
    // right edge of 300 and a height of 18, it spans x 285 to 300.
    return Span(right - row.height() + 3, row.top(), right, row.top() + 20);
}

QRect CEditTree::TextBoxRect(const QRect& row, bool hasButton) {
    // The text box ends 1 pixel before the button, or 10 pixels short of the right edge when there
    // is no button. It starts past the glyph area and is 20 pixels tall.
    const int right = hasButton ? ButtonRect(row).left() - 1 : row.left() + row.width() - 10;
    return Span(row.left() + row.height() + 3, row.top(), right, row.top() + 20);
}

void CEditTree::SetGroupImages(const QList<QPixmap>& images) {
    // The records' image fields index this list; a group whose index falls outside it draws no
    // picture.
    m_images = images;
    viewport()->update();
}

void CEditTree::SetItemHeight(int height) {
    // A height of 0 or less returns to the font-based height (see ItemHeight). doItemsLayout makes
    // the view ask the delegate for row sizes again.
    m_itemHeight = height;
    doItemsLayout();
}

void CEditTree::RepaintRow(QTreeWidgetItem* item) {
    const QRect r = RowRect(item);
    if (r.isValid()) viewport()->update(r);
}

void CEditTree::ForgetItem(QTreeWidgetItem* item) {
    m_edit.Forget(item);
    // If the pressed row is removed, the capture and the button state end too, so a later move or
    // release touches no freed item.
    if (m_edit.m_pressed.item == item) {
        m_edit.m_pressed = EditTreeItem{};
        m_captured = 0;
        m_buttonPressed = 0;
    }
    auto found = m_ofItem.find(item);
    if (found == m_ofItem.end()) return;
    EditTreeItem* rec = found->second;
    m_ofItem.erase(found);
    m_index.erase(rec->key);
    // The record is removed by its address after both maps have dropped it.
    m_records.remove_if([rec](const EditTreeItem& r) { return &r == rec; });
}

void CEditTree::OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    QTreeWidgetItem* parentItem = parent.isValid() ? itemFromIndex(parent) : nullptr;
    std::vector<QTreeWidgetItem*> gone;
    // The rows still exist here, so each one's whole subtree can be walked and forgotten before Qt
    // deletes it.
    for (int row = first; row <= last; ++row) {
        QTreeWidgetItem* item = parentItem ? parentItem->child(row) : topLevelItem(row);
        if (item) CollectSubtree(item, gone);
    }
    for (QTreeWidgetItem* item : gone) ForgetItem(item);
}

void CEditTree::OnEndEdit(QTreeWidgetItem* item, const QString& text) {
    EditTreeItem* rec = Record(item);
    if (!rec) return;
    // toStdString gives UTF-8, the encoding that Qs reads back.
    rec->text = text.toStdString();
    Describe(*rec);
    RepaintRow(item);
}

QSize CEditTree::sizeHint() const {
    const QFontMetrics fm(font());
    const int h = ItemHeight();
    int width = 200;
    int rows = 0;
    // Every record counts as a row, whether or not it is open.
    for (const EditTreeItem& rec : m_records) {
        ++rows;
        int depth = 0;
        for (QTreeWidgetItem* p = rec.item->parent(); p; p = p->parent()) ++depth;
        const QString label = Qs(rec.text).remove(QLatin1Char('&'));
        // The row width is the depth's indentation, plus the glyph square and 2 pixels, plus the
        // label without '&', plus 12 pixels.
        const int w = depth * indentation() + h + 2 + fm.horizontalAdvance(label) + 12;
        // A text field asks for its indentation plus the row height plus 200, whatever its text
        // says. The overall width never drops below 200.
        width = std::max(width, rec.kind == Edit ? depth * indentation() + h + 200 : w);
    }
    const int frame = 2 * frameWidth();
    const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The height fits every row, with room for at least 6.
    return {width + frame + scroll, std::max(rows, 6) * h + frame};
}

void CEditTree::changeEvent(QEvent* ev) {
    QTreeWidget::changeEvent(ev);
    // The editor's font is set explicitly, and the layout is redone because ItemHeight follows the
    // font.
    if (ev->type() == QEvent::FontChange) {
        m_edit.setFont(font());
        doItemsLayout();
    }
}

// ---- painting ----

void CEditTree::drawRow(QPainter* painter, const QStyleOptionViewItem&, const QModelIndex& index) const {
    QTreeWidgetItem* item = itemFromIndex(index);
    EditTreeItem* rec = Record(item);
    if (!rec) return;
    const QRect row = RowRect(item);
    painter->save();
    painter->setFont(font());
    // The given option and the style's row background are ignored: DrawRow paints the whole row,
    // with no selection fill.
    DrawRow(*painter, *rec, row);
    // The selected row wears a focus rectangle and nothing else.
    if (item == currentItem() && item->isSelected()) {
        if (m_themed) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            // Styles that keep the frame for keyboard use would draw nothing.
            focus.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
            focus.rect = row;
            focus.backgroundColor = palette().color(QPalette::Base);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
        } else {
            QPen pen(palette().color(QPalette::Text), 1, Qt::DotLine);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(row.adjusted(0, 0, -1, -1));
        }
    }
    painter->restore();
}

int CEditTree::ItemHeight() const {
    if (m_itemHeight > 0) return m_itemHeight;
    // Without a set height, the row is the font height plus 4, but at least 18. For example, a
    // 13-pixel font gives 18 and a 20-pixel font gives 24.
    return std::max(QFontMetrics(font()).height() + 4, 18);
}

void CEditTree::DrawRow(QPainter& p, const EditTreeItem& rec, const QRect& row) const {
    switch (rec.kind) {
    case Check:
    case Radio:
        DrawGlyph(p, GlyphRect(row), rec.kind, rec.value != 0);
        DrawLabel(p, LabelRect(row), rec.text);
        break;
    case Group:
        if (rec.image >= 0 && rec.image < m_images.size()) {
            const QPixmap& pic = m_images.at(rec.image);
            // The picture is centred vertically, 2 pixels from the row's left edge.
            const int y = row.top() + (row.height() - pic.height()) / 2;
            p.drawPixmap(row.left() + 2, y, pic);
        }
        DrawLabel(p, LabelRect(row), rec.text);
        break;
    case Edit:
        DrawEditRow(p, rec, row);
        break;
    default:
        break;
    }
}

void CEditTree::DrawLabel(QPainter& p, const QRect& r, const std::string& text) const {
    if (text.empty()) return;
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    // With TextShowMnemonic, a single '&' underlines the next character instead of showing itself,
    // and '&&' shows one '&'.
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, Qs(text));
}

void CEditTree::DrawGlyph(QPainter& p, const QRect& box, int kind, bool on) const {
    if (m_themed) {
        QStyleOptionButton opt;
        opt.initFrom(this);
        // Focus and hover are cleared so every indicator looks the same; drawRow draws the focus
        // rectangle once per row.
        opt.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        opt.state |= on ? QStyle::State_On : QStyle::State_Off;
        // The style's own indicator size, centred in the glyph square.
        const bool radio = kind == Radio;
        const int w = style()->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth,
                                           &opt, this);
        const int h = style()->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorHeight : QStyle::PM_IndicatorHeight,
                                           &opt, this);
        // A style indicator larger than the glyph square is shrunk to fit, then centred in it.
        const QSize size(std::min(w, box.width()), std::min(h, box.height()));
        opt.rect = QRect(box.center() - QPoint(size.width() / 2, size.height() / 2), size);
        style()->drawPrimitive(radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &opt, &p, this);
        return;
    }
    // Classic: sunken white box or circle, black mark.
    const QPalette& pal = palette();
    const int side = std::min(box.width(), box.height());
    // The largest square that fits is centred in the glyph box.
    const QRect sq(box.left() + (box.width() - side) / 2, box.top() + (box.height() - side) / 2, side, side);
    p.save();
    if (kind == Check) {
        const QBrush fill(Qt::white);
        qDrawWinPanel(&p, sq, pal, true, &fill);
        if (on) {
            // The tick pen is at least 2 pixels wide and grows with the box (side / 8).
            QPen pen(Qt::black, std::max(2, side / 8));
            p.setPen(pen);
            // The box is inset 22% on each side. The tick runs from the left middle down to 40%
            // across the bottom, then up to the top right.
            const QRectF in = QRectF(sq).adjusted(side * 0.22, side * 0.22, -side * 0.22, -side * 0.22);
            const QPointF pts[3] = {{in.left(), in.top() + in.height() * 0.5},
                                    {in.left() + in.width() * 0.4, in.bottom()},
                                    {in.right(), in.top()}};
            p.drawPolyline(pts, 3);
        }
    } else {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF c = QRectF(sq).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(pal.color(QPalette::Dark), 1));
        p.setBrush(Qt::white);
        p.drawEllipse(c);
        p.setPen(QPen(pal.color(QPalette::Shadow), 1));
        // A shadow arc on the upper-left half gives the sunken look. Qt angles are in sixteenths
        // of a degree, so this spans 45° to 225°.
        p.drawArc(c.adjusted(1, 1, -1, -1), 45 * 16, 180 * 16);
        if (on) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            const qreal d = side * 0.3;
            p.drawEllipse(QRectF(c.center().x() - d / 2, c.center().y() - d / 2, d, d));
        }
    }
    p.restore();
}

void CEditTree::DrawEditRow(QPainter& p, const EditTreeItem& rec, const QRect& row) const {
    // Only text fields with a callback get a "..." button.
    const bool hasButton = rec.callback != nullptr;
    const QRect box = TextBoxRect(row, hasButton);
    const QString text = Qs(rec.text);
    // The button looks pressed only while this row's press is held with the pointer over the
    // button (see mouseMoveEvent).
    const bool pressed = m_buttonPressed && m_edit.m_pressed.item == rec.item;
    p.setPen(palette().color(QPalette::Text));
    if (m_themed) {
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        frame.rect = box;
        frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
        frame.midLineWidth = 0;
        frame.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &p, this);
        // The text sits in the style's content area, with 2 more pixels on each side.
        const QRect content = style()->subElementRect(QStyle::SE_LineEditContents, &frame, this).adjusted(2, 0, -2, 0);
        p.setPen(palette().color(QPalette::Text));
        p.drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        if (hasButton) {
            QStyleOptionButton button;
            button.initFrom(this);
            button.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
            button.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
            button.rect = ButtonRect(row);
            button.text = QStringLiteral("...");
            style()->drawControl(QStyle::CE_PushButton, &button, &p, this);
        }
        return;
    }
    const QBrush white(Qt::white);
    qDrawWinPanel(&p, box, palette(), true, &white);
    p.setPen(Qt::black);
    const QRect inner = Span(box.left() + 3, row.top() + 3, box.left() + box.width() - 2, row.top() + 18);
    p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    if (hasButton) {
        const QRect b = ButtonRect(row);
        const QBrush face = palette().button();
        qDrawWinButton(&p, b, palette(), pressed, &face);
        p.setPen(palette().color(QPalette::ButtonText));
        // Pressed text shifts 1 pixel down and right, like a sunken button face.
        p.drawText(pressed ? b.translated(1, 1) : b, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("..."));
    }
}

// ---- screen readers and the keyboard ----

void CEditTree::SetKindNames(const QString& group, const QString& check, const QString& radio, const QString& edit) {
    // Describe picks a name by using the record's kind as an index into this list; a kind outside
    // it gets an empty name. Every record is described again here.
    m_kindNames = {group, check, radio, edit};
    for (EditTreeItem& rec : m_records) Describe(rec);
}

void CEditTree::Describe(const EditTreeItem& rec) {
    // The native items carry no text to draw; a screen reader reads the
    // label (without its "&"), the kind of row and, for a box, its state.
    QTreeWidgetItem* item = rec.item;
    QString label = Qs(rec.text);
    // A single '&' marks a mnemonic and is removed, while '&&' becomes one '&'. For example,
    // "&File" reads "File" and "A&&B" reads "A&B". Text fields keep their text as typed.
    if (rec.kind != Edit) label.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    item->setData(0, Qt::AccessibleTextRole, label);
    const QString kind = rec.kind >= 0 && rec.kind < static_cast<int>(m_kindNames.size()) ? m_kindNames[rec.kind] : QString();
    item->setData(0, Qt::AccessibleDescriptionRole, kind);
    if (rec.kind == Check || rec.kind == Radio) {
        // Only boxes are user-checkable, so other rows announce no check state.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setData(0, Qt::CheckStateRole, rec.value ? Qt::Checked : Qt::Unchecked);
    } else {
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    }
}

void CEditTree::BeginEdit(QTreeWidgetItem* item, const EditTreeItem& rec) {
    QRect box = TextBoxRect(RowRect(item), rec.callback != nullptr);
    // In the themed look, the editor sits 1 pixel inside the painted frame, which stays visible
    // around it.
    if (m_themed) box.adjust(1, 1, -1, -1);
    m_edit.Begin(item, Qs(rec.text), box);
}

void CEditTree::keyPressEvent(QKeyEvent* ev) {
    // Space does to the selected row what a click on it does; the arrows
    // move as in any tree.
    if (ev->key() == Qt::Key_Space && (ev->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        QTreeWidgetItem* item = currentItem();
        EditTreeItem* rec = Record(item);
        if (rec) {
            switch (rec->kind) {
            case Radio:
                SelectRadio(1, item);
                break;
            case Check:
                rec->value = rec->value ? 0 : 1;
                Describe(*rec);
                RepaintRow(item);
                break;
            case Edit:
                BeginEdit(item, *rec);
                break;
            default:
                break;
            }
            // The row stays selected, and the event is accepted so the base tree does not also act
            // on Space. Rows without a record go to the base class.
            item->setSelected(true);
            ev->accept();
            return;
        }
    }
    QTreeWidget::keyPressEvent(ev);
}

// ---- mouse ----

void CEditTree::mousePressEvent(QMouseEvent* ev) {
    if (ev->button() != Qt::LeftButton) {
        QTreeWidget::mousePressEvent(ev);
        return;
    }
    // The capture is set before the hit test, so even a press outside every row counts as captured
    // until the release.
    m_captured = 1;
    const QPoint pos = ev->position().toPoint();
    QTreeWidgetItem* item = ItemFromPoint(pos.x(), pos.y());
    // Presses outside any row, or in a row's indentation, never reach the base class.
    if (!item) return;
    EditTreeItem* rec = Record(item);
    if (!rec) return;
    // The record is copied; later moves and the release read the item, kind and callback from this
    // copy.
    m_edit.m_pressed = *rec;
    // A press on a row takes the focus, whatever the focus policy; an edit
    // in progress ends (and is stored) here.
    if (rec->kind != Edit) setFocus(Qt::MouseFocusReason);
    switch (rec->kind) {
    case Radio:
        SelectRadio(1, item);
        setCurrentItem(item);
        viewport()->update();
        // The base class then selects the row and handles the rest of the press.
        QTreeWidget::mousePressEvent(ev);
        break;
    case Check:
        rec->value = rec->value ? 0 : 1;
        Describe(*rec);
        setCurrentItem(item);
        RepaintRow(item);
        QTreeWidget::mousePressEvent(ev);
        break;
    case Group:
        QTreeWidget::mousePressEvent(ev);
        break;
    case Edit: {
        const QRect row = RowRect(item);
        // Without a callback there is no button: its place belongs to the text box.
        if (rec->callback && ButtonRect(row).contains(pos)) {
            // A press only changes the button's look; the callback runs on release over the
            // button.
            m_buttonPressed = 1;
            RepaintRow(item);
        } else {
            // A press in a text field skips the base class, so this press does not change the
            // selection.
            BeginEdit(item, *rec);
        }
        break;
    }
    default:
        break;
    }
}

void CEditTree::mouseMoveEvent(QMouseEvent* ev) {
    // While a text field's button is held, it looks pressed only while the pointer is over it. A
    // repaint happens only when that changes.
    if (m_captured && m_edit.m_pressed.kind == Edit && m_edit.m_pressed.callback) {
        QTreeWidgetItem* item = m_edit.m_pressed.item;
        const int inside = ButtonRect(RowRect(item)).contains(ev->position().toPoint()) ? 1 : 0;
        if (inside != m_buttonPressed) {
            m_buttonPressed = inside;
            RepaintRow(item);
        }
    }
    QTreeWidget::mouseMoveEvent(ev);
}

void CEditTree::mouseReleaseEvent(QMouseEvent* ev) {
    if (ev->button() != Qt::LeftButton) {
        QTreeWidget::mouseReleaseEvent(ev);
        return;
    }
    const int wasCaptured = m_captured;
    m_captured = 0;
    m_buttonPressed = 0;
    // The press state is cleared before the callback runs, so a callback that changes or removes
    // rows finds no stale press.
    const EditTreeItem pressed = m_edit.m_pressed;
    m_edit.m_pressed = EditTreeItem{};
    // Record confirms that the pressed row still exists; a removed row has already cleared the
    // press through ForgetItem.
    if (wasCaptured && pressed.kind == Edit && Record(pressed.item)) {
        RepaintRow(pressed.item);
        // The callback runs only if the release lands on the button, so dragging off the button
        // before releasing cancels it.
        if (pressed.callback && ButtonRect(RowRect(pressed.item)).contains(ev->position().toPoint())) {
            pressed.callback(pressed.argument);
        }
    }
    QTreeWidget::mouseReleaseEvent(ev);
}

void CEditTree::mouseDoubleClickEvent(QMouseEvent* ev) {
    // Stands for the second press: a check box is not toggled again.
    const QPoint pos = ev->position().toPoint();
    QTreeWidgetItem* item = ItemFromPoint(pos.x(), pos.y());
    // Only rows with children react, toggling open and closed through code 3. The base class never
    // sees the double click.
    if (item && item->childCount() > 0) ExpandItem(item, 3);
}

void CEditTree::wheelEvent(QWheelEvent* ev) {
    // Scrolling would leave the editor over the wrong row, so the edit is stored and closed first.
    if (m_edit.isVisible()) m_edit.End();
    QTreeWidget::wheelEvent(ev);
}

}  // namespace kelto::ui
