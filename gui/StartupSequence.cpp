#include "gui/StartupSequence.h"

#include "engine/CredentialFiles.h"
#include "engine/StartupLogin.h"
#include "gui/TLogin.h"
#include "gui/TPwdInputForm.h"

namespace nimbrel::gui {

bool runStartupSequence(AppContext& context) {
    StartupLogin login(context.manager, context.dataFolder);
    if (!login.begin()) {
        TPwdInputForm create(login, context.prompter);
        create.exec();
    }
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
