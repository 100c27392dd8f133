// The option tree driven headless: real mouse, key and wheel events into the
// real control, values and pixels read back.
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls/edit_tree.h"

using namespace kelto::ui;

namespace {

// Runs three rounds of pending events, so that work posted while one round runs (show, layout,
// repaint, focus) gets handled in the next.
void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Press and move carry the button in the held mask; release and double click carry an empty mask.
// A move reports NoButton as its own button, so a move after a press acts as a drag.
void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    Qt::MouseButtons buttons = type == QEvent::MouseButtonPress || type == QEvent::MouseMove ? Qt::MouseButtons(button)
                                                                                            : Qt::NoButton;
    QMouseEvent ev(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                   buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

void Click(QWidget* w, QPoint pos) {
    Mouse(w, QEvent::MouseButtonPress, pos);
    Mouse(w, QEvent::MouseButtonRelease, pos);
}

// Press and release carry the same text, as a real keystroke does.
void Key(QWidget* w, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

// Each character goes out as Key_A with that character as its text. A line edit inserts the
// event's text, so the key code only has to be a printable one.
void Type(QWidget* w, const QString& text) {
    for (QChar c : text) Key(w, Qt::Key_A, QString(c));
}

// Returns -1 with a failed expectation when the key is unknown: v starts at -1, and a miss leaves
// it untouched.
int ValueOf(const CEditTree& tree, const std::string& key) {
    int v = -1;
    EXPECT_EQ(tree.GetItemValue(key, &v), 1) << key;
    return v;
}

// A shown tree with two headings: checks and radios under "a", a text field
// with and one without a "..." button under "b".
class EditTreeTest : public ::testing::Test {
public:
    // Builds a shown window holding the tree and a line edit, so focus has somewhere to go outside
    // the tree. Tests call this again to start over; replacing the unique_ptr deletes the old
    // window, and with it the old tree and line edit, which are its children.
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        tree = new CEditTree;
        other = new QLineEdit;
        layout->addWidget(tree);
        layout->addWidget(other);
        tree->SetItemHeight(22);
        window->resize(360, 400);
        tree->AddGroup("a", "見出し");
        // r1 starts on and r2 off. "a>beside" is a check among the radios, used to show that radio
        // changes leave it alone.
        tree->AddCheck("a>check", "チェック(&C)", 0);
        tree->AddRadio("a>r1", "一", 1);
        tree->AddRadio("a>r2", "二", 0);
        tree->AddCheck("a>beside", "横", 1);
        tree->AddGroup("b", "欄");
        // b>text gets the callback with argument 42, the value the button test expects. b>plain
        // has no callback and so no button.
        tree->AddEdit("b>text", "old", &EditTreeTest::OnButton, 42);
        tree->AddEdit("b>plain", "plain");
        tree->ExpandAll();
        // Showing, activating and settling gives rows real geometry and lets focus work before any
        // click is sent.
        window->show();
        window->activateWindow();
        Settle();
        // Cleared last, after settling, so only the test's own clicks are counted.
        s_calls.clear();
    }

    QWidget* Port() const { return tree->viewport(); }
    QRect Row(const std::string& key) const { return tree->RowRect(tree->ItemOfKey(key)); }
    QPoint LabelPoint(const std::string& key) const {
        const QRect r = CEditTree::LabelRect(Row(key));
        return {r.left() + 10, r.center().y()};
    }
    QPoint GlyphPoint(const std::string& key) const { return CEditTree::GlyphRect(Row(key)).center(); }
    QPoint TextPoint(const std::string& key) const {
        // Aims 30 pixels left of the centre of the text box rect (second argument true), the same
        // rect the open editor is checked against.
        return CEditTree::TextBoxRect(Row(key), true).center() - QPoint(30, 0);
    }
    QPoint ButtonPoint(const std::string& key) const { return CEditTree::ButtonRect(Row(key)).center(); }
    // Returns the stored text, not what the editor shows. A missing key fails the expectation and
    // yields an empty string.
    std::string TextOf(const std::string& key) const {
        EditTreeItem rec;
        EXPECT_EQ(tree->FindItem(key, &rec), 1);
        return rec.text;
    }

    // Static so that its address is a plain function pointer AddEdit can take. The inline static
    // vector needs no definition outside the class.
    static void OnButton(int argument) { s_calls.push_back(argument); }
    static inline std::vector<int> s_calls;

    std::unique_ptr<QWidget> window;
    CEditTree* tree = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(EditTreeTest, KeyPathsMakeParentsAsGroupsAndNameRowsExactly) {
    // Uses a fresh tree of its own, not the fixture's.
    CEditTree t;
    ASSERT_EQ(t.AddCheck("x>y>z", "深い", 1), 1);
    EditTreeItem rec;
    for (const char* parent : {"x", "x>y"}) {
        ASSERT_EQ(t.FindItem(parent, &rec), 1) << parent;
        EXPECT_EQ(rec.kind, Group) << parent;
        EXPECT_EQ(rec.text, "深い") << parent;  // created carrying the new row's text
    }
    EXPECT_EQ(t.ItemOfKey("x>y>z")->parent(), t.ItemOfKey("x>y"));
    EXPECT_EQ(t.ItemOfKey("x>y")->parent(), t.ItemOfKey("x"));

    // A trailing ">" names the same row; a later add updates it in place.
    QTreeWidgetItem* item = t.ItemOfKey("x>y>z");
    // An unchanged record count, the same item pointer and child index 0 show that the ">>" form
    // updated the existing row in place.
    const int records = t.RecordCount();
    ASSERT_EQ(t.AddCheck("x>y>z>>", "新しい", 0), 1);
    EXPECT_EQ(t.RecordCount(), records);
    EXPECT_EQ(t.ItemOfKey("x>y>z"), item);
    EXPECT_EQ(t.ItemOfKey("x>y")->indexOfChild(item), 0);
    ASSERT_EQ(t.FindItem("x>y>z", &rec), 1);
    EXPECT_EQ(rec.text, "新しい");
    EXPECT_EQ(rec.value, 0);

    // Letter case matters; unknown keys leave the value alone.
    ASSERT_EQ(t.AddCheck("X>Y>Z", "大文字", 1), 1);
    EXPECT_NE(t.ItemOfKey("X>Y>Z"), item);
    // Preset to 7 so that any write by a failed lookup would show.
    int v = 7;
    EXPECT_EQ(t.GetItemValue("x>y>Z", &v), 0);
    EXPECT_EQ(v, 7);

    // Rows the tree deletes leave the index, and the key can be used again.
    delete t.ItemOfKey("x>y");
    EXPECT_EQ(t.FindItem("x>y", &rec), 0);
    EXPECT_EQ(t.FindItem("x>y>z", &rec), 0);
    EXPECT_EQ(t.FindItem("x", &rec), 1);
    // The re-added key attaches under the surviving "x".
    ASSERT_EQ(t.AddRadio("x>y", "また", 1), 1);
    EXPECT_EQ(t.ItemOfKey("x>y")->parent(), t.ItemOfKey("x"));
    // QTreeWidget::clear empties the view, and the record count has to follow it down to zero.
    t.clear();
    EXPECT_EQ(t.RecordCount(), 0);
}

TEST_F(EditTreeTest, RadioSiblingsAreExclusiveOnlyAmongThemselves) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> adds;  // radios added in order under "g"
        std::vector<int> expected;                     // r1, r2, r3
    };
    // In "later one wins", r3 turning on switches r1 off: 0, 0, 1. In the last case, r1 is
    // re-added off while no sibling is on, so all three end off; nothing forces one of them on.
    const Case cases[] = {
        {"later one wins", {{"r1", 1}, {"r2", 0}, {"r3", 1}}, {0, 0, 1}},
        {"off leaves the others", {{"r1", 0}, {"r2", 1}, {"r3", 0}}, {0, 1, 0}},
        {"non-zero counts as on", {{"r1", 1}, {"r2", 7}, {"r3", 0}}, {0, 1, 0}},
        {"re-adding off turns it off", {{"r1", 1}, {"r2", 0}, {"r3", 0}, {"r1", 0}}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        CEditTree t;
        // A check sibling, and a radio under another heading, must keep value 1 whatever the
        // radios under "g" do.
        t.AddCheck("g>check", "横", 1);
        t.AddRadio("h>r1", "別の組", 1);
        for (const auto& [name, value] : c.adds) t.AddRadio(std::string("g>") + name, name, value);
        EXPECT_EQ(ValueOf(t, "g>r1"), c.expected[0]) << c.name;
        EXPECT_EQ(ValueOf(t, "g>r2"), c.expected[1]) << c.name;
        EXPECT_EQ(ValueOf(t, "g>r3"), c.expected[2]) << c.name;
        EXPECT_EQ(ValueOf(t, "g>check"), 1) << c.name;
        EXPECT_EQ(ValueOf(t, "h>r1"), 1) << c.name;
    }
}

TEST_F(EditTreeTest, ClicksToggleFromGlyphToRightEdgeAndNowhereElse) {
    struct Case {
        const char* name;
        std::string key;
        int dx;  // from the row's left edge (its indentation)
        std::vector<std::pair<std::string, int>> expected;
    };
    // The row starts more than 4 pixels from the viewport's left edge, so dx = -2 still lands
    // inside the viewport, just left of the row.
    const int indent = Row("a>check").left();
    ASSERT_GT(indent, 4);
    const int width = Row("a>check").width();
    // dx 10 hits the glyph, 40 the label, and width - 3 the right end. In the fresh fixture the
    // check is off and r1 is on.
    const Case cases[] = {
        {"label toggles a check", "a>check", 40, {{"a>check", 1}}},
        {"glyph toggles a check", "a>check", 10, {{"a>check", 1}}},
        {"far right toggles a check", "a>check", width - 3, {{"a>check", 1}}},
        {"left of the indentation", "a>check", -2, {{"a>check", 0}}},
        {"radio label turns it on", "a>r2", 40, {{"a>r1", 0}, {"a>r2", 1}, {"a>beside", 1}}},
        {"an on radio stays on", "a>r1", 40, {{"a>r1", 1}, {"a>r2", 0}}},
        {"heading changes nothing", "a", 40, {{"a>check", 0}, {"a>r1", 1}, {"a>beside", 1}}},
    };
    for (const Case& c : cases) {
        // Rebuilds the fixture for each case, so every click starts from the same values.
        SetUp();
        const QRect row = Row(c.key);
        Click(Port(), QPoint(row.left() + c.dx, row.center().y()));
        Settle();
        for (const auto& [key, value] : c.expected) EXPECT_EQ(ValueOf(*tree, key), value) << c.name << " " << key;
    }
    // Two clicks, two toggles; a double click is one.
    SetUp();
    Click(Port(), LabelPoint("a>check"));
    Click(Port(), LabelPoint("a>check"));
    EXPECT_EQ(ValueOf(*tree, "a>check"), 0);
    Click(Port(), LabelPoint("a>check"));
    Mouse(Port(), QEvent::MouseButtonDblClick, LabelPoint("a>check"));
    Mouse(Port(), QEvent::MouseButtonRelease, LabelPoint("a>check"));
    EXPECT_EQ(ValueOf(*tree, "a>check"), 1);
    EXPECT_EQ(tree->currentItem(), tree->ItemOfKey("a>check"));
}

TEST_F(EditTreeTest, SpaceDoesWhatAClickDoesAndArrowsMove) {
    Click(Port(), LabelPoint("a>check"));  // selected and on
    Click(Port(), LabelPoint("a>check"));  // and off again
    ASSERT_EQ(tree->currentItem(), tree->ItemOfKey("a>check"));
    tree->setFocus();
    // Only Space toggles: the other keys a tree knows leave the value alone.
    for (int key : {Qt::Key_Select, Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2, Qt::Key_Plus, Qt::Key_C})
        Key(tree, key);
    EXPECT_EQ(ValueOf(*tree, "a>check"), 0);
    // From the keyboard alone: the arrows walk the rows, Space acts on the
    // one reached, as a click on it would.
    struct Step {
        int key;
        const char* at;  // the row selected after the key
        std::vector<std::pair<const char*, int>> values;
    };
    // Down moves from the check to r1 and then to r2 without changing any value. Space on r2
    // switches r1 off. The last Up goes past the check to the heading "a".
    const std::vector<Step> steps = {
        {Qt::Key_Space, "a>check", {{"a>check", 1}}},
        {Qt::Key_Space, "a>check", {{"a>check", 0}}},
        {Qt::Key_Down, "a>r1", {{"a>r1", 1}, {"a>r2", 0}}},
        {Qt::Key_Down, "a>r2", {{"a>r1", 1}, {"a>r2", 0}}},
        {Qt::Key_Space, "a>r2", {{"a>r1", 0}, {"a>r2", 1}, {"a>beside", 1}}},
        {Qt::Key_Space, "a>r2", {{"a>r1", 0}, {"a>r2", 1}}},  // a radio that is on stays on
        {Qt::Key_Up, "a>r1", {{"a>r2", 1}}},
        {Qt::Key_Space, "a>r1", {{"a>r1", 1}, {"a>r2", 0}, {"a>beside", 1}}},
        {Qt::Key_Up, "a>check", {{"a>check", 0}}},
        {Qt::Key_Up, "a", {{"a>check", 0}}},
        {Qt::Key_Space, "a", {{"a>check", 0}, {"a>r1", 1}}},  // a heading holds no value
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& st = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // Space carries a space character as its text, as a real keyboard sends it; the arrows
        // carry none.
        Key(tree, st.key, st.key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        EXPECT_EQ(tree->currentItem(), tree->ItemOfKey(st.at));
        for (const auto& [key, value] : st.values) EXPECT_EQ(ValueOf(*tree, key), value) << key;
    }
    // Space on a text field opens its editor, as a click in its box does.
    tree->setCurrentItem(tree->ItemOfKey("b>plain"));
    Key(tree, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_TRUE(tree->InnerEdit()->isVisible());
    EXPECT_EQ(tree->InnerEdit()->text(), "plain");
}

TEST_F(EditTreeTest, ScreenReadersHearEachRowsLabelKindAndState) {
    // The words given here are expected in the description role for headings, checks, radios and
    // text fields, in that order.
    tree->SetKindNames("group", "check", "radio", "edit");
    Click(Port(), LabelPoint("a>check"));  // on
    tree->setCurrentItem(tree->ItemOfKey("a>r2"));
    tree->setFocus();
    Key(tree, Qt::Key_Space, QStringLiteral(" "));  // r2 on, r1 off
    struct Row {
        const char* key;
        const char* name;
        const char* kind;
        int state;  // -1 no box
    };
    // The "&C" of the label is read out as "(C)", without the ampersand. State -1 marks a row
    // without a check box.
    const std::vector<Row> rows = {
        {"a", "見出し", "group", -1},      {"a>check", "チェック(C)", "check", Qt::Checked},
        {"a>r1", "一", "radio", Qt::Unchecked}, {"a>r2", "二", "radio", Qt::Checked},
        {"a>beside", "横", "check", Qt::Checked}, {"b>plain", "plain", "edit", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        QTreeWidgetItem* item = tree->ItemOfKey(r.key);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->data(0, Qt::AccessibleTextRole).toString(), QString::fromUtf8(r.name));
        EXPECT_EQ(item->data(0, Qt::AccessibleDescriptionRole).toString(), r.kind);
        // The checkable flag must match exactly: headings and text fields must not carry it.
        EXPECT_EQ(bool(item->flags() & Qt::ItemIsUserCheckable), r.state >= 0);
        if (r.state >= 0) EXPECT_EQ(item->data(0, Qt::CheckStateRole).toInt(), r.state);
    }
}

TEST_F(EditTreeTest, AnEditIsStoredHoweverItEnds) {
    struct Case {
        const char* name;
        std::function<void(EditTreeTest&, QLineEdit&)> end;
    };
    // Each case ends the editor a different way. In the Escape case the typed text must still be
    // stored once focus leaves.
    const Case cases[] = {
        {"Enter", [](EditTreeTest& t, QLineEdit&) { Key(t.tree->InnerEdit(), Qt::Key_Return); }},
        {"Tab", [](EditTreeTest& t, QLineEdit&) { Key(t.tree->InnerEdit(), Qt::Key_Tab); }},
        {"Up", [](EditTreeTest& t, QLineEdit&) { Key(t.tree->InnerEdit(), Qt::Key_Up); }},
        {"Down", [](EditTreeTest& t, QLineEdit&) { Key(t.tree->InnerEdit(), Qt::Key_Down); }},
        {"focus elsewhere", [](EditTreeTest&, QLineEdit& o) { o.setFocus(Qt::MouseFocusReason); }},
        {"click on another row", [](EditTreeTest& t, QLineEdit&) { Click(t.Port(), t.LabelPoint("a>check")); }},
        {"wheel",
         [](EditTreeTest& t, QLineEdit&) {
             const QPoint at = t.LabelPoint("a>check");
             // An angle delta of (0, -120) is one wheel notch downward, with no pixel delta.
             QWheelEvent wheel(QPointF(at), QPointF(t.Port()->mapToGlobal(at)), QPoint(), QPoint(0, -120),
                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(t.Port(), &wheel);
         }},
        {"Escape undoes nothing",
         [](EditTreeTest& t, QLineEdit& o) {
             Key(t.tree->InnerEdit(), Qt::Key_Escape);
             o.setFocus(Qt::MouseFocusReason);
         }},
    };
    for (const Case& c : cases) {
        SetUp();
        // A click in the text box opens the inner editor over the row.
        Click(Port(), TextPoint("b>text"));
        Settle();
        CEditTreeInnerEdit* edit = tree->InnerEdit();
        ASSERT_TRUE(edit->isVisible()) << c.name;
        EXPECT_EQ(edit->text(), QStringLiteral("old")) << c.name;
        EXPECT_TRUE(CEditTree::TextBoxRect(Row("b>text"), true).contains(edit->geometry())) << c.name;
        // Selecting everything first makes the typed text replace "old".
        edit->selectAll();
        Type(edit, QStringLiteral("新値"));
        EXPECT_EQ(TextOf("b>text"), "old") << c.name << ": stored only when the edit ends";
        c.end(*this, *other);
        Settle();
        EXPECT_FALSE(edit->isVisible()) << c.name;
        EXPECT_EQ(TextOf("b>text"), "新値") << c.name;
        // The other text row must keep its value.
        EXPECT_EQ(TextOf("b>plain"), "plain") << c.name;
    }
}

// The row expected after Down is b>text, the one directly below the heading b made current here.
// Focus must be back on the tree.
TEST_F(EditTreeTest, KeysThatEndAnEditGoOnAsUsual) {
    tree->setCurrentItem(tree->ItemOfKey("b"));
    Click(Port(), TextPoint("b>text"));
    Key(tree->InnerEdit(), Qt::Key_Down);
    EXPECT_EQ(tree->currentItem(), tree->ItemOfKey("b>text"));
    EXPECT_TRUE(tree->hasFocus());
}

TEST_F(EditTreeTest, TheButtonCallsBackOnlyWhenReleasedOverIt) {
    // Press and release both land over the button, so there is one call with 42 and no editor
    // opens.
    Click(Port(), ButtonPoint("b>text"));
    EXPECT_EQ(s_calls, std::vector<int>{42});
    EXPECT_FALSE(tree->InnerEdit()->isVisible());

    // Pressed, dragged off, released elsewhere: no call.
    Mouse(Port(), QEvent::MouseButtonPress, ButtonPoint("b>text"));
    Mouse(Port(), QEvent::MouseMove, LabelPoint("a>check"));
    Mouse(Port(), QEvent::MouseButtonRelease, LabelPoint("a>check"));
    EXPECT_EQ(s_calls.size(), 1u);

    // A row without a callback has no button: that place edits its text.
    Click(Port(), ButtonPoint("b>plain"));
    EXPECT_EQ(s_calls.size(), 1u);
    EXPECT_TRUE(tree->InnerEdit()->isVisible());
}

// As the expectations trace, code 3 toggles a (collapses, then expands again), code 1 expands b,
// and code 9 is refused with 0.
TEST_F(EditTreeTest, ExpandingAndAGroupThatMustStayOpen) {
    QTreeWidgetItem* a = tree->ItemOfKey("a");
    QTreeWidgetItem* b = tree->ItemOfKey("b");
    ASSERT_TRUE(a->isExpanded());
    EXPECT_EQ(tree->ExpandItem(a, 3), 1);
    EXPECT_FALSE(a->isExpanded());
    EXPECT_EQ(tree->ExpandItem(a, 3), 1);
    EXPECT_TRUE(a->isExpanded());
    EXPECT_EQ(tree->ExpandItem(a, 9), 0);
    EXPECT_EQ(tree->ExpandItem(b, 1), 1);
    EXPECT_TRUE(b->isExpanded());  // its first child is a text field
    tree->setCurrentItem(b);
    // Left collapses a but leaves b open.
    Key(tree, Qt::Key_Left);
    EXPECT_TRUE(b->isExpanded());
    tree->setCurrentItem(a);
    Key(tree, Qt::Key_Left);
    EXPECT_FALSE(a->isExpanded());
    Key(tree, Qt::Key_Right);
    EXPECT_TRUE(a->isExpanded());

    // A double click on a heading toggles it once; on a leaf it does nothing.
    const QPoint head = LabelPoint("a");
    // Qt's full double-click sequence: with a expanded beforehand, it must end collapsed, so the
    // heading is toggled once overall.
    Mouse(Port(), QEvent::MouseButtonPress, head);
    Mouse(Port(), QEvent::MouseButtonRelease, head);
    Mouse(Port(), QEvent::MouseButtonDblClick, head);
    Mouse(Port(), QEvent::MouseButtonRelease, head);
    EXPECT_FALSE(a->isExpanded());
    // With a collapsed, the point taken from b's row rect must still map back to b.
    EXPECT_EQ(tree->ItemFromPoint(LabelPoint("b").x(), LabelPoint("b").y()), b);

    // ExpandAll opens everything and shows the first heading at the top.
    tree->resize(360, 60);
    tree->scrollToItem(tree->ItemOfKey("b>plain"));
    tree->ExpandAll();
    Settle();
    EXPECT_TRUE(a->isExpanded());
    EXPECT_EQ(tree->itemAt(QPoint(5, 2)), a);
}

// The glyph square of a row, read from what the tree paints.
QImage Glyph(CEditTree& t, const std::string& key) {
    // Converting to RGB32 makes images compare by pixels, whatever format the grab produced.
    const QRect r = CEditTree::GlyphRect(t.RowRect(t.ItemOfKey(key)));
    return t.viewport()->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
}

// True at the first pixel that differs from the background; an empty image returns false.
bool HasInk(const QImage& img, QColor background) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) != background) return true;
    return false;
}

TEST(EditTreeDrawing, BothDrawingsShowStatesLabelsAndPictures) {
    QImage glyphs[2][2];  // [classic, themed][off, on]
    for (CEditTree::Drawing drawing : {CEditTree::Drawing::Classic, CEditTree::Drawing::Themed}) {
        // The override is put back to Auto right after construction, and IsThemed still matches.
        // This shows the drawing is fixed when the tree is created, and other trees keep Auto.
        CEditTree::SetDrawingOverride(drawing);
        CEditTree t;
        CEditTree::SetDrawingOverride(CEditTree::Drawing::Auto);
        const bool themed = drawing == CEditTree::Drawing::Themed;
        EXPECT_EQ(t.IsThemed(), themed);
        // A 16 by 15 red picture for headings; a red pixel must later appear 10 pixels into the
        // heading row.
        QPixmap pic(16, 15);
        pic.fill(Qt::red);
        t.SetGroupImages({pic});
        t.SetItemHeight(22);
        t.resize(300, 300);
        t.AddGroup("g", "");
        // Both checks share one label, and both radios have none, so each off/on pair can differ
        // only in its state.
        t.AddCheck("g>off", "ラベル", 0);
        t.AddCheck("g>on", "ラベル", 1);
        t.AddRadio("g>roff", "", 0);
        t.AddRadio("g>ron", "", 1);
        t.AddEdit("g>edit", "文字", [](int) {}, 0);
        t.ExpandAll();
        t.show();
        Settle();
        // The row height has to follow SetItemHeight both ways before any pixels are read.
        EXPECT_EQ(t.RowRect(t.ItemOfKey("g>on")).height(), 22);
        t.SetItemHeight(30);
        EXPECT_EQ(t.RowRect(t.ItemOfKey("g>on")).height(), 30);
        t.SetItemHeight(22);
        const QColor base = t.palette().color(QPalette::Base);
        const QImage whole = t.viewport()->grab().toImage();

        const QImage off = Glyph(t, "g>off"), on = Glyph(t, "g>on");
        // Off and on differ for checks and for radios, and an off check differs from an off radio.
        EXPECT_NE(off, on) << themed;
        EXPECT_NE(Glyph(t, "g>roff"), Glyph(t, "g>ron")) << themed;
        EXPECT_NE(off, Glyph(t, "g>roff")) << themed;
        glyphs[themed][0] = off;
        glyphs[themed][1] = on;

        const QRect group = t.RowRect(t.ItemOfKey("g"));
        EXPECT_EQ(whole.pixelColor(group.left() + 2 + 8, group.center().y()), QColor(Qt::red));
        QRect label = CEditTree::LabelRect(t.RowRect(t.ItemOfKey("g>off")));
        EXPECT_TRUE(HasInk(t.viewport()->grab(label).toImage(), base)) << themed;
        const QRect button = CEditTree::ButtonRect(t.RowRect(t.ItemOfKey("g>edit")));
        EXPECT_TRUE(HasInk(t.viewport()->grab(button).toImage(), base)) << themed;
        // Nothing is drawn left of a row's indentation.
        const QRect row = t.RowRect(t.ItemOfKey("g>on"));
        // The strip runs from x 0 to just before the row's left edge, skipping the row's top and
        // bottom pixel lines. It must be all background colour.
        EXPECT_FALSE(HasInk(t.viewport()->grab(QRect(0, row.top() + 1, row.left() - 1, row.height() - 2)).toImage(),
                            base));
    }
    // The two drawings must paint a checked box differently, so the override really changes the
    // painting.
    EXPECT_NE(glyphs[0][1], glyphs[1][1]);
}

}  // namespace
