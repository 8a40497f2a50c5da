// The user's handles on connections and streams. They live on the runtime's
// workers and reach the endpoint's state only by posting to its strand;
// dropping the last handle releases what it held.
#include "endpoint_core.hpp"

namespace quic {
namespace detail {

ConnUse::~ConnUse() {
  asio::post(ep->strand, [ep = ep, c = c] {
    c->released = true;
    ep->maybe_close_released(c);
  });
}

// Ends the sending side after what was written so far.
void request_finish(const std::shared_ptr<ConnUse>& conn, const std::shared_ptr<StreamState>& s) {
  asio::post(conn->ep->strand, [conn, s] {
    s->fin_requested = true;
    conn->ep->schedule_flush(conn->c);
  });
}

StreamUse::~StreamUse() {
  if (s->local) {
    request_finish(conn, s);
    return;
  }
  // Nobody will read the rest: ask the peer to stop and free what is held.
  asio::post(conn->ep->strand, [conn = conn, s = s] { abandon_stream(*conn->ep, *conn->c, *s); });
}

// A stream takes one read and one write at a time: on the strand, a second
// operation of a kind whose completion (`pending`) is still held fails with
// in_progress; otherwise `begin` takes it over.
template <typename Begin>
void start_stream_op(StreamUse& u, Completion StreamState::*pending, Completion done, Begin begin) {
  asio::post(u.conn->ep->strand, [ep = u.conn->ep, c = u.conn->c, s = u.s, pending,
                                  done = std::move(done), begin = std::move(begin)]() mutable {
    if ((*s).*pending) {
      done(asio::error::in_progress, 0);
      return;
    }
    begin(*ep, c, *s, std::move(done));
  });
}

void start_read(StreamUse& u, asio::mutable_buffer buf, Completion done) {
  start_stream_op(u, &StreamState::reader, std::move(done),
                  [buf](EndpointCore& ep, const std::shared_ptr<ConnState>& c, StreamState& s,
                        Completion done) {
                    s.reader = std::move(done);
                    s.read_buf = buf;
                    deliver_rx(ep, *c, s);
                  });
}

void start_write(StreamUse& u, const WriteParts& parts, Completion done) {
  start_stream_op(u, &StreamState::writer, std::move(done),
                  [parts](EndpointCore& ep, const std::shared_ptr<ConnState>& c, StreamState& s,
                          Completion done) {
                    if (s.fin_requested && !s.tx_error) {
                      done(asio::error::broken_pipe, 0);
                      return;
                    }
                    s.writer = std::move(done);
                    s.write_buf = parts;
                    offer_write(s);
                    ep.schedule_flush(c);
                  });
}

}  // namespace detail

using detail::ConnState;
using detail::EndpointCore;

// A stream's handlers run on the runtime's executor, like the connection's.
SendStream::SendStream(std::shared_ptr<detail::StreamUse> use)
    : use_(std::move(use)), ex_(use_->conn->ep->rt.executor()) {}
RecvStream::RecvStream(std::shared_ptr<detail::StreamUse> use)
    : use_(std::move(use)), ex_(use_->conn->ep->rt.executor()) {}

std::int64_t SendStream::id() const {
  return use_->s->id;
}
std::int64_t RecvStream::id() const {
  return use_->s->id;
}

void SendStream::finish() {
  detail::request_finish(use_->conn, use_->s);
}

const std::string& Connection::alpn() const {
  return use_->c->alpn;
}
const PublicKey& Connection::remote_key() const {
  return use_->c->peer_key;
}
asio::ip::udp::endpoint Connection::remote_address() const {
  return use_->c->remote;
}

asio::awaitable<base::Result<SendStream>> Connection::open_uni() {
  auto use = use_;
  auto slot = std::make_shared<std::shared_ptr<detail::StreamState>>();
  std::error_code ec;
  auto start = [use, slot](detail::Completion done) {
    auto& c = *use->c;
    if (c.closed) return done(c.close_reason, 0);
    std::int64_t id = -1;
    if (ngtcp2_conn_open_uni_stream(c.conn, &id, nullptr) != 0)
      return done(asio::error::no_buffer_space, 0);
    auto s = std::make_shared<detail::StreamState>();
    s->id = id;
    s->local = true;
    c.streams[id] = s;
    *slot = std::move(s);
    done(std::error_code{}, 0);
  };
  co_await detail::on_strand(*use->ep, std::move(start), ec);
  if (ec) co_return base::make_error("could not open a stream: " + ec.message());
  co_return SendStream(std::make_shared<detail::StreamUse>(use, *slot));
}

asio::awaitable<base::Result<RecvStream>> Connection::accept_uni() {
  auto use = use_;
  auto slot = std::make_shared<std::shared_ptr<detail::StreamState>>();
  std::error_code ec;
  auto start = [use, slot](detail::Completion done) {
    auto& c = *use->c;
    if (!c.incoming.empty()) {
      *slot = std::move(c.incoming.front());
      c.incoming.pop_front();
      return done(std::error_code{}, 0);
    }
    if (c.closed) return done(c.close_reason, 0);
    if (c.acceptor) return done(asio::error::in_progress, 0);
    c.accept_slot = slot;
    c.acceptor = std::move(done);
  };
  co_await detail::on_strand(*use->ep, std::move(start), ec);
  if (ec) co_return base::make_error("no stream from peer: " + ec.message());
  co_return RecvStream(std::make_shared<detail::StreamUse>(use, *slot));
}

void Connection::close() {
  asio::post(use_->ep->strand,
             [u = use_] { u->ep->close_conn(u->c, asio::error::operation_aborted, true); });
}

}  // namespace quic
