// A scratch XDG data home, data search path and config home, and the
// program's path set to a fake one, for the desktop integration tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/main_app.h"
#include "platform/fault.h"
#include "test_util.h"

namespace kelto::test {

// Base fixture for the desktop integration tests. The scratch folder (m_dir) and the data home,
// data search path and program path are set before each test; the program's path and name are
// restored after it.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir / "data");
        std::filesystem::create_directories(m_dir / "sys");
        // The data home and data search path are pointed into the scratch folder; ScratchDir's
        // constructor has already pointed the config home there.
        fault::SetDataHome(m_dir / "data");
        fault::SetDataDirs(m_dir / "sys");
        // Saved before SetProgram overwrites them, so TearDown can put back what the application
        // object held.
        m_savedPath = theApp().ModulePath;
        m_savedName = theApp().ModuleName;
        SetProgram("/opt/kelto/bin/kelto");
    }
    void TearDown() override {
        theApp().ModulePath = m_savedPath;
        theApp().ModuleName = m_savedName;
    }

    void SetProgram(const std::string& path) {
        theApp().ModulePath = path;
        // ModuleName is the text after the last "/". For "" rfind gives npos, npos + 1 wraps to 0,
        // and the name is "" as well.
        theApp().ModuleName = path.substr(path.rfind('/') + 1);
    }

    std::string Data(const std::string& rel) const { return m_dir / ("data/" + rel); }
    std::string Sys(const std::string& rel) const { return m_dir / ("sys/" + rel); }
    std::string Config(const std::string& rel) const { return m_dir / ("config/" + rel); }

    static void Put(const std::string& path, const std::string& text) {
        // Creates any missing parent folders, so Put works in folders the code under test has not
        // made yet.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, text);
    }

    // Output of a shell command, its last newline removed.
    static std::string Capture(const std::string& cmd) {
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    static bool HasTool(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

    static unsigned ModeOf(const std::string& path) {
        struct stat st {};
        // The permission bits including setuid, setgid and sticky; a failed stat reads as mode 0.
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    ScratchDir m_dir;

private:
    // The application's module path and name as they were before SetUp.
    std::string m_savedPath, m_savedName;
};

}  // namespace kelto::test
