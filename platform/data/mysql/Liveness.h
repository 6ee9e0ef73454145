#pragma once
// The liveness watch: a connection is given up only when its server stops answering, never
// because one statement waits long (behind a lock, a DDL, a large insert).
//
// Every open session is watched. While it waits for a reply (AwaitingReply, Session.h) and
// nothing has arrived for kQuiet, the watch opens a short-lived side connection of the same
// definition to the same host and pings (ServerAnswers: each step at most kProbeStep). A server
// that answers is alive: the wait goes on, and is looked at again kQuiet later. One that does
// not is dead: every session of that host still waiting is marked given up and its socket is
// cut (Session::Abort), so its call returns at once as a lost connection, whose message names
// the server ("The server at 127.0.0.1:3306 does not answer"). A worker's statement then fails
// and its thread ends; a UI wait for it (a release, a grid's operation) ends with it.
//
// Thread rule: one watch thread for the process, started with the first session and never
// ended (it holds nothing when no session waits). StartWatching and StopWatching are called by
// Session itself; a session is never freed while the watch looks at it (StopWatching takes the
// watch's lock), and the watch only reads what the session fixed before StartWatching.

#include <chrono>

namespace drv {

class Session;

/// How long a waiting session may hear nothing before its server is asked whether it lives.
inline constexpr std::chrono::seconds kQuiet{3};
/// How long each step of that question (connect and login, ping) may take.
inline constexpr std::chrono::seconds kProbeStep{10};

void StartWatching(Session& s);
void StopWatching(Session& s) noexcept;

}   // namespace drv
