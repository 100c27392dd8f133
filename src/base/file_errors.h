// The texts of the file errors, one per CFileException cause, and the
// system's reasons for failed calls.
#pragma once

#include <string>

#include "platform/file.h"

namespace kelto {

int FileErrorText(int cause, std::string& out);

inline std::string FileErrorTextOf(int cause) {
    std::string s;
    FileErrorText(cause, s);
    return s;
}

// Why a system call failed (`err` is its errno), in the user's language
// where the text table has the words, else the C library's. Empty for 0.
std::string SystemReasonText(int err);

// `text`, then `reason` in parentheses when there is one.
std::string WithReason(const std::string& text, const std::string& reason);

// `text`, then the system's reason in parentheses when there is one (`err` != 0).
std::string WithSystemReason(const std::string& text, int err);

// A file error's cause and the system's reason for it.
inline std::string FileErrorTextOf(const CFileException& e) {
    return WithSystemReason(FileErrorTextOf(e.m_cause), e.m_osError);
}

}  // namespace kelto
