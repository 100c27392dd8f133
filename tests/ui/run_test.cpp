// Runs through the window: the Stop button, the progress display, the end
// of a run with its exit and open rules, whole round trips, closing during
// a run, and a run without targets in a system folder.
#include <QLabel>
#include <QtTest/QTest>

#include "gui_fixture.h"
#include "ui/main/window_app.h"

namespace kelto::test {
namespace {

TEST_F(MainDlgTest, EncryptThenDecryptAFolderThroughTheWindow) {
    const std::string root = m_dir / "docs";
    std::filesystem::create_directories(root + "/deeper/still");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"note.txt", "a short note"},
        {"empty.dat", ""},
        {"日本語の名前.txt", "名前も中身も"},
        {"deeper/page.bin", std::string(70000, '\x07')},
        {"deeper/still/large.bin", std::string(3 * 1024 * 1024 + 5, 'L')},
    };
    for (const auto& [name, data] : files) WriteFile(root + "/" + name, data);

    theApp().m_settings.RandomeName = 1;  // names come back from inside the files
    Open();
    ASSERT_TRUE(DropPaths(m_dlg.get(), {root}));
    TypeText(m_dlg->UpperBox(), QString::fromUtf8("合言葉 pw"));
    TypeText(m_dlg->LowerBox(), QString::fromUtf8("合言葉 pw"));
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(m_dlg->IsBusy());
    EXPECT_FALSE(m_dlg->EncryptButton()->isEnabled());
    EXPECT_EQ(m_dlg->DecryptButton()->text(), QString::fromUtf8("中止"));
    EXPECT_FALSE(m_dlg->UpperBox()->isVisible());
    EXPECT_TRUE(m_dlg->ProgressVisible());
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(m_dlg->HasFailed());
    int encrypted = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(e.path().extension(), ".cpy") << e.path();
        ++encrypted;
    }
    EXPECT_EQ(encrypted, static_cast<int>(files.size()));

    DropPaths(m_dlg.get(), {root});
    TypeText(m_dlg->UpperBox(), QString::fromUtf8("合言葉 pw"));
    QTest::mouseClick(m_dlg->DecryptButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(m_dlg->HasFailed()) << Log().join('\n').toStdString();
    for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(root + "/" + name), data) << name;
    EXPECT_TRUE(m_opened.isEmpty()) << "a folder run opens nothing";
}

TEST_F(MainDlgTest, StopButtonEndsTheRun) {
    const struct {
        const char* name;
        bool decrypt;
    } cases[] = {{"encryption: Decrypt reads Stop", false}, {"decryption: Encrypt reads Stop", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(m_dir / "s");
        for (const char* n : {"s/1.txt", "s/2.txt", "s/3.txt"}) {
            WriteFile(m_dir / n, n);
            if (c.decrypt) {
                ASSERT_EQ(RunDirect(ACTION_ENCRYPT, m_dir / n, "pw"), 1);
            }
        }
        theApp().m_settings.HashCheck = 0;
        theApp().m_settings.Confirm = 0;
        Open();
        DropPaths(m_dlg.get(), {m_dir / "s"});
        TypeText(m_dlg->UpperBox(), "pw");
        WorkerGate gate;
        gate.Arm(fault::Op::GetStatus, (m_dir / "s/") + "*");
        QTest::mouseClick(c.decrypt ? m_dlg->DecryptButton() : m_dlg->EncryptButton(), Qt::LeftButton);
        ASSERT_TRUE(gate.WaitReached());
        QPushButton* stop = c.decrypt ? m_dlg->EncryptButton() : m_dlg->DecryptButton();
        QPushButton* other = c.decrypt ? m_dlg->DecryptButton() : m_dlg->EncryptButton();
        EXPECT_EQ(stop->text(), QString::fromUtf8("中止"));
        EXPECT_TRUE(stop->isEnabled());
        EXPECT_FALSE(other->isEnabled());
        QTest::mouseClick(stop, Qt::LeftButton);
        gate.Release();
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(m_dlg->HasFailed());
        EXPECT_EQ(m_dlg->EncryptButton()->text(), QString::fromUtf8("暗号化"));
        EXPECT_EQ(m_dlg->DecryptButton()->text(), QString::fromUtf8("復号化"));
        EXPECT_TRUE(m_dlg->EncryptButton()->isEnabled() && m_dlg->DecryptButton()->isEnabled());
        // Not every file went through: the stop ended the run early.
        int untouched = 0;
        for (const char* n : {"s/1.txt", "s/2.txt", "s/3.txt"})
            untouched += Exists(c.decrypt ? (m_dir / n) + ".cpy" : m_dir / n);
        EXPECT_GE(untouched, 1);
        NextCase();
        std::filesystem::remove_all(m_dir / "s");
    }
}

TEST_F(MainDlgTest, ProgressShowsPercentKilobytesFileAndPhase) {
    // 1023 bytes done of 2047 when the second file starts.
    std::filesystem::create_directories(m_dir / "p");
    const std::string first = m_dir / "p/a-first.bin";
    const std::string second = m_dir / "p/b-second-with-a-long-name.bin";
    WriteFile(first, std::string(1023, 'a'));
    WriteFile(second, std::string(1024, 'b'));
    theApp().m_settings.HashCheck = 0;
    theApp().m_settings.Confirm = 0;
    theApp().m_settings.Zero = 0;
    Open();
    DropPaths(m_dlg.get(), {first, second});
    TypeText(m_dlg->UpperBox(), "pw");
    WorkerGate atStart, atSecond;
    // Before the walk has counted anything: the total is still 0.
    atStart.Arm(fault::Op::ListDir, first);
    atSecond.Arm(fault::Op::GetStatus, second);
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);

    ASSERT_TRUE(atStart.WaitReached());
    Pump(250);
    EXPECT_EQ(m_dlg->ProgressText(), "0.0 %");
    EXPECT_EQ(m_dlg->StatusLine()->text(), QString::fromUtf8("0 [KB] → 0 [KB]"));
    EXPECT_EQ(m_dlg->windowTitle(), "Kelto " + Q(theApp().VersionText) + " []");
    atStart.Release();

    ASSERT_TRUE(atSecond.WaitReached());
    Pump(250);
    EXPECT_EQ(m_dlg->StatusLine()->text(), QString::fromUtf8("0 [KB] → 1 [KB]"));
    // 1023 of 2047 bytes: wipes are off. A slow machine may have taken a
    // second to get here: the rate and time left may follow.
    EXPECT_EQ(m_dlg->ProgressText().section("  ", 0, 0), "50.0 %");
    // The current file, longer than 30 bytes: "..." and its last 30 bytes.
    EXPECT_EQ(m_dlg->PromptLine()->text(), Q("..." + second.substr(second.size() - 30)));
    EXPECT_EQ(m_dlg->windowTitle(), "Kelto " + Q(theApp().VersionText) + QString::fromUtf8(" [暗号化中]"));
    EXPECT_TRUE(m_dlg->StatusLine()->isVisible());
    atSecond.Release();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(m_dlg->StatusLine()->isVisible());
    EXPECT_FALSE(m_dlg->ProgressVisible());
    EXPECT_EQ(m_dlg->windowTitle(), "Kelto " + Q(theApp().VersionText));
}

// The end of a run: which lines are logged, whether the window goes, and
// whether the decrypted file is opened.
TEST_F(MainDlgTest, EndOfRunRules) {
    const QString goodbye = QString::fromUtf8("自動終了します");
    const QString cancelled = QString::fromUtf8("エラーが発生したため、自動終了はキャンセルされました");
    const struct Case {
        const char* name;
        uint32_t autoExit, alwayExit, shellExcute;
        bool decrypt;
        int files;       // in the run
        bool fail;       // a file the run cannot read
        int goodbyes;
        bool cancelLine;
        bool exits;
        bool opens;
    } cases[] = {
        {"AutoExit, success", 1, 0, 0, false, 1, false, 1, false, true, false},
        {"AutoExit, failure", 1, 0, 0, false, 1, true, 0, true, false, false},
        {"AutoExit and AlwayExit, success", 1, 1, 0, false, 1, false, 2, false, true, false},
        {"AlwayExit, failure", 0, 1, 0, false, 1, true, 1, false, true, false},
        {"neither", 0, 0, 1, false, 1, false, 0, false, false, false},
        {"one file decrypted: opened", 0, 0, 1, true, 1, false, 0, false, false, true},
        {"ShellExcute off", 0, 0, 0, true, 1, false, 0, false, false, false},
        {"two files decrypted", 0, 0, 1, true, 2, false, 0, false, false, false},
        {"one file, decryption failed", 0, 0, 1, true, 1, true, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(m_dir / "e");
        std::vector<std::string> targets;
        for (int i = 0; i < c.files; ++i) {
            const std::string plain = m_dir / ("e/f" + std::to_string(i) + ".txt");
            WriteFile(plain, "contents");
            if (c.decrypt) {
                ASSERT_EQ(RunDirect(ACTION_ENCRYPT, plain, "pw"), 1);
            }
            targets.push_back(c.decrypt ? plain + ".cpy" : plain);
        }
        if (c.fail) fault::Inject(fault::Op::Read, targets[0], 10);
        Settings& s = theApp().m_settings;
        s.AutoExit = c.autoExit;
        s.AlwayExit = c.alwayExit;
        s.ShellExcute = c.shellExcute;
        s.Confirm = 0;
        s.HashCheck = 0;
        Open();
        DropPaths(m_dlg.get(), targets);
        TypeText(m_dlg->UpperBox(), "pw");
        QTest::mouseClick(c.decrypt ? m_dlg->DecryptButton() : m_dlg->EncryptButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(m_dlg->HasFailed(), c.fail);
        const QStringList log = Log();
        EXPECT_EQ(log.count(goodbye), c.goodbyes);
        EXPECT_EQ(log.contains(cancelled), c.cancelLine);
        EXPECT_EQ(theApp().RunMode, 0);
        // Still open just before 600 ms, gone after them when asked to go.
        EXPECT_TRUE(m_dlg->isVisible());
        Pump(900);
        EXPECT_EQ(!m_dlg->isVisible(), c.exits);
        if (c.opens) {
            ASSERT_EQ(m_opened.size(), 1);
            EXPECT_EQ(m_opened[0], (Shell{ui::ShellOp::OpenPath, m_dir / "e/f0.txt"}));
        } else {
            EXPECT_TRUE(m_opened.isEmpty());
        }
        NextCase();
        std::filesystem::remove_all(m_dir / "e");
    }
}

// Installed, the program's folder is a system folder: a run given it is
// refused there and touches nothing. The system is laid out below the
// scratch folder, so nothing real is ever at stake.
TEST_F(MainDlgTest, TheProgramsSystemFolderIsRefused) {
    const std::string sys = m_dir / "sys";
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/usr/lib/kelto"}) {
        SCOPED_TRACE(folder);
        std::filesystem::create_directories(sys + folder);
        WriteFile(sys + folder + "/kelto", "program");
        WriteFile(sys + folder + "/neighbour", "another program");
        fault::SetSystemPrefix(sys);
        fault::SetModulePath(sys + folder + "/kelto");
        theApp().BuildPaths();
        theApp().m_settings.HashCheck = 0;
        Open();
        DropPaths(m_dlg.get(), {sys + folder});
        TypeBothBoxes("pw");
        QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(m_dlg->HasFailed()) << "nothing was done";
        const QStringList log = Log();
        bool refused = false;
        for (const QString& line : log)
            refused = refused || line.contains(QString::fromUtf8("ディレクトリ自体を暗号化することは出来ません"));
        EXPECT_TRUE(refused) << log.join('\n').toStdString();
        EXPECT_EQ(ReadFile(sys + folder + "/neighbour"), "another program");
        EXPECT_FALSE(Exists(sys + folder + "/neighbour.cpy"));
        NextCase();
    }
}

// Closing while a run goes on and choosing to stop: the program ends only
// after the file in progress is finished and the run has ended, then saves,
// and its status says the run did not go through.
TEST_F(MainDlgTest, ClosingDuringARunStopsAfterTheFileThenSaves) {
    std::filesystem::create_directories(m_dir / "c");
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        names.push_back(m_dir / ("c/f" + std::to_string(i) + ".bin"));
        WriteFile(names.back(), std::string(200000 + i, static_cast<char>('a' + i)));
    }
    theApp().m_settings.HashCheck = 1;
    WorkerGate gate;
    gate.Arm(fault::Op::GetStatus, (m_dir / "c/") + "*");
    // Closes the window while the worker stands on its first file; the
    // worker goes on a moment later.
    std::thread releaser;
    BoxAnswerer answerer({QMessageBox::Yes});
    QTimer::singleShot(100, [&] {
        ASSERT_TRUE(gate.WaitReached());
        auto* dlg = qobject_cast<CMainDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(dlg->IsBusy());
        dlg->close();
        releaser = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gate.Release();
        });
    });
    EXPECT_EQ(InitInstance("-E -P secret -AUTOSTART -AUTOEXIT \"" + (m_dir / "c") + "\""), 1);
    if (releaser.joinable()) releaser.join();
    ASSERT_EQ(answerer.Texts().size(), 1);
    // Every file is either whole or encrypted: none lost, none half done,
    // and the one in progress was finished.
    int encrypted = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (Exists(names[i] + ".cpy")) {
            ++encrypted;
            EXPECT_FALSE(Exists(names[i]));
            ASSERT_EQ(RunDirect(ACTION_DECRYPT, names[i] + ".cpy", "secret"), 1);
        }
        EXPECT_EQ(ReadFile(names[i]), std::string(200000 + i, static_cast<char>('a' + i)));
    }
    EXPECT_EQ(encrypted, 1);
    // Saved after the run: the switch's AutoExit and the new digest.
    theApp().SetDefaultSettings();
    theApp().ExchangeSettings(false);
    EXPECT_EQ(theApp().m_settings.AutoExit, 1u);
    EXPECT_NE(theApp().m_settings.HashValue, std::string(20, '\0'));
}

}  // namespace
}  // namespace kelto::test
