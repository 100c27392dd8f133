/*
 * A process-wide table from keys to the texts of the user interface. Load fills it in three
 * layers, each overriding the one before: the built-in Japanese texts, then "ZenN" values from the
 * user store read in order until the first gap or unusable value, then a language file of key=text
 * lines. SaveToRegistry writes the whole map back as numbered values in one batch, and
 * DeleteFromRegistry removes them and clears the table. GetText returns the key itself for an
 * unknown key. ParseText and TrimTextField cut the language file's lines apart in place.
 */
#include "base/text_table.h"

#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "platform/user_store.h"

namespace kelto {
namespace {

// The texts Load starts from. A later SetText for the same key replaces the text, so stored values
// and the language file win over these.
const TextEntry kBuiltIn[] = {
    {"kelto_name", "Kelto"},
    {"kelto_ext", ".cpy"},
    {"kelto_regionalization_by", "anonymous"},
    {"kelto_regionalization_by_url", "https://kelto.example.org/translation/"},
    {"kelto_regionalization_by_email", "translator@kelto.example.org"},
    {"kelto_site", "KELTO のサイトです。"},
    {"kelto_site_url", "https://kelto.example.org/"},
    {"set_title", "設定"},
    {"set_main", "基本動作"},
    {"set_main_security", "セキュリティ"},
    {"set_main_view", "表示"},
    {"set_main_password", "パスワード"},
    {"menu_set", "設定(&S)"},
    {"menu_exit", "終了(&X)"},
    {"message_cryption_started", "暗号化-復号化を開始します"},
    {"message_cryption_canceled", "ファイルの暗号化-復号化を中止します。"},
    {"message_cryption_finished", "ファイルの暗号化-復号化は終了しました。"},
    {"menu_password_hash", "前回のパスワードと確認する(&R)"},
    {"message_password_hash", "前回と違うパスワードです、暗号化を行いますか？"},
    {"error_encryption_remove", "ファイルの暗号化は成功しましたが、元のファイルを削除することができませんでした。"},
    {"error_auto_exit", "エラーが発生したため、自動終了はキャンセルされました"},
    {"kelto_goodbye", "自動終了します"},
    {"menu_auto_exit", "自動終了する(&X)"},
    {"menu_sendto", "メニューの送るに追加(&S)"},
    {"menu_ext", "拡張子の関連付け(&E)"},
    {"link_comment", "暗号化データ"},
    {"link_title", "暗号化(Kelto)"},
    {"error_directory_system", "システムディレクトリ自体を暗号化することは出来ません。"},
    {"error_directory_systemroot", "システムルートディレクトリ自体を暗号化することは出来ません。"},
    {"error_directory_windows", "ウインドウズディレクトリ自体を暗号化することは出来ません。"},
    {"menu_write_readonly", "読み取り属性も暗号化する"},
    {"message_file_attributes_failed", "ファイル属性を変更することができませんでした。"},
    {"menu_password_mask", "パスワードにマスクをかける(&M)"},
    {"message_drop", "ファイルがドラッグされました。ドラッグしたファイルのみが暗号化、並びに復号化されます。"},
    {"language", "Japanese"},
    {"font_name", "ＭＳ　ゴシック"},
    {"button_cipher", "暗号化"},
    {"button_decipher", "復号化"},
    {"button_encryption_stop", "中止"},
    {"button_decryption_stop", "中止"},
    {"button_okay", "OK"},
    {"button_cancel", "Cancel"},
    {"button_kelto", "GO !"},
    {"button_text_copy", "Copy"},
    {"status_run", "実行状況"},
    {"please_input_password", "パスワードを入力してください。"},
    {"used", "Keltoをご使用になられた場合に作成されます。"},
    {"password_miss", "パスワードが一致しませんでした。"},
    {"decipher_upbox_input", "復号化時には上部で入力されたパスワードが有効になります。下部で入力されたパスワードは復号化時には使用されません。"},
    {"log_max", "ログが200件以上なのでログを初期化しました。"},
    {"counter_max", "カウンタが1000件以上なのでカウンタを初期化しました。"},
    {"menu_write_random", "ファイル削除する場合ランダム値を書き込む(&R)"},
    {"menu_write_zero", "ファイル削除する場合ゼロ値を書き込む(&Z)"},
    {"menu_view_directory", "フォルダの表示(&F)"},
    {"menu_again_password", "パスワードの再度確認(&P)"},
    {"menu_about", "バージョン情報(&A)"},
    {"message", "Msg"},
    {"message_encryption_started", "暗号化を開始します。"},
    {"message_decryption_started", "復号化を開始します。"},
    {"message_problem_analysis", "問題があるファイルがあれば表示します。"},
    {"message_encryption_canceled", "ファイルの暗号化を中止します。"},
    {"message_decryption_canceled", "ファイルの復号化を中止します。"},
    {"message_encryption_finished", "ファイルの暗号化は終了しました。"},
    {"message_decryption_finished", "ファイルの復号化は終了しました。"},
    {"message_file_seek_failed", "ファイルの検索が失敗しました。"},
    {"message_file_open_failed", "ファイルを開く事ができません。ファイルの属性を調べてください。"},
    {"message_file_create_failed", "作成する事がができません。フォルダの属性を調べてください。"},
    {"error", "Err"},
    {"error_safety_check", "「暗号化－復号化」安全確認チェックプログラムにエラーが発生しました。"},
    {"error_max_path", "ファイルパスが256文字をオーバーしました。"},
    {"error_word", "不正文字を検出しました。"},
    {"error_read_file", "ファイルの読み込みに失敗しました。"},
    {"error_kelto_format", "このファイルは、Keltoフォーマットではありません。"},
    {"error_password_missing", "パスワードが間違っています。"},
    {"error_get_decryption_filename", "復号化ファイル名の取得に失敗しました。"},
    {"error_same_filename", "同じ名前のファイルがあります。上書きすることはできません。"},
    {"error_broken_kelto_format", "Keltoフォーマットファイルが壊れています。"},
    {"error_file_status", "ファイルステータスの設定に失敗しました。"},
    {"error_create_file", "ファイルを作成するのに失敗しました。"},
    {"error_open_encrypted_file", "暗号化ファイルを開くのに失敗しました。"},
    {"error_create_decrypted_file", "復号化ファイルを作成するのに失敗しました。"},
    {"error_encrypted_temp_move", "暗号化は成功しましたが、暗号化テンポラリファイルの移動に失敗しました。"},
    {"error_encrypted_source_remove", "暗号化は成功しましたが復号化ファイルの削除に失敗しました。"},
    {"error_encrypted_temp_remove", "暗号化は成功しましたが暗号化テンポラリファイルの削除に失敗しました。"},
    {"error_plain_temp_remove", "暗号化は成功しましたが復号化テンポラリファイルの削除に失敗しました。"},
    {"error_decrypted_temp_move", "テンポラリパスからRAMディスクへの移動に失敗しました。"},
    {"error_temp_path_remove", "テンポラリパスの削除に失敗しました。"},
    {"error_temp_rename", "テンポラリ名からファイル名を変更するのに失敗しました。"},
    {"error_temp_folder_missing", "テンポラリフォルダがありません。"},
    {"error_overwrite_remove", "上書き時のファイル削除に失敗しました。"},
    {"error_alias_name", "別名保存時のエイリアス名を作成するのに失敗しました。"},
    {"error_same_name_exists", "同名のファイルがあります。"},
    {"error_internal", "内部エラー"},
    {"error_stopped", "手動中止"},
    {"error_copy_source_open", "コピー元ファイルのオープン失敗"},
    {"error_copy_target_open", "コピー先ファイルのオープン失敗"},
    {"error_copy_source_short", "コピー元ファイルが途中で終わりました"},
    {"error_encrypted_size", "暗号化ファイルサイズが異常です。"},
    {"error_read_check_block", "暗号化ファイルの読み込みエラー:Decrypt:Key"},
    {"error_read_name_block", "暗号化ファイルの読み込みエラー:Decript.FileName"},
    {"error_stored_name_missing", "復号化ファイル名の取得に失敗しました。Decript.FileName"},
    {"error_stored_name_unsafe", "復号化ファイル名が不正です。Decript.FileName"},
    {"error_read_padding", "暗号化ファイルのパディング読み込みに失敗しました"},
    {"error_broken_padding", "暗号化ファイルのパディングが壊れています"},
    {"error_cause_generic", "未定義エラー"},
    {"error_cause_not_found", "ファイル未定義"},
    {"error_cause_bad_path", "不正パス"},
    {"error_cause_too_many_open", "開いているファイル数の超過"},
    {"error_cause_access_denied", "ファイル アクセス禁止"},
    {"error_cause_invalid_file", "不正ファイル ハンドル使用"},
    {"error_cause_remove_current_dir", "作業中の現在のフォルダの削除不可"},
    {"error_cause_directory_full", "フォルダ 容量不足"},
    {"error_cause_bad_seek", "ファイル ポインタ設定エラー"},
    {"error_cause_hard_io", "ハードウェア エラー"},
    {"error_cause_sharing", "SHARE.EXE が読み込まれていない、または共有領域ロック済み"},
    {"error_cause_lock", "ロック済み領域のロック要求"},
    {"error_cause_disk_full", "ディスク 容量不足"},
    {"error_cause_end_of_file", "ファイルの終わりに到達"},
    {"error_reason_eacces", "アクセス権がありません"},
    {"error_reason_eperm", "操作が許可されていません"},
    {"error_reason_enoent", "ファイルまたはフォルダがありません"},
    {"error_reason_enospc", "デバイスに空き領域がありません"},
    {"error_reason_edquot", "ディスク使用量の上限を超えました"},
    {"error_reason_erofs", "読み取り専用のファイルシステムです"},
    {"error_reason_eio", "入出力エラーです"},
    {"error_reason_eexist", "同じ名前のファイルがあります"},
    {"error_reason_eisdir", "フォルダです"},
    {"error_reason_enotdir", "フォルダではありません"},
    {"error_reason_enametoolong", "名前が長すぎます"},
    {"error_reason_eloop", "シンボリックリンクの階層が多すぎます"},
    {"error_reason_emfile", "開いているファイルが多すぎます"},
    {"error_reason_ebusy", "使用中です"},
    {"error_reason_eagain", "ほかのプログラムが使用中です"},
    {"error_reason_exdev", "別のファイルシステムです"},
    {"password_upper_used", "上部のパスワードが有効になります。"},
    {"password_lower_used", "下部のパスワードが有効になります。"},
    {"password_differ_upper_used", "上下パスワードが一致しません。上部のパスワードが有効になります。"},
    {"password_input_upper", "上部にパスワードを入力してください。"},
    {"password_input_upper_too", "上部にもパスワードを入力してください。"},
    {"password_input_lower_too", "下部にもパスワードを入力してください。"},
    {"password_mismatch", "パスワードが一致しません。"},
    {"password_differ", "上下パスワードが一致しません。"},
    {"status_encrypting", "暗号化中"},
    {"status_decrypting", "復号化中"},
    {"status_moving", "移動中"},
    {"status_wiping", "削除中"},
    {"message_file_dropped", "ファイルがドラッグされました。"},
    {"message_file_inserted", "ファイルが挿入されました。"},
    {"message_switch_ignored", "不明なスイッチは無視されました。"},
    {"menu_reset", "設定のリセット"},
    {"message_reset", "Keltoの設定をリセットします。\nよろしいでしょうか？"},
    {"menu_shell_open", "開く"},
    {"menu_shell_show_in_folder", "フォルダーに表示"},
    {"menu_shell_properties", "プロパティ"},
    {"menu_shell_copy_path", "パスをコピー"},
    {"set_cancel", "キャンセル"},
    {"set_apply", "適用(&A)"},
    {"set_help", "ヘルプ"},
    {"set_main_decrypt", "復号化"},
    {"set_main_exit", "終了動作"},
    {"set_zero", "ファイルを削除する場合、ゼロ値を書き込む"},
    {"set_rand", "ファイルを削除する場合、ランダム値を書き込む"},
    {"set_read_only", "ファイルが読み取り属性でも暗号化する"},
    {"set_random_name", "ファイル名も暗号化する"},
    {"set_ram_temp", "低容量RAMディスクの場合、テンポラリ領域を使う"},
    {"set_overwrite_no", "同じファイル名があれば上書きしない"},
    {"set_alias_write", "同じファイル名があれば別名で保存する"},
    {"set_overwrite", "同じファイル名があれば上書する"},
    {"set_use_password", "パスワード入力を必要とする"},
    {"set_exit_stop", "自動終了しない"},
    {"set_auto_exit", "エラー発生時は自動終了しない"},
    {"set_alway_exit", "必ず自動終了する"},
    {"set_shell_execute", "関連付けされたファイルを実行する"},
    {"link_decrypt_title", "復号化(Kelto)"},
    {"menu_language", "言語(&L)"},
    {"language_built_in", "日本語（内蔵）"},
    {"error_name_line_feed", "ファイル名に改行文字が含まれているため暗号化できません。"},
    {"error_name_not_windows", "ファイル名にWindows版で使えない文字が含まれているため暗号化できません。"},
    {"error_password_not_windows", "パスワードにWindows版で使えない文字が含まれているため暗号化できません。"},
    {"error_name_not_restorable", "ファイル名がUTF-8ではなく、復号化で同じ名前に戻らないため暗号化できません。"},
    {"message_name_shortened", "保存されていた名前はこのシステムには長すぎるため、拡張子を残して短くしたこの名前で復号化しました。"},
    {"menu_windows_compatible", "Windows版で開けるファイルを作る(&W)"},
    {"menu_verify", "書き込んだファイルを読み戻して確かめる(&V)"},
    {"menu_log_each_file", "処理したファイルを1件ずつログに表示する(&L)"},
    {"message_leftover_found", "中断された処理が残したKeltoのファイルです。処理せずにそのまま残します。"},
    {"message_recovery_completed", "リカバリーシステムが作動し、中断された処理を完了しました。"},
    {"message_recovery_rolled_back", "リカバリーシステムが作動し以前の状態に変更されました。"},
    {"message_recovery_plain_to_desktop", "リカバリーシステムが作動し暗号化前のファイルがデスクトップ上に作成されました。"},
    {"message_recovery_to_desktop", "リカバリーシステムが作動しデスクトップ上に作成されました。"},
    {"message_recovery_encrypted_to_desktop", "リカバリーシステムが作動し暗号化ファイルがデスクトップ上に作成されました。"},
    {"error_recovery_failed", "リカバリーシステム作動に失敗しました。"},
    {"error_job_interrupted", "前回の処理が途中で中断されました。"},
    {"error_encrypted_place_failed", "暗号化ファイルを所定の名前に置くことができませんでした。"},
    {"error_same_file_as_source", "復号化ファイルの名前が暗号化ファイル自身を指しています。上書きはしません。"},
    {"error_clash_still_needed", "同名のファイルはこの実行でまだ処理するファイルのため、上書きはしません。"},
    {"error_source_replaced", "処理中にこのファイルが別のファイルに置き換えられたため、そのまま残しました。処理結果には読み込んだ時点の内容が入っています。"},
    {"error_source_changed", "処理中にこのファイルが変更されたため（書き込み中のファイルなど）、そのまま残し、処理結果は削除しました。"},
    {"error_source_hard_links", "このファイルには別の名前（ハードリンク）があります。消去すると別の名前から見えるデータも壊れるため、暗号化しませんでした。"},
    {"message_recovery_record_unreadable", "読み取れないリカバリー記録を削除しました。"},
    {"error_recovery_record_failed", "リカバリー記録を作成できないため、元のファイルはそのまま残しました。"},
    {"error_verify_mismatch", "書き込んだファイルを読み戻して確かめたところ、内容が一致しませんでした。元のファイルはそのまま残しました。"},
    {"error_verify_read", "書き込んだファイルを確かめるために読み戻すことができませんでした。元のファイルはそのまま残しました。"},
    {"message_wipe_left", "元のファイルは上書き消去を終えないまま、この名前で残っています。"},
    {"message_wipe_left_for_next_start", "元のファイルは上書き消去を終えないまま、この名前で残っています。次回の起動時に上書き消去を終えます。"},
    {"message_wipe_not_reaching", "このファイルシステムでは、上書き消去が元のデータのある場所に届かないことがあります。ここにあるデータはディスク全体の暗号化で守ってください。"},
    {"message_nothing_queued", "暗号化・復号化するファイルが指定されていません。ファイルやフォルダをウインドウにドラッグしてください。"},
    {"message_nothing_done", "暗号化・復号化したファイルはありません。"},
    {"message_nothing_missing", "指定されたファイルやフォルダが見つかりませんでした。"},
    {"message_nothing_other_direction", "暗号化では .cpy ファイルを、復号化では .cpy 以外のファイルを扱いません。"},
    {"message_nothing_refused", "システムのフォルダにあるものは扱えません。"},
    {"message_nothing_skipped", "リンク、特殊なファイル、中断された処理が残したファイル、Kelto 自身は扱いません。"},
    {"message_nothing_empty", "指定されたフォルダにファイルがありませんでした。"},
    // {done}, {failed} and {skipped} stand for the numbers.
    {"message_run_counts", "完了 {done} 件、失敗 {failed} 件、スキップ {skipped} 件"},
    {"message_target_this_run", "実行中の処理に加えました。"},
    {"message_target_next_run", "実行中の処理はすでに対象を集め終えたため、次の実行まで待機します。暗号化か復号化を押すと処理します。"},
    {"menu_retry_failed", "失敗したファイルを再試行"},
    {"message_retry_queued", "失敗したファイルを次の実行に加えました。"},
    {"progress_time_left", "残り %1"},
    {"message_auto_exit_held", "次の実行を待っているファイルがあるため、自動終了しません。"},
    {"message_empty_password", "パスワードが空です。誰でも復号化できるファイルになります。空のパスワードで暗号化しますか？"},
    {"message_autostart_empty_password", "パスワードが空のため、自動では開始しませんでした。パスワードを入力して暗号化を押してください。"},
    {"password_strength_weak", "強度：弱い"},
    {"password_strength_fair", "強度：普通"},
    {"password_strength_strong", "強度：強い"},
    {"password_strength_rest", "（鍵になるのは先頭16バイトだけ）"},
    {"warning_password_weak", "警告：パスワードの先頭16バイト（鍵になるのはこの部分だけ）は推測されやすいものです。"},
    {"message_close_during_run", "暗号化-復号化の実行中です。中止してウインドウを閉じますか？ 処理中のファイルは最後まで処理してから中止します。"},
    {"message_closing_after_run", "処理中のファイルを終えてから中止します。実行が終わるとウインドウを閉じます。"},
    {"access_password", "パスワード"},
    {"access_password_desc", "暗号化・復号化に使うパスワードを入力します。"},
    {"access_password_again", "パスワードの確認"},
    {"access_password_again_desc", "確認のため、同じパスワードをもう一度入力します。復号化ではどちらか一方だけでもかまいません。"},
    {"access_encrypt_desc", "指定したファイルとフォルダをパスワードで暗号化します。"},
    {"access_decrypt_desc", "指定した .cpy ファイルをパスワードで復号化します。"},
    {"access_stop_desc", "実行中の暗号化・復号化を中止します。"},
    {"access_ok_desc", "Keltoを終了します。"},
    {"access_go_desc", "KeltoのサイトをWebブラウザで開きます。"},
    {"access_icon", "Keltoのアイコン"},
    {"access_icon_desc", "ファイルやフォルダをウインドウにドロップすると、暗号化・復号化の対象になります。"},
    {"access_prompt_desc", "次に行うこと。実行中は処理中のファイルを示します。"},
    {"access_status_desc", "処理を終えた量と全体の量（キロバイト）"},
    {"access_progress", "進み具合"},
    {"access_progress_desc", "実行全体のうち処理を終えた割合"},
    {"access_log", "ログ"},
    {"access_log_desc", "実行の記録です。新しい行が上に並びます。Enterキーかダブルクリックで行の全文を表示します。"},
    {"access_log_info", "情報"},
    {"access_log_problem", "問題"},
    {"access_menu", "メニュー"},
    {"access_menu_desc", "設定、設定のリセット、フォルダの表示、バージョン情報、終了"},
    {"access_options", "オプション"},
    {"access_options_desc", "矢印キーで移動し、スペースキーで選んだ項目を切り替えます。"},
    {"access_group", "グループ"},
    {"access_check", "チェックボックス"},
    {"access_radio", "ラジオボタン"},
    {"access_edit", "テキスト欄"},
    {"access_message_text", "メッセージ"},
    {"access_message_text_desc", "ログの行の全文です。選択してコピーできます。"},
    {"access_copy_desc", "全文をクリップボードにコピーします。"},
    {"access_close_desc", "このウインドウを閉じます。"},
    {"access_link_desc", "リンク先をWebブラウザかメールで開きます。"},
};

}  // namespace

// The span covers the static list and stays valid for the whole run.
std::span<const TextEntry> BuiltInTextEntries() { return kBuiltIn; }

// An unknown key comes back as itself, so a missing entry shows its key, and SystemReasonText
// tells a missing entry by comparing the result with the key. The text is returned as a copy.
std::string CTextTable::GetText(const std::string& key) const {
    auto it = m_map.find(key);
    return it != m_map.end() ? it->second : key;
}

// An existing key's text is replaced, so the last writer wins.
void CTextTable::SetText(const std::string& key, const std::string& text) { m_map[key] = text; }

// Entries are only added or replaced; a key that is in the table but not in the list keeps its
// text.
void CTextTable::SetBuiltInTexts() {
    for (const TextEntry& e : kBuiltIn) SetText(e.key, e.text);
}

void CTextTable::Load(const std::string& zenKeyPath, const std::string& languageFile) {
    // Built-ins first, so the stored values and then the language file override them key by key.
    SetBuiltInTexts();

    CUserStoreKey key;
    if (key.Create(zenKeyPath)) {
        // Values are read as Zen0, Zen1 and on, and the first missing one ends the read: with
        // Zen0, Zen1 and Zen3 stored, Zen3 is never read.
        for (int n = 0;; ++n) {
            StoreValue v;
            if (!key.QueryValue("Zen" + std::to_string(n), v)) break;
            // A value of another type, or one without a final NUL, ends the read rather than being
            // passed over, so the values after it are not read either.
            if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) break;
            if (v.data.empty() || v.data.back() != '\0') break;
            // The stored form holds 255 bytes and a NUL; a longer value ends the read.
            if (v.data.size() > 256) break;
            // Built from c_str, so the text ends at the first NUL inside the data.
            std::string s(v.data.c_str());
            size_t eq = s.find('=');
            // Split at the first '=': "button_okay=OK=" sets button_okay to "OK=". A value without
            // '=' or starting with one sets nothing but does not end the read. The language file
            // splits at the last '=' instead.
            if (eq != std::string::npos && eq > 0) SetText(s.substr(0, eq), s.substr(eq + 1));
        }
        key.Close();
    }

    // No file name: the table holds the built-ins and stored values only.
    if (languageFile.empty()) return;
    try {
        std::ifstream f(languageFile, std::ios::binary);
        if (!f) return;
        // The whole file is read into memory; an allocation failure throws std::bad_alloc, which
        // the catch below takes like any std::exception.
        std::vector<char> buffer((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Only a read error gives up, and then nothing from the file is applied; reaching the end
        // of the file is the normal way out of the read.
        if (f.bad()) return;
        // ParseText stops at a NUL, so this one marks the end; a NUL inside the file ends parsing
        // there.
        buffer.push_back('\0');
        ParseText(buffer.data());
    } catch (const std::exception&) {
        // Unreadable or too large: the table keeps what it has.
    }
}

// Each entry becomes one "key=text" string value with a final NUL, numbered from Zen0 in the map's
// order, the form Load reads back. An empty table writes nothing and touches no stored value.
void CTextTable::SaveToRegistry(const std::string& zenKeyPath) const {
    if (m_map.empty()) return;
    CUserStoreKey key;
    if (!key.Create(zenKeyPath)) return;
    key.BeginBatch();  // one rewrite for the whole table
    int n = 0;
    for (const auto& [k, text] : m_map) {
        StoreValue v;
        v.type = REG_SZ;
        v.data = k + "=" + text;
        v.data += '\0';
        key.SetValue("Zen" + std::to_string(n++), v);
    }
    key.CommitBatch();
}

// The stored key is deleted only when it can be opened; Clear runs either way.
void CTextTable::DeleteFromRegistry(const std::string& zenKeyPath) {
    CUserStoreKey key;
    if (key.Create(zenKeyPath)) {
        key.Close();
        CUserStoreKey::DeleteKey(zenKeyPath);
    }
    Clear();
}

// Splits the buffer in place into lines ended by \r, \n, \r\n or the final NUL, and on each line
// takes the last '=' as the split: "a=b=c" sets key "a=b" to "c". A line without '=' is ignored.
// Both fields are cut by writing NULs into the buffer, so it must be writable and end with a NUL.
void CTextTable::ParseText(char* buffer) {
    char* lineStart = buffer;
    char* lastEq = nullptr;
    for (char* p = buffer;; ++p) {
        char c = *p;
        if (c == '=') {
            lastEq = p;
            continue;
        }
        if (c != '\r' && c != '\n' && c != '\0') continue;
        char* next = p + 1;
        // \r\n counts as one ending, \n\r as two with an empty line between; at the final NUL the
        // byte after it is never read.
        if (c != '\0' && *next == '\n') ++next;
        if (lastEq) {
            *lastEq = '\0';
            *p = '\0';
            char* keyField = lineStart;
            char* textField = lastEq + 1;
            // A field that is empty or starts with // after its blanks drops the whole line, so
            // the file cannot set a text to empty; "button_okay='OK' // x" sets "OK".
            if (TrimTextField(keyField) && TrimTextField(textField)) SetText(keyField, textField);
        }
        if (c == '\0') break;
        lineStart = next;
        lastEq = nullptr;
        // next - 1, because the loop's ++p then lands on the first byte of the next line.
        p = next - 1;
    }
}

// Skips leading spaces and tabs, then returns false for an empty field or one starting with //. A
// field that opens with ' or " ends at its closing quote, so "'a//b'" keeps "a//b" and whatever
// follows the quote is dropped; an unquoted field ends where // begins, so "OK//x" gives "OK".
bool TrimTextField(char*& field) {
    char* p = field;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || (p[0] == '/' && p[1] == '/')) return false;
    char quote = (*p == '\'' || *p == '"') ? *p : '\0';
    char* start = quote ? p + 1 : p;
    for (char* q = start; *q; ++q) {
        if (quote ? *q == quote : (q[0] == '/' && q[1] == '/')) {
            *q = '\0';
            field = start;
            return true;
        }
    }
    // Neither a closing quote nor a comment: the field stands as written,
    // without its leading blanks (an unclosed quote stays part of it).
    field = p;
    return true;
}

// One table per process, built on first use; C++ constructs it once even when threads make their
// first call at the same time.
CTextTable& TextTable() {
    static CTextTable table;
    return table;
}

// The free form the rest of the program calls, reading the process's table.
std::string GetText(const std::string& key) { return TextTable().GetText(key); }

}  // namespace kelto
