#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrbenvaileMedia/AudioGraph.hpp"
#include "OrbenvaileMedia/platform/null_audio/NullAudioEngine.hpp"
#include "dispatch/ManualClock.hpp"

namespace OrbenvaileMedia {
namespace {

using null_audio::NullAudioEngine;

struct GraphFixture : ::testing::Test {
    dispatch::ManualClock clock;
    std::shared_ptr<NullAudioEngine> engine;
    std::shared_ptr<AudioGraph> graph;
    std::vector<std::string> lost;    // texts handed to the tap's loss handler
    std::vector<std::string> errors;  // texts handed to onError
    int buffers = 0;

    void SetUp() override { fresh(); }

    // A new engine and graph, for each row of a table.
    void fresh() {
        graph.reset();
        engine = std::make_shared<NullAudioEngine>(clock, NullAudioEngine::Options{.autoRender = false});
        graph = std::make_shared<AudioGraph>(engine);
        lost.clear();
        errors.clear();
        buffers = 0;
        graph->setOnError([this](const AudioError& e) { errors.emplace_back(e.what()); });
    }

    AudioFormat startMicrophone() {
        return graph->startMicrophone([this](const AudioBuffer&) { ++buffers; },
                                      [this](const AudioError& e) { lost.emplace_back(e.what()); });
    }

    static AudioEngine::RenderCallback silence() {
        return [](std::span<float> out) {
            std::fill(out.begin(), out.end(), 0.0f);
            return true;
        };
    }
};

TEST_F(GraphFixture, MicrophoneTapInTheInputsOwnFormatWithVoiceProcessing) {
    engine->setInputFormat({44100.0, 2});
    EXPECT_EQ(startMicrophone(), (AudioFormat{44100.0, 2}));
    EXPECT_TRUE(engine->tapInstalled());
    EXPECT_EQ(engine->tapBufferFrames(), 4800u);
    EXPECT_EQ(engine->tapFormat(), (AudioFormat{44100.0, 2}));
    EXPECT_TRUE(engine->voiceProcessing());
    EXPECT_TRUE(engine->isRunning());
    EXPECT_TRUE(engine->deliverInput({{44100.0, 2}, std::vector<float>(9600)}));
    EXPECT_EQ(buffers, 1);

    graph->stopMicrophone();
    EXPECT_FALSE(engine->tapInstalled());
    EXPECT_FALSE(engine->voiceProcessing());
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(lost.empty());

    const int stops = engine->stopCount();
    graph->stopMicrophone();  // no tap: nothing
    EXPECT_EQ(engine->stopCount(), stops);
}

TEST_F(GraphFixture, StartMicrophoneFailuresUndoTheirChanges) {
    graph->attach(silence());
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string text;
    };
    const Case cases[] = {
        {"no input", [&] { engine->setInputFormat({0.0, 0}); }, "this machine has no audio input"},
        {"no channels", [&] { engine->setInputFormat({48000.0, 0}); }, "this machine has no audio input"},
        {"voice processing refused", [&] { engine->failVoiceProcessing("no echo canceller"); }, "no echo canceller"},
        {"engine does not start", [&] { engine->failNextStarts(1, "device busy"); }, "device busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->setInputFormat({48000.0, 1});
        engine->failVoiceProcessing(std::nullopt);
        c.script();
        try {
            startMicrophone();
            ADD_FAILURE() << "no error";
        } catch (const AudioError& e) {
            EXPECT_EQ(e.what(), c.text);
        }
        EXPECT_FALSE(engine->tapInstalled());
        EXPECT_FALSE(graph->microphoneLiveForTesting());
        EXPECT_FALSE(engine->voiceProcessing());
        EXPECT_TRUE(engine->isRunning());  // the player's source still plays
    }
    EXPECT_TRUE(lost.empty());
}

TEST_F(GraphFixture, AttachThatCannotStartLeavesEverythingAsBefore) {
    engine->failNextStarts(1, "no sound server");
    EXPECT_THROW(graph->attach(silence()), AudioError);
    EXPECT_EQ(graph->sourceCountForTesting(), 0u);
    EXPECT_EQ(engine->sourceCount(), 0u);
    EXPECT_FALSE(engine->isRunning());

    const auto a = graph->attach(silence());
    const auto b = graph->attach(silence());
    EXPECT_EQ(engine->sourceCount(), 2u);
    graph->detach(a);
    EXPECT_TRUE(engine->isRunning());
    graph->detach(b);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->sourceCount(), 0u);
}

TEST_F(GraphFixture, DetachingTheLastSourceWhileTheMicrophoneIsLiveKeepsTheEngineRunning) {
    const auto id = graph->attach(silence());
    startMicrophone();
    graph->detach(id);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_TRUE(engine->tapInstalled());
}

TEST_F(GraphFixture, SetDevices) {
    struct Case {
        const char* name;
        std::optional<std::string> firstInput;  // chosen before the microphone starts
        bool live;
        std::optional<std::string> input;
        std::optional<std::string> output;
        bool stillLive;
        std::optional<std::string> engineOutput;  // none: the default output
    };
    const Case cases[] = {
        {"same input while live keeps the tap", "null.input", true, "null.input", "null.output", true, "null.output"},
        {"default to default while live", std::nullopt, true, std::nullopt, std::nullopt, true, std::nullopt},
        {"another input while live stops the microphone", "null.input", true, "other.input", std::nullopt, false, std::nullopt},
        {"an input to none while live stops the microphone", "null.input", true, std::nullopt, std::nullopt, false, std::nullopt},
        {"none to an input while live stops the microphone", std::nullopt, true, "null.input", std::nullopt, false, std::nullopt},
        {"a new input while off is only stored", std::nullopt, false, "null.input", std::nullopt, false, std::nullopt},
        {"an unknown output takes the default", std::nullopt, false, std::nullopt, "no.such.sink", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        graph->attach(silence());
        graph->setDevices(c.firstInput, std::nullopt);
        if (c.live) {
            startMicrophone();
            EXPECT_EQ(engine->inputDevice(), c.firstInput);
        }
        const int stops = engine->stopCount();
        const int starts = engine->startCount();
        graph->setDevices(c.input, c.output);
        EXPECT_EQ(graph->microphoneLiveForTesting(), c.stillLive);
        EXPECT_EQ(engine->tapInstalled(), c.stillLive);
        EXPECT_EQ(engine->outputDevice(), c.engineOutput);
        EXPECT_GT(engine->stopCount(), stops);  // stopped and started again
        EXPECT_GT(engine->startCount(), starts);
        EXPECT_TRUE(engine->isRunning());
        const bool changed = c.live && !c.stillLive;
        EXPECT_EQ(lost, changed ? std::vector<std::string>{"another microphone was chosen"} : std::vector<std::string>{});
        if (!c.live) {
            EXPECT_EQ(engine->inputDevice(), std::nullopt);  // the engine is told at the next start
        }
        EXPECT_TRUE(errors.empty());

        lost.clear();
        if (!c.stillLive) startMicrophone();
        EXPECT_EQ(engine->inputDevice(), c.input == "other.input" ? std::nullopt : c.input);  // unknown: default
    }
}

TEST_F(GraphFixture, ARestartFailureAfterADeviceChoiceGoesToOnError) {
    graph->attach(silence());
    engine->failNextStarts(1, "device busy");
    graph->setDevices(std::nullopt, "null.output");
    EXPECT_EQ(errors, std::vector<std::string>{"device busy"});
    graph->resume();
    EXPECT_TRUE(engine->isRunning());
}

TEST_F(GraphFixture, ConfigurationChanges) {
    struct Case {
        const char* name;
        bool source;
        bool microphone;
        AudioFormat input;
        int failStarts;
        bool stillLive;
        std::vector<std::string> lost;
        std::vector<std::string> errors;
        bool running;
    };
    const AudioFormat ok{48000.0, 1};
    const AudioFormat gone{0.0, 0};
    const Case cases[] = {
        {"a new input format keeps the tap", true, true, {16000.0, 1}, 0, true, {}, {}, true},
        {"the input vanishes: players keep playing", true, true, gone, 0, false, {"this machine has no audio input"}, {}, true},
        {"the input vanishes with no player", false, true, gone, 0, false, {"this machine has no audio input"}, {}, false},
        {"restart fails once: the tap is told, players restart", true, true, ok, 1, false, {"busy"}, {}, true},
        {"restart fails twice: the tap is told, then onError", true, true, ok, 2, false, {"busy"}, {"busy"}, false},
        {"restart fails without a tap: onError", true, false, ok, 1, false, {}, {"busy"}, false},
        {"nothing attached: nothing restarts", false, false, ok, 0, false, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.source) graph->attach(silence());
        if (c.microphone) startMicrophone();
        engine->setInputFormat(c.input);
        engine->failNextStarts(c.failStarts, "busy");
        engine->changeConfiguration();
        EXPECT_EQ(graph->microphoneLiveForTesting(), c.stillLive);
        EXPECT_EQ(engine->tapInstalled(), c.stillLive);
        if (c.stillLive) {
            EXPECT_EQ(engine->tapFormat(), c.input);
        }
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(engine->isRunning(), c.running);
        EXPECT_EQ(engine->voiceProcessing(), c.stillLive);

        engine->changeConfiguration();  // at most one loss per live period
        EXPECT_EQ(lost, c.lost);
    }
}

// Runs `work` on a thread of its own and tells whether it finished in time; a deadlock shows as a
// failure rather than a hung test.
bool finishesWithin(std::function<void()> work, std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

TEST_F(GraphFixture, HandlersMayCallBackIntoTheGraph) {
    auto e = engine;
    auto g = graph;
    auto restarted = std::make_shared<int>(0);
    auto resumed = std::make_shared<int>(0);
    // The loss handler starts the microphone again at once; onError asks for a resume and lists
    // devices.
    auto again = std::make_shared<std::function<void(const AudioError&)>>();
    std::weak_ptr<AudioGraph> weakGraph = g;  // handlers held by the graph must not hold it
    *again = [weakGraph, restarted, again](const AudioError&) {
        ++*restarted;
        auto g = weakGraph.lock();
        std::weak_ptr<std::function<void(const AudioError&)>> weak = again;
        try {
            g->startMicrophone([](const AudioBuffer&) {}, [weak](const AudioError& err) {
                if (auto f = weak.lock()) (*f)(err);
            });
        } catch (const AudioError&) {
        }
    };
    g->setOnError([weakGraph, resumed](const AudioError&) {
        ++*resumed;
        auto g = weakGraph.lock();
        g->deviceID("null.input");
        g->resume();
    });
    g->attach(silence());
    g->startMicrophone([](const AudioBuffer&) {}, [again](const AudioError& err) { (*again)(err); });

    EXPECT_TRUE(finishesWithin([e, g] { g->setDevices("null.input", std::nullopt); }, std::chrono::seconds(10)));
    EXPECT_EQ(*restarted, 1);
    EXPECT_TRUE(g->microphoneLiveForTesting());

    EXPECT_TRUE(finishesWithin(
        [e] {
            e->setInputFormat({0.0, 0});  // vanishes: the restart inside the loss handler fails too
            e->changeConfiguration();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(*restarted, 2);
    EXPECT_FALSE(g->microphoneLiveForTesting());

    e->setInputFormat({48000.0, 1});
    e->failNextStarts(1, "busy");
    EXPECT_TRUE(finishesWithin([e] { e->changeConfiguration(); }, std::chrono::seconds(10)));
    EXPECT_EQ(*resumed, 1);
    EXPECT_TRUE(e->isRunning());  // the resume inside onError worked
    *again = nullptr;
}

}  // namespace
}  // namespace OrbenvaileMedia
