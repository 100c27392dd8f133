// What a run works on and how it ends, through the window: nothing that was
// not named, nothing named lost, no empty password unasked, no success for a
// run that did nothing, no file of an earlier run, no window gone mid-run.
#include <QLabel>
#include <QProcess>
#include <QtTest/QTest>

#include "base/text_table.h"
#include "gui_fixture.h"

namespace kelto::test {
namespace {

QString Text(const char* key) { return Q(GetText(key)); }

// The window with the texts loaded, as a test sees it once Open() has run.
class RunOutcomeTest : public MainDlgTest {
protected:
    int CountLines(const QString& text) {
        int n = 0;
        for (const QString& line : Log()) n += line.contains(text) ? 1 : 0;
        return n;
    }
    // True when every file is whole or encrypted whole with `password`.
    void ExpectWholeOrEncrypted(const std::string& path, const std::string& contents, const std::string& password) {
        if (Exists(path + ".cpy")) {
            EXPECT_FALSE(Exists(path)) << path;
            ASSERT_EQ(RunDirect(ACTION_DECRYPT, path + ".cpy", password), 1) << path;
        }
        EXPECT_EQ(ReadFile(path), contents) << path;
    }
};

// With nothing queued no run starts, however it is asked for, and the files
// beside the program are never touched.
TEST_F(RunOutcomeTest, NothingQueuedIsRefusedAndTouchesNothing) {
    enum class Press { Encrypt, Decrypt, Enter, Nothing };
    const struct Case {
        const char* name;
        std::string commandLine;
        bool runFirst;  // a run of a named file first: the next one finds the queue empty
        Press press;
        bool failed;    // counts as a failed run (AUTOSTART)
    } cases[] = {
        {"Encrypt", "", false, Press::Encrypt, false},
        {"Decrypt", "", false, Press::Decrypt, false},
        {"Enter", "", false, Press::Enter, false},
        {"second run after a run", "", true, Press::Encrypt, false},
        {"-E -AUTOSTART without names", "-E -P pw -AUTOSTART", false, Press::Nothing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(m_dir / "prog/kelto", "the program itself");
        WriteFile(m_dir / "prog/beside.txt", "beside the program");
        theApp().m_settings.HashCheck = 0;
        Open(c.commandLine);
        m_dlg->UpperBox()->clear();
        m_dlg->LowerBox()->clear();
        TypeBothBoxes("pw");
        if (c.runFirst) {
            WriteFile(m_dir / "named.txt", "named");
            DropPaths(m_dlg.get(), {m_dir / "named.txt"});
            QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
            ASSERT_TRUE(WaitIdle());
            ASSERT_TRUE(Exists(m_dir / "named.txt.cpy"));
            TypeBothBoxes("pw");
        }
        const int startsBefore = CountLines(Text("message_cryption_started"));
        switch (c.press) {
            case Press::Encrypt: QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton); break;
            case Press::Decrypt: QTest::mouseClick(m_dlg->DecryptButton(), Qt::LeftButton); break;
            case Press::Enter: PressKey(m_dlg->UpperBox(), Qt::Key_Return); break;
            case Press::Nothing: break;
        }
        Pump(200);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(CountLines(Text("message_cryption_started")), startsBefore) << "no run started";
        EXPECT_EQ(CountLines(Text("message_nothing_queued")), 1) << Log().join('\n').toStdString();
        EXPECT_EQ(theApp().m_worker.GetTargetCount(), 0);
        EXPECT_EQ(m_dlg->Layout(), LAYOUT_RUN);
        EXPECT_EQ(m_dlg->HasFailed(), c.failed);
        EXPECT_EQ(ReadFile(m_dir / "prog/beside.txt"), "beside the program");
        EXPECT_FALSE(Exists(m_dir / "prog/beside.txt.cpy"));
        NextCase();
        std::filesystem::remove(m_dir / "named.txt.cpy");
    }
}

// A drop during a run joins it while it still gathers its files, and waits
// for the next run once it works on them; the log says which, and the
// program does not end under a name that waits.
TEST_F(RunOutcomeTest, NamesDroppedDuringARunAreNeverLost) {
    const struct Case {
        const char* name;
        bool whileGathering;  // held in the walk, else in the first file's job
        uint32_t alwayExit;
    } cases[] = {
        {"while the run gathers its files", true, 0},
        {"while the run works on them", false, 0},
        {"while it works on them, ALWAYEXIT on", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(m_dir / "run");
        const std::string first = m_dir / "run/first.txt", late = m_dir / "late.txt";
        WriteFile(first, "first");
        WriteFile(late, "dropped late");
        Settings& s = theApp().m_settings;
        s.HashCheck = 0;
        s.AlwayExit = c.alwayExit;
        Open();
        DropPaths(m_dlg.get(), {m_dir / "run"});
        TypeBothBoxes("pw");
        WorkerGate gate;
        if (c.whileGathering) gate.Arm(fault::Op::ListDir, (m_dir / "run/") + "*");
        else gate.Arm(fault::Op::GetStatus, first);
        QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
        ASSERT_TRUE(gate.WaitReached());
        ASSERT_TRUE(DropPaths(m_dlg.get(), {late}));
        gate.Release();
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(Exists(first + ".cpy"));
        if (c.whileGathering) {
            EXPECT_TRUE(LogHas(Text("message_target_this_run")));
            EXPECT_TRUE(Exists(late + ".cpy")) << "worked on in the same run";
            EXPECT_EQ(theApp().m_worker.GetTargetCount(), 0);
        } else {
            EXPECT_TRUE(LogHas(Text("message_target_next_run")));
            EXPECT_EQ(ReadFile(late), "dropped late");
            ASSERT_EQ(theApp().m_worker.GetTargetCount(), 1) << "kept for the next run";
            EXPECT_EQ(LogHas(Text("message_auto_exit_held")), c.alwayExit != 0);
            Pump(900);
            ASSERT_TRUE(m_dlg->isVisible()) << "the program stays while a name waits";
            // The next run takes it without another drop.
            TypeBothBoxes("pw");
            QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
            ASSERT_TRUE(WaitIdle());
            EXPECT_FALSE(m_dlg->HasFailed()) << Log().join('\n').toStdString();
            EXPECT_TRUE(Exists(late + ".cpy"));
            EXPECT_FALSE(Exists(late));
        }
        NextCase();
        std::filesystem::remove_all(m_dir / "run");
        std::filesystem::remove(late + ".cpy");
    }
}

// An empty password encrypts only when the user says Yes to one question
// (No is the default), whatever the option requiring a password says; an
// AUTOSTART with it never starts.
TEST_F(RunOutcomeTest, EmptyPasswordIsAskedOnceAndNeverAutomatic) {
    const struct Case {
        const char* name;
        bool confirm;
        bool decrypt;
        bool automatic;
        QMessageBox::StandardButton answer;  // NoButton: closed
        int asked;
        bool starts;
    } cases[] = {
        {"Confirm on, Yes", true, false, false, QMessageBox::Yes, 1, true},
        {"Confirm on, No", true, false, false, QMessageBox::No, 1, false},
        {"Confirm off, Yes", false, false, false, QMessageBox::Yes, 1, true},
        {"Confirm off, closed", false, false, false, QMessageBox::NoButton, 1, false},
        {"decryption: nothing to ask", true, true, false, QMessageBox::Yes, 0, true},
        {"-E -AUTOSTART", true, false, true, QMessageBox::Yes, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = m_dir / "e.txt";
        WriteFile(plain, "open words");
        if (c.decrypt) {
            ASSERT_EQ(RunDirect(ACTION_ENCRYPT, plain, ""), 1);
        }
        const std::string target = c.decrypt ? plain + ".cpy" : plain;
        Settings& s = theApp().m_settings;
        s.Confirm = c.confirm;
        s.HashCheck = 0;
        ASSERT_EQ(s.UsePassword, 0u) << "the option is off, as by default";
        // Answers as BoxAnswerer does, and notes which button Enter would press.
        QStringList texts;
        std::vector<QMessageBox::StandardButton> defaults;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            texts << box->text();
            defaults.push_back(box->standardButton(box->defaultButton()));
            if (c.answer == QMessageBox::NoButton) box->reject();
            else box->button(c.answer)->click();
        });
        answerer.start(20);
        if (c.automatic) {
            Open("-E -AUTOSTART \"" + target + "\"");
            Pump(200);
        } else {
            Open();
            DropPaths(m_dlg.get(), {target});
            QTest::mouseClick(c.decrypt ? m_dlg->DecryptButton() : m_dlg->EncryptButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(texts.size(), c.asked);
        if (c.asked) {
            EXPECT_EQ(texts[0], Text("message_empty_password"));
            EXPECT_EQ(defaults[0], QMessageBox::No);
        }
        EXPECT_EQ(LogHas(Text("message_cryption_started")), c.starts);
        EXPECT_EQ(LogHas(Text("message_autostart_empty_password")), c.automatic);
        if (c.automatic) {
            EXPECT_TRUE(m_dlg->HasFailed());
        }
        if (c.starts && !c.decrypt) {
            EXPECT_TRUE(Exists(plain + ".cpy"));
            ExpectWholeOrEncrypted(plain, "open words", "");
        } else if (c.starts) {
            EXPECT_EQ(ReadFile(plain), "open words");
        } else {
            EXPECT_EQ(ReadFile(plain), "open words");
            EXPECT_FALSE(Exists(plain + ".cpy"));
        }
        NextCase();
        std::filesystem::remove(plain);
        std::filesystem::remove(plain + ".cpy");
    }
}

// A run given names but no work says so as a problem, fails (AUTOEXIT is
// cancelled) and the program's exit status says it too.
TEST_F(RunOutcomeTest, RunThatDidNothingFailsAndSaysWhy) {
    const struct Case {
        const char* name;
        bool decrypt;
        std::vector<std::string> names;  // below the scratch folder
        const char* reason;
    } cases[] = {
        {"a missing name", false, {"gone.txt"}, "message_nothing_missing"},
        {"encrypting a .cpy file", false, {"done.cpy"}, "message_nothing_other_direction"},
        {"decrypting a plain file", true, {"plain.txt"}, "message_nothing_other_direction"},
        {"an empty folder", false, {"empty"}, "message_nothing_empty"},
        {"a link", false, {"link.txt"}, "message_nothing_skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(m_dir / "done.cpy", "not really");
        WriteFile(m_dir / "plain.txt", "plain");
        std::filesystem::create_directories(m_dir / "empty");
        std::filesystem::remove(m_dir / "link.txt");
        std::filesystem::create_symlink(m_dir / "plain.txt", m_dir / "link.txt");
        Settings& s = theApp().m_settings;
        s.HashCheck = 0;
        s.AutoExit = 1;
        s.Confirm = 0;
        Open();
        std::vector<std::string> paths;
        for (const std::string& n : c.names) paths.push_back(m_dir / n);
        ASSERT_TRUE(DropPaths(m_dlg.get(), paths));
        TypeText(m_dlg->UpperBox(), "pw");
        QTest::mouseClick(c.decrypt ? m_dlg->DecryptButton() : m_dlg->EncryptButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(m_dlg->HasFailed());
        const QStringList log = Log();
        int row = -1;
        for (int i = 0; i < log.size(); ++i)
            if (log[i].startsWith(Text("message_nothing_done"))) row = i;
        ASSERT_GE(row, 0) << log.join('\n').toStdString();
        EXPECT_TRUE(m_dlg->IsProblemLine(row));
        EXPECT_TRUE(log[row].contains(Text(c.reason))) << log[row].toStdString();
        EXPECT_TRUE(log.contains(QString::fromUtf8("エラーが発生したため、自動終了はキャンセルされました")));
        Pump(900);
        EXPECT_TRUE(m_dlg->isVisible());
        EXPECT_EQ(ReadFile(m_dir / "plain.txt"), "plain");
        NextCase();
    }
}

TEST(KeltoProcess, ExitStatusFollowsTheLastRun) {
    ScratchDir dir;
    WriteFile(dir / "one.txt", "one");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", Q(dir.path()));
    env.insert("XDG_CONFIG_HOME", Q(dir / "config"));
    env.insert("TMPDIR", Q(dir / "tmp"));
    const struct {
        const char* name;
        QStringList args;
        int status;
    } cases[] = {
        {"a run that did nothing", {"-E", "-P", "pw", "-AUTOSTART", "-ALWAYEXIT", Q(dir / "gone.txt")}, 1},
        {"a run that worked", {"-E", "-P", "pw", "-AUTOSTART", "-ALWAYEXIT", Q(dir / "one.txt")}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(KELTO_GUI_PATH, c.args);
        ASSERT_TRUE(p.waitForFinished(90000)) << "the program did not end by itself";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status);
    }
    EXPECT_FALSE(Exists(dir / "one.txt")) << "the run that worked encrypted it";
    QProcess help;
    help.start(KELTO_GUI_PATH, {"--help"});
    ASSERT_TRUE(help.waitForFinished(30000));
    const QString out = QString::fromUtf8(help.readAllStandardOutput());
    EXPECT_TRUE(out.contains("Exit status: 0 when the last run succeeded")) << out.toStdString();
    EXPECT_TRUE(out.contains("1 when the last run failed"));
    EXPECT_FALSE(out.contains("program's own folder"));
}

// The current file belongs to the run: a new run never shows an earlier
// run's file, and only what this run decrypted is opened.
TEST_F(RunOutcomeTest, CurrentFileBelongsToTheRun) {
    const std::string plain = m_dir / "a.txt", other = m_dir / "b.txt";
    WriteFile(plain, "a");
    WriteFile(other, "b");
    ASSERT_EQ(RunDirect(ACTION_ENCRYPT, plain, "pw"), 1);
    Settings& s = theApp().m_settings;
    s.HashCheck = 0;
    s.Confirm = 0;
    s.ShellExcute = 1;
    Open();
    DropPaths(m_dlg.get(), {plain + ".cpy"});
    TypeText(m_dlg->UpperBox(), "pw");
    QTest::mouseClick(m_dlg->DecryptButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(m_opened[0], (Shell{ui::ShellOp::OpenPath, plain}));

    // The next run, held before it has a file of its own.
    DropPaths(m_dlg.get(), {other});
    TypeText(m_dlg->UpperBox(), "pw");
    WorkerGate gate;
    gate.Arm(fault::Op::ListDir, other, 1);  // the first look is the window's own
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(gate.WaitReached());
    Pump(250);
    EXPECT_EQ(m_dlg->PromptLine()->text(), QString()) << "not the last run's file";
    gate.Release();
    ASSERT_TRUE(WaitIdle());

    // A decryption of a name that is gone decrypts nothing and opens nothing.
    DropPaths(m_dlg.get(), {m_dir / "gone.cpy"});
    TypeText(m_dlg->UpperBox(), "pw");
    QTest::mouseClick(m_dlg->DecryptButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_opened.size(), 1) << "nothing opened after the first run";
}

// Closing during a run asks whether to stop. Yes: the file in progress is
// finished, no other starts, the window stays until the run has ended and
// says so, then closes. No: the run and the window go on.
TEST_F(RunOutcomeTest, ClosingDuringARunAsksAndWaitsForTheEnd) {
    const struct Case {
        const char* name;
        std::function<void(CMainDlg*)> close;
        QMessageBox::StandardButton answer;
    } cases[] = {
        {"close box, Yes", [](CMainDlg* d) { d->close(); }, QMessageBox::Yes},
        {"Escape, Yes", [](CMainDlg* d) { PressKey(d, Qt::Key_Escape); }, QMessageBox::Yes},
        {"OK button, Yes", [](CMainDlg* d) { QTest::mouseClick(d->OkButton(), Qt::LeftButton); }, QMessageBox::Yes},
        {"close box, No", [](CMainDlg* d) { d->close(); }, QMessageBox::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(m_dir / "c");
        std::vector<std::string> names;
        for (int i = 0; i < 4; ++i) {
            names.push_back(m_dir / ("c/f" + std::to_string(i) + ".bin"));
            WriteFile(names.back(), std::string(100000 + i, static_cast<char>('a' + i)));
        }
        theApp().m_settings.HashCheck = 0;
        Open();
        DropPaths(m_dlg.get(), {m_dir / "c"});
        TypeBothBoxes("pw");
        WorkerGate gate;
        gate.Arm(fault::Op::GetStatus, (m_dir / "c/") + "*");
        QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
        ASSERT_TRUE(gate.WaitReached());
        BoxAnswerer answerer({c.answer});
        c.close(m_dlg.get());
        Pump(100);
        ASSERT_EQ(answerer.Texts().size(), 1);
        EXPECT_EQ(answerer.Texts()[0], Text("message_close_during_run"));
        EXPECT_TRUE(m_dlg->isVisible()) << "the window stays while the run goes on";
        EXPECT_TRUE(m_dlg->IsBusy());
        const bool stops = c.answer == QMessageBox::Yes;
        EXPECT_EQ(LogHas(Text("message_closing_after_run")), stops);
        // Asked again while it waits: no second question.
        if (stops) {
            c.close(m_dlg.get());
            Pump(50);
            EXPECT_EQ(answerer.Texts().size(), 1);
        }
        gate.Release();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(m_dlg->HasFailed(), stops);
        EXPECT_TRUE(LogHas(Text("message_cryption_finished")));
        Pump(900);
        EXPECT_EQ(m_dlg->isVisible(), !stops);
        int encrypted = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            encrypted += Exists(names[i] + ".cpy") ? 1 : 0;
            ExpectWholeOrEncrypted(names[i], std::string(100000 + i, static_cast<char>('a' + i)), "pw");
        }
        // Yes: only the file in progress was finished; No: all of them.
        EXPECT_EQ(encrypted, stops ? 1 : static_cast<int>(names.size()));
        NextCase();
        std::filesystem::remove_all(m_dir / "c");
    }
}

}  // namespace
}  // namespace kelto::test
