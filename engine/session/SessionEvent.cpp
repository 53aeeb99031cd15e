#include "engine/session/SessionEvent.h"

namespace nimbrel {

const char* rowStatusText(RowStatus status) {
    switch (status) {
        case RowStatus::LoginInit:
            return "Login init";
        case RowStatus::LoginSuccess:
            return "Login success";
        case RowStatus::LoginFail:
            return "Login fail";
        case RowStatus::GettingInfo:
            return "Getting info";
    }
    return "";
}

RowStatus rowStatusOf(const std::string& sweepText) {
    for (const RowStatus status :
         {RowStatus::LoginSuccess, RowStatus::LoginFail, RowStatus::GettingInfo, RowStatus::LoginInit}) {
        if (sweepText == rowStatusText(status)) return status;
    }
    return RowStatus::LoginInit;
}

std::string upgradeRowText(const UpgradeRow& row, std::uint32_t fileSize) {
    // The rollout's own wording, over the values the event carries.
    UpgradeRollout::Row words;
    words.versionBefore = row.versionBefore;
    words.state = row.state;
    words.shown = row.shown;
    words.bytesSent = row.bytesSent;
    words.progress = row.percent;
    return UpgradeRollout::statusText(words, fileSize);
}

}  // namespace nimbrel
