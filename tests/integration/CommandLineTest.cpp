// The command line itself: help for every command, the version, and bad command lines refused
// before anything is opened. Every run has --password-stdin and a standard input it shares with
// the test, so a run that asked for the utility password would move the shared read offset.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/PrivateNetns.h"
#include "support/TempDir.h"

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

// Runs the nimbrel program with help requests, the version option and faulty command lines, and
// checks what it prints, how it exits and that it touched nothing. NimbrelRunner::run() returns
// one Ran for each start, and untouched() then looks at the folder and settings path that the
// program was given. Test bodies go through runIsolated() and hand back their failures as text
// collected in Checks, so one failing case does not stop the rest. A test uses one runner for all
// its cases, so anything left by an earlier run shows up in the later ones too.
struct Ran {
    int exitCode = -1;
    std::string out;
    std::string err;
    off_t stdinRead = -1;  // bytes of standard input the program consumed
};

/// Runs nimbrel with the global options that would open everything, without a terminal.
class NimbrelRunner {
  public:
    // The folder exists and is empty, so any file in it later came from the program. The input
    // holds the password twice, enough for a command that asks for it and for a confirmation, so a
    // wrong read succeeds and moves the offset instead of hanging.
    NimbrelRunner() {
        fs::create_directory(data());
        std::ofstream(stdinFile()) << "utility-pw\nutility-pw\n";
    }

    Ran run(const std::vector<std::string>& words) const {
        // The global options come before the command words, so even the case without any words
        // still names a data folder, a settings file and a password source.
        std::vector<std::string> argv{NIMBREL_CLI_PATH, "--data-dir",      data().string(),
                                      "--config",       config().string(), "--password-stdin"};
        argv.insert(argv.end(), words.begin(), words.end());
        Ran ran;
        // Opened anew for each run, so the offset starts at 0. The child's copy shares this open
        // file and its offset, which is what makes the measurement after the run possible.
        const int in = ::open(stdinFile().c_str(), O_RDONLY | O_CLOEXEC);
        int out[2];
        int err[2];
        // On failure the exit status and the input offset both stay -1, so a caller that expects 0
        // or 2 and an unread input reports the case.
        if (in < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return ran;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The three copies made by dup2 stay open in the program, while the originals are closed
        // there by O_CLOEXEC. A leftover write end in the child would keep a pipe open longer than
        // its output streams.
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // A session of its own: no terminal to ask a password on.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        // posix_spawn takes writable strings and a null pointer at the end; they point into argv,
        // which stays unchanged until the call.
        std::vector<char*> pointers;
        for (std::string& arg : argv) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        ::close(err[1]);
        // The parent has closed its own write ends by now. Otherwise the pipes would never report
        // their end, even after the program had exited.
        if (spawned == 0) {
            // Both pipes are read in one call, because a program that fills one while the test
            // waits on the other would block for good. The deadline is ten seconds, and reap() is
            // told when it was missed.
            const bool done = detail::drain({{out[0], &ran.out}, {err[0], &ran.err}},
                                            std::chrono::steady_clock::now() + std::chrono::seconds(10));
            ran.exitCode = detail::reap(pid, !done);
        }
        // Moving by 0 from the current place only reports the offset. A program that read the
        // whole input would leave it at 22, two lines of eleven bytes; 0 means that nothing was
        // read, not even by a buffered stream.
        ran.stdinRead = ::lseek(in, 0, SEEK_CUR);
        ::close(in);
        ::close(out[0]);
        ::close(err[0]);
        return ran;
    }

    /// Nothing was opened or created: the data folder is empty and the settings file not made.
    std::string untouched() const {
        // Empty means that all is well. Both problems can be reported together, so callers print
        // the text as it is.
        std::string problems;
        if (!fs::is_empty(data())) problems += "the data folder is no longer empty; ";
        if (fs::exists(config())) problems += "the settings file was created; ";
        return problems;
    }

  private:
    fs::path data() const { return dir_.path() / "data"; }
    fs::path config() const { return dir_.path() / "missing.conf"; }  // reading it would fail
    fs::path stdinFile() const { return dir_.path() / "stdin"; }
    TempDir dir_;
};

// {"logins", "list"} becomes "logins list", and an empty list becomes an empty string, which the
// program without a command shows as '' in a report.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

/// Runs `body` with the utility password variable unset, inside a network namespace of its own:
/// a command that ran instead of showing its help could search nowhere but there.
void runIsolated(const std::function<std::string()>& body) {
    // The variable is cleared inside the isolated run, so a password in the caller's environment
    // cannot replace the read from standard input that the tests watch for.
    const auto run = runInPrivateNetns([&] {
        ::unsetenv("NIMBREL_UTILITY_PASSWORD");
        return body();
    });
    // Skipping returns from this function, so a machine that does not allow such a namespace gives
    // a skipped test and not a failed one.
    if (!run.available) GTEST_SKIP() << run.report;
    EXPECT_TRUE(run.passed) << run.report;
}

// `command` holds the words before --help and is empty for the program's own help.
struct HelpCase {
    std::vector<std::string> command;
    std::string option;  // one of its own options or arguments the help must show
};

// Kept by hand: a new command is covered once it has a row here. Groups such as diag and logins
// have a row of their own besides those of their commands, and for them the expected word is one
// of those commands.
const std::vector<HelpCase> kHelpCases = {
    {{}, "--data-dir"},
    {{"search"}, "--range"},
    {{"info"}, "DEVICE"},
    {{"locate"}, "--off"},
    {{"reboot"}, "--partial"},
    {{"refresh-all"}, "--retry-interval"},
    {{"unlock"}, "--user"},
    {{"upgrade"}, "--verify"},
    {{"export-config"}, "--to"},
    {{"import-config"}, "FILE"},
    {{"export-info"}, "--parallel"},
    {{"sync-time"}, "--all"},
    {{"netinfo"}, "--running"},
    {{"assign-ip"}, "--dry-run"},
    {{"diag"}, "results"},
    {{"diag", "run"}, "--tftp"},
    {{"diag", "status"}, "DEVICE"},
    {{"diag", "results"}, "--to"},
    {{"diag", "delete"}, "--all"},
    {{"diag", "cancel"}, "--all"},
    {{"sweep"}, "--ip"},
    {{"logins"}, "set-default"},
    {{"logins", "list"}, "--json"},
    {{"logins", "add"}, "--user"},
    {{"logins", "remove"}, "MAC"},
    {{"logins", "default-login"}, "on or off"},
    {{"logins", "set-default"}, "1 or 2"},
    {{"password"}, "change"},
    {{"password", "set"}, "--yes"},
    {{"password", "change"}, "--password-stdin"},
    {{"module"}, "ports"},
    {{"module", "write"}, "--line"},
    {{"module", "read"}, "--port"},
    {{"module", "ports"}, "--help"},
    {{"log"}, "--since"},
};

// The most characters a line of help may have; a line of exactly 100 is still allowed.
constexpr std::size_t kHelpWidth = 100;
// Counted from 0, so a continued description has 28 spaces before its first word.
constexpr std::size_t kDescriptionColumn = 28;

/// The first place where help text was broken before the line was full: a line, then its
/// continuation whose first word would still have fitted on it. Continuations are a description
/// carried on at the description column, or running text at the margin after a line that ends
/// mid-sentence. Empty when the text is wrapped as it should be.
std::string earlyBreak(const std::string& help) {
    std::vector<std::string> lines;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Looks at each line together with the next. Writing i + 1 < size() instead of i < size() - 1
    // keeps help without any lines from wrapping around below zero.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& a = lines[i];
        const std::string& b = lines[i + 1];
        if (a.size() > kHelpWidth) return "longer than " + std::to_string(kHelpWidth) + ": " + a;
        const std::size_t indentA = a.find_first_not_of(' ');
        const std::size_t indentB = b.find_first_not_of(' ');
        // Blank lines separate blocks, so there is no continuation to judge. Passing this check
        // also means that `a` is not empty, which a.back() below depends on.
        if (indentA == std::string::npos || indentB == std::string::npos) continue;
        const bool described = indentB == kDescriptionColumn;
        // A full stop or a colon at the end means the line was meant to stop there; any other
        // ending at the margin counts as running text.
        const bool running = indentA == 0 && indentB == 0 && a.back() != '.' && a.back() != ':';
        if (!described && !running) continue;
        // With no space after the first word, find() gives npos and substr() stops at the end of
        // the line, so the word is the rest of it.
        const std::string word = b.substr(indentB, b.find(' ', indentB) - indentB);
        // The 1 is the space that would join them. After a line of 92 characters a word of 7 makes
        // exactly 100 and should have been there; a word of 8 makes 101 and is rightly on the next
        // line.
        if (a.size() + 1 + word.size() <= kHelpWidth) return "'" + a + "' / '" + b + "'";
    }
    return {};
}

// Asks each command for help in both forms, with --help at the end and with help in front, and
// requires the same text from both.
TEST(CommandLineTest, EveryCommandShowsItsHelpWithoutPasswordSettingsOrDataFolder) {
    runIsolated([] {
        Checks checks;
        const NimbrelRunner nimbrel;
        for (const HelpCase& c : kHelpCases) {
            std::vector<std::string> words = c.command;
            words.push_back("--help");
            const Ran asked = nimbrel.run(words);
            const std::string name = "'" + joined(words) + "'";
            checks.expect(asked.exitCode == 0,
                          name + " exits " + std::to_string(asked.exitCode) + ": " + asked.err);
            // The usage line names the full path of the command: for {"diag", "run"} it has to
            // contain "Usage: nimbrel diag run".
            const std::string usage = "Usage: " + joined([&] {
                                          std::vector<std::string> path{"nimbrel"};
                                          path.insert(path.end(), c.command.begin(), c.command.end());
                                          return path;
                                      }());
            checks.expect(asked.out.find(usage) != std::string::npos,
                          name + " shows no '" + usage + "':\n" + asked.out);
            checks.expect(asked.out.find(c.option) != std::string::npos, name + " does not show " + c.option);
            // Judges this command's own text, so a description that is wrapped badly is reported
            // under the command it belongs to.
            const std::string broken = earlyBreak(asked.out);
            checks.expect(broken.empty(), name + " wraps a line early: " + broken);
            checks.expect(asked.err.empty(), name + " wrote to the error stream: " + asked.err);
            checks.expect(asked.stdinRead == 0, name + " read standard input");
            checks.expect(nimbrel.untouched().empty(), name + ": " + nimbrel.untouched());

            std::vector<std::string> help{"help"};
            help.insert(help.end(), c.command.begin(), c.command.end());
            const Ran helped = nimbrel.run(help);
            // The first form has passed through the checks above, so equal output is all the
            // second needs.
            checks.expect(helped.exitCode == 0 && helped.out == asked.out,
                          "'" + joined(help) + "' differs from " + name + ":\n" + helped.out + helped.err);
        }
        return checks.failures();
    });
}

TEST(CommandLineTest, VersionIsTheProjectVersion) {
    runIsolated([] {
        Checks checks;
        const NimbrelRunner nimbrel;
        const Ran ran = nimbrel.run({"--version"});
        checks.expect(ran.exitCode == 0, "--version exits " + std::to_string(ran.exitCode));
        // Compared as a whole, so an extra word or a missing line break fails as well.
        checks.expect(ran.out == std::string("nimbrel ") + NIMBREL_VERSION + "\n",
                      "--version prints " + ran.out);
        const Ran help = nimbrel.run({"--help"});
        // 130 is the usual shell status for a program stopped with Ctrl-C: 128 plus 2, the number
        // of SIGINT.
        checks.expect(help.out.find("130 interrupted") != std::string::npos,
                      "the exit statuses leave out 130:\n" + help.out);
        checks.expect(ran.stdinRead == 0 && nimbrel.untouched().empty(), "--version opened something");
        return checks.failures();
    });
}

// Each case must fail on its words alone: exit status 2, the reason on the error stream, nothing
// on standard output, and no password, settings file or data folder touched.
TEST(CommandLineTest, BadCommandLinesAreRefusedNamingTheWordBeforeAnythingIsOpened) {
    runIsolated([] {
        struct Case {
            std::vector<std::string> words;
            // Matched as a part of the message, so a row gives just the wording that matters. A
            // line break at the end of a row shows that no suggestion follows.
            std::string named;  // the refusal on the error stream
        };
        // The numeric rows sit just outside a limit: 0 and 101 for a range of 1 to 100, 99 for one
        // that starts at 100, 65 for one that ends at 64. A change of range in the program has to
        // be followed here.
        const std::vector<Case> cases = {
            {{}, "a command is needed"},
            {{"frobnicate"}, "unknown command 'frobnicate'\n"},  // nothing is near enough to suggest
            {{"serach"}, "unknown command 'serach' (did you mean 'search'?)"},
            {{"help", "asign-ip"}, "unknown command 'asign-ip' (did you mean 'assign-ip'?)"},
            {{"logins", "lsit"}, "nimbrel logins: unknown command 'lsit' (did you mean 'list'?)"},
            {{"export-config", "--all", "--to", "/nonexistent-parent/out"},
             "/nonexistent-parent/out does not exist"},
            {{"log", "--since", "yesterday"}, "'yesterday' is not a time"},
            {{"--bogus", "help"}, "nimbrel help: unknown option '--bogus'"},
            {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
            {{"help", "logins", "frobnicate"}, "logins has no command 'frobnicate'"},
            {{"diag"}, "nimbrel diag: one of its commands is needed"},
            {{"search", "--bogus"}, "nimbrel search: unknown option '--bogus'"},
            {{"search", "--retry-count"}, "--retry-count"},
            {{"search", "--retry-count", "0"}, "--retry-count: '0' is not valid. Allowed: 1 to 100."},
            {{"info", "198.18.0.10", "--retry-count", "101"},
             "--retry-count: '101' is not valid. Allowed: 1 to 100."},
            {{"sweep", "--retry-interval", "x"},
             "--retry-interval: 'x' is not valid. Allowed: 100 to 60000 ms."},
            {{"search", "--retry-interval", "99"},
             "--retry-interval: '99' is not valid. Allowed: 100 to 60000 ms."},
            {{"sync-time", "--all", "--parallel", "65"}, "--parallel: '65' is not valid. Allowed: 1 to 64."},
            {{"logins", "set-default", "3", "--user", "admin"}, "ROW: '3' is not valid. Allowed: 1 to 2."},
            {{"logins", "default-login", "maybe"}, "SWITCH"},
            {{"module", "read", "copy.ini", "--port", "/dev/null", "--line", "fast"},
             "--line: not a line setting: 'fast'"},
            {{"module", "write", "config.ini"}, "--port is required"},
            {{"search", "--ip", "198.18.0.10", "--range", "198.18.0.1", "198.18.0.9"},
             "--ip excludes --range"},
            {{"search", "--range", "198.18.0.9", "198.18.0.1"}, "--range: "},
            {{"reboot", "not-a-device"},
             "DEVICE: 'not-a-device' is neither an IPv4 address nor a MAC address"},
            {{"locate", "00:1A:2B:00:00"}, "DEVICE: '00:1A:2B:00:00' is neither"},
            {{"info", "198.18.0.10", "198.18.0.11"}, "nimbrel info: unexpected argument '198.18.0.11'"},
            {{"reboot"}, "DEVICE is required"},
            {{"upgrade", "firmware.rom"}, "needs devices (IP or MAC addresses) or --all"},
            {{"export-config", "--all"}, "--to is required"},
            // Every command that finds devices takes the search's retry options, in the same range.
            {{"export-config", "--all", "--to", ".", "--retry-count", "0"},
             "--retry-count: '0' is not valid."},
            {{"netinfo", "198.18.0.10", "--retry-interval", "50"}, "--retry-interval: '50' is not valid."},
            {{"upgrade", "fw.rom", "--all", "--retry-count", "101"}, "--retry-count: '101' is not valid."},
            {{"assign-ip", "198.18.0.10", "--dhcp", "--retry-count", "0"},
             "--retry-count: '0' is not valid."},
            {{"export-config", "198.18.0.10", "--to-module"}, "--to-module needs --port PATH"},
            {{"import-config", "--from-module", "--port", "/dev/null", "not-a-device"},
             "DEVICE: 'not-a-device' is neither"},
            {{"unlock", "--user", "", "198.18.0.10"}, "--user: a user name has 1 to 32 characters"},
            {{"assign-ip", "198.18.0.10", "--ip", "198.18.0.300", "--mask", "255.255.255.0"}, "--ip"},
            {{"assign-ip", "198.18.0.10", "198.18.0.11", "--ip", "198.18.0.20", "--mask", "255.255.255.0"},
             "several devices need --start ADDR or --dhcp"},
            {{"assign-ip", "198.18.0.10", "--dhcp", "--mask", "255.255.255.0"}, "--dhcp takes no address"},
            // What follows an unknown option may be a secret typed in the wrong place: never shown.
            {{"logins", "add", "00:1A:2B:00:00:02", "--user", "root", "--password", "Dev1ce-Secret"},
             "nimbrel logins add: unknown option '--password'"},
        };
        Checks checks;
        const NimbrelRunner nimbrel;
        for (const Case& c : cases) {
            const Ran ran = nimbrel.run(c.words);
            const std::string name = "'" + joined(c.words) + "'";
            // Status 2 sets a refused command line apart from a command that ran and failed, which
            // gives 1.
            checks.expect(ran.exitCode == 2, name + " exits " + std::to_string(ran.exitCode));
            checks.expect(ran.err.find(c.named) != std::string::npos,
                          name + " does not say '" + c.named + "':\n" + ran.err);
            // Checked for each case, though only the last one carries the secret; what was typed
            // after an unknown option must not be echoed.
            checks.expect(ran.err.find("Dev1ce-Secret") == std::string::npos, name + " printed the secret");
            checks.expect(ran.out.empty(), name + " wrote to standard output: " + ran.out);
            // The input holds a usable password, so a command that got as far as asking for it
            // would have moved the offset above 0.
            checks.expect(ran.stdinRead == 0, name + " read standard input");
            checks.expect(nimbrel.untouched().empty(), name + ": " + nimbrel.untouched());
        }
        return checks.failures();
    });
}

}  // namespace
}  // namespace nimbrel::test
