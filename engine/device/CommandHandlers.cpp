#include "engine/device/CommandHandlers.h"

#include <string>

#include "engine/device/DeviceHost.h"
#include "engine/device/LoginTable.h"
#include "engine/device/TcpClient.h"
#include "engine/device/ZrnDevice.h"
#include "protocol/CommandMessages.h"
#include "protocol/InterfaceInfo.h"
#include "protocol/Md5.h"

namespace nimbrel {

namespace {

void helloAnswer(const AnswerContext& c) {
    c.client.setLoginStage(login_stage::kHelloAnswered);
    ZrnDevice& device = c.device;
    const std::string challenge =
        challengeText(c.frame, c.header, device.hasCapability(capability::kUserNameLogin));
    if (DeviceHost* manager = device.manager()) {
        if (const auto learned = manager->loginTable().learned(device.macText())) {
            const LoginPair current = device.login();
            device.setLogin(learned->user.empty() ? current.user : learned->user,
                            learned->password.empty() ? current.password : learned->password);
        }
    }
    const LoginPair login = device.login();
    std::string material;
    if (device.includeUserInDigest) material += login.user;
    material += login.password;
    material += challenge;
    const Md5Digest digest = md5(material);
    if (device.hasCapability(capability::kCipher)) {
        device.cipher().setLoginKey(PayloadCipher::loginKeyMaterial(login.password, challenge));
    }
    c.client.sendUrgentNow(TcpCommand{buildLogin(device.frameAddress(), digest), 0, true});
}

void loginAnswer(const AnswerContext& c) {
    c.client.setLoginStage(login_stage::kLoginAnswered);
    const auto status = loginStatus(c.frame, c.header);
    if (!status || *status != 0) {
        loginRefused(c.device, c.client);
        return;
    }
    ZrnDevice& device = c.device;
    if (device.loginState != LoginState::LoggedIn) {
        device.loginState = LoginState::LoggedIn;
        if (DeviceHost* manager = device.manager())
            manager->loginTable().learn(device.macText(), device.login());
        device.credentialSource = CredentialSource::DeviceEntry;
        device.locked = false;
    }
    c.client.afterLogin();
}

void getValuesAnswer(const AnswerContext& c) {
    c.device.storeValues(parseValueList(c.frame, c.header));
}

void setValuesAnswer(const AnswerContext& c) {
    const bool gained = c.device.storeSetErrors(parseValueList(c.frame, c.header));
    c.client.storeResult(c.header.sequence,
                         {static_cast<std::uint8_t>(gained ? 255 : 0), c.header.command, {}});
}

void interfaceInfoAnswer(const AnswerContext& c) {
    ZrnDevice& device = c.device;
    InterfaceInfoParse parsed = parseInterfaceInfo(c.frame, c.header);
    if (DeviceHost* manager = device.manager()) {
        for (const InterfaceItem& item : parsed.itemsInOrder) {
            if (!item.label.empty())
                manager->noteColumnWidth(item.label, columnWidthFor(item.label, item.value));
        }
    }
    const bool empty = device.storeInterfaceInfo(std::move(parsed));
    const bool failed = empty || device.locked;
    c.client.storeResult(c.header.sequence,
                         {static_cast<std::uint8_t>(failed ? 255 : 0), c.header.command, {}});
}

void locateAnswer(const AnswerContext& c) {
    c.client.storeResult(c.header.sequence, {0, c.header.command, {}});
}

void rebootAnswer(const AnswerContext& c) {
    const auto status = parseRebootStatus(c.frame, c.header);
    c.client.storeResult(c.header.sequence,
                         {static_cast<std::uint8_t>(status && *status == 0 ? 0 : 255), c.header.command, {}});
}

// The upgrade answers report to the device's running upgrade; without one (a session already
// gone) only the result is stored.

void upgradeStartAnswer(const AnswerContext& c) {
    const auto answer = parseUpgradeStartAnswer(c.frame, c.header);
    const bool refused = !answer || answer->status != 0;
    if (const auto upgrade = c.device.upgradeAnswers())
        upgrade->startAnswered(!refused, refused ? 0 : answer->port);
    // The result wakes whoever starts the transfer.
    c.client.storeResult(c.header.sequence,
                         {static_cast<std::uint8_t>(refused ? 255 : 0), c.header.command, {}});
}

void receivedSizeAnswer(const AnswerContext& c) {
    const auto size = parseReceivedSize(c.frame, c.header);
    if (!size) return;
    const auto upgrade = c.device.upgradeAnswers();
    if (upgrade && upgrade->sizeAnswered(*size)) c.device.commitFirmware();
}

void commitAnswer(const AnswerContext& c) {
    const std::uint16_t code = parseCommitCode(c.frame, c.header).value_or(0xFFFF);
    if (const auto upgrade = c.device.upgradeAnswers()) upgrade->commitAnswered(code);
    c.client.storeResult(c.header.sequence, {static_cast<std::uint8_t>(code & 0xFF), c.header.command, {}});
}

void progressAnswer(const AnswerContext& c) {
    const std::uint16_t progress = parseUpgradeProgress(c.frame, c.header).value_or(0);
    if (const auto upgrade = c.device.upgradeAnswers()) upgrade->progressAnswered(progress);
    c.client.storeResult(c.header.sequence,
                         {static_cast<std::uint8_t>(progress & 0xFF), c.header.command, {}});
}

struct Entry {
    std::uint16_t group;
    std::uint16_t command;
    AnswerHandler handler;
};

constexpr Entry kAnswerTable[] = {
    {0, command::kHelloAnswer, helloAnswer},
    {0, command::kLoginAnswer, loginAnswer},
    {2, command::kGetValuesAnswer, getValuesAnswer},
    {2, command::kInterfaceInfoAnswer, interfaceInfoAnswer},
    {2, command::kLocateAnswer, locateAnswer},
    {3, command::kSetValuesAnswer, setValuesAnswer},
    {3, command::kUpgradeStartAnswer, upgradeStartAnswer},
    {3, command::kReceivedSizeAnswer, receivedSizeAnswer},
    {3, command::kCommitAnswer, commitAnswer},
    {3, command::kUpgradeProgressAnswer, progressAnswer},
    {4, command::kRebootAnswer, rebootAnswer},
};

}  // namespace

AnswerHandler findAnswerHandler(std::uint16_t group, std::uint16_t commandId) {
    for (const Entry& e : kAnswerTable) {
        if (e.group == group && e.command == commandId) return e.handler;
    }
    return nullptr;
}

void loginRefused(ZrnDevice& device, TcpClient& client) {
    DeviceHost* manager = device.manager();
    if (device.hasCapability(capability::kUserNameLogin)) {
        device.includeUserInDigest = false;
    } else if (!device.includeUserInDigest) {
        // Same login again, this time with the user name in the digest.
        device.includeUserInDigest = true;
        device.loginState = LoginState::NotYet;
        device.sendHello();
        client.setSendReady(true);
        return;
    } else {
        device.includeUserInDigest = false;
    }
    if (device.credentialSource == CredentialSource::FirstDefault && manager) {
        device.includeUserInDigest = false;
        manager->loginTable().useSecondDefault(device);
        device.loginState = LoginState::NotYet;
        device.sendHello();
        client.setSendReady(true);
        return;
    }
    device.loginState = LoginState::Failed;
    client.failPending();
    if (manager) manager->loginTable().useFirstDefault(device);
    client.setSendReady(true);
}

}  // namespace nimbrel
