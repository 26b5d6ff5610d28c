// The ending (corvane-headless's signal, the window's Quit) and a client's hang-up, each coming
// while the harness's request waits: for another copy's lock, for the chat service, on a walk to a
// far track, in a snapshot's pause, in a listen. On the stand-in's virtual clock: the cut comes at
// a virtual moment inside the wait, and what is measured is the virtual time from there to the
// request's end, which no wait that fails to hear the cut keeps short.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/companion_controller.h"
#include "platform/platform.h"
#include "platform/standin/standin_fixture.h"
#include "platform/standin/world.h"
#include "support/app_paths.h"
#include "test_support/scripted_chat_backend.h"
#include "test_support/temp_home.h"

namespace corvane::app::testing {
namespace {

using nlohmann::json;
using corvane::testing::ScriptedChatBackend;

constexpr int kExtraTracks = 64;
// The ending lets its lock waits go on for a quarter of a second; a listen stopped puts the
// transport back first; everything else stops at once.
constexpr double kLockHeardWithin = 0.3;
constexpr double kListenHeardWithin = 0.2;
constexpr double kAtOnce = 0.02;

// The demo song with 64 more tracks after it: the last is a long walk of key presses away.
json longSong() {
    json scenario = standin::testing::demoSong();
    for (int i = 1; i <= kExtraTracks; ++i)
        scenario["project"]["tracks"].push_back({{"name", "T" + std::to_string(i)}, {"kind", "audio"}});
    return scenario;
}

// Another copy of Corvane holding one store file's lock (flock is per open file, so this process
// plays it), until let go at a virtual moment.
class OtherCopy {
public:
    explicit OtherCopy(const std::filesystem::path& store) {
        const auto lock = store.parent_path() / ("." + store.filename().string() + ".lock");
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~OtherCopy() { letGo(); }
    bool locked() const { return locked_; }
    void letGo() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
    bool locked_ = false;
};

// corvane-headless's signal ends the controller with shutdown(); the window's Quit with beginEnding().
enum class Cut { headlessEnding, windowQuit, hangUp };
constexpr Cut kCuts[] = {Cut::headlessEnding, Cut::windowQuit, Cut::hangUp};

std::string told(Cut cut) {
    switch (cut) {
        case Cut::headlessEnding: return "corvane-headless's ending";
        case Cut::windowQuit: return "the window's Quit";
        case Cut::hangUp: return "a hang-up";
    }
    return "";
}

// One controller in front of the long song, the chat service scripted, in a fresh folder.
struct Bench {
    corvane::testing::TempHome home;
    std::unique_ptr<standin::World> world;
    platform::ScopedServices services;
    std::shared_ptr<ScriptedChatBackend> chat = std::make_shared<ScriptedChatBackend>();
    std::shared_ptr<CompanionController> controller;
    std::stop_source callerGone;

    explicit Bench(const json& song = longSong())
        : world(std::make_unique<standin::World>(song)), services(world->services()) {
        CompanionController::Options options;
        options.port = 0;
        options.chatTransport = chat;
        controller = CompanionController::create(options);
        controller->backendChatService().setAuthTokenProvider([] { return std::optional<std::string>("token"); });
    }
    ~Bench() {
        controller->shutdown();
        controller.reset();
        world->drainMainQueue();
    }

    // Runs `work` as the request's handler would, cut `cutAfter` virtual seconds in; the virtual
    // seconds from the cut to the work's end.
    double cutAt(double cutAfter, Cut cut, const std::function<void()>& work) {
        const double start = world->virtualSeconds();
        auto cutCame = std::make_shared<std::atomic<bool>>(false);
        world->at(start + cutAfter, [this, cut, cutCame] {
            *cutCame = true;
            if (cut == Cut::headlessEnding)
                controller->shutdown();
            else if (cut == Cut::windowQuit)
                controller->beginEnding();
            else
                callerGone.request_stop();
        });
        std::jthread handler(work);
        handler.join();
        EXPECT_TRUE(*cutCame) << "the request was over before the cut";
        return world->virtualSeconds() - start - cutAfter;
    }

    std::vector<ConversationEntry> newestChat() { return controller->conversationStore().conversationState().entries; }
    std::size_t chats() { return controller->conversationStore().conversationState().threads.size(); }
};

bool says(const std::vector<ConversationEntry>& entries, ConversationRole role, const std::string& part) {
    for (const auto& entry : entries)
        if (entry.role == role && entry.content.find(part) != std::string::npos) return true;
    return false;
}

// Each kind of wait, cut by each: the request ends within its moment of the cut, and what it was
// to do after the wait it does not do.
TEST(EndingWaits, TheEndingAndAHangUpEndEveryWaitOfARequestAtOnce) {
    struct Case {
        const char* wait;
        double cutAfter;  // virtual seconds into the request: inside the wait
        std::function<void(Bench&, Cut)> run;
    };
    const auto chatWaitsTwoSeconds = [](Bench& bench) {
        bench.chat->push([](const json&, std::stop_token stop) -> http::HTTPClientResponse {
            if (!platform::clock().sleepUnlessStopped(std::chrono::seconds(2), stop))
                throw http::TransportError("cancelled");
            return {200, corvane::testing::respondReply("Done.").dump()};
        });
    };
    const std::vector<Case> cases{
        {"the chats' lock, held by another copy that lets go later", 0.8,
         [](Bench& bench, Cut cut) {
             const auto chats = bench.chats();
             OtherCopy other(AppPaths::appSupportDirectory() / "conversation.json");
             ASSERT_TRUE(other.locked());
             bench.world->at(bench.world->virtualSeconds() + 2.0, [&other] { other.letGo(); });
             TestRunner::PromptOutcome outcome;
             const double took = bench.cutAt(0.8, cut, [&] {
                 outcome = bench.controller->testRunner().prompt("Mute the guitar", 600, bench.callerGone.get_token());
             });
             EXPECT_LE(took, kLockHeardWithin);
             EXPECT_EQ(bench.chats(), chats) << "a chat was made for a request that was cut";
             EXPECT_TRUE(bench.chat->requests().empty());
             EXPECT_EQ(outcome.error.value_or(""), cut == Cut::hangUp ? TestRunner::kCallerGoneDescription
                                                                      : TestRunner::kShutdownRefusal);
         }},
        {"a memory's lock, in a tool", 2.0,
         [](Bench& bench, Cut cut) {
             OtherCopy other(AppPaths::appSupportDirectory() / "memories.json");
             ASSERT_TRUE(other.locked());
             bench.chat->reply(corvane::testing::callsReply(
                 {{"m", "remember", R"({"scope":"master","note":"Keep the vocal dry"})"}}));
             const double took = bench.cutAt(2.0, cut, [&] {
                 bench.controller->testRunner().prompt("Remember that", 600, bench.callerGone.get_token());
             });
             EXPECT_LE(took, kLockHeardWithin);
             EXPECT_EQ(bench.chat->requests().size(), 1u) << "the turn went on after the cut";
         }},
        {"the chat service", 1.0,
         [&](Bench& bench, Cut cut) {
             chatWaitsTwoSeconds(bench);
             const double took = bench.cutAt(1.0, cut, [&] {
                 bench.controller->testRunner().prompt("Mute the guitar", 600, bench.callerGone.get_token());
             });
             EXPECT_LE(took, kAtOnce);
             const auto entries = bench.newestChat();
             ASSERT_FALSE(entries.empty());
             EXPECT_EQ(entries.front().content, "Mute the guitar");
             EXPECT_EQ(says(entries, ConversationRole::update, ChatOrchestrator::kEndingTurnDescription),
                       cut != Cut::hangUp)
                 << "the chat of a turn the ending stopped does not say so";
         }},
        {"the chats' lock, at the turn's last entry", 1.0,
         [&](Bench& bench, Cut cut) {
             // The stopped turn's record is kept whatever stopped it: only the ending bounds its wait.
             if (cut == Cut::hangUp) return;
             chatWaitsTwoSeconds(bench);
             // Another copy takes the chats' lock once the question is stored, and keeps it.
             std::optional<OtherCopy> other;
             bench.world->at(bench.world->virtualSeconds() + 0.7, [&other] {
                 other.emplace(AppPaths::appSupportDirectory() / "conversation.json");
             });
             const double took = bench.cutAt(1.0, cut, [&] {
                 bench.controller->testRunner().prompt("Mute the guitar", 600, bench.callerGone.get_token());
             });
             ASSERT_TRUE(other && other->locked());
             EXPECT_LE(took, kLockHeardWithin);
         }},
        {"a walk to a far track", 0.6,
         [](Bench& bench, Cut cut) {
             const double took = bench.cutAt(0.6, cut, [&] {
                 const auto outcome =
                     bench.controller->testRunner().snapshot({"T" + std::to_string(kExtraTracks)},
                                                             bench.callerGone.get_token());
                 EXPECT_FALSE(outcome.snapshots);
             });
             EXPECT_LE(took, kAtOnce);
             const auto project = bench.world->project();
             const auto* selected = project.selectedTrack();
             ASSERT_TRUE(selected);
             EXPECT_NE(selected->name, "T" + std::to_string(kExtraTracks)) << "the walk went on to the far track";
         }},
        {"a snapshot's pause", 0.65,
         [](Bench& bench, Cut cut) {
             const double took = bench.cutAt(0.65, cut, [&] {
                 const auto outcome =
                     bench.controller->testRunner().snapshot({"Kick", "Bass", "Guitar"}, bench.callerGone.get_token());
                 EXPECT_FALSE(outcome.snapshots);
             });
             EXPECT_LE(took, kAtOnce);
         }},
        {"a listen", 5.0,
         [](Bench& bench, Cut cut) {
             bench.chat->reply(corvane::testing::callsReply(
                 {{"l", "listen_to_playback", R"({"duration_seconds":60,"start_bar":1})"}}));
             const double took = bench.cutAt(5.0, cut, [&] {
                 bench.controller->testRunner().prompt("Listen", 600, bench.callerGone.get_token());
             });
             EXPECT_LE(took, kListenHeardWithin);
             EXPECT_FALSE(bench.world->project().transport.playing);
             const auto entries = bench.newestChat();
             EXPECT_TRUE(says(entries, ConversationRole::toolCall, "")) << "no card for the listen under way";
             EXPECT_EQ(says(entries, ConversationRole::update, ChatOrchestrator::kEndingTurnDescription),
                       cut != Cut::hangUp);
         }},
    };
    for (const auto& c : cases) {
        for (const Cut cut : kCuts) {
            SCOPED_TRACE(std::string(c.wait) + ", " + told(cut));
            Bench bench;
            c.run(bench, cut);
            EXPECT_FALSE(bench.controller->turnRunning());
        }
    }
}

// A snapshot cut at any moment (on its way to a track, in a pause, reading a strip, bringing the
// terminal back): the harness is free within the cut's moment, and after a hang-up the next
// snapshot is taken whole. A hang-up 1 to 4 s into a snapshot held the next one 0.6 to 1.2 s.
TEST(EndingWaits, ASnapshotCutAnywhereFreesTheHarnessForTheNextAtOnce) {
    const json song = standin::testing::demoSong();
    std::vector<std::string> names;
    for (const auto& track : song["project"]["tracks"]) names.push_back(track["name"].get<std::string>());
    double whole = 0;
    {
        Bench bench(song);
        const double start = bench.world->virtualSeconds();
        ASSERT_TRUE(bench.controller->testRunner().snapshot(names, {}).snapshots);
        whole = bench.world->virtualSeconds() - start;
    }
    int cuts = 0;
    for (double at = 0.05; at < whole; at += 0.1) {
        for (const Cut cut : {Cut::headlessEnding, Cut::hangUp}) {
            SCOPED_TRACE(told(cut) + " " + std::to_string(at) + " s in");
            Bench bench(song);
            const double took = bench.cutAt(at, cut, [&] {
                EXPECT_FALSE(bench.controller->testRunner().snapshot(names, bench.callerGone.get_token()).snapshots);
            });
            EXPECT_LE(took, kAtOnce);
            ++cuts;
            if (cut != Cut::hangUp) continue;
            const auto next = bench.controller->testRunner().snapshot(names, {});
            ASSERT_TRUE(next.snapshots) << next.error.value_or("");
            EXPECT_EQ(next.snapshots->size(), names.size());
        }
    }
    EXPECT_GE(cuts, 20) << "a snapshot of the whole song takes " << whole << " s";
}

}  // namespace
}  // namespace corvane::app::testing
