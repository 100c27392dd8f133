#include "base/file_errors.h"

#include <iterator>

namespace kelto {
namespace {

// Indexed by CFileException's causes.
const char* const kFileErrorTexts[] = {
    "",
    "未定義エラー",
    "ファイル未定義",
    "不正パス",
    "開いているファイル数の超過",
    "ファイル アクセス禁止",
    "不正ファイル ハンドル使用",
    "作業中の現在のフォルダの削除不可",
    "フォルダ 容量不足",
    "ファイル ポインタ設定エラー",
    "ハードウェア エラー",
    "SHARE.EXE が読み込まれていない、または共有領域ロック済み",
    "ロック済み領域のロック要求",
    "ディスク 容量不足",
    "ファイルの終わりに到達",
};

}  // namespace

int FileErrorText(int cause, std::string& out) {
    if (cause < 0 || cause >= static_cast<int>(std::size(kFileErrorTexts))) return 0;
    out = kFileErrorTexts[cause];
    return 1;
}

}  // namespace kelto
