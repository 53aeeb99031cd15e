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

}  // namespace nimbrel
