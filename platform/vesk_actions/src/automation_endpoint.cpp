/*
 * Serves newline-delimited JSON requests over Unix stream sockets while only the caller's frame
 * cycle touches the host. A background I/O thread accepts or adopts connections, splits input into
 * lines, answers framing and parse errors itself and queues parsed requests in inbound; serve
 * drains that queue, answers against the host and hands replies back through outbound. Both sides
 * share inbound, outbound and adopted under one mutex, and an eventfd wakes the I/O thread's poll
 * when adopted or outbound gains entries. Replies are routed by numeric client id, so a reply for
 * a departed client is dropped.
 */
#include "vesk_actions/automation_endpoint.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "detail.hpp"

namespace vesk_actions {
namespace {

constexpr std::string_view kWhere = "automation";

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Returns false if either fcntl call fails; add_client ignores the result, while listen treats it
// as a failure.
bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Accepts a peer only when the kernel-reported credentials (SO_PEERCRED) carry this process's
// effective uid; a failed query counts as another user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

// Per-connection state kept by the I/O thread: in holds bytes not yet split into lines, out holds
// reply text not yet sent.
struct Client {
  int fd = -1;
  std::string in;
  std::string out;
  bool closing = false;  // close once `out` is written
};

// A parsed request tagged with the id of the client that sent it, so its reply can be routed back
// after serve answers it.
struct Pending {
  std::uint64_t client = 0;
  AutomationRequest request;
};

}  // namespace

// State shared by the public endpoint and its I/O thread. The thread runs run() through a raw
// pointer to this object, so it has to be stopped before the Impl is destroyed.
struct AutomationEndpoint::Impl {
  EndpointOptions options;
  std::string path;
  base::UniqueFd listen_fd;
  base::UniqueFd wake_fd;
  std::thread thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // guards everything below
  std::deque<Pending> inbound;
  // Replies from serve paired with the client id they answer, waiting for the I/O thread to append
  // them to that client's out buffer.
  std::vector<std::pair<std::uint64_t, std::string>> outbound;
  // Descriptors handed over by adopt that the I/O thread has not yet made into clients.
  std::vector<int> adopted;

  // Owned by the I/O thread.
  std::map<std::uint64_t, Client> clients;
  // Client ids start at 1 and only grow, so an id from a closed client is not given to a new one.
  std::uint64_t next_client = 1;

  // Joins the thread before closing descriptors, since run() reads clients and adopted. The socket
  // file is unlinked only when this endpoint bound one; detached endpoints have neither listen_fd
  // nor path.
  ~Impl() {
    stop();
    for (auto& [_, c] : clients) close(c.fd);
    for (int fd : adopted) close(fd);
    if (listen_fd) {
      listen_fd.reset();
      unlink(path.c_str());
    }
  }

  // A second call finds the thread already joined and returns at once. The wake write makes the
  // blocking poll in run() return so the loop sees stopping.
  void stop() {
    if (!thread.joinable()) return;
    stopping = true;
    wake();
    thread.join();
  }

  // Adds 1 to the eventfd counter, which makes it readable and ends the poll in run(), where the
  // counter is drained.
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_fd.get(), &one, sizeof one);
  }

  // Past max_clients, the new connection gets one busy error line with a null id and is closed at
  // once. Accepted clients become nonblocking so read_client and write_client can loop until
  // EAGAIN.
  void add_client(int fd) {
    if (clients.size() >= options.max_clients) {
      const std::string line = reply_error(nullptr, "busy", "too many automation clients") + "\n";
      [[maybe_unused]] auto n = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      close(fd);
      return;
    }
    set_nonblocking(fd);
    clients[next_client++] = Client{fd, {}, {}, false};
  }

  void queue_reply(Client& c, std::string line) {
    c.out += line;
    c.out.push_back('\n');
  }

  // Splits every complete line in c.in and strips one trailing CR. Oversized or unparsable lines
  // are answered at once with a null id; a parsed request goes to inbound unless
  // max_queued_requests are already waiting, in which case it gets a busy error carrying its own
  // id. on_request runs after the lock is released, once per queued request. Consumed bytes are
  // erased in one step at the end because the line views point into c.in.
  void take_lines(std::uint64_t id, Client& c) {
    std::size_t start = 0;
    for (;;) {
      const auto nl = c.in.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(c.in.data() + start, nl - start);
      start = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Blank and whitespace-only lines are skipped without a reply.
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
      if (line.size() > options.max_request_bytes) {
        queue_reply(c, reply_error(nullptr, "too-large",
                                   "request exceeds " + std::to_string(options.max_request_bytes) +
                                       " bytes"));
        continue;
      }
      auto parsed = parse_request(line);
      if (!parsed.ok()) {
        queue_reply(c, reply_error(nullptr, "malformed", parsed.error()));
        continue;
      }
      std::unique_lock lock(mutex);
      if (inbound.size() >= options.max_queued_requests) {
        queue_reply(c, reply_error(parsed->id, "busy", "too many requests are waiting"));
      } else {
        inbound.push_back(Pending{id, std::move(parsed).value()});
        lock.unlock();
        if (options.on_request) options.on_request();
      }
    }
    // Only the unfinished tail stays; e.g. with max_request_bytes 256, a 1000-byte tail with no
    // newline trips the check below.
    c.in.erase(0, start);
    // A line that never ends would otherwise grow without bound: answer and
    // hang up, since the rest of the stream cannot be framed any more.
    if (c.in.size() > options.max_request_bytes) {
      queue_reply(c, reply_error(nullptr, "too-large",
                                 "request exceeds " + std::to_string(options.max_request_bytes) +
                                     " bytes"));
      c.in.clear();
      c.closing = true;
    }
  }

  // Reads until EAGAIN, since the socket is nonblocking and poll reported readiness once. Once
  // closing, further bytes are read and thrown away. End of stream keeps out, so pending replies
  // are still flushed before the close; any other error clears out so the client is dropped on the
  // next pass.
  void read_client(std::uint64_t id, Client& c) {
    char buf[8192];
    for (;;) {
      const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        if (!c.closing) {
          c.in.append(buf, static_cast<std::size_t>(n));
          take_lines(id, c);
        }
        continue;
      }
      if (n == 0) {
        c.closing = true;
        c.in.clear();
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        c.closing = true;
        c.out.clear();
      }
      return;
    }
  }

  // Returns true when out is empty or the socket would block, and false on any other failure or a
  // zero-byte send; run() closes the client on false.
  bool write_client(Client& c) {
    while (!c.out.empty()) {
      const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        c.out.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
    return true;
  }

  // Each pass first, under the lock, turns adopted descriptors into clients and moves outbound
  // replies into their clients' buffers; then flushes every client and drops those that failed,
  // exceed max_reply_backlog or have finished closing; then polls without timeout on the wake
  // eventfd, the listening socket and each client. A wait started here ends for adopt, serve or
  // stop only through the wake eventfd.
  void run() {
    while (!stopping) {
      {
        std::lock_guard lock(mutex);
        for (int fd : adopted) add_client(fd);
        adopted.clear();
        for (auto& [id, line] : outbound) {
          auto it = clients.find(id);
          if (it == clients.end()) continue;  // the client left before its answer
          queue_reply(it->second, std::move(line));
        }
        outbound.clear();
      }
      for (auto it = clients.begin(); it != clients.end();) {
        Client& c = it->second;
        // A client whose unsent replies still exceed max_reply_backlog after this write attempt is
        // disconnected instead of buffered further.
        const bool ok = write_client(c) && c.out.size() <= options.max_reply_backlog;
        if (!ok || (c.closing && c.out.empty())) {
          close(c.fd);
          it = clients.erase(it);
        } else {
          ++it;
        }
      }
      std::vector<pollfd> fds;
      std::vector<std::uint64_t> ids;
      // The wake eventfd is always slot 0 and the listening socket, when present, slot 1; client
      // slots start at first_client, and ids maps each back to its map key.
      fds.push_back({wake_fd.get(), POLLIN, 0});
      if (listen_fd) fds.push_back({listen_fd.get(), POLLIN, 0});
      const std::size_t first_client = fds.size();
      for (auto& [id, c] : clients) {
        // A closing client is polled only for writability while it has output; with no events
        // requested, poll still reports POLLHUP and POLLERR.
        short events = c.closing ? 0 : POLLIN;
        if (!c.out.empty()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
        ids.push_back(id);
      }
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        base::log::error(kWhere, "poll failed: {}", std::strerror(errno));
        return;
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        // Reading resets the eventfd counter to zero, so one read covers any number of wakes and
        // the next poll blocks again.
        [[maybe_unused]] auto n = read(wake_fd.get(), &count, sizeof count);
      }
      if (listen_fd && (fds[1].revents & POLLIN)) accept_all();
      for (std::size_t i = first_client; i < fds.size(); ++i) {
        auto it = clients.find(ids[i - first_client]);
        if (it == clients.end()) continue;
        // POLLHUP and POLLERR also go through read_client, whose recv then returns 0 or an error
        // and marks the client closing.
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_client(it->first, it->second);
      }
    }
  }

  // Drains the nonblocking listening socket until accept4 fails; connections from another uid are
  // logged and closed.
  void accept_all() {
    for (;;) {
      const int fd = accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (!peer_is_same_user(fd)) {
        base::log::warn(kWhere, "refused a connection from another user");
        close(fd);
        continue;
      }
      add_client(fd);
    }
  }
};

// Builds <XDG_RUNTIME_DIR>/<app_name>/automation.sock; e.g. /run/user/1000 and vesk-chat give
// /run/user/1000/vesk-chat/automation.sock. An unset or relative runtime directory is an error.
base::Result<std::string> default_socket_path(std::string_view app_name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') {
    return base::make_error("XDG_RUNTIME_DIR is not set to an absolute path");
  }
  return std::string(runtime) + "/" + std::string(app_name) + "/automation.sock";
}

namespace {

// Creates the socket's parent directory with mode 0700 if absent. lstat is used so a symlink in
// its place fails the directory check; the directory must be owned by this uid, and any group or
// other permission bits are removed. A path with no slash, or directly under /, is left alone.
base::Status prepare_directory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  const std::string dir = path.substr(0, slash);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return base::make_error(errno_text("mkdir"));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return base::make_error(errno_text("stat"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return base::make_error(dir + " is not a directory owned by this user");
  }
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    return base::make_error(errno_text("chmod"));
  }
  return {};
}

// Creates the eventfd used by wake(), nonblocking so the drain in run() never stalls.
base::Result<std::unique_ptr<AutomationEndpoint::Impl>> make_impl(EndpointOptions options) {
  auto impl = std::make_unique<AutomationEndpoint::Impl>();
  impl->options = options;
  impl->wake_fd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake_fd) return base::make_error(errno_text("eventfd"));
  return impl;
}

}  // namespace

// The thread starts only after impl is fully set up, including listen_fd for listen; it captures a
// raw pointer that stays valid while impl_ lives.
AutomationEndpoint::AutomationEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  Impl* impl_ptr = impl_.get();
  impl_->thread = std::thread([impl_ptr] { impl_ptr->run(); });
}

// Joins the I/O thread before impl_ is destroyed, so the Impl destructor closes descriptors with
// no thread running.
AutomationEndpoint::~AutomationEndpoint() {
  impl_->stop();
}

// Checks that the path fits a socket address, prepares its directory and creates the eventfd
// before looking at any file already at the path. An existing socket that accepts a probe
// connection belongs to a running instance and is refused; one that does not is taken as stale and
// unlinked. After bind, the file is limited to 0600 before listening, and is removed again if that
// or listen fails.
base::Result<std::unique_ptr<AutomationEndpoint>> AutomationEndpoint::listen(
    const std::string& path, EndpointOptions options) {
  auto addr = detail::unix_socket_address(path);
  if (!addr.ok()) return std::move(addr).take_error();
  VESK_TRY_STATUS(prepare_directory(path));
  auto impl = VESK_TRY(make_impl(options));
  base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::make_error(errno_text("socket"));
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr.value());
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return base::make_error(path + " exists and is not a socket");
    const base::UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe && connect(probe.get(), sa, sizeof(sockaddr_un)) == 0) {
      return base::make_error("another instance is serving " + path);
    }
    unlink(path.c_str());
  }
  if (bind(fd.get(), sa, sizeof(sockaddr_un)) != 0) return base::make_error(errno_text("bind"));
  if (chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0 || !set_nonblocking(fd.get())) {
    const auto err = errno_text("listen");
    unlink(path.c_str());
    return base::make_error(err);
  }
  impl->listen_fd = std::move(fd);
  impl->path = path;
  return std::unique_ptr<AutomationEndpoint>(new AutomationEndpoint(std::move(impl)));
}

// An endpoint with no listening socket or path; clients reach it only through adopt.
base::Result<std::unique_ptr<AutomationEndpoint>> AutomationEndpoint::detached(
    EndpointOptions options) {
  auto impl = VESK_TRY(make_impl(options));
  return std::unique_ptr<AutomationEndpoint>(new AutomationEndpoint(std::move(impl)));
}

// Takes ownership of fd either way: a peer running as another uid is closed here, otherwise the
// I/O thread makes it a client on the pass that wake triggers.
base::Status AutomationEndpoint::adopt(int fd) {
  if (!peer_is_same_user(fd)) {
    close(fd);
    return base::make_error("the peer runs as another user");
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->adopted.push_back(fd);
  }
  impl_->wake();
  return {};
}

// Runs on the caller's thread, the only place host methods are called from. Takes up to max queued
// requests under the lock, answers them with the lock released so the I/O thread keeps reading,
// then queues the replies and wakes the I/O thread to send them. Returns how many were answered;
// e.g. three queued with max 2 answers two and leaves one.
std::size_t AutomationEndpoint::serve(AutomationHost& host, std::size_t max) {
  std::deque<Pending> batch;
  {
    std::lock_guard lock(impl_->mutex);
    while (!impl_->inbound.empty() && batch.size() < max) {
      batch.push_back(std::move(impl_->inbound.front()));
      impl_->inbound.pop_front();
    }
  }
  if (batch.empty()) return 0;
  std::vector<std::pair<std::uint64_t, std::string>> replies;
  for (auto& p : batch) {
    std::string reply;
    try {
      reply = answer_request(host, p.request);
    } catch (const std::exception& e) {
      // A host fault answers this one request; it must not end the frame.
      reply = reply_error(p.request.id, "internal", e.what());
    }
    replies.emplace_back(p.client, std::move(reply));
  }
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& r : replies) impl_->outbound.push_back(std::move(r));
  }
  impl_->wake();
  return batch.size();
}

// Counts requests parsed but not yet taken by serve.
std::size_t AutomationEndpoint::queued() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->inbound.size();
}

const std::string& AutomationEndpoint::path() const {
  return impl_->path;
}

}  // namespace vesk_actions
