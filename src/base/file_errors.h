// The texts of the file errors, one per CFileException cause.
#pragma once

#include <string>

namespace kelto {

int FileErrorText(int cause, std::string& out);

inline std::string FileErrorTextOf(int cause) {
    std::string s;
    FileErrorText(cause, s);
    return s;
}

}  // namespace kelto
