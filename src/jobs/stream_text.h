// The words of the stream engine's failures and refusals: the format layer
// says what went wrong, the jobs word it and log it.
#pragma once

#include <string>

#include "format/stream_crypt.h"

namespace kelto {

// The text of `failure`, as the log and the job's failure line show it.
std::string StreamFailureText(const StreamFailure& failure);

// Logs the encryptor's refusal against the file it was working on.
void LogStreamRefusal(const CStreamCrypt& stream, const CRunAbort& abort);

}  // namespace kelto
