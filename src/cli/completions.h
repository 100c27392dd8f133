// kelto-cli's shell completions for bash, zsh and fish, made from the same
// table as its help, so a command or option added there is offered too.
#pragma once

#include <string>
#include <vector>

namespace kelto::cli {

struct CompletionFile {
    std::string path;  // below the source tree's top
    std::string text;
};

// The three scripts and where the sources keep them.
std::vector<CompletionFile> CompletionFiles();

}  // namespace kelto::cli
