/*
 * Generates the bash, zsh and fish completion scripts for kelto-cli as text, all from
 * CommandEntries and OptionEntries. Each option's value field picks what is offered after it:
 * nothing, file names, a fixed word list, or a required value with no suggestions. The help texts
 * are cut short into menu descriptions. Names and texts are quoted for each shell by a shared
 * helper. CompletionFiles pairs each script with its path below the source tree, and the writer
 * program either writes those files or compares them.
 */
#include "cli/completions.h"

#include <algorithm>

#include "cli/options.h"

namespace kelto::cli {
namespace {

const char* const kWrittenBy =
    "Written by the target kelto-cli-completions from kelto-cli's option table\n"
    "# (src/cli/options.cpp, src/base/option_table.cpp): change those, not this file.\n";

// What follows an option that takes a value.
enum class ValueKind { None, File, Words, Other };

// The '|' test comes before "FILE": "refuse|alias|overwrite" is Words, "FILE" is File, any other
// non-empty value such as "N" is Other.
ValueKind KindOf(const OptionEntry& o) {
    if (o.value.empty()) return ValueKind::None;
    if (o.value.find('|') != std::string::npos) return ValueKind::Words;
    if (o.value == "FILE") return ValueKind::File;
    return ValueKind::Other;
}

// "refuse|alias|overwrite" as "refuse alias overwrite".
std::string Words(const std::string& value) {
    std::string out = value;
    std::replace(out.begin(), out.end(), '|', ' ');
    return out;
}

// Within single quotes of bash, zsh and fish alike (fish also takes \').
std::string ShellQuoted(const std::string& text, bool fish = false) {
    // Bash and zsh cannot escape inside single quotes, so a quote closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'. Fish takes 'it\'s', and there a
    // backslash must be doubled too.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += fish ? "\\'" : "'\\''";
        else if (c == '\\' && fish) out += "\\\\";
        else out += c;
    }
    return out + "'";
}

// The help up to its first explanation: a line a menu can show.
std::string Short(const std::string& help) {
    // find returns npos when a stop is absent, so min keeps the full length unless some stop
    // occurs. "overwrite files: each one ..." gives "overwrite files".
    size_t end = help.size();
    for (const char* stop : {": ", "; ", " (", ", each "})
        end = std::min(end, help.find(stop));
    return help.substr(0, end);
}

// "--no-zero" beside "--zero": the switch that turns the other off.
bool IsTwin(const OptionEntry& o, const std::string& name) {
    // With names {"--zero", "--no-zero"}, only "--no-zero" is the twin. An option whose first name
    // already starts with "--no-" has no twin.
    return o.names.size() > 1 && name == o.names.back() && name.rfind("--no-", 0) == 0 &&
           o.names.front().rfind("--no-", 0) != 0;
}

std::string Description(const OptionEntry& o, const std::string& name) {
    // The twin's description is "not --zero" rather than the shared help, which describes the
    // positive form.
    return IsTwin(o, name) ? "not " + o.names.front() : Short(o.help);
}

// The space-separated names of the commands whose bit is set in `bits`, in table order.
std::string CommandsOf(unsigned bits) {
    std::string out;
    for (const CommandEntry& c : CommandEntries())
        if (bits & c.bit) out += (out.empty() ? "" : " ") + c.name;
    return out;
}

std::string Bash() {
    const std::vector<CommandEntry> commands = CommandEntries();
    const std::vector<OptionEntry> options = OptionEntries();
    // The second line of kWrittenBy already starts with "# ", so only its first line needs the
    // prefix here.
    std::string out = "# bash completion for kelto-cli.\n# " + std::string(kWrittenBy) + "\n";
    out += "_kelto_cli() {\n";
    out += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i\n";
    std::string names;
    for (const CommandEntry& c : commands) names += c.name + " ";
    names.pop_back();
    // The first word after kelto-cli is a command, or one of the top-level flags when it starts
    // with '-'.
    out += "    if ((COMP_CWORD == 1)); then\n";
    out += "        if [[ $cur == -* ]]; then\n";
    out += "            COMPREPLY=($(compgen -W '-h --help --version' -- \"$cur\"))\n";
    out += "        else\n";
    out += "            COMPREPLY=($(compgen -W " + ShellQuoted(names) + " -- \"$cur\"))\n";
    out += "        fi\n";
    out += "        return\n    fi\n";
    out += "    local options\n    case ${COMP_WORDS[1]} in\n";
    // Each command's case arm stores every name of every option whose commands bits include it;
    // these are offered later only when the current word starts with '-'.
    for (const CommandEntry& c : commands) {
        std::string list;
        for (const OptionEntry& o : options)
            if (o.commands & c.bit)
                for (const std::string& n : o.names) list += (list.empty() ? "" : " ") + n;
        out += "        " + c.name + ") options=" + ShellQuoted(list) + " ;;\n";
    }
    out += "        *) return ;;\n    esac\n";
    out += "    # After \"--\" every word is a path.\n";
    out += "    for ((i = 2; i < COMP_CWORD; i++)); do\n";
    out += "        [[ ${COMP_WORDS[i]} == -- ]] && return\n    done\n";
    out += "    # An option's value, after a blank or after \"=\" (a word of its own to bash).\n";
    out += "    local option=$prev\n";
    // Bash splits "--opt=val" into "--opt", "=", "val". When the cursor word is "=" itself, the
    // value is still empty and the option is prev. When prev is "=", the option is two words back.
    out += "    if [[ $cur == = ]]; then\n        cur=\n";
    out += "    elif [[ $prev == = ]] && ((COMP_CWORD > 2)); then\n        option=${COMP_WORDS[COMP_CWORD-2]}\n";
    out += "    fi\n";
    out += "    case $option in\n";
    for (const OptionEntry& o : options) {
        const ValueKind kind = KindOf(o);
        // Options without a value get no arm, so after them completion falls through to the option
        // list or to paths.
        if (kind == ValueKind::None) continue;
        std::string pattern;
        for (const std::string& n : o.names) pattern += (pattern.empty() ? "" : "|") + n;
        out += "        " + pattern + ")\n";
        if (kind == ValueKind::File)
            out += "            compopt -o filenames 2>/dev/null\n"
                   "            COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        else if (kind == ValueKind::Words)
            out += "            COMPREPLY=($(compgen -W " + ShellQuoted(Words(o.value)) + " -- \"$cur\"))\n";
        else
            out += "            COMPREPLY=()\n";
        // Each value arm returns, so an option's value is never offered the option list.
        out += "            return ;;\n";
    }
    out += "    esac\n";
    out += "    if [[ $cur == -* ]]; then\n";
    out += "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n";
    out += "        return\n    fi\n";
    out += "    # Files and folders: the default completion takes over.\n";
    out += "    COMPREPLY=()\n";
    out += "}\n";
    // -o default lets bash's own file and folder completion run whenever COMPREPLY stays empty.
    out += "complete -o default -F _kelto_cli kelto-cli\n";
    return out;
}

// Inside the brackets of an _arguments description.
std::string ZshDescription(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Brackets close the _arguments description and a backslash escapes, so all three get a
        // backslash.
        if (c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string Zsh() {
    const std::vector<CommandEntry> commands = CommandEntries();
    const std::vector<OptionEntry> options = OptionEntries();
    std::string out = "#compdef kelto-cli\n# zsh completion for kelto-cli.\n# " + std::string(kWrittenBy) + "\n";
    out += "_kelto-cli() {\n";
    out += "  local -a commands options\n";
    out += "  commands=(\n";
    for (const CommandEntry& c : commands) out += "    " + ShellQuoted(c.name + ":" + c.summary) + "\n";
    out += "  )\n";
    // CURRENT counts kelto-cli as word 1, so 2 is the command position.
    out += "  if (( CURRENT == 2 )); then\n";
    out += "    if [[ $PREFIX == -* ]]; then\n";
    out += "      local -a top\n";
    out += "      top=('-h:show the help' '--help:show the help' '--version:show the version')\n";
    out += "      _describe -t options option top\n";
    out += "    else\n";
    out += "      _describe -t commands 'kelto-cli command' commands\n";
    out += "    fi\n";
    out += "    return\n  fi\n";
    out += "  case $words[2] in\n";
    for (const CommandEntry& c : commands) {
        out += "    " + c.name + ")\n      options=(\n";
        for (const OptionEntry& o : options) {
            if (!(o.commands & c.bit)) continue;
            for (const std::string& n : o.names) {
                std::string spec = n;
                const ValueKind kind = KindOf(o);
                // Long names take their value after '=' and short names right after the letter,
                // both also as the next word.
                if (kind != ValueKind::None) spec += n.rfind("--", 0) == 0 ? "=" : "+";
                spec += "[" + ZshDescription(Description(o, n)) + "]";
                if (kind == ValueKind::File) spec += ":" + o.value + ":_files";
                else if (kind == ValueKind::Words) spec += ":value:(" + Words(o.value) + ")";
                else if (kind == ValueKind::Other) spec += ":" + o.value + ": ";
                out += "        " + ShellQuoted(spec) + "\n";
            }
        }
        // Every command also takes any number of file or folder arguments.
        out += "        '*:file or folder:_files'\n      ) ;;\n";
    }
    out += "    *) return 1 ;;\n  esac\n";
    // Dropping kelto-cli from words makes the command the first word, as _arguments expects. -S
    // ends options at "--", and -s lets single-letter options be stacked.
    out += "  shift words\n  (( CURRENT-- ))\n";
    out += "  _arguments -S -s $options\n";
    out += "}\n\n_kelto-cli \"$@\"\n";
    return out;
}

std::string Fish() {
    const std::vector<CommandEntry> commands = CommandEntries();
    const std::vector<OptionEntry> options = OptionEntries();
    std::string out = "# fish completion for kelto-cli.\n# " + std::string(kWrittenBy) + "\n";
    std::string all;
    for (const CommandEntry& c : commands) all += (all.empty() ? "" : " ") + c.name;
    // -f turns off file completion by default, so files are offered only by the lines that ask for
    // them.
    out += "complete -c kelto-cli -f\n";
    for (const CommandEntry& c : commands)
        out += "complete -c kelto-cli -n __fish_use_subcommand -a " + c.name + " -d " + ShellQuoted(c.summary, true) +
               "\n";
    out += "complete -c kelto-cli -n __fish_use_subcommand -s h -l help -d 'show the help'\n";
    out += "complete -c kelto-cli -n __fish_use_subcommand -l version -d 'show the version'\n";
    for (const OptionEntry& o : options) {
        // The names of one option on one line; the twin of a pair on its own.
        std::vector<std::vector<std::string>> lines(1);
        for (const std::string& n : o.names) {
            // A twin takes no value, so it gets its own line where the option's value kind cannot
            // apply to it.
            if (IsTwin(o, n)) lines.push_back({n});
            else lines.front().push_back(n);
        }
        for (const std::vector<std::string>& names : lines) {
            std::string line = "complete -c kelto-cli -n " +
                               ShellQuoted("__fish_seen_subcommand_from " + CommandsOf(o.commands), true);
            for (const std::string& n : names)
                line += n.rfind("--", 0) == 0 ? " -l " + n.substr(2) : " -s " + n.substr(1);
            const ValueKind kind = IsTwin(o, names.front()) ? ValueKind::None : KindOf(o);
            // -r -F requires a value and offers files; -x requires one and offers no files, only
            // the -a words if any.
            if (kind == ValueKind::File) line += " -r -F";
            else if (kind == ValueKind::Words) line += " -x -a " + ShellQuoted(Words(o.value), true);
            else if (kind == ValueKind::Other) line += " -x";
            line += " -d " + ShellQuoted(Description(o, names.front()), true);
            out += line + "\n";
        }
    }
    // After any command, plain arguments complete as files, undoing the -f above for them.
    out += "complete -c kelto-cli -n " + ShellQuoted("__fish_seen_subcommand_from " + all, true) + " -F\n";
    return out;
}

}  // namespace

std::vector<CompletionFile> CompletionFiles() {
    // The paths are relative to the source tree's top, which the writer program prepends.
    return {{"resources/completions/kelto-cli.bash", Bash()},
            {"resources/completions/_kelto-cli", Zsh()},
            {"resources/completions/kelto-cli.fish", Fish()}};
}

}  // namespace kelto::cli
