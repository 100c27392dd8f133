// Writes kelto-cli's manual page from the table behind its --help, or with
// --check tells whether the page given is still what the table makes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/main_app.h"
#include "cli/options.h"

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: kelto_cli_manpage [--check] PAGE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    kelto::CMainApp app;
    app.LoadVersionText();
    const std::string page = kelto::cli::ManualPage(app.VersionText);
    if (check) {
        std::ifstream in(path, std::ios::binary);
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (stored == page) return 0;
        std::fprintf(stderr, "%s differs from kelto-cli --help; rebuild it with the target kelto-cli-manpage\n", path);
        return 1;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << page;
    return out.good() ? 0 : 1;
}
