/*
 * Owns one locate session, passes its failed connect on as a signal, and ends the session on
 * destruction.
 */
#include "gui/LocateRunner.h"

namespace nimbrel::gui {

LocateRunner::LocateRunner(DevicePtr device, QObject* parent)
    : QObject(parent),
      session_(std::make_unique<LocateSession>(std::move(device), [this] { emit connectFailed(); })) {}

LocateRunner::~LocateRunner() {
    end();
}

void LocateRunner::start() {
    session_->start();
}

void LocateRunner::end() {
    session_->end();
}

}  // namespace nimbrel::gui
