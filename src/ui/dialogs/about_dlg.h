// The About box: name and version, and the credits as links that open a
// web page or a new e-mail message.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

namespace kelto::ui {

class CLinkButton;

// Fixed in the program, unlike the translator's, which a language file sets.
inline constexpr const char* kCreatorName = "The Kelto developers";
inline constexpr const char* kCreatorUrl = "https://kelto.example.org/";
inline constexpr const char* kCreatorEmail = "developers@kelto.example.org";
inline constexpr const char* kMakerName = "Tessaron";
inline constexpr const char* kMakerUrl = "https://kelto.example.org/";
inline constexpr const char* kMakerNoticeFirst = "Copyright ©";
inline constexpr const char* kMakerNoticeSecond = "2026";

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDC_VERSION = 1022;
    static constexpr int IDC_MAKER = 1024;
    static constexpr int IDC_TRANSLATOR = 1025;
    static constexpr int IDC_TRANSLATOR_EMAIL = 1026;
    static constexpr int IDC_CREATOR = 1027;
    static constexpr int IDC_CREATOR_EMAIL = 1028;

    explicit CAboutDlg(QWidget* parent = nullptr);

    // Takes m_versionLine and the texts, then runs modally.
    int exec() override;
    void OnInitDialog();
    void OnLink(int id);

    // The link of one of the ids above (nullptr for any other).
    CLinkButton* Link(int id) const;
    QLabel* VersionLabel() const { return m_version; }
    QPushButton* OkButton() const { return m_ok; }

    std::string m_versionLine;  // set by the opener

private:
    QPushButton* m_ok = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_icon = nullptr;
    CLinkButton* m_translator = nullptr;       // 1025
    CLinkButton* m_translatorEmail = nullptr;  // 1026
    CLinkButton* m_creatorEmail = nullptr;     // 1028
    CLinkButton* m_creator = nullptr;          // 1027
    CLinkButton* m_maker = nullptr;            // 1024
};

// The line the About box shows: "kelto_name" + " version  " + version + "  Release".
std::string AboutVersionLine(const std::string& versionText);

// IDM_ABOUT: `versionLine` as AboutVersionLine gives it.
void RunAboutDialog(QWidget* parent, const std::string& versionLine);

}  // namespace kelto::ui
