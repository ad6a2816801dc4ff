#include "kiv/http/hangup_watch.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include <kiv/base/thread_start.h>

namespace kiv::http {

HangupWatch::~HangupWatch() { Stop(); }

base::Status HangupWatch::Start() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return base::Fail(fmt::format("http: eventfd: {}", std::strerror(errno)));
  base::Result<std::thread> thread = base::StartThread([this] { Run(); });
  if (!thread) {
    close(wake_fd_);
    wake_fd_ = -1;
    return base::Fail(base::Error::Wrap("http", thread.error()));
  }
  thread_ = std::move(*thread);
  return {};
}

void HangupWatch::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
  close(wake_fd_);
  wake_fd_ = -1;
}

std::shared_ptr<void> HangupWatch::Watch(int fd, std::function<void()> on_hangup) {
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
    entries_.emplace(id, Entry{fd, std::move(on_hangup)});
  }
  Wake();
  return std::shared_ptr<void>(nullptr, [this, id](void*) { Unwatch(id); });
}

void HangupWatch::Unwatch(uint64_t id) {
  bool erased;
  {
    std::lock_guard lock(mu_);
    erased = entries_.erase(id) > 0;
  }
  // The poll drops the socket before its owner closes it and the number comes back for another.
  if (erased) Wake();
}

void HangupWatch::Wake() {
  if (wake_fd_ < 0) return;
  uint64_t one = 1;
  // A full counter already has the thread awake.
  (void)!write(wake_fd_, &one, sizeof one);
}

void HangupWatch::Run() {
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  for (;;) {
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    ids.clear();
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      for (const auto& [id, entry] : entries_) {
        // Only the hang-up: readable data from the peer would wake the poll again and again.
        fds.push_back(pollfd{entry.fd, POLLRDHUP, 0});
        ids.push_back(id);
      }
    }
    int ready = poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fds[0].revents != 0) {
      uint64_t count;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    std::vector<std::function<void()>> fire;
    {
      std::lock_guard lock(mu_);
      for (size_t i = 0; i < ids.size(); ++i) {
        // Anything reported is the end: a close, a reset or an error of the socket.
        if (fds[i + 1].revents == 0) continue;
        auto it = entries_.find(ids[i]);
        if (it == entries_.end()) continue;  // unwatched while we polled
        fire.push_back(std::move(it->second.on_hangup));
        entries_.erase(it);
      }
    }
    for (auto& callback : fire) callback();
  }
}

}  // namespace kiv::http
