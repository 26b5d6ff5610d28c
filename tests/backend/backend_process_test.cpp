// corvane-backend as its own process: its command line, and its resident memory under a burst of
// sign-ins (only a process of its own has a peak to read). The process runs in wall time, so the
// waits here are real; every one is bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/backend_service.h"
#include "http/http_test_client.h"
#include "test_support/child_process.h"
#include "test_support/hang_guard.h"
#include "test_support/temp_home.h"

namespace corvane::backend {
namespace {

using namespace std::chrono_literals;

using testing::ChildProcess;

// corvane-backend with these arguments.
std::vector<std::string> backend(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), CORVANE_BACKEND_BINARY);
    return arguments;
}

// Its options as the app's two programs take theirs: --version was refused as an unknown option, the
// help left out XDG_DATA_HOME and named no document, and a refusal did not say what it refused.
TEST(BackendProcess, HelpAndVersionExitZeroAndAnythingElseIsRefusedWithTheUsage) {
    ChildProcess help(backend({"--help"}));
    const std::string text = help.output();
    EXPECT_EQ(help.exitStatus(), 0);
    for (const char* setting : {"--port", "add-user", "remove-user", "--version", "CORVANE_BACKEND_HOME",
                                "XDG_DATA_HOME", "CORVANE_BACKEND_APIKEY", "CORVANE_BACKEND_SCRIPT",
                                "CORVANE_PROVIDER_URL", "CORVANE_PROVIDER_KEY", "CORVANE_PROVIDER_MODEL",
                                "CORVANE_PROVIDER_MODEL_PRO", "CORVANE_RESOURCES", "relay", "script"}) {
        EXPECT_NE(text.find(setting), std::string::npos) << setting;
    }
    EXPECT_TRUE(text.ends_with("\nDescribed in docs/backend.md; every program's options and settings in "
                               "docs/configuration.md.\n"))
        << text;
    ChildProcess version(backend({"--version"}));
    EXPECT_EQ(version.output(), "corvane-backend " CORVANE_VERSION "\n");
    EXPECT_EQ(version.exitStatus(), 0);

    struct Case {
        std::vector<std::string> arguments;
        std::string told;
    };
    const std::vector<Case> cases{
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-h"}, "unknown option '-h'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--port"}, "'--port' needs an argument"},
        {{"--port", "70000"}, "--port takes a port number from 0 to 65535, not '70000'"},
        {{"--port", "0", "x"}, "unexpected argument 'x'"},
        {{"--help", "x"}, "unexpected argument 'x'"},
        {{"--version", "--help"}, "unknown option '--help'"},
        {{"remove-user"}, "'remove-user' needs an argument"},
    };
    for (const auto& [arguments, told] : cases) {
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", CORVANE_BACKEND_BINARY};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ChildProcess refused(command);
        const std::string said = refused.output();
        EXPECT_EQ(refused.exitStatus(), 2) << arguments.front();
        EXPECT_TRUE(said.starts_with("corvane-backend: " + told + "\nusage: corvane-backend ")) << said;
    }
}

// A closed terminal (SIGHUP) ended the backend at once, whatever it was writing; it ends as on SIGTERM.
TEST(BackendProcess, SIGHUPEndsItAsSIGTERMDoes) {
    testing::TempHome home;
    ChildProcess server(backend({"--port", "0"}), "", {"CORVANE_BACKEND_HOME=" + (home.root() / "backend").string()});
    ASSERT_TRUE(testing::announcedPort(server.output(")"))) << server.output();
    ::kill(server.pid(), SIGHUP);
    EXPECT_EQ(server.exitStatus(), 0) << "128 + 1 is the hang-up signal";
}

// Under nohup (SIGHUP ignored) it ended with its terminal all the same: it waited for the signal it
// had blocked, and Linux queues a blocked signal even while it is ignored. No thread may block it,
// so that the hang-up is dropped as it comes, and it goes on serving.
TEST(BackendProcess, StartedToOutliveItsTerminalItLetsTheHangUpPass) {
    testing::TempHome home;
    ChildProcess server({"/bin/sh", "-c", "trap '' HUP && exec \"$0\" --port 0", CORVANE_BACKEND_BINARY}, "",
                        {"CORVANE_BACKEND_HOME=" + (home.root() / "backend").string()});
    const auto port = testing::announcedPort(server.output(")"));
    ASSERT_TRUE(port) << server.output();
    // A thread still starting has every signal blocked (the C library blocks them all across a
    // thread's creation, and some threads start after the port is announced): under load one was
    // read in that moment, 35 times in 50. The masks are read again until no thread is starting.
    const auto starting = [](unsigned long long blocked) {
        constexpr unsigned long long kStandard = (1ull << 31) - 1;
        constexpr unsigned long long kUnblockable = (1ull << (SIGKILL - 1)) | (1ull << (SIGSTOP - 1));
        return ((blocked & kStandard) | kUnblockable) == kStandard;
    };
    const std::filesystem::path tasks = "/proc/" + std::to_string(server.pid()) + "/task";
    const auto giveUp = std::chrono::steady_clock::now() + testing::kHangGuard;
    int threads = 0;
    std::vector<std::string> hearingWrongly;
    for (bool settled = false; !settled;) {
        settled = true;
        threads = 0;
        hearingWrongly.clear();
        std::error_code listed;
        for (const auto& task : std::filesystem::directory_iterator(tasks, listed)) {
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (!line.starts_with("SigBlk:") && !line.starts_with("SigIgn:")) continue;
                const auto mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
                if (line.starts_with("SigBlk:") && starting(mask)) settled = false;
                const bool hangUp = (mask & (1ull << (SIGHUP - 1))) != 0;
                if (hangUp != line.starts_with("SigIgn:")) hearingWrongly.push_back(task.path().string() + " " + line);
            }
            ++threads;
        }
        ASSERT_FALSE(listed) << listed.message();
        if (!settled && std::chrono::steady_clock::now() > giveUp) break;
        if (!settled) std::this_thread::sleep_for(10ms);
    }
    for (const auto& wrongly : hearingWrongly) ADD_FAILURE() << wrongly;
    EXPECT_GT(threads, 1);
    ::kill(server.pid(), SIGHUP);
    const auto health =
        http::testing::exchange(*port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_TRUE(server.stop());
}

// Accounts are stored as other files are: a write past the file-size limit is refused with its
// reason, where the limit's signal used to end the program. The reason was not said, and a
// remove-user that could not write read as if the account did not exist.
// The ThreadSanitizer runtime fills a 512 KiB file in $TMPDIR (else /tmp) before main runs, where
// no program can ignore the signal yet: given a TMPDIR that names no folder it makes none, and the
// program's own writes are the ones the limit meets (its temporary folder is then /tmp).
TEST(BackendProcess, AnAccountChangeTheDiskRefusesIsToldWithItsReason) {
    testing::TempHome home;
    const std::vector<std::string> environment = {"CORVANE_BACKEND_HOME=" + (home.root() / "backend").string(),
                                                  "TMPDIR=" + (home.root() / "no-such-folder").string()};
    const auto limited = [&](const std::string& command, const std::string& input) {
        // Standard error on the pipe: a file there would meet the limit too.
        ChildProcess child({"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\" " + command + " 2>&1", CORVANE_BACKEND_BINARY},
                           input, environment);
        std::string said = child.output();
        return std::pair{child.exitStatus(), said};
    };
    const std::string accounts = (home.root() / "backend" / "accounts.json").string();
    auto [status, said] = limited("add-user mix@example.com", "right password\n");
    EXPECT_EQ(status, 1) << "128 + 25 is the file-size signal";
    EXPECT_EQ(said, "corvane-backend: could not add mix@example.com: " + accounts +
                        " could not be written: File too large\n");

    ChildProcess add(backend({"add-user", "mix@example.com"}), "right password\n", environment);
    ASSERT_EQ(add.exitStatus(), 0);
    std::tie(status, said) = limited("remove-user mix@example.com", "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "corvane-backend: could not remove mix@example.com: " + accounts +
                        " could not be written: File too large\n");
    std::tie(status, said) = limited("remove-user nobody@example.com", "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "corvane-backend: there is no account nobody@example.com\n");
}

// Each password hash takes 64 MiB, and only the throttle bounded how many ran at once: 64 sign-ins
// sent together took the backend past a gigabyte. The hashes at once are bounded now, and whatever
// could not get one in time is told when to try again.
TEST(BackendProcess, SixtyFourSignInsAtOnceKeepThePeakWithinAFixedBound) {
    testing::TempHome home;
    // Freed memory goes back at once, so that the peak is what was live at once.
    const std::vector<std::string> environment = {"CORVANE_BACKEND_HOME=" + (home.root() / "backend").string(),
                                                  "ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"};
    {
        ChildProcess add(backend({"add-user", "mix@example.com"}), "right password\n", environment);
        ASSERT_EQ(add.exitStatus(), 0) << add.output();
    }
    ChildProcess server(backend({"--port", "0"}), "", environment);
    const auto port = testing::announcedPort(server.output(")"));
    ASSERT_TRUE(port) << server.output();

    const std::int64_t before = server.peakResidentKiB();
    std::vector<std::future<std::optional<http::testing::Answer>>> answers;
    for (int i = 0; i < 64; ++i) {
        const std::string email = i % 3 == 0 ? "nobody" + std::to_string(i) + "@example.com" : "mix@example.com";
        const std::string password = i % 3 == 2 ? "right password" : "wrong password";
        const std::string body = nlohmann::json{{"email", email}, {"password", password}}.dump();
        const std::string request = std::string("POST /auth/v1/token?grant_type=password HTTP/1.1\r\napikey: ") +
                                    BackendOptions::kDefaultPublishableKey +
                                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        answers.push_back(
            std::async(std::launch::async, [port, request] { return http::testing::exchange(*port, request); }));
    }
    std::multiset<int> statuses;
    for (auto& answer : answers) {
        const auto received = answer.get();
        ASSERT_TRUE(received);
        statuses.insert(received->status);
        if (received->status == 429) {
            EXPECT_TRUE(received->headers.contains("Retry-After")) << received->body;
        }
    }
    const std::int64_t peak = server.peakResidentKiB();
    std::cout << "peak resident " << peak / 1024 << " MiB (" << before / 1024 << " MiB before the sign-ins); "
              << statuses.count(200) << " signed in, " << statuses.count(400) << " refused, " << statuses.count(429)
              << " told to wait\n";
    EXPECT_EQ(statuses.count(200) + statuses.count(400) + statuses.count(429), 64u);
    EXPECT_GE(statuses.count(200) + statuses.count(400), 2u) << "sign-ins were hashed";
    EXPECT_LT(peak, 400 * 1024);
}

std::string signInRequest(const std::string& email, const std::string& password) {
    const std::string body = nlohmann::json{{"email", email}, {"password", password}}.dump();
    return std::string("POST /auth/v1/token?grant_type=password HTTP/1.1\r\napikey: ") +
           BackendOptions::kDefaultPublishableKey + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// One account signing in over and over with its right password (which the failed-guess throttle
// never counts) from 40 threads held both hash places and every waiting one, so every other
// user's sign-in was answered 429. One account has at most one hash running and one waiting now:
// another user's sign-in is answered, about as fast as with no flood. At the real hashing cost.
TEST(BackendProcess, OneAccountSigningInFromFortyThreadsLeavesAnotherUsersSignInAnsweredAsIfAlone) {
    testing::TempHome home;
    const std::vector<std::string> environment = {"CORVANE_BACKEND_HOME=" + (home.root() / "backend").string()};
    for (const char* email : {"flood@example.com", "victim@example.com"}) {
        ChildProcess add(backend({"add-user", email}), "right password\n", environment);
        ASSERT_EQ(add.exitStatus(), 0) << add.output();
    }
    ChildProcess server(backend({"--port", "0"}), "", environment);
    const auto port = testing::announcedPort(server.output(")"));
    ASSERT_TRUE(port) << server.output();

    // The victim's sign-in alone first: what "at once" means on this machine at this moment.
    auto signInVictim = [&] {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = http::testing::exchange(*port, signInRequest("victim@example.com", "right password"));
        return std::pair{answer ? answer->status : 0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - start)};
    };
    std::vector<std::chrono::milliseconds> quiet;
    for (int i = 0; i < 5; ++i) {
        const auto [status, took] = signInVictim();
        ASSERT_EQ(status, 200);
        quiet.push_back(took);
    }
    std::sort(quiet.begin(), quiet.end());

    const std::string flood = signInRequest("flood@example.com", "right password");
    std::atomic<bool> stop = false;
    std::atomic<int> turnedAway = 0;
    std::promise<void> placesTaken;
    std::vector<std::thread> flooders;
    for (int i = 0; i < 40; ++i) {
        flooders.emplace_back([&] {
            const auto until = std::chrono::steady_clock::now() + testing::kHangGuard;
            while (!stop && std::chrono::steady_clock::now() < until) {
                const auto answer = http::testing::exchange(*port, flood);
                if (answer && answer->status == 429 && ++turnedAway == 40) placesTaken.set_value();
            }
        });
    }
    // Every place the flood can take is taken once it is being turned away.
    const bool flooding = placesTaken.get_future().wait_for(testing::kHangGuard) == std::future_status::ready;
    std::vector<std::pair<int, std::chrono::milliseconds>> victim;
    for (int i = 0; flooding && i < 5; ++i) victim.push_back(signInVictim());
    stop = true;
    for (auto& flooder : flooders) flooder.join();
    ASSERT_TRUE(flooding);
    std::vector<std::chrono::milliseconds> times;
    for (const auto& [status, took] : victim) {
        EXPECT_EQ(status, 200) << "after " << took.count() << " ms";
        times.push_back(took);
    }
    // Medians, against the quiet sign-ins of the same run rather than a fixed time: behind the
    // flood's waiting hashes the victim would take many hashes' time, beside them about one.
    std::sort(times.begin(), times.end());
    EXPECT_LT(times[times.size() / 2], 8 * std::max(quiet[quiet.size() / 2], 50ms))
        << "alone the sign-in took " << quiet[quiet.size() / 2].count() << " ms";
}

std::string post(const std::string& target, const std::string& headers, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string chatRequest(const std::string& accessToken, const std::string& body) {
    return post("/api/ai/chat", "Authorization: Bearer " + accessToken + "\r\n", body);
}

// corvane-backend with one account, "victim@example.com", signed in.
struct SignedInBackend {
    explicit SignedInBackend(std::vector<std::string> extraEnvironment = {}) {
        environment = std::move(extraEnvironment);
        environment.push_back("CORVANE_BACKEND_HOME=" + (home.root() / "backend").string());
        ChildProcess add(backend({"add-user", "victim@example.com"}), "right password\n", environment);
        EXPECT_EQ(add.exitStatus(), 0) << add.output();
        server.emplace(backend({"--port", "0"}), "", environment);
        port = testing::announcedPort(server->output(")")).value_or(0);
        const auto answer = http::testing::exchange(port, signInRequest("victim@example.com", "right password"));
        if (answer && answer->status == 200) session = nlohmann::json::parse(answer->body, nullptr, false);
    }
    bool ready() const { return port != 0 && session.contains("refresh_token"); }

    testing::TempHome home;
    std::vector<std::string> environment;
    std::optional<ChildProcess> server;
    std::uint16_t port = 0;
    nlohmann::json session;
};

// An anonymous flood of error reports (each stored under one lock, past a folder scan, removals and
// an fsynced write) held every handler worker, and every other route waited behind it: 4.5 to 5.4 s
// under 600 reporting threads, up to 7 s under 800. Reports hold a few places now and the rest are
// refused at once. How long the other routes took says how busy the machine is, so it is printed,
// not judged (BackendServer's test of held reports judges the waiting); each flood lasts until the
// victim's 15 requests are answered.
TEST(BackendProcess, AnAnonymousReportFloodLeavesEveryOtherRouteAnswered) {
    const std::string report = post("/api/errors/report", "", R"({"message":"flood"})");
    const std::string chatBody =
        R"({"tier":"standard","kind":"agent","input":[{"role":"user","content":[{"type":"input_text","text":"hi"}]}]})";
    for (const int reporters : {600, 800}) {
        SignedInBackend victim;
        ASSERT_TRUE(victim.ready()) << victim.session.dump();
        std::atomic<bool> stop = false;
        std::atomic<int> started = 0;
        std::atomic<int> stored = 0;
        std::atomic<int> refused = 0;
        std::atomic<int> otherwise = 0;
        std::vector<std::thread> flood;
        for (int i = 0; i < reporters; ++i) {
            flood.emplace_back([&] {
                ++started;
                const auto until = std::chrono::steady_clock::now() + testing::kHangGuard;
                while (!stop && std::chrono::steady_clock::now() < until) {
                    const auto answer = http::testing::exchange(victim.port, report);
                    const int status = answer ? answer->status : 0;
                    ++(status == 200 ? stored : status == 503 ? refused : otherwise);
                }
            });
        }
        const auto floodStart = std::chrono::steady_clock::now();
        while (started < reporters && std::chrono::steady_clock::now() < floodStart + testing::kHangGuard)
            std::this_thread::yield();
        std::this_thread::sleep_for(500ms);  // the pace of a flood, not a bound: every reporter is sending

        struct Asked {
            const char* route;
            int status;
            std::chrono::milliseconds took;
        };
        std::vector<Asked> asked;
        for (int round = 0; round < 5; ++round) {
            const auto ask = [&](const char* route, const std::string& request) {
                const auto start = std::chrono::steady_clock::now();
                auto answer = http::testing::exchange(victim.port, request);
                asked.push_back(
                    {route, answer ? answer->status : 0,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)});
                return answer;
            };
            ask("health", "GET /health HTTP/1.1\r\n\r\n");
            const auto refreshed =
                ask("refresh", post("/auth/v1/token?grant_type=refresh_token",
                                    std::string("apikey: ") + BackendOptions::kDefaultPublishableKey + "\r\n",
                                    nlohmann::json{{"refresh_token", victim.session["refresh_token"]}}.dump()));
            if (refreshed && refreshed->status == 200) victim.session = nlohmann::json::parse(refreshed->body);
            ask("chat", chatRequest(victim.session["access_token"], chatBody));
        }
        stop = true;
        for (auto& reporter : flood) reporter.join();

        std::cout << reporters << " reporting threads (" << stored << " stored, " << refused << " refused, "
                  << otherwise << " otherwise):";
        for (const auto& [route, status, took] : asked) {
            std::cout << " " << route << " " << status << " " << took.count() << " ms;";
            EXPECT_EQ(status, 200) << route << " under " << reporters << " reporters";
        }
        std::cout << "\n";
        EXPECT_GT(refused.load(), 0) << "a full queue refuses at once";
        EXPECT_EQ(otherwise.load(), 0);
    }
}

// The parse bounded depth, not the number of values: a 64 MiB chat body of {"input":[{},{},...]},
// within one account's share of uploads, took the backend from 15 MB to 2.25 GB and it kept
// 1.44 GB. Such bodies are refused before they are parsed now; a large body of few values (a
// screenshot) is still answered. 16 MiB bodies here, which took the backend past half a gigabyte.
TEST(BackendProcess, ABodyOfManySmallValuesTakesNoMoreMemoryThanItsBytes) {
#if defined(__SANITIZE_THREAD__)
    // The race detector's shadow memory holds four bytes of its own for every byte the program
    // touches, and counts in the program's resident memory (a screenshot: the backend's own
    // memory +56 MB, the shadow's +259 MB).
    constexpr std::int64_t kBuildOverhead = 5;
#else
    constexpr std::int64_t kBuildOverhead = 1;
#endif
    SignedInBackend victim({"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"});
    ASSERT_TRUE(victim.ready()) << victim.session.dump();
    constexpr std::size_t kBytes = 16 * 1024 * 1024;
    const auto many = [&](const std::string& value) {
        std::string items;
        items.reserve(kBytes);
        while (items.size() + value.size() + 1 < kBytes - 64) items += value + ",";
        return R"({"tier":"standard","kind":"agent","input":[)" + items + value + "]}";
    };
    const std::string screenshot =
        R"({"tier":"standard","kind":"agent","input":[{"role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,)" +
        std::string(kBytes - 200, 'A') + R"("}]}]})";
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {{"empty objects", many("{}"), 413},
                                     {"zeros", many("0"), 413},
                                     {"empty arrays", many("[]"), 413},
                                     {"a screenshot", screenshot, 200}};
    const std::int64_t before = victim.server->peakResidentKiB();
    for (const auto& [name, body, status] : cases) {
        const auto answer = http::testing::exchange(victim.port, chatRequest(victim.session["access_token"], body));
        const std::int64_t peak = victim.server->peakResidentKiB();
        std::cout << name << ": " << (answer ? answer->status : 0) << ", peak " << peak / 1024 << " MiB, after "
                  << victim.server->residentKiB() / 1024 << " MiB (" << before / 1024 << " MiB before)\n";
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(answer->status, status) << name << ": " << answer->body.substr(0, 200);
        // The body is held as received and as handed to the handler; a parse may take it once more.
        EXPECT_LT(peak - before, kBuildOverhead * (4 * static_cast<std::int64_t>(kBytes / 1024) + 64 * 1024)) << name;
    }
}

}  // namespace
}  // namespace corvane::backend
