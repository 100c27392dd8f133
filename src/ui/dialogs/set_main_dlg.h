// The settings sheet's one page: the options tree, filled from the settings
// record when the page opens and read back into it on OK, where the options
// that act at once (association, Send To, the second password box, masking)
// are applied.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <string>

#include "base/settings.h"
#include "ui/controls/edit_tree.h"

namespace kelto::ui {

// What the page changes in the window that opened it.
class ISettingsHost {
public:
    virtual ~ISettingsHost() = default;
    // On: two password boxes that must agree; off: one.
    virtual void SetConfirm(bool on) = 0;
    virtual void SetPasswordMask(bool on) = 0;
};

class CSetMainTree : public CEditTree {
    Q_OBJECT
public:
    using CEditTree::CEditTree;

    // Load (0): adds the row with `*value`; save (1): reads the row into
    // `*value`. 0 and `*value` unchanged when the key is not there.
    int ExchangeCheck(const std::string& key, const std::string& label, uint32_t* value);
    int ExchangeRadio(const std::string& key, const std::string& label, uint32_t* value);

    int m_exchange = 0;

private:
    int Exchange(const std::string& key, const std::string& label, uint32_t* value, bool radio);
};

class CSetMainDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTreeId = 1033;
    static constexpr int kItemHeight = 22;

    CSetMainDlg(Settings& settings, ISettingsHost& host, QWidget* parent = nullptr);

    // 0 loads the record into the tree, 1 saves the tree into the record
    // (and applies what acts at once). Returns 1.
    int ExchangeOptions(int save);
    void OnOK();
    void OnCancel();

    CSetMainTree* Tree() const { return m_tree; }

    // The picture of every heading: a yellow folder, 16 x 15.
    static QPixmap FolderPicture();

private:
    Settings& m_settings;
    ISettingsHost& m_host;
    QFont m_font;
    CSetMainTree* m_tree;
};

}  // namespace kelto::ui
