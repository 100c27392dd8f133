// Writes kelto-cli's shell completions below the source tree given, or with
// --check tells whether those there are still what its option table makes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/completions.h"

int main(int argc, char** argv) {
    // --check is taken only with exactly three arguments; any other shape than two arguments or
    // that one ends with status 2.
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: kelto_cli_completions [--check] SOURCE_DIR\n");
        return 2;
    }
    const std::string top = argv[argc - 1];
    int status = 0;
    for (const kelto::cli::CompletionFile& f : kelto::cli::CompletionFiles()) {
        const std::string path = top + "/" + f.path;
        if (check) {
            std::ifstream in(path, std::ios::binary);
            // A file that cannot be opened reads as empty, so a missing script counts as
            // differing. Every differing file is reported, not just the first.
            const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (stored == f.text) continue;
            std::fprintf(stderr, "%s differs from kelto-cli's options; rebuild it with the target kelto-cli-completions\n",
                         path.c_str());
            status = 1;
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << f.text;
        // A failed open or write sets status 1, but the remaining files are still written.
        if (!out.good()) status = 1;
    }
    return status;
}
