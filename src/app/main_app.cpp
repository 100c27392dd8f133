#include "app/main_app.h"

#include "platform/fs.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/option_table.h"
#include "base/text_table.h"
#include "platform/user_store.h"

// A version part CMake leaves empty counts as 0.
#define KELTO_VERSION_PART(x) (x + 0)

namespace kelto {

namespace {
CMainApp* g_app = nullptr;
}

// The first made is the process's; any later one (a second start in a test)
// stands alone.
CMainApp::CMainApp() {
    if (!g_app) g_app = this;
}

CMainApp::~CMainApp() {
    if (g_app == this) g_app = nullptr;
}

CMainApp& theApp() {
    if (!g_app) std::abort();
    return *g_app;
}

void CMainApp::SetDefaultSettings() {
    m_settings = Settings{};
    AutoStart = 0;
    SingleFileJob = 0;
    m_log.Clear();
}

void CMainApp::ExchangeSettings(bool bSave) {
    const std::string used = GetText("used");
    CUserStoreKey key;
    if (!key.Create(RegistryKeyPath)) return;

    // All values in one rewrite of the file, so that an exit writes it once
    // and a crash leaves either the old values or the new ones.
    if (bSave) key.BeginBatch();
    StoreValue v;
    if (bSave) {
        v.type = REG_SZ;
        v.data = used;
        v.data += '\0';
        key.SetValue("", v);
    } else {
        key.QueryValue("", v);  // read as ever; nothing depends on it
    }

    // In the table's order, which is the file's.
    for (const OptionRow& f : OptionRows()) {
        if (!f.flag) {
            if (bSave) {
                v.type = REG_BINARY;
                v.data = m_settings.*f.bytes;
                key.SetValue(f.stored, v);
            } else {
                m_settings.*f.bytes = key.QueryValue(f.stored, v) ? v.data : std::string();
            }
            continue;
        }
        uint32_t& field = m_settings.*f.flag;
        if (bSave) {
            v.type = REG_DWORD;
            v.data.clear();
            for (int i = 0; i < 4; ++i) v.data += static_cast<char>((field >> (8 * i)) & 0xFF);
            key.SetValue(f.stored, v);
        } else if (key.QueryValue(f.stored, v) && v.data.size() <= 4) {
            // The stored bytes go straight into the field, whatever the type.
            for (size_t i = 0; i < v.data.size(); ++i) {
                uint32_t shift = 8 * static_cast<uint32_t>(i);
                field = (field & ~(0xFFu << shift)) |
                        (static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << shift);
            }
        }
    }
    if (bSave) key.CommitBatch();
    key.Close();
}

void CMainApp::FixHashValue() {
    if (m_settings.HashValue.size() < 20) m_settings.HashValue.assign(20, '\0');
}

void CMainApp::LoadAtStartUp() {
    SetDefaultSettings();
    BuildPaths();
    LoadVersionText();
    ExchangeSettings(false);
    FixHashValue();
}

void CMainApp::StartUp() {
    LoadAtStartUp();
    m_worker.StartThread();
}

void CMainApp::StopWorker() {
    m_worker.RequestQuit();
    m_worker.JoinThread();
    m_worker.SetFinishedNotice(nullptr);
    m_worker.SetFileDoneNotice(nullptr);
    m_log.SetWake(nullptr);
}

void CMainApp::ShutDown() {
    StopWorker();
    ExchangeSettings(true);
    const std::string zen = RegistryKeyPath + "\\Zen";
    if (!LocaleTexts) {
        TextTable().SaveToRegistry(zen);
        return;
    }
    // What the table holds without the locale's texts, so that the next
    // start under another locale speaks that one.
    CTextTable stored;
    stored.Load(zen, "");
    stored.SaveToRegistry(zen);
}

void CMainApp::BuildPaths() {
    BuildProgramPaths(Paths());
    RegistryKeyPath = "Software\\Tessaron\\Kelto";
}

void CMainApp::LoadVersionText() {
    VersionText = FormatVersionText(KELTO_VERSION_PART(KELTO_VERSION_MAJOR), KELTO_VERSION_PART(KELTO_VERSION_MINOR),
                                    KELTO_VERSION_PART(KELTO_VERSION_PATCH), KELTO_VERSION_PART(KELTO_VERSION_TWEAK));
}

}  // namespace kelto
