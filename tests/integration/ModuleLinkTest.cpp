// The serial module link against the module simulator on a pseudo-terminal: through the
// command line, and through the engine for the failures the simulator can play.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "engine/module/Kestrel.h"
#include "engine/module/KestrelProcessThread.h"
#include "protocol/ModuleContainer.h"
#include "support/ChildProcess.h"
#include "support/ModuleSim.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

using test::ChildProcess;
using test::ModuleSim;
using Bytes = std::vector<std::uint8_t>;

// The stream is a temporary that closes at the end of its statement, so the bytes are on disk
// before the function returns and a simulator or tool started next can read them. An existing file
// is replaced whole.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// A file that cannot be opened gives an empty vector instead of an error, so comparing the result
// with non-empty bytes also fails when the file is missing.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/// A configuration that does not compress to one block: several XMODEM blocks each way.
Bytes sampleConfiguration() {
    // The seed is fixed and the standard defines this generator's sequence, so every call builds
    // the same bytes. Tests can therefore call the function again instead of sharing one copy.
    std::mt19937 random(11);
    std::string text = "[network]\n";
    for (int i = 0; i < 400; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(random()) + "\n";
    return Bytes(text.begin(), text.end());
}

/// Short waits, so that failures that run out the clock do not take minutes.
KestrelOptions quickOptions() {
    KestrelOptions options;
    // The wait for a reset answer runs under this limit, which is why the case of a module that
    // never answers ends quickly here, while the stop test raises the same field to an hour.
    options.longTimeoutMs = 500;
    options.connectSilenceMs = 300;
    options.receiver.startIntervalMs = 300;
    options.receiver.blockTimeoutMs = 300;
    options.receiver.byteTimeoutMs = 300;
    options.receiver.quietMs = 100;
    options.receiver.maxErrors = 2;
    options.sender.ackTimeoutMs = 300;
    options.sender.startTimeoutMs = 2000;
    options.sender.maxRetries = 2;
    return options;
}

// Runs the built command-line tool with the given words and returns its exit status. `output`,
// when given, is replaced and not appended to, and holds the error stream too, so checks can look
// for failure messages in it.
int runCli(const std::vector<std::string>& words, std::string* output = nullptr) {
    std::vector<std::string> argv{NIMBREL_CLI_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    ChildProcess cli(argv, {.captureStderr = true});
    // The output is read to its end before the wait: a tool blocked on a full pipe would otherwise
    // never exit.
    const std::string all = cli.readAll();
    if (output != nullptr) *output = all;
    return cli.wait();
}

// The write and the read are two separate runs of the tool, so the configuration survives between
// them only in the simulated module. A success message alone would not show that packing and
// unpacking agree; the final byte comparison does.
TEST(ModuleLink, CommandLineWritesAndReadsBackTheSameBytes) {
    test::TempDir dir;
    ModuleSim module(dir.path());
    ASSERT_TRUE(module.ready());
    const Bytes configuration = sampleConfiguration();
    writeFile(dir.path() / "config.ini", configuration);
    const std::string data = (dir.path() / "data").string();

    std::string output;
    ASSERT_EQ(runCli({"--data-dir", data, "module", "write", (dir.path() / "config.ini").string(), "--port",
                      module.port()},
                     &output),
              0)
        << output;
    EXPECT_NE(output.find("Export success."), std::string::npos);
    EXPECT_NE(output.find(" blocks"), std::string::npos);  // the progress line
    ASSERT_EQ(runCli({"--data-dir", data, "module", "read", (dir.path() / "back.ini").string(), "--port",
                      module.port()},
                     &output),
              0)
        << output;
    EXPECT_NE(output.find("Import success"), std::string::npos);
    EXPECT_EQ(readFile(dir.path() / "back.ini"), configuration);
}

TEST(ModuleLink, CorruptContainerLeavesTheTargetFileAsItWas) {
    test::TempDir dir;
    // The container is packed properly and put in place before the simulator starts, so the only
    // damage is what the simulator does to it on the way out.
    writeFile(dir.path() / "module-store", packConfiguration(sampleConfiguration()).container);
    ModuleSim module(dir.path(), {"--misbehave", "corruptContainer"});
    ASSERT_TRUE(module.ready());
    // The old content differs from the stored configuration, so a tool that wrote the target
    // before verifying the check sum would be caught.
    const Bytes before{'o', 'l', 'd', '\n'};
    writeFile(dir.path() / "target.ini", before);

    std::string output;
    EXPECT_EQ(runCli({"--data-dir", (dir.path() / "data").string(), "module", "read",
                      (dir.path() / "target.ini").string(), "--port", module.port()},
                     &output),
              1);
    EXPECT_NE(output.find("Tessel-Module RS232 Fail: File check sum error!"), std::string::npos) << output;
    EXPECT_EQ(readFile(dir.path() / "target.ini"), before);
    // Nothing but the target file and what the test made is in the folder: no work files.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    // The comparison is with the exact set, so a temporary left beside the target shows up as an
    // extra name.
    EXPECT_EQ(names, (std::set<std::string>{"data", "module-port", "module-store", "target.ini"}));
}

// Drives the engine directly, since the error number and detail are read from the link object.
// Each row gets its own folder, simulator and link, so no stored container or earlier error
// carries over to the next.
TEST(ModuleLink, EngineReportsEachFailureOfTheModule) {
    struct Case {
        const char* name;
        std::vector<std::string> misbehave;
        bool toModule;
        bool stored;  // the module holds a container before the test
        int result;
        ModuleError error;
    };
    // Rows with result 0 leave the error empty because it is compared only after a failure. A cut
    // transfer and line noise share a number per direction: 251 when reading, 260 when writing.
    // "nothing stored" is a read with no container prepared, and so expects 252.
    const Case cases[] = {
        {"shifted acknowledgement, write", {"--misbehave", "shiftedAck"}, true, false, 0, {}},
        {"shifted acknowledgement, read", {"--misbehave", "shiftedAck"}, false, true, 0, {}},
        {"1k blocks from the module", {"--1k"}, false, true, 0, {}},
        {"no reset answer",
         {"--misbehave", "noResetAnswer"},
         true,
         false,
         -1,
         {236, "Receive reset kestrel error!"}},
        {"a byte after connect",
         {"--misbehave", "byteAfterConnect"},
         false,
         true,
         -1,
         {225, "Read connect command to KESTREL fail!"}},
        {"transfer cut on read",
         {"--misbehave", "cutTransfer"},
         false,
         true,
         -1,
         {251, "Read data from KESTREL by xmodem fail!"}},
        {"transfer cut on write",
         {"--misbehave", "cutTransfer"},
         true,
         false,
         -1,
         {260, "Write into KESTREL fail!"}},
        {"nothing stored", {}, false, false, -1, {252, "File size is zero!"}},
        {"line noise on read",
         {"--misbehave", "lineNoise"},
         false,
         true,
         -1,
         {251, "Read data from KESTREL by xmodem fail!"}},
        {"line noise on write",
         {"--misbehave", "lineNoise"},
         true,
         false,
         -1,
         {260, "Write into KESTREL fail!"}},
    };
    const Bytes configuration = sampleConfiguration();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        if (c.stored) writeFile(dir.path() / "module-store", packConfiguration(configuration).container);
        ModuleSim module(dir.path(), c.misbehave);
        ASSERT_TRUE(module.ready());
        Kestrel link(module.port(), quickOptions());
        Bytes got;
        // Only a fetch fills `got`; for a write it stays empty, and the emptiness check after a
        // failure says something only about reads.
        const int result = c.toModule ? link.storeConfiguration(configuration) : link.fetchConfiguration(got);
        EXPECT_EQ(result, c.result) << link.linkErrorText() << " / " << link.errorDetail();
        if (c.result != 0) {
            EXPECT_EQ(link.errorNumber(), c.error.number);
            EXPECT_EQ(link.linkErrorText(), c.error.text);
            // A read that breaks off after some blocks must not hand the caller a partial
            // configuration.
            EXPECT_TRUE(got.empty());
        } else if (!c.toModule) {
            EXPECT_EQ(got, configuration);
        }
    }
}

TEST(ModuleLink, NoiseEndsTheTransferAndTheCommandLineSaysSo) {
    test::TempDir dir;
    writeFile(dir.path() / "module-store", packConfiguration(sampleConfiguration()).container);
    ModuleSim module(dir.path(), {"--misbehave", "lineNoise"});
    ASSERT_TRUE(module.ready());
    std::string output;
    EXPECT_EQ(runCli({"--data-dir", (dir.path() / "data").string(), "module", "read",
                      (dir.path() / "target.ini").string(), "--port", module.port()},
                     &output),
              1);
    EXPECT_NE(output.find("Read data from KESTREL by xmodem fail!"), std::string::npos) << output;
    // Here the target did not exist beforehand, so a failed read must not create it, not even
    // empty.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "target.ini"));

    // Errors that never add up (the peer's noise allowed without end) still meet the deadline.
    KestrelOptions patient = quickOptions();
    // With the limit of 2 from the quick options, the error count would end the transfer first and
    // the deadline would go untested.
    patient.receiver.maxErrors = 1000000;
    patient.transferDeadline = std::chrono::milliseconds(400);
    test::TempDir other;
    ModuleSim again(other.path(), {"--misbehave", "lineNoise"});
    ASSERT_TRUE(again.ready());
    Kestrel link(again.port(), patient);
    Bytes got;
    EXPECT_EQ(link.fetchConfiguration(got), -1);
    EXPECT_EQ(link.errorNumber(), 251);
    // The number is 251 for noise ended by the error count as well; only the detail, which repeats
    // the 400 ms set above, shows that the deadline ended it.
    EXPECT_EQ(link.errorDetail(), "the transfer did not end within 400 ms");
}

TEST(ModuleLink, RefusedFilesNeverReachThePort) {
    test::TempDir dir;
    writeFile(dir.path() / "empty.ini", {});
    // The port does not exist: a refusal before opening it is the only way to get these errors.
    Kestrel link((dir.path() / "no-port").string());
    EXPECT_EQ(link.writeToModule(dir.path() / "empty.ini"), -1);
    // 252 is also the number for reading from an empty module, with a different text, so the text
    // is checked as well.
    EXPECT_EQ(link.errorNumber(), 252);
    EXPECT_EQ(link.linkErrorText(), "Incorrect file size !");
    EXPECT_EQ(link.writeToModule(dir.path() / "missing.ini"), -1);
    EXPECT_EQ(link.linkErrorText(), "Open receive file fail!");
    // One byte is enough to pass the size check, so this call gets as far as opening the port and
    // fails with 226. That confirms the two refusals before it came earlier than the open, and
    // that a new failure replaces the link's previous error.
    writeFile(dir.path() / "config.ini", {'a'});
    EXPECT_EQ(link.writeToModule(dir.path() / "config.ini"), -1);
    EXPECT_EQ(link.errorNumber(), 226);
    EXPECT_EQ(link.linkErrorText(), "Unable to open serial port!!");
}

TEST(ModuleLink, StoppingTheThreadEndsAWaitingTransfer) {
    test::TempDir dir;
    ModuleSim module(dir.path(), {"--misbehave", "noResetAnswer"});
    ASSERT_TRUE(module.ready());
    KestrelOptions patient;
    patient.longTimeoutMs = 3600 * 1000;  // only the stop can end this wait
    Kestrel link(module.port(), patient);
    writeFile(dir.path() / "config.ini", sampleConfiguration());
    KestrelProcessThread worker(link, dir.path() / "config.ini", true);
    // The transfer runs on the thread that calls run(), as on the port worker; the stop comes
    // from another.
    std::jthread transferring([&worker] { worker.run(); });
    // Nothing waits for the other thread to begin, so the stop may arrive before run() has started
    // or while it waits for the answer. Both orders must end with -1, which means an early stop
    // must not be lost.
    worker.stop();
    // Joined explicitly so that the result is read only after run() has returned.
    transferring.join();
    // A stopped transfer counts as done too; only the result tells it from a successful one.
    EXPECT_TRUE(worker.done());
    EXPECT_EQ(worker.result(), -1);
}

}  // namespace
}  // namespace nimbrel
