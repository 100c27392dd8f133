// The own controls driven headless: real events into the real widgets,
// pixels read back from what they paint.
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <vector>

#include "base/text_table.h"
#include "test_util.h"
#include "ui/controls/balloon_edit.h"
#include "ui/controls/link_button.h"
#include "ui/controls/log_list.h"
#include "ui/controls/progress_bar.h"
#include "ui/controls/visible_text.h"
#include "ui/shell_ops.h"

using namespace kelto::ui;
using kelto::GetText;

namespace {

// One captured shell request: the operation asked for and the path it was given, so a test can
// check both after a click or a menu command.
struct ShellCall {
    ShellOp op;
    std::string target;
};

// Records shell operations instead of reaching the desktop.
class ShellRecorder {
public:
    // Installs a hook that appends each request to calls, and keeps the hook that SetShellHook
    // returns as the previous one. The lambda captures this, so the recorder must stay alive while
    // events that can reach the shell are sent. The tests create one inside each loop case, so
    // calls starts empty for every case.
    ShellRecorder() {
        m_old = SetShellHook([this](ShellOp op, const std::string& t) { calls.push_back({op, t}); });
    }
    // Moves the previous hook back on destruction, so nested recorders unwind in reverse order and
    // no later request lands in a destroyed object.
    ~ShellRecorder() { SetShellHook(std::move(m_old)); }
    std::vector<ShellCall> calls;

private:
    // Hook that was in place before this recorder was built; restored by the destructor.
    ShellHook m_old;
};

// Runs the event loop three times so that work posted by show() or resize(), such as layout and
// relayout of lines, has run before a test reads geometry. One pass can post further events, so
// several are made.
void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Sends a synthetic mouse event straight to the widget, without going through the window system.
// The held-buttons mask carries the button only on press; on move and release it is empty, as
// after a real release. The global position comes from mapToGlobal, so handlers that read it see
// the same point.
void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton) {
    Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent ev(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

// A left click at pos: a press and then a release at the same place, both delivered synchronously
// before this returns.
void Click(QWidget* w, QPoint pos) {
    Mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton);
}

// Channel-wise match that ignores alpha: red, green and blue may each differ by at most tol. For
// example, (200,10,10) against (230,0,0) with tol 40 differs by 30, 10 and 10, so it counts as
// near.
bool Near(QColor a, QColor b, int tol = 40) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

// Whether some pixel of `area` in `img` is near `color`.
bool AnyPixel(const QImage& img, QRect area, QColor color, int tol = 40) {
    // Clips to the image first, so a segment rect that reaches past the painted area is never read
    // out of range. An empty intersection runs both loops zero times and gives false. QRect right
    // and bottom are inclusive, hence the <= bounds.
    area &= img.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (Near(img.pixelColor(x, y), color, tol)) return true;
    return false;
}

// Paints the widget into an image of its current size that is first filled with green. Any pixel
// the widget leaves untouched stays green, so a colour check cannot match unpainted memory by
// chance.
QImage Render(QWidget* w) {
    QImage img(w->size(), QImage::Format_RGB32);
    img.fill(Qt::green);
    w->render(&img);
    return img;
}

// Builds the QString from UTF-8 with an explicit length, so embedded NUL bytes are kept rather
// than ending the string.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Writes a one-byte file at dir/name and returns its path. The stream is a temporary, so it is
// closed and flushed at the end of the statement, before the path is used. Links need a file that
// is present; the vanished-file cases below show that clicks on a removed file do nothing.
std::string MakeFile(const kelto::test::ScratchDir& dir, const std::string& name) {
    std::string path = dir / name;
    std::ofstream(path) << "x";
    return path;
}

}  // namespace

TEST(VisibleText, ControlsAndBadBytesAreShownNeverPassedRaw) {
    struct Case {
        std::string in;
        QString out;
    } cases[] = {
        {"plain /home/a.txt", "plain /home/a.txt"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\r\n", "\\x09\\x0d\\x0a"},
        {"\x7f", "\\x7f"},
        {"日本語.txt", QString::fromUtf8("日本語.txt")},
        {"\xc2\x85", "\\u0085"},                            // C1 next line
        {"abc\xe2\x80\xaetxt.exe", "abc\\u202etxt.exe"},  // right-to-left override
        {"\xff", "\\xff"},
        {"\xc3(", "\\xc3("},                  // broken sequence
        {"\xc0\xaf", "\\xc0\\xaf"},           // overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // surrogate
        {"\xe6\x97", "\\xe6\\x97"},           // cut short at the end
        {"\xf0\x9f\x94\x91", QString::fromUtf8("\U0001F511")},
    };
    // The raw input is streamed as failure context, so the message can itself contain control
    // bytes.
    for (const Case& c : cases) EXPECT_EQ(VisibleText(c.in), c.out) << c.in;
}

// Fixture that gives the list a real size and shows it before each test, so viewport width is
// known when lines are broken. It also supplies a scratch directory for link targets.
class LogListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list.resize(420, 300);
        list.show();
        Settle();
    }
    // Segment rects are relative to their item, so the item's visual rect top-left is added to get
    // viewport coordinates for the segment's centre.
    QPoint SegmentCentre(int row, const TextSegment& s) {
        return list.visualItemRect(list.item(row)).topLeft() + s.Rect().center();
    }
    // A point on the first character of a line, which is never part of its link here.
    QPoint PlainTextPoint(int row) {
        // Point 3 px into the first text segment, halfway between its top and bottom. It lies on
        // text but is used as a spot off the link.
        const TextSegment& s = list.EntryAt(row)->textSegments[0];
        return list.visualItemRect(list.item(row)).topLeft() + QPoint(s.left + 3, (s.top + s.bottom) / 2);
    }
    // Declared before list, so it is destroyed after the list and the files still exist while the
    // list is torn down.
    kelto::test::ScratchDir dir;
    CLogList list;
};

TEST_F(LogListTest, NewestLineIsOnTopAndOwnsItsText) {
    // AddEntry inserts at row 0 and joins text and detail, so "second " plus "/x/y" reads "second
    // /x/y" and "first" moves to row 1.
    list.AddEntry("first", "", kelto::LOG_KIND_INFO);
    list.AddEntry("second ", "/x/y", kelto::LOG_KIND_PROBLEM);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.EntryAt(0)->text, "second /x/y");
    EXPECT_EQ(list.EntryAt(0)->kind, kelto::LOG_KIND_PROBLEM);
    EXPECT_EQ(list.EntryAt(1)->text, "first");
    list.setCurrentRow(1);
    EXPECT_EQ(list.SelectedText(), "first");
    // A double click names its line (the message dialog shows that one).
    int activated = -1;
    QObject::connect(&list, &CLogList::LineActivated, [&](int row) { activated = row; });
    // Centre of row 1, the older line, so the signal must report 1 and not the current row.
    const QPoint onFirst = list.visualItemRect(list.item(1)).center();
    Click(list.viewport(), onFirst);
    // A real double click arrives as press, release, double-click, release. Click supplied the
    // first two, and this event and the release below complete the sequence.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(onFirst), QPointF(list.viewport()->mapToGlobal(onFirst)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &dbl);
    Mouse(list.viewport(), QEvent::MouseButtonRelease, onFirst, Qt::LeftButton);
    EXPECT_EQ(activated, 1);
    // Enter on the current line does the same, and goes no further.
    list.setCurrentRow(0);
    // isAccepted shows the list consumed the key, so Enter does not propagate to a parent widget.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&list, &enter);
    EXPECT_EQ(activated, 0);
    EXPECT_TRUE(enter.isAccepted());
    // Removing row 0 shifts the older line up to row 0.
    list.RemoveLine(0);
    EXPECT_EQ(list.EntryAt(0)->text, "first");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // With no lines left there is no current row, and SelectedText gives an empty string.
    EXPECT_EQ(list.SelectedText(), "");
}

// A line without detail has no icon area and no link, and its text starts 1 px from the left. The
// 400-character line wraps into more than two segments, each ending inside the viewport. Joined
// back together they equal the input, so wrapping neither drops nor adds characters, and the row
// grows taller than twice the short one.
TEST_F(LogListTest, LineWithoutLinkStartsAtLeftAndGrowsWithItsText) {
    list.AddEntry("short", "", kelto::LOG_KIND_INFO);
    list.AddEntry(std::string(400, 'w'), "", kelto::LOG_KIND_INFO);
    const LogItem& shortLine = *list.EntryAt(1);
    const LogItem& longLine = *list.EntryAt(0);
    EXPECT_TRUE(shortLine.iconRect.isNull());
    EXPECT_TRUE(shortLine.linkSegments.empty());
    EXPECT_TRUE(shortLine.detail.empty());
    ASSERT_EQ(shortLine.textSegments.size(), 1u);
    EXPECT_EQ(shortLine.textSegments[0].left, 1);
    ASSERT_GT(longLine.textSegments.size(), 2u);
    QString joined;
    for (const TextSegment& s : longLine.textSegments) {
        EXPECT_LE(s.right, list.viewport()->width());
        joined += s.text;
    }
    EXPECT_EQ(joined, QString(400, 'w'));
    EXPECT_GT(list.visualItemRect(list.item(0)).height(), 2 * list.visualItemRect(list.item(1)).height());
}

TEST_F(LogListTest, LinesBreakBetweenWordsAndPathsAfterASlash) {
    // A line never ends inside a word; in a path it ends after a "/" (a
    // part wider than the whole line is the only thing cut).
    const std::string path = "/home/someone/Documents/projects/quarterly/report-final.txt";
    struct Case {
        std::string text, detail;
        bool words;  // every break lies between words or after "/"
    };
    const std::vector<Case> cases = {
        {"The file was encrypted, but the original file could not be deleted.", "", true},
        {"An error occurred, so the automatic exit was cancelled", "", true},
        {"Files were dropped. ", path, true},
        {"ファイルの暗号化は終了しました。ファイルがドラッグされました。", "", false},
        {"ファイルがドラッグされました。ファイルがドラッグされました。", path, false},
    };
    // Seven widths from 150 to 330 px, so each text is broken at several different places.
    for (const Case& c : cases) {
        for (int width = 150; width <= 330; width += 30) {
            SCOPED_TRACE(c.text + " at " + std::to_string(width));
            list.resize(width, 300);
            Settle();
            list.AddEntry(c.text, c.detail, kelto::LOG_KIND_INFO);
            const LogItem& e = *list.EntryAt(0);
            ASSERT_GE(e.textSegments.size(), 2u);
            QString joined;
            for (const TextSegment& s : e.textSegments) {
                EXPECT_LE(s.right, list.viewport()->width() + 1) << s.text.toStdString();
                joined += s.text;
            }
            EXPECT_EQ(joined, Q(c.text + c.detail));
            // Index, in QString units, at which the detail starts in the joined text.
            const int pathStart = static_cast<int>(Q(c.text).size());
            int at = 0;
            // Checks every break, that is the end of each segment except the last, with at
            // counting characters up to that break.
            for (size_t i = 0; i + 1 < e.textSegments.size(); ++i) {
                const QString& line = e.textSegments[i].text;
                at += static_cast<int>(line.size());
                const QChar last = line.back(), next = e.textSegments[i + 1].text.front();
                const std::string where = "\"" + line.toStdString() + "\" | \"" +
                                          e.textSegments[i + 1].text.toStdString() + "\"";
                // Once a break falls beyond the first character of the detail it must come right
                // after a "/". For "Files were dropped. " the detail starts at 20, so every break
                // at 22 or later must end in "/". Breaks in text are checked only for the word
                // cases; the Japanese cases check only the path rule.
                if (!c.detail.empty() && at > pathStart + 1) EXPECT_EQ(last, '/') << "breaks in a name: " << where;
                else if (c.words) EXPECT_TRUE(last.isSpace() || !next.isLetterOrNumber()) << "breaks in a word: " << where;
            }
            // Clears between rounds so EntryAt(0) is always the line just added at the current
            // width.
            list.Clear();
        }
    }
}

// With detail present, the line reserves a 32x32 icon at (1,1)-(32,32) and its text starts at 35.
// The link covers the first copy of the path in the text, and its first segment is on the same
// visual line as the text.
TEST_F(LogListTest, LinkCoversFirstOccurrenceOfDetailAndHasIconPlace) {
    const std::string path = MakeFile(dir, "f.txt");
    list.AddEntry("A " + path + " B ", path, kelto::LOG_KIND_INFO);
    const LogItem& e = *list.EntryAt(0);
    EXPECT_EQ(e.detail, path);
    EXPECT_EQ(e.iconRect, QRect(QPoint(1, 1), QPoint(32, 32)));
    ASSERT_FALSE(e.linkSegments.empty());
    QString linked;
    for (const TextSegment& s : e.linkSegments) linked += s.text;
    EXPECT_EQ(linked, QString::fromStdString(path));
    EXPECT_EQ(e.textSegments[0].left, 35);
    // The link starts right after "A ", not at the second occurrence.
    EXPECT_NEAR(e.linkSegments[0].left, 35 + QFontMetrics(list.font()).horizontalAdvance("A "), 2);
    EXPECT_EQ(e.linkSegments[0].top, e.textSegments[0].top);
    // The whole icon fits in the line.
    EXPECT_GE(list.visualItemRect(list.item(0)).height(), 34);
}

TEST_F(LogListTest, ControlCharactersInTextAndPathAreDrawnVisibly) {
    // The file name itself contains an escape sequence and a carriage return, so the link text
    // comes from a real path.
    const std::string path = MakeFile(dir, "evil\x1b[31m\r.txt");
    list.AddEntry("msg\x07\x1b]0;title\x07 ", path, kelto::LOG_KIND_PROBLEM);
    const LogItem& e = *list.EntryAt(0);
    // The detail keeps the raw path for shell requests; only the drawn segments are escaped.
    EXPECT_EQ(e.detail, path);
    QString shown, linked;
    for (const TextSegment& s : e.textSegments) shown += s.text;
    for (const TextSegment& s : e.linkSegments) linked += s.text;
    // Every drawn character is at or above 0x20 and is not DEL, across both the text and the link.
    for (QChar c : shown + linked) EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() != 0x7f) << int(c.unicode());
    EXPECT_TRUE(shown.contains("msg\\x07\\x1b]0;title\\x07 "));
    EXPECT_TRUE(linked.endsWith("evil\\x1b[31m\\x0d.txt"));
}

TEST_F(LogListTest, WrappedLinkIsOneTargetOnEveryLine) {
    // At 200 px the 64-character file name cannot fit on one line, so the link wraps into several
    // segments.
    list.resize(200, 300);
    Settle();
    const std::string path = MakeFile(dir, std::string(60, 'n') + ".txt");
    list.AddEntry("暗号化しました。", path, kelto::LOG_KIND_INFO);
    // The second entry moves the linked line to row 1 and gives a plain row 0 to move the pointer
    // onto.
    list.AddEntry("other", "", kelto::LOG_KIND_INFO);
    const LogItem e = *list.EntryAt(1);
    ASSERT_GE(e.linkSegments.size(), 2u);
    for (const TextSegment& s : e.linkSegments) {
        SCOPED_TRACE(s.text.toStdString());
        // A fresh recorder per segment, so each click must produce exactly one request.
        ShellRecorder rec;
        const QPoint at = SegmentCentre(1, s);
        Mouse(list.viewport(), QEvent::MouseMove, at);
        EXPECT_EQ(list.HoveredLine(), 1);
        Click(list.viewport(), at);
        ASSERT_EQ(rec.calls.size(), 1u);
        // A left click on any part of a wrapped link asks for ShowProperties on the raw detail
        // path.
        EXPECT_EQ(rec.calls[0].op, ShellOp::ShowProperties);
        EXPECT_EQ(rec.calls[0].target, path);
        // Leaving the link ends the hover.
        Mouse(list.viewport(), QEvent::MouseMove, SegmentCentre(0, list.EntryAt(0)->textSegments[0]));
        // -1 means no line is hovered.
        EXPECT_EQ(list.HoveredLine(), -1);
    }
}

TEST_F(LogListTest, ClickOffTheLinkOrOnAVanishedFileOpensNothing) {
    const std::string path = MakeFile(dir, "gone.txt");
    list.AddEntry("消えた ", path, kelto::LOG_KIND_INFO);
    ShellRecorder rec;
    // The first click is on plain text of an existing file, the second on the link after the file
    // is removed; neither may reach the shell.
    Click(list.viewport(), PlainTextPoint(0));
    EXPECT_TRUE(rec.calls.empty());
    std::remove(path.c_str());
    Click(list.viewport(), SegmentCentre(0, list.EntryAt(0)->linkSegments[0]));
    EXPECT_TRUE(rec.calls.empty());
}

// Hovering the link records row 0; removing that line must reset the hover to -1. The later move
// and render then run with no stale index into the list.
TEST_F(LogListTest, HoveredLineThatIsDeletedLeavesNoDanglingHover) {
    const std::string path = MakeFile(dir, "h.txt");
    list.AddEntry("x ", path, kelto::LOG_KIND_INFO);
    Mouse(list.viewport(), QEvent::MouseMove, SegmentCentre(0, list.EntryAt(0)->linkSegments[0]));
    ASSERT_EQ(list.HoveredLine(), 0);
    list.RemoveLine(0);
    EXPECT_EQ(list.HoveredLine(), -1);
    Mouse(list.viewport(), QEvent::MouseMove, QPoint(5, 5));
    Render(&list);
}

TEST_F(LogListTest, RightClickOnLinkOpensOurMenuAndItsCommandsReachTheShell) {
    const std::string path = MakeFile(dir, "menu.txt");
    list.AddEntry("右 ", path, kelto::LOG_KIND_INFO);
    const QPoint at = SegmentCentre(0, list.EntryAt(0)->linkSegments[0]);
    struct Case {
        const char* item;
        ShellOp op;
    } cases[] = {{kMenuOpen, ShellOp::OpenPath},
                 {kMenuShowInFolder, ShellOp::ShowInFolder},
                 {kMenuProperties, ShellOp::ShowProperties},
                 {kMenuCopyPath, ShellOp::CopyPath}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        ShellRecorder rec;
        QStringList seen;
        // sendEvent with a context-menu event runs the menu modally and does not return until the
        // menu closes, so this timer, set up first, inspects the open popup. It records every
        // label that is not a separator, triggers the one matching this case and closes the menu.
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) seen << a->text();
            for (QAction* a : menu->actions())
                if (a->text() == QString::fromUtf8(GetText(c.item))) a->trigger();
            menu->close();
        });
        // Backup timer: if the first one found no menu, this closes whatever popup is open, so
        // sendEvent returns.
        QTimer::singleShot(3000, [] {  // never hang on a menu that was not found
            if (QWidget* w = QApplication::activePopupWidget()) w->close();
        });
        QContextMenuEvent ev(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &ev);
        // The menu must offer exactly these four commands, in this order, each labelled with the
        // text GetText gives for its key.
        EXPECT_EQ(seen, (QStringList{QString::fromUtf8(GetText(kMenuOpen)), QString::fromUtf8(GetText(kMenuShowInFolder)),
                               QString::fromUtf8(GetText(kMenuProperties)), QString::fromUtf8(GetText(kMenuCopyPath))}));
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].op, c.op);
        EXPECT_EQ(rec.calls[0].target, path);
    }
}

TEST_F(LogListTest, RightClickOffLinkFromKeyboardOrOnDeletedFileOpensNoMenu) {
    const std::string path = MakeFile(dir, "k.txt");
    list.AddEntry("鍵 ", path, kelto::LOG_KIND_INFO);
    const QPoint link = SegmentCentre(0, list.EntryAt(0)->linkSegments[0]);
    const QPoint plain = PlainTextPoint(0);
    bool menuSeen = false;
    // Schedules a check 50 ms later that notes any open popup and closes it, so a wrongly opened
    // menu cannot block the test.
    auto probe = [&] {
        QTimer::singleShot(50, [&] {
            if (QWidget* w = QApplication::activePopupWidget()) {
                menuSeen = true;
                w->close();
            }
        });
    };
    struct Case {
        const char* name;
        QContextMenuEvent::Reason reason;
        QPoint at;
        bool deleteFirst;
    } cases[] = {{"plain text", QContextMenuEvent::Mouse, plain, false},
                 {"keyboard", QContextMenuEvent::Keyboard, link, false},
                 {"deleted file", QContextMenuEvent::Mouse, link, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removal is permanent, so the deleted-file case must stay last in the table.
        if (c.deleteFirst) std::remove(path.c_str());
        menuSeen = false;
        probe();
        QContextMenuEvent ev(c.reason, c.at, list.viewport()->mapToGlobal(c.at));
        QApplication::sendEvent(list.viewport(), &ev);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 150) QApplication::processEvents();
        EXPECT_FALSE(menuSeen);
    }
}

// PaintLine draws a line straight into an image. The pixel at x=390 lies past the short text, so
// it shows the background. Each case pairs kind and selection with the expected background and
// whether error-coloured text must appear.
TEST_F(LogListTest, ProblemLinesAreErrorColouredAndSelectedOnesOnErrorBackground) {
    const QColor highlight = list.palette().color(QPalette::Highlight);
    const QColor base = list.palette().color(QPalette::Base);
    struct Case {
        int kind;
        bool selected;
        QColor back;
        bool errorText;
    } cases[] = {{kelto::LOG_KIND_PROBLEM, false, base, true},
                 {kelto::LOG_KIND_INFO, false, base, false},
                 {kelto::LOG_KIND_PROBLEM, true, CLogList::kErrorColor, false},
                 {kelto::LOG_KIND_INFO, true, highlight, false}};
    for (const Case& c : cases) {
        // Combines kind and selection into one number for the trace.
        SCOPED_TRACE(c.kind * 10 + c.selected);
        list.Clear();
        list.AddEntry("WWWWWWWW MMMMMMMM", "", c.kind);
        const LogItem& e = *list.EntryAt(0);
        const QRect row(0, 0, 400, 30);
        QImage img(row.size(), QImage::Format_RGB32);
        img.fill(Qt::green);
        {
            QPainter p(&img);
            list.PaintLine(p, row, e, c.selected, false);
        }
        EXPECT_EQ(img.pixelColor(390, 10), c.back);
        QRect text = e.textSegments[0].Rect();
        // Selected problem lines sit on the error colour, so the text check there is forced false;
        // only unselected problem lines must show error-coloured text pixels.
        EXPECT_EQ(AnyPixel(img, text, CLogList::kErrorColor, 10) && !c.selected, c.errorText);
    }
}

TEST_F(LogListTest, LinkIsDrawnInLinkColourAndInHoverColourWhenHovered) {
    const std::string path = MakeFile(dir, "colour.txt");
    list.AddEntry("c ", path, kelto::LOG_KIND_INFO);
    const LogItem& e = *list.EntryAt(0);
    // The link rect holds only the hover colour when hovered and only the normal link colour
    // otherwise, within tolerance 30.
    for (bool hovered : {false, true}) {
        QImage img(QSize(400, 40), QImage::Format_RGB32);
        img.fill(Qt::green);
        {
            QPainter p(&img);
            list.PaintLine(p, img.rect(), e, false, hovered);
        }
        const QRect link = e.linkSegments[0].Rect();
        EXPECT_EQ(AnyPixel(img, link, CLogList::kHoverLinkColor, 30), hovered);
        EXPECT_EQ(AnyPixel(img, link, CLogList::kLinkColor, 30), !hovered);
    }
}

TEST_F(LogListTest, LinesAreBrokenAgainWhenTheListWidens) {
    // Lines added while the list was still narrow (e.g. hidden) follow its width.
    list.resize(120, 300);
    Settle();
    // At 120 px the 80 characters wrap into several segments.
    list.AddEntry(std::string(80, 'a'), "", kelto::LOG_KIND_INFO);
    const size_t narrow = list.EntryAt(0)->textSegments.size();
    list.resize(700, 300);
    Settle();
    // After widening to 700 px and settling, the same entry is broken again into one segment.
    EXPECT_LT(list.EntryAt(0)->textSegments.size(), narrow);
    EXPECT_EQ(list.EntryAt(0)->textSegments.size(), 1u);
}

// Every case agrees with left + floor((right - left) * (pos - min) / (max - min)), clamped to
// [left, right], and with left whenever max <= min. For example, 50 of 0..200 over 101 px gives
// 25.25, so 25, and 35 with left 10. MAX-1 of 0..MAX gives 999, not 1000. MIN..MAX spans more than
// int64 can hold, yet 0 lands at 500.
TEST(ProgressBar, FilledEdgeFollowsValuesSafelyAcrossThe64BitRange) {
    constexpr int64_t MAX = INT64_MAX, MIN = INT64_MIN;
    struct Case {
        int left, right;
        int64_t min, pos, max;
        int edge;
    } cases[] = {
        {0, 101, 0, 50, 200, 25},
        {10, 111, 0, 50, 200, 35},
        {0, 100, 0, 0, 0, 0},      // empty range
        {0, 100, 5, 7, 5, 0},      // zero range
        {0, 100, 9, 7, 5, 0},      // negative range
        {0, 100, 10, 3, 20, 0},    // below the minimum
        {0, 100, 0, 300, 200, 100},  // beyond the maximum: full, never more
        {0, 1000, MIN, 0, MAX, 500},
        {0, 1000, MIN, MAX, MAX, 1000},
        {0, 1000, MIN, MIN, MAX, 0},
        {0, 1000, 0, MAX - 1, MAX, 999},  // not yet done is never drawn full
        {0, 1000, MAX - 1000, MAX - 500, MAX, 500},
        {0, 1000, MIN, MIN + 1, MIN + 4, 250},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CProgressBar::FilledEdge(c.left, c.right, c.min, c.pos, c.max), c.edge)
            << c.min << " " << c.pos << " " << c.max;
    }
}

TEST(ProgressBar, PaintsTheFillAndSplitsTheTextColourAtItsEdge) {
    CProgressBar bar;
    // The frame is added on both sides so the contents are exactly 101 px wide, matching the first
    // FilledEdge case.
    bar.resize(101 + 2 * bar.frameWidth(), 24);
    const QRect r = bar.contentsRect();
    ASSERT_EQ(r.width(), 101);
    const QColor fill = bar.palette().color(QPalette::Highlight);
    const QColor rest = bar.palette().color(QPalette::Light);
    const int y = r.top() + 1;  // above the text

    bar.SetValues(0, 50, 200);
    QImage img = Render(&bar);
    // 50 of 200 over 101 px gives edge 25, so offset 24 is the last filled pixel and offset 25 is
    // the first one in the rest colour.
    EXPECT_EQ(img.pixelColor(r.left() + 24, y), fill);
    EXPECT_EQ(img.pixelColor(r.left() + 25, y), rest);

    bar.SetValues(INT64_MIN, INT64_MAX, INT64_MAX);
    img = Render(&bar);
    EXPECT_EQ(img.pixelColor(r.right(), y), fill);

    // Text over both parts: white where filled, black elsewhere, never mixed up.
    bar.resize(400, 40);
    bar.setText(QString(40, 'M'));
    bar.SetValues(0, 1, 2);
    img = Render(&bar);
    const QRect in = bar.contentsRect();
    // right is given as left + width, one past the last pixel, the same convention as right = 101
    // for the 101 px case.
    const int edge = CProgressBar::FilledEdge(in.left(), in.left() + in.width(), 0, 1, 2);
    const QRect filledPart(in.left(), in.top(), edge - in.left(), in.height());
    const QRect restPart(edge, in.top(), in.right() - edge + 1, in.height());
    EXPECT_TRUE(AnyPixel(img, filledPart, Qt::white, 20));
    EXPECT_FALSE(AnyPixel(img, filledPart, Qt::black, 60));
    EXPECT_TRUE(AnyPixel(img, restPart, Qt::black, 60));
    // Painting split colours must not alter the stored text.
    EXPECT_EQ(bar.text(), QString(40, 'M'));
}

TEST(LinkButton, DrawsEachStateInItsColour) {
    CLinkButton button("creator@example.org");
    button.resize(button.sizeHint());
    button.show();
    Settle();
    const QRect all = button.rect();
    struct Case {
        const char* name;
        bool hover, down;
        QColor color;
    } cases[] = {{"normal", false, false, CLinkButton::kNormalColor},
                 {"hover", true, false, CLinkButton::kHoverColor},
                 {"pressed", true, true, CLinkButton::kPressedColor}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leave first clears any hover from the previous case; a move then sets it and setDown
        // sets the pressed state.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        if (c.hover) Mouse(&button, QEvent::MouseMove, all.center());
        button.setDown(c.down);
        EXPECT_EQ(button.IsHovered(), c.hover);
        QImage img = Render(&button);
        // Each render must hold its own colour and none of the other two within tolerance 12,
        // which also requires the three colours to differ by more than that.
        for (const Case& other : cases)
            EXPECT_EQ(AnyPixel(img, all, other.color, 12), other.color == c.color) << other.name;
        button.setDown(false);
    }
}

TEST(LinkButton, HoverEndsShortlyAfterThePointerHasGone) {
    CLinkButton button("maker");
    button.resize(button.sizeHint());
    button.show();
    Settle();
    Mouse(&button, QEvent::MouseMove, button.rect().center());
    ASSERT_TRUE(button.IsHovered());
    // No leave event arrives (a popup took the pointer); the timer notices.
    QCursor::setPos(button.mapToGlobal(QPoint(500, 500)));
    QElapsedTimer t;
    t.start();
    while (button.IsHovered() && t.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(button.IsHovered());
}

TEST(BalloonEdit, TypingShowsTheTipAtTheBoxAndLeavingHidesIt) {
    QWidget window;
    window.setGeometry(300, 300, 300, 120);
    auto* edit = new CBalloonEdit(&window);
    auto* other = new QLineEdit(&window);
    edit->setGeometry(20, 60, 200, 24);
    other->setGeometry(20, 90, 200, 24);
    window.show();
    edit->setFocus();
    Settle();
    EXPECT_FALSE(edit->IsBalloonShown());

    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(edit, &key);
    EXPECT_EQ(edit->text(), "a");
    ASSERT_TRUE(edit->IsBalloonShown());
    // The tip must sit directly above the box, with its bottom one pixel above the corner, or with
    // its top at the box's top, and within 20 px horizontally of its left edge.
    const QPoint corner = edit->mapToGlobal(QPoint(0, 0));
    const QRect tip = edit->Balloon()->geometry();
    EXPECT_TRUE(tip.bottom() + 1 == corner.y() || tip.top() == corner.y()) << tip.top() << " " << corner.y();
    EXPECT_LE(std::abs(tip.left() - corner.x()), 20);
    EXPECT_EQ(edit->TipText(), "This is help");

    // Keys that type nothing leave a hidden tip hidden.
    edit->HideBalloon();
    // The key's text is empty, so nothing is typed and the tip stays hidden.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, "");
    QApplication::sendEvent(edit, &shift);
    EXPECT_FALSE(edit->IsBalloonShown());

    QApplication::sendEvent(edit, &key);
    ASSERT_TRUE(edit->IsBalloonShown());
    // Losing focus hides the tip; hiding the box itself hides it as well.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &out);
    EXPECT_FALSE(edit->IsBalloonShown());

    QApplication::sendEvent(edit, &key);
    ASSERT_TRUE(edit->IsBalloonShown());
    edit->hide();
    EXPECT_FALSE(edit->IsBalloonShown());
}

TEST(BalloonEdit, MaskShowsStarsAndKeepsTheText) {
    CBalloonEdit edit;
    edit.setText("pässword");
    edit.SetMasked(true);
    // One star per character: the string is 8 characters but 9 UTF-8 bytes, and 8 stars are
    // expected.
    EXPECT_EQ(edit.displayText(), QString(8, '*'));
    EXPECT_EQ(edit.text(), QString::fromUtf8("pässword"));
    edit.SetMasked(false);
    EXPECT_EQ(edit.displayText(), QString::fromUtf8("pässword"));
}

// None of the three calls may reach the hook for a path that does not exist, and the menu call
// must not leave a popup open.
TEST(ShellOps, NothingReachesTheDesktopForAPathThatIsNotThere) {
    kelto::test::ScratchDir dir;
    ShellRecorder rec;
    const std::string missing = dir / "missing.txt";
    ShowProperties(missing);
    ShowInFolder(missing);
    ShowShellMenu(missing, QPoint(10, 10), nullptr);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(ShellOps, WithoutASessionBusPropertiesReturnsAtOnce) {
    kelto::test::ScratchDir dir;
    const std::string path = MakeFile(dir, "p.txt");
    const QByteArray oldAddr = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // With no bus address and the runtime directory pointed at an empty scratch directory, there
    // is no session bus to find, and ShowProperties must give up within a second.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.path()));
    QElapsedTimer t;
    t.start();
    ShowProperties(path);
    EXPECT_LT(t.elapsed(), 1000);
    // Restores the environment: isNull tells a variable that was unset from one that was set to
    // empty, so each is returned to its earlier state.
    if (!oldAddr.isNull()) qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddr);
    if (oldRuntime.isNull()) qunsetenv("XDG_RUNTIME_DIR");
    else qputenv("XDG_RUNTIME_DIR", oldRuntime);
}
