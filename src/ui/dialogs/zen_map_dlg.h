// The language dialog: lists the language files found and lets the user
// pick one. Every other listed file is set aside on OK; the caller loads
// and sets aside the chosen one. It never touches the text table.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "ui/dialogs/language_import.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace kelto::ui {

class CZenMapDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDC_LANGUAGE_LIST = 1031;

    explicit CZenMapDlg(QWidget* parent = nullptr);

    // Fills the list first; with nothing to list it ends as cancelled
    // without ever being shown.
    int exec() override;

    // Whether the chosen file may be renamed (false: remembered instead).
    bool ChosenRenamable() const { return m_chosenRenamable; }
    QListWidget* List() const { return m_list; }

    std::vector<LanguageFolder> m_folders;  // set by the caller
    // Set by the caller: a first line for the built-in texts; files
    // remembered as offered listed too; OK sets the other files aside by
    // remembering them only (the menu's choice, not an import); Cancel
    // remembers every listed file as offered.
    bool m_offerBuiltIn = false;
    bool m_listRemembered = false;
    bool m_rememberOthers = false;
    bool m_rememberOnCancel = false;
    bool m_chosenBuiltIn = false;            // the built-in line was picked
    std::string m_chosenFile;                // empty: nothing chosen
    std::vector<std::string> m_files;        // a line's item data is its index here

    // Enter and Escape, the buttons and the close box all come here.
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

private:
    int FillList();
    void OnOK();
    void OnCancel();

    std::vector<bool> m_renamable;  // beside m_files
    bool m_chosenRenamable = false;
    QLabel* m_prompt = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

// The start-up offer of the view set-up: the language dialog over the
// files the user added (the program's folder and the user's data folder,
// never the files installed with the program), then the chosen file set
// aside; Cancel remembers the files as offered. Returns the file to pass to
// CTextTable::Load (where the chosen file is now), empty when none was
// chosen.
std::string ImportLanguage(QWidget* parent);

// The language dialog from the menu: the built-in texts beside every
// language file of the three folders, those offered before included.
struct LanguageChoice {
    bool chosen = false;   // false: cancelled
    bool builtIn = false;  // the built-in texts
    std::string file;      // else the file to load
};
LanguageChoice ChooseLanguage(QWidget* parent);

}  // namespace kelto::ui
