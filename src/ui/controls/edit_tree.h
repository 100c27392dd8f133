// The option tree: a tree whose rows are option widgets (group headings with
// a picture, check boxes, radio buttons and text fields edited in place, with
// an optional "..." button), each addressed by a key path such as
// "crypt>zero". The tree view gives structure, expansion, selection and
// scrolling only; every row is drawn here, and the native items carry no text.
#pragma once

#include <QLineEdit>
#include <QList>
#include <QPixmap>
#include <QTreeWidget>

#include <array>
#include <list>
#include <map>
#include <string>

namespace kelto::ui {

enum ItemKind { Group = 0, Check = 1, Radio = 2, Edit = 3 };

using EditTreeCallback = void (*)(int argument);

struct EditTreeItem {
    QTreeWidgetItem* item = nullptr;
    std::string text;  // label, or the content of an Edit row (UTF-8)
    int kind = Group;
    int value = 0;     // check and radio state: 0 off, non-zero on
    int image = -1;    // group picture index, -1 none
    EditTreeCallback callback = nullptr;  // an Edit row with one shows "..."
    int argument = 0;
    std::string key;   // full key path
};

class CEditTree;

// The editor of Edit rows. It ends an edit (and the text is stored) on Tab,
// Enter, Up or Down, which then go on as usual, and when it loses the focus.
// Escape undoes nothing.
class CEditTreeInnerEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CEditTreeInnerEdit(CEditTree* tree);

    void Begin(QTreeWidgetItem* item, const QString& text, const QRect& box);
    // Stores the text in the edited row and hides; nothing when not editing.
    void End();
    QTreeWidgetItem* EditedItem() const { return m_item; }
    void Forget(QTreeWidgetItem* item);

    int m_themed = 0;
    EditTreeItem m_pressed;  // the row last pressed in the tree

protected:
    bool event(QEvent* ev) override;
    void focusOutEvent(QFocusEvent* ev) override;

private:
    CEditTree* m_tree;
    QTreeWidgetItem* m_item = nullptr;
};

class CEditTree : public QTreeWidget {
    Q_OBJECT
public:
    // How rows are drawn: Auto picks the application style when one is usable
    // (themed) and a plain drawing of our own otherwise (classic). Tests and
    // screenshots force one; so does KELTO_CLASSIC_DRAWING=1.
    enum class Drawing { Auto, Themed, Classic };
    static void SetDrawingOverride(Drawing drawing);
    static bool IsThemeUsable();

    explicit CEditTree(QWidget* parent = nullptr);
    ~CEditTree() override;

    int AddGroup(const std::string& key, const std::string& text);
    int AddCheck(const std::string& key, const std::string& text, int value);
    int AddRadio(const std::string& key, const std::string& text, int value);
    int AddEdit(const std::string& key, const std::string& text, EditTreeCallback callback = nullptr,
                int argument = 0);
    // Adds the row or updates the row of that key in place; parents that have
    // no row yet become groups. 1, or 0 when a native item could not be made.
    int SetItem(const std::string& key, const EditTreeItem& record);
    int FindItem(const std::string& key, EditTreeItem* out) const;
    int GetItemValue(const std::string& key, int* value) const;
    QTreeWidgetItem* ItemOfKey(const std::string& key) const;

    // Radio siblings of `item`: on turns `item` on and the others off; off
    // turns `item` off only. Siblings of other kinds are never touched.
    void SelectRadio(int on, QTreeWidgetItem* item);
    // 1 collapse, 2 expand, 3 toggle. A group whose first child is an Edit
    // row stays open.
    virtual int ExpandItem(QTreeWidgetItem* item, int code);
    void ExpandAll(int flag = 0);
    // The visible row under a viewport point; none left of its indentation.
    QTreeWidgetItem* ItemFromPoint(int x, int y) const;

    // What a screen reader says of each kind of row (Group, Check, Radio, Edit).
    void SetKindNames(const QString& group, const QString& check, const QString& radio, const QString& edit);

    void SetGroupImages(const QList<QPixmap>& images);
    void SetItemHeight(int height);
    // The set height, or one that fits the font.
    int ItemHeight() const;
    bool IsThemed() const { return m_themed != 0; }
    CEditTreeInnerEdit* InnerEdit() { return &m_edit; }
    int RecordCount() const { return static_cast<int>(m_records.size()); }

    // Row geometry in viewport coordinates.
    QRect RowRect(QTreeWidgetItem* item) const;
    static QRect GlyphRect(const QRect& row);
    static QRect LabelRect(const QRect& row);
    static QRect TextBoxRect(const QRect& row, bool hasButton);
    static QRect ButtonRect(const QRect& row);

    QSize sizeHint() const override;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
    void keyPressEvent(QKeyEvent* ev) override;
    void mousePressEvent(QMouseEvent* ev) override;
    void mouseMoveEvent(QMouseEvent* ev) override;
    void mouseReleaseEvent(QMouseEvent* ev) override;
    void mouseDoubleClickEvent(QMouseEvent* ev) override;
    void wheelEvent(QWheelEvent* ev) override;
    void changeEvent(QEvent* ev) override;

private:
    friend class CEditTreeInnerEdit;
    void OnEndEdit(QTreeWidgetItem* item, const QString& text);
    EditTreeItem* Record(QTreeWidgetItem* item) const;
    void RepaintRow(QTreeWidgetItem* item);
    void Describe(const EditTreeItem& rec);
    void BeginEdit(QTreeWidgetItem* item, const EditTreeItem& rec);
    void ForgetItem(QTreeWidgetItem* item);
    void OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void DrawRow(QPainter& p, const EditTreeItem& rec, const QRect& row) const;
    void DrawGlyph(QPainter& p, const QRect& box, int kind, bool on) const;
    void DrawEditRow(QPainter& p, const EditTreeItem& rec, const QRect& row) const;
    void DrawLabel(QPainter& p, const QRect& r, const std::string& text) const;

    std::list<EditTreeItem> m_records;
    std::map<std::string, EditTreeItem*> m_index;
    std::map<const QTreeWidgetItem*, EditTreeItem*> m_ofItem;
    int m_captured = 0;
    int m_buttonPressed = 0;
    QList<QPixmap> m_images;
    int m_themed = 0;
    int m_itemHeight = 0;
    std::array<QString, 4> m_kindNames;
    CEditTreeInnerEdit m_edit;
};

}  // namespace kelto::ui
