#include "cli/BackupCommand.h"

#include <json/json.h>
#include <unistd.h>

#include <ctime>
#include <iostream>

#include "cli/DeviceCommands.h"
#include "cli/InterruptWatch.h"
#include "cli/PasswordInput.h"
#include "engine/ShownText.h"
#include "engine/audit/AuditTrail.h"
#include "engine/device/ZrnDevice.h"
#include "engine/history/BackupRun.h"
#include "engine/history/ConfigBackup.h"
#include "engine/history/ConfigRepository.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/WebJobs.h"
#include "platform/FileReplace.h"
#include "platform/PrivateTempFolder.h"

namespace nimbrel::cli {

namespace {

std::filesystem::path repositoryFolder(const Context& context, const BackupOptions& options) {
    return options.repo.empty() ? context.dataFolder / "backups" : std::filesystem::path(options.repo);
}

void addRepo(CLI::App& command, BackupOptions& options) {
    command
        .add_option("--repo", options.repo, "the backup repository (default: backups/ in the data folder)")
        ->type_name("DIR");
}

// Points `options` at a new BackupOptions on each call, so commands declared one after another
// through the same variable do not share values. The earlier object stays alive because the
// callback made by addCommand holds its own shared pointer. The options added after this call must
// be bound to the new object.
CLI::App* addBackupAction(CLI::App& backup, Selection& selection, const std::string& name,
                          const std::string& description, Access access,
                          int (*run)(Context&, const BackupOptions&),
                          std::shared_ptr<BackupOptions>& options) {
    options = std::make_shared<BackupOptions>();
    CLI::App* command = addCommand<BackupOptions>(backup, selection, name, description, access, options, run);
    addRepo(*command, *options);
    return command;
}

// Returns null after the reason was printed, so callers only have to return kExitFailed. The mode
// is Write for the backup run alone; the other commands open the repository with Read.
std::unique_ptr<ConfigRepository> openRepository(const Context& context, const BackupOptions& options,
                                                 ConfigRepository::Mode mode) {
    std::string problem;
    auto repository = ConfigRepository::open(repositoryFolder(context, options), mode, problem);
    if (!repository) std::cerr << "backup: " << problem << '\n';
    return repository;
}

/// The device's file stem in the repository; reported when the word names no device there.
std::string stemOf(const ConfigRepository& repository, const std::string& word) {
    const std::string stem = deviceStem(repository, word);
    if (stem.empty())
        std::cerr << "backup: no device " << word << " in " << repository.folder().string() << '\n';
    return stem;
}

// The time is shown in the local time zone of the machine, so the same commit can read differently
// elsewhere.
std::string dateText(std::int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    // The format gives 19 characters for a four-digit year, as in "2024-05-01 09:30:00", plus the
    // closing zero.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// These words are both the text of a row and the keys of the JSON object, so changing one changes
// the output that scripts read.
const char* resultText(BackupRow::Result result) {
    switch (result) {
        case BackupRow::Result::Changed:
            return "changed";
        case BackupRow::Result::Unchanged:
            return "unchanged";
        case BackupRow::Result::Failed:
            return "failed";
    }
    return "";
}

void printJson(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    std::cout << jsonText(value, writer) << '\n';
}

/// The device's two files between two versions (nothing: the file did not exist there).
std::string deviceDiff(const ConfigRepository& repository, const std::string& stem, const std::string& from,
                       const std::string& to, bool colour) {
    std::string text;
    // A device has two files under one stem, and both are compared. A file without differences
    // adds nothing to the text, so a change in the .ini alone shows only that one.
    for (const std::string& name : {stem + ".ini", stem + ".json"}) {
        // An empty `from` must become "no file" here, because an empty revision given to fileAt
        // stands for the latest version, as the show command uses it. Without this the first
        // version of a device would be compared with the latest instead of being shown as wholly
        // new.
        const auto before = from.empty() ? std::nullopt : repository.fileAt(name, from);
        text += unifiedDiff(name, before, repository.fileAt(name, to), colour);
    }
    return text;
}

}  // namespace

void addBackupCommand(CLI::App& parent, Selection& selection) {
    auto options = std::make_shared<BackupOptions>();
    CLI::App* backup = parent.add_subcommand(
        "backup",
        "Keeps each device's configuration in a git repository: one commit per run with what changed. "
        "With log, show, diff and restore: its history.");
    addTargets(*backup, options->web);
    addParallel(*backup, options->web);
    addRepo(*backup, *options);
    backup->add_flag("--json", options->web.json,
                     "prints {changed, unchanged, failed} with a row per device");
    // The upper bound of 1 also matters to parseCommandLine: it takes a bounded maximum as the
    // sign that the command may run without one of its own commands.
    backup->require_subcommand(0, 1);  // runs alone too: at most one of its commands
    // The parent's callback runs after a subcommand's: it chooses the backup only when none was named.
    backup->callback([backup, &selection, options] {
        // Leaves the selection that the subcommand's callback has just made. Going on would
        // replace it with a backup run, and needTargets would ask `backup log` for devices it does
        // not need.
        if (!backup->get_subcommands().empty()) return;
        needTargets(options->web);
        // The function keeps a copy of the shared pointer, so the options outlive this declaration
        // and are read only when the command runs.
        selection = Chosen{Access::Management,
                           [options](Context& context) { return runBackupCommand(context, *options); }};
    });

    // Reused for the four commands below; addBackupAction gives it a new object each time, so the
    // options that follow a call belong to that command.
    std::shared_ptr<BackupOptions> o;
    CLI::App* log =
        addBackupAction(*backup, selection, "log",
                        "Lists the backups that changed DEVICE (all without): date, commit, summary.",
                        Access::SearchOnly, runBackupLogCommand, o);
    log->add_option("DEVICE", o->device, "a MAC address, or an IPv4 address the repository knows");
    log->add_flag("--json", o->web.json, "one object per commit");

    CLI::App* show =
        addBackupAction(*backup, selection, "show", "Prints DEVICE's configuration as REV held it.",
                        Access::SearchOnly, runBackupShowCommand, o);
    show->add_option("DEVICE", o->device, "a MAC address, or an IPv4 address the repository knows")
        ->required();
    // Held in the list that diff also uses, but limited to one word here, which is why the show
    // command reads only the first.
    show->add_option("REV", o->revs, "a commit (default: the latest)")->expected(0, 1);

    CLI::App* diff = addBackupAction(
        *backup, selection, "diff",
        "Shows how DEVICE's files changed: between its last two versions, from REV to the latest, or between "
        "two REVs.",
        Access::SearchOnly, runBackupDiffCommand, o);
    diff->add_option("DEVICE", o->device, "a MAC address, or an IPv4 address the repository knows")
        ->required();
    diff->add_option("REV", o->revs, "one or two commits")->expected(0, 2);

    CLI::App* restore = addBackupAction(
        *backup, selection, "restore",
        "Loads a kept version into DEVICE (saved, then the device restarts), after showing how it differs "
        "from the device's configuration now and asking.",
        Access::Management, runBackupRestoreCommand, o);
    // Checked as an address while parsing, since restore has to find a live device. The other
    // three accept any word and leave it to stemOf to refuse one the repository does not know.
    restore->add_option("DEVICE", o->device, "an IPv4 address or a MAC address")
        ->required()
        ->check(deviceAddress());
    restore->add_option("--rev", o->rev, "the commit to restore (default: the latest)")->type_name("REV");
    restore->add_flag("--yes", o->yes, "restores without asking");
    addRetryOptions(*restore, o->web.retry);
}

int runBackupCommand(Context& context, const BackupOptions& options) {
    // The repository is checked and held first: a run that cannot be recorded contacts nobody.
    std::string problem;
    const auto backup = BackupRun::begin(repositoryFolder(context, options), problem);
    if (!backup) {
        std::cerr << "backup: " << problem << '\n';
        return kExitFailed;
    }
    const FoundTargets found =
        findWebDevices(context, options.web.targets, options.web.all, options.web.partial);
    if (!found) return found.failure;
    bool interrupted = false;
    const BackupOutcome outcome =
        backup->run(found.devices, [&](const Devices& devices, const std::filesystem::path& folder) {
            if (interrupted) return std::vector<JobStatus>(devices.size(), JobStatus::Cancelled);
            const WebJobStatuses job = runConfigExportJob(context, devices, folder, options.web.parallel);
            interrupted = job.interrupted;
            return job.statuses;
        });

    if (options.web.json) {
        Json::Value root(Json::objectValue);
        for (const auto result :
             {BackupRow::Result::Changed, BackupRow::Result::Unchanged, BackupRow::Result::Failed}) {
            root[resultText(result)] = Json::Value(Json::arrayValue);
        }
        for (const BackupRow& row : outcome.rows) {
            Json::Value line(Json::objectValue);
            line["mac"] = row.mac;
            line["address"] = row.address;
            if (!row.stem.empty()) line["file"] = row.stem + ".ini";
            if (row.result == BackupRow::Result::Failed) line["reason"] = row.reason;
            root[resultText(row.result)].append(line);
        }
        root["commit"] = outcome.commitId.empty() ? Json::Value() : Json::Value(outcome.commitId);
        if (!outcome.problem.empty())
            root["error"] = backup->repository().folder().string() + ": " + outcome.problem;
        printJson(root);
    } else {
        for (const BackupRow& row : outcome.rows) {
            std::cout << row.address << "  " << row.mac << "  " << resultText(row.result);
            if (!row.reason.empty()) std::cout << ": " << shownText(row.reason);
            std::cout << '\n';
        }
        std::cout << outcome.summary() << "; "
                  << (outcome.commitId.empty() ? std::string("no commit")
                                               : "commit " + outcome.commitId.substr(0, 12))
                  << '\n';
    }
    if (!outcome.problem.empty()) {
        std::cerr << "backup: " << backup->repository().folder().string() << ": " << outcome.problem << '\n';
        return kExitFailed;
    }
    if (interrupted) return kExitInterrupted;
    return withSkipped(found, outcome.count(BackupRow::Result::Failed) == 0 ? kExitOk : kExitFailed);
}

int runBackupLogCommand(Context& context, const BackupOptions& options) {
    const auto repository = openRepository(context, options, ConfigRepository::Mode::Read);
    if (!repository) return kExitFailed;
    std::vector<std::string> names;
    if (!options.device.empty()) {
        const std::string stem = stemOf(*repository, options.device);
        if (stem.empty()) return kExitFailed;
        names = {stem + ".ini", stem + ".json"};
    }
    const std::vector<DeviceVersion> versions = repository->versions(names);
    Json::Value list(Json::arrayValue);
    for (const DeviceVersion& version : versions) {
        if (options.web.json) {
            Json::Value line(Json::objectValue);
            line["time"] = formatIsoTime(static_cast<std::time_t>(version.time));
            line["commit"] = version.id;
            line["summary"] = version.summary;
            list.append(line);
        } else {
            std::cout << dateText(version.time) << "  " << version.id.substr(0, 12) << "  " << version.summary
                      << '\n';
        }
    }
    if (options.web.json) printJson(list);
    return kExitOk;
}

// Prints the .ini file alone, just as the repository returned it and with no line break added, so
// the output can be redirected into a usable file.
int runBackupShowCommand(Context& context, const BackupOptions& options) {
    const auto repository = openRepository(context, options, ConfigRepository::Mode::Read);
    if (!repository) return kExitFailed;
    const std::string stem = stemOf(*repository, options.device);
    if (stem.empty()) return kExitFailed;
    std::string problem;
    const auto text =
        repository->fileAt(stem + ".ini", options.revs.empty() ? "" : options.revs.front(), &problem);
    if (!text) {
        std::cerr << "backup: " << problem << '\n';
        return kExitFailed;
    }
    std::cout << *text << std::flush;
    return kExitOk;
}

// Settles on two versions and prints the way from the older side to the newer. Without a REV these
// are the last two versions of the device, with one REV that commit against HEAD, and with two the
// first against the second, in the order typed.
int runBackupDiffCommand(Context& context, const BackupOptions& options) {
    const auto repository = openRepository(context, options, ConfigRepository::Mode::Read);
    if (!repository) return kExitFailed;
    const std::string stem = stemOf(*repository, options.device);
    if (stem.empty()) return kExitFailed;
    std::string from;
    std::string to;
    if (options.revs.empty()) {
        // Versions come newest first, so entry 0 is the target and entry 1 the one before it.
        const auto versions = repository->versions({stem + ".ini", stem + ".json"});
        if (versions.empty()) {
            std::cerr << "backup: no version of " << options.device << " in the repository\n";
            return kExitFailed;
        }
        to = versions[0].id;
        // With a single version `from` stays empty, and deviceDiff shows both files as added.
        if (versions.size() > 1) from = versions[1].id;
    } else {
        // Checked before the comparison, because deviceDiff takes a file it cannot get for one
        // that did not exist. A mistyped REV would otherwise look like a device that was added or
        // removed as a whole.
        for (const std::string& rev : options.revs) {
            if (!repository->resolve(rev)) {
                std::cerr << "backup: no version '" << rev << "' in the repository\n";
                return kExitFailed;
            }
        }
        from = options.revs[0];
        to = options.revs.size() > 1 ? options.revs[1] : "HEAD";
    }
    // Colour is used only when standard output is a terminal, so a diff sent to a file or a pipe
    // has no colour codes in it.
    std::cout << deviceDiff(*repository, stem, from, to, ::isatty(STDOUT_FILENO) == 1) << std::flush;
    return kExitOk;
}

int runBackupRestoreCommand(Context& context, const BackupOptions& options) {
    const auto repository = openRepository(context, options, ConfigRepository::Mode::Read);
    if (!repository) return kExitFailed;
    if (!options.rev.empty() && !repository->resolve(options.rev)) {
        std::cerr << "backup: no version '" << options.rev << "' in the repository\n";
        return kExitFailed;
    }
    applyRetryOptions(context, options.web.retry);
    const FoundTargets found = findTargets(context, {options.device}, false);
    if (!found) return found.failure;
    const Devices* devices = &found.devices;
    const auto stem = backupStem(*devices->front());
    if (!stem) {
        std::cerr << "backup: " << options.device << ": its MAC address text is not a MAC address\n";
        return kExitFailed;
    }
    const std::string name = *stem + ".ini";
    std::string problem;
    const auto version = repository->fileAt(name, options.rev, &problem);
    if (!version) {
        std::cerr << "backup: " << problem << '\n';
        return kExitFailed;
    }
    const PrivateTempFolder staging("nimbrel-restore");
    if (!staging.valid()) {
        std::cerr << "backup: " << staging.error() << '\n';
        return kExitFailed;
    }
    // What the device holds now is the side the user must see the version against.
    const WebJobStatuses exported = runConfigExportJob(context, *devices, staging.path(), 1);
    if (exported.interrupted) return kExitInterrupted;
    const auto currentPath = exportPath(*devices->front(), staging.path(), JobKind::ConfigExport);
    std::string current;
    if (exported.statuses.front() != JobStatus::Success || !currentPath ||
        !readFileWhole(*currentPath, current)) {
        std::cerr << "backup: " << options.device << ": its configuration now cannot be read: "
                  << shownText(devices->front()->webRecord().lastErrorText) << '\n';
        return kExitFailed;
    }
    const std::string diff = unifiedDiff(name, current, *version, ::isatty(STDOUT_FILENO) == 1);
    if (diff.empty()) {
        std::cout << options.device << " already holds this version; nothing to restore\n";
        return kExitOk;
    }
    std::cout << diff << std::flush;
    if (!options.yes && !confirmOnTerminal("Load this version into " + options.device + "? It restarts.")) {
        std::cerr << "backup: not confirmed; nothing was done (give --yes to skip the question)\n";
        return kExitFailed;
    }
    const std::filesystem::path file = staging.path() / "restore.ini";
    if (!replaceFileWhole(file, *version)) {
        std::cerr << "backup: " << file.string() << ": cannot be written\n";
        return kExitFailed;
    }
    return runConfigImportJob(context, *devices, file, 1);
}

}  // namespace nimbrel::cli
