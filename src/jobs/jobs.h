// One file encrypted or decrypted end to end, and the recovery behind the
// temporary route.
#pragma once

#include <string>

namespace kelto {

class CRunState;
struct CryptItem;

enum class JobKind { Encrypt, Decrypt };

int EncryptFileJob(CRunState& worker, const CryptItem& item);
int DecryptFileJob(CRunState& worker, const CryptItem& item);

// Leaves the user one usable file after a failure on the temporary route,
// or after a job that was killed (run from a recovery record). A result
// complete at its final place is never undone, and a file at a result's
// name that the program did not write is never deleted. `anchorTempWipe`:
// the name the temporary plaintext copy takes while it is wiped, when a
// recovery record named it. True when the job's data no longer needs the
// source: the result complete at its place, or a copy on the desktop.
bool RecoverJob(CRunState& worker, const std::string& anchor, const std::string& anchorTemp, const std::string& otherTemp,
                const std::string& other, JobKind kind, const std::string& failureText,
                const std::string& anchorTempWipe = "");

}  // namespace kelto
