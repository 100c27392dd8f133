// Pictures of the settings sheet in both drawings, and of the tree's
// text-field rows.
#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/main_app.h"
#include "base/text_table.h"
#include "platform/fault.h"
#include "screenshots.h"
#include "test_util.h"
#include "ui/dialogs/set_sheet.h"
#include "ui/edit_tree_clicks.h"

using namespace kelto;
using namespace kelto::ui;

namespace {

// A host whose two callbacks do nothing, so a settings page can be built without a main window.
class NoHost : public ISettingsHost {
public:
    void SetConfirm(bool) override {}
    void SetPasswordMask(bool) override {}
};

TEST(SetSheetScreenshot, BothDrawings) {
    const QString out = test::ScreenshotDir();
    test::ScratchDir dir;
    fault::SetDataHome(dir / "data");
    fault::Inject(fault::Op::RunTool, "*");
    TextTable().SetBuiltInTexts();
    NoHost host;
    Settings settings;
    settings.Rand = 1;
    settings.AliasWrite = 1;
    // Runs twice, once per drawing. Each pass writes the sheet picture under the given name and
    // the rows picture under the same name with "edit_rows_" in front.
    for (auto [drawing, name] : {std::pair{CEditTree::Drawing::Themed, "settings_themed.png"},
                                 std::pair{CEditTree::Drawing::Classic, "settings_classic.png"}}) {
        // The override is held only while the sheet and its page are built, then set back to Auto.
        // This shows the drawing is chosen when each tree is constructed, and later trees are left
        // unaffected.
        CEditTree::SetDrawingOverride(drawing);
        CSetSheet sheet(QString::fromStdString(GetText("set_title")));
        auto* page = new CSetMainDlg(settings, host);
        sheet.AddPage(page, QString::fromStdString(GetText("set_main")));
        CEditTree::SetDrawingOverride(CEditTree::Drawing::Auto);
        sheet.show();
        sheet.resize(sheet.sizeHint());  // every row, whatever the screen
        QApplication::processEvents();
        ClickRow(page->Tree(), "pass>use");  // selected, with its focus rectangle
        QApplication::processEvents();
        EXPECT_TRUE(sheet.grab().save(out + "/" + name));
        // The sheet is closed before the next pass builds another one.
        sheet.reject();

        // The text-field rows the sheet does not use, one with its button pressed.
        CEditTree::SetDrawingOverride(drawing);
        CEditTree tree;
        CEditTree::SetDrawingOverride(CEditTree::Drawing::Auto);
        // It uses the same group picture and row height as the settings page, so these rows match
        // the sheet's.
        tree.SetGroupImages({CSetMainDlg::FolderPicture()});
        tree.SetItemHeight(CSetMainDlg::kItemHeight);
        tree.AddGroup("f", "フォルダー");
        // Keys nest under the group with ">". The path row gets a callback and is the row whose
        // button is pressed below. The name row has none.
        tree.AddEdit("f>path", "/home/user/文書", [](int) {}, 0);
        tree.AddEdit("f>name", "名前だけ");
        tree.AddCheck("f>check", "チェック(&C)", 1);
        tree.ExpandAll();
        tree.resize(320, 120);
        tree.show();
        QApplication::processEvents();
        // The point is the centre of the button of the "f>path" row, taken from its row rectangle.
        const QRect button = CEditTree::ButtonRect(tree.RowRect(tree.ItemOfKey("f>path")));
        const QPoint at = button.center();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(tree.viewport()->mapToGlobal(at)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The press goes to the viewport with both local and global positions. The picture is
        // taken while the button is still held, so it looks pressed.
        QApplication::sendEvent(tree.viewport(), &press);
        QApplication::processEvents();
        EXPECT_TRUE(tree.grab().save(out + "/edit_rows_" + name));
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(tree.viewport()->mapToGlobal(at)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // The release is sent after the grab, so the tree is not left mid-press when it is
        // destroyed at the end of the pass.
        QApplication::sendEvent(tree.viewport(), &release);
    }
}

}  // namespace
