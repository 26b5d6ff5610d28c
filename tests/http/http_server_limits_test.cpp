#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server_fixture.h"
#include "test_support/free_port.h"

// The server under slow, silent and malformed peers, and its port.

namespace corvane::http {
namespace {

// ---------------------------------------------------------------------------------------------
// Limits

TEST_F(HTTPServerTest, AHeadOverTheLimitIsAnswered413AtOnce) {
    startServer({.maxHeadBytes = 1024});
    {
        RawClient client(port());  // no blank line ever: refused without waiting for the peer
        client.send("GET / HTTP/1.1\r\nX-Pad: " + std::string(2000, 'p'));
        auto received = client.readAll();
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(received.bytes, kPayloadTooLargeAnswer);
    }
    const auto withHeadSize = [](std::size_t size) {
        const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
        return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
    };
    auto exact = ask(withHeadSize(1024));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->status, 200);
    auto over = ask(withHeadSize(1025));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->statusLine, "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(recorder_->count(), 1u);
}

TEST_F(HTTPServerTest, ABodyOverTheLimitIsAnswered413WithoutReadingIt) {
    startServer({.maxBodyBytes = 1000});
    for (std::string length : {"1001", "99999999999999999999999999"}) {
        RawClient client(port());  // head only: the answer comes before any body byte
        client.send("POST /analysis HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + length + "\r\n\r\n");
        auto received = client.readAll();
        EXPECT_TRUE(received.closed) << length;
        EXPECT_EQ(received.bytes, kPayloadTooLargeAnswer) << length;
    }
    auto atLimit = ask("POST /analysis HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->status, 200);
    EXPECT_EQ(recorder_->count(), 1u);
}

TEST_F(HTTPServerTest, DefaultLimitsRefuseMoreThan16MiB) {
    startServer();
    auto over = ask("POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    RawClient longHead(port());
    longHead.send("GET / HTTP/1.1\r\nX: " + std::string(64 * 1024, 'h'));
    EXPECT_EQ(longHead.readAll().bytes, kPayloadTooLargeAnswer);
    EXPECT_EQ(recorder_->count(), 0u);
}

// Closing with the rest of a refused request unread would reset the connection: a peer still
// sending would fail in the middle and never read the answer it was given.
TEST_F(HTTPServerTest, APeerRefusedWhileStillSendingFinishesAndReadsItsAnswer) {
    startServer({.maxBodyBytes = 1000});
    const std::string longHead = "GET / HTTP/1.1\r\nX-Pad: " + std::string(100 * 1024, 'h') + "\r\n\r\n";
    const std::string longBody =
        "POST /analysis HTTP/1.1\r\nContent-Length: 102400\r\n\r\n" + std::string(100 * 1024, 'b');
    constexpr std::size_t kFirstPart = 70 * 1024;  // past either limit
    for (int run = 0; run < 5; ++run) {
        for (const std::string* request : {&longHead, &longBody}) {
            RawClient client(port());
            ASSERT_TRUE(client.send(request->substr(0, kFirstPart)));
            ASSERT_TRUE(client.readableWithin(kPatience));  // answered while the peer has more to send
            bool sentAll = true;
            for (std::size_t at = kFirstPart; at < request->size(); at += 4096)
                sentAll = client.send(request->substr(at, 4096)) && sentAll;
            EXPECT_TRUE(sentAll) << "run " << run << ", " << request->substr(0, 4);
            auto received = client.readAll();
            EXPECT_TRUE(received.closed);
            EXPECT_EQ(received.bytes, kPayloadTooLargeAnswer) << "run " << run << ", " << request->substr(0, 4);
        }
    }
    EXPECT_EQ(recorder_->count(), 0u);
}

TEST_F(HTTPServerTest, WhatARefusedPeerGoesOnSendingIsReadForABoundedTimeAndSize) {
    startServer({.maxBodyBytes = 1000});
    {
        RawClient flood(port());  // never stops: cut off after about a megabyte
        flood.send("POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n");
        const std::string chunk(64 * 1024, 'b');
        bool cut = false;
        for (int i = 0; i < 256 && !cut; ++i) cut = !flood.send(chunk);
        EXPECT_TRUE(cut);
    }
    RawClient lingering(port());  // reads its answer and the end of it, then neither sends nor closes
    lingering.send("POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\nabc");
    auto refused = lingering.readAll();
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.bytes, kPayloadTooLargeAnswer);
    // A send to a closed socket is answered by a reset, which fails the send after it.
    clock_.advance(2s - 1ms);
    settle();
    EXPECT_TRUE(lingering.send("late"));  // still read and dropped
    settle();
    EXPECT_TRUE(lingering.send("late too"));
    clock_.advance(1ms);
    settle();
    lingering.send("too late");
    ASSERT_TRUE(lingering.resetWithin(kPatience));  // the reset may come a moment after the close
    EXPECT_FALSE(lingering.send("gone"));
}

TEST_F(HTTPServerTest, AConnectionThatDoesNotCompleteItsHeadOrItsRequestInTimeIsClosed) {
    startServer({.minBodyBytesPerSecond = 1});  // the default time-outs, both counted from accept
    const auto kHeadTimeout = HTTPServerOptions{}.headTimeout;
    const std::vector<std::pair<std::string, std::chrono::milliseconds>> cases = {
        {"", kHeadTimeout},
        {"GET /health HTTP/1.1\r\nHost: loc", kHeadTimeout},
        // The head is in, and the body far ahead of its minimum rate.
        {"POST / HTTP/1.1\r\nContent-Length: 99999\r\n\r\n" + std::string(99'000, 'b'), kRequestTimeout},
    };
    for (const auto& [partial, timeout] : cases) {
        RawClient client(port());
        client.send(partial);
        settle();
        clock_.advance(timeout - 1ms);
        settle();
        EXPECT_FALSE(client.readableWithin(0ms)) << partial;
        clock_.advance(1ms);
        auto received = client.readAll();
        EXPECT_TRUE(received.closed) << partial.substr(0, 40);
        EXPECT_EQ(received.bytes, "") << partial.substr(0, 40);  // closed unanswered
    }
    EXPECT_EQ(recorder_->count(), 0u);
    EXPECT_TRUE(ask(get("/")));
}

// A body trickling in would otherwise hold its connection for the whole request time-out. By
// default a body must keep up 16 KiB/s from the end of its head, after 2 s of grace. (The "100
// Continue" tells that the server has read what was sent before the clock moves.)
TEST_F(HTTPServerTest, ABodyThatFallsBehindItsMinimumRateIsClosedLongBeforeTheRequestTimeOut) {
    startServer();
    const std::string head = "POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 999999\r\n\r\n";
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::vector<std::pair<std::size_t, std::chrono::milliseconds>> cases = {
        {0, 2s},          // nothing after the head: the grace only
        {2, 2s},          // a trickle buys nothing worth a millisecond
        {16 * 1024, 3s},  // a second's worth of body
        {40 * 1024, 4500ms},
    };
    for (const auto& [sent, allowed] : cases) {
        RawClient client(port());
        client.send(head + std::string(sent, 'b'));  // one receive
        ASSERT_EQ(client.readAtMost(kContinue.size()), kContinue) << sent;
        clock_.advance(allowed - 1ms);
        settle();
        EXPECT_FALSE(client.readableWithin(0ms)) << sent;
        clock_.advance(1ms);
        auto received = client.readAll(kPatience);
        EXPECT_TRUE(received.closed) << sent;
        EXPECT_EQ(received.bytes, "") << sent;  // closed unanswered
    }
    EXPECT_EQ(recorder_->count(), 0u);
}

TEST_F(HTTPServerTest, OnAClockThatMovesByItselfTheTimeOutComesUnaided) {
    startServer({.requestTimeout = 20ms}, {}, &platform::clock());
    RawClient silent(port());
    auto received = silent.readAll();
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, "");
}

TEST_F(HTTPServerTest, TheRequestTimeOutDoesNotCutAHandlerShort) {
    startServer({}, [this](const HTTPRequest&) {
        gate_.pass();
        return HTTPResponse{200, "text/plain", "slow but fine"};
    });
    RawClient client(port());
    client.send(get("/"));
    ASSERT_TRUE(gate_.awaitArrivals(1));
    clock_.advance(2 * kRequestTimeout);
    settle();
    gate_.allow();
    auto answer = testing::parseAnswer(client.readAll().bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "slow but fine");
}

TEST_F(HTTPServerTest, APeerThatDoesNotReadItsAnswerIsClosedAtTheTimeOut) {
    // Far more than the loopback socket buffers hold, so the sending stalls.
    constexpr std::size_t kAnswerBytes = 16u * 1024u * 1024u;
    startServer({}, [](const HTTPRequest&) {
        return HTTPResponse{200, "application/octet-stream", std::string(kAnswerBytes, 'x')};
    });
    RawClient client(port());
    client.send(get("/big"));
    ASSERT_TRUE(client.readableWithin(kPatience));  // the answer is on its way
    clock_.advance(kRequestTimeout);
    settle();  // closed before reading lets the sending go on
    auto received = client.readAll();
    EXPECT_TRUE(received.closed);
    EXPECT_LT(received.bytes.size(), kAnswerBytes);
    EXPECT_TRUE(ask(get("/")));
}

// On workers, or held on the I/O threads themselves (declared short, wrongly): a connection
// arriving then is taken by the I/O thread still free, never left to wait for a held one. (The
// second is sent once the first is held: one that arrives while a thread is still reading it
// stays with that thread.)
TEST_F(HTTPServerTest, TwoSlowHandlersAreAnsweredInParallelAndHoldUpNoOtherRequest) {
    for (const bool onIOThreads : {false, true}) {
        SCOPED_TRACE(onIOThreads ? "on I/O threads" : "on workers");
        recorder_ = std::make_shared<testing::Recorder>();
        testing::Gate gate;
        HTTPServerOptions options{.ioThreads = 3};
        if (onIOThreads) options.answersAtOnce = [](const HTTPRequest&) { return true; };
        startServer(options, [&gate](const HTTPRequest& request) {
            if (request.path != "/free") gate.pass();
            return HTTPResponse{200, "text/plain", "slow"};
        });
        auto first = std::async(std::launch::async, [&] { return ask(get("/one")); });
        EXPECT_TRUE(gate.awaitArrivals(1));
        auto second = std::async(std::launch::async, [&] { return ask(get("/two")); });
        EXPECT_TRUE(gate.awaitArrivals(2));  // one after the other, the second never comes
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(testing::exchange(port(), get("/free"), kPatience)) << i;
        gate.allow();
        auto a = first.get();
        auto b = second.get();
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        EXPECT_EQ(a->body, "slow");
        EXPECT_EQ(b->body, "slow");
        EXPECT_EQ(recorder_->mostAtOnce.load(), 3);  // the two held, and one free request at a time
        server_.reset();
    }
}

// Once every worker was taken, the requests that answer at once queued behind the others too.
TEST_F(HTTPServerTest, AtMostTheLimitOfRequestsIsHandledAtOnceAndTheOthersWait) {
    HTTPServerOptions options{.maxConcurrentRequests = 2, .ioThreads = 3};
    options.answersAtOnce = [](const HTTPRequest& request) { return request.path == "/health"; };
    startServer(options, [this](const HTTPRequest& request) {
        if (request.path != "/health") gate_.pass();
        return HTTPResponse{200, "text/plain", "done"};
    });
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<RawClient>(port()));
        clients.back()->send(get("/n" + std::to_string(i)));
    }
    ASSERT_TRUE(gate_.awaitArrivals(2));
    auto health = testing::exchange(port(), get("/health"), kPatience);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // Let one through each time two are in: a third let in early shows in mostAtOnce.
    for (int released = 0; released < 5; ++released) {
        ASSERT_TRUE(gate_.awaitArrivals(std::min(released + 2, 5))) << released;
        EXPECT_LE(recorder_->running.load(), 2);
        gate_.allow(1);
    }
    for (auto& c : clients) {
        auto answer = testing::parseAnswer(c->readAll().bytes);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "done");
    }
    EXPECT_EQ(recorder_->mostAtOnce.load(), 3);  // the two held, and the health check beside them
    EXPECT_EQ(recorder_->count(), 6u);
}

// A flood of one slow route held every worker (every other worker route waited as long as it ran),
// its requests kept their places among the connections while they waited (so even "/health" stayed
// in the listen backlog), and the handler of a request whose peer had gone still ran. A slow lane
// runs and queues within its own bounds now, past which it is answered 503 at once; a request
// waiting for a worker holds no place; one whose peer hung up is dropped before its handler runs.
// Each flooding peer ends its side at once, so that the server tells it where its request went
// ("100 Continue": taken in; 503: refused) and the test knows what the server has read without
// relying on the order in which the kernel hands over events of different sockets.
TEST_F(HTTPServerTest, AFloodOfASlowRouteKeepsOutNoOtherRequestAndRunsNoHandlerForAPeerThatLeft) {
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string kBusyStart = std::string("HTTP/1.1 503 Service Unavailable").substr(0, kContinue.size());
    for (const bool peersLeave : {true, false}) {
        SCOPED_TRACE(peersLeave ? "the flooding peers leave" : "the flooding peers wait");
        recorder_ = std::make_shared<testing::Recorder>();
        testing::Gate gate;
        testing::LoggedLines dropped("request dropped: its client hung up");
        // As many places as the slow requests running and waiting: those waiting must give theirs up.
        HTTPServerOptions options{.maxConcurrentRequests = 4, .maxConnections = 4, .ioThreads = 1};
        options.maxSlowRequests = 2;
        options.answersAtOnce = [](const HTTPRequest& request) { return request.path == "/health"; };
        options.workLane = [](const HTTPRequest& request) {
            WorkLane lane;
            lane.prompt = request.path == "/prompt";
            return lane;  // "/slow": the lane of its route, with the default bounds
        };
        startServer(options, [&gate](const HTTPRequest& request) {
            if (request.path == "/slow") gate.pass();
            return HTTPResponse{200, "text/plain", "done"};
        });
        struct EndBeforeTheGate {  // whatever failed: the held handlers let go, and the server gone
            testing::Gate& gate;
            std::unique_ptr<HTTPServer>& server;
            ~EndBeforeTheGate() {
                gate.allow();
                server.reset();
            }
        } ending{gate, server_};
        constexpr int kFlood = 40;
        std::vector<std::unique_ptr<RawClient>> flood;
        const auto join = [&] {
            flood.push_back(std::make_unique<RawClient>(port()));
            ASSERT_TRUE(flood.back()->send(get("/slow")));
            flood.back()->shutdownWrite();
        };
        // The first two take the slow lanes' share of the workers before the rest come, so that two
        // of the rest wait and the others are refused, however soon the workers start.
        for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(join());
        ASSERT_TRUE(gate.awaitArrivals(2));
        for (int i = 2; i < kFlood; ++i) ASSERT_NO_FATAL_FAILURE(join());
        std::vector<std::string> first;
        int takenIn = 0;
        for (auto& peer : flood) {
            first.push_back(peer->readAtMost(kContinue.size()));
            ASSERT_FALSE(first.back().empty()) << "peer " << first.size() << " was never answered";
            if (first.back() == kContinue)
                ++takenIn;
            else
                EXPECT_EQ(first.back(), kBusyStart);
        }
        EXPECT_EQ(takenIn, 4);  // two running, two waiting: the slow lanes' bounds
        for (const char* path : {"/health", "/prompt"}) {
            const auto answer = testing::exchange(port(), get(path), kPatience);
            ASSERT_TRUE(answer) << path;
            EXPECT_EQ(answer->status, 200) << path;
        }
        const auto slowHandled = [&] {
            const auto all = recorder_->all();
            return std::count_if(all.begin(), all.end(), [](const auto& r) { return r.path == "/slow"; });
        };
        EXPECT_EQ(slowHandled(), 2);  // the slow lanes' share of the workers, however many wait
        if (peersLeave) {
            for (auto& peer : flood) peer->close(/*reset=*/true);
            // The two waiting are dropped once the server has seen their peers go.
            ASSERT_TRUE(dropped.await(2));
            gate.allow();
            // One more behind them: answered once the two running have returned.
            const auto last = testing::exchange(port(), get("/slow"), kPatience);
            ASSERT_TRUE(last);
            EXPECT_EQ(last->status, 200);
            EXPECT_EQ(slowHandled(), 3);  // those running when their peers left, and the last
            EXPECT_EQ(dropped.count(), 2);
        } else {
            gate.allow();
            int done = 0, busy = 0;
            for (std::size_t i = 0; i < flood.size(); ++i) {
                const auto rest = flood[i]->readAll().bytes;
                auto answer = testing::parseAnswer(first[i] == kContinue ? rest : first[i] + rest);
                ASSERT_TRUE(answer) << i;
                if (answer->status == 200) ++done;
                if (answer->status == 503 && answer->headers["Retry-After"] == "1") ++busy;
            }
            EXPECT_EQ(done + busy, kFlood);
            EXPECT_EQ(done, 4);  // two running, two waiting: the slow lanes' bounds
            EXPECT_EQ(slowHandled(), done);
            EXPECT_EQ(dropped.count(), 0);
        }
    }
}

// After a storm of clients ending every way, only 8 to 10 of 16 whole requests reached their
// handlers at once, the rest waiting for the first to return: a worker woken for one job but not
// yet running still counted as idle, so jobs posted meanwhile started no thread of their own.
TEST_F(HTTPServerTest, AfterAStormOfEveryKindOfEndingEveryWorkerRunsARequestAtOnce) {
    constexpr int kWorkers = 16;
    HTTPServerOptions options{.maxBodyBytes = 64 * 1024, .maxConcurrentRequests = kWorkers,
                              .maxConnections = 16, .ioThreads = 4};
    options.workLane = [](const HTTPRequest&) { return WorkLane{.prompt = true}; };
    // The real clock, so that a peer that stalls can be closed to make room for the next.
    startServer(
        options,
        [&](const HTTPRequest& request) {
            if (request.path == "/held") gate_.pass();
            return HTTPResponse{200, "text/plain", "ok"};
        },
        &platform::clock());
    const std::string post = "POST /n HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n";
    const std::vector<std::function<void(std::uint16_t)>> endings = {
        [&](std::uint16_t p) { testing::exchange(p, post + std::string(100, 'a'), kPatience); },  // whole
        [&](std::uint16_t p) {  // reset mid-body
            RawClient c(p);
            c.send(post + "part");
            c.close(/*reset=*/true);
        },
        [&](std::uint16_t p) {  // half-closed mid-body
            RawClient c(p);
            c.send(post + "part");
            c.shutdownWrite();
            c.readAll(kPatience);
        },
        [&](std::uint16_t p) {  // stalled, then gone
            RawClient c(p);
            c.send("POST /n HTTP/1.1\r\nHo");
            c.readableWithin(1ms);
        },
        [&](std::uint16_t p) {  // Expect: 100-continue, then reset
            RawClient c(p);
            c.send("POST /n HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
            c.readAtMost(25, kPatience);
            c.close(/*reset=*/true);
        },
        [&](std::uint16_t p) {  // 413 while still sending
            RawClient c(p);
            c.send("POST /n HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + std::string(32 * 1024, 'b'));
            c.send(std::string(32 * 1024, 'c'));
            c.readAll(kPatience);
        },
        [&](std::uint16_t p) {  // pipelined after a whole body
            RawClient c(p);
            c.send(post + std::string(100, 'a') + post);
            c.readAll(kPatience);
        },
        [&](std::uint16_t p) {  // whole, then reset before its answer
            RawClient c(p);
            c.send(post + std::string(100, 'a'));
            c.close(/*reset=*/true);
        },
        [&](std::uint16_t p) {  // whole, then half-closed
            RawClient c(p);
            c.send(post + std::string(100, 'a'));
            c.shutdownWrite();
            c.readAll(kPatience);
        },
    };
    constexpr int kClients = 1200, kAtOnce = 12;
    std::atomic<int> next{0};
    std::vector<std::future<void>> storm;
    for (int t = 0; t < kAtOnce; ++t) {
        storm.push_back(std::async(std::launch::async, [&] {
            for (int i; (i = next++) < kClients;) endings[std::size_t(i) % endings.size()](port());
        }));
    }
    for (auto& s : storm) s.get();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < kWorkers; ++i) {
        held.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(held.back()->send("GET /held HTTP/1.1\r\n\r\n")) << i;
    }
    EXPECT_TRUE(gate_.awaitArrivals(kWorkers)) << recorder_->running.load() << " of " << kWorkers << " at once";
    gate_.allow();
    for (auto& c : held) {
        auto answer = testing::parseAnswer(c->readAll(kPatience).bytes);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
}

// A flood of small requests left the app at ten times its size minutes after it ended: what the
// workers freed stayed in their allocator arenas. Once a burst has ended (none running or
// waiting), it is given back, once for the burst.
TEST_F(HTTPServerTest, OnceABurstOfRequestsHasEndedItsMemoryIsGivenBack) {
    std::mutex mutex;
    std::condition_variable changed;
    int released = 0;
    HTTPServerOptions options{.maxConcurrentRequests = 16, .ioThreads = 2};
    options.workLane = [](const HTTPRequest&) { return WorkLane{.prompt = true}; };
    options.afterBurst = [&] {
        std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    };
    const auto releasedBy = [&](int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return released >= count; }) && released == count;
    };
    startServer(options, [this](const HTTPRequest& request) {
        if (request.path == "/held") gate_.pass();
        return HTTPResponse{200, "text/plain", std::string(4096, 'x')};
    });
    std::vector<std::unique_ptr<RawClient>> burst;
    for (int i = 0; i < 16; ++i) {
        burst.push_back(std::make_unique<RawClient>(port()));
        burst.back()->send(get("/held"));
    }
    ASSERT_TRUE(gate_.awaitArrivals(16));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(released, 0);  // not while its handlers run
    }
    gate_.allow();
    for (auto& c : burst) EXPECT_TRUE(testing::parseAnswer(c->readAll().bytes));
    EXPECT_TRUE(releasedBy(1));
    // One request at a time is no burst until sixteen have come.
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(ask(get("/one")));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(released, 1);
    }
    ASSERT_TRUE(ask(get("/one")));
    EXPECT_TRUE(releasedBy(2));
}

// This test program run again as a child process, in the role given (so that the limits it
// lowers are its own, and it starts with one thread): it tells the parent what it has to on a pipe
// and ends when the parent is done with it (or gone).
class ChildProcess {
public:
    explicit ChildProcess(const std::string& role) {
        int toParent[2], fromParent[2];
        if (::pipe(toParent) != 0) return;
        if (::pipe(fromParent) != 0) {
            ::close(toParent[0]);
            ::close(toParent[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toParent[0]);
            ::close(fromParent[1]);
            ::setenv("CORVANE_HTTP_TEST_CHILD", role.c_str(), 1);
            ::setenv("CORVANE_HTTP_TEST_TELL", std::to_string(toParent[1]).c_str(), 1);
            ::setenv("CORVANE_HTTP_TEST_DONE", std::to_string(fromParent[0]).c_str(), 1);
            const char* argv[] = {"http_tests", "--gtest_filter=HTTPServerDescriptors.TheChildsHalf", nullptr};
            ::execv("/proc/self/exe", const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(toParent[1]);
        ::close(fromParent[0]);
        told_ = toParent[0];
        done_ = fromParent[1];
    }
    ~ChildProcess() {
        if (told_ >= 0) ::close(told_);
        if (done_ >= 0) ::close(done_);
        int status = 0;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // What the child wrote (up to `count` bytes, or until it ended).
    std::string told(std::size_t count) {
        std::string bytes;
        char buffer[64];
        while (told_ >= 0 && bytes.size() < count) {
            const ssize_t n = ::read(told_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0) break;
            bytes.append(buffer, std::size_t(n));
        }
        return bytes;
    }

private:
    pid_t pid_ = -1;
    int told_ = -1;
    int done_ = -1;
};

constexpr rlim_t kLoweredOpenFiles = 256;

// Neither program raised its open-files limit, and Debian's soft limit is the connection bound
// itself (1024): accepts failed for want of descriptors before the bound ever closed an idle
// connection to make room, and idle peers held every route until their time-out. The limit is
// raised to the hard one where it may, and the bound fits within what is left.
TEST(HTTPServerDescriptors, IdlePeersPastTheOpenFilesLimitMakeRoomAndTheLimitIsRaisedWhereItMay) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= kLoweredOpenFiles * 2) GTEST_SKIP() << "hard limit too low";
    EXPECT_EQ(ChildProcess("raise").told(1), "y");  // the soft limit alone lowered: raised to the hard one
    // Both lowered: the server's bound fits within them.
    ChildProcess child("serve");
    const std::string told = child.told(5);
    ASSERT_EQ(told.size(), 5u) << "the child ended before it listened";
    const auto port = std::uint16_t(std::stoi(told));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (rlim_t i = 0; i < kLoweredOpenFiles + 64; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    const auto health = testing::exchange(port, get("/health"), kPatience);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

// The child's half of the test above: nothing unless run as its child.
TEST(HTTPServerDescriptors, TheChildsHalf) {
    const char* role = std::getenv("CORVANE_HTTP_TEST_CHILD");
    if (role == nullptr) return;
    const int out = std::atoi(std::getenv("CORVANE_HTTP_TEST_TELL"));
    const int done = std::atoi(std::getenv("CORVANE_HTTP_TEST_DONE"));
    const auto tell = [out](std::string_view what) {
        [[maybe_unused]] const auto n = ::write(out, what.data(), what.size());
    };
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    std::unique_ptr<HTTPServer> server;
    if (std::string_view(role) == "raise") {
        rlimit lowered{kLoweredOpenFiles, own.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        const std::size_t raised = raiseOpenFilesLimit();
        tell(raised == (own.rlim_max == RLIM_INFINITY ? SIZE_MAX : std::size_t(own.rlim_max)) ? "y" : "n");
    } else {
        rlimit lowered{kLoweredOpenFiles, kLoweredOpenFiles};
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        HTTPServerOptions options{.headTimeout = std::chrono::minutes(10), .requestTimeout = std::chrono::minutes(10),
                                  .ioThreads = 2};  // idle peers are never closed by the time-out here
        server = std::make_unique<HTTPServer>(
            0, [](const HTTPRequest&) { return HTTPResponse{200, "text/plain", "ok"}; }, options, platform::clock());
        server->start();
        const auto port = std::to_string(server->boundPort());
        tell(std::string(5 - port.size(), '0') + port);
    }
    char byte;
    while (::read(done, &byte, 1) > 0) {
    }
    ::_exit(0);  // the parent's test decides; this run reports nothing
}

// ---------------------------------------------------------------------------------------------
// Slow peers

// "/health" is meant to answer within 50 ms however many slow peers are connected; how long it
// takes here says how busy the machine is, so it is recorded, not judged. A server that lets slow
// peers shut others out answers only at their time-out, which never comes on this clock moved by
// hand: such a "/health" goes unanswered.
constexpr auto kHealthTarget = std::chrono::milliseconds(50);

TEST_F(HTTPServerTest, TwoHundredSlowPeersDoNotDelayHealth) {
    startServer({.ioThreads = 3});  // 64 handlers, far fewer than the slow peers
    std::vector<std::unique_ptr<RawClient>> slow;
    std::chrono::steady_clock::duration slowest{};
    const auto checkHealth = [&] {
        const auto start = std::chrono::steady_clock::now();
        auto answer = testing::exchange(port(), get("/health"), kPatience);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(answer) << "after " << slow.size() << " slow peers";
        EXPECT_EQ(answer->status, 200);
        slowest = std::max(slowest, took);
    };
    for (int batch = 0; batch < 10; ++batch) {
        for (int i = 0; i < 20; ++i) {
            slow.push_back(std::make_unique<RawClient>(port()));
            ASSERT_TRUE(slow.back()->connected());
            if (i % 2 == 1) slow.back()->send("GET /slow HTTP/1.1\r\nHo");  // half of them silent
        }
        checkHealth();
    }
    for (int round = 0; round < 3; ++round) {  // one byte now and then from every slow peer
        for (auto& peer : slow) peer->send("x");
        checkHealth();
    }
    for (auto& peer : slow) EXPECT_FALSE(peer->readableWithin(0ms));  // all still held open
    const auto slowestMs = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
    RecordProperty("slowest_health_ms", static_cast<int>(slowestMs));
    RecordProperty("health_target_ms", static_cast<int>(kHealthTarget.count()));
    EXPECT_EQ(recorder_->count(), 13u);
}

// Peers that sent their heads and trickle their bodies held every place until their time-out: at
// the cap, the peer that has gone longest without sending anything makes room, whatever it sent.
// (Each "100 Continue" tells that the server has read the head before the clock moves on.)
TEST_F(HTTPServerTest, AtTheConnectionCapThePeerLongestWithoutProgressMakesRoom) {
    startServer({.maxConnections = 3});
    const std::string head = "Expect: 100-continue\r\nContent-Length: 10\r\n\r\nab";
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string kBusyStart = std::string("HTTP/1.1 503 Service Unavailable").substr(0, kContinue.size());
    RawClient earliest(port());
    earliest.send("POST /earliest HTTP/1.1\r\n");
    clock_.advance(100ms);
    RawClient stalled(port());
    stalled.send("POST /stalled HTTP/1.1\r\n" + head);
    ASSERT_EQ(stalled.readAtMost(kContinue.size()), kContinue);
    clock_.advance(100ms);
    earliest.send(head);  // the earliest moves on: the stalled one is the longest without progress
    ASSERT_EQ(earliest.readAtMost(kContinue.size()), kContinue);
    clock_.advance(100ms);
    RawClient silent(port());
    auto health = testing::exchange(port(), get("/health"), kPatience);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    auto evicted = stalled.readAll(kPatience);
    EXPECT_TRUE(evicted.closed);
    EXPECT_EQ(evicted.bytes, "");  // closed unanswered
    RawClient later(port());       // three again, and then a fourth: the earliest is next
    ASSERT_TRUE(testing::exchange(port(), get("/health"), kPatience));
    EXPECT_TRUE(earliest.readAll(kPatience).closed);
    EXPECT_FALSE(silent.readableWithin(0ms));
    silent.send(get("/silent"));
    auto answer = testing::parseAnswer(silent.readAll().bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_FALSE(later.readableWithin(0ms));
}

// A refused head left its connection draining for two seconds, and only peers still sending
// could make room: a client refused at the cap kept every newcomer out for that long (here, on
// a clock that does not move by itself, for ever).
TEST_F(HTTPServerTest, AtTheConnectionCapAConnectionLingeringAfterItsRefusalMakesRoomFirst) {
    startServer({.maxBodyBytes = 1000, .maxConnections = 3});
    std::vector<std::unique_ptr<RawClient>> refused;
    for (int i = 0; i < 3; ++i) {  // each reads its answer, then neither sends nor closes
        refused.push_back(std::make_unique<RawClient>(port()));
        refused.back()->send("POST /analysis HTTP/1.1\r\nContent-Length: 5000\r\n\r\n");
        ASSERT_EQ(refused.back()->readAtMost(kPayloadTooLargeAnswer.size()), kPayloadTooLargeAnswer) << i;
    }
    RawClient trickling(port());  // the cap again: a lingering one makes room, before this one too
    trickling.send("POST /trickle HTTP/1.1\r\n");
    clock_.advance(100ms);
    for (int newcomer = 0; newcomer < 3; ++newcomer) {
        auto health = testing::exchange(port(), get("/health"), kPatience);
        ASSERT_TRUE(health) << newcomer;
        EXPECT_EQ(health->status, 200);
    }
    EXPECT_FALSE(trickling.readableWithin(0ms));  // a peer still sending goes after those answered
    trickling.send("Content-Length: 0\r\n\r\n");
    auto answer = testing::parseAnswer(trickling.readAll().bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

// The check against the cap and the count of a new connection were two steps: threads accepting
// at once all passed the check before any counted.
TEST_F(HTTPServerTest, TheConnectionCapHoldsWhenConnectionsArriveOnSeveralThreadsAtOnce) {
    startServer({.maxConnections = 2, .ioThreads = 8}, [this](const HTTPRequest&) {
        gate_.pass();
        return HTTPResponse{200, "text/plain", "done"};
    });
    constexpr int kRounds = 3, kPeers = 16;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<RawClient>> peers(kPeers);
        std::atomic<int> ready{0};
        std::vector<std::future<void>> connecting;
        for (int i = 0; i < kPeers; ++i) {
            connecting.push_back(std::async(std::launch::async, [&, i] {
                ++ready;
                while (ready.load() < kPeers) std::this_thread::yield();  // all at once
                peers[i] = std::make_unique<RawClient>(port());
                peers[i]->send(get("/n" + std::to_string(i)));
            }));
        }
        for (auto& c : connecting) c.get();
        for (int released = 0; released < kPeers; ++released) {
            ASSERT_TRUE(gate_.awaitArrivals(round * kPeers + std::min(released + 2, kPeers))) << round;
            EXPECT_LE(recorder_->running.load(), 2) << round;
            gate_.allow(1);
        }
        for (auto& peer : peers) EXPECT_TRUE(testing::parseAnswer(peer->readAll().bytes)) << round;
    }
    EXPECT_EQ(recorder_->mostAtOnce.load(), 2);
}

// Every body announced was kept in memory up to the per-request limit, with no bound on them all;
// then each head counted its whole announced length, so that 16 heads that never sent their
// bodies refused every other post 503, without saying when to come back. Bodies count as they
// arrive now, small ones never, and a body that finds no room is told to come back.
TEST_F(HTTPServerTest, BodiesInFlightCountAsTheyArriveAndSmallOnesNeverWait) {
    startServer();  // 16 MiB per body, 256 MiB for all
    const std::string fullSize = "POST /upload HTTP/1.1\r\nContent-Length: 16777216\r\n\r\nx";
    std::vector<std::unique_ptr<RawClient>> heads;
    for (int i = 0; i < 16; ++i) {
        heads.push_back(std::make_unique<RawClient>(port()));
        heads.back()->send(fullSize);
    }
    settle();
    for (const std::size_t size : {std::size_t(2), kSmallBodyBytes, std::size_t(1024 * 1024)}) {
        auto posted = ask("POST /small HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                          std::string(size, 'y'));
        ASSERT_TRUE(posted) << size;
        EXPECT_EQ(posted->status, 200) << size;
    }
    heads.clear();
    server_.reset();

    // Bodies that do arrive stay within the bound; one that would pass it is refused as it comes.
    startServer({.maxBodyBytesInFlight = 256 * 1024});
    const std::string large = "POST /upload HTTP/1.1\r\nContent-Length: 204800\r\n\r\n" + std::string(150 * 1024, 'x');
    RawClient first(port());
    first.send(large);
    settle();
    RawClient second(port());
    second.send(large);
    auto refused = second.readAll(kPatience);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.bytes,
              "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 19\r\nConnection: "
              "close\r\nRetry-After: 1\r\n\r\n"
              "Service Unavailable");
    auto small = ask("POST /small HTTP/1.1\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200);
    first.close();  // its share of the bound is free again
    settle();
    auto fits = ask("POST /upload HTTP/1.1\r\nContent-Length: 204800\r\n\r\n" + std::string(200 * 1024, 'z'));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200);
}

TEST_F(HTTPServerTest, AtTheCapWithNoHeadPendingNewPeersWaitForAPlace) {
    startServer({.maxConcurrentRequests = 1, .maxConnections = 1}, [this](const HTTPRequest&) {
        gate_.pass();
        return HTTPResponse{200, "text/plain", "done"};
    });
    RawClient handled(port());
    handled.send(get("/slow"));
    ASSERT_TRUE(gate_.awaitArrivals(1));
    RawClient waiting(port());  // in the backlog: nothing to make room with
    waiting.send(get("/next"));
    EXPECT_FALSE(waiting.readableWithin(0ms));
    gate_.allow();
    auto first = testing::parseAnswer(handled.readAll().bytes);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "done");
    auto answer = testing::parseAnswer(waiting.readAll().bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "done");
}

// ---------------------------------------------------------------------------------------------
// Heads and bodies that cannot be read correctly

TEST_F(HTTPServerTest, AHeadOrBodyLengthThatCannotBeReadIsAnswered400AtOnce) {
    startServer();
    for (std::string request :
         {std::string("GET /\xff HTTP/1.1\r\n\r\n"), std::string("GETONLY\r\n\r\n"),
          std::string("POST / HTTP/1.1\r\nContent-Length: 4x\r\n\r\nabcd"),
          std::string("POST / HTTP/1.1\r\nContent-Length: +4\r\n\r\nabcd"),
          std::string("POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 2\r\n\r\nabcd"),
          std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n")}) {
        RawClient client(port());  // no half-close: the answer must not wait for one
        client.send(request);
        auto received = client.readAll();
        EXPECT_TRUE(received.closed) << request;
        EXPECT_EQ(received.bytes, kBadRequestAnswer) << request;
    }
    EXPECT_EQ(recorder_->count(), 0u);
}

TEST_F(HTTPServerTest, Expect100ContinueIsAnsweredBeforeTheBodyIsRead) {
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string kBusyStart = std::string("HTTP/1.1 503 Service Unavailable").substr(0, kContinue.size());
    startServer();
    RawClient client(port());
    client.send("POST /big HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(client.readAtMost(kContinue.size()), kContinue);
    client.send("hello");
    auto answer = testing::parseAnswer(client.readAll().bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(recorder_->all().back().body, "hello");
    // Nothing to continue when the body came with the head, or none was announced.
    for (std::string request : {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi",
                                "GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n"}) {
        auto plain = ask(request);
        ASSERT_TRUE(plain) << request;
        EXPECT_EQ(plain->statusLine, "HTTP/1.1 200 OK") << request;
    }
}

// ---------------------------------------------------------------------------------------------
// The port

TEST_F(HTTPServerTest, APortTakenByAnotherProgramIsReportedToTheOwner) {
    corvane::testing::TakenPort other;
    ASSERT_NE(other.port(), 0);
    HTTPServer server(
        other.port(), [](HTTPRequest) { return HTTPResponse{}; }, {}, clock_);
    EXPECT_FALSE(server.start());
    EXPECT_EQ(server.boundPort(), 0);
    EXPECT_EQ(server.listenError(), "Address already in use");
    EXPECT_TRUE(logs_.contains("Quillmere HTTP server failed: Address already in use"));
    other.release();
    EXPECT_TRUE(server.start());  // free again: listening, and the error is gone
    EXPECT_EQ(server.listenError(), std::nullopt);
}

TEST_F(HTTPServerTest, NoOtherSocketCanJoinThePortWhileTheServerListens) {
    // Another program of the same user, asking to share the port, is refused it: every connection
    // reaches the server, none waits unanswered in the newcomer's queue.
    startServer({.ioThreads = 2});
    const int intruder = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(intruder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(intruder, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(intruder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_TRUE(ask(get("/")));
    ::close(intruder);
}

TEST_F(HTTPServerTest, ARestartBindsThePortWhileTheLastRunsConnectionsAreInTimeWait) {
    startServer();
    const auto fixedPort = port();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ask(get("/")));  // the server closes first: TIME-WAIT on its side
    server_.reset();
    HTTPServer restarted(
        fixedPort,
        [](HTTPRequest) {
            return HTTPResponse{200, "text/plain", "again"};
        },
        {}, clock_);
    ASSERT_TRUE(restarted.start());
    EXPECT_EQ(restarted.boundPort(), fixedPort);
    auto answer = testing::exchange(fixedPort, get("/"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "again");
}

}  // namespace
}  // namespace corvane::http
