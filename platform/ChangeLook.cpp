#include "platform/ChangeLook.h"

#include <utility>

#include "platform/EventLoop.h"

namespace nimbrel {

ChangeLook::ChangeLook(ChangeSignal& signal, EventLoop& loop, std::function<void()> look)
    : shared_(std::make_shared<Shared>(std::move(look))), listener_(signal, [shared = shared_, &loop] {
          if (shared->posted.exchange(true)) return;
          loop.post([shared] {
              shared->posted = false;
              if (shared->alive) shared->look();
          });
      }) {}

ChangeLook::~ChangeLook() {
    shared_->alive = false;
}

}  // namespace nimbrel
