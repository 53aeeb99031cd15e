// ZrnSearchUtility: the desktop face of the engine.

#include <QApplication>
#include <QMessageBox>
#include <filesystem>
#include <iostream>
#include <optional>

#include "engine/Messages.h"
#include "engine/session/Session.h"
#include "engine/settings/SettingsStore.h"
#include "gui/AppContext.h"
#include "gui/QtPrompter.h"
#include "gui/SessionEvents.h"
#include "gui/SingleInstance.h"
#include "gui/StartupSequence.h"
#include "gui/TAppForm.h"
#include "platform/DataFolder.h"
#include "platform/DescriptorLimit.h"

namespace {

using namespace nimbrel;
using namespace nimbrel::gui;

constexpr const char* kUsage =
    "Usage: ZrnSearchUtility [--data-dir DIR] [--config FILE]\n"
    "  --data-dir DIR   folder of key.dat, custom.dat, CLIST and LOGFILES (default:\n"
    "                   $XDG_DATA_HOME/nimbrel, else ~/.local/share/nimbrel); created (owner only)\n"
    "                   when missing\n"
    "  --config FILE    settings file to read and write instead of the system and user files; it\n"
    "                   must exist\n";

// An unset member means the option was not given, and the default location applies.
struct Options {
    std::optional<std::filesystem::path> dataDir;
    std::optional<std::filesystem::path> configFile;
};

/// The program's own options; Qt has taken its own out of the list already.
std::optional<Options> parseOptions(const QStringList& arguments) {
    Options options;
    // Index 0 is the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString word = arguments[i];
        if (word == "--help" || word == "-h") {
            std::cout << kUsage;
            return std::nullopt;
        }
        // An option counts only if a word follows it. With "--data-dir /tmp/x", index 1 is the
        // option, ++i takes index 2 as the value and the loop goes on at 3. A final "--data-dir"
        // without a value falls through to the error below. If an option is repeated, the last
        // value wins.
        if ((word == "--data-dir" || word == "--config") && i + 1 < arguments.size()) {
            const std::filesystem::path value = arguments[++i].toStdString();
            (word == "--data-dir" ? options.dataDir : options.configFile) = value;
            continue;
        }
        std::cerr << "unknown or incomplete option '" << word.toStdString() << "'\n" << kUsage;
        return std::nullopt;
    }
    return options;
}

int run(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string_view title = messageText(msg::kProductName);
    QApplication::setApplicationName(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    const auto options = parseOptions(QApplication::arguments());
    if (!options) return 2;

    SettingsStore store(options->configFile);
    if (const auto problem = store.checkGivenFile()) {
        std::cerr << *problem << '\n';
        return 2;
    }
    const std::filesystem::path dataFolder = resolveDataFolder(options->dataDir);
    if (const auto problem = prepareDataFolder(dataFolder)) {
        std::cerr << *problem << '\n';
        return 1;
    }

    SingleInstance instance(SingleInstance::defaultLockFile(dataFolder));
    if (!instance.acquire()) {
        QtPrompter::stop("Application can only be opened once.", "Nimbrel Tool - Already Running");
        return 0;
    }

    Settings settings;
    for (const auto& problem : store.loadSettings(settings)) {
        std::cerr << "settings: " << problem << " (default kept)\n";
    }
    // One session owns the engine; its events reach the windows through one adapter.
    Session session(settings, std::make_unique<LinuxNetworkSystem>());
    SessionEvents events(session.handle());
    QtPrompter prompter;
    AppContext context{session.manager(), events, prompter, store, dataFolder, {}, {}};

    int status = 0;
    if (runStartupSequence(context)) {
        TAppForm window(context);
        if (window.startUp()) {
            window.show();
            status = QApplication::exec();
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A job over a large fleet holds a connection per device under way.
    nimbrel::raiseDescriptorLimit();
    return run(argc, argv);
}
