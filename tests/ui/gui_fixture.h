// The window under test: a real main dialog over the real worker thread, in
// a private scratch folder (store, program folder, files), with helpers that
// type, click, drop and answer message boxes as a user would.
#pragma once

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_app.h"
#include "base/text_table.h"
#include "jobs/crypt_worker.h"
#include "platform/fault.h"
#include "test_util.h"
#include "ui/main/main_dlg.h"
#include "ui/shell_ops.h"

namespace kelto::test {

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
inline bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

inline void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Types `text` character by character, as a keyboard or an input method
// delivers it (QTest::keyClicks cannot send Japanese).
inline void TypeText(QWidget* w, const QString& text) {
    for (uint cp : text.toUcs4()) {
        const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, ch);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, ch);
        QApplication::sendEvent(w, &release);
    }
}

inline void PressKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Answers the message boxes that open while it lives, each with the next
// button of `answers` (QMessageBox::NoButton: closes it as Escape does).
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::vector<QMessageBox::StandardButton> answers) : m_answers(std::move(answers)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    const QStringList& Texts() const { return m_texts; }
    const QStringList& Titles() const { return m_titles; }

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == m_last) return;
        m_last = box;
        m_texts << box->text();
        m_titles << box->windowTitle();
        const size_t i = static_cast<size_t>(m_texts.size() - 1);
        const auto answer = i < m_answers.size() ? m_answers[i] : QMessageBox::Cancel;
        if (answer == QMessageBox::NoButton) box->reject();
        else box->button(answer)->click();
    }
    std::vector<QMessageBox::StandardButton> m_answers;
    QStringList m_texts, m_titles;
    QMessageBox* m_last = nullptr;
    QTimer m_timer;
};

// Holds the worker inside a platform operation until released, so the
// window can be looked at while a run stands at a known point.
class WorkerGate {
public:
    // Holds the worker the (skip + 1)-th time it reaches `op` on `path`.
    void Arm(fault::Op op, const std::string& path, int skip = 0) {
        m_skip = skip;
        fault::OnOperation(op, path, &WorkerGate::Hook, this);
    }
    bool WaitReached(int ms = 30000) {
        return WaitFor([this] {
            std::lock_guard<std::mutex> g(m_lock);
            return m_reached;
        }, ms);
    }
    void Release() {
        std::lock_guard<std::mutex> g(m_lock);
        m_released = true;
        m_cv.notify_all();
    }
    ~WorkerGate() { Release(); }

private:
    static void Hook(const std::string&, void* user) {
        auto* self = static_cast<WorkerGate*>(user);
        std::unique_lock<std::mutex> g(self->m_lock);
        if (self->m_released || self->m_skip-- > 0) return;
        self->m_reached = true;
        self->m_cv.wait(g, [self] { return self->m_released; });
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_reached = false, m_released = false;
    int m_skip = 0;
};

// Sends a drag of `urls` over the window and drops it; true when taken.
inline bool DropUrls(QWidget* target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at(target->width() / 2, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

inline bool DropPaths(QWidget* target, const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& p : paths) urls << QUrl::fromLocalFile(Q(p));
    return DropUrls(target, urls);
}

// One whole run on this thread with a worker of its own: makes fixtures and
// checks results without going through the window.
inline int RunDirect(int mode, const std::string& path, const std::string& password) {
    CCryptWorker worker;
    CryptItem item;
    item.path = path;
    worker.AddTarget(item);
    worker.SetPassword(password.c_str());
    // As StartRun does: the run's own copy of the options and the mode.
    worker.RunState().RunSettings() = theApp().m_settings;
    worker.RunState().SetRunMode(mode);
    return worker.PerformRun();
}

class MainDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("HOME", QByteArray::fromStdString(m_dir.path()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_dir / "config"));
        // Language files the user has would otherwise be offered at every start.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_dir / "data"));
        std::filesystem::create_directories(m_dir / "prog");
        // The program's own folder is where a run without targets works.
        fault::SetModulePath(m_dir / "prog/kelto");
        CMainApp& app = theApp();
        app.SetDefaultSettings();
        app.BuildPaths();
        app.LoadVersionText();
        app.RunMode = 0;
        app.AutoStart = 0;
        app.SingleFileJob = 0;
        app.m_worker.Reset();
        // Plain names, so the tests know what a run makes.
        app.m_settings.RandomeName = 0;
        ui::SetShellHook([this](ui::ShellOp op, const std::string& target) { m_opened << Shell{op, target}; });
    }

    void TearDown() override {
        Close();
        ui::SetShellHook({});
        theApp().m_log.Clear();
    }

    // `settle`: let queued work (an AUTOSTART run) go on before returning.
    void Open(const std::string& commandLine = "", bool settle = true) {
        CMainApp& app = theApp();
        m_dlg = std::make_unique<CMainDlg>();
        app.m_log.SetWake(m_dlg.get());
        app.m_worker.SetFinishedNotice(m_dlg.get());
        app.m_worker.SetFileDoneNotice(m_dlg.get());
        app.m_worker.StartThread();
        m_dlg->OnInitDialog(commandLine);
        m_dlg->show();
        if (settle) Pump(30);
    }

    // The same password in both boxes, as for an encryption.
    void TypeBothBoxes(const QString& password) {
        TypeText(m_dlg->UpperBox(), password);
        TypeText(m_dlg->LowerBox(), password);
    }

    // As the end of the window program: quit, join, then the window goes.
    void Close() {
        if (!m_dlg) return;
        theApp().StopWorker();
        m_dlg.reset();
    }

    // Between the cases of one test: a fresh window, settings, seams.
    void NextCase() {
        Close();
        CMainApp& app = theApp();
        app.m_worker.Reset();
        app.SetDefaultSettings();
        app.m_settings.RandomeName = 0;
        app.RunMode = 0;
        app.AutoStart = 0;
        fault::ClearAll();
        fault::SetTempFolder(m_dir / "tmp");
        fault::SetDesktopFolder(m_dir / "desktop");
        fault::SetConfigHome(m_dir / "config");
        fault::SetModulePath(m_dir / "prog/kelto");
        app.BuildPaths();
        m_opened.clear();
    }

    bool WaitIdle(int ms = 60000) {
        return WaitFor([this] { return !m_dlg->IsBusy(); }, ms) && (Pump(20), true);
    }

    QStringList Log() {
        Pump(20);
        return m_dlg->LogLines();
    }

    bool LogHas(const QString& text) {
        for (const QString& line : Log())
            if (line.contains(text)) return true;
        return false;
    }

    ScratchDir m_dir;
    std::unique_ptr<CMainDlg> m_dlg;
    // What the window asked of the desktop.
    struct Shell {
        ui::ShellOp op;
        std::string target;
        bool operator==(const Shell&) const = default;
    };
    QList<Shell> m_opened;
};

}  // namespace kelto::test
