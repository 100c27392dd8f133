#!/usr/bin/python3
"""Runs a .nemo_action on a selection the way Nemo does, with GLib's own key
file and command line parsers: the action must load, be shown for the
selection, and its command is built and split as Nemo builds and splits it.

    nemo_run_action.py ACTION PATH...

Prints the menu label on the first line, then runs the command and exits
with its status; exits with 2 and a reason when Nemo would not offer or
could not run the action.
"""
import subprocess
import sys

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

GROUP = "Nemo Action"


def refuse(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


def value(keyfile, key, kind="string"):
    try:
        if kind == "locale":
            return keyfile.get_locale_string(GROUP, key, None)
        if kind == "list":
            return keyfile.get_string_list(GROUP, key)
        if kind == "bool":
            return keyfile.get_boolean(GROUP, key)
        return keyfile.get_string(GROUP, key)
    except GLib.Error:
        return None


# Nemo escapes each path before it goes into the command line: quotes, tabs
# and backslashes get a backslash, a newline is put in single quotes, and
# blanks get a backslash when EscapeSpaces is set.
def nemo_path(path, escape_space):
    out = ""
    for c in path:
        if c in "'\"\t\\":
            out += "\\" + c
        elif c == "\n":
            out += "'\n'"
        else:
            out += c
    if escape_space:
        out = out.replace(" ", "\\ ")
    return out


QUOTES = {"single": "'", "double": '"', "backtick": "`"}


def expand(text, paths, escape_space, quote):
    out, i = "", 0
    while i < len(text):
        c = text[i]
        if c != "%" or i + 1 == len(text):
            out += c
            i += 1
            continue
        token = text[i + 1]
        if token == "%":
            out += "%"
        elif token == "F":
            out += " ".join(quote + nemo_path(p, escape_space) + quote for p in paths)
        elif token == "U":
            out += " ".join(quote + GLib.filename_to_uri(p, None) + quote for p in paths)
        else:
            refuse("token %" + token + " is not expected here")
        i += 2
    return out


def main():
    if len(sys.argv) < 3:
        refuse(__doc__)
    action, paths = sys.argv[1], sys.argv[2:]
    if not action.endswith(".nemo_action"):
        refuse("Nemo loads only files named *.nemo_action")
    keyfile = GLib.KeyFile.new()
    try:
        keyfile.load_from_file(action, GLib.KeyFileFlags.NONE)
    except GLib.Error as e:
        refuse("not a key file: " + e.message)
    if not keyfile.has_group(GROUP):
        refuse("no [Nemo Action] group")
    if value(keyfile, "Active", "bool") is False:
        refuse("the action is not active")
    name = value(keyfile, "Name", "locale")
    exec_line = value(keyfile, "Exec")
    selection = value(keyfile, "Selection")
    extensions = value(keyfile, "Extensions", "list")
    mimetypes = value(keyfile, "Mimetypes", "list")
    if name is None or exec_line is None or selection is None or (extensions is None and mimetypes is None):
        refuse("Name, Exec, Selection and Extensions or Mimetypes are required")

    count = len(paths)
    selection = selection.lower()
    shown = {"s": count == 1, "m": count > 1, "any": True, "notnone": count > 0, "none": count == 0}
    if selection in shown:
        if not shown[selection]:
            refuse("not offered for %d files (Selection=%s)" % (count, selection))
    elif not selection.isdigit() or int(selection) != count:
        refuse("not offered for %d files (Selection=%s)" % (count, selection))
    if extensions != ["any"] and mimetypes is None:
        refuse("not offered for every file and folder (Extensions=%s)" % ";".join(extensions or []))

    escape_space = bool(value(keyfile, "EscapeSpaces", "bool"))
    quote = QUOTES.get(value(keyfile, "Quote") or "", "")
    if exec_line.startswith("<") and exec_line.endswith(">"):
        refuse("the command is not an absolute one")
    print(expand(name, [], False, ""))
    sys.stdout.flush()
    try:
        ok, argv = GLib.shell_parse_argv(expand(exec_line, paths, escape_space, quote))
    except GLib.Error as e:
        refuse("the command line does not parse: " + e.message)
    sys.exit(subprocess.call(argv))


main()
