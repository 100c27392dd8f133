// Shared test helpers: a private scratch folder per test, with the platform
// seams pointed into it so that no test touches the user's own folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/fault.h"

namespace kelto::test {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            auto p = base / ("kelto-test-" + std::to_string(rd()) + std::to_string(rd()));
            if (std::filesystem::create_directory(p)) { m_path = p.string(); break; }
        }
        std::filesystem::create_directories(m_path + "/tmp");
        std::filesystem::create_directories(m_path + "/desktop");
        std::filesystem::create_directories(m_path + "/config");
        fault::ClearAll();
        fault::SetTempFolder(m_path + "/tmp");
        fault::SetDesktopFolder(m_path + "/desktop");
        fault::SetConfigHome(m_path + "/config");
    }
    ~ScratchDir() {
        fault::ClearAll();
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Bytes that look random, the same for the same seed.
inline std::string PatternBytes(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245 + 12345;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// The flags the kernel shows for the mapping that holds `address` ("dd":
// left out of core dumps, "lo": locked), from /proc/self/smaps; empty when
// no mapping holds it.
inline std::string VmFlagsOf(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            inside = at >= from && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8) + " ";
    }
    return {};
}

inline bool HasVmFlag(const void* address, const std::string& flag) {
    return VmFlagsOf(address).find(" " + flag + " ") != std::string::npos;
}

}  // namespace kelto::test
