#include "cli/UtilityLogin.h"

#include <cstdlib>
#include <iostream>

#include "cli/PasswordInput.h"
#include "engine/Messages.h"
#include "engine/credentials/CredentialFiles.h"
#include "engine/credentials/StartupLogin.h"

namespace nimbrel::cli {

std::optional<std::string> readUtilityPassword(const Context& context) {
    if (context.options.utilityPasswordFromStdin) return readPassword({}, true);
    // A variable that is set but empty still counts as given, so the prompt is not reached.
    if (const char* fromEnvironment = std::getenv(kUtilityPasswordVariable))
        return std::string(fromEnvironment);
    return readPassword("Utility password: ", false);
}

std::string noUtilityPasswordText(const Context& context) {
    std::string command = "nimbrel";
    if (context.options.dataDir) command += " --data-dir " + context.options.dataDir->string();
    return "No utility password is set in the data folder " + context.dataFolder.string() + ": run '" +
           command + " password set' first.";
}

int openManagementSession(Context& context) {
    const KeyFileStatus key = inspectKeyFile(context.dataFolder);
    if (key.state != KeyFileState::Present) {
        if (key.state == KeyFileState::Missing) {
            std::cerr << noUtilityPasswordText(context) << '\n';
        } else {
            std::cerr << keyFileProblemText(context.dataFolder, key) << ".\n";
        }
        return kExitFailed;
    }
    StartupLogin login(*context.manager, context.dataFolder);
    login.begin();
    const auto typed = readUtilityPassword(context);
    if (!typed) {
        std::cerr
            << "This command needs the utility password: type it at the prompt, give it on the first line "
               "of standard input with --password-stdin, or set "
            << kUtilityPasswordVariable << ".\n";
        return kExitUsage;
    }
    // A refusal with message number 0 has no text of its own, so it is reported as an unreadable
    // key file.
    const UtilityLoginCheck check = login.chooseManagement(*typed);
    if (!check.accepted) {
        if (check.message != 0) {
            std::cerr << messageText(check.message) << '\n';
        } else {
            std::cerr << "The utility password cannot be checked: "
                      << keyFilePath(context.dataFolder).string() << " cannot be read.\n";
        }
        return kExitFailed;
    }
    context.utilityPassword = login.utilityPassword();
    // Damage in the login list is only a warning: the session still opens with the readable
    // entries.
    if (!login.loginFileDamage().empty()) {
        std::cerr << "warning: " << login.loginFileDamage()
                  << "; a change saves the readable entries and keeps the file as it is now in "
                  << loginBackupPath(context.dataFolder).string() << '\n';
    }
    return kExitOk;
}

}  // namespace nimbrel::cli
