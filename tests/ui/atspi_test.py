#!/usr/bin/env python3
"""atspi_test.py KELTO SOURCE_DIR: the window as a screen reader sees it.

Run inside a private D-Bus session (dbus-run-session). Starts Xvfb, starts
the window with a scratch profile, reads its accessible tree over AT-SPI and
checks the names and descriptions of its controls, in English (the English
texts in the profile, LANG=en_US.UTF-8) and in Japanese (built-in texts,
LANG=ja_JP.UTF-8). Then opens the window's menu with Shift+F10 and the
settings with Enter, and reads the option tree. Exits 77 (skipped) only when
AT-SPI itself cannot start.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
JAPANESE = re.compile("[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]")


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def english_store(zen_file):
    """The per-user store with the English file's texts, as a user who
    imported them has it."""
    def esc(s):
        out = []
        for ch in s:
            o = ord(ch)
            if o < 0x20 or o == 0x7F or ch in '%"[]':
                out.append("%%%02x" % o)
            else:
                out.append(ch)
        return "".join(out)
    lines = ["[Software\\Tessaron\\Kelto\\Zen]"]
    n = 0
    with open(zen_file, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r'^([A-Za-z0-9_]+)="(.*)"\s*$', line)
            if not m:
                continue
            value = m.group(1) + "=" + m.group(2)
            if len(value.encode()) > 255:
                continue
            lines.append('"Zen%d" = sz "%s"' % (n, esc(value)))
            n += 1
    return "# Kelto per-user settings.\n\n" + "\n".join(lines) + "\n"


def start_xvfb():
    if not shutil.which("Xvfb"):
        return None, None
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    return proc, ":" + number.decode().strip()


def walk(acc, depth=0, out=None):
    """(accessible, role name, name, description) of the tree below acc."""
    if out is None:
        out = []
    if acc is None or depth > 30:
        return out
    try:
        out.append((acc, acc.getRoleName(), acc.name or "", acc.description or ""))
        count = acc.childCount
    except Exception:
        return out
    # A long table is read in part: the option tree has few rows.
    for i in range(min(count, 200)):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1, out)
    return out


def find_app(pyatspi, pid, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    return None


def wait_nodes(app, pred, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        nodes = walk(app)
        if any(pred(n) for n in nodes):
            return nodes
        time.sleep(0.2)
    return walk(app)


def first(nodes, role, name):
    # A password box reads as plain text while the mask is off.
    roles = ("password text", "text") if role == "password text" else (role,)
    for n in nodes:
        if n[1] in roles and n[2] == name:
            return n
    return None


def one_language(pyatspi, kelto, display, src, lang, texts):
    work = tempfile.mkdtemp(prefix="kelto-atspi-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
        env.update({
            "DISPLAY": display, "HOME": work, "XDG_CONFIG_HOME": work + "/config",
            "XDG_DATA_HOME": work + "/data", "TMPDIR": work, "LANG": lang,
            "QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        })
        if texts["store"]:
            os.makedirs(work + "/config/kelto")
            with open(work + "/config/kelto/store", "w", encoding="utf-8") as f:
                f.write(english_store(os.path.join(src, "resources/languages/english.zen")))
        # -AUTOSTART with nothing queued: the run is refused with a problem
        # line, and the window shows its log.
        proc = subprocess.Popen([kelto, "-AUTOSTART"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            app = find_app(pyatspi, proc.pid)
            check(app is not None, lang + ": the window never appeared on the accessibility bus")
            if app is None:
                return
            nodes = wait_nodes(app, lambda n: n[1] == "list item" and texts["queued"] in n[2])
            roles = {(r, nm) for _, r, nm, _ in nodes}

            frame = [n for n in nodes if n[1] in ("frame", "dialog")]
            check(frame and frame[0][2].startswith("Kelto "), lang + ": window title %r" % (frame[:1],))
            expect = [
                ("password text", texts["password"], texts["password_desc"]),
                ("push button", texts["encrypt"], texts["encrypt_desc"]),
                ("push button", texts["decrypt"], texts["decrypt_desc"]),
                ("list", texts["log"], texts["log_desc"]),
                ("progress bar", texts["progress"], texts["progress_desc"]),
            ]
            for role, name, desc in expect:
                n = first(nodes, role, name)
                check(n is not None, "%s: no %s named %r among %r" % (lang, role, name, sorted(roles)))
                if n:
                    check(n[3] == desc, "%s: %s %r described %r, not %r" % (lang, role, name, n[3], desc))
            icon = [n for n in nodes if n[2] == texts["icon"]]
            check(bool(icon), lang + ": the icon has no name %r" % texts["icon"])
            lines = [n for n in nodes if n[1] == "list item" and texts["queued"] in n[2]]
            check(bool(lines), lang + ": the log's line is not read")
            if lines:
                check(lines[0][3] == texts["problem"], lang + ": the problem line is described %r" % lines[0][3])
            # Every control has a name; in English, none is Japanese.
            for acc, role, name, desc in nodes:
                try:
                    shown = acc.getState().contains(pyatspi.STATE_VISIBLE)
                except Exception:
                    shown = False
                if shown and role in ("password text", "push button", "list", "progress bar", "text"):
                    check(name != "", "%s: a %s without a name" % (lang, role))
                if texts["english"]:
                    check(not JAPANESE.search(name + desc), "%s: Japanese in %s %r / %r" % (lang, role, name, desc))

            # The menu from the keyboard, then the settings from the menu.
            if shutil.which("xdotool"):
                xenv = dict(env)
                # No window manager: the keys go to the window under the pointer.
                found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(proc.pid),
                                        "--name", "Kelto"], env=xenv, capture_output=True, text=True, timeout=20)
                wid = (found.stdout.split() or [""])[0]
                subprocess.run(["xdotool", "mousemove", "--window", wid, "30", "15"], env=xenv, timeout=10)
                time.sleep(0.3)
                subprocess.run(["xdotool", "key", "shift+F10"], env=xenv, timeout=10)
                time.sleep(0.5)
                subprocess.run(["xdotool", "key", "Return"], env=xenv, timeout=10)
                nodes = wait_nodes(app, lambda n: n[1] == "tree" and n[2] == texts["options"])
                tree = first(nodes, "tree", texts["options"])
                check(tree is not None, lang + ": Shift+F10 and Enter did not open the settings' option tree")
                if tree:
                    check(tree[3] == texts["options_desc"], lang + ": the option tree is described %r" % tree[3])
                    # Space on the row reached with the arrows turns it on, and
                    # the reader hears the state.
                    def ext_cell():
                        cells = [n for n in walk(tree[0]) if n[1] == "table cell"]
                        for i, n in enumerate(cells):
                            if n[2] == texts["ext"]:
                                return i, n
                        return -1, None
                    index, cell = ext_cell()
                    check(cell is not None, lang + ": no option row named %r" % texts["ext"])
                    if cell:
                        check(cell[3] == texts["check"], lang + ": the row is described %r" % cell[3])
                        checked = lambda n: n[0].getState().contains(pyatspi.STATE_CHECKED)
                        check(not checked(cell), lang + ": the association row reads as on in a fresh profile")
                        tree[0].queryComponent().grabFocus()
                        time.sleep(0.3)
                        keys = ["Home"] + ["Down"] * index + ["space"]
                        subprocess.run(["xdotool", "key", "--delay", "30"] + keys, env=xenv, timeout=20)
                        time.sleep(0.5)
                        _, cell = ext_cell()
                        check(cell is not None and checked(cell), lang + ": Space did not turn the row on")
        finally:
            proc.kill()
            proc.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    kelto, src = sys.argv[1], sys.argv[2]
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        skip("no D-Bus session (run under dbus-run-session)")
    try:
        import pyatspi
    except ImportError:
        skip("python3-pyatspi is not installed")
    try:
        pyatspi.Registry.getDesktop(0).childCount
    except Exception as e:
        skip("AT-SPI did not start: %s" % e)
    xvfb, display = start_xvfb()
    if not xvfb:
        skip("Xvfb is not installed")
    try:
        english = {
            "store": True, "english": True,
            "password": "Password", "password_desc": "The password to encrypt or decrypt with.",
            "encrypt": "Encrypt", "encrypt_desc": "Encrypts the queued files and folders with the password.",
            "decrypt": "Decrypt", "decrypt_desc": "Decrypts the queued .cpy files with the password.",
            "log": "Log", "log_desc": "What the runs did, newest line first. Enter or a double click shows a line in full.",
            "progress": "Run progress", "progress_desc": "How much of the run is done.",
            "icon": "Kelto icon", "queued": "No files or folders are queued.", "problem": "Problem",
            "options": "Options",
            "options_desc": "The arrow keys move between the options; Space turns the selected one on or off.",
            "ext": "Associate the extension", "check": "Check box",
        }
        japanese = {
            "store": False, "english": False,
            "password": "パスワード", "password_desc": "暗号化・復号化に使うパスワードを入力します。",
            "encrypt": "暗号化", "encrypt_desc": "指定したファイルとフォルダをパスワードで暗号化します。",
            "decrypt": "復号化", "decrypt_desc": "指定した .cpy ファイルをパスワードで復号化します。",
            "log": "ログ", "log_desc": "実行の記録です。新しい行が上に並びます。Enterキーかダブルクリックで行の全文を表示します。",
            "progress": "進み具合", "progress_desc": "実行全体のうち処理を終えた割合",
            "icon": "Keltoのアイコン", "queued": "暗号化・復号化するファイルが指定されていません。", "problem": "問題",
            "options": "オプション", "options_desc": "矢印キーで移動し、スペースキーで選んだ項目を切り替えます。",
            "ext": "拡張子の関連付け(E)", "check": "チェックボックス",
        }
        one_language(pyatspi, kelto, display, src, "en_US.UTF-8", english)
        one_language(pyatspi, kelto, display, src, "ja_JP.UTF-8", japanese)
    finally:
        xvfb.kill()
        xvfb.wait()
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
