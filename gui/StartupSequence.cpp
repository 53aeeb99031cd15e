/*
 * Takes the user from the key file check to an accepted login and fills the context on the way.
 * Each early return ends the start with false, and the context's login fields are written just
 * after the dialog is accepted, so a refused start leaves them as they were.
 */
#include "gui/StartupSequence.h"

#include "engine/credentials/CredentialFiles.h"
#include "engine/credentials/StartupLogin.h"
#include "gui/TLogin.h"
#include "gui/TPwdInputForm.h"

namespace nimbrel::gui {

bool runStartupSequence(AppContext& context) {
    const KeyFileStatus key = inspectKeyFile(context.dataFolder);
    if (const std::string problem = keyFileProblemText(context.dataFolder, key); !problem.empty())
        context.prompter.warning(problem + ".", "Warning");
    if (key.state != KeyFileState::Present) {
        // Nothing is deleted unless the user agrees; without the answer the program ends as it is.
        if (const auto orphaned = orphanedLoginListText(context.dataFolder);
            orphaned && !context.prompter.question(
                            *orphaned + "\nDelete it and create a new utility password?", "Confirm")) {
            return false;
        }
    }
    StartupLogin login(context.manager, context.dataFolder);
    // False from begin() leads to password creation before the login dialog can run.
    if (!login.begin()) {
        TPwdInputForm create(login, context.prompter);
        create.exec();
    }
    // The key file on disk decides, not the result of the creation dialog: when creation was
    // cancelled there is still no file, and the start ends here.
    if (!keyFilePresent(context.dataFolder)) return false;
    TLogin dialog(login, context.prompter);
    if (dialog.exec() != QDialog::Accepted) return false;
    context.mode.searchOnly = login.searchOnly();
    context.mode.managementLoggedIn = login.managementLoggedIn();
    context.utilityPassword = login.utilityPassword();
    if (!login.loginFileDamage().empty()) {
        context.prompter.warning(login.loginFileDamage() +
                                     ".\nSaving the device login list keeps the file as it is now in " +
                                     loginBackupPath(context.dataFolder).string() + ".",
                                 "Warning");
    }
    return true;
}

}  // namespace nimbrel::gui
