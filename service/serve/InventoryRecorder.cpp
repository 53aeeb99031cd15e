/*
 * Turns a watch round into stream events once it is stored: one JSON object for each change, in
 * the round's order, published under "device." plus the text of the change's kind.
 */
#include "service/serve/InventoryRecorder.h"

#include <json/json.h>

#include "service/http/EventHub.h"

namespace nimbrel::service {

void InventoryRecorder::recordRound(const store::WatchRound& round) {
    devices_.writeRound(round);
    Json::StreamWriterBuilder writer;
    // Empty indentation writes each event on a single line.
    writer["indentation"] = "";
    for (const store::DeviceChange& change : round.changes) {
        Json::Value event(Json::objectValue);
        event["site"] = round.site;
        event["mac"] = change.mac;
        event["at"] = static_cast<Json::Int64>(round.at);
        // Empty texts are left out, so readers must treat these four members as optional.
        if (!change.field.empty()) event["field"] = change.field;
        if (!change.before.empty()) event["before"] = change.before;
        if (!change.after.empty()) event["after"] = change.after;
        if (!change.reason.empty()) event["reason"] = change.reason;
        events_.publish(std::string("device.") + store::changeKindText(change.kind),
                        Json::writeString(writer, event));
    }
}

}  // namespace nimbrel::service
