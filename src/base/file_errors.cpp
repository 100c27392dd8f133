/*
 * Words file errors for the user. FileErrorText maps a CFileException cause to a text-table key by
 * its index in kFileErrorKeys, and SystemReasonText words an errno through kReasonKeys, falling
 * back to the C library's strerror_r. WithReason and WithSystemReason append such a reason in
 * parentheses, or nothing when it is empty.
 */
#include "base/file_errors.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/text_table.h"

namespace kelto {
namespace {

// Text keys, indexed by CFileException's causes.
const char* const kFileErrorKeys[] = {
    "",
    "error_cause_generic",
    "error_cause_not_found",
    "error_cause_bad_path",
    "error_cause_too_many_open",
    "error_cause_access_denied",
    "error_cause_invalid_file",
    "error_cause_remove_current_dir",
    "error_cause_directory_full",
    "error_cause_bad_seek",
    "error_cause_hard_io",
    "error_cause_sharing",
    "error_cause_lock",
    "error_cause_disk_full",
    "error_cause_end_of_file",
};

// The system's reasons the text table words; any other is the C library's.
struct ReasonKey {
    int err;
    const char* key;
};
const ReasonKey kReasonKeys[] = {
    {EACCES, "error_reason_eacces"},   {EPERM, "error_reason_eperm"},       {ENOENT, "error_reason_enoent"},
    {ENOSPC, "error_reason_enospc"},   {EDQUOT, "error_reason_edquot"},     {EROFS, "error_reason_erofs"},
    {EIO, "error_reason_eio"},         {EEXIST, "error_reason_eexist"},     {EISDIR, "error_reason_eisdir"},
    {ENOTDIR, "error_reason_enotdir"}, {ENAMETOOLONG, "error_reason_enametoolong"}, {ELOOP, "error_reason_eloop"},
    {EMFILE, "error_reason_emfile"},   {EBUSY, "error_reason_ebusy"},       {EAGAIN, "error_reason_eagain"},
    {EXDEV, "error_reason_exdev"},
};

}  // namespace

std::string SystemReasonText(int err) {
    if (err == 0) return {};
    for (const ReasonKey& r : kReasonKeys) {
        if (r.err != err) continue;
        // A language file that leaves the key out still gets words.
        const std::string text = GetText(r.key);
        // GetText hands back the key itself when the table lacks it, so a text equal to the key
        // means no words and the C library is asked instead.
        if (text != r.key) return text;
        break;
    }
    char buffer[256];
    return strerror_r(err, buffer, sizeof buffer);  // the GNU form: the text, wherever it is
}

std::string WithReason(const std::string& text, const std::string& reason) {
    return reason.empty() ? text : text + " (" + reason + ")";
}

std::string WithSystemReason(const std::string& text, int err) {
    return WithReason(text, SystemReasonText(err));
}

int FileErrorText(int cause, std::string& out) {
    // A cause outside the table returns 0 and leaves out untouched; cause 0 gives an empty text
    // and 1; cause 14 gives the end-of-file text.
    if (cause < 0 || cause >= static_cast<int>(std::size(kFileErrorKeys))) return 0;
    out = cause == 0 ? std::string() : GetText(kFileErrorKeys[cause]);
    return 1;
}

}  // namespace kelto
