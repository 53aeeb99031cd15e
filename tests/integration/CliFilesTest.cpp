// The command line over its own files: the utility password file, the device login list, the data
// folder and the settings file. These commands contact no device, so they run without namespaces.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/credentials/CredentialFiles.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

// Starts the nimbrel program on a temporary data folder and settings file, feeds it passwords
// through standard input, and checks the exit status, the output and the files left behind. run()
// does the work; managed() puts the utility password in front for commands that open the login
// list, which needs createPassword() first. writeListWithAGap() uses the engine's own writer and
// then damages the result. Successive runs are separate processes, so what one leaves to the next
// lies in the data folder.
constexpr const char* kUtility = "utility-pw";

// Reads the bytes unchanged. A missing file gives an empty string, so tests that need a file to
// exist have to check that separately.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A path that cannot be examined gives 0, because the struct starts zeroed, and so fails a
// comparison with 0600 or 0700.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

class CliFilesTest : public ::testing::Test {
  protected:
    // A settings file named with --config has to exist, or the program refuses to run, so an empty
    // one is made here. The data folder is left for the commands to create.
    CliFilesTest() { std::ofstream(config()).flush(); }

    fs::path data() const { return dir_.path() / "data"; }
    fs::path config() const { return dir_.path() / "nimbrel.conf"; }

    /// Runs nimbrel with `input` on its standard input (a file, not a terminal).
    RunResult run(std::vector<std::string> args, const std::string& input = {},
                  std::vector<std::string> globals = {}) const {
        // An empty list means the usual two options. A test that passes its own list replaces
        // both, which is how one of them leaves out --data-dir to reach the default folder.
        if (globals.empty()) globals = {"--data-dir", data().string(), "--config", config().string()};
        std::vector<std::string> argv{NIMBREL_CLI_PATH};
        argv.insert(argv.end(), globals.begin(), globals.end());
        argv.insert(argv.end(), args.begin(), args.end());
        // The same three files serve each run and are truncated by the next, so the results are
        // read before returning. They lie beside the data folder, not in it: the standard input
        // file holds passwords in the clear and must not be found by the test that searches the
        // data folder for them.
        const auto in = dir_.path() / "stdin";
        const auto out = dir_.path() / "stdout";
        const auto err = dir_.path() / "stderr";
        std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The program needs a null-terminated array of writable strings. The pointers lead into
        // argv, which must not change or go away before the spawn.
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        pid_t pid = -1;
        RunResult result;
        // The child gets the test's own environment, so a variable set with setenv before run()
        // reaches it.
        const int spawned = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With no child to wait for, the result goes back as it was constructed.
        if (spawned != 0) return result;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Only a normal exit has a status; a program ended by a signal gives -1, which no exit
        // status can equal.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readText(out);
        result.err = readText(err);
        return result;
    }

    // The option goes before the command, where it is a global one, and the utility password
    // becomes the first input line. Whatever the command reads itself follows in `more`, such as a
    // device password.
    RunResult managed(std::vector<std::string> args, const std::string& more = {}) const {
        args.insert(args.begin(), "--password-stdin");
        return run(args, std::string(kUtility) + "\n" + more);
    }

    // The password is given twice because setting it asks for a confirmation. Assertions leave
    // only this function, so a failure is recorded but the calling test goes on.
    void createPassword() const {
        const RunResult created =
            run({"password", "set", "--password-stdin"}, std::string(kUtility) + "\n" + kUtility + "\n");
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }

    /// The two default logins and six devices, then ITEM3 renamed: six entries out of reach.
    std::string writeListWithAGap() const {
        // The list starts with the two default logins; the loop below adds the six device entries
        // that the gap puts out of reach.
        std::vector<LoginFileEntry> entries = {{"Default1", "admin", "*", "zelt"},
                                               {"Default2", "admin", "**", "lusk"}};
        for (int i = 1; i <= 6; ++i) {
            entries.push_back(
                {"198.18.0." + std::to_string(i), "user", "00:1A:2B:00:00:0" + std::to_string(i), "pw-1234"});
        }
        // Written under the utility password that createPassword() sets, so the commands can open
        // the list with what managed() sends.
        EXPECT_TRUE(writeLoginFile(data(), Settings::defaultPasswordMaskTable(), kUtility, true, entries));
        std::string text = readText(data() / "custom.dat");
        // The brackets keep the search from matching a longer number. A list without this heading
        // makes replace() throw, so the damage cannot silently fail to happen. One changed heading
        // is enough for all six device entries to count as unreadable.
        text.replace(text.find("[ITEM3]"), 7, "[ITEM30]");
        std::ofstream(data() / "custom.dat", std::ios::binary | std::ios::trunc) << text;
        // Returns the damaged text so that a test can later prove the file, or its backup copy, is
        // the same byte for byte.
        return text;
    }

    TempDir dir_;
};

TEST_F(CliFilesTest, PasswordEntriesAreRefusedAtTheFirstChanceSayingWhichEntryAndWhere) {
    // This has to run before any password exists, since the loop below creates one.
    const RunResult none = managed({"logins", "list"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("No utility password is set in the data folder " + data().string() +
                            ": run 'nimbrel --data-dir " + data().string() + " password set' first."),
              std::string::npos)
        << none.err;

    // One line of input: a short password must be refused before a confirmation is asked for.
    const struct {
        std::vector<std::string> command;
        std::string input;
        std::string said;
    } cases[] = {
        {{"password", "set"}, "abc\n", "Password cannot be empty or less than four characters.\n"},
        {{"password", "set"}, "abcd\n\n", "Please confirm the password.\nThe \"Confirm\" entry is empty.\n"},
        {{"password", "set"}, "abcd\nabce\n", "Please confirm the password.\nThe two entries differ.\n"},
        {{"password", "change"},
         std::string(kUtility) + "\nabc\n",
         "Password cannot be empty or less than four characters.\n"},
        {{"password", "change"}, "wrong-pw\nabcd\n", "Current password is incorrect"},
        {{"password", "change"},
         std::string(kUtility) + "\nabcd\n\n",
         "Password is empty.\nThe \"Confirm password\" entry is empty.\n"},
    };
    for (const auto& c : cases) {
        // The change cases need an existing password, created once at the first of them. The set
        // cases come earlier in the table and are all refused, so until then there is no key.dat.
        if (c.command[1] == "change" && !fs::exists(data() / "key.dat")) createPassword();
        std::vector<std::string> args = c.command;
        args.push_back("--password-stdin");
        const RunResult r = run(args, c.input);
        EXPECT_NE(r.exitCode, 0) << c.input;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.input << " -> " << r.err;
    }
}

// Walks the damaged list through a read, a write and another read: listing only reports, adding
// first saves the old file and then rewrites, and the last listing finds nothing wrong.
TEST_F(CliFilesTest, DamagedLoginListIsReportedAndKeptBeforeItIsRewritten) {
    createPassword();
    const std::string damaged = writeListWithAGap();
    const std::string file = (data() / "custom.dat").string();
    const std::string report = file + ": the login list is damaged: 6 entries could not be read";

    const RunResult listed = managed({"logins", "list"});
    // Damage is reported on the error stream, but the entries that can still be read are listed
    // and the command succeeds.
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.err.find(report), std::string::npos) << listed.err;

    // Two passwords arrive on one input: the global option takes the first line, the utility
    // password, and the command's own option takes the second, pw-5678.
    const RunResult added =
        managed({"logins", "add", "00:1A:2B:00:00:0B", "--user", "root", "--password-stdin"}, "pw-5678\n");
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(added.err.find(report), std::string::npos) << added.err;
    EXPECT_NE(added.err.find("The previous login list is kept as " + file + ".bak."), std::string::npos)
        << added.err;
    EXPECT_EQ(readText(data() / "custom.dat.bak"), damaged);
    // The copy holds the same logins as the list, so it must be just as private.
    EXPECT_EQ(modeOf(data() / "custom.dat.bak"), 0600u);

    // The rewritten file reads cleanly, so nothing more is reported.
    const RunResult again = managed({"logins", "list"});
    EXPECT_EQ(again.err.find("damaged"), std::string::npos) << again.err;
}

// The list is written under the utility password, so a change has to rewrite the key file and the
// list together. With entries that cannot be read it must refuse and leave both as they were.
TEST_F(CliFilesTest, PasswordChangeOverADamagedLoginListKeepsBothFiles) {
    createPassword();
    const std::string damaged = writeListWithAGap();
    // Taken before the attempt, because the old key file is what the refusal has to preserve.
    const std::string key = readText(data() / "key.dat");

    const RunResult changed = run({"password", "change", "--password-stdin"},
                                  std::string(kUtility) + "\nnew-password\nnew-password\n");
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_EQ(changed.out.find("Password is updated."), std::string::npos) << changed.out;
    EXPECT_NE(changed.err.find("the login list is damaged: 6 entries could not be read"), std::string::npos)
        << changed.err;
    EXPECT_EQ(readText(data() / "key.dat"), key);
    EXPECT_EQ(readText(data() / "custom.dat"), damaged);
}

// A key file that exists but cannot be used must not pass for one that was never made: creating a
// new password over it would cost the user the login list, so it takes --yes.
TEST_F(CliFilesTest, PasswordSetOverADamagedKeyFileSaysSoAndAsksBeforeDeletingTheList) {
    struct Case {
        std::string name;
        bool keyIsFolder;
        std::string report;
    };
    const Case cases[] = {
        {"short key.dat", false, "the utility password file is damaged: it holds 2 bytes"},
        {"unreadable key.dat", true, "the utility password file cannot be read"},
    };
    for (const Case& c : cases) {
        // Starts each case from an empty folder; otherwise the second would find the first one's
        // key.dat as a file where it needs a folder.
        fs::remove_all(data());
        fs::create_directories(data());
        // A folder under that name cannot be read as a file even by root, whereas permission bits
        // would not stop root.
        if (c.keyIsFolder) {
            fs::create_directory(data() / "key.dat");
        } else {
            // Two characters and no line break, which is the "2 bytes" in the expected report.
            std::ofstream(data() / "key.dat") << "ab";
        }
        std::ofstream(data() / "custom.dat") << "[ITEM0]\nDefaultLogin=1\n";

        const std::string passwords = std::string(kUtility) + "\n" + kUtility + "\n";
        const RunResult refused = run({"password", "set", "--password-stdin"}, passwords);
        EXPECT_EQ(refused.exitCode, 1) << c.name;
        EXPECT_NE(refused.err.find(c.report), std::string::npos) << c.name << ": " << refused.err;
        // "No utility password is set" would tell the user to run the very command that deletes
        // the list.
        EXPECT_EQ(refused.err.find("No utility password is set"), std::string::npos) << c.name;
        EXPECT_NE(refused.err.find("give --yes to delete it"), std::string::npos)
            << c.name << ": " << refused.err;
        EXPECT_EQ(readText(data() / "custom.dat"), "[ITEM0]\nDefaultLogin=1\n") << c.name;

        // Opening a session with the right password runs into the same damage and must report it
        // in the same words.
        const RunResult session = run({"--password-stdin", "logins", "list"}, std::string(kUtility) + "\n");
        EXPECT_EQ(session.exitCode, 1) << c.name;
        EXPECT_NE(session.err.find(c.report), std::string::npos) << c.name << ": " << session.err;
    }

    // The short file can be replaced; once confirmed, the list it protected goes with it.
    fs::remove_all(data() / "key.dat");
    std::ofstream(data() / "key.dat") << "ab";
    const RunResult created =
        run({"password", "set", "--yes", "--password-stdin"}, std::string(kUtility) + "\n" + kUtility + "\n");
    EXPECT_EQ(created.exitCode, 0) << created.err;
    EXPECT_FALSE(fs::exists(data() / "custom.dat"));
    // Listing works with the new password, so the replacement key file is complete and the missing
    // list does no harm.
    EXPECT_EQ(managed({"logins", "list"}).exitCode, 0);
}

TEST_F(CliFilesTest, DataFolderIsCreatedForItsOwnerAndAMissingSettingsFileIsAnError) {
    // Neither level exists yet, so both have to be created, and both are checked for owner-only
    // access.
    const fs::path nested = dir_.path() / "new" / "data";
    const RunResult created =
        run({"password", "set", "--password-stdin"}, std::string(kUtility) + "\n" + kUtility + "\n",
            {"--data-dir", nested.string(), "--config", config().string()});
    EXPECT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(nested.parent_path()), 0700u);
    EXPECT_TRUE(fs::exists(nested / "key.dat"));

    const fs::path missing = dir_.path() / "nimbrel.cnof";
    const RunResult refused =
        run({"search"}, {}, {"--data-dir", data().string(), "--config", missing.string()});
    // Status 2, as for a bad command line; the refusals and failures in the tests above give 1.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find(missing.string() + ": the settings file does not exist"), std::string::npos)
        << refused.err;
    // Refusing must not create the file either, or the same misspelt name would be accepted the
    // next time.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CliFilesTest, DefaultDataFolderIsThePerUserOneNotTheBuildFolder) {
    // XDG_DATA_HOME decides the per-user data folder. It is set for this one run and cleared
    // straight afterwards, so that later tests in the same process do not inherit it.
    const fs::path xdg = dir_.path() / "xdg";
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    const RunResult created =
        run({"password", "set", "--password-stdin"}, std::string(kUtility) + "\n" + kUtility + "\n",
            {"--config", config().string()});
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(created.exitCode, 0) << created.err;
    EXPECT_TRUE(fs::exists(xdg / "nimbrel" / "key.dat"));
    // A key file beside the program would mean that the default had come from the program's own
    // location.
    EXPECT_FALSE(fs::exists(fs::path(NIMBREL_CLI_PATH).parent_path() / "key.dat"));
}

TEST_F(CliFilesTest, LoginListMatchesMacAddressesInAnyLetterCase) {
    createPassword();
    const RunResult added =
        managed({"logins", "add", "00:1a:2b:00:00:0c", "--user", "root", "--password-stdin"}, "pw-5678\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // The address was typed in lower case and is stored in upper case, which lets the two
    // spellings below meet the same entry.
    EXPECT_NE(readText(data() / "custom.dat").find("mac=00:1A:2B:00:00:0C"), std::string::npos);

    const RunResult twice =
        managed({"logins", "add", "00:1A:2B:00:00:0C", "--user", "root", "--password-stdin"}, "pw-5678\n");
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.err.find("Device exists in list."), std::string::npos) << twice.err;

    // A third, mixed spelling, to show that removal looks the address up the same way as adding
    // does.
    const RunResult removed = managed({"logins", "remove", "00:1a:2B:00:00:0c"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(readText(data() / "custom.dat").find("00:1A:2B:00:00:0C"), std::string::npos);
}

// Uses four distinct secrets, runs the commands that take them, and then searches everything
// printed and everything stored for each one.
TEST_F(CliFilesTest, NoPasswordReachesArgumentsOutputLogsOrSettings) {
    const std::string utility = "Ut1lity-Secret";
    const std::string changed = "Ut1lity-Changed";
    const std::string device = "Dev1ce-Secret";
    const std::string fallback = "Def4ult-Secret";
    std::string shown;  // everything the commands printed
    // Success is required as well: a command that failed early would print and store no secret,
    // and the search would prove nothing.
    const auto record = [&](const RunResult& r, const char* what) {
        EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
        shown += r.out + r.err;
    };
    record(run({"password", "set", "--password-stdin"}, utility + "\n" + utility + "\n"), "password set");
    record(
        run({"--password-stdin", "logins", "add", "00:1A:2B:00:00:01", "--user", "root", "--password-stdin"},
            utility + "\n" + device + "\n"),
        "logins add");
    record(run({"--password-stdin", "logins", "set-default", "2", "--user", "admin", "--password-stdin"},
               utility + "\n" + fallback + "\n"),
           "logins set-default");
    record(run({"password", "change", "--password-stdin"}, utility + "\n" + changed + "\n" + changed + "\n"),
           "password change");
    // From here on the session needs the changed password, so this listing also shows that the
    // logins survived the change.
    record(run({"--password-stdin", "logins", "list", "--json"}, changed + "\n"), "logins list");

    // A password is never taken from the command line, where every user of the machine can read it.
    const RunResult refused = run(
        {"--password-stdin", "logins", "add", "00:1A:2B:00:00:02", "--user", "root", "--password", device},
        changed + "\n");
    EXPECT_NE(refused.exitCode, 0);

    // Gathers the settings file and each regular file below the data folder, whatever its name, so
    // a new file written by a command is searched without changing the test.
    std::string kept = readText(config());
    for (const auto& entry : fs::recursive_directory_iterator(data())) {
        if (entry.is_regular_file()) kept += readText(entry.path());
    }
    for (const std::string& secret : {utility, changed, device, fallback}) {
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " was printed";
        EXPECT_EQ(kept.find(secret), std::string::npos) << secret << " is stored in the clear";
    }
}

}  // namespace
}  // namespace nimbrel::test
