/*
 * Keeps one process-wide error handler behind a mutex. ShowErrorMessage copies the handler under
 * the lock and calls the copy after releasing it, so a handler that calls SetErrorMessageHandler
 * itself cannot deadlock.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace hv {
namespace {

std::mutex& HandlerLock() {
  static std::mutex lock;
  return lock;
}

ErrorMessageHandler& Handler() {
  static ErrorMessageHandler handler;
  return handler;
}

}  // namespace

ErrorMessageHandler SetErrorMessageHandler(ErrorMessageHandler handler) {
  std::lock_guard guard(HandlerLock());
  return std::exchange(Handler(), std::move(handler));
}

void ShowErrorMessage(const std::string& text) {
  ErrorMessageHandler handler;
  {
    std::lock_guard guard(HandlerLock());
    handler = Handler();
  }
  if (handler) {
    handler(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

}  // namespace hv
