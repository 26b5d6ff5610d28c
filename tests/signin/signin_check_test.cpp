// The sign-in of two and three copies sharing one folder, on steps drawn from a seed: sign-ins as
// one of three accounts, Sign Out, turns and chats refused with 401, time passing, a sign-in
// service that answers, answers slowly within the time-out, is slow past it, hangs, is busy or
// refuses, a full disk or a file-size limit that refuses auth.json's bytes and goes, a copy of the
// folder's lock held, a copy quit and started again. At every moment the clock moves on, what each
// copy shows is looked at; after every step "auth.json", what each copy shows and sends, and the
// service's sessions are checked against the sign-ins made and signed out of, in the order the
// service issued them. RC_PARAMS sets the seed and the number of cases; CORVANE_SIGNIN_WITHOUT
// leaves some of the world out (signin_world.h).

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "signin/signin_world.h"

namespace corvane::signin {

enum class Kind { signIn, signOut, turn, chatRefused, advance, service, disk, lock, restart, settle };

struct Step {
    Kind kind = Kind::turn;
    int copy = 0;
    int account = 0;
    int seconds = 0;
    ServiceMode mode = ServiceMode::answers;
    int lagTenths = 0;  // of a mode that answers slowly
    std::optional<ModeChange> then;  // the mode it changes to some seconds on
    Disk disk = Disk::takes;
    bool on = false;  // the lock is held
    int lasting = 0;  // the steps after it that the service's mode lasts
};

std::ostream& operator<<(std::ostream& os, const Step& step) {
    const int c = step.copy + 1;
    switch (step.kind) {
        case Kind::signIn: return os << "copy " << c << " signs in as " << accountEmail(step.account);
        case Kind::signOut: return os << "copy " << c << " signs out";
        case Kind::turn: return os << "copy " << c << " takes a turn";
        case Kind::chatRefused: return os << "copy " << c << " has a chat refused with 401";
        case Kind::advance: return os << step.seconds << " s pass";
        case Kind::service:
            os << "the sign-in service " << describe(step.mode);
            if (step.lagTenths) os << " (" << step.lagTenths / 10 << "." << step.lagTenths % 10 << " s)";
            if (step.then) {
                os << ", " << step.then->after.count() << " s on " << describe(step.then->mode);
                if (step.then->lag.count()) os << " (" << step.then->lag.count() / 1000.0 << " s)";
                if (step.then->lasting.count()) os << " for " << step.then->lasting.count() << " s";
            }
            return os << " for " << step.lasting << " steps";
        case Kind::disk:
            if (!worldFeatures().realDisk)
                return os << (step.disk != Disk::takes ? "the disk refuses writes" : "the disk takes writes again");
            return os << describe(step.disk);
        case Kind::lock: return os << (step.on ? "another copy holds the file's lock" : "the lock is let go");
        case Kind::restart: return os << "copy " << c << " is quit and started again";
        case Kind::settle: return os << "the service answers until every sign-out is told";
    }
    return os;
}

namespace {

rc::Gen<Step> genStep(int copies, WorldFeatures features) {
    return rc::gen::exec([copies, features] {
        Step step;
        step.copy = *rc::gen::inRange(0, copies);
        step.kind = *rc::gen::weightedElement<Kind>({{5, Kind::signIn},
                                                     {4, Kind::signOut},
                                                     {5, Kind::turn},
                                                     {2, Kind::chatRefused},
                                                     {4, Kind::advance},
                                                     {4, Kind::service},
                                                     {2, Kind::disk},
                                                     {2, Kind::lock},
                                                     {1, Kind::restart},
                                                     {1, Kind::settle}});
        switch (step.kind) {
            case Kind::signIn: step.account = *rc::gen::inRange(0, kAccounts); break;
            case Kind::advance:
                // Past the renewal, the pending retry, the re-asking and the service's grace, and
                // into a token's last minute.
                step.seconds = *rc::gen::element(1, 2, 5, 11, 30, 61, 80, 3545);
                break;
            case Kind::service:
                if (features.lag) {
                    const auto mode = [] {
                        return *rc::gen::weightedElement<ServiceMode>({{3, ServiceMode::answers},
                                                                       {2, ServiceMode::slow},
                                                                       {2, ServiceMode::hangs},
                                                                       {2, ServiceMode::renewalsHang},
                                                                       {1, ServiceMode::busy503},
                                                                       {1, ServiceMode::busy429},
                                                                       {1, ServiceMode::refuses},
                                                                       {2, ServiceMode::lags},
                                                                       {2, ServiceMode::renewalsLag}});
                    };
                    // Under a sign-in's wait for the lock, past it, and past a turn's wait for a renewal.
                    const auto lag = [](ServiceMode m) {
                        return m == ServiceMode::lags || m == ServiceMode::renewalsLag
                                   ? *rc::gen::element(5, 15, 35, 45)
                                   : 0;
                    };
                    step.mode = mode();
                    step.lagTenths = lag(step.mode);
                    // Between a re-asking's tries, past one, past two.
                    if (*rc::gen::arbitrary<bool>()) {
                        ModeChange then;
                        then.after = std::chrono::seconds(*rc::gen::element(3, 10, 15, 25));
                        then.mode = mode();
                        then.lag = std::chrono::milliseconds(lag(then.mode) * 100);
                        // A moment's trouble: over before a re-asking's next try, or its next two.
                        then.lasting = std::chrono::seconds(*rc::gen::element(0, 5, 12));
                        step.then = then;
                    }
                } else {
                    step.mode = *rc::gen::weightedElement<ServiceMode>({{3, ServiceMode::answers},
                                                                        {2, ServiceMode::slow},
                                                                        {2, ServiceMode::hangs},
                                                                        {2, ServiceMode::renewalsHang},
                                                                        {1, ServiceMode::busy503},
                                                                        {1, ServiceMode::busy429},
                                                                        {1, ServiceMode::refuses}});
                }
                step.lasting = *rc::gen::inRange(1, 5);
                break;
            case Kind::disk:
                if (features.realDisk)
                    step.disk = *rc::gen::element(Disk::takes, Disk::takes, Disk::full, Disk::sizeLimit);
                else
                    step.disk = *rc::gen::arbitrary<bool>() ? Disk::full : Disk::takes;
                break;
            case Kind::lock: step.on = *rc::gen::arbitrary<bool>(); break;
            default: break;
        }
        return step;
    });
}

// A renewal the service takes but whose answer the copy never hears, and what the service does
// while the copy asks again: the steps a case seldom draws in a row by chance.
rc::Gen<std::vector<Step>> genUnansweredRenewal(int copies, WorldFeatures features) {
    return rc::gen::exec([copies, features] {
        std::vector<Step> steps;
        Step service;
        service.kind = Kind::service;
        service.mode = *rc::gen::weightedElement<ServiceMode>(
            {{3, ServiceMode::slow}, {1, ServiceMode::renewalsHang}, {1, ServiceMode::hangs}});
        // Past the copy's first re-asking, so that the advances below meet what follows.
        service.lasting = *rc::gen::inRange(2, 6);
        if (features.lag && *rc::gen::weightedElement<bool>({{3, true}, {1, false}})) {
            ModeChange then;
            // Before the first re-asking, at it, and before the second.
            then.after = std::chrono::seconds(*rc::gen::element(3, 10, 15, 25));
            then.mode = *rc::gen::weightedElement<ServiceMode>({{2, ServiceMode::answers},
                                                                {2, ServiceMode::busy503},
                                                                {2, ServiceMode::busy429},
                                                                {1, ServiceMode::refuses},
                                                                {1, ServiceMode::hangs},
                                                                {1, ServiceMode::renewalsLag}});
            if (then.mode == ServiceMode::renewalsLag) then.lag = std::chrono::milliseconds(*rc::gen::element(5, 35) * 100);
            then.lasting = std::chrono::seconds(*rc::gen::element(0, 5, 12));
            service.then = then;
        }
        steps.push_back(service);
        const int copy = *rc::gen::inRange(0, copies);
        const auto renewal = [&] {
            if (*rc::gen::weightedElement<bool>({{2, true}, {1, false}})) {
                Step refused;
                refused.kind = Kind::chatRefused;
                refused.copy = copy;
                steps.push_back(refused);
            } else {
                Step lastMinute;
                lastMinute.kind = Kind::advance;
                lastMinute.seconds = 3545;
                steps.push_back(lastMinute);
                Step turn;
                turn.kind = Kind::turn;
                turn.copy = copy;
                steps.push_back(turn);
            }
        };
        renewal();
        // Through the re-asking, then past the service's grace, where a spent token ends the session.
        for (int i = *rc::gen::inRange(1, 4); i > 0; --i) {
            Step on;
            on.kind = Kind::advance;
            on.seconds = *rc::gen::element(5, 11, 30, 61);
            steps.push_back(on);
        }
        renewal();
        return steps;
    });
}

rc::Gen<std::vector<Step>> genSteps(int copies, WorldFeatures features) {
    const auto one = rc::gen::map(genStep(copies, features), [](Step step) { return std::vector<Step>{step}; });
    const auto chunks = rc::gen::resize(
        40, rc::gen::nonEmpty(rc::gen::container<std::vector<std::vector<Step>>>(
                rc::gen::weightedOneOf<std::vector<Step>>({{15, one}, {1, genUnansweredRenewal(copies, features)}}))));
    return rc::gen::map(chunks, [](const std::vector<std::vector<Step>>& runs) {
        std::vector<Step> steps;
        for (const auto& group : runs) steps.insert(steps.end(), group.begin(), group.end());
        return steps;
    });
}

std::string run(World& world, const Step& step) {
    switch (step.kind) {
        case Kind::signIn: world.signIn(step.copy, step.account); return "";
        case Kind::signOut: world.signOut(step.copy); return "";
        case Kind::turn: return world.turn(step.copy);
        case Kind::chatRefused: return world.chatRefused(step.copy);
        case Kind::advance: world.advance(std::chrono::seconds(step.seconds)); return "";
        case Kind::service:
            world.setMode(step.mode, std::chrono::milliseconds(step.lagTenths * 100), step.then);
            return "";
        case Kind::disk: world.setDisk(step.disk); return "";
        case Kind::lock: world.holdLock(step.on); return "";
        case Kind::restart: world.restart(step.copy); return "";
        case Kind::settle: world.settle(); return "";
    }
    return "";
}

}  // namespace

RC_GTEST_PROP(SignInAcrossCopies, TheFolderAndTheServiceHoldTheLatestSignInAndEveryCopySaysWhatItHolds, ()) {
    const int copies = *rc::gen::inRange(2, kMostCopies + 1);
    const auto steps = *genSteps(copies, worldFeatures());
    RC_LOG() << copies << " copies\n";
    World world(copies);
    // The copies' threads run as the machine lets them: a case that failed once may pass when
    // replayed for the report, so each failing run's steps go to stderr as well.
    std::ostringstream steps_;
    const auto fail = [&](const std::vector<std::string>& broken) {
        if (broken.empty()) return;
        std::fprintf(stderr, "== a failing run of %d copies:\n%s", copies, steps_.str().c_str());
        for (const auto& b : broken) std::fprintf(stderr, "   broken: %s\n", b.c_str());
    };
    std::size_t n = 0;
    int modeLeft = 0;  // steps until the service answers again
    for (const Step& step : steps) {
        ++n;
        if (modeLeft > 0 && --modeLeft == 0) {
            world.setMode(ServiceMode::answers);
            RC_LOG() << "   the sign-in service answers again\n";
            steps_ << "   the sign-in service answers again\n";
        }
        if (step.kind == Kind::service) modeLeft = step.lasting + 1;
        const auto began = std::chrono::steady_clock::now();
        const auto said = run(world, step);
        RC_LOG() << n << ". " << step << (said.empty() ? "" : ": " + said) << "\n";
        steps_ << n << ". " << step << (said.empty() ? "" : ": " + said) << "\n";
        if (std::getenv("CORVANE_SIGNIN_TIMES"))
            std::fprintf(stderr, "%s: %lld ms\n", rc::toString(step).c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - began)
                                                    .count()));
        const auto broken = world.broken();
        for (const auto& b : broken) RC_LOG() << "   broken: " << b << "\n";
        fail(broken);
        RC_ASSERT(broken.empty());
    }
    world.settle();
    const auto broken = world.broken();
    RC_LOG() << "at the end, the service answers until every sign-out is told\n";
    for (const auto& b : broken) RC_LOG() << "   broken: " << b << "\n";
    steps_ << "at the end, the service answers until every sign-out is told\n";
    fail(broken);
    RC_ASSERT(broken.empty());
}

}  // namespace corvane::signin
