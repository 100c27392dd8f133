#include "jobs/stream_text.h"

#include "base/file_errors.h"
#include "base/message_log.h"
#include "base/text_table.h"

namespace kelto {

std::string StreamFailureText(const StreamFailure& failure) {
    std::string text;
    if (!failure.key.empty()) text = failure.fixed ? failure.key : GetText(failure.key);
    if (!failure.fromFile) return text;
    const std::string cause = WithSystemReason(FileErrorTextOf(failure.fileCause), failure.osError);
    // A file error alone is worded by its cause; after a key, as "key , cause".
    return failure.key.empty() ? cause : text + " , " + cause;
}

void LogStreamRefusal(const CStreamCrypt& stream, const CRunAbort& abort) {
    LogProblem(stream.GetCurrentFile(), GetText(abort.key));
}

}  // namespace kelto
